/*
 * Paints the storage window's pictures in code and registers them as bitmap resources. Each
 * drawing function paints one 32 by 32 cell whose left edge is x, choosing colours and marks from
 * the picture's index. Strip wraps such a function into a template for a row of cells, either as
 * the picture or as its mask, and RegisterStoragePictures stores both under their resource ids. An
 * index is thus a position in a strip, and changing the order of cases or colours changes what a
 * given index shows.
 */
#include "zqlink/applet/StoragePictures.h"

#include "platform/ui/Afx.h"
#include "platform/ui/Resources.h"
#include "zqlink/applet/AppletResources.h"

#include <functional>
#include <mutex>

namespace {

// The mask tells picture from background by colour alone, so a part painted in exactly
// kPictureBackground would be left out of the mask.
constexpr COLORREF kInk = RGB(0, 0, 0);
constexpr COLORREF kPaper = RGB(250, 250, 246); // light parts: never the background white
constexpr COLORREF kMetal = RGB(160, 160, 168);
constexpr COLORREF kGood = RGB(0, 168, 0);
constexpr COLORREF kRebuild = RGB(236, 200, 0);
constexpr COLORREF kReduced = RGB(240, 128, 0);
constexpr COLORREF kFailed = RGB(208, 0, 0);
constexpr COLORREF kInit = RGB(0, 96, 224);
constexpr COLORREF kCheck = RGB(0, 176, 192);

// A strip of count pictures; draw(dc, index, x) paints picture index at x.
// The mask strip is black wherever the picture is not background.
hd::ui::BitmapTemplate Strip(int count, std::function<void(CDC&, int, int)> draw, bool mask)
{
    // Nothing is painted here: the template only keeps a function to be called later, which is why
    // the lambdas capture count and draw by value.
    hd::ui::BitmapTemplate strip;
    strip.cx = 32 * count;
    strip.cy = 32;
    if (!mask) {
        strip.draw = [count, draw](CDC& dc) {
            dc.FillSolidRect(0, 0, 32 * count, 32, kPictureBackground);
            for (int i = 0; i < count; ++i)
                draw(dc, i, i * 32);
        };
    } else {
        // The picture with every colour but the background turned black.
        strip.draw = [count, draw](CDC& dc) {
            // The target receives only the mask, so the coloured strip is first painted into a
            // scratch bitmap and then read back pixel by pixel. With a count of 5 that is 160 by
            // 32, or 5120 reads.
            CBitmap picture;
            picture.CreateBitmap(32 * count, 32);
            CDC source;
            source.CreateCompatibleDC(&dc);
            source.SelectObject(&picture);
            source.FillSolidRect(0, 0, 32 * count, 32, kPictureBackground);
            for (int i = 0; i < count; ++i)
                draw(source, i, i * 32);
            source.SelectObject(nullptr);
            dc.FillSolidRect(0, 0, 32 * count, 32, RGB(255, 255, 255));
            for (int y = 0; y < 32; ++y)
                for (int x = 0; x < 32 * count; ++x)
                    if (picture.GetPixel(x, y) != kPictureBackground)
                        dc.SetPixel(x, y, kInk);
        };
    }
    return strip;
}

// ---------------------------------------------------------------- devices

struct DeviceLook {
    COLORREF body;
    char mark; // drawn on the drive's face: ' ' none
    bool present;
};

// An index outside 0 to 12 still gives a drawable look, a grey drive marked '?'. Where present is
// false the body colour is not used, and the mark alone separates 5, a plain grey outline, from 6,
// a red outline with an arrow.
DeviceLook DeviceLookOf(int index)
{
    switch (index) {
    case 0: return {kGood, ' ', true};
    case 1: return {kRebuild, 'R', true};
    case 2:
    case 8: return {RGB(0, 128, 128), 'S', true};
    case 3: return {kFailed, 'X', true};
    case 4: return {kPaper, ' ', true};
    case 5: return {kPaper, ' ', false};
    case 6: return {kMetal, '-', false};
    case 7: return {RGB(96, 96, 224), 'r', true};
    case 9: return {kMetal, ' ', true};
    case 10: return {kReduced, 'w', true};
    case 11: return {RGB(192, 0, 192), '!', true};
    case 12: return {RGB(80, 80, 80), 'o', true};
    default: return {kMetal, '?', true};
    }
}

// A disk drive seen from the front: a box with its platter and its light.
void DrawDevice(CDC& dc, int index, int x)
{
    const DeviceLook look = DeviceLookOf(index);
    if (!look.present) {
        // An empty bay: the outline of a drive only.
        dc.FrameRect(CRect(x + 3, 9, x + 29, 25), look.mark == '-' ? kFailed : kMetal);
        if (look.mark == '-') {
            dc.Line(x + 8, 17, x + 24, 17, kFailed, 2); // pulled out
            dc.Line(x + 20, 13, x + 24, 17, kFailed, 2);
            dc.Line(x + 20, 21, x + 24, 17, kFailed, 2);
        }
        return;
    }
    // Index 3 starts at x = 96, so its box runs from 99 to 125 and stays clear of the neighbouring
    // cells, which meet at 96 and 128.
    dc.Rectangle(x + 3, 9, x + 29, 25, kInk, look.body);
    dc.Ellipse(x + 6, 12, x + 16, 22, kInk, kMetal); // the platter
    // A light in kPaper would vanish on a kPaper body, so that body gets a green one.
    dc.FillSolidRect(x + 24, 20, 3, 2, look.body == kPaper ? kGood : kPaper); // the light
    if (look.mark == 'X') {
        dc.Line(x + 18, 11, x + 27, 19, kPaper, 2);
        dc.Line(x + 27, 11, x + 18, 19, kPaper, 2);
    } else if (look.mark != ' ') {
        dc.SetBkMode(TRANSPARENT);
        // Letters are dark on the yellow body and light on the others. A kPaper body therefore
        // can't carry a letter, and both looks that use it have the mark ' '.
        dc.SetTextColor(look.body == kRebuild ? kInk : kPaper);
        dc.SetFont(7, TRUE);
        const char text[2] = {look.mark, 0};
        dc.TextOut(x + 19, 10, text);
    }
}

// ---------------------------------------------------------------- virtual disks

COLORREF StateColour(int row) { return VirtualDiskRowColour(row); }

// A drum (the virtual disk) in the state's colour with the RAID kind on it.
void DrawDrum(CDC& dc, int x, COLORREF body, const char* label)
{
    dc.Rectangle(x + 6, 8, x + 26, 26, kInk, body);
    dc.Ellipse(x + 6, 22, x + 26, 30, kInk, body);
    // Wipes out the box's bottom edge and the upper arc of the lower ellipse, leaving the side
    // outlines at x + 6 and x + 25, so the shapes read as one drum. The lid must come after this,
    // or its lower half would be painted over.
    dc.FillSolidRect(x + 7, 8, 18, 18, body);
    dc.Ellipse(x + 6, 4, x + 26, 12, kInk, kPaper);
    if (label && *label) {
        dc.SetBkMode(TRANSPARENT);
        dc.SetTextColor(body == kRebuild ? kInk : kPaper);
        dc.SetFont(7, TRUE);
        const CSize extent = dc.GetTextExtent(label);
        // Centres the label on the drum's axis at x + 16: a text 10 wide starts at x + 11.
        dc.TextOut(x + 16 - extent.cx / 2, 13, label);
    }
}

void DrawVirtualDisk(CDC& dc, int index, int x)
{
    // The strip holds five kinds for each state, so index is state * 5 + kind. Index 13 gives row
    // 2, kReduced, and kind 3, the label "5".
    static const char* const kinds[] = {"0", "1", "0+1", "5", "J"};
    DrawDrum(dc, x, StateColour(index / 5), kinds[index % 5]);
}

// Here the index is the state row itself, so a legend entry takes its colour from the same table
// as the virtual disks it explains.
void DrawLegendDisk(CDC& dc, int index, int x) { DrawDrum(dc, x, StateColour(index), ""); }

// ---------------------------------------------------------------- controller

// A controller board with its connector and status light.
void DrawController(CDC& dc, int index, int x)
{
    static const COLORREF lights[] = {kGood, kFailed, kReduced, kRebuild, kMetal};
    dc.Rectangle(x + 2, 6, x + 30, 24, kInk, RGB(0, 112, 64));
    for (int pin = 0; pin < 6; ++pin)
        dc.FillSolidRect(x + 5 + pin * 4, 24, 2, 4, RGB(208, 168, 0)); // the edge connector
    dc.Rectangle(x + 6, 10, x + 16, 19, kInk, RGB(40, 40, 40));   // the chip
    dc.Ellipse(x + 20, 10, x + 28, 18, kInk, lights[index % 5]); // the light
    if (index == 4) {
        dc.SetBkMode(TRANSPARENT);
        dc.SetTextColor(kInk);
        dc.SetFont(7, TRUE);
        dc.TextOut(x + 21, 9, "?");
    }
}

} // namespace

COLORREF VirtualDiskRowColour(int row)
{
    static const COLORREF colours[] = {kGood, kRebuild, kReduced, kFailed, kInit, kCheck};
    // The bound 6 must follow the length of the table. Negative or larger rows come out grey
    // instead of reading past it.
    return row >= 0 && row < 6 ? colours[row] : kMetal;
}

void RegisterStoragePictures()
{
    // Later calls do nothing, and a call made while the first is still running waits for it. If
    // the registration throws, the flag stays unset and the next call tries again.
    static std::once_flag once;
    std::call_once(once, [] {
        RegisterStorageFormStrings();
        hd::ui::ResourceModule m;
        m.name = "zqlink";
        ZqlinkResourceHandle();
        // A picture and its mask must be built from the same count and drawing function, otherwise
        // their cells would not line up.
        m.bitmaps[IDB_DEVICE_PICTURES] = Strip(kDevicePictureCount, DrawDevice, false);
        m.bitmaps[IDB_DEVICE_PICTURES_MASK] = Strip(kDevicePictureCount, DrawDevice, true);
        m.bitmaps[IDB_VIRTUAL_DISK_PICTURES] = Strip(kVirtualDiskPictureCount, DrawVirtualDisk, false);
        m.bitmaps[IDB_VIRTUAL_DISK_PICTURES_MASK] = Strip(kVirtualDiskPictureCount, DrawVirtualDisk, true);
        m.bitmaps[IDB_LEGEND_PICTURES] = Strip(kLegendPictureCount, DrawLegendDisk, false);
        m.bitmaps[IDB_LEGEND_PICTURES_MASK] = Strip(kLegendPictureCount, DrawLegendDisk, true);
        m.bitmaps[IDB_CONTROLLER_PICTURES] = Strip(kControllerPictureCount, DrawController, false);
        m.bitmaps[IDB_CONTROLLER_PICTURES_MASK] = Strip(kControllerPictureCount, DrawController, true);
        hd::ui::RegisterResources(std::move(m));
    });
}

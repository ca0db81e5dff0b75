/*
 * Paints 16x16 state pictures for virtual disks and devices, and serves them as two masked image
 * lists. One painter draws each strip twice, in colour and as a mask, so the outlines agree.
 * Asking for a list registers the bitmaps first, then loads and splits them, so callers need no
 * set-up of their own.
 */
#include "zqlink/dialogs/StateImages.h"

#include "platform/ui/Resources.h"
#include "zqlink/applet/AppletResources.h"
#include "zqlink/applet/StoragePictures.h"
#include "zqlink/dialogs/DialogSupport.h"

#include <mutex>

namespace tableimages {

namespace {

using hd::ui::BitmapTemplate;

constexpr COLORREF kBlack = RGB(0, 0, 0);
constexpr COLORREF kWhite = RGB(255, 255, 255);

// A disk drum per image: the colour tells the state.
void DrawDrum(CDC& dc, int at, COLORREF fill, bool mask)
{
    // Pictures lie side by side, 16 pixels each: image 5 starts at x 80.
    const int x = at * 16;
    const COLORREF pen = mask ? kBlack : RGB(40, 40, 40);
    dc.Rectangle(x + 2, 4, x + 14, 14, pen, mask ? kBlack : fill);
    // Drawn after the body so that the light lid covers its top edge.
    dc.Ellipse(x + 2, 1, x + 14, 7, pen, mask ? kBlack : RGB(235, 235, 235));
}

// A device box per image with a lamp of the state's colour.
void DrawDevice(CDC& dc, int at, COLORREF lamp, bool mask)
{
    const int x = at * 16;
    const COLORREF pen = mask ? kBlack : RGB(40, 40, 40);
    dc.Rectangle(x + 1, 3, x + 15, 13, pen, mask ? kBlack : RGB(200, 200, 200));
    dc.FillSolidRect(x + 10, 6, 3, 3, mask ? kBlack : lamp);
}

// Colours of the virtual disk images: 0 good, 1 reconstructing, 2 reduced,
// 3 failed, 5 initializing, 11 parity check, each as the storage window
// paints the state; the rest grey.
COLORREF VirtualDiskColour(int image)
{
    switch (image) {
    case 0:
    case 1:
    case 2:
    case 3: return VirtualDiskRowColour(image);
    case 5: return VirtualDiskRowColour(4);
    case 11: return VirtualDiskRowColour(5);
    // Images 4 and 6 to 10 end here. VirtualDiskStateImage returns none of them, but they must be
    // painted to keep 11 in its place.
    default: return VirtualDiskRowColour(-1);
    }
}

// The index is not checked: it must be 0 to 13, which Strip keeps to by counting up to
// kDeviceImages.
COLORREF DeviceColour(int image)
{
    static const COLORREF colours[kDeviceImages] = {
        RGB(0, 176, 0),   RGB(0, 96, 224),   RGB(208, 0, 0),   RGB(150, 150, 150), RGB(255, 255, 255),
        RGB(208, 0, 0),   RGB(96, 96, 96),   RGB(240, 200, 0), RGB(0, 160, 255),  RGB(255, 128, 0),
        RGB(160, 96, 0),  RGB(240, 120, 0),  RGB(64, 64, 64),  RGB(150, 150, 150)};
    return colours[image];
}

BitmapTemplate Strip(int count, void (*draw)(CDC&, int, COLORREF, bool), COLORREF (*colour)(int), bool mask)
{
    BitmapTemplate b;
    b.cx = 16 * count;
    b.cy = 16;
    b.draw = [count, draw, colour, mask](CDC& dc) {
        // White is the transparent part of a mask; the painter then blackens the shape. The colour
        // strip needs no background, as the mask hides it.
        if (mask)
            dc.FillSolidRect(0, 0, 16 * count, 16, kWhite);
        for (int i = 0; i < count; ++i)
            draw(dc, i, colour(i), mask);
    };
    return b;
}

void Build(CImageList& list, UINT bitmapId, UINT maskId)
{
    RegisterStateImageResources();
    DialogResourceScope resources;
    CBitmap bitmap;
    CBitmap mask;
    list.Create(16, 16, ILC_MASK | ILC_COLOR8, 4, 4);
    // Without the bitmap the list stays empty. Otherwise Add cuts the strip by the list's width of
    // 16, so 192 pixels give 12 images.
    if (bitmap.LoadBitmap(bitmapId)) {
        mask.LoadBitmap(maskId);
        list.Add(&bitmap, &mask);
    }
}

} // namespace

// State 4, for example, gives image 11, which VirtualDiskColour paints with row colour 5.
int VirtualDiskStateImage(std::int32_t state)
{
    switch (state) {
    case 1: return 2;
    case 2: return 0;
    case 3: return 1;
    case 4: return 11;
    case 5: return 5;
    default: return 3;
    }
}

CImageList& VirtualDiskStateImageList()
{
    // Allocated once and never deleted, so the reference stays good until the process ends, even
    // while statics are being destroyed.
    static CImageList* list = [] {
        auto* l = new CImageList;
        Build(*l, IDB_VIRTUAL_DISK_STATES, IDB_VIRTUAL_DISK_STATES_MASK);
        return l;
    }();
    return *list;
}

CImageList& PhysicalDeviceStateImageList()
{
    static CImageList* list = [] {
        auto* l = new CImageList;
        Build(*l, IDB_DEVICE_STATES, IDB_DEVICE_STATES_MASK);
        return l;
    }();
    return *list;
}

void RegisterStateImageResources()
{
    static std::once_flag once;
    std::call_once(once, [] {
        hd::ui::ResourceModule m;
        m.name = "zqlink";
        ZqlinkResourceHandle();
        m.bitmaps[IDB_VIRTUAL_DISK_STATES] = Strip(kVirtualDiskImages, DrawDrum, VirtualDiskColour, false);
        m.bitmaps[IDB_VIRTUAL_DISK_STATES_MASK] = Strip(kVirtualDiskImages, DrawDrum, VirtualDiskColour, true);
        m.bitmaps[IDB_DEVICE_STATES] = Strip(kDeviceImages, DrawDevice, DeviceColour, false);
        m.bitmaps[IDB_DEVICE_STATES_MASK] = Strip(kDeviceImages, DrawDevice, DeviceColour, true);
        hd::ui::RegisterResources(std::move(m));
    });
}

} // namespace tableimages

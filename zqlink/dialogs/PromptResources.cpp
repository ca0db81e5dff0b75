/*
 * Describes the prompt, bad block table and notice dialogs as data and enters them, with their
 * texts and pictures, in the user-interface resources. The fixed dialogs are constant rows of
 * controls gathered in one table, while the two bad block tables come from a function that works
 * out their layout from their size. Build collects everything in one module, and
 * RegisterPromptResources hands that module over once a process. Pictures are drawing functions,
 * each paired with a mask that must keep the same outline.
 */
#include "zqlink/dialogs/PromptResources.h"

#include "platform/ui/Afx.h"
#include "platform/ui/Resources.h"
#include "zqlink/applet/AppletResources.h"

#include <mutex>

namespace promptres {

namespace {

using namespace hd::ui;

constexpr COLORREF kBlack = RGB(0, 0, 0);
constexpr COLORREF kWhite = RGB(255, 255, 255);

// A warning sign: a yellow triangle with an exclamation mark.
void DrawNotice(CDC& dc, COLORREF fill, COLORREF pen, bool mark)
{
    // The same three points serve the picture and its mask. The mark lies wholly inside them, so
    // the mask can leave it out.
    const POINT triangle[] = {{16, 2}, {30, 28}, {2, 28}};
    dc.Polygon(triangle, 3, pen, fill);
    if (mark) {
        dc.FillSolidRect(15, 10, 3, 10, kBlack);
        dc.FillSolidRect(15, 22, 3, 3, kBlack);
    }
}

// A disk with a circular arrow over it.
void DrawReconstruct(CDC& dc, bool mask)
{
    // For the mask each shape is painted in black at the same coordinates, so that picture and
    // mask cover the same pixels. A shape moved here moves in both.
    const COLORREF body = mask ? kBlack : RGB(160, 160, 176);
    const COLORREF pen = mask ? kBlack : RGB(48, 48, 64);
    dc.Rectangle(3, 10, 29, 29, pen, body);
    dc.Ellipse(3, 4, 29, 16, pen, mask ? kBlack : RGB(200, 200, 216));
    dc.Ellipse(9, 14, 23, 26, mask ? kBlack : RGB(200, 0, 0), mask ? kBlack : RGB(255, 224, 224));
    // The arrow strokes lie within the body rectangle, which the mask has already blackened, so
    // the mask needs no strokes of its own.
    if (!mask) {
        dc.Line(16, 20, 21, 15, RGB(200, 0, 0), 2);
        dc.Line(21, 15, 21, 19, RGB(200, 0, 0), 2);
    }
}

// Wraps a drawing function as a 32x32 bitmap. The size must agree with the coordinates in the
// drawing functions and with the 32x32 white fill of the masks.
BitmapTemplate Picture(std::function<void(CDC&)> draw)
{
    BitmapTemplate b;
    b.cx = 32;
    b.cy = 32;
    b.draw = std::move(draw);
    return b;
}

// The password label must stay directly before the edit box: a static text cannot take the focus,
// so its mnemonic, Alt+E, passes it to the next control. OK and Cancel use the standard IDOK and
// IDCANCEL. "Unknown" is only the text the system name starts with.
constexpr rc::ControlRow kSecurityCheck[] = {
    rc::LText("Please enter an authorization password below.  If verified, Helmdeck will cache the password "
              "for this system for one hour.   Any configuration operation will reset the cache timer and "
              "keep the password active.",
              IDC_SECURITY_NOTE, 7, 7, 185, 40),
    rc::LText("System name: ", IDC_SYSTEM_LABEL, 7, 52, 62, 8),
    rc::LText("Unknown", IDC_SYSTEM_NAME, 72, 52, 120, 8),
    rc::LText("&Enter password", IDC_PASSWORD_LABEL, 7, 68, 62, 8),
    rc::EditText(IDC_PASSWORD, 72, 66, 120, 12, ES_PASSWORD | ES_AUTOHSCROLL | WS_TABSTOP),
    rc::DefPushButton("OK", IDOK, 88, 86, 50, 14, WS_TABSTOP),
    rc::PushButton("Cancel", IDCANCEL, 142, 86, 50, 14, WS_TABSTOP)};

// These buttons have ids of their own instead of IDOK and IDCANCEL, so the standard OK and Cancel
// handling does not answer them and the dialog's own command handler has to. The message row
// starts empty and is wide enough for text set at run time.
constexpr rc::ControlRow kConfigLock[] = {rc::LText("", IDC_LOCK_MESSAGE, 7, 7, 188, 28),
                                          rc::DefPushButton("Override", IDC_LOCK_OVERRIDE, 7, 42, 58, 14, WS_TABSTOP),
                                          rc::PushButton("Cancel", IDC_LOCK_CANCEL, 72, 42, 58, 14, WS_TABSTOP),
                                          rc::PushButton("Help", IDC_LOCK_HELP, 137, 42, 58, 14, WS_TABSTOP)};

// The icon control is created with no picture name; its picture has to be set once the dialog
// exists.
constexpr rc::ControlRow kIncorrectPassword[] = {
    rc::Control("", IDC_INCORRECT_ICON, "STATIC", SS_ICON, 7, 7, 21, 20),
    rc::LText("The security check failed.  The password entered is not valid.  ", IDC_INCORRECT_TEXT, 36, 7, 114, 30),
    rc::DefPushButton("OK", IDOK, 53, 44, 50, 14, WS_TABSTOP)};

// The text has the shared IDC_STATIC id because it is fixed; a text to be changed at run time
// needs an id of its own, as the notices below have.
constexpr rc::ControlRow kReconstructFailed[] = {
    rc::Control("", IDC_RECONSTRUCT_ICON, "STATIC", SS_ICON, 7, 7, 21, 20),
    rc::LText("A reconstruction has failed on this controller.  Press OK to continue, or press Help to invoke "
              "the reconstruction troubleshooter.",
              IDC_STATIC, 36, 7, 126, 32),
    rc::DefPushButton("OK", IDOK, 30, 44, 50, 14, WS_TABSTOP),
    rc::PushButton("&Help", IDC_RECONSTRUCT_HELP, 89, 44, 50, 14, WS_TABSTOP)};

// The message starts empty because its wording depends on the operation. Both buttons have private
// ids, so a click arrives as IDC_NOTICE_OK or IDC_NOTICE_DETAILS and not as IDOK.
constexpr rc::ControlRow kVirtualDiskNotice[] = {
    rc::Control("", IDC_NOTICE_ICON, "STATIC", SS_ICON, 7, 7, 21, 20),
    rc::LText("", IDC_NOTICE_MESSAGE, 36, 7, 192, 36),
    rc::DefPushButton("OK", IDC_NOTICE_OK, 60, 50, 50, 14, WS_TABSTOP),
    rc::PushButton("Details ", IDC_NOTICE_DETAILS, 125, 50, 50, 14, WS_TABSTOP)};

constexpr rc::ControlRow kLogicalDriveNotice[] = {rc::LText("", IDC_PLAIN_MESSAGE, 7, 7, 220, 22),
                                                  rc::DefPushButton("OK", IDC_PLAIN_OK, 92, 34, 50, 14, WS_TABSTOP)};

// Each row gives id, caption, width, height, style and controls, with sizes in dialog units. A
// dialog must be large enough for its rows: in Security Check the edit box ends at 72 + 120 = 192,
// which leaves a margin of 7 in a width of 199.
constexpr rc::DialogRow kDialogs[] = {
    {IDD_SECURITY_CHECK, "Security Check", 199, 106, rc::kModalDialog, kSecurityCheck},
    {IDD_CONFIG_LOCK, "Configuration Lock Dialog", 202, 63, rc::kModalDialog, kConfigLock},
    {IDD_INCORRECT_PASSWORD, "Incorrect Password", 157, 65, rc::kModalDialog, kIncorrectPassword},
    {IDD_RECONSTRUCT_FAILED, "Physical Device - Reconstruct", 169, 65, rc::kModalDialog, kReconstructFailed},
    {IDD_VIRTUAL_DISK_NOTICE, "Virtual Disk Confirmation Dialog", 235, 71, rc::kModalDialog | WS_VISIBLE,
     kVirtualDiskNotice},
    {IDD_LOGICAL_DRIVE_NOTICE, "Logical Drive Confirmation Dialog", 234, 55, rc::kModalDialog | WS_VISIBLE,
     kLogicalDriveNotice},
};

// A bad block table: the system and the controller at the top, the table's
// header and list below them, OK and Help centred at the bottom.
DialogTemplate BadBlockTable(const char* caption, int cx, int cy, int list, int ok, int help, int header, int system,
                             int systemLabel, int controller, int controllerLabel)
{
    // Positions follow from cx and cy. With 327 by 186 the list is 313 wide and 116 high and ends
    // at 160; the buttons start at 165 and end at 179, 7 above the bottom edge. OK spans 107 to
    // 157 and Help 169 to 219, a gap of 12 around the middle.
    const rc::ControlRow controls[] = {
        rc::LText("System:", systemLabel, 7, 7, 40, 8),
        rc::LText("", system, 50, 7, cx - 57, 8),
        rc::LText("Controller:", controllerLabel, 7, 19, 40, 8),
        rc::LText("", controller, 50, 19, cx - 57, 8),
        rc::LText("", header, 7, 33, cx - 14, 8),
        rc::Control("", list, "SysListView32", LVS_REPORT | LVS_SINGLESEL | WS_BORDER | WS_TABSTOP, 7, 44, cx - 14,
                    cy - 70),
        rc::DefPushButton("OK", ok, cx / 2 - 56, cy - 21, 50, 14, WS_TABSTOP),
        rc::PushButton("Help", help, cx / 2 + 6, cy - 21, 50, 14, WS_TABSTOP)};
    return rc::Dialog(caption, cx, cy, rc::kModalDialog, controls);
}

ResourceModule Build()
{
    ResourceModule m;
    m.name = "zqlink";
    // The texts with %s or %d are format strings: whoever formats them must pass arguments of the
    // same number, order and type, so a changed placeholder needs a change there too.
    m.strings = {
        {IDS_LOCK_MESSAGE, "Controller %s  ::   %s   Override configuration lock?"},
        {IDS_LOCK_TITLE, "Configuration Lock Dialog"},
        {IDS_LOCK_OVERRIDE, "Override"},
        {IDS_LOCK_CANCEL, "Cancel"},
        {IDS_LOCK_HELP, "Help"},
        {IDS_COLUMN_START, "Starting Block Address"},
        {IDS_COLUMN_COUNT, "Number of Blocks"},
        {IDS_NOTICE_REPAIRED, "%s on %s on system %s.  Select Details to view the repaired bad blocks."},
        {IDS_NOTICE_OK, "OK"},
        {IDS_COLUMN_VIRTUAL_DISK, "Virtual Disk"},
        {IDS_SYSTEM_LABEL, "System:"},
        {IDS_CONTROLLER_LABEL, "Controller:"},
        {IDS_WRITE_BACK_TITLE, "Write Back Bad Block Table "},
        {IDS_TABLE_ENTRIES, "Table Entries [%d]:"},
        {IDS_REBUILD_TITLE, "Reconstruct Bad Block Table"},
        {IDS_PLAIN_NOTICE, "%s on Virtual Disk, %s, on system %s"},
        {IDS_NOTICE_RECONSTRUCT,
         "%s on  %s on system %s. Select Details to view the Reconstruct Bad Block Tables."},
        {IDS_NOTICE_NO_DETAILS, "%s on %s on system %s.  No additional details available."},
    };

    rc::AddDialogs(m, kDialogs);
    // The ids are plain ints in the order list, OK, Help, header, system, system label,
    // controller, controller label. Swapped ids would still compile, and the code that looks the
    // controls up must use the same numbers.
    m.dialogs[IDD_REBUILD_BAD_BLOCKS] =
        BadBlockTable("Rebuild Bad Block Table", 327, 186, 9419, 9420, 9464, 9418, 9415, 9463, 9417, 9416);
    m.dialogs[IDD_WRITE_BACK_BAD_BLOCKS] =
        BadBlockTable("Write Back Bad Block Dialog", 282, 175, 9406, 9455, 9457, 9407, 9461, 9458, 9462, 9459);

    m.bitmaps[IDB_NOTICE] = Picture([](CDC& dc) { DrawNotice(dc, RGB(255, 208, 0), RGB(96, 64, 0), true); });
    // A mask is white where the background shows through and black where the picture is drawn, so
    // the white fill has to come first.
    m.bitmaps[IDB_NOTICE_MASK] = Picture([](CDC& dc) {
        dc.FillSolidRect(0, 0, 32, 32, kWhite);
        DrawNotice(dc, kBlack, kBlack, false);
    });
    m.bitmaps[IDB_RECONSTRUCT] = Picture([](CDC& dc) { DrawReconstruct(dc, false); });
    m.bitmaps[IDB_RECONSTRUCT_MASK] = Picture([](CDC& dc) {
        dc.FillSolidRect(0, 0, 32, 32, kWhite);
        DrawReconstruct(dc, true);
    });
    return m;
}

} // namespace

void RegisterPromptResources()
{
    static std::once_flag once;
    // Threads that call at the same time wait here until the first has finished, so on return the
    // resources are registered. If the registration throws, the next call tries again.
    std::call_once(once, [] {
        ZqlinkResourceHandle();
        hd::ui::RegisterResources(Build());
    });
}

} // namespace promptres

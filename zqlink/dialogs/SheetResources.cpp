/*
 * Builds the dialog templates, texts, controller mask and icons of the three property sheets and
 * hands them over as one resource module. The layouts are constexpr tables: pages of labels and
 * values are described by a few measures and expanded by Build, while the other pages list each
 * control with its place. AddPages enters both kinds, and takes a label's text from the same row
 * that places it, so the two cannot drift apart. Bitmaps and icons are stored as drawing functions
 * instead of pixels. SheetText is the way back, from a string id to the text.
 */
#include "zqlink/dialogs/SheetResources.h"

#include "platform/ui/Afx.h"
#include "platform/ui/Resources.h"
#include "zqlink/applet/AppletResources.h"
#include "zqlink/applet/StorageFormView.h"
#include "zqlink/dialogs/DialogSupport.h"

#include <mutex>
#include <span>
#include <utility>
#include <vector>

using namespace sheetres;

namespace {

using hd::ui::BitmapTemplate;
using hd::ui::DialogTemplate;
namespace rc = hd::ui::rc;

// Some texts are printf formats, and their conversions must keep the number, order and type of the
// arguments the callers pass: 8377, for instance, gets string, string, int, string from
// VirtDiskPropSheet::SetStateProgress. The percent sign in 21009 may stand alone because that text
// is passed as an argument, not as a format.
const std::pair<UINT, const char*> kStrings[] = {
    {8192, "Properties"},
    {8204, "Properties"},
    {8246, "Properties"},
    // Physical device sheet.
    {8450, "Not implemented yet"},
    {8144, "<Not available>"},
    {8135, "%.0f bytes     %.2f GB"},
    {8134, "%.0f bytes     %.2f MB"},
    {8103, "Disk"},
    {8139, "Name"},
    {8140, "State"},
    {8141, "RAID Level"},
    {8167, "Capacity"},
    {8186, "%.2f GB"},
    {8285, "%.2f MB"},
    // Virtual disk sheet.
    {8123, "This virtual disk has been initialized."},
    {8124, "This virtual disk has not been initialized."},
    {21052, "Enable write-back caching"},
    {21053, "Enable write-through caching"},
    {21054, "Cache options"},
    {9524, "Name"},
    {8154, "State"},
    {8151, "Channel"},
    {8439, "Target ID"},
    {8153, "Capacity"},
    {21049, "Member devices (%d):"},
    {8377, "%s %s %d %s"},
    {21008, " ["},
    {21009, "% completed ]"},
    {8028, "0 (Striped Device Group)"},
    {8146, "1 (Mirrored Device Group)"},
    {8221, "5 (Striped Parity Device Group)"},
    {8152, "0+1 (Striped Mirrored Device Group)"},
    {8223, "JBOD (Individual Devices)"},
    {8403, "Not implemented yet"},
    {20008, "%d  KB"},
    {8121, "%.0f bytes          %.2f GB"},
    {8122, "%.0f bytes          %.2f MB"},
    {8161, "You should enable write-back caching only if a battery backup unit (BBU) is installed on this "
           "controller.  Use of write-back caching without a BBU can result in data loss or corruption in the "
           "event of a power failure.\n\nAre you sure you want to enable write-back caching?"},
    // Controller sheet.
    {8198, "PCI"},
    {8199, "EISA"},
    {8202, "ISA"},
    {8201, "Unknown Bus Type"},
    {20022, "%d KB"},
    {20023, "%d MB"},
    {8125, "DRAM"},
    {8127, "EDRAM"},
    {8128, "UNKNOWN"},
    {8129, "5 MHz"},
    {8131, "10 MHz"},
    {8132, "MAX"},
    {8133, "Async"},
    {20021, "Not implemented yet"},
    {22145, "View &virtual disks (%d):"},
    {22146, "View &devices (%d):"},
    {22144, "Target ID"},
    {8170, "Vendor ID"},
    {8171, "Product ID"},
};

// The text stays empty because the template names no picture; on the virtual disk page the icon
// comes later, through STM_SETICON in VirtDiskPropSheet::SendIcon.
constexpr rc::ControlRow IconStatic(int id, int x, int y, int size)
{
    return rc::Control("", id, "STATIC", SS_ICON, x, y, size, size);
}

// The template gives the list no columns. The page class has to supply them, as
// CVWVirtDiskMemberPropDlg does in its constructor.
constexpr rc::ControlRow ReportList(int id, int x, int y, int cx, int cy)
{
    return rc::Control("", id, "SysListView32", LVS_REPORT | LVS_SINGLESEL | WS_BORDER | WS_TABSTOP, x, y, cx, cy);
}

// A page of label and value rows: each label at the left, its value beside
// it, 12 dialog units apart from `top` down; `before` and `after` are the
// controls above and below the rows.
struct RowsPage {
    UINT id;
    const char* caption;
    int cx, cy;
    // The spans only refer to their rows, so the arrays behind them must outlive the page
    // description; those used in kRowsPages are constants at namespace scope.
    std::span<const rc::ControlRow> before;
    std::span<const TextRow> rows;
    // In dialog units: the y of the first row, then the widths of the two columns. The label width
    // also moves the value column, which starts at 14 + labelWidth.
    int top, labelWidth, valueWidth;
    std::span<const rc::ControlRow> after;
};

// Expands a page into a flat control list in the order before, rows, after. For the virtual disk
// General page (top 36, label width 50, seven rows) the labels start at x 10 and the values at x
// 64, the last row is at y 36 + 6 * 12 = 108 and ends at 116, and the initialisation line follows
// at 126.
DialogTemplate Build(const RowsPage& page)
{
    std::vector<rc::ControlRow> controls(page.before.begin(), page.before.end());
    int y = page.top;
    for (const TextRow& r : page.rows) {
        // Both statics start empty: the label's words are entered in the string table by AddPages
        // under r.label, and the value is filled in at run time.
        controls.push_back(rc::LText("", r.label, 10, y, page.labelWidth, 8));
        controls.push_back(rc::LText("", r.value, 14 + page.labelWidth, y, page.valueWidth, 8));
        y += 12;
    }
    controls.insert(controls.end(), page.after.begin(), page.after.end());
    return rc::Dialog(page.caption, page.cx, page.cy, WS_CHILD, controls);
}

// Physical device sheet.
constexpr rc::ControlRow kPhysicalIcon[] = {IconStatic(IDC_PD_ICON, 10, 8, 20)};
// The list ends 7 units from the right and bottom edges of its 223 by 122 page (7 + 209 = 216, 19
// + 96 = 115). Change the page size in kPages and the list size together.
constexpr rc::ControlRow kPhysicalMember[] = {rc::LText("", IDC_PD_MEMBER_CAPTION, 7, 7, 200, 8),
                                              ReportList(IDC_PD_MEMBER_LIST, 7, 19, 209, 96)};

// Virtual disk sheet.
constexpr rc::ControlRow kVirtualIcon[] = {IconStatic(IDC_VD_ICON, 10, 8, 20)};
constexpr rc::ControlRow kVirtualInit[] = {IconStatic(IDC_VD_INIT_ICON, 10, 126, 10),
                                           rc::LText("", IDC_VD_INIT_TEXT, 24, 127, 200, 8)};
// WS_GROUP on the first radio only puts both into one group, so the arrow keys move between them.
// On the second as well it would split them.
constexpr rc::ControlRow kVirtualSettings[] = {
    rc::GroupBox("", IDC_VD_CACHE_GROUP, 7, 7, 139, 50),
    rc::RadioButton("", IDC_VD_WRITE_BACK, 15, 20, 125, 10, WS_GROUP | WS_TABSTOP),
    rc::RadioButton("", IDC_VD_WRITE_THROUGH, 15, 36, 125, 10)};
constexpr rc::ControlRow kVirtualMember[] = {rc::LText("", IDC_VD_MEMBER_CAPTION, 7, 7, 200, 8),
                                             ReportList(IDC_VD_MEMBER_LIST, 7, 19, 213, 115)};

// Controller sheet.
constexpr rc::ControlRow kControllerIcon[] = {IconStatic(IDC_CTL_ICON, 10, 8, 20)};
// These captions carry no count; strings 22145 and 22146 hold the same words with a %d for it.
constexpr rc::ControlRow kControllerDetails[] = {
    rc::RadioButton("View &virtual disks:", IDC_CTL_VIEW_DISKS, 7, 7, 110, 10, WS_GROUP | WS_TABSTOP),
    rc::RadioButton("View &devices:", IDC_CTL_VIEW_DEVICES, 125, 7, 110, 10),
    ReportList(IDC_CTL_DETAILS_LIST, 7, 22, 238, 146)};
// A small grid: channel names at x 14, tagging at 60, transfer rate at 150, and the row of channel
// n at y 30 + 12 * n. The box ends at y 69, so a fourth row at 66 would need a taller box and
// everything below moved down.
constexpr rc::ControlRow kControllerSettings[] = {rc::GroupBox("Channel settings", 20081, 7, 7, 241, 62),
                                                  rc::LText("Command tagging:", 20088, 60, 18, 80, 8),
                                                  rc::LText("SCSI transfer rate:", 20089, 150, 18, 90, 8),
                                                  rc::LText("Channel 0:", 20082, 14, 30, 44, 8),
                                                  rc::LText("", IDC_CTL_TAG0, 60, 30, 80, 8),
                                                  rc::LText("", IDC_CTL_RATE0, 150, 30, 90, 8),
                                                  rc::LText("Channel 1:", 20083, 14, 42, 44, 8),
                                                  rc::LText("", IDC_CTL_TAG1, 60, 42, 80, 8),
                                                  rc::LText("", IDC_CTL_RATE1, 150, 42, 90, 8),
                                                  rc::LText("Channel 2:", 20084, 14, 54, 44, 8),
                                                  rc::LText("", IDC_CTL_TAG2, 60, 54, 80, 8),
                                                  rc::LText("", IDC_CTL_RATE2, 150, 54, 90, 8),
                                                  rc::GroupBox("Device start up", 20093, 7, 76, 241, 28),
                                                  rc::LText("", IDC_CTL_STARTUP, 14, 88, 228, 8),
                                                  rc::LText("Reconstruction rate:", 20098, 14, 116, 80, 8),
                                                  rc::LText("", IDC_CTL_REBUILD_RATE, 100, 116, 60, 8),
                                                  rc::LText("Strip size:", 20099, 14, 130, 80, 8),
                                                  rc::LText("", IDC_CTL_SET_STRIPE, 100, 130, 60, 8)};

// The height is written by hand and not derived from the number of rows. The physical General page
// has twelve rows from y 36, so the last ends at 36 + 11 * 12 + 8 = 176 within its 191 units; a
// longer row table calls for a look at cy too.
constexpr RowsPage kRowsPages[] = {
    {IDD_PHYDEV_GENERAL, "General", 222, 191, kPhysicalIcon, kPhysicalGeneralRows, 36, 80, 125, {}},
    {IDD_PHYDEV_ERRORS, "Errors", 207, 60, {}, kPhysicalErrorsRows, 8, 80, 100, {}},
    {IDD_PHYDEV_SUPPORT, "Support Information", 212, 166, {}, kPhysicalSupportRows, 8, 100, 95, {}},
    {IDD_VD_GENERAL, "General", 232, 151, kVirtualIcon, kVirtualGeneralRows, 36, 50, 160, kVirtualInit},
    {IDD_CTL_GENERAL, "General", 237, 141, kControllerIcon, kControllerGeneralRows, 34, 90, 130, {}},
};

// Pages that do not fit the pattern of label and value rows, so their controls carry their own
// coordinates.
constexpr rc::DialogRow kPages[] = {
    {IDD_PHYDEV_MEMBER, "Membership", 223, 122, WS_CHILD, kPhysicalMember},
    {IDD_VD_SETTINGS, "Settings", 153, 71, WS_CHILD, kVirtualSettings},
    {IDD_VD_MEMBER, "Membership", 227, 141, WS_CHILD, kVirtualMember},
    {IDD_CTL_DETAILS, "Details", 252, 175, WS_CHILD, kControllerDetails},
    {IDD_CTL_SETTINGS, "Settings", 255, 162, WS_CHILD, kControllerSettings},
};

void AddPages(hd::ui::ResourceModule& m)
{
    rc::AddDialogs(m, kPages);
    for (const RowsPage& page : kRowsPages) {
        // The label's control id doubles as its string id. Since this runs after kStrings has been
        // entered, a row whose id also stood there would replace that text.
        m.dialogs[page.id] = Build(page);
        for (const TextRow& r : page.rows)
            m.strings[static_cast<UINT>(r.label)] = r.text;
    }
}

// ---- artwork drawn in code ----

// The mask of a strip of 32x32 pictures: each picture whole.
BitmapTemplate WholeMask(int count, int size)
{
    BitmapTemplate t;
    t.cx = size * count;
    t.cy = size;
    // In a mask black marks the pixels to draw, so nothing of the pictures is transparent. Five
    // pictures of 32 make a strip of 160 by 32. The sizes are captured by value because the
    // function is called after WholeMask has returned.
    t.draw = [count, size](CDC& dc) { dc.FillSolidRect(0, 0, size * count, size, RGB(0, 0, 0)); };
    return t;
}

// The small icons beside the initialisation line: a check mark on green and
// a dash on grey.
BitmapTemplate InitIcon(bool initialized)
{
    BitmapTemplate t;
    t.cx = 16;
    t.cy = 16;
    t.draw = [initialized](CDC& dc) {
        // Leaves a border of one pixel unpainted around the 14 by 14 square.
        dc.FillSolidRect(1, 1, 14, 14, initialized ? RGB(0, 150, 0) : RGB(150, 150, 150));
        if (initialized) {
            // Four white blocks make the tick: the first two step down to the right, the last two
            // climb back up to the top right.
            dc.FillSolidRect(4, 8, 2, 3, RGB(255, 255, 255));
            dc.FillSolidRect(6, 10, 2, 2, RGB(255, 255, 255));
            dc.FillSolidRect(8, 5, 2, 6, RGB(255, 255, 255));
            dc.FillSolidRect(10, 4, 2, 3, RGB(255, 255, 255));
        } else {
            dc.FillSolidRect(4, 7, 8, 2, RGB(255, 255, 255));
        }
    };
    return t;
}

} // namespace

void RegisterSheetResources()
{
    static std::once_flag once;
    // Every sheet may ask for registration; call_once lets one call do the work and makes
    // concurrent callers wait until it has finished.
    std::call_once(once, [] {
        // The storage form's pictures the sheets reuse.
        StorageFormView::RegisterResources();
        hd::ui::ResourceModule m;
        m.name = "zqlink";
        ZqlinkResourceHandle();
        for (const auto& [id, text] : kStrings)
            m.strings[id] = text;
        AddPages(m);
        m.bitmaps[IDB_CONTROLLER_MASK] = WholeMask(5, 32);
        m.icons[IDI_NOT_INITIALIZED] = InitIcon(false);
        m.icons[IDI_INITIALIZED] = InitIcon(true);
        hd::ui::RegisterResources(std::move(m));
    });
}

// The string returned by DialogText is a temporary that lives to the end of this expression, so
// the pointer is valid while the FNCString is constructed. Don't split the line so that the
// pointer outlives the string.
FNCString SheetText(UINT id, const char* builtIn) { return FNCString(DialogText(id, builtIn).c_str()); }

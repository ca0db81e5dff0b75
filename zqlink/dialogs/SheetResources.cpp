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

const std::pair<UINT, const char*> kStrings[] = {
    {8192, "Properties"},
    {8204, "Properties"},
    {8246, "Properties"},
    // Physical device sheet.
    {22031, "Name:"},
    {22023, "State:"},
    {22017, "Capacity:"},
    {22010, "Bytes per sector:"},
    {22032, "Device type:"},
    {22033, "Medium removable:"},
    {22034, "ANSI Version:"},
    {22025, "System:"},
    {22028, "Controller:"},
    {22012, "Channel:"},
    {22019, "Target ID:"},
    {22143, "LUN:"},
    {22087, "Hard errors:"},
    {22089, "Miscellaneous errors:"},
    {22091, "Parity errors:"},
    {22093, "Soft errors:"},
    {22117, "Vendor ID:"},
    {22114, "Product ID:"},
    {22112, "Revision:"},
    {22113, "Relative addressing:"},
    {22119, "32-bit wide data transfer:"},
    {22120, "16-bit wide data transfer:"},
    {22121, "Synchronous data transfer:"},
    {22122, "Linked commands:"},
    {22116, "Tagged command queuing:"},
    {22115, "Soft reset:"},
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
    {21003, "Name:"},
    {21022, "State:"},
    {21024, "RAID Level:"},
    {21001, "Capacity:"},
    {21006, "Stripe size:"},
    {21027, "System:"},
    {21005, "Controller:"},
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
    {20009, "Name:"},
    {20010, "Controller type:"},
    {20011, "Bus type:"},
    {20012, "Number of channels:"},
    {20013, "System:"},
    {20014, "Strip size:"},
    {20015, "Cache size:"},
    {20016, "Cache type:"},
    {20017, "SCSI active negation:"},
    {20018, "Vendor ID:"},
    {20019, "Firmware revision:"},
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

constexpr rc::ControlRow IconStatic(int id, int x, int y, int size)
{
    return rc::Control("", id, "STATIC", SS_ICON, x, y, size, size);
}

constexpr rc::ControlRow ReportList(int id, int x, int y, int cx, int cy)
{
    return rc::Control("", id, "SysListView32", LVS_REPORT | LVS_SINGLESEL | WS_BORDER | WS_TABSTOP, x, y, cx, cy);
}

// The ids of a label static and of its value static.
struct Row {
    int label;
    int value;
};

// A page of label and value rows: each label at the left, its value beside
// it, 12 dialog units apart from `top` down; `before` and `after` are the
// controls above and below the rows.
struct RowsPage {
    UINT id;
    const char* caption;
    int cx, cy;
    std::span<const rc::ControlRow> before;
    std::span<const Row> rows;
    int top, labelWidth, valueWidth;
    std::span<const rc::ControlRow> after;
};

DialogTemplate Build(const RowsPage& page)
{
    std::vector<rc::ControlRow> controls(page.before.begin(), page.before.end());
    int y = page.top;
    for (const Row& r : page.rows) {
        controls.push_back(rc::LText("", r.label, 10, y, page.labelWidth, 8));
        controls.push_back(rc::LText("", r.value, 14 + page.labelWidth, y, page.valueWidth, 8));
        y += 12;
    }
    controls.insert(controls.end(), page.after.begin(), page.after.end());
    return rc::Dialog(page.caption, page.cx, page.cy, WS_CHILD, controls);
}

// Physical device sheet.
constexpr rc::ControlRow kPhysicalIcon[] = {IconStatic(IDC_PD_ICON, 10, 8, 20)};
constexpr Row kPhysicalGeneral[] = {
    {22031, IDC_PD_NAME},       {22023, IDC_PD_STATE},     {22017, IDC_PD_CAPACITY}, {22010, IDC_PD_SECTOR},
    {22032, IDC_PD_TYPE},       {22033, IDC_PD_REMOVABLE}, {22034, IDC_PD_ANSI},     {22025, IDC_PD_SYSTEM},
    {22028, IDC_PD_CONTROLLER}, {22012, IDC_PD_CHANNEL},   {22019, IDC_PD_TARGET},   {22143, IDC_PD_LUN},
};
constexpr Row kPhysicalErrors[] = {
    {22087, IDC_PD_HARD}, {22089, IDC_PD_MISC}, {22091, IDC_PD_PARITY}, {22093, IDC_PD_SOFT}};
constexpr Row kPhysicalSupport[] = {
    {22117, IDC_PD_VENDOR}, {22114, IDC_PD_PRODUCT},   {22112, IDC_PD_REVISION}, {22113, IDC_PD_RELATIVE},
    {22119, IDC_PD_WIDE32}, {22120, IDC_PD_WIDE16},    {22121, IDC_PD_SYNC},     {22122, IDC_PD_LINKED},
    {22116, IDC_PD_TAGGED}, {22115, IDC_PD_SOFTRESET},
};
constexpr rc::ControlRow kPhysicalMember[] = {rc::LText("", IDC_PD_MEMBER_CAPTION, 7, 7, 200, 8),
                                              ReportList(IDC_PD_MEMBER_LIST, 7, 19, 209, 96)};

// Virtual disk sheet.
constexpr rc::ControlRow kVirtualIcon[] = {IconStatic(IDC_VD_ICON, 10, 8, 20)};
constexpr Row kVirtualGeneral[] = {
    {21003, IDC_VD_NAME},   {21022, IDC_VD_STATE},  {21024, IDC_VD_RAID},       {21001, IDC_VD_CAPACITY},
    {21006, IDC_VD_STRIPE}, {21027, IDC_VD_SYSTEM}, {21005, IDC_VD_CONTROLLER},
};
constexpr rc::ControlRow kVirtualInit[] = {IconStatic(IDC_VD_INIT_ICON, 10, 126, 10),
                                           rc::LText("", IDC_VD_INIT_TEXT, 24, 127, 200, 8)};
constexpr rc::ControlRow kVirtualSettings[] = {
    rc::GroupBox("", IDC_VD_CACHE_GROUP, 7, 7, 139, 50),
    rc::RadioButton("", IDC_VD_WRITE_BACK, 15, 20, 125, 10, WS_GROUP | WS_TABSTOP),
    rc::RadioButton("", IDC_VD_WRITE_THROUGH, 15, 36, 125, 10)};
constexpr rc::ControlRow kVirtualMember[] = {rc::LText("", IDC_VD_MEMBER_CAPTION, 7, 7, 200, 8),
                                             ReportList(IDC_VD_MEMBER_LIST, 7, 19, 213, 115)};

// Controller sheet.
constexpr rc::ControlRow kControllerIcon[] = {IconStatic(IDC_CTL_ICON, 10, 8, 20)};
constexpr Row kControllerGeneral[] = {
    {20009, IDC_CTL_NAME},     {20010, IDC_CTL_TYPE},   {20011, IDC_CTL_BUS},        {20012, IDC_CTL_CHANNELS},
    {20013, IDC_CTL_SYSTEM},   {20014, IDC_CTL_STRIPE}, {20015, IDC_CTL_CACHE_SIZE}, {20016, IDC_CTL_CACHE_TYPE},
    {20017, IDC_CTL_NEGATION}, {20018, IDC_CTL_VENDOR}, {20019, IDC_CTL_FIRMWARE},
};
constexpr rc::ControlRow kControllerDetails[] = {
    rc::RadioButton("View &virtual disks:", IDC_CTL_VIEW_DISKS, 7, 7, 110, 10, WS_GROUP | WS_TABSTOP),
    rc::RadioButton("View &devices:", IDC_CTL_VIEW_DEVICES, 125, 7, 110, 10),
    ReportList(IDC_CTL_DETAILS_LIST, 7, 22, 238, 146)};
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

constexpr RowsPage kRowsPages[] = {
    {IDD_PHYDEV_GENERAL, "General", 222, 191, kPhysicalIcon, kPhysicalGeneral, 36, 80, 125, {}},
    {IDD_PHYDEV_ERRORS, "Errors", 207, 60, {}, kPhysicalErrors, 8, 80, 100, {}},
    {IDD_PHYDEV_SUPPORT, "Support Information", 212, 166, {}, kPhysicalSupport, 8, 100, 95, {}},
    {IDD_VD_GENERAL, "General", 232, 151, kVirtualIcon, kVirtualGeneral, 36, 50, 160, kVirtualInit},
    {IDD_CTL_GENERAL, "General", 237, 141, kControllerIcon, kControllerGeneral, 34, 90, 130, {}},
};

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
    for (const RowsPage& page : kRowsPages)
        m.dialogs[page.id] = Build(page);
}

// ---- artwork drawn in code ----

// The mask of a strip of 32x32 pictures: each picture whole.
BitmapTemplate WholeMask(int count, int size)
{
    BitmapTemplate t;
    t.cx = size * count;
    t.cy = size;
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
        dc.FillSolidRect(1, 1, 14, 14, initialized ? RGB(0, 150, 0) : RGB(150, 150, 150));
        if (initialized) {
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

FNCString SheetText(UINT id, const char* builtIn) { return FNCString(DialogText(id, builtIn).c_str()); }

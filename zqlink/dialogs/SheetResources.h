#pragma once
// The resources of the storage window's property sheets: their dialog
// templates, texts, state pictures and icons, in the library's module.
#include "foundation/FNCString.h"
#include "platform/ui/WinUser.h"

// Registers the sheets' resources once (with the storage form's pictures they
// reuse).
void RegisterSheetResources();

// A text of the library's string table, or the built-in text when it has none.
FNCString SheetText(UINT id, const char* builtIn);

namespace sheetres {

// A row of a sheet page of labels and values: the label static, whose id is
// also the id of its text in the string table, and the value static beside
// it. The tables below make the pages' templates, their labels' texts in the
// string table and the pages' own copies of them.
struct TextRow {
    int label;
    const char* text;
    int value;
};

// Pictures.
constexpr UINT IDB_VIRTUAL_DISK_ICONS = 8563;       // 32x32 virtual disk icons (the storage form's)
constexpr UINT IDB_VIRTUAL_DISK_ICONS_MASK = 8298;
constexpr UINT IDB_DEVICE_ICONS = 8564;             // 32x32 device icons (the storage form's)
constexpr UINT IDB_DEVICE_ICONS_MASK = 8299;
constexpr UINT IDB_CONTROLLER = 9472;               // the controller picture (the storage form's)
constexpr UINT IDB_CONTROLLER_MASK = 9523;
constexpr UINT IDI_NOT_INITIALIZED = 8345;
constexpr UINT IDI_INITIALIZED = 8346;

// Physical device sheet pages.
constexpr UINT IDD_PHYDEV_GENERAL = 22036;
constexpr UINT IDD_PHYDEV_MEMBER = 22083;
constexpr UINT IDD_PHYDEV_ERRORS = 22094;
constexpr UINT IDD_PHYDEV_SUPPORT = 22118;
constexpr int IDC_PD_NAME = 22041, IDC_PD_STATE = 22063, IDC_PD_CAPACITY = 22065, IDC_PD_SECTOR = 22068,
              IDC_PD_SYSTEM = 22080, IDC_PD_CONTROLLER = 22058, IDC_PD_CHANNEL = 22060, IDC_PD_TARGET = 22062,
              IDC_PD_LUN = 22007, IDC_PD_TYPE = 22003, IDC_PD_REMOVABLE = 22005, IDC_PD_ANSI = 22006,
              IDC_PD_ICON = 22056;
constexpr int IDC_PD_HARD = 22097, IDC_PD_SOFT = 22099, IDC_PD_MISC = 22103, IDC_PD_PARITY = 22101;
constexpr int IDC_PD_VENDOR = 22123, IDC_PD_PRODUCT = 22125, IDC_PD_REVISION = 22130, IDC_PD_RELATIVE = 22124,
              IDC_PD_WIDE32 = 22126, IDC_PD_WIDE16 = 22129, IDC_PD_SYNC = 22132, IDC_PD_LINKED = 22131,
              IDC_PD_TAGGED = 22127, IDC_PD_SOFTRESET = 22128;
constexpr int IDC_PD_MEMBER_LIST = 22084, IDC_PD_MEMBER_CAPTION = 22085;
// The rows of the General, Errors and Support Information pages, top down.
inline constexpr TextRow kPhysicalGeneralRows[] = {
    {22031, "Name:", IDC_PD_NAME},
    {22023, "State:", IDC_PD_STATE},
    {22017, "Capacity:", IDC_PD_CAPACITY},
    {22010, "Bytes per sector:", IDC_PD_SECTOR},
    {22032, "Device type:", IDC_PD_TYPE},
    {22033, "Medium removable:", IDC_PD_REMOVABLE},
    {22034, "ANSI Version:", IDC_PD_ANSI},
    {22025, "System:", IDC_PD_SYSTEM},
    {22028, "Controller:", IDC_PD_CONTROLLER},
    {22012, "Channel:", IDC_PD_CHANNEL},
    {22019, "Target ID:", IDC_PD_TARGET},
    {22143, "LUN:", IDC_PD_LUN},
};
inline constexpr TextRow kPhysicalErrorsRows[] = {
    {22087, "Hard errors:", IDC_PD_HARD},
    {22089, "Miscellaneous errors:", IDC_PD_MISC},
    {22091, "Parity errors:", IDC_PD_PARITY},
    {22093, "Soft errors:", IDC_PD_SOFT},
};
inline constexpr TextRow kPhysicalSupportRows[] = {
    {22117, "Vendor ID:", IDC_PD_VENDOR},
    {22114, "Product ID:", IDC_PD_PRODUCT},
    {22112, "Revision:", IDC_PD_REVISION},
    {22113, "Relative addressing:", IDC_PD_RELATIVE},
    {22119, "32-bit wide data transfer:", IDC_PD_WIDE32},
    {22120, "16-bit wide data transfer:", IDC_PD_WIDE16},
    {22121, "Synchronous data transfer:", IDC_PD_SYNC},
    {22122, "Linked commands:", IDC_PD_LINKED},
    {22116, "Tagged command queuing:", IDC_PD_TAGGED},
    {22115, "Soft reset:", IDC_PD_SOFTRESET},
};

// Virtual disk sheet pages.
constexpr UINT IDD_VD_GENERAL = 21010;
constexpr UINT IDD_VD_SETTINGS = 21055;
constexpr UINT IDD_VD_MEMBER = 21048;
constexpr int IDC_VD_NAME = 21032, IDC_VD_STATE = 21017, IDC_VD_RAID = 21016, IDC_VD_CAPACITY = 21012,
              IDC_VD_STRIPE = 21029, IDC_VD_SYSTEM = 21030, IDC_VD_CONTROLLER = 21018, IDC_VD_INIT_TEXT = 21046,
              IDC_VD_INIT_ICON = 21047, IDC_VD_ICON = 21031;
constexpr int IDC_VD_WRITE_BACK = 21057, IDC_VD_WRITE_THROUGH = 21058, IDC_VD_CACHE_GROUP = 21056;
constexpr int IDC_VD_MEMBER_LIST = 21050, IDC_VD_MEMBER_CAPTION = 21051;
// The rows of the General page, top down.
inline constexpr TextRow kVirtualGeneralRows[] = {
    {21003, "Name:", IDC_VD_NAME},
    {21022, "State:", IDC_VD_STATE},
    {21024, "RAID Level:", IDC_VD_RAID},
    {21001, "Capacity:", IDC_VD_CAPACITY},
    {21006, "Stripe size:", IDC_VD_STRIPE},
    {21027, "System:", IDC_VD_SYSTEM},
    {21005, "Controller:", IDC_VD_CONTROLLER},
};

// Controller sheet pages.
constexpr UINT IDD_CTL_GENERAL = 20024;
constexpr UINT IDD_CTL_DETAILS = 8559;
constexpr UINT IDD_CTL_SETTINGS = 8560;
constexpr int IDC_CTL_NAME = 20025, IDC_CTL_TYPE = 20027, IDC_CTL_BUS = 20028, IDC_CTL_CHANNELS = 20031,
              IDC_CTL_SYSTEM = 20032, IDC_CTL_STRIPE = 20061, IDC_CTL_CACHE_SIZE = 20030, IDC_CTL_CACHE_TYPE = 20034,
              IDC_CTL_NEGATION = 20038, IDC_CTL_VENDOR = 20036, IDC_CTL_FIRMWARE = 20040, IDC_CTL_ICON = 20026;
constexpr int IDC_CTL_DETAILS_LIST = 20105, IDC_CTL_VIEW_DISKS = 20103, IDC_CTL_VIEW_DEVICES = 20104;
constexpr int IDC_CTL_REBUILD_RATE = 20101, IDC_CTL_SET_STRIPE = 9543, IDC_CTL_STARTUP = 9542,
              IDC_CTL_TAG0 = 9537, IDC_CTL_TAG1 = 9536, IDC_CTL_TAG2 = 9538, IDC_CTL_RATE0 = 9539,
              IDC_CTL_RATE1 = 9540, IDC_CTL_RATE2 = 9541;
// The rows of the General page, top down.
inline constexpr TextRow kControllerGeneralRows[] = {
    {20009, "Name:", IDC_CTL_NAME},
    {20010, "Controller type:", IDC_CTL_TYPE},
    {20011, "Bus type:", IDC_CTL_BUS},
    {20012, "Number of channels:", IDC_CTL_CHANNELS},
    {20013, "System:", IDC_CTL_SYSTEM},
    {20014, "Strip size:", IDC_CTL_STRIPE},
    {20015, "Cache size:", IDC_CTL_CACHE_SIZE},
    {20016, "Cache type:", IDC_CTL_CACHE_TYPE},
    {20017, "SCSI active negation:", IDC_CTL_NEGATION},
    {20018, "Vendor ID:", IDC_CTL_VENDOR},
    {20019, "Firmware revision:", IDC_CTL_FIRMWARE},
};

// Texts.
constexpr UINT IDS_NOT_AVAILABLE = 8144;

} // namespace sheetres

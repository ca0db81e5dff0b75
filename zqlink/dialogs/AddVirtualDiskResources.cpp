// The resources of the Add Virtual Disk dialogs: texts, the templates of the
// dialog and of its confirmation and options, the pictures of the storage
// lists and of the summary, and the dialog's accelerators.
#include "platform/ui/Resources.h"
#include "platform/win32/Module.h"
#include "zqlink/applet/AppletContext.h"
#include "zqlink/applet/AppletResources.h"
#include "zqlink/dialogs/AddVirtualDiskDialog.h"
#include "zqlink/dialogs/AddVirtualDiskOptions.h"

#include <cstdio>
#include <iterator>
#include <limits>
#include <mutex>
#include <vector>

namespace {

// Code elsewhere computes some of these ids, so runs must keep their order: 8000 to 8006 are
// indexed as descriptions and 8016 to 8020 as column headings. Entries with % are printf formats,
// whose placeholders must match the arguments given to them. A text here takes precedence over the
// built-in one passed to Text.
const hd::win32::StringResource kStrings[] = {
    {8000, "Creates a virtual disk with maximum availability (RAID 1)."},
    {8001, "Creates a high capacity virtual disk with high availability (RAID 1)"},
    {8002, "Creates a virtual disk with high speed, high availability and high capacity attributes. (RAID 0+1)."},
    {8003, "Creates a high speed virtual disk with high availability (RAID 5)."},
    {8004, "Creates a virtual disk with maximum speed (Not supported)."},
    {8005, "Creates a high speed virtual disk with high capacity (RAID 0 or JBOD)."},
    {8006, "Creates a virtual disk with maximum capacity (RAID 0 or JBOD)."},
    {8007, "<< &Basic"},
    {8008, "Adva&nced >>"},
    {8009, "MB"},
    {8010, "GB"},
    {8011, "Select a virtual disk characteristic."},
    {8013, "Please enter a size value that is less than or equal to the maximum displayed."},
    {8015, "Please limit the precision to three decimal places."},
    {8016, "Name"},
    {8017, "Channel"},
    {8018, "Target ID"},
    {8019, "Capacity"},
    {8020, "RAID Level"},
    {8021, "Striped Device Group (RAID 0)"},
    {8022, "Mirrored Device Group (RAID 1) "},
    {8023, "Striped Mirrored Device Group (RAID 0+1)"},
    {8026, "JBOD (single disk selected)"},
    {8027, "Make all JBOD"},
    {8028, "0 (Striped Device Group)"},
    {8029, "%u "},
    {8030, "%1.3f "},
    {8146, "1 (Mirrored Device Group)"},
    {8152, "0+1 (Striped Mirrored Device Group)"},
    {8161, "You should enable write-back caching only if a battery backup unit (BBU) is installed on this "
           "controller.  Use of write-back caching without a BBU can result in data loss or corruption in the "
           "event of a power failure.\n\nAre you sure you want to enable write-back caching?"},
    {8163, "You cannot create a virtual disk larger than %d MB.  Please specify a smaller size for the virtual "
           "disk."},
    {8203, "Striped Parity Device Group (RAID 5)"},
    {8221, "5 (Striped Parity Device Group)"},
    {8223, "JBOD (Individual Devices)"},
    {8225, "Please enter a size value greater than or equal to the minimum displayed. "},
    {8257, "Cache Options"},
    {8258, "Enable write-back caching"},
    {8259, "Enable write-through caching"},
    {8263, "Initialize"},
    {8405, "Write-back cache enabled"},
    {8406, "Write-through cache enabled"},
    {22148, "Cannot create a logical drive. No devices were selected."},
};

// The texts are registered as the library loads, so they can be looked up before RegisterResources
// has run; templates, pictures and keys wait for that call.
const hd::win32::StringTableRegistration g_registration("zqlink", kStrings);

using namespace hd::ui;

// A 16 by 16 picture per storage kind, on the mask colour (green).
BitmapTemplate StorageImages()
{
    // The strip has five squares, but only 2 and 4 are drawn; the others stay entirely in the mask
    // colour. Square n starts at x = 16n, so the group's disks begin at 32 + 2 = 34, and their
    // tops lie at y 2, 6 and 10. StorageListItem starts with image 4, the physical device.
    BitmapTemplate b;
    b.cx = 16 * 5;
    b.cy = 16;
    b.draw = [](CDC& dc) {
        dc.FillSolidRect(0, 0, 80, 16, RGB(0, 255, 0));
        // 2: a device group, three stacked disks.
        for (int i = 0; i < 3; ++i)
            dc.Rectangle(32 + 2, 2 + i * 4, 32 + 14, 6 + i * 4, RGB(0, 0, 128), RGB(200, 200, 255));
        // 4: one physical device.
        dc.Rectangle(64 + 3, 3, 64 + 13, 13, RGB(64, 64, 64), RGB(192, 192, 192));
        dc.FillSolidRect(64 + 5, 10, 3, 2, RGB(0, 160, 0));
    };
    return b;
}

// The summary's disk: a cylinder on white.
BitmapTemplate SummaryImage()
{
    // The ellipse is drawn after the body so that the lid covers its upper edge. Everything lies
    // between 4 and 28 in both directions, the part that a mask with inset 4 lets show.
    BitmapTemplate b;
    b.cx = 32;
    b.cy = 32;
    b.draw = [](CDC& dc) {
        dc.FillSolidRect(0, 0, 32, 32, RGB(255, 255, 255));
        dc.Rectangle(6, 8, 26, 26, RGB(0, 64, 128), RGB(0, 180, 200));
        dc.Ellipse(6, 4, 26, 12, RGB(0, 64, 128), RGB(160, 230, 240));
    };
    return b;
}

// A mask: black where the picture shows, white where it is transparent.
BitmapTemplate Mask(int count, int inset)
{
    // The black square is 32 - 2 * inset wide. With inset 4, square 22 is black from x = 22 * 32 +
    // 4 = 708 up to 732. The lambda captures both numbers by value because it is called after this
    // function has returned.
    BitmapTemplate b;
    b.cx = 32 * count;
    b.cy = 32;
    b.draw = [count, inset](CDC& dc) {
        dc.FillSolidRect(0, 0, 32 * count, 32, RGB(255, 255, 255));
        for (int i = 0; i < count; ++i)
            dc.FillSolidRect(i * 32 + inset, inset, 32 - 2 * inset, 32 - 2 * inset, RGB(0, 0, 0));
    };
    return b;
}

// The dialogs' control ids.
using namespace avd;

// Keyboard order follows the order of the rows, so the seven characteristic buttons are listed
// from the top of the triangle down, not by id. They are plain radio buttons, whose check the
// dialog must move itself, while the MB and GB buttons are automatic and clear each other within
// their group. LVS_SHAREIMAGELISTS keeps a list from destroying its image list when it closes, so
// both storage lists can use one that the dialog owns.
constexpr rc::ControlRow kAddDialog[] = {
    rc::LText("", IDC_CONTROLLER, 7, 7, 80, 16),
    rc::LText("Select a controller.", IDC_SELECT_CONTROLLER, 7, 24, 80, 8),
    rc::LText("", IDC_DESCRIPTION, 7, 40, 80, 56),
    rc::GroupBox("Se&t characteristic", IDC_CHARACTERISTIC, 92, 5, 125, 90),
    rc::LText("High a&vailability", IDC_STATIC, 130, 17, 60, 8),
    rc::LText("High s&peed", IDC_STATIC, 100, 81, 45, 8),
    rc::LText("High capacit&y", IDC_STATIC, 158, 81, 58, 8),
    rc::Control("", 8515, "BUTTON", BS_RADIOBUTTON | WS_GROUP, 151, 28, 8, 8),
    rc::Control("", 8519, "BUTTON", BS_RADIOBUTTON, 134, 51, 8, 8),
    rc::Control("", 8517, "BUTTON", BS_RADIOBUTTON, 151, 51, 8, 8),
    rc::Control("", 8520, "BUTTON", BS_RADIOBUTTON, 169, 51, 8, 8),
    rc::Control("", 8516, "BUTTON", BS_RADIOBUTTON, 120, 71, 8, 8),
    rc::Control("", 8518, "BUTTON", BS_RADIOBUTTON, 151, 71, 8, 8),
    rc::Control("", 8521, "BUTTON", BS_RADIOBUTTON, 184, 71, 8, 8),
    rc::GroupBox("Set &capacity", IDC_CAPACITY_GROUP, 222, 5, 120, 90),
    rc::EditText(IDC_CAPACITY, 230, 18, 60, 12),
    rc::LText("MB", IDC_EDIT_UNIT, 294, 20, 20, 8),
    rc::RadioButton("MB", IDC_UNIT_MB, 230, 36, 30, 10, BS_AUTORADIOBUTTON | WS_GROUP),
    rc::RadioButton("GB", IDC_UNIT_GB, 265, 36, 30, 10, BS_AUTORADIOBUTTON),
    rc::LText("Minimum:", IDC_MINIMUM_LABEL, 230, 54, 35, 8),
    rc::RText("1", IDC_MINIMUM, 266, 54, 40, 8),
    rc::LText("MB", IDC_MINIMUM_UNIT, 310, 54, 20, 8),
    rc::LText("Maximum:", IDC_MAXIMUM_LABEL, 230, 68, 35, 8),
    rc::RText("1", IDC_MAXIMUM, 266, 68, 40, 8),
    rc::LText("MB", IDC_MAXIMUM_UNIT, 310, 68, 20, 8),
    rc::DefPushButton("OK", IDOK, 350, 7, 48, 14),
    rc::PushButton("Cancel", IDCANCEL, 350, 25, 48, 14),
    rc::PushButton("Adva&nced >>", IDC_MODE, 350, 43, 48, 14),
    rc::PushButton("&Help", IDC_HELP_BUTTON, 350, 61, 48, 14),
    rc::LText("Storage a&vailable:", IDC_AVAILABLE_LABEL, 7, 110, 100, 8),
    rc::Control("", IDC_AVAILABLE_LIST, "SysListView32",
                LVS_REPORT | LVS_SORTASCENDING | LVS_SHAREIMAGELISTS | LVS_NOLABELWRAP | LVS_SHOWSELALWAYS | WS_BORDER |
                    WS_TABSTOP,
                7, 120, 170, 80),
    rc::PushButton("&Add ->", IDC_ADD, 182, 135, 42, 14),
    rc::PushButton("Re&move <--", IDC_REMOVE, 182, 155, 42, 14),
    rc::LText("Storage to be &used:", IDC_TARGET_LABEL, 228, 110, 100, 8),
    rc::Control("", IDC_TARGET_LIST, "SysListView32",
                LVS_REPORT | LVS_SORTASCENDING | LVS_SHAREIMAGELISTS | LVS_NOLABELWRAP | LVS_SHOWSELALWAYS | WS_BORDER |
                    WS_TABSTOP,
                228, 120, 170, 80),
    rc::LText("&RAID Level:", IDC_RAID_LABEL, 7, 208, 45, 8),
    rc::Control("", IDC_RAID_COMBO, "COMBOBOX", CBS_DROPDOWNLIST | WS_TABSTOP, 55, 206, 170, 13),
    rc::PushButton("&Options...", IDC_OPTIONS, 232, 205, 50, 14),
    rc::LText("Device &group member devices:", IDC_MEMBERS_LABEL, 7, 225, 120, 8),
    rc::EditText(IDC_MEMBERS, 7, 235, 391, 20, ES_MULTILINE | ES_READONLY | ES_AUTOHSCROLL | WS_HSCROLL),
};

// The confirmation: a head, the summary's rows, and the member devices and
// buttons below them.
constexpr rc::ControlRow kConfirmHead[] = {
    rc::Control("", IDC_SUMMARY_ICON, "STATIC", SS_ICON, 7, 7, 20, 20),
    rc::LText("A new virtual disk with the following characteristics will be created.", 9509, 35, 9, 190, 16),
    rc::GroupBox("Summary of virtual disk characteristics", 9510, 7, 30, 218, 160),
    rc::Control("", IDC_SUMMARY_DISK_ICON, "STATIC", SS_ICON, 14, 44, 20, 20),
};

// A row of the summary: its label and the value beside it, with the value's
// text before the dialog fills it in.
struct SummaryRow {
    const char* label;
    int labelId;
    const char* value;
    // The confirmation writes the real value to this control when it opens.
    int valueId;
};

// Seven rows fill the space exactly: the last starts at y = 44 + 6 * 12 = 116, and an eighth would
// land on 128, where the member devices begin. Adding a row means moving the tail, the frame and
// the dialog's height as well.
constexpr SummaryRow kSummaryRows[] = {
    {"Name:", 9511, "Disk 0", IDC_SUMMARY_NAME},
    {"State:", 9512, "Good", IDC_SUMMARY_STATE},
    {"RAID level:", 9513, "5", IDC_SUMMARY_RAID},
    {"Capacity:", 9514, "0 MB", IDC_SUMMARY_CAPACITY},
    {"Strip size:", 9515, "64 KB", IDC_SUMMARY_STRIPE},
    {"Cache:", 9516, "Write-through", IDC_SUMMARY_CACHE},
    {"Device group:", 9517, "DevGrpA", IDC_SUMMARY_GROUP},
};

constexpr rc::ControlRow kConfirmTail[] = {
    rc::LText("Member devices:", 9518, 40, 128, 62, 18),
    rc::Control("", IDC_SUMMARY_MEMBERS, "LISTBOX", WS_BORDER | WS_VSCROLL, 104, 128, 112, 55),
    rc::LText("Create this virtual disk?", 9519, 7, 198, 150, 8),
    rc::PushButton("&Go Back", IDC_GO_BACK, 7, 218, 60, 14),
    rc::PushButton("Cancel", IDCANCEL, 86, 218, 60, 14),
    rc::DefPushButton("&Create", IDOK, 165, 218, 60, 14),
};

// WS_GROUP on the first cache button opens the group in which the two automatic buttons exclude
// each other.
constexpr rc::ControlRow kOptionsDialog[] = {
    rc::CheckBox("&Initialize", IDC_INITIALIZE, 7, 7, 80, 10),
    rc::GroupBox("&Cache options", IDC_CACHE_GROUP, 7, 20, 128, 39),
    rc::RadioButton("Enable write-&back caching", IDC_WRITE_BACK, 14, 31, 118, 10, BS_AUTORADIOBUTTON | WS_GROUP),
    rc::RadioButton("Enable write-&through caching", IDC_WRITE_THROUGH, 14, 44, 118, 10, BS_AUTORADIOBUTTON),
    rc::DefPushButton("OK", IDOK, 140, 7, 50, 14),
    rc::PushButton("Cancel", IDCANCEL, 140, 24, 50, 14),
    rc::PushButton("Help", IDC_OPTIONS_HELP, 140, 41, 50, 14),
};

// The confirmation is absent because its rows are put together at run time by ConfirmDialog.
constexpr rc::DialogRow kDialogs[] = {
    {IDD_ADD_VIRTUAL_DISK, "Add Virtual Disk On  ", 405, 260, rc::kModalDialog, kAddDialog},
    {IDD_OPTIONS, "Options", 197, 66, rc::kModalDialog, kOptionsDialog},
};

// The summary's rows go from y 44 down, 12 dialog units apart.
DialogTemplate ConfirmDialog()
{
    // Head, rows and tail are joined in this order because the order of controls in a template is
    // also their tab order.
    std::vector<rc::ControlRow> controls(std::begin(kConfirmHead), std::end(kConfirmHead));
    int y = 44;
    for (const SummaryRow& r : kSummaryRows) {
        controls.push_back(rc::LText(r.label, r.labelId, 40, y, 62, 8));
        controls.push_back(rc::LText(r.value, r.valueId, 104, y, 118, 8));
        y += 12;
    }
    controls.insert(controls.end(), std::begin(kConfirmTail), std::end(kConfirmTail));
    return rc::Dialog("Add Virtual Disk Confirmation", 232, 241, rc::kModalDialog, controls);
}

} // namespace

namespace avd {

// Call this before any of the three dialogs is created. Among the keys, both N and B lead to the
// mode button, because its caption changes between "Adva&nced >>" and "<< &Basic". The letters are
// virtual key codes, so they work whatever the state of Shift Lock.
void RegisterResources()
{
    static std::once_flag once;
    // Later calls do nothing, and a call from another thread waits until the first has finished,
    // so nobody goes on with half of the resources.
    std::call_once(once, [] {
        ZqlinkResourceHandle();
        ResourceModule m;
        m.name = "zqlink";
        rc::AddDialogs(m, kDialogs);
        m.dialogs[IDD_CONFIRM] = ConfirmDialog();
        m.bitmaps[IDB_STORAGE_IMAGES] = StorageImages();
        m.bitmaps[IDB_CONFIRM_IMAGE] = SummaryImage();
        m.bitmaps[IDB_CONFIRM_MASK] = Mask(1, 4);
        // The storage form's strip of virtual disk pictures fills the inner
        // 24 by 24 of each of its 30 squares.
        m.bitmaps[IDB_VIRTUAL_DISK_MASK] = Mask(30, 4);
        // The dialog's keys beside its mnemonics: the buttons by their letters.
        m.accelerators[IDD_ADD_VIRTUAL_DISK] = {
            {'A', FVIRTKEY | FALT, static_cast<UINT>(IDC_ADD)},
            {'M', FVIRTKEY | FALT, static_cast<UINT>(IDC_REMOVE)},
            {'O', FVIRTKEY | FALT, static_cast<UINT>(IDC_OPTIONS)},
            {'N', FVIRTKEY | FALT, static_cast<UINT>(IDC_MODE)},
            {'B', FVIRTKEY | FALT, static_cast<UINT>(IDC_MODE)},
            {'H', FVIRTKEY | FALT, static_cast<UINT>(IDC_HELP_BUTTON)},
        };
        // Not a recursion: this is the overload that takes a module, found through the type of its
        // argument.
        RegisterResources(std::move(m));
    });
}

FNCString Text(UINT id, const char* builtIn) { return GetAppletContext().LoadText(id, builtIn); }

bool ParseCapacity(const std::string& text, int unit, std::int32_t& mb)
{
    constexpr std::uint64_t kMax = std::numeric_limits<std::int32_t>::max();
    std::size_t i = 0;
    // Only leading spaces are skipped. A sign is not accepted, so "-5" has no digits and is
    // refused.
    while (i < text.size() && text[i] == ' ')
        ++i;
    std::uint64_t whole = 0;
    bool digits = false;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        // Clamping at each digit to one above the limit keeps the product far inside 64 bits
        // however long the text is, while still marking the value as too large.
        whole = std::min<std::uint64_t>(whole * 10 + static_cast<unsigned>(text[i] - '0'), kMax + 1);
        digits = true;
    }
    // Reading stops at the first character that is not a digit, so "12.5" in MB gives 12. mb is
    // written only on success.
    if (unit == 0) {
        if (!digits)
            return false;
        mb = static_cast<std::int32_t>(std::min(whole, kMax));
        return true;
    }
    // GB: whole thousands plus up to three decimals, exactly.
    std::uint64_t thousandths = 0;
    int places = 0;
    // Further decimals are read but dropped, not rounded: "1.2345" gives 1 and 234, so 1234 MB. A
    // digit on either side of the point is enough, so ".5" is 500 MB, while "." alone is refused.
    if (i < text.size() && text[i] == '.') {
        for (++i; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
            digits = true;
            if (places < 3) {
                thousandths = thousandths * 10 + static_cast<unsigned>(text[i] - '0');
                ++places;
            }
        }
    }
    if (!digits)
        return false;
    // Missing places are filled with zeros, so the 5 of "1.5" becomes 500 and the result 1500;
    // without this it would count as 5 MB.
    while (places < 3) {
        thousandths *= 10;
        ++places;
    }
    // The sum is formed in 64 bits before it is limited: "3000000" GB makes 3000000000, which
    // becomes 2147483647.
    mb = static_cast<std::int32_t>(std::min(whole * 1000 + thousandths, kMax));
    return true;
}

std::string FormatCapacity(std::int32_t mb, int unit)
{
    // A GB is 1000 MB here as in ParseCapacity, and three decimals show every MB, so a size
    // survives the way out and back: 1536 becomes "1.536" and is read as 1536 again.
    char text[64];
    if (unit)
        std::snprintf(text, sizeof text, "%1.3f", mb / 1000.0);
    else
        std::snprintf(text, sizeof text, "%u", static_cast<unsigned>(mb));
    return text;
}

} // namespace avd

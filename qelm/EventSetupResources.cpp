// Templates of the event notification set-up dialogs.
#include "qelm/EventSetupResource.h"

#include "platform/ui/Afx.h"

namespace qelm {

namespace {

namespace rc = hd::ui::rc;

// The four numbers of a row are x, y, width and height in dialog units. Row order is the tab
// order, and a label's underlined letter moves to the control after it, so each label must stay
// right before its field. The port box sorts its entries; the baud rate box does not, so rates
// keep the order in which they are added. A combo box's height includes its dropped list.
constexpr rc::ControlRow kPreferencesDialog[] = {
    rc::LText("&Subsystem \npolling interval", IDC_STATIC, 7, 9, 60, 18),
    rc::EditText(IDC_PREF_INTERVAL, 70, 10, 40, 13),
    rc::LText("HH : MM", IDC_STATIC, 114, 12, 40, 8),
    rc::LText("COM &port:", IDC_STATIC, 7, 36, 60, 8),
    rc::Control("", IDC_PREF_COMPORT, "COMBOBOX", CBS_DROPDOWNLIST | CBS_SORT | WS_VSCROLL | WS_TABSTOP, 70, 34, 60,
                80),
    rc::LText("&Baud rate:", IDC_STATIC, 7, 56, 60, 8),
    rc::Control("", IDC_PREF_BAUDRATE, "COMBOBOX", CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, 70, 54, 60, 100),
    rc::DefPushButton("OK", IDOK, 163, 7, 50, 14),
    rc::PushButton("Cancel", IDCANCEL, 163, 24, 50, 14),
    rc::PushButton("&Help", IDC_EVENT_HELP, 163, 41, 50, 14),
};

// LVS_SHOWSELALWAYS keeps the chosen row visible when the focus moves to the Edit button. There is
// no Cancel button, only OK.
constexpr rc::ControlRow kPagerCodesDialog[] = {
    rc::Control("", IDC_PAGER_CODE_LIST, "SysListView32",
                LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS | WS_BORDER | WS_TABSTOP, 7, 7, 186, 116),
    rc::PushButton("Edit", IDC_PAGER_CODE_EDIT, 7, 129, 50, 14),
    rc::DefPushButton("OK", IDOK, 143, 129, 50, 14),
};

// OK is the default button, so Enter in the code field accepts the entry.
constexpr rc::ControlRow kPageCodeEntryDialog[] = {
    rc::LText("Code:", IDC_STATIC, 7, 10, 30, 8),
    rc::EditText(IDC_PAGE_CODE, 40, 8, 60, 13),
    rc::DefPushButton("OK", IDOK, 103, 7, 50, 14),
    rc::PushButton("Cancel", IDCANCEL, 103, 26, 50, 14),
};

// The Close button carries IDOK and is the default, so the dialog's code sees closing as OK.
// LBS_SORT orders the profiles by text, so an item's position does not tell when it was added.
constexpr rc::ControlRow kUserProfilesDialog[] = {
    rc::GroupBox("Profiles", IDC_STATIC, 7, 4, 146, 119),
    rc::Control("", IDC_PROFILE_LIST, "LISTBOX", LBS_SORT | WS_VSCROLL | WS_BORDER | WS_TABSTOP, 13, 16, 134, 100),
    rc::DefPushButton("Close", IDOK, 163, 7, 50, 14),
    rc::PushButton("&New", IDC_PROFILE_NEW, 163, 28, 50, 14),
    rc::PushButton("&Edit", IDC_PROFILE_EDIT, 163, 45, 50, 14),
    rc::PushButton("&Remove", IDC_PROFILE_REMOVE, 163, 62, 50, 14),
    rc::PushButton("Help", IDC_EVENT_HELP, 163, 83, 50, 14),
};

// Like the other profile pages it has no OK or Cancel, which the window around the pages has to
// supply.
constexpr rc::ControlRow kProfileGeneralPage[] = {
    rc::LText("&Name:", IDC_STATIC, 7, 9, 50, 8),
    rc::EditText(IDC_PROFILE_NAME, 60, 7, 160, 13),
    rc::LText("&Description", IDC_STATIC, 7, 28, 50, 8),
    rc::EditText(IDC_PROFILE_DESCRIPTION, 60, 26, 160, 13),
};

// Underlined letters are taken from inside a word where the first one is in use: Errors has E, so
// Enabled takes N and End Time takes D. The three check boxes lie within their group box, which
// runs from y 60 to 112 while the last box ends at 108.
constexpr rc::ControlRow kProfilePagerPage[] = {
    rc::CheckBox("E&nabled", IDC_PAGER_ENABLED, 7, 7, 60, 10),
    rc::CheckBox("&Alphanumeric", IDC_PAGER_ALPHANUMERIC, 80, 7, 70, 10),
    rc::LText("&Pager number:", IDC_STATIC, 7, 26, 70, 8),
    rc::EditText(IDC_PAGER_NUMBER, 90, 24, 130, 13),
    rc::LText("&Identification Number:", IDC_STATIC, 7, 44, 80, 8),
    rc::EditText(IDC_PAGER_ID, 90, 42, 130, 13),
    rc::GroupBox("Send page on", IDC_STATIC, 7, 60, 100, 52),
    rc::CheckBox("&Errors", IDC_PAGER_ERRORS, 13, 72, 80, 10),
    rc::CheckBox("&Warnings", IDC_PAGER_WARNINGS, 13, 85, 80, 10),
    rc::CheckBox("&Information", IDC_PAGER_INFORMATION, 13, 98, 80, 10),
    rc::LText("&Start Time: ", IDC_STATIC, 115, 72, 45, 8),
    rc::EditText(IDC_PAGER_START, 165, 70, 40, 13),
    rc::LText("En&d Time: ", IDC_STATIC, 115, 90, 45, 8),
    rc::EditText(IDC_PAGER_END, 165, 88, 40, 13),
    rc::LText("24 hour time format: HH:MM", IDC_STATIC, 115, 106, 105, 8),
};

// ES_PASSWORD hides what is typed, and ES_AUTOHSCROLL lets the text grow past the width of the
// field.
constexpr rc::ControlRow kProfileMailPage[] = {
    rc::CheckBox("E&nabled", IDC_MAIL_ENABLED, 7, 7, 60, 10),
    rc::LText("&Login name:", IDC_STATIC, 7, 26, 80, 8),
    rc::EditText(IDC_MAIL_LOGIN, 90, 24, 130, 13),
    rc::LText("Pass&word:", IDC_STATIC, 7, 44, 80, 8),
    rc::EditText(IDC_MAIL_PASSWORD, 90, 42, 130, 13, ES_PASSWORD | ES_AUTOHSCROLL),
    rc::LText("&Recipient:", IDC_STATIC, 7, 62, 80, 8),
    rc::EditText(IDC_MAIL_RECIPIENT, 90, 60, 130, 13),
    rc::LText("The recipient is mailed for each event.", IDC_STATIC, 7, 84, 213, 8),
};

// Browse ends flush with the field above it: 170 + 50 and 60 + 160 both give 220. The closing text
// is 16 units high to leave room for a second line.
constexpr rc::ControlRow kProfileScriptPage[] = {
    rc::CheckBox("E&nabled", IDC_SCRIPT_ENABLED, 7, 7, 60, 10),
    rc::LText("&Program:", IDC_STATIC, 7, 26, 50, 8),
    rc::EditText(IDC_SCRIPT_PROGRAM, 60, 24, 160, 13),
    rc::PushButton("&Browse...", IDC_SCRIPT_BROWSE, 170, 42, 50, 14),
    rc::LText("The program is run for each event, with the event in its environment.", IDC_STATIC, 7, 64, 213,
              16),
};

// Centred in the dialog's width of 150: the wide buttons start at (150 - 100) / 2 = 25 and OK at
// (150 - 50) / 2 = 50.
constexpr rc::ControlRow kEventSetupDialog[] = {
    rc::PushButton("Setup Profiles", IDC_SETUP_PROFILES, 25, 7, 100, 14),
    rc::PushButton("Setup Procedures", IDC_SETUP_PROCEDURES, 25, 26, 100, 14),
    rc::PushButton("Pager Codes", IDC_SETUP_PAGER_CODES, 25, 45, 100, 14),
    rc::DefPushButton("OK", IDOK, 50, 72, 50, 14),
};

// The button column has the same places as in the user profiles dialog, so a change to one should
// be made in both to keep them alike.
constexpr rc::ControlRow kNotificationListsDialog[] = {
    rc::LText("Notification lists:", IDC_STATIC, 7, 7, 100, 8),
    rc::Control("", IDC_LISTS, "LISTBOX", LBS_SORT | WS_VSCROLL | WS_BORDER | WS_TABSTOP, 7, 18, 146, 105),
    rc::DefPushButton("Close", IDOK, 163, 7, 50, 14),
    rc::PushButton("&New", IDC_LIST_NEW, 163, 28, 50, 14),
    rc::PushButton("&Edit", IDC_LIST_EDIT, 163, 45, 50, 14),
    rc::PushButton("&Remove", IDC_LIST_REMOVE, 163, 62, 50, 14),
    rc::PushButton("&Help", IDC_EVENT_HELP, 163, 83, 50, 14),
};

// ES_WANTRETURN makes Enter start a new line in the description instead of pressing OK. The
// profile list is owner-drawn without LBS_HASSTRINGS, so it keeps only a value for each item and
// the dialog's code must draw the rows. LBS_MULTIPLESEL lets a click switch one profile on or off
// without touching the others.
constexpr rc::ControlRow kEditNotificationListDialog[] = {
    rc::LText("&Name:", IDC_STATIC, 7, 9, 45, 8),
    rc::EditText(IDC_LIST_NAME, 55, 7, 120, 13),
    rc::LText("&Description:", IDC_STATIC, 7, 27, 45, 8),
    rc::EditText(IDC_LIST_DESCRIPTION, 55, 25, 120, 30, ES_MULTILINE | ES_WANTRETURN | WS_VSCROLL),
    rc::LText("&Profiles:", IDC_STATIC, 7, 62, 45, 8),
    rc::Control("", IDC_LIST_PROFILES, "LISTBOX",
                LBS_OWNERDRAWFIXED | LBS_MULTIPLESEL | LBS_NOTIFY | WS_VSCROLL | WS_BORDER | WS_TABSTOP, 55, 62, 120,
                100),
    rc::DefPushButton("OK", IDOK, 183, 7, 50, 14),
    rc::PushButton("Cancel", IDCANCEL, 183, 24, 50, 14),
};

// Each row gives the id, title, width, height, style and controls of a template; a template
// without a row here is not added. The WS_CHILD rows are the profile pages. They share one size,
// 230 by 150, so that changing pages does not change the space needed, and their controls end at x
// 220.
constexpr rc::DialogRow kDialogs[] = {
    {IDD_PREFERENCES, "Event Notification Preferences", 220, 96, rc::kModalDialog, kPreferencesDialog},
    {IDD_PAGER_CODES, "Pager Codes", 200, 150, rc::kModalDialog, kPagerCodesDialog},
    {IDD_PAGE_CODE_ENTRY, "Error", 160, 50, rc::kModalDialog, kPageCodeEntryDialog},
    {IDD_USER_PROFILES, "User Profile Configuration", 220, 130, rc::kModalDialog, kUserProfilesDialog},
    {IDD_EVENT_SETUP, "Event Notification Setup", 150, 96, rc::kModalDialog, kEventSetupDialog},
    {IDD_NOTIFICATION_LISTS, "Notification List Configuration", 220, 130, rc::kModalDialog, kNotificationListsDialog},
    {IDD_EDIT_NOTIFICATION_LIST, "Edit Notification List", 240, 170, rc::kModalDialog, kEditNotificationListDialog},
    {IDD_PROFILE_GENERAL, "General", 230, 150, WS_CHILD, kProfileGeneralPage},
    {IDD_PROFILE_PAGER, "Pager", 230, 150, WS_CHILD, kProfilePagerPage},
    {IDD_PROFILE_MAIL, "Mail", 230, 150, WS_CHILD, kProfileMailPage},
    {IDD_PROFILE_SCRIPT, "Script", 230, 150, WS_CHILD, kProfileScriptPage},
};

} // namespace

// The tables are constants that live as long as the program, so the module may refer to them at
// any time.
void AddEventSetupResources(hd::ui::ResourceModule& m) { rc::AddDialogs(m, kDialogs); }

} // namespace qelm

/*
 * Holds the numbers by which dialog templates, their controls and their help topics are named, so
 * that the templates and the code working the dialogs agree. A control number needs to be unique
 * only within its own dialog. The one function declared here hands the templates to a resource
 * module.
 */
#pragma once
// Resource ids of the console's event notification set-up dialogs.
#include "platform/win32/WinTypes.h"

namespace hd::ui {
// A forward declaration is enough for the reference parameter below and spares includers the
// user-interface headers.
struct ResourceModule;
}

constexpr UINT IDD_PREFERENCES = 300;
constexpr UINT IDD_PAGER_CODES = 138;
constexpr UINT IDD_PAGE_CODE_ENTRY = 139;

constexpr UINT IDD_USER_PROFILES = 136;
// The four IDD_PROFILE_ templates are child pages, not dialogs that open by themselves.
constexpr UINT IDD_PROFILE_GENERAL = 145;
constexpr UINT IDD_PROFILE_PAGER = 107;
constexpr UINT IDD_PROFILE_MAIL = 146;
constexpr UINT IDD_PROFILE_SCRIPT = 147;

constexpr UINT IDD_EVENT_SETUP = 150;
constexpr UINT IDD_NOTIFICATION_LISTS = 142;
constexpr UINT IDD_EDIT_NOTIFICATION_LIST = 174;

constexpr UINT IDC_SETUP_PROFILES = 1003;
constexpr UINT IDC_SETUP_PROCEDURES = 1004;
constexpr UINT IDC_SETUP_PAGER_CODES = 1005;
constexpr UINT IDC_LISTS = 1044;
constexpr UINT IDC_LIST_NEW = 1041;
constexpr UINT IDC_LIST_EDIT = 1042;
constexpr UINT IDC_LIST_REMOVE = 1043;
constexpr UINT IDC_LIST_NAME = 1019;
constexpr UINT IDC_LIST_DESCRIPTION = 1058;
constexpr UINT IDC_LIST_PROFILES = 1022;
constexpr UINT IDC_PREF_INTERVAL = 1029;
constexpr UINT IDC_PROFILE_LIST = 1015;
constexpr UINT IDC_PROFILE_NEW = 1013;
constexpr UINT IDC_PROFILE_EDIT = 1016;
constexpr UINT IDC_PROFILE_REMOVE = 1014;
constexpr UINT IDC_PROFILE_NAME = 1059;
// The same number as IDC_LIST_DESCRIPTION. The two sit on different templates, so a look-up within
// one dialog finds only its own; they must not meet on one template.
constexpr UINT IDC_PROFILE_DESCRIPTION = 1058;
constexpr UINT IDC_PAGER_ENABLED = 1110;
constexpr UINT IDC_PAGER_NUMBER = 1111;
constexpr UINT IDC_PAGER_START = 1112;
constexpr UINT IDC_PAGER_END = 1113;
constexpr UINT IDC_PAGER_ALPHANUMERIC = 1114;
constexpr UINT IDC_PAGER_ID = 1115;
constexpr UINT IDC_PAGER_INFORMATION = 1116;
constexpr UINT IDC_PAGER_WARNINGS = 1117;
constexpr UINT IDC_PAGER_ERRORS = 1118;
constexpr UINT IDC_MAIL_ENABLED = 1120;
constexpr UINT IDC_MAIL_LOGIN = 1121;
constexpr UINT IDC_MAIL_PASSWORD = 1122;
constexpr UINT IDC_MAIL_RECIPIENT = 1123;
constexpr UINT IDC_SCRIPT_ENABLED = 1125;
constexpr UINT IDC_SCRIPT_PROGRAM = 1126;
constexpr UINT IDC_SCRIPT_BROWSE = 1127;
constexpr UINT IDC_PREF_COMPORT = 1032;
constexpr UINT IDC_PREF_BAUDRATE = 1033;
constexpr UINT IDC_PAGER_CODE_LIST = 1026;
constexpr UINT IDC_PAGER_CODE_EDIT = 1027;
constexpr UINT IDC_PAGE_CODE = 1030;
// Shared by the help buttons of the preferences, user profiles and notification lists dialogs.
constexpr UINT IDC_EVENT_HELP = 1502;

// Help context numbers of the dialogs.
constexpr DWORD HIDD_USER_PROFILES = 111;
constexpr DWORD HIDD_PREFERENCES = 112;
constexpr DWORD HIDD_NOTIFICATION_LISTS = 113;
constexpr DWORD HIDD_ITEM_PROPERTIES = 115;

namespace qelm {
// Adds the templates of the set-up dialogs to the console's resources.
void AddEventSetupResources(hd::ui::ResourceModule& module);
} // namespace qelm

/*
 * Numbers the dialogs, bitmaps, controls, strings and menu commands that the console's code refers
 * to. Ids are unique only within their kind: 100 is both a dialog and a string, 1000 both a
 * control and a string.
 */
#pragma once
// Resource ids of the console.
#include "platform/win32/WinTypes.h"

constexpr UINT IDR_MAINFRAME = 128;
constexpr UINT IDD_ABOUTBOX = 100;
constexpr UINT IDD_NAVDESK_FORM = 101;
constexpr UINT IDB_SPLASH = 106;
// These run failed, good, unknown, warning, while the status bar loads unknown, good, warning,
// failed; an image index can't be had by subtracting from the first id.
constexpr UINT IDB_STATUS_FAILED = 163;
constexpr UINT IDB_STATUS_GOOD = 164;
constexpr UINT IDB_STATUS_UNKNOWN = 165;
constexpr UINT IDB_STATUS_WARNING = 166;
constexpr UINT IDB_TREE_FIRST = 199; // 199..235: the 37 pictures of the navigation tree
constexpr UINT IDB_TREE_LAST = 235;

constexpr UINT IDC_NAVTREE = 1000;
constexpr UINT IDC_ABOUT_ICON = 1030;
constexpr UINT IDC_ABOUT_VERSION = 1034;

constexpr UINT IDS_OLE_INIT_FAILED = 100;
constexpr UINT IDS_FAILED_TO_CREATE = 102;
constexpr UINT IDS_SOCKETS_INIT_FAILED = 104;
constexpr UINT IDS_PRODUCT_NAME = 1000;
constexpr UINT IDS_PRODUCT_KEY = 1001;
constexpr UINT IDS_NOTICE = 1002;

// Commands.
constexpr UINT ID_NAV_OPEN = 32801;
constexpr UINT ID_NAV_CLOSE = 32802;
// The command ids are neither in order nor without gaps (32806, 32810 and 32821 are unused here),
// so don't treat them as a range.
constexpr UINT ID_NAV_CUT = 32800;
constexpr UINT ID_NAV_PASTE = 32803;
constexpr UINT ID_NAV_DELETE = 32804;
constexpr UINT ID_NAV_RENAME = 32805;
constexpr UINT ID_NAV_NEWFOLDER = 32807;
constexpr UINT ID_NAV_REFRESH = 32808;
constexpr UINT ID_NAV_ADDSYSTEM = 32809;
constexpr UINT ID_NAV_PROPERTIES = 32811;
constexpr UINT ID_NAV_COLLAPSEBRANCH = 32812;
constexpr UINT ID_NAV_EXPANDBRANCH = 32813;
constexpr UINT ID_NAV_COLLAPSEALL = 32814;
constexpr UINT ID_NAV_EXPANDALL = 32815;
constexpr UINT ID_VIEW_NAVTREE = 32816;
constexpr UINT ID_WINDOW_SINGLE = 32817;
constexpr UINT ID_WINDOW_MULTIPLE = 32818;
constexpr UINT ID_HELP_GLOSSARY = 32819;
constexpr UINT ID_EVENT_SETUP = 32820;
constexpr UINT ID_USER_PROFILES = 32822;
constexpr UINT ID_NOTIFICATION_LIST = 32823;
constexpr UINT ID_PAGER_CODES = 32824;
constexpr UINT ID_PREFERENCES = 32825;
// Slot n has id 32900 + n; the run has to stay as long as kToolSlots.
constexpr UINT ID_TOOL_FIRST = 32900; // Tool&1 .. Tool1&0: 32900..32909
constexpr UINT ID_TOOL_LAST = 32909;

// Status bar indicators: the counters of unknown, good, warning and failed hosts.
constexpr UINT ID_INDICATOR_UNKNOWN = 59139;
constexpr UINT ID_INDICATOR_GOOD = 59138;
constexpr UINT ID_INDICATOR_WARNING = 59137;
constexpr UINT ID_INDICATOR_FAILED = 59136;

constexpr const char* kVersionText = "V2.2.0.213";

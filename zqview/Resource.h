/*
 * Ids that tie the menus, toolbar, dialogs and strings to the code that uses them; a page command
 * keeps one number as menu item, toolbar button and key of its help string.
 */
#pragma once
// Resource ids of the applet host.
#include "platform/win32/WinTypes.h"

// Names the frame's menu, toolbar, toolbar bitmap, icon and title string at once.
constexpr UINT IDR_MAINFRAME = 128;
constexpr UINT IDP_OLE_INIT_FAILED = 100;
constexpr UINT IDS_STANDALONE_UNSUPPORTED = 9314;
constexpr UINT IDS_ABOUT_VERSION = 32783;

// Shares 100 with the string IDP_OLE_INIT_FAILED without a clash, because dialogs and strings are
// registered separately.
constexpr UINT IDD_ABOUTBOX = 100;
constexpr UINT IDD_CONNECT_TO_SYSTEM = 130;
constexpr int IDC_ABOUT_TEXT = 1001;
constexpr int IDC_SYSTEM_TO_CONNECT = 1000;

constexpr UINT ID_HELP_GLOSSARY = 32771;

// The page's commands on the frame's menus and toolbar.
constexpr UINT ID_PAGE_LEGEND = 9028;
constexpr UINT ID_PAGE_VIEW_ONLY = 9030;
constexpr UINT ID_PAGE_MAKE_CHANGES = 9031;
constexpr UINT ID_PAGE_MAKE_GOOD = 9032;
constexpr UINT ID_PAGE_REBUILD_BAD_BLOCKS = 9033;
constexpr UINT ID_PAGE_WRITE_BACK_BAD_BLOCKS = 9034;
constexpr UINT ID_PAGE_PROPERTIES = 9037;
constexpr UINT ID_PAGE_ADD_VIRTUAL_DISK = 9118;
constexpr UINT ID_PAGE_INITIALIZE = 9132;
constexpr UINT ID_PAGE_PARITY_WITH_REPAIR = 9133;
constexpr UINT ID_PAGE_PARITY_WITHOUT_REPAIR = 9134;
constexpr UINT ID_PAGE_MAKE_AVAILABLE = 9301;
constexpr UINT ID_PAGE_MAKE_SPARE = 9303;
constexpr UINT ID_PAGE_START_RECONSTRUCT = 9304;
constexpr UINT ID_PAGE_MAKE_FAILED = 9305;
constexpr UINT ID_PAGE_PRINT = 9310;
constexpr UINT ID_PAGE_CLEAR = 9312;
constexpr UINT ID_PAGE_SAVE = 9313;

// The version shown in the About box.
inline constexpr const char* kAppletVersion = "V2.1-316";

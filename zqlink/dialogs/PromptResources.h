#pragma once
// Resource ids of the prompt, bad block table and operation notice dialogs,
// and the registration of their templates, texts and pictures in the
// library's module.
#include "platform/ui/WinUser.h"

namespace promptres {

// Security Check.
inline constexpr UINT IDD_SECURITY_CHECK = 9474;
inline constexpr int IDC_PASSWORD = 9476;
inline constexpr int IDC_PASSWORD_LABEL = 9475;
inline constexpr int IDC_SECURITY_NOTE = 9493;
inline constexpr int IDC_SYSTEM_LABEL = 9508;
inline constexpr int IDC_SYSTEM_NAME = 9509;
inline constexpr int kPasswordLimit = 16;

// Configuration lock.
inline constexpr UINT IDD_CONFIG_LOCK = 9477;
inline constexpr int IDC_LOCK_CANCEL = 9466;
inline constexpr int IDC_LOCK_OVERRIDE = 9467;
inline constexpr int IDC_LOCK_MESSAGE = 9468;
inline constexpr int IDC_LOCK_HELP = 9469;
inline constexpr UINT IDS_LOCK_MESSAGE = 8290;
inline constexpr UINT IDS_LOCK_TITLE = 8291;
inline constexpr UINT IDS_LOCK_OVERRIDE = 8292;
inline constexpr UINT IDS_LOCK_CANCEL = 8293;
inline constexpr UINT IDS_LOCK_HELP = 8294;

// Incorrect password and failed reconstruction.
inline constexpr UINT IDD_INCORRECT_PASSWORD = 8342;
inline constexpr int IDC_INCORRECT_TEXT = 9526;
inline constexpr int IDC_INCORRECT_ICON = 9527;
inline constexpr UINT IDD_RECONSTRUCT_FAILED = 8343;
inline constexpr int IDC_RECONSTRUCT_HELP = 9528;
inline constexpr int IDC_RECONSTRUCT_ICON = 9529;
inline constexpr UINT kReconstructHelpTopic = 8375;

// Pictures: 32x32 bitmaps with their masks.
inline constexpr UINT IDB_NOTICE = 8340;
inline constexpr UINT IDB_NOTICE_MASK = 8341;
inline constexpr UINT IDB_RECONSTRUCT = 9473;
inline constexpr UINT IDB_RECONSTRUCT_MASK = 8328;

// Bad block tables.
inline constexpr UINT IDD_REBUILD_BAD_BLOCKS = 8225;
inline constexpr UINT IDD_WRITE_BACK_BAD_BLOCKS = 8221;
inline constexpr UINT IDS_WRITE_BACK_TITLE = 8268;
inline constexpr UINT IDS_REBUILD_TITLE = 8270;
inline constexpr UINT IDS_SYSTEM_LABEL = 8265;
inline constexpr UINT IDS_CONTROLLER_LABEL = 8266;
inline constexpr UINT IDS_COLUMN_VIRTUAL_DISK = 8264;
inline constexpr UINT IDS_COLUMN_START = 8155;
inline constexpr UINT IDS_COLUMN_COUNT = 8156;
inline constexpr UINT IDS_TABLE_ENTRIES = 8269;

// Operation notices.
inline constexpr UINT IDD_VIRTUAL_DISK_NOTICE = 8320;
inline constexpr int IDC_NOTICE_MESSAGE = 9483;
inline constexpr int IDC_NOTICE_OK = 9484;
inline constexpr int IDC_NOTICE_DETAILS = 9485;
inline constexpr int IDC_NOTICE_ICON = 9525;
inline constexpr UINT IDD_LOGICAL_DRIVE_NOTICE = 9482;
inline constexpr int IDC_PLAIN_MESSAGE = 9480;
inline constexpr int IDC_PLAIN_OK = 9481;
inline constexpr UINT IDS_NOTICE_REPAIRED = 8158;
inline constexpr UINT IDS_NOTICE_OK = 8260;
inline constexpr UINT IDS_PLAIN_NOTICE = 8326;
inline constexpr UINT IDS_REPAIR_FAILED = 8356;
inline constexpr UINT IDS_NOTICE_RECONSTRUCT = 8384;
inline constexpr UINT IDS_NOTICE_NO_DETAILS = 8409;

// Enters the templates, texts and pictures into the library's module (once).
void RegisterPromptResources();

} // namespace promptres

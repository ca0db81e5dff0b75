#pragma once
// The storage window's pictures: strips of 32 by 32 pictures, drawn in code,
// with their monochrome masks, in the library's resources. White is the
// background of every strip (the image lists' mask colour).
#include "platform/ui/WinUser.h"

// Device pictures by the device picture index: 0 good, 1 reconstructing,
// 2 spare (as 8), 3 failed, 4 available, 5 no device, 6 removed, 7 read only,
// 8 spare, 9 (unused), 10 write only, 11 critical, 12 offline, 13 unknown.
constexpr UINT IDB_DEVICE_PICTURES = 8564;
constexpr UINT IDB_DEVICE_PICTURES_MASK = 8299;
constexpr int kDevicePictureCount = 14;
// Virtual disk pictures: state row x 5 + RAID column. Rows: 0 good,
// 1 reconstructing, 2 reduced, 3 failed, 4 initialising, 5 parity check;
// columns: 0 striped, 1 mirrored, 2 0+1, 3 striped parity, 4 JBOD.
constexpr UINT IDB_VIRTUAL_DISK_PICTURES = 8563;
constexpr UINT IDB_VIRTUAL_DISK_PICTURES_MASK = 8298;
constexpr int kVirtualDiskPictureCount = 30;
// The legend's virtual disk pictures, one per state row.
constexpr UINT IDB_LEGEND_PICTURES = 8326;
constexpr UINT IDB_LEGEND_PICTURES_MASK = 8327;
constexpr int kLegendPictureCount = 6;
// Controller pictures: 0 good, 1 failed, 2 (warning), 3 not responding, 4 unknown.
constexpr UINT IDB_CONTROLLER_PICTURES = 9472;
constexpr UINT IDB_CONTROLLER_PICTURES_MASK = 8345;
constexpr int kControllerPictureCount = 5;

// The colour of a virtual disk state row (as above; others grey): the
// small pictures of the property sheets paint the states in the same colours.
COLORREF VirtualDiskRowColour(int row);

// The colour that the strips' image lists make transparent.
constexpr COLORREF kPictureBackground = RGB(255, 255, 255);

// Enters the strips into the library's resources (once), with the storage
// form's texts.
void RegisterStoragePictures();
// Enters the storage form's texts (the legend's words, the messages of the
// configuration commands) into the library's string table (once).
void RegisterStorageFormStrings();

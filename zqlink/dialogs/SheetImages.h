#pragma once
// The state pictures the property sheets (and the bad block tables) share:
// the 16x16 state image lists of devices and virtual disks, the 32x32 icons
// of a device's state and of a virtual disk's state and RAID level. The
// storage form has image indexes of its own; these are the sheets'.
#include "platform/ui/WinUser.h"

#include <cstdint>

class CImageList;

namespace sheetimages {

// The process's image lists, made on first use (GUI thread).
CImageList* VirtualDiskStateImageList();
CImageList* PhysicalDeviceStateImageList();

// Index into the virtual disk list: 1 -> 2, 2 -> 0, 3 -> 1, 4 -> 11, 5 -> 5, other -> 3.
int VirtualDiskStateImage(std::int32_t state);
// Index into the device list: 0 and 2 -> 6, 3 -> 4, 4 -> 0, 6 -> 2, 7 -> 1, 8 -> 10, other -> 3.
int PhysicalDeviceStateImage(std::int32_t state);
// Column of a RAID code among the virtual disk icons: 1 -> 1, 6 -> 2, 5 -> 3, 7 -> 4, other -> 0.
int RaidLevelIconColumn(std::int32_t raid);
// Index of a virtual disk icon: the row of the state (1 -> 10, 2 -> 0, 3 -> 5,
// 4 -> 25, 5 -> 20, other -> 15) plus the RAID column.
int VirtualDiskIconIndex(std::int32_t state, std::int32_t raid);

// 32x32 icons (null when the pictures are missing); the caller keeps them.
HICON PhysicalDeviceStateIcon(std::int32_t state);
HICON VirtualDiskIcon(std::int32_t state, std::int32_t raid);
HICON ControllerIcon();

} // namespace sheetimages

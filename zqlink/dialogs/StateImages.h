#pragma once
// The small state pictures of the bad block tables: one image list of
// virtual disk states and one of device states, each made once per process
// from its bitmap and mask. (The storage form's pictures and its own image
// numbers are another set.)
#include "platform/ui/Afx.h"

#include <cstdint>

namespace tableimages {

inline constexpr UINT IDB_DEVICE_STATES = 8562;
inline constexpr UINT IDB_DEVICE_STATES_MASK = 8301;
inline constexpr UINT IDB_VIRTUAL_DISK_STATES = 8565;
inline constexpr UINT IDB_VIRTUAL_DISK_STATES_MASK = 8300;
inline constexpr int kVirtualDiskImages = 12;
inline constexpr int kDeviceImages = 14;

// The image of a virtual disk state in VirtualDiskStateImageList: reduced 2,
// good 0, reconstructing 1, parity check 11, initializing 5, any other 3.
int VirtualDiskStateImage(std::int32_t state);

// 16x16 masked lists, made on first use (on the user-interface thread).
CImageList& VirtualDiskStateImageList();
CImageList& PhysicalDeviceStateImageList();

// Enters the two bitmaps and their masks into the library's module (once).
void RegisterStateImageResources();

} // namespace tableimages

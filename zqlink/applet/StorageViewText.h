#pragma once
// What the storage window shows of a controller's objects: the picture
// indexes of devices, virtual disks and the controller, the state, RAID and
// capacity texts, and the one-line descriptions for the status bar.
#include "foundation/FNCString.h"

#include <cstdint>

class CMOController;
class CMOPhyDevice;
class CMOLogDrive;

namespace storageview {

// The picture of a controller: 4 when its status could not be read; 0 good,
// 1 failed, 3 not responding; 4 for other values.
int ControllerImageIndex(std::int32_t statusValue, bool readFailed);
// The row of a virtual disk's state in the virtual disk pictures.
int VirtualDiskStateImage(std::int32_t state);
// A device's picture in the device pictures.
int DeviceStateImage(std::int32_t state);
// The column of a RAID level in the virtual disk pictures.
int RaidLevelImage(std::int32_t level);
// Row and column of a virtual disk that the controller cannot find: past the
// strip, so no picture is drawn.
inline constexpr int kMissingVirtualDiskRow = 6;
inline constexpr int kMissingVirtualDiskColumn = 5;

FNCString DeviceStateText(std::int32_t state);
FNCString VirtualDiskStateText(std::int32_t state);
// "0", "1", "5", "0+1", "JBOD"; empty for other codes.
FNCString RaidText(std::int32_t level);
// "%.2f GB" above 999.0 MB (in thousands of MB), else "%.2f MB".
FNCString CapacityText(double megabytes);
// Megabytes (with their fraction) of a number of blocks of a sector size.
double Megabytes(std::uint64_t sectorSize, std::uint64_t blocks);

// "T%dC%d" of the device's target and channel.
FNCString DeviceLabel(CMOPhyDevice* device);

// The status-bar line of a device: a blank without one; the state alone
// when the device tells no vendor.
FNCString DeviceDescription(CMOPhyDevice* device);
// The line of a virtual disk (empty when its state cannot be read); while it
// is reconstructed, checked or initialised, the progress (at most 100) is in
// it and `running` is set, so the caller refreshes it.
FNCString VirtualDiskDescription(CMOLogDrive* drive, bool* running = nullptr);
// "%s, Type: %s, FW Rev: %s"; empty without a controller.
FNCString ControllerDescription(CMOController* controller);

} // namespace storageview

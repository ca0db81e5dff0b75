/*
 * Turns the raw codes and sizes of a controller's devices and virtual disks into picture indexes
 * and one-line texts. The picture functions are plain lookups with a fallback for unknown codes.
 * The description functions read an object through a MOStatusHandle, pass the values through the
 * state, RAID and capacity helpers and join them with Format. The string table registered at load
 * time supplies the replaceable pieces.
 */
#include "zqlink/applet/StorageViewText.h"

#include "platform/win32/Module.h"
#include "zqlink/applet/AppletResources.h"
#include "zqlink/applet/ControllerNode.h"
#include "zqlink/model/MOController.h"
#include "zqlink/model/MODriveGroup.h"
#include "zqlink/model/MOLogDrive.h"
#include "zqlink/model/MOPartition.h"
#include "zqlink/model/MOPhyDevice.h"

#include <algorithm>
#include <cstdio>

namespace {

// Entry 8143 is used as a printf format and the other two as plain arguments, so a replacement for
// 8143 must keep %d, %d and %s in this order.
const hd::win32::StringResource kStrings[] = {
    {8143, "DISK%d%d0: <State: %s - Device information not available.>  "},
    {21008, " ["},
    {21009, "% completed ]"},
};
const hd::win32::StringTableRegistration g_registration("zqlink", kStrings);

FNCString Text(UINT id, const char* builtIn)
{
    FNCString text = LoadZqlinkString(id);
    return text.IsNull() ? FNCString(builtIn) : text;
}

// The arguments go straight to snprintf, twice, so an FNCString has to be passed as its Data()
// pointer.
template <typename... Args>
FNCString Format(const char* format, Args... args)
{
    const int n = std::snprintf(nullptr, 0, format, args...);
    if (n <= 0)
        return FNCString();
    // One byte more than the text, for the NUL that snprintf writes; the resize below takes it off
    // again.
    std::string out(static_cast<std::size_t>(n) + 1, '\0');
    std::snprintf(out.data(), out.size(), format, args...);
    out.resize(static_cast<std::size_t>(n));
    return FNCString(out.c_str());
}

// The sector size of the first member of the drive group of the drive's first
// partition; 512 when none can be read.
std::uint64_t SectorSizeOf(CMOLogDrive* drive, MOStatusHandle& status)
{
    // Goes from drive to first partition, drive group and first member, and settles for 512 at
    // whichever step comes up empty.
    CMOPartitionList partitions = drive->GetPartitions(status);
    if (partitions.IsEmpty())
        return 512;
    CMODriveGroup* group = partitions.First()->GetDriveGroup(status);
    if (!group)
        return 512;
    CMOPhyDeviceList members = group->GetPhyDevices(status);
    if (members.IsEmpty())
        return 512;
    const std::uint32_t size = members.First()->GetSectorSize(status);
    return size ? size : 512;
}

} // namespace

namespace storageview {

int ControllerImageIndex(std::int32_t statusValue, bool readFailed)
{
    // A failed read overrides the value, so a leftover 0 cannot show the good picture.
    if (readFailed)
        return 4;
    switch (statusValue) {
    case 0: return 0;
    case 1: return 1;
    case 2: return 3;
    default: return 4;
    }
}

int VirtualDiskStateImage(std::int32_t state)
{
    // Indexed by state: 3 gives row 1, 4 gives row 5 and 5 gives row 4. A state out of range
    // shares row 3 with state 0. The rows stay below kMissingVirtualDiskRow, which must draw
    // nothing.
    static const int rows[] = {3, 2, 0, 1, 5, 4};
    return state >= 0 && state <= 5 ? rows[state] : 3;
}

int DeviceStateImage(std::int32_t state)
{
    // The bound below is the table's last index, so a new state needs both changed. State 11 gives
    // picture 13, while 12 falls back to 3, the picture of state 1.
    static const int pictures[] = {5, 3, 6, 4, 0, 7, 8, 1, 10, 11, 12, 13};
    return state >= 0 && state <= 11 ? pictures[state] : 3;
}

int RaidLevelImage(std::int32_t level)
{
    // Codes and columns run in different orders: 5 gives column 3 but 6 gives column 2. Unknown
    // codes share column 0 with level 0.
    switch (level) {
    case 1: return 1;
    case 5: return 3;
    case 6: return 2;
    case 7: return 4;
    default: return 0;
    }
}

FNCString DeviceStateText(std::int32_t state) { return ControllerNode::DeviceStateText(state); }

FNCString VirtualDiskStateText(std::int32_t state) { return ControllerNode::VirtualDiskStateText(state); }

FNCString RaidText(std::int32_t level)
{
    switch (level) {
    case 0:
    case 1:
    case 5:
    case 6:
    case 7: return ControllerNode::RaidLevelText(level);
    default: return FNCString();
    }
}

double Megabytes(std::uint64_t sectorSize, std::uint64_t blocks)
{
    // Both factors are at most 32 bits wide: the product fits. The fraction
    // stays, so a disk of 0x800000 blocks whose last block is 0x7FFFFF still
    // reads 4.10 GB.
    return static_cast<double>(sectorSize * blocks) / 1048576.0;
}

FNCString CapacityText(double megabytes)
{
    // The step to GB divides by 1000, not 1024: 4096 MB reads 4.10 GB, and exactly 999.0 still
    // reads 999.00 MB.
    return megabytes > 999.0 ? Format("%.2f GB", megabytes / 1000.0) : Format("%.2f MB", megabytes);
}

FNCString DeviceLabel(CMOPhyDevice* device)
{
    if (!device)
        return FNCString();
    MOStatusHandle status;
    const int target = device->GetTarget(status);
    const int channel = device->GetChannel(status);
    return Format("T%dC%d", target, channel);
}

FNCString DeviceDescription(CMOPhyDevice* device)
{
    if (!device)
        return FNCString(" ");
    MOStatusHandle status;
    const int channel = device->GetChannel(status);
    const int target = device->GetTarget(status);
    const FNCString state = DeviceStateText(device->GetState(status));
    const FNCString vendor = device->GetVendorId(status);
    // A missing vendor stands for a device that tells nothing about itself, so product, revision
    // and capacity are not read.
    if (vendor.IsNull()) {
        const FNCString format = Text(8143, "DISK%d%d0: <State: %s - Device information not available.>  ");
        return Format(format.Data(), channel, target, state.Data());
    }
    const FNCString product = device->GetProductId(status);
    const FNCString revision = device->GetProductRevision(status);
    const FNCString capacity = CapacityText(Megabytes(device->GetSectorSize(status), device->GetCapacity(status)));
    // The literal "0" ends the disk number as in string 8143: channel 1, target 3 starts with
    // DISK130.
    return Format("DISK%d%d%s: %s %s, State: %s, %s, Firmware: %s", channel, target, "0", vendor.Data(),
                  product.Data(), state.Data(), capacity.Data(), revision.Data());
}

FNCString VirtualDiskDescription(CMOLogDrive* drive, bool* running)
{
    // Cleared before the first return, so a missing or unreadable drive does not keep the caller
    // refreshing.
    if (running)
        *running = false;
    if (!drive)
        return FNCString();
    MOStatusHandle status;
    const std::int32_t state = drive->GetState(status);
    if (status.HasError())
        return FNCString();
    const FNCString name = drive->GetName(status);
    const FNCString raid = RaidText(drive->GetRaidLevel(status));
    const FNCString capacity = CapacityText(Megabytes(SectorSizeOf(drive, status), drive->GetSize(status)));
    FNCString stateText = VirtualDiskStateText(state);
    if (state >= 3 && state <= 5) {
        MOStatusHandle progressStatus;
        const int progress = state == 3   ? drive->GetRebuildProgress(progressStatus)
                             : state == 4 ? drive->GetParityCheckProgress(progressStatus)
                                          : drive->GetInitializeProgress(progressStatus);
        const FNCString open = Text(21008, " [");
        const FNCString close = Text(21009, "% completed ]");
        // The closing text is an argument, so its % sign is not taken for a conversion. A progress
        // of 40 appends "  [ 40 % completed ]" to the state.
        stateText = Format("%s %s %d %s", stateText.Data(), open.Data(), std::min(progress, 100), close.Data());
        if (running)
            *running = true;
    }
    return Format("%s, State: %s, RAID Level %s,  %s", name.Data(), stateText.Data(), raid.Data(), capacity.Data());
}

FNCString ControllerDescription(CMOController* controller)
{
    if (!controller)
        return FNCString();
    MOStatusHandle status;
    const FNCString name = controller->GetName(status);
    const FNCString type = controller->GetControllerType(status);
    const FNCString firmware = controller->GetFirmwareRevision(status);
    return Format("%s, Type: %s, FW Rev: %s", name.Data(), type.Data(), firmware.Data());
}

} // namespace storageview

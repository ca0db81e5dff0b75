/*
 * Walks from a logical drive through its first partition and that partition's drive group to the
 * first device, and gives up with the default at the first missing link.
 */
#include "zqlink/dialogs/SheetFacts.h"

#include "zqlink/model/MODriveGroup.h"
#include "zqlink/model/MOLogDrive.h"
#include "zqlink/model/MOPartition.h"
#include "zqlink/model/MOPhyDevice.h"


std::uint32_t FirstMemberSectorSize(CMOLogDrive* drive)
{
    constexpr std::uint32_t kDefault = 512;
    if (!drive)
        return kDefault;
    MOStatusHandle status;
    CMOPartitionList partitions = drive->GetPartitions(status);
    if (partitions.IsEmpty())
        return kDefault;
    CMODriveGroup* group = partitions.First()->GetDriveGroup(status);
    if (!group)
        return kDefault;
    CMOPhyDeviceList devices = group->GetPhyDevices(status);
    if (devices.IsEmpty())
        return kDefault;
    // Passed on just as the device reports it.
    return devices.First()->GetSectorSize(status);
}

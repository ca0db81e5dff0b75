#include "zqlink/dialogs/SheetFacts.h"

#include "zqlink/model/MOController.h"
#include "zqlink/model/MODriveGroup.h"
#include "zqlink/model/MOLogDrive.h"
#include "zqlink/model/MOPartition.h"
#include "zqlink/model/MOPhyDevice.h"

#include <algorithm>
#include <tuple>
#include <vector>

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
    return devices.First()->GetSectorSize(status);
}

std::size_t ListGroupDevicesByTargetChannel(CMOController* controller, CMOPhyDeviceList& out)
{
    if (!controller)
        return 0;
    MOStatusHandle status;
    std::vector<std::tuple<std::uint8_t, std::uint8_t, CMOPhyDevice*>> found;
    CMODriveGroupList groups = controller->GetDriveGroups(status);
    for (CMODriveGroup* group : groups) {
        MOStatusHandle gs;
        CMOPhyDeviceList members = group->GetPhyDevices(gs);
        for (CMOPhyDevice* device : members) {
            MOStatusHandle ds;
            const std::uint8_t channel = device->GetChannel(ds);
            const std::uint8_t target = device->GetTarget(ds);
            const bool seen = std::any_of(found.begin(), found.end(), [&](const auto& f) {
                return std::get<0>(f) == channel && std::get<1>(f) == target;
            });
            if (!seen)
                found.emplace_back(channel, target, device);
        }
    }
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
        return std::tie(std::get<0>(a), std::get<1>(a)) < std::tie(std::get<0>(b), std::get<1>(b));
    });
    for (const auto& f : found)
        out.Append(std::get<2>(f));
    return found.size();
}

#pragma once
// How the local controller and its drive groups and partitions make their
// children. The local kinds know only this interface; the agent's object
// factory (MOFactory.h) implements it with the registered server kinds, so
// nothing here depends on the servers that derive from the local kinds.
//
// Every result comes back in an FNRef that holds one keeper's reference for
// the caller, or null with the status telling why (the rules of MOFactory.h).
#include "foundation/FNCString.h"
#include "foundation/FNRef.h"
#include "zqlink/model/MOLists.h"
#include "zqlink/model/MOStatus.h"

#include <cstdint>

class ControllerDevice;
class CMOLocalController;

class MOChildFactory {
public:
    virtual ~MOChildFactory() = default;

    virtual FNRef<CMOPhyDevice> CreatePhyDevice(ControllerDevice* device, std::uint8_t channel, std::uint8_t target,
                                                CMOLocalController* controller, MOStatusHandle& status) = 0;
    virtual FNRef<CMOLogDrive> CreateLogDrive(ControllerDevice* device, std::uint32_t number, FNCString hostRoot,
                                              FNCString secondName, CMOPartitionList partitions,
                                              CMOLocalController* controller, MOStatusHandle& status) = 0;
    virtual FNRef<CMODriveGroup> CreateDriveGroup(const FNCString& name, CMOPhyDeviceList devices,
                                                  CMOLocalController* controller, MOStatusHandle& status) = 0;
    virtual FNRef<CMOPartition> CreatePartition(std::uint32_t number, std::uint32_t offset, std::uint32_t size,
                                                CMODriveGroup* parent, MOStatusHandle& status) = 0;
    // A board refused with a category-4 status (unsupported family) comes
    // back with the status left in the handle.
    virtual FNRef<CMOControllerBoard> CreateControllerBoard(ControllerDevice* device, std::int32_t index,
                                                            CMOLocalController* controller,
                                                            MOStatusHandle& status) = 0;
};

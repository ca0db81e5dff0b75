#pragma once
// The object factory of the agent side: one function per kind builds the
// kind's server object under its hierarchical name. When construction reports
// a status (for instance the address is already registered), the object built
// is deleted (which takes out only that object) and the registered object of
// the same address is used instead: a valid one comes back with an empty
// status in the handle, an invalid one is marked valid, initialised again and
// comes back with the handle clear. With no such object the result is null
// with an empty status in the handle.
//
// Results are not references of the caller: the caller keeps a new object (or
// hands it to its controller, which keeps it); a found object stays with its
// keeper.
#include "zqlink/agent/MOServers.h"

// Null when construction failed; the status tells why.
CMOSocketControllerServer* CreateController(const FNCString& name, CMOObject* owner, MOStatusHandle& status);
CMOPhyDevice* CreatePhyDevice(ControllerDevice* device, std::uint8_t channel, std::uint8_t target,
                              CMOLocalController* controller, MOStatusHandle& status);
CMOLogDrive* CreateLogDrive(ControllerDevice* device, std::uint32_t number, FNCString hostRoot, FNCString secondName,
                            CMOPartitionList partitions, CMOLocalController* controller, MOStatusHandle& status);
CMODriveGroup* CreateDriveGroup(const FNCString& name, CMOPhyDeviceList devices, CMOLocalController* controller,
                                MOStatusHandle& status);
CMOPartition* CreatePartition(std::uint32_t number, std::uint32_t offset, std::uint32_t size, CMODriveGroup* parent,
                              MOStatusHandle& status);
// A board refused with a category-4 status (unsupported family) comes back
// with the status left in the handle.
CMOControllerBoard* CreateControllerBoard(ControllerDevice* device, std::int32_t index,
                                          CMOLocalController* controller, MOStatusHandle& status);

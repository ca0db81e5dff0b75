#pragma once
// The object factory of the agent side: one function per kind builds the
// kind's server object under its hierarchical name. When construction reports
// a status (for instance the address is already registered), the object built
// is deleted (which takes out only that object) and the registered object of
// the same address is used instead: a valid one comes back with an empty
// status in the handle, an invalid one (a child that its controller gave up
// while someone else still held it) is marked valid, initialised again and
// comes back with the handle clear. With no such object the result is null
// with an empty status in the handle.
//
// References, one rule for every kind and every outcome: a result comes back
// in an FNRef holding one keeper's reference for the caller, whether the
// object is new, revived or found. The caller gives back exactly that
// reference (by letting the handle go); a keeper that holds the object on
// (the controller for its children) takes a reference of its own. Other
// holders of a found or revived object keep theirs.
#include "foundation/FNRef.h"
#include "zqlink/agent/MOChildFactory.h"
#include "zqlink/agent/MOServers.h"

// Null when construction failed; the status tells why.
FNRef<CMOSocketControllerServer> CreateController(const FNCString& name, CMOObject* owner, MOStatusHandle& status);
FNRef<CMOPhyDevice> CreatePhyDevice(ControllerDevice* device, std::uint8_t channel, std::uint8_t target,
                                    CMOLocalController* controller, MOStatusHandle& status);
FNRef<CMOLogDrive> CreateLogDrive(ControllerDevice* device, std::uint32_t number, FNCString hostRoot,
                                  FNCString secondName, CMOPartitionList partitions, CMOLocalController* controller,
                                  MOStatusHandle& status);
FNRef<CMODriveGroup> CreateDriveGroup(const FNCString& name, CMOPhyDeviceList devices, CMOLocalController* controller,
                                      MOStatusHandle& status);
FNRef<CMOPartition> CreatePartition(std::uint32_t number, std::uint32_t offset, std::uint32_t size,
                                    CMODriveGroup* parent, MOStatusHandle& status);
// A board refused with a category-4 status (unsupported family) comes back
// with the status left in the handle.
FNRef<CMOControllerBoard> CreateControllerBoard(ControllerDevice* device, std::int32_t index,
                                                CMOLocalController* controller, MOStatusHandle& status);

// The factory above as the local controller's child factory: every controller
// server makes its children through it.
MOChildFactory& ServerChildFactory();

/*
 * Builds the agent's server objects and settles what happens when construction reports a status.
 * Each child function constructs its server object first and returns it through Keep when the
 * status is empty; otherwise Revive deletes it and looks for the object registered under the same
 * type, system and name. ServerChildren offers the child functions through the MOChildFactory
 * interface, so a local controller makes children without naming the server classes. Listing a
 * child in its controller is left to the caller.
 */
#include "zqlink/agent/MOFactory.h"

#include "zqlink/model/MOAgent.h"

#include <cstdio>
#include <iostream>
#include <utility>

namespace {

// Answers an empty name for a null controller. The local handle keeps a status of GetName out of
// the one that still describes the construction.
FNCString NameOf(CMOController* controller)
{
    MOStatusHandle local;
    return controller ? controller->GetName(local) : FNCString();
}

// The caller's reference to a new object: its keeper's first.
template <class T>
FNRef<T> Keep(T* object)
{
    return FNRef<T>(object);
}

// The common fall-back of every kind but the controller: `built` reported a
// status. Deletes it and looks for the registered object of the address; an
// invalid one is revived with `reinit`.
template <class Kind, class Built, class Reinit>
FNRef<Kind> Revive(Built* built, CMOController* controller, const char* serverType, const FNCString& objectName,
                   MOStatusHandle& status, Reinit reinit)
{
    // The construction status is dropped here: from now on the lookup decides the outcome, and the
    // handle must show only an error of AgentSystemName.
    status.Clear();
    const FNCString system = AgentSystemName(status);
    if (status.HasError()) {
        // On this exit the error of AgentSystemName stays in the handle, so the caller can tell it
        // from a lookup that found nothing.
        delete built;
        return nullptr;
    }
    const MOObjectAddress address(serverType, system, objectName);
    CMOAgent* agent = controller ? controller->GetOwnerObject() : nullptr;
    // Gone before the lookup, so whatever FindObject returns is not the object that just failed.
    delete built;
    CMOObject* found = agent ? agent->FindObject(address) : nullptr;
    // The caller's reference is a keeper's, as for a new object; the
    // finder's goes back once it is taken.
    FNRef<Kind> object(MOCast<Kind>(found));
    if (found)
        found->Release();
    // Null when nothing is registered under the address and also when the object found there is of
    // another kind.
    if (!object) {
        status.Set(new MOStatus());
        return nullptr;
    }
    // A valid object is handed back as it stands: reinit does not run, so the arguments of this
    // call are not applied to it.
    if (object->IsValid()) {
        status.Set(new MOStatus());
        return object;
    }
    // Marked valid before reinit, so Init works on an object that already counts as valid. Init
    // writes to the same handle; the object is returned whatever it leaves there.
    object->SetValid(1);
    reinit(*object);
    return object;
}

} // namespace

// Has no fall-back to a registered object. The handle must arrive empty, because anything found in
// it after construction counts as failure and deletes the controller.
FNRef<CMOSocketControllerServer> CreateController(const FNCString& name, CMOObject* owner, MOStatusHandle& status)
{
    auto* controller = new CMOSocketControllerServer(name, owner, status);
    if (status.IsEmpty()) {
        // Its name, not where it lies in memory: that tells an administrator nothing.
        std::cout << "New controller, Controller's name is " << name.Data() << std::endl;
        // Whole now: its pollers may run.
        controller->StartPollers();
        return Keep(controller);
    }
    delete controller;
    return nullptr;
}

FNRef<CMOPhyDevice> CreatePhyDevice(ControllerDevice* device, std::uint8_t channel, std::uint8_t target,
                              CMOLocalController* controller, MOStatusHandle& status)
{
    auto* built = new CMOSocketPhyDeviceServer(device, channel, target, controller, status);
    if (status.IsEmpty())
        return Keep(built);
    // The lambda captures by reference, which holds because Revive calls it, if at all, before it
    // returns.
    return Revive<CMOLocalPhyDevice>(built, controller, kPhyDeviceServerType,
                                     PhyDeviceObjectName(NameOf(controller), channel, target), status,
                                     [&](CMOLocalPhyDevice& o) { o.Init(device, channel, target, controller, status); });
}

FNRef<CMOLogDrive> CreateLogDrive(ControllerDevice* device, std::uint32_t number, FNCString hostRoot, FNCString secondName,
                            CMOPartitionList partitions, CMOLocalController* controller, MOStatusHandle& status)
{
    // The strings and the partition list are copied here, not moved, because Init needs them again
    // if the fall-back revives an old drive.
    auto* built =
        new CMOSocketLogDriveServer(device, number, hostRoot, secondName, partitions, controller, status);
    if (status.IsEmpty())
        return Keep(built);
    return Revive<CMOLocalLogDrive>(built, controller, kLogDriveServerType,
                                    NumberedObjectName(NameOf(controller), number), status,
                                    [&](CMOLocalLogDrive& o) {
                                        o.Init(device, number, hostRoot, secondName, partitions, controller, status);
                                    });
}

FNRef<CMODriveGroup> CreateDriveGroup(const FNCString& name, CMOPhyDeviceList devices, CMOLocalController* controller,
                                MOStatusHandle& status)
{
    auto* built = new CMOSocketDriveGroupServer(devices, name, controller, status);
    if (status.IsEmpty())
        return Keep(built);
    // The address is made from the group's name, so a valid group found under it keeps its own
    // members and the devices passed in are ignored.
    return Revive<CMOLocalDriveGroup>(built, controller, kDriveGroupServerType,
                                      DriveGroupObjectName(NameOf(controller), name), status,
                                      [&](CMOLocalDriveGroup& o) { o.Init(devices, name, controller, status); });
}

FNRef<CMOPartition> CreatePartition(std::uint32_t number, std::uint32_t offset, std::uint32_t size, CMODriveGroup* parent,
                              MOStatusHandle& status)
{
    auto* built = new CMOSocketPartitionServer(number, offset, size, parent, status);
    if (status.IsEmpty())
        return Keep(built);
    MOStatusHandle local;
    // The controller is needed only for the fall-back's name and lookup. With a null parent it is
    // null too, and Revive then answers null for want of an agent.
    CMOController* controller = parent ? parent->GetController(local) : nullptr;
    return Revive<CMOLocalPartition>(built, controller, kPartitionServerType,
                                     NumberedObjectName(NameOf(controller), number), status,
                                     [&](CMOLocalPartition& o) { o.Init(number, offset, size, parent, status); });
}

FNRef<CMOControllerBoard> CreateControllerBoard(ControllerDevice* device, std::int32_t index,
                                          CMOLocalController* controller, MOStatusHandle& status)
{
    auto* built = new CMOSocketControllerBoardServer(device, index, controller, status);
    // A kMOStatusManagedObject status does not discard the board; the caller gets both and
    // decides.
    if (status.IsEmpty() || status.GetCategory() == kMOStatusManagedObject)
        return Keep(built);
    return Revive<CMOLocalControllerBoard>(
        built, controller, kControllerBoardServerType,
        NumberedObjectName(NameOf(controller), static_cast<std::uint32_t>(index)), status,
        [&](CMOLocalControllerBoard& o) { o.Init(device, index, controller, status); });
}

namespace {

class ServerChildren : public MOChildFactory {
public:
    FNRef<CMOPhyDevice> CreatePhyDevice(ControllerDevice* device, std::uint8_t channel, std::uint8_t target,
                                        CMOLocalController* controller, MOStatusHandle& status) override
    {
        // The leading :: is essential: without it the name would resolve to this method, which
        // would call itself without end.
        return ::CreatePhyDevice(device, channel, target, controller, status);
    }
    FNRef<CMOLogDrive> CreateLogDrive(ControllerDevice* device, std::uint32_t number, FNCString hostRoot,
                                      FNCString secondName, CMOPartitionList partitions, CMOLocalController* controller,
                                      MOStatusHandle& status) override
    {
        return ::CreateLogDrive(device, number, std::move(hostRoot), std::move(secondName), std::move(partitions),
                                controller, status);
    }
    FNRef<CMODriveGroup> CreateDriveGroup(const FNCString& name, CMOPhyDeviceList devices,
                                          CMOLocalController* controller, MOStatusHandle& status) override
    {
        return ::CreateDriveGroup(name, std::move(devices), controller, status);
    }
    FNRef<CMOPartition> CreatePartition(std::uint32_t number, std::uint32_t offset, std::uint32_t size,
                                        CMODriveGroup* parent, MOStatusHandle& status) override
    {
        return ::CreatePartition(number, offset, size, parent, status);
    }
    FNRef<CMOControllerBoard> CreateControllerBoard(ControllerDevice* device, std::int32_t index,
                                                    CMOLocalController* controller, MOStatusHandle& status) override
    {
        return ::CreateControllerBoard(device, index, controller, status);
    }
};

} // namespace

MOChildFactory& ServerChildFactory()
{
    // The class has no data, so one instance serves every controller. C++ initialises a function's
    // static once, even when threads race for the first call.
    static ServerChildren children;
    return children;
}

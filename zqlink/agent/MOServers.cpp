/*
 * Gives the agent's served objects their names and keeps them in the owner agent's registry for as
 * long as they live. Each server class lets its local base class construct first, then, if the
 * status holds no error, builds an object name from the controller's name and registers itself
 * under its server type; its destructor takes it out again. Constructors report failure only
 * through the status, so a caller must look there before using the object. The controller server
 * also sends its own fields to the sessions as a notice.
 */
#include "zqlink/agent/MOServers.h"

#include "zqlink/agent/MOFactory.h"
#include "zqlink/model/MOAgent.h"
#include "zqlink/remote/MOSocketServer.h"

#include <cstdio>
#include <memory>

// The two literals join into one format: controller "c", channel 1, target 4 gives "c\chn1tgt4".
// The longest suffix, with 255 twice, is 13 characters and fits the buffer.
FNCString PhyDeviceObjectName(const FNCString& controller, std::uint8_t channel, std::uint8_t target)
{
    char text[32];
    std::snprintf(text, sizeof text, "\\chn%d" "tgt%d", channel, target);
    return controller + text;
}

// Logical drives, partitions and controller boards share this form, so drive 3 and partition 3 of
// one controller get the same text. Only the server type passed beside the name tells them apart
// in the registration.
FNCString NumberedObjectName(const FNCString& controller, std::uint32_t number)
{
    char text[24];
    std::snprintf(text, sizeof text, "\\%u", number);
    return controller + text;
}

FNCString DriveGroupObjectName(const FNCString& controller, const FNCString& group)
{
    return controller + "\\" + group;
}

// With no server the name is empty. RegisterServedObject stops only on an error in the status, not
// on an empty name.
FNCString AgentSystemName(MOStatusHandle& status)
{
    MOSocketServer* server = GetObjectServer(status);
    return server ? server->GetName() : FNCString();
}

// True only when the agent returned an address and the object has taken it; each false leaves an
// error in the status or found one there. The owner must already be set, so the constructors call
// this after their base class is built.
bool RegisterServedObject(CMOObject& object, const char* serverType, const FNCString& objectName,
                          MOStatusHandle& status)
{
    if (status.HasError())
        return false;
    CMOAgent* agent = MOCast<CMOAgent>(object.GetOwner());
    if (!agent) {
        status.Set(new MOStatus(kMOStatusFramework, 0));
        return false;
    }
    const FNCString system = AgentSystemName(status);
    if (status.HasError())
        return false;
    const MOObjectAddress* address = agent->RegisterObject(system, serverType, objectName, &object);
    if (!address) {
        status.Set(new MOStatus());
        return false;
    }
    object.SetAddress(address);
    return true;
}

namespace {

// Takes out exactly this object (never another object of the same address).
void Unregister(CMOObject& object)
{
    // Destructors also come here for an object whose constructor returned before registering. An
    // owner that is no agent means there is nothing to do.
    if (CMOAgent* agent = MOCast<CMOAgent>(object.GetOwner()))
        agent->UnregisterObject(&object);
}

FNCString ControllerNameOf(CMOController* controller)
{
    // A failure to read the name stays in this local status and does not stop the caller's
    // registration. A null controller gives an empty prefix.
    MOStatusHandle local;
    return controller ? controller->GetName(local) : FNCString();
}

} // namespace

// ---- controller ----

CMOSocketControllerServer::CMOSocketControllerServer(const FNCString& name, CMOObject* owner,
                                                     MOStatusHandle& status)
    : CMOLocalController(name, owner, status, ServerChildFactory())
{
    if (status.HasError())
        return;
    RegisterServedObject(*this, kControllerServerType, name, status);
}

CMOSocketControllerServer::~CMOSocketControllerServer()
{
    // No poll may run into a controller that is going.
    StopPollers();
    // The tree is cleared while the controller is still registered and its own class part is still
    // whole; the base destructor runs only after this body.
    ClearObjectTree();
    Unregister(*this);
}

void CMOSocketControllerServer::PublishState(MOStatusHandle& status)
{
    if (status.HasError())
        return;
    // Having no server is no error here: the notice is simply not sent.
    MOSocketServer* server = GetObjectServer(status);
    if (status.HasError() || !server)
        return;
    auto notice = std::make_unique<MORequestMessage>(static_cast<const CMOObject&>(*this));
    WriteObjectFields(*notice->GetOutStream(), *this);
    // The unique_ptr frees the notice if writing the fields throws; from release() on, this
    // function no longer owns it.
    server->BroadcastToSessions(notice.release(), status);
}

// Answers to its own type id and passes any other to the base class, so the question climbs the
// class chain. The other server classes do the same.
CMOObject* CMOSocketControllerServer::CastTo(int typeId)
{
    return typeId == kTypeId ? this : CMOLocalController::CastTo(typeId);
}

int CMOSocketControllerServer::GetTypeId() const { return kTypeId; }

// ---- physical device ----

CMOSocketPhyDeviceServer::CMOSocketPhyDeviceServer(ControllerDevice* device, std::uint8_t channel,
                                                   std::uint8_t target, CMOLocalController* controller,
                                                   MOStatusHandle& status)
    : CMOLocalPhyDevice(device, channel, target, controller, status)
{
    if (status.HasError())
        return;
    RegisterServedObject(*this, kPhyDeviceServerType,
                         PhyDeviceObjectName(ControllerNameOf(controller), channel, target), status);
}

CMOSocketPhyDeviceServer::~CMOSocketPhyDeviceServer() { Unregister(*this); }

CMOObject* CMOSocketPhyDeviceServer::CastTo(int typeId)
{
    return typeId == kTypeId ? this : CMOLocalPhyDevice::CastTo(typeId);
}

int CMOSocketPhyDeviceServer::GetTypeId() const { return kTypeId; }

// ---- logical drive ----

CMOSocketLogDriveServer::CMOSocketLogDriveServer(ControllerDevice* device, std::uint32_t number,
                                                 const FNCString& hostRoot, const FNCString& secondName,
                                                 const CMOPartitionList& partitions, CMOLocalController* controller,
                                                 MOStatusHandle& status)
    : CMOLocalLogDrive(device, number, hostRoot, secondName, partitions, controller, status)
{
    if (status.HasError())
        return;
    RegisterServedObject(*this, kLogDriveServerType, NumberedObjectName(ControllerNameOf(controller), number),
                         status);
}

CMOSocketLogDriveServer::~CMOSocketLogDriveServer() { Unregister(*this); }

CMOObject* CMOSocketLogDriveServer::CastTo(int typeId)
{
    return typeId == kTypeId ? this : CMOLocalLogDrive::CastTo(typeId);
}

int CMOSocketLogDriveServer::GetTypeId() const { return kTypeId; }

// ---- drive group ----

CMOSocketDriveGroupServer::CMOSocketDriveGroupServer(const CMOPhyDeviceList& devices, const FNCString& name,
                                                     CMOLocalController* controller, MOStatusHandle& status)
    : CMOLocalDriveGroup(devices, name, controller, status)
{
    if (status.HasError())
        return;
    RegisterServedObject(*this, kDriveGroupServerType, DriveGroupObjectName(ControllerNameOf(controller), name),
                         status);
}

CMOSocketDriveGroupServer::~CMOSocketDriveGroupServer()
{
    // Members are given back before the group leaves the registry, while this class part still
    // exists.
    ReleaseMembers();
    Unregister(*this);
}

CMOObject* CMOSocketDriveGroupServer::CastTo(int typeId)
{
    return typeId == kTypeId ? this : CMOLocalDriveGroup::CastTo(typeId);
}

int CMOSocketDriveGroupServer::GetTypeId() const { return kTypeId; }

// ---- partition ----

CMOSocketPartitionServer::CMOSocketPartitionServer(std::uint32_t number, std::uint32_t offset, std::uint32_t size,
                                                   CMODriveGroup* group, MOStatusHandle& status)
    : CMOLocalPartition(number, offset, size, group, status)
{
    if (status.HasError())
        return;
    // A partition is handed only its group, so the controller comes from there. Without one,
    // registration still goes on, and number 3 is named just "\3".
    MOStatusHandle local;
    CMOController* controller = group ? group->GetController(local) : nullptr;
    RegisterServedObject(*this, kPartitionServerType, NumberedObjectName(ControllerNameOf(controller), number),
                         status);
}

CMOSocketPartitionServer::~CMOSocketPartitionServer() { Unregister(*this); }

CMOObject* CMOSocketPartitionServer::CastTo(int typeId)
{
    return typeId == kTypeId ? this : CMOLocalPartition::CastTo(typeId);
}

int CMOSocketPartitionServer::GetTypeId() const { return kTypeId; }

// ---- controller board ----

CMOSocketControllerBoardServer::CMOSocketControllerBoardServer(ControllerDevice* device, std::int32_t index,
                                                               CMOLocalController* controller,
                                                               MOStatusHandle& status)
    : CMOLocalControllerBoard(device, index, controller, status)
{
    if (status.HasError())
        return;
    // The index is signed but printed as unsigned: -1 would appear as 4294967295, which still fits
    // the name buffer.
    RegisterServedObject(*this, kControllerBoardServerType,
                         NumberedObjectName(ControllerNameOf(controller), static_cast<std::uint32_t>(index)),
                         status);
}

CMOSocketControllerBoardServer::~CMOSocketControllerBoardServer() { Unregister(*this); }

CMOObject* CMOSocketControllerBoardServer::CastTo(int typeId)
{
    return typeId == kTypeId ? this : CMOLocalControllerBoard::CastTo(typeId);
}

int CMOSocketControllerBoardServer::GetTypeId() const { return kTypeId; }

// The proxies of the controller's children: logical drives, physical devices,
// drive groups, controller boards and partitions.
#include "foundation/PortableStream.h"
#include "zqlink/model/MOAccess.h"
#include "zqlink/remote/MOAgentProxy.h"
#include "zqlink/remote/MOControllerEvents.h"
#include "zqlink/remote/MOProxies.h"
#include "zqlink/remote/MOProxyRecords.h"
#include "zqlink/remote/MORequestMessage.h"

// ---- helpers shared with the controller proxy ----

bool GetByteWord(PortableTextInStream& in, std::uint8_t& value)
{
    // A byte travels as a full number and its upper bits are dropped, so 257 arrives as 1. On a
    // failed read the caller's value stays as it was.
    std::uint32_t word = 0;
    if (!in.Get(word))
        return false;
    value = static_cast<std::uint8_t>(word & 0xFF);
    return true;
}

bool GetCount(PortableTextInStream& in, std::uint32_t& count)
{
    count = 0;
    return static_cast<bool>(in.Get(count));
}

// The count is sent signed. A negative one fails the whole stream, because -1 cast to unsigned
// would pass as 4294967295 entries; the caller then sees a count of 0 and false.
bool GetSignedCount(PortableTextInStream& in, std::uint32_t& count)
{
    count = 0;
    std::int32_t n = 0;
    if (!in.Get(n))
        return false;
    if (n < 0) {
        in.MarkFailed();
        return false;
    }
    count = static_cast<std::uint32_t>(n);
    return true;
}

// The event is dropped when the cast finds no socket controller proxy, so callers can queue
// without testing the kind of controller first.
void QueueOn(CMOController* controller, const MOQueuedEvent& event)
{
    if (auto* proxy = MOCast<CMOSocketControllerProxy>(controller))
        proxy->QueueEvent(event);
}

// The owner is set even when there is no agent. With one, registration comes first because it
// yields the address record the proxy then points to, and adoption comes last, once the proxy has
// its owner and address.
void RegisterProxy(CMOObject& proxy, CMOSocketAgentProxy* agent, const MOObjectAddress& address)
{
    proxy.SetOwner(agent);
    if (!agent)
        return;
    const MOObjectAddress* record = agent->RegisterObject(address.GetSystemName(), address.GetServerTypeName(),
                                                          address.GetObjectName(), &proxy);
    proxy.SetAddress(record);
    agent->Adopt(&proxy);
}

void UnregisterProxy(CMOObject& proxy, CMOSocketAgentProxy* agent)
{
    if (agent)
        agent->UnregisterObject(&proxy);
}

// The conversion to the base pointer needs the complete agent class, so code that has only a
// forward declaration of it can call this instead.
CMOObject* ProxyOwner(CMOSocketAgentProxy* agent) { return agent; }

namespace {

// Uses a status handle of its own, so reading the last command's result does not disturb a
// caller's status. Without a controller the answer is 0, which the ReadFields methods below count
// as success.
std::uint8_t CompletionStatus(CMOController* controller)
{
    MOStatusHandle local;
    return controller ? controller->GetLastCommandStatus(local) : 0;
}

} // namespace

// ---- logical drive ----

CMOSocketLogDriveProxy::CMOSocketLogDriveProxy(CMOSocketAgentProxy* agent, PortableTextInStream& in,
                                               const FNCString& addressText)
    : CMOSocketProxyOf(agent, MOObjectAddress(addressText))
{
    // ReadFields compares against the members, which still hold their initial values here, so the
    // first read can already queue change events.
    ReadFields(in);
}

// Reads the record head, the drive's own fields if present, then its partitions. The own fields go
// into locals first and reach the members only after the stream is known to be good, so a record
// cut short leaves the old values whole. The order of the reads is the order of the stream and
// must match the sender.
PortableTextInStream& CMOSocketLogDriveProxy::ReadFields(PortableTextInStream& in)
{
    std::int32_t present = 0;
    if (!ReadRecordHead(in, present))
        return in;
    if (present) {
        std::uint32_t number = 0, raid = 0, size = 0, state = 0, valueB = 0, writeMode = 0, used = 0;
        std::uint32_t rebuild = 0, parity = 0, init = 0;
        std::int32_t valueA = 0, initStatus = 0;
        FNCString name, controllerText;
        in.Get(number);
        ReadString(in, name);
        in.Get(raid).Get(size).Get(state).Get(valueA).Get(initStatus);
        in.Get(rebuild).Get(parity).Get(valueB).Get(init).Get(writeMode).Get(used);
        ReadString(in, controllerText);
        if (in.Fail())
            return in;
        number_ = number;
        name_ = name;
        raidLevel_ = static_cast<std::int32_t>(raid);
        size_ = size;
        valueA_ = valueA;
        initStatus_ = initStatus;
        rebuildProgress_ = static_cast<std::uint8_t>(rebuild);
        parityCheckProgress_ = static_cast<std::uint8_t>(parity);
        valueB_ = valueB;
        initProgress_ = static_cast<std::uint8_t>(init);
        writeMode_ = static_cast<std::int32_t>(writeMode);
        // The record names its controller by address text. The lookup has to come before any event
        // below, since the queue lambda and CompletionStatus both use its result.
        CMOController* controller = LookUpProxy<CMOController>(agentProxy_, controllerText);
        controller_ = controller;
        accessController_ = controller;

        // Events carry the drive number in one byte, so drive 256 would be reported as 0. A drive
        // event fills only this last position and leaves the two before it at 0xFF.
        const std::uint8_t drive = static_cast<std::uint8_t>(number_ & 0xFF);
        auto queue = [&](std::uint32_t code, std::int32_t quiet = 0) {
            QueueOn(controller, MOQueuedEvent{this, quiet, code, 0xFF, 0xFF, drive});
        };
        // A state change can queue two events: one for the state being left, judged by the
        // controller's last completion status, then one for the state entered. A parity check
        // ending with status 241 queues 137, and a new state of 2 then adds 129.
        const std::int32_t next = static_cast<std::int32_t>(state);
        if (next != state_) {
            const std::uint8_t done = CompletionStatus(controller);
            const bool succeeded = done <= 3;
            // Values from 4 to 239 and 244 to 254 are neither success nor failure; a rebuild that
            // ends with one of them queues no closing event.
            const bool failed = (done >= 240 && done <= 243) || done == 255;
            switch (state_) {
            case DriveRebuild:
                if (succeeded)
                    queue(140);
                else if (failed)
                    queue(141);
                break;
            case DriveParityCheck:
                if (succeeded)
                    queue(134);
                else if (done == 240)
                    queue(136);
                else if (done == 241)
                    queue(137);
                else if (done == 242)
                    queue(138);
                else if (done == 243)
                    queue(133);
                else if (done == 255)
                    queue(135);
                break;
            case DriveInit:
                // Initialization is judged by the status read from this same record, not by the
                // controller's completion status.
                queue(initStatus_ != 0 ? 143 : 145);
                break;
            default:
                break;
            }
            // Indexed by the new state. A state above 5 is still stored but has no event; the
            // value is unsigned, so this one comparison guards both ends of the table.
            static const std::uint32_t kEntered[] = {128, 130, 129, 139, 132, 142};
            if (state <= 5)
                queue(kEntered[state]);
            // Stored only now because the switch above needs the state being left.
            state_ = next;
        }
        // Levels 0, 1 and 2 give events 146, 147 and 148, each once per change. A higher level is
        // remembered without an event.
        if (used != usedSpaceLevel_) {
            usedSpaceLevel_ = used;
            if (used <= 2)
                queue(146 + used);
        }
    }
    // The partitions follow in the stream even when the drive's own fields are absent, so they are
    // read in both cases to keep the stream in step.
    if (!ReadChildren<CMOSocketPartitionProxy>(agentProxy_, in, partitions_))
        return in;
    // Queued after the children, so a record that breaks off among the partitions does not
    // announce the drive. It passes the present value where the change events above pass 0.
    if (present && in.Good())
        QueueOn(controller_, MOQueuedEvent{this, present, 274, 0xFF, 0xFF, 0xFF});
    return in;
}

// Asks the server for one number and keeps a copy. The lock is taken only after the call has
// returned, so it is not held while waiting for the answer. On failure the result is 0 while the
// cache keeps its last good value.
template <class T>
T CMOSocketLogDriveProxy::Fetch(std::uint32_t code, T& cache, MOStatusHandle& status)
{
    T value = 0;
    if (!CallForAnswer(agentProxy_, *this, code, accessController_, status, value))
        return 0;
    ObjectLock lock(accessController_);
    cache = value;
    return cache;
}

// Sends one command and returns the server's answer without changing any cached field. A null
// argument means the request carries no extra number at all, which differs from sending 0.
std::int32_t CMOSocketLogDriveProxy::Command(std::uint32_t code, const std::int32_t* argument, MOStatusHandle& status)
{
    return RemoteAnswer<std::int32_t>(agentProxy_, *this, code, accessController_, status,
                                      [&](PortableTextOutStream& out) {
                                          if (argument)
                                              out.Put(*argument);
                                      });
}

// On failure the mode still held is returned. On success the requested mode is cached but the
// server's own answer is returned, so the result and writeMode_ can differ.
std::uint32_t CMOSocketLogDriveProxy::SetWriteMode(std::uint32_t mode, MOStatusHandle& status)
{
    std::uint32_t value = 0;
    const bool done = CallForAnswer(agentProxy_, *this, 235, accessController_, status, value,
                                    [&](PortableTextOutStream& out) { out.Put(mode); });
    ObjectLock lock(accessController_);
    if (!done)
        return static_cast<std::uint32_t>(writeMode_);
    // The mode asked for is what the drive has now.
    writeMode_ = static_cast<std::int32_t>(mode);
    return value;
}

std::uint8_t CMOSocketLogDriveProxy::GetRebuildProgress(MOStatusHandle& s) { return Fetch(227, rebuildProgress_, s); }

std::uint8_t CMOSocketLogDriveProxy::GetParityCheckProgress(MOStatusHandle& s)
{
    return Fetch(228, parityCheckProgress_, s);
}

std::uint8_t CMOSocketLogDriveProxy::GetInitializeProgress(MOStatusHandle& s) { return Fetch(229, initProgress_, s); }

// Derived from the drive state: 1 while a parity check runs, otherwise 0. It has no request code
// of its own.
std::int32_t CMOSocketLogDriveProxy::GetParityCheckMode(MOStatusHandle& s)
{
    return GetState(s) == DriveParityCheck ? 1 : 0;
}

std::uint32_t CMOSocketLogDriveProxy::GetStatCounter1Bytes(MOStatusHandle& s) { return Fetch(236, counter1_, s); }
std::uint32_t CMOSocketLogDriveProxy::GetStatCounter3Bytes(MOStatusHandle& s) { return Fetch(237, counter3_, s); }
std::uint32_t CMOSocketLogDriveProxy::GetStatCounter0Bytes(MOStatusHandle& s) { return Fetch(238, counter0_, s); }
std::uint32_t CMOSocketLogDriveProxy::GetStatCounter2Bytes(MOStatusHandle& s) { return Fetch(239, counter2_, s); }
std::uint32_t CMOSocketLogDriveProxy::GetStatCounter4(MOStatusHandle& s) { return Fetch(240, counter4_, s); }

// The counter number is ignored and the answer is 0 for each of them; only the object check runs,
// with the caller's status.
std::uint32_t CMOSocketLogDriveProxy::GetLocalStatCounter(std::uint32_t, MOStatusHandle& s)
{
    MOCheck(*this, s);
    return 0;
}

// Passed by address so that a repair value of 0 is still sent; the three commands below pass null
// and send no argument.
std::int32_t CMOSocketLogDriveProxy::StartConsistencyCheck(std::int32_t repair, MOStatusHandle& s)
{
    return Command(231, &repair, s);
}

std::int32_t CMOSocketLogDriveProxy::StartInitialize(MOStatusHandle& s) { return Command(232, nullptr, s); }
std::int32_t CMOSocketLogDriveProxy::ControlRebuild(MOStatusHandle& s) { return Command(233, nullptr, s); }
std::int32_t CMOSocketLogDriveProxy::StopInitialize(MOStatusHandle& s) { return Command(234, nullptr, s); }

// ---- physical device ----

CMOSocketPhyDeviceProxy::CMOSocketPhyDeviceProxy(CMOSocketAgentProxy* agent, PortableTextInStream& in,
                                                 const FNCString& addressText)
    : CMOSocketProxyOf(agent, MOObjectAddress(addressText))
{
    ReadFields(in);
}

// A device has no children in the stream, so an absent one ends right after its head. Otherwise
// all fields are read into locals and copied only if the stream stayed good. The arrays are filled
// in stream order and unpacked by position, so a new field must be added at the same place in
// both.
PortableTextInStream& CMOSocketPhyDeviceProxy::ReadFields(PortableTextInStream& in)
{
    std::int32_t present = 0;
    if (!ReadRecordHead(in, present))
        return in;
    if (!present)
        return in;
    char channel = 0, target = 0;
    std::uint32_t capacity = 0, state = 0, valueA = 0, valueB = 0, sector = 0;
    FNCString texts[5];
    std::uint32_t counts[4] = {};
    std::uint32_t soft = 0, parity = 0, misc = 0;
    std::int32_t flags[7] = {};
    std::uint32_t ansi = 0;
    std::int32_t removable = 0;
    FNCString controllerText, groupText;
    in.GetChar(channel).GetChar(target);
    in.Get(capacity).Get(state).Get(valueA).Get(valueB).Get(sector);
    for (FNCString& text : texts)
        ReadString(in, text);
    for (std::uint32_t& count : counts)
        in.Get(count);
    in.Get(soft).Get(parity).Get(misc);
    for (std::int32_t& flag : flags)
        in.Get(flag);
    in.Get(ansi).Get(removable);
    ReadString(in, controllerText);
    ReadString(in, groupText);
    if (in.Fail())
        return in;

    // A plain char may be signed; the cast turns a negative one back into 128 to 255 before it is
    // used in events.
    channel_ = static_cast<std::uint8_t>(channel);
    target_ = static_cast<std::uint8_t>(target);
    capacity_ = capacity;
    valueA_ = valueA;
    valueB_ = valueB;
    sectorSize_ = sector;
    vendorId_ = texts[0];
    productId_ = texts[1];
    inquiry3_ = texts[2];
    productRevision_ = texts[3];
    inquiry5_ = texts[4];
    hardErrors_ = counts[0];
    softErrors_ = counts[1];
    parityErrors_ = counts[2];
    miscErrors_ = counts[3];
    relativeAddressing_ = flags[0];
    wide32_ = flags[1];
    wide16_ = flags[2];
    synchronous_ = flags[3];
    linkedCommands_ = flags[4];
    taggedQueuing_ = flags[5];
    softReset_ = flags[6];
    ansiVersion_ = static_cast<std::int32_t>(ansi);
    removable_ = removable;
    CMOController* controller = LookUpProxy<CMOController>(agentProxy_, controllerText);
    controller_ = controller;
    accessController_ = controller;
    driveGroup_ = LookUpProxy<CMODriveGroup>(agentProxy_, groupText);

    // Unlike the drive's, this report goes ahead of the change events, and it is made on each good
    // read even if nothing changed.
    ReportControllerEvent(this, present, 274, channel_, target_, 0xFF);

    auto queue = [&](std::uint32_t code) {
        QueueOn(controller, MOQueuedEvent{this, 0, code, channel_, target_, 0xFF});
    };
    const std::int32_t next = static_cast<std::int32_t>(state);
    if (next != state_) {
        const std::uint8_t done = CompletionStatus(controller);
        // Leaving a rebuild: status 0 to 3 queues 19, while 240 to 243 and 255 each have their own
        // code, so 242 gives 23. Other values queue nothing.
        if (state_ == DeviceRebuild) {
            if (done <= 3)
                queue(19);
            else if (done == 240)
                queue(21);
            else if (done == 241)
                queue(22);
            else if (done == 242)
                queue(23);
            else if (done == 243)
                queue(18);
            else if (done == 255)
                queue(20);
        }
        // The same completion status tells how a rebuild began: 1 queues 16 and 2 queues 17. This
        // cannot meet the block above in one pass, since the old and new states differ here.
        if (next == DeviceRebuild) {
            if (done == 1)
                queue(16);
            else if (done == 2)
                queue(17);
        }
        // The state entered is reported last. States without a case, the rebuild among them, are
        // stored silently.
        switch (next) {
        case DeviceFailed: queue(3); break;
        case DeviceRemoved: queue(4); break;
        case DeviceReady: queue(5); break;
        case DeviceOptimal: queue(1); break;
        case DeviceHotSpare: queue(2); break;
        default: break;
        }
        state_ = next;
    }
    // Holds a reference to the member, so the loop below updates the proxy itself through it.
    struct Level {
        std::uint32_t& held;
        std::uint32_t next;
        std::uint32_t firstCode;
    };
    // Each kind has three consecutive codes for levels 0 to 2: 6 to 8, 9 to 11 and 13 to 15. A
    // soft error level going from 0 to 2 queues 9 + 2 = 11. A falling level is reported too, and
    // one above 2 is only stored.
    for (const Level& level : {Level{miscErrorLevel_, misc, 6}, Level{softErrorLevel_, soft, 9},
                               Level{parityErrorLevel_, parity, 13}}) {
        if (level.next == level.held)
            continue;
        level.held = level.next;
        if (level.next <= 2)
            queue(level.firstCode + level.next);
    }
    return in;
}

std::uint32_t CMOSocketPhyDeviceProxy::SetState(std::uint32_t state, MOStatusHandle& status)
{
    return RemoteSet(agentProxy_, *this, 226, accessController_, state, state_, status);
}

// Returns the server's answer and leaves state_ alone; the rebuild events come from ReadFields
// when a record shows the new state.
std::int32_t CMOSocketPhyDeviceProxy::ControlRebuild(MOStatusHandle& status)
{
    return RemoteAnswer<std::int32_t>(agentProxy_, *this, 225, accessController_, status);
}

// ---- drive group ----

CMOSocketDriveGroupProxy::CMOSocketDriveGroupProxy(CMOSocketAgentProxy* agent, PortableTextInStream& in,
                                                   const FNCString& addressText)
    : CMOSocketProxyOf(agent, MOObjectAddress(addressText))
{
    ReadFields(in);
}

// The group's own fields are stored before its children are read, so a failure among the children
// leaves the group updated but unannounced.
PortableTextInStream& CMOSocketDriveGroupProxy::ReadFields(PortableTextInStream& in)
{
    std::int32_t present = 0;
    if (!ReadRecordHead(in, present))
        return in;
    if (present) {
        FNCString name, controllerText;
        std::uint32_t a = 0, b = 0;
        ReadString(in, name);
        in.Get(a).Get(b);
        ReadString(in, controllerText);
        if (in.Fail())
            return in;
        name_ = name;
        valueA_ = a;
        valueB_ = b;
        CMOController* controller = LookUpProxy<CMOController>(agentProxy_, controllerText);
        controller_ = controller;
        accessController_ = controller;
    }
    // Devices come before partitions in the stream. If the devices fail, the partitions are not
    // attempted, as the position in the stream is then lost.
    if (!ReadChildren<CMOSocketPhyDeviceProxy>(agentProxy_, in, phyDevices_) ||
        !ReadChildren<CMOSocketPartitionProxy>(agentProxy_, in, partitions_))
        return in;
    // Queued once: the controller's report carries it.
    if (present && in.Good())
        QueueOn(controller_, MOQueuedEvent{this, present, 274, 0xFF, 0xFF, 0xFF});
    return in;
}

// ---- controller board ----

CMOSocketControllerBoardProxy::CMOSocketControllerBoardProxy(CMOSocketAgentProxy* agent, PortableTextInStream& in,
                                                             const FNCString& addressText)
    : CMOSocketProxyOf(agent, MOObjectAddress(addressText))
{
    ReadFields(in);
}

// Boards have no state to compare, so a good record with the board present queues just the one
// report, with 0xFF in all three position fields.
PortableTextInStream& CMOSocketControllerBoardProxy::ReadFields(PortableTextInStream& in)
{
    std::int32_t present = 0;
    if (!ReadRecordHead(in, present))
        return in;
    if (!present)
        return in;
    std::uint32_t index = 0, value3 = 0, bus = 0, type = 0;
    std::int32_t startup = 0, family = 0;
    FNCString texts[5];
    FNCString controllerText;
    in.Get(index).Get(startup).Get(value3).Get(family).Get(bus).Get(type);
    for (FNCString& text : texts)
        ReadString(in, text);
    ReadString(in, controllerText);
    if (in.Fail())
        return in;
    boardIndex_ = static_cast<std::int32_t>(index);
    // Startup flag and family arrive as signed numbers but are kept as bytes, so only their low 8
    // bits survive.
    startupFlag_ = static_cast<std::uint8_t>(startup);
    value3_ = value3;
    productFamily_ = static_cast<std::uint8_t>(family);
    busType_ = bus;
    boardTypeCode_ = type;
    vendorName_ = texts[0];
    modelName_ = texts[1];
    firmwareRevision_ = texts[2];
    revision2_ = texts[3];
    revision3_ = texts[4];
    controller_ = LookUpProxy<CMOController>(agentProxy_, controllerText);
    QueueOn(controller_, MOQueuedEvent{this, present, 274, 0xFF, 0xFF, 0xFF});
    return in;
}

// ---- partition ----

CMOSocketPartitionProxy::CMOSocketPartitionProxy(CMOSocketAgentProxy* agent, PortableTextInStream& in,
                                                 const FNCString& addressText)
    : CMOSocketProxyOf(agent, MOObjectAddress(addressText))
{
    ReadFields(in);
}

// Nothing is stored unless all six fields arrive.
PortableTextInStream& CMOSocketPartitionProxy::ReadFields(PortableTextInStream& in)
{
    std::int32_t present = 0;
    if (!ReadRecordHead(in, present))
        return in;
    if (!present)
        return in;
    std::uint32_t number = 0, size = 0, offset = 0;
    FNCString controllerText, groupText, driveText;
    in.Get(number).Get(size).Get(offset);
    ReadString(in, controllerText);
    ReadString(in, groupText);
    ReadString(in, driveText);
    if (in.Fail())
        return in;
    number_ = number;
    size_ = size;
    offset_ = offset;
    // The three links are found by address text among the agent's proxies; the partition refers to
    // them and does not read them from its own record.
    controller_ = LookUpProxy<CMOController>(agentProxy_, controllerText);
    driveGroup_ = LookUpProxy<CMODriveGroup>(agentProxy_, groupText);
    logDrive_ = LookUpProxy<CMOLogDrive>(agentProxy_, driveText);
    QueueOn(controller_, MOQueuedEvent{this, present, 274, 0xFF, 0xFF, 0xFF});
    return in;
}

// Sends no request: the answer is 0 for any argument and the status handle is left untouched.
std::uint32_t CMOSocketPartitionProxy::Allocate(std::uint32_t, MOStatusHandle&) { return 0; }

#include "sim/agent/AgentEventOutputs.h"

#include "zqlink/agent/EventForwarderThread.h"
#include "zqlink/agent/MOLocalController.h"
#include "zqlink/agent/TrapGeneratorThread.h"
#include "zqlink/controller/ControllerDevice.h"
#include "zqlink/model/MOControllerBoard.h"
#include "zqlink/model/MODriveGroup.h"
#include "zqlink/model/MOEventText.h"
#include "zqlink/model/MOLogDrive.h"
#include "zqlink/model/MOPartition.h"
#include "zqlink/model/MOPhyDevice.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>

namespace hd::agent {

namespace {

// System drive states of the controller's configuration.
constexpr std::uint8_t kDriveOnline = 3;
constexpr std::uint8_t kDriveCritical = 4;
constexpr std::uint8_t kDriveOffline = 255;
// The most system drives a configuration holds.
constexpr int kMaxDrives = 32;

} // namespace

CMOController* EventController(CMOObject* object)
{
    MOStatusHandle status;
    if (!object)
        return nullptr;
    if (auto* controller = MOCast<CMOController>(object))
        return controller;
    if (auto* device = MOCast<CMOPhyDevice>(object))
        return device->GetController(status);
    if (auto* drive = MOCast<CMOLogDrive>(object))
        return drive->GetController(status);
    if (auto* group = MOCast<CMODriveGroup>(object))
        return group->GetController(status);
    if (auto* partition = MOCast<CMOPartition>(object))
        return partition->GetController(status);
    if (auto* board = MOCast<CMOControllerBoard>(object))
        return board->GetController(status);
    return nullptr;
}

std::string SubsystemName(const FNCString& portName)
{
    std::string name(portName.Data(), portName.Length());
    if (!name.empty() && name.back() == ':')
        name.pop_back();
    return name;
}

std::array<std::uint8_t, kSubsystemStatusDigits> SubsystemStatusValues(const ControllerDevice& device)
{
    std::array<std::uint8_t, kSubsystemStatusDigits> values{};
    const int drives = std::min<int>(device.GetSystemDriveCount(), kMaxDrives);
    for (int d = 0; d < drives; ++d) {
        const std::uint8_t state = device.GetSystemDriveStatus(static_cast<std::uint8_t>(d));
        if (state == kDriveOnline)
            continue;
        values[10] = 2;
        if (state == kDriveOffline)
            values[0] = 2;
        else if (state == kDriveCritical && values[0] == 0)
            values[0] = 1;
    }
    for (int c = 0; c < kDeviceChannels; ++c)
        for (int t = 0; t < kDeviceTargets; ++t) {
            const auto channel = static_cast<std::uint8_t>(c), target = static_cast<std::uint8_t>(t);
            if (device.IsDevicePresent(channel, target) &&
                device.GetConfiguredDeviceState(channel, target) == kDeviceStateDead)
                values[1] = 2;
        }
    return values;
}

std::string SubsystemStatusString(const ControllerDevice& device)
{
    std::string text;
    for (std::uint8_t v : SubsystemStatusValues(device))
        text += static_cast<char>('0' + v);
    return text;
}

namespace {

// What the event service has, or is being sent, of each subsystem's status.
struct ForwardedStatus {
    std::optional<std::string> delivered; // the last status it took
    std::uint64_t pendingTicket = 0;      // a message on its way
    std::string pendingStatus;
    // The last message posted told of a failure (of a disk), with this
    // status, in this status poll of its controller.
    bool lastToldFailure = false;
    bool lastToldDisk = false;
    std::string lastPosted;
    std::uint64_t lastPoll = 0;
};

std::mutex& StatusLock()
{
    static std::mutex lock;
    return lock;
}

std::map<std::string, ForwardedStatus>& Statuses()
{
    static std::map<std::string, ForwardedStatus> statuses;
    return statuses;
}

// Under the status lock.
bool NeedsForwarding(const std::string& subsystem, const std::string& status)
{
    const auto at = Statuses().find(subsystem);
    if (at == Statuses().end())
        return true;
    const ForwardedStatus& f = at->second;
    if (f.pendingTicket != 0)
        return f.pendingStatus != status;
    return f.delivered != status;
}

} // namespace

bool IsNewForwardedStatus(const std::string& subsystem, const std::string& status)
{
    std::lock_guard<std::mutex> guard(StatusLock());
    return NeedsForwarding(subsystem, status);
}

void ForwardedStatusPosted(const std::string& subsystem, const std::string& status, std::uint64_t ticket)
{
    if (ticket == 0)
        return;
    std::lock_guard<std::mutex> guard(StatusLock());
    ForwardedStatus& f = Statuses()[subsystem];
    f.pendingTicket = ticket;
    f.pendingStatus = status;
}

void ForwardedStatusSettled(std::uint64_t ticket, bool delivered)
{
    std::lock_guard<std::mutex> guard(StatusLock());
    for (auto& [subsystem, f] : Statuses()) {
        if (f.pendingTicket != ticket)
            continue;
        // Not delivered: what the service has is unknown, so the next event
        // sends the status again.
        if (delivered)
            f.delivered = f.pendingStatus;
        else
            f.delivered.reset();
        f.pendingTicket = 0;
        f.pendingStatus.clear();
        return;
    }
}

void ListenForDeliveries(EventForwarderThread& forwarder)
{
    forwarder.SetDeliveryListener(ForwardedStatusSettled);
}

ForwardKind ForwardKindOf(std::int32_t code)
{
    switch (code) {
    case 3:    // a device FAILED
    case 4:    // a device was REMOVED
        return ForwardKind::kDeviceFailure;
    case 20:   // a rebuild completed with errors
    case 21:   // a rebuild stopped: the new device failed
    case 22:   // a rebuild stopped: the virtual disk failed
    case 23:   // a rebuild stopped for no known reason
    case 0x80: // a virtual disk is DEAD
    case 0x82: // a virtual disk is DEGRADED
    case 0x8D: // a virtual disk's rebuild failed
        return ForwardKind::kFailure;
    default: return ForwardKind::kChange;
    }
}

void PostEventOutputs(TrapGeneratorThread* traps, EventForwarderThread* forwarder, CMOObject* object,
                      std::int32_t code, std::uint8_t b1, std::uint8_t b2, std::uint8_t b3)
{
    if (!traps && !forwarder)
        return;
    CMOController* controller = EventController(object);
    if (!controller)
        return;
    MOStatusHandle status;
    const std::string name = SubsystemName(controller->GetName(status));

    FNCString date, time, source, location, category, message;
    std::int32_t severity = 0;
    ControllerEventText(object, code, b1, b2, b3, date, time, source, location, category, severity, message);
    if (traps)
        traps->PostTrap(code, name.c_str(), message.Length() ? message.Data() : "");
    if (!forwarder || message.Length() == 0)
        return;
    ForwardEvent event;
    event.active = 1;
    std::array<std::uint8_t, kSubsystemStatusDigits> values{};
    auto* local = MOCast<CMOLocalController>(controller);
    if (local && local->GetDevice())
        values = SubsystemStatusValues(*local->GetDevice());
    const std::uint64_t poll = local ? local->PollNumber() : 0;
    std::string digits;
    for (std::uint8_t v : values)
        digits += static_cast<char>('0' + v);
    event.slot0 = values[0];
    for (std::size_t i = 1; i < values.size(); ++i)
        event.items.emplace_back(static_cast<std::uint32_t>(i), values[i]);
    // The check, the post and its record go together, so that one change is
    // never told twice; the forwarder tells of the ticket's end later.
    std::lock_guard<std::mutex> guard(StatusLock());
    const ForwardKind kind = ForwardKindOf(code);
    bool tell = false;
    const auto at = Statuses().find(name);
    const bool sameFailure = at != Statuses().end() && at->second.lastToldFailure && at->second.lastPosted == digits;
    switch (kind) {
    case ForwardKind::kDeviceFailure:
        // A failed disk is told even after another failed disk of the same
        // status (each disk pages), and in any later poll; not when this
        // poll told, with this status, a failure that was not a disk's: the
        // rebuild that the disk's failure stopped, seen first.
        tell = !sameFailure || at->second.lastToldDisk || at->second.lastPoll != poll;
        break;
    case ForwardKind::kFailure:
        // What follows from a failure told with this status is not told.
        tell = !sameFailure;
        break;
    case ForwardKind::kChange: tell = NeedsForwarding(name, digits); break;
    }
    if (!tell)
        return;
    const std::uint64_t ticket = forwarder->PostEvent(name.c_str(), event);
    if (ticket != 0) {
        ForwardedStatus& f = Statuses()[name];
        f.pendingTicket = ticket;
        f.pendingStatus = digits;
        f.lastToldFailure = kind != ForwardKind::kChange;
        f.lastToldDisk = kind == ForwardKind::kDeviceFailure;
        f.lastPosted = digits;
        f.lastPoll = poll;
    }
}

void TellStandingFailures(CMOController& controller, const StandingEventSink& tell)
{
    if (!controller.LockAccess())
        return;
    MOStatusHandle status;
    for (CMOPhyDevice* device : controller.GetPhyDevices(status)) {
        MOStatusHandle s;
        if (device && device->GetState(s) == DeviceFailed)
            tell(device, 3);
    }
    for (CMOLogDrive* drive : controller.GetLogDrives(status)) {
        MOStatusHandle s;
        const std::int32_t state = drive ? drive->GetState(s) : -1;
        if (state == DriveDead)
            tell(drive, 0x80);
        else if (state == DriveDegraded)
            tell(drive, 0x82);
    }
    controller.UnlockAccess();
}

} // namespace hd::agent

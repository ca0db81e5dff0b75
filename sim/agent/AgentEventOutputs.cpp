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

bool IsNewForwardedStatus(const std::string& subsystem, const std::string& status)
{
    static std::mutex lock;
    static std::map<std::string, std::string> forwarded;
    std::lock_guard<std::mutex> guard(lock);
    auto [at, added] = forwarded.try_emplace(subsystem, status);
    if (added)
        return true;
    if (at->second == status)
        return false;
    at->second = status;
    return true;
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
    if (auto* local = MOCast<CMOLocalController>(controller); local && local->GetDevice())
        values = SubsystemStatusValues(*local->GetDevice());
    std::string digits;
    for (std::uint8_t v : values)
        digits += static_cast<char>('0' + v);
    if (!IsNewForwardedStatus(name, digits))
        return;
    event.slot0 = values[0];
    for (std::size_t i = 1; i < values.size(); ++i)
        event.items.emplace_back(static_cast<std::uint32_t>(i), values[i]);
    forwarder->PostEvent(name.c_str(), event);
}

} // namespace hd::agent

/*
 * Answers the agent's numbered text requests about the controllers on this machine's ports. A raw
 * request is cut and its code parsed in AnswerRequest, then HandleRequest picks the answer by that
 * code. Names and statuses come from controllers kept open in devices_, which ScanPorts fills on
 * demand, while seen_ remembers the ports that have opened. Both requests that touch these maps
 * take mutex_ first, and ScanPorts relies on its caller holding it. A controller that fails a
 * status refresh is dropped, so that a later scan can open it again.
 */
#include "sim/spagent/SpAgentService.h"

#include "zqlink/controller/ControllerDevice.h"

#include <sys/utsname.h>

#include <algorithm>
#include <cctype>
#include <set>

namespace hd::spagent {

namespace {

constexpr std::uint8_t kDriveOptimal = 3;
constexpr std::uint8_t kDriveCritical = 4;
constexpr std::uint8_t kDriveOffline = 255;

std::string PortPath(int port) { return "\\\\.\\scsi" + std::to_string(port) + ":"; }

// The name given to clients has no colon, unlike the path a device is opened with.
// PortOfSubsystemName takes both forms.
std::string SubsystemName(int port) { return "\\\\.\\scsi" + std::to_string(port); }

void Raise(std::string& status, std::size_t digit, char value)
{
    // The digits are characters, and '0' < '1' < '2', so the worst finding wins in whatever order
    // the checks run: an offline drive's '2' is not lowered by a shelf's '1'.
    status[digit] = std::max(status[digit], value);
}

// The status string of a controller whose tables were just read.
std::string StatusOf(ControllerDevice& device)
{
    std::string status = kStatusOptimal;
    const int drives = std::min<int>(device.GetSystemDriveCount(), kMaxSystemDriveArms);
    // A set, because one physical device can belong to spans of several system drives and need be
    // asked only once.
    std::set<std::pair<int, int>> members;
    for (int d = 0; d < drives; ++d) {
        const auto drive = static_cast<std::uint8_t>(d);
        const std::uint8_t state = device.GetSystemDriveStatus(drive);
        if (state == kDriveOffline)
            Raise(status, 0, '2');
        else if (state == kDriveCritical || device.IsRebuildDrive(drive))
            Raise(status, 0, '1');
        // Digit 10 marks any state but optimal, also one that digit 0 does not tell. A critical
        // drive turns 00000000000 into 10000000002, while an optimal drive being rebuilt changes
        // digit 0 alone.
        if (state != kDriveOptimal)
            Raise(status, 10, '2');
        for (const SystemDriveSpan& span : device.GetSystemDriveSpans(drive))
            for (const SystemDriveSpan::Member& m : span.members)
                members.emplace(m.channel, m.target);
    }
    for (const auto& [channel, target] : members) {
        // Tested before the casts to eight bits, which would turn a channel of 256 into 0 and ask
        // the wrong device.
        if (channel >= kDeviceChannels || target >= kDeviceTargets)
            continue;
        if (device.GetConfiguredDeviceState(static_cast<std::uint8_t>(channel), static_cast<std::uint8_t>(target)) ==
            kDeviceStateDead)
            Raise(status, 1, '2');
    }
    for (int shelf = 0; shelf < kDeviceShelves; ++shelf) {
        // Digit 4 tells a failed shelf ('2') from one with an error ('1'). Either raises digit 0
        // to '1' only.
        if (device.GetShelfFailedState(shelf) != 0) {
            Raise(status, 4, '2');
            Raise(status, 0, '1');
        } else if (device.GetShelfErrorState(shelf) != 0) {
            Raise(status, 4, '1');
            Raise(status, 0, '1');
        }
    }
    return status;
}

// The text between the first and the second '|' of a request.
std::string FieldOf(const std::string& request, int index)
{
    // Fields count from 0, the code itself being field 0: index 1 of "103|\\.\scsi0|" is
    // "\\.\scsi0". Too few bars give an empty string, and a last field without a closing bar runs
    // to the end.
    std::size_t at = 0;
    for (int i = 0; i < index; ++i) {
        at = request.find('|', at);
        if (at == std::string::npos)
            return std::string();
        ++at;
    }
    const auto end = request.find('|', at);
    return request.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

} // namespace

// Gives the port of a name such as "\\.\SCSI7:", here 7, or -1 for any other text or a port not
// below kMaxPorts. Case does not matter and the colon may be missing.
int PortOfSubsystemName(const std::string& name)
{
    static constexpr const char* kPrefix = "\\\\.\\scsi";
    constexpr std::size_t kPrefixLength = 8;
    if (name.size() <= kPrefixLength || name.size() > kPrefixLength + 3)
        return -1;
    for (std::size_t i = 0; i < kPrefixLength; ++i)
        if (std::tolower(static_cast<unsigned char>(name[i])) != kPrefix[i])
            return -1;
    std::string digits = name.substr(kPrefixLength);
    if (!digits.empty() && digits.back() == ':')
        digits.pop_back();
    // The length test above lets three digits through when there is no colon, so they are refused
    // here. One or two plain digits are also all that std::stoi gets, so it cannot throw.
    if (digits.empty() || digits.size() > 2 || !std::all_of(digits.begin(), digits.end(), [](char c) {
            return std::isdigit(static_cast<unsigned char>(c)) != 0;
        }))
        return -1;
    const int port = std::stoi(digits);
    return port < kMaxPorts ? port : -1;
}

SpAgentService::SpAgentService() = default;
SpAgentService::~SpAgentService() = default;

hd::agent::TextServerOptions SpAgentService::ServerOptions()
{
    hd::agent::TextServerOptions options;
    options.maxRequest = 30000;
    options.refusal = kConnectionClosed;
    options.commandsEndBySilence = true;
    return options;
}

std::string SpAgentService::HandleRequest(int code, const std::string& request, const hd::agent::TextSession&)
{
    switch (code) {
    case 100:
        return kAgentText;
    case 101:
        return ServerInfo();
    case 102:
        return SubsystemNames();
    case 103:
        return SubsystemStatus(FieldOf(request, 1));
    case 200:
        // The third field must be exactly "STATUS". The request is then answered like code 103.
        if (FieldOf(request, 2) == "STATUS")
            return SubsystemStatus(FieldOf(request, 1));
        return kUnknownCommand;
    default:
        return kUnknownCommand;
    }
}

std::string SpAgentService::AnswerRequest(const std::string& request)
{
    std::string text = request.substr(0, request.find("<EoM>"));
    const auto bar = text.find('|');
    int code = -1;
    // At most nine digits, so the largest code, 999999999, fits an int. Anything else leaves -1,
    // which HandleRequest answers as an unknown command.
    if (bar != std::string::npos && bar > 0 && bar <= 9 &&
        std::all_of(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(bar),
                    [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }))
        code = std::stoi(text.substr(0, bar));
    return HandleRequest(code, text, hd::agent::TextSession{});
}

std::string SpAgentService::ServerInfo() const
{
    utsname name{};
    if (::uname(&name) != 0)
        return "unknown unknown unknown unknown";
    return std::string(name.nodename) + " " + name.sysname + " " + name.release + " " + name.machine;
}

void SpAgentService::ScanPorts()
{
    for (int port = 0; port < kMaxPorts; ++port) {
        // An open controller keeps its handle. A port that did not open is tried again at each
        // scan.
        if (devices_.count(port))
            continue;
        MOStatusHandle status;
        auto device = std::make_unique<ControllerDevice>(PortPath(port).c_str(), status);
        if (!device->IsOpen() || status.HasError())
            continue;
        devices_[port] = std::move(device);
        // Stays set when the device is later dropped, which lets SubsystemStatus tell a lost
        // controller from one that never was there.
        seen_[port] = true;
    }
}

std::string SpAgentService::SubsystemNames()
{
    std::lock_guard<std::mutex> lock(mutex_);
    ScanPorts();
    std::string entries;
    int count = 0;
    for (auto& [port, device] : devices_) {
        MOStatusHandle status;
        device->RefreshTables(status);
        // A controller that cannot be read is left out of the list and the count but stays open.
        if (status.HasError())
            continue;
        ++count;
        entries += SubsystemName(port) + ",ZQ410," + device->GetControllerModelName() + "," +
                   device->GetFirmwareRevision() + "," + std::to_string(device->GetChannelCount()) + " ";
    }
    // The count goes in front, so it is known only after the loop. Each entry ends in a blank, and
    // no controllers give "0 ".
    return std::to_string(count) + " " + entries;
}

std::string SpAgentService::SubsystemStatus(const std::string& name)
{
    const int port = PortOfSubsystemName(name);
    if (port < 0)
        return kStatusUnknown;
    std::lock_guard<std::mutex> lock(mutex_);
    // Only a port that is not open costs a scan.
    if (!devices_.count(port))
        ScanPorts();
    auto it = devices_.find(port);
    if (it == devices_.end())
        return seen_.count(port) ? kStatusUnreadable : kStatusUnknown;
    MOStatusHandle status;
    it->second->Refresh(status);
    if (status.HasError()) {
        // Opened afresh on the next request: the controller may come back.
        devices_.erase(it);
        return kStatusUnreadable;
    }
    // Reached only after a refresh without error, so StatusOf works on fresh tables.
    return StatusOf(*it->second);
}

} // namespace hd::spagent

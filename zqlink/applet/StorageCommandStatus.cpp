/*
 * Works out how each storage command appears in a popup menu and in the host's menu, from plain
 * facts about the selected device or virtual disk. PopupCommandStatus picks the rules by context
 * and then grays what the access value or a missing agent forbids. HostCommandStatus applies those
 * two limits first, answers the page-wide commands itself and passes device and disk commands to
 * the host rules. These reuse the popup rules, but can also turn a start entry into its stop entry
 * and back, with a new command id and text.
 */
#include "zqlink/applet/StorageCommandStatus.h"

#include "zqlink/applet/AppletContext.h"
#include "zqlink/applet/AppletResources.h"
#include "zqlink/applet/StorageMenus.h"

#include <algorithm>
#include <cstring>

namespace storageview {

namespace {

bool Allowed(const std::vector<std::int32_t>& allowed, std::int32_t code)
{
    return std::find(allowed.begin(), allowed.end(), code) != allowed.end();
}

int DeviceRules(DWORD command, const DeviceFacts& d)
{
    // These two commands are enabled even when the device was not found, so the test must come
    // before the found check.
    if (command == 9029 || command == 9307)
        return kPopupEnabled;
    if (!d.found)
        return kPopupGrayed;
    // An operation code missing from the allowed list grays the entry; an empty list therefore
    // grays every entry decided this way.
    auto when = [&](std::int32_t code) { return Allowed(d.allowed, code) ? kPopupEnabled : kPopupGrayed; };
    switch (command) {
    case 9301: return when(3);
    case 9302: return when(4);
    case 9303: return when(6);
    // 9304 and 9311 are a pair of which the popup keeps one. In state 7, 9304 is removed and 9311
    // enabled; in any other state 9311 is removed and 9304 is enabled or grayed by code 7.
    case 9304: return d.state == 7 ? kPopupRemove : when(7);
    case 9305: return when(1);
    case 9311: return d.state == 7 ? kPopupEnabled : kPopupRemove;
    default: return kPopupGrayed;
    }
}

int VirtualDiskRules(DWORD command, const VirtualDiskFacts& v)
{
    if (command == 9029 || command == 9136)
        return kPopupEnabled;
    if (!v.found)
        return kPopupGrayed;
    auto when = [&](std::int32_t code) { return Allowed(v.allowed, code) ? kPopupEnabled : kPopupGrayed; };
    switch (command) {
    case 9132: return v.state == 5 ? kPopupRemove : when(5);
    // Both parity starts depend on the same code 4, but each is removed only by its own mode. With
    // parityMode 2 and code 4 not allowed, 9133 is removed, 9134 grayed, 9142 enabled and 9143
    // removed.
    case 9133: return v.parityMode == 2 ? kPopupRemove : when(4);
    case 9134: return v.parityMode == 1 ? kPopupRemove : when(4);
    case 9141: return v.state == 5 ? kPopupEnabled : kPopupRemove;
    case 9142: return v.parityMode == 2 ? kPopupEnabled : kPopupRemove;
    case 9143: return v.parityMode == 1 ? kPopupEnabled : kPopupRemove;
    default: return kPopupGrayed;
    }
}

// The host answer has no removed state here, so removed and grayed entries both come out as
// disabled.
int HostOf(int popup) { return popup == kPopupEnabled ? kHostEnabled : kHostDisabled; }

FNCString LoadText(UINT id, const char* builtIn)
{
    FNCString text;
    {
        // The lock is held just for the resource load; the built-in text takes over when the load
        // gives a null string.
        AppletContextLock lock;
        text = LoadZqlinkString(id);
    }
    return text.IsNull() ? FNCString(builtIn) : text;
}

// A swap of the host entry to the other command of its pair.
HostCommandAnswer Swap(DWORD to, UINT textId, const char* builtIn, int status)
{
    HostCommandAnswer answer;
    answer.status = status;
    // A caller has to take over the new command id together with the text, since the next status
    // query must name the command that the entry now stands for.
    answer.newCommand = static_cast<LONG>(to);
    answer.text = LoadText(textId, builtIn);
    return answer;
}

HostCommandAnswer DeviceHostRules(DWORD command, const DeviceFacts& d)
{
    if (d.found) {
        const bool rebuilding = d.state == 7;
        const bool mayRebuild = Allowed(d.allowed, 7);
        // In state 7 with code 7 not allowed, a query for 9304 turns the entry into 9311. Later
        // queries for 9311 keep it while the state is 7, and the first one after that turns it
        // back into 9304, enabled only if code 7 is allowed again.
        if (command == 9304 && !mayRebuild && rebuilding)
            return Swap(9311, 8364, "Stop Re&constructing", kHostEnabled);
        if (command == 9311 && !rebuilding)
            return Swap(9304, 8058, "Start Re&constructing", mayRebuild ? kHostEnabled : kHostDisabled);
    }
    HostCommandAnswer answer;
    answer.status = HostOf(DeviceRules(command, d));
    return answer;
}

HostCommandAnswer VirtualDiskHostRules(DWORD command, const VirtualDiskFacts& v)
{
    // A disk that was not found is never swapped; it falls through to the popup rules, which gray
    // these commands.
    if (v.found) {
        const bool mayInit = Allowed(v.allowed, 5);
        const bool mayCheck = Allowed(v.allowed, 4);
        switch (command) {
        case 9132:
            if (!mayInit && v.state == 5)
                return Swap(9141, 8368, "Stop &Initialization", kHostEnabled);
            break;
        case 9133:
            if (!mayCheck && v.parityMode == 2)
                return Swap(9142, 8366, "Stop Parity Check Wit&h Repair", kHostEnabled);
            break;
        case 9134:
            if (!mayCheck && v.parityMode == 1)
                return Swap(9143, 8367, "Stop Parity Check Withou&t Repair", kHostEnabled);
            break;
        case 9141:
            if (v.state != 5)
                return Swap(9132, 8220, "&Initialize", mayInit ? kHostEnabled : kHostDisabled);
            break;
        case 9142:
            // Only the entry's own mode keeps it a stop entry. With parityMode 1, 9142 goes back
            // to 9133, disabled if code 4 is not allowed, while 9143 stays as it is.
            if (v.parityMode != 2)
                return Swap(9133, 8224, "Check Parity Wit&h Repair", mayCheck ? kHostEnabled : kHostDisabled);
            break;
        case 9143:
            if (v.parityMode != 1)
                return Swap(9134, 8226, "Check Parity Withou&t Repair", mayCheck ? kHostEnabled : kHostDisabled);
            break;
        default: break;
        }
    }
    HostCommandAnswer answer;
    answer.status = HostOf(VirtualDiskRules(command, v));
    return answer;
}

} // namespace

bool NeedsAgent(DWORD command)
{
    return IsConfigChangeCommand(command) || command == 9033 || command == 9034 || command == 9201 || command == 9313;
}

int PopupCommandStatus(int context, DWORD command, const DeviceFacts& device, const VirtualDiskFacts& disk,
                       std::uint32_t accessValue, bool agentGone)
{
    // Grayed is the result for unlisted contexts and for controller commands without a rule below.
    int result = kPopupGrayed;
    switch (context) {
    case kContextDevice: result = DeviceRules(command, device); break;
    case kContextVirtualDisk: result = VirtualDiskRules(command, disk); break;
    case kContextController:
        if (command == 9029 || command == 9202)
            result = kPopupEnabled;
        else if (command == 9201)
            result = accessValue == 1 ? kPopupGrayed : kPopupEnabled;
        break;
    default: break;
    }
    // The bit is added on top of the rule's result. Removed entries are left out so that their
    // value still compares equal to kPopupRemove.
    if (((IsConfigChangeCommand(command) && accessValue == 1) || (agentGone && NeedsAgent(command))) &&
        result != kPopupRemove)
        result |= kPopupGrayedBit;
    return result;
}

HostCommandAnswer HostCommandStatus(DWORD command, const HostCommandContext& where, const DeviceFacts& device,
                                    const VirtualDiskFacts& disk)
{
    // The early returns below hand this answer back untouched, with its default values.
    HostCommandAnswer answer;
    if ((IsConfigChangeCommand(command) && where.accessValue == 1) || !where.formExists)
        return answer;
    if (where.agentGone && NeedsAgent(command))
        return answer;
    // This has to precede the switch, which would show 9031 as checked when changesEnabled is set;
    // with the agent gone it is shown unchecked.
    if (where.agentGone && command == 9031 && where.accessValue != 1) {
        answer.status = kHostEnabled;
        return answer;
    }
    switch (command) {
    case 9028: answer.status = where.legendShown ? kHostChecked : kHostEnabled; return answer;
    // 9030 and 9031 act as a two-way choice: with changesEnabled set 9031 is checked, otherwise
    // 9030 is. An access value of 1 disables 9031 but does not affect 9030.
    case 9030: answer.status = where.changesEnabled ? kHostEnabled : kHostChecked; return answer;
    case 9031:
        answer.status = where.accessValue == 1 ? kHostDisabled : where.changesEnabled ? kHostChecked : kHostEnabled;
        return answer;
    case 4052:
    case 9037: answer.status = where.context == kContextNone ? kHostDisabled : kHostEnabled; return answer;
    case 9033:
    case 9034:
    case 9118:
    case 9310:
    case 9312: answer.status = kHostEnabled; return answer;
    default: break;
    }
    // 9135 lies in the range but has no disk rule, so it ends up disabled.
    if ((command >= 9132 && command <= 9135) || (command >= 9141 && command <= 9143)) {
        if (where.context != kContextVirtualDisk)
            return answer;
        return VirtualDiskHostRules(command, disk);
    }
    if ((command >= 9301 && command <= 9305) || command == 9311) {
        // Only these two contexts are turned away. With no selection the device rules still run,
        // and a device that was not found gives disabled.
        if (where.context == kContextController || where.context == kContextVirtualDisk)
            return answer;
        return DeviceHostRules(command, device);
    }
    return answer;
}

void CopyCommandText(const FNCString& text, char* buffer, std::size_t capacity)
{
    if (!buffer || capacity == 0)
        return;
    // One byte is kept for the terminator, and the check above stops capacity - 1 from wrapping
    // around at 0. With capacity 5, "&Initialize" is cut to "&Ini".
    const std::size_t n = std::min<std::size_t>(text.Length(), capacity - 1);
    std::memcpy(buffer, text.Data(), n);
    buffer[n] = '\0';
}

} // namespace storageview

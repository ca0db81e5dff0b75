#pragma once
// What the agent program makes of a controller event besides its event-log
// line: an SNMP trap for the managers of the client list, and a message to
// the event services of the hosts it names.
//
//   trap     PostTrap(code, subsystem name, the event's text or "")
//   message  PostEvent(subsystem name, the controller's status values), for
//            an event with a text:
//            - a device that failed or was removed: always (the event
//              service pages each message whose status holds a failed digit,
//              so each failed disk pages, a second one of the same status
//              too), but when the last message told, with the same status
//              and in the same status poll, of a failure that was not a
//              disk's (the rebuild that the disk's failure stopped, seen
//              first): that was its page;
//            - another failure (a virtual disk dead or degraded, a rebuild
//              that failed or stopped): unless the last message posted about
//              the subsystem told of a failure with the same status (the
//              disk's failure that made the virtual disk degraded is one
//              change, one message, one page);
//            - any other change (a rebuild started or ended, a device or
//              virtual disk back to optimal): when the status changed since
//              the last message the event service took or is being sent, so
//              that a rebuild that starts after a failure pages nobody
//
// The subsystem name is the controller's port name without its colon
// ("\\.\scsi0"). The status values are the 11 digits that the text
// protocol's "103|name|" answers for the controller:
//   digit 0   1 when a system drive is critical (or rebuilding), 2 when one
//             is offline
//   digit 1   2 when a configured device is dead (failed or gone from its
//             slot)
//   digit 10  2 when a system drive is not online
// and 0 everywhere else (all 0: optimal).
#include "foundation/FNCString.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>

class CMOController;
class CMOObject;
class ControllerDevice;
class EventForwarderThread;
class TrapGeneratorThread;

namespace hd::agent {

inline constexpr std::size_t kSubsystemStatusDigits = 11;

// The controller an event's object belongs to (the controller itself, or the
// controller above a device, drive, drive group, partition or board); null
// when it has none.
CMOController* EventController(CMOObject* object);
// The port name without its colon: "\\.\scsi0:" gives "\\.\scsi0".
std::string SubsystemName(const FNCString& portName);

// The status values of a controller from its last refresh.
std::array<std::uint8_t, kSubsystemStatusDigits> SubsystemStatusValues(const ControllerDevice& device);
// The same as 11 digits.
std::string SubsystemStatusString(const ControllerDevice& device);

// A status goes to the event service once until it changes, and again when
// its message was not delivered. True when the status differs from the one
// on its way to the service or, with none on its way, from the last one the
// service took (none the first time, or after a message that was lost).
bool IsNewForwardedStatus(const std::string& subsystem, const std::string& status);
// A message with the status was queued with `ticket` (0: it was not).
void ForwardedStatusPosted(const std::string& subsystem, const std::string& status, std::uint64_t ticket);
// The forwarder's word on a ticket: the service took it, or it was lost.
void ForwardedStatusSettled(std::uint64_t ticket, bool delivered);
// Makes the forwarder tell ForwardedStatusSettled of its tickets.
void ListenForDeliveries(EventForwarderThread& forwarder);

// How the message path treats an event code (see above).
enum class ForwardKind { kDeviceFailure, kFailure, kChange };
ForwardKind ForwardKindOf(std::int32_t code);

// Posts one event to the outputs that run (either may be null).
void PostEventOutputs(TrapGeneratorThread* traps, EventForwarderThread* forwarder, CMOObject* object,
                      std::int32_t code, std::uint8_t b1, std::uint8_t b2, std::uint8_t b3);

// What a controller already holds when the agent starts (a disk that failed
// while the agent was down): each failed device (code 3), each dead (0x80)
// or degraded (0x82) virtual disk, told once through `tell`, devices first,
// under the controller's access lock.
using StandingEventSink = std::function<void(CMOObject* object, std::int32_t code)>;
void TellStandingFailures(CMOController& controller, const StandingEventSink& tell);

} // namespace hd::agent

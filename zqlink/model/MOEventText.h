#pragma once
// Event texts: one controller event, given as its code and the managed object
// it concerns, turned into the seven fields of an event report.
//
// Codes 1-23 concern a physical device, 0x80-0x94 a virtual disk (logical
// drive), 0x100-0x10D, 0x110 and 0x111 the controller. For a code without a
// text, or an object that is not of the code's kind, no output is touched (the
// message stays as the caller gave it, normally empty: report nothing).
#include "foundation/FNCString.h"

#include <cstdint>

class CMOObject;

// A controller event code: 1-23 physical device, 128-148 virtual disk, 256-273
// controller.
using ControllerEventCode = std::int32_t;

// Severities of the event report.
enum MOEventSeverity {
    kMOEventInformation = 0,
    kMOEventWarning = 1,
    kMOEventAlarm = 2,
};

// Date "%d-%m-%Y" and time "%H:%M:%S" (local zone) of the object's last event,
// the source (host name of the agent above the controller; empty when the
// chain has a gap), the location, the category, the severity and the message.
void ControllerEventText(CMOObject* object, std::int32_t code, std::uint8_t byte1, std::uint8_t byte2,
                         std::uint8_t byte3, FNCString& date, FNCString& time, FNCString& source,
                         FNCString& location, FNCString& category, std::int32_t& severity, FNCString& message);

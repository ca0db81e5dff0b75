#pragma once
// How the agent side's objects report controller events: the event code and
// its three byte parameters, with the object concerned. Reporting never blocks
// and never needs an applet session; with no reporter set the event goes
// nowhere. The agent program connects its outputs (event log, traps, event
// forwarder) through SetControllerEventReporter.
#include <cstdint>
#include <functional>

class CMOObject;

using MOControllerEventReporter =
    std::function<void(CMOObject* object, std::int32_t code, std::uint8_t b1, std::uint8_t b2, std::uint8_t b3)>;

// Replaces the process's reporter (an empty function: none). Returns the one
// it replaced.
MOControllerEventReporter SetControllerEventReporter(MOControllerEventReporter reporter);
// Hands one event to the reporter; a reporter that throws is ignored.
void ReportAgentEvent(CMOObject* object, std::int32_t code, std::uint8_t b1 = 0xFF, std::uint8_t b2 = 0xFF,
                      std::uint8_t b3 = 0xFF);

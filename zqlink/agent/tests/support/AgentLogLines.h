#pragma once
// What the agent side wrote to the event log under its own source.
#include "platform/eventlog/EventLog.h"
#include "zqlink/controller/AgentLog.h"

#include <cstdint>
#include <string>
#include <vector>

// The first string of each of the agent's records with `eventId` (its log
// messages unless told), oldest first.
inline std::vector<std::string> AgentLogLines(std::uint32_t eventId = kLogMessageEventId)
{
    std::vector<std::string> lines;
    for (const auto& r : hd::eventlog::ReadEventLog())
        if (r.source == kAgentEventSource && r.eventId == eventId && !r.strings.empty())
            lines.push_back(r.strings[0]);
    return lines;
}

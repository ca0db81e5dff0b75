#pragma once
// The agent monitor: every "Monitor Rate" minutes it reads the console's
// monitor list, asks each subsystem's agent (or its type's status library)
// for the subsystem's status, and reports a lost subsystem once and its
// return once. The failure log "Monitor.log" is its memory of the lost ones,
// across restarts of the service.
#include "platform/win32/WinTypes.h"
#include "qelm/db/EventSettings.h"

#include <atomic>
#include <set>
#include <string>

namespace warden {

inline constexpr const char* kMonitorLogFile = "Monitor.log";
inline constexpr const char* kMonitorTempFile = "Monitor.tmp";
inline constexpr DWORD kDefaultMonitorRate = qelm::evw::kDefaultMonitorRate; // minutes, as Preferences shows

// What the monitor keeps from cycle to cycle besides the failure log.
struct MonitorState {
    bool unsupportedReported = false;           // the list's format was reported
    std::set<std::string> unloadableReported;    // status libraries reported as not loadable
    // Set by the stop: the request in progress ends at once and the cycle
    // ends without judging the entry it was asking about. Null: never.
    const std::atomic<bool>* abort = nullptr;
};

// Ends the request in progress of the monitor thread and its cycle (the stop
// sets the thread's stop event too).
void AbortAgentMonitor();

// SIGHUP: the monitor reads its rate and the monitor list at once and runs a
// cycle over them (after the one under way, if any); the rate's countdown
// starts again from there.
void RequestMonitorCycle();
// "Monitor Rate" in minutes: 30 when it cannot be read or is 0.
DWORD MonitorRate();

// How long (process clock) a cycle waits for the mutex of the monitor list,
// which the console holds while it writes the list; a stop ends the wait at
// once.
inline constexpr DWORD kListLockWaitMs = 30000;

// One cycle over the monitor list; false when the list could not be opened,
// or another program held its mutex for kListLockWaitMs (the caller pauses
// before the next try).
bool RunMonitorCycle(MonitorState& state);

// a.b.c.d as a×2^24 + b×2^16 + c×2^8 + d; 0 for any other text.
DWORD MonitorAddress(const std::string& text);

} // namespace warden

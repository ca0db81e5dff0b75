// The SNMP intake's thread and its slot in the service: the trap profile set
// is loaded before the thread starts and emptied after it has ended.
#include "eventwarden/EventWarden.h"
#include "eventwarden/TrapProfiles.h"
#include "platform/snmp/Snmp.h"
#include "platform/win32/Sync.h"
#include "platform/win32/Thread.h"

#include <cstdio>

namespace warden {

namespace {

std::unique_ptr<TrapProfileSet> g_trapProfiles;

// Every waiting trap onto the main queue, or dropped.
void TakeTraps(const TrapProfileSet& set)
{
    for (;;) {
        AsnObjectIdentifier enterprise{0, nullptr};
        AsnNetworkAddress address{nullptr, 0, FALSE};
        AsnInteger generic = 0;
        AsnInteger specific = 0;
        AsnTimeticks timeStamp = 0;
        SnmpVarBindList bindings{nullptr, 0};
        if (!SnmpMgrGetTrap(&enterprise, &address, &generic, &specific, &timeStamp, &bindings))
            return;
        if (SnmpTrapEventRecord* event =
                BuildTrapEvent(set, enterprise, address, generic, specific, timeStamp, bindings))
            QueueEvent(event);
    }
}

DWORD SnmpTrapThread(LPVOID parameter)
{
    HANDLE stopEvent = static_cast<HANDLE>(parameter);
    const TrapProfileSet& set = *g_trapProfiles;
    HANDLE trapEvent = nullptr;
    if (!SnmpMgrTrapListen(&trapEvent)) {
        // No traps to wait for: say so once and wait for the stop alone.
        if (DebugMode())
            std::printf("SnmpMgrTrapListen failed on port %u\n", static_cast<unsigned>(hd::snmp::TrapPort()));
        ReportServiceEvent("SnmpMgrTrapListen");
        WaitForSingleObject(stopEvent, INFINITE);
        return 0;
    }
    if (DebugMode())
        std::printf("SNMP traps on port %u, receive buffer %d bytes\n", static_cast<unsigned>(hd::snmp::TrapListenPort()),
                    hd::snmp::TrapReceiveBufferSize());
    const HANDLE handles[2] = {stopEvent, trapEvent};
    for (;;) {
        const DWORD woken = WaitForMultipleObjects(2, handles, FALSE, INFINITE);
        if (woken == WAIT_OBJECT_0)
            return 0;
        if (woken != WAIT_OBJECT_0 + 1) {
            // A wait that fails would fail again: the stop event alone ends it.
            ReportServiceEvent("WaitForMultipleObjects");
            WaitForSingleObject(stopEvent, INFINITE);
            return 0;
        }
        // Cleared before the fetch, so a trap that comes during it sets the event again.
        ResetEvent(trapEvent);
        TakeTraps(set);
    }
}

} // namespace

TrapProfileSet* TrapProfiles()
{
    return g_trapProfiles.get();
}

HANDLE StartSnmpTrapThread(HANDLE stopEvent)
{
    g_trapProfiles = std::make_unique<TrapProfileSet>();
    LoadTrapProfiles(*g_trapProfiles);
    return CreateThread(nullptr, 0, SnmpTrapThread, stopEvent, 0, nullptr);
}

void EndSnmpTrapThread()
{
    hd::snmp::TrapListenClose();
    g_trapProfiles.reset();
}

} // namespace warden

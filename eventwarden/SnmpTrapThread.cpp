// The SNMP intake's thread and its slot in the service: the trap profile set
// is loaded before the thread starts and emptied after it has ended.
#include "eventwarden/EventJournal.h"
#include "eventwarden/EventWarden.h"
#include "eventwarden/KnownHosts.h"
#include "eventwarden/TrapProfiles.h"
#include "platform/snmp/Snmp.h"
#include "platform/win32/Sync.h"
#include "platform/win32/Thread.h"

#include <arpa/inet.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace warden {

namespace {

std::unique_ptr<TrapProfileSet> g_trapProfiles;

// The event of a trap as it came, or null when it is dropped.
SnmpTrapEventRecord* EventOfTrap(const TrapProfileSet& set, const hd::snmp::Trap& trap)
{
    AsnObjectIdentifier enterprise{0, nullptr};
    AsnNetworkAddress address{nullptr, 0, FALSE};
    AsnInteger generic = 0;
    AsnInteger specific = 0;
    AsnTimeticks timeStamp = 0;
    SnmpVarBindList bindings{nullptr, 0};
    if (!hd::snmp::TrapFields(trap, &enterprise, &address, &generic, &specific, &timeStamp, &bindings))
        return nullptr;
    return BuildTrapEvent(set, enterprise, address, generic, specific, timeStamp, bindings);
}

// Every waiting trap onto the main queue, or dropped. The traps of agents
// the console knows are kept in the journal as they came, those taken
// together with one sync; the others may give way to newer ones.
void TakeTraps(const TrapProfileSet& set)
{
    constexpr std::size_t kBatch = 256;
    CEventQueue& queue = WardenApp().MainQueue();
    for (;;) {
        std::vector<std::unique_ptr<EventRecord>> batch;
        std::vector<EventRecord*> kept;
        hd::snmp::Trap trap;
        while (batch.size() < kBatch && hd::snmp::TakeTrap(trap)) {
            std::unique_ptr<EventRecord> event(EventOfTrap(set, trap));
            if (!event)
                continue;
            // The room kept for a known agent goes by the address the
            // datagram came from, not by the agent address the trap names,
            // which anyone may write.
            event->m_KnownHost = trap.source != 0 && WardenKnownHosts().IsKnown(ntohl(trap.source));
            if (event->m_KnownHost) {
                const std::vector<std::uint8_t> message = hd::snmp::EncodeTrap(trap);
                event->m_TrapMessage.assign(message.begin(), message.end());
                kept.push_back(event.get());
            }
            batch.push_back(std::move(event));
        }
        if (batch.empty())
            return;
        WardenJournal().AcceptAll(kept);
        for (auto& event : batch) {
            if (event->m_JournalId != 0)
                queue.PutHeld(event.release()); // kept in the journal when the service stops meanwhile
            else
                queue.Put(event.release());
        }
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

std::unique_ptr<EventRecord> TrapEventFromJournal(const EventRecord& kept)
{
    hd::snmp::Trap trap;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(kept.m_TrapMessage.data());
    if (!g_trapProfiles || !hd::snmp::DecodeTrap(bytes, kept.m_TrapMessage.size(), trap))
        return nullptr;
    std::unique_ptr<EventRecord> event(EventOfTrap(*g_trapProfiles, trap));
    if (!event)
        return nullptr;
    event->m_TrapMessage = kept.m_TrapMessage;
    event->m_JournalId = kept.m_JournalId;
    event->m_StartedPrograms = kept.m_StartedPrograms;
    event->m_KnownHost = true;
    return event;
}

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

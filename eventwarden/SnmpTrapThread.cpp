// The SNMP intake's thread and its slot in the service: the trap profile set
// is loaded before the thread starts and emptied after it has ended.
#include "eventwarden/EventJournal.h"
#include "eventwarden/EventWarden.h"
#include "eventwarden/KnownHosts.h"
#include "eventwarden/TrapProfiles.h"
#include "platform/snmp/Snmp.h"
#include "platform/win32/Clock.h"
#include "platform/win32/FormatMessage.h"
#include "platform/win32/LastError.h"
#include "platform/win32/Sync.h"
#include "platform/win32/Thread.h"

#include <arpa/inet.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace warden {

namespace {

// The set the SNMP thread reads. Sets read before a reload are kept until
// the thread ends: the events already taken point into them.
std::mutex g_trapProfilesLock;
std::unique_ptr<TrapProfileSet> g_trapProfiles;
std::vector<std::unique_ptr<TrapProfileSet>> g_earlierTrapProfiles;

const TrapProfileSet* CurrentTrapProfiles()
{
    std::lock_guard<std::mutex> hold(g_trapProfilesLock);
    return g_trapProfiles.get();
}
// The listener's trap event, from the start of the thread on.
HANDLE g_trapEvent = nullptr;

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

// A burst of traps the service cannot take ends when none has come for this
// long (process clock); the listener's count of what it dropped is looked at
// as often.
constexpr DWORD kDropQuietMs = 10000;

std::string DottedAgent(const std::string& bytes)
{
    if (bytes.size() != 4)
        return "an address that is not IPv4";
    std::string text;
    for (std::size_t i = 0; i < 4; ++i)
        text += (i ? "." : "") + std::to_string(static_cast<unsigned char>(bytes[i]));
    return text;
}

std::string TrapWords(const hd::snmp::Trap& trap)
{
    std::string enterprise;
    for (UINT arc : trap.enterprise)
        enterprise += (enterprise.empty() ? "" : ".") + std::to_string(arc);
    return "enterprise " + enterprise + " generic " + std::to_string(trap.genericTrap) + " specific " +
           std::to_string(trap.specificTrap) + " from " + DottedAgent(trap.agentAddress);
}

// The traps the service drops unread (no trap profile takes them, another
// SNMP version, no trap at all): one line when a burst of them begins, and
// one with the counts when it has ended.
class DropReport {
public:
    DropReport() : m_datagrams(hd::snmp::DroppedDatagrams()), m_versions(hd::snmp::DroppedOtherVersions()) {}

    void NoProfile(const hd::snmp::Trap& trap)
    {
        ++m_noProfile;
        Began("a trap that no trap profile takes (" + TrapWords(trap) + ")");
    }
    // Ends the burst when nothing was dropped for kDropQuietMs.
    void EndWhenQuiet()
    {
        if (m_open && hd::win32::ClockNow() - m_lastDrop >= kDropQuietMs)
            End();
    }
    // Takes in what the listener dropped since the last look.
    void LookAtListener()
    {
        const std::uint64_t datagrams = hd::snmp::DroppedDatagrams();
        const std::uint64_t versions = hd::snmp::DroppedOtherVersions();
        const std::uint64_t otherVersions = versions - m_versions;
        const std::uint64_t malformed = (datagrams - m_datagrams) - otherVersions;
        m_datagrams = datagrams;
        m_versions = versions;
        m_otherVersions += otherVersions;
        m_malformed += malformed;
        if (otherVersions)
            Began("an SNMPv2c or v3 notification (only SNMPv1 traps are read)");
        else if (malformed)
            Began("a datagram that is no well-formed SNMPv1 trap");
    }
    // The wait before the next look.
    DWORD Wait() const { return kDropQuietMs; }
    // The burst has ended: its counts.
    void End()
    {
        if (!m_open)
            return;
        std::printf("%s: dropped %llu SNMP traps in that burst: %llu that no trap profile takes, %llu of another "
                    "SNMP version, %llu malformed\n",
                    kServiceName, static_cast<unsigned long long>(m_noProfile + m_otherVersions + m_malformed),
                    static_cast<unsigned long long>(m_noProfile), static_cast<unsigned long long>(m_otherVersions),
                    static_cast<unsigned long long>(m_malformed));
        std::fflush(stdout);
        m_open = false;
        m_noProfile = m_otherVersions = m_malformed = 0;
    }

private:
    void Began(const std::string& first)
    {
        m_lastDrop = hd::win32::ClockNow();
        if (m_open)
            return;
        m_open = true;
        std::printf("%s: dropping SNMP traps, the first %s; the count follows when they stop\n", kServiceName,
                    first.c_str());
        std::fflush(stdout);
    }

    std::uint64_t m_datagrams;
    std::uint64_t m_versions;
    bool m_open = false;
    std::uint64_t m_lastDrop = 0;
    std::uint64_t m_noProfile = 0;
    std::uint64_t m_otherVersions = 0;
    std::uint64_t m_malformed = 0;
};

// Every waiting trap onto the main queue, or dropped. The traps of agents
// the console knows are kept in the journal as they came, those taken
// together with one sync; the others may give way to newer ones.
void TakeTraps(const TrapProfileSet& set, DropReport& drops)
{
    constexpr std::size_t kBatch = 256;
    CEventQueue& queue = WardenApp().MainQueue();
    for (;;) {
        std::vector<std::unique_ptr<EventRecord>> batch;
        std::vector<EventRecord*> kept;
        hd::snmp::Trap trap;
        while (batch.size() < kBatch && hd::snmp::TakeTrap(trap)) {
            std::unique_ptr<EventRecord> event(EventOfTrap(set, trap));
            if (!event) {
                drops.NoProfile(trap);
                continue;
            }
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
    HANDLE trapEvent = g_trapEvent;
    if (DebugMode())
        std::printf("SNMP traps on port %u, receive buffer %d bytes\n", static_cast<unsigned>(hd::snmp::TrapListenPort()),
                    hd::snmp::TrapReceiveBufferSize());
    const HANDLE handles[2] = {stopEvent, trapEvent};
    DropReport drops;
    for (;;) {
        const DWORD woken = WaitForMultipleObjects(2, handles, FALSE, drops.Wait());
        if (woken == WAIT_OBJECT_0) {
            drops.LookAtListener();
            drops.End();
            return 0;
        }
        if (woken == WAIT_TIMEOUT) {
            drops.LookAtListener();
            drops.EndWhenQuiet();
            continue;
        }
        if (woken != WAIT_OBJECT_0 + 1) {
            // A wait that fails would fail again: the stop event alone ends it.
            ReportServiceEvent("WaitForMultipleObjects");
            WaitForSingleObject(stopEvent, INFINITE);
            return 0;
        }
        // Cleared before the fetch, so a trap that comes during it sets the event again.
        ResetEvent(trapEvent);
        TakeTraps(*CurrentTrapProfiles(), drops);
        drops.LookAtListener();
        drops.EndWhenQuiet();
    }
}

} // namespace

std::unique_ptr<EventRecord> TrapEventFromJournal(const EventRecord& kept)
{
    hd::snmp::Trap trap;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(kept.m_TrapMessage.data());
    const TrapProfileSet* set = CurrentTrapProfiles();
    if (!set || !hd::snmp::DecodeTrap(bytes, kept.m_TrapMessage.size(), trap))
        return nullptr;
    std::unique_ptr<EventRecord> event(EventOfTrap(*set, trap));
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
    std::lock_guard<std::mutex> hold(g_trapProfilesLock);
    return g_trapProfiles.get();
}

std::size_t ReloadTrapProfiles()
{
    auto set = std::make_unique<TrapProfileSet>();
    LoadTrapProfiles(*set);
    const std::size_t count = set->profiles.size();
    std::lock_guard<std::mutex> hold(g_trapProfilesLock);
    if (!g_trapProfiles)
        return count; // the service is not running: nothing reads them
    g_earlierTrapProfiles.push_back(std::move(g_trapProfiles));
    g_trapProfiles = std::move(set);
    return count;
}

HANDLE StartSnmpTrapThread(HANDLE stopEvent)
{
    {
        auto set = std::make_unique<TrapProfileSet>();
        LoadTrapProfiles(*set);
        std::lock_guard<std::mutex> hold(g_trapProfilesLock);
        g_trapProfiles = std::move(set);
    }
    // The port is bound before the service says it runs: without it the
    // service does not start.
    g_trapEvent = nullptr;
    if (!SnmpMgrTrapListen(&g_trapEvent)) {
        const DWORD error = GetLastError();
        std::fflush(stdout);
        std::fprintf(stderr, "SnmpMgrTrapListen failed on port %u/udp (snmp-trap): %s\n",
                     static_cast<unsigned>(hd::snmp::TrapPort()),
                     error == ERROR_ACCESS_DENIED       ? "Permission denied"
                     : error == ERROR_SHARING_VIOLATION ? "Address already in use"
                                                        : hd::win32::LinuxErrorText(error).c_str());
        std::fflush(stderr);
        ReportServiceEvent("SnmpMgrTrapListen");
        return nullptr;
    }
    return CreateThread(nullptr, 0, SnmpTrapThread, stopEvent, 0, nullptr);
}

void EndSnmpTrapThread()
{
    hd::snmp::TrapListenClose();
    std::lock_guard<std::mutex> hold(g_trapProfilesLock);
    g_trapProfiles.reset();
    g_earlierTrapProfiles.clear();
}

} // namespace warden

#pragma once
// The event record: what every intake of the event service puts on the main
// queue and the run loop takes off it, one event at a time.
#include "platform/win32/WinTypes.h"

#include <cstdint>
#include <set>
#include <string>

class CDaoDatabase;
class TrapProfile; // a registry trap profile; the SNMP intake owns them

// Event log ids of the service's message table (every text "%1 %2\r\n").
inline constexpr DWORD kEventIdInformation = 0x60000100;
inline constexpr DWORD kEventIdWarning = 0xA0000102;
inline constexpr DWORD kEventIdError = 0xE0000101;

class EventRecord {
public:
    // Kinds.
    static constexpr LONG kStatusEvent = 1; // its status string is what counts
    static constexpr LONG kArrayTrap = 2;   // a trap of the built-in array profile, not yet a status event
    static constexpr LONG kProfileTrap = 3; // a trap matched by a registry trap profile
    // Flags.
    static constexpr DWORD kLookupHost = 0x1; // the host alias is looked up by address first

    // Severities of traps.
    static constexpr LONG kSeverityUnknown = 1;
    static constexpr LONG kSeverityOk = 2;
    static constexpr LONG kSeverityMinor = 3;
    static constexpr LONG kSeverityMajor = 4;
    static constexpr LONG kSeverityFatal = 5;

    EventRecord() = default;
    explicit EventRecord(LONG kind) : m_Kind(kind) {}
    virtual ~EventRecord() = default;
    EventRecord(const EventRecord&) = delete;
    EventRecord& operator=(const EventRecord&) = delete;

    // The event-log id by severity: minor a warning, major and fatal an error,
    // anything else information.
    DWORD GetEventLogId() const;

    // The event procedure for the event's subsystem on its host address: the
    // subsystem's own, else its host's, else the first of the host's folders
    // and their parents that has one. 0 for none, also when the database
    // cannot answer (one line says why).
    LONG FindEventProcedure(CDaoDatabase* database) const;

    std::string m_HostName;
    std::string m_SubsystemName;
    std::string m_StatusString;
    std::string m_Spare;
    DWORD m_HostAddress = 0; // IPv4, the first octet in the highest byte
    LONG m_Kind = 0;
    LONG m_Severity = 0;
    std::string m_Message;
    TrapProfile* m_TrapProfile = nullptr; // not owned
    DWORD m_Flags = 0;
    // The event's number in the journal of accepted events; 0 for an event
    // that is not kept there (a trap), which a full queue may drop.
    std::uint64_t m_JournalId = 0;
    // Its notification's program starts, numbered from 1 in the order its
    // procedure makes them: the number this run has come to, and those a run
    // before had made (read back from the journal), which are not made again.
    unsigned m_ProgramStarts = 0;
    std::set<unsigned> m_StartedPrograms;
    // A trap kept in the journal: its message as it came (the trap is built
    // from it again when it is read back). Empty for other events.
    std::string m_TrapMessage;
    // From a host the console database knows: it has room in the queue that
    // the messages of unknown hosts never take.
    bool m_KnownHost = false;
    // A trap that pages nobody, since what it tells was paged with the trap
    // before it (see NoteFollowingTrap); looked at once per event.
    bool m_PageFolded = false;
    bool m_FoldNoted = false;
};

// Every intake's one way onto the main event queue (which then owns the record).
// A journaled event waits for room while the queue is full and is deleted
// (kept in the journal for the next start) when the service stops meanwhile;
// any other event takes the place of the oldest that is not journaled.
void QueueEvent(EventRecord* event);

// Keeps a status event in the journal of accepted events (appended and
// synced) until its procedure has run; false when the journal is not open or
// cannot be written (the event is then handled all the same).
bool JournalEvent(EventRecord& event);

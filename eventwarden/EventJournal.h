#pragma once
// The journal of accepted events. A status event that the service has taken
// from a sender (or found itself) is appended to "EventWarden.jnl" in the
// data root and synced to the disk before the sender's connection is closed;
// once its procedure has run, its end is appended. At the next start the
// events without an end are read back and handled first, so a crash or a
// stop with events still queued loses none of them. The file is private
// (0600) and is cut back whenever no event is open, or rewritten with the
// open ones alone once it has grown.
//
// An event whose procedure was under way when the process died runs again,
// unless it had already started a program for a notification (a mail or a
// script): that is marked just before the start, and such an event is not
// run a second time.
#include "eventwarden/EventRecord.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace warden {

inline constexpr const char* kEventJournalFile = "EventWarden.jnl";

class EventJournal {
public:
    // The journal is rewritten with the open events alone once it is larger.
    static constexpr std::size_t kCompactBytes = 256 * 1024;

    explicit EventJournal(std::size_t compactBytes = kCompactBytes) : m_compactBytes(compactBytes) {}
    ~EventJournal();
    EventJournal(const EventJournal&) = delete;
    EventJournal& operator=(const EventJournal&) = delete;

    // Opens the journal at `path` (made when missing) and answers the events
    // it holds without an end, oldest first, each with its journal number;
    // they stay open until they are finished. False (and nothing journaled
    // from then on) when the file cannot be used.
    bool Open(const std::filesystem::path& path, std::vector<std::unique_ptr<EventRecord>>& unfinished);
    void Close();
    bool IsOpen() const;

    // Numbers the event, appends it and syncs the file (one sync covers the
    // events that several threads appended meanwhile); false when the
    // journal is not open or the write failed (the event stays unnumbered).
    bool Accept(EventRecord& event);
    // Marks the event's notification as begun (once; written, not synced:
    // it outlives the process, and after a system crash the event runs again).
    void Begin(std::uint64_t id);
    // Appends the end of the event with this number.
    void Finish(std::uint64_t id);
    // Events accepted and not finished.
    std::size_t OpenEvents() const;

    // The line of an accepted event and its reading back (false for a line
    // that is not one, such as the torn last line of a crash).
    static std::string AcceptLine(std::uint64_t id, const EventRecord& event);
    static bool ReadAcceptLine(std::string_view line, std::uint64_t& id, EventRecord& event);

private:
    bool Write(const std::string& line); // under m_lock
    bool Sync();                         // under both locks
    void Report(bool ok);                // under m_lock
    bool Rewrite(); // the open events alone, replacing the file whole

    const std::size_t m_compactBytes;
    // m_syncLock is taken before m_lock. The descriptor changes only under
    // both, so a sync under m_syncLock alone may use it.
    std::mutex m_syncLock;
    std::uint64_t m_synced = 0;   // appends that are on the disk (m_syncLock)
    std::uint64_t m_appended = 0; // appends written (m_lock)
    mutable std::mutex m_lock;
    std::filesystem::path m_path;
    int m_fd = -1;
    std::uint64_t m_nextId = 1;
    std::uint64_t m_size = 0;
    std::map<std::uint64_t, std::string> m_open; // number -> its line
    std::set<std::uint64_t> m_begun;
    bool m_failing = false;                      // a write failed and was reported
};

// The service's journal.
EventJournal& WardenJournal();

} // namespace warden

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
// and the notification programs (a mail or a script) it had started are not
// started a second time. The mark of such a start is written by the started
// process itself, after it came to be and before it runs the program, so a
// death of the service at any moment never leaves a mark without the program
// (an event that would not run at all) nor a program without its mark (one
// that would run twice). A file written by an older service may mark a whole
// event as begun: that event is not run again.
//
// The service holds a lock on the file while it is open. A started process
// shares it until it runs its program, so a service started after a crash
// reads the journal only once every such mark is in the file.
#include "eventwarden/EventRecord.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace hd::process {
struct ChildNote;
}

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
    // it holds without an end, oldest first, each with its journal number and
    // the program starts that had been made for it; they stay open until they
    // are finished. False when the file cannot be written (a full disk, no
    // free inodes; OpenError tells why): the events read back are answered
    // all the same and stay open, nothing new is taken, and every accept
    // tries to write the journal again (TryReopen), at most once every
    // kReopenMs. While another process holds the file's lock (at most
    // kLockWait) the journal is not read.
    static constexpr int kLockWaitSeconds = 30;
    static constexpr std::uint64_t kReopenMs = 1000;
    bool Open(const std::filesystem::path& path, std::vector<std::unique_ptr<EventRecord>>& unfinished);
    // Writes the journal of a failed open again (the events still open);
    // true when it is open now.
    bool TryReopen();
    // The errno of the last open or try that could not write the file; 0 when open.
    int OpenError() const;
    void Close();
    bool IsOpen() const;
    // The last open found a journal that could not be read nor moved aside:
    // the events in it would be lost if the service went on.
    bool Unusable() const;

    // Numbers the event, appends it and syncs the file (one sync covers the
    // events that several threads appended meanwhile); false when the
    // journal is not open or the write failed (the event stays unnumbered).
    bool Accept(EventRecord& event);
    // As Accept for several events at once: one append and one sync for all
    // (false, and none numbered, when they could not be written).
    bool AcceptAll(std::span<EventRecord* const> events);
    // Starts a notification program of the event: `slot` numbers the event's
    // program starts from 1, in the order its procedure makes them. `start`
    // makes the process and hands it the note (hd::process::CreateProcessNoting),
    // the mark that the process writes here itself; its answer is answered. The
    // mark is not synced: it outlives the service, and after a system crash
    // the program runs again. Without the journal (or the event in it) the
    // note is empty and the program is started all the same.
    using ProgramStart = std::function<bool(hd::process::ChildNote& note)>;
    bool StartProgram(std::uint64_t id, unsigned slot, const ProgramStart& start);
    // The line of a program start's mark.
    static std::string StartLine(std::uint64_t id, unsigned slot);
    // Appends the end of the event with this number. It is not synced by
    // itself: the next sync takes it (an accept's, SyncEnds, Close). A killed
    // service leaves it in the file all the same; only a system crash may
    // lose an end not yet synced, and its event then runs again.
    void Finish(std::uint64_t id);
    // Ends (or the cut of an empty journal) written and not yet synced.
    bool HasUnsynced() const;
    // True when the oldest of them has waited kEndSyncMs (process clock).
    static constexpr std::uint64_t kEndSyncMs = 50;
    bool SyncDue() const;
    // Syncs what waits; true when nothing is left to sync.
    bool SyncEnds();
    // Events accepted and not finished.
    std::size_t OpenEvents() const;

    // The line of an accepted event and its reading back (false for a line
    // that is not one, such as the torn last line of a crash). A trap is
    // kept as the message it came in (EventRecord::m_TrapMessage).
    static std::string AcceptLine(std::uint64_t id, const EventRecord& event);
    static bool ReadAcceptLine(std::string_view line, std::uint64_t& id, EventRecord& event);

private:
    bool Write(const std::string& line); // under m_lock
    bool Sync();                         // under both locks
    bool SyncWritten();                  // under m_syncLock alone
    void Report(bool ok);                // under m_lock
    bool Rewrite(); // the open events alone, replacing the file whole
    void NoteUnsynced(); // under m_lock

    const std::size_t m_compactBytes;
    // m_syncLock is taken before m_lock. The descriptor changes only under
    // both, so a sync under m_syncLock alone may use it.
    std::mutex m_syncLock;
    std::uint64_t m_synced = 0;   // appends that are on the disk (m_syncLock)
    std::uint64_t m_appended = 0; // appends written, and cuts (m_lock)
    std::uint64_t m_unsyncedSince = 0; // clock of the oldest change not synced, or 0 (m_lock)
    mutable std::mutex m_lock;
    std::filesystem::path m_path;
    int m_fd = -1;
    std::uint64_t m_nextId = 1;
    std::uint64_t m_size = 0;
    std::map<std::uint64_t, std::string> m_open; // number -> its line
    std::map<std::uint64_t, std::set<unsigned>> m_begun; // number -> its program starts marked
    bool m_failing = false;                      // a write failed and was reported
    bool m_torn = false;     // a failed write left a piece of a line that could not be cut off
    bool m_unusable = false; // the file could not be read nor moved aside
    int m_openError = 0;
    unsigned m_starting = 0;   // program starts under way, whose marks may come at any time (m_lock)
    bool m_sizeUnknown = false; // a write failed during one: m_size is read from the file after it
    std::uint64_t m_lastOpenTry = 0; // process clock
};

// The service's journal.
EventJournal& WardenJournal();

} // namespace warden

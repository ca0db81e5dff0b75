#include "eventwarden/EventJournal.h"

#include "platform/process/Process.h"
#include "platform/win32/Clock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace warden {

namespace {

constexpr char kAccepted = 'A';
constexpr char kFinished = 'D';
constexpr char kBegun = 'R';
// A program start whose program could not be run: its mark counts no more.
constexpr char kNotRun = 'U';
// An accepted trap: its message as it came, in hexadecimal.
constexpr char kTrap = 'T';

// Tabs separate the fields: a field's backslashes, tabs and line ends are
// escaped.
std::string Escape(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\0': out += "\\0"; break;
        default: out += c;
        }
    }
    return out;
}

bool Unescape(std::string_view text, std::string& out)
{
    out.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        if (++i == text.size())
            return false;
        switch (text[i]) {
        case '\\': out += '\\'; break;
        case 't': out += '\t'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case '0': out += '\0'; break;
        default: return false;
        }
    }
    return true;
}

std::vector<std::string_view> SplitTabs(std::string_view line)
{
    std::vector<std::string_view> fields;
    for (;;) {
        const std::size_t tab = line.find('\t');
        fields.push_back(line.substr(0, tab));
        if (tab == std::string_view::npos)
            return fields;
        line.remove_prefix(tab + 1);
    }
}

bool Number(std::string_view text, std::uint64_t& value, int base = 10)
{
    if (text.empty() || text.size() > 20)
        return false;
    const std::string copy(text);
    char* end = nullptr;
    errno = 0;
    const unsigned long long n = std::strtoull(copy.c_str(), &end, base);
    if (errno != 0 || *end != '\0' || copy[0] == '-' || copy[0] == '+')
        return false;
    value = n;
    return true;
}

std::string Hex(std::string_view bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

bool Unhex(std::string_view text, std::string& out)
{
    if (text.size() % 2 != 0)
        return false;
    const auto value = [](char c) {
        return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    };
    out.clear();
    out.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int high = value(text[i]);
        const int low = value(text[i + 1]);
        if (high < 0 || low < 0)
            return false;
        out += static_cast<char>(high << 4 | low);
    }
    return true;
}

bool WriteAll(int fd, const std::string& text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Waits for the lock of the journal at `path` that every service holds on
// its file, and with it the processes it started until they run their
// programs. The descriptor that holds it (-1 when the file cannot be opened).
int LockJournal(const std::filesystem::path& path)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(EventJournal::kLockWaitSeconds);
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR)
            continue;
        if (errno != EWOULDBLOCK || std::chrono::steady_clock::now() >= limit) {
            std::fprintf(stderr, "EventWardenSvc: the event journal %s is held by another process: it is read "
                         "without waiting for it\n",
                         path.c_str());
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return fd;
}

void SyncFolder(const std::filesystem::path& file)
{
    const int dir = ::open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

} // namespace

EventJournal::~EventJournal()
{
    Close();
}

std::string EventJournal::AcceptLine(std::uint64_t id, const EventRecord& event)
{
    const bool trap = !event.m_TrapMessage.empty();
    char head[96];
    std::snprintf(head, sizeof head, "%c\t%" PRIu64 "\t%ld\t%lu\t%08lX\t", trap ? kTrap : kAccepted, id,
                  static_cast<long>(event.m_Kind), static_cast<unsigned long>(event.m_Flags),
                  static_cast<unsigned long>(event.m_HostAddress));
    if (trap)
        return head + Hex(event.m_TrapMessage) + "\n";
    return head + Escape(event.m_HostName) + "\t" + Escape(event.m_SubsystemName) + "\t" +
           Escape(event.m_StatusString) + "\n";
}

bool EventJournal::ReadAcceptLine(std::string_view line, std::uint64_t& id, EventRecord& event)
{
    if (line.empty() || line.back() != '\n')
        return false;
    line.remove_suffix(1);
    const auto f = SplitTabs(line);
    std::uint64_t kind = 0, flags = 0, address = 0;
    const bool trap = f.size() == 6 && f[0].size() == 1 && f[0][0] == kTrap;
    if (!(trap || (f.size() == 8 && f[0].size() == 1 && f[0][0] == kAccepted)) || !Number(f[1], id) || id == 0 ||
        !Number(f[2], kind) || kind > 0x7fffffff || !Number(f[3], flags) || flags > 0xffffffffu ||
        !Number(f[4], address, 16) || address > 0xffffffffu)
        return false;
    if (trap) {
        if (f[5].empty() || !Unhex(f[5], event.m_TrapMessage))
            return false;
    } else if (!Unescape(f[5], event.m_HostName) || !Unescape(f[6], event.m_SubsystemName) ||
               !Unescape(f[7], event.m_StatusString)) {
        return false;
    }
    event.m_Kind = static_cast<LONG>(kind);
    event.m_Flags = static_cast<DWORD>(flags);
    event.m_HostAddress = static_cast<DWORD>(address);
    event.m_JournalId = id;
    event.m_KnownHost = true; // it took the room of one
    return true;
}

namespace {

// One line of the journal as it was read.
struct Record {
    char what = 0; // kAccepted (a trap too), kFinished, kBegun, kNotRun
    std::uint64_t id = 0;
    unsigned slot = 0; // of kBegun and kNotRun; 0 for an older service's mark of a whole event
    std::unique_ptr<EventRecord> event;
};

bool ReadRecord(std::string_view line, Record& r)
{
    r.event = std::make_unique<EventRecord>();
    if (EventJournal::ReadAcceptLine(line, r.id, *r.event)) {
        r.what = kAccepted;
        return true;
    }
    r.event.reset();
    if (line.empty() || line.back() != '\n')
        return false;
    const auto f = SplitTabs(line.substr(0, line.size() - 1));
    if (f.size() < 2 || f[0].size() != 1 || !Number(f[1], r.id) || r.id == 0)
        return false;
    r.what = f[0][0];
    std::uint64_t slot = 0;
    if (f.size() == 3 && (r.what == kBegun || r.what == kNotRun) && Number(f[2], slot) && slot != 0 &&
        slot <= 0xffffffffu) {
        r.slot = static_cast<unsigned>(slot);
        return true;
    }
    return f.size() == 2 && (r.what == kFinished || r.what == kBegun);
}

// A line that is not a record may be the torn piece of a write that failed,
// with a whole record behind it: the first record that ends the line is read.
bool ReadRecordAfterTear(std::string_view line, Record& r)
{
    for (std::size_t at = 1; at + 1 < line.size(); ++at) {
        const char c = line[at];
        if (line[at + 1] == '\t' &&
            (c == kAccepted || c == kTrap || c == kFinished || c == kBegun || c == kNotRun) &&
            ReadRecord(line.substr(at), r))
            return true;
    }
    return false;
}

// A name beside the journal that no file has yet: "<journal>.<what>", then
// with ".1", ".2" and so on.
std::filesystem::path AsideName(const std::filesystem::path& path, const char* what)
{
    const std::string base = path.string() + "." + what;
    std::error_code ec;
    std::filesystem::path name = base;
    for (int n = 1; std::filesystem::exists(name, ec) || ec; ++n)
        name = base + "." + std::to_string(n);
    return name;
}

} // namespace

bool EventJournal::Open(const std::filesystem::path& path, std::vector<std::unique_ptr<EventRecord>>& unfinished)
{
    std::lock_guard<std::mutex> syncing(m_syncLock);
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    m_path = path;
    m_open.clear();
    m_begun.clear();
    m_nextId = 1;
    m_size = 0;
    m_failing = false;
    m_torn = false;
    m_unusable = false;
    m_openError = 0;

    // What the last run left: accepted events without an end, in order. The
    // lock is held until the file is replaced by its rewrite.
    const int locked = LockJournal(path);
    std::string text;
    bool unreadable = false;
    int readError = 0;
    if (std::FILE* in = std::fopen(path.c_str(), "rb")) {
        char buffer[65536];
        std::size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0)
            text.append(buffer, n);
        if (std::ferror(in)) {
            unreadable = true;
            readError = errno;
        }
        std::fclose(in);
    } else if (errno != ENOENT) {
        unreadable = true;
        readError = errno;
    }
    // A journal that cannot be read whole is kept as it is, under a name of
    // its own, and the service goes on with a new one; when it cannot even
    // be moved aside the events in it would be lost, and the journal is not
    // used (the caller does not start).
    std::size_t damaged = 0;
    if (unreadable) {
        const std::filesystem::path aside = AsideName(path, "unreadable");
        if (::rename(path.c_str(), aside.c_str()) != 0) {
            std::fprintf(stderr, "EventWardenSvc: the event journal %s cannot be read (%s) nor moved aside (%s)\n",
                         path.c_str(), std::strerror(readError), std::strerror(errno));
            if (locked >= 0)
                ::close(locked);
            m_unusable = true;
            return false;
        }
        std::fprintf(stderr, "EventWardenSvc: the event journal %s cannot be read (%s): it is kept as %s and a new "
                     "one is begun\n",
                     path.c_str(), std::strerror(readError), aside.c_str());
        text.clear();
    }
    std::map<std::uint64_t, std::unique_ptr<EventRecord>> pending;
    std::map<std::uint64_t, std::set<unsigned>> begun;
    std::string_view rest(text);
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        if (end == std::string_view::npos)
            break; // the torn end of a crash
        const std::string_view line = rest.substr(0, end + 1);
        rest.remove_prefix(end + 1);
        Record r;
        if (!ReadRecord(line, r)) {
            ++damaged;
            if (!ReadRecordAfterTear(line, r))
                continue;
        }
        switch (r.what) {
        case kAccepted:
            pending[r.id] = std::move(r.event);
            break;
        case kBegun:
        case kNotRun:
            if (r.slot != 0) {
                // A program start of the event: the event runs again without
                // it, unless the start failed.
                if (pending.count(r.id) == 0)
                    break;
                if (r.what == kBegun)
                    begun[r.id].insert(r.slot);
                else
                    begun[r.id].erase(r.slot);
                break;
            }
            if (const auto found = pending.find(r.id); found != pending.end())
                std::printf("The notification of %s %s %s was under way when the service ended: it is not run "
                            "again\n",
                            found->second->m_HostName.c_str(), found->second->m_SubsystemName.c_str(),
                            found->second->m_StatusString.c_str());
            [[fallthrough]];
        default: // an end, or the mark of a whole event begun that older services wrote
            pending.erase(r.id);
            begun.erase(r.id);
        }
    }
    if (damaged > 0) {
        // The file as it was stays beside the new one.
        const std::filesystem::path aside = AsideName(path, "damaged");
        const int fd = ::open(aside.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        const bool kept = fd >= 0 && WriteAll(fd, text) && ::fdatasync(fd) == 0;
        if (fd >= 0)
            ::close(fd);
        std::fprintf(stderr, "EventWardenSvc: %zu lines of the event journal %s are not records%s%s\n", damaged,
                     path.c_str(), kept ? ": the file as it was is kept as " : "",
                     kept ? aside.c_str() : "");
    }
    // The open events are numbered again from 1, in their order: the numbers
    // of a run never come near the end of their range, whatever the file said.
    for (auto& [id, event] : pending) {
        const std::uint64_t renumbered = m_nextId++;
        event->m_JournalId = renumbered;
        if (const auto found = begun.find(id); found != begun.end()) {
            event->m_StartedPrograms = found->second;
            if (!found->second.empty()) {
                m_begun[renumbered] = found->second;
                std::printf("The notification of %s %s %s was under way when the service ended: the programs it "
                            "had started are not started again\n",
                            event->m_HostName.c_str(), event->m_SubsystemName.c_str(),
                            event->m_StatusString.c_str());
            }
        }
        m_open[renumbered] = AcceptLine(renumbered, *event);
    }
    const bool rewritten = Rewrite();
    m_openError = rewritten ? 0 : errno;
    m_lastOpenTry = hd::win32::ClockNow();
    if (locked >= 0)
        ::close(locked);
    // The events read back are handled all the same. Without a new file
    // they stay open here, and the file as it was keeps them, until a later
    // try (TryReopen) writes them and takes new events again.
    m_synced = m_appended;
    m_unsyncedSince = 0;
    for (auto& [id, event] : pending)
        unfinished.push_back(std::move(event));
    return rewritten;
}

bool EventJournal::TryReopen()
{
    std::lock_guard<std::mutex> syncing(m_syncLock);
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_fd >= 0)
        return true;
    if (m_path.empty() || m_unusable)
        return false;
    const std::uint64_t now = hd::win32::ClockNow();
    if (now - m_lastOpenTry < kReopenMs)
        return false;
    m_lastOpenTry = now;
    if (!Rewrite()) {
        m_openError = errno;
        return false;
    }
    m_openError = 0;
    m_synced = m_appended;
    m_unsyncedSince = 0;
    m_failing = false;
    std::fprintf(stderr, "EventWardenSvc: the event journal %s is written again: events are taken again\n",
                 m_path.c_str());
    return true;
}

int EventJournal::OpenError() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_fd >= 0 ? 0 : m_openError;
}

bool EventJournal::Rewrite()
{
    const std::filesystem::path temp = m_path.string() + ".new";
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    ::fchmod(fd, 0600);
    std::string text;
    for (const auto& [id, line] : m_open)
        text += line;
    for (const auto& [id, slots] : m_begun)
        for (const unsigned slot : slots)
            text += StartLine(id, slot);
    // The file it replaces is locked by this service; so is this one before
    // anyone can find it.
    (void)::flock(fd, LOCK_EX | LOCK_NB);
    if (!WriteAll(fd, text) || ::fdatasync(fd) != 0 || ::rename(temp.c_str(), m_path.c_str()) != 0) {
        const int error = errno;
        ::close(fd);
        ::unlink(temp.c_str());
        errno = error;
        return false;
    }
    SyncFolder(m_path);
    // The file is appended to through the descriptor it was written with.
    if (::fcntl(fd, F_SETFL, O_APPEND) != 0) {
        ::close(fd);
        return false;
    }
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = fd;
    m_size = text.size();
    return true;
}

void EventJournal::Close()
{
    std::lock_guard<std::mutex> syncing(m_syncLock);
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_fd >= 0 && m_synced < m_appended)
        Sync(); // the ends not yet synced
    if (m_fd >= 0)
        ::close(m_fd);
    m_unsyncedSince = 0;
    m_fd = -1;
    m_path.clear(); // nothing is opened again
    m_open.clear();
    m_begun.clear();
}

bool EventJournal::Unusable() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_unusable;
}

bool EventJournal::IsOpen() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_fd >= 0;
}

std::size_t EventJournal::OpenEvents() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_open.size();
}

bool EventJournal::Write(const std::string& line)
{
    // After a write that failed and whose piece could not be cut off, a line
    // end closes the piece: the next record begins a line of its own.
    const bool ok = m_torn ? WriteAll(m_fd, "\n" + line) : WriteAll(m_fd, line);
    if (ok) {
        m_size += line.size() + (m_torn ? 1 : 0);
        m_torn = false;
        ++m_appended;
    } else {
        // A short write (a full disk) leaves the piece of a line: it is cut
        // off, so the next record is not glued to it. While a program start
        // is under way its process may have written its mark behind m_size,
        // which a cut would take: the piece then stays, closed by the next
        // record's line end, and the size is taken from the file once the
        // start is over.
        const int error = errno;
        struct stat st {};
        if (::fstat(m_fd, &st) == 0 && static_cast<std::uint64_t>(st.st_size) != m_size) {
            if (m_starting > 0) {
                m_torn = true;
                m_sizeUnknown = true;
            } else if (::ftruncate(m_fd, static_cast<off_t>(m_size)) != 0) {
                m_torn = true;
            }
        }
        errno = error;
    }
    Report(ok);
    return ok;
}

void EventJournal::Report(bool ok)
{
    if (ok && m_failing)
        std::fprintf(stderr, "EventWardenSvc: the event journal is written again\n");
    else if (!ok && !m_failing)
        std::fprintf(stderr, "EventWardenSvc: the event journal %s cannot be written: %s\n", m_path.c_str(),
                     std::strerror(errno));
    m_failing = !ok;
}

bool EventJournal::Sync()
{
    const std::uint64_t upTo = m_appended;
    const bool ok = ::fdatasync(m_fd) == 0;
    if (ok) {
        m_synced = upTo;
        m_unsyncedSince = 0;
    }
    Report(ok);
    return ok;
}

bool EventJournal::Accept(EventRecord& event)
{
    EventRecord* one[] = {&event};
    return AcceptAll(one);
}

bool EventJournal::AcceptAll(std::span<EventRecord* const> events)
{
    if (events.empty())
        return true;
    if (!IsOpen() && !TryReopen())
        return false; // nothing is taken until the journal opens again
    std::uint64_t mine = 0;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (m_fd < 0)
            return false;
        // One append for them all.
        std::vector<std::string> lines;
        lines.reserve(events.size());
        std::string text;
        for (std::size_t i = 0; i < events.size(); ++i) {
            lines.push_back(AcceptLine(m_nextId + i, *events[i]));
            text += lines.back();
        }
        if (!Write(text))
            return false;
        for (std::size_t i = 0; i < events.size(); ++i) {
            const std::uint64_t id = m_nextId++;
            m_open.emplace(id, std::move(lines[i]));
            events[i]->m_JournalId = id;
        }
        mine = m_appended;
    }
    // One sync for every append made before it: threads that wrote meanwhile
    // find theirs done.
    std::lock_guard<std::mutex> syncing(m_syncLock);
    if (m_synced >= mine)
        return true;
    return SyncWritten();
}

namespace {

// The clock of a change not yet synced: the clock itself, never 0 (0 marks
// "nothing waits"), and never ahead of the clock, or the wait would read as
// an age of nearly 2^64 ms and every end be synced at once.
std::uint64_t UnsyncedMark() { return std::max<std::uint64_t>(hd::win32::ClockNow(), 1); }

} // namespace

bool EventJournal::SyncWritten()
{
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_fd < 0)
        return false;
    const int fd = m_fd;
    // The ends written before are on the disk with it. Writers go on
    // meanwhile: the descriptor stays, under the sync lock.
    const std::uint64_t upTo = m_appended;
    m_lock.unlock();
    const bool ok = ::fdatasync(fd) == 0;
    m_lock.lock();
    if (ok) {
        m_synced = std::max(m_synced, upTo);
        // What was written during the sync waits from now on.
        m_unsyncedSince = m_synced >= m_appended ? 0 : UnsyncedMark();
    }
    Report(ok);
    return ok;
}

std::string EventJournal::StartLine(std::uint64_t id, unsigned slot)
{
    char line[48];
    std::snprintf(line, sizeof line, "%c\t%" PRIu64 "\t%u\n", kBegun, id, slot);
    return line;
}

bool EventJournal::StartProgram(std::uint64_t id, unsigned slot, const ProgramStart& start)
{
    // The descriptor stays what it is while the process is made: it changes
    // only under the sync lock, which appends do not need.
    std::unique_lock<std::mutex> syncing(m_syncLock);
    std::string line;
    std::string undo;
    hd::process::ChildNote note;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (m_fd >= 0 && id != 0 && slot != 0 && m_open.count(id)) {
            line = StartLine(id, slot);
            undo = line;
            undo[0] = kNotRun;
            note.fd = m_fd;
            note.text = line;
            note.undo = undo;
            ++m_starting;
            if (m_torn) {
                // The piece of a failed write is closed before the mark.
                if (WriteAll(m_fd, "\n")) {
                    ++m_size;
                    m_torn = false;
                }
            }
        }
    }
    if (note.fd < 0) {
        syncing.unlock();
        return start(note);
    }
    const bool started = start(note);
    // The mark is in the file once the start has returned: it is kept by a
    // rewrite from here on.
    std::lock_guard<std::mutex> hold(m_lock);
    --m_starting;
    struct FileSize {
        EventJournal& journal;
        ~FileSize()
        {
            // A write failed during the start: the file tells its size.
            struct stat st {};
            if (journal.m_sizeUnknown && journal.m_starting == 0 && ::fstat(journal.m_fd, &st) == 0) {
                journal.m_size = static_cast<std::uint64_t>(st.st_size);
                journal.m_sizeUnknown = false;
            }
        }
    } fileSize{*this};
    if (note.written && !started) {
        // The program could not be run: the process wrote that too, so the
        // event runs again with this start after a crash.
        m_size += line.size() + (note.undone ? undo.size() : 0);
        m_appended += note.undone ? 2 : 1;
        if (!note.undone)
            m_begun[id].insert(slot);
    } else if (note.written) {
        m_begun[id].insert(slot);
        m_size += line.size();
        ++m_appended;
        Report(true);
    } else if (started) {
        errno = EIO;
        Report(false);
    }
    return started;
}

void EventJournal::Finish(std::uint64_t id)
{
    // An end needs no sync of its own, so it does not wait for one under
    // way; only a rewrite (which replaces the descriptor) takes the sync
    // lock, before the other as always.
    std::unique_lock<std::mutex> syncing(m_syncLock, std::defer_lock);
    std::unique_lock<std::mutex> hold(m_lock);
    if (m_fd >= 0 && m_open.size() > 1 && m_size >= m_compactBytes) {
        hold.unlock();
        syncing.lock();
        hold.lock();
    }
    if (id == 0 || m_open.erase(id) == 0)
        return;
    m_begun.erase(id);
    if (m_fd < 0)
        return; // not written yet: a later open writes the open events alone
    // An end is written, not synced: a killed service finds it in the file
    // all the same. Ends wait for the next sync (an accept's, or SyncEnds).
    if (m_open.empty()) {
        // Nothing is open: the journal starts again empty.
        if (::ftruncate(m_fd, 0) == 0) {
            m_size = 0;
            m_torn = false;
            ++m_appended; // a change that waits for its sync as an end does
            NoteUnsynced();
            return;
        }
    } else if (syncing.owns_lock() && m_size >= m_compactBytes && Rewrite()) {
        m_synced = m_appended;
        m_unsyncedSince = 0;
        return;
    }
    char line[40];
    std::snprintf(line, sizeof line, "%c\t%" PRIu64 "\n", kFinished, id);
    if (Write(line))
        NoteUnsynced();
}

void EventJournal::NoteUnsynced()
{
    if (m_unsyncedSince == 0)
        m_unsyncedSince = UnsyncedMark();
}

bool EventJournal::HasUnsynced() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_fd >= 0 && m_synced < m_appended;
}

bool EventJournal::SyncDue() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_fd < 0 || m_synced >= m_appended || m_unsyncedSince == 0)
        return false;
    const std::uint64_t now = hd::win32::ClockNow();
    return now >= m_unsyncedSince && now - m_unsyncedSince >= kEndSyncMs;
}

bool EventJournal::SyncEnds()
{
    std::lock_guard<std::mutex> syncing(m_syncLock);
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (m_fd < 0 || m_synced >= m_appended)
            return true;
    }
    return SyncWritten();
}

EventJournal& WardenJournal()
{
    static EventJournal journal;
    return journal;
}

} // namespace warden

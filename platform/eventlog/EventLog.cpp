/*
 * Turns event reports into single text lines, appends them to a size-bounded log shared by several
 * processes, and reads them back into records. A report passes from ReportEventA, which checks and
 * escapes it and offers a copy to the journal, either into the calling thread's batch or straight
 * to AppendLine. Both ways end in AppendLine, where a file lock orders the writers and decides
 * when the log is moved aside. ParseRecordLine undoes the escaping and must change together with
 * the line built in ReportEventA. Message texts live apart in the registry and are joined to a
 * record only when it is rendered.
 */
#include "platform/eventlog/EventLog.h"

#include "platform/dataroot/DataRoot.h"
#include "platform/registry/Registry.h"
#include "platform/registry/RegistryTools.h"
#include "platform/win32/Handle.h"
#include "platform/win32/LastError.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The limits ReportEventA checks before it builds a line; a record over one of them is refused
// whole, not shortened.
constexpr WORD kMaxStrings = 256;
constexpr std::size_t kMaxStringChars = 31839;
constexpr DWORD kMaxData = 61440;

const char* const kSourcesKey = "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application";

// What a source handle stands for. It holds the name alone and no descriptor, so the log is opened
// afresh for each append and a log moved aside is never written through an old handle.
class EventSource : public hd::win32::KernelObject {
public:
    explicit EventSource(std::string source) : source(std::move(source)) {}
    const std::string source;
};

// A null result also serves as the validity test: ReportEventA refuses a type that has no name
// here. The names are stored in the log, so changing one makes older lines unreadable to
// TypeFromName.
const char* TypeName(WORD type)
{
    switch (type) {
    case EVENTLOG_SUCCESS: return "Success";
    case EVENTLOG_ERROR_TYPE: return "Error";
    case EVENTLOG_WARNING_TYPE: return "Warning";
    case EVENTLOG_INFORMATION_TYPE: return "Information";
    case EVENTLOG_AUDIT_SUCCESS: return "AuditSuccess";
    case EVENTLOG_AUDIT_FAILURE: return "AuditFailure";
    default: return nullptr;
    }
}

// Searches through TypeName, so both directions share one table. Each value in the list needs a
// name there, since comparing with a null pointer would be undefined. On false, type is left as it
// was.
bool TypeFromName(std::string_view name, WORD& type)
{
    for (WORD t : {EVENTLOG_SUCCESS, EVENTLOG_ERROR_TYPE, EVENTLOG_WARNING_TYPE, EVENTLOG_INFORMATION_TYPE,
                   EVENTLOG_AUDIT_SUCCESS, EVENTLOG_AUDIT_FAILURE}) {
        if (name == TypeName(t)) {
            type = t;
            return true;
        }
    }
    return false;
}

// Tabs separate fields and a newline ends a record, so neither may appear raw in a string. The
// backslash is doubled so that Unescape can tell a written escape from the same characters in the
// text. Bytes from 0x80 up pass unchanged, which keeps UTF-8 text readable.
std::string Escape(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        // Where char is signed, a byte from 0x80 up would be negative and pass for a control
        // character in the comparison below.
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        default:
            if (u < 0x20 || u == 0x7F) {
                // Holds exactly a backslash, the x, two digits and the terminator.
                char buf[5];
                std::snprintf(buf, sizeof buf, "\\x%02X", u);
                out += buf;
            } else {
                out += c;
            }
        }
    }
    return out;
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Undoes Escape and is strict: an unknown or incomplete escape fails the whole text. On false, out
// may hold the part decoded so far, so callers must drop it.
bool Unescape(std::string_view text, std::string& out)
{
    out.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        // Steps onto the character after the backslash; a backslash that ends the text has nothing
        // to escape.
        if (++i >= text.size())
            return false;
        switch (text[i]) {
        case '\\': out += '\\'; break;
        case 't': out += '\t'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 'x': {
            // Here i is at the x and both digits must still follow. For a text of just \x1F the
            // size is 4 and i is 1, so the last digit at 3 is inside.
            if (i + 2 >= text.size())
                return false;
            const int hi = HexDigit(text[i + 1]);
            const int lo = HexDigit(text[i + 2]);
            if (hi < 0 || lo < 0)
                return false;
            out += static_cast<char>(hi * 16 + lo);
            i += 2;
            break;
        }
        default: return false;
        }
    }
    return true;
}

std::string NowIso()
{
    // Seconds and milliseconds come from this one reading; two readings could straddle a second
    // and put the time out by almost one.
    const auto now = std::chrono::system_clock::now();
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[96];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms));
    return buf;
}

// A used-up quota and the file size limit are reported like a full disk, so callers have one code
// to test for lack of room.
DWORD ErrorFromWrite(int err)
{
    switch (err) {
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return ERROR_DISK_FULL;
    default: return hd::win32::ErrorFromErrno(err);
    }
}

// The bound of a log file: HELMDECK_EVENTLOG_MAX bytes when it is set to a
// positive number, else kDefaultMaxBytes.
std::uint64_t MaxLogBytes()
{
    const char* text = std::getenv("HELMDECK_EVENTLOG_MAX");
    if (text && *text) {
        char* end = nullptr;
        const unsigned long long v = std::strtoull(text, &end, 10);
        // The whole text must be a number: "40000" is taken, while "40000k" stops at the k and
        // falls through to the default.
        if (end && !*end && v > 0)
            return static_cast<std::uint64_t>(v);
    }
    return hd::eventlog::kDefaultMaxBytes;
}

int OpenLog(const std::string& path)
{
    // O_APPEND places each write at the current end even when another process has grown the file.
    // O_NONBLOCK keeps the open from waiting if the path is a FIFO without a reader.
    const int flags = O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK;
    // The log is its owner's alone (0600), whatever the umask.
    int fd = hd::OpenPrivateFile(path, flags);
    if (fd < 0 && errno == ENOENT) {
        // The eventlog folder went away after the data root was made: make it again.
        hd::MakePrivateFolders(std::filesystem::path(path).parent_path());
        fd = hd::OpenPrivateFile(path, flags);
    }
    return fd;
}

// Opens the log for one append and locks it against the other writers (of
// every process), so that the bound is kept and a line cut short can be taken
// back. A log that reached its bound becomes the older file (replacing the one
// before) and a new one is begun. -1 with errno on failure.
int OpenLockedLog(const std::string& path, std::size_t adding)
{
    // A further lap is needed only when the log was moved aside, by another writer or by this one.
    // The limit keeps constant turnover from holding the caller here forever.
    for (int attempt = 0; attempt < 16; ++attempt) {
        const int fd = OpenLog(path);
        if (fd < 0)
            return -1;
        // A writer that holds the lock and stopped (a stopped process) must
        // not stop this one: after a short wait the line is appended without
        // the lock (O_APPEND keeps it whole), and the bound waits for the
        // next writer.
        bool locked = false;
        // The first 20 tries sleep 50 microseconds and the other 180 a millisecond, so the sleeps
        // asked for come to about 181 ms before the lock is given up.
        for (int tries = 0; tries < 200 && !locked; ++tries) {
            locked = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
            // Only a lock held elsewhere or an interrupting signal is worth another try; with
            // other errors, waiting would not help.
            if (!locked && errno != EWOULDBLOCK && errno != EINTR)
                break;
            if (!locked && errno == EWOULDBLOCK)
                ::usleep(tries < 20 ? 50 : 1000);
        }
        // Returns before the size check on purpose: moving the log aside is left to a writer that
        // holds the lock.
        if (!locked)
            return fd;
        struct stat opened {};
        struct stat named {};
        // The lock belongs to the opened file, not to its name. If the previous holder renamed the
        // log while this writer waited, the lock now covers the older file, so device and inode
        // are compared with what the path names at present.
        if (::fstat(fd, &opened) != 0 || ::stat(path.c_str(), &named) != 0 || opened.st_ino != named.st_ino ||
            opened.st_dev != named.st_dev) {
            ::close(fd); // another writer moved it aside meanwhile: the new one
            continue;
        }
        // An empty log is never moved aside, so a line larger than the bound is still written
        // instead of causing endless renames. With a bound of 40000, a log of 39900 bytes takes
        // 100 more but is moved aside for 101.
        if (opened.st_size > 0 && static_cast<std::uint64_t>(opened.st_size) + adding > MaxLogBytes()) {
            const std::string older = path + hd::eventlog::kOlderSuffix;
            // Renaming under the lock lets one writer do it; those waiting on the same file then
            // see the mismatch above and reopen. The next lap creates the new log.
            if (::rename(path.c_str(), older.c_str()) == 0) {
                ::close(fd);
                continue;
            }
            // It cannot be moved aside: it grows on rather than lose records.
        }
        return fd;
    }
    errno = EAGAIN;
    return -1;
}

// Appends whole lines with a single write. A write cut short (the disk filled
// up during it) is taken back, so that the log never holds half a record.
DWORD AppendLine(const std::string& path, const std::string& line)
{
    const int fd = OpenLockedLog(path, line.size());
    if (fd < 0)
        return ErrorFromWrite(errno);
    DWORD result = ERROR_SUCCESS;
    ssize_t n;
    do {
        // A write that returns -1 has appended nothing, so repeating it after a signal cannot
        // double the line.
        n = ::write(fd, line.data(), line.size());
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        result = ErrorFromWrite(errno);
    } else if (static_cast<std::size_t>(n) != line.size()) {
        result = ERROR_DISK_FULL;
        // After an appending write the offset is where this writer's bytes end. If the file size
        // equals it, nobody has appended since, and cutting n bytes removes only our own. A log of
        // 1000 bytes that took 120 of a 300-byte line has both at 1120 and goes back to 1000. The
        // check matters because a writer that gave up on the lock may append at the same time.
        const off_t end = ::lseek(fd, 0, SEEK_CUR);
        struct stat st {};
        if (end >= n && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == end)
            (void)!::ftruncate(fd, end - n);
    }
    ::close(fd); // and the lock with it
    return result;
}

// Empty fields are kept, so n tabs give n + 1 fields and positions stay fixed. The views point
// into the caller's line and are valid only as long as its text is.
std::vector<std::string_view> SplitTabs(std::string_view line)
{
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t tab = line.find('\t', start);
        if (tab == std::string_view::npos) {
            fields.push_back(line.substr(start));
            return fields;
        }
        fields.push_back(line.substr(start, tab - start));
        start = tab + 1;
    }
}

// Takes bare digits only, without sign, blank or 0x prefix. The limit of ten digits keeps the sum
// within a 64-bit unsigned long in base 16 too, so the comparison with max sees the true value. On
// false, out is not set.
bool ParseNumber(std::string_view text, int base, unsigned long max, unsigned long& out)
{
    if (text.empty() || text.size() > 10)
        return false;
    unsigned long v = 0;
    for (char c : text) {
        const int d = HexDigit(c);
        // HexDigit knows A to F in every base, so the second test is what rejects them in a
        // decimal field.
        if (d < 0 || d >= base)
            return false;
        v = v * static_cast<unsigned long>(base) + static_cast<unsigned long>(d);
    }
    if (v > max)
        return false;
    out = v;
    return true;
}

// The records of a thread's batch, and the failure of its last write.
struct Batch {
    bool open = false;
    // Fixed when the batch is opened; a record whose path differs goes past the batch directly to
    // its log.
    std::string path;
    std::string lines;
    // While this is set, ReportEventA refuses records for the batch instead of gathering more that
    // may not be writable.
    DWORD failure = ERROR_SUCCESS;
};

Batch& ThreadBatch()
{
    // One batch per thread needs no lock, but BeginBatch and EndBatch must run on the same thread.
    // Nothing writes kept lines when the thread ends, so EndBatch has to come first.
    thread_local Batch batch;
    return batch;
}

} // namespace

// Checks its arguments and makes the handle without touching the log, so a log that cannot be
// opened shows only at the first report.
HANDLE RegisterEventSourceA(LPCSTR server, LPCSTR source)
{
    if (server && *server && std::strcmp(server, ".") != 0) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    if (!source || !*source) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    try {
        return hd::win32::MakeHandle(std::make_shared<EventSource>(source));
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
}

BOOL DeregisterEventSource(HANDLE eventLog)
{
    // Checks the kind of object first, so that a handle of another kind is not closed by way of
    // this call.
    if (!hd::win32::HandleObject<EventSource>(eventLog))
        return FALSE;
    return CloseHandle(eventLog);
}

namespace {

// Whether standard error is the stream systemd connected to the journal
// (JOURNAL_STREAM names it as "device:inode").
bool ErrorsGoToJournal()
{
    // The variable is inherited by child processes even when their standard error is redirected,
    // so its presence proves nothing; descriptor 2 must be the very same device and inode.
    const char* stream = std::getenv("JOURNAL_STREAM");
    unsigned long long device = 0;
    unsigned long long inode = 0;
    struct stat st {};
    return stream && std::sscanf(stream, "%llu:%llu", &device, &inode) == 2 && ::fstat(2, &st) == 0 &&
           static_cast<unsigned long long>(st.st_dev) == device && static_cast<unsigned long long>(st.st_ino) == inode;
}

// Under systemd a record also goes to the journal, where an administrator
// looks first (journalctl -u UNIT), with its type as the line's priority.
// The log file stays the record of account: a journal that cannot take the
// line at once (a flood) loses it there, never holds the writer up.
void CopyToJournal(WORD type, const std::string& source, WORD numStrings, LPCSTR* strings)
{
    if (!ErrorsGoToJournal())
        return;
    // The numbers are syslog levels, which systemd reads from a "<3>" style prefix at the start of
    // a line. Success types stay informational.
    int priority = 6; // informational
    if (type == EVENTLOG_ERROR_TYPE || type == EVENTLOG_AUDIT_FAILURE)
        priority = 3;
    else if (type == EVENTLOG_WARNING_TYPE)
        priority = 4;
    std::string line = "<" + std::to_string(priority) + ">" + source + ":";
    for (WORD i = 0; i < numStrings; ++i) {
        std::string text = strings[i];
        // The journal's stream takes each line as an entry of its own, so a line break inside a
        // string would split the record and leave the rest without its priority.
        for (char& c : text)
            if (c == '\n' || c == '\r' || c == '\t')
                c = ' ';
        // Runs after the replacement so that line ends at the end of a string go too: "Stopped."
        // followed by CR LF becomes just "Stopped.". A string left empty adds nothing, not even a
        // blank.
        while (!text.empty() && text.back() == ' ')
            text.pop_back();
        if (!text.empty())
            line += " " + text;
    }
    line += '\n';
    // The journal's stream is a socket; anything else is written as it is.
    if (::send(2, line.data(), line.size(), MSG_DONTWAIT | MSG_NOSIGNAL) < 0 && errno == ENOTSOCK)
        (void)!::write(2, line.data(), line.size());
}

} // namespace

// Works in a fixed order: check everything, build the complete line, offer the journal its copy,
// then keep or append the line. A record refused by the checks therefore leaves no trace in either
// place.
BOOL ReportEventA(HANDLE eventLog, WORD type, WORD category, DWORD eventId, LPVOID userSid, WORD numStrings,
                  DWORD dataSize, LPCSTR* strings, LPVOID rawData)
{
    (void)userSid;
    auto source = hd::win32::HandleObject<EventSource>(eventLog);
    if (!source)
        return FALSE;
    const char* typeName = TypeName(type);
    if (!typeName || numStrings > kMaxStrings || (numStrings && !strings) || dataSize > kMaxData ||
        (dataSize && !rawData)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    for (WORD i = 0; i < numStrings; ++i) {
        if (!strings[i] || std::strlen(strings[i]) > kMaxStringChars) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
    }
    std::string path;
    std::string line;
    try {
        // Asked for anew with each record, because the result decides below whether an open batch
        // may take it.
        path = hd::eventlog::EventLogPath();
        char head[64];
        std::snprintf(head, sizeof head, "\t%u\t%08X", static_cast<unsigned>(category), eventId);
        line = NowIso() + "\t" + typeName + "\t" + Escape(source->source) + head;
        for (WORD i = 0; i < numStrings; ++i)
            line += "\t" + Escape(strings[i]);
        // This tab is written even without raw data, so the last field is always the data. A
        // record without strings thus has six fields, the fewest ParseRecordLine accepts.
        line += '\t';
        const auto* bytes = static_cast<const std::uint8_t*>(rawData);
        static constexpr char kHex[] = "0123456789ABCDEF";
        // Two digits for each byte and one place for the newline.
        line.reserve(line.size() + 2 * static_cast<std::size_t>(dataSize) + 1);
        for (DWORD i = 0; i < dataSize; ++i) {
            line += kHex[bytes[i] >> 4];
            line += kHex[bytes[i] & 0x0F];
        }
        line += '\n';
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    } catch (const std::exception&) {
        SetLastError(ERROR_PATH_NOT_FOUND); // no data root
        return FALSE;
    }
    try {
        // Comes before the log is written, so a record the log cannot take, on a full disk for
        // example, is still offered to the journal.
        CopyToJournal(type, source->source, numStrings, strings);
    } catch (const std::bad_alloc&) {
        // The journal's copy only; the record itself goes on.
    }
    if (Batch& batch = ThreadBatch(); batch.open && batch.path == path) {
        if (batch.failure) {
            SetLastError(batch.failure);
            return FALSE;
        }
        batch.lines += line;
        // The record that reaches the threshold triggers the write for all those kept. FALSE here
        // therefore speaks for the gathered lines and not just this record, and FlushBatch has
        // already set the error.
        if (batch.lines.size() >= hd::eventlog::kBatchBytes && !hd::eventlog::FlushBatch())
            return FALSE;
        return TRUE;
    }
    if (DWORD rc = AppendLine(path, line)) {
        SetLastError(rc);
        return FALSE;
    }
    return TRUE;
}

namespace hd::eventlog {

void BeginBatch()
{
    Batch& batch = ThreadBatch();
    // Batches do not nest: a second call changes nothing, and the first EndBatch closes the batch.
    if (batch.open)
        return;
    try {
        batch.path = EventLogPath();
    } catch (const std::exception&) {
        return; // no data root: each record fails on its own
    }
    batch.open = true;
    batch.failure = ERROR_SUCCESS;
}

// Writes what the thread has kept and leaves the batch open. The kept lines are gone afterwards
// whatever the outcome, and a failure is remembered so that ReportEventA can refuse further
// records.
bool FlushBatch()
{
    Batch& batch = ThreadBatch();
    if (!batch.open)
        return true;
    if (batch.lines.empty()) {
        batch.failure = ERROR_SUCCESS; // the next records are tried again
        return true;
    }
    // In pieces of whole lines that each fit the bound.
    const std::size_t bound = static_cast<std::size_t>(std::min<std::uint64_t>(MaxLogBytes(), SIZE_MAX));
    DWORD rc = ERROR_SUCCESS;
    for (std::size_t at = 0; at < batch.lines.size() && rc == ERROR_SUCCESS;) {
        std::size_t end = at;
        while (end < batch.lines.size()) {
            const std::size_t next = batch.lines.find('\n', end);
            const std::size_t stop = next == std::string::npos ? batch.lines.size() : next + 1;
            // The first line of a piece is taken whatever its size, so each round moves on even
            // when one line exceeds the bound. With a bound of 100 and lines of 40 bytes, a piece
            // ends at 80, since a third line would make it 120.
            if (end > at && stop - at > bound)
                break;
            end = stop;
        }
        // Each piece is an append of its own, so the log may be moved aside between two pieces but
        // never within one.
        rc = AppendLine(batch.path, batch.lines.substr(at, end - at));
        at = end;
    }
    // Pieces before a failing one are already in the log, so keeping the text for another try
    // would write them twice.
    batch.lines.clear();
    batch.failure = rc;
    if (rc) {
        SetLastError(rc);
        return false;
    }
    return true;
}

bool EndBatch()
{
    // Must come before the batch is marked closed, because FlushBatch does nothing for a closed
    // one.
    const bool written = FlushBatch();
    Batch& batch = ThreadBatch();
    batch.open = false;
    batch.failure = ERROR_SUCCESS;
    return written;
}

std::string EventLogPath(const std::string& log) { return hd::DataPath("eventlog/" + log + ".log").string(); }

// Reads back what ReportEventA wrote. The result is built in a local record and moved out at the
// very end, so out is unchanged when the line is refused.
bool ParseRecordLine(std::string_view line, EventRecord& out)
{
    if (!line.empty() && line.back() == '\n')
        line.remove_suffix(1);
    const auto f = SplitTabs(line);
    if (f.size() < 6)
        return false;
    EventRecord r;
    unsigned long category = 0;
    unsigned long id = 0;
    // The id must have exactly eight digits, as it is written, while the time need only be present
    // and is kept as text.
    if (f[0].empty() || !TypeFromName(f[1], r.type) || !Unescape(f[2], r.source) ||
        !ParseNumber(f[3], 10, 0xFFFF, category) || f[4].size() != 8 || !ParseNumber(f[4], 16, 0xFFFFFFFFul, id))
        return false;
    r.time = std::string(f[0]);
    r.category = static_cast<WORD>(category);
    r.eventId = static_cast<DWORD>(id);
    // Strings fill the fields between the fixed five and the data. With eight fields, 5 and 6 are
    // strings and 7 is the data.
    for (std::size_t i = 5; i + 1 < f.size(); ++i) {
        std::string s;
        if (!Unescape(f[i], s))
            return false;
        r.strings.push_back(std::move(s));
    }
    const std::string_view hex = f.back();
    // Each byte takes two digits, so an odd count cannot be whole data.
    if (hex.size() % 2)
        return false;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int hi = HexDigit(hex[i]);
        const int lo = HexDigit(hex[i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        r.data.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
    }
    out = std::move(r);
    return true;
}

std::vector<EventRecord> ReadEventLog(const std::string& log)
{
    std::vector<EventRecord> records;
    const std::string path = EventLogPath(log);
    // The older part first, then the log. The log is opened first: when it is
    // moved aside between the two opens, the older file is the one already
    // open and is read once, as the log.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> newer(std::fopen(path.c_str(), "rb"), std::fclose);
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> older(std::fopen((path + kOlderSuffix).c_str(), "rb"),
                                                          std::fclose);
    struct stat n {};
    struct stat o {};
    // Device and inode show whether both names led to the same file; without this its records
    // would be returned twice.
    if (newer && older && ::fstat(fileno(newer.get()), &n) == 0 && ::fstat(fileno(older.get()), &o) == 0 &&
        n.st_ino == o.st_ino && n.st_dev == o.st_dev)
        older.reset();
    for (std::FILE* in : {older.get(), newer.get()}) {
        if (!in)
            continue;
        std::string line;
        char buffer[8192];
        while (std::fgets(buffer, sizeof buffer, in)) {
            line += buffer;
            // A read brings at most 8191 characters, so a record with a 9000-character string
            // arrives in parts and is gathered until its newline. A last line without one is still
            // tried at the end of the file.
            if (line.back() != '\n' && !std::feof(in))
                continue;
            EventRecord r;
            if (ParseRecordLine(line, r))
                records.push_back(std::move(r));
            line.clear();
        }
    }
    return records;
}

// Stops at the first value that cannot be written and returns its code; values written before it
// stay in the registry.
LONG InstallMessageTable(const std::string& source, const std::vector<std::pair<DWORD, std::string>>& messages)
{
    const std::string key = std::string(kSourcesKey) + "\\" + source + "\\Messages";
    for (const auto& [id, text] : messages) {
        char name[16];
        // RenderMessage builds the same name to find the text, so the two formats must stay
        // identical.
        std::snprintf(name, sizeof name, "0x%08X", id);
        if (LONG rc = hd::registry::WriteString(HKEY_LOCAL_MACHINE, key, name, text))
            return rc;
    }
    // Without messages the loop creates no key, so it is made here and the source is still
    // registered.
    if (messages.empty()) {
        HKEY k = nullptr;
        if (LONG rc = RegCreateKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr))
            return rc;
        RegCloseKey(k);
    }
    return ERROR_SUCCESS;
}

// Removes the source's whole key, its message table included. Records already in the log stay and
// are then rendered without their text.
LONG RemoveEventSource(const std::string& source)
{
    return hd::registry::DeleteKeyTree(HKEY_LOCAL_MACHINE, std::string(kSourcesKey) + "\\" + source);
}

// Goes over the format once and copies inserted strings as they are, so a percent sign within a
// string is not taken for another insertion.
std::string FormatInsertions(std::string_view format, const std::vector<std::string>& strings)
{
    std::string out;
    for (std::size_t i = 0; i < format.size(); ++i) {
        const char c = format[i];
        // A percent sign at the very end has nothing after it and is kept as text.
        if (c != '%' || i + 1 >= format.size()) {
            out += c;
            continue;
        }
        const char next = format[i + 1];
        if (next >= '1' && next <= '9') {
            std::size_t j = i + 1;
            int n = next - '0';
            // At most two digits belong to the number: "%12" asks for string 12, and "%123" is
            // string 12 followed by a 3.
            if (j + 1 < format.size() && format[j + 1] >= '0' && format[j + 1] <= '9') {
                n = n * 10 + (format[j + 1] - '0');
                ++j;
            }
            std::size_t end = j + 1;
            // An optional printf-style type, "!s!" being the only one strings take.
            if (end < format.size() && format[end] == '!') {
                // What stands between the marks is skipped unread. In "%1!s!" the opening mark is
                // at 2 and the closing one at 4, so end becomes 5. Without a closing mark, the "!"
                // remains ordinary text.
                const std::size_t close = format.find('!', end + 1);
                if (close != std::string_view::npos)
                    end = close + 1;
            }
            if (n >= 1 && static_cast<std::size_t>(n) <= strings.size())
                out += strings[static_cast<std::size_t>(n) - 1];
            else
                out.append(format.substr(i, end - i));
            // One short of the end, since the loop adds one itself.
            i = end - 1;
            continue;
        }
        switch (next) {
        case '0': return out;
        case '%': out += '%'; break;
        case 'n': out += "\r\n"; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'b': out += ' '; break;
        case '.': out += '.'; break;
        case '!': out += '!'; break;
        // An unknown letter keeps its percent sign, so nothing of the text is lost.
        default: out += '%'; out += next; break;
        }
        ++i;
    }
    return out;
}

std::string RenderMessage(const EventRecord& record)
{
    char name[16];
    std::snprintf(name, sizeof name, "0x%08X", record.eventId);
    const std::string key = std::string(kSourcesKey) + "\\" + record.source + "\\Messages";
    // A record remains readable without its table, after RemoveEventSource for instance: the
    // fallback below shows the id, the source and the raw strings.
    if (auto format = hd::registry::ReadString(HKEY_LOCAL_MACHINE, key, name))
        return FormatInsertions(*format, record.strings);
    char head[160];
    std::snprintf(head, sizeof head, "The description for Event ID (0x%08X) in Source (", record.eventId);
    // The source name is joined outside the fixed buffer because its length has no limit here, and
    // snprintf would cut it off.
    std::string text = std::string(head) + record.source + ") cannot be found.";
    if (!record.strings.empty()) {
        text += " The event holds:";
        for (const auto& s : record.strings)
            text += " " + s;
    }
    return text;
}

} // namespace hd::eventlog

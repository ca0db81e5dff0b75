#pragma once
// The NT event log. An event source writes records into a log: one line each,
// appended to <data root>/eventlog/Application.log, so that several programs can
// write at once and an administrator can read it with any text tool:
//
//   time <TAB> type <TAB> source <TAB> category <TAB> event id <TAB> string 1 ... <TAB> raw data
//
// time is UTC ("2026-12-12T06:10:00.123Z"); type one of Error, Warning,
// Information, AuditSuccess, AuditFailure, Success; category decimal; the event
// id eight hexadecimal digits; every string (and the source) has backslash,
// tab, CR, LF and other control characters escaped (\\ \t \r \n \xHH); the raw
// data is hexadecimal, empty when there is none.
//
// The log is bounded as the programs' output files are: a log that would grow
// past HELMDECK_EVENTLOG_MAX bytes (kDefaultMaxBytes when unset) becomes
// <log>.log.old, replacing the older one, and a new log is begun; the newest
// records are always in the log, the part before them in the older file.
// ReadEventLog reads both, oldest first. Writers of all processes take turns
// on the log (flock), so the bound holds with several at once.
//
// A write that fails (a full disk, a log that cannot be opened) makes ReportEvent
// return FALSE with the reason in GetLastError (ERROR_DISK_FULL, ...) at once;
// the caller is never held up.
#include "platform/win32/WinTypes.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

constexpr WORD EVENTLOG_SUCCESS = 0x0000;
constexpr WORD EVENTLOG_ERROR_TYPE = 0x0001;
constexpr WORD EVENTLOG_WARNING_TYPE = 0x0002;
constexpr WORD EVENTLOG_INFORMATION_TYPE = 0x0004;
constexpr WORD EVENTLOG_AUDIT_SUCCESS = 0x0008;
constexpr WORD EVENTLOG_AUDIT_FAILURE = 0x0010;

// The server must be null, empty or "." (this machine). Every source writes to
// the Application log. The handle is closed by DeregisterEventSource.
HANDLE RegisterEventSourceA(LPCSTR server, LPCSTR source);
BOOL DeregisterEventSource(HANDLE eventLog);
// userSid is accepted and not recorded. At most 256 strings of at most 31839
// characters each and 61440 bytes of raw data; more is ERROR_INVALID_PARAMETER.
BOOL ReportEventA(HANDLE eventLog, WORD type, WORD category, DWORD eventId, LPVOID userSid, WORD numStrings,
                  DWORD dataSize, LPCSTR* strings, LPVOID rawData);

#define RegisterEventSource RegisterEventSourceA
#define ReportEvent ReportEventA

namespace hd::eventlog {

inline constexpr std::uint64_t kDefaultMaxBytes = 4u << 20;
inline constexpr const char* kOlderSuffix = ".old";

struct EventRecord {
    std::string time;
    WORD type = 0;
    std::string source;
    WORD category = 0;
    DWORD eventId = 0;
    std::vector<std::string> strings;
    std::vector<std::uint8_t> data;
};

// A thread that writes many records in a row may gather them: between
// BeginBatch and EndBatch its records are kept and appended together, with
// one write, at FlushBatch, EndBatch or when kBatchBytes are kept. A record
// kept is not yet in the log; ReportEvent answers FALSE with the reason once
// a write of the batch failed (a full disk), until the next flush. FlushBatch
// and EndBatch answer whether the records were written (GetLastError tells
// why not). A record of another log is written at once.
inline constexpr std::size_t kBatchBytes = 256 * 1024;
void BeginBatch();
bool FlushBatch();
bool EndBatch();

// <data root>/eventlog/<log>.log
std::string EventLogPath(const std::string& log = "Application");

// Every well-formed record of a log and of its older file, oldest first (lines that do not read as a
// record are passed over).
std::vector<EventRecord> ReadEventLog(const std::string& log = "Application");

// One line of the log back into its record; false when it is not one.
bool ParseRecordLine(std::string_view line, EventRecord& out);

// The message table of a source, as its installation records it in the registry
// (HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application\<source>\Messages,
// one text value per event id, named "0x%08X"). Returns an error code.
LONG InstallMessageTable(const std::string& source, const std::vector<std::pair<DWORD, std::string>>& messages);
LONG RemoveEventSource(const std::string& source);

// The insertion rules of message texts: %1 to %99 take the strings (a missing
// one stays as written, a "!s!" after the number is allowed), %% is "%", %n a
// line end ("\r\n"), %r "\r", %t a tab, %b a blank, %. "." , %! "!" and %0 ends
// the text.
std::string FormatInsertions(std::string_view format, const std::vector<std::string>& strings);

// The text an event viewer shows for a record: its message from the source's
// table with the strings inserted; without a message, a note saying so followed
// by the strings.
std::string RenderMessage(const EventRecord& record);

} // namespace hd::eventlog

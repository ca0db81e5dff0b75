#pragma once
// What the run loop does with each event: the event-log entries, the status
// message to the console, and the event procedure of the database with each
// of its notification profiles.
#include "eventwarden/EventRecord.h"

#include <cstdint>
#include <string>

class CDaoDatabase;
class CDbProfile;
class CPagerService;

namespace warden {

// Entries a status string gives at most: the host state and ten digits.
inline constexpr int kMaxStatusEntries = 11;

// The status digits that count: the leading decimal digits, at most 11.
std::string LeadingStatusDigits(const std::string& status);

// The event-log entries of a status event: a communication loss for a '2' in
// digit 0, and for digits 1 to 10 their "returned to normal" ('1') or
// "failed" ('2') texts after the "Trap received from" prefix. The count.
int FormatStatusTrapText(const EventRecord& event, DWORD ids[kMaxStatusEntries],
                         std::string texts[kMaxStatusEntries]);

// Writes the event's entries into the event log under the service's source,
// the status string as raw data. False when the source cannot be registered
// or a record could not be written. The first failed write of a burst is
// told on standard error and in the service's status; the first write that
// succeeds again ends the burst.
bool WriteEventLogEntries(const EventRecord& event);
// Whether event-log writes are failing now.
bool EventLogFailing();

// The text of the console pipe message: the subsystem name, a blank and the
// status digits, the name cut so that the whole text fits the pipe.
std::string ConsolePipeText(const std::string& subsystem, const std::string& status);

// Everything for one event, on the run loop's thread. Held: the database
// was locked when it was opened, and nothing was done for the event yet.
enum class ProcedureResult { Done, Held };
ProcedureResult RunEventProcedure(EventRecord* event, CPagerService* pager);

// The notification profile: prints it and carries out what it asks for.
void NotifyProfile(long profileId, EventRecord* event, CPagerService* pager);

// The agent's traps of one status poll come together, within a second of
// the agent's time stamps: its failure traps (the warnings and errors of a
// physical or virtual device) that follow one that paged, from the same
// agent and subsystem, tell of that failure and page nobody: the virtual
// disk a failed disk degrades or kills, the rebuild it stopped, and the disk
// whose failure a stopped rebuild told first. A disk's warning (what a
// failed or removed disk sends) that follows a disk's warning still pages:
// each failed disk pages once. Traps of another agent or subsystem, and any
// trap more than a second later, page as they come.
// Marks the event (once); the run loop's thread.
void NoteFollowingTrap(EventRecord& event);

// What a profile asks for (page, mail, script), for one of its rows.
void RunProfileActions(CDbProfile& profile, EventRecord* event, CPagerService* pager);

// Profile flags.
inline constexpr LONG kProfilePage = 0x1;
inline constexpr LONG kProfileMail = 0x10;
inline constexpr LONG kProfileScript = 0x100;

// The messenger program that sends a profile's mail, found beside the service.
inline constexpr const char* kMessengerProgram = "HelmMsnger.exe";

// The alphanumeric page of a status event: the failed parts after the
// "QELM Trap from (host, subsystem) : " prefix, "(n) " first when there are
// several; a single blank when nothing failed.
std::string BuildPageText(const EventRecord& event);
// The page code of the first failed digit that has one in the registry's
// "PageCodes"; 0 for none.
LONG FindPageCode(const EventRecord& event);
LONG LoadPagerCodes(int position);
// "start:end" in seconds since midnight ("0:0" always); a range whose end is
// below its start runs across midnight.
bool OnPagerDuty(const std::string& schedule, long secondsOfDay);
long LocalSecondsOfDay();
// The messenger's command line (its password comes on descriptor 3, "-p @3"),
// and the script's environment block (every
// variable NUL-ended, the block ended by one more NUL), built whole.
std::string MessengerCommandLine(const std::string& login, const std::string& recipient);
std::string ScriptEnvironment(const EventRecord& event);

// Writes the event log records the main thread gathered (its batch, see
// hd::eventlog::BeginBatch); a failure is told as that of a record.
bool FlushEventLogBatch();

// The database the lookups use: opened on first use at the path found at
// start, and tried again at the next event when it could not be opened, once
// kDatabaseRetryMs (process clock) have passed: a flood of events without a
// database looks for it once a second. `locked` tells whether an open failed
// because the database was locked (a locked open is not paced: the held
// event waits on its own).
inline constexpr std::uint64_t kDatabaseRetryMs = 1000;
CDaoDatabase* EventDatabase(bool* locked = nullptr);

} // namespace warden

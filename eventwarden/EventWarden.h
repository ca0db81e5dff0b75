#pragma once
// The event service EventWarden: its command line, the dialogue with the
// service manager, the application object with the shared state, the worker
// threads and the run loop that takes events off the main queue.
#include "eventwarden/EventQueue.h"
#include "eventwarden/EventRecord.h"
#include "platform/win32/WinTypes.h"

#include <memory>
#include <string>

class CDaoDatabase;
class CPagerService;

namespace warden {

inline constexpr const char* kServiceName = "EventWardenSvc";
inline constexpr const char* kProgramName = "EventWarden";
inline constexpr const char* kVersionText = "V2.2.0.213";
inline constexpr DWORD kStartWaitHint = 3000;
inline constexpr DWORD kStopWaitHint = 6000;
// How long (process clock) the stop waits for the worker threads to end.
inline constexpr DWORD kWorkerEndWaitMs = 4000;

// The shared state of the service: the database path (empty until the worker
// threads start), the database of the record sets and the main event queue
// (a null item means "stop").
class CEventWardenApp {
public:
    CEventWardenApp();
    ~CEventWardenApp();
    std::string& DatabasePath() { return m_databasePath; }
    CDaoDatabase& Database() { return *m_database; }
    CEventQueue& MainQueue() { return m_mainQueue; }

private:
    std::string m_databasePath;
    std::unique_ptr<CDaoDatabase> m_database;
    CEventQueue m_mainQueue;
};

CEventWardenApp& WardenApp();

// One service per data root: the lock file under run/, which names the
// process that holds it.
inline constexpr const char* kServiceLockFile = "run/EventWarden.lock";
// Takes the lock for the rest of the process: its descriptor, or -1 when
// another service holds it (standard error then names that one) or it cannot
// be taken.
int TakeServiceLock();

// The command line: "-install", "-remove", "-debug" (either prefix, any case);
// no argument starts the service dispatcher; anything else is told the usage
// (exit code 2). The exit code: 1 when the install or remove failed, the data
// root cannot be used, another service holds it, the service could not be
// dispatched or could not start (a port it cannot have).
int WardenMain(int argc, char** argv);
// The usage lines of the command line.
std::string UsageText();
// Whether the command line runs the service (in debug mode, or under systemd),
// whose output then carries time stamps.
bool StampsOwnOutput(int argc, char** argv);
// SIGHUP: reads again what the service reads at start (the trap profiles,
// the pager settings, the database path, the monitor list with its rate, the
// "vodiz" port) and says so. A "vodiz" port that changed is bound anew, and
// the old one closed once the new one listens; one that cannot be had leaves
// the listener on the old port, and is logged.
void ReloadSettings();
// The pager that SIGHUP reads the settings of again (null: none runs).
void SetReloadedPager(CPagerService* pager);
// Whether SIGHUP asked for the database path to be looked for again (the run
// loop takes the question, once).
bool TakeDatabaseRecheck();

bool InstallService();
bool RemoveService();
void ServiceMain(DWORD argc, LPSTR* argv);
void ServiceCtrlHandler(DWORD control);
BOOL ConsoleCtrlHandler(DWORD controlType);
BOOL ReportServiceStatus(DWORD state, DWORD exitCode, DWORD waitHint);
void StopEventService();
// The system text of the last error as "text (0xcode)"; empty when it does
// not fit `size` with room to spare.
char* GetLastErrorText(char* buffer, DWORD size);
// An error record of the service in the event log (nothing in debug mode).
void ReportServiceEvent(const char* message);

// A line a person must read (a full disk): on standard error, on the file
// HELMDECK_ALERT_PATH names when it is set (the terminal of the run, since
// standard error may be a file on the full disk), and, as a service, `status`
// as the status text the service manager shows (none when empty).
void TellOperator(const std::string& line, const std::string& status);

void RunEventService(DWORD argc, LPSTR* argv);
// Runs the event's procedure; while the database is locked the event is held
// and tried again every kHeldEventRetryMs. False when the stop came while it
// was held (the event was not handled).
inline constexpr DWORD kHeldEventRetryMs = 10000;
bool HandleEvent(EventRecord& event, CPagerService* pager, CEventQueue& queue);
void StartWorkerThreads();
void StopWorkerThreads();
// Ends the process at once when a worker thread did not end in the stop.
void EndProcessIfWorkerLeft();

bool DebugMode();
void SetDebugMode(bool debug);

// The database path: the registry value "Database", else qelm2.mdb in the
// data root, then in the program's folder, else the plain name (`found`
// then false).
std::string FindDatabasePath(bool* found = nullptr);
// The database path found at start, and looked for again while it was not
// found (the console makes the database on its first start).
void SetFoundDatabasePath();
bool DatabasePathFound();

// The worker threads besides the listener: each starter gets its stop event
// and answers the thread's handle, or null when it has no thread to run.
HANDLE StartAgentMonitorThread(HANDLE stopEvent);
HANDLE StartSnmpTrapThread(HANDLE stopEvent);
// Called once the SNMP thread has ended (or at once when it never ran).
void EndSnmpTrapThread();

} // namespace warden

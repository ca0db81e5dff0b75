#include "eventwarden/EventWarden.h"

#include "eventwarden/AgentMonitor.h"
#include "eventwarden/EventJournal.h"
#include "eventwarden/EventProcedures.h"
#include "eventwarden/EventWardenSvcUnit.h"
#include "eventwarden/KnownHosts.h"
#include "eventwarden/PagerService.h"
#include "eventwarden/TrapProfiles.h"
#include "eventwarden/VodizListener.h"
#include "platform/dao/Dao.h"
#include "platform/dataroot/DataRoot.h"
#include "platform/eventlog/EventLog.h"
#include "platform/registry/Registry.h"
#include "platform/service/Program.h"
#include "platform/snmp/Snmp.h"
#include "platform/service/Service.h"
#include "platform/win32/Clock.h"
#include "platform/win32/FormatMessage.h"
#include "platform/win32/Handle.h"
#include "platform/win32/LastError.h"
#include "platform/win32/Module.h"
#include "platform/win32/Thread.h"
#include "qelm/MonitorList.h"
#include "qelm/db/ConsoleDb.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <strings.h>
#include <fcntl.h>
#include <unistd.h>

namespace warden {

namespace {

std::atomic<bool> g_debug{false};
std::atomic<int> g_exitCode{0}; // of a start that did not come about
SERVICE_STATUS_HANDLE g_statusHandle = nullptr;
std::mutex g_statusLock;
SERVICE_STATUS g_status{SERVICE_WIN32_OWN_PROCESS, SERVICE_STOPPED, 0, 0, 0, 0, 0};
DWORD g_checkPoint = 1;
// Set when a worker thread did not end within the stop's wait.
std::atomic<bool> g_workerLeftRunning{false};

// The worker threads, their stop events and the listener.
struct Workers {
    HANDLE monitorStop = nullptr;
    HANDLE listenerStop = nullptr;
    HANDLE snmpStop = nullptr;
    HANDLE monitorThread = nullptr;
    HANDLE listenerThread = nullptr;
    HANDLE snmpThread = nullptr;
    std::unique_ptr<VodizListener> listener;
    // Whether the listener and the SNMP intake have their ports.
    bool portsBound = false;
    // What the journal held at start: handled before anything new.
    std::deque<std::unique_ptr<EventRecord>> unfinished;
};
Workers g_workers;

void CloseIf(HANDLE& handle)
{
    if (handle)
        CloseHandle(handle);
    handle = nullptr;
}

} // namespace

// ---------------------------------------------------------------- application object

CEventWardenApp::CEventWardenApp() : m_database(std::make_unique<CDaoDatabase>()) {}

CEventWardenApp::~CEventWardenApp() = default;

CEventWardenApp& WardenApp()
{
    static CEventWardenApp app;
    return app;
}

bool DebugMode()
{
    return g_debug;
}

void SetDebugMode(bool debug)
{
    g_debug = debug;
}

} // namespace warden

void QueueEvent(EventRecord* event)
{
    if (!event)
        return;
    // The service's own findings (the agent monitor's) have the room of
    // known hosts.
    event->m_KnownHost = true;
    CEventQueue& queue = warden::WardenApp().MainQueue();
    if (event->m_JournalId != 0)
        queue.PutHeld(event); // kept in the journal when the service stops meanwhile
    else
        queue.Put(event);
}

bool JournalEvent(EventRecord& event)
{
    return warden::WardenJournal().Accept(event);
}

namespace warden {

// ---------------------------------------------------------------- one service per data root

namespace {

// What the lock file says of its holder: "process N", or "" when it says nothing.
std::string LockHolder()
{
    std::FILE* file = std::fopen(hd::DataPath(kServiceLockFile).c_str(), "r");
    if (!file)
        return {};
    char line[64] = {};
    const bool read = std::fgets(line, sizeof line, file) != nullptr;
    std::fclose(file);
    unsigned long pid = 0;
    if (!read || std::sscanf(line, "%lu", &pid) != 1 || pid == 0)
        return {};
    return "process " + std::to_string(pid);
}

} // namespace

int TakeServiceLock()
{
    try {
        hd::HelmdeckHome();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: no data root: %s\n", kProgramName, e.what());
        return -1;
    }
    hd::MakePrivateFolders(hd::DataPath("run"));
    const int lock = hd::LockDataFile(kServiceLockFile);
    if (lock < 0) {
        const int error = errno;
        const std::string holder = LockHolder();
        if (error == EWOULDBLOCK || error == EAGAIN)
            std::fprintf(stderr, "%s: another %s%s serves %s\n", kProgramName, kProgramName,
                         holder.empty() ? "" : (" (" + holder + ")").c_str(), hd::HelmdeckHome().c_str());
        else
            std::fprintf(stderr, "%s: cannot lock %s: %s\n", kProgramName, hd::DataPath(kServiceLockFile).c_str(),
                         std::strerror(error));
        std::fflush(stderr);
        return -1;
    }
    // The holder's name for a second start to tell (the lock holds without it).
    const std::string pid = std::to_string(static_cast<unsigned long>(::getpid())) + "\n";
    if (::ftruncate(lock, 0) == 0 && ::pwrite(lock, pid.data(), pid.size(), 0) < 0)
        std::fprintf(stderr, "%s: cannot write %s: %s\n", kProgramName, hd::DataPath(kServiceLockFile).c_str(),
                     std::strerror(errno));
    return lock;
}

// A worker thread that outlived the stop may still use what the process's
// end would take down: the process ends at once, its output written.
void EndProcessIfWorkerLeft()
{
    if (!g_workerLeftRunning)
        return;
    std::fflush(nullptr);
    std::_Exit(g_exitCode);
}

// ---------------------------------------------------------------- command line

std::string UsageText()
{
    std::string text;
    for (const char* line : {"%s -install          to install the service\n", "%s -remove           to remove the service\n",
                             "%s -debug <params>   to run as a console app for debugging\n"}) {
        char formatted[128];
        std::snprintf(formatted, sizeof formatted, line, kProgramName);
        text += formatted;
    }
    return text;
}

namespace {

enum class Command { Install, Remove, Debug, Service, Unknown };

Command CommandOf(int argc, char** argv)
{
    if (argc < 2)
        return Command::Service; // how the service manager starts it
    if (argv[1][0] != '-' && argv[1][0] != '/')
        return Command::Unknown;
    const char* word = argv[1] + 1;
    if (strcasecmp(word, "install") == 0 && argc == 2)
        return Command::Install;
    if (strcasecmp(word, "remove") == 0 && argc == 2)
        return Command::Remove;
    if (strcasecmp(word, "debug") == 0)
        return Command::Debug;
    return Command::Unknown;
}

// An operator's start on a data root that cannot be used ends in one line.
bool DataRootUsable()
{
    const std::string problem = hd::program::DataRootProblem();
    if (problem.empty())
        return true;
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s\n", kProgramName, problem.c_str());
    std::fflush(stderr);
    return false;
}

} // namespace

bool StampsOwnOutput(int argc, char** argv)
{
    const Command command = CommandOf(argc, argv);
    if (command == Command::Debug)
        return true;
    const char* notify = std::getenv("NOTIFY_SOCKET");
    return command == Command::Service && notify && *notify;
}

int WardenMain(int argc, char** argv)
{
    std::printf("\nEventWarden - Version %s", kVersionText);
    std::printf("\n\n");
    switch (CommandOf(argc, argv)) {
    case Command::Install:
        if (!DataRootUsable())
            return 1;
        return InstallService() ? 0 : 1;
    case Command::Remove:
        if (!DataRootUsable())
            return 1;
        return RemoveService() ? 0 : 1;
    case Command::Debug:
        if (!DataRootUsable() || TakeServiceLock() < 0)
            return 1;
        SetDebugMode(true);
        SetConsoleCtrlHandler(ConsoleCtrlHandler, TRUE);
        hd::service::SetReloadHandler(ReloadSettings);
        RunEventService(static_cast<DWORD>(argc), argv);
        EndProcessIfWorkerLeft();
        return g_exitCode;
    case Command::Unknown:
        std::fflush(stdout);
        return hd::program::UsageError(std::string(kProgramName) + ": the command line is not understood; usage:\n" +
                                       UsageText() + "       --help, --version\n");
    case Command::Service: break;
    }
    // Typed at a terminal, the service's start tells the other commands and
    // that it is waiting for the service manager. Started by systemd, those
    // lines would only fill the journal at every start.
    const char* notify = std::getenv("NOTIFY_SOCKET");
    if (!notify || !*notify) {
        std::fputs(UsageText().c_str(), stdout);
        std::printf("\nStartServiceCtrlDispatcher being called.\n");
        std::printf("This may take several seconds.  Please wait.\n");
    }
    std::fflush(stdout);
    if (!DataRootUsable() || TakeServiceLock() < 0)
        return 1;
    hd::service::SetReloadHandler(ReloadSettings);
    const SERVICE_TABLE_ENTRYA table[] = {{const_cast<char*>(kServiceName), ServiceMain}, {nullptr, nullptr}};
    if (!StartServiceCtrlDispatcherA(table)) {
        ReportServiceEvent("StartServiceCtrlDispatcher failed.");
        return 1;
    }
    EndProcessIfWorkerLeft();
    return g_exitCode;
}

// ---------------------------------------------------------------- install and remove

bool InstallService()
{
    char path[512];
    char error[256];
    const DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    if (n == 0 || n >= sizeof path) {
        std::printf("Unable to install %s - %s\n", kServiceName, GetLastErrorText(error, sizeof error));
        return false;
    }
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (!manager) {
        std::printf("OpenSCManager failed - %s\n", GetLastErrorText(error, sizeof error));
        return false;
    }
    // The same settings as the packaged unit's.
    hd::service::SetUnitSettings("Documentation=man:EventWarden(8)", kEventWardenUnitSettings);
    SC_HANDLE service = CreateServiceA(manager, kServiceName, kServiceName, SERVICE_ALL_ACCESS,
                                       SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, path,
                                       nullptr, nullptr, "", nullptr, nullptr);
    if (service) {
        std::printf("%s installed.\n", kServiceName);
        // The source's message table, so that the event log reads as text.
        hd::eventlog::InstallMessageTable(kServiceName, {{kEventIdInformation, "%1 %2\r\n"},
                                                         {kEventIdWarning, "%1 %2\r\n"},
                                                         {kEventIdError, "%1 %2\r\n"}});
        CloseServiceHandle(service);
    } else {
        std::printf("CreateService failed - %s\n", GetLastErrorText(error, sizeof error));
    }
    CloseServiceHandle(manager);
    return service != nullptr;
}

bool RemoveService()
{
    char error[256];
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (!manager) {
        std::printf("OpenSCManager failed - %s\n", GetLastErrorText(error, sizeof error));
        return false;
    }
    SC_HANDLE service = OpenServiceA(manager, kServiceName, SERVICE_ALL_ACCESS);
    if (!service) {
        std::printf("OpenService failed - %s\n", GetLastErrorText(error, sizeof error));
        CloseServiceHandle(manager);
        return false;
    }
    SERVICE_STATUS status{};
    if (ControlService(service, SERVICE_CONTROL_STOP, &status)) {
        std::printf("Stopping %s.", kServiceName);
        std::fflush(stdout);
        Sleep(1000);
        while (QueryServiceStatus(service, &status)) {
            if (status.dwCurrentState != SERVICE_STOP_PENDING)
                break;
            std::printf(".");
            std::fflush(stdout);
            Sleep(1000);
        }
        if (status.dwCurrentState == SERVICE_STOPPED)
            std::printf("\n%s stopped.\n", kServiceName);
        else
            std::printf("\n%s failed to stop.\n", kServiceName);
    }
    const bool removed = DeleteService(service);
    if (removed)
        std::printf("%s removed.\n", kServiceName);
    else
        std::printf("DeleteService failed - %s\n", GetLastErrorText(error, sizeof error));
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
    return removed;
}

// ---------------------------------------------------------------- service manager dialogue

void ServiceMain(DWORD argc, LPSTR* argv)
{
    g_statusHandle = RegisterServiceCtrlHandlerA(kServiceName, ServiceCtrlHandler);
    if (g_statusHandle) {
        {
            std::lock_guard<std::mutex> hold(g_statusLock);
            g_status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
            g_status.dwServiceSpecificExitCode = 0;
        }
        if (ReportServiceStatus(SERVICE_START_PENDING, NO_ERROR, kStartWaitHint))
            RunEventService(argc, argv);
    }
    if (g_statusHandle)
        ReportServiceStatus(SERVICE_STOPPED, g_exitCode ? static_cast<DWORD>(ERROR_GEN_FAILURE) : NO_ERROR, 0);
}

void ServiceCtrlHandler(DWORD control)
{
    if (control != SERVICE_CONTROL_STOP)
        return; // interrogate and the rest get no report
    {
        std::lock_guard<std::mutex> hold(g_statusLock);
        g_status.dwCurrentState = SERVICE_STOP_PENDING;
    }
    StopEventService();
}

BOOL ConsoleCtrlHandler(DWORD controlType)
{
    if (controlType != CTRL_C_EVENT && controlType != CTRL_BREAK_EVENT)
        return FALSE;
    std::printf("Stopping %s.\n", kServiceName);
    std::fflush(stdout);
    StopEventService();
    return TRUE;
}

BOOL ReportServiceStatus(DWORD state, DWORD exitCode, DWORD waitHint)
{
    if (DebugMode())
        return TRUE;
    SERVICE_STATUS status;
    {
        std::lock_guard<std::mutex> hold(g_statusLock);
        g_status.dwControlsAccepted = state == SERVICE_START_PENDING ? 0 : SERVICE_ACCEPT_STOP;
        g_status.dwCurrentState = state;
        g_status.dwWin32ExitCode = exitCode;
        g_status.dwWaitHint = waitHint;
        if (state == SERVICE_RUNNING || state == SERVICE_STOPPED)
            g_status.dwCheckPoint = 0;
        else
            g_status.dwCheckPoint = g_checkPoint++;
        status = g_status;
    }
    if (!SetServiceStatus(g_statusHandle, &status)) {
        ReportServiceEvent("SetServiceStatus");
        return FALSE;
    }
    return TRUE;
}

void StopEventService()
{
    ReportServiceStatus(SERVICE_STOP_PENDING, NO_ERROR, kStopWaitHint);
    WardenApp().MainQueue().Put(nullptr);
}

char* GetLastErrorText(char* buffer, DWORD size)
{
    const DWORD error = GetLastError();
    char message[512];
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
                                        MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), message, sizeof message, nullptr);
    if (size == 0)
        return buffer;
    if (length == 0 || size < length + 14) {
        buffer[0] = '\0';
        return buffer;
    }
    message[length >= 2 ? length - 2 : 0] = '\0'; // the line end
    // The system's own words beside the code, when they fit.
    const std::string words = hd::win32::LinuxErrorText(error);
    if (static_cast<std::size_t>(std::snprintf(buffer, size, "%s (0x%x: %s)", message, static_cast<unsigned>(error),
                                               words.c_str())) >= size)
        std::snprintf(buffer, size, "%s (0x%x)", message, static_cast<unsigned>(error));
    return buffer;
}

void ReportServiceEvent(const char* message)
{
    if (DebugMode())
        return;
    const DWORD error = GetLastError();
    HANDLE source = RegisterEventSourceA(nullptr, kServiceName);
    if (!source)
        return;
    char text[256];
    std::snprintf(text, sizeof text, "%s error: %d (%s)", kServiceName, static_cast<int>(error),
                  hd::win32::LinuxErrorText(error).c_str());
    LPCSTR strings[2] = {text, message};
    ReportEventA(source, EVENTLOG_ERROR_TYPE, 0, kEventIdError, nullptr, 2, 0, strings, nullptr);
    DeregisterEventSource(source);
}

// ---------------------------------------------------------------- what a person must read

void TellOperator(const std::string& line, const std::string& status)
{
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
    // Standard error may go to a file on the very disk that is full: the
    // run's terminal gets the line too.
    if (const char* alert = std::getenv("HELMDECK_ALERT_PATH"); alert && *alert) {
        const int fd = ::open(alert, O_WRONLY | O_APPEND | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            const std::string text = line + "\n";
            (void)!::write(fd, text.data(), text.size());
            ::close(fd);
        }
    }
    if (!status.empty() && !DebugMode())
        hd::service::Notify("STATUS=" + status);
}

// ---------------------------------------------------------------- run loop

namespace {

// What the run loop gathers (event log records, standard output) is written
// when the queue runs empty and at least every kEventsPerFlush events; what
// the other threads print is written at least every kOutputFlushMs.
constexpr int kEventsPerFlush = 64;
constexpr DWORD kOutputFlushMs = 200;

void FlushGathered()
{
    FlushEventLogBatch();
    std::fflush(stdout);
}

class OutputFlusher {
public:
    OutputFlusher()
        : m_thread([this] {
              std::unique_lock<std::mutex> hold(m_lock);
              while (!m_stop) {
                  hd::win32::ClockWaitUntil(m_wake, hold, hd::win32::ClockNow() + kOutputFlushMs,
                                            [this] { return m_stop; });
                  hold.unlock();
                  std::fflush(stdout);
                  hold.lock();
              }
          })
    {
    }
    ~OutputFlusher()
    {
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_stop = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_stop = false;
    std::thread m_thread;
};

} // namespace

void RunEventService(DWORD, LPSTR*)
{
    CPagerService pager;
    if (!ReportServiceStatus(SERVICE_START_PENDING, NO_ERROR, kStartWaitHint))
        return;
    if (!ReportServiceStatus(SERVICE_START_PENDING, NO_ERROR, kStartWaitHint))
        return;
    StartWorkerThreads();
    if (!g_workers.portsBound) {
        // Without its ports the service would run deaf: it does not start.
        std::fprintf(stderr, "%s: the service does not start: a port it needs cannot be had\n", kServiceName);
        std::fflush(stderr);
        StopWorkerThreads();
        g_exitCode = 1;
        return;
    }
    if (WardenJournal().Unusable()) {
        // Going on would lose the events that journal holds.
        std::fprintf(stderr, "EventWardenSvc: the service does not start: its event journal can be neither read "
                     "nor moved aside\n");
        StopWorkerThreads();
        g_exitCode = 1;
        return;
    }
    pager.Start();
    SetReloadedPager(&pager);
    if (!ReportServiceStatus(SERVICE_RUNNING, NO_ERROR, 0)) {
        SetReloadedPager(nullptr);
        StopWorkerThreads();
        return;
    }
    CEventQueue& queue = WardenApp().MainQueue();
    {
        OutputFlusher flusher;
        hd::eventlog::BeginBatch();
        int sinceFlush = 0;
        for (;;) {
            // The events of the journal first; a stop passes ahead of them too.
            std::unique_ptr<EventRecord> event;
            if (!g_workers.unfinished.empty() && !queue.WaitForStop(0)) {
                event = std::move(g_workers.unfinished.front());
                g_workers.unfinished.pop_front();
            } else {
                if (queue.Count() == 0 || sinceFlush >= kEventsPerFlush) {
                    FlushGathered(); // before the wait, or a while into a flood
                    sinceFlush = 0;
                }
                // The ends of handled events are synced together: with the
                // next accepted events, or when nothing comes for a while.
                if (WardenJournal().HasUnsynced() && !queue.WaitForAny(static_cast<DWORD>(EventJournal::kEndSyncMs)))
                    WardenJournal().SyncEnds();
                event.reset(queue.Get());
            }
            if (!event)
                break;
            ++sinceFlush;
            if (!HandleEvent(*event, &pager, queue))
                break; // the stop came while the event was held
            if (WardenJournal().SyncDue())
                WardenJournal().SyncEnds(); // a flood of events that need no accept of their own
        }
        FlushGathered();
        hd::eventlog::EndBatch();
    }
    SetReloadedPager(nullptr);
    pager.Stop();
    StopWorkerThreads();
}

bool HandleEvent(EventRecord& event, CPagerService* pager, CEventQueue& queue)
{
    while (RunEventProcedure(&event, pager) == ProcedureResult::Held) {
        // The database is locked: the event waits, and is tried again.
        std::printf("Database locked, event held for %u s\n", static_cast<unsigned>(kHeldEventRetryMs / 1000));
        std::fflush(stdout);
        if (queue.WaitForStop(kHeldEventRetryMs))
            return false;
    }
    if (event.m_JournalId != 0) {
        // Its records are in the event log before the journal lets it go.
        FlushGathered();
        WardenJournal().Finish(event.m_JournalId);
    }
    return true;
}

namespace {
std::atomic<bool> g_databaseFound{true};
} // namespace

void SetFoundDatabasePath()
{
    bool found = false;
    WardenApp().DatabasePath() = FindDatabasePath(&found);
    qelm::db::SetDatabasePath(WardenApp().DatabasePath());
    g_databaseFound = found;
}

bool DatabasePathFound()
{
    return g_databaseFound;
}

std::string FindDatabasePath(bool* found)
{
    if (found)
        *found = true;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tavimor\\Helmdeck", 0, KEY_READ, &key) == ERROR_SUCCESS) {
        char value[261] = {};
        DWORD size = sizeof value - 1;
        DWORD type = 0;
        const LONG rc = RegQueryValueExA(key, "Database", nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
        RegCloseKey(key);
        if (rc == ERROR_SUCCESS && type == REG_SZ && value[0])
            return std::string(value, strnlen(value, sizeof value));
    }
    std::error_code ec;
    const std::filesystem::path inRoot = hd::DataPath("qelm2.mdb");
    if (std::filesystem::exists(inRoot, ec))
        return inRoot.string();
    char program[4096];
    const DWORD n = GetModuleFileNameA(nullptr, program, sizeof program);
    if (n > 0 && n < sizeof program) {
        const std::filesystem::path besideProgram = std::filesystem::path(std::string(program, n)).parent_path() / "qelm2.mdb";
        if (std::filesystem::exists(besideProgram, ec))
            return besideProgram.string();
    }
    if (found)
        *found = false;
    return "qelm2.mdb";
}

namespace {

// What SIGHUP reaches of the running service: its pager (null while none
// runs), and the database path to be looked for again by the run loop,
// which alone uses the database.
std::mutex g_reloadLock;
CPagerService* g_reloadPager = nullptr;
std::atomic<bool> g_databaseRecheck{false};

} // namespace

void StartWorkerThreads()
{
    Workers& w = g_workers;
    w.monitorStop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    w.listenerStop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    w.snmpStop = CreateEventA(nullptr, TRUE, FALSE, nullptr);

    SetFoundDatabasePath();

    // The events a crash or a stop left in the journal, before any new one.
    WardenApp().MainQueue().Open();
    std::vector<std::unique_ptr<EventRecord>> unfinished;
    if (!WardenJournal().Open(hd::DataPath(kEventJournalFile), unfinished) && !WardenJournal().Unusable()) {
        // Nothing that cannot be kept is acknowledged: the senders keep
        // their messages until the journal is written again, which every
        // message that comes tries.
        const std::string why = std::strerror(WardenJournal().OpenError());
        TellOperator(std::string(kServiceName) + ": the event journal " + hd::DataPath(kEventJournalFile).string() +
                         " cannot be written (" + why +
                         "): event messages are refused until it can be, and it is tried again as they come",
                     "Event journal cannot be written: " + why);
    }
    if (!unfinished.empty())
        std::printf("%zu events of the last run taken up again\n", unfinished.size());

    // The hosts the console knows, read on a thread of their own: the
    // intakes never wait for the database.
    WardenKnownHosts().Start();
    w.snmpThread = StartSnmpTrapThread(w.snmpStop);
    w.portsBound = w.snmpThread != nullptr;
    // A kept trap is built again with the trap profiles of now.
    for (auto& event : unfinished) {
        if (event->m_TrapMessage.empty()) {
            w.unfinished.push_back(std::move(event));
            continue;
        }
        if (auto trap = TrapEventFromJournal(*event)) {
            w.unfinished.push_back(std::move(trap));
            continue;
        }
        std::printf("A trap of the last run is not taken up again: no trap profile takes it now\n");
        WardenJournal().Finish(event->m_JournalId);
    }
    w.monitorThread = StartAgentMonitorThread(w.monitorStop);
    {
        std::lock_guard<std::mutex> hold(g_reloadLock);
        w.listener = std::make_unique<VodizListener>();
    }
    if (w.portsBound)
        w.listenerThread = w.listener->Start(w.listenerStop);
    w.portsBound = w.portsBound && w.listenerThread != nullptr;
}

void SetReloadedPager(CPagerService* pager)
{
    std::lock_guard<std::mutex> hold(g_reloadLock);
    g_reloadPager = pager;
}

bool TakeDatabaseRecheck()
{
    return g_databaseRecheck.exchange(false);
}

void ReloadSettings()
{
    // The console database's procedures, the page codes and the pager's port
    // are read at each use; what the start reads is read here again.
    const std::size_t profiles = ReloadTrapProfiles();
    std::string pagerText = "no pager runs";
    {
        std::lock_guard<std::mutex> hold(g_reloadLock);
        if (g_reloadPager) {
            g_reloadPager->ReadSettings();
            pagerText = "the pager settings (" + std::to_string(g_reloadPager->m_MaxRetries.load()) +
                        " retries, pages of " + std::to_string(g_reloadPager->m_MaxMsg.load()) + " characters)";
        }
    }
    bool found = false;
    const std::string database = FindDatabasePath(&found);
    g_databaseRecheck = true; // the run loop opens it with its next event
    RequestMonitorCycle();
    std::printf("%s: SIGHUP: read the trap profiles again (%zu), %s, the database path %s%s; the monitor list "
                "%s is read by a monitor cycle now (Monitor Rate %u minutes)\n",
                kServiceName, profiles, pagerText.c_str(), database.c_str(), found ? "" : " (not found)",
                hd::DataPath(qelm::kMonitorListFile).c_str(), static_cast<unsigned>(MonitorRate()));

    // The "vodiz" port moves to the one the services files give now: the new
    // port is bound before the old one is closed, and a port that cannot be
    // had leaves the listener where it was.
    Workers& w = g_workers;
    std::lock_guard<std::mutex> hold(g_reloadLock); // the listener stays while it moves
    const std::uint16_t wanted = VodizPort();
    if (w.listener && w.listener->Port() != 0 && w.listener->Port() != wanted) {
        const unsigned bound = w.listener->Port();
        if (const int error = w.listener->Rebind(wanted); error != 0) {
            const std::string line = std::string(kServiceName) + ": SIGHUP: cannot listen on port " +
                                     std::to_string(wanted) + "/tcp (" + kVodizService + "): " +
                                     std::strerror(error) + "; it goes on listening on port " +
                                     std::to_string(bound);
            std::printf("%s\n", line.c_str());
            ReportServiceEvent(line.c_str());
        } else {
            std::printf("%s: SIGHUP: listening on port %u/tcp (%s) now; port %u is closed\n", kServiceName,
                        static_cast<unsigned>(wanted), kVodizService, bound);
        }
    }
    std::printf("%s: SIGHUP: listening on port %u/tcp (%s) and %u/udp (traps; HELMDECK_SNMP_TRAP_PORT, else "
                "162, is read at start only)\n",
                kServiceName, static_cast<unsigned>(w.listener ? w.listener->Port() : VodizPort()), kVodizService,
                static_cast<unsigned>(hd::snmp::TrapPort()));
    std::fflush(stdout);
}

void StopWorkerThreads()
{
    Workers& w = g_workers;
    // Intakes that wait for room in the queue give up: their events stay in
    // the journal.
    WardenApp().MainQueue().Close();
    if (w.listenerStop)
        SetEvent(w.listenerStop);
    if (w.listener)
        w.listener->Stop();
    if (w.monitorStop)
        SetEvent(w.monitorStop);
    AbortAgentMonitor(); // its request in progress ends at once
    if (w.snmpStop)
        SetEvent(w.snmpStop);

    // Every thread that exists ends before what it uses goes: the listener
    // ends its readers first. The wait has a bound within the stop's wait
    // hint: a thread stuck past it is left, and with it everything it may
    // use, and the process ends without taking anything down.
    const std::uint64_t deadline = hd::win32::ClockNow() + kWorkerEndWaitMs;
    const struct {
        HANDLE thread;
        const char* name;
    } threads[] = {{w.listenerThread, "listener"}, {w.monitorThread, "agent monitor"}, {w.snmpThread, "SNMP trap"}};
    for (const auto& t : threads) {
        if (!t.thread)
            continue;
        const std::uint64_t now = hd::win32::ClockNow();
        const DWORD left = now < deadline ? static_cast<DWORD>(deadline - now) : 0;
        if (WaitForSingleObject(t.thread, left) != WAIT_OBJECT_0) {
            std::printf("The %s thread did not end in time; %s stops without it\n", t.name, kServiceName);
            std::fflush(stdout);
            g_workerLeftRunning = true;
        }
    }
    if (g_workerLeftRunning)
        return;
    CloseIf(w.listenerThread);
    CloseIf(w.monitorThread);
    CloseIf(w.snmpThread);
    {
        std::lock_guard<std::mutex> hold(g_reloadLock);
        w.listener.reset();
    }
    EndSnmpTrapThread();
    WardenKnownHosts().Stop();

    CloseIf(w.monitorStop);
    CloseIf(w.listenerStop);
    CloseIf(w.snmpStop);

    // Events still queued are dropped with the queue's contents; those of
    // the journal are taken up again at the next start.
    CEventWardenApp& app = WardenApp();
    while (!app.MainQueue().Empty())
        delete app.MainQueue().Get(0);
    w.unfinished.clear();
    WardenJournal().Close();
    if (app.Database().IsOpen())
        app.Database().Close();
    app.DatabasePath().clear();
    g_databaseFound = true;
}

} // namespace warden

#include "eventwarden/AgentMonitor.h"

#include "eventwarden/EventWarden.h"
#include "eventwarden/StatusLibrary.h"
#include "platform/dataroot/DataRoot.h"
#include "platform/registry/Registry.h"
#include "platform/win32/Clock.h"
#include "platform/win32/Sync.h"
#include "platform/win32/Thread.h"
#include "qelm/MonitorList.h"
#include "qelm/comm/AgentConnection.h"
#include "qelm/comm/AgentExchangePool.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace warden {

namespace {

constexpr DWORD kMinuteMs = 60000;
constexpr DWORD kUnreadablePauseMs = 6000;
constexpr const char* kUnreachableStatus = "20000002000";
constexpr const char* kLibraryUnreachable = "10000002000";
constexpr const char* kUnknownStatus = "99999999999";

std::string TrimLeft(const std::string& s)
{
    const std::size_t at = s.find_first_not_of(" \t");
    return at == std::string::npos ? std::string() : s.substr(at);
}

std::string Trim(const std::string& s)
{
    const std::string left = TrimLeft(s);
    const std::size_t end = left.find_last_not_of(" \t\r\n");
    return end == std::string::npos ? std::string() : left.substr(0, end + 1);
}

std::vector<std::string> Split(const std::string& line)
{
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = line.find(',', start);
        fields.push_back(line.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos)
            return fields;
        start = comma + 1;
    }
}

std::string PathOf(const char* name)
{
    return hd::DataPath(name).string();
}

std::atomic<bool> g_abort{false};

// Set (SIGHUP) to have the monitor read its rate and list at once and run a
// cycle over them; made once, for every start of the service.
HANDLE CycleNowEvent()
{
    static const HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    return event;
}

bool Aborted(const MonitorState& state)
{
    return state.abort && state.abort->load();
}

// The event is journaled before the failure log names the entry, so a loss
// (or return) that was found is reported even when the service stops first.
void QueueStatus(const std::string& alias, const std::string& subsystem, const std::string& status, DWORD address)
{
    auto* event = new EventRecord(EventRecord::kStatusEvent);
    event->m_HostName = alias;
    event->m_SubsystemName = subsystem;
    event->m_StatusString = status;
    event->m_HostAddress = address;
    std::printf("  Data: %s (%u.%u.%u.%u) %s %s\n", alias.c_str(), static_cast<unsigned>(address >> 24),
                static_cast<unsigned>((address >> 16) & 0xff), static_cast<unsigned>((address >> 8) & 0xff),
                static_cast<unsigned>(address & 0xff), subsystem.c_str(), status.c_str());
    JournalEvent(*event);
    QueueEvent(event);
}

// The mutex the console holds while it writes the list, waited for at most
// kListLockWaitMs and no longer than until the stop. Without a mutex the list
// is read all the same.
class ListLock {
public:
    explicit ListLock(const MonitorState& state) : m_mutex(CreateMutexA(nullptr, FALSE, qelm::kMonitorListMutex))
    {
        if (!m_mutex)
            return;
        constexpr DWORD kSliceMs = 100; // how often the stop is looked at
        const std::uint64_t deadline = hd::win32::ClockNow() + kListLockWaitMs;
        bool told = false;
        for (;;) {
            const DWORD waited = WaitForSingleObject(m_mutex, kSliceMs);
            if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) {
                m_held = true;
                return;
            }
            if (waited != WAIT_TIMEOUT || Aborted(state) || hd::win32::ClockNow() >= deadline) {
                m_refused = true;
                return;
            }
            if (!told) {
                std::printf("Waiting for the monitor list, which another program holds\n");
                std::fflush(stdout);
                told = true;
            }
        }
    }
    ~ListLock() { Unlock(); }
    // False when another program held the mutex all the time (or the stop came).
    bool Taken() const { return !m_refused; }
    void Unlock()
    {
        if (m_mutex && m_held)
            ReleaseMutex(m_mutex);
        if (m_mutex)
            CloseHandle(m_mutex);
        m_mutex = nullptr;
        m_held = false;
    }

private:
    HANDLE m_mutex;
    bool m_held = false;
    bool m_refused = false;
};

} // namespace

DWORD MonitorAddress(const std::string& text)
{
    unsigned parts[4];
    char tail = 0;
    if (std::sscanf(text.c_str(), "%u.%u.%u.%u%c", &parts[0], &parts[1], &parts[2], &parts[3], &tail) != 4)
        return 0;
    for (unsigned p : parts)
        if (p > 255)
            return 0;
    return (parts[0] << 24) | (parts[1] << 16) | (parts[2] << 8) | parts[3];
}

DWORD MonitorRate()
{
    HKEY key = nullptr;
    const LONG rc = RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tavimor\\Helmdeck\\EVW", 0, KEY_READ, &key);
    if (rc != ERROR_SUCCESS) {
        if (rc != ERROR_FILE_NOT_FOUND)
            std::printf("Error accessing Navdesk registry information.\n");
        return kDefaultMonitorRate;
    }
    DWORD rate = 0;
    DWORD type = 0;
    DWORD size = sizeof rate;
    const LONG read = RegQueryValueExA(key, "Monitor Rate", nullptr, &type, reinterpret_cast<BYTE*>(&rate), &size);
    RegCloseKey(key);
    if (read != ERROR_SUCCESS || type != REG_DWORD || rate == 0)
        return kDefaultMonitorRate; // a rate of 0 would never wait
    return rate;
}

namespace {

// One entry of the monitor list.
struct MonitorEntry {
    std::string address;   // as the list gives it
    std::string subsystem;
    std::string alias;
    bool useLibrary = false;
    std::string accessName; // the agent service, or the status library
    DWORD hostAddress = 0;
};

// The failure log of one cycle: read once when the cycle begins; a loss is
// appended to the file as it is found (so that it is reported once also when
// the service ends before the cycle does), a return taken out of the lines
// kept here, and the file rewritten once, when the cycle ends.
class FailureLog {
public:
    FailureLog() : m_path(PathOf(kMonitorLogFile))
    {
        std::ifstream in(m_path);
        std::string line;
        while (std::getline(in, line))
            m_lines.push_back(line);
    }
    ~FailureLog()
    {
        if (m_append)
            std::fclose(m_append);
    }
    FailureLog(const FailureLog&) = delete;
    FailureLog& operator=(const FailureLog&) = delete;

    bool Holds(const std::string& address, const std::string& subsystem) const
    {
        for (const std::string& line : m_lines)
            if (Names(line, address, subsystem))
                return true;
        return false;
    }
    // False when the log cannot be opened for the new line.
    bool Add(const std::string& address, const std::string& subsystem)
    {
        if (!m_append) {
            hd::PreparePrivateFile(m_path);
            m_append = std::fopen(m_path.c_str(), "a");
            if (!m_append) {
                std::printf("Error could not open or create file %s\n", m_path.c_str());
                return false;
            }
        }
        std::fprintf(m_append, "%s, %s\n", address.c_str(), subsystem.c_str());
        std::fflush(m_append);
        m_lines.push_back(address + ", " + subsystem);
        return true;
    }
    void Remove(const std::string& address, const std::string& subsystem)
    {
        std::erase_if(m_lines, [&](const std::string& line) { return Names(line, address, subsystem); });
        m_rewrite = true;
    }
    // The log without the entries that came back. The old log is replaced
    // only by a complete new one; lines of other entries stay, even when they
    // hold the address or the name as part of theirs.
    void Rewrite()
    {
        if (m_append) {
            std::fclose(m_append);
            m_append = nullptr;
        }
        if (!m_rewrite)
            return;
        m_rewrite = false;
        const std::string tempPath = PathOf(kMonitorTempFile);
        hd::PreparePrivateFile(tempPath);
        std::ofstream out(tempPath, std::ios::trunc);
        if (!out) {
            std::printf("Error could not open or create file %s\n", tempPath.c_str());
            return;
        }
        for (const std::string& line : m_lines)
            out << line << '\n';
        out.flush();
        const bool written = static_cast<bool>(out);
        out.close();
        std::error_code ec;
        if (!written) {
            std::printf("Error could not open or create file %s\n", tempPath.c_str());
            std::filesystem::remove(tempPath, ec);
            return;
        }
        std::filesystem::rename(tempPath, m_path, ec);
        if (ec)
            std::printf("Error could not open or create file %s\n", m_path.c_str());
    }

private:
    // A line names the entry when its first field and its second field are
    // the entry's, blanks before each passed over.
    static bool Names(const std::string& line, const std::string& address, const std::string& subsystem)
    {
        const std::vector<std::string> f = Split(line);
        return f.size() >= 2 && TrimLeft(f[0]) == address && Trim(f[1]) == subsystem;
    }

    std::string m_path;
    std::vector<std::string> m_lines;
    std::FILE* m_append = nullptr;
    bool m_rewrite = false;
};

} // namespace

bool RunMonitorCycle(MonitorState& state)
{
    const std::string listPath = PathOf(qelm::kMonitorListFile);
    enum class Version { None, V21, V22 } version = Version::None;
    std::vector<std::string> lines;
    {
        ListLock lock(state);
        if (!lock.Taken()) {
            if (!Aborted(state))
                std::printf("Monitor list %s held by another program, skipping monitor cycle\n", listPath.c_str());
            std::fflush(stdout);
            return false;
        }
        std::ifstream list(listPath);
        if (!list) {
            const int error = errno;
            std::printf("Unable to open %s, file exception=%d (%s)\n", listPath.c_str(), error == ENOENT ? 2 : 1,
                        std::strerror(error));
            return false;
        }
        std::string first;
        std::getline(list, first);
        if (first.find("V2.1") != std::string::npos) {
            version = Version::V21;
        } else if (first.find("V2.2") != std::string::npos) {
            version = Version::V22;
        } else if (first.find(',') != std::string::npos) {
            lines.push_back(first);
        } else {
            std::printf("Agent list %s written in unsupported format %s\n Skipping monitor cycle\n", listPath.c_str(),
                        first.c_str());
            if (!state.unsupportedReported)
                ReportServiceEvent("Agent monitor list file has an unsupported version. Agent monitor disabled "
                                   "until file is rewritten with a supported version.");
            state.unsupportedReported = true;
            return true;
        }
        state.unsupportedReported = false;
        std::string line;
        while (std::getline(list, line))
            lines.push_back(line);
    }

    std::vector<MonitorEntry> entries;
    bool useLibrary = false;
    std::string accessName = qelm::comm::kAgentService;
    for (const std::string& line : lines) {
        const std::vector<std::string> f = Split(line);
        if (f.size() < 2)
            continue; // not an entry
        MonitorEntry entry;
        entry.address = TrimLeft(f[0]);
        entry.subsystem = TrimLeft(f[1]);
        entry.alias = f.size() > 2 ? Trim(f[2]) : std::string();
        if (version == Version::V21) {
            useLibrary = false;
            accessName = f.size() > 3 ? Trim(f[3]) : std::string();
        } else if (version == Version::V22) {
            const std::string kind = f.size() > 3 ? f[3] : std::string();
            const std::string name = f.size() > 4 ? Trim(f[4]) : std::string();
            if (kind.find("DLL") != std::string::npos) {
                useLibrary = true;
                accessName = name;
            } else if (kind.find("PORT") != std::string::npos) {
                useLibrary = false;
                accessName = name;
            }
        }
        entry.useLibrary = useLibrary;
        entry.accessName = accessName;
        entry.hostAddress = MonitorAddress(entry.address);
        entries.push_back(std::move(entry));
    }
    lines.clear();

    // Every agent is asked at once, within the pool's bound; the status
    // libraries, which block, are asked one after the other beside them.
    // Each answer is judged as it comes, under one lock.
    FailureLog log;
    std::mutex judging;
    std::atomic<bool> logLost{false};
    qelm::comm::CAgentExchangePool pool;
    pool.SetStopFlag(state.abort);
    auto judge = [&](const MonitorEntry& entry, bool reachable, const std::string& status) {
        std::lock_guard<std::mutex> lock(judging);
        if (logLost || Aborted(state))
            return;
        const bool logged = log.Holds(entry.address, entry.subsystem);
        if (reachable && logged) {
            // Communication is back.
            QueueStatus(entry.alias, entry.subsystem, status, entry.hostAddress);
            log.Remove(entry.address, entry.subsystem);
        } else if (!reachable && !logged) {
            // Communication is lost.
            QueueStatus(entry.alias, entry.subsystem, kUnreachableStatus, entry.hostAddress);
            if (!log.Add(entry.address, entry.subsystem)) {
                logLost = true; // the rest of the cycle is skipped
                pool.Cancel();
            }
        }
    };

    std::vector<std::size_t> libraryEntries;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].useLibrary)
            libraryEntries.push_back(i);
        else
            pool.Submit(qelm::comm::StatusExchange(entries[i].address, entries[i].subsystem, entries[i].accessName, i));
    }
    auto askLibraries = [&] {
        std::map<std::string, std::unique_ptr<CSubsystemStatusLibrary>> libraries;
        for (const std::size_t i : libraryEntries) {
            if (Aborted(state) || logLost)
                break;
            const MonitorEntry& entry = entries[i];
            auto& library = libraries[entry.accessName];
            if (!library)
                library = std::make_unique<CSubsystemStatusLibrary>(entry.accessName);
            std::string status;
            bool reachable = false;
            std::unique_ptr<std::string> answer(library->GetSubsystemStatus(entry.address, entry.subsystem));
            if (answer) {
                status = *answer;
                reachable = status != kLibraryUnreachable;
            } else {
                std::string text;
                if (library->GetLastError(text) == 2) {
                    status = kUnknownStatus;
                    reachable = true;
                    std::lock_guard<std::mutex> lock(judging);
                    if (state.unloadableReported.insert(entry.accessName).second) {
                        const std::string message = "Status library " + entry.accessName + " cannot be loaded";
                        if (DebugMode())
                            std::printf("%s\n", message.c_str());
                        ReportServiceEvent(message.c_str());
                    }
                }
            }
            // A request cut short by the stop says nothing about the entry.
            judge(entry, reachable, status);
        }
    };
    std::thread libraryThread;
    if (entries.size() == libraryEntries.size())
        askLibraries();
    else if (!libraryEntries.empty())
        libraryThread = std::thread(askLibraries);
    if (entries.size() != libraryEntries.size()) {
        pool.Run([&](qelm::comm::AgentAnswer&& answer) {
            const std::string status = answer.Status();
            const bool reachable = !status.empty() && status.find("error") == std::string::npos &&
                                   status.find("Socket") == std::string::npos;
            judge(entries[answer.tag], reachable, status);
        });
    }
    if (libraryThread.joinable())
        libraryThread.join();
    log.Rewrite();
    std::fflush(stdout);
    return true;
}

namespace {

DWORD AgentMonitorThread(LPVOID parameter)
{
    HANDLE stopEvent = static_cast<HANDLE>(parameter);
    const HANDLE handles[2] = {stopEvent, CycleNowEvent()};
    const DWORD watched = handles[1] ? 2 : 1;
    MonitorState state;
    state.abort = &g_abort;
    DWORD previous = kDefaultMonitorRate;
    DWORD count = kDefaultMonitorRate;
    bool firstPass = true;
    for (;;) {
        while (count != 0) {
            const DWORD rate = MonitorRate();
            if (rate != previous) {
                previous = rate;
                count = rate; // the countdown starts again
            }
            if (firstPass)
                break;
            const DWORD woken = WaitForMultipleObjects(watched, handles, FALSE, kMinuteMs);
            if (woken == WAIT_OBJECT_0)
                return 0;
            if (woken == WAIT_OBJECT_0 + 1) {
                previous = MonitorRate(); // the countdown starts again from this cycle
                break;
            }
            if (--count == 0)
                break;
        }
        firstPass = false;
        count = previous;
        if (WaitForSingleObject(stopEvent, 0) == WAIT_OBJECT_0)
            return 0;
        // An unreadable list: a pause, cut short by the stop (or by SIGHUP,
        // which has the list read again at once).
        if (!RunMonitorCycle(state)) {
            const DWORD woken = WaitForMultipleObjects(watched, handles, FALSE, kUnreadablePauseMs);
            if (woken == WAIT_OBJECT_0)
                return 0;
            if (woken == WAIT_OBJECT_0 + 1) {
                previous = MonitorRate();
                firstPass = true; // a cycle at once
            }
        }
    }
}

} // namespace

void RequestMonitorCycle()
{
    if (const HANDLE event = CycleNowEvent())
        SetEvent(event);
}

void AbortAgentMonitor()
{
    g_abort = true;
}

HANDLE StartAgentMonitorThread(HANDLE stopEvent)
{
    g_abort = false;
    if (const HANDLE event = CycleNowEvent())
        ResetEvent(event);
    // A cycle asks up to the pool's bound of agents at once, a descriptor each.
    if (const std::string note = qelm::comm::RaiseDescriptorLimit(); !note.empty()) {
        std::printf("%s\n", note.c_str());
        std::fflush(stdout);
    }
    return CreateThread(nullptr, 0, AgentMonitorThread, stopEvent, 0, nullptr);
}

} // namespace warden

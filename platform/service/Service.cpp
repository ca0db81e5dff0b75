/*
 * Carries the Windows service calls on systemd units, registry keys, small state files and
 * signals. CreateServiceA writes a unit file and a registry key, and the key is what makes a
 * service known to OpenServiceA. In the service's own process StartServiceCtrlDispatcherA records
 * the pid and runs the service main, while SetServiceStatus tells systemd and rewrites the state
 * file. Other processes learn the state from those files and stop the service with SIGTERM. That
 * signal goes through the thread TakeSignals starts, which marks a pending stop in the shared
 * Controls; the dispatcher then calls the service's handler.
 */
#include "platform/service/Service.h"

#include "platform/dataroot/DataRoot.h"
#include "platform/registry/Registry.h"
#include "platform/service/UnitSandbox.h"
#include "platform/win32/LastError.h"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <strings.h>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

// Serves both kinds of handle. A manager handle has `manager` set and no name; a service handle
// names its service. The calls check the flag before they use either, and CreateServiceA also
// reads the access the manager was opened with.
struct SC_HANDLE__ {
    bool manager = false;
    std::string name;
    DWORD access = 0;
};

// Names the service whose state file SetServiceStatus writes.
struct SERVICE_STATUS_HANDLE__ {
    std::string name;
};

namespace fs = std::filesystem;

namespace {

constexpr const char* kServicesKey = "SYSTEM\\CurrentControlSet\\Services\\";

// ---------------------------------------------------------------- files

fs::path PidFile(const std::string& name)
{
    return hd::service::StateDirectory() / (name + ".pid");
}

fs::path StateFile(const std::string& name)
{
    return hd::service::StateDirectory() / (name + ".state");
}

fs::path UnitFile(const std::string& name)
{
    return hd::service::UnitDirectory() / (name + ".service");
}

// Makes a folder (and the folders above it that are missing) with `mode`,
// whatever the umask; a folder that is there is left as it is.
void MakeFolder(const fs::path& folder, mode_t mode)
{
    std::error_code ec;
    if (folder.empty() || fs::is_directory(folder, ec))
        return;
    // The parents come first: for a/b/c with only a there, b is made before c. The recursion ends
    // at a folder that exists or at an empty path.
    MakeFolder(folder.parent_path(), mode);
    // mkdir takes the umask off the mode, chmod does not. It runs only on a folder made here, so
    // one that another process made in between keeps its mode.
    if (::mkdir(folder.c_str(), mode) == 0)
        ::chmod(folder.c_str(), mode);
}

// Writes a file whole with `mode`, whatever the umask: readers never see half
// of it. Missing folders above it are made with `folderMode`.
bool WriteWhole(const fs::path& path, const std::string& text, mode_t mode = 0600, mode_t folderMode = 0700)
{
    MakeFolder(path.parent_path(), folderMode);
    // The temporary file lies beside its target, so the rename stays within one file system and
    // replaces the old file in one step. The pid keeps two processes from writing the same one.
    const fs::path temp = path.string() + ".tmp" + std::to_string(::getpid());
    // Opened for the owner alone until fchmod sets the final mode; O_NOFOLLOW refuses a symbolic
    // link in its place.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    bool ok = ::fchmod(fd, mode) == 0;
    for (std::size_t done = 0; ok && done < text.size();) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        // A write of zero bytes counts as failure, or the loop would never end.
        ok = n > 0;
        if (ok)
            done += static_cast<std::size_t>(n);
    }
    // close stands first so that it runs even after a failed write, and its own error spoils the
    // result as well.
    ok = ::close(fd) == 0 && ok;
    std::error_code ec;
    if (ok)
        fs::rename(temp, path, ec);
    // On failure the old file at `path` stays as it was and only the temporary one goes.
    if (!ok || ec) {
        fs::remove(temp, ec);
        return false;
    }
    return true;
}

// A file that is missing or cannot be read gives an empty string, which the callers' parsing then
// takes as no data.
std::string ReadWhole(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The start time of a process (clock ticks since boot), from /proc; 0 when it
// does not run.
unsigned long long ProcessStartTime(pid_t pid)
{
    const std::string stat = ReadWhole("/proc/" + std::to_string(pid) + "/stat");
    // The process name stands in parentheses and may itself hold spaces and ")", so the fields are
    // counted from the last one: in "7 (a) b) S 1" the state S is the first word after it.
    const auto paren = stat.rfind(')');
    if (paren == std::string::npos)
        return 0;
    std::istringstream fields(stat.substr(paren + 1));
    std::string field;
    // Field 3 (the state) follows the name; the start time is field 22.
    for (int i = 3; i <= 22 && (fields >> field); ++i)
        if (i == 22)
            return std::strtoull(field.c_str(), nullptr, 10);
    return 0;
}

// The process of a running service, or 0: the pid file names a live process
// that started when the file says (a reused pid is not the service).
pid_t RunningPid(const std::string& name)
{
    std::istringstream in(ReadWhole(PidFile(name)));
    long long pid = 0;
    unsigned long long started = 0;
    // kill gives zero and negative pids a meaning of their own (process groups), so they are
    // refused here; the upper bound keeps the cast below from changing the number.
    if (!(in >> pid >> started) || pid <= 0 || pid > INT32_MAX)
        return 0;
    // Only ESRCH says that there is no such process; a refusal for lack of permission means that
    // it is there.
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
        return 0;
    if (ProcessStartTime(static_cast<pid_t>(pid)) != started)
        return 0;
    return static_cast<pid_t>(pid);
}

SERVICE_STATUS ReadState(const std::string& name)
{
    SERVICE_STATUS status{SERVICE_WIN32_OWN_PROCESS, SERVICE_STOPPED, 0, 0, 0, 0, 0};
    // The pid decides before the state file is read: a service that crashed may have left
    // "running" in the file and still counts as stopped.
    if (RunningPid(name) == 0)
        return status;
    std::istringstream in(ReadWhole(StateFile(name)));
    // Parsed into a copy, so that a missing or half readable file leaves no stray fields in the
    // answer: the process lives but has told nothing yet, which counts as start pending.
    SERVICE_STATUS read = status;
    if (in >> read.dwCurrentState >> read.dwControlsAccepted >> read.dwWin32ExitCode >> read.dwCheckPoint >>
        read.dwWaitHint)
        status = read;
    else
        status.dwCurrentState = SERVICE_START_PENDING;
    return status;
}

// The name becomes part of file names and of a registry path, so slashes, backslashes and spaces
// are refused. The cast matters: isalnum is undefined for a negative char.
bool ValidServiceName(const std::string& name)
{
    if (name.empty() || name.size() > 200)
        return false;
    for (char c : name)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.' || c == '@'))
            return false;
    // Both are made of allowed characters but mean folders, so they need a check of their own.
    return name != "." && name != "..";
}

// Asks for the registry key alone; the unit file has no say here.
bool Recorded(const std::string& name)
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, hd::service::ServiceKeyPath(name).c_str(), 0, KEY_READ, &key) !=
        ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

// systemd's quoting of one word of a unit setting: in double quotes, with
// C-style escapes for quotes, backslashes and control characters, "%%" for a
// percent sign (specifiers are expanded inside quotes too). ExecStart=
// expands variables, so it also needs "$$" for a dollar sign; Environment=
// takes a dollar sign as it stands and would keep "$$" doubled.
enum class UnitSetting { Command, Environment };

// A word without special characters comes back as it is. "50%$x" becomes "50%%$$x" in quotes for a
// command and "50%%$x" in quotes for an environment setting.
std::string UnitWord(const std::string& word, UnitSetting setting = UnitSetting::Command)
{
    // An empty word needs the quotes too, or it would vanish from the line.
    bool plain = !word.empty();
    for (char c : word)
        if (c == ' ' || c == '\t' || c == '"' || c == '\\' || c == '\'' || c == '%' || c == '$' || c == ';' ||
            static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            plain = false;
    if (plain)
        return word;
    std::string out = "\"";
    for (char c : word) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (byte < 0x20 || byte == 0x7f) {
            // Room for the four characters of an escape such as \x1b and the closing null.
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned>(byte));
            out += hex;
        } else if (c == '%') {
            out += "%%";
        } else if (c == '$' && setting == UnitSetting::Command) {
            out += "$$";
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// ---------------------------------------------------------------- the unit's shape

struct ExtraSettings {
    std::string unitSection;
    std::string serviceSection;
};

// Shared by SetUnitSettings and CreateServiceA; settings have to be given before the service is
// created to get into its unit.
ExtraSettings& UnitSettings()
{
    static ExtraSettings settings;
    return settings;
}

// The lines of a setting text, each ended by a newline.
std::string Lines(const std::string& text)
{
    std::string out = text;
    // The unit is built by plain joining, so a text without its last newline would run into the
    // setting after it. An empty text stays empty and adds no blank line.
    if (!out.empty() && out.back() != '\n')
        out += '\n';
    return out;
}

// The user who owns the data root when that is not root: the data root is
// private to its owner, so the service runs as that owner.
std::string DataRootOwner(const fs::path& home)
{
    struct stat info {};
    // An empty answer leaves the User= line out of the unit; a data root that cannot be looked at
    // is treated like one of root's.
    if (::stat(home.c_str(), &info) != 0 || info.st_uid == 0)
        return {};
    // getpwuid_r puts the strings of the entry in this buffer; the name is copied into the
    // returned string before the buffer goes.
    std::vector<char> buffer(16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    // An owner without an account entry is given by number, such as "1001", which User= takes as
    // well.
    if (getpwuid_r(info.st_uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return std::to_string(info.st_uid);
    return found->pw_name;
}

bool InHomeFolders(const fs::path& home)
{
    // The slash added at the end makes whole folder names match: "/home" becomes "/home/" and is
    // found, "/homes/x" is not.
    const std::string path = home.lexically_normal().string() + "/";
    for (const char* folder : {"/home/", "/root/", "/run/user/"})
        if (path.rfind(folder, 0) == 0)
            return true;
    return false;
}

// ---------------------------------------------------------------- signals and dispatch

struct Controls {
    // Guards the fields below, which the signal thread, the dispatcher and the service's own
    // threads share. Handlers are called without it, because they may call back into functions
    // that take it.
    std::mutex lock;
    // Wakes the dispatcher for a stop, for newly accepted controls or for the end of the service
    // main, and RetireSignals when a signal is done with.
    std::condition_variable changed;
    std::vector<PHANDLER_ROUTINE> consoleHandlers;
    // The dispatched service.
    bool dispatching = false;
    std::string serviceName;
    LPHANDLER_FUNCTION handler = nullptr;
    // The controls the service takes at present; 0 while it starts, which holds a stop back.
    DWORD accepted = 0;
    DWORD state = 0;
    // A SIGTERM has come and the handler has not been called for it yet.
    bool pendingStop = false;
    bool mainEnded = false;
    // What a hang-up (SIGHUP) runs: the program reads its settings again.
    std::function<void()> reload;
    // Set when the program ends (signals are ignored from then on), and
    // whether a signal is being handled.
    bool retired = false;
    bool handling = false;
};

Controls& State()
{
    static Controls* controls = new Controls; // lives as long as the signal thread
    return *controls;
}

// Asks the console handlers; false when none takes the control.
bool ConsoleControl(DWORD type)
{
    // A copy, so that the handlers run without the lock and may add or remove handlers themselves.
    std::vector<PHANDLER_ROUTINE> handlers;
    {
        std::lock_guard<std::mutex> hold(State().lock);
        handlers = State().consoleHandlers;
    }
    // The handler added last is asked first, as on Windows, and the first to answer true ends the
    // search.
    for (auto it = handlers.rbegin(); it != handlers.rend(); ++it)
        if ((*it)(type))
            return true;
    return false;
}

// Runs on the signal thread. A hang-up reloads; SIGTERM goes to the dispatched service, or to the
// console handlers as Ctrl-Break when there is none; SIGINT goes to the console handlers as
// Ctrl-C. What nobody takes ends the process.
void TakeSignal(int signal)
{
    Controls& c = State();
    if (signal == SIGHUP) {
        std::function<void()> reload;
        {
            std::lock_guard<std::mutex> hold(c.lock);
            reload = c.reload;
        }
        // A program that reads nothing again takes the hang-up as done.
        if (reload) {
            hd::service::Notify("RELOADING=1");
            reload();
            hd::service::Notify("READY=1");
        }
        return;
    }
    if (signal == SIGTERM) {
        std::unique_lock<std::mutex> hold(c.lock);
        if (c.dispatching) {
            // Only noted here: the dispatcher calls the service's handler on its own thread, once
            // the service accepts a stop.
            c.pendingStop = true;
            c.changed.notify_all();
            return;
        }
        // ConsoleControl takes the same lock, which is not recursive, so holding it here would
        // hang the thread.
        hold.unlock();
        if (ConsoleControl(CTRL_BREAK_EVENT))
            return;
    } else if (ConsoleControl(CTRL_C_EVENT)) {
        return;
    } else {
        std::lock_guard<std::mutex> hold(c.lock);
        if (c.dispatching)
            return; // a service has no console: Ctrl-C means nothing to it
    }
    // _Exit runs no destructors or exit handlers and flushes nothing, so the stdio buffers are
    // written out first.
    std::fflush(nullptr);
    // The shell's convention for an end by signal: 143 for SIGTERM (15), 130 for SIGINT (2).
    std::_Exit(128 + signal);
}

void SignalThread(sigset_t set)
{
    Controls& c = State();
    for (;;) {
        int signal = 0;
        if (sigwait(&set, &signal) != 0)
            continue;
        {
            std::lock_guard<std::mutex> hold(c.lock);
            // The signal is already taken from the queue, so it is dropped without effect.
            if (c.retired)
                continue;
            // Set under the same lock as the check of `retired`: RetireSignals either stops this
            // signal here or sees it being handled and waits.
            c.handling = true;
        }
        TakeSignal(signal);
        std::lock_guard<std::mutex> hold(c.lock);
        c.handling = false;
        c.changed.notify_all();
    }
}

} // namespace

namespace hd::service {

// Call it before other threads start: they inherit the blocked mask, and a thread without it could
// be hit by the signal's default action. The signal thread starts after the mask is set, since
// sigwait needs it.
void TakeSignals()
{
    static std::once_flag once;
    std::call_once(once, [] {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGTERM);
        sigaddset(&set, SIGINT);
        sigaddset(&set, SIGHUP);
        pthread_sigmask(SIG_BLOCK, &set, nullptr);
        std::thread(SignalThread, set).detach();
    });
}

// Once this returns no handler runs and none will start. It must not be called from a console
// handler or the reload function: those run on the signal thread, and the wait for their own end
// would never finish.
void RetireSignals()
{
    Controls& c = State();
    std::unique_lock<std::mutex> hold(c.lock);
    c.retired = true;
    c.changed.wait(hold, [&] { return !c.handling; });
}

// Replaces the function before it; an empty one makes a hang-up do nothing. A reload under way
// goes on with its own copy.
void SetReloadHandler(std::function<void()> reload)
{
    std::lock_guard<std::mutex> hold(State().lock);
    State().reload = std::move(reload);
}

void SetUnitSettings(const std::string& unitSection, const std::string& serviceSection)
{
    UnitSettings() = {Lines(unitSection), Lines(serviceSection)};
}

// The environment variable, when not empty, puts the units in another folder than systemd's own.
fs::path UnitDirectory()
{
    const char* dir = std::getenv("HELMDECK_UNIT_DIR");
    if (dir && *dir)
        return fs::path(dir);
    return fs::path("/etc/systemd/system");
}

fs::path StateDirectory()
{
    return hd::DataPath("run/service");
}

std::string ServiceKeyPath(const std::string& serviceName)
{
    return std::string(kServicesKey) + serviceName;
}

// Sends one datagram to the socket systemd names. Without that variable the process has nobody to
// tell: the answer is false, and only the last error is set.
bool Notify(const std::string& text)
{
    const char* socketName = std::getenv("NOTIFY_SOCKET");
    if (!socketName || !*socketName) {
        SetLastError(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
        return false;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::size_t length = std::strlen(socketName);
    // The path has to leave room for its closing null, and only a full path or an abstract name
    // marked with "@" is taken.
    if (length >= sizeof address.sun_path || (socketName[0] != '/' && socketName[0] != '@')) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    std::memcpy(address.sun_path, socketName, length);
    if (socketName[0] == '@')
        address.sun_path[0] = '\0'; // the abstract namespace
    // A path counts its closing null, an abstract name does not, since there a null would be part
    // of the name: "/run/n" gives 7 bytes after the offset, "@n" gives 2.
    const socklen_t size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length + (socketName[0] == '@' ? 0 : 1));
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        SetLastError(hd::win32::ErrorFromErrno(errno));
        return false;
    }
    const ssize_t sent =
        ::sendto(fd, text.data(), text.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&address), size);
    // Kept before close, which may change errno.
    const int err = errno;
    ::close(fd);
    if (sent != static_cast<ssize_t>(text.size())) {
        SetLastError(hd::win32::ErrorFromErrno(err));
        return false;
    }
    return true;
}

} // namespace hd::service

// ---------------------------------------------------------------- the manager

SC_HANDLE OpenSCManagerA(LPCSTR machineName, LPCSTR, DWORD access)
{
    // Null, an empty name and "." all mean this machine; there is no manager for another one.
    if (machineName && *machineName && std::strcmp(machineName, ".") != 0) {
        SetLastError(ERROR_INVALID_NAME);
        return nullptr;
    }
    auto* handle = new SC_HANDLE__;
    handle->manager = true;
    handle->access = access;
    return handle;
}

// Writes the unit file first and the registry key second, and takes both back when the key cannot
// be written whole. It only writes files and values: nothing here starts the service.
SC_HANDLE CreateServiceA(SC_HANDLE manager, LPCSTR serviceName, LPCSTR displayName, DWORD access, DWORD serviceType,
                         DWORD startType, DWORD errorControl, LPCSTR binaryPath, LPCSTR, LPDWORD tagId, LPCSTR,
                         LPCSTR serviceStartName, LPCSTR)
{
    if (!manager || !manager->manager) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (!(manager->access & SC_MANAGER_CREATE_SERVICE)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    const std::string name = serviceName ? serviceName : "";
    if (!ValidServiceName(name) || !binaryPath || !*binaryPath) {
        SetLastError(!ValidServiceName(name) ? ERROR_INVALID_NAME : ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::error_code ec;
    // Either trace is enough to refuse, so a unit of the same name that has no key here is not
    // overwritten.
    if (Recorded(name) || fs::exists(UnitFile(name), ec)) {
        SetLastError(ERROR_SERVICE_EXISTS);
        return nullptr;
    }
    if (tagId)
        *tagId = 0;
    const std::string display = displayName && *displayName ? displayName : name;
    const fs::path home = hd::HelmdeckHome();
    std::string user;
    // "LocalSystem" in upper or lower case, or no name, stands for the default: the owner of the
    // data root, or no User= line when that is root.
    if (serviceStartName && *serviceStartName && strcasecmp(serviceStartName, "LocalSystem") != 0)
        user = serviceStartName;
    else
        user = DataRootOwner(home);
    std::string unit;
    unit += "[Unit]\nDescription=" + display + "\n" + UnitSettings().unitSection;
    unit += "After=network-online.target\nWants=network-online.target\n\n[Service]\nType=notify\n";
    unit += "ExecStart=" + UnitWord(binaryPath) + "\n";
    // The reload command sends the SIGHUP that TakeSignal answers with the reload function.
    unit += "ExecReload=/bin/kill -HUP $MAINPID\nRestart=on-failure\nTimeoutStopSec=30\n";
    // The service gets the data root of the process that creates it, so both use the same state
    // files.
    unit += "Environment=" + UnitWord("HELMDECK_HOME=" + home.string(), UnitSetting::Environment) + "\n";
    if (!user.empty())
        unit += "User=" + user + "\n";
    // The service writes its data root and nothing else; one in a home folder
    // leaves the homes readable.
    unit += "ReadWritePaths=" + UnitWord(home.string(), UnitSetting::Environment) + "\n";
    unit += std::string("ProtectHome=") + (InHomeFolders(home) ? "read-only" : "yes") + "\n";
    unit += UnitSettings().serviceSection;
    unit += kUnitSandbox;
    unit += "\n[Install]\n";
    // Boot, system and auto start (0 to 2) get an install target; demand start and disabled (3 and
    // 4) leave the [Install] section empty.
    if (startType <= SERVICE_AUTO_START)
        unit += "WantedBy=multi-user.target\n";
    // systemd reads units as root; only their writer may change them.
    if (!WriteWhole(UnitFile(name), unit, 0644, 0755)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    HKEY key = nullptr;
    LONG rc = RegCreateKeyExA(HKEY_LOCAL_MACHINE, hd::service::ServiceKeyPath(name).c_str(), 0, nullptr,
                              REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    if (rc == ERROR_SUCCESS) {
        // Both helpers share rc: after the first failure the later values are skipped and that
        // first error is kept. The size of a text includes its closing null.
        const auto setText = [&](const char* value, const std::string& text) {
            if (rc == ERROR_SUCCESS)
                rc = RegSetValueExA(key, value, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                                    static_cast<DWORD>(text.size() + 1));
        };
        const auto setNumber = [&](const char* value, DWORD number) {
            if (rc == ERROR_SUCCESS)
                rc = RegSetValueExA(key, value, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof number);
        };
        setText("DisplayName", display);
        setText("ImagePath", binaryPath);
        // Keeps the account as it was asked for, which may differ from the user the unit names.
        setText("ObjectName", serviceStartName && *serviceStartName ? serviceStartName : "LocalSystem");
        setText("UnitFile", UnitFile(name).string());
        setNumber("Type", serviceType);
        setNumber("Start", startType);
        setNumber("ErrorControl", errorControl);
        RegCloseKey(key);
    }
    // Unit and key go together, so that a failed creation does not block the name for the next
    // try.
    if (rc != ERROR_SUCCESS) {
        fs::remove(UnitFile(name), ec);
        RegDeleteKeyA(HKEY_LOCAL_MACHINE, hd::service::ServiceKeyPath(name).c_str());
        SetLastError(static_cast<DWORD>(rc));
        return nullptr;
    }
    auto* handle = new SC_HANDLE__;
    handle->name = name;
    handle->access = access;
    return handle;
}

SC_HANDLE OpenServiceA(SC_HANDLE manager, LPCSTR serviceName, DWORD access)
{
    if (!manager || !manager->manager) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    const std::string name = serviceName ? serviceName : "";
    if (!ValidServiceName(name)) {
        SetLastError(ERROR_INVALID_NAME);
        return nullptr;
    }
    if (!Recorded(name)) {
        SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
        return nullptr;
    }
    auto* handle = new SC_HANDLE__;
    handle->name = name;
    handle->access = access;
    return handle;
}

BOOL QueryServiceStatus(SC_HANDLE service, LPSERVICE_STATUS status)
{
    if (!service || service->manager || !status) {
        SetLastError(!status ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    *status = ReadState(service->name);
    return TRUE;
}

BOOL ControlService(SC_HANDLE service, DWORD control, LPSERVICE_STATUS status)
{
    if (!service || service->manager || !status) {
        SetLastError(!status ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (control != SERVICE_CONTROL_STOP && control != SERVICE_CONTROL_INTERROGATE) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The pid is looked up separately because ReadState answers only the state and the signal
    // needs the process.
    const pid_t pid = RunningPid(service->name);
    SERVICE_STATUS now = ReadState(service->name);
    // The status is filled in on this failure too, so the caller sees that the service is stopped.
    if (pid == 0 || now.dwCurrentState == SERVICE_STOPPED) {
        *status = now;
        SetLastError(ERROR_SERVICE_NOT_ACTIVE);
        return FALSE;
    }
    if (control == SERVICE_CONTROL_STOP) {
        if (::kill(pid, SIGTERM) != 0) {
            SetLastError(hd::win32::ErrorFromErrno(errno));
            return FALSE;
        }
        // The control reaches the service in a moment (a starting service
        // takes it once it runs): wait a little for its answer.
        for (int i = 0; i < 300; ++i) {
            now = ReadState(service->name);
            if (now.dwCurrentState == SERVICE_STOP_PENDING || now.dwCurrentState == SERVICE_STOPPED)
                break;
            ::usleep(10000);
        }
        // The signal is sent even if the service has not answered yet, so the caller is told that
        // the stop is pending.
        if (now.dwCurrentState != SERVICE_STOPPED)
            now.dwCurrentState = SERVICE_STOP_PENDING;
    }
    *status = now;
    return TRUE;
}

BOOL DeleteService(SC_HANDLE service)
{
    if (!service || service->manager) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!Recorded(service->name)) {
        SetLastError(ERROR_SERVICE_MARKED_FOR_DELETE);
        return FALSE;
    }
    std::error_code ec;
    // The unit goes first and the key last: when the unit cannot be removed the service is still
    // recorded, and the call can be tried again. A unit already gone is no error.
    fs::remove(UnitFile(service->name), ec);
    if (ec && fs::exists(UnitFile(service->name))) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    const LONG rc = RegDeleteKeyA(HKEY_LOCAL_MACHINE, hd::service::ServiceKeyPath(service->name).c_str());
    if (rc != ERROR_SUCCESS) {
        SetLastError(static_cast<DWORD>(rc));
        return FALSE;
    }
    return TRUE;
}

BOOL CloseServiceHandle(SC_HANDLE handle)
{
    if (!handle) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    delete handle;
    return TRUE;
}

// ---------------------------------------------------------------- the dispatched service

BOOL StartServiceCtrlDispatcherA(const SERVICE_TABLE_ENTRYA* table)
{
    // Only the first entry of the table is run: one process holds one service.
    if (!table || !table->lpServiceName || !table->lpServiceProc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Without systemd's socket the program was started by hand. Windows gives the same error then,
    // by which a program can tell that it should run in the console.
    const char* socketName = std::getenv("NOTIFY_SOCKET");
    if (!socketName || !*socketName) {
        SetLastError(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
        return FALSE;
    }
    Controls& c = State();
    {
        std::lock_guard<std::mutex> hold(c.lock);
        if (c.dispatching) {
            SetLastError(ERROR_SERVICE_ALREADY_RUNNING);
            return FALSE;
        }
        // Everything from a service dispatched earlier in this process is reset, so that an old
        // stop is not handed to the new one.
        c.dispatching = true;
        c.serviceName = table->lpServiceName;
        c.handler = nullptr;
        c.accepted = 0;
        c.state = SERVICE_START_PENDING;
        c.pendingStop = false;
        c.mainEnded = false;
    }
    const std::string name = table->lpServiceName;
    // Pid and start time are what RunningPid compares. Until this file is there, other processes
    // see the service as stopped.
    WriteWhole(PidFile(name), std::to_string(::getpid()) + " " + std::to_string(ProcessStartTime(::getpid())) + "\n");
    WriteWhole(StateFile(name), std::to_string(SERVICE_START_PENDING) + " 0 0 0 0\n");

    // The service main takes writable characters, so it gets a copy; the copy lives until the
    // thread is joined.
    std::vector<char> nameCopy(name.begin(), name.end());
    nameCopy.push_back('\0');
    LPSERVICE_MAIN_FUNCTIONA serviceMain = table->lpServiceProc;
    std::thread main([&] {
        char* argv[] = {nameCopy.data(), nullptr};
        serviceMain(1, argv);
        std::lock_guard<std::mutex> hold(c.lock);
        c.mainEnded = true;
        c.changed.notify_all();
    });
    // This thread hands the stop control to the service once it accepts it.
    for (;;) {
        std::unique_lock<std::mutex> hold(c.lock);
        // A stop that comes while the service starts stays pending. It is handed over when
        // SetServiceStatus reports a state that accepts SERVICE_ACCEPT_STOP and wakes this wait.
        // The end of the service main goes before a stop.
        c.changed.wait(hold, [&] { return c.mainEnded || (c.pendingStop && (c.accepted & SERVICE_ACCEPT_STOP)); });
        if (c.mainEnded)
            break;
        // Cleared before the call, so a SIGTERM that comes during the handler leads to another
        // call.
        c.pendingStop = false;
        LPHANDLER_FUNCTION handler = c.handler;
        // The handler usually calls SetServiceStatus, which takes this lock.
        hold.unlock();
        if (handler)
            handler(SERVICE_CONTROL_STOP);
    }
    main.join();
    {
        std::lock_guard<std::mutex> hold(c.lock);
        c.dispatching = false;
        c.handler = nullptr;
    }
    std::error_code ec;
    // Without the pid file ReadState answers stopped at once, whatever the state file still says.
    fs::remove(PidFile(name), ec);
    WriteWhole(StateFile(name), std::to_string(SERVICE_STOPPED) + " 0 0 0 0\n");
    return TRUE;
}

SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerA(LPCSTR serviceName, LPHANDLER_FUNCTION handler)
{
    Controls& c = State();
    std::lock_guard<std::mutex> hold(c.lock);
    // Works only while the service is dispatched, so it belongs in the service main; the name is
    // compared without regard to case.
    if (!c.dispatching || !serviceName || strcasecmp(serviceName, c.serviceName.c_str()) != 0 || !handler) {
        SetLastError(c.dispatching ? ERROR_INVALID_NAME : ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
        return nullptr;
    }
    c.handler = handler;
    // One static handle is enough for the single dispatched service, and the caller has nothing to
    // free.
    static SERVICE_STATUS_HANDLE__ handle;
    handle.name = c.serviceName;
    return &handle;
}

// Tells systemd first, then the dispatcher through Controls, then other processes through the
// state file. A state it does not know changes none of them.
BOOL SetServiceStatus(SERVICE_STATUS_HANDLE handle, LPSERVICE_STATUS status)
{
    if (!handle || !status) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    std::string text;
    switch (status->dwCurrentState) {
    case SERVICE_START_PENDING:
    case SERVICE_CONTINUE_PENDING:
        // The hint is in milliseconds and systemd wants microseconds: 3000 becomes 3000000. The
        // cast comes before the product, which would overflow 32 bits above 4294967 ms.
        text = "EXTEND_TIMEOUT_USEC=" + std::to_string(static_cast<unsigned long long>(status->dwWaitHint) * 1000);
        break;
    case SERVICE_RUNNING: text = "READY=1"; break;
    case SERVICE_STOP_PENDING: text = "STOPPING=1"; break;
    case SERVICE_STOPPED:
        // A stop without an error sends no notice.
        if (status->dwWin32ExitCode != NO_ERROR)
            text = "ERRNO=" + std::to_string(status->dwWin32ExitCode);
        break;
    case SERVICE_PAUSE_PENDING:
    case SERVICE_PAUSED: text = "STATUS=Paused"; break;
    default: SetLastError(ERROR_INVALID_PARAMETER); return FALSE;
    }
    // When the notice cannot be sent, the state in memory and in the file stays as it was.
    if (!text.empty() && !hd::service::Notify(text))
        return FALSE;
    Controls& c = State();
    {
        std::lock_guard<std::mutex> hold(c.lock);
        c.state = status->dwCurrentState;
        // A starting service gets no stop even if it names the control already; the state file
        // still records what it named.
        c.accepted = status->dwCurrentState == SERVICE_START_PENDING ? 0 : status->dwControlsAccepted;
        c.changed.notify_all();
    }
    WriteWhole(StateFile(handle->name), std::to_string(status->dwCurrentState) + " " +
                                            std::to_string(status->dwControlsAccepted) + " " +
                                            std::to_string(status->dwWin32ExitCode) + " " +
                                            std::to_string(status->dwCheckPoint) + " " +
                                            std::to_string(status->dwWaitHint) + "\n");
    return TRUE;
}

// The same handler may be added more than once, and each removal takes away one entry, the newest.
BOOL SetConsoleCtrlHandler(PHANDLER_ROUTINE handler, BOOL add)
{
    if (!handler) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard<std::mutex> hold(State().lock);
    auto& handlers = State().consoleHandlers;
    if (add) {
        handlers.push_back(handler);
        return TRUE;
    }
    for (auto it = handlers.rbegin(); it != handlers.rend(); ++it)
        if (*it == handler) {
            // erase needs a forward iterator, and the base of a reverse one points one element
            // further on: with A, B and `it` at B, it.base() is the end and std::next(it).base()
            // is B.
            handlers.erase(std::next(it).base());
            return TRUE;
        }
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
}

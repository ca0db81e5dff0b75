// zqsim: serves emulated ZQ410 controllers on the data root's SCSI ports
// ($HELMDECK_HOME/dev/scsiN) and is the administrator's command line for them.
//
//   zqsim serve [--preset NAME] [--ports N,M,...]
//       Serves every controller kept under $HELMDECK_HOME/zqsim (scsiN.db), or
//       the listed ports; a port without a kept controller gets one made from the
//       preset ("default" unless named). Without any kept controller and without
//       --ports it serves port 0. Runs until SIGTERM or SIGINT; SIGHUP is
//       logged and changes nothing (the kept controllers are held as they
//       change). One daemon per data root; under systemd it says READY=1
//       once every port is served. Publishes the host disk of every system drive on
//       $HELMDECK_HOME/dev/hostdisks (lettered from C: on), so that programs
//       find the drives as disks and volumes of the host.
//   zqsim [-p PORT] status | fail C T | pull C T | insert C T [MB] [TYPE] |
//         sense C T KEY ASC ASCQ | shelf S on|off | errors C T P S H M | rate N |
//         fill DRIVE PERCENT | reset [--preset NAME]
//       Runs on the daemon's controller through $HELMDECK_HOME/run/zqsim.ctl,
//       or on the kept controller when no daemon runs (reset makes one when
//       none is kept).
//   zqsim --help | --version
//       Explains the commands and their arguments; tells the release.
//
// Exit status: 0 done, 1 refused or failed, 2 usage.
#include "platform/dataroot/DataRoot.h"
#include "platform/scsi/HostDisk.h"
#include "platform/scsi/ScsiPort.h"
#include "platform/service/Program.h"
#include "platform/win32/Clock.h"
#include "sim/zq410/Zq410Admin.h"
#include "sim/spagent/SpAgentService.h"
#include "sim/zq410/Zq410Presets.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace hd::zq410;

namespace {

constexpr std::size_t kMaxRequest = 4096;
// The whole request line must come within this time, and the daemon's answer
// within the other (process clock milliseconds).
constexpr std::uint64_t kRequestTimeoutMs = 5000;
constexpr std::uint64_t kReplyTimeoutMs = 30000;

fs::path StateDir() { return hd::DataPath("zqsim"); }
fs::path StatePath(int port) { return StateDir() / ("scsi" + std::to_string(port) + ".db"); }
fs::path LockPath() { return hd::DataPath("run/zqsim.lock"); }
fs::path ControlPath() { return hd::DataPath("run/zqsim.ctl"); }

int Usage()
{
    std::fputs(AdminUsage().c_str(), stderr);
    return 2;
}

int PortFault(const char* context, const std::string& text)
{
    std::fprintf(stderr, "zqsim: %sPORT must be a number from 0 to 255, not '%s'\n", context, text.c_str());
    return 2;
}

bool ParsePort(const std::string& text, int& port)
{
    if (text.empty() || text.size() > 3 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    port = std::stoi(text);
    return port <= 255;
}

// The lock that makes one daemon per data root; -1 when another holds it.
int TakeLock()
{
    const int fd = hd::OpenPrivateFile(LockPath(), O_CREAT | O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return -1;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Waits until fd can be read or the process clock reaches deadline; false on
// time-out or error.
bool WaitReadable(int fd, std::uint64_t deadline)
{
    for (;;) {
        const auto wait = hd::win32::RealTimeUntil(deadline);
        if (wait.count() <= 0)
            return false;
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(wait).count();
        pollfd p{fd, POLLIN, 0};
        const int n = ::poll(&p, 1, static_cast<int>(std::clamp<long long>(ms, 1, 1000)));
        if (n > 0)
            return true;
        if (n < 0 && errno != EINTR)
            return false;
    }
}

bool SendAll(int fd, const std::string& text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

sockaddr_un ControlAddress(bool& fits)
{
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string path = ControlPath().string();
    fits = path.size() < sizeof addr.sun_path;
    if (fits)
        std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return addr;
}

// ---------------------------------------------------------------------------
// The daemon's control socket: one request line "PORT\tARG\tARG...\n" per
// connection, answered with "CODE\n" and the text.

class ControlServer {
public:
    explicit ControlServer(const std::map<int, std::shared_ptr<Emulator>>& controllers) : controllers_(controllers) {}
    ~ControlServer() { Stop(); }

    bool Start()
    {
        bool fits = false;
        const sockaddr_un addr = ControlAddress(fits);
        if (!fits || ::pipe2(wake_, O_CLOEXEC) != 0)
            return false;
        listen_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listen_ < 0)
            return false;
        ::unlink(addr.sun_path);
        if (::bind(listen_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_, 8) != 0)
            return false;
        hd::MakePrivate(addr.sun_path);
        thread_ = std::thread([this] { Run(); });
        return true;
    }

    void Stop()
    {
        if (thread_.joinable()) {
            const char b = 1;
            [[maybe_unused]] ssize_t n = ::write(wake_[1], &b, 1);
            thread_.join();
        }
        if (listen_ >= 0) {
            ::close(listen_);
            listen_ = -1;
            ::unlink(ControlPath().c_str());
        }
        for (int& fd : wake_)
            if (fd >= 0) {
                ::close(fd);
                fd = -1;
            }
    }

private:
    void Run()
    {
        for (;;) {
            pollfd fds[2] = {{listen_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            if (fds[1].revents)
                return;
            if (fds[0].revents & POLLIN) {
                const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd >= 0) {
                    Serve(fd);
                    ::close(fd);
                }
            }
        }
    }

    void Serve(int fd)
    {
        std::string request;
        const std::uint64_t deadline = hd::win32::ClockNow() + kRequestTimeoutMs;
        while (request.find('\n') == std::string::npos) {
            if (!WaitReadable(fd, deadline))
                return;
            char buffer[512];
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                return;
            request.append(buffer, static_cast<std::size_t>(n));
            if (request.size() > kMaxRequest)
                return;
        }
        request.resize(request.find('\n'));
        std::vector<std::string> fields;
        std::stringstream in(request);
        for (std::string field; std::getline(in, field, '\t');)
            fields.push_back(field);
        AdminResult result;
        int port = 0;
        if (fields.empty() || !ParsePort(fields[0], port)) {
            result = {2, AdminUsage()};
        } else {
            auto it = controllers_.find(port);
            if (it == controllers_.end())
                result = {1, "zqsim: no controller on \\\\.\\scsi" + std::to_string(port) + ":\n"};
            else
                result = RunAdminCommand(*it->second, port, {fields.begin() + 1, fields.end()});
        }
        SendAll(fd, std::to_string(result.exitCode) + "\n" + result.text);
    }

    const std::map<int, std::shared_ptr<Emulator>>& controllers_;
    int listen_ = -1;
    int wake_[2] = {-1, -1};
    std::thread thread_;
};

// The host's view of the served controllers: one disk per system drive, in
// the order of the ports and drives, at path 0, the drive's number as its
// target, lun 0, each with one volume lettered from C: on, as full as
// `zqsim fill` made it.
std::vector<hd::scsi::HostDisk> HostDisksOf(const std::map<int, std::shared_ptr<Emulator>>& controllers)
{
    std::vector<hd::scsi::HostDisk> disks;
    char letter = 'C';
    for (const auto& [port, emu] : controllers) {
        const int drives = emu->SystemDriveCount();
        for (int d = 0; d < drives; ++d) {
            hd::scsi::HostDisk disk;
            disk.port = port;
            disk.targetId = static_cast<std::uint8_t>(d);
            disk.sectors = emu->SystemDriveSize(d);
            disk.fillPercent = emu->HostDiskFill(d);
            if (letter <= 'Y')
                disk.letters = std::string(1, letter++);
            disks.push_back(disk);
        }
    }
    return disks;
}

std::set<int> KeptPorts()
{
    std::set<int> ports;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(StateDir(), ec)) {
        const std::string name = entry.path().filename().string();
        int port = 0;
        if (name.size() > 7 && name.rfind("scsi", 0) == 0 && name.substr(name.size() - 3) == ".db" &&
            ParsePort(name.substr(4, name.size() - 7), port))
            ports.insert(port);
    }
    return ports;
}

int Serve(const std::vector<std::string>& args)
{
    std::string preset = "default";
    std::set<int> ports;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--preset" && i + 1 < args.size()) {
            preset = args[++i];
            if (!IsPreset(preset)) {
                std::fprintf(stderr, "zqsim: serve: NAME must be default, bare or empty, not '%s'\n", preset.c_str());
                return 2;
            }
        } else if (args[i] == "--ports" && i + 1 < args.size()) {
            std::stringstream in(args[++i]);
            for (std::string item; std::getline(in, item, ',');) {
                int port = 0;
                if (!ParsePort(item, port))
                    return PortFault("serve: ", item);
                ports.insert(port);
            }
            if (ports.empty())
                return PortFault("serve: ", args[i]);
        } else {
            std::fprintf(stderr, "zqsim: serve: unknown option '%s'\n"
                                 "zqsim: usage: zqsim serve [--preset NAME] [--ports N,M,...]\n", args[i].c_str());
            return 2;
        }
    }

    // Signals are taken below; every thread made from here on has them blocked.
    hd::program::BlockDaemonSignals();
    hd::program::StampOutput();
    hd::MakePrivateFolders(StateDir());
    hd::MakePrivateFolders(hd::DataPath("run"));
    hd::MakePrivateFolders(hd::DataPath("dev"));
    const int lock = TakeLock();
    if (lock < 0) {
        std::fprintf(stderr, "zqsim: another zqsim serves %s\n", hd::HelmdeckHome().c_str());
        return 1;
    }
    if (ports.empty())
        ports = KeptPorts();
    if (ports.empty())
        ports.insert(0);

    std::map<int, std::shared_ptr<Emulator>> controllers;
    std::vector<std::unique_ptr<hd::scsi::PortServer>> servers;
    // Agent text requests that come in diagnostic pages are answered by the
    // host's agent responder, as "spagent" answers them over TCP.
    auto responder = std::make_shared<hd::spagent::SpAgentService>();
    int rc = 0;
    for (int port : ports) {
        std::shared_ptr<Emulator> emu = MakeEmulator(preset, StatePath(port).string());
        emu->SetDiagnosticResponder([responder](const std::string& request) { return responder->AnswerRequest(request); });
        auto server = std::make_unique<hd::scsi::PortServer>(emu, port);
        if (!server->Start()) {
            std::fprintf(stderr, "zqsim: cannot serve %s: %s\n", server->Path().c_str(), std::strerror(errno));
            rc = 1;
            break;
        }
        std::printf("zqsim: \\\\.\\scsi%d: on %s (%s)\n", port, server->Path().c_str(),
                    emu->RestoredFromDatabase() ? "kept controller" : ("new, preset " + preset).c_str());
        controllers[port] = emu;
        servers.push_back(std::move(server));
    }
    hd::scsi::HostDiskPublisher hostDisks([&controllers] { return HostDisksOf(controllers); });
    if (rc == 0 && !hostDisks.Start()) {
        std::fprintf(stderr, "zqsim: cannot make %s\n", hostDisks.Path().c_str());
        rc = 1;
    }
    ControlServer control(controllers);
    if (rc == 0 && !control.Start()) {
        std::fprintf(stderr, "zqsim: cannot make %s\n", ControlPath().c_str());
        rc = 1;
    }
    if (rc == 0) {
        std::printf("zqsim: ready\n");
        std::fflush(stdout);
        hd::program::NotifyReady();
        hd::program::WaitForStop([] {
            std::printf("zqsim: SIGHUP: nothing to read again (the controllers are kept as they change)\n");
            std::fflush(stdout);
        });
        hd::program::NotifyStopping();
    }
    control.Stop();
    hostDisks.Stop();
    for (auto& server : servers)
        server->Stop();
    servers.clear();
    controllers.clear();
    ::close(lock);
    return rc;
}

// ---------------------------------------------------------------------------
// Commands

int Print(const AdminResult& result)
{
    std::fputs(result.text.c_str(), result.exitCode == 0 ? stdout : stderr);
    return result.exitCode;
}

// Sends the command to the daemon; false when no daemon answers.
bool AskDaemon(int port, const std::vector<std::string>& args, AdminResult& result)
{
    bool fits = false;
    const sockaddr_un addr = ControlAddress(fits);
    if (!fits)
        return false;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return false;
    }
    std::string request = std::to_string(port);
    for (const auto& a : args)
        request += "\t" + a;
    request += "\n";
    // The answer is whole when the daemon closes the connection after it.
    std::string reply;
    bool whole = false;
    if (SendAll(fd, request)) {
        const std::uint64_t deadline = hd::win32::ClockNow() + kReplyTimeoutMs;
        char buffer[4096];
        while (WaitReadable(fd, deadline)) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n < 0 && errno == EINTR)
                continue;
            whole = n == 0;
            if (n <= 0)
                break;
            reply.append(buffer, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    const std::size_t eol = reply.find('\n');
    if (!whole || eol == std::string::npos) {
        result = {1, "zqsim: the daemon gave no answer\n"};
        return true;
    }
    result.exitCode = std::atoi(reply.substr(0, eol).c_str());
    result.text = reply.substr(eol + 1);
    return true;
}

int Command(int port, const std::vector<std::string>& args)
{
    for (const auto& a : args)
        if (a.find_first_of("\t\n") != std::string::npos) {
            std::fputs("zqsim: an argument may not hold a tab or a line break\n", stderr);
            return 2;
        }
    AdminResult result;
    if (AskDaemon(port, args, result))
        return Print(result);
    // No daemon: work on the kept controller.
    std::error_code ec;
    hd::MakePrivateFolders(hd::DataPath("run"));
    const int lock = TakeLock();
    if (lock < 0) {
        std::fprintf(stderr, "zqsim: the daemon does not answer on %s\n", ControlPath().c_str());
        return 1;
    }
    int rc = 0;
    // A reset makes the controller that is not kept yet.
    if (args[0] == "reset")
        hd::MakePrivateFolders(StateDir());
    if (args[0] != "reset" && !fs::exists(StatePath(port), ec)) {
        std::fprintf(stderr, "zqsim: no controller on \\\\.\\scsi%d: (zqsim serve makes one)\n", port);
        rc = 1;
    } else {
        EmulatorOptions options;
        options.databasePath = StatePath(port).string();
        Emulator emu(options);
        rc = Print(RunAdminCommand(emu, port, args));
    }
    ::close(lock);
    return rc;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    int port = 0;
    if (!args.empty() && (args[0] == "-p" || args[0] == "--port")) {
        if (args.size() < 2)
            return Usage();
        if (!ParsePort(args[1], port))
            return PortFault("", args[1]);
        args.erase(args.begin(), args.begin() + 2);
    }
    if (args.empty())
        return Usage();
    if (args[0] == "help" || args[0] == "--help" || args[0] == "-h") {
        std::fputs(AdminHelp().c_str(), stdout);
        return 0;
    }
    if (args[0] == "--version") {
        char* version[] = {argv[0], const_cast<char*>("--version"), nullptr};
        return hd::program::AnswerHelpOrVersion(2, version, "zqsim", {});
    }
    if (args[0].rfind('-', 0) == 0) {
        std::fprintf(stderr, "zqsim: unknown option '%s'\n", args[0].c_str());
        return Usage();
    }
    if (const std::string problem = hd::program::DataRootProblem(); !problem.empty()) {
        std::fprintf(stderr, "zqsim: %s\n", problem.c_str());
        return 1;
    }
    try {
        if (args[0] == "serve")
            return Serve({args.begin() + 1, args.end()});
        return Command(port, args);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zqsim: %s\n", e.what());
        return 1;
    }
}

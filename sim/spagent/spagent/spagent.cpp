// spagent: the agent text protocol ("spagent", 4999/tcp) over the host's ZQ410
// controllers (the emulated ones of `zqsim serve` on the same data root).
//
//   spagent [--port N] [--bind ADDRESS]
//       Admits the hosts of the client list zqclient.ini (the entry's flag is
//       the level granted) and checks level-2 logins against the password file
//       zq410.cfg; both are read at start and again on SIGHUP. Listens on port N (else the
//       "spagent" service, else 4999) at ADDRESS (else every address); without
//       --port, SIGHUP also moves it to the port the services files give now
//       (bound before the old one is closed; a port that cannot be had leaves
//       it where it was, and is logged). Prints
//       "spagent: ready on port N" and runs until SIGTERM or SIGINT. Refused
//       connections and braked logins go to the event log (source "spagent"),
//       once per burst. One spagent per data root. Under systemd it says
//       READY=1 once its port is open.
//
// Exit status: 0 done, 1 refused or failed, 2 usage.
#include "platform/dataroot/DataRoot.h"
#include "platform/eventlog/EventLog.h"
#include "platform/net/Winsock.h"
#include "platform/service/Program.h"
#include "sim/agent/AgentServices.h"
#include "sim/spagent/SpAgentService.h"
#include "zqlink/remote/ClientHostList.h"
#include "zqlink/remote/SocketErrors.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr const char* kHelp =
    "usage: spagent [--port N] [--bind ADDRESS]\n"
    "\n"
    "Answers the agent text protocol (\"spagent\", 4999/tcp, or port N) on every address\n"
    "unless --bind names one, over the host's ZQ410 controllers (those of 'zqsim serve').\n"
    "\n"
    "Files of the data root ($HELMDECK_HOME, else ~/.local/share/helmdeck):\n"
    "  zqclient.ini   the client list, name|number|flag a line ($ZQ410CLNT names another)\n"
    "  zq410.cfg      the agent password for level-2 logins ($ZQ410CFG names another)\n"
    "  etc/services   the port of \"spagent\" (after /etc/services), unless --port gives one\n"
    "All are read at start and again on SIGHUP (a port that changed is bound anew, the old\n"
    "one closed once the new one listens); SIGTERM or SIGINT stops it.\n"
    "\n"
    "Exit status: 0 done, 1 refused or failed, 2 usage.\n";

int Usage()
{
    return hd::program::UsageError("usage: spagent [--port N] [--bind ADDRESS]\n       spagent --help | --version\n");
}

void LogLine(const std::string& text);

// The client list and the password, read at start and on SIGHUP.
void ReadAccessFiles(bool again)
{
    const bool listRead = ReadClientHostList() != 0;
    const bool passwordRead = ReadAgentConfig() != 0;
    const char* when = again ? "SIGHUP: " : "";
    if (!listRead)
        std::printf("spagent: %sno client list %s: no host is admitted\n", when, ClientListPath().c_str());
    if (!passwordRead)
        std::printf("spagent: %sno password file %s: %s\n", when, AgentConfigPath().c_str(),
                    again ? "the password read before stays" : "level 2 logins are refused");
    if (again) {
        const std::size_t entries = GetClientHostList().size();
        std::printf("spagent: SIGHUP: read the client list %s (%zu %s) and the password file %s again\n",
                    ClientListPath().c_str(), entries, entries == 1 ? "entry" : "entries", AgentConfigPath().c_str());
    }
    std::fflush(stdout);
}

// SIGHUP: the access files read again and, unless --port fixed it, the port
// moved to the one the services files give "spagent" now (bound before the
// old one is closed; a port that cannot be had leaves it where it was).
void Reload(hd::agent::AgentTextServer& server, bool portFixed, const std::string& address)
{
    ReadAccessFiles(true);
    if (!portFixed) {
        const std::string line = hd::agent::MoveServicePort(
            "spagent", hd::spagent::kService, address, server.GetPort(),
            hd::agent::ServicePort(hd::spagent::kService, hd::spagent::kServicePort),
            [&](std::uint32_t port) { return server.Rebind(port, address.c_str()); });
        if (!line.empty()) {
            std::printf("%s\n", line.c_str());
            LogLine(line);
        }
    }
    std::printf("spagent: SIGHUP: listening on port %u%s\n", server.GetPort(),
                portFixed ? " (set by --port)" : "");
    std::fflush(stdout);
}

// A line of the server's (refusals, the login brake) as a warning in the
// event log, source "spagent".
void LogLine(const std::string& text)
{
    HANDLE source = RegisterEventSourceA(nullptr, "spagent");
    if (!source)
        return;
    LPCSTR strings[] = {text.c_str()};
    ReportEventA(source, EVENTLOG_WARNING_TYPE, 0, 1, nullptr, 1, 0, strings, nullptr);
    DeregisterEventSource(source);
}

bool ParsePort(const std::string& text, std::uint32_t& port)
{
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    port = static_cast<std::uint32_t>(std::stoul(text));
    return port >= 1 && port <= 65535;
}

int Serve(std::uint32_t port, const char* bindAddress)
{
    hd::program::BlockDaemonSignals();
    if (const std::string problem = hd::program::DataRootProblem(); !problem.empty()) {
        std::fprintf(stderr, "spagent: %s\n", problem.c_str());
        return 1;
    }
    hd::program::StampOutput();
    hd::MakePrivateFolders(hd::DataPath("run"));
    const int lock = hd::LockDataFile("run/spagent.lock"); // one per data root
    if (lock < 0) {
        std::fprintf(stderr, "spagent: another spagent serves %s\n", hd::HelmdeckHome().c_str());
        return 1;
    }
    ReadAccessFiles(false);

    WSADATA data;
    WSAStartup(0x101, &data);
    const bool portFixed = port != 0;
    if (port == 0)
        port = hd::agent::ServicePort(hd::spagent::kService, hd::spagent::kServicePort);
    hd::agent::AgentTextServer server(hd::spagent::kService, std::make_shared<hd::spagent::SpAgentService>(),
                                      hd::spagent::SpAgentService::ServerOptions());
    server.SetLog(LogLine);
    std::fflush(stdout);
    const char* listenAddress = bindAddress ? bindAddress : "0.0.0.0";
    if (const int error = server.Start(port, listenAddress); error != 0) {
        std::fflush(stdout);
        std::fprintf(stderr, "spagent: cannot listen on %s:%u/tcp (%s): %s\n", listenAddress, port,
                     hd::spagent::kService, WinsockErrorMessage(error).Data());
        ::close(lock);
        return 1;
    }
    std::printf("spagent: ready on port %u\n", server.GetPort());
    std::fflush(stdout);
    hd::program::NotifyReady();
    hd::program::WaitForStop([&] { Reload(server, portFixed, listenAddress); });
    hd::program::NotifyStopping();
    server.Stop();
    std::printf("spagent: stopped\n");
    std::fflush(stdout);
    ::close(lock);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (const int answered = hd::program::AnswerHelpOrVersion(argc, argv, "spagent", kHelp); answered >= 0)
        return answered;
    std::vector<std::string> args(argv + 1, argv + argc);
    std::uint32_t port = 0;
    const char* bindAddress = nullptr;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--port" && i + 1 < args.size() && ParsePort(args[i + 1], port))
            ++i;
        else if (args[i] == "--bind" && i + 1 < args.size() && !args[i + 1].empty())
            bindAddress = argv[1 + ++i];
        else
            return Usage();
    }
    // Nothing the program made may be taken down under a look-up of a
    // peer's name still running.
    return hd::agent::EndAfterLookups(Serve(port, bindAddress));
}

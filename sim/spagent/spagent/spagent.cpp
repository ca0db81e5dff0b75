// spagent: the agent text protocol ("spagent", 4999/tcp) over the host's ZQ410
// controllers (the emulated ones of `zqsim serve` on the same data root).
//
//   spagent [--port N] [--bind ADDRESS]
//       Admits the hosts of the client list zqclient.ini (the entry's flag is
//       the level granted) and checks level-2 logins against the password file
//       zq410.cfg; both are read at start. Listens on port N (else the
//       "spagent" service, else 4999) at ADDRESS (else every address), prints
//       "spagent: ready on port N" and runs until SIGTERM or SIGINT. Refused
//       connections and braked logins go to the event log (source "spagent"),
//       once per burst. One spagent per data root.
//
// Exit status: 0 done, 1 refused or failed, 2 usage.
#include "platform/dataroot/DataRoot.h"
#include "platform/eventlog/EventLog.h"
#include "platform/net/Winsock.h"
#include "sim/agent/AgentServices.h"
#include "sim/spagent/SpAgentService.h"
#include "zqlink/remote/ClientHostList.h"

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

int Usage()
{
    std::fputs("usage: spagent [--port N] [--bind ADDRESS]\n", stderr);
    return 2;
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
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    hd::HelmdeckHome();
    hd::MakePrivateFolders(hd::DataPath("run"));
    const int lock = hd::LockDataFile("run/spagent.lock"); // one per data root
    if (lock < 0) {
        std::fprintf(stderr, "spagent: another spagent serves %s\n", hd::HelmdeckHome().c_str());
        return 1;
    }
    if (!ReadClientHostList())
        std::printf("spagent: no client list %s: no host is admitted\n", ClientListPath().c_str());
    if (!ReadAgentConfig())
        std::printf("spagent: no password file %s: level 2 logins are refused\n", AgentConfigPath().c_str());

    WSADATA data;
    WSAStartup(0x101, &data);
    if (port == 0)
        port = hd::agent::ServicePort(hd::spagent::kService, hd::spagent::kServicePort);
    hd::agent::AgentTextServer server(hd::spagent::kService, std::make_shared<hd::spagent::SpAgentService>(),
                                      hd::spagent::SpAgentService::ServerOptions());
    server.SetLog(LogLine);
    std::fflush(stdout);
    if (const int error = server.Start(port, bindAddress ? bindAddress : "0.0.0.0"); error != 0) {
        std::fflush(stdout);
        std::fprintf(stderr, "spagent: cannot listen on port %u: error %d\n", port, error);
        ::close(lock);
        return 1;
    }
    std::printf("spagent: ready on port %u\n", server.GetPort());
    std::fflush(stdout);
    int signal = 0;
    while (sigwait(&stopSignals, &signal) != 0) {
    }
    server.Stop();
    std::printf("spagent: stopped\n");
    std::fflush(stdout);
    ::close(lock);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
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
    return Serve(port, bindAddress);
}

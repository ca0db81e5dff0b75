// zqagent: the agent program of a managed host. It serves the host's ZQ410
// controllers (the emulated ones of `zqsim serve` on the same data root):
//
//   zqagent [--bind ADDRESS] [--trap-port PORT]
//       Discovers the controllers on \\.\scsi0:, \\.\scsi1:, ..., runs their
//       status and error-log pollers, logs their events and sense reports
//       (event log source "HMZQ", and the controllers' event log files while
//       windows/SYSTEM32/QELMSupLogs/ZQ410EventLogEnable exists), opens the
//       managed-object port ("helmagent", 4997/tcp) and answers the version
//       query ("roruzav2", 4996/tcp). The client list zqclient.ini and the
//       password file zq410.cfg (or the files that ZQ410CLNT and ZQ410CFG
//       name) are read at start and again on SIGHUP, and so are the ports
//       of the services files: a port that changed is bound anew, and the
//       old one closed once the new one listens (a port that cannot be had
//       leaves the service where it was, and is logged). Listens on ADDRESS,
//       else on every address, and says where. Every controller event also goes out as an SNMPv1 trap to
//       the client list's managers (number 2 or 3; UDP port 162, or PORT)
//       and, when it has a text, as a message to the event service ("vodiz",
//       4998/tcp) of the hosts it names (number 1 or 3). A failed disk or a
//       dead or degraded virtual disk that a controller already holds at
//       start is told once then. Runs until SIGTERM or SIGINT; one agent per
//       data root. Under systemd it says READY=1 once both ports are open.
//   zqagent password
//       Reads the agent password from standard input (its first line) and
//       writes the password file.
//
// Exit status: 0 done, 1 refused or failed, 2 usage.
#include "platform/dataroot/DataRoot.h"
#include "platform/net/Winsock.h"
#include "platform/service/Program.h"
#include "sim/agent/AgentEventOutputs.h"
#include "sim/agent/AgentServices.h"
#include "zqlink/agent/EventForwarderThread.h"
#include "zqlink/agent/MOAgentEvents.h"
#include "zqlink/agent/MOAgentServer.h"
#include "zqlink/agent/MODiscovery.h"
#include "zqlink/agent/SnmpTrapSender.h"
#include "zqlink/controller/AgentLog.h"
#include "zqlink/model/MOAgent.h"
#include "zqlink/model/MOEventText.h"
#include "zqlink/remote/ClientHostList.h"
#include "zqlink/remote/MOSocketServer.h"
#include "zqlink/remote/SocketErrors.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The agent whose outputs take the events; none before they start and once
// the agent is going.
struct EventOutputs {
    std::mutex mutex;
    CMOLocalAgent* agent = nullptr;
};

EventOutputs& Outputs()
{
    static EventOutputs outputs;
    return outputs;
}

constexpr const char* kUsage = "usage: zqagent [--bind ADDRESS] [--trap-port PORT]\n"
                               "       zqagent password      (reads the password from standard input)\n"
                               "       zqagent --help | --version\n";

constexpr const char* kHelp =
    "usage: zqagent [--bind ADDRESS] [--trap-port PORT]\n"
    "       zqagent password\n"
    "\n"
    "Serves the host's ZQ410 controllers: managed objects on \"helmagent\" (4997/tcp) and the\n"
    "version query on \"roruzav2\" (4996/tcp), on every address unless --bind names one.\n"
    "Controller events go to the event log, as SNMPv1 traps (UDP port 162, or --trap-port)\n"
    "and as messages to the event services (\"vodiz\", 4998/tcp) of the client list's hosts.\n"
    "\n"
    "Files of the data root ($HELMDECK_HOME, else ~/.local/share/helmdeck):\n"
    "  zqclient.ini   the client list, name|number|flag a line ($ZQ410CLNT names another)\n"
    "  zq410.cfg      the agent password ($ZQ410CFG names another)\n"
    "  etc/services   the ports of \"helmagent\" and \"roruzav2\" (after /etc/services)\n"
    "All are read at start and again on SIGHUP (a port that changed is bound anew, the old\n"
    "one closed once the new one listens); SIGTERM or SIGINT stops the agent.\n"
    "'zqagent password' reads a new password from standard input and writes zq410.cfg.\n"
    "HELMDECK_SOCKET_TRACE=1 traces every byte count sent and received.\n"
    "\n"
    "Exit status: 0 done, 1 refused or failed, 2 usage.\n";

int Usage()
{
    return hd::program::UsageError(kUsage);
}

// The one line of an operator's error before the agent starts.
bool DataRootUsable()
{
    const std::string problem = hd::program::DataRootProblem();
    if (problem.empty())
        return true;
    std::fprintf(stderr, "zqagent: %s\n", problem.c_str());
    return false;
}

// What the agent reads at start, read again (SIGHUP): the client list and
// the password, for the requests, traps and messages from now on. Answers
// the summary of a reading again ("read the client list ... and the password
// file ..."); empty at start.
std::string ReadAccessFiles(bool again)
{
    const char* when = again ? "SIGHUP: " : "";
    const bool listRead = ReadClientHostList() != 0;
    if (!listRead)
        LogMessage(FNCString(("zqagent: " + std::string(when) + "no client list " + ClientListPath().string() +
                              ": no host is admitted")
                                 .c_str()));
    const bool passwordRead = ReadAgentConfig() != 0;
    if (!passwordRead)
        LogMessage(FNCString(("zqagent: " + std::string(when) + "no password file " + AgentConfigPath().string() +
                              (again ? ": the password read before stays" : ": logins are refused"))
                                 .c_str()));
    if (!again)
        return {};
    {
        std::lock_guard<std::mutex> lock(Outputs().mutex);
        if (CMOLocalAgent* agent = Outputs().agent; agent && agent->GetEventForwarder())
            agent->GetEventForwarder()->SetHosts(GetClientHostList());
    }
    const std::size_t entries = GetClientHostList().size();
    return "read the client list " + ClientListPath().string() + " (" + std::to_string(entries) +
           (entries == 1 ? " entry)" : " entries)") + (listRead ? "" : " (missing)") + " and the password file " +
           AgentConfigPath().string() + (passwordRead ? "" : " (missing: the password read before stays)");
}

// SIGHUP: the client list and the password read again, and each port moved to
// the one the services files give its service now (the new port is bound
// before the old one is closed; a port that cannot be had leaves the service
// where it was). Each step is logged.
void Reload(MOSocketServer& server, hd::agent::AgentTextServer& version, const std::string& address)
{
    const std::string files = ReadAccessFiles(true);
    const auto say = [](const std::string& line) {
        if (line.empty())
            return;
        std::printf("%s\n", line.c_str());
        LogMessage(FNCString(line.c_str()));
    };
    say(hd::agent::MoveServicePort(
        "zqagent", hd::agent::kObjectService, address, server.GetPort(),
        hd::agent::ServicePort(hd::agent::kObjectService, hd::agent::kObjectServicePort), [&](std::uint32_t port) {
            MOStatusHandle status;
            if (server.Rebind(port, status, address.c_str()))
                return 0;
            return status.Get() && status.Get()->GetCode() ? static_cast<int>(status.Get()->GetCode()) : WSAEINVAL;
        }));
    say(hd::agent::MoveServicePort(
        "zqagent", hd::agent::kVersionService, address, version.GetPort(),
        hd::agent::ServicePort(hd::agent::kVersionService, hd::agent::kVersionServicePort),
        [&](std::uint32_t port) { return version.Rebind(port, address.c_str()); }));
    std::printf("zqagent: SIGHUP: %s; listening on port %u/tcp (helmagent) and %u/tcp (roruzav2)\n", files.c_str(),
                server.GetPort(), version.GetPort());
    std::fflush(stdout);
}

int WritePassword()
{
    std::string password;
    std::getline(std::cin, password);
    if (!password.empty() && password.back() == '\r')
        password.pop_back();
    const fs::path path = AgentConfigPath();
    const std::string failure = hd::agent::WriteAgentPasswordFile(path, password);
    if (!failure.empty()) {
        std::fprintf(stderr, "zqagent: %s\n", failure.c_str());
        return 1;
    }
    std::printf("zqagent: password written to %s\n", path.c_str());
    return 0;
}

// Controller events go to the event log with their text, typed by severity.
void LogEvent(CMOObject* object, std::int32_t code, std::uint8_t b1, std::uint8_t b2, std::uint8_t b3)
{
    FNCString date, time, source, location, category, message;
    std::int32_t severity = 0;
    ControllerEventText(object, code, b1, b2, b3, date, time, source, location, category, severity, message);
    if (message.Length() > 0)
        LogControllerEvent(message, severity);
}

void ReportEvent(CMOObject* object, std::int32_t code, std::uint8_t b1, std::uint8_t b2, std::uint8_t b3)
{
    LogEvent(object, code, b1, b2, b3);
    std::lock_guard<std::mutex> lock(Outputs().mutex);
    if (CMOLocalAgent* agent = Outputs().agent)
        hd::agent::PostEventOutputs(agent->GetTrapGenerator(), agent->GetEventForwarder(), object, code, b1, b2, b3);
}

// Starts the trap thread and the event forwarder; a failure is logged and
// the agent goes on without that output.
void StartOutputs(CMOLocalAgent& agent, std::uint16_t trapPort, const char* bindAddress)
{
    if (trapPort)
        SnmpTrapSetPort(trapPort);
    // An agent that serves on one address speaks from it: the event service
    // knows the host by the address its messages come from and by the one
    // its traps name.
    std::uint32_t source = 0;
    if (bindAddress && ResolveHostAddress(bindAddress, &source, sizeof source) == 0 && source)
        SnmpTrapSetAgentAddress(source);
    MOStatusHandle traps;
    if (!agent.StartTrapGenerator(traps) && traps.Get())
        LogMessage(FNCString("zqagent: SNMP traps are not sent: ") + traps.Get()->GetMessage());
    MOStatusHandle forwarder;
    if (agent.StartEventForwarder(forwarder)) {
        hd::agent::ListenForDeliveries(*agent.GetEventForwarder());
        if (source)
            agent.GetEventForwarder()->SetSourceAddress(source);
        agent.GetEventForwarder()->SetHosts(GetClientHostList());
    } else if (forwarder.Get()) {
        LogMessage(FNCString("zqagent: event messages are not sent: ") + forwarder.Get()->GetMessage());
    }
    std::lock_guard<std::mutex> lock(Outputs().mutex);
    Outputs().agent = &agent;
}

int Serve(const char* bindAddress, std::uint16_t trapPort)
{
    // Signals are taken below; every thread made from here on has them blocked.
    hd::program::BlockDaemonSignals();
    if (!DataRootUsable())
        return 1;
    hd::program::StampOutput();
    hd::MakePrivateFolders(hd::DataPath("run"));
    const int lock = hd::LockDataFile("run/zqagent.lock"); // one per data root
    if (lock < 0) {
        std::fprintf(stderr, "zqagent: another zqagent serves %s\n", hd::HelmdeckHome().c_str());
        return 1;
    }

    SetLogOptions(kLogToEventLog);
    // What the object server has to say (a refused host among it) goes to
    // the event log and to this program's output.
    MOSocketServer::SetLog([](const FNCString& text) {
        LogMessage(text);
        std::printf("zqagent: %s\n", text.Data());
        std::fflush(stdout);
    });
    ReadAccessFiles(false);

    WSADATA data;
    WSAStartup(0x101, &data);
    const std::uint32_t objectPort = hd::agent::ServicePort(hd::agent::kObjectService, hd::agent::kObjectServicePort);
    const std::uint32_t versionPort =
        hd::agent::ServicePort(hd::agent::kVersionService, hd::agent::kVersionServicePort);

    // The managed-object port. Its agent server, which answers requests on
    // it, registers with this object server.
    // Every address unless one is named: other hosts reach the agent
    // whatever its host name resolves to.
    const char* listenAddress = bindAddress ? bindAddress : "0.0.0.0";
    SetObjectServerBindAddress(listenAddress);
    MOStatusHandle status;
    MOSocketServer* server = StartObjectServer(objectPort, status);
    if (status.HasError()) {
        std::fprintf(stderr, "zqagent: cannot listen on %s:%u/tcp (%s): %s\n", listenAddress, objectPort,
                     hd::agent::kObjectService, status.Get()->GetMessage().Data());
        ::close(lock);
        return 1;
    }
    std::fflush(stdout);
    hd::agent::AgentTextServer version(hd::agent::kVersionService, std::make_shared<hd::agent::VersionService>());
    version.SetLog([](const std::string& line) { LogMessage(FNCString(line.c_str())); });
    // Both ports check the one agent password: one brake for both.
    version.SetLoginBrake(server->ShareLoginBrake());
    if (const int error = version.Start(versionPort, listenAddress); error != 0) {
        std::fflush(stdout);
        std::fprintf(stderr, "zqagent: cannot listen on %s:%u/tcp (%s): %s\n", listenAddress, versionPort,
                     hd::agent::kVersionService, WinsockErrorMessage(error).Data());
        StopObjectServer();
        ::close(lock);
        return 1;
    }

    SetControllerEventReporter(ReportEvent);
    SetControllerPollerStarter(StartControllerPollers);
    // The agent server answers every request addressed to the agent and owns
    // the controllers it discovers.
    auto served = std::make_unique<CMOSocketAgentServer>(status);
    if (status.HasError()) {
        std::fprintf(stderr, "zqagent: cannot serve the agent: %s\n", status.Get()->GetMessage().Data());
        served.reset();
        version.Stop();
        StopObjectServer();
        ::close(lock);
        return 1;
    }
    StartOutputs(*served, trapPort, bindAddress);
    for (const DiscoveredPort& found : served->DiscoverLocalControllers()) {
        if (found.controller) {
            MOStatusHandle s;
            const auto& controller = found.controller;
            std::printf("zqagent: controller %s (%s, firmware %s)%s\n", controller->GetName(s).Data(),
                        controller->GetControllerType(s).Data(), controller->GetFirmwareRevision(s).Data(),
                        controller->IsSupported(s) ? "" : ", not supported");
            // A disk that failed while the agent was down is told now, once:
            // the polls tell only of what changes from here on.
            hd::agent::TellStandingFailures(*controller, [](CMOObject* object, std::int32_t code) {
                ReportEvent(object, code, 0xFF, 0xFF, 0xFF);
            });
        } else {
            std::printf("zqagent: \\\\.\\scsi%d: not served: %s\n", found.port, found.failure.Data());
            LogMessage(FNCString(("zqagent: \\\\.\\scsi" + std::to_string(found.port) + ": not served: " +
                                  std::string(found.failure.Data(), found.failure.Length()))
                                     .c_str()));
        }
    }
    server->StartServerThreads();

    const std::string bound = server->GetBoundAddress();
    std::printf("zqagent: ready on %s:%u/tcp (helmagent%s) and %s:%u/tcp (roruzav2); objects named %s\n",
                bound.c_str(), server->GetPort(), bound == "0.0.0.0" ? ", every address" : "", bound.c_str(),
                version.GetPort(), server->GetName().Data());
    std::fflush(stdout);
    hd::program::NotifyReady();
    hd::program::WaitForStop([&] { Reload(*server, version, listenAddress); });
    hd::program::NotifyStopping();

    // Connections end first, then the pollers with their controllers.
    version.Stop();
    StopObjectServer();
    {
        std::lock_guard<std::mutex> outputsLock(Outputs().mutex);
        Outputs().agent = nullptr;
    }
    served.reset();
    SetControllerPollerStarter(nullptr);
    SetControllerEventReporter(nullptr);
    std::printf("zqagent: stopped\n");
    std::fflush(stdout);
    ::close(lock);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (const int answered = hd::program::AnswerHelpOrVersion(argc, argv, "zqagent", kHelp); answered >= 0)
        return answered;
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 1 && args[0] == "password")
        return DataRootUsable() ? WritePassword() : 1;
    const char* bindAddress = nullptr;
    std::uint16_t trapPort = 0;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--bind" && i + 1 < args.size() && !args[i + 1].empty()) {
            bindAddress = argv[1 + ++i];
        } else if (args[i] == "--trap-port" && i + 1 < args.size()) {
            const std::string& text = args[++i];
            char* end = nullptr;
            const unsigned long port = std::strtoul(text.c_str(), &end, 10);
            if (text.empty() || *end != '\0' || text[0] == '-' || port == 0 || port > 65535)
                return Usage();
            trapPort = static_cast<std::uint16_t>(port);
        } else {
            return Usage();
        }
    }
    // Nothing the program made may be taken down under a look-up of a
    // peer's name still running.
    return hd::agent::EndAfterLookups(Serve(bindAddress, trapPort));
}

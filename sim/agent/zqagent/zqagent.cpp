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
//       name) are read at start. Listens on ADDRESS, else on the host's first
//       address. Every controller event also goes out as an SNMPv1 trap to
//       the client list's managers (number 2 or 3; UDP port 162, or PORT)
//       and, when it has a text, as a message to the event service ("vodiz",
//       4998/tcp) of the hosts it names (number 1 or 3). A failed disk or a
//       dead or degraded virtual disk that a controller already holds at
//       start is told once then. Runs until SIGTERM or SIGINT; one agent per
//       data root.
//   zqagent password
//       Reads the agent password from standard input (its first line) and
//       writes the password file.
//
// Exit status: 0 done, 1 refused or failed, 2 usage.
#include "platform/dataroot/DataRoot.h"
#include "platform/net/Winsock.h"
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

int Usage()
{
    std::fputs("usage: zqagent [--bind ADDRESS] [--trap-port PORT]\n"
               "       zqagent password      (reads the password from standard input)\n",
               stderr);
    return 2;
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
    MOStatusHandle traps;
    if (!agent.StartTrapGenerator(traps) && traps.Get())
        LogMessage(FNCString("zqagent: SNMP traps are not sent: ") + traps.Get()->GetMessage());
    MOStatusHandle forwarder;
    if (agent.StartEventForwarder(forwarder)) {
        hd::agent::ListenForDeliveries(*agent.GetEventForwarder());
        // An agent that serves on one address speaks from it: the event
        // service knows the host by the address its messages come from.
        std::uint32_t source = 0;
        if (bindAddress && ResolveHostAddress(bindAddress, &source, sizeof source) == 0)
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
    // Signals are taken by sigwait below; every thread made from here on has them blocked.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    hd::HelmdeckHome();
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
    if (!ReadClientHostList())
        LogMessage(FNCString(("zqagent: no client list " + ClientListPath().string() + ": no host is admitted").c_str()));
    if (!ReadAgentConfig())
        LogMessage(FNCString(("zqagent: no password file " + AgentConfigPath().string() + ": logins are refused").c_str()));

    WSADATA data;
    WSAStartup(0x101, &data);
    const std::uint32_t objectPort = hd::agent::ServicePort(hd::agent::kObjectService, hd::agent::kObjectServicePort);
    const std::uint32_t versionPort =
        hd::agent::ServicePort(hd::agent::kVersionService, hd::agent::kVersionServicePort);

    // The managed-object port. Its agent server, which answers requests on
    // it, registers with this object server.
    SetObjectServerBindAddress(bindAddress);
    MOStatusHandle status;
    MOSocketServer* server = StartObjectServer(objectPort, status);
    if (status.HasError()) {
        std::fprintf(stderr, "zqagent: cannot listen on port %u: %s\n", objectPort,
                     status.Get()->GetMessage().Data());
        ::close(lock);
        return 1;
    }
    std::fflush(stdout);
    hd::agent::AgentTextServer version(hd::agent::kVersionService, std::make_shared<hd::agent::VersionService>());
    version.SetLog([](const std::string& line) { LogMessage(FNCString(line.c_str())); });
    // Both ports check the one agent password: one brake for both.
    version.SetLoginBrake(server->ShareLoginBrake());
    if (const int error = version.Start(versionPort, bindAddress); error != 0) {
        std::fflush(stdout);
        std::fprintf(stderr, "zqagent: cannot listen on port %u (%s): error %d\n", versionPort,
                     hd::agent::kVersionService, error);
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

    std::printf("zqagent: ready on %s\n", server->GetName().Data());
    std::fflush(stdout);
    int signal = 0;
    while (sigwait(&stopSignals, &signal) != 0) {
    }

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
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 1 && args[0] == "password")
        return WritePassword();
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
    return Serve(bindAddress, trapPort);
}

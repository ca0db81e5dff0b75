#pragma once
// The managed host for the benchmarks of the client side and of the agent,
// each on a temporary data root of its own with this process's object server
// on loopback:
//   - AgentRig: zqsim and zqagent run as the administrator runs them, on free
//     loopback ports, their output on /dev/null.
//   - LocalAgent: the agent server in this process over an emulator it
//     registers as port 0, as the agent program serves it.
// Whatever a rig started is stopped (processes reaped) and its data root
// removed when it goes.
#include "bench/BenchRig.h"
#include "keylib/KeyLib.h"
#include "platform/net/Resolver.h"
#include "platform/scsi/ScsiPort.h"
#include "sim/zq410/Zq410Emulator.h"
#include "zqlink/agent/MOAgentServer.h"
#include "zqlink/model/MOAgent.h"
#include "zqlink/remote/ClientHostList.h"
#include "zqlink/remote/MOSocketServer.h"

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace hd::bench {

inline constexpr const char* kAgentHost = "benchhost";
inline constexpr const char* kAgentPassword = "secret";

// The client list of the data root (`lines`, as the file holds them) made
// this process's and read.
inline void UseClientList(const TempDataRoot& root, const std::string& lines)
{
    const std::string list = root.File("zqclient.ini");
    std::ofstream(list) << lines;
    ::setenv("ZQ410CLNT", list.c_str(), 1);
    ReadClientHostList();
}

// This process's object server on loopback, its threads running.
inline MOSocketServer& LoopbackObjectServer()
{
    MOStatusHandle status;
    MOSocketServer* server = StartLoopbackObjectServer(status);
    if (!server)
        throw std::runtime_error("the object server did not start");
    return *server;
}

// The paths of the programs an AgentRig runs.
struct AgentPrograms {
    std::string zqsim;
    std::string zqagent;
};

struct AgentRig {
    // `name` tells the data root's directory; `clientAddresses` are the
    // loopback addresses the clients speak from, each named kAgentHost in the
    // data root's hosts file (the agent's peer check looks them up), the
    // first being the agent's.
    AgentRig(const std::string& name, const AgentPrograms& programs,
             const std::vector<std::string>& clientAddresses = {"127.0.0.1"})
        : root(name)
    {
        objectPort = FreePort();
        versionPort = FreePort();
        std::ofstream(hd::ServicesFile()) << "helmagent\t" << objectPort << "/tcp\nroruzav2\t" << versionPort
                                          << "/tcp\n";
        {
            std::ofstream hosts(hd::DataPath("etc/hosts"));
            for (const std::string& address : clientAddresses)
                hosts << address << "\t" << kAgentHost << "\n";
        }
        UseClientList(root, std::string(kAgentHost) + "|0|2\n");
        const std::string password =
            std::string("printf '") + kAgentPassword + "\\n' | " + programs.zqagent + " password > /dev/null 2>&1";
        if (std::system(password.c_str()) != 0)
            throw std::runtime_error("zqagent password");
        zqsim = StartZqsim(programs.zqsim);
        agent = Spawn({programs.zqagent, "--bind", "127.0.0.1"});
        Await([&] { return Accepts(objectPort) && Accepts(versionPort); });
        if (!Accepts(objectPort))
            throw std::runtime_error("zqagent did not start");
        LoopbackObjectServer();
    }

    ~AgentRig() { StopObjectServer(); }

    AgentRig(const AgentRig&) = delete;
    AgentRig& operator=(const AgentRig&) = delete;

    TempDataRoot root;
    std::uint32_t objectPort = 0, versionPort = 0;
    Child zqsim, agent;
};

struct LocalAgent {
    // `name` tells the data root's directory; `clientAddresses` are the
    // addresses named kAgentHost for the agent's peer check; an empty
    // `password` leaves the agent without one.
    LocalAgent(const std::string& name, std::shared_ptr<hd::zq410::Emulator> controllerEmulator,
               const std::vector<std::string>& clientAddresses = {"127.0.0.1"},
               const std::string& password = kAgentPassword)
        : root(name), resolver(std::make_shared<hd::net::TableResolver>(kAgentHost)),
          emulator(std::move(controllerEmulator))
    {
        for (const std::string& address : clientAddresses)
            resolver->AddHost(kAgentHost, address);
        hd::net::SetResolver(resolver);
        UseClientList(root, std::string(kAgentHost) + "|0|4\n");
        if (!password.empty()) {
            char clear[17] = {};
            password.copy(clear, sizeof clear - 1);
            char scrambled[17] = {};
            sp_passwd(clear, scrambled);
            SetAgentPassword(scrambled);
        }
        server = &LoopbackObjectServer();
        hd::scsi::RegisterPort(0, emulator);
        MOStatusHandle status;
        agent = std::make_unique<CMOSocketAgentServer>(status);
        if (status.HasError())
            throw std::runtime_error("the agent server did not start");
        const std::vector<DiscoveredPort>& ports = agent->DiscoverLocalControllers();
        if (ports.empty() || !ports[0].controller)
            throw std::runtime_error("the controller did not open");
        controller = ports[0].controller.Get();
    }

    ~LocalAgent()
    {
        StopObjectServer();
        agent.reset();
        hd::scsi::UnregisterPort(0);
        hd::net::SetResolver(nullptr);
    }

    LocalAgent(const LocalAgent&) = delete;
    LocalAgent& operator=(const LocalAgent&) = delete;

    MOObjectAddress AgentAddress() const
    {
        return MOObjectAddress(kMOAgentServerType, server->GetName(), kMOAgentServerType);
    }

    TempDataRoot root;
    std::shared_ptr<hd::net::TableResolver> resolver;
    MOSocketServer* server = nullptr;
    std::shared_ptr<hd::zq410::Emulator> emulator;
    std::unique_ptr<CMOSocketAgentServer> agent;
    CMOSocketControllerServer* controller = nullptr; // the agent's
};

} // namespace hd::bench

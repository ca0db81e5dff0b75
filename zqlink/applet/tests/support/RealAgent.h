#pragma once
// The real parts for the client side's tests: the zqsim daemon with its
// default preset and the zqagent program on the test's data root, free
// loopback ports in the services file, the agent's host in the hosts file,
// the test host in the agent's client list, the agent password, and the
// process's object server for the agent's connections back.
#include "sim/agent/tests/support/AgentPrograms.h"
#include "testsupport/Programs.h"
#include "zqlink/applet/ConnectionHandler.h"
#include "zqlink/remote/MOAgentProxy.h"
#include "zqlink/remote/MOControllerEvents.h"
#include "zqlink/remote/MOProxies.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace applettest {

inline constexpr const char* kAgentHost = "agenthost";
inline constexpr const char* kAgentPassword = "secret";

// The status's message; empty when there is none.
std::string Message(const MOStatusHandle& status);

// Waits (real time) until `done` answers true.
using hdtest::WaitFor;

class RealAgent {
public:
    // Writes the data root's files and starts the process's object server.
    RealAgent();
    // Stops the agent, the daemon and the object server.
    ~RealAgent();

    bool StartSimulator();
    bool StartAgent();
    void StopAgent();
    void KillAgent();
    // Runs a zqsim command ("fail 1 0"); its exit status.
    int Zqsim(const std::string& args);

    std::uint32_t ObjectPort() const { return ports_.object; }

private:
    agenttest::AgentPorts ports_;
    agenttest::AgentDaemons daemons_;
};

// The controller's own devices and the drive groups' members, each once.
std::vector<CMOPhyDevice*> AllDevices(CMOController* controller);
// The one at (channel, target) among them; null when there is none.
CMOPhyDevice* DeviceAt(CMOController* controller, int channel, int target);

// A test on the real parts in which this host connects to the agent.
class AgentTest : public ::testing::Test {
protected:
    // Starts zqsim and zqagent.
    void StartParts();
    // Opens the agent's objects with `handler`: `proxy`, and `controller` its
    // first controller.
    void ConnectAgent();
    // Starts the parts and connects with the agent's password.
    void OpenAgent();
    // Ends the proxy, the handler and the parts, in that order.
    void CloseAgent();
    // Whether another identity could take the controller's configuration
    // lock now (it gives it back at once).
    bool LockFree();

    std::unique_ptr<RealAgent> parts;
    std::unique_ptr<ConnectionHandler> handler;
    std::unique_ptr<CMOSocketAgentProxy> proxy;
    CMOController* controller = nullptr;
};

// Records every controller event reported while it lives.
class EventRecorder {
public:
    EventRecorder();
    ~EventRecorder();
    std::vector<MOControllerEvent> Events();
    // True once an event with the code (about `object`, when given) came.
    bool Has(std::uint32_t code, CMOObject* object = nullptr);

private:
    MOControllerEventSink previous_;
    std::mutex mutex_;
    std::vector<MOControllerEvent> events_;
};

} // namespace applettest

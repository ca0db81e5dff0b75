/*
 * Brings up the simulator and the agent program for a test, connects to the agent as a client
 * would, and watches what comes back. RealAgent prepares the files, ports and password that both
 * sides must agree on, then starts this process's object server; the fixture starts the programs
 * and opens a proxy through a connection handler. StartParts and a handler must therefore come
 * before ConnectAgent. EventRecorder is independent of this and collects controller events through
 * the process's event sink.
 */
#include "RealAgent.h"
#include "EventPeers.h"

#include "platform/dataroot/DataRoot.h"
#include "platform/win32/Clock.h"
#include "testsupport/Programs.h"
#include "testsupport/TestHome.h"
#include "zqlink/model/MOController.h"
#include "zqlink/model/MODriveGroup.h"
#include "zqlink/model/MOPhyDevice.h"
#include "zqlink/remote/ClientHostList.h"
#include "zqlink/remote/MOSocketServer.h"
#include "zqlink/remote/PasswordCache.h"

#include <arpa/inet.h>
#include <signal.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace applettest {

std::string Message(const MOStatusHandle& status)
{
    return status.Get() ? std::string(status.Get()->GetMessage().Data()) : std::string();
}

RealAgent::RealAgent()
{
    hd::HelmdeckHome();
    // A controller of this test's own: zqsim keeps its controller in the data
    // root, which the tests of one program share, and a kept one would come
    // with what an earlier test made of it.
    std::error_code ec;
    std::filesystem::remove_all(hd::DataPath("zqsim"), ec);
    ports_.Take();
    hdtest::WriteHostsFile(std::string("127.0.0.1\t") + kAgentHost + "\n");
    std::ofstream(ClientListPath()) << kAgentHost << "|0|2\n";
    // Set before any program is started, since a child process gets a copy of the environment as
    // it is at that moment.
    setenv("ZQ410CLNT", ClientListPath().c_str(), 1);
    ReadClientHostList();
    std::string output;
    // The agent gets the same password that OpenAgent later puts in its handler. GoogleTest's
    // fatal assertions cannot be used in a constructor, so failures are thrown.
    if (hdtest::RunCommand(std::string(ZQAGENT_PROGRAM) + " password", &output, std::string(kAgentPassword) + "\n") !=
        0)
        throw std::runtime_error("zqagent password: " + output);

    // This process keeps the real clock.
    hd::win32::SetTimeScale(1);

    MOStatusHandle status;
    if (!StartLoopbackObjectServer(status))
        throw std::runtime_error("object server");
}

RealAgent::~RealAgent()
{
    StopObjectServer();
    daemons_.Stop();
    // Undoes the process-wide settings, which would otherwise carry over to the next test in this
    // program.
    SetObjectServerBindAddress(nullptr);
    ClearClientHostList();
}

bool RealAgent::StartSimulator()
{
    // The controller's rebuilds and initialisations take their real time.
    unsetenv("HELMDECK_TIME_SCALE");
    // The variable has to be gone by now, because the daemon inherits the environment when it
    // starts.
    return daemons_.StartSimulator();
}

bool RealAgent::StartAgent()
{
    // The agent's clock runs fifteen times as fast (at a hundred times, 300 ms
    // for an exchange did not hold).
    return daemons_.StartAgentOn(ports_);
}

void RealAgent::StopAgent() { daemons_.StopAgent(); }

void RealAgent::KillAgent() { daemons_.KillAgent(); }

int RealAgent::Zqsim(const std::string& args) { return agenttest::Zqsim(args); }

std::vector<CMOPhyDevice*> AllDevices(CMOController* controller)
{
    MOStatusHandle s;
    std::vector<CMOPhyDevice*> all;
    for (CMOPhyDevice* d : controller->GetPhyDevices(s))
        all.push_back(d);
    // A group's member may also be among the controller's own devices, so it is added only if its
    // pointer is not there yet: own devices A, B and a group of B, C give A, B, C.
    for (CMODriveGroup* g : controller->GetDriveGroups(s))
        for (CMOPhyDevice* d : g->GetPhyDevices(s))
            if (std::find(all.begin(), all.end(), d) == all.end())
                all.push_back(d);
    return all;
}

CMOPhyDevice* DeviceAt(CMOController* controller, int channel, int target)
{
    MOStatusHandle s;
    for (CMOPhyDevice* d : AllDevices(controller))
        if (d->GetChannel(s) == channel && d->GetTarget(s) == target)
            return d;
    return nullptr;
}

void AgentTest::StartParts()
{
    parts = std::make_unique<RealAgent>();
    ASSERT_TRUE(parts->StartSimulator());
    ASSERT_TRUE(parts->StartAgent());
}

void AgentTest::ConnectAgent()
{
    MOStatusHandle status;
    // The handler must already be set. OpenAgent makes one with the right password; a test that
    // wants another calls StartParts, sets its own and then connects.
    proxy.reset(ConnectSystemObjects(FNCString(kAgentHost), parts->ObjectPort(), handler.get(), status));
    ASSERT_TRUE(status.IsEmpty()) << Message(status);
    ASSERT_NE(proxy, nullptr);
    CMOControllerList list = proxy->CopyControllers();
    ASSERT_FALSE(list.IsEmpty());
    controller = list.First();
}

void AgentTest::OpenAgent()
{
    ASSERT_NO_FATAL_FAILURE(StartParts());
    handler = std::make_unique<ConnectionHandler>(FNCString(kAgentHost), new PasswordCacheEntry(kAgentPassword));
    ASSERT_NO_FATAL_FAILURE(ConnectAgent());
}

void AgentTest::CloseAgent()
{
    // The proxy was given a plain pointer to the handler, so it has to go first.
    proxy.reset();
    handler.reset();
    parts.reset();
}

bool AgentTest::LockFree()
{
    MOStatusHandle s;
    // A result of 1 means the probe now holds the lock itself, so it must be given back below
    // under the same identity.
    if (controller->LockConfiguration(FNCString("probe@elsewhere"), s) != 1)
        return false;
    MOStatusHandle u;
    controller->UnlockConfiguration(FNCString("probe@elsewhere"), u);
    return true;
}

EventRecorder::EventRecorder()
{
    // Replaces the earlier sink without forwarding to it. Nested recorders must end in reverse
    // order, or a sink pointing at a dead recorder is put back.
    previous_ = SetControllerEventSink([this](const MOControllerEvent& e) {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.push_back(e);
    });
}

EventRecorder::~EventRecorder() { SetControllerEventSink(previous_); }

std::vector<MOControllerEvent> EventRecorder::Events()
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Returns a copy, so the caller can go through it while further events arrive.
    return events_;
}

bool EventRecorder::Has(std::uint32_t code, CMOObject* object)
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (const MOControllerEvent& e : events_)
        if (e.code == code && (!object || e.object == object))
            return true;
    return false;
}

} // namespace applettest

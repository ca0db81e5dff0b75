// The device library against a real agent: zqsim and zqagent on the test's
// data root with free loopback ports, the library loaded by name into this
// test host, which offers the host objects and records what the applet does.
#include "zqlink/applet/tests/support/TestHost.h"
#include "sim/agent/tests/support/AgentPrograms.h"
#include "EventPeers.h"
#include "PeerSockets.h"
#include "Programs.h"
#include "TestHome.h"

#include "platform/dataroot/DataRoot.h"
#include "platform/ui/AfxApp.h"
#include "platform/ui/UiService.h"
#include "platform/win32/Clock.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace hosttest;

namespace {

using agenttest::Zqsim;

std::string NodeControllerName(IAppletNode* node)
{
    const char* text = nullptr;
    return node && node->GetControllerName(&text) == S_OK && text ? text : "";
}

DWORD NodeState(IAppletNode* node)
{
    DWORD state = 0;
    node->GetState(&state);
    return state;
}

// Whether a node (`node`, or any) was redrawn as failed.
bool RedrawnFailed(const std::vector<NavigatorCall>& calls, IAppletNode* node = nullptr)
{
    for (const NavigatorCall& call : calls)
        if (call.kind == NavigatorCall::Update && (!node || call.node == node) && call.state == NodeFailed)
            return true;
    return false;
}

// This host's name.
std::string HostName()
{
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    return host;
}

// The failure to connect to system Alpha as it is shown: one warning box
// that gives the reason after the failure.
void ExpectTheConnectFailureBox(const std::vector<hd::ui::RecordingUiService::Call>& boxes)
{
    ASSERT_EQ(boxes.size(), 1u);
    const std::string head = "The ZQ410 failed to open a connection to system Alpha. \n\nReason for failure: ";
    EXPECT_EQ(boxes[0].text.rfind(head, 0), 0u) << boxes[0].text;
    EXPECT_EQ(boxes[0].type & 0xF0u, 0x30u);
}

// ...and as it is reported.
void ExpectTheConnectFailureReport(const Report& report)
{
    EXPECT_EQ(report.first, "ZQ410 Connection Management");
    EXPECT_EQ(report.second, "Connection Failed.");
    EXPECT_EQ(report.third, "The ZQ410 failed to open a connection to system Alpha. ");
    EXPECT_EQ(report.source, "Alpha");
}

class AppletSystem : public ::testing::Test, protected agenttest::AgentBeside {
protected:
    void SetUp() override
    {
        // The tests of one program share the data root: each starts with a
        // controller of its own.
        std::error_code ec;
        std::filesystem::remove_all(hd::DataPath("zqsim"), ec);
        // Both clocks run as fast as the agent's exchanges with the library
        // (30 s) allow on a loaded machine: they keep 2 s, the library's
        // wait for a reply (60 s) 4 s, and the agent polls (20 s) every 1.3 s
        // (at a hundred times the exchanges did not hold).
        hd::win32::SetTimeScale(hdtest::MaxTimeScale(30000));
        setenv("HELMDECK_TIME_SCALE", std::to_string(hdtest::MaxTimeScale(30000)).c_str(), 1);
        ports.Take();
        // This host is the loopback address for the library and the agent
        // alike, so that nothing leaves the machine.
        MapThisHostToLoopback();
        std::ofstream(hd::DataPath("zqclient.ini")) << HostName() << "|0|2\nlocalhost|0|2\n127.0.0.1|0|2\n";
        framework = new HostFramework;
    }

    void TearDown() override
    {
        if (framework->Applet()) {
            auto* any = new HostSystem("none", "none", "none");
            framework->RemoveSystem(any);
            any->Release();
        }
        framework->Navigator().ReleaseNodes();
        framework->Release();
        StopPrograms();
    }

    // The agent on the clock of this test's environment.
    bool StartAgent() { return agenttest::StartZqagent(agent); }

    // Adds the systems and waits until the navigator has had a call for each.
    ::testing::AssertionResult Added(std::initializer_list<HostSystem*> systems)
    {
        for (HostSystem* system : systems)
            if (framework->AddSystem(system) != S_OK)
                return ::testing::AssertionFailure() << "a system was not added";
        const std::size_t count = systems.size();
        if (!framework->Navigator().WaitFor([count](const auto& calls) { return calls.size() >= count; }))
            return ::testing::AssertionFailure() << "no call for each system:\n" << agent.Output();
        return ::testing::AssertionSuccess();
    }

    // Removes `system`, which ends the applet, and lets the host's nodes go:
    // then nothing of the library is left running.
    void RemoveTheLast(HostSystem* system)
    {
        ASSERT_EQ(framework->RemoveSystem(system), S_OK);
        framework->Navigator().ReleaseNodes();
        EXPECT_EQ(lib.canUnloadNow(), S_OK);
    }

    Library lib;
    HostFramework* framework = nullptr;
};

} // namespace

TEST_F(AppletSystem, AControllerBecomesANodeFollowsItsChangesAndRemovingTheSystemEndsTheSession)
{
    ASSERT_TRUE(StartBoth());
    hd::ui::ScopedRecordingUi ui;
    auto* system = new HostSystem("localhost", "127.0.0.1", "localhost");
    ASSERT_TRUE(Added({system}));
    HostNavigator& navigator = framework->Navigator();
    std::vector<NavigatorCall> calls = navigator.Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].kind, NavigatorCall::Add);
    EXPECT_EQ(calls[0].system, system);
    ASSERT_NE(calls[0].node, nullptr);
    IAppletNode* node = calls[0].node;
    const std::string name = NodeControllerName(node);
    EXPECT_FALSE(name.empty());
    EXPECT_NE(agent.Output().find("zqagent: controller " + name + " "), std::string::npos)
        << name << "\n" << agent.Output();
    EXPECT_EQ(calls[0].state, static_cast<DWORD>(NodeGood));
    const AppletPageInfo* info = nullptr;
    ASSERT_EQ(node->GetPageInfo(&info), S_OK);
    EXPECT_STREQ(info->name, "Storage Page");
    EXPECT_TRUE(ui->Boxes().empty());

    // A device fails: the agent's next poll tells the applet, which redraws
    // the node (the device stays failed while the hot spare takes its place).
    ASSERT_EQ(Zqsim("fail 1 0"), 0);
    ASSERT_TRUE(navigator.WaitFor([](const auto& calls) { return RedrawnFailed(calls); }, 60000))
        << [&] {
               std::string text;
               for (const NavigatorCall& c : navigator.Calls())
                   text += std::to_string(c.kind) + "/" + std::to_string(c.state) + " ";
               return text;
           }();
    EXPECT_EQ(NodeState(node), static_cast<DWORD>(NodeFailed));

    // Removing the system takes its nodes out and ends the agent's session
    // (a refused disconnection would be reported); the applet's last release
    // joins its threads.
    // The failure came with the event's report.
    const std::vector<Report> events = framework->Sink().Reports();
    const std::size_t reports = events.size();
    ASSERT_GE(reports, 1u);
    EXPECT_TRUE(IsEqualGUID(events[0].classId, CLSID_DeviceApplet));
    EXPECT_TRUE(IsEqualGUID(events[0].categoryId, EventCategoryId));
    EXPECT_FALSE(events[0].third.empty());
    ASSERT_EQ(framework->RemoveSystem(system), S_OK);
    EXPECT_EQ(framework->Sink().Reports().size(), reports);
    EXPECT_EQ(framework->Applet(), nullptr);
    EXPECT_EQ(lib.canUnloadNow(), S_FALSE); // the host still holds the node
    navigator.ReleaseNodes();
    EXPECT_EQ(lib.canUnloadNow(), S_OK);
    system->Release();
}

TEST_F(AppletSystem, NoAgentOneBoxOneReportAndTheSystemWithoutControllers)
{
    hd::ui::ScopedRecordingUi ui;
    auto* system = new HostSystem("localhost", "127.0.0.1", "Alpha");
    ASSERT_EQ(framework->AddSystem(system), S_OK);
    HostNavigator& navigator = framework->Navigator();
    ASSERT_TRUE(navigator.WaitFor([](const auto& calls) { return !calls.empty(); }));
    ASSERT_TRUE(framework->Sink().WaitFor(1));
    const std::vector<NavigatorCall> calls = navigator.Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].node, nullptr);
    EXPECT_EQ(calls[0].system, system);
    const auto boxes = ui->Boxes();
    ASSERT_NO_FATAL_FAILURE(ExpectTheConnectFailureBox(boxes));
    EXPECT_NE(boxes[0].text.find("WSAECONNREFUSED"), std::string::npos) << boxes[0].text;
    const std::vector<Report> reports = framework->Sink().Reports();
    ASSERT_EQ(reports.size(), 1u);
    ExpectTheConnectFailureReport(reports[0]);
    EXPECT_EQ(reports[0].code, 2u);
    EXPECT_TRUE(IsEqualGUID(reports[0].classId, CLSID_DeviceApplet));
    EXPECT_TRUE(IsEqualGUID(reports[0].categoryId, EventCategoryId));
    // Asking again for a system whose first connect failed shows nothing more.
    framework->Applet()->AddSystem(system);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(ui->Boxes().size(), 1u);
    EXPECT_EQ(navigator.Calls().size(), 1u);
    system->Release();
}

TEST_F(AppletSystem, AnAgentWithoutControllersShowsOneUnknownNode)
{
    ASSERT_TRUE(StartAgent()) << agent.Output(); // no zqsim: no controllers
    auto* system = new HostSystem("localhost", "127.0.0.1", "localhost");
    ASSERT_TRUE(Added({system}));
    HostNavigator& navigator = framework->Navigator();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const std::vector<NavigatorCall> calls = navigator.Calls();
    ASSERT_EQ(calls.size(), 1u);
    ASSERT_NE(calls[0].node, nullptr);
    EXPECT_EQ(NodeControllerName(calls[0].node), "Unknown");
    const char* nodeName = nullptr;
    calls[0].node->GetName(&nodeName);
    EXPECT_STREQ(nodeName, "Unknown");
    EXPECT_EQ(calls[0].state, static_cast<DWORD>(NodeUnknown));
    IAppletPage* page = reinterpret_cast<IAppletPage*>(0x1);
    EXPECT_EQ(calls[0].node->OpenPage(CLSID_AppletPage.Data1, 0, "Storage", &page), 1);
    EXPECT_EQ(page, nullptr);
    system->Release();
}

TEST_F(AppletSystem, ReleaseDuringAConnectToASilentAgentReturnsWhenItGivesUp)
{
    // An "agent" that accepts and never answers.
    const int listener = hdtest::ListenOn(ports.object, 4);
    ASSERT_GE(listener, 0);
    hd::ui::ScopedRecordingUi ui;
    auto* system = new HostSystem("localhost", "127.0.0.1", "localhost");
    ASSERT_EQ(framework->AddSystem(system), S_OK);
    // The connect is under way on the applet's event thread.
    const int accepted = ::accept(listener, nullptr, nullptr);
    ASSERT_GE(accepted, 0);
    auto* other = new HostSystem("other", "10.9.9.9", "other");
    ASSERT_EQ(framework->RemoveSystem(other), S_OK); // releases the applet
    other->Release();
    // It gave up at its reply time limit (60 s of the process clock, scaled)
    // rather than hanging on, and every thread of the library has ended.
    EXPECT_EQ(lib.canUnloadNow(), S_OK);
    ::close(accepted);
    ::close(listener);
    system->Release();
}

TEST_F(AppletSystem, TwoHostIdsOfOneAgentShareOneProxy)
{
    ASSERT_TRUE(StartBoth());
    hd::ui::ScopedRecordingUi ui;
    const std::string host = HostName();
    auto* byName = new HostSystem("localhost", "127.0.0.1", "localhost");
    auto* byHost = new HostSystem(host, "127.0.0.1", host);
    ASSERT_TRUE(Added({byName, byHost}));
    HostNavigator& navigator = framework->Navigator();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const std::vector<NavigatorCall> calls = navigator.Calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].system, byName);
    EXPECT_EQ(calls[1].system, byHost);
    EXPECT_EQ(NodeControllerName(calls[0].node), NodeControllerName(calls[1].node));
    EXPECT_TRUE(ui->Boxes().empty());
    // The applet's end ends the one proxy once.
    RemoveTheLast(byName);
    byName->Release();
    byHost->Release();
}

TEST_F(AppletSystem, AddingAKnownSystemAgainReopensItsOneProxy)
{
    ASSERT_TRUE(StartBoth());
    hd::ui::ScopedRecordingUi ui;
    auto* system = new HostSystem("localhost", "127.0.0.1", "localhost");
    ASSERT_TRUE(Added({system}));
    HostNavigator& navigator = framework->Navigator();
    ASSERT_EQ(framework->Applet()->AddSystem(system), S_OK);
    // The reopen's restore may redraw the first node before the second comes.
    auto added = [](const std::vector<NavigatorCall>& calls) {
        std::vector<IAppletNode*> nodes;
        for (const NavigatorCall& c : calls)
            if (c.kind == NavigatorCall::Add)
                nodes.push_back(c.node);
        return nodes;
    };
    ASSERT_TRUE(navigator.WaitFor([&](const auto& calls) { return added(calls).size() == 2; })) << agent.Output();
    const std::vector<IAppletNode*> nodes = added(navigator.Calls());
    EXPECT_EQ(NodeControllerName(nodes[0]), NodeControllerName(nodes[1]));
    EXPECT_TRUE(ui->Boxes().empty());
    // Changes still come through the reopened proxy.
    ASSERT_EQ(Zqsim("fail 2 1"), 0);
    ASSERT_TRUE(navigator.WaitFor([](const auto& calls) { return RedrawnFailed(calls); }, 60000));
    RemoveTheLast(system);
    system->Release();
}

TEST_F(AppletSystem, RemovingOneOfTwoNamesOfAnAgentLeavesTheOtherWorking)
{
    ASSERT_TRUE(StartBoth());
    hd::ui::ScopedRecordingUi ui;
    const std::string host = HostName();
    auto* byName = new HostSystem("localhost", "localhost", "localhost");
    auto* byHost = new HostSystem(host, host, host);
    ASSERT_TRUE(Added({byName, byHost}));
    HostNavigator& navigator = framework->Navigator();
    const std::vector<NavigatorCall> calls = navigator.Calls();
    ASSERT_EQ(calls[1].system, byHost);
    IAppletNode* survivor = calls[1].node;
    ASSERT_NE(survivor, nullptr);
    const std::string name = NodeControllerName(survivor);
    ASSERT_FALSE(name.empty());

    ASSERT_EQ(framework->Applet()->RemoveSystem(byName), S_OK);
    EXPECT_EQ(NodeControllerName(survivor), name);
    // The survivor still follows the controller's changes...
    ASSERT_EQ(Zqsim("fail 2 1"), 0);
    EXPECT_TRUE(navigator.WaitFor([survivor](const auto& calls) { return RedrawnFailed(calls, survivor); }, 60000));
    // ...and opens its page.
    IAppletPage* page = nullptr;
    EXPECT_EQ(survivor->OpenPage(CLSID_AppletPage.Data1, 0, "Storage", &page), S_OK);
    EXPECT_TRUE(ui->Boxes().empty()) << ui->Boxes()[0].text;
    if (page) {
        EXPECT_EQ(survivor->ClosePage(page), S_OK);
        page->Release();
    }
    hd::ui::ProcessEvents();
    RemoveTheLast(byHost);
    byName->Release();
    byHost->Release();
}

TEST_F(AppletSystem, AFailedReconnectIsReportedAsAFirstConnectsFailureIs)
{
    ASSERT_TRUE(StartBoth());
    hd::ui::ScopedRecordingUi ui;
    auto* system = new HostSystem("localhost", "127.0.0.1", "Alpha");
    ASSERT_TRUE(Added({system}));
    HostNavigator& navigator = framework->Navigator();
    ASSERT_NE(navigator.Calls()[0].node, nullptr);
    agent.Stop();

    ASSERT_EQ(framework->Applet()->AddSystem(system), S_OK);
    // The failure's message comes after its box and its report: the system's empty node.
    ASSERT_TRUE(navigator.WaitFor([](const auto& calls) {
        return std::any_of(calls.begin(), calls.end(), [](const NavigatorCall& c) { return c.node == nullptr; });
    }));
    ASSERT_NO_FATAL_FAILURE(ExpectTheConnectFailureBox(ui->Boxes()));
    std::vector<Report> reports;
    for (const Report& r : framework->Sink().Reports())
        if (r.first == "ZQ410 Connection Management")
            reports.push_back(r);
    EXPECT_EQ(reports.size(), 1u);
    for (const Report& r : reports)
        ExpectTheConnectFailureReport(r);
    for (const NavigatorCall& c : navigator.Calls())
        if (c.node == nullptr) {
            EXPECT_EQ(c.system, system);
        }
    system->Release();
}

// The applet object in the process: its children from controller-node
// messages, FindChild, RemoveSystem with the connection manager it asks, and
// update notices of objects it does not show.
#include "zqlink/applet/AppletContext.h"
#include "zqlink/applet/AppletEntry.h"
#include "zqlink/applet/AppletObject.h"
#include "zqlink/applet/ControllerNode.h"
#include "zqlink/applet/tests/support/EmulatedView.h"
#include "zqlink/applet/tests/support/TestHost.h"

#include "platform/net/Resolver.h"
#include "platform/scsi/ScsiPort.h"
#include "platform/win32/Clock.h"
#include "testsupport/Programs.h"
#include "sim/zq410/Zq410Presets.h"
#include "zqlink/agent/MOFactory.h"
#include "zqlink/agent/MOServers.h"
#include "zqlink/model/MOAgent.h"
#include "zqlink/remote/MOSocketServer.h"

#include <gtest/gtest.h>

using namespace hosttest;

namespace {

// Records the systems it is asked to disconnect.
class RecordingConnections : public ConnectionService {
public:
    bool Start(WorkQueue&) override { return true; }
    void DisconnectSystem(IAppletSystem* system) override
    {
        const char* id = nullptr;
        system->GetHostId(&id);
        disconnected->push_back(id ? id : "");
    }
    std::shared_ptr<std::vector<std::string>> disconnected = std::make_shared<std::vector<std::string>>();
};

class AppletObjects : public EmulatedControllerTest {
protected:
    void SetUp() override
    {
        // As fast as the 30 s exchanges between the client and the object
        // server allow on a loaded machine.
        hd::win32::SetTimeScale(hdtest::MaxTimeScale(30000));
        ASSERT_NO_FATAL_FAILURE(StartServer("objhost"));
        Preset("default");
        MOStatusHandle status;
        ASSERT_TRUE(OpenController(status));
        previous = AppletContext::SetConnectionServiceFactory([this] {
            auto service = std::make_unique<RecordingConnections>();
            disconnected = service->disconnected;
            return service;
        });
        framework = new HostFramework;
        applet = new AppletObject(&ZqlinkApp());
        ASSERT_EQ(applet->Initialise(framework), S_OK);
    }

    void TearDown() override
    {
        if (applet)
            applet->Release();
        framework->Navigator().ReleaseNodes();
        framework->Release();
        AppletContext::SetConnectionServiceFactory(previous);
        StopServer();
    }

    void PostNode(IAppletSystem* system)
    {
        auto node = std::make_unique<ControllerNode>("Zurid RAID Controller", controller.Get(), system);
        node->Initialize();
        auto* message = new ControllerNodeMessage(std::move(node));
        GetAppletContext().GetWorkQueue()->Post(message);
        message->Release();
    }

    ConnectionServiceFactory previous;
    std::shared_ptr<std::vector<std::string>> disconnected;
    HostFramework* framework = nullptr;
    AppletObject* applet = nullptr;
};

} // namespace

TEST_F(AppletObjects, ControllerNodesBecomeChildrenAndRemoveSystemTakesThemOut)
{
    auto* alpha = new HostSystem("alpha", "10.0.0.5", "Alpha");
    auto* beta = new HostSystem("beta", "10.0.0.6", "Beta");
    PostNode(alpha);
    PostNode(alpha);
    PostNode(beta);
    ASSERT_TRUE(framework->Navigator().WaitFor([](const auto& calls) { return calls.size() == 3; }));
    EXPECT_EQ(applet->ChildCount(), 3u);
    const auto calls = framework->Navigator().Calls();
    EXPECT_EQ(calls[0].system, alpha);
    EXPECT_EQ(calls[0].state, static_cast<DWORD>(NodeGood));

    // The first child of that controller name.
    MOStatusHandle s;
    const FNCString name = controller->GetName(s);
    IAppletNode* found = nullptr;
    ASSERT_EQ(applet->FindChild(name.Data(), &found), S_OK);
    EXPECT_EQ(found, calls[0].node);
    found->Release();

    // A system that cannot name itself: nothing happens.
    beta->nameFails = true;
    EXPECT_EQ(applet->RemoveSystem(beta), E_INVALIDARG);
    beta->nameFails = false;
    EXPECT_TRUE(disconnected->empty());

    EXPECT_EQ(applet->RemoveSystem(alpha), S_OK);
    EXPECT_EQ(applet->ChildCount(), 1u);
    EXPECT_EQ(*disconnected, std::vector<std::string>{"alpha"});
    // No children left for it: still disconnected again.
    EXPECT_EQ(applet->RemoveSystem(alpha), S_OK);
    EXPECT_EQ(disconnected->size(), 2u);

    // Update notices of objects that are no proxies concern no node.
    GetAppletContext().PostUpdateNotice(controller.Get(), 1, 0);
    PostNode(beta);
    ASSERT_TRUE(framework->Navigator().WaitFor([](const auto& calls) { return calls.size() == 4; }));
    for (const NavigatorCall& c : framework->Navigator().Calls())
        EXPECT_EQ(c.kind, NavigatorCall::Add);
    alpha->Release();
    beta->Release();
}

TEST_F(AppletObjects, AddSystemPostsAQueryAndAnExceptionShowsTheSystemBare)
{
    auto* alpha = new HostSystem("alpha", "10.0.0.5", "Alpha");
    EXPECT_EQ(applet->AddSystem(alpha), S_OK);
    auto* message = new ExceptionMessage("refused", 10061, alpha);
    GetAppletContext().GetWorkQueue()->Post(message);
    message->Release();
    ASSERT_TRUE(framework->Navigator().WaitFor([](const auto& calls) { return calls.size() == 1; }));
    const NavigatorCall call = framework->Navigator().Calls()[0];
    EXPECT_EQ(call.node, nullptr);
    EXPECT_EQ(call.system, alpha);
    applet->Release();
    applet = nullptr;
    // The session is over: the system is no longer held by any message.
    EXPECT_EQ(alpha->Refs(), 1u);
    alpha->Release();
}

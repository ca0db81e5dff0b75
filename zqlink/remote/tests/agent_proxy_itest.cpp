// The agent proxy and the proxies' remote operations against scripted peers
// on loopback: the version query on "roruzav2", and an agent that answers
// from a table of handlers behind a real object server with the real login.
#include "support/ProxyRecords.h"
#include "support/RemoteLoopback.h"
#include "support/ScriptedPeers.h"

#include "platform/win32/Clock.h"
#include "zqlink/remote/MOAgentProxy.h"
#include "zqlink/remote/MOControllerEvents.h"
#include "zqlink/remote/MOProxies.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <thread>

using namespace proxytest;

namespace {

FNCString F(const std::string& s) { return FNCString(s.c_str()); }

// The number stands four blanks behind the word "Version"; the NoDigits case below has a single
// blank there and is expected to fail.
const std::string kVersion2 = "ZQ410 Agent Version    2<EoM>";

// The agent's half of a complete version conversation: greeting, the client's identification,
// welcome, the client's query, answer. The cases vary the greeting and the answer; those that end
// early or send in pieces write their own steps.
std::vector<PeerStep> VersionScript(const std::string& greeting, const std::string& answer)
{
    return {SendText(greeting), ReceiveText("0 341 <EoM>"), SendText("Welcome<EoM>"),
            ReceiveText("100|| <EoM>"), SendText(answer)};
}

// ---- the version query ----

struct VersionCase {
    // Also becomes the end of the test's name, so it must be unique among the cases and made of
    // letters, digits and underscores.
    const char* what;
    std::vector<PeerStep> script;
    std::uint32_t version;
    // Category 0 stands for success: the status must then be empty, and `code` is not compared.
    int category, code;
    const char* message; // null: not compared
};

// Resolves "testhost" to the loopback address from a table, so the tests need no name service.
// TEST_F tests use this fixture too and have no parameter, so SetUp and TearDown must not call
// GetParam.
class VersionQuery : public ::testing::TestWithParam<VersionCase> {
protected:
    void SetUp() override
    {
        resolver_ = std::make_shared<hd::net::TableResolver>("testhost");
        resolver_->AddHost("testhost", "127.0.0.1");
        hd::net::SetResolver(resolver_);
    }
    void TearDown() override { hd::net::SetResolver(nullptr); }

private:
    std::shared_ptr<hd::net::TableResolver> resolver_;
};

TEST_P(VersionQuery, ReadsTheAgentsAnswers)
{
    const VersionCase& c = GetParam();
    ScriptedTextPeer peer(c.script);
    // QueryAgentVersion is given a host but no port, so the peer's port has to be written down
    // before the query; it is known once the peer exists.
    WriteServices(peer.Port());
    MOStatusHandle status;
    const std::uint32_t version = QueryAgentVersion(FNCString("testhost"), status);
    EXPECT_EQ(version, c.version);
    if (c.category == 0) {
        // The text after << is evaluated only when the check fails, which is when there is a
        // status to take the message from.
        EXPECT_TRUE(status.IsEmpty()) << status.Get()->GetMessage().Data();
    } else {
        ASSERT_TRUE(status.HasError());
        EXPECT_EQ(status.Get()->GetCategory(), c.category);
        EXPECT_EQ(status.Get()->GetCode(), c.code);
        if (c.message) {
            EXPECT_STREQ(status.Get()->GetMessage().Data(), c.message);
        }
    }
}

TEST_F(VersionQuery, SendsWhoItIsThenTheQuery)
{
    ScriptedTextPeer peer(VersionScript("GENERAL: 0 341<EoM>", kVersion2));
    WriteServices(peer.Port());
    MOStatusHandle status;
    EXPECT_EQ(QueryAgentVersion(FNCString("testhost"), status), 2u);
    // The client's texts are compared exactly and in order, including the blank in front of each
    // end mark.
    EXPECT_EQ(peer.Received(), (std::vector<std::string>{"0 341 <EoM>", "100|| <EoM>"}));
}

TEST_F(VersionQuery, SilentAgentTimesOutOnTheProcessClock)
{
    hd::win32::SetTimeScale(1000); // 30 s of the process clock take 30 ms
    // The peer's one step is a pause: no greeting is sent, so the query has to give up by itself.
    ScriptedTextPeer peer({PauseFor(1500)});
    WriteServices(peer.Port());
    MOStatusHandle status;
    EXPECT_EQ(QueryAgentVersion(FNCString("testhost"), status), 0u);
    ASSERT_TRUE(status.HasError());
    EXPECT_EQ(status.Get()->GetCategory(), kMOStatusSocket);
    EXPECT_EQ(status.Get()->GetCode(), WSAETIMEDOUT);
    hd::win32::SetTimeScale(1);
}

// GreetingOf255BytesWithoutEndMark takes 246 of these; with the nine bytes of "GENERAL: " that
// makes 255 before the end mark arrives in a send of its own.
const std::string kLong = std::string(250, 'x');

// A script that stops early ends where the client is expected to give up: NotGeneral fails on the
// greeting alone. AnsweredZero shows that version 0 can come with an empty status, so a caller
// must look at the status and not at the number to detect a failure. OverAKilobyteWithoutEndMark
// sends 7 + 1100 = 1107 bytes and then pauses, so that the length, and not a closed connection,
// gives the protocol error of category 8.
INSTANTIATE_TEST_SUITE_P(
    Agent, VersionQuery,
    ::testing::Values(
        VersionCase{"Version2", VersionScript("GENERAL: 0 341<EoM>", kVersion2), 2, 0, 0, nullptr},
        VersionCase{"AnsweredZero", VersionScript("GENERAL: 0 341<EoM>", "ZQ410 Agent Version    0<EoM>"), 0, 0,
                    0, nullptr},
        VersionCase{"NotGeneral", {SendText("PRIVATE: 0 341<EoM>")}, 0, 7, 0,
                    "Error on agent version retrieval: not authorized to retrieve agent version."},
        VersionCase{"NoVersionWord", VersionScript("GENERAL: 0 341<EoM>", "ZQ410 Agent<EoM>"), 0, 8, 0,
                    "Error on agent version retrieval: protocol error, invalid version string."},
        VersionCase{"NoDigits", VersionScript("GENERAL: 0 341<EoM>", "ZQ410 Agent Version 2<EoM>"), 0, 8, 0,
                    "Error on agent version retrieval: invalid version string, version number not present."},
        VersionCase{"GreetingOf255BytesWithoutEndMark",
                    {SendText("GENERAL: " + kLong.substr(0, 246)), PauseFor(30), SendText("<EoM>"),
                     ReceiveText("0 341 <EoM>"), SendText("Welcome<EoM>"), ReceiveText("100|| <EoM>"),
                     SendText(kVersion2)},
                    2, 0, 0, nullptr},
        VersionCase{"GreetingInThreePieces",
                    {SendText("GENE"), PauseFor(30), SendText("RAL: 0 3"), PauseFor(30), SendText("41<EoM>"),
                     ReceiveText("0 341 <EoM>"), SendText("Welcome<EoM>"), ReceiveText("100|| <EoM>"),
                     SendText("ZQ410 Agent Vers"), PauseFor(30), SendText("ion    2<EoM>")},
                    2, 0, 0, nullptr},
        VersionCase{"ClosesBeforeTheVersion",
                    {SendText("GENERAL: 0 341<EoM>"), ReceiveText("0 341 <EoM>"), CloseNow()}, 0, 5,
                    WSAECONNRESET, nullptr},
        VersionCase{"OverAKilobyteWithoutEndMark", {SendText("GENERAL" + std::string(1100, 'y')), PauseFor(200)}, 0,
                    8, 0, nullptr}),
    [](const auto& info) { return std::string(info.param.what); });

// ---- the agent proxy against a scripted agent ----

class AgentProxy : public ::testing::Test {
protected:
    void SetUp() override
    {
        loop = std::make_unique<remotetest::Loopback>();
        // Frees the address, so that the scripted agent can be registered under it two lines
        // further down, before the server threads start.
        loop->server.UnregisterObject(loop->AgentAddress());
        agent = std::make_unique<ScriptedAgent>(loop->server);
        agent->SetAddress(loop->server.RegisterObject(loop->AgentAddress(), agent.get()));
        loop->server.StartServerThreads();
        version = std::make_unique<ScriptedTextPeer>(VersionScript("GENERAL: 0 341<EoM>", kVersion2));
        // Both ports are known only now: that of the scripted version peer and that of the object
        // server which carries the requests.
        WriteServices(version->Port(), loop->server.GetPort());
        // The bind address has to be set before StartObjectServer uses it.
        SetObjectServerBindAddress("127.0.0.1");
        MOStatusHandle status;
        StartObjectServer(0, status);
        ASSERT_TRUE(status.IsEmpty());
        // The agent names itself by the object server that serves it.
        agentText = loop->AgentAddress().GetText();
        tree = {Preset()};
        tree[0].agent = agentText;
        // The answer to an open: the agent's own address, then the controllers. The tree is read
        // under the mutex at each request, so a test can change it while the server runs and see
        // the change at the next open.
        agent->On(100, [this](MORequestMessage& request, MOStatusHandle&) {
            std::lock_guard<std::mutex> lock(treeMutex);
            Raw(request, Rec().Str(agentText).Text() + ControllerList(tree));
        });
    }

    // The proxy goes first, while both servers still exist. The scripted agent is destroyed only
    // after the server that calls its handlers has stopped, and before `loop`, whose server it was
    // built on.
    void TearDown() override
    {
        proxy.reset();
        StopObjectServer(); // the process's own, which SetUp started
        loop->server.Stop();
        agent.reset();
        loop.reset();
        version.reset();
    }

    // One controller with a device at target 2 on each of channels 0 and 1, and drive 0. The tests
    // rely on these: two devices, one drive, and the addresses DeviceAddress(0, 2) and
    // DeviceAddress(1, 2).
    static ControllerFields Preset()
    {
        ControllerFields c;
        c.devices = {DeviceRecord({.channel = 0, .target = 2, .state = 3}),
                     DeviceRecord({.channel = 1, .target = 2, .state = 3})};
        c.drives = {DriveRecord({.number = 0})};
        return c;
    }

    // Puts the text into the stream's buffer as it stands, past the stream's own formatting, since
    // the record builders have already given it its wire form.
    static void Raw(MORequestMessage& request, const std::string& text)
    {
        request.GetOutStream()->Buffer()->sputn(text.data(), static_cast<std::streamsize>(text.size()));
    }

    // Call this only while `proxy` is empty. A second open of the same agent answers the same
    // object, and reset() with the pointer it already holds would delete that object. Tests that
    // open twice reset the proxy first or call OpenAgentProxy themselves.
    void Open(HostCredential* credentials)
    {
        MOStatusHandle status;
        proxy.reset(OpenAgentProxy(FNCString("testhost"), loop->server.GetPort(), credentials, status));
        ASSERT_TRUE(status.IsEmpty()) << status.Get()->GetMessage().Data();
        ASSERT_NE(proxy, nullptr);
    }

    // The list is a copy that is gone on return, so the caller gets a borrowed pointer and must
    // not release it. Null when the agent has no controller.
    CMOSocketControllerProxy* Controller()
    {
        CMOControllerList list = proxy->CopyControllers();
        return list.IsEmpty() ? nullptr : MOCast<CMOSocketControllerProxy>(list.First());
    }

    template <class T>
    T* Find(const std::string& address)
    {
        CMOObject* found = proxy->FindObject(MOObjectAddress(F(address)));
        T* object = MOCast<T>(found);
        // The reference from FindObject is given back whether or not the object is a T, so the
        // result is borrowed, and is null for an object of another type.
        if (found)
            found->Release();
        return object;
    }

    std::unique_ptr<remotetest::Loopback> loop;
    std::unique_ptr<ScriptedAgent> agent;
    std::unique_ptr<ScriptedTextPeer> version;
    std::unique_ptr<CMOSocketAgentProxy> proxy;
    std::string agentText;
    std::mutex treeMutex;
    std::vector<ControllerFields> tree;
};

TEST_F(AgentProxy, OpenMirrorsTheAgentAndASecondOpenReusesIt)
{
    remotetest::ScriptedCredential credentials({remotetest::kPassword});
    Open(&credentials);
    EXPECT_EQ(proxy->GetAgentVersion(), 2u);
    ASSERT_NE(Controller(), nullptr);
    MOStatusHandle s;
    EXPECT_EQ(Controller()->GetPhyDevices(s).Entries(), 2u);
    EXPECT_STREQ(proxy->GetAddressText().Data(), agentText.c_str());

    // Taken before the second open, to show that the open refreshes the controller in place and
    // does not replace it.
    CMOSocketControllerProxy* controller = Controller();
    const auto firstSocket = proxy->GetSocket();
    bool reopened = false;
    MOStatusHandle status;
    CMOSocketAgentProxy* again =
        OpenAgentProxy(FNCString("testhost"), loop->server.GetPort(), &credentials, status, &reopened);
    EXPECT_EQ(again, proxy.get());
    EXPECT_TRUE(reopened);
    EXPECT_EQ(Controller(), controller) << "same proxies";
    EXPECT_NE(proxy->GetSocket(), firstSocket) << "new socket";
    // Each open asked the agent for its tree once, and nothing else was sent.
    EXPECT_EQ(agent->Codes(), (std::vector<std::uint32_t>{100, 100}));
}

TEST_F(AgentProxy, OpenFailsWithoutLeavingAProxy)
{
    // Takes the place of the fixture's answer to 100, so the open gets as far as asking for the
    // tree and fails there.
    agent->On(100, [](MORequestMessage&, MOStatusHandle& status) { status.Set(new MOStatus(kMOStatusFramework, 5)); });
    MOStatusHandle status;
    EXPECT_EQ(OpenAgentProxy(FNCString("testhost"), loop->server.GetPort(), nullptr, status), nullptr);
    ASSERT_TRUE(status.HasError());
    EXPECT_EQ(status.Get()->GetCode(), 5);
    MOStatusHandle local;
    FNPtrList<CMOObject> peers;
    // The process's own object server must not hold a peer for the failed open. The listed objects
    // come with references, which MOReleaseAll gives back.
    GetObjectServer(local)->ListPeers(peers);
    EXPECT_EQ(peers.Entries(), 0u);
    MOReleaseAll(peers);
}

TEST_F(AgentProxy, SettersAnswerTheAgentsValueAndLeaveTheCache)
{
    // Answering the value plus 40 makes 1 into 41, which can come neither from the argument nor
    // from the cache. As in the other handlers that check the login, the arguments are read first,
    // then Refused is asked, and nothing is written once it has refused.
    agent->On(206, [this](MORequestMessage& request, MOStatusHandle& status) {
        std::int32_t value = 0;
        request.GetInStream()->Get(value);
        if (!agent->Refused(request, status))
            request.GetOutStream()->Put(value + 40);
    });
    remotetest::ScriptedCredential right({remotetest::kPassword});
    Open(&right);
    MOStatusHandle status;
    EXPECT_EQ(Controller()->SetBatteryEnabled(1, status), 41);
    EXPECT_TRUE(status.IsEmpty());
    MOStatusHandle s;
    EXPECT_EQ(Controller()->GetBatteryEnabled(s), 1) << "the cache follows with the next notice";
    EXPECT_EQ(right.refusals, 0);
}

TEST_F(AgentProxy, RefusedLoginGivesTheCachedValue)
{
    agent->On(206, [this](MORequestMessage& request, MOStatusHandle& status) {
        std::int32_t value = 0;
        request.GetInStream()->Get(value);
        if (!agent->Refused(request, status))
            request.GetOutStream()->Put(value);
    });
    remotetest::ScriptedCredential wrong({"nothing"});
    Open(&wrong);
    MOStatusHandle status;
    // The call asks for 0 and the agent refuses, so the 1 can only be the value the client held
    // before.
    EXPECT_EQ(Controller()->SetBatteryEnabled(0, status), 1);
    ASSERT_TRUE(status.HasError());
    EXPECT_EQ(status.Get()->GetCategory(), kMOStatusAuthorization);
    EXPECT_EQ(status.Get()->GetCode(), kMOAuthWrongPasskey);
    EXPECT_EQ(wrong.refusals, 1);
}

TEST_F(AgentProxy, WrongPasswordThenRightSucceedsOnTheSecondTry)
{
    agent->On(211, [this](MORequestMessage& request, MOStatusHandle& status) {
        std::uint32_t value = 0;
        request.GetInStream()->Get(value);
        if (!agent->Refused(request, status))
            request.GetOutStream()->Put(value);
    });
    // The passwords are given out in turn: the first is refused and counted, the second lets the
    // same call succeed without the caller noticing.
    remotetest::ScriptedCredential credentials({"wrong", remotetest::kPassword});
    Open(&credentials);
    MOStatusHandle status;
    EXPECT_EQ(Controller()->SetStripeSize(128, status), 128u);
    EXPECT_TRUE(status.IsEmpty());
    EXPECT_EQ(credentials.refusals, 1);
}

// One password check of the proxy: the member to call, the method code it must send, and whether a
// refusal makes the cached password invalid.
struct PasswordCheckCase {
    const char* what;
    void (CMOSocketAgentProxy::*check)(MOStatusHandle&);
    std::uint32_t code;
    bool forgetsRefusedPassword;
};

TEST_F(AgentProxy, PasswordChecksSendTheirOwnCodes)
{
    const PasswordCheckCase cases[] = {
        {"VerifyPassword", &CMOSocketAgentProxy::VerifyPassword, 104, true},
        {"VerifyPassword2", &CMOSocketAgentProxy::VerifyPassword2, 105, false},
    };
    for (std::uint32_t code : {104u, 105u})
        agent->On(code, [this](MORequestMessage& request, MOStatusHandle& status) { agent->Refused(request, status); });
    // Each check runs twice, with a right and with a wrong password, each time on a newly opened
    // proxy.
    for (const PasswordCheckCase& c : cases) {
        SCOPED_TRACE(c.what);
        {
            remotetest::ScriptedCredential right({remotetest::kPassword});
            Open(&right);
            MOStatusHandle status;
            (proxy.get()->*c.check)(status);
            EXPECT_TRUE(status.IsEmpty()) << status.Get()->GetMessage().Data();
            EXPECT_EQ(agent->Codes().back(), c.code);
            EXPECT_TRUE(right.GetCacheEntry()->IsValid());
            // Open needs an empty `proxy`, so it is dropped before the wrong password gets its
            // turn.
            proxy.reset();
        }
        remotetest::ScriptedCredential wrong({"nothing"});
        Open(&wrong);
        MOStatusHandle status;
        (proxy.get()->*c.check)(status);
        ASSERT_TRUE(status.HasError());
        EXPECT_EQ(status.Get()->GetCode(), kMOAuthWrongPasskey);
        EXPECT_EQ(agent->Codes().back(), c.code);
        // After a refusal VerifyPassword leaves the cache entry invalid, while VerifyPassword2
        // leaves it valid.
        EXPECT_EQ(wrong.GetCacheEntry()->IsValid(), !c.forgetsRefusedPassword);
        proxy.reset();
    }
}

TEST_F(AgentProxy, AgentErrorRecordGivesItsStatusAndTheCachedValue)
{
    agent->On(210, [this](MORequestMessage& request, MOStatusHandle& status) {
        std::uint32_t value = 0;
        request.GetInStream()->Get(value);
        if (!agent->Refused(request, status))
            status.Set(new MOStatus(kMOStatusManagedObject, 9));
    });
    remotetest::ScriptedCredential credentials({remotetest::kPassword});
    Open(&credentials);
    MOStatusHandle status;
    // The login passes and the agent then reports an error, so the setter answers the 50 it held
    // and not the 10 it was asked to set.
    EXPECT_EQ(Controller()->SetRebuildRate(10, status), 50);
    ASSERT_TRUE(status.HasError());
    EXPECT_EQ(status.Get()->GetCategory(), kMOStatusManagedObject);
}

TEST_F(AgentProxy, HandleInErrorOrInvalidProxySendsNothing)
{
    remotetest::ScriptedCredential credentials({remotetest::kPassword});
    Open(&credentials);
    // A handle that already holds an error stops the calls before anything is sent; the setter's
    // answer is then not the mode 2 that was asked for.
    MOStatusHandle already(new MOStatus(kMOStatusFramework, 1));
    EXPECT_EQ(Controller()->SetChannelMode(1, 2, already), 4u);
    EXPECT_EQ(Controller()->GetMemorySize(already), 0u);
    Controller()->SetValid(0);
    MOStatusHandle status;
    EXPECT_EQ(Controller()->GetMemorySize(status), 0u);
    ASSERT_TRUE(status.HasError());
    EXPECT_STREQ(status.Get()->GetMessage().Data(), "Object is invalid.");
    // The 100 is from the open. Neither the calls with the handle in error nor the one on the
    // invalid proxy reached the agent.
    EXPECT_EQ(agent->Codes(), std::vector<std::uint32_t>{100});
    MOStatusHandle nothing;
    EXPECT_EQ(Controller()->RefreshStatus(0, nothing), 0);
    EXPECT_EQ(agent->Codes(), std::vector<std::uint32_t>{100});
}

TEST_F(AgentProxy, ProposalNamingAnUnknownObjectIsNotValid)
{
    agent->On(203, [this](MORequestMessage& request, MOStatusHandle& status) {
        if (agent->Refused(request, status))
            return;
        // Three entries are announced. The second names DeviceAddress(4, 4), which is not in the
        // preset tree, and the third has 0 where the others have 1 and carries nothing more.
        Raw(request, Rec()
                         .U(3)
                         // a proposal over the two ready devices
                         .U(0).I(1).U(5).U(1)
                         .U(0).U(1000).I(1).U(2).Str(DeviceAddress(0, 2)).Str(DeviceAddress(1, 2))
                         // one that names a device the client never saw
                         .U(1).I(1).U(1).U(1)
                         .U(0).U(1000).I(1).U(2).Str(DeviceAddress(0, 2)).Str(DeviceAddress(4, 4))
                         // no proposal for this point
                         .U(2).I(0)
                         .Text());
    });
    remotetest::ScriptedCredential credentials({remotetest::kPassword});
    Open(&credentials);
    MOStatusHandle status;
    VertexProposalList proposals = Controller()->GetVertexProposals(status);
    ASSERT_TRUE(status.IsEmpty());
    ASSERT_EQ(proposals.Entries(), 3u);
    EXPECT_EQ(proposals[0].valid, 1);
    ASSERT_EQ(proposals[0].members.Entries(), 1u);
    const ProposalMember& member = proposals[0].members[0];
    ASSERT_EQ(member.phyDevices.Entries(), 2u);
    // Pointers are compared: the proposal must refer to the very device proxies the client holds,
    // not to copies.
    EXPECT_EQ(member.phyDevices[0], Find<CMOPhyDevice>(DeviceAddress(0, 2)));
    EXPECT_EQ(member.phyDevices[1], Find<CMOPhyDevice>(DeviceAddress(1, 2)));
    // One unknown device makes the whole proposal invalid and empties it, although its other
    // device is known.
    EXPECT_EQ(proposals[1].valid, 0) << "no null entry for the dialog to walk";
    EXPECT_EQ(proposals[1].members.Entries(), 0u);
    EXPECT_EQ(proposals[2].valid, 0);
}

TEST_F(AgentProxy, CreateDriveGroupReturnsADriveThatJoinsWithTheNextRecord)
{
    agent->On(201, [this](MORequestMessage& request, MOStatusHandle& status) {
        PortableTextInStream& in = *request.GetInStream();
        std::uint32_t count = 0, level = 0, size = 0, mode = 0;
        // Read in the order the client writes: the number of devices, that many addresses, then
        // level, size and mode.
        in.Get(count);
        std::vector<std::string> names;
        for (std::uint32_t i = 0; i < count; ++i) {
            FNCString text;
            ReadString(in, text);
            names.push_back(text.Data());
        }
        in.Get(level).Get(size).Get(mode);
        if (agent->Refused(request, status))
            return;
        // Arguments other than the expected ones are answered with an error, which then shows up
        // in the client's status.
        if (names != std::vector<std::string>{DeviceAddress(0, 2), DeviceAddress(1, 2)} || level != 1 ||
            size != 500 || mode != 3) {
            status.Set(new MOStatus(kMOStatusFramework, 0));
            return;
        }
        Raw(request, DriveRecord({.number = 1, .raid = 1, .partitions = {}}));
    });
    remotetest::ScriptedCredential credentials({remotetest::kPassword});
    Open(&credentials);
    CMOSocketControllerProxy* controller = Controller();
    CMOPhyDeviceList devices;
    devices.Append(Find<CMOPhyDevice>(DeviceAddress(0, 2)));
    devices.Append(Find<CMOPhyDevice>(DeviceAddress(1, 2)));
    MOStatusHandle status;
    CMOLogDrive* drive = controller->CreateDriveGroup(devices, 1, 500, 3, status);
    ASSERT_TRUE(status.IsEmpty()) << status.Get()->GetMessage().Data();
    ASSERT_NE(drive, nullptr);
    MOStatusHandle s;
    EXPECT_EQ(drive->GetRaidLevel(s), 1);
    EXPECT_EQ(controller->GetLogDrives(s).Entries(), 1u) << "the list follows with the next record";

    // The agent's next tree holds it.
    {
        std::lock_guard<std::mutex> lock(treeMutex);
        tree[0].drives.push_back(DriveRecord({.number = 1, .raid = 1, .partitions = {}}));
    }
    MOStatusHandle reopen;
    // The result is not stored, because `proxy` already owns the object that this open answers.
    OpenAgentProxy(FNCString("testhost"), loop->server.GetPort(), &credentials, reopen);
    ASSERT_TRUE(reopen.IsEmpty());
    EXPECT_EQ(controller->GetLogDrives(s).Entries(), 2u);
    EXPECT_TRUE(controller->GetLogDrives(s).ContainsSame(drive)) << "the same proxy";

    // Asking again for a drive the client holds restores that one.
    MOStatusHandle again;
    // The agent answers with the record of drive 1 once more, and the client must find the drive
    // it has under that address instead of making a second one.
    EXPECT_EQ(controller->CreateDriveGroup(devices, 1, 500, 3, again), drive);
}

TEST_F(AgentProxy, BadBlockTablesKeepToTheirHundredEntries)
{
    agent->On(218, [](MORequestMessage& request, MOStatusHandle&) {
        Rec r;
        r.I(150);
        // Entry i carries block i + 1, so the last one kept, entry 99, must show block 100; the 50
        // after it are dropped.
        for (std::uint32_t i = 0; i < 150; ++i)
            r.U(i + 1).U(2).S16(static_cast<std::int16_t>(i));
        Raw(request, r.Text());
    });
    agent->On(219, [](MORequestMessage& request, MOStatusHandle&) { Raw(request, Rec().I(0).Text()); });
    remotetest::ScriptedCredential credentials({remotetest::kPassword});
    Open(&credentials);
    MOBadBlockTable table;
    MOStatusHandle status;
    Controller()->GetRebuildBadBlockTable(table, status);
    EXPECT_TRUE(status.IsEmpty());
    EXPECT_EQ(table.count, 100u);
    EXPECT_EQ(table.entries[99].Block(), 100u);
    EXPECT_EQ(table.entries[99].LogDrive(), 2u);
    // The same table is passed again on purpose: its count must go from 100 to 0 and not keep the
    // earlier entries.
    Controller()->GetWriteBackBadBlockTable(table, status);
    EXPECT_EQ(table.count, 0u);
}

TEST_F(AgentProxy, ConfigurationLockUpdatesTheCache)
{
    agent->On(216, [this](MORequestMessage& request, MOStatusHandle& status) {
        FNCString owner;
        ReadString(*request.GetInStream(), owner);
        if (agent->Refused(request, status))
            return;
        // The reply carries the owner between two numbers. The getters below see the new owner and
        // lock without any notice from the agent, whereas a setter such as SetBatteryEnabled
        // leaves the cache alone.
        Raw(request, Rec().I(1).Str(owner.Data()).I(1).Text());
    });
    remotetest::ScriptedCredential credentials({remotetest::kPassword});
    Open(&credentials);
    MOStatusHandle status;
    EXPECT_EQ(Controller()->LockConfiguration(FNCString("alice"), status), 1);
    MOStatusHandle s;
    EXPECT_STREQ(Controller()->GetLockOwner(s).Data(), "alice");
    EXPECT_EQ(Controller()->GetConfigLocked(s), 1);
}

TEST_F(AgentProxy, ChannelSettingsNeedTheLogin)
{
    agent->On(222, [this](MORequestMessage& request, MOStatusHandle& status) {
        char channel = 0;
        std::uint32_t mode = 0;
        request.GetInStream()->GetChar(channel).Get(mode);
        if (agent->Refused(request, status))
            return;
        // Channel 1 and mode 2 give 1 * 10 + 2 = 12; had the two arrived in each other's place,
        // the answer would be 21.
        request.GetOutStream()->Put(std::uint32_t(channel * 10 + mode));
    });
    remotetest::ScriptedCredential credentials({remotetest::kPassword});
    Open(&credentials);
    MOStatusHandle status;
    EXPECT_EQ(Controller()->SetChannelMode(1, 2, status), 12u);
    EXPECT_EQ(agent->Logins(), 1);
}

TEST_F(AgentProxy, LateReplyTimesOutAndEndsTheConnection)
{
    agent->On(221, [](MORequestMessage& request, MOStatusHandle&) {
        // Real time, and well beyond the 60 ms that the scaled reply time lasts.
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        request.GetOutStream()->Put(std::uint32_t(64));
    });
    remotetest::ScriptedCredential credentials({remotetest::kPassword});
    Open(&credentials);
    // Set only after the open, so that the open itself runs with the normal times.
    hd::win32::SetTimeScale(1000); // 60 s of the process clock take 60 ms
    MOStatusHandle status;
    EXPECT_EQ(Controller()->GetMemorySize(status), 0u);
    ASSERT_TRUE(status.HasError());
    EXPECT_EQ(status.Get()->GetCategory(), kMOStatusSocket);
    EXPECT_EQ(status.Get()->GetCode(), WSAETIMEDOUT);
    hd::win32::SetTimeScale(1);
    // The late reply is never taken for the answer to the next request.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    MOStatusHandle next;
    // By now the reply with 64 has been sent. An answer of 0 with an error shows that the
    // connection was given up and that the late 64 was not taken for this request.
    EXPECT_EQ(Controller()->GetMemorySize(next), 0u);
    EXPECT_TRUE(next.HasError());
}

TEST_F(AgentProxy, NoticeForAnObjectNotHeldIsDroppedQuietly)
{
    remotetest::ScriptedCredential credentials({remotetest::kPassword});
    Open(&credentials);
    struct Case {
        std::string second;
        std::string body;
    };
    const Case cases[] = {
        {ControllerAddress(7), Rec().Str(ControllerAddress(7)).Text() + ControllerRecord(Preset())},
        {DeviceAddress(0, 2), DeviceRecord({.channel = 0, .target = 2})},
    };
    for (const Case& c : cases) {
        MORequestMessage notice(MOObjectAddress(F(AgentAddress())), MOObjectAddress(F(c.second)), 103);
        Raw(notice, c.body);
        // The first four bytes are the place of the length prefix; a received message is built
        // from the frame body behind it.
        MORequestMessage received(notice.GetBuffer() + 4, notice.GetLength() - 4);
        MOStatusHandle status;
        proxy->HandleNotice(received, status);
        EXPECT_TRUE(status.IsEmpty()) << c.second;
    }
    // The notice for controller 7 must not have added a controller.
    EXPECT_EQ(proxy->GetControllerCount(), 1u);

    // A notice for the controller is applied; one that breaks off is (8, 0).
    ControllerFields changed = Preset();
    changed.battery = 0;
    const std::string body = Rec().Str(ControllerAddress(0)).Text() + ControllerRecord(changed);
    // The whole notice comes first and must change the cached battery setting. The second is cut
    // at half its length, so it ends inside the record and must give a protocol error.
    for (bool whole : {true, false}) {
        MORequestMessage notice(MOObjectAddress(F(AgentAddress())), MOObjectAddress(F(ControllerAddress(0))), 103);
        Raw(notice, whole ? body : body.substr(0, body.size() / 2));
        MORequestMessage received(notice.GetBuffer() + 4, notice.GetLength() - 4);
        MOStatusHandle status;
        proxy->HandleNotice(received, status);
        if (whole) {
            EXPECT_TRUE(status.IsEmpty());
            MOStatusHandle s;
            EXPECT_EQ(Controller()->GetBatteryEnabled(s), 0);
        } else {
            ASSERT_TRUE(status.HasError());
            EXPECT_EQ(status.Get()->GetCategory(), kMOStatusProtocol);
        }
    }
}

TEST_F(AgentProxy, DisconnectEvenWhenTheAgentIsGone)
{
    remotetest::ScriptedCredential credentials({remotetest::kPassword});
    Open(&credentials);
    CMOSocketControllerProxy* controller = Controller();
    // The agent's server is gone before the disconnect, which must still succeed and make both the
    // proxy and its controller invalid.
    loop->server.Stop();
    MOStatusHandle status;
    proxy->Disconnect(status);
    EXPECT_TRUE(status.IsEmpty());
    EXPECT_FALSE(proxy->IsValid());
    EXPECT_FALSE(controller->IsValid());
    MOStatusHandle s;
    controller->GetName(s);
    ASSERT_TRUE(s.HasError());
    EXPECT_STREQ(s.Get()->GetMessage().Data(), "Object is invalid.");
}

// A login whose password provider asks on another thread (the user-interface
// thread of a dialog) that keeps reading the same controller meanwhile.
class UiThreadProvider : public HostCredential {
public:
    // Takes a reference to the pointer, not its value: the provider is needed for the open, and
    // the controller exists only afterwards.
    explicit UiThreadProvider(CMOController*& controller) : HostCredential(FNCString("testhost")), controller_(controller)
    {
        ShareCacheEntry(new PasswordCacheEntry(remotetest::kPassword));
    }

    // Runs on the thread that makes the remote call. Were that thread to hold the controller's
    // access lock here, the reader could not finish its 20 reads, `done` would stay false, and
    // after five seconds `answered` would report it.
    PasswordCacheEntry* GetPassword(MOStatusHandle&) override
    {
        std::atomic<bool> done{false};
        std::thread ui([&] {
            MOStatusHandle s;
            for (int i = 0; i < 20; ++i)
                controller_->GetBatteryEnabled(s); // takes the access lock
            done = true;
        });
        // The dialog answers once the window has drawn the controller.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!done && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        answered = done.load();
        // The thread object must be detached or joined before it goes out of scope, since
        // destroying a joinable std::thread ends the program.
        if (!answered)
            ui.detach(); // would hang: the test reports it
        else
            ui.join();
        return GetCacheEntry();
    }

    // Written on the worker thread and read by the test after joining it, so it needs no lock.
    bool answered = false;

private:
    CMOController*& controller_;
};

TEST_F(AgentProxy, LoginAsksBeforeTakingTheControllersLock)
{
    agent->On(207, [this](MORequestMessage& request, MOStatusHandle& status) {
        std::int32_t value = 0;
        request.GetInStream()->Get(value);
        if (!agent->Refused(request, status))
            request.GetOutStream()->Put(value);
    });
    // Stays null until the open is done, so the open must not ask for a password: the provider
    // would read through a null pointer. The fixture's handler for 100 checks no login, and the
    // password is first needed by SetFaultManagement.
    CMOController* controller = nullptr;
    UiThreadProvider provider(controller);
    Open(&provider);
    controller = Controller();
    // Starts at -1, so that the 1 the agent sends back can be told from a call that never
    // finished.
    std::atomic<std::int32_t> result{-1};
    std::thread worker([&] {
        MOStatusHandle status;
        result = controller->SetFaultManagement(1, status);
    });
    worker.join();
    EXPECT_TRUE(provider.answered) << "the reader was not held up by the worker";
    EXPECT_EQ(result.load(), 1);
}

} // namespace

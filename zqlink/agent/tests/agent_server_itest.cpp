// The agent server and its sessions on loopback: the agent's object server on
// 127.0.0.1, and the test playing the applet with an object server of its own
// and an updater server in it. "Another host" is 127.0.0.2.
#include "keylib/KeyLib.h"
#include "platform/net/Resolver.h"
#include "platform/scsi/HostDisk.h"
#include "platform/scsi/ScsiPort.h"
#include "platform/win32/Clock.h"
#include "sim/zq410/Zq410Presets.h"
#include "testsupport/Programs.h"
#include "testsupport/TestHome.h"
#include "zqlink/agent/MOAgentServer.h"
#include "zqlink/remote/ClientHostList.h"
#include "zqlink/remote/MOLogin.h"
#include "zqlink/remote/MOUpdaterServer.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#define ASSERT_REGISTERED(socket)                                                                                     \
    do {                                                                                                              \
        const MOStatusHandle registered = Register(socket);                                                           \
        ASSERT_TRUE(registered.IsEmpty()) << Message(registered);                                                     \
    } while (0)

namespace {

constexpr const char* kPassword = "secret";

std::string Text(const FNCString& s) { return std::string(s.Data(), s.Length()); }

std::string Message(const MOStatusHandle& status)
{
    return status.Get() ? Text(status.Get()->GetMessage()) : std::string();
}

// True when nothing but the line end of the last value is left to read.
bool AtEnd(MORequestMessage& reply)
{
    std::uint32_t more = 0;
    reply.GetInStream()->Get(more);
    return reply.GetInStream()->Fail();
}

bool WaitFor(const std::function<bool()>& condition, int ms = 10000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return condition();
}

// The applet's agent proxy as far as notices go: records the address each
// notice is about; its gate holds the reply back (a client that hangs), and
// `fail` answers with an error.
class Receiver : public MONoticeReceiver {
public:
    void HandleNotice(MORequestMessage& request, MOStatusHandle& status) override
    {
        FNCString about;
        ReadString(*request.GetInStream(), about);
        // A controller's record goes on with its date, time and change flags.
        std::uint32_t date = 0, time = 0;
        std::int32_t attributes = -1, contents = -1;
        request.GetInStream()->Get(date).Get(time).Get(attributes).Get(contents);
        std::unique_lock<std::mutex> lock(mutex);
        flags.emplace_back(attributes, contents);
        ++arrived;
        changed.notify_all();
        changed.wait(lock, [&] { return open; });
        seen.push_back(Text(about));
        changed.notify_all();
        if (fail)
            status.Set(new MOStatus(kMOStatusFramework, 7));
    }
    void Open(bool on)
    {
        std::lock_guard<std::mutex> lock(mutex);
        open = on;
        changed.notify_all();
    }
    std::size_t Seen()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return seen.size();
    }

    std::mutex mutex;
    std::condition_variable changed;
    bool open = true;
    bool fail = false;
    int arrived = 0;
    std::vector<std::string> seen;
    std::vector<std::pair<std::int32_t, std::int32_t>> flags; // AttributesChanged, ContentsChanged
};

// A notice that tells when it is freed.
class ProbeNotice : public MORequestMessage {
public:
    ProbeNotice(const MOObjectAddress& about, std::atomic<int>& freed) : MORequestMessage(about), freed_(freed)
    {
        WriteString(*GetOutStream(), about.Text());
    }
    ~ProbeNotice() override { ++freed_; }

private:
    std::atomic<int>& freed_;
};

class Credential : public HostCredential {
public:
    Credential() : HostCredential(FNCString("agenthost"), new PasswordCacheEntry(kPassword)) {}
    PasswordCacheEntry* GetPassword(MOStatusHandle&) override { return GetCacheEntry(); }
};

class AgentServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        // 30 s of exchange and frame time stay two real seconds, above what a
        // loaded machine delays a peer; the test that waits them out waits that.
        hd::win32::SetTimeScale(hdtest::MaxTimeScale(MOSession::kExchangeTimeout));
        resolver = std::make_shared<hd::net::TableResolver>("agenthost");
        resolver->AddHost("agenthost", "127.0.0.1");
        resolver->AddHost("otherhost", "127.0.0.2");
        hd::net::SetResolver(resolver);
        WriteClientList("agenthost|0|2\notherhost|0|1\n");
        char clear[17] = {}, scrambled[17] = {};
        std::snprintf(clear, sizeof clear, "%s", kPassword);
        sp_passwd(clear, scrambled);
        SetAgentPassword(scrambled);

        SetObjectServerBindAddress("127.0.0.1");
        MOStatusHandle status;
        server = StartObjectServer(0, status);
        ASSERT_TRUE(status.IsEmpty()) << Message(status);
        server->StartServerThreads();
        agent = std::make_unique<CMOSocketAgentServer>(status);
        ASSERT_TRUE(status.IsEmpty()) << Message(status);

        // The applet's own object server takes the agent's connections on any
        // loopback address.
        applet.Start(0, status, "0.0.0.0");
        ASSERT_TRUE(status.IsEmpty()) << Message(status);
        applet.StartServerThreads();
    }

    void TearDown() override
    {
        // Every thread that could still reach an object ends first.
        StopObjectServer();
        applet.Stop();
        updater.reset();
        agent.reset();
        hd::scsi::UnregisterPort(0);
        hd::scsi::ClearHostDisks();
        hd::net::SetResolver(nullptr);
        SetObjectServerBindAddress(nullptr);
        ClearClientHostList();
    }

    void WriteClientList(const std::string& text)
    {
        const auto path = hdtest::TestHome() / "zqclient.ini";
        std::ofstream(path) << text;
        setenv("ZQ410CLNT", path.c_str(), 1);
        ReadClientHostList();
    }

    MOObjectAddress AgentAddress() const
    {
        return MOObjectAddress(kMOAgentServerType, server->GetName(), kMOAgentServerType);
    }

    // The updater server of a system typed as `typed`.
    void MakeUpdater(const char* typed = "agenthost")
    {
        proxy.SetHostName(FNCString(typed));
        const MOObjectAddress self = AgentAddress();
        proxy.SetAddress(&self);
        MOStatusHandle status;
        updater = std::make_unique<CMOSocketUpdaterServer>(applet, proxy, receiver, status);
        ASSERT_TRUE(status.IsEmpty()) << Message(status);
    }

    MOObjectAddress UpdaterAddress() const { return *updater->GetAddress(); }

    // A connection to the agent, from 127.0.0.1 or from `from`.
    std::unique_ptr<MOClientSocket> Connect(const char* from = nullptr)
    {
        MOStatusHandle status;
        auto socket = std::make_unique<MOClientSocket>("agenthost", server->GetPort(), status);
        if (from) {
            sockaddr_in local{};
            local.sin_family = AF_INET;
            local.sin_addr.s_addr = inet_addr(from);
            EXPECT_EQ(bind(socket->GetHandle(), reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
        }
        socket->Connect(status);
        EXPECT_TRUE(status.IsEmpty()) << Message(status);
        return socket;
    }

    // One exchange with the agent: the reply's status; the reply stays in `reply`.
    MOStatusHandle Exchange(MOSocket& socket, std::uint32_t code, const MOObjectAddress& second,
                            std::unique_ptr<MORequestMessage>& reply)
    {
        MORequestMessage* message = new MORequestMessage(AgentAddress(), second, code);
        MOStatusHandle status;
        if (ExchangeMessage(socket, message, status) >= 0)
            ReadReplyError(message->GetInStream(), status);
        reply.reset(message);
        return status;
    }

    MOStatusHandle Exchange(MOSocket& socket, std::uint32_t code, const MOObjectAddress& second)
    {
        std::unique_ptr<MORequestMessage> reply;
        return Exchange(socket, code, second, reply);
    }

    MOStatusHandle Register(MOSocket& socket) { return Exchange(socket, kMOAgentRegisterUpdater, UpdaterAddress()); }

    // "Open system" on a new connection: the connection, the reply and its
    // status, and what the agent printed meanwhile.
    struct OpenedSystem {
        std::unique_ptr<MOClientSocket> socket;
        std::unique_ptr<MORequestMessage> reply;
        MOStatusHandle status;
        std::string printed;
    };
    OpenedSystem OpenSystem()
    {
        OpenedSystem opened;
        opened.socket = Connect();
        testing::internal::CaptureStdout();
        opened.status = Exchange(*opened.socket, kMOAgentOpenSystem, AgentAddress(), opened.reply);
        opened.printed = testing::internal::GetCapturedStdout();
        return opened;
    }

    // A registered session whose client has taken its first notice and holds
    // the reply back: its connection, and the count of its notices freed.
    struct HungSession {
        std::unique_ptr<MOClientSocket> socket;
        std::atomic<int> freed{0};
    };
    void Hang(HungSession& hung)
    {
        MakeUpdater();
        hung.socket = Connect();
        ASSERT_REGISTERED(*hung.socket);
        receiver.Open(false);
        Broadcast(hung.freed);
        ASSERT_TRUE(WaitFor([&] { return NoticesArrived(1); }));
    }
    // The client answers again; a notice broadcast now finds no session.
    void AnswerAgainAndExpectNoSession(HungSession& hung)
    {
        receiver.Open(true);
        Broadcast(hung.freed);
        EXPECT_FALSE(HasSession());
    }

    // The agent's session of the updater (with a reference), or null.
    MOSession* FindSession()
    {
        CMOObject* found = server->FindPeer(UpdaterAddress());
        return dynamic_cast<MOSession*>(found);
    }

    bool HasSession()
    {
        MOSession* session = FindSession();
        if (session)
            session->Release();
        return session != nullptr;
    }

    // Whether the updater's session is still listed but closed.
    bool SessionClosed()
    {
        MOSession* session = FindSession();
        const bool closed = session && session->IsValid() == 0;
        if (session)
            session->Release();
        return closed;
    }

    // Whether the updater has taken `count` notices (answered or not).
    bool NoticesArrived(int count)
    {
        std::lock_guard<std::mutex> lock(receiver.mutex);
        return receiver.arrived == count;
    }

    std::size_t Sessions()
    {
        FNPtrList<CMOObject> peers;
        server->ListPeers(peers);
        const std::size_t count = peers.Entries();
        MOReleaseAll(peers);
        return count;
    }

    void Broadcast(std::atomic<int>& freed)
    {
        MOStatusHandle status;
        const MOObjectAddress about(kControllerServerType, server->GetName(), "\\\\.\\scsi0:");
        server->BroadcastToSessions(new ProbeNotice(about, freed), status);
        EXPECT_TRUE(status.IsEmpty());
    }

    std::shared_ptr<hd::net::TableResolver> resolver;
    MOSocketServer* server = nullptr;
    MOSocketServer applet;
    std::unique_ptr<CMOSocketAgentServer> agent;
    CMOAgent proxy;
    Receiver receiver;
    std::unique_ptr<CMOSocketUpdaterServer> updater;
};

// ---------------------------------------------------------------------------
// Sessions

TEST_F(AgentServer, RegisteringTwiceKeepsOneSessionOnTheSecondSocket)
{
    MakeUpdater();
    auto socket = Connect();
    ASSERT_REGISTERED(*socket);
    ASSERT_TRUE(WaitFor([&] { return applet.ConnectionCount() == 1; })) << "the session's connection";
    MOSession* first = FindSession();
    ASSERT_NE(first, nullptr);
    first->Release();

    MOStatusHandle again = Register(*socket);
    ASSERT_TRUE(again.IsEmpty()) << Message(again);
    EXPECT_EQ(Sessions(), 1u);
    MOSession* second = FindSession();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second, first) << "the session is kept";
    EXPECT_EQ(second->IsValid(), 1);
    EXPECT_EQ(Text(second->GetPeerAddress()), "127.0.0.1");
    second->Release();
    // The first connection back has ended; notices go through the second.
    EXPECT_TRUE(WaitFor([&] { return applet.ConnectionCount() == 1; }));
    std::atomic<int> freed{0};
    Broadcast(freed);
    ASSERT_TRUE(WaitFor([&] { return receiver.Seen() == 1; }));
    EXPECT_TRUE(WaitFor([&] { return freed == 1; }));
    EXPECT_EQ(receiver.seen[0], Text(MOObjectAddress(kControllerServerType, server->GetName(), "\\\\.\\scsi0:").Text()));
}

TEST_F(AgentServer, AChangedControllerPublishesItsRecordToTheUpdater)
{
    std::shared_ptr<hd::zq410::Emulator> emulator = hd::zq410::MakeEmulator("default", "");
    hd::scsi::RegisterPort(0, emulator);
    agent->DiscoverLocalControllers();
    ASSERT_EQ(agent->LocalControllerCount(), 1u);
    MakeUpdater();
    auto socket = Connect();
    ASSERT_REGISTERED(*socket);
    const std::string controller =
        Text(MOObjectAddress(kControllerServerType, server->GetName(), "\\\\.\\scsi0:").Text());

    // A setting changed by a request: its refresh publishes the record, the
    // attribute block flagged.
    MORequestMessage* message =
        new MORequestMessage(AgentAddress(), MOObjectAddress(FNCString(controller.c_str())), 210);
    message->GetOutStream()->Put(std::uint32_t(300));
    Credential credential;
    MOStatusHandle status;
    ASSERT_GE(ExchangeWithLogin(*socket, message, credential, status), 0) << Message(status);
    ReadReplyError(message->GetInStream(), status);
    delete message;
    ASSERT_TRUE(status.IsEmpty()) << Message(status);
    ASSERT_TRUE(WaitFor([&] { return receiver.Seen() >= 1; }));
    std::lock_guard<std::mutex> lock(receiver.mutex);
    EXPECT_EQ(receiver.seen[0], controller);
    EXPECT_EQ(receiver.flags[0], std::make_pair(1, 1));
}

TEST_F(AgentServer, AChangeBetweenTheReadOfTheTreeAndTheRegistrationReachesTheClient)
{
    // A client reads the tree (code 100), then registers its updater (102);
    // what was published in between went to no session of its own, so its
    // session starts with the controller's whole record. Notices go in queue
    // order: a probe broadcast after the registration comes last.
    struct Case {
        const char* name;
        bool readTree;
        bool changeBetween;
        std::size_t before; // notices before the probe
    };
    const Case cases[] = {
        {"nothing changed since the read", true, false, 0},
        {"a change since the read", true, true, 1},
        {"no read on this connection", false, false, 1},
    };
    std::shared_ptr<hd::zq410::Emulator> emulator = hd::zq410::MakeEmulator("default", "");
    hd::scsi::RegisterPort(0, emulator);
    agent->DiscoverLocalControllers();
    ASSERT_EQ(agent->LocalControllerCount(), 1u);
    MakeUpdater();
    const std::string controller =
        Text(MOObjectAddress(kControllerServerType, server->GetName(), "\\\\.\\scsi0:").Text());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard<std::mutex> lock(receiver.mutex);
            receiver.seen.clear();
            receiver.flags.clear();
        }
        std::atomic<int> freed{0};
        auto socket = Connect();
        if (c.readTree) {
            ASSERT_TRUE(Exchange(*socket, kMOAgentOpenSystem, AgentAddress()).IsEmpty());
        }
        if (c.changeBetween)
            Broadcast(freed);
        ASSERT_REGISTERED(*socket);
        Broadcast(freed);
        ASSERT_TRUE(WaitFor([&] { return freed == (c.changeBetween ? 2 : 1); })) << "the probe is sent";
        {
            std::lock_guard<std::mutex> lock(receiver.mutex);
            ASSERT_EQ(receiver.seen.size(), c.before + 1);
            if (c.before == 1) {
                EXPECT_EQ(receiver.seen[0], controller);
                EXPECT_EQ(receiver.flags[0].first, 1) << "the whole record";
            }
        }
        // The next case starts without a session.
        ASSERT_TRUE(Exchange(*socket, kMOAgentUnregisterUpdater, UpdaterAddress()).IsEmpty());
        ASSERT_TRUE(WaitFor([&] { return !HasSession(); }));
    }
}

TEST_F(AgentServer, RegistrationsDuringBroadcastsKeepTheirSession)
{
    // A broadcast that finds a session being opened or given a new socket
    // leaves it be.
    MakeUpdater();
    std::atomic<int> freed{0};
    std::atomic<bool> stop{false};
    std::atomic<int> sent{0};
    std::thread publisher([&] {
        while (!stop) {
            // Paced by the session's queue, which closes the session when it
            // overflows.
            MOSession* session = FindSession();
            const bool busy = session && session->GetWorker()->Pending() > 32;
            if (session)
                session->Release();
            if (busy) {
                std::this_thread::yield();
                continue;
            }
            Broadcast(freed);
            ++sent;
        }
    });
    auto socket = Connect();
    for (int i = 0; i < 10; ++i) {
        const MOStatusHandle status = Register(*socket);
        EXPECT_TRUE(status.IsEmpty()) << i << ": " << Message(status);
        MOSession* session = FindSession();
        EXPECT_NE(session, nullptr) << i;
        if (!session)
            break;
        EXPECT_EQ(session->IsValid(), 1) << i;
        session->Release();
    }
    stop = true;
    publisher.join();
    EXPECT_TRUE(WaitFor([&] { return freed == sent; })) << "every notice is freed";
    const std::size_t before = receiver.Seen();
    Broadcast(freed);
    EXPECT_TRUE(WaitFor([&] { return receiver.Seen() == before + 1; }));
    // The session lets go of the notice after the updater has it: wait for
    // that, as the counter lives in this frame.
    EXPECT_TRUE(WaitFor([&] { return freed == sent + 1; }));
}

TEST_F(AgentServer, BroadcastWithNoSessionFreesItsNotice)
{
    std::atomic<int> freed{0};
    Broadcast(freed);
    EXPECT_EQ(freed, 1);

    // A handle that holds an error queues nothing, and the notice is freed too.
    MOStatusHandle failed;
    failed.Set(new MOStatus(kMOStatusFramework, 0));
    server->BroadcastToSessions(new ProbeNotice(AgentAddress(), freed), failed);
    EXPECT_EQ(freed, 2);
}

TEST_F(AgentServer, NoticesReachEverySessionAndAreFreedAfterTheLast)
{
    MakeUpdater();
    auto socket = Connect();
    ASSERT_REGISTERED(*socket);
    std::atomic<int> freed{0};
    for (int i = 0; i < 5; ++i)
        Broadcast(freed);
    ASSERT_TRUE(WaitFor([&] { return receiver.Seen() == 5; }));
    EXPECT_TRUE(WaitFor([&] { return freed == 5; }));
}

TEST_F(AgentServer, GoneClientsSessionClosesThenGoesAtTheNextBroadcast)
{
    MakeUpdater();
    auto socket = Connect();
    ASSERT_REGISTERED(*socket);
    ASSERT_TRUE(HasSession());

    applet.Stop(); // the client goes
    std::atomic<int> freed{0};
    Broadcast(freed);
    ASSERT_TRUE(WaitFor([&] { return SessionClosed(); })) << "the failed notice closes the session";
    EXPECT_TRUE(WaitFor([&] { return freed == 1; }));
    EXPECT_TRUE(HasSession()) << "closed on its own thread, it stays until the next broadcast";

    Broadcast(freed);
    EXPECT_FALSE(HasSession());
    EXPECT_EQ(freed, 2) << "no session took the second notice";
}

TEST_F(AgentServer, FailingReplyStatusClosesTheSession)
{
    MakeUpdater();
    receiver.fail = true;
    auto socket = Connect();
    ASSERT_REGISTERED(*socket);
    std::atomic<int> freed{0};
    Broadcast(freed);
    ASSERT_TRUE(WaitFor([&] { return freed == 1; }));
    ASSERT_TRUE(WaitFor([&] { return SessionClosed(); }));
    Broadcast(freed);
    EXPECT_FALSE(HasSession());
}

TEST_F(AgentServer, HungClientTimesOutOnThePlatformClock)
{
    HungSession hung;
    ASSERT_NO_FATAL_FAILURE(Hang(hung)); // takes the notice and never answers
    // 30 s of the platform clock (scaled in this test) and the session gives up.
    EXPECT_TRUE(WaitFor([&] { return SessionClosed(); }));
    AnswerAgainAndExpectNoSession(hung);
}

TEST_F(AgentServer, TooManyWaitingNoticesCloseTheSession)
{
    hd::win32::ManualClock clock; // the exchange's time never runs out
    HungSession hung;
    ASSERT_NO_FATAL_FAILURE(Hang(hung));
    for (FNSize i = 0; i < MOSession::kMaxQueuedNotices; ++i)
        Broadcast(hung.freed);
    {
        MOSession* session = FindSession();
        ASSERT_NE(session, nullptr);
        EXPECT_EQ(session->IsValid(), 1) << "256 waiting are still taken";
        EXPECT_EQ(session->GetWorker()->Pending(), MOSession::kMaxQueuedNotices);
        session->Release();
    }
    Broadcast(hung.freed); // one more: the session is closed, its socket shut first
    EXPECT_TRUE(WaitFor([&] { return hung.freed == static_cast<int>(MOSession::kMaxQueuedNotices) + 2; }))
        << "every notice is freed once the session's worker has stopped";
    AnswerAgainAndExpectNoSession(hung);
}

TEST_F(AgentServer, ShutdownEndsAHungSessionAtOnce)
{
    hd::win32::ManualClock clock; // the exchange's time never runs out
    HungSession hung;
    ASSERT_NO_FATAL_FAILURE(Hang(hung));
    // The session's worker waits for a reply that never comes; stopping the
    // server shuts its socket first and joins it (the clock stands: a stop
    // that waited for the exchange's time would never return).
    StopObjectServer();
    EXPECT_FALSE(HasSession());
    EXPECT_EQ(hung.freed, 1);
    receiver.Open(true);
}

TEST_F(AgentServer, UnregisterFromAnotherHostDoesNothing)
{
    MakeUpdater();
    auto socket = Connect();
    ASSERT_REGISTERED(*socket);

    auto stranger = Connect("127.0.0.2");
    MOStatusHandle status = Exchange(*stranger, kMOAgentUnregisterUpdater, UpdaterAddress());
    EXPECT_TRUE(status.IsEmpty()) << Message(status);
    MOSession* session = FindSession();
    ASSERT_NE(session, nullptr) << "another client cannot end the session";
    EXPECT_EQ(session->IsValid(), 1);
    session->Release();
    std::atomic<int> freed{0};
    Broadcast(freed);
    EXPECT_TRUE(WaitFor([&] { return receiver.Seen() == 1; }));

    // Its own client ends it, once; a second unregistration finds nothing.
    for (int i = 0; i < 2; ++i) {
        status = Exchange(*socket, kMOAgentUnregisterUpdater, UpdaterAddress());
        EXPECT_TRUE(status.IsEmpty()) << Message(status);
        EXPECT_FALSE(HasSession());
    }
    EXPECT_TRUE(WaitFor([&] { return applet.ConnectionCount() == 0; })) << "the session's connection is closed";
}

TEST_F(AgentServer, SessionConnectsBackToTheRegisteringHostNotTheNamedOne)
{
    // The client names a host of its choosing (one nobody can resolve here);
    // the agent takes only the port from it and connects back to the address
    // the registration came from, where the applet answers under that name.
    struct Named : CMOObject, MORequestHandler {
        void HandleRequest(MORequestMessage&, MOStatusHandle&) override { ++opened; }
        std::atomic<int> opened{0};
    } named;
    const std::string system = "victim.example:" + std::to_string(applet.GetPort());
    const MOObjectAddress address(kMOUpdaterServerType, system.c_str(), "agenthost");
    ASSERT_NE(applet.RegisterObject(address, &named), nullptr);
    auto socket = Connect();
    MOStatusHandle status = Exchange(*socket, kMOAgentRegisterUpdater, address);
    EXPECT_TRUE(status.IsEmpty()) << Message(status);
    EXPECT_EQ(named.opened, 1);
    CMOObject* found = server->FindPeer(address);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(Text(dynamic_cast<MOSession*>(found)->GetPeerAddress()), "127.0.0.1");
    EXPECT_EQ(Text(dynamic_cast<MOSession*>(found)->GetPeerServerName()), "victim.example");
    found->Release();
    server->CloseSessions();
    applet.UnregisterObject(&named);
}

TEST_F(AgentServer, SessionsAreLimitedPerClientAddress)
{
    // Updater servers that answer 101 under any number of names.
    struct Named : CMOObject, MORequestHandler {
        void HandleRequest(MORequestMessage&, MOStatusHandle&) override {}
    };
    std::vector<std::unique_ptr<Named>> named;
    auto address = [&](std::size_t i) {
        return MOObjectAddress(kMOUpdaterServerType, applet.GetName(), ("system" + std::to_string(i)).c_str());
    };
    for (std::size_t i = 0; i <= MOSession::kMaxSessionsPerHost + 1; ++i) {
        named.push_back(std::make_unique<Named>());
        ASSERT_NE(applet.RegisterObject(address(i), named.back().get()), nullptr);
    }
    auto socket = Connect();
    for (std::size_t i = 0; i < MOSession::kMaxSessionsPerHost; ++i) {
        MOStatusHandle status = Exchange(*socket, kMOAgentRegisterUpdater, address(i));
        ASSERT_TRUE(status.IsEmpty()) << i << ": " << Message(status);
    }
    const std::size_t limit = MOSession::kMaxSessionsPerHost;
    MOStatusHandle refused = Exchange(*socket, kMOAgentRegisterUpdater, address(limit));
    ASSERT_NE(refused.Get(), nullptr);
    EXPECT_EQ(refused.Get()->GetCategory(), kMOStatusSocket);
    EXPECT_EQ(refused.Get()->GetCode(), WSAEMFILE);
    EXPECT_EQ(Sessions(), limit);
    // A registration again of a kept session replaces it; another client has room of its own.
    EXPECT_TRUE(Exchange(*socket, kMOAgentRegisterUpdater, address(0)).IsEmpty());
    auto other = Connect("127.0.0.2");
    MOStatusHandle status = Exchange(*other, kMOAgentRegisterUpdater, address(limit + 1));
    EXPECT_TRUE(status.IsEmpty()) << Message(status);
    EXPECT_EQ(Sessions(), limit + 1);

    StopObjectServer();
    applet.Stop();
    for (auto& object : named)
        applet.UnregisterObject(object.get());
}

TEST_F(AgentServer, DottedSystemAdmitsItsAgentThroughTheResolversName)
{
    // Nothing in the list admits the agent's host but what the updater adds.
    WriteClientList("");
    MakeUpdater("127.0.0.1");
    ASSERT_EQ(updater->ClientHostNames().size(), 2u);
    EXPECT_EQ(Text(updater->ClientHostNames()[0]), "127.0.0.1");
    EXPECT_EQ(Text(updater->ClientHostNames()[1]), "agenthost");
    auto socket = Connect();
    MOStatusHandle status = Register(*socket);
    EXPECT_TRUE(status.IsEmpty()) << Message(status);
    EXPECT_TRUE(HasSession());

    updater.reset();
    EXPECT_TRUE(GetClientHostList().empty()) << "both names go with the updater server";
}

TEST_F(AgentServer, SystemTypedByAnotherNameOfThisHostAdmitsTheAgentConnectingBackFromItsAddress)
{
    // "thishost" is 127.0.0.1 too, but that address is named "agenthost":
    // the agent's connection from it carries that name.
    resolver->AddHost("thishost", "127.0.0.1");
    WriteClientList("");
    MakeUpdater("thishost");
    std::vector<std::string> names;
    for (const FNCString& name : updater->ClientHostNames())
        names.push_back(Text(name));
    EXPECT_EQ(names, (std::vector<std::string>{"thishost", "agenthost"}));
    auto socket = Connect();
    MOStatusHandle status = Register(*socket);
    EXPECT_TRUE(status.IsEmpty()) << Message(status);
    EXPECT_TRUE(HasSession());
    updater.reset();
    EXPECT_TRUE(GetClientHostList().empty());
}

TEST_F(AgentServer, ARefusedHostIsLoggedWithItsAddressItsNameAndTheListRead)
{
    std::mutex lock;
    std::vector<std::string> lines;
    MOSocketServer::SetLog([&](const FNCString& text) {
        std::lock_guard<std::mutex> guard(lock);
        lines.push_back(Text(text));
    });
    WriteClientList("agenthost|0|2\notherhost|0|0\n127.0.0.3|0|2\n");
    const std::string list = (hdtest::TestHome() / "zqclient.ini").string();
    struct Case {
        const char* from;
        std::string line;
    } const cases[] = {
        {"127.0.0.2", "Refused the connection from 127.0.0.2, named \"otherhost\": its entry in the client list " +
                          list + " has flag 0"},
        {"127.0.0.3", "Refused the connection from 127.0.0.3: the address has no host name, and the client list " +
                          list + " admits hosts by name only"},
    };
    for (const Case& c : cases) {
        auto socket = Connect(c.from);
        MOStatusHandle status = Exchange(*socket, kMOAgentOpenSystem, AgentAddress());
        ASSERT_NE(status.Get(), nullptr) << c.from;
        EXPECT_EQ(status.Get()->GetCategory(), kMOStatusAuthorization) << c.from;
        std::lock_guard<std::mutex> guard(lock);
        EXPECT_NE(std::find(lines.begin(), lines.end(), c.line), lines.end()) << c.from << " not in the log";
    }
    WriteClientList("");
    auto socket = Connect();
    EXPECT_FALSE(Exchange(*socket, kMOAgentOpenSystem, AgentAddress()).IsEmpty());
    {
        std::lock_guard<std::mutex> guard(lock);
        EXPECT_NE(std::find(lines.begin(), lines.end(),
                            "Refused the connection from 127.0.0.1, named \"agenthost\": no entry of the client list " +
                                list + " begins with that name"),
                  lines.end());
    }
    MOSocketServer::SetLog(nullptr);
}

// ---------------------------------------------------------------------------
// The agent's own codes

TEST_F(AgentServer, OpenSystemWithoutControllersWritesIdentityAndZero)
{
    const auto [socket, reply, status, printed] = OpenSystem();
    ASSERT_TRUE(status.IsEmpty()) << Message(status);
    FNCString identity;
    std::uint32_t count = 99;
    ReadString(*reply->GetInStream(), identity);
    reply->GetInStream()->Get(count);
    EXPECT_EQ(Text(identity), Text(AgentAddress().Text()));
    EXPECT_EQ(count, 0u);
    EXPECT_TRUE(AtEnd(*reply));
    EXPECT_EQ(printed.find("Controller:"), std::string::npos);
}

TEST_F(AgentServer, OpenSystemWritesEachControllerWholeAndNamesIt)
{
    std::shared_ptr<hd::zq410::Emulator> emulator = hd::zq410::MakeEmulator("default", "");
    hd::scsi::RegisterPort(0, emulator);
    agent->DiscoverLocalControllers();
    ASSERT_EQ(agent->LocalControllerCount(), 1u);

    const auto [socket, reply, status, printed] = OpenSystem();
    ASSERT_TRUE(status.IsEmpty()) << Message(status);
    const std::string line = "Controller: 0 Object: CMOSocketControllerServer\\" + Text(server->GetName()) +
                             "\\\\\\.\\scsi0:\n";
    EXPECT_NE(printed.find(line), std::string::npos) << printed.substr(0, 400);

    FNCString identity, controller;
    std::uint32_t count = 0;
    ReadString(*reply->GetInStream(), identity);
    reply->GetInStream()->Get(count);
    ReadString(*reply->GetInStream(), controller);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(Text(controller), "CMOSocketControllerServer\\" + Text(server->GetName()) + "\\\\\\.\\scsi0:");
    // The controller's record is written whole: its attribute change flag reads 1.
    std::uint32_t date = 0, time = 0;
    std::int32_t attributes = 0;
    reply->GetInStream()->Get(date).Get(time).Get(attributes);
    EXPECT_EQ(attributes, 1);
    EXPECT_FALSE(MOFullSerialisation()) << "the switch is the writing thread's alone";
}

TEST_F(AgentServer, QuerySecurityAnswersTheClientsFlag)
{
    struct Case {
        const char* from;
        std::uint32_t flag;
    };
    for (const Case& c : {Case{nullptr, 2}, Case{"127.0.0.2", 1}}) {
        auto socket = Connect(c.from);
        std::unique_ptr<MORequestMessage> reply;
        MOStatusHandle status = Exchange(*socket, kMOAgentQuerySecurity, AgentAddress(), reply);
        ASSERT_TRUE(status.IsEmpty()) << Message(status);
        std::uint32_t flag = 0;
        reply->GetInStream()->Get(flag);
        EXPECT_EQ(flag, c.flag) << (c.from ? c.from : "127.0.0.1");
    }
}

TEST_F(AgentServer, PasswordChecksNeedTheLogin)
{
    for (std::uint32_t code : {std::uint32_t(kMOAgentVerifyPassword), std::uint32_t(kMOAgentVerifyPassword2)}) {
        auto socket = Connect();
        // Without an answer: refused.
        MOStatusHandle status = Exchange(*socket, code, AgentAddress());
        EXPECT_EQ(status.Get() ? status.Get()->GetCode() : 0, kMOAuthNoAnswer) << code;

        Credential credential;
        MORequestMessage* message = new MORequestMessage(AgentAddress(), AgentAddress(), code);
        MOStatusHandle exchange;
        ASSERT_GE(ExchangeWithLogin(*socket, message, credential, exchange), 0) << Message(exchange);
        MOStatusHandle replyStatus;
        ReadReplyError(message->GetInStream(), replyStatus);
        EXPECT_TRUE(replyStatus.IsEmpty()) << code << ": " << Message(replyStatus);
        EXPECT_TRUE(AtEnd(*message));
        delete message;

        // From a host whose flag admits no logins: (7, 5).
        auto limited = Connect("127.0.0.2");
        Credential other;
        message = new MORequestMessage(AgentAddress(), AgentAddress(), code);
        ExchangeWithLogin(*limited, message, other, exchange);
        replyStatus.Clear();
        ReadReplyError(message->GetInStream(), replyStatus);
        EXPECT_EQ(replyStatus.Get() ? replyStatus.Get()->GetCode() : 0, kMOAuthForbidden);
        delete message;
    }
}

TEST_F(AgentServer, RoutedRequestForAnObjectNotHeldIsFrameworkError)
{
    auto socket = Connect();
    struct Case {
        std::uint32_t code;
        MOObjectAddress about;
    };
    const Case cases[] = {
        {201, MOObjectAddress(kControllerServerType, server->GetName(), "\\\\.\\scsi7:")},
        {226, MOObjectAddress(kPhyDeviceServerType, server->GetName(), "\\\\.\\scsi0:\\chn0tgt0")},
        {50, AgentAddress()},  // below the agent's codes: routed too
        {108, AgentAddress()}, // above them
        {kMOUpdaterChangeNotice, AgentAddress()},
    };
    for (const Case& c : cases) {
        MOStatusHandle status = Exchange(*socket, c.code, c.about);
        ASSERT_NE(status.Get(), nullptr) << c.code;
        EXPECT_EQ(status.Get()->GetCategory(), kMOStatusFramework) << c.code;
        EXPECT_EQ(status.Get()->GetCode(), 0) << c.code;
    }
    EXPECT_TRUE(Exchange(*socket, kMOAgentQuerySecurity, AgentAddress()).IsEmpty()) << "the agent goes on";
}

TEST_F(AgentServer, UpdaterAnswersOpenSessionWithTheEmptyStatusAlone)
{
    MakeUpdater();
    MOStatusHandle status;
    MOClientSocket socket("agenthost", applet.GetPort(), status);
    socket.Connect(status);
    ASSERT_TRUE(status.IsEmpty()) << Message(status);
    for (std::uint32_t code : {std::uint32_t(kMOUpdaterOpenSession), 150u}) {
        MORequestMessage* message = new MORequestMessage(UpdaterAddress(), UpdaterAddress(), code);
        ASSERT_GE(ExchangeMessage(socket, message, status), 0) << Message(status);
        MOStatusHandle replyStatus;
        ReadReplyError(message->GetInStream(), replyStatus);
        EXPECT_TRUE(replyStatus.IsEmpty()) << code;
        EXPECT_TRUE(AtEnd(*message)) << code;
        delete message;
    }
}

// ---------------------------------------------------------------------------
// Load and hostile input

TEST_F(AgentServer, SixtyFourClientsOfTwoHundredRequestsAllAnswered)
{
    constexpr int kClients = 64;
    constexpr int kRequests = 200;
    server->SetMaxConnectionsPerPeer(kClients); // all of them from this one host
    std::atomic<int> answered{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
        clients.emplace_back([&] {
            MOStatusHandle status;
            MOClientSocket socket("agenthost", server->GetPort(), status);
            socket.Connect(status);
            for (int r = 0; r < kRequests && status.IsEmpty(); ++r) {
                const std::uint32_t code = r % 20 == 0 ? kMOAgentOpenSystem : kMOAgentQuerySecurity;
                MORequestMessage* message = new MORequestMessage(AgentAddress(), AgentAddress(), code);
                if (ExchangeMessage(socket, message, status) >= 0) {
                    MOStatusHandle replyStatus;
                    ReadReplyError(message->GetInStream(), replyStatus);
                    if (replyStatus.IsEmpty() && message->GetMethodCode() == code)
                        ++answered;
                }
                delete message;
            }
        });
    }
    for (std::thread& t : clients)
        t.join();
    EXPECT_EQ(answered, kClients * kRequests);
}

TEST_F(AgentServer, MalformedBodiesAreAnsweredOrClosed)
{
    MakeUpdater();
    std::mt19937 random(1307);
    // Valid bodies of every agent code to start from.
    std::vector<std::string> bodies;
    for (std::uint32_t code = kMOAgentOpenSystem; code <= kMOAgentUnregisterUpdater; ++code) {
        const MOObjectAddress second = code == kMOAgentRegisterUpdater || code == kMOAgentUnregisterUpdater
                                           ? UpdaterAddress()
                                           : AgentAddress();
        MORequestMessage message(AgentAddress(), second, code);
        if (code == kMOAgentVerifyPassword || code == kMOAgentVerifyPassword2)
            MOLoginAnswer::FromPasskey("0123456789abcdef0123").Write(*message.GetOutStream());
        bodies.emplace_back(message.GetBuffer() + 4, message.GetLength() - 4);
    }
    auto mutate = [&](std::string body) {
        switch (random() % 5) {
        case 0:
            body.resize(random() % (body.size() + 1)); // cut short
            break;
        case 1:
            for (int i = 0; i < 4 && !body.empty(); ++i)
                body[random() % body.size()] = static_cast<char>(random());
            break;
        case 2: {
            // A string length far beyond the body.
            const std::size_t quote = body.find('"');
            if (quote != std::string::npos)
                body.insert(quote, "99999999\n");
            break;
        }
        case 3:
            body.insert(random() % (body.size() + 1), std::string(random() % 40, static_cast<char>(random())));
            break;
        default:
            body = std::string(random() % 64, static_cast<char>(random()));
            break;
        }
        return body;
    };

    // Sends `count` mutated bodies of `from` to `port`; each must be answered
    // or make the server close the connection, never left hanging.
    auto fuzz = [&](std::uint32_t port, const std::vector<std::string>& from, int count) {
        int answered = 0, closed = 0, hung = 0;
        MOStatusHandle status;
        auto socket = std::make_unique<MOClientSocket>("agenthost", port, status);
        socket->Connect(status);
        for (int i = 0; i < count; ++i) {
            const std::string body = mutate(from[random() % from.size()]);
            std::string frame(4, '\0');
            const auto n = static_cast<std::uint32_t>(body.size());
            frame[0] = static_cast<char>(n);
            frame[1] = static_cast<char>(n >> 8);
            frame[2] = static_cast<char>(n >> 16);
            frame[3] = static_cast<char>(n >> 24);
            frame += body;
            MOStatusHandle io;
            socket->SocketSend(frame.data(), static_cast<int>(frame.size()), io);
            std::vector<char> reply;
            // Six times the server's frame time (30 s of the clock): a server
            // that answers or closes in its own time is never taken for a
            // hung one on a loaded machine.
            socket->SetReceiveDeadline(hd::win32::ClockNow() + 180000);
            const int got = io.IsEmpty() ? ReceiveFrame(*socket, reply, io) : -1;
            if (got > 0) {
                ++answered;
                continue;
            }
            if (io.Get() && io.Get()->GetCode() == WSAETIMEDOUT)
                ++hung;
            else
                ++closed;
            socket = std::make_unique<MOClientSocket>("agenthost", port, status);
            socket->Connect(status);
            EXPECT_TRUE(status.IsEmpty()) << "the server still accepts at " << i << ": " << Message(status);
            if (status.HasError())
                break;
        }
        EXPECT_EQ(hung, 0);
        EXPECT_EQ(answered + closed, count);
        EXPECT_GT(answered, 0);
        EXPECT_GT(closed, 0);
    };
    fuzz(server->GetPort(), bodies, 3000);

    // The updater server's codes on the applet's side.
    std::vector<std::string> updaterBodies;
    for (std::uint32_t code : {std::uint32_t(kMOUpdaterOpenSession), std::uint32_t(kMOUpdaterChangeNotice)}) {
        const MOObjectAddress about(kControllerServerType, server->GetName(), "\\\\.\\scsi0:");
        MORequestMessage message(UpdaterAddress(), about, code);
        if (code == kMOUpdaterChangeNotice)
            WriteString(*message.GetOutStream(), about.Text());
        updaterBodies.emplace_back(message.GetBuffer() + 4, message.GetLength() - 4);
    }
    fuzz(applet.GetPort(), updaterBodies, 1000);

    auto fresh = Connect();
    EXPECT_TRUE(Exchange(*fresh, kMOAgentQuerySecurity, AgentAddress()).IsEmpty()) << "the agent goes on";
}

} // namespace

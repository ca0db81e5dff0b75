// The agent program against hostile peers on loopback: a host that opens many
// connections and sends nothing, and one that guesses passkeys. The listed
// peer on another address is served all the while and never braked.
#include "keylib/KeyLib.h"
#include "platform/dataroot/DataRoot.h"
#include "platform/eventlog/EventLog.h"
#include "platform/win32/Clock.h"
#include "sim/agent/AgentServices.h"
#include "sim/agent/tests/support/AgentPrograms.h"
#include "testsupport/EventPeers.h"
#include "testsupport/PeerSockets.h"
#include "testsupport/Programs.h"
#include "testsupport/TestHome.h"
#include "zqlink/remote/ClientHostList.h"
#include "zqlink/remote/MOLogin.h"
#include "zqlink/remote/MOSocketServer.h"
#include "zqlink/remote/tests/support/PeerClients.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using hdtest::ConnectFrom;
using hdtest::WaitAnswered;
using remotetest::ClientFrom;
using remotetest::CodeOf;
using remotetest::LoginAttempt;

namespace {

constexpr const char* kPassword = "helmdeck";

// How many records of the event log from `source` hold `text`.
int LoggedLines(const std::string& source, const std::string& text)
{
    int n = 0;
    for (const auto& record : hd::eventlog::ReadEventLog())
        for (const auto& s : record.strings)
            if (record.source == source && s.find(text) != std::string::npos)
                ++n;
    return n;
}

class Credential : public HostCredential {
public:
    Credential() : HostCredential(FNCString("localhost"), new PasswordCacheEntry(kPassword)) {}
    PasswordCacheEntry* GetPassword(MOStatusHandle&) override { return GetCacheEntry(); }
};

class HostilePeers : public ::testing::Test {
protected:
    void SetUp() override
    {
        hd::HelmdeckHome();
        // Each test counts the lines of its own agent.
        std::error_code ec;
        std::filesystem::remove(hd::eventlog::EventLogPath(), ec);
        ports.Take();
        // The busy host is listed too: the limits, not the list, keep it in its place.
        hdtest::WriteHostsFile("127.0.0.2\tidlehost\n");
        std::ofstream(ClientListPath()) << "localhost|0|2\n127.0.0.1|0|2\nidlehost|0|2\n127.0.0.2|0|2\n";
        ASSERT_EQ(hd::agent::WriteAgentPasswordFile(AgentConfigPath(), kPassword), "");
    }

    void TearDown() override
    {
        agent.Stop();
        zqsim.Stop();
        hd::win32::SetTimeScale(1);
    }

    // The agent on a clock `scale` times as fast; its server's name is kept.
    bool StartAgent(const std::string& scale)
    {
        if (!agenttest::StartZqagent(agent, "zqagent.out", scale))
            return false;
        const std::string output = agent.Output();
        const auto at = output.find("; objects named ", output.find("zqagent: ready on ")) + 16;
        name = output.substr(at, output.find('\n', at) - at);
        return true;
    }

    // zqsim serving the data root's controller, then the agent at `scale`.
    bool StartWithController(const std::string& scale)
    {
        return agenttest::StartZqsim(zqsim, "zqsim.out", agenttest::kZqsimScale) && StartAgent(scale);
    }

    // The agent's first controller, as code 100 names it.
    MOObjectAddress ControllerAddress() const
    {
        return MOObjectAddress(FNCString(("CMOSocketControllerServer\\" + name + "\\\\\\.\\scsi0:").c_str()));
    }

    // One attempt of request 208 (the automatic rebuild, set to 1) with the
    // login answer of `password`: the reply's status.
    MOStatusHandle SetAutoRebuild(MOClientSocket& socket, const char* password)
    {
        std::unique_ptr<MORequestMessage> request(new MORequestMessage(AgentAddress(), ControllerAddress(), 208));
        request->GetOutStream()->Put(static_cast<std::int32_t>(1));
        return LoginAttempt(socket, *request, password);
    }

    MOObjectAddress AgentAddress() const
    {
        return MOObjectAddress(kMOAgentServerType, name.c_str(), kMOAgentServerType);
    }

    std::unique_ptr<MOClientSocket> ObjectClient(const char* from)
    {
        auto socket = ClientFrom(from, ports.object);
        socket->SetReceiveTimeout(60000);
        return socket;
    }

    // The client-list flag the agent answers (a request without login): -1 when not served.
    int QuerySecurity(MOClientSocket& socket)
    {
        MORequestMessage* message = new MORequestMessage(AgentAddress(), AgentAddress(), kMOAgentQuerySecurity);
        MOStatusHandle status;
        int flag = -1;
        if (ExchangeMessage(socket, message, status) > 0 && !ReadReplyError(message->GetInStream(), status)) {
            std::uint32_t value = 0;
            if (message->GetInStream()->Get(value))
                flag = static_cast<int>(value);
        }
        delete message;
        return flag;
    }

    // One login attempt with `password` over the challenge the socket holds: the reply's status.
    MOStatusHandle Login(MOClientSocket& socket, const char* password)
    {
        std::unique_ptr<MORequestMessage> request(
            new MORequestMessage(AgentAddress(), AgentAddress(), kMOAgentVerifyPassword));
        return LoginAttempt(socket, *request, password);
    }

    agenttest::AgentPorts ports;
    std::string name;
    hdtest::DataRootProgram zqsim;
    hdtest::DataRootProgram agent;
};

TEST_F(HostilePeers, IdleConnectionsFromOneAddressShutNoListedClientOut)
{
    // At the real pace: the silent connections stay for the whole frame time.
    ASSERT_TRUE(StartAgent("1")) << agent.Output();
    for (int count : {64, 200}) {
        std::vector<int> objectIdle, versionIdle;
        for (int i = 0; i < count; ++i) {
            if (const int fd = ConnectFrom("127.0.0.2", ports.object, false); fd >= 0)
                objectIdle.push_back(fd);
            if (const int fd = ConnectFrom("127.0.0.2", ports.version, false); fd >= 0)
                versionIdle.push_back(fd);
        }
        // Until the agent has taken them all and turned the surplus away.
        WaitAnswered(versionIdle);
        EXPECT_TRUE(hdtest::WaitFor(
            [] { return LoggedLines("HMZQ", "The managed-object server refuses connections") > 0; },
            std::chrono::seconds(120)));
        // The listed peer on 127.0.0.1 is served on both ports.
        auto client = ObjectClient("127.0.0.1");
        EXPECT_EQ(QuerySecurity(*client), 2) << count << " idle connections";
        const int version = ConnectFrom("127.0.0.1", ports.version);
        ASSERT_GE(version, 0);
        EXPECT_EQ(hdtest::ReadTextMessage(version).rfind("GENERAL: 2 ", 0), 0u) << count << " idle connections";
        ::send(version, "0     ", 6, MSG_NOSIGNAL);
        EXPECT_EQ(hdtest::ReadTextMessage(version), "Login accepted<EoM>");
        ::send(version, "100||", 5, MSG_NOSIGNAL);
        EXPECT_EQ(hdtest::ReadTextMessage(version), "Helmdeck ZQ410 agent, Version:   2<EoM>");
        ::close(version);
        for (int fd : objectIdle)
            ::close(fd);
        for (int fd : versionIdle)
            ::close(fd);
    }
    // The refusals are logged once for the burst, on each port.
    EXPECT_EQ(LoggedLines("HMZQ", "The managed-object server refuses connections"), 1);
    EXPECT_EQ(LoggedLines("HMZQ", "The \"roruzav2\" server refuses connections"), 1);
}

TEST_F(HostilePeers, ThePeerBeyondItsShareIsToldWhy)
{
    ASSERT_TRUE(StartAgent("1")) << agent.Output();
    // Each held one is served (admitted, in its slot) before the next
    // connection from that address.
    std::vector<std::unique_ptr<MOClientSocket>> held;
    for (std::size_t i = 0; i < MOSocketServer::kDefaultMaxConnectionsPerPeer; ++i) {
        held.push_back(ObjectClient("127.0.0.2"));
        ASSERT_EQ(QuerySecurity(*held.back()), 2) << i;
    }
    auto surplus = ObjectClient("127.0.0.2");
    MORequestMessage* message = new MORequestMessage(AgentAddress(), AgentAddress(), kMOAgentQuerySecurity);
    MOStatusHandle status;
    ASSERT_GT(ExchangeMessage(*surplus, message, status), 0);
    MOStatusHandle reply;
    EXPECT_TRUE(ReadReplyError(message->GetInStream(), reply));
    EXPECT_EQ(reply.GetCategory(), kMOStatusSocket);
    EXPECT_EQ(CodeOf(reply), WSAEMFILE);
    delete message;
}

TEST_F(HostilePeers, WrongPasskeysFromOneAddressAreBrakedAndLoggedOnce)
{
    // The agent's clock and this test's run ten times as fast alike.
    hd::win32::SetTimeScale(10);
    ASSERT_TRUE(StartAgent("10")) << agent.Output();
    auto guesser = ObjectClient("127.0.0.2");
    ASSERT_EQ(QuerySecurity(*guesser), 2); // a real challenge before the first guess
    for (unsigned i = 0; i < MOLoginBrake::kFreeFailures; ++i)
        ASSERT_EQ(CodeOf(Login(*guesser, "guess")), kMOAuthWrongPasskey) << i;

    // The next wrong one is answered no sooner than the brake's delay.
    const std::uint64_t start = hd::win32::ClockNow();
    EXPECT_EQ(CodeOf(Login(*guesser, "guess")), kMOAuthWrongPasskey);
    EXPECT_GE(hd::win32::ClockNow() - start, MOLoginBrake::DelayAfter(MOLoginBrake::kFreeFailures));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(CodeOf(Login(*guesser, "guess")), kMOAuthWrongPasskey);

    // While the next guess waits its 32 s, a right login from 127.0.0.1 is answered.
    std::atomic<bool> answered{false};
    std::thread guess([&] {
        EXPECT_EQ(CodeOf(Login(*guesser, "guess")), kMOAuthWrongPasskey);
        answered = true;
    });
    auto owner = ObjectClient("127.0.0.1");
    Credential credential;
    MORequestMessage* message = new MORequestMessage(AgentAddress(), AgentAddress(), kMOAgentVerifyPassword);
    MOStatusHandle status;
    ASSERT_GT(ExchangeWithLogin(*owner, message, credential, status), 0);
    MOStatusHandle reply;
    EXPECT_FALSE(ReadReplyError(message->GetInStream(), reply)) << CodeOf(reply);
    delete message;
    EXPECT_FALSE(answered.load()) << "the right login waited for the other address's brake";
    guess.join();

    EXPECT_EQ(LoggedLines("HMZQ", "Wrong logins on the managed-object server: 5 from 127.0.0.2"), 1);
    EXPECT_EQ(LoggedLines("HMZQ", "Wrong logins"), 1) << "one line for the burst";
}

// Every code that needs the login passes the one brake: wrong passkeys sent
// through a controller request, one after another and in parallel, are braked
// and logged for their address; the braked guesses hold up neither another
// address's command nor, beyond the brake's longest delay, a right login from
// the braked address itself.
TEST_F(HostilePeers, WrongPasskeysThroughAControllerRequestAreBrakedLikeLogins)
{
    // At a quarter of the real pace: the parallel guesses below wait 4 s of
    // real time, far above what the owner's one exchange takes on a busy machine.
    hd::win32::SetTimeScale(4);
    ASSERT_TRUE(StartWithController("4")) << agent.Output() << zqsim.Output();
    auto guesser = ObjectClient("127.0.0.2");
    ASSERT_EQ(QuerySecurity(*guesser), 2);
    for (unsigned i = 0; i < MOLoginBrake::kFreeFailures; ++i)
        ASSERT_EQ(CodeOf(SetAutoRebuild(*guesser, "guess")), kMOAuthWrongPasskey) << i;
    EXPECT_TRUE(hdtest::WaitFor(
        [] { return LoggedLines("HMZQ", "Wrong logins on the managed-object server: 5 from 127.0.0.2") == 1; }))
        << "the guesses through 208 are counted as logins";
    const std::uint64_t start = hd::win32::ClockNow();
    EXPECT_EQ(CodeOf(SetAutoRebuild(*guesser, "guess")), kMOAuthWrongPasskey);
    EXPECT_GE(hd::win32::ClockNow() - start, MOLoginBrake::DelayAfter(MOLoginBrake::kFreeFailures))
        << "a sequential guess through 208 waits for the brake";
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(CodeOf(SetAutoRebuild(*guesser, "guess")), kMOAuthWrongPasskey);
    auto owner = ObjectClient("127.0.0.1");
    ASSERT_EQ(QuerySecurity(*owner), 2);

    // Parallel guesses from that address, each on a connection of its own.
    constexpr int kParallel = 16;
    std::vector<std::unique_ptr<MOClientSocket>> guessers;
    for (int i = 0; i < kParallel; ++i) {
        guessers.push_back(ObjectClient("127.0.0.2"));
        ASSERT_EQ(QuerySecurity(*guessers.back()), 2) << i;
    }
    std::atomic<int> answered{0};
    std::atomic<int> wrong{0};
    std::vector<std::thread> guesses;
    for (auto& socket : guessers)
        guesses.emplace_back([&, s = socket.get()] {
            wrong += CodeOf(SetAutoRebuild(*s, "guess")) == kMOAuthWrongPasskey ? 1 : 0;
            ++answered;
        });
    // While they wait for the brake (not under the controller's lock), the
    // owner's command from another address is carried out at once.
    const MOStatusHandle served = SetAutoRebuild(*owner, kPassword);
    EXPECT_TRUE(served.IsEmpty()) << CodeOf(served);
    EXPECT_EQ(answered.load(), 0) << "the owner's command waited for the other address's brake";
    for (std::thread& t : guesses)
        t.join();
    EXPECT_EQ(wrong.load(), kParallel);

    // The brake is at its longest now. A right login from the braked address
    // waits that long (its own delay, counted from its own arrival) and ends
    // the burst: the brake counts the guesses after it from nothing again.
    const std::uint64_t rightStart = hd::win32::ClockNow();
    const MOStatusHandle right = SetAutoRebuild(*guesser, kPassword);
    const std::uint64_t waited = hd::win32::ClockNow() - rightStart;
    EXPECT_TRUE(right.IsEmpty()) << CodeOf(right);
    EXPECT_GE(waited, MOLoginBrake::kMaxDelay);
    EXPECT_EQ(LoggedLines("HMZQ", "Wrong logins"), 1) << "one line for the burst";
    // Braked again from nothing: the line of a new burst comes only after
    // as many free failures as the first one took.
    for (unsigned i = 0; i < MOLoginBrake::kFreeFailures; ++i)
        ASSERT_EQ(CodeOf(SetAutoRebuild(*guesser, "guess")), kMOAuthWrongPasskey) << i;
    EXPECT_TRUE(hdtest::WaitFor([] { return LoggedLines("HMZQ", "Wrong logins") == 2; }))
        << "the right login ended the burst";
}

// Four listed hosts hold every slot of both ports with idle sessions (one
// harmless request, then silence): a listed client from a fifth address is
// served on both.
TEST_F(HostilePeers, IdleSessionsOfListedHostsShutNoOtherListedClientOut)
{
    const char* busy[] = {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"};
    hdtest::WriteHostsFile("127.0.0.2\tidlehost\n127.0.0.3\tidle3\n127.0.0.4\tidle4\n127.0.0.5\tidle5\n");
    std::ofstream(ClientListPath(), std::ios::app) << "idle3|0|2\nidle4|0|2\nidle5|0|2\n";
    ASSERT_TRUE(StartAgent("1")) << agent.Output();
    std::vector<std::unique_ptr<MOClientSocket>> sessions;
    std::vector<int> textSessions;
    for (const char* from : busy) {
        for (std::size_t i = 0; i < MOSocketServer::kDefaultMaxConnections / 4; ++i) {
            sessions.push_back(ObjectClient(from));
            ASSERT_EQ(QuerySecurity(*sessions.back()), 2) << from << " " << i;
        }
        for (std::size_t i = 0; i < hd::agent::AgentTextServer::kMaxConnections / 4; ++i) {
            const int fd = ConnectFrom(from, ports.version);
            ASSERT_EQ(hdtest::ReadTextMessage(fd).rfind("GENERAL: 2 ", 0), 0u) << from << " " << i;
            ::send(fd, "0     ", 6, MSG_NOSIGNAL);
            ASSERT_EQ(hdtest::ReadTextMessage(fd), "Login accepted<EoM>");
            ::send(fd, "100||", 5, MSG_NOSIGNAL);
            hdtest::ReadTextMessage(fd);
            textSessions.push_back(fd);
        }
    }
    // Every slot of both ports is held now.
    auto client = ObjectClient("127.0.0.1");
    EXPECT_EQ(QuerySecurity(*client), 2) << "the managed-object port serves the fifth address";
    const int version = ConnectFrom("127.0.0.1", ports.version);
    ASSERT_GE(version, 0);
    EXPECT_EQ(hdtest::ReadTextMessage(version).rfind("GENERAL: 2 ", 0), 0u) << "the version port serves it";
    ::send(version, "0     ", 6, MSG_NOSIGNAL);
    EXPECT_EQ(hdtest::ReadTextMessage(version), "Login accepted<EoM>");
    ::close(version);
    // Each made room by one session of the longest idle.
    EXPECT_EQ(QuerySecurity(*sessions.front()), -1) << "the session idle longest was closed";
    EXPECT_EQ(QuerySecurity(*sessions.back()), 2) << "the others are kept";
    for (int fd : textSessions)
        ::close(fd);
}

// A host the client list refuses, connecting again and again: its refusals
// are logged once for the burst on each port.
TEST_F(HostilePeers, ARefusedHostsBurstIsLoggedOnce)
{
    // Named in the data root, so that no look-up leaves this host.
    hdtest::WriteHostsFile("127.0.0.2\tidlehost\n127.0.0.9\tstranger9\n127.0.0.10\tstranger10\n");
    ASSERT_TRUE(StartAgent("1")) << agent.Output();
    for (int i = 0; i < 200; ++i) {
        auto stranger = ObjectClient("127.0.0.9");
        EXPECT_EQ(QuerySecurity(*stranger), -1) << i;
        const int fd = ConnectFrom("127.0.0.9", ports.version);
        EXPECT_EQ(hdtest::ReadTextMessage(fd), "Unauthorized client, connection refused<EoM>") << i;
        ::close(fd);
    }
    EXPECT_EQ(LoggedLines("HMZQ", "Refused the connection from 127.0.0.9"), 1);
    EXPECT_EQ(LoggedLines("HMZQ", "The \"roruzav2\" server refused the connection from 127.0.0.9"), 1);
    // Another refused address is told of on its own.
    auto other = ObjectClient("127.0.0.10");
    EXPECT_EQ(QuerySecurity(*other), -1);
    EXPECT_EQ(LoggedLines("HMZQ", "Refused the connection from 127.0.0.10"), 1);
}

// The managed-object port and the version port check the one agent password:
// wrong passkeys on either count toward the one brake of the address.
TEST_F(HostilePeers, BothPortsOfTheAgentShareOneBrake)
{
    hd::win32::SetTimeScale(10);
    ASSERT_TRUE(StartAgent("10")) << agent.Output();
    auto guesser = ObjectClient("127.0.0.2");
    ASSERT_EQ(QuerySecurity(*guesser), 2);
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(CodeOf(Login(*guesser, "guess")), kMOAuthWrongPasskey) << i;
    for (int i = 0; i < 2; ++i) {
        const int fd = ConnectFrom("127.0.0.2", ports.version);
        ASSERT_EQ(hdtest::ReadTextMessage(fd).rfind("GENERAL: 2 ", 0), 0u) << i;
        ::send(fd, "2 0123456789 \n", 14, MSG_NOSIGNAL);
        EXPECT_EQ(hdtest::ReadTextMessage(fd), "Login failed<EoM>") << i;
        ::close(fd);
    }
    EXPECT_TRUE(hdtest::WaitFor([] { return LoggedLines("HMZQ", "5 from 127.0.0.2") == 1; }))
        << "five wrong passkeys over the two ports";
    const std::uint64_t start = hd::win32::ClockNow();
    EXPECT_EQ(CodeOf(Login(*guesser, "guess")), kMOAuthWrongPasskey);
    EXPECT_GE(hd::win32::ClockNow() - start, MOLoginBrake::DelayAfter(MOLoginBrake::kFreeFailures));
    EXPECT_EQ(LoggedLines("HMZQ", "Wrong logins"), 1);
}

} // namespace

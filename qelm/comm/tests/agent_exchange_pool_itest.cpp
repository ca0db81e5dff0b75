// The exchange pool against scripted agents on loopback: the same bytes and
// results as the one-at-a-time client, answers from reachable agents while
// dark ones wait, the bound on exchanges in flight, the stop, and the
// descriptor limit.
#include "qelm/comm/AgentExchangePool.h"
#include "qelm/comm/TcpSocket.h"

#include "support/LoopbackAgent.h"

#include "platform/dataroot/DataRoot.h"
#include "platform/net/Resolver.h"
#include "platform/net/Winsock.h"
#include "platform/win32/Clock.h"
#include "testsupport/PeerSockets.h"
#include "testsupport/Programs.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <thread>

using namespace qelm::comm;
using commtest::AgentPeer;
using commtest::LoopbackAgent;

namespace {

class ExchangePool : public ::testing::Test {
protected:
    void SetUp() override
    {
        hd::net::SetSystemServicesFile("/nonexistent/services");
        hd::net::SetResolver(std::make_shared<hd::net::TableResolver>());
        // The 30 s receive stays two real seconds.
        hd::win32::SetTimeScale(hdtest::MaxTimeScale(CTcpSocket::kReceiveTimeoutMs));
    }
    void TearDown() override
    {
        hd::win32::SetTimeScale(1);
        hd::net::SetResolver(nullptr);
        hd::net::SetSystemServicesFile("/etc/services");
    }

    // Names each agent's port as the service "agent<i>" in the data root's services file.
    static void WriteServices(const std::vector<std::uint32_t>& ports)
    {
        const std::filesystem::path file = hd::ServicesFile();
        std::filesystem::create_directories(file.parent_path());
        std::ofstream out(file);
        for (std::size_t i = 0; i < ports.size(); ++i)
            out << "agent" << i << " " << ports[i] << "/tcp\n";
    }
};

// An agent that greets, accepts the login and answers the status request, and
// notes what it was sent.
void GoodAgent(LoopbackAgent& self, AgentPeer& peer, const std::string& status)
{
    peer.Send("GENERAL: 0 12345<EoM>");
    const std::string login = peer.ReadUntil("     ");
    peer.Send("Login accepted<EoM>");
    const std::string request = peer.ReadUntil("103|disk one|");
    peer.Send(status + "<EoM>");
    self.Note(login + "/" + request + (peer.PeerClosed(5000) ? "/closed" : "/open"));
}

struct ScriptCase {
    const char* name;
    std::function<void(AgentPeer&)> script;
};

} // namespace

// Each script meets the one-at-a-time client and the pool: both end with the
// same status and error text, and the agent sees the same bytes from both.
TEST_F(ExchangePool, CarriesTheClientsBytesAndResults)
{
    const std::vector<ScriptCase> cases = {
        {"answers",
         [](AgentPeer& p) {
             p.Send("GENERAL: 0 777<EoM>");
             p.ReadUntil("     ");
             p.Send("Login accepted<EoM>");
             p.ReadUntil("103|disk one|");
             p.Send("00000000000<EoM>");
             p.PeerClosed();
         }},
        {"greets in pieces",
         [](AgentPeer& p) {
             p.Send("GENERAL: 0 ");
             p.Send("777<E");
             p.Send("oM>");
             p.ReadUntil("     ");
             p.Send("Login accepted<EoM>");
             p.ReadUntil("103|disk one|");
             p.Send("0000000");
             p.Send("2000<EoM>");
             p.PeerClosed();
         }},
        {"refuses the login",
         [](AgentPeer& p) {
             p.Send("GENERAL: 0 777<EoM>");
             p.ReadUntil("     ");
             p.Send("Login failed<EoM>");
             p.Send("Unauthorized client, connection refused<EoM>");
         }},
        {"refuses the host", [](AgentPeer& p) { p.Send("Unauthorized client, connection refused<EoM>"); }},
        {"greets wrongly", [](AgentPeer& p) { p.Send("HELLO<EoM>"); }},
        {"grants too little",
         [](AgentPeer& p) {
             p.Send("GENERAL: -1 777<EoM>");
             p.Read(300);
         }},
        {"closes before the reply",
         [](AgentPeer& p) {
             p.Send("GENERAL: 0 777<EoM>");
             p.ReadUntil("     ");
             p.Send("Login accepted<EoM>");
             p.ReadUntil("103|disk one|");
         }},
        {"replies too long",
         [](AgentPeer& p) {
             p.Send("GENERAL: 0 777<EoM>");
             p.ReadUntil("     ");
             p.Send("Login accepted<EoM>");
             p.ReadUntil("103|disk one|");
             p.Send(std::string(1100, '0'));
             p.PeerClosed();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackAgent agent(c.script);
        WriteServices({agent.Port()});

        CAgentConnection client(AgentTransport::Tcp);
        const std::string old = client.RequestSubsystemStatus("127.0.0.1", "disk one", "agent0");
        std::string oldError;
        client.GetLastError(oldError);

        CAgentExchangePool pool;
        pool.Submit(StatusExchange("127.0.0.1", "disk one", "agent0", 7));
        std::vector<AgentAnswer> answers;
        EXPECT_TRUE(pool.Run([&](AgentAnswer&& a) { answers.push_back(std::move(a)); }));
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0].tag, 7u);
        EXPECT_EQ(answers[0].Status(), old);
        if (old.empty()) {
            EXPECT_EQ(answers[0].errorText, oldError);
        }
        EXPECT_EQ(answers[0].peerAddress, "127.0.0.1");
        for (int i = 0; i < 100 && agent.Connections() < 2; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(agent.Connections(), 2);
    }
}

// What the agent receives, byte for byte, from both.
TEST_F(ExchangePool, SendsTheLoginAndTheRequestAsTheClientDoes)
{
    LoopbackAgent agent([&agent](AgentPeer& p) { GoodAgent(agent, p, "00000000000"); });
    WriteServices({agent.Port()});
    CAgentConnection client(AgentTransport::Tcp);
    EXPECT_EQ(client.RequestSubsystemStatus("127.0.0.1", "disk one", "agent0"), "00000000000");
    CAgentExchangePool pool;
    pool.Submit(StatusExchange("127.0.0.1", "disk one", "agent0", 1));
    std::string status;
    pool.Run([&](AgentAnswer&& a) { status = a.Status(); });
    EXPECT_EQ(status, "00000000000");
    for (int i = 0; i < 250 && agent.Notes().size() < 2 * std::string("0     /103|disk one|/closed").size(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(agent.Notes(), "0     /103|disk one|/closed0     /103|disk one|/closed");
}

// Reachable agents are answered while dark ones wait: an agent that accepts
// and never speaks, and a host whose connect is never answered, still hold
// their connections when every reachable agent has answered; the stop then
// ends the pass and closes them.
TEST_F(ExchangePool, AnswersReachableAgentsWhileDarkOnesWait)
{
    constexpr int kReachable = 12;
    std::atomic<bool> darkClosed{false};
    std::atomic<bool> release{false};
    LoopbackAgent dark([&](AgentPeer& p) {
        while (!release && !p.PeerClosed(20)) {
        }
        if (!release)
            darkClosed = true;
    });
    hdtest::UnansweredHost silent;
    std::vector<std::unique_ptr<LoopbackAgent>> agents;
    std::vector<std::uint32_t> ports = {dark.Port(), silent.Port()};
    for (int i = 0; i < kReachable; ++i) {
        auto agent = std::make_unique<LoopbackAgent>([i](AgentPeer& p) {
            p.Send("GENERAL: 0 99<EoM>");
            p.ReadUntil("     ");
            p.Send("Login accepted<EoM>");
            p.ReadUntil("103|disk|");
            p.Send("0000000000" + std::to_string(i % 10) + "<EoM>");
            p.PeerClosed();
        });
        ports.push_back(agent->Port());
        agents.push_back(std::move(agent));
    }
    WriteServices(ports);

    CAgentExchangePool pool;
    // The dark ones first: in a queue asked one after the other they would hold every other.
    for (std::size_t i = 0; i < ports.size(); ++i)
        pool.Submit(StatusExchange("127.0.0.1", "disk", "agent" + std::to_string(i), i));
    std::map<std::uint64_t, AgentAnswer> answers;
    bool darkOpenAtLast = false;
    const bool ended = pool.Run([&](AgentAnswer&& a) {
        answers[a.tag] = std::move(a);
        if (answers.size() == static_cast<std::size_t>(kReachable)) {
            darkOpenAtLast = !darkClosed.load() && dark.Connections() == 1;
            pool.Cancel();
        }
    });
    EXPECT_FALSE(ended);
    EXPECT_TRUE(darkOpenAtLast);
    ASSERT_EQ(answers.size(), static_cast<std::size_t>(kReachable));
    for (int i = 0; i < kReachable; ++i) {
        const auto& a = answers[static_cast<std::uint64_t>(i + 2)];
        EXPECT_EQ(a.outcome, AgentAnswer::Outcome::Answered) << i;
        EXPECT_EQ(a.Status(), "0000000000" + std::to_string(i % 10));
    }
    // The stop closed the connection to the dark agent.
    for (int i = 0; i < 250 && !darkClosed; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(darkClosed);
    release = true;
    // A cancelled pool runs nothing until it is reset.
    pool.Submit(StatusExchange("127.0.0.1", "disk", "agent2", 99));
    EXPECT_FALSE(pool.Run([&](AgentAnswer&&) { ADD_FAILURE(); }));
    pool.Reset();
    std::string status;
    EXPECT_TRUE(pool.Run([&](AgentAnswer&& a) { status = a.Status(); }));
    EXPECT_TRUE(status.empty()) << "the cancelled pass dropped what it had queued";
}

// Dark hosts end with their own deadlines, the connect's and the answer's; a
// greeting that never ends, at the room a login message has.
TEST_F(ExchangePool, DarkHostsEndAtTheirDeadlines)
{
    LoopbackAgent mute([](AgentPeer& p) { p.PeerClosed(20000); });
    // A greeting that never ends holds no more than a login message's room.
    LoopbackAgent endless([](AgentPeer& p) {
        p.Send("GENERAL: 0 1" + std::string(CAgentExchangePool::kMaxLoginMessage, '0'));
        p.PeerClosed(20000);
    });
    hdtest::UnansweredHost silent;
    WriteServices({mute.Port(), silent.Port(), 1, endless.Port()});
    CAgentExchangePool pool;
    for (std::uint64_t i = 0; i < 3; ++i)
        pool.Submit(StatusExchange("127.0.0.1", "disk", "agent" + std::to_string(i), i));
    pool.Submit(StatusExchange("no.such.host.invalid", "disk", "agent0", 3));
    pool.Submit(StatusExchange("127.0.0.1", "disk", "agent3", 4));
    std::map<std::uint64_t, AgentAnswer> answers;
    EXPECT_TRUE(pool.Run([&](AgentAnswer&& a) { answers[a.tag] = std::move(a); }));
    ASSERT_EQ(answers.size(), 5u);
    struct Expected {
        AgentAnswer::Outcome outcome;
        int code;
        const char* text;
    };
    const Expected expected[] = {
        {AgentAnswer::Outcome::Failed, WSAETIMEDOUT, "Socket receive error"},
        {AgentAnswer::Outcome::NoConnection, WSAETIMEDOUT, "Socket Open: connect(): Cannot connect to host"},
        {AgentAnswer::Outcome::NoConnection, WSAECONNREFUSED, "Socket Open: connect(): Cannot connect to host"},
        {AgentAnswer::Outcome::NoHost, WSAHOST_NOT_FOUND, "Socket Open: getservbyaddr()"},
        {AgentAnswer::Outcome::Failed, WSAEMSGSIZE, "Socket receive error"},
    };
    for (std::uint64_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(answers[i].outcome, expected[i].outcome);
        EXPECT_EQ(answers[i].errorCode, expected[i].code);
        EXPECT_EQ(answers[i].errorText, expected[i].text);
        EXPECT_TRUE(answers[i].Status().empty());
    }
}

// No more exchanges are in flight than the bound, and all are answered.
TEST_F(ExchangePool, KeepsToItsBound)
{
    std::vector<std::unique_ptr<LoopbackAgent>> agents;
    std::vector<std::uint32_t> ports;
    for (int i = 0; i < 8; ++i) {
        auto agent = std::make_unique<LoopbackAgent>([](AgentPeer& p) {
            p.Send("GENERAL: 0 99<EoM>");
            p.ReadUntil("     ");
            p.Send("Login accepted<EoM>");
            p.ReadUntil("103|d|");
            p.Send("00000000000<EoM>");
            p.PeerClosed();
        });
        ports.push_back(agent->Port());
        agents.push_back(std::move(agent));
    }
    WriteServices(ports);
    CAgentExchangePool pool(3);
    EXPECT_EQ(pool.InFlightBound(), 3u);
    for (std::uint64_t i = 0; i < 8; ++i)
        pool.Submit(StatusExchange("127.0.0.1", "d", "agent" + std::to_string(i), i));
    int answered = 0;
    EXPECT_TRUE(pool.Run([&](AgentAnswer&& a) { answered += a.Status() == "00000000000"; }));
    EXPECT_EQ(answered, 8);
    EXPECT_LE(pool.PeakInFlight(), 3u);
}

// The soft descriptor limit is raised toward the hard one; where the hard one
// is lower than the pool wants, one line says so and the bound follows it.
TEST_F(ExchangePool, RaisesTheDescriptorLimit)
{
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        rlimit limit{64, 1024};
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0)
            ::_exit(10);
        const std::string fits = RaiseDescriptorLimit(600);
        ::getrlimit(RLIMIT_NOFILE, &limit);
        if (!fits.empty() || limit.rlim_cur != 600)
            ::_exit(11);
        const std::string note = RaiseDescriptorLimit();
        ::getrlimit(RLIMIT_NOFILE, &limit);
        if (limit.rlim_cur != 1024 || note.find("1024") == std::string::npos ||
            note.find(" 768 at a time") == std::string::npos)
            ::_exit(12);
        if (CAgentExchangePool().InFlightBound() != 768)
            ::_exit(13);
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

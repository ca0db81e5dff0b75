// The agent text protocol's server over loopback with the version service:
// the greeting by client list, the login levels, request framing and limits,
// and the password file of the agent.
#include "keylib/KeyLib.h"
#include "platform/net/Resolver.h"
#include "platform/net/Winsock.h"
#include "sim/agent/AgentServices.h"
#include "testsupport/ClockSteps.h"
#include "testsupport/Programs.h"
#include "zqlink/remote/ClientHostList.h"
#include "zqlink/remote/tests/support/HostileResolver.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <vector>
#include <fstream>
#include <string>
#include <thread>

using namespace hd::agent;

namespace {

// A plain client of the text protocol.
class Client {
public:
    explicit Client(std::uint32_t port, const char* from = nullptr)
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        if (from) {
            sockaddr_in local{};
            local.sin_family = AF_INET;
            local.sin_addr.s_addr = inet_addr(from);
            ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local);
        }
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        a.sin_addr.s_addr = inet_addr("127.0.0.1");
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        timeval tv{10, 0};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    ~Client() { ::close(fd_); }
    bool Connected() const { return connected_; }
    void Send(const std::string& text) { ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL); }
    // Reads until `count` end marks have come or the peer closes.
    std::string Read(int count = 1)
    {
        std::string text;
        char chunk[256];
        while (Marks(text) < count) {
            const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
            if (n <= 0) {
                closed_ = true;
                break;
            }
            text.append(chunk, static_cast<std::size_t>(n));
        }
        return text;
    }
    bool PeerClosed()
    {
        char c;
        return closed_ || ::recv(fd_, &c, 1, 0) == 0;
    }

private:
    static int Marks(const std::string& text)
    {
        int n = 0;
        for (auto at = text.find("<EoM>"); at != std::string::npos; at = text.find("<EoM>", at + 1))
            ++n;
        return n;
    }
    int fd_ = -1;
    bool connected_ = false;
    bool closed_ = false;
};

std::uint32_t ChallengeOf(const std::string& greeting)
{
    unsigned flag = 0, challenge = 0;
    return std::sscanf(greeting.c_str(), "GENERAL: %u %u<EoM>", &flag, &challenge) == 2 ? challenge : 0;
}

class TextServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        resolver = std::make_shared<hd::net::TableResolver>("agenthost");
        resolver->AddHost("agenthost", "127.0.0.1");
        hd::net::SetResolver(resolver);
        ClearClientHostList();
        SetAgentPassword(nullptr);
        server = std::make_unique<AgentTextServer>(kVersionService, std::make_shared<VersionService>());
    }
    void TearDown() override
    {
        server.reset();
        ClearClientHostList();
        SetAgentPassword(nullptr);
        hd::net::SetResolver(nullptr);
    }
    // Admits the loopback peer ("agenthost") with the flag.
    void Admit(int flag)
    {
        std::ofstream(ClientListPath()) << "agent|0|" << flag << "\n";
        ASSERT_EQ(ReadClientHostList(), 1);
        ASSERT_EQ(server->Start(0, "127.0.0.1"), 0);
    }

    std::shared_ptr<hd::net::TableResolver> resolver;
    std::unique_ptr<AgentTextServer> server;
};

TEST(TextFraming, RequestsEndAtTheMarkOrTheLastBar)
{
    struct Case {
        std::string buffer;
        bool whole;
        std::string request;
        std::string rest;
    };
    const Case cases[] = {
        {"100||", true, "100||", ""},
        {"100|", false, "", "100|"},
        {"103|\\\\.\\scsi0|", true, "103|\\\\.\\scsi0|", ""},
        {"0 341 <EoM>", true, "0 341 ", ""},
        {"100||<EoM>101||", true, "100||", "101||"},
        {"100|| <EoM>", true, "100|| ", ""},
        {"200|a|b", true, "200|a|", "b"},
        {"", false, "", ""},
    };
    for (const Case& c : cases) {
        std::string buffer = c.buffer;
        std::string request;
        EXPECT_EQ(TakeTextRequest(buffer, request), c.whole) << c.buffer;
        if (c.whole) {
            EXPECT_EQ(request, c.request) << c.buffer;
            EXPECT_EQ(buffer, c.rest) << c.buffer;
        }
    }
}

TEST(TextFraming, LoginAnswers)
{
    struct Case {
        std::string text;
        bool complete;
        bool parsed;
        int level;
        std::string passkey;
    };
    const Case cases[] = {
        {"0     ", true, true, 0, ""},
        {"1    ", false, false, 0, ""},
        {"0 341 <EoM>", true, true, 0, "341"},
        {"2 0123456789abcdef0123456789abcdef \n", true, true, 2, "0123456789abcdef0123456789abcdef"},
        {"2 0123", false, false, 0, ""},
        {"hello<EoM>", true, false, 0, ""},
        {"\n", true, false, 0, ""},
    };
    for (const Case& c : cases) {
        bool complete = false;
        int level = -1;
        std::string passkey;
        EXPECT_EQ(ParseLoginAnswer(c.text, complete, level, passkey), c.parsed) << c.text;
        EXPECT_EQ(complete, c.complete) << c.text;
        if (c.parsed) {
            EXPECT_EQ(level, c.level) << c.text;
            EXPECT_EQ(passkey, c.passkey) << c.text;
        }
    }
}

TEST_F(TextServer, TheVersionExchange)
{
    Admit(2);
    Client client(server->GetPort());
    ASSERT_TRUE(client.Connected());
    const std::string greeting = client.Read();
    EXPECT_EQ(greeting.rfind("GENERAL: 2 ", 0), 0u) << greeting;
    EXPECT_GE(ChallengeOf(greeting), 2u);
    client.Send("0 341 <EoM>");
    EXPECT_EQ(client.Read(), "Login accepted<EoM>");
    client.Send("100||");
    EXPECT_EQ(client.Read(), "Helmdeck ZQ410 agent, Version:   2<EoM>");
    client.Send("101||");
    EXPECT_EQ(client.Read(), "Request not supported<EoM>");
    // As the agent proxy asks it.
    client.Send("100|| <EoM>");
    EXPECT_EQ(client.Read(), "Helmdeck ZQ410 agent, Version:   2<EoM>");
    // A request that comes in pieces.
    client.Send("10");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    client.Send("0||");
    EXPECT_EQ(client.Read(), "Helmdeck ZQ410 agent, Version:   2<EoM>");
}

TEST_F(TextServer, HostsTheListDoesNotAdmitAreRefused)
{
    for (int flag : {-1, 0}) {
        ClearClientHostList();
        if (flag >= 0)
            Admit(flag);
        else
            ASSERT_EQ(server->Start(0, "127.0.0.1"), 0);
        Client client(server->GetPort());
        EXPECT_EQ(client.Read(), kUnauthorizedReply) << flag;
        EXPECT_TRUE(client.PeerClosed()) << flag;
        server->Stop();
    }
}

// A name admits only when it resolves back to the peer's address; a dotted
// entry admits that address and no other that begins like it.
TEST_F(TextServer, OnlyAConfirmedNameOrTheVeryAddressIsAdmitted)
{
    auto hostile = std::make_shared<remotetest::HostileResolver>(resolver);
    hostile->Lie("127.0.0.7", "agenthost.evil.example"); // no forward record
    hostile->Lie("127.0.0.8", "agenthost");              // whose own address is 127.0.0.1
    hd::net::SetResolver(hostile);
    struct Case {
        const char* list;
        const char* from;
        bool admitted;
    };
    const Case cases[] = {
        {"agent|0|2\n", "127.0.0.1", true},
        {"agent|0|2\n", "127.0.0.7", false},
        {"agent|0|2\n", "127.0.0.8", false},
        {"127.0.0.1|0|2\n", "127.0.0.15", false},
        {"127.0.0.1|0|2\n", "127.0.0.123", false},
        {"127.0.0.15|0|2\n", "127.0.0.15", true},
        {"127.0.0.15|0|2\n", "127.0.0.150", false},
    };
    for (const Case& c : cases) {
        std::ofstream(ClientListPath()) << c.list;
        ASSERT_EQ(ReadClientHostList(), 1);
        ASSERT_EQ(server->Start(0, "127.0.0.1"), 0);
        Client client(server->GetPort(), c.from);
        const std::string greeting = client.Read();
        if (c.admitted)
            EXPECT_EQ(greeting.rfind("GENERAL: 2 ", 0), 0u) << c.list << c.from << ": " << greeting;
        else
            EXPECT_EQ(greeting, kUnauthorizedReply) << c.list << c.from;
        server->Stop();
    }
}

// One address's clients, each closing its connection and opening the next at
// once, as many at a time as the address may hold: never refused, since each
// slot is free the moment its connection closes, whether or not its thread
// has seen that yet.
TEST_F(TextServer, ASlotIsFreeTheMomentItsConnectionCloses)
{
    Admit(1);
    std::atomic<int> refused{0};
    std::vector<std::thread> clients;
    for (std::size_t i = 0; i < AgentTextServer::kMaxConnectionsPerPeer; ++i)
        clients.emplace_back([&] {
            for (int round = 0; round < 20; ++round) {
                Client client(server->GetPort());
                if (client.Read().rfind("GENERAL: 1 ", 0) != 0) {
                    ++refused;
                    continue;
                }
                // The login and a request, and gone before the answers.
                client.Send("0     100||");
            }
        });
    for (std::thread& t : clients)
        t.join();
    EXPECT_EQ(refused.load(), 0);
}

// The service is full of four addresses' idle sessions: a listed client from a
// fifth is served, and one idle session of the addresses holding the most is
// closed for it.
// Braked logins whose clients have gone hold no slot while the brake's delay
// runs: the address's next client is served at once.
TEST_F(TextServer, BrakedLoginsOfClientsThatLeftHoldNoSlot)
{
    char clear[] = "sesame";
    char scrambled[17] = {};
    sp_passwd(clear, scrambled);
    SetAgentPassword(scrambled);
    Admit(2);
    server->GetLoginBrake().SetFreeFailures(0); // every level-2 login waits
    hd::win32::ManualClock clock;
    for (std::size_t i = 0; i < AgentTextServer::kMaxConnectionsPerPeer; ++i) {
        Client client(server->GetPort());
        ASSERT_EQ(client.Read().rfind("GENERAL: 2 ", 0), 0u) << i;
        client.Send("2 0123456789 \n");
    } // each gone while its login waits on the clock, which stands still
    Client next(server->GetPort());
    EXPECT_EQ(next.Read().rfind("GENERAL: 2 ", 0), 0u) << "the address's slots were held by clients that left";
}

TEST_F(TextServer, AFullServiceMakesRoomForAnAddressBelowItsShare)
{
    for (const char* from : {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"})
        resolver->AddHost(std::string("agent") + from, from);
    Admit(1);
    std::vector<std::unique_ptr<Client>> idle;
    for (const char* from : {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"})
        for (std::size_t i = 0; i < AgentTextServer::kMaxConnections / 4; ++i) {
            idle.push_back(std::make_unique<Client>(server->GetPort(), from));
            ASSERT_EQ(idle.back()->Read().rfind("GENERAL: 1 ", 0), 0u) << from;
            idle.back()->Send("0     ");
            ASSERT_EQ(idle.back()->Read(), kLoginAccepted);
            idle.back()->Send("100||");
            idle.back()->Read();
        }
    ASSERT_EQ(server->ConnectionCount(), AgentTextServer::kMaxConnections);
    // The first of them has been idle longest.
    Client client(server->GetPort());
    ASSERT_EQ(client.Read().rfind("GENERAL: 1 ", 0), 0u) << "the fifth address is served";
    client.Send("0     ");
    EXPECT_EQ(client.Read(), kLoginAccepted);
    EXPECT_TRUE(idle.front()->PeerClosed()) << "the session idle longest made room";
    EXPECT_EQ(server->ConnectionCount(), AgentTextServer::kMaxConnections);
}

// More addresses than the room for connections being admitted, each with a
// look-up that never ends: the listed client, whose name comes at once, is
// greeted all the same, and the connection that waited longest is closed.
TEST_F(TextServer, SlowLookUpsOfManyAddressesGiveWayToAClientNamedAtOnce)
{
    auto hostile = std::make_shared<remotetest::HostileResolver>(resolver);
    const std::vector<std::string> slow = hostile->SlowAddresses(AgentTextServer::kMaxAdmitting + 12);
    hd::net::SetResolver(hostile);
    Admit(2);
    hd::win32::ManualClock clock; // the look-ups never run out of time
    std::vector<std::unique_ptr<Client>> waiting;
    for (const std::string& from : slow)
        waiting.push_back(std::make_unique<Client>(server->GetPort(), from.c_str()));
    const auto asked = [&] { return hostile->AskedAmong(slow); };
    ASSERT_TRUE(hdtest::WaitFor([&] { return asked() >= AgentTextServer::kMaxAdmitting; })) << asked();
    Client client(server->GetPort());
    EXPECT_EQ(client.Read().rfind("GENERAL: 2 ", 0), 0u) << "the listed client is greeted beside the slow look-ups";
    EXPECT_TRUE(waiting.front()->PeerClosed()) << "the connection waiting longest gave way";
    hostile->Release();
    waiting.clear();
    server->Stop();
}

TEST_F(TextServer, Logins)
{
    char clear[] = "sesame";
    char scrambled[17] = {};
    sp_passwd(clear, scrambled);
    SetAgentPassword(scrambled);
    struct Case {
        int granted;
        int level;
        bool rightKey;
        bool accepted;
    };
    const Case cases[] = {{1, 0, false, true},  {1, 1, false, true},  {1, 2, true, false},
                          {2, 2, true, true},   {2, 2, false, false}, {4, 3, true, true}};
    for (const Case& c : cases) {
        ClearClientHostList();
        Admit(c.granted);
        Client client(server->GetPort());
        const std::uint32_t challenge = ChallengeOf(client.Read());
        if (c.level < 2) {
            client.Send(std::to_string(c.level) + "     ");
        } else {
            char key[33] = {};
            char copy[17] = {};
            std::snprintf(copy, sizeof copy, "%s", scrambled);
            CreatePasskey(copy, challenge, key);
            // A wrong key: one digit changed. (The key of a neighbouring
            // challenge is often the same one: the words of the password are
            // taken modulo the challenge.)
            if (!c.rightKey)
                key[0] = key[0] == '0' ? '1' : '0';
            client.Send(std::to_string(c.level) + " " + key + " \n");
        }
        if (c.accepted) {
            EXPECT_EQ(client.Read(), "Login accepted<EoM>") << c.granted << " " << c.level;
        } else {
            EXPECT_EQ(client.Read(2), "Login failed<EoM>Unauthorized client, connection refused<EoM>")
                << c.granted << " " << c.level;
            EXPECT_TRUE(client.PeerClosed());
        }
        server->Stop();
    }
}

TEST_F(TextServer, AnOverlongRequestEndsTheConnection)
{
    Admit(1);
    Client client(server->GetPort());
    client.Read();
    client.Send("0     ");
    client.Read();
    client.Send(std::string(1100, 'x'));
    EXPECT_TRUE(client.PeerClosed());
}

TEST_F(TextServer, StopEndsConnectedClients)
{
    Admit(1);
    Client a(server->GetPort());
    Client b(server->GetPort());
    a.Read();
    b.Read();
    // The idle clients are ended by the stop, not by their idle time.
    EXPECT_LT(hdtest::ClockTakenBy([&] { server->Stop(); }), AgentTextServer::kIdleTimeout);
    EXPECT_TRUE(a.PeerClosed());
    EXPECT_TRUE(b.PeerClosed());
    EXPECT_EQ(server->ConnectionCount(), 0u);
}

TEST(AgentPasswordFile, IsWrittenPrivateInTheScrambledForm)
{
    const auto path = AgentConfigPath();
    std::ofstream(path) << "old\n";
    ::chmod(path.c_str(), 0644);
    ASSERT_EQ(WriteAgentPasswordFile(path, "sesame"), "");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(ReadAgentConfig(), 1);
    FNCString read;
    ASSERT_TRUE(GetAgentPassword(read));
    char clear[] = "sesame";
    char scrambled[17] = {};
    sp_passwd(clear, scrambled);
    EXPECT_EQ(std::string(read.Data(), read.Length()), scrambled);

    for (const char* refused : {"", "two words", "tab\there", "seventeen-letters"})
        EXPECT_NE(WriteAgentPasswordFile(path, refused), "") << refused;
    // A refusal leaves the file as it was.
    ASSERT_EQ(ReadAgentConfig(), 1);
    ASSERT_TRUE(GetAgentPassword(read));
    EXPECT_EQ(std::string(read.Data(), read.Length()), scrambled);
}

} // namespace

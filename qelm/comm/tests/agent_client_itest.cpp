// The agent client against scripted agents on loopback: the login in all its
// answers, the replies and their framing, the fall-back port, and hostile
// replies.
#include "qelm/comm/AgentConnection.h"
#include "qelm/comm/TcpSocket.h"

#include "support/LoopbackAgent.h"

#include "keylib/KeyLib.h"
#include "platform/net/Resolver.h"
#include "platform/net/Winsock.h"
#include "platform/win32/Clock.h"
#include "testsupport/ClockSteps.h"

#include "testsupport/OwnNetwork.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <random>

using namespace qelm::comm;
using commtest::AgentPeer;
using commtest::LoopbackAgent;

namespace {

// Runs each test with the system's service list out of the way and the clock sped up. Both
// settings belong to the process, not to the fixture, so TearDown has to put them back for
// whatever test runs next.
class AgentClient : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Pointing at a path that does not exist keeps an entry in the machine's own list from
        // deciding which port a test reaches.
        hd::net::SetSystemServicesFile(hdtestNoServices());
        // The protocol's 500 ms pauses are short; its 30 s receive stays two real seconds.
        hd::win32::SetTimeScale(hdtest::MaxTimeScale(CTcpSocket::kReceiveTimeoutMs));
    }
    void TearDown() override
    {
        hd::win32::SetTimeScale(1);
        hd::net::SetSystemServicesFile("/etc/services");
    }
    static std::filesystem::path hdtestNoServices() { return "/nonexistent/services"; }

    // A connection to the agent, opened as the console opens one.
    static std::unique_ptr<CAgentConnection> Connect(const LoopbackAgent& agent)
    {
        // The client finds its port through the service entry, so the agent's port must be written
        // before the open.
        commtest::WriteAgentService(agent.Port());
        auto connection = std::make_unique<CAgentConnection>(AgentTransport::Tcp);
        // EXPECT rather than ASSERT, because gtest's ASSERT macros need a function returning void.
        // After a failed open the test is marked failed but still gets its connection object.
        EXPECT_GE(connection->OpenAgentConnection("127.0.0.1", "client"), 1);
        return connection;
    }
};

// Computes the passkey with the key library itself, so the expected bytes follow from password and
// challenge instead of being a stored text.
std::string ExpectedPasskey(const char* password, std::uint32_t challenge)
{
    char clear[17] = {};
    // Copies at most 16 bytes; the zeroed 17th keeps a longer password terminated.
    std::strncpy(clear, password, 16);
    char passkey[33] = {};
    passgen(clear, challenge, passkey);
    return passkey;
}

// Plays one row per fresh agent: the greeting goes out, whatever the client sends is noted, then
// the result follows piece by piece. A row checks the return value, the error text and the exact
// bytes sent.
TEST_F(AgentClient, LoginAnswersEachGreetingAndResult)
{
    struct Case {
        const char* name;
        std::string greeting;
        int level;
        std::string result; // the agent's answer to a login, sent as one piece each "|"
        int expected;
        const char* error;
        std::string sent; // exactly what the agent receives
    };
    // Password and challenge must stay equal to those of the "level 2" row and of the Authenticate
    // call below, or that row's expected bytes no longer match.
    const std::string passkey = ExpectedPasskey("helmdeck", 1234567);
    // The edges are deliberate. 4294967296 is 2^32, one more than a 32-bit challenge holds. Asking
    // for level 2 when 0 is granted fails before a byte is sent. "failed" at the very start of the
    // answer, where a search returns 0, still counts as a refusal, while an answer of just the end
    // mark counts as accepted.
    const Case cases[] = {
        {"unauthorized", "Unauthorized client, connection refused<EoM>", 0, "", -1,
         "Unauthorized client, connection refused", ""},
        {"one number", "GENERAL: 1<EoM>", 0, "", -1, "Socket message is incorrect type", ""},
        {"not a greeting", "HELLO 1 2<EoM>", 0, "", -1, "Socket message is incorrect type", ""},
        {"challenge beyond 32 bits", "GENERAL: 2 4294967296<EoM>", 0, "", -1, "Socket message is incorrect type",
         ""},
        {"level 0", "GENERAL: 0 77<EoM>", 0, "Login accepted<EoM>", 0, "", "0     "},
        {"level above the grant", "GENERAL: 0 77<EoM>", 2, "", -1, "Incorrect access level", ""},
        {"level 2", "GENERAL: 2 1234567<EoM>", 2, "Login accepted<EoM>", 0, "", "2 " + passkey + " \n"},
        {"challenge 0 sends no passkey", "GENERAL: 2 0<EoM>", 2, "Login failed<EoM>|Connection closed<EoM>", -1,
         "Unauthorized client, connection refused", "2  \n"},
        {"refused", "GENERAL: 1 99<EoM>", 1, "Login failed<EoM>|Connection closed<EoM>", -1,
         "Unauthorized client, connection refused", "1     "},
        {"refused at position 0", "GENERAL: 1 99<EoM>", 1, "failed<EoM>|bye<EoM>", -1,
         "Unauthorized client, connection refused", "1     "},
        {"empty result", "GENERAL: 0 99<EoM>", 0, "<EoM>", 0, "", "0     "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackAgent agent([&](AgentPeer& peer) {
            peer.Send(c.greeting);
            const std::string got = peer.Read(150);
            agent.Note(got);
            std::string rest = c.result;
            while (!rest.empty()) {
                // For "Login failed<EoM>|Connection closed<EoM>" the bar is at 17: the first 17
                // bytes go out and the rest starts at 18. Without a bar, npos makes substr take
                // everything and the loop ends.
                const auto bar = rest.find('|');
                peer.Send(rest.substr(0, bar));
                rest = bar == std::string::npos ? std::string() : rest.substr(bar + 1);
                // The pause between pieces lets the client meet them as separate receives, not as
                // one joined text.
                if (!rest.empty())
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        });
        auto connection = Connect(agent);
        EXPECT_EQ(connection->Authenticate("helmdeck", c.level), c.expected);
        std::string text;
        const int code = connection->GetLastError(text);
        // These refusals come from the protocol, not from a socket call, so the text is set while
        // the code stays 0.
        if (c.expected != 0) {
            EXPECT_EQ(text, c.error);
            EXPECT_EQ(code, 0);
        }
        connection->Close();
        connection.reset();
        // In rows that expect bytes, the script notes them before it answers, so the note is in
        // place once Authenticate has read that answer.
        EXPECT_EQ(agent.Notes(), c.sent);
    }
}

TEST_F(AgentClient, RefusedLoginReadsTheClosingMessageFirst)
{
    std::atomic<bool> waited{false};
    LoopbackAgent agent([&](AgentPeer& peer) {
        peer.Send("GENERAL: 1 5<EoM>");
        peer.Read(100);
        peer.Send("Login failed<EoM>");
        // The client waits for the closing message rather than hanging up.
        waited = !peer.PeerClosed(300);
        peer.Send("Connection closed<EoM>");
    });
    auto connection = Connect(agent);
    EXPECT_EQ(connection->Authenticate("plod", 1), -1);
    // The script sets the flag before it sends the closing message. A client that hung up after
    // the first message would therefore leave it false.
    EXPECT_TRUE(waited);
}

// Sends the list in two pieces with the end mark only in the second, so the client must keep
// reading. The leading 2 does not appear as a name, and the empty fields after A2 are dropped with
// their commas.
TEST_F(AgentClient, SubsystemNamesKeepEmptyMiddleFields)
{
    LoopbackAgent agent([](AgentPeer& peer) {
        peer.Send("GENERAL: 0 5<EoM>");
        peer.Read(100);
        peer.Send("Login accepted<EoM>");
        if (peer.ReadUntil("102||").find("102||") != std::string::npos) {
            peer.Send("2 A1,ZQ410,Dorvane,2.50,3 A2,,,, ");
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            peer.Send("<EoM>");
        }
        peer.Read(200);
    });
    auto connection = Connect(agent);
    ASSERT_EQ(connection->Authenticate("plod", 0), 0);
    const auto names = connection->RequestSubsystemNames();
    ASSERT_TRUE(names);
    EXPECT_EQ(*names, (std::vector<std::string>{"A1,ZQ410,Dorvane,2.50,3", "A2"}));
}

TEST_F(AgentClient, AGrowingReplyStopsAtOneMebibyte)
{
    hd::win32::SetTimeScale(1); // a receive would wait its full 30 s
    // Declared before the agent, whose script reads it by reference, so that it is destroyed after
    // the agent.
    std::atomic<bool> release{false};
    LoopbackAgent agent([&](AgentPeer& peer) {
        peer.Send("GENERAL: 0 5<EoM>");
        peer.Read(100);
        peer.Send("Login accepted<EoM>");
        peer.ReadUntil("102||");
        // 1,572,864 bytes against a limit of 1,048,576. With neither an end mark nor a close, only
        // the limit or the time-out can end the read.
        peer.Send("1 " + std::string(1536 * 1024, 'n')); // no end mark, and the line stays open
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    });
    auto connection = Connect(agent);
    ASSERT_EQ(connection->Authenticate("plod", 0), 0);
    // It stops reading at the limit, not at the receive time-out.
    bool answered = true;
    EXPECT_LT(hdtest::ClockTakenBy([&] { answered = connection->RequestSubsystemNames().has_value(); }),
              30000u);
    EXPECT_FALSE(answered);
    std::string text;
    // The code tells the two endings apart: a time-out would give WSAETIMEDOUT.
    EXPECT_EQ(connection->GetLastError(text), WSAEMSGSIZE);
    EXPECT_EQ(text, "Socket receive error");
    release = true;
}

TEST_F(AgentClient, RepliesAreReadToTheirEndMark)
{
    LoopbackAgent agent([](AgentPeer& peer) {
        peer.Send("GENERAL: 0 5<EoM>");
        peer.Read(100);
        peer.Send("Login accepted<EoM>");
        for (;;) {
            const std::string request = peer.Read(300);
            // An empty read ends the script; otherwise it would loop on after the client has gone.
            if (request.empty())
                return;
            if (request == "100||") {
                peer.Send("Helmdeck Text ");
                std::this_thread::sleep_for(std::chrono::milliseconds(30));
                peer.Send("Agent, Version 2.2<EoM>");
            } else if (request == "101||") {
                peer.Send(std::string(1023, 'x')); // a full buffer without the mark
            } else if (request.rfind("200|", 0) == 0) {
                peer.Send("got " + request + "<EoM>");
            }
        }
    });
    auto connection = Connect(agent);
    ASSERT_EQ(connection->Authenticate("plod", 0), 0);
    EXPECT_EQ(connection->RequestAgentInfo(), "Helmdeck Text Agent, Version 2.2");
    const auto command = connection->RequestCommand("first", "second");
    ASSERT_TRUE(command);
    // The second argument travels ahead of the first, and the reply keeps its end mark, unlike the
    // agent info above.
    EXPECT_EQ(*command, "got 200|second|first<EoM>");
    EXPECT_EQ(connection->RequestServerInfo(), "");
    std::string text;
    connection->GetLastError(text);
    EXPECT_EQ(text, "Socket receive error");
    EXPECT_EQ(connection->GetSocket(), 0); // a failed request closes the connection
}

// One call opens, logs in, asks and closes. The login is at level 0, so the agent sees a 0 and
// blanks but no passkey.
TEST_F(AgentClient, SubsystemStatusLogsInWithTheFixedPassword)
{
    LoopbackAgent agent([&](AgentPeer& peer) {
        peer.Send("GENERAL: 0 5<EoM>");
        agent.Note(peer.Read(100) + "#");
        peer.Send("Login accepted<EoM>");
        agent.Note(peer.ReadUntil("|\\\\.\\scsi0|"));
        peer.Send("00000000000<EoM>");
        agent.Note(peer.PeerClosed() ? "#closed" : "#open");
    });
    commtest::WriteAgentService(agent.Port());
    CAgentConnection connection(AgentTransport::Tcp);
    EXPECT_EQ(connection.RequestSubsystemStatus("127.0.0.1", "\\\\.\\scsi0", ""), "00000000000");
    EXPECT_EQ(connection.GetSocket(), 0);
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // The agent notes the close only after the call has returned, so the test polls, for five
    // seconds at most. The "#" after the login is followed by "103", so neither pattern matches
    // too early.
    while (agent.Notes().find("#c") == std::string::npos && agent.Notes().find("#o") == std::string::npos &&
           std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(agent.Notes(), "0     #103|\\\\.\\scsi0|#closed");
}

TEST_F(AgentClient, SubsystemStatusFailuresNameTheirCause)
{
    commtest::WriteAgentService(1); // nothing listens there
    CAgentConnection connection(AgentTransport::Tcp);
    EXPECT_EQ(connection.RequestSubsystemStatus("127.0.0.1", "\\\\.\\scsi0", "client"), "");
    std::string text;
    EXPECT_EQ(connection.GetLastError(text), WSAECONNREFUSED);
    EXPECT_EQ(text, "Socket Open: connect(): Cannot connect to host");
}

TEST_F(AgentClient, WithoutTheServiceTheClientUsesPort4999)
{
    // Where the fixed port is taken on this machine, in a network of the
    // test's own.
    if (!hdtest::TcpPortFree(4999)) {
        std::string why = "the test's own network has it taken too";
        // A rerun that finds the port taken as well must not start another one; it skips instead.
        if (!hdtest::InOwnNetwork()) {
            const int status = hdtest::RunTestInOwnNetwork(why);
            // Zero or above is the exit status of a rerun that took place and decides this test; a
            // negative value leads to the skip.
            if (status >= 0) {
                EXPECT_EQ(status, 0) << "the test in a network of its own failed (its output is above)";
                return;
            }
        }
        GTEST_SKIP() << "port 4999 is in use on this machine, and " << why;
    }
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    // Lets the bind succeed while connections of an earlier run on this port still linger in
    // TIME_WAIT.
    const int on = 1;
    ::setsockopt(probe, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(4999);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << std::strerror(errno);
    // The kernel completes connections for a listening socket by itself, so the open below can
    // succeed on this same thread before accept is called.
    ASSERT_EQ(::listen(probe, 4), 0);
    commtest::WriteAgentService(0);
    CAgentConnection connection(AgentTransport::Tcp);
    const int socket = connection.OpenAgentConnection("127.0.0.1", "client");
    // Descriptors 0 to 2 are never handed out, so a real socket is at least 3.
    EXPECT_GE(socket, 3);
    const int accepted = ::accept(probe, nullptr, nullptr);
    EXPECT_GE(accepted, 0);
    ::close(accepted);
    ::close(probe);
}

TEST_F(AgentClient, OtherTransportsRefuseTcpRequests)
{
    std::string notice;
    CAgentConnection::SetNoticeHook([&](const std::string& text) { notice = text; });
    CAgentConnection connection(AgentTransport::Scsi);
    EXPECT_EQ(connection.OpenAgentConnection("127.0.0.1", "client"), -10);
    EXPECT_EQ(connection.RequestAgentInfo(), "");
    EXPECT_FALSE(connection.RequestSubsystemNames());
    EXPECT_EQ(notice, "No Net Connection");
    std::string text;
    connection.GetLastError(text);
    EXPECT_EQ(text, "No Net Connection");
    // The hook is static and captures the local notice by reference, so it must be cleared before
    // this test returns.
    CAgentConnection::SetNoticeHook(nullptr);
    EXPECT_EQ(CAgentConnection(AgentTransport::Tcp).OpenScsiConnection("scsi0:"), -10);
}

// Passes by getting through all rounds; no result is checked, since random replies may succeed or
// fail.
TEST_F(AgentClient, HostileRepliesNeitherCrashNorHang)
{
    hd::win32::SetTimeScale(2000); // receive time-outs of 30 s take 15 ms
    // A fixed seed gives the same replies on each run, so a crash can be repeated.
    std::mt19937 random(22);
    const std::vector<std::string> pieces = {"GENERAL:", " ", "2", "0", "-1", "99999999999", "<EoM>", "<EOM>",
                                             "failed", ",", "|", "\n", std::string(1, '\0'), "Login accepted",
                                             "3 ", "A1,ZQ410", std::string(700, 'y')};
    auto hostile = [&] {
        std::string text;
        const int n = static_cast<int>(random() % 12);
        for (int i = 0; i < n; ++i)
            text += pieces[random() % pieces.size()];
        return text;
    };
    std::mutex mutex;
    std::vector<std::string> replies;
    // Built before the agent starts, because the test thread goes on drawing from the generator,
    // which is not safe to share between threads.
    for (int i = 0; i < 1500; ++i)
        replies.push_back(hostile());
    std::atomic<std::size_t> next{0};
    LoopbackAgent agent([&](AgentPeer& peer) {
        const std::size_t i = next++;
        const std::string& reply = replies[i % replies.size()];
        peer.Send(reply);
        peer.Read(2);
        peer.Send(reply);
        peer.Read(2);
        // Picks another entry than the one sent twice: 0 leads to 3 and 1 to 10. The indexes never
        // meet, as 6i + 3 is odd and 1500 is even.
        peer.Send(replies[(i * 7 + 3) % replies.size()]);
    });
    commtest::WriteAgentService(agent.Port());
    for (int i = 0; i < 1500; ++i) {
        CAgentConnection connection(AgentTransport::Tcp);
        if (connection.OpenAgentConnection("127.0.0.1", "client") < 1)
            continue;
        // Asks for level 0, 1 or 2. Only an accepted login goes on to a request, alternating
        // between the list and the info parser.
        if (connection.Authenticate("helmdeck", static_cast<int>(random() % 3)) == 0) {
            if (i % 2)
                connection.RequestSubsystemNames();
            else
                connection.RequestAgentInfo();
        }
    }
}

} // namespace

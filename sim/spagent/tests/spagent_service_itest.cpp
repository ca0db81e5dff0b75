// The spagent responder over an emulated controller in this process, and its
// listener played against by the agent client over loopback: the replies, the
// status digits, the login refusal, commands and malformed requests.
#include "sim/spagent/SpAgentService.h"

#include "keylib/KeyLib.h"
#include "platform/dataroot/DataRoot.h"
#include "platform/net/Winsock.h"
#include "platform/scsi/ScsiPort.h"
#include "platform/win32/Clock.h"
#include "testsupport/Programs.h"
#include "qelm/comm/AgentConnection.h"
#include "sim/agent/AgentServices.h"
#include "sim/zq410/Zq410Emulator.h"
#include "sim/zq410/Zq410Presets.h"
#include "zqlink/remote/ClientHostList.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <random>

using namespace hd::spagent;
using qelm::comm::AgentTransport;
using qelm::comm::CAgentConnection;

namespace {

class SpAgent : public ::testing::Test {
protected:
    void SetUp() override
    {
        emulator = hd::zq410::MakeEmulator("default", "");
        ASSERT_TRUE(emulator);
        hd::scsi::RegisterPort(0, emulator);
    }
    void TearDown() override { hd::scsi::UnregisterPort(0); }

    // Shared with the registered port, so a test can alter the controller while the service reads
    // it through the port.
    std::shared_ptr<hd::zq410::Emulator> emulator;
};

TEST_F(SpAgent, NamesAndIdentifiesTheControllers)
{
    SpAgentService service;
    // The console's client turns this same reply into one list entry without the leading 1 and the
    // closing space; AnswersTheConsolesClient checks that side.
    EXPECT_EQ(service.SubsystemNames(), "1 \\\\.\\scsi0,ZQ410,Dorvane,2.50,3 ");
    hd::agent::TextSession session;
    EXPECT_EQ(service.HandleRequest(100, "100||", session), "Helmdeck Text Agent, Version 2.2");
    const std::string info = service.HandleRequest(101, "101||", session);
    // Only the shape of the reply is checked, by its three spaces, and the reply is printed if
    // that fails.
    EXPECT_EQ(std::count(info.begin(), info.end(), ' '), 3) << info;
    EXPECT_EQ(service.HandleRequest(104, "104||", session), "ERROR: unknown command");
    EXPECT_EQ(service.HandleRequest(-1, "hello", session), "ERROR: unknown command");
    // The subsystem is a valid one here, so it is the command word alone that draws the error; the
    // next line sends STATUS to the same name.
    EXPECT_EQ(service.HandleRequest(200, "200|\\\\.\\scsi0|RESET", session), "ERROR: unknown command");
    EXPECT_EQ(service.HandleRequest(200, "200|\\\\.\\scsi0|STATUS", session), "00000000000");
}

TEST_F(SpAgent, StatusDigitsFollowTheControllersState)
{
    SpAgentService service;
    EXPECT_EQ(service.SubsystemStatus("\\\\.\\scsi0"), "00000000000");
    // Names match without regard to case and with or without the closing colon, while a port
    // nobody registered or a name without the device prefix gives all nines.
    EXPECT_EQ(service.SubsystemStatus("\\\\.\\SCSI0:"), "00000000000");
    EXPECT_EQ(service.SubsystemStatus("\\\\.\\scsi7"), "99999999999");
    EXPECT_EQ(service.SubsystemStatus("scsi0"), "99999999999");
    EXPECT_EQ(service.SubsystemStatus(""), "99999999999");

    // The default controller has a hot spare; with automatic rebuild on, it could start replacing
    // the dead member and change the digits under test.
    emulator->SetAutoRebuild(false);
    emulator->KillDevice(0, 0); // one RAID 5 member: critical
    EXPECT_EQ(service.SubsystemStatus("\\\\.\\scsi0"), "12000000002");
    emulator->KillDevice(1, 0); // two: offline
    // Only the first digit moves, from 1 to 2. The last stays at 2 although a second device is
    // dead, so it is no count of dead devices.
    EXPECT_EQ(service.SubsystemStatus("\\\\.\\scsi0"), "22000000002");
}

TEST_F(SpAgent, AShelfFaultShowsInDigitFour)
{
    SpAgentService service;
    // Bit 9 is the fault bit of shelf 0, the last argument. Counted from zero, digit four of
    // 10001000000 turns to 1, and the leading digit rises to 1 with it.
    emulator->SetShelfStatus(1u << 9, true, 0);
    EXPECT_EQ(service.SubsystemStatus("\\\\.\\scsi0"), "10001000000");
}

TEST_F(SpAgent, AControllerThatGoesAnswersUnreadable)
{
    // One service object has to last through the whole test, because its answer for a missing port
    // depends on whether it has read that port before.
    SpAgentService service;
    EXPECT_EQ(service.SubsystemStatus("\\\\.\\scsi0"), "00000000000");
    emulator->FailCalls(ERROR_GEN_FAILURE, -1);
    EXPECT_EQ(service.SubsystemStatus("\\\\.\\scsi0"), "20000022000");
    hd::scsi::UnregisterPort(0);
    EXPECT_EQ(service.SubsystemStatus("\\\\.\\scsi0"), "20000022000"); // served before: gone, not unknown
    emulator->FailCalls(0, 0);
    hd::scsi::RegisterPort(0, emulator);
    EXPECT_EQ(service.SubsystemStatus("\\\\.\\scsi0"), "00000000000"); // and back
}

// The listener with the client list and password of a test host.
class SpAgentServer : public SpAgent {
protected:
    // The client list and password are in place before the listener starts, and the services file
    // comes last because the port is known only after Start.
    void SetUp() override
    {
        SpAgent::SetUp();
        hd::win32::SetTimeScale(hdtest::MaxTimeScale(30000)); // 30 s receives and logins: two real seconds
        ClearClientHostList();
        AddClientHost("127.0.0.1"); // flag 4
        // Both buffers are zero-filled and hold 16 characters and a terminator. The server is
        // given the scrambled form, while clients log in with the clear one.
        char clear[17] = "helmdeck";
        char scrambled[17] = {};
        sp_passwd(clear, scrambled);
        SetAgentPassword(scrambled);
        server = std::make_unique<hd::agent::AgentTextServer>(kService, std::make_shared<SpAgentService>(),
                                                              SpAgentService::ServerOptions());
        // Port 0 lets the system pick a free port, which GetPort then reports; Start answers 0 on
        // success.
        ASSERT_EQ(server->Start(0, "127.0.0.1"), 0);
        // The client's calls name a host but no port, so this entry is what leads them here. The
        // temporary stream closes at the end of the statement, leaving the file complete for the
        // first test.
        std::ofstream(hd::ServicesFile()) << "spagent " << server->GetPort() << "/tcp\n";
    }
    // Undoes SetUp in reverse: the listener stops while its controller is still registered and the
    // clock still scaled.
    void TearDown() override
    {
        server->Stop();
        hd::win32::SetTimeScale(1);
        SpAgent::TearDown();
    }

    std::unique_ptr<hd::agent::AgentTextServer> server;
};

TEST_F(SpAgentServer, AnswersTheConsolesClient)
{
    CAgentConnection connection(AgentTransport::Tcp);
    EXPECT_EQ(connection.RequestSubsystemStatus("127.0.0.1", "\\\\.\\scsi0", ""), "00000000000");

    ASSERT_GE(connection.OpenAgentConnection("127.0.0.1", "client"), 1);
    ASSERT_EQ(connection.Authenticate("helmdeck", 2), 0);
    EXPECT_EQ(connection.RequestAgentInfo(), "Helmdeck Text Agent, Version 2.2");
    const auto names = connection.RequestSubsystemNames();
    ASSERT_TRUE(names);
    EXPECT_EQ(*names, std::vector<std::string>{"\\\\.\\scsi0,ZQ410,Dorvane,2.50,3"});
    // A command ends when the client pauses, '|' in its texts or not.
    const auto status = connection.RequestCommand("STATUS", "\\\\.\\scsi0");
    ASSERT_TRUE(status);
    // RequestCommand leaves the end mark in its text, whereas RequestAgentInfo above returns its
    // reply without it.
    EXPECT_EQ(*status, "00000000000<EoM>");
    const auto unknown = connection.RequestCommand("a|b|c", "x");
    ASSERT_TRUE(unknown);
    EXPECT_EQ(*unknown, "ERROR: unknown command<EoM>");
    connection.Close();
}

TEST_F(SpAgentServer, RefusesAWrongPasswordAndClosesTheConnection)
{
    // The raw exchange: the refusal, then "Connection closed", then the end.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(server->GetPort()));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    std::string text;
    char chunk[256];
    // Reads until the peer closes, two seconds pass in silence, or a whole greeting is in. The
    // greeting needs its own exit because the server then keeps the connection open for the login;
    // rfind at position 0 tests for a prefix.
    auto readAll = [&] {
        text.clear();
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 2000) <= 0)
                break;
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0)
                break;
            text.append(chunk, static_cast<std::size_t>(n));
            if (text.find("<EoM>") != std::string::npos && text.rfind("GENERAL", 0) == 0)
                break;
        }
    };
    readAll();
    unsigned level = 0, challenge = 0;
    ASSERT_EQ(std::sscanf(text.c_str(), "GENERAL: %u %u", &level, &challenge), 2) << text;
    // The level is the flag 4 that this host got in SetUp.
    EXPECT_EQ(level, 4u);
    EXPECT_GE(challenge, 2u);
    EXPECT_LE(challenge, 0x7FFFFFFFu);
    const std::string answer = "2 " + qelm::comm::HashPassword("wrong", challenge) + " \n";
    ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
    // The refusal does not begin with GENERAL, so this read runs on past the first end mark and
    // collects both messages up to the close.
    readAll();
    EXPECT_EQ(text, "Login failed<EoM>Connection closed<EoM>");
    ::close(fd);

    // The same refusal through the client, which reports -1 and a text of its own instead of the
    // server's words.
    CAgentConnection connection(AgentTransport::Tcp);
    ASSERT_GE(connection.OpenAgentConnection("127.0.0.1", "client"), 1);
    EXPECT_EQ(connection.Authenticate("wrong", 2), -1);
    std::string error;
    connection.GetLastError(error);
    EXPECT_EQ(error, "Unauthorized client, connection refused");
}

TEST_F(SpAgentServer, ServesOnAfterThousandsOfMalformedRequests)
{
    // A fixed seed and plain remainders instead of a library distribution give the same requests
    // on every run.
    std::mt19937 random(4999);
    // The NUL piece is built by length, since a literal holding just a NUL would convert to an
    // empty string.
    const std::vector<std::string> pieces = {"|", "||", "103", "200", "102", "<EoM>", "\n", " ", "\\\\.\\scsi",
                                             "99999999999999", "-1", std::string(1, '\0'), "STATUS",
                                             std::string(400, 'z'), "GENERAL: 2 2"};
    for (int i = 0; i < 2000; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(server->GetPort()));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        // The greeting first, as a client waits for it.
        pollfd p{fd, POLLIN, 0};
        char greeting[256];
        ASSERT_EQ(::poll(&p, 1, 5000), 1) << i;
        ASSERT_GT(::recv(fd, greeting, sizeof greeting, 0), 0) << i;
        std::string junk;
        // Two connections in three send the login prefix; those with i divisible by 3 send their
        // junk where the login answer belongs.
        if (i % 3)
            junk = "0     "; // logged in: the junk goes to the requests
        const int n = static_cast<int>(random() % 10);
        for (int j = 0; j < n; ++j)
            junk += pieces[random() % pieces.size()];
        ::send(fd, junk.data(), junk.size(), MSG_NOSIGNAL);
        // Twenty of the 2000 connections also send 40000 separators. MSG_NOSIGNAL matters here
        // because the server may have closed already, and SIGPIPE would end the test program.
        if (i % 100 == 0) {
            const std::string huge(40000, '|');
            ::send(fd, huge.data(), huge.size(), MSG_NOSIGNAL);
        }
        ::close(fd);
    }
    CAgentConnection connection(AgentTransport::Tcp);
    // The proof of the test: an ordinary request still gets its normal answer after all that.
    EXPECT_EQ(connection.RequestSubsystemStatus("127.0.0.1", "\\\\.\\scsi0", "client"), "00000000000");
}

} // namespace

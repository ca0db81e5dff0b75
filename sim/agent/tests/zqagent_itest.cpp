// The agent program as an administrator runs it: zqsim and zqagent on a
// temporary data root with free loopback ports, played against over their
// sockets and signals.
#include "keylib/KeyLib.h"
#include "EventPeers.h"
#include "platform/dataroot/DataRoot.h"
#include "platform/eventlog/EventLog.h"
#include "platform/net/Winsock.h"
#include "sim/agent/tests/support/AgentPrograms.h"
#include "testsupport/EventPeers.h"
#include "testsupport/OwnNetwork.h"
#include "testsupport/PeerSockets.h"
#include "testsupport/Programs.h"
#include "testsupport/TestHome.h"
#include "zqlink/controller/AgentLog.h"
#include "zqlink/model/MOController.h"
#include "zqlink/model/MODriveGroup.h"
#include "zqlink/model/MOPhyDevice.h"
#include "zqlink/remote/ClientHostList.h"
#include "zqlink/remote/MOAgentProxy.h"
#include "zqlink/remote/MOUpdaterServer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

using hdtest::ReadFile;
using hdtest::WaitFor;

int Connect(std::uint16_t port)
{
    return hdtest::ConnectFrom("127.0.0.1", port, true, std::chrono::seconds(10));
}

// The agent's clock runs as fast as its 30 s exchanges allow (its 20 s
// status poll then comes round in little more than a second).
const std::string kAgentScale = std::to_string(static_cast<int>(hdtest::MaxTimeScale(30000)));

// A program of ours run with its output in a file of the data root, on a
// faster clock.
using Program = hdtest::DataRootProgram;
using agenttest::Zqsim;

class Zqagent : public ::testing::Test, protected agenttest::AgentBeside {
protected:
    void SetUp() override
    {
        hd::HelmdeckHome();
        // The tests of one program share the data root: each starts with an
        // empty event log and a controller of its own.
        std::error_code ec;
        std::filesystem::remove(hd::eventlog::EventLogPath(), ec);
        std::filesystem::remove_all(hd::DataPath("zqsim"), ec);
        ports.Take();
        std::ofstream(ClientListPath()) << "localhost|0|2\n127.0.0.1|0|2\n";
    }

    bool StartAgent() { return agenttest::StartZqagent(agent, "zqagent.out", kAgentScale); }
    // zqsim, then zqagent sending its traps to `trapPort`; then the disk at
    // channel 1, target 1 fails. A failure tells which step did not come about.
    ::testing::AssertionResult FailADiskReportingTo(std::uint16_t trapPort)
    {
        if (!StartSimulator())
            return ::testing::AssertionFailure() << "zqsim did not start:\n" << zqsim.Output();
        if (!agent.Start(ZQAGENT_PROGRAM, {"--bind", "127.0.0.1", "--trap-port", std::to_string(trapPort)},
                         "zqagent.out", kAgentScale) ||
            !agent.WaitForOutput("zqagent: ready on "))
            return ::testing::AssertionFailure() << "zqagent did not start:\n" << agent.Output();
        if (Zqsim("fail 1 1") != 0)
            return ::testing::AssertionFailure() << "zqsim could not fail the disk";
        return ::testing::AssertionSuccess();
    }

    void TearDown() override { StopPrograms(); }
};

TEST_F(Zqagent, AnswersTheVersionQueryAndStopsOnSigtermWithClientsConnected)
{
    ASSERT_TRUE(StartBoth(kAgentScale));
    EXPECT_NE(agent.Output().find(":" + std::to_string(ports.object) + "\n"), std::string::npos) << agent.Output();
    EXPECT_NE(agent.Output().find("zqagent: controller \\\\.\\scsi0: "), std::string::npos);

    const int version = Connect(ports.version);
    ASSERT_GE(version, 0);
    const std::string greeting = hdtest::ReadTextMessage(version);
    EXPECT_EQ(greeting.rfind("GENERAL: 2 ", 0), 0u) << greeting;
    ::send(version, "0 341 <EoM>", 11, MSG_NOSIGNAL);
    EXPECT_EQ(hdtest::ReadTextMessage(version), "Login accepted<EoM>");
    ::send(version, "100||", 5, MSG_NOSIGNAL);
    EXPECT_EQ(hdtest::ReadTextMessage(version), "Helmdeck ZQ410 agent, Version:   2<EoM>");

    // A client on each port stays connected while the agent is told to stop.
    const int object = Connect(ports.object);
    ASSERT_GE(object, 0);
    // It ends by itself (status 0, not killed), without waiting for them.
    agent.Signal(SIGTERM);
    EXPECT_EQ(agent.Wait(std::chrono::seconds(60)), 0) << agent.Output();
    EXPECT_NE(agent.Output().find("zqagent: stopped\n"), std::string::npos) << agent.Output();
    ::close(version);
    ::close(object);
}

TEST_F(Zqagent, AnUnlistedHostGetsNoGreeting)
{
    std::ofstream(ClientListPath()) << "elsewhere|0|2\n";
    ASSERT_TRUE(StartAgent()) << agent.Output();
    const int fd = Connect(ports.version);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(hdtest::ReadTextMessage(fd), "Unauthorized client, connection refused<EoM>");
    char c;
    EXPECT_EQ(::recv(fd, &c, 1, 0), 0);
    ::close(fd);
    agent.Signal(SIGINT);
    EXPECT_EQ(agent.Wait(), 0);
}

TEST_F(Zqagent, ASecondAgentOrAPortInUseEndsWithOne)
{
    ASSERT_TRUE(StartAgent()) << agent.Output();
    Program second;
    ASSERT_TRUE(second.Start(ZQAGENT_PROGRAM, {"--bind", "127.0.0.1"}, "second.out", kAgentScale));
    EXPECT_EQ(second.Wait(), 1);
    EXPECT_NE(second.Output().find("another zqagent"), std::string::npos) << second.Output();
    agent.Signal(SIGTERM);
    ASSERT_EQ(agent.Wait(), 0);

    // Someone else holds one of the agent's ports: the start ends with a line
    // that names it, and systemd never hears that the agent is ready.
    const struct {
        std::uint16_t port;
        const char* service;
    } taken[] = {{ports.object, "helmagent"}, {ports.version, "roruzav2"}};
    for (const auto& t : taken) {
        const int holder = hdtest::ListenOn(t.port, 1);
        ASSERT_GE(holder, 0);
        hdtest::NotifySocket systemd;
        Program blocked;
        ASSERT_TRUE(blocked.Start(ZQAGENT_PROGRAM, {"--bind", "127.0.0.1"}, "blocked.out", kAgentScale));
        EXPECT_EQ(blocked.Wait(), 1) << t.service;
        EXPECT_NE(blocked.Output().find("zqagent: cannot listen on 127.0.0.1:" + std::to_string(t.port) + "/tcp (" +
                                        t.service + "): WSAEADDRINUSE"),
                  std::string::npos)
            << blocked.Output();
        EXPECT_EQ(systemd.Next(500), "") << t.service;
        ::close(holder);
    }
}

// A connection to address:port; -1 when it is refused.
int ConnectTo(const char* address, std::uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, address, &a.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The agent listens on every address unless --bind names one, and says where.
TEST_F(Zqagent, ListensOnEveryAddressUnlessBindNamesOne)
{
    const struct {
        std::vector<std::string> args;
        std::string bound;
        bool reachedOnAnotherAddress;
    } cases[] = {
        {{}, "0.0.0.0:" + std::to_string(ports.object) + "/tcp (helmagent, every address) and 0.0.0.0:" +
                 std::to_string(ports.version) + "/tcp (roruzav2)",
         true},
        {{"--bind", "127.0.0.1"},
         "127.0.0.1:" + std::to_string(ports.object) + "/tcp (helmagent) and 127.0.0.1:" +
             std::to_string(ports.version) + "/tcp (roruzav2)",
         false},
    };
    for (const auto& c : cases) {
        Program served;
        ASSERT_TRUE(served.Start(ZQAGENT_PROGRAM, c.args, "bound.out", kAgentScale));
        ASSERT_TRUE(served.WaitForOutput("zqagent: ready on ")) << served.Output();
        EXPECT_NE(served.Output().find("zqagent: ready on " + c.bound + "; objects named "), std::string::npos)
            << served.Output();
        // 127.0.0.2 stands for the address another host reaches the agent
        // by: the agent answers there (and finds its name in the data root).
        hdtest::WriteHostsFile("127.0.0.2 otherhost\n");
        const int fd = ConnectTo("127.0.0.2", ports.version);
        EXPECT_EQ(fd >= 0, c.reachedOnAnotherAddress);
        if (fd >= 0) {
            EXPECT_NE(hdtest::ReadTextMessage(fd).find("<EoM>"), std::string::npos);
            ::close(fd);
        }
        served.Signal(SIGTERM);
        EXPECT_EQ(served.Wait(std::chrono::seconds(60)), 0) << served.Output();
    }
}

// The bytes of the request that opens the agent's system, as a client sends them.
std::string OpenSystemFrame()
{
    const MOObjectAddress asked(kMOAgentServerType, "anyname:1", kMOAgentServerType);
    MORequestMessage message(asked, asked, kMOAgentOpenSystem);
    message.WriteLengthPrefix();
    return std::string(message.GetBuffer(), message.GetLength());
}

// A stop that comes while connections are half way: one that has sent
// nothing, one in the middle of its request, one whose answers are not read
// while it sends more, on both ports, from an address whose name takes a
// look-up of its own (127.0.0.2, another host) and from one named at once.
// Each time the agent ends by itself, and nothing it ran outlives what it
// used: a sanitizer's report would end it otherwise. The name service is one
// on the test's own loopback that reads and never answers, so each look-up
// is still waiting at the stop: it runs in a network of the test's own, whose
// /etc/resolv.conf names it.
TEST_F(Zqagent, StopsCleanlyWhileConnectionsAreHalfWay)
{
    constexpr const char* kResolvConfVariable = "HD_TEST_RESOLV_CONF";
    if (!hdtest::InOwnNetwork()) {
        const fs::path resolvConf = hdtest::TestHome() / "resolv.conf";
        std::ofstream(resolvConf) << "nameserver 127.0.0.1\n";
        ::setenv(kResolvConfVariable, resolvConf.c_str(), 1);
        std::string why;
        const int status = hdtest::RunTestInOwnNetwork(why, resolvConf.string());
        if (status < 0)
            GTEST_SKIP() << "the look-ups must wait on a name service of the test's own, and " << why;
        EXPECT_EQ(status, 0) << "the test in a network of its own failed (its output is above)";
        return;
    }
    const char* resolvConf = std::getenv(kResolvConfVariable);
    ASSERT_NE(resolvConf, nullptr);
    const int mute = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in dns{};
    dns.sin_family = AF_INET;
    dns.sin_port = htons(53);
    dns.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(mute, reinterpret_cast<sockaddr*>(&dns), sizeof dns), 0) << std::strerror(errno);
    // The look-up gives up while the agent waits for it at its end, or
    // outlasts that wait.
    const char* const askings[] = {"options timeout:1 attempts:1\n", "options timeout:5 attempts:1\n"};
    const std::string frame = OpenSystemFrame();
    const std::string login = "0     ";
    // The moment of the stop varies: at once, while the names are looked up,
    // and once the answers flow.
    const int pausesMs[] = {0, 5, 50};
    constexpr int kRounds = 30;
    for (int round = 0; round < kRounds && !HasFailure(); ++round) {
        std::ofstream(resolvConf) << "nameserver 127.0.0.1\n" << askings[round % std::size(askings)];
        Program served;
        ASSERT_TRUE(served.Start(ZQAGENT_PROGRAM, {}, "halfway.out", kAgentScale));
        ASSERT_TRUE(served.WaitForOutput("zqagent: ready on ")) << served.Output();
        std::vector<int> held;
        std::vector<int> flooding;
        for (const char* from : {"127.0.0.2", "127.0.0.1"}) {
            for (const std::uint16_t port : {ports.object, ports.version}) {
                const std::string& request = port == ports.object ? frame : login;
                const int silent = hdtest::ConnectFrom(from, port);
                const int partial = hdtest::ConnectFrom(from, port);
                const int unread = hdtest::ConnectFrom(from, port);
                ASSERT_GE(silent, 0);
                ASSERT_GE(partial, 0);
                ASSERT_GE(unread, 0);
                ::send(partial, request.data(), request.size() / 2, MSG_NOSIGNAL);
                ::send(unread, request.data(), request.size(), MSG_NOSIGNAL);
                held.insert(held.end(), {silent, partial, unread});
                flooding.push_back(unread);
            }
        }
        const std::string more = frame + "100||";
        for (int i = 0; i < 200; ++i)
            for (const int fd : flooding)
                ::send(fd, more.data(), more.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        std::this_thread::sleep_for(std::chrono::milliseconds(pausesMs[round % std::size(pausesMs)]));
        served.Signal(SIGTERM);
        EXPECT_EQ(served.Wait(std::chrono::seconds(60)), 0) << "round " << round << "\n" << served.Output();
        EXPECT_EQ(served.Output().find("Sanitizer"), std::string::npos) << "round " << round << "\n"
                                                                         << served.Output();
        for (const int fd : held)
            ::close(fd);
        for (char query[512]; ::recv(mute, query, sizeof query, MSG_DONTWAIT) > 0;) {
        }
    }
    ::close(mute);
}

// SIGHUP reads the client list and the password again: a host the new list
// admits is served without a restart, and systemd hears of the reload.
TEST_F(Zqagent, SighupReadsTheClientListAgain)
{
    std::ofstream(ClientListPath()) << "elsewhere|0|2\n";
    hdtest::NotifySocket systemd;
    ASSERT_TRUE(systemd.ok());
    ASSERT_TRUE(StartAgent()) << agent.Output();
    EXPECT_EQ(systemd.Next(), "READY=1");
    int fd = Connect(ports.version);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(hdtest::ReadTextMessage(fd), "Unauthorized client, connection refused<EoM>");
    ::close(fd);

    std::ofstream(ClientListPath()) << "localhost|0|2\n";
    agent.Signal(SIGHUP);
    EXPECT_EQ(systemd.Next(), "RELOADING=1");
    EXPECT_EQ(systemd.Next(), "READY=1");
    EXPECT_TRUE(agent.WaitForOutput("zqagent: SIGHUP: read the client list " + ClientListPath().string() +
                                    " (1 entry) and the password file "))
        << agent.Output();
    fd = Connect(ports.version);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(hdtest::ReadTextMessage(fd).rfind("GENERAL: 2 ", 0), 0u);
    ::close(fd);

    agent.Signal(SIGTERM);
    EXPECT_EQ(systemd.Next(), "STOPPING=1");
    EXPECT_EQ(agent.Wait(std::chrono::seconds(60)), 0) << agent.Output();
}

TEST_F(Zqagent, ThePasswordCommandWritesThePasswordFile)
{
    Program password;
    ASSERT_TRUE(password.Start(ZQAGENT_PROGRAM, {"password"}, "password.out", kAgentScale, "sesame\n"));
    ASSERT_EQ(password.Wait(), 0) << password.Output();
    struct stat st {};
    ASSERT_EQ(::stat(AgentConfigPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::istringstream lines(ReadFile(AgentConfigPath()));
    std::string line;
    for (int i = 0; i < 3; ++i)
        std::getline(lines, line);
    char clear[] = "sesame";
    char scrambled[17] = {};
    sp_passwd(clear, scrambled);
    EXPECT_EQ(line, scrambled);

    // The agent takes logins with it.
    ASSERT_TRUE(StartAgent()) << agent.Output();
    const int fd = Connect(ports.version);
    ASSERT_GE(fd, 0);
    unsigned flag = 0, challenge = 0;
    ASSERT_EQ(std::sscanf(hdtest::ReadTextMessage(fd).c_str(), "GENERAL: %u %u<EoM>", &flag, &challenge), 2);
    char key[33] = {};
    CreatePasskey(scrambled, challenge, key);
    const std::string answer = "2 " + std::string(key) + " \n";
    ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
    EXPECT_EQ(hdtest::ReadTextMessage(fd), "Login accepted<EoM>");
    ::close(fd);

    Program empty;
    ASSERT_TRUE(empty.Start(ZQAGENT_PROGRAM, {"password"}, "empty.out", kAgentScale, "\n"));
    EXPECT_EQ(empty.Wait(), 1);
}

TEST_F(Zqagent, SenseDataReachesTheEventLogAndTheEnabledFile)
{
    ASSERT_TRUE(StartSimulator()) << zqsim.Output();
    fs::create_directories(SenseEventLogFolder());
    std::ofstream(SenseEventLogMarker()).put('\n');
    ASSERT_TRUE(StartAgent()) << agent.Output();
    ASSERT_EQ(Zqsim("sense 1 3 9 0x80 3"), 0);
    const std::string line = "\tDrive killed because it was removed. (ASC / ASCQ = 80 / 03)\n";
    auto logged = [&] {
        for (const auto& r : hd::eventlog::ReadEventLog())
            if (r.source == "HMZQ" && r.eventId == kSenseReportEventId && !r.strings.empty() &&
                r.strings[0].find(line) != std::string::npos)
                return true;
        return false;
    };
    EXPECT_TRUE(WaitFor(logged));
    const fs::path file = SenseEventLogFile("\\\\.\\scsi0:");
    EXPECT_TRUE(WaitFor([&] { return ReadFile(file).find(line) != std::string::npos; })) << ReadFile(file);
    EXPECT_NE(ReadFile(file).find("Sense data record "), std::string::npos);
}

// `zqsim reset` gives a fresh controller whose event log starts again from
// its first number: the agent reads its entries as new ones and reports no
// loss.
TEST_F(Zqagent, AControllerWhoseEventLogStartsAgainIsReadOnWithoutALoss)
{
    ASSERT_TRUE(StartSimulator()) << zqsim.Output();
    ASSERT_TRUE(StartAgent()) << agent.Output();
    auto logged = [&](const std::string& line) {
        for (const auto& r : hd::eventlog::ReadEventLog())
            if (r.source == "HMZQ" && r.eventId == kSenseReportEventId && !r.strings.empty() &&
                r.strings[0].find(line) != std::string::npos)
                return true;
        return false;
    };
    // Enough entries before the reset that the numbers after it lie well behind.
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(Zqsim("sense 1 3 9 0x80 3"), 0);
    ASSERT_TRUE(WaitFor([&] { return logged("Drive killed because it was removed."); })) << agent.Output();
    ASSERT_EQ(Zqsim("reset"), 0);
    ASSERT_EQ(Zqsim("sense 1 3 3 0x11 0"), 0);
    EXPECT_TRUE(WaitFor([&] { return logged("Unrecovered read error"); })) << agent.Output();
    for (const auto& r : hd::eventlog::ReadEventLog())
        for (const std::string& text : r.strings)
            EXPECT_EQ(text.find("were lost"), std::string::npos) << text;
}

TEST_F(Zqagent, AFillingHostDiskIsLoggedByTheAgentsPoll)
{
    // Three processes: zqsim publishes the drives as the host's disks, zqagent
    // polls its controller, and zqsim fill fills one of them.
    ASSERT_TRUE(StartBoth(kAgentScale));
    ASSERT_EQ(Zqsim("fill 0 80"), 0);
    // Drive 0 holds 8192 MB; 80 % of it is 6553 MB and a part.
    const std::string text = "[Controller \\\\.\\scsi0:] Virtual disk 0 becoming full, 6553 MBytes used space. ";
    auto logged = [&](const std::string& wanted) {
        for (const auto& r : hd::eventlog::ReadEventLog())
            for (const auto& s : r.strings)
                if (r.source == "HMZQ" && s.find(wanted) != std::string::npos)
                    return true;
        return false;
    };
    EXPECT_TRUE(WaitFor([&] { return logged(text); }));
    ASSERT_EQ(Zqsim("fill 0 10"), 0);
    EXPECT_TRUE(WaitFor([&] { return logged("Virtual disk 0 has 819 MBytes used space. "); }));
}

TEST_F(Zqagent, AControllerThatStopsAnsweringIsLoggedOnceAndAgainWhenItAnswers)
{
    ASSERT_TRUE(StartBoth(kAgentScale));
    auto count = [](const std::string& wanted) {
        int n = 0;
        for (const auto& r : hd::eventlog::ReadEventLog())
            for (const auto& s : r.strings)
                if (r.source == "HMZQ" && s.find(wanted) != std::string::npos)
                    ++n;
        return n;
    };
    const std::string lost = "Controller \\\\.\\scsi0: is not answering its status poll";
    const std::string back = "Controller \\\\.\\scsi0: answers its status poll again.";
    // zqsim dies: the agent's next poll finds no controller.
    zqsim.Signal(SIGKILL);
    ASSERT_NE(zqsim.Wait(std::chrono::seconds(10)), -1);
    EXPECT_TRUE(WaitFor([&] { return count(lost) == 1; })) << agent.Output();
    // It comes back with its state: the poll after that says so once.
    ASSERT_TRUE(agenttest::StartZqsim(zqsim, "zqsim-again.out", agenttest::kZqsimScale))
        << zqsim.Output();
    EXPECT_TRUE(WaitFor([&] { return count(back) == 1; })) << agent.Output();
    // Every poll in between failed, and was not told again.
    EXPECT_EQ(count(lost), 1);
}

} // namespace

namespace {

// Connects `socket` to the agent and opens the system on it (request 100) as
// the applet does: the reply with its status read into `status`, or null
// when no reply came.
std::unique_ptr<MORequestMessage> OpenSystem(MOClientSocket& socket, MOStatusHandle& status)
{
    socket.Connect(status);
    if (status.HasError())
        return nullptr;
    const MOObjectAddress asked(kMOAgentServerType, "anyname:1", kMOAgentServerType);
    auto* message = new MORequestMessage(asked, asked, kMOAgentOpenSystem);
    if (ExchangeMessage(socket, message, status) <= 0) {
        delete message;
        return nullptr;
    }
    ReadReplyError(message->GetInStream(), status);
    return std::unique_ptr<MORequestMessage>(message);
}

std::string Message(const MOStatusHandle& status)
{
    return status.Get() ? status.Get()->GetMessage().Data() : "";
}

// The agent's system opened as the applet opens it, over a socket of its own:
// the reply read up to the agent's identity.
struct OpenedSystem {
    explicit OpenedSystem(std::uint16_t port) : socket("127.0.0.1", port, status)
    {
        reply = OpenSystem(socket, status);
        if (Opened())
            ReadString(*reply->GetInStream(), identityText);
    }
    // Whether the agent answered, without an error.
    bool Opened() const { return reply && status.IsEmpty(); }
    // The rest of the reply, after the identity.
    PortableTextInStream& Rest() { return *reply->GetInStream(); }

    MOStatusHandle status;
    MOClientSocket socket;
    std::unique_ptr<MORequestMessage> reply;
    FNCString identityText;
};

// The applet's updater server on loopback, its notices going to `receiver`,
// registered with the agent (request 102) over `socket`; `status` tells how
// that went.
struct RegisteredUpdater {
    RegisteredUpdater(MOClientSocket& socket, const MOObjectAddress& identity, MONoticeReceiver& receiver,
                      MOStatusHandle& status)
    {
        applet.Start(0, status, "127.0.0.1");
        if (status.HasError())
            return;
        applet.StartServerThreads();
        proxy.SetHostName(FNCString("127.0.0.1"));
        proxy.SetAddress(&identity);
        updater = std::make_unique<CMOSocketUpdaterServer>(applet, proxy, receiver, status);
        if (status.HasError())
            return;
        auto* message = new MORequestMessage(identity, *updater->GetAddress(), kMOAgentRegisterUpdater);
        exchanged = ExchangeMessage(socket, message, status) > 0;
        if (exchanged)
            ReadReplyError(message->GetInStream(), status);
        delete message;
    }
    ~RegisteredUpdater()
    {
        applet.Stop();
        updater.reset();
    }
    RegisteredUpdater(const RegisteredUpdater&) = delete;
    RegisteredUpdater& operator=(const RegisteredUpdater&) = delete;

    MOSocketServer applet;
    CMOAgent proxy;
    std::unique_ptr<CMOSocketUpdaterServer> updater;
    bool exchanged = false;
};

// The applet's proxy as far as notices go: counts them.
class CountingReceiver : public MONoticeReceiver {
public:
    void HandleNotice(MORequestMessage&, MOStatusHandle&) override { ++notices; }
    std::atomic<int> notices{0};
};

// SIGHUP moves each port to the one the services file gives its service now:
// the new port answers and the old one is closed. A new port someone else
// holds leaves the service on its old one, with a line that names the port
// and why; the agent never ends up deaf.
TEST_F(Zqagent, SighupMovesEachPortToTheOneItsServiceHasNow)
{
    hdtest::NotifySocket systemd;
    ASSERT_TRUE(systemd.ok());
    ASSERT_TRUE(StartAgent()) << agent.Output();
    EXPECT_EQ(systemd.Next(), "READY=1");
    struct Case {
        const char* what;
        bool held; // someone else listens on the new port
    };
    for (const Case c : {Case{"free", false}, Case{"held", true}}) {
        const agenttest::AgentPorts before = ports;
        agenttest::AgentPorts after;
        after.object = hdtest::FreeLoopbackPort(SOCK_STREAM);
        after.version = hdtest::FreeLoopbackPort(SOCK_STREAM);
        std::vector<int> holders;
        if (c.held)
            for (const std::uint16_t port : {after.object, after.version})
                holders.push_back(hdtest::ListenOn(port, 1));
        hdtest::SetServices({{"helmagent", after.object}, {"roruzav2", after.version}});
        agent.Signal(SIGHUP);
        EXPECT_EQ(systemd.Next(), "RELOADING=1") << c.what;
        EXPECT_EQ(systemd.Next(), "READY=1") << c.what;
        const agenttest::AgentPorts& serving = c.held ? before : after;
        // The reload's last line, once for each of the rounds so far.
        const std::string summary = "; listening on port " + std::to_string(serving.object) +
                                    "/tcp (helmagent) and " + std::to_string(serving.version) + "/tcp (roruzav2)\n";
        const auto summaries = [&] {
            const std::string out = agent.Output();
            int n = 0;
            for (auto at = out.find(summary); at != std::string::npos; at = out.find(summary, at + 1))
                ++n;
            return n;
        };
        EXPECT_TRUE(WaitFor([&] { return summaries() == (c.held ? 2 : 1); })) << c.what << "\n" << agent.Output();
        const struct {
            const char* service;
            std::uint16_t from, to;
        } moves[] = {{"helmagent", before.object, after.object}, {"roruzav2", before.version, after.version}};
        for (const auto& m : moves) {
            const std::string line =
                c.held ? "zqagent: SIGHUP: cannot listen on 127.0.0.1:" + std::to_string(m.to) + "/tcp (" + m.service +
                             "): WSAEADDRINUSE"
                       : "zqagent: SIGHUP: listening on 127.0.0.1:" + std::to_string(m.to) + "/tcp (" + m.service +
                             ") now; port " + std::to_string(m.from) + " is closed\n";
            EXPECT_NE(agent.Output().find(line), std::string::npos) << line << "\n" << agent.Output();
            if (c.held) {
                EXPECT_NE(agent.Output().find("; it goes on listening on port " + std::to_string(m.from) + "\n"),
                          std::string::npos)
                    << agent.Output();
            }
            EXPECT_EQ(agenttest::Accepts(m.from), c.held) << c.what << " " << m.service;
        }
        for (const int holder : holders)
            ::close(holder);
        // The ports it serves on answer as they did at start.
        const int version = Connect(serving.version);
        ASSERT_GE(version, 0);
        EXPECT_EQ(hdtest::ReadTextMessage(version).rfind("GENERAL: 2 ", 0), 0u) << c.what;
        ::close(version);
        OpenedSystem opened(serving.object);
        EXPECT_TRUE(opened.Opened()) << c.what << " " << Message(opened.status);
        ports = serving;
    }
    agent.Signal(SIGTERM);
    EXPECT_EQ(systemd.Next(), "STOPPING=1");
    EXPECT_EQ(agent.Wait(std::chrono::seconds(60)), 0) << agent.Output();
}

TEST_F(Zqagent, ServesTheAgentObjectAndOpensASessionBackToARegisteredUpdater)
{
    ASSERT_TRUE(StartBoth(kAgentScale));

    // 100: the agent's identity and its one controller, named on the agent's output.
    OpenedSystem system(ports.object);
    MOStatusHandle& status = system.status;
    ASSERT_TRUE(system.Opened()) << Message(status);
    FNCString controllerText;
    std::uint32_t count = 0;
    system.Rest().Get(count);
    ReadString(system.Rest(), controllerText);
    const MOObjectAddress identity(system.identityText);
    EXPECT_EQ(std::string(identity.GetServerTypeName().Data()), kMOAgentServerType);
    EXPECT_EQ(count, 1u);
    const std::string controller = controllerText.Data();
    EXPECT_EQ(controller, "CMOSocketControllerServer\\" + std::string(identity.GetSystemName().Data()) +
                              "\\\\\\.\\scsi0:");
    EXPECT_TRUE(agent.WaitForOutput("Controller: 0 Object: " + controller + "\n")) << agent.Output();

    // 102 from the applet: the agent connects back to its updater server,
    // admitted by the name the resolver gives the typed address.
    CountingReceiver receiver;
    RegisteredUpdater updater(system.socket, identity, receiver, status);
    ASSERT_TRUE(updater.exchanged) << Message(status);
    EXPECT_TRUE(status.IsEmpty()) << Message(status);
    EXPECT_TRUE(WaitFor([&] { return updater.applet.ConnectionCount() == 1; })) << "the session's connection";

    // Stopped with its session and a client connected, it ends at once and
    // closes the session.
    agent.Signal(SIGTERM);
    EXPECT_EQ(agent.Wait(std::chrono::seconds(60)), 0) << agent.Output();
    EXPECT_TRUE(WaitFor([&] { return updater.applet.ConnectionCount() == 0; }));
}

TEST_F(Zqagent, ControllerEventsGoOutAsTrapsAndEventMessages)
{
    // snmptrapd for the traps, a listener for the event service's messages.
    hdtest::SnmpTrapd trapd;
    const std::uint16_t trapPort = hdtest::FreeLoopbackPort(SOCK_DGRAM);
    ASSERT_TRUE(trapd.Start(trapPort, hdtest::TestHome() / "snmptrapd")) << trapd.Log();
    const std::uint16_t vodizPort = hdtest::FreeLoopbackPort(SOCK_STREAM);
    hdtest::SetServices({{"vodiz", vodizPort}});
    hdtest::ConnectionRecorder listener;
    ASSERT_TRUE(listener.Start("127.0.0.1", vodizPort));
    std::ofstream(ClientListPath()) << "localhost|3|0\n";

    ASSERT_TRUE(FailADiskReportingTo(trapPort));

    const std::string enterprise = ".1.3.6.1.4.1.32473.2.15.24.2.2";
    const std::string failed = "[Controller \\\\.\\scsi0:] Device at     channel 1: target 1 FAILED. ";
    auto deviceTrap = [&]() -> const hdtest::LoggedTrap* {
        static std::vector<hdtest::LoggedTrap> traps;
        traps = trapd.Traps();
        for (const auto& trap : traps)
            if (trap.specific == 513 && trap.bindings.count(enterprise + ".3") &&
                trap.bindings.at(enterprise + ".3") == failed)
                return &trap;
        return nullptr;
    };
    ASSERT_TRUE(WaitFor([&] { return deviceTrap() != nullptr; })) << trapd.Log();
    const hdtest::LoggedTrap trap = *deviceTrap();
    EXPECT_EQ(trap.enterprise, enterprise);
    EXPECT_EQ(trap.bindings.at(enterprise + ".1"), "\\\\.\\scsi0");
    EXPECT_EQ(trap.bindings.at(enterprise + ".2"), "Physical Device Event - Warning");

    // The event service hears of it with the subsystem's status: a drive is
    // critical.
    char host[80] = {};
    ASSERT_EQ(gethostname(host, sizeof host), 0);
    const std::regex message(std::regex_replace(std::string(host), std::regex(R"([.^$|()\[\]{}*+?\\])"),
                                                R"(\$&)") +
                             R"( \\\\\.\\scsi0 1[0-9]{10})");
    auto critical = [&] {
        for (const std::string& m : listener.Messages())
            if (std::regex_match(m, message))
                return true;
        return false;
    };
    EXPECT_TRUE(WaitFor(critical)) << (listener.Messages().empty() ? "" : listener.Messages().back());
    for (const std::string& m : listener.Messages()) {
        EXPECT_EQ(m.find('\n'), std::string::npos) << m;
    }

    // With the event service gone, messages wait; the agent still ends at once.
    listener.Stop();
    ASSERT_EQ(Zqsim("fail 1 2"), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    agent.Signal(SIGTERM);
    EXPECT_EQ(agent.Wait(std::chrono::seconds(60)), 0) << agent.Output();
    for (const auto& r : hd::eventlog::ReadEventLog()) {
        if (r.source == "HMZQ" && !r.strings.empty()) {
            EXPECT_EQ(r.strings[0].find("are not sent"), std::string::npos) << r.strings[0];
        }
    }
}

// The MIB that ships with the agent names its traps: snmptrapd with it loaded
// logs the enterprise and the bindings by name, not by number.
TEST_F(Zqagent, SnmptrapdWithTheShippedMibNamesTheTraps)
{
    hdtest::SnmpTrapd trapd;
    const std::uint16_t trapPort = hdtest::FreeLoopbackPort(SOCK_DGRAM);
    ASSERT_TRUE(trapd.Start(trapPort, hdtest::TestHome() / "snmptrapd", "HELMDECK-MIB",
                            hdtest::SourceDir() / "dist" / "snmp"))
        << trapd.Log();
    std::ofstream(ClientListPath()) << "localhost|2|0\n";
    ASSERT_TRUE(FailADiskReportingTo(trapPort));

    ASSERT_TRUE(WaitFor([&] { return trapd.Log().find("target 1 FAILED") != std::string::npos; })) << trapd.Log();
    const std::string log = trapd.Log();
    EXPECT_NE(log.find("HELMDECK-MIB::zq410Traps"), std::string::npos) << log;
    EXPECT_NE(log.find("HELMDECK-MIB::zq410Subsystem = STRING:"), std::string::npos) << log;
    EXPECT_NE(log.find("HELMDECK-MIB::zq410EventKind = STRING: \"Physical Device Event - Warning\""),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("HELMDECK-MIB::zq410EventText = STRING:"), std::string::npos) << log;
    EXPECT_EQ(log.find(".1.3.6.1.4.1.32473"), std::string::npos) << log;
}

TEST_F(Zqagent, ATrapPortThatIsNoPortIsAUsageError)
{
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--trap-port"}, {"--trap-port", "0"}, {"--trap-port", "65536"},
          {"--trap-port", "-5"}, {"--trap-port", "16x"}, {"--trap-port", ""}}) {
        Program bad;
        ASSERT_TRUE(bad.Start(ZQAGENT_PROGRAM, args, "bad.out", kAgentScale));
        EXPECT_EQ(bad.Wait(), 2) << args.back();
        EXPECT_NE(bad.Output().find("usage: zqagent [--bind ADDRESS] [--trap-port PORT]"), std::string::npos);
    }
}

} // namespace

namespace {

// The applet's image of the agent: the controllers of the agent's reply to
// 100, brought up to date by each change notice as the applet's agent proxy
// does it. Notes when a notice first shows a device failed.
class MirroringReceiver : public MONoticeReceiver {
public:
    MirroringReceiver(CMOSocketAgentProxy& mirror, std::string device) : mirror_(mirror), device_(std::move(device)) {}

    void HandleNotice(MORequestMessage& request, MOStatusHandle& status) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        mirror_.HandleNotice(request, status);
        ++notices;
        if (!shownFailed && StateOfDevice() == DeviceFailed)
            shownFailed = true;
    }

    bool ShownFailed()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return shownFailed;
    }

    std::int32_t State()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return StateOfDevice();
    }

    std::atomic<int> notices{0};
    bool shownFailed = false;

private:
    // The state of the device whose address ends in the name, wherever the
    // controllers keep it (their own devices or a drive group's).
    std::int32_t StateOfDevice()
    {
        MOStatusHandle s;
        auto find = [&](const CMOPhyDeviceList& devices) -> CMOPhyDevice* {
            for (CMOPhyDevice* d : devices) {
                const std::string address = d ? d->GetAddressText().Data() : "";
                if (address.size() >= device_.size() &&
                    address.compare(address.size() - device_.size(), device_.size(), device_) == 0)
                    return d;
            }
            return nullptr;
        };
        for (CMOController* c : mirror_.CopyControllers()) {
            CMOPhyDevice* d = find(c->GetPhyDevices(s));
            for (CMODriveGroup* g : c->GetDriveGroups(s))
                if (!d && g)
                    d = find(g->GetPhyDevices(s));
            if (d)
                return d->GetState(s);
        }
        return DeviceUnknown;
    }

    std::mutex mutex_;
    CMOSocketAgentProxy& mirror_;
    std::string device_;
};

TEST_F(Zqagent, AFailedMemberIsLoggedAndNoticedAsFailedBeforeTheHotSpareIsRebuilt)
{
    // The default controller: RAID 1 over 0:1 and 1:1, hot spare 2:1,
    // automatic rebuild on.
    ASSERT_TRUE(StartBoth(kAgentScale));

    // 100: the controllers as the applet first sees them.
    OpenedSystem system(ports.object);
    MOStatusHandle& status = system.status;
    ASSERT_TRUE(system.Opened()) << Message(status);
    const MOObjectAddress identity(system.identityText);
    CMOSocketAgentProxy mirror(identity, FNCString("127.0.0.1"), nullptr);
    mirror.SetAgentVersion(2);
    mirror.ReadControllers(system.Rest(), status);
    ASSERT_TRUE(status.IsEmpty()) << status.Get()->GetMessage().Data();
    MirroringReceiver receiver(mirror, "\\chn1tgt1");
    ASSERT_EQ(receiver.State(), DeviceOptimal);

    // 102: the applet's updater server, to which the agent sends its notices.
    RegisteredUpdater updater(system.socket, identity, receiver, status);
    ASSERT_TRUE(updater.exchanged) << Message(status);
    ASSERT_TRUE(status.IsEmpty()) << Message(status);
    ASSERT_TRUE(WaitFor([&] { return updater.applet.ConnectionCount() == 1; })) << "the session's connection";

    // The position (record index) of the first controller event holding
    // `text` in the agent's event log, or -1: compared for order, never time.
    auto positionOf = [](const std::string& text) -> long {
        const auto records = hd::eventlog::ReadEventLog();
        for (std::size_t i = 0; i < records.size(); ++i)
            for (const auto& s : records[i].strings)
                if (records[i].source == kAgentEventSource && records[i].eventId == kControllerEventId &&
                    s.find(text) != std::string::npos)
                    return static_cast<long>(i);
        return -1;
    };
    // Whether both are logged, `first` ahead of `then` in the log's order.
    auto loggedInOrder = [&](const std::string& first, const std::string& then) {
        const long a = positionOf(first);
        const long b = positionOf(then);
        return a >= 0 && b >= 0 && a < b;
    };
    const std::string failed = "[Controller \\\\.\\scsi0:] Device at     channel 1: target 1 FAILED. ";
    const std::string started =
        "[Controller \\\\.\\scsi0:] AUTOMATIC REBUILD started on device at     channel 2: target 1. ";
    const std::string completed =
        "[Controller \\\\.\\scsi0:] Rebuild on device at     channel 2: target 1 completed successfully. ";
    ASSERT_EQ(positionOf(failed), -1);

    // The agent sees a rebuild only while it runs at one of its status
    // polls. The emulated rebuild is held (a block a second) until the agent
    // has seen it start: at full speed it may end between two polls of a
    // busy machine, and the agent would only see the spare become optimal.
    ASSERT_EQ(Zqsim("rate 1"), 0);
    ASSERT_EQ(Zqsim("fail 1 1"), 0);
    ASSERT_TRUE(WaitFor([&] { return positionOf(failed) >= 0; })) << agent.Output();
    EXPECT_TRUE(WaitFor([&] { return receiver.ShownFailed(); })) << receiver.notices << " notices";

    // The hot spare is rebuilt in its place; the dead device stays failed,
    // never ready.
    EXPECT_TRUE(WaitFor([&] { return positionOf(started) >= 0; }));
    EXPECT_TRUE(loggedInOrder(failed, started)) << "the failure is logged before the rebuild starts";
    ASSERT_EQ(Zqsim("rate 100000000"), 0);
    ASSERT_TRUE(WaitFor([&] { return positionOf(completed) >= 0; }));
    EXPECT_TRUE(loggedInOrder(failed, completed)) << "the failure is logged before the rebuild ends";
    EXPECT_EQ(positionOf("channel 1: target 1 became READY. "), -1);
    EXPECT_EQ(receiver.State(), DeviceFailed);

    agent.Signal(SIGTERM);
    EXPECT_EQ(agent.Wait(std::chrono::seconds(60)), 0) << agent.Output();
    EXPECT_TRUE(WaitFor([&] { return updater.applet.ConnectionCount() == 0; }));
}

} // namespace

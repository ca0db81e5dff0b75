// The agent's event message and the event service's crash: a message that
// reached the service's port but was never read there is sent again by
// the agent once the service is back, and handled then.
#include "support/RunningProgram.h"
#include "platform/dataroot/DataRoot.h"
#include "support/ConsoleRows.h"
#include "support/WardenRig.h"
#include "testsupport/EventPeers.h"
#include "testsupport/Programs.h"
#include "testsupport/TestHome.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using spagenttest::RunningProgram;
using wardentest::WaitFor;

// The agent's clock as fast as its 30 s exchanges allow.
const std::string kAgentScale = std::to_string(static_cast<int>(hdtest::MaxTimeScale(30000)));

// The largest number of bytes that a connection to `port` on this host holds
// unread at its receiving end, from the kernel's table of TCP sockets.
std::size_t MostUnreadAt(std::uint16_t port)
{
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line); // the heading
    std::size_t most = 0;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues;
        if (!(fields >> slot >> local >> remote >> state >> queues))
            continue;
        const auto colon = local.find(':');
        const auto queueColon = queues.find(':');
        if (colon == std::string::npos || queueColon == std::string::npos)
            continue;
        if (std::stoul(local.substr(colon + 1), nullptr, 16) != port)
            continue;
        most = std::max<std::size_t>(most, std::stoul(queues.substr(queueColon + 1), nullptr, 16));
    }
    return most;
}

bool PhysicalDiskFailedLogged()
{
    return wardentest::ServiceLogged("Subsystem:\\\\.\\scsi0) :  Physical Disk failed.");
}

class AgentRedelivery : public ::testing::Test {
protected:
    // A fresh data root with the console's database, the emulated controller,
    // the event service and the agent.
    void StartAll()
    {
        wardentest::FreshDataRoot();
        vodiz_ = hdtest::FreeLoopbackPort(SOCK_STREAM);
        wardentest::SetServices({{"vodiz", vodiz_},
                                 {"spagent", hdtest::FreeLoopbackPort(SOCK_STREAM)},
                                 {"helmagent", hdtest::FreeLoopbackPort(SOCK_STREAM)},
                                 {"roruzav2", hdtest::FreeLoopbackPort(SOCK_STREAM)}});
        setenv("HELMDECK_SNMP_TRAP_PORT", std::to_string(hdtest::FreeLoopbackPort(SOCK_DGRAM)).c_str(), 1);
        unsetenv("NOTIFY_SOCKET");
        // The agent sends this host event messages alone (no traps).
        std::ofstream(hd::DataPath("zqclient.ini")) << "localhost|1|2\n";
        wardentest::MakeConsoleDatabase(hd::DataPath("qelm2.mdb").string(),
                                        {{"Host", "IpAddress, Alias, FolderId", {LONG{0x7F000001}, "local", LONG{1}}},
                                         {"Subsystem", "HostIpAddress, Name", {LONG{0x7F000001}, "\\\\.\\scsi0"}}});
        ASSERT_TRUE(zqsim_.Start(ZQSIM_PROGRAM, {"serve"}, "zqsim.out") && zqsim_.WaitForOutput("zqsim: ready"))
            << zqsim_.Output();
        ASSERT_TRUE(StartWarden()) << warden_.Output();
        ASSERT_TRUE(agent_.Start(ZQAGENT_PROGRAM, {"--bind", "127.0.0.1"}, "zqagent.out", kAgentScale) &&
                    agent_.WaitForOutput("zqagent: ready on "))
            << agent_.Output();
    }
    void StopAll()
    {
        for (RunningProgram* p : {&warden_, &agent_, &zqsim_}) {
            p->Signal(SIGCONT);
            p->Stop();
        }
    }
    void TearDown() override
    {
        StopAll();
        unsetenv("HELMDECK_SNMP_TRAP_PORT");
    }

    bool StartWarden()
    {
        return warden_.Start(EVENTWARDEN_PROGRAM, {"-debug"}, "warden.out") && WaitFor([&] {
                   const int fd = wardentest::ConnectLoopback(vodiz_);
                   if (fd < 0)
                       return false;
                   ::close(fd);
                   return true;
               });
    }

    std::uint16_t vodiz_ = 0;
    RunningProgram zqsim_, agent_, warden_;
};

// The service is held, then killed with the agent's message in its port's
// queue. (A stop reads every whole line that waits, so only a crash leaves
// one unread.)
TEST_F(AgentRedelivery, AMessageTheServiceNeverReadIsSentAgainAfterItsRestart)
{
    ASSERT_NO_FATAL_FAILURE(StartAll());
    warden_.Signal(SIGSTOP);
    ASSERT_EQ(hdtest::RunCommand(hdtest::ShellQuote(ZQSIM_PROGRAM) + " fail 1 1 >/dev/null 2>&1"), 0);
    // The agent's message (its host, the subsystem and 11 digits) is at the
    // service's port, unread.
    ASSERT_TRUE(WaitFor([&] { return MostUnreadAt(vodiz_) >= 20; }, std::chrono::seconds(60))) << agent_.Output();
    warden_.Kill(); // and reaped
    EXPECT_FALSE(PhysicalDiskFailedLogged()) << "the service handled the message before its end";

    ASSERT_TRUE(StartWarden()) << warden_.Output();
    EXPECT_TRUE(WaitFor(PhysicalDiskFailedLogged, std::chrono::seconds(60))) << warden_.Output() << agent_.Output();
    StopAll();
}

// The service read the message whole and was killed before it kept it in
// its journal: the system closes the connection for the dead process, and
// that close must not read as the service's answer. The agent sends the
// message again once the service is back.
TEST_F(AgentRedelivery, AMessageReadButNotKeptWhenTheServiceDiedIsSentAgainAfterItsRestart)
{
    const std::string hold = (std::filesystem::temp_directory_path() /
                              ("vodiz-hold-" + std::to_string(::getpid()))).string();
    struct Removed {
        std::string path;
        ~Removed() { std::filesystem::remove(path); }
    } removed{hold};
    std::filesystem::remove(hold);
    setenv("HELMDECK_VODIZ_HOLD", hold.c_str(), 1);
    StartAll();
    unsetenv("HELMDECK_VODIZ_HOLD");
    ASSERT_FALSE(HasFatalFailure());
    // From here on the lines read wait before the journal.
    std::ofstream(hold).put('\n');
    ASSERT_EQ(hdtest::RunCommand(hdtest::ShellQuote(ZQSIM_PROGRAM) + " fail 1 1 >/dev/null 2>&1"), 0);
    // Read, and held on its way to the journal.
    const bool held = warden_.WaitForOutput("vodiz: held before the journal: ");
    EXPECT_TRUE(held) << warden_.Output() << agent_.Output();
    EXPECT_EQ(MostUnreadAt(vodiz_), 0u);
    warden_.Kill(); // and reaped
    std::filesystem::remove(hold);
    ASSERT_TRUE(held);
    EXPECT_FALSE(PhysicalDiskFailedLogged()) << "the service handled the message before its end";

    ASSERT_TRUE(StartWarden()) << warden_.Output();
    EXPECT_TRUE(WaitFor(PhysicalDiskFailedLogged, std::chrono::seconds(60))) << warden_.Output() << agent_.Output();
    StopAll();
}

} // namespace

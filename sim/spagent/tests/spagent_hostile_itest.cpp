// spagent against hostile peers on loopback: a host that opens many
// connections and sends nothing, and one that guesses level-2 passwords. The
// listed peer on 127.0.0.1 is served all the while and never braked.
#include "support/SpAgentPrograms.h"

#include "platform/dataroot/DataRoot.h"
#include "platform/eventlog/EventLog.h"
#include "platform/win32/Clock.h"
#include "qelm/comm/AgentConnection.h"
#include "sim/agent/AgentServices.h"
#include "testsupport/PeerSockets.h"
#include "testsupport/TestHome.h"
#include "zqlink/remote/ClientHostList.h"
#include "zqlink/remote/PeerLimits.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using qelm::comm::AgentTransport;
using qelm::comm::CAgentConnection;
using hdtest::ConnectFrom;
using hdtest::WaitAnswered;

namespace {

std::string ErrorOf(const CAgentConnection& connection)
{
    std::string text;
    connection.GetLastError(text);
    return text;
}

int LoggedLines(const std::string& text)
{
    int n = 0;
    for (const auto& record : hd::eventlog::ReadEventLog())
        for (const auto& s : record.strings)
            if (record.source == "spagent" && s.find(text) != std::string::npos)
                ++n;
    return n;
}

class SpAgentHostile : public ::testing::Test {
protected:
    void SetUp() override
    {
        hd::HelmdeckHome();
        port = spagenttest::UseFreeSpagentPort();
        hdtest::WriteHostsFile("127.0.0.2\tidlehost\n");
        // The busy host is listed too: the limits, not the list, keep it in its place.
        std::ofstream(ClientListPath()) << "localhost|0|2\n127.0.0.1|0|2\n127.0.0.2|0|2\n";
        ASSERT_EQ(hd::agent::WriteAgentPasswordFile(AgentConfigPath(), "helmdeck"), "");
    }
    void TearDown() override
    {
        spagent.Stop();
        hd::win32::SetTimeScale(1);
    }

    bool Start(const std::string& scale)
    {
        return spagenttest::StartSpagent(spagent, port, scale);
    }

    // A level-2 login from 127.0.0.2 with a wrong passkey: true when it is refused.
    bool WrongLogin()
    {
        const int fd = ConnectFrom("127.0.0.2", port, true, std::chrono::seconds(60));
        if (fd < 0)
            return false;
        const bool greeted = hdtest::ReadTextMessage(fd).rfind("GENERAL: 2 ", 0) == 0;
        const std::string answer = "2 " + std::string(32, '0') + " \n";
        ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
        const bool refused = hdtest::ReadTextMessage(fd) == "Login failed<EoM>";
        ::close(fd);
        return greeted && refused;
    }

    std::uint16_t port = 0;
    hdtest::DataRootProgram spagent;
};

TEST_F(SpAgentHostile, IdleConnectionsFromOneAddressShutNoListedClientOut)
{
    ASSERT_TRUE(Start("1")) << spagent.Output();
    for (int count : {64, 200}) {
        std::vector<int> idle;
        for (int i = 0; i < count; ++i)
            if (const int fd = ConnectFrom("127.0.0.2", port, false, std::chrono::seconds(60)); fd >= 0)
                idle.push_back(fd);
        WaitAnswered(idle); // greeted or turned away: spagent has taken them all
        EXPECT_TRUE(hdtest::WaitFor([] { return LoggedLines("The \"spagent\" server refuses connections") > 0; }));
        CAgentConnection connection(AgentTransport::Tcp);
        ASSERT_GE(connection.OpenAgentConnection("127.0.0.1", "client"), 1) << count;
        ASSERT_EQ(connection.Authenticate("helmdeck", 2), 0) << count << ": " << ErrorOf(connection);
        EXPECT_EQ(connection.RequestAgentInfo(), "Helmdeck Text Agent, Version 2.2") << count;
        connection.Close();
        for (int fd : idle)
            ::close(fd);
    }
    EXPECT_EQ(LoggedLines("The \"spagent\" server refuses connections"), 1) << "one line for the burst";
}

TEST_F(SpAgentHostile, WrongPasswordsFromOneAddressAreBrakedAndLoggedOnce)
{
    // spagent's clock and this test's run ten times as fast alike.
    hd::win32::SetTimeScale(10);
    ASSERT_TRUE(Start("10")) << spagent.Output();
    for (unsigned i = 0; i < MOLoginBrake::kFreeFailures; ++i)
        ASSERT_TRUE(WrongLogin()) << i;

    // The next wrong one is answered no sooner than the brake's delay.
    const std::uint64_t start = hd::win32::ClockNow();
    EXPECT_TRUE(WrongLogin());
    EXPECT_GE(hd::win32::ClockNow() - start, MOLoginBrake::DelayAfter(MOLoginBrake::kFreeFailures));
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(WrongLogin());

    // While the next guess waits its 32 s, a right login from 127.0.0.1 is answered.
    std::atomic<bool> answered{false};
    std::thread guess([&] {
        EXPECT_TRUE(WrongLogin());
        answered = true;
    });
    CAgentConnection connection(AgentTransport::Tcp);
    ASSERT_GE(connection.OpenAgentConnection("127.0.0.1", "client"), 1);
    EXPECT_EQ(connection.Authenticate("helmdeck", 2), 0) << ErrorOf(connection);
    EXPECT_FALSE(answered.load()) << "the right login waited for the other address's brake";
    connection.Close();
    guess.join();

    EXPECT_EQ(LoggedLines("Wrong logins on \"spagent\": 5 from 127.0.0.2"), 1);
    EXPECT_EQ(LoggedLines("Wrong logins"), 1) << "one line for the burst";
}

} // namespace

// zqsim and spagent as an administrator runs them, asked by the console's
// agent client over loopback and over the SCSI transport.
#include "support/SpAgentPrograms.h"

#include "platform/dataroot/DataRoot.h"
#include "platform/win32/Clock.h"
#include "testsupport/Programs.h"
#include "qelm/comm/AgentConnection.h"
#include "sim/agent/AgentServices.h"
#include "zqlink/remote/ClientHostList.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>
#include <thread>

using qelm::comm::AgentTransport;
using qelm::comm::CAgentConnection;

namespace {

class SpAgentProgram : public ::testing::Test {
protected:
    void SetUp() override
    {
        hd::HelmdeckHome();
        port = spagenttest::UseFreeSpagentPort();
        std::ofstream(ClientListPath()) << "localhost|0|2\n127.0.0.1|0|2\n";
        ASSERT_EQ(hd::agent::WriteAgentPasswordFile(AgentConfigPath(), "helmdeck"), "");
        hd::win32::SetTimeScale(hdtest::MaxTimeScale(30000)); // 30 s receives and logins: two real seconds
    }
    void TearDown() override
    {
        hd::win32::SetTimeScale(1);
        peers.Stop();
    }

    std::string Status()
    {
        CAgentConnection connection(AgentTransport::Tcp);
        const std::string status = connection.RequestSubsystemStatus("127.0.0.1", "\\\\.\\scsi0", "");
        // The same request in diagnostic pages over the SCSI bus, answered by the same responder.
        CAgentConnection scsi(AgentTransport::Scsi);
        if (scsi.OpenScsiConnection("scsi0:") == 1) {
            EXPECT_EQ(scsi.Receive("103|\\\\.\\scsi0|"), status + "<EoM>");
            scsi.Close();
        }
        return status;
    }

    std::uint16_t port = 0;
    spagenttest::SpAgentPeers peers;
    hdtest::DataRootProgram& zqsim = peers.zqsim;
    hdtest::DataRootProgram& spagent = peers.spagent;
};

TEST_F(SpAgentProgram, ReportsTheControllerAndItsStatusUntilItGoes)
{
    ASSERT_TRUE(peers.Start(port)) << zqsim.Output() << spagent.Output();
    {
        CAgentConnection connection(AgentTransport::Tcp);
        ASSERT_GE(connection.OpenAgentConnection("127.0.0.1", "client"), 1);
        ASSERT_EQ(connection.Authenticate("helmdeck", 2), 0);
        const auto raw = connection.RequestCommand("", ""); // "200||": not a command it knows
        ASSERT_TRUE(raw);
        EXPECT_EQ(*raw, "ERROR: unknown command<EoM>");
        const auto names = connection.RequestSubsystemNames();
        ASSERT_TRUE(names);
        EXPECT_EQ(*names, std::vector<std::string>{"\\\\.\\scsi0,ZQ410,Dorvane,2.50,3"});
        connection.Close();
    }
    EXPECT_EQ(Status(), "00000000000");
    const std::string zqsimProgram = ZQSIM_PROGRAM;
    ASSERT_EQ(hdtest::RunCommand(zqsimProgram + " fail 0 0"), 0);
    EXPECT_EQ(Status().substr(0, 1), "1");
    ASSERT_EQ(hdtest::RunCommand(zqsimProgram + " fail 1 0"), 0);
    EXPECT_EQ(Status().substr(0, 1), "2");
    zqsim.Signal(SIGTERM);
    EXPECT_EQ(zqsim.Wait(), 0);
    EXPECT_EQ(Status(), "20000022000");

    spagent.Signal(SIGTERM);
    EXPECT_EQ(spagent.Wait(), 0);
    EXPECT_NE(spagent.Output().find("spagent: stopped"), std::string::npos);
}

TEST_F(SpAgentProgram, UsageAndOneAgentPerDataRoot)
{
    hdtest::DataRootProgram bad;
    ASSERT_TRUE(bad.Start(SPAGENT_PROGRAM, {"--port", "70000"}, "bad.out", "1"));
    EXPECT_EQ(bad.Wait(), 2);
    ASSERT_TRUE(spagenttest::StartSpagent(spagent, port));
    hdtest::DataRootProgram second;
    ASSERT_TRUE(second.Start(SPAGENT_PROGRAM, {"--port", std::to_string(hdtest::FreeLoopbackPort(SOCK_STREAM))},
                             "second.out", "1"));
    EXPECT_EQ(second.Wait(), 1);
    EXPECT_NE(second.Output().find("another spagent"), std::string::npos);
}

} // namespace

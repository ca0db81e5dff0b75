// The console's discovery against zqsim's controller behind spagent: through
// the default applet type (the agent protocol) and through libZQ410Disc.so.
#include "qelm/HostSystem.h"
#include "qelm/ToolsMenu.h"

#include "platform/dataroot/DataRoot.h"
#include "platform/net/Resolver.h"
#include "platform/ui/UiService.h"
#include "platform/win32/Clock.h"
#include "qelm/comm/TcpSocket.h"

#include "Programs.h"
#include "TestHome.h"
#include "support/SpAgentPrograms.h"
#include "support/DefaultAppletType.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <fstream>

#include <signal.h>

using namespace qelm;

namespace {

// Runs a simulated controller and the agent as separate programs for each test. Their data files,
// the port and the resolver are settled before the programs start, and TearDown takes back the
// resolver and the time scale, which hold for the whole process.
class ConsoleDiscovery : public ::testing::Test {
protected:
    void SetUp() override
    {
        hd::HelmdeckHome();
        // A controller of this test's own, not one a test before failed a disk of.
        std::error_code ec;
        std::filesystem::remove_all(hd::DataPath("zqsim"), ec);
        port = spagenttest::UseFreeSpagentPort();
        std::ofstream(hd::DataPath("zqclient.ini")) << "localhost|0|2\n127.0.0.1|0|2\n";
        // Names are looked up in this table alone, so no test depends on the network's name
        // service, and "bad host" stays unknown.
        auto table = std::make_shared<hd::net::TableResolver>();
        table->AddHost("localhost", "127.0.0.1");
        hd::net::SetResolver(table);
        // The agent's 30 s receive stays two real seconds.
        hd::win32::SetTimeScale(hdtest::MaxTimeScale(qelm::comm::CTcpSocket::kReceiveTimeoutMs));
        ASSERT_TRUE(peers.Start(port)) << zqsim.Output() << spagent.Output();
    }
    void TearDown() override
    {
        hd::win32::SetTimeScale(1);
        hd::net::SetResolver(nullptr);
        peers.Stop();
    }

    // The size check returns from this function before an empty list is indexed, but the calling
    // test goes on.
    static void ExpectTheController(const CHostSystem& host)
    {
        EXPECT_EQ(host.m_state, kDiscoveryFound) << host.m_errorText;
        EXPECT_EQ(host.m_errorText, "No Errors Found");
        ASSERT_EQ(host.m_entries.size(), 1u);
        EXPECT_EQ(host.m_entries[0]->name, "\\\\.\\scsi0");
        EXPECT_EQ(host.m_entries[0]->type, "ZQ410");
        EXPECT_EQ(host.m_entries[0]->thirdField, "Dorvane");
        EXPECT_EQ(host.m_entries[0]->agentVersion, "Helmdeck Text Agent, Version 2.2");
        EXPECT_EQ(host.m_address, 0x7F000001u);
    }

    std::uint16_t port = 0;
    // Declared before the two references below, which are bound to its members.
    spagenttest::SpAgentPeers peers;
    hdtest::DataRootProgram& zqsim = peers.zqsim;
    hdtest::DataRootProgram& spagent = peers.spagent;
    hd::ui::ScopedRecordingUi ui;
};

} // namespace

TEST_F(ConsoleDiscovery, TheDefaultAppletTypeFindsTheControllerThroughTheAgent)
{
    // The import comes before the list is built, which then holds the imported type. The macro
    // ends this test if a check inside the import fails.
    ASSERT_NO_FATAL_FAILURE(qelmtest::ImportDefaultAppletType());
    const AppletTypeList types;
    ASSERT_EQ(types.Types().size(), 1u);
    const AppletTool* tool = types.FindAppletType("ZQ410");
    ASSERT_TRUE(tool);
    EXPECT_EQ(tool->treeName, "ZQ410 Storage");
    EXPECT_EQ(tool->progId, "Zq410.Document");
    EXPECT_EQ(tool->portName, "spagent");
    EXPECT_EQ(tool->flags, kToolDefault | kToolAgentPort | kToolMonitorTask | kToolConfigureTask);

    const CHostSystem host("localhost", types);
    ExpectTheController(host);
    EXPECT_EQ(host.m_hostName, "localhost");
}

TEST_F(ConsoleDiscovery, TheRealLibraryFindsTheControllerAndTellsItsStatus)
{
    std::vector<std::unique_ptr<AppletType>> list;
    list.push_back(std::make_unique<AppletType>());
    list.back()->name = "ZQ410";
    auto tool = std::make_unique<AppletTool>();
    tool->flags = kToolDiscoveryLibrary | kToolMonitorTask | kToolConfigureTask;
    tool->discoveryDll = "ZQ410Disc.dll";
    // The reference stays valid after the moves: they hand on the pointer, not the tool, which
    // lives as long as types.
    AppletTool& library = *tool;
    list.back()->tools.push_back(std::move(tool));
    const AppletTypeList types(std::move(list));

    const CHostSystem host("localhost", types);
    ExpectTheController(host);
    EXPECT_EQ(library.CallGetSubsystemStatus("localhost", "\\\\.\\scsi0").value_or("none"), "00000000000");

    // The error text starts with the applet type's name, which tells whose search failed.
    const CHostSystem bad("bad host", types);
    EXPECT_EQ(bad.m_state, kDiscoveryNoAnswer);
    EXPECT_EQ(bad.m_errorText, "<ZQ410> Invalid Host\r\n");

    // The agent must have ended before the status is asked again. The same call that gave all
    // zeros then reports a failure instead of no value.
    spagent.Signal(SIGTERM);
    ASSERT_EQ(spagent.Wait(), 0);
    EXPECT_EQ(library.CallGetSubsystemStatus("localhost", "\\\\.\\scsi0").value_or("none"), "10000002000");
}

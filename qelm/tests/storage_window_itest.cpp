// The console opening a ZQ410 subsystem's storage window: the tree's default
// tool starts the applet host zqview as the embedded item of "Zq410.Document",
// which connects to the agent (zqagent over zqsim) and shows the controller.
#include "support/Console.h"

#include "qelm/NavdeskDoc.h"

#include "platform/dataroot/DataRoot.h"
#include "platform/ole/Ole.h"
#include "platform/process/Process.h"
#include "platform/win32/Handle.h"

#include "Programs.h"
#include "TestHome.h"
#include "ZqviewPeers.h"
#include "support/SpAgentPrograms.h"
#include "support/DefaultAppletType.h"

#include <gtest/gtest.h>

#include <fstream>

#include <signal.h>

using namespace qelm;
using qelmtest::ImageOf;

namespace {

HTREEITEM Child(CNavTree* tree, HTREEITEM parent, const std::string& label)
{
    for (HTREEITEM c = tree->GetChildItem(parent); c; c = tree->GetNextSiblingItem(c))
        if (tree->GetItemText(c).str() == label)
            return c;
    return nullptr;
}

TEST(StorageWindow, TheDefaultToolOpensZqviewAndClosingItShowsTheToolClosed)
{
    qelmtest::App();
    const auto suppressions = hdtest::TestHome() / "lsan.supp";
    std::ofstream(suppressions) << "leak:libfontconfig\nleak:libdbus\nleak:libglib\n";
    setenv("LSAN_OPTIONS", ("suppressions=" + suppressions.string()).c_str(), 1);
    const std::uint16_t port = spagenttest::UseFreeSpagentPort();
    zqviewtest::RealPeers peers; // keeps the spagent line
    std::string out;
    ASSERT_EQ(hdtest::RunCommand(hdtest::ShellQuote(ZQVIEW_PROGRAM) + " -Regserver", &out), 0) << out;
    ASSERT_NO_FATAL_FAILURE(qelmtest::ImportDefaultAppletType());
    ASSERT_TRUE(peers.Start());
    hdtest::DataRootProgram spagent;
    ASSERT_TRUE(spagenttest::StartSpagent(spagent, port)) << spagent.Output();

    qelmtest::Console c;
    // As "qelm -d 127.0.0.1 \\.\scsi0" asks: the host is added and the subsystem's storage window opened.
    c.tree->SendMessage(WM_NAV_CONNECT, reinterpret_cast<WPARAM>("127.0.0.1"),
                        reinterpret_cast<LPARAM>("\\\\.\\scsi0"));
    ASSERT_TRUE(c.HostsAnswered());
    HTREEITEM host = c.tree->FindNavItem(TVI_ROOT, kNavHost, 0x7F000001);
    ASSERT_NE(host, nullptr);
    HTREEITEM sub = Child(c.tree, host, "\\\\.\\scsi0");
    ASSERT_NE(sub, nullptr);
    HTREEITEM tool = Child(c.tree, sub, "ZQ410 Storage");
    ASSERT_NE(tool, nullptr);
    EXPECT_TRUE(c.Ui().Boxes().empty()) << c.Ui().Boxes().front().text;
    EXPECT_EQ(c.tree->OpenAppletCount(), 1);
    EXPECT_EQ(ImageOf(c.tree, tool), kImageToolOpen);

    // The user closes the storage window (the program's end destroys it, as a close does).
    auto* record = dynamic_cast<AppletToolRecord*>(c.tree->Record(tool));
    ASSERT_NE(record->item, nullptr);
    IDispatch* dispatch = record->item->GetDispatch();
    ASSERT_NE(dispatch, nullptr);
    HANDLE process = hd::ole::ServerProcess(dispatch);
    dispatch->Release();
    ASSERT_NE(process, nullptr);
    ::kill(static_cast<pid_t>(GetProcessId(process)), SIGTERM);
    CloseHandle(process);
    EXPECT_TRUE(hd::ui::WaitFor([&] { return c.tree->OpenAppletCount() == 0; }, 30000));
    EXPECT_EQ(ImageOf(c.tree, tool), kImageTool);
    EXPECT_EQ(c.tree->Record(tool)->kind & kNavAppletOpen, 0u);
}

} // namespace

// A host that the console asks while the person goes on working: Refresh
// System, Add System, a connect from the command line, the Properties of a
// host or a subsystem and the Open of a tool ask a host whose agent accepts
// and never answers. The window takes the person's next click
// while the host is asked, shows that it is asked, and File > Exit closes the
// console at once, the exchange ended rather than waited out.
#include "support/AppletTypesFor.h"
#include "support/Console.h"
#include "testsupport/MuteNameService.h"
#include "testsupport/PeerSockets.h"

#include "qelm/AddSystemDlg.h"
#include "qelm/AppletTypes.h"
#include "qelm/HostSystem.h"
#include "qelm/NavdeskApp.h"
#include "qelm/Resource.h"

#include "platform/dataroot/DataRoot.h"
#include "platform/net/Resolver.h"
#include "platform/ui/AfxInput.h"

#include "QtInput.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <string>

using namespace qelm;
using qelmtest::Console;

namespace {

constexpr const char* kLoopback = "127.0.0.1";
constexpr DWORD kLoopbackAddress = 0x7F000001;

POINT CenterOf(CNavTree* tree, HTREEITEM item)
{
    RECT r{};
    tree->EnsureVisible(item);
    tree->GetItemRect(item, &r, TRUE);
    return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

UINT OverlayOf(CNavTree* tree, HTREEITEM item) { return tree->GetItemState(item, TVIS_OVERLAYMASK); }

// The console with the ZQ410 type as the person's main window; false when
// it was not framed.
bool ShowConsole(Console& c)
{
    c.tree->SetAppletTypes(qelmtest::TypeList(qelmtest::Zq410Type()));
    c.tree->StopPollWorker(); // only the person's command asks the host
    qelmtest::App().m_pMainWnd = c.frame;
    c.frame->ShowWindow(SW_SHOW);
    return qelmtest::Framed(*c.frame);
}

// File > Exit: a close that waited out a time-out of an exchange would not
// end while the clock stands still.
void ExitAtOnce(Console& c)
{
    const HWND frame = c.frame->m_hWnd;
    EXPECT_TRUE(Console::ClosesWithoutTheClock(
        [&] { EXPECT_TRUE(hdtest::input::ChooseMenuItem(frame, {"File", "Exit"})); }))
        << "the close waited for the host";
    EXPECT_FALSE(IsWindow(frame));
    c.frame = nullptr;
    qelmtest::App().m_pMainWnd = nullptr;
}

struct Case {
    const char* name;
    const char* shot;   // the screen's name when screenshots are asked for
    const char* asking; // what the status bar names
    bool markedHost;    // the host item is in the tree and shows the mark
    std::function<void(Console&)> start;
    bool again = false; // the same command again meanwhile asks nothing more
};

TEST(HostPassTest, TheWindowAnswersWhileASilentHostIsAskedAndClosesAtOnce)
{
    hdtest::SilentAgent silent;
    ASSERT_NE(silent.Port(), 0);
    std::ofstream(hd::ServicesFile(), std::ios::trunc) << "spagent\t" << silent.Port() << "/tcp\n";

    const Case cases[] = {
        {"Refresh System", "52-asking-refresh", "Asking silent...", true,
         [](Console& c) {
             HTREEITEM array = c.AddSubsystem(kLoopback, "silent", "Array");
             HTREEITEM host = c.tree->GetParentItem(array);
             hdtest::input::Click(c.tree->m_hWnd, CenterOf(c.tree, host));
             ASSERT_EQ(c.tree->GetSelectedItem(), host);
             ASSERT_TRUE(hdtest::input::ChooseMenuItem(c.frame->m_hWnd, {"File", "Refresh System"}));
         }},
        {"Add System", "52-asking-add-system", "Asking 127.0.0.1...", false,
         [](Console& c) {
             ASSERT_TRUE(hdtest::input::ChooseMenuItem(c.frame->m_hWnd, {"File", "Add System..."}));
             CAddSystemDlg& dlg = c.frame->GetNavView()->AddSystemDialog();
             CWnd* edit = dlg.GetDlgItem(IDC_ADDSYS_HOST);
             ASSERT_NE(edit, nullptr);
             hdtest::input::Focus(edit->m_hWnd);
             hdtest::input::Type(edit->m_hWnd, kLoopback);
             ASSERT_TRUE(hdtest::input::ClickControl(dlg, IDC_ADDSYS_APPLY));
         }},
        // "qelm -d 127.0.0.1" reaching the running console.
        {"a connect from the command line", "52-asking-connect", "Asking 127.0.0.1...", false,
         [](Console& c) {
             c.tree->SendMessage(WM_NAV_CONNECT, reinterpret_cast<WPARAM>(kLoopback), 0);
         }},
        // The Properties sheets of a host and of a subsystem show what the
        // host's discovery finds, and Open checks the agent first.
        {"a host's Properties", "55-asking-host-properties", "Asking silent...", true,
         [](Console& c) {
             HTREEITEM host = c.tree->GetParentItem(c.AddSubsystem(kLoopback, "silent", "Array"));
             hdtest::input::Click(c.tree->m_hWnd, CenterOf(c.tree, host));
             ASSERT_EQ(c.tree->GetSelectedItem(), host);
             ASSERT_TRUE(hdtest::input::ChooseMenuItem(c.frame->m_hWnd, {"File", "Properties..."}));
         }, true},
        {"a subsystem's Properties", "55-asking-subsystem-properties", "Asking silent...", true,
         [](Console& c) {
             HTREEITEM array = c.AddSubsystem(kLoopback, "silent", "Array");
             hdtest::input::Click(c.tree->m_hWnd, CenterOf(c.tree, array));
             ASSERT_EQ(c.tree->GetSelectedItem(), array);
             ASSERT_TRUE(hdtest::input::ChooseMenuItem(c.frame->m_hWnd, {"File", "Properties..."}));
         }, true},
        {"a tool's Open", "55-asking-open", "Asking silent...", true,
         [](Console& c) {
             HTREEITEM tool = c.tree->GetChildItem(c.AddSubsystem(kLoopback, "silent", "Array"));
             ASSERT_NE(tool, nullptr);
             const POINT at = CenterOf(c.tree, tool);
             hdtest::input::Click(c.tree->m_hWnd, at);
             ASSERT_EQ(c.tree->GetSelectedItem(), tool);
             hdtest::input::DoubleClick(c.tree->m_hWnd, at);
         }, true},
    };
    int accepted = 0, closed = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Console c;
        ASSERT_TRUE(ShowConsole(c));

        // A sheet that waited for the host would come up only after its
        // exchange ended; it is cancelled so that the test goes on.
        bool sheetShown = false;
        hd::ui::OnSheetInitialised([&](CPropertySheet& sheet) {
            sheetShown = true;
            sheet.PressButton(PSBTN_CANCEL);
        });
        k.start(c);
        // The command returned to the person while the host is still asked.
        ASSERT_TRUE(hd::ui::WaitFor([&] { return silent.Accepted() > accepted; }, 60000));
        EXPECT_EQ(silent.ClosedByPeer(), closed) << "the window waited until the host's exchange ended";
        EXPECT_FALSE(sheetShown);
        EXPECT_TRUE(c.Ui().Boxes().empty()) << c.Ui().Boxes().front().text;
        EXPECT_EQ(c.tree->HostPassesRunning(), 1u);
        EXPECT_EQ(c.frame->StatusBar().GetPaneText(4).str(), k.asking);
        if (k.markedHost) {
            HTREEITEM host = c.tree->FindNavItem(TVI_ROOT, kNavHost, kLoopbackAddress);
            ASSERT_NE(host, nullptr);
            EXPECT_EQ(OverlayOf(c.tree, host), INDEXTOOVERLAYMASK(kOverlayAsking));
            EXPECT_TRUE(c.tree->IsBeingAsked(kLoopbackAddress));
        }
        if (k.again) {
            k.start(c);
            EXPECT_EQ(c.tree->HostPassesRunning(), 1u);
        }
        qelmtest::SaveScreenIfAsked(k.shot);

        // The person's next click is taken at once.
        HTREEITEM root = c.tree->GetRootItem();
        hdtest::input::Click(c.tree->m_hWnd, CenterOf(c.tree, root));
        EXPECT_EQ(c.tree->GetSelectedItem(), root);
        EXPECT_EQ(silent.ClosedByPeer(), closed);

        ExitAtOnce(c);
        // The console let go of the host's connection as it closed.
        EXPECT_TRUE(hd::ui::WaitFor([&] { return silent.ClosedByPeer() == silent.Accepted(); }, 60000));
        accepted = silent.Accepted();
        closed = silent.ClosedByPeer();
        hd::ui::ClearDialogInitActions();
    }
}

// "qelm -d slowhost": the console's window answers while the name service is
// asked for the command line's host, then while the host's silent agent is;
// File > Exit closes it at once in either wait.
TEST(HostPassTest, TheWindowAnswersWhileTheCommandLinesHostIsLookedUp)
{
    hdtest::SilentAgent silent;
    ASSERT_NE(silent.Port(), 0);
    std::ofstream(hd::ServicesFile(), std::ios::trunc) << "spagent\t" << silent.Port() << "/tcp\n";
    struct NameService {
        std::shared_ptr<hd::net::Resolver> before = hd::net::CurrentResolver();
        ~NameService() { hd::net::SetResolver(before); }
    } restore;
    for (const bool nameFound : {false, true}) {
        SCOPED_TRACE(nameFound ? "closed while the agent is asked" : "closed while the name is looked up");
        auto names = std::make_shared<hdtest::MuteNameService>(htonl(kLoopbackAddress));
        const int accepted = silent.Accepted();
        Console c;
        ASSERT_TRUE(ShowConsole(c));

        hd::net::SetResolver(names);
        qelmtest::App().m_lpCmdLine = "-d slowhost";
        qelmtest::App().ParseConnectArgs();
        qelmtest::App().m_lpCmdLine = "";
        EXPECT_EQ(c.frame->StatusBar().GetPaneText(4).str(), "Asking slowhost...")
            << "the window waited for the name service";
        ASSERT_TRUE(hd::ui::WaitFor([&] { return names->Waiting(); }, 60000));
        HTREEITEM root = c.tree->GetRootItem();
        hdtest::input::Click(c.tree->m_hWnd, CenterOf(c.tree, root));
        EXPECT_EQ(c.tree->GetSelectedItem(), root);

        if (nameFound) { // the host's agent is asked in its turn
            names->Release();
            ASSERT_TRUE(hd::ui::WaitFor([&] { return silent.Accepted() == accepted + 1; }, 60000));
            EXPECT_EQ(c.frame->StatusBar().GetPaneText(4).str(), "Asking slowhost...");
            EXPECT_EQ(c.tree->HostPassesRunning(), 1u);
        }
        ExitAtOnce(c);
        EXPECT_TRUE(hd::ui::WaitFor([&] { return silent.ClosedByPeer() == silent.Accepted(); }, 60000));
        // The look-up the console left ends on its own.
        names->Release();
        EXPECT_TRUE(hd::ui::WaitFor([&] { return !names->Waiting(); }, 60000));
        EXPECT_EQ(silent.Accepted(), accepted + (nameFound ? 1 : 0));
        hd::net::SetResolver(restore.before);
    }
}

} // namespace

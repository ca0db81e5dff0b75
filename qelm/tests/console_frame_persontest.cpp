// The console's main window on a desktop: under the window manager's frame
// its client area holds the menu, the bars and the navigation tree exactly,
// whichever of them the View menu shows; and the texts it shows at run time
// (a subsystem in the tree, the status bar's counters) fit.
#include "support/Console.h"

#include "qelm/NavdeskView.h"
#include "qelm/NavTree.h"

#include "platform/ui/Afx.h"
#include "platform/ui/UiService.h"

#include "QtInput.h"
#include "TextFit.h"

#include <gtest/gtest.h>

namespace {

using qelmtest::Console;
using qelmtest::Framed;

int ClientHeightOf(CWnd& w)
{
    CRect client;
    w.GetClientRect(&client);
    return client.Height();
}

TEST(ConsoleFrameTest, ClientAreaHoldsTheBarsAndTheTreeInsideTheWindowManagersFrame)
{
    Console c;
    c.tree->StopPollWorker();
    c.frame->SetNavPaneHeight(200);
    c.frame->ShowWindow(SW_SHOW);
    ASSERT_TRUE(Framed(*c.frame));
    hdtest::input::Settle();
    qelm::CNavdeskView* view = c.frame->GetNavView();
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(view->IsTreeVisible());
    ASSERT_TRUE(view->IsToolbarVisible());
    // The frame laid out as the View menu's commands lay it out, with the
    // tree and then without it.
    const int withTree = c.frame->ClientHeight(TRUE, TRUE);
    c.frame->LayOutPanes(TRUE, TRUE);
    EXPECT_TRUE(hd::ui::WaitFor([&] { return ClientHeightOf(*c.frame) == withTree; }, 20000))
        << "client " << ClientHeightOf(*c.frame) << " px high, wanted " << withTree;
    ASSERT_TRUE(hdtest::input::ChooseMenuItem(c.frame->m_hWnd, {"View", "Navigation Tree"}));
    ASSERT_FALSE(view->IsTreeVisible());
    const int withoutTree = c.frame->ClientHeight(FALSE, TRUE);
    EXPECT_TRUE(hd::ui::WaitFor([&] { return ClientHeightOf(*c.frame) == withoutTree; }, 20000))
        << "client " << ClientHeightOf(*c.frame) << " px high, wanted " << withoutTree;
    // Shown again, the tree has the room it had.
    ASSERT_TRUE(hdtest::input::ChooseMenuItem(c.frame->m_hWnd, {"View", "Navigation Tree"}));
    ASSERT_TRUE(view->IsTreeVisible());
    EXPECT_TRUE(hd::ui::WaitFor([&] { return ClientHeightOf(*c.frame) == withTree; }, 20000))
        << "client " << ClientHeightOf(*c.frame) << " px high, wanted " << withTree;
}

TEST(ConsoleFrameTest, SubsystemInTheTreeAndTheStatusBarFitTheirTexts)
{
    Console c;
    c.tree->StopPollWorker();
    ASSERT_NE(c.AddSubsystem("10.0.0.1", "alpha", "Disk Array 1"), nullptr);
    c.tree->ExpandBranch(TVI_ROOT);
    c.frame->ShowWindow(SW_SHOW);
    ASSERT_TRUE(Framed(*c.frame));
    hdtest::input::Settle();
    qelmtest::SaveScreenIfAsked("console-subsystem-and-status-bar");
    EXPECT_EQ(hdtest::TextsThatDoNotFit(*c.frame), std::vector<std::string>{});
}

} // namespace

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

#include <QApplication>
#include <QMenu>
#include <QMenuBar>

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
    // A View command, the panes it leaves shown and the client height then.
    const auto choose = [&](const char* item, bool tree, bool toolbar, int wanted) {
        SCOPED_TRACE(item);
        ASSERT_TRUE(hdtest::input::ChooseMenuItem(c.frame->m_hWnd, {"View", item}));
        ASSERT_EQ(view->IsTreeVisible() != FALSE, tree);
        ASSERT_EQ(view->IsToolbarVisible() != FALSE, toolbar);
        EXPECT_TRUE(hd::ui::WaitFor([&] { return ClientHeightOf(*c.frame) == wanted; }, 20000))
            << "client " << ClientHeightOf(*c.frame) << " px high, wanted " << wanted;
    };
    choose("Navigation Tree", false, true, c.frame->ClientHeight(FALSE, TRUE));
    // Shown again, the tree has the room it had.
    choose("Navigation Tree", true, true, withTree);
    // The toolbar hidden and shown again, twice: the window gives up the
    // bar's room and takes it back, and the tree keeps its own.
    const int withoutToolbar = c.frame->ClientHeight(TRUE, FALSE);
    ASSERT_LT(withoutToolbar, withTree);
    for (int cycle = 0; cycle < 2; ++cycle) {
        choose("Toolbar", true, false, withoutToolbar);
        choose("Toolbar", true, true, withTree);
    }
    qelmtest::SaveScreenIfAsked("55-console-toolbar-twice");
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

// Alt and the underlined letter of a menu's title open that menu: no two
// titles of the bar share a letter.
TEST(ConsoleFrameTest, EachMenuOfTheBarOpensWithItsOwnAltKey)
{
    Console c;
    c.tree->StopPollWorker();
    c.frame->ShowWindow(SW_SHOW);
    ASSERT_TRUE(Framed(*c.frame));
    hdtest::input::Settle();
    auto* bar = c.frame->Widget()->findChild<QMenuBar*>();
    ASSERT_NE(bar, nullptr);
    for (QAction* title : bar->actions()) {
        const QString text = title->text();
        const auto amp = text.indexOf('&');
        ASSERT_GE(amp, 0) << text.toStdString();
        SCOPED_TRACE(text.toStdString());
        const QChar letter = text.at(amp + 1).toUpper();
        hdtest::input::Key(c.frame->m_hWnd, static_cast<Qt::Key>(letter.unicode()), Qt::AltModifier);
        EXPECT_TRUE(hd::ui::WaitFor([&] { return QApplication::activePopupWidget() != nullptr; }, 5000));
        auto* open = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_NE(open, nullptr);
        EXPECT_EQ(open->menuAction(), title) << "opened " << open->title().toStdString();
        if (letter == 'E')
            qelmtest::SaveScreenIfAsked("55-console-alt-e");
        open->close();
        hdtest::input::Settle();
    }
}

} // namespace

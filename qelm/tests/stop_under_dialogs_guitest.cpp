// The console stopped (SIGTERM) while dialogs run over its main window: the
// dialogs end as their Cancel would, the handlers that opened them return,
// and only then does the main window go and the program's exit steps run.
#include "support/Console.h"

#include "qelm/EventSetupResource.h"
#include "qelm/NavdeskApp.h"
#include "qelm/Resource.h"
#include "qelm/db/ConsoleDb.h"

#include "platform/ui/Afx.h"
#include "platform/ui/UiService.h"

#include "QtInput.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>

#include <csignal>
#include <string>
#include <vector>

using namespace qelm;

namespace {

POINT ItemMiddle(CListBox* list, int index)
{
    RECT r{};
    list->GetItemRect(index, &r);
    return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

} // namespace

// The notification list's edit dialog, opened by the Edit button or by a
// double-click on the list (Qt's own handler is then still running under it),
// is up when the console is told to stop.
TEST(ConsoleStop, ASignalWhileListDialogsRunEndsThemFirstThenTheProgram)
{
    enum How { EditButton, DoubleClick };
    for (How how : {EditButton, DoubleClick}) {
        SCOPED_TRACE(how == EditButton ? "Edit button" : "double-click");
        qelmtest::App();
        qelmtest::Console c;
        ASSERT_NE(c.frame, nullptr);
        ASSERT_EQ(AfxGetMainWnd(), c.frame);
        c.frame->ShowWindow(SW_SHOW);
        const HWND mainHandle = c.frame->m_hWnd;
        std::vector<std::string> steps;
        hd::ui::OnDialogInitialised(IDD_NOTIFICATION_LISTS, [&](CDialog& lists) {
            lists.ShowWindow(SW_SHOW);
            steps.push_back("lists");
            // The user acts once the dialog runs.
            QTimer::singleShot(0, [&lists, how] {
                auto* list = dynamic_cast<CListBox*>(lists.GetDlgItem(IDC_LISTS));
                ASSERT_NE(list, nullptr);
                const int at = list->FindStringExact(-1, "Default");
                ASSERT_GE(at, 0);
                if (how == DoubleClick) {
                    hdtest::input::DoubleClick(list->m_hWnd, ItemMiddle(list, at));
                } else {
                    hdtest::input::Click(list->m_hWnd, ItemMiddle(list, at));
                    ASSERT_TRUE(hdtest::input::ClickControl(lists, IDC_LIST_EDIT));
                }
            });
        });
        hd::ui::OnDialogInitialised(IDD_EDIT_NOTIFICATION_LIST, [&](CDialog& edit) {
            edit.ShowWindow(SW_SHOW);
            steps.push_back("edit");
            ::raise(SIGTERM);
        });
        QTimer::singleShot(0, [&] { c.frame->PostMessage(WM_COMMAND, ID_NOTIFICATION_LIST); });
        // A hang detector, not a timing: a loop that never ends fails the case.
        QTimer hang;
        hang.setSingleShot(true);
        QObject::connect(&hang, &QTimer::timeout, [] { QCoreApplication::exit(99); });
        hang.start(120000);
        // The program's loop: the signal ends it, and then its exit steps run.
        const int code = qelmtest::App().Run();
        hang.stop();
        hd::ui::ClearDialogInitActions();
        EXPECT_EQ(code, 0);
        EXPECT_EQ(steps, (std::vector<std::string>{"lists", "edit"}));
        EXPECT_EQ(CWnd::FromHandle(mainHandle), nullptr);
        EXPECT_EQ(hd::ui::ActiveModalDialog(), nullptr);
        EXPECT_EQ(AfxGetMainWnd(), nullptr);
        c.frame = nullptr;
    }
}

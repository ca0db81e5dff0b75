// On a screen, message boxes and pop-up menus run loops of their own: a
// window closed from outside while one of them is up over it ends the box as
// its Cancel would (No where it has no Cancel) and closes the menu without a
// choice, and the window goes only after the handler that opened them. So do
// the dialogs Qt's print dialog opens over itself, and a wait for a peer,
// during which what a person does goes nowhere.
#include "platform/ui/Afx.h"
#include "platform/ui/UiService.h"
#include "platform/win32/Blocking.h"
#include "support/ModuleTest.h"

#include "QtInput.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QMenu>
#include <QMessageBox>
#include <QPrintDialog>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

#include <functional>

#include <poll.h>
#include <unistd.h>

using namespace hd::ui;
namespace input = hdtest::input;

namespace {

constexpr UINT IDD_CLOSED = 600;
constexpr UINT ID_CHOICE = 601;

HINSTANCE Module()
{
    static HINSTANCE module = [] {
        ResourceModule m;
        m.name = "closedperson";
        DialogTemplate d;
        d.caption = "Closed From Outside";
        d.cx = 160;
        d.cy = 60;
        d.controls = {rc::DefPushButton("OK", IDOK, 50, 40, 50, 14), rc::PushButton("Cancel", IDCANCEL, 105, 40, 50, 14)};
        m.dialogs[IDD_CLOSED] = d;
        return RegisterResources(m);
    }();
    return module;
}

// The top-level widget of the given kind that is up, or null.
template <class T>
T* Showing()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* t = qobject_cast<T*>(w); t && t->isVisible())
            return t;
    return nullptr;
}

class ClosedUnderLoops : public uitest::ModuleTest {
protected:
    ClosedUnderLoops() : ModuleTest(Module) {}
    void SetUp() override
    {
        ModuleTest::SetUp();
        m_previous = SetUiService(nullptr); // the program's own boxes
        ASSERT_FALSE(NoScreen());
        ASSERT_NO_FATAL_FAILURE(ShowWindowAgain());
    }
    // Shows the window (again, once a case has closed it).
    void ShowWindowAgain()
    {
        if (WindowLives())
            return;
        ASSERT_TRUE(window.Create(IDD_CLOSED, nullptr));
        window.ShowWindow(SW_SHOW);
        handle = window.m_hWnd;
    }
    void TearDown() override
    {
        if (CWnd::FromHandle(handle) == &window)
            window.DestroyWindow();
        ModuleTest::TearDown();
        SetUiService(m_previous);
    }
    bool WindowLives() const { return CWnd::FromHandle(handle) != nullptr; }
    // Once `up` shows something, the window is closed from outside.
    void CloseWhenUp(std::function<bool()> up)
    {
        auto* poll = new QTimer;
        poll->setInterval(10);
        QObject::connect(poll, &QTimer::timeout, [this, poll, up] {
            if (!up())
                return;
            poll->stop();
            poll->deleteLater();
            closedWhileUp = true;
            window.DestroyWindow();
        });
        poll->start();
    }

    CDialog window;
    HWND handle = nullptr;
    bool closedWhileUp = false;

private:
    std::shared_ptr<UiService> m_previous;
};

TEST_F(ClosedUnderLoops, AMessageBoxAnswersAsItsCancelWould)
{
    struct Case {
        UINT type;
        int answer;
    };
    const Case cases[] = {{MB_YESNO | MB_ICONQUESTION, IDNO},
                          {MB_YESNOCANCEL, IDCANCEL},
                          {MB_OKCANCEL, IDCANCEL},
                          {MB_OK, IDOK}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        ASSERT_NO_FATAL_FAILURE(ShowWindowAgain());
        closedWhileUp = false;
        CloseWhenUp([] { return Showing<QMessageBox>() != nullptr; });
        EXPECT_EQ(MessageBoxA(handle, "Really?", "Closed", c.type), c.answer);
        EXPECT_TRUE(closedWhileUp);
        EXPECT_TRUE(WindowLives()) << "the window went under the box's handler";
        ProcessEvents();
        EXPECT_FALSE(WindowLives());
    }
}

TEST_F(ClosedUnderLoops, APopupMenuClosesWithoutAChoice)
{
    CMenu menu;
    ASSERT_TRUE(menu.CreatePopupMenu());
    menu.AppendMenu(MF_STRING, ID_CHOICE, "&Choice");
    CloseWhenUp([] { return Showing<QMenu>() != nullptr; });
    const BOOL chosen = menu.TrackPopupMenu(TPM_RETURNCMD, 100, 100, &window, nullptr);
    EXPECT_TRUE(closedWhileUp);
    EXPECT_EQ(chosen, 0);
    EXPECT_TRUE(WindowLives());
    ProcessEvents();
    EXPECT_FALSE(WindowLives());
}

// A dialog of Qt's own opened over the print dialog (the printer's
// properties, the file to print to) ends with it: the print dialog answers
// Cancel, and the window goes after the handler that asked for it.
TEST_F(ClosedUnderLoops, ThePrintDialogsOwnDialogsEndWithIt)
{
    struct Case {
        const char* button; // the print dialog's button that opens it
        const char* opened; // the class of what it opens
    };
    const Case cases[] = {{"fileBrowser", "QFileDialog"}, {"properties", "QPrintPropertiesDialog"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        ASSERT_NO_FATAL_FAILURE(ShowWindowAgain());
        closedWhileUp = false;
        bool clicked = false;
        auto* press = new QTimer;
        press->setInterval(10);
        QObject::connect(press, &QTimer::timeout, [press, &c, &clicked] {
            auto* dialog = Showing<QPrintDialog>();
            auto* button = dialog ? dialog->findChild<QAbstractButton*>(c.button) : nullptr;
            if (!button || !button->isVisible() || !button->isEnabled())
                return;
            // On the screen as a person sees it: mapped at its own size.
            QWindow* shown = dialog->windowHandle();
            if (!shown || !shown->isExposed() || shown->size() != dialog->size())
                return;
            press->stop();
            press->deleteLater();
            clicked = true;
            // A person's click on the button, on the screen (it returns once
            // what the button opened has ended).
            QWindow* screen = button->window()->windowHandle();
            const QPoint at = button->mapTo(button->window(), button->rect().center());
            QTest::mouseMove(screen, at);
            QTest::mouseClick(screen, Qt::LeftButton, Qt::NoModifier, at);
        });
        press->start();
        const char* opened = c.opened;
        CloseWhenUp([opened] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->isVisible() && w->inherits(opened))
                    return true;
            return false;
        });
        // Should nothing come up, the print dialog ends unanswered for the
        // test to fail rather than wait for ever.
        QObject guard;
        QTimer::singleShot(60000, &guard, [] {
            if (auto* dialog = Showing<QPrintDialog>())
                dialog->reject();
        });
        EXPECT_EQ(GetUiService()->PrintDialog(handle, 0), nullptr);
        EXPECT_TRUE(clicked);
        EXPECT_TRUE(closedWhileUp);
        EXPECT_TRUE(WindowLives()) << "the window went under the print dialog's handler";
        ProcessEvents();
        EXPECT_FALSE(WindowLives());
        for (QWidget* w : QApplication::topLevelWidgets())
            EXPECT_FALSE(w->isVisible() && qobject_cast<QDialog*>(w)) << w->metaObject()->className() << " still up";
    }
}

// A wait for a peer on the window's thread: the window's events go on, the
// wait cursor shows, a click goes nowhere; a close from outside leaves the
// wait first (it answers as cancelled) and the window goes after the handler.
TEST_F(ClosedUnderLoops, AWaitForAPeerHoldsInputAndIsLeftFirstByAClose)
{
    int peer[2];
    ASSERT_EQ(::pipe(peer), 0);
    const auto awaitPeer = [&] {
        pollfd p{peer[0], POLLIN, 0};
        ::poll(&p, 1, -1);
        char c;
        (void)::read(peer[0], &c, 1);
    };
    const auto answer = [&] {
        const char c = 1;
        (void)::write(peer[1], &c, 1);
    };
    int oks = 0;
    window.MapMessage(WM_COMMAND, [&oks](WPARAM w, LPARAM) -> LRESULT {
        if (LOWORD(w) == IDOK)
            ++oks;
        return 0;
    });

    bool waitCursor = false;
    int oksDuringWait = -1;
    QTimer::singleShot(0, [&] {
        waitCursor = QApplication::overrideCursor() && QApplication::overrideCursor()->shape() == Qt::WaitCursor;
        input::ClickControl(window, IDOK);
        oksDuringWait = oks;
        answer();
    });
    EXPECT_TRUE(hd::win32::RunBlocking(awaitPeer, answer));
    EXPECT_TRUE(waitCursor);
    EXPECT_EQ(oksDuringWait, 0) << "a click went through during the wait";
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    input::ClickControl(window, IDOK);
    EXPECT_EQ(oks, 1) << "the window takes clicks again after the wait";

    bool livedAfterClose = false;
    QTimer::singleShot(0, [&] {
        window.DestroyWindow();
        livedAfterClose = WindowLives();
    });
    EXPECT_FALSE(hd::win32::RunBlocking(awaitPeer, answer));
    EXPECT_TRUE(livedAfterClose);
    EXPECT_TRUE(WindowLives()) << "the window went under the waiting handler";
    ProcessEvents();
    EXPECT_FALSE(WindowLives());
    ::close(peer[0]);
    ::close(peer[1]);
}

} // namespace

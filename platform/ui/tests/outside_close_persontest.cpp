// On a screen, message boxes and pop-up menus run loops of their own: a
// window closed from outside while one of them is up over it ends the box as
// its Cancel would (No where it has no Cancel) and closes the menu without a
// choice, and the window goes only after the handler that opened them.
#include "platform/ui/Afx.h"
#include "platform/ui/UiService.h"
#include "support/ModuleTest.h"

#include <QApplication>
#include <QMenu>
#include <QMessageBox>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

using namespace hd::ui;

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
        if (!WindowLives()) {
            ASSERT_TRUE(window.Create(IDD_CLOSED, nullptr));
            window.ShowWindow(SW_SHOW);
            handle = window.m_hWnd;
        }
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

} // namespace

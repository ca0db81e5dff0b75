// A window destroyed from outside (a client's close, a signal) while modal
// loops run over it: the loops end first, innermost first, as their Cancel
// would end them, and the window goes once the handler that opened the
// outermost of them has returned.
#include "platform/ui/Afx.h"
#include "platform/ui/UiService.h"
#include "support/ModuleTest.h"

#include <gtest/gtest.h>

#include <QTimer>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace hd::ui;

namespace {

constexpr UINT IDD_CLOSE_TEST = 100;
constexpr UINT IDD_CLOSE_PAGE = 101;

HINSTANCE Module()
{
    static HINSTANCE module = [] {
        ResourceModule m;
        m.name = "outsideclosetest";
        DialogTemplate d;
        d.caption = "Over The Window";
        d.cx = 160;
        d.cy = 60;
        d.controls = {rc::DefPushButton("OK", IDOK, 50, 40, 50, 14), rc::PushButton("Cancel", IDCANCEL, 105, 40, 50, 14)};
        m.dialogs[IDD_CLOSE_TEST] = d;
        DialogTemplate page;
        page.caption = "Page";
        page.cx = 160;
        page.cy = 60;
        m.dialogs[IDD_CLOSE_PAGE] = page;
        return RegisterResources(m);
    }();
    return module;
}

// What happened, in order.
std::vector<std::string>& Steps()
{
    static std::vector<std::string> steps;
    return steps;
}

// A modal dialog that notes its Cancel; one that refuses it stays up.
class NotingDialog : public CDialog {
public:
    NotingDialog(std::string name, CWnd* parent, bool refusesCancel = false)
        : CDialog(IDD_CLOSE_TEST, parent), m_name(std::move(name)), m_refuses(refusesCancel)
    {
    }
    ~NotingDialog() override { *m_alive = false; }
    std::function<void(NotingDialog&)> onShown;
    BOOL OnInitDialog() override
    {
        CDialog::OnInitDialog();
        if (onShown)
            QTimer::singleShot(0, [this, alive = m_alive] {
                if (*alive && m_hWnd)
                    onShown(*this);
            });
        return TRUE;
    }
    void OnCancel() override
    {
        Steps().push_back(m_name + " cancelled");
        if (!m_refuses)
            CDialog::OnCancel();
    }

private:
    std::string m_name;
    bool m_refuses;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

class OutsideClose : public uitest::ModuleTest {
protected:
    OutsideClose() : ModuleTest(Module) {}
    void SetUp() override
    {
        ModuleTest::SetUp();
        Steps().clear();
        ASSERT_TRUE(window.Create(IDD_CLOSE_TEST, nullptr));
        handle = window.m_hWnd;
    }
    void TearDown() override
    {
        if (CWnd::FromHandle(handle) == &window)
            window.DestroyWindow();
        ModuleTest::TearDown();
    }
    bool WindowLives() const { return CWnd::FromHandle(handle) != nullptr; }
    // Closes the window from outside, as a client's close or a signal does.
    void CloseFromOutside()
    {
        Steps().push_back("close");
        window.DestroyWindow();
        Steps().push_back(WindowLives() ? "window waits" : "window gone");
    }

    ScopedRecordingUi ui; // lets the dialogs run
    CDialog window;       // the window closed from outside
    HWND handle = nullptr;
};

TEST_F(OutsideClose, TheDialogsOverTheWindowEndAsCancelThenTheWindowGoes)
{
    struct Case {
        const char* name;
        bool nested;          // a second dialog over the first
        bool refusesCancel;   // the dialog's Cancel keeps it up
        std::vector<std::string> steps;
    };
    const std::vector<Case> cases = {
        {"one dialog", false, false, {"close", "outer cancelled", "window waits", "outer returned 2"}},
        {"a dialog over a dialog", true, false,
         {"close", "inner cancelled", "outer cancelled", "window waits", "inner returned 2", "outer returned 2"}},
        {"a dialog whose Cancel keeps it up", false, true,
         {"close", "outer cancelled", "window waits", "outer returned 2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!WindowLives()) {
            ASSERT_TRUE(window.Create(IDD_CLOSE_TEST, nullptr));
            handle = window.m_hWnd;
        }
        Steps().clear();
        bool livedAfterOuter = false;
        NotingDialog outer("outer", &window, c.refusesCancel);
        NotingDialog inner("inner", &outer);
        if (c.nested) {
            outer.onShown = [&](NotingDialog&) {
                inner.onShown = [&](NotingDialog&) { CloseFromOutside(); };
                Steps().push_back("inner returned " + std::to_string(inner.DoModal()));
            };
        } else {
            outer.onShown = [&](NotingDialog&) { CloseFromOutside(); };
        }
        Steps().push_back("outer returned " + std::to_string(outer.DoModal()));
        livedAfterOuter = WindowLives();
        EXPECT_EQ(Steps(), c.steps);
        EXPECT_TRUE(livedAfterOuter) << "the window went before the handler that opened its dialog returned";
        ProcessEvents();
        EXPECT_FALSE(WindowLives());
        EXPECT_EQ(ActiveModalDialog(), nullptr);
    }
}

TEST_F(OutsideClose, ADialogAskedForWhileTheWindowClosesAnswersCancelUnseen)
{
    int late = -1;
    bool lateRan = false;
    NotingDialog outer("outer", &window);
    outer.onShown = [&](NotingDialog&) {
        CloseFromOutside();
        NotingDialog another("late", &window);
        another.onShown = [&](NotingDialog& d) {
            lateRan = true;
            d.EndDialog(IDOK);
        };
        late = static_cast<int>(another.DoModal());
    };
    EXPECT_EQ(outer.DoModal(), IDCANCEL);
    EXPECT_EQ(late, IDCANCEL);
    ProcessEvents();
    EXPECT_FALSE(lateRan) << "a dialog ran over a window that was closing";
    EXPECT_FALSE(WindowLives());
}

TEST_F(OutsideClose, AModalSheetOverTheWindowEndsAsCancel)
{
    CPropertyPage page(IDD_CLOSE_PAGE);
    CPropertySheet sheet("Sheet", &window);
    sheet.AddPage(&page);
    QTimer::singleShot(0, [&] { CloseFromOutside(); });
    EXPECT_EQ(sheet.DoModal(), IDCANCEL);
    EXPECT_TRUE(WindowLives());
    ProcessEvents();
    EXPECT_FALSE(WindowLives());
}

// A modal sheet opened from a dialog is, while it runs, the innermost modal
// dialog (tests find the window they drive with it), and the dialog under it
// is so again once the sheet has ended; a close from outside ends both.
TEST_F(OutsideClose, AModalSheetOverADialogIsTheInnermostModalDialogUntilItEnds)
{
    HWND sheetHandle = nullptr;
    HWND whileSheetRuns = nullptr;
    HWND afterSheet = nullptr;
    HWND outerHandle = nullptr;
    NotingDialog outer("outer", &window);
    CPropertyPage page(IDD_CLOSE_PAGE);
    CPropertySheet sheet("Sheet", &outer);
    sheet.AddPage(&page);
    outer.onShown = [&](NotingDialog& d) {
        outerHandle = d.m_hWnd;
        QTimer::singleShot(0, [&] {
            sheetHandle = sheet.m_hWnd;
            whileSheetRuns = ActiveModalDialog();
            CloseFromOutside();
        });
        Steps().push_back("sheet returned " + std::to_string(sheet.DoModal()));
        afterSheet = ActiveModalDialog();
    };
    Steps().push_back("outer returned " + std::to_string(outer.DoModal()));
    EXPECT_EQ(Steps(), (std::vector<std::string>{"close", "outer cancelled", "window waits", "sheet returned 2",
                                                 "outer returned 2"}));
    ASSERT_NE(sheetHandle, nullptr);
    EXPECT_EQ(whileSheetRuns, sheetHandle);
    EXPECT_EQ(afterSheet, outerHandle);
    EXPECT_EQ(ActiveModalDialog(), nullptr);
    ProcessEvents();
    EXPECT_FALSE(WindowLives());
}

// A window that no loop runs over goes at once, while a dialog over another
// window stays up.
TEST_F(OutsideClose, AWindowNoDialogRunsOverGoesAtOnce)
{
    CDialog other;
    ASSERT_TRUE(other.Create(IDD_CLOSE_TEST, nullptr));
    const HWND otherHandle = other.m_hWnd;
    bool otherGoneAtOnce = false;
    bool dialogStillUp = false;
    NotingDialog over("over", &window);
    over.onShown = [&](NotingDialog& d) {
        other.DestroyWindow();
        otherGoneAtOnce = CWnd::FromHandle(otherHandle) == nullptr;
        dialogStillUp = ActiveModalDialog() == d.m_hWnd;
        d.EndDialog(IDOK);
    };
    EXPECT_EQ(over.DoModal(), IDOK);
    EXPECT_TRUE(otherGoneAtOnce);
    EXPECT_TRUE(dialogStillUp);
    EXPECT_TRUE(WindowLives());
}

} // namespace

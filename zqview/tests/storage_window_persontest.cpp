// The applet host's storage window on a desktop, over the real peers, as a
// person uses it: a refused password, the menus' plain commands, a window
// made smaller than its form, and the controller's sheet beside the window.
#include "support/StorageWindow.h"
#include "support/ZqviewPeers.h"

#include "zqview/MainFrame.h"
#include "zqview/Resource.h"
#include "zqview/ZqviewApp.h"
#include "zqview/ZqviewDoc.h"
#include "zqview/ZqviewView.h"

#include "Programs.h"
#include "QtInput.h"

#include "platform/ui/Afx.h"
#include "platform/ui/UiService.h"
#include "platform/win32/Clock.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QScrollBar>
#include <QTimer>
#include <QWidget>
#include <QApplication>
#include <QRadioButton>

#include <cstdlib>
#include <string>
#include <vector>

using namespace zqview;
using zqviewtest::WaitUntil;

namespace {

constexpr int kPasswordEdit = 9476;     // the Security Check's password
constexpr int kControllerPicture = 8546; // the form's controller picture
constexpr int kDeviceGrid = 8552;
constexpr int kDeviceCount = 9469;      // the form's "(%d):" beside "Devices"

std::string TextOf(CWnd* window)
{
    CString text;
    if (window)
        window->GetWindowText(text);
    return text.str();
}

// The first number in a text (-1 when it has none).
int NumberIn(const std::string& text)
{
    const std::size_t at = text.find_first_of("0123456789");
    return at == std::string::npos ? -1 : std::atoi(text.c_str() + at);
}

class StorageWindowPerson : public ::testing::Test {
protected:
    void SetUp() override
    {
        RegisterZqviewResources();
        hd::win32::SetTimeScale(10);
        std::string output;
        ASSERT_EQ(hdtest::RunCommand(std::string(ZQAGENT_PROGRAM) + " password", &output, "secret\n"), 0) << output;
        ASSERT_TRUE(peers.Start());
        doc = zqviewtest::OpenStorageWindow();
        ASSERT_NE(doc, nullptr);
        frame = doc->Frame();
        frame->ShowWindow(SW_SHOW);
        ASSERT_TRUE(hd::ui::WaitFor([&] { return frame->Widget()->isActiveWindow(); }, 20000));
        // The program's idle time: its bars follow the page's commands and mode.
        const HWND frameHandle = frame->m_hWnd;
        idle.setInterval(250);
        QObject::connect(&idle, &QTimer::timeout, [frameHandle] {
            if (auto* f = dynamic_cast<CFrameWnd*>(CWnd::FromHandle(frameHandle)))
                f->UpdateControlBars();
        });
        idle.start();
        hdtest::input::Settle();
    }
    void TearDown() override
    {
        idle.stop();
        if (doc) {
            doc->Close(OLECLOSE_NOSAVE);
            doc->Release();
        }
        hd::ui::ProcessEvents(50);
        hd::win32::SetTimeScale(1);
    }
    CWnd* Form() const { return doc && doc->View() ? doc->View()->PageWindow() : nullptr; }

    hd::ui::ScopedRecordingUi ui;
    zqviewtest::RealPeers peers;
    CZqviewDoc* doc = nullptr;
    CMainFrame* frame = nullptr;
    QTimer idle;
};

// A wrong password for Make Changes: while "Incorrect Password" is up, the
// status bar does not claim the change rights that were just refused.
TEST_F(StorageWindowPerson, TheStatusBarClaimsNoChangeRightsWhileIncorrectPasswordIsUp)
{
    int checks = 0;
    bool busy = false;
    std::string shownWhileRefused;
    bool refusedSeen = false;
    int readingTicks = 0; // of the person's timer while the message is up
    QTimer person;
    person.setInterval(20);
    QObject::connect(&person, &QTimer::timeout, [&] {
        const HWND dialog = hd::ui::ActiveModalDialog();
        if (busy || !dialog)
            return;
        busy = true;
        CWnd* box = CWnd::FromHandle(dialog);
        const std::string caption = TextOf(box);
        if (caption == "Security Check" && checks++ == 0) {
            // The person types a wrong password and presses OK; the agent
            // takes a moment to answer, as one across a network does.
            hdtest::input::Focus(box->GetDlgItem(kPasswordEdit)->m_hWnd);
            hdtest::input::Type(box->m_hWnd, "wrong");
            ASSERT_TRUE(peers.PauseAgent());
            QTimer::singleShot(1000, [this] { peers.ResumeAgent(); });
            hdtest::input::ClickControl(*box, IDOK);
        } else if (caption == "Security Check") {
            hdtest::input::ClickControl(*box, IDCANCEL); // no second try
        } else if (caption == "Incorrect Password" && ++readingTicks >= 75) {
            // What the window shows once the person has read the message for
            // a while (the bars follow the page at the program's idle time).
            refusedSeen = true;
            shownWhileRefused = frame->StatusBar().GetPaneText(0).str();
            hd::ui::SaveScreenIfAsked("storage-window-incorrect-password");
            hdtest::input::ClickControl(*box, IDOK);
        }
        busy = false;
    });
    person.start();
    EXPECT_TRUE(hdtest::input::ChooseMenuItem(frame->m_hWnd, {"Security", "Make Changes..."}));
    person.stop();
    ASSERT_TRUE(refusedSeen);
    EXPECT_NE(shownWhileRefused, "Make Changes");
    EXPECT_TRUE(WaitUntil([&] { return frame->StatusBar().GetPaneText(0) == "View Only"; }))
        << frame->StatusBar().GetPaneText(0).str();
}

// The menus a person opens show a check box only beside a command that is
// checked: File > Print, Save Configuration..., Storage > Add Virtual
// Disk..., Clear draw none.
TEST_F(StorageWindowPerson, PlainMenuCommandsDrawNoCheckBoxes)
{
    auto* bar = frame->Widget()->findChild<QMenuBar*>();
    ASSERT_NE(bar, nullptr);
    for (const char* title : {"File", "Storage", "Security", "View"}) {
        SCOPED_TRACE(title);
        ASSERT_TRUE(hdtest::input::ChooseMenuItem(frame->m_hWnd, {title}));
        QMenu* menu = nullptr;
        for (QAction* a : bar->actions())
            if (a->text().remove('&') == title)
                menu = a->menu();
        ASSERT_NE(menu, nullptr);
        ASSERT_TRUE(WaitUntil([&] { return menu->isVisible(); }));
        if (std::string(title) == "File")
            hd::ui::SaveScreenIfAsked("storage-window-file-menu");
        std::vector<std::string> boxed;
        int plain = 0;
        for (QAction* a : menu->actions()) {
            if (a->isSeparator() || a->menu())
                continue;
            if (a->isCheckable() && !a->isChecked())
                boxed.push_back(a->text().toStdString());
            if (!a->isCheckable())
                ++plain;
        }
        EXPECT_EQ(boxed, std::vector<std::string>{});
        if (std::string(title) != "View") {
            EXPECT_GT(plain, 0);
        }
        menu->close();
        hdtest::input::Settle();
    }
}

// A window made smaller than its form shows scroll bars, and through them a
// person reaches the bottom right corner of the device grid.
TEST_F(StorageWindowPerson, AWindowSmallerThanItsFormScrollsToAllOfIt)
{
    CZqviewView* view = doc->View();
    ASSERT_NE(view, nullptr);
    CWnd* form = Form();
    ASSERT_NE(form, nullptr);
    CWnd* grid = form->GetDlgItem(kDeviceGrid);
    ASSERT_NE(grid, nullptr);
    // At its first size everything shows, without bars.
    EXPECT_FALSE(view->HorizontalBar().m_hWnd && view->HorizontalBar().IsWindowVisible());
    EXPECT_FALSE(view->VerticalBar().m_hWnd && view->VerticalBar().IsWindowVisible());

    frame->MoveWindow(40, 40, 420, 300); // as the window manager does when the person drags an edge
    hdtest::input::Settle();
    ASSERT_TRUE(WaitUntil([&] {
        return view->VerticalBar().m_hWnd && view->VerticalBar().IsWindowVisible() && view->HorizontalBar().m_hWnd &&
               view->HorizontalBar().IsWindowVisible();
    }));
    hd::ui::SaveScreenshotIfAsked(frame->m_hWnd, "storage-window-small-with-scroll-bars");
    // The person pages both bars to their ends with clicks in their troughs.
    for (CScrollBar* bar : {&view->VerticalBar(), &view->HorizontalBar()}) {
        auto* qbar = qobject_cast<QScrollBar*>(bar->Widget());
        ASSERT_NE(qbar, nullptr);
        CRect r;
        bar->GetClientRect(&r);
        const POINT end = qbar->orientation() == Qt::Vertical ? POINT{r.Width() / 2, r.bottom - 20}
                                                              : POINT{r.right - 20, r.Height() / 2};
        for (int i = 0; i < 40 && qbar->value() < qbar->maximum(); ++i)
            hdtest::input::Click(bar->m_hWnd, end);
        EXPECT_EQ(qbar->value(), qbar->maximum());
    }
    hdtest::input::Settle();
    hd::ui::SaveScreenshotIfAsked(frame->m_hWnd, "storage-window-small-scrolled-to-the-end");
    // The grid's bottom right corner is inside what the view shows, left of
    // and above the bars.
    CRect gridRect, shown, vertical, horizontal;
    grid->GetWindowRect(&gridRect);
    view->GetWindowRect(&shown);
    view->VerticalBar().GetWindowRect(&vertical);
    view->HorizontalBar().GetWindowRect(&horizontal);
    EXPECT_LE(gridRect.right, vertical.left);
    EXPECT_LE(gridRect.bottom, horizontal.top);
    EXPECT_GE(gridRect.right, shown.left);
    EXPECT_GE(gridRect.bottom, shown.top);

    // Large again: the bars go and the form lies where it began.
    frame->MoveWindow(40, 40, 900, 700);
    hdtest::input::Settle();
    EXPECT_TRUE(WaitUntil([&] { return !view->VerticalBar().IsWindowVisible(); }));
    EXPECT_FALSE(view->HorizontalBar().IsWindowVisible());
    CRect formRect;
    form->GetWindowRect(&formRect);
    EXPECT_EQ(formRect.TopLeft().x, shown.left);
    EXPECT_EQ(formRect.TopLeft().y, shown.top);
}

// The controller's sheet, opened from the View menu with the controller
// chosen, counts the devices the window shows.
TEST_F(StorageWindowPerson, TheControllerSheetCountsTheDevicesTheWindowShows)
{
    CWnd* form = Form();
    ASSERT_NE(form, nullptr);
    const int shownInWindow = NumberIn(TextOf(form->GetDlgItem(kDeviceCount)));
    ASSERT_GT(shownInWindow, 0);
    CWnd* picture = form->GetDlgItem(kControllerPicture);
    ASSERT_NE(picture, nullptr);
    hdtest::input::Click(picture->m_hWnd, hdtest::input::Middle(picture->m_hWnd));
    ASSERT_TRUE(hdtest::input::ChooseMenuItem(frame->m_hWnd, {"View", "Properties"}));
    // The sheet as the person sees it: the radio of the device list on its
    // Details page.
    QWidget* sheet = nullptr;
    ASSERT_TRUE(WaitUntil([&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible() && w->windowTitle().startsWith("Properties"))
                sheet = w;
        return sheet != nullptr;
    }));
    QRadioButton* devices = nullptr;
    for (QRadioButton* radio : sheet->findChildren<QRadioButton*>())
        if (radio->text().contains("devices"))
            devices = radio;
    ASSERT_NE(devices, nullptr);
    const std::string caption = devices->text().toStdString();
    hd::ui::SaveScreenIfAsked("storage-window-controller-sheet");
    EXPECT_EQ(NumberIn(caption), shownInWindow) << caption << " beside " << TextOf(form->GetDlgItem(kDeviceCount));
    sheet->close();
    hdtest::input::Settle();
}

} // namespace

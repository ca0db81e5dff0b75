// A storage window on a desktop whose agent has gone: a person who asks for a
// change finds the window saying that the agent cannot be reached, in its
// status bar and in a box, and no Add Virtual Disk dialog over an agent that
// is not there; once the agent is back, Make Changes reaches it again.
#include "support/StorageWindow.h"
#include "support/ZqviewPeers.h"

#include "zqview/MainFrame.h"
#include "zqview/Resource.h"
#include "zqview/ZqviewApp.h"
#include "zqview/ZqviewDoc.h"

#include "Programs.h"
#include "QtInput.h"

#include "platform/ui/UiService.h"
#include "platform/win32/Clock.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

using namespace zqview;
using zqviewtest::CaptionOf;
using zqviewtest::WaitUntil;
namespace input = hdtest::input;

namespace {

constexpr int kPasswordEdit = 9476; // the Security Check dialog's password
constexpr const char* kGone = "zqtest agent communication lost.";

// The whole screen, as a person sees it, when screenshots are asked for.
void SaveScreenIfAsked(const std::string& name)
{
    const char* dir = std::getenv("HELMDECK_SCREENSHOT_DIR");
    if (!dir || !*dir || !QGuiApplication::primaryScreen())
        return;
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    QGuiApplication::primaryScreen()->grabWindow(0).save(
        QString::fromStdString((std::filesystem::path(dir) / (name + ".png")).string()), "PNG");
}

// What comes up over the window while a command runs, answered as a person
// would: the password typed into Security Check and Enter, a box read and
// closed with Escape, any other dialog closed with Escape.
class Answers {
public:
    explicit Answers(std::string boxShot = {}) : m_boxShot(std::move(boxShot))
    {
        m_timer.setInterval(20);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { Serve(); });
        m_timer.start();
    }

    std::vector<std::string> boxes;   // the texts of the boxes shown
    std::vector<std::string> dialogs; // the captions of the dialogs shown

    bool BoxSaid(const std::string& text) const
    {
        return std::any_of(boxes.begin(), boxes.end(),
                           [&](const std::string& b) { return b.find(text) != std::string::npos; });
    }
    bool DialogCameUp(const std::string& caption) const
    {
        return std::any_of(dialogs.begin(), dialogs.end(),
                           [&](const std::string& d) { return d.rfind(caption, 0) == 0; });
    }

private:
    void Serve()
    {
        if (m_serving)
            return; // the answer itself runs events
        m_serving = true;
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()); box && box->isVisible()) {
            // Read once the window manager has put it on the screen.
            if (!box->windowHandle() || !box->windowHandle()->isExposed()) {
                m_serving = false;
                return;
            }
            hd::ui::ProcessEvents(0);
            boxes.push_back(box->text().toStdString());
            if (boxes.size() == 1 && !m_boxShot.empty())
                SaveScreenIfAsked(m_boxShot);
            // Escape: a question's No, a notice's OK.
            QTest::keyClick(box, Qt::Key_Escape);
        } else if (const HWND dialog = hd::ui::ActiveModalDialog(); dialog && dialog != m_answered) {
            m_answered = dialog;
            const std::string caption = CaptionOf(dialog);
            dialogs.push_back(caption);
            CWnd* password = CWnd::FromHandle(dialog)->GetDlgItem(kPasswordEdit);
            if (caption == "Security Check" && password) {
                input::Focus(password->m_hWnd);
                input::Type(password->m_hWnd, "secret");
                input::Key(dialog, Qt::Key_Return);
            } else {
                input::Key(dialog, Qt::Key_Escape);
            }
        }
        m_serving = false;
    }

    std::string m_boxShot;
    QTimer m_timer;
    bool m_serving = false;
    HWND m_answered = nullptr;
};

class AgentGone : public ::testing::Test {
protected:
    void SetUp() override
    {
        RegisterZqviewResources();
        m_previous = hd::ui::SetUiService(nullptr); // the program's own boxes, on the screen
        std::string output;
        ASSERT_EQ(hdtest::RunCommand(std::string(ZQAGENT_PROGRAM) + " password", &output, "secret\n"), 0) << output;
        ASSERT_TRUE(peers.Start());
    }
    void TearDown() override
    {
        hd::ui::ProcessEvents(50);
        hd::ui::SetUiService(m_previous);
    }

    // The text of the status bar's message pane, after the frame's idle
    // update (which the program's idle time runs).
    static std::string StatusText(CMainFrame* frame)
    {
        frame->SendMessage(WM_IDLEUPDATECMDUI, TRUE, 0);
        hd::ui::ProcessEvents(0);
        return frame->StatusBar().GetPaneText(0).str();
    }
    // Whether the toolbar's Add Virtual Disk button can be pressed.
    static bool AddVirtualDiskOffered(CMainFrame* frame)
    {
        frame->SendMessage(WM_IDLEUPDATECMDUI, TRUE, 0);
        return frame->ToolBar().IsButtonEnabled(ID_PAGE_ADD_VIRTUAL_DISK) != FALSE;
    }

    // Moves the pointer over the devices' grid (the middle of the window,
    // shifted by `shift` pixels), as a person's hand does.
    static void PointAtTheDevices(CMainFrame* frame, int shift = 0)
    {
        CRect client;
        frame->GetClientRect(&client);
        const POINT over{client.Width() / 2 + shift, client.Height() / 2 + shift};
        QPoint local;
        QWidget* widget = input::WidgetAt(frame->m_hWnd, over, &local);
        ASSERT_NE(widget, nullptr);
        QTest::mouseMove(widget, local);
        input::Settle();
    }

    zqviewtest::RealPeers peers;
    std::shared_ptr<hd::ui::UiService> m_previous;
};

TEST_F(AgentGone, TheWindowSaysItsAgentHasGoneAndAddVirtualDiskTellsIt)
{
    CZqviewDoc* doc = zqviewtest::OpenStorageWindow();
    ASSERT_NE(doc, nullptr);
    CMainFrame* frame = doc->Frame();
    frame->ShowWindow(SW_SHOW);
    frame->SetForegroundWindow();
    input::Settle();

    {
        // The person takes the change rights, giving the agent's password.
        Answers answers;
        ASSERT_TRUE(input::ChooseMenuItem(frame->m_hWnd, {"Security", "Make Changes..."}));
        EXPECT_TRUE(answers.DialogCameUp("Security Check"));
    }
    EXPECT_TRUE(WaitUntil([&] { return StatusText(frame) == "Make Changes"; })) << StatusText(frame);
    EXPECT_TRUE(AddVirtualDiskOffered(frame));
    // The pointer over a device: the status bar describes it.
    PointAtTheDevices(frame);
    EXPECT_TRUE(WaitUntil([&] { return StatusText(frame) != "Make Changes"; }));

    // The agent goes, as when its run is stopped.
    peers.KillAgent();
    {
        Answers answers("55a-add-virtual-disk-refused");
        ASSERT_TRUE(input::ChooseMenuItem(frame->m_hWnd, {"Storage", "Add Virtual Disk..."}));
        EXPECT_TRUE(answers.BoxSaid(kGone)) << ::testing::PrintToString(answers.boxes);
        EXPECT_FALSE(answers.DialogCameUp("Add Virtual Disk"));
        EXPECT_FALSE(answers.BoxSaid("Configuration lock returned an unknown error"));
        EXPECT_EQ(answers.boxes.size(), 1u) << ::testing::PrintToString(answers.boxes);
    }
    // The window says so, and offers no change that needs the agent.
    EXPECT_TRUE(WaitUntil([&] { return StatusText(frame) == kGone; })) << StatusText(frame);
    EXPECT_FALSE(AddVirtualDiskOffered(frame));
    // What the window shows may be out of date: the pointer over a device
    // leaves the status bar saying that the agent has gone.
    PointAtTheDevices(frame, 8);
    EXPECT_EQ(StatusText(frame), kGone);
    {
        Answers answers; // were it offered, what it brought up is answered
        EXPECT_FALSE(input::ChooseMenuItem(frame->m_hWnd, {"Storage", "Add Virtual Disk..."}));
    }
    input::Key(frame->m_hWnd, Qt::Key_Escape); // the menu left open
    input::Settle();
    hd::ui::SaveScreenshotIfAsked(frame->m_hWnd, "55a-agent-gone-window");

    // While it is away, Make Changes tells the same.
    {
        Answers answers;
        ASSERT_TRUE(input::ChooseMenuItem(frame->m_hWnd, {"Security", "Make Changes..."}));
        EXPECT_TRUE(answers.BoxSaid(kGone)) << ::testing::PrintToString(answers.boxes);
    }
    EXPECT_EQ(StatusText(frame), kGone);

    // The agent is back: Make Changes reaches it again.
    ASSERT_TRUE(peers.RestartAgent());
    {
        Answers answers;
        ASSERT_TRUE(input::ChooseMenuItem(frame->m_hWnd, {"Security", "Make Changes..."}));
        EXPECT_TRUE(answers.boxes.empty()) << ::testing::PrintToString(answers.boxes);
    }
    EXPECT_TRUE(WaitUntil([&] { return StatusText(frame) == "Make Changes"; })) << StatusText(frame);
    EXPECT_TRUE(AddVirtualDiskOffered(frame));
    {
        Answers answers;
        ASSERT_TRUE(input::ChooseMenuItem(frame->m_hWnd, {"Storage", "Add Virtual Disk..."}));
        EXPECT_TRUE(answers.DialogCameUp("Add Virtual Disk")) << ::testing::PrintToString(answers.dialogs);
        EXPECT_TRUE(answers.boxes.empty()) << ::testing::PrintToString(answers.boxes);
    }

    const HWND frameHandle = frame->m_hWnd;
    doc->Close(OLECLOSE_NOSAVE);
    doc->Release();
    EXPECT_TRUE(WaitUntil([&] { return CWnd::FromHandle(frameHandle) == nullptr; }));
}

} // namespace

// The applet host's window closed by its client while a dialog of the storage
// window is up: the dialog ends as its Cancel would, and the frame, its view
// and the page go only once the handler that opened the dialog is over.
#include "support/StorageWindow.h"
#include "support/ZqviewPeers.h"

#include "zqview/MainFrame.h"
#include "zqview/Resource.h"
#include "zqview/ZqviewApp.h"
#include "zqview/ZqviewDoc.h"
#include "zqview/ZqviewView.h"

#include "MuteNameService.h"
#include "PeerSockets.h"
#include "Programs.h"
#include "TestHome.h"

#include "platform/net/Resolver.h"
#include "platform/ole/DispatchDriver.h"
#include "platform/ui/ModalWait.h"
#include "platform/ui/UiService.h"
#include "platform/win32/Clock.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QLineEdit>
#include <QTimer>

#include <functional>
#include <string>
#include <utility>

using namespace zqview;
using zqviewtest::CaptionOf;
using zqviewtest::WaitUntil;

namespace {

// The password's edit control of the Security Check dialog.
constexpr int kPasswordEdit = 9476;

class OutsideClose : public ::testing::Test {
protected:
    void SetUp() override
    {
        RegisterZqviewResources();
        hd::win32::SetTimeScale(10);
    }
    void TearDown() override
    {
        hd::ui::ProcessEvents(50);
        hd::win32::SetTimeScale(1);
    }
    // The agent's password "secret", which the user gives when the page asks
    // for it, and the peers started with it.
    static void StartPeersWithPassword(zqviewtest::RealPeers& peers)
    {
        std::string output;
        ASSERT_EQ(hdtest::RunCommand(std::string(ZQAGENT_PROGRAM) + " password", &output, "secret\n"), 0) << output;
        ASSERT_TRUE(peers.Start());
    }
    // The user gives the agent's password in the Security Check dialog that is up.
    static void GivePassword(HWND dialog)
    {
        CWnd* check = CWnd::FromHandle(dialog);
        CWnd* password = check->GetDlgItem(kPasswordEdit);
        ASSERT_NE(password, nullptr);
        qobject_cast<QLineEdit*>(password->Widget())->insert("secret");
        check->SendMessage(WM_COMMAND, IDOK);
    }
    // As the console's Close arrives: the item closes and the client lets it
    // go. Whether the frame was still there right after.
    static bool CloseFromOutside(CZqviewDoc* doc, HWND frameHandle)
    {
        doc->Close(OLECLOSE_NOSAVE);
        const bool frameLived = CWnd::FromHandle(frameHandle) != nullptr;
        doc->Release();
        return frameLived;
    }
    // Once the command's handler is over, the frame goes with its page and system.
    static void ExpectGoneOnceTheHandlerIsOver(HWND frameHandle)
    {
        EXPECT_TRUE(WaitUntil([&] { return CWnd::FromHandle(frameHandle) == nullptr; }));
        EXPECT_TRUE(WaitUntil([] { return LiveSiteObjects() == 0; }));
    }
    hd::ui::ScopedRecordingUi ui;
};

} // namespace

// The page's commands that open a dialog over the storage window; the client
// closes the item while the dialog is up.
TEST_F(OutsideClose, TheClientsCloseEndsTheStorageWindowsDialogFirst)
{
    struct Case {
        UINT command;
        const char* dialog; // how the caption of the dialog that is up begins
    };
    // The change-rights switch is the process's: Make Changes asks for the
    // password only while no window has been given it, so it comes first;
    // its Security Check closed unanswered leaves the switch off, and Add
    // Virtual Disk then asks for the password before its own dialog.
    const Case cases[] = {
        {ID_PAGE_MAKE_CHANGES, "Security Check"},
        {ID_PAGE_ADD_VIRTUAL_DISK, "Add Virtual Disk"},
    };
    zqviewtest::RealPeers peers;
    ASSERT_NO_FATAL_FAILURE(StartPeersWithPassword(peers));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dialog);
        CZqviewDoc* doc = zqviewtest::OpenStorageWindow();
        ASSERT_NE(doc, nullptr);
        CMainFrame* frame = doc->Frame();
        const HWND frameHandle = frame->m_hWnd;

        std::string seen;
        bool closed = false;
        bool answered = false;
        bool frameLivedThroughClose = false;
        QTimer client;
        client.setInterval(5);
        QObject::connect(&client, &QTimer::timeout, [&] {
            const HWND dialog = hd::ui::ActiveModalDialog();
            if (closed || !dialog)
                return;
            seen = CaptionOf(dialog);
            if (seen == "Security Check" && seen != c.dialog && !answered) {
                // The change asks for the agent's password first: the user gives it.
                answered = true;
                GivePassword(dialog);
                return;
            }
            if (seen == "Security Check" && seen != c.dialog)
                return;
            closed = true;
            client.stop();
            frameLivedThroughClose = CloseFromOutside(doc, frameHandle);
        });
        client.start();
        frame->SendMessage(WM_COMMAND, MAKEWPARAM(c.command, 0), 0);
        client.stop();
        ASSERT_TRUE(closed) << "no dialog came up";
        EXPECT_EQ(seen.rfind(c.dialog, 0), 0u) << seen;
        EXPECT_TRUE(frameLivedThroughClose) << "the frame went under the dialog's running loop";
        EXPECT_EQ(hd::ui::ActiveModalDialog(), nullptr);
        ExpectGoneOnceTheHandlerIsOver(frameHandle);
    }
}

// A hung agent (it takes the request and answers nothing): the storage
// window's thread goes on while the request waits, with the wait cursor, and
// the client's close leaves the wait at once; the frame goes once the
// command's handler is over.
TEST_F(OutsideClose, TheClientsCloseLeavesARequestToAHungAgentAtOnce)
{
    zqviewtest::RealPeers peers;
    ASSERT_NO_FATAL_FAILURE(StartPeersWithPassword(peers));
    CZqviewDoc* doc = zqviewtest::OpenStorageWindow();
    ASSERT_NE(doc, nullptr);
    CMainFrame* frame = doc->Frame();
    const HWND frameHandle = frame->m_hWnd;

    // The agent hangs: it takes the request and answers nothing. (The
    // password is asked for first where the process has none yet.)
    const bool paused = peers.PauseAgent();
    ASSERT_TRUE(paused);
    bool closed = false;
    bool waitCursor = false;
    bool frameLivedThroughClose = false;
    QTimer client;
    client.setInterval(5);
    QObject::connect(&client, &QTimer::timeout, [&] {
        if (closed)
            return;
        const HWND dialog = hd::ui::ActiveModalDialog();
        if (dialog && CaptionOf(dialog) == "Security Check") {
            GivePassword(dialog);
            return;
        }
        if (!hd::ui::ModalWait::Running())
            return;
        closed = true;
        client.stop();
        waitCursor = QApplication::overrideCursor() && QApplication::overrideCursor()->shape() == Qt::WaitCursor;
        frameLivedThroughClose = CloseFromOutside(doc, frameHandle);
    });
    client.start();
    frame->SendMessage(WM_COMMAND, MAKEWPARAM(ID_PAGE_MAKE_CHANGES, 0), 0);
    client.stop();
    EXPECT_TRUE(closed) << "the window's thread waited for the agent itself";
    EXPECT_TRUE(waitCursor);
    EXPECT_TRUE(frameLivedThroughClose) << "the frame went under the waiting request";
    ExpectGoneOnceTheHandlerIsOver(frameHandle);
    peers.ResumeAgent();
    if (!closed)
        doc->Release();
}

namespace {

// The console opens a storage window for `host` and, while the window's
// SetupCommunications waits, closes the item and lets it go as soon as
// `waiting` holds (looked at on the window's thread, which must go on while it
// waits). Whether the close came; the frame the window had and the call's answer.
bool CloseWhileSetupWaits(const char* host, const std::function<bool()>& waiting, HWND& frameHandle, int& answer)
{
    CZqviewDoc* doc = CZqviewDoc::Create(true);
    if (!doc)
        return false;
    frameHandle = doc->Frame()->m_hWnd;
    bool closed = false;
    QTimer client;
    client.setInterval(5);
    QObject::connect(&client, &QTimer::timeout, [&] {
        if (closed || !waiting())
            return;
        closed = true;
        client.stop();
        doc->Close(OLECLOSE_NOSAVE);
        doc->Release();
    });
    client.start();
    const std::string path = std::string("ZQ410 Storage for zq410-1, ") + host;
    answer = zqviewtest::SetupCommunicationsOf(doc, host, "", path.c_str());
    client.stop();
    return closed;
}

} // namespace

// A host that is off (it answers no connect): while the storage window
// connects, the window's thread goes on, and the client's close ends the
// window with its session and the connect under way at once.
TEST_F(OutsideClose, TheClientsCloseEndsAConnectToAHostThatIsOff)
{
    zqviewtest::RealPeers peers; // the host's name and the client list; no agent runs
    hdtest::UnansweredHost off;
    ASSERT_TRUE(off.Unanswered()) << "no host that leaves a connect unanswered could be made on loopback";
    hdtest::SetServices({{"helmagent", off.Port()}});
    HWND frameHandle = nullptr;
    int answer = TRUE;
    ASSERT_TRUE(CloseWhileSetupWaits("zqtest", [&] { return off.Awaited(); }, frameHandle, answer))
        << "the connect never waited for the host, or the window's thread waited with it";
    EXPECT_TRUE(WaitUntil([&] { return CWnd::FromHandle(frameHandle) == nullptr; }));
    EXPECT_TRUE(WaitUntil([] { return LiveSiteObjects() == 0; }));
    EXPECT_TRUE(WaitUntil([&] { return !off.Awaited(); })) << "the connect still waits for the host";
    EXPECT_TRUE(ui->Boxes().empty()) << "a connect that the close ended is told to no one";
}

// A host name that the name service never answers: while the storage window
// looks its host up, the window's thread goes on, and the client's close
// ends the wait at once, telling no one.
TEST_F(OutsideClose, TheClientsCloseEndsTheLookUpOfAHostNameNeverAnswered)
{
    auto names = std::make_shared<hdtest::MuteNameService>();
    hd::net::SetResolver(names);
    HWND frameHandle = nullptr;
    int answer = TRUE;
    const bool closed = CloseWhileSetupWaits("unanswered.example", [&] { return names->AskedYet(); }, frameHandle, answer);
    names->Release();
    hd::net::SetResolver(nullptr);
    ASSERT_TRUE(closed) << "the window's thread waited for the name service itself";
    EXPECT_EQ(answer, FALSE);
    EXPECT_TRUE(WaitUntil([&] { return CWnd::FromHandle(frameHandle) == nullptr; }));
    EXPECT_TRUE(ui->Boxes().empty()) << "a look-up that the close ended is told to no one";
}

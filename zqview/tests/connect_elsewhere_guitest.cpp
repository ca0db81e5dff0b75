// File > Connect To System in a window that already shows a system: the
// other system opens in a window of its own (the program started with its
// name), and the first window keeps showing the system its client opened it
// for, so that the client's close ends that window only.
#include "support/StorageWindow.h"
#include "support/ZqviewPeers.h"

#include "zqview/MainFrame.h"
#include "zqview/Resource.h"
#include "zqview/ZqviewApp.h"
#include "zqview/ZqviewDoc.h"
#include "zqview/ZqviewView.h"

#include "platform/ole/DispatchDriver.h"
#include "platform/ui/UiService.h"
#include "platform/win32/Clock.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sstream>
#include <string>

using namespace zqview;
using zqviewtest::WaitUntil;

namespace {

// The words of a running process's command line, joined by blanks.
std::string CommandLineOf(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (char& c : text)
        if (c == '\0')
            c = ' ';
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

std::string TitleOf(CWnd* window)
{
    CString text;
    if (window)
        window->GetWindowText(text);
    return text.str();
}

class ConnectElsewhere : public ::testing::Test {
protected:
    void SetUp() override
    {
        RegisterZqviewResources();
        hd::win32::SetTimeScale(10);
        CZqviewDoc::SetProgramPath(ZQVIEW_PROGRAM);
    }
    void TearDown() override
    {
        CZqviewDoc::SetProgramPath({});
        hd::ui::ClearDialogInitActions();
        hd::ui::ProcessEvents(50);
        hd::win32::SetTimeScale(1);
    }
    hd::ui::ScopedRecordingUi ui;
};

TEST_F(ConnectElsewhere, AnotherSystemOpensInItsOwnWindowAndTheClientsCloseLeavesIt)
{
    zqviewtest::RealPeers peers;
    ASSERT_TRUE(peers.Start());
    CZqviewDoc* doc = zqviewtest::OpenStorageWindow();
    ASSERT_NE(doc, nullptr);
    CMainFrame* frame = doc->Frame();
    IAppletPage* page = doc->View()->Page();
    ASSERT_NE(page, nullptr);
    const std::string title = TitleOf(frame);

    hd::ui::OnDialogInitialised(IDD_CONNECT_TO_SYSTEM, [](CDialog& dialog) {
        dialog.SetDlgItemText(IDC_SYSTEM_TO_CONNECT, "localhost");
        dialog.SendMessage(WM_COMMAND, IDOK);
    });
    frame->SendMessage(WM_COMMAND, ID_FILE_NEW);

    // This window still shows the system it was opened for.
    EXPECT_EQ(doc->View()->Page(), page);
    EXPECT_EQ(doc->CanonicalName(), "zqtest");
    EXPECT_EQ(TitleOf(frame), title);
    const pid_t other = static_cast<pid_t>(doc->StartedProcess());
    ASSERT_NE(other, 0);
    // Read once the program runs (while it is being started the line may still be empty).
    const std::string expected = std::string(ZQVIEW_PROGRAM) + " localhost";
    EXPECT_TRUE(WaitUntil([&] { return CommandLineOf(other) == expected; })) << CommandLineOf(other);

    // The console deletes the first system: its window closes, the other one stays.
    const HWND frameHandle = frame->m_hWnd;
    doc->Close(OLECLOSE_NOSAVE);
    doc->Release();
    EXPECT_TRUE(WaitUntil([&] { return CWnd::FromHandle(frameHandle) == nullptr; }));
    EXPECT_EQ(::kill(other, 0), 0) << "the other system's window ended with the first";
    ::kill(other, SIGTERM);
    EXPECT_TRUE(WaitUntil([&] { return ::kill(other, 0) != 0; }));
    EXPECT_TRUE(WaitUntil([] { return LiveSiteObjects() == 0; }));
}

} // namespace

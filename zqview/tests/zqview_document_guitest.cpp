// The applet host's document in this process: automation, names, the
// connect sequence against the real agent and emulator, the frame and its
// commands, and what a closed document leaves behind.
#include "support/AppletStubs.h"
#include "support/ZqviewPeers.h"

#include "zqview/MainFrame.h"
#include "zqview/Resource.h"
#include "zqview/ZqviewApp.h"
#include "zqview/ZqviewDoc.h"
#include "zqview/ZqviewView.h"

#include "ClockSteps.h"
#include "EventPeers.h"
#include "TestHome.h"

#include "platform/com/Library.h"
#include "platform/dataroot/DataRoot.h"
#include "platform/net/Resolver.h"
#include "platform/ole/DispatchDriver.h"
#include "platform/ui/UiService.h"
#include "platform/win32/Clock.h"

#include "TextFit.h"

#include <gtest/gtest.h>

#include <QTimer>

#include <strings.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

using namespace zqview;
using zqviewtest::SetupCommunicationsOf;
using zqviewtest::WaitUntil;

namespace {

BOOL ViewStatus(CZqviewDoc* doc, const char* status)
{
    COleDispatchDriver driver(static_cast<IDispatch*>(doc), FALSE);
    static const BYTE params[] = VTS_BSTR;
    BOOL result = FALSE;
    driver.InvokeHelper(DISPID_SET_VIEW_STATUS, DISPATCH_METHOD, VT_BOOL, &result, params, status);
    return result;
}

std::vector<std::string> BoxTexts(hd::ui::RecordingUiService& ui)
{
    std::vector<std::string> texts;
    for (const auto& call : ui.Boxes())
        texts.push_back(call.text);
    return texts;
}

// Closes the document as its client does, and lets the deferred work run;
// the pointer is cleared.
void CloseDocument(CZqviewDoc*& doc)
{
    CZqviewDoc* closing = std::exchange(doc, nullptr);
    if (!closing)
        return;
    closing->Close(OLECLOSE_NOSAVE);
    closing->Release();
    hd::ui::ProcessEvents(100);
}

// Closes a document its test left open by returning early (a failed
// assertion), while the peers it talks to are still there: no applet and
// none of its threads outlives the test.
class ClosedAtExit {
public:
    explicit ClosedAtExit(CZqviewDoc*& doc) : doc_(doc) {}
    ClosedAtExit(const ClosedAtExit&) = delete;
    ClosedAtExit& operator=(const ClosedAtExit&) = delete;
    ~ClosedAtExit() { CloseDocument(doc_); }

private:
    CZqviewDoc*& doc_;
};

HRESULT LibraryCanUnloadNow()
{
    HMODULE module = LoadLibraryA("zqlink.DLL");
    if (!module)
        return E_FAIL;
    auto canUnload = reinterpret_cast<DllCanUnloadNowProc>(GetProcAddress(module, "DllCanUnloadNow"));
    const HRESULT hr = canUnload ? canUnload() : E_FAIL;
    FreeLibrary(module);
    return hr;
}

class ZqviewDocument : public ::testing::Test {
protected:
    void SetUp() override
    {
        RegisterZqviewResources();
        // Connect passes and the library's timings run ten times as fast: the
        // thirty passes of a connect are 3 s, which a connect to an agent
        // under load on a busy machine meets (a hundred times left it 300 ms).
        hd::win32::SetTimeScale(10);
    }
    void TearDown() override
    {
        hd::ui::ProcessEvents(50);
        hd::win32::SetTimeScale(1);
    }
    hd::ui::ScopedRecordingUi ui;
};

class ZqviewWithTable : public ZqviewDocument {
protected:
    void SetUp() override
    {
        ZqviewDocument::SetUp();
        resolver = std::make_shared<hd::net::TableResolver>();
        resolver->AddHost("zqtest", "127.0.0.1");
        hd::net::SetResolver(resolver);
    }
    void TearDown() override
    {
        hd::net::SetResolver(nullptr);
        CZqviewSite::SetLibraryName("zqlink.DLL");
        ZqviewDocument::TearDown();
    }
    std::shared_ptr<hd::net::TableResolver> resolver;
};

// A page that records the commands it gets and answers the state of the
// reconstruct command as a page does while a device rebuilds.
class RecordingPage final : public zqviewtest::StubPage {
public:
    HRESULT Show(DWORD flag) override
    {
        shows.push_back(flag);
        return S_OK;
    }
    HRESULT ShowView(DWORD flag) override
    {
        shows.push_back(100 + flag);
        return S_OK;
    }
    HRESULT ExecuteCommand(DWORD command) override
    {
        commands.push_back(command);
        return S_OK;
    }
    HRESULT GetCommandState(DWORD command, DWORD* state, char* buffer, std::uint64_t capacity,
                            LONG* newCode) override
    {
        asked.push_back(command);
        *state = command == 9030 ? 3 : command == 9312 ? 2 : 1;
        *newCode = -1;
        if (rebuilding && command == 9304) {
            std::snprintf(buffer, static_cast<std::size_t>(capacity), "%s", "Stop Re&constructing");
            *newCode = 9311;
        }
        return S_OK;
    }

    bool rebuilding = true;
    std::vector<DWORD> commands, asked, shows;
};

class ClosingNode final : public zqviewtest::StubNode {
public:
    HRESULT ClosePage(IAppletPage* page) override
    {
        closed.push_back(page);
        return S_OK;
    }
    std::vector<IAppletPage*> closed;
};

// A controller reported late under the label the view waits for: it offers
// a page and counts the pages asked of it.
class LateNode final : public zqviewtest::StubNode {
public:
    HRESULT OpenPage(DWORD, std::uintptr_t, const char*, IAppletPage** page) override
    {
        ++opened;
        *page = nullptr;
        return 1;
    }
    HRESULT GetPageInfo(const AppletPageInfo** info) override
    {
        *info = &page;
        return S_OK;
    }
    HRESULT GetControllerName(const char** text) override
    {
        *text = "zq410-1";
        return S_OK;
    }

    AppletPageInfo page{"Storage Page", 0xB8, 0, {0, 0}};
    int opened = 0;
};

CString MenuText(CMenu* menu, UINT id)
{
    CString text;
    menu->GetMenuString(id, text, MF_BYCOMMAND);
    return text;
}

} // namespace

TEST_F(ZqviewDocument, ConnectsThroughAutomationAndShowsTheControllersPageInItsFrame)
{
    zqviewtest::RealPeers peers;
    ASSERT_TRUE(peers.Start());
    CZqviewDoc* doc = CZqviewDoc::Create(true);
    ClosedAtExit closeAtExit(doc);
    ASSERT_NE(doc, nullptr);
    EXPECT_FALSE(doc->Frame()->IsWindowVisible()); // hidden until a page is open

    EXPECT_TRUE(SetupCommunicationsOf(doc, "127.0.0.1", "", "ZQ410 Storage for zq410-1, zqtest"));
    EXPECT_EQ(BoxTexts(*ui), std::vector<std::string>{});
    EXPECT_EQ(doc->CanonicalName(), "zqtest");
    EXPECT_EQ(doc->DottedAddress(), "127.0.0.1");
    EXPECT_EQ(doc->DisplayName(), "zqtest");
    CZqviewView* view = doc->View();
    ASSERT_NE(view, nullptr);
    ASSERT_NE(view->Page(), nullptr);
    CMainFrame* frame = doc->Frame();
    ASSERT_NE(frame, nullptr);
    EXPECT_TRUE(frame->IsWindowVisible());
    EXPECT_EQ(frame->GetClassName(), "ZQ410AppletMainWnd");
    CRect bounds;
    frame->GetClientRect(&bounds); // the size the frame asks for
    EXPECT_EQ(bounds.Width(), 640);
    EXPECT_EQ(bounds.Height(), 480);
    CString title;
    frame->GetWindowText(title);
    EXPECT_NE(title.str().find("ZQ410 Storage for zq410-1, zqtest"), std::string::npos) << title.str();
    EXPECT_TRUE(ViewStatus(doc, "00000000000"));

    // The page's window is the view's child 8544: the preset's twelve
    // devices and two virtual disks, under the page's title.
    CWnd* pageWindow = view->PageWindow();
    ASSERT_NE(pageWindow, nullptr);
    const char* controller = nullptr;
    ASSERT_EQ(view->Node()->GetControllerName(&controller), S_OK);
    auto text = [](CWnd* window) {
        CString t;
        if (window)
            window->GetWindowText(t);
        return t.str();
    };
    EXPECT_TRUE(WaitUntil([&] { return text(pageWindow->GetDlgItem(9469)) == "(12):"; })) << text(pageWindow->GetDlgItem(9469));
    EXPECT_EQ(text(pageWindow->GetDlgItem(9468)), "(2):");
    EXPECT_EQ(text(pageWindow), std::string("Storage Page for zqtest,") + controller);
    CRect pageRect, viewRect;
    pageWindow->GetClientRect(&pageRect);
    view->GetClientRect(&viewRect);
    EXPECT_EQ(pageRect.Width(), viewRect.Width());
    EXPECT_EQ(pageRect.Height(), viewRect.Height());
    // The whole form shows in the frame: its list and grid end inside the view.
    for (int id : {8551, 8552}) {
        CRect control;
        ASSERT_NE(pageWindow->GetDlgItem(id), nullptr);
        pageWindow->GetDlgItem(id)->GetWindowRect(&control);
        POINT corner{control.right, control.bottom};
        view->ScreenToClient(&corner);
        EXPECT_LE(corner.x, viewRect.Width()) << id;
        EXPECT_LE(corner.y, viewRect.Height()) << id;
    }
    EXPECT_EQ(hdtest::TextsThatDoNotFit(*pageWindow), std::vector<std::string>{});
    hd::ui::SaveScreenshotIfAsked(frame->m_hWnd, "zqview-frame");

    // The page's security commands go to the page, which shows its mode in the frame's status bar.
    frame->SendMessage(WM_COMMAND, MAKEWPARAM(ID_PAGE_VIEW_ONLY, 0), 0);
    EXPECT_TRUE(WaitUntil([&] { return frame->StatusBar().GetPaneText(0) == "View Only"; }, 5000))
        << frame->StatusBar().GetPaneText(0).str();
    // The indicators stand right of that text and cover none of it.
    EXPECT_EQ(hdtest::StatusPanesThatDoNotFit(frame->StatusBar()), std::vector<std::string>{});

    // The system the applet was given names the host three ways.
    const SystemTexts system = doc->Navigator()->System();
    EXPECT_EQ(system.hostId, "zqtest");
    EXPECT_EQ(system.name, "127.0.0.1");
    EXPECT_EQ(system.address, "zqtest");

    CloseDocument(doc);
    EXPECT_EQ(LiveSiteObjects(), 0);
    EXPECT_TRUE(WaitUntil([] { return LibraryCanUnloadNow() == S_OK; }, 20000));
}

TEST_F(ZqviewDocument, TheLabelChoosesTheControllerAndAnUnknownOneFailsAfterThirtyPasses)
{
    zqviewtest::RealPeers peers;
    ASSERT_TRUE(peers.Start());
    std::string controller;
    {
        CZqviewDoc* doc = CZqviewDoc::Create(true);
        ClosedAtExit closeAtExit(doc);
        ASSERT_TRUE(SetupCommunicationsOf(doc, "zqtest", "", "zqtest"));
        const char* text = nullptr;
        ASSERT_EQ(doc->View()->Node()->GetControllerName(&text), S_OK);
        controller = text;
        EXPECT_EQ(doc->DisplayName(), "zqtest"); // no "for ": the canonical name
        CloseDocument(doc);
    }
    {
        // The controller's name in another case, with a colon the node's name may carry.
        std::string label = controller;
        if (!label.empty() && label.back() == ':')
            label.pop_back();
        std::transform(label.begin(), label.end(), label.begin(), [](char c) { return static_cast<char>(::toupper(c)); });
        CZqviewDoc* doc = CZqviewDoc::Create(true);
        ClosedAtExit closeAtExit(doc);
        EXPECT_TRUE(SetupCommunicationsOf(doc, "127.0.0.1", label.c_str(), "ZQ410 Storage for x, zqtest")) << controller;
        CloseDocument(doc);
    }
    {
        CZqviewDoc* doc = CZqviewDoc::Create(true);
        ClosedAtExit closeAtExit(doc);
        const std::uint64_t start = hd::win32::ClockNow();
        EXPECT_FALSE(SetupCommunicationsOf(doc, "127.0.0.1", "zq410-1", "ZQ410 Storage for zq410-1, zqtest"));
        EXPECT_GE(hd::win32::ClockNow() - start, 29000u); // thirty passes of the process clock
        EXPECT_EQ(BoxTexts(*ui), std::vector<std::string>{"Unable to connect to: zq410-1 on zqtest"});
        EXPECT_EQ(ui->Boxes().at(0).type & 0xF0u, static_cast<UINT>(MB_ICONEXCLAMATION));
        // The window closes: the item is gone for its client.
        EXPECT_TRUE(WaitUntil([&] { return doc->Frame() == nullptr; }));
        CloseDocument(doc);
    }
    EXPECT_EQ(LiveSiteObjects(), 0);
}

TEST_F(ZqviewDocument, WhileADeviceRebuildsItsReconstructItemStopsIt)
{
    zqviewtest::RealPeers peers;
    ASSERT_TRUE(peers.Start());
    // A RAID 5 member fails: the hot spare takes its place and rebuilds, slowly.
    ASSERT_EQ(hdtest::RunCommand(std::string(ZQSIM_PROGRAM) + " rate 1 > /dev/null 2>&1"), 0);
    ASSERT_EQ(hdtest::RunCommand(std::string(ZQSIM_PROGRAM) + " fail 0 0 > /dev/null 2>&1"), 0);
    CZqviewDoc* doc = CZqviewDoc::Create(true);
    ClosedAtExit closeAtExit(doc);
    ASSERT_TRUE(SetupCommunicationsOf(doc, "zqtest", "", "ZQ410 Storage for zq410-1, zqtest"));
    CMainFrame* frame = doc->Frame();
    CWnd* grid = doc->View()->PageWindow()->GetDlgItem(8552);
    ASSERT_NE(grid, nullptr);
    CMenu* device = frame->GetMenu()->GetSubMenu(2)->GetSubMenu(3);
    auto reconstructText = [&] {
        frame->SendMessage(WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(device->GetSafeHmenu()), 0);
        return MenuText(device, ID_PAGE_START_RECONSTRUCT);
    };
    // Walk the grid's devices by the keys until the rebuilding one is selected;
    // the page's events are let in after each row.
    auto findRebuilding = [&] {
        grid->SendMessage(WM_SETFOCUS);
        for (int row = 0; row < 8; ++row) {
            for (UINT key : {VK_LEFT, VK_RIGHT})
                for (int step = 0; step < 8; ++step) {
                    if (reconstructText() == "Stop Re&constructing")
                        return true;
                    grid->SendMessage(WM_KEYUP, key, 0);
                }
            grid->SendMessage(WM_KEYUP, VK_DOWN, 0);
            hd::ui::ProcessEvents(0);
        }
        return false;
    };
    if (!WaitUntil(findRebuilding, 30000)) {
        std::string status;
        hdtest::RunCommand(std::string(ZQSIM_PROGRAM) + " status", &status);
        FAIL() << "no device offers to stop its reconstruction; the controller:\n" << status;
    }
    EXPECT_EQ(frame->PageCodeOf(ID_PAGE_START_RECONSTRUCT), 9311);
    // The command now asks to stop the reconstruction; the user says no.
    ui->Clear();
    ui->Answer(IDNO);
    frame->SendMessage(WM_COMMAND, MAKEWPARAM(ID_PAGE_START_RECONSTRUCT, 0), 0);
    const auto boxes = BoxTexts(*ui);
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes.front().rfind("If you stop reconstructing the selected device", 0), 0u) << boxes.front();
    CloseDocument(doc);
}

TEST_F(ZqviewWithTable, NamesThatDoNotResolveAndAMissingLibraryFailAtOnce)
{
    // "At once" is measured against the thirty passes of a wait: on a real
    // clock they are thirty seconds, which no load makes of an immediate end.
    hd::win32::SetTimeScale(1);
    struct Case {
        const char* host;
        const char* box;
    };
    const Case cases[] = {
        {"nosuchhost",
         "Unable to connect, call to gethostbyname failed: Host system not found.\n\nSystem: \"nosuchhost\""},
    };
    for (const Case& c : cases) {
        ui->Clear();
        CZqviewDoc* doc = CZqviewDoc::Create(true);
        ClosedAtExit closeAtExit(doc);
        EXPECT_FALSE(SetupCommunicationsOf(doc, c.host, "", c.host)) << c.host;
        EXPECT_EQ(BoxTexts(*ui), std::vector<std::string>{c.box});
        CloseDocument(doc);
    }
    ui->Clear();
    CZqviewSite::SetLibraryName("zqlinkabsent.DLL");
    CZqviewDoc* doc = CZqviewDoc::Create(true);
    ClosedAtExit closeAtExit(doc);
    bool set = true;
    EXPECT_LT(hdtest::ClockTakenBy([&] { set = SetupCommunicationsOf(doc, "zqtest", "", "zqtest"); }),
              15000u); // far from the thirty passes of a wait
    EXPECT_FALSE(set);
    EXPECT_EQ(BoxTexts(*ui), std::vector<std::string>{"Unable to connect to: zqtest"});
    CloseDocument(doc);
    EXPECT_EQ(LiveSiteObjects(), 0);
}

TEST_F(ZqviewWithTable, ASystemReportedWithoutControllersEndsTheWaitAtOnce)
{
    // Nobody listens on the agent's port: the applet reports the system
    // without controllers.
    hdtest::SetServices({{"helmagent", hdtest::FreeLoopbackPort(SOCK_STREAM)}});
    // The clock is stepped from one deadline of a wait to the next:
    // the refused connection ends the wait long before its thirty passes.
    CZqviewDoc* doc = CZqviewDoc::Create(true);
    ClosedAtExit closeAtExit(doc);
    bool set = true;
    EXPECT_LT(hdtest::ClockTakenBy(
                  [&] { set = SetupCommunicationsOf(doc, "zqtest", "zq410-1", "ZQ410 Storage for zq410-1, zqtest"); }),
              29000u);
    EXPECT_FALSE(set);
    EXPECT_TRUE(doc->Navigator()->Copy().nodes.empty());
    const auto boxes = BoxTexts(*ui);
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes.back(), "Unable to connect to: zq410-1 on zqtest");
    CloseDocument(doc);
    EXPECT_EQ(LiveSiteObjects(), 0);
}

TEST_F(ZqviewDocument, TheFrameRoutesItsCommandsToThePageByTheirCodes)
{
    CZqviewDoc* doc = CZqviewDoc::Create(false);
    ASSERT_NE(doc, nullptr);
    CMainFrame* frame = doc->Frame();
    RecordingPage page;
    ClosingNode node;
    doc->View()->AttachPage(&page, &node);
    EXPECT_EQ(page.shows, std::vector<DWORD>{1});

    frame->SendMessage(WM_COMMAND, MAKEWPARAM(ID_PAGE_MAKE_GOOD, 0), 0);
    frame->SendMessage(WM_COMMAND, MAKEWPARAM(ID_PAGE_ADD_VIRTUAL_DISK, 0), 0);
    EXPECT_EQ(page.commands, (std::vector<DWORD>{9302, 9118}));

    // Opening the Device menu asks the page: the reconstruct item turns into its stop.
    CMenu* device = frame->GetMenu()->GetSubMenu(2)->GetSubMenu(3);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(MenuText(device, ID_PAGE_START_RECONSTRUCT), "Start Re&constructing");
    frame->SendMessage(WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(device->GetSafeHmenu()), 0);
    EXPECT_EQ(MenuText(device, ID_PAGE_START_RECONSTRUCT), "Stop Re&constructing");
    EXPECT_NE(std::find(page.asked.begin(), page.asked.end(), 9302u), page.asked.end()) << "9032 is asked as 9302";
    frame->SendMessage(WM_COMMAND, MAKEWPARAM(ID_PAGE_START_RECONSTRUCT, 0), 0);
    EXPECT_EQ(page.commands.back(), 9311u);
    EXPECT_EQ(frame->PageCodeOf(ID_PAGE_MAKE_GOOD), 9302);

    // States: 3 checks, 0 disables.
    CMenu* security = frame->GetMenu()->GetSubMenu(3);
    frame->SendMessage(WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(security->GetSafeHmenu()), 0);
    EXPECT_TRUE(security->GetMenuState(ID_PAGE_VIEW_ONLY, MF_BYCOMMAND) & MF_CHECKED);
    CMenu* storage = frame->GetMenu()->GetSubMenu(2);
    frame->SendMessage(WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(storage->GetSafeHmenu()), 0);
    EXPECT_TRUE(storage->GetMenuState(ID_PAGE_CLEAR, MF_BYCOMMAND) & (MF_GRAYED | MF_DISABLED));

    // The applet's status texts reach the message pane.
    doc->Site()->SetStatusText("Make Changes");
    EXPECT_TRUE(WaitUntil([&] { return frame->StatusBar().GetPaneText(0) == "Make Changes"; }, 5000));

    // Closing the frame shows the page's view no longer, closes the page
    // through its node and lets the page's reference go.
    frame->SendMessage(WM_CLOSE);
    hd::ui::ProcessEvents(50);
    EXPECT_EQ(page.shows.back(), 100u);
    EXPECT_EQ(node.closed, std::vector<IAppletPage*>{&page});
    EXPECT_EQ(page.refs, 0u);
    EXPECT_EQ(doc->Frame(), nullptr);
    doc->Release();
    hd::ui::ProcessEvents(50);
    EXPECT_EQ(LiveSiteObjects(), 0);
}

TEST_F(ZqviewDocument, AboutBoxAndHelpFiles)
{
    EXPECT_EQ(AboutText(), "Strovix ZQ410 Applet V2.1-316");
    CAboutDlg about;
    ASSERT_TRUE(about.Create(IDD_ABOUTBOX));
    CString text;
    about.GetDlgItemText(IDC_ABOUT_TEXT, text);
    EXPECT_EQ(text.str(), "Strovix ZQ410 Applet V2.1-316");
    about.DestroyWindow();

    struct Case {
        const char* program;
        const char* help;
    };
    const Case cases[] = {
        {"/opt/helmdeck/bin/zqview", "/opt/helmdeck/zqlink.HLP"},
        // Long folder names are kept whole.
        {"/srv/a-very-long-installation-folder-name/programs-of-the-applet-host/zqview",
         "/srv/a-very-long-installation-folder-name/zqlink.HLP"},
        {"/zqview", "zqlink.HLP"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HelpFilePath(c.program), c.help) << c.program;
    EXPECT_EQ(GlossaryPath("/opt/helmdeck/zqlink.HLP"), "/opt/helmdeck/helmgloss.hlp");
}

TEST_F(ZqviewDocument, AClientsCloseDuringTheConnectWaitEndsTheWaitWithTheView)
{
    zqviewtest::RealPeers peers;
    ASSERT_TRUE(peers.Start());
    CZqviewDoc* doc = CZqviewDoc::Create(true);
    ASSERT_NE(doc, nullptr);
    LateNode late;
    bool closed = false;
    // The view waits for a controller named "zq410-1", which the agent does
    // not have. Once its system is reported, the client closes the item;
    // then the controller the view waited for is reported after all.
    QTimer client;
    client.setInterval(5);
    QObject::connect(&client, &QTimer::timeout, [&] {
        if (closed || doc->Navigator()->Reports() == 0)
            return;
        closed = true;
        client.stop();
        doc->Close(OLECLOSE_NOSAVE);
        hd::ui::ProcessEvents(0); // the frame and its view are deleted
        doc->Navigator()->AddNode(&late, nullptr);
    });
    client.start();
    doc->AddRef(); // the object server's reference through the call
    EXPECT_FALSE(SetupCommunicationsOf(doc, "127.0.0.1", "zq410-1", "ZQ410 Storage for zq410-1, zqtest"));
    EXPECT_TRUE(closed);
    EXPECT_EQ(late.opened, 0) << "a page was opened for a view that had gone";
    EXPECT_EQ(BoxTexts(*ui), std::vector<std::string>{}) << "the client closed it: nothing to tell";
    EXPECT_EQ(doc->Frame(), nullptr);
    doc->Release();
    doc->Release(); // the client's
    hd::ui::ProcessEvents(100);
    EXPECT_EQ(LiveSiteObjects(), 0);
}

/*
 * Runs the windowing layer on the offscreen platform, from frames, menus, dialogs and trees to
 * images, documents, timers and window lookup across processes. Tests create real windows, drive
 * them with messages, simulated keys or timers, and read the outcome from the objects, from
 * notifications a parent collected or from grabbed pixels. They share one resource module and a
 * recorder that stands in for the user, so dialogs run without a screen. Messages from other
 * threads are handled on the test's thread, so a test must process events before it joins a worker
 * that waits for a handler's answer.
 */
#include "platform/dataroot/DataRoot.h"
#include "platform/win32/LastError.h"
#include "platform/ui/Afx.h"
#include "platform/ui/UiInternal.h"
#include "platform/ui/UiService.h"
#include "support/ModuleTest.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

using namespace hd::ui;

namespace {

constexpr UINT IDR_MAIN = 128;
constexpr UINT ID_ONE = 32900;
constexpr UINT ID_TWO = 32901;
constexpr UINT ID_UNHANDLED = 32902;
constexpr UINT IDD_TEST = 100;
constexpr UINT IDC_NAME = 1001;
constexpr UINT IDC_LABEL = 1002;
constexpr UINT IDB_SQUARES = 300;
constexpr UINT IDS_PANE = 59137;

// The static's initialiser runs on the first call, so later calls return the same handle without
// registering again. Tests rely on the numbers used here: menu positions, picture colours and
// control ids are all checked against this module.
HINSTANCE Module()
{
    static HINSTANCE module = [] {
        ResourceModule m;
        m.name = "uitest";
        // The parts are separated by a newline; a frame loaded with this id takes the first part,
        // "Test Frame", as its title.
        m.strings[IDR_MAIN] = "Test Frame\nTest";
        m.strings[IDS_PANE] = "MMM";
        m.strings[ID_ONE] = "First command\nFirst";
        // Tools is the submenu at position 1 and its items stand at positions 0 to 2. ID_UNHANDLED
        // has no handler in the test frame, so its item is the one expected to turn grey.
        m.menus[IDR_MAIN] = {rc::Popup("&File", {rc::Item("&One", ID_ONE), rc::Separator(), rc::Item("E&xit", ID_APP_EXIT)}),
                             rc::Popup("&Tools", {rc::Item("Tool&1", ID_ONE), rc::Item("Tool&2", ID_TWO),
                                                  rc::Item("Tool&3", ID_UNHANDLED)})};
        // The 0 between the commands takes a place in the bar, so the toolbar counts three
        // buttons. The bitmap is 32 pixels wide, which is two pictures of 16: the 0 has none.
        m.toolbars[IDR_MAIN] = {16, 15, {ID_ONE, 0, ID_TWO}};
        m.bitmaps[IDR_MAIN] = {32, 15, [](CDC& dc) { dc.FillSolidRect(0, 0, 32, 15, RGB(0, 0, 255)); }};
        m.icons[IDR_MAIN] = {16, 16, [](CDC& dc) { dc.FillSolidRect(2, 2, 12, 12, RGB(0, 128, 0)); }};
        // Cut into 10x10 images this gives four. Image 0 has a red square at 2 to 7, image 2 a
        // green one, since x = 22 is 2 within the third cell. Images 1 and 3 hold nothing but
        // magenta, which the tests pass as the transparent colour.
        m.bitmaps[IDB_SQUARES] = {40, 10, [](CDC& dc) {
                                      dc.FillSolidRect(0, 0, 40, 10, RGB(255, 0, 255));
                                      dc.FillSolidRect(2, 2, 6, 6, RGB(255, 0, 0));
                                      dc.FillSolidRect(22, 2, 6, 6, RGB(0, 128, 0));
                                  }};
        hd::ui::DialogTemplate d;
        d.caption = "Test Dialog";
        d.cx = 160;
        d.cy = 60;
        d.controls = {rc::LText("&Name:", IDC_LABEL, 7, 7, 40, 8), rc::EditText(IDC_NAME, 50, 7, 100, 12),
                      rc::DefPushButton("OK", IDOK, 50, 40, 50, 14), rc::PushButton("Cancel", IDCANCEL, 105, 40, 50, 14)};
        m.dialogs[IDD_TEST] = d;
        return RegisterResources(m);
    }();
    return module;
}

// The function itself is handed to the base, not its result, so the module is registered in SetUp,
// after the application has been made to exist.
class UiTest : public uitest::ModuleTest {
protected:
    UiTest() : ModuleTest(Module) {}

    ScopedRecordingUi m_ui; // the tests drive their dialogs
};

// The service a program has (no recorder) for the life of this object.
class ScopedDefaultUi {
public:
    // SetUiService returns the service it replaces. Keeping that shared pointer holds the recorder
    // alive, and the destructor puts it back even when a failed ASSERT leaves the test early.
    ScopedDefaultUi() : m_previous(SetUiService(nullptr)) {}
    ~ScopedDefaultUi() { SetUiService(m_previous); }

private:
    std::shared_ptr<UiService> m_previous;
};

// A frame with a toolbar, a status bar and three kinds of command: ID_ONE has a handler that
// counts, ID_TWO has an updater but no handler, and ID_UNHANDLED has neither. The menu and toolbar
// checks depend on these differences.
class TestFrame : public CFrameWnd {
public:
    int ones = 0;
    CStatusBar status;
    CToolBar toolbar;
    TestFrame()
    {
        MapCommand(ID_ONE, [this] { ++ones; });
        MapUpdateCommandUI(ID_TWO, [](CCmdUI* ui) {
            ui->Enable(TRUE);
            ui->SetText("Renamed &2");
        });
        // Updating this pane also paints it. The pane is found by its id, and its rectangle is in
        // the status bar's client coordinates, so the context must be one for the status bar and
        // not for the frame. The text begins 2 pixels from the left, which leaves white on the
        // right for the test to sample.
        MapUpdateCommandUI(IDS_PANE, [this](CCmdUI* ui) {
            ui->Enable();
            CRect r;
            status.GetItemRect(status.CommandToIndex(IDS_PANE), &r);
            CClientDC dc(&status);
            dc.FillSolidRect(&r, RGB(255, 255, 255));
            dc.TextOut(r.left + 2, r.top, "7");
        });
    }
    int OnCreate(LPCREATESTRUCT cs) override
    {
        // The base goes first, and -1 from any step makes the creation fail. Both bars need the
        // frame's window as their parent, so they cannot be made before this point.
        if (CFrameWnd::OnCreate(cs) == -1)
            return -1;
        static const UINT indicators[] = {IDS_PANE, ID_SEPARATOR};
        if (!toolbar.CreateEx(this) || !toolbar.LoadToolBar(IDR_MAIN))
            return -1;
        if (!status.Create(this) || !status.SetIndicators(indicators, 2))
            return -1;
        // Pane 0 is owner-drawn with a width of 40, so its content comes from the updater above;
        // pane 1 stretches over the space that is left.
        status.SetPaneInfo(0, IDS_PANE, SBPS_OWNERDRAW, 40);
        status.SetPaneInfo(1, ID_SEPARATOR, SBPS_NOBORDERS | SBPS_STRETCH, 0);
        return 0;
    }
};

TEST_F(UiTest, FrameRoutesMenuCommandsAndUpdatesItems)
{
    auto* frame = new TestFrame;
    ASSERT_TRUE(frame->LoadFrame(IDR_MAIN, WS_OVERLAPPEDWINDOW));
    frame->ShowWindow(SW_SHOW);
    CString title;
    frame->GetWindowText(title);
    EXPECT_EQ(title, "Test Frame");

    CMenu* tools = frame->GetMenu()->GetSubMenu(1);
    ASSERT_NE(tools, nullptr);
    EXPECT_EQ(tools->GetMenuItemCount(), 3);
    // This message makes the frame run its updaters for the popup. The states and the new text
    // read below are the result of it.
    frame->SendMessage(WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(tools->GetSafeHmenu()), 0);
    EXPECT_EQ(tools->GetMenuState(ID_ONE, MF_BYCOMMAND) & MF_GRAYED, 0u);       // has a handler
    EXPECT_EQ(tools->GetMenuState(ID_UNHANDLED, MF_BYCOMMAND) & MF_GRAYED, MF_GRAYED); // has none
    CString text;
    tools->GetMenuString(ID_TWO, text, MF_BYCOMMAND);
    EXPECT_EQ(text, "Renamed &2");

    frame->SendMessage(WM_COMMAND, ID_ONE, 0);
    EXPECT_EQ(frame->ones, 1);

    // Items change in place and go by command id.
    EXPECT_TRUE(tools->ModifyMenu(ID_UNHANDLED, MF_BYCOMMAND | MF_STRING, ID_UNHANDLED, "Editor"));
    // Read by position to show that the item changed in place: it is still the third one.
    tools->GetMenuString(2, text, MF_BYPOSITION);
    EXPECT_EQ(text, "Editor");
    EXPECT_TRUE(tools->DeleteMenu(ID_UNHANDLED, MF_BYCOMMAND));
    // The id is gone after the first deletion, so the same call now finds nothing and reports
    // failure.
    EXPECT_FALSE(tools->DeleteMenu(ID_UNHANDLED, MF_BYCOMMAND));
    EXPECT_EQ(tools->GetMenuItemCount(), 2);
    // One and Two are left, so position 1 holds ID_TWO.
    EXPECT_EQ(tools->GetMenuItemID(1), ID_TWO);

    // Runs the updaters for the toolbar and the status bar, which is also when the pane gets
    // painted.
    frame->UpdateControlBars();
    EXPECT_TRUE(frame->toolbar.IsButtonEnabled(ID_ONE));
    EXPECT_EQ(frame->toolbar.GetCount(), 3);
    EXPECT_EQ(frame->status.GetPaneStyle(0) & SBPS_DISABLED, 0u);
    ProcessEvents(50);
    // What the frame drew into the owner-drawn pane shows: white where it filled.
    CRect pane;
    frame->status.GetItemRect(0, &pane);
    const QImage shot = frame->status.Widget()->grab().toImage();
    // Three pixels in from the right edge of the pane and three down: inside the white fill and
    // well away from the "7" at the left.
    EXPECT_EQ(shot.pixelColor(pane.right - 3, pane.top + 3), QColor(Qt::white));
    SaveScreenshotIfAsked(frame->m_hWnd, "ui-frame");

    // Copied before the close, because the frame goes with its window and must not be used after
    // WM_CLOSE. It was made with new and is not deleted here.
    const HWND handle = frame->m_hWnd;
    frame->SendMessage(WM_CLOSE);
    EXPECT_FALSE(IsWindow(handle));
}

TEST_F(UiTest, MessagesFromOtherThreadsReachLiveWindowsOnly)
{
    struct Receiver : CWnd {
        std::atomic<int> got{0};
        std::thread::id thread;
        Receiver()
        {
            // The parameter is added to the count, so the total tells which messages arrived: 1
            // from the post and 10 from the send make 11. The thread id is kept to show where the
            // handler ran.
            MapMessage(WM_USER + 48, [this](WPARAM w, LPARAM) -> LRESULT {
                got += static_cast<int>(w);
                thread = std::this_thread::get_id();
                return 42;
            });
        }
    } receiver;
    ASSERT_TRUE(receiver.CreateEx(0, "Test", "r", WS_POPUP, 0, 0, 10, 10, nullptr, 0));
    const HWND h = receiver.m_hWnd;
    LRESULT sent = 0;
    std::thread worker([&] {
        PostMessageA(h, WM_USER + 48, 1, 0);
        sent = SendMessageA(h, WM_USER + 48, 10, 0);
    });
    // Waiting here processes events. Joining the worker first would hang, since its SendMessageA
    // returns only after this thread has handled the message.
    ASSERT_TRUE(WaitFor([&] { return receiver.got == 11; }));
    worker.join();
    EXPECT_EQ(sent, 42);
    EXPECT_EQ(receiver.thread, std::this_thread::get_id());

    // A message posted to a window that is gone is dropped; a sender waiting for it gets 0.
    EXPECT_TRUE(PostMessageA(h, WM_USER + 48, 100, 0));
    // The message carrying 100 is still in the queue when the window goes. Had it been delivered,
    // the count would be 111 instead of 11.
    receiver.DestroyWindow();
    ProcessEvents(20);
    EXPECT_EQ(receiver.got, 11);
    EXPECT_FALSE(PostMessageA(h, WM_USER + 48, 1, 0));
    std::thread late([&] { sent = SendMessageA(h, WM_USER + 48, 1, 0); });
    // No events need to be processed for this join: sending to a dead handle returns 0 without
    // waiting for a handler.
    late.join();
    EXPECT_EQ(sent, 0);
}

// A posted message owns what it carries: the handler reads it, and it is freed
// after the handler, with a message that found its window gone, and at once
// when the post fails.
TEST_F(UiTest, PostedDataGoesWithItsMessage)
{
    struct Receiver : CWnd {
        std::string text;
        std::string host;
        Receiver()
        {
            // The pointer is read inside the handler and the text copied into the member, because
            // the data is freed once the handler is done.
            MapMessage(WM_USER + 48, [this](WPARAM, LPARAM l) -> LRESULT {
                text = reinterpret_cast<const char*>(l);
                return 0;
            });
            MapMessage(WM_USER + 49, [this](WPARAM w, LPARAM) -> LRESULT {
                host = reinterpret_cast<const char*>(w);
                return 0;
            });
        }
    } receiver;
    ASSERT_TRUE(receiver.CreateEx(0, "Test", "r", WS_POPUP, 0, 0, 10, 10, nullptr, 0));
    const HWND h = receiver.m_hWnd;

    // The worker has ended before the message is handled, so the text cannot depend on anything
    // the thread held.
    std::thread worker([h] { EXPECT_TRUE(PostMessageText(h, WM_USER + 48, 0, "pipe status")); });
    worker.join();
    auto owned = std::make_shared<const std::string>("host-a");
    std::weak_ptr<const std::string> watch = owned;
    // The address is taken before the pointer is moved into the call. Moving a shared_ptr leaves
    // the string where it is, so the address stays valid for as long as the message holds the
    // owner.
    auto host = reinterpret_cast<WPARAM>(owned->c_str());
    EXPECT_TRUE(PostMessageOwning(h, WM_USER + 49, host, 0, std::move(owned)));
    ASSERT_TRUE(WaitFor([&] { return !receiver.host.empty(); }));
    EXPECT_EQ(receiver.text, "pipe status");
    EXPECT_EQ(receiver.host, "host-a");
    // Waited for rather than checked at once: the handler has already set host, but the message
    // may let go of its data a little later.
    EXPECT_TRUE(WaitFor([&] { return watch.expired(); }));

    // The window dies before the message comes.
    owned = std::make_shared<const std::string>("host-b");
    watch = owned;
    host = reinterpret_cast<WPARAM>(owned->c_str());
    EXPECT_TRUE(PostMessageOwning(h, WM_USER + 49, host, 0, std::move(owned)));
    // No events are processed between the post and this call, so the message is certain to find
    // its window gone. The host stays "host-a" and the data is freed all the same.
    receiver.DestroyWindow();
    ProcessEvents(20);
    EXPECT_EQ(receiver.host, "host-a");
    EXPECT_TRUE(watch.expired());

    // A post that fails keeps nothing.
    owned = std::make_shared<const std::string>("host-c");
    watch = owned;
    EXPECT_FALSE(PostMessageOwning(h, WM_USER + 49, 0, 0, std::move(owned)));
    // Checked with no event processing in between: the failed post has released the data by the
    // time it returns.
    EXPECT_TRUE(watch.expired());
}

TEST_F(UiTest, SenderIsReleasedWhenTheWindowDiesFirst)
{
    struct Receiver : CWnd {
    } receiver;
    ASSERT_TRUE(receiver.CreateEx(0, "Test", "r", WS_POPUP, 0, 0, 10, 10, nullptr, 0));
    const HWND h = receiver.m_hWnd;
    std::atomic<bool> done{false};
    // Starts at -1 so that the 0 expected at the end can only have come from SendMessageA.
    LRESULT result = -1;
    std::thread worker([&] {
        result = SendMessageA(h, WM_USER + 1, 0, 0);
        done = true;
    });
    // The window goes before the user-interface thread ever handles the message.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    // The test handles no events between the send and the join, so destroying the window is what
    // frees the waiting worker. If the worker is slow and sends after this, it meets a dead handle
    // and also gets 0.
    receiver.DestroyWindow();
    worker.join();
    EXPECT_TRUE(done);
    EXPECT_EQ(result, 0);
}

TEST_F(UiTest, SenderWaitsForAHandlerThatDestroysItsWindow)
{
    struct Receiver : CWnd {
        std::atomic<bool>* senderReturned = nullptr;
        // Starts as true, so the check fails if the handler never ran.
        bool returnedDuringHandler = true;
        int valueAfterDestroy = 0;
        Receiver()
        {
            MapMessage(WM_USER + 2, [this](WPARAM, LPARAM l) -> LRESULT {
                // The window is gone from here on, yet the sender must keep waiting. The pause
                // gives a sender released too early the time to return and set its flag, which the
                // next statement would then see.
                DestroyWindow();
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                returnedDuringHandler = senderReturned->load();
                valueAfterDestroy = *reinterpret_cast<const int*>(l); // data lent by the sender
                return 7;
            });
        }
    } receiver;
    std::atomic<bool> senderReturned{false};
    receiver.senderReturned = &senderReturned;
    ASSERT_TRUE(receiver.CreateEx(0, "Test", "r", WS_POPUP, 0, 0, 10, 10, nullptr, 0));
    const HWND h = receiver.m_hWnd;
    LRESULT result = -1;
    std::thread worker([&] {
        // The integer lives on the worker's side until the lambda ends. The handler may read it
        // just because SendMessageA has not returned yet.
        auto lent = std::make_unique<int>(99);
        result = SendMessageA(h, WM_USER + 2, 0, reinterpret_cast<LPARAM>(lent.get()));
        senderReturned = true;
    });
    // Processes events so that the handler can run on this thread while the worker waits for its
    // answer.
    ASSERT_TRUE(WaitFor([&] { return senderReturned.load(); }));
    worker.join();
    EXPECT_FALSE(receiver.returnedDuringHandler);
    EXPECT_EQ(receiver.valueAfterDestroy, 99);
    EXPECT_EQ(result, 7);
}

TEST_F(UiTest, ChildThatDeletesItsOwnChildWhileTheParentGoes)
{
    // A child window whose destroy handler deletes a window of its own, while
    // the parent is taking its whole family down.
    struct Owner : CWnd {
        CWnd* own = nullptr;
        void OnDestroy() override
        {
            // The grandchild goes inside its parent's destroy handler, while the top window is
            // still walking down its family. The walk must therefore cope with a window that
            // disappears during it.
            delete own;
            own = nullptr;
            CWnd::OnDestroy();
        }
    };
    CWnd parent;
    ASSERT_TRUE(parent.CreateEx(0, "Test", "p", WS_POPUP, 0, 0, 50, 50, nullptr, 0));
    // The C++ object outlives its window: after the parent is destroyed the test still reads own
    // and m_hWnd from it, and deletes it itself at the end.
    auto* child = new Owner;
    ASSERT_TRUE(child->Create(nullptr, "c", WS_CHILD, CRect(0, 0, 20, 20), &parent, 1));
    child->own = new CWnd;
    ASSERT_TRUE(child->own->Create(nullptr, "g", WS_CHILD, CRect(0, 0, 5, 5), child, 2));
    const HWND grandchild = child->own->m_hWnd;
    parent.DestroyWindow();
    EXPECT_FALSE(IsWindow(grandchild));
    EXPECT_EQ(child->own, nullptr);
    EXPECT_EQ(child->m_hWnd, nullptr);
    ProcessEvents();
    delete child;
}

// A dialog that answers itself: it fills in the name while starting and posts OK, so DoModal
// returns without a user. On OK the exchange copies the control's text into name, which is how the
// caller sees it.
class NameDialog : public CDialog {
public:
    CString name;
    BOOL inited = FALSE;
    NameDialog() : CDialog(IDD_TEST) {}
    BOOL OnInitDialog() override
    {
        // The base comes first because it exchanges data; run after SetDlgItemText, it would write
        // the still empty member over "disk array".
        CDialog::OnInitDialog();
        inited = GetDlgItem(IDC_NAME) != nullptr && GetDlgItem(IDOK) != nullptr;
        SetDlgItemText(IDC_NAME, "disk array");
        // Posted and not sent, so OK is handled after the start has finished and the dialog's loop
        // is running.
        PostMessage(WM_COMMAND, IDOK, 0);
        return TRUE;
    }
    void DoDataExchange(CDataExchange* dx) override { DDX_Text(dx, IDC_NAME, name); }
};

TEST_F(UiTest, ModalDialogFromTemplate)
{
    NameDialog dialog;
    EXPECT_EQ(dialog.DoModal(), IDOK);
    EXPECT_TRUE(dialog.inited);
    EXPECT_EQ(dialog.name, "disk array");
    EXPECT_EQ(dialog.m_hWnd, nullptr);

    // No template has the id 999, so the dialog cannot be made and the answer is -1, which is
    // neither IDOK nor IDCANCEL.
    CDialog missing(999);
    EXPECT_EQ(missing.DoModal(), -1);
}

TEST_F(UiTest, EscapeCancelsADialog)
{
    struct EscDialog : CDialog {
        EscDialog() : CDialog(IDD_TEST) {}
        BOOL OnInitDialog() override
        {
            // The timer fires once the dialog's loop runs. A key pressed during OnInitDialog would
            // come before the dialog is ready for it.
            QTimer::singleShot(0, [this] { hd::ui::SimulateKeyPress(m_hWnd, VK_ESCAPE); });
            return TRUE;
        }
    } dialog;
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
}

// A program's main window posts a quit as it goes. Taken from the queue while no
// loop runs (a test, or a program ending after a failed start), the quit ends
// nothing, and dialogs shown afterwards still run until they are answered.
TEST_F(UiTest, AQuitTakenWithNoLoopRunningLeavesLaterDialogsRunning)
{
    PostQuitMessage(0);
    ProcessEvents();
    NameDialog dialog;
    // The dialog posts its own OK, so a quit left over from before would show as a different
    // answer here.
    EXPECT_EQ(dialog.DoModal(), IDOK);
    EXPECT_TRUE(dialog.inited);
}

TEST_F(UiTest, TreeControlItems)
{
    struct Parent : CWnd {
        std::vector<UINT> codes;
        BOOL acceptEdit = TRUE;
        BOOL OnNotify(WPARAM, LPARAM l, LRESULT* result) override
        {
            auto* h = reinterpret_cast<NMHDR*>(l);
            // Every code is kept, so the test can look for the selection change among other
            // notifications whose number does not matter.
            codes.push_back(h->code);
            // The result decides whether the edited label is kept. A null text means the edit was
            // given up, so the answer is FALSE whatever acceptEdit says.
            if (h->code == TVN_ENDLABELEDIT)
                *result = reinterpret_cast<NMTVDISPINFOA*>(l)->item.pszText ? acceptEdit : FALSE;
            return TRUE;
        }
    } parent;
    ASSERT_TRUE(parent.CreateEx(0, "Test", "p", WS_POPUP | WS_VISIBLE, 0, 0, 200, 200, nullptr, 0));
    CTreeCtrl tree;
    ASSERT_TRUE(tree.Create(WS_CHILD | WS_VISIBLE | TVS_HASLINES, CRect(0, 0, 200, 200), &parent, 1000));

    HTREEITEM root = tree.InsertItem("Root");
    HTREEITEM b = tree.InsertItem("beta", root, TVI_SORT);
    HTREEITEM a = tree.InsertItem("Alpha", root, TVI_SORT);
    HTREEITEM c = tree.InsertItem("gamma", root, TVI_SORT);
    // TVI_FIRST ignores the alphabet, so "zeta" stands ahead of the three sorted items: zeta,
    // Alpha, beta, gamma. Together with the root that makes the five items counted below.
    HTREEITEM first = tree.InsertItem("zeta", root, TVI_FIRST);
    EXPECT_EQ(tree.GetChildItem(root), first);
    EXPECT_EQ(tree.GetNextSiblingItem(first), a);
    EXPECT_EQ(tree.GetNextSiblingItem(a), b);
    EXPECT_EQ(tree.GetNextSiblingItem(b), c);
    EXPECT_EQ(tree.GetPrevSiblingItem(a), first);
    EXPECT_EQ(tree.GetParentItem(a), root);
    EXPECT_EQ(tree.GetParentItem(root), nullptr);
    EXPECT_EQ(tree.GetCount(), 5u);

    tree.SetItemData(a, 0x1234);
    EXPECT_EQ(tree.GetItemData(a), 0x1234u);
    tree.SetItemImage(a, 3, 4);
    int image = 0, selected = 0;
    tree.GetItemImage(a, image, selected);
    EXPECT_EQ(image, 3);
    EXPECT_EQ(selected, 4);
    // The overlay number is stored in bits of the item's state, so it is shifted into place by the
    // macro and read back through the same mask.
    tree.SetItemState(a, INDEXTOOVERLAYMASK(1), TVIS_OVERLAYMASK);
    EXPECT_EQ(tree.GetItemState(a, TVIS_OVERLAYMASK), INDEXTOOVERLAYMASK(1));

    tree.Expand(root, TVE_EXPAND);
    tree.SelectItem(b);
    EXPECT_EQ(tree.GetSelectedItem(), b);
    EXPECT_NE(std::find(parent.codes.begin(), parent.codes.end(), TVN_SELCHANGED), parent.codes.end());
    // The expanded rows need a turn of the event loop before their rectangles are asked for.
    ProcessEvents(20);
    CRect r;
    ASSERT_TRUE(tree.GetItemRect(c, &r, TRUE));
    // TRUE asks for the label's rectangle, so this point lies 30 pixels into the row of "gamma" at
    // half its height. The next point, near the bottom of the 200-pixel control, is below the last
    // of five rows.
    EXPECT_EQ(tree.HitTest(CPoint(r.left + 30, (r.top + r.bottom) / 2)), c);
    EXPECT_EQ(tree.HitTest(CPoint(5, 190)), nullptr);

    // Label editing: the parent's answer decides whether the new text stays.
    CEdit* edit = tree.EditLabel(c);
    ASSERT_NE(edit, nullptr);
    edit->SetWindowText("delta");
    // Return ends the edit, which sends TVN_ENDLABELEDIT to the parent; its answer is then applied
    // to the item.
    SimulateKeyPress(edit->m_hWnd, VK_RETURN);
    ProcessEvents(20);
    EXPECT_EQ(tree.GetItemText(c), "delta");
    parent.acceptEdit = FALSE;
    edit = tree.EditLabel(c);
    ASSERT_NE(edit, nullptr);
    edit->SetWindowText("epsilon");
    SimulateKeyPress(edit->m_hWnd, VK_RETURN);
    ProcessEvents(20);
    // The parent refused "epsilon", so the text accepted in the first round is still there.
    EXPECT_EQ(tree.GetItemText(c), "delta");

    EXPECT_TRUE(tree.DeleteItem(a));
    EXPECT_FALSE(tree.DeleteItem(a)); // a stale item is refused
    EXPECT_EQ(tree.GetItemData(a), 0u);
    // Deleting the root takes its remaining children along, which is why the count drops straight
    // to 0.
    EXPECT_TRUE(tree.DeleteItem(root));
    EXPECT_EQ(tree.GetCount(), 0u);
}

// The children of an item in order, walked forwards and checked backwards.
std::vector<HTREEITEM> ChildrenOf(const CTreeCtrl& tree, HTREEITEM parent)
{
    std::vector<HTREEITEM> children;
    for (HTREEITEM c = tree.GetChildItem(parent); c; c = tree.GetNextSiblingItem(c))
        children.push_back(c);
    std::vector<HTREEITEM> backwards;
    // Starts at the last child and puts each item in front, so the two lists are equal exactly
    // when the previous and next links agree.
    for (HTREEITEM c = children.empty() ? nullptr : children.back(); c; c = tree.GetPrevSiblingItem(c))
        backwards.insert(backwards.begin(), c);
    EXPECT_EQ(children, backwards);
    // A top-level item has nullptr as its parent, not the TVI_ROOT value it was asked for with.
    for (HTREEITEM c : children)
        EXPECT_EQ(tree.GetParentItem(c), parent == TVI_ROOT ? nullptr : parent);
    return children;
}

TEST_F(UiTest, TreeControlRefusesHandlesOfGoneItemsAndKeepsRelativesAcrossChanges)
{
    struct Parent : CWnd {
        std::vector<NMTREEVIEWA> selections;
        BOOL OnNotify(WPARAM, LPARAM l, LRESULT*) override
        {
            // The structure is copied whole, because the pointer belongs to the notification being
            // handled and the list is examined later.
            if (reinterpret_cast<NMHDR*>(l)->code == TVN_SELCHANGED)
                selections.push_back(*reinterpret_cast<NMTREEVIEWA*>(l));
            return TRUE;
        }
    } parent;
    ASSERT_TRUE(parent.CreateEx(0, "Test", "p", WS_POPUP | WS_VISIBLE, 0, 0, 200, 200, nullptr, 0));
    CTreeCtrl tree;
    ASSERT_TRUE(tree.Create(WS_CHILD | WS_VISIBLE, CRect(0, 0, 200, 200), &parent, 1000));

    HTREEITEM root = tree.InsertItem("Root");
    HTREEITEM second = tree.InsertItem("Second");
    // Items a and b get data and pictures that differ from each other, so a value that leaks from
    // a deleted item into a new one can be recognised.
    HTREEITEM a = tree.InsertItem(TVIF_TEXT | TVIF_PARAM | TVIF_IMAGE | TVIF_SELECTEDIMAGE, "a", 1, 2, 0, 0, 0xA, root,
                                  TVI_LAST);
    HTREEITEM b = tree.InsertItem(TVIF_TEXT | TVIF_PARAM | TVIF_IMAGE | TVIF_SELECTEDIMAGE, "b", 3, 4, 0, 0, 0xB, root,
                                  TVI_LAST);
    HTREEITEM c = tree.InsertItem("c", root, TVI_LAST);
    HTREEITEM under = tree.InsertItem("under b", b);
    EXPECT_EQ(ChildrenOf(tree, TVI_ROOT), (std::vector<HTREEITEM>{root, second}));
    EXPECT_EQ(ChildrenOf(tree, root), (std::vector<HTREEITEM>{a, b, c}));

    // A middle item goes with its child: its neighbours meet, and its handles
    // are refused by every call.
    EXPECT_TRUE(tree.DeleteItem(b));
    EXPECT_EQ(ChildrenOf(tree, root), (std::vector<HTREEITEM>{a, c}));
    // "under b" was never deleted by name; it went with its parent, and its handle must be refused
    // just as b's is.
    for (HTREEITEM gone : {b, under}) {
        EXPECT_EQ(tree.GetItemData(gone), 0u);
        EXPECT_FALSE(tree.SetItemData(gone, 1));
        EXPECT_EQ(tree.GetItemText(gone), "");
        EXPECT_EQ(tree.GetParentItem(gone), nullptr);
        EXPECT_EQ(tree.GetNextSiblingItem(gone), nullptr);
        EXPECT_EQ(tree.GetChildItem(gone), nullptr);
        int image = -1, selected = -1;
        EXPECT_FALSE(tree.GetItemImage(gone, image, selected));
        EXPECT_EQ(tree.InsertItem("child of a gone item", gone), nullptr);
    }
    // Six items were inserted and two are gone: Root, Second, a and c remain.
    EXPECT_EQ(tree.GetCount(), 4u);

    // New items take the places of the gone ones: their handles differ, the
    // old handles stay refused, and the new items show only their own values.
    HTREEITEM d = tree.InsertItem(TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE, "d", 5, 6, 0, 0, 0, root, TVI_FIRST);
    // Two items went and two come, so the places of b and its child can be filled again. That is
    // the case in which an old handle could be mistaken for a new one.
    HTREEITEM e = tree.InsertItem("e", d);
    EXPECT_NE(d, b);
    EXPECT_NE(d, under);
    EXPECT_NE(e, b);
    EXPECT_NE(e, under);
    EXPECT_EQ(tree.GetItemData(b), 0u);
    EXPECT_EQ(tree.GetItemText(under), "");
    // No TVIF_PARAM was given for d, so its data must be 0 and not the 0xB of the item that went.
    EXPECT_EQ(tree.GetItemData(d), 0u);
    int image = 0, selected = 0;
    ASSERT_TRUE(tree.GetItemImage(d, image, selected));
    EXPECT_EQ(image, 5);
    EXPECT_EQ(selected, 6);
    EXPECT_EQ(tree.GetItemData(a), 0xAu);
    EXPECT_EQ(ChildrenOf(tree, root), (std::vector<HTREEITEM>{d, a, c}));
    EXPECT_EQ(ChildrenOf(tree, d), std::vector<HTREEITEM>{e});

    // Sorting orders the relatives as the view shows them.
    tree.SetItemText(d, "z");
    // With d renamed to "z" the order a, c, z differs from the d, a, c before it, so the sort has
    // something to move. Its child e must stay under it.
    EXPECT_TRUE(tree.SortChildren(root));
    EXPECT_EQ(ChildrenOf(tree, root), (std::vector<HTREEITEM>{a, c, d}));
    EXPECT_EQ(ChildrenOf(tree, d), std::vector<HTREEITEM>{e});

    // The selection that goes is not reported as the old one.
    ASSERT_TRUE(tree.SelectItem(c));
    // Forgets the notifications from selecting c, so the loop below looks at those the deletion
    // causes. If there are none, the loop checks nothing, and the selection is checked after it.
    parent.selections.clear();
    EXPECT_TRUE(tree.DeleteItem(c));
    for (const NMTREEVIEWA& nm : parent.selections) {
        EXPECT_EQ(nm.itemOld.hItem, nullptr);
        EXPECT_NE(nm.itemNew.hItem, c);
    }
    EXPECT_NE(tree.GetSelectedItem(), c);
    EXPECT_EQ(ChildrenOf(tree, root), (std::vector<HTREEITEM>{a, d}));

    // The first top-level item goes: the next one is the root.
    EXPECT_TRUE(tree.DeleteItem(root));
    EXPECT_EQ(tree.GetRootItem(), second);
    // Root took a, d and e with it; "Second" is the one item left.
    EXPECT_EQ(tree.GetCount(), 1u);
    for (HTREEITEM gone : {root, a, d, e})
        EXPECT_EQ(tree.GetItemText(gone), "");

    // After all items went, no old handle answers, not even through new items in their places.
    const std::vector<HTREEITEM> old{second, a, d, e};
    EXPECT_TRUE(tree.DeleteAllItems());
    EXPECT_EQ(tree.GetRootItem(), nullptr);
    EXPECT_EQ(tree.GetCount(), 0u);
    std::vector<HTREEITEM> fresh;
    // At most six items stood in the tree at one time, so eight new ones are enough to fill the
    // places of all the old ones.
    for (int i = 0; i < 8; ++i)
        fresh.push_back(tree.InsertItem(("n" + std::to_string(i)).c_str()));
    for (HTREEITEM h : old) {
        EXPECT_EQ(std::find(fresh.begin(), fresh.end(), h), fresh.end());
        EXPECT_EQ(tree.GetItemText(h), "");
    }
    EXPECT_EQ(ChildrenOf(tree, TVI_ROOT), fresh);
}

TEST_F(UiTest, TreeControlLabelsOfEveryLengthReadBackWhole)
{
    CWnd parent;
    ASSERT_TRUE(parent.CreateEx(0, "Test", "p", WS_POPUP, 0, 0, 200, 200, nullptr, 0));
    CTreeCtrl tree;
    ASSERT_TRUE(tree.Create(WS_CHILD | WS_VISIBLE, CRect(0, 0, 200, 200), &parent, 1000));
    // Three bytes above 0x7F that must come back unchanged. The escape \xC4 ends before the r,
    // which is not a hexadecimal digit.
    const std::string latin1 = "\xC4rger \xDF\xE9";
    // Lengths 14, 15 and 16 lie on both sides of the point where text and terminator fill 16
    // bytes; the empty and the 300-character label cover the ends.
    for (const std::string& label : {std::string(), std::string(14, 'a'), std::string(15, 'b'), std::string(16, 'c'),
                                     std::string(300, 'd'), latin1}) {
        HTREEITEM item = tree.InsertItem(label.c_str());
        EXPECT_EQ(tree.GetItemText(item).str(), label) << label.size();
        // Large enough for the longest label, 300 characters and the terminator; cchTextMax below
        // tells GetItem how much it may write.
        char text[400] = {};
        TVITEM tv{};
        tv.mask = TVIF_TEXT;
        tv.hItem = item;
        tv.pszText = text;
        tv.cchTextMax = sizeof text;
        ASSERT_TRUE(tree.GetItem(&tv));
        EXPECT_EQ(std::string(text), label);
        // Short to long and back.
        for (const std::string& next : {std::string(40, 'x'), std::string("short"), label}) {
            // Goes from the first label to 40 characters, to 5 and back, so text left over from a
            // longer label would show up in the comparison.
            ASSERT_TRUE(tree.SetItemText(item, next.c_str()));
            EXPECT_EQ(tree.GetItemText(item).str(), next);
        }
    }
}

TEST_F(UiTest, TreeControlDrawsEachItemsPictureAndItsChanges)
{
    CWnd parent;
    ASSERT_TRUE(parent.CreateEx(0, "Test", "p", WS_POPUP | WS_VISIBLE, 0, 0, 200, 200, nullptr, 0));
    CTreeCtrl tree;
    ASSERT_TRUE(tree.Create(WS_CHILD | WS_VISIBLE, CRect(0, 0, 200, 200), &parent, 1000));
    CImageList images;
    ASSERT_TRUE(images.Create(10, 10, ILC_COLOR24 | ILC_MASK, 4, 2));
    CBitmap bitmap;
    ASSERT_TRUE(bitmap.LoadBitmap(IDB_SQUARES)); // image 0 a red square, image 2 a green one
    // Add returns the index of the first image it cut. The bitmap is 40 pixels wide, so the images
    // get the indexes 0 to 3.
    ASSERT_EQ(images.Add(&bitmap, RGB(255, 0, 255)), 0);
    tree.SetImageList(&images, TVSIL_NORMAL);
    HTREEITEM red = tree.InsertItem("red", 0, 0);
    HTREEITEM green = tree.InsertItem("green", 2, 2);
    HTREEITEM gone = tree.InsertItem("gone", 2, 2);
    tree.DeleteItem(gone);
    HTREEITEM taker = tree.InsertItem("taker", 0, 0); // in the place of the gone one
    ProcessEvents(20);

    // The colour at the middle of an item's picture, as the tree shows it now.
    auto colourOf = [&](HTREEITEM item) {
        CRect r;
        EXPECT_TRUE(tree.GetItemRect(item, &r, TRUE));
        // The widget is drawn afresh into an image for each question, so the answer reflects the
        // tree's state at that moment.
        const QImage shot = tree.Widget()->grab().toImage();
        // The picture stands at the row's left, before the label.
        for (int x = r.left; x < r.left + 40 && x < shot.width(); ++x) {
            // Walks along the middle of the row until it meets one of the two exact square
            // colours. The squares cover rows 2 to 7 of a 10-pixel image, so a line through its
            // middle crosses them.
            const QColor c = shot.pixelColor(x, (r.top + r.bottom) / 2);
            if (c == QColor(255, 0, 0) || c == QColor(0, 128, 0))
                return c;
        }
        // An invalid colour equals neither red nor green, so a missing picture fails the
        // comparison.
        return QColor();
    };
    EXPECT_EQ(colourOf(red), QColor(255, 0, 0));
    EXPECT_EQ(colourOf(green), QColor(0, 128, 0));
    EXPECT_EQ(colourOf(taker), QColor(255, 0, 0));
    // The two pictures are swapped, so a tree that still showed the old ones would fail for both
    // items.
    ASSERT_TRUE(tree.SetItemImage(red, 2, 2));
    ASSERT_TRUE(tree.SetItemImage(green, 0, 0));
    ProcessEvents(20);
    EXPECT_EQ(colourOf(red), QColor(0, 128, 0));
    EXPECT_EQ(colourOf(green), QColor(255, 0, 0));
    // The selected item shows its selected picture.
    ASSERT_TRUE(tree.SetItemImage(taker, 0, 2));
    tree.SelectItem(taker);
    ProcessEvents(20);
    EXPECT_EQ(colourOf(taker), QColor(0, 128, 0));
    // The list grows: an item shows one of the new images, the others keep theirs.
    ASSERT_EQ(images.Add(&bitmap, RGB(255, 0, 255)), 4);
    // The second Add starts at index 4, so image 4 is another copy of the red square of image 0.
    ASSERT_TRUE(tree.SetItemImage(red, 4, 4)); // the new red square
    // With the selection cleared, taker goes back from its selected picture 2, green, to its
    // normal picture 0, red.
    tree.SelectItem(nullptr);
    ProcessEvents(20);
    EXPECT_EQ(colourOf(red), QColor(255, 0, 0));
    EXPECT_EQ(colourOf(green), QColor(255, 0, 0));
    EXPECT_EQ(colourOf(taker), QColor(255, 0, 0));
    tree.DestroyWindow();
}

TEST_F(UiTest, ImageListCutsABitmapAndMasksItsColour)
{
    CImageList images;
    ASSERT_TRUE(images.Create(10, 10, ILC_COLOR24 | ILC_MASK, 4, 2));
    CBitmap bitmap;
    ASSERT_TRUE(bitmap.LoadBitmap(IDB_SQUARES));
    EXPECT_EQ(images.Add(&bitmap, RGB(255, 0, 255)), 0);
    // 40 pixels of bitmap at 10 per image make four, including the two cells without a square.
    EXPECT_EQ(images.GetImageCount(), 4);
    CBitmap target;
    target.CreateBitmap(10, 10);
    CDC dc;
    dc.SelectObject(&target);
    // Black is painted first, so a pixel the image leaves out shows as black and not as an unknown
    // value.
    dc.FillSolidRect(0, 0, 10, 10, RGB(0, 0, 0));
    images.Draw(&dc, 2, POINT{0, 0}, ILD_TRANSPARENT);
    // The bitmap is taken out of the context before its pixels are read.
    dc.SelectObject(nullptr);
    const QImage& drawn = target.Impl()->image;
    EXPECT_EQ(drawn.pixelColor(0, 0), QColor(Qt::black));   // the mask colour let the black through
    EXPECT_EQ(drawn.pixelColor(4, 4), QColor(0, 128, 0));    // the third image's green square
    CBitmap missing;
    EXPECT_FALSE(missing.LoadBitmap(9999));
    // The bitmap was never loaded, so there is nothing to cut and -1 is returned instead of an
    // index.
    EXPECT_EQ(images.Add(&missing, COLORREF{0}), -1);
    EXPECT_TRUE(images.SetOverlayImage(0, 1));
    EXPECT_EQ(images.GetOverlayImage(1), 0);
    // The list holds images 0 to 3, so image 7 cannot serve as an overlay.
    EXPECT_FALSE(images.SetOverlayImage(7, 1));
}

TEST_F(UiTest, ImagesFromABitmapAndItsMaskBecomeIconsOfStatics)
{
    // Two 10x10 images: the mask's black square keeps the bitmap's pixels.
    ResourceModule m;
    m.name = "uitest";
    m.bitmaps[301] = {20, 10, [](CDC& dc) { dc.FillSolidRect(0, 0, 20, 10, RGB(200, 0, 0)); }};
    m.bitmaps[302] = {20, 10, [](CDC& dc) {
                          dc.FillSolidRect(0, 0, 20, 10, RGB(255, 255, 255));
                          dc.FillSolidRect(2, 2, 4, 4, RGB(0, 0, 0));
                      }};
    // The name matches the shared module's, so the bitmaps are added to that module. Its earlier
    // dialogs must still be there, because other tests load them.
    RegisterResources(m);
    ASSERT_TRUE(FindResources(Module())->dialogs.count(IDD_TEST)) << "a second registration keeps the first's";

    CImageList images;
    ASSERT_TRUE(images.Create(10, 10, ILC_MASK, 0, 50));
    CBitmap bitmap, mask;
    ASSERT_TRUE(bitmap.LoadBitmap(301));
    ASSERT_TRUE(mask.LoadBitmap(302));
    // With a mask bitmap, white means transparent and black means keep. Both bitmaps are 20 pixels
    // wide, so they are cut into two images of 10.
    EXPECT_EQ(images.Add(&bitmap, &mask), 0);
    ASSERT_EQ(images.GetImageCount(), 2);
    const QImage first = images.Impl()->images[0].toImage();
    // The black square covers 2 to 5 in both directions: (3,3) keeps the bitmap's red, while (8,8)
    // lies in the white and is fully transparent.
    EXPECT_EQ(first.pixelColor(3, 3), QColor(200, 0, 0));
    EXPECT_EQ(first.pixelColor(8, 8).alpha(), 0);

    HICON icon = images.ExtractIcon(0);
    ASSERT_NE(icon, nullptr);
    EXPECT_TRUE(images.Remove(0));
    EXPECT_EQ(images.GetImageCount(), 1);
    // One image is left after the removal, so 0 is the last valid index.
    EXPECT_FALSE(images.Remove(1));
    EXPECT_EQ(images.ExtractIcon(5), nullptr);

    hd::ui::DialogTemplate t;
    t.caption = "Icon";
    t.cx = 60;
    t.cy = 40;
    t.controls = {rc::Control("", 1003, "STATIC", SS_ICON, 5, 5, 20, 20)};
    // Emptied first, so this registration adds the dialog alone and does not bring the two bitmaps
    // again.
    m = ResourceModule{};
    m.name = "uitest";
    m.dialogs[101] = t;
    RegisterResources(m);
    struct IconDialog : CDialog {
        HICON icon;
        // Starts as a value no icon has, so the nullptr expected later proves that SetIcon ran and
        // found no earlier icon.
        HICON shown = nullptr, replaced = reinterpret_cast<HICON>(1);
        explicit IconDialog(HICON i) : CDialog(101), icon(i) {}
        BOOL OnInitDialog() override
        {
            // Gives null if the control is missing or is not a static; the steps are then skipped
            // and the checks on replaced and shown fail.
            auto* picture = dynamic_cast<CStatic*>(GetDlgItem(1003));
            if (picture) {
                replaced = picture->SetIcon(icon);
                shown = reinterpret_cast<HICON>(picture->SendMessage(STM_GETICON));
            }
            EndDialog(IDOK);
            return TRUE;
        }
    } dialog(icon);
    EXPECT_EQ(dialog.DoModal(), IDOK);
    EXPECT_EQ(dialog.replaced, nullptr);
    // The icon was extracted before its image was removed from the list, and it can still be
    // shown: it does not depend on the list.
    EXPECT_EQ(dialog.shown, icon);
    EXPECT_TRUE(DestroyIcon(icon));
    // The first call ended the handle, so a second one is refused.
    EXPECT_FALSE(DestroyIcon(icon));
    EXPECT_FALSE(DestroyIcon(LoadIconA(Module(), MAKEINTRESOURCE(IDR_MAIN)))) << "a resource icon stays";
}

TEST_F(UiTest, F1InADialogAsksForHelpAboutTheFocusedControl)
{
    struct HelpDialog : CDialog {
        std::vector<int> asked;
        HWND active = nullptr;
        HelpDialog() : CDialog(IDD_TEST)
        {
            // The help message carries a HELPINFO whose control id names the control the question
            // is about. Returning TRUE says that the request has been dealt with.
            MapMessage(WM_HELP, [this](WPARAM, LPARAM l) {
                asked.push_back(reinterpret_cast<const HELPINFO*>(l)->iCtrlId);
                return LRESULT{TRUE};
            });
        }
        BOOL OnInitDialog() override
        {
            CDialog::OnInitDialog();
            // Runs from the dialog's loop, when the dialog is already the active modal one and its
            // controls can take the focus. The focus is set before the key, since it decides which
            // control is asked about.
            QTimer::singleShot(0, [this] {
                active = ActiveModalDialog();
                GetDlgItem(IDC_NAME)->SetFocus();
                hd::ui::SimulateKeyPress(GetDlgItem(IDC_NAME)->m_hWnd, VK_F1);
                EndDialog(IDOK);
            });
            return TRUE;
        }
    } dialog;
    EXPECT_EQ(ActiveModalDialog(), nullptr);
    EXPECT_EQ(dialog.DoModal(), IDOK);
    EXPECT_NE(dialog.active, nullptr);
    // Asked before, during and after the dialog, so both the setting and the clearing of the
    // active dialog are covered.
    EXPECT_EQ(ActiveModalDialog(), nullptr);
    EXPECT_EQ(dialog.asked, std::vector<int>{int(IDC_NAME)});
}

TEST_F(UiTest, RecordingServiceAnswersFromItsScript)
{
    // A second recorder on top of the fixture's, so the counts below start from nothing.
    ScopedRecordingUi ui;
    // One answer is queued and the first box uses it up. The boxes after it have no script and get
    // the default button of their type.
    ui->Answer(IDNO);
    EXPECT_EQ(MessageBoxA(nullptr, "Really?", "Exit?", MB_YESNO | MB_ICONQUESTION), IDNO);
    struct Case {
        UINT type;
        int answer;
    };
    // The default button is chosen by position: MB_YESNO with MB_DEFBUTTON2 gives the second
    // button, No, and without a flag the first button is taken.
    for (const Case& c : {Case{MB_OK, IDOK}, Case{MB_YESNO, IDYES}, Case{MB_YESNO | MB_DEFBUTTON2, IDNO},
                          Case{MB_OKCANCEL | MB_DEFBUTTON2, IDCANCEL}, Case{MB_YESNOCANCEL | MB_DEFBUTTON3, IDCANCEL},
                          Case{MB_RETRYCANCEL, IDRETRY}})
        EXPECT_EQ(MessageBoxA(nullptr, "t", "c", c.type), c.answer) << c.type;
    MessageBeep(MB_ICONEXCLAMATION);
    WinHelpA(nullptr, "helmdeck.hlp", HELP_CONTEXT, 114);
    const auto calls = ui->Calls();
    // One scripted box, six from the table, a beep and a help call make nine. The boxes fill
    // indexes 0 to 6, which puts the beep at 7 and the help call at 8; Boxes() counts the seven
    // boxes alone.
    ASSERT_EQ(calls.size(), 9u);
    EXPECT_EQ(calls[0].text, "Really?");
    EXPECT_EQ(calls[0].caption, "Exit?");
    EXPECT_EQ(calls[7].kind, RecordingUiService::Call::Beep);
    EXPECT_EQ(calls[8].text, "helmdeck.hlp");
    EXPECT_EQ(calls[8].data, 114u);
    EXPECT_EQ(ui->Boxes().size(), 7u);
}

TEST_F(UiTest, WithoutAScreenBoxesAndDialogsAnswerAtOnce)
{
    ASSERT_TRUE(NoScreen()); // tests run on the offscreen platform
    // Takes the fixture's recorder out, so the calls below reach the service a program would have.
    ScopedDefaultUi program;
    struct Case {
        UINT type;
        int answer;
    };
    // Started before the first box, since the whole text written to the error stream is compared
    // at the end.
    testing::internal::CaptureStderr();
    for (const Case& c : {Case{MB_OK | MB_ICONSTOP, IDOK}, Case{MB_YESNO | MB_ICONQUESTION, IDYES},
                          Case{MB_YESNO | MB_DEFBUTTON2, IDNO}, Case{MB_OKCANCEL | MB_DEFBUTTON2, IDCANCEL},
                          Case{MB_ABORTRETRYIGNORE | MB_DEFBUTTON3, IDIGNORE}, Case{MB_RETRYCANCEL, IDRETRY}})
        EXPECT_EQ(MessageBoxA(nullptr, "Really?", "Exit?", c.type), c.answer) << c.type;
    EXPECT_EQ(AfxMessageBox("Exiting will close all open applets.\r\n\r\nDo you really want to exit?", MB_YESNO),
              IDYES);

    struct NeverShown : CDialog {
        bool inited = false;
        NeverShown() : CDialog(IDD_TEST) {}
        BOOL OnInitDialog() override
        {
            // Must not be reached: with no screen the dialog is answered before it is started, so
            // neither this flag nor the posted OK has an effect.
            inited = true;
            PostMessage(WM_COMMAND, IDOK, 0);
            return TRUE;
        }
    } dialog;
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    EXPECT_FALSE(dialog.inited);
    CPropertySheet sheet("Properties");
    EXPECT_EQ(sheet.DoModal(), IDCANCEL);
    CFileDialog open(TRUE, "lis", "monitor.lis");
    EXPECT_EQ(open.DoModal(), IDCANCEL);
    CPrintDialog print(FALSE);
    EXPECT_EQ(print.DoModal(), IDCANCEL);
    EXPECT_EQ(print.GetPrinterDC(), nullptr);

    CMenu menu;
    ASSERT_TRUE(menu.LoadMenu(IDR_MAIN));
    // The popup menu answers 0, meaning no command chosen, and writes no line to the error stream.
    EXPECT_EQ(menu.GetSubMenu(0)->TrackPopupMenu(TPM_RETURNCMD, 10, 10, nullptr), 0);

    const std::string err = testing::internal::GetCapturedStderr();
    // One line per box or dialog, in the order of the calls. The caption stands before the text,
    // and the line breaks inside the AfxMessageBox text become a single space, so a message stays
    // on one line.
    EXPECT_EQ(err, "Exit?: Really?\n"
                   "Exit?: Really?\n"
                   "Exit?: Really?\n"
                   "Exit?: Really?\n"
                   "Exit?: Really?\n"
                   "Exit?: Really?\n"
                   "Helmdeck: Exiting will close all open applets. Do you really want to exit?\n"
                   "Test Dialog: dialog answered Cancel (no screen to show it on)\n"
                   "Properties: dialog answered Cancel (no screen to show it on)\n"
                   "Open: file dialog answered Cancel (no screen to show it on)\n"
                   "Print: print dialog answered Cancel (no screen to show it on)\n");
}

TEST_F(UiTest, RecorderTakesPrecedenceOverTheAnswersWithoutAScreen)
{
    testing::internal::CaptureStderr();
    // Uses the fixture's own recorder, which is in place although the platform has no screen.
    m_ui->Answer(IDNO);
    EXPECT_EQ(MessageBoxA(nullptr, "Really?", "Exit?", MB_YESNO), IDNO);
    struct Accepting : CDialog {
        Accepting() : CDialog(IDD_TEST) {}
        BOOL OnInitDialog() override
        {
            PostMessage(WM_COMMAND, IDOK, 0);
            return TRUE;
        }
    } dialog;
    // OK is reached because the dialog really starts and handles the command it posted; without
    // the recorder the answer would be Cancel.
    EXPECT_EQ(dialog.DoModal(), IDOK);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "") << "neither the recorded box nor the dialog, nor the platform's notes on it";
    const auto calls = m_ui->Calls();
    // One box and one dialog, in that order; the dialog is recorded with the caption from its
    // template.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].kind, RecordingUiService::Call::Dialog);
    EXPECT_EQ(calls[1].caption, "Test Dialog");
}

TEST_F(UiTest, OverlappedWindowsLeftToTheDefaultGetThreeQuartersOfTheScreen)
{
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    const auto onScreen = [&](CWnd& w) {
        CRect r;
        w.GetWindowRect(&r);
        return area.contains(QRect(r.left, r.top, r.Width(), r.Height()));
    };
    struct Case {
        DWORD style;
        int cx, cy;
        int wantCx, wantCy;
    };
    // Three quarters of the free area in each direction: on a screen of 800 by 600 that is 600 by
    // 450.
    const int big = area.width() * 3 / 4, tall = area.height() * 3 / 4;
    // Three cases: no size given, a size that fits, and one 50 pixels wider than the screen. In
    // the last two the client area must get exactly the size asked for.
    for (const Case& c : {Case{WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT, big, tall},
                          Case{WS_OVERLAPPEDWINDOW, 320, 480, 320, 480},
                          Case{WS_OVERLAPPEDWINDOW, area.width() + 50, 200, area.width() + 50, 200}}) {
        CWnd w;
        ASSERT_TRUE(w.CreateEx(0, "Plain", "Plain", c.style, CW_USEDEFAULT, CW_USEDEFAULT, c.cx, c.cy, nullptr, 0));
        w.ShowWindow(SW_SHOW);
        CRect r;
        w.GetClientRect(&r);
        EXPECT_EQ(r.Width(), c.wantCx) << c.cx;
        EXPECT_EQ(r.Height(), c.wantCy) << c.cx;
        w.GetWindowRect(&r);
        // A default window covers three quarters of the width, so an eighth on each side centres
        // it: left 100 on a screen 800 wide. A smaller window starts at the same place, and one
        // wider than the screen starts at its left edge.
        EXPECT_EQ(r.left, c.wantCx > area.width() ? area.left() : area.left() + area.width() / 8) << c.cx;
        if (c.wantCx <= area.width()) {
            EXPECT_TRUE(onScreen(w)) << c.cx;
        }
        // A window's size, as GetWindowRect gives it, set again is the same size.
        const CRect before = r;
        // Feeds the window's own measured size back with 10 added to the height. If setting and
        // measuring counted the borders differently, the width would change although the same
        // value was given.
        w.SetWindowPos(nullptr, 0, 0, before.Width(), before.Height() + 10, SWP_NOMOVE | SWP_NOZORDER);
        w.GetWindowRect(&r);
        EXPECT_EQ(r.Width(), before.Width()) << c.cx;
        EXPECT_EQ(r.Height(), before.Height() + 10) << c.cx;
        w.DestroyWindow();
    }
    // A frame made by LoadFrame has no size of its own; a pop-up keeps the size of its contents.
    TestFrame* frame = new TestFrame;
    ASSERT_TRUE(frame->LoadFrame(IDR_MAIN));
    CRect r;
    frame->GetClientRect(&r);
    EXPECT_EQ(r.Width(), big);
    EXPECT_EQ(r.Height(), tall);
    frame->DestroyWindow();
    CWnd popup;
    ASSERT_TRUE(popup.CreateEx(0, "Plain", nullptr, WS_POPUP, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                               CW_USEDEFAULT, nullptr, 0));
    popup.GetClientRect(&r);
    // Passes if either side differs, which is enough to show that the pop-up did not get the
    // three-quarter size.
    EXPECT_FALSE(r.Width() == big && r.Height() == tall);
}

TEST_F(UiTest, WindowsOfARegisteredClassTakeItsCursorAndIcon)
{
    const HICON icon = LoadIconA(Module(), MAKEINTRESOURCE(IDR_MAIN));
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(LoadIconA(Module(), MAKEINTRESOURCE(IDR_MAIN)), icon); // one handle per icon
    // Cleared first, so the error read afterwards must come from the failed load.
    SetLastError(0);
    EXPECT_EQ(LoadIconA(Module(), MAKEINTRESOURCE(IDD_TEST)), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
    const HCURSOR cross = LoadCursorA(nullptr, IDC_CROSS);
    ASSERT_NE(cross, nullptr);
    EXPECT_NE(LoadCursorA(nullptr, IDC_ARROW), cross);
    EXPECT_EQ(LoadCursorA(Module(), IDC_ARROW), nullptr); // a module has no cursors of its own

    WNDCLASSA wc;
    wc.style = CS_DBLCLKS;
    wc.lpfnWndProc = DefWindowProcA;
    wc.hIcon = icon;
    wc.hCursor = cross;
    wc.lpszClassName = "LooksTestClass";
    ASSERT_NE(RegisterClassA(&wc), 0);
    WNDCLASSA info;
    // The caller's own name is put in before the call, to check that filling the structure leaves
    // this field alone.
    info.lpszClassName = "mine";
    // Found with a name in lower case, although it was registered with capitals.
    ASSERT_TRUE(GetClassInfoA(nullptr, "lookstestclass", &info));
    EXPECT_EQ(info.hIcon, icon);
    EXPECT_EQ(info.hCursor, cross);
    EXPECT_EQ(info.style, static_cast<UINT>(CS_DBLCLKS));
    EXPECT_STREQ(info.lpszClassName, "mine");
    SetLastError(0);
    EXPECT_FALSE(GetClassInfoA(nullptr, "NoSuchClass", &info));
    EXPECT_EQ(GetLastError(), ERROR_CLASS_DOES_NOT_EXIST);

    CWnd top;
    ASSERT_TRUE(top.CreateEx(0, "LooksTestClass", "Looks", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT, 200,
                             100, nullptr, 0));
    // No cursor or icon is set on the window itself; both come from the class named in CreateEx.
    EXPECT_EQ(top.Widget()->cursor().shape(), Qt::CrossCursor);
    EXPECT_FALSE(top.Widget()->windowIcon().isNull());
    CWnd child;
    ASSERT_TRUE(child.Create("LooksTestClass", nullptr, WS_VISIBLE, CRect(0, 0, 20, 20), &top, 1));
    EXPECT_EQ(child.Widget()->cursor().shape(), Qt::CrossCursor);
    // Both windows go before the class is unregistered.
    child.DestroyWindow();
    top.DestroyWindow();
    EXPECT_TRUE(UnregisterClassA("LooksTestClass", nullptr));

    // Classes made for their looks alone: one per combination.
    LPCSTR beam = AfxRegisterWndClass(0, LoadCursorA(nullptr, IDC_IBEAM));
    ASSERT_NE(beam, nullptr);
    // Compares the pointers: the same style and cursor must give back the very same name, not a
    // second class. The next check compares the text, which must differ for another cursor.
    EXPECT_EQ(AfxRegisterWndClass(0, LoadCursorA(nullptr, IDC_IBEAM)), beam);
    EXPECT_STRNE(AfxRegisterWndClass(0, LoadCursorA(nullptr, IDC_ARROW)), beam);
    CWnd popup;
    ASSERT_TRUE(popup.CreateEx(0, beam, nullptr, WS_POPUP, 0, 0, 50, 50, nullptr, 0));
    EXPECT_EQ(popup.Widget()->cursor().shape(), Qt::IBeamCursor);
    popup.DestroyWindow();
}

TEST_F(UiTest, DocumentOpensOnAReadableFileOnly)
{
    struct Doc : CDocument {
        int emptied = 0;
        // Counts how often the document is emptied, so the test can tell that opening a file does
        // it exactly once.
        void DeleteContents() override { ++emptied; }
    };
    Doc* doc = nullptr;
    // The template makes its document, frame and view through these functions. The first also
    // stores the new document in doc, which is captured by reference, so the test can reach it.
    CSingleDocTemplate docs(
        IDR_MAIN, [&doc] { return doc = new Doc; }, [] { return new TestFrame; }, [] { return new CView; });
    // A null path opens a new document without a file.
    ASSERT_EQ(docs.OpenDocumentFile(nullptr), doc);
    const auto path = hd::DataPath("array.cfg");
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // before it is opened below.
    std::ofstream(path) << "config";
    // Read after the first opening, because that may already have emptied the document; what
    // counts is the difference.
    const int emptied = doc->emptied;
    EXPECT_EQ(docs.OpenDocumentFile(path.c_str()), doc); // the one document, opened on the file
    EXPECT_EQ(doc->GetPathName(), path.string());
    EXPECT_EQ(doc->GetTitle(), "array.cfg");
    EXPECT_EQ(doc->emptied, emptied + 1);
    CWnd* frame = doc->Views().front()->GetParentFrame();
    CString caption;
    frame->GetWindowText(caption);
    // The document's title is put before the frame's own title.
    EXPECT_EQ(caption, "array.cfg - Test Frame");

    for (const std::string& bad : {hd::DataPath("missing.cfg").string(), hd::DataPath("").string()}) {
        // Cleared on each round, so the single box expected belongs to this path.
        m_ui->Clear();
        EXPECT_EQ(docs.OpenDocumentFile(bad.c_str()), nullptr) << bad;
        ASSERT_EQ(m_ui->Boxes().size(), 1u) << bad;
        EXPECT_EQ(m_ui->Boxes().front().text, "Failed to open document.");
        EXPECT_EQ(doc->GetPathName(), path.string()) << bad; // the open document stays as it was
    }
    frame->DestroyWindow();
    ProcessEvents();
}

TEST_F(UiTest, TimerTicksUntilKilled)
{
    struct Ticker : CWnd {
        int ticks = 0;
        void OnTimer(UINT_PTR id) override
        {
            // The second tick stops the timer from inside its own handler, so a third one must not
            // follow.
            if (id == 1 && ++ticks == 2)
                KillTimer(1);
        }
    } ticker;
    ASSERT_TRUE(ticker.CreateEx(0, "Test", "t", WS_POPUP, 0, 0, 10, 10, nullptr, 0));
    EXPECT_EQ(ticker.SetTimer(1, 5), 1u);
    EXPECT_TRUE(WaitFor([&] { return ticker.ticks == 2; }));
    // At 5 ms a tick, these 30 ms leave room for about six more; the count must still be 2.
    ProcessEvents(30);
    EXPECT_EQ(ticker.ticks, 2);
    // The handler has already stopped the timer, so there is nothing left to stop.
    EXPECT_FALSE(ticker.KillTimer(1));
}

TEST_F(UiTest, PreTranslateMessageCanSwallowInput)
{
    struct Eater : CWnd {
        int keys = 0, seen = 0;
        BOOL PreTranslateMessage(MSG* msg) override
        {
            if (msg->message == WM_KEYDOWN) {
                ++keys;
                // TRUE means the message has been dealt with, so it is not passed on and OnKeyDown
                // does not run. The two counters show both halves of this.
                return TRUE;
            }
            return FALSE;
        }
        void OnKeyDown(UINT, UINT, UINT) override { ++seen; }
    } eater;
    ASSERT_TRUE(eater.CreateEx(0, "Test", "e", WS_POPUP | WS_VISIBLE, 0, 0, 10, 10, nullptr, 0));
    SimulateKeyPress(eater.m_hWnd, 'A');
    EXPECT_EQ(eater.keys, 1);
    EXPECT_EQ(eater.seen, 0);
}

TEST_F(UiTest, WindowOfARegisteredClassIsFoundAndRestoredFromOutside)
{
    WNDCLASSA wc;
    wc.lpszClassName = "TestMainClass";
    ASSERT_NE(RegisterClassA(&wc), 0);
    // A name can be registered once; the second attempt returns 0.
    EXPECT_EQ(RegisterClassA(&wc), 0);
    CWnd window;
    ASSERT_TRUE(window.CreateEx(0, "TestMainClass", "main", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 100, 100,
                                nullptr, 0));
    window.ShowWindow(SW_MINIMIZE);
    ASSERT_TRUE(window.IsIconic());
    EXPECT_EQ(FindWindowA("testmainclass", nullptr), window.m_hWnd); // in this process

    // Another process sees it only through the class socket; ask that way from a thread.
    std::atomic<bool> done{false};
    bool wasIconic = false, activated = false, placed = false;
    // Filled by the other thread and read after the join, and then only if placed says that the
    // call succeeded.
    RECT local, seen;
    window.GetWindowRect(&local);
    std::thread other([&] {
        // The class socket answers as it would for another process.
        HWND remote = FindWindowInOtherProcess("TestMainClass");
        if (remote) {
            wasIconic = IsIconic(remote);
            placed = GetWindowRect(remote, &seen);
            ShowWindow(remote, SW_RESTORE);
            activated = SetForegroundWindow(GetLastActivePopup(remote));
        }
        done = true;
    });
    // The class socket is served on this thread, so events must be processed while the other
    // thread asks. Joining at once would leave its questions without an answer.
    EXPECT_TRUE(WaitFor([&] { return done.load(); }));
    other.join();
    EXPECT_TRUE(wasIconic);
    EXPECT_TRUE(activated);
    ASSERT_TRUE(placed);
    EXPECT_EQ(std::vector<LONG>({seen.left, seen.top, seen.right, seen.bottom}),
              std::vector<LONG>({local.left, local.top, local.right, local.bottom}));
    // SW_RESTORE was called from the other thread through the remote handle, and it has reached
    // the real window.
    EXPECT_FALSE(window.IsIconic());
    // A peer that sends an endless line is cut off instead of being buffered without end.
    {
        std::filesystem::path socketPath;
        for (const auto& e : std::filesystem::directory_iterator(hd::DataPath("run/ui")))
            socketPath = e.path();
        QLocalSocket flood;
        flood.connectToServer(QString::fromStdString(socketPath.string()));
        ASSERT_TRUE(flood.waitForConnected(1000));
        // 64 KiB without a line end. The server is expected to close the connection, which the
        // test sees as the socket becoming unconnected.
        flood.write(QByteArray(64 * 1024, 'x'));
        EXPECT_TRUE(WaitFor([&] { return flood.state() == QLocalSocket::UnconnectedState; }, 3000));
    }
    EXPECT_EQ(FindWindowA("TestMainClass", nullptr), window.m_hWnd) << "still served";
    window.DestroyWindow();
    EXPECT_TRUE(UnregisterClassA("TestMainClass", nullptr));
    // Nothing answers to the name once the window and its class are gone.
    EXPECT_EQ(FindWindowA("TestMainClass", nullptr), nullptr);
}

TEST_F(UiTest, ClassSocketThatAnswersWithoutEndIsGivenUp)
{
    // A class socket whose owner sends an answer that never ends its line.
    const auto dir = hd::DataPath("run/ui");
    std::filesystem::create_directories(dir);
    QLocalServer server;
    // The socket's name is "wnd-" and the class name in lower case. Listening on it makes the test
    // look like another process that owns the class.
    ASSERT_TRUE(server.listen(QString::fromStdString((dir / "wnd-tricklingclass").string())));
    std::vector<QLocalSocket*> peers;
    QObject::connect(&server, &QLocalServer::newConnection, [&] {
        while (QLocalSocket* s = server.nextPendingConnection())
            peers.push_back(s);
    });
    std::atomic<bool> done{false};
    // Starts as a value other than null, so the null expected at the end must have been stored by
    // the asker.
    HWND found = reinterpret_cast<HWND>(1);
    std::thread asker([&] {
        found = FindWindowInOtherProcess("TricklingClass");
        done = true;
    });
    QElapsedTimer clock;
    clock.start();
    qint64 lastByte = 0;
    while (!done && clock.elapsed() < 60000) { // a hang detector: the asker gives up after 3 s
        // Bytes keep coming, so a limit on the silence between two reads would never be reached;
        // the asker needs a limit on the whole wait.
        if (clock.elapsed() - lastByte >= 100) { // a byte now and then, never a whole line
            lastByte = clock.elapsed();
            for (QLocalSocket* s : peers)
                s->write("1");
        }
        // Lets the server accept the connection and send the bytes, since both happen on this
        // thread.
        ProcessEvents(10);
    }
    EXPECT_TRUE(done.load()) << "the asker still waits";
    // Closing the server and cutting the connections comes before the join, so an asker that is
    // still waiting is let go and the test can end.
    server.close();
    for (QLocalSocket* s : peers)
        s->abort();
    asker.join();
    EXPECT_EQ(found, nullptr);
}

} // namespace

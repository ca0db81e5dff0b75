/*
 * Runs the console's frame, navigation tree, status bar, status pipe and dialogs in the test's own
 * process and checks them through tree records, window messages and the calls a recording UI
 * service keeps. Typically a test builds a Console, fills it with the sample tree, changes a
 * status or sends a command, and reads the result back. The fixture first removes the database
 * file and its registry value, because the frame looks for a database as it is constructed. Where
 * a result arrives through the event queue or the pipe, the test processes events or waits for a
 * condition before it reads.
 */
#include "support/Console.h"

#include "qelm/AboutDlg.h"
#include "qelm/db/ConsoleDb.h"
#include "qelm/Resource.h"
#include "qelm/SplashWnd.h"
#include "qelm/StatusPipe.h"
#include "qelm/comm/AgentConnection.h"

#include "platform/pipe/NamedPipe.h"

#include <gtest/gtest.h>

#include <QTimer>
#include <QWidget>

#include "platform/dataroot/DataRoot.h"
#include "TestHome.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>

using namespace qelm;
using qelmtest::Console;
using qelmtest::ImageOf;

namespace {

using qelmtest::App;

class ConsoleTest : public ::testing::Test {
protected:
    // Each test starts as on a fresh installation: no database a test before
    // made or named.
    void SetUp() override
    {
        App();
        const std::string db = hd::DataPath("qelm2.mdb").string();
        // SQLite keeps its write-ahead log and shared memory beside the database, and a log left
        // behind could be applied to a new file of the same name, so the three go together. The
        // error code keeps a file that is not there from throwing.
        for (const std::string& file : {db, db + "-wal", db + "-shm"}) {
            std::error_code ec;
            std::filesystem::remove(file, ec);
        }
        // If the key does not open there is no value to clear. A value left by an earlier test
        // would make a first start look like one with a database already named.
        HKEY key = nullptr;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, qelm::ProductKey().c_str(), 0, KEY_ALL_ACCESS, &key) == ERROR_SUCCESS) {
            RegDeleteValueA(key, "Database");
            RegCloseKey(key);
        }
    }
};

// Reads the status kept in the record, not the picture shown. The record is dereferenced
// unchecked, so the item must still own one.
DWORD StatusOf(CNavTree* tree, HTREEITEM item) { return tree->Record(item)->status; }

TEST_F(ConsoleTest, StatusTravelsUpAndComesBackToTheWorstChild)
{
    Console c;
    ASSERT_NE(c.tree, nullptr);
    c.FillSample();
    // The milder status is set first. The Failed of array1 then has to win over the Warning of
    // array2 at the host and at the folder above it.
    c.tree->SetNavItemStatus(c.array2, kStatusWarning);
    c.tree->SetNavItemStatus(c.array1, kStatusFailed);
    EXPECT_EQ(StatusOf(c.tree, c.host), kStatusFailed);
    EXPECT_EQ(StatusOf(c.tree, c.folder), kStatusFailed);
    // A Failed host shows the picture eight places after its base picture. Picture and record are
    // checked separately, since one could change without the other.
    EXPECT_EQ(ImageOf(c.tree, c.host), kImageHost + 8);
    EXPECT_EQ(ImageOf(c.tree, c.root), kImageRoot); // the root keeps its own picture

    // The parents are worked out again from the children that remain: with array1 Good, the
    // Warning of array2 is the worst left, so the host goes down from Failed to Warning and not
    // straight to Good.
    c.tree->SetNavItemStatus(c.array1, kStatusGood);
    EXPECT_EQ(StatusOf(c.tree, c.host), kStatusWarning);
    EXPECT_EQ(StatusOf(c.tree, c.folder), kStatusWarning);

    // A tool's status goes to its subsystem.
    HTREEITEM tool = c.AddTool(c.array2, false);
    // array2 held the last Warning below the host. Good replaces it instead of being merged with
    // it, and with both subsystems Good the host follows.
    c.tree->SetNavItemStatus(tool, kStatusGood);
    EXPECT_EQ(StatusOf(c.tree, c.array2), kStatusGood);
    EXPECT_EQ(StatusOf(c.tree, c.host), kStatusGood);

    // The root takes no status, not even one set on it directly: its record stays at 0.
    c.tree->SetNavItemStatus(c.root, kStatusFailed);
    EXPECT_EQ(StatusOf(c.tree, c.root), 0u);

    // Moving an item away leaves its folder with the others' worst status (Good at least).
    c.tree->RecomputeParentStatus(c.host);
    EXPECT_EQ(StatusOf(c.tree, c.folder), kStatusGood);
    c.tree->RecomputeFolderStatus(c.folder);
    EXPECT_EQ(StatusOf(c.tree, c.folder), kStatusGood);
}

// Counter 0 holds hosts of unknown status and counter 1 the Good ones. Setting a subsystem's
// status moves its host from one counter to the other, so the single host is never counted twice.
TEST_F(ConsoleTest, HostsAreCountedByStatus)
{
    Console c;
    c.FillSample();
    EXPECT_EQ(c.frame->Counter(0), 1); // loaded: unknown
    c.tree->SetNavItemStatus(c.array1, kStatusGood);
    EXPECT_EQ(c.frame->Counter(0), 0);
    EXPECT_EQ(c.frame->Counter(1), 1);
    // The first argument is the status a host leaves, the second the one it takes;
    // kStatusNotCounted on either side means it enters or leaves the count. Only the counters
    // change here, the tree keeps its host.
    c.frame->UpdateStatusCounts(kStatusGood, kStatusNotCounted); // the host is deleted
    EXPECT_EQ(c.frame->Counter(1), 0);
}

TEST_F(ConsoleTest, CounterPaneWidensAtOneHundred)
{
    Console c;
    CStatusImageBar& bar = c.frame->StatusBar();
    auto width = [&](int pane) {
        UINT id, style;
        int w;
        bar.GetPaneInfo(pane, id, style, w);
        return w;
    };
    // The picture and the counter's digits, at the bar's font, fit the pane:
    // 31 and 36 pixels at least, as an 8-point system font needs.
    int narrow = 0, wide = 0;
    {
        // The device context is released at the end of this block, before the bar is updated and
        // measured.
        CClientDC dc(&bar);
        // The larger of a fixed minimum and the measured text wins. If "99" is 14 pixels wide, the
        // pane needs 21 + 14 + 2 = 37; at 6 pixels the sum is 29 and the minimum of 31 holds.
        narrow = std::max(31, 21 + static_cast<int>(dc.GetTextExtent("99").cx) + 2);
        wide = std::max(36, 21 + static_cast<int>(dc.GetTextExtent("999").cx) + 2);
    }
    EXPECT_GT(wide, narrow);
    c.frame->UpdateControlBars();
    EXPECT_EQ(width(1), narrow);
    // A hundred hosts enter the count as Good, which takes counter 1 from 0 to 100, its first
    // value with three digits. Counter 0 is untouched, so its pane must stay narrow.
    for (int i = 0; i < 100; ++i)
        c.frame->UpdateStatusCounts(kStatusNotCounted, kStatusGood);
    c.frame->UpdateControlBars();
    EXPECT_EQ(width(1), wide);
    EXPECT_EQ(width(0), narrow);
    // One host leaves and the counter reads 99, so the width has to go back as well: it follows
    // the present count, not the highest one reached.
    c.frame->UpdateStatusCounts(kStatusGood, kStatusNotCounted);
    c.frame->UpdateControlBars();
    EXPECT_EQ(width(1), narrow);
    EXPECT_EQ(bar.GetPaneStyle(1) & SBPS_DISABLED, 0u);
    EXPECT_NE(bar.GetPaneStyle(4) & SBPS_STRETCH, 0u);
}

TEST_F(ConsoleTest, FindNavItemMatchesKindAndIdentifier)
{
    Console c;
    c.FillSample();
    // The twin shares its identifier with the host, so a search by identifier alone could return
    // either. The kind has to decide between them.
    auto other = std::make_unique<NavItemRecord>();
    other->kind = kKindSubsystem;
    other->imageBase = kImageSubsystem;
    other->identifier = Console::kHostAddress; // a subsystem id equal to the host's address
    HTREEITEM twin = c.tree->InsertNavItem(c.host, "Twin", std::move(other));
    EXPECT_EQ(c.tree->FindNavItem(TVI_ROOT, kNavHost, Console::kHostAddress), c.host);
    EXPECT_EQ(c.tree->FindNavItem(TVI_ROOT, kNavSubsystem, Console::kHostAddress), twin);
    EXPECT_EQ(c.tree->FindNavItem(TVI_ROOT, kNavSubsystem, 2), c.array2);
    EXPECT_EQ(c.tree->FindNavItem(TVI_ROOT, kNavHost, 2), nullptr);
    EXPECT_EQ(c.tree->FindNavItem(c.array1, kNavSubsystem, 2), nullptr); // only below the start
    // The selection is set first because a null start means the selected item; IsHost and CanCut
    // take no item either.
    c.tree->SelectItem(c.host);
    EXPECT_EQ(c.tree->FindNavItem(nullptr, kNavSubsystem, 1), c.array1); // from the selection
    EXPECT_TRUE(c.tree->IsDescendant(TVI_ROOT, c.array1));
    EXPECT_FALSE(c.tree->IsDescendant(c.array2, c.array1));
    EXPECT_TRUE(c.tree->IsHost());
    EXPECT_TRUE(c.tree->CanCut());
}

TEST_F(ConsoleTest, FindNavItemFollowsItemsThatGoAndComeBack)
{
    Console c;
    c.FillSample();
    // Makes a new record at each call, since InsertNavItem takes the record over and one record
    // cannot serve two items.
    auto subsystem = [](DWORD id) {
        auto r = std::make_unique<SubsystemRecord>();
        r->kind = kKindSubsystem;
        r->imageBase = kImageSubsystem;
        r->identifier = id;
        return r;
    };
    // The records are released while the item's handle is still valid. After DeleteItem the handle
    // must not be passed to the tree again.
    auto drop = [&](HTREEITEM item) {
        c.tree->ReleaseItemRecords(item, TRUE);
        c.tree->DeleteItem(item);
    };

    // A subsystem that went is not found; one added in its place with its
    // [Id] is, though the index still knows the one that went.
    drop(c.array1);
    EXPECT_EQ(c.tree->FindNavItem(TVI_ROOT, kNavSubsystem, 1), nullptr);
    HTREEITEM again = c.tree->InsertNavItem(c.host, "Disk Array 1", subsystem(1));
    EXPECT_EQ(c.tree->FindNavItem(TVI_ROOT, kNavSubsystem, 1), again);

    // Two live items of one [Id]: the first in the walk's order answers, also
    // when the later one was indexed first; when it goes, the other one does.
    HTREEITEM elsewhere = c.tree->InsertNavItem(c.root, "Zeta", std::make_unique<HostRecord>()); // after "Servers"
    HTREEITEM later = c.tree->InsertNavItem(elsewhere, "Twin", subsystem(2));
    // array2 lies under "Servers", which the walk reaches before "Zeta", so it answers although
    // both items carry identifier 2.
    EXPECT_EQ(c.tree->FindNavItem(TVI_ROOT, kNavSubsystem, 2), c.array2);
    drop(c.array2);
    EXPECT_EQ(c.tree->FindNavItem(TVI_ROOT, kNavSubsystem, 2), later);

    // An item below one whose record was released is out of the search.
    c.tree->ReleaseItemRecords(elsewhere, FALSE);
    EXPECT_EQ(c.tree->FindNavItem(TVI_ROOT, kNavSubsystem, 2), nullptr);

    // Many identifiers, the index growing meanwhile: each finds its own item.
    std::vector<HTREEITEM> items;
    // Identifiers 100 to 399 go in order, so an item's position is its identifier less 100: 250 is
    // checked against items[150]. 400 is one past the last and must not be found.
    for (DWORD id = 100; id < 400; ++id)
        items.push_back(c.tree->InsertNavItem(c.host, ("Array " + std::to_string(id)).c_str(), subsystem(id)));
    for (DWORD id = 100; id < 400; ++id)
        ASSERT_EQ(c.tree->FindNavItem(TVI_ROOT, kNavSubsystem, id), items[id - 100]) << id;
    EXPECT_EQ(c.tree->FindNavItem(TVI_ROOT, kNavSubsystem, 400), nullptr);
    EXPECT_EQ(c.tree->FindNavItem(TVI_ROOT, kNavHost, Console::kHostAddress), c.host);
}

TEST_F(ConsoleTest, SiblingLabelsCompareWhole)
{
    Console c;
    c.FillSample();
    // Both labels are 81 characters long and share the first 80. If the label were stored or
    // compared only up to there, the two would count as the same name.
    const std::string common(80, 'n');
    auto record = [] {
        auto r = std::make_unique<NavItemRecord>();
        r->kind = kKindSubsystem;
        r->imageBase = kImageSubsystem;
        return r;
    };
    HTREEITEM a = c.tree->InsertNavItem(c.host, (common + "A").c_str(), record());
    c.tree->InsertNavItem(c.host, (common + "B").c_str(), record());
    EXPECT_EQ(c.tree->GetItemText(a).GetLength(), 81); // the label is kept whole
    EXPECT_FALSE(c.tree->HasSameNamedSibling(a));      // and differs after 80 characters
    // array2 already has this label under the same host, so the new item has a namesake, while
    // array1 with its different label has none.
    HTREEITEM twin = c.tree->InsertNavItem(c.host, "Array2", record());
    EXPECT_TRUE(c.tree->HasSameNamedSibling(twin));
    EXPECT_FALSE(c.tree->HasSameNamedSibling(c.array1));
}

TEST_F(ConsoleTest, ReportFromTheStatusPipeChangesTheSubsystem)
{
    Console c;
    c.FillSample();
    // Notes each status text the applet's view is given. The list belongs to the test, because the
    // link itself is moved into the tool's record and is out of reach afterwards.
    struct Link : AppletLink {
        std::vector<std::string>* seen;
        void SetViewStatus(const std::string& s) override { seen->push_back(s); }
    };
    std::vector<std::string> seen;
    HTREEITEM tool = c.AddTool(c.array1, true);
    auto link = std::make_unique<Link>();
    link->seen = &seen;
    // The cast's result is used unchecked: the tool must be one added with an open applet, which
    // has an AppletToolRecord to hold the link.
    dynamic_cast<AppletToolRecord*>(c.tree->Record(tool))->automation = std::move(link);

    PipeListener listener;
    // The listener is given the frame's window, and the effects of a report are awaited, not read
    // at once. The first send is itself a wait condition, tried again until one succeeds; that
    // leaves one delivered report, which the check for a single entry in seen relies on.
    ASSERT_TRUE(listener.Start(c.frame->m_hWnd));
    // The listener's pipe may not be there at once.
    ASSERT_TRUE(hd::ui::WaitFor([] { return SendToConsolePipe(Console::kHostAddress, "Disk Array 1 10000002000") > 0; }));
    EXPECT_TRUE(hd::ui::WaitFor([&] { return StatusOf(c.tree, c.array1) == kStatusFailed; }));
    EXPECT_EQ(StatusOf(c.tree, c.host), kStatusFailed);
    EXPECT_TRUE(hd::ui::WaitFor([&] { return seen.size() == 1; }));
    // The applet gets the status digits alone. The name before them is cut off whole, although
    // "Disk Array 1" has spaces of its own.
    EXPECT_EQ(seen.front(), "10000002000");

    // A name that differs in case, a message without its NUL and a short one change nothing.
    SendToConsolePipe(Console::kHostAddress, "disk array 1 00000000000");
    // The pipe is opened directly so that malformed bytes can be written as they are, and so that
    // the bad messages and the good one share a connection.
    HANDLE raw = CreateFileA(kStatusPipeName, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(raw, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    const BYTE noNul[] = {1, 0, 0, 10, 'A', 'r', 'r', 'a', 'y', '2', ' ', '0'};
    WriteFile(raw, noNul, sizeof noNul, &written, nullptr);
    WriteFile(raw, "abc", 3, &written, nullptr);
    // The same connection still delivers a good message after them.
    const auto good = BuildStatusPipeMessage(Console::kHostAddress, "Array2 00000000000");
    WriteFile(raw, good.data(), static_cast<DWORD>(good.size()), &written, nullptr);
    EXPECT_TRUE(hd::ui::WaitFor([&] { return StatusOf(c.tree, c.array2) == kStatusGood; }));
    // On this connection the good message comes after the malformed ones, so its effect shows that
    // they have been read. array1 is still Failed: the name in lower case did not match it.
    EXPECT_EQ(StatusOf(c.tree, c.array1), kStatusFailed);

    // The listener stops even though this writer keeps its end open (a stop
    // that waited for the writer would never return), and the writer finds
    // the pipe closed.
    listener.Stop();
    EXPECT_FALSE(WriteFile(raw, good.data(), static_cast<DWORD>(good.size()), &written, nullptr));
    CloseHandle(raw);
}

TEST_F(ConsoleTest, ExitAsksOnlyWithAppletsOpen)
{
    {
        Console c;
        c.FillSample();
        c.AddTool(c.array1, false);
        // The handle is copied now because the frame may not be read once WM_CLOSE has destroyed
        // it. The pointer is cleared below for the same reason.
        const HWND h = c.frame->m_hWnd;
        c.frame->SendMessage(WM_CLOSE);
        EXPECT_TRUE(c.Ui().Boxes().empty());
        EXPECT_FALSE(IsWindow(h));
        c.frame = nullptr;
    }
    {
        Console c;
        c.FillSample();
        c.AddTool(c.array1, true);
        // The answer has to be ready before the message is sent: SendMessage returns only after
        // the question has been asked and answered.
        c.Ui().Answer(IDNO);
        c.frame->SendMessage(WM_CLOSE);
        ASSERT_EQ(c.Ui().Boxes().size(), 1u);
        const auto box = c.Ui().Boxes().front();
        EXPECT_EQ(box.text, "Exiting will close all open applets.\r\n\r\nDo you really want to exit?");
        EXPECT_EQ(box.caption, "Exit?");
        EXPECT_EQ(box.type, static_cast<UINT>(MB_YESNO | MB_ICONQUESTION));
        EXPECT_TRUE(IsWindow(c.frame->m_hWnd)); // No keeps the console open
        c.Ui().Answer(IDYES);
        // The Yes given above is for this second WM_CLOSE; the No was used up by the first.
        const HWND h = c.frame->m_hWnd;
        c.frame->SendMessage(WM_CLOSE);
        EXPECT_FALSE(IsWindow(h));
        c.frame = nullptr;
    }
}

TEST_F(ConsoleTest, CaptionWindowClassAndRegistry)
{
    Console c;
    CString caption;
    c.frame->GetWindowText(caption);
    EXPECT_EQ(caption, "Strovix Helmdeck V2.2.0.213 - Storage Navigation Console");
    EXPECT_EQ(c.frame->GetClassName(), kMainWindowClass);
    EXPECT_FALSE(c.frame->GetDatabasePath().empty());
    // The client size is read only after the window is shown and its events are processed, when
    // the layout has taken effect.
    c.frame->ShowWindow(SW_SHOW);
    hd::ui::ProcessEvents();
    CRect r;
    c.frame->GetClientRect(&r); // the size it sets, not the default for overlapped windows
    EXPECT_EQ(r.Width(), 320);
    EXPECT_EQ(r.Height(), 480);
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, (ProductKey() + "\\Navdesk").c_str(), 0, KEY_READ, &key),
              ERROR_SUCCESS);
    char value[64] = {};
    DWORD size = sizeof value;
    RegQueryValueExA(key, "WindowClass", nullptr, nullptr, reinterpret_cast<BYTE*>(value), &size);
    EXPECT_STREQ(value, kMainWindowClass);
    c.frame->DestroyWindow();
    hd::ui::ProcessEvents();
    // RegQueryValueExA replaces size with the length it read, so it is set back to the whole
    // buffer before the second call. If that call failed, value would still hold the class name
    // and the comparison below would catch it.
    size = sizeof value;
    RegQueryValueExA(key, "WindowClass", nullptr, nullptr, reinterpret_cast<BYTE*>(value), &size);
    EXPECT_STREQ(value, ""); // emptied when the frame goes
    RegCloseKey(key);
    c.frame = nullptr;
}

TEST_F(ConsoleTest, FrameHeightFollowsTheBarsAndTheTree)
{
    Console c;
    // The part that is there with the tree and the toolbar both hidden. With a menu 20 pixels high
    // it is 38; the toolbar makes it 68, and a tree pane of 200 makes it 268.
    const int bars = 18 + GetSystemMetrics(SM_CYMENU);
    c.frame->SetNavPaneHeight(200);
    EXPECT_EQ(c.frame->ClientHeight(FALSE, FALSE), bars);
    EXPECT_EQ(c.frame->ClientHeight(FALSE, TRUE), bars + 30);
    EXPECT_EQ(c.frame->ClientHeight(TRUE, TRUE), bars + 230);
    // The frame adds whatever border the window has around its client area.
    CRect window;
    c.frame->GetWindowRect(&window);
    CRect client;
    c.frame->GetClientRect(&client);
    const int border = window.Height() - client.Height();
    EXPECT_EQ(c.frame->FrameHeight(TRUE, TRUE), bars + 230 + border);
    // Laid out without the tree and then with it, so the window has to grow by the pane's 200
    // pixels between the two checks.
    for (const auto& [tree, toolbar] : {std::pair{FALSE, TRUE}, std::pair{TRUE, TRUE}}) { // the toolbar is shown
        c.frame->LayOutPanes(tree, toolbar);
        c.frame->GetClientRect(&client);
        EXPECT_EQ(client.Height(), c.frame->ClientHeight(tree, toolbar)) << tree << toolbar;
    }
}

TEST_F(ConsoleTest, AgentNoticesAreMessageBoxes)
{
    hd::ui::ScopedRecordingUi ui;
    InstallAgentNotices();
    // A serial connection is refused before any agent is needed, so the test runs without one. The
    // refusal reaches the user through the hook that InstallAgentNotices sets.
    comm::CAgentConnection serial(comm::AgentTransport::Serial);
    EXPECT_FALSE(serial.RequestSubsystemNames()); // the names travel only over TCP
    ASSERT_EQ(ui->Boxes().size(), 1u);
    EXPECT_EQ(ui->Boxes().front().text, "No Net Connection");
    // The hook belongs to the class, not to this connection, and would stay set for the tests that
    // follow.
    comm::CAgentConnection::SetNoticeHook(nullptr);
}

TEST_F(ConsoleTest, ADatabaseNamedButMissingIsReportedOnceAndNotMade)
{
    hd::ui::ScopedRecordingUi ui;
    const auto named = hdtest::TestHome() / "gone" / "qelm2.mdb";
    // The registry value is written before the frame is constructed, because the constructor looks
    // for the database and reports a missing one.
    qelmtest::SetMachineText(qelm::ProductKey(), "Database", named.string());
    CMainFrame* frame = new CMainFrame;
    EXPECT_TRUE(frame->GetDatabasePath().empty());
    ASSERT_EQ(ui->Boxes().size(), 1u);
    EXPECT_EQ(ui->Boxes().front().text, "Couldn't find database file 'qelm2.mdb'");
    EXPECT_FALSE(std::filesystem::exists(named));
    // No new database appears in the data directory either. One is made only when the registry
    // names none and the search finds none, as the next test shows.
    EXPECT_FALSE(std::filesystem::exists(hd::DataPath("qelm2.mdb")));
    delete frame;
}

TEST_F(ConsoleTest, FirstStartMakesTheDatabaseWithItsSeedAndNamesIt)
{
    hd::ui::ScopedRecordingUi ui;
    CMainFrame* frame = new CMainFrame; // no registry value, no file on the search path
    const auto made = hd::DataPath("qelm2.mdb");
    EXPECT_EQ(frame->GetDatabasePath(), made.string());
    EXPECT_TRUE(ui->Boxes().empty());
    EXPECT_EQ(qelm::FindDatabasePath(), made.string()) << "the registry names it now";
    delete frame;

    CDaoDatabase db;
    db.Open(made.string());
    CDbFolders root(&db);
    // The folder at the top of the tree has -1 as its parent. The row must exist before m_Name is
    // read, hence the fatal check on IsEOF.
    root.Open(dbOpenDynaset, "SELECT * FROM [Folders] WHERE [Parent] = ?", 0, {LONG(-1)});
    ASSERT_FALSE(root.IsEOF());
    EXPECT_EQ(root.m_Name, "Network");
}

TEST_F(ConsoleTest, DatabaseOnTheSearchPathIsUsedWithoutTheRegistryValue)
{
    hd::ui::ScopedRecordingUi ui;
    const auto db = hd::DataPath("qelm2.mdb");
    // One zero byte is enough, as constructing the frame only settles the path and does not need a
    // database it can read.
    std::ofstream(db.string()).put('\0');
    CMainFrame* frame = new CMainFrame;
    EXPECT_EQ(frame->GetDatabasePath(), db.string());
    EXPECT_TRUE(ui->Boxes().empty());
    delete frame;
}

TEST_F(ConsoleTest, AboutBoxAndItsMenuText)
{
    Console c;
    CMenu* help = c.frame->GetMenu()->GetSubMenu(6);
    // The item's text is filled in when its menu is about to open, so that message is sent before
    // the text is read.
    c.frame->SendMessage(WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(help->GetSafeHmenu()), 0);
    CString text;
    help->GetMenuString(ID_APP_ABOUT, text, MF_BYCOMMAND);
    EXPECT_EQ(text, "&About Strovix Helmdeck...");

    CString title, version;
    // Queued before DoModal, which does not return until the dialog ends. The timer fires inside
    // the dialog's own event loop, reads the texts while the controls exist and closes it with OK.
    QTimer::singleShot(0, [&] {
        CWnd* about = CWnd::FromHandle(GetLastActivePopup(c.frame->m_hWnd));
        // GetLastActivePopup gives back the owner itself when it has no popup, so the frame is
        // ruled out as well as null.
        if (!about || about == c.frame)
            return;
        about->GetWindowText(title);
        about->GetDlgItemText(IDC_ABOUT_VERSION, version);
        hd::ui::SaveScreenshotIfAsked(about->m_hWnd, "qelm-about");
        about->SendMessage(WM_COMMAND, IDOK);
    });
    CAboutDlg about(c.frame);
    EXPECT_EQ(about.DoModal(), IDOK);
    EXPECT_EQ(title, "About Strovix Helmdeck");
    EXPECT_EQ(version, "Strovix Helmdeck V2.2.0.213");
}

TEST_F(ConsoleTest, MainWindowClassHasTheConsoleIconAndTheArrowCursor)
{
    RegisterQelmResources();
    ASSERT_TRUE(CNavdeskApp::RegisterMainWindowClass());
    WNDCLASSA wc;
    ASSERT_TRUE(GetClassInfoA(nullptr, kMainWindowClass, &wc));
    EXPECT_EQ(wc.style, static_cast<UINT>(CS_VREDRAW | CS_HREDRAW | CS_DBLCLKS));
    EXPECT_NE(wc.hIcon, nullptr);
    // LoadIconA returns a shared handle for a resource, so equal handles mean the class has this
    // very icon.
    EXPECT_EQ(wc.hIcon, LoadIconA(AfxGetResourceHandle(), MAKEINTRESOURCE(IDR_MAINFRAME)));
    EXPECT_EQ(wc.hCursor, LoadCursorA(nullptr, IDC_ARROW));
    {
        // The console lives in a block of its own because a window class cannot be unregistered
        // while a window of it exists.
        Console c;
        EXPECT_FALSE(c.frame->Widget()->windowIcon().isNull());
        EXPECT_EQ(c.frame->Widget()->cursor().shape(), Qt::ArrowCursor);
    }
    EXPECT_TRUE(UnregisterClassA(kMainWindowClass, AfxGetInstanceHandle()));
}

TEST_F(ConsoleTest, HelpCommandsReachTheFramesHelpHandling)
{
    Console c;
    struct Case {
        UINT id;
        UINT command;
        ULONG_PTR topic;
    };
    // F1 (ID_HELP) is the view's: the console's help at context 114.
    for (const Case& k : {Case{ID_HELP, HELP_CONTEXT, 114},
                          Case{ID_CONTEXT_HELP, HELP_CONTEXT, HID_BASE_RESOURCE + IDR_MAINFRAME},
                          Case{ID_DEFAULT_HELP, HELP_INDEX, 0}, Case{ID_HELP_INDEX, HELP_INDEX, 0}}) {
        // Calls recorded for the case before are dropped, so the single call expected below
        // belongs to this command.
        c.Ui().Clear();
        EXPECT_TRUE(c.frame->HasCommandHandler(k.id)) << k.id;
        c.frame->SendMessage(WM_COMMAND, k.id, 0);
        const auto calls = c.Ui().Calls();
        ASSERT_EQ(calls.size(), 1u) << k.id;
        EXPECT_EQ(calls[0].kind, hd::ui::RecordingUiService::Call::Help) << k.id;
        EXPECT_EQ(calls[0].text, "helmdeck.hlp") << k.id;
        EXPECT_EQ(calls[0].type, k.command) << k.id;
        EXPECT_EQ(calls[0].data, k.topic) << k.id;
    }
}

TEST_F(ConsoleTest, OpenFileCommandAsksForAFile)
{
    Console c;
    EXPECT_TRUE(c.frame->HasCommandHandler(ID_FILE_OPEN));
    c.frame->SendMessage(WM_COMMAND, ID_FILE_OPEN, 0); // no file is chosen
    const auto calls = c.Ui().Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].kind, hd::ui::RecordingUiService::Call::File);
    EXPECT_EQ(calls[0].data, 1u); // an open-file dialog
    EXPECT_EQ(calls[0].text, "All Files (*.*)|*.*||");
    // No answer was prepared, so the dialog counts as cancelled and the command ends after that
    // one call.
    EXPECT_EQ(calls[0].answer, IDCANCEL);
}

TEST_F(ConsoleTest, KeyPressClosesTheSplashAndGoesNoFurther)
{
    // The splash appears while the Console is being built, so it is enabled just before and
    // disabled right after; otherwise later consoles in the process would show one too.
    CSplashWnd::EnableSplashScreen(TRUE);
    Console c;
    CSplashWnd::EnableSplashScreen(FALSE);
    ASSERT_NE(CSplashWnd::Current(), nullptr);
    hd::ui::SaveScreenshotIfAsked(CSplashWnd::Current()->m_hWnd, "qelm-splash");
    WNDCLASSA splashClass;
    ASSERT_TRUE(GetClassInfoA(nullptr, CSplashWnd::Current()->GetClassName(), &splashClass));
    EXPECT_EQ(splashClass.hCursor, LoadCursorA(nullptr, IDC_ARROW));
    struct KeyCounter : CWnd {
    };
    int keys = 0;
    // Counts the keys that reach the tree, to tell a key the splash took from one that was passed
    // on.
    c.tree->MapMessage(WM_KEYDOWN, [&](WPARAM, LPARAM) -> LRESULT {
        ++keys;
        return 0;
    });
    hd::ui::SimulateKeyPress(c.tree->m_hWnd, 'A');
    EXPECT_EQ(keys, 0);
    // The splash is gone only after the event queue has run. The same key pressed again then
    // reaches the tree.
    hd::ui::ProcessEvents();
    EXPECT_EQ(CSplashWnd::Current(), nullptr);
    hd::ui::SimulateKeyPress(c.tree->m_hWnd, 'A');
    EXPECT_EQ(keys, 1);
}

TEST_F(ConsoleTest, WhatTheUserSees)
{
    Console c;
    c.FillSample();
    c.tree->SetNavItemStatus(c.array1, kStatusGood);
    c.tree->SetNavItemStatus(c.array2, kStatusWarning);
    c.frame->ShowWindow(SW_SHOW);
    c.frame->UpdateControlBars();
    // Painting happens in the event loop, so events are processed before the picture is taken.
    hd::ui::ProcessEvents(50);
    EXPECT_TRUE(c.frame->IsWindowVisible());
    hd::ui::SaveScreenshotIfAsked(c.frame->m_hWnd, "qelm-main");
}

} // namespace

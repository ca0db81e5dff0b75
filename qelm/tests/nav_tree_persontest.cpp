// The navigation tree on a real console database: loading, polling, editing,
// dragging, the view's commands, the Add System dialog and the automation.
#include "support/AppletTypesFor.h"
#include "support/Console.h"
#include "support/ScriptedAgent.h"

#include "qelm/AppletTypes.h"
#include "qelm/HostSystem.h"
#include "qelm/NavdeskDoc.h"
#include "qelm/Resource.h"
#include "qelm/db/ConsoleDb.h"

#include "platform/dataroot/DataRoot.h"
#include "platform/net/Resolver.h"
#include "platform/net/Winsock.h"
#include "platform/win32/Clock.h"
#include "qelm/comm/TcpSocket.h"

#include "EventPeers.h"
#include "Programs.h"

#include "QtInput.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <set>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace qelm;
using qelmtest::Console;
using qelmtest::ImageOf;

namespace {

// The NavTreeTest cases build a Console, which supplies the frame, the tree and a record of the
// message boxes, then change the tree through its own methods or through simulated mouse and
// keyboard input. The outcome is read back from up to three places: the items and their records,
// the rows counted by CountRows, and the texts of the boxes. Where an agent takes part, a
// ScriptedAgent listens on loopback and PointAgentAt must name its port before a subsystem is
// asked. With made-up hosts, WithoutPolling comes before the first AddSubsystem, so statuses
// change only by the test's hand. The current selection decides where new folders and hosts land,
// so the order of SelectItem calls matters throughout.
constexpr const char* kLoopback = "127.0.0.1";

// Builds two types: ZQ410, whose applet class is progId, and "Plain". A caller passes a progId
// that is not registered when a launch should get through the agent check and then stop at
// creating the object.
std::unique_ptr<AppletTypeList> MakeTypes(const std::string& progId = "Helmdeck.TestApplet")
{
    auto plain = std::make_unique<AppletType>();
    plain->name = "Plain";
    auto plainTool = std::make_unique<AppletTool>();
    // Neither kToolAgentPort nor kToolDiscoveryLibrary is set, so there is no way to ask for the
    // status of a "Plain" subsystem. It still gets a tool item in the tree.
    plainTool->flags = kToolMonitorTask | kToolConfigureTask;
    plainTool->treeName = "Plain Tool";
    plain->tools.push_back(std::move(plainTool));
    return qelmtest::TypeList(qelmtest::Zq410Type(qelmtest::kZq410ToolFlags, progId), std::move(plain));
}

// Truncating the file leaves one entry, so a second call moves the service to another port instead
// of adding a line. The temporary stream closes at the end of the statement, so the entry is on
// disk before the caller goes on.
void PointAgentAt(std::uint16_t port)
{
    std::ofstream(hd::ServicesFile(), std::ios::trunc) << "spagent\t" << port << "/tcp\n";
}

DWORD Address(const std::string& dotted)
{
    std::uint32_t a = 0;
    ParseDottedAddress(dotted, a);
    return a;
}

// Adds one subsystem, and its host when the tree lacks it; a new host goes into the folder of the
// current selection, so select that folder first. The item is looked up afterwards by address and
// name, so adding a subsystem that is there already returns the existing item.
HTREEITEM AddSubsystem(Console& c, const std::string& dotted, const std::string& alias, const std::string& name,
                       const std::string& type = "ZQ410")
{
    CSubsystemInfo info;
    info.hostAddress = Address(dotted);
    info.hostName = alias;
    info.hostText = alias;
    info.subsystemName = name;
    info.type = type;
    info.thirdField = "ZQ410";
    c.tree->AddSystem(info);
    return c.tree->FindSubsystemItem(info.hostAddress, name);
}

// A missing item gives 0xFFFF, a value no test here expects, so the comparison fails with a
// readable number instead of reading the record of a null item.
DWORD StatusOf(CNavTree* tree, HTREEITEM item) { return item ? tree->Record(item)->status : 0xFFFF; }

// Looks at direct children only and returns the first match in sibling order, or null. Labels are
// unique among siblings only, so the same name may be found under several parents.
HTREEITEM Child(CNavTree* tree, HTREEITEM parent, const std::string& label)
{
    for (HTREEITEM c = tree->GetChildItem(parent); c; c = tree->GetNextSiblingItem(c))
        if (tree->GetItemText(c).str() == label)
            return c;
    return nullptr;
}

// Makes a folder in `parent` as the New Folder command does; the item named
// `name` in `parent` afterwards (the name the command gives the new one).
HTREEITEM NewFolderIn(CNavTree* tree, HTREEITEM parent, const std::string& name)
{
    // NewFolder takes no argument and works from the selection. It leaves the new folder selected,
    // so a second call without selecting the parent again would nest the folders instead of making
    // siblings.
    tree->SelectItem(parent);
    tree->NewFolder();
    return Child(tree, parent, name);
}

// The test's applet types, and no poll worker: the test's hosts are made up
// or their statuses set by hand, so no agent is asked.
void WithoutPolling(Console& c)
{
    c.tree->SetAppletTypes(MakeTypes());
    c.tree->StopPollWorker();
}

// Opens its own connection to the database file, so it counts what the tree has stored and not
// what it merely shows. The table name must be written in brackets, because that text picks the
// recordset class.
long CountRows(const std::string& sql)
{
    CDaoDatabase db;
    db.Open(qelm::db::DatabasePath());
    CDbFolders probe(&db); // any set: only the count is read
    // "SELECT * FROM [Host] WHERE [FolderId] = 3" contains "[Host]" and is opened as a host set. A
    // query naming neither [Host] nor [Subsystem] falls through to the folder set at the end.
    if (sql.find("[Host]") != std::string::npos) {
        CDbHosts rs(&db);
        rs.Open(dbOpenDynaset, sql.c_str());
        return rs.GetRecordCount();
    }
    if (sql.find("[Subsystem]") != std::string::npos) {
        CDbSubsystems rs(&db);
        rs.Open(dbOpenDynaset, sql.c_str());
        return rs.GetRecordCount();
    }
    probe.Open(dbOpenDynaset, sql.c_str());
    return probe.GetRecordCount();
}

// Reloads the tree from the database as a new start would.
void Reload(Console& c)
{
    // The records hang on the items, so they are released while the items can still be walked.
    // Item handles taken before this call are stale afterwards; callers must look their items up
    // again.
    c.tree->ReleaseItemRecords(TVI_ROOT, TRUE);
    c.tree->DeleteAllItems();
    c.tree->LoadTree();
    c.tree->ExpandBranch(TVI_ROOT);
}

// Returns a point in the tree's client coordinates. EnsureVisible comes first because it may
// scroll and because an item out of view has no rectangle; TRUE limits the rectangle to the label,
// so the point hits the text and not the empty rest of the row.
POINT CenterOf(CNavTree* tree, HTREEITEM item)
{
    RECT r{};
    tree->EnsureVisible(item);
    tree->GetItemRect(item, &r, TRUE);
    return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

// Drags item onto target as a person does: the left button pressed on the
// item, the mouse moved onto the target and let go, through Qt's input.
void DragTo(CNavTree* tree, HTREEITEM item, HTREEITEM target)
{
    const POINT from = CenterOf(tree, item);
    const POINT to = CenterOf(tree, target);
    hdtest::input::Drag(tree->m_hWnd, from, to);
}

// The time scale and the resolver are global to the process and outlive a test. TearDown puts both
// back, so a test may install its own resolver without affecting the next one. Fitting a 30 s
// timeout into two real seconds means a factor of 15.
class NavTreeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        qelmtest::App();
        // The protocol's pauses are short; its 30 s receive stays two real seconds.
        hd::win32::SetTimeScale(hdtest::MaxTimeScale(qelm::comm::CTcpSocket::kReceiveTimeoutMs));
    }
    void TearDown() override
    {
        hd::win32::SetTimeScale(1);
        hd::net::SetResolver(nullptr);
    }
};

// Takes the path from an agent's answer to the status in the tree with the poll worker running.
// The test only adds subsystems and waits; it never sets a status itself.
TEST_F(NavTreeTest, PollAnswersBecomeTreeStatuses)
{
    qelmtest::ScriptedAgent agent;
    PointAgentAt(agent.Port());
    struct Case {
        const char* name;
        const char* answer;
        DWORD status;
    };
    // The first character decides most of it: '0' is good, '9' unknown, '7' failed, and no answer
    // at all is failed too. With '1' in front the character at index 7 matters: "10000001000" has
    // '1' there and is failed, "10000002000" has '2' and is a warning.
    const Case cases[] = {{"S-good", "00000000000", kStatusGood},     {"S-failed", "10000001000", kStatusFailed},
                          {"S-warning", "10000002000", kStatusWarning}, {"S-unknown", "90000000000", kStatusUnknown},
                          {"S-empty", "", kStatusFailed},               {"S-other", "70000000000", kStatusFailed}};
    // The replies are in place before any subsystem is added, because the worker may ask as soon
    // as an item exists.
    for (const Case& k : cases)
        agent.SetReply(std::string("103|") + k.name + "|", k.answer);
    Console c;
    c.tree->SetAppletTypes(MakeTypes());
    // Kept in the order of cases, so items[i] belongs to cases[i] in the wait below.
    std::vector<HTREEITEM> items;
    for (const Case& k : cases)
        items.push_back(AddSubsystem(c, kLoopback, "local", k.name));
    HTREEITEM plain = AddSubsystem(c, kLoopback, "local", "S-plain", "Plain");
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        // Polling runs alongside the test, so each status is waited for, up to 30000 ms, and not
        // read once. On a timeout the message shows the status the item had instead.
        EXPECT_TRUE(hd::ui::WaitFor([&] { return StatusOf(c.tree, items[i]) == cases[i].status; }, 30000))
            << cases[i].name << " is " << StatusOf(c.tree, items[i]);
    }
    // A type with neither an agent nor a library is never asked and keeps 0.
    EXPECT_EQ(StatusOf(c.tree, plain), 0u);
    EXPECT_EQ(StatusOf(c.tree, c.tree->GetParentItem(plain)), kStatusFailed); // the host shows the worst
    // Each subsystem was asked once (the plain one never).
    EXPECT_EQ(agent.Connections(), static_cast<int>(std::size(cases)));
}

TEST_F(NavTreeTest, LoadShowsRowsWithToolsAndWritesTheMonitorListOnce)
{
    {
        // This console goes out of scope before the next one opens, so the second can only know
        // the host, the subsystems and the folder from the database it is told to keep.
        Console c;
        WithoutPolling(c);
        AddSubsystem(c, "10.1.2.3", "alpha", "Sub A");
        AddSubsystem(c, "10.1.2.3", "alpha", "Sub B", "Other");
        c.tree->SelectItem(c.tree->GetRootItem());
        c.tree->NewFolder();
    }
    Console c(Console::kKeepDatabase);
    EXPECT_EQ(c.frame->Counter(0), 1); // the loaded host counts as unknown
    WithoutPolling(c);
    Reload(c);
    HTREEITEM root = c.tree->GetRootItem();
    EXPECT_EQ(c.tree->GetItemText(root).str(), "Network");
    HTREEITEM host = Child(c.tree, root, "alpha");
    ASSERT_NE(host, nullptr);
    EXPECT_NE(Child(c.tree, root, "New Folder"), nullptr);
    HTREEITEM sub = Child(c.tree, host, "Sub A");
    ASSERT_NE(sub, nullptr);
    HTREEITEM tool = Child(c.tree, sub, "ZQ410 Storage");
    ASSERT_NE(tool, nullptr);
    // A tool's kind is its flags joined with 0x9000, so the value is compared whole; changing the
    // flags in the type changes the kind of the item.
    EXPECT_EQ(c.tree->Record(tool)->kind, kToolDefault | kToolAgentPort | kToolMonitorTask | kToolConfigureTask | 0x9000u);
    // A tool carries the identifier of its subsystem. An identifier alone therefore does not
    // single out an item, which is why FindNavItem takes the kind as well.
    EXPECT_EQ(c.tree->Record(tool)->identifier, c.tree->Record(sub)->identifier);
    EXPECT_EQ(c.tree->GetChildItem(Child(c.tree, host, "Sub B")), nullptr); // an unknown type has no tools
    std::ifstream list(hd::DataPath("monitor.lis"));
    const std::string text((std::istreambuf_iterator<char>(list)), std::istreambuf_iterator<char>());
    // One version line and one entry, although the tree was loaded more than once: the file is
    // rewritten, not appended to. "Sub B" is absent because its type "Other" is not in the list
    // and so has no tool with a port to monitor.
    EXPECT_EQ(text, "V2.2\n10.1.2.3, Sub A, alpha, PORT, spagent\n");
}

// The first call adds the host and "One", the second finds both and adds nothing, the third adds
// "Two" under the same host. That makes one host row and two subsystem rows.
TEST_F(NavTreeTest, AddingAKnownHostAddsOnlyTheMissingSubsystem)
{
    Console c;
    WithoutPolling(c);
    AddSubsystem(c, "192.168.1.2", "beta", "One");
    AddSubsystem(c, "192.168.1.2", "beta", "One");
    AddSubsystem(c, "192.168.1.2", "beta", "Two");
    // 192.168.1.2 lies above 2^31: stored as its signed 32-bit value and found again.
    EXPECT_EQ(CountRows("SELECT * FROM [Host]"), 1);
    EXPECT_EQ(CountRows("SELECT * FROM [Subsystem]"), 2);
    HTREEITEM host = c.tree->FindNavItem(TVI_ROOT, kNavHost, Address("192.168.1.2"));
    ASSERT_NE(host, nullptr);
    // The items are counted as well as the rows, because a doubled item in the tree would not show
    // in the database count.
    int children = 0;
    for (HTREEITEM i = c.tree->GetChildItem(host); i; i = c.tree->GetNextSiblingItem(i))
        ++children;
    EXPECT_EQ(children, 2);
}

TEST_F(NavTreeTest, NewFolderTakesTheFirstFreeNumber)
{
    Console c;
    HTREEITEM root = c.tree->GetRootItem();
    // The root is selected again before each call. Otherwise the second folder would go inside the
    // first, where the plain name is free, and no number would be needed.
    c.tree->SelectItem(root);
    c.tree->NewFolder();
    c.tree->SelectItem(root);
    c.tree->NewFolder();
    c.tree->SelectItem(root);
    c.tree->NewFolder();
    EXPECT_NE(Child(c.tree, root, "New Folder"), nullptr);
    EXPECT_NE(Child(c.tree, root, "New Folder (1)"), nullptr);
    EXPECT_NE(Child(c.tree, root, "New Folder (2)"), nullptr);
    EXPECT_EQ(CountRows("SELECT * FROM [Folders] WHERE [Name] = 'New Folder (2)'"), 1);
    // A new folder lands in the folder above a selected host.
    AddSubsystem(c, "10.0.0.9", "gamma", "G");
    // Numbering starts afresh in each parent: inside "New Folder (1)" nothing is called "New
    // Folder" yet, so the plain name is given although the root has one.
    EXPECT_NE(NewFolderIn(c.tree, Child(c.tree, root, "New Folder (1)"), "New Folder"), nullptr);
}

TEST_F(NavTreeTest, RenamingKeepsSiblingLabelsApart)
{
    Console c;
    HTREEITEM root = c.tree->GetRootItem();
    for (int i = 0; i < 2; ++i) {
        c.tree->SelectItem(root);
        c.tree->NewFolder();
    }
    HTREEITEM a = Child(c.tree, root, "New Folder");
    HTREEITEM b = Child(c.tree, root, "New Folder (1)");
    c.Ui().Clear();
    // The handler is called directly with the text a finished edit would deliver, without opening
    // an edit box. The name belongs to the sibling a, so it must be refused with a box and the old
    // label must stay.
    c.tree->OnEndLabelEdit(b, "New Folder");
    auto boxes = c.Ui().Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "Rename Error");
    EXPECT_EQ(boxes[0].text, "Cannot rename New Folder (1): A Folder with the name you specified already exists.  "
                             "Specify a different folder name.");
    EXPECT_NE(boxes[0].type & MB_ICONSTOP, 0u);
    EXPECT_EQ(c.tree->GetItemText(b).str(), "New Folder (1)");

    c.Ui().Clear();
    // The item itself has to be left out of the search for equal names, or confirming a rename
    // without a change would be refused.
    c.tree->OnEndLabelEdit(b, "New Folder (1)"); // its own label again is accepted
    c.tree->OnEndLabelEdit(b, "Storage");
    EXPECT_TRUE(c.Ui().Boxes().empty());
    EXPECT_EQ(c.tree->GetItemText(b).str(), "Storage");
    EXPECT_EQ(CountRows("SELECT * FROM [Folders] WHERE [Name] = 'Storage'"), 1);

    // A cancelled edit of an item that shares its label with a sibling asks for another.
    c.tree->SetItemText(a, "Storage");
    c.Ui().Clear();
    // SetItemText just above skips the check for equal names and gives two siblings the label
    // "Storage". A null text stands for a cancelled edit, which normally keeps the old label, but
    // here the old label is itself a duplicate.
    c.tree->OnEndLabelEdit(a, nullptr);
    boxes = c.Ui().Boxes();
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes[0].text, "This folder name exists already or is an invalid name. Specify a different name");

    // The root and the subsystems are never edited; hosts are, and their alias is stored.
    EXPECT_TRUE(c.tree->OnBeginLabelEdit(root));
    HTREEITEM sub = AddSubsystem(c, "10.0.0.2", "delta", "D");
    // As in the tree control's own notification, a true result stops the edit and a false one lets
    // it begin. That is why the host below expects FALSE.
    EXPECT_TRUE(c.tree->OnBeginLabelEdit(sub));
    HTREEITEM host = c.tree->GetParentItem(sub);
    EXPECT_FALSE(c.tree->OnBeginLabelEdit(host));
    c.tree->OnEndLabelEdit(host, "renamed");
    EXPECT_EQ(CountRows("SELECT * FROM [Host] WHERE [Alias] = 'renamed'"), 1);
}

// Renaming as a person does it: a click on the item, Edit > Rename, a name
// typed into the box, then Return (the name is taken and stored) or Escape
// (the box closes and the old name stays).
TEST_F(NavTreeTest, ReturnTakesAndEscapeDropsTheNameTypedInTheRenameBox)
{
    struct Case {
        const char* name;
        bool host;          // the host "vm", else the folder "New Folder" beside "Other"
        const char* typed;
        Qt::Key key;
        const char* label;  // the item's label afterwards
        const char* refusal; // the box shown, when the name is refused
        const char* shot = nullptr; // the screen saved around the key, when asked
    };
    const Case cases[] = {
        {"a host's name taken by Return", true, "db server", Qt::Key_Return, "db server", nullptr,
         "tree-rename-host-return"},
        {"a host's name dropped by Escape", true, "db server", Qt::Key_Escape, "vm", nullptr,
         "tree-rename-host-escape"},
        {"a folder's name taken by Return", false, "Racks", Qt::Key_Return, "Racks", nullptr},
        {"a folder's name dropped by Escape", false, "Racks", Qt::Key_Escape, "New Folder", nullptr},
        {"a sibling's name refused on Return", false, "Other", Qt::Key_Return, "New Folder",
         "Cannot rename New Folder: A Folder with the name you specified already exists.  Specify a different "
         "folder name.",
         "tree-rename-refused-return"},
    };
    // A new Console for each case, so a name stored by one cannot collide with the names of the
    // next.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Console c;
        WithoutPolling(c);
        HTREEITEM root = c.tree->GetRootItem();
        // The two folders come out as "New Folder" and "New Folder (1)". The second is then
        // renamed to "Other" to be the sibling whose name the last case tries to take.
        NewFolderIn(c.tree, root, "New Folder");
        NewFolderIn(c.tree, root, "New Folder (1)");
        c.tree->OnEndLabelEdit(Child(c.tree, root, "New Folder (1)"), "Other");
        // Selecting the root puts the host "vm" beside the folders. With a folder still selected
        // it would land inside that folder, and the lookup under the root would not find it.
        c.tree->SelectItem(root);
        AddSubsystem(c, "10.0.0.1", "vm", "Array A");
        Reload(c); // as the console starts: nothing is being edited
        // The reload deleted the old root item, so its handle is fetched again before it is used
        // as a parent.
        root = c.tree->GetRootItem();
        c.frame->ShowWindow(SW_SHOW);
        HTREEITEM item = Child(c.tree, root, k.host ? "vm" : "New Folder");
        ASSERT_NE(item, nullptr);

        c.Ui().Clear();
        // The Rename command works on the selected item, so the click has to come before the menu.
        hdtest::input::Click(c.tree->m_hWnd, CenterOf(c.tree, item));
        ASSERT_TRUE(hdtest::input::ChooseMenuItem(c.frame->m_hWnd, {"Edit", "Rename"}));
        // Checked before typing: without an open box the characters would go to the tree itself,
        // and the later checks would fail for a misleading reason.
        ASSERT_NE(c.tree->GetEditControl(), nullptr);
        hdtest::input::Type(c.tree->m_hWnd, k.typed);
        if (k.shot)
            qelmtest::SaveScreenIfAsked(std::string(k.shot) + "-typed");
        hdtest::input::Key(c.tree->m_hWnd, k.key);
        // Lets the pending input events be handled before the label and the boxes are read.
        hdtest::input::Settle();
        if (k.shot)
            qelmtest::SaveScreenIfAsked(std::string(k.shot) + "-after-key");

        EXPECT_EQ(c.tree->GetItemText(item).str(), k.label);
        if (k.refusal) {
            ASSERT_EQ(c.Ui().Boxes().size(), 1u);
            EXPECT_EQ(c.Ui().Boxes()[0].text, k.refusal);
            // The box opens again for another name; Escape leaves the old one.
            ASSERT_NE(c.tree->GetEditControl(), nullptr);
            hdtest::input::Key(c.tree->m_hWnd, Qt::Key_Escape);
            EXPECT_EQ(c.tree->GetItemText(item).str(), k.label);
        } else {
            EXPECT_TRUE(c.Ui().Boxes().empty());
        }
        EXPECT_EQ(c.tree->GetEditControl(), nullptr) << "the rename box is still open";
        // The query uses the label expected in the tree, so after Escape or a refusal it also
        // shows that the old name is still the one in the row.
        const std::string stored = k.host ? "SELECT * FROM [Host] WHERE [Alias] = '" + std::string(k.label) + "'"
                                          : "SELECT * FROM [Folders] WHERE [Name] = '" + std::string(k.label) + "'";
        EXPECT_EQ(CountRows(stored), 1);
    }
}

TEST_F(NavTreeTest, DeletingTheRootEmptiesItAndTheCounters)
{
    Console c;
    WithoutPolling(c);
    AddSubsystem(c, "10.0.0.1", "a", "A1");
    AddSubsystem(c, "10.0.0.2", "b", "B1");
    c.tree->SelectItem(c.tree->GetRootItem());
    c.tree->NewFolder();
    // Counters are per host: two hosts that were never asked make 2 in the first pane, while their
    // subsystems and the folder add nothing.
    EXPECT_EQ(c.frame->Counter(0), 2);

    c.Ui().Clear();
    // The reply is queued before the call, because DeleteNavItem shows its question and goes on
    // with the answer before it returns.
    c.Ui().Answer(IDNO);
    c.tree->DeleteNavItem(TVI_ROOT, TRUE);
    ASSERT_EQ(c.Ui().Boxes().size(), 1u);
    EXPECT_EQ(c.Ui().Boxes()[0].text, "Are you sure you want to delete all entries?");
    EXPECT_EQ(c.Ui().Boxes()[0].caption, "Confirm Delete");
    EXPECT_TRUE(c.tree->ItemHasChildren(c.tree->GetRootItem()));

    c.Ui().Answer(IDYES);
    c.tree->DeleteNavItem(TVI_ROOT, TRUE);
    // The root is fetched again after the deletion and no handle from before is used. It must
    // still exist, since new hosts and folders need a folder to go into.
    HTREEITEM root = c.tree->GetRootItem();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(c.tree->GetChildItem(root), nullptr);
    for (int pane = 0; pane < 4; ++pane)
        EXPECT_EQ(c.frame->Counter(pane), 0) << pane;
    EXPECT_EQ(CountRows("SELECT * FROM [Host]"), 0);
    EXPECT_EQ(CountRows("SELECT * FROM [Subsystem]"), 0);
    EXPECT_EQ(CountRows("SELECT * FROM [Folders]"), 1); // the root stays

    // The question names the item, and its children when it has some.
    HTREEITEM sub = AddSubsystem(c, "10.0.0.3", "c", "C1");
    c.Ui().Clear();
    // One reply for each of the two questions below. The first must be No, because the second
    // question is about a tool under the same host, which a Yes would have removed.
    c.Ui().Answer(IDNO);
    c.Ui().Answer(IDNO);
    c.tree->DeleteNavItem(c.tree->GetParentItem(sub), TRUE);
    c.tree->DeleteNavItem(c.tree->GetChildItem(sub), TRUE);
    ASSERT_EQ(c.Ui().Boxes().size(), 2u);
    EXPECT_EQ(c.Ui().Boxes()[0].text, "Are you sure you want to delete 'c' and all child items?");
    EXPECT_EQ(c.Ui().Boxes()[1].text, "Are you sure you want to delete 'ZQ410 Storage'?");
}

// A subsystem deleted from the tree as a person does it (a click on it, the
// Delete key, Yes): its host shows the worst of the subsystems it still has,
// the folder above follows, and the status bar counts the host anew.
TEST_F(NavTreeTest, DeletingASubsystemLeavesItsHostWithTheStatusOfTheOthers)
{
    // Each pane counts the hosts of one class of status: 0 for those not known, 1 good, 2 warning,
    // 3 failed.
    struct Case {
        const char* name;
        std::vector<DWORD> kept; // the statuses of the subsystems that stay
        DWORD deleted;           // the status of the one deleted
        DWORD host;              // the host's status afterwards
        int pane;                // the status bar pane that counts it
    };
    // In the third case the host has a warning, a good one and a failure, and so shows failed.
    // Without the failure the worst left is the warning, so the host must move from pane 3 to pane
    // 2. In the last case nothing is left to judge by, and the host goes back to never set.
    const Case cases[] = {
        {"a warning beside a good one", {kStatusGood}, kStatusWarning, kStatusGood, 1},
        {"a failure beside a good one", {kStatusGood}, kStatusFailed, kStatusGood, 1},
        {"a failure beside a warning", {kStatusWarning, kStatusGood}, kStatusFailed, kStatusWarning, 2},
        {"the good one beside a failure", {kStatusFailed}, kStatusGood, kStatusFailed, 3},
        {"the only one", {}, kStatusFailed, kStatusNeverSet, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Console c;
        WithoutPolling(c);
        c.frame->ShowWindow(SW_SHOW);
        HTREEITEM folder = NewFolderIn(c.tree, c.tree->GetRootItem(), "New Folder");
        c.tree->SelectItem(folder);
        std::vector<HTREEITEM> kept;
        // The kept subsystems are numbered from 0 and the cases keep at most two, so their names
        // cannot meet the "9" of the one to be deleted. The shared address puts them under one
        // host.
        for (std::size_t i = 0; i < k.kept.size(); ++i)
            kept.push_back(AddSubsystem(c, "10.0.0.1", "vm", "\\\\.\\scsi" + std::to_string(i)));
        HTREEITEM gone = AddSubsystem(c, "10.0.0.1", "vm", "\\\\.\\scsi9");
        ASSERT_NE(gone, nullptr);
        // Statuses are set once the subsystems are all in place, so the host has already taken in
        // the whole set before the deletion.
        for (std::size_t i = 0; i < kept.size(); ++i)
            c.tree->SetNavItemStatus(kept[i], k.kept[i]);
        c.tree->SetNavItemStatus(gone, k.deleted);
        HTREEITEM host = c.tree->GetParentItem(gone);
        ASSERT_EQ(c.tree->GetParentItem(host), folder);
        c.tree->ExpandBranch(TVI_ROOT);

        // Queued before the key is pressed, for the question appears while the key is being
        // handled.
        c.Ui().Answer(IDYES);
        hdtest::input::Click(c.tree->m_hWnd, CenterOf(c.tree, gone));
        // Delete acts on the selection, so the test makes sure that the click hit the intended
        // item before anything is removed.
        ASSERT_EQ(c.tree->GetSelectedItem(), gone);
        hdtest::input::Key(c.tree->m_hWnd, Qt::Key_Delete);
        // Looked up by address and name, because the handle in gone no longer stands for an item
        // once the deletion has worked.
        ASSERT_EQ(c.tree->FindSubsystemItem(Address("10.0.0.1"), "\\\\.\\scsi9"), nullptr);

        EXPECT_EQ(StatusOf(c.tree, host), k.host);
        EXPECT_EQ(StatusOf(c.tree, folder), k.host);
        // There is one host, so one pane shows 1 and the others 0. A host added to its new pane
        // without being taken from the old one would show up here as a second 1.
        for (int pane = 0; pane < 4; ++pane)
            EXPECT_EQ(c.frame->Counter(pane), pane == k.pane ? 1 : 0) << "pane " << pane;
    }
}

TEST_F(NavTreeTest, DragsMoveFoldersAndHostsOnlyOntoOtherFolders)
{
    Console c;
    WithoutPolling(c);
    HTREEITEM root = c.tree->GetRootItem();
    // The layout is the root with outer, other and the host in it, and inner inside outer. That
    // gives a target for each refusal, the item itself, its parent and its descendant, and other
    // as the one place outer may go.
    HTREEITEM outer = NewFolderIn(c.tree, root, "New Folder");
    HTREEITEM other = NewFolderIn(c.tree, root, "New Folder (1)");
    HTREEITEM inner = NewFolderIn(c.tree, outer, "New Folder");
    c.tree->SelectItem(root);
    HTREEITEM sub = AddSubsystem(c, "10.0.0.5", "host", "Sub");
    HTREEITEM host = c.tree->GetParentItem(sub);
    // Collapsed branches would leave inner and the subsystem without a place on the screen for the
    // mouse to reach.
    c.tree->ExpandBranch(TVI_ROOT);

    // A subsystem is never dragged.
    DragTo(c.tree, sub, other);
    EXPECT_EQ(c.tree->GetParentItem(sub), host);
    EXPECT_FALSE(c.tree->IsDragging());
    // A folder cannot go onto itself, its parent or its own descendant.
    for (HTREEITEM target : {outer, root, inner}) {
        DragTo(c.tree, outer, target);
        EXPECT_EQ(c.tree->GetParentItem(Child(c.tree, root, "New Folder")), root);
    }
    // The drag is begun by a call here, not by the mouse, so that single targets can be put to
    // CanDropOn while it is under way. The host is refused because it is not a folder.
    EXPECT_TRUE(c.tree->BeginDrag(outer));
    // The item's picture follows the mouse, which the tree holds.
    EXPECT_TRUE(hd::ui::CurrentDragImage().dragging);
    EXPECT_EQ(GetCapture(), c.tree->m_hWnd);
    EXPECT_FALSE(c.tree->CanDropOn(inner));
    EXPECT_FALSE(c.tree->CanDropOn(root));
    EXPECT_FALSE(c.tree->CanDropOn(host));
    EXPECT_TRUE(c.tree->CanDropOn(other));
    // Drop ends the drag as well as finishing the move: the picture must be gone and the mouse
    // released, or later clicks would still go to the tree.
    c.tree->Drop();
    EXPECT_FALSE(hd::ui::CurrentDragImage().dragging);
    EXPECT_EQ(GetCapture(), nullptr);

    // A host goes into another folder, row and all.
    DragTo(c.tree, host, other);
    // A move builds new items at the target, so the host is found again by its address and not
    // through its earlier handle.
    host = c.tree->FindNavItem(TVI_ROOT, kNavHost, Address("10.0.0.5"));
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(c.tree->GetParentItem(host), other);
    EXPECT_EQ(CountRows("SELECT * FROM [Host] WHERE [FolderId] = " +
                        std::to_string(c.tree->Record(other)->identifier)),
              1);
}

// Uses the "Plain" type and no polling, so the statuses below come from SetNavItemStatus and
// OnPollResult alone and cannot be overwritten by an answer.
TEST_F(NavTreeTest, AMovedHostKeepsItsPicturesAndItsResultsFindIt)
{
    Console c;
    WithoutPolling(c);
    HTREEITEM root = c.tree->GetRootItem();
    HTREEITEM from = NewFolderIn(c.tree, root, "New Folder");
    HTREEITEM to = NewFolderIn(c.tree, root, "New Folder (1)");
    c.tree->SelectItem(from);
    // The folder from holds a failed host and a good one and therefore shows failed. Moving the
    // failed one away has to lower from to good and raise to to failed.
    HTREEITEM failing = AddSubsystem(c, "10.0.3.1", "failing", "F", "Plain");
    c.tree->SelectItem(from);
    HTREEITEM good = AddSubsystem(c, "10.0.3.2", "good", "G", "Plain");
    c.tree->SetNavItemStatus(failing, kStatusFailed);
    c.tree->SetNavItemStatus(good, kStatusGood);
    ASSERT_EQ(StatusOf(c.tree, from), kStatusFailed);
    // Taken before the move, because the identifier stays the same while the item is replaced. For
    // a subsystem FindNavItem searches this number; for a host it searches the address.
    const DWORD failingId = c.tree->Record(failing)->identifier;
    c.tree->ExpandBranch(TVI_ROOT);

    DragTo(c.tree, c.tree->GetParentItem(failing), to);
    HTREEITEM host = c.tree->FindNavItem(TVI_ROOT, kNavHost, Address("10.0.3.1"));
    ASSERT_NE(host, nullptr);
    ASSERT_EQ(c.tree->GetParentItem(host), to);
    HTREEITEM moved = c.tree->FindNavItem(TVI_ROOT, kNavSubsystem, failingId);
    ASSERT_NE(moved, nullptr);
    EXPECT_EQ(c.tree->GetParentItem(moved), host);
    HTREEITEM tool = c.tree->GetChildItem(moved);
    ASSERT_NE(tool, nullptr);
    // The moved items show their statuses; each folder its own worst.
    EXPECT_EQ(ImageOf(c.tree, host), kImageHost + static_cast<int>(kStatusFailed));
    // A picture's index is the first index of its kind plus the status. Tools have no status of
    // their own, so the tool below stays at the plain kImageTool.
    EXPECT_EQ(ImageOf(c.tree, moved), kImageSubsystem + static_cast<int>(kStatusFailed));
    EXPECT_EQ(ImageOf(c.tree, tool), kImageTool);
    EXPECT_EQ(StatusOf(c.tree, to), kStatusFailed);
    EXPECT_EQ(ImageOf(c.tree, to), kImageFolder + static_cast<int>(kStatusFailed));
    EXPECT_EQ(StatusOf(c.tree, from), kStatusGood);
    EXPECT_EQ(ImageOf(c.tree, from), kImageFolder + static_cast<int>(kStatusGood));

    // A poll result reaches the moved subsystem, and the pictures up to its folder follow.
    StatusRequest result;
    // A result names its subsystem by identifier and holds no item handle, so an answer that
    // arrives after a move still reaches the right item.
    result.subsystemId = failingId;
    result.status = kStatusGood;
    c.tree->OnPollResult(result);
    EXPECT_EQ(StatusOf(c.tree, moved), kStatusGood);
    EXPECT_EQ(ImageOf(c.tree, host), kImageHost + static_cast<int>(kStatusGood));
    EXPECT_EQ(ImageOf(c.tree, to), kImageFolder + static_cast<int>(kStatusGood));

    // Items added now take the places the moved ones left: they show their own pictures.
    c.tree->SelectItem(from);
    HTREEITEM fresh = AddSubsystem(c, "10.0.3.3", "fresh", "N", "Plain");
    ASSERT_NE(fresh, nullptr);
    // No status was set for the new items, so they must show the first picture of their kind, with
    // nothing left over from the failed items that were moved away.
    EXPECT_EQ(ImageOf(c.tree, fresh), kImageSubsystem);
    EXPECT_EQ(ImageOf(c.tree, c.tree->GetParentItem(fresh)), kImageHost);
    EXPECT_EQ(ImageOf(c.tree, c.tree->GetChildItem(fresh)), kImageTool);
    EXPECT_EQ(c.tree->FindNavItem(TVI_ROOT, kNavSubsystem, failingId), moved);
}

TEST_F(NavTreeTest, AMergeKeepsEveryRowAcrossAReload)
{
    Console c;
    WithoutPolling(c);
    HTREEITEM root = c.tree->GetRootItem();
    // root > "New Folder" (source) > host h1, folder "New Folder" > host h3
    // root > "New Folder (1)" > "New Folder" (the twin) > host h2, folder "New Folder"
    HTREEITEM source = NewFolderIn(c.tree, root, "New Folder");
    HTREEITEM target = NewFolderIn(c.tree, root, "New Folder (1)");
    // This folder has the same name as the one made inside twin below, so the merge has to go down
    // a second level and not stop at the first match.
    NewFolderIn(c.tree, source, "New Folder");
    HTREEITEM twin = NewFolderIn(c.tree, target, "New Folder");
    NewFolderIn(c.tree, twin, "New Folder");
    c.tree->SelectItem(source);
    AddSubsystem(c, "10.0.1.1", "h1", "S1");
    c.tree->SelectItem(Child(c.tree, source, "New Folder"));
    AddSubsystem(c, "10.0.1.3", "h3", "S3");
    c.tree->SelectItem(twin);
    AddSubsystem(c, "10.0.1.2", "h2", "S2");
    c.tree->ExpandBranch(TVI_ROOT);

    c.Ui().Clear();
    // The target already has a "New Folder", so source is not placed beside it but emptied into
    // it: h1 joins h2 in the twin, and h3 goes into the twin's own "New Folder".
    DragTo(c.tree, source, target);
    EXPECT_TRUE(c.Ui().Boxes().empty()); // folders merge without a question
    EXPECT_EQ(Child(c.tree, root, "New Folder"), nullptr);

    // Six folders existed before the drag: the root, source, target, twin and one inside each of
    // source and twin. Source and its inner folder are emptied by the merge, and their rows go,
    // which leaves four.
    const long folders = CountRows("SELECT * FROM [Folders]");
    EXPECT_EQ(folders, 4); // root, target, twin and the twin's folder: the emptied ones went
    // After the reload the tree is built from the rows alone, so a row still pointing at a removed
    // folder would be missing from the checks below.
    Reload(c);
    root = c.tree->GetRootItem();
    twin = Child(c.tree, Child(c.tree, root, "New Folder (1)"), "New Folder");
    ASSERT_NE(twin, nullptr);
    EXPECT_NE(Child(c.tree, twin, "h1"), nullptr);
    EXPECT_NE(Child(c.tree, twin, "h2"), nullptr);
    EXPECT_NE(Child(c.tree, Child(c.tree, twin, "New Folder"), "h3"), nullptr);
    for (const char* address : {"10.0.1.1", "10.0.1.2", "10.0.1.3"})
        EXPECT_NE(c.tree->FindNavItem(TVI_ROOT, kNavHost, Address(address)), nullptr) << address;
    EXPECT_EQ(CountRows("SELECT * FROM [Subsystem]"), 3);
}

TEST_F(NavTreeTest, CutAndPasteMovesTheRowAndMarksSimilarNames)
{
    Console c;
    WithoutPolling(c);
    HTREEITEM root = c.tree->GetRootItem();
    HTREEITEM folder = NewFolderIn(c.tree, root, "New Folder");
    c.tree->SelectItem(root);
    HTREEITEM sub = AddSubsystem(c, "10.0.2.1", "alpha", "S");
    c.tree->SelectItem(c.tree->GetParentItem(sub));
    // Nothing has been cut yet, so there is nothing to paste wherever the selection is.
    EXPECT_FALSE(c.tree->CanPaste());
    c.tree->CutItem();
    // Cut takes the item selected at that moment and Paste goes into the one selected later, so
    // the selection has to move between the two.
    c.tree->SelectItem(folder);
    ASSERT_TRUE(c.tree->CanPaste());
    c.tree->PasteItem();
    HTREEITEM host = c.tree->FindNavItem(TVI_ROOT, kNavHost, Address("10.0.2.1"));
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(c.tree->GetParentItem(host), folder);
    // The host's row must name the new folder by its identifier; the item's place in the tree
    // alone would be lost at the next start.
    EXPECT_EQ(CountRows("SELECT * FROM [Host] WHERE [FolderId] = " + std::to_string(c.tree->Record(folder)->identifier)),
              1);
    // A folder is never pasted into itself or below itself.
    c.tree->SelectItem(folder);
    c.tree->CutItem();
    EXPECT_FALSE(c.tree->CanPaste());
}

TEST_F(NavTreeTest, CheckAgentCodesBecomeTheLaunchTexts)
{
    qelmtest::ScriptedAgent agent;
    agent.SetReply("103|Good|", "00000000000");
    agent.SetReply("103|Broken|", "10000001000");
    agent.SetReply("103|Silent|", "");
    // A port with no listener makes the connection fail at once, which separates "no agent" from
    // an agent that accepts and then answers nothing.
    const std::uint16_t closedPort = hdtest::FreeLoopbackPort(SOCK_STREAM);
    Console c;
    // The class is not registered, so even the case that passes the check ends in one box and
    // opens no applet. That lets the loop expect exactly one box each time.
    c.tree->SetAppletTypes(MakeTypes("No.Such.Applet"));
    struct Case {
        const char* name;
        const char* type;
        std::uint16_t port;
        const char* text; // null: the check passes
    };
    const Case cases[] = {
        {"Good", "ZQ410", agent.Port(), nullptr},
        {"Broken", "ZQ410", agent.Port(), "Can not communicate with subsystem. "},
        {"Silent", "ZQ410", agent.Port(), "Can not communicate with subsystem. "},
        {"Good", "ZQ410", closedPort, "No agent running on specified host. "},
    };
    for (const Case& k : cases) {
        PointAgentAt(k.port);
        // In the fourth case "Good" is in the tree already, and the existing item comes back. Only
        // the port has changed, which shows that it is looked up at the launch and not kept with
        // the item.
        HTREEITEM sub = AddSubsystem(c, kLoopback, "local", k.name, k.type);
        HTREEITEM tool = c.tree->GetChildItem(sub);
        ASSERT_NE(tool, nullptr);
        c.Ui().Clear();
        c.tree->LaunchApplet(tool);
        ASSERT_TRUE(c.HostsAnswered()); // the launch goes on once the agent has answered
        const auto boxes = c.Ui().Boxes();
        ASSERT_EQ(boxes.size(), 1u) << k.name;
        EXPECT_EQ(boxes[0].caption, "Launching Applet") << k.name;
        if (k.text) {
            EXPECT_EQ(boxes[0].text, k.text) << k.name;
        } else { // passed the check; the class is not registered
            EXPECT_NE(boxes[0].text.find("Failed to create object."), std::string::npos) << boxes[0].text;
        }
        EXPECT_EQ(c.tree->OpenAppletCount(), 0);
    }
    // A login the agent refuses.
    qelmtest::ScriptedAgent refusing;
    refusing.SetLoginReply("Login failed");
    PointAgentAt(refusing.Port());
    c.Ui().Clear();
    // Uses the "Good" item from the loop, whose check passed before, so the different box can only
    // come from the refused login.
    c.tree->LaunchApplet(c.tree->GetChildItem(c.tree->FindSubsystemItem(Address(kLoopback), "Good")));
    ASSERT_TRUE(c.HostsAnswered());
    ASSERT_EQ(c.Ui().Boxes().size(), 1u);
    EXPECT_EQ(c.Ui().Boxes()[0].text, "Access denied.  You do not have permission to access this host. ");
    // The texts of the other codes.
    EXPECT_EQ(CheckAgentText(kCheckNoHost), "Cannot locate host. ");
    // 77 has no text of its own and gets the general one.
    EXPECT_EQ(CheckAgentText(77), "Error when checking that the agent is active. ");
}

// Drives the document's automation methods, which find a subsystem by dotted address and exact
// name instead of by item. Calls that match nothing must leave both the record and the rows alone.
TEST_F(NavTreeTest, AutomationSetsStatusViewAndFlags)
{
    Console c;
    WithoutPolling(c);
    HTREEITEM sub = AddSubsystem(c, "10.9.8.7", "auto", "Array");
    auto* doc = dynamic_cast<CNavdeskDoc*>(c.frame->GetNavView()->GetDocument());
    ASSERT_NE(doc, nullptr);
    doc->SetTreeStatus("10.9.8.7", "Array", "20000002000");
    EXPECT_EQ(StatusOf(c.tree, sub), kStatusFailed);
    doc->SetTreeStatus("10.9.8.7", "Array", "10000002000"); // index 7 against '1' here
    EXPECT_EQ(StatusOf(c.tree, sub), kStatusWarning);
    doc->SetTreeStatus("10.9.8.7", "Array", "");
    EXPECT_EQ(StatusOf(c.tree, sub), kStatusFailed);
    // This call and the next carry the text of a good status while the item is failed, so a wrong
    // match would turn the item good and be noticed.
    doc->SetTreeStatus("10.9.8.7", "array", "00000000000"); // names compare exactly
    EXPECT_EQ(StatusOf(c.tree, sub), kStatusFailed);
    doc->SetTreeStatus("10.9.8.7.0", "Array", "00000000000"); // no address
    EXPECT_EQ(StatusOf(c.tree, sub), kStatusFailed);

    doc->SetFlags("10.9.8.7", "Array", 5);
    doc->SetPhysicalView("10.9.8.7", "Array", "front");
    // The pointer is read again after the later calls, so the test relies on the record being
    // changed in place and not replaced.
    auto* record = dynamic_cast<SubsystemRecord*>(c.tree->Record(sub));
    EXPECT_EQ(record->flags, 5u);
    EXPECT_EQ(record->view, "front");
    EXPECT_EQ(CountRows("SELECT * FROM [Subsystem] WHERE [Flags] = 5 AND [View] = 'front'"), 1);
    // An address with a part above 255 changes nothing, not even another host.
    doc->SetFlags("10.9.7.999", "Array", 9);
    // The address is right and the name is not. Here 9 differs from the stored 5, so a change made
    // to any row would be found by the count below.
    doc->SetFlags("10.9.8.7", "Missing", 9);
    EXPECT_EQ(record->flags, 5u);
    EXPECT_EQ(CountRows("SELECT * FROM [Subsystem] WHERE [Flags] = 9"), 0);
}

TEST(ParseDottedIp, PartsAreBytesAndBadTextsAreNoAddress)
{
    struct Case {
        const char* text;
        bool ok;
        DWORD address;
    };
    // Parts fill the address from the highest byte down, and missing or empty ones count as 0:
    // "10.0.0" gives 0x0A000000 and "1..3.4" gives 0x01000304. A part is limited in length as well
    // as value, so "0004" is refused although it is only 4.
    const Case cases[] = {
        {"1.2.3.4", true, 0x01020304},   {"255.255.255.255", true, 0xFFFFFFFF}, {"10.0.0", true, 0x0A000000},
        {"10", true, 0x0A000000},        {"", true, 0},                          {"1..3.4", true, 0x01000304},
        {"1.2.3.256", false, 0},         {"1.2.3.999", false, 0},                {"1.2.3.4.5", false, 0},
        {"1.2.x.4", false, 0},           {"-1.2.3.4", false, 0},                 {"1.2.3.0004", false, 0},
    };
    for (const Case& k : cases) {
        // The start value is none of the expected ones, so a parser that reports success without
        // writing is caught, notably for "", where 0 must be stored. What address holds after a
        // failure is left open.
        DWORD address = 0xDEADBEEF;
        EXPECT_EQ(ParseDottedIp(k.text, address), k.ok) << k.text;
        if (k.ok) {
            EXPECT_EQ(address, k.address) << k.text;
        }
    }
}

TEST_F(NavTreeTest, AddSystemDialogTellsEachOutcomeAndStaysOpen)
{
    Console c;
    c.tree->SetAppletTypes(MakeTypes());
    CNavdeskView* view = c.frame->GetNavView();
    // The command returns with the dialog still open, so the test can fill it in and press its
    // buttons by calls.
    view->OnAddSystem();
    ASSERT_TRUE(view->IsAddSystemCreated());
    CAddSystemDlg& dlg = view->AddSystemDialog();
    CString text;
    dlg.GetDlgItemText(IDC_ADDSYS_FOLDER, text);
    EXPECT_EQ(text.str(), "Network");
    dlg.GetDlgItemText(IDCANCEL, text);
    EXPECT_EQ(text.str(), "Cancel");

    const std::uint16_t closedPort = hdtest::FreeLoopbackPort(SOCK_STREAM);
    // Nobody listens on this port, so of the two hosts below the unknown name fails at the lookup
    // and the loopback address only at the connection.
    PointAgentAt(closedPort);
    // The name that no one knows is not found without asking a name server.
    auto names = std::make_shared<hd::net::TableResolver>();
    names->AddHost("localhost", kLoopback);
    names->FailName("no-such-host.invalid", WSAHOST_NOT_FOUND);
    hd::net::SetResolver(names);
    struct Case {
        const char* host;
        const char* text;
    };
    for (const Case& k : {Case{"no-such-host.invalid", "Cannot locate host.  Please verify name and try again."},
                          Case{kLoopback, "No agent running on specified host."}}) {
        c.Ui().Clear();
        dlg.SetDlgItemText(IDC_ADDSYS_HOST, k.host);
        dlg.OnApply();
        // Apply returns before the host has been asked, so the box is looked for only after the
        // wait.
        ASSERT_TRUE(c.HostsAnswered());
        const auto boxes = c.Ui().Boxes();
        ASSERT_EQ(boxes.size(), 1u) << k.host;
        EXPECT_EQ(boxes[0].caption, "Add System Error");
        EXPECT_EQ(boxes[0].text, k.text);
        EXPECT_FALSE(dlg.GetDlgItem(IDC_ADDSYS_ADDRESS)->IsWindowVisible());
    }
    // The button says "Cancel" until an Apply has been made and "Close" afterwards, even when, as
    // here, nothing could be added.
    dlg.GetDlgItemText(IDCANCEL, text);
    EXPECT_EQ(text.str(), "Close");
    EXPECT_EQ(CountRows("SELECT * FROM [Host]"), 0);

    // The folder follows the selection; Close hides the dialog and the next command makes it anew.
    c.tree->SelectItem(c.tree->GetRootItem());
    c.tree->NewFolder();
    // The dialog is still open while the tree changes, and its folder text must follow the folder
    // just made and selected.
    dlg.GetDlgItemText(IDC_ADDSYS_FOLDER, text);
    EXPECT_EQ(text.str(), "New Folder");
    dlg.SendMessage(WM_COMMAND, IDCANCEL, 0);
    EXPECT_FALSE(view->IsAddSystemCreated());
    view->OnAddSystem();
    EXPECT_TRUE(view->IsAddSystemCreated());
    // The dialog is fetched from the view again, since the reference dlg belongs to the one that
    // was closed. The button is back to its first text.
    view->AddSystemDialog().GetDlgItemText(IDCANCEL, text);
    EXPECT_EQ(text.str(), "Cancel");
}

// Add System typed and applied as a person does it, for a host the tree has
// already (by its address, under whatever name): nothing is added twice, and
// a box says under which name and in which folder the tree shows it. A
// subsystem the tree lacks is added to that host without a box.
TEST_F(NavTreeTest, AddSystemTellsUnderWhichNameTheTreeAlreadyHasTheHost)
{
    qelmtest::ScriptedAgent agent;
    agent.SetReply("100||", "Helmdeck Text Agent, Version 2.2");
    agent.SetReply("101||", "vm Linux 6.1");
    // The list starts with the number of subsystems. Each entry has comma-separated fields and
    // ends with a space, and a name may contain a space itself, as "Array A" does.
    agent.SetReply("102||", "1 Array A,ZQ410,ZQ410,1.0,0 ");
    PointAgentAt(agent.Port());
    auto names = std::make_shared<hd::net::TableResolver>();
    names->AddHost("vm", kLoopback);
    names->AddHost("localhost", kLoopback);
    hd::net::SetResolver(names);
    Console c;
    // No reply to a status question is scripted, so polling has to be off.
    WithoutPolling(c);
    c.frame->ShowWindow(SW_SHOW);
    ASSERT_TRUE(hdtest::input::ChooseMenuItem(c.frame->m_hWnd, {"File", "Add System..."}));
    CNavdeskView* view = c.frame->GetNavView();
    ASSERT_TRUE(view->IsAddSystemCreated());
    CAddSystemDlg& dlg = view->AddSystemDialog();
    CWnd* edit = dlg.GetDlgItem(IDC_ADDSYS_HOST);
    ASSERT_NE(edit, nullptr);
    // Typed into the field (the whole text is selected after each Apply) and applied.
    auto apply = [&](const std::string& host) {
        // Cleared first, so the boxes returned are those of this Apply alone.
        c.Ui().Clear();
        hdtest::input::Focus(edit->m_hWnd);
        hdtest::input::Key(edit->m_hWnd, Qt::Key_A, Qt::ControlModifier);
        hdtest::input::Type(edit->m_hWnd, host);
        EXPECT_TRUE(hdtest::input::ClickControl(dlg, IDC_ADDSYS_APPLY));
        EXPECT_TRUE(c.HostsAnswered());
        return c.Ui().Boxes();
    };
    // The first Apply adds the host under the name as typed, with its one subsystem. This is the
    // state the cases below start from and must not change.
    EXPECT_TRUE(apply("vm").empty());
    const DWORD address = Address(kLoopback);
    HTREEITEM host = c.tree->FindNavItem(TVI_ROOT, kNavHost, address);
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(c.tree->GetItemText(host).str(), "vm");

    struct Case {
        const char* typed;
        const char* label; // the host's label in the tree beforehand (renamed when not "vm")
        const char* text;  // the box's text
    };
    const Case cases[] = {
        {"vm", "vm", "vm is already in the navigation tree as \"vm\" in the folder \"Network\"."},
        {"localhost", "vm", "localhost is already in the navigation tree as \"vm\" in the folder \"Network\"."},
        {"127.0.0.1", "vm", "127.0.0.1 is already in the navigation tree as \"vm\" in the folder \"Network\"."},
        {"localhost", "db server",
         "localhost is already in the navigation tree as \"db server\" in the folder \"Network\"."},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.typed);
        // When the label is the present one this is a rename to itself, which is accepted without
        // a box, so the cases need no branch.
        c.tree->OnEndLabelEdit(host, k.label);
        const auto boxes = apply(k.typed);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].caption, "Add System");
        EXPECT_EQ(boxes[0].text, k.text);
        EXPECT_EQ(CountRows("SELECT * FROM [Host]"), 1);
        EXPECT_EQ(CountRows("SELECT * FROM [Subsystem]"), 1);
        // The host that was found is also selected, so the user sees which item the box is about.
        EXPECT_EQ(c.tree->GetSelectedItem(), host);
    }

    // A second subsystem of the known host is added under it, without a box.
    agent.SetReply("102||", "2 Array A,ZQ410,ZQ410,1.0,0 Array B,ZQ410,ZQ410,1.0,0 ");
    EXPECT_TRUE(apply("localhost").empty());
    EXPECT_EQ(CountRows("SELECT * FROM [Host]"), 1);
    EXPECT_EQ(CountRows("SELECT * FROM [Subsystem]"), 2);
    EXPECT_NE(c.tree->FindSubsystemItem(address, "Array B"), nullptr);
    dlg.SendMessage(WM_COMMAND, IDCANCEL, 0);
}

TEST_F(NavTreeTest, ASubsystemNameTooLongForItsColumnIsSkippedAndTheOthersAreAdded)
{
    // 300 characters exceed the 255 the column can hold.
    const std::string longName(300, 'L');
    qelmtest::ScriptedAgent agent;
    agent.SetReply("100||", "Helmdeck Text Agent, Version 2.2");
    agent.SetReply("101||", "alpha");
    // The long name stands in the middle, so the test shows that skipping it does not end the
    // reading of the list: "Last" must still be added.
    agent.SetReply("102||", "3 First,ZQ410,P,1.0,1 " + longName + ",ZQ410,P,1.0,1 Last,ZQ410,P,1.0,1 ");
    for (const char* name : {"First", "Last"})
        agent.SetReply(std::string("103|") + name + "|", "00000000000");
    PointAgentAt(agent.Port());
    // Three ways by which an agent's list reaches the tree. They start differently, but the box,
    // the rows and the monitor list must come out the same.
    struct Path {
        const char* name;
        std::function<void(Console&)> run;
    };
    const Path paths[] = {
        {"Add System",
         [](Console& c) {
             CNavdeskView* view = c.frame->GetNavView();
             view->OnAddSystem();
             view->AddSystemDialog().SetDlgItemText(IDC_ADDSYS_HOST, kLoopback);
             view->AddSystemDialog().OnApply();
         }},
        {"Refresh System",
         [](Console& c) {
             // Here "First" is in the tree before the agent is asked, so the refresh adds only
             // "Last", and the count of two rows still holds.
             HTREEITEM first = AddSubsystem(c, kLoopback, "local", "First");
             c.tree->SelectItem(c.tree->GetParentItem(first));
             c.tree->ConnectSystem();
         }},
        {"a host on the command line", [](Console& c) { c.tree->OnConnectRequest(kLoopback, ""); }},
    };
    for (const Path& path : paths) {
        SCOPED_TRACE(path.name);
        Console c;
        c.tree->SetAppletTypes(MakeTypes());
        path.run(c);
        ASSERT_TRUE(c.HostsAnswered());
        const auto boxes = c.Ui().Boxes();
        ASSERT_EQ(boxes.size(), 1u) << boxes.front().text;
        EXPECT_EQ(boxes[0].caption, "Add System");
        // rfind from position 0 compared with 0 asks whether the text starts with this. The box
        // shows the first 60 characters of the name followed by "...", not all 300.
        EXPECT_EQ(boxes[0].text.rfind("The storage subsystem \"" + longName.substr(0, 60) + "...\" of ", 0), 0u)
            << boxes[0].text;
        EXPECT_NE(boxes[0].text.find("longer than the 255 characters"), std::string::npos) << boxes[0].text;
        EXPECT_NE(boxes[0].type & MB_ICONEXCLAMATION, 0u);
        EXPECT_NE(c.tree->FindSubsystemItem(0x7F000001, "First"), nullptr);
        EXPECT_NE(c.tree->FindSubsystemItem(0x7F000001, "Last"), nullptr);
        EXPECT_EQ(CountRows("SELECT * FROM [Subsystem]"), 2);
        const std::string list = hdtest::ReadFile(hd::DataPath("monitor.lis"));
        // "Last" stands after the skipped name, so finding it shows that the monitor list was
        // written with what was added after the skip.
        EXPECT_NE(list.find(", Last, "), std::string::npos) << list;
    }
}

TEST_F(NavTreeTest, WindowModeIsKeptUnderTheUsersKey)
{
    Console c;
    CNavdeskView* view = c.frame->GetNavView();
    EXPECT_EQ(c.tree->m_nWindowOpt, 1u);
    auto stored = [] {
        HKEY key = nullptr;
        // The start value 99 is neither mode, so a missing key or value cannot be mistaken for a
        // stored 0 or 1.
        DWORD value = 99, size = sizeof value, type = 0;
        if (RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Tavimor\\Helmdeck\\Navdesk", 0, KEY_READ, &key) ==
            ERROR_SUCCESS) {
            RegQueryValueExA(key, "Window_opt", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
            RegCloseKey(key);
        }
        return value;
    };
    EXPECT_EQ(stored(), 1u); // written at the first start
    c.Ui().Clear();
    view->OnSingleWindow(); // nothing open: no question
    EXPECT_TRUE(c.Ui().Boxes().empty());
    // 0 means one window and 1 several. The member and the stored value must change together,
    // because the next start reads the stored one.
    EXPECT_EQ(c.tree->m_nWindowOpt, 0u);
    EXPECT_EQ(stored(), 0u);
    view->OnMultipleWindows();
    EXPECT_EQ(stored(), 1u);
}

} // namespace

namespace {

TEST_F(NavTreeTest, ContextMenusFollowTheItemUnderThePoint)
{
    Console c;
    WithoutPolling(c);
    HTREEITEM sub = AddSubsystem(c, "10.0.3.1", "menuhost", "M");
    c.tree->ExpandBranch(TVI_ROOT);
    std::vector<UINT> shown;
    // The handler takes the place of the menu on the screen: it notes the commands offered and
    // returns 0, so none is carried out. It refers to the local shown and must be taken off before
    // the test ends.
    hd::ui::PopupMenuHandler() = [&](CMenu* menu) -> UINT {
        shown.clear();
        for (int i = 0; i < menu->GetMenuItemCount(); ++i)
            shown.push_back(menu->GetMenuItemID(i));
        return 0;
    };
    auto menuAt = [&](HTREEITEM item) {
        shown.clear();
        POINT p = CenterOf(c.tree, item);
        // CenterOf gives client coordinates, while a context menu request carries screen
        // coordinates.
        c.tree->ClientToScreen(&p);
        c.frame->GetNavView()->OnContextMenu(c.tree, CPoint(p.x, p.y));
        return shown;
    };
    auto has = [](const std::vector<UINT>& ids, UINT id) { return std::find(ids.begin(), ids.end(), id) != ids.end(); };
    const auto root = menuAt(c.tree->GetRootItem());
    EXPECT_FALSE(has(root, ID_NAV_RENAME));
    EXPECT_TRUE(has(root, ID_NAV_ADDSYSTEM));
    const auto host = menuAt(c.tree->GetParentItem(sub));
    EXPECT_TRUE(has(host, ID_NAV_RENAME));
    EXPECT_TRUE(has(host, ID_NAV_REFRESH));
    EXPECT_EQ(c.tree->GetSelectedItem(), c.tree->GetParentItem(sub)); // the item under the point is selected
    const auto subsystem = menuAt(sub);
    EXPECT_FALSE(has(subsystem, ID_NAV_RENAME));
    EXPECT_TRUE(has(subsystem, ID_NAV_PROPERTIES));
    const auto tool = menuAt(c.tree->GetChildItem(sub));
    // Compared as a whole list, so an extra entry in a tool's menu fails as well as a missing one.
    EXPECT_EQ(tool, (std::vector<UINT>{ID_NAV_OPEN, ID_NAV_CLOSE}));
    // From the keyboard over an empty tree: nothing.
    c.tree->ReleaseItemRecords(TVI_ROOT, TRUE);
    c.tree->DeleteAllItems();
    shown.clear();
    // The point (-1, -1) is how Windows marks a menu asked for by the keyboard. The selected item
    // would then give the place, and here there is none.
    c.frame->GetNavView()->OnContextMenu(c.tree, CPoint(-1, -1));
    EXPECT_TRUE(shown.empty());
    hd::ui::PopupMenuHandler() = nullptr;
}

} // namespace

namespace {

// Calls CheckAgent directly on records made by hand, with no items in the tree and no agent, so
// the returned code can be compared without going through a box.
TEST_F(NavTreeTest, ALibraryCheckThatFailsWithoutACodeStillFails)
{
    Console c;
    std::vector<std::unique_ptr<AppletType>> types;
    auto type = std::make_unique<AppletType>();
    type->name = "LIB";
    auto tool = std::make_unique<AppletTool>();
    // The library flag stands where the ZQ410 tool has the agent port, so the check goes through
    // discprobe.dll instead of a connection.
    tool->flags = kToolDiscoveryLibrary | kToolMonitorTask | kToolConfigureTask;
    tool->discoveryDll = "discprobe.dll";
    type->tools.push_back(std::move(tool));
    types.push_back(std::move(type));
    c.tree->SetAppletTypes(std::make_unique<AppletTypeList>(std::move(types)));
    struct Case {
        const char* host;
        const char* name;
        int code;
    };
    // The probe answers host "good": "Array A" is Good, any other subsystem
    // failed (with no error code kept); other hosts fail with 404.
    for (const Case& k : {Case{"good", "Array A", kCheckOk}, Case{"good", "Other", kCheckNoSubsystem},
                          Case{"elsewhere", "Array A", 404}}) {
        // The records point to each other from tool to subsystem to host, so they are declared in
        // the reverse order and live until the check has returned.
        HostRecord host;
        host.address = k.host;
        SubsystemRecord subsystem;
        subsystem.host = &host;
        subsystem.type = "LIB";
        subsystem.name = k.name;
        AppletToolRecord record;
        record.subsystem = &subsystem;
        // A code from the library passes through unchanged, as 404 does. When the library reports
        // a failure but leaves no code, kCheckNoSubsystem takes its place, so the failure cannot
        // be read as kCheckOk.
        EXPECT_EQ(c.tree->CheckAgent(record), k.code) << k.host << " " << k.name;
    }
    SubsystemRecord unknown;
    unknown.type = "NOPE";
    AppletToolRecord record;
    record.subsystem = &unknown;
    EXPECT_EQ(c.tree->CheckAgent(record), kCheckNoHost); // a type nobody knows
}

} // namespace

// The item property sheet on a real console database: titles and pages per
// item kind, the General pages with their state pictures, the notification
// list and pager number, notes and a host's agents.
#include "qelm/NavPropSheet.h"
#include "qelm/AppletTypes.h"
#include "qelm/HostSystem.h"
#include "qelm/NavTree.h"
#include "qelm/db/ConsoleDb.h"
#include "support/AppletTypesFor.h"
#include "support/Console.h"
#include "support/ScriptedAgent.h"

#include "platform/dataroot/DataRoot.h"
#include "platform/ui/Afx.h"
#include "platform/ui/UiService.h"
#include "platform/win32/Clock.h"

#include "EventPeers.h"
#include "Programs.h"

#include "QtInput.h"

#include <QComboBox>

#include <gtest/gtest.h>

#include <QWidget>

#include <fstream>

#include <sys/socket.h>
#include <functional>
#include <vector>

using namespace qelm;
using qelmtest::Console;

namespace {

// No agent answers: the service port is one nobody listens on.
void PointAgentNowhere()
{
    // Truncating leaves this one entry as the whole services file, so no earlier port for the
    // agent remains.
    std::ofstream(hd::ServicesFile(), std::ios::trunc)
        << "spagent\t" << hdtest::FreeLoopbackPort(SOCK_STREAM) << "/tcp\n";
}

// Looks at direct children only and compares the whole label; the first match wins, and null means
// there is none.
HTREEITEM Child(CNavTree* tree, HTREEITEM parent, const std::string& label)
{
    for (HTREEITEM c = tree->GetChildItem(parent); c; c = tree->GetNextSiblingItem(c))
        if (tree->GetItemText(c).str() == label)
            return c;
    return nullptr;
}

// Goes the way a user does: the tree makes a child called "New Folder" under the selected item,
// and the end of the label edit gives it its name. The item is looked up again by the new label,
// so a rename that was not taken shows as null.
HTREEITEM NewFolder(Console& c, HTREEITEM parent, const std::string& label)
{
    c.tree->SelectItem(parent);
    c.tree->NewFolder();
    HTREEITEM made = Child(c.tree, parent, "New Folder");
    c.tree->OnEndLabelEdit(made, label.c_str());
    return Child(c.tree, parent, label);
}

// Runs one property sheet at a time and keeps its title for the test to read afterwards. An ASSERT
// inside a drive function leaves only that function, not the test, so results that matter later
// are checked again after Run. The dialog actions are cleared after each test so that none reaches
// the next.
class NavPropsTest : public ::testing::Test {
protected:
    void SetUp() override { PointAgentNowhere(); }
    void TearDown() override { hd::ui::ClearDialogInitActions(); }

    // Opens the item's sheet; `drive` gets it once it is up and ends it (a
    // sheet still running afterwards is cancelled).
    void Run(Console& c, HTREEITEM item, std::function<void(CPropertySheet&)> drive)
    {
        title = c.ShowProperties(item, drive);
        EXPECT_FALSE(title.empty());
    }

    static bool Visible(CWnd* page, UINT id)
    {
        // The sheet is not on a screen: what counts is whether the page hides it.
        CWnd* w = page->GetDlgItem(static_cast<int>(id));
        // A control that is missing or has no widget counts as not visible, so the pointer checks
        // must come before isHidden.
        return w && w->Widget() && !w->Widget()->isHidden();
    }
    static std::string Text(CWnd* page, UINT id)
    {
        CString text;
        page->GetDlgItemText(static_cast<int>(id), text);
        return text.str();
    }

    // Opens the caller's set with the key as the query's one parameter and hands the same set
    // back, so that a field can be read in the same expression. The reference is good only as long
    // as the caller's set lives.
    template <class Set>
    static Set& Row(Set& rs, const char* sql, LONG key)
    {
        rs.Open(dbOpenDynaset, sql, 0, {key});
        return rs;
    }

    std::string title;
};

TEST_F(NavPropsTest, EachKindHasItsTitleAndPages)
{
    Console c;
    c.tree->SetAppletTypes(std::make_unique<AppletTypeList>());
    HTREEITEM sub = c.AddSubsystem("127.0.0.1", "alpha", "Disk Array 1");
    HTREEITEM host = c.tree->GetParentItem(sub);
    // Each expected title is the item's own label followed by this suffix, so the host alpha gives
    // "alpha System Properties". Only the host has an Errors page.
    struct Case {
        HTREEITEM item;
        const char* title;
        std::vector<std::string> pages;
    } cases[] = {
        {c.tree->GetRootItem(), " Properties", {"General", "Event Notification", "Notes"}},
        {host, " System Properties", {"General", "Event Notification", "Notes", "Errors"}},
        {sub, " Subsystem Properties", {"General", "Event Notification", "Notes"}},
    };
    for (const Case& k : cases) {
        std::vector<std::string> pages;
        Run(c, k.item, [&](CPropertySheet& sheet) {
            for (int i = 0; i < sheet.GetPageCount(); ++i)
                pages.push_back(sheet.GetPage(i)->GetCaption().str());
        });
        EXPECT_EQ(title, c.tree->GetItemText(k.item).str() + k.title);
        EXPECT_EQ(pages, k.pages);
    }
}

TEST_F(NavPropsTest, RootPageShowsItsOwnPictureReadOnlyAndNoTimer)
{
    Console c;
    Run(c, c.tree->GetRootItem(), [&](CPropertySheet& sheet) {
        auto* page = dynamic_cast<CPgFolderGeneral*>(sheet.GetPage(0));
        ASSERT_NE(page, nullptr);
        EXPECT_TRUE(Visible(page, IDC_PROP_IMAGE_ROOT));
        // The root has a picture of its own, and all four state pictures must be hidden with it.
        for (UINT id : {IDC_PROP_IMAGE_GOOD, IDC_PROP_IMAGE_UNKNOWN, IDC_PROP_IMAGE_WARNING, IDC_PROP_IMAGE_FAILED})
            EXPECT_FALSE(Visible(page, id)) << id;
        auto* name = dynamic_cast<CEdit*>(page->GetDlgItem(IDC_PROP_NAME));
        ASSERT_NE(name, nullptr);
        EXPECT_TRUE(name->IsReadOnly());
        EXPECT_FALSE(page->TimerRunning());
    });
}

// Two siblings under the root and a folder inside one of them: Alpha cannot become Beta, but Inner
// can become Alpha because its parent is Beta, not the root.
TEST_F(NavPropsTest, FolderRenameIsRefusedOnlyForASiblingsName)
{
    Console c;
    HTREEITEM root = c.tree->GetRootItem();
    HTREEITEM a = NewFolder(c, root, "Alpha");
    HTREEITEM b = NewFolder(c, root, "Beta");
    HTREEITEM inner = NewFolder(c, b, "Inner");
    ASSERT_TRUE(a && b && inner);
    auto rename = [&](HTREEITEM item, const char* name) {
        Run(c, item, [&](CPropertySheet& sheet) {
            sheet.GetPage(0)->SetDlgItemText(IDC_PROP_NAME, name);
            sheet.PressButton(PSBTN_OK);
            // The sheet closes on OK even when the tree refuses a sibling's name; the refusal
            // shows in the message box and the unchanged label. Only an empty name, further down,
            // keeps the sheet up.
            EXPECT_FALSE(sheet.IsModal());
        });
    };
    c.Ui().Clear();
    rename(a, "Beta");
    auto boxes = c.Ui().Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "Rename Error");
    EXPECT_EQ(boxes[0].text, "Cannot rename Alpha: A Folder with the name you specified already exists.  Specify a "
                             "different folder name.");
    EXPECT_EQ(c.tree->GetItemText(a).str(), "Alpha");

    // No name: the user is told why, the sheet stays up and the folder keeps its name.
    c.Ui().Clear();
    Run(c, a, [&](CPropertySheet& sheet) {
        sheet.GetPage(0)->SetDlgItemText(IDC_PROP_NAME, "");
        sheet.PressButton(PSBTN_OK);
        EXPECT_TRUE(sheet.IsModal());
        CString shown;
        sheet.GetPage(0)->GetDlgItemText(IDC_PROP_NAME, shown);
        // The page puts the old name back into the field after refusing the empty one.
        EXPECT_EQ(shown, "Alpha");
        sheet.PressButton(PSBTN_CANCEL);
    });
    boxes = c.Ui().Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "Rename Error");
    EXPECT_EQ(boxes[0].text, "This folder name exists already or is an invalid name. Specify a different name");
    EXPECT_EQ(c.tree->GetItemText(a).str(), "Alpha");

    c.Ui().Clear();
    rename(inner, "Alpha"); // a folder elsewhere may have the name
    EXPECT_TRUE(c.Ui().Boxes().empty());
    EXPECT_EQ(c.tree->GetItemText(inner).str(), "Alpha");
    // The label in the tree is not enough: the new name must also have reached the folder's row.
    CDbFolders rs(c.tree->Database());
    EXPECT_EQ(Row(rs, "SELECT * FROM [Folders] WHERE [Id] = ?", static_cast<LONG>(c.tree->Record(inner)->identifier))
                  .m_Name,
              "Alpha");
}

// A host renamed in the tree or on its page: a comma, the monitor list's field
// separator, is refused where it is typed; any other name is stored and the list
// is written again with it.
TEST_F(NavPropsTest, AHostRenameRefusesACommaAndRewritesTheMonitorList)
{
    Console c;
    c.tree->SetAppletTypes(qelmtest::TypeList(qelmtest::Zq410Type(kToolAgentPort)));
    c.tree->StopPollWorker();
    HTREEITEM host = c.tree->GetParentItem(c.AddSubsystem("127.0.0.1", "alpha", "Array A"));
    ASSERT_NE(host, nullptr);
    const auto list = [] { return hdtest::ReadFile(hd::DataPath("monitor.lis")); };
    const auto alias = [&] {
        CDbHosts rs(c.tree->Database());
        return Row(rs, "SELECT * FROM [Host] WHERE [IpAddress] = ?", 0x7F000001).m_Alias;
    };
    // The two ways to rename a host, run through the same checks. The refused flag matters to the
    // sheet only, since a label edit in the tree has nothing to keep open.
    struct Path {
        const char* name;
        std::function<void(const char* newName, bool refused)> rename;
    };
    const Path paths[] = {
        {"Properties page",
         [&](const char* newName, bool refused) {
             Run(c, host, [&](CPropertySheet& sheet) {
                 sheet.GetPage(0)->SetDlgItemText(IDC_PROP_NAME, newName);
                 sheet.PressButton(PSBTN_OK);
                 EXPECT_EQ(sheet.IsModal() != FALSE, refused) << "a refused name keeps the sheet up";
             });
         }},
        {"tree", [&](const char* newName, bool) { c.tree->OnEndLabelEdit(host, newName); }},
    };
    for (const Path& path : paths) {
        SCOPED_TRACE(path.name);
        // The name is read anew for each path, because the first leaves its own behind: before is
        // "alpha" for the page, then "renamed by Properties page" for the tree.
        const std::string before = c.tree->GetItemText(host).str();
        c.Ui().Clear();
        path.rename("west, rack 2", true);
        const auto boxes = c.Ui().Boxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].caption, "Rename Error");
        EXPECT_EQ(boxes[0].text, "Cannot rename " + before +
                                     ": A system name cannot contain a comma.  The event service's monitor list "
                                     "(monitor.lis) separates its fields with commas, so the subsystems of this "
                                     "system would no longer be monitored.  Specify a different name.");
        EXPECT_NE(boxes[0].type & MB_ICONSTOP, 0u);
        EXPECT_EQ(c.tree->GetItemText(host).str(), before);
        EXPECT_EQ(alias(), before);
        // After a refusal the label, the row and the list must all still agree on the old name.
        EXPECT_NE(list().find("127.0.0.1, Array A, " + before + ", PORT, spagent\n"), std::string::npos) << list();

        const std::string renamed = std::string("renamed by ") + path.name;
        c.Ui().Clear();
        path.rename(renamed.c_str(), false);
        EXPECT_TRUE(c.Ui().Boxes().empty());
        EXPECT_EQ(c.tree->GetItemText(host).str(), renamed);
        EXPECT_EQ(alias(), renamed);
        // The alias is the third field of the line, so the list must have been written again after
        // the row was changed.
        EXPECT_NE(list().find("127.0.0.1, Array A, " + renamed + ", PORT, spagent\n"), std::string::npos) << list();
    }
}

TEST_F(NavPropsTest, HostWithoutAgentsListsNoneAndTurnsCriticalOnTheNextTick)
{
    Console c;
    c.tree->SetAppletTypes(std::make_unique<AppletTypeList>());
    c.tree->StopPollWorker(); // the statuses are the test's own while the sheet's host is asked
    HTREEITEM sub = c.AddSubsystem("127.0.0.1", "alpha", "Disk Array 1");
    HTREEITEM host = c.tree->GetParentItem(sub);
    c.tree->Record(host)->status = kStatusGood;
    c.tree->Record(sub)->status = kStatusGood;
    // Time moves only when the test advances it, so whether the page's second has passed does not
    // depend on the machine's speed.
    hd::win32::ManualClock clock;
    Run(c, host, [&](CPropertySheet& sheet) {
        CPropertyPage* page = sheet.GetPage(0);
        auto* agents = dynamic_cast<CListBox*>(page->GetDlgItem(IDC_PROP_AGENTS));
        ASSERT_NE(agents, nullptr);
        // An empty result still gives one entry, the word None, so the count is 1 and not 0.
        ASSERT_EQ(agents->GetCount(), 1);
        CString first;
        agents->GetText(0, first);
        EXPECT_EQ(first.str(), "None");
        EXPECT_EQ(Text(page, IDC_PROP_STATE), "Good");
        EXPECT_TRUE(Visible(page, IDC_PROP_IMAGE_GOOD));
        EXPECT_EQ(Text(page, IDC_PROP_TCPIP_ADDRESS), "127.0.0.1");

        // The page reads the record's status again only when a timer message finds that a second
        // has passed. The first message comes with the clock unmoved and must change nothing;
        // after 1000 ms the same message changes both text and picture.
        c.tree->Record(host)->status = kStatusFailed;
        page->SendMessage(WM_TIMER, kStateTimer); // the second has not passed yet
        EXPECT_EQ(Text(page, IDC_PROP_STATE), "Good");
        clock.Advance(1000);
        page->SendMessage(WM_TIMER, kStateTimer);
        EXPECT_EQ(Text(page, IDC_PROP_STATE), "Critical");
        EXPECT_TRUE(Visible(page, IDC_PROP_IMAGE_FAILED));
        EXPECT_FALSE(Visible(page, IDC_PROP_IMAGE_GOOD));
    });
    // The subsystem page changes its picture only.
    Run(c, sub, [&](CPropertySheet& sheet) {
        CPropertyPage* page = sheet.GetPage(0);
        // The host's record is still failed from the sheet before, yet the page says Good: it
        // shows the subsystem's own status.
        EXPECT_EQ(Text(page, IDC_PROP_STATE), "Good");
        c.tree->Record(sub)->status = kStatusFailed;
        clock.Advance(1000);
        page->SendMessage(WM_TIMER, kStateTimer);
        EXPECT_EQ(Text(page, IDC_PROP_STATE), "Good");
        EXPECT_TRUE(Visible(page, IDC_PROP_IMAGE_FAILED));
    });
}

TEST_F(NavPropsTest, AgentsOfTheHostFillTheSystemAndSubsystemPages)
{
    qelmtest::ScriptedAgent agent;
    agent.SetReply("100||", "Helmdeck Text Agent, Version 2.2");
    agent.SetReply("101||", "  alpha   Linux  6.1 ");
    // The blanks at both ends and the runs between words are there on purpose; the page is
    // expected to show "alpha Linux 6.1".
    agent.SetReply("102||", "2 Array A,ZQ410,Dorvane,2.50,3 Array9,ZQ410,,, ");
    // Array A comes with a product and a firmware version, Array9 with both fields empty. The
    // second case makes the pages fall back to the type name ZQ410 and to "Not Available".
    agent.SetReply("103|Array A|", "00000000000");
    agent.SetReply("103|Array9|", "00000000000");
    // Replaces the entry written by SetUp, so that the console now reaches the scripted agent's
    // port.
    std::ofstream(hd::ServicesFile(), std::ios::trunc) << "spagent\t" << agent.Port() << "/tcp\n";
    Console c;
    c.tree->SetAppletTypes(qelmtest::TypeList(qelmtest::Zq410Type(kToolDefault | kToolAgentPort | kToolMonitorTask)));
    HTREEITEM a = c.AddSubsystem("127.0.0.1", "alpha", "Array A");
    HTREEITEM nine = c.AddSubsystem("127.0.0.1", "alpha", "Array9");
    ASSERT_TRUE(a && nine);
    Run(c, c.tree->GetParentItem(a), [&](CPropertySheet& sheet) {
        CPropertyPage* page = sheet.GetPage(0);
        auto* agents = dynamic_cast<CListBox*>(page->GetDlgItem(IDC_PROP_AGENTS));
        ASSERT_NE(agents, nullptr);
        // Both arrays are served by the same agent, so two subsystems still give a single line.
        ASSERT_EQ(agents->GetCount(), 1); // one line per distinct agent
        CString first;
        agents->GetText(0, first);
        EXPECT_EQ(first.str(), "Helmdeck Text Agent, Version 2.2");
        EXPECT_EQ(Text(page, IDC_PROP_OPERATING_SYSTEM), "alpha Linux 6.1");
        EXPECT_EQ(Text(page, IDC_PROP_TCPIP_ADDRESS), "127.0.0.1");
    });
    struct Case {
        HTREEITEM item;
        const char* product;
        const char* firmware;
    } cases[] = {{a, "Dorvane", "2.50"}, {nine, "ZQ410", "Not Available"}};
    for (const Case& k : cases) {
        Run(c, k.item, [&](CPropertySheet& sheet) {
            EXPECT_EQ(Text(sheet.GetPage(0), IDC_PROP_PRODUCT), k.product);
            EXPECT_EQ(Text(sheet.GetPage(0), IDC_PROP_FIRMWARE), k.firmware);
        });
    }
}

// IDHELP is sent as a command, just as the sheet's Help button would send it. Nothing here ends
// the sheet, so Run's cancelling does. One recorded help call with context 115 is enough, whatever
// other calls were recorded.
TEST_F(NavPropsTest, HelpOpensTheSheetsContext)
{
    Console c;
    c.Ui().Clear();
    Run(c, c.tree->GetRootItem(), [&](CPropertySheet& sheet) { sheet.SendMessage(WM_COMMAND, IDHELP); });
    bool helped = false;
    for (const auto& call : c.Ui().Calls())
        if (call.kind == hd::ui::RecordingUiService::Call::Help)
            helped = helped || call.data == 115;
    EXPECT_TRUE(helped);
}

TEST_F(NavPropsTest, NotesAreStoredAsWholeLinesEachEndedByCrLf)
{
    Console c;
    HTREEITEM folder = NewFolder(c, c.tree->GetRootItem(), "Notes");
    const LONG id = static_cast<LONG>(c.tree->Record(folder)->identifier);
    // A new set is opened for each look, so the text comes from the database and not from a record
    // set filled before the sheet wrote.
    auto stored = [&] {
        CDbFolders rs(c.tree->Database());
        return Row(rs, "SELECT * FROM [Folders] WHERE [Id] = ?", id).m_Description;
    };
    const std::string longLine(250, 'x');
    // The cases run in order on one folder, and the last depends on the one before. One long line
    // is stored as 250 + 2 = 252 characters; two would need 504 and are refused, so the row still
    // holds the single line.
    struct Case {
        std::string typed, stored;
        bool accepted;
    } cases[] = {
        {"a\nb", "a\r\nb\r\n", true},
        {"", "\r\n", true},
        {longLine, longLine + "\r\n", true},
        // More than the column holds: refused, the row keeps what it had.
        {longLine + "\n" + longLine, longLine + "\r\n", false},
    };
    for (const Case& k : cases) {
        c.Ui().Clear();
        Run(c, folder, [&](CPropertySheet& sheet) {
            sheet.SetActivePage(2);
            sheet.GetPage(2)->SetDlgItemText(IDC_PROP_NOTES, k.typed.c_str());
            sheet.GetPage(2)->SetModified(); // an empty text after an empty one changes nothing
            sheet.PressButton(PSBTN_OK);
            EXPECT_EQ(!sheet.IsModal(), k.accepted);
        });
        EXPECT_EQ(stored(), k.stored) << k.typed;
    }
    // Shown again, the notes come back as typed, and OK keeps them.
    Run(c, folder, [&](CPropertySheet& sheet) {
        sheet.SetActivePage(2);
        // The closing CR LF is taken off for display. Saving must add it just once, or the text
        // would grow by an empty line each time the sheet is confirmed.
        EXPECT_EQ(Text(sheet.GetPage(2), IDC_PROP_NOTES), longLine);
        sheet.GetPage(2)->SetModified();
        sheet.PressButton(PSBTN_OK);
    });
    EXPECT_EQ(stored(), longLine + "\r\n");
}

TEST_F(NavPropsTest, EventPageKeepsThePagerNumberAndRefusesOneTooLarge)
{
    Console c;
    c.tree->SetAppletTypes(std::make_unique<AppletTypeList>());
    HTREEITEM sub = c.AddSubsystem("127.0.0.1", "alpha", "Disk Array 1");
    const LONG id = static_cast<LONG>(c.tree->Record(sub)->identifier);
    CDaoDatabase* db = c.tree->Database();
    {
        // The row is prepared in a block of its own so that this set is gone before a sheet opens
        // the same row. Edit must come before the fields are changed, and nothing is stored until
        // Update.
        CDbSubsystems rs(db);
        Row(rs, "SELECT * FROM [Subsystem] WHERE [Id] = ?", id);
        rs.Edit();
        rs.m_Number = 7;
        rs.m_EventProcedureId = 1;
        rs.Update();
    }
    auto stored = [&] {
        CDbSubsystems rs(db);
        Row(rs, "SELECT * FROM [Subsystem] WHERE [Id] = ?", id);
        return std::make_pair(rs.m_Number, rs.m_EventProcedureId);
    };
    // Looking at the page and pressing OK keeps the number and the list.
    Run(c, sub, [&](CPropertySheet& sheet) {
        sheet.SetActivePage(1);
        EXPECT_EQ(Text(sheet.GetPage(1), IDC_PROP_PAGER_NUMBER), "7");
        auto* combo = dynamic_cast<CComboBox*>(sheet.GetPage(1)->GetDlgItem(IDC_PROP_PROCEDURE));
        ASSERT_NE(combo, nullptr);
        ASSERT_GE(combo->GetCurSel(), 0);
        // The box's entries carry the list's id as item data; the position in the box is not the
        // id and may differ from it.
        EXPECT_EQ(static_cast<LONG>(combo->GetItemData(combo->GetCurSel())), 1);
        sheet.PressButton(PSBTN_OK);
    });
    EXPECT_EQ(stored(), (std::make_pair<LONG, LONG>(7, 1)));

    // Each case starts from what the one before stored. 2147483647 is the largest LONG; one more
    // is refused and leaves it in place, as does a number of twenty digits that would not fit 64
    // bits either. An empty field is accepted and stored as 0.
    struct Case {
        const char* typed;
        bool accepted;
        LONG number;
    } cases[] = {{"12", true, 12}, {"2147483647", true, 2147483647}, {"2147483648", false, 2147483647},
                 {"99999999999999999999", false, 2147483647}, {"", true, 0}};
    for (const Case& k : cases) {
        c.Ui().Clear();
        Run(c, sub, [&](CPropertySheet& sheet) {
            sheet.SetActivePage(1);
            sheet.GetPage(1)->SetDlgItemText(IDC_PROP_PAGER_NUMBER, k.typed);
            sheet.PressButton(PSBTN_OK);
            EXPECT_EQ(!sheet.IsModal(), k.accepted) << k.typed;
        });
        bool beeped = false;
        for (const auto& call : c.Ui().Calls())
            beeped = beeped || call.kind == hd::ui::RecordingUiService::Call::Beep;
        // The beep must come exactly when the number is refused, so an accepted number that beeps
        // fails as well.
        EXPECT_EQ(beeped, !k.accepted) << k.typed;
        EXPECT_EQ(stored().first, k.number) << k.typed;
    }
}

// Hosts added one after the other get numbers 1 and 2. A host whose number
// a person changes to the other's is warned about on its page, as is one
// whose number is cleared; its own number is no warning.
TEST_F(NavPropsTest, AHostsEventPageWarnsOfANumberAnotherHostHoldsOrNone)
{
    Console c;
    c.tree->SetAppletTypes(std::make_unique<AppletTypeList>());
    ASSERT_NE(c.AddSubsystem("127.0.0.2", "bravo", "Disk Array 1"), nullptr);
    ASSERT_NE(c.AddSubsystem("127.0.0.3", "charlie", "Disk Array 1"), nullptr);
    // Finds the host by its address as a number: 0x7F000003 is 127.0.0.3.
    const HTREEITEM charlie = c.tree->FindNavItem(TVI_ROOT, kNavHost, 0x7F000003);
    ASSERT_NE(charlie, nullptr);
    // Collects four texts in order: the number the host was given, the note beside it, the note
    // after typing 1 and the note after clearing the field.
    std::vector<std::string> notes;
    Run(c, charlie, [&](CPropertySheet& sheet) {
        // The mouse and key input below goes to real widgets, so the sheet is shown first.
        sheet.ShowWindow(SW_SHOW);
        sheet.SetActivePage(1);
        CWnd* page = sheet.GetPage(1);
        notes.push_back(Text(page, IDC_PROP_PAGER_NUMBER));
        notes.push_back(Text(page, IDC_PROP_NUMBER_NOTE));
        for (const char* typed : {"1", ""}) {
            ASSERT_TRUE(hdtest::input::ClickControl(*page, IDC_PROP_PAGER_NUMBER));
            // Selecting the whole text makes the next key replace it; without this, typing 1 would
            // add to the 2 that is there instead of giving 1.
            hdtest::input::Key(page->m_hWnd, Qt::Key_A, Qt::ControlModifier);
            if (*typed)
                hdtest::input::Type(page->m_hWnd, typed);
            else
                hdtest::input::Key(page->m_hWnd, Qt::Key_Delete);
            hdtest::input::Settle();
            if (*typed)
                qelmtest::SaveScreenIfAsked("53-host-number-shared");
            notes.push_back(Text(page, IDC_PROP_NUMBER_NOTE));
        }
        // Cancel, so that neither the shared nor the empty number is stored.
        sheet.PressButton(PSBTN_CANCEL);
    });
    // An ASSERT that fails inside the sheet's function ends it early and leaves fewer notes; this
    // check keeps the indexes below within range.
    ASSERT_EQ(notes.size(), 4u);
    EXPECT_EQ(notes[0], "2");
    EXPECT_EQ(notes[1], "");
    EXPECT_EQ(notes[2],
              "Warning: the system bravo has the same pager identification number; their pages cannot be told apart.");
    EXPECT_EQ(notes[3], "Warning: this system has no pager identification number; its pages do not tell which "
                        "system sent them.");
}

TEST_F(NavPropsTest, ChoosingAListShowsItsDescriptionAndStoresItsId)
{
    Console c;
    HTREEITEM folder = NewFolder(c, c.tree->GetRootItem(), "Lists");
    const LONG id = static_cast<LONG>(c.tree->Record(folder)->identifier);
    // Picks an entry by its full name, or clears the choice when name is null, since -1 stands for
    // no selection.
    auto choose = [&](CPropertySheet& sheet, const char* name) {
        sheet.SetActivePage(1);
        CPropertyPage* page = sheet.GetPage(1);
        auto* combo = dynamic_cast<CComboBox*>(page->GetDlgItem(IDC_PROP_PROCEDURE));
        ASSERT_NE(combo, nullptr);
        combo->SetCurSel(name ? combo->FindStringExact(-1, name) : -1);
        // Setting the selection from code sends no CBN_SELCHANGE, so the test sends the message
        // itself: the control's id in the low word, the notification in the high word and the
        // box's handle as the other parameter. Without it the page would not learn of the choice.
        page->SendMessage(WM_COMMAND, MAKEWPARAM(IDC_PROP_PROCEDURE, CBN_SELCHANGE),
                          reinterpret_cast<LPARAM>(combo->m_hWnd));
    };
    auto stored = [&] {
        CDbFolders rs(c.tree->Database());
        return Row(rs, "SELECT * FROM [Folders] WHERE [Id] = ?", id).m_EventProcedureId;
    };
    Run(c, folder, [&](CPropertySheet& sheet) {
        choose(sheet, "None");
        EXPECT_EQ(Text(sheet.GetPage(1), IDC_PROP_PROCEDURE_TEXT), "No notification");
        sheet.PressButton(PSBTN_OK);
    });
    // The list called None has id 0 and is a choice like the others; no choice at all is stored as
    // -1, as the next sheet shows.
    EXPECT_EQ(stored(), 0);
    Run(c, folder, [&](CPropertySheet& sheet) {
        choose(sheet, nullptr); // nothing chosen
        sheet.PressButton(PSBTN_OK);
    });
    EXPECT_EQ(stored(), -1);
    // Cancel writes nothing.
    Run(c, folder, [&](CPropertySheet& sheet) {
        choose(sheet, "Default");
        sheet.PressButton(PSBTN_CANCEL);
    });
    // The row still holds -1 from the sheet before, although Default was selected when Cancel was
    // pressed.
    EXPECT_EQ(stored(), -1);
}

// The list chosen with the mouse in the closed box of the Event Notification
// page, and the sheet's OK clicked: the page shows the list's description and
// the folder stores the list.
TEST_F(NavPropsTest, ListChosenWithTheMouseIsShownAndStored)
{
    Console c;
    HTREEITEM folder = NewFolder(c, c.tree->GetRootItem(), "Mouse");
    const LONG id = static_cast<LONG>(c.tree->Record(folder)->identifier);
    std::string description, closedText;
    Run(c, folder, [&](CPropertySheet& sheet) {
        sheet.ShowWindow(SW_SHOW);
        sheet.SetActivePage(1);
        CPropertyPage* page = sheet.GetPage(1);
        CWnd* combo = page->GetDlgItem(IDC_PROP_PROCEDURE);
        ASSERT_NE(combo, nullptr);
        // Here the selection message has to come from the box itself, as the test sends none; the
        // description read next shows that the page received it.
        ASSERT_TRUE(hdtest::input::ChooseComboItem(combo->m_hWnd, "None"));
        description = Text(page, IDC_PROP_PROCEDURE_TEXT);
        // The Qt box's own text is what a user sees once it is closed. If the widget were of
        // another kind, closedText would stay empty and the check after the sheet would fail.
        if (auto* box = qobject_cast<QComboBox*>(combo->Widget()))
            closedText = box->currentText().toStdString();
        // The click ends the sheet, so both texts are read from its controls before it and
        // compared afterwards.
        ASSERT_TRUE(hdtest::input::ClickControl(sheet, IDOK));
    });
    EXPECT_EQ(description, "No notification");
    EXPECT_EQ(closedText, "None");
    CDbFolders rs(c.tree->Database());
    EXPECT_EQ(Row(rs, "SELECT * FROM [Folders] WHERE [Id] = ?", id).m_EventProcedureId, 0);
}

} // namespace

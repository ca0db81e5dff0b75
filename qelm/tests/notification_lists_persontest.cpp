// Notification lists on a real console database: the list dialog, the edit
// dialog with its check list of profiles, and the set-up commands of the
// console's view.
#include "support/Console.h"

#include "qelm/EventSetupResource.h"
#include "qelm/NavdeskApp.h"
#include "qelm/NotificationListDlg.h"
#include "qelm/Resource.h"
#include "qelm/db/ConsoleDb.h"

#include "platform/ui/Afx.h"
#include "platform/ui/UiService.h"

#include "support/DatabaseDialogs.h"
#include "QtInput.h"
#include "TestHome.h"
#include "TextFit.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QWidget>

#include <atomic>
#include <functional>

using namespace qelm;
using qelmtest::Framed;

namespace {

// The tests count on two EventProcedure rows being there from the start, with Ids 1 and 2. The
// dialog shows only the first, Default, so table counts run one higher than list box counts.
// Helpers reach the tables through the fixture's own db, so what a dialog stored is checked apart
// from what it displays.
class NotificationListsTest : public qelmtest::DatabaseDialogTest {
protected:
    NotificationListsTest() : DatabaseDialogTest("lists") {}

    // Returns the Id the database gave the new row. After Update a DAO recordset is not on the
    // added record, so it has to move to the last modified bookmark before m_Id is read.
    LONG AddProfile(const std::string& name, const std::string& description)
    {
        CDbProfile rs(&db);
        rs.Open(dbOpenDynaset, "SELECT * FROM [Profiles]");
        rs.AddNew();
        rs.m_Name = name;
        rs.m_Description = description;
        rs.Update();
        rs.SetBookmark(rs.GetLastModifiedBookmark());
        return rs.m_Id;
    }
    // Writes the link straight into the table, without the dialog. Both arguments are LONG, so a
    // swapped pair would still compile: the list comes first, the profile second.
    void Link(LONG procedure, LONG profile)
    {
        db.Execute("INSERT INTO [ProcedureProfile] ([EventProcedureId], [ProfileId]) VALUES (?, ?)",
                   {procedure, profile});
    }
    // The where text is pasted directly behind the table name, so callers begin it with a space;
    // an empty one counts the whole table. Values in params fill the question marks in order. The
    // count is read right after Open, without moving to the last record.
    long Count(const std::string& where, const DaoParams& params = {})
    {
        CDbProcedureProfile rs(&db);
        rs.Open(dbOpenDynaset, ("SELECT * FROM [ProcedureProfile]" + where).c_str(), 0, params);
        return rs.GetRecordCount();
    }
    // Counts the rows of the table, including the one the list dialog leaves out.
    long Procedures()
    {
        CDbEventProcedure rs(&db);
        rs.Open(dbOpenDynaset, "SELECT * FROM [EventProcedure]");
        return rs.GetRecordCount();
    }

    // Drive gets the open list dialog. A test that goes on to the edit dialog registers its action
    // inside drive, before sending the command that opens it.
    void RunLists(std::function<void(CDialog&)> drive)
    {
        RunOnDatabase<CNotificationListDlg>(IDD_NOTIFICATION_LISTS, std::move(drive));
    }
    static CListBox* List(CDialog& dlg) { return dynamic_cast<CListBox*>(dlg.GetDlgItem(IDC_LISTS)); }
    static void Select(CDialog& dlg, const char* name) { SelectListed(dlg, IDC_LISTS, name); }
    // The box belongs to the edit dialog, so the tests fetch it inside that dialog's init action
    // and do not keep the pointer afterwards.
    static CImageListBox* Profiles(CDialog& edit)
    {
        return dynamic_cast<CImageListBox*>(edit.GetDlgItem(IDC_LIST_PROFILES));
    }

};

TEST_F(NotificationListsTest, DefaultListIsShownButCannotBeRemovedAndNoneIsNotListed)
{
    // Each variable starts with the value the test does not expect, so a callback that never ran
    // makes the checks below fail.
    BOOL editEnabled = FALSE, removeEnabled = TRUE;
    int count = 0;
    RunLists([&](CDialog& dlg) {
        count = List(dlg)->GetCount();
        EXPECT_FALSE(dlg.GetDlgItem(IDC_LIST_EDIT)->IsWindowEnabled());
        Select(dlg, "Default");
        editEnabled = dlg.GetDlgItem(IDC_LIST_EDIT)->IsWindowEnabled();
        removeEnabled = dlg.GetDlgItem(IDC_LIST_REMOVE)->IsWindowEnabled();
        // A sent WM_COMMAND reaches the handler even though the button is disabled. The row count
        // of 2 at the end shows that the handler itself leaves Default alone.
        dlg.SendMessage(WM_COMMAND, IDC_LIST_REMOVE);
    });
    EXPECT_EQ(count, 1);
    EXPECT_TRUE(editEnabled);
    EXPECT_FALSE(removeEnabled);
    EXPECT_EQ(Procedures(), 2);
}

TEST_F(NotificationListsTest, NewThenCancelLeavesNoRowAndNewThenOkNamesTheList)
{
    std::string caption;
    RunLists([&](CDialog& dlg) {
        // The action must be in place before the New command is sent: SendMessage comes back only
        // after the edit dialog has closed, so the count that follows already shows the effect of
        // Cancel.
        hd::ui::OnDialogInitialised(IDD_EDIT_NOTIFICATION_LIST, [&](CDialog& edit) {
            CString text;
            edit.GetWindowText(text);
            caption = text.str();
            edit.SendMessage(WM_COMMAND, IDCANCEL);
        });
        dlg.SendMessage(WM_COMMAND, IDC_LIST_NEW);
        EXPECT_EQ(List(dlg)->GetCount(), 1);
    });
    EXPECT_EQ(caption, "New Event Procedure");
    EXPECT_EQ(Procedures(), 2);

    const LONG pager = AddProfile("Pager", "night shift");
    RunLists([&](CDialog& dlg) {
        hd::ui::OnDialogInitialised(IDD_EDIT_NOTIFICATION_LIST, [&](CDialog& edit) {
            edit.SetDlgItemText(IDC_LIST_NAME, "Storage team");
            edit.SetDlgItemText(IDC_LIST_DESCRIPTION, "Pages the team");
            CImageListBox* box = Profiles(edit);
            ASSERT_EQ(box->GetCount(), 1);
            CString text;
            box->GetText(0, text);
            // The item text is put together from both columns of the profile, as name and then
            // description in brackets.
            EXPECT_EQ(text, "Pager (night shift)");
            box->SetCheck(0, 1);
            edit.SendMessage(WM_COMMAND, IDOK);
        });
        dlg.SendMessage(WM_COMMAND, IDC_LIST_NEW);
        // GetCurSel gives -1 when nothing is selected, so the check on sel guards the GetText
        // call. A selection here also shows that the dialog moves to the list just created.
        const int sel = List(dlg)->GetCurSel();
        ASSERT_GE(sel, 0);
        CString name;
        List(dlg)->GetText(sel, name);
        EXPECT_EQ(name, "Storage team");
        EXPECT_TRUE(dlg.GetDlgItem(IDC_LIST_REMOVE)->IsWindowEnabled());
    });
    CDbEventProcedure rs(&db);
    // The Id of the new list is not known to the test, so the row is found by its name and its
    // m_Id then serves to look up the link to the pager profile.
    rs.Open(dbOpenDynaset, "SELECT * FROM [EventProcedure] WHERE [Name] = ?", 0, {"Storage team"});
    ASSERT_FALSE(rs.IsEOF());
    EXPECT_EQ(rs.m_Description, "Pages the team");
    EXPECT_EQ(Count(" WHERE [EventProcedureId] = ? AND [ProfileId] = ?", {rs.m_Id, pager}), 1);
}

// A notification list is chosen by its name: OK without one (or with blanks
// only) says so, puts the keyboard on the name and keeps the dialog open;
// nothing is stored until a name is typed.
TEST_F(NotificationListsTest, AListWithoutANameIsRefusedWithTheReason)
{
    const std::string why =
        "Name required. The notification list is chosen for folders, hosts and subsystems by its name.";
    struct Case {
        const char* name;
        bool edit; // Edit on "Default" instead of New
        std::string typed;
    } const cases[] = {{"new, nothing typed", false, ""},
                       {"new, blanks only", false, "  "},
                       {"edit, name cleared", true, ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The same ui object serves all three cases. Boxes left from an earlier case would spoil
        // the check for exactly one stop message.
        ui->Clear();
        const long before = Procedures();
        bool stayed = false;
        std::string focused;
        RunLists([&](CDialog& dlg) {
            dlg.ShowWindow(SW_SHOW);
            if (c.edit)
                Select(dlg, "Default");
            hd::ui::OnDialogInitialised(IDD_EDIT_NOTIFICATION_LIST, [&](CDialog& edit) {
                edit.ShowWindow(SW_SHOW);
                // Focus and typed keys depend on the edit dialog being the active window, and
                // showing it does not make it active at once.
                hd::ui::WaitFor([&] { return edit.Widget()->isActiveWindow(); }, 20000);
                hdtest::input::Focus(edit.GetDlgItem(IDC_LIST_NAME)->m_hWnd);
                Retype(edit, c.typed);
                // Moves the keyboard off the name first. If the name has the focus after OK, the
                // refusal put it there.
                hdtest::input::Focus(edit.GetDlgItem(IDC_LIST_DESCRIPTION)->m_hWnd);
                EXPECT_TRUE(hdtest::input::ClickControl(edit, IDOK));
                stayed = edit.IsWindowVisible() != FALSE;
                focused = FocusedId();
                if (!c.edit)
                    qelmtest::SaveScreenIfAsked("notification-list-without-a-name");
                // Typing a name and pressing OK again lets the dialog end, and with it the command
                // that opened it. Retype is given the dialog but no control, so this second call
                // relies on the refusal having put the focus back on the name.
                if (stayed) {
                    Retype(edit, "Storage team");
                    EXPECT_TRUE(hdtest::input::ClickControl(edit, IDOK));
                }
            });
            ASSERT_TRUE(hdtest::input::ClickControl(dlg, c.edit ? IDC_LIST_EDIT : IDC_LIST_NEW));
            CString listed;
            const int sel = List(dlg)->GetCurSel();
            // Without a selection listed stays empty, and the comparison below fails instead of
            // GetText being asked for item -1.
            if (sel >= 0)
                List(dlg)->GetText(sel, listed);
            EXPECT_EQ(listed, "Storage team");
        });
        EXPECT_TRUE(stayed);
        EXPECT_EQ(focused, std::to_string(IDC_LIST_NAME));
        ExpectOneStopMessage(why);
        CDbEventProcedure rs(&db);
        // The query also asks for the empty and the blank name, so a row stored by the refused OK
        // would push the count above 1.
        rs.Open(dbOpenDynaset, "SELECT * FROM [EventProcedure] WHERE [Name] = ? OR [Name] = ? OR [Name] = ?", 0,
                {"", "  ", "Storage team"});
        ASSERT_EQ(rs.GetRecordCount(), 1);
        EXPECT_EQ(rs.m_Name, "Storage team");
        // New adds a row and Edit reuses one: from 2 rows, New ends at 3 and Edit stays at 2.
        EXPECT_EQ(Procedures(), before + (c.edit ? 0 : 1));
        if (c.edit) {
            EXPECT_EQ(rs.m_Id, 1);
        }
        // All cases share one database, so each puts it back: the edited row gets its old name
        // again, and the new row is deleted.
        db.Execute(c.edit ? "UPDATE [EventProcedure] SET [Name] = 'Default' WHERE [Id] = 1"
                          : "DELETE FROM [EventProcedure] WHERE [Name] = 'Storage team'");
    }
}

TEST_F(NotificationListsTest, UnmarkingDeletesExactlyItsLinkAndMarkingAddsOneRow)
{
    const LONG a = AddProfile("A", "a");
    const LONG b = AddProfile("B", "b");
    Link(1, a);
    Link(1, b);
    Link(2, a); // another list's link stays
    // Opens Default for editing, lets change work on the check list and confirms with OK.
    // Capturing change by reference is fine because RunLists returns only after the dialogs have
    // closed.
    auto edit = [&](std::function<void(CImageListBox&)> change) {
        RunLists([&](CDialog& dlg) {
            Select(dlg, "Default");
            hd::ui::OnDialogInitialised(IDD_EDIT_NOTIFICATION_LIST, [&](CDialog& e) {
                change(*Profiles(e));
                e.SendMessage(WM_COMMAND, IDOK);
            });
            dlg.SendMessage(WM_COMMAND, IDC_LIST_EDIT);
        });
    };
    edit([&](CImageListBox& box) {
        EXPECT_EQ(box.GetCheck(0), 1);
        EXPECT_EQ(box.GetCheck(1), 1);
        // Item data holds the profile's Id, which ties item 0 to profile A by key and not just by
        // its text.
        EXPECT_EQ(static_cast<LONG>(box.GetItemData(0)), a);
        box.SetCheck(0, 0);
    });
    EXPECT_EQ(Count(" WHERE [EventProcedureId] = 1 AND [ProfileId] = ?", {a}), 0);
    EXPECT_EQ(Count(" WHERE [EventProcedureId] = 1 AND [ProfileId] = ?", {b}), 1);
    EXPECT_EQ(Count(" WHERE [EventProcedureId] = 2"), 1);
    // The first round puts the link back. The second marks a box that is already marked, and OK
    // must not insert the same link again.
    for (int round = 0; round < 2; ++round)
        edit([&](CImageListBox& box) { box.SetCheck(0, 1); });
    EXPECT_EQ(Count(" WHERE [EventProcedureId] = 1 AND [ProfileId] = ?", {a}), 1);
    // The three rows are list 1 with B, list 2 with A, and the link from list 1 to A that was
    // added again.
    EXPECT_EQ(Count(""), 3);
}

// A person at the Edit dialog: clicks and keys go through Qt's own delivery to
// the list's viewport, then OK (clicked too) writes what the marks say.
TEST_F(NotificationListsTest, RealClicksAndSpaceMarkProfilesAndOkLinksThem)
{
    // Box and Text pick the spot within the item; the Double values pick the same spots but send a
    // double click.
    enum Where { Box, Text, DoubleBox, DoubleText };
    struct Step {
        Where where;
        int item;
        bool space; // Space on the item instead of a click
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::vector<int> marks;     // of items 0 and 1 before OK
        const char* shot = nullptr; // the screen saved before OK, when asked
    };
    // Marks start at 0 in each case. In "box clicked, then double clicked" item 1 goes from 0 to 1
    // with the click, then to 0 and back to 1 with the two presses of the double click.
    const std::vector<Case> cases = {
        {"click on the box", {{Box, 1, false}}, {0, 1}},
        {"click on the text only selects", {{Text, 0, false}}, {0, 0}},
        {"second click on the box clears", {{Box, 0, false}, {Box, 0, false}}, {0, 0}},
        {"space on the item clicked", {{Text, 1, false}, {Text, 1, true}}, {0, 1}},
        {"space twice clears", {{Text, 0, false}, {Text, 0, true}, {Text, 0, true}}, {0, 0}},
        {"box and space on two items", {{Box, 0, false}, {Text, 1, false}, {Text, 1, true}}, {1, 1}},
        // A double click is two presses: each inverts the box.
        {"double click on the box inverts it twice", {{DoubleBox, 0, false}}, {0, 0},
         "notification-list-double-click-on-an-empty-box"},
        {"box clicked, then double clicked", {{Box, 1, false}, {DoubleBox, 1, false}}, {0, 1},
         "notification-list-click-then-double-click"},
        {"double click on the text only selects", {{DoubleText, 1, false}}, {0, 0}},
    };
    const LONG a = AddProfile("A", "a");
    const LONG b = AddProfile("B", "b");
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // Removes the links of the previous case, so the edit dialog opens with both boxes clear.
        db.Execute("DELETE FROM [ProcedureProfile]");
        std::vector<int> marks;
        int selectedAfterText = -1;
        RunLists([&](CDialog& dlg) {
            dlg.ShowWindow(SW_SHOW);
            Select(dlg, "Default");
            hd::ui::OnDialogInitialised(IDD_EDIT_NOTIFICATION_LIST, [&](CDialog& e) {
                e.ShowWindow(SW_SHOW);
                CImageListBox* box = Profiles(e);
                ASSERT_EQ(box->GetItemCount(), 2);
                for (const Step& step : test.steps) {
                    RECT r;
                    ASSERT_NE(box->GetItemRect(step.item, &r), LB_ERR);
                    const int height = r.bottom - r.top;
                    const bool onBox = step.where == Box || step.where == DoubleBox;
                    // The box is taken as a square at the left edge, as wide as the item is high.
                    // For an item from (0, 0) to (200, 16), a box click lands at (8, 8) and a text
                    // click at (36, 8), well past the box.
                    const POINT at{onBox ? r.left + height / 2 : r.left + height + 20, (r.top + r.bottom) / 2};
                    // A key press carries no position and acts on the current item. That is why
                    // each Space step in the table comes after a click on the same item.
                    if (step.space) {
                        hdtest::input::Focus(box->m_hWnd);
                        hdtest::input::Key(box->m_hWnd, Qt::Key_Space);
                    } else if (step.where == DoubleBox || step.where == DoubleText) {
                        hdtest::input::DoubleClick(box->m_hWnd, at);
                    } else {
                        hdtest::input::Click(box->m_hWnd, at);
                    }
                    if ((step.where == Text || step.where == DoubleText) && !step.space)
                        selectedAfterText = box->GetSel(step.item);
                }
                // Read before OK, while the controls still exist. The link counts further down
                // then show that the same marks reached the database.
                marks = {box->GetCheck(0), box->GetCheck(1)};
                if (test.shot)
                    qelmtest::SaveScreenIfAsked(test.shot);
                ASSERT_TRUE(hdtest::input::ClickControl(e, IDOK));
            });
            dlg.SendMessage(WM_COMMAND, IDC_LIST_EDIT);
        });
        EXPECT_EQ(marks, test.marks);
        // Only cases that begin with a click on the text check the selection; in the others
        // selectedAfterText may still be -1.
        if (test.steps.front().where == Text || test.steps.front().where == DoubleText) {
            EXPECT_EQ(selectedAfterText, 1);
        }
        // A mark is 0 or 1, so it doubles as the number of link rows expected for that profile.
        EXPECT_EQ(Count(" WHERE [EventProcedureId] = 1 AND [ProfileId] = ?", {a}), test.marks[0]);
        EXPECT_EQ(Count(" WHERE [EventProcedureId] = 1 AND [ProfileId] = ?", {b}), test.marks[1]);
        EXPECT_EQ(Count(""), test.marks[0] + test.marks[1]);
    }
}

TEST_F(NotificationListsTest, CancelAfterARealClickWritesNothing)
{
    AddProfile("A", "a");
    int mark = -1;
    RunLists([&](CDialog& dlg) {
        Select(dlg, "Default");
        hd::ui::OnDialogInitialised(IDD_EDIT_NOTIFICATION_LIST, [&](CDialog& e) {
            e.ShowWindow(SW_SHOW);
            CImageListBox* box = Profiles(e);
            RECT r;
            ASSERT_NE(box->GetItemRect(0, &r), LB_ERR);
            hdtest::input::Click(box->m_hWnd, POINT{r.left + (r.bottom - r.top) / 2, (r.top + r.bottom) / 2});
            mark = box->GetCheck(0);
            ASSERT_TRUE(hdtest::input::ClickControl(e, IDCANCEL));
        });
        dlg.SendMessage(WM_COMMAND, IDC_LIST_EDIT);
    });
    // The mark shows that the click really hit the box. The empty link table is therefore the work
    // of Cancel and not of a click that missed.
    EXPECT_EQ(mark, 1);
    EXPECT_EQ(Count(""), 0);
}

// The lists and a list's profiles as the program fills them, in their frames
// on the desktop: every text fits.
TEST_F(NotificationListsTest, ListsAndProfilesFitTheirTextsInTheirFrames)
{
    AddProfile("Operator on call", "night shift");
    AddProfile("B", "b");
    std::vector<std::string> lists, edit;
    RunLists([&](CDialog& dlg) {
        dlg.ShowWindow(SW_SHOW);
        ASSERT_TRUE(Framed(dlg));
        Select(dlg, "Default");
        hdtest::input::Settle();
        // Collects the offending texts rather than a yes or no, so comparing with an empty vector
        // prints them when the test fails.
        lists = hdtest::TextsThatDoNotFit(dlg);
        hd::ui::OnDialogInitialised(IDD_EDIT_NOTIFICATION_LIST, [&](CDialog& e) {
            e.ShowWindow(SW_SHOW);
            ASSERT_TRUE(Framed(e));
            hdtest::input::Settle();
            qelmtest::SaveScreenIfAsked("notification-list-edit-framed");
            edit = hdtest::TextsThatDoNotFit(e);
            ASSERT_TRUE(hdtest::input::ClickControl(e, IDCANCEL));
        });
        dlg.SendMessage(WM_COMMAND, IDC_LIST_EDIT);
    });
    EXPECT_EQ(lists, std::vector<std::string>{});
    EXPECT_EQ(edit, std::vector<std::string>{});
}

TEST_F(NotificationListsTest, RemoveDeletesTheListWithItsLinks)
{
    const LONG a = AddProfile("A", "a");
    db.Execute("INSERT INTO [EventProcedure] ([Name], [Description]) VALUES ('Old', '')");
    CDbEventProcedure rs(&db);
    rs.Open(dbOpenDynaset, "SELECT * FROM [EventProcedure] WHERE [Name] = 'Old'");
    const LONG old = rs.m_Id;
    rs.Close();
    // Both lists link to the same profile. If removal deleted links by profile instead of by list,
    // the link of list 1 would vanish too and the final count would be 0, not 1.
    Link(old, a);
    Link(1, a);
    RunLists([&](CDialog& dlg) {
        Select(dlg, "Old");
        dlg.SendMessage(WM_COMMAND, IDC_LIST_REMOVE);
        EXPECT_EQ(List(dlg)->GetCount(), 1);
        // With Old gone the selection falls on the remaining item, Default, and so Remove is
        // disabled again.
        EXPECT_EQ(List(dlg)->GetCurSel(), 0);
        EXPECT_FALSE(dlg.GetDlgItem(IDC_LIST_REMOVE)->IsWindowEnabled());
    });
    EXPECT_EQ(Procedures(), 2);
    EXPECT_EQ(Count(" WHERE [EventProcedureId] = ?", {old}), 0);
    EXPECT_EQ(Count(""), 1);
    // Removal neither asks for confirmation nor reports an error.
    EXPECT_TRUE(ui->Boxes().empty());
}

// The console's Events commands open the set-up dialogs on its database.
TEST(NotificationCommandsTest, ViewCommandsOpenTheSetUpDialogs)
{
    qelmtest::Console c;
    std::vector<UINT> opened;
    // Registers one action for each dialog. The id is captured by value because the loop variable
    // changes before the action runs. An action serves a single opening, in the order of
    // registration, so Event Setup can be given a second one below.
    for (UINT id : {IDD_USER_PROFILES, IDD_NOTIFICATION_LISTS, IDD_PAGER_CODES, IDD_PREFERENCES, IDD_EVENT_SETUP})
        hd::ui::OnDialogInitialised(id, [&opened, id](CDialog& dlg) {
            opened.push_back(id);
            dlg.SendMessage(WM_COMMAND, id == IDD_PREFERENCES ? IDCANCEL : IDOK);
        });
    // Used by the second opening of Event Setup. By then the first lists action has been spent on
    // the view command, so the one registered inside is what answers the Procedures button.
    hd::ui::OnDialogInitialised(IDD_EVENT_SETUP, [&opened](CDialog& dlg) {
        opened.push_back(IDD_EVENT_SETUP);
        hd::ui::OnDialogInitialised(IDD_NOTIFICATION_LISTS, [&opened](CDialog& lists) {
            opened.push_back(IDD_NOTIFICATION_LISTS);
            lists.SendMessage(WM_COMMAND, IDOK);
        });
        dlg.SendMessage(WM_COMMAND, IDC_SETUP_PROCEDURES);
        dlg.SendMessage(WM_COMMAND, IDOK);
    });
    // The commands are sent to the frame, which routes them on to its active view, so there has to
    // be one.
    CWnd* view = c.frame->GetActiveView();
    ASSERT_NE(view, nullptr);
    // ID_EVENT_SETUP is sent twice: the first opening is closed with OK at once, and the second
    // goes on to the notification lists. This gives the last three entries of expected.
    for (UINT id : {ID_USER_PROFILES, ID_NOTIFICATION_LIST, ID_PAGER_CODES, ID_PREFERENCES, ID_EVENT_SETUP, ID_EVENT_SETUP})
        c.frame->SendMessage(WM_COMMAND, id);
    const std::vector<UINT> expected = {IDD_USER_PROFILES, IDD_NOTIFICATION_LISTS, IDD_PAGER_CODES, IDD_PREFERENCES,
                                        IDD_EVENT_SETUP,   IDD_EVENT_SETUP,        IDD_NOTIFICATION_LISTS};
    EXPECT_EQ(opened, expected);
    EXPECT_TRUE(c.Ui().Boxes().empty());
    // Init actions are held outside the console object, so a leftover one could fire in a later
    // test.
    hd::ui::ClearDialogInitActions();
}

// The Events menu of the console's menu bar, clicked: each item opens its
// dialog.
TEST(NotificationCommandsTest, EventsMenuItemsClickedOpenTheirDialogs)
{
    qelmtest::Console c;
    c.frame->ShowWindow(SW_SHOW);
    struct Case {
        const char* item;
        UINT dialog;
    };
    // The texts must match the menu items exactly, including the three dots, which Pager Codes
    // does not have.
    const Case cases[] = {{"User Profiles...", IDD_USER_PROFILES},
                          {"Notification List...", IDD_NOTIFICATION_LISTS},
                          {"Pager Codes", IDD_PAGER_CODES},
                          {"Preferences...", IDD_PREFERENCES}};
    for (const Case& test : cases) {
        SCOPED_TRACE(test.item);
        UINT opened = 0;
        // The action refers to opened and test, which last only for this round of the loop; the
        // clearing at the end of the round drops an action whose dialog never opened.
        hd::ui::OnDialogInitialised(test.dialog, [&opened, &test](CDialog& dlg) {
            opened = test.dialog;
            dlg.SendMessage(WM_COMMAND, IDCANCEL);
        });
        // The path goes from the menu on the bar to the item in it. The dialog has opened and been
        // cancelled by the time this returns, so opened can be checked right away.
        EXPECT_TRUE(hdtest::input::ChooseMenuItem(c.frame->m_hWnd, {"Events", test.item}));
        EXPECT_EQ(opened, test.dialog);
        hd::ui::ClearDialogInitActions();
    }
}

} // namespace

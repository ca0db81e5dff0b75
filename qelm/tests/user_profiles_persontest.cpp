// User profiles on a real console database: the profile list, the profile
// sheet's General and Pager pages and what they store.
#include "qelm/EventSetupResource.h"
#include "qelm/NavdeskApp.h"
#include "qelm/UserProfilesDlg.h"
#include "qelm/db/ConsoleDb.h"

#include "platform/ui/Afx.h"
#include "platform/ui/UiService.h"

#include "support/Console.h"
#include "support/DatabaseDialogs.h"
#include "QtInput.h"
#include "TestHome.h"
#include "TextFit.h"

#include <QWidget>

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <atomic>
#include <functional>

using namespace qelm;
using qelmtest::Framed;

namespace {

// The helpers write and read rows through `db`, while the dialogs open the same file by its path.
// The checks thus see what a dialog stored, not what it holds in memory. Each test starts without
// profiles.
class UserProfilesTest : public qelmtest::DatabaseDialogTest {
protected:
    UserProfilesTest() : DatabaseDialogTest("profiles") {}

    // Adds a row directly, without a dialog, and returns the Id the database gave it.
    LONG AddProfile(const std::string& name, LONG flags = 0, const std::string& schedule = "00:00")
    {
        CDbProfile rs(&db);
        rs.Open(dbOpenDynaset, "SELECT * FROM [Profiles]");
        rs.AddNew();
        rs.m_Name = name;
        rs.m_Flags = flags;
        rs.m_PagerSchedule = schedule;
        rs.m_PagerDialString = "5551234";
        rs.Update();
        // After Update the new row is not the current one; moving to its bookmark loads it, so
        // that m_Id is the new key.
        rs.SetBookmark(rs.GetLastModifiedBookmark());
        return rs.m_Id;
    }

    // The row of profile `id` (m_Id 0 when there is none).
    CDbProfile* Row(LONG id)
    {
        // The fixture owns the recordset, so a pointer from an earlier call dangles once Row is
        // called again.
        row = std::make_unique<CDbProfile>(&db);
        row->Open(dbOpenDynaset, "SELECT * FROM [Profiles] WHERE [Id] = ?", 0, {id});
        return row.get();
    }
    long Count(const char* sql)
    {
        // Rows are read through the ProcedureProfile recordset, so `sql` has to select from that
        // table.
        CDbProcedureProfile rs(&db);
        rs.Open(dbOpenDynaset, sql);
        return rs.GetRecordCount();
    }

    // Runs the profile dialog; `drive` gets it once it is up, then it closes.
    void RunDialog(std::function<void(CDialog&)> drive)
    {
        // The call returns only when the dialog has closed, so `drive` may capture the test's
        // locals by reference.
        RunOnDatabase<CUserProfilesDlg>(IDD_USER_PROFILES, std::move(drive));
    }

    static CListBox* List(CDialog& dlg) { return dynamic_cast<CListBox*>(dlg.GetDlgItem(IDC_PROFILE_LIST)); }
    static void Select(CDialog& dlg, const std::string& name) { SelectListed(dlg, IDC_PROFILE_LIST, name); }

    // The defaults stand for paging switched on with a number; a test sets only the fields it is
    // about.
    struct PagerInput {
        bool enabled = true, errors = false, warnings = false, information = false;
        std::string number = "5551234", start = "00:00", end = "00:00";
    };
    // Fills the sheet's pages (the pager page only when `pager` is given)
    // and presses OK; answers whether the sheet closed.
    static bool FillAndOk(CPropertySheet& sheet, const std::string* name, const PagerInput* pager)
    {
        auto* general = sheet.GetPage(0);
        if (name)
            general->SetDlgItemText(IDC_PROFILE_NAME, name->c_str());
        if (pager) {
            // A page's controls exist only once the page has been shown, so it is made active
            // before they are filled.
            sheet.SetActivePage(1);
            CPropertyPage* page = sheet.GetPage(1);
            auto check = [&](UINT id, bool on) { page->CheckDlgButton(static_cast<int>(id), on ? 1 : 0); };
            check(IDC_PAGER_ENABLED, pager->enabled);
            // CheckDlgButton changes the mark without a BN_CLICKED, so the page is told of the
            // click by hand.
            page->SendMessage(WM_COMMAND, MAKEWPARAM(IDC_PAGER_ENABLED, BN_CLICKED));
            check(IDC_PAGER_ERRORS, pager->errors);
            check(IDC_PAGER_WARNINGS, pager->warnings);
            check(IDC_PAGER_INFORMATION, pager->information);
            page->SetDlgItemText(IDC_PAGER_NUMBER, pager->number.c_str());
            page->SetDlgItemText(IDC_PAGER_START, pager->start.c_str());
            page->SetDlgItemText(IDC_PAGER_END, pager->end.c_str());
        }
        sheet.PressButton(PSBTN_OK);
        // An accepted OK ends the modal loop; a refused one leaves the sheet modal. It is then
        // cancelled, since otherwise the call that opened it would never return.
        const bool closed = !sheet.IsModal();
        if (!closed)
            sheet.PressButton(PSBTN_CANCEL);
        return closed;
    }

    // Shows the sheet and waits until the window manager has made it the
    // active window, as a person does before typing: the id of the control
    // with the keyboard focus then ("none" when no control has it).
    static std::string FocusOnceActive(CPropertySheet& sheet)
    {
        sheet.ShowWindow(SW_SHOW);
        // Activation comes from the window manager some time after ShowWindow. The outcome of the
        // wait is not checked here: if it times out, the caller sees it in the focus id.
        hd::ui::WaitFor([&] { return sheet.Widget()->isActiveWindow(); }, 20000);
        hdtest::input::Settle();
        CWnd* focus = CWnd::GetFocus();
        return focus ? std::to_string(focus->GetDlgCtrlID()) : "none";
    }

    std::unique_ptr<CDbProfile> row;
};

TEST_F(UserProfilesTest, NewProfileStoresItsFlagsAndScheduleAndEditShowsThemBack)
{
    PagerInput input;
    input.errors = input.warnings = true;
    input.start = "08:00";
    input.end = "17:00";
    const std::string name = "Operator";
    bool closed = false;
    std::string caption;
    RunDialog([&](CDialog& dlg) {
        // The hook has to be set before New is pressed, because the sheet runs modally inside that
        // SendMessage. The line after the SendMessage is reached only when the sheet has closed.
        hd::ui::OnSheetInitialised([&](CPropertySheet& sheet) {
            CString text;
            sheet.GetWindowText(text);
            caption = text.str();
            closed = FillAndOk(sheet, &name, &input);
        });
        dlg.SendMessage(WM_COMMAND, IDC_PROFILE_NEW);
        EXPECT_EQ(List(dlg)->GetCount(), 1);
    });
    EXPECT_EQ(caption, "New Profile");
    EXPECT_TRUE(closed);
    CDbProfile rs(&db);
    rs.Open(dbOpenDynaset, "SELECT * FROM [Profiles]");
    ASSERT_FALSE(rs.IsEOF());
    EXPECT_EQ(rs.m_Name, "Operator");
    // 1 for paging enabled, 2 for errors and 4 for warnings make 7.
    EXPECT_EQ(rs.m_Flags, 7);
    EXPECT_EQ(rs.m_PagerDialString, "5551234");
    // The times are stored as seconds of the day: 8 * 3600 = 28800 and 17 * 3600 = 61200.
    EXPECT_EQ(rs.m_PagerSchedule, "28800:61200");

    std::string start, end, shownName;
    // A second dialog reads the row from the database, so the sheet shows what was stored and not
    // what the first one remembered.
    RunDialog([&](CDialog& dlg) {
        Select(dlg, "Operator");
        hd::ui::OnSheetInitialised([&](CPropertySheet& sheet) {
            CString text;
            sheet.GetPage(0)->GetDlgItemText(IDC_PROFILE_NAME, text);
            shownName = text.str();
            sheet.SetActivePage(1);
            sheet.GetPage(1)->GetDlgItemText(IDC_PAGER_START, text);
            start = text.str();
            sheet.GetPage(1)->GetDlgItemText(IDC_PAGER_END, text);
            end = text.str();
            sheet.PressButton(PSBTN_CANCEL);
        });
        dlg.SendMessage(WM_COMMAND, IDC_PROFILE_EDIT);
    });
    EXPECT_EQ(shownName, "Operator");
    EXPECT_EQ(start, "08:00");
    EXPECT_EQ(end, "17:00");
}

// A person presses New and types at once: the keys go to the name field, Tab
// leads on to the description, and OK stores what was typed. Edit opens the
// same way, on the name.
TEST_F(UserProfilesTest, NewProfileOpensWithTheKeyboardOnTheNameField)
{
    std::string focused;
    RunDialog([&](CDialog& dlg) {
        // The keys and clicks here are real input, which needs a window on the screen; tests that
        // only send messages do without.
        dlg.ShowWindow(SW_SHOW);
        hd::ui::OnSheetInitialised([&](CPropertySheet& sheet) {
            focused = FocusOnceActive(sheet);
            // The keys go to the sheet and not to a named field, so they land wherever the focus
            // is. Wrong initial focus or tab order would show in the stored row.
            hdtest::input::Type(sheet.m_hWnd, "Operator");
            hdtest::input::Key(sheet.m_hWnd, Qt::Key_Tab);
            hdtest::input::Type(sheet.m_hWnd, "night shift");
            EXPECT_TRUE(hdtest::input::ClickControl(sheet, IDOK));
        });
        ASSERT_TRUE(hdtest::input::ClickControl(dlg, IDC_PROFILE_NEW));
    });
    EXPECT_EQ(focused, std::to_string(IDC_PROFILE_NAME));
    CDbProfile rs(&db);
    rs.Open(dbOpenDynaset, "SELECT * FROM [Profiles]");
    ASSERT_FALSE(rs.IsEOF());
    EXPECT_EQ(rs.m_Name, "Operator");
    EXPECT_EQ(rs.m_Description, "night shift");

    // Emptied so that the id seen under New cannot pass for the one under Edit.
    focused.clear();
    RunDialog([&](CDialog& dlg) {
        dlg.ShowWindow(SW_SHOW);
        Select(dlg, "Operator");
        hd::ui::OnSheetInitialised([&](CPropertySheet& sheet) {
            focused = FocusOnceActive(sheet);
            EXPECT_TRUE(hdtest::input::ClickControl(sheet, IDCANCEL));
        });
        ASSERT_TRUE(hdtest::input::ClickControl(dlg, IDC_PROFILE_EDIT));
    });
    EXPECT_EQ(focused, std::to_string(IDC_PROFILE_NAME));
}

// The profile list and a profile's sheet as the program fills them, in
// their frames on the desktop: every text fits, the sheet's title included.
TEST_F(UserProfilesTest, ProfilesAndTheSheetFitTheirTextsInTheirFrames)
{
    AddProfile("Operator on call");
    AddProfile("B");
    std::vector<std::string> list, general, pager;
    RunDialog([&](CDialog& dlg) {
        dlg.ShowWindow(SW_SHOW);
        ASSERT_TRUE(Framed(dlg));
        Select(dlg, "Operator on call");
        // Lets the frame and layout come to rest before the texts are measured.
        hdtest::input::Settle();
        list = hdtest::TextsThatDoNotFit(dlg);
        hd::ui::OnSheetInitialised([&](CPropertySheet& sheet) {
            sheet.ShowWindow(SW_SHOW);
            ASSERT_TRUE(Framed(sheet));
            hdtest::input::Settle();
            // Measured once for each page, as only the active page shows its texts.
            general = hdtest::TextsThatDoNotFit(sheet);
            sheet.SetActivePage(1);
            hdtest::input::Settle();
            pager = hdtest::TextsThatDoNotFit(sheet);
            EXPECT_TRUE(hdtest::input::ClickControl(sheet, IDCANCEL));
        });
        ASSERT_TRUE(hdtest::input::ClickControl(dlg, IDC_PROFILE_EDIT));
    });
    // Comparing the lists, not their sizes, makes a failure print the texts that do not fit.
    EXPECT_EQ(list, std::vector<std::string>{});
    EXPECT_EQ(general, std::vector<std::string>{});
    EXPECT_EQ(pager, std::vector<std::string>{});
}

// A profile is listed and chosen by its name: OK without one (or with blanks
// only) says so, brings the General page back with the keyboard on the name
// and keeps the sheet open; nothing is stored until a name is typed.
TEST_F(UserProfilesTest, AProfileWithoutANameIsRefusedWithTheReason)
{
    const std::string why = "Name required. The profile is listed and chosen for notification lists by its name.";
    const LONG night = AddProfile("Night");
    struct Case {
        const char* name;
        bool edit;          // Edit on "Night" instead of New
        std::string typed;  // typed into the emptied name field
    } const cases[] = {{"new, nothing typed", false, ""},
                       {"new, blanks only", false, "   "},
                       {"edit, name cleared", true, ""}};
    // The edit case comes last because it renames "Night" to "Operator"; the two cases before it
    // delete the row they added.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Leaves only this case's messages for ExpectOneStopMessage to count.
        ui->Clear();
        bool stayed = false;
        int active = -1;
        std::string focused;
        RunDialog([&](CDialog& dlg) {
            dlg.ShowWindow(SW_SHOW);
            if (c.edit)
                Select(dlg, "Night");
            hd::ui::OnSheetInitialised([&](CPropertySheet& sheet) {
                FocusOnceActive(sheet);
                Retype(sheet, c.typed);
                // The person looks at the pager page before pressing OK.
                sheet.SetActivePage(1);
                hdtest::input::Settle();
                EXPECT_TRUE(hdtest::input::ClickControl(sheet, IDOK));
                // Taken down now, because the second OK below closes the sheet and these answers
                // would be lost.
                stayed = sheet.IsModal();
                active = sheet.GetActiveIndex();
                focused = FocusedId();
                if (!c.edit)
                    qelmtest::SaveScreenIfAsked("profile-without-a-name");
                if (stayed) {
                    // Typed without choosing a field first: the name gets the text only if the
                    // refusal put the keyboard there.
                    Retype(sheet, "Operator");
                    EXPECT_TRUE(hdtest::input::ClickControl(sheet, IDOK));
                }
            });
            ASSERT_TRUE(hdtest::input::ClickControl(dlg, c.edit ? IDC_PROFILE_EDIT : IDC_PROFILE_NEW));
        });
        EXPECT_TRUE(stayed);
        EXPECT_EQ(active, 0);
        EXPECT_EQ(focused, std::to_string(IDC_PROFILE_NAME));
        ExpectOneStopMessage(why);
        // What was stored has the name typed after the refusal.
        CDbProfile rs(&db);
        // The empty and blank names are asked for as well, so a nameless row stored before the
        // refusal would raise the count to 2.
        rs.Open(dbOpenDynaset, "SELECT * FROM [Profiles] WHERE [Name] = ? OR [Name] = ? OR [Name] = ?", 0,
                {"", "   ", "Operator"});
        ASSERT_EQ(rs.GetRecordCount(), 1);
        EXPECT_EQ(rs.m_Name, "Operator");
        if (c.edit) {
            // The same Id shows that Edit changed the row and did not add another.
            EXPECT_EQ(rs.m_Id, night);
        } else {
            // Removes the row so that the next case again finds just its own "Operator".
            db.Execute("DELETE FROM [Profiles] WHERE [Id] = ?", {rs.m_Id});
        }
    }
}

TEST_F(UserProfilesTest, PagerPageRefusesBadFieldsWithAStopMessageOnItsOwnPage)
{
    // "8:00" and "1700" fail on their form, having one hour digit and no colon. "24:00", "08:60"
    // and "17:60" have the right form but lie outside the day or the hour, which gives the other
    // message. The texts are compared exactly, double space included.
    struct Case {
        std::string number, start, end, message;
    } const cases[] = {
        {"", "00:00", "00:00", "Pager number required"},
        {"1", "8:00", "17:00", "24 Hour [HH]:[MM] time format required  for Start Time."},
        {"1", "24:00", "17:00", "Invalid Start Time value."},
        {"1", "08:60", "17:00", "Invalid Start Time value."},
        {"1", "08:00", "1700", "24 Hour [HH]:[MM] time format required  for End Time."},
        {"1", "08:00", "17:60", "Invalid End Time value."},
    };
    // One profile serves all cases, as each ends with Cancel and leaves the row as it was.
    const LONG id = AddProfile("Night");
    for (const Case& c : cases) {
        ui->Clear();
        // The start values are the wrong answers, so a sheet that never opened fails the checks
        // below.
        bool closed = true;
        int active = -1;
        RunDialog([&](CDialog& dlg) {
            Select(dlg, "Night");
            hd::ui::OnSheetInitialised([&](CPropertySheet& sheet) {
                sheet.SetActivePage(1);
                auto* page = sheet.GetPage(1);
                page->CheckDlgButton(IDC_PAGER_ENABLED, 1);
                page->SendMessage(WM_COMMAND, MAKEWPARAM(IDC_PAGER_ENABLED, BN_CLICKED));
                page->SetDlgItemText(IDC_PAGER_NUMBER, c.number.c_str());
                page->SetDlgItemText(IDC_PAGER_START, c.start.c_str());
                page->SetDlgItemText(IDC_PAGER_END, c.end.c_str());
                // Leave the pager page: its check still brings it back.
                sheet.SetActivePage(0);
                sheet.PressButton(PSBTN_OK);
                closed = !sheet.IsModal();
                active = sheet.GetActiveIndex();
                if (!closed)
                    sheet.PressButton(PSBTN_CANCEL);
            });
            dlg.SendMessage(WM_COMMAND, IDC_PROFILE_EDIT);
        });
        EXPECT_FALSE(closed) << c.message;
        EXPECT_EQ(active, 1) << c.message;
        const auto boxes = ui->Boxes();
        ASSERT_EQ(boxes.size(), 1u) << c.message;
        EXPECT_EQ(boxes[0].text, c.message);
        EXPECT_TRUE(boxes[0].type & MB_ICONSTOP);
        // The row was added with flags 0, and the page had paging checked; a refused page that was
        // stored all the same would show bit 1 here.
        EXPECT_EQ(Row(id)->m_Flags, 0) << c.message;
    }
}

TEST_F(UserProfilesTest, PagingOffNeedsNoNumberAndStoresAZeroSchedule)
{
    PagerInput input;
    input.enabled = false;
    input.number = "";
    input.errors = true;
    // With paging on, this text would be refused as a time; with paging off it has to pass unread.
    input.start = "garbage";
    const std::string name = "Quiet";
    bool closed = false;
    RunDialog([&](CDialog& dlg) {
        hd::ui::OnSheetInitialised([&](CPropertySheet& sheet) { closed = FillAndOk(sheet, &name, &input); });
        dlg.SendMessage(WM_COMMAND, IDC_PROFILE_NEW);
    });
    EXPECT_TRUE(closed);
    CDbProfile rs(&db);
    rs.Open(dbOpenDynaset, "SELECT * FROM [Profiles]");
    ASSERT_FALSE(rs.IsEOF());
    // The fixed "00:00" is stored, not the text of the start field.
    EXPECT_EQ(rs.m_PagerSchedule, "00:00");
    EXPECT_EQ(rs.m_Flags & 1, 0);
    // Only the errors bit is left: the choice of events is kept although paging is off.
    EXPECT_EQ(rs.m_Flags, 2);
}

TEST_F(UserProfilesTest, EditKeepsTheServicesFlagBitsAndRenamesTheEntry)
{
    // 1 is the pager's own bit; 16 and 256 have no box on the pager page and have to outlive an
    // edit.
    const LONG id = AddProfile("Mailer", 16 | 256 | 1, "3600:7200");
    PagerInput input;
    input.information = true;
    // 01:00 and 02:00 are 3600 and 7200 seconds, so the schedule typed in equals the one stored
    // before.
    input.start = "01:00";
    input.end = "02:00";
    const std::string name = "Mail and page";
    RunDialog([&](CDialog& dlg) {
        Select(dlg, "Mailer");
        hd::ui::OnSheetInitialised([&](CPropertySheet& sheet) { FillAndOk(sheet, &name, &input); });
        dlg.SendMessage(WM_COMMAND, IDC_PROFILE_EDIT);
        // The list is checked while the dialog is still open: the entry has to change at once,
        // with the old name gone.
        EXPECT_GE(List(dlg)->FindStringExact(-1, "Mail and page"), 0);
        EXPECT_LT(List(dlg)->FindStringExact(-1, "Mailer"), 0);
    });
    CDbProfile* rs = Row(id);
    EXPECT_EQ(rs->m_Name, "Mail and page");
    // Checking information adds 8, so 16 + 256 + 1 = 273 becomes 281.
    EXPECT_EQ(rs->m_Flags, 16 | 256 | 1 | 8);
    EXPECT_EQ(rs->m_PagerSchedule, "3600:7200");

    // A sheet closed without showing the pager page leaves its columns alone.
    RunDialog([&](CDialog& dlg) {
        Select(dlg, "Mail and page");
        // With neither a name nor pager input, OK is pressed on an untouched sheet whose pager
        // page was never shown.
        hd::ui::OnSheetInitialised([&](CPropertySheet& sheet) { FillAndOk(sheet, nullptr, nullptr); });
        dlg.SendMessage(WM_COMMAND, IDC_PROFILE_EDIT);
    });
    EXPECT_EQ(Row(id)->m_Flags, 16 | 256 | 1 | 8);
}

TEST_F(UserProfilesTest, RemoveDeletesTheSelectedProfileByItsKeyWithItsListLinks)
{
    // Two profiles share a name, so deleting by name would take both; the apostrophe would also
    // end a string literal in SQL put together from the name.
    const LONG first = AddProfile("O'Brien");
    const LONG second = AddProfile("O'Brien");
    const LONG other = AddProfile("Other");
    // One link belongs to the profile to be removed and one to a profile that stays, so both a
    // forgotten link and one too many show in the count.
    db.Execute("INSERT INTO [ProcedureProfile] ([EventProcedureId], [ProfileId]) VALUES (1, ?)", {second});
    db.Execute("INSERT INTO [ProcedureProfile] ([EventProcedureId], [ProfileId]) VALUES (1, ?)", {other});
    RunDialog([&](CDialog& dlg) {
        CListBox* list = List(dlg);
        int at = -1;
        // The names do not tell the two entries apart, so the entry is found by the row Id kept as
        // its item data; SelectListed would stop at the first match.
        for (int i = 0; i < list->GetCount(); ++i)
            if (static_cast<LONG>(list->GetItemData(i)) == second)
                at = i;
        ASSERT_GE(at, 0);
        list->SetCurSel(at);
        dlg.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_PROFILE_LIST, LBN_SELCHANGE), 0);
        EXPECT_TRUE(dlg.GetDlgItem(IDC_PROFILE_REMOVE)->IsWindowEnabled());
        dlg.SendMessage(WM_COMMAND, IDC_PROFILE_REMOVE);
        // Three entries less one. The removal leaves nothing selected, so the Remove button is off
        // again.
        EXPECT_EQ(list->GetCount(), 2);
        EXPECT_FALSE(dlg.GetDlgItem(IDC_PROFILE_REMOVE)->IsWindowEnabled());
    });
    // The namesake is still there; only the row with the chosen key has gone.
    EXPECT_EQ(Row(first)->m_Id, first);
    EXPECT_TRUE(Row(second)->IsEOF());
    EXPECT_EQ(Count("SELECT * FROM [ProcedureProfile]"), 1);
    // The removal neither asks back nor reports an error.
    EXPECT_TRUE(ui->Boxes().empty());
}

} // namespace

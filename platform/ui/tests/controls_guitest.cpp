/*
 * Drives list, combo, list view, progress, edit and property sheet controls, and the application's
 * registry profile, on resources built in memory. Dialog tests hand a check to a dialog that runs
 * it from OnInitDialog and then ends itself, so DoModal returns without a user. Modal sheet tests
 * act from a zero-delay timer or an init action instead, and read the order of page calls from a
 * log that the pages share.
 */
#include "platform/registry/RegistryTools.h"
#include "platform/ui/Afx.h"
#include "platform/ui/UiService.h"
#include "support/ModuleTest.h"

#include <gtest/gtest.h>

#include <QTimer>

using namespace hd::ui;

namespace {

constexpr UINT IDD_LISTS = 200;
constexpr UINT IDD_PAGE1 = 201;
constexpr UINT IDD_PAGE2 = 202;
constexpr UINT IDC_LIST = 1001;
constexpr UINT IDC_COMBO = 1002;
constexpr UINT IDC_VIEW = 1003;
constexpr UINT IDC_PROGRESS = 1004;
constexpr UINT IDC_EDIT = 1005;

// Builds and registers the dialog templates on the first call only, because the static is
// initialised once; later calls return the same handle. The fixture passes on the function itself,
// not its result.
HINSTANCE Module()
{
    static const HINSTANCE module = [] {
        ResourceModule m;
        m.name = "controlstest";
        DialogTemplate lists;
        lists.caption = "Lists";
        lists.cx = 200;
        lists.cy = 150;
        // The sort styles matter to the tests: the indexes they expect are sorted positions, not
        // the order of insertion.
        lists.controls = {rc::Control("", IDC_LIST, "LISTBOX", LBS_SORT | WS_BORDER, 5, 5, 90, 60),
                          rc::Control("", IDC_COMBO, "COMBOBOX", CBS_DROPDOWNLIST | CBS_SORT, 100, 5, 90, 60),
                          rc::Control("", IDC_VIEW, "SysListView32", LVS_REPORT | LVS_SINGLESEL, 5, 70, 190, 50),
                          rc::Control("", IDC_PROGRESS, "msctls_progress32", 0, 5, 125, 190, 10)};
        m.dialogs[IDD_LISTS] = lists;
        DialogTemplate page1;
        page1.caption = "General";
        page1.cx = 150;
        page1.cy = 80;
        page1.controls = {rc::EditText(IDC_EDIT, 10, 10, 100, 12)};
        m.dialogs[IDD_PAGE1] = page1;
        // A copy of the first page with another caption, so both pages hold an edit field with the
        // same id.
        DialogTemplate page2 = page1;
        page2.caption = "Cache";
        m.dialogs[IDD_PAGE2] = page2;
        return RegisterResources(m);
    }();
    return module;
}

class ControlsTest : public uitest::ModuleTest {
protected:
    ControlsTest() : ModuleTest(Module) {}

    ScopedRecordingUi m_ui; // the tests drive their dialogs
};

class ListsDialog : public CDialog {
public:
    // Must be set before DoModal, since calling an empty std::function throws.
    std::function<void(ListsDialog&)> check;
    std::vector<std::pair<UINT, UINT>> notes; // (id, code)
    ListsDialog() : CDialog(IDD_LISTS)
    {
        MapNotify(IDC_COMBO, CBN_SELCHANGE, [this](NMHDR*, LRESULT*) { notes.emplace_back(IDC_COMBO, CBN_SELCHANGE); });
        MapNotify(IDC_VIEW, LVN_ITEMCHANGED, [this](NMHDR*, LRESULT*) { notes.emplace_back(IDC_VIEW, LVN_ITEMCHANGED); });
    }
    BOOL OnInitDialog() override
    {
        CDialog::OnInitDialog();
        check(*this);
        // Ending the dialog here makes DoModal return IDOK without waiting for input. A failed
        // ASSERT in the check returns from the check alone, so the dialog still ends.
        EndDialog(IDOK);
        return TRUE;
    }
};

TEST_F(ControlsTest, ListBoxComboBoxListViewAndProgress)
{
    ListsDialog dialog;
    dialog.check = [](ListsDialog& d) {
        auto* list = dynamic_cast<CListBox*>(d.GetDlgItem(IDC_LIST));
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(list->AddString("delta"), 0);
        EXPECT_EQ(list->AddString("Alpha"), 0); // sorted, ignoring case
        // Sorts between "Alpha" at 0 and "delta", which moves from 1 to 2.
        EXPECT_EQ(list->AddString("charlie"), 1);
        list->SetItemData(1, 77);
        CString text;
        list->GetText(2, text);
        EXPECT_EQ(text, "delta");
        EXPECT_EQ(list->GetItemData(1), 77u);
        EXPECT_EQ(list->GetCurSel(), LB_ERR);
        list->SetCurSel(2);
        EXPECT_EQ(list->GetCurSel(), 2);
        // A start of -1 searches from the top, and case is ignored here too.
        EXPECT_EQ(list->FindStringExact(-1, "CHARLIE"), 1);
        EXPECT_EQ(list->FindStringExact(-1, "echo"), LB_ERR);
        EXPECT_EQ(list->DeleteString(9), LB_ERR);
        EXPECT_EQ(list->GetText(9, text), LB_ERR);
        // Returns the number of items left: three less one is 2.
        EXPECT_EQ(list->DeleteString(0), 2);

        auto* combo = dynamic_cast<CComboBox*>(d.GetDlgItem(IDC_COMBO));
        ASSERT_NE(combo, nullptr);
        combo->AddString("RAID 5");
        combo->AddString("RAID 1");
        combo->AddString("RAID 0");
        EXPECT_EQ(combo->GetCurSel(), CB_ERR);
        combo->GetLBText(0, text);
        EXPECT_EQ(text, "RAID 0");
        // Added in reverse, the three names now stand sorted at 0, 1 and 2, so "raid 5" is found
        // at 2 whatever its case.
        EXPECT_EQ(combo->SelectString(-1, "raid 5"), 2);
        EXPECT_EQ(combo->GetCurSel(), 2);
        // A bad index does more than fail: it also clears the selection that stood at 2.
        EXPECT_EQ(combo->SetCurSel(7), CB_ERR);
        EXPECT_EQ(combo->GetCurSel(), CB_ERR);

        auto* view = dynamic_cast<CListCtrl*>(d.GetDlgItem(IDC_VIEW));
        ASSERT_NE(view, nullptr);
        view->InsertColumn(0, "Device", LVCFMT_LEFT, 60);
        view->InsertColumn(1, "Size", LVCFMT_RIGHT, 60);
        EXPECT_EQ(view->InsertItem(0, "0:1"), 0);
        EXPECT_EQ(view->InsertItem(5, "0:0"), 1); // an index past the end appends
        view->SetItemText(0, 1, "4096 MB");
        view->SetItemData(1, 5);
        EXPECT_EQ(view->GetItemText(0, 1), "4096 MB");
        EXPECT_EQ(view->GetItemData(1), 5u);
        EXPECT_FALSE(view->SetItemText(3, 0, "x"));
        view->InsertColumn(0, "State", LVCFMT_LEFT, 50); // the texts move along
        EXPECT_EQ(view->GetItemText(0, 1), "0:1");
        EXPECT_EQ(view->GetItemText(0, 2), "4096 MB");
        view->SetItemState(1, LVIS_SELECTED, LVIS_SELECTED);
        EXPECT_EQ(view->GetNextItem(-1, LVNI_SELECTED), 1);
        EXPECT_EQ(view->GetSelectedCount(), 1u);
        EXPECT_EQ(view->GetItemImage(0), -1);
        // The optional last argument is the image index; rows inserted without it report -1, as
        // does a row that does not exist.
        EXPECT_EQ(view->InsertItem(2, "0:2", 3), 2);
        EXPECT_EQ(view->GetItemImage(2), 3) << "the image inserted with, whether or not the list has it";
        EXPECT_EQ(view->GetItemImage(9), -1);
        EXPECT_TRUE(view->DeleteItem(2));
        EXPECT_EQ(view->GetItemImage(0), -1); // inserted without a picture
        EXPECT_TRUE(view->SetItemImage(1, 3));
        EXPECT_EQ(view->GetItemImage(1), 3); // kept even with no image list to draw from
        EXPECT_EQ(view->GetItemText(1, 1), "0:0");
        EXPECT_FALSE(view->SetItemImage(7, 1));
        EXPECT_EQ(view->GetItemImage(7), -1);
        // Row 1 moves up to row 0 and brings its image 3 along: the image belongs to the item, not
        // to the position.
        EXPECT_TRUE(view->DeleteItem(0));
        EXPECT_EQ(view->GetItemCount(), 1);
        EXPECT_EQ(view->GetItemImage(0), 3);

        auto* progress = dynamic_cast<CProgressCtrl*>(d.GetDlgItem(IDC_PROGRESS));
        ASSERT_NE(progress, nullptr);
        progress->SetRange32(0, 50);
        progress->SetPos(80);
        // 80 lies past the upper limit and is held at 50.
        EXPECT_EQ(progress->GetPos(), 50);
        progress->SetPos(45);
        progress->SetStep(10);
        // 45 + 10 = 55 passes the limit of 50, so the position wraps round to 5 instead of
        // stopping at the end.
        progress->StepIt();
        EXPECT_EQ(progress->GetPos(), 5);
    };
    EXPECT_EQ(dialog.DoModal(), IDOK);
}

// A page that writes the sheet's calls to a log shared with other pages, so one sequence shows the
// order across all of them. It only points to the log, which must outlive it.
class Page : public CPropertyPage {
public:
    std::vector<std::string>* log;
    std::string name;
    // The answer of OnKillActive: FALSE makes the sheet stay on this page.
    BOOL allowLeave = TRUE;
    Page(UINT id, std::string n, std::vector<std::string>* l) : CPropertyPage(id), log(l), name(std::move(n)) {}
    BOOL OnSetActive() override
    {
        log->push_back(name + ":set");
        return TRUE;
    }
    BOOL OnKillActive() override
    {
        // Logged before the answer is given, so a refused leave shows up in the log as well.
        log->push_back(name + ":kill");
        return allowLeave;
    }
    BOOL OnApply() override
    {
        log->push_back(name + ":apply");
        return CPropertyPage::OnApply();
    }
    void OnOK() override
    {
        log->push_back(name + ":ok");
        CPropertyPage::OnOK();
    }
    void OnCancel() override { log->push_back(name + ":cancel"); }
};

// Opens the first page's template as a plain dialog, for its single edit field, and follows the
// same pattern as ListsDialog: run the check, then end with IDOK.
class EditDialog : public CDialog {
public:
    std::function<void(EditDialog&)> check;
    EditDialog() : CDialog(IDD_PAGE1) {}
    BOOL OnInitDialog() override
    {
        CDialog::OnInitDialog();
        check(*this);
        EndDialog(IDOK);
        return TRUE;
    }
};

TEST_F(ControlsTest, EditIsMadeReadOnlyAndWritableAgain)
{
    EditDialog dialog;
    // Proves that the check ran to its end; a failed ASSERT inside it would return early and leave
    // this false.
    bool checked = false;
    dialog.check = [&](EditDialog& d) {
        auto* edit = dynamic_cast<CEdit*>(d.GetDlgItem(IDC_EDIT));
        ASSERT_NE(edit, nullptr);
        EXPECT_FALSE(edit->IsReadOnly());
        EXPECT_TRUE(edit->SetReadOnly());
        EXPECT_TRUE(edit->IsReadOnly());
        d.SetDlgItemText(IDC_EDIT, "kept"); // the program still sets the text
        CString text;
        d.GetDlgItemText(IDC_EDIT, text);
        EXPECT_EQ(text, "kept");
        EXPECT_TRUE(edit->SetReadOnly(FALSE));
        EXPECT_FALSE(edit->IsReadOnly());
        checked = true;
    };
    dialog.DoModal();
    EXPECT_TRUE(checked);
}

TEST_F(ControlsTest, PropertySheetRunsItsPages)
{
    std::vector<std::string> log;
    Page general(IDD_PAGE1, "general", &log), cache(IDD_PAGE2, "cache", &log);
    CPropertySheet sheet("Virtual Disk");
    sheet.AddPage(&general);
    sheet.AddPage(&cache);
    // The timer fires once DoModal runs its event loop, when the sheet and its first page exist.
    // The captured locals stay valid because DoModal blocks until the sheet ends.
    QTimer::singleShot(0, [&] {
        EXPECT_NE(general.m_hWnd, nullptr);
        EXPECT_EQ(cache.m_hWnd, nullptr); // made when first shown
        general.allowLeave = FALSE;
        EXPECT_FALSE(sheet.SetActivePage(1)); // the page refuses to be left
        EXPECT_EQ(sheet.GetActiveIndex(), 0);
        general.allowLeave = TRUE;
        EXPECT_TRUE(sheet.SetActivePage(1));
        EXPECT_NE(cache.m_hWnd, nullptr);
        EXPECT_EQ(cache.GetSheet(), &sheet);
        // Marking the page as changed is what enables the Apply button, and this page is the one
        // that gets an apply call below.
        cache.SetModified();
        EXPECT_TRUE(sheet.GetDlgItem(static_cast<int>(ID_APPLY_NOW))->IsWindowEnabled());
        SaveScreenshotIfAsked(sheet.m_hWnd, "ui-sheet");
        sheet.PressButton(PSBTN_OK);
    });
    EXPECT_EQ(sheet.DoModal(), IDOK);
    // The two general:kill entries are the refused and the granted leave; only the second is
    // followed by cache:set. On OK the active page is left first, then the modified page is
    // applied, and ok reaches both pages in order. The cache page hears ok twice, the first time
    // straight after its apply.
    const std::vector<std::string> expected = {"general:set", "general:kill", "general:kill", "cache:set",
                                               "cache:kill",  "cache:apply",  "cache:ok",     "general:ok",
                                               "cache:ok"};
    EXPECT_EQ(log, expected);
    // The window is gone after DoModal, though the sheet object lives on.
    EXPECT_EQ(sheet.m_hWnd, nullptr);
}

TEST_F(ControlsTest, SheetInitActionRunsOnceBeforeTheSheetWaitsAndMayEndIt)
{
    std::vector<std::string> log;
    Page general(IDD_PAGE1, "general", &log);
    CPropertySheet sheet("Profile");
    sheet.AddPage(&general);
    int runs = 0;
    // The action is kept until a sheet starts and runs inside that sheet's DoModal, with the first
    // page already made. It captures locals by reference, so it has to be used up within this
    // test.
    OnSheetInitialised([&](CPropertySheet& s) {
        ++runs;
        EXPECT_EQ(&s, &sheet);
        EXPECT_TRUE(s.IsModal());
        EXPECT_NE(general.m_hWnd, nullptr);
        s.PressButton(PSBTN_OK);
        // Pressing OK ends the modal state at once, before the action returns, so DoModal gives
        // IDOK without a wait.
        EXPECT_FALSE(s.IsModal());
    });
    EXPECT_EQ(sheet.DoModal(), IDOK);
    EXPECT_EQ(runs, 1);
    // Used once: the next sheet waits for its own driver.
    QTimer::singleShot(0, [&] { sheet.PressButton(PSBTN_CANCEL); });
    EXPECT_EQ(sheet.DoModal(), IDCANCEL);
    EXPECT_EQ(runs, 1);
}

TEST_F(ControlsTest, ListBoxItemsUnderPointsTheirRectanglesAndBoxes)
{
    ListsDialog dialog;
    dialog.check = [](ListsDialog& d) {
        auto* list = dynamic_cast<CListBox*>(d.GetDlgItem(IDC_LIST));
        ASSERT_NE(list, nullptr);
        BOOL outside = FALSE;
        // An empty list gives index 0 as well, so only the flag tells that no item was hit.
        EXPECT_EQ(list->ItemFromPoint(CPoint(5, 5), outside), 0u);
        EXPECT_TRUE(outside); // empty list
        list->AddString("alpha");
        list->AddString("bravo");
        RECT first, second;
        ASSERT_EQ(list->GetItemRect(0, &first), 0);
        ASSERT_EQ(list->GetItemRect(1, &second), 0);
        // The checks below go on using second, so the failed call must leave the rectangle as it
        // was.
        EXPECT_EQ(list->GetItemRect(2, &second), LB_ERR);
        EXPECT_GT(first.bottom - first.top, 0);
        // Neighbouring rectangles may share one pixel line.
        EXPECT_GE(second.top, first.bottom - 1);
        // Two pixels in from the left edge and halfway down the second item.
        EXPECT_EQ(list->ItemFromPoint(CPoint(first.left + 2, (second.top + second.bottom) / 2), outside), 1u);
        EXPECT_FALSE(outside);
        EXPECT_EQ(list->ItemFromPoint(CPoint(first.left + 2, second.bottom + 30), outside), 1u);
        EXPECT_TRUE(outside); // below the last item: the last one, outside
        EXPECT_EQ(list->SetItemBox(1, TRUE), 0);
        EXPECT_EQ(list->SetItemBox(5, TRUE), LB_ERR);
        CString text;
        list->GetText(1, text);
        EXPECT_EQ(text, "bravo"); // the box is no part of the text
    };
    EXPECT_EQ(dialog.DoModal(), IDOK);
}

TEST_F(ControlsTest, ModelessSheetEndsItsWindowOnCancel)
{
    std::vector<std::string> log;
    Page general(IDD_PAGE1, "general", &log);
    CPropertySheet sheet("Controller");
    // The flag has to be set before Create, which then makes no Apply button; GetDlgItem finds
    // none below.
    sheet.m_psh.dwFlags |= PSH_NOAPPLYNOW;
    sheet.AddPage(&general);
    ASSERT_TRUE(sheet.Create());
    EXPECT_TRUE(sheet.IsWindowVisible());
    EXPECT_EQ(sheet.GetDlgItem(static_cast<int>(ID_APPLY_NOW)), nullptr);
    // SendMessage returns only when the message has been handled, so the window must be gone on
    // the next line. Closing takes the cancel path, as the last log entry shows.
    sheet.SendMessage(WM_CLOSE);
    EXPECT_EQ(sheet.m_hWnd, nullptr);
    EXPECT_EQ(log.back(), "general:cancel");
}

TEST_F(ControlsTest, RegistryProfileOfTheApplication)
{
    CWinApp app("ProfileTest");
    app.SetRegistryKey("Tavimor");
    // Nothing is stored under this name yet, so the default comes back; after the write the same
    // call gives the stored 1. The key name and the application's name form the path that is
    // deleted at the end.
    EXPECT_EQ(app.GetProfileInt("AVD", "mode", 3), 3u);
    EXPECT_TRUE(app.WriteProfileInt("AVD", "mode", 1));
    EXPECT_EQ(app.GetProfileInt("AVD", "mode", 3), 1u);
    EXPECT_TRUE(app.WriteProfileString("Paths", "Last", "/tmp/x"));
    EXPECT_EQ(app.GetProfileString("Paths", "Last"), "/tmp/x");
    EXPECT_EQ(app.GetProfileString("Paths", "None", "dflt"), "dflt");
    // The registry lives as long as the process: the test's keys go with it.
    EXPECT_EQ(hd::registry::DeleteKeyTree(HKEY_CURRENT_USER, "Software\\Tavimor\\ProfileTest"), ERROR_SUCCESS);
}

} // namespace

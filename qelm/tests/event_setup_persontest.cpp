// The event notification set-up dialogs on the real registry: the
// preferences of the event service and the pager codes.
#include "qelm/EventSetupResource.h"
#include "qelm/NavdeskApp.h"
#include "qelm/PagerCodesDlg.h"
#include "qelm/PreferencesDlg.h"
#include "qelm/db/EventSettings.h"

#include "platform/registry/RegistryTools.h"
#include "platform/ui/Afx.h"
#include "platform/ui/UiService.h"

#include "QtInput.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <functional>

using namespace qelm;

namespace {

// Runs the event service's preferences dialog and the pager code dialogs as real modal windows and
// checks what they show and what they leave in the registry. A test first registers an action for
// a dialog template, then starts the dialog; the action works inside the open window and ends it,
// since the modal call returns only then. What the action reads is copied into locals of the test
// and compared afterwards. Beeps, message boxes and help calls are read back from the recording
// UI. The tests share the registry key evw::kKey, which TearDown deletes so that the next test
// finds no settings.
class EventSetupTest : public ::testing::Test {
protected:
    void SetUp() override { RegisterQelmResources(); }
    void TearDown() override
    {
        // Settings and page codes start from nothing in every test.
        hd::registry::DeleteKeyTree(HKEY_LOCAL_MACHINE, evw::kKey);
        // The actions capture locals of the test by reference. One left registered could run in a
        // later test's dialog, after those locals are gone.
        hd::ui::ClearDialogInitActions();
        // Windows ended by the dialogs are deleted once their handlers return.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }

    static std::string Text(CDialog& dlg, UINT id)
    {
        CString text;
        dlg.GetDlgItemText(static_cast<int>(id), text);
        return text.str();
    }
    // Reads the text of the selected list entry. A missing control, a control that is no combo box
    // and a box without a selection all give "", so a comparison with a real entry fails instead
    // of crashing.
    static std::string ComboText(CDialog& dlg, UINT id)
    {
        auto* combo = dynamic_cast<CComboBox*>(dlg.GetDlgItem(static_cast<int>(id)));
        if (!combo || combo->GetCurSel() < 0)
            return "";
        CString text;
        combo->GetLBText(combo->GetCurSel(), text);
        return text.str();
    }
    // The optional keeps a missing value apart from a stored 0: a comparison with 30u fails when
    // nothing was written at all.
    static std::optional<DWORD> Dword(const char* key, const char* name)
    {
        return hd::registry::ReadDword(HKEY_LOCAL_MACHINE, key, name);
    }
    // Counts only beeps of exactly this type, so a beep of another type does not satisfy a test
    // that expects one.
    static int Beeps(hd::ui::RecordingUiService& ui, UINT type)
    {
        int n = 0;
        for (const auto& call : ui.Calls())
            if (call.kind == hd::ui::RecordingUiService::Call::Beep && call.type == type)
                ++n;
        return n;
    }

    // Google Test builds a new fixture for each test, so the record starts empty there. A loop
    // inside one test has to call Clear itself.
    hd::ui::ScopedRecordingUi ui;
};

// ---------------------------------------------------------------- preferences

TEST_F(EventSetupTest, PreferencesWithoutTheKeyCreateItWithTheDefaults)
{
    // Filled inside the action, because the controls can be read only while the dialog is open;
    // Run has already ended it when the comparisons start.
    std::string interval, port, rate;
    hd::ui::OnDialogInitialised(IDD_PREFERENCES, [&](CDialog& dlg) {
        CString caption;
        dlg.GetWindowText(caption);
        EXPECT_EQ(caption, "Event Notification Preferences");
        interval = Text(dlg, IDC_PREF_INTERVAL);
        port = ComboText(dlg, IDC_PREF_COMPORT);
        rate = ComboText(dlg, IDC_PREF_BAUDRATE);
        dlg.SendMessage(WM_COMMAND, IDCANCEL);
    });
    EXPECT_EQ(CPreferencesDlg::Run(nullptr), IDCANCEL);
    EXPECT_EQ(interval, "00:30");
    EXPECT_EQ(port, "COM2");
    EXPECT_EQ(rate, "9600");
    // The dialog was cancelled, so these values were written by opening it and not by OK. The 30
    // is in minutes and is what the field showed as 00:30.
    EXPECT_EQ(Dword(evw::kKey, "Monitor Rate"), 30u);
    EXPECT_EQ(Dword(evw::kKey, "PagerBaudRate"), 9600u);
    EXPECT_EQ(hd::registry::ReadString(HKEY_LOCAL_MACHINE, evw::kKey, "PagerCOMPort"), "COM2");
}

// Runs the dialog, puts `typed` in the interval and presses OK; the dialog is
// cancelled when it stays open. What Run answered.
std::intptr_t RunWithInterval(const std::string& typed, std::string* shown = nullptr)
{
    // The text and the pointer are captured by copy, but the string that `shown` points to belongs
    // to the caller and has to live until Run returns.
    hd::ui::OnDialogInitialised(IDD_PREFERENCES, [=](CDialog& dlg) {
        if (shown)
            *shown = [&] {
                CString t;
                dlg.GetDlgItemText(IDC_PREF_INTERVAL, t);
                return t.str();
            }();
        dlg.SetDlgItemText(IDC_PREF_INTERVAL, typed.c_str());
        dlg.SendMessage(WM_COMMAND, IDOK);
        // An accepted OK has ended the modal state by now. If the dialog is still modal, the
        // interval was refused, and without the cancel Run would not return. An answer of IDCANCEL
        // therefore means "refused" to the callers.
        if (dlg.IsModal())
            dlg.SendMessage(WM_COMMAND, IDCANCEL);
    });
    return CPreferencesDlg::Run(nullptr);
}

// The registry holds plain minutes and the field shows hh:mm. The stored 150 is 2 * 60 + 30 and
// appears as 02:30; the typed 01:05 is stored as 60 + 5 = 65.
TEST_F(EventSetupTest, PreferencesShowAndStoreTheIntervalInMinutes)
{
    hd::registry::WriteDword(HKEY_LOCAL_MACHINE, evw::kKey, "Monitor Rate", 150);
    std::string shown;
    EXPECT_EQ(RunWithInterval("01:05", &shown), IDOK);
    EXPECT_EQ(shown, "02:30");
    EXPECT_EQ(Dword(evw::kKey, "Monitor Rate"), 65u);
    // Hours and minutes are not held to a clock.
    EXPECT_EQ(RunWithInterval("99:99"), IDOK);
    // 99 * 60 + 99 = 6039: neither part is limited or carried over.
    EXPECT_EQ(Dword(evw::kKey, "Monitor Rate"), 6039u);
    EXPECT_TRUE(ui->Boxes().empty());
}

// Covers a missing digit, a wrong or missing separator, an empty field, a digit too many and a
// letter. 00:00 has the right form but is refused because its value is zero.
TEST_F(EventSetupTest, PreferencesRefuseMalformedAndZeroIntervalsWithABeepOnly)
{
    hd::registry::WriteDword(HKEY_LOCAL_MACHINE, evw::kKey, "Monitor Rate", 45);
    for (const char* typed : {"1:05", "01-05", "0105", "00:00", "", "01:055", "a1:05"}) {
        // The recorder lasts for the whole test; without this the beeps of earlier texts would add
        // up and the count of 1 would fail from the second text on.
        ui->Clear();
        EXPECT_EQ(RunWithInterval(typed), IDCANCEL) << typed;
        EXPECT_EQ(Beeps(*ui, 0xFFFFFFFF), 1) << typed;
        EXPECT_TRUE(ui->Boxes().empty()) << typed;
        // 45 differs from the default 30 and from the 65 that a lenient reading of 1:05 would
        // give, so finding it again shows that the refused OK wrote nothing.
        EXPECT_EQ(Dword(evw::kKey, "Monitor Rate"), 45u) << typed;
    }
}

// Opening the dialog and pressing OK replaces stored values that the boxes do not offer: 4800 is
// shown as 2400 and COM9 as COM2, and these fallbacks are then written over the old values
// although nobody touched the boxes.
TEST_F(EventSetupTest, PreferencesShowAnUnlistedRateAs2400AndStoreWhatIsSelected)
{
    hd::registry::WriteDword(HKEY_LOCAL_MACHINE, evw::kKey, "PagerBaudRate", 4800);
    // Value names in the Windows registry ignore case, so this is the same value that other tests
    // read as PagerCOMPort.
    hd::registry::WriteString(HKEY_LOCAL_MACHINE, evw::kKey, "PagerComPort", "COM9");
    std::string rate, port;
    hd::ui::OnDialogInitialised(IDD_PREFERENCES, [&](CDialog& dlg) {
        rate = ComboText(dlg, IDC_PREF_BAUDRATE);
        port = ComboText(dlg, IDC_PREF_COMPORT);
        // Only the rate and the port were written beforehand, so the key exists without a Monitor
        // Rate. A valid interval is typed in because OK refuses a malformed or zero one.
        dlg.SetDlgItemText(IDC_PREF_INTERVAL, "00:30");
        dlg.SendMessage(WM_COMMAND, IDOK);
    });
    EXPECT_EQ(CPreferencesDlg::Run(nullptr), IDOK);
    EXPECT_EQ(rate, "2400");
    EXPECT_EQ(port, "COM2");
    EXPECT_EQ(Dword(evw::kKey, "PagerBaudRate"), 2400u);
    EXPECT_EQ(hd::registry::ReadString(HKEY_LOCAL_MACHINE, evw::kKey, "PagerComPort"), "COM2");
}

TEST_F(EventSetupTest, PreferencesKeep56700AsItIsListed)
{
    hd::ui::OnDialogInitialised(IDD_PREFERENCES, [&](CDialog& dlg) {
        auto* rates = dynamic_cast<CComboBox*>(dlg.GetDlgItem(IDC_PREF_BAUDRATE));
        ASSERT_NE(rates, nullptr);
        ASSERT_EQ(rates->GetCount(), 10);
        // The search text has to match the list entry exactly, and the same number is expected in
        // the registry. The customary rate 57600 is a different number and would not match this
        // entry.
        rates->SetCurSel(rates->FindStringExact(-1, "56700"));
        dlg.SendMessage(WM_COMMAND, IDOK);
    });
    EXPECT_EQ(CPreferencesDlg::Run(nullptr), IDOK);
    EXPECT_EQ(Dword(evw::kKey, "PagerBaudRate"), 56700u);
}

// A person chooses the port and the rate in the closed boxes with the mouse
// and clicks OK: the boxes show the choices and the registry takes them.
TEST_F(EventSetupTest, PortAndRateChosenWithTheMouseAreShownAndStored)
{
    struct Choice {
        UINT combo;
        const char* text;
    };
    const Choice choices[] = {{IDC_PREF_COMPORT, "COM7"}, {IDC_PREF_BAUDRATE, "115200"}};
    std::vector<std::string> shown;
    hd::ui::OnDialogInitialised(IDD_PREFERENCES, [&](CDialog& dlg) {
        // Mouse input needs a window on the screen; the other preferences tests send messages to
        // the dialog and do without this.
        dlg.ShowWindow(SW_SHOW);
        for (const Choice& c : choices) {
            ASSERT_TRUE(hdtest::input::ChooseComboItem(dlg.GetDlgItem(static_cast<int>(c.combo))->m_hWnd, c.text))
                << c.text;
            shown.push_back(ComboText(dlg, c.combo));
        }
        ASSERT_TRUE(hdtest::input::ClickControl(dlg, IDOK));
    });
    EXPECT_EQ(CPreferencesDlg::Run(nullptr), IDOK);
    EXPECT_EQ(shown, (std::vector<std::string>{"COM7", "115200"}));
    EXPECT_EQ(hd::registry::ReadString(HKEY_LOCAL_MACHINE, evw::kKey, "PagerCOMPort"), "COM7");
    EXPECT_EQ(Dword(evw::kKey, "PagerBaudRate"), 115200u);
}

TEST_F(EventSetupTest, PreferencesHelpOpensContext112)
{
    hd::ui::OnDialogInitialised(IDD_PREFERENCES, [&](CDialog& dlg) {
        // Help leaves the dialog open, so the cancel that follows is what lets Run return.
        dlg.SendMessage(WM_COMMAND, IDC_EVENT_HELP);
        dlg.SendMessage(WM_COMMAND, IDCANCEL);
    });
    CPreferencesDlg::Run(nullptr);
    bool asked = false;
    for (const auto& call : ui->Calls())
        asked |= call.kind == hd::ui::RecordingUiService::Call::Help && call.data == 112;
    EXPECT_TRUE(asked);
}

// ---------------------------------------------------------------- pager codes

struct Row {
    // One line of the list as the person sees it, with the position that the list keeps as item
    // data and does not show in these two columns.
    std::string name, code;
    DWORD_PTR position;
};

// Copies the list while the dialog is open. Without the list control the result is empty, and the
// callers' size checks then stop the test before a row is indexed.
std::vector<Row> Rows(CDialog& dlg)
{
    std::vector<Row> rows;
    auto* list = dynamic_cast<CListCtrl*>(dlg.GetDlgItem(IDC_PAGER_CODE_LIST));
    if (!list)
        return rows;
    for (int i = 0; i < list->GetItemCount(); ++i)
        rows.push_back({list->GetItemText(i, 0).str(), list->GetItemText(i, 1).str(), list->GetItemData(i)});
    return rows;
}

TEST_F(EventSetupTest, PagerCodesWithoutTheKeyWriteAndListTheDefaultTable)
{
    std::vector<Row> rows;
    BOOL editEnabled = TRUE;
    hd::ui::OnDialogInitialised(IDD_PAGER_CODES, [&](CDialog& dlg) {
        rows = Rows(dlg);
        // No row is selected yet, and the Edit button is expected to be disabled until one is.
        editEnabled = dlg.GetDlgItem(IDC_PAGER_CODE_EDIT)->IsWindowEnabled();
        dlg.SendMessage(WM_COMMAND, IDOK);
    });
    CPagerCodesDlg dlg;
    EXPECT_EQ(dlg.DoModal(), IDOK);
    EXPECT_FALSE(editEnabled);
    ASSERT_EQ(rows.size(), 10u);
    EXPECT_EQ(rows.front().name, "Disk Fault");
    EXPECT_EQ(rows.front().code, "1000");
    EXPECT_EQ(rows.back().name, "Lun Fault");
    // Ten rows run from 1000 to 1010, so the codes skip a number and cannot be worked out from the
    // position.
    EXPECT_EQ(rows.back().code, "1010");
    // Positions count from 1 while the rows count from 0.
    for (std::size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(rows[i].position, i + 1);
    // Each code has a subkey named after the fault, holding Position and PageCode. Comparing with
    // the table itself also covers the rows between the first and the last.
    for (const auto& entry : evw::kDefaultPageCodes) {
        const std::string key = std::string(evw::kPageCodesKey) + "\\" + entry.name;
        EXPECT_EQ(Dword(key.c_str(), "Position"), entry.position);
        EXPECT_EQ(Dword(key.c_str(), "PageCode"), entry.code);
    }
}

// The keys are created in the order Zeta, Beta, Alpha, the reverse of the expected list, so
// creation order cannot pass for sorting. The size of 3 also shows that the default table is not
// mixed in once codes exist.
TEST_F(EventSetupTest, PagerCodesAreListedByPositionEqualPositionsKeepTheirOrder)
{
    const std::string base = evw::kPageCodesKey;
    hd::registry::WriteDword(HKEY_LOCAL_MACHINE, base + "\\Zeta", "Position", 2);
    hd::registry::WriteDword(HKEY_LOCAL_MACHINE, base + "\\Zeta", "PageCode", 7);
    hd::registry::WriteDword(HKEY_LOCAL_MACHINE, base + "\\Beta", "Position", 1);
    hd::registry::WriteDword(HKEY_LOCAL_MACHINE, base + "\\Beta", "PageCode", 8);
    // Alpha gets no PageCode on purpose: such an entry is still listed, with an empty code.
    hd::registry::WriteDword(HKEY_LOCAL_MACHINE, base + "\\Alpha", "Position", 1);
    std::vector<Row> rows;
    hd::ui::OnDialogInitialised(IDD_PAGER_CODES, [&](CDialog& dlg) {
        rows = Rows(dlg);
        dlg.SendMessage(WM_COMMAND, IDOK);
    });
    CPagerCodesDlg dlg;
    dlg.DoModal();
    ASSERT_EQ(rows.size(), 3u);
    // Subkeys come by name; the sort keeps equal positions in that order.
    EXPECT_EQ(rows[0].name, "Alpha");
    EXPECT_EQ(rows[0].code, "");
    EXPECT_EQ(rows[1].name, "Beta");
    EXPECT_EQ(rows[2].name, "Zeta");
    // The comparison gives the sign of first minus second; equal positions have to give 0 for the
    // order by name to survive the sort.
    EXPECT_EQ(CPagerCodesDlg::ComparePositions(3, 3, 0), 0);
    EXPECT_EQ(CPagerCodesDlg::ComparePositions(2, 3, 0), -1);
    EXPECT_EQ(CPagerCodesDlg::ComparePositions(3, 2, 0), 1);
}

// Opens the pager codes, selects `name`, runs Edit with `entry` driving the
// entry dialog, then closes with OK.
void EditCode(const std::string& name, std::function<void(CDialog&)> entry)
{
    hd::ui::OnDialogInitialised(IDD_PAGER_CODES, [=](CDialog& dlg) {
        auto* list = dynamic_cast<CListCtrl*>(dlg.GetDlgItem(IDC_PAGER_CODE_LIST));
        ASSERT_NE(list, nullptr);
        LVFINDINFO find;
        find.psz = name.c_str();
        const int item = list->FindItem(&find);
        ASSERT_GE(item, 0);
        // Focus and selection are both set, as a click on the row would leave them. The selection
        // is what has to enable the Edit button before the command is sent.
        list->SetItemState(item, LVIS_FOCUSED, LVIS_FOCUSED);
        list->SetItemState(item, LVIS_SELECTED, LVIS_SELECTED);
        EXPECT_TRUE(dlg.GetDlgItem(IDC_PAGER_CODE_EDIT)->IsWindowEnabled());
        // Registered before the Edit command, because the entry dialog runs modally inside that
        // SendMessage. `entry` has to end its dialog, or the OK for the outer one is not reached.
        hd::ui::OnDialogInitialised(IDD_PAGE_CODE_ENTRY, entry);
        dlg.SendMessage(WM_COMMAND, IDC_PAGER_CODE_EDIT);
        dlg.SendMessage(WM_COMMAND, IDOK);
    });
    CPagerCodesDlg dlg;
    dlg.DoModal();
}

TEST_F(EventSetupTest, PageCodeEntryTakesDigitsOnlyAndWritesTheCodeKeepingThePosition)
{
    std::string caption, shown, afterLetter;
    EditCode("Fan Fault", [&](CDialog& entry) {
        CString text;
        entry.GetWindowText(text);
        caption = text.str();
        shown = Text(entry, IDC_PAGE_CODE);
        CWnd* edit = entry.GetDlgItem(IDC_PAGE_CODE);
        entry.SetDlgItemText(IDC_PAGE_CODE, "");
        edit->SendMessage(WM_CHAR, '4');
        edit->SendMessage(WM_CHAR, 'x');
        afterLetter = Text(entry, IDC_PAGE_CODE);
        edit->SendMessage(WM_CHAR, '9');
        // Character 8 is the backspace and removes the 9. The keys 4, x, 9, backspace, 2 thus
        // leave 42.
        edit->SendMessage(WM_CHAR, 8);
        edit->SendMessage(WM_CHAR, '2');
        entry.SendMessage(WM_COMMAND, IDOK);
    });
    EXPECT_EQ(caption, "Fan Fault");
    EXPECT_EQ(shown, "1003");
    EXPECT_EQ(afterLetter, "4");
    // The single beep belongs to the x; the backspace is no digit either but passes without one.
    EXPECT_EQ(Beeps(*ui, 0xFFFFFFFF), 1);
    const std::string key = std::string(evw::kPageCodesKey) + "\\Fan Fault";
    EXPECT_EQ(Dword(key.c_str(), "PageCode"), 42u);
    EXPECT_EQ(Dword(key.c_str(), "Position"), 3u);
}

// The limits are the two neighbours 4294967296, which is 2^32 and does not fit a DWORD, and
// 4294967295, the largest value that does.
TEST_F(EventSetupTest, PageCodeAboveThirtyTwoBitsIsRefusedAndCancelWritesNothing)
{
    bool stayed = false;
    EditCode("Disk Fault", [&](CDialog& entry) {
        entry.SetDlgItemText(IDC_PAGE_CODE, "4294967296");
        entry.SendMessage(WM_COMMAND, IDOK);
        // Read between OK and Cancel: still being modal is the proof that OK was refused, since
        // the cancel ends the dialog in either case.
        stayed = entry.IsModal();
        entry.SendMessage(WM_COMMAND, IDCANCEL);
    });
    EXPECT_TRUE(stayed);
    EXPECT_EQ(Beeps(*ui, 0xFFFFFFFF), 1);
    const std::string key = std::string(evw::kPageCodesKey) + "\\Disk Fault";
    // 1000 is the default code, written when the list was opened without a key, and neither the
    // refused OK nor the cancel changed it.
    EXPECT_EQ(Dword(key.c_str(), "PageCode"), 1000u);

    EditCode("Disk Fault", [&](CDialog& entry) {
        entry.SetDlgItemText(IDC_PAGE_CODE, "4294967295");
        entry.SendMessage(WM_COMMAND, IDOK);
    });
    EXPECT_EQ(Dword(key.c_str(), "PageCode"), 4294967295u);
}

} // namespace

/*
 * Builds and runs the modal property sheet of a navigation tree item: a host system, a subsystem
 * or a folder. ShowNavPropertySheet first has the item's host discovered, if it has one, and
 * RunPropertySheet then fills the pages' members from the tree record, the database row and the
 * findings before DoModal. The pages copy those members to their controls in OnInitDialog and
 * write the controls back in OnApply, through EditRow, to the row found by host address or Id. The
 * kind bits 0x200 (folder), 0x400 (host) and 0x800 (subsystem) choose the table.
 * AddNavPropResources registers the dialog templates and state pictures the pages are made from.
 */
#include "qelm/NavPropSheet.h"

#include "qelm/EventSetupResource.h"
#include "qelm/HostSystem.h"
#include "qelm/NavTree.h"
#include "qelm/Resource.h"
#include "qelm/UserProfilesDlg.h"
#include "qelm/db/ConsoleDb.h"

#include "platform/ui/Afx.h"
#include "platform/win32/Clock.h"

#include <algorithm>
#include <cstdint>

namespace qelm {

namespace {

// Indexed by state code, so the order is fixed: 0 good, 1 unknown, 2 warning, 3 failed, 4 root.
// AddStatePictures relies on the same order when it pairs the first four with consecutive bitmap
// ids.
constexpr UINT kStateControls[] = {IDC_PROP_IMAGE_GOOD, IDC_PROP_IMAGE_UNKNOWN, IDC_PROP_IMAGE_WARNING,
                                   IDC_PROP_IMAGE_FAILED, IDC_PROP_IMAGE_ROOT};

// Every row of `sql` with its one parameter, edited by `edit` in one transaction.
template <class Set, class F>
void EditRow(CDaoDatabase& db, const char* sql, LONG key, F&& edit)
{
    // The read and the write share one transaction. The key fills the single "?" of the statement;
    // a row that is no longer there ends the edit with nothing written and nothing reported to the
    // caller.
    InTransaction(db, [&] {
        Set rs(&db);
        rs.Open(dbOpenDynaset, sql, 0, {key});
        if (rs.IsEOF())
            return;
        // The fields must be set between Edit and Update: Edit loads the current row into the copy
        // buffer, and without Update the changes are dropped.
        rs.Edit();
        edit(rs);
        rs.Update();
    });
}

// The three statements take a LONG key. A host address is an unsigned 32-bit value, so one with
// its top bit set goes in as a negative number; the reads and writes here use the same cast and so
// agree on the row.
constexpr const char* kHostByAddress = "SELECT * FROM [Host] WHERE [IpAddress] = ?";
constexpr const char* kSubsystemById = "SELECT * FROM [Subsystem] WHERE [Id] = ?";
constexpr const char* kFolderById = "SELECT * FROM [Folders] WHERE [Id] = ?";

// Turns mixed line ends into CR LF by dropping each CR and writing a pair for each LF, so existing
// pairs are not doubled: "a\r\nb\nc" becomes "a\r\nb\r\nc". A CR without an LF vanishes.
std::string WindowsLines(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (c == '\r')
            continue;
        if (c == '\n')
            out += "\r\n";
        else
            out += c;
    }
    return out;
}

// The stored notes as the edit shows them: the last line's end is the
// storage's, not a line of its own.
std::string NotesForEdit(std::string stored)
{
    // One line end is taken off, not all of them, so blank lines the user left at the end survive:
    // "a\r\n\r\n" shows as "a\n", and NotesForStorage makes the same stored text of it again.
    if (stored.size() >= 2 && stored.compare(stored.size() - 2, 2, "\r\n") == 0)
        stored.resize(stored.size() - 2);
    std::string out;
    for (char c : stored)
        if (c != '\r')
            out += c;
    return out;
}

} // namespace

// Gives 0 for a code outside 0 to 4. No picture control matches that, so ShowState then hides all
// five.
UINT StateImageControl(int stateCode)
{
    return stateCode >= 0 && stateCode <= 4 ? kStateControls[stateCode] : 0;
}

// Gives an empty string, not null, for a code without a word, the root's 4 included. Callers test
// the first character and leave the shown text alone when it is empty.
const char* StateWord(int stateCode)
{
    switch (stateCode) {
    case 0: return "Good";
    case 1: return "Unknown";
    case 2: return "Warning";
    case 3: return "Critical";
    default: return "";
    }
}

// The inverse of NotesForEdit: each line loses a trailing CR if it has one and gets CR LF, the
// last line too. "a\nb" becomes "a\r\nb\r\n", and an empty text becomes one line end, "\r\n".
std::string NotesForStorage(const std::string& editText)
{
    std::string out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = editText.find('\n', start);
        std::string line = editText.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        out += line + "\r\n";
        // Tested after the line is added, so the text behind the last LF is kept even when it is
        // empty.
        if (end == std::string::npos)
            return out;
        start = end + 1;
    }
}

// ---------------------------------------------------------------- General pages

BOOL CPgStateGeneral::OnInitDialog()
{
    // The members must be filled before the sheet runs, since this is where they reach the
    // controls.
    CPropertyPage::OnInitDialog();
    SetDlgItemText(IDC_PROP_NAME, m_strName);
    SetDlgItemText(IDC_PROP_STATE, m_strState);
    ShowState(m_nStateCode);
    // The root's state (4) is not refreshed, nor is a page without a tree item; those keep the
    // picture set above.
    if (m_pTree && m_hItem && m_nStateCode != 4) {
        // The refresh runs on the process clock: a short window timer looks
        // whether the next second of the clock has come.
        m_nextTick = hd::win32::ClockNow() + kStateTimerMs;
        m_bTimer = SetTimer(kStateTimer, kStatePollMs) != 0;
    }
    return TRUE;
}

BOOL CPgStateGeneral::OnCommand(WPARAM wParam, LPARAM lParam)
{
    // A page whose name is an edit is changed by any edit of the name.
    if (LOWORD(wParam) == IDC_PROP_NAME && HIWORD(wParam) == EN_CHANGE)
        SetModified();
    return CPropertyPage::OnCommand(wParam, lParam);
}

// Shows the one picture that fits the code and hides the others, which lie at the same place. The
// system and subsystem pages have no root picture, hence the test for a missing control.
void CPgStateGeneral::ShowState(int stateCode)
{
    const UINT shown = StateImageControl(stateCode);
    for (UINT id : kStateControls)
        if (CWnd* image = GetDlgItem(static_cast<int>(id)))
            image->ShowWindow(id == shown ? SW_SHOW : SW_HIDE);
}

void CPgStateGeneral::OnTimer(UINT_PTR id)
{
    if (id != kStateTimer || !m_pTree || !m_hItem) {
        CPropertyPage::OnTimer(id);
        return;
    }
    const std::uint64_t now = hd::win32::ClockNow();
    // Most polls end here: the timer only asks whether the due time on the process clock has
    // passed.
    if (now < m_nextTick)
        return;
    // Counted from now and not from the missed due time, so a page that was held up refreshes once
    // instead of catching up on each missed tick.
    m_nextTick = now + kStateTimerMs;
    const int code = m_pTree->GetStateCode(m_hItem);
    ShowState(code);
    // The hook for what a derived page shows beside the picture; CPgSystemGeneral rewrites the
    // state word here.
    OnStateTick(code);
}

void CPgStateGeneral::OnDestroy()
{
    // Killed while the window still exists, and only if SetTimer succeeded.
    if (m_bTimer)
        KillTimer(kStateTimer);
    m_bTimer = FALSE;
    CPropertyPage::OnDestroy();
}

CPgSystemGeneral::CPgSystemGeneral() : CPgStateGeneral(IDD_PROP_SYSTEM_GENERAL) {}

BOOL CPgSystemGeneral::OnInitDialog()
{
    // Must come before the base call, which copies m_strState to the control. A code without a
    // word leaves the text the builder gave.
    if (*StateWord(m_nStateCode))
        m_strState = StateWord(m_nStateCode);
    CPgStateGeneral::OnInitDialog();
    if (auto* list = dynamic_cast<CListBox*>(GetDlgItem(IDC_PROP_AGENTS))) {
        list->ResetContent();
        if (m_agents.empty())
            list->AddString("None");
        for (const std::string& agent : m_agents)
            list->AddString(agent.c_str());
    }
    SetDlgItemText(IDC_PROP_TCPIP_NAME, m_strTcpName);
    SetDlgItemText(IDC_PROP_TCPIP_ADDRESS, m_strTcpAddress);
    SetDlgItemText(IDC_PROP_OPERATING_SYSTEM, m_strOperatingSystem);
    return TRUE;
}

void CPgSystemGeneral::OnStateTick(int stateCode)
{
    if (*StateWord(stateCode))
        SetDlgItemText(IDC_PROP_STATE, StateWord(stateCode));
}

// The property sheet asks this when the user leaves the page and also before OK or Apply is
// carried out. A refused name returns FALSE, which keeps the page active with the focus in the
// name.
BOOL CPgSystemGeneral::OnKillActive()
{
    CString name;
    GetDlgItemText(IDC_PROP_NAME, name);
    const std::string refusal = CNavTree::SystemNameRefusal(m_strName.str(), name.str());
    if (!refusal.empty()) {
        MessageBox(refusal.c_str(), "Rename Error", MB_OK | MB_ICONSTOP);
        if (CWnd* edit = GetDlgItem(IDC_PROP_NAME))
            edit->SetFocus();
        return FALSE;
    }
    return CPgStateGeneral::OnKillActive();
}

BOOL CPgSystemGeneral::OnApply()
{
    CString name;
    GetDlgItemText(IDC_PROP_NAME, name);
    // The name is cut to 256 characters and the cut text is checked again, because OnKillActive
    // checked the whole text: a name of 300 characters was judged there in full but would be
    // stored here as its first 256.
    std::string text = name.str().substr(0, 256);
    if (!CNavTree::SystemNameRefusal(m_strName.str(), text).empty())
        return FALSE; // refused when the page was left
    // The row is written before the tree label and m_strName, so an exception from the database
    // leaves both at the old name. The monitor list comes last because it is rewritten from the
    // database and must find the new alias there.
    if (m_db) {
        EditRow<CDbHosts>(*m_db, kHostByAddress, static_cast<LONG>(m_dwAddress),
                          [&](CDbHosts& rs) { rs.m_Alias = text; });
    }
    if (m_pTree && m_hItem)
        m_pTree->SetItemText(m_hItem, text.c_str());
    // Apply leaves the sheet open, so the stored name becomes the old name that the next check
    // compares against.
    m_strName = text.c_str();
    if (m_pTree && m_db)
        m_pTree->WriteMonitorList(); // the alias is a field of the list
    return CPgStateGeneral::OnApply();
}

CPgSubsystemGeneral::CPgSubsystemGeneral() : CPgStateGeneral(IDD_PROP_SUBSYSTEM_GENERAL) {}

BOOL CPgSubsystemGeneral::OnInitDialog()
{
    CPgStateGeneral::OnInitDialog();
    SetDlgItemText(IDC_PROP_PRODUCT, m_strProduct);
    SetDlgItemText(IDC_PROP_FIRMWARE, m_strFirmware);
    return TRUE;
}

CPgFolderGeneral::CPgFolderGeneral() : CPgStateGeneral(IDD_PROP_FOLDER_GENERAL) {}

BOOL CPgFolderGeneral::OnInitDialog()
{
    CPgStateGeneral::OnInitDialog();
    // State 4 marks the root folder, whose name is shown but cannot be edited; OnApply skips it by
    // the same test.
    if (m_nStateCode == 4)
        if (auto* name = dynamic_cast<CEdit*>(GetDlgItem(IDC_PROP_NAME)))
            name->SetReadOnly(TRUE);
    return TRUE;
}

BOOL CPgFolderGeneral::OnApply()
{
    CString text;
    GetDlgItemText(IDC_PROP_NAME, text);
    const std::string name = text.str().substr(0, 256);
    // The root, or a page without a tree item, has nothing to rename and counts as applied.
    if (m_nStateCode == 4 || !m_pTree || !m_hItem)
        return CPgStateGeneral::OnApply();
    const std::string current = m_strName.str();
    if (name.empty()) {
        // A folder needs a name: the user is told so, and it keeps its own.
        CString why;
        if (!why.LoadString(IDS_FOLDER_NAME_EXISTS))
            why = "This folder name exists already or is an invalid name. Specify a different name";
        MessageBox(why, "Rename Error", MB_OK | MB_ICONSTOP);
        SetDlgItemText(IDC_PROP_NAME, current.c_str());
        return FALSE; // the sheet stays up for another name
    }
    if (HTREEITEM parent = m_pTree->GetParentItem(m_hItem)) {
        // Compares the name with each other child of the same parent, of whatever kind. The match
        // is exact, so "Lab" and "lab" differ, and the item itself is passed over so that an
        // unchanged name is accepted.
        for (HTREEITEM c = m_pTree->GetChildItem(parent); c; c = m_pTree->GetNextSiblingItem(c)) {
            if (c != m_hItem && m_pTree->GetItemText(c).str() == name) {
                const std::string message = "Cannot rename " + current +
                                            ": A Folder with the name you specified already exists.  Specify a "
                                            "different folder name.";
                MessageBox(message.c_str(), "Rename Error", MB_OK | MB_ICONSTOP);
                SetDlgItemText(IDC_PROP_NAME, current.c_str());
                // Must follow SetDlgItemText: putting the old name back raises EN_CHANGE, which
                // OnCommand takes as an edit. Unlike the empty name above, a duplicate is then
                // treated as applied, so OK closes the sheet with the old name kept.
                SetModified(FALSE);
                return CPgStateGeneral::OnApply();
            }
        }
    }
    // Database first, then the tree label and m_strName, so a failed write does not leave the tree
    // showing a name that was not stored.
    if (m_db)
        EditRow<CDbFolders>(*m_db, kFolderById, m_nFolderId, [&](CDbFolders& rs) { rs.m_Name = name; });
    m_pTree->SetItemText(m_hItem, name.c_str());
    m_strName = name.c_str();
    return CPgStateGeneral::OnApply();
}

// ---------------------------------------------------------------- Event Notification

CPgEventNotification::CPgEventNotification(UINT templateId) : CPropertyPage(templateId) {}

// The same page on a template without the pager number and its note. The shared code therefore
// tests for those controls, or for the item's kind, before it uses them.
CPgFolderEvent::CPgFolderEvent() : CPgEventNotification(IDD_PROP_FOLDER_EVENT) {}

BOOL CPgEventNotification::OnInitDialog()
{
    CPropertyPage::OnInitDialog();
    // While this is set OnCommand ignores notifications, so filling the controls does not mark the
    // page as changed.
    m_bFilling = TRUE;
    if (auto* combo = dynamic_cast<CComboBox*>(GetDlgItem(IDC_PROP_PROCEDURE)); combo && m_db) {
        CDbEventProcedure rs(m_db);
        rs.Open(dbOpenDynaset, "SELECT * FROM [EventProcedure]");
        for (; !rs.IsEOF(); rs.MoveNext()) {
            // The list is sorted, so AddString returns where the name landed and a later insertion
            // may move it. The Id travels with the entry as item data, and the selection is made
            // in a second pass once the list is complete.
            const int at = combo->AddString(rs.m_Name.c_str());
            if (at >= 0)
                combo->SetItemData(at, static_cast<DWORD_PTR>(static_cast<std::uint32_t>(rs.m_Id)));
        }
        // When no entry has the item's Id nothing is selected, and ChosenProcedure then reports
        // -1.
        for (int i = 0; i < combo->GetCount(); ++i)
            if (static_cast<LONG>(combo->GetItemData(i)) == m_nProcedureId)
                combo->SetCurSel(i);
        ShowDescription(m_nProcedureId);
    }
    // The pager number shows what the item holds, so OK keeps it.
    if (GetDlgItem(IDC_PROP_PAGER_NUMBER))
        SetDlgItemText(IDC_PROP_PAGER_NUMBER, m_nNumber > 0 ? std::to_string(m_nNumber).c_str() : "");
    // Reads the number back from the edit, so it has to run after the edit is filled.
    ShowNumberNote();
    m_bFilling = FALSE;
    return TRUE;
}

// Looks the description up by Id at each choice. An Id with no row, such as -1 for no choice,
// clears the text.
void CPgEventNotification::ShowDescription(LONG procedureId)
{
    std::string text;
    if (m_db) {
        CDbEventProcedure rs(m_db);
        rs.Open(dbOpenDynaset, "SELECT * FROM [EventProcedure] WHERE [Id] = ?", 0, {procedureId});
        if (!rs.IsEOF())
            text = WindowsLines(rs.m_Description);
    }
    SetDlgItemText(IDC_PROP_PROCEDURE_TEXT, text.c_str());
}

// Gives the Id of the selected entry, or -1 when nothing is selected; OnApply stores that -1 as it
// is. Going through 32 unsigned bits here and on filling brings a negative Id back unchanged on
// 64-bit builds.
LONG CPgEventNotification::ChosenProcedure() const
{
    auto* combo = dynamic_cast<CComboBox*>(GetDlgItem(IDC_PROP_PROCEDURE));
    if (!combo || combo->GetCurSel() < 0)
        return -1;
    return static_cast<LONG>(static_cast<std::uint32_t>(combo->GetItemData(combo->GetCurSel())));
}

BOOL CPgEventNotification::OnCommand(WPARAM wParam, LPARAM lParam)
{
    if (!m_bFilling) {
        if (LOWORD(wParam) == IDC_PROP_PROCEDURE && HIWORD(wParam) == CBN_SELCHANGE) {
            ShowDescription(ChosenProcedure());
            SetModified();
        } else if (LOWORD(wParam) == IDC_PROP_PAGER_NUMBER && HIWORD(wParam) == EN_CHANGE) {
            // Renewed on each change of the number, so the warning follows the typing; it does not
            // stop the number from being stored.
            ShowNumberNote();
            SetModified();
        }
    }
    return CPropertyPage::OnCommand(wParam, lParam);
}

namespace {

// The leading decimal digits of a pager number text (after blanks); false
// when the value is more than the signed column holds.
bool ReadPagerNumber(const std::string& text, std::uint64_t& value)
{
    // Reading stops at the first character that is no digit, and no digits give 0: " 42abc" is 42,
    // while "-5" and an empty text are 0.
    const std::string number = text.substr(0, 256);
    std::size_t at = 0;
    while (at < number.size() && (number[at] == ' ' || number[at] == '\t'))
        ++at;
    value = 0;
    for (; at < number.size() && number[at] >= '0' && number[at] <= '9'; ++at) {
        value = value * 10 + static_cast<std::uint64_t>(number[at] - '0');
        // Tested after each digit, so the 64-bit value cannot wrap however long the text is.
        // "2147483648" passes its first nine digits as 214748364 and fails on the tenth;
        // "2147483647" is accepted.
        if (value > 2147483647u)
            return false;
    }
    return true;
}

} // namespace

// Advises on the pager number of a host; subsystems and folders get no note. A number too large to
// store leaves the note empty here, and OnApply refuses it.
void CPgEventNotification::ShowNumberNote()
{
    if (!(m_dwKind & 0x400) || !GetDlgItem(IDC_PROP_NUMBER_NOTE))
        return;
    CString text;
    GetDlgItemText(IDC_PROP_PAGER_NUMBER, text);
    std::uint64_t value = 0;
    std::string note;
    if (ReadPagerNumber(text.str(), value)) {
        if (value == 0) {
            note = "Warning: this system has no pager identification number; its pages do not tell which system "
                   "sent them.";
        } else if (m_db) {
            // Asks with the typed number and this host's address; a name in answer is the system
            // quoted in the warning, an empty answer means no warning.
            const std::string holder =
                CDbHosts::NumberHolder(m_db, static_cast<LONG>(value), static_cast<LONG>(m_dwIdentifier));
            if (!holder.empty())
                note = "Warning: the system " + holder +
                       " has the same pager identification number; their pages cannot be told apart.";
        }
    }
    SetDlgItemText(IDC_PROP_NUMBER_NOTE, note.c_str());
}

BOOL CPgEventNotification::OnApply()
{
    const LONG procedure = ChosenProcedure();
    if (!m_db)
        return CPropertyPage::OnApply();
    // A folder stores a notification list but no pager number, so this branch returns before the
    // number edit is read.
    if (m_dwKind & 0x200) {
        EditRow<CDbFolders>(*m_db, kFolderById, static_cast<LONG>(m_dwIdentifier),
                            [&](CDbFolders& rs) { rs.m_EventProcedureId = procedure; });
        m_nProcedureId = procedure;
        return CPropertyPage::OnApply();
    }
    if (!(m_dwKind & (0x400 | 0x800)))
        return CPropertyPage::OnApply();
    // The number is read as its leading decimal digits (0 when there are
    // none); one that the signed column cannot hold is refused.
    CString text;
    GetDlgItemText(IDC_PROP_PAGER_NUMBER, text);
    std::uint64_t value = 0;
    // Checked before a row is touched, so a refused number leaves the chosen notification list
    // unsaved as well. FALSE keeps the sheet open with the focus in the number.
    if (!ReadPagerNumber(text.str(), value)) {
        MessageBeep(0xFFFFFFFF);
        if (CWnd* edit = GetDlgItem(IDC_PROP_PAGER_NUMBER))
            edit->SetFocus();
        return FALSE;
    }
    const LONG stored = static_cast<LONG>(value);
    // List and number go into one edit of the row, so they are stored together or not at all.
    if (m_dwKind & 0x400) {
        EditRow<CDbHosts>(*m_db, kHostByAddress, static_cast<LONG>(m_dwIdentifier), [&](CDbHosts& rs) {
            rs.m_EventProcedureId = procedure;
            rs.m_Number = stored;
        });
    } else {
        EditRow<CDbSubsystems>(*m_db, kSubsystemById, static_cast<LONG>(m_dwIdentifier), [&](CDbSubsystems& rs) {
            rs.m_EventProcedureId = procedure;
            rs.m_Number = stored;
        });
    }
    m_nProcedureId = procedure;
    m_nNumber = stored;
    return CPropertyPage::OnApply();
}

// ---------------------------------------------------------------- Notes, Errors

CPgNotes::CPgNotes() : CPropertyPage(IDD_PROP_NOTES) {}

BOOL CPgNotes::OnInitDialog()
{
    CPropertyPage::OnInitDialog();
    // Keeps the EN_CHANGE raised by filling the edit from marking the page as changed.
    m_bFilling = TRUE;
    SetDlgItemText(IDC_PROP_NOTES, NotesForEdit(m_strNotes).c_str());
    m_bFilling = FALSE;
    return TRUE;
}

BOOL CPgNotes::OnCommand(WPARAM wParam, LPARAM lParam)
{
    if (!m_bFilling && LOWORD(wParam) == IDC_PROP_NOTES && HIWORD(wParam) == EN_CHANGE)
        SetModified();
    // Puts the caret at the start with nothing selected whenever the edit gains the focus, so that
    // the next key inserts text and does not replace a selection.
    if (LOWORD(wParam) == IDC_PROP_NOTES && HIWORD(wParam) == EN_SETFOCUS)
        if (auto* edit = dynamic_cast<CEdit*>(GetDlgItem(IDC_PROP_NOTES)))
            edit->SetSel(0, 0);
    return CPropertyPage::OnCommand(wParam, lParam);
}

BOOL CPgNotes::OnApply()
{
    CString text;
    GetDlgItemText(IDC_PROP_NOTES, text);
    // Whole lines are kept, however long.
    const std::string notes = NotesForStorage(text.str());
    // Measures the text as stored, line ends included: "a\nb" is 3 characters in the edit but 6
    // here. The test precedes the write, so a refusal leaves the old notes in the row.
    if (notes.size() > static_cast<std::size_t>(DAO_MAX_TEXT)) {
        // More than the column holds: nothing is cut, the user shortens it.
        MessageBeep(0xFFFFFFFF);
        if (CWnd* edit = GetDlgItem(IDC_PROP_NOTES))
            edit->SetFocus();
        return FALSE;
    }
    if (m_db) {
        // The table follows the kind bit, and m_dwIdentifier is a host address or an Id
        // accordingly.
        if (m_dwKind & 0x400)
            EditRow<CDbHosts>(*m_db, kHostByAddress, static_cast<LONG>(m_dwIdentifier),
                              [&](CDbHosts& rs) { rs.m_Description = notes; });
        else if (m_dwKind & 0x800)
            EditRow<CDbSubsystems>(*m_db, kSubsystemById, static_cast<LONG>(m_dwIdentifier),
                                   [&](CDbSubsystems& rs) { rs.m_Description = notes; });
        else if (m_dwKind & 0x200)
            EditRow<CDbFolders>(*m_db, kFolderById, static_cast<LONG>(m_dwIdentifier),
                                [&](CDbFolders& rs) { rs.m_Description = notes; });
    }
    m_strNotes = notes;
    return CPropertyPage::OnApply();
}

CPgErrors::CPgErrors() : CPropertyPage(IDD_PROP_ERRORS) {}

BOOL CPgErrors::OnInitDialog()
{
    CPropertyPage::OnInitDialog();
    SetDlgItemText(IDC_PROP_ERRORS, WindowsLines(m_strErrors.str()).c_str());
    return TRUE;
}

// ---------------------------------------------------------------- the sheet

CDlgNavPropSheet::CDlgNavPropSheet(LPCSTR caption, CWnd* parent)
    : CHelpTopicWnd(HIDD_ITEM_PROPERTIES, caption, parent)
{
    // Gives the sheet its Help button, whose click arrives in OnCommand as IDHELP.
    m_psh.dwFlags |= PSH_HASHELP;
}

BOOL CDlgNavPropSheet::OnCommand(WPARAM wParam, LPARAM lParam)
{
    if (LOWORD(wParam) == IDHELP && HIWORD(wParam) == 0) {
        ShowHelpTopic();
        return TRUE;
    }
    return CHelpTopicWnd::OnCommand(wParam, lParam);
}

// ---------------------------------------------------------------- builder

namespace {

// The discovered entry of a subsystem name, or nothing.
const CSubsystemEntry* EntryNamed(const CHostSystem& host, const std::string& name)
{
    // Skips empty entries and gives the first match. The pointer belongs to the host's list and is
    // good only as long as the host object is.
    for (const auto& entry : host.m_entries)
        if (entry && entry->name == name)
            return entry.get();
    return nullptr;
}

std::string OrNotAvailable(const std::string& text)
{
    return text.empty() ? std::string(kNotAvailable) : text;
}

// What the pages of an item's sheet are told of the item.
struct ItemFacts {
    // A snapshot taken when the sheet is built, apart from the tree and the database, which are
    // used live. ItemSheet keeps a reference to it, so it must outlive the sheet.
    CNavTree& tree;
    HTREEITEM item;
    std::string label;
    int state;
    DWORD identifier; // host address, subsystem or folder Id
    CDaoDatabase* db;
};

// An item's sheet with its General, Event Notification and Notes pages; the
// item's row (`Row` by `rowByKey`) is read before the pages are made.
template <class Row, class General, class Event>
class ItemSheet {
public:
    ItemSheet(const std::string& caption, const ItemFacts& facts, DWORD kind, const char* rowByKey)
        : m_facts(facts), m_kind(kind), m_sheet(caption.c_str(), &facts.tree), m_row(facts.db)
    {
        // The row stays open for the sheet's life, so that callers can read more of it through
        // ItemRow. The pages below are reached by pointer until DoModal returns.
        m_row.Open(dbOpenDynaset, rowByKey, 0, {static_cast<LONG>(facts.identifier)});
        m_general = &m_sheet.template Add<General>();
        m_event = &m_sheet.template Add<Event>();
        m_notes = &m_sheet.template Add<CPgNotes>();
    }

    CDlgNavPropSheet& Sheet() { return m_sheet; }
    const Row& ItemRow() const { return m_row; }
    General& GeneralPage() { return *m_general; }

    // Gives the pages what they show of the item, the General page's state as
    // `stateText`, and runs the sheet.
    void Run(const char* stateText)
    {
        // Callers set the members special to their kind of item before this call, because DoModal
        // returns only when the sheet is closed.
        m_general->m_strName = m_facts.label.c_str();
        m_general->m_nStateCode = m_facts.state;
        m_general->m_strState = stateText;
        m_general->m_pTree = &m_facts.tree;
        m_general->m_hItem = m_facts.item;
        m_event->m_dwKind = m_kind;
        m_event->m_dwIdentifier = m_facts.identifier;
        m_event->m_db = m_facts.db;
        m_notes->m_dwKind = m_kind;
        m_notes->m_dwIdentifier = m_facts.identifier;
        m_notes->m_db = m_facts.db;
        // Without a row the event and notes pages keep their members' initial values and the sheet
        // opens all the same.
        if (!m_row.IsEOF()) {
            m_event->m_nProcedureId = m_row.m_EventProcedureId;
            // Decided at compile time: a row type without an m_Number member leaves the event
            // page's number alone.
            if constexpr (requires { m_row.m_Number; })
                m_event->m_nNumber = m_row.m_Number;
            m_notes->m_strNotes = m_row.m_Description;
        }
        m_sheet.DoModal();
    }

private:
    const ItemFacts& m_facts;
    DWORD m_kind;
    CDlgNavPropSheet m_sheet;
    Row m_row;
    General* m_general = nullptr;
    Event* m_event = nullptr;
    CPgNotes* m_notes = nullptr;
};

} // namespace

namespace {

// The sheet of an item, with what the discovery of its host found (null when
// its host is not asked).
void RunPropertySheet(CNavTree& tree, HTREEITEM item, const CHostSystem* found)
{
    NavItemRecord* record = tree.Record(item);
    CDaoDatabase* db = tree.Database();
    if (!record || !db)
        return;
    const ItemFacts facts{tree, item, tree.GetItemText(item).str(), tree.GetStateCode(item), record->identifier, db};
    const std::string& label = facts.label;
    const int state = facts.state;
    const DWORD kind = record->kind;
    if (kind & kNavHost) {
        ItemSheet<CDbHosts, CPgSystemGeneral, CPgEventNotification> sheet(label + " System Properties", facts,
                                                                            kNavHost, kHostByAddress);
        auto& errors = sheet.Sheet().Add<CPgErrors>();
        auto& general = sheet.GeneralPage();
        // Without findings the fields below keep their initial values.
        if (found) {
            const auto* host = static_cast<const HostRecord*>(record);
            std::vector<std::string> agents;
            // Several entries may report the same agent version. Each distinct text is listed
            // once, in the order first met, and empty ones are left out: "X", "Y", "X" gives "X",
            // "Y".
            for (const auto& entry : found->m_entries)
                if (entry && !entry->agentVersion.empty() &&
                    std::find(agents.begin(), agents.end(), entry->agentVersion) == agents.end())
                    agents.push_back(entry->agentVersion);
            general.m_agents = agents;
            general.m_strTcpName = found->m_hostName.c_str();
            general.m_strTcpAddress = (found->m_dotted.empty() ? host->address : found->m_dotted).c_str();
            general.m_strOperatingSystem = found->m_serverInfo.c_str();
            errors.m_strErrors = found->m_errorText.c_str();
        }
        // CPgSystemGeneral::OnApply finds the host's row by this address; without the database it
        // would rename the tree item alone.
        general.m_dwAddress = record->identifier;
        general.m_db = db;
        sheet.Run(StateWord(state));
        return;
    }
    if (kind & kNavSubsystem) {
        ItemSheet<CDbSubsystems, CPgSubsystemGeneral, CPgEventNotification> sheet(label + " Subsystem Properties",
                                                                                    facts, kNavSubsystem, kSubsystemById);
        const auto* subsystem = static_cast<const SubsystemRecord*>(record);
        // The stored product Id is the fallback: a product name found by discovery replaces it.
        // The firmware comes from discovery alone, and whichever stays empty is shown as not
        // available.
        std::string product = sheet.ItemRow().IsEOF() ? std::string() : sheet.ItemRow().m_ProductId;
        std::string firmware;
        if (found) {
            // The entry is looked up by the record's name, or by the tree label when the record
            // has none.
            if (const CSubsystemEntry* entry = EntryNamed(*found, subsystem->name.empty() ? label : subsystem->name)) {
                if (!entry->thirdField.empty())
                    product = entry->thirdField;
                firmware = entry->fourthField;
            }
        }
        sheet.GeneralPage().m_strProduct = OrNotAvailable(product).c_str();
        sheet.GeneralPage().m_strFirmware = OrNotAvailable(firmware).c_str();
        sheet.Run(StateWord(state));
        return;
    }
    if (kind & kNavFolder) {
        ItemSheet<CDbFolders, CPgFolderGeneral, CPgFolderEvent> sheet(label + " Properties", facts, kNavFolder,
                                                                      kFolderById);
        sheet.GeneralPage().m_nFolderId = static_cast<LONG>(record->identifier);
        sheet.GeneralPage().m_db = db;
        // The root folder's state has no word in StateWord, so it is named here.
        sheet.Run(state == 4 ? "Root" : StateWord(state));
    }
}

} // namespace

void ShowNavPropertySheet(CNavTree& tree, HTREEITEM item)
{
    NavItemRecord* record = item ? tree.Record(item) : nullptr;
    if (!record || !tree.Database())
        return;
    // A host is its own host and a subsystem points to its own; a folder has none, so its sheet
    // opens at once without discovery.
    const HostRecord* host = nullptr;
    if (record->kind & kNavHost)
        host = static_cast<const HostRecord*>(record);
    else if (record->kind & kNavSubsystem)
        host = static_cast<const SubsystemRecord*>(record)->host;
    if (!host) {
        RunPropertySheet(tree, item, nullptr);
        return;
    }
    // The host's agents are asked off the window's thread; the sheet opens
    // when they have answered (once however often it is asked meanwhile).
    if (tree.IsAskingAbout(record))
        return;
    // The host's tree label names it for the discovery, with its address standing in when it has
    // no tree item.
    HTREEITEM hostItem = tree.FindNavItem(TVI_ROOT, kNavHost, host->identifier);
    const std::string label = hostItem ? tree.GetItemText(hostItem).str() : host->address;
    tree.DiscoverHost(
        host->address, host->identifier, label,
        [&tree, item, record](CHostSystem& found) {
            // The answer comes later, when the item may have been deleted or its handle given to
            // another. The captured record is only compared here, not read, until the tree
            // confirms that the item still has it.
            if (tree.Record(item) != record) // the item went meanwhile
                return;
            found.ShowNotices();
            // Checked again because the tree may have changed by the time ShowNotices returns. The
            // findings are passed by reference and are used while the sheet is built.
            if (tree.Record(item) == record)
                RunPropertySheet(tree, item, &found);
        },
        record);
}

// ---------------------------------------------------------------- resources

namespace {

namespace rc = hd::ui::rc;

// The five state pictures at one place; the page shows one of them.
void AddStatePictures(std::vector<hd::ui::ControlTemplate>& controls, UINT firstBitmap, bool root)
{
    // The bitmap ids of a kind must be consecutive in state code order: code 2 takes firstBitmap +
    // 2 and goes to kStateControls[2].
    for (int code = 0; code < 4; ++code) {
        controls.push_back(rc::Bitmap(firstBitmap + static_cast<UINT>(code), static_cast<int>(kStateControls[code]), 7,
                                      7, 20, 20));
    }
    if (root)
        controls.push_back(rc::Bitmap(IDB_STATE_ROOT, static_cast<int>(IDC_PROP_IMAGE_ROOT), 7, 7, 20, 20));
}

hd::ui::DialogTemplate Page(const char* caption)
{
    hd::ui::DialogTemplate d;
    d.caption = caption;
    d.cx = 230;
    d.cy = 180;
    d.style = WS_CHILD | WS_CAPTION;
    return d;
}

// A General page: the item's name (`name`, an edit or a text) and state in
// the first two rows, then `more`, then the state pictures.
hd::ui::DialogTemplate GeneralPage(const char* nameLabel, const hd::ui::ControlTemplate& name,
                                   std::vector<hd::ui::ControlTemplate> more, UINT firstBitmap, bool root)
{
    auto d = Page("General");
    // The state picture takes x 7 to 27, so the labels of these two rows start at 35 to stay clear
    // of it.
    d.controls = {rc::LText(nameLabel, IDC_STATIC, 35, 9, 60, 8), name, rc::LText("State:", IDC_STATIC, 35, 27, 60, 8),
                  rc::LText("", IDC_PROP_STATE, 100, 27, 120, 8)};
    d.controls.insert(d.controls.end(), more.begin(), more.end());
    AddStatePictures(d.controls, firstBitmap, root);
    return d;
}

hd::ui::DialogTemplate SystemGeneralPage()
{
    return GeneralPage("System name:", rc::EditText(IDC_PROP_NAME, 100, 7, 120, 13),
                       {rc::LText("Agents:", IDC_STATIC, 7, 42, 80, 8),
                        rc::Control("", IDC_PROP_AGENTS, "LISTBOX", WS_VSCROLL | WS_BORDER, 7, 52, 213, 50),
                        rc::LText("TCP/IP name:", IDC_STATIC, 7, 110, 80, 8),
                        rc::LText("", IDC_PROP_TCPIP_NAME, 90, 110, 130, 8),
                        rc::LText("TCP/IP address:", IDC_STATIC, 7, 124, 80, 8),
                        rc::LText("", IDC_PROP_TCPIP_ADDRESS, 90, 124, 130, 8),
                        rc::LText("Operating system:", IDC_STATIC, 7, 138, 80, 8),
                        rc::LText("", IDC_PROP_OPERATING_SYSTEM, 90, 138, 130, 30)},
                       IDB_STATE_SYSTEM, false);
}

hd::ui::DialogTemplate SubsystemGeneralPage()
{
    // The name is a plain text here, not an edit as on the system and folder pages, so a subsystem
    // cannot be renamed from its sheet.
    return GeneralPage("Subsystem name:", rc::LText("", IDC_PROP_NAME, 100, 9, 120, 8),
                       {rc::LText("Product Name:", IDC_STATIC, 7, 50, 80, 8), rc::LText("", IDC_PROP_PRODUCT, 90, 50, 130, 8),
                        rc::LText("Firmware Version:", IDC_STATIC, 7, 64, 80, 8),
                        rc::LText("", IDC_PROP_FIRMWARE, 90, 64, 130, 8)},
                       IDB_STATE_SUBSYSTEM, false);
}

hd::ui::DialogTemplate FolderGeneralPage()
{
    // This page also serves the root folder, so it alone carries the root picture.
    return GeneralPage("Folder name:", rc::EditText(IDC_PROP_NAME, 100, 7, 120, 13), {}, IDB_STATE_FOLDER, true);
}

hd::ui::DialogTemplate EventPage(bool pager)
{
    auto d = Page("Event Notification");
    if (pager) {
        d.controls.push_back(rc::LText("&Pager identification number:", IDC_STATIC, 7, 9, 110, 8));
        d.controls.push_back(rc::EditText(IDC_PROP_PAGER_NUMBER, 120, 7, 100, 13));
    }
    d.controls.push_back(rc::LText(pager ? "&Notification list:" : "Notification list:", IDC_STATIC, 7, 29, 110, 8));
    // A drop-down list takes no typed text, so the choice is a stored entry or none. CBS_SORT is
    // why OnInitDialog keeps the Ids as item data.
    d.controls.push_back(rc::Control("", IDC_PROP_PROCEDURE, "COMBOBOX",
                                     CBS_DROPDOWNLIST | CBS_SORT | WS_VSCROLL | WS_TABSTOP, 120, 27, 100, 100));
    d.controls.push_back(rc::LText("Description:", IDC_STATIC, 7, 49, 110, 8));
    // With the pager controls the description is 88 high and ends at 147, which leaves room for
    // the note from 151 to 175 on a page 180 high. Without them it may reach 169.
    d.controls.push_back(rc::EditText(IDC_PROP_PROCEDURE_TEXT, 7, 59, 213, pager ? 88 : 110,
                                      ES_MULTILINE | ES_READONLY | WS_VSCROLL));
    if (pager)
        d.controls.push_back(rc::LText("", IDC_PROP_NUMBER_NOTE, 7, 151, 213, 24));
    return d;
}

hd::ui::DialogTemplate NotesPage()
{
    auto d = Page("Notes");
    // ES_WANTRETURN makes Enter start a new line in the notes; without it the key would press the
    // sheet's default button.
    d.controls = {rc::EditText(IDC_PROP_NOTES, 7, 7, 213, 166, ES_MULTILINE | ES_WANTRETURN | WS_VSCROLL)};
    return d;
}

hd::ui::DialogTemplate ErrorsPage()
{
    auto d = Page("Errors");
    d.controls = {
        rc::LText("Errors reported when contacting the agents to update the system properties", IDC_STATIC, 7, 7, 213,
                  16),
        rc::EditText(IDC_PROP_ERRORS, 7, 27, 213, 146, ES_MULTILINE | ES_READONLY | WS_VSCROLL)};
    return d;
}

// A state picture: a 20 x 20 box of the kind's shape in the state's colour.
void StatePicture(CDC& dc, UINT kindBase, int code)
{
    static constexpr COLORREF colours[] = {RGB(0, 160, 0), RGB(128, 128, 128), RGB(230, 180, 0), RGB(200, 0, 0),
                                           RGB(0, 90, 200)};
    // The code is not checked: callers must pass 0 to 4, where 4 is the root's blue. The kind's
    // base id picks the shape, and a base that is neither folder nor system gets the subsystem's.
    const COLORREF colour = colours[code];
    dc.FillSolidRect(0, 0, 20, 20, RGB(192, 192, 192));
    if (kindBase == IDB_STATE_FOLDER) {
        dc.FillSolidRect(2, 4, 7, 3, colour);
        dc.FillSolidRect(2, 6, 16, 11, colour);
    } else if (kindBase == IDB_STATE_SYSTEM) {
        dc.FillSolidRect(3, 2, 14, 10, colour);
        dc.FillSolidRect(8, 12, 4, 3, RGB(64, 64, 64));
        dc.FillSolidRect(4, 15, 12, 3, RGB(64, 64, 64));
    } else {
        dc.FillSolidRect(4, 2, 12, 16, colour);
        dc.FillSolidRect(6, 5, 8, 2, RGB(64, 64, 64));
        dc.FillSolidRect(6, 9, 8, 2, RGB(64, 64, 64));
    }
}

} // namespace

void AddNavPropResources(hd::ui::ResourceModule& m)
{
    m.dialogs[IDD_PROP_SYSTEM_GENERAL] = SystemGeneralPage();
    m.dialogs[IDD_PROP_SUBSYSTEM_GENERAL] = SubsystemGeneralPage();
    m.dialogs[IDD_PROP_FOLDER_GENERAL] = FolderGeneralPage();
    m.dialogs[IDD_PROP_EVENT_NOTIFICATION] = EventPage(true);
    m.dialogs[IDD_PROP_FOLDER_EVENT] = EventPage(false);
    m.dialogs[IDD_PROP_NOTES] = NotesPage();
    m.dialogs[IDD_PROP_ERRORS] = ErrorsPage();
    // Registers four pictures per kind at base + code, the ids AddStatePictures asks for. The
    // drawing runs later than these loops, so base and code are captured by value.
    for (UINT base : {IDB_STATE_FOLDER, IDB_STATE_SYSTEM, IDB_STATE_SUBSYSTEM})
        for (int code = 0; code < 4; ++code)
            m.bitmaps[base + static_cast<UINT>(code)] = {20, 20, [base, code](CDC& dc) { StatePicture(dc, base, code); }};
    // The root has a single picture, the folder shape in the fifth colour.
    m.bitmaps[IDB_STATE_ROOT] = {20, 20, [](CDC& dc) { StatePicture(dc, IDB_STATE_FOLDER, 4); }};
}

} // namespace qelm

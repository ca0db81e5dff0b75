/*
 * Lets the user view and change the numeric codes kept in the registry under the "PageCodes" key.
 * The list dialog reads one row per subkey and sorts the rows by their stored position, which each
 * row keeps as its item data. m_nSelected follows the selection through list notifications and
 * decides which row an edit works on. Editing passes the row's name and code to the entry dialog,
 * and after OK the new code goes to the list and back to the same subkey.
 */
#include "qelm/PagerCodesDlg.h"

#include "qelm/EventSetupResource.h"
#include "qelm/db/EventSettings.h"

#include "platform/registry/Registry.h"

#include <cstdlib>
#include <limits>

namespace qelm {

namespace {

void WriteDword(HKEY key, const char* name, DWORD value)
{
    RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

// Leaves out untouched when the value is missing, has another type or is longer than a DWORD, so
// the caller's initial value serves as the default.
bool ReadDword(HKEY key, const char* name, DWORD& out)
{
    DWORD value = 0, size = sizeof value, type = 0;
    if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS ||
        type != REG_DWORD)
        return false;
    out = value;
    return true;
}

} // namespace

// ---------------------------------------------------------------- CDigitEdit

LRESULT CDigitEdit::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_CHAR && !(wParam >= '0' && wParam <= '9') && wParam != 8) {
        MessageBeep(0xFFFFFFFF);
        return 0;
    }
    return CEdit::WindowProc(message, wParam, lParam);
}

// ---------------------------------------------------------------- entry

CPageCodeEntryDlg::CPageCodeEntryDlg(CWnd* parent) : CDialog(IDD_PAGE_CODE_ENTRY, parent) {}

bool CPageCodeEntryDlg::CodeFits(const std::string& text)
{
    unsigned long long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
        // Checked after each digit, so value is at most 4294967295 before the next multiplication
        // and the 64-bit arithmetic cannot overflow. "4294967295" passes and "4294967296" is
        // refused at its last digit.
        if (value > std::numeric_limits<DWORD>::max())
            return false;
    }
    return true;
}

BOOL CPageCodeEntryDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    // Subclassing routes the control's messages through CDigitEdit::WindowProc; without it the
    // edit would take any character.
    m_edit.SubclassDlgItem(IDC_PAGE_CODE, this);
    if (!m_strCaption.empty())
        SetWindowText(m_strCaption.c_str());
    SetDlgItemText(IDC_PAGE_CODE, m_strCode.c_str());
    m_edit.SetFocus();
    return FALSE;
}

void CPageCodeEntryDlg::OnOK()
{
    CString text;
    GetDlgItemText(IDC_PAGE_CODE, text);
    // Pasted text is not filtered by the edit: the code must still be a
    // number the registry value holds.
    if (!CodeFits(text.str())) {
        MessageBeep(0xFFFFFFFF);
        m_edit.SetFocus();
        return;
    }
    m_strCode = text.str();
    CDialog::OnOK();
}

// ---------------------------------------------------------------- list

CPagerCodesDlg::CPagerCodesDlg(CWnd* parent) : CDialog(IDD_PAGER_CODES, parent) {}

CListCtrl* CPagerCodesDlg::List() const
{
    return dynamic_cast<CListCtrl*>(GetDlgItem(IDC_PAGER_CODE_LIST));
}

void CPagerCodesDlg::CreateDefaultCodes()
{
    evw::WriteDefaultPageCodes();
}

int CPagerCodesDlg::ComparePositions(LPARAM first, LPARAM second, LPARAM)
{
    // Compared rather than subtracted: the difference of two LPARAMs need not fit the int that is
    // returned.
    if (first < second)
        return -1;
    return first > second ? 1 : 0;
}

BOOL CPagerCodesDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    CListCtrl* list = List();
    if (!list)
        return TRUE;
    list->InsertColumn(0, "Error", LVCFMT_LEFT, 40);
    list->InsertColumn(1, "Code", LVCFMT_LEFT, 40);

    HKEY codes = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, evw::kPageCodesKey, 0, KEY_READ, &codes) != ERROR_SUCCESS) {
        CreateDefaultCodes();
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, evw::kPageCodesKey, 0, KEY_READ, &codes) != ERROR_SUCCESS)
            codes = nullptr;
    }
    if (codes) {
        for (DWORD index = 0;; ++index) {
            char name[64] = {};
            // RegEnumKeyExA takes the buffer size here and overwrites it with the length of the
            // name, so it has to be set anew on every pass.
            DWORD chars = sizeof name;
            const LONG rc = RegEnumKeyExA(codes, index, name, &chars, nullptr, nullptr, nullptr, nullptr);
            if (rc == ERROR_MORE_DATA)
                continue; // a name too long for a fault kind is not ours
            if (rc != ERROR_SUCCESS)
                break;
            // These defaults stand when the subkey cannot be opened or lacks a value: the row
            // still appears, with position 0 and an empty code.
            DWORD position = 0, code = 0;
            std::string codeText;
            HKEY key = nullptr;
            if (RegOpenKeyExA(codes, name, 0, KEY_READ, &key) == ERROR_SUCCESS) {
                ReadDword(key, evw::kPosition, position);
                if (ReadDword(key, evw::kPageCode, code))
                    codeText = std::to_string(code);
                RegCloseKey(key);
            }
            const int item = list->InsertItem(list->GetItemCount(), name);
            if (item < 0)
                continue;
            list->SetItemText(item, 1, codeText.c_str());
            // Item data moves with its row, so the position drives the sort below and is still at
            // hand when OnEdit writes it back.
            list->SetItemData(item, position);
        }
        RegCloseKey(codes);
    }
    list->SetColumnWidth(0, 149);
    list->SetColumnWidth(1, 60);
    list->SortItems(&CPagerCodesDlg::ComparePositions, 0);
    if (CWnd* edit = GetDlgItem(IDC_PAGER_CODE_EDIT))
        edit->EnableWindow(FALSE);
    list->SetFocus();
    return FALSE;
}

BOOL CPagerCodesDlg::OnCommand(WPARAM wParam, LPARAM lParam)
{
    if (LOWORD(wParam) == IDC_PAGER_CODE_EDIT) {
        OnEdit();
        return TRUE;
    }
    return CDialog::OnCommand(wParam, lParam);
}

BOOL CPagerCodesDlg::OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    const auto* header = reinterpret_cast<const NMHDR*>(lParam);
    if (header && header->idFrom == IDC_PAGER_CODE_LIST) {
        if (header->code == LVN_ITEMCHANGED) {
            const auto* change = reinterpret_cast<const NMLISTVIEW*>(lParam);
            CWnd* edit = GetDlgItem(IDC_PAGER_CODE_EDIT);
            if (change->iItem >= 0 && (change->uNewState & LVIS_SELECTED)) {
                m_nSelected = change->iItem;
                if (edit)
                    edit->EnableWindow(TRUE);
            } else if (!(change->uNewState & LVIS_SELECTED)) {
                // A change that reports no selected state clears the index whichever row it names,
                // so the selection of a new row must be reported after the old row loses its own.
                m_nSelected = -1;
                if (edit)
                    edit->EnableWindow(FALSE);
            }
            return TRUE;
        }
        if (header->code == NM_DBLCLK) {
            OnEdit();
            return TRUE;
        }
    }
    return CDialog::OnNotify(wParam, lParam, result);
}

void CPagerCodesDlg::OnEdit()
{
    CListCtrl* list = List();
    if (m_nSelected < 0 || !list || m_nSelected >= list->GetItemCount())
        return;
    // A copy, because notifications handled while the entry dialog is open or the row is rewritten
    // may change m_nSelected.
    const int item = m_nSelected;
    const std::string name = list->GetItemText(item, 0).str();
    CPageCodeEntryDlg entry(this);
    entry.m_strCaption = name;
    entry.m_strCode = list->GetItemText(item, 1).str();
    if (entry.DoModal() != IDOK)
        return;
    list->SetItemText(item, 1, entry.m_strCode.c_str());
    // Allows 8 pixels a digit plus 16, and the column only grows: five digits need 56 and fit the
    // initial 60, six need 64 and widen it.
    const int wanted = static_cast<int>(entry.m_strCode.size()) * 8 + 16;
    if (wanted > list->GetColumnWidth(1))
        list->SetColumnWidth(1, wanted);
    const std::string path = std::string(evw::kPageCodesKey) + "\\" + name;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_WRITE, &key) != ERROR_SUCCESS)
        return;
    WriteDword(key, evw::kPosition, static_cast<DWORD>(list->GetItemData(item)));
    // The entry dialog has already checked the range, so the conversion loses nothing; an empty
    // text is stored as 0.
    WriteDword(key, evw::kPageCode, static_cast<DWORD>(std::strtoul(entry.m_strCode.c_str(), nullptr, 10)));
    RegCloseKey(key);
}

} // namespace qelm

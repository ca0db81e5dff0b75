/*
 * Keeps a list box and its buttons in step with rows of a database table. Items carry their row's
 * key as item data, so a selection leads to a row by key and not by name. OnCommand sends clicks
 * to the handlers a derived dialog supplies, and those use the helpers here to add, rename or drop
 * an item. OpenDatabase has to run before anything uses m_db.
 */
#include "qelm/RecordListDlg.h"

#include "qelm/EventSetupResource.h"

namespace qelm {

bool IsBlankName(const CString& name)
{
    // Only spaces and tabs count as blank; an empty name has no other character either, so it is
    // blank too.
    return name.str().find_first_not_of(" \t") == std::string::npos;
}

BOOL RefuseField(CWnd& dialog, UINT control, const char* text)
{
    MessageBeep(0xFFFFFFFF);
    if (CWnd* field = dialog.GetDlgItem(static_cast<int>(control)))
        field->SetFocus();
    dialog.MessageBox(text, nullptr, MB_OK | MB_ICONSTOP);
    return FALSE;
}

CRecordListDlg::CRecordListDlg(UINT templateId, const RecordListControls& controls, const RecordListRows& rows,
                               std::string databasePath, CWnd* parent)
    : CHelpTopicWnd(controls.helpTopic, templateId, parent), m_path(std::move(databasePath)), m_rows(rows),
      m_controls(controls)
{
}

void CRecordListDlg::OpenDatabase()
{
    m_db = std::make_unique<CDaoDatabase>();
    m_db->Open(m_path);
}

CListBox* CRecordListDlg::List() const
{
    return dynamic_cast<CListBox*>(GetDlgItem(static_cast<int>(m_controls.list)));
}

int CRecordListDlg::AddListed(const std::string& name, LONG id)
{
    CListBox* list = List();
    const int at = list->AddString(name.c_str());
    // Going through DWORD keeps a negative key from being sign-extended on 64 bits: -1 is stored
    // as 0xFFFFFFFF, and ChosenRow's cast makes it -1 again.
    list->SetItemData(at, static_cast<DWORD_PTR>(static_cast<DWORD>(id)));
    return at;
}

void CRecordListDlg::Relist(int sel, const std::string& name, LONG id)
{
    List()->DeleteString(static_cast<UINT>(sel));
    // A sorted list may place the new name elsewhere, so the selection follows the index returned,
    // not sel.
    List()->SetCurSel(AddListed(name, id));
}

bool CRecordListDlg::ChosenRow(int& sel, LONG& id) const
{
    CListBox* list = List();
    sel = list ? list->GetCurSel() : -1;
    if (sel < 0)
        return false;
    id = static_cast<LONG>(list->GetItemData(sel));
    return true;
}

void CRecordListDlg::UpdateButtons()
{
    CListBox* list = List();
    const int sel = list ? list->GetCurSel() : -1;
    if (CWnd* edit = GetDlgItem(static_cast<int>(m_controls.editButton)))
        edit->EnableWindow(sel >= 0);
    // An empty keptRow equals no key, so Remove is then enabled for any selection.
    if (CWnd* remove = GetDlgItem(static_cast<int>(m_controls.removeButton)))
        remove->EnableWindow(sel >= 0 && static_cast<LONG>(list->GetItemData(sel)) != m_rows.keptRow);
}

void CRecordListDlg::Unlist(int sel)
{
    CListBox* list = List();
    list->DeleteString(static_cast<UINT>(sel));
    // Setting the selection from code sends no LBN_SELCHANGE, hence the explicit UpdateButtons.
    list->SetCurSel(m_rows.chooseFirstLeft && list->GetCount() > 0 ? 0 : -1);
    UpdateButtons();
}

BOOL CRecordListDlg::OnCommand(WPARAM wParam, LPARAM lParam)
{
    const UINT id = LOWORD(wParam);
    if (id == m_controls.list) {
        if (HIWORD(wParam) == LBN_SELCHANGE)
            UpdateButtons();
        else if (HIWORD(wParam) == LBN_DBLCLK)
            OnEdit();
        return TRUE;
    }
    if (id == m_controls.newButton)
        OnNew();
    else if (id == m_controls.editButton)
        OnEdit();
    else if (id == m_controls.removeButton)
        OnRemove();
    else if (id == IDC_EVENT_HELP)
        ShowHelpTopic();
    else
        return CHelpTopicWnd::OnCommand(wParam, lParam);
    return TRUE;
}

} // namespace qelm

/*
 * Edits notification lists, where a list is a row of [EventProcedure] and its links to profiles
 * are rows of [ProcedureProfile]. CNotificationListDlg makes and deletes rows through the
 * recordset m_rs and opens CEditNotificationListDlg with a row's key. That dialog loads the row,
 * shows the profiles as check boxes and writes the name, description and links back in one
 * transaction. The marks live in CImageListBox's own vector, which has to stay in step with the
 * rows of the list box.
 */
#include "qelm/NotificationListDlg.h"

#include "qelm/EventSetupResource.h"
#include "qelm/PagerCodesDlg.h"
#include "qelm/UserProfilesDlg.h"

namespace qelm {

// ---------------------------------------------------------------- CImageListBox

int CImageListBox::AddItem(const std::string& text, int marked, DWORD data)
{
    const int at = AddString(text.c_str());
    if (at < 0)
        return at;
    auto item = std::make_unique<Item>();
    item->text = text;
    item->marked = marked ? 1 : 0;
    item->data = data;
    // AddString returns the row where the text landed, which in a sorted box may lie between
    // existing rows, so the item enters m_items at that same index. With A and C present, B lands
    // at 1 and C's item moves to 2. The clamp keeps the insertion point within the vector.
    m_items.insert(m_items.begin() + std::min<std::ptrdiff_t>(at, static_cast<std::ptrdiff_t>(m_items.size())),
                   std::move(item));
    SetItemBox(at, marked ? TRUE : FALSE);
    return at;
}

int CImageListBox::GetCheck(int index) const
{
    // An index outside the items, such as LB_ERR, reads as unmarked.
    return index >= 0 && index < GetItemCount() ? m_items[static_cast<std::size_t>(index)]->marked : 0;
}

DWORD CImageListBox::GetItemData(int index) const
{
    return index >= 0 && index < GetItemCount() ? m_items[static_cast<std::size_t>(index)]->data : 0;
}

void CImageListBox::SetCheck(int index, int marked)
{
    if (index < 0 || index >= GetItemCount())
        return;
    m_items[static_cast<std::size_t>(index)]->marked = marked ? 1 : 0;
    SetItemBox(index, marked ? TRUE : FALSE);
}

LRESULT CImageListBox::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    // Each press on a box inverts it: the second press of a double click
    // comes as a double click.
    if (message == WM_LBUTTONDOWN || message == WM_LBUTTONDBLCLK) {
        const CPoint point(static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam)));
        BOOL outside = TRUE;
        const int index = static_cast<int>(ItemFromPoint(point, outside));
        RECT r;
        // An item 16 pixels high with its left edge at 0 takes presses at x from 0 to 15 as
        // presses on the box. These are not passed to the base class, so they do not change the
        // list's selection.
        if (!outside && GetItemRect(index, &r) != LB_ERR && point.x >= r.left &&
            point.x < r.left + (r.bottom - r.top)) {
            SetCheck(index, !GetCheck(index));
            return 0;
        }
    }
    // Space marks or clears the item with the focus, as on any list of check boxes.
    if (message == WM_KEYDOWN && wParam == VK_SPACE && GetItemCount() > 0) {
        const int index = GetCaretIndex();
        SetCheck(index, !GetCheck(index));
        return 0;
    }
    return CListBox::WindowProc(message, wParam, lParam);
}

// ---------------------------------------------------------------- edit dialog

CEditNotificationListDlg::CEditNotificationListDlg(CDaoDatabase* database, LONG procedureId, std::string caption,
                                                   CWnd* parent)
    : CDialog(IDD_EDIT_NOTIFICATION_LIST, parent), m_nProcedureId(procedureId), m_strCaption(std::move(caption)),
      m_db(database)
{
}

BOOL CEditNotificationListDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    m_profiles.SubclassDlgItem(IDC_LIST_PROFILES, this);
    SetWindowText(m_strCaption.c_str());
    {
        CDbEventProcedure procedure(m_db);
        procedure.Open(dbOpenDynaset, "SELECT * FROM [EventProcedure] WHERE [Id] = ?", 0, {m_nProcedureId});
        if (!procedure.IsEOF()) {
            SetDlgItemText(IDC_LIST_NAME, procedure.m_Name.c_str());
            SetDlgItemText(IDC_LIST_DESCRIPTION, procedure.m_Description.c_str());
        }
    }
    CDbProfile profiles(m_db);
    profiles.Open(dbOpenDynaset, "SELECT * FROM [Profiles]");
    CDbProcedureProfile links(m_db);
    links.Open(dbOpenDynaset, "SELECT * FROM [ProcedureProfile] WHERE [EventProcedureId] = ?", 0, {m_nProcedureId});
    for (; !profiles.IsEOF(); profiles.MoveNext()) {
        // The links recordset holds only this procedure's rows, so finding the profile there means
        // it is notified. The profile's key is stored as the item's data, which OnOK casts back to
        // LONG.
        const bool marked = links.FindFirst("[ProfileId] = ?", {profiles.m_Id});
        m_profiles.AddItem(profiles.m_Name + " (" + profiles.m_Description + ")", marked ? 1 : 0,
                           static_cast<DWORD>(profiles.m_Id));
    }
    if (CWnd* name = GetDlgItem(IDC_LIST_NAME))
        name->SetFocus();
    // FALSE tells the dialog manager that the focus has already been set here.
    return FALSE;
}

void CEditNotificationListDlg::OnOK()
{
    CString name, description;
    GetDlgItemText(IDC_LIST_NAME, name);
    GetDlgItemText(IDC_LIST_DESCRIPTION, description);
    if (IsBlankName(name)) {
        RefuseField(*this, IDC_LIST_NAME,
                    "Name required. The notification list is chosen for folders, hosts and subsystems by its name.");
        return;
    }
    m_strName = name.str();
    m_strDescription = description.str();
    InTransaction(*m_db, [&] {
        CDbEventProcedure procedure(m_db);
        procedure.Open(dbOpenDynaset, "SELECT * FROM [EventProcedure] WHERE [Id] = ?", 0, {m_nProcedureId});
        if (!procedure.IsEOF()) {
            procedure.Edit();
            procedure.m_Name = m_strName;
            procedure.m_Description = m_strDescription;
            procedure.Update();
        }
        CDbProcedureProfile links(m_db);
        links.Open(dbOpenDynaset, "SELECT * FROM [ProcedureProfile] WHERE [EventProcedureId] = ?", 0,
                   {m_nProcedureId});
        for (int i = 0; i < m_profiles.GetItemCount(); ++i) {
            const LONG profile = static_cast<LONG>(m_profiles.GetItemData(i));
            const bool linked = links.FindFirst("[ProfileId] = ?", {profile});
            // Only differences are written. With profiles 1 and 3 linked and 1 and 2 marked, 1 is
            // left alone, 2 gets a new link and 3 loses its link.
            if (linked && !m_profiles.GetCheck(i)) {
                links.Delete();
            } else if (!linked && m_profiles.GetCheck(i)) {
                links.AddNew();
                links.m_EventProcedureId = m_nProcedureId;
                links.m_ProfileId = profile;
                links.Update();
                // After AddNew and Update, DAO leaves the recordset on the record that was current
                // before, so the bookmark moves it to the new row.
                links.SetBookmark(links.GetLastModifiedBookmark());
            }
        }
    });
    CDialog::OnOK();
}

// ---------------------------------------------------------------- list dialog

CNotificationListDlg::CNotificationListDlg(std::string databasePath, CWnd* parent)
    : CRowListDlg(IDD_NOTIFICATION_LISTS,
                  {IDC_LISTS, IDC_LIST_NEW, IDC_LIST_EDIT, IDC_LIST_REMOVE, HIDD_NOTIFICATION_LISTS},
                  // Procedure 0 is not listed; procedure 1, the one that
                  // applies where no other is chosen, is never removed.
                  {.sql = "SELECT * FROM [EventProcedure]",
                   .linkColumn = "EventProcedureId",
                   .hiddenRow = 0,
                   .keptRow = 1,
                   .chooseFirstLeft = true},
                  std::move(databasePath), parent)
{
}

void CNotificationListDlg::OnNew()
{
    CListBox* list = List();
    if (!list)
        return;
    // The row is made first so that the database gives it its key.
    m_rs->AddNew();
    m_rs->Update();
    // Without this move m_Id would come from the record that was current before AddNew, not from
    // the new row.
    m_rs->SetBookmark(m_rs->GetLastModifiedBookmark());
    const LONG id = m_rs->m_Id;
    CEditNotificationListDlg edit(m_db.get(), id, "New Event Procedure", this);
    if (edit.DoModal() != IDOK) {
        // Cancelling takes back the row made above. It is looked up again by key, so nothing
        // depends on where the recordset stands after the dialog.
        if (m_rs->FindFirst("[Id] = ?", {id}))
            m_rs->Delete();
        return;
    }
    list->SetCurSel(AddListed(edit.m_strName, id));
    UpdateButtons();
}

void CNotificationListDlg::OnEdit()
{
    int sel = -1;
    LONG id = 0;
    if (!ChosenRow(sel, id))
        return;
    CString before;
    List()->GetText(sel, before);
    CEditNotificationListDlg edit(m_db.get(), id, "Edit Notification Procedure", this);
    if (edit.DoModal() != IDOK)
        return;
    // Only a changed name needs the entry relisted, under the same key. Changes to the description
    // or the profiles alone leave the list as it is.
    if (edit.m_strName != before.str())
        Relist(sel, edit.m_strName, id);
    UpdateButtons();
}

// ---------------------------------------------------------------- set-up

CEventNotificationSetupDlg::CEventNotificationSetupDlg(std::string databasePath, CWnd* parent)
    : CDialog(IDD_EVENT_SETUP, parent), m_path(std::move(databasePath))
{
}

BOOL CEventNotificationSetupDlg::OnCommand(WPARAM wParam, LPARAM lParam)
{
    // The switch looks only at the control id in the low word, whatever the notification code in
    // the high word. The profile and list dialogs are given the stored database path; the pager
    // codes dialog takes none.
    switch (LOWORD(wParam)) {
    case IDC_SETUP_PROFILES: {
        CUserProfilesDlg dlg(m_path, this);
        dlg.DoModal();
        return TRUE;
    }
    case IDC_SETUP_PROCEDURES: {
        CNotificationListDlg dlg(m_path, this);
        dlg.DoModal();
        return TRUE;
    }
    case IDC_SETUP_PAGER_CODES: {
        CPagerCodesDlg dlg(this);
        dlg.DoModal();
        return TRUE;
    }
    default: return CDialog::OnCommand(wParam, lParam);
    }
}

} // namespace qelm

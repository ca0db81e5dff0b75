#pragma once
// What the console's list-of-rows dialogs share: a list box of the rows of
// one table of the console database (the dialog opens a database of its own),
// New, Edit and Remove buttons, and a help topic for the Help button and F1.
#include "qelm/HelpTopic.h"
#include "qelm/db/ConsoleDb.h"

#include "platform/ui/Afx.h"

#include <memory>
#include <optional>
#include <string>

namespace qelm {

// The controls and help topic of a list dialog.
struct RecordListControls {
    UINT list;
    UINT newButton;
    UINT editButton;
    UINT removeButton;
    DWORD helpTopic;
};

// The rows of a list dialog and how Remove takes one: every row of `sql` but
// `hiddenRow` is listed by its name. Remove deletes the chosen row by its key
// (two rows may share a name), never `keptRow`, together with its links in
// [ProcedureProfile] (the rows whose `linkColumn` is that key), which would
// otherwise go on paging for a row no one can see; then the first entry left
// is chosen when `chooseFirstLeft`, else none.
struct RecordListRows {
    const char* sql;
    const char* linkColumn;
    std::optional<LONG> hiddenRow;
    std::optional<LONG> keptRow;
    bool chooseFirstLeft;
};

// A name of nothing but blanks is no name: the row could be neither told
// apart in the lists nor chosen.
bool IsBlankName(const CString& name);

// Refuses a field of a dialog as the console's dialogs do: a beep, the focus
// on the control, the message with a stop icon; FALSE, the dialog stays open.
BOOL RefuseField(CWnd& dialog, UINT control, const char* text);

// Writes `f` in one transaction of `db`: a failure rolls back and goes on.
template <class F>
void InTransaction(CDaoDatabase& db, F&& f)
{
    db.BeginTrans();
    try {
        f();
        db.CommitTrans();
    } catch (...) {
        if (db.InTransaction())
            db.Rollback();
        throw;
    }
}

class CRecordListDlg : public CHelpTopicWnd<CDialog> {
public:
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;

    virtual void OnNew() = 0;
    virtual void OnEdit() = 0;
    virtual void OnRemove() = 0;

protected:
    CRecordListDlg(UINT templateId, const RecordListControls& controls, const RecordListRows& rows,
                   std::string databasePath, CWnd* parent);
    // Opens the dialog's database; the rows are listed by the dialog.
    void OpenDatabase();
    CListBox* List() const;
    // Adds a row's name to the list with its key; the item's index.
    int AddListed(const std::string& name, LONG id);
    // Lists the row of item `sel` again under `name`, chosen.
    void Relist(int sel, const std::string& name, LONG id);
    // The key of the chosen row's item; false where none is chosen.
    bool ChosenRow(int& sel, LONG& id) const;
    // Edit and Remove go with a chosen entry; Remove never with the kept row.
    void UpdateButtons();
    // Takes entry `sel` out of the list and chooses the one that follows a removal.
    void Unlist(int sel);

    std::string m_path;
    std::unique_ptr<CDaoDatabase> m_db;
    RecordListRows m_rows;

private:
    RecordListControls m_controls;
};

// A list dialog over the rows of `Row`, kept open in `m_rs` for the
// dialog's life.
template <class Row>
class CRowListDlg : public CRecordListDlg {
public:
    BOOL OnInitDialog() override
    {
        CDialog::OnInitDialog();
        OpenDatabase();
        m_rs = std::make_unique<Row>(m_db.get());
        m_rs->Open(dbOpenDynaset, m_rows.sql);
        if (List()) {
            for (; !m_rs->IsEOF(); m_rs->MoveNext())
                if (m_rs->m_Id != m_rows.hiddenRow)
                    AddListed(m_rs->m_Name, m_rs->m_Id);
        }
        UpdateButtons();
        return TRUE;
    }

    void OnRemove() override
    {
        int sel = -1;
        LONG id = 0;
        if (!ChosenRow(sel, id) || id == m_rows.keptRow)
            return;
        const std::string links = std::string("DELETE FROM [ProcedureProfile] WHERE [") + m_rows.linkColumn + "] = ?";
        InTransaction(*m_db, [&] {
            m_db->Execute(links.c_str(), {id});
            if (m_rs->FindFirst("[Id] = ?", {id}))
                m_rs->Delete();
        });
        Unlist(sel);
    }

protected:
    using CRecordListDlg::CRecordListDlg;
    ~CRowListDlg() override { m_rs.reset(); }

    std::unique_ptr<Row> m_rs;
};

} // namespace qelm

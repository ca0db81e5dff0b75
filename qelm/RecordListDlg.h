#pragma once
// What the console's list-of-rows dialogs share: a list box of the rows of
// one table of the console database (the dialog opens a database of its own),
// New, Edit and Remove buttons, and a help topic for the Help button and F1.
#include "qelm/HelpTopic.h"
#include "qelm/db/ConsoleDb.h"

#include "platform/ui/Afx.h"

#include <memory>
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

class CRecordListDlg : public CHelpTopicWnd<CDialog> {
public:
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;

    virtual void OnNew() = 0;
    virtual void OnEdit() = 0;
    virtual void OnRemove() = 0;

protected:
    CRecordListDlg(UINT templateId, const RecordListControls& controls, std::string databasePath, CWnd* parent);
    // Opens the dialog's database; the rows are listed by the dialog.
    void OpenDatabase();
    CListBox* List() const;
    // Adds a row's name to the list with its key; the item's index.
    int AddListed(const std::string& name, LONG id);
    // Lists the row of item `sel` again under `name`, chosen.
    void Relist(int sel, const std::string& name, LONG id);
    // The key of the chosen row's item; false where none is chosen.
    bool ChosenRow(int& sel, LONG& id) const;
    virtual void UpdateButtons() = 0;

    std::string m_path;
    std::unique_ptr<CDaoDatabase> m_db;

private:
    RecordListControls m_controls;
};

// A list dialog over the rows of `Row`: every row of `sql` that `listed` keeps
// is listed by its name.
template <class Row>
class CRowListDlg : public CRecordListDlg {
protected:
    using CRecordListDlg::CRecordListDlg;
    ~CRowListDlg() override { m_rs.reset(); }

    template <class Keep>
    BOOL ListRows(const char* sql, Keep listed)
    {
        CDialog::OnInitDialog();
        OpenDatabase();
        m_rs = std::make_unique<Row>(m_db.get());
        m_rs->Open(dbOpenDynaset, sql);
        if (List()) {
            for (; !m_rs->IsEOF(); m_rs->MoveNext())
                if (listed(*m_rs))
                    AddListed(m_rs->m_Name, m_rs->m_Id);
        }
        UpdateButtons();
        return TRUE;
    }

    std::unique_ptr<Row> m_rs;
};

} // namespace qelm

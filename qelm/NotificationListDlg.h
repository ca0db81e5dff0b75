#pragma once
// Notification lists (event procedures, rows of [EventProcedure]) with the
// profiles each one notifies ([ProcedureProfile]), the check list box that
// picks them, and the small "Event Notification Setup" dialog that leads to
// the three set-up dialogs.
#include "qelm/RecordListDlg.h"
#include "qelm/db/ConsoleDb.h"

#include "platform/ui/Afx.h"

#include <memory>
#include <string>
#include <vector>

namespace qelm {

// A list box whose items each carry a text, a mark shown as a box at the
// item's left edge, and a 32-bit value. A press on the box (a square as wide
// as the item is high) inverts the mark; a press on the text only selects.
// Space inverts the mark of the item with the focus.
class CImageListBox : public CListBox {
public:
    int AddItem(const std::string& text, int marked, DWORD data);
    int GetCheck(int index) const;
    DWORD GetItemData(int index) const;
    void SetCheck(int index, int marked);
    int GetItemCount() const { return static_cast<int>(m_items.size()); }
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    struct Item {
        std::string text;
        int marked = 0;
        DWORD data = 0;
    };
    std::vector<std::unique_ptr<Item>> m_items;
};

class CEditNotificationListDlg : public CDialog {
public:
    CEditNotificationListDlg(CDaoDatabase* database, LONG procedureId, std::string caption, CWnd* parent = nullptr);
    BOOL OnInitDialog() override;
    void OnOK() override;

    LONG m_nProcedureId;
    std::string m_strCaption;
    std::string m_strName;
    std::string m_strDescription;

private:
    CDaoDatabase* m_db;
    CImageListBox m_profiles;
};

class CNotificationListDlg : public CRowListDlg<CDbEventProcedure> {
public:
    explicit CNotificationListDlg(std::string databasePath, CWnd* parent = nullptr);

    void OnNew() override;
    void OnEdit() override;
};

class CEventNotificationSetupDlg : public CDialog {
public:
    explicit CEventNotificationSetupDlg(std::string databasePath, CWnd* parent = nullptr);
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;

private:
    std::string m_path;
};

} // namespace qelm

#pragma once
// The modeless Add System dialog (template 173): a host name or dotted
// address is discovered and each storage subsystem found is added under the
// folder named in "Insert under:", which follows the tree's selection.
#include "platform/ui/Afx.h"

#include <string>

namespace qelm {

class CHostSystem;
class CNavTree;

// Who shows the dialog: told when it is cancelled, and whose tree it adds to.
class AddSystemOwner {
public:
    virtual ~AddSystemOwner() = default;
    virtual void AddSystemClosed() = 0;
    virtual CNavTree* AddSystemTree() = 0;
};

class CAddSystemDlg : public CDialog {
public:
    CAddSystemDlg();
    BOOL Create(AddSystemOwner* owner, CWnd* parent, const std::string& folder);
    BOOL OnInitDialog() override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    void OnCancel() override;
    void OnOK() override;

    void SetInsertFolder(const std::string& folder);
    // Apply: discovers the host typed off the window's thread and adds what
    // it finds once the host has answered; each Apply asks its own host.
    void OnApply();

private:
    void Found(CNavTree& tree, const std::string& host, DWORD folderId, CHostSystem& system);
    void TellKnownHost(CNavTree& tree, const std::string& hostText, DWORD address);

    AddSystemOwner* m_owner = nullptr;
    std::string m_folder;
};

} // namespace qelm

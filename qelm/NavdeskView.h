#pragma once
// The console's view: a form (dialog 101) whose only control is the
// navigation tree. It routes the console's commands to the tree and to the
// console's dialogs, keeps the storage-window mode in the registry, shows the
// modeless Add System dialog and opens the help files.
#include "platform/ui/Afx.h"
#include "qelm/AddSystemDlg.h"
#include "qelm/NavTree.h"
#include "qelm/NavdeskDoc.h"

#include <string>

namespace qelm {

class CNavdeskCntrItem;

class CNavdeskView : public CFormView, public NavTreeOwner, public AddSystemOwner {
public:
    CNavdeskView();
    ~CNavdeskView() override;
    CNavTree& Tree() { return m_tree; }
    BOOL IsTreeVisible() const { return m_bTreeVisible; }
    BOOL IsToolbarVisible() const { return m_bToolbarVisible; }
    CAddSystemDlg& AddSystemDialog() { return m_addSystem; }
    BOOL IsAddSystemCreated() const { return m_bAddSystemCreated; }
    CNavdeskDoc* GetDocument() const { return dynamic_cast<CNavdeskDoc*>(CFormView::GetDocument()); }

    void DoDataExchange(CDataExchange* dx) override;
    void OnInitialUpdate() override;
    void OnSize(UINT type, int cx, int cy) override;
    void OnDestroy() override;
    // The frame's closing: the storage windows the tree holds close (the view stays).
    void OnClose() override;
    void OnContextMenu(CWnd* window, CPoint point) override;
    BOOL PreTranslateMessage(MSG* msg) override;

    // NavTreeOwner
    void SetInsertFolder(const std::string& folderName) override;
    void StartAddSystem() override { OnAddSystem(); }
    CDocument* NavDocument() override { return CFormView::GetDocument(); }
    // AddSystemOwner
    void AddSystemClosed() override { m_bAddSystemCreated = FALSE; }
    CNavTree* AddSystemTree() override { return &m_tree; }

    // Commands.
    void OnAddSystem();
    void OnSingleWindow();
    void OnMultipleWindows();
    void OnToggleTree();
    void OnToggleToolbar();
    void OnInsertObject();
    void OnCancelEditCntr();
    BOOL IsSelected(const CNavdeskCntrItem* item) const { return item && item == m_pActiveItem; }

    // The window mode in "Software\Tavimor\Helmdeck\Navdesk" "Window_opt" (HKCU).
    void ReadWindowMode();
    void WriteWindowMode();

private:
    BOOL HasDatabase() const;
    void MapCommands();

    CNavTree m_tree;
    CAddSystemDlg m_addSystem;
    BOOL m_bAddSystemCreated = FALSE;
    std::string m_strInsertFolder;
    BOOL m_bTreeVisible = TRUE;
    BOOL m_bToolbarVisible = TRUE;
    CNavdeskCntrItem* m_pActiveItem = nullptr;
};

} // namespace qelm

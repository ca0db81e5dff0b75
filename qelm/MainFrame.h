#pragma once
// The console's main frame: a narrow window with toolbar, the view that holds
// the navigation tree, and a status bar that counts hosts by status.
#include "platform/ui/Afx.h"
#include "qelm/NavTree.h"
#include "qelm/StatusImageBar.h"

#include <array>
#include <string>

namespace qelm {

class CNavdeskView;

inline constexpr const char* kMainWindowClass = "DravnHelmdeckClass";

class CMainFrame : public CFrameWnd, public NavStatusCounts {
public:
    CMainFrame();
    ~CMainFrame() override;

    BOOL PreCreateWindow(CREATESTRUCT& cs) override;
    int OnCreate(LPCREATESTRUCT cs) override;
    void OnDestroy() override;
    void OnClose() override;
    BOOL OnCopyData(CWnd* from, COPYDATASTRUCT* data) override;
    void OnGetMinMaxInfo(MINMAXINFO* info) override;

    void UpdateStatusCounts(DWORD oldStatus, DWORD newStatus) override;
    // In the status bar's stretching pane.
    void ShowAsking(const std::string& text) override;
    // Counters of unknown, good, warning and failed hosts (pane order).
    int Counter(int pane) const { return m_counts[static_cast<std::size_t>(pane)]; }
    void ToggleToolbar();
    void LayOutPanes(BOOL treeVisible, BOOL toolbarVisible);
    int ClientHeight(BOOL treeVisible, BOOL toolbarVisible) const;
    int FrameHeight(BOOL treeVisible, BOOL toolbarVisible) const;
    const std::string& GetDatabasePath() const { return m_databasePath; }
    void SetNavPaneHeight(int height) { m_navPaneHeight = height; }

    CNavdeskView* GetNavView() const;
    CNavTree* GetNavTree() const;
    CStatusImageBar& StatusBar() { return m_wndStatusBar; }
    CToolBar& ToolBar() { return m_wndToolBar; }

private:
    void OnUpdateCounterPane(CCmdUI* ui);

    std::string m_databasePath;
    CStatusImageBar m_wndStatusBar;
    CToolBar m_wndToolBar;
    std::array<int, 4> m_counts{};
    std::string m_caption;
    int m_toolbarHeight = 30;
    int m_statusBarHeight = 18;
    int m_navPaneHeight = 200;
};

// The console database: the registry's "Database" value, or "qelm2.mdb" on the
// program's search path (current folder, program folder, data root, Windows
// folder, PATH); empty when neither is there.
std::string FindDatabasePath();
// A file on the program's search path (current folder, program folder, data
// root, Windows folder, PATH), or empty.
std::string SearchPathFor(const std::string& file);

// The database the console starts with. A file that the "Database" value names
// is used as it is, and empty is answered when it is missing (it is not made).
// Without the value, the file found on the search path is used; without one,
// a new database with its seed is made in the data root and the value written.
std::string PrepareDatabase();

} // namespace qelm

#pragma once
// The applet host's main frame: 640 x 480, window class
// "ZQ410AppletMainWnd", with toolbar and status bar; its menus and toolbar
// carry the storage page's commands, which it routes to the open page.
#include "platform/ui/Afx.h"
#include "zqlink/applet/AppletInterfaces.h"

#include <array>
#include <mutex>
#include <string>

namespace zqview {

inline constexpr const char* kMainWindowClass = "ZQ410AppletMainWnd";
constexpr int kFrameWidth = 640;
constexpr int kFrameHeight = 480;
// How far a storage window opens from the one already open.
constexpr int kCascadeStep = 24;

// Held around every call into the page from the frame and the view, and
// around the About box.
class PageCallLock {
public:
    PageCallLock();
    ~PageCallLock();
    PageCallLock(const PageCallLock&) = delete;
    PageCallLock& operator=(const PageCallLock&) = delete;

private:
    std::unique_lock<std::recursive_mutex> m_lock;
};

// A frame command and the page command it sends.
struct PageCommand {
    UINT id;
    LONG code;
};

// The frame's page commands as they start (9032 sends 9302).
const std::array<PageCommand, 18>& InitialPageCommands();

// "Strovix ZQ410 Applet V2.1-316", from string 32783.
std::string AboutText();

// The help file of the program: "zqlink.HLP" in the parent of the
// program's folder, whole folder names kept; the glossary beside it.
std::string HelpFilePath(const std::string& programPath);
std::string GlossaryPath(const std::string& helpFilePath);

class CZqviewDoc;

// The About box (dialog 100): its text 1001 shows AboutText().
class CAboutDlg : public CDialog {
public:
    explicit CAboutDlg(CWnd* parent = nullptr);
    BOOL OnInitDialog() override;
};

// The status bar: a right click on a pane asks for that pane's popup help.
class CZQStatusbar : public CStatusBar {
public:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
};

class CMainFrame : public CFrameWnd {
public:
    static constexpr UINT WM_SET_STATUS_TEXT = WM_USER + 0x120;

    CMainFrame();
    ~CMainFrame() override;

    void SetDocument(CZqviewDoc* doc) { m_doc = doc; }
    // The frame was closed while dialogs ran over it, and goes once they have
    // ended: its view still needs the document until then.
    void KeepDocumentUntilGone(CZqviewDoc* doc);
    void PostNcDestroy() override;
    BOOL PreCreateWindow(CREATESTRUCT& cs) override;
    int OnCreate(LPCREATESTRUCT cs) override;
    void OnDestroy() override;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

    // Sends the command's page code to the open page.
    void OnPageCommand(UINT id);
    // The command's state from the page.
    void OnUpdatePageCommand(CCmdUI* ui);
    // The code a frame command sends now (0 for an unknown command).
    LONG PageCodeOf(UINT id) const;
    void ShowAbout();

    CZQStatusbar& StatusBar() { return m_wndStatusBar; }
    CToolBar& ToolBar() { return m_wndToolBar; }

private:
    IAppletPage* OpenPage() const;

    CZqviewDoc* m_doc = nullptr;
    CZqviewDoc* m_kept = nullptr;
    std::array<PageCommand, 18> m_commands;
    CZQStatusbar m_wndStatusBar;
    CToolBar m_wndToolBar;
};

} // namespace zqview

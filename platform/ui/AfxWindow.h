#pragma once
// Windows and their messages: creation, message handlers and maps, sending and
// posting, geometry, timers and the controls of a window by id.
#include "platform/ui/AfxDrawing.h"
#include "platform/ui/AfxMenu.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>

class QWidget;

// ---------------------------------------------------------------- windows

class CDocument;
class CView;
class CFrameWnd;
struct CCreateContext;

class CWnd : public CCmdTarget {
public:
    HWND m_hWnd = nullptr;

    CWnd();
    ~CWnd() override;
    CWnd(const CWnd&) = delete;
    CWnd& operator=(const CWnd&) = delete;

    HWND GetSafeHwnd() const { return m_hWnd; }
    operator HWND() const { return m_hWnd; }
    // The live window object of a handle, or null.
    static CWnd* FromHandle(HWND window);

    // A plain window of a class (registered or not); a pop-up without parent
    // is a top-level window.
    virtual BOOL CreateEx(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y, int cx,
                          int cy, HWND parent, UINT id, LPVOID param = nullptr);
    virtual BOOL Create(LPCSTR className, LPCSTR windowName, DWORD style, const RECT& rect, CWnd* parent, UINT id,
                        CCreateContext* context = nullptr);
    virtual BOOL DestroyWindow();
    // Attaches this object to the control with the id in parent (made from a template).
    BOOL SubclassDlgItem(UINT id, CWnd* parent);

    virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
    BOOL PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
    // Handles a message by number (user messages and anything without a virtual handler).
    void MapMessage(UINT message, std::function<LRESULT(WPARAM, LPARAM)> handler);
    // Handles a control's notification by control id and code: WM_COMMAND codes
    // (header null) and WM_NOTIFY codes. The handler may set *result.
    void MapNotify(UINT id, UINT code, std::function<void(NMHDR*, LRESULT*)> handler);

    virtual BOOL PreCreateWindow(CREATESTRUCT& cs);
    virtual BOOL PreTranslateMessage(MSG* msg);
    virtual BOOL OnCommand(WPARAM wParam, LPARAM lParam);
    virtual BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result);
    // Offered first to a control for the notifications it sends its parent.
    virtual BOOL OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);
    // Called after the window is gone; windows made with new delete themselves here.
    virtual void PostNcDestroy();

    virtual int OnCreate(LPCREATESTRUCT cs);
    virtual void OnDestroy();
    virtual void OnClose();
    virtual void OnPaint();
    virtual void OnSize(UINT type, int cx, int cy);
    virtual void OnTimer(UINT_PTR id);
    virtual BOOL OnCopyData(CWnd* from, COPYDATASTRUCT* data);
    virtual void OnGetMinMaxInfo(MINMAXINFO* info);
    virtual void OnContextMenu(CWnd* window, CPoint point);
    virtual void OnSetFocus(CWnd* oldWindow);
    virtual void OnKeyDown(UINT key, UINT repeat, UINT flags);
    virtual void OnLButtonDown(UINT flags, CPoint point);
    virtual void OnLButtonDblClk(UINT flags, CPoint point);
    virtual void OnRButtonDown(UINT flags, CPoint point);

    BOOL ShowWindow(int command);
    BOOL UpdateWindow();
    void Invalidate(BOOL erase = TRUE);
    BOOL IsWindowVisible() const;
    BOOL IsIconic() const;
    BOOL IsWindowEnabled() const;
    BOOL EnableWindow(BOOL enable = TRUE);
    void SetWindowText(LPCSTR text);
    void GetWindowText(CString& text) const;
    int GetWindowTextLength() const;
    void GetClientRect(LPRECT rect) const;
    void GetWindowRect(LPRECT rect) const;
    void MoveWindow(int x, int y, int cx, int cy, BOOL repaint = TRUE);
    void MoveWindow(LPCRECT rect, BOOL repaint = TRUE);
    BOOL SetWindowPos(const CWnd* after, int x, int y, int cx, int cy, UINT flags);
    // Puts a child window above its siblings (a top-level window above the others).
    void BringWindowToTop();
    void ClientToScreen(LPPOINT point) const;
    void ScreenToClient(LPPOINT point) const;
    void CenterWindow(CWnd* alternate = nullptr);
    DWORD GetStyle() const;
    BOOL ModifyStyle(DWORD remove, DWORD add);
    // Extended styles; WS_EX_CONTEXTHELP gives a top-level window the help button.
    DWORD GetExStyle() const;
    BOOL ModifyStyleEx(DWORD remove, DWORD add);
    // Mouse capture: see ::SetCapture.
    CWnd* SetCapture();
    static CWnd* GetCapture();
    CWnd* GetParent() const;
    CFrameWnd* GetParentFrame() const;
    CWnd* GetTopLevelParent() const;
    CWnd* GetDlgItem(int id) const;
    int GetDlgCtrlID() const;
    void SetDlgItemText(int id, LPCSTR text);
    int GetDlgItemText(int id, CString& text) const;
    void CheckDlgButton(int id, UINT check);
    UINT IsDlgButtonChecked(int id) const;
    CWnd* SetFocus();
    static CWnd* GetFocus();
    BOOL SetForegroundWindow();
    CWnd* GetLastActivePopup() const;
    UINT_PTR SetTimer(UINT_PTR id, UINT elapse, void* unused = nullptr);
    BOOL KillTimer(UINT_PTR id);
    CMenu* GetMenu() const;
    BOOL SetMenu(CMenu* menu);
    void DrawMenuBar();
    int MessageBox(LPCSTR text, LPCSTR caption = nullptr, UINT type = MB_OK);
    CDC* GetDC();
    int ReleaseDC(CDC* dc);
    void WinHelp(DWORD_PTR data, UINT command = HELP_CONTEXT);
    CString GetClassName() const;

    // The widget behind the window (for the layer's own classes and test helpers).
    QWidget* Widget() const;
    hd::ui::detail::WndImpl* Impl() const { return m_impl.get(); }

protected:
    // Makes the widget of a new window; the layer's control classes override it.
    virtual QWidget* CreateWidget(const CREATESTRUCT& cs, QWidget* parent);
    // Finishes creation: enters the window in the handle table, sends WM_CREATE.
    BOOL CreateFromWidget(QWidget* widget, CREATESTRUCT& cs);
    // TRUE when this window paints itself through OnPaint (plain windows, the
    // status bar, views); controls, dialogs and frames leave it to their widgets.
    virtual BOOL PaintsItself() const;

private:
    friend struct hd::ui::detail::WndImpl;
    friend class hd::ui::detail::Bridge;
    std::unique_ptr<hd::ui::detail::WndImpl> m_impl;
    std::map<UINT, std::function<LRESULT(WPARAM, LPARAM)>> m_messages;
    std::map<std::pair<UINT, UINT>, std::function<void(NMHDR*, LRESULT*)>> m_notifies;
};

// Registers (once) a window class of these looks under a name made of them, and
// returns that name; null when it cannot be registered.
LPCSTR AfxRegisterWndClass(UINT style, HCURSOR cursor = nullptr, HBRUSH background = nullptr, HICON icon = nullptr);

namespace hd::ui {

// A window of a registered class that another process of this user shows
// (found through the class's local socket), or null.
HWND FindWindowInOtherProcess(LPCSTR className);
// Saves a picture of the window as PNG; false when it cannot be written.
bool SaveWindowPng(HWND window, const std::string& path);
// Saves <name>.png of the window into $HELMDECK_SCREENSHOT_DIR when that is set.
void SaveScreenshotIfAsked(HWND window, const std::string& name);
// Saves <name>.png of the whole screen there (window frames, popup menus and
// dialogs over a window included), once the windows have been drawn.
void SaveScreenIfAsked(const std::string& name);
// Delivers a key press or mouse press to the window as input would (through
// the application's PreTranslateMessage); for tests.
void SimulateKeyPress(HWND window, UINT virtualKey);
void SimulateMouseClick(HWND window, POINT clientPoint, BOOL right = FALSE);

} // namespace hd::ui

// The wait cursor for the lifetime of the object: shown over the application's
// windows while a long operation runs on the user-interface thread; nested
// ones keep it until the outermost ends. On other threads it only counts.
class CWaitCursor {
public:
    CWaitCursor();
    ~CWaitCursor();
    CWaitCursor(const CWaitCursor&) = delete;
    CWaitCursor& operator=(const CWaitCursor&) = delete;
    // Shows it again after a dialog or message box replaced it.
    void Restore();

private:
    bool m_shown = false;
};

namespace hd::ui {
// How many wait cursors are up in the process (for tests).
int WaitCursorDepth();
} // namespace hd::ui

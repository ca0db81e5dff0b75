#pragma once
// The application framework classes the system's windows are written against:
// application, frame with menu bar, toolbar and status bar, document and view,
// form views and dialogs from templates, controls by id, the tree control,
// image lists, menus with command routing and update-UI, timers and drawing.
// Built on Qt Widgets; nothing of Qt shows through these declarations.
//
// Message handling: a class overrides the virtual handler (OnCreate, OnClose,
// OnTimer, ...) or WindowProc for a message, and maps commands, update-UI
// handlers and user messages in its constructor with MapCommand,
// MapUpdateCommandUI and MapMessage. Commands route from the frame to its
// active view, the view's document, the frame itself and the application.
#include "platform/ui/Resources.h"
#include "platform/ui/WinUser.h"

#include <cstdarg>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class QWidget;

namespace hd::ui::detail {
struct WndImpl;
struct MenuImpl;
struct DcImpl;
struct ImageListImpl;
struct BitmapImpl;
class Bridge;
} // namespace hd::ui::detail

// ---------------------------------------------------------------- strings

class CString {
public:
    CString() = default;
    CString(const char* text) : m_text(text ? text : "") {}
    CString(const char* text, int length) : m_text(text ? std::string(text, length > 0 ? length : 0) : "") {}
    CString(const std::string& text) : m_text(text) {}
    CString(char c, int count) : m_text(count > 0 ? count : 0, c) {}

    operator LPCSTR() const { return m_text.c_str(); }
    const std::string& str() const { return m_text; }
    int GetLength() const { return static_cast<int>(m_text.size()); }
    BOOL IsEmpty() const { return m_text.empty(); }
    void Empty() { m_text.clear(); }
    char GetAt(int i) const { return m_text.at(static_cast<std::size_t>(i)); }
    void SetAt(int i, char c) { m_text.at(static_cast<std::size_t>(i)) = c; }

    CString& operator=(const char* text)
    {
        m_text = text ? text : "";
        return *this;
    }
    CString& operator+=(const CString& s)
    {
        m_text += s.m_text;
        return *this;
    }
    CString& operator+=(const char* s)
    {
        m_text += s ? s : "";
        return *this;
    }
    CString& operator+=(char c)
    {
        m_text += c;
        return *this;
    }
    friend CString operator+(const CString& a, const CString& b) { return CString(a.m_text + b.m_text); }
    friend CString operator+(const CString& a, const char* b) { return CString(a.m_text + (b ? b : "")); }
    friend CString operator+(const char* a, const CString& b) { return CString((a ? a : "") + b.m_text); }
    friend CString operator+(const CString& a, char b) { return CString(a.m_text + b); }
    friend bool operator==(const CString& a, const CString& b) { return a.m_text == b.m_text; }
    friend bool operator==(const CString& a, const char* b) { return a.m_text == (b ? b : ""); }
    friend bool operator<(const CString& a, const CString& b) { return a.m_text < b.m_text; }

    int Compare(const char* other) const;
    int CompareNoCase(const char* other) const;
    CString Left(int count) const;
    CString Right(int count) const;
    CString Mid(int first) const;
    CString Mid(int first, int count) const;
    int Find(char c, int start = 0) const;
    int Find(const char* text, int start = 0) const;
    int ReverseFind(char c) const;
    void TrimLeft();
    void TrimRight();
    void MakeUpper();
    void MakeLower();
    void Format(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void FormatV(const char* format, va_list args);
    // Loads a string of the current resource module; FALSE (and empty) when missing.
    BOOL LoadString(UINT id);

private:
    std::string m_text;
};

// ---------------------------------------------------------------- geometry

class CPoint : public POINT {
public:
    CPoint() = default;
    CPoint(int x_, int y_) { x = x_, y = y_; }
    CPoint(POINT p) : POINT(p) {}
};

class CSize : public SIZE {
public:
    CSize() = default;
    CSize(int cx_, int cy_) { cx = cx_, cy = cy_; }
};

class CRect : public RECT {
public:
    CRect() = default;
    CRect(int l, int t, int r, int b) { left = l, top = t, right = r, bottom = b; }
    CRect(const RECT& r) : RECT(r) {}
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    CPoint TopLeft() const { return CPoint(left, top); }
    BOOL PtInRect(POINT p) const { return p.x >= left && p.x < right && p.y >= top && p.y < bottom; }
    BOOL IsRectEmpty() const { return right <= left || bottom <= top; }
    void OffsetRect(int dx, int dy) { left += dx, right += dx, top += dy, bottom += dy; }
    void DeflateRect(int dx, int dy) { left += dx, right -= dx, top += dy, bottom -= dy; }
    operator LPRECT() { return this; }
    operator LPCRECT() const { return this; }
};

// ---------------------------------------------------------------- objects and commands

class CObject {
public:
    virtual ~CObject() = default;
};

class CCmdUI;
class CWnd;

// Handlers of commands and of their update-UI, looked up by command id.
class CCmdTarget : public CObject {
public:
    // Offers a command (pCmdUI null) or its update-UI to this target; TRUE when handled.
    virtual BOOL OnCmdMsg(UINT id, CCmdUI* pCmdUI);
    // TRUE when this target has a handler for the command.
    virtual BOOL HasCommandHandler(UINT id) const;

    void MapCommand(UINT id, std::function<void()> handler);
    void MapCommandRange(UINT first, UINT last, std::function<void(UINT)> handler);
    void MapUpdateCommandUI(UINT id, std::function<void(CCmdUI*)> handler);
    void MapUpdateCommandUIRange(UINT first, UINT last, std::function<void(CCmdUI*)> handler);

private:
    struct Range {
        UINT first, last;
        std::function<void(UINT)> command;
        std::function<void(CCmdUI*)> update;
    };
    std::vector<Range> m_ranges;
};

class CMenu;
class CStatusBar;
class CToolBar;

// The state of one menu item, toolbar button or status pane as its update-UI
// handler sets it.
class CCmdUI {
public:
    UINT m_nID = 0;
    UINT m_nIndex = 0;
    CMenu* m_pMenu = nullptr;   // when the item is a menu item
    CWnd* m_pOther = nullptr;   // the toolbar or status bar otherwise

    virtual ~CCmdUI() = default;
    virtual void Enable(BOOL on = TRUE);
    virtual void SetCheck(int check = 1);
    virtual void SetRadio(BOOL on = TRUE);
    virtual void SetText(LPCSTR text);
    // Routes the update to target; disables the item when nobody handles it and
    // disableIfNoHandler is set. TRUE when a handler ran.
    BOOL DoUpdate(CCmdTarget* target, BOOL disableIfNoHandler);

    BOOL m_bEnableChanged = FALSE;
    BOOL m_bEnabled = TRUE;
    int m_nCheck = -1;
    int m_bRadio = -1;
    BOOL m_bTextSet = FALSE;
    std::string m_text;
};

// ---------------------------------------------------------------- drawing

class CBitmap;
class CImageList;

struct DOCINFOA {
    int cbSize = sizeof(DOCINFOA);
    LPCSTR lpszDocName = nullptr;
    LPCSTR lpszOutput = nullptr;
    LPCSTR lpszDatatype = nullptr;
    DWORD fwType = 0;
};
using DOCINFO = DOCINFOA;

struct TEXTMETRICA {
    LONG tmHeight = 0;
    LONG tmAscent = 0;
    LONG tmDescent = 0;
    LONG tmInternalLeading = 0;
    LONG tmExternalLeading = 0;
    LONG tmAveCharWidth = 0;
    LONG tmMaxCharWidth = 0;
};
using TEXTMETRIC = TEXTMETRICA;

constexpr int HORZRES = 8;
constexpr int VERTRES = 10;
constexpr int LOGPIXELSX = 88;
constexpr int LOGPIXELSY = 90;
constexpr int PHYSICALWIDTH = 110;
constexpr int PHYSICALHEIGHT = 111;
constexpr int SP_ERROR = -1;

class CBrush {
public:
    explicit CBrush(COLORREF color = RGB(255, 255, 255)) : m_color(color) {}
    COLORREF m_color;
};

// A device context: drawing on a window while it paints (CPaintDC), on a
// window's client area at any time (CClientDC, GetDC), or on a bitmap
// selected into a memory DC.
class CDC {
public:
    CDC();
    virtual ~CDC();
    CDC(const CDC&) = delete;
    CDC& operator=(const CDC&) = delete;

    BOOL CreateCompatibleDC(CDC* other);
    CBitmap* SelectObject(CBitmap* bitmap);

    void FillSolidRect(LPCRECT rect, COLORREF color);
    void FillSolidRect(int x, int y, int cx, int cy, COLORREF color);
    void FrameRect(LPCRECT rect, COLORREF color);
    void Rectangle(int l, int t, int r, int b, COLORREF pen, COLORREF fill);
    void Ellipse(int l, int t, int r, int b, COLORREF pen, COLORREF fill);
    void Polygon(const POINT* points, int count, COLORREF pen, COLORREF fill);
    void Line(int x1, int y1, int x2, int y2, COLORREF pen, int width = 1);
    void SetPixel(int x, int y, COLORREF color);
    COLORREF SetTextColor(COLORREF color);
    COLORREF SetBkColor(COLORREF color);
    int SetBkMode(int mode);
    // Font for the following texts: point size, bold.
    void SetFont(int pointSize, BOOL bold = FALSE);
    BOOL TextOut(int x, int y, LPCSTR text);
    BOOL TextOut(int x, int y, const CString& text) { return TextOut(x, y, static_cast<LPCSTR>(text)); }
    CSize GetTextExtent(LPCSTR text) const;
    BOOL BitBlt(int x, int y, int cx, int cy, CDC* source, int sx, int sy, DWORD rop);

    // Printing (a printer DC from CPrintDialog or the UI service): documents of
    // pages; coordinates are device pixels of the page (GetDeviceCaps).
    int StartDoc(const DOCINFOA* info);
    int StartDoc(LPCSTR documentName);
    int StartPage();
    int EndPage();
    int EndDoc();
    int AbortDoc();
    int SaveDC();
    BOOL RestoreDC(int saved);
    int GetDeviceCaps(int index) const;
    BOOL GetTextMetrics(TEXTMETRICA* metrics) const;
    BOOL IsPrinting() const;
    HDC GetSafeHdc() const { return m_hDC; }
    static CDC* FromHandle(HDC dc) { return reinterpret_cast<CDC*>(dc); }

    hd::ui::detail::DcImpl* Impl() const { return m_impl.get(); }
    HDC m_hDC = nullptr;

protected:
    std::unique_ptr<hd::ui::detail::DcImpl> m_impl;
};

constexpr int TRANSPARENT = 1;
constexpr int OPAQUE = 2;
constexpr DWORD SRCCOPY = 0x00CC0020u;

class CWnd;

class CPaintDC : public CDC {
public:
    explicit CPaintDC(CWnd* window);
    ~CPaintDC() override;
};

class CClientDC : public CDC {
public:
    explicit CClientDC(CWnd* window);
    ~CClientDC() override;
};

class CBitmap : public CObject {
public:
    CBitmap();
    ~CBitmap() override;
    // Draws the bitmap resource of the current module; FALSE when there is none.
    BOOL LoadBitmap(UINT id);
    BOOL CreateBitmap(int cx, int cy);
    CSize GetSize() const;
    BOOL IsLoaded() const;
    hd::ui::detail::BitmapImpl* Impl() const { return m_impl.get(); }

private:
    std::unique_ptr<hd::ui::detail::BitmapImpl> m_impl;
};

constexpr UINT ILC_MASK = 0x0001;
constexpr UINT ILC_COLOR = 0x0000;
constexpr UINT ILC_COLOR8 = 0x0008;
constexpr UINT ILC_COLOR24 = 0x0018;
constexpr UINT ILD_NORMAL = 0x0000;
constexpr UINT ILD_TRANSPARENT = 0x0001;
constexpr UINT ILD_SELECTED = 0x0004;

// Images of one size; a bitmap added with a mask colour is cut into images of
// that width and the mask colour becomes transparent.
class CImageList : public CObject {
public:
    CImageList();
    ~CImageList() override;
    BOOL Create(int cx, int cy, UINT flags, int initial, int grow);
    BOOL Create(UINT bitmapId, int cx, int grow, COLORREF mask);
    // Index of the first image added, -1 on failure.
    int Add(CBitmap* bitmap, COLORREF mask);
    int GetImageCount() const;
    CSize GetImageSize() const;
    BOOL SetOverlayImage(int image, int overlay);
    int GetOverlayImage(int overlay) const;
    BOOL Draw(CDC* dc, int image, POINT at, UINT style);
    void DeleteImageList();
    hd::ui::detail::ImageListImpl* Impl() const { return m_impl.get(); }

private:
    std::unique_ptr<hd::ui::detail::ImageListImpl> m_impl;
};

// ---------------------------------------------------------------- menus

// A menu bar or pop-up menu. Items are addressed by command id (MF_BYCOMMAND,
// searched through the pop-ups) or position (MF_BYPOSITION).
class CMenu : public CObject {
public:
    CMenu();
    ~CMenu() override;
    CMenu(const CMenu&) = delete;
    CMenu& operator=(const CMenu&) = delete;

    // Builds a menu resource of the current module as a pop-up (its items are
    // the top-level entries); TrackPopupMenu of GetSubMenu(0) shows a context menu.
    BOOL LoadMenu(UINT id);
    BOOL CreatePopupMenu();
    BOOL DestroyMenu();
    HMENU GetSafeHmenu() const;
    static CMenu* FromHandle(HMENU menu);

    CMenu* GetSubMenu(int position);
    int GetMenuItemCount() const;
    UINT GetMenuItemID(int position) const; // 0 for a separator, -1 for a pop-up
    int GetMenuString(UINT item, CString& text, UINT flags) const;
    UINT GetMenuState(UINT item, UINT flags) const; // MF_* bits, or (UINT)-1 when there is no such item
    BOOL AppendMenu(UINT flags, UINT_PTR id = 0, LPCSTR text = nullptr);
    BOOL InsertMenu(UINT position, UINT flags, UINT_PTR id = 0, LPCSTR text = nullptr);
    BOOL ModifyMenu(UINT item, UINT flags, UINT_PTR id = 0, LPCSTR text = nullptr);
    BOOL DeleteMenu(UINT item, UINT flags);
    BOOL RemoveMenu(UINT item, UINT flags) { return DeleteMenu(item, flags); }
    UINT EnableMenuItem(UINT item, UINT flags);
    UINT CheckMenuItem(UINT item, UINT flags);
    // Shows the menu at a screen point; commands go to owner as WM_COMMAND
    // (TPM_RETURNCMD: returned instead). Runs a local event loop until chosen;
    // without a screen (NoScreen) nothing is chosen.
    BOOL TrackPopupMenu(UINT flags, int x, int y, CWnd* owner, LPCRECT = nullptr);

    hd::ui::detail::MenuImpl* Impl() const { return m_impl.get(); }

private:
    friend class CWnd;
    friend struct hd::ui::detail::MenuImpl;
    std::unique_ptr<hd::ui::detail::MenuImpl> m_impl;
};

// ---------------------------------------------------------------- standard command ids

constexpr UINT ID_FILE_NEW = 0xE100;
constexpr UINT ID_FILE_OPEN = 0xE101;
constexpr UINT ID_EDIT_CUT = 0xE123;
constexpr UINT ID_EDIT_PASTE = 0xE125;
constexpr UINT ID_APP_ABOUT = 0xE140;
constexpr UINT ID_APP_EXIT = 0xE141;
constexpr UINT ID_HELP_INDEX = 0xE142;
constexpr UINT ID_HELP_FINDER = 0xE143;
constexpr UINT ID_HELP_USING = 0xE144;
constexpr UINT ID_CONTEXT_HELP = 0xE145;
constexpr UINT ID_HELP = 0xE146;
constexpr UINT ID_DEFAULT_HELP = 0xE147;
constexpr UINT ID_INDICATOR_EXT = 0xE700;
constexpr UINT ID_INDICATOR_CAPS = 0xE701;
constexpr UINT ID_INDICATOR_NUM = 0xE702;
constexpr UINT ID_INDICATOR_SCRL = 0xE703;
constexpr UINT ID_VIEW_TOOLBAR = 0xE800;
constexpr UINT ID_VIEW_STATUS_BAR = 0xE801;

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
    void ClientToScreen(LPPOINT point) const;
    void ScreenToClient(LPPOINT point) const;
    void CenterWindow(CWnd* alternate = nullptr);
    DWORD GetStyle() const;
    BOOL ModifyStyle(DWORD remove, DWORD add);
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

// ---------------------------------------------------------------- controls

class CStatic : public CWnd {
protected:
    QWidget* CreateWidget(const CREATESTRUCT& cs, QWidget* parent) override;
    BOOL PaintsItself() const override { return FALSE; }
};

class CButton : public CWnd {
public:
    int GetCheck() const;
    void SetCheck(int check);

protected:
    QWidget* CreateWidget(const CREATESTRUCT& cs, QWidget* parent) override;
    BOOL PaintsItself() const override { return FALSE; }
};

constexpr UINT EN_SETFOCUS = 0x0100;
constexpr UINT EN_KILLFOCUS = 0x0200;
constexpr UINT EN_CHANGE = 0x0300;

class CEdit : public CWnd {
public:
    void SetSel(int start, int end);
    void LimitText(int max);

protected:
    QWidget* CreateWidget(const CREATESTRUCT& cs, QWidget* parent) override;
    BOOL PaintsItself() const override { return FALSE; }
};

// Tree control items and notifications.
#define TVI_ROOT (reinterpret_cast<HTREEITEM>(static_cast<std::intptr_t>(-0x10000)))
#define TVI_FIRST (reinterpret_cast<HTREEITEM>(static_cast<std::intptr_t>(-0x0FFFF)))
#define TVI_LAST (reinterpret_cast<HTREEITEM>(static_cast<std::intptr_t>(-0x0FFFE)))
#define TVI_SORT (reinterpret_cast<HTREEITEM>(static_cast<std::intptr_t>(-0x0FFFD)))
constexpr UINT TVIF_TEXT = 0x0001;
constexpr UINT TVIF_IMAGE = 0x0002;
constexpr UINT TVIF_PARAM = 0x0004;
constexpr UINT TVIF_STATE = 0x0008;
constexpr UINT TVIF_SELECTEDIMAGE = 0x0020;
constexpr UINT TVIS_SELECTED = 0x0002;
constexpr UINT TVIS_CUT = 0x0004;
constexpr UINT TVIS_DROPHILITED = 0x0008;
constexpr UINT TVIS_BOLD = 0x0010;
constexpr UINT TVIS_EXPANDED = 0x0020;
constexpr UINT TVIS_OVERLAYMASK = 0x0F00;
constexpr UINT INDEXTOOVERLAYMASK(UINT i) { return i << 8; }
constexpr UINT TVE_COLLAPSE = 0x0001;
constexpr UINT TVE_EXPAND = 0x0002;
constexpr UINT TVE_TOGGLE = 0x0003;
constexpr UINT TVGN_ROOT = 0x0000;
constexpr UINT TVGN_NEXT = 0x0001;
constexpr UINT TVGN_PREVIOUS = 0x0002;
constexpr UINT TVGN_PARENT = 0x0003;
constexpr UINT TVGN_CHILD = 0x0004;
constexpr UINT TVGN_CARET = 0x0009;
constexpr UINT TVSIL_NORMAL = 0;
constexpr UINT TVSIL_STATE = 2;
constexpr UINT TVHT_NOWHERE = 0x0001;
constexpr UINT TVHT_ONITEMICON = 0x0002;
constexpr UINT TVHT_ONITEMLABEL = 0x0004;
constexpr UINT TVHT_ONITEM = 0x0046;
constexpr UINT TVHT_ONITEMINDENT = 0x0008;
constexpr UINT TVHT_ONITEMRIGHT = 0x0020;
constexpr UINT TVN_SELCHANGED = static_cast<UINT>(-402);
constexpr UINT TVN_ITEMEXPANDING = static_cast<UINT>(-405);
constexpr UINT TVN_BEGINLABELEDIT = static_cast<UINT>(-410);
constexpr UINT TVN_ENDLABELEDIT = static_cast<UINT>(-411);
constexpr UINT TVN_KEYDOWN = static_cast<UINT>(-412);

struct TVITEMA {
    UINT mask = 0;
    HTREEITEM hItem = nullptr;
    UINT state = 0;
    UINT stateMask = 0;
    LPSTR pszText = nullptr;
    int cchTextMax = 0;
    int iImage = 0;
    int iSelectedImage = 0;
    int cChildren = 0;
    LPARAM lParam = 0;
};
using TVITEM = TVITEMA;

struct NMTREEVIEWA {
    NMHDR hdr;
    UINT action = 0;
    TVITEMA itemOld;
    TVITEMA itemNew;
    POINT ptDrag;
};
using NMTREEVIEW = NMTREEVIEWA;

struct NMTVDISPINFOA {
    NMHDR hdr;
    TVITEMA item;
};
using TV_DISPINFO = NMTVDISPINFOA;

// A tree of labelled items with data, a normal and a selected image from the
// normal image list, an overlay image and the bold, expanded and cut states.
// Notifications (TVN_*, NM_*) go to the parent as WM_NOTIFY, offered to the
// tree's own OnChildNotify first.
class CTreeCtrl : public CWnd {
public:
    BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id);

    CImageList* SetImageList(CImageList* images, int which);
    CImageList* GetImageList(int which) const;

    HTREEITEM InsertItem(LPCSTR text, HTREEITEM parent = TVI_ROOT, HTREEITEM after = TVI_LAST);
    HTREEITEM InsertItem(LPCSTR text, int image, int selectedImage, HTREEITEM parent = TVI_ROOT,
                         HTREEITEM after = TVI_LAST);
    HTREEITEM InsertItem(UINT mask, LPCSTR text, int image, int selectedImage, UINT state, UINT stateMask,
                         LPARAM data, HTREEITEM parent, HTREEITEM after);
    BOOL DeleteItem(HTREEITEM item);
    BOOL DeleteAllItems();

    CString GetItemText(HTREEITEM item) const;
    BOOL SetItemText(HTREEITEM item, LPCSTR text);
    DWORD_PTR GetItemData(HTREEITEM item) const;
    BOOL SetItemData(HTREEITEM item, DWORD_PTR data);
    BOOL GetItemImage(HTREEITEM item, int& image, int& selectedImage) const;
    BOOL SetItemImage(HTREEITEM item, int image, int selectedImage);
    UINT GetItemState(HTREEITEM item, UINT mask) const;
    BOOL SetItemState(HTREEITEM item, UINT state, UINT mask);
    BOOL GetItem(TVITEM* item) const;

    HTREEITEM GetRootItem() const;
    HTREEITEM GetChildItem(HTREEITEM item) const;
    HTREEITEM GetNextSiblingItem(HTREEITEM item) const;
    HTREEITEM GetPrevSiblingItem(HTREEITEM item) const;
    HTREEITEM GetParentItem(HTREEITEM item) const;
    HTREEITEM GetNextItem(HTREEITEM item, UINT code) const;
    HTREEITEM GetSelectedItem() const;
    BOOL ItemHasChildren(HTREEITEM item) const;
    UINT GetCount() const;

    BOOL SelectItem(HTREEITEM item);
    BOOL Expand(HTREEITEM item, UINT code);
    BOOL EnsureVisible(HTREEITEM item);
    BOOL SortChildren(HTREEITEM item);
    // Starts editing the label in place; the edit ends with TVN_ENDLABELEDIT,
    // whose answer TRUE keeps the new text.
    CEdit* EditLabel(HTREEITEM item);
    CEdit* GetEditControl() const;
    HTREEITEM HitTest(CPoint point, UINT* flags = nullptr) const;
    BOOL GetItemRect(HTREEITEM item, LPRECT rect, BOOL textOnly) const;

protected:
    QWidget* CreateWidget(const CREATESTRUCT& cs, QWidget* parent) override;
    BOOL PaintsItself() const override { return FALSE; }
};

// List boxes, combo boxes, list controls and progress bars.
constexpr int LB_ERR = -1;
constexpr int CB_ERR = -1;
constexpr DWORD LBS_SORT = 0x0002;
constexpr DWORD LBS_MULTIPLESEL = 0x0008;
constexpr DWORD LBS_EXTENDEDSEL = 0x0800;
constexpr DWORD CBS_SIMPLE = 0x0001;
constexpr DWORD CBS_DROPDOWN = 0x0002;
constexpr DWORD CBS_DROPDOWNLIST = 0x0003;
constexpr DWORD CBS_SORT = 0x0100;
constexpr UINT LBN_SELCHANGE = 1;
constexpr UINT LBN_DBLCLK = 2;
constexpr UINT CBN_SELCHANGE = 1;
constexpr UINT CBN_EDITCHANGE = 5;

class CListBox : public CWnd {
public:
    int AddString(LPCSTR text);
    int InsertString(int index, LPCSTR text);
    int DeleteString(UINT index);
    void ResetContent();
    int GetCount() const;
    int GetCurSel() const;
    int SetCurSel(int index);
    int GetText(int index, CString& text) const;
    int GetTextLen(int index) const;
    DWORD_PTR GetItemData(int index) const;
    int SetItemData(int index, DWORD_PTR data);
    int GetSel(int index) const;
    int SetSel(int index, BOOL select = TRUE);
    int GetSelCount() const;
    int GetSelItems(int max, LPINT items) const;
    int FindStringExact(int startAfter, LPCSTR text) const;

protected:
    QWidget* CreateWidget(const CREATESTRUCT& cs, QWidget* parent) override;
    BOOL PaintsItself() const override { return FALSE; }
};

class CComboBox : public CWnd {
public:
    int AddString(LPCSTR text);
    int InsertString(int index, LPCSTR text);
    int DeleteString(UINT index);
    void ResetContent();
    int GetCount() const;
    int GetCurSel() const;
    int SetCurSel(int index);
    void GetLBText(int index, CString& text) const;
    int GetLBTextLen(int index) const;
    DWORD_PTR GetItemData(int index) const;
    int SetItemData(int index, DWORD_PTR data);
    int FindStringExact(int startAfter, LPCSTR text) const;
    int SelectString(int startAfter, LPCSTR prefix);

protected:
    QWidget* CreateWidget(const CREATESTRUCT& cs, QWidget* parent) override;
    BOOL PaintsItself() const override { return FALSE; }
};

constexpr DWORD LVS_ICON = 0x0000;
constexpr DWORD LVS_REPORT = 0x0001;
constexpr DWORD LVS_SMALLICON = 0x0002;
constexpr DWORD LVS_LIST = 0x0003;
constexpr DWORD LVS_SINGLESEL = 0x0004;
constexpr DWORD LVS_SHOWSELALWAYS = 0x0008;
constexpr DWORD LVS_NOCOLUMNHEADER = 0x4000;
constexpr DWORD LVS_EX_GRIDLINES = 0x0001;
constexpr DWORD LVS_EX_FULLROWSELECT = 0x0020;
constexpr int LVCFMT_LEFT = 0x0000;
constexpr int LVCFMT_RIGHT = 0x0001;
constexpr int LVCFMT_CENTER = 0x0002;
constexpr UINT LVIS_FOCUSED = 0x0001;
constexpr UINT LVIS_SELECTED = 0x0002;
constexpr UINT LVNI_ALL = 0x0000;
constexpr UINT LVNI_SELECTED = 0x0002;
constexpr int LVSIL_NORMAL = 0;
constexpr int LVSIL_SMALL = 1;
constexpr UINT LVN_ITEMCHANGED = static_cast<UINT>(-101);
constexpr UINT LVN_COLUMNCLICK = static_cast<UINT>(-108);

struct NMLISTVIEW {
    NMHDR hdr;
    int iItem = -1;
    int iSubItem = 0;
    UINT uNewState = 0;
    UINT uOldState = 0;
    UINT uChanged = 0;
    POINT ptAction;
    LPARAM lParam = 0;
};

// Rows of texts in columns (the report view), with item data, a small image
// and selection. Notifications go to the parent as WM_NOTIFY.
class CListCtrl : public CWnd {
public:
    BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id);
    int InsertColumn(int column, LPCSTR heading, int format = LVCFMT_LEFT, int width = -1, int subItem = -1);
    BOOL DeleteColumn(int column);
    int GetColumnCount() const;
    BOOL SetColumnWidth(int column, int width);
    int GetColumnWidth(int column) const;
    int InsertItem(int index, LPCSTR text, int image = -1);
    BOOL SetItemText(int item, int subItem, LPCSTR text);
    CString GetItemText(int item, int subItem) const;
    BOOL DeleteItem(int item);
    BOOL DeleteAllItems();
    int GetItemCount() const;
    BOOL SetItemData(int item, DWORD_PTR data);
    DWORD_PTR GetItemData(int item) const;
    BOOL SetItemState(int item, UINT state, UINT mask);
    UINT GetItemState(int item, UINT mask) const;
    int GetNextItem(int start, UINT flags) const;
    UINT GetSelectedCount() const;
    BOOL EnsureVisible(int item, BOOL partialOk);
    CImageList* SetImageList(CImageList* images, int which);
    DWORD SetExtendedStyle(DWORD style);
    int HitTest(CPoint point, UINT* flags = nullptr) const;

protected:
    QWidget* CreateWidget(const CREATESTRUCT& cs, QWidget* parent) override;
    BOOL PaintsItself() const override { return FALSE; }
};

class CProgressCtrl : public CWnd {
public:
    void SetRange(short lower, short upper);
    void SetRange32(int lower, int upper);
    int SetPos(int pos);
    int GetPos() const;
    int OffsetPos(int delta);
    int SetStep(int step);
    int StepIt();

protected:
    QWidget* CreateWidget(const CREATESTRUCT& cs, QWidget* parent) override;
    BOOL PaintsItself() const override { return FALSE; }

private:
    int m_step = 10;
};

// ---------------------------------------------------------------- bars

constexpr UINT SBPS_NORMAL = 0x0000;
constexpr UINT SBPS_NOBORDERS = 0x0100;
constexpr UINT SBPS_POPOUT = 0x0200;
constexpr UINT SBPS_OWNERDRAW = 0x1000;
constexpr UINT SBPS_DISABLED = 0x04000000;
constexpr UINT SBPS_STRETCH = 0x08000000;
constexpr UINT ID_SEPARATOR = 0;
constexpr DWORD CBRS_TOP = 0x1000;
constexpr DWORD CBRS_BOTTOM = 0x8000;
constexpr DWORD CBRS_TOOLTIPS = 0x0010;
constexpr DWORD CBRS_FLYBY = 0x0020;
constexpr DWORD CBRS_SIZE_DYNAMIC = 0x0400;
constexpr DWORD TBSTYLE_FLAT = 0x0800;

class CControlBar : public CWnd {
public:
    // Runs the update-UI of every item with target (the frame).
    virtual void OnUpdateCmdUI(CFrameWnd* target, BOOL disableIfNoHandler) = 0;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
};

// Panes left to right: each with a command id, style and width in pixels. A
// pane of SBPS_STRETCH takes the width left over. Owner-drawn panes are drawn
// by whoever draws on the bar's DC; the bar keeps what is drawn until the
// panes move.
class CStatusBar : public CControlBar {
public:
    BOOL Create(CWnd* parent, DWORD style = WS_CHILD | WS_VISIBLE | CBRS_BOTTOM, UINT id = 0xE801);
    // Pane texts come from the string resources of the ids ("" for ID_SEPARATOR).
    BOOL SetIndicators(const UINT* ids, int count);
    int GetCount() const;
    UINT GetItemID(int index) const;
    int CommandToIndex(UINT id) const;
    void GetPaneInfo(int index, UINT& id, UINT& style, int& width) const;
    void SetPaneInfo(int index, UINT id, UINT style, int width);
    UINT GetPaneStyle(int index) const;
    void SetPaneStyle(int index, UINT style);
    BOOL SetPaneText(int index, LPCSTR text, BOOL update = TRUE);
    CString GetPaneText(int index) const;
    void GetItemRect(int index, LPRECT rect) const;
    void OnUpdateCmdUI(CFrameWnd* target, BOOL disableIfNoHandler) override;
    void OnPaint() override;

protected:
    QWidget* CreateWidget(const CREATESTRUCT& cs, QWidget* parent) override;
    BOOL PaintsItself() const override { return TRUE; }

private:
    struct Pane {
        UINT id = 0;
        UINT style = 0;
        int width = 0;
        std::string text;
    };
    std::vector<Pane> m_panes;
    friend class hd::ui::detail::Bridge;
};

class CToolBar : public CControlBar {
public:
    BOOL CreateEx(CWnd* parent, DWORD ctrlStyle = TBSTYLE_FLAT,
                  DWORD style = WS_CHILD | WS_VISIBLE | CBRS_TOP, UINT id = 0xE800);
    BOOL LoadToolBar(UINT id);
    int GetCount() const;
    UINT GetItemID(int index) const;
    int CommandToIndex(UINT id) const;
    BOOL IsButtonEnabled(UINT id) const;
    void OnUpdateCmdUI(CFrameWnd* target, BOOL disableIfNoHandler) override;

protected:
    QWidget* CreateWidget(const CREATESTRUCT& cs, QWidget* parent) override;
    BOOL PaintsItself() const override { return FALSE; }
};

// ---------------------------------------------------------------- frame, document, view

class CDocTemplate;

struct CCreateContext {
    std::function<CView*()> m_newView;
    CDocument* m_pCurrentDoc = nullptr;
    CDocTemplate* m_pNewDocTemplate = nullptr;
};

constexpr DWORD FWS_ADDTOTITLE = 0x00008000u;
constexpr UINT AFX_IDW_PANE_FIRST = 0xE900;

// A top-level window with a menu bar (the menu resource of its id), an icon,
// accelerators, control bars and a client view.
class CFrameWnd : public CWnd {
public:
    CFrameWnd();
    ~CFrameWnd() override;
    virtual BOOL LoadFrame(UINT resourceId, DWORD style = WS_OVERLAPPEDWINDOW | FWS_ADDTOTITLE,
                           CWnd* parent = nullptr, CCreateContext* context = nullptr);
    BOOL Create(LPCSTR className, LPCSTR title, DWORD style = WS_OVERLAPPEDWINDOW, const RECT& rect = RECT{},
                CWnd* parent = nullptr, LPCSTR menuName = nullptr, DWORD exStyle = 0,
                CCreateContext* context = nullptr);

    CView* GetActiveView() const;
    void SetActiveView(CView* view);
    CDocument* GetActiveDocument() const;
    void ShowControlBar(CControlBar* bar, BOOL show, BOOL delay);
    void InitialUpdateFrame(CDocument* document, BOOL makeVisible);
    // Runs the update-UI of the control bars now (done by the application when idle).
    void UpdateControlBars();
    virtual void RecalcLayout(BOOL notify = TRUE);
    void SetTitle(LPCSTR title) { m_strTitle = title; }
    CString GetTitle() const { return m_strTitle; }

    BOOL OnCmdMsg(UINT id, CCmdUI* pCmdUI) override;
    BOOL HasCommandHandler(UINT id) const override;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    BOOL PreTranslateMessage(MSG* msg) override;
    int OnCreate(LPCREATESTRUCT cs) override;
    void OnClose() override;
    void PostNcDestroy() override;
    virtual BOOL OnCreateClient(LPCREATESTRUCT cs, CCreateContext* context);

protected:
    QWidget* CreateWidget(const CREATESTRUCT& cs, QWidget* parent) override;
    BOOL PaintsItself() const override { return FALSE; }

    CString m_strTitle;
    UINT m_nIDHelp = 0;

private:
    CView* m_pActiveView = nullptr;
    std::vector<hd::ui::AccelTemplate> m_accel;
    std::vector<CControlBar*> m_bars;
    friend class CControlBar;
    friend class CStatusBar;
    friend class CToolBar;
    friend class hd::ui::detail::Bridge;
};

class CDocument : public CCmdTarget {
public:
    ~CDocument() override;
    virtual BOOL OnNewDocument();
    virtual void OnCloseDocument();
    virtual void DeleteContents() {}
    void AddView(CView* view);
    void RemoveView(CView* view);
    const std::vector<CView*>& Views() const { return m_views; }
    void UpdateAllViews(CView* sender, LPARAM hint = 0, CObject* hintObject = nullptr);
    void SetTitle(LPCSTR title) { m_strTitle = title; }
    const CString& GetTitle() const { return m_strTitle; }
    void SetModifiedFlag(BOOL modified = TRUE) { m_bModified = modified; }
    BOOL IsModified() const { return m_bModified; }
    CDocTemplate* GetDocTemplate() const { return m_pDocTemplate; }

private:
    friend class CSingleDocTemplate;
    std::vector<CView*> m_views;
    CString m_strTitle;
    BOOL m_bModified = FALSE;
    CDocTemplate* m_pDocTemplate = nullptr;
};

class CView : public CWnd {
public:
    ~CView() override;
    CDocument* GetDocument() const { return m_pDocument; }
    virtual void OnInitialUpdate();
    virtual void OnUpdate(CView* sender, LPARAM hint, CObject* hintObject);
    virtual void OnDraw(CDC* dc);
    int OnCreate(LPCREATESTRUCT cs) override;
    void OnPaint() override;
    void PostNcDestroy() override;
    BOOL OnCmdMsg(UINT id, CCmdUI* pCmdUI) override;
    BOOL HasCommandHandler(UINT id) const override;

protected:
    BOOL PaintsItself() const override { return TRUE; }

private:
    friend class CDocument;
    friend class CFrameWnd;
    CDocument* m_pDocument = nullptr;
};

class CDataExchange {
public:
    CDataExchange(CWnd* dialog, BOOL saveAndValidate) : m_pDlgWnd(dialog), m_bSaveAndValidate(saveAndValidate) {}
    CWnd* m_pDlgWnd;
    BOOL m_bSaveAndValidate;
};
// Attaches control to the dialog's control with the id (once).
void DDX_Control(CDataExchange* dx, int id, CWnd& control);
void DDX_Text(CDataExchange* dx, int id, CString& value);
void DDX_Check(CDataExchange* dx, int id, int& value);

// A view whose controls come from a dialog template.
class CFormView : public CView {
public:
    explicit CFormView(UINT templateId) : m_nIDTemplate(templateId) {}
    BOOL Create(LPCSTR className, LPCSTR windowName, DWORD style, const RECT& rect, CWnd* parent, UINT id,
                CCreateContext* context = nullptr) override;
    void OnInitialUpdate() override;
    virtual void DoDataExchange(CDataExchange* dx);
    BOOL UpdateData(BOOL saveAndValidate = TRUE);
    UINT GetTemplateId() const { return m_nIDTemplate; }

protected:
    QWidget* CreateWidget(const CREATESTRUCT& cs, QWidget* parent) override;
    BOOL PaintsItself() const override { return FALSE; }

private:
    UINT m_nIDTemplate;
};

class CDocTemplate : public CCmdTarget {
public:
    virtual CDocument* OpenDocumentFile(LPCSTR path, BOOL makeVisible = TRUE) = 0;
};

// One document, one frame, one view; the factories stand in for run-time classes.
class CSingleDocTemplate : public CDocTemplate {
public:
    CSingleDocTemplate(UINT resourceId, std::function<CDocument*()> newDocument, std::function<CFrameWnd*()> newFrame,
                       std::function<CView*()> newView);
    ~CSingleDocTemplate() override;
    CDocument* OpenDocumentFile(LPCSTR path, BOOL makeVisible = TRUE) override;
    CDocument* GetDocument() const { return m_pDocument; }
    void CloseAllDocuments();

private:
    UINT m_nIDResource;
    std::function<CDocument*()> m_newDocument;
    std::function<CFrameWnd*()> m_newFrame;
    std::function<CView*()> m_newView;
    CDocument* m_pDocument = nullptr;
    HWND m_frame = nullptr;
};

// ---------------------------------------------------------------- dialogs

// A dialog from a template of the current resource module. Modal with
// DoModal, or modeless with Create. The IDOK and IDCANCEL buttons call OnOK
// and OnCancel; a help request calls OnHelp.
class CDialog : public CWnd {
public:
    explicit CDialog(UINT templateId = 0, CWnd* parent = nullptr);
    ~CDialog() override;
    virtual std::intptr_t DoModal();
    BOOL Create(UINT templateId, CWnd* parent = nullptr);
    void EndDialog(int result);
    virtual BOOL OnInitDialog();
    virtual void OnOK();
    virtual void OnCancel();
    virtual void DoDataExchange(CDataExchange* dx);
    BOOL UpdateData(BOOL saveAndValidate = TRUE);
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    void OnClose() override;
    UINT GetTemplateId() const { return m_nIDTemplate; }
    BOOL IsModal() const { return m_bModal; }

protected:
    QWidget* CreateWidget(const CREATESTRUCT& cs, QWidget* parent) override;
    BOOL PaintsItself() const override { return FALSE; }

    UINT m_nIDTemplate;
    CWnd* m_pParentWnd;

private:
    BOOL BuildDialog(CWnd* parent);
    int m_nResult = IDCANCEL;
    BOOL m_bModal = FALSE;
};

// ---------------------------------------------------------------- property sheets

constexpr DWORD PSH_NOAPPLYNOW = 0x0080;
constexpr UINT ID_APPLY_NOW = 0x3021;
constexpr int PSBTN_OK = 1;
constexpr int PSBTN_CANCEL = 2;
constexpr int PSBTN_APPLYNOW = 3;

class CPropertySheet;

// One page of a property sheet, from a dialog template; its window is made
// when the page is first shown. The sheet calls OnSetActive and OnKillActive
// as pages change, OnApply for changed pages on OK and Apply, and OnOK or
// OnCancel of every page made when the sheet ends.
class CPropertyPage : public CDialog {
public:
    explicit CPropertyPage(UINT templateId, UINT captionId = 0);
    virtual BOOL OnSetActive();
    virtual BOOL OnKillActive();
    virtual BOOL OnApply();
    void OnOK() override;
    void OnCancel() override;
    void SetModified(BOOL changed = TRUE);
    BOOL IsModified() const { return m_bModified; }
    CPropertySheet* GetSheet() const { return m_pSheet; }
    CString GetCaption() const;

protected:
    QWidget* CreateWidget(const CREATESTRUCT& cs, QWidget* parent) override;

private:
    friend class CPropertySheet;
    CPropertySheet* m_pSheet = nullptr;
    UINT m_nIDCaption;
    BOOL m_bModified = FALSE;
};

// Pages on tabs with OK, Cancel and (unless PSH_NOAPPLYNOW) Apply. Modal with
// DoModal; modeless with Create, where OK and Cancel end the sheet's window.
class CPropertySheet : public CWnd {
public:
    explicit CPropertySheet(LPCSTR caption = nullptr, CWnd* parent = nullptr, UINT selectPage = 0);
    ~CPropertySheet() override;
    void AddPage(CPropertyPage* page);
    void RemovePage(int index);
    int GetPageCount() const { return static_cast<int>(m_pages.size()); }
    CPropertyPage* GetPage(int index) const;
    CPropertyPage* GetActivePage() const;
    int GetActiveIndex() const { return m_nActive; }
    BOOL SetActivePage(int index);
    BOOL SetActivePage(CPropertyPage* page);
    void SetTitle(LPCSTR title);
    virtual std::intptr_t DoModal();
    virtual BOOL Create(CWnd* parent = nullptr);
    BOOL PressButton(int button);
    void EndDialog(int result);
    virtual BOOL OnInitDialog();
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    void OnClose() override;
    // Enables the Apply button when a page has changes.
    void PageModified();

    struct {
        DWORD dwFlags = 0;
        UINT nStartPage = 0;
    } m_psh;

protected:
    QWidget* CreateWidget(const CREATESTRUCT& cs, QWidget* parent) override;
    BOOL PaintsItself() const override { return FALSE; }

private:
    BOOL BuildSheet(CWnd* parent);
    BOOL MakePage(int index);
    void OnTabChanged(int index);
    BOOL Apply();

    std::string m_caption;
    CWnd* m_pParentWnd;
    std::vector<CPropertyPage*> m_pages;
    int m_nActive = -1;
    int m_nResult = IDCANCEL;
    BOOL m_bModal = FALSE;
    BOOL m_bSwitching = FALSE;
};

// ---------------------------------------------------------------- common dialogs

constexpr DWORD OFN_READONLY = 0x00000001;
constexpr DWORD OFN_OVERWRITEPROMPT = 0x00000002;
constexpr DWORD OFN_HIDEREADONLY = 0x00000004;
constexpr DWORD OFN_PATHMUSTEXIST = 0x00000800;
constexpr DWORD OFN_FILEMUSTEXIST = 0x00001000;
constexpr DWORD PD_ALLPAGES = 0x00000000;
constexpr DWORD PD_RETURNDC = 0x00000100;

// The open or save-file dialog, through the UI service. The filter is MFC's:
// "Name (*.ext)|*.ext|...||".
class CFileDialog {
public:
    CFileDialog(BOOL openFileDialog, LPCSTR defaultExt = nullptr, LPCSTR fileName = nullptr,
                DWORD flags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, LPCSTR filter = nullptr, CWnd* parent = nullptr);
    virtual ~CFileDialog() = default;
    virtual std::intptr_t DoModal();
    CString GetPathName() const { return m_path; }
    CString GetFileName() const;
    CString GetFileExt() const;
    CString GetFileTitle() const;

    struct {
        DWORD Flags = 0;
    } m_ofn;

private:
    BOOL m_bOpen;
    CString m_defaultExt, m_fileName, m_filter, m_path;
    CWnd* m_pParent;
};

// The print dialog, through the UI service; on OK GetPrinterDC gives a printer
// DC that the caller deletes (DeleteDC).
class CPrintDialog {
public:
    explicit CPrintDialog(BOOL printSetupOnly, DWORD flags = PD_ALLPAGES, CWnd* parent = nullptr);
    virtual ~CPrintDialog();
    virtual std::intptr_t DoModal();
    HDC GetPrinterDC() const { return m_hDC; }
    // Hands the DC over to the caller (the dialog no longer deletes it).
    HDC DetachPrinterDC();

    struct {
        DWORD Flags = 0;
    } m_pd;

private:
    BOOL m_bSetupOnly;
    CWnd* m_pParent;
    HDC m_hDC = nullptr;
};

// Deletes a printer DC (ending an open document).
BOOL DeleteDC(HDC dc);

// ---------------------------------------------------------------- application

class CCommandLineInfo {
public:
    enum { FileNew, FileOpen, FilePrint, FilePrintTo, FileDDE, AppUnregister, FileNothing = -1 };
    virtual ~CCommandLineInfo() = default;
    // Called with each argument: flag without its leading '/' or '-'.
    virtual void ParseParam(LPCSTR param, BOOL flag, BOOL last);
    BOOL m_bShowSplash = TRUE;
    BOOL m_bRunEmbedded = FALSE;
    BOOL m_bRunAutomated = FALSE;
    int m_nShellCommand = FileNew;
    CString m_strFileName;
};

// The program. AfxWinMain makes the Qt application, calls InitInstance, runs
// the message loop when it returned TRUE, and ends with ExitInstance. While
// the loop runs, SIGTERM and SIGINT destroy the main window and end the loop.
class CWinApp : public CCmdTarget {
public:
    explicit CWinApp(LPCSTR appName = nullptr);
    ~CWinApp() override;

    virtual BOOL InitInstance();
    virtual int ExitInstance();
    virtual int Run();
    virtual BOOL PreTranslateMessage(MSG* msg);
    virtual BOOL OnIdle(long count);
    virtual void WinHelp(DWORD_PTR data, UINT command = HELP_CONTEXT);

    void ParseCommandLine(CCommandLineInfo& info);
    BOOL ProcessShellCommand(CCommandLineInfo& info);
    void AddDocTemplate(CDocTemplate* docTemplate);
    void OnFileNew();
    void SetRegistryKey(LPCSTR company) { m_strRegistryKey = company; }
    // The profile: HKEY_CURRENT_USER\Software\<registry key>\<application>\<section>.
    UINT GetProfileInt(LPCSTR section, LPCSTR entry, int nDefault) const;
    BOOL WriteProfileInt(LPCSTR section, LPCSTR entry, int value) const;
    CString GetProfileString(LPCSTR section, LPCSTR entry, LPCSTR defaultText = nullptr) const;
    BOOL WriteProfileString(LPCSTR section, LPCSTR entry, LPCSTR value) const;
    void LoadStdProfileSettings(UINT maxRecent = 4) { (void)maxRecent; }
    void Enable3dControls() {}
    CDocTemplate* GetDocTemplate() const { return m_templates.empty() ? nullptr : m_templates.front().get(); }

    BOOL OnCmdMsg(UINT id, CCmdUI* pCmdUI) override;

    CWnd* m_pMainWnd = nullptr;
    LPCSTR m_pszAppName = nullptr;
    LPCSTR m_pszHelpFilePath = nullptr;
    LPCSTR m_lpCmdLine = ""; // the arguments after the program name, joined by blanks
    int m_nCmdShow = SW_SHOW;
    HINSTANCE m_hInstance = nullptr;
    CString m_strRegistryKey;

private:
    friend int AfxWinMain(int argc, char** argv);
    std::string m_appName;
    std::string m_helpFile;
    std::string m_cmdLine;
    std::vector<std::string> m_args;
    std::vector<std::unique_ptr<CDocTemplate>> m_templates;
};

CWinApp* AfxGetApp();
CWnd* AfxGetMainWnd();
int AfxMessageBox(LPCSTR text, UINT type = MB_OK, UINT helpId = 0);
int AfxMessageBox(UINT stringId, UINT type = MB_OK, UINT helpId = 0);
// Runs the application object made by the program (a global CWinApp).
int AfxWinMain(int argc, char** argv);

namespace hd::ui {

// Makes the Qt application when there is none yet (tests, programs without a
// CWinApp); the font and style are fixed so that every run looks the same.
void EnsureApplication();
// Handles pending events (and deferred deletions) for up to ms milliseconds.
void ProcessEvents(int ms = 0);
// Pumps events until condition holds or ms pass; returns the condition.
bool WaitFor(const std::function<bool()>& condition, int ms = 5000);
// A window of a registered class that another process of this user shows
// (found through the class's local socket), or null.
HWND FindWindowInOtherProcess(LPCSTR className);
// Saves a picture of the window as PNG; false when it cannot be written.
bool SaveWindowPng(HWND window, const std::string& path);
// Saves <name>.png of the window into $HELMDECK_SCREENSHOT_DIR when that is set.
void SaveScreenshotIfAsked(HWND window, const std::string& name);
// Delivers a key press or mouse press to the window as input would (through
// the application's PreTranslateMessage); for tests.
void SimulateKeyPress(HWND window, UINT virtualKey);
void SimulateMouseClick(HWND window, POINT clientPoint, BOOL right = FALSE);

// What was printed on a recording printer DC (made by MakeRecordingPrinterDC).
struct PrintedText {
    int x = 0, y = 0;
    std::string text;
};
struct PrintRecording {
    int documents = 0; // StartDoc calls
    std::string documentName;
    bool ended = false; // EndDoc after the last StartDoc
    std::vector<std::vector<PrintedText>> pages;
};
// A printer DC of a page of width x height device pixels that keeps what is
// printed; the caller deletes it with DeleteDC.
HDC MakeRecordingPrinterDC(int width = 2480, int height = 3508, int dpi = 300);
// The record of a recording printer DC, or null for other DCs.
const PrintRecording* PrintRecordingOf(HDC dc);
// A printer DC that writes the document as PDF into a file.
HDC MakePdfPrinterDC(const std::string& path);
// When set, TrackPopupMenu asks this function (after the owner's update-UI)
// instead of showing the menu: it returns the chosen command id or 0.
std::function<UINT(CMenu*)>& PopupMenuHandler();

} // namespace hd::ui

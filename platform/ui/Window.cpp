// Windows: creation, messages and their handlers, geometry, timers, and the
// plain calls on window handles.
#include "platform/ui/UiService.h"
#include "platform/ui/UiInternal.h"

#include <QCursor>

#include "platform/win32/Clock.h"
#include "platform/win32/LastError.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <cstring>

using namespace hd::ui::detail;

namespace {

// Windows built on Qt widgets, with the message interface of the Windows API on top. CreateEx
// fills a CREATESTRUCT, lets PreCreateWindow change it, makes a widget and hands it to
// CreateFromWidget, which registers the handle before it sends WM_CREATE. A message reaching
// WindowProc goes to a mapped handler if there is one, else to the matching virtual handler, and
// what those leave goes to DefWindowProc. The handle and the widget pointer are set together at
// creation and cleared at teardown, so methods test the widget before using it. The plain calls at
// the end look a handle up, and some of them ask another process over its socket when the handle
// is a remote one.
QRect ScreenArea()
{
    // The available geometry leaves out what the desktop reserves, such as a task bar. With no
    // screen, a fixed area keeps the sizes worked out from it above zero.
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
}

// Three quarters of the screen's width and height.
QSize DefaultWindowSize()
{
    const QRect area = ScreenArea();
    // On the fallback area of 1024 by 768 this gives 768 by 576.
    return QSize(area.width() * 3 / 4, area.height() * 3 / 4);
}

// An eighth of the screen in from its top left corner, moved back so that a
// window of this size stays on the screen where it can.
QPoint DefaultWindowPosition(QSize size)
{
    const QRect area = ScreenArea();
    int x = area.left() + area.width() / 8;
    int y = area.top() + area.height() / 8;
    // With an area 1024 wide starting at 0, x begins at 128. A window 1000 wide moves it back to
    // 24; one 1100 wide would give -76, and the outer max holds it at 0, so the title bar's left
    // end stays in reach.
    x = std::max(area.left(), std::min(x, area.left() + area.width() - size.width()));
    y = std::max(area.top(), std::min(y, area.top() + area.height() - size.height()));
    return QPoint(x, y);
}

// The size of a window's widget for a window size: a top-level window's frame
// (title bar and borders, where the platform draws them) is part of its size,
// as GetWindowRect reports it.
QSize ClientSizeFor(QWidget* w, int cx, int cy)
{
    // Callers work sizes out by subtracting corners, so a rectangle turned inside out arrives here
    // negative and counts as zero.
    QSize size(std::max(cx, 0), std::max(cy, 0));
    if (w->isWindow()) {
        // The frame is what the outer size has over the inner one. With a frame adding 8 by 27, a
        // window size of 400 by 300 leaves 392 by 273 for the widget; a child has no frame and
        // keeps the size given.
        const QSize frame = w->frameGeometry().size() - w->size();
        size = (size - frame).expandedTo(QSize(0, 0));
    }
    return size;
}

} // namespace

// ---------------------------------------------------------------- CWnd

CWnd::CWnd() : m_impl(std::make_unique<WndImpl>()) {}

// Takes the window down if it still exists. An object whose handle was already cleared, such as
// the wrapper that SubclassDlgItem empties, skips this and leaves the widget alone.
CWnd::~CWnd()
{
    ForgetNcDestroy(this);
    if (m_hWnd) {
        m_impl->destroying = true;
        // The timers are children of the widget. Deleting them first takes them off its child
        // list, so the widget's own deletion does not meet them again.
        for (auto& [id, timer] : m_impl->timers)
            delete timer;
        m_impl->timers.clear();
        // The handle and the widget pointer go before the widget is deleted, because Qt can still
        // deliver events during that deletion and they must not find this half-destroyed object.
        Unregister(m_hWnd);
        m_hWnd = nullptr;
        QWidget* widget = m_impl->widget;
        m_impl->widget = nullptr;
        delete widget;
    }
}

// A remote handle stands for a window of another process, which has no CWnd here, so it gives null
// like an unknown one.
CWnd* CWnd::FromHandle(HWND window) { return IsRemote(window) ? nullptr : Lookup(window); }

QWidget* CWnd::Widget() const { return m_impl->widget; }

BOOL CWnd::PaintsItself() const { return TRUE; }

QWidget* CWnd::CreateWidget(const CREATESTRUCT& cs, QWidget* parent)
{
    auto* widget = new QWidget(parent);
    // WS_CHILD without a parent widget also ends up top-level, since there is nothing to lie in.
    // Qt keeps the parent link of a top-level widget, so such a window is still deleted with its
    // owner.
    if (!parent || !(cs.style & WS_CHILD)) {
        // A window that is not a child is a top-level window, owned by its parent if it has one.
        Qt::WindowFlags flags = Qt::Window;
        // Only a pop-up without caption bits loses its frame; an overlapped window keeps it
        // whatever its caption bits say.
        if ((cs.style & WS_POPUP) && !(cs.style & WS_CAPTION))
            flags |= Qt::FramelessWindowHint;
        widget->setWindowFlags(flags);
    }
    widget->setAutoFillBackground(true);
    return widget;
}

// Returns FALSE, with no widget made, when the object already has a window or PreCreateWindow
// refuses. A failure after that comes from CreateWidget or from WM_CREATE.
BOOL CWnd::CreateEx(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y, int cx, int cy,
                    HWND parent, UINT id, LPVOID param)
{
    hd::ui::EnsureApplication();
    if (m_hWnd)
        return FALSE;
    CREATESTRUCT cs;
    cs.dwExStyle = exStyle;
    cs.lpszClass = className;
    cs.lpszName = windowName;
    cs.style = static_cast<LONG>(style);
    cs.x = x, cs.y = y, cs.cx = cx, cs.cy = cy;
    cs.hwndParent = parent;
    // As in the Windows API, a child's control id travels in the menu field; CreateFromWidget
    // reads it back from there.
    cs.hMenu = reinterpret_cast<HMENU>(static_cast<std::uintptr_t>(id));
    cs.lpCreateParams = param;
    if (!PreCreateWindow(cs))
        return FALSE;
    // From here on the values come from cs and not from the arguments, because PreCreateWindow may
    // have changed them. A parent handle that finds no window gives no parent, and so a top-level
    // widget.
    CWnd* parentWnd = cs.hwndParent ? Lookup(cs.hwndParent) : nullptr;
    QWidget* widget = CreateWidget(cs, parentWnd ? parentWnd->Widget() : nullptr);
    if (!widget)
        return FALSE;
    return CreateFromWidget(widget, cs);
}

// Makes a child window in any case, by adding WS_CHILD. The corners become a size: 10, 20, 110, 70
// gives a window of 100 by 50 at 10, 20. The context reaches OnCreate as lpCreateParams.
BOOL CWnd::Create(LPCSTR className, LPCSTR windowName, DWORD style, const RECT& rect, CWnd* parent, UINT id,
                  CCreateContext* context)
{
    return CreateEx(0, className, windowName, style | WS_CHILD, rect.left, rect.top, rect.right - rect.left,
                    rect.bottom - rect.top, parent ? parent->m_hWnd : nullptr, id, context);
}

// Ties an existing widget to this object, which deletes it from then on. The order matters: the
// handle must exist before Hook gets it, and size, position and properties are set before
// WM_CREATE so that its handler finds a usable window.
BOOL CWnd::CreateFromWidget(QWidget* widget, CREATESTRUCT& cs)
{
    m_impl->widget = widget;
    m_impl->className = cs.lpszClass ? cs.lpszClass : "";
    m_impl->style = static_cast<DWORD>(cs.style);
    // Only a child has a control id. For other windows the field is not taken as an id, and the id
    // is 0.
    m_impl->id = (cs.style & WS_CHILD) ? static_cast<int>(reinterpret_cast<std::uintptr_t>(cs.hMenu)) : 0;
    m_hWnd = Register(this);
    // GetDlgItem searches the widgets by this property, so a control without it cannot be found by
    // its id.
    widget->setProperty("hd_ctrlid", m_impl->id);
    Hook(widget, m_hWnd);
    ApplyClass(widget, m_impl->className);
    // Children take their font from the parent widget through Qt, so only a widget without a
    // parent needs one, and only if none was set on it before.
    if (!widget->parentWidget() && !widget->testAttribute(Qt::WA_SetFont))
        widget->setFont(hd::ui::detail::UiFont());
    if (cs.lpszName && !(cs.style & WS_CHILD))
        widget->setWindowTitle(QString::fromLatin1(cs.lpszName));
    // An overlapped window left to the default gets a useful size and a place on
    // the screen, as the program would see elsewhere.
    const bool overlapped = widget->isWindow() && !(static_cast<DWORD>(cs.style) & (WS_CHILD | WS_POPUP));
    // A width or height of zero or less leaves the widget the size it has. CW_USEDEFAULT is tested
    // first because it is a special value and not a width.
    if (cs.cx != CW_USEDEFAULT && cs.cx > 0 && cs.cy > 0)
        widget->resize(cs.cx, ClosedComboHeight(widget, cs.cy));
    else if (overlapped && cs.cx == CW_USEDEFAULT)
        widget->resize(DefaultWindowSize());
    // The position 0, 0 counts as not given and leaves the widget where it is. The default
    // position is worked out from the widget's size, so this has to come after the resizing.
    if (cs.x != CW_USEDEFAULT && (cs.x || cs.y))
        widget->move(cs.x, cs.y);
    else if (overlapped && cs.x == CW_USEDEFAULT)
        widget->move(DefaultWindowPosition(widget->size()));
    // Other processes find the window from the moment it exists, its own
    // WM_CREATE included (where a program may announce it).
    if (widget->isWindow() && IsRegisteredClass(m_impl->className))
        PublishClass(m_impl->className);
    // A handler that returns -1 refuses the window, and the creation is undone. The handler gets
    // the same cs, with the changes PreCreateWindow made.
    if (WindowProc(WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
        EndWindow(this, true);
        return FALSE;
    }
    // The handler may have ended the window itself while still returning something other than -1;
    // then there is nothing left to show.
    if (!m_hWnd)
        return FALSE;
    if (cs.style & WS_VISIBLE)
        widget->show();
    else if (cs.style & WS_CHILD)
        widget->setVisible(false);
    return TRUE;
}

// TRUE does not always mean that the window is already gone: when modal loops run over it, the end
// is put off and the handle is still set on return.
BOOL CWnd::DestroyWindow()
{
    if (!m_hWnd)
        return FALSE;
    // Closed from outside while dialogs run over it: they end first, and the
    // window after them, never under a handler that is still running.
    if (CloseAfterModalLoops(this))
        return TRUE;
    EndWindow(this, true);
    return TRUE;
}

// Moves an existing control's window into this object, which must not have a window yet. Asking
// again for the control this object already holds succeeds without a change.
BOOL CWnd::SubclassDlgItem(UINT id, CWnd* parent)
{
    CWnd* control = parent ? parent->GetDlgItem(static_cast<int>(id)) : nullptr;
    if (!control || control == this || m_hWnd)
        return control == this;
    // This object takes over the control's window; the layer's wrapper goes.
    std::swap(m_impl, control->m_impl);
    m_hWnd = control->m_hWnd;
    // The old wrapper must lose its handle before it is deleted, or its destructor would
    // unregister the window and delete the widget now held here.
    control->m_hWnd = nullptr;
    m_impl->temporary = false;
    control->m_impl->temporary = true;
    // The handle keeps its value and only the object behind it changes, so handles stored
    // elsewhere, for example in a timer's callback, now lead to this object.
    Rebind(m_hWnd, this);
    delete control;
    return TRUE;
}

// A mapped handler goes ahead of the virtual one for the same message, and its result is final:
// neither the virtual handler nor DefWindowProc runs after it. Mapping a message again replaces
// the earlier handler.
void CWnd::MapMessage(UINT message, std::function<LRESULT(WPARAM, LPARAM)> handler)
{
    m_messages[message] = std::move(handler);
}

// One handler for each pair of control id and code. It serves WM_COMMAND as well as WM_NOTIFY; for
// WM_COMMAND the header it gets is null, so a handler used for both must test it.
void CWnd::MapNotify(UINT id, UINT code, std::function<void(NMHDR*, LRESULT*)> handler)
{
    m_notifies[{id, code}] = std::move(handler);
}

namespace hd::ui::detail {

// Runs the window procedure where an exception must not travel on, such as a callback that Qt's
// event loop calls. The user sees the error in a box, the message counts as answered with 0, and
// the program goes on.
LRESULT CallWindowProcSafely(CWnd* window, UINT message, WPARAM wParam, LPARAM lParam)
{
    try {
        return window->WindowProc(message, wParam, lParam);
    } catch (const std::exception& e) {
        // An exception with an empty text gets a general sentence, so the box is never blank.
        const std::string text = *e.what() ? e.what() : "An unexpected error occurred.";
        hd::ui::GetUiService()->MessageBox(nullptr, text, std::string(), MB_OK | MB_ICONSTOP);
    } catch (...) {
        hd::ui::GetUiService()->MessageBox(nullptr, "An unexpected error occurred.", std::string(),
                                           MB_OK | MB_ICONSTOP);
    }
    return 0;
}

} // namespace hd::ui::detail

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    auto mapped = m_messages.find(message);
    if (mapped != m_messages.end())
        return mapped->second(wParam, lParam);
    switch (message) {
    case WM_CREATE: return OnCreate(reinterpret_cast<LPCREATESTRUCT>(lParam));
    case WM_DESTROY: OnDestroy(); return 0;
    case WM_CLOSE: OnClose(); return 0;
    case WM_PAINT: OnPaint(); return 0;
    // The size comes packed in one value: 800 by 600 has 800 in the low word and 600 in the high
    // word.
    case WM_SIZE: OnSize(static_cast<UINT>(wParam), LOWORD(lParam), HIWORD(lParam)); return 0;
    case WM_TIMER: OnTimer(wParam); return 0;
    case WM_COPYDATA:
        return OnCopyData(FromHandle(reinterpret_cast<HWND>(wParam)), reinterpret_cast<COPYDATASTRUCT*>(lParam));
    case WM_GETMINMAXINFO: OnGetMinMaxInfo(reinterpret_cast<MINMAXINFO*>(lParam)); return 0;
    case WM_CONTEXTMENU:
        // These macros read the halves as signed numbers, which LOWORD and HIWORD do not. A point
        // on a screen left of the main one has a negative x and has to stay negative.
        OnContextMenu(FromHandle(reinterpret_cast<HWND>(wParam)), CPoint(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)));
        return 0;
    case WM_SETFOCUS: OnSetFocus(nullptr); return 0;
    case WM_KEYDOWN: OnKeyDown(static_cast<UINT>(wParam), 1, 0); return 0;
    case WM_LBUTTONDOWN:
        OnLButtonDown(static_cast<UINT>(wParam), CPoint(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)));
        return 0;
    case WM_LBUTTONDBLCLK:
        OnLButtonDblClk(static_cast<UINT>(wParam), CPoint(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)));
        return 0;
    case WM_RBUTTONDOWN:
        OnRButtonDown(static_cast<UINT>(wParam), CPoint(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)));
        return 0;
    case WM_COMMAND:
        // A command that OnCommand does not take falls through to the default handling, as does a
        // notification that OnNotify leaves.
        if (OnCommand(wParam, lParam))
            return 0;
        break;
    case WM_NOTIFY: {
        // The handler may leave the result alone, so it starts at 0, and that is what the sender
        // then gets.
        LRESULT result = 0;
        if (OnNotify(wParam, lParam, &result))
            return result;
        break;
    }
    default: break;
    }
    return DefWindowProc(message, wParam, lParam);
}

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    // A press that reaches the default handling is left to the control's widget.
    if (message == WM_LBUTTONDOWN || message == WM_LBUTTONDBLCLK || message == WM_RBUTTONDOWN)
        ++m_impl->pressesToDefault;
    if (message == WM_CHAR)
        return hd::ui::detail::DefaultEditChar(this, wParam);
    // Context menus and help requests that a child leaves go to its parent.
    if (message == WM_CONTEXTMENU || (message == WM_HELP && Widget() && !Widget()->isWindow())) {
        // The climb goes one parent at a time and ends at a top-level window, for which GetParent
        // gives null. The parameters stay as they are, so the parent still sees which window the
        // message began with.
        if (CWnd* parent = GetParent())
            return parent->SendMessage(message, wParam, lParam);
    }
    return 0;
}

LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    return ::SendMessageA(m_hWnd, message, wParam, lParam);
}

BOOL CWnd::PostMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    return ::PostMessageA(m_hWnd, message, wParam, lParam);
}

BOOL CWnd::PreCreateWindow(CREATESTRUCT&) { return TRUE; }

// FALSE means the message was not used up here and is to be dispatched as usual.
BOOL CWnd::PreTranslateMessage(MSG*) { return FALSE; }

// Offers a command to the control that sent it, then to the handlers mapped for its id and code,
// then to the command route. The first to take it ends the search.
BOOL CWnd::OnCommand(WPARAM wParam, LPARAM lParam)
{
    const UINT id = LOWORD(wParam);
    const UINT code = HIWORD(wParam);
    // Only a control puts its handle in lParam; menu items and accelerators send 0 there.
    if (lParam) {
        LRESULT result = 0;
        CWnd* control = FromHandle(reinterpret_cast<HWND>(lParam));
        if (control && control->OnChildNotify(WM_COMMAND, wParam, lParam, &result))
            return TRUE;
    }
    auto it = m_notifies.find({id, code});
    if (it != m_notifies.end()) {
        LRESULT result = 0;
        // WM_COMMAND carries no notification header, hence the null, and the handler's result is
        // dropped because the message has none to return.
        it->second(nullptr, &result);
        return TRUE;
    }
    // A menu item (code 0) and an accelerator (code 1, no control) are commands.
    if (code == 0 || (code == 1 && !lParam))
        return OnCmdMsg(id, nullptr);
    return FALSE;
}

// As with commands, the control itself is asked before the handlers mapped here. The id and code
// come from the header and not from wParam, and a message without a header is left unhandled.
BOOL CWnd::OnNotify(WPARAM, LPARAM lParam, LRESULT* result)
{
    auto* header = reinterpret_cast<NMHDR*>(lParam);
    if (!header)
        return FALSE;
    CWnd* control = FromHandle(header->hwndFrom);
    if (control && control->OnChildNotify(WM_NOTIFY, 0, lParam, result))
        return TRUE;
    auto it = m_notifies.find({static_cast<UINT>(header->idFrom), header->code});
    if (it != m_notifies.end()) {
        it->second(header, result);
        return TRUE;
    }
    return FALSE;
}

// FALSE passes the notification on to the parent's handlers. A control class that wants its own
// notifications overrides this and returns TRUE for those it keeps.
BOOL CWnd::OnChildNotify(UINT, WPARAM, LPARAM, LRESULT*) { return FALSE; }
void CWnd::PostNcDestroy() {}
// Any result other than -1 lets the creation go on.
int CWnd::OnCreate(LPCREATESTRUCT) { return 0; }
void CWnd::OnDestroy() {}
// Closing destroys the window unless a class overrides this, for example to ask the user or only
// to hide it.
void CWnd::OnClose() { DestroyWindow(); }
void CWnd::OnPaint() { CPaintDC dc(this); }
void CWnd::OnSize(UINT, int, int) {}
void CWnd::OnTimer(UINT_PTR) {}
BOOL CWnd::OnCopyData(CWnd*, COPYDATASTRUCT*) { return FALSE; }
void CWnd::OnGetMinMaxInfo(MINMAXINFO*) {}
// Hands the menu request to the parent with this window's own handle as the sender. A request that
// climbs several levels therefore names the nearest child at each one, unlike the forwarding in
// DefWindowProc, which keeps the first sender.
void CWnd::OnContextMenu(CWnd*, CPoint point)
{
    if (CWnd* parent = GetParent())
        parent->SendMessage(WM_CONTEXTMENU, reinterpret_cast<WPARAM>(m_hWnd), MAKELPARAM(point.x, point.y));
}
void CWnd::OnSetFocus(CWnd*) {}
void CWnd::OnKeyDown(UINT, UINT, UINT) {}
// A press that a handler leaves to the base class gets the default handling,
// the control's own (selecting an item, moving the caret).
void CWnd::OnLButtonDown(UINT flags, CPoint point) { DefWindowProc(WM_LBUTTONDOWN, flags, MAKELPARAM(point.x, point.y)); }
void CWnd::OnLButtonDblClk(UINT flags, CPoint point)
{
    DefWindowProc(WM_LBUTTONDBLCLK, flags, MAKELPARAM(point.x, point.y));
}
void CWnd::OnRButtonDown(UINT flags, CPoint point) { DefWindowProc(WM_RBUTTONDOWN, flags, MAKELPARAM(point.x, point.y)); }

BOOL CWnd::ShowWindow(int command) { return ::ShowWindow(m_hWnd, command); }

// Qt's update only schedules a repaint, which comes when control returns to the event loop. The
// result tells whether the window exists.
BOOL CWnd::UpdateWindow()
{
    if (QWidget* w = Widget())
        w->update();
    return m_hWnd != nullptr;
}

void CWnd::Invalidate(BOOL)
{
    if (QWidget* w = Widget())
        w->update();
}

BOOL CWnd::IsWindowVisible() const { return Widget() && Widget()->isVisible(); }
BOOL CWnd::IsIconic() const { return Widget() && Widget()->isMinimized(); }
BOOL CWnd::IsWindowEnabled() const { return Widget() && Widget()->isEnabled(); }

// The result is the earlier state, TRUE if the window was disabled, and not success. Qt also
// counts a child of a disabled parent as disabled.
BOOL CWnd::EnableWindow(BOOL enable)
{
    QWidget* w = Widget();
    if (!w)
        return FALSE;
    const BOOL wasDisabled = !w->isEnabled();
    w->setEnabled(enable != FALSE);
    return wasDisabled;
}

void CWnd::SetWindowText(LPCSTR text) { ::SetWindowTextA(m_hWnd, text); }

void CWnd::GetWindowText(CString& text) const
{
    // One place more than the length, for the closing zero that GetWindowTextA writes; the zero is
    // cut off again below. For "OK" the buffer has 3 bytes and ends at 2.
    std::string buffer(static_cast<std::size_t>(GetWindowTextLength()) + 1, '\0');
    const int n = ::GetWindowTextA(m_hWnd, buffer.data(), static_cast<int>(buffer.size()));
    buffer.resize(static_cast<std::size_t>(n));
    text = CString(buffer);
}

int CWnd::GetWindowTextLength() const
{
    QWidget* w = Widget();
    // Counted after the conversion to Latin-1, the one GetWindowTextA uses, so that a buffer made
    // from this length fits the copied text.
    return w ? static_cast<int>(WidgetText(w).toLatin1().size()) : 0;
}

// The client area starts at 0, 0, so right and bottom are its width and height. Without a widget
// the rectangle is empty.
void CWnd::GetClientRect(LPRECT rect) const
{
    *rect = RECT{};
    if (QWidget* w = Widget()) {
        rect->right = w->width();
        rect->bottom = w->height();
    }
}

void CWnd::GetWindowRect(LPRECT rect) const
{
    *rect = RECT{};
    if (QWidget* w = Widget()) {
        // For a top-level window pos is the corner of the frame, and the frame's size goes with
        // it. A child's pos is relative to its parent and has to be mapped to the screen.
        const QPoint p = w->isWindow() ? w->pos() : w->mapToGlobal(QPoint(0, 0));
        const QSize s = w->isWindow() ? w->frameGeometry().size() : w->size();
        rect->left = p.x();
        rect->top = p.y();
        // Right and bottom lie one past the last pixel: a window at 100 with a width of 200 gives
        // 300. QRect::right would give 299.
        rect->right = p.x() + s.width();
        rect->bottom = p.y() + s.height();
    }
}

namespace {

// A window of a fixed size (a dialog from its template) takes the new size as
// its fixed one: programs resize such windows, users do not.
void Resize(QWidget* w, QSize size)
{
    // Equal limits mark a fixed size. A plain resize would be held to the old limits, so both have
    // to move with the new size.
    if (w->isWindow() && w->minimumSize() == w->maximumSize()) {
        w->setFixedSize(size);
    } else {
        // The limits a window gives for sizing by hand do not bound the
        // program's own sizing; they are asked again once it has its size.
        if (w->isWindow())
            w->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        w->resize(size.width(), ClosedComboHeight(w, size.height()));
    }
}

} // namespace

// The position is on the screen for a top-level window and in the parent for a child. The size is
// that of the whole window, frame included, so it is reduced to the widget's size first.
void CWnd::MoveWindow(int x, int y, int cx, int cy, BOOL)
{
    if (QWidget* w = Widget()) {
        w->move(x, y);
        Resize(w, ClientSizeFor(w, cx, cy));
    }
}

void CWnd::MoveWindow(LPCRECT rect, BOOL repaint)
{
    MoveWindow(rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top, repaint);
}

BOOL CWnd::SetWindowPos(const CWnd*, int x, int y, int cx, int cy, UINT flags)
{
    QWidget* w = Widget();
    if (!w)
        return FALSE;
    // Each flag works alone: with SWP_NOMOVE x and y are not read, and with SWP_NOSIZE cx and cy
    // are not.
    if (!(flags & SWP_NOMOVE))
        w->move(x, y);
    if (!(flags & SWP_NOSIZE))
        Resize(w, ClientSizeFor(w, cx, cy));
    return TRUE;
}

void CWnd::BringWindowToTop()
{
    if (QWidget* w = Widget())
        w->raise();
}

void CWnd::ClientToScreen(LPPOINT point) const
{
    if (QWidget* w = Widget()) {
        const QPoint p = w->mapToGlobal(QPoint(point->x, point->y));
        point->x = p.x();
        point->y = p.y();
    }
}

void CWnd::ScreenToClient(LPPOINT point) const
{
    if (QWidget* w = Widget()) {
        const QPoint p = w->mapFromGlobal(QPoint(point->x, point->y));
        point->x = p.x();
        point->y = p.y();
    }
}

void CWnd::CenterWindow(CWnd* alternate)
{
    QWidget* w = Widget();
    if (!w)
        return;
    if (!w->isWindow()) {
        // A child window is centred in its parent.
        if (QWidget* parent = w->parentWidget())
            w->move(parent->rect().center() - QPoint(w->width() / 2, w->height() / 2));
        return;
    }
    // A pop-up is centred over its owner's top-level window (a view or a page
    // given as the owner stands for the window it lies in), over the screen
    // when it has none or the owner is not shown; it is kept on the screen.
    QWidget* owner = alternate && alternate->Widget() ? alternate->Widget()->window()
                     : w->parentWidget()                ? w->parentWidget()->window()
                                                        : nullptr;
    // The alternate may be this window or a control in it, and centring a window over itself would
    // mean nothing; the screen is used instead.
    if (owner == w)
        owner = nullptr;
    // The owner's screen comes first, so that with several screens a dialog opens on the one its
    // owner is on.
    QScreen* screen = owner && owner->screen() ? owner->screen() : w->screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    const QRect desk = screen ? screen->availableGeometry() : QRect();
    const QRect area = owner && owner->isVisible() ? owner->frameGeometry() : desk;
    if (area.isEmpty())
        return;
    // The outer size counts, so that the title bar is centred and kept on the screen too.
    const QSize size = w->frameGeometry().size().expandedTo(w->size());
    QPoint at = area.center() - QPoint(size.width() / 2, size.height() / 2);
    if (!desk.isEmpty()) {
        // QRect::right is the last pixel inside, hence the 1. On a desk from 0 to 1023 a window
        // 300 wide can start at 724 at most. If it is wider than the desk, the left edge wins.
        at.setX(std::max(desk.left(), std::min(at.x(), desk.right() + 1 - size.width())));
        at.setY(std::max(desk.top(), std::min(at.y(), desk.bottom() + 1 - size.height())));
    }
    w->move(at);
}

DWORD CWnd::GetStyle() const
{
    // These three bits change while the window lives, so the stored ones are dropped and read
    // afresh from the widget. A window created with WS_VISIBLE and hidden since is reported
    // without it.
    DWORD style = m_impl->style & ~(WS_VISIBLE | WS_DISABLED | WS_MINIMIZE);
    if (QWidget* w = Widget()) {
        if (w->isVisible())
            style |= WS_VISIBLE;
        if (!w->isEnabled())
            style |= WS_DISABLED;
        if (w->isMinimized())
            style |= WS_MINIMIZE;
    }
    return style;
}

// Changes the stored bits only and does not touch the widget. The result tells whether any bit
// changed, so adding one already set gives FALSE.
BOOL CWnd::ModifyStyle(DWORD remove, DWORD add)
{
    const DWORD old = m_impl->style;
    m_impl->style = (old & ~remove) | add;
    return old != m_impl->style;
}

// A top-level window has no parent here even if another window owns it. The walks up the chain, in
// GetParentFrame and GetTopLevelParent, therefore end at a dialog's edge and do not go on into its
// owner.
CWnd* CWnd::GetParent() const
{
    QWidget* w = Widget();
    if (!w || w->isWindow())
        return nullptr;
    return WindowOfWidget(w->parentWidget());
}

// The search starts at the parent, so a frame never finds itself, only one it lies in.
CFrameWnd* CWnd::GetParentFrame() const
{
    for (CWnd* p = GetParent(); p; p = p->GetParent()) {
        if (auto* frame = dynamic_cast<CFrameWnd*>(p))
            return frame;
    }
    return nullptr;
}

CWnd* CWnd::GetTopLevelParent() const
{
    CWnd* top = const_cast<CWnd*>(this);
    while (CWnd* p = top->GetParent())
        top = p;
    return top;
}

// Searches the whole tree below this window and not just its direct children, so a control inside
// a group or page is found too. If an id occurs twice, the first one found with a live window is
// returned.
CWnd* CWnd::GetDlgItem(int id) const
{
    QWidget* w = Widget();
    if (!w)
        return nullptr;
    for (QWidget* child : w->findChildren<QWidget*>()) {
        const QVariant v = child->property("hd_ctrlid");
        // A widget without the property would convert to 0 and pass for a control with id 0, so
        // the property's presence is tested as well as its value.
        if (v.isValid() && v.toInt() == id && child->property("hd_hwnd").isValid()) {
            if (CWnd* c = Lookup(reinterpret_cast<HWND>(child->property("hd_hwnd").value<qulonglong>())))
                return c;
        }
    }
    return nullptr;
}

int CWnd::GetDlgCtrlID() const { return m_impl->id; }

void CWnd::SetDlgItemText(int id, LPCSTR text)
{
    if (CWnd* c = GetDlgItem(id))
        c->SetWindowText(text);
}

int CWnd::GetDlgItemText(int id, CString& text) const
{
    // Emptied first, so a missing control gives an empty text and length 0 and not what the caller
    // had in it.
    text.Empty();
    if (CWnd* c = GetDlgItem(id))
        c->GetWindowText(text);
    return text.GetLength();
}

void CWnd::CheckDlgButton(int id, UINT check)
{
    // The cast gives null both for a missing control and for one that is not a button, and either
    // is passed over.
    if (auto* b = dynamic_cast<CButton*>(GetDlgItem(id)))
        b->SetCheck(static_cast<int>(check));
}

UINT CWnd::IsDlgButtonChecked(int id) const
{
    auto* b = dynamic_cast<CButton*>(GetDlgItem(id));
    return b ? static_cast<UINT>(b->GetCheck()) : 0;
}

CWnd* CWnd::SetFocus()
{
    // Read before the focus moves, because the caller gets the window that had it until now.
    CWnd* old = GetFocus();
    if (QWidget* w = Widget())
        w->setFocus();
    return old;
}

CWnd* CWnd::GetFocus()
{
    QWidget* w = QApplication::focusWidget();
    return w ? WindowOfWidget(w) : nullptr;
}

BOOL CWnd::SetForegroundWindow() { return ::SetForegroundWindow(m_hWnd); }

CWnd* CWnd::GetLastActivePopup() const { return FromHandle(::GetLastActivePopup(m_hWnd)); }

UINT_PTR CWnd::SetTimer(UINT_PTR id, UINT elapse, void*)
{
    QWidget* w = Widget();
    if (!w)
        return 0;
    // A second timer with the same id replaces the first. Without this the map would lose the old
    // timer, which would go on ticking with no way to stop it.
    KillTimer(id);
    auto* timer = new QTimer(w);
    // Timers run on the process clock, so a scaled program sees them scaled too.
    const double scaled = static_cast<double>(elapse) / hd::win32::TimeScale();
    // At a time scale of 10, 1000 ms become 100. An unsigned elapse can exceed what Qt's int
    // interval holds, so the value is clamped before the cast.
    timer->setInterval(static_cast<int>(std::clamp(scaled, 0.0, 2147483647.0)));
    // The callback keeps the handle and not this object. The lookup at each tick finds the
    // window's present object, also after SubclassDlgItem moved it to another one, or nothing once
    // it is gone.
    const HWND handle = m_hWnd;
    QObject::connect(timer, &QTimer::timeout, timer, [handle, id] {
        // A tick that comes while a wait for another party is innermost is
        // left out, as a busy thread's timer messages are: the next one comes.
        if (hd::ui::detail::InputHeld())
            return;
        if (CWnd* window = Lookup(handle))
            hd::ui::detail::CallWindowProcSafely(window, WM_TIMER, id, 0);
    });
    timer->start();
    m_impl->timers[id] = timer;
    return id;
}

// FALSE means there was no such timer. SetTimer relies on this being harmless and calls it without
// looking first.
BOOL CWnd::KillTimer(UINT_PTR id)
{
    auto it = m_impl->timers.find(id);
    if (it == m_impl->timers.end())
        return FALSE;
    delete it->second;
    m_impl->timers.erase(it);
    return TRUE;
}

CMenu* CWnd::GetMenu() const { return m_impl->menu.get(); }

BOOL CWnd::SetMenu(CMenu*) { return FALSE; }

void CWnd::DrawMenuBar()
{
    if (m_impl->menu && m_impl->menu->Impl()->widget)
        m_impl->menu->Impl()->widget->update();
}

int CWnd::MessageBox(LPCSTR text, LPCSTR caption, UINT type)
{
    // A caller without a caption gets the application's name, or "Error" if there is no
    // application or it has no name.
    if (!caption) {
        CWinApp* app = AfxGetApp();
        caption = app && app->m_pszAppName ? app->m_pszAppName : "Error";
    }
    return ::MessageBoxA(m_hWnd, text, caption, type);
}

CDC* CWnd::GetDC()
{
    if (!m_hWnd)
        return nullptr;
    // The window owns the device context and the caller only borrows it. One that is not given
    // back with ReleaseDC lives as long as the window's data.
    m_impl->dcs.push_back(std::make_unique<CClientDC>(this));
    return m_impl->dcs.back().get();
}

int CWnd::ReleaseDC(CDC* dc)
{
    auto& dcs = m_impl->dcs;
    for (auto it = dcs.begin(); it != dcs.end(); ++it) {
        if (it->get() == dc) {
            // Erasing the entry destroys the device context, so the caller's pointer is dead
            // afterwards. A pointer that did not come from this window's GetDC is left alone and
            // gives 0.
            dcs.erase(it);
            return 1;
        }
    }
    return 0;
}

void CWnd::WinHelp(DWORD_PTR data, UINT command)
{
    CWinApp* app = AfxGetApp();
    ::WinHelpA(m_hWnd, app && app->m_pszHelpFilePath ? app->m_pszHelpFilePath : "", command, data);
}

CString CWnd::GetClassName() const { return CString(m_impl->className); }

// ---------------------------------------------------------------- plain calls

// The quit ends the message loops running when it is taken from the queue. Taken
// by a plain pump with no loop running, it ends nothing and is gone: Qt would
// keep it for the thread and end every dialog or box shown afterwards at once.
void PostQuitMessage(int exitCode)
{
    // Queued and not called at once, so events already waiting are handled first and the loop
    // level is read at delivery, on the application's thread.
    if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(
            app,
            [exitCode] {
                if (QThread::currentThread()->loopLevel() > 0)
                    QCoreApplication::exit(exitCode);
            },
            Qt::QueuedConnection);
}

BOOL IsWindow(HWND window)
{
    if (IsRemote(window)) {
        RemoteWindow r;
        // The window counts as existing only if its process answers; a failed lookup or any other
        // reply means no.
        return FindRemote(window, r) && AskRemote(r.socketPath, "PING") == "1";
    }
    return Lookup(window) != nullptr;
}

BOOL IsWindowVisible(HWND window)
{
    CWnd* w = Lookup(window);
    return w && w->IsWindowVisible();
}

BOOL DestroyWindow(HWND window)
{
    CWnd* w = Lookup(window);
    return w ? w->DestroyWindow() : FALSE;
}

BOOL ShowWindow(HWND window, int command)
{
    if (IsRemote(window)) {
        RemoteWindow r;
        // SW_HIDE, which is 0, goes out as "SHOW 0". For a remote window the result is the other
        // side's answer.
        return FindRemote(window, r) && AskRemote(r.socketPath, "SHOW " + std::to_string(command)) == "1";
    }
    CWnd* w = Lookup(window);
    QWidget* widget = w ? w->Widget() : nullptr;
    if (!widget) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    const BOOL wasVisible = widget->isVisible();
    switch (command) {
    case SW_HIDE: widget->hide(); break;
    case SW_MINIMIZE:
    case SW_SHOWMINIMIZED: widget->showMinimized(); break;
    case SW_SHOWMAXIMIZED: widget->showMaximized(); break;
    case SW_RESTORE:
    case SW_SHOWNORMAL:
        // showNormal also clears the minimized or maximized state, which only a top-level window
        // has; a child is simply shown.
        if (widget->isWindow())
            widget->showNormal();
        else
            widget->show();
        break;
    default: widget->show(); break;
    }
    // As in the Windows API, the result is the visibility before the call and not success: showing
    // a hidden window gives FALSE.
    return wasVisible;
}

BOOL UpdateWindow(HWND window)
{
    CWnd* w = Lookup(window);
    return w ? w->UpdateWindow() : FALSE;
}

BOOL IsIconic(HWND window)
{
    if (IsRemote(window)) {
        RemoteWindow r;
        return FindRemote(window, r) && AskRemote(r.socketPath, "ICONIC") == "1";
    }
    CWnd* w = Lookup(window);
    return w && w->IsIconic();
}

BOOL GetWindowRect(HWND window, LPRECT rect)
{
    if (!rect)
        return FALSE;
    *rect = RECT{};
    if (IsRemote(window)) {
        RemoteWindow r;
        if (!FindRemote(window, r))
            return FALSE;
        const std::string reply = AskRemote(r.socketPath, "RECT");
        long v[4] = {};
        // The numbers are read into v first, so a short or garbled reply leaves the caller's
        // rectangle zeroed and not half filled. "10 20 310 220" is a window of 300 by 200 at 10,
        // 20.
        if (std::sscanf(reply.c_str(), "%ld %ld %ld %ld", &v[0], &v[1], &v[2], &v[3]) != 4)
            return FALSE;
        rect->left = static_cast<LONG>(v[0]);
        rect->top = static_cast<LONG>(v[1]);
        rect->right = static_cast<LONG>(v[2]);
        rect->bottom = static_cast<LONG>(v[3]);
        return TRUE;
    }
    CWnd* w = Lookup(window);
    if (!w)
        return FALSE;
    w->GetWindowRect(rect);
    return TRUE;
}

BOOL SetForegroundWindow(HWND window)
{
    if (IsRemote(window)) {
        RemoteWindow r;
        return FindRemote(window, r) &&
               AskRemote(r.socketPath, r.popup ? "FOREGROUND POPUP" : "FOREGROUND MAIN") == "1";
    }
    CWnd* w = Lookup(window);
    QWidget* widget = w ? w->Widget() : nullptr;
    if (!widget)
        return FALSE;
    // For a child, the top-level window it lies in comes forward.
    widget->window()->raise();
    widget->window()->activateWindow();
    return TRUE;
}

HWND GetLastActivePopup(HWND window)
{
    if (IsRemote(window)) {
        RemoteWindow r;
        // The other process is not asked here. The handle is only marked as its pop-up, and
        // SetForegroundWindow later turns that mark into "FOREGROUND POPUP".
        return FindRemote(window, r) ? MakeRemote(r.socketPath, true) : nullptr;
    }
    CWnd* w = Lookup(window);
    QWidget* widget = w ? w->Widget() : nullptr;
    if (!widget)
        return nullptr;
    CWnd* popup = WindowOfWidget(ActivePopupOf(widget));
    // With no pop-up open the window itself is the answer, so a caller can activate the result
    // without testing for that case.
    return popup ? popup->m_hWnd : window;
}

HWND GetParent(HWND window)
{
    CWnd* w = Lookup(window);
    CWnd* p = w ? w->GetParent() : nullptr;
    return p ? p->m_hWnd : nullptr;
}

BOOL SetWindowTextA(HWND window, LPCSTR text)
{
    CWnd* w = Lookup(window);
    QWidget* widget = w ? w->Widget() : nullptr;
    if (!widget)
        return FALSE;
    const QString t = QString::fromLatin1(text ? text : "");
    if (widget->isWindow()) {
        widget->setWindowTitle(t);
        return TRUE;
    }
    for (const char* name : {"plainText", "text", "title"}) {
        // Setting a property the class does not declare would only add a dynamic one that nothing
        // displays, so the declared ones are checked first. A label takes "text", a group box
        // "title".
        if (widget->metaObject()->indexOfProperty(name) >= 0) {
            widget->setProperty(name, t);
            return TRUE;
        }
    }
    widget->setWindowTitle(t);
    return TRUE;
}

int GetWindowTextA(HWND window, LPSTR buffer, int size)
{
    if (!buffer || size <= 0)
        return 0;
    // Set before the lookup, so that a bad handle leaves an empty string and not old contents.
    buffer[0] = '\0';
    CWnd* w = Lookup(window);
    QWidget* widget = w ? w->Widget() : nullptr;
    if (!widget)
        return 0;
    const QByteArray bytes = WidgetText(widget).toLatin1();
    // One byte is kept for the closing zero: "Hello" in a buffer of 4 becomes "Hel", and the
    // result is 3.
    const int n = std::min<int>(static_cast<int>(bytes.size()), size - 1);
    std::memcpy(buffer, bytes.constData(), static_cast<std::size_t>(n));
    buffer[n] = '\0';
    return n;
}

int GetClassNameA(HWND window, LPSTR buffer, int size)
{
    if (!buffer || size <= 0)
        return 0;
    CWnd* w = Lookup(window);
    // An unknown handle gives an empty name, so the buffer still ends in a zero and the result is
    // 0.
    const std::string name = w ? w->Impl()->className : "";
    const int n = std::min<int>(static_cast<int>(name.size()), size - 1);
    std::memcpy(buffer, name.data(), static_cast<std::size_t>(n));
    buffer[n] = '\0';
    return n;
}

int GetSystemMetrics(int index)
{
    // Fixed values that do not follow the real screen, unlike ScreenArea, which measures it. An
    // index not listed gives 0.
    switch (index) {
    case SM_CXSCREEN: return 1024;
    case SM_CYSCREEN: return 768;
    case SM_CYCAPTION: return 19;
    case SM_CXSIZEFRAME:
    case SM_CYSIZEFRAME: return 4;
    case SM_CYMENU: return 19;
    case SM_CXSMICON:
    case SM_CYSMICON: return 16;
    case SM_CXVSCROLL:
    case SM_CYHSCROLL: return 16;
    default: return 0;
    }
}

DWORD GetSysColor(int index)
{
    // The classic scheme, fixed so that pictures drawn with them are the same everywhere.
    switch (index) {
    case COLOR_SCROLLBAR: return RGB(212, 208, 200);
    case COLOR_BACKGROUND: return RGB(58, 110, 165);
    case COLOR_ACTIVECAPTION: return RGB(0, 84, 227);
    case COLOR_INACTIVECAPTION: return RGB(128, 128, 128);
    case COLOR_MENU: return RGB(212, 208, 200);
    case COLOR_WINDOW: return RGB(255, 255, 255);
    case COLOR_WINDOWFRAME: return RGB(0, 0, 0);
    case COLOR_MENUTEXT: return RGB(0, 0, 0);
    case COLOR_WINDOWTEXT: return RGB(0, 0, 0);
    case COLOR_CAPTIONTEXT: return RGB(255, 255, 255);
    case COLOR_HIGHLIGHT: return RGB(49, 106, 197);
    case COLOR_HIGHLIGHTTEXT: return RGB(255, 255, 255);
    case COLOR_BTNFACE: return RGB(212, 208, 200);
    case COLOR_BTNSHADOW: return RGB(128, 128, 128);
    case COLOR_GRAYTEXT: return RGB(128, 128, 128);
    case COLOR_BTNTEXT: return RGB(0, 0, 0);
    case COLOR_BTNHIGHLIGHT: return RGB(255, 255, 255);
    default: return RGB(0, 0, 0);
    }
}

BOOL GetCursorPos(LPPOINT point)
{
    if (!point)
        return FALSE;
    const QPoint at = QCursor::pos();
    point->x = at.x();
    point->y = at.y();
    return TRUE;
}

short GetKeyState(int virtualKey)
{
    // The lock keys answer whether they are on (the low bit).
    if (virtualKey == static_cast<int>(VK_CAPITAL))
        return hd::ui::detail::LockKeyOn(0) ? 1 : 0;
    if (virtualKey == static_cast<int>(VK_NUMLOCK))
        return hd::ui::detail::LockKeyOn(1) ? 1 : 0;
    if (virtualKey == static_cast<int>(VK_SCROLL))
        return hd::ui::detail::LockKeyOn(2) ? 1 : 0;
    // While input is handled, the keys held with it; otherwise the keyboard's.
    Qt::KeyboardModifiers m;
    // InputModifiers fills m only when it returns true; otherwise the query does, so m has a value
    // either way.
    if (!hd::ui::detail::InputModifiers(m))
        m = QGuiApplication::queryKeyboardModifiers();
    bool down = false;
    if (virtualKey == static_cast<int>(VK_SHIFT))
        down = m & Qt::ShiftModifier;
    else if (virtualKey == static_cast<int>(VK_CONTROL))
        down = m & Qt::ControlModifier;
    else if (virtualKey == static_cast<int>(VK_MENU))
        down = m & Qt::AltModifier;
    // The high bit means the key is down, which makes the short negative (-32768), so callers can
    // test for less than zero or mask the bit. Keys other than those handled above report as up.
    return down ? static_cast<short>(0x8000) : 0;
}

LRESULT DefWindowProcA(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    CWnd* w = Lookup(window);
    // Calls the default handling directly, past the mapped and virtual handlers, so a handler may
    // call it without being entered again for the same window.
    return w ? w->DefWindowProc(message, wParam, lParam) : 0;
}

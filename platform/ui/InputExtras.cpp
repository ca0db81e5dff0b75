// Help requests, extended styles, accelerator tables, mouse capture and the
// cursor, drag images, dialog backgrounds, the default handling of typed
// characters, pens, and the dialog init hook for tests.
#include "platform/ui/UiInternal.h"

#include <QApplication>
#include <QCursor>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>

#include <deque>
#include <mutex>

using namespace hd::ui::detail;

// ---------------------------------------------------------------- extended styles

DWORD CWnd::GetExStyle() const
{
    QWidget* w = Widget();
    return w ? w->property("hd_exstyle_window").toUInt() : 0;
}

BOOL CWnd::ModifyStyleEx(DWORD remove, DWORD add)
{
    QWidget* w = Widget();
    if (!w)
        return FALSE;
    const DWORD old = GetExStyle();
    const DWORD style = (old & ~remove) | add;
    w->setProperty("hd_exstyle_window", static_cast<uint>(style));
    // The exclusive or leaves the bits that changed. Window flags are touched only when the
    // context help bit is among them, because setting a flag hides a visible window and it has to
    // be shown again.
    if (w->isWindow() && ((old ^ style) & WS_EX_CONTEXTHELP)) {
        const bool visible = w->isVisible();
        w->setWindowFlag(Qt::WindowContextHelpButtonHint, (style & WS_EX_CONTEXTHELP) != 0);
        if (visible)
            w->show();
    }
    // TRUE only when the style really changed; setting bits that are already set returns FALSE.
    return old != style;
}

// ---------------------------------------------------------------- dialogs

namespace {

// Actions waiting for dialogs and sheets to be initialised. Dialog actions queue per template id,
// while all sheets share a single queue.
struct InitActions {
    std::mutex mutex;
    std::map<UINT, std::deque<std::function<void(CDialog&)>>> actions;
    std::deque<std::function<void(CPropertySheet&)>> sheetActions;
};

InitActions& TheInitActions()
{
    static InitActions actions;
    return actions;
}

} // namespace

namespace hd::ui {

// Each action serves one initialisation. Two actions queued for the same template go to the next
// two dialogs of that template, in the order they were added.
void OnDialogInitialised(UINT templateId, std::function<void(CDialog&)> action)
{
    InitActions& a = TheInitActions();
    std::lock_guard<std::mutex> lock(a.mutex);
    a.actions[templateId].push_back(std::move(action));
}

void OnSheetInitialised(std::function<void(CPropertySheet&)> action)
{
    InitActions& a = TheInitActions();
    std::lock_guard<std::mutex> lock(a.mutex);
    a.sheetActions.push_back(std::move(action));
}

// Drops what is still queued. An action already taken out by one of the Run functions is not
// affected.
void ClearDialogInitActions()
{
    InitActions& a = TheInitActions();
    std::lock_guard<std::mutex> lock(a.mutex);
    a.actions.clear();
    a.sheetActions.clear();
}

} // namespace hd::ui

namespace hd::ui::detail {

void RunDialogInitAction(CDialog& dialog)
{
    std::function<void(CDialog&)> action;
    {
        InitActions& a = TheInitActions();
        std::lock_guard<std::mutex> lock(a.mutex);
        auto it = a.actions.find(dialog.GetTemplateId());
        // A template whose queue has been used up keeps its empty queue in the map, so both cases
        // have to be checked.
        if (it == a.actions.end() || it->second.empty())
            return;
        // Taken out under the lock but run after it is released. The mutex is not recursive, so an
        // action that queues another one would otherwise lock up.
        action = std::move(it->second.front());
        it->second.pop_front();
    }
    if (action)
        action(dialog);
}

// Works like RunDialogInitAction, but the next action goes to whichever sheet comes first.
void RunSheetInitAction(CPropertySheet& sheet)
{
    std::function<void(CPropertySheet&)> action;
    {
        InitActions& a = TheInitActions();
        std::lock_guard<std::mutex> lock(a.mutex);
        if (a.sheetActions.empty())
            return;
        action = std::move(a.sheetActions.front());
        a.sheetActions.pop_front();
    }
    if (action)
        action(sheet);
}

// Lets a dialog paint its own background through WM_ERASEBKGND with the given painter; other
// windows are left alone. The handler gets a pointer to a local device context in wParam, which is
// valid only during the call.
void EraseDialogBackground(CWnd* window, QPainter& painter)
{
    if (!dynamic_cast<CDialog*>(window))
        return;
    WndImpl* impl = window->Impl();
    QPainter* previous = impl->painter;
    impl->painter = &painter;
    {
        CPaintDC dc(window);
        window->WindowProc(WM_ERASEBKGND, reinterpret_cast<WPARAM>(&dc), 0);
    }
    impl->painter = previous;
}

LRESULT DefaultEditChar(CWnd* window, WPARAM character)
{
    auto* edit = qobject_cast<QLineEdit*>(window->Widget());
    if (!edit || edit->isReadOnly())
        return 0;
    // 8 is the backspace character. Codes 32 to 255 are inserted as the Unicode character of the
    // same number, so 233 gives é; other control characters, such as 13, do nothing.
    if (character == 8)
        edit->backspace();
    else if (character >= 32 && character < 256)
        edit->insert(QString(QChar(static_cast<char16_t>(character))));
    return 0;
}

} // namespace hd::ui::detail

// ---------------------------------------------------------------- accelerators

namespace {

// A table's handle is its position plus one, which keeps 0 free for "no table". Tables are only
// appended, so handles already given out stay right.
struct AccelTables {
    std::mutex mutex;
    std::vector<std::vector<hd::ui::AccelTemplate>> tables;
};

AccelTables& TheAccelTables()
{
    static AccelTables tables;
    return tables;
}

// The high bit of GetKeyState tells that the key is down; the low bit is the toggle state and is
// masked off.
bool KeyDown(int key) { return (GetKeyState(key) & 0x8000) != 0; }

} // namespace

HACCEL LoadAcceleratorsA(HINSTANCE module, UINT id)
{
    const hd::ui::ResourceModule* m = hd::ui::FindResources(module);
    if (!m)
        return nullptr;
    auto it = m->accelerators.find(id);
    if (it == m->accelerators.end())
        return nullptr;
    AccelTables& t = TheAccelTables();
    std::lock_guard<std::mutex> lock(t.mutex);
    t.tables.push_back(it->second);
    // The size after the append is the new table's position plus one, so the first table loaded
    // gets handle 1.
    return reinterpret_cast<HACCEL>(t.tables.size());
}

int TranslateAcceleratorA(HWND window, HACCEL table, MSG* msg)
{
    if (!msg || (msg->message != WM_KEYDOWN && msg->message != WM_SYSKEYDOWN))
        return 0;
    // A copy, so the lock is free before WM_COMMAND is sent and its handler may load another
    // table.
    std::vector<hd::ui::AccelTemplate> entries;
    {
        AccelTables& t = TheAccelTables();
        std::lock_guard<std::mutex> lock(t.mutex);
        const std::size_t n = reinterpret_cast<std::uintptr_t>(table);
        if (n == 0 || n > t.tables.size())
            return 0;
        entries = t.tables[n - 1];
    }
    const bool alt = msg->message == WM_SYSKEYDOWN || KeyDown(VK_MENU);
    const bool shift = KeyDown(VK_SHIFT);
    const bool control = KeyDown(VK_CONTROL);
    for (const auto& e : entries) {
        UINT key = e.key;
        // Character entries are compared with a virtual key code, which for letters is the
        // capital: 'c' (99) becomes 'C' (67).
        if (!(e.flags & FVIRTKEY) && key >= 'a' && key <= 'z')
            key -= 'a' - 'A';
        if (key != msg->wParam)
            continue;
        // Modifiers must match exactly. An entry for Ctrl+S does not fire while Shift is held too,
        // so Ctrl+Shift+S can be a separate entry.
        if (((e.flags & FALT) != 0) != alt || ((e.flags & FSHIFT) != 0) != shift ||
            ((e.flags & FCONTROL) != 0) != control)
            continue;
        ::SendMessageA(window, WM_COMMAND, MAKEWPARAM(e.id, 0), 0);
        // The first matching entry ends the search, and the key counts as used whatever the
        // command handler returned.
        return 1;
    }
    return 0;
}

// ---------------------------------------------------------------- capture and cursor

namespace {

// While a window holds the capture, every mouse move and button release of
// the application goes to it.
class CaptureFilter : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override;
    HWND window = nullptr;
};

// Null while no window holds the capture. The filter exists from the first SetCapture until
// ReleaseCapture.
CaptureFilter* g_capture = nullptr;
int g_cursorCount = 0;

bool CaptureFilter::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    // Qt offers a mouse event to the native window object before the widget, and an application
    // filter sees both. Reacting only to widgets keeps one move from being sent twice.
    if (!watched->isWidgetType() || (type != QEvent::MouseMove && type != QEvent::MouseButtonRelease))
        return false;
    // Looked up for each event, so once the capturing window is gone events take their normal way
    // again.
    CWnd* w = Lookup(window);
    QWidget* widget = w ? w->Widget() : nullptr;
    if (!widget)
        return false;
    auto* e = static_cast<QMouseEvent*>(event);
    // The position is converted to the capturing widget's own coordinates, whichever widget the
    // event was meant for. It can lie outside that widget, with negative values to the left or
    // above.
    const QPoint p = widget->mapFromGlobal(e->globalPosition().toPoint());
    if (type == QEvent::MouseMove) {
        w->SendMessage(WM_MOUSEMOVE, (e->buttons() & Qt::LeftButton) ? MK_LBUTTON : 0, MAKELPARAM(p.x(), p.y()));
    } else if (e->button() == Qt::LeftButton) {
        w->SendMessage(WM_LBUTTONUP, 0, MAKELPARAM(p.x(), p.y()));
    }
    // The event stops here and the widget under the mouse does not see it. That includes the
    // release of other buttons, for which no message is sent.
    return true;
}

} // namespace

HWND GetCapture() { return g_capture ? g_capture->window : nullptr; }

// Returns the previous holder. A handle with no window changes nothing, and a second capture just
// points the installed filter at the new window.
HWND SetCapture(HWND window)
{
    const HWND previous = GetCapture();
    if (!Lookup(window))
        return previous;
    hd::ui::EnsureApplication();
    if (!g_capture) {
        g_capture = new CaptureFilter;
        qApp->installEventFilter(g_capture);
    }
    g_capture->window = window;
    return previous;
}

BOOL ReleaseCapture()
{
    if (!g_capture)
        return TRUE;
    qApp->removeEventFilter(g_capture);
    // Release is often called from a handler that this filter's own eventFilter is running, so the
    // object must not be deleted before control is back in the event loop.
    g_capture->deleteLater();
    g_capture = nullptr;
    return TRUE;
}

CWnd* CWnd::SetCapture() { return CWnd::FromHandle(::SetCapture(m_hWnd)); }

CWnd* CWnd::GetCapture() { return CWnd::FromHandle(::GetCapture()); }

// Qt keeps override cursors on a stack, so one is pushed only on the step from 0 to -1 and popped
// only on the step back to 0. Hide, hide, show, show counts -1, -2, -1, 0 and makes one push and
// one pop.
int ShowCursor(BOOL show)
{
    g_cursorCount += show ? 1 : -1;
    if (QCoreApplication::instance()) {
        if (!show && g_cursorCount == -1)
            QApplication::setOverrideCursor(QCursor(Qt::BlankCursor));
        else if (show && g_cursorCount == 0)
            QApplication::restoreOverrideCursor();
    }
    return g_cursorCount;
}

// ---------------------------------------------------------------- drag images

namespace {

// The one drag shared by all image lists. dragging lasts from BeginDrag to EndDrag; entered tells
// whether the picture is currently meant to be shown.
struct DragImage {
    QPixmap picture;
    QPoint hotSpot;
    QPoint position;
    bool dragging = false;
    bool entered = false;
    // Becomes null by itself when the label is deleted, which is how the drag functions know
    // whether to make a new one.
    QPointer<QLabel> label;
};

DragImage& TheDrag()
{
    static DragImage drag;
    return drag;
}

void PlaceLabel(DragImage& d)
{
    // The hot spot stays under the pointer: at position (200, 150) with hot spot (8, 8), the
    // label's corner goes to (192, 142).
    if (d.label)
        d.label->move(d.position - d.hotSpot);
}

} // namespace

BOOL CImageList::BeginDrag(int image, CPoint hotSpot)
{
    if (image < 0 || image >= GetImageCount())
        return FALSE;
    DragImage& d = TheDrag();
    // A label left from an earlier drag still carries the old picture; without it, DragEnter
    // builds one with the new picture.
    if (d.label)
        delete d.label.data();
    d.picture = m_impl->images[static_cast<std::size_t>(image)];
    d.hotSpot = QPoint(hotSpot.x, hotSpot.y);
    d.dragging = true;
    d.entered = false;
    return TRUE;
}

BOOL CImageList::DragEnter(CWnd* lock, CPoint point)
{
    DragImage& d = TheDrag();
    if (!d.dragging)
        return FALSE;
    QPoint p(point.x, point.y);
    // With a window, the point is in that window's coordinates and is turned into screen
    // coordinates. Without one it is taken as a screen position already.
    if (lock && lock->Widget())
        p = lock->Widget()->mapToGlobal(p);
    d.position = p;
    d.entered = true;
    hd::ui::EnsureApplication();
    if (!d.label) {
        d.label = new QLabel(nullptr, Qt::ToolTip | Qt::FramelessWindowHint);
        // The label lies under the pointer, so it must let mouse events through to the windows
        // below, and showing it must not take activation from the window being used.
        d.label->setAttribute(Qt::WA_TransparentForMouseEvents);
        d.label->setAttribute(Qt::WA_ShowWithoutActivating);
        d.label->setPixmap(d.picture);
        d.label->resize(d.picture.size());
    }
    PlaceLabel(d);
    d.label->show();
    return TRUE;
}

BOOL CImageList::DragMove(CPoint point)
{
    DragImage& d = TheDrag();
    if (!d.dragging)
        return FALSE;
    // There is no window to convert from here, so the point is used as a screen position.
    d.position = QPoint(point.x, point.y);
    PlaceLabel(d);
    return TRUE;
}

// Only hides the picture. The drag goes on, DragMove still updates the position, and DragEnter
// shows the same label again.
BOOL CImageList::DragLeave(CWnd*)
{
    DragImage& d = TheDrag();
    d.entered = false;
    if (d.label)
        d.label->hide();
    return TRUE;
}

void CImageList::EndDrag()
{
    DragImage& d = TheDrag();
    d.dragging = false;
    d.entered = false;
    if (d.label)
        delete d.label.data();
    // With the picture gone, CurrentDragImage reports a size of 0 by 0; position and hot spot keep
    // their last values.
    d.picture = QPixmap();
}

namespace hd::ui {

DragImageState CurrentDragImage()
{
    const DragImage& d = TheDrag();
    DragImageState s;
    s.dragging = d.dragging;
    s.entered = d.entered;
    s.position = {d.position.x(), d.position.y()};
    s.hotSpot = {d.hotSpot.x(), d.hotSpot.y()};
    s.size = {d.picture.width(), d.picture.height()};
    return s;
}

} // namespace hd::ui

// ---------------------------------------------------------------- pens

CPen* CDC::SelectObject(CPen* pen)
{
    CPen* old = m_impl->pen;
    m_impl->pen = pen;
    return old;
}

BOOL CDC::Polyline(const POINT* points, int count)
{
    if (!m_impl->painter || !points || count < 2)
        return FALSE;
    const CPen* pen = m_impl->pen;
    // Without a selected pen the line is black and one pixel wide. A pen of width 0 is drawn with
    // width 1 as well.
    QPen qpen(Color(pen ? pen->m_color : RGB(0, 0, 0)), pen ? std::max(1, pen->m_width) : 1);
    qpen.setJoinStyle(Qt::MiterJoin);
    qpen.setCapStyle(Qt::SquareCap);
    m_impl->painter->setPen(qpen);
    QVector<QPoint> line;
    for (int i = 0; i < count; ++i)
        line.push_back(QPoint(points[i].x, points[i].y));
    m_impl->painter->drawPolyline(line.data(), static_cast<int>(line.size()));
    return TRUE;
}

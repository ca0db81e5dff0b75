// The bridge between windows and the widgets behind them: a widget's events
// as its window's messages, the application that offers input to
// PreTranslateMessage, the user-interface thread, and helpers on widgets.
#include "platform/ui/AfxInput.h"
#include "platform/ui/UiInternal.h"
#include "platform/win32/Blocking.h"
#include "platform/ui/UiService.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QCursor>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QProxyStyle>
#include <QScreen>
#include <QStyleFactory>
#include <QThread>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

using namespace hd::ui::detail;

namespace {

// Gives the Windows key code for a Qt key: Key_C becomes 'C' and Key_F3 becomes VK_F1 + 2. Zero
// stands for a key not in the table; EventHook and Application still send or offer such a key,
// with 0 as its code.
UINT VirtualKey(const QKeyEvent* e)
{
    const int k = e->key();
    if (k >= Qt::Key_A && k <= Qt::Key_Z)
        return static_cast<UINT>('A' + (k - Qt::Key_A));
    if (k >= Qt::Key_0 && k <= Qt::Key_9)
        return static_cast<UINT>('0' + (k - Qt::Key_0));
    if (k >= Qt::Key_F1 && k <= Qt::Key_F12)
        return VK_F1 + static_cast<UINT>(k - Qt::Key_F1);
    switch (k) {
    case Qt::Key_Return:
    case Qt::Key_Enter: return VK_RETURN;
    case Qt::Key_Escape: return VK_ESCAPE;
    case Qt::Key_Delete: return VK_DELETE;
    case Qt::Key_Shift: return VK_SHIFT;
    case Qt::Key_Control: return VK_CONTROL;
    case Qt::Key_Alt: return VK_MENU;
    case Qt::Key_Space: return 0x20;
    case Qt::Key_Tab: return 0x09;
    case Qt::Key_Backspace: return 0x08;
    case Qt::Key_Left: return 0x25;
    case Qt::Key_Up: return 0x26;
    case Qt::Key_Right: return 0x27;
    case Qt::Key_Down: return 0x28;
    default: return 0;
    }
}

// Asks the window for its size limits (WM_GETMINMAXINFO) and applies them.
void ApplyMinMaxInfo(CWnd* w, QWidget* widget)
{
    // The limits start wide open, so a window that does not answer the message stays unrestricted.
    MINMAXINFO info;
    info.ptMaxSize = {QWIDGETSIZE_MAX, QWIDGETSIZE_MAX};
    info.ptMaxTrackSize = {QWIDGETSIZE_MAX, QWIDGETSIZE_MAX};
    info.ptMinTrackSize = {0, 0};
    hd::ui::detail::CallWindowProcSafely(w, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
    // The tighter of the two maxima counts, brought into the range Qt accepts: a track size of 800
    // beside an untouched ptMaxSize gives 800, and a negative limit becomes 0.
    const QSize maxSize(std::clamp<int>(std::min(info.ptMaxTrackSize.x, info.ptMaxSize.x), 0, QWIDGETSIZE_MAX),
                        std::clamp<int>(std::min(info.ptMaxTrackSize.y, info.ptMaxSize.y), 0, QWIDGETSIZE_MAX));
    const QSize minSize(std::clamp<int>(info.ptMinTrackSize.x, 0, QWIDGETSIZE_MAX),
                        std::clamp<int>(info.ptMinTrackSize.y, 0, QWIDGETSIZE_MAX));
    // This runs from the widget's own Resize event, and new limits can resize it again. Setting
    // them only when they differ lets that come to rest.
    if (widget->maximumSize() != maxSize)
        widget->setMaximumSize(maxSize);
    if (widget->minimumSize() != minSize)
        widget->setMinimumSize(minSize);
}

// Offers a character typed into an edit as WM_CHAR; true when it was offered
// (the edit's handler applied or refused it).
bool TypedIntoEdit(CWnd* w, QWidget* widget, QKeyEvent* e)
{
    auto* edit = qobject_cast<QLineEdit*>(widget);
    if (!edit || edit->isReadOnly())
        return false;
    const QString text = e->text();
    // Keys that yield no single character, and combinations with Ctrl, Alt or Meta, stay with Qt's
    // own handling, which covers its editing shortcuts.
    if (text.size() != 1 || (e->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)))
        return false;
    const char16_t ch = text.at(0).unicode();
    // Lets through Backspace (8) and the printable codes below 256. An e with acute accent (233)
    // is offered; Tab (9), Return (13), Delete (127) and the euro sign (8364) are left to Qt.
    if (!((ch >= 32 && ch != 127 && ch < 256) || ch == 8))
        return false;
    w->WindowProc(WM_CHAR, ch, 0);
    return true;
}

// Whether a mouse event is the window's own: the innermost window under the
// pointer is this one, not a child window whose widget passed the event on to
// its parent's.
bool UnderTheMouse(CWnd* w, QWidget* widget, QMouseEvent* e)
{
    // The search starts at the deepest child under the pointer and climbs. The global position is
    // used because the event may have been delivered to the viewport, whose own coordinates differ
    // from the widget's.
    QWidget* at = widget->childAt(widget->mapFromGlobal(e->globalPosition().toPoint()));
    for (; at && at != widget; at = at->parentWidget()) {
        if (CWnd* inner = WindowOfWidget(at))
            return inner == w;
    }
    return true;
}

// The viewport of a scrolled control (list box, list view, tree, multi-line
// edit), where Qt delivers the mouse input of its client area; null for others.
QWidget* ViewportOf(QWidget* widget)
{
    auto* area = qobject_cast<QAbstractScrollArea*>(widget);
    return area ? area->viewport() : nullptr;
}

// A mouse event that the control's viewport saw first and passed on to the
// control: its window was told already.
bool CameThroughViewport(QWidget* widget, QMouseEvent* e)
{
    QWidget* viewport = ViewportOf(widget);
    return viewport && viewport->isVisible() &&
           viewport->rect().contains(viewport->mapFromGlobal(e->globalPosition().toPoint()));
}

// Turns the events of one widget, and of its viewport if it has one, into messages to its window.
// It keeps the handle and not the CWnd, because a message handler may destroy the window; after
// such a call the handle is looked up again before the window is used. Returning true from the
// filter keeps the event from the widget, false lets Qt handle it as well. The widget owns the
// hook as its QObject parent.
class EventHook : public QObject {
public:
    EventHook(QWidget* widget, HWND handle) : QObject(widget), m_handle(handle) {}

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        CWnd* w = Lookup(m_handle);
        if (!w)
            return false;
        QWidget* widget = w->Widget();
        if (!widget)
            return false;
        const bool onWidget = watched == widget;
        // Mouse input in a scrolled control's client area arrives at its viewport.
        const bool onViewport = !onWidget && watched == ViewportOf(widget);
        const QEvent::Type type = event->type();
        if (onWidget &&
            (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick ||
             type == QEvent::MouseButtonRelease || type == QEvent::MouseMove) &&
            CameThroughViewport(widget, static_cast<QMouseEvent*>(event)))
            return false;
        switch (type) {
        case QEvent::Paint:
            if (!onWidget)
                return false;
            // Returning false lets the widget paint itself afterwards, on top of the background
            // drawn here.
            if (!Bridge::PaintsItself(w)) {
                // A dialog may draw its own background under its controls.
                QPainter painter(widget);
                EraseDialogBackground(w, painter);
                return false;
            }
            if (Bridge::PaintsItself(w)) {
                QPainter painter(widget);
                WndImpl* impl = w->Impl();
                // The painter is a local lent to the window for the length of WM_PAINT. The
                // pointer has to be cleared before the painter goes out of scope, but only if the
                // window still exists, as impl belongs to it.
                impl->painter = &painter;
                hd::ui::detail::CallWindowProcSafely(w, WM_PAINT, 0, 0);
                // The window may be gone after its own paint handler.
                if (Lookup(m_handle) == w) {
                    impl->painter = nullptr;
                    // Drawn last, so the overlay lies over whatever the handler painted.
                    if (impl->overlay)
                        painter.drawPixmap(0, 0, *impl->overlay);
                }
                return true;
            }
            return false;
        case QEvent::Resize:
            if (onWidget) {
                const QSize size = static_cast<QResizeEvent*>(event)->size();
                WndImpl* impl = w->Impl();
                // The overlay is replaced by an empty one of the new size, so its old drawing is
                // lost. A side of 0 is raised to 1, because a pixmap without area is null and
                // cannot be painted on.
                if (impl->overlay) {
                    impl->overlay = std::make_unique<QPixmap>(size.expandedTo(QSize(1, 1)));
                    impl->overlay->fill(Qt::transparent);
                }
                hd::ui::detail::CallWindowProcSafely(w, WM_SIZE, widget->isMinimized() ? SIZE_MINIMIZED : SIZE_RESTORED,
                              MAKELPARAM(size.width(), size.height()));
                if (Lookup(m_handle) == w && widget->isWindow())
                    ApplyMinMaxInfo(w, widget);
            }
            return false;
        case QEvent::Show:
            if (onWidget && widget->isWindow())
                ApplyMinMaxInfo(w, widget);
            return false;
        case QEvent::Close:
            if (onWidget && widget->isWindow()) {
                // The window decides in its WM_CLOSE handler whether it goes. Ignoring the event
                // and returning true keeps Qt from hiding the widget by itself.
                event->ignore();
                hd::ui::detail::CallWindowProcSafely(w, WM_CLOSE, 0, 0);
                return true;
            }
            return false;
        case QEvent::ContextMenu: {
            auto* e = static_cast<QContextMenuEvent*>(event);
            // A menu asked for by keyboard has no pointer position; (-1, -1) is how Windows marks
            // that case.
            const QPoint p = e->reason() == QContextMenuEvent::Keyboard ? QPoint(-1, -1) : e->globalPos();
            hd::ui::detail::CallWindowProcSafely(w, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(w->m_hWnd),
                                                 MAKELPARAM(p.x(), p.y()));
            return true;
        }
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick: {
            auto* e = static_cast<QMouseEvent*>(event);
            // Goes through screen coordinates because a press on the viewport is relative to the
            // viewport. With a viewport inset by 2 pixels, a press at its (10, 10) reaches the
            // window as (12, 12).
            const QPoint p = widget->mapFromGlobal(e->globalPosition().toPoint());
            const bool dbl = event->type() == QEvent::MouseButtonDblClick;
            UINT message = 0;
            if (e->button() == Qt::LeftButton)
                message = dbl ? WM_LBUTTONDBLCLK : WM_LBUTTONDOWN;
            else if (e->button() == Qt::RightButton)
                message = WM_RBUTTONDOWN;
            // Other buttons have no message here and go on to Qt. A right double click is reported
            // as a second WM_RBUTTONDOWN.
            if (!message)
                return false;
            // The count is compared before and after the message. If it has not moved, the press
            // is taken as used up by the handler, and on a viewport it is kept from Qt; outside a
            // viewport Qt gets the press in either case.
            const unsigned defaults = w->Impl()->pressesToDefault;
            hd::ui::detail::CallWindowProcSafely(w, message, 0, MAKELPARAM(p.x(), p.y()));
            // In a control's client area a press its handler took for itself
            // (a check box drawn in a list's item) is not the control's too.
            return onViewport && Lookup(m_handle) == w && w->Impl()->pressesToDefault == defaults;
        }
        case QEvent::MouseMove: {
            // Moves with the left button held: what a drag is made of.
            auto* e = static_cast<QMouseEvent*>(event);
            if (!(e->buttons() & Qt::LeftButton) || !UnderTheMouse(w, widget, e))
                return false;
            const QPoint p = widget->mapFromGlobal(e->globalPosition().toPoint());
            // The result below is false, so the control itself sees the move too and its own
            // selection or dragging goes on.
            hd::ui::detail::CallWindowProcSafely(w, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(p.x(), p.y()));
            return false;
        }
        case QEvent::MouseButtonRelease: {
            auto* e = static_cast<QMouseEvent*>(event);
            if (e->button() != Qt::LeftButton || !UnderTheMouse(w, widget, e))
                return false;
            const QPoint p = widget->mapFromGlobal(e->globalPosition().toPoint());
            hd::ui::detail::CallWindowProcSafely(w, WM_LBUTTONUP, 0, MAKELPARAM(p.x(), p.y()));
            return false;
        }
        case QEvent::KeyPress:
            if (onWidget) {
                // The key message goes out first, and its handler may end the window, which is why
                // both steps after it look the handle up again. Shift+F1 is no request for help
                // and falls through to the character test.
                const UINT key = VirtualKey(static_cast<QKeyEvent*>(event));
                hd::ui::detail::CallWindowProcSafely(w, WM_KEYDOWN, key, 0);
                // F1 asks the focused window for help, as Windows does.
                if (key == VK_F1 && !(static_cast<QKeyEvent*>(event)->modifiers() & Qt::ShiftModifier) &&
                    Lookup(m_handle) == w) {
                    HELPINFO info;
                    info.iCtrlId = w->GetDlgCtrlID();
                    info.hItemHandle = w->m_hWnd;
                    const QPoint cursor = QCursor::pos();
                    info.MousePos.x = cursor.x();
                    info.MousePos.y = cursor.y();
                    w->SendMessage(WM_HELP, 0, reinterpret_cast<LPARAM>(&info));
                    return true; // asked once, not again by the parents
                }
                // A character typed into an edit comes as WM_CHAR, which the
                // edit's handler may refuse; its default handling applies it.
                if (Lookup(m_handle) == w && TypedIntoEdit(w, widget, static_cast<QKeyEvent*>(event)))
                    return true;
            }
            return false;
        case QEvent::FocusIn:
            // Focus events are reported for the widget itself, not for its viewport.
            if (onWidget)
                hd::ui::detail::CallWindowProcSafely(w, WM_SETFOCUS, 0, 0);
            return false;
        case QEvent::FocusOut:
            // (The grid tells its window itself.)
            if (onWidget && !widget->property("hd_ownKillFocus").toBool())
                hd::ui::detail::CallWindowProcSafely(w, WM_KILLFOCUS, 0, 0);
            return false;
        default:
            return false;
        }
    }

private:
    HWND m_handle;
};

// The input event being dispatched, innermost last.
std::vector<Qt::KeyboardModifiers>& InputStack()
{
    // A stack, because a handler may run an event loop of its own that dispatches further input.
    // Once that ends, the outer event's modifiers are on top again.
    static std::vector<Qt::KeyboardModifiers> stack;
    return stack;
}

// The application: every key and mouse press is offered to PreTranslateMessage
// before it is dispatched, once per event.
class Application : public QApplication {
public:
    using QApplication::QApplication;

    bool notify(QObject* receiver, QEvent* event) override
    {
        // While a wait for another party is the innermost modal loop, what a
        // person starts goes nowhere, as under a modal dialog: a handler that
        // waits never finds its window's state changed by a command.
        if (HeldDuringWait(receiver, event->type()) && InputHeld())
            return true;
        if (event->isInputEvent()) {
            // Push and pop enclose the whole dispatch, so that a handler calling InputModifiers
            // gets the modifiers of the event it is serving.
            InputStack().push_back(static_cast<QInputEvent*>(event)->modifiers());
            const bool result = Dispatch(receiver, event);
            InputStack().pop_back();
            return result;
        }
        return Dispatch(receiver, event);
    }

private:
    // Names the events that begin an action. Releases and moves are not among them, so a press
    // made before the wait can still be finished, and neither is Close. A shortcut is held
    // whatever its receiver, which need not be a widget; the others are held where they reach a
    // widget.
    static bool HeldDuringWait(QObject* receiver, QEvent::Type type)
    {
        switch (type) {
        case QEvent::Shortcut: return true;
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
        case QEvent::NonClientAreaMouseButtonPress:
        case QEvent::NonClientAreaMouseButtonDblClick:
        case QEvent::KeyPress:
        case QEvent::Wheel:
        case QEvent::ContextMenu:
        case QEvent::TouchBegin:
        case QEvent::TabletPress: return receiver->isWidgetType();
        default: return false;
        }
    }

    // Offers a press to PreTranslateMessage before Qt gets it. While m_inInput is set, further
    // calls go straight to Qt, so a press sent on to another widget during its own dispatch is not
    // offered twice.
    bool Dispatch(QObject* receiver, QEvent* event)
    {
        const QEvent::Type type = event->type();
        if (!m_inInput && receiver->isWidgetType() &&
            (type == QEvent::KeyPress || type == QEvent::MouseButtonPress ||
             type == QEvent::NonClientAreaMouseButtonPress)) {
            MSG msg;
            CWnd* w = WindowOfWidget(static_cast<QWidget*>(receiver));
            // A widget that belongs to no window is still offered, with a null handle.
            msg.hwnd = w ? w->m_hWnd : nullptr;
            if (type == QEvent::KeyPress) {
                auto* e = static_cast<QKeyEvent*>(event);
                // As on Windows, a key pressed with Alt held comes as the system variant of the
                // message.
                msg.message = (e->modifiers() & Qt::AltModifier) ? WM_SYSKEYDOWN : WM_KEYDOWN;
                msg.wParam = VirtualKey(e);
            } else {
                auto* e = static_cast<QMouseEvent*>(event);
                const bool nc = type == QEvent::NonClientAreaMouseButtonPress;
                // Any button other than right and middle is reported as the left one.
                msg.message = e->button() == Qt::RightButton  ? (nc ? WM_NCRBUTTONDOWN : WM_RBUTTONDOWN)
                              : e->button() == Qt::MiddleButton ? (nc ? WM_NCMBUTTONDOWN : WM_MBUTTONDOWN)
                                                               : (nc ? WM_NCLBUTTONDOWN : WM_LBUTTONDOWN);
                const QPoint p = e->globalPosition().toPoint();
                msg.pt.x = p.x();
                msg.pt.y = p.y();
            }
            m_inInput = true;
            BOOL handled = FALSE;
            // A program object is asked alone. Without one, the windows are asked from the
            // receiver's outwards through their parents, until one takes the message.
            if (CWinApp* app = AfxGetApp()) {
                handled = app->PreTranslateMessage(&msg);
            } else {
                for (CWnd* p = w; p && !handled; p = p->GetParent())
                    handled = p->PreTranslateMessage(&msg);
            }
            // A message that was taken never reaches the widget. The flag must be cleared on this
            // way out as well, or no later press would be offered.
            if (handled) {
                m_inInput = false;
                return true;
            }
            const bool result = QApplication::notify(receiver, event);
            m_inInput = false;
            return result;
        }
        return QApplication::notify(receiver, event);
    }

    bool m_inInput = false;
};

// The look of the controls: Fusion, with a combo box's list dropping below
// the box rather than opening over it.
class ControlStyle : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override
    {
        if (hint == SH_ComboBox_Popup)
            return 0;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

// Qt's messages, less the notes of a platform without a screen on what it
// cannot do (raising windows, size hints): nothing is missing there that a
// user could see, and the notes would bury the system's own lines.
QtMessageHandler g_qtHandler = nullptr;

void FilterQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtWarningMsg && message.startsWith(QLatin1String("This plugin does not support")) &&
        hd::ui::NoScreen())
        return;
    if (g_qtHandler)
        g_qtHandler(type, context, message);
}

} // namespace

namespace hd::ui::detail {

// For a widget that is not a top-level window, the first property that exists decides, even when
// its text is empty. plainText stands first for multi-line edits; title serves group boxes.
QString WidgetText(QWidget* widget)
{
    if (widget->isWindow())
        return widget->windowTitle();
    for (const char* name : {"plainText", "text", "title"}) {
        if (widget->metaObject()->indexOfProperty(name) >= 0)
            return widget->property(name).toString();
    }
    return widget->windowTitle();
}

// Works only while an input event is being dispatched. On false the argument is left untouched, so
// the caller has to find the modifiers elsewhere.
bool InputModifiers(Qt::KeyboardModifiers& modifiers)
{
    if (!OnGuiThread() || InputStack().empty())
        return false;
    modifiers = InputStack().back();
    return true;
}

// Climbs from the widget to the nearest one that Hook has marked. A mark whose handle no longer
// leads to a window is passed over, and the search goes on with the parents.
CWnd* WindowOfWidget(QWidget* widget)
{
    for (QWidget* w = widget; w; w = w->parentWidget()) {
        const QVariant v = w->property("hd_hwnd");
        if (v.isValid()) {
            if (CWnd* window = Lookup(reinterpret_cast<HWND>(v.value<qulonglong>())))
                return window;
        }
    }
    return nullptr;
}

// Ties a widget to its window in three ways: the property lets WindowOfWidget find the window, the
// filter sends it the widget's events, and the destroyed signal ends it when Qt deletes the widget
// first.
void Hook(QWidget* widget, HWND handle)
{
    widget->setProperty("hd_hwnd", QVariant::fromValue<qulonglong>(HandleValue(handle)));
    auto* hook = new EventHook(widget, handle);
    widget->installEventFilter(hook);
    if (QWidget* viewport = ViewportOf(widget))
        viewport->installEventFilter(hook);
    // The handle is captured rather than the window, which may have ended earlier; the lookup then
    // finds nothing and nothing is done.
    QObject::connect(widget, &QObject::destroyed, [handle] {
        if (CWnd* w = Lookup(handle))
            EndWindow(w, false);
    });
}

// A COLORREF holds red in its lowest byte: 0x0000FF is pure red, not blue.
QColor Color(COLORREF c) { return QColor(GetRValue(c), GetGValue(c), GetBValue(c)); }

QFont UiFont()
{
    // The size is set in pixels, so it does not vary with the screen's resolution as points would.
    QFont font("DejaVu Sans");
    font.setPixelSize(11);
    return font;
}

} // namespace hd::ui::detail

namespace hd::ui {

// Before an application exists each thread counts as the user-interface thread, so RunOnGuiThread
// then simply makes the call where it is.
bool OnGuiThread()
{
    QCoreApplication* app = QCoreApplication::instance();
    return !app || QThread::currentThread() == app->thread();
}

// From another thread this returns only after the call has run. The caller must not hold a lock
// that the user-interface thread may be waiting for, or both stand still.
void RunOnGuiThread(const std::function<void()>& call)
{
    if (OnGuiThread())
        call();
    else
        QMetaObject::invokeMethod(QCoreApplication::instance(), call, Qt::BlockingQueuedConnection);
}

// Creates the application once and never deletes it. The thread that gets here first becomes the
// user-interface thread, as the application belongs to the thread that made it.
void EnsureApplication()
{
    if (QCoreApplication::instance())
        return;
    // Static because QApplication keeps references to argc and argv for as long as it lives.
    static int argc = 1;
    static char name[] = "helmdeck";
    static char* argv[] = {name, nullptr};
    static Application* app = nullptr;
    // The former handler is kept, since FilterQtMessage passes on to it what it does not drop.
    g_qtHandler = qInstallMessageHandler(FilterQtMessage);
    app = new Application(argc, argv);
    // Closing the last window must not end the event loop by itself.
    app->setQuitOnLastWindowClosed(false);
    if (QStyle* style = QStyleFactory::create("Fusion"))
        QApplication::setStyle(new ControlStyle(style));
    QApplication::setFont(detail::UiFont());
    detail::WatchLockKeys();
    // The waits of this thread for a peer run elsewhere while it serves its windows.
    hd::win32::SetBlockingHook(detail::WaitElsewhere);
}

// processEvents alone may leave objects given to deleteLater standing, so they are deleted
// explicitly. This is also what runs the calls a ModalLoop leaves in its Afterwards object. The
// second pass takes what FlushDeferred and the deletions before it have put up for deletion in
// turn.
void ProcessEvents(int ms)
{
    if (!QCoreApplication::instance())
        return;
    QCoreApplication::processEvents(QEventLoop::AllEvents, ms);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    FlushDeferred();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The condition is tested before the time, so it is asked at least once even with ms at 0, and a
// condition met in the last round still counts. Objects waiting for deletion are not flushed here
// as they are in ProcessEvents.
bool WaitFor(const std::function<bool()>& condition, int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // A short rest, so that the loop does not keep a processor busy while nothing happens.
        QThread::msleep(1);
    }
    return true;
}

bool SaveWindowPng(HWND window, const std::string& path)
{
    CWnd* w = Lookup(window);
    QWidget* widget = w ? w->Widget() : nullptr;
    if (!widget)
        return false;
    // grab() renders the widget with its children, so windows lying over it do not show in the
    // picture.
    return widget->grab().save(QString::fromStdString(path), "PNG");
}

void SaveScreenshotIfAsked(HWND window, const std::string& name)
{
    const char* dir = std::getenv("HELMDECK_SCREENSHOT_DIR");
    if (!dir || !*dir)
        return;
    std::error_code ec;
    // An error is not reported: a directory that cannot be made shows only in the picture being
    // absent.
    std::filesystem::create_directories(dir, ec);
    SaveWindowPng(window, (std::filesystem::path(dir) / (name + ".png")).string());
}

void SaveScreenIfAsked(const std::string& name)
{
    const char* dir = std::getenv("HELMDECK_SCREENSHOT_DIR");
    if (!dir || !*dir)
        return;
    // Gives pending paints up to 300 ms, so that the picture shows the windows as they now stand.
    ProcessEvents(300);
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    screen->grabWindow(0).save(QString::fromStdString((std::filesystem::path(dir) / (name + ".png")).string()), "PNG");
}

// Sends the press through Application::notify, so it is offered to PreTranslateMessage and held
// during a wait like a real one. The event carries no text, so an edit gets WM_KEYDOWN but no
// WM_CHAR. Keys outside the list, Tab for one, go as Key_unknown and arrive with code 0.
void SimulateKeyPress(HWND window, UINT virtualKey)
{
    CWnd* w = Lookup(window);
    QWidget* widget = w ? w->Widget() : nullptr;
    if (!widget)
        return;
    int key = Qt::Key_unknown;
    if (virtualKey >= 'A' && virtualKey <= 'Z')
        key = Qt::Key_A + static_cast<int>(virtualKey - 'A');
    else if (virtualKey >= '0' && virtualKey <= '9')
        key = Qt::Key_0 + static_cast<int>(virtualKey - '0');
    else if (virtualKey == VK_RETURN)
        key = Qt::Key_Return;
    else if (virtualKey == VK_ESCAPE)
        key = Qt::Key_Escape;
    else if (virtualKey >= VK_F1 && virtualKey <= VK_F1 + 11)
        key = Qt::Key_F1 + static_cast<int>(virtualKey - VK_F1);
    else if (virtualKey >= 0x25 && virtualKey <= 0x28) // left, up, right, down
        key = (const int[]){Qt::Key_Left, Qt::Key_Up, Qt::Key_Right, Qt::Key_Down}[virtualKey - 0x25];
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(widget, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
    QApplication::sendEvent(widget, &release);
}

void SimulateMouseClick(HWND window, POINT clientPoint, BOOL right)
{
    CWnd* w = Lookup(window);
    QWidget* widget = w ? w->Widget() : nullptr;
    if (!widget)
        return;
    QPoint local(clientPoint.x, clientPoint.y);
    // Qt delivers a real click to the deepest child under the pointer, so the same child is sought
    // here, with the window's own widget as the fallback.
    QWidget* target = widget->childAt(local);
    if (!target)
        target = widget;
    const QPoint p = target->mapFrom(widget, local);
    // The global position has to be right, as EventHook works out the window's coordinates from
    // it.
    const QPointF global = target->mapToGlobal(p);
    const Qt::MouseButton button = right ? Qt::RightButton : Qt::LeftButton;
    QMouseEvent press(QEvent::MouseButtonPress, p, global, button, button, Qt::NoModifier);
    QApplication::sendEvent(target, &press);
    // The released button is named as the cause, but no button is held any more.
    QMouseEvent release(QEvent::MouseButtonRelease, p, global, button, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(target, &release);
}

} // namespace hd::ui

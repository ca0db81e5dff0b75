// Window handles, message delivery between threads, and the bridge between
// windows and the widgets behind them.
#include "platform/ui/UiInternal.h"

#include "platform/dataroot/DataRoot.h"
#include "platform/win32/Clock.h"
#include "platform/win32/LastError.h"

#include <QApplication>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMouseEvent>
#include <QStyleFactory>
#include <QThread>
#include <QWindow>
#include <QElapsedTimer>
#include <QScreen>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <strings.h>
#include <unordered_map>

using namespace hd::ui::detail;

namespace {

constexpr std::uintptr_t kRemoteBit = std::uintptr_t(1) << 62;

struct PendingSend {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    LRESULT result = 0;
    void Finish(LRESULT r)
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!finished) {
            finished = true;
            result = r;
            done.notify_all();
        }
    }
};

struct Entry {
    CWnd* window = nullptr;
    std::vector<std::shared_ptr<PendingSend>> sends;
};

struct HandleTable {
    std::mutex mutex;
    std::unordered_map<std::uintptr_t, Entry> entries;
    std::uintptr_t next = 0x10000;
};

HandleTable& Handles()
{
    static HandleTable table;
    return table;
}

std::uintptr_t Key(HWND h) { return reinterpret_cast<std::uintptr_t>(h); }

// ---- window classes and finding windows of other processes

struct ClassInfo {
    std::string name;
    UINT style = 0;
};

struct ClassTable {
    std::mutex mutex;
    std::vector<ClassInfo> classes;
    std::map<std::string, QLocalServer*> servers; // by lower-case class name
};

ClassTable& Classes()
{
    static ClassTable table;
    return table;
}

std::string Lower(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string ClassSocketPath(const std::string& className)
{
    std::string name = "wnd-";
    for (char c : Lower(className))
        name += std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' ? c : '_';
    std::error_code ec;
    const auto dir = hd::DataPath("run/ui");
    std::filesystem::create_directories(dir, ec);
    return (dir / name).string();
}

bool IsRegisteredClass(const std::string& className)
{
    auto& t = Classes();
    std::lock_guard<std::mutex> lock(t.mutex);
    for (const auto& c : t.classes) {
        if (::strcasecmp(c.name.c_str(), className.c_str()) == 0)
            return true;
    }
    return false;
}

CWnd* FirstTopLevelOfClass(const std::string& className, const char* title)
{
    std::vector<CWnd*> windows;
    {
        auto& t = Handles();
        std::lock_guard<std::mutex> lock(t.mutex);
        std::vector<std::uintptr_t> keys;
        for (auto& [key, entry] : t.entries)
            keys.push_back(key);
        std::sort(keys.begin(), keys.end());
        for (auto key : keys)
            windows.push_back(t.entries[key].window);
    }
    for (CWnd* w : windows) {
        QWidget* widget = w->Widget();
        if (!widget || !widget->isWindow())
            continue;
        if (::strcasecmp(w->Impl()->className.c_str(), className.c_str()) != 0)
            continue;
        if (title && widget->windowTitle().toStdString() != title)
            continue;
        return w;
    }
    return nullptr;
}

QWidget* ActivePopupOf(QWidget* window)
{
    QWidget* modal = QApplication::activeModalWidget();
    if (modal && modal != window)
        return modal;
    return window;
}

// The longest request line of the class socket; a peer that sends more
// without ending its line is cut off.
constexpr qint64 kMaxClassRequest = 256;

void ServeClassRequest(const std::string& className, QLocalSocket* socket)
{
    for (;;) {
        if (socket->bytesAvailable() > kMaxClassRequest && socket->peek(kMaxClassRequest + 1).indexOf('\n') < 0) {
            socket->abort();
            return;
        }
        if (!socket->canReadLine())
            return;
        const std::string line = socket->readLine().trimmed().toStdString();
        CWnd* w = FirstTopLevelOfClass(className, nullptr);
        QWidget* widget = w ? w->Widget() : nullptr;
        std::string reply = "0";
        if (widget) {
            if (line == "PING") {
                reply = "1";
            } else if (line == "ICONIC") {
                reply = widget->isMinimized() ? "1" : "0";
            } else if (line.rfind("SHOW ", 0) == 0) {
                reply = ::ShowWindow(w->m_hWnd, std::atoi(line.c_str() + 5)) ? "1" : "0";
            } else if (line == "FOREGROUND MAIN" || line == "FOREGROUND POPUP") {
                QWidget* target = line == "FOREGROUND POPUP" ? ActivePopupOf(widget) : widget;
                target->raise();
                target->activateWindow();
                reply = "1";
            }
        }
        socket->write((reply + "\n").c_str());
        socket->flush();
    }
}

void PublishClass(const std::string& className)
{
    auto& t = Classes();
    std::lock_guard<std::mutex> lock(t.mutex);
    const std::string key = Lower(className);
    if (t.servers.count(key))
        return;
    const QString path = QString::fromStdString(ClassSocketPath(className));
    auto* server = new QLocalServer();
    if (!server->listen(path)) {
        QLocalServer::removeServer(path);
        if (!server->listen(path)) {
            delete server;
            return;
        }
    }
    QObject::connect(server, &QLocalServer::newConnection, server, [server, className] {
        while (QLocalSocket* socket = server->nextPendingConnection()) {
            QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            QObject::connect(socket, &QLocalSocket::readyRead, socket,
                             [socket, className] { ServeClassRequest(className, socket); });
        }
    });
    t.servers[key] = server;
}

void WithdrawClass(const std::string& className)
{
    QLocalServer* server = nullptr;
    {
        auto& t = Classes();
        std::lock_guard<std::mutex> lock(t.mutex);
        auto it = t.servers.find(Lower(className));
        if (it == t.servers.end())
            return;
        server = it->second;
        t.servers.erase(it);
    }
    server->close();
    delete server;
}

struct RemoteWindow {
    std::string socketPath;
    bool popup = false;
};

struct RemoteTable {
    std::mutex mutex;
    std::vector<RemoteWindow> windows;
};

RemoteTable& Remotes()
{
    static RemoteTable table;
    return table;
}

HWND MakeRemote(const std::string& path, bool popup)
{
    auto& t = Remotes();
    std::lock_guard<std::mutex> lock(t.mutex);
    for (std::size_t i = 0; i < t.windows.size(); ++i) {
        if (t.windows[i].socketPath == path && t.windows[i].popup == popup)
            return reinterpret_cast<HWND>(kRemoteBit | (i + 1));
    }
    t.windows.push_back({path, popup});
    return reinterpret_cast<HWND>(kRemoteBit | t.windows.size());
}

bool IsRemote(HWND h) { return (Key(h) & kRemoteBit) != 0; }

bool FindRemote(HWND h, RemoteWindow& out)
{
    auto& t = Remotes();
    std::lock_guard<std::mutex> lock(t.mutex);
    const std::uintptr_t index = Key(h) & ~kRemoteBit;
    if (index == 0 || index > t.windows.size())
        return false;
    out = t.windows[index - 1];
    return true;
}

// One request to the window-class socket of another process; empty on failure.
std::string AskRemote(const std::string& path, const std::string& request)
{
    QLocalSocket socket;
    socket.connectToServer(QString::fromStdString(path));
    if (!socket.waitForConnected(1000))
        return {};
    socket.write((request + "\n").c_str());
    if (!socket.waitForBytesWritten(1000))
        return {};
    // The answer is one short line within three seconds, however it trickles in.
    QElapsedTimer waited;
    waited.start();
    while (!socket.canReadLine()) {
        const qint64 left = 3000 - waited.elapsed();
        if (left <= 0 || socket.bytesAvailable() > kMaxClassRequest ||
            !socket.waitForReadyRead(static_cast<int>(left)))
            return {};
    }
    return socket.readLine(kMaxClassRequest + 1).trimmed().toStdString();
}

// ---- deferred PostNcDestroy

struct DeferredTable {
    std::vector<CWnd*> windows;
    bool scheduled = false;
};

DeferredTable& Deferred()
{
    static DeferredTable table;
    return table;
}

void FlushDeferred()
{
    auto& d = Deferred();
    d.scheduled = false;
    while (!d.windows.empty()) {
        CWnd* w = d.windows.front();
        d.windows.erase(d.windows.begin());
        if (w->Impl()->temporary)
            delete w;
        else
            w->PostNcDestroy();
    }
}

// ---- the event bridge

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
    MINMAXINFO info;
    info.ptMaxSize = {QWIDGETSIZE_MAX, QWIDGETSIZE_MAX};
    info.ptMaxTrackSize = {QWIDGETSIZE_MAX, QWIDGETSIZE_MAX};
    info.ptMinTrackSize = {0, 0};
    w->WindowProc(WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
    const QSize maxSize(std::clamp<int>(std::min(info.ptMaxTrackSize.x, info.ptMaxSize.x), 0, QWIDGETSIZE_MAX),
                        std::clamp<int>(std::min(info.ptMaxTrackSize.y, info.ptMaxSize.y), 0, QWIDGETSIZE_MAX));
    const QSize minSize(std::clamp<int>(info.ptMinTrackSize.x, 0, QWIDGETSIZE_MAX),
                        std::clamp<int>(info.ptMinTrackSize.y, 0, QWIDGETSIZE_MAX));
    if (widget->maximumSize() != maxSize)
        widget->setMaximumSize(maxSize);
    if (widget->minimumSize() != minSize)
        widget->setMinimumSize(minSize);
}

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
        switch (event->type()) {
        case QEvent::Paint:
            if (!onWidget)
                return false;
            if (Bridge::PaintsItself(w)) {
                QPainter painter(widget);
                WndImpl* impl = w->Impl();
                impl->painter = &painter;
                w->WindowProc(WM_PAINT, 0, 0);
                // The window may be gone after its own paint handler.
                if (Lookup(m_handle) == w) {
                    impl->painter = nullptr;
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
                if (impl->overlay) {
                    impl->overlay = std::make_unique<QPixmap>(size.expandedTo(QSize(1, 1)));
                    impl->overlay->fill(Qt::transparent);
                }
                w->WindowProc(WM_SIZE, widget->isMinimized() ? SIZE_MINIMIZED : SIZE_RESTORED,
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
                event->ignore();
                w->WindowProc(WM_CLOSE, 0, 0);
                return true;
            }
            return false;
        case QEvent::ContextMenu: {
            auto* e = static_cast<QContextMenuEvent*>(event);
            const QPoint p = e->reason() == QContextMenuEvent::Keyboard ? QPoint(-1, -1) : e->globalPos();
            w->WindowProc(WM_CONTEXTMENU, reinterpret_cast<WPARAM>(w->m_hWnd), MAKELPARAM(p.x(), p.y()));
            return true;
        }
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick: {
            auto* e = static_cast<QMouseEvent*>(event);
            const QPoint p = widget->mapFromGlobal(e->globalPosition().toPoint());
            const bool dbl = event->type() == QEvent::MouseButtonDblClick;
            UINT message = 0;
            if (e->button() == Qt::LeftButton)
                message = dbl ? WM_LBUTTONDBLCLK : WM_LBUTTONDOWN;
            else if (e->button() == Qt::RightButton)
                message = WM_RBUTTONDOWN;
            if (message)
                w->WindowProc(message, 0, MAKELPARAM(p.x(), p.y()));
            return false;
        }
        case QEvent::KeyPress:
            if (onWidget)
                w->WindowProc(WM_KEYDOWN, VirtualKey(static_cast<QKeyEvent*>(event)), 0);
            return false;
        case QEvent::FocusIn:
            if (onWidget)
                w->WindowProc(WM_SETFOCUS, 0, 0);
            return false;
        default:
            return false;
        }
    }

private:
    HWND m_handle;
};

// The application: every key and mouse press is offered to PreTranslateMessage
// before it is dispatched, once per event.
class Application : public QApplication {
public:
    using QApplication::QApplication;

    bool notify(QObject* receiver, QEvent* event) override
    {
        const QEvent::Type type = event->type();
        if (!m_inInput && receiver->isWidgetType() &&
            (type == QEvent::KeyPress || type == QEvent::MouseButtonPress ||
             type == QEvent::NonClientAreaMouseButtonPress)) {
            MSG msg;
            CWnd* w = WindowOfWidget(static_cast<QWidget*>(receiver));
            msg.hwnd = w ? w->m_hWnd : nullptr;
            if (type == QEvent::KeyPress) {
                auto* e = static_cast<QKeyEvent*>(event);
                msg.message = (e->modifiers() & Qt::AltModifier) ? WM_SYSKEYDOWN : WM_KEYDOWN;
                msg.wParam = VirtualKey(e);
            } else {
                auto* e = static_cast<QMouseEvent*>(event);
                const bool nc = type == QEvent::NonClientAreaMouseButtonPress;
                msg.message = e->button() == Qt::RightButton  ? (nc ? WM_NCRBUTTONDOWN : WM_RBUTTONDOWN)
                              : e->button() == Qt::MiddleButton ? (nc ? WM_NCMBUTTONDOWN : WM_MBUTTONDOWN)
                                                               : (nc ? WM_NCLBUTTONDOWN : WM_LBUTTONDOWN);
                const QPoint p = e->globalPosition().toPoint();
                msg.pt.x = p.x();
                msg.pt.y = p.y();
            }
            m_inInput = true;
            BOOL handled = FALSE;
            if (CWinApp* app = AfxGetApp()) {
                handled = app->PreTranslateMessage(&msg);
            } else {
                for (CWnd* p = w; p && !handled; p = p->GetParent())
                    handled = p->PreTranslateMessage(&msg);
            }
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

private:
    bool m_inInput = false;
};

QRect ScreenArea()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
}

// Three quarters of the screen's width and height.
QSize DefaultWindowSize()
{
    const QRect area = ScreenArea();
    return QSize(area.width() * 3 / 4, area.height() * 3 / 4);
}

// An eighth of the screen in from its top left corner, moved back so that a
// window of this size stays on the screen where it can.
QPoint DefaultWindowPosition(QSize size)
{
    const QRect area = ScreenArea();
    int x = area.left() + area.width() / 8;
    int y = area.top() + area.height() / 8;
    x = std::max(area.left(), std::min(x, area.left() + area.width() - size.width()));
    y = std::max(area.top(), std::min(y, area.top() + area.height() - size.height()));
    return QPoint(x, y);
}

// The size of a window's widget for a window size: a top-level window's frame
// (title bar and borders, where the platform draws them) is part of its size,
// as GetWindowRect reports it.
QSize ClientSizeFor(QWidget* w, int cx, int cy)
{
    QSize size(std::max(cx, 0), std::max(cy, 0));
    if (w->isWindow()) {
        const QSize frame = w->frameGeometry().size() - w->size();
        size = (size - frame).expandedTo(QSize(0, 0));
    }
    return size;
}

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

} // namespace

namespace hd::ui::detail {

bool OnGuiThread()
{
    QCoreApplication* app = QCoreApplication::instance();
    return !app || QThread::currentThread() == app->thread();
}

void RunOnGuiThread(const std::function<void()>& call)
{
    if (OnGuiThread())
        call();
    else
        QMetaObject::invokeMethod(QCoreApplication::instance(), call, Qt::BlockingQueuedConnection);
}

HWND Register(CWnd* window)
{
    auto& t = Handles();
    std::lock_guard<std::mutex> lock(t.mutex);
    const std::uintptr_t key = t.next;
    t.next += 2;
    t.entries[key].window = window;
    return reinterpret_cast<HWND>(key);
}

void Rebind(HWND handle, CWnd* window)
{
    auto& t = Handles();
    std::lock_guard<std::mutex> lock(t.mutex);
    auto it = t.entries.find(Key(handle));
    if (it != t.entries.end())
        it->second.window = window;
}

void Unregister(HWND handle)
{
    std::vector<std::shared_ptr<PendingSend>> sends;
    {
        auto& t = Handles();
        std::lock_guard<std::mutex> lock(t.mutex);
        auto it = t.entries.find(Key(handle));
        if (it == t.entries.end())
            return;
        sends = std::move(it->second.sends);
        t.entries.erase(it);
    }
    for (auto& s : sends)
        s->Finish(0); // a sender waiting for a window that is gone gets 0
}

CWnd* Lookup(HWND handle)
{
    auto& t = Handles();
    std::lock_guard<std::mutex> lock(t.mutex);
    auto it = t.entries.find(Key(handle));
    return it == t.entries.end() ? nullptr : it->second.window;
}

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

void Hook(QWidget* widget, HWND handle)
{
    widget->setProperty("hd_hwnd", QVariant::fromValue<qulonglong>(Key(handle)));
    auto* hook = new EventHook(widget, handle);
    widget->installEventFilter(hook);
    QObject::connect(widget, &QObject::destroyed, [handle] {
        if (CWnd* w = Lookup(handle))
            EndWindow(w, false);
    });
}

void EndWindow(CWnd* window, bool deleteWidget)
{
    WndImpl* impl = window->Impl();
    if (impl->destroying || !window->m_hWnd)
        return;
    impl->destroying = true;
    const HWND handle = window->m_hWnd;
    window->WindowProc(WM_DESTROY, 0, 0);
    QWidget* widget = impl->widget;
    if (widget) {
        // A child's destroy handler may delete other windows of the family:
        // the list is of guarded pointers.
        std::vector<QPointer<QWidget>> children;
        for (QWidget* child : widget->findChildren<QWidget*>())
            children.emplace_back(child);
        for (const QPointer<QWidget>& child : children) {
            if (!child)
                continue;
            const QVariant v = child->property("hd_hwnd");
            if (!v.isValid())
                continue;
            CWnd* c = Lookup(reinterpret_cast<HWND>(v.value<qulonglong>()));
            if (c && c != window)
                EndWindow(c, false);
        }
    }
    for (auto& [id, timer] : impl->timers)
        delete timer;
    impl->timers.clear();
    impl->dcs.clear();
    Unregister(handle);
    window->m_hWnd = nullptr;
    impl->widget = nullptr;
    if (widget && widget->isWindow() && IsRegisteredClass(impl->className) &&
        !FirstTopLevelOfClass(impl->className, nullptr))
        WithdrawClass(impl->className);
    if (widget && deleteWidget) {
        widget->hide();
        widget->deleteLater();
    }
    impl->destroying = false;
    DeferNcDestroy(window);
}

void DeferNcDestroy(CWnd* window)
{
    auto& d = Deferred();
    d.windows.push_back(window);
    if (!d.scheduled && QCoreApplication::instance()) {
        d.scheduled = true;
        QMetaObject::invokeMethod(QCoreApplication::instance(), [] { FlushDeferred(); }, Qt::QueuedConnection);
    }
}

void ForgetNcDestroy(CWnd* window)
{
    auto& d = Deferred();
    d.windows.erase(std::remove(d.windows.begin(), d.windows.end(), window), d.windows.end());
}

QColor Color(COLORREF c) { return QColor(GetRValue(c), GetGValue(c), GetBValue(c)); }

QFont UiFont()
{
    QFont font("DejaVu Sans");
    font.setPixelSize(11);
    return font;
}

} // namespace hd::ui::detail

// ---------------------------------------------------------------- CWnd

CWnd::CWnd() : m_impl(std::make_unique<WndImpl>()) {}

CWnd::~CWnd()
{
    ForgetNcDestroy(this);
    if (m_hWnd) {
        m_impl->destroying = true;
        for (auto& [id, timer] : m_impl->timers)
            delete timer;
        m_impl->timers.clear();
        Unregister(m_hWnd);
        m_hWnd = nullptr;
        QWidget* widget = m_impl->widget;
        m_impl->widget = nullptr;
        delete widget;
    }
}

CWnd* CWnd::FromHandle(HWND window) { return IsRemote(window) ? nullptr : Lookup(window); }

QWidget* CWnd::Widget() const { return m_impl->widget; }

BOOL CWnd::PaintsItself() const { return TRUE; }

QWidget* CWnd::CreateWidget(const CREATESTRUCT& cs, QWidget* parent)
{
    auto* widget = new QWidget(parent);
    if (!parent || !(cs.style & WS_CHILD)) {
        // A window that is not a child is a top-level window, owned by its parent if it has one.
        Qt::WindowFlags flags = Qt::Window;
        if ((cs.style & WS_POPUP) && !(cs.style & WS_CAPTION))
            flags |= Qt::FramelessWindowHint;
        widget->setWindowFlags(flags);
    }
    widget->setAutoFillBackground(true);
    return widget;
}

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
    cs.hMenu = reinterpret_cast<HMENU>(static_cast<std::uintptr_t>(id));
    cs.lpCreateParams = param;
    if (!PreCreateWindow(cs))
        return FALSE;
    CWnd* parentWnd = cs.hwndParent ? Lookup(cs.hwndParent) : nullptr;
    QWidget* widget = CreateWidget(cs, parentWnd ? parentWnd->Widget() : nullptr);
    if (!widget)
        return FALSE;
    return CreateFromWidget(widget, cs);
}

BOOL CWnd::Create(LPCSTR className, LPCSTR windowName, DWORD style, const RECT& rect, CWnd* parent, UINT id,
                  CCreateContext* context)
{
    return CreateEx(0, className, windowName, style | WS_CHILD, rect.left, rect.top, rect.right - rect.left,
                    rect.bottom - rect.top, parent ? parent->m_hWnd : nullptr, id, context);
}

BOOL CWnd::CreateFromWidget(QWidget* widget, CREATESTRUCT& cs)
{
    m_impl->widget = widget;
    m_impl->className = cs.lpszClass ? cs.lpszClass : "";
    m_impl->style = static_cast<DWORD>(cs.style);
    m_impl->id = (cs.style & WS_CHILD) ? static_cast<int>(reinterpret_cast<std::uintptr_t>(cs.hMenu)) : 0;
    m_hWnd = Register(this);
    widget->setProperty("hd_ctrlid", m_impl->id);
    Hook(widget, m_hWnd);
    if (!widget->parentWidget() && !widget->testAttribute(Qt::WA_SetFont))
        widget->setFont(hd::ui::detail::UiFont());
    if (cs.lpszName && !(cs.style & WS_CHILD))
        widget->setWindowTitle(QString::fromLatin1(cs.lpszName));
    // An overlapped window left to the default gets a useful size and a place on
    // the screen, as the program would see elsewhere.
    const bool overlapped = widget->isWindow() && !(static_cast<DWORD>(cs.style) & (WS_CHILD | WS_POPUP));
    if (cs.cx != CW_USEDEFAULT && cs.cx > 0 && cs.cy > 0)
        widget->resize(cs.cx, cs.cy);
    else if (overlapped && cs.cx == CW_USEDEFAULT)
        widget->resize(DefaultWindowSize());
    if (cs.x != CW_USEDEFAULT && (cs.x || cs.y))
        widget->move(cs.x, cs.y);
    else if (overlapped && cs.x == CW_USEDEFAULT)
        widget->move(DefaultWindowPosition(widget->size()));
    // Other processes find the window from the moment it exists, its own
    // WM_CREATE included (where a program may announce it).
    if (widget->isWindow() && IsRegisteredClass(m_impl->className))
        PublishClass(m_impl->className);
    if (WindowProc(WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
        EndWindow(this, true);
        return FALSE;
    }
    if (!m_hWnd)
        return FALSE;
    if (cs.style & WS_VISIBLE)
        widget->show();
    else if (cs.style & WS_CHILD)
        widget->setVisible(false);
    return TRUE;
}

BOOL CWnd::DestroyWindow()
{
    if (!m_hWnd)
        return FALSE;
    EndWindow(this, true);
    return TRUE;
}

BOOL CWnd::SubclassDlgItem(UINT id, CWnd* parent)
{
    CWnd* control = parent ? parent->GetDlgItem(static_cast<int>(id)) : nullptr;
    if (!control || control == this || m_hWnd)
        return control == this;
    // This object takes over the control's window; the layer's wrapper goes.
    std::swap(m_impl, control->m_impl);
    m_hWnd = control->m_hWnd;
    control->m_hWnd = nullptr;
    m_impl->temporary = false;
    control->m_impl->temporary = true;
    Rebind(m_hWnd, this);
    delete control;
    return TRUE;
}

void CWnd::MapMessage(UINT message, std::function<LRESULT(WPARAM, LPARAM)> handler)
{
    m_messages[message] = std::move(handler);
}

void CWnd::MapNotify(UINT id, UINT code, std::function<void(NMHDR*, LRESULT*)> handler)
{
    m_notifies[{id, code}] = std::move(handler);
}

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
    case WM_SIZE: OnSize(static_cast<UINT>(wParam), LOWORD(lParam), HIWORD(lParam)); return 0;
    case WM_TIMER: OnTimer(wParam); return 0;
    case WM_COPYDATA:
        return OnCopyData(FromHandle(reinterpret_cast<HWND>(wParam)), reinterpret_cast<COPYDATASTRUCT*>(lParam));
    case WM_GETMINMAXINFO: OnGetMinMaxInfo(reinterpret_cast<MINMAXINFO*>(lParam)); return 0;
    case WM_CONTEXTMENU:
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
        if (OnCommand(wParam, lParam))
            return 0;
        break;
    case WM_NOTIFY: {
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
    if (message == WM_CONTEXTMENU) {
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

BOOL CWnd::PreTranslateMessage(MSG*) { return FALSE; }

BOOL CWnd::OnCommand(WPARAM wParam, LPARAM lParam)
{
    const UINT id = LOWORD(wParam);
    const UINT code = HIWORD(wParam);
    if (lParam) {
        LRESULT result = 0;
        CWnd* control = FromHandle(reinterpret_cast<HWND>(lParam));
        if (control && control->OnChildNotify(WM_COMMAND, wParam, lParam, &result))
            return TRUE;
    }
    auto it = m_notifies.find({id, code});
    if (it != m_notifies.end()) {
        LRESULT result = 0;
        it->second(nullptr, &result);
        return TRUE;
    }
    if (code == 0)
        return OnCmdMsg(id, nullptr);
    return FALSE;
}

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

BOOL CWnd::OnChildNotify(UINT, WPARAM, LPARAM, LRESULT*) { return FALSE; }
void CWnd::PostNcDestroy() {}
int CWnd::OnCreate(LPCREATESTRUCT) { return 0; }
void CWnd::OnDestroy() {}
void CWnd::OnClose() { DestroyWindow(); }
void CWnd::OnPaint() { CPaintDC dc(this); }
void CWnd::OnSize(UINT, int, int) {}
void CWnd::OnTimer(UINT_PTR) {}
BOOL CWnd::OnCopyData(CWnd*, COPYDATASTRUCT*) { return FALSE; }
void CWnd::OnGetMinMaxInfo(MINMAXINFO*) {}
void CWnd::OnContextMenu(CWnd*, CPoint point)
{
    if (CWnd* parent = GetParent())
        parent->SendMessage(WM_CONTEXTMENU, reinterpret_cast<WPARAM>(m_hWnd), MAKELPARAM(point.x, point.y));
}
void CWnd::OnSetFocus(CWnd*) {}
void CWnd::OnKeyDown(UINT, UINT, UINT) {}
void CWnd::OnLButtonDown(UINT, CPoint) {}
void CWnd::OnLButtonDblClk(UINT, CPoint) {}
void CWnd::OnRButtonDown(UINT, CPoint) {}

BOOL CWnd::ShowWindow(int command) { return ::ShowWindow(m_hWnd, command); }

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
    std::string buffer(static_cast<std::size_t>(GetWindowTextLength()) + 1, '\0');
    const int n = ::GetWindowTextA(m_hWnd, buffer.data(), static_cast<int>(buffer.size()));
    buffer.resize(static_cast<std::size_t>(n));
    text = CString(buffer);
}

int CWnd::GetWindowTextLength() const
{
    QWidget* w = Widget();
    return w ? static_cast<int>(WidgetText(w).toLatin1().size()) : 0;
}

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
        const QPoint p = w->isWindow() ? w->pos() : w->mapToGlobal(QPoint(0, 0));
        const QSize s = w->isWindow() ? w->frameGeometry().size() : w->size();
        rect->left = p.x();
        rect->top = p.y();
        rect->right = p.x() + s.width();
        rect->bottom = p.y() + s.height();
    }
}

void CWnd::MoveWindow(int x, int y, int cx, int cy, BOOL)
{
    if (QWidget* w = Widget()) {
        w->move(x, y);
        w->resize(ClientSizeFor(w, cx, cy));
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
    if (!(flags & SWP_NOMOVE))
        w->move(x, y);
    if (!(flags & SWP_NOSIZE))
        w->resize(ClientSizeFor(w, cx, cy));
    return TRUE;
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
    QRect area;
    if (alternate && alternate->Widget())
        area = alternate->Widget()->frameGeometry();
    else if (w->screen())
        area = w->screen()->availableGeometry();
    else
        return;
    w->move(area.center() - QPoint(w->width() / 2, w->height() / 2));
}

DWORD CWnd::GetStyle() const
{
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

BOOL CWnd::ModifyStyle(DWORD remove, DWORD add)
{
    const DWORD old = m_impl->style;
    m_impl->style = (old & ~remove) | add;
    return old != m_impl->style;
}

CWnd* CWnd::GetParent() const
{
    QWidget* w = Widget();
    if (!w || w->isWindow())
        return nullptr;
    return WindowOfWidget(w->parentWidget());
}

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

CWnd* CWnd::GetDlgItem(int id) const
{
    QWidget* w = Widget();
    if (!w)
        return nullptr;
    for (QWidget* child : w->findChildren<QWidget*>()) {
        const QVariant v = child->property("hd_ctrlid");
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
    text.Empty();
    if (CWnd* c = GetDlgItem(id))
        c->GetWindowText(text);
    return text.GetLength();
}

void CWnd::CheckDlgButton(int id, UINT check)
{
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
    KillTimer(id);
    auto* timer = new QTimer(w);
    // Timers run on the process clock, so a scaled program sees them scaled too.
    const double scaled = static_cast<double>(elapse) / hd::win32::TimeScale();
    timer->setInterval(static_cast<int>(std::clamp(scaled, 0.0, 2147483647.0)));
    const HWND handle = m_hWnd;
    QObject::connect(timer, &QTimer::timeout, timer, [handle, id] {
        if (CWnd* window = Lookup(handle))
            window->WindowProc(WM_TIMER, id, 0);
    });
    timer->start();
    m_impl->timers[id] = timer;
    return id;
}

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
    m_impl->dcs.push_back(std::make_unique<CClientDC>(this));
    return m_impl->dcs.back().get();
}

int CWnd::ReleaseDC(CDC* dc)
{
    auto& dcs = m_impl->dcs;
    for (auto it = dcs.begin(); it != dcs.end(); ++it) {
        if (it->get() == dc) {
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

BOOL PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || IsRemote(window) || !Lookup(window)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    QMetaObject::invokeMethod(
        app,
        [window, message, wParam, lParam] {
            if (CWnd* w = Lookup(window))
                w->WindowProc(message, wParam, lParam);
        },
        Qt::QueuedConnection);
    return TRUE;
}

BOOL PostMessageOwning(HWND window, UINT message, WPARAM wParam, LPARAM lParam, std::shared_ptr<const void> data)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || IsRemote(window) || !Lookup(window)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    // The data goes with the queued call, whether it runs or is dropped.
    QMetaObject::invokeMethod(
        app,
        [window, message, wParam, lParam, data = std::move(data)] {
            if (CWnd* w = Lookup(window))
                w->WindowProc(message, wParam, lParam);
        },
        Qt::QueuedConnection);
    return TRUE;
}

BOOL PostMessageText(HWND window, UINT message, WPARAM wParam, std::string text)
{
    auto owned = std::make_shared<const std::string>(std::move(text));
    const auto lParam = reinterpret_cast<LPARAM>(owned->c_str());
    return PostMessageOwning(window, message, wParam, lParam, std::move(owned));
}

LRESULT SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (IsRemote(window))
        return 0;
    if (OnGuiThread()) {
        CWnd* w = Lookup(window);
        return w ? w->WindowProc(message, wParam, lParam) : 0;
    }
    auto pending = std::make_shared<PendingSend>();
    {
        auto& t = Handles();
        std::lock_guard<std::mutex> lock(t.mutex);
        auto it = t.entries.find(Key(window));
        if (it == t.entries.end())
            return 0;
        it->second.sends.push_back(pending);
    }
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [window, message, wParam, lParam, pending] {
            // Taken off the window's waiting sends before the handler runs: a
            // handler that destroys its window keeps the sender (and the data
            // it lent) waiting until the handler has returned.
            CWnd* w = nullptr;
            {
                auto& t = Handles();
                std::lock_guard<std::mutex> lock(t.mutex);
                auto it = t.entries.find(Key(window));
                if (it != t.entries.end()) {
                    auto& sends = it->second.sends;
                    sends.erase(std::remove(sends.begin(), sends.end(), pending), sends.end());
                    w = it->second.window;
                }
            }
            pending->Finish(w ? w->WindowProc(message, wParam, lParam) : 0);
        },
        Qt::QueuedConnection);
    std::unique_lock<std::mutex> lock(pending->mutex);
    pending->done.wait(lock, [&] { return pending->finished; });
    return pending->result;
}

void PostQuitMessage(int exitCode)
{
    if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, [exitCode] { QCoreApplication::exit(exitCode); }, Qt::QueuedConnection);
}

BOOL IsWindow(HWND window)
{
    if (IsRemote(window)) {
        RemoteWindow r;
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
        if (widget->isWindow())
            widget->showNormal();
        else
            widget->show();
        break;
    default: widget->show(); break;
    }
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
    widget->window()->raise();
    widget->window()->activateWindow();
    return TRUE;
}

HWND GetLastActivePopup(HWND window)
{
    if (IsRemote(window)) {
        RemoteWindow r;
        return FindRemote(window, r) ? MakeRemote(r.socketPath, true) : nullptr;
    }
    CWnd* w = Lookup(window);
    QWidget* widget = w ? w->Widget() : nullptr;
    if (!widget)
        return nullptr;
    CWnd* popup = WindowOfWidget(ActivePopupOf(widget));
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
    buffer[0] = '\0';
    CWnd* w = Lookup(window);
    QWidget* widget = w ? w->Widget() : nullptr;
    if (!widget)
        return 0;
    const QByteArray bytes = WidgetText(widget).toLatin1();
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
    const std::string name = w ? w->Impl()->className : "";
    const int n = std::min<int>(static_cast<int>(name.size()), size - 1);
    std::memcpy(buffer, name.data(), static_cast<std::size_t>(n));
    buffer[n] = '\0';
    return n;
}

int GetSystemMetrics(int index)
{
    switch (index) {
    case SM_CXSCREEN: return 1024;
    case SM_CYSCREEN: return 768;
    case SM_CYCAPTION: return 19;
    case SM_CXSIZEFRAME:
    case SM_CYSIZEFRAME: return 4;
    case SM_CYMENU: return 19;
    default: return 0;
    }
}

DWORD GetSysColor(int index)
{
    switch (index) {
    case COLOR_WINDOW: return RGB(255, 255, 255);
    case COLOR_BTNFACE: return RGB(212, 208, 200);
    default: return RGB(0, 0, 0);
    }
}

short GetKeyState(int virtualKey)
{
    const Qt::KeyboardModifiers m = QGuiApplication::queryKeyboardModifiers();
    bool down = false;
    if (virtualKey == static_cast<int>(VK_SHIFT))
        down = m & Qt::ShiftModifier;
    else if (virtualKey == static_cast<int>(VK_CONTROL))
        down = m & Qt::ControlModifier;
    else if (virtualKey == static_cast<int>(VK_MENU))
        down = m & Qt::AltModifier;
    return down ? static_cast<short>(0x8000) : 0;
}

ATOM RegisterClassA(const WNDCLASSA* windowClass)
{
    if (!windowClass || !windowClass->lpszClassName || !*windowClass->lpszClassName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    auto& t = Classes();
    std::lock_guard<std::mutex> lock(t.mutex);
    for (const auto& c : t.classes) {
        if (::strcasecmp(c.name.c_str(), windowClass->lpszClassName) == 0) {
            SetLastError(ERROR_CLASS_ALREADY_EXISTS);
            return 0;
        }
    }
    t.classes.push_back({windowClass->lpszClassName, windowClass->style});
    return static_cast<ATOM>(0xC000 + t.classes.size());
}

BOOL UnregisterClassA(LPCSTR className, HINSTANCE)
{
    if (!className)
        return FALSE;
    {
        auto& t = Classes();
        std::lock_guard<std::mutex> lock(t.mutex);
        auto it = std::find_if(t.classes.begin(), t.classes.end(),
                               [&](const ClassInfo& c) { return ::strcasecmp(c.name.c_str(), className) == 0; });
        if (it == t.classes.end()) {
            SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
            return FALSE;
        }
        t.classes.erase(it);
    }
    WithdrawClass(className);
    return TRUE;
}

HWND FindWindowA(LPCSTR className, LPCSTR windowName)
{
    if (!className)
        return nullptr;
    if (CWnd* local = FirstTopLevelOfClass(className, windowName))
        return local->m_hWnd;
    return windowName ? nullptr : hd::ui::FindWindowInOtherProcess(className);
}

LRESULT DefWindowProcA(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    CWnd* w = Lookup(window);
    return w ? w->DefWindowProc(message, wParam, lParam) : 0;
}

// ---------------------------------------------------------------- helpers

namespace hd::ui {

void EnsureApplication()
{
    if (QCoreApplication::instance())
        return;
    static int argc = 1;
    static char name[] = "helmdeck";
    static char* argv[] = {name, nullptr};
    static Application* app = nullptr;
    app = new Application(argc, argv);
    app->setQuitOnLastWindowClosed(false);
    if (QStyle* style = QStyleFactory::create("Fusion"))
        QApplication::setStyle(style);
    QApplication::setFont(detail::UiFont());
}

HWND FindWindowInOtherProcess(LPCSTR className)
{
    if (!className || !*className)
        return nullptr;
    const std::string path = ClassSocketPath(className);
    if (!std::filesystem::exists(path))
        return nullptr;
    if (AskRemote(path, "PING") != "1")
        return nullptr;
    return MakeRemote(path, false);
}

void ProcessEvents(int ms)
{
    if (!QCoreApplication::instance())
        return;
    QCoreApplication::processEvents(QEventLoop::AllEvents, ms);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    FlushDeferred();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

bool WaitFor(const std::function<bool()>& condition, int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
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
    return widget->grab().save(QString::fromStdString(path), "PNG");
}

void SaveScreenshotIfAsked(HWND window, const std::string& name)
{
    const char* dir = std::getenv("HELMDECK_SCREENSHOT_DIR");
    if (!dir || !*dir)
        return;
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    SaveWindowPng(window, (std::filesystem::path(dir) / (name + ".png")).string());
}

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
    QWidget* target = widget->childAt(local);
    if (!target)
        target = widget;
    const QPoint p = target->mapFrom(widget, local);
    const QPointF global = target->mapToGlobal(p);
    const Qt::MouseButton button = right ? Qt::RightButton : Qt::LeftButton;
    QMouseEvent press(QEvent::MouseButtonPress, p, global, button, button, Qt::NoModifier);
    QApplication::sendEvent(target, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, p, global, button, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(target, &release);
}

} // namespace hd::ui

// Window classes, and the windows of a class in other processes: a top-level
// window of a registered class is published on a local socket under the data
// root, through which another process of the user finds it, asks whether it is
// minimised, shows it and brings it to the front. A class's cursor and icon
// go to the windows made of it.
#include "platform/ui/UiInternal.h"

#include "platform/dataroot/DataRoot.h"
#include "platform/win32/LastError.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>

#include <algorithm>
#include <cstdio>
#include <cctype>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <strings.h>
#include <vector>

using namespace hd::ui::detail;

namespace {

// Marks a handle that stands for a window of another process. The remaining bits are a place in
// the RemoteTable counted from 1, so the first such handle is this bit plus 1. It needs pointers
// of 64 bits.
constexpr std::uintptr_t kRemoteBit = std::uintptr_t(1) << 62;

struct ClassInfo {
    std::string name;
    WNDCLASSA registration; // without its name and menu name
};

// One mutex guards both members. It is not recursive, so a function that holds it must not call
// another that takes it, such as FindClass or WithdrawClass.
struct ClassTable {
    std::mutex mutex;
    std::vector<ClassInfo> classes;
    // The pointers are owning: PublishClass creates a server and WithdrawClass deletes it.
    std::map<std::string, QLocalServer*> servers; // by lower-case class name
};

ClassTable& Classes()
{
    // Built on first use, which the language makes safe between threads and independent of the
    // order of static initialisation.
    static ClassTable table;
    return table;
}

// The registration of a class, without touching the last error.
bool FindClass(const std::string& className, WNDCLASSA& out)
{
    auto& t = Classes();
    std::lock_guard<std::mutex> lock(t.mutex);
    for (const auto& c : t.classes) {
        if (::strcasecmp(c.name.c_str(), className.c_str()) == 0) {
            out = c.registration;
            return true;
        }
    }
    return false;
}

std::string Lower(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Server and searching process both derive the path here, so they meet at the same file whatever
// the case of the name: "Afx:1" becomes "wnd-afx_1". The folder is prepared on each call, even for
// a mere search.
std::string ClassSocketPath(const std::string& className)
{
    std::string name = "wnd-";
    for (char c : Lower(className))
        name += std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' ? c : '_';
    const auto dir = hd::DataPath("run/ui");
    hd::MakePrivateFolders(dir);
    return (dir / name).string();
}

// The longest request line of the class socket; a peer that sends more
// without ending its line is cut off.
constexpr qint64 kMaxClassRequest = 256;

// Answers each whole line that has arrived, one reply line per request. An unfinished line stays
// in the socket's buffer until the next readyRead.
void ServeClassRequest(const std::string& className, QLocalSocket* socket)
{
    for (;;) {
        // Looks at up to 257 bytes without taking them, so a request of 256 bytes followed by its
        // line break still passes.
        if (socket->bytesAvailable() > kMaxClassRequest && socket->peek(kMaxClassRequest + 1).indexOf('\n') < 0) {
            socket->abort();
            return;
        }
        if (!socket->canReadLine())
            return;
        const std::string line = socket->readLine().trimmed().toStdString();
        // Looked up anew for each request, so no pointer to a window closed in the meantime is
        // used.
        CWnd* w = FirstTopLevelOfClass(className, nullptr);
        QWidget* widget = w ? w->Widget() : nullptr;
        // Also the answer when no window of the class exists or the request is unknown. A caller
        // of RECT can tell it from the four numbers of a success.
        std::string reply = "0";
        if (widget) {
            if (line == "PING") {
                reply = "1";
            } else if (line == "ICONIC") {
                reply = widget->isMinimized() ? "1" : "0";
            } else if (line == "RECT") {
                RECT r;
                w->GetWindowRect(&r);
                // Left, top, right and bottom in one line, such as "10 20 310 220".
                reply = std::to_string(r.left) + " " + std::to_string(r.top) + " " + std::to_string(r.right) + " " +
                        std::to_string(r.bottom);
            } else if (line.rfind("SHOW ", 0) == 0) {
                // The 5 skips "SHOW " with its space, so "SHOW 3" passes 3 on. The reply is the
                // result of ShowWindow, not a sign that the request was understood.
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

// Entries are only ever added. A handle holds a place in this list, so removing or reordering
// entries would make handles already given out point to other windows.
struct RemoteTable {
    std::mutex mutex;
    std::vector<RemoteWindow> windows;
};

RemoteTable& Remotes()
{
    static RemoteTable table;
    return table;
}

} // namespace

namespace hd::ui::detail {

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

// A null title accepts any window of the class. The class name is compared without regard to case,
// the title exactly. With several matches, the first in handle order wins.
CWnd* FirstTopLevelOfClass(const std::string& className, const char* title)
{
    for (CWnd* w : WindowsInHandleOrder()) {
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
    // The modal widget of the whole application, not necessarily one opened from this window.
    QWidget* modal = QApplication::activeModalWidget();
    if (modal && modal != window)
        return modal;
    return window;
}

// Does nothing if the class already has a server. The lock is held from that test to the entry in
// the table, so two threads cannot both create one.
void PublishClass(const std::string& className)
{
    auto& t = Classes();
    std::lock_guard<std::mutex> lock(t.mutex);
    const std::string key = Lower(className);
    if (t.servers.count(key))
        return;
    const QString path = QString::fromStdString(ClassSocketPath(className));
    auto* server = new QLocalServer();
    server->setSocketOptions(QLocalServer::UserAccessOption); // the owner's alone
    // Listening fails when a socket file is already at the path, for instance one left by a
    // process that ended abruptly. The file is removed and one more try made; if that fails too,
    // nothing is stored, so a later call can try again.
    if (!server->listen(path)) {
        QLocalServer::removeServer(path);
        if (!server->listen(path)) {
            delete server;
            return;
        }
    }
    QObject::connect(server, &QLocalServer::newConnection, server, [server, className] {
        // One signal may stand for several waiting connections, so all of them are taken.
        while (QLocalSocket* socket = server->nextPendingConnection()) {
            QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            // The class name is captured by value, because the handler outlives the caller's
            // string.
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
    // Closed and deleted after the lock is released, so nothing this sets off runs with the mutex
    // held.
    server->close();
    delete server;
}

HWND MakeRemote(const std::string& path, bool popup)
{
    auto& t = Remotes();
    std::lock_guard<std::mutex> lock(t.mutex);
    for (std::size_t i = 0; i < t.windows.size(); ++i) {
        // The same path and popup flag give the same handle again, so repeated searches do not
        // grow the table and their handles compare equal.
        if (t.windows[i].socketPath == path && t.windows[i].popup == popup)
            return reinterpret_cast<HWND>(kRemoteBit | (i + 1));
    }
    t.windows.push_back({path, popup});
    return reinterpret_cast<HWND>(kRemoteBit | t.windows.size());
}

bool IsRemote(HWND h) { return (HandleValue(h) & kRemoteBit) != 0; }

bool FindRemote(HWND h, RemoteWindow& out)
{
    auto& t = Remotes();
    std::lock_guard<std::mutex> lock(t.mutex);
    const std::uintptr_t index = HandleValue(h) & ~kRemoteBit;
    // Places count from 1, so 0 never names an entry. The entry is copied out under the lock, so
    // the caller needs no lock to use it.
    if (index == 0 || index > t.windows.size())
        return false;
    out = t.windows[index - 1];
    return true;
}

// One request to the window-class socket of another process; empty on failure.
// Its waits are on real time, not the process clock: they stand in for the
// system's own calls into another process's windows (finding, showing and
// raising a window), which no time of the program's bounds. A program run on
// a faster clock (as tests run theirs) must not give the other process, whose
// event loop answers, less real time to do it.
std::string AskRemote(const std::string& path, const std::string& request)
{
    QLocalSocket socket;
    socket.connectToServer(QString::fromStdString(path));
    // Blocks the calling thread. With one second to connect, one to send and three for the answer,
    // a silent peer can hold the caller for about five seconds.
    if (!socket.waitForConnected(1000))
        return {};
    socket.write((request + "\n").c_str());
    if (!socket.waitForBytesWritten(1000))
        return {};
    // The answer is one short line within three seconds, however it trickles in.
    QElapsedTimer waited;
    waited.start();
    while (!socket.canReadLine()) {
        // Each wait gets only what is left of the three seconds: after 1200 ms, at most 1800 more.
        // A fixed wait would start again with every byte received.
        const qint64 left = 3000 - waited.elapsed();
        if (left <= 0 || socket.bytesAvailable() > kMaxClassRequest ||
            !socket.waitForReadyRead(static_cast<int>(left)))
            return {};
    }
    return socket.readLine(kMaxClassRequest + 1).trimmed().toStdString();
}

// A widget whose class is not registered is left untouched, and so is the cursor when
// CursorShapeOf finds no shape for it.
void ApplyClass(QWidget* widget, const std::string& className)
{
    WNDCLASSA wc;
    if (!FindClass(className, wc))
        return;
    Qt::CursorShape shape = Qt::ArrowCursor;
    if (CursorShapeOf(wc.hCursor, shape))
        widget->setCursor(shape);
    // Only a top-level window takes the class icon; a child gets just the cursor.
    if (widget->isWindow() && wc.hIcon) {
        const QIcon icon = IconOf(wc.hIcon);
        if (!icon.isNull())
            widget->setWindowIcon(icon);
    }
}

} // namespace hd::ui::detail

// ---------------------------------------------------------------- plain calls

ATOM RegisterClassA(const WNDCLASSA* windowClass)
{
    if (!windowClass || !windowClass->lpszClassName || !*windowClass->lpszClassName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    auto& t = Classes();
    std::lock_guard<std::mutex> lock(t.mutex);
    for (const auto& c : t.classes) {
        // Names that differ only in case count as the same class, so "List" is refused after
        // "list".
        if (::strcasecmp(c.name.c_str(), windowClass->lpszClassName) == 0) {
            SetLastError(ERROR_CLASS_ALREADY_EXISTS);
            return 0;
        }
    }
    ClassInfo info{windowClass->lpszClassName, *windowClass};
    // These point to the caller's strings, which may not outlive the call. The name has already
    // been copied into the entry.
    info.registration.lpszClassName = nullptr;
    info.registration.lpszMenuName = nullptr;
    t.classes.push_back(info);
    // Counted after the new entry is added, so the first class gets 0xC001 and a success is never
    // 0.
    return static_cast<ATOM>(0xC000 + t.classes.size());
}

BOOL GetClassInfoA(HINSTANCE, LPCSTR className, WNDCLASSA* windowClass)
{
    if (!className || !windowClass) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    WNDCLASSA found;
    if (!FindClass(className, found)) {
        SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
        return FALSE;
    }
    // The stored name is null, so the caller's own pointer is kept in the result. The menu name
    // comes back null.
    found.lpszClassName = windowClass->lpszClassName;
    *windowClass = found;
    return TRUE;
}

LPCSTR AfxRegisterWndClass(UINT style, HCURSOR cursor, HBRUSH background, HICON icon)
{
    // One class per combination, named after it; the names live as long as the process.
    static std::mutex mutex;
    // A set does not move its elements when others are added, so the returned pointers stay valid.
    static std::set<std::string> names;
    char name[96];
    // Equal arguments give an equal name and so share a class. With pointers of 64 bits the
    // longest name has 63 characters, which fits the buffer.
    std::snprintf(name, sizeof name, "Afx:%x:%zx:%zx:%zx", style, reinterpret_cast<std::uintptr_t>(cursor),
                  reinterpret_cast<std::uintptr_t>(background), reinterpret_cast<std::uintptr_t>(icon));
    std::lock_guard<std::mutex> lock(mutex);
    auto [it, added] = names.insert(name);
    if (added) {
        WNDCLASSA wc;
        wc.style = style;
        wc.lpfnWndProc = DefWindowProcA;
        wc.hCursor = cursor;
        wc.hbrBackground = background;
        wc.hIcon = icon;
        wc.lpszClassName = it->c_str();
        // A class already registered under this name counts as success. After any other failure
        // the name is taken out again, or the next call would return it without a class behind it.
        if (!RegisterClassA(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
            names.erase(it);
            return nullptr;
        }
    }
    return it->c_str();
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
    // Must stay outside the block above: WithdrawClass takes the same mutex and would otherwise
    // wait for itself.
    WithdrawClass(className);
    return TRUE;
}

HWND FindWindowA(LPCSTR className, LPCSTR windowName)
{
    if (!className)
        return nullptr;
    if (CWnd* local = FirstTopLevelOfClass(className, windowName))
        return local->m_hWnd;
    // The socket requests carry no title, so a search with one ends in this process.
    return windowName ? nullptr : hd::ui::FindWindowInOtherProcess(className);
}

namespace hd::ui {

HWND FindWindowInOtherProcess(LPCSTR className)
{
    if (!className || !*className)
        return nullptr;
    const std::string path = ClassSocketPath(className);
    // Spares a connection attempt when no process has published the class.
    if (!std::filesystem::exists(path))
        return nullptr;
    // A socket alone is not enough: the other process answers "1" only while it has a top-level
    // window of the class.
    if (AskRemote(path, "PING") != "1")
        return nullptr;
    return MakeRemote(path, false);
}

} // namespace hd::ui

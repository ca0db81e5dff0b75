// The handle table: a window handle is an id that maps to a live window
// object. Messages are delivered through it from any thread: a posted message
// to a window that is gone is dropped, and a sender waiting for a window that
// goes is released with 0.
#include "platform/ui/UiInternal.h"

#include "platform/win32/LastError.h"

#include <QCoreApplication>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

using namespace hd::ui::detail;

namespace {

// One waiting sender. It is shared through shared_ptr by the sending thread, the window's table
// entry and the queued call, so it outlives whichever of them lets go first.
struct PendingSend {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    LRESULT result = 0;
    // The first call decides the result and later ones change nothing. When Unregister has already
    // released the sender with 0, the queued call still runs later and calls Finish again without
    // effect.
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
    // Sends whose handler has not started yet. Unregister finishes these; a send whose handler is
    // running has already been taken out.
    std::vector<std::shared_ptr<PendingSend>> sends;
};

struct HandleTable {
    std::mutex mutex;
    std::unordered_map<std::uintptr_t, Entry> entries;
    // Grows with each registration and is not wound back when a window goes, so a stale handle
    // finds no entry instead of a newer window.
    std::uintptr_t next = 0x10000;
};

HandleTable& Handles()
{
    static HandleTable table;
    return table;
}

} // namespace

namespace hd::ui::detail {

// Handles go up in steps of two: the first window gets 0x10000, the second 0x10002.
HWND Register(CWnd* window)
{
    auto& t = Handles();
    std::lock_guard<std::mutex> lock(t.mutex);
    const std::uintptr_t key = t.next;
    t.next += 2;
    t.entries[key].window = window;
    return reinterpret_cast<HWND>(key);
}

// Puts another object behind an existing handle. Waiting sends stay in the entry, and queued
// messages reach the new object because they look the handle up on delivery. An unknown handle is
// ignored.
void Rebind(HWND handle, CWnd* window)
{
    auto& t = Handles();
    std::lock_guard<std::mutex> lock(t.mutex);
    auto it = t.entries.find(HandleValue(handle));
    if (it != t.entries.end())
        it->second.window = window;
}

void Unregister(HWND handle)
{
    std::vector<std::shared_ptr<PendingSend>> sends;
    {
        auto& t = Handles();
        std::lock_guard<std::mutex> lock(t.mutex);
        auto it = t.entries.find(HandleValue(handle));
        if (it == t.entries.end())
            return;
        // The sends are moved out and finished after the table lock is released, so the table's
        // mutex and a sender's mutex are not held together here.
        sends = std::move(it->second.sends);
        t.entries.erase(it);
    }
    for (auto& s : sends)
        s->Finish(0); // a sender waiting for a window that is gone gets 0
}

// The lock covers the search only. The caller gets a plain pointer that does not keep the window
// alive.
CWnd* Lookup(HWND handle)
{
    auto& t = Handles();
    std::lock_guard<std::mutex> lock(t.mutex);
    auto it = t.entries.find(HandleValue(handle));
    return it == t.entries.end() ? nullptr : it->second.window;
}

std::vector<CWnd*> WindowsInHandleOrder()
{
    auto& t = Handles();
    std::lock_guard<std::mutex> lock(t.mutex);
    std::vector<std::uintptr_t> keys;
    for (auto& [key, entry] : t.entries)
        keys.push_back(key);
    // The map has no order of its own. Since handles only go up, sorting the keys gives the order
    // of registration.
    std::sort(keys.begin(), keys.end());
    std::vector<CWnd*> windows;
    for (auto key : keys)
        windows.push_back(t.entries[key].window);
    return windows;
}

} // namespace hd::ui::detail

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
            hd::ui::detail::DeliverPosted([window, message, wParam, lParam] {
                if (CWnd* w = Lookup(window))
                    hd::ui::detail::CallWindowProcSafely(w, message, wParam, lParam);
            });
        },
        Qt::QueuedConnection);
    return TRUE;
}

// For messages whose lParam points into memory that must last until the handler has run. If the
// post is refused, this function's hold on the data ends on return.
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
            hd::ui::detail::DeliverPosted([window, message, wParam, lParam, data] {
                if (CWnd* w = Lookup(window))
                    hd::ui::detail::CallWindowProcSafely(w, message, wParam, lParam);
            });
        },
        Qt::QueuedConnection);
    return TRUE;
}

BOOL PostMessageText(HWND window, UINT message, WPARAM wParam, std::string text)
{
    auto owned = std::make_shared<const std::string>(std::move(text));
    // The pointer is taken before the shared_ptr is moved. Moving it hands over ownership but
    // leaves the string where it is, so lParam stays valid.
    const auto lParam = reinterpret_cast<LPARAM>(owned->c_str());
    return PostMessageOwning(window, message, wParam, lParam, std::move(owned));
}

LRESULT SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (IsRemote(window))
        return 0;
    // On the GUI thread the handler is called directly. Queuing the call and then waiting would
    // block the very thread that has to run it.
    if (hd::ui::OnGuiThread()) {
        CWnd* w = Lookup(window);
        return w ? hd::ui::detail::CallWindowProcSafely(w, message, wParam, lParam) : 0;
    }
    auto pending = std::make_shared<PendingSend>();
    {
        auto& t = Handles();
        std::lock_guard<std::mutex> lock(t.mutex);
        auto it = t.entries.find(HandleValue(window));
        if (it == t.entries.end())
            return 0;
        // Listed before the call is queued, so a window that goes while the call is still in the
        // queue can release the sender through Unregister.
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
                auto it = t.entries.find(HandleValue(window));
                if (it != t.entries.end()) {
                    auto& sends = it->second.sends;
                    sends.erase(std::remove(sends.begin(), sends.end(), pending), sends.end());
                    w = it->second.window;
                }
            }
            // The handler runs while the argument is worked out, before Finish takes the sender's
            // mutex and after the table lock is gone, so it may itself send messages or destroy
            // windows.
            pending->Finish(w ? hd::ui::detail::CallWindowProcSafely(w, message, wParam, lParam) : 0);
        },
        Qt::QueuedConnection);
    std::unique_lock<std::mutex> lock(pending->mutex);
    // The condition covers a result that arrived before the wait began, as well as spurious
    // wake-ups.
    pending->done.wait(lock, [&] { return pending->finished; });
    return pending->result;
}

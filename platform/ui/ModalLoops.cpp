// The modal loops running on the user-interface thread, and the windows
// closed from outside while they run: a loop that runs over a closing window
// is ended as its Cancel would end it, and the window goes once the handler
// that opened the outermost of them has returned. Beside them, the modal run
// that dialogs and property sheets share.
#include "platform/ui/UiInternal.h"
#include "platform/ui/ModalWait.h"
#include "platform/ui/UiService.h"

#include <QApplication>
#include <QCoreApplication>
#include <QCursor>
#include <QDialog>

#include "platform/win32/Blocking.h"

#include <QAbstractEventDispatcher>

#include <algorithm>
#include <atomic>
#include <thread>
#include <utility>
#include <vector>

using namespace hd::ui::detail;

namespace hd::ui::detail {

struct LoopEntry {
    QPointer<QWidget> widget;
    HWND owner = nullptr;
    std::function<void()> cancel;
    bool wait = false; // a wait for another party (ModalWait)
    bool cancelled = false;
    // What waits for the loop and the handler that opened it to be over.
    std::vector<std::function<void()>> afterwards;
};

} // namespace hd::ui::detail

namespace {

// Innermost last.
std::vector<LoopEntry*>& Loops()
{
    static std::vector<LoopEntry*> loops;
    return loops;
}

// The posted messages held while a wait was innermost, in the order they came.
std::vector<std::function<void()>>& HeldPosts()
{
    static std::vector<std::function<void()>> held;
    return held;
}

// Posts the held messages again, in their order, once no wait is innermost.
void ReleaseHeldPosts()
{
    auto& held = HeldPosts();
    if (held.empty() || (!Loops().empty() && Loops().back()->wait))
        return;
    std::vector<std::function<void()>> calls = std::move(held);
    held.clear();
    QCoreApplication* app = QCoreApplication::instance();
    for (auto& call : calls) {
        if (app)
            QMetaObject::invokeMethod(app, [call = std::move(call)] { DeliverPosted(call); }, Qt::QueuedConnection);
        else
            call();
    }
}

// Set once the program's main window has ended: waits are refused until a
// new main window stands.
bool g_mainEnded = false;

// The modal dialogs and property sheets running, innermost last.
std::vector<HWND>& ModalDialogs()
{
    static std::vector<HWND> dialogs;
    return dialogs;
}

// Runs its calls when it is deleted: deleted as Qt deletes later, that is once
// control has gone back below the handler that asked for it.
class Afterwards : public QObject {
public:
    explicit Afterwards(std::vector<std::function<void()>> calls) : m_calls(std::move(calls)) {}
    ~Afterwards() override
    {
        for (auto& call : m_calls)
            call();
    }

private:
    std::vector<std::function<void()>> m_calls;
};

bool WidgetWithin(QWidget* widget, QWidget* ancestor)
{
    for (QWidget* w = widget; w; w = w->parentWidget())
        if (w == ancestor)
            return true;
    return false;
}

CWnd* MainWindow()
{
    CWinApp* app = AfxGetApp();
    return app && app->m_pMainWnd && app->m_pMainWnd->m_hWnd ? app->m_pMainWnd : nullptr;
}

// Where loops without parent or owner run: over the program's main window,
// or, where the program has none, over every top-level window.
bool TakesUnownedLoops(CWnd* window)
{
    CWnd* main = MainWindow();
    if (main)
        return window == main;
    QWidget* widget = window->Widget();
    return widget && widget->isWindow() && !widget->parentWidget();
}

// Whether the loop runs over the window: its own widget or its owner lies in
// the window, or it has neither parent nor owner and the window takes such
// loops.
bool RunsOver(const LoopEntry& loop, CWnd* window)
{
    QWidget* target = window->Widget();
    if (!target)
        return false;
    QWidget* own = loop.widget.data();
    if (own && WidgetWithin(own, target))
        return true;
    CWnd* owner = loop.owner ? Lookup(loop.owner) : nullptr;
    if (owner && owner->Widget() && WidgetWithin(owner->Widget(), target))
        return true;
    const bool unowned = (!own || !own->parentWidget()) && !owner;
    return unowned && TakesUnownedLoops(window);
}

// A window whose close waits for loops: true when it, or a window it lies in,
// is closing.
bool InClosingWindow(QWidget* widget)
{
    for (QWidget* w = widget; w; w = w->parentWidget()) {
        CWnd* window = WindowOfWidget(w);
        if (window && window->Impl()->closePending)
            return true;
        if (window && window->Widget())
            w = window->Widget();
    }
    return false;
}

// Qt's own dialogs that a dialog opens over itself (a print dialog's printer
// properties, its file dialog, a file dialog's questions) run loops of their
// own: they end as their Cancel would, the last opened first, before the
// dialog itself.
void EndDialogsWithin(QWidget* widget)
{
    if (!widget)
        return;
    std::vector<QPointer<QDialog>> opened;
    for (QDialog* dialog : widget->findChildren<QDialog*>())
        if (dialog->isVisible())
            opened.emplace_back(dialog);
    // Found each before what lies in it: the last found is the innermost.
    for (auto it = opened.rbegin(); it != opened.rend(); ++it)
        if (*it && (*it)->isVisible())
            (*it)->reject();
}

} // namespace

namespace hd::ui::detail {

ModalLoop::ModalLoop(QWidget* widget, HWND owner, std::function<void()> cancel, bool wait)
    : m_entry(new LoopEntry{widget, owner, std::move(cancel), wait, false, {}})
{
    Loops().push_back(m_entry);
}

ModalLoop::~ModalLoop()
{
    auto& loops = Loops();
    loops.erase(std::remove(loops.begin(), loops.end(), m_entry), loops.end());
    ReleaseHeldPosts();
    if (!m_entry->afterwards.empty()) {
        auto* carrier = new Afterwards(std::move(m_entry->afterwards));
        if (QCoreApplication::instance())
            carrier->deleteLater();
        else
            delete carrier;
    }
    delete m_entry;
}

bool ModalLoopRefused(QWidget* widget, HWND owner)
{
    if (!hd::ui::OnGuiThread())
        return false;
    if (widget && InClosingWindow(widget))
        return true;
    CWnd* ownerWindow = owner ? Lookup(owner) : nullptr;
    if (ownerWindow && InClosingWindow(ownerWindow->Widget()))
        return true;
    const bool unowned = (!widget || !widget->parentWidget()) && !ownerWindow;
    if (!unowned)
        return false;
    if (CWnd* main = MainWindow())
        return main->Impl()->closePending;
    for (CWnd* window : WindowsInHandleOrder())
        if (window->Impl()->closePending && TakesUnownedLoops(window))
            return true;
    return false;
}

bool CloseAfterModalLoops(CWnd* window)
{
    if (!hd::ui::OnGuiThread() || !window->m_hWnd)
        return false;
    auto& loops = Loops();
    std::size_t outermost = loops.size();
    for (std::size_t i = 0; i < loops.size(); ++i) {
        if (RunsOver(*loops[i], window)) {
            outermost = i;
            break;
        }
    }
    WndImpl* impl = window->Impl();
    if (outermost == loops.size()) {
        impl->closePending = false;
        return false;
    }
    if (impl->closePending)
        return true; // already arranged
    impl->closePending = true;
    const HWND handle = window->m_hWnd;
    loops[outermost]->afterwards.push_back([handle] {
        if (CWnd* w = Lookup(handle)) {
            w->Impl()->closePending = false;
            w->DestroyWindow();
        }
    });
    // Innermost first: each loop ends as its Cancel would; the loops under
    // the outermost one that runs over the window go on.
    const std::vector<LoopEntry*> ending(loops.begin() + static_cast<std::ptrdiff_t>(outermost), loops.end());
    for (auto it = ending.rbegin(); it != ending.rend(); ++it) {
        LoopEntry* loop = *it;
        if (std::find(loops.begin(), loops.end(), loop) == loops.end() || loop->cancelled)
            continue;
        loop->cancelled = true;
        EndDialogsWithin(loop->widget.data());
        const std::function<void()> cancel = loop->cancel;
        if (cancel)
            cancel();
    }
    return true;
}

std::size_t RunningModalLoops() { return Loops().size(); }

bool InputHeld()
{
    const auto& loops = Loops();
    return !loops.empty() && loops.back()->wait && hd::ui::OnGuiThread();
}

void DeliverPosted(std::function<void()> call)
{
    if (!InputHeld()) {
        call();
        return;
    }
    HeldPosts().push_back(std::move(call));
}

bool WaitElsewhere(const std::function<void()>& work, const std::function<void()>& cancel)
{
    if (!hd::ui::OnGuiThread() || !QCoreApplication::instance()) {
        work();
        return true;
    }
    if (hd::ui::ModalWait::Refused())
        return false;
    std::atomic<bool> done{false};
    bool cancelled = false;
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
    std::thread worker([&] {
        work();
        done = true;
        if (dispatcher)
            dispatcher->wakeUp();
    });
    {
        hd::ui::ModalWait wait([&] {
            if (cancelled)
                return;
            cancelled = true;
            cancel();
        });
        while (!done)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    worker.join();
    return !cancelled;
}

void MainWindowEnded(CWnd* window)
{
    CWinApp* app = AfxGetApp();
    if (app && app->m_pMainWnd == window)
        g_mainEnded = true;
}

void RunModalDialog(CWnd& window, HWND self, BOOL& modal, const QPointer<QWidget>& widget,
                    const std::function<void(int)>& endDialog)
{
    const auto stands = [&window, self, &widget] { return CWnd::FromHandle(self) == &window && widget; };
    if (stands() && modal && ModalLoopRefused(widget, nullptr))
        modal = FALSE; // its owner is closing: answered Cancel unseen
    if (stands() && modal) {
        ModalDialogs().push_back(self);
        {
            ModalLoop loop(widget, nullptr, [&window, &modal, self, endDialog] {
                if (CWnd::FromHandle(self) != &window)
                    return;
                window.SendMessage(WM_COMMAND, IDCANCEL, 0);
                if (CWnd::FromHandle(self) == &window && modal)
                    endDialog(IDCANCEL); // its Cancel did not end it
            });
            static_cast<QDialog*>(widget.data())->exec();
        }
        auto& running = ModalDialogs();
        running.erase(std::remove(running.begin(), running.end(), self), running.end());
    }
    modal = FALSE;
    if (CWnd::FromHandle(self) == &window)
        window.DestroyWindow();
}

} // namespace hd::ui::detail

namespace hd::ui {

ModalWait::ModalWait(std::function<void()> cancel)
    : m_loop(std::make_unique<detail::ModalLoop>(nullptr, nullptr, std::move(cancel), true))
{
    if (qobject_cast<QApplication*>(QCoreApplication::instance()))
        QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
}

ModalWait::~ModalWait()
{
    if (qobject_cast<QApplication*>(QCoreApplication::instance()))
        QApplication::restoreOverrideCursor();
}

bool ModalWait::Running() { return detail::InputHeld(); }

bool ModalWait::Refused()
{
    if (!OnGuiThread() || !QCoreApplication::instance())
        return false;
    if (CWnd* main = MainWindow()) {
        if (main->Impl()->closePending || main->Impl()->destroying)
            return true;
        g_mainEnded = false;
        return false;
    }
    return g_mainEnded;
}

HWND ActiveModalDialog()
{
    if (!OnGuiThread())
        return nullptr;
    const auto& running = ModalDialogs();
    return running.empty() ? nullptr : running.back();
}

} // namespace hd::ui

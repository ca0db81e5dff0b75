// The modal loops running on the user-interface thread, and the windows
// closed from outside while they run: a loop that runs over a closing window
// is ended as its Cancel would end it, and the window goes once the handler
// that opened the outermost of them has returned. Beside them, the modal run
// that dialogs and property sheets share.
#include "platform/ui/UiInternal.h"
#include "platform/ui/UiService.h"

#include <QCoreApplication>
#include <QDialog>

#include <algorithm>
#include <utility>
#include <vector>

using namespace hd::ui::detail;

namespace hd::ui::detail {

struct LoopEntry {
    QPointer<QWidget> widget;
    HWND owner = nullptr;
    std::function<void()> cancel;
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

} // namespace

namespace hd::ui::detail {

ModalLoop::ModalLoop(QWidget* widget, HWND owner, std::function<void()> cancel)
    : m_entry(new LoopEntry{widget, owner, std::move(cancel), false, {}})
{
    Loops().push_back(m_entry);
}

ModalLoop::~ModalLoop()
{
    auto& loops = Loops();
    loops.erase(std::remove(loops.begin(), loops.end(), m_entry), loops.end());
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
        const std::function<void()> cancel = loop->cancel;
        if (cancel)
            cancel();
    }
    return true;
}

std::size_t RunningModalLoops() { return Loops().size(); }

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

HWND ActiveModalDialog()
{
    if (!OnGuiThread())
        return nullptr;
    const auto& running = ModalDialogs();
    return running.empty() ? nullptr : running.back();
}

} // namespace hd::ui

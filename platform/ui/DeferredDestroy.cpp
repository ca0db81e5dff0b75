// The end of a window: WM_DESTROY to it and to its child windows, then
// PostNcDestroy once the handler that ended it has returned (a window that
// ends its own owner is deleted later, never inside its own handler).
#include "platform/ui/UiInternal.h"

#include <QCoreApplication>

#include <algorithm>
#include <vector>

using namespace hd::ui::detail;

namespace {

struct DeferredTable {
    std::vector<CWnd*> windows;
    bool scheduled = false;
};

DeferredTable& Deferred()
{
    static DeferredTable table;
    return table;
}

} // namespace

namespace hd::ui::detail {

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

void EndWindow(CWnd* window, bool deleteWidget)
{
    WndImpl* impl = window->Impl();
    if (impl->destroying || !window->m_hWnd)
        return;
    impl->destroying = true;
    MainWindowEnded(window);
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

} // namespace hd::ui::detail

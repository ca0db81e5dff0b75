/*
 * Queues a call for the Qt application's thread, or runs it at once when no application exists
 * yet.
 */
#include "platform/ui/AfxPost.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace hd::ui {

void PostToGuiThread(std::function<void()> call)
{
    if (!call)
        return;
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) {
        call();
        return;
    }
    QMetaObject::invokeMethod(app, std::move(call), Qt::QueuedConnection);
}

} // namespace hd::ui

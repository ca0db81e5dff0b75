// The lock keys' states (Caps Lock, Num Lock, Scroll Lock). On an X display
// they are the keyboard's own indicators; elsewhere (offscreen) they follow
// the lock keys pressed in this process, each press toggling its key.
#include "platform/ui/UiInternal.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QWidget>

#include <atomic>

namespace hd::ui::detail {

bool X11LockIndicator(int which, bool& on); // LockKeysX11.cpp

namespace {

std::atomic<bool> g_locks[3];

int IndexOf(Qt::Key key)
{
    switch (key) {
    case Qt::Key_CapsLock: return 0;
    case Qt::Key_NumLock: return 1;
    case Qt::Key_ScrollLock: return 2;
    default: return -1;
    }
}

// Sees every key press once and toggles the lock it names: a press reaches
// the window, then the widget with the focus, then its parents while they
// pass it on; it counts where it reaches the focus widget (the window when
// nothing has the focus).
class LockKeyWatch : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* receiver, QEvent* event) override
    {
        if (event->type() != QEvent::KeyPress)
            return false;
        auto* key = static_cast<QKeyEvent*>(event);
        const int index = IndexOf(static_cast<Qt::Key>(key->key()));
        if (index < 0 || key->isAutoRepeat())
            return false;
        auto* widget = qobject_cast<QWidget*>(receiver);
        QWidget* focus = QApplication::focusWidget();
        if (!widget || (focus ? widget != focus : !widget->isWindow()))
            return false;
        g_locks[index] = !g_locks[index];
        return false;
    }
};

} // namespace

void WatchLockKeys()
{
    static LockKeyWatch* watch = nullptr;
    if (watch || !QCoreApplication::instance())
        return;
    watch = new LockKeyWatch(QCoreApplication::instance());
    QCoreApplication::instance()->installEventFilter(watch);
}

bool LockKeyOn(int which)
{
    if (which < 0 || which > 2)
        return false;
    bool on = false;
    if (QGuiApplication::platformName() == QLatin1String("xcb") && X11LockIndicator(which, on))
        return on;
    return g_locks[which];
}

} // namespace hd::ui::detail

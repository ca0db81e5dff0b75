// The keyboard's lock indicators read from the X server of the application's
// display. Kept apart: the X headers' macros clash with Qt's names.
#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>

#include <X11/XKBlib.h>

namespace hd::ui::detail {

bool X11LockIndicator(int which, bool& on)
{
    static const char* const kNames[] = {"Caps Lock", "Num Lock", "Scroll Lock"};
    if (which < 0 || which > 2)
        return false;
    auto* app = qGuiApp;
    auto* x11 = app ? app->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    Display* display = x11 ? x11->display() : nullptr;
    if (!display)
        return false;
    const Atom name = XInternAtom(display, kNames[which], True);
    if (name == 0)
        return false;
    int index = 0;
    Bool state = False;
    if (!XkbGetNamedIndicator(display, name, &index, &state, nullptr, nullptr))
        return false;
    on = state != False;
    return true;
}

} // namespace hd::ui::detail

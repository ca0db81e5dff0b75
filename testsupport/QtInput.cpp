#include "QtInput.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QTest>
#include <QWheelEvent>
#include <QWidget>
#include <QWindow>

#include <algorithm>

namespace hdtest::input {

namespace {

QWidget* WidgetOf(HWND window)
{
    CWnd* w = CWnd::FromHandle(window);
    return w ? w->Widget() : nullptr;
}

// The innermost visible widget at a point of a widget, in the way Qt finds
// the receiver of a click.
QWidget* Innermost(QWidget* widget, QPoint at, QPoint* local)
{
    QWidget* target = widget->childAt(at);
    if (!target)
        target = widget;
    if (local)
        *local = target->mapFrom(widget, at);
    return target;
}

QString Plain(const std::string& text)
{
    QString s = QString::fromLatin1(text.c_str());
    s.remove(QLatin1Char('&'));
    return s.trimmed();
}

QString Plain(const QString& text)
{
    QString s = text;
    s.remove(QLatin1Char('&'));
    const int tab = s.indexOf(QLatin1Char('\t'));
    if (tab >= 0)
        s.truncate(tab);
    return s.trimmed();
}

QAction* ActionOf(const QList<QAction*>& actions, const std::string& text)
{
    const QString wanted = Plain(text);
    for (QAction* a : actions) {
        if (!a->isSeparator() && a->isVisible() && Plain(a->text()) == wanted)
            return a;
    }
    return nullptr;
}

// Where the window system puts a point of a widget: the widget's top-level
// window (shown, as a person sees it) and the point in that window. Null when
// the window is not on the screen: no one can click or type there. Input sent
// there reaches Qt as the window system's does: Qt blocks it for a window
// behind a modal dialog, takes it to an open pop-up (a press outside one
// closes it), runs the shortcuts a key makes, and finds the widget under the
// point or with the focus itself.
QWindow* ScreenWindow(QWidget* widget, QPoint local, QPoint* at)
{
    QWidget* top = widget->window();
    if (!top->isVisible() || !top->windowHandle())
        return nullptr;
    // A window just shown is on the screen once the window system has
    // mapped it; a person sees it then.
    QWindow* window = top->windowHandle();
    hd::ui::WaitFor([&] { return window->isExposed(); }, 20000);
    *at = widget->mapTo(top, local);
    return top->windowHandle();
}

// A click on a widget of a popup (a menu, a combo box's list): the move that
// brings the pointer there first, as a hand does.
void ClickAt(QWidget* widget, QPoint local)
{
    QPoint at;
    QPointer<QWindow> window = ScreenWindow(widget, local, &at);
    if (!window) {
        QMouseEvent move(QEvent::MouseMove, local, widget->mapToGlobal(local), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        QApplication::sendEvent(widget, &move);
        QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, local);
        return;
    }
    QTest::mouseMove(window, at);
    if (window)
        QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, at);
}

} // namespace

void Settle()
{
    for (int i = 0; i < 3; ++i)
        hd::ui::ProcessEvents(0);
}

QWidget* WidgetAt(HWND window, POINT client, QPoint* local)
{
    QWidget* widget = WidgetOf(window);
    return widget ? Innermost(widget, QPoint(client.x, client.y), local) : nullptr;
}

POINT Middle(HWND window)
{
    QWidget* widget = WidgetOf(window);
    if (!widget)
        return POINT{0, 0};
    return POINT{widget->width() / 2, widget->height() / 2};
}

namespace {
// A window that is not on the screen yet (a dialog whose test acts on it
// before its modal loop shows it) takes the click straight at the widget
// under the point, as before it had a window of its own.
void ClickUnshown(HWND window, POINT client, Qt::MouseButton button, Qt::KeyboardModifiers modifiers, bool twice)
{
    QPoint at;
    QPointer<QWidget> target = WidgetAt(window, client, &at);
    if (!target)
        return;
    QTest::mousePress(target, button, modifiers, at);
    if (target)
        QTest::mouseRelease(target, button, modifiers, at);
    if (twice && target)
        QTest::mouseDClick(target, button, modifiers, at);
    if (twice && target)
        QTest::mouseRelease(target, button, modifiers, at);
}

// A click, or two that Qt takes for a double click, at a point of a window:
// on the screen where the window is up, else as ClickUnshown does.
void Clicks(HWND window, POINT client, Qt::MouseButton button, Qt::KeyboardModifiers modifiers, bool twice)
{
    QWidget* widget = WidgetOf(window);
    if (!widget)
        return;
    QPoint at;
    QPointer<QWindow> screen = ScreenWindow(widget, QPoint(client.x, client.y), &at);
    if (!screen) {
        ClickUnshown(window, client, button, modifiers, twice);
        Settle();
        return;
    }
    QTest::mouseMove(screen, at);
    if (twice) {
        // Two clicks in quick succession, which Qt itself takes for a double click.
        if (screen)
            QTest::mouseDClick(screen, button, modifiers, at);
    } else {
        if (screen)
            QTest::mousePress(screen, button, modifiers, at);
        if (screen)
            QTest::mouseRelease(screen, button, modifiers, at);
    }
    Settle();
}
} // namespace

void Click(HWND window, POINT client, Qt::MouseButton button, Qt::KeyboardModifiers modifiers)
{
    Clicks(window, client, button, modifiers, false);
}

void DoubleClick(HWND window, POINT client) { Clicks(window, client, Qt::LeftButton, Qt::NoModifier, true); }

bool ClickControl(CWnd& dialog, int id)
{
    CWnd* control = dialog.GetDlgItem(id);
    if (!control || !control->Widget())
        return false;
    Click(control->m_hWnd, Middle(control->m_hWnd));
    return true;
}

void Drag(HWND window, POINT from, POINT to)
{
    QWidget* widget = WidgetOf(window);
    if (!widget)
        return;
    QPoint start;
    QPointer<QWindow> screen = ScreenWindow(widget, QPoint(from.x, from.y), &start);
    if (!screen) {
        // Not on the screen yet: the press and the moves go to the widget
        // under the start, as Qt's implicit grab sends them.
        QPoint at;
        QPointer<QWidget> target = WidgetAt(window, from, &at);
        if (!target)
            return;
        QTest::mousePress(target, Qt::LeftButton, Qt::NoModifier, at);
        const QPoint shift = at - QPoint(from.x, from.y);
        for (int i = 1; i <= 8 && target; ++i) {
            const QPoint p(from.x + (to.x - from.x) * i / 8, from.y + (to.y - from.y) * i / 8);
            QTest::mouseMove(target, p + shift);
            hd::ui::ProcessEvents(0);
        }
        if (target)
            QTest::mouseRelease(target, Qt::LeftButton, Qt::NoModifier, QPoint(to.x, to.y) + shift);
        Settle();
        return;
    }
    const QPoint offset = start - QPoint(from.x, from.y);
    QTest::mouseMove(screen, start);
    if (screen)
        QTest::mousePress(screen, Qt::LeftButton, Qt::NoModifier, start);
    constexpr int kSteps = 8;
    for (int i = 1; i <= kSteps && screen; ++i) {
        const QPoint p(from.x + (to.x - from.x) * i / kSteps, from.y + (to.y - from.y) * i / kSteps);
        QTest::mouseMove(screen, p + offset);
        hd::ui::ProcessEvents(0);
    }
    if (screen)
        QTest::mouseRelease(screen, Qt::LeftButton, Qt::NoModifier, QPoint(to.x, to.y) + offset);
    Settle();
}

void Focus(HWND window)
{
    QWidget* widget = WidgetOf(window);
    if (!widget)
        return;
    widget->window()->activateWindow();
    widget->setFocus(Qt::TabFocusReason);
    Settle();
}

namespace {
QWidget* KeyTarget(HWND window)
{
    QWidget* widget = WidgetOf(window);
    if (!widget)
        return nullptr;
    QWidget* focus = QApplication::focusWidget();
    if (focus && (focus == widget || widget->isAncestorOf(focus)))
        return focus;
    if (QWidget* inner = widget->focusWidget(); inner && widget->isAncestorOf(inner))
        return inner;
    return widget;
}


// The text a key types: a letter, digit or space without Ctrl or Alt.
QString TextOf(Qt::Key key, Qt::KeyboardModifiers modifiers)
{
    if (modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return QString();
    if (key >= Qt::Key_A && key <= Qt::Key_Z) {
        const QChar letter(static_cast<char16_t>((modifiers & Qt::ShiftModifier ? 'A' : 'a') + (key - Qt::Key_A)));
        return QString(letter);
    }
    if ((key >= Qt::Key_0 && key <= Qt::Key_9) || key == Qt::Key_Space)
        return QString(QChar(static_cast<char16_t>(key)));
    return QString();
}

// The top-level window that takes the keys typed at a window.
QWindow* KeyWindow(HWND window)
{
    QWidget* target = KeyTarget(window);
    if (!target)
        return nullptr;
    QPoint unused;
    return ScreenWindow(target, QPoint(), &unused);
}

void SendKey(QWindow* window, QTest::KeyAction action, Qt::Key key, Qt::KeyboardModifiers modifiers)
{
    // As the window system delivers it: the modifier keys, then the key, to
    // the window, where Qt first offers it to the shortcuts (an accelerator,
    // a mnemonic), then to the widget with the focus through the
    // application's notify (its event filters and PreTranslateMessage),
    // passed up to its parents while they ignore it.
    QTest::sendKeyEvent(action, window, key, TextOf(key, modifiers), modifiers);
}
} // namespace

void Key(HWND window, Qt::Key key, Qt::KeyboardModifiers modifiers)
{
    QPointer<QWindow> screen = KeyWindow(window);
    if (!screen) {
        // Not on the screen yet: straight to the widget with the focus,
        // spontaneous, through the application's notify.
        QPointer<QWidget> target = KeyTarget(window);
        if (!target)
            return;
        for (QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
            if (!target)
                break;
            QKeyEvent event(type, key, modifiers, TextOf(key, modifiers));
            QSpontaneKeyEvent::setSpontaneous(&event);
            qApp->notify(target, &event);
        }
        Settle();
        return;
    }
    SendKey(screen, QTest::Press, key, modifiers);
    if (screen)
        SendKey(screen, QTest::Release, key, modifiers);
    Settle();
}

void Type(HWND window, const std::string& text)
{
    QPointer<QWindow> screen = KeyWindow(window);
    if (!screen) {
        if (QPointer<QWidget> target = KeyTarget(window))
            QTest::keyClicks(target, QString::fromLatin1(text.c_str()));
        Settle();
        return;
    }
    for (char c : text) {
        if (!screen)
            return;
        QTest::keyClick(screen.data(), c);
    }
    Settle();
}

namespace {

// How many rows a platform's combo box shows in its dropped list (Qt's own
// default for every combo box).
int DefaultDroppedRows()
{
    static const int rows = QComboBox().maxVisibleItems();
    return rows;
}

// The rows of a dropped list shown whole in its viewport.
int RowsShown(QAbstractItemView* view, int column)
{
    const QRect room = view->viewport()->rect();
    int shown = 0;
    for (int row = 0; row < view->model()->rowCount(view->rootIndex()); ++row) {
        const QRect r = view->visualRect(view->model()->index(row, column, view->rootIndex()));
        if (r.isValid() && room.contains(r))
            ++shown;
    }
    return shown;
}

} // namespace

bool ChooseComboItem(HWND combo, const std::string& text)
{
    auto* box = qobject_cast<QComboBox*>(WidgetOf(combo));
    if (!box)
        return false;
    const int index = box->findText(QString::fromLatin1(text.c_str()), Qt::MatchFixedString);
    if (index < 0)
        return false;
    QPointer<QComboBox> alive(box);
    Click(combo, Middle(combo));
    if (!alive || !box->view()->isVisible())
        return false;
    QAbstractItemView* view = box->view();
    // A person reads the list as it drops: it shows as many rows as a combo
    // box of the platform does (all of them when there are fewer).
    const int wanted = std::min(DefaultDroppedRows(), box->count());
    if (RowsShown(view, box->modelColumn()) < wanted)
        return false;
    const QModelIndex item = view->model()->index(index, box->modelColumn(), view->rootIndex());
    // An item further down is brought up with the wheel over the list.
    for (int turn = 0; turn < box->count() && !view->viewport()->rect().contains(view->visualRect(item)); ++turn) {
        const QRect r = view->visualRect(item);
        const int notches = r.top() < 0 ? 1 : -1;
        const QPoint at = view->viewport()->rect().center();
        QWheelEvent wheel(at, view->viewport()->mapToGlobal(at), QPoint(), QPoint(0, 120 * notches), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(view->viewport(), &wheel);
        hd::ui::ProcessEvents(0);
    }
    const QRect r = view->visualRect(item);
    if (!r.isValid() || !view->viewport()->rect().contains(r.center()))
        return false;
    ClickAt(view->viewport(), r.center());
    Settle();
    return true;
}

bool ChooseMenuItem(HWND frame, const std::vector<std::string>& path)
{
    QWidget* widget = WidgetOf(frame);
    if (!widget || path.empty())
        return false;
    auto* bar = widget->findChild<QMenuBar*>();
    if (!bar)
        return false;
    QAction* title = ActionOf(bar->actions(), path.front());
    if (!title || !title->menu())
        return false;
    ClickAt(bar, bar->actionGeometry(title).center());
    Settle();
    QPointer<QMenu> menu = title->menu();
    for (std::size_t i = 1; i < path.size(); ++i) {
        if (!menu || !menu->isVisible())
            return false;
        QAction* item = ActionOf(menu->actions(), path[i]);
        if (!item || !item->isEnabled())
            return false;
        QPointer<QMenu> next = item->menu();
        ClickAt(menu, menu->actionGeometry(item).center());
        Settle();
        menu = next;
    }
    return true;
}

} // namespace hdtest::input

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
#include <QWidget>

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

// A click on a widget of a popup (a menu, a combo box's list): the move that
// brings the pointer there first, as a hand does.
void ClickAt(QWidget* widget, QPoint at)
{
    QMouseEvent move(QEvent::MouseMove, at, widget->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &move);
    QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, at);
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

void Click(HWND window, POINT client, Qt::MouseButton button, Qt::KeyboardModifiers modifiers)
{
    QPoint at;
    QPointer<QWidget> target = WidgetAt(window, client, &at);
    if (!target)
        return;
    QTest::mousePress(target, button, modifiers, at);
    if (target)
        QTest::mouseRelease(target, button, modifiers, at);
    Settle();
}

void DoubleClick(HWND window, POINT client)
{
    QPoint at;
    QPointer<QWidget> target = WidgetAt(window, client, &at);
    if (!target)
        return;
    // What a double click is made of: press, release, the double click, release.
    QTest::mousePress(target, Qt::LeftButton, Qt::NoModifier, at);
    if (target)
        QTest::mouseRelease(target, Qt::LeftButton, Qt::NoModifier, at);
    if (target)
        QTest::mouseDClick(target, Qt::LeftButton, Qt::NoModifier, at);
    if (target)
        QTest::mouseRelease(target, Qt::LeftButton, Qt::NoModifier, at);
    Settle();
}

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
    QPoint at;
    QPointer<QWidget> target = WidgetAt(window, from, &at);
    if (!target)
        return;
    QTest::mousePress(target, Qt::LeftButton, Qt::NoModifier, at);
    const QPoint offset = at - QPoint(from.x, from.y);
    constexpr int kSteps = 8;
    for (int i = 1; i <= kSteps && target; ++i) {
        const QPoint p(from.x + (to.x - from.x) * i / kSteps, from.y + (to.y - from.y) * i / kSteps);
        QTest::mouseMove(target, p + offset);
        hd::ui::ProcessEvents(0);
    }
    if (target)
        QTest::mouseRelease(target, Qt::LeftButton, Qt::NoModifier, QPoint(to.x, to.y) + offset);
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

void SendKey(QWidget* target, QEvent::Type type, Qt::Key key, Qt::KeyboardModifiers modifiers)
{
    // As the window system delivers it: spontaneous, through the
    // application's notify (its event filters and PreTranslateMessage), to the
    // widget with the focus, passed up to its parents while they ignore it.
    QKeyEvent event(type, key, modifiers, TextOf(key, modifiers));
    QSpontaneKeyEvent::setSpontaneous(&event);
    qApp->notify(target, &event);
}
} // namespace

void Key(HWND window, Qt::Key key, Qt::KeyboardModifiers modifiers)
{
    QPointer<QWidget> target = KeyTarget(window);
    if (!target)
        return;
    SendKey(target, QEvent::KeyPress, key, modifiers);
    if (target)
        SendKey(target, QEvent::KeyRelease, key, modifiers);
    Settle();
}

void Type(HWND window, const std::string& text)
{
    QPointer<QWidget> target = KeyTarget(window);
    if (!target)
        return;
    QTest::keyClicks(target, QString::fromLatin1(text.c_str()));
    Settle();
}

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
    const QModelIndex item = view->model()->index(index, box->modelColumn(), view->rootIndex());
    view->scrollTo(item);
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
    QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, bar->actionGeometry(title).center());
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

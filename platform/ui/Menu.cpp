// Menu bars and pop-up menus.
#include "platform/ui/UiInternal.h"
#include "platform/ui/UiService.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>

using namespace hd::ui::detail;

namespace hd::ui {
// Answers TrackPopupMenu in tests instead of a user (the command id, or 0).
std::function<UINT(CMenu*)>& PopupMenuHandler()
{
    // Empty until a test assigns to the returned reference, and while empty TrackPopupMenu takes
    // its ordinary path.
    static std::function<UINT(CMenu*)> handler;
    return handler;
}
} // namespace hd::ui

namespace {

// Dynamic property that carries the command id on each action. Popup entries hold 0xFFFFFFFF there
// instead of a command.
constexpr const char* kIdProperty = "hd_cmd";

UINT ActionId(const QAction* a) { return a->property(kIdProperty).toUInt(); }

// Owns the CMenu objects that Wrap hands out, keyed by widget. An entry goes when its widget is
// destroyed, so a pointer from GetSubMenu or FromHandle must not outlive the menu.
std::map<QWidget*, std::unique_ptr<CMenu>>& Wrappers()
{
    static std::map<QWidget*, std::unique_ptr<CMenu>> wrappers;
    return wrappers;
}

// Climbs from a submenu to the nearest ancestor with the owner property, which TrackPopupMenu sets
// on the root only. A stored null owner is still a valid value and ends the climb.
HWND MenuOwner(QWidget* menu)
{
    for (QWidget* w = menu; w; w = w->parentWidget()) {
        const QVariant v = w->property("hd_owner");
        if (v.isValid())
            return reinterpret_cast<HWND>(v.value<qulonglong>());
    }
    return nullptr;
}

// Sends WM_INITMENUPOPUP just before the menu shows, so the owner can still update its items. The
// owner is looked up at that moment because it may differ from one tracking to the next.
void ConnectMenu(QMenu* menu)
{
    QObject::connect(menu, &QMenu::aboutToShow, menu, [menu] {
        if (CWnd* owner = CWnd::FromHandle(MenuOwner(menu)))
            owner->SendMessage(WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(menu), 0);
    });
}

QAction* MakeAction(QWidget* parent, const std::string& text, UINT id, UINT flags)
{
    auto* action = new QAction(QString::fromLatin1(text.c_str()), parent);
    action->setProperty(kIdProperty, id);
    if (flags & MF_SEPARATOR)
        action->setSeparator(true);
    if (flags & (MF_GRAYED | MF_DISABLED))
        action->setEnabled(false);
    if (flags & MF_CHECKED) {
        // Qt ticks only checkable actions, so this has to come before setChecked.
        action->setCheckable(true);
        action->setChecked(true);
    }
    return action;
}

// Recurses once per popup level. Each submenu is a child of the menu above it, which ties their
// lifetimes together and gives MenuOwner its path upwards.
void Fill(QWidget* menu, const hd::ui::MenuTemplate& items)
{
    for (const auto& item : items) {
        if (item.flags & MF_POPUP) {
            auto* sub = new QMenu(QString::fromLatin1(item.text.c_str()), menu);
            ConnectMenu(sub);
            Fill(sub, item.popup);
            QAction* a = sub->menuAction();
            a->setProperty(kIdProperty, static_cast<UINT>(-1));
            menu->addAction(a);
        } else {
            menu->addAction(MakeAction(menu, item.text, item.id, item.flags));
        }
    }
}

// The action of an item and the menu that holds it.
QAction* FindItem(QWidget* menu, UINT item, UINT flags, QWidget** holder)
{
    // By position, only this menu is searched, and separators and popups count as places. By
    // command, the submenus are searched too. The holder is written only on success.
    if (!menu)
        return nullptr;
    const QList<QAction*> actions = menu->actions();
    if (flags & MF_BYPOSITION) {
        // A negative position cast to UINT lands here as well: -1 becomes 4294967295, beyond any
        // size.
        if (item >= static_cast<UINT>(actions.size()))
            return nullptr;
        if (holder)
            *holder = menu;
        return actions[static_cast<int>(item)];
    }
    // This level is checked in full before any submenu, so with duplicate ids the item nearest the
    // root wins.
    for (QAction* a : actions) {
        if (!a->menu() && !a->isSeparator() && ActionId(a) == item) {
            if (holder)
                *holder = menu;
            return a;
        }
    }
    for (QAction* a : actions) {
        if (a->menu()) {
            if (QAction* found = FindItem(a->menu(), item, flags, holder))
                return found;
        }
    }
    return nullptr;
}

// MF_ENABLED and MF_UNCHECKED are zero, so a plain enabled item gives 0, while a greyed and ticked
// one gives 1 | 8 = 9.
UINT StateOf(const QAction* a)
{
    UINT state = 0;
    if (!a->isEnabled())
        state |= MF_GRAYED;
    if (a->isChecked())
        state |= MF_CHECKED;
    if (a->isSeparator())
        state |= MF_SEPARATOR;
    if (a->menu())
        state |= MF_POPUP;
    return state;
}

} // namespace

namespace hd::ui::detail {

// One wrapper per widget: repeated calls return the same CMenu, and the owner given on the first
// call stays.
CMenu* MenuImpl::Wrap(QWidget* menu, HWND owner)
{
    if (!menu)
        return nullptr;
    auto& wrappers = Wrappers();
    auto it = wrappers.find(menu);
    if (it != wrappers.end())
        return it->second.get();
    auto wrapper = std::make_unique<CMenu>();
    wrapper->Impl()->widget = menu;
    wrapper->Impl()->owner = owner;
    CMenu* raw = wrapper.get();
    wrappers.emplace(menu, std::move(wrapper));
    // Without this, a later widget allocated at the same address would be given the old wrapper.
    QObject::connect(menu, &QObject::destroyed, [menu] { Wrappers().erase(menu); });
    return raw;
}

// Builds a frame's menu bar from a menu resource.
QWidget* BuildMenuBar(const MenuTemplate& items, QWidget* parent)
{
    auto* bar = new QMenuBar(parent);
    Fill(bar, items);
    return bar;
}

} // namespace hd::ui::detail

// ---------------------------------------------------------------- CMenu

CMenu::CMenu() : m_impl(std::make_unique<MenuImpl>()) {}

CMenu::~CMenu()
{
    if (m_impl->owned && m_impl->widget)
        delete m_impl->widget.data();
}

BOOL CMenu::LoadMenu(UINT id)
{
    hd::ui::EnsureApplication();
    const hd::ui::ResourceModule* module = hd::ui::FindResources(AfxGetResourceHandle());
    if (!module)
        return FALSE;
    auto it = module->menus.find(id);
    if (it == module->menus.end())
        return FALSE;
    // Done only after the template is found, so a failed load leaves the present menu in place.
    DestroyMenu();
    auto* menu = new QMenu();
    ConnectMenu(menu);
    Fill(menu, it->second);
    m_impl->widget = menu;
    m_impl->owned = true;
    return TRUE;
}

BOOL CMenu::CreatePopupMenu()
{
    hd::ui::EnsureApplication();
    DestroyMenu();
    auto* menu = new QMenu();
    ConnectMenu(menu);
    m_impl->widget = menu;
    m_impl->owned = true;
    return TRUE;
}

// Deletes the widget only if this object owns it; otherwise it just lets go of it. Calling it with
// no menu is harmless.
BOOL CMenu::DestroyMenu()
{
    if (m_impl->owned && m_impl->widget)
        delete m_impl->widget.data();
    m_impl->widget = nullptr;
    m_impl->owned = false;
    return TRUE;
}

HMENU CMenu::GetSafeHmenu() const { return reinterpret_cast<HMENU>(m_impl->widget.data()); }

CMenu* CMenu::FromHandle(HMENU menu) { return MenuImpl::Wrap(reinterpret_cast<QWidget*>(menu), nullptr); }

CMenu* CMenu::GetSubMenu(int position)
{
    QAction* a = FindItem(m_impl->widget, static_cast<UINT>(position), MF_BYPOSITION, nullptr);
    return a && a->menu() ? MenuImpl::Wrap(a->menu(), m_impl->owner) : nullptr;
}

int CMenu::GetMenuItemCount() const { return m_impl->widget ? static_cast<int>(m_impl->widget->actions().size()) : -1; }

// Returns 0 for a separator and 0xFFFFFFFF for a popup or a position out of range.
UINT CMenu::GetMenuItemID(int position) const
{
    QAction* a = FindItem(m_impl->widget, static_cast<UINT>(position), MF_BYPOSITION, nullptr);
    if (!a)
        return static_cast<UINT>(-1);
    if (a->isSeparator())
        return 0;
    if (a->menu())
        return static_cast<UINT>(-1);
    return ActionId(a);
}

// A missing item empties the text and returns 0, the same result as an item with no text.
int CMenu::GetMenuString(UINT item, CString& text, UINT flags) const
{
    QAction* a = FindItem(m_impl->widget, item, flags, nullptr);
    text = a ? CString(a->text().toLatin1().toStdString()) : CString();
    return text.GetLength();
}

UINT CMenu::GetMenuState(UINT item, UINT flags) const
{
    QAction* a = FindItem(m_impl->widget, item, flags, nullptr);
    return a ? StateOf(a) : static_cast<UINT>(-1);
}

BOOL CMenu::AppendMenu(UINT flags, UINT_PTR id, LPCSTR text)
{
    // Position -1 makes InsertMenu skip the lookup and add at the end.
    return InsertMenu(static_cast<UINT>(-1), flags | MF_BYPOSITION, id, text);
}

BOOL CMenu::InsertMenu(UINT position, UINT flags, UINT_PTR id, LPCSTR text)
{
    QWidget* menu = m_impl->widget;
    if (!menu)
        return FALSE;
    QWidget* holder = menu;
    QAction* before = nullptr;
    if (position != static_cast<UINT>(-1)) {
        // By command, the match may sit in a submenu; holder then becomes that submenu and the new
        // item goes there. By position, a place past the end leaves before null, which appends.
        before = FindItem(menu, position, flags, &holder);
        if (!before && !(flags & MF_BYPOSITION))
            return FALSE;
    }
    QAction* action = nullptr;
    if (flags & MF_POPUP) {
        // With MF_POPUP the id is a menu handle, not a command. A handle to a menu bar fails the
        // cast and is refused.
        auto* sub = qobject_cast<QMenu*>(reinterpret_cast<QWidget*>(id));
        if (!sub)
            return FALSE;
        auto wrapper = Wrappers().find(sub);
        if (wrapper != Wrappers().end())
            wrapper->second->m_impl->owned = false;
        for (auto& [w, m] : Wrappers()) {
            (void)w;
            if (m->m_impl->widget == sub)
                m->m_impl->owned = false;
        }
        // The holder becomes the parent and will delete the submenu. The window flags are passed
        // again because setParent without them would turn the popup into an embedded child widget.
        sub->setParent(holder, sub->windowFlags());
        sub->setTitle(QString::fromLatin1(text ? text : ""));
        action = sub->menuAction();
        action->setProperty(kIdProperty, static_cast<UINT>(-1));
    } else {
        action = MakeAction(holder, text ? text : "", static_cast<UINT>(id), flags);
    }
    holder->insertAction(before, action);
    return TRUE;
}

BOOL CMenu::ModifyMenu(UINT item, UINT flags, UINT_PTR id, LPCSTR text)
{
    QAction* a = FindItem(m_impl->widget, item, flags, nullptr);
    if (!a)
        return FALSE;
    // Works both ways, so a separator can become an item again. Turning an item into a separator
    // leaves its text and id stored.
    a->setSeparator((flags & MF_SEPARATOR) != 0);
    if (!(flags & MF_SEPARATOR)) {
        a->setText(QString::fromLatin1(text ? text : ""));
        // A popup entry keeps its 0xFFFFFFFF marker, whatever id is passed.
        if (!a->menu())
            a->setProperty(kIdProperty, static_cast<UINT>(id));
    }
    return TRUE;
}

BOOL CMenu::DeleteMenu(UINT item, UINT flags)
{
    QWidget* holder = nullptr;
    QAction* a = FindItem(m_impl->widget, item, flags, &holder);
    if (!a || !holder)
        return FALSE;
    holder->removeAction(a);
    // A submenu owns its own menu action, so deleting the submenu removes both. A plain action is
    // deleted only when the holder is its parent.
    if (QMenu* sub = a->menu())
        sub->deleteLater();
    else if (a->parent() == holder)
        delete a;
    return TRUE;
}

UINT CMenu::EnableMenuItem(UINT item, UINT flags)
{
    QAction* a = FindItem(m_impl->widget, item, flags, nullptr);
    if (!a)
        return static_cast<UINT>(-1);
    // The old state is read before the change, since callers get it back; 0xFFFFFFFF is kept for a
    // missing item.
    const UINT old = a->isEnabled() ? MF_ENABLED : MF_GRAYED;
    a->setEnabled(!(flags & (MF_GRAYED | MF_DISABLED)));
    return old;
}

UINT CMenu::CheckMenuItem(UINT item, UINT flags)
{
    QAction* a = FindItem(m_impl->widget, item, flags, nullptr);
    if (!a)
        return static_cast<UINT>(-1);
    const UINT old = a->isChecked() ? MF_CHECKED : MF_UNCHECKED;
    // An unchecked item draws as a plain one: no empty box beside it.
    const bool checked = (flags & MF_CHECKED) != 0;
    a->setChecked(false);
    a->setCheckable(checked);
    a->setChecked(checked);
    return old;
}

// Gets a choice from the handler or from the menu on screen, then either returns the id or posts
// it to the owner as a command, never both.
BOOL CMenu::TrackPopupMenu(UINT flags, int x, int y, CWnd* owner, LPCRECT)
{
    auto* menu = qobject_cast<QMenu*>(m_impl->widget.data());
    if (!menu)
        return FALSE;
    const HWND ownerHandle = owner ? owner->m_hWnd : nullptr;
    // Must be set before the menu opens, as the aboutToShow handlers of this menu and its submenus
    // read it through MenuOwner.
    menu->setProperty("hd_owner", QVariant::fromValue<qulonglong>(reinterpret_cast<std::uintptr_t>(ownerHandle)));
    UINT chosen = 0;
    // The handler path never shows the menu, so aboutToShow does not fire and the message is sent
    // by hand.
    if (auto& handler = hd::ui::PopupMenuHandler()) {
        if (owner)
            owner->SendMessage(WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(menu), 0);
        chosen = handler(this);
    } else if (!hd::ui::NoScreen()) { // without a screen no one could choose: nothing is
        QAction* a = nullptr;
        if (!hd::ui::detail::ModalLoopRefused(nullptr, ownerHandle)) {
            hd::ui::detail::ModalLoop loop(menu, ownerHandle, [menu] { menu->close(); });
            a = menu->exec(QPoint(x, y));
        }
        // Closing the menu without a choice gives a null action and so 0.
        chosen = a && !a->menu() && !a->isSeparator() ? ActionId(a) : 0;
    }
    // With TPM_RETURNCMD, choosing item 101 returns 101 and sends nothing; without it, the owner
    // receives WM_COMMAND 101 and the call returns TRUE.
    if (flags & TPM_RETURNCMD)
        return static_cast<BOOL>(chosen);
    if (chosen && ownerHandle)
        ::SendMessageA(ownerHandle, WM_COMMAND, chosen, 0);
    return TRUE;
}

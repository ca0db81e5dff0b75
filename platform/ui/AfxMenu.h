#pragma once
// Menu bars and pop-up menus.
#include "platform/ui/AfxCommand.h"

#include <functional>
#include <memory>

class CWnd;

// ---------------------------------------------------------------- menus

// A menu bar or pop-up menu. Items are addressed by command id (MF_BYCOMMAND,
// searched through the pop-ups) or position (MF_BYPOSITION).
class CMenu : public CObject {
public:
    CMenu();
    ~CMenu() override;
    CMenu(const CMenu&) = delete;
    CMenu& operator=(const CMenu&) = delete;

    // Builds a menu resource of the current module as a pop-up (its items are
    // the top-level entries); TrackPopupMenu of GetSubMenu(0) shows a context menu.
    BOOL LoadMenu(UINT id);
    BOOL CreatePopupMenu();
    BOOL DestroyMenu();
    HMENU GetSafeHmenu() const;
    static CMenu* FromHandle(HMENU menu);

    CMenu* GetSubMenu(int position);
    int GetMenuItemCount() const;
    UINT GetMenuItemID(int position) const; // 0 for a separator, -1 for a pop-up
    int GetMenuString(UINT item, CString& text, UINT flags) const;
    UINT GetMenuState(UINT item, UINT flags) const; // MF_* bits, or (UINT)-1 when there is no such item
    BOOL AppendMenu(UINT flags, UINT_PTR id = 0, LPCSTR text = nullptr);
    BOOL InsertMenu(UINT position, UINT flags, UINT_PTR id = 0, LPCSTR text = nullptr);
    BOOL ModifyMenu(UINT item, UINT flags, UINT_PTR id = 0, LPCSTR text = nullptr);
    BOOL DeleteMenu(UINT item, UINT flags);
    BOOL RemoveMenu(UINT item, UINT flags) { return DeleteMenu(item, flags); }
    UINT EnableMenuItem(UINT item, UINT flags);
    UINT CheckMenuItem(UINT item, UINT flags);
    // Shows the menu at a screen point; commands go to owner as WM_COMMAND
    // (TPM_RETURNCMD: returned instead). Runs a local event loop until chosen;
    // without a screen (NoScreen) nothing is chosen.
    BOOL TrackPopupMenu(UINT flags, int x, int y, CWnd* owner, LPCRECT = nullptr);

    hd::ui::detail::MenuImpl* Impl() const { return m_impl.get(); }

private:
    friend class CWnd;
    friend struct hd::ui::detail::MenuImpl;
    std::unique_ptr<hd::ui::detail::MenuImpl> m_impl;
};

namespace hd::ui {

// When set, TrackPopupMenu asks this function (after the owner's update-UI)
// instead of showing the menu: it returns the chosen command id or 0.
std::function<UINT(CMenu*)>& PopupMenuHandler();

} // namespace hd::ui

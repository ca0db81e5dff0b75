#pragma once
// The framework's object base, command targets with their handlers by command
// id, the update-UI state of an item, and the standard command ids.
#include "platform/ui/AfxString.h"

#include <functional>
#include <string>
#include <vector>

namespace hd::ui::detail {
struct WndImpl;
struct MenuImpl;
struct DcImpl;
struct ImageListImpl;
struct BitmapImpl;
class Bridge;
} // namespace hd::ui::detail

// ---------------------------------------------------------------- objects and commands

class CObject {
public:
    virtual ~CObject() = default;
};

class CCmdUI;
class CWnd;

// Handlers of commands and of their update-UI, looked up by command id.
class CCmdTarget : public CObject {
public:
    // Offers a command (pCmdUI null) or its update-UI to this target; TRUE when handled.
    virtual BOOL OnCmdMsg(UINT id, CCmdUI* pCmdUI);
    // TRUE when this target has a handler for the command.
    virtual BOOL HasCommandHandler(UINT id) const;

    void MapCommand(UINT id, std::function<void()> handler);
    void MapCommandRange(UINT first, UINT last, std::function<void(UINT)> handler);
    void MapUpdateCommandUI(UINT id, std::function<void(CCmdUI*)> handler);
    void MapUpdateCommandUIRange(UINT first, UINT last, std::function<void(CCmdUI*)> handler);

private:
    struct Range {
        UINT first, last;
        std::function<void(UINT)> command;
        std::function<void(CCmdUI*)> update;
    };
    std::vector<Range> m_ranges;
};

class CMenu;
class CStatusBar;
class CToolBar;

// The state of one menu item, toolbar button or status pane as its update-UI
// handler sets it.
class CCmdUI {
public:
    UINT m_nID = 0;
    UINT m_nIndex = 0;
    CMenu* m_pMenu = nullptr;   // when the item is a menu item
    CWnd* m_pOther = nullptr;   // the toolbar or status bar otherwise

    virtual ~CCmdUI() = default;
    virtual void Enable(BOOL on = TRUE);
    virtual void SetCheck(int check = 1);
    virtual void SetRadio(BOOL on = TRUE);
    virtual void SetText(LPCSTR text);
    // Routes the update to target; disables the item when nobody handles it and
    // disableIfNoHandler is set. TRUE when a handler ran.
    BOOL DoUpdate(CCmdTarget* target, BOOL disableIfNoHandler);

    BOOL m_bEnableChanged = FALSE;
    BOOL m_bEnabled = TRUE;
    int m_nCheck = -1;
    int m_bRadio = -1;
    BOOL m_bTextSet = FALSE;
    std::string m_text;
};

// ---------------------------------------------------------------- standard command ids

constexpr UINT ID_FILE_NEW = 0xE100;
constexpr UINT ID_FILE_OPEN = 0xE101;
constexpr UINT ID_EDIT_CUT = 0xE123;
constexpr UINT ID_EDIT_PASTE = 0xE125;
constexpr UINT ID_APP_ABOUT = 0xE140;
constexpr UINT ID_APP_EXIT = 0xE141;
constexpr UINT ID_HELP_INDEX = 0xE142;
constexpr UINT ID_HELP_FINDER = 0xE143;
constexpr UINT ID_HELP_USING = 0xE144;
constexpr UINT ID_CONTEXT_HELP = 0xE145;
constexpr UINT ID_HELP = 0xE146;
constexpr UINT ID_DEFAULT_HELP = 0xE147;
constexpr UINT ID_INDICATOR_EXT = 0xE700;
constexpr UINT ID_INDICATOR_CAPS = 0xE701;
constexpr UINT ID_INDICATOR_NUM = 0xE702;
constexpr UINT ID_INDICATOR_SCRL = 0xE703;
constexpr UINT ID_VIEW_TOOLBAR = 0xE800;
constexpr UINT ID_VIEW_STATUS_BAR = 0xE801;
// Help topics of commands and of resources (frames, dialogs) are their ids plus these bases.
constexpr DWORD HID_BASE_COMMAND = 0x00010000;
constexpr DWORD HID_BASE_RESOURCE = 0x00020000;

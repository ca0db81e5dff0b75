// Command targets with their handlers by command id, and the update-UI state
// of menu items, toolbar buttons and status panes.
#include "platform/ui/UiInternal.h"

// ---------------------------------------------------------------- CCmdTarget

BOOL CCmdTarget::OnCmdMsg(UINT id, CCmdUI* pCmdUI)
{
    // Entries are tried in the order they were mapped. One that covers the id but lacks the wanted
    // kind of handler is passed over, so a command and its update handler can be two separate
    // entries.
    for (const Range& r : m_ranges) {
        if (id < r.first || id > r.last)
            continue;
        if (pCmdUI && r.update) {
            r.update(pCmdUI);
            return TRUE;
        }
        if (!pCmdUI && r.command) {
            r.command(id);
            return TRUE;
        }
    }
    return FALSE;
}

BOOL CCmdTarget::HasCommandHandler(UINT id) const
{
    for (const Range& r : m_ranges) {
        if (id >= r.first && id <= r.last && r.command)
            return TRUE;
    }
    return FALSE;
}

void CCmdTarget::MapCommand(UINT id, std::function<void()> handler)
{
    // A single id is stored as a range of one, and the wrapper drops the id the handler does not
    // take.
    m_ranges.push_back({id, id, [h = std::move(handler)](UINT) { h(); }, nullptr});
}

void CCmdTarget::MapCommandRange(UINT first, UINT last, std::function<void(UINT)> handler)
{
    m_ranges.push_back({first, last, std::move(handler), nullptr});
}

void CCmdTarget::MapUpdateCommandUI(UINT id, std::function<void(CCmdUI*)> handler)
{
    m_ranges.push_back({id, id, nullptr, std::move(handler)});
}

void CCmdTarget::MapUpdateCommandUIRange(UINT first, UINT last, std::function<void(CCmdUI*)> handler)
{
    m_ranges.push_back({first, last, nullptr, std::move(handler)});
}

// ---------------------------------------------------------------- CCmdUI

void CCmdUI::Enable(BOOL on)
{
    m_bEnableChanged = TRUE;
    m_bEnabled = on;
    // Only menu items are changed here; the toolbar and status bar classes override this and act
    // on their own parts.
    if (m_pMenu)
        m_pMenu->EnableMenuItem(m_nID, MF_BYCOMMAND | (on ? MF_ENABLED : MF_GRAYED));
}

void CCmdUI::SetCheck(int check)
{
    m_nCheck = check;
    if (m_pMenu)
        m_pMenu->CheckMenuItem(m_nID, MF_BYCOMMAND | (check ? MF_CHECKED : MF_UNCHECKED));
}

void CCmdUI::SetRadio(BOOL on)
{
    m_bRadio = on;
    // SetCheck is virtual, so a toolbar button is checked through its own override.
    SetCheck(on ? 1 : 0);
}

void CCmdUI::SetText(LPCSTR text)
{
    m_bTextSet = TRUE;
    m_text = text ? text : "";
    if (m_pMenu)
        m_pMenu->ModifyMenu(m_nID, MF_BYCOMMAND | MF_STRING, m_nID, text);
}

BOOL CCmdUI::DoUpdate(CCmdTarget* target, BOOL disableIfNoHandler)
{
    if (!target)
        return FALSE;
    m_bEnableChanged = FALSE;
    if (target->OnCmdMsg(m_nID, this)) {
        return TRUE;
    }
    // Without an update handler, the item is enabled if the target has a command handler for the
    // id and disabled if not. The result stays FALSE, as no update handler ran.
    if (disableIfNoHandler && !m_bEnableChanged)
        Enable(target->HasCommandHandler(m_nID));
    return FALSE;
}

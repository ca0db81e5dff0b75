// The navigation tree's passes over hosts that a person starts: they ask the
// network off the window's thread (HostWork), the host item and the status
// bar show what is being asked meanwhile, and each answer comes back to the
// window's thread as a posted message that changes the tree.
#include "qelm/NavTree.h"

#include "qelm/HostSystem.h"
#include "qelm/HostWork.h"

#include <algorithm>
#include <memory>
#include <utility>

namespace qelm {

// The closure travels as a raw pointer in lParam, while the shared pointer handed to
// PostMessageOwning owns it. The address must be taken before the move, since a moved-from shared
// pointer gives null.
void CNavTree::PostToTree(HWND target, std::function<void()> apply)
{
    auto owned = std::make_shared<const std::function<void()>>(std::move(apply));
    const auto lParam = reinterpret_cast<LPARAM>(owned.get());
    PostMessageOwning(target, WM_NAV_HOSTANSWER, 0, lParam, std::move(owned));
}

int CNavTree::BeginHostPass(DWORD address, const std::string& label, const void* subject)
{
    // The pass joins the list before anything is shown, because both the host's mark and the
    // status text are worked out from m_passes. Address 0 stands for a pass with no host item to
    // mark.
    const int id = m_nextPass++;
    m_passes.push_back({id, address, label, subject});
    if (address)
        ShowAskingMark(address);
    ShowAsking();
    return id;
}

bool CNavTree::EndHostPass(int id)
{
    const auto it = std::find_if(m_passes.begin(), m_passes.end(), [id](const HostPass& p) { return p.id == id; });
    if (it == m_passes.end())
        return false;
    // Copied out because the erase invalidates the iterator. If another pass still asks the same
    // address, ShowAskingMark finds it and the mark stays.
    const DWORD address = it->address;
    m_passes.erase(it);
    if (address)
        ShowAskingMark(address);
    ShowAsking();
    return true;
}

BOOL CNavTree::IsAskingAbout(const void* subject) const
{
    // Passes may carry a null subject, so a null argument is refused first; otherwise it would
    // match those passes.
    return subject && std::any_of(m_passes.begin(), m_passes.end(),
                                  [subject](const HostPass& p) { return p.subject == subject; })
               ? TRUE
               : FALSE;
}

BOOL CNavTree::IsBeingAsked(DWORD address) const
{
    return std::any_of(m_passes.begin(), m_passes.end(), [address](const HostPass& p) { return p.address == address; })
               ? TRUE
               : FALSE;
}

void CNavTree::ShowAskingMark(DWORD address)
{
    HTREEITEM host = m_hWnd ? FindNavItem(TVI_ROOT, kNavHost, address) : nullptr;
    if (!host)
        return;
    // Asking wins over the overlay of a cut item, which returns once no pass asks this address.
    // Overlay 0 removes both.
    UINT overlay = 0;
    if (IsBeingAsked(address))
        overlay = kOverlayAsking;
    else if (host == m_cutItem)
        overlay = 1;
    SetItemState(host, INDEXTOOVERLAYMASK(overlay), TVIS_OVERLAYMASK);
}

void CNavTree::ShowAsking()
{
    NavStatusCounts* counts = m_hWnd ? Counts() : nullptr;
    if (!counts)
        return;
    // Equal labels count once: passes labelled A, A and B show "Asking 2 systems...".
    std::vector<std::string> labels;
    for (const HostPass& pass : m_passes)
        if (std::find(labels.begin(), labels.end(), pass.label) == labels.end())
            labels.push_back(pass.label);
    if (labels.empty())
        counts->ShowAsking(std::string());
    else if (labels.size() == 1)
        counts->ShowAsking("Asking " + labels.front() + "...");
    else
        counts->ShowAsking("Asking " + std::to_string(labels.size()) + " systems...");
}

void CNavTree::EndHostPasses()
{
    m_hostWork->Stop();
    m_afterLaunch.clear();
    // The list is emptied before the marks are redrawn, so IsBeingAsked already answers FALSE. An
    // answer posted earlier no longer finds its pass and is dropped by ApplyHostAnswer.
    std::vector<HostPass> ended;
    ended.swap(m_passes);
    for (const HostPass& pass : ended)
        if (pass.address)
            ShowAskingMark(pass.address);
    if (!ended.empty())
        ShowAsking();
}

void CNavTree::AskHost(DWORD address, const std::string& label, const void* subject, HostAsk ask)
{
    if (!m_hWnd)
        return;
    const int pass = BeginHostPass(address, label, subject);
    // The window handle is copied here so that the worker does not read the tree's member.
    const HWND target = m_hWnd;
    const bool queued = m_hostWork->Run([this, target, pass, ask = std::move(ask)](const std::atomic<bool>& stop) {
        std::function<void()> apply = ask(stop);
        // A stopped request posts nothing.
        if (stop)
            return;
        PostToTree(target, [this, pass, apply = std::move(apply)] { ApplyHostAnswer(pass, apply); });
    });
    // Work that was not queued brings no answer, so its pass must end here or the asking mark
    // would stay.
    if (!queued)
        EndHostPass(pass);
}

void CNavTree::DiscoverHost(const std::string& hostText, DWORD address, const std::string& label,
                            std::function<void(CHostSystem&)> done, const void* subject)
{
    if (!m_types)
        return;
    const AppletTypeList* types = m_types.get();
    AskHost(address, label, subject,
            [types, hostText, done = std::move(done)](const std::atomic<bool>& stop) -> std::function<void()> {
                // Constructed on the worker with the stop flag; done receives it later on the
                // window's thread. It is shared because std::function needs a copyable closure.
                auto system = std::make_shared<CHostSystem>(hostText, *types, stop);
                return [system, done] { done(*system); };
            });
}

void CNavTree::ApplyHostAnswer(int pass, const std::function<void()>& apply)
{
    // The pass lasts until its answer is applied.
    if (m_launching) {
        // Held with its pass still open, so the host keeps its mark during the launch.
        m_afterLaunch.push_back([this, pass, apply] { ApplyHostAnswer(pass, apply); });
        return;
    }
    if (EndHostPass(pass) && apply)
        apply();
}

void CNavTree::EndLaunching()
{
    m_launching = false;
    if (!m_hWnd)
        return;
    // The list is emptied first and the answers are posted again, not run here. Each passes
    // through ApplyHostAnswer anew and is held again if another launch has begun.
    for (std::function<void()>& held : std::exchange(m_afterLaunch, {}))
        PostToTree(m_hWnd, std::move(held));
}

HTREEITEM CNavTree::FindFolder(DWORD identifier) const
{
    HTREEITEM folder = FindNavItem(TVI_ROOT, kNavFolder, identifier);
    return folder ? folder : SelectedFolder();
}

} // namespace qelm

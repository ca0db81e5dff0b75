// The navigation tree's status poll worker and its applets: the agent check,
// the launch of a tool's applet as an embedded item driven by automation, and
// its closing.
#include "qelm/NavTree.h"

#include "qelm/AppletAutomation.h"
#include "qelm/AppletTypes.h"
#include "qelm/NavPropSheet.h"
#include "qelm/NavdeskDoc.h"
#include "qelm/Resource.h"
#include "qelm/comm/AgentConnection.h"
#include "qelm/comm/AgentExchangePool.h"
#include "qelm/comm/SyncQueue.h"

#include <functional>

namespace qelm {

std::string CheckAgentText(int code)
{
    switch (code) {
    case kCheckNoHost: return "Cannot locate host. ";
    case kCheckNoAgent: return "No agent running on specified host. ";
    case kCheckAccessDenied: return "Access denied.  You do not have permission to access this host. ";
    case kCheckNoSubsystem: return "Can not communicate with subsystem. ";
    default: return "Error when checking that the agent is active. ";
    }
}

// ------------------------------------------------------------ the poll worker

void CNavTree::QueueStatusRequest(const SubsystemRecord& subsystem, bool confirming)
{
    auto request = std::make_unique<StatusRequest>();
    request->subsystemId = subsystem.identifier;
    request->confirming = confirming;
    request->reportCount = m_worseReports[subsystem.identifier];
    request->host = subsystem.host ? subsystem.host->address : std::string();
    request->name = subsystem.name;
    request->type = subsystem.type;
    if (const AppletTool* tool = m_types ? m_types->AccessTool(subsystem.type) : nullptr)
        request->service = tool->portName;
    m_requests->Put(request.release());
    StartPollWorker();
}

void CNavTree::StartPollWorker()
{
    if (m_worker.joinable() || !m_hWnd || m_stopPolling)
        return;
    if (!m_pool) {
        // Room for every exchange in flight where the system allows it.
        comm::RaiseDescriptorLimit();
        m_pool = std::make_unique<comm::CAgentExchangePool>();
        m_pool->SetStopFlag(&m_stopPolling);
    }
    m_pool->Reset();
    const HWND target = m_hWnd;
    m_worker = std::thread([this, target] { PollWorker(target); });
    m_passWorker = std::thread([this, target] { PassWorker(target); });
}

namespace {

// The message owns the request: one that is never delivered is deleted with it.
void PostPollResult(HWND target, std::unique_ptr<StatusRequest> request)
{
    std::shared_ptr<StatusRequest> owned(request.release());
    const auto lParam = reinterpret_cast<LPARAM>(owned.get());
    PostMessageOwning(target, WM_NAV_POLLRESULT, 0, lParam, std::move(owned));
}

} // namespace

void CNavTree::PollWorker(HWND target)
{
    while (!m_stopPolling) {
        std::unique_ptr<StatusRequest> request(m_requests->Get(INFINITE));
        if (!request || m_stopPolling)
            break;
        AppletTool* tool = m_types ? m_types->AccessTool(request->type) : nullptr;
        if (tool && (tool->flags & kToolAgentPort)) {
            request->status = kStatusFailed; // unless the agent answers
            // Tags never repeat: an exchange left from a stopped pass finds no request.
            std::lock_guard<std::mutex> lock(m_askedMutex);
            const std::uint64_t tag = ++m_submitted;
            m_pool->Submit(comm::StatusExchange(request->host, request->name, request->service, tag));
            m_asked.emplace(tag, std::move(request));
            m_askedWake.notify_one();
            continue;
        }
        std::string answer;
        if (tool && (tool->flags & kToolDiscoveryLibrary)) {
            request->status = kStatusFailed;
            answer = tool->CallGetSubsystemStatus(request->host, request->name).value_or(std::string());
        }
        if (!answer.empty())
            request->status = StatusFromText(answer, kFailDigitAgent);
        request->answer = std::move(answer);
        if (m_stopPolling)
            break;
        PostPollResult(target, std::move(request));
    }
}

void CNavTree::PassWorker(HWND target)
{
    std::uint64_t passed = 0;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(m_askedMutex);
            m_askedWake.wait(lock, [&] { return m_stopPolling || m_submitted != passed; });
            if (m_stopPolling)
                return;
            passed = m_submitted;
        }
        // Exchanges handed over while the pass runs join it.
        m_pool->Run([this, target](comm::AgentAnswer&& answer) { OnAgentAnswer(target, std::move(answer)); });
    }
}

void CNavTree::OnAgentAnswer(HWND target, comm::AgentAnswer&& answer)
{
    std::unique_ptr<StatusRequest> request;
    {
        std::lock_guard<std::mutex> lock(m_askedMutex);
        const auto it = m_asked.find(answer.tag);
        if (it == m_asked.end())
            return;
        request = std::move(it->second);
        m_asked.erase(it);
    }
    std::string status = answer.Status();
    if (!status.empty())
        request->status = StatusFromText(status, kFailDigitAgent);
    request->answer = std::move(status);
    PostPollResult(target, std::move(request));
}

void CNavTree::StopPollWorker()
{
    {
        std::lock_guard<std::mutex> lock(m_askedMutex);
        m_stopPolling = true;
        m_askedWake.notify_all();
    }
    if (m_pool)
        m_pool->Cancel(); // the pass in flight ends at once
    if (m_worker.joinable()) {
        m_requests->Put(nullptr); // wakes a worker that waits for a request
        m_worker.join();
    }
    if (m_passWorker.joinable())
        m_passWorker.join();
    m_asked.clear();
    while (!m_requests->Empty())
        delete m_requests->Get(0);
}

std::size_t CNavTree::QueuedRequests() const { return m_requests->Count(); }

void CNavTree::OnPollResult(const StatusRequest& request)
{
    HTREEITEM item = FindNavItem(TVI_ROOT, kNavSubsystem, request.subsystemId);
    if (!item)
        return;
    if (!request.confirming) {
        SetNavItemStatus(item, request.status);
        return;
    }
    // A worse report came after the question: the answer may be older than it.
    if (request.reportCount != m_worseReports[request.subsystemId])
        return;
    SetNavItemStatus(item, request.status);
    if (!request.answer.empty())
        TellOpenApplet(item, request.answer);
}

// ------------------------------------------------------------ applets

namespace {

// What the launch's agent check asks, read on the window's thread: the
// workers touch neither the tree nor its records.
struct AgentQuestion {
    int known = -1; // the code when nothing is to be asked, else -1
    AppletTool* access = nullptr;
    std::string host; // dotted address
    std::string name; // the subsystem's
};

AgentQuestion AgentQuestionOf(const AppletToolRecord& tool, AppletTypeList* types)
{
    AgentQuestion q;
    const SubsystemRecord* subsystem = tool.subsystem;
    if (!subsystem || !types || !types->FindType(subsystem->type)) {
        q.known = kCheckNoHost;
        return q;
    }
    q.access = types->AccessTool(subsystem->type);
    if (!q.access) {
        q.known = kCheckOk;
        return q;
    }
    q.host = subsystem->host ? subsystem->host->address : std::string();
    q.name = subsystem->name;
    return q;
}

// The check's exchange with the agent or the type's library; `stop` (may be
// null) ends an agent exchange at once.
int AskAgent(const AgentQuestion& q, const std::atomic<bool>* stop)
{
    if (q.known >= 0)
        return q.known;
    if (q.access->flags & kToolAgentPort) {
        comm::CAgentConnection agent(comm::AgentTransport::Tcp);
        agent.SetAbortFlag(stop);
        const int opened = agent.OpenAgentConnection(q.host, q.access->portName);
        if (opened == -2)
            return kCheckNoHost;
        if (opened < 1)
            return kCheckNoAgent;
        const bool loggedIn = agent.Authenticate(comm::kStatusPassword, 0) == 0;
        agent.Close();
        if (!loggedIn)
            return kCheckAccessDenied;
        const std::string status = agent.RequestSubsystemStatus(q.host, q.name, q.access->portName);
        if (status.empty() || (status.size() > 7 && status[7] == '1'))
            return kCheckNoSubsystem;
        return kCheckOk;
    }
    const auto status = q.access->CallGetSubsystemStatus(q.host, q.name);
    if (!status || (status->size() > 7 && ((*status)[7] == '1' || (*status)[7] == '2'))) {
        std::string text;
        const DWORD code = q.access->GetLastErrorText(text);
        // A library that keeps no error code still failed the check.
        return code ? static_cast<int>(code) : kCheckNoSubsystem;
    }
    return kCheckOk;
}

} // namespace

int CNavTree::CheckAgent(const AppletToolRecord& tool) { return AskAgent(AgentQuestionOf(tool, m_types.get()), nullptr); }

std::string CNavTree::CaptionFor(HTREEITEM toolItem) const
{
    const HTREEITEM root = GetRootItem();
    HTREEITEM subsystem = GetParentItem(toolItem);
    std::string list = subsystem ? GetItemText(subsystem).str() : std::string();
    for (HTREEITEM up = subsystem ? GetParentItem(subsystem) : nullptr; up && up != root; up = GetParentItem(up))
        list += ", " + GetItemText(up).str();
    return GetItemText(toolItem).str() + " for " + list;
}

HTREEITEM CNavTree::FindToolOfItem(std::uint32_t serial) const
{
    std::function<HTREEITEM(HTREEITEM)> walk = [&](HTREEITEM item) -> HTREEITEM {
        for (HTREEITEM i = item; i; i = GetNextSiblingItem(i)) {
            const auto* tool = dynamic_cast<const AppletToolRecord*>(Record(i));
            if (tool && tool->item && tool->item->Serial() == serial)
                return i;
            if (HTREEITEM found = walk(GetChildItem(i)))
                return found;
        }
        return nullptr;
    };
    return walk(GetRootItem());
}

BOOL CNavTree::FrontRunningApplet(HTREEITEM toolItem, AppletToolRecord* tool)
{
    if (m_nWindowOpt == 0 && m_lastOpened && m_lastOpened != toolItem) {
        if (Record(m_lastOpened))
            CloseApplet(m_lastOpened);
        m_lastOpened = nullptr;
    }
    if (tool->item) {
        if (tool->item->IsRunning()) {
            tool->item->DoVerb(OLEIVERB_OPEN);
            return TRUE;
        }
        CloseApplet(toolItem);
    }
    return FALSE;
}

void CNavTree::LaunchApplet(HTREEITEM toolItem)
{
    auto* tool = dynamic_cast<AppletToolRecord*>(Record(toolItem));
    if (!tool || m_launching || IsAskingAbout(tool) || FrontRunningApplet(toolItem, tool))
        return;

    // The agent is asked off the window's thread; the host shows that it is
    // asked, and the launch goes on when it answers.
    AgentQuestion question = AgentQuestionOf(*tool, m_types.get());
    if (question.known >= 0) {
        LaunchChecked(toolItem, tool, question.known);
        return;
    }
    const SubsystemRecord* subsystem = tool->subsystem;
    const DWORD address = subsystem->host ? subsystem->host->identifier : 0;
    HTREEITEM hostItem = address ? FindNavItem(TVI_ROOT, kNavHost, address) : nullptr;
    const std::string label = hostItem ? GetItemText(hostItem).str() : question.host;
    AskHost(address, label, tool,
            [this, toolItem, tool, question = std::move(question)](const std::atomic<bool>& stop) {
                const int code = AskAgent(question, &stop);
                return std::function<void()>([this, toolItem, tool, code] {
                    // A tool deleted meanwhile is left alone.
                    if (Record(toolItem) == tool)
                        LaunchChecked(toolItem, tool, code);
                });
            });
}

void CNavTree::LaunchChecked(HTREEITEM toolItem, AppletToolRecord* tool, int code)
{
    if (code != kCheckOk) {
        MessageBox(CheckAgentText(code).c_str(), "Launching Applet", MB_OK | MB_ICONEXCLAMATION);
        return;
    }
    // What the person did while the agent was asked: another applet opened
    // in single-window mode, this one opened by another way.
    if (FrontRunningApplet(toolItem, tool))
        return;
    const std::string caption = CaptionFor(toolItem);

    CNavdeskDoc* doc = m_owner ? dynamic_cast<CNavdeskDoc*>(m_owner->NavDocument()) : nullptr;
    CLSID clsid;
    auto* item = new CNavdeskCntrItem(doc);
    item->m_pTree = this;
    item->m_hToolItem = toolItem;
    m_launching = true;
    struct Done {
        CNavTree& tree;
        ~Done() { tree.EndLaunching(); }
    } done{*this};
    if (FAILED(CLSIDFromProgID(tool->progId.c_str(), &clsid)) || FAILED(item->CreateNewItem(clsid))) {
        delete item;
        CString text;
        if (!text.LoadString(IDS_FAILED_TO_CREATE))
            text = "Failed to create object.";
        MessageBox(text, "Launching Applet", MB_OK | MB_ICONEXCLAMATION);
        return;
    }
    // A tool deleted while its server started is left alone; the item goes.
    if (Record(toolItem) != tool || tool->item) {
        DeleteContainerItem(item);
        return;
    }
    tool->item = item;
    ++m_openApplets;
    if (doc)
        doc->UpdateAllViews(nullptr);

    IDispatch* dispatch = item->GetDispatch();
    if (!dispatch) {
        EndLaunching();
        CloseApplet(toolItem);
        return;
    }
    auto link = std::make_unique<AppletAutomation>(dispatch);
    const SubsystemRecord* subsystem = tool->subsystem;
    const std::string host = subsystem && subsystem->host ? subsystem->host->address : std::string();
    const std::string label = GetItemText(GetParentItem(toolItem)).str();
    const std::string view = subsystem ? subsystem->view : std::string();
    const LONG flags = subsystem ? static_cast<LONG>(subsystem->flags) : 0;
    BOOL ok = FALSE;
    const HRESULT hr = link->SetupCommunications(2, host, label, caption, view, "9600", 8, 1, 0, flags, &ok);
    EndLaunching();
    // A tool deleted meanwhile (its applet went with it) is left alone.
    if (Record(toolItem) != tool || tool->item != item)
        return;
    if (hr == E_NOINTERFACE || (FAILED(hr) && !item->IsRunning())) {
        // A server without automation, or one that is gone, is closed at once.
        CloseApplet(toolItem);
        return;
    }
    tool->automation = std::move(link);
    tool->kind |= kNavAppletOpen;
    ShowStatusImages(toolItem, tool);
    if (m_nWindowOpt == 0)
        m_lastOpened = toolItem;
    if (ok)
        item->DoVerb(OLEIVERB_OPEN);
}

void CNavTree::CloseApplet(HTREEITEM toolItem)
{
    auto* tool = dynamic_cast<AppletToolRecord*>(Record(toolItem));
    if (!tool || !tool->item)
        return;
    tool->automation.reset();
    CNavdeskCntrItem* item = std::exchange(tool->item, nullptr);
    tool->kind &= ~static_cast<DWORD>(kNavAppletOpen);
    ShowStatusImages(toolItem, tool);
    --m_openApplets;
    if (toolItem == m_lastOpened)
        m_lastOpened = nullptr;
    // Last: the item's end waits for its server, and the record is not
    // touched after that wait.
    DeleteContainerItem(item);
}

void CNavTree::ShowNavProperties()
{
    HTREEITEM item = GetSelectedItem();
    if (!item || (KindOfItem(item) & kNavTool))
        return;
    if (m_propertiesHandler)
        m_propertiesHandler(*this, item);
    else
        ShowNavPropertySheet(*this, item);
}

} // namespace qelm

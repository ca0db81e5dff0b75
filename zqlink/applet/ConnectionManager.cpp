/*
 * Turns requests to query a host into open agent connections and controller nodes, working from
 * messages on the session's queue. ConnectSystem opens the proxy and posts one message per
 * controller; these come back through HandleMessage to AddControllerNode, which builds the node
 * and posts it on. Start has to run first, since it sets the queue that the posts use. One mutex
 * guards the lists and maps of proxies, handlers and systems, and it is released before
 * connecting, disconnecting, deleting or showing a box.
 */
#include "zqlink/applet/ConnectionManager.h"

#include "platform/net/Winsock.h"
#include "platform/ui/Afx.h"
#include "zqlink/applet/AppletNodes.h"
#include "zqlink/applet/AppletResources.h"
#include "zqlink/applet/ConnectionHandler.h"
#include "zqlink/applet/ControllerNode.h"
#include "zqlink/model/MOController.h"
#include "zqlink/remote/MOAgentProxy.h"
#include "zqlink/remote/MOSocket.h"
#include "zqlink/remote/MOSocketServer.h"

#include <algorithm>
#include <arpa/inet.h>

namespace {

constexpr std::uint32_t kDefaultAgentPort = 4997;
constexpr const char* kControllerServerType = "CMOSocketControllerServer";

// The protocol is tried in both spellings because the lookup compares it as written. The port
// comes in network byte order: on a little-endian machine 4997 (0x1385) would read as 34067
// (0x8513) without ntohs.
std::uint32_t LookUpAgentPort()
{
    if (const servent* s = getservbyname("helmagent", "tcp"))
        return ntohs(static_cast<std::uint16_t>(s->s_port));
    if (const servent* s = getservbyname("helmagent", "TCP"))
        return ntohs(static_cast<std::uint16_t>(s->s_port));
    return kDefaultAgentPort;
}

// A null system, a failed call and a null text all give the same empty string.
FNCString AddressOf(IAppletSystem* system)
{
    const char* text = nullptr;
    if (!system || system->GetAddress(&text) != S_OK || !text)
        return FNCString();
    return FNCString(text);
}

} // namespace

std::string AgentHostKey(const FNCString& text)
{
    std::string s(text.Data(), text.Length());
    in_addr address{};
    if (inet_pton(AF_INET, s.c_str(), &address) == 1)
        return s;
    const std::string::size_type dot = s.find('.');
    return dot == std::string::npos ? s : s.substr(0, dot);
}

AgentConnectionManager::AgentConnectionManager()
    : port_(LookUpAgentPort()), halt_(std::make_shared<MOConnectCancel>())
{
}

// Cancels the object that ConnectSystem places around its connect. ConnectSystem also reads it
// twice: before starting, to skip the work, and after a failure, to stay silent.
void AgentConnectionManager::Halt() { halt_->Cancel(); }

AgentConnectionManager::~AgentConnectionManager()
{
    // Leaving the queue comes first, so that no message reaches a manager being taken apart. The
    // pointer is null when Start was not called.
    if (queue_)
        queue_->Unsubscribe(this);
    // The lists are emptied under the lock, but the deletes run after it is released. The systems
    // are a local too, so they are let go when the function returns, after the proxies, the
    // handlers and the object server.
    std::vector<CMOSocketAgentProxy*> agents;
    std::vector<ConnectionHandler*> handlers;
    std::vector<FNRef<IAppletSystem>> systems;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        agents.swap(agents_);
        handlers.swap(handlers_);
        systems.swap(systems_);
    }
    // Proxies first: they use their handlers to the end.
    for (CMOSocketAgentProxy* agent : agents)
        delete agent;
    for (ConnectionHandler* handler : handlers)
        delete handler;
    // The object server's threads end with the session that started them.
    StopObjectServer();
}

// The manager stays subscribed even when the object server cannot be started and the result is
// false; the destructor ends the subscription. The server's threads start only once the server is
// known to exist.
bool AgentConnectionManager::Start(WorkQueue& queue)
{
    queue_ = &queue;
    queue.Subscribe(this);
    MOStatusHandle status;
    MOSocketServer* server = StartObjectServer(0, status);
    if (status.HasError() || !server)
        return false;
    server->StartServerThreads();
    return true;
}

// Both handlers are offered each message as a cast pointer and return at once on null, so no
// switch on the message kind is needed.
std::uint32_t AgentConnectionManager::HandleMessage(QueuedMessage* message)
{
    AddControllerNode(static_cast<HostControllersMessage*>(message->CastTo(kHostControllersMessage)));
    ConnectSystem(static_cast<QueryHostMessage*>(message->CastTo(kQueryHostMessage)));
    return 0;
}

std::size_t AgentConnectionManager::ProxyCount() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return agents_.size();
}

// Serves both a first connect and a reconnect. The two differ in whose handler is used, in what is
// cleaned up on failure, and in whether later reports name the address or the host id.
void AgentConnectionManager::ConnectSystem(QueryHostMessage* message)
{
    if (!message)
        return;
    IAppletSystem* system = message->GetSystem();
    const FNCString hostId = message->GetHostId();
    if (!system || halt_->Cancelled())
        return;
    // A host that is off answers no connect: the session's end ends it.
    MOConnectCancelScope scope(halt_);
    const std::string key(hostId.Data(), hostId.Length());
    // The search and the insertion share one lock, so a host id is entered once. The system is
    // recorded before the connect is tried, so it counts as known even if that connect fails.
    bool known = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const FNRef<IAppletSystem>& s : systems_)
            if (HostIdOf(s.Get()) == hostId)
                known = true;
        if (!known)
            systems_.emplace_back(system);
    }
    const FNCString address = AddressOf(system);
    // A new system gets a handler of its own; a known one is reopened with
    // the handler its proxy has.
    ConnectionHandler* handler = nullptr;
    if (known) {
        CMOSocketAgentProxy* held = nullptr;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // The proxy this host id last reached is preferred. Without one, the search runs from
            // the newest proxy back and wants the full host name, not just the first label as
            // FindAgentForHost does.
            const auto reached = reached_.find(key);
            if (reached != reached_.end()) {
                held = reached->second;
            } else {
                for (auto it = agents_.rbegin(); it != agents_.rend(); ++it)
                    if ((*it)->GetHostName() == hostId) {
                        held = *it;
                        break;
                    }
            }
        }
        // A system whose first connect failed shows nothing more.
        if (!held)
            return;
        // The cast gives null when the proxy's credentials are of another class or absent; a
        // handler is then made as for a new system.
        handler = dynamic_cast<ConnectionHandler*>(held->GetCredentials());
    }
    // Marks a handler made by this call: it is deleted if the connect fails and moves to handlers_
    // if it succeeds. A handler borrowed from a held proxy must get neither, or it would be
    // deleted twice.
    bool ownHandler = false;
    if (!handler) {
        handler = CreateConnectionHandler(address);
        ownHandler = true;
    }
    MOStatusHandle status;
    // If no handler could be allocated, no connect is tried and the null agent takes the failure
    // path below.
    CMOSocketAgentProxy* agent = handler ? ConnectSystemObjects(hostId, port_, handler, status) : nullptr;
    if (!agent || status.HasError()) {
        if (ownHandler)
            delete handler;
        // A connect the session's end cut short tells no one.
        if (halt_->Cancelled())
            return;
        // A reconnect that fails is told as a first connect's failure is.
        ReportConnectFailure(system, address, status);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // One agent reached by two host ids is one proxy, listed once, and
        // used by both.
        if (std::find(agents_.begin(), agents_.end(), agent) == agents_.end())
            agents_.push_back(agent);
        if (ownHandler)
            handlers_.push_back(handler); // the proxy may use it for its logins
        reached_[key] = agent;
        std::vector<std::string>& users = users_[agent];
        if (std::find(users.begin(), users.end(), key) == users.end())
            users.push_back(key);
    }
    // Without the object server no controllers are posted, but the proxy is already listed and
    // stays so, and a later query can find it.
    MOStatusHandle serverStatus;
    GetObjectServer(serverStatus);
    if (serverStatus.HasError()) {
        ReportServerUnavailable(system, address, serverStatus);
        return;
    }
    std::vector<CMOObject*> controllers;
    // The vector holds plain pointers, so the list they came from stays in scope until
    // PostControllers has returned.
    CMOControllerList list = agent->CopyControllers();
    for (CMOController* controller : list)
        controllers.push_back(controller);
    PostControllers(system, controllers, known ? hostId : address);
}

// A failed allocation ends the loop: controllers already posted stay posted, and the rest are not
// tried. The source only names the origin in that report.
void AgentConnectionManager::PostControllers(IAppletSystem* system, const std::vector<CMOObject*>& controllers,
                                             const FNCString& source)
{
    if (controllers.empty()) {
        AddPlaceholder(system);
        return;
    }
    for (CMOObject* controller : controllers) {
        auto* message = new (std::nothrow) HostControllersMessage(controller, system);
        if (!message) {
            MOStatusHandle s;
            auto* c = MOCast<CMOController>(controller);
            ReportAllocation(source, c ? c->GetName(s) : FNCString());
            return;
        }
        queue_->Post(message);
        // Gives up the reference held since the message was made; it must not be used after this.
        message->Release();
    }
}

void AgentConnectionManager::AddPlaceholder(IAppletSystem* system)
{
    FNRef<IAppletNavigator> navigator = GetAppletContext().GetHostService<IAppletNavigator>(IID_IAppletNavigator);
    if (!navigator)
        return;
    auto entry = std::make_unique<PlaceholderControllerEntry>("Unknown", system);
    // The state is set before the entry moves into the node, as the pointer is empty afterwards.
    // If the node cannot be allocated, the entry is still freed by its unique_ptr.
    entry->SetState(NodeUnknown);
    auto* node = new (std::nothrow) PlaceholderNode(std::move(entry));
    if (!node)
        return;
    navigator->AddNode(node, system);
    node->Release();
}

void AgentConnectionManager::AddControllerNode(HostControllersMessage* message)
{
    if (!message)
        return;
    CMOObject* object = message->GetObject();
    auto* controller = object ? MOCast<CMOController>(object) : nullptr;
    // Objects that are not controllers, or whose server type name differs, are dropped without a
    // report.
    if (!controller || !(object->GetServerTypeName() == kControllerServerType))
        return;
    AppletContext& context = GetAppletContext();
    FNCString description;
    {
        AppletContextLock lock;
        description = context.LoadText(8036, "Zurid RAID Controller");
    }
    IAppletSystem* system = message->GetSystem();
    auto node = std::make_unique<ControllerNode>(description, controller, system);
    // Passing false leaves the proxy in the manager's lists, so the manager still owns it. The
    // link is null when no proxy matches the system.
    node->SetLinkedObject(FindAgentForHost(system, false));
    node->Initialize();
    // The node is posted, not added to the tree here. If the message cannot be allocated, the node
    // is still held by its unique_ptr and freed on return.
    auto* nodeMessage = new (std::nothrow) ControllerNodeMessage(std::move(node));
    if (!nodeMessage) {
        MOStatusHandle s;
        ReportAllocation(message->GetHostId(), controller->GetName(s));
        return;
    }
    queue_->Post(nodeMessage);
    nodeMessage->Release();
}

// Searches in two steps: first the proxy recorded for this exact host id, provided it is still
// listed, then the first proxy whose shortened name matches. So "raid1.lab" finds a proxy opened
// as "raid1" even with no entry of its own.
CMOSocketAgentProxy* AgentConnectionManager::FindAgentForHost(IAppletSystem* system, bool removeIt)
{
    const char* text = nullptr;
    if (!system || system->GetHostId(&text) != S_OK || !text)
        return nullptr;
    std::lock_guard<std::mutex> lock(mutex_);
    // The proxy this very host id reached comes first: a second name of a
    // host shares the proxy opened under the first.
    auto found = agents_.end();
    if (const auto reached = reached_.find(text); reached != reached_.end())
        found = std::find(agents_.begin(), agents_.end(), reached->second);
    if (found == agents_.end()) {
        const std::string wanted = AgentHostKey(FNCString(text));
        found = std::find_if(agents_.begin(), agents_.end(), [&](CMOSocketAgentProxy* agent) {
            return AgentHostKey(agent->GetHostName()) == wanted;
        });
    }
    if (found == agents_.end())
        return nullptr;
    CMOSocketAgentProxy* agent = *found;
    // The proxy leaves all three containers together; a key left in reached_ would lead a later
    // connect to it. The destructor no longer deletes it, so the caller now has to. Its handler
    // stays in handlers_.
    if (removeIt) {
        agents_.erase(found);
        users_.erase(agent);
        std::erase_if(reached_, [agent](const auto& entry) { return entry.second == agent; });
    }
    return agent;
}

void AgentConnectionManager::DisconnectSystem(IAppletSystem* system)
{
    const FNCString hostId = [&] {
        const char* text = nullptr;
        return system && system->GetHostId(&text) == S_OK && text ? FNCString(text) : FNCString();
    }();
    if (!system || hostId.Length() == 0)
        return;
    const std::string key(hostId.Data(), hostId.Length());
    // The system stops using its proxies; a proxy that another system still
    // uses stays connected (a disconnection ends every object of it).
    std::vector<CMOSocketAgentProxy*> agents;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto it = agents_.rbegin(); it != agents_.rend(); ++it) {
            const auto users = users_.find(*it);
            if (users == users_.end())
                continue;
            const auto user = std::find(users->second.begin(), users->second.end(), key);
            if (user == users->second.end())
                continue;
            users->second.erase(user);
            if (users->second.empty())
                agents.push_back(*it);
        }
    }
    MOStatusHandle status;
    for (CMOSocketAgentProxy* agent : agents) {
        agent->Disconnect(status);
        if (status.HasError()) {
            AppletContextLock lock;
            AppletContext& context = GetAppletContext();
            context.ReportError(FNCString(), GUID_NULL, FNCString(), 2, FNCString(),
                                FormatText(context.LoadText(8300, "The ZQ410 failed to find system %1. No action "
                                                                  "taken to disconnect from it."),
                                           hostId));
        }
    }
}

// A failure is told in three places: a queued message, a box and the context's error report. The
// first two carry the reason from the status, the report only the plain text. The message is
// posted before the box, so it does not wait for the user.
void AgentConnectionManager::ReportConnectFailure(IAppletSystem* system, const FNCString& address,
                                                  MOStatusHandle& status)
{
    ConnectFailedTexts texts;
    {
        AppletContextLock lock;
        texts = LoadConnectFailedTexts(address);
    }
    const FNCString full = WithFailureReason(texts.text, status);
    // The code is 0 when the status holds no MOStatus object. If the message cannot be allocated,
    // the box and the report still follow.
    auto* message = new (std::nothrow)
        ExceptionMessage(full, status.Get() ? static_cast<std::uint32_t>(status.Get()->GetCode()) : 0, system);
    if (message) {
        queue_->Post(message);
        message->Release();
    }
    // The box waits for the user: shown without the context lock.
    AfxMessageBox(full.Data(), MB_OK | MB_ICONEXCLAMATION);
    AppletContextLock lock;
    GetAppletContext().ReportError(address, GUID_NULL, texts.title, 2, texts.caption, texts.text);
}

// Shows no box, so one hold of the context lock covers both loading the texts and reporting. The
// message is posted after the lock is released.
void AgentConnectionManager::ReportServerUnavailable(IAppletSystem* system, const FNCString& address,
                                                     MOStatusHandle& status)
{
    AppletContext& context = GetAppletContext();
    FNCString text;
    {
        AppletContextLock lock;
        text = FormatText(context.LoadText(8306, "The ZQ410 failed to get a list of devices from system %1 due to "
                                                 "a connection problem."),
                          address);
        context.ReportError(address, GUID_NULL, context.LoadText(8305, "ZQ410 Controller Management"), 2,
                            context.LoadText(8302, "Connection Failed."), text);
    }
    auto* message = new (std::nothrow)
        ExceptionMessage(text, status.Get() ? static_cast<std::uint32_t>(status.Get()->GetCode()) : 0, system);
    if (message) {
        queue_->Post(message);
        message->Release();
    }
}

// Takes the context lock itself; both callers reach it without holding that lock.
void AgentConnectionManager::ReportAllocation(const FNCString& source, const FNCString& controllerName)
{
    AppletContextLock lock;
    AppletContext& context = GetAppletContext();
    context.ReportError(source, GUID_NULL, context.LoadText(8305, "ZQ410 Controller Management"), 2,
                        context.LoadText(8296, "Allocation Failed."),
                        FormatText(context.LoadText(8297, "The ZQ410 failed to allocate memory preparing controller "
                                                          "%1 for entry into the Nav Tree. Controller not shown."),
                                   controllerName));
}

void InstallAgentConnectionManager()
{
    // Only the factory is stored here. The manager, and with it the port lookup in its
    // constructor, comes when the factory is called.
    AppletContext::SetConnectionServiceFactory([] { return std::make_unique<AgentConnectionManager>(); });
}

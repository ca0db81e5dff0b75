#pragma once
// AgentConnectionManager: the session's single owner of its connections to
// host systems. A query-host message makes it connect to the system's agent
// and post one host-controllers message per controller (or put a placeholder
// node for a system without controllers); a host-controllers message makes it
// build the controller's node and post it to the applet. RemoveSystem ends
// the agent's sessions through it: a proxy shared by several systems (two
// names of one host) is disconnected when the last of them goes. Starting it opens the library's own object
// server, where the agents' change notices arrive.
#include "foundation/FNCString.h"
#include "foundation/FNRef.h"
#include "zqlink/applet/AppletContext.h"
#include "zqlink/applet/WorkQueue.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CMOSocketAgentProxy;
class ConnectionHandler;
class MOConnectCancel;
class MOStatusHandle;

class AgentConnectionManager : public ConnectionService, public QueueSubscriber {
public:
    // Looks up the agent's port: "helmagent" in the services files, else 4997.
    AgentConnectionManager();
    // Leaves the queue; ends every agent proxy, then the handlers, then lets
    // the systems go.
    ~AgentConnectionManager() override;

    bool Start(WorkQueue& queue) override;
    void DisconnectSystem(IAppletSystem* system) override;
    void Halt() override;
    std::uint32_t HandleMessage(QueuedMessage* message) override;

    void ConnectSystem(QueryHostMessage* message);
    void AddControllerNode(HostControllersMessage* message);
    // The proxy whose host name matches the system's host id; names (not
    // dotted addresses) compare by their first label. removeIt takes it out.
    CMOSocketAgentProxy* FindAgentForHost(IAppletSystem* system, bool removeIt);

    std::uint32_t AgentPort() const { return port_; }
    std::size_t ProxyCount() const;

private:
    void PostControllers(IAppletSystem* system, const std::vector<CMOObject*>& controllers, const FNCString& source);
    void AddPlaceholder(IAppletSystem* system);
    void ReportConnectFailure(IAppletSystem* system, const FNCString& address, MOStatusHandle& status);
    void ReportServerUnavailable(IAppletSystem* system, const FNCString& address, MOStatusHandle& status);
    void ReportAllocation(const FNCString& source, const FNCString& controllerName);

    std::uint32_t port_;
    WorkQueue* queue_ = nullptr;
    // Ends the connects of the event thread when the session ends.
    std::shared_ptr<MOConnectCancel> halt_;
    mutable std::mutex mutex_;
    std::vector<CMOSocketAgentProxy*> agents_;     // owned, in connect order, each once
    std::vector<ConnectionHandler*> handlers_;     // owned
    std::vector<FNRef<IAppletSystem>> systems_;    // every system a connect was asked for
    // The proxy each host id last connected through, and the host ids that
    // use each proxy now (removing a system takes it out; the last one out
    // disconnects the proxy).
    std::map<std::string, CMOSocketAgentProxy*> reached_;
    std::map<CMOSocketAgentProxy*, std::vector<std::string>> users_;
};

// What FindAgentForHost compares: a host name up to its first ".", a dotted
// address whole (10.0.0.5 is not 10.1.2.3).
std::string AgentHostKey(const FNCString& text);

// Installs the connection manager as the sessions' connection service.
void InstallAgentConnectionManager();

#pragma once
// CMOSocketAgentServer: the entry of an agent process. The object server hands
// it every request addressed to the agent: the agent's own codes (100 the
// agent's object tree, 102 and 107 the registration of a client's updater
// server, 104 and 105 the password checks, 106 the client's access level) and,
// routed by the server-type name of the addressed object, the codes of the
// controller, physical device and logical drive servers.
//
// It is listed in the process's object server as ("CMOSocketAgentServer", the
// object server's name, "CMOSocketAgentServer"); the object server must have
// been started first.
#include "zqlink/agent/MOLocalAgent.h"
#include "zqlink/remote/MOSession.h"
#include "zqlink/remote/MOSocketServer.h"

class CMOSocketAgentServer : public CMOLocalAgent, public MORequestHandler {
public:
    // A status when the object server is not started or an agent server is
    // listed already (the object then stays unlisted).
    explicit CMOSocketAgentServer(MOStatusHandle& status);
    ~CMOSocketAgentServer() override;

    void HandleRequest(MORequestMessage& request, MOStatusHandle& status) override;
    // A code about a served object: to the handler of the object's kind; an
    // object the agent does not hold, or of a kind that takes no requests, is
    // answered (3, 0).
    virtual void RouteRequest(MORequestMessage& request, MOStatusHandle& status);
    // The agent's own address, the count of its controllers and each
    // controller's whole record, under the agent's lock.
    virtual void WriteAgent(MORequestMessage& request, MOStatusHandle& status);
    virtual void OpenSystem(MORequestMessage& request, MOStatusHandle& status);
    virtual void RegisterUpdater(MORequestMessage& request, MOStatusHandle& status);
    virtual void UnregisterUpdater(MORequestMessage& request, MOStatusHandle& status);
    virtual void VerifyPassword(MOStatusHandle& status);
    virtual void VerifyPassword2(MOStatusHandle& status);
    virtual std::uint32_t QuerySecurity(MORequestMessage& request, MOStatusHandle& status);

    bool IsListed() const { return listed_; }

private:
    // A client reads the controllers (code 100) before it registers its
    // updater: what changed in between was published to no session of its
    // own. Such a session starts with every controller's whole record.
    void SendStateTo(const MOObjectAddress& updater);

    MOSocketServer* server_ = nullptr;
    bool listed_ = false;
};

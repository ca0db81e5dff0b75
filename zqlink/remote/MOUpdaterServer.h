#pragma once
// The updater server: the applet's end of a connected system's change notices.
// It is listed in the process's object server as ("CMOSocketUpdaterServer",
// the object server's name, the system name of the agent it serves); the agent
// proxy registers it with the agent (request 102), the agent connects back to
// it and opens a session (101) and then sends it the change notices (103),
// which it hands to the proxy.
//
// So that the agent's connection back passes the peer check, the agent's host
// is added to the client list for as long as the updater server lives: as the
// user typed it and as the resolver names it (the peer check compares the name
// the resolver gives the peer's address, which a dotted address never is).
#include "zqlink/model/MOAgent.h"
#include "zqlink/remote/MOSocketServer.h"

#include <vector>

// What the agent proxy implements to take change notices.
class MONoticeReceiver {
public:
    virtual ~MONoticeReceiver() = default;
    // The notice's body, after its header, is the record of the object named
    // by the request's second address.
    virtual void HandleNotice(MORequestMessage& request, MOStatusHandle& status) = 0;
};

inline constexpr const char* kUpdaterServerType = kMOUpdaterServerType;

class CMOSocketUpdaterServer : public CMOAgent, public MORequestHandler {
public:
    // `proxy`, the agent proxy, is the updater server's owner and outlives it;
    // `receiver` takes its notices. A status when the object server is not
    // started or the address is taken (the object then stays unlisted).
    CMOSocketUpdaterServer(CMOAgent& proxy, MONoticeReceiver& receiver, MOStatusHandle& status);
    // The same on a given object server (not the process's).
    CMOSocketUpdaterServer(MOSocketServer& server, CMOAgent& proxy, MONoticeReceiver& receiver,
                           MOStatusHandle& status);
    ~CMOSocketUpdaterServer() override;

    // 101: nothing to do; 103: the notice to the receiver; others: ignored.
    void HandleRequest(MORequestMessage& request, MOStatusHandle& status) override;

    bool IsListed() const { return listed_; }
    // The names added to the client list.
    const std::vector<FNCString>& ClientHostNames() const { return clientHosts_; }

private:
    void List(CMOAgent& proxy, MOStatusHandle& status);

    MONoticeReceiver& receiver_;
    MOSocketServer* server_ = nullptr;
    bool listed_ = false;
    std::vector<FNCString> clientHosts_;
};

// The local host's name (the Windows Sockets host-name query).
FNCString LocalHostName();
// The name the resolver gives a host typed by the user (a name or a dotted
// address); empty when it knows none.
FNCString ResolvedHostName(const FNCString& typed);
// The names under which the host `typed` (a name or a dotted address) may
// connect: its canonical name and the name each of its addresses resolves to.
std::vector<FNCString> HostNamesOf(const FNCString& typed);

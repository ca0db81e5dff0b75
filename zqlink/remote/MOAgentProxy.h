#pragma once
// CMOSocketAgentProxy: the client's image of the agent of one managed host.
// Opened by OpenAgentProxy: it connects to the agent's port, asks for the
// agent's object tree (100), retrieves the agent's version on "roruzav2" and
// builds one controller proxy per controller of the reply; the client's
// updater server is then registered with the agent (102), which connects back
// and sends change notices (103) that HandleNotice hands to the controller
// proxies. It carries the password checks (104, 105), the client's access
// level (106) and the disconnection (107).
//
// The proxy is listed in the process object server's peer registry under the
// agent's address; opening the same agent again reopens that proxy over the
// new connection (same proxies, new socket).
//
// Remote operations of the proxies go through Call: replies must come within
// kReplyTimeout of the process clock, else (5, 10060) and the socket closes.
// A login asks its password provider before any lock is taken and tells it of
// refusals after every lock is released, then tries again as it says.
#include "zqlink/model/MOAgent.h"
#include "zqlink/remote/MOSocket.h"
#include "zqlink/remote/MOUpdaterServer.h"
#include "zqlink/remote/PasswordCache.h"

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class CMOController;
class CMOSocketControllerProxy;
class MORequestMessage;
class MOSocketServer;
class PortableTextInStream;
class PortableTextOutStream;

// The agent kind's proxy takes the fourth id of its kind.
inline constexpr int kMOTypeAgentProxy = kMOTypeAgent + 3;

class CMOProxyUpdaterServer;

class CMOSocketAgentProxy : public CMOAgent, public MONoticeReceiver {
public:
    static constexpr int kTypeId = kMOTypeAgentProxy;
    // Milliseconds of the process clock within which a reply must come.
    static constexpr DWORD kReplyTimeout = 60000;
    // The same for each answer of the version query.
    static constexpr DWORD kVersionTimeout = 30000;

    // A proxy of the agent at `agentAddress` without a connection: it reads
    // controllers from records (ReadControllers) and sends nothing. Not
    // listed as a peer.
    CMOSocketAgentProxy(const MOObjectAddress& agentAddress, const FNCString& hostName,
                        HostCredential* credentials);
    // The open: over a connected socket and the agent's reply to 100 (its
    // stream stands after the agent's address). Lists the proxy as a peer of
    // the process's object server, retrieves the agent's version and builds
    // the controllers. Failures leave a status; the caller then deletes it.
    CMOSocketAgentProxy(const MOObjectAddress& agentAddress, std::shared_ptr<MOClientSocket> socket,
                        const FNCString& hostName, MORequestMessage& reply, HostCredential* credentials,
                        MOStatusHandle& status);
    // Ends the pair with the updater server, deletes every proxy built with
    // it, closes the socket and leaves the peer registry.
    ~CMOSocketAgentProxy() override;

    CMOObject* CastTo(int typeId) override;
    int GetTypeId() const override;

    // A new list with the controller proxies.
    CMOControllerList CopyControllers();
    std::uint32_t GetControllerCount();

    // Code 103: the notice goes to the controller proxy its second address
    // names. A notice for an object that is not a controller proxy held here
    // is dropped and answered with an empty status.
    void HandleNotice(MORequestMessage& request, MOStatusHandle& status) override;

    // The socket of the connection (shared: a reopen swaps it while an
    // exchange may still use the old one); null without a connection.
    std::shared_ptr<MOClientSocket> GetSocket();
    HostCredential* GetCredentials() const { return credentials_; }
    // Whether the connection to the agent has gone: an exchange found the
    // agent refusing, resetting or closing it, or not answering. Nothing is
    // asked of the agent over it any more; a reopen gives a new one.
    bool ConnectionGone();

    // A new updater server for this proxy, listed in the process's object
    // server, with the creator's reference; its notices reach the proxy while
    // the proxy lives. Null with a status.
    CMOSocketUpdaterServer* CreateUpdater(MOStatusHandle& status);
    // Gives up an updater server that CreateUpdater made and that was never
    // registered: its notices stop, and the creator's reference goes.
    static void DropUpdater(CMOSocketUpdaterServer* updater);
    // 102: registers the updater server with the agent (again, after the
    // agent restarted); on success the proxy keeps it and ends it with
    // itself: its notices stop, and the registration's and the creator's
    // references go.
    void RegisterUpdater(CMOSocketUpdaterServer* updater, MOStatusHandle& status);
    CMOSocketUpdaterServer* GetUpdater();
    // 104 (a refusal also forgets the cached password) and 105.
    void VerifyPassword(MOStatusHandle& status);
    void VerifyPassword2(MOStatusHandle& status);
    // 106: the client-list flag the agent holds for this client; 0 on failure.
    std::uint32_t QueryAgentValue(MOStatusHandle& status);
    // 107, then the socket closes and the proxy, its updater server and its
    // controllers turn invalid. A socket failure of the request does not stop
    // the disconnection; any other failure leaves everything as it was.
    void Disconnect(MOStatusHandle& status);
    // Takes a new connection and the agent's new reply to 100: the known
    // controllers restore themselves in place, new ones are built.
    void Reopen(std::shared_ptr<MOClientSocket> socket, MORequestMessage& reply, MOStatusHandle& status);

    // The agent text protocol on "roruzav2": the agent's version.
    void RetrieveAgentVersion(MOStatusHandle& status);
    std::uint32_t GetAgentVersion() const { return agentVersion_; }
    void SetAgentVersion(std::uint32_t version) { agentVersion_ = version; }

    // Reads a controller count and each controller's address and record:
    // known controllers restore in place (under their access lock), new ones
    // are built and added. A record that breaks off or names an object of
    // another kind gives (8, 0).
    void ReadControllers(PortableTextInStream& in, MOStatusHandle& status);

    // Takes a proxy built with this agent proxy into its keeping.
    void Adopt(CMOObject* proxy);

    // One remote operation about `target` (a proxy of this agent): the
    // request with `code`, its arguments from `write`, the exchange (with the
    // login when the code needs one), the reply's error record, then `read`
    // on the reply's values. `lockOn`'s access lock is held around building
    // the request and reading the reply, and across the exchange unless
    // `lockAfterExchange`. False, with a status, when anything failed before
    // `read` ran (a handle already in error, an invalid target: category 2).
    using Writer = std::function<void(PortableTextOutStream&)>;
    using Reader = std::function<void(PortableTextInStream&, MOStatusHandle&)>;
    bool Call(CMOObject& target, std::uint32_t code, CMOController* lockOn, MOStatusHandle& status,
              const Writer& write, const Reader& read, bool lockAfterExchange = false);

private:
    void ReadAgentReply(MORequestMessage& reply, MOStatusHandle& status);
    void MarkAllInvalid();
    void EndUpdater();
    std::unique_ptr<MORequestMessage> Exchange(CMOObject& target, std::uint32_t code, const Writer& write,
                                               MOClientSocket& socket, const FNCString& password, bool login,
                                               MOChallenge& used, MOStatusHandle& status);

    std::recursive_mutex proxyLock_; // reopen and disconnection
    std::mutex socketMutex_;         // guards socket_ (swapped by a reopen)
    std::shared_ptr<MOClientSocket> socket_;
    HostCredential* credentials_;
    CMOSocketUpdaterServer* updater_ = nullptr;
    std::uint32_t agentVersion_ = 0;
    MOSocketServer* peerServer_ = nullptr;
    std::mutex ownedMutex_;
    std::vector<CMOObject*> owned_;
};

// Opens the agent of `hostName` on `port`: connects, asks for the object tree
// (100) and builds the proxy, or reopens the proxy already listed for that
// agent (then `reopened` is set). Null with a status on failure; a failed
// open leaves no new proxy and no socket behind.
CMOSocketAgentProxy* OpenAgentProxy(const FNCString& hostName, std::uint32_t port, HostCredential* credentials,
                                    MOStatusHandle& status, bool* reopened = nullptr);

// The agent version query on the "roruzav2" service of a host: the version
// number of the agent's answer. Failures leave a status: socket failures (5),
// a greeting without "GENERAL" (7, 0), an answer without a version (8, 0).
// A peer that closes before it answers the version gives (5, 10054); an
// answered version 0 is 0 without a status.
std::uint32_t QueryAgentVersion(const FNCString& hostName, MOStatusHandle& status);

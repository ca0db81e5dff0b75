#pragma once
// The agent text protocol's server side: a listening socket for one service
// ("roruzav2", later "spagent"), a thread per connection and a handler that
// answers the requests of that service.
//
// A connection goes (the texts and limits are the defaults of
// TextServerOptions; a service may set its own):
//   1. the peer's name is looked up (one look-up per address, its wait
//      bounded; a name counts only when it resolves back to the address) and
//      the client list asked: a name is admitted by an entry that is its
//      leading part, an address only by an entry that is that very address.
//      An admitted host gets "GENERAL: <flag> <challenge><EoM>", any other
//      host "Unauthorized client, connection refused<EoM>" and the connection
//      ends (logged once per burst of each address);
//   2. the login answer: "<level>" and five blanks for levels 0 and 1,
//      "<level> <passkey> \n" for 2 and above (an answer may also end in
//      "<EoM>"). A level above the granted one, or a passkey that is not the
//      agent password's for the challenge, gets "Login failed<EoM>", then
//      "Unauthorized client, connection refused<EoM>", and the connection
//      ends; else "Login accepted<EoM>";
//   3. requests: each ends at "<EoM>" or, without one, at the last '|' of what
//      has come ("100||"); a command ("200|a|b", when the service asks for it)
//      ends after 100 ms without a byte. The handler's reply goes back with
//      "<EoM>". A request may hold at most 1024 bytes; a longer one ends the
//      connection.
// The challenge is random, from 2 to 2^31 - 1.
//
// A connection that sends nothing for the idle time (process clock) is closed,
// and one whose login answer is not whole within the login time of its accept.
// While its peer's name is looked up a connection holds none of the served
// slots. Admitted, it takes one of kMaxConnections, at most
// kMaxConnectionsPerPeer from one address; when all are taken, a peer holding
// fewer than its fair share makes room by closing the connection idle longest
// among the addresses holding the most, and a connection beyond the limits is
// closed at once (logged once per burst). A slot is free again as soon as its
// connection is closed. Wrong level-2 passkeys are braked per peer address
// (MOLoginBrake): logged once when the brake goes on, every further login
// from that address answered after the brake's delay.
// Stop ends the listener and every connection and joins their threads.
#include "platform/win32/WinTypes.h"
#include "zqlink/remote/PeerLimits.h"
#include "zqlink/remote/PeerNames.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class MOListenSocket;

namespace hd::agent {

inline constexpr const char* kEndOfMessage = "<EoM>";
inline constexpr const char* kUnauthorizedReply = "Unauthorized client, connection refused<EoM>";
inline constexpr const char* kLoginAccepted = "Login accepted<EoM>";
inline constexpr const char* kLoginFailed = "Login failed<EoM>";

// One logged-in connection as the handler sees it.
struct TextSession {
    std::string peer;       // the peer's host name (its dotted address when it has none)
    std::uint8_t granted = 0; // the client list's flag
    int level = 0;          // the level of the login
};

struct TextServerOptions {
    std::size_t maxRequest = 1024;
    // What follows "Login failed<EoM>" before the connection ends.
    std::string refusal = kUnauthorizedReply;
    // "200|...|..." ends after kCommandSilence of the process clock without a byte.
    bool commandsEndBySilence = false;
};

inline constexpr DWORD kCommandSilence = 100;

class TextServiceHandler {
public:
    virtual ~TextServiceHandler() = default;
    // The reply to one request (without the end mark). `code` is the number
    // in front of the first '|' (-1 when there is none), `request` the whole
    // request text.
    virtual std::string HandleRequest(int code, const std::string& request, const TextSession& session) = 0;
};

class AgentTextServer {
public:
    static constexpr std::size_t kMaxRequest = 1024;
    static constexpr std::size_t kMaxConnections = 64;
    static constexpr std::size_t kMaxConnectionsPerPeer = 16;
    // Connections whose peers' names are being looked up, and from one
    // address (as many as one address may be served: a client's burst of
    // sessions passes while its name is looked up).
    static constexpr std::size_t kMaxAdmitting = 128;
    static constexpr std::size_t kMaxAdmittingPerPeer = 20;
    static constexpr DWORD kIdleTimeout = 300000;
    static constexpr DWORD kLoginTimeout = 30000;

    AgentTextServer(std::string service, std::shared_ptr<TextServiceHandler> handler,
                    TextServerOptions options = {});
    ~AgentTextServer();
    AgentTextServer(const AgentTextServer&) = delete;
    AgentTextServer& operator=(const AgentTextServer&) = delete;

    // Listens on the port (0: the system chooses) at the address (null: the
    // host's first address) and starts accepting. 0 when started, else the
    // Windows Sockets code (a port in use also writes its lines on standard output).
    int Start(std::uint32_t port, const char* bindAddress = nullptr);
    void Stop();
    // Moves the started server to another port at the address: the new port
    // is bound first, and only once it listens is the old one closed;
    // connections already served go on. 0 when it listens on the new port,
    // else the Windows Sockets code (it then listens on the old one still).
    int Rebind(std::uint32_t port, const char* bindAddress = nullptr);
    std::uint32_t GetPort() const { return port_; }
    const std::string& GetService() const { return service_; }
    std::size_t ConnectionCount() const { return connections_.load(); }

    // The idle time of a connection (process clock milliseconds).
    void SetIdleTimeout(DWORD milliseconds) { idleTimeout_ = milliseconds; }
    // The time from the accept within which the login answer must be whole.
    void SetLoginTimeout(DWORD milliseconds) { loginTimeout_ = milliseconds; }
    // One address may also have as many connections waiting for its name.
    void SetMaxConnectionsPerPeer(std::size_t count)
    {
        slots_.SetPerPeer(count);
        admitting_.SetPerPeer(std::max(count, kMaxAdmittingPerPeer));
    }
    // Where the server's lines for the log go (refusals, the login brake); set before Start.
    void SetLog(std::function<void(const std::string&)> log) { log_ = std::move(log); }
    MOLoginBrake& GetLoginBrake() { return *brake_; }
    // The brake, to be shared with the other servers of the process that
    // check the same password (one brake for every check of it); set before
    // the server starts.
    std::shared_ptr<MOLoginBrake> ShareLoginBrake() const { return brake_; }
    void SetLoginBrake(std::shared_ptr<MOLoginBrake> brake) { brake_ = std::move(brake); }
    MOPeerNames& GetPeerNames() { return names_; }

private:
    // Being admitted (its name looked up), served (in the slots), or closed
    // (counted nowhere, its thread not yet done).
    enum class Stage { kAdmitting, kServed, kClosed };
    struct Connection {
        int fd = -1;
        std::string peer; // the dotted address
        std::thread thread;
        std::atomic<bool> done{false};
        Stage stage = Stage::kAdmitting; // under the server's mutex
        std::atomic<bool> busy{false};   // a request being answered
        // Set when, waiting for its peer's name, it gave way to a newcomer.
        std::atomic<bool> dropped{false};
    };

    void AcceptLoop();
    void Serve(Connection& connection);
    void ReapEnded(bool all);
    // Gives back what the connection's stage counts in (under the mutex).
    void LeaveStageLocked(Connection& connection);
    // Makes room among the connections being admitted for `connection` (its
    // peer below its share of them) and takes it; false when none is made.
    bool GiveWayLocked(Connection& connection, const std::string& peer);
    // The admitted connection takes a slot, making room when it may; false
    // when none is to be had. `line` gets what is to be logged.
    bool TakeSlot(Connection& connection, std::string& line);
    // False when the connection holds no slot any more.
    bool SetBusy(Connection& connection, bool busy);

    std::string service_;
    std::shared_ptr<TextServiceHandler> handler_;
    TextServerOptions options_;
    std::unique_ptr<MOListenSocket> listener_;
    std::thread acceptThread_;
    std::atomic<bool> stopping_{false};
    // Set while the accept thread leaves the listening socket for a new one.
    std::atomic<bool> rebinding_{false};
    std::uint32_t port_ = 0;
    std::mutex mutex_;
    std::list<Connection> live_;
    std::atomic<std::size_t> connections_{0};
    DWORD idleTimeout_ = kIdleTimeout;
    DWORD loginTimeout_ = kLoginTimeout;
    MOPeerSlots slots_{kMaxConnections, kMaxConnectionsPerPeer};
    MOPeerSlots admitting_{kMaxAdmitting, kMaxAdmittingPerPeer};
    MOPeerNames names_;
    std::shared_ptr<MOLoginBrake> brake_ = std::make_shared<MOLoginBrake>();
    MOBurstNote limitNote_;
    MOBurstNote refusalNotes_;
    std::function<void(const std::string&)> log_;
};

// What the peer check of the greeting decides: the client-list entry's flag
// (0 refused) for a host name, or for its dotted address when no entry names it.
bool AdmitTextClient(const std::string& hostName, const std::string& dotted, std::uint8_t& flag);

// Splits what has come of a request: true with the request (and the rest left
// in `buffer`) once it is whole.
bool TakeTextRequest(std::string& buffer, std::string& request);
// Reads a login answer once it is whole: true with the level and passkey
// (empty for levels 0 and 1); `complete` is false while more must come.
bool ParseLoginAnswer(const std::string& text, bool& complete, int& level, std::string& passkey);

} // namespace hd::agent

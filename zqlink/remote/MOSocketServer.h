#pragma once
// The managed-object socket server: a listening socket, an accept thread, one
// worker thread per connection and a watchdog. It keeps two registries: the
// served objects that requests address (agent and updater servers) and the
// peers (agent proxies on a client, sessions on an agent).
//
// A worker checks the peer host as soon as its connection is accepted, reads
// request frames from it, hands each request to DispatchObjectRequest and
// sends the reply. While the peer's name is looked up (MOPeerNames: one
// look-up per address, its wait bounded) the connection holds none of the
// served slots, only one of the few kept for connections being admitted.
// Admitted, it takes a slot of the server's limit, and one peer address only
// a share of them; when the server is full, a peer holding fewer than its
// fair share makes room by closing the connection idle longest among the
// addresses holding the most. A slot is free again as soon as its peer has
// closed the connection. The first frame must come whole within the frame
// time of the accept. A connection turned away for the limit, or from a host
// the client list refuses, gets its refusal as the reply to its first frame
// (a few such answers are pending at a time; beyond them the close alone);
// refusals are logged once per burst of each address. A served object
// answers requests by implementing MORequestHandler and being registered
// under an address whose server-type name is "CMOSocketAgentServer" or
// "CMOSocketUpdaterServer".
//
// A process has one object server (StartObjectServer / GetObjectServer); more
// can be made and started on their own (tests do). Stop ends and joins every
// thread of a server; the destructor stops it.
#include "foundation/FNLists.h"
#include "foundation/Threads.h"
#include "zqlink/model/MOObject.h"
#include "zqlink/model/MOObjectRegistry.h"
#include "zqlink/remote/MORequestMessage.h"
#include "zqlink/remote/MOSocket.h"
#include "zqlink/remote/PeerLimits.h"
#include "zqlink/remote/PeerNames.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <map>
#include <string>
#include <vector>

class MOSocketServer;

// What a served object implements to answer requests addressed to it.
class MORequestHandler {
public:
    virtual ~MORequestHandler() = default;
    // Reads the arguments from the request's input stream and writes the
    // results to its output stream; failures go into `status`.
    virtual void HandleRequest(MORequestMessage& request, MOStatusHandle& status) = 0;
};

// The server-type names whose objects the server hands requests to.
inline constexpr const char* kMOAgentServerType = "CMOSocketAgentServer";
inline constexpr const char* kMOUpdaterServerType = "CMOSocketUpdaterServer";

// The thread bodies of a server.
class MOAcceptRunner : public MORunnable {
public:
    explicit MOAcceptRunner(MOSocketServer& server) : server_(server) {}
    std::uint32_t Run(WaitableObject* thread) override;

private:
    MOSocketServer& server_;
};

class MOConnectionRunner : public MORunnable {
public:
    // `refusal`: 0 to serve the connection, else the socket code (category 5)
    // with which its first request is refused.
    MOConnectionRunner(MOSocketServer& server, MOSocket* socket, int refusal = 0)
        : server_(server), socket_(socket), refusal_(refusal)
    {
    }
    std::uint32_t Run(WaitableObject* thread) override;

private:
    MOSocketServer& server_;
    MOSocket* socket_;
    int refusal_;
};

class MOWatchdogRunner : public MORunnable {
public:
    explicit MOWatchdogRunner(MOSocketServer& server) : server_(server) {}
    std::uint32_t Run(WaitableObject* thread) override;

private:
    MOSocketServer& server_;
};

class MOSocketServerBase {
public:
    virtual ~MOSocketServerBase() = default;

protected:
    std::string name_;
    MOObjectRegistry objects_;
    MOObjectRegistry peers_;
};

class MOSocketServer : public MOSocketServerBase {
public:
    static constexpr DWORD kWatchdogInterval = 20000;
    static constexpr std::size_t kDefaultMaxConnections = 64;
    // Above the 16 sessions an agent keeps per client, with room for one
    // being replaced while its successor connects.
    static constexpr std::size_t kDefaultMaxConnectionsPerPeer = 20;
    // Refusals answered at a time (each waits for its connection's first frame).
    static constexpr std::size_t kPendingRefusals = 8;
    // Connections whose peers' names are being looked up, and from one
    // address (as many as one address may be served: a client's burst of
    // sessions passes while its name is looked up).
    static constexpr std::size_t kMaxAdmitting = 128;
    static constexpr std::size_t kMaxAdmittingPerPeer = 20;
    static constexpr DWORD kDefaultFrameTimeout = 30000;
    static constexpr DWORD kFirstFrameIsFrameTime = 0xFFFFFFFF;

    MOSocketServer();
    // Stops the server. A derived server that overrides a thread body calls
    // Stop in its own destructor.
    ~MOSocketServer() override;
    MOSocketServer(const MOSocketServer&) = delete;
    MOSocketServer& operator=(const MOSocketServer&) = delete;

    // The registries. Register returns the registry's record of the address
    // (null when the address is taken); Find returns the object with a
    // reference that the caller releases.
    virtual const MOObjectAddress* RegisterObject(const MOObjectAddress& address, CMOObject* object);
    virtual bool UnregisterObject(const MOObjectAddress& address);
    // Takes out exactly this object, whatever its address.
    bool UnregisterObject(CMOObject* object);
    virtual const MOObjectAddress* RegisterPeer(const MOObjectAddress& address, CMOObject* object);
    virtual bool UnregisterPeer(const MOObjectAddress& address);
    virtual CMOObject* FindObject(const MOObjectAddress& address);
    virtual CMOObject* FindPeer(const MOObjectAddress& address);
    // The server's name: host name, ":" and port.
    virtual FNCString GetName() const;
    // Every peer, each with a reference (MOReleaseAll gives them back).
    virtual void ListPeers(FNPtrList<CMOObject>& peers);
    virtual void LockPeers();
    virtual void LockObjects();
    virtual void UnlockPeers();
    virtual void UnlockObjects();

    // Answers one request on `socket`: a new challenge, the handler's reply
    // (or the failing status), the length, the send.
    virtual void DispatchObjectRequest(MOSocket& socket, MORequestMessage& request, MOStatusHandle& status);
    // Starts the accept thread and the watchdog (once per start).
    virtual void StartServerThreads();
    virtual void AcceptConnections();
    // Serves one connection until it ends; deletes the socket.
    virtual void ServeConnection(MOSocket* socket);
    virtual void WatchAcceptThread(MORunnable& runner);
    // Queues the notice (taken over by the server: a plain value list, the
    // record of the object it is about) on every running session of an
    // updater server, sent on as request 103 by each session's worker; a
    // notice no session takes is freed. Sessions found closed are retired
    // first.
    virtual void BroadcastToSessions(MORequestMessage* notice, MOStatusHandle& status);
    // Broadcasts begun so far.
    std::uint64_t BroadcastCount() const { return broadcasts_; }
    // Closes and retires every session (shutdown).
    virtual void CloseSessions();

    // The one gate of every login answer on this server, whichever code
    // carries it. True when the answer is refused (the status then says
    // why). Wrong passkeys are braked per peer address (MOLoginBrake): once
    // the brake is on for an address, its login answers are checked only
    // after the brake's delay; the first time it goes on, one line is logged.
    bool CheckLogin(MORequestMessage& request, MOStatusHandle& status);
    // The brake's wait alone, for a handler that checks the answer under a
    // lock of its own: it waits here first, holding nothing, and then calls
    // CheckLogin under its lock, which does not wait again. False (with a
    // status) when the server stops meanwhile.
    bool AwaitLoginTurn(MORequestMessage& request, MOStatusHandle& status);
    // Refuses the connection's first request with a socket status of `code`
    // and ends the connection; deletes the socket.
    void RefuseConnection(MOSocket* socket, int code);

    // Creates the listening socket (port 0: the system chooses; bindAddress
    // null: the host's first address) and names the server. Returns 1 when the
    // server is started (also when it already was), 0 with a status.
    int Start(std::uint32_t port, MOStatusHandle& status, const char* bindAddress = nullptr);
    // Closes the sessions, ends the accept thread, the watchdog and every
    // connection, joins their threads and closes the listening socket. The
    // registries stay.
    void Stop();
    // Moves the started server to another port (on `bindAddress`, as Start
    // takes it): the new port is bound first, and only once it listens is the
    // old one closed; connections already served go on. Returns 1 when the
    // server listens on the new port, 0 with a status (it then listens on the
    // old one still). The server keeps its name: the objects it serves are
    // named by it.
    int Rebind(std::uint32_t port, MOStatusHandle& status, const char* bindAddress = nullptr);
    bool IsStarted() const { return started_; }
    std::uint32_t GetPort() const;
    // The address the listening socket is bound to, dotted ("0.0.0.0" for
    // every address); empty when the server is not started.
    std::string GetBoundAddress() const;

    // Connections beyond the limit, or beyond one address's share of it, are
    // refused (their first request gets (5, WSAEMFILE)).
    void SetMaxConnections(std::size_t count) { slots_.SetTotal(count); }
    // One address may also have as many connections waiting for its name.
    void SetMaxConnectionsPerPeer(std::size_t count)
    {
        slots_.SetPerPeer(count);
        admitting_.SetPerPeer(std::max(count, kMaxAdmittingPerPeer));
    }
    // A frame that has begun must arrive whole within this time (process clock).
    void SetFrameTimeout(DWORD milliseconds) { frameTimeout_ = milliseconds; }
    // The first frame of a connection must arrive whole within this time of
    // its accept (0: no limit); the frame time until this is set.
    void SetFirstFrameTimeout(DWORD milliseconds) { firstFrameTimeout_ = milliseconds; }
    // How long a connection may wait for its next frame; 0 (the default) for
    // ever: agents keep their sessions and applets their proxies open between
    // change notices and commands.
    void SetIdleTimeout(DWORD milliseconds) { idleTimeout_ = milliseconds; }
    // Connections being served now, and worker threads not yet reclaimed.
    std::size_t ConnectionCount() const { return connections_.load(); }
    std::size_t WorkerCount();
    // Connections being refused now, and the login brake of this server.
    std::size_t RefusingCount() const { return refusing_.load(); }
    MOLoginBrake& GetLoginBrake() { return *brake_; }
    // The brake, to be shared with the other servers of the process that
    // check the same password (one brake for every check of it); set before
    // the server starts.
    std::shared_ptr<MOLoginBrake> ShareLoginBrake() const { return brake_; }
    void SetLoginBrake(std::shared_ptr<MOLoginBrake> brake) { brake_ = std::move(brake); }
    // How the peers' names are looked up (the look-up time is set there).
    MOPeerNames& GetPeerNames() { return names_; }

    // Where the watchdog's warning goes (the agent wires the event log here).
    static void SetLog(std::function<void(const FNCString&)> log);

private:
    friend class MOAcceptRunner;
    friend class MOWatchdogRunner;

    struct Worker {
        std::unique_ptr<MOConnectionRunner> runner;
        std::unique_ptr<ThreadObject> thread;
    };

    void ReclaimEndedWorkers(bool all);
    // Where a live connection stands: being admitted (its name looked up),
    // served (in the slots), refused (answering its first frame), or closed
    // (counted nowhere, its worker not yet done).
    enum class Stage { kAdmitting, kServed, kRefusing, kClosed };
    struct Live {
        std::string peer;
        Stage stage = Stage::kAdmitting;
        // Set when the connection, waiting for its peer's name, gave way to
        // a newcomer; it ends then.
        std::shared_ptr<std::atomic<bool>> dropped = std::make_shared<std::atomic<bool>>(false);
    };

    void ConnectionEnded(MOSocket* socket);
    // Makes room among the connections being admitted for one from `peer`
    // (below its share of them) and takes it; false when none is made.
    bool GiveWayLocked(const std::string& peer, MOSocket* socket);
    // Gives back what the connection's stage counts in; it is closed then.
    void LeaveStageLocked(MOSocket* socket, Live& live);
    // An admitted connection takes a slot, making room when it may; false
    // when none is to be had. `line` gets what is to be logged.
    bool TakeSlot(MOSocket* socket, std::string& line);
    // The slots of idle connections whose peers have closed them are free.
    void ReclaimGoneLocked();
    DWORD FirstFrameTime() const;
    // A connection becomes a refusal; false when no refusal is free (the
    // connection then counts nowhere and is only closed).
    bool MoveToRefusals(MOSocket* socket);
    // Waits for the first frame (within the frame time) and answers it with `refusal`.
    void AnswerRefusal(MOSocket& socket, MOStatusHandle& refusal);
    bool StartAcceptThread();

    std::unique_ptr<MOListenSocket> listener_;
    std::atomic<bool> started_{false};
    std::atomic<bool> stopping_{false};
    // Set while the accept thread moves to a new listening socket: the
    // watchdog leaves the ended thread alone.
    bool rebinding_ = false;
    std::unique_ptr<MOAcceptRunner> acceptRunner_;
    std::unique_ptr<ThreadObject> acceptThread_;
    std::unique_ptr<MOWatchdogRunner> watchdogRunner_;
    std::unique_ptr<ThreadObject> watchdogThread_;
    std::vector<Worker> workers_;
    std::map<MOSocket*, Live> liveSockets_;
    std::unique_ptr<MutexObject> lock_;
    std::mutex wakeMutex_;
    std::condition_variable wake_;
    std::atomic<std::size_t> connections_{0};
    std::atomic<std::size_t> refusing_{0};
    MOPeerSlots slots_{kDefaultMaxConnections, kDefaultMaxConnectionsPerPeer};
    MOPeerSlots admitting_{kMaxAdmitting, kMaxAdmittingPerPeer};
    MOPeerNames names_;
    std::shared_ptr<MOLoginBrake> brake_ = std::make_shared<MOLoginBrake>();
    MOBurstNote limitNote_;
    MOBurstNote refusalNotes_;
    std::atomic<std::uint64_t> broadcasts_{0};
    DWORD frameTimeout_ = kDefaultFrameTimeout;
    DWORD firstFrameTimeout_ = kFirstFrameIsFrameTime;
    DWORD idleTimeout_ = 0;
};

// The process's object server: started on the first call (a later call returns
// the same server and changes nothing). Its threads are started separately
// with StartServerThreads.
MOSocketServer* StartObjectServer(std::uint32_t port, MOStatusHandle& status);
// The process's object server; when it was never started, also a status of
// category 5.
MOSocketServer* GetObjectServer(MOStatusHandle& status);
// Stops the process's object server (program exit).
void StopObjectServer();
// The address the process's object server binds to in place of the host's
// first address (a dotted address or a host name); null: the host's address.
void SetObjectServerBindAddress(const char* address);
// The process's object server bound to 127.0.0.1 on a port the system picks,
// its threads running: the object server of a process whose peers all run on
// this machine (a test host, a benchmark). Null, with `status` telling why,
// when it did not start.
MOSocketServer* StartLoopbackObjectServer(MOStatusHandle& status);

#pragma once
// MOSession: the agent's standing connection to one client's updater server.
//
// When a client registers its updater server (request 102), the agent connects
// back to the client's object server, opens the session with request 101 and
// keeps it in the object server's peer registry. Every change notice that the
// agent broadcasts is queued on each session and sent by the session's own
// worker thread as request 103, in queue order; the broadcaster only queues, so
// a slow client holds up nobody else.
//
// Lifetime: the session holds a keeper's reference of its own from the moment
// it is listed; Retire gives it back, once, and the session goes when the last
// finder has released it too. A session is retired by the unregistration of
// its updater server (107), by the broadcast that finds it closed, and by
// CloseSessions at shutdown. A session never retires itself on its own worker
// thread: a notice that cannot be delivered closes it (the socket is shut, the
// session goes invalid and its worker is asked to stop without being waited
// for), and the next broadcast or the shutdown deletes it.
//
// A client that stops answering cannot hold its session for ever: each
// exchange must be done within kExchangeTimeout of the platform clock, a
// session with more than kMaxQueuedNotices notices waiting is closed, and
// Close shuts the socket down before anything else, so that a worker blocked
// in a send or a receive returns at once.
#include "foundation/Threads.h"
#include "zqlink/model/MOObject.h"
#include "zqlink/model/MORequestWorker.h"
#include "zqlink/remote/MORequestMessage.h"
#include "zqlink/remote/MOSocket.h"

#include <atomic>
#include <memory>
#include <mutex>

class MOSocketServer;

class MOSession : public CMOObject, public MORequestItemHandler {
public:
    // Milliseconds of the platform clock within which one notice exchange
    // (and the opening exchange) must be done.
    static constexpr DWORD kExchangeTimeout = 30000;
    // More notices than this waiting on one session close it.
    static constexpr FNSize kMaxQueuedNotices = 256;
    // Sessions an object server keeps for one client address, and in all: a
    // registration needs no login, and each session is a connection and a
    // thread of the agent's.
    static constexpr std::size_t kMaxSessionsPerHost = 16;
    static constexpr std::size_t kMaxSessions = 256;

    // Lists the session in the server's peer registry under `address` (the
    // client's updater server), takes the session's keeper reference and
    // takes `socket` over. `peerServerName` is the host name part of the
    // client's endpoint; `peerAddress` the dotted address the agent connected
    // back to (requests about this session must come from it). When the
    // address is already listed the session stays unlisted, without worker
    // and without the socket: IsListed answers false and the creator deletes it.
    MOSession(MOSocketServer& server, const MOObjectAddress& address, MOClientSocket* socket,
              const FNCString& peerServerName, const FNCString& peerAddress);
    // Closes the session and waits for its worker thread (unless called on
    // that thread, which is then only asked to stop); takes it out of the
    // registry.
    ~MOSession() override;

    bool IsListed() const { return listed_; }

    virtual FNCString GetPeerServerName() const;
    // The address of the client's object server that the session connected to.
    virtual FNCString GetPeerAddress() const;
    // Sends one notice as request 103 to the client's updater server. A failed
    // exchange or a failing reply status closes the session (see Close with
    // wait 0). An invalid session reports category 2.
    virtual void SendNotice(MORequestMessage& notice, MOStatusHandle& status);
    // Shuts the socket down, asks the worker to stop (and with wait 1 waits for
    // its thread, unless on that thread), marks the session invalid and
    // closes the socket. May be called more than once and from any thread.
    virtual void Close(int wait);
    virtual MORequestWorker* GetWorker();
    virtual bool Lock();
    virtual bool Unlock();

    // Starts the worker thread; true once it runs.
    bool Start();
    // Takes `socket` in place of the current one (which is closed and deleted
    // once the worker has stopped), marks the session valid and starts its
    // worker again. The caller holds the session's lock.
    void ReplaceSocket(MOClientSocket* socket, MOStatusHandle& status);
    // Queues a notice (taking a reference on the item): 1 when queued; 0 when
    // the worker does not run; -1 when too many notices wait, and the session
    // has been closed.
    int QueueNotice(MORequestItem* item);
    // True when the session can take no more notices: closed or its worker
    // stopped (never before its first start has been tried).
    bool IsEnded();
    // Gives the keeper's reference back: true the first time, false after.
    bool Retire();
    bool IsRetired() const { return retired_; }

    // The worker's hand-over: sends the item's notice.
    void HandleRequest(MORequestItem& item) override;

private:
    MOSocketServer& server_;
    std::unique_ptr<MOClientSocket> socket_;
    FNCString peerServerName_;
    FNCString peerAddress_;
    MOStatusHandle status_;
    std::unique_ptr<MutexObject> lock_;
    std::unique_ptr<MORequestWorker> worker_;
    std::unique_ptr<ThreadObject> thread_;
    std::mutex socketMutex_; // guards socket_ between Close and ReplaceSocket
    bool listed_ = false;
    std::atomic<bool> starting_{true};
    std::atomic<bool> retired_{false};
};

// Connects back to a client's updater server at `address` (its system name is
// the client's endpoint: host and port) through `peerAddress`, the address
// the registration came from, on the endpoint's port; opens the session with
// request 101. A new session is listed in the process's object server and
// started, and the result is null: the registry reaches it. When a session of
// that address exists already its socket is replaced and it is returned (no
// reference for the caller). Failures leave a status and no session; a new
// session beyond the limits (per client address, in all) is refused with
// (5, WSAEMFILE) before any connection is made.
MOSession* OpenRemoteSession(const MOObjectAddress& address, const FNCString& peerAddress, MOStatusHandle& status);
// The same on a given object server.
MOSession* OpenRemoteSession(MOSocketServer& server, const MOObjectAddress& address, const FNCString& peerAddress,
                             MOStatusHandle& status);

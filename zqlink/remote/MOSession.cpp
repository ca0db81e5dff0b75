#include "zqlink/remote/MOSession.h"

#include "platform/win32/Clock.h"
#include "zqlink/remote/MOEndpointName.h"
#include "zqlink/remote/MOSocketServer.h"
#include "zqlink/remote/SocketErrors.h"

#include <new>

namespace {

// The session whose notice this thread is sending now (its worker thread).
thread_local const MOSession* tSendingSession = nullptr;

struct SendingScope {
    explicit SendingScope(const MOSession* session) : previous(tSendingSession) { tSendingSession = session; }
    ~SendingScope() { tSendingSession = previous; }
    const MOSession* previous;
};

// One exchange on `socket` that must be done within the session's exchange
// time of the platform clock.
int TimedExchange(MOSocket& socket, MORequestMessage*& message, MOStatusHandle& status)
{
    socket.SetReceiveDeadline(hd::win32::ClockNow() + MOSession::kExchangeTimeout);
    const int rc = ExchangeMessage(socket, message, status);
    socket.SetReceiveDeadline(0);
    return rc;
}

// True when the server may keep another session for `peerAddress`. A session
// of `address` itself is not counted: it is replaced, not added.
bool RoomForSession(MOSocketServer& server, const MOObjectAddress& address, const FNCString& peerAddress)
{
    FNPtrList<CMOObject> peers;
    server.ListPeers(peers);
    std::size_t all = 0, host = 0;
    while (CMOObject* peer = peers.Get()) {
        auto* session = dynamic_cast<MOSession*>(peer);
        const MOObjectAddress* own = peer->GetAddress();
        if (session && !session->IsRetired() && !(own && *own == address)) {
            ++all;
            if (session->GetPeerAddress() == peerAddress)
                ++host;
        }
        peer->Release();
    }
    return all < MOSession::kMaxSessions && host < MOSession::kMaxSessionsPerHost;
}

} // namespace

MOSession::MOSession(MOSocketServer& server, const MOObjectAddress& address, MOClientSocket* socket,
                     const FNCString& peerServerName, const FNCString& peerAddress)
    : server_(server), peerServerName_(peerServerName), peerAddress_(peerAddress)
{
    // Whole before it is listed: a broadcast may find it at once.
    lock_.reset(CreateMutexObject(0));
    worker_ = std::make_unique<MORequestWorker>(this);
    thread_.reset(CreateThreadObject(worker_.get()));
    const MOObjectAddress* record = server_.RegisterPeer(address, this);
    if (!record)
        return;
    socket_.reset(socket);
    SetAddress(record);
    listed_ = true;
    // The keeper's reference: given back once, by Retire.
    AddRef();
}

MOSession::~MOSession()
{
    Close(1);
    if (thread_ && tSendingSession == this && !thread_->IsFinished()) {
        // Deleted on its own worker thread, which is still inside the worker:
        // the worker and its thread object must outlive this call. The worker
        // has been asked to stop and no longer calls back.
        (void)thread_.release();
        (void)worker_.release();
    }
    thread_.reset();
    worker_.reset();
    std::lock_guard<std::mutex> guard(socketMutex_);
    socket_.reset();
    // The base takes the session out of the peer registry.
}

FNCString MOSession::GetPeerServerName() const { return peerServerName_; }

FNCString MOSession::GetPeerAddress() const { return peerAddress_; }

MORequestWorker* MOSession::GetWorker() { return worker_.get(); }

bool MOSession::Lock() { return lock_ && lock_->Lock(); }

bool MOSession::Unlock() { return lock_ && lock_->Unlock(); }

bool MOSession::Start()
{
    const bool running = thread_ && worker_ && thread_->Start() == 2 && worker_->WaitRunning(*thread_);
    starting_ = false;
    return running;
}

void MOSession::Close(int wait)
{
    {
        // First the socket: a worker blocked in a send or receive returns now.
        std::lock_guard<std::mutex> guard(socketMutex_);
        if (socket_)
            socket_->Shutdown();
    }
    if (worker_) {
        worker_->Stop();
        if (wait == 1 && thread_ && tSendingSession != this)
            thread_->Wait();
    }
    SetValid(0);
    std::lock_guard<std::mutex> guard(socketMutex_);
    if (socket_)
        socket_->Close();
}

void MOSession::ReplaceSocket(MOClientSocket* socket, MOStatusHandle& status)
{
    std::unique_ptr<MOClientSocket> fresh(socket);
    if (status.HasError())
        return;
    if (!fresh || !worker_ || !thread_) {
        status.Set(new MOStatus(kMOStatusInvalidObject));
        return;
    }
    // The old connection ends and its worker with it before the new one is taken.
    Close(1);
    {
        std::lock_guard<std::mutex> guard(socketMutex_);
        socket_ = std::move(fresh);
    }
    SetValid(1);
    worker_->ClearStopRequest();
    if (!Start()) {
        SetValid(0);
        status.Set(new MOStatus(kMOStatusSystem, ERROR_NOT_ENOUGH_MEMORY, FNCString("cannot start the session")));
    }
}

int MOSession::QueueNotice(MORequestItem* item)
{
    if (!worker_ || !IsValid())
        return 0;
    if (worker_->Pending() >= kMaxQueuedNotices) {
        // The client takes no notices: it has had its chance.
        Close(0);
        return -1;
    }
    return worker_->Enqueue(item);
}

bool MOSession::IsEnded()
{
    // A new session is not ended before its first start has been tried.
    return !starting_ && (!IsValid() || !worker_ || worker_->GetState() != 1);
}

bool MOSession::Retire()
{
    if (retired_.exchange(true))
        return false;
    Release();
    return true;
}

void MOSession::HandleRequest(MORequestItem& item)
{
    SendingScope scope(this);
    MORequestMessage* notice = item.GetMessage<MORequestMessage>();
    if (!notice)
        return;
    status_.Clear();
    SendNotice(*notice, status_);
}

void MOSession::SendNotice(MORequestMessage& notice, MOStatusHandle& status)
{
    if (status.HasError())
        return;
    if (!IsValid()) {
        status.Set(new MOStatus(kMOStatusInvalidObject));
        return;
    }
    MOClientSocket* socket;
    {
        std::lock_guard<std::mutex> guard(socketMutex_);
        socket = socket_.get();
    }
    // The socket is replaced only while the worker is stopped, so it stays for
    // this exchange.
    MORequestMessage* message = new (std::nothrow) MORequestMessage(notice, *this, kMOUpdaterChangeNotice);
    if (!message) {
        status.Set(new MOStatus(kMOStatusSystem, ERROR_NOT_ENOUGH_MEMORY));
        return;
    }
    bool failed = !socket || TimedExchange(*socket, message, status) < 0;
    if (!failed) {
        ReadReplyError(message->GetInStream(), status);
        failed = status.HasError();
    }
    delete message;
    if (failed) {
        // Never retired here (this is the session's own thread): the next
        // broadcast or the shutdown finds it closed and lets it go.
        Close(0);
    }
}

// ---- opening ----

MOSession* OpenRemoteSession(const MOObjectAddress& address, const FNCString& peerAddress, MOStatusHandle& status)
{
    MOSocketServer* server = GetObjectServer(status);
    if (!server || status.HasError())
        return nullptr;
    return OpenRemoteSession(*server, address, peerAddress, status);
}

MOSession* OpenRemoteSession(MOSocketServer& server, const MOObjectAddress& address, const FNCString& peerAddress,
                             MOStatusHandle& status)
{
    if (status.HasError())
        return nullptr;
    const MOEndpointName endpoint(address.GetSystemName());
    const std::uint32_t port = endpoint.GetPort();
    if (port == 0) {
        status.Set(new MOSocketStatus(kMOStatusSocket, WSAEADDRNOTAVAIL, FNCString("connect call error")));
        return nullptr;
    }
    // The client is reached where its registration came from; only the port
    // is taken from the endpoint it named.
    const FNCString host = peerAddress.IsNull() ? endpoint.GetHost() : peerAddress;
    if (!RoomForSession(server, address, host)) {
        status.Set(new MOSocketStatus(kMOStatusSocket, WSAEMFILE));
        return nullptr;
    }
    std::unique_ptr<MOClientSocket> socket(new (std::nothrow) MOClientSocket(host.Data(), port, status));
    if (!socket) {
        status.Set(new MOSocketStatus(kMOStatusSocket, WSAENOBUFS));
        return nullptr;
    }
    socket->Connect(status);
    if (status.HasError())
        return nullptr;

    MORequestMessage* message = new (std::nothrow) MORequestMessage(address, address, kMOUpdaterOpenSession);
    if (!message) {
        status.Set(new MOStatus(kMOStatusSystem, ERROR_NOT_ENOUGH_MEMORY));
        return nullptr;
    }
    if (TimedExchange(*socket, message, status) >= 0)
        ReadReplyError(message->GetInStream(), status);
    delete message;
    if (status.HasError())
        return nullptr;

    // Twice at most: a registration of the same address on another connection
    // may list its session between the look-up and the listing.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (CMOObject* found = server.FindPeer(address)) {
            MOSession* existing = dynamic_cast<MOSession*>(found);
            if (existing) {
                // Under its lock the session is either still kept (and takes
                // the new socket) or retired for good.
                existing->Lock();
                const bool kept = !existing->IsRetired();
                if (kept)
                    existing->ReplaceSocket(socket.release(), status);
                existing->Unlock();
                if (kept) {
                    found->Release();
                    return status.HasError() ? nullptr : existing;
                }
            }
            // A retired session waiting for its last finder, or another kind
            // of peer: the address goes to the new session.
            server.UnregisterPeer(address);
            found->Release();
        }
        auto* session = new (std::nothrow) MOSession(server, address, socket.get(), endpoint.GetHost(), host);
        if (!session) {
            status.Set(new MOStatus(kMOStatusSystem, ERROR_NOT_ENOUGH_MEMORY));
            return nullptr;
        }
        if (!session->IsListed()) {
            delete session; // it did not take the socket
            continue;
        }
        (void)socket.release(); // the session's now
        // Held while it starts: once started, a broadcast may retire it.
        session->AddRef();
        if (!session->Start()) {
            session->Close(0);
            status.Set(new MOStatus(kMOStatusSystem, ERROR_NOT_ENOUGH_MEMORY, FNCString("cannot start the session")));
        }
        session->Release();
        return nullptr;
    }
    status.Set(new MOStatus(kMOStatusFramework, 0));
    return nullptr;
}

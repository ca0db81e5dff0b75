#include "zqlink/remote/MOSocketServer.h"

#include "platform/win32/Clock.h"
#include "zqlink/remote/ClientHostList.h"
#include "zqlink/remote/MOLogin.h"
#include "zqlink/remote/MOSession.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cctype>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

namespace {

constexpr const char* kAcceptRestartedWarning =
    "WARNING: the thread accepting connections from client Storage Windows failed!  It has been restarted for "
    "you, but shouldn't be failing in the first place...";

std::mutex& LogLock()
{
    static std::mutex lock;
    return lock;
}

std::function<void(const FNCString&)>& LogSink()
{
    static std::function<void(const FNCString&)> sink;
    return sink;
}

void Log(const char* text)
{
    std::function<void(const FNCString&)> sink;
    {
        std::lock_guard<std::mutex> guard(LogLock());
        sink = LogSink();
    }
    if (sink)
        sink(FNCString(text));
}

// Who was refused and why, in the words an administrator needs to mend the
// client list: the peer's address, the name it resolves to (the list matches
// names, as leading parts, never addresses; a name counts only when it
// resolves back to the address) and the list that was read.
std::string RefusalText(const std::string& address, const MOPeerName& name, DWORD lookupTime,
                        const MOStatusHandle& status)
{
    std::string text = "Refused the connection from ";
    text += address.empty() ? std::string("an unknown address") : address;
    if (name.outcome == MOPeerName::kNamed) {
        std::string lower = name.name;
        for (char& c : lower)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        text += ", named \"" + lower + "\"";
    }
    const std::filesystem::path source = ClientListSource();
    const std::string list =
        source.empty() ? std::string("this program's client list") : "the client list " + source.string();
    const int code = status.Get() ? status.Get()->GetCode() : 0;
    if (code == kMOAuthNoHostName)
        text += ": " + PeerNameProblem(name, lookupTime) + ", and " + list + " admits hosts by name only";
    else if (code == kMOAuthForbidden)
        text += ": its entry in " + list + " has flag 0";
    else
        text += ": no entry of " + list + " begins with that name";
    return text;
}

MOPeerSlots::Key KeyOf(const MOSocket* socket)
{
    return reinterpret_cast<MOPeerSlots::Key>(socket);
}

// Whether the peer of an idle connection has closed it (or it failed): its
// slot is free from now on, whenever its worker sees it.
bool PeerHasGone(const MOSocket& socket)
{
    pollfd fd{socket.GetHandle(), POLLRDHUP, 0};
    return ::poll(&fd, 1, 0) > 0 && (fd.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

// A listening socket on the port and address; null with a status when none
// could be had.
std::unique_ptr<MOListenSocket> OpenListener(std::uint32_t port, MOStatusHandle& status, const char* bindAddress)
{
    std::unique_ptr<MOListenSocket> listener(new (std::nothrow) MOListenSocket(port, status, bindAddress));
    if (!listener)
        status.Set(new MOSocketStatus(kMOStatusSocket, WSAENOBUFS));
    if (status.HasError())
        listener.reset();
    return listener;
}

} // namespace

// ---- thread bodies ----

std::uint32_t MOAcceptRunner::Run(WaitableObject*)
{
    server_.AcceptConnections();
    return 0;
}

std::uint32_t MOConnectionRunner::Run(WaitableObject*)
{
    if (refusal_ != 0)
        server_.RefuseConnection(socket_, refusal_);
    else
        server_.ServeConnection(socket_);
    return 0;
}

std::uint32_t MOWatchdogRunner::Run(WaitableObject*)
{
    server_.WatchAcceptThread(*this);
    return 0;
}

// ---- MOSocketServer ----

MOSocketServer::MOSocketServer() : lock_(CreateMutexObject(0))
{
    RegisterSocketStatusClass();
}

MOSocketServer::~MOSocketServer()
{
    Stop();
}

void MOSocketServer::SetLog(std::function<void(const FNCString&)> log)
{
    std::lock_guard<std::mutex> guard(LogLock());
    LogSink() = std::move(log);
}

const MOObjectAddress* MOSocketServer::RegisterObject(const MOObjectAddress& address, CMOObject* object)
{
    return objects_.Insert(address, object);
}

bool MOSocketServer::UnregisterObject(const MOObjectAddress& address)
{
    return objects_.Remove(address);
}

bool MOSocketServer::UnregisterObject(CMOObject* object)
{
    return objects_.Remove(object);
}

const MOObjectAddress* MOSocketServer::RegisterPeer(const MOObjectAddress& address, CMOObject* object)
{
    return peers_.Insert(address, object);
}

bool MOSocketServer::UnregisterPeer(const MOObjectAddress& address)
{
    return peers_.Remove(address);
}

CMOObject* MOSocketServer::FindObject(const MOObjectAddress& address)
{
    return objects_.Find(address);
}

CMOObject* MOSocketServer::FindPeer(const MOObjectAddress& address)
{
    return peers_.Find(address);
}

FNCString MOSocketServer::GetName() const
{
    LockGuard guard(*lock_);
    return FNCString(name_.data(), name_.size());
}

void MOSocketServer::ListPeers(FNPtrList<CMOObject>& peers)
{
    peers_.List(peers);
}

void MOSocketServer::LockPeers()
{
    peers_.Lock();
}

void MOSocketServer::LockObjects()
{
    objects_.Lock();
}

void MOSocketServer::UnlockPeers()
{
    peers_.Unlock();
}

void MOSocketServer::UnlockObjects()
{
    objects_.Unlock();
}

std::uint32_t MOSocketServer::GetPort() const
{
    LockGuard guard(*lock_);
    return listener_ ? listener_->GetPort() : 0;
}

std::string MOSocketServer::GetBoundAddress() const
{
    LockGuard guard(*lock_);
    if (!listener_)
        return {};
    sockaddr_in bound{};
    socklen_t size = sizeof bound;
    char text[INET_ADDRSTRLEN] = {};
    if (getsockname(listener_->GetListenHandle(), reinterpret_cast<sockaddr*>(&bound), &size) != 0 ||
        !inet_ntop(AF_INET, &bound.sin_addr, text, sizeof text))
        return {};
    return text;
}

int MOSocketServer::Start(std::uint32_t port, MOStatusHandle& status, const char* bindAddress)
{
    LockGuard guard(*lock_);
    if (started_)
        return 1;
    if (status.HasError())
        return 0;
    std::unique_ptr<MOListenSocket> listener = OpenListener(port, status, bindAddress);
    if (!listener)
        return 0;
    char host[128] = {};
    gethostname(host, sizeof host - 1);
    std::string name = host;
    if (hostent* entry = gethostbyname(host); entry && entry->h_name)
        name = entry->h_name;
    name_ = name + ":" + std::to_string(listener->GetPort());
    listener_ = std::move(listener);
    stopping_ = false;
    started_ = true;
    return 1;
}

bool MOSocketServer::StartAcceptThread()
{
    acceptRunner_ = std::make_unique<MOAcceptRunner>(*this);
    acceptThread_.reset(CreateThreadObject(acceptRunner_.get()));
    return acceptThread_ && acceptThread_->Start() == 2;
}

void MOSocketServer::StartServerThreads()
{
    LockGuard guard(*lock_);
    if (!started_ || stopping_ || acceptThread_ || watchdogThread_)
        return;
    StartAcceptThread();
    watchdogRunner_ = std::make_unique<MOWatchdogRunner>(*this);
    watchdogThread_.reset(CreateThreadObject(watchdogRunner_.get()));
    if (watchdogThread_)
        watchdogThread_->Start();
}

void MOSocketServer::AcceptConnections()
{
    for (;;) {
        MOStatusHandle status;
        MOSocket* socket = listener_->Accept(status);
        if (!socket)
            return; // the watchdog starts the thread again
        socket->SetReceiveTimeout(idleTimeout_);
        socket->SetFrameTimeout(frameTimeout_);
        socket->SetServer(this);
        // Threads of connections that have ended are joined here too, so that
        // many short connections never pile up threads until the watchdog's pass.
        ReclaimEndedWorkers(false);
        const FNCString address = socket->GetPeerAddress();
        const std::string peer(address.Data(), address.Length());
        std::string refusalLine;
        {
            LockGuard guard(*lock_);
            if (stopping_) {
                // Stop has already ended the connections it knew of.
                delete socket;
                return;
            }
            // Until its peer is known to be admitted, a connection holds none
            // of the served slots: only one of those being admitted, of which
            // one address gets only a share. A peer whose name is known
            // already is decided at once and needs none. When they are all
            // taken, a peer below its share of them takes the place of the
            // connection waiting longest among the addresses holding the
            // most, even when those hold one each: however many addresses
            // wait on slow look-ups, a client whose name comes at once gets
            // in, and a look-up cut short goes on, its answer kept for the
            // next connection.
            if (!names_.IsKept(peer) && !admitting_.Take(peer, KeyOf(socket)) && !GiveWayLocked(peer, socket)) {
                if (limitNote_.Note())
                    refusalLine = "The managed-object server refuses connections: " +
                                  std::to_string(admitting_.Count()) + " are being admitted (at most " +
                                  std::to_string(admitting_.Total()) + "), " +
                                  std::to_string(admitting_.CountOf(peer)) + " of them from " + peer +
                                  " (at most " + std::to_string(admitting_.PerPeer()) + " from one address)";
                delete socket;
            } else {
                Worker worker;
                worker.runner = std::make_unique<MOConnectionRunner>(*this, socket, 0);
                worker.thread.reset(CreateThreadObject(worker.runner.get()));
                liveSockets_[socket] = Live{peer, Stage::kAdmitting};
                if (!worker.thread || worker.thread->Start() != 2) {
                    // No thread to serve it (the system's limit of tasks):
                    // the connection is refused, and the server goes on.
                    liveSockets_.erase(socket);
                    admitting_.Give(KeyOf(socket));
                    delete socket;
                    if (limitNote_.Note())
                        refusalLine = "The managed-object server refuses connections: no thread can be made to "
                                      "serve the one from " + peer;
                } else {
                    workers_.push_back(std::move(worker));
                }
            }
        }
        if (!refusalLine.empty())
            Log(refusalLine.c_str());
    }
}

bool MOSocketServer::GiveWayLocked(const std::string& peer, MOSocket* socket)
{
    const MOPeerSlots::Key victim = admitting_.MakeRoom(peer, true);
    if (victim == 0)
        return false;
    if (auto it = liveSockets_.find(reinterpret_cast<MOSocket*>(victim)); it != liveSockets_.end()) {
        it->second.stage = Stage::kClosed; // its place was given back above
        it->second.dropped->store(true);
    }
    names_.Wake();
    return admitting_.Take(peer, KeyOf(socket));
}

void MOSocketServer::LeaveStageLocked(MOSocket* socket, Live& live)
{
    switch (live.stage) {
    case Stage::kAdmitting:
        admitting_.Give(KeyOf(socket));
        break;
    case Stage::kServed:
        if (slots_.Give(KeyOf(socket)))
            --connections_;
        break;
    case Stage::kRefusing:
        --refusing_;
        break;
    case Stage::kClosed:
        break;
    }
    live.stage = Stage::kClosed;
}

void MOSocketServer::ConnectionEnded(MOSocket* socket)
{
    {
        LockGuard guard(*lock_);
        auto it = liveSockets_.find(socket);
        if (it != liveSockets_.end()) {
            LeaveStageLocked(socket, it->second);
            liveSockets_.erase(it);
        }
    }
    delete socket;
}

void MOSocketServer::ReclaimGoneLocked()
{
    for (MOPeerSlots::Key key : slots_.IdleKeys()) {
        auto it = liveSockets_.find(reinterpret_cast<MOSocket*>(key));
        if (it == liveSockets_.end() || it->second.stage != Stage::kServed || !PeerHasGone(*it->first))
            continue;
        LeaveStageLocked(it->first, it->second);
        it->first->Shutdown();
    }
}

bool MOSocketServer::TakeSlot(MOSocket* socket, std::string& line)
{
    LockGuard guard(*lock_);
    auto it = liveSockets_.find(socket);
    if (stopping_ || it == liveSockets_.end())
        return false;
    const std::string& peer = it->second.peer;
    admitting_.Give(KeyOf(socket));
    it->second.stage = Stage::kClosed;
    bool taken = slots_.Take(peer, KeyOf(socket));
    if (!taken) {
        // A slot is free the moment its peer has closed, whenever its worker
        // sees that.
        ReclaimGoneLocked();
        taken = slots_.Take(peer, KeyOf(socket));
    }
    if (!taken) {
        // Full: a peer below its share makes room, by the connection idle
        // longest among the addresses holding the most, even when those hold
        // one each (so that as many addresses as there are slots, each with
        // an idle session, shut out no one).
        if (const MOPeerSlots::Key victim = slots_.MakeRoom(peer, true)) {
            auto closed = liveSockets_.find(reinterpret_cast<MOSocket*>(victim));
            if (closed != liveSockets_.end()) {
                closed->second.stage = Stage::kClosed;
                --connections_;
                closed->first->Shutdown();
                if (limitNote_.Note())
                    line = "The managed-object server is full (" + std::to_string(slots_.Total()) +
                           " connections): it closed an idle connection from " + closed->second.peer +
                           ", which holds the most, to serve " + peer;
            }
            taken = slots_.Take(peer, KeyOf(socket));
        }
    }
    if (!taken) {
        if (limitNote_.Note())
            line = "The managed-object server refuses connections: " + std::to_string(connections_.load()) +
                   " of at most " + std::to_string(slots_.Total()) + " are open, " +
                   std::to_string(slots_.CountOf(peer)) + " of them from " + peer + " (at most " +
                   std::to_string(slots_.PerPeer()) + " from one address)";
        return false;
    }
    it->second.stage = Stage::kServed;
    ++connections_;
    return true;
}

DWORD MOSocketServer::FirstFrameTime() const
{
    return firstFrameTimeout_ == kFirstFrameIsFrameTime ? frameTimeout_ : firstFrameTimeout_;
}

bool MOSocketServer::MoveToRefusals(MOSocket* socket)
{
    LockGuard guard(*lock_);
    auto it = liveSockets_.find(socket);
    if (it == liveSockets_.end() || it->second.stage == Stage::kRefusing)
        return false;
    LeaveStageLocked(socket, it->second);
    if (stopping_ || refusing_.load() >= kPendingRefusals) {
        liveSockets_.erase(it);
        return false;
    }
    it->second.stage = Stage::kRefusing;
    ++refusing_;
    return true;
}

void MOSocketServer::AnswerRefusal(MOSocket& socket, MOStatusHandle& refusal)
{
    // The refusal is the reply to the connection's first request: it must
    // carry that request's method code.
    socket.SetReceiveTimeout(0);
    const DWORD first = FirstFrameTime();
    const DWORD wait = first ? first : (frameTimeout_ ? frameTimeout_ : kDefaultFrameTimeout);
    socket.SetReceiveDeadline(hd::win32::ClockNow() + wait);
    std::vector<char> body;
    MOStatusHandle status;
    if (stopping_ || ReceiveFrame(socket, body, status) <= 0)
        return;
    MORequestMessage request(body.data(), body.size(), &socket);
    if (!request.HeaderIsValid())
        return;
    request.ResetRequestBuffer();
    refusal.Write(*request.GetOutStream());
    request.WriteLengthPrefix();
    MOStatusHandle sendStatus;
    socket.SocketSend(request.GetBuffer(), static_cast<int>(request.GetLength()), sendStatus);
}

void MOSocketServer::RefuseConnection(MOSocket* socket, int code)
{
    MOStatusHandle refusal;
    refusal.Set(new MOSocketStatus(kMOStatusSocket, code));
    if (MoveToRefusals(socket)) {
        AnswerRefusal(*socket, refusal);
        ConnectionEnded(socket);
    } else {
        delete socket;
    }
}

void MOSocketServer::ServeConnection(MOSocket* socket)
{
    // The first frame comes whole within its time of the accept.
    if (const DWORD first = FirstFrameTime(); first != 0)
        socket->SetReceiveDeadline(hd::win32::ClockNow() + first);
    const FNCString address = socket->GetPeerAddress();
    const std::string peer(address.Data(), address.Length());
    // The client list is asked at once, before anything is read, and before
    // the connection takes a slot: a host it refuses, or one whose name is
    // still being looked up, never holds an admitted peer's room.
    std::shared_ptr<std::atomic<bool>> dropped;
    {
        LockGuard guard(*lock_);
        if (auto it = liveSockets_.find(socket); it != liveSockets_.end())
            dropped = it->second.dropped;
    }
    const MOPeerName named = names_.Lookup(peer, stopping_, dropped.get());
    if (named.outcome == MOPeerName::kStopped) {
        ConnectionEnded(socket);
        return;
    }
    MOStatusHandle status;
    if (named.outcome == MOPeerName::kNamed)
        CheckPeerName(*socket, named.name.c_str(), status);
    else
        status.Set(new MOStatus(kMOStatusAuthorization, kMOAuthNoHostName));
    if (status.HasError()) {
        // One line per burst of each address's refusals.
        if (refusalNotes_.Note(peer))
            Log(RefusalText(peer, named, names_.GetLookupTime(), status).c_str());
        if (MoveToRefusals(socket)) {
            AnswerRefusal(*socket, status);
            ConnectionEnded(socket);
        } else {
            delete socket;
        }
        return;
    }
    std::string line;
    const bool served = TakeSlot(socket, line);
    if (!line.empty())
        Log(line.c_str());
    if (!served) {
        RefuseConnection(socket, WSAEMFILE);
        return;
    }
    std::vector<char> body;
    while (!stopping_) {
        status.Clear();
        if (ReceiveFrame(*socket, body, status) <= 0)
            break;
        MORequestMessage request(body.data(), body.size(), socket);
        if (!request.HeaderIsValid())
            break; // a malformed header ends the connection
        // Idle again when its reply goes. A connection that gave way to
        // another as its request came is closed: the request is not run,
        // since its reply could not go.
        if (!slots_.SetBusy(KeyOf(socket), true))
            break;
        DispatchObjectRequest(*socket, request, status);
    }
    ConnectionEnded(socket);
}

void MOSocketServer::DispatchObjectRequest(MOSocket& socket, MORequestMessage& request, MOStatusHandle& status)
{
    MakeChallenge(socket);
    socket.SetLoginTurn(false); // each request waits for the brake itself
    request.ResetRequestBuffer();
    status.Clear();
    status.Write(*request.GetOutStream());

    try {
        const MOObjectAddress* target = request.GetTargetAddress();
        const MOObjectAddress* second = request.GetSecondAddress();
        if (request.GetMethodCode() == kMOAgentOpenSystem) {
            // The agent of this server, whatever system name the client used;
            // a missing agent leaves the reply empty.
            if (second) {
                const MOObjectAddress agent(second->GetServerTypeName(), GetName(), second->GetObjectName());
                if (CMOObject* object = FindObject(agent)) {
                    auto* handler = dynamic_cast<MORequestHandler*>(object);
                    if (handler && agent.GetServerTypeName() == kMOAgentServerType)
                        handler->HandleRequest(request, status);
                    object->Release();
                }
            }
        } else {
            CMOObject* object = target ? FindObject(*target) : nullptr;
            if (!object) {
                status.Set(new MOStatus(kMOStatusFramework, 0));
            } else {
                // The registered address names the kind of server.
                const FNCString type = target->GetServerTypeName();
                auto* handler = dynamic_cast<MORequestHandler*>(object);
                if (handler && (type == kMOAgentServerType || type == kMOUpdaterServerType))
                    handler->HandleRequest(request, status);
                else
                    status.Set(new MOStatus(kMOStatusFramework, 0)); // not an object we answer for
                object->Release();
            }
        }
    } catch (const std::bad_alloc&) {
        status.Set(new MOStatus(kMOStatusSystem, ERROR_NOT_ENOUGH_MEMORY, FNCString("Out of memory")));
    } catch (...) {
        status.Set(new MOStatus(kMOStatusProtocol, kMOProtocolMalformed));
    }

    if (status.HasError()) {
        request.ResetRequestBuffer();
        status.Write(*request.GetOutStream());
    }
    socket.SetReceivedChallenge(socket.GetChallenge());
    request.WriteLengthPrefix();
    // Idle from here: a peer that closes once it has its reply frees the
    // slot at once.
    slots_.SetBusy(KeyOf(&socket), false);
    MOStatusHandle sendStatus;
    socket.SocketSend(request.GetBuffer(), static_cast<int>(request.GetLength()), sendStatus);
}

namespace {

// An answer over the connection's starting challenge 0 is refused without
// being a guess (every client's first login is): it is neither braked nor
// counted.
bool IsGuess(const MOSocket* socket)
{
    return socket && socket->GetReceivedChallenge() != 0;
}

std::string PeerOf(const MOSocket& socket)
{
    const FNCString address = socket.GetPeerAddress();
    return std::string(address.Data(), address.Length());
}

} // namespace

bool MOSocketServer::AwaitLoginTurn(MORequestMessage& request, MOStatusHandle& status)
{
    MOSocket* socket = request.GetSocket();
    if (!IsGuess(socket) || socket->HasLoginTurn())
        return true;
    const std::uint64_t notBefore = brake_->AnswerNotBefore(PeerOf(*socket));
    // A guess waiting in the brake holds no slot that anyone else needs: it
    // is the first to give way, and is closed then.
    if (notBefore != 0)
        slots_.SetWaiting(KeyOf(socket));
    if (!MOLoginBrake::WaitUntil(notBefore, stopping_, socket->GetHandle()) ||
        (notBefore != 0 && !slots_.SetBusy(KeyOf(socket), true))) {
        status.Set(new MOSocketStatus(kMOStatusSocket, stopping_ ? WSAESHUTDOWN : WSAECONNRESET));
        return false;
    }
    socket->SetLoginTurn(true);
    return true;
}

bool MOSocketServer::CheckLogin(MORequestMessage& request, MOStatusHandle& status)
{
    MOSocket* socket = request.GetSocket();
    if (!AwaitLoginTurn(request, status))
        return true;
    const bool guess = IsGuess(socket);
    if (socket)
        socket->SetLoginTurn(false);
    const int code = CheckLoginAnswer(request, status);
    if (guess && code == kMOAuthWrongPasskey) {
        const std::string peer = PeerOf(*socket);
        if (const unsigned failures = brake_->Failed(peer))
            Log(("Wrong logins on the managed-object server: " + std::to_string(failures) + " from " + peer +
                 "; each further login from that address is answered after a delay")
                    .c_str());
    } else if (guess && code == 0) {
        brake_->Succeeded(PeerOf(*socket));
    }
    return status.HasError();
}

void MOSocketServer::ReclaimEndedWorkers(bool all)
{
    std::vector<Worker> ended;
    {
        LockGuard guard(*lock_);
        for (auto it = workers_.begin(); it != workers_.end();) {
            if (all || it->thread->HasEnded()) {
                ended.push_back(std::move(*it));
                it = workers_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (Worker& worker : ended)
        worker.thread->Wait();
}

std::size_t MOSocketServer::WorkerCount()
{
    LockGuard guard(*lock_);
    return workers_.size();
}

void MOSocketServer::WatchAcceptThread(MORunnable& runner)
{
    // Counted on the clock only while it waits (the wait counts itself once
    // its deadline is taken): a test that steps the clock when the watchdog
    // sleeps then steps from the watchdog's own start of the interval.
    for (;;) {
        {
            std::unique_lock<std::mutex> wait(wakeMutex_);
            hd::win32::ClockWaitUntil(wake_, wait, hd::win32::ClockNow() + kWatchdogInterval,
                                      [&] { return stopping_.load() || runner.IsStopRequested(); });
        }
        if (stopping_ || runner.IsStopRequested())
            return;
        ReclaimEndedWorkers(false);
        bool restarted = false;
        {
            LockGuard guard(*lock_);
            if (!stopping_ && !rebinding_ && acceptThread_ && acceptThread_->HasEnded()) {
                acceptThread_->Wait();
                restarted = acceptThread_->Start() == 2;
            }
        }
        if (restarted)
            Log(kAcceptRestartedWarning);
    }
}

void MOSocketServer::Stop()
{
    // Sessions are connections of this server's too: their threads end here.
    CloseSessions();
    {
        LockGuard guard(*lock_);
        if (!started_)
            return;
        stopping_ = true;
        if (listener_)
            listener_->CloseListener();
        for (auto& entry : liveSockets_)
            entry.first->Shutdown();
    }
    {
        std::lock_guard<std::mutex> wait(wakeMutex_);
        wake_.notify_all();
    }
    if (watchdogThread_) {
        watchdogThread_->Stop();
        watchdogThread_->Wait();
    }
    if (acceptThread_)
        acceptThread_->Wait();
    ReclaimEndedWorkers(true);
    LockGuard guard(*lock_);
    watchdogThread_.reset();
    watchdogRunner_.reset();
    acceptThread_.reset();
    acceptRunner_.reset();
    listener_.reset();
    started_ = false;
}

int MOSocketServer::Rebind(std::uint32_t port, MOStatusHandle& status, const char* bindAddress)
{
    if (status.HasError())
        return 0;
    if (!started_ || stopping_) {
        status.Set(new MOSocketStatus(kMOStatusSocket, WSANOTINITIALISED));
        return 0;
    }
    std::unique_ptr<MOListenSocket> listener = OpenListener(port, status, bindAddress);
    if (!listener)
        return 0;
    {
        LockGuard guard(*lock_);
        rebinding_ = true;
        // The accept thread leaves the old socket, and ends.
        listener_->CloseListener();
    }
    if (acceptThread_)
        acceptThread_->Wait();
    std::unique_ptr<MOListenSocket> old;
    {
        LockGuard guard(*lock_);
        old = std::move(listener_);
        listener_ = std::move(listener);
        rebinding_ = false;
        if (acceptThread_)
            acceptThread_->Start();
    }
    // Closed here, with no thread in its accept any more.
    old.reset();
    return 1;
}

// ---- sessions ----

void MOSocketServer::BroadcastToSessions(MORequestMessage* notice, MOStatusHandle& status)
{
    if (!notice)
        return;
    if (status.HasError()) {
        delete notice;
        return;
    }
    ++broadcasts_;
    // One item shared by every queue; the last queue to be done with it (or,
    // with no queue, this call) frees it and the notice.
    MORequestItem* item = new (std::nothrow) MORequestItem(notice);
    if (!item) {
        delete notice;
        status.Set(new MOStatus(kMOStatusSystem, ERROR_NOT_ENOUGH_MEMORY));
        return;
    }
    FNPtrList<CMOObject> peers;
    ListPeers(peers);
    std::vector<CMOObject*> listed;
    while (CMOObject* peer = peers.Get())
        listed.push_back(peer);

    std::vector<MOSession*> ended;
    for (CMOObject* peer : listed) {
        auto* session = dynamic_cast<MOSession*>(peer);
        const MOObjectAddress* address = peer->GetAddress();
        if (!session || !address || !(address->GetServerTypeName() == kMOUpdaterServerType) ||
            session->IsRetired())
            continue;
        if (session->IsEnded())
            ended.push_back(session);
        else
            session->QueueNotice(item); // a session that takes no more is closed, and goes next time
    }
    item->Release();

    // Sessions found closed go now: each keeper's reference, then the list's.
    for (MOSession* session : ended) {
        // Under its lock: a registration that is giving it a new socket now
        // finishes first, and the session is then kept.
        session->Lock();
        if (session->IsEnded()) {
            session->Close(1);
            session->Retire();
        }
        session->Unlock();
    }
    for (CMOObject* peer : listed)
        peer->Release();
}

void MOSocketServer::CloseSessions()
{
    FNPtrList<CMOObject> peers;
    ListPeers(peers);
    std::vector<CMOObject*> listed;
    while (CMOObject* peer = peers.Get())
        listed.push_back(peer);
    for (CMOObject* peer : listed) {
        if (auto* session = dynamic_cast<MOSession*>(peer)) {
            session->Lock();
            session->Close(1);
            session->Retire();
            session->Unlock();
        }
    }
    for (CMOObject* peer : listed)
        peer->Release();
}

// ---- the process's object server ----

namespace {

std::mutex& ProcessServerLock()
{
    static std::mutex lock;
    return lock;
}

MOSocketServer*& ProcessServer()
{
    // Made on first use and kept to the end of the process; StopObjectServer
    // ends its threads.
    static MOSocketServer* server = nullptr;
    return server;
}

std::string& BindAddress()
{
    static std::string address;
    return address;
}

} // namespace

void SetObjectServerBindAddress(const char* address)
{
    std::lock_guard<std::mutex> guard(ProcessServerLock());
    BindAddress() = address ? address : "";
}

MOSocketServer* StartObjectServer(std::uint32_t port, MOStatusHandle& status)
{
    WSADATA data;
    WSAStartup(0x101, &data);
    std::lock_guard<std::mutex> guard(ProcessServerLock());
    MOSocketServer*& server = ProcessServer();
    if (!server)
        server = new MOSocketServer();
    if (!server->IsStarted())
        server->Start(port, status, BindAddress().empty() ? nullptr : BindAddress().c_str());
    return server;
}

MOSocketServer* StartLoopbackObjectServer(MOStatusHandle& status)
{
    SetObjectServerBindAddress("127.0.0.1");
    MOSocketServer* server = StartObjectServer(0, status);
    if (!server || status.HasError())
        return nullptr;
    server->StartServerThreads();
    return server;
}

MOSocketServer* GetObjectServer(MOStatusHandle& status)
{
    std::lock_guard<std::mutex> guard(ProcessServerLock());
    MOSocketServer*& server = ProcessServer();
    if (!server)
        server = new MOSocketServer();
    if (!server->IsStarted())
        status.Set(new MOSocketStatus(kMOStatusSocket, WSANOTINITIALISED));
    return server;
}

void StopObjectServer()
{
    MOSocketServer* server;
    {
        std::lock_guard<std::mutex> guard(ProcessServerLock());
        server = ProcessServer();
    }
    if (server)
        server->Stop();
}

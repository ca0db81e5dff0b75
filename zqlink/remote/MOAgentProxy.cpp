/*
 * Carries calls to a remote agent over one socket and keeps local controller proxies in step with
 * what the agent sends. Opening connects, sends an open request and then either reopens the proxy
 * already registered under the returned address or builds a new one. Call wraps Exchange with the
 * password, the controller's lock and the repeat after a refused login. Notices come in through an
 * updater server, whose gate passes them to HandleNotice until it is closed. Teardown runs in a
 * fixed order: registration, updater, socket, then the owned proxies.
 */
#include "zqlink/remote/MOAgentProxy.h"

#include "foundation/PortableStream.h"
#include "zqlink/remote/MOLogin.h"
#include "zqlink/remote/MOProxies.h"
#include "zqlink/remote/MORequestMessage.h"
#include "zqlink/remote/MOSocketServer.h"

#include <optional>

namespace {

void Malformed(MOStatusHandle& status)
{
    status.Set(new MOStatus(kMOStatusProtocol, kMOProtocolMalformed));
}

MOObjectAddress AgentAddress()
{
    return MOObjectAddress(kMOAgentServerType, kMOAgentServerType, kMOAgentServerType);
}

} // namespace

// Notices reach the agent proxy through a gate that the proxy closes when the
// pair ends: a notice being delivered then finds no proxy instead of a freed
// one, even when the updater server outlives its proxy for a moment (an
// object-server worker may hold it).
class MOProxyNoticeGate : public MONoticeReceiver {
public:
    explicit MOProxyNoticeGate(CMOSocketAgentProxy* proxy) : proxy_(proxy) {}

    // The mutex stays held for the whole delivery, which is what makes Close wait. It is not
    // recursive, so nothing called from here may close this gate on the same thread.
    void HandleNotice(MORequestMessage& request, MOStatusHandle& status) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (proxy_)
            proxy_->HandleNotice(request, status);
        else
            status.Set(new MOStatus(kMOStatusInvalidObject));
    }

    // Waits for a notice being delivered.
    void Close()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        proxy_ = nullptr;
    }

private:
    std::mutex mutex_;
    // Not owned; null once the gate is closed.
    CMOSocketAgentProxy* proxy_;
};

// The gate lives in the updater server, and is built before it.
struct MONoticeGateHolder {
    explicit MONoticeGateHolder(CMOSocketAgentProxy* proxy) : gate(proxy) {}
    MOProxyNoticeGate gate;
};

// The holder is the first base so that the gate exists before CMOSocketUpdaterServer receives it,
// and is destroyed only after that base. Swapping the two bases would hand out an object not yet
// constructed.
class CMOProxyUpdaterServer : private MONoticeGateHolder, public CMOSocketUpdaterServer {
public:
    CMOProxyUpdaterServer(CMOSocketAgentProxy& proxy, MOStatusHandle& status)
        : MONoticeGateHolder(&proxy), CMOSocketUpdaterServer(proxy, gate, status)
    {
    }
    void CloseGate() { gate.Close(); }
};

// Makes a proxy without a socket: calls end with WSAENOTCONN until Reopen supplies one.
CMOSocketAgentProxy::CMOSocketAgentProxy(const MOObjectAddress& agentAddress, const FNCString& hostName,
                                         HostCredential* credentials)
    : credentials_(credentials)
{
    SetHostName(hostName);
    SetAddress(&agentAddress);
}

// Failures are reported only through `status`, and the object exists all the same. The caller has
// to check it and delete the proxy, as OpenAgentProxy does.
CMOSocketAgentProxy::CMOSocketAgentProxy(const MOObjectAddress& agentAddress, std::shared_ptr<MOClientSocket> socket,
                                         const FNCString& hostName, MORequestMessage& reply,
                                         HostCredential* credentials, MOStatusHandle& status)
    : socket_(std::move(socket)), credentials_(credentials)
{
    SetHostName(hostName);
    if (status.HasError())
        return;
    MOSocketServer* server = GetObjectServer(status);
    if (!server || status.HasError())
        return;
    const MOObjectAddress* record = server->RegisterPeer(agentAddress, this);
    if (!record) {
        status.Set(new MOStatus(kMOStatusFramework, 0));
        return;
    }
    // Set only after the registration succeeded, so the destructor unregisters nothing that was
    // never registered.
    peerServer_ = server;
    SetAddress(record);
    RetrieveAgentVersion(status);
    if (status.HasError())
        return;
    // The address text has already been taken from the reply by OpenAgentProxy, so the stream
    // stands at the controller count.
    ReadControllers(*reply.GetInStream(), status);
}

CMOSocketAgentProxy::~CMOSocketAgentProxy()
{
    // No new notice or open finds the proxy from here on.
    if (peerServer_ && GetAddress())
        peerServer_->UnregisterPeer(*GetAddress());
    // Comes before the owned proxies are destroyed: closing the gate waits for a notice that may
    // still be using one of them.
    EndUpdater();
    if (std::shared_ptr<MOClientSocket> socket = GetSocket())
        socket->Close();
    // The list is swapped out so that ownedMutex_ is not held while the proxies are destroyed.
    std::vector<CMOObject*> owned;
    {
        std::lock_guard<std::mutex> lock(ownedMutex_);
        owned.swap(owned_);
    }
    // None is found any more once the first is being destroyed.
    for (CMOObject* proxy : owned)
        UnregisterObject(proxy);
    for (CMOObject* proxy : owned)
        delete proxy;
}

CMOObject* CMOSocketAgentProxy::CastTo(int typeId) { return typeId == kTypeId ? this : CMOAgent::CastTo(typeId); }

int CMOSocketAgentProxy::GetTypeId() const { return kTypeId; }

// Takes ownership: the destructor unregisters and deletes the proxy, and MarkAllInvalid reaches it
// through this list. It must come from new and not be deleted elsewhere.
void CMOSocketAgentProxy::Adopt(CMOObject* proxy)
{
    std::lock_guard<std::mutex> lock(ownedMutex_);
    owned_.push_back(proxy);
}

// Returned by value under the object's lock, so that GetControllerCount can count the entries
// without holding it.
CMOControllerList CMOSocketAgentProxy::CopyControllers()
{
    LockGuard guard(GetLock());
    return GetControllers();
}

std::uint32_t CMOSocketAgentProxy::GetControllerCount()
{
    return static_cast<std::uint32_t>(CopyControllers().Entries());
}

// The returned pointer keeps the socket object alive for its user even when Reopen puts another in
// its place meanwhile. The socket may be closed by then, but it is not destroyed.
std::shared_ptr<MOClientSocket> CMOSocketAgentProxy::GetSocket()
{
    std::lock_guard<std::mutex> lock(socketMutex_);
    return socket_;
}

bool CMOSocketAgentProxy::ConnectionGone()
{
    const std::shared_ptr<MOClientSocket> socket = GetSocket();
    return !socket || socket->IsGone();
}

// No reference is added for the caller, and the lock covers only the read of the pointer.
CMOSocketUpdaterServer* CMOSocketAgentProxy::GetUpdater()
{
    std::lock_guard<std::recursive_mutex> lock(proxyLock_);
    return updater_;
}

// Reads a count and then, for each controller, its address text and its fields. It serves the
// first open and a reopen alike: a controller already known is refreshed, a new one is created.
// Controllers read before a failure stay in the list.
void CMOSocketAgentProxy::ReadControllers(PortableTextInStream& in, MOStatusHandle& status)
{
    if (status.HasError())
        return;
    std::uint32_t count = 0;
    in.Get(count);
    // The check of the stream keeps a count larger than the data from running the loop on: it ends
    // at the first failed read.
    for (std::uint32_t i = 0; i < count && in.Good(); ++i) {
        FNCString text;
        if (!ReadString(in, text))
            break;
        const MOObjectAddress address(text);
        CMOObject* found = FindObject(address);
        CMOSocketControllerProxy* controller = MOCast<CMOSocketControllerProxy>(found);
        if (found)
            found->Release();
        // The address belongs to an object that is no controller proxy, so the fields behind it
        // have no taker. The failed mark becomes a malformed status after the loop.
        if (found && !controller) {
            in.MarkFailed();
            break;
        }
        if (controller) {
            // A shared proxy: restored under its access lock, as a notice is.
            ObjectLock lock(controller);
            controller->ReadFields(in);
        } else {
            controller = new CMOSocketControllerProxy(this, in, address);
        }
        // On a reopen the controller is usually listed already; the check keeps it from being
        // entered twice. Check and insertion share one lock so that no other thread can come
        // between them.
        LockGuard guard(GetLock());
        if (!GetControllers().ContainsSame(controller))
            AddController(controller);
    }
    if (in.Fail())
        Malformed(status);
}

// The request's second address names the controller concerned. A notice without one is dropped and
// sets no status.
void CMOSocketAgentProxy::HandleNotice(MORequestMessage& request, MOStatusHandle& status)
{
    const MOObjectAddress* second = request.GetSecondAddress();
    if (!second)
        return;
    // The reference obtained here is released only after ApplyNotice has returned, so the
    // controller cannot go while the notice is being applied.
    CMOObject* found = FindObject(*second);
    CMOSocketControllerProxy* controller = MOCast<CMOSocketControllerProxy>(found);
    // Anything but a controller proxy held here is dropped: the session goes
    // on serving the other controllers.
    if (controller && second->GetServerTypeName() == kMOControllerServerType)
        controller->ApplyNotice(request, status);
    if (found)
        found->Release();
}

// Sends one request and returns its reply, or null with the reason in `status`. An error reported
// inside the reply is not looked at here; that is left to Call.
std::unique_ptr<MORequestMessage> CMOSocketAgentProxy::Exchange(CMOObject& target, std::uint32_t code,
                                                                const Writer& write, MOClientSocket& socket,
                                                                const FNCString& password, bool login,
                                                                MOChallenge& used, MOStatusHandle& status)
{
    auto request = std::make_unique<MORequestMessage>(target, code);
    if (write)
        write(*request->GetOutStream());
    std::unique_ptr<MORequestMessage> reply;
    if (login) {
        // The login exchange delivers the reply as raw bytes that must be parsed, while the
        // request stays owned by this function.
        std::vector<char> body;
        if (ExchangeLoginAttempt(socket, *request, request->GetLength(), password, used, body, status) >= 0) {
            reply.reset(ParseReplyBody(body));
            if (!reply)
                Malformed(status);
        }
    } else {
        // The same message object holds the reply after a successful exchange. Ownership is
        // therefore given up here and either taken by `reply` or ended by the delete.
        MORequestMessage* message = request.release();
        if (ExchangeMessage(socket, message, status) >= 0)
            reply.reset(message);
        else
            delete message;
    }
    // After a socket failure what follows on the stream cannot be trusted
    // (a late reply would answer the next request): the connection ends. A
    // request refused because another exchange of the connection is under
    // way sent nothing: that exchange goes on.
    if (status.GetCategory() == kMOStatusSocket && !(status.Get() && status.Get()->GetCode() == WSAEINPROGRESS))
        socket.Close();
    // Drops a reply that came together with an error, so the caller need only test for null.
    if (status.HasError())
        reply.reset();
    return reply;
}

// Each round fetches the password and the socket, exchanges one request and reads the answer; only
// a refused login leads to another round. `lockOn` is held during the exchange, or with
// `lockAfterExchange` only from the arrival of the reply. The result is true only when the reader
// has finished with an empty status.
bool CMOSocketAgentProxy::Call(CMOObject& target, std::uint32_t code, CMOController* lockOn, MOStatusHandle& status,
                               const Writer& write, const Reader& read, bool lockAfterExchange)
{
    if (status.HasError())
        return false;
    if (!target.IsValid()) {
        status.Set(new MOStatus(kMOStatusInvalidObject));
        return false;
    }
    const bool login = MethodNeedsLogin(code);
    for (;;) {
        FNCString password;
        if (login) {
            if (!credentials_) {
                status.Set(new MOStatus(kMOStatusAuthorization, kMOAuthNoPassword));
                return false;
            }
            // Asked before any lock is taken: the provider may ask the user on
            // the user-interface thread, which reads this controller meanwhile.
            PasswordCacheEntry* entry = credentials_->GetPassword(status);
            if (status.HasError())
                return false;
            password = entry ? entry->TouchAndGet() : FNCString();
        }
        // Fetched again in each round, so a repeat after a Reopen goes out on the new socket.
        std::shared_ptr<MOClientSocket> socket = GetSocket();
        if (!socket) {
            status.Set(new MOSocketStatus(kMOStatusSocket, WSAENOTCONN));
            return false;
        }
        MOStatusHandle refusal;
        MOChallenge used = 0;
        {
            // An optional lock, because it is taken either before the exchange or after it, yet
            // must in both cases be released at the end of this block.
            std::optional<ObjectLock> held;
            if (!lockAfterExchange)
                held.emplace(lockOn);
            // Checked again because the target may have become invalid while this thread waited
            // for the password or the lock.
            if (!target.IsValid()) {
                status.Set(new MOStatus(kMOStatusInvalidObject));
                return false;
            }
            std::unique_ptr<MORequestMessage> reply =
                Exchange(target, code, write, *socket, password, login, used, status);
            if (!reply)
                return false;
            if (!held)
                held.emplace(lockOn);
            // The exchange takes time, and a disconnect may have marked the target invalid
            // meanwhile. The reply must then not be written into it.
            if (!target.IsValid()) {
                status.Set(new MOStatus(kMOStatusInvalidObject));
                return false;
            }
            MOStatusHandle replyStatus;
            PortableTextInStream* in = reply->GetInStream();
            // Without an error in the reply, the stream stands at the result values and `read`
            // takes them from there.
            if (!ReadReplyError(in, replyStatus)) {
                if (read)
                    read(*in, status);
                // A status set by the reader itself has precedence; a failed stream is reported as
                // malformed only when there is none.
                if (status.IsEmpty() && in->Fail())
                    Malformed(status);
                return status.IsEmpty();
            }
            // Only an authorization error on a call that needs a login is worth another round.
            // Every other error goes to the caller as it came.
            if (!login || replyStatus.GetCategory() != kMOStatusAuthorization) {
                status.Set(replyStatus.Detach());
                return false;
            }
            // Moved out of the block because the reply and the lock end with it, while the refusal
            // is still needed below.
            refusal = std::move(replyStatus);
        }
        // A refusal is handled with every lock released.
        if (IsFirstLoginRefusal(refusal, used, *socket))
            continue;
        // HandleAuthException decides whether to go on: 0 ends the call with the refusal, any
        // other value starts a new round, which asks for the password again. A refusal with
        // kMOAuthNoPassword is not offered to it at all.
        if (refusal.Get()->GetCode() == kMOAuthNoPassword || credentials_->HandleAuthException(refusal) == 0) {
            status.Set(refusal.Detach());
            return false;
        }
    }
}

// The caller receives the creator's reference and must see that DropUpdater gives it back, either
// directly or through EndUpdater after a registration.
CMOSocketUpdaterServer* CMOSocketAgentProxy::CreateUpdater(MOStatusHandle& status)
{
    if (status.HasError())
        return nullptr;
    auto* updater = new CMOProxyUpdaterServer(*this, status);
    // The creator's reference: from here on the updater lives by its count.
    updater->AddRef();
    if (status.HasError()) {
        DropUpdater(updater);
        return nullptr;
    }
    return updater;
}

void CMOSocketAgentProxy::DropUpdater(CMOSocketUpdaterServer* updater)
{
    if (!updater)
        return;
    // The order matters: closing the gate waits for a notice under way, and the release comes last
    // because it may destroy the updater.
    if (auto* own = dynamic_cast<CMOProxyUpdaterServer*>(updater))
        own->CloseGate();
    updater->SetValid(0);
    updater->Release();
}

// The agent is told first, and the updater is stored only when it has agreed. A failed
// registration leaves updater_ and the reference count as they were.
void CMOSocketAgentProxy::RegisterUpdater(CMOSocketUpdaterServer* updater, MOStatusHandle& status)
{
    if (status.HasError() || !updater)
        return;
    std::shared_ptr<MOClientSocket> socket = GetSocket();
    if (!socket) {
        status.Set(new MOSocketStatus(kMOStatusSocket, WSAENOTCONN));
        return;
    }
    MORequestMessage* message = new MORequestMessage(*updater, kMOAgentRegisterUpdater);
    if (ExchangeMessage(*socket, message, status) >= 0)
        ReadReplyError(message->GetInStream(), status);
    delete message;
    if (status.HasError())
        return;
    std::lock_guard<std::recursive_mutex> lock(proxyLock_);
    // Registering the same updater again must not add a second registration reference, since
    // EndUpdater releases only one.
    if (updater_ == updater)
        return;
    // Takes proxyLock_ a second time on this thread, which works because the mutex is recursive.
    EndUpdater();
    updater->AddRef();
    updater_ = updater;
}

void CMOSocketAgentProxy::EndUpdater()
{
    CMOSocketUpdaterServer* updater = nullptr;
    {
        // The pointer is taken out and cleared in one step, so of two threads ending the updater
        // only one finds it and releases the references. With none registered the call does
        // nothing.
        std::lock_guard<std::recursive_mutex> lock(proxyLock_);
        updater = updater_;
        updater_ = nullptr;
    }
    if (updater) {
        // The registration's reference, then the creator's: the updater goes
        // when no request holds it any more.
        updater->Release();
        DropUpdater(updater);
    }
}

namespace {

// 104 and 105: a request on the agent itself whose only answer is the login.
void SendPasswordCheck(CMOSocketAgentProxy& proxy, std::uint32_t code, MOStatusHandle& status)
{
    if (status.HasError())
        return;
    std::shared_ptr<MOClientSocket> socket = proxy.GetSocket();
    HostCredential* credentials = proxy.GetCredentials();
    // Missing credentials are reported in the same way as a missing socket.
    if (!socket || !credentials) {
        status.Set(new MOSocketStatus(kMOStatusSocket, WSAENOTCONN));
        return;
    }
    MORequestMessage* message = new MORequestMessage(proxy, code);
    if (ExchangeWithLogin(*socket, message, *credentials, status) >= 0)
        ReadReplyError(message->GetInStream(), status);
    delete message;
}

} // namespace

void CMOSocketAgentProxy::VerifyPassword(MOStatusHandle& status)
{
    if (status.HasError())
        return;
    SendPasswordCheck(*this, kMOAgentVerifyPassword, status);
    // Whatever error the check ends in invalidates the password. VerifyPassword2 leaves the
    // credentials as they are.
    if (status.HasError() && credentials_)
        credentials_->InvalidatePassword();
}

void CMOSocketAgentProxy::VerifyPassword2(MOStatusHandle& status)
{
    SendPasswordCheck(*this, kMOAgentVerifyPassword2, status);
}

// Returns 0 on failure as well, so only `status` tells a failed query from an answer of 0.
std::uint32_t CMOSocketAgentProxy::QueryAgentValue(MOStatusHandle& status)
{
    if (status.HasError())
        return 0;
    std::shared_ptr<MOClientSocket> socket = GetSocket();
    if (!socket) {
        status.Set(new MOSocketStatus(kMOStatusSocket, WSAENOTCONN));
        return 0;
    }
    std::uint32_t value = 0;
    MORequestMessage* message = new MORequestMessage(*this, kMOAgentQuerySecurity);
    // The value is read only when the reply carries no error; otherwise the stream holds something
    // else at this place.
    if (ExchangeMessage(*socket, message, status) >= 0 && !ReadReplyError(message->GetInStream(), status))
        message->GetInStream()->Get(value);
    delete message;
    return status.HasError() ? 0 : value;
}

// Destroys nothing and releases no reference: the proxies stay owned, and Call refuses them as
// targets. Disconnect runs this before EndUpdater, while updater_ is still set.
void CMOSocketAgentProxy::MarkAllInvalid()
{
    SetValid(0);
    if (CMOObject* updater = updater_)
        updater->SetValid(0);
    // Every proxy of the host: the controllers and all their children. A
    // reopen's records make the ones still there valid again.
    std::lock_guard<std::mutex> lock(ownedMutex_);
    for (CMOObject* proxy : owned_)
        proxy->SetValid(0);
}

// Tells the agent first, then closes the socket and marks everything invalid. An invalid proxy is
// passed over, so a second call does nothing.
void CMOSocketAgentProxy::Disconnect(MOStatusHandle& status)
{
    std::lock_guard<std::recursive_mutex> lock(proxyLock_);
    if (!IsValid() || status.HasError())
        return;
    std::shared_ptr<MOClientSocket> socket = GetSocket();
    if (socket) {
        const MOObjectAddress* own = GetAddress();
        const MOObjectAddress* updater = updater_ ? updater_->GetAddress() : nullptr;
        // A null address stands in when no updater is registered: the request is sent in that case
        // too.
        MORequestMessage* message =
            new MORequestMessage(own ? *own : MOObjectAddress::Null(), updater ? *updater : MOObjectAddress::Null(),
                                 kMOAgentUnregisterUpdater);
        if (ExchangeMessage(*socket, message, status) >= 0)
            ReadReplyError(message->GetInStream(), status);
        delete message;
    }
    // A connection that has gone does not keep the proxy from disconnecting.
    if (status.GetCategory() == kMOStatusSocket)
        status.Clear();
    // Errors other than those of the socket, such as one the agent reports in its reply, leave the
    // connection open and the proxy valid.
    if (status.HasError())
        return;
    if (socket)
        socket->Close();
    MarkAllInvalid();
    EndUpdater();
}

// Gives an existing proxy a new connection, so that pointers to it and to its controllers stay
// usable. The reply's stream must already stand behind the address text.
void CMOSocketAgentProxy::Reopen(std::shared_ptr<MOClientSocket> socket, MORequestMessage& reply,
                                 MOStatusHandle& status)
{
    std::lock_guard<std::recursive_mutex> lock(proxyLock_);
    std::shared_ptr<MOClientSocket> old;
    {
        // socketMutex_ covers only the exchange of the pointers. The old socket is closed after it
        // is released, so GetSocket does not wait for the close.
        std::lock_guard<std::mutex> swap(socketMutex_);
        old = std::move(socket_);
        socket_ = std::move(socket);
    }
    // An exchange still on the old socket ends with it; the socket itself
    // goes with its last user.
    if (old)
        old->Close();
    SetValid(1);
    ReadControllers(*reply.GetInStream(), status);
}

void CMOSocketAgentProxy::RetrieveAgentVersion(MOStatusHandle& status)
{
    agentVersion_ = 0;
    // The query uses its own handle, and the version is stored only on success; after a failure
    // agentVersion_ stays 0.
    MOStatusHandle local;
    const std::uint32_t version = QueryAgentVersion(GetHostName(), local);
    if (local.HasError()) {
        status.Set(local.Detach());
        return;
    }
    agentVersion_ = version;
}

// ---- opening ----

CMOSocketAgentProxy* OpenAgentProxy(const FNCString& hostName, std::uint32_t port, HostCredential* credentials,
                                    MOStatusHandle& status, bool* reopened)
{
    // Set before anything can fail, so that every early return leaves a defined value.
    if (reopened)
        *reopened = false;
    if (status.HasError())
        return nullptr;
    auto socket = std::make_shared<MOClientSocket>(hostName.Data(), port, status);
    if (status.HasError() || socket->Connect(status) != 1 || status.HasError())
        return nullptr;
    // Set before the first exchange, so the open request itself is already subject to them.
    socket->SetReceiveTimeout(CMOSocketAgentProxy::kReplyTimeout);
    socket->SetFrameTimeout(CMOSocketAgentProxy::kReplyTimeout);

    // The agent's own address is not known yet, so the request carries this fixed one. The reply
    // begins with the real address.
    const MOObjectAddress agent = AgentAddress();
    MORequestMessage* message = new MORequestMessage(agent, agent, kMOAgentOpenSystem);
    std::unique_ptr<MORequestMessage> reply;
    if (ExchangeMessage(*socket, message, status) >= 0)
        reply.reset(message);
    else
        delete message;
    if (!reply || ReadReplyError(reply->GetInStream(), status))
        return nullptr;

    FNCString text;
    if (!ReadString(*reply->GetInStream(), text)) {
        Malformed(status);
        return nullptr;
    }
    const MOObjectAddress address(text);
    MOSocketServer* server = GetObjectServer(status);
    if (!server || status.HasError())
        return nullptr;
    CMOObject* peer = server->FindPeer(address);
    CMOSocketAgentProxy* proxy = MOCast<CMOSocketAgentProxy>(peer);
    // The agent is already known: its proxy is reused with the new socket and keeps the
    // credentials it has, so those passed in are not taken over.
    if (proxy) {
        peer->Release();
        proxy->Reopen(socket, *reply, status);
        // Tells which way was taken, not that it succeeded: after a failed reopen it is true while
        // the result is null.
        if (reopened)
            *reopened = true;
        return status.HasError() ? nullptr : proxy;
    }
    // An object of another class holds this address, so no proxy can be registered under it.
    if (peer) {
        peer->Release();
        status.Set(new MOStatus(kMOStatusFramework, 0));
        return nullptr;
    }
    proxy = new CMOSocketAgentProxy(address, socket, hostName, *reply, credentials, status);
    if (status.HasError()) {
        // The destructor undoes as much as the constructor had done: it removes the registration,
        // if there was one, and closes the socket.
        delete proxy;
        return nullptr;
    }
    return proxy;
}

#include "zqlink/remote/MOSocket.h"

#include "platform/net/Resolver.h"
#include "platform/win32/Blocking.h"
#include "platform/win32/Clock.h"
#include "zqlink/remote/PeerNames.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

void ReportSocketError(MOStatusHandle& status, int code, const char* extra = nullptr)
{
    status.Set(extra ? new MOSocketStatus(kMOStatusSocket, code, FNCString(extra)) : new MOSocketStatus(kMOStatusSocket, code));
}

// The error of the last failing socket call; never 0 (a failure reported by
// no code is still a failure).
int LastSocketError()
{
    int code = WSAGetLastError();
    return code != 0 ? code : WSAEINVAL;
}

// One trace line on standard output, written whole and flushed. Lines are
// formatted before they reach the stream: the stream's number format is shared
// by every thread, and a pointer written on one thread would otherwise turn
// another thread's counts to hexadecimal for a moment.
void TraceLine(const char* line)
{
    std::cout << line << std::flush;
}

// The text of a trace line, put together by hand: a line per exchange step
// costs no formatting machinery.
class TraceText {
public:
    TraceText& Text(const char* text)
    {
        while (*text && size_ < sizeof text_ - 2)
            text_[size_++] = *text++;
        return *this;
    }
    TraceText& Number(int value)
    {
        size_ = static_cast<std::size_t>(std::to_chars(text_ + size_, text_ + sizeof text_ - 2, value).ptr - text_);
        return *this;
    }
    // As "%p" writes it: 0x and lower-case hexadecimal digits.
    TraceText& Address(const void* address)
    {
        if (!address)
            return Text("(nil)");
        Text("0x");
        const auto value = reinterpret_cast<std::uintptr_t>(address);
        size_ = static_cast<std::size_t>(std::to_chars(text_ + size_, text_ + sizeof text_ - 2, value, 16).ptr - text_);
        return *this;
    }
    // Ends the line; the text with its line end.
    const char* Line()
    {
        text_[size_++] = '\n';
        text_[size_] = '\0';
        return text_;
    }
    std::streamsize Size() const { return static_cast<std::streamsize>(size_); }

private:
    char text_[80];
    std::size_t size_ = 0;
};

// Whether the byte traces are written: -1 until the environment is read.
std::atomic<int> g_byteTrace{-1};

} // namespace

void MOSocket::SetByteTrace(bool on)
{
    g_byteTrace = on ? 1 : 0;
}

bool MOSocket::ByteTrace()
{
    int on = g_byteTrace.load(std::memory_order_relaxed);
    if (on < 0) {
        const char* set = std::getenv("HELMDECK_SOCKET_TRACE");
        on = set && *set && std::strcmp(set, "0") != 0 ? 1 : 0;
        int unread = -1;
        g_byteTrace.compare_exchange_strong(unread, on);
        on = g_byteTrace.load();
    }
    return on == 1;
}

// ---- MOSocket ----

MOSocket::MOSocket() : lock_(CreateMutexObject(0))
{
    RegisterSocketStatusClass();
}

MOSocket::MOSocket(const MOSocket& listening, SOCKET accepted)
    : handle_(accepted),
      owned_(true),
      port_(listening.port_),
      receivedChallenge_(listening.receivedChallenge_),
      challenge_(listening.challenge_),
      lock_(CreateMutexObject(0)),
      receiveTimeout_(listening.receiveTimeout_),
      frameTimeout_(listening.frameTimeout_)
{
}

MOSocket::~MOSocket()
{
    if (owned_ && handle_ != INVALID_SOCKET)
        closesocket(handle_);
    delete lock_;
}

void MOSocket::Close()
{
    if (lock_)
        lock_->Lock();
    if (owned_ && handle_ != INVALID_SOCKET) {
        closesocket(handle_);
        handle_ = INVALID_SOCKET;
    }
    owned_ = false;
    gone_ = true;
    if (lock_)
        lock_->Unlock();
}

void MOSocket::Shutdown()
{
    if (handle_ != INVALID_SOCKET)
        shutdown(handle_, SD_BOTH);
}

int MOSocket::SocketSend(const void* buffer, int length, MOStatusHandle& status)
{
    if (status.HasError())
        return -1;
    const char* bytes = static_cast<const char*>(buffer);
    int sent = 0;
    while (sent < length) {
        int n = send(handle_, bytes + sent, length - sent, 0);
        if (n == SOCKET_ERROR) {
            const int code = LastSocketError();
            TraceLine("Socket error detected in send function\n");
            ReportSocketError(status, code);
            return -1;
        }
        sent += n;
    }
    if (ByteTrace()) {
        TraceText line;
        TraceLine(line.Text("Number of bytes sent ").Number(sent).Line());
    }
    return sent;
}

bool MOSocket::WaitReadable()
{
    std::uint64_t deadline = receiveDeadline_;
    if (receiveTimeout_ != 0) {
        const std::uint64_t own = hd::win32::ClockNow() + receiveTimeout_;
        if (deadline == 0 || own < deadline)
            deadline = own;
    }
    if (deadline == 0)
        return true;
    hd::win32::ClockSleeper sleeper(deadline);
    for (;;) {
        const auto remaining = hd::win32::RealTimeUntil(deadline);
        const auto slice = std::chrono::duration_cast<std::chrono::milliseconds>(remaining).count();
        pollfd fd{handle_, POLLIN, 0};
        // Past the deadline only what has already come counts.
        const int ready = poll(&fd, 1, remaining.count() <= 0 ? 0 : static_cast<int>(std::clamp<long long>(slice, 1, 200)));
        if (ready > 0)
            return true; // readable, closed or failed: recv tells which
        if (ready < 0 && errno != EINTR)
            return true;
        if (remaining.count() <= 0)
            return false;
    }
}

int MOSocket::ReceiveSome(char* into, std::size_t room)
{
    // Under a time limit, what has come already is taken without a wait; only
    // a receive that would block waits, within the limit.
    if (receiveDeadline_ != 0 || receiveTimeout_ != 0) {
        const int n = static_cast<int>(recv(handle_, into, room, MSG_DONTWAIT));
        if (n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
            return n;
    }
    if (!WaitReadable()) {
        errno = ETIMEDOUT;
        return -1;
    }
    return static_cast<int>(recv(handle_, into, room, 0));
}

int MOSocket::SocketReceiveAll(void* buffer, int length, MOStatusHandle& status)
{
    // A line, not a flush: the next send's line flushes it (a frame comes in
    // several pieces, each of them traced).
    if (ByteTrace()) {
        TraceText line;
        const char* text = line.Text("Receiving ").Number(length).Text(" bytes at ").Address(buffer).Line();
        std::cout.write(text, line.Size());
    }
    char* bytes = static_cast<char*>(buffer);
    int received = 0;
    while (received < length) {
        const auto want = static_cast<std::size_t>(length - received);
        if (aheadBegin_ < aheadEnd_) {
            const std::size_t take = std::min(want, aheadEnd_ - aheadBegin_);
            std::memcpy(bytes + received, ahead_.get() + aheadBegin_, take);
            aheadBegin_ += take;
            received += static_cast<int>(take);
            continue;
        }
        // A short piece is read with whatever follows it.
        const bool readAhead = want < kReadAhead;
        if (readAhead && !ahead_)
            ahead_ = std::make_unique<char[]>(kReadAhead);
        const int n = readAhead ? ReceiveSome(ahead_.get(), kReadAhead) : ReceiveSome(bytes + received, want);
        if (n == 0) {
            if (received == 0)
                return 0;
            // The peer went away in the middle of the data.
            ReportSocketError(status, WSAECONNRESET);
            return -1;
        }
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ReportSocketError(status, errno == ETIMEDOUT ? WSAETIMEDOUT : hd::net::WsaErrorFromErrno(errno));
            return -1;
        }
        if (readAhead) {
            aheadBegin_ = 0;
            aheadEnd_ = static_cast<std::size_t>(n);
        } else {
            received += n;
        }
    }
    return received;
}

bool MOSocket::LookupPeerHostName(FNCString& name) const
{
    // The reverse name counts only when it resolves back to the address.
    const FNCString address = GetPeerAddress();
    if (address.IsNull() || address.Length() == 0)
        return false;
    const MOPeerName named = MOPeerNames::Resolve(std::string(address.Data(), address.Length()));
    if (named.outcome != MOPeerName::kNamed)
        return false;
    name = FNCString(named.name.c_str());
    return true;
}

void MOSocket::SetAcceptedPeer(const sockaddr_in& peer)
{
    if (peer.sin_family != AF_INET)
        return;
    char text[INET_ADDRSTRLEN] = {};
    if (inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text))
        acceptedPeer_ = text;
}

FNCString MOSocket::GetPeerAddress() const
{
    if (!acceptedPeer_.empty())
        return FNCString(acceptedPeer_.c_str());
    sockaddr_in peer{};
    socklen_t size = sizeof peer;
    if (getpeername(handle_, reinterpret_cast<sockaddr*>(&peer), &size) != 0 || peer.sin_family != AF_INET)
        return FNCString();
    return FNCString(inet_ntoa(peer.sin_addr));
}

FNCString MOSocket::GetPeerHostName() const
{
    FNCString name;
    if (LookupPeerHostName(name))
        return name;
    sockaddr_in peer{};
    socklen_t size = sizeof peer;
    if (getpeername(handle_, reinterpret_cast<sockaddr*>(&peer), &size) != 0 || peer.sin_family != AF_INET)
        return FNCString();
    return FNCString(inet_ntoa(peer.sin_addr));
}

// ---- MOListenSocket ----

MOListenSocket::MOListenSocket(std::uint32_t port, MOStatusHandle& status, const char* bindAddress)
{
    if (status.HasError())
        return;
    port_ = port;
    CreateSocket(status);
    BindListenSocket(status, bindAddress);
    Listen(status);
    if (!status.HasError())
        MakeChallenge(*this);
}

MOListenSocket::~MOListenSocket()
{
    if (listenHandle_ != INVALID_SOCKET) {
        shutdown(listenHandle_, SD_BOTH);
        closesocket(listenHandle_);
    }
}

void MOListenSocket::CloseListener()
{
    // Only ended here: the handle stays ours until the destructor, so a thread
    // still in Accept never meets a number that was handed out again.
    if (listenHandle_ != INVALID_SOCKET)
        shutdown(listenHandle_, SD_BOTH);
}

void MOListenSocket::CreateSocket(MOStatusHandle& status)
{
    if (status.HasError())
        return;
    listenHandle_ = socket(AF_INET, SOCK_STREAM, 0);
    if (listenHandle_ == INVALID_SOCKET) {
        ReportSocketError(status, hd::net::WsaErrorFromErrno(errno));
        return;
    }
    // An agent that restarts gets its port back at once.
    int on = 1;
    setsockopt(listenHandle_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
}

void MOListenSocket::BindListenSocket(MOStatusHandle& status, const char* bindAddress)
{
    if (status.HasError())
        return;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port_));
    in_addr_t dotted = bindAddress ? inet_addr(bindAddress) : INADDR_NONE;
    if (bindAddress && dotted != INADDR_NONE) {
        address.sin_addr.s_addr = dotted;
    } else {
        char name[64] = {};
        if (bindAddress) {
            std::snprintf(name, sizeof name, "%s", bindAddress);
        } else if (gethostname(name, sizeof name) != 0) {
            ReportSocketError(status, LastSocketError());
            return;
        }
        hostent* entry = gethostbyname(name);
        if (!entry || !entry->h_addr_list || !entry->h_addr_list[0]) {
            ReportSocketError(status, LastSocketError(), name);
            return;
        }
        std::memcpy(&address.sin_addr, entry->h_addr_list[0], 4);
        // A host whose own name stands for a loopback address (Debian's
        // "127.0.1.1 <host>" line) has no address of its own in its name:
        // its server listens on every address, so that agents on other hosts
        // that connect back to it reach it.
        if (!bindAddress && (ntohl(address.sin_addr.s_addr) >> 24) == 127)
            address.sin_addr.s_addr = htonl(INADDR_ANY);
    }
    if (bind(listenHandle_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        const int code = hd::net::WsaErrorFromErrno(errno);
        ReportSocketError(status, code);
        if (code == WSAEADDRINUSE) {
            std::printf("TCP/IP port number %d is currently in use\n", static_cast<int>(port_));
            std::printf("This could be due to another process using the port\n");
            std::printf("or the ZQ410 Agent was aborted.\n");
            std::printf("Please check to see if a process is using this port.\n");
            std::printf("If not, please a wait a few minutes so the system can\n");
            std::printf("release the resources associated with this port.\n");
            std::fflush(stdout);
        }
        return;
    }
    sockaddr_in bound{};
    socklen_t size = sizeof bound;
    if (getsockname(listenHandle_, reinterpret_cast<sockaddr*>(&bound), &size) != 0) {
        ReportSocketError(status, hd::net::WsaErrorFromErrno(errno));
        return;
    }
    port_ = ntohs(bound.sin_port);
}

void MOListenSocket::Listen(MOStatusHandle& status)
{
    if (status.HasError())
        return;
    // A deep queue: a burst of connections (a peer that opens many at once)
    // waits there for the accept thread, which turns the surplus away at once,
    // rather than having the connects of other clients dropped and retried.
    if (listen(listenHandle_, SOMAXCONN) != 0)
        ReportSocketError(status, hd::net::WsaErrorFromErrno(errno));
}

MOSocket* MOListenSocket::Accept(MOStatusHandle& status)
{
    if (status.HasError())
        return nullptr;
    SOCKET accepted;
    sockaddr_in peer{};
    do {
        socklen_t size = sizeof peer;
        accepted = accept(listenHandle_, reinterpret_cast<sockaddr*>(&peer), &size);
    } while (accepted == INVALID_SOCKET && errno == EINTR);
    if (accepted == INVALID_SOCKET) {
        ReportSocketError(status, hd::net::WsaErrorFromErrno(errno));
        return nullptr;
    }
    // The peer's address as accept tells it: a connection reset right after
    // its accept has no peer any more for getpeername.
    auto* socket = new MOSocket(*this, accepted);
    socket->SetAcceptedPeer(peer);
    return socket;
}

// ---- MOClientSocket ----

namespace {

std::mutex& ClientBindLock()
{
    static std::mutex lock;
    return lock;
}

std::string& ClientBindAddress()
{
    static std::string address;
    return address;
}

} // namespace

void SetClientSocketBindAddress(const char* address)
{
    std::lock_guard<std::mutex> guard(ClientBindLock());
    ClientBindAddress() = address ? address : "";
}

MOClientSocket::MOClientSocket(const char* hostName, std::uint32_t port, MOStatusHandle& status)
{
    if (status.HasError())
        return;
    hostName_ = FNCString(hostName ? hostName : "");
    port_ = port;
    handle_ = socket(AF_INET, SOCK_STREAM, 0);
    if (handle_ == INVALID_SOCKET)
        ReportSocketError(status, hd::net::WsaErrorFromErrno(errno), "error creating socket");
    else
        owned_ = true; // closed by Close or the destructor even when it never connects
}

// ---- connects that a cancel ends ----

MOConnectCancel::MOConnectCancel()
{
    if (::pipe2(fds_, O_CLOEXEC | O_NONBLOCK) != 0)
        fds_[0] = fds_[1] = -1;
}

MOConnectCancel::~MOConnectCancel()
{
    for (int fd : fds_)
        if (fd >= 0)
            ::close(fd);
}

void MOConnectCancel::Cancel()
{
    if (cancelled_.exchange(true) || fds_[1] < 0)
        return;
    const char byte = 1;
    if (::write(fds_[1], &byte, 1) < 0) {
        // Full or gone: the flag alone tells, at the next look.
    }
}

namespace {

thread_local std::shared_ptr<MOConnectCancel> tConnectCancel;

// Waits until `fd` is ready for `events` (or has failed): true; false as soon
// as one of the cancels is.
bool WaitOrCancel(int fd, short events, const std::vector<std::shared_ptr<MOConnectCancel>>& cancels)
{
    for (;;) {
        std::vector<pollfd> fds{{fd, events, 0}};
        bool everyHandle = true;
        for (const auto& cancel : cancels) {
            if (cancel->Cancelled())
                return false;
            if (cancel->WaitHandle() >= 0)
                fds.push_back({cancel->WaitHandle(), POLLIN, 0});
            else
                everyHandle = false;
        }
        // A cancel without a handle is looked at now and then.
        const int ready = ::poll(fds.data(), fds.size(), everyHandle ? -1 : 100);
        for (const auto& cancel : cancels)
            if (cancel->Cancelled())
                return false;
        if (ready < 0 && errno != EINTR)
            return true; // the caller's next call tells what failed
        if (ready > 0 && fds[0].revents != 0)
            return true;
    }
}

// A name look-up that may be left: it runs on a thread of its own, which
// finishes by itself when its waiter has gone.
struct NameLookup {
    NameLookup()
    {
        if (::pipe2(done, O_CLOEXEC | O_NONBLOCK) != 0)
            done[0] = done[1] = -1;
    }
    ~NameLookup()
    {
        for (int fd : done)
            if (fd >= 0)
                ::close(fd);
    }
    int done[2] = {-1, -1};
    std::atomic<bool> finished{false};
    bool found = false;
    int error = 0;
    std::uint32_t address = 0;
};

// The first address of `name`, waiting for the name service only within the
// cancels' reach. 0, 10004 when cancelled, or the resolver's code.
int LookUpHost(const std::string& name, std::uint32_t& address,
               const std::vector<std::shared_ptr<MOConnectCancel>>& cancels)
{
    hd::net::HostEntry entry;
    in_addr dotted{};
    if (::inet_pton(AF_INET, name.c_str(), &dotted) == 1) {
        address = dotted.s_addr;
        return 0;
    }
    // What this machine knows (hosts files, this host) answers at once.
    if (!name.empty() && hd::net::CurrentResolver()->ByNameAtOnce(name, entry) == 0 && !entry.addresses.empty()) {
        address = entry.addresses.front();
        return 0;
    }
    auto lookup = std::make_shared<NameLookup>();
    std::thread([lookup, name] {
        if (hostent* found = gethostbyname(name.c_str()); found && found->h_addr_list && found->h_addr_list[0]) {
            std::memcpy(&lookup->address, found->h_addr_list[0], 4);
            lookup->found = true;
        } else {
            lookup->error = LastSocketError();
        }
        lookup->finished = true;
        if (lookup->done[1] >= 0) {
            const char byte = 1;
            if (::write(lookup->done[1], &byte, 1) < 0) {
            }
        }
    }).detach(); // holds only its own share of the look-up
    for (;;) {
        if (lookup->finished)
            break;
        if (lookup->done[0] >= 0) {
            if (!WaitOrCancel(lookup->done[0], POLLIN, cancels))
                return WSAEINTR;
        } else {
            for (const auto& cancel : cancels)
                if (cancel->Cancelled())
                    return WSAEINTR;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    if (!lookup->found)
        return lookup->error;
    address = lookup->address;
    return 0;
}

} // namespace

MOConnectCancelScope::MOConnectCancelScope(std::shared_ptr<MOConnectCancel> cancel)
    : previous_(std::exchange(tConnectCancel, std::move(cancel)))
{
}

MOConnectCancelScope::~MOConnectCancelScope() { tConnectCancel = std::move(previous_); }

std::shared_ptr<MOConnectCancel> MOConnectCancelScope::Current() { return tConnectCancel; }

int MOClientSocket::Connect(MOStatusHandle& status)
{
    if (status.HasError())
        return 0;
    if (handle_ == INVALID_SOCKET) {
        ReportSocketError(status, WSAENOTSOCK, "connect call error");
        return 0;
    }
    auto own = std::make_shared<MOConnectCancel>();
    std::vector<std::shared_ptr<MOConnectCancel>> cancels{own};
    if (std::shared_ptr<MOConnectCancel> scope = MOConnectCancelScope::Current())
        cancels.push_back(std::move(scope));
    const std::string name(hostName_.Data(), hostName_.Length());
    int code = 0;
    const char* step = "connect call error";
    const bool finished = hd::win32::RunBlocking(
        [&] {
            std::uint32_t host = 0;
            if ((code = LookUpHost(name, host, cancels)) != 0) {
                step = "gethostbyname call error";
                return;
            }
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(static_cast<std::uint16_t>(port_));
            address.sin_addr.s_addr = host;
            std::string from;
            {
                std::lock_guard<std::mutex> guard(ClientBindLock());
                from = ClientBindAddress();
            }
            if (!from.empty()) {
                sockaddr_in local{};
                local.sin_family = AF_INET;
                local.sin_addr.s_addr = inet_addr(from.c_str());
                step = "bind call error";
                if (local.sin_addr.s_addr == INADDR_NONE) {
                    code = WSAEADDRNOTAVAIL;
                    return;
                }
                if (bind(handle_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
                    code = hd::net::WsaErrorFromErrno(errno);
                    return;
                }
                step = "connect call error";
            }
            // Connected without blocking, so that the wait for the host's
            // answer is one that a cancel ends.
            const int flags = ::fcntl(handle_, F_GETFL);
            ::fcntl(handle_, F_SETFL, flags | O_NONBLOCK);
            int rc;
            do {
                rc = ::connect(handle_, reinterpret_cast<sockaddr*>(&address), sizeof address);
            } while (rc != 0 && errno == EINTR);
            int error = rc == 0 ? 0 : errno;
            if (error == EINPROGRESS) {
                if (!WaitOrCancel(handle_, POLLOUT, cancels)) {
                    error = 0;
                    code = WSAEINTR;
                } else {
                    socklen_t size = sizeof error;
                    if (::getsockopt(handle_, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
                        error = errno;
                }
            }
            ::fcntl(handle_, F_SETFL, flags);
            if (error != 0)
                code = hd::net::WsaErrorFromErrno(error);
        },
        [own] { own->Cancel(); });
    if (!finished || own->Cancelled())
        code = WSAEINTR; // left for a close of the waiting window, or not awaited at all
    if (code == WSAEINTR)
        step = "connect call error";
    if (code != 0) {
        ReportSocketError(status, code, step);
        return 0;
    }
    return 1;
}

/*
 * Opens listening and connecting sockets and moves bytes over them, reporting POSIX errors as
 * Winsock codes. A failed call returns a negative number, keeps a text in error_ and leaves the
 * code in the Winsock last error. The object keeps only the listening socket, in socket_; sockets
 * from a connect or an accept belong to the caller, who passes them to Receive, SendAll and Close.
 * New descriptors are kept above 2, so 0 can stand for no socket. Waits in a connect or a receive
 * are cut into short polls so that abort_ can end them.
 */
#include "qelm/comm/TcpSocket.h"

#include "platform/net/Resolver.h"
#include "platform/net/Winsock.h"
#include "platform/win32/Clock.h"

#include <fcntl.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace qelm::comm {

namespace {

constexpr const char* kNoService = "getservbyname(): Check 'services' file for proper entries.";
constexpr const char* kNoSocket = "socket(): Cannot create socket";
constexpr const char* kNoSocketByPort = "socket()";
constexpr const char* kNoBind = "bind(): Cannot bind to socket";
constexpr const char* kNoOption = "setsockopt(): Error while setting socket options";
constexpr const char* kNoListenQueue = "listen(): Cannot build listen queue";
constexpr const char* kNoListenQueueByPort = "listen(): Cannot create listen queue";
constexpr const char* kNoStartup = "WSAStartup()";
constexpr const char* kNoHost = "getservbyaddr()";
constexpr const char* kNoConnect = "connect(): Cannot connect to host";
constexpr const char* kNoAccept = "accept(): Cannot accept connection";
constexpr const char* kNoReceive = "recv(): Error while receiving data";
constexpr const char* kNoSend = "send(): Error while sending data";

constexpr std::uint32_t kFirstFreePort = 1025;
constexpr std::uint32_t kLastFreePort = 4999;

// Closes a socket that failed halfway without losing the failing call's code.
void Discard(int fd)
{
    const int code = WSAGetLastError();
    closesocket(fd);
    WSASetLastError(code);
}

bool StartSockets()
{
    WSADATA data;
    return WSAStartup(MAKEWORD(1, 1), &data) == 0;
}

int NewSocket(int type)
{
    // Close-on-exec keeps programs started by this process from inheriting the socket.
    return LiftDescriptor(::socket(AF_INET, type | SOCK_CLOEXEC, 0));
}

// Waits for `events` on fd until the process clock reaches deadline: 1 ready,
// 0 timed out (WSAETIMEDOUT set), -1 failed or aborted (WSAEINTR).
int WaitFor(int fd, short events, std::uint64_t deadline, const std::atomic<bool>* abort)
{
    for (;;) {
        if (abort && abort->load()) {
            WSASetLastError(WSAEINTR);
            return -1;
        }
        const auto left = hd::win32::RealTimeUntil(deadline);
        if (left.count() <= 0) {
            WSASetLastError(WSAETIMEDOUT);
            return 0;
        }
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(left).count();
        pollfd p{fd, events, 0};
        // At most 100 ms a poll, so an abort is noticed soon; at least 1, so the last fraction of
        // a millisecond does not spin. With 250 ms left, the polls take about 100, 100 and 50 ms.
        const int ready = ::poll(&p, 1, static_cast<int>(std::clamp<long long>(ms, 1, 100)));
        if (ready < 0) {
            // The next round works out the time left again, so signals do not extend the deadline.
            if (errno == EINTR)
                continue;
            WSASetLastError(hd::net::WsaErrorFromErrno(errno));
            return -1;
        }
        // Ready also covers an error or a hang-up, so callers must still check what happened.
        if (ready > 0)
            return 1;
    }
}

// The host as an IPv4 address (network order): by name first, else as a valid dotted address.
bool ResolveHost(const char* host, std::uint32_t& address)
{
    if (!host || !*host)
        return false;
    // Family and length are checked before the copy, as only an IPv4 entry fits the 4 bytes. They
    // are already in network order.
    if (hostent* entry = gethostbyname(host);
        entry && entry->h_addrtype == AF_INET && entry->h_length == 4 && entry->h_addr_list && entry->h_addr_list[0]) {
        std::memcpy(&address, entry->h_addr_list[0], 4);
        return true;
    }
    in_addr parsed{};
    if (::inet_pton(AF_INET, host, &parsed) == 1) {
        address = parsed.s_addr;
        return true;
    }
    return false;
}

} // namespace

int LiftDescriptor(int fd)
{
    if (fd < 0 || fd > 2)
        return fd;
    // Takes the lowest free descriptor from 3 up. The low one is closed whether or not this
    // worked, so the caller must use only the result.
    const int lifted = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    const int code = errno;
    ::close(fd);
    if (lifted < 0)
        WSASetLastError(hd::net::WsaErrorFromErrno(code));
    return lifted;
}

CTcpSocket::CTcpSocket() = default;

CTcpSocket::~CTcpSocket()
{
    if (socket_ > 0)
        closesocket(socket_);
}

int CTcpSocket::Fail(const char* text, int result)
{
    error_ = text;
    return result;
}

int CTcpSocket::Listen(const char* service, const char* protocol)
{
    servent* entry = service ? getservbyname(service, nullptr) : nullptr;
    if (!entry)
        return Fail(kNoService, -1);
    std::uint32_t bound = 0;
    // Any other protocol, null included, gives a datagram socket.
    const bool tcp = protocol && std::strcmp(protocol, "tcp") == 0;
    return ListenOn(ntohs(static_cast<std::uint16_t>(entry->s_port)), false, bound, tcp, true);
}

int CTcpSocket::ListenOnPort(std::uint32_t& port, const char* protocol)
{
    if (!StartSockets())
        return Fail(kNoStartup, -1);
    const bool tcp = protocol && std::strcmp(protocol, "tcp") == 0;
    std::uint32_t bound = 0;
    const int fd = ListenOn(port, port == 0, bound, tcp, false);
    // The caller's port changes only on success; a port of 0 comes back as the one the search
    // found.
    if (fd > 0)
        port = bound;
    return fd;
}

int CTcpSocket::ListenOn(std::uint32_t port, bool searchFree, std::uint32_t& bound, bool tcp, bool byService)
{
    const int fd = NewSocket(tcp ? SOCK_STREAM : SOCK_DGRAM);
    if (fd < 0)
        return Fail(byService ? kNoSocket : kNoSocketByPort, -1);
    if (tcp) {
        // Reuse first, so that a port that just closed binds again.
        const int on = 1;
        if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
            Discard(fd);
            return Fail(kNoOption, -1);
        }
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    bool done = false;
    if (searchFree) {
        // Tries the ports in turn on the one socket and stops at the first that binds: with 1025
        // taken and 1026 free, bound becomes 1026.
        for (std::uint32_t p = kFirstFreePort; p <= kLastFreePort && !done; ++p) {
            address.sin_port = htons(static_cast<std::uint16_t>(p));
            if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
                done = true;
                bound = p;
            }
        }
        if (!done)
            WSASetLastError(WSAEADDRINUSE);
    } else if (port <= 0xFFFF) {
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        done = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        if (done)
            bound = port;
        else
            WSASetLastError(hd::net::WsaErrorFromErrno(errno));
    } else {
        // Refused, because the cast to 16 bits would turn 65536 into 0.
        WSASetLastError(WSAEINVAL);
    }
    if (!done) {
        Discard(fd);
        return Fail(kNoBind, -1);
    }
    if (tcp) {
        const int off = 0;
        // With these values a close may wait up to 10 seconds for unsent data.
        linger lingerOption{1, 10};
        if (setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &off, sizeof off) != 0 ||
            setsockopt(fd, SOL_SOCKET, SO_LINGER, &lingerOption, sizeof lingerOption) != 0) {
            Discard(fd);
            return Fail(kNoOption, -1);
        }
        if (::listen(fd, 32) != 0) {
            WSASetLastError(hd::net::WsaErrorFromErrno(errno));
            Discard(fd);
            return Fail(byService ? kNoListenQueue : kNoListenQueueByPort, -1);
        }
    }
    // The earlier listener goes only now, so a failed call leaves it in place.
    if (socket_ > 0)
        closesocket(socket_);
    socket_ = fd;
    return fd;
}

// The result tells the failed step: -1 for start-up, service or socket, -2 for the host, -3 for
// the connection.
int CTcpSocket::Connect(const char* host, const char* service)
{
    if (!StartSockets())
        return Fail(kNoStartup, -1);
    servent* entry = service ? getservbyname(service, nullptr) : nullptr;
    if (!entry)
        return Fail(kNoService, -1);
    const auto port = ntohs(static_cast<std::uint16_t>(entry->s_port));
    std::uint32_t address = 0;
    if (!ResolveHost(host, address)) {
        WSASetLastError(WSAHOST_NOT_FOUND);
        return Fail(kNoHost, -2);
    }
    return ConnectAddress(address, port);
}

int CTcpSocket::ConnectToPort(const char* host, std::uint32_t port)
{
    if (!StartSockets())
        return Fail(kNoStartup, -1);
    std::uint32_t address = 0;
    if (!ResolveHost(host, address)) {
        WSASetLastError(WSAHOST_NOT_FOUND);
        return Fail(kNoHost, -2);
    }
    // Checked before the narrowing, which would turn 65616 into port 80. The host is looked up
    // first, so an unknown host gives -2 even with a bad port.
    if (port == 0 || port > 0xFFFF) {
        WSASetLastError(WSAEADDRNOTAVAIL);
        return Fail(kNoConnect, -3);
    }
    return ConnectAddress(address, static_cast<std::uint16_t>(port));
}

int CTcpSocket::ConnectAddress(std::uint32_t address, std::uint16_t port)
{
    const int fd = NewSocket(SOCK_STREAM);
    if (fd < 0)
        return Fail(kNoSocket, -1);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = address;
    // Non-blocking for the connect alone, so that WaitFor can bound and abort it. The old flags
    // are put back before the socket is handed out.
    const int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    if (!connected && errno == EINPROGRESS) {
        if (WaitFor(fd, POLLOUT, hd::win32::ClockNow() + kConnectTimeoutMs, abort_) > 0) {
            // Writable means only that the attempt has ended; SO_ERROR tells how. After a time-out
            // or an abort, WaitFor has already set the code.
            int error = 0;
            socklen_t size = sizeof error;
            getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size);
            connected = error == 0;
            if (!connected)
                WSASetLastError(hd::net::WsaErrorFromErrno(error));
        }
    } else if (!connected) {
        WSASetLastError(hd::net::WsaErrorFromErrno(errno));
    }
    if (!connected) {
        Discard(fd);
        return Fail(kNoConnect, -3);
    }
    ::fcntl(fd, F_SETFL, flags);
    NamePeer(address);
    return fd;
}

void CTcpSocket::NamePeer(std::uint32_t address)
{
    in_addr a{};
    a.s_addr = address;
    char dotted[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &a, dotted, sizeof dotted);
    peerAddress_ = dotted;
    // A failed reverse lookup may change the code, yet it is no failure for the caller: the dotted
    // address then serves as the name.
    const int code = WSAGetLastError();
    hostent* entry = gethostbyaddr(&a, 4, AF_INET);
    peerName_ = entry && entry->h_name && *entry->h_name ? entry->h_name : peerAddress_;
    peerName_.resize(std::min<std::size_t>(peerName_.size(), 255));
    WSASetLastError(code);
}

int CTcpSocket::Accept(std::string& hostName, std::string& dottedAddress)
{
    sockaddr_in from{};
    socklen_t size = sizeof from;
    int fd = -1;
    do {
        // Without a listener socket_ is 0, which as a descriptor is standard input; -1 makes the
        // call fail instead.
        fd = ::accept4(socket_ > 0 ? socket_ : -1, reinterpret_cast<sockaddr*>(&from), &size, SOCK_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        WSASetLastError(hd::net::WsaErrorFromErrno(errno));
        return Fail(kNoAccept, -1);
    }
    fd = LiftDescriptor(fd);
    if (fd < 0)
        return Fail(kNoAccept, -1);
    NamePeer(from.sin_addr.s_addr);
    hostName = peerName_;
    dottedAddress = peerAddress_;
    return fd;
}

int CTcpSocket::Close(int socket)
{
    if (socket == 0)
        return 0;
    // Forgotten here so that the destructor does not close the number again, when it may belong to
    // another socket.
    if (socket == socket_)
        socket_ = 0;
    return closesocket(socket);
}

int CTcpSocket::Receive(int socket, char* buffer, int size)
{
    if (!buffer || size <= 0) {
        WSASetLastError(WSAEFAULT);
        return Fail(kNoReceive, SOCKET_ERROR);
    }
    buffer[0] = '\0';
    // There is room for the terminator alone, so nothing is read. With a larger buffer, 0 on a
    // stream means that the peer has closed its side.
    if (size == 1)
        return 0;
    if (WaitFor(socket, POLLIN, hd::win32::ClockNow() + kReceiveTimeoutMs, abort_) <= 0)
        return Fail(kNoReceive, SOCKET_ERROR);
    ssize_t n = -1;
    do {
        // One byte is held back for the terminator. The call returns what has arrived, not a whole
        // message: 10 bytes set buffer[10] to zero and return 10.
        n = ::recv(socket, buffer, static_cast<std::size_t>(size - 1), 0);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        WSASetLastError(hd::net::WsaErrorFromErrno(errno));
        return Fail(kNoReceive, SOCKET_ERROR);
    }
    buffer[n] = '\0';
    return static_cast<int>(n);
}

int CTcpSocket::SendAll(int socket, const char* buffer, int length)
{
    int done = 0;
    while (done < length) {
        // One call may take only part: if 3000 of 5000 bytes are taken, the next round sends 2000
        // from offset 3000. After an error the caller gets the negative result, not the count
        // already sent.
        const int n = send(socket, buffer + done, length - done, 0);
        if (n < 0) {
            if (WSAGetLastError() == WSAEINTR)
                continue;
            error_ = kNoSend;
            return n;
        }
        done += n;
    }
    return done;
}

} // namespace qelm::comm

/*
 * Opens loopback TCP sockets that play slow, silent or unreachable peers. The free functions hand
 * a raw descriptor to the caller, who closes it, while the two classes own theirs and close them
 * when destroyed. SilentAgent needs a thread to accept connections and notice their end;
 * UnansweredHost has none and relies on the kernel's full accept queue. It can be checked by a
 * probe made with ConnectFrom, or without connecting by reading the kernel's socket table.
 */
#include "PeerSockets.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace hdtest {

// Binding to `from` with port 0 fixes the source address the server sees and leaves the source
// port to the kernel.
int ConnectFrom(const char* from, std::uint16_t port, bool wait, std::chrono::seconds receiveLimit)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | (wait ? 0 : SOCK_NONBLOCK), 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = inet_addr(from);
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(port);
    remote.sin_addr.s_addr = inet_addr("127.0.0.1");
    // Without `wait`, EINPROGRESS counts as success; a refusal that arrives later shows only when
    // the caller polls or uses the socket.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        (::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0 && (wait || errno != EINPROGRESS))) {
        ::close(fd);
        return -1;
    }
    // The limit matters to blocking sockets only: a read on a non-blocking one returns at once.
    timeval limit{static_cast<time_t>(receiveLimit.count()), 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    return fd;
}

// The kernel finishes handshakes into the queue by itself, so a client's connect succeeds though
// nobody accepts.
int ListenOn(std::uint16_t port, int backlog)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = inet_addr("127.0.0.1");
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, backlog) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

SilentAgent::SilentAgent(const std::string& address, std::uint16_t port)
{
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    ::inet_pton(AF_INET, address.c_str(), &at.sin_addr);
    socklen_t size = sizeof at;
    // getsockname reads back the port the kernel chose when `port` is 0. On a failure m_port stays
    // 0 and no thread starts.
    if (::bind(m_listener, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || ::listen(m_listener, 64) != 0 ||
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&at), &size) != 0)
        return;
    m_port = ntohs(at.sin_port);
    // Started last, because Run uses the listener set up above.
    m_thread = std::thread([this] { Run(); });
}

SilentAgent::~SilentAgent()
{
    // The order matters: m_open has no lock and belongs to the thread until the join. Run sees the
    // flag within about one poll timeout, 20 ms.
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
    for (int fd : m_open)
        ::close(fd);
    ::close(m_listener);
}

void SilentAgent::Run()
{
    while (!m_stop) {
        // The set is rebuilt each round, with the listener at index 0 and the open connections
        // after it.
        std::vector<pollfd> fds{{m_listener, POLLIN, 0}};
        for (int fd : m_open)
            fds.push_back({fd, POLLIN, 0});
        if (::poll(fds.data(), fds.size(), 20) <= 0)
            continue;
        if (fds[0].revents & POLLIN) {
            const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                m_open.push_back(fd);
                ++m_accepted;
            }
        }
        // This walks the round's own copy, so erasing from m_open does not shift it. A connection
        // accepted just above is first looked at in the next round.
        for (std::size_t i = 1; i < fds.size(); ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char byte;
            // Bytes from a client are dropped one per round; 0 (end of stream) or an error ends
            // the connection.
            if (::recv(fds[i].fd, &byte, 1, MSG_DONTWAIT) <= 0) { // the peer let go
                ::close(fds[i].fd);
                m_open.erase(std::find(m_open.begin(), m_open.end(), fds[i].fd));
                ++m_closed;
            }
        }
    }
}

// On Linux a backlog of 0 still admits one finished connection. While m_filler holds it, further
// SYNs are dropped rather than refused, so a client's connect hangs.
UnansweredHost::UnansweredHost()
{
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(m_listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(m_listener, 0);
    socklen_t size = sizeof a;
    ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&a), &size);
    m_port = ntohs(a.sin_port);
    // The one place of the queue, taken.
    m_filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ::connect(m_filler, reinterpret_cast<sockaddr*>(&a), sizeof a);
}

bool UnansweredHost::Unanswered() const
{
    if (m_port == 0)
        return false;
    const int probe = ConnectFrom("127.0.0.1", m_port, false);
    if (probe < 0)
        return false;
    pollfd p{probe, POLLOUT, 0};
    // Only a timeout gives 0 here; a connect that succeeded or was refused would wake the poll.
    const bool silent = ::poll(&p, 1, 1000) == 0;
    ::close(probe);
    return silent;
}

bool UnansweredHost::Awaited() const
{
    // "sl local_address rem_address st ...": the remote as 0100007F:PORT
    // (hexadecimal), the state 02 for SYN-SENT.
    char remote[32];
    // The port is in plain hexadecimal: 4998 gives "0100007F:1386".
    std::snprintf(remote, sizeof remote, "0100007F:%04X", m_port);
    std::ifstream table("/proc/net/tcp");
    std::string line;
    // The first line holds the column titles.
    std::getline(table, line);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, rem, state;
        fields >> slot >> local >> rem >> state;
        // m_filler's connection has the same remote, but it is established, so the state keeps it
        // out.
        if (rem == remote && state == "02")
            return true;
    }
    return false;
}

UnansweredHost::~UnansweredHost()
{
    ::close(m_filler);
    ::close(m_listener);
}

// The descriptors are waited for in turn, each for up to 60 seconds. Nothing is read, so a
// greeting stays for the caller, and a timeout is not reported.
void WaitAnswered(const std::vector<int>& fds)
{
    for (int fd : fds) {
        pollfd p{fd, POLLIN, 0};
        ::poll(&p, 1, 60000);
    }
}

// Reading byte by byte leaves whatever follows the marker in the socket: from "a<EoM>b" this
// returns "a<EoM>", and "b" waits for the next call.
std::string ReadTextMessage(int fd)
{
    std::string text;
    char c;
    while (text.find("<EoM>") == std::string::npos && ::recv(fd, &c, 1, 0) == 1)
        text += c;
    return text;
}

} // namespace hdtest

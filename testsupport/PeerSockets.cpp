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

namespace hdtest {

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
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        (::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0 && (wait || errno != EINPROGRESS))) {
        ::close(fd);
        return -1;
    }
    timeval limit{static_cast<time_t>(receiveLimit.count()), 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    return fd;
}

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

SilentHost::SilentHost()
{
    listener_ = ListenOn(0, 0);
    if (listener_ < 0)
        return;
    sockaddr_in bound{};
    socklen_t size = sizeof bound;
    if (::getsockname(listener_, reinterpret_cast<sockaddr*>(&bound), &size) != 0)
        return;
    port_ = ntohs(bound.sin_port);
    // The one place of the backlog, taken while it is free.
    filler_ = ConnectFrom("127.0.0.1", port_);
    if (filler_ < 0)
        return;
    // A probe finds no answer for a while (a second is many SYN-ACKs on
    // loopback, and less than the first SYN's resend).
    const int probe = ConnectFrom("127.0.0.1", port_, false);
    if (probe < 0)
        return;
    pollfd p{probe, POLLOUT, 0};
    silent_ = ::poll(&p, 1, 1000) == 0;
    ::close(probe);
}

bool SilentHost::Awaited() const
{
    // "sl local_address rem_address st ...": the remote as 0100007F:PORT
    // (hexadecimal), the state 02 for SYN-SENT.
    char remote[32];
    std::snprintf(remote, sizeof remote, "0100007F:%04X", port_);
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, rem, state;
        fields >> slot >> local >> rem >> state;
        if (rem == remote && state == "02")
            return true;
    }
    return false;
}

SilentHost::~SilentHost()
{
    if (filler_ >= 0)
        ::close(filler_);
    if (listener_ >= 0)
        ::close(listener_);
}

void WaitAnswered(const std::vector<int>& fds)
{
    for (int fd : fds) {
        pollfd p{fd, POLLIN, 0};
        ::poll(&p, 1, 60000);
    }
}

std::string ReadTextMessage(int fd)
{
    std::string text;
    char c;
    while (text.find("<EoM>") == std::string::npos && ::recv(fd, &c, 1, 0) == 1)
        text += c;
    return text;
}

} // namespace hdtest

#include "PeerSockets.h"

#include <arpa/inet.h>
#include <cerrno>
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

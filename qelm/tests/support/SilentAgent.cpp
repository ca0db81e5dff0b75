/*
 * Accepts TCP connections, sends nothing, and counts those it took and those the peer closed. One
 * thread polls the listener and the open connections together; the counters and the stop flag are
 * atomic because the test's thread uses them too. The list of connections is that thread's alone
 * until the destructor has joined it.
 */
#include "SilentAgent.h"

#include <algorithm>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qelmtest {

SilentAgent::SilentAgent(const std::string& address, std::uint16_t port)
{
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    ::inet_pton(AF_INET, address.c_str(), &at.sin_addr);
    socklen_t size = sizeof at;
    if (::bind(m_listener, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || ::listen(m_listener, 64) != 0 ||
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&at), &size) != 0)
        return;
    m_port = ntohs(at.sin_port);
    m_thread = std::thread([this] { Run(); });
}

SilentAgent::~SilentAgent()
{
    m_stop = true;
    // No thread runs when the constructor could not listen.
    if (m_thread.joinable())
        m_thread.join();
    for (int fd : m_open)
        ::close(fd);
    ::close(m_listener);
}

void SilentAgent::Run()
{
    while (!m_stop) {
        std::vector<pollfd> fds{{m_listener, POLLIN, 0}};
        for (int fd : m_open)
            fds.push_back({fd, POLLIN, 0});
        // The 20 ms limit lets the loop notice the stop flag without traffic.
        if (::poll(fds.data(), fds.size(), 20) <= 0)
            continue;
        if (fds[0].revents & POLLIN) {
            const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                m_open.push_back(fd);
                ++m_accepted;
            }
        }
        // Walks the polled copy, so erasing from m_open does not upset the loop; a connection
        // accepted in this round is polled in the next.
        for (std::size_t i = 1; i < fds.size(); ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char byte;
            if (::recv(fds[i].fd, &byte, 1, MSG_DONTWAIT) <= 0) { // the console let go
                ::close(fds[i].fd);
                m_open.erase(std::find(m_open.begin(), m_open.end(), fds[i].fd));
                ++m_closed;
            }
        }
    }
}

} // namespace qelmtest

/*
 * Plays an agent on a loopback TCP port, with one background thread that serves one connection at
 * a time. Run accepts a connection and hands it to Serve, which greets, takes a login and then
 * answers requests until the peer goes, a wait times out or a cut reply ends the talk. The replies
 * are guarded by a mutex, so a test may change them while the agent runs; the login reply has no
 * lock and is to be set before a client connects.
 */
#include "ScriptedAgent.h"

#include <algorithm>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qelmtest {

namespace {

void SendAll(int fd, const std::string& text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        // send may take only part of the text, hence the loop. MSG_NOSIGNAL turns a peer that has
        // gone into an error return instead of a SIGPIPE that would end the test program.
        const ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return;
        done += static_cast<std::size_t>(n);
    }
}

// Reads until `done` holds for what has come; false when the peer went or 20 s passed.
template <class Done>
bool ReadUntil(int fd, std::string& buffer, Done done)
{
    while (!done(buffer)) {
        pollfd p{fd, POLLIN, 0};
        // The limit holds for each wait, so it starts anew with every chunk that comes.
        if (::poll(&p, 1, 20000) <= 0)
            return false;
        char chunk[512];
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0)
            return false;
        buffer.append(chunk, static_cast<std::size_t>(n));
    }
    return true;
}

} // namespace

ScriptedAgent::ScriptedAgent()
{
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    // The port was left 0 for bind, so the system chose one; getsockname tells which.
    socklen_t n = sizeof a;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &n);
    port_ = ntohs(a.sin_port);
    ::listen(listener_, 16);
    // Started last: Run uses the listener at once.
    thread_ = std::thread([this] { Run(); });
}

ScriptedAgent::~ScriptedAgent()
{
    // The flag is set before the shutdown, so that Run sees it when its poll wakes. The listener
    // is closed only after the join, while no thread uses it any more.
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
}

void ScriptedAgent::SetReply(const std::string& request, const std::string& text, bool cut)
{
    std::lock_guard<std::mutex> hold(mutex_);
    replies_[request] = Reply{text, cut};
}

void ScriptedAgent::Run()
{
    while (!stopping_) {
        pollfd p{listener_, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0)
            continue;
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        ++connections_;
        Serve(fd); // one at a time, as the console asks
        ::close(fd);
    }
}

void ScriptedAgent::Serve(int fd)
{
    SendAll(fd, "GENERAL: 0 12345<EoM>");
    std::string buffer;
    // Six bytes or a newline count as a login; what they say is not looked at.
    if (!ReadUntil(fd, buffer, [](const std::string& b) { return b.size() >= 6 || b.find('\n') != std::string::npos; }))
        return;
    SendAll(fd, login_ + "<EoM>");
    if (login_.find("failed") != std::string::npos)
        return;
    for (;;) {
        buffer.clear();
        // "100||" to "102||" end in two bars, "103|<name>|" after its second bar.
        if (!ReadUntil(fd, buffer, [](const std::string& b) {
                return (b.size() >= 2 && b.compare(b.size() - 2, 2, "||") == 0) ||
                       (b.rfind("103|", 0) == 0 && std::count(b.begin(), b.end(), '|') >= 2);
            }))
            return;
        Reply reply{"ERROR: unknown command", false};
        {
            std::lock_guard<std::mutex> hold(mutex_);
            // The key is the whole request with its bars, such as "100||". The reply is copied, so
            // the lock is not held while sending.
            const auto it = replies_.find(buffer);
            if (it != replies_.end())
                reply = it->second;
        }
        if (reply.cut) {
            SendAll(fd, reply.text);
            return;
        }
        SendAll(fd, reply.text + "<EoM>");
    }
}

} // namespace qelmtest

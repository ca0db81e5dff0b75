/*
 * Plays the server end of a connection so that a test can dictate what the agent client meets. The
 * constructor opens a listener on a port the kernel picks and starts one thread; Run accepts there
 * and hands each connection to the script, which talks through an AgentPeer. Notes pass from
 * script to test under a mutex, since the two run on different threads. The destructor ends the
 * thread before the listener closes.
 */
#include "LoopbackAgent.h"

#include "platform/dataroot/DataRoot.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

namespace commtest {

void AgentPeer::Send(const std::string& text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        // MSG_NOSIGNAL makes a write to a closed peer return an error; without it SIGPIPE would
        // end the test process.
        const ssize_t n = ::send(fd_, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return;
        done += static_cast<std::size_t>(n);
    }
}

std::string AgentPeer::Read(int silenceMs, std::size_t max)
{
    std::string text;
    char chunk[4096];
    // The bound is tested between chunks, so the text can pass `max` by up to 4095 bytes.
    while (text.size() < max) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, silenceMs) <= 0)
            break;
        const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n <= 0)
            break;
        text.append(chunk, static_cast<std::size_t>(n));
    }
    return text;
}

std::string AgentPeer::ReadUntil(const std::string& wanted)
{
    std::string text;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    char chunk[4096];
    // The search covers all text so far, so a match split over two chunks is found; the 50 ms
    // polls keep the deadline in view.
    while (text.find(wanted) == std::string::npos && std::chrono::steady_clock::now() < giveUp) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0)
            continue;
        const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n <= 0)
            break;
        text.append(chunk, static_cast<std::size_t>(n));
    }
    return text;
}

bool AgentPeer::PeerClosed(int waitMs)
{
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, waitMs) <= 0)
        return false;
    char c;
    // Only end of stream gives 0. A pending byte is consumed and answers false, so read expected
    // data first.
    return ::recv(fd_, &c, 1, 0) == 0;
}

LoopbackAgent::LoopbackAgent(Script script) : script_(std::move(script))
{
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listener_, 64);
    socklen_t size = sizeof a;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &size);
    // The bind asked for port 0; getsockname has put the kernel's choice into `a`.
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Run(); });
}

LoopbackAgent::~LoopbackAgent()
{
    stop_ = true;
    // Run sees the flag within a 20 ms poll, but a script still running is waited for.
    thread_.join();
    ::close(listener_);
}

std::string LoopbackAgent::Notes()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return notes_;
}

void LoopbackAgent::Note(const std::string& text)
{
    std::lock_guard<std::mutex> lock(mutex_);
    notes_ += text;
}

void LoopbackAgent::Run()
{
    while (!stop_) {
        pollfd p{listener_, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0)
            continue;
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        ++connections_;
        AgentPeer peer(fd);
        script_(peer);
        ::close(fd);
    }
}

void WriteAgentService(std::uint32_t port)
{
    const std::filesystem::path file = hd::ServicesFile();
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file);
    if (port)
        out << "spagent " << port << "/tcp\n";
}

} // namespace commtest

#pragma once
// What every benchmark program that sets up real peers shares: a temporary
// data root of its own, loopback sockets on free ports, programs started with
// their output on /dev/null and stopped again, a wait that polls its
// condition, and a UDP sender of datagrams one at a time, in bursts or until
// a peer shows it is up.
#include "platform/dataroot/DataRoot.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace hd::bench {

// A fresh data root under /tmp ("hd-bench-NAME-…") made the process's
// HELMDECK_HOME, its folders made; removed with everything in it at the end.
class TempDataRoot {
public:
    explicit TempDataRoot(const std::string& name)
    {
        std::string pattern = "/tmp/hd-bench-" + name + "-XXXXXX";
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("no temporary data root");
        path_ = pattern;
        ::setenv("HELMDECK_HOME", pattern.c_str(), 1);
        hd::HelmdeckHome();
    }
    ~TempDataRoot()
    {
        std::error_code ignored;
        if (!kept_)
            std::filesystem::remove_all(path_, ignored);
    }
    TempDataRoot(const TempDataRoot&) = delete;
    TempDataRoot& operator=(const TempDataRoot&) = delete;

    const std::filesystem::path& Path() const { return path_; }
    std::string File(const std::string& name) const { return (path_ / name).string(); }
    // Leaves the data root in place, for a reader to look into.
    void Keep() { kept_ = true; }

private:
    std::filesystem::path path_;
    bool kept_ = false;
};

inline sockaddr_in Loopback(std::uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// A socket of `type` bound to a free loopback port (told in `port`); a
// stream socket listens with `backlog`. -1 when the system refuses.
inline int BindLoopback(int type, std::uint16_t& port, int backlog = SOMAXCONN)
{
    const int fd = ::socket(AF_INET, type, 0);
    sockaddr_in a = Loopback(0);
    socklen_t length = sizeof a;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        (type == SOCK_STREAM && ::listen(fd, backlog) != 0) ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    port = ntohs(a.sin_port);
    return fd;
}

// A loopback port free a moment ago, for a peer to take.
inline std::uint16_t FreePort(int type = SOCK_STREAM)
{
    std::uint16_t port = 0;
    const int fd = BindLoopback(type, port);
    if (fd >= 0)
        ::close(fd);
    return port;
}

// A connection to a loopback port, or -1.
inline int Connect(std::uint32_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in a = Loopback(static_cast<std::uint16_t>(port));
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A one-line message as the agents send it: the whole text, then the end of
// the sending side; false when it could not be sent.
inline bool SendLine(int fd, const std::string& text)
{
    return ::send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size()) &&
           ::shutdown(fd, SHUT_WR) == 0;
}

// The receiver's answer to a message sent with SendLine: true for its
// orderly close ("taken"), false for a reset or an error.
inline bool AwaitOrderlyClose(int fd)
{
    for (;;) {
        char reply[64];
        const ssize_t n = ::recv(fd, reply, sizeof reply, 0);
        if (n == 0)
            return true;
        if (n < 0 && errno != EINTR)
            return false;
    }
}

inline bool Accepts(std::uint32_t port)
{
    const int fd = Connect(port);
    if (fd >= 0)
        ::close(fd);
    return fd >= 0;
}

// Polls `done` every 10 ms, 500 times at the most; its last answer.
template <typename Done>
bool Await(Done done)
{
    for (int i = 0; i < 500; ++i) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

// Starts a program (looked up in PATH when the name has no slash) with
// standard output and error on /dev/null (or appended to `output`); `passed`
// descriptors of the caller become the child's descriptors of the same
// numbers (first: the caller's, second: the child's). -1 on failure.
inline pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::pair<int, int>>& passed = {},
                   const std::string& output = "/dev/null")
{
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    for (const auto& [from, to] : passed)
        posix_spawn_file_actions_adddup2(&actions, from, to);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Ends a program started by Spawn and reaps it.
inline void Stop(pid_t pid)
{
    if (pid <= 0)
        return;
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
}

// A program started by Spawn, stopped and reaped when the holder goes.
class Child {
public:
    Child() = default;
    explicit Child(pid_t pid) : pid_(pid) {}
    ~Child() { Stop(pid_); }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    Child& operator=(pid_t pid)
    {
        Stop(pid_);
        pid_ = pid;
        return *this;
    }
    pid_t Pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};

// zqsim serving the data root's controllers, up once its control socket is there.
inline pid_t StartZqsim(const std::string& program)
{
    const pid_t pid = Spawn({program, "serve"});
    Await([] { return std::filesystem::exists(hd::DataPath("run/zqsim.ctl")); });
    return pid;
}

// Datagrams to a loopback UDP port.
class UdpSender {
public:
    explicit UdpSender(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_DGRAM, 0)), to_(Loopback(port)) {}
    ~UdpSender() { ::close(fd_); }
    UdpSender(const UdpSender&) = delete;
    UdpSender& operator=(const UdpSender&) = delete;

    bool Send(const char* data, std::size_t size)
    {
        return ::sendto(fd_, data, size, 0, reinterpret_cast<const sockaddr*>(&to_), sizeof to_) ==
               static_cast<ssize_t>(size);
    }
    template <typename Bytes>
    bool Send(const Bytes& datagram)
    {
        return Send(reinterpret_cast<const char*>(datagram.data()), datagram.size());
    }
    // `count` copies as fast as the socket takes them.
    template <typename Bytes>
    void Burst(const Bytes& datagram, int count)
    {
        for (int i = 0; i < count; ++i)
            Send(datagram);
    }
    // One copy every 10 ms until the peer shows it is up (`up`, polled).
    template <typename Bytes, typename Up>
    bool Probe(const Bytes& datagram, Up up)
    {
        return Await([&] { return up() || (Send(datagram), false); });
    }

private:
    int fd_;
    sockaddr_in to_;
};

} // namespace hd::bench

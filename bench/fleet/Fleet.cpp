/*
 * Sets up a private network full of loopback hosts and runs one forked process that plays the
 * agent on all of them. The calls depend on their order: the shared tallies are mapped before the
 * fork, the namespace is entered before the listener is opened, and only then is the responder
 * started. In the child a single epoll loop accepts connections, parses requests and queues late
 * answers by due time. The parent learns of all this only through the atomics of FleetTallies,
 * which both processes map.
 */
#include "bench/fleet/Fleet.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <memory>
#include <new>
#include <random>
#include <set>
#include <unordered_map>

namespace hd::bench::fleet {

// Whole milliseconds, rounded down: 2 s and 345678901 ns give 2345. The cast comes before the
// multiplication so that the product is 64 bits wide.
std::int64_t NowMs()
{
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<std::int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

std::vector<Host> MakeHosts(unsigned row, int count, bool withFaults)
{
    std::vector<Host> hosts;
    hosts.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        // 254 hosts to a third octet: neither .0 nor .255 is a host's.
        const unsigned c = static_cast<unsigned>(i) / 254, d = static_cast<unsigned>(i) % 254 + 1;
        Host h;
        // Host byte order, the form FleetTallies::Of expects. Row 1 with i = 300 gives c = 1 and d
        // = 47, so 127.11.1.47.
        h.value = (127u << 24) | ((kFirstBlock + row) << 16) | (c << 8) | d;
        h.address = "127." + std::to_string(kFirstBlock + row) + "." + std::to_string(c) + "." + std::to_string(d);
        // The two faults never meet in one host: a dark index ends in 9, a slow one in 50. Of 1000
        // hosts 100 are dark and 10 slow; a row of 50 or fewer has no slow one.
        h.dark = withFaults && i % 10 == 9;
        h.slow = withFaults && i % 100 == 50;
        hosts.push_back(std::move(h));
    }
    return hosts;
}

// ------------------------------------------------------------ the namespace

namespace {

constexpr const char* kDarkLink = "hdfleet0";
constexpr const char* kDarkPeer = "hdfleet1";
constexpr const char* kDarkGateway = "169.254.77.1";
constexpr const char* kDarkLocal = "169.254.77.2/30";
constexpr const char* kNobodysMac = "02:00:5e:00:77:01"; // locally administered, on no card

// The flush makes the write happen before the state is read, so a refusal by a /proc file shows in
// the result. A file that did not open gives false as well.
bool WriteText(const std::string& path, const std::string& text)
{
    std::ofstream out(path);
    out << text;
    out.flush();
    return static_cast<bool>(out);
}

// Goes through the shell and waits for the command to end. The command's own output is dropped, so
// `error` names only the command; on success it is left alone.
bool Run(const std::string& command, std::string& error)
{
    if (std::system((command + " > /dev/null 2>&1").c_str()) == 0)
        return true;
    error = "'" + command + "' failed";
    return false;
}

} // namespace

bool EnterFleetNamespace(const std::vector<std::string>& darkAddresses, std::string& error)
{
    if (::unshare(CLONE_NEWNET) != 0) {
        // Without the right to make one, a user namespace of our own brings it.
        const uid_t uid = ::getuid();
        // Both ids are read before the unshare: inside a new user namespace with no maps yet, the
        // calls would return the overflow ids instead.
        const gid_t gid = ::getgid();
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
            error = std::string("no network namespace of our own (needs root or user namespaces): ") +
                    std::strerror(errno);
            return false;
        }
        // The kernel refuses an unprivileged process's gid_map until setgroups is denied, so this
        // write goes first.
        WriteText("/proc/self/setgroups", "deny");
        // Each map is one line of inside id, outside id and length: "0 1000 1" makes user 1000
        // root within the namespace, which the ip commands below need.
        if (!WriteText("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n") ||
            !WriteText("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n")) {
            error = "the user namespace's identity maps could not be written";
            return false;
        }
    }
    // Each step builds on the one before, and the first failure ends the chain. Both ends of the
    // veth pair must be up for the link to have a carrier. The permanent neighbour entry spares
    // the address lookup, so packets leave for a card that does not exist and a connection attempt
    // hangs instead of being refused as unreachable.
    if (!Run("ip link set lo up", error) ||
        !Run(std::string("ip link add ") + kDarkLink + " type veth peer name " + kDarkPeer, error) ||
        !Run(std::string("ip link set ") + kDarkLink + " up", error) ||
        !Run(std::string("ip link set ") + kDarkPeer + " up", error) ||
        !Run(std::string("ip addr add ") + kDarkLocal + " dev " + kDarkLink, error) ||
        !Run(std::string("ip neigh replace ") + kDarkGateway + " lladdr " + kNobodysMac + " dev " + kDarkLink +
                 " nud permanent",
             error))
        return false;
    // Loopback addresses may leave by this link; the backlog takes a burst of
    // thousands of connections.
    if (!WriteText(std::string("/proc/sys/net/ipv4/conf/") + kDarkLink + "/route_localnet", "1\n")) {
        error = "route_localnet of the dark link could not be set";
        return false;
    }
    // The result is not checked: without the larger backlog the fleet still works, with fewer
    // connections waiting to be accepted.
    WriteText("/proc/sys/net/core/somaxconn", "65535\n");
    // An array and not a pointer to a literal, because mkstemp writes the final name over the X's.
    char batch[] = "/tmp/hd-bench-fleet-routes-XXXXXX";
    const int fd = ::mkstemp(batch);
    if (fd < 0) {
        error = "no file for the routes";
        return false;
    }
    std::string routes;
    for (const std::string& address : darkAddresses)
        routes += "route add " + address + "/32 via " + kDarkGateway + " dev " + kDarkLink + " table local\n";
    const bool written = ::write(fd, routes.data(), routes.size()) == static_cast<ssize_t>(routes.size());
    ::close(fd);
    const bool routed = written && Run(std::string("ip -batch ") + batch, error);
    ::unlink(batch);
    // Run has filled `error` if ip failed; an empty one means the write to the file fell short and
    // ip was not started.
    if (!routed && error.empty())
        error = "the routes could not be written";
    return routed;
}

// ------------------------------------------------------------ the tallies

HostTally* FleetTallies::Of(std::uint32_t address)
{
    if ((address >> 24) != 127)
        return nullptr;
    const unsigned block = (address >> 16) & 0xFF;
    if (block < kFirstBlock || block >= kFirstBlock + kMaxRows)
        return nullptr;
    return &hosts[(block - kFirstBlock) * kHostsPerBlock + (address & 0xFFFF)];
}

// Connections still open keep the number of the phase they began in, so Readable does not count
// their end in the new one.
void FleetTallies::NextPhase()
{
    for (HostTally& h : hosts) {
        h.greeted = 0;
        h.exchanges = 0;
        h.lastDoneMs = 0;
    }
    ++phase;
}

FleetTallies& SharedTallies()
{
    // Mapped once, at the first call, which must come before the fork for the child to inherit the
    // same pages. The placement new runs the members' initialisers in that memory.
    static FleetTallies* tallies = [] {
        void* memory =
            ::mmap(nullptr, sizeof(FleetTallies), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED)
            throw std::bad_alloc();
        return new (memory) FleetTallies;
    }();
    return *tallies;
}

// ------------------------------------------------------------ the responder

namespace {

// One connection as spagent serves it: greeting, login, requests.
struct Connection {
    int fd = -1;
    HostTally* tally = nullptr;
    // Copied from the tallies at accept and compared again when the client closes.
    std::uint32_t phase = 0;
    bool slow = false;
    bool loggedIn = false;
    bool answered = false; // the status went out
    // Bytes received but not yet consumed; a request may arrive in pieces or several at once.
    std::string in;
};

// One thread owns all connections and the queue of late answers, so neither needs a lock; only the
// tallies are seen by another process.
class Responder {
public:
    Responder(FleetTallies& tallies, std::set<std::uint32_t> slow) : tallies_(tallies), slow_(std::move(slow)) {}

    int Run(int listener)
    {
        epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
        epoll_event e{};
        e.events = EPOLLIN;
        e.data.fd = listener;
        ::epoll_ctl(epoll_, EPOLL_CTL_ADD, listener, &e);
        // Set once the listener is watched; StartResponder waits for it.
        tallies_.ready = 1;
        std::vector<epoll_event> events(1024);
        for (;;) {
            const int wait = NextWait();
            // An interrupted wait gives n = -1, which skips the loop below but still reaches
            // AnswerDue. Descriptors beyond the 1024 that fit are reported by the next call.
            const int n = ::epoll_wait(epoll_, events.data(), static_cast<int>(events.size()), wait);
            if (n < 0 && errno != EINTR)
                return 1;
            for (int i = 0; i < n; ++i) {
                if (events[i].data.fd == listener)
                    Accept(listener);
                else
                    Readable(events[i].data.fd);
            }
            AnswerDue();
        }
    }

private:
    // The timeout for epoll_wait: endless with nothing queued, 0 when an answer is overdue,
    // otherwise at most a second. An answer 25000 ms away just takes several rounds.
    int NextWait() const
    {
        if (due_.empty())
            return -1;
        const std::int64_t left = due_.begin()->first - NowMs();
        return left <= 0 ? 0 : static_cast<int>(std::min<std::int64_t>(left, 1000));
    }

    void Accept(int listener)
    {
        // Takes every waiting connection until accept4 fails, as it does on the non-blocking
        // listener once none is left.
        for (;;) {
            const int fd = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0)
                return;
            // The listener is bound to all addresses, so the connection's local address is what
            // tells which host of the fleet was called.
            sockaddr_in local{};
            socklen_t length = sizeof local;
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
            const std::uint32_t address = ntohl(local.sin_addr.s_addr);
            HostTally* tally = tallies_.Of(address);
            if (!tally) {
                ::close(fd);
                continue;
            }
            auto c = std::make_unique<Connection>();
            c->fd = fd;
            c->tally = tally;
            c->phase = tallies_.phase;
            c->slow = slow_.count(address) != 0;
            ++tally->greeted;
            ++tallies_.openConnections;
            const std::string greeting = "GENERAL: 2 " + std::to_string(challenges_(random_)) + "<EoM>";
            Send(*c, greeting);
            epoll_event e{};
            e.events = EPOLLIN | EPOLLRDHUP;
            e.data.fd = fd;
            ::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &e);
            connections_[fd] = std::move(c);
        }
    }

    static void Send(Connection& c, const std::string& text)
    {
        // Replies are short: the socket's empty buffer takes each whole.
        (void)::send(c.fd, text.data(), text.size(), MSG_NOSIGNAL);
    }

    void Readable(int fd)
    {
        auto it = connections_.find(fd);
        if (it == connections_.end())
            return;
        // This reference dies with Close, which frees the Connection; nothing may use it
        // afterwards.
        Connection& c = *it->second;
        char buffer[2048];
        for (;;) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n > 0) {
                c.in.append(buffer, static_cast<std::size_t>(n));
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                break;
            if (n < 0 && errno == EINTR)
                continue;
            // The client closed: an exchange whose status went out is done.
            if (c.answered && c.phase == tallies_.phase) {
                // The time is stored before the count is raised, so a reader that sees the
                // exchange counted also finds its time.
                c.tally->lastDoneMs = NowMs();
                ++c.tally->exchanges;
            }
            Close(fd);
            return;
        }
        Parse(c);
        if (c.in.size() > 4096) // no request of the exchange is this long
            Close(fd);
    }

    // Consumes whatever is complete in the buffer and leaves the rest for the next read. Login and
    // first request may come in one piece: "1     103|a|" loses its first 6 bytes here and the
    // loop then finds the request.
    void Parse(Connection& c)
    {
        if (!c.loggedIn) {
            // "<level>" and five blanks, or "<level> <passkey> \n", or an end mark.
            std::size_t end = c.in.find("     ");
            std::size_t used = end == std::string::npos ? end : end + 5;
            if (used == std::string::npos && (end = c.in.find('\n')) != std::string::npos)
                used = end + 1;
            if (used == std::string::npos && (end = c.in.find("<EoM>")) != std::string::npos)
                used = end + 5;
            if (used == std::string::npos)
                return;
            c.in.erase(0, used);
            c.loggedIn = true;
            Send(c, "Login accepted<EoM>");
        }
        for (;;) {
            // A request ends at its end mark or, without one, at its second '|'.
            std::string request;
            const std::size_t mark = c.in.find("<EoM>");
            // An end mark anywhere in the buffer takes precedence over the bars, and all text
            // before it is one request. Without one, "103|a|" has its second bar at 5 and yields 6
            // bytes.
            if (mark != std::string::npos) {
                request = c.in.substr(0, mark);
                c.in.erase(0, mark + 5);
            } else {
                const std::size_t first = c.in.find('|');
                const std::size_t second = first == std::string::npos ? first : c.in.find('|', first + 1);
                if (second == std::string::npos)
                    return;
                request = c.in.substr(0, second + 1);
                c.in.erase(0, second + 1);
            }
            Answer(c, request);
        }
    }

    void Answer(Connection& c, const std::string& request)
    {
        // With no bar, find gives npos and the whole request is the code.
        const std::string code = request.substr(0, request.find('|'));
        if (code == "103") {
            if (c.slow) {
                // `answered` stays false until AnswerDue sends the status, so a client that gives
                // up earlier is not counted as an exchange.
                due_.emplace(NowMs() + kSlowAnswerMs, c.fd);
                return;
            }
            Send(c, std::string(kGoodStatus) + "<EoM>");
            c.answered = true;
        } else if (code == "100") {
            Send(c, "Helmdeck Text Agent, Version 2.2<EoM>");
        } else if (code == "101") {
            Send(c, "fleet Linux bench x86_64<EoM>");
        } else if (code == "102") {
            Send(c, std::string("1 ") + kSubsystemName + ",ZQ410,ZQ410,1.00,2 <EoM>");
        } else {
            Send(c, "Unknown command<EoM>");
        }
    }

    // The queue is sorted by time, so the loop stops at the first answer still in the future.
    void AnswerDue()
    {
        const std::int64_t now = NowMs();
        while (!due_.empty() && due_.begin()->first <= now) {
            const int fd = due_.begin()->second;
            due_.erase(due_.begin());
            auto it = connections_.find(fd);
            if (it == connections_.end())
                continue;
            Send(*it->second, std::string(kGoodStatus) + "<EoM>");
            it->second->answered = true;
        }
    }

    void Close(int fd)
    {
        ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
        ::close(fd);
        connections_.erase(fd);
        --tallies_.openConnections;
        // A due answer for a closed descriptor is skipped; a new connection
        // reusing the number is not answered early, since its entry goes.
        for (auto it = due_.begin(); it != due_.end();)
            it = it->second == fd ? due_.erase(it) : std::next(it);
    }

    FleetTallies& tallies_;
    std::set<std::uint32_t> slow_;
    int epoll_ = -1;
    std::unordered_map<int, std::unique_ptr<Connection>> connections_;
    // Due time to descriptor; a multimap, since many answers can fall due in the same millisecond.
    std::multimap<std::int64_t, int> due_;
    std::mt19937 random_{std::random_device{}()};
    std::uniform_int_distribution<int> challenges_{2, 0x7FFFFFFF};
};

} // namespace

pid_t StartResponder(FleetTallies& tallies, const std::vector<std::uint32_t>& slowAddresses, std::string& error)
{
    // Opened before the fork so that a port in use is reported to the caller through `error`. The
    // socket belongs to the network namespace the process is in at this moment.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = htons(kAgentPort);
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0 ||
        ::listen(listener, 65535) != 0) {
        error = std::string("the responder cannot listen on port ") + std::to_string(kAgentPort) + ": " +
                std::strerror(errno);
        if (listener >= 0)
            ::close(listener);
        return -1;
    }
    // Cleared before the fork; a 1 left from an earlier start would end the wait below too soon.
    tallies.ready = 0;
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Room for every host's connection at once.
        rlimit limit{65536, 65536};
        // Raising the hard limit takes privilege; when refused, the soft limit goes up to the hard
        // one already in force. Only the child is affected.
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0 && ::getrlimit(RLIMIT_NOFILE, &limit) == 0) {
            limit.rlim_cur = limit.rlim_max;
            ::setrlimit(RLIMIT_NOFILE, &limit);
        }
        Responder responder(tallies, std::set<std::uint32_t>(slowAddresses.begin(), slowAddresses.end()));
        // _Exit skips the exit handlers and stdio buffers inherited from the parent, whose pending
        // output would otherwise be written twice.
        std::_Exit(responder.Run(listener));
    }
    ::close(listener);
    if (pid < 0) {
        error = "the responder could not be started";
        return -1;
    }
    while (!tallies.ready) {
        int status = 0;
        // Without this check a child that died before setting `ready` would leave the parent
        // waiting forever. It also reaps the child.
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            error = "the responder ended at its start";
            return -1;
        }
        ::usleep(1000);
    }
    return pid;
}

} // namespace hd::bench::fleet

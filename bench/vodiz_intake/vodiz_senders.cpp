// "vodiz" messages end to end, as agents meet the service: the whole
// EventWarden program, on a console database that knows the senders' hosts
// (so every message is kept in the journal before it is acknowledged), fed by
// several senders, each a host of its own, that send one message per
// connection and wait for the service's answer as the agent's forwarder does
// (an orderly close is taken for "kept"; a reset or an error for "not
// delivered"). Beside it, the same senders feed a peer that does the least the
// same guarantee asks: it reads each line, keeps what it read with one write
// and one fdatasync, and then closes those connections in order.
//
//   bench_vodiz_senders [--program path/to/EventWarden] [--messages 4000] [--senders 4] [--window 1,8] [--rounds 3]
//
// --window N lets each sender have N messages waiting for their answers (a
// sender with several subsystems' events at once); 1 is the agent's way. A
// list measures each in turn.
//
// For each round and receiver: messages acknowledged a second (from the first
// send to the last answer), messages handled a second (until the service's
// journal holds no open event; the peer has handled what it acknowledged),
// and the receiver's fdatasync and fsync calls per message, counted by `perf
// stat` on its syscall tracepoints (or "-" when perf cannot count them); then
// the service's rate against the peer's. Exits 1 when it could not measure, 2
// when a message was not acknowledged or not handled.
#include "bench/BenchRig.h"

#include "platform/dao/Dao.h"
#include "platform/dataroot/DataRoot.h"
#include "qelm/db/ConsoleDb.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

std::string g_program = EVENTWARDEN_PROGRAM;

// A connection to the loopback port from 127.0.0.<1 + sender>, or -1: each
// sender is a host of its own, as each agent is.
int ConnectFrom(int sender, std::uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    const int on = 1;
    ::setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &on, sizeof on);
    sockaddr_in from = hd::bench::Loopback(0);
    from.sin_addr.s_addr = htonl(0x7F000001u + static_cast<std::uint32_t>(sender));
    const sockaddr_in to = hd::bench::Loopback(port);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0 ||
        ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// One message, answered: true for an orderly close, false for a reset or an
// error.
bool SendOne(int sender, std::uint16_t port, const std::string& text)
{
    const int fd = ConnectFrom(sender, port);
    if (fd < 0)
        return false;
    const bool taken = hd::bench::SendLine(fd, text) && hd::bench::AwaitOrderlyClose(fd);
    ::close(fd);
    return taken;
}

// A message on its way: connected, sent, its answer not yet read; -1 when
// it could not be sent.
int SendAhead(int sender, std::uint16_t port, const std::string& text)
{
    const int fd = ConnectFrom(sender, port);
    if (fd >= 0 && !hd::bench::SendLine(fd, text)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A sender: the messages numbered by `next` until `messages`, one a
// connection, with at most `window` of them waiting for their answer (1: each
// waits for its answer before the next is sent, as the agent's forwarder does).
void Send(std::uint16_t port, int sender, int window, int messages, std::atomic<int>& next,
          std::atomic<int>& acked, std::atomic<int>& reset)
{
    const auto text = [&](int i) {
        return "local" + std::to_string(sender) + " ctl" + std::to_string(i % 4) + " 20000002000\n";
    };
    if (window <= 1) {
        for (int i; (i = next++) < messages;)
            (SendOne(sender, port, text(i)) ? acked : reset)++;
        return;
    }
    std::vector<pollfd> waiting;
    bool more = true;
    while (more || !waiting.empty()) {
        while (more && static_cast<int>(waiting.size()) < window) {
            const int i = next++;
            if (i >= messages) {
                more = false;
                break;
            }
            const int fd = SendAhead(sender, port, text(i));
            if (fd < 0)
                reset++;
            else
                waiting.push_back({fd, POLLIN, 0});
        }
        if (waiting.empty())
            continue;
        if (::poll(waiting.data(), waiting.size(), -1) < 0 && errno != EINTR)
            break;
        for (std::size_t k = 0; k < waiting.size();) {
            if (waiting[k].revents == 0) {
                ++k;
                continue;
            }
            char reply[64];
            const ssize_t n = ::recv(waiting[k].fd, reply, sizeof reply, MSG_DONTWAIT);
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
                waiting[k].revents = 0;
                ++k;
                continue;
            }
            (n == 0 ? acked : reset)++;
            ::close(waiting[k].fd);
            waiting[k] = waiting.back();
            waiting.pop_back();
        }
    }
}

std::string LoadText()
{
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}

// `perf stat` counting the program's fdatasync and fsync calls until it is
// told to end.
class SyncCounter {
public:
    SyncCounter(pid_t pid, const fs::path& out) : out_(out)
    {
        pid_ = hd::bench::Spawn({"perf", "stat", "-x", ",", "-o", out.string(), "-e",
                                 "syscalls:sys_enter_fdatasync,syscalls:sys_enter_fsync", "-p",
                                 std::to_string(pid)});
        // perf attaches in a moment; a message sent before would go uncounted.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    // The calls counted, or -1 when perf could not count them.
    long End()
    {
        if (pid_ <= 0)
            return -1;
        ::kill(pid_, SIGINT);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        std::ifstream in(out_);
        long total = -1;
        for (std::string line; std::getline(in, line);) {
            if (line.find("syscalls:sys_enter_f") == std::string::npos)
                continue;
            const long n = std::atol(line.c_str());
            if (line[0] >= '0' && line[0] <= '9')
                total = (total < 0 ? 0 : total) + n;
        }
        return total;
    }
    ~SyncCounter()
    {
        if (pid_ > 0)
            End();
    }

private:
    fs::path out_;
    pid_t pid_ = -1;
};

// The peer beside the service: the least a receiver does for the same
// guarantee. One thread reads every connection to its line, appends what a
// pass read to its journal with one write and one fdatasync, and only then
// closes those connections in order. It runs in a process of its own until it
// is killed.
[[noreturn]] void RunPeer(int listening, const fs::path& journal)
{
    const int file = ::open(journal.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
    const int poller = ::epoll_create1(EPOLL_CLOEXEC);
    ::fcntl(listening, F_SETFL, ::fcntl(listening, F_GETFL) | O_NONBLOCK);
    epoll_event watch{};
    watch.events = EPOLLIN;
    watch.data.fd = listening;
    ::epoll_ctl(poller, EPOLL_CTL_ADD, listening, &watch);
    std::vector<int> read;
    std::string lines;
    epoll_event ready[256];
    for (;;) {
        const int n = ::epoll_wait(poller, ready, 256, -1);
        for (int i = 0; i < n; ++i) {
            const int fd = ready[i].data.fd;
            if (fd == listening) {
                for (int c; (c = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK)) >= 0;) {
                    epoll_event e{};
                    e.events = EPOLLIN | EPOLLRDHUP;
                    e.data.fd = c;
                    ::epoll_ctl(poller, EPOLL_CTL_ADD, c, &e);
                }
                continue;
            }
            char buffer[1024];
            const ssize_t got = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (got < 0 && errno == EAGAIN)
                continue;
            ::epoll_ctl(poller, EPOLL_CTL_DEL, fd, nullptr);
            if (got > 0) {
                lines.append(buffer, static_cast<std::size_t>(got));
                read.push_back(fd);
            } else {
                ::close(fd);
            }
        }
        if (read.empty())
            continue;
        if (file < 0 || ::write(file, lines.data(), lines.size()) != static_cast<ssize_t>(lines.size()) ||
            ::fdatasync(file) != 0)
            ::_exit(3);
        lines.clear();
        for (const int fd : read)
            ::close(fd);
        read.clear();
    }
}

} // namespace

int main(int argc, char** argv)
{
    int messages = 4000;
    int senders = 4;
    int rounds = 3;
    std::vector<int> windows{1, 8};
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--program")
            g_program = argv[i + 1];
        else if (option == "--messages")
            messages = std::max(1, std::atoi(argv[i + 1]));
        else if (option == "--senders")
            senders = std::max(1, std::atoi(argv[i + 1]));
        else if (option == "--window") {
            windows.clear();
            std::stringstream list(argv[i + 1]);
            for (std::string item; std::getline(list, item, ',');)
                windows.push_back(std::max(1, std::atoi(item.c_str())));
        }
        else if (option == "--rounds")
            rounds = std::max(1, std::atoi(argv[i + 1]));
    }
    const hd::bench::TempDataRoot home("vodizsend");
    const fs::path root = home.Path();
    fs::create_directories(root / "etc");
    const std::uint16_t port = hd::bench::FreePort(SOCK_STREAM);
    std::ofstream(root / "etc" / "services") << "vodiz " << port << "/tcp\n";
    ::setenv("HELMDECK_SNMP_TRAP_PORT", std::to_string(hd::bench::FreePort(SOCK_DGRAM)).c_str(), 1);
    ::unsetenv("NOTIFY_SOCKET");
    // The senders' hosts are known: their messages are kept in the journal.
    const std::string db = (root / "qelm2.mdb").string();
    qelm::db::CreateConsoleDatabase(db);
    {
        CDaoDatabase d;
        d.Open(db);
        for (int sender = 0; sender < senders; ++sender) {
            const LONG address = static_cast<LONG>(0x7F000001 + sender);
            const std::string alias = "local" + std::to_string(sender);
            d.Execute("INSERT INTO [Host] ([IpAddress], [Alias], [LongName], [FolderId], [Number]) "
                      "VALUES (?, ?, ?, 1, ?)",
                      {address, alias, alias + ".example.org", LONG(sender + 1)});
            for (int s = 0; s < 4; ++s)
                d.Execute("INSERT INTO [Subsystem] ([HostIpAddress], [Name], [Number]) VALUES (?, ?, ?)",
                          {address, "ctl" + std::to_string(s), LONG(s)});
        }
        d.Close();
    }
    // The peer, in a process of its own, started before any thread is.
    std::uint16_t peerPort = 0;
    const int peerListening = hd::bench::BindLoopback(SOCK_STREAM, peerPort);
    if (peerListening < 0) {
        std::fprintf(stderr, "bench_vodiz_senders: NOT MEASURED: the peer found no port\n");
        return 1;
    }
    const pid_t peerPid = ::fork();
    if (peerPid == 0)
        RunPeer(peerListening, root / "peer.jnl");
    ::close(peerListening);
    hd::bench::Child peer(peerPid);
    const int out = ::open((root / "EventWarden.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    hd::bench::Child warden(hd::bench::Spawn({g_program, "-debug"}, {{out, 1}, {out, 2}}));
    ::close(out);
    // A loaded machine may take a while to start it.
    const auto listens = [&] {
        for (int i = 0; i < 12; ++i)
            if (hd::bench::Await([&] { return hd::bench::Accepts(port); }))
                return true;
        return false;
    };
    if (warden.Pid() <= 0 || !listens()) {
        std::fprintf(stderr, "bench_vodiz_senders: NOT MEASURED: %s did not listen on its port\n", g_program.c_str());
        return 1;
    }
    const fs::path journal = root / "EventWarden.jnl";
    const auto journalEmpty = [&] {
        std::error_code ec;
        return fs::file_size(journal, ec) == 0 && !ec;
    };
    hd::bench::Await(journalEmpty); // the probe's event

    struct Figures {
        bool measured = false;
        double handledRate = 0;
    };
    // One round against one receiver; `handled` tells when it has handled
    // every message it acknowledged.
    const auto measure = [&](int window, int round, const char* name, pid_t pid, std::uint16_t to,
                             const std::function<bool()>& handled) {
        const std::string load = LoadText();
        SyncCounter counter(pid, root / ("perf-" + std::string(name) + std::to_string(window) + "-" +
                                         std::to_string(round) + ".txt"));
        std::atomic<int> next{0};
        std::atomic<int> acked{0};
        std::atomic<int> reset{0};
        const auto start = Clock::now();
        std::vector<std::thread> threads;
        for (int s = 0; s < senders; ++s)
            threads.emplace_back([&, s] { Send(to, s, window, messages, next, acked, reset); });
        for (auto& t : threads)
            t.join();
        const double ackSeconds = std::chrono::duration<double>(Clock::now() - start).count();
        const auto limit = Clock::now() + std::chrono::seconds(120);
        while (!handled() && Clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const bool all = handled();
        const double handledSeconds = std::chrono::duration<double>(Clock::now() - start).count();
        // The ends of the last events may wait for their sync a while.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const long syncs = counter.End();
        char syncText[32] = "-";
        char perMessage[32] = "-";
        if (syncs >= 0) {
            std::snprintf(syncText, sizeof syncText, "%ld", syncs);
            std::snprintf(perMessage, sizeof perMessage, "%.2f", static_cast<double>(syncs) / messages);
        }
        Figures f;
        f.measured = all && reset == 0;
        f.handledRate = messages / handledSeconds;
        char handledRate[32] = "NOT ALL";
        if (all)
            std::snprintf(handledRate, sizeof handledRate, "%.0f", f.handledRate);
        std::printf("%-6d %-11s %8d %7d %10.0f %10s %9s %9s  %s\n", round, name, acked.load(), reset.load(),
                    acked / ackSeconds, handledRate, syncText, perMessage, load.c_str());
        std::fflush(stdout);
        return f;
    };
    int rc = 0;
    for (const int window : windows) {
        const std::string way = window <= 1 ? std::string("each waiting for its answer")
                                            : "up to " + std::to_string(window) + " a sender waiting for their answers";
        std::printf("vodiz end to end: %d senders, %s, %d messages a round, one connection each, journal in %s\n",
                    senders, way.c_str(), messages, root.c_str());
        std::printf("%-6s %-11s %8s %7s %10s %10s %9s %9s  %s\n", "round", "receiver", "acked", "reset", "acked/s",
                    "handled/s", "syncs", "syncs/msg", "load");
        std::vector<double> ratios;
        for (int round = 1; round <= rounds; ++round) {
            // Handled: the journal holds no open event (it is cut back then).
            const Figures service = measure(window, round, "EventWarden", warden.Pid(), port, journalEmpty);
            // The peer handles a message once it has acknowledged it.
            const Figures least = measure(window, round, "peer", peer.Pid(), peerPort, [] { return true; });
            if (!service.measured || !least.measured)
                rc = 2;
            else
                ratios.push_back(service.handledRate / least.handledRate);
        }
        if (!ratios.empty()) {
            std::sort(ratios.begin(), ratios.end());
            std::printf("EventWarden handles %.2f of the peer's rate (median of %zu rounds)\n",
                        ratios[ratios.size() / 2], ratios.size());
        }
    }
    return rc;
}

// "vodiz" messages end to end, as agents meet the service: the whole
// EventWarden program, on a console database that knows the senders' host
// (so every message is kept in the journal before it is acknowledged), fed by
// several senders that each send one message per connection and wait for the
// service's answer as the agent's forwarder does (an orderly close is taken
// for "kept"; a reset or an error for "not delivered").
//
//   bench_vodiz_senders [--program path/to/EventWarden] [--messages 4000] [--senders 4] [--rounds 3]
//
// For each round: messages acknowledged a second (from the first send to the
// last answer), messages handled a second (until the journal holds no open
// event), and the service's fdatasync and fsync calls per message, counted by
// `perf stat` on its syscall tracepoints (or "-" when perf cannot count them).
// Exits 1 when it could not measure, 2 when a message was not acknowledged.
#include "bench/BenchRig.h"

#include "platform/dao/Dao.h"
#include "platform/dataroot/DataRoot.h"
#include "qelm/db/ConsoleDb.h"

#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

std::string g_program = EVENTWARDEN_PROGRAM;

// One message, answered: 1 for an orderly close, 0 for a reset or an error.
int SendOne(std::uint16_t port, const std::string& text)
{
    const int fd = hd::bench::Connect(port);
    if (fd < 0)
        return 0;
    bool ok = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size()) &&
              ::shutdown(fd, SHUT_WR) == 0;
    bool closed = false;
    while (ok && !closed) {
        char reply[64];
        const ssize_t n = ::recv(fd, reply, sizeof reply, 0);
        if (n == 0)
            closed = true;
        else if (n < 0 && errno == EINTR)
            continue;
        else
            ok = n > 0;
    }
    ::close(fd);
    return ok && closed ? 1 : 0;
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

} // namespace

int main(int argc, char** argv)
{
    int messages = 4000;
    int senders = 4;
    int rounds = 3;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--program")
            g_program = argv[i + 1];
        else if (option == "--messages")
            messages = std::max(1, std::atoi(argv[i + 1]));
        else if (option == "--senders")
            senders = std::max(1, std::atoi(argv[i + 1]));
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
    // The senders' host is known: its messages are kept in the journal.
    const std::string db = (root / "qelm2.mdb").string();
    qelm::db::CreateConsoleDatabase(db);
    {
        CDaoDatabase d;
        d.Open(db);
        d.Execute("INSERT INTO [Host] ([IpAddress], [Alias], [LongName], [FolderId], [Number]) VALUES (?, ?, ?, 1, 1)",
                  {LONG{0x7F000001}, "local", "local.example.org"});
        for (int s = 0; s < 4; ++s)
            d.Execute("INSERT INTO [Subsystem] ([HostIpAddress], [Name], [Number]) VALUES (?, ?, ?)",
                      {LONG{0x7F000001}, "ctl" + std::to_string(s), LONG(s)});
        d.Close();
    }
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

    std::printf("vodiz end to end: %d senders, %d messages a round, one connection each, journal in %s\n", senders,
                messages, root.c_str());
    std::printf("%-6s %8s %7s %10s %10s %11s %9s  %s\n", "round", "acked", "reset", "acked/s", "handled/s",
                "syncs", "syncs/msg", "load");
    int rc = 0;
    for (int round = 1; round <= rounds; ++round) {
        const std::string load = LoadText();
        SyncCounter counter(warden.Pid(), root / ("perf" + std::to_string(round) + ".txt"));

        std::atomic<int> next{0};
        std::atomic<int> acked{0};
        std::atomic<int> reset{0};
        const auto start = Clock::now();
        std::vector<std::thread> threads;
        for (int s = 0; s < senders; ++s)
            threads.emplace_back([&, s] {
                for (int i; (i = next++) < messages;) {
                    const std::string text = "local ctl" + std::to_string((i + s) % 4) + " 20000002000\n";
                    (SendOne(port, text) ? acked : reset)++;
                }
            });
        for (auto& t : threads)
            t.join();
        const double ackSeconds = std::chrono::duration<double>(Clock::now() - start).count();
        // Handled: the journal holds no open event (it is cut back then).
        const auto limit = Clock::now() + std::chrono::seconds(120);
        while (!journalEmpty() && Clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const bool handled = journalEmpty();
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
        char handledRate[32] = "NOT ALL";
        if (handled)
            std::snprintf(handledRate, sizeof handledRate, "%.0f", messages / handledSeconds);
        std::printf("%-6d %8d %7d %10.0f %10s %11s %9s  %s\n", round, acked.load(), reset.load(),
                    acked / ackSeconds, handledRate, syncText, perMessage, load.c_str());
        std::fflush(stdout);
        if (reset > 0 || !handled)
            rc = 2;
    }
    return rc;
}

// Traps end to end, as a user meets them: the same SNMPv1 trap, encoded by
// net-snmp's snmptrap, sent N times from outside at paced rates to the whole
// EventWarden program (counted from what it records in the event log) and to
// snmptrapd logging each trap to a file (counted from its log), one after the
// other, both pinned to the same cores. For each run: traps recorded, lost,
// recorded a second, and the receiver's peak resident memory.
//
//   bench_trap_intake [--counts 10000,50000] [--rates 5000,20000,0] [--cores 0,1] [--rounds 1]
//                     [--program path/to/EventWarden] [--known 1]
//
// With --known 1 the console database of EventWarden's data root lists the
// traps' agent (127.0.0.1), so that each trap is kept in its journal before
// it is handled, as the traps of the hosts a console watches are.
// A rate of 0 sends as fast as one socket sends. Exits 1 when it could not
// measure (no snmptrap, a receiver that did not start), 2 when EventWarden
// lost traps at a rate at which snmptrapd lost none.
#include "bench/BenchRig.h"

#include "platform/dao/Dao.h"
#include "qelm/db/ConsoleDb.h"

#include <poll.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

std::string g_program = EVENTWARDEN_PROGRAM;
bool g_known = false;

constexpr auto kQuiet = std::chrono::seconds(3); // nothing new for this long: the run is over

std::vector<int> Numbers(const std::string& text)
{
    std::vector<int> out;
    std::istringstream in(text);
    for (std::string item; std::getline(in, item, ',');)
        out.push_back(std::atoi(item.c_str()));
    return out;
}

// One SNMPv1 trap as snmptrap encodes it: sent once to a socket of ours and
// kept. Empty when snmptrap is missing or sent nothing.
std::string SnmptrapDatagram()
{
    std::uint16_t port = 0;
    const int fd = hd::bench::BindLoopback(SOCK_DGRAM, port);
    if (fd < 0)
        return {};
    const hd::bench::Child tool(hd::bench::Spawn(
        {"snmptrap", "-v", "1", "-c", "public", "-m", "", "-M", "/dev/null", "udp:127.0.0.1:" + std::to_string(port),
         ".1.3.6.1.4.1.32473.1.2.1", "127.0.0.1", "6", "3", "4711", ".1.3.6.1.4.1.32473.1.2.1.1.1.1.9", "s",
         "Arr7 Orlan22 link"}));
    std::string datagram;
    pollfd p{fd, POLLIN, 0};
    if (tool.Pid() > 0 && ::poll(&p, 1, 10000) == 1) {
        char buffer[2048];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n > 0)
            datagram.assign(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return datagram;
}

long RssKb(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return -1;
}

// Lines of a growing file that start with `mark`, counted as the file grows.
class LineCounter {
public:
    LineCounter(std::string path, std::string mark) : path_(std::move(path)), mark_(std::move(mark)) {}
    ~LineCounter()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    std::int64_t Count()
    {
        if (fd_ < 0)
            fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0)
            return 0;
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n <= 0)
                break;
            for (ssize_t i = 0; i < n; ++i) {
                const char c = buffer[i];
                if (c == '\n') {
                    if (line_.find(mark_) != std::string::npos)
                        ++count_;
                    line_.clear();
                } else if (line_.size() < 256) {
                    line_ += c;
                }
            }
        }
        return count_;
    }

private:
    std::string path_;
    std::string mark_;
    int fd_ = -1;
    std::string line_;
    std::int64_t count_ = 0;
};

// A receiver under test: started pinned, fed, counted, stopped.
class Receiver {
public:
    virtual ~Receiver() = default;
    virtual const char* Name() const = 0;
    virtual bool Start(const fs::path& folder, const std::string& cores, const std::string& trap) = 0;
    // The records its log holds, the port it takes traps on, its process.
    std::int64_t Recorded() { return log_->Count(); }
    std::uint16_t Port() const { return port_; }
    pid_t Pid() const { return pid_.Pid(); }

protected:
    hd::bench::Child pid_;
    std::uint16_t port_ = 0;
    std::unique_ptr<LineCounter> log_;

    // Sends the trap every 20 ms until one is recorded (at most 60 s).
    bool Probe(const std::string& trap)
    {
        hd::bench::UdpSender sender(Port());
        for (int i = 0; i < 3000; ++i) {
            if (Recorded() > 0)
                return true;
            sender.Send(trap);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (::kill(Pid(), 0) != 0)
                return false;
        }
        return Recorded() > 0;
    }
};

class Warden : public Receiver {
public:
    const char* Name() const override { return "EventWarden"; }
    bool Start(const fs::path& folder, const std::string& cores, const std::string& trap) override
    {
        // A data root of its own, with free ports for the services it offers.
        fs::create_directories(folder / "etc");
        ::chmod(folder.c_str(), 0700);
        std::ostringstream services;
        {
            std::ifstream system(hd::ServicesFile());
            for (std::string line; std::getline(system, line);)
                if (line.rfind("vodiz", 0) != 0)
                    services << line << '\n';
        }
        services << "vodiz " << hd::bench::FreePort(SOCK_STREAM) << "/tcp\n";
        std::ofstream(folder / "etc" / "services") << services.str();
        if (g_known) {
            const std::string db = (folder / "qelm2.mdb").string();
            qelm::db::CreateConsoleDatabase(db);
            CDaoDatabase d;
            d.Open(db);
            d.Execute("INSERT INTO [Host] ([IpAddress], [Alias], [LongName], [FolderId], [Number]) VALUES (?, ?, ?, 1, 1)",
                      {LONG{0x7F000001}, "local", "local.example.org"});
            d.Close();
        }
        port_ = hd::bench::FreePort(SOCK_DGRAM);
        ::setenv("HELMDECK_SNMP_TRAP_PORT", std::to_string(port_).c_str(), 1);
        const std::string home = folder.string();
        const char* before = std::getenv("HELMDECK_HOME");
        const std::string saved = before ? before : "";
        ::setenv("HELMDECK_HOME", home.c_str(), 1);
        // Every record stays in the one log file the count reads.
        ::setenv("HELMDECK_EVENTLOG_MAX", "1099511627776", 1);
        // Its output goes to a file, as under the run script.
        const int out = ::open((folder / "EventWarden.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        pid_ = hd::bench::Spawn({"taskset", "-c", cores, g_program, "-debug"}, {{out, 1}, {out, 2}});
        ::close(out);
        ::setenv("HELMDECK_HOME", saved.c_str(), 1);
        ::unsetenv("HELMDECK_SNMP_TRAP_PORT");
        ::unsetenv("HELMDECK_EVENTLOG_MAX");
        log_ = std::make_unique<LineCounter>((folder / "eventlog" / "Application.log").string(), "\tEventWardenSvc\t");
        return pid_.Pid() > 0 && Probe(trap);
    }
};

class Snmptrapd : public Receiver {
public:
    const char* Name() const override { return "snmptrapd"; }
    bool Start(const fs::path& folder, const std::string& cores, const std::string& trap) override
    {
        fs::create_directories(folder);
        const fs::path conf = folder / "snmptrapd.conf";
        std::ofstream(conf, std::ios::trunc) << "disableAuthorization yes\n";
        const std::string logPath = (folder / "snmptrapd.log").string();
        ::setenv("SNMP_PERSISTENT_DIR", (folder / "snmp").c_str(), 1);
        port_ = hd::bench::FreePort(SOCK_DGRAM);
        pid_ = hd::bench::Spawn({"taskset", "-c", cores, "snmptrapd", "-f", "-n", "-C", "-c", conf.string(), "-m", "",
                                 "-M", "/dev/null", "-F", "T %a %b %N %w %q %v\n", "-Lf", logPath,
                                 "udp:127.0.0.1:" + std::to_string(port_)});
        log_ = std::make_unique<LineCounter>(logPath, "T ");
        return pid_.Pid() > 0 && Probe(trap);
    }
};

struct Outcome {
    bool measured = false;
    std::int64_t recorded = 0;
    double seconds = 0;
    long peakRssKb = 0;
};

// Sends `count` traps at `rate` a second (0: as fast as the socket sends),
// waits until nothing new is recorded for a while, and tells what came.
Outcome Run(Receiver& receiver, const std::string& trap, int count, int rate)
{
    Outcome outcome;
    const std::int64_t base = receiver.Recorded();
    std::atomic<bool> sampling{true};
    std::atomic<long> peak{RssKb(receiver.Pid())};
    std::thread sampler([&] {
        while (sampling) {
            peak = std::max<long>(peak, RssKb(receiver.Pid()));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    hd::bench::UdpSender sender(receiver.Port());
    const auto start = Clock::now();
    if (rate <= 0) {
        sender.Burst(trap, count);
    } else {
        int sent = 0;
        while (sent < count) {
            const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
            const int due = std::min(count, static_cast<int>(elapsed * rate) + 1);
            for (; sent < due; ++sent)
                sender.Send(trap);
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    }
    std::int64_t seen = receiver.Recorded() - base;
    auto last = Clock::now();
    while (seen < count && Clock::now() - last < kQuiet) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        const std::int64_t now = receiver.Recorded() - base;
        if (now != seen) {
            seen = now;
            last = Clock::now();
        }
    }
    sampling = false;
    sampler.join();
    outcome.measured = true;
    outcome.recorded = std::min<std::int64_t>(seen, count);
    outcome.seconds = std::chrono::duration<double>(last - start).count();
    outcome.peakRssKb = peak;
    return outcome;
}

std::string RateText(int rate) { return rate > 0 ? std::to_string(rate) + "/s" : std::string("full speed"); }

} // namespace

int main(int argc, char** argv)
{
    std::vector<int> counts = {10000, 50000};
    std::vector<int> rates = {5000, 20000, 0};
    std::string cores = "0,1";
    int rounds = 1;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--counts")
            counts = Numbers(argv[i + 1]);
        else if (option == "--rates")
            rates = Numbers(argv[i + 1]);
        else if (option == "--cores")
            cores = argv[i + 1];
        else if (option == "--program")
            g_program = argv[i + 1];
        else if (option == "--rounds")
            rounds = std::max(1, std::atoi(argv[i + 1]));
        else if (option == "--known")
            g_known = std::atoi(argv[i + 1]) != 0;
    }
    const hd::bench::TempDataRoot home("trap");
    // The sender keeps off the receivers' cores where it can.
    {
        cpu_set_t set;
        CPU_ZERO(&set);
        const std::vector<int> pinned = Numbers(cores);
        const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
        for (long c = 0; c < online; ++c)
            if (std::find(pinned.begin(), pinned.end(), static_cast<int>(c)) == pinned.end())
                CPU_SET(static_cast<int>(c), &set);
        if (CPU_COUNT(&set) > 0)
            ::sched_setaffinity(0, sizeof set, &set);
    }
    const std::string trap = SnmptrapDatagram();
    if (trap.empty()) {
        std::fprintf(stderr, "bench_trap_intake: NOT MEASURED: snmptrap (net-snmp) encoded no trap\n");
        return 1;
    }
    std::printf("traps end to end (%zu-byte trap from snmptrap), both receivers on cores %s%s\n", trap.size(),
                cores.c_str(), g_known ? "; the agent is known to EventWarden: its traps are journaled" : "");
    std::printf("%-12s %-11s %7s %9s %7s %10s %12s\n", "receiver", "rate", "sent", "recorded", "lost", "per s",
                "peak RSS kB");
    std::fflush(stdout);
    int rc = 0;
    int run = 0;
    for (int round = 0; round < rounds; ++round)
        for (int count : counts)
            for (int rate : rates) {
                std::optional<Outcome> ours;
                std::optional<Outcome> peer;
                // Alternately: which receiver goes first changes from run to run.
                for (int k = 0; k < 2; ++k) {
                    const bool wardenNow = (k + run) % 2 == 0;
                    std::unique_ptr<Receiver> receiver;
                    if (wardenNow)
                        receiver = std::make_unique<Warden>();
                    else
                        receiver = std::make_unique<Snmptrapd>();
                    const fs::path folder = home.Path() / ("run" + std::to_string(run) + "-" + receiver->Name());
                    Outcome outcome;
                    if (receiver->Start(folder, cores, trap))
                        outcome = Run(*receiver, trap, count, rate);
                    if (!outcome.measured) {
                        std::printf("%-12s %-11s %7d NOT MEASURED: the receiver did not start\n", receiver->Name(),
                                    RateText(rate).c_str(), count);
                        rc = 1;
                    } else {
                        std::printf("%-12s %-11s %7d %9lld %7lld %10.0f %12ld\n", receiver->Name(),
                                    RateText(rate).c_str(), count, static_cast<long long>(outcome.recorded),
                                    static_cast<long long>(count - outcome.recorded),
                                    outcome.seconds > 0 ? static_cast<double>(outcome.recorded) / outcome.seconds : 0.0,
                                    outcome.peakRssKb);
                    }
                    std::fflush(stdout);
                    (wardenNow ? ours : peer) = outcome;
                }
                ++run;
                if (ours && peer && ours->measured && peer->measured && peer->recorded == count &&
                    ours->recorded < count) {
                    std::printf("  EventWarden lost %lld traps at a rate snmptrapd took whole\n",
                                static_cast<long long>(count - ours->recorded));
                    if (rc == 0)
                        rc = 2;
                }
            }
    return rc;
}

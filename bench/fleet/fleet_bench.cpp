// The status passes over a fleet of agent hosts, measured from outside as an
// administrator meets them: the real event service (EventWarden -debug) and
// the real console (qelm, offscreen) on a data root whose database and monitor
// list name N hosts of 127.0.0.0/8, in a network namespace of the benchmark's
// own (see Fleet.h): a tenth of the hosts dark, a hundredth slow, answered by
// one responder that speaks the agent text exchange as spagent does.
//
// For each N (100 with every host answering at once, 1,000 and 10,000 with
// the dark and slow ones), one program at a time:
//  - monitor: from the service's start to the end of its first monitor cycle:
//    every answering host's status exchange closed by the service (the
//    responder's tally) and every dark host in the failure log. Its output
//    then tells whether each dark host was reported lost exactly once.
//  - console: from the console's start to the last answering subsystem's
//    status in its tree: every answering host's exchange closed by the
//    console, and then an automation call (oleinvoke) answered by the
//    console's window thread, which takes the posted statuses in order.
// Beside each time: its limit (the slowest host's deadline: the slow hosts'
// 25 s answer; where every host answers at once, the goal) and the ratio;
// the peak resident memory, descriptors (beside the program's soft limit)
// and threads of the program; the machine's load.
//
// Goals: with dark and slow hosts the console within 30 s and the cycle within
// 60 s; with every host answering at once both within 3 s. A pass that has
// not finished by its cap (3 times its goal, at least 60 s; --cap S) is told
// with its projection. Ends 0 when every figure met its goal, 1 when one fell
// short, 2 when it could not measure (no namespace, a program that did not
// start).
//
//   bench_fleet [--sizes 100,1000,10000] [--cap SECONDS] [--keep]
#include "bench/BenchRig.h"
#include "bench/fleet/Fleet.h"

#include "platform/dao/Dao.h"
#include "qelm/db/ConsoleDb.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace {

using namespace hd::bench::fleet;

constexpr double kCleanGoalSeconds = 3;
constexpr double kConsoleGoalSeconds = 30;
constexpr double kMonitorGoalSeconds = 60;
constexpr int kDescriptorSoftLimit = 1024; // what a login session gives a program

// ------------------------------------------------------------ programs

pid_t SpawnTo(const std::vector<std::string>& args, const std::string& output)
{
    return hd::bench::Spawn(args, {}, output);
}

// The exit status, or nullopt when the program still runs after `ms`.
std::optional<int> WaitExit(pid_t pid, int ms)
{
    for (int waited = 0;; waited += 10) {
        int status = 0;
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (r < 0)
            return -1;
        if (waited >= ms)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Asks the program to end with `signal`, then kills it after 30 s.
void End(pid_t pid, int signal)
{
    ::kill(pid, signal);
    if (!WaitExit(pid, 30000)) {
        ::kill(pid, SIGKILL);
        WaitExit(pid, 10000);
    }
}

int Run(const std::vector<std::string>& args, const std::string& output, int ms = 60000)
{
    const pid_t pid = SpawnTo(args, output);
    if (pid < 0)
        return -1;
    if (auto status = WaitExit(pid, ms))
        return *status;
    ::kill(pid, SIGKILL);
    WaitExit(pid, 10000);
    return -1;
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

double Load()
{
    double load = 0;
    if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf", &load) != 1)
            load = 0;
        std::fclose(f);
    }
    return load;
}

// ------------------------------------------------------------ resources

struct Peak {
    long rssKb = 0;
    int descriptors = 0;
    int threads = 0;
    long descriptorLimit = 0;
};

// Samples a program's memory, descriptors and threads every 100 ms until stopped.
class Sampler {
public:
    explicit Sampler(pid_t pid) : pid_(pid), thread_([this] { Loop(); }) {}
    ~Sampler() { Stop(); }
    Sampler(const Sampler&) = delete;
    Sampler& operator=(const Sampler&) = delete;
    // The peaks so far (sampled once more now).
    Peak Stop()
    {
        if (thread_.joinable()) {
            stop_ = true;
            thread_.join();
            Sample();
        }
        return peak_;
    }

private:
    void Loop()
    {
        while (!stop_) {
            Sample();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    void Sample()
    {
        const std::string proc = "/proc/" + std::to_string(pid_);
        std::ifstream status(proc + "/status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("VmHWM:", 0) == 0)
                peak_.rssKb = std::max(peak_.rssKb, std::atol(line.c_str() + 6));
            else if (line.rfind("Threads:", 0) == 0)
                peak_.threads = std::max(peak_.threads, std::atoi(line.c_str() + 8));
        }
        if (DIR* fds = ::opendir((proc + "/fd").c_str())) {
            int count = 0;
            while (const dirent* e = ::readdir(fds))
                count += e->d_name[0] != '.';
            ::closedir(fds);
            peak_.descriptors = std::max(peak_.descriptors, count);
        }
        std::ifstream limits(proc + "/limits");
        for (std::string line; std::getline(limits, line);) {
            if (line.rfind("Max open files", 0) == 0)
                peak_.descriptorLimit = std::atol(line.c_str() + 26);
        }
    }

    pid_t pid_;
    std::atomic<bool> stop_{false};
    Peak peak_;
    std::thread thread_;
};

// ------------------------------------------------------------ one row

struct Pass {
    bool started = false;
    bool finished = false;
    double seconds = 0;   // to the end of the pass, or to the cap
    double projected = 0; // when not finished
    int done = 0, total = 0;
    Peak peak;
    double load = 0;
    // Monitor only: dark hosts reported lost exactly once, and answering
    // hosts reported lost at all.
    int lostOnce = 0, lostReachable = 0;
};

struct Row {
    int count = 0;
    bool faults = false;
    int dark = 0, slow = 0;
    Pass monitor, console;

    double Limit() const { return faults ? kSlowAnswerMs / 1000.0 : kCleanGoalSeconds; }
    double ConsoleGoal() const { return faults ? kConsoleGoalSeconds : kCleanGoalSeconds; }
    double MonitorGoal() const { return faults ? kMonitorGoalSeconds : kCleanGoalSeconds; }
};

struct Programs {
    std::string warden = EVENTWARDEN_PROGRAM;
    std::string console = QELM_PROGRAM;
    std::string oleinvoke = OLEINVOKE_PROGRAM;
    std::string hdreg = HDREG_PROGRAM;
    std::string appletTypes = APPLET_TYPE_REG;
};

std::string Hex(std::uint32_t value)
{
    char text[9];
    std::snprintf(text, sizeof text, "%08X", value);
    return text;
}

// The data root names the fleet: services, registry, database, monitor list.
bool PrepareDataRoot(const hd::bench::TempDataRoot& root, const std::vector<Host>& hosts, const Programs& programs,
                     std::string& error)
{
    std::ofstream(hd::ServicesFile()) << "roruzav2\t4996/tcp\nhelmagent\t4997/tcp\nvodiz\t4998/tcp\nspagent\t"
                                      << kAgentPort << "/tcp\n";
    const std::string database = root.File("qelm2.mdb");
    const std::string setup = root.File("setup.out");
    if (Run({programs.hdreg, "import", programs.appletTypes}, setup) != 0 ||
        Run({programs.hdreg, "set", "HKLM\\SOFTWARE\\Tavimor\\Helmdeck", "Database", "sz", database}, setup) != 0) {
        error = "hdreg: " + ReadFile(setup);
        return false;
    }
    try {
        qelm::db::CreateConsoleDatabase(database);
        CDaoDatabase db;
        db.Open(database);
        db.Execute("BEGIN");
        for (std::size_t i = 0; i < hosts.size(); ++i) {
            const LONG ip = static_cast<LONG>(hosts[i].value);
            const std::string alias = "fleet" + std::to_string(i);
            db.Execute("INSERT INTO [Host] ([IpAddress], [Alias], [LongName], [FolderId]) VALUES (?, ?, ?, 1)",
                       {ip, alias, alias + ".example.org"});
            db.Execute("INSERT INTO [Subsystem] ([HostIpAddress], [Name], [Type], [ProductId]) VALUES (?, ?, "
                       "'ZQ410', 'Dorvane')",
                       {ip, std::string(kSubsystemName)});
        }
        db.Execute("COMMIT");
    } catch (const std::exception& e) {
        error = std::string("the database: ") + e.what();
        return false;
    } catch (...) {
        error = "the database could not be written";
        return false;
    }
    // As the console writes it: the version line, then one line a subsystem.
    std::ofstream list(root.File("monitor.lis"));
    list << "V2.2\n";
    for (std::size_t i = 0; i < hosts.size(); ++i)
        list << hosts[i].address << ", " << kSubsystemName << ", fleet" << i << ", PORT, spagent\n";
    return static_cast<bool>(list);
}

// Hosts whose exchange has been answered and closed in this phase, and the last end.
int ExchangesDone(const std::vector<Host>& hosts, std::int64_t& last)
{
    FleetTallies& tallies = SharedTallies();
    int done = 0;
    for (const Host& h : hosts) {
        const HostTally* t = tallies.Of(h.value);
        if (!h.dark && t->exchanges > 0) {
            ++done;
            last = std::max<std::int64_t>(last, t->lastDoneMs);
        }
    }
    return done;
}

void Conclude(Pass& pass, std::int64_t start, std::int64_t end, bool finished, const Peak& peak)
{
    pass.finished = finished;
    pass.seconds = static_cast<double>(end - start) / 1000.0;
    if (!finished)
        pass.projected = pass.seconds * pass.total / std::max(pass.done, 1);
    pass.peak = peak;
    pass.load = Load();
}

void MeasureMonitor(Row& row, const std::vector<Host>& hosts, const hd::bench::TempDataRoot& root,
                    const Programs& programs, double cap)
{
    Pass& pass = row.monitor;
    pass.total = row.count;
    SharedTallies().NextPhase();
    std::unordered_map<std::string, std::size_t> index;
    for (std::size_t i = 0; i < hosts.size(); ++i)
        index[hosts[i].address] = i;
    const std::string output = root.File("warden.out");
    const std::string failureLog = root.File("Monitor.log");
    const std::int64_t start = NowMs();
    const pid_t warden = SpawnTo({programs.warden, "-debug"}, output);
    if (warden < 0)
        return;
    pass.started = true;
    Sampler sampler(warden);
    std::vector<std::int64_t> loggedAt(hosts.size(), 0);
    std::size_t logSize = 0;
    std::int64_t lastLogged = 0, lastExchange = 0;
    bool finished = false;
    std::int64_t now = start;
    while ((now = NowMs()) - start < static_cast<std::int64_t>(cap * 1000)) {
        if (WaitExit(warden, 0)) {
            pass.started = false; // it ended by itself: nothing measured
            std::fprintf(stderr, "EventWarden ended: %s\n", ReadFile(output).c_str());
            return;
        }
        std::error_code ec;
        const auto size = std::filesystem::file_size(failureLog, ec);
        if (!ec && size != logSize) {
            logSize = size;
            std::ifstream log(failureLog);
            for (std::string line; std::getline(log, line);) {
                const auto it = index.find(line.substr(0, line.find(',')));
                if (it != index.end() && !loggedAt[it->second])
                    loggedAt[it->second] = lastLogged = now;
            }
        }
        const int exchanged = ExchangesDone(hosts, lastExchange);
        int logged = 0;
        for (std::size_t i = 0; i < hosts.size(); ++i)
            logged += hosts[i].dark && loggedAt[i];
        pass.done = exchanged + logged;
        if (pass.done >= row.count) {
            finished = true;
            now = std::max(lastExchange, lastLogged);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    Conclude(pass, start, now, finished, sampler.Stop());
    End(warden, SIGINT);
    // "  Data: <alias> (<address>) <subsystem> <status>": one a report.
    std::map<std::string, int> reports;
    std::istringstream lines(ReadFile(output));
    for (std::string line; std::getline(lines, line);) {
        const auto open = line.find("Data: ");
        const auto paren = line.find(" (", open);
        if (open != std::string::npos && paren != std::string::npos && line.find(" 20000002000", paren) != std::string::npos)
            ++reports[line.substr(paren + 2, 8)];
    }
    for (const Host& h : hosts) {
        const int n = reports.count(Hex(h.value)) ? reports[Hex(h.value)] : 0;
        if (h.dark && n == 1)
            ++pass.lostOnce;
        if (!h.dark && n > 0)
            ++pass.lostReachable;
    }
}

void MeasureConsole(Row& row, const std::vector<Host>& hosts, const hd::bench::TempDataRoot& root,
                    const Programs& programs, double cap)
{
    Pass& pass = row.console;
    pass.total = row.count - row.dark;
    SharedTallies().NextPhase();
    const std::string output = root.File("qelm.out");
    const std::int64_t start = NowMs();
    const pid_t console = SpawnTo({programs.console, "-nologo"}, output);
    if (console < 0)
        return;
    pass.started = true;
    Sampler sampler(console);
    std::int64_t last = 0, now = start;
    bool finished = false;
    // The probe: a status the first host already has, set through the
    // console's automation; its answer comes from the window's thread.
    const std::vector<std::string> probe = {programs.oleinvoke, "QELM.MGR.1", "1", hosts.front().address,
                                            kSubsystemName, kGoodStatus};
    while ((now = NowMs()) - start < static_cast<std::int64_t>(cap * 1000)) {
        if (WaitExit(console, 0)) {
            pass.started = false;
            std::fprintf(stderr, "qelm ended: %s\n", ReadFile(output).c_str());
            return;
        }
        pass.done = ExchangesDone(hosts, last);
        if (pass.done >= pass.total && Run(probe, root.File("probe.out"), 20000) == 0) {
            finished = true;
            now = NowMs();
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    Conclude(pass, start, now, finished, sampler.Stop());
    End(console, SIGTERM);
}

// ------------------------------------------------------------ the report

std::string Seconds(double s)
{
    char text[32];
    std::snprintf(text, sizeof text, s < 10 ? "%.2f s" : "%.1f s", s);
    return text;
}

// True when the pass met its goal.
bool PrintPass(const char* name, const Row& row, const Pass& pass, double goal, bool monitor)
{
    if (!pass.started) {
        std::printf("  %-8s did not start or ended by itself\n", name);
        return false;
    }
    std::string time;
    if (pass.finished)
        time = Seconds(pass.seconds);
    else
        time = "not finished after " + Seconds(pass.seconds) + " (" + std::to_string(pass.done) + "/" +
               std::to_string(pass.total) + "; projected " + Seconds(pass.projected) + ")";
    const double shown = pass.finished ? pass.seconds : pass.projected;
    const long limit = pass.peak.descriptorLimit;
    std::printf("  %-8s %-52s  limit %-7s ratio %7.2f  goal %-6s  rss %6.1f MB  fds %5d/%-5ld (%.2f)  threads %4d",
                name, time.c_str(), Seconds(row.Limit()).c_str(), shown / row.Limit(), Seconds(goal).c_str(),
                pass.peak.rssKb / 1024.0, pass.peak.descriptors, limit,
                limit ? static_cast<double>(pass.peak.descriptors) / static_cast<double>(limit) : 0.0,
                pass.peak.threads);
    bool met = pass.finished && pass.seconds <= goal;
    if (monitor) {
        std::printf("  lost once %d/%d, answering ones reported lost %d", pass.lostOnce, row.dark, pass.lostReachable);
        met = met && pass.lostOnce == row.dark && pass.lostReachable == 0;
    }
    std::printf("  load %.1f  %s\n", pass.load, met ? "met" : "FELL SHORT");
    std::fflush(stdout);
    return met;
}

std::vector<int> ParseSizes(const std::string& text)
{
    std::vector<int> sizes;
    std::stringstream in(text);
    for (std::string item; std::getline(in, item, ',');) {
        const int n = std::atoi(item.c_str());
        if (n < 1 || n > 254 * 254)
            return {};
        sizes.push_back(n);
    }
    return sizes;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<int> sizes = {100, 1000, 10000};
    double cap = 0;
    bool keep = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--sizes" && i + 1 < argc)
            sizes = ParseSizes(argv[++i]);
        else if (a == "--cap" && i + 1 < argc)
            cap = std::atof(argv[++i]);
        else if (a == "--keep")
            keep = true;
        else
            sizes.clear();
    }
    if (sizes.empty() || sizes.size() > kMaxRows || cap < 0) {
        std::fprintf(stderr, "usage: bench_fleet [--sizes 100,1000,10000] [--cap SECONDS] [--keep]\n");
        return 2;
    }
    const Programs programs;

    // Every host answers at once in the fleet of 100; the larger ones have their dark and slow hosts.
    std::vector<Row> rows(sizes.size());
    std::vector<std::vector<Host>> fleets;
    std::vector<std::string> dark;
    std::vector<std::uint32_t> slow;
    for (std::size_t r = 0; r < sizes.size(); ++r) {
        rows[r].count = sizes[r];
        rows[r].faults = sizes[r] > 100;
        fleets.push_back(MakeHosts(static_cast<unsigned>(r), sizes[r], rows[r].faults));
        for (const Host& h : fleets.back()) {
            rows[r].dark += h.dark;
            rows[r].slow += h.slow;
            if (h.dark)
                dark.push_back(h.address);
            if (h.slow)
                slow.push_back(h.value);
        }
    }

    std::string error;
    SharedTallies();
    if (!EnterFleetNamespace(dark, error)) {
        std::fprintf(stderr, "bench_fleet: did not measure: %s\n", error.c_str());
        return 2;
    }
    const pid_t responder = StartResponder(SharedTallies(), slow, error);
    if (responder < 0) {
        std::fprintf(stderr, "bench_fleet: did not measure: %s\n", error.c_str());
        return 2;
    }
    // The programs start with the descriptors a login session gives them.
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, kDescriptorSoftLimit);
    ::setrlimit(RLIMIT_NOFILE, &limit);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::setenv("HELMDECK_SNMP_TRAP_PORT", "1162", 1);

    std::printf("Status passes over a fleet of agent hosts (EventWarden's first monitor cycle; the console's "
                "status poll at its start).\n"
                "Times from the program's start; limit: the slowest host's deadline (the slow hosts' answer "
                "after 25 s), or the goal where every host answers at once.\n");
    bool measured = true, met = true;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        Row& row = rows[r];
        hd::bench::TempDataRoot root("fleet" + std::to_string(row.count));
        if (keep)
            root.Keep();
        ::setenv("HELMDECK_UI_RECORD", root.File("ui.rec").c_str(), 1);
        if (!PrepareDataRoot(root, fleets[r], programs, error)) {
            std::fprintf(stderr, "bench_fleet: did not measure: %s\n", error.c_str());
            measured = false;
            break;
        }
        std::printf("N = %d (%d dark, %d slow), data root %s:\n", row.count, row.dark, row.slow,
                    root.Path().c_str());
        std::fflush(stdout);
        MeasureMonitor(row, fleets[r], root, programs, cap > 0 ? cap : std::max(60.0, 3 * row.MonitorGoal()));
        met = PrintPass("monitor", row, row.monitor, row.MonitorGoal(), true) && met;
        MeasureConsole(row, fleets[r], root, programs, cap > 0 ? cap : std::max(60.0, 3 * row.ConsoleGoal()));
        met = PrintPass("console", row, row.console, row.ConsoleGoal(), false) && met;
        measured = measured && row.monitor.started && row.console.started;
    }
    ::kill(responder, SIGKILL);
    ::waitpid(responder, nullptr, 0);
    if (!measured)
        return 2;
    return met ? 0 : 1;
}

// EventWarden's monitor over many agents at once: reachable agents are judged
// while dark ones (an agent that accepts and never answers, a host whose
// connect is never answered) wait; the stop ends a cycle in the middle; a loss
// and a return are each reported once with many entries in flight, also
// across a restart.
#include "support/RunningProgram.h"
#include "platform/dataroot/DataRoot.h"
#include "qelm/MonitorList.h"
#include "support/WardenRig.h"
#include "testsupport/EventPeers.h"
#include "testsupport/PeerSockets.h"
#include "testsupport/Programs.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using spagenttest::RunningProgram;
using wardentest::WaitFor;

int LoopbackListener(int backlog, std::uint16_t& port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, backlog);
    socklen_t length = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
    port = ntohs(a.sin_port);
    return fd;
}

// Reads from fd until `bars` bars, or else `text`, have come; false when the
// peer closes or the stop comes first.
bool ReadUntil(int fd, const std::string& text, int bars, const std::atomic<bool>& stop)
{
    std::string got;
    char chunk[512];
    auto done = [&] {
        return bars > 0 ? std::count(got.begin(), got.end(), '|') >= bars : got.find(text) != std::string::npos;
    };
    while (!done()) {
        if (stop)
            return false;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0)
            continue;
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0)
            return false;
        got.append(chunk, static_cast<std::size_t>(n));
    }
    return true;
}

// Agents on one port that answer the status exchange at once, each
// connection on a thread of its own; counts the exchanges served whole.
class FleetAgent {
public:
    FleetAgent()
    {
        fd_ = LoopbackListener(128, port_);
        thread_ = std::thread([this] {
            while (!stop_) {
                pollfd p{fd_, POLLIN, 0};
                if (::poll(&p, 1, 50) != 1)
                    continue;
                const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
                if (c >= 0)
                    served_threads_.emplace_back([this, c] { Serve(c); });
            }
        });
    }
    ~FleetAgent()
    {
        stop_ = true;
        thread_.join();
        for (auto& t : served_threads_)
            t.join();
        ::close(fd_);
    }
    std::uint16_t Port() const { return port_; }
    int Served() const { return served_; }

private:
    void Send(int fd, const std::string& text) { (void)::send(fd, text.data(), text.size(), MSG_NOSIGNAL); }
    void Serve(int fd)
    {
        Send(fd, "GENERAL: 0 4242<EoM>");
        if (ReadUntil(fd, "     ", 0, stop_)) {
            Send(fd, "Login accepted<EoM>");
            // "103|<name>|": the request ends at its second bar.
            if (ReadUntil(fd, std::string(), 2, stop_)) {
                Send(fd, "00000000000<EoM>");
                pollfd p{fd, POLLIN, 0};
                while (!stop_ && ::poll(&p, 1, 50) == 0) {
                }
                ++served_;
            }
        }
        ::close(fd);
    }

    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> served_{0};
    std::vector<std::thread> served_threads_;
    std::thread thread_;
};

// The subsystems of the "  Data:" lines of a run, with how often each came,
// and their statuses.
std::map<std::string, int> Reported(const std::string& output, std::map<std::string, std::string>* statuses = nullptr)
{
    std::map<std::string, int> counts;
    static const std::regex line(R"(  Data: local \(127\.0\.0\.1\) (\S+) (\d{11}))");
    for (auto it = std::sregex_iterator(output.begin(), output.end(), line); it != std::sregex_iterator(); ++it) {
        ++counts[(*it)[1]];
        if (statuses)
            (*statuses)[(*it)[1]] = (*it)[2];
    }
    return counts;
}

std::set<std::string> LogLines()
{
    std::set<std::string> lines;
    std::ifstream in(hd::DataPath("Monitor.log"));
    std::string line;
    while (std::getline(in, line))
        lines.insert(line);
    return lines;
}

// How often the failure log was opened, and replaced by a rename, since the
// watch began.
class LogWatch {
public:
    LogWatch() : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        ::inotify_add_watch(fd_, hd::DataPath("Monitor.log").parent_path().c_str(), IN_OPEN | IN_MOVED_TO);
    }
    ~LogWatch() { ::close(fd_); }
    // Takes in what happened so far.
    void Read()
    {
        alignas(inotify_event) char buffer[16384];
        for (;;) {
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n <= 0)
                return;
            for (ssize_t at = 0; at < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
                if (e->len && std::string(e->name) == "Monitor.log") {
                    opens += (e->mask & IN_OPEN) != 0;
                    renames += (e->mask & IN_MOVED_TO) != 0;
                }
                at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            }
        }
    }
    int opens = 0;
    int renames = 0;

private:
    int fd_;
};

class WardenFleet : public ::testing::Test {
protected:
    void SetUp() override
    {
        wardentest::FreshDataRoot();
        unsetenv("NOTIFY_SOCKET");
        wardentest::SetServices({{"vodiz", hdtest::FreeLoopbackPort(SOCK_STREAM)}});
        setenv("HELMDECK_SNMP_TRAP_PORT", std::to_string(hdtest::FreeLoopbackPort(SOCK_DGRAM)).c_str(), 1);
    }
    void TearDown() override { unsetenv("HELMDECK_SNMP_TRAP_PORT"); }

    static void WriteList(const std::vector<std::pair<std::string, std::string>>& entries)
    {
        std::ofstream list(hd::DataPath(qelm::kMonitorListFile));
        list << "V2.2\n";
        for (const auto& [subsystem, service] : entries)
            list << "127.0.0.1, " << subsystem << ", local, PORT, " << service << "\n";
    }
};

} // namespace

TEST_F(WardenFleet, ReachableAgentsAreJudgedWhileDarkOnesWaitAndTheStopEndsTheCycle)
{
    FleetAgent fleet;
    hdtest::SilentAgent dark;
    hdtest::UnansweredHost silent;
    wardentest::SetServices({{"fleetagent", fleet.Port()}, {"darkagent", dark.Port()}, {"synagent", silent.Port()}});
    // The dark ones first: asked one after the other they would hold every other.
    std::vector<std::pair<std::string, std::string>> entries = {
        {"dark0", "darkagent"}, {"dark1", "darkagent"}, {"syn0", "synagent"}};
    std::ofstream log(hd::DataPath("Monitor.log"));
    constexpr int kReachable = 30;
    for (int i = 0; i < kReachable; ++i) {
        entries.push_back({"ctl" + std::to_string(i), "fleetagent"});
        log << "127.0.0.1, ctl" << i << "\n";
    }
    log.close();
    WriteList(entries);

    RunningProgram warden;
    ASSERT_TRUE(warden.Start(EVENTWARDEN_PROGRAM, {"-debug"}, "fleet-dark.out"));
    ASSERT_TRUE(WaitFor([&] { return Reported(warden.Output()).size() >= kReachable; }, std::chrono::seconds(120)))
        << warden.Output();
    // Every reachable agent's return is reported while the dark ones still wait.
    EXPECT_EQ(dark.ClosedByPeer(), 0);
    EXPECT_EQ(dark.Accepted(), 2);
    std::map<std::string, std::string> statuses;
    const auto reported = Reported(warden.Output(), &statuses);
    for (int i = 0; i < kReachable; ++i) {
        EXPECT_EQ(reported.count("ctl" + std::to_string(i)), 1u) << i;
        EXPECT_EQ(statuses["ctl" + std::to_string(i)], "00000000000");
    }
    for (const char* d : {"dark0", "dark1", "syn0"})
        EXPECT_EQ(reported.count(d), 0u) << d;

    // The stop ends the cycle in the middle: what came back has left the
    // failure log, the dark ones were not judged.
    warden.Signal(SIGINT);
    EXPECT_EQ(warden.Wait(std::chrono::seconds(60)), 0) << warden.Output();
    EXPECT_TRUE(LogLines().empty()) << wardentest::ReadText(hd::DataPath("Monitor.log"));
    EXPECT_TRUE(WaitFor([&] { return dark.ClosedByPeer() > 0; }, std::chrono::seconds(30)));
}

TEST_F(WardenFleet, ALossAndAReturnAreReportedOnceEachAlsoAcrossARestart)
{
    FleetAgent fleet;
    const std::uint16_t gone = hdtest::FreeLoopbackPort(SOCK_STREAM); // nothing listens there
    wardentest::SetServices({{"fleetagent", fleet.Port()}, {"goneagent", gone}});
    constexpr int kEach = 20;
    std::vector<std::pair<std::string, std::string>> entries;
    std::set<std::string> logged = {"10.9.9.9, elsewhere"};
    for (int i = 0; i < kEach; ++i) {
        entries.push_back({"up" + std::to_string(i), "fleetagent"});
        entries.push_back({"down" + std::to_string(i), "goneagent"});
        // Half of each were lost before this run.
        if (i % 2 == 0) {
            logged.insert("127.0.0.1, up" + std::to_string(i));
            logged.insert("127.0.0.1, down" + std::to_string(i));
        }
    }
    WriteList(entries);
    {
        std::ofstream log(hd::DataPath("Monitor.log"));
        for (const auto& line : logged)
            log << line << "\n";
    }

    struct Run {
        const char* output;
        int served; // exchanges the fleet has served when the cycle has judged them all
    };
    for (const Run run : {Run{"fleet-first.out", kEach}, Run{"fleet-again.out", 2 * kEach}}) {
        SCOPED_TRACE(run.output);
        LogWatch watch;
        RunningProgram warden;
        ASSERT_TRUE(warden.Start(EVENTWARDEN_PROGRAM, {"-debug"}, run.output));
        const std::size_t expected = run.served == kEach ? kEach : 0;
        ASSERT_TRUE(WaitFor([&] { return fleet.Served() >= run.served && Reported(warden.Output()).size() >= expected; },
                            std::chrono::seconds(120)))
            << warden.Output();
        // The returns of the agents that answer and the losses of those
        // that do not, each once; nothing at all after the restart.
        std::map<std::string, int> wanted;
        if (run.served == kEach)
            for (int i = 0; i < kEach; ++i)
                wanted[(i % 2 == 0 ? "up" : "down") + std::to_string(i)] = 1;
        warden.Signal(SIGINT);
        EXPECT_EQ(warden.Wait(std::chrono::seconds(60)), 0) << warden.Output();
        EXPECT_EQ(Reported(warden.Output()), wanted) << warden.Output();
        // The cycle read the failure log once, appended the losses through
        // one opening, and replaced it once for the returns.
        watch.Read();
        EXPECT_LE(watch.opens, run.served == kEach ? 2 : 1);
        EXPECT_EQ(watch.renames, run.served == kEach ? 1 : 0);
        std::set<std::string> now = {"10.9.9.9, elsewhere"};
        for (int i = 0; i < kEach; ++i)
            now.insert("127.0.0.1, down" + std::to_string(i));
        EXPECT_EQ(LogLines(), now);
    }
}

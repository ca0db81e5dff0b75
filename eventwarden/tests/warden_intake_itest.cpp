// EventWarden's own process and its intakes under hostile peers: half lines
// from one address or from many never hold up the "vodiz" line of a host the
// console knows, and a stop takes every whole line it has read (none of the
// lines it acknowledged by its close is lost); the traps of known agents get
// through any flood of unknown hosts and survive a kill once taken.
#include "support/RunningProgram.h"
#include "eventwarden/EventJournal.h"
#include "platform/dataroot/DataRoot.h"
#include "platform/snmp/Snmp.h"
#include "support/ConsoleRows.h"
#include "support/WardenRig.h"
#include "testsupport/EventPeers.h"
#include "testsupport/Programs.h"
#include "testsupport/TestHome.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using spagenttest::RunningProgram;
using wardentest::WaitFor;

// A connection to the port from 127.0.0.<host>; -1 when it cannot be made.
int ConnectFrom(int host, std::uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(0x7F000000u | static_cast<std::uint32_t>(host));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// How the service ended a connection: closed (the line was taken), reset,
// or not yet within the wait.
enum class End { Closed, Reset, Open };

End EndOf(int fd, int waitMs)
{
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, waitMs) != 1)
        return End::Open;
    char c;
    const ssize_t n = ::recv(fd, &c, 1, MSG_DONTWAIT);
    return n == 0 ? End::Closed : End::Reset;
}

// Sends the whole line and closes its side: the line is then whole for the service.
int SendLine(int host, std::uint16_t port, const std::string& line)
{
    const int fd = ConnectFrom(host, port);
    if (fd < 0)
        return -1;
    if (::send(fd, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) {
        ::close(fd);
        return -1;
    }
    ::shutdown(fd, SHUT_WR);
    return fd;
}

// The length of the queue of connections not yet accepted on the port.
long AcceptBacklog(std::uint16_t port)
{
    std::ifstream in("/proc/net/tcp");
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues;
        fields >> slot >> local >> remote >> state >> queues;
        if (state != "0A" || std::stoul(local.substr(local.find(':') + 1), nullptr, 16) != port)
            continue;
        return static_cast<long>(std::stoul(queues.substr(queues.find(':') + 1), nullptr, 16));
    }
    return -1;
}

// The host names of the events open in the journal.
std::multiset<std::string> JournaledHosts()
{
    std::multiset<std::string> hosts;
    std::istringstream in(hdtest::ReadFile(hd::DataPath(warden::kEventJournalFile)));
    for (std::string line; std::getline(in, line);) {
        std::uint64_t id = 0;
        EventRecord event;
        if (warden::EventJournal::ReadAcceptLine(line + "\n", id, event))
            hosts.insert(event.m_HostName);
    }
    return hosts;
}

// Traps kept in the journal now.
std::size_t JournaledTraps()
{
    std::size_t n = 0;
    std::istringstream in(hdtest::ReadFile(hd::DataPath(warden::kEventJournalFile)));
    for (std::string line; std::getline(in, line);) {
        std::uint64_t id = 0;
        EventRecord event;
        n += warden::EventJournal::ReadAcceptLine(line + "\n", id, event) && !event.m_TrapMessage.empty();
    }
    return n;
}

class VodizIntake : public ::testing::Test {
protected:
    void SetUp() override
    {
        wardentest::FreshDataRoot();
        unsetenv("NOTIFY_SOCKET");
        vodiz_ = hdtest::FreeLoopbackPort(SOCK_STREAM);
        wardentest::SetServices({{"vodiz", vodiz_}});
        trapPort_ = hdtest::FreeLoopbackPort(SOCK_DGRAM);
        setenv("HELMDECK_SNMP_TRAP_PORT", std::to_string(trapPort_).c_str(), 1);
        // A thousand connections and more at once.
        rlimit files{};
        ::getrlimit(RLIMIT_NOFILE, &files);
        files.rlim_cur = std::max<rlim_t>(files.rlim_cur, std::min<rlim_t>(files.rlim_max, 8192));
        ::setrlimit(RLIMIT_NOFILE, &files);
    }
    void TearDown() override { unsetenv("HELMDECK_SNMP_TRAP_PORT"); }

    // The console knows 127.0.0.1 to 127.0.0.<known>; each event of ctl0 or
    // of a subsystem named here on 127.0.0.1 runs a script that writes the
    // event's host and subsystem names.
    void MakeDatabase(int known, const std::vector<std::string>& subsystems = {})
    {
        script_ = hdtest::TestHome() / "intake-witness.sh";
        witness_ = hdtest::TestHome() / "intake-witness.txt";
        std::filesystem::remove(witness_);
        std::ofstream(script_) << "#!/bin/sh\necho \"$QELMEVHOSTNAME/$QELMEVSOURCE\" >> '" << witness_.string()
                               << "'\n";
        std::filesystem::permissions(script_, std::filesystem::perms::owner_all);
        std::vector<wardentest::ConsoleRow> rows = {
            {"Subsystem", "HostIpAddress, Name, EventProcedureId", {LONG{0x7F000001}, "ctl0", LONG{1}}},
            {"Profiles", "Id, Name, Flags, ScriptFilename", {LONG{4}, "Witness", LONG{256}, script_.string()}},
            {"ProcedureProfile", "EventProcedureId, ProfileId", {LONG{1}, LONG{4}}}};
        for (const std::string& name : subsystems)
            rows.push_back({"Subsystem", "HostIpAddress, Name, EventProcedureId", {LONG{0x7F000001}, name, LONG{1}}});
        for (int h = 1; h <= known; ++h)
            rows.push_back({"Host", "IpAddress, Alias, FolderId",
                            {LONG{0x7F000000 | h}, "local" + std::to_string(h), LONG{1}}});
        wardentest::MakeConsoleDatabase(hd::DataPath("qelm2.mdb").string(), rows);
    }
    std::string Witness() const { return hdtest::ReadFile(witness_); }

    bool WaitForListener()
    {
        return WaitFor(
            [&] {
                const int fd = wardentest::ConnectLoopback(vodiz_);
                if (fd < 0)
                    return false;
                ::close(fd);
                return true;
            },
            std::chrono::seconds(60));
    }

    std::uint16_t vodiz_ = 0;
    std::uint16_t trapPort_ = 0;
    std::filesystem::path script_;
    std::filesystem::path witness_;
};

TEST_F(VodizIntake, HalfLinesFromOneAddressOrFromEightNeverHoldUpAKnownHostsLine)
{
    MakeDatabase(1);
    struct Case {
        const char* name;
        int firstAddress;
        int addresses;
    };
    const Case cases[] = {{"1,000 from one address", 2, 1}, {"1,000 from eight addresses", 2, 8}};
    // The service's clock runs at a hundredth of real time: a connection
    // keeps its reader (and a half line its connection) for minutes here.
    RunningProgram warden;
    ASSERT_TRUE(warden.Start(EVENTWARDEN_PROGRAM, {"-debug"}, "intake-half.out", "0.01"));
    ASSERT_TRUE(WaitForListener()) << warden.Output();
    int n = 0;
    for (const Case& c : cases) {
        std::vector<int> hostile;
        for (int i = 0; i < 1000; ++i) {
            const int fd = ConnectFrom(c.firstAddress + i % c.addresses, vodiz_);
            if (fd >= 0) {
                (void)!::send(fd, "half ", 5, MSG_NOSIGNAL);
                hostile.push_back(fd);
            }
        }
        // The known host's line is taken while every half line still waits
        // for its end: none of them has been let go by its time yet.
        const std::string host = "good" + std::to_string(++n);
        const int good = SendLine(1, vodiz_, host + " ctl0 00000001000\n");
        ASSERT_GE(good, 0) << c.name;
        EXPECT_EQ(EndOf(good, 60000), End::Closed) << c.name << "\n" << warden.Output();
        ::close(good);
        EXPECT_TRUE(WaitFor([&] { return Witness().find(host + "/ctl0\n") != std::string::npos; },
                            std::chrono::seconds(60)))
            << c.name << "\n" << Witness();
        for (const int fd : hostile)
            ::close(fd);
    }
    warden.Signal(SIGINT);
    EXPECT_EQ(warden.Wait(std::chrono::seconds(60)), 0);
}

TEST_F(VodizIntake, AStopTakesEveryWholeLineAndLosesNoneItAcknowledged)
{
    // Eight known hosts send while the run loop is held by a locked
    // database: the queue fills, and lines are read faster than they are
    // queued. Then the service stops.
    MakeDatabase(8);
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open(hd::DataPath("qelm2.mdb").c_str(), &holder), SQLITE_OK);
    const std::unique_ptr<sqlite3, int (*)(sqlite3*)> closing(holder, sqlite3_close);
    ASSERT_EQ(sqlite3_exec(holder, "PRAGMA journal_mode=DELETE", nullptr, nullptr, nullptr), SQLITE_OK);
    RunningProgram warden;
    ASSERT_TRUE(warden.Start(EVENTWARDEN_PROGRAM, {"-debug"}, "intake-stop.out"));
    ASSERT_TRUE(WaitForListener()) << warden.Output();
    // The service knows the hosts once a connection has come (this one
    // yields no event: it is empty and ends in a reset when its time is up).
    const int probe = ConnectFrom(1, vodiz_);
    ASSERT_GE(probe, 0);
    ASSERT_EQ(EndOf(probe, 60000), End::Reset) << warden.Output();
    ::close(probe);

    ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);

    constexpr int kPerHost = 160;
    constexpr std::size_t kOpenPerHost = 16;
    std::mutex lock;
    std::set<std::string> acknowledged;
    std::vector<std::string> reset;
    std::vector<std::pair<int, std::string>> pending;
    std::vector<std::thread> senders;
    for (int h = 1; h <= 8; ++h)
        senders.emplace_back([&, h] {
            std::vector<std::pair<int, std::string>> open;
            int sent = 0;
            auto lastProgress = std::chrono::steady_clock::now();
            while (sent < kPerHost) {
                if (open.size() < kOpenPerHost) {
                    const std::string host = "h" + std::to_string(h) + "-" + std::to_string(sent++);
                    const int fd = SendLine(h, vodiz_, host + " ctl0 00000001000\n");
                    if (fd >= 0)
                        open.emplace_back(fd, host);
                    continue;
                }
                for (auto it = open.begin(); it != open.end();) {
                    const End end = EndOf(it->first, 0);
                    if (end == End::Open) {
                        ++it;
                        continue;
                    }
                    std::lock_guard<std::mutex> hold(lock);
                    (end == End::Closed ? acknowledged.insert(it->second), void() : reset.push_back(it->second));
                    ::close(it->first);
                    it = open.erase(it);
                    lastProgress = std::chrono::steady_clock::now();
                }
                // The service has stopped taking them: its queue is full.
                if (open.size() == kOpenPerHost &&
                    std::chrono::steady_clock::now() - lastProgress > std::chrono::seconds(3))
                    break;
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            std::lock_guard<std::mutex> hold(lock);
            pending.insert(pending.end(), open.begin(), open.end());
        });
    for (auto& s : senders)
        s.join();
    ASSERT_TRUE(reset.empty()) << reset.size() << " reset before the stop, the first " << reset.front();
    ASSERT_FALSE(pending.empty()) << "the queue never filled: " << acknowledged.size() << " taken";
    // Every connection has been accepted by the service.
    EXPECT_TRUE(WaitFor([&] { return AcceptBacklog(vodiz_) == 0; }, std::chrono::seconds(60)))
        << AcceptBacklog(vodiz_);

    warden.Signal(SIGINT);
    EXPECT_EQ(warden.Wait(std::chrono::seconds(120)), 0) << warden.Output();
    sqlite3_exec(holder, "COMMIT", nullptr, nullptr, nullptr);
    int notTaken = 0;
    for (const auto& [fd, host] : pending) {
        if (EndOf(fd, 60000) == End::Closed)
            acknowledged.insert(host);
        else
            ++notTaken;
        ::close(fd);
    }
    EXPECT_EQ(notTaken, 0) << "of " << pending.size() << " whole lines read when the stop came";
    // Every line acknowledged after the lock is in the journal for the next start.
    const std::multiset<std::string> journaled = JournaledHosts();
    int lost = 0;
    for (const std::string& host : acknowledged)
        lost += journaled.count(host) == 0;
    EXPECT_EQ(lost, 0) << "of " << acknowledged.size() << " acknowledged, " << journaled.size() << " journaled";
    RecordProperty("Acknowledged", std::to_string(acknowledged.size()));
    RecordProperty("PendingAtStop", std::to_string(pending.size()));
}

} // namespace

namespace {

using TrapIntake = VodizIntake;

TEST_F(TrapIntake, AKnownAgentsTrapsGetThroughAFloodOfUnknownHosts)
{
    std::vector<std::string> parts;
    for (int i = 0; i < 20; ++i)
        parts.push_back("T" + std::to_string(i));
    MakeDatabase(1, parts);
    struct Case {
        const char* name;
        bool vodizFlood; // else a trap flood of an unknown agent
    };
    const Case cases[] = {{"a vodiz flood for hosts the console does not know", true},
                          {"a trap flood from an agent the console does not know", false}};
    RunningProgram warden;
    ASSERT_TRUE(warden.Start(EVENTWARDEN_PROGRAM, {"-debug"}, "intake-traps.out"));
    ASSERT_TRUE(WaitForListener()) << warden.Output();
    ASSERT_TRUE(WaitFor([&] { return hdtest::PortListening(trapPort_, SOCK_DGRAM); }, std::chrono::seconds(60)));
    int next = 0;
    for (const Case& c : cases) {
        std::atomic<bool> flooding{true};
        std::vector<std::thread> flood;
        for (int t = 0; t < 8; ++t)
            flood.emplace_back([&, t] {
                // From an address of its own, which the console does not know.
                wardentest::TrapSender traps(trapPort_, "127.0.0.9");
                const auto stranger = wardentest::ArrayTrap(0x0A090909, "Stranger");
                for (int i = 0; flooding; ++i) {
                    if (c.vodizFlood) {
                        const int fd = SendLine(2 + t, vodiz_, "stranger ctl9 10000000000\n");
                        if (fd >= 0)
                            ::close(fd);
                    } else if (t == 0) {
                        // Far faster than the run loop handles traps, and
                        // slower than the intake takes them in.
                        traps.Send(stranger);
                        if (i % 10 == 9)
                            std::this_thread::sleep_for(std::chrono::milliseconds(5));
                    } else {
                        break;
                    }
                }
            });
        std::this_thread::sleep_for(std::chrono::milliseconds(500)); // the flood is on
        std::vector<std::string> sent;
        wardentest::TrapSender traps(trapPort_);
        for (int i = 0; i < 10; ++i, ++next) {
            traps.Send(wardentest::ArrayTrap(0x7F000001, parts[static_cast<std::size_t>(next)]));
            sent.push_back("local1/" + parts[static_cast<std::size_t>(next)]);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        flooding = false;
        for (auto& t : flood)
            t.join();
        EXPECT_TRUE(WaitFor(
            [&] {
                const std::string w = Witness();
                for (const std::string& s : sent)
                    if (w.find(s + "\n") == std::string::npos)
                        return false;
                return true;
            },
            std::chrono::seconds(180)))
            << c.name << ": handled\n" << Witness();
    }
    warden.Signal(SIGINT);
    EXPECT_EQ(warden.Wait(std::chrono::seconds(60)), 0);
}

TEST_F(TrapIntake, AKnownAgentsTrapsTakenSurviveAKill)
{
    constexpr int kTraps = 300;
    std::vector<std::string> parts;
    for (int i = 0; i < kTraps; ++i)
        parts.push_back("T" + std::to_string(i));
    MakeDatabase(1, parts);
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open(hd::DataPath("qelm2.mdb").c_str(), &holder), SQLITE_OK);
    const std::unique_ptr<sqlite3, int (*)(sqlite3*)> closing(holder, sqlite3_close);
    ASSERT_EQ(sqlite3_exec(holder, "PRAGMA journal_mode=DELETE", nullptr, nullptr, nullptr), SQLITE_OK);
    {
        RunningProgram warden;
        ASSERT_TRUE(warden.Start(EVENTWARDEN_PROGRAM, {"-debug"}, "intake-kill1.out"));
        ASSERT_TRUE(WaitForListener()) << warden.Output();
        ASSERT_TRUE(WaitFor([&] { return hdtest::PortListening(trapPort_, SOCK_DGRAM); }, std::chrono::seconds(60)));
        // The service knows its hosts once a connection has come.
        const int probe = ConnectFrom(1, vodiz_);
        ASSERT_GE(probe, 0);
        ASSERT_EQ(EndOf(probe, 60000), End::Reset) << warden.Output();
        ::close(probe);
        // The run loop is held by the locked database: the traps wait in the queue.
        ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
        wardentest::TrapSender traps(trapPort_);
        for (int i = 0; i < kTraps; ++i) {
            traps.Send(wardentest::ArrayTrap(0x7F000001, parts[static_cast<std::size_t>(i)]));
            if (i % 50 == 49)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_TRUE(WaitFor([&] { return JournaledTraps() == kTraps; }, std::chrono::seconds(60)))
            << JournaledTraps() << " of " << kTraps << " traps journaled\n" << warden.Output();
        warden.Kill();
    }
    ASSERT_EQ(sqlite3_exec(holder, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    RunningProgram warden;
    ASSERT_TRUE(warden.Start(EVENTWARDEN_PROGRAM, {"-debug"}, "intake-kill2.out"));
    int missing = kTraps;
    EXPECT_TRUE(WaitFor(
        [&] {
            const std::string w = Witness();
            missing = 0;
            for (const std::string& p : parts)
                missing += w.find("local1/" + p + "\n") == std::string::npos;
            return missing == 0;
        },
        std::chrono::seconds(300)))
        << missing << " of " << kTraps << " traps not handled\n" << warden.Output().substr(0, 3000);
    warden.Signal(SIGINT);
    EXPECT_EQ(warden.Wait(std::chrono::seconds(60)), 0);
}

} // namespace

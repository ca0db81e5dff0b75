// EventWarden's own process at its limits: the stop beside an agent that
// accepts and never answers ends within the wait hint the service reports;
// accepted events survive a kill right after a burst and each runs its
// procedure once after the restart; a flood of traps leaves its memory
// bounded and its stop prompt.
#include "support/RunningProgram.h"
#include "eventwarden/EventWarden.h"
#include "platform/dataroot/DataRoot.h"
#include "platform/snmp/Snmp.h"
#include "qelm/MonitorList.h"
#include "qelm/db/ConsoleDb.h"
#include "support/ConsoleRows.h"
#include "support/WardenRig.h"
#include "testsupport/EventPeers.h"
#include "testsupport/PeerSockets.h"
#include "testsupport/Programs.h"
#include "testsupport/TestHome.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using spagenttest::RunningProgram;
using wardentest::WaitFor;
namespace fs = std::filesystem;

class WardenLimits : public ::testing::Test {
protected:
    void SetUp() override
    {
        wardentest::FreshDataRoot();
        unsetenv("NOTIFY_SOCKET");
        vodiz_ = hdtest::FreeLoopbackPort(SOCK_STREAM);
        wardentest::SetServices({{"vodiz", vodiz_}});
        trapPort_ = hdtest::FreeLoopbackPort(SOCK_DGRAM);
        setenv("HELMDECK_SNMP_TRAP_PORT", std::to_string(trapPort_).c_str(), 1);
    }
    void TearDown() override { unsetenv("HELMDECK_SNMP_TRAP_PORT"); }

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

    // The warning records of the event log that name the subsystem.
    static int LossesOf(const std::string& subsystem)
    {
        int n = 0;
        for (const auto& e : wardentest::EventsOf("EventWardenSvc"))
            if (!e.strings.empty() && e.strings[0].find("Subsystem:" + subsystem + ") :  Communication with the  "
                                                                                    "subsystem failed.") !=
                                          std::string::npos)
                ++n;
        return n;
    }

    std::uint16_t vodiz_ = 0;
    std::uint16_t trapPort_ = 0;
};

TEST_F(WardenLimits, TheStopEndsWithinItsWaitHintBesideAnAgentThatNeverAnswers)
{
    hdtest::SilentAgent silent;
    ASSERT_NE(silent.Port(), 0);
    const std::uint16_t gone = hdtest::FreeLoopbackPort(SOCK_STREAM); // nothing listens there
    wardentest::SetServices({{"silentagent", silent.Port()}, {"goneagent", gone}});
    std::ofstream(hd::DataPath(qelm::kMonitorListFile)) << "V2.2\n"
                                                           "127.0.0.1, gone0, local, PORT, goneagent\n"
                                                           "127.0.0.1, ctl1, local, PORT, silentagent\n"
                                                           "127.0.0.1, ctl2, local, PORT, silentagent\n"
                                                           "127.0.0.1, ctl3, local, PORT, silentagent\n";
    // The service's clock runs at a tenth of real time: the wait hint it
    // reports (6 s of its clock) is a minute here, and each unanswered
    // request (30 s of its clock) would take five.
    const double scale = 0.1;
    {
        wardentest::NotifySocket systemd;
        ASSERT_TRUE(systemd.ok());
        RunningProgram service;
        ASSERT_TRUE(service.Start(EVENTWARDEN_PROGRAM, {}, "stop-service.out", "0.1"));
        ASSERT_TRUE(systemd.ReadStart(60000)) << service.Output();
        // The lost subsystem is reported while the monitor waits on the silent one.
        ASSERT_TRUE(WaitFor([&] { return LossesOf("gone0") == 1; }, std::chrono::seconds(120))) << service.Output();
        ASSERT_TRUE(WaitFor([&] { return silent.Accepted() >= 1; }, std::chrono::seconds(120)));

        service.Signal(SIGTERM);
        ASSERT_EQ(systemd.Next(60000), "STOPPING=1");
        const auto hint = std::chrono::milliseconds(static_cast<long long>(warden::kStopWaitHint / scale));
        EXPECT_EQ(service.Wait(hint), 0) << "the stop took longer than its wait hint\n" << service.Output();
    }
    // The subsystems the monitor was asking about were not judged.
    EXPECT_EQ(hdtest::ReadFile(hd::DataPath("Monitor.log")), "127.0.0.1, gone0\n");

    // At the next start every loss is reported once: the silent agent is gone now.
    wardentest::SetServices({{"silentagent", gone}});
    RunningProgram warden;
    ASSERT_TRUE(warden.Start(EVENTWARDEN_PROGRAM, {"-debug"}, "stop-debug.out"));
    EXPECT_TRUE(WaitFor([&] { return LossesOf("ctl1") + LossesOf("ctl2") + LossesOf("ctl3") == 3; },
                        std::chrono::seconds(60)))
        << warden.Output();
    warden.Signal(SIGINT);
    EXPECT_EQ(warden.Wait(std::chrono::seconds(60)), 0);
    EXPECT_EQ(LossesOf("gone0"), 1);
    for (const char* s : {"ctl1", "ctl2", "ctl3"})
        EXPECT_EQ(LossesOf(s), 1) << s;
}

// Sends one message and waits until the service closes the connection: from
// then on the sender knows the event was taken.
bool SendAccepted(std::uint16_t port, const std::string& message)
{
    const int fd = wardentest::ConnectLoopback(port);
    if (fd < 0)
        return false;
    bool ok = ::send(fd, message.data(), message.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(message.size());
    ::shutdown(fd, SHUT_WR);
    char c;
    pollfd p{fd, POLLIN, 0};
    ok = ok && ::poll(&p, 1, 60000) == 1 && ::recv(fd, &c, 1, 0) == 0;
    ::close(fd);
    return ok;
}

std::map<std::string, int> WitnessCounts(const fs::path& witness)
{
    std::map<std::string, int> counts;
    std::istringstream in(hdtest::ReadFile(witness));
    for (std::string line; std::getline(in, line);)
        ++counts[line];
    return counts;
}

TEST_F(WardenLimits, NoAcceptedEventIsLostAcrossAKillRightAfterABurst)
{
    // Every event of ctl0 runs a script that writes the event's host name.
    const fs::path witness = hdtest::TestHome() / "witness.txt";
    const fs::path script = hdtest::TestHome() / "witness.sh";
    std::ofstream(script) << "#!/bin/sh\necho \"$QELMEVHOSTNAME\" >> '" << witness.string() << "'\n";
    fs::permissions(script, fs::perms::owner_all);
    wardentest::MakeConsoleDatabase(
        hd::DataPath("qelm2.mdb").string(),
        {{"Host", "IpAddress, Alias, FolderId", {LONG{0x7F000001}, "local", LONG{1}}},
         {"Subsystem", "HostIpAddress, Name, EventProcedureId", {LONG{0x7F000001}, "ctl0", LONG{1}}},
         {"Profiles", "Id, Name, Flags, ScriptFilename", {LONG{4}, "Witness", LONG{256}, script.string()}},
         {"ProcedureProfile", "EventProcedureId, ProfileId", {LONG{1}, LONG{4}}}});

    constexpr int kEvents = 400;
    constexpr int kSenders = 8;
    {
        RunningProgram warden;
        ASSERT_TRUE(warden.Start(EVENTWARDEN_PROGRAM, {"-debug"}, "burst1.out"));
        ASSERT_TRUE(WaitForListener()) << warden.Output();
        std::atomic<int> failed{0};
        std::vector<std::thread> senders;
        for (int s = 0; s < kSenders; ++s)
            senders.emplace_back([&, s] {
                for (int i = s; i < kEvents; i += kSenders)
                    if (!SendAccepted(vodiz_, "h" + std::to_string(i) + " ctl0 00000001000\n"))
                        ++failed;
            });
        for (std::thread& t : senders)
            t.join();
        warden.Kill(); // right after the last one was taken
        ASSERT_EQ(failed, 0);
    }
    const std::size_t before = WitnessCounts(witness).size();
    struct stat st {};
    ASSERT_EQ(::stat(hd::DataPath("EventWarden.jnl").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    RunningProgram warden;
    ASSERT_TRUE(warden.Start(EVENTWARDEN_PROGRAM, {"-debug"}, "burst2.out"));
    EXPECT_TRUE(WaitFor([&] { return WitnessCounts(witness).size() == kEvents; }, std::chrono::seconds(300)))
        << WitnessCounts(witness).size() << " of " << kEvents << " (" << before << " before the kill)\n"
        << warden.Output();
    warden.Signal(SIGINT);
    EXPECT_EQ(warden.Wait(std::chrono::seconds(60)), 0);
    // The scripts run on their own: the witness is read once none of them
    // runs any more (every one the services started was running by the time
    // its service went on).
    EXPECT_TRUE(WaitFor([&] { return !wardentest::ProgramRunning(script); }, std::chrono::seconds(120)));
    int again = 0;
    for (const auto& [host, n] : WitnessCounts(witness)) {
        EXPECT_EQ(n, 1) << host;
        again += n - 1;
    }
    RecordProperty("RunBeforeKill", std::to_string(before));
    RecordProperty("RunAgain", std::to_string(again));
    RecordProperty("NotRunAgain", warden.Output().find("was under way") != std::string::npos ? "1" : "0");
    if (before < kEvents) {
        EXPECT_NE(warden.Output().find(" events of the last run taken up again\n"), std::string::npos)
            << warden.Output();
    }
    EXPECT_EQ(fs::file_size(hd::DataPath("EventWarden.jnl")), 0u); // nothing left open
}

long RssKb(pid_t pid)
{
    std::istringstream status(hdtest::ReadFile("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return -1;
}

TEST_F(WardenLimits, AFloodOfTrapsLeavesMemoryBoundedAndTheStopPrompt)
{
    // Freed memory goes back at once under the address sanitizer too.
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::string asanBefore = asan ? asan : "";
    setenv("ASAN_OPTIONS", (asanBefore + (asanBefore.empty() ? "" : ":") + "quarantine_size_mb=4").c_str(), 1);
    RunningProgram warden;
    const bool started = warden.Start(EVENTWARDEN_PROGRAM, {"-debug"}, "flood.out");
    if (asan)
        setenv("ASAN_OPTIONS", asanBefore.c_str(), 1);
    else
        unsetenv("ASAN_OPTIONS");
    ASSERT_TRUE(started);
    ASSERT_TRUE(WaitFor([&] { return hdtest::PortListening(trapPort_, SOCK_DGRAM); }, std::chrono::seconds(60)))
        << warden.Output();
    ASSERT_TRUE(WaitForListener());
    const long baseline = RssKb(warden.Pid());
    ASSERT_GT(baseline, 0);

    hd::snmp::Trap trap;
    trap.enterprise = {1, 3, 6, 1, 4, 1, 32473, 1, 2, 1};
    trap.agentAddress = std::string("\x7f\x00\x00\x01", 4);
    trap.specificTrap = 3;
    hd::snmp::Binding binding;
    binding.name = {1, 3, 6, 1, 4, 1, 32473, 1, 2, 1, 1, 1, 1, 9};
    binding.value.type = ASN_OCTETSTRING;
    binding.value.bytes = "Arr7 Orlan22 link";
    trap.bindings.push_back(binding);
    const std::vector<std::uint8_t> datagram = hd::snmp::EncodeTrap(trap);

    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(trapPort_);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A flood as fast as the service takes the datagrams in, for a while:
    // a pause after every hundred keeps the socket's buffer from overflowing.
    long peak = baseline;
    constexpr int kRounds = 100;
    constexpr int kPerRound = 4000;
    for (int round = 0; round < kRounds; ++round) {
        for (int i = 0; i < kPerRound; ++i) {
            ::sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
            if (i % 100 == 99)
                std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        peak = std::max(peak, RssKb(warden.Pid()));
    }
    ::close(fd);
    peak = std::max(peak, RssKb(warden.Pid()));
    // The main queue and the trap listener's own queue hold a few megabytes at most
    // (a queue without a bound grows past this within the flood).
    EXPECT_LT(peak - baseline, 48 * 1024) << "baseline " << baseline << " kB, peak " << peak << " kB";
    RecordProperty("RssGrowthKb", std::to_string(peak - baseline));
    EXPECT_TRUE(warden.WaitForOutput("Event queue full (1024 events): the oldest traps are dropped\n"))
        << warden.Output().substr(0, 2000);

    // The stop passes ahead of the backlog.
    warden.Signal(SIGINT);
    EXPECT_EQ(warden.Wait(std::chrono::seconds(60)), 0);
}

} // namespace

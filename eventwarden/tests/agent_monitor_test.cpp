// The agent monitor's cycle over the monitor list in the data root: status
// libraries (the test probe) and agents that do not answer, the failure log
// as its memory, and the list's versions.
#include "eventwarden/AgentMonitor.h"
#include "eventwarden/EventWarden.h"
#include "platform/dataroot/DataRoot.h"
#include "platform/registry/Registry.h"
#include "platform/win32/Clock.h"
#include "platform/win32/Handle.h"
#include "platform/win32/Sync.h"
#include "qelm/MonitorList.h"
#include "support/WardenRig.h"
#include "testsupport/EventPeers.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <filesystem>
#include <fstream>
#include <atomic>
#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Queued {
    std::string host, subsystem, status;
    DWORD address;
    bool operator==(const Queued&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Queued& q)
{
    return os << q.host << "|" << q.subsystem << "|" << q.status << "|" << std::hex << q.address;
}

// Whether the thread ends within ten seconds of real time (the clock of a
// test may stand still meanwhile).
bool Ended(HANDLE thread)
{
    for (int i = 0; i < 1000; ++i) {
        if (WaitForSingleObject(thread, 0) == WAIT_OBJECT_0)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

class AgentMonitor : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::filesystem::remove(hd::DataPath(warden::kMonitorLogFile));
        Drain();
    }
    void TearDown() override { Drain(); }

    static std::vector<Queued> Drain()
    {
        std::vector<Queued> out;
        CEventQueue& queue = warden::WardenApp().MainQueue();
        while (!queue.Empty()) {
            std::unique_ptr<EventRecord> e(queue.Get(0));
            if (e) {
                EXPECT_EQ(e->m_Kind, EventRecord::kStatusEvent);
                out.push_back({e->m_HostName, e->m_SubsystemName, e->m_StatusString, e->m_HostAddress});
            }
        }
        return out;
    }
    static void List(const std::string& text) { std::ofstream(hd::DataPath("monitor.lis")) << text; }
    static void Log(const std::string& text) { std::ofstream(hd::DataPath(warden::kMonitorLogFile)) << text; }
    static std::string LogText()
    {
        std::ifstream in(hd::DataPath(warden::kMonitorLogFile));
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::vector<Queued> Cycle()
    {
        warden::RunMonitorCycle(state_);
        return Drain();
    }

    warden::MonitorState state_;
};

} // namespace

TEST_F(AgentMonitor, ALostSubsystemIsReportedOnceAndItsReturnOnce)
{
    List("V2.2\ngood, Other, alpha, DLL, wardenprobe.dll\ngood, Array A, beta, DLL, wardenprobe.dll\n");
    EXPECT_EQ(Cycle(), (std::vector<Queued>{{"alpha", "Other", "20000002000", 0}}));
    EXPECT_EQ(LogText(), "good, Other\n");
    EXPECT_TRUE(Cycle().empty()) << "reported before";

    // Array A was lost before (another run of the service): it is back.
    // Lines that merely hold its address or name stay.
    Log("good, Other\ngood, Array AB\ngoodness, Array A\ngood, Array A\n");
    EXPECT_EQ(Cycle(), (std::vector<Queued>{{"beta", "Array A", "00000000000", 0}}));
    EXPECT_EQ(LogText(), "good, Other\ngood, Array AB\ngoodness, Array A\n");
    EXPECT_FALSE(std::filesystem::exists(hd::DataPath(warden::kMonitorTempFile)));
}

TEST_F(AgentMonitor, TheLibraryIsAskedForTheHostBeforeTheSubsystem)
{
    // The probe knows only the host "good": asked the other way round it
    // would answer "not found" for every entry.
    List("V2.2\nfar, Array A, gamma, DLL, wardenprobe.dll\ngood, Array A, beta, DLL, wardenprobe.dll\n");
    EXPECT_EQ(Cycle(), (std::vector<Queued>{{"gamma", "Array A", "20000002000", 0}}));
    EXPECT_EQ(LogText(), "far, Array A\n");
}

TEST_F(AgentMonitor, ALibraryThatCannotLoadCountsAsReachableAndIsReportedOnce)
{
    List("V2.2\n10.0.0.1, ctl0, alpha, DLL, nolib.dll\n10.0.0.2, ctl1, beta, DLL, nolib.dll\n");
    Log("10.0.0.2, ctl1\n");
    EXPECT_EQ(Cycle(), (std::vector<Queued>{{"beta", "ctl1", "99999999999", 0x0A000002}}));
    EXPECT_TRUE(Cycle().empty());
    int reports = 0;
    for (const auto& e : wardentest::EventsOf("EventWardenSvc"))
        for (const auto& s : e.strings)
            reports += s.find("nolib.dll") != std::string::npos;
    EXPECT_EQ(reports, 1);
}

TEST_F(AgentMonitor, AnAgentThatDoesNotAnswerIsLost)
{
    const std::uint16_t silent = hdtest::FreeLoopbackPort(SOCK_STREAM);
    wardentest::SetServices({{"spagent", silent}, {"monagent", silent}});
    struct Case {
        const char* list;
        const char* subsystem;
    };
    // Version 2.1 wins over 2.2 on one line; a list without a version asks
    // "spagent"; a 2.2 line of neither kind keeps the kind before it.
    const Case cases[] = {
        {"V2.1 and V2.2\n127.0.0.1, ctl0, alpha, monagent\n", "ctl0"},
        {"127.0.0.1, ctl1, alpha\n", "ctl1"},
        {"V2.2\n127.0.0.1, ctl2, alpha, PORT, monagent\n127.0.0.1, ctl3, alpha, ?, x\n", "ctl2"},
    };
    for (const Case& c : cases) {
        std::filesystem::remove(hd::DataPath(warden::kMonitorLogFile));
        List(c.list);
        const std::vector<Queued> q = Cycle();
        ASSERT_FALSE(q.empty()) << c.list;
        EXPECT_EQ(q[0], (Queued{"alpha", c.subsystem, "20000002000", 0x7F000001})) << c.list;
        EXPECT_EQ(LogText().substr(0, 16), std::string("127.0.0.1, ") + c.subsystem + "\n") << c.list;
        EXPECT_TRUE(Cycle().empty()) << c.list;
    }
}

TEST_F(AgentMonitor, AnUnsupportedListIsReportedOnceUntilAReadableOneIsSeen)
{
    auto reports = [] {
        int n = 0;
        for (const auto& e : wardentest::EventsOf("EventWardenSvc"))
            for (const auto& s : e.strings)
                n += s.find("unsupported version") != std::string::npos;
        return n;
    };
    const int before = reports();
    List("V3.0\ngood, Other, alpha, DLL, wardenprobe.dll\n");
    EXPECT_TRUE(Cycle().empty());
    EXPECT_TRUE(Cycle().empty());
    EXPECT_EQ(reports(), before + 1);
    List("V2.2\n");
    Cycle();
    List("no comma here\n");
    Cycle();
    EXPECT_EQ(reports(), before + 2);
}

TEST_F(AgentMonitor, TheThreadCyclesAtStartThenEveryRateMinutesAndEndsOnTheStop)
{
    // A lost subsystem is queued by every cycle that finds no failure log, so
    // removing the log after each cycle makes every cycle show.
    List("V2.2\nfar, Array A, gamma, DLL, wardenprobe.dll\n");
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tavimor\\Helmdeck\\EVW", &key), ERROR_SUCCESS);
    struct Case {
        DWORD setting;
        int minutes;
    };
    for (const Case c : {Case{2, 2}, Case{0, 30}}) {
        RegSetValueExA(key, "Monitor Rate", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&c.setting), 4);
        std::filesystem::remove(hd::DataPath(warden::kMonitorLogFile));
        Drain();
        hd::win32::ManualClock clock;
        HANDLE stop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        std::uint64_t begun = clock.WaitsBegun();
        HANDLE thread = warden::StartAgentMonitorThread(stop);
        // The thread waits on the clock only once its cycle is over.
        ASSERT_TRUE(clock.WaitForWaitsBegun(begun + 1)) << c.setting;
        EXPECT_EQ(Drain().size(), 1u) << "a cycle at start, rate " << c.setting;
        for (int cycle = 1; cycle <= 2; ++cycle) {
            std::filesystem::remove(hd::DataPath(warden::kMonitorLogFile));
            for (int minute = 1; minute <= c.minutes; ++minute) {
                begun = clock.WaitsBegun();
                clock.Advance(60000);
                ASSERT_TRUE(clock.WaitForWaitsBegun(begun + 1)) << c.setting << " minute " << minute;
                EXPECT_EQ(Drain().size(), minute == c.minutes ? 1u : 0u)
                    << "rate " << c.setting << ", cycle " << cycle << ", minute " << minute;
            }
        }
        // The stop ends the minute's wait without the clock moving.
        SetEvent(stop);
        ASSERT_TRUE(Ended(thread)) << "rate " << c.setting;
        CloseHandle(thread);
        CloseHandle(stop);
    }
    RegDeleteValueA(key, "Monitor Rate");
    RegCloseKey(key);
}

TEST_F(AgentMonitor, AListTheConsoleWritesAfterTheStartIsReadWithinSecondsNotAfterARate)
{
    // The service's first start comes before the console's: no list yet.
    std::filesystem::remove(hd::DataPath("monitor.lis"));
    hd::win32::ManualClock clock;
    HANDLE stop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::uint64_t begun = clock.WaitsBegun();
    testing::internal::CaptureStdout();
    HANDLE thread = warden::StartAgentMonitorThread(stop);
    ASSERT_TRUE(clock.WaitForWaitsBegun(begun + 1));
    const std::string said = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(Drain().empty());
    EXPECT_NE(said.find("No monitor list"), std::string::npos) << said;
    EXPECT_EQ(said.find("Unable to open"), std::string::npos) << said;

    List("V2.2\nfar, Array A, gamma, DLL, wardenprobe.dll\n");
    // The clock goes on from wait to wait, for at most a minute: the list is
    // read within it (the rate, 30 minutes, is far away).
    std::vector<Queued> seen;
    std::uint64_t advanced = 0;
    while (seen.empty() && advanced < 60000) {
        const std::uint64_t next = clock.NextDeadline();
        ASSERT_NE(next, UINT64_MAX);
        const std::uint64_t due = next - clock.Now();
        if (advanced + due > 60000)
            break;
        begun = clock.WaitsBegun();
        clock.Advance(due);
        advanced += due;
        ASSERT_TRUE(clock.WaitForWaitsBegun(begun + 1)) << advanced;
        seen = Drain();
    }
    EXPECT_EQ(seen.size(), 1u) << "within " << advanced << " ms";

    SetEvent(stop);
    EXPECT_TRUE(Ended(thread));
    CloseHandle(thread);
    CloseHandle(stop);
}

TEST(MonitorSettings, RateAndAddresses)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tavimor\\Helmdeck\\EVW", &key), ERROR_SUCCESS);
    RegDeleteValueA(key, "Monitor Rate");
    EXPECT_EQ(warden::MonitorRate(), 30u);
    for (const auto& [value, rate] : {std::pair<DWORD, DWORD>{5, 5}, {0, 30}, {1, 1}}) {
        RegSetValueExA(key, "Monitor Rate", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4);
        EXPECT_EQ(warden::MonitorRate(), rate) << value;
    }
    RegDeleteValueA(key, "Monitor Rate");
    RegCloseKey(key);
    const std::pair<const char*, DWORD> addresses[] = {
        {"127.0.0.1", 0x7F000001}, {"10.0.0.11", 0x0A00000B}, {"255.255.255.255", 0xFFFFFFFF},
        {"256.0.0.1", 0},          {"1.2.3", 0},              {"1.2.3.4x", 0},
        {"host", 0},
    };
    for (const auto& [text, address] : addresses)
        EXPECT_EQ(warden::MonitorAddress(text), address) << text;
}

namespace {

// The monitor list's mutex held by someone else for good: a cycle waits for
// it kListLockWaitMs and is then skipped; the stop ends the wait at once.
TEST(AgentMonitorListLock, AListHeldForGoodSkipsTheCycleAndTheStopEndsTheWait)
{
    std::ofstream(hd::DataPath(qelm::kMonitorListFile)) << "V2.2\n127.0.0.1, ctl0, local, PORT, spagent\n";
    std::atomic<bool> release{false};
    std::atomic<bool> held{false};
    std::thread holder([&] {
        HANDLE mutex = CreateMutexA(nullptr, FALSE, qelm::kMonitorListMutex);
        held = mutex && WaitForSingleObject(mutex, 0) == WAIT_OBJECT_0;
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (held)
            ReleaseMutex(mutex);
        CloseHandle(mutex);
    });
    ASSERT_TRUE(hdtest::WaitFor([&] { return held.load(); }));

    hd::win32::ManualClock clock;
    std::atomic<bool> abort{false};
    warden::MonitorState state;
    state.abort = &abort;
    // Runs a cycle while the clock moves on in steps; the clock time it took.
    auto cycle = [&](bool stopAfterAWhile) {
        std::atomic<int> result{-1};
        const std::uint64_t start = clock.Now();
        std::thread run([&] { result = warden::RunMonitorCycle(state) ? 1 : 0; });
        for (int step = 0; step < 20000 && result == -1; ++step) {
            if (stopAfterAWhile && step == 10)
                abort = true;
            clock.Advance(100);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (result == -1)
            release = true; // let the cycle go before the failure is told
        run.join();
        return std::make_pair(result.load(), clock.Now() - start);
    };
    const auto [skipped, waited] = cycle(false);
    EXPECT_EQ(skipped, 0) << "the cycle was not skipped";
    EXPECT_GE(waited, warden::kListLockWaitMs);
    const auto [stopped, untilStop] = cycle(true);
    EXPECT_EQ(stopped, 0);
    EXPECT_LT(untilStop, warden::kListLockWaitMs) << "the stop did not end the wait";
    release = true;
    holder.join();
}

} // namespace

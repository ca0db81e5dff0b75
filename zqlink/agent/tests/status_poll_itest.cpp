// The status poll of a local controller over the in-process emulator: each
// transition posts its event once, devices that go and come are taken out and
// put back, the tree is built again at most once a poll, the trends, and the
// publish of a changed state with its pending events.
#include "support/LoopbackAgentHost.h"

#include "platform/eventlog/EventLog.h"
#include "platform/net/Resolver.h"
#include "platform/scsi/HostDisk.h"
#include "platform/scsi/ScsiPort.h"
#include "platform/win32/Clock.h"
#include "sim/zq410/Zq410Emulator.h"
#include "zqlink/agent/MOAgentEvents.h"
#include "zqlink/agent/MOFactory.h"
#include "zqlink/controller/AgentLog.h"
#include "zqlink/controller/ControllerPollers.h"
#include "zqlink/model/MOAgent.h"
#include "zqlink/remote/MOSocketServer.h"

#include "Programs.h"

#include <gtest/gtest.h>

#include <atomic>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

using hd::zq410::Emulator;

namespace {

const char* kPort0 = "\\\\.\\scsi0:";

struct Event {
    std::int32_t code;
    std::uint8_t b1, b2, b3;
    bool operator==(const Event& o) const { return code == o.code && b1 == o.b1 && b2 == o.b2 && b3 == o.b3; }
};

std::ostream& operator<<(std::ostream& os, const Event& e)
{
    return os << std::hex << "{0x" << e.code << ", " << int(e.b1) << ", " << int(e.b2) << ", " << int(e.b3) << "}"
              << std::dec;
}

// A local controller that records what it publishes.
class PublishingController : public CMOLocalController {
public:
    using CMOLocalController::CMOLocalController;
    void PublishState(MOStatusHandle&) override
    {
        ++publishes;
        published.clear();
        for (const MOPendingEvent& e : pendingEvents_)
            published.push_back(e);
    }
    std::size_t PendingNow() const { return pendingEvents_.Entries(); }
    std::int32_t RefreshStatus(std::int32_t flag, MOStatusHandle& status) override
    {
        const std::int32_t result = CMOLocalController::RefreshStatus(flag, status);
        ++refreshes;
        return result;
    }
    std::atomic<int> refreshes{0};
    int publishes = 0;
    std::vector<MOPendingEvent> published;
};

class StatusPoll : public ::testing::Test {
protected:
    void SetUp() override
    {
        MOStatusHandle status;
        StartLoopbackAgentHost(resolver, status);
        ASSERT_TRUE(status.IsEmpty());
        emu = std::make_shared<Emulator>();
        hd::scsi::RegisterPort(0, emu);
        SetControllerEventReporter([this](CMOObject*, std::int32_t code, std::uint8_t b1, std::uint8_t b2,
                                          std::uint8_t b3) {
            std::lock_guard<std::mutex> lock(mutex);
            events.push_back({code, b1, b2, b3});
        });
    }

    void TearDown() override
    {
        controller.reset();
        SetControllerEventReporter(nullptr);
        hd::scsi::UnregisterPort(0);
        hd::scsi::ClearHostDisks();
        StopLoopbackAgentHost();
    }

    void Open()
    {
        MOStatusHandle status;
        testing::internal::CaptureStdout();
        controller = std::make_unique<PublishingController>(kPort0, &agent, status, ServerChildFactory());
        testing::internal::GetCapturedStdout();
        ASSERT_TRUE(status.IsEmpty());
        Taken();
    }

    // A mirror of 0:0 and 1:0 with a hot spare at 1:1 that the controller
    // rebuilds on its own when a member fails.
    void MakeMirrorWithHotSpare()
    {
        emu->SetAutoRebuild(true);
        ASSERT_EQ(emu->CreateSystemDrive(1, {{0, 0}, {1, 0}}, 100000), 0);
        ASSERT_TRUE(emu->SetDeviceState(1, 1, 0x10));
    }

    // One poll; the events it posted.
    std::vector<Event> Poll()
    {
        MOStatusHandle status;
        controller->RefreshStatus(0, status);
        EXPECT_TRUE(status.IsEmpty());
        EXPECT_EQ(controller->PendingNow(), 0u);
        return Taken();
    }

    std::vector<Event> Taken()
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<Event> taken;
        taken.swap(events);
        return taken;
    }

    // Only the events of the given codes.
    static std::vector<Event> Only(const std::vector<Event>& all, std::initializer_list<std::int32_t> codes)
    {
        std::vector<Event> kept;
        for (const Event& e : all)
            for (std::int32_t c : codes)
                if (e.code == c)
                    kept.push_back(e);
        return kept;
    }

    std::shared_ptr<hd::net::TableResolver> resolver;
    std::shared_ptr<Emulator> emu;
    CMOAgent agent;
    std::unique_ptr<PublishingController> controller;
    std::mutex mutex;
    std::vector<Event> events;
};

TEST_F(StatusPoll, AQuietPollPostsAndPublishesNothing)
{
    Open();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(Poll(), std::vector<Event>());
    EXPECT_EQ(controller->publishes, 0);
}

TEST_F(StatusPoll, AShelfThatStaysFailedIsToldOnce)
{
    Open();
    // The fault of shelf 1 with its event.
    emu->SetShelfStatus(1u << 11, true, 1);
    EXPECT_EQ(Poll(), (std::vector<Event>{{0x101, 1, 0xFF, 0xFF}}));
    EXPECT_EQ(controller->publishes, 1);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(Poll(), std::vector<Event>());
    EXPECT_EQ(controller->publishes, 1);
    MOStatusHandle s;
    EXPECT_EQ(controller->GetChannelValueB(1, s), 1);
    // Mended: good again, once.
    emu->SetShelfStatus(0, false, 0);
    EXPECT_EQ(Poll(), (std::vector<Event>{{0x111, 1, 0xFF, 0xFF}}));
    EXPECT_EQ(Poll(), std::vector<Event>());
}

TEST_F(StatusPoll, APulledReadyDeviceGoesAndComesBack)
{
    Open();
    CMOPhyDevice* before = controller->FindPhyDevice(1, 3);
    ASSERT_NE(before, nullptr);
    emu->PullDevice(1, 3);
    EXPECT_EQ(Only(Poll(), {0x10D, 0x10F}), (std::vector<Event>{{0x10D, 1, 3, 0xFF}}));
    EXPECT_EQ(controller->FindPhyDevice(1, 3), nullptr);
    // The record that went out carried the event.
    ASSERT_EQ(controller->published.size(), 1u);
    EXPECT_EQ(controller->published[0].code, 0x10Du);
    EXPECT_EQ(controller->published[0].argument, 0xFF0301u);
    EXPECT_EQ(Only(Poll(), {0x10D, 0x10F}), std::vector<Event>());

    emu->InsertDevice(1, 3, {});
    EXPECT_EQ(Only(Poll(), {0x10D, 0x10F}), (std::vector<Event>{{0x10F, 1, 3, 0xFF}}));
    ASSERT_NE(controller->FindPhyDevice(1, 3), nullptr);
    MOStatusHandle s;
    EXPECT_EQ(controller->FindPhyDevice(1, 3)->GetState(s), DeviceReady);
    EXPECT_EQ(Only(Poll(), {0x10D, 0x10F}), std::vector<Event>());
}

TEST_F(StatusPoll, AWriteBackErrorIsToldWhenItBegins)
{
    Open();
    emu->SetDwErr(true);
    EXPECT_EQ(Poll(), (std::vector<Event>{{0x102, 0xFF, 0xFF, 0xFF}}));
    EXPECT_EQ(Poll(), std::vector<Event>());
    EXPECT_EQ(Poll(), std::vector<Event>());
    emu->SetDwErr(false);
    EXPECT_EQ(Poll(), std::vector<Event>());
    emu->SetDwErr(true);
    EXPECT_EQ(Poll(), (std::vector<Event>{{0x102, 0xFF, 0xFF, 0xFF}}));
}

TEST_F(StatusPoll, TheTreeIsBuiltAgainOnceWhenDevicesComeOnline)
{
    Open();
    // A configuration utility makes a mirror: its devices go online.
    ASSERT_EQ(emu->CreateSystemDrive(1, {{0, 0}, {1, 0}}, 100000), 0);
    Poll();
    MOStatusHandle s;
    ASSERT_EQ(controller->GetLogDrives(s).Entries(), 1u);
    CMOPhyDevice* member = controller->FindPhyDevice(0, 0);
    CMOPhyDevice* other = controller->FindPhyDevice(1, 3);
    ASSERT_NE(member, nullptr);
    EXPECT_EQ(member->GetState(s), DeviceOptimal);
    const int publishes = controller->publishes;
    // Optimal devices do not make every later poll build the tree again.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(Poll(), std::vector<Event>());
    EXPECT_EQ(controller->FindPhyDevice(0, 0), member);
    EXPECT_EQ(controller->FindPhyDevice(1, 3), other);
    EXPECT_EQ(controller->publishes, publishes);
}

TEST_F(StatusPoll, ARebuildIsToldOnceThoughTheTreeIsBuiltAgain)
{
    emu->SetRebuildRate(1);
    ASSERT_NO_FATAL_FAILURE(MakeMirrorWithHotSpare());
    Open();
    Poll();
    // A member dies: the hot spare takes its place and is rebuilt.
    emu->KillDevice(0, 0);
    auto first = Only(Poll(), {16, 17});
    const auto second = Only(Poll(), {16, 17});
    first.insert(first.end(), second.begin(), second.end());
    EXPECT_EQ(first, (std::vector<Event>{{16, 0xFF, 0xFF, 0xFF}}));
    ASSERT_TRUE(emu->OperationRunning());
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(Only(Poll(), {16, 17}), std::vector<Event>()) << i;
    MOStatusHandle s;
    ASSERT_NE(controller->FindPhyDevice(1, 1), nullptr);
    EXPECT_EQ(controller->FindPhyDevice(1, 1)->GetState(s), DeviceRebuild);
}

TEST_F(StatusPoll, AMemberAHotSpareReplacesIsToldFailedAndStaysSoUntilPulled)
{
    emu->SetRebuildRate(1);
    ASSERT_NO_FATAL_FAILURE(MakeMirrorWithHotSpare());
    Open();
    Poll();
    MOStatusHandle s;
    emu->KillDevice(0, 0);
    // The first poll sees the member fail; the spare's rebuild is told by
    // the next poll at the latest, and the member is never told ready.
    const std::vector<Event> first = Poll();
    EXPECT_EQ(Only(first, {3, 5}), (std::vector<Event>{{3, 0xFF, 0xFF, 0xFF}}));
    auto rebuild = Only(first, {16});
    const auto second = Only(Poll(), {3, 5, 16});
    rebuild.insert(rebuild.end(), second.begin(), second.end());
    EXPECT_EQ(rebuild, (std::vector<Event>{{16, 0xFF, 0xFF, 0xFF}}));
    ASSERT_NE(controller->FindPhyDevice(0, 0), nullptr);
    EXPECT_EQ(controller->FindPhyDevice(0, 0)->GetState(s), DeviceFailed);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(Only(Poll(), {3, 5, 0x10D, 0x10F}), std::vector<Event>()) << i;
    EXPECT_EQ(controller->FindPhyDevice(0, 0)->GetState(s), DeviceFailed);

    // Pulled, it goes; a new disk in its slot comes as a ready one.
    emu->PullDevice(0, 0);
    EXPECT_EQ(Only(Poll(), {0x10D, 0x10F}), (std::vector<Event>{{0x10D, 0, 0, 0xFF}}));
    EXPECT_EQ(controller->FindPhyDevice(0, 0), nullptr);
    emu->InsertDevice(0, 0, hd::zq410::DeviceSpec{});
    EXPECT_EQ(Only(Poll(), {0x10D, 0x10F}), (std::vector<Event>{{0x10F, 0, 0, 0xFF}}));
    ASSERT_NE(controller->FindPhyDevice(0, 0), nullptr);
    EXPECT_EQ(controller->FindPhyDevice(0, 0)->GetState(s), DeviceReady);
}

// How a rebuild of a hot spare or a parity check ended, told once by the
// object it ran on: the event follows the rebuild flag the controller leaves.
enum class Ending { Completes, Stopped, OverErrors };

struct EndCase {
    const char* name;
    bool check; // a parity check of the drive; else the rebuild of a spare
    Ending ending;
    std::int32_t event;
};

void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class OperationEnd : public StatusPoll, public ::testing::WithParamInterface<EndCase> {
protected:
    // The codes of the events of how an operation ended, of all polled.
    static std::vector<std::int32_t> EndCodes(const std::vector<Event>& all)
    {
        std::vector<std::int32_t> codes;
        for (const Event& e : all)
            if ((e.code >= 18 && e.code <= 23) || (e.code >= 133 && e.code <= 138))
                codes.push_back(e.code);
        return codes;
    }
};

TEST_P(OperationEnd, IsToldOnceByHowItEnded)
{
    const EndCase& c = GetParam();
    emu->UseManualClock();
    ASSERT_NO_FATAL_FAILURE(MakeMirrorWithHotSpare());
    if (c.ending == Ending::OverErrors) {
        // The member the rebuild reads has hard errors; the checked one parity errors.
        if (c.check)
            emu->SetErrorCounters(0, 0, 5, 0, 0, 0);
        else
            emu->SetErrorCounters(1, 0, 0, 0, 5, 0);
    }
    Open();
    Poll();
    MOStatusHandle s;
    CMOObject* running = nullptr;
    if (c.check) {
        CMOLogDrive* drive = controller->GetLogDrives(s).First();
        ASSERT_NE(drive, nullptr);
        drive->StartConsistencyCheck(0, s);
        ASSERT_TRUE(s.IsEmpty());
        Poll();
        ASSERT_EQ(drive->GetState(s), DriveParityCheck);
        running = drive;
    } else {
        emu->KillDevice(0, 0);
        Poll();
        Poll();
        CMOPhyDevice* spare = controller->FindPhyDevice(1, 1);
        ASSERT_NE(spare, nullptr);
        ASSERT_EQ(spare->GetState(s), DeviceRebuild);
        running = spare;
    }
    ASSERT_TRUE(emu->OperationRunning());
    if (c.ending == Ending::Stopped) {
        if (auto* drive = MOCast<CMOLogDrive>(running))
            drive->ControlRebuild(s);
        else
            MOCast<CMOPhyDevice>(running)->ControlRebuild(s);
        ASSERT_TRUE(s.IsEmpty());
    } else {
        emu->AdvanceClock(3600 * 1000);
    }
    ASSERT_FALSE(emu->OperationRunning());
    std::vector<std::int32_t> told = EndCodes(Poll());
    for (int i = 0; i < 2; ++i) {
        const std::vector<std::int32_t> more = EndCodes(Poll());
        told.insert(told.end(), more.begin(), more.end());
    }
    EXPECT_EQ(told, std::vector<std::int32_t>{c.event}) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    StatusPoll, OperationEnd,
    ::testing::Values(EndCase{"RebuildCompletes", false, Ending::Completes, 19},
                      EndCase{"RebuildStopped", false, Ending::Stopped, 18},
                      EndCase{"RebuildOverHardErrors", false, Ending::OverErrors, 20},
                      EndCase{"CheckCompletes", true, Ending::Completes, 134},
                      EndCase{"CheckStopped", true, Ending::Stopped, 133},
                      EndCase{"CheckOverParityErrors", true, Ending::OverErrors, 135}),
    [](const ::testing::TestParamInfo<EndCase>& info) { return std::string(info.param.name); });

TEST_F(StatusPoll, TheLevels)
{
    struct Case {
        std::uint32_t value;
        std::uint32_t table;
        std::uint32_t parity;
    };
    const Case cases[] = {{0, 0, 0},  {35, 0, 0},  {36, 0, 1},  {47, 0, 1},  {48, 0, 2},  {74, 0, 2},
                          {75, 1, 2}, {89, 1, 2},  {90, 2, 2},  {100, 2, 2}, {255, 2, 2}};
    for (const Case& c : cases) {
        EXPECT_EQ(CMOLocalController::StateChangeLevelOf(c.value), c.table) << c.value;
        EXPECT_EQ(CMOLocalController::ParityLevelOf(c.value), c.parity) << c.value;
    }
}

TEST_F(StatusPoll, TheTrends)
{
    hd::win32::ManualClock clock;
    Open();
    // Steps of the clock (seconds), the free change-list entries, the parity
    // counters of two devices, and the events the poll posts.
    struct Step {
        std::uint64_t seconds;
        std::uint8_t freeEntries;
        std::uint8_t parityA, parityB;
        std::vector<Event> events;
    };
    const Step steps[] = {
        {0, 32, 0, 0, {}},                               // table 68, no errors
        {20, 25, 0, 0, {{0x107, 0xFF, 0xFF, 0xFF}}},     // table 75: becoming full
        {20, 25, 20, 10, {}},                            // 30 errors in the hour
        {20, 10, 20, 16, {{0x108, 0xFF, 0xFF, 0xFF}, {0x104, 0xFF, 0xFF, 0xFF}}}, // table 90, 36 errors
        {20, 11, 30, 18, {{0x107, 0xFF, 0xFF, 0xFF}, {0x105, 0xFF, 0xFF, 0xFF}}}, // 89; 48 errors
        {20, 50, 30, 18, {{0x106, 0xFF, 0xFF, 0xFF}}},   // table 50: information
        {3600, 50, 30, 18, {{0x103, 0xFF, 0xFF, 0xFF}}}, // an hour without new errors
        {20, 50, 200, 200, {{0x105, 0xFF, 0xFF, 0xFF}}}, // the sum stops at 255: 207 in the hour
        {20, 50, 200, 200, {}},
    };
    int i = 0;
    for (const Step& step : steps) {
        clock.Advance(step.seconds * 1000);
        emu->SetFreeChangeListEntries(step.freeEntries);
        emu->SetErrorCounters(0, 0, step.parityA, 0, 0, 0);
        emu->SetErrorCounters(1, 1, step.parityB, 0, 0, 0);
        const auto posted = Only(Poll(), {0x103, 0x104, 0x105, 0x106, 0x107, 0x108});
        EXPECT_EQ(posted, step.events) << "step " << i;
        ++i;
    }
    MOStatusHandle s;
    EXPECT_EQ(controller->GetStateChangeLevel(s), 0u);
    EXPECT_EQ(controller->GetParityErrorCount(s), 207u);
}

} // namespace

TEST_F(StatusPoll, AControllerThatStopsAnsweringIsLoggedOnceAndOnceWhenItAnswersAgain)
{
    ASSERT_NO_FATAL_FAILURE(Open());
    SetLogOptions(kLogToEventLog);
    hd::win32::ManualClock clock;
    MOPollStop stop;
    StatusPollThread runner(*controller, stop);
    std::unique_ptr<ThreadObject> thread(CreateThreadObject(&runner));
    ASSERT_NE(thread, nullptr);
    thread->Start();
    // One poll of the thread: the clock is stepped until it has polled.
    auto poll = [&] {
        const int next = controller->refreshes + 1;
        ASSERT_TRUE(hdtest::WaitFor([&] {
            if (controller->refreshes >= next)
                return true;
            clock.Advance(StatusPollThread::kInterval);
            return false;
        }));
    };
    auto records = [] {
        std::vector<hd::eventlog::EventRecord> kept;
        for (const hd::eventlog::EventRecord& r : hd::eventlog::ReadEventLog())
            if (r.source == kAgentEventSource && !r.strings.empty() &&
                r.strings[0].find("status poll") != std::string::npos)
                kept.push_back(r);
        return kept;
    };
    auto recordsReach = [&](std::size_t n) { return hdtest::WaitFor([&] { return records().size() >= n; }); };

    poll();
    EXPECT_TRUE(records().empty());

    // The controller stops answering: three polls fail, one record.
    emu->FailCalls(ERROR_GEN_FAILURE, -1);
    for (int i = 0; i < 3; ++i)
        poll();
    ASSERT_TRUE(recordsReach(1));
    // It answers again: one record, which comes after every record of the failed polls.
    emu->FailCalls(0, 0);
    poll();
    ASSERT_TRUE(recordsReach(2));
    poll();
    // And when it stops again, it is told again.
    emu->FailCalls(ERROR_GEN_FAILURE, -1);
    poll();
    ASSERT_TRUE(recordsReach(3));
    emu->FailCalls(0, 0);

    stop.Set();
    thread->Stop();
    thread->Wait();
    SetLogOptions(0);

    const auto logged = records();
    ASSERT_EQ(logged.size(), 3u);
    const WORD types[] = {EVENTLOG_ERROR_TYPE, EVENTLOG_INFORMATION_TYPE, EVENTLOG_ERROR_TYPE};
    for (std::size_t i = 0; i < logged.size(); ++i) {
        EXPECT_EQ(logged[i].type, types[i]) << logged[i].strings[0];
        EXPECT_NE(logged[i].strings[0].find("\\\\.\\scsi0:"), std::string::npos) << logged[i].strings[0];
    }
    EXPECT_NE(logged[0].strings[0].find("not answering"), std::string::npos) << logged[0].strings[0];
    EXPECT_NE(logged[1].strings[0].find("answers"), std::string::npos) << logged[1].strings[0];
}

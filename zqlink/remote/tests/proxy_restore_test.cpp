// The proxies' restore from hand-written records: what each kind keeps, the
// events it raises, and records that break off or go beyond the arrays.
#include "support/ProxyRecords.h"

#include "zqlink/remote/MOAgentProxy.h"
#include "zqlink/remote/MOControllerEvents.h"
#include "zqlink/remote/MOProxies.h"

#include <gtest/gtest.h>

#include "testsupport/Programs.h"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>

using namespace proxytest;

namespace {

// Text passes as a C string, so a record address with a zero byte inside would be cut there.
FNCString F(const std::string& s) { return FNCString(s.c_str()); }

// Every test here starts with an empty agent proxy, feeds it record text through Read or ReadOk,
// then looks at the object tree by address and at the events collected since the last TakeEvents.
class ProxyRestore : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The sink goes in before the agent proxy is made, so events are caught from its
        // construction on. It captures this fixture, which is why TearDown has to put the old one
        // back.
        previous_ = SetControllerEventSink([this](const MOControllerEvent& e) {
            std::lock_guard<std::mutex> lock(mutex_);
            events_.push_back(e);
        });
        // The null connection is enough because the tests hand their record text straight to
        // ReadControllers.
        agent = std::make_unique<CMOSocketAgentProxy>(MOObjectAddress(F(AgentAddress())), FNCString("agenthost"),
                                                      nullptr);
        // The version decides whether configuration images are read from a record. Records written
        // with images need 2 here; a test that sets 0 has to leave them out.
        agent->SetAgentVersion(2);
    }

    void TearDown() override
    {
        // The agent goes first, while the sink still points at a live fixture, so events raised
        // during its destruction have somewhere to land. Only then is the old sink put back.
        agent.reset();
        SetControllerEventSink(previous_);
    }

    // Reads the controllers' records, then the sentinel that follows them.
    bool Read(const std::vector<ControllerFields>& controllers, MOStatusHandle& status)
    {
        // The sentinel directly follows the last field. A restore that reads one field too few or
        // too many takes something else for it, even when every value checked by the test looks
        // right.
        const std::string text = ControllerList(controllers) + Rec().U(kSentinel).Text();
        MOInBuffer buffer(text.data(), text.size());
        PortableTextInStream in(&buffer);
        agent->ReadControllers(in, status);
        // After an error the stream stands somewhere inside the record, so the sentinel says
        // nothing and is not read.
        if (status.HasError())
            return false;
        std::uint32_t sentinel = 0;
        in.Get(sentinel);
        EXPECT_EQ(sentinel, kSentinel) << "the record was read exactly to its end";
        return true;
    }

    // ASSERT macros need a void function, hence this wrapper around Read. A failed ASSERT leaves
    // just this helper, not the test that called it.
    void ReadOk(const std::vector<ControllerFields>& controllers)
    {
        MOStatusHandle status;
        ASSERT_TRUE(Read(controllers, status)) << status.Get()->GetMessage().Data();
    }

    // FindObject hands out a reference, which is given back here. The returned pointer is
    // therefore borrowed: it is good as long as the agent proxy keeps the object, and the caller
    // must not release it.
    template <class T>
    T* Find(const std::string& address)
    {
        CMOObject* found = agent->FindObject(MOObjectAddress(F(address)));
        T* object = MOCast<T>(found);
        if (found)
            found->Release();
        return object;
    }

    CMOSocketControllerProxy* Controller(int c = 0) { return Find<CMOSocketControllerProxy>(ControllerAddress(c)); }

    std::vector<MOControllerEvent> TakeEvents()
    {
        // Swapping under the lock empties the list, so a call returns just what came since the
        // previous one. Tests call it after a preparing read and drop the result, to leave the
        // events of the next read alone.
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<MOControllerEvent> taken;
        taken.swap(events_);
        return taken;
    }

    // The codes of the events reported about `object` (all: null).
    std::vector<std::uint32_t> Codes(const std::vector<MOControllerEvent>& events, CMOObject* object = nullptr,
                                     bool withRefresh = false)
    {
        // Code 274 is the redraw notice. It is left out unless asked for, so that the expected
        // lists name state events alone; the order in which the events were raised is kept.
        std::vector<std::uint32_t> codes;
        for (const MOControllerEvent& e : events)
            if ((!object || e.object == object) && (withRefresh || e.code != 274))
                codes.push_back(e.code);
        return codes;
    }

    std::unique_ptr<CMOSocketAgentProxy> agent;

private:
    MOControllerEventSink previous_;
    // Guards events_, because the sink runs on whichever thread does the restore, and one test
    // restores on a thread of its own.
    std::mutex mutex_;
    std::vector<MOControllerEvent> events_;
};

// The default preset of the emulator: RAID 5 over 0:0, 1:0, 2:0 (group A),
// a spare at 2:1.
ControllerFields Preset()
{
    ControllerFields c;
    c.boards = {BoardRecord({})};
    const std::string groupA = GroupAddress("DevGrpA");
    // These records name no group. The three data devices come again inside the group's record
    // with its address, and since a device is found by its address, that second record links the
    // same object to the group.
    c.devices = {DeviceRecord({.channel = 0, .target = 0}), DeviceRecord({.channel = 1, .target = 0}),
                 DeviceRecord({.channel = 2, .target = 0}), DeviceRecord({.channel = 2, .target = 1, .state = 6})};
    // One partition text serves both the group and the drive, so both lists lead to one partition
    // object. The group is listed with it before the drive's own record has been read.
    const std::string partition = PartitionRecord({.number = 0, .group = groupA, .drive = DriveAddress(0)});
    c.groups = {GroupRecord({.devices = {DeviceRecord({.channel = 0, .target = 0, .group = groupA}),
                                         DeviceRecord({.channel = 1, .target = 0, .group = groupA}),
                                         DeviceRecord({.channel = 2, .target = 0, .group = groupA})},
                             .partitions = {partition}})};
    c.drives = {DriveRecord({.number = 0, .partitions = {partition}})};
    return c;
}

TEST_F(ProxyRestore, PresetBuildsTheTreeWithItsReferences)
{
    ReadOk({Preset()});
    CMOSocketControllerProxy* c = Controller();
    ASSERT_NE(c, nullptr);
    // One status handle goes through all the getters below. The IsEmpty check after them thus
    // proves that none of them reported an error.
    MOStatusHandle s;
    EXPECT_STREQ(c->GetName(s).Data(), "ZQ410-0");
    EXPECT_EQ(c->GetChannelCount(s), 2);
    EXPECT_EQ(c->GetBatteryEnabled(s), 1);
    EXPECT_EQ(c->GetRebuildRate(s), 50);
    EXPECT_EQ(c->GetChannelValueC(1, s), 11u);
    EXPECT_EQ(c->GetAgent(s), agent.get()) << "no object server: the controller's own agent proxy";
    EXPECT_EQ(c->GetControllerBoards(s).Entries(), 1u);
    EXPECT_EQ(c->GetPhyDevices(s).Entries(), 4u);
    EXPECT_EQ(c->GetDriveGroups(s).Entries(), 1u);
    ASSERT_EQ(c->GetLogDrives(s).Entries(), 1u);
    EXPECT_STREQ(c->GetVendorId(s).Data(), "ZURID");

    CMOLogDrive* drive = c->GetLogDrives(s).First();
    EXPECT_EQ(drive->GetRaidLevel(s), 5);
    EXPECT_EQ(drive->GetController(s), c);
    EXPECT_EQ(drive->GetPhyDevices(s).Entries(), 3u) << "through its partition's drive group";
    CMOPartition* p = drive->GetPartitions(s).First();
    EXPECT_EQ(p->GetDriveGroup(s), c->GetDriveGroups(s).First());
    EXPECT_EQ(p->GetLogDrive(s), drive) << "the drive's own record names it again once it is known";
    auto* d00 = Find<CMOPhyDevice>(DeviceAddress(0, 0));
    ASSERT_NE(d00, nullptr);
    EXPECT_EQ(d00->GetDriveGroup(s), c->GetDriveGroups(s).First());
    EXPECT_EQ(Find<CMOPhyDevice>(DeviceAddress(2, 1))->GetState(s), DeviceHotSpare);
    EXPECT_TRUE(s.IsEmpty());
    EXPECT_EQ(agent->GetControllerCount(), 1u);

    const auto events = TakeEvents();
    ASSERT_FALSE(events.empty());
    // The controller's redraw has to be the last event, after those of its devices, groups and
    // drives, so that whoever redraws on it finds the tree complete.
    EXPECT_EQ(events.back().code, 274u);
    EXPECT_EQ(events.back().object, c);
    EXPECT_EQ(events.back().refresh, 1) << "the controller's redraw is quiet";
    EXPECT_EQ(Codes(events, Find<CMOPhyDevice>(DeviceAddress(2, 1))), (std::vector<std::uint32_t>{2}))
        << "the spare entered state 6";
    EXPECT_EQ(Codes(events, c->GetDriveGroups(s).First(), true), (std::vector<std::uint32_t>{274}))
        << "a drive group's redraw once";
}

TEST_F(ProxyRestore, SecondRecordRestoresTheSameObjectsInPlace)
{
    ReadOk({Preset()});
    CMOSocketControllerProxy* c = Controller();
    MOStatusHandle s;
    CMOLogDrive* drive = c->GetLogDrives(s).First();
    ControllerFields next = Preset();
    // One attribute differs and all addresses stay the same, so the restore must find the existing
    // objects. The pointers taken before the second read are compared with those after it.
    next.battery = 0;
    ReadOk({next});
    EXPECT_EQ(Controller(), c);
    EXPECT_EQ(c->GetLogDrives(s).First(), drive);
    EXPECT_EQ(c->GetBatteryEnabled(s), 0);
    EXPECT_EQ(agent->GetControllerCount(), 1u);
}

TEST_F(ProxyRestore, NoFlagsStillRebuildsTheListsAndChangesNoAttribute)
{
    ReadOk({Preset()});
    TakeEvents();
    ControllerFields quiet = Preset();
    // With both flag words zero the controller's attributes are not taken over, yet the lists are:
    // the device list shrinks from four to three.
    quiet.attributes = 0;
    quiet.contents = 0;
    // The record must match what the restore will read. Images written here without a flag for
    // them would be taken for the fields that follow.
    quiet.images = false; // nothing to carry them
    quiet.devices.pop_back();
    ReadOk({quiet});
    MOStatusHandle s;
    CMOSocketControllerProxy* c = Controller();
    EXPECT_EQ(c->GetPhyDevices(s).Entries(), 3u);
    EXPECT_EQ(c->GetBatteryEnabled(s), 1);
    FNCString image;
    EXPECT_STREQ(c->GetPackedConfigImageA(s).Data(), "A1") << "no images read";
    for (const MOControllerEvent& e : TakeEvents())
        EXPECT_FALSE(e.object == c && e.code == 274) << "no redraw of the controller";
}

TEST_F(ProxyRestore, ShelfStatesRaiseTheirEventsOnEveryRecord)
{
    ControllerFields c = Preset();
    c.shelves = {{0, 0}, {2, 1}};
    // The same record is read twice on purpose. Unlike the levels, which raise events on a change,
    // the shelf states must raise both events again on the second pass.
    for (int pass = 0; pass < 2; ++pass) {
        ReadOk({c});
        std::vector<std::pair<std::uint32_t, int>> shelf;
        for (const MOControllerEvent& e : TakeEvents())
            if (e.code == 0x100 || e.code == 0x101)
                shelf.emplace_back(e.code, e.b0);
        EXPECT_EQ(shelf, (std::vector<std::pair<std::uint32_t, int>>{{0x100, 1}, {0x101, 1}})) << "pass " << pass;
    }
}

TEST_F(ProxyRestore, NoChannelsReadNoChannelValues)
{
    ControllerFields c = Preset();
    c.channels = 0;
    // The sentinel check in ReadOk does the main work: a restore that read channel values for zero
    // channels would run past its place in the record.
    ReadOk({c});
    MOStatusHandle s;
    EXPECT_EQ(Controller()->GetChannelCount(s), 0);
}

TEST_F(ProxyRestore, LevelsRaiseEventsOnlyWhenTheyChange)
{
    struct Step {
        std::uint32_t level;
        std::vector<std::uint32_t> events;
    };
    // The proxy keeps its level from step to step, so the order matters. Levels 0, 1 and 2 raise
    // 0x106, 0x107 and 0x108 when entered; a repeated 1 raises nothing, and 7 raises nothing but
    // is still stored.
    const Step steps[] = {{1, {0x107}}, {1, {}}, {0, {0x106}}, {7, {}}, {2, {0x108}}};
    ControllerFields c = Preset();
    for (const Step& step : steps) {
        c.stateLevel = step.level;
        ReadOk({c});
        std::vector<std::uint32_t> got;
        // The range is wider than the three codes expected, so that a wrong neighbouring code
        // shows up in the comparison instead of being dropped.
        for (const MOControllerEvent& e : TakeEvents())
            if (e.code >= 0x103 && e.code <= 0x108)
                got.push_back(e.code);
        EXPECT_EQ(got, step.events) << "level " << step.level;
        MOStatusHandle s;
        EXPECT_EQ(Controller()->GetStateChangeLevel(s), step.level);
    }
}

TEST_F(ProxyRestore, DriveMissingFromTheNewListEndsInvalidWithItsPartitions)
{
    ReadOk({Preset()});
    MOStatusHandle s;
    CMOSocketControllerProxy* c = Controller();
    CMOLogDrive* drive = c->GetLogDrives(s).First();
    CMOPartition* partition = drive->GetPartitions(s).First();
    ControllerFields next = Preset();
    next.drives.clear();
    // The partition has to leave the group's record as well as the drive's. Left in the group, it
    // would still be listed and would not end invalid.
    next.groups = {GroupRecord({.devices = {}, .partitions = {}})};
    ReadOk({next});
    EXPECT_EQ(c->GetLogDrives(s).Entries(), 0u);
    EXPECT_FALSE(drive->IsValid());
    EXPECT_FALSE(partition->IsValid());
    EXPECT_EQ(Find<CMOLogDrive>(DriveAddress(0)), drive) << "still known by its address";
    // A getter on an invalid object does not crash or return silently: it reports the error
    // through the status handle.
    drive->GetRaidLevel(s);
    ASSERT_TRUE(s.HasError());
    EXPECT_STREQ(s.Get()->GetMessage().Data(), "Object is invalid.");

    // It comes back to life when its address returns.
    ReadOk({Preset()});
    EXPECT_TRUE(drive->IsValid());
    // A fresh handle is needed because s still carries the error of the invalid drive.
    MOStatusHandle again;
    EXPECT_EQ(c->GetLogDrives(again).First(), drive);
}

TEST_F(ProxyRestore, VersionZeroAgentSendsAndGetsNoImages)
{
    // The version must be set before the read, and the record written without images, or the two
    // sides would disagree on the fields.
    agent->SetAgentVersion(0);
    ControllerFields c = Preset();
    c.images = false;
    ReadOk({c});
    MOStatusHandle s;
    EXPECT_TRUE(Controller()->GetPackedConfigImageA(s).IsNull());
}

TEST_F(ProxyRestore, PendingEventsGoOutWithTheirFirstTwoBytes)
{
    ControllerFields c = Preset();
    // The event carries three bytes but two go out. The third arrives as 0xFF, not as 'c'.
    c.events = {{131, 'a', 'b', 'c'}};
    ReadOk({c});
    bool seen = false;
    for (const MOControllerEvent& e : TakeEvents())
        if (e.code == 131) {
            seen = true;
            EXPECT_EQ(e.b0, 'a');
            EXPECT_EQ(e.b1, 'b');
            EXPECT_EQ(e.b2, 0xFF);
        }
    EXPECT_TRUE(seen);
    EXPECT_TRUE(Controller()->PendingEvents().empty()) << "the restore empties its queue";
}

TEST_F(ProxyRestore, WriteBackErrorIsReportedAtOnce)
{
    ControllerFields c = Preset();
    c.writeBackError = 1;
    ReadOk({c});
    const auto events = TakeEvents();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front().code, 0x102u) << "before the queued events";
}

// The kinds' state changes, by the controller's completion status (field 31).
struct Transition {
    const char* what;
    std::uint32_t before, after, completion;
    // Expected codes in order: first how the old state ended, chosen by the completion status,
    // then the new state. Empty when nothing may be queued.
    std::vector<std::uint32_t> events;
};

class DriveTransitions : public ProxyRestore, public ::testing::WithParamInterface<Transition> {};

TEST_P(DriveTransitions, QueueTheEventsOfTheOldStateThenTheNew)
{
    // The first read brings the drive into the old state and its events are dropped. The
    // completion status is set for the second read alone, where it decides how the old state
    // ended.
    const Transition& t = GetParam();
    ControllerFields c = Preset();
    c.drives = {DriveRecord({.number = 0, .state = t.before, .partitions = {}})};
    ReadOk({c});
    TakeEvents();
    c.rebuildFlag = t.completion;
    c.drives = {DriveRecord({.number = 0, .state = t.after, .initStatus = 1, .partitions = {}})};
    ReadOk({c});
    EXPECT_EQ(Codes(TakeEvents(), Find<CMOLogDrive>(DriveAddress(0))), t.events);
}

// For example, 4 to 2 with status 243 gives 133 and then 129; with 255 the first becomes 135 while
// 129 stays. An unchanged state queues nothing, nor does 9, which lies beyond the known states.
INSTANTIATE_TEST_SUITE_P(
    ProxyRestore, DriveTransitions,
    ::testing::Values(Transition{"CheckTerminated", 4, 2, 243, {133, 129}},
                      Transition{"CheckWithErrors", 4, 2, 255, {135, 129}},
                      Transition{"RebuildDone", 3, 2, 0, {140, 129}},
                      Transition{"RebuildFailed", 3, 1, 241, {141, 130}},
                      Transition{"InitDone", 5, 2, 0, {143, 129}}, Transition{"Unchanged", 2, 2, 0, {}},
                      Transition{"BeyondTheStates", 2, 9, 0, {}}),
    [](const auto& info) { return std::string(info.param.what); });

class DeviceTransitions : public ProxyRestore, public ::testing::WithParamInterface<Transition> {};

TEST_P(DeviceTransitions, QueueTheEventsOfTheOldStateThenTheNew)
{
    const Transition& t = GetParam();
    ControllerFields c = Preset();
    // Channel 3 is outside the preset's group. A device on channels 0 to 2 would be read again
    // from the group's record, whose state would replace the one under test.
    c.devices = {DeviceRecord({.channel = 3, .target = 0, .state = t.before})};
    ReadOk({c});
    TakeEvents();
    c.rebuildFlag = t.completion;
    c.devices = {DeviceRecord({.channel = 3, .target = 0, .state = t.after})};
    ReadOk({c});
    EXPECT_EQ(Codes(TakeEvents(), Find<CMOPhyDevice>(DeviceAddress(3, 0))), t.events);
}

// Going from 7 to 4 queues 18 or 19 by the completion status, then 1 for the new state. Going from
// 6 to 7 queues 16 with status 1 and nothing with status 0.
INSTANTIATE_TEST_SUITE_P(
    ProxyRestore, DeviceTransitions,
    ::testing::Values(Transition{"RebuildTerminated", 7, 4, 243, {18, 1}},
                      Transition{"RebuildDone", 7, 4, 2, {19, 1}},
                      Transition{"AutomaticRebuildStarts", 6, 7, 1, {16}},
                      Transition{"RebuildStartsWithoutStatus", 6, 7, 0, {}},
                      Transition{"Fails", 4, 1, 0, {3}}, Transition{"Spare", 3, 6, 0, {2}}),
    [](const auto& info) { return std::string(info.param.what); });

TEST_F(ProxyRestore, DeviceErrorLevelsQueueOnChange)
{
    ControllerFields c = Preset();
    c.devices = {DeviceRecord({.channel = 3, .target = 0})};
    ReadOk({c});
    TakeEvents();
    // Three levels change in one record and each queues its own event. The same record read again
    // below queues none, since it is compared with what the proxy already holds.
    c.devices = {DeviceRecord({.channel = 3, .target = 0, .soft = 1, .parity = 2, .misc = 1})};
    ReadOk({c});
    EXPECT_EQ(Codes(TakeEvents(), Find<CMOPhyDevice>(DeviceAddress(3, 0))),
              (std::vector<std::uint32_t>{7, 10, 15}));
    ReadOk({c});
    EXPECT_EQ(Codes(TakeEvents(), Find<CMOPhyDevice>(DeviceAddress(3, 0))), std::vector<std::uint32_t>{});
}

TEST_F(ProxyRestore, DriveUsedSpaceAndAbsentRecords)
{
    ControllerFields c = Preset();
    ReadOk({c});
    TakeEvents();
    // Only the used space changes, which queues 148 with its refresh mark at 0.
    c.drives = {DriveRecord({.number = 0, .used = 2, .partitions = {}})};
    ReadOk({c});
    auto* drive = Find<CMOLogDrive>(DriveAddress(0));
    auto events = TakeEvents();
    EXPECT_EQ(Codes(events, drive), (std::vector<std::uint32_t>{148}));
    for (const MOControllerEvent& e : events) {
        if (e.object == drive && e.code == 148) {
            EXPECT_EQ(e.refresh, 0);
        }
    }

    // State 0 differs from the drive's present state, so a restore that took over an absent
    // record's fields would be seen.
    c.drives = {DriveRecord({.present = 0, .number = 0, .state = 0, .partitions = {}})};
    ReadOk({c});
    MOStatusHandle s;
    EXPECT_EQ(drive->GetState(s), DriveOptimal) << "an absent record changes nothing but the partitions";
    EXPECT_EQ(Codes(TakeEvents(), drive, true), std::vector<std::uint32_t>{}) << "and raises nothing";
}

TEST_F(ProxyRestore, AbsentDriveGroupStillRefreshesItsLists)
{
    ReadOk({Preset()});
    TakeEvents();
    ControllerFields c = Preset();
    // The group is marked absent but still carries a device list of one and no partitions. Both
    // lists must be replaced, from three devices to one and from one partition to none, without an
    // event.
    c.groups = {GroupRecord({.present = 0, .devices = {DeviceRecord({.channel = 0, .target = 0})}})};
    ReadOk({c});
    MOStatusHandle s;
    CMODriveGroup* group = Controller()->GetDriveGroups(s).First();
    EXPECT_EQ(group->GetPhyDevices(s).Entries(), 1u);
    EXPECT_EQ(group->GetPartitions(s).Entries(), 0u);
    EXPECT_EQ(Codes(TakeEvents(), group, true), std::vector<std::uint32_t>{});
}

TEST_F(ProxyRestore, CompletionStatusIsTheRebuildFlag)
{
    ControllerFields c = Preset();
    c.rebuildFlag = 242;
    ReadOk({c});
    MOStatusHandle s;
    EXPECT_EQ(Controller()->GetLastCommandStatus(s), 242);
}

// Records beyond the arrays and records that break off.
struct Bound {
    const char* what;
    // Changes a fresh preset into the record under test.
    std::function<void(ControllerFields&)> make;
    bool readable;
    // Runs only for readable records, on the restored controller; null when there is nothing to
    // look at.
    std::function<void(CMOSocketControllerProxy&)> check;
};

class RestoreBounds : public ProxyRestore, public ::testing::WithParamInterface<Bound> {};

TEST_P(RestoreBounds, KeepToTheArraysOrFail)
{
    const Bound& b = GetParam();
    ControllerFields c = Preset();
    b.make(c);
    MOStatusHandle status;
    // Read is used, not ReadOk, because failure is a valid outcome. For a readable record it also
    // checks the sentinel, so surplus entries must be read past and not merely left unstored.
    const bool read = Read({c}, status);
    EXPECT_EQ(read, b.readable);
    if (!b.readable) {
        // Whatever broke the record, the failure has one form: the protocol category with code 0.
        ASSERT_TRUE(status.HasError());
        EXPECT_EQ(status.Get()->GetCategory(), kMOStatusProtocol);
        EXPECT_EQ(status.Get()->GetCode(), 0);
    } else if (b.check) {
        ASSERT_NE(Controller(), nullptr);
        b.check(*Controller());
    }
}

INSTANTIATE_TEST_SUITE_P(
    ProxyRestore, RestoreBounds,
    ::testing::Values(
        Bound{"SevenChannels",
              [](ControllerFields& c) {
                  c.channels = 7;
                  // Five channels are kept, the last at index 4 with the values 1 and 0. The two
                  // surplus ones hold 1 and 1, so one written over the last slot would show as a B
                  // value of 1.
                  c.shelves = {{0, 0}, {0, 0}, {0, 0}, {0, 0}, {1, 0}, {1, 1}, {1, 1}};
              },
              true,
              [](CMOSocketControllerProxy& c) {
                  MOStatusHandle s;
                  EXPECT_EQ(c.GetChannelCount(s), 5);
                  EXPECT_EQ(c.GetChannelValueA(4, s), 1);
                  EXPECT_EQ(c.GetChannelValueB(4, s), 0);
                  EXPECT_EQ(c.GetChannelValueC(4, s), 14u);
              }},
        Bound{"HundredFiftyBadBlocks",
              [](ControllerFields& c) {
                  // Entry i carries its own index, so a shifted table is noticed. The last one
                  // kept, 99, has block 99, drive 99 % 8 = 3 and count 99.
                  for (std::uint32_t i = 0; i < 150; ++i)
                      c.badBlocks.emplace_back(i, i % 8, static_cast<std::int16_t>(i));
              },
              true,
              [](CMOSocketControllerProxy& c) {
                  // Without a connection the read fails and hands out the
                  // cached table as the restore left it.
                  MOBadBlockTable table;
                  MOStatusHandle s;
                  c.GetRebuildBadBlockTable(table, s);
                  EXPECT_EQ(table.count, 100u);
                  EXPECT_EQ(table.entries[99].Block(), 99u);
                  EXPECT_EQ(table.entries[99].LogDrive(), 3u);
                  EXPECT_EQ(table.entries[99].count, 99);
              }},
        Bound{"LongImage",
              [](ControllerFields& c) { c.imageA = std::string(5000, 'x'); }, true,
              [](CMOSocketControllerProxy& c) {
                  MOStatusHandle s;
                  EXPECT_TRUE(c.GetPackedConfigImageA(s).IsNull()) << "not kept";
                  // Image B follows the oversized A in the record. Its right text shows that A was
                  // read to its end and dropped whole, not cut short with the rest left in the
                  // stream.
                  EXPECT_STREQ(c.GetPackedConfigImageB(s).Data(), "B22");
              }},
        Bound{"NegativeBadBlockCount", [](ControllerFields& c) { c.badBlockCount = -1; }, false, nullptr},
        Bound{"NegativeImageLength", [](ControllerFields& c) { c.imageLengthA = -5; }, false, nullptr},
        Bound{"DeviceAddressOfAController",
              [](ControllerFields& c) {
                  // The address is well formed but already belongs to the controller, an object of
                  // another kind, so the restore must fail instead of treating that object as a
                  // device.
                  c.devices.push_back(DeviceRecord({.address = ControllerAddress(0)}));
              },
              false, nullptr},
        Bound{"CutDeviceRecord",
              [](ControllerFields& c) {
                  std::string d = DeviceRecord({.channel = 3});
                  // Half a record ends in the middle of its fields. The groups, drives and boards
                  // are emptied so that fewer fields follow which could be taken for the missing
                  // ones.
                  c.devices.push_back(d.substr(0, d.size() / 2));
                  c.groups.clear();
                  c.drives.clear();
                  c.boards.clear();
              },
              false, nullptr}),
    [](const auto& info) { return std::string(info.param.what); });

TEST_F(ProxyRestore, CutAtEveryLineFailsCleanly)
{
    const std::string whole = ControllerList({Preset()});
    std::size_t cuts = 0;
    // Every line but the last (a number without its line feed is still whole).
    for (std::size_t at = 0; at + 1 < whole.size(); ++at) {
        if (whole[at] != '\n')
            continue;
        ++cuts;
        const std::string cut = whole.substr(0, at);
        // A new agent for each cut, so that objects left by an earlier, longer or shorter record
        // cannot hide a failure.
        CMOSocketAgentProxy fresh(MOObjectAddress(F(AgentAddress())), FNCString("agenthost"), nullptr);
        fresh.SetAgentVersion(2);
        MOInBuffer buffer(cut.data(), cut.size());
        PortableTextInStream in(&buffer);
        MOStatusHandle status;
        fresh.ReadControllers(in, status);
        EXPECT_TRUE(status.HasError()) << "cut after byte " << at;
    }
    // Guards against an empty loop: if the record text lost its line feeds, no cut would be tried
    // and the test would pass without testing.
    EXPECT_GT(cuts, 100u);
}

TEST_F(ProxyRestore, MutatedRecordsNeverCrash)
{
    const std::string whole = ControllerList({Preset()});
    // The fixed seed makes the 400 rounds the same on each run, so a failure can be repeated.
    std::mt19937 random(15);
    for (int round = 0; round < 400; ++round) {
        std::string mutated = whole;
        const int changes = 1 + static_cast<int>(random() % 4);
        for (int i = 0; i < changes; ++i) {
            const std::size_t at = random() % mutated.size();
            // Digits alter values and counts, the minus sign makes them negative, a line feed
            // splits a field, and quotes and backslashes upset the strings. The final zero byte of
            // the array is left out of the draw.
            static const char kinds[] = "0123456789-\n\"\\x";
            mutated[at] = kinds[random() % (sizeof kinds - 1)];
        }
        MOInBuffer buffer(mutated.data(), mutated.size());
        PortableTextInStream in(&buffer);
        MOStatusHandle status;
        // The same agent takes all the rounds, so a damaged record also meets the objects left by
        // those before it. Success and failure are both accepted.
        agent->ReadControllers(in, status);
        // Whatever came of it, every proxy still reads.
        MOStatusHandle s;
        for (CMOController* c : agent->CopyControllers())
            c->GetPhyDevices(s);
    }
}

// A record whose reading stops at `gate` bytes until Open: the reader then
// stands inside the restore.
class GatedBuffer : public std::streambuf {
public:
    GatedBuffer(const std::string& text, std::size_t gate) : text_(text), gate_(gate)
    {
        char* begin = text_.data();
        // The readable area ends at the gate, so the stream reads freely up to there and then has
        // to call underflow. The pointers lead into this object's own copy of the text.
        setg(begin, begin, begin + gate_);
    }
    void Open()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // open_ stays set, so an Open that comes before the reader reaches the gate is not lost:
        // the wait then returns at once.
        open_ = true;
        changed_.notify_all();
    }
    bool Waiting()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return waiting_;
    }

protected:
    int_type underflow() override
    {
        if (gptr() < egptr())
            return traits_type::to_int_type(*gptr());
        // Once the gate has been passed the area reaches to the end of the text, so the next call
        // means that all of it was read.
        if (egptr() == text_.data() + text_.size())
            return traits_type::eof();
        std::unique_lock<std::mutex> lock(mutex_);
        waiting_ = true;
        // The wait gives the mutex up while it sleeps, which lets Waiting and Open in. The
        // condition is tested again on each wake-up, so a spurious one does not open the gate.
        changed_.wait(lock, [&] { return open_; });
        waiting_ = false;
        char* begin = text_.data();
        // Reading goes on exactly at the gate, with the rest of the text now in view; no byte is
        // repeated or skipped.
        setg(begin, begin + gate_, begin + text_.size());
        return traits_type::to_int_type(*gptr());
    }

private:
    std::string text_;
    std::size_t gate_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
    bool waiting_ = false;
};

// A controller proxy is listed from its first constructor on, so a change
// notice or a lookup on another thread finds it while its record is still
// being read: it holds its access lock (which every use of a proxy takes)
// until it is whole.
TEST_F(ProxyRestore, AControllerProxyBeingBuiltIsFoundButHeldUntilItIsWhole)
{
    const std::string text = ControllerList({Preset()});
    // Half the text puts the gate after the controller's address, so the proxy exists and is
    // listed, but before the end of its record.
    GatedBuffer buffer(text, text.size() / 2);
    PortableTextInStream in(&buffer);
    MOStatusHandle status;
    std::thread reader([&] { agent->ReadControllers(in, status); });
    // From here on the reader is known to stand inside the restore, so the checks below do not
    // depend on timing.
    ASSERT_TRUE(hdtest::WaitFor([&] { return buffer.Waiting(); }));
    CMOSocketControllerProxy* building = Controller();
    ASSERT_NE(building, nullptr) << "listed while it is built";
    const bool free = building->TryLockAccess();
    // If the lock was wrongly free it is given back at once, so that the reader can finish.
    if (free)
        building->UnlockAccess();
    // EXPECT, not ASSERT: the test has to go on to open the gate and join the reader whatever the
    // result.
    EXPECT_FALSE(free) << "a notice could restore it, or use it, half-built";
    buffer.Open();
    reader.join();
    // The reader thread writes status, so it is looked at only after the join.
    ASSERT_FALSE(status.HasError()) << status.Get()->GetMessage().Data();
    ASSERT_EQ(Controller(), building);
    ASSERT_TRUE(building->TryLockAccess()) << "given back once whole";
    building->UnlockAccess();
    MOStatusHandle s;
    EXPECT_GT(building->GetPhyDevices(s).Entries(), 0u) << "the whole record was read";
}

} // namespace

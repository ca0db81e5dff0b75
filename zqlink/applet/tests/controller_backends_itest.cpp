// One suite of controller scenarios over two backends that must give the same
// answers: the local controller in this process over the zqsim daemon, and
// the proxy through zqagent over the same kind of daemon.
#include "support/RealAgent.h"

#include "zqlink/agent/MOFactory.h"
#include "zqlink/applet/ConnectionHandler.h"
#include "zqlink/remote/MOAgentProxy.h"
#include "zqlink/remote/MOProxies.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <tuple>
#include <vector>

using namespace applettest;

namespace {

// A controller as a client sees it, through the interface alone.
class Backend {
public:
    // The fixture holds its backend as a Backend pointer. Without a virtual destructor, deleting
    // it would not run the derived one that lets go of the controller or the proxy.
    virtual ~Backend() = default;
    virtual CMOController* Controller() = 0;
    // Lets the view of the controller catch up until `done` holds.
    virtual bool Settle(const std::function<bool()>& done) = 0;
};

// Drives the controller directly. Nothing else refreshes its view here, so Settle has to do that
// itself between two looks at the condition.
class LocalBackend : public Backend {
public:
    explicit LocalBackend(MOStatusHandle& status)
    {
        controller_ = CreateController(FNCString("\\\\.\\scsi0:"), &agent_, status);
    }
    // Lets go of the controller while agent_, whose address it was created with, still exists.
    ~LocalBackend() override { controller_.Reset(); }

    CMOController* Controller() override { return controller_.Get(); }

    bool Settle(const std::function<bool()>& done) override
    {
        // Each round refreshes first and tests afterwards, so `done` judges what was just read.
        // The refresh status is new in each round and is not looked at: a failed refresh shows up
        // as a condition that does not come true.
        return WaitFor([&] {
            MOStatusHandle s;
            controller_->RefreshStatus(0, s);
            return done();
        });
    }

private:
    CMOAgent agent_;
    FNRef<CMOSocketControllerServer> controller_;
};

// Reaches the controller through an agent process, logging in with the password that the handler
// already holds. The agent must be up before the connection is tried, so the constructor does both
// in that order.
class ProxyBackend : public Backend {
public:
    ProxyBackend(RealAgent& parts, MOStatusHandle& status)
        : handler_(FNCString(kAgentHost), new PasswordCacheEntry(kAgentPassword))
    {
        // On this path proxy_ stays null, and Controller() would dereference it. The status set
        // here is what makes SetUp stop before it gets that far.
        if (!parts.StartAgent()) {
            status.Set(new MOStatus(kMOStatusSocket, 10061));
            return;
        }
        proxy_.reset(ConnectSystemObjects(FNCString(kAgentHost), parts.ObjectPort(), &handler_, status));
    }
    ~ProxyBackend() override { proxy_.reset(); }

    CMOController* Controller() override
    {
        // The first entry of the copied list is the controller under test. An empty list gives
        // null, which SetUp turns into a failure.
        CMOControllerList list = proxy_->CopyControllers();
        return list.IsEmpty() ? nullptr : list.First();
    }

    // No refresh is requested, unlike in the local backend: a change has to reach the proxy by
    // itself while this waits.
    bool Settle(const std::function<bool()>& done) override { return WaitFor(done); }

private:
    // Declared before proxy_, so it is built first and destroyed last. The connection is given its
    // address.
    ConnectionHandler handler_;
    std::unique_ptr<CMOSocketAgentProxy> proxy_;
};

enum class Kind { Local, Proxy };

// Runs each scenario once per backend. The tests work on `c` and the helpers below, and use the
// backend itself just to wait, so the expected values are the same for both kinds.
class ControllerScenario : public ::testing::TestWithParam<Kind> {
protected:
    void SetUp() override
    {
        parts = std::make_unique<RealAgent>();
        // The simulator comes first, because LocalBackend opens the controller in its constructor
        // and the agent of the proxy works over the same daemon.
        ASSERT_TRUE(parts->StartSimulator());
        MOStatusHandle status;
        if (GetParam() == Kind::Local)
            backend = std::make_unique<LocalBackend>(status);
        else
            backend = std::make_unique<ProxyBackend>(*parts, status);
        // Checked before Controller() is called: a proxy backend that failed to connect has no
        // proxy to ask.
        ASSERT_TRUE(status.IsEmpty()) << Message(status);
        c = backend->Controller();
        ASSERT_NE(c, nullptr);
    }

    void TearDown() override
    {
        // The backend goes before the processes it talks to. `c` points into the backend and must
        // not be used after this line.
        backend.reset();
        parts.reset();
    }

    std::vector<CMOPhyDevice*> Devices() { return AllDevices(c); }
    CMOPhyDevice* Device(int channel, int target) { return DeviceAt(c, channel, target); }

    // (RAID level, state, size) of every logical drive, sorted.
    std::vector<std::tuple<int, int, unsigned>> Drives()
    {
        MOStatusHandle s;
        std::vector<std::tuple<int, int, unsigned>> drives;
        for (CMOLogDrive* d : c->GetLogDrives(s))
            drives.emplace_back(d->GetRaidLevel(s), d->GetState(s), d->GetSize(s));
        // Sorting makes the result independent of the order in which a backend lists its drives.
        // The RAID level is compared first, so a RAID 0 drive comes before those of level 1 and 5.
        std::sort(drives.begin(), drives.end());
        return drives;
    }

    // (channel, target, state) of every device, sorted.
    std::vector<std::tuple<int, int, int>> DeviceStates()
    {
        MOStatusHandle s;
        std::vector<std::tuple<int, int, int>> devices;
        for (CMOPhyDevice* d : Devices())
            devices.emplace_back(d->GetChannel(s), d->GetTarget(s), d->GetState(s));
        // Orders by channel, then target, so the expected list can be written out in that order
        // for both backends.
        std::sort(devices.begin(), devices.end());
        return devices;
    }

    std::unique_ptr<RealAgent> parts;
    std::unique_ptr<Backend> backend;
    CMOController* c = nullptr;
};

TEST_P(ControllerScenario, ReadsTheTreeAndSettings)
{
    MOStatusHandle s;
    EXPECT_EQ(std::string(c->GetName(s).Data()), "\\\\.\\scsi0:");
    EXPECT_EQ(c->GetChannelCount(s), 3);
    EXPECT_EQ(c->GetAutoRebuild(s), 1);
    EXPECT_EQ(std::string(c->GetProductId(s).Data()), "Dorvane");
    EXPECT_EQ(std::string(c->GetFirmwareRevision(s).Data()), "2.50");
    EXPECT_EQ(Drives(), (std::vector<std::tuple<int, int, unsigned>>{{1, DriveOptimal, 4096u * 2048u},
                                                                       {5, DriveOptimal, 8192u * 2048u}}));
    // Five devices are in state 4, which fits the two drives: three devices under RAID 5 and two
    // under RAID 1. Device 2:1 is the spare with state 6, and the other six are in state 3, free
    // for use.
    EXPECT_EQ(DeviceStates(), (std::vector<std::tuple<int, int, int>>{
                                  {0, 0, 4}, {0, 1, 4}, {0, 2, 3}, {0, 3, 3}, {1, 0, 4}, {1, 1, 4},
                                  {1, 2, 3}, {1, 3, 3}, {2, 0, 4}, {2, 1, 6}, {2, 2, 3}, {2, 3, 3}}));
    ASSERT_EQ(c->GetDriveGroups(s).Entries(), 2u);
    for (CMOLogDrive* d : c->GetLogDrives(s))
        EXPECT_EQ(d->GetPhyDevices(s).Entries(), d->GetRaidLevel(s) == 5 ? 3u : 2u);
    EXPECT_TRUE(s.IsEmpty()) << Message(s);
}

TEST_P(ControllerScenario, CreatesADriveGroupAndADriveThenClearsThem)
{
    // 0:2 and 1:2 are both in state 3 at the start, so they belong to no group and can form a new
    // one.
    CMOPhyDeviceList devices;
    devices.Append(Device(0, 2));
    devices.Append(Device(1, 2));
    MOStatusHandle status;
    CMOLogDrive* drive = c->CreateDriveGroup(devices, 1, 1000, 3, status);
    ASSERT_TRUE(status.IsEmpty()) << Message(status);
    ASSERT_NE(drive, nullptr);
    MOStatusHandle s;
    EXPECT_EQ(drive->GetRaidLevel(s), 1);
    // GetSize counts in units 2048 times smaller than the size passed at creation: 1000 becomes
    // 2048000.
    EXPECT_EQ(drive->GetSize(s), 1000u * 2048u);
    // The call hands back the new drive, but the list of drives may follow later. Two drives exist
    // at the start, so the new one makes three.
    ASSERT_TRUE(backend->Settle([&] { return Drives().size() == 3; }));

    // A second drive on the free rest of the new group.
    CMOPartitionList free;
    // The new group is recognised by its member 0:2, and a partition without a logical drive is
    // free space. Exactly one must turn up, since the first drive took just part of the group.
    for (CMODriveGroup* g : c->GetDriveGroups(s))
        if (g->GetPhyDevices(s).ContainsSame(Device(0, 2)))
            for (CMOPartition* p : g->GetPartitions(s))
                if (!p->GetLogDrive(s))
                    free.Append(p);
    ASSERT_EQ(free.Entries(), 1u);
    CMOLogDrive* second = c->CreateLogDrive(free, 0, 200, 3, status);
    ASSERT_TRUE(status.IsEmpty()) << Message(status);
    ASSERT_NE(second, nullptr);
    ASSERT_TRUE(backend->Settle([&] { return Drives().size() == 4; }));
    // The four levels sort as 0, 1, 1, 5, so index 0 is the drive that was just made.
    EXPECT_EQ(std::get<0>(Drives()[0]), 0);
    EXPECT_EQ(std::get<2>(Drives()[0]), 200u * 2048u);

    c->ClearConfiguration(status);
    ASSERT_TRUE(status.IsEmpty()) << Message(status);
    ASSERT_TRUE(backend->Settle([&] { return Drives().empty(); }));
    // State 3 is expected of the former spare 2:1 as well, which started in state 6: clearing the
    // configuration also ends its role as a spare.
    for (const auto& [channel, target, state] : DeviceStates())
        EXPECT_EQ(state, 3) << channel << ":" << target;
}

TEST_P(ControllerScenario, FollowsARebuildOntoTheSpare)
{
    // 1:0 is a member of the RAID 5 drive, so its failure must bring in the spare 2:1 and set that
    // drive rebuilding.
    ASSERT_EQ(parts->Zqsim("fail 1 0"), 0);
    // Looked up afresh each time: the local controller builds its tree again.
    ASSERT_TRUE(backend->Settle([&] {
        MOStatusHandle s;
        CMOPhyDevice* spare = Device(2, 1);
        return spare && spare->GetState(s) == DeviceRebuild;
    }));
    MOStatusHandle s;
    bool rebuilding = false;
    // Level and state are tested on the same drive. A rebuilding RAID 1 drive would not satisfy
    // this.
    for (CMOLogDrive* d : c->GetLogDrives(s))
        rebuilding = rebuilding || (d->GetRaidLevel(s) == 5 && d->GetState(s) == DriveRebuild);
    EXPECT_TRUE(rebuilding);
    // The spare has taken the place of 1:0, so no group may list the failed device any more.
    for (CMODriveGroup* g : c->GetDriveGroups(s))
        EXPECT_FALSE(g->GetPhyDevices(s).ContainsSame(Device(1, 0))) << "the failed device left its group";
}

// The kind becomes part of the test name, so a scenario that fails for one backend alone can be
// told apart at once.
INSTANTIATE_TEST_SUITE_P(Backends, ControllerScenario, ::testing::Values(Kind::Local, Kind::Proxy),
                         [](const auto& info) { return info.param == Kind::Local ? "Local" : "ProxyThroughZqagent"; });

} // namespace

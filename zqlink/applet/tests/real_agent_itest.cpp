// The client side against the real agent: zqsim with its default preset and
// zqagent on the test's data root; the proxies, their login and their change
// notices in this process.
#include "support/RealAgent.h"

#include "platform/ui/UiService.h"
#include "zqlink/applet/ConnectionHandler.h"
#include "zqlink/applet/Presenters.h"
#include "zqlink/controller/ControllerCommandError.h"
#include "zqlink/remote/MOAgentProxy.h"
#include "zqlink/remote/ClientHostList.h"
#include "zqlink/remote/MOProxies.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <thread>

using namespace applettest;

namespace {

// SetUp only starts the programs and makes the handler; a test that needs a connection calls
// Connect() itself, which leaves it room to install a recorder or rewrite the client list
// beforehand. The helpers return borrowed pointers that no test deletes.
class RealAgentProxy : public AgentTest {
protected:
    void SetUp() override
    {
        // A fatal assertion inside StartParts leaves only StartParts. The macro passes the failure
        // on, so SetUp stops here and the test body is not run against an agent that never
        // started.
        ASSERT_NO_FATAL_FAILURE(StartParts());
        handler = std::make_unique<ConnectionHandler>(FNCString(kAgentHost), new PasswordCacheEntry(kAgentPassword));
    }

    void TearDown() override { CloseAgent(); }

    void Connect() { ConnectAgent(); }

    // Gives the first controller of a copied list, or null when the list is empty. The preset has
    // one controller, so "first" is unambiguous for these tests.
    CMOController* Controller()
    {
        CMOControllerList list = proxy->CopyControllers();
        return list.IsEmpty() ? nullptr : list.First();
    }

    std::vector<CMOPhyDevice*> Devices() { return AllDevices(Controller()); }
    // Takes channel, then target, the same order as the simulator's "fail 1 0". The result can be
    // null, so tests that go on to use the device assert it first.
    CMOPhyDevice* Device(int channel, int target) { return DeviceAt(Controller(), channel, target); }

};

TEST_F(RealAgentProxy, MirrorsThePresetAndASecondOpenKeepsTheProxies)
{
    Connect();
    EXPECT_EQ(proxy->GetAgentVersion(), 2u);
    ASSERT_EQ(proxy->GetControllerCount(), 1u);
    CMOController* c = Controller();
    MOStatusHandle s;
    std::vector<std::pair<int, int>> drives;
    for (CMOLogDrive* d : c->GetLogDrives(s))
        drives.emplace_back(d->GetRaidLevel(s), d->GetState(s));
    // The pairs are sorted by RAID level, then state, so the comparison does not depend on the
    // order in which the controller lists its drives.
    std::sort(drives.begin(), drives.end());
    EXPECT_EQ(drives, (std::vector<std::pair<int, int>>{{1, 2}, {5, 2}}));
    // Each comparison adds 0 or 1. The hot spare at channel 2, target 1 falls in neither sum, so 5
    // + 6 + 1 accounts for twelve devices.
    int members = 0, ready = 0;
    for (CMOPhyDevice* d : Devices()) {
        const int state = d->GetState(s);
        members += state == DeviceOptimal;
        ready += state == DeviceReady;
    }
    EXPECT_EQ(members, 5) << "RAID 5 over three devices, RAID 1 over two";
    EXPECT_EQ(ready, 6);
    ASSERT_NE(Device(2, 1), nullptr);
    EXPECT_EQ(Device(2, 1)->GetState(s), DeviceHotSpare);
    EXPECT_TRUE(s.IsEmpty()) << Message(s);

    const auto socket = proxy->GetSocket();
    MOStatusHandle status;
    // The second open comes with a handler and a password entry of its own, so getting the same
    // proxy back cannot be due to the handler being the same. Only the socket is expected to
    // differ afterwards.
    ConnectionHandler other(FNCString(kAgentHost), new PasswordCacheEntry(kAgentPassword));
    CMOSocketAgentProxy* again = ConnectSystemObjects(FNCString(kAgentHost), parts->ObjectPort(), &other, status);
    EXPECT_TRUE(status.IsEmpty()) << Message(status);
    EXPECT_EQ(again, proxy.get()) << "same proxies";
    EXPECT_EQ(Controller(), c);
    EXPECT_NE(proxy->GetSocket(), socket) << "new socket";
}

TEST_F(RealAgentProxy, SettingFollowsWithTheNextNoticeAndARefusedLoginKeepsTheCache)
{
    Connect();
    CMOController* c = Controller();
    MOStatusHandle s;
    const std::int32_t before = c->GetBatteryEnabled(s);
    MOStatusHandle status;
    // The opposite of the present value, so the set is a real change and the wait below cannot be
    // satisfied by the old value. With 1 held before, 0 is asked for, 1 is answered, and the
    // getter gives 0 only once the notice has come.
    const std::int32_t wanted = before ? 0 : 1;
    const std::int32_t answered = c->SetBatteryEnabled(wanted, status);
    ASSERT_TRUE(status.IsEmpty()) << Message(status);
    EXPECT_EQ(answered, before) << "the agent's value: what it held when asked";
    EXPECT_TRUE(WaitFor([&] {
        MOStatusHandle r;
        return c->GetBatteryEnabled(r) == wanted;
    })) << "the notice brings the change";

    // A wrong password and no dialog to ask for another: the cached value.
    handler->GetCacheEntry()->Set("guess");
    MOStatusHandle denied;
    // The refused set returns what this side holds, which by now is the value from the first set.
    // In the same example the call asks for 1 again, is denied and returns 0.
    EXPECT_EQ(c->SetBatteryEnabled(before, denied), wanted);
    ASSERT_TRUE(denied.HasError());
    EXPECT_EQ(denied.Get()->GetCategory(), kMOStatusAuthorization);
}

TEST_F(RealAgentProxy, ALockedConfigurationNamesItsHolderToEveryOtherLock)
{
    Connect();
    CMOController* c = Controller();
    MOStatusHandle status;
    ASSERT_EQ(c->LockConfiguration(FNCString("ann@one"), status), 1) << Message(status);
    // The second pass asks in the holder's own name: the lock is not re-entrant, and even then the
    // refusal carries "ann@one" as its detail.
    for (const char* other : {"bob@two", "ann@one"}) {
        SCOPED_TRACE(other);
        MOStatusHandle refused;
        EXPECT_EQ(c->LockConfiguration(FNCString(other), refused), 0);
        ASSERT_TRUE(refused.HasError());
        // The controller's status code and the detail exist only on the derived error type. If the
        // refusal is of another kind the cast gives null, and the assertion prints the category
        // instead of going through a null pointer.
        auto* error = dynamic_cast<const ControllerCommandError*>(refused.Get());
        ASSERT_NE(error, nullptr) << "category " << refused.GetCategory();
        EXPECT_EQ(error->GetControllerStatus(), kConfigurationLockedByOther);
        EXPECT_STREQ(error->GetDetail().Data(), "ann@one");
    }
    // An unlock under another name is an error and leaves the lock in place; the unlock as
    // "ann@one" that follows could not succeed otherwise.
    MOStatusHandle wrongOwner;
    c->UnlockConfiguration(FNCString("bob@two"), wrongOwner);
    ASSERT_TRUE(wrongOwner.HasError());
    // Broken in the holder's name, as an override does, the lock is free again.
    MOStatusHandle broken;
    c->UnlockConfiguration(FNCString("ann@one"), broken);
    EXPECT_TRUE(broken.IsEmpty()) << Message(broken);
    MOStatusHandle again;
    c->UnlockConfiguration(FNCString("ann@one"), again);
    auto* notLocked = dynamic_cast<const ControllerCommandError*>(again.Get());
    ASSERT_NE(notLocked, nullptr);
    EXPECT_EQ(notLocked->GetControllerStatus(), kConfigurationNotLocked);
    // Granted to the very name refused twice above, so neither the refused lock nor the refused
    // unlock has left anything behind for "bob@two".
    MOStatusHandle taken;
    EXPECT_EQ(c->LockConfiguration(FNCString("bob@two"), taken), 1) << Message(taken);
}

TEST_F(RealAgentProxy, DriveGroupJoinsWithTheNextNoticeAndClearingLeavesNoDrive)
{
    EventRecorder events;
    Connect();
    CMOController* c = Controller();
    CMOPhyDeviceList devices;
    devices.Append(Device(0, 2));
    devices.Append(Device(1, 2));
    // Device() may have put nulls into the list, so both entries are checked before the list goes
    // to CreateDriveGroup.
    ASSERT_NE(devices[0], nullptr);
    ASSERT_NE(devices[1], nullptr);
    MOStatusHandle status;
    CMOLogDrive* drive = c->CreateDriveGroup(devices, 1, 100, 3, status);
    ASSERT_TRUE(status.IsEmpty()) << Message(status);
    ASSERT_NE(drive, nullptr);
    // The drive is returned by the create call itself, but it joins the controller's list only
    // with a later notice. ContainsSame looks for this same object, so a second proxy for the same
    // drive would not do.
    EXPECT_TRUE(WaitFor([&] {
        MOStatusHandle s;
        return c->GetLogDrives(s).ContainsSame(drive);
    }));

    // The pointers are copied out, the new drive among them, because the list is empty after the
    // clear and the old drives could no longer be reached through it.
    std::vector<CMOLogDrive*> all;
    MOStatusHandle s;
    for (CMOLogDrive* d : c->GetLogDrives(s))
        all.push_back(d);
    MOStatusHandle cleared;
    c->ClearConfiguration(cleared);
    ASSERT_TRUE(cleared.IsEmpty()) << Message(cleared);
    EXPECT_TRUE(WaitFor([&] {
        MOStatusHandle r;
        return c->GetLogDrives(r).IsEmpty();
    }));
    for (CMOLogDrive* d : all)
        EXPECT_FALSE(d->IsValid());
}

TEST_F(RealAgentProxy, FailedDeviceRebuildsOntoTheSpare)
{
    EventRecorder events;
    Connect();
    // Both are looked up before the failure, while their places are known; the checks below
    // compare these same objects with event objects and group members.
    CMOPhyDevice* failed = Device(1, 0);
    CMOPhyDevice* spare = Device(2, 1);
    ASSERT_NE(failed, nullptr);
    ASSERT_NE(spare, nullptr);
    ASSERT_EQ(parts->Zqsim("fail 1 0"), 0);
    // The controller takes the spare into the drive at once and gives the
    // failed device up: it leaves the drive group.
    EXPECT_TRUE(WaitFor([&] {
        MOStatusHandle s;
        return spare->GetState(s) == DeviceRebuild;
    }));
    // The state can change before the events have arrived, so they get a wait of their own. Either
    // 16 or 17 will do for the spare, while 139 is looked for without an object.
    EXPECT_TRUE(WaitFor([&] { return (events.Has(16, spare) || events.Has(17, spare)) && events.Has(139); }));
    MOStatusHandle s;
    for (CMODriveGroup* g : Controller()->GetDriveGroups(s)) {
        EXPECT_FALSE(g->GetPhyDevices(s).ContainsSame(failed));
    }
    bool refresh = false;
    for (const MOControllerEvent& e : events.Events()) {
        if ((e.code == 16 || e.code == 17) && e.object == spare) {
            // b0 and b1 repeat the spare's place, channel 2 and target 1, as given to Device(2, 1)
            // above.
            EXPECT_EQ(e.b0, 2);
            EXPECT_EQ(e.b1, 1);
            EXPECT_EQ(e.b2, 255);
        }
        // Collected over all events: a single 274 with a nonzero refresh is enough, and later
        // events cannot undo it.
        refresh = refresh || (e.code == 274 && e.refresh != 0);
    }
    EXPECT_TRUE(refresh);
}

TEST_F(RealAgentProxy, DisconnectStopsTheNoticesAndARestartedAgentIsReopened)
{
    Connect();
    // These pointers are kept across the disconnect and the reopen, since the test is about the
    // same objects turning invalid and then valid again.
    CMOController* c = Controller();
    CMOPhyDevice* spare = Device(2, 1);
    MOStatusHandle status;
    proxy->Disconnect(status);
    EXPECT_TRUE(status.IsEmpty()) << Message(status);
    EXPECT_FALSE(c->IsValid());
    MOStatusHandle s;
    // A call on an invalid object can still be made; it reports through the status handle.
    c->GetName(s);
    EXPECT_EQ(Message(s), "Object is invalid.");
    // No notice comes any more: the rebuild the agent sees stays unseen here.
    EventRecorder events;
    ASSERT_EQ(parts->Zqsim("fail 1 0"), 0);
    // That nothing arrives cannot be polled for, so the test gives a stray notice a full second to
    // show itself.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    EXPECT_TRUE(events.Events().empty());
    EXPECT_FALSE(spare->IsValid());

    // The agent goes and comes back: the same proxy is reopened and its
    // notices flow again.
    parts->KillAgent();
    ASSERT_TRUE(parts->StartAgent());
    MOStatusHandle reopen;
    CMOSocketAgentProxy* again = ConnectSystemObjects(FNCString(kAgentHost), parts->ObjectPort(), handler.get(), reopen);
    ASSERT_TRUE(reopen.IsEmpty()) << Message(reopen);
    EXPECT_EQ(again, proxy.get());
    EXPECT_TRUE(c->IsValid());
    // The device failed while nobody here was listening, so only the state read at the reopen can
    // show the rebuild.
    EXPECT_TRUE(WaitFor([&] {
        MOStatusHandle r;
        return spare->GetState(r) == DeviceRebuild;
    })) << "the reopen's tree shows what happened meanwhile";
    MOStatusHandle r;
    const std::int32_t before = c->GetFaultManagement(r);
    MOStatusHandle set;
    // Flips the setting, 0 to 1 or anything else to 0, so that the wait for a value other than the
    // old one needs a real change.
    c->SetFaultManagement(before ? 0 : 1, set);
    ASSERT_TRUE(set.IsEmpty()) << Message(set);
    EXPECT_TRUE(WaitFor([&] {
        MOStatusHandle q;
        return c->GetFaultManagement(q) != before;
    })) << "notices flow again";
}

TEST_F(RealAgentProxy, AgentKilledFirstStillEndsEverythingInvalid)
{
    Connect();
    CMOController* c = Controller();
    CMOPhyDevice* device = Device(0, 0);
    parts->KillAgent();
    MOStatusHandle status;
    // With no agent left to answer, the disconnect must still finish without an error and
    // invalidate the tree on this side alone.
    proxy->Disconnect(status);
    EXPECT_TRUE(status.IsEmpty()) << Message(status);
    EXPECT_FALSE(c->IsValid());
    EXPECT_FALSE(device->IsValid());
    MOStatusHandle s;
    c->GetBatteryEnabled(s);
    EXPECT_EQ(Message(s), "Object is invalid.");
}

TEST_F(RealAgentProxy, ClientMissingFromTheAgentsListGetsOneBox)
{
    hd::ui::ScopedRecordingUi ui;
    // The unnamed stream closes at the end of this statement, so the list is fully written before
    // the agent starts again. Opening it this way also drops the former contents, leaving
    // "elsewhere" as the only entry.
    std::ofstream(ClientListPath()) << "elsewhere|0|2\n";
    parts->StopAgent();
    ASSERT_TRUE(parts->StartAgent());
    MOStatusHandle status;
    CMOSocketAgentProxy* none = ConnectSystemObjects(FNCString(kAgentHost), parts->ObjectPort(), handler.get(), status);
    EXPECT_EQ(none, nullptr);
    ASSERT_TRUE(status.HasError());
    const auto boxes = ui->Boxes();
    ASSERT_EQ(boxes.size(), 1u) << Message(status);
    // rfind with position 0 tests for a prefix; the rest of the text is left open.
    EXPECT_EQ(boxes[0].text.rfind("The security check failed. This client system is not listed", 0), 0u);
}

TEST_F(RealAgentProxy, WrongPasswordThenRightSucceedsOnTheSecondTry)
{
    Connect();
    // Installed after Connect, so what it counts comes from the one command below: "guess" is
    // refused once, the dialog supplies the right password, and the same call then succeeds.
    ScriptedPasswordDialogs dialogs;
    dialogs.AnswerPassword(kAgentPassword);
    handler->GetCacheEntry()->Set("guess");
    MOStatusHandle status;
    Controller()->SetAutoRebuild(1, status);
    EXPECT_TRUE(status.IsEmpty()) << Message(status);
    EXPECT_EQ(dialogs.IncorrectPasswords(), 1);
    EXPECT_EQ(dialogs.SecurityChecks(), 1);
}

} // namespace

namespace {

TEST_F(RealAgentProxy, FailedReopenLeavesTheCallersProxy)
{
    Connect();
    CMOSocketUpdaterServer* updater = proxy->GetUpdater();
    ASSERT_NE(updater, nullptr);
    // The agent can no longer connect back: this side has forgotten it.
    ClearClientHostList();
    MOStatusHandle status;
    // A failed open returns null, yet it must not tear down the proxy that an earlier open handed
    // out. The updater, the controller count and a readable name show that it is intact.
    EXPECT_EQ(ConnectSystemObjects(FNCString(kAgentHost), parts->ObjectPort(), handler.get(), status), nullptr);
    EXPECT_TRUE(status.HasError());
    // The proxy the caller holds is still there, with its updater server.
    EXPECT_EQ(proxy->GetUpdater(), updater);
    EXPECT_EQ(proxy->GetControllerCount(), 1u);
    MOStatusHandle s;
    EXPECT_FALSE(Controller()->GetName(s).IsNull());
}

} // namespace

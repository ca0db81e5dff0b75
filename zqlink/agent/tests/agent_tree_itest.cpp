// The agent side's object tree against the in-process controller emulator:
// support test, the tree of a configuration, host disks, channel modes,
// settings operations, proposals, creating drive groups and logical drives,
// the factory's revival rules and controller discovery.
#include "platform/net/Resolver.h"
#include "platform/scsi/HostDisk.h"
#include "platform/scsi/ScsiPort.h"
#include "platform/win32/Clock.h"
#include "testsupport/Programs.h"
#include "sim/zq410/Zq410Emulator.h"
#include "sim/zq410/Zq410Presets.h"
#include "zqlink/agent/MODiscovery.h"
#include "zqlink/agent/MOAgentEvents.h"
#include "zqlink/agent/MOFactory.h"
#include "zqlink/agent/tests/support/EventRecorder.h"
#include "zqlink/controller/ControllerOpcodes.h"
#include "platform/win32/Thread.h"
#include "zqlink/controller/ControllerCommandError.h"
#include "zqlink/model/MOAgent.h"
#include "zqlink/remote/MOSocketServer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using hd::zq410::DeviceSpec;
using hd::zq410::Emulator;
using hd::zq410::EmulatorOptions;

namespace {

// Start() puts the emulator on port 0, and both Direct() and Open() reach it through this path.
// Without the escapes it reads \\.\scsi0:, which is also the name the controller carries in its
// address.
const char* kPort0 = "\\\\.\\scsi0:";

// Copies by length into a std::string, so that a comparison is by value and a failing one prints
// the text.
std::string Text(const FNCString& s) { return std::string(s.Data(), s.Length()); }

// An empty handle has no status object behind it, so Get() is checked first and gives an empty
// text. That lets the assertions stream Message(status) whether or not there was an error.
std::string Message(const MOStatusHandle& status)
{
    return status.Get() ? Text(status.Get()->GetMessage()) : std::string();
}

// The object server, resolver and emulator are set up again for each test. A test normally calls
// Start() to put an emulator on port 0, changes it through emu or Direct(), and then calls Open()
// to build the tree from what the controller now holds. What is changed after Open() reaches the
// tree only through a refresh.
class AgentTree : public ::testing::Test {
protected:
    void SetUp() override
    {
        // As fast as the 30 s exchanges between the client and the object
        // server allow on a loaded machine.
        hd::win32::SetTimeScale(hdtest::MaxTimeScale(30000));
        // A fixed name table stands in for the machine's own name lookup, and the server is bound
        // to the loopback address, so the tests do not depend on the network they run on.
        resolver = std::make_shared<hd::net::TableResolver>("agenthost");
        resolver->AddHost("agenthost", "127.0.0.1");
        hd::net::SetResolver(resolver);
        SetObjectServerBindAddress("127.0.0.1");
        MOStatusHandle status;
        server = StartObjectServer(0, status);
        // A fatal failure here skips the test's body, but TearDown() still runs. TearDown()
        // therefore has to cope with a controller that was not opened.
        ASSERT_TRUE(status.IsEmpty()) << Message(status);
    }

    void TearDown() override
    {
        // The controller goes first, while its port and the object server are still there. It
        // talks to the emulator through that port, and its pollers may still be running.
        controller.Reset();
        // Most tests register port 0 only, and some have already taken it away again, so
        // unregistering a port that is not there must do no harm. A test that uses another port
        // number has to unregister it itself.
        hd::scsi::UnregisterPort(0);
        hd::scsi::UnregisterPort(1);
        hd::scsi::ClearHostDisks();
        StopObjectServer();
        hd::net::SetResolver(nullptr);
    }

    // May be called again within a test. It replaces both emu and the emulator on port 0, so the
    // controller of the round before should be reset first. With the default options the emulator
    // has eight devices, targets 0 to 3 on channels 0 and 1.
    void Start(EmulatorOptions options = {})
    {
        emu = std::make_shared<Emulator>(options);
        hd::scsi::RegisterPort(0, emu);
    }

    // A device of its own on the port, for setting the controller up.
    std::unique_ptr<ControllerDevice> Direct()
    {
        // This local handle hides the fixture's status, which stays as the last Open() left it.
        // The check below is an EXPECT because an ASSERT cannot be used in a function that returns
        // a value.
        MOStatusHandle status;
        auto device = std::make_unique<ControllerDevice>(kPort0, status);
        EXPECT_TRUE(status.IsEmpty()) << Message(status);
        // Callers keep the device in a block that ends before Open(). What they set stays in the
        // emulator, and the controller opened afterwards reads it from there through a device of
        // its own.
        return device;
    }

    // Builds the controller with its tree and gives a plain pointer to it, null on failure with
    // the reason in status. The fixture's controller reference keeps it alive, so callers must not
    // release the pointer.
    CMOSocketControllerServer* Open()
    {
        // Needed because CreateController() builds nothing when the handle it gets already holds a
        // status, so an earlier failure would block the next Open().
        status.Clear();
        // The old controller is let go only by this assignment, after the new one has been made.
        // Tests that open in a loop therefore call controller.Reset() before the next round.
        controller = CreateController(kPort0, &agent, status);
        return controller.Get();
    }

    // Finds a device by channel and target, members of drive groups included, which
    // GetPhyDevices() leaves out. The pointer is borrowed from the tree.
    CMOPhyDevice* Device(int c, int t) { return controller->FindPhyDevice(c, t); }

    // The server's name is the second part of an object's address, after the class name, so
    // expected addresses are built with it and not with a fixed text.
    std::string System() const { return Text(server->GetName()); }

    std::shared_ptr<hd::net::TableResolver> resolver;
    // Not owned by the fixture: StartObjectServer() hands it out and StopObjectServer() ends it.
    MOSocketServer* server = nullptr;
    // Shared with the port table, so a test can look at the commands sent and change devices while
    // the controller is using the emulator.
    std::shared_ptr<Emulator> emu;
    // Declared before controller, so it is destroyed after it. The controller's objects are
    // registered with this agent and must be gone first.
    CMOAgent agent;
    // Holds the outcome of the last Open(). Most tests use a handle of their own for later calls,
    // so that an error in one call does not stop the next.
    MOStatusHandle status;
    FNRef<CMOSocketControllerServer> controller;
};

// ---------------------------------------------------------------------------
// Support

TEST_F(AgentTree, SupportFollowsTheFirmware)
{
    struct Case {
        hd::zq410::Firmware firmware;
        bool supported;
    };
    // The two supported versions, 2.49 and 2.50, with a version on either side of them, 2.48 and
    // 3.00. Support is a closed range, so newer firmware is turned down as well as older.
    const Case cases[] = {{hd::zq410::kFirmware248, false},
                          {hd::zq410::kFirmware249, true},
                          {hd::zq410::kFirmware250, true},
                          {hd::zq410::kFirmware300, false}};
    for (const Case& c : cases) {
        EmulatorOptions options;
        options.firmware = c.firmware;
        Start(options);
        // Unsupported firmware does not make the creation fail: the controller exists, answers 0
        // to IsSupported() and has only its board. A refused product family, in the next test,
        // gives no controller at all.
        ASSERT_NE(Open(), nullptr) << Message(status);
        MOStatusHandle s;
        EXPECT_EQ(controller->IsSupported(s), c.supported ? 1 : 0) << int(c.firmware.major) << "." << int(c.firmware.minor);
        // A board always; the rest only when supported.
        EXPECT_EQ(controller->GetControllerBoards(s).Entries(), 1u);
        // No system drive has been created, so none of the eight default devices is in a drive
        // group and all of them are listed.
        EXPECT_EQ(controller->GetPhyDevices(s).Entries(), c.supported ? 8u : 0u);
        // Let go before the next round puts another emulator on port 0.
        controller.Reset();
    }
}

TEST_F(AgentTree, TheRefusedFamilyLeavesTheBoardsDetail)
{
    EmulatorOptions options;
    options.productFamily = 1;
    Start(options);
    EXPECT_EQ(Open(), nullptr);
    ASSERT_TRUE(status.Get());
    // Only a command error is a ControllerCommandError, so this has to hold before the static_cast
    // below may be used.
    ASSERT_TRUE(status.Get()->IsCommandError());
    auto* error = static_cast<ControllerCommandError*>(status.Get());
    EXPECT_EQ(error->GetCategory(), 4);
    EXPECT_EQ(error->GetControllerStatus(), 0xF040);
    EXPECT_EQ(Text(error->GetDetail()), "Trelmac is not supported by Strovix Helmdeck. ");
    // Nothing stays registered.
    EXPECT_EQ(agent.Registry().Entries(), 0u);
}

TEST_F(AgentTree, FaultManagementOffIsRefusedWithItsText)
{
    Start();
    {
        // The block closes this device before Open(). The setting is kept by the emulator, so the
        // new controller finds fault management off.
        auto direct = Direct();
        MOStatusHandle s;
        // There is only a toggle, no direct way to switch it off. The assertion below on
        // GetFaultManagement() shows that it was on before and that the toggle went the right way.
        direct->ToggleFaultManagement(s);
        ASSERT_TRUE(s.IsEmpty());
        ASSERT_FALSE(direct->GetFaultManagement());
    }
    // The refusal is reported twice: as text for the console, captured here, and as a command
    // error in status with its own shorter detail.
    testing::internal::CaptureStdout();
    EXPECT_EQ(Open(), nullptr);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "Strovix Fault Management is NOT enabled on controller \\\\.\\scsi0:.\nYou must enable it using the "
                   "standalone configuration utility(XTQ)\nbefore this controller can be supported by Strovix "
                   "Helmdeck.\n");
    ASSERT_TRUE(status.Get() && status.Get()->IsCommandError());
    auto* error = static_cast<ControllerCommandError*>(status.Get());
    EXPECT_EQ(error->GetControllerStatus(), 0xF040);
    EXPECT_EQ(Text(error->GetDetail()), CMOLocalController::kFaultManagementDetail);
    EXPECT_EQ(agent.Registry().Entries(), 0u);
}

TEST_F(AgentTree, AControllerWithAStatusAlreadyHeldIsNotBuilt)
{
    Start();
    // The status is set by hand and CreateController() is called directly, because Open() would
    // clear the handle first.
    status.Set(new MOStatus(kMOStatusFramework));
    EXPECT_EQ(CreateController(kPort0, &agent, status), nullptr);
    EXPECT_EQ(status.GetCategory(), kMOStatusFramework);
    // No command at all reached the controller, so the held status is noticed before the device is
    // talked to.
    EXPECT_EQ(emu->Commands().size(), 0u);
}

// ---------------------------------------------------------------------------
// The tree

TEST_F(AgentTree, TheDefaultPresetsTreeHasItsNamesAndPartitions)
{
    Start();
    // The size is per member: 100000 blocks on each of three devices. The result is the new
    // drive's number, so 0 here and 1 for the next one.
    ASSERT_EQ(emu->CreateSystemDrive(5, {{0, 0}, {0, 1}, {1, 0}}, 100000), 0);
    ASSERT_EQ(emu->CreateSystemDrive(1, {{0, 2}, {1, 2}}, 50000), 1);
    testing::internal::CaptureStdout();
    ASSERT_NE(Open(), nullptr) << Message(status);
    const std::string trace = testing::internal::GetCapturedStdout();
    EXPECT_NE(trace.find("New controller, Controller's name is \\\\.\\scsi0:\n"), std::string::npos) << trace;
    // The trace must not contain an object's memory address, which would differ from run to run.
    EXPECT_EQ(trace.find(" at 0x"), std::string::npos) << trace;

    // An address is class name, system name and controller name joined by backslashes. As the
    // controller name itself begins with two, three stand in a row: for a system "host" this gives
    // \host\\\.\scsi0:, and children add their own part after it.
    const std::string prefix = "\\" + System() + "\\\\\\.\\scsi0:";
    EXPECT_EQ(Text(controller->GetAddressText()), "CMOSocketControllerServer" + prefix);
    MOStatusHandle s;
    // Devices outside drive groups: 8 - 5 members.
    EXPECT_EQ(controller->GetPhyDevices(s).Entries(), 3u);
    CMOPhyDevice* d13 = Device(1, 3);
    ASSERT_NE(d13, nullptr);
    // A device is addressed by channel and target, not by its place in a list, so its address
    // stays the same when other devices come or go.
    EXPECT_EQ(Text(d13->GetAddressText()), "CMOSocketPhyDeviceServer" + prefix + "\\chn1tgt3");
    EXPECT_EQ(d13->GetState(s), DeviceReady);
    EXPECT_EQ(Text(controller->GetControllerBoards(s).First()->GetAddressText()),
              "CMOSocketControllerBoardServer" + prefix + "\\0");

    const CMODriveGroupList groups = controller->GetDriveGroups(s);
    ASSERT_EQ(groups.Entries(), 2u);
    // Group letters are given in the order of the drives: drive 0 lies on the first group, A, and
    // drive 1 on the second, B.
    EXPECT_EQ(Text(groups[0]->GetAddressText()), "CMOSocketDriveGroupServer" + prefix + "\\DevGrpA");
    EXPECT_EQ(Text(groups[1]->GetAddressText()), "CMOSocketDriveGroupServer" + prefix + "\\DevGrpB");
    EXPECT_EQ(groups[0]->GetPhyDeviceCount(s), 3u);

    const CMOLogDriveList drives = controller->GetLogDrives(s);
    ASSERT_EQ(drives.Entries(), 2u);
    EXPECT_EQ(Text(drives[0]->GetAddressText()), "CMOSocketLogDriveServer" + prefix + "\\0");
    EXPECT_EQ(drives[0]->GetRaidLevel(s), 5);
    EXPECT_EQ(drives[0]->GetState(s), DriveOptimal);
    // RAID 5 over three members of 100000: 200000 blocks, 100000 a member.
    EXPECT_EQ(drives[0]->GetSize(s), emu->SystemDriveSize(0));
    ASSERT_EQ(drives[0]->GetPartitions(s).Entries(), 1u);
    CMOPartition* p0 = drives[0]->GetPartitions(s).First();
    EXPECT_EQ(p0->GetSize(s), 100000u);
    EXPECT_EQ(p0->GetOffset(s), 0u);
    // Compared as pointers: the partition leads back to the very group object in the controller's
    // list, not to an equal copy.
    EXPECT_EQ(p0->GetDriveGroup(s), groups[0]);
    EXPECT_EQ(drives[1]->GetPartitions(s).First()->GetSize(s), 50000u);
    // The rest of each group is a free partition after the drive's.
    const CMOPartitionList rest = groups[0]->GetPartitions(s);
    ASSERT_EQ(rest.Entries(), 2u);
    EXPECT_EQ(rest[1]->GetOffset(s), 100000u);
    // A null logical drive is what marks a partition as free.
    EXPECT_EQ(rest[1]->GetLogDrive(s), nullptr);
    // rfind() with position 0 only matches at the start, so this checks the beginning of the
    // address and leaves the partition's number open.
    EXPECT_EQ(Text(rest[1]->GetAddressText()).rfind("CMOSocketPartitionServer" + prefix + "\\", 0), 0u);
    // Every partition number is used once.
    std::vector<std::uint32_t> numbers;
    // Numbers are collected over both groups, since a partition number has to be unique in the
    // whole controller and not just within its group.
    for (CMODriveGroup* g : groups)
        for (CMOPartition* p : g->GetPartitions(s))
            numbers.push_back(p->GetNumber(s));
    // Sorting puts equal numbers side by side, and adjacent_find() then finds such a pair.
    // Reaching the end means there is no duplicate.
    std::sort(numbers.begin(), numbers.end());
    EXPECT_EQ(std::adjacent_find(numbers.begin(), numbers.end()), numbers.end());
}

TEST_F(AgentTree, IdenticalSpanListsShareADriveGroup)
{
    Start();
    {
        auto direct = Direct();
        // Makes a list of one span: 10000 sectors from the given start on each member, with the
        // members in the order they are passed.
        auto spans = [](std::vector<std::pair<int, int>> members, std::uint32_t start) {
            SystemDriveSpan span;
            span.startSector = start;
            span.sectorCount = 10000;
            for (auto [c, t] : members)
                span.members.push_back({std::uint8_t(c), std::uint8_t(t)});
            return SystemDriveSpanList{span};
        };
        MOStatusHandle s;
        direct->AddSystemDrive(spans({{0, 0}, {1, 0}}, 0), 0, 0, 0, s);
        direct->AddSystemDrive(spans({{0, 0}, {1, 0}}, 10000), 0, 1, 0, s);
        // The same two devices in the opposite order. The order counts when groups are matched, so
        // this drive gets a group of its own: three drives, but two groups.
        direct->AddSystemDrive(spans({{1, 0}, {0, 0}}, 20000), 0, 2, 0, s);
        ASSERT_TRUE(s.IsEmpty()) << Message(s);
    }
    ASSERT_NE(Open(), nullptr) << Message(status);
    MOStatusHandle s;
    const CMODriveGroupList groups = controller->GetDriveGroups(s);
    ASSERT_EQ(groups.Entries(), 2u);
    EXPECT_EQ(Text(groups[0]->GetName(s)), "DevGrpA");
    EXPECT_EQ(Text(groups[1]->GetName(s)), "DevGrpB");
    const CMOLogDriveList drives = controller->GetLogDrives(s);
    ASSERT_EQ(drives.Entries(), 3u);
    EXPECT_EQ(drives[0]->GetPartitions(s).First()->GetDriveGroup(s), groups[0]);
    EXPECT_EQ(drives[1]->GetPartitions(s).First()->GetDriveGroup(s), groups[0]);
    // The second drive's partition begins at its span's start sector, 10000, right behind the
    // first drive's 10000 sectors in the shared group.
    EXPECT_EQ(drives[1]->GetPartitions(s).First()->GetOffset(s), 10000u);
    EXPECT_EQ(drives[2]->GetPartitions(s).First()->GetDriveGroup(s), groups[1]);
}

TEST_F(AgentTree, HostDisksNameTheDrives)
{
    Start();
    // Three drives are made but only two of them get a host disk below, so drive 2 shows what
    // happens without one.
    emu->CreateSystemDrive(0, {{0, 0}, {1, 0}}, 10000);
    emu->CreateSystemDrive(0, {{0, 1}, {1, 1}}, 10000);
    emu->CreateSystemDrive(0, {{0, 2}, {1, 2}}, 10000);
    hd::scsi::AddHostDisk({3, 0, 0, 0, "D"}); // Disk 0: another port
    hd::scsi::AddHostDisk({0, 0, 0, 0, "CEZ"}); // Disk 1: drive 0; Z: is never listed
    hd::scsi::AddHostDisk({0, 0, 1, 0, ""}); // Disk 2: drive 1
    ASSERT_NE(Open(), nullptr) << Message(status);
    // The disk number is the host's count over all ports, so drive 0 is Disk 1 here. Its letters
    // "CEZ" become the list C:,E: with Z left out.
    EXPECT_EQ(Text(controller->GetHostDiskName(0u)), "Disk 1 (C:,E:)");
    EXPECT_EQ(Text(controller->GetHostDiskLocation(0u)), "SCSI 0\\Channel 0\\Target 0\\");
    // A host disk without letters is named by its number alone, with no empty brackets.
    EXPECT_EQ(Text(controller->GetHostDiskName(1u)), "Disk 2");
    // No host disk belongs to drive 2, so the drive's own number stands in for the disk's.
    EXPECT_EQ(Text(controller->GetHostDiskName(2u)), "Unknown 2");
    MOStatusHandle s;
    // A logical drive takes its host disk's name as its own name.
    EXPECT_EQ(Text(controller->GetLogDrives(s)[0]->GetName(s)), "Disk 1 (C:,E:)");
    // The controller's own answer: a new text on every call.
    FNCString first = controller->GetHostDiskName(s);
    FNCString second = controller->GetHostDiskName(s);
    EXPECT_EQ(Text(first), "Unknown 3");
    EXPECT_NE(static_cast<const void*>(first.Data()), static_cast<const void*>(nullptr));
    EXPECT_EQ(Text(second), "Unknown 3");
}

TEST_F(AgentTree, ChannelModesFollowTheParameterByte)
{
    struct Case {
        hd::zq410::Model model; // Vessik: Fast20
        std::uint8_t rate;
        bool bit3;
        std::uint32_t mode;
    };
    // Bit 3 only matters for rate code 3 on the Vessik: clear gives mode 3, set gives mode 2. On
    // the Dorvane code 3 gives mode 2 either way. The other codes do not map in order: 0, 1 and 2
    // give modes 4, 1 and 0.
    const Case cases[] = {
        {hd::zq410::Model::Dorvane, 1, false, 1}, {hd::zq410::Model::Dorvane, 2, false, 0},
        {hd::zq410::Model::Dorvane, 0, false, 4}, {hd::zq410::Model::Dorvane, 3, false, 2},
        {hd::zq410::Model::Dorvane, 3, true, 2},  {hd::zq410::Model::Vessik, 3, false, 3},
        {hd::zq410::Model::Vessik, 3, true, 2},
    };
    for (const Case& c : cases) {
        EmulatorOptions options;
        options.model = c.model;
        Start(options);
        {
            auto direct = Direct();
            MOStatusHandle s;
            direct->SetChannelRateCode(1, c.rate, s);
            // The option can only be toggled, so the bit is read first and flipped just when it
            // differs from what the case wants. Toggling without the look would depend on the
            // emulator's starting value.
            if (((direct->GetChannelParameter(1) & 0x08) != 0) != c.bit3)
                direct->ToggleChannelOptionA(1, s);
            ASSERT_TRUE(s.IsEmpty());
        }
        ASSERT_NE(Open(), nullptr) << Message(status);
        MOStatusHandle s;
        // Both ways of asking must agree: the direct one and the one that takes a status handle.
        // The rate is converted to int because a std::uint8_t would be printed as a character.
        EXPECT_EQ(controller->ChannelMode(1), c.mode) << int(c.rate) << " " << c.bit3;
        EXPECT_EQ(controller->GetChannelValueC(1, s), c.mode);
        controller.Reset();
    }
}

// ---------------------------------------------------------------------------
// Settings operations

TEST_F(AgentTree, SettingsOperations)
{
    enum Op { Battery, StripeSize, SpinUp, StartupMode };
    struct Case {
        const char* what;
        Op op;
        std::uint32_t value;
        bool preError;
        // Counted from the commands the emulator received. It is 0 both for a refused value and
        // for a request that changes nothing.
        int writes; // WRITE CONFIG2 commands sent
        int category; // of the status afterwards (1: none)
    };
    // The bounds are tried from both sides: stripe sizes 8 and 64 are taken but 7 and 65 are not,
    // spin-up counts 2 and 8 are taken but 1 and 9 are not. For the battery, 7 counts as on.
    const Case cases[] = {
        {"battery on", Battery, 1, false, 1, 1},
        {"battery off as it is", Battery, 0, false, 0, 1},
        {"non-zero is on", Battery, 7, false, 1, 1},
        {"handle holds an error", Battery, 1, true, 0, 3},
        {"stripe 7", StripeSize, 7, false, 0, 4},
        {"stripe 65", StripeSize, 65, false, 0, 4},
        {"stripe 8", StripeSize, 8, false, 1, 1},
        {"stripe 64", StripeSize, 64, false, 1, 1},
        {"spin-up 1", SpinUp, 1, false, 0, 4},
        {"spin-up 9", SpinUp, 9, false, 0, 4},
        {"spin-up 2", SpinUp, 2, false, 1, 1},
        {"spin-up 8", SpinUp, 8, false, 1, 1},
        {"startup mode 2", StartupMode, 2, false, 1, 1},
    };
    Start();
    {
        // Battery off to begin with.
        auto direct = Direct();
        MOStatusHandle s;
        // Makes the starting point certain, so that "battery on" is a real change and "battery off
        // as it is" is none. The second depends on the toggle back at the end of the loop.
        if (direct->GetBatteryEnabled())
            direct->ToggleBatteryEnabled(s);
    }
    ASSERT_NE(Open(), nullptr) << Message(status);
    for (const Case& c : cases) {
        MOStatusHandle s;
        // An error already in the handle must stop the setter before it sends anything, and must
        // still be there afterwards: category 3, not replaced by another.
        if (c.preError)
            s.Set(new MOStatus(kMOStatusFramework));
        // Drops the commands of opening the controller and of the case before, so the count below
        // belongs to this case alone.
        emu->ClearCommands();
        std::uint32_t result = 0;
        std::uint32_t cached = 0;
        // The getters use a handle of their own, since s may hold an error on purpose and would
        // spoil the value read for comparison.
        MOStatusHandle r;
        switch (c.op) {
        case Battery:
            cached = controller->GetBatteryEnabled(r);
            result = controller->SetBatteryEnabled(static_cast<std::int32_t>(c.value), s);
            break;
        case StripeSize:
            cached = controller->GetStripeSize(r);
            result = controller->SetStripeSize(c.value, s);
            break;
        case SpinUp:
            cached = controller->GetDeviceSpinUp(r);
            result = controller->SetDeviceSpinUp(c.value, s);
            break;
        case StartupMode:
            cached = controller->GetStartupMode(r);
            result = controller->SetStartupMode(c.value, s);
            break;
        }
        // A setter answers with the value from before the call, not the new one, and does so
        // whether it sent the change, refused it or had nothing to do.
        EXPECT_EQ(result, cached) << c.what;
        EXPECT_EQ(emu->CountOf(0x3C), static_cast<std::size_t>(c.writes)) << c.what;
        EXPECT_EQ(s.GetCategory(), c.category) << c.what;
        if (c.op == StripeSize && c.writes) {
            // The configuration keeps the stripe size in units of 8: 64 is stored as 8, and 8 as
            // 1.
            EXPECT_EQ(emu->Config2()[6], c.value / 8) << c.what;
        }
        // Put the controller back to its start for the next case.
        MOStatusHandle back;
        // Only a battery case that wrote something has turned it on, so just those are toggled
        // back. The commands this sends are cleared at the top of the next round.
        if (c.op == Battery && c.writes)
            controller->GetDevice()->ToggleBatteryEnabled(back);
    }
}

TEST_F(AgentTree, ASecondToggleBeforeThePollDoesNotToggleBack)
{
    Start();
    ASSERT_NE(Open(), nullptr) << Message(status);
    MOStatusHandle s;
    const bool was = controller->GetDevice()->GetAutoRebuild();
    // The same request is made twice with no poll in between. The setting can only be toggled, so
    // the second call must notice that the device already has the wanted value. Going by an older
    // cached value, it would toggle back.
    controller->SetAutoRebuild(was ? 0 : 1, s);
    controller->SetAutoRebuild(was ? 0 : 1, s);
    EXPECT_TRUE(s.IsEmpty());
    EXPECT_EQ(emu->CountOf(0x3C), 1u);
    EXPECT_EQ(controller->GetDevice()->GetAutoRebuild(), !was);
    // The emulator's own configuration is checked as well: bit 5 of byte 1 holds the automatic
    // rebuild setting.
    EXPECT_EQ(((emu->Config2()[1] >> 5) & 1) != 0, !was);
}

TEST_F(AgentTree, StripeSizeIsRefusedUnderLogicalDrivesAndSendsNothing)
{
    Start();
    emu->CreateSystemDrive(0, {{0, 0}, {1, 0}}, 10000);
    ASSERT_NE(Open(), nullptr) << Message(status);
    emu->ClearCommands();
    MOStatusHandle s;
    // 16 lies within the accepted range of 8 to 64, so the refusal comes from the existing drive
    // and not from the value.
    controller->SetStripeSize(16, s);
    EXPECT_EQ(s.GetCategory(), kMOStatusManagedObject);
    EXPECT_EQ(emu->CountOf(0x3C), 0u);
}

TEST_F(AgentTree, SpinUpIsRefusedInStartupModeOne)
{
    Start();
    {
        auto direct = Direct();
        MOStatusHandle s;
        // Set through a device of its own before Open(), so that the controller finds startup mode
        // 1 when it is opened.
        direct->SetStartupMode(1, s);
    }
    ASSERT_NE(Open(), nullptr) << Message(status);
    emu->ClearCommands();
    MOStatusHandle s;
    // 4 is a value that is taken in other startup modes, so only the mode can be the reason for
    // the refusal.
    controller->SetDeviceSpinUp(4, s);
    EXPECT_EQ(s.GetCategory(), kMOStatusManagedObject);
    EXPECT_EQ(emu->CountOf(0x3C), 0u);
}

// ---------------------------------------------------------------------------
// Proposals

struct ProposalSetup {
    const char* what;
    std::vector<std::pair<std::pair<int, int>, std::uint32_t>> devices; // (channel, target), last LBA
};

// Builds a controller whose only devices are the ones a test names, and asks it for proposals. The
// proposals depend on how many devices there are, how large they are and how they are spread over
// the channels, so the eight default devices would get in the way.
class Proposals : public AgentTree {
protected:
    // Also leaves the controller open, because the proposals refer to devices of its tree. A
    // caller that builds twice resets the controller before the second call.
    VertexProposalList Build(const ProposalSetup& setup)
    {
        EmulatorOptions options;
        options.defaultDevices = false;
        Start(options);
        for (const auto& [slot, lba] : setup.devices) {
            DeviceSpec spec;
            spec.lastLba = lba;
            emu->InsertDevice(slot.first, slot.second, spec);
        }
        EXPECT_NE(Open(), nullptr) << Message(status);
        MOStatusHandle s;
        VertexProposalList list = controller->GetVertexProposals(s);
        EXPECT_TRUE(s.IsEmpty()) << Message(s);
        return list;
    }
};

TEST_F(Proposals, NoReadyDevices)
{
    const VertexProposalList list = Build({"none", {}});
    // The list has seven entries whatever is found, each with its position as id. An entry with
    // nothing to offer is marked not valid and is not left out, so a caller may index the list
    // directly.
    ASSERT_EQ(list.Entries(), 7u);
    // The RAID level each entry shows while it has nothing to offer. The last entry shows 0 here,
    // but 7 once it offers a single device.
    const std::uint32_t codes[] = {1, 1, 6, 5, 0, 0, 0};
    for (std::uint32_t i = 0; i < 7; ++i) {
        EXPECT_EQ(list[i].id, i);
        EXPECT_EQ(list[i].valid, 0);
        EXPECT_EQ(list[i].raidLevel, codes[i]);
    }
}

TEST_F(Proposals, OneReadyDeviceIsAJbodCapped)
{
    const VertexProposalList list = Build({"one", {{{0, 0}, 0x7FFFFFFF}}});
    EXPECT_EQ(list[6].raidLevel, 7u);
    ASSERT_EQ(list[6].members.Entries(), 1u);
    // Sizes are in MB of 2048 blocks. 0x7FFFFFFF blocks would be 1048575 MB, so the cap of 32768
    // takes effect.
    EXPECT_EQ(list[6].members[0].sizeMB, 32768u);
    // Kind 1 is an offer made of whole devices, listed in phyDevices. Kind 0, met in a later test,
    // is made of free partitions.
    EXPECT_EQ(list[6].members[0].kind, 1);
    EXPECT_EQ(list[6].members[0].phyDevices.Entries(), 1u);
    for (std::uint32_t i = 0; i < 6; ++i)
        EXPECT_EQ(list[i].valid, 0) << i;
}

// A call that fails, at its entry or at its first step, answers seven empty
// proposals, never those of the call before.
TEST_F(Proposals, AFailedCallAnswersNoEarlierProposals)
{
    for (bool invalid : {false, true}) {
        SCOPED_TRACE(invalid);
        // The second round starts another emulator on the same port, so the controller of the
        // first has to go. In the first round there is none yet.
        controller.Reset();
        // A successful call comes first so that there are proposals which could be left over:
        // entry 6 is valid before the failing call is made.
        const VertexProposalList first = Build({"one", {{{0, 0}, 0x7FFFFFFF}}});
        ASSERT_EQ(first[6].valid, 1);
        MOStatusHandle s;
        // Two ways to fail: an invalid controller object, and a handle that already holds an
        // error.
        if (invalid)
            controller->SetValid(0);
        else
            s.Set(new MOStatus(kMOStatusFramework, 1));
        const VertexProposalList list = controller->GetVertexProposals(s);
        EXPECT_TRUE(s.HasError());
        ASSERT_EQ(list.Entries(), 7u);
        const std::uint32_t codes[] = {1, 1, 6, 5, 0, 0, 0};
        for (std::uint32_t i = 0; i < 7; ++i) {
            EXPECT_EQ(list[i].id, i);
            EXPECT_EQ(list[i].valid, 0) << i;
            EXPECT_TRUE(list[i].members.IsEmpty()) << i;
            EXPECT_EQ(list[i].raidLevel, codes[i]) << i;
        }
        // The controller is made valid again before it is let go.
        controller->SetValid(1);
    }
}

TEST_F(Proposals, TwoEqualDevicesOnTwoChannelsMirror)
{
    const VertexProposalList list = Build({"two", {{{0, 0}, 0x7FFFFFFF}, {{1, 0}, 0x7FFFFFFF}}});
    ASSERT_EQ(list[0].members.Entries(), 1u);
    // 0x7FFFFFFF blocks are 1048575 MB, far over the 32768 at which the single device above is cut
    // off.
    EXPECT_EQ(list[0].members[0].sizeMB, 0x7FFFFFFFu >> 11); // not capped
    const CMOPhyDeviceList& pair = list[0].members[0].phyDevices;
    ASSERT_EQ(pair.Entries(), 2u);
    MOStatusHandle s;
    // The two halves of the mirror must lie on different channels, so that one channel's failure
    // does not take both.
    EXPECT_NE(pair[0]->GetChannel(s), pair[1]->GetChannel(s));
    EXPECT_EQ(list[1].valid, 0);
    // Striped over two channels: speed + capacity.
    ASSERT_EQ(list[5].members.Entries(), 1u);
    // Twice 0x7FFFFFFF blocks come to 2097151 MB, so the stripe over two channels is not capped
    // either.
    EXPECT_EQ(list[5].members[0].sizeMB, (2ull * 0x7FFFFFFFu) >> 11);
}

TEST_F(Proposals, DuplicateMaximaAreDropped)
{
    // Four equal devices: the stripe over the size group and over the whole
    // spread offer the same maximum; only the first stays.
    const VertexProposalList list =
        Build({"four", {{{0, 0}, 0x3FFFFF}, {{0, 1}, 0x3FFFFF}, {{1, 0}, 0x3FFFFF}, {{1, 1}, 0x3FFFFF}}});
    ASSERT_EQ(list[5].members.Entries(), 1u);
    ASSERT_EQ(list[3].members.Entries(), 1u);
    // One of the four devices' worth goes to parity. The product is formed before the shift: 3 *
    // 4194303 blocks give 6143 MB, while rounding each device to 2047 MB first would give 6141.
    EXPECT_EQ(list[3].members[0].sizeMB, (3u * 0x3FFFFFu) >> 11);
    EXPECT_EQ(list[2].members.Entries(), 1u);
}

TEST_F(Proposals, ADriveGroupsRaid0FreeSpaceGoesByChannels)
{
    struct Case {
        std::vector<std::pair<int, int>> members;
        std::uint32_t proposal;
    };
    // The two cases differ only in where the members sit: both on channel 0 give entry 6, one on
    // each of two channels gives entry 5.
    for (const Case& c : {Case{{{0, 0}, {0, 1}}, 6}, Case{{{0, 0}, {1, 0}}, 5}}) {
        EmulatorOptions options;
        options.defaultDevices = false;
        Start(options);
        for (auto [ch, t] : c.members)
            emu->InsertDevice(ch, t, DeviceSpec{});
        emu->CreateSystemDrive(0, c.members, 100000);
        ASSERT_NE(Open(), nullptr) << Message(status);
        MOStatusHandle s;
        const VertexProposalList list = controller->GetVertexProposals(s);
        ASSERT_TRUE(s.IsEmpty());
        ASSERT_EQ(list[c.proposal].members.Entries(), 1u) << c.proposal;
        const ProposalMember& m = list[c.proposal].members[0];
        // The free space of an existing group is offered as a partition, so the kind is 0 and
        // partitions is filled.
        EXPECT_EQ(m.kind, 0);
        EXPECT_EQ(m.partitions.Entries(), 1u);
        // The drive takes 100000 blocks from each member, so 4094303 are left on each. Twice that
        // is 8188606 blocks, or 3998 MB, which stays under the cap. The sum relies on the default
        // device's last block being 0x3FFFFF.
        EXPECT_EQ(m.sizeMB, std::min<std::uint32_t>(((0x3FFFFFu - 100000u) * 2) >> 11, 32768u));
        controller.Reset();
    }
}

TEST_F(Proposals, CapacityChoiceMakesAdjacentBands)
{
    EmulatorOptions options;
    options.defaultDevices = false;
    Start(options);
    DeviceSpec small;
    small.lastLba = 0x100000; // 512 MB
    DeviceSpec big;
    big.lastLba = 0x200000; // 1024 MB
    emu->InsertDevice(0, 0, small);
    emu->InsertDevice(1, 0, big);
    ASSERT_NE(Open(), nullptr);
    // Has to be set before the proposals are asked for, since the devices are sorted by size
    // during that call.
    controller->SetCapacityChoice(true);
    MOStatusHandle s;
    const VertexProposalList list = controller->GetVertexProposals(s);
    // Two devices of different sizes: the mirror over both, of the smaller size.
    ASSERT_EQ(list[0].members.Entries(), 1u);
    EXPECT_EQ(list[0].members[0].firstWord, 1u);
    // A mirror can only be as large as its smaller half: 0x100000 blocks are 512 MB, and the other
    // 512 MB of the big device stay unused.
    EXPECT_EQ(list[0].members[0].sizeMB, 512u);
}

// ---------------------------------------------------------------------------
// Creating drive groups and logical drives

TEST_F(AgentTree, CreatingADriveGroupBringsUpAnOptimalDrive)
{
    Start();
    ASSERT_NE(Open(), nullptr) << Message(status);
    MOStatusHandle s;
    CMOPhyDeviceList devices{Device(0, 0), Device(1, 0)};
    // The size is given in MB while drives and partitions report blocks, so 1000 becomes 2048000
    // below.
    CMOLogDrive* drive = controller->CreateDriveGroup(devices, 1, 1000, kWriteModeWriteBack, s);
    ASSERT_NE(drive, nullptr) << Message(s);
    EXPECT_TRUE(s.IsEmpty()) << Message(s);
    EXPECT_EQ(emu->SystemDriveCount(), 1);
    EXPECT_EQ(emu->SystemDriveStatus(0), 3);
    EXPECT_EQ(drive->GetState(s), DriveOptimal);
    EXPECT_EQ(drive->GetWriteMode(s), kWriteModeWriteBack);
    EXPECT_EQ(drive->GetSize(s), 1000u * 2048u);
    ASSERT_EQ(drive->GetPartitions(s).Entries(), 1u);
    // In a mirror each member holds the whole drive, so the partition is as large as the drive
    // itself.
    EXPECT_EQ(drive->GetPartitions(s).First()->GetSize(s), 1000u * 2048u);
    // The two members now belong to the group and leave the controller's own list: 8 - 2.
    EXPECT_EQ(controller->GetPhyDevices(s).Entries(), 6u);
    ASSERT_EQ(controller->GetDriveGroups(s).Entries(), 1u);
    EXPECT_EQ(Text(controller->GetDriveGroups(s).First()->GetName(s)), "DevGrpA");

    // A refresh builds the tree again from the controller: the same sizes.
    controller->RefreshStatus(0, s);
    ASSERT_TRUE(s.IsEmpty()) << Message(s);
    // Drives, groups and partitions are fetched again and the earlier drive pointer is not used
    // any more, because the refresh may have replaced the objects.
    const CMOLogDriveList drives = controller->GetLogDrives(s);
    ASSERT_EQ(drives.Entries(), 1u);
    EXPECT_EQ(drives[0]->GetSize(s), 1000u * 2048u);
    ASSERT_EQ(drives[0]->GetPartitions(s).Entries(), 1u);
    EXPECT_EQ(drives[0]->GetPartitions(s).First()->GetSize(s), 1000u * 2048u);
    const CMOPartitionList group = controller->GetDriveGroups(s).First()->GetPartitions(s);
    ASSERT_EQ(group.Entries(), 2u);
    // The free rest starts where the drive's 2048000 blocks end on each member. It only appears as
    // a partition once it has been split off.
    EXPECT_EQ(group[1]->GetOffset(s), 1000u * 2048u);

    // A second drive on the free rest of the group.
    CMOPartitionList free{group[1]};
    CMOLogDrive* second = controller->CreateLogDrive(free, 0, 500, kWriteModeWriteThrough, s);
    ASSERT_NE(second, nullptr) << Message(s);
    EXPECT_EQ(emu->SystemDriveCount(), 2);
    EXPECT_EQ(second->GetSize(s), 500u * 2048u);
    EXPECT_EQ(second->GetWriteMode(s), kWriteModeWriteThrough);
    // RAID 0 over two members puts half of the drive on each: 500 * 2048 blocks in all, 500 * 1024
    // in the partition.
    EXPECT_EQ(second->GetPartitions(s).First()->GetSize(s), 500u * 1024u);
}

TEST_F(AgentTree, CreateDriveGroupRefusesBadArguments)
{
    Start();
    ASSERT_NE(Open(), nullptr) << Message(status);
    struct Case {
        const char* what;
        CMOPhyDeviceList devices;
        std::uint32_t level;
        std::uint32_t sizeMB;
    };
    // Each case breaks one rule and keeps the others. For the size: a default device holds 2047
    // MB, which is also all a mirror of two can hold, so 4096 is too much.
    const Case cases[] = {
        {"no devices", {}, 0, 100},
        {"twice the same device", {Device(0, 0), Device(0, 0)}, 0, 100},
        {"RAID 5 over two", {Device(0, 0), Device(1, 0)}, 5, 100},
        {"more than the devices hold", {Device(0, 0), Device(1, 0)}, 1, 4096},
        {"unknown level", {Device(0, 0), Device(1, 0)}, 3, 100},
        {"a level the drive record cannot hold", {Device(0, 0), Device(1, 0), Device(0, 2)}, 8, 100},
    };
    for (const Case& c : cases) {
        // A fresh handle for each case, as the error of the one before would be enough to refuse
        // the next.
        MOStatusHandle s;
        EXPECT_EQ(controller->CreateDriveGroup(c.devices, c.level, c.sizeMB, 2, s), nullptr) << c.what;
        EXPECT_EQ(s.GetCategory(), kMOStatusManagedObject) << c.what;
        MOStatusHandle r;
        // Asked with a second handle because s holds the refusal. A refused request must leave no
        // group in the tree and no drive on the controller.
        EXPECT_EQ(controller->GetDriveGroups(r).Entries(), 0u) << c.what;
        EXPECT_EQ(emu->SystemDriveCount(), 0) << c.what;
    }
    // The letter was not used up.
    MOStatusHandle s;
    CMOLogDrive* drive = controller->CreateDriveGroup({Device(0, 1), Device(1, 1)}, 0, 100, 3, s);
    ASSERT_NE(drive, nullptr) << Message(s);
    // The first group that really comes into being is A, so the six refused requests have used up
    // no letter.
    EXPECT_EQ(Text(controller->GetDriveGroups(s).First()->GetName(s)), "DevGrpA");
}

// ---------------------------------------------------------------------------
// Drive groups, partitions, the factory

TEST_F(AgentTree, DriveGroupsAndPartitions)
{
    EmulatorOptions options;
    options.defaultDevices = false;
    Start(options);
    // Three different sizes, with the smallest in the middle. A group can use only as much of each
    // member as the smallest one has, so the group's partition is 80000.
    const std::uint32_t sizes[] = {100000, 80000, 90000};
    for (int t = 0; t < 3; ++t) {
        DeviceSpec spec;
        spec.lastLba = sizes[t];
        emu->InsertDevice(0, t, spec);
    }
    ASSERT_NE(Open(), nullptr) << Message(status);
    MOStatusHandle s;
    // Made by the factory directly and held only by this reference, not by the controller's tree.
    // That is what lets the Reset() below end the group.
    FNRef<CMODriveGroup> group =
        CreateDriveGroup("DevGrpQ", {Device(0, 0), Device(0, 1), Device(0, 2)}, controller.Get(), s);
    ASSERT_NE(group, nullptr) << Message(s);
    ASSERT_EQ(group->GetPartitions(s).Entries(), 1u);
    CMOPartition* whole = group->GetPartitions(s).First();
    EXPECT_EQ(whole->GetSize(s), 80000u);
    EXPECT_EQ(whole->GetOffset(s), 0u);

    // Above the size: refused; leaving 2048 or less: the whole; else a split.
    EXPECT_EQ(whole->Allocate(80001, s), 0u);
    EXPECT_EQ(s.GetCategory(), kMOStatusManagedObject);
    // The refusal is taken out of the handle, or the next call would start with an error already
    // held.
    s.Clear();
    // 80000 - 78000 leaves 2000 blocks, not more than 2048, so the partition is handed out whole
    // and no second one is made.
    EXPECT_EQ(whole->Allocate(78000, s), 80000u);
    EXPECT_EQ(group->GetPartitions(s).Entries(), 1u);
    // 80000 - 500 leaves 79500, so this time the partition is split. The same partition may be
    // asked again, as no drive has been put on it.
    EXPECT_EQ(whole->Allocate(500, s), 500u);
    const CMOPartitionList parts = group->GetPartitions(s);
    ASSERT_EQ(parts.Entries(), 2u);
    EXPECT_EQ(parts[1]->GetOffset(s), 500u);
    EXPECT_EQ(parts[1]->GetSize(s), 79500u);
    EXPECT_NE(parts[0]->GetNumber(s), parts[1]->GetNumber(s));
    // Counted from the device's own 100000 blocks and not from the 80000 the group can use. Only
    // the 500 given out last are taken off.
    EXPECT_EQ(MOCast<CMOLocalPhyDevice>(Device(0, 0))->GetFreeCapacity(), 100000u - 500u);

    // The numbers of a group that goes are free again.
    const std::uint32_t lowest = std::min(parts[0]->GetNumber(s), parts[1]->GetNumber(s));
    // The lowest number was read beforehand, since the partitions go with their group.
    // NextPartitionNumber() then hands out the lowest number that is free.
    group.Reset();
    EXPECT_EQ(controller->NextPartitionNumber(s), lowest);
}

TEST_F(AgentTree, TheFactoryRevivesOrFindsRegisteredObjects)
{
    Start();
    ASSERT_NE(Open(), nullptr) << Message(status);
    CMOPhyDevice* existing = Device(0, 3);
    ASSERT_NE(existing, nullptr);
    const std::string address = Text(existing->GetAddressText());

    // The address is taken by a valid object: that object, with an empty status,
    // and the registration stays the existing object's.
    MOStatusHandle s;
    const FNRef<CMOPhyDevice> again = CreatePhyDevice(controller->GetDevice(), 0, 3, controller.Get(), s);
    EXPECT_EQ(again, existing);
    // An object that was found is reported by a status of category 0, not by an empty handle. The
    // revival below leaves the handle empty, so the two outcomes can be told apart.
    ASSERT_TRUE(s.Get());
    EXPECT_EQ(s.Get()->GetCategory(), 0);
    // FindObject() gives a reference that belongs to the caller, which is why the object is
    // released below.
    CMOObject* found = agent.FindObject(MOObjectAddress(FNCString(address.c_str())));
    EXPECT_EQ(found, existing);
    if (found)
        found->Release();

    // An invalid one is revived in place.
    existing->SetValid(0);
    // The handle still holds the category 0 status of the first call and has to be emptied before
    // it is used again.
    s.Clear();
    const FNRef<CMOPhyDevice> revived = CreatePhyDevice(controller->GetDevice(), 0, 3, controller.Get(), s);
    EXPECT_EQ(revived, existing);
    EXPECT_TRUE(s.IsEmpty());
    EXPECT_TRUE(existing->IsValid());
    // The revived object has its state again, so revival sets the device up anew and does more
    // than mark it valid.
    EXPECT_EQ(existing->GetState(s), DeviceReady);
}

// A bad-block table that cannot be read stops the initialisation with the
// read's error: a new controller is not made, and a tree built again keeps
// the tree it had.
TEST_F(AgentTree, AnUnreadableBadBlockTableStopsTheInitialisation)
{
    Start();
    // The forced status answers one command only: the second Open() below succeeds without
    // anything being taken back, and it is forced again for the second half of the test.
    emu->ForceStatus(kCmdReadBadBlockTable, 0x0002);
    EXPECT_EQ(Open(), nullptr);
    ASSERT_TRUE(status.Get() && status.Get()->IsCommandError());
    EXPECT_EQ(static_cast<ControllerCommandError*>(status.Get())->GetControllerStatus(), 0x0002);
    // The failure comes while the tree is being built, so whatever had been registered by then
    // must have been taken out again.
    EXPECT_EQ(agent.Registry().Entries(), 0u);

    ASSERT_NE(Open(), nullptr) << Message(status);
    MOStatusHandle s;
    const FNSize devices = controller->GetPhyDevices(s).Entries();
    ASSERT_GT(devices, 0u);
    emu->ForceStatus(kCmdReadBadBlockTable, 0x0002);
    // Builds the tree of a living controller again. The failure must come before the old tree is
    // given up, which the counts below confirm.
    controller->InitLocalController(s);
    EXPECT_EQ(s.GetCategory(), kMOStatusManagedObject);
    // A separate handle, since s holds the error of the failed initialisation.
    MOStatusHandle read;
    EXPECT_EQ(controller->GetPhyDevices(read).Entries(), devices);
    EXPECT_EQ(controller->GetControllerBoards(read).Entries(), 1u);
    EXPECT_TRUE(controller->GetControllerBoards(read).First()->IsValid());
}

// Objects that requests or registry walks still hold while the poll builds the
// tree again come back into the new tree in place, and live on for their
// holders; the holders' references are theirs alone.
TEST_F(AgentTree, HoldersKeepTheirObjectsAcrossANewTree)
{
    Start();
    ASSERT_EQ(emu->CreateSystemDrive(5, {{0, 0}, {0, 1}, {1, 0}}, 100000), 0);
    ASSERT_EQ(emu->CreateSystemDrive(1, {{0, 2}, {1, 2}}, 50000), 1);
    ASSERT_NE(Open(), nullptr) << Message(status);
    MOStatusHandle s;
    CMOControllerBoard* board = controller->GetControllerBoards(s).First();
    ASSERT_NE(board, nullptr);
    // Addresses and the text are copied, because they are needed after the tree has been rebuilt
    // and taken apart.
    const MOObjectAddress boardAddress = *board->GetAddress();
    const MOObjectAddress deviceAddress = *Device(0, 3)->GetAddress();
    const FNCString boardText = board->GetAddressText();
    // The numbers before the rebuild. Afterwards they must be the same, which would fail if an
    // object were registered twice or lost.
    const std::size_t registered = agent.Registry().Entries();
    const FNSize devices = controller->GetPhyDevices(s).Entries();
    const FNSize groups = controller->GetDriveGroups(s).Entries();
    ASSERT_EQ(controller->GetLogDrives(s).Entries(), 2u);

    // One holder from a find, the others from a walk of the registry.
    FNRef<CMOObject> heldBoard = FNRef<CMOObject>::Adopt(agent.FindObject(boardAddress));
    FNRef<CMOObject> heldDevice = FNRef<CMOObject>::Adopt(agent.FindObject(deviceAddress));
    ASSERT_EQ(heldBoard, board);
    FNPtrList<CMOObject> walked;
    // The walk puts a reference on each object it lists. They are held through both rebuilds and
    // given back by MOReleaseAll().
    agent.Registry().List(walked);

    // The second round rebuilds a tree that already consists of revived objects, which would show
    // a reference lost or added by the first.
    for (int round = 0; round < 2; ++round) {
        // Tells the controller that its configuration has changed, so that the refresh builds the
        // tree again and does not just update it.
        controller->SetConfigurationChanged(1);
        controller->RefreshStatus(0, s);
        ASSERT_TRUE(s.IsEmpty()) << Message(s);
        // The whole tree is there again, made of the held objects where they
        // had addresses, and nothing was registered twice.
        EXPECT_EQ(controller->GetControllerBoards(s).Entries(), 1u);
        // Compared as pointers: the new tree contains the held object itself and not a second one
        // with the same address.
        EXPECT_EQ(controller->GetControllerBoards(s).First(), heldBoard.Get());
        EXPECT_EQ(controller->FindPhyDevice(0, 3), heldDevice.Get());
        EXPECT_EQ(controller->GetPhyDevices(s).Entries(), devices);
        EXPECT_EQ(controller->GetDriveGroups(s).Entries(), groups);
        EXPECT_EQ(controller->GetLogDrives(s).Entries(), 2u);
        EXPECT_EQ(agent.Registry().Entries(), registered);
        EXPECT_TRUE(heldBoard->IsValid());
        MOStatusHandle read;
        // A call that reads from the controller shows that the revived board is usable, not just
        // marked valid.
        EXPECT_EQ(Text(MOCast<CMOControllerBoard>(heldBoard.Get())->GetFirmwareRevision(read)), "2.50");
        EXPECT_TRUE(read.IsEmpty());
    }
    MOReleaseAll(walked);

    // Given up by the tree, an object is invalid to those who still hold it,
    // and lives until they let it go.
    controller->ClearConfiguration(s);
    ASSERT_TRUE(s.IsEmpty()) << Message(s);
    EXPECT_FALSE(heldDevice->IsValid());
    MOStatusHandle read;
    // Only the status matters here. A call on an object the tree has given up is refused with the
    // category for invalid objects.
    MOCast<CMOPhyDevice>(heldDevice.Get())->GetChannel(read);
    EXPECT_EQ(read.GetCategory(), kMOStatusInvalidObject);
    controller.Reset();
    EXPECT_FALSE(heldBoard->IsValid());
    // The address stays readable on an invalid object, so a holder can still tell what it was
    // holding.
    EXPECT_EQ(Text(heldBoard->GetAddressText()), Text(boardText));
    heldBoard.Reset();
    heldDevice.Reset();
    // Objects leave the registry with their last reference, so it is empty only after both holders
    // have let go.
    EXPECT_EQ(agent.Registry().Entries(), 0u);
}

TEST_F(AgentTree, ADriveOrGroupHeldPastItsTreeLetsGoOfNothingThatWent)
{
    // A request's holder may give a drive or a group back only after the
    // tree has gone, with its partitions and devices; the last release then
    // touches none of them.
    for (const bool holdDrive : {true, false}) {
        SCOPED_TRACE(holdDrive ? "a logical drive held" : "a drive group held");
        Start();
        ASSERT_EQ(emu->CreateSystemDrive(5, {{0, 0}, {0, 1}, {1, 0}}, 100000), 0);
        ASSERT_NE(Open(), nullptr) << Message(status);
        MOStatusHandle s;
        // The casts give both branches the same type, which the conditional operator needs. The
        // drive and the group are then handled alike through their base class.
        CMOObject* object = holdDrive ? static_cast<CMOObject*>(controller->GetLogDrives(s).First())
                                      : static_cast<CMOObject*>(controller->GetDriveGroups(s).First());
        ASSERT_NE(object, nullptr);
        FNRef<CMOObject> held = FNRef<CMOObject>::Adopt(agent.FindObject(*object->GetAddress()));
        ASSERT_EQ(held, object);

        controller->ClearConfiguration(s);
        ASSERT_TRUE(s.IsEmpty()) << Message(s);
        EXPECT_FALSE(held->IsValid());
        // MOCast() gives null in the round that holds a drive, so these checks run for the group
        // only.
        if (auto* group = MOCast<CMODriveGroup>(held.Get())) {
            MOStatusHandle read;
            // The group has let go of its partitions and devices already, while it is still held.
            // That is why its last release has nothing left to touch.
            EXPECT_EQ(group->GetPartitions(read).Entries(), 0u);
            EXPECT_EQ(group->GetPhyDevices(read).Entries(), 0u);
        }
        held.Reset();
        controller.Reset();
        EXPECT_EQ(agent.Registry().Entries(), 0u);
        // The next round registers a new emulator on port 0.
        hd::scsi::UnregisterPort(0);
    }
}

TEST_F(AgentTree, RaidArithmeticIsGuarded)
{
    struct Case {
        std::int32_t level;
        std::uint32_t size;
        std::uint32_t members;
        std::uint32_t share;
    };
    // The share is the size one member contributes. RAID 5 leaves one member out, so 1000 over
    // three is 500, and with one member or none the answer is 0 and not a division by zero. RAID 6
    // here is mirrored: 1000 over four is 500. The last case needs more than 32 bits on the way,
    // as the size is doubled before it is halved.
    const Case cases[] = {{0, 1000, 2, 500}, {1, 1000, 2, 1000}, {5, 1000, 3, 500}, {5, 1000, 1, 0},
                          {5, 1000, 0, 0},   {6, 1000, 4, 500},  {7, 1000, 1, 1000}, {0, 0, 2, 0},
                          {6, 0xFFFFFFFFu, 2, 0xFFFFFFFFu}};
    for (const Case& c : cases)
        EXPECT_EQ(CMOLocalLogDrive::MemberShare(c.level, c.size, c.members), c.share)
            << c.level << " " << c.size << " " << c.members;
    // Four times the largest 32-bit number does not fit and is held at the maximum, not wrapped
    // round to a small size.
    EXPECT_EQ(CMOLocalLogDrive::DriveCapacity(0, 0xFFFFFFFFu, 4), 0xFFFFFFFFu);
    // RAID 5 needs three members, so two have a capacity of 0.
    EXPECT_EQ(CMOLocalLogDrive::DriveCapacity(5, 1000, 2), 0u);
}

// ---------------------------------------------------------------------------
// Discovery

TEST_F(AgentTree, DiscoveryWalksThePortsInOrder)
{
    Start();
    auto second = std::make_shared<Emulator>();
    hd::scsi::RegisterPort(1, second);
    auto beyond = std::make_shared<Emulator>();
    hd::scsi::RegisterPort(3, beyond); // after the gap at 2: never reached
    testing::internal::CaptureStdout();
    // The ports are tried upwards from 0 and the walk ends at the first number with nothing behind
    // it. The controllers in the vector are let go when the test's body ends, before TearDown()
    // unregisters their ports.
    std::vector<DiscoveredPort> ports = DiscoverControllers(&agent);
    testing::internal::GetCapturedStdout();
    // TearDown() only knows ports 0 and 1. This stands before the assertions, so a failing one
    // cannot leave the port behind for the next test.
    hd::scsi::UnregisterPort(3);
    ASSERT_EQ(ports.size(), 2u);
    EXPECT_EQ(ports[0].port, 0);
    EXPECT_EQ(ports[1].port, 1);
    ASSERT_NE(ports[1].controller, nullptr);
    EXPECT_EQ(Text(ports[1].controller->GetControllerName()), "\\\\.\\scsi1:");
    EXPECT_EQ(ports[1].controller->GetPortNumber(), 1);
    // The emulator behind the gap received no command, so the walk did not even probe it.
    EXPECT_EQ(beyond->Commands().size(), 0u);
}

} // namespace

namespace {

TEST_F(AgentTree, ALocalControllerWithFaultManagementOffHasNoChildrenAndNoPollers)
{
    Start();
    {
        auto direct = Direct();
        MOStatusHandle s;
        direct->ToggleFaultManagement(s);
    }
    int started = 0;
    // The starter is kept outside the fixture and captures a local variable by reference, so it
    // must be set back to nullptr before the test ends.
    SetControllerPollerStarter([&](CMOLocalController&) -> std::unique_ptr<MOControllerPollers> {
        ++started;
        return nullptr;
    });
    testing::internal::CaptureStdout();
    MOStatusHandle s;
    // Built directly, not through CreateController(), which gives no object for a refused
    // controller. This way the object can be asked what it contains after the refusal.
    CMOLocalController local(kPort0, &agent, s, ServerChildFactory());
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(s.GetCategory(), kMOStatusManagedObject);
    MOStatusHandle r;
    EXPECT_EQ(local.GetControllerBoards(r).Entries(), 0u);
    EXPECT_EQ(local.GetPhyDevices(r).Entries(), 0u);
    EXPECT_EQ(local.GetLogDrives(r).Entries(), 0u);
    EXPECT_EQ(local.IsSupported(r), 0);
    EXPECT_EQ(started, 0);
    SetControllerPollerStarter(nullptr);
}

// A child factory that counts what it is asked for and hands the work to the
// servers' factory.
class CountingChildren : public MOChildFactory {
public:
    // Passes the request on unchanged, so the tree that results is the usual one. The count goes
    // up before the call and therefore includes requests that fail.
    FNRef<CMOPhyDevice> CreatePhyDevice(ControllerDevice* device, std::uint8_t channel, std::uint8_t target,
                                        CMOLocalController* controller, MOStatusHandle& status) override
    {
        ++devices;
        return ServerChildFactory().CreatePhyDevice(device, channel, target, controller, status);
    }
    FNRef<CMOLogDrive> CreateLogDrive(ControllerDevice* device, std::uint32_t number, FNCString hostRoot,
                                      FNCString secondName, CMOPartitionList partitions, CMOLocalController* controller,
                                      MOStatusHandle& status) override
    {
        ++drives;
        return ServerChildFactory().CreateLogDrive(device, number, hostRoot, secondName, partitions, controller, status);
    }
    FNRef<CMODriveGroup> CreateDriveGroup(const FNCString& name, CMOPhyDeviceList devices,
                                          CMOLocalController* controller, MOStatusHandle& status) override
    {
        ++groups;
        return ServerChildFactory().CreateDriveGroup(name, devices, controller, status);
    }
    FNRef<CMOPartition> CreatePartition(std::uint32_t number, std::uint32_t offset, std::uint32_t size,
                                        CMODriveGroup* parent, MOStatusHandle& status) override
    {
        ++partitions;
        return ServerChildFactory().CreatePartition(number, offset, size, parent, status);
    }
    FNRef<CMOControllerBoard> CreateControllerBoard(ControllerDevice* device, std::int32_t index,
                                                    CMOLocalController* controller, MOStatusHandle& status) override
    {
        ++boards;
        return ServerChildFactory().CreateControllerBoard(device, index, controller, status);
    }
    // Requests made, not objects alive: nothing is taken off when a child goes.
    int devices = 0, drives = 0, groups = 0, partitions = 0, boards = 0;
};

TEST_F(AgentTree, ALocalControllerMakesEveryChildThroughItsChildFactory)
{
    Start();
    // A RAID 5 drive over three devices with space left: the group's first
    // partition and the rest split off after the drive's part.
    ASSERT_EQ(emu->CreateSystemDrive(5, {{0, 0}, {0, 1}, {1, 0}}, 100000), 0);
    // Declared before the controller, which keeps a reference to the factory and not a copy, as
    // the comparison of addresses below shows. The factory has to live longer.
    CountingChildren children;
    MOStatusHandle s;
    testing::internal::CaptureStdout();
    {
        CMOLocalController local(kPort0, &agent, s, children);
        testing::internal::GetCapturedStdout();
        ASSERT_TRUE(s.IsEmpty()) << Message(s);
        EXPECT_EQ(&local.ChildFactory(), &children);
        EXPECT_EQ(children.boards, 1);
        // All eight devices are asked for, including the three that end up in the group.
        EXPECT_EQ(children.devices, 8);
        EXPECT_EQ(children.groups, 1);
        EXPECT_EQ(children.drives, 1);
        EXPECT_EQ(children.partitions, 2);
        MOStatusHandle r;
        const CMODriveGroupList groups = local.GetDriveGroups(r);
        ASSERT_EQ(groups.Entries(), 1u);
        EXPECT_EQ(groups.First()->GetPartitions(r).Entries(), 2u);
    }
    // The local controller has ended with the block above, and its children have to leave the
    // registry with it.
    EXPECT_EQ(agent.Registry().Entries(), 0u);
}

TEST_F(AgentTree, PollersStartOnceForASupportedController)
{
    Start();
    int started = 0;
    // Counts the call and then starts the real pollers, so that PollersRunning() can be checked
    // too.
    SetControllerPollerStarter([&](CMOLocalController& c) {
        ++started;
        return StartControllerPollers(c);
    });
    ASSERT_NE(Open(), nullptr) << Message(status);
    EXPECT_EQ(started, 1);
    // Opening through the factory leaves the pollers running. A CMOLocalController built directly,
    // as in the next test, needs a StartPollers() call for that.
    EXPECT_TRUE(controller->PollersRunning());
    // Building the tree again does not start them again.
    MOStatusHandle s;
    controller->InitLocalController(s);
    EXPECT_TRUE(s.IsEmpty());
    EXPECT_EQ(started, 1);
    // Taken back before the counter it refers to goes out of scope.
    SetControllerPollerStarter(nullptr);
    // The controller goes with its pollers running (they poll every 20 ms
    // here): they are stopped and joined first.
    controller = nullptr;
}

TEST_F(AgentTree, PollersRunOnlyOnceTheControllerIsWhole)
{
    Start();
    SetControllerPollerStarter(StartControllerPollers);
    MOStatusHandle s;
    testing::internal::CaptureStdout();
    CMOLocalController local(kPort0, &agent, s, ServerChildFactory());
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(s.IsEmpty()) << Message(s);
    // Made with the tree, not yet running: a derived controller may still be
    // under construction.
    EXPECT_TRUE(local.HasPollers());
    EXPECT_FALSE(local.PollersRunning());
    // Starting is a separate step for whoever makes the controller. A poller started in the base
    // constructor could call into a derived object that is not complete yet.
    local.StartPollers();
    EXPECT_TRUE(local.PollersRunning());
    SetControllerPollerStarter(nullptr);
}

TEST_F(AgentTree, DeviceRefreshPostsErrorLevelEvents)
{
    Start();
    ASSERT_NE(Open(), nullptr) << Message(status);
    // Has to exist before the refreshes, since only events posted while it is there are recorded.
    EventRecorder recorder;
    auto* device = MOCast<CMOLocalPhyDevice>(Device(0, 3));
    ASSERT_NE(device, nullptr);
    for (std::uint8_t misc : {10, 40, 50, 20}) {
        emu->SetErrorCounters(0, 3, 0, 0, 0, misc);
        MOStatusHandle s;
        // The counters are first fetched from the controller into the device's tables. The
        // object's Refresh() then compares those with what it knew, so the other order would see
        // the old counts.
        controller->GetDevice()->RefreshTables(s);
        device->Refresh(s);
    }
    const std::vector<std::int32_t> codes = recorder.CodesOf(device);
    std::vector<std::int32_t> misc;
    // Codes outside 6 to 8 are other events of the same device and are left out. Four counts give
    // three events here, so an event goes with a change of level and not with each refresh.
    for (std::int32_t c : codes)
        if (c >= 6 && c <= 8)
            misc.push_back(c);
    EXPECT_EQ(misc, (std::vector<std::int32_t>{7, 8, 6}));
}

TEST_F(AgentTree, APulledDeviceIsReportedRemoved)
{
    Start();
    emu->CreateSystemDrive(1, {{0, 0}, {1, 0}}, 10000);
    ASSERT_NE(Open(), nullptr) << Message(status);
    EventRecorder recorder;
    auto* device = MOCast<CMOLocalPhyDevice>(Device(1, 0));
    ASSERT_NE(device, nullptr);
    MOStatusHandle s;
    EXPECT_EQ(device->GetState(s), DeviceOptimal);
    emu->PullDevice(1, 0);
    // The controller's device has to be refreshed first. The object below only looks at what that
    // has read, and would otherwise find the device still optimal.
    controller->GetDevice()->Refresh(s);
    device->Refresh(s);
    const std::vector<std::int32_t> codes = recorder.CodesOf(device);
    EXPECT_EQ(device->GetState(s), DeviceRemoved);
    // Exactly one event, so the removal is not also reported as some other change of state.
    EXPECT_EQ(codes, (std::vector<std::int32_t>{4}));
}

TEST_F(AgentTree, SetStateFollowsItsTable)
{
    Start();
    emu->CreateSystemDrive(0, {{0, 0}, {1, 0}}, 10000);
    ASSERT_NE(Open(), nullptr) << Message(status);
    MOStatusHandle s;
    CMOPhyDevice* member = Device(0, 0);
    CMOPhyDevice* ready = Device(0, 3);
    emu->ClearCommands();
    // Ready from optimal: nothing is sent, the state comes back.
    EXPECT_EQ(member->SetState(DeviceReady, s), static_cast<std::uint32_t>(DeviceOptimal));
    // SetState() answers with the state from before the call, so this result alone does not tell
    // whether anything was done.
    EXPECT_TRUE(s.IsEmpty());
    // Rebuild from optimal is no pair of the table: nothing, no status.
    EXPECT_EQ(member->SetState(DeviceRebuild, s), static_cast<std::uint32_t>(DeviceOptimal));
    EXPECT_TRUE(s.IsEmpty());
    EXPECT_EQ(emu->CountOf(kCmdStartDevice), 0u);
    // A failed member of a RAID 0 drive: its rebuild is refused.
    emu->KillDevice(0, 0);
    // The state in the emulator has changed, and the member object learns of it only through the
    // refreshed device.
    controller->GetDevice()->Refresh(s);
    emu->ClearCommands();
    // A RAID 0 drive has no redundancy to rebuild a member from. Unlike the pairs above, which are
    // passed over silently, this one is answered with a command error, and still no command is
    // sent.
    EXPECT_EQ(member->SetState(DeviceRebuild, s), static_cast<std::uint32_t>(DeviceFailed));
    ASSERT_TRUE(s.Get() && s.Get()->IsCommandError());
    EXPECT_EQ(static_cast<ControllerCommandError*>(s.Get())->GetControllerStatus(), 0xF010);
    EXPECT_EQ(emu->CountOf(kCmdStartDevice), 0u);
    s.Clear();
    // Remembers how many commands there are, to show that this change, unlike those before, does
    // reach the controller.
    std::size_t sent = emu->Commands().size();
    // A ready device becomes a hot spare.
    EXPECT_EQ(ready->SetState(DeviceHotSpare, s), static_cast<std::uint32_t>(DeviceReady));
    EXPECT_TRUE(s.IsEmpty()) << Message(s);
    EXPECT_GT(emu->Commands().size(), sent);
    EXPECT_EQ(emu->DeviceState(0, 3), 0x10);
}

TEST_F(AgentTree, InitialisationZeroesTheDriveInChunks)
{
    Start();
    // The size is per member, so two members give the drive 20 blocks.
    emu->CreateSystemDrive(0, {{0, 0}, {1, 0}}, 10); // 20 blocks
    ASSERT_NE(Open(), nullptr) << Message(status);
    MOStatusHandle s;
    auto* drive = MOCast<CMOLocalLogDrive>(controller->GetLogDrives(s).First());
    ASSERT_NE(drive, nullptr);
    ASSERT_EQ(drive->GetSize(s), 20u);
    emu->ClearCommands();
    // 1 means the run was accepted. The writing goes on in another thread, so its end has to be
    // waited for.
    EXPECT_EQ(drive->StartInitialize(s), 1);
    // Bounded, so that a run which hangs fails the check below and does not block the test for
    // ever.
    for (int i = 0; i < 2000 && drive->IsInitializeRunning(); ++i)
        Sleep(1);
    EXPECT_FALSE(drive->IsInitializeRunning());
    EXPECT_EQ(drive->GetInitializeProgress(s), 255);
    std::vector<std::uint32_t> counts;
    // The block count is 14 bits wide: the low eight in the first parameter and the next six in
    // the low bits of the second, whose top two bits are masked off.
    for (const auto& c : emu->Commands())
        if (c.opcode == kCmdWriteSectors)
            counts.push_back(c.params[0] | ((c.params[1] & 0x3F) << 8));
    // 20 blocks in pieces of at most 9: two full ones and a rest of 2, so the end of the drive is
    // not overrun.
    EXPECT_EQ(counts, (std::vector<std::uint32_t>{9, 9, 2}));
    // The initialised mark is read from the device's tables, which have to be fetched again after
    // the run.
    controller->GetDevice()->RefreshTables(s);
    EXPECT_TRUE(controller->GetDevice()->GetSystemDriveInitStatus(0));
}

// A run that ends before the drive is done, stopped or failed, shows the end
// (255) to whoever watches the progress, and leaves the drive uninitialised.
TEST_F(AgentTree, AnInitialisationThatEndsEarlyShowsTheEnd)
{
    Start();
    // 40000 blocks in pieces of 9 take well over 4000 writes, so the run is still going when the
    // stop arrives.
    emu->CreateSystemDrive(0, {{0, 0}, {1, 0}}, 20000);
    ASSERT_NE(Open(), nullptr) << Message(status);
    MOStatusHandle s;
    auto* drive = MOCast<CMOLocalLogDrive>(controller->GetLogDrives(s).First());
    ASSERT_NE(drive, nullptr);
    EXPECT_EQ(drive->GetInitializeProgress(s), 0); // never started
    for (bool stop : {true, false}) {
        SCOPED_TRACE(stop);
        if (!stop)
            emu->ForceStatus(kCmdWriteSectors, 0x0002);
        // The second round also shows that a drive whose run was stopped can be started again.
        ASSERT_EQ(drive->StartInitialize(s), 1);
        if (stop) {
            EXPECT_EQ(drive->StopInitialize(s), 1);
        }
        for (int i = 0; i < 2000 && drive->IsInitializeRunning(); ++i)
            Sleep(1);
        ASSERT_FALSE(drive->IsInitializeRunning());
        // Waited for separately, because the thread's end and the final progress value need not be
        // visible at the same moment.
        for (int i = 0; i < 2000 && drive->GetInitializeProgress(s) != 255; ++i)
            Sleep(1);
        EXPECT_EQ(drive->GetInitializeProgress(s), 255);
        // The failed write happens in the other thread and does not come back through the caller's
        // handle. A watcher sees only the progress.
        EXPECT_TRUE(s.IsEmpty()) << Message(s);
        controller->GetDevice()->RefreshTables(s);
        EXPECT_FALSE(controller->GetDevice()->GetSystemDriveInitStatus(0));
    }
}

namespace {

// A thread object that answers a start as a thread that cannot be started.
class UnstartableThread : public ThreadObject {
public:
    UnstartableThread(MORunnable* runnable, std::uint32_t answer) : ThreadObject(runnable), answer_(answer) {}
    // Starts nothing and returns the fixed answer, so that a refusal can be produced without using
    // up the system's threads.
    std::uint32_t Start() override { return answer_; }

private:
    std::uint32_t answer_;
};

// Opens up the drive's protected thread and runner, so a test can swap the thread and leave the
// rest of the drive as it is.
class DriveWithThread : public CMOLocalLogDrive {
public:
    using CMOLocalLogDrive::CMOLocalLogDrive;
    // Must be called before StartInitialize(), which uses the thread it finds here. The drive
    // takes ownership.
    void SetThread(std::unique_ptr<ThreadObject> thread) { initThread_ = std::move(thread); }
    MORunnable* Runner() { return initRunner_.get(); }
};

} // namespace

// A request that no thread can carry out is refused and changes nothing: the
// last run's thread has not ended yet (0) or none can be made (1).
TEST_F(AgentTree, AnInitialisationWithoutAThreadIsRefused)
{
    Start();
    emu->CreateSystemDrive(0, {{0, 0}, {1, 0}}, 100);
    ASSERT_NE(Open(), nullptr) << Message(status);
    for (std::uint32_t answer : {0u, 1u}) {
        SCOPED_TRACE(answer);
        MOStatusHandle s;
        // A second object for drive 0, built directly and not through the factory, which would
        // hand back the tree's registered one. It is made anew for each answer.
        DriveWithThread drive(controller->GetDevice(), 0, "", "", {}, controller.Get(), s);
        ASSERT_TRUE(s.IsEmpty()) << Message(s);
        // The thread gets the drive's own runner, the one a real thread would carry out, so only
        // the start differs.
        drive.SetThread(std::make_unique<UnstartableThread>(drive.Runner(), answer));
        EXPECT_EQ(drive.StartInitialize(s), 0);
        ASSERT_EQ(s.GetCategory(), kMOStatusSystem);
        // The two refusals stay apart as Windows error codes: 170, ERROR_BUSY, while the last
        // thread has not ended, and 8, ERROR_NOT_ENOUGH_MEMORY, when none can be made.
        EXPECT_EQ(s.Get()->GetCode(), answer == 0 ? 170 : 8);
        EXPECT_FALSE(drive.IsInitializeRunning());
        MOStatusHandle after;
        // Progress stays at 0, as for a drive that was not started. 255 would tell a watcher that
        // a run had come to its end.
        EXPECT_EQ(drive.GetInitializeProgress(after), 0);
        EXPECT_EQ(drive.GetState(after), DriveOptimal);
        // 0 means that the refresh found no change, so the refused request left nothing behind for
        // it to notice.
        EXPECT_EQ(drive.Refresh(after), 0);
        EXPECT_EQ(drive.GetState(after), DriveOptimal);
    }
}

TEST_F(AgentTree, StatisticsCountersGoInBytesAndAreKept)
{
    Start();
    emu->CreateSystemDrive(0, {{0, 0}, {1, 0}}, 1000);
    ASSERT_NE(Open(), nullptr) << Message(status);
    MOStatusHandle s;
    CMOLogDrive* drive = controller->GetLogDrives(s).First();
    ASSERT_NE(drive, nullptr);
    // The factor is taken from the device and not assumed. With sectors of 512 bytes, counter 1
    // with its 2 sectors would read 1024.
    const std::uint32_t sector = controller->GetDevice()->GetLogicalSectorSize();
    ASSERT_NE(sector, 0u);
    emu->AddStatistics(0, {1, 2, 3, 4, 5}, 0);
    // Counters 0-3 in bytes, counter 4 as the controller counts it.
    EXPECT_EQ(drive->GetStatCounter0Bytes(s), 1 * sector);
    EXPECT_EQ(drive->GetStatCounter1Bytes(s), 2 * sector);
    EXPECT_EQ(drive->GetStatCounter2Bytes(s), 3 * sector);
    EXPECT_EQ(drive->GetStatCounter3Bytes(s), 4 * sector);
    EXPECT_EQ(drive->GetStatCounter4(s), 5u);
    ASSERT_FALSE(s.HasError()) << Message(s);
    // Reading a counter also keeps its converted value locally. The other four were not read and
    // stay 0.
    const std::uint32_t kept[] = {1 * sector, 2 * sector, 3 * sector, 4 * sector, 5, 0, 0, 0, 0};
    for (std::uint32_t i = 0; i < std::size(kept); ++i)
        EXPECT_EQ(drive->GetLocalStatCounter(i, s), kept[i]) << i;
    MOStatusHandle failed(new MOStatus(kMOStatusFramework));
    // With an error already held the call answers 0, but must not write that 0 over the kept
    // counter, which the next check reads.
    EXPECT_EQ(drive->GetStatCounter0Bytes(failed), 0u);
    EXPECT_EQ(drive->GetLocalStatCounter(0, s), sector);
}

} // namespace

namespace {

TEST_F(AgentTree, TheUsedSpaceCheckFollowsTheHostsVolumes)
{
    Start();
    // RAID 0 over two members of 10000 blocks: 20000 blocks, the host's disk 0
    // with volumes C: and E:.
    emu->CreateSystemDrive(0, {{0, 0}, {1, 0}}, 10000);
    emu->CreateSystemDrive(0, {{0, 1}, {1, 1}}, 10000);
    hd::scsi::AddHostDisk({0, 0, 0, 0, "CE", 20000, 0});
    hd::scsi::AddHostDisk({0, 0, 1, 0, "", 20000, 0}); // no volume to measure
    ASSERT_NE(Open(), nullptr) << Message(status);
    MOStatusHandle s;
    auto* drive = MOCast<CMOLocalLogDrive>(controller->GetLogDrives(s)[0]);
    auto* bare = MOCast<CMOLocalLogDrive>(controller->GetLogDrives(s)[1]);
    ASSERT_NE(drive, nullptr);
    ASSERT_NE(bare, nullptr);
    // Makes sure the drive is tied to the host disk with volumes C and E, as the rest of the test
    // depends on it.
    ASSERT_EQ(Text(drive->GetName(s)), "Disk 0 (C:,E:)");
    EventRecorder recorder;
    struct Step {
        std::uint8_t fill;
        std::vector<std::int32_t> events;
        std::uint32_t level;
    };
    // Level 1 begins at 75 percent and level 2 at 90; the steps stand right at both bounds, 74 and
    // 75, 89 and 90. An event is posted only when the level changes, 146 for level 0 up to 148 for
    // level 2. A jump over a level, from 10 to 100, posts just the last one.
    const Step steps[] = {
        {10, {}, 0},    {74, {}, 0},    {75, {147}, 1}, {80, {}, 1},    {95, {148}, 2},
        {90, {}, 2},    {89, {147}, 1}, {10, {146}, 0}, {100, {148}, 2}, {0, {146}, 0},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(int(step.fill));
        // The host disk is replaced with one of the new fill. The drive object is the same
        // throughout, so it remembers the level of the step before.
        hd::scsi::ClearHostDisks();
        hd::scsi::AddHostDisk({0, 0, 0, 0, "CE", 20000, step.fill});
        recorder.Clear();
        MOStatusHandle checked;
        drive->CheckUsedSpace(checked);
        EXPECT_TRUE(checked.IsEmpty()) << Message(checked);
        EXPECT_EQ(recorder.CodesOf(drive), step.events);
        EXPECT_EQ(drive->GetUsedSpaceLevel(s), step.level);
        // Both volumes hold their share, rounded up to whole sectors.
        EXPECT_EQ(drive->GetUsedSectors(), 2 * ((10000u * step.fill + 99) / 100));
    }

    // The refresh runs the check last and counts a new level as a change.
    hd::scsi::ClearHostDisks();
    hd::scsi::AddHostDisk({0, 0, 0, 0, "CE", 20000, 92});
    recorder.Clear();
    MOStatusHandle refreshed;
    // The last step left the drive at level 0. 92 percent takes it straight to level 2, which is
    // the one change that makes the refresh answer 1.
    EXPECT_EQ(drive->Refresh(refreshed), 1);
    EXPECT_TRUE(refreshed.IsEmpty());
    EXPECT_EQ(recorder.CodesOf(drive), (std::vector<std::int32_t>{148}));

    // Volumes that are gone fail the check with the system's error; the level stays.
    hd::scsi::ClearHostDisks();
    recorder.Clear();
    MOStatusHandle failed;
    drive->CheckUsedSpace(failed);
    ASSERT_TRUE(failed.HasError());
    EXPECT_EQ(failed.GetCategory(), kMOStatusSystem);
    // ERROR_PATH_NOT_FOUND is 3, the number at the end of the message below.
    EXPECT_EQ(failed.Get()->GetCode(), static_cast<int>(ERROR_PATH_NOT_FOUND));
    EXPECT_EQ(Message(failed), "GetDiskFreeSpace() failed - 3\n");
    // A failed measurement says nothing about the space, so the level stays at 2 and no event is
    // posted.
    EXPECT_EQ(drive->GetUsedSpaceLevel(s), 2u);
    EXPECT_TRUE(recorder.CodesOf(drive).empty());
    MOStatusHandle viaRefresh;
    drive->Refresh(viaRefresh);
    EXPECT_EQ(Message(viaRefresh), "GetDiskFreeSpace() failed - 3\n");

    // A drive whose host disk has no volume has nothing to measure.
    MOStatusHandle none;
    // The host disks are gone here too, but this drive has no volume to ask for, so nothing can
    // fail.
    bare->CheckUsedSpace(none);
    EXPECT_TRUE(none.IsEmpty());
    EXPECT_EQ(bare->GetUsedSectors(), 0u);
    EXPECT_TRUE(recorder.CodesOf(bare).empty());
}

TEST_F(AgentTree, TheUsedShareOfALargeDriveIsRight)
{
    // 100 000 000 blocks (about 48 GB): 80 % of it times 100 does not fit in 32 bits.
    Start();
    emu->CreateSystemDrive(0, {{0, 0}, {1, 0}}, 50000000);
    hd::scsi::AddHostDisk({0, 0, 0, 0, "C", 100000000, 80});
    ASSERT_NE(Open(), nullptr) << Message(status);
    MOStatusHandle s;
    auto* drive = MOCast<CMOLocalLogDrive>(controller->GetLogDrives(s).First());
    ASSERT_NE(drive, nullptr);
    ASSERT_EQ(drive->GetSize(s), 100000000u);
    EventRecorder recorder;
    drive->CheckUsedSpace(s);
    EXPECT_TRUE(s.IsEmpty()) << Message(s);
    // 80000000 * 100 is 8000000000, above the 32-bit limit of 4294967295. Wrapped round, it would
    // come out as 37 percent, level 0, and the event checked below would be missing.
    EXPECT_EQ(drive->GetUsedSectors(), 80000000u);
    EXPECT_EQ(recorder.CodesOf(drive), (std::vector<std::int32_t>{147}));
}

TEST_F(AgentTree, TheDefaultPresetsTree)
{
    // The preset builds its emulator itself, so it is put on port 0 by hand and Start() is not
    // used.
    emu = std::shared_ptr<Emulator>(hd::zq410::MakeEmulator("default", ""));
    ASSERT_NE(emu, nullptr);
    hd::scsi::RegisterPort(0, emu);
    testing::internal::CaptureStdout();
    ASSERT_NE(Open(), nullptr) << Message(status);
    testing::internal::GetCapturedStdout();
    MOStatusHandle s;
    const std::string prefix = "CMOSocketDriveGroupServer\\" + System() + "\\\\\\.\\scsi0:";
    const CMODriveGroupList groups = controller->GetDriveGroups(s);
    ASSERT_EQ(groups.Entries(), 2u);
    EXPECT_EQ(Text(groups[0]->GetAddressText()), prefix + "\\DevGrpA");
    EXPECT_EQ(groups[0]->GetPhyDeviceCount(s), 3u);
    EXPECT_EQ(Text(groups[1]->GetAddressText()), prefix + "\\DevGrpB");
    EXPECT_EQ(groups[1]->GetPhyDeviceCount(s), 2u);
    // The hot spare sits on channel 2, which the emulator of Start() leaves empty. It is found by
    // channel and target like the others.
    EXPECT_EQ(Text(Device(2, 1)->GetName(s)), "DISK210");
    EXPECT_EQ(Device(2, 1)->GetState(s), DeviceHotSpare);

    const CMOLogDriveList drives = controller->GetLogDrives(s);
    ASSERT_EQ(drives.Entries(), 2u);
    // Partitions by RAID level: RAID 5 over three holds half the drive on
    // each member, RAID 1 the whole drive.
    EXPECT_EQ(drives[0]->GetRaidLevel(s), 5);
    // Half, because RAID 5 over three members spreads the drive's data over two of them, the third
    // part being parity.
    EXPECT_EQ(drives[0]->GetPartitions(s).First()->GetSize(s), emu->SystemDriveSize(0) / 2);
    EXPECT_EQ(drives[1]->GetRaidLevel(s), 1);
    EXPECT_EQ(drives[1]->GetPartitions(s).First()->GetSize(s), emu->SystemDriveSize(1));
    for (CMOLogDrive* d : drives)
        EXPECT_EQ(d->GetState(s), DriveOptimal);
    // Group members are reached through their groups; the rest stay with the controller.
    for (CMOPhyDevice* d : controller->GetPhyDevices(s))
        EXPECT_EQ(d->GetDriveGroup(s), nullptr);
}

} // namespace

namespace {

TEST_F(AgentTree, ClearingTheConfigurationEmptiesTheTree)
{
    Start();
    // Takes two of the eight devices into a group, so the final count shows whether they come
    // back.
    emu->CreateSystemDrive(1, {{0, 0}, {1, 0}}, 10000);
    ASSERT_NE(Open(), nullptr) << Message(status);
    MOStatusHandle s;
    controller->ClearConfiguration(s);
    ASSERT_TRUE(s.IsEmpty()) << Message(s);
    EXPECT_EQ(emu->SystemDriveCount(), 0);
    // The tree is emptied by the call itself. The refresh below then builds it from the cleared
    // controller and must find no drive or group either.
    EXPECT_EQ(controller->GetLogDrives(s).Entries(), 0u);
    controller->RefreshStatus(0, s);
    ASSERT_TRUE(s.IsEmpty()) << Message(s);
    EXPECT_EQ(controller->GetDriveGroups(s).Entries(), 0u);
    EXPECT_EQ(controller->GetLogDrives(s).Entries(), 0u);
    EXPECT_EQ(controller->GetControllerBoards(s).Entries(), 1u);
    // All eight again, as the two former members have returned to the controller's own list.
    EXPECT_EQ(controller->GetPhyDevices(s).Entries(), 8u);
}

TEST_F(AgentTree, TheConfigurationLockHasOneOwner)
{
    Start();
    ASSERT_NE(Open(), nullptr) << Message(status);
    struct Step {
        bool lock;
        const char* owner;
        // An unlock gives no result to compare, so the 0 in its rows is only a filler.
        std::int32_t result;   // of a lock
        std::uint16_t refusal; // 0: none
        const char* detail;
        std::int32_t lockedAfter;
    };
    // 0xF003 is the answer while somebody holds the lock, and its detail names the holder. It also
    // meets an unlock by the wrong owner, which leaves the lock in place. 0xF001 is the answer to
    // unlocking what is not locked, with no name to give. The last row shows that a released lock
    // can be taken by someone else.
    const Step steps[] = {
        {true, "ann@one", 1, 0, "", 1},
        {true, "bob@two", 0, 0xF003, "ann@one", 1},
        {true, "ann@one", 0, 0xF003, "ann@one", 1}, // a second lock by the holder is refused too
        {false, "bob@two", 0, 0xF003, "ann@one", 1},
        {false, "ann@one", 0, 0, "", 0},
        {false, "ann@one", 0, 0xF001, "", 0},
        {true, "bob@two", 1, 0, "", 1},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(std::string(step.lock ? "lock " : "unlock ") + step.owner);
        MOStatusHandle s;
        if (step.lock)
            EXPECT_EQ(controller->LockConfiguration(step.owner, s), step.result);
        else
            controller->UnlockConfiguration(step.owner, s);
        if (step.refusal) {
            ASSERT_TRUE(s.HasError());
            // The dynamic cast gives null if the error were of another class, so the following
            // assertion checks the type before its fields are read.
            auto* error = dynamic_cast<const ControllerCommandError*>(s.Get());
            ASSERT_NE(error, nullptr);
            EXPECT_EQ(s.GetCategory(), 4);
            EXPECT_EQ(error->GetControllerStatus(), step.refusal);
            EXPECT_EQ(Text(error->GetDetail()), step.detail);
        } else {
            EXPECT_TRUE(s.IsEmpty()) << Message(s);
        }
        // Asked with an empty handle, because s may hold the refusal.
        MOStatusHandle q;
        EXPECT_EQ(controller->GetConfigLocked(q), step.lockedAfter);
    }
}

TEST_F(AgentTree, RaidOptionsByMemberCount)
{
    Start();
    ASSERT_NE(Open(), nullptr) << Message(status);
    // The last block number of a default device, used as its capacity.
    const std::uint32_t p = 0x3FFFFF;
    struct Case {
        CMOPhyDeviceList devices;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> options;
    };
    // One device allows only JBOD. Two allow a stripe of 2p or a mirror of p. Three allow a stripe
    // of 3p, RAID 5 with one device's worth lost to parity, and RAID 6 with half, 3 * 4194303 / 2
    // rounded down to 6291454. No devices give an empty list and no error.
    const Case cases[] = {
        {{Device(0, 0)}, {{7, p}}},
        {{Device(0, 0), Device(1, 0)}, {{0, 2 * p}, {1, p}}},
        {{Device(0, 0), Device(1, 0), Device(0, 1)}, {{0, 3 * p}, {5, 2 * p}, {6, 3 * p / 2}}},
        {{}, {}},
    };
    for (const Case& c : cases) {
        MOStatusHandle s;
        const RaidOptionList list = controller->GetRaidOptionsForDevices(c.devices, s);
        EXPECT_TRUE(s.IsEmpty());
        // Gathered as pairs so that one comparison covers the number of options, their order,
        // their levels and their capacities.
        std::vector<std::pair<std::uint32_t, std::uint32_t>> got;
        for (const RaidOption& o : list)
            got.emplace_back(o.raidLevel, o.capacity);
        EXPECT_EQ(got, c.options) << c.devices.Entries();
    }
}

} // namespace

// The agent side's object tree over the zqsim daemon, a process of its own, as
// an agent program on a host sees its controller: the drives' host disks and
// the space used on them.
#include "support/LoopbackAgentHost.h"

#include "platform/net/Resolver.h"
#include "platform/scsi/HostDisk.h"
#include "platform/win32/Clock.h"
#include "zqlink/agent/MOFactory.h"
#include "zqlink/agent/tests/support/EventRecorder.h"
#include "zqlink/model/MOAgent.h"
#include "zqlink/remote/MOSocketServer.h"

#include "Programs.h"
#include "TestHome.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

// With the C++ escapes undone this reads \\.\scsi0:, the device name of port 0.
const char* kPort0 = "\\\\.\\scsi0:";

std::string Text(const FNCString& s) { return std::string(s.Data(), s.Length()); }

// An empty handle holds a null pointer and gives an empty string, so assertions can stream the
// message whether or not the call failed.
std::string Message(const MOStatusHandle& status)
{
    return status.Get() ? Text(status.Get()->GetMessage()) : std::string();
}

int Zqsim(const std::string& args, std::string* output = nullptr)
{
    return hdtest::RunCommand(std::string(ZQSIM_PROGRAM) + " " + args, output);
}

// SetUp() starts only the loopback host. A test then calls Serve() and after it Open(), so that
// the daemon is running when the controller is created.
class AgentOverZqsim : public ::testing::Test {
protected:
    void SetUp() override
    {
        MOStatusHandle s;
        server = StartLoopbackAgentHost(resolver, s);
        ASSERT_TRUE(s.IsEmpty()) << Message(s);
    }

    void TearDown() override
    {
        // The controller is released first, while the daemon and the loopback host it was opened
        // against are still up.
        controller.Reset();
        // A test may have stopped the daemon already, so the result of this stop is not checked.
        daemon.Stop();
        StopLoopbackAgentHost();
    }

    bool Serve(const std::vector<std::string>& args = {})
    {
        // The first entry is the program's own name, as in argv: {"--ports", "0,1"} becomes zqsim
        // serve --ports 0,1.
        std::vector<std::string> all = {"zqsim", "serve"};
        all.insert(all.end(), args.begin(), args.end());
        return daemon.Start(ZQSIM_PROGRAM, all, hdtest::TestHome() / "run/zqsim.ctl");
    }

    CMOSocketControllerServer* Open()
    {
        // Cleared so that Message(status) tells of this attempt alone.
        status.Clear();
        // The fixture keeps the reference and the caller only borrows the pointer, which another
        // Open() would replace.
        controller = CreateController(kPort0, &agent, status);
        return controller.Get();
    }

    std::shared_ptr<hd::net::TableResolver> resolver;
    MOSocketServer* server = nullptr;
    hdtest::Daemon daemon;
    CMOAgent agent;
    MOStatusHandle status;
    FNRef<CMOSocketControllerServer> controller;
};

} // namespace

TEST_F(AgentOverZqsim, TheDrivesAreNamedByTheirHostDisks)
{
    // Port 1's drives come after port 0's among the host's disks.
    std::string out;
    ASSERT_EQ(Zqsim("-p 1 reset --preset default", &out), 0) << out;
    ASSERT_TRUE(Serve({"--ports", "0,1"}));
    // Two ports with two drives each; port 0 takes disks 0 and 1, so drive 1 of port 1 is disk 2 +
    // 1 = 3.
    ASSERT_EQ(hd::scsi::HostDisks().size(), 4u);
    ASSERT_NE(Open(), nullptr) << Message(status);
    MOStatusHandle s;
    const CMOLogDriveList drives = controller->GetLogDrives(s);
    ASSERT_EQ(drives.Entries(), 2u);
    EXPECT_EQ(Text(drives[0]->GetName(s)), "Disk 0 (C:)");
    EXPECT_EQ(Text(drives[1]->GetName(s)), "Disk 1 (D:)");
    EXPECT_EQ(Text(controller->GetHostDiskLocation(1u)), "SCSI 0\\Channel 0\\Target 1\\");

    MOStatusHandle s1;
    // Held in a local because Open() would replace the first controller; it is released before
    // TearDown() stops the daemon.
    FNRef<CMOSocketControllerServer> second = CreateController("\\\\.\\scsi1:", &agent, s1);
    ASSERT_NE(second, nullptr) << Message(s1);
    EXPECT_EQ(Text(second->GetHostDiskName(0u)), "Disk 2 (E:)");
    EXPECT_EQ(Text(second->GetHostDiskName(1u)), "Disk 3 (F:)");
    EXPECT_EQ(Text(second->GetHostDiskLocation(0u)), "SCSI 1\\Channel 0\\Target 0\\");
}

TEST_F(AgentOverZqsim, FillingAHostDiskIsSeenByTheControllersPoll)
{
    ASSERT_TRUE(Serve());
    ASSERT_NE(Open(), nullptr) << Message(status);
    MOStatusHandle s;
    // The list is a temporary, so these raw pointers outlive it and need the open controller to
    // keep the drives alive.
    auto* drive = MOCast<CMOLocalLogDrive>(controller->GetLogDrives(s)[0]);
    auto* other = MOCast<CMOLocalLogDrive>(controller->GetLogDrives(s)[1]);
    ASSERT_NE(drive, nullptr);
    ASSERT_NE(other, nullptr);
    EventRecorder recorder;
    struct Step {
        const char* fill;
        std::vector<std::int32_t> events;
    };
    // Order matters, since each step starts from the fill the last one left: 82 raises nothing
    // because 80 has already raised 147.
    const Step steps[] = {
        {"0 80", {147}}, {"0 82", {}}, {"0 95", {148}}, {"0 10", {146}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.fill);
        std::string out;
        ASSERT_EQ(Zqsim(std::string("fill ") + step.fill, &out), 0) << out;
        // Emptied just before the poll, so the codes compared below come from this step only.
        recorder.Clear();
        MOStatusHandle polled;
        controller->RefreshStatus(0, polled);
        EXPECT_TRUE(polled.IsEmpty()) << Message(polled);
        EXPECT_EQ(recorder.CodesOf(drive), step.events);
        EXPECT_TRUE(recorder.CodesOf(other).empty());
    }
    // The last step left the drive 10 percent full, and adding 9 rounds the tenth up: 1001 sectors
    // would give 101.
    EXPECT_EQ(drive->GetUsedSectors(), (drive->GetSize(s) + 9) / 10);

    // With the daemon gone the host's volume is gone, and the check says why.
    ASSERT_EQ(daemon.Stop(), 0);
    MOStatusHandle failed;
    drive->CheckUsedSpace(failed);
    EXPECT_EQ(failed.GetCategory(), kMOStatusSystem);
    EXPECT_EQ(Message(failed), "GetDiskFreeSpace() failed - 3\n");
}

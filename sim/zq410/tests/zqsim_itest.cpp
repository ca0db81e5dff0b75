// The zqsim daemon on a temporary data root, reached by the controller device
// object through its socket and driven by its own command line.
#include "platform/scsi/HostDisk.h"
#include "platform/scsi/ScsiPort.h"
#include "sim/zq410/Zq410Emulator.h"
#include "zqlink/controller/ControllerDevice.h"
#include "zqlink/controller/ControllerOpcodes.h"

#include "Programs.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

fs::path Home() { return std::getenv("HELMDECK_HOME"); }

// Runs zqsim with the arguments; answers its exit status and what it printed.
int RunZqsim(const std::string& args, std::string* output = nullptr)
{
    return hdtest::RunCommand(std::string(ZQSIM_PROGRAM) + " " + args, output);
}

// A `zqsim serve` of our own, stopped with SIGTERM.
class Daemon : public hdtest::Daemon {
public:
    bool Start(std::vector<std::string> args = {})
    {
        args.insert(args.begin(), {"zqsim", "serve"});
        // Ready once the control socket is there.
        return hdtest::Daemon::Start(ZQSIM_PROGRAM, args, Home() / "run/zqsim.ctl");
    }
};

// Each test starts without the controllers a test before kept.
class Zqsim : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::error_code ec;
        fs::remove_all(Home() / "zqsim", ec);
    }
};

std::uint32_t MemberAt(const SystemDriveSpanList& spans, int arm)
{
    if (spans.empty() || arm >= static_cast<int>(spans[0].members.size()))
        return 0xFFFF;
    return static_cast<std::uint32_t>(spans[0].members[static_cast<std::size_t>(arm)].channel << 8 |
                                      spans[0].members[static_cast<std::size_t>(arm)].target);
}

} // namespace

TEST_F(Zqsim, AFailedDriveIsSeenOnTheNextRefreshAndKeptOverARestart)
{
    Daemon daemon;
    ASSERT_TRUE(daemon.Start());
    {
        MOStatusHandle status;
        ControllerDevice device("\\\\.\\scsi0:", status);
        ASSERT_FALSE(status.HasError()) << status.Get()->GetMessage().Data();
        ASSERT_EQ(device.GetSystemDriveCount(), 2);
        EXPECT_EQ(device.GetSystemDriveRaidLevel(0), 5);
        EXPECT_EQ(device.GetSystemDriveRaidLevel(1), 1);
        EXPECT_EQ(device.GetConfiguredDeviceState(2, 1), kDeviceStateHotSpare);
        EXPECT_EQ(device.GetConfiguredDeviceState(0, 1), kDeviceStateOnline);
        EXPECT_TRUE(device.GetAutoRebuild());
        EXPECT_EQ(device.GetVendorId(0, 3), "SEGWIN  ");

        std::string out;
        ASSERT_EQ(RunZqsim("fail 0 1", &out), 0) << out;
        EXPECT_EQ(device.GetConfiguredDeviceState(0, 1), kDeviceStateOnline) << "not before the refresh";
        device.Refresh(status);
        ASSERT_FALSE(status.HasError());
        // The hot spare took the dead member's place and is rebuilt.
        EXPECT_EQ(device.GetSystemDriveStatus(1), 4);
        EXPECT_EQ(device.GetRebuildFlag(), 1);
        EXPECT_EQ(device.GetConfiguredDeviceState(2, 1), kDeviceStateWriteOnly);
        // The dead disk is still there, dead, outside the drive.
        EXPECT_TRUE(device.IsDevicePresent(0, 1));
        EXPECT_EQ(device.GetConfiguredDeviceState(0, 1), kDeviceStateDead);
        EXPECT_EQ(MemberAt(device.GetSystemDriveSpans(1), 0), 0x0201u);
        EXPECT_TRUE(device.IsRebuildDrive(1));

        // The controller logged why the drive went.
        EventLogReply reply;
        std::uint32_t lost = 0;
        ASSERT_EQ(device.RetrieveNewEventLogEntries(reply, lost, status), 1);
        EXPECT_EQ(reply.Entry(0).Channel(), 0);
        EXPECT_EQ(reply.Entry(0).Target(), 1);
        EXPECT_EQ(reply.Entry(0).SenseKey(), 9);
        EXPECT_EQ(reply.Entry(0).Asc(), 0x80);
        EXPECT_EQ(reply.Entry(0).Ascq(), 9);

        ASSERT_EQ(RunZqsim("status", &out), 0);
        EXPECT_NE(out.find("1: RAID 1, CRITICAL"), std::string::npos) << out;
        EXPECT_NE(out.find("automatic rebuild of 2:1 in drive 1"), std::string::npos) << out;
        EXPECT_NE(out.find("  0:1  DEAD "), std::string::npos) << out;
    }
    ASSERT_EQ(daemon.Stop(), 0);
    EXPECT_FALSE(fs::exists(Home() / "dev/scsi0"));

    ASSERT_TRUE(daemon.Start());
    MOStatusHandle status;
    ControllerDevice device("\\\\.\\scsi0:", status);
    ASSERT_FALSE(status.HasError());
    EXPECT_EQ(device.GetSystemDriveCount(), 2);
    EXPECT_TRUE(device.IsDevicePresent(0, 1));
    EXPECT_EQ(device.GetConfiguredDeviceState(0, 1), kDeviceStateDead);
    EXPECT_EQ(MemberAt(device.GetSystemDriveSpans(1), 0), 0x0201u);
    EXPECT_EQ(device.GetSystemDriveRaidLevel(0), 5);
    EXPECT_EQ(device.GetLastEventSequence(), 0) << "the kill entry is kept";
}

TEST_F(Zqsim, CommandLineWithAndWithoutTheDaemon)
{
    std::string out;
    EXPECT_EQ(RunZqsim("", &out), 2);
    EXPECT_NE(out.find("usage: zqsim"), std::string::npos);
    EXPECT_EQ(RunZqsim("status", &out), 1) << "nothing kept yet";
    EXPECT_NE(out.find("no controller on \\\\.\\scsi0:"), std::string::npos) << out;

    Daemon daemon;
    ASSERT_TRUE(daemon.Start({"--preset", "bare", "--ports", "0,2"}));
    // One daemon per data root.
    EXPECT_EQ(RunZqsim("serve", &out), 1);
    EXPECT_NE(out.find("another zqsim serves"), std::string::npos) << out;

    struct Case {
        const char* args;
        int rc;
        const char* says;
    };
    const std::vector<Case> cases = {
        {"-p 2 insert 2 6 4096", 0, "\\\\.\\scsi2: 4096 MB disk inserted at 2:6\n"},
        {"-p 2 insert 2 6", 1, "slot 2:6 is taken"},
        {"-p 2 pull 1 0", 0, "\\\\.\\scsi2: device 1:0 pulled out of its slot\n"},
        {"-p 2 fail 2 5", 1, "no device at 2:5"},
        {"-p 2 sense 0 2 3 0x11 0", 0, "\\\\.\\scsi2: event-log entry 0 for 0:2: sense key 3, ASC / ASCQ = 11 / 00\n"},
        // A drive outside the configuration fails as a dead drive, which the
        // controller logs (entry 1); twice does nothing.
        {"-p 2 fail 2 6", 0, "\\\\.\\scsi2: device 2:6 failed (it was not configured; it is now a dead drive)\n"},
        {"-p 2 fail 2 6", 1, "the device at 2:6 is dead already"},
        {"-p 2 pull 1 0", 1, "no device at 1:0"},
        {"-p 2 sense 2 5 3 0x11 0", 1, "no device at 2:5 to report it"},
        {"-p 2 sense 0 2 3 0x11 0", 0, "\\\\.\\scsi2: event-log entry 2 for 0:2: sense key 3, ASC / ASCQ = 11 / 00\n"},
        {"-p 2 shelf 1 on", 0, "\\\\.\\scsi2: shelf 1 fault set (fault bits 0x00000800)\n"},
        {"-p 2 errors 0 0 1 2 3 4", 0, "\\\\.\\scsi2: device 0:0 error counters: parity 1, soft 2, hard 3, misc 4\n"},
        {"-p 2 rate 100", 0, "\\\\.\\scsi2: rebuilds and checks run at 100 blocks a second\n"},
        {"-p 1 status", 1, "no controller on \\\\.\\scsi1:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        EXPECT_EQ(RunZqsim(c.args, &out), c.rc) << out;
        EXPECT_NE(out.find(c.says), std::string::npos) << out;
        if (c.rc == 0) { // one line says what changed
            EXPECT_EQ(out, c.says);
        }
    }
    ASSERT_EQ(RunZqsim("-p 2 status", &out), 0);
    EXPECT_NE(out.find("2:6  DEAD           4096 MB"), std::string::npos) << out;
    EXPECT_EQ(out.find("1:0 "), std::string::npos) << out;
    EXPECT_NE(out.find("fault bits 0x00000800"), std::string::npos) << out;

    // The controller on port 2 answers through its own socket.
    {
        MOStatusHandle status;
        ControllerDevice device("\\\\.\\scsi2:", status);
        ASSERT_FALSE(status.HasError());
        EXPECT_EQ(device.GetSoftErrorCount(0, 0), 2);
        EXPECT_EQ(device.GetShelfErrorState(1), 1u);
        EXPECT_EQ(device.ReadDeviceCapacity(2, 6), 4096u * 2048 - 1);
    }
    ASSERT_EQ(daemon.Stop(), 0);

    // Without the daemon the commands work on the kept controllers.
    EXPECT_EQ(RunZqsim("-p 2 pull 2 6", &out), 0) << out;
    ASSERT_EQ(RunZqsim("-p 2 status", &out), 0);
    EXPECT_EQ(out.find("2:6"), std::string::npos) << out;
    EXPECT_EQ(RunZqsim("-p 0 status", &out), 0);
    EXPECT_NE(out.find("System drives: 0"), std::string::npos) << out;
}

TEST_F(Zqsim, AMalformedCommandNamesTheArgumentAndWhatItMustBe)
{
    std::string out;
    // The same answers with and without the daemon.
    for (const bool served : {false, true}) {
        SCOPED_TRACE(served ? "daemon" : "kept controller");
        Daemon daemon;
        if (served)
            ASSERT_TRUE(daemon.Start({"--preset", "bare"}));
        else
            ASSERT_EQ(RunZqsim("reset --preset bare", &out), 0) << out;
        struct Case {
            const char* args;
            const char* says;
        };
        const Case cases[] = {
            {"fail 0 x", "zqsim: fail: TARGET must be a number from 0 to 6, not 'x'\n"},
            {"fail x 0", "zqsim: fail: CHANNEL must be a number from 0 to 2, not 'x'\n"},
            {"pull 3 0", "zqsim: pull: CHANNEL must be a number from 0 to 2, not '3'\n"},
            {"fail 0 7", "zqsim: fail: TARGET must be a number from 0 to 6, not '7'\n"},
            {"fail 0 -1", "zqsim: fail: TARGET must be a number from 0 to 6, not '-1'\n"},
            {"insert 0 6 0", "zqsim: insert: MB must be a number from 1 to 2097151, not '0'\n"},
            {"insert 0 6 100 32", "zqsim: insert: TYPE must be a number from 0 to 31, not '32'\n"},
            {"sense 0 0 16 0 0", "zqsim: sense: KEY must be a number from 0 to 15, not '16'\n"},
            {"sense 0 0 3 0x100 0", "zqsim: sense: ASC must be a number from 0 to 255, not '0x100'\n"},
            {"sense 0 0 3 0 z", "zqsim: sense: ASCQ must be a number from 0 to 255, not 'z'\n"},
            {"shelf 3 on", "zqsim: shelf: SHELF must be a number from 0 to 2, not '3'\n"},
            {"shelf 1 maybe", "zqsim: shelf: the state must be on or off, not 'maybe'\n"},
            {"errors 0 0 1 2 256 4", "zqsim: errors: HARD must be a number from 0 to 255, not '256'\n"},
            {"rate 0", "zqsim: rate: BLOCKS must be a number from 1 to 4294967295, not '0'\n"},
            {"reset --preset huge", "zqsim: reset: NAME must be default, bare or empty, not 'huge'\n"},
            {"fail 0", "zqsim: usage: zqsim [-p PORT] fail CHANNEL TARGET\n"},
            {"status now", "zqsim: usage: zqsim [-p PORT] status\n"},
            {"reset default", "zqsim: usage: zqsim [-p PORT] reset [--preset NAME]\n"},
            {"-p x status", "zqsim: PORT must be a number from 0 to 255, not 'x'\n"},
            {"-p 256 status", "zqsim: PORT must be a number from 0 to 255, not '256'\n"},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.args);
            EXPECT_EQ(RunZqsim(c.args, &out), 2);
            EXPECT_EQ(out, c.says);
        }
        // An unknown command says so before the usage.
        EXPECT_EQ(RunZqsim("frobnicate", &out), 2);
        EXPECT_EQ(out.rfind("zqsim: unknown command 'frobnicate'\nusage: zqsim [-p PORT] COMMAND", 0), 0u) << out;
        // Nothing was changed by any of them.
        ASSERT_EQ(RunZqsim("status", &out), 0);
        EXPECT_NE(out.find("Event log: next sequence number 0"), std::string::npos) << out;
        EXPECT_NE(out.find("fault bits 0x00000000"), std::string::npos) << out;
    }
    EXPECT_EQ(RunZqsim("serve --ports 0,x", &out), 2);
    EXPECT_EQ(out, "zqsim: serve: PORT must be a number from 0 to 255, not 'x'\n");
    EXPECT_EQ(RunZqsim("serve --preset huge", &out), 2);
    EXPECT_EQ(out, "zqsim: serve: NAME must be default, bare or empty, not 'huge'\n");
}

TEST_F(Zqsim, HelpExplainsTheArgumentsAndSucceeds)
{
    std::string out;
    ASSERT_EQ(RunZqsim("--help 2>/dev/null", &out), 0);
    for (const char* says : {"PORT ", "\\\\.\\scsiPORT:", "TYPE ", "5 CD-ROM", "KEY ", "ASC ASCQ ", "SHELF ",
                             "fault bit 9 + 2 x S", "reset [--preset NAME]", "Exit status: 0 done"})
        EXPECT_NE(out.find(says), std::string::npos) << says;
}

TEST_F(Zqsim, ResetGivesAFreshControllerWithOrWithoutTheDaemon)
{
    std::string out;
    // Without a daemon and without a kept controller: reset makes one.
    ASSERT_EQ(RunZqsim("-p 3 reset", &out), 0) << out;
    EXPECT_EQ(out, "\\\\.\\scsi3: a fresh controller of preset default\n");
    ASSERT_EQ(RunZqsim("-p 3 fail 0 0", &out), 0) << out;
    ASSERT_EQ(RunZqsim("-p 3 status", &out), 0);
    EXPECT_NE(out.find("0: RAID 5, CRITICAL"), std::string::npos) << out;
    ASSERT_EQ(RunZqsim("-p 3 reset", &out), 0) << out;
    ASSERT_EQ(RunZqsim("-p 3 status", &out), 0);
    EXPECT_NE(out.find("0: RAID 5, ONLINE"), std::string::npos) << out;
    EXPECT_NE(out.find("Event log: next sequence number 0"), std::string::npos) << out;

    // With the daemon: a client that stays connected sees the new controller.
    Daemon daemon;
    ASSERT_TRUE(daemon.Start({"--ports", "3"}));
    MOStatusHandle status;
    ControllerDevice device("\\\\.\\scsi3:", status);
    ASSERT_FALSE(status.HasError());
    ASSERT_EQ(device.GetSystemDriveCount(), 2);
    ASSERT_EQ(RunZqsim("-p 3 reset --preset empty", &out), 0) << out;
    EXPECT_EQ(out, "\\\\.\\scsi3: a fresh controller of preset empty\n");
    device.Refresh(status);
    ASSERT_FALSE(status.HasError());
    EXPECT_EQ(device.GetSystemDriveCount(), 0);
    ASSERT_EQ(daemon.Stop(), 0);
    // and it is the one kept.
    ASSERT_EQ(RunZqsim("-p 3 status", &out), 0);
    EXPECT_NE(out.find("System drives: 0"), std::string::npos) << out;
    EXPECT_EQ(out.find("0:0 "), std::string::npos) << out;
}

TEST_F(Zqsim, TheSystemDrivesAreHostDisksInEveryProcess)
{
    auto address = [](const char* name) {
        SCSI_ADDRESS a{};
        HANDLE h = CreateFileA(name, 0, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            DWORD returned = 0;
            if (!DeviceIoControl(h, IOCTL_SCSI_GET_ADDRESS, nullptr, 0, &a, sizeof a, &returned, nullptr))
                a = SCSI_ADDRESS{};
            CloseHandle(h);
        }
        return a;
    };
    std::string out;
    ASSERT_EQ(RunZqsim("-p 2 reset --preset bare", &out), 0) << out;
    Daemon daemon;
    ASSERT_TRUE(daemon.Start({"--ports", "0,2"}));
    // Port 0: the default preset's two drives; port 2: none yet.
    ASSERT_EQ(hd::scsi::HostDisks().size(), 2u);
    EXPECT_EQ(address("\\\\.\\PHYSICALDRIVE0").Length, sizeof(SCSI_ADDRESS));
    EXPECT_EQ(address("\\\\.\\PHYSICALDRIVE0").PortNumber, 0);
    EXPECT_EQ(address("\\\\.\\PHYSICALDRIVE1").TargetId, 1);
    EXPECT_EQ(address("\\\\.\\PHYSICALDRIVE2").Length, 0u);
    EXPECT_EQ(address("\\\\.\\D:").TargetId, 1);
    EXPECT_EQ(GetDriveTypeA("C:\\"), DRIVE_FIXED);
    EXPECT_EQ(hd::scsi::HostDisks()[0].sectors, 2u * 0x800000);

    // How full the host's volumes are, as zqsim sets it and keeps it.
    EXPECT_EQ(RunZqsim("fill 1 80", &out), 0) << out;
    EXPECT_EQ(out, "\\\\.\\scsi0: the host's volumes on system drive 1 are 80% full\n");
    DWORD perCluster = 0, sector = 0, freeClusters = 0, total = 0;
    ASSERT_TRUE(GetDiskFreeSpaceA("D:\\", &perCluster, &sector, &freeClusters, &total));
    EXPECT_EQ(std::uint64_t(total) * perCluster, 0x800000u);
    EXPECT_EQ(std::uint64_t(total - freeClusters) * perCluster, (0x800000u * 8 + 9) / 10) << "rounded up";
    ASSERT_TRUE(GetDiskFreeSpaceA("C:\\", &perCluster, &sector, &freeClusters, &total));
    EXPECT_EQ(freeClusters, total);
    ASSERT_EQ(RunZqsim("status", &out), 0);
    EXPECT_NE(out.find("1: RAID 1, ONLINE, 4096 MB, 80% used,"), std::string::npos) << out;
    struct Case {
        const char* args;
        int rc;
        const char* says;
    };
    const Case cases[] = {
        {"fill 2 10", 2, "zqsim: fill: DRIVE must be a number from 0 to 1, not '2'\n"},
        {"fill 0 101", 2, "zqsim: fill: PERCENT must be a number from 0 to 100, not '101'\n"},
        {"fill 0", 2, "zqsim: usage: zqsim [-p PORT] fill DRIVE PERCENT\n"},
        {"-p 2 fill 0 10", 1, "zqsim: no system drive on \\\\.\\scsi2:\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        EXPECT_EQ(RunZqsim(c.args, &out), c.rc);
        EXPECT_EQ(out, c.says);
    }

    // A drive made on port 2 through its port is a disk at once, after port 0's.
    {
        MOStatusHandle status;
        ControllerDevice device("\\\\.\\scsi2:", status);
        ASSERT_FALSE(status.HasError());
        SystemDriveSpan span;
        span.startSector = 0;
        span.sectorCount = 20000;
        span.members = {{0, 0}, {1, 0}};
        device.AddSystemDrive({span}, 1, 0, 0, status);
        ASSERT_FALSE(status.HasError()) << status.Get()->GetMessage().Data();
    }
    const auto disks = hd::scsi::HostDisks();
    ASSERT_EQ(disks.size(), 3u);
    EXPECT_EQ(disks[2].port, 2);
    EXPECT_EQ(disks[2].letters, "E");
    EXPECT_EQ(disks[2].sectors, 20000u);
    EXPECT_EQ(disks[1].fillPercent, 80);
    EXPECT_EQ(disks[2].fillPercent, 0);

    // The level is kept with the controller over a restart of the daemon.
    ASSERT_EQ(daemon.Stop(), 0);
    ASSERT_TRUE(daemon.Start({"--ports", "0,2"}));
    ASSERT_EQ(hd::scsi::HostDisks().size(), 3u);
    EXPECT_EQ(hd::scsi::HostDisks()[1].fillPercent, 80);

    // A reset takes its drives away, and so does the end of the daemon.
    ASSERT_EQ(RunZqsim("reset --preset empty", &out), 0) << out;
    ASSERT_EQ(hd::scsi::HostDisks().size(), 1u);
    EXPECT_EQ(address("\\\\.\\PHYSICALDRIVE0").PortNumber, 2);
    EXPECT_EQ(daemon.Stop(), 0);
    EXPECT_TRUE(hd::scsi::HostDisks().empty());
    EXPECT_EQ(GetDriveTypeA("E:\\"), DRIVE_NO_ROOT_DIR);
}

TEST_F(Zqsim, AStalledPeerOnTheControlSocketHoldsNobodyUp)
{
    // The request and reply time-outs run on the process clock of each side,
    // read from the environment when the process starts. The daemon's runs 2.5
    // times fast: two seconds of real time for a request, which a trickling
    // peer cannot stretch and a sound client, sending its line at once, meets
    // even on a loaded machine.
    ASSERT_EQ(setenv("HELMDECK_TIME_SCALE", "2.5", 1), 0);
    Daemon daemon;
    ASSERT_TRUE(daemon.Start({"--preset", "bare"}));
    // The commands of a sound exchange wait on real time.
    ASSERT_EQ(unsetenv("HELMDECK_TIME_SCALE"), 0);

    // A client that sends part of a request and then only a byte now and then
    // is dropped once the request time is up, not kept for as long as it trickles.
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string path = (Home() / "run/zqsim.ctl").string();
    ASSERT_LT(path.size(), sizeof addr.sun_path);
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(send(fd, "0\tsta", 5, MSG_NOSIGNAL), 5);
    EXPECT_TRUE(hdtest::WaitFor([&] {
        pollfd p{fd, POLLIN, 0};
        char b = 0;
        return (poll(&p, 1, 0) == 1 && recv(fd, &b, 1, MSG_DONTWAIT) <= 0) || send(fd, "t", 1, MSG_NOSIGNAL) < 0;
    })) << "the trickling peer is still served";
    close(fd);

    std::string out;
    // A command held up by the stalled peer would run out of its reply time.
    EXPECT_EQ(RunZqsim("status", &out), 0) << out;

    // A daemon that stops answering mid-exchange fails the command after the
    // reply time (3 s of real time on a clock 10 times fast) instead of hanging it.
    ASSERT_EQ(setenv("HELMDECK_TIME_SCALE", "10", 1), 0);
    ASSERT_TRUE(daemon.Pause());
    EXPECT_EQ(RunZqsim("status", &out), 1) << out;
    EXPECT_NE(out.find("the daemon gave no answer"), std::string::npos) << out;
    ASSERT_EQ(unsetenv("HELMDECK_TIME_SCALE"), 0);
    EXPECT_EQ(daemon.Stop(), 0);
}

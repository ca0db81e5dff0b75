// The zqsim daemon on a temporary data root, reached by the controller device
// object through its socket and driven by its own command line.
#include "platform/scsi/ScsiPort.h"
#include "sim/zq410/Zq410Emulator.h"
#include "zqlink/controller/ControllerDevice.h"
#include "zqlink/controller/ControllerOpcodes.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;

fs::path Home() { return std::getenv("HELMDECK_HOME"); }

// Runs zqsim with the arguments; answers its exit status and what it printed.
int Zqsim(const std::string& args, std::string* output = nullptr)
{
    const std::string command = std::string(ZQSIM_PROGRAM) + " " + args + " 2>&1";
    FILE* p = popen(command.c_str(), "r");
    if (!p)
        return -1;
    std::string out;
    std::array<char, 512> buf;
    std::size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0)
        out.append(buf.data(), n);
    const int status = pclose(p);
    if (output)
        *output = out;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A `zqsim serve` of our own, stopped with SIGTERM.
class Daemon {
public:
    ~Daemon() { Stop(); }

    bool Start(std::vector<std::string> args = {})
    {
        args.insert(args.begin(), {"zqsim", "serve"});
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, ZQSIM_PROGRAM, nullptr, nullptr, argv.data(), environ) != 0) {
            pid_ = -1;
            return false;
        }
        // Ready once the control socket is there.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            if (fs::exists(Home() / "run/zqsim.ctl"))
                return true;
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    // The exit status (negative when it did not end by itself).
    int Stop()
    {
        if (pid_ > 0) {
            kill(pid_, SIGCONT); // in case a test stopped it
            kill(pid_, SIGTERM);
            int status = 0;
            waitpid(pid_, &status, 0);
            // A daemon killed by a signal answers minus the signal's number.
            exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? -WTERMSIG(status) : -1;
            pid_ = -1;
        }
        return exitStatus_;
    }

    void Signal(int signal)
    {
        if (pid_ > 0)
            kill(pid_, signal);
    }

private:
    pid_t pid_ = -1;
    int exitStatus_ = -1;
};

std::uint32_t MemberAt(const SystemDriveSpanList& spans, int arm)
{
    if (spans.empty() || arm >= static_cast<int>(spans[0].members.size()))
        return 0xFFFF;
    return static_cast<std::uint32_t>(spans[0].members[static_cast<std::size_t>(arm)].channel << 8 |
                                      spans[0].members[static_cast<std::size_t>(arm)].target);
}

} // namespace

TEST(Zqsim, AFailedDriveIsSeenOnTheNextRefreshAndKeptOverARestart)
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
        ASSERT_EQ(Zqsim("fail 0 1", &out), 0) << out;
        EXPECT_EQ(device.GetConfiguredDeviceState(0, 1), kDeviceStateOnline) << "not before the refresh";
        device.Refresh(status);
        ASSERT_FALSE(status.HasError());
        // The hot spare took the dead member's place and is rebuilt.
        EXPECT_EQ(device.GetSystemDriveStatus(1), 4);
        EXPECT_EQ(device.GetRebuildFlag(), 1);
        EXPECT_EQ(device.GetConfiguredDeviceState(2, 1), kDeviceStateWriteOnly);
        EXPECT_FALSE(device.IsDevicePresent(0, 1));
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

        ASSERT_EQ(Zqsim("status", &out), 0);
        EXPECT_NE(out.find("1: RAID 1, CRITICAL"), std::string::npos) << out;
        EXPECT_NE(out.find("automatic rebuild of 2:1 in drive 1"), std::string::npos) << out;
    }
    ASSERT_EQ(daemon.Stop(), 0);
    EXPECT_FALSE(fs::exists(Home() / "dev/scsi0"));

    ASSERT_TRUE(daemon.Start());
    MOStatusHandle status;
    ControllerDevice device("\\\\.\\scsi0:", status);
    ASSERT_FALSE(status.HasError());
    EXPECT_EQ(device.GetSystemDriveCount(), 2);
    EXPECT_FALSE(device.IsDevicePresent(0, 1));
    EXPECT_EQ(MemberAt(device.GetSystemDriveSpans(1), 0), 0x0201u);
    EXPECT_EQ(device.GetSystemDriveRaidLevel(0), 5);
    EXPECT_EQ(device.GetLastEventSequence(), 0) << "the kill entry is kept";
}

TEST(Zqsim, CommandLineWithAndWithoutTheDaemon)
{
    std::string out;
    EXPECT_EQ(Zqsim("", &out), 2);
    EXPECT_NE(out.find("usage: zqsim"), std::string::npos);
    EXPECT_EQ(Zqsim("status", &out), 1) << "nothing kept yet";
    EXPECT_NE(out.find("no controller on \\\\.\\scsi0:"), std::string::npos) << out;

    Daemon daemon;
    ASSERT_TRUE(daemon.Start({"--preset", "bare", "--ports", "0,2"}));
    // One daemon per data root.
    EXPECT_EQ(Zqsim("serve", &out), 1);
    EXPECT_NE(out.find("another zqsim serves"), std::string::npos) << out;

    struct Case {
        const char* args;
        int rc;
        const char* says;
    };
    const std::vector<Case> cases = {
        {"-p 2 insert 2 6 4096", 0, ""},
        {"-p 2 insert 2 6", 1, "slot 2:6 is taken"},
        {"-p 2 pull 1 0", 0, ""},
        {"-p 2 fail 2 5", 1, "no device at 2:5"},
        {"-p 2 fail 5 0", 1, "no slot 5:0"},
        {"-p 2 fail x 0", 2, "usage"},
        {"-p 2 sense 0 2 3 0x11 0", 0, "event-log entry 0"},
        {"-p 2 shelf 1 on", 0, ""},
        {"-p 2 shelf 3 on", 2, "usage"},
        {"-p 2 errors 0 0 1 2 3 4", 0, ""},
        {"-p 2 rate 100", 0, ""},
        {"-p 1 status", 1, "no controller on \\\\.\\scsi1:"},
        {"-p 2 frobnicate", 2, "usage"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        EXPECT_EQ(Zqsim(c.args, &out), c.rc) << out;
        EXPECT_NE(out.find(c.says), std::string::npos) << out;
    }
    ASSERT_EQ(Zqsim("-p 2 status", &out), 0);
    EXPECT_NE(out.find("2:6  UNCONFIGURED   4096 MB"), std::string::npos) << out;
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
    EXPECT_EQ(Zqsim("-p 2 pull 2 6", &out), 0) << out;
    ASSERT_EQ(Zqsim("-p 2 status", &out), 0);
    EXPECT_EQ(out.find("2:6"), std::string::npos) << out;
    EXPECT_EQ(Zqsim("-p 0 status", &out), 0);
    EXPECT_NE(out.find("System drives: 0"), std::string::npos) << out;
}

TEST(Zqsim, AStalledPeerOnTheControlSocketHoldsNobodyUp)
{
    // The request and reply time-outs run on the process clock, scaled here 100 times.
    ASSERT_EQ(setenv("HELMDECK_TIME_SCALE", "100", 1), 0);
    Daemon daemon;
    ASSERT_TRUE(daemon.Start({"--preset", "bare"}));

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
    bool dropped = false;
    const auto start = std::chrono::steady_clock::now();
    while (!dropped && std::chrono::steady_clock::now() - start < std::chrono::seconds(4)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        pollfd p{fd, POLLIN, 0};
        char b = 0;
        dropped = (poll(&p, 1, 0) == 1 && recv(fd, &b, 1, MSG_DONTWAIT) <= 0) || send(fd, "t", 1, MSG_NOSIGNAL) < 0;
    }
    EXPECT_TRUE(dropped);
    close(fd);

    std::string out;
    auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(Zqsim("status", &out), 0) << out;
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(2));

    // A daemon that stops answering mid-exchange fails the command after the
    // reply time instead of hanging it.
    daemon.Signal(SIGSTOP);
    before = std::chrono::steady_clock::now();
    EXPECT_EQ(Zqsim("status", &out), 1) << out;
    EXPECT_NE(out.find("the daemon gave no answer"), std::string::npos) << out;
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(10));
    EXPECT_EQ(daemon.Stop(), 0);
}

// EventWarden as an administrator and systemd run it: its command line, the
// install and remove texts, the service under a test that plays systemd, the
// debug mode with its vodiz intake, event log and pipe message, and the whole
// chain from the emulated controller through the agent to the console's pipe.
#include "support/RunningProgram.h"
#include "platform/dataroot/DataRoot.h"
#include "platform/registry/Registry.h"
#include "qelm/comm/AgentConnection.h"
#include "qelm/db/ConsoleDb.h"
#include "support/ConsoleRows.h"
#include "support/WardenRig.h"
#include "testsupport/EventPeers.h"
#include "testsupport/PeerSockets.h"
#include "testsupport/Programs.h"
#include "testsupport/TestHome.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace {

using spagenttest::RunningProgram;
using wardentest::NotifySocket;
using wardentest::WaitFor;

// The agent's clock as fast as its 30 s exchanges allow: its 20 s polls come
// round in little more than a second.
const std::string kAgentScale = std::to_string(static_cast<int>(hdtest::MaxTimeScale(30000)));

const std::string kBanner = "\nEventWarden - Version V2.2.0.213\n\n";
const std::string kUsageLines = "EventWarden -install          to install the service\n"
                                "EventWarden -remove           to remove the service\n"
                                "EventWarden -debug <params>   to run as a console app for debugging\n";
const std::string kUsage = kUsageLines + "\nStartServiceCtrlDispatcher being called.\n"
                                         "This may take several seconds.  Please wait.\n";

std::string Warden(const std::string& args, int* status = nullptr)
{
    std::string out;
    const int rc = hdtest::RunCommand(hdtest::ShellQuote(EVENTWARDEN_PROGRAM) + " " + args + " 2>&1", &out);
    if (status)
        *status = rc;
    return out;
}

class WardenProgram : public ::testing::Test {
protected:
    void SetUp() override
    {
        wardentest::FreshDataRoot();
        setenv("HELMDECK_UNIT_DIR", (hdtest::TestHome() / "units").c_str(), 1);
        unsetenv("NOTIFY_SOCKET");
        vodiz_ = hdtest::FreeLoopbackPort(SOCK_STREAM);
        wardentest::SetServices({{"vodiz", vodiz_}});
        // Traps on a port of the test's own, never the system's 162.
        setenv("HELMDECK_SNMP_TRAP_PORT", std::to_string(hdtest::FreeLoopbackPort(SOCK_DGRAM)).c_str(), 1);
    }
    void TearDown() override
    {
        unsetenv("HELMDECK_SNMP_TRAP_PORT");
        unsetenv("NOTIFY_SOCKET");
        unsetenv("HELMDECK_UNIT_DIR");
    }
    // Waits until the program's listener takes connections (each probe is an
    // empty message, which the program handles like any other).
    bool WaitForListener()
    {
        return WaitFor([&] {
            const int fd = wardentest::ConnectLoopback(vodiz_);
            if (fd < 0)
                return false;
            ::close(fd);
            return true;
        });
    }

    // The service started as systemd starts it: its start told, its
    // listener taking connections.
    ::testing::AssertionResult StartService(NotifySocket& systemd, RunningProgram& service)
    {
        if (!systemd.ok())
            return ::testing::AssertionFailure() << "no notify socket";
        if (!service.Start(EVENTWARDEN_PROGRAM, {}, "service.out"))
            return ::testing::AssertionFailure() << "the service did not start";
        if (!systemd.ReadStart())
            return ::testing::AssertionFailure() << "no start told:\n" << service.Output();
        if (!WaitForListener())
            return ::testing::AssertionFailure() << "no listener:\n" << service.Output();
        return ::testing::AssertionSuccess();
    }

    std::uint16_t vodiz_ = 0;
};

TEST_F(WardenProgram, AnUnknownSwitchIsToldTheUsageAndTheServiceOutsideSystemdFails)
{
    for (const char* args : {"-x", "install", "-installs", "--frobnicate", "-install extra", "/remove now"}) {
        int status = -1;
        EXPECT_EQ(Warden(args, &status), kBanner + "EventWarden: the command line is not understood; usage:\n" +
                                             kUsageLines + "       --help, --version\n")
            << args;
        EXPECT_EQ(status, 2) << args;
    }
    EXPECT_TRUE(wardentest::EventsOf("EventWardenSvc").empty());
    // Without an argument it is the service: outside systemd its dispatcher
    // cannot start, which the event log tells, with the system's words.
    int status = -1;
    EXPECT_EQ(Warden("", &status), kBanner + kUsage);
    EXPECT_EQ(status, 1);
    const auto events = wardentest::EventsOf("EventWardenSvc");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].type, "Error");
    EXPECT_EQ(events[0].id, 0xE0000101u);
    EXPECT_EQ(events[0].strings,
              (std::vector<std::string>{"EventWardenSvc error: 1063 (not started by systemd, NOTIFY_SOCKET is not set)",
                                        "StartServiceCtrlDispatcher failed."}));
}

TEST_F(WardenProgram, InstallAndRemoveTellWhatTheyDid)
{
    struct Step {
        const char* args;
        std::string output;
        int status;
    };
    // A failed install or remove ends non-zero.
    const Step steps[] = {
        {"-install", "EventWardenSvc installed.\n", 0},
        {"/INSTALL", "CreateService failed - The specified service already exists. (0x431: the service is installed "
                     "already)\n", 1},
        {"-Remove", "EventWardenSvc removed.\n", 0},
        {"-remove", "OpenService failed - The specified service does not exist as an installed service. (0x424: no "
                    "such service is installed)\n", 1},
    };
    for (const Step& s : steps) {
        int status = -1;
        EXPECT_EQ(Warden(s.args, &status), kBanner + s.output) << s.args;
        EXPECT_EQ(status, s.status) << s.args;
    }
    Warden("-install");
    std::ifstream unit(hdtest::TestHome() / "units" / "EventWardenSvc.service");
    std::stringstream text;
    text << unit.rdbuf();
    EXPECT_NE(text.str().find(std::string("ExecStart=") + EVENTWARDEN_PROGRAM + "\n"), std::string::npos) << text.str();
    EXPECT_NE(text.str().find("Environment=HELMDECK_HOME=" + hdtest::TestHome().string() + "\n"), std::string::npos);
}

// The unit -install writes has the packaged unit's shape (ordered after the
// network, restarted on failure, reloaded by SIGHUP, sandboxed, writing only
// its data root, the port 162 and serial ports allowed), and systemd takes it
// without a remark.
TEST_F(WardenProgram, TheInstalledUnitHasThePackagedShapeAndSystemdTakesIt)
{
    Warden("-remove >/dev/null 2>&1; " + hdtest::ShellQuote(EVENTWARDEN_PROGRAM) + " -install");
    const std::string unitPath = (hdtest::TestHome() / "units" / "EventWardenSvc.service").string();
    std::ifstream unit(unitPath);
    std::stringstream text;
    text << unit.rdbuf();
    for (const std::string& line : std::vector<std::string>{
             "Documentation=man:EventWarden(8)", "After=network-online.target", "Wants=network-online.target",
          "Type=notify", "Restart=on-failure", "ExecReload=/bin/kill -HUP $MAINPID", "ProtectSystem=strict",
          "NoNewPrivileges=yes", "AmbientCapabilities=CAP_NET_BIND_SERVICE", "DeviceAllow=char-ttyS rw",
          "ReadWritePaths=" + hdtest::TestHome().string(), "WantedBy=multi-user.target"})
        EXPECT_NE(text.str().find("\n" + line + "\n"), std::string::npos) << line << "\n" << text.str();
    if (::access("/usr/bin/systemd-analyze", X_OK) == 0) {
        std::string said;
        EXPECT_EQ(hdtest::RunCommand("/usr/bin/systemd-analyze verify --man=no " + hdtest::ShellQuote(unitPath) + " 2>&1",
                                     &said),
                  0)
            << said;
        EXPECT_EQ(said, "") << text.str();
    }
    Warden("-remove");
}

// systemd reads the unit as root: whatever the installer's umask, only its
// owner may change it, and a units folder the installer makes is the same.
TEST_F(WardenProgram, TheUnitIsWrittenReadableByAllAndWritableByItsOwnerAlone)
{
    for (const char* mask : {"000", "022", "077"}) {
        const std::string units = (hdtest::TestHome() / ("units-" + std::string(mask))).string();
        setenv("HELMDECK_UNIT_DIR", units.c_str(), 1);
        EXPECT_EQ(Warden(std::string("-remove >/dev/null 2>&1; umask ") + mask + "; " +
                         hdtest::ShellQuote(EVENTWARDEN_PROGRAM) + " -install"),
                  kBanner + "EventWardenSvc installed.\n")
            << mask;
        struct stat unit {}, folder {};
        ASSERT_EQ(::stat((units + "/EventWardenSvc.service").c_str(), &unit), 0) << mask;
        ASSERT_EQ(::stat(units.c_str(), &folder), 0) << mask;
        EXPECT_EQ(unit.st_mode & 07777, 0644u) << "umask " << mask;
        EXPECT_EQ(folder.st_mode & 07777, 0755u) << "umask " << mask;
    }
    EXPECT_EQ(Warden("-remove"), kBanner + "EventWardenSvc removed.\n");
}

TEST_F(WardenProgram, UnderSystemdItReportsItsStartAndStopsOnSigterm)
{
    NotifySocket systemd;
    RunningProgram service;
    ASSERT_TRUE(StartService(systemd, service));
    service.Signal(SIGTERM);
    EXPECT_EQ(systemd.Next(), "STOPPING=1");
    EXPECT_EQ(service.Wait(std::chrono::seconds(60)), 0) << service.Output();
    // The journal of every start holds the banner, not the usage of the
    // commands typed at a terminal.
    EXPECT_EQ(service.Output().find("StartServiceCtrlDispatcher"), std::string::npos) << service.Output();
    EXPECT_EQ(service.Output().find("-install"), std::string::npos) << service.Output();
    EXPECT_NE(service.Output().find("EventWarden - Version"), std::string::npos) << service.Output();
}

// A port the service cannot have ends its start, in debug mode and as a
// service alike: one line names the port, the exit is non-zero, and systemd
// never hears that it is ready.
TEST_F(WardenProgram, APortItCannotHaveEndsTheStartWithALineNamingIt)
{
    const auto trap = static_cast<std::uint16_t>(std::atoi(std::getenv("HELMDECK_SNMP_TRAP_PORT")));
    struct Case {
        int type;
        std::uint16_t port;
        std::string line;
    };
    const Case cases[] = {
        {SOCK_STREAM, vodiz_, "Socket Bind Failed: port " + std::to_string(vodiz_) + "/tcp (vodiz): Address already in use"},
        {SOCK_DGRAM, trap,
         "SnmpMgrTrapListen failed on port " + std::to_string(trap) + "/udp (snmp-trap): Address already in use"},
    };
    for (const Case& c : cases) {
        for (const bool service : {false, true}) {
            const int holder = ::socket(AF_INET, c.type, 0);
            sockaddr_in at{};
            at.sin_family = AF_INET;
            at.sin_port = htons(c.port);
            ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
            if (c.type == SOCK_STREAM) {
                ASSERT_EQ(::listen(holder, 5), 0);
            }
            std::unique_ptr<NotifySocket> systemd;
            if (service)
                systemd = std::make_unique<NotifySocket>();
            RunningProgram warden;
            ASSERT_TRUE(warden.Start(EVENTWARDEN_PROGRAM, service ? std::vector<std::string>{}
                                                                  : std::vector<std::string>{"-debug"},
                                     "warden.out"));
            EXPECT_EQ(warden.Wait(std::chrono::seconds(60)), 1) << c.line << warden.Output();
            const std::string out = warden.Output();
            EXPECT_NE(out.find(c.line + "\n"), std::string::npos) << out;
            EXPECT_NE(out.find("EventWardenSvc: the service does not start: a port it needs cannot be had\n"),
                      std::string::npos)
                << out;
            if (systemd) {
                std::vector<std::string> said;
                EXPECT_TRUE(systemd->WaitFor("ERRNO=31", &said, 5000));
                EXPECT_EQ(std::count(said.begin(), said.end(), "READY=1"), 0) << c.line;
            }
            ::close(holder);
        }
    }
}

// SIGHUP reads the settings again and the service goes on; systemd hears of
// the reload.
TEST_F(WardenProgram, SighupReadsTheSettingsAgainAndTheServiceGoesOn)
{
    NotifySocket systemd;
    RunningProgram service;
    ASSERT_TRUE(StartService(systemd, service));
    for (int round = 0; round < 2; ++round) {
        service.Signal(SIGHUP);
        EXPECT_EQ(systemd.Next(), "RELOADING=1");
        EXPECT_EQ(systemd.Next(), "READY=1");
    }
    EXPECT_TRUE(service.WaitForOutput("EventWardenSvc: SIGHUP: read the trap profiles again")) << service.Output();
    EXPECT_FALSE(service.Exited());
    ASSERT_TRUE(WaitForListener());
    service.Signal(SIGTERM);
    EXPECT_EQ(systemd.Next(), "STOPPING=1");
    EXPECT_EQ(service.Wait(std::chrono::seconds(60)), 0) << service.Output();
}

// SIGHUP reads again what the start reads: the pager settings, the database
// path, the monitor list with its rate (a cycle over it runs at once), the
// trap profiles; and it moves the "vodiz" port to the one the services file
// gives now, bound before the old one is closed. A new port someone else
// holds leaves the listener on the old one, with a line that names the port
// and why: the service never ends up deaf.
TEST_F(WardenProgram, SighupReadsWhatTheStartReadsAndMovesTheVodizPort)
{
    NotifySocket systemd;
    RunningProgram service;
    ASSERT_TRUE(StartService(systemd, service));

    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tavimor\\Helmdeck\\EVW", &key), ERROR_SUCCESS);
    const DWORD retries = 5, rate = 7, length = 120;
    RegSetValueExA(key, "PagerMaxRetries", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&retries), 4);
    RegSetValueExA(key, "PagerMaxMsg", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&length), 4);
    RegSetValueExA(key, "Monitor Rate", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&rate), 4);
    RegCloseKey(key);
    const std::string list = hd::DataPath("monitor.lis").string();
    std::ofstream(list) << "V9.9\n";

    const auto refused = [](std::uint16_t port) {
        const int fd = wardentest::ConnectLoopback(port);
        if (fd >= 0)
            ::close(fd);
        return fd < 0;
    };
    for (const bool held : {false, true}) {
        const std::uint16_t next = hdtest::FreeLoopbackPort(SOCK_STREAM);
        const int holder = held ? hdtest::ListenOn(next, 1) : -1;
        wardentest::SetServices({{"vodiz", next}});
        service.Signal(SIGHUP);
        EXPECT_EQ(systemd.Next(), "RELOADING=1");
        EXPECT_EQ(systemd.Next(), "READY=1");
        const std::string line =
            held ? "EventWardenSvc: SIGHUP: cannot listen on port " + std::to_string(next) +
                       "/tcp (vodiz): Address already in use; it goes on listening on port " +
                       std::to_string(vodiz_) + "\n"
                 : "EventWardenSvc: SIGHUP: listening on port " + std::to_string(next) + "/tcp (vodiz) now; port " +
                       std::to_string(vodiz_) + " is closed\n";
        EXPECT_TRUE(service.WaitForOutput(line)) << service.Output();
        const std::uint16_t serving = held ? vodiz_ : next;
        EXPECT_TRUE(service.WaitForOutput("EventWardenSvc: SIGHUP: listening on port " + std::to_string(serving) +
                                          "/tcp (vodiz) and "))
            << service.Output();
        if (held)
            ::close(holder);
        // The port it does not serve is closed.
        EXPECT_TRUE(refused(held ? next : vodiz_)) << held;
        vodiz_ = serving;
        ASSERT_TRUE(WaitForListener()) << held;
    }
    EXPECT_NE(service.Output().find("), the pager settings (5 retries, pages of 120 characters), the database path "),
              std::string::npos)
        << service.Output();
    EXPECT_NE(service.Output().find("; the monitor list " + list + " is read by a monitor cycle now (Monitor Rate 7 "
                                    "minutes)\n"),
              std::string::npos)
        << service.Output();
    // The cycle read the list as it is now.
    EXPECT_TRUE(service.WaitForOutput("Agent list " + list + " written in unsupported format V9.9")) << service.Output();
    EXPECT_FALSE(service.Exited());
    service.Signal(SIGTERM);
    EXPECT_EQ(systemd.Next(), "STOPPING=1");
    EXPECT_EQ(service.Wait(std::chrono::seconds(60)), 0) << service.Output();
}

TEST_F(WardenProgram, RemoveStopsTheRunningServiceFirst)
{
    ASSERT_EQ(Warden("-install"), kBanner + "EventWardenSvc installed.\n");
    NotifySocket systemd;
    ASSERT_TRUE(systemd.ok());
    RunningProgram service;
    ASSERT_TRUE(service.Start(EVENTWARDEN_PROGRAM, {}, "service.out"));
    for (int i = 0; i < 4; ++i)
        systemd.Next();
    unsetenv("NOTIFY_SOCKET");
    const std::string out = Warden("-remove");
    EXPECT_TRUE(std::regex_match(out, std::regex(kBanner + "Stopping EventWardenSvc\\.\\.*\nEventWardenSvc stopped\\.\n"
                                                           "EventWardenSvc removed\\.\n")))
        << out;
    EXPECT_EQ(systemd.Next(), "STOPPING=1");
    EXPECT_EQ(service.Wait(std::chrono::seconds(6)), 0);
}

TEST_F(WardenProgram, DebugModeHandlesVodizMessagesAndEndsOnCtrlC)
{
    wardentest::PipeReader console;
    ASSERT_TRUE(console.Ready());
    RunningProgram warden;
    ASSERT_TRUE(warden.Start(EVENTWARDEN_PROGRAM, {"/DEBUG"}, "warden.out"));
    ASSERT_TRUE(WaitForListener()) << warden.Output();
    ASSERT_TRUE(console.WaitForMessages(1));
    ASSERT_TRUE(wardentest::SendVodiz(vodiz_, {"alpha ctl0 20000002000\r\n"}));
    ASSERT_TRUE(console.WaitForMessages(2)) << warden.Output();

    const std::vector<BYTE> message = console.Messages()[1];
    const std::string expected("\x01\x00\x00\x7F" "ctl0 20000002000", 20);
    EXPECT_EQ(std::string(message.begin(), message.end()), expected + std::string(1, '\0'));

    ASSERT_TRUE(WaitFor([] { return wardentest::EventsOf("EventWardenSvc").size() >= 2; }));
    const auto events = wardentest::EventsOf("EventWardenSvc");
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].type, "Error");
    EXPECT_EQ(events[0].id, 0xE0000101u);
    EXPECT_EQ(events[0].strings, (std::vector<std::string>{"Communication loss with an agent on host:alpha", " "}));
    EXPECT_EQ(events[1].type, "Warning");
    EXPECT_EQ(events[1].id, 0xA0000102u);
    EXPECT_EQ(events[1].strings.at(0),
              "Message received from (Host:alpha, Subsystem:ctl0) :  Communication with the  subsystem failed.");
    EXPECT_EQ(events[1].data, "20000002000\r"); // the carriage return stays in the record

    ASSERT_TRUE(warden.WaitForOutput("Host lookup attempt unsuccessful.\n"));
    warden.Signal(SIGINT);
    EXPECT_EQ(warden.Wait(std::chrono::seconds(6)), 0);
    EXPECT_NE(warden.Output().find("Stopping EventWardenSvc.\n"), std::string::npos) << warden.Output();
}

// The whole chain on one data root: the emulated controller, the agent that
// forwards its events, and the event service with the console's database.
TEST_F(WardenProgram, AFailedDiskReachesTheLogThePipeAndTheProcedure)
{
    const std::uint16_t spagentPort = hdtest::FreeLoopbackPort(SOCK_STREAM);
    wardentest::SetServices({{"vodiz", vodiz_},
                             {"spagent", spagentPort},
                             {"helmagent", hdtest::FreeLoopbackPort(SOCK_STREAM)},
                             {"roruzav2", hdtest::FreeLoopbackPort(SOCK_STREAM)}});
    std::ofstream(hd::DataPath("zqclient.ini")) << "localhost|3|2\n127.0.0.1|0|2\n";

    wardentest::MakeConsoleDatabase(hd::DataPath("qelm2.mdb").string(),
                                    {{"Host", "IpAddress, Alias, FolderId", {LONG{0x7F000001}, "local", LONG{1}}},
                                     {"Subsystem", "HostIpAddress, Name", {LONG{0x7F000001}, "\\\\.\\scsi0"}},
                                     {"Profiles", "Id, Name", {LONG{4}, "Night shift"}},
                                     {"ProcedureProfile", "EventProcedureId, ProfileId", {LONG{1}, LONG{4}}}});

    wardentest::PipeReader console;
    ASSERT_TRUE(console.Ready());
    RunningProgram zqsim, agent, spagent, warden;
    ASSERT_TRUE(zqsim.Start(ZQSIM_PROGRAM, {"serve"}, "zqsim.out") && zqsim.WaitForOutput("zqsim: ready"))
        << zqsim.Output();
    ASSERT_TRUE(warden.Start(EVENTWARDEN_PROGRAM, {"-debug"}, "warden.out"));
    ASSERT_TRUE(WaitForListener()) << warden.Output();
    // A port of the agent's that another test process took meanwhile is
    // replaced by a fresh one.
    bool agentReady = false;
    for (int attempt = 0; attempt < 3 && !agentReady; ++attempt) {
        if (attempt > 0)
            wardentest::SetServices({{"helmagent", hdtest::FreeLoopbackPort(SOCK_STREAM)},
                                     {"roruzav2", hdtest::FreeLoopbackPort(SOCK_STREAM)}});
        agentReady = agent.Start(ZQAGENT_PROGRAM,
                                 {"--bind", "127.0.0.1", "--trap-port",
                                  std::to_string(hdtest::FreeLoopbackPort(SOCK_DGRAM))},
                                 "zqagent.out", kAgentScale) &&
                     agent.WaitForOutput("zqagent: ready on ");
        if (!agentReady && agent.Output().find("cannot listen") == std::string::npos)
            break;
    }
    ASSERT_TRUE(agentReady) << agent.Output();
    ASSERT_TRUE(spagent.Start(SPAGENT_PROGRAM, {"--bind", "127.0.0.1"}, "spagent.out") &&
                spagent.WaitForOutput("spagent: ready on port " + std::to_string(spagentPort) + "\n"))
        << spagent.Output();

    ASSERT_EQ(hdtest::RunCommand(hdtest::ShellQuote(ZQSIM_PROGRAM) + " fail 1 1 >/dev/null 2>&1"), 0);

    // The forwarded event: a physical disk failed on \\.\scsi0.
    const auto forwarded = [&] {
        for (const auto& m : console.Messages()) {
            const std::string text(m.begin() + 4, m.end());
            if (text.rfind("\\\\.\\scsi0 ", 0) == 0 && text.size() == 22 && text[1 + 10] == '2')
                return true;
        }
        return false;
    };
    ASSERT_TRUE(WaitFor(forwarded)) << warden.Output() << agent.Output();
    EXPECT_TRUE(warden.WaitForOutput("Looking up Procedure (1)\n")) << warden.Output();
    EXPECT_TRUE(warden.WaitForOutput("Running Procedure\nLooking up Profile (4)...\nProfile: Night shift\n"))
        << warden.Output();
    bool logged = false;
    for (const auto& e : wardentest::EventsOf("EventWardenSvc"))
        logged |= e.strings.at(0).find("Subsystem:\\\\.\\scsi0) :  Physical Disk failed.") != std::string::npos;
    EXPECT_TRUE(logged);

    // The service's agent client asks the agent for the same subsystem's status.
    qelm::comm::CAgentConnection client(qelm::comm::AgentTransport::Tcp);
    const std::string status = client.RequestSubsystemStatus("127.0.0.1", "\\\\.\\scsi0", "spagent");
    EXPECT_TRUE(std::regex_match(status, std::regex("[0-9]{11}"))) << status;

    warden.Signal(SIGINT);
    EXPECT_EQ(warden.Wait(std::chrono::seconds(6)), 0);
    for (RunningProgram* p : {&spagent, &agent, &zqsim}) {
        p->Signal(SIGTERM);
        p->Wait(std::chrono::seconds(10));
    }
}

} // namespace

namespace {

TEST_F(WardenProgram, AStopWhileStartingIsHeldUntilTheServiceRuns)
{
    NotifySocket systemd;
    ASSERT_TRUE(systemd.ok());
    RunningProgram service;
    ASSERT_TRUE(service.Start(EVENTWARDEN_PROGRAM, {}, "service.out"));
    ASSERT_EQ(systemd.Next(), "EXTEND_TIMEOUT_USEC=3000000");
    service.Signal(SIGTERM); // while it starts
    std::vector<std::string> rest;
    for (std::string d; rest.size() < 6 && !(d = systemd.Next(6000)).empty() && (rest.push_back(d), d != "STOPPING=1");) {
    }
    EXPECT_EQ(rest, (std::vector<std::string>{"EXTEND_TIMEOUT_USEC=3000000", "EXTEND_TIMEOUT_USEC=3000000", "READY=1",
                                              "STOPPING=1"}));
    EXPECT_EQ(service.Wait(std::chrono::seconds(6)), 0) << service.Output();
}

} // namespace

// Failures as the person on call meets them: the emulated controller, the
// agent (hearing of the event service as the client list numbers it: 1 for
// one-line messages, 2 for SNMP traps), the event service and the pager
// stand-in, on one data root. Every failed disk pages, a second one during
// the first one's rebuild too, and a disk that failed while the agent was
// down pages once when it starts; neither path pages for what only follows
// from a failure (the virtual disk it degrades, the rebuild of a hot spare,
// the rebuild that a second member of the same array stops when it fails).
#include "platform/dataroot/DataRoot.h"
#include "platform/ui/Afx.h"
#include "qelm/NavTree.h"
#include "qelm/db/ConsoleDb.h"
#include "qelm/PipeListener.h"
#include "support/Console.h"
#include "support/ConsoleRows.h"
#include "support/RunningProgram.h"
#include "support/WardenRig.h"
#include "support/DefaultAppletType.h"
#include "testsupport/EventPeers.h"
#include "testsupport/Programs.h"
#include "testsupport/TestHome.h"

#include <gtest/gtest.h>


#include <signal.h>
#include <sys/socket.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using spagenttest::RunningProgram;
using wardentest::ReadText;
using wardentest::ServiceLogged;
using wardentest::WaitFor;

std::size_t Lines(const std::string& text)
{
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

std::size_t Count(const std::string& text, const std::string& part)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// One client-list number: how the agent tells this host of its events.
struct Path {
    int number;
    const char* name;
};

class Alerts : public ::testing::TestWithParam<Path> {
protected:
    void SetUp() override
    {
        wardentest::FreshDataRoot();
        trapPort = wardentest::UseFreeServicePorts().trap;
        std::ofstream(hd::DataPath("zqclient.ini")) << "localhost|" << GetParam().number << "|2\n";
        // A numeric pager that pages errors around the clock; the host is
        // number 3, its subsystem number 4.
        wardentest::MakeConsoleDatabase(hd::DataPath("qelm2.mdb").string(), wardentest::OnCallPagerRows());
        fs::remove(Pages());
        ASSERT_TRUE(modem.Start(PAGERSIM_PROGRAM, {}, "pagersim.out") && modem.WaitForOutput("pagersim: ready"))
            << modem.Output();
        // The controller's rebuild runs 16 times as fast: a minute or so.
        ASSERT_TRUE(zqsim.Start(ZQSIM_PROGRAM, {"serve"}, "zqsim.out", "16") && zqsim.WaitForOutput("zqsim: ready"))
            << zqsim.Output();
        ASSERT_TRUE(warden.Start(EVENTWARDEN_PROGRAM, {"-debug"}, "warden.out"));
        ASSERT_TRUE(WaitFor([&] { return hdtest::PortListening(trapPort, SOCK_DGRAM); })) << warden.Output();
    }
    void TearDown() override
    {
        for (RunningProgram* p : {&warden, &agent, &zqsim, &modem}) {
            p->Signal(SIGTERM);
            p->Wait(std::chrono::seconds(30));
        }
        unsetenv("HELMDECK_SNMP_TRAP_PORT");
    }

    void StartAgent()
    {
        // The agent's polls four times as fast: a change is seen within seconds.
        ASSERT_TRUE(agent.Start(ZQAGENT_PROGRAM, {"--trap-port", std::to_string(trapPort)}, "zqagent.out", "4") &&
                    agent.WaitForOutput("zqagent: ready on "))
            << agent.Output();
    }
    static fs::path Pages() { return hd::HelmdeckHome() / "spool" / "pages.log"; }
    static std::string AgentLog() { return ReadText(hd::HelmdeckHome() / "eventlog" / "Application.log"); }
    static void Fail(const char* channelAndTarget)
    {
        ASSERT_EQ(hdtest::RunCommand(hdtest::ShellQuote(ZQSIM_PROGRAM) + " fail " + channelAndTarget +
                                     " >/dev/null 2>&1"),
                  0);
    }
    std::string Diagnostics() const
    {
        return "pages:\n" + ReadText(Pages()) + "\nservice:\n" + warden.Output() + "\nagent:\n" + agent.Output() +
               "\nevent log:\n" + AgentLog();
    }
    // The service and its pager have done what they had to do: neither its
    // output nor the pages have changed for a while.
    bool Quiet()
    {
        std::string last;
        auto since = std::chrono::steady_clock::now();
        return WaitFor(
            [&] {
                std::string now = warden.Output() + ReadText(Pages());
                if (now != last) {
                    last = std::move(now);
                    since = std::chrono::steady_clock::now();
                }
                return std::chrono::steady_clock::now() - since >= std::chrono::seconds(5);
            },
            std::chrono::seconds(180));
    }
    // The pager took `n` pages.
    ::testing::AssertionResult PagedTimes(std::size_t n)
    {
        if (!WaitFor([&] { return Lines(ReadText(Pages())) >= n; },
                     std::chrono::seconds(180)))
            return ::testing::AssertionFailure() << "fewer than " << n << " pages\n" << Diagnostics();
        return ::testing::AssertionSuccess();
    }

    std::uint16_t trapPort = 0;
    RunningProgram modem, zqsim, warden, agent;
};

// The disk of the first virtual disk fails and its hot spare is rebuilt; a
// disk of the second fails during that rebuild. Each pages, once, with the
// Disk Fault code after the host's and the subsystem's numbers; the rebuild
// running to its end pages nobody.
TEST_P(Alerts, TwoFailuresInTwoVirtualDisksDuringARebuildPageTwice)
{
    ASSERT_NO_FATAL_FAILURE(StartAgent());
    ASSERT_NO_FATAL_FAILURE(Fail("0 0"));
    ASSERT_TRUE(PagedTimes(1));
    ASSERT_TRUE(WaitFor([] { return AgentLog().find("REBUILD started") != std::string::npos; },
                        std::chrono::seconds(120)))
        << Diagnostics();

    ASSERT_NO_FATAL_FAILURE(Fail("0 1"));
    ASSERT_TRUE(PagedTimes(2));
    EXPECT_TRUE(WaitFor([] { return AgentLog().find("Virtual disk 1 is DEGRADED") != std::string::npos; },
                        std::chrono::seconds(120)))
        << Diagnostics();
    // The rebuild ends while the second virtual disk stays degraded: still
    // two pages, when the service has taken all the agent told it.
    ASSERT_TRUE(WaitFor([] { return AgentLog().find("REBUILD on Virtual disk 0 completed successfully") !=
                                    std::string::npos; },
                        std::chrono::seconds(300)))
        << Diagnostics();
    if (GetParam().number == 2) {
        EXPECT_TRUE(WaitFor([] { return ServiceLogged("Virtual disk 0 is OPTIMAL"); })) << Diagnostics();
    }
    const std::string pages = ReadText(Pages());
    EXPECT_EQ(Lines(pages), 2u) << Diagnostics();
    EXPECT_EQ(Count(pages, "\t0030041000#\n"), 2u) << Diagnostics();
    if (GetParam().number == 1) { // each trap runs the procedure; its informational ones page nobody
        EXPECT_EQ(Count(warden.Output(), "Profile: On call\n"), 2u) << Diagnostics();
    }
    std::printf("pages.log (client-list number %d):\n%s", GetParam().number, pages.c_str());
}

// The disk of the first virtual disk fails and its hot spare is being
// rebuilt when a second member of the same virtual disk fails: the spare's
// rebuild stops, the disk fails and the virtual disk's rebuild fails and it
// dies, all in one poll. That is one failure, one page more. A disk of the
// other virtual disk failing polls later pages again.
TEST_P(Alerts, ASecondMemberFailingDuringItsArraysOwnRebuildPagesOnce)
{
    // A rebuild that lasts minutes: the second disk fails while it runs.
    ASSERT_EQ(hdtest::RunCommand(hdtest::ShellQuote(ZQSIM_PROGRAM) + " rate 4096 >/dev/null 2>&1"), 0);
    ASSERT_NO_FATAL_FAILURE(StartAgent());
    ASSERT_NO_FATAL_FAILURE(Fail("0 0"));
    ASSERT_TRUE(PagedTimes(1));
    ASSERT_TRUE(WaitFor([] { return AgentLog().find("AUTOMATIC REBUILD started on device at     channel 2: target 1") !=
                                    std::string::npos; },
                        std::chrono::seconds(120)))
        << Diagnostics();

    ASSERT_NO_FATAL_FAILURE(Fail("2 0"));
    ASSERT_TRUE(PagedTimes(2));
    const bool traps = GetParam().number == 2;
    ASSERT_TRUE(WaitFor(
        [&] {
            return AgentLog().find("Virtual disk 0 is DEAD") != std::string::npos &&
                   ServiceLogged(traps ? "Virtual disk 0 is DEAD" : "Communication loss with an agent");
        },
        std::chrono::seconds(120)))
        << Diagnostics();
    ASSERT_TRUE(Quiet());
    EXPECT_EQ(Lines(ReadText(Pages())), 2u) << Diagnostics();

    ASSERT_NO_FATAL_FAILURE(Fail("0 1"));
    ASSERT_TRUE(PagedTimes(3));
    ASSERT_TRUE(WaitFor(
        [&] {
            return AgentLog().find("Virtual disk 1 is DEGRADED") != std::string::npos &&
                   (!traps || ServiceLogged("Virtual disk 1 is DEGRADED"));
        },
        std::chrono::seconds(120)))
        << Diagnostics();
    ASSERT_TRUE(Quiet());
    const std::string pages = ReadText(Pages());
    EXPECT_EQ(Lines(pages), 3u) << Diagnostics();
    EXPECT_EQ(Count(pages, "\t0030041000#\n"), 3u) << Diagnostics();
    std::printf("pages.log (client-list number %d):\n%s", GetParam().number, pages.c_str());
}

// The disk fails while no agent watches the controller; its hot spare is
// already being rebuilt when the agent starts. The agent tells it at its
// start: one page.
TEST_P(Alerts, ADiskFailedWhileTheAgentWasDownPagesOnceAtItsStart)
{
    ASSERT_NO_FATAL_FAILURE(Fail("0 0"));
    ASSERT_NO_FATAL_FAILURE(StartAgent());
    ASSERT_TRUE(PagedTimes(1));
    // Polls later the rebuild ends; nothing more pages.
    ASSERT_TRUE(WaitFor([] { return AgentLog().find("REBUILD on Virtual disk 0 completed successfully") !=
                                    std::string::npos; },
                        std::chrono::seconds(300)))
        << Diagnostics();
    EXPECT_EQ(Lines(ReadText(Pages())), 1u) << Diagnostics();
    // The agent logged it once (the service's own records of it are in the same log).
    std::size_t told = 0;
    std::istringstream log(AgentLog());
    for (std::string line; std::getline(log, line);)
        told += line.find("\tHMZQ\t") != std::string::npos && line.find("channel 0: target 0 FAILED.") != std::string::npos;
    EXPECT_EQ(told, 1u) << Diagnostics();
}

// The console beside them, its tree fed by the event service's status pipe.
// Two failures in two virtual disks, the first one's hot spare rebuilt: the
// rebuild's end is told with good news (an informational trap says "good"),
// but the second virtual disk is still critical, and the subsystem never
// shows green; the agent's own word decides.
TEST_P(Alerts, TheRebuildsGoodNewsLeaveASubsystemWithACriticalVirtualDiskNotGreen)
{
    ASSERT_NO_FATAL_FAILURE(qelmtest::ImportDefaultAppletType());
    ASSERT_NO_FATAL_FAILURE(StartAgent());
    RunningProgram spagent;
    ASSERT_TRUE(spagent.Start(SPAGENT_PROGRAM, {}, "spagent.out") && spagent.WaitForOutput("spagent: ready on"))
        << spagent.Output();

    qelmtest::App();
    qelmtest::Console console;
    ASSERT_NE(console.frame, nullptr);
    console.tree->OnConnectRequest("localhost", "");
    ASSERT_TRUE(console.HostsAnswered());
    const HTREEITEM subsystem = console.tree->FindSubsystemItem(0x7F000001, "\\\\.\\scsi0");
    ASSERT_NE(subsystem, nullptr);
    qelm::PipeListener pipe;
    ASSERT_TRUE(pipe.Start(console.frame->m_hWnd));
    auto status = [&] {
        hd::ui::ProcessEvents();
        const qelm::NavItemRecord* record = console.tree->Record(subsystem);
        return record ? record->status : 0;
    };
    ASSERT_TRUE(WaitFor([&] { return status() == qelm::kStatusGood; }, std::chrono::seconds(60)));

    ASSERT_NO_FATAL_FAILURE(Fail("0 0"));
    ASSERT_TRUE(WaitFor([&] { return status() > qelm::kStatusGood; }, std::chrono::seconds(120))) << Diagnostics();
    ASSERT_TRUE(WaitFor(
        [&] {
            status();
            return AgentLog().find("REBUILD started") != std::string::npos;
        },
        std::chrono::seconds(120)))
        << Diagnostics();
    ASSERT_NO_FATAL_FAILURE(Fail("0 1"));
    // The rebuild ends; the service has told the console what it heard of
    // it, and the console has asked the agent.
    ASSERT_TRUE(WaitFor(
        [&] {
            status();
            return AgentLog().find("REBUILD on Virtual disk 0 completed successfully") != std::string::npos &&
                   (GetParam().number == 1 || ServiceLogged("Virtual disk 0 is OPTIMAL"));
        },
        std::chrono::seconds(300)))
        << Diagnostics();
    ASSERT_TRUE(WaitFor([&] { return status() != 0 && console.tree->QueuedRequests() == 0; },
                        std::chrono::seconds(60)));
    const auto settled = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (std::chrono::steady_clock::now() < settled)
        status();
    EXPECT_NE(status(), qelm::kStatusGood) << Diagnostics();
    EXPECT_NE(status(), qelm::kStatusNeverSet);
    pipe.Stop();
    spagent.Signal(SIGTERM);
    spagent.Wait(std::chrono::seconds(30));
}

INSTANTIATE_TEST_SUITE_P(ClientListNumbers, Alerts,
                         ::testing::Values(Path{1, "Messages"}, Path{2, "Traps"}),
                         [](const ::testing::TestParamInfo<Path>& info) { return std::string(info.param.name); });

} // namespace

namespace {

// A second host on the machine: its own data root with its own emulated
// controller and agent, the agent serving on (and so speaking from) an
// address of its own.
struct SecondHost {
    fs::path home;
    hdtest::OutputProgram zqsim, agent;

    // Runs `start` with this host's data root in the environment.
    template <class Start>
    bool InHome(Start start)
    {
        const std::string mine = hd::HelmdeckHome().string();
        setenv("HELMDECK_HOME", home.c_str(), 1);
        const bool ok = start();
        setenv("HELMDECK_HOME", mine.c_str(), 1);
        return ok;
    }
    ~SecondHost()
    {
        for (hdtest::OutputProgram* p : {&agent, &zqsim})
            p->Stop();
    }
};

} // namespace

// Two hosts added one after the other (as Add System adds them once their
// agents answered) get numbers 1 and 2, and the pages for a failed disk on
// each tell them apart.
TEST(Alerts, TwoHostsAddedOneAfterTheOtherPageDifferentDigits)
{
    wardentest::FreshDataRoot();
    const wardentest::ServicePorts ports = wardentest::UseFreeServicePorts();
    std::ofstream(hd::DataPath("zqclient.ini")) << "localhost|1|2\n";
    {
        qelmtest::App();
        qelmtest::Console console;
        ASSERT_NE(console.tree, nullptr);
        ASSERT_NE(console.AddSubsystem("127.0.0.2", "bravo", "\\\\.\\scsi0"), nullptr);
        ASSERT_NE(console.AddSubsystem("127.0.0.3", "charlie", "\\\\.\\scsi0"), nullptr);
    }
    {
        CDaoDatabase db;
        db.Open(hd::DataPath("qelm2.mdb").string());
        CDbHosts hosts(&db);
        hosts.Open(dbOpenSnapshot, "SELECT * FROM [Host] ORDER BY [Number]");
        std::vector<std::pair<std::string, LONG>> numbers;
        for (; !hosts.IsEOF(); hosts.MoveNext())
            numbers.emplace_back(hosts.m_Alias, hosts.m_Number);
        hosts.Close();
        const std::vector<std::pair<std::string, LONG>> expected{{"bravo", 1}, {"charlie", 2}};
        EXPECT_EQ(numbers, expected);
        // Both hosts page a numeric pager on errors around the clock.
        db.Execute("INSERT INTO [Profiles] ([Id], [Name], [Flags], [PagerAlphanumeric], [PagerDialString], "
                   "[PagerId], [PagerSchedule]) VALUES (4, 'On call', 3, 0, '5551234', '', '00:00')");
        db.Execute("INSERT INTO [ProcedureProfile] ([EventProcedureId], [ProfileId]) VALUES (5, 4)");
        db.Execute("UPDATE [Host] SET [EventProcedureId] = 5");
        db.Close();
    }
    fs::remove(hd::HelmdeckHome() / "spool" / "pages.log");

    RunningProgram modem, zqsim, warden, agent;
    ASSERT_TRUE(modem.Start(PAGERSIM_PROGRAM, {}, "pagersim.out") && modem.WaitForOutput("pagersim: ready"))
        << modem.Output();
    ASSERT_TRUE(zqsim.Start(ZQSIM_PROGRAM, {"serve"}, "zqsim.out") && zqsim.WaitForOutput("zqsim: ready"))
        << zqsim.Output();
    ASSERT_TRUE(warden.Start(EVENTWARDEN_PROGRAM, {"-debug"}, "warden.out"));
    ASSERT_TRUE(WaitFor([&] { return hdtest::PortListening(ports.vodiz, SOCK_STREAM); })) << warden.Output();
    ASSERT_TRUE(agent.Start(ZQAGENT_PROGRAM, {"--bind", "127.0.0.2"}, "zqagent.out", "4") &&
                agent.WaitForOutput("zqagent: ready on "))
        << agent.Output();

    SecondHost charlie;
    charlie.home = hdtest::TestHome() / "charlie";
    fs::remove_all(charlie.home);
    fs::create_directories(charlie.home / "etc");
    fs::permissions(charlie.home, fs::perms::owner_all);
    fs::copy_file(hd::DataPath("etc/hosts"), charlie.home / "etc" / "hosts");
    fs::copy_file(hd::DataPath("etc/services"), charlie.home / "etc" / "services");
    std::ofstream(charlie.home / "zqclient.ini") << "localhost|1|2\n";
    ASSERT_TRUE(charlie.InHome([&] {
        return charlie.zqsim.Start(ZQSIM_PROGRAM, {"serve"}, charlie.home / "zqsim.out") &&
               charlie.zqsim.WaitForOutput("zqsim: ready");
    })) << charlie.zqsim.Output();
    ASSERT_TRUE(charlie.InHome([&] {
        return charlie.agent.Start(ZQAGENT_PROGRAM, {"--bind", "127.0.0.3"},
                                   charlie.home / "zqagent.out", "4") &&
               charlie.agent.WaitForOutput("zqagent: ready on ");
    })) << charlie.agent.Output();

    const fs::path pages = hd::HelmdeckHome() / "spool" / "pages.log";
    ASSERT_EQ(hdtest::RunCommand(hdtest::ShellQuote(ZQSIM_PROGRAM) + " fail 0 0 >/dev/null 2>&1"), 0);
    ASSERT_TRUE(WaitFor([&] { return Lines(ReadText(pages)) >= 1; }, std::chrono::seconds(120)))
        << warden.Output() << agent.Output();
    ASSERT_TRUE(charlie.InHome([] {
        return hdtest::RunCommand(hdtest::ShellQuote(ZQSIM_PROGRAM) + " fail 0 0 >/dev/null 2>&1") == 0;
    }));
    ASSERT_TRUE(WaitFor([&] { return Lines(ReadText(pages)) >= 2; }, std::chrono::seconds(120)))
        << warden.Output() << charlie.agent.Output();
    EXPECT_EQ(ReadText(pages), "tones\t0010001000#\ntones\t0020001000#\n");

    for (RunningProgram* p : {&warden, &agent, &zqsim, &modem}) {
        p->Signal(SIGTERM);
        p->Wait(std::chrono::seconds(30));
    }
}

// The whole notification chain on one data root: a disk failed in the
// emulated controller, the agent's forwarded event and its SNMP trap both
// reaching EventWarden, and the procedure's profile ending as a page at
// pagersim, a mail in the spool and a script that sees the event.
#include "eventwarden/TrapProfiles.h"
#include "platform/dataroot/DataRoot.h"
#include "platform/registry/Registry.h"
#include "qelm/db/ConsoleDb.h"
#include "support/RunningProgram.h"
#include "support/ConsoleRows.h"
#include "support/WardenRig.h"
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

namespace {

namespace fs = std::filesystem;
using spagenttest::RunningProgram;
using wardentest::ReadText;
using wardentest::WaitFor;

// The agent's clock as fast as its 30 s exchanges allow: its 20 s polls come
// round in little more than a second.
const std::string kAgentScale = std::to_string(static_cast<int>(hdtest::MaxTimeScale(30000)));

void TrapProfileFor(DWORD specific)
{
    HKEY key = nullptr;
    const std::string path = std::string(kTrapRegistryRoot) + "\\TrapProfiles\\Agent\\Disk" + std::to_string(specific);
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    auto text = [key](const char* name, const std::string& value) {
        RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>(value.size() + 1));
    };
    auto dword = [key](const char* name, DWORD value) {
        RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4);
    };
    text("OID", "1.3.6.1.4.1.32473.2.15.24.2.2");
    dword("TrapSpecific", specific);
    text("SubSysType", "ZQ410");
    text("DefaultSubsysName", "\\\\.\\scsi0");
    text("Format", "%s");
    dword("ArgumentCount", 1);
    dword("Argument1", 1);
    dword("NumericCode", 77);
    dword("PageFlag", 1);
    RegCloseKey(key);
}

// The chain's programs on the data root. Each test starts the agent its own way.
struct Chain {
    RunningProgram zqsim, agent, modem, warden;

    // pagersim, zqsim serving its controller, and the service listening for
    // traps on `trapPort`.
    void StartAllButTheAgent(std::uint16_t trapPort)
    {
        ASSERT_TRUE(modem.Start(PAGERSIM_PROGRAM, {}, "pagersim.out") && modem.WaitForOutput("pagersim: ready"))
            << modem.Output();
        ASSERT_TRUE(zqsim.Start(ZQSIM_PROGRAM, {"serve"}, "zqsim.out") && zqsim.WaitForOutput("zqsim: ready"))
            << zqsim.Output();
        ASSERT_TRUE(warden.Start(EVENTWARDEN_PROGRAM, {"-debug"}, "warden.out"));
        ASSERT_TRUE(WaitFor([&] { return hdtest::PortListening(trapPort, SOCK_DGRAM); })) << warden.Output();
    }

    // The service ends cleanly on an interrupt; then the others are stopped.
    void Stop()
    {
        warden.Signal(SIGINT);
        EXPECT_EQ(warden.Wait(std::chrono::seconds(10)), 0) << warden.Output();
        for (RunningProgram* p : {&agent, &zqsim, &modem}) {
            p->Signal(SIGTERM);
            p->Wait(std::chrono::seconds(10));
        }
    }
};

} // namespace

TEST(WardenChain, AFailedDiskEndsAsAPageAMailAndAScript)
{
    wardentest::FreshDataRoot();
    const std::uint16_t trapPort = wardentest::UseFreeServicePorts().trap;
    std::ofstream(hd::DataPath("zqclient.ini")) << "localhost|3|2\n127.0.0.1|0|2\n";
    for (DWORD specific : {512u, 513u, 514u})
        TrapProfileFor(specific);

    // Each run of the script (one per event) leaves its environment in a file of its own.
    const fs::path scriptOut = hdtest::TestHome() / "chain-script";
    fs::remove_all(scriptOut);
    fs::create_directories(scriptOut);
    const fs::path script = hdtest::TestHome() / "chain-script.sh";
    std::ofstream(script) << "#!/bin/sh\n/usr/bin/env > " << scriptOut.string() << "/$$.part && /bin/mv "
                          << scriptOut.string() << "/$$.part " << scriptOut.string() << "/$$.env\n";
    fs::permissions(script, fs::perms::owner_all);
    wardentest::MakeConsoleDatabase(
        hd::DataPath("qelm2.mdb").string(),
        {{"Host", "IpAddress, Alias, FolderId, Number", {LONG{0x7F000001}, "alpha", LONG{1}, LONG{1}}},
         {"Subsystem", "HostIpAddress, Name, EventProcedureId, Number",
          {LONG{0x7F000001}, "\\\\.\\scsi0", LONG{5}, LONG{2}}},
         {"Profiles",
          "Id, Name, Flags, PagerAlphanumeric, PagerDialString, PagerId, PagerSchedule, EmailLoginName, "
          "EmailPassword, EmailRecepient, ScriptFilename",
          {LONG{4}, "On call", LONG{273}, LONG{1}, "5551234", "123", "0:0", "ops", "s3cret", "oncall@example.com",
           script.string()}},
         {"ProcedureProfile", "EventProcedureId, ProfileId", {LONG{5}, LONG{4}}}});

    const fs::path pages = hd::HelmdeckHome() / "spool" / "pages.log";
    const fs::path mail = hd::HelmdeckHome() / "spool" / "mail";
    fs::remove(pages);
    fs::remove_all(mail);
    Chain chain;
    ASSERT_NO_FATAL_FAILURE(chain.StartAllButTheAgent(trapPort));
    RunningProgram& agent = chain.agent;
    RunningProgram& warden = chain.warden;
    bool agentReady = false;
    for (int attempt = 0; attempt < 3 && !agentReady; ++attempt) {
        if (attempt > 0)
            wardentest::SetServices({{"helmagent", hdtest::FreeLoopbackPort(SOCK_STREAM)},
                                     {"roruzav2", hdtest::FreeLoopbackPort(SOCK_STREAM)}});
        agentReady = agent.Start(ZQAGENT_PROGRAM, {"--bind", "127.0.0.1"}, "zqagent.out", kAgentScale) &&
                     agent.WaitForOutput("zqagent: ready on ");
        if (!agentReady && agent.Output().find("cannot listen") == std::string::npos)
            break;
    }
    ASSERT_TRUE(agentReady) << agent.Output();

    ASSERT_EQ(hdtest::RunCommand(hdtest::ShellQuote(ZQSIM_PROGRAM) + " fail 1 1 >/dev/null 2>&1"), 0);

    // The agent's trap, through the registry profile, pages.
    ASSERT_TRUE(WaitFor([&] { return ReadText(pages).find("123\tQELM Trap from (alpha, \\\\.\\scsi0) : ") !=
                                      std::string::npos; },
                        std::chrono::seconds(60)))
        << ReadText(pages) << warden.Output() << agent.Output();
    // The forwarded event was handled too.
    EXPECT_TRUE(warden.WaitForOutput("Running Procedure\nLooking up Profile (4)...\nProfile: On call\n"));
    ASSERT_TRUE(WaitFor([&] { return fs::exists(mail) && !fs::is_empty(mail); }));
    for (const auto& f : fs::directory_iterator(mail)) {
        const std::string m = ReadText(f.path());
        EXPECT_EQ(m.find("s3cret"), std::string::npos);
        EXPECT_NE(m.find("To: oncall@example.com\n"), std::string::npos) << m;
    }
    std::string env;
    ASSERT_TRUE(WaitFor([&] {
        for (const auto& f : fs::directory_iterator(scriptOut))
            if (f.path().extension() == ".env" && ReadText(f.path()).find("QELMEVHOSTNAME=alpha\n") != std::string::npos)
                env = ReadText(f.path());
        return !env.empty();
    }));
    for (const char* v : {"QELMEVHOSTNAME=alpha\n", "QELMEVSEVERITY=Error\n", "QELMEVENTTYPE=Error Trap\n",
                          "QELMEVSOURCE=\\\\.\\scsi0\n", "QELMEVDESCRIPTION="})
        EXPECT_NE(env.find(v), std::string::npos) << v << env;

    chain.Stop();
    unsetenv("HELMDECK_SNMP_TRAP_PORT");
}

// The other way of hearing of events: the client list numbers this host 2, so
// the agent sends it SNMP traps alone. On a data root where nothing set up the
// trap profiles, the service takes the agent's traps as the console would set
// them up: a failed disk is logged with the controller's own text and pages
// once with the Disk Fault code; the rebuild that follows pages nobody.
TEST(WardenChain, WithTrapsAloneAFailedDiskIsLoggedAndPagesOnce)
{
    wardentest::FreshDataRoot();
    const std::uint16_t trapPort = wardentest::UseFreeServicePorts().trap;
    std::ofstream(hd::DataPath("zqclient.ini")) << "localhost|2|2\n";
    {
        HKEY key = nullptr;
        ASSERT_NE(RegOpenKeyExA(HKEY_LOCAL_MACHINE, (std::string(kTrapRegistryRoot) + "\\TrapProfiles").c_str(), 0,
                                KEY_READ, &key),
                  ERROR_SUCCESS)
            << "the data root is not fresh";
    }
    // A numeric pager that pages errors around the clock.
    wardentest::MakeConsoleDatabase(hd::DataPath("qelm2.mdb").string(), wardentest::OnCallPagerRows());

    const fs::path pages = hd::HelmdeckHome() / "spool" / "pages.log";
    fs::remove(pages);
    Chain chain;
    ASSERT_NO_FATAL_FAILURE(chain.StartAllButTheAgent(trapPort));
    RunningProgram& agent = chain.agent;
    RunningProgram& warden = chain.warden;
    // The agent's polls four times as fast: the failure is seen within seconds.
    ASSERT_TRUE(agent.Start(ZQAGENT_PROGRAM, {"--trap-port", std::to_string(trapPort)}, "zqagent.out", "4") &&
                agent.WaitForOutput("zqagent: ready on "))
        << agent.Output();

    ASSERT_EQ(hdtest::RunCommand(hdtest::ShellQuote(ZQSIM_PROGRAM) + " fail 0 0 >/dev/null 2>&1"), 0);
    ASSERT_TRUE(WaitFor([&] { return wardentest::ServiceLogged("channel 0: target 0 FAILED"); },
                        std::chrono::seconds(120)))
        << warden.Output() << agent.Output();
    ASSERT_TRUE(WaitFor([&] { return !ReadText(pages).empty(); }, std::chrono::seconds(120))) << warden.Output();
    EXPECT_NE(ReadText(pages).find("\t0030041000#\n"), std::string::npos) << ReadText(pages);
    // The hot spare's rebuild is reported too, and is no page.
    ASSERT_TRUE(WaitFor([&] { return wardentest::ServiceLogged("REBUILD"); }, std::chrono::seconds(120)))
        << warden.Output();
    const std::string paged = ReadText(pages);
    EXPECT_EQ(std::count(paged.begin(), paged.end(), '\n'), 1) << paged;

    chain.Stop();
    unsetenv("HELMDECK_SNMP_TRAP_PORT");
}

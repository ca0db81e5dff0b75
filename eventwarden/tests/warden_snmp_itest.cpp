// EventWarden's SNMP intake as a program: real traps from net-snmp's
// snmptrap on the test's trap port, through the built-in array profile and a
// registry profile, to the console's pipe and the event log.
#include "eventwarden/TrapProfiles.h"
#include "platform/registry/Registry.h"
#include "support/RunningProgram.h"
#include "support/WardenRig.h"
#include "testsupport/EventPeers.h"
#include "testsupport/Programs.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

using spagenttest::RunningProgram;
using wardentest::WaitFor;

// Runs the service as a child process and judges it from outside, by its pipe messages, event
// records, printed output and exit code. The fixture picks free ports and passes the trap port on
// through the environment, so SetUp has to come before the program starts. Each test then starts
// it, waits for the bound port, sends traps and polls for the outcome until a deadline. SIGINT
// ends each run, and the exit code has to be 0.
void SetString(HKEY key, const char* name, const std::string& value)
{
    // REG_SZ data counts its terminating null: "Test" is stored as 5 bytes.
    RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>(value.size() + 1));
}

void SetDword(HKEY key, const char* name, DWORD value)
{
    RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4);
}

class WardenSnmp : public ::testing::Test {
protected:
    void SetUp() override
    {
        wardentest::FreshDataRoot();
        vodiz_ = hdtest::FreeLoopbackPort(SOCK_STREAM);
        wardentest::SetServices({{"vodiz", vodiz_}});
        // TCP and UDP ports are separate sets, so the trap port is looked for with the datagram
        // type.
        trapPort_ = hdtest::FreeLoopbackPort(SOCK_DGRAM);
        setenv("HELMDECK_SNMP_TRAP_PORT", std::to_string(trapPort_).c_str(), 1);
    }
    void TearDown() override { unsetenv("HELMDECK_SNMP_TRAP_PORT"); }

    // Starts the program and waits until its trap port is bound.
    bool StartWarden(RunningProgram& warden)
    {
        if (!warden.Start(EVENTWARDEN_PROGRAM, {"-debug"}, "warden.out"))
            return false;
        // UDP does not tell the sender of a loss: a trap sent before the port is bound would
        // simply vanish and the test would time out.
        return WaitFor([&] { return hdtest::PortListening(trapPort_, SOCK_DGRAM); });
    }

    // Takes the arguments after the address as shell text: enterprise, agent, generic and specific
    // number, uptime, then bindings as OID, type and value. The quoted '' keeps the empty uptime
    // in its place. An exit code of 0 shows only that the trap was sent, not that the service took
    // it.
    int Snmptrap(const std::string& rest)
    {
        std::string out;
        const int rc = hdtest::RunCommand("MIBS= snmptrap -v 1 -c public 127.0.0.1:" + std::to_string(trapPort_) +
                                              " " + rest + " 2>&1",
                                          &out);
        EXPECT_EQ(rc, 0) << out;
        return rc;
    }

    std::uint16_t vodiz_ = 0;
    std::uint16_t trapPort_ = 0;
};

// The status part of each pipe message after the first (the service's start).
std::vector<std::string> PipeTexts(const wardentest::PipeReader& console)
{
    // Skips the 4 address bytes in front and the final byte. Messages whose text does not begin
    // with "Arr7 " are left out.
    std::vector<std::string> texts;
    for (const auto& m : console.Messages())
        if (m.size() > 4 && std::string(m.begin() + 4, m.end()).rfind("Arr7 ", 0) == 0)
            texts.emplace_back(m.begin() + 4, m.end() - 1);
    return texts;
}

} // namespace

TEST_F(WardenSnmp, ArrayTrapsBecomeStatusMessagesAndOthersAreDropped)
{
    // The reader is ready before the program starts, so that early messages find the pipe open.
    wardentest::PipeReader console;
    ASSERT_TRUE(console.Ready());
    RunningProgram warden;
    ASSERT_TRUE(StartWarden(warden)) << warden.Output();
    const std::string enterprise = "1.3.6.1.4.1.32473.1.2.1";
    // Dropped: a generic trap, an unknown enterprise.
    Snmptrap(enterprise + " 10.1.2.3 2 0 '' " + enterprise + ".1.1.1.9 s 'Arr7 Orlan22 link'");
    Snmptrap("1.3.6.1.4.1.99 10.1.2.3 6 1 '' " + enterprise + ".1.1.1.9 s 'Arr7 Orlan22 link'");
    // Generic 6 means enterprise specific, so the next number selects the status: 3, 5 and 0 give
    // the three texts expected below, in that order.
    Snmptrap(enterprise + " 10.1.2.3 6 3 '' " + enterprise + ".1.1.1.9 s 'Arr7 Orlan22 link'");
    Snmptrap(enterprise + " 10.1.2.3 6 5 '' " + enterprise + ".1.1.1.4 s 'Arr7 Orlan22 d3'");
    Snmptrap(enterprise + " 10.1.2.3 6 0 '' " + enterprise + ".1.1.1.9 s 'Arr7 Orlan22 link'");
    // The two unwanted traps were sent first, so one wrongly taken would show up in the exact
    // comparison that follows.
    ASSERT_TRUE(WaitFor([&] { return PipeTexts(console).size() >= 3; })) << warden.Output();
    EXPECT_EQ(PipeTexts(console),
              (std::vector<std::string>{"Arr7 20000002000", "Arr7 12000000000", "Arr7 00000001000"}));
    const std::vector<BYTE> last = console.Messages().back();
    EXPECT_EQ(std::string(last.begin(), last.begin() + 4), std::string("\x03\x02\x01\x0a", 4));
    bool disks = false;
    for (const auto& e : wardentest::EventsOf("EventWardenSvc"))
        disks |= e.data == "12000000000 disks(d3)";
    EXPECT_TRUE(disks);
    warden.Signal(SIGINT);
    EXPECT_EQ(warden.Wait(std::chrono::seconds(6)), 0);
}

TEST_F(WardenSnmp, ARegistryProfileFormatsTheTrapTextAsDataOnly)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, (std::string(kTrapRegistryRoot) + "\\TrapProfiles\\Test\\Text").c_str(),
                              0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    SetString(key, "OID", "1.3.6.1.4.1.32473.9");
    SetDword(key, "TrapSpecific", 42);
    SetString(key, "SubSysType", "Test");
    SetDword(key, "NumericCode", 7);
    SetString(key, "Format", "Msg: %s");
    SetDword(key, "ArgumentCount", 1);
    // Counts from 0: the format uses the first binding, and 1 names the second, box9, as the
    // subsystem.
    SetDword(key, "NameArgument", 1);
    RegCloseKey(key);

    RunningProgram warden;
    ASSERT_TRUE(StartWarden(warden)) << warden.Output();
    // The text is itself full of conversions. Used as a format a second time, its %n would write
    // through a stray pointer.
    Snmptrap("1.3.6.1.4.1.32473.9 127.0.0.1 6 42 '' 1.3.6.1.4.1.32473.9.1 s '%s%n%x' 1.3.6.1.4.1.32473.9.2 s box9");
    std::string text;
    ASSERT_TRUE(WaitFor([&] {
        for (const auto& e : wardentest::EventsOf("EventWardenSvc"))
            if (!e.strings.empty() && e.strings[0].find("Msg: ") != std::string::npos)
                text = e.strings[0];
        return !text.empty();
    })) << warden.Output();
    EXPECT_NE(text.find("Subsystem:box9) : Msg: %s%n%x"), std::string::npos) << text;
    warden.Signal(SIGINT);
    EXPECT_EQ(warden.Wait(std::chrono::seconds(6)), 0);
}

// Traps the service cannot take (an enterprise no trap profile takes, an
// SNMPv2c notification) are told once when they begin and counted when they
// stop, never one line each.
TEST_F(WardenSnmp, DroppedTrapsAreToldOncePerBurstWithTheirCounts)
{
    // Started directly because StartWarden passes no clock factor.
    RunningProgram warden;
    // The burst ends after 10 s of the service's clock without a dropped trap
    // (5 s here, far above the time between two sends).
    ASSERT_TRUE(warden.Start(EVENTWARDEN_PROGRAM, {"-debug"}, "warden.out", "2"));
    ASSERT_TRUE(WaitFor([&] { return hdtest::PortListening(trapPort_, SOCK_DGRAM); })) << warden.Output();
    for (int i = 0; i < 3; ++i)
        Snmptrap("1.3.6.1.4.1.99 10.1.2.3 6 1 ''");
    std::string out;
    // Snmptrap is fixed to version 1, so the v2c notification needs its own command.
    ASSERT_EQ(hdtest::RunCommand("MIBS= snmptrap -v 2c -c public 127.0.0.1:" + std::to_string(trapPort_) +
                                     " '' 1.3.6.1.4.1.99.0.1 2>&1",
                                 &out),
              0)
        << out;
    // Three version 1 traps and one v2c notification make the 4.
    EXPECT_TRUE(warden.WaitForOutput("EventWardenSvc: dropped 4 SNMP traps in that burst: 3 that no trap profile "
                                     "takes, 1 of another SNMP version, 0 malformed\n",
                                     std::chrono::seconds(60)))
        << warden.Output();
    // Read after the summary has appeared, so the whole burst is covered.
    const std::string said = warden.Output();
    const std::string first = "EventWardenSvc: dropping SNMP traps, the first a trap that no trap profile takes "
                              "(enterprise 1.3.6.1.4.1.99 generic 6 specific 1 from 10.1.2.3); the count follows "
                              "when they stop\n";
    EXPECT_NE(said.find(first), std::string::npos) << said;
    // Looks behind the first notice for a second one. The summary says "dropped", so it does not
    // match.
    EXPECT_EQ(said.find("dropping SNMP traps", said.find(first) + first.size()), std::string::npos) << said;
    warden.Signal(SIGINT);
    EXPECT_EQ(warden.Wait(std::chrono::seconds(60)), 0);
}

// zqsim and spagent as an administrator runs them, asked by the console's
// agent client over loopback and over the SCSI transport.
#include "support/SpAgentPrograms.h"

#include "platform/dataroot/DataRoot.h"
#include "platform/win32/Clock.h"
#include "testsupport/EventPeers.h"
#include "testsupport/PeerSockets.h"
#include "testsupport/Programs.h"
#include "testsupport/TestHome.h"
#include "qelm/comm/AgentConnection.h"
#include "sim/agent/AgentServices.h"
#include "zqlink/remote/ClientHostList.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

using qelm::comm::AgentTransport;
using qelm::comm::CAgentConnection;

namespace {

// Runs the real programs against a data root prepared anew for each test: a port of its own, a
// client list and a password file. All of it is in place before a test starts spagent, which reads
// these files only at start and on SIGHUP.
class SpAgentProgram : public ::testing::Test {
protected:
    void SetUp() override
    {
        hd::HelmdeckHome();
        port = spagenttest::UseFreeSpagentPort();
        // The unnamed stream closes at the end of this statement, so the list is on disk before
        // anything starts. Flag 2 is the level granted, which the level-2 login below needs.
        std::ofstream(ClientListPath()) << "localhost|0|2\n127.0.0.1|0|2\n";
        ASSERT_EQ(hd::agent::WriteAgentPasswordFile(AgentConfigPath(), "helmdeck"), "");
        hd::win32::SetTimeScale(hdtest::MaxTimeScale(30000)); // 30 s receives and logins: two real seconds
    }
    void TearDown() override
    {
        // The scale belongs to the test process, not to the fixture, and would otherwise carry
        // over into the next test.
        hd::win32::SetTimeScale(1);
        peers.Stop();
    }

    // Asks for the status over TCP and, where the SCSI port opens, compares the reply given there.
    // If the port does not open, the TCP status is still returned, so the helper also serves once
    // the controller has gone.
    std::string Status()
    {
        CAgentConnection connection(AgentTransport::Tcp);
        const std::string status = connection.RequestSubsystemStatus("127.0.0.1", "\\\\.\\scsi0", "");
        // The same request in diagnostic pages over the SCSI bus, answered by the same responder.
        CAgentConnection scsi(AgentTransport::Scsi);
        if (scsi.OpenScsiConnection("scsi0:") == 1) {
            // Receive() keeps the end mark that RequestSubsystemStatus() leaves off, so it is
            // added here. This has to be an EXPECT: ASSERT macros do not compile in a function
            // that returns a value.
            EXPECT_EQ(scsi.Receive("103|\\\\.\\scsi0|"), status + "<EoM>");
            scsi.Close();
        }
        return status;
    }

    std::uint16_t port = 0;
    spagenttest::SpAgentPeers peers;
    // These two refer into peers and must stay declared after it, since members are initialised in
    // the order of their declaration.
    hdtest::DataRootProgram& zqsim = peers.zqsim;
    hdtest::DataRootProgram& spagent = peers.spagent;
};

TEST_F(SpAgentProgram, ReportsTheControllerAndItsStatusUntilItGoes)
{
    ASSERT_TRUE(peers.Start(port)) << zqsim.Output() << spagent.Output();
    {
        CAgentConnection connection(AgentTransport::Tcp);
        ASSERT_GE(connection.OpenAgentConnection("127.0.0.1", "client"), 1);
        ASSERT_EQ(connection.Authenticate("helmdeck", 2), 0);
        const auto raw = connection.RequestCommand("", ""); // "200||": not a command it knows
        ASSERT_TRUE(raw);
        EXPECT_EQ(*raw, "ERROR: unknown command<EoM>");
        const auto names = connection.RequestSubsystemNames();
        ASSERT_TRUE(names);
        // The reply "1 \\.\scsi0,ZQ410,Dorvane,2.50,3 " comes back as one entry, without the
        // leading count and the closing space.
        EXPECT_EQ(*names, std::vector<std::string>{"\\\\.\\scsi0,ZQ410,Dorvane,2.50,3"});
        connection.Close();
    }
    EXPECT_EQ(Status(), "00000000000");
    const std::string zqsimProgram = ZQSIM_PROGRAM;
    // The first failure leaves a system drive critical, so digit 0 turns from '0' to '1'; the
    // second takes one offline and makes it '2'. Only digit 0 is compared, because failed devices
    // change other digits too.
    ASSERT_EQ(hdtest::RunCommand(zqsimProgram + " fail 0 0"), 0);
    EXPECT_EQ(Status().substr(0, 1), "1");
    ASSERT_EQ(hdtest::RunCommand(zqsimProgram + " fail 1 0"), 0);
    EXPECT_EQ(Status().substr(0, 1), "2");
    // Only zqsim ends; the same spagent goes on. Having served this port before, it answers
    // "20000022000" and not the "99999999999" of a name it never knew. Waiting for the exit first
    // keeps the request from reaching a controller still there.
    zqsim.Signal(SIGTERM);
    EXPECT_EQ(zqsim.Wait(), 0);
    EXPECT_EQ(Status(), "20000022000");

    spagent.Signal(SIGTERM);
    EXPECT_EQ(spagent.Wait(), 0);
    EXPECT_NE(spagent.Output().find("spagent: stopped"), std::string::npos);
}

TEST_F(SpAgentProgram, UsageAndOneAgentPerDataRoot)
{
    hdtest::DataRootProgram bad;
    // 70000 has five digits and so passes ParsePort()'s length check, but it exceeds 65535. main()
    // then returns the usage status before Serve() takes the lock or opens a port.
    ASSERT_TRUE(bad.Start(SPAGENT_PROGRAM, {"--port", "70000"}, "bad.out", "1"));
    EXPECT_EQ(bad.Wait(), 2);
    ASSERT_TRUE(spagenttest::StartSpagent(spagent, port));
    hdtest::DataRootProgram second;
    // A free port of its own rules out a clash of ports, leaving the data root's lock as the
    // reason to refuse. A failed listen also exits with 1, so the message is checked as well.
    ASSERT_TRUE(second.Start(SPAGENT_PROGRAM, {"--port", std::to_string(hdtest::FreeLoopbackPort(SOCK_STREAM))},
                             "second.out", "1"));
    EXPECT_EQ(second.Wait(), 1);
    EXPECT_NE(second.Output().find("another spagent"), std::string::npos);
}

// Someone else holds the port: the start ends with the line that names it,
// and systemd never hears that spagent is ready.
TEST_F(SpAgentProgram, APortInUseEndsTheStartWithALineNamingIt)
{
    const int holder = hdtest::ListenOn(port, 1);
    ASSERT_GE(holder, 0);
    hdtest::NotifySocket systemd;
    hdtest::DataRootProgram blocked;
    // Without --port the number comes from the services file, which is how spagent arrives at the
    // port held above.
    ASSERT_TRUE(blocked.Start(SPAGENT_PROGRAM, {"--bind", "127.0.0.1"}, "blocked.out", "1"));
    EXPECT_EQ(blocked.Wait(), 1);
    EXPECT_NE(blocked.Output().find("spagent: cannot listen on 127.0.0.1:" + std::to_string(port) +
                                    "/tcp (spagent): WSAEADDRINUSE"),
              std::string::npos)
        << blocked.Output();
    // Serve() returns on the failed listen before it reaches NotifyReady(). The program has
    // already exited here, so no late message can follow.
    EXPECT_EQ(systemd.Next(500), "");
    ::close(holder);
}

// SIGHUP reads the client list again: a host it now admits is greeted.
TEST_F(SpAgentProgram, SighupReadsTheClientListAgain)
{
    // Replaces the list from SetUp() before the start, so that the loopback peer is refused at
    // first.
    std::ofstream(ClientListPath()) << "elsewhere|0|2\n";
    hdtest::NotifySocket systemd;
    ASSERT_TRUE(spagenttest::StartSpagent(spagent, port));
    EXPECT_EQ(systemd.Next(), "READY=1");
    // Opens a new connection on each call and returns the first message, or an empty string if it
    // cannot connect.
    const auto greeting = [&] {
        const int fd = hdtest::ConnectFrom("127.0.0.1", port, true, std::chrono::seconds(10));
        const std::string text = fd >= 0 ? hdtest::ReadTextMessage(fd) : "";
        if (fd >= 0)
            ::close(fd);
        return text;
    };
    EXPECT_EQ(greeting(), "Unauthorized client, connection refused<EoM>");
    std::ofstream(ClientListPath()) << "localhost|0|2\n";
    spagent.Signal(SIGHUP);
    EXPECT_EQ(systemd.Next(), "RELOADING=1");
    // Waiting for this second READY=1 keeps the next greeting() from racing the reading of the
    // list.
    EXPECT_EQ(systemd.Next(), "READY=1");
    EXPECT_TRUE(spagent.WaitForOutput("spagent: SIGHUP: read the client list ")) << spagent.Output();
    EXPECT_NE(greeting(), "Unauthorized client, connection refused<EoM>");
    spagent.Signal(SIGTERM);
    EXPECT_EQ(systemd.Next(), "STOPPING=1");
    EXPECT_EQ(spagent.Wait(), 0);
}

// SIGHUP moves the port to the one the services file gives "spagent" now:
// the new port greets and the old one is closed. A new port someone else
// holds leaves spagent on its old one, with a line that names the port and
// why. A port given by --port stays as given.
TEST_F(SpAgentProgram, SighupMovesThePortToTheOneTheServiceHasNow)
{
    hdtest::NotifySocket systemd;
    ASSERT_TRUE(spagenttest::StartSpagent(spagent, port));
    EXPECT_EQ(systemd.Next(), "READY=1");
    const auto greets = [](std::uint16_t at) {
        const int fd = hdtest::ConnectFrom("127.0.0.1", at, true, std::chrono::seconds(10));
        const std::string text = fd >= 0 ? hdtest::ReadTextMessage(fd) : "";
        if (fd >= 0)
            ::close(fd);
        return text.rfind("GENERAL: 2 ", 0) == 0;
    };
    // The rounds build on each other: from port A the first moves to a free B, and the second
    // tries a held C and must stay on B. The assignment to port at the end of the loop carries B
    // over.
    for (const bool held : {false, true}) {
        const std::uint16_t next = hdtest::FreeLoopbackPort(SOCK_STREAM);
        const int holder = held ? hdtest::ListenOn(next, 1) : -1;
        hdtest::SetServices({{"spagent", next}});
        spagent.Signal(SIGHUP);
        EXPECT_EQ(systemd.Next(), "RELOADING=1");
        EXPECT_EQ(systemd.Next(), "READY=1");
        // The held variant has no newline because the line goes on with the reason and the port
        // that is kept, which is checked further down.
        const std::string line =
            held ? "spagent: SIGHUP: cannot listen on 127.0.0.1:" + std::to_string(next) +
                       "/tcp (spagent): WSAEADDRINUSE"
                 : "spagent: SIGHUP: listening on 127.0.0.1:" + std::to_string(next) + "/tcp (spagent) now; port " +
                       std::to_string(port) + " is closed\n";
        EXPECT_TRUE(spagent.WaitForOutput(line)) << spagent.Output();
        const std::uint16_t serving = held ? port : next;
        // Reload() prints this line whether or not the port moved. The newline in the search stops
        // a port such as 4099 from matching the start of 40991.
        EXPECT_TRUE(spagent.WaitForOutput("spagent: SIGHUP: listening on port " + std::to_string(serving) + "\n"))
            << spagent.Output();
        // The holder is closed before the connection below; while it listened, a connect to that
        // port would succeed and say nothing about spagent.
        if (held) {
            EXPECT_NE(spagent.Output().find("; it goes on listening on port " + std::to_string(port) + "\n"),
                      std::string::npos)
                << spagent.Output();
            ::close(holder);
        }
        // The port it does not serve is closed.
        const int stray = hdtest::ConnectFrom("127.0.0.1", held ? next : port, true, std::chrono::seconds(10));
        EXPECT_LT(stray, 0) << held;
        if (stray >= 0)
            ::close(stray);
        EXPECT_TRUE(greets(serving)) << held;
        port = serving;
    }
    spagent.Signal(SIGTERM);
    EXPECT_EQ(systemd.Next(), "STOPPING=1");
    EXPECT_EQ(spagent.Wait(), 0);

    // With --port, the services file has no say.
    hdtest::DataRootProgram fixed;
    // This can start only because the first spagent has exited: both use the same data root lock
    // and the same port.
    ASSERT_TRUE(fixed.Start(SPAGENT_PROGRAM, {"--port", std::to_string(port), "--bind", "127.0.0.1"}, "fixed.out",
                            "1"));
    ASSERT_TRUE(fixed.WaitForOutput("spagent: ready on port " + std::to_string(port) + "\n")) << fixed.Output();
    hdtest::SetServices({{"spagent", hdtest::FreeLoopbackPort(SOCK_STREAM)}});
    fixed.Signal(SIGHUP);
    // A port given on the command line makes portFixed true, so Reload() skips MoveServicePort()
    // and reports the unchanged port.
    EXPECT_TRUE(fixed.WaitForOutput("spagent: SIGHUP: listening on port " + std::to_string(port) + " (set by --port)\n"))
        << fixed.Output();
    EXPECT_TRUE(greets(port));
    fixed.Signal(SIGTERM);
    EXPECT_EQ(fixed.Wait(), 0);
}

// Each line of a daemon's output starts with the local time, unless its
// output is the journal's stream, which stamps it.
TEST_F(SpAgentProgram, EveryLineCarriesItsTimeUnlessTheJournalStampsIt)
{
    const std::regex stamp(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} )");
    for (const bool journal : {false, true}) {
        const std::string name = journal ? "journal.out" : "file.out";
        // The file is created ahead of the start so that its device and inode numbers can be read
        // for JOURNAL_STREAM.
        std::ofstream(hd::DataPath(name)).close();
        struct stat st {};
        ASSERT_EQ(::stat(hd::DataPath(name).c_str(), &st), 0);
        // systemd gives this variable as "device:inode" of the journal's stream. Naming the output
        // file itself makes the program take its output for the journal.
        if (journal)
            setenv("JOURNAL_STREAM", (std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino)).c_str(), 1);
        hdtest::DataRootProgram program;
        ASSERT_TRUE(program.Start(SPAGENT_PROGRAM, {"--bind", "127.0.0.1", "--port", std::to_string(port)}, name, "1"));
        // The child got its copy of the environment at the start; removing the variable here keeps
        // it from programs started later.
        unsetenv("JOURNAL_STREAM");
        ASSERT_TRUE(program.WaitForOutput("spagent: ready on port ")) << program.Output();
        program.Signal(SIGTERM);
        EXPECT_EQ(program.Wait(), 0);
        std::istringstream lines(program.RawOutput());
        int count = 0;
        for (std::string line; std::getline(lines, line); ++count) {
            // The stamp takes 24 characters: 10 for the date, a space, 12 for the time with
            // milliseconds and a space. A shorter line is passed whole and does not match.
            const bool hasStamp = std::regex_match(line.substr(0, 24), stamp);
            EXPECT_EQ(hasStamp, !journal) << line;
        }
        // The ready and stopped lines make at least two; without this check an empty output would
        // pass the loop unexamined.
        EXPECT_GE(count, 2) << program.RawOutput();
    }
}

} // namespace

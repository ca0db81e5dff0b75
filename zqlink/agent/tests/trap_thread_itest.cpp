// The SNMP trap thread against net-snmp's snmptrapd on a loopback port: the
// traps it makes of event codes, and what it logs.
#include "support/AgentLogLines.h"

#include "platform/eventlog/EventLog.h"
#include "platform/net/Resolver.h"
#include "platform/net/Winsock.h"
#include "testsupport/ClockSteps.h"
#include "testsupport/EventPeers.h"
#include "testsupport/Programs.h"
#include "testsupport/TestHome.h"
#include "zqlink/agent/MOLocalAgent.h"
#include "zqlink/agent/SnmpTrapSender.h"
#include "zqlink/agent/TrapGeneratorThread.h"
#include "zqlink/controller/AgentLog.h"
#include "zqlink/remote/ClientHostList.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <sys/socket.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

const char* const kEnterprise = ".1.3.6.1.4.1.32473.2.15.24.2.2";

using hdtest::WaitFor;


// Each test gets its own snmptrapd on a free port, an empty event log and a client list with one
// manager. The trap thread isn't started here, because some tests need it unstarted or failing.
class TrapThread : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(hdtest::SnmpTrapd::Program().empty()) << "snmptrapd is not installed (scripts/install-deps)";
        // The tests of one program share the data root: each starts with an
        // empty event log.
        std::error_code ec;
        // With the error code given, a log that doesn't exist yet raises no exception.
        std::filesystem::remove(hd::eventlog::EventLogPath(), ec);
        resolver = std::make_shared<hd::net::TableResolver>("agenthost");
        resolver->AddHost("agenthost", "127.0.0.1");
        resolver->AddHost("manager", "127.0.0.1");
        hd::net::SetResolver(resolver);
        SetLogOptions(kLogToEventLog);
        // Traps travel over UDP, so the free port is looked for among datagram ports.
        const std::uint16_t port = hdtest::FreeLoopbackPort(SOCK_DGRAM);
        ASSERT_TRUE(trapd.Start(port, hdtest::TestHome() / "snmptrapd")) << trapd.Log();
        SnmpTrapSetPort(port);
        // The temporary stream closes at the end of this statement, before the list is read back.
        // The result 1 is the one line written.
        std::ofstream(ClientListPath()) << "manager|2|0\n";
        ASSERT_EQ(ReadClientHostList(), 1);
    }

    void TearDown() override
    {
        // The thread goes before the sender it uses is closed. The port, the log options and the
        // resolver are process-wide, so they are put back for the next test; 162 is the standard
        // SNMP trap port.
        thread.reset();
        SnmpTrapClose();
        SnmpTrapSetPort(162);
        SetLogOptions(0);
        hd::net::SetResolver(nullptr);
    }

    void Start()
    {
        MOStatusHandle status;
        thread = std::make_unique<TrapGeneratorThread>(status);
        ASSERT_TRUE(status.IsEmpty());
        ASSERT_TRUE(thread->Start());
    }

    std::shared_ptr<hd::net::TableResolver> resolver;
    hdtest::SnmpTrapd trapd;
    std::unique_ptr<TrapGeneratorThread> thread;
};

TEST_F(TrapThread, EventCodesBecomeTrapsOfTheirCategoryAndSeverity)
{
    Start();
    // The expected numbers fit a category times 128 plus a severity: 514 is 4*128+2 and 642 is
    // 5*128+2, while the informational 512 and 768 are 4*128 and 6*128 with nothing added. The two
    // codes without a trap stand between the others, so a trap wrongly made of one would shift
    // those after it.
    const struct {
        std::int32_t code;
        int specific; // -1: no trap
        const char* words;
    } cases[] = {
        {146, -1, nullptr},
        {1, 512, "Physical Device Event - Informational"},
        {262, -1, nullptr},
        {8, 514, "Physical Device Event - Error"},
        {148, 642, "Virtual Device Event - Error"},
        {273, 768, "Subsystem Event - Informational"},
    };
    for (const auto& c : cases)
        thread->PostTrap(c.code, "\\\\.\\scsi0", ("event " + std::to_string(c.code)).c_str());
    ASSERT_TRUE(trapd.WaitForTraps(4)) << trapd.Log();
    // Four of the six cases make a trap. The wait gives a surplus fifth one time to arrive before
    // the count is checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto traps = trapd.Traps();
    ASSERT_EQ(traps.size(), 4u) << trapd.Log();
    // Advances only for cases that make a trap, which pairs the traps with the cases in posting
    // order.
    std::size_t at = 0;
    for (const auto& c : cases) {
        if (c.specific < 0)
            continue;
        const auto& trap = traps[at++];
        EXPECT_EQ(trap.community, "public");
        EXPECT_EQ(trap.agentAddress, "127.0.0.1");
        EXPECT_EQ(trap.enterprise, kEnterprise);
        EXPECT_EQ(trap.specific, c.specific) << c.code;
        // Asserted, not just expected: the at() calls below would throw if a binding were absent.
        ASSERT_EQ(trap.order, (std::vector<std::string>{std::string(kEnterprise) + ".1", std::string(kEnterprise) + ".2",
                                                         std::string(kEnterprise) + ".3"}));
        // The parsed value is the plain \\.\scsi0; only the daemon's log, checked at the end,
        // doubles the backslashes.
        EXPECT_EQ(trap.bindings.at(std::string(kEnterprise) + ".1"), "\\\\.\\scsi0");
        EXPECT_EQ(trap.bindings.at(std::string(kEnterprise) + ".2"), c.words);
        EXPECT_EQ(trap.bindings.at(std::string(kEnterprise) + ".3"), "event " + std::to_string(c.code));
    }
    // Plain successes log nothing; the codes without a trap neither.
    EXPECT_TRUE(AgentLogLines().empty());
    // snmptrapd logs the escaped text, as managers see it.
    EXPECT_NE(trapd.Log().find("STRING: \"\\\\\\\\.\\\\scsi0\""), std::string::npos) << trapd.Log();
}

TEST_F(TrapThread, ASenderThatStopsAndStartsAgainIsToldOnce)
{
    Start();
    const std::string noLonger = "Helmdeck SNMP Trap generating agent is no longer running";
    const std::string failed = "Helmdeck SNMP Trap failed : Trap Agent not running, unable to send traps";
    const std::string restarted = "Helmdeck SNMP Trap generating agent has been restarted";

    // Closes the sender behind the running thread's back, so the thread finds out only when it
    // handles the next request.
    SnmpTrapClose();
    thread->PostTrap(1, "a", "b");
    // Each post waits for its line before the next goes out. The first failure logs that the agent
    // stopped, the second that a trap failed.
    ASSERT_TRUE(WaitFor([&] { return AgentLogLines().size() == 1; }));
    thread->PostTrap(1, "a", "b");
    ASSERT_TRUE(WaitFor([&] { return AgentLogLines().size() == 2; }));
    EXPECT_EQ(AgentLogLines(), (std::vector<std::string>{noLonger, failed}));
    EXPECT_FALSE(thread->IsAgentRunning());

    std::int32_t detail = 0;
    ASSERT_EQ(SnmpTrapOpen(&detail), kSnmpTrapDone);
    // Two traps go out after the reopening, but the restart may be logged only once: three lines
    // in all, not four.
    thread->PostTrap(1, "a", "b");
    thread->PostTrap(2, "a", "b");
    ASSERT_TRUE(trapd.WaitForTraps(2)) << trapd.Log();
    ASSERT_TRUE(WaitFor([&] { return thread->QueuedCount() == 0; }));
    // The queue can be empty while the last request is still being handled, so a late extra line
    // gets time to show up.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(AgentLogLines(), (std::vector<std::string>{noLonger, failed, restarted}));
    EXPECT_TRUE(thread->IsAgentRunning());
}

TEST_F(TrapThread, ATrapBeyondWhatManagersMustAcceptIsSentAndLogged)
{
    Start();
    // 325 characters push the packet over the size managers must accept, yet it still fits the
    // send buffer; the 1400 used below don't fit.
    thread->PostTrap(1, std::string(325, 'x').c_str(), "ok");
    ASSERT_TRUE(trapd.WaitForTraps(1)) << trapd.Log();
    ASSERT_TRUE(WaitFor([&] { return AgentLogLines().size() == 1; }));
    EXPECT_EQ(AgentLogLines()[0], "Helmdeck SNMP Trap sent, but SNMP Trap packet is larger than what a SNMP NMS system "
                                "is required to accept. Packet may not be accepted.");
    // The long text arrives whole: the warning doesn't mean it was cut.
    EXPECT_EQ(trapd.Traps()[0].bindings.at(std::string(kEnterprise) + ".1"), std::string(325, 'x'));

    // One that does not fit the buffer is not sent; the failure is logged.
    thread->PostTrap(1, std::string(1400, 'x').c_str(), "ok");
    ASSERT_TRUE(WaitFor([&] { return AgentLogLines().size() == 2; }));
    EXPECT_EQ(AgentLogLines()[1], "Helmdeck SNMP Trap failed : Packet is too small to contain all trap encoded information");
    // The failure line shows that the second request has been handled, so the trap count can be
    // checked without a further wait.
    EXPECT_EQ(trapd.Traps().size(), 1u);
}

TEST_F(TrapThread, AFullQueueDropsRequestsWithOneLinePerRun)
{
    std::ofstream(ClientListPath()) << "manager|0|2\n"; // no destination: nothing goes out
    ASSERT_EQ(ReadClientHostList(), 1);
    MOStatusHandle status;
    // Built but not started: nothing drains the queue, so its limit is reached whatever the
    // timing.
    thread = std::make_unique<TrapGeneratorThread>(status);
    for (int i = 0; i < 1030; ++i)
        thread->PostTrap(1, "a", "b");
    // The posts beyond the limit are dropped, and the whole run of them leaves a single log line.
    EXPECT_EQ(thread->QueuedCount(), AgentOutputThread::kMaxQueued);
    EXPECT_EQ(AgentLogLines(), std::vector<std::string>{"Unable to generate SNMP trap, request for SNMP trap failed"});

    ASSERT_TRUE(thread->Start());
    ASSERT_TRUE(WaitFor([&] { return thread->QueuedCount() == 0; }));
    thread->PostTrap(1, "a", "b");
    // Once drained, the queue takes requests again, and an accepted one adds no line.
    EXPECT_EQ(AgentLogLines().size(), 1u);
    // The thread stops at once with requests still waiting.
    for (int i = 0; i < 1024; ++i)
        thread->PostTrap(1, "a", "b");
    // Destroying the thread must not work through the requests still queued; the limit is in the
    // test clock's milliseconds.
    EXPECT_LT(hdtest::ClockTakenBy([&] { thread.reset(); }), 5000u) << "a send's wait was waited out";
}

TEST_F(TrapThread, AFailedOpenIsReportedWithItsReasonAndNoThreadRuns)
{
    // With the sender closed, the constructor has to open it afresh and meets the name failure set
    // next.
    SnmpTrapClose();
    resolver->FailName("agenthost", WSAHOST_NOT_FOUND);
    MOStatusHandle status;
    TrapGeneratorThread failed(status);
    ASSERT_TRUE(status.HasError());
    EXPECT_EQ(status.GetCategory(), kMOStatusSystem);
    EXPECT_EQ(status.Get()->GetCode(), kTrapDetailHostAddress);
    EXPECT_STREQ(status.Get()->GetMessage().Data(), "Unable to obtain IP address of specified host");
    // The object exists even after a failed open, so callers must look at the status or ask it
    // whether the agent runs.
    EXPECT_FALSE(failed.IsAgentRunning());

    // The same failure through the local agent: it answers false and keeps no half-made generator.
    CMOLocalAgent agent;
    MOStatusHandle started;
    EXPECT_FALSE(agent.StartTrapGenerator(started));
    EXPECT_EQ(started.GetCategory(), kMOStatusSystem);
    EXPECT_EQ(agent.GetTrapGenerator(), nullptr);
}

} // namespace

// The agent side's logs: the switches, the event ids and types of the "HMZQ"
// records, and the controller's event log file with its enable marker.
#include "platform/eventlog/EventLog.h"
#include "platform/net/Winsock.h"
#include "zqlink/controller/AgentLog.h"
#include "testsupport/Programs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// Keeps the agent's own records and leaves out those of other sources. The order is that of
// ReadEventLog, and the tests count on it being oldest first when they take back() as the newest
// record.
std::vector<hd::eventlog::EventRecord> Records()
{
    std::vector<hd::eventlog::EventRecord> mine;
    for (auto& r : hd::eventlog::ReadEventLog())
        if (r.source == kAgentEventSource)
            mine.push_back(r);
    return mine;
}

using hdtest::ReadFile;

// Each test starts with an empty event log and no sense report folder, and
// leaves neither for the next.
class AgentLog : public ::testing::Test {
protected:
    void SetUp() override { RemoveLogs(); }
    void TearDown() override
    {
        // The switches outlive a test, so they go back to 0 here; otherwise the next test would
        // start with the event log on.
        SetLogOptions(0);
        RemoveLogs();
    }
    static void RemoveLogs()
    {
        // The error_code overloads do not throw, so files that were never made are no problem. The
        // code itself is ignored.
        std::error_code ec;
        fs::remove(hd::eventlog::EventLogPath(), ec);
        fs::remove_all(SenseEventLogFolder(), ec);
    }
};

TEST_F(AgentLog, OnlySwitchBitZeroWritesTheEventLog)
{
    struct Case {
        std::uint32_t switches;
        bool written;
    };
    const Case cases[] = {{0, false}, {kLogToNothing, false}, {kLogToEventLog, true},
                          {kLogToEventLog | kLogToNothing, true}};
    // The log is not cleared between the cases, so the expected count adds up: 0, 0, 1 and then 2
    // records.
    std::size_t expected = 0;
    for (const Case& c : cases) {
        SetLogOptions(c.switches);
        LogMessage("a line\twith a tab");
        expected += c.written ? 1 : 0;
        const auto records = Records();
        ASSERT_EQ(records.size(), expected) << c.switches;
        if (c.written) {
            EXPECT_EQ(records.back().eventId, kLogMessageEventId);
            EXPECT_EQ(records.back().type, EVENTLOG_INFORMATION_TYPE);
            ASSERT_EQ(records.back().strings.size(), 1u);
            EXPECT_EQ(records.back().strings[0], "a line\twith a tab");
        }
    }
}

TEST_F(AgentLog, ControllerEventsAreTypedBySeverity)
{
    SetLogOptions(kLogToEventLog);
    LogControllerEvent("info", 0);
    LogControllerEvent("warning", 1);
    LogControllerEvent("alarm", 2);
    const auto records = Records();
    ASSERT_EQ(records.size(), 3u);
    // The index is the severity passed above, so record i must have type i.
    const WORD types[] = {EVENTLOG_INFORMATION_TYPE, EVENTLOG_WARNING_TYPE, EVENTLOG_ERROR_TYPE};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(records[i].eventId, kControllerEventId);
        EXPECT_EQ(records[i].type, types[i]);
    }
}

// Port 3 on this host must give "ZQ410Events_<host>_scsi3.log". The rejected names each break one
// part of the form: no number, no colon, text after the colon, a sign, no prefix or a leading
// zero.
TEST_F(AgentLog, TheFileOfAControllerIsNamedByHostAndPort)
{
    // Zero-filled and passed one byte short, so the name is terminated even if it fills the space.
    char host[256] = {};
    ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
    const fs::path file = SenseEventLogFile("\\\\.\\scsi3:");
    EXPECT_EQ(file.parent_path(), SenseEventLogFolder());
    EXPECT_EQ(file.filename().string(), std::string("ZQ410Events_") + host + "_scsi3.log");
    EXPECT_EQ(SenseEventLogFolder().filename(), "QELMSupLogs");
    EXPECT_EQ(SenseEventLogFolder().parent_path().filename(), "SYSTEM32");
    // Names that are no port name give no file.
    for (const char* name : {"", "\\\\.\\scsi:", "\\\\.\\scsi1", "\\\\.\\scsi1:x", "\\\\.\\scsi-1:", "scsi1:",
                             "\\\\.\\scsi01:"})
        EXPECT_TRUE(SenseEventLogFile(name).empty()) << name;
}

TEST_F(AgentLog, SenseReportsGoToTheFileWhileTheMarkerIsThere)
{
    SetLogOptions(kLogToEventLog);
    const fs::path file = SenseEventLogFile("\\\\.\\scsi0:");
    // There is no marker yet, so this report must reach the event log but make no file.
    LogSenseEvent("\\\\.\\scsi0:", "first\n\n");
    EXPECT_FALSE(fs::exists(file));

    // The folder has to exist first, since ofstream does not create directories.
    fs::create_directories(SenseEventLogFolder());
    std::ofstream(SenseEventLogMarker()).put('\n');
    LogSenseEvent("\\\\.\\scsi0:", "second\n\n");
    LogSenseEvent("\\\\.\\scsi0:", "third\n\n");
    EXPECT_EQ(ReadFile(file), "second\n\nthird\n\n");

    // The marker is looked at on every call: removing it stops further writing but leaves the file
    // as it is.
    fs::remove(SenseEventLogMarker());
    LogSenseEvent("\\\\.\\scsi0:", "fourth\n\n");
    EXPECT_EQ(ReadFile(file), "second\n\nthird\n\n");

    // Every report reached the event log.
    const auto records = Records();
    // All four count, the first and the fourth included, which were logged without the marker.
    ASSERT_EQ(records.size(), 4u);
    for (const auto& r : records)
        EXPECT_EQ(r.eventId, kSenseReportEventId);
    EXPECT_EQ(records[1].strings.at(0), "second\n\n");
}

// The switches are not set here, so the test relies on their being 0 at the start. The marker
// alone decides about the file.
TEST_F(AgentLog, TheFileIsKeptEvenWithTheEventLogOff)
{
    fs::create_directories(SenseEventLogFolder());
    std::ofstream(SenseEventLogMarker()).put('\n');
    LogSenseEvent("\\\\.\\scsi1:", "report\n\n");
    EXPECT_EQ(ReadFile(SenseEventLogFile("\\\\.\\scsi1:")), "report\n\n");
    EXPECT_TRUE(Records().empty());
}

} // namespace

// Sense reports of a local controller over the in-process emulator: the
// report's forms, the error-log pass into the event log, and the pollers that
// run the passes and status refreshes and stop with their controller.
#include "support/AgentLogLines.h"
#include "support/LoopbackAgentHost.h"

#include "platform/eventlog/EventLog.h"
#include "platform/net/Resolver.h"
#include "platform/scsi/HostDisk.h"
#include "platform/scsi/ScsiPort.h"
#include "platform/win32/Clock.h"
#include "sim/zq410/Zq410Emulator.h"
#include "zqlink/agent/MOFactory.h"
#include "zqlink/controller/AgentLog.h"
#include "zqlink/controller/ControllerOpcodes.h"
#include "zqlink/controller/SenseDataRecord.h"
#include "zqlink/model/MOAgent.h"
#include "zqlink/remote/MOSocketServer.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <array>
#include <chrono>
#include <memory>
#include <thread>
#include <string>
#include <vector>

using hd::zq410::Emulator;

namespace {

// The colon is part of the port name. The report puts its own colon after the name, which is why
// the expected first line ends in "scsi0::".
const char* kPort0 = "\\\\.\\scsi0:";

std::string Text(const FNCString& s) { return std::string(s.Data(), s.Length()); }

// Filtering by event id leaves other agent log lines out, so the tests can count reports exactly.
std::vector<std::string> SenseReports() { return AgentLogLines(kSenseReportEventId); }

// The report without its "Entry retrieved on:" line, which holds the time.
std::string WithoutTime(const std::string& report)
{
    // Swaps the time for "<time>" and keeps the line break, so the rest of a report can be
    // compared literally. A report without the line comes back unchanged and then fails the
    // comparison visibly.
    const std::string head = "Entry retrieved on: ";
    const auto at = report.find(head);
    if (at == std::string::npos)
        return report;
    const auto end = report.find('\n', at);
    return report.substr(0, at) + head + "<time>" + report.substr(end);
}

class SenseReport : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The tests of one program share the data root: each starts with an
        // empty event log.
        std::error_code ec;
        std::filesystem::remove(hd::eventlog::EventLogPath(), ec);
        MOStatusHandle status;
        // The loopback host and the emulator's port have to be there before Open, because creating
        // the controller already talks to the port.
        StartLoopbackAgentHost(resolver, status);
        ASSERT_TRUE(status.IsEmpty());
        emu = std::make_shared<Emulator>();
        hd::scsi::RegisterPort(0, emu);
        SetLogOptions(kLogToEventLog);
    }

    void TearDown() override
    {
        // The controller is released first, while the emulator's port and the loopback host it
        // uses still exist. The poller starter is then cleared so that controllers of later tests
        // start no pollers.
        controller = nullptr;
        SetControllerPollerStarter(nullptr);
        SetLogOptions(0);
        hd::scsi::UnregisterPort(0);
        hd::scsi::ClearHostDisks();
        StopLoopbackAgentHost();
    }

    // Not part of SetUp, because some tests must first set the emulator's next sequence number or
    // the poller starter for it to count from the start.
    void Open()
    {
        MOStatusHandle status;
        controller = CreateController(kPort0, &agent, status);
        ASSERT_NE(controller, nullptr);
    }

    // The report of one entry for (channel, target) with the sense key, ASC
    // and ASCQ given, as the error-log pass logs it.
    std::string ReportOf(int channel, int target, std::uint8_t key, std::uint8_t asc, std::uint8_t ascq)
    {
        // 0xF0 is the error code 70 with the valid bit, 0x80, on top. Bytes 3 to 6 appear in the
        // report as Information "01 00 00 04" and bytes 8 to 11 as Cmd-specific Information "AB 00
        // 00 00".
        std::array<std::uint8_t, 14> sense{};
        sense[0] = 0xF0;
        sense[2] = key;
        sense[3] = 0x01;
        sense[6] = 0x04;
        sense[8] = 0xAB;
        sense[12] = asc;
        sense[13] = ascq;
        emu->InjectEvent(channel, target, sense);
        // Taken before the pass, so the check below asks for exactly one new report. It also shows
        // that a pass does not log again the entries that earlier calls injected.
        const std::size_t before = SenseReports().size();
        RetrieveErrorLogEntries(*controller, *controller->GetDevice());
        const auto reports = SenseReports();
        EXPECT_EQ(reports.size(), before + 1);
        return reports.empty() ? std::string() : reports.back();
    }

    std::shared_ptr<hd::net::TableResolver> resolver;
    std::shared_ptr<Emulator> emu;
    CMOAgent agent;
    FNRef<CMOSocketControllerServer> controller;
};

TEST_F(SenseReport, ARemovedDrivesReportWhole)
{
    Open();
    // ASC 80 with ASCQ 3 under sense key 9 selects the drive-killed form, which ends in one
    // sentence of interpretation instead of the list of sense fields.
    const std::string report = WithoutTime(ReportOf(1, 3, 9, 0x80, 3));
    MOStatusHandle s;
    EXPECT_EQ(report, "Sense data record 0 from ZQ410 controller \\\\.\\scsi0::\n"
                      "Entry retrieved on: <time>\n"
                      "\tController type:\t" + Text(controller->GetControllerType(s)) + "\n"
                      "\tNumber of channels:\t3\n"
                      "\tFirmware revision:\t" + Text(controller->GetFirmwareRevision(s)) + "\n"
                      "Affected physical disk characteristics:\n"
                      "\tChannel:\t\t1\n"
                      "\tTarget:\t\t\t3\n"
                      "\tDisk name:\t\tHX-3400W        \n"
                      "\tFirmware revision:\t4.12\n"
                      "\tWide\\Narrow:\t\tWide\n"
                      "Logical drives that span this disk:\n"
                      "\tRedundant:\t\tNone associated with this physical device.\n"
                      "\tNon-Redundant:\t\tNone associated with this physical device.\n"
                      "Sense record data interpretation:\n"
                      "\tDrive killed because it was removed. (ASC / ASCQ = 80 / 03)\n"
                      "\n\n");
    // The time line is asctime's: "Www Mmm dd hh:mm:ss yyyy\n".
    const std::string full = SenseReports().back();
    const auto at = full.find("Entry retrieved on: ");
    ASSERT_NE(at, std::string::npos);
    // Twenty characters of heading and twenty-four of time: asctime gives 3 + 1 + 3 + 1 + 2 + 1 +
    // 8 + 1 + 4 before its own line break, so the line break is found 44 characters on.
    EXPECT_EQ(full.find('\n', at) - at, std::string("Entry retrieved on: ").size() + 24);
}

TEST_F(SenseReport, TheReportsForms)
{
    // The first entry's sequence number is 0x8000.
    emu->SetNextEventSequence(0x8000);
    // Opened only after the sequence number is set. Read as a signed 16-bit value, 0x8000 is
    // -32768, the number the first case looks for.
    Open();
    MOStatusHandle s;
    // A mirrored-stripe drive and a stripe over (0,0), (0,1) and (1,0).
    CMOLogDrive* raid6 = controller->CreateDriveGroup(
        {controller->FindPhyDevice(0, 0), controller->FindPhyDevice(0, 1), controller->FindPhyDevice(1, 0)}, 6, 100, 3,
        s);
    ASSERT_NE(raid6, nullptr);
    const CMOPartitionList group = controller->GetDriveGroups(s).First()->GetPartitions(s);
    // Creating the first drive leaves the group with two partitions. The second one takes the
    // stripe, so each disk of the group carries one redundant and one non-redundant drive.
    ASSERT_EQ(group.Entries(), 2u);
    CMOLogDrive* raid0 = controller->CreateLogDrive(CMOPartitionList{group[1]}, 0, 100, 3, s);
    ASSERT_NE(raid0, nullptr);
    ASSERT_TRUE(s.IsEmpty());
    // The names are read from the drives, so the expected text does not depend on how the
    // controller names them.
    const std::string raid6Name = Text(raid6->GetName(s));
    const std::string raid0Name = Text(raid0->GetName(s));

    // Every piece in `present` must occur in the report and no piece in `absent` may, so a case
    // checks only the lines it is about.
    struct Case {
        const char* what;
        int channel, target;
        std::uint8_t key, asc, ascq;
        std::vector<std::string> present;
        std::vector<std::string> absent;
    };
    const std::string none = "None associated with this physical device.";
    // The drive-killed case must stay first, because the sequence number set above belongs to the
    // first entry injected. The second case differs from it only in the ASCQ, 13 (0D) instead of
    // 3, and must fall back to the sense fields. The last three cases tell apart an empty slot
    // ("Not available."), a device without drives ("None associated") and a device whose drives
    // are found through its group.
    const Case cases[] = {
        {"drive killed, ASCQ 3; the sequence number is signed", 1, 3, 9, 0x80, 3,
         {"Sense data record -32768 from ZQ410 controller \\\\.\\scsi0::\n",
          "Affected physical disk characteristics:\n",
          "Sense record data interpretation:\n\tDrive killed because it was removed. (ASC / ASCQ = 80 / 03)\n\n\n"},
         {"SCSI Sense data"}},
        {"ASCQ 13 is no drive-killed entry", 1, 3, 9, 0x80, 13,
         {"Reporting physical disk characteristics:\n", "SCSI Sense data (all values in hexadecimal):\n",
          "\tSense key:\t\t\t09\t\tVENDOR-SPECIFIC\n", "\tASC / ASCQ:\t\t\t80 / 0D\n\n\n"},
         {"interpretation"}},
        {"the sense fields", 1, 3, 3, 0x11, 0x00,
         {"\tError code:\t\t\t70\n", "\tValid bit:\t\t\t1\n", "\tILI:\t\t\t\t0\n", "\tEOM:\t\t\t\t0\n",
          "\tFilemark:\t\t\t0\n", "\tInformation:\t\t\t01 00 00 04 \n", "\tCmd-specific Information:\tAB 00 00 00 \n",
          "\tASC / ASCQ:\t\t\t11 / 00\t\tUnrecovered read error\n"},
         {}},
        {"29/02", 1, 3, 6, 0x29, 0x02, {"\tASC / ASCQ:\t\t\t29 / 02\t\tSCSI bus reset occurred\n"}, {}},
        {"5C/02", 1, 3, 6, 0x5C, 0x02, {"\tASC / ASCQ:\t\t\t5C / 02\t\tSpindles not synchronized\n"}, {}},
        {"a slot without a device", 2, 5, 4, 0x44, 0,
         {"\tChannel:\t\t2\n\tTarget:\t\t\t5\n"
          "\tDisk name:\t\tNot available.\n\tFirmware revision:\tNot available.\n"
          "\tWide\\Narrow:\t\tNot available.\nLogical drives that span this disk:\n"
          "\tRedundant:\t\tNot available.\n\tNon-Redundant:\t\tNot available.\n"},
         {}},
        {"a device with no drives", 1, 3, 4, 0x44, 0, {"\tRedundant:\t\t" + none + "\n\tNon-Redundant:\t\t" + none + "\n"}, {}},
        {"a drive-group member, found through its group", 0, 0, 4, 0x44, 0,
         {"\tDisk name:\t\tHX-3400W        \n", "\tRedundant:\t\t" + raid6Name + "\n\tNon-Redundant:\t\t" + raid0Name + "\n"},
         {"Not available."}},
    };
    for (const Case& c : cases) {
        const std::string report = ReportOf(c.channel, c.target, c.key, c.asc, c.ascq);
        for (const std::string& piece : c.present)
            EXPECT_NE(report.find(piece), std::string::npos) << c.what << ": no\n" << piece << "\nin\n" << report;
        for (const std::string& piece : c.absent)
            EXPECT_EQ(report.find(piece), std::string::npos) << c.what << ": " << piece;
    }
}

TEST_F(SenseReport, TheTables)
{
    EXPECT_EQ(Text(SenseKeyName(0)), "NO SENSE");
    EXPECT_EQ(Text(SenseKeyName(15)), "RESERVED");
    // A sense key has four bits, so 15 is the last one with a name. A larger number gives an empty
    // text.
    EXPECT_EQ(Text(SenseKeyName(16)), "");
    EXPECT_EQ(Text(AscAscqText(0x22, 0)), "Illegal function (should use 20 00, 24 00, or 26 00");
    EXPECT_EQ(Text(AscAscqText(0x11, 0x0C)), "Unrecovered read error - recommend rewrite the data");
    // 80/03 has no text in this table; the sentence for that pair appears only in the drive-killed
    // form of the report.
    EXPECT_EQ(Text(AscAscqText(0x80, 0x03)), "");
    EXPECT_EQ(Text(DriveKilledText(9)), "\tDrive killed because of \"kill drive\" command from system. ");
    // The empty text for 13 agrees with the forms test, where 80/0D is not reported as a killed
    // drive.
    EXPECT_EQ(Text(DriveKilledText(13)), "");
}

TEST_F(SenseReport, ARecordIsLoggedOnceAndNotWithoutAController)
{
    Open();
    ControllerEventLogEntry entry;
    SenseDataRecord lone;
    lone.SetEntry(entry);
    MOStatusHandle s;
    // Without a controller Log writes nothing, and the record stays valid, so nothing is lost by
    // the early call.
    lone.Log(s);
    EXPECT_TRUE(lone.IsValid());
    EXPECT_TRUE(SenseReports().empty());

    SenseDataRecord record;
    record.SetController(controller.Get());
    record.SetEntry(entry);
    record.Log(s);
    // Writing the report makes the record invalid, and that is what turns the second Log into a
    // call without effect.
    EXPECT_FALSE(record.IsValid());
    record.Log(s);
    EXPECT_EQ(SenseReports().size(), 1u);

    // A report that fails is not logged and stays valid.
    SenseDataRecord failing;
    failing.SetController(controller.Get());
    failing.SetEntry(entry);
    // The status already holds an error when it is passed in, which is enough to make Log fail
    // before anything is written.
    MOStatusHandle held(new MOStatus(kMOStatusFramework));
    failing.Log(held);
    EXPECT_TRUE(failing.IsValid());
    EXPECT_EQ(SenseReports().size(), 1u);
}

TEST_F(SenseReport, PollersRunOnTheClockAndStopWithTheirController)
{
    // Created before the controller, so that the pollers sleep on the stepped clock from their
    // first wait on.
    hd::win32::ManualClock clock;
    // The starter has to be set before Open, because the pollers are started while the controller
    // is being created.
    SetControllerPollerStarter(StartControllerPollers);
    Open();
    ASSERT_TRUE(controller->PollersRunning());
    // Both pollers must be asleep before the clock moves. One that went to sleep after a step
    // would count its time from the later moment and miss the times checked below.
    ASSERT_TRUE(clock.WaitForSleepers(2));
    emu->InjectEvent(1, 3, {0x70, 0, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80, 3});
    // Opening the controller sends commands too. They are cleared so that the counts below show
    // only what the pollers send.
    emu->ClearCommands();

    // One millisecond short of the error-log pass; the report must not be there yet.
    clock.Advance(12999);
    EXPECT_TRUE(SenseReports().empty());
    clock.Advance(1);
    // The error-log pass comes at 13000 ms.
    for (int i = 0; i < 500 && SenseReports().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The poller works on its own thread, so the loop above gives it up to 500 times 10 ms, five
    // real seconds, before the result is checked.
    EXPECT_EQ(SenseReports().size(), 1u);
    // Both asleep again means that the pass is finished. Only then does a count of zero enquiries
    // show that the error-log pass does no status refresh.
    ASSERT_TRUE(clock.WaitForSleepers(2));
    EXPECT_EQ(emu->CountOf(kCmdEnquiry), 0u);

    // The status refresh at 20000 ms reads the controller.
    clock.Advance(7000);
    // 13000 and 7000 make the 20000 ms at which the refresh is due. Its enquiry comes from another
    // thread, hence the same wait in real time.
    for (int i = 0; i < 500 && emu->CountOf(kCmdEnquiry) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_GT(emu->CountOf(kCmdEnquiry), 0u);
    ASSERT_TRUE(clock.WaitForSleepers(2));

    // The controller goes while both sleep: they wake and end without the
    // clock moving on.
    controller = nullptr;
    // Checked at once and without a waiting loop, so releasing the controller must itself have
    // woken both pollers and waited for them to leave their sleep.
    EXPECT_EQ(clock.Sleepers(), 0);
}

} // namespace

/*
 * Drives ControllerDevice through a simulated controller and checks what it returns, which
 * commands it sends and what it keeps after a failure. Calls run from the device object through
 * port 0 into Tap, which logs them and may fail them, and on to the Emulator, which holds the
 * controller's state. A test calls Start first, puts the emulator into the wanted state, then
 * calls Open, or constructs the device itself where start-up is expected to fail. Open empties
 * both command logs, so later counts leave out the start-up traffic. Table tests that call Start
 * once per case release the device and unregister port 0 before the next case.
 */
#include "zqlink/controller/ControllerDevice.h"

#include "platform/scsi/ScsiPort.h"
#include "platform/win32/Clock.h"
#include "sim/zq410/Zq410Emulator.h"
#include "zqlink/controller/ControllerCommandError.h"
#include "zqlink/controller/ControllerOpcodes.h"

#include <gtest/gtest.h>

#include <array>

#include <algorithm>
#include <cstring>
#include <functional>
#include <mutex>

using hd::zq410::DeviceSpec;
using hd::zq410::Emulator;
using hd::zq410::EmulatorOptions;

namespace {

// Sits between the device object and the emulator: notes every pass-through
// address and can fail chosen calls.
class Tap : public hd::scsi::MiniportTarget {
public:
    // channel, target and cdb have meaning for a direct CDB call. For other opcodes channel and
    // target stay -1, so such a call cannot match a real slot.
    struct Call {
        std::uint8_t opcode;
        std::uint8_t param0;
        std::uint8_t cdb;
        int channel;
        int target;
    };
    explicit Tap(std::shared_ptr<Emulator> emu) : emu_(std::move(emu)) {}

    BOOL IoControl(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned,
                   DWORD* lastError) override
    {
        // The controller command starts at byte 28 of the input buffer, with its opcode 0x10 bytes
        // into it. The buffer is read without looking at inSize, so the caller must pass a
        // complete request.
        const auto* b = static_cast<const std::uint8_t*>(in);
        Call call{b[28 + 0x10], b[28 + 0x12], 0, -1, -1};
        if (call.opcode == kCmdDirectCdb) {
            // One byte packs the address: 0x25 is channel 2, target 5. The CDB itself starts ten
            // bytes further on, and its first byte is the SCSI operation code.
            call.channel = b[28 + 0x20] >> 4;
            call.target = b[28 + 0x20] & 0x0F;
            call.cdb = b[28 + 0x20 + 10];
        }
        {
            // The lock covers the log entry and the predicate, and is released before the emulator
            // is called. A predicate must not call Calls, Clear or FailWhen, since the mutex is
            // not recursive.
            std::lock_guard<std::mutex> lock(mutex_);
            // Logged before the failure check, so a call that is made to fail still shows up in
            // Calls.
            calls_.push_back(call);
            if (failWhen && failWhen(call)) {
                *lastError = ERROR_GEN_FAILURE;
                // A failed call stops here: the emulator does not see it, so neither its state nor
                // its command list changes.
                return FALSE;
            }
        }
        return emu_->IoControl(code, in, inSize, out, outSize, returned, lastError);
    }

    std::vector<Call> Calls()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Hands out a copy, so a test can walk the list without holding the lock.
        return calls_;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.clear();
    }
    void FailWhen(std::function<bool(const Call&)> f)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The predicate stays in force for later calls until it is replaced; passing nullptr turns
        // the failures off.
        failWhen = std::move(f);
    }

private:
    std::shared_ptr<Emulator> emu_;
    std::mutex mutex_;
    std::vector<Call> calls_;
    std::function<bool(const Call&)> failWhen;
};

class Device : public testing::Test {
protected:
    void SetUp() override { hd::win32::SetTimeScale(1000); }
    // Runs after every test, including those that registered no port or have already unregistered
    // port 0 themselves.
    void TearDown() override { hd::scsi::UnregisterPort(0); }

    // The emulator behind port 0 (through a tap); the device is opened by Open.
    void Start(EmulatorOptions options = {})
    {
        emu = std::make_shared<Emulator>(options);
        // With the manual clock, rebuilds and checks move on through AdvanceClock, so the progress
        // figures below do not depend on how long a test takes to run.
        emu->UseManualClock();
        tap = std::make_shared<Tap>(emu);
        hd::scsi::RegisterPort(0, tap);
    }
    ControllerDevice& Open()
    {
        // An error already in a handle is kept by later commands, so a leftover from an earlier
        // Open would make this one look failed.
        openStatus.Clear();
        device = std::make_unique<ControllerDevice>("\\\\.\\scsi0:", openStatus);
        EXPECT_FALSE(openStatus.HasError()) << (openStatus.Get() ? openStatus.Get()->GetMessage().Data() : "");
        // Start-up sends many commands of its own. Emptying both logs here lets a test count from
        // zero; Start must have run first, or tap and emu are null.
        tap->Clear();
        emu->ClearCommands();
        return *device;
    }
    std::vector<std::uint8_t> Held2() const
    {
        // The record is held in a local, because both pointers below must point into the same
        // living object while the bytes are copied.
        const Config2Record r = device->GetConfig2();
        return {r.Data(), r.Data() + r.Size()};
    }
    std::uint16_t CommandStatus(const MOStatusHandle& s) const
    {
        // Gives 0 for no status and also for a system error, so a 0 alone does not prove success;
        // tests that need that check HasError or the category as well. The cast below is valid
        // because IsCommandError was checked first.
        const MOStatus* st = s.Get();
        if (!st || !st->IsCommandError())
            return 0;
        return static_cast<const ControllerCommandError*>(st)->GetControllerStatus();
    }
    std::uint32_t CommandOpcode(const MOStatusHandle& s) const
    {
        const MOStatus* st = s.Get();
        if (!st || !st->IsCommandError())
            return 0xFFFF;
        // The 0xFFFF returned above for "no command error" lies outside the one-byte opcodes that
        // the tap records, so it cannot be taken for one of them.
        return static_cast<const ControllerCommandError*>(st)->GetOpcode();
    }
    std::size_t Probes(int c, int t)
    {
        std::size_t n = 0;
        // Counts the TEST UNIT READY commands (CDB operation code 0x00) sent to one slot since the
        // tap was last cleared; each match adds 1.
        for (const auto& call : tap->Calls())
            n += call.opcode == kCmdDirectCdb && call.cdb == 0x00 && call.channel == c && call.target == t;
        return n;
    }

    std::shared_ptr<Emulator> emu;
    std::shared_ptr<Tap> tap;
    // Members are destroyed in reverse order, so the device goes before the tap and the emulator
    // that it talks through.
    std::unique_ptr<ControllerDevice> device;
    MOStatusHandle openStatus;
};

} // namespace

// ---------------------------------------------------------------------------
// Construction

TEST_F(Device, AMissingPortIsReportedWithTheOpenError)
{
    MOStatusHandle status;
    // Start was not called and nothing is registered as port 7, so the open fails. The constructor
    // still completes, and the object can be used: its commands report an error instead.
    ControllerDevice d("\\\\.\\scsi7:", status);
    ASSERT_TRUE(status.HasError());
    EXPECT_EQ(status.GetCategory(), kMOStatusSystem);
    EXPECT_EQ(status.Get()->GetCode(), static_cast<int>(ERROR_FILE_NOT_FOUND));
    EXPECT_FALSE(d.IsOpen());
    // Every later command fails with the system error.
    MOStatusHandle later;
    Config2Record r;
    d.ReadConfig2(r, later);
    EXPECT_EQ(later.GetCategory(), kMOStatusSystem);
}

// The device must be inserted before Open, because the constructor itself reads the tables and
// sends the inquiries that the getters answer from.
TEST_F(Device, StartUpReadsTheTablesAndProbesTheInsertedDevices)
{
    Start();
    emu->InsertDevice(2, 5, DeviceSpec{5, 0, true, "VOXEN", "CDR-12", "1.0", 0});
    ControllerDevice& d = Open();
    EXPECT_EQ(d.GetStartupFlag(), 0);
    EXPECT_EQ(d.GetChannelCount(), 3);
    EXPECT_EQ(d.GetTargetsPerChannel(), 7);
    EXPECT_EQ(d.GetFirmwareRevision(), "2.50");
    EXPECT_EQ(d.GetControllerModelName(), "Dorvane");
    EXPECT_EQ(d.GetStripeSize(), 64u);
    EXPECT_EQ(d.GetPeripheralDeviceType(0, 0), 0);
    // Inquiry ids keep their blank padding, 8 characters for the vendor and 16 for the product, so
    // a comparison has to include the blanks.
    EXPECT_EQ(d.GetVendorId(0, 0), "HALVERN ");
    EXPECT_EQ(d.GetProductId(2, 5), "CDR-12          ");
    EXPECT_EQ(d.GetPeripheralDeviceType(2, 5), 5);
    EXPECT_TRUE(d.IsRemovableMedium(2, 5));
    // A slot that never answered.
    EXPECT_EQ(d.GetPeripheralDeviceType(2, 0), 255);
    EXPECT_EQ(d.GetVendorId(2, 0), "");
    EXPECT_FALSE(d.HasWide16Transfer(2, 0));
    EXPECT_EQ(d.GetRebuildDrive(), kNoRebuildDrive);
}

TEST_F(Device, AFailingFirstEnquiryStopsTheStartUp)
{
    Start();
    // The next single call fails, which here is the first one the constructor makes.
    emu->FailCalls(ERROR_GEN_FAILURE, 1);
    MOStatusHandle status;
    ControllerDevice d("\\\\.\\scsi0:", status);
    ASSERT_EQ(status.GetCategory(), kMOStatusSystem);
    EXPECT_EQ(status.Get()->GetCode(), static_cast<int>(ERROR_GEN_FAILURE));
    // The flag is 0 after a complete start-up too, so it does not show by itself that start-up
    // ended at its first call. The channel count of 0 does.
    EXPECT_EQ(d.GetStartupFlag(), 0);
    EXPECT_EQ(d.GetChannelCount(), 0);
}

// A handle that already holds an earlier error neither stops the start-up nor
// makes a retrieval of the event log look failed; the earlier error stays.
TEST_F(Device, AnEarlierErrorInTheHandleStopsNoRead)
{
    Start();
    MOStatusHandle status(new MOStatus(kMOStatusFramework, 7));
    ControllerDevice d("\\\\.\\scsi0:", status);
    EXPECT_EQ(d.GetStartupFlag(), 0);
    EXPECT_EQ(d.GetChannelCount(), 3);
    EXPECT_EQ(d.GetTargetsPerChannel(), 7);
    ASSERT_EQ(status.GetCategory(), kMOStatusFramework);
    EXPECT_EQ(status.Get()->GetCode(), 7);

    // The second round shows that the first one moved the last seen sequence on, although the
    // handle held an error throughout: again exactly one entry is new.
    for (int round = 0; round < 2; ++round) {
        const std::uint16_t seq = emu->InjectEvent(1, 2, {0x70, 0, 4});
        EventLogReply reply;
        std::uint32_t lost = 0;
        EXPECT_EQ(d.RetrieveNewEventLogEntries(reply, lost, status), 1);
        EXPECT_EQ(reply.Entry(0).Sequence(), seq);
        EXPECT_EQ(d.GetLastEventSequence(), seq);
        EXPECT_EQ(status.GetCategory(), kMOStatusFramework);
    }
}

TEST_F(Device, ATableReadFailingAtStartUpLeavesTheStartUpFlagSet)
{
    Start();
    // A forced status answers one command with this opcode; the following one is handled normally
    // again. Loops below therefore force it anew in each pass.
    emu->ForceStatus(kCmdReadConfig2, 2);
    MOStatusHandle status;
    ControllerDevice d("\\\\.\\scsi0:", status);
    EXPECT_EQ(CommandStatus(status), 2);
    // Flag 1 marks a start-up that got past the first enquiry but did not finish, in contrast to
    // the 0 left when that enquiry itself fails.
    EXPECT_EQ(d.GetStartupFlag(), 1);
    EXPECT_EQ(d.GetSystemDriveCount(), 0);
}

// ---------------------------------------------------------------------------
// Rebuild start and progress

TEST_F(Device, RebuildStartChecksTheDeviceState)
{
    // status is what StartRebuild must report and rebuildCommands how many start commands may
    // reach the controller. For an online member the refusal comes from the device object itself,
    // so nothing is sent.
    struct Case {
        const char* name;
        std::function<void(Emulator&)> prepare;
        std::uint16_t status;
        std::size_t rebuildCommands;
    };
    const std::vector<Case> cases = {
        {"dead member (0)", [](Emulator& e) { e.KillDevice(0, 1); }, 0, 1},
        {"write-only member (2)",
         [](Emulator& e) {
             // To reach state 2, a second, short-lived device object on the same port starts a
             // rebuild. A repeated start on such a member must still be accepted.
             e.KillDevice(0, 1);
             e.SetRebuildRate(1);
             MOStatusHandle s;
             ControllerDevice starter("\\\\.\\scsi0:", s);
             starter.StartRebuild(0, 1, s);
             ASSERT_EQ(e.DeviceState(0, 1), 2);
         },
         0, 1},
        {"online member (3)", [](Emulator&) {}, kRefusedRebuildState, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Start();
        ASSERT_EQ(emu->CreateSystemDrive(1, {{0, 0}, {0, 1}}, 1000), 0);
        c.prepare(*emu);
        ControllerDevice& d = Open();
        MOStatusHandle status;
        d.StartRebuild(0, 1, status);
        EXPECT_EQ(CommandStatus(status), c.status);
        if (c.status) {
            // A refusal made without sending still carries the opcode of the command it stands
            // for, so callers can treat both kinds alike.
            EXPECT_EQ(CommandOpcode(status), kCmdStartRebuild);
        }
        // Open has emptied the list, so the start command sent by prepare in the write-only case
        // is not counted.
        EXPECT_EQ(emu->CountOf(kCmdStartRebuild), c.rebuildCommands);
        if (c.rebuildCommands) {
            EXPECT_FALSE(status.HasError());
            EXPECT_EQ(emu->DeviceState(0, 1), 2);
        }
        // Release the device before its port goes, so that the next Start can register a new
        // emulator as port 0.
        device.reset();
        hd::scsi::UnregisterPort(0);
    }
}

// GetRebuildProgress tries the progress command first and, when the controller does not support
// it, asks for the rebuild status. The caller then sees the result of the second command,
// including its error.
TEST_F(Device, RebuildProgressFallsBackToTheRebuildStatus)
{
    Start();
    emu->SetRebuildProgressSupported(false);
    ASSERT_EQ(emu->CreateSystemDrive(5, {{0, 0}, {0, 1}, {0, 2}}, 1000), 0);
    ControllerDevice& d = Open();

    MOStatusHandle idle;
    RebuildStatusRecord r;
    d.GetRebuildProgress(r, idle);
    // For this opcode 0x105 comes back when no rebuild runs. The same number answers
    // kCmdReadConfiguration with another meaning, so a status has to be read together with its
    // opcode.
    EXPECT_EQ(CommandStatus(idle), 0x105);
    EXPECT_EQ(CommandOpcode(idle), kCmdGetRebuildStatus);
    EXPECT_EQ(emu->CountOf(kCmdGetRebuildProgress), 1u);
    EXPECT_EQ(emu->CountOf(kCmdGetRebuildStatus), 1u);

    emu->KillDevice(0, 2);
    emu->SetRebuildRate(1000);
    MOStatusHandle s;
    d.StartRebuild(0, 2, s);
    ASSERT_FALSE(s.HasError());
    emu->AdvanceClock(500); // 500 of 2000 blocks
    MOStatusHandle running;
    d.GetRebuildProgress(r, running);
    EXPECT_FALSE(running.HasError());
    EXPECT_EQ(r.Drive(), 0u);
    // RAID 5 over three members of 1000 blocks holds 2 x 1000 = 2000 blocks. At a rate of 1000 per
    // second, 500 ms rebuild 500 blocks, which leaves 1500 and gives 500 / 2000 = 25 percent.
    EXPECT_EQ(r.DriveSize(), 2000u);
    EXPECT_EQ(r.Remaining(), 1500u);
    EXPECT_EQ(d.GetRebuildProgressPercent(0, running), 25);

    MOStatusHandle other;
    // 0xFF stands for "no percentage". Drive 0 is the one rebuilding, so asking for drive 1 is an
    // error.
    EXPECT_EQ(d.GetRebuildProgressPercent(1, other), 0xFF);
    ASSERT_EQ(other.GetCategory(), kMOStatusSystem);
    // This error has code 0, so a caller has to test the handle and not the code; the text carries
    // the reason.
    EXPECT_EQ(other.Get()->GetCode(), 0);
    EXPECT_STREQ(other.Get()->GetMessage().Data(), "Specified drive not rebuilding");
}

TEST_F(Device, ParityCheckProgress)
{
    Start();
    ASSERT_EQ(emu->CreateSystemDrive(1, {{0, 0}, {0, 1}}, 1000), 0);
    ControllerDevice& d = Open();
    MOStatusHandle s;
    // 0xFF without an error means that no check runs at all. Asking for the wrong drive while a
    // check runs, as further down, gives 0xFF with an error.
    EXPECT_EQ(d.GetParityCheckProgress(0, s), 0xFF);
    EXPECT_FALSE(s.HasError()); // nothing runs: no report
    emu->SetRebuildRate(100);
    d.StartConsistencyCheck(0, false, s);
    ASSERT_FALSE(s.HasError());
    // The mirror has 1000 blocks; 100 per second for 5 seconds is 500 blocks, or 50 percent.
    emu->AdvanceClock(5000);
    EXPECT_EQ(d.GetParityCheckProgress(0, s), 50);
    EXPECT_EQ(d.GetParityCheckProgress(3, s), 0xFF);
    EXPECT_STREQ(s.Get()->GetMessage().Data(), "Specified drive not in parity check mode");
    // A read that fails is passed on, not shown as "no error" with 0xFF.
    MOStatusHandle failed;
    // The failure goes into a fresh handle, because s already holds the "not in parity check mode"
    // error and would keep it.
    emu->FailCalls(ERROR_GEN_FAILURE, 1);
    EXPECT_EQ(d.GetParityCheckProgress(0, failed), 0xFF);
    ASSERT_EQ(failed.GetCategory(), kMOStatusSystem);
    EXPECT_EQ(failed.Get()->GetCode(), static_cast<int>(ERROR_GEN_FAILURE));
}

// Two ways to fail are compared: the controller refusing because nothing runs, and the call itself
// failing. Both must take the full second on the clock.
TEST_F(Device, ControlRebuildTakesASecondEvenWhenTheCallFails)
{
    Start();
    ControllerDevice& d = Open();
    for (bool fail : {false, true}) {
        SCOPED_TRACE(fail);
        if (fail)
            emu->FailCalls(ERROR_GEN_FAILURE, 1);
        const std::uint64_t before = hd::win32::ClockNow();
        // Starts at a value that neither outcome gives, so the check below proves that
        // ControlRebuild writes the result even when its call fails.
        std::uint8_t result = 0x77;
        MOStatusHandle s;
        d.ControlRebuild(&result, 0xFF, 0, 1, 0, s);
        EXPECT_GE(hd::win32::ClockNow() - before, 1000u);
        EXPECT_TRUE(s.HasError());
        EXPECT_EQ(result, fail ? 0 : 1); // nothing to stop: result 1
    }
}

// ---------------------------------------------------------------------------
// Event log

TEST_F(Device, EventLogRetrievalTable)
{
    struct Case {
        const char* name;
        std::uint16_t seen; // S: the newest entry seen at construction
        int made; // entries made after construction
        int count; // K
        std::uint16_t first; // F
        std::uint32_t lost;
    };
    // One retrieval returns at most 40 entries, the newest ones, and the rest count as lost. With
    // 10 seen and 89 made, the newest is 99, entries 60 to 99 are read and 11 to 59 are the 49
    // lost. Sequence numbers wrap at 16 bits: from 0xFFF0, 65 more end at 49, so 10 to 49 are read
    // and 25 are lost.
    const std::vector<Case> cases = {
        {"ten new", 10, 10, 10, 11, 0},
        {"more than 40", 10, 89, 40, 60, 49},
        {"exactly 40", 10, 40, 40, 11, 0},
        {"nothing seen yet", 0xFFFF, 5, 5, 0, 0},
        {"wrap", 0xFFF0, 20, 20, 0xFFF1, 0},
        {"wrap with loss", 0xFFF0, 65, 40, 10, 25},
        {"one past 0xFFFE", 0xFFFE, 1, 1, 0xFFFF, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EmulatorOptions options;
        // The emulator is told the next number, so the newest existing entry is the one before it.
        // For 0xFFFF the sum wraps to 0, the state of a log without entries.
        options.nextEventSequence = static_cast<std::uint16_t>(c.seen + 1);
        Start(options);
        ControllerDevice& d = Open();
        EXPECT_EQ(d.GetLastEventSequence(), c.seen);
        for (int i = 0; i < c.made; ++i)
            emu->InjectEvent(0, 1, {0x70, 0, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80, 9});
        EventLogReply reply;
        // Starts at a wrong value, so a loss of 0 must have been written by the call.
        std::uint32_t lost = 99;
        MOStatusHandle s;
        EXPECT_EQ(d.RetrieveNewEventLogEntries(reply, lost, s), c.count);
        EXPECT_FALSE(s.HasError());
        EXPECT_EQ(lost, c.lost);
        EXPECT_EQ(reply.Entry(0).Sequence(), c.first);
        EXPECT_EQ(reply.Entry(c.count - 1).Sequence(), static_cast<std::uint16_t>(c.seen + c.made));
        EXPECT_EQ(reply.Entry(0).Channel(), 0);
        EXPECT_EQ(reply.Entry(0).Target(), 1);
        // The last case ends at 0xFFFF, which is also the "nothing seen" value. No special
        // handling is needed, since the next entry is 0 either way.
        EXPECT_EQ(d.GetLastEventSequence(), static_cast<std::uint16_t>(c.seen + c.made));
        // Nothing new: no read.
        emu->ClearCommands();
        EXPECT_EQ(d.RetrieveNewEventLogEntries(reply, lost, s), 0);
        EXPECT_EQ(lost, 0u);
        // The one command counted asks where the log stands; fetching entries would take a further
        // one.
        EXPECT_EQ(emu->CountOf(kCmdEventLog), 1u);
        device.reset();
        hd::scsi::UnregisterPort(0);
    }
}

// A controller that starts its log again (restarted or reset) numbers its
// entries from 0: they are new entries, not 65,000 lost ones.
TEST_F(Device, ALogThatStartsAgainIsReadFromItsStartAndLosesNothing)
{
    const std::array<std::uint8_t, 14> sense = {0x70, 0, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80, 9};
    const struct {
        const char* name;
        std::uint16_t seen; // the newest entry seen before the restart
        int made;           // entries made since the restart
        int count;          // read
        std::uint32_t lost;
    } cases[] = {
        {"three since", 500, 3, 3, 0},
        {"none yet", 500, 0, 0, 0},
        {"from just past the half", 0x8000, 2, 2, 0},
        {"more than one read holds", 20000, 45, 40, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EmulatorOptions options;
        options.nextEventSequence = static_cast<std::uint16_t>(c.seen + 1);
        Start(options);
        ControllerDevice& d = Open();
        ASSERT_EQ(d.GetLastEventSequence(), c.seen);
        // Set after Open, so the device still remembers the old high number while the log begins
        // again at 0.
        emu->SetNextEventSequence(0);
        for (int i = 0; i < c.made; ++i)
            emu->InjectEvent(0, 1, sense);
        EventLogReply reply;
        std::uint32_t lost = 99;
        MOStatusHandle s;
        EXPECT_EQ(d.RetrieveNewEventLogEntries(reply, lost, s), c.count);
        EXPECT_FALSE(s.HasError());
        EXPECT_EQ(lost, c.lost);
        if (c.count > 0) {
            // With 45 made and 40 read, the entries are 5 to 44, and the 5 lost ones are 0 to 4.
            EXPECT_EQ(reply.Entry(0).Sequence(), c.made - c.count);
            EXPECT_EQ(reply.Entry(c.count - 1).Sequence(), c.made - 1);
        }
        // With no entry since the restart, 0 - 1 becomes 0xFFFF, the "nothing seen" value. The old
        // number must be dropped even then, or entry 0 below would not be read as new.
        EXPECT_EQ(d.GetLastEventSequence(), static_cast<std::uint16_t>(c.made - 1));
        // The next entry is read as usual.
        emu->InjectEvent(0, 1, sense);
        EXPECT_EQ(d.RetrieveNewEventLogEntries(reply, lost, s), 1);
        EXPECT_EQ(lost, 0u);
        EXPECT_EQ(reply.Entry(0).Sequence(), c.made);
        device.reset();
        hd::scsi::UnregisterPort(0);
    }
}

TEST_F(Device, AFailedEventLogReadIsTriedAgain)
{
    Start();
    ControllerDevice& d = Open();
    const std::uint16_t seq = emu->InjectEvent(1, 2, {0x70, 0, 4});
    // param0 of 0 picks out the call that fetches entries. Other event log calls still pass, so
    // the device learns that there is a new entry and then fails to read it.
    tap->FailWhen([](const Tap::Call& c) { return c.opcode == kCmdEventLog && c.param0 == 0; });
    EventLogReply reply;
    std::uint32_t lost = 0;
    MOStatusHandle s;
    EXPECT_EQ(d.RetrieveNewEventLogEntries(reply, lost, s), 0);
    EXPECT_EQ(s.GetCategory(), kMOStatusSystem);
    // The last seen number may move on only after the entries have arrived; otherwise the failed
    // entry would be skipped by the next retrieval.
    EXPECT_EQ(d.GetLastEventSequence(), 0xFFFF);
    tap->FailWhen(nullptr);
    MOStatusHandle again;
    EXPECT_EQ(d.RetrieveNewEventLogEntries(reply, lost, again), 1);
    EXPECT_FALSE(again.HasError());
    EXPECT_EQ(reply.Entry(0).Sequence(), seq);
    // The sense key comes from the third sense byte, the 4 that was injected above.
    EXPECT_EQ(reply.Entry(0).SenseKey(), 4);
}

// ---------------------------------------------------------------------------
// CONFIG2

TEST_F(Device, StartupModeTable)
{
    struct Case {
        std::uint8_t mode, ndevs, dly1, dly2;
        std::uint8_t wantNdevs, wantDly1, wantDly2;
    };
    // Mode 1 clears the other three fields. The other modes fill in missing values: no devices
    // becomes 2, and a first delay of 0 sets both delays to 6, even where a second delay was
    // given, as in {3, 4, 0, 1}. With a first delay of 9 the second delay of 1 stays.
    const std::vector<Case> cases = {
        {1, 2, 6, 6, 0, 0, 0},
        {2, 0, 0, 0, 2, 6, 6},
        {2, 3, 4, 5, 3, 4, 5},
        {0, 0, 9, 1, 2, 9, 1},
        {3, 4, 0, 1, 4, 6, 6},
    };
    Start();
    ControllerDevice& d = Open();
    for (const Case& c : cases) {
        // Puts the four inputs side by side as decimal digits, so {2, 3, 4, 5} is traced as 2345.
        SCOPED_TRACE(int(c.mode) * 1000 + c.ndevs * 100 + c.dly1 * 10 + c.dly2);
        MOStatusHandle s;
        d.SetDeviceSpinUp(c.ndevs, s);
        d.SetSpinInterval(c.dly1, s);
        d.SetSecondDelay(c.dly2, s);
        // SetStartupMode returns the mode it replaces. The device is shared by the cases, so that
        // is the mode set by the previous one.
        const std::uint8_t before = d.GetStartupMode();
        EXPECT_EQ(d.SetStartupMode(c.mode, s), before);
        EXPECT_FALSE(s.HasError());
        EXPECT_EQ(d.GetStartupMode(), c.mode);
        // The bytes are taken from the emulator, which shows that the filled-in values were sent
        // and not just kept in the held record.
        const auto sent = emu->Config2();
        EXPECT_EQ(sent[20], c.mode);
        EXPECT_EQ(sent[21], c.wantNdevs);
        EXPECT_EQ(sent[22], c.wantDly1);
        EXPECT_EQ(sent[23], c.wantDly2);
        // The held record is what was sent (the controller keeps its own checksum).
        const auto held = Held2();
        EXPECT_TRUE(std::equal(held.begin(), held.begin() + 62, sent.begin()));
    }
}

TEST_F(Device, ARefusedConfig2WriteLeavesTheHeldRecordAsItWas)
{
    Start();
    ControllerDevice& d = Open();
    // Covers different kinds of setter, because each changes the held record and must put it back
    // when the controller refuses the write.
    const std::vector<std::function<void(MOStatusHandle&)>> changes = {
        [&](MOStatusHandle& s) { d.ToggleBatteryEnabled(s); },
        [&](MOStatusHandle& s) { d.ToggleFaultManagement(s); },
        [&](MOStatusHandle& s) { d.ToggleAutoRebuild(s); },
        [&](MOStatusHandle& s) { d.ToggleDisconnectFirst(s); },
        [&](MOStatusHandle& s) { d.SetStripeSize(32, s); },
        [&](MOStatusHandle& s) { d.SetStartupMode(1, s); },
        [&](MOStatusHandle& s) { d.SetRebuildRate(7, 0, s); },
        [&](MOStatusHandle& s) { d.ToggleChannelOptionB(1, s); },
    };
    for (std::size_t i = 0; i < changes.size(); ++i) {
        SCOPED_TRACE(i);
        const auto before = Held2();
        // The forced status is used up by one write, so it is set again for each change.
        emu->ForceStatus(kCmdWriteConfig2, 2);
        MOStatusHandle s;
        changes[i](s);
        EXPECT_EQ(CommandStatus(s), 2);
        EXPECT_EQ(CommandOpcode(s), kCmdWriteConfig2);
        EXPECT_EQ(Held2(), before);
    }
}

TEST_F(Device, Config2ChangesReachTheController)
{
    Start();
    ControllerDevice& d = Open();
    MOStatusHandle s;
    // The default is not assumed: the toggle is checked against the value read here.
    const bool battery = d.GetBatteryEnabled();
    d.ToggleBatteryEnabled(s);
    d.ToggleAutoRebuild(s);
    d.SetStripeSize(32, s);
    d.SetChannelRateCode(1, 6, s);
    d.ToggleChannelOptionA(2, s);
    EXPECT_EQ(d.SetRebuildRate(9, 1234, s), 50);
    ASSERT_FALSE(s.HasError());
    EXPECT_EQ(d.GetBatteryEnabled(), !battery);
    EXPECT_TRUE(d.GetAutoRebuild());
    EXPECT_EQ(d.GetStripeSize(), 32u);
    // The rate code is a two-bit field, so the 6 set above is kept as 6 & 3 = 2. The check on byte
    // 13 below looks at the same two bits in the controller's copy.
    EXPECT_EQ(d.GetChannelRateCode(1), 2);
    EXPECT_FALSE(d.GetChannelOptionA(2));
    MOStatusHandle r;
    // Reads the tables back from the controller, so GetRebuildRate below reports what was stored
    // there and not what this object had set.
    d.RefreshTables(r);
    ASSERT_FALSE(r.HasError());
    const auto c2 = emu->Config2();
    EXPECT_EQ(c2[6], 4);
    EXPECT_EQ(c2[8], 9);
    EXPECT_EQ(c2[13] & 3, 2);
    EXPECT_TRUE(c2[1] & 0x20);
    EXPECT_EQ(d.GetRebuildRate(), 9);
}

// ---------------------------------------------------------------------------
// Configuration changes

TEST_F(Device, ClearWritesAgainWhenTheRereadReportsDifferingConfigurations)
{
    Start();
    ASSERT_EQ(emu->CreateSystemDrive(1, {{0, 0}, {0, 1}}, 1000), 0);
    ControllerDevice& d = Open();
    EXPECT_EQ(d.GetSystemDriveCount(), 1);
    // The re-read is carried out but answered with 0x105, once. ClearConfiguration must take this
    // as a reason to write again and must not report it.
    emu->ForceStatus(kCmdReadConfiguration, 0x105, false, /*execute*/ true);
    MOStatusHandle s;
    d.ClearConfiguration(s);
    EXPECT_FALSE(s.HasError());
    EXPECT_EQ(emu->CountOf(kCmdWriteConfiguration), 2u);
    EXPECT_EQ(emu->SystemDriveCount(), 0);
    EXPECT_EQ(d.GetSystemDriveCount(), 0);
    EXPECT_FALSE(d.IsDevicePresent(0, 0));
    const auto commands = emu->Commands();
    // The sequence is write, read answered with 0x105, write. No further read follows the second
    // write.
    ASSERT_EQ(commands.size(), 3u);
    EXPECT_EQ(commands[1].status, 0x105);
}

TEST_F(Device, ClearWithAnotherRereadErrorKeepsIt)
{
    Start();
    ControllerDevice& d = Open();
    emu->ForceStatus(kCmdReadConfiguration, 2);
    MOStatusHandle s;
    d.ClearConfiguration(s);
    // Status 2 is not the 0x105 of differing configurations, so there is no second write and the
    // error reaches the caller.
    EXPECT_EQ(CommandStatus(s), 2);
    EXPECT_EQ(emu->CountOf(kCmdWriteConfiguration), 1u);
}

TEST_F(Device, ChangeDeviceStateStopsWhenAReadFails)
{
    // A state change is built on what these reads return. If one fails, nothing may be written or
    // started, or the controller would get a table based on outdated data.
    struct Case {
        const char* name;
        std::uint8_t failOpcode;
        std::uint8_t newState;
    };
    const std::vector<Case> cases = {
        {"device state read, spare", kCmdGetDeviceState, kDeviceStateHotSpare},
        {"device state read, start", kCmdGetDeviceState, kDeviceStateOnline},
        {"configuration read, spare", kCmdReadConfiguration, kDeviceStateHotSpare},
        {"configuration read, ready", kCmdReadConfiguration, kDeviceStateReady},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Start();
        ASSERT_EQ(emu->CreateSystemDrive(1, {{0, 0}, {0, 1}}, 1000), 0);
        ControllerDevice& d = Open();
        // Both the held record and the emulator's copy are saved, since a failed change must leave
        // the two as they were.
        const ConfigurationRecord before = d.GetConfiguration();
        const auto inEmulator = emu->Configuration();
        emu->ForceStatus(c.failOpcode, 2);
        MOStatusHandle s;
        d.ChangeDeviceState(0, 3, c.newState, s);
        EXPECT_EQ(CommandStatus(s), 2);
        EXPECT_EQ(emu->CountOf(kCmdWriteConfiguration) + emu->CountOf(kCmdUpdateConfiguration), 0u);
        EXPECT_EQ(emu->CountOf(kCmdStartDevice), 0u);
        EXPECT_TRUE(d.GetConfiguration() == before);
        EXPECT_EQ(emu->Configuration(), inEmulator);
        device.reset();
        hd::scsi::UnregisterPort(0);
    }
}

TEST_F(Device, ChangeDeviceStateMakesSparesAndReadyDevices)
{
    Start();
    ControllerDevice& d = Open();
    MOStatusHandle s;
    d.ChangeDeviceState(0, 3, kDeviceStateHotSpare, s);
    ASSERT_FALSE(s.HasError());
    EXPECT_EQ(emu->DeviceState(0, 3), kDeviceStateHotSpare);
    EXPECT_TRUE(emu->DevicePresent(0, 3));
    EXPECT_EQ(d.GetConfiguredDeviceState(0, 3), kDeviceStateHotSpare);
    // A new spare also gets its size entered, which matches the size that drive members get in the
    // AddSystemDrive test.
    EXPECT_EQ(d.GetConfiguration().Device(0, 3).DeviceSize(), 0x003FFFFFu);

    d.ChangeDeviceState(0, 3, kDeviceStateReady, s);
    ASSERT_FALSE(s.HasError());
    EXPECT_FALSE(emu->DevicePresent(0, 3));
    EXPECT_FALSE(d.IsDevicePresent(0, 3));
    // State 0 is also what a dead member has, so this value alone does not say that the entry is
    // gone; IsDevicePresent does.
    EXPECT_EQ(d.GetConfiguredDeviceState(0, 3), 0);
}

TEST_F(Device, DeviceStartRetriesKeepTheFirstError)
{
    Start();
    ControllerDevice& d = Open();
    struct Case {
        int failures;
        bool fails;
        std::size_t tries;
    };
    // At most eight tries are made. Three failures need a fourth try that works, eight failures
    // use up the limit, and no failure takes a single try.
    for (const Case& c : {Case{3, false, 4}, Case{8, true, 8}, Case{0, false, 1}}) {
        SCOPED_TRACE(c.failures);
        emu->ClearCommands();
        emu->SetStartFailures(1, 2, c.failures);
        const std::uint64_t before = hd::win32::ClockNow();
        MOStatusHandle s;
        d.StartDeviceWithRetry(0xFF, 1, 2, s);
        EXPECT_EQ(emu->CountOf(kCmdStartDevice), c.tries);
        EXPECT_EQ(s.HasError(), c.fails);
        if (c.fails) {
            EXPECT_EQ(CommandStatus(s), 2);
            EXPECT_EQ(CommandOpcode(s), kCmdStartDevice);
            // Eight failed tries take at least 80000 ms on the clock, so a caller is held for more
            // than a minute on a device that does not start.
            EXPECT_GE(hd::win32::ClockNow() - before, 80000u);
        }
    }
    // The first of differing errors stays.
    emu->ClearCommands();
    // The first try is answered with 0x102 and the later ones fail with 2. Reporting 2 would mean
    // that a later error had replaced the first.
    emu->ForceStatus(kCmdStartDevice, 0x102);
    emu->SetStartFailures(1, 2, 8);
    MOStatusHandle s;
    d.StartDeviceWithRetry(0xFF, 1, 2, s);
    EXPECT_EQ(CommandStatus(s), 0x102);
}

TEST_F(Device, AddSystemDriveChecksItsArguments)
{
    using Span = SystemDriveSpan;
    auto span = [](std::vector<std::pair<int, int>> members) {
        Span s;
        s.sectorCount = 1000;
        for (auto [c, t] : members)
            s.members.push_back({static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(t)});
        return s;
    };
    struct Case {
        const char* name;
        SystemDriveSpanList spans;
        std::uint8_t drive;
        std::uint16_t status;
        // Most cases are about the spans, so they leave the level out and get RAID 5.
        std::uint8_t raid = 5;
    };
    // The arguments are checked by the device object alone: whatever the reason, no command may go
    // out. A drive number beyond the table has its own status, while bad spans, members or RAID
    // levels share kRefusedInvalidObjects.
    const std::vector<Case> cases = {
        {"drive 8", {span({{0, 0}})}, 8, kRefusedMaximumDisks},
        {"no spans", {}, 0, kRefusedInvalidObjects},
        {"five spans",
         {span({{0, 0}}), span({{0, 1}}), span({{0, 2}}), span({{0, 3}}), span({{1, 0}})},
         0,
         kRefusedInvalidObjects},
        {"no members", {span({})}, 0, kRefusedInvalidObjects},
        {"nine members",
         {span({{0, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 4}, {0, 5}, {0, 6}, {1, 0}, {1, 1}})},
         0,
         kRefusedInvalidObjects},
        {"uneven spans", {span({{0, 0}, {0, 1}}), span({{0, 2}})}, 0, kRefusedInvalidObjects},
        {"channel beyond the controller", {span({{3, 0}})}, 0, kRefusedInvalidObjects},
        {"target beyond the table", {span({{0, 7}})}, 0, kRefusedInvalidObjects},
        {"RAID level beyond the record's field", {span({{0, 0}, {0, 1}, {0, 2}})}, 0, kRefusedInvalidObjects, 8},
        {"a device twice in a span", {span({{0, 0}, {0, 0}})}, 0, kRefusedInvalidObjects, 1},
        {"a device in two spans", {span({{0, 0}, {0, 1}}), span({{0, 1}, {0, 2}})}, 0, kRefusedInvalidObjects, 0},
    };
    Start();
    ControllerDevice& d = Open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        emu->ClearCommands();
        MOStatusHandle s;
        d.AddSystemDrive(c.spans, c.raid, c.drive, 0, s);
        EXPECT_EQ(CommandStatus(s), c.status);
        EXPECT_TRUE(emu->Commands().empty());
    }
}

TEST_F(Device, AddSystemDriveTakesOnlyTheNextFreeDriveNumber)
{
    Start();
    ControllerDevice& d = Open();
    SystemDriveSpan first;
    first.sectorCount = 4096;
    first.members = {{0, 0}, {0, 1}};
    MOStatusHandle s;
    d.AddSystemDrive({first}, 1, 0, 0, s);
    ASSERT_FALSE(s.HasError());
    const ConfigurationRecord before = d.GetConfiguration();

    SystemDriveSpan second;
    second.sectorCount = 4096;
    second.members = {{0, 2}, {0, 3}};
    // Drive 0 exists, so 1 is the next number. 0 would replace a drive in use, and 2 or 7 would
    // leave a gap in the table.
    for (std::uint8_t drive : {0, 2, 7}) {
        SCOPED_TRACE(static_cast<int>(drive));
        MOStatusHandle refused;
        d.AddSystemDrive({second}, 1, drive, 0, refused);
        EXPECT_EQ(CommandStatus(refused), kRefusedInvalidObjects);
        EXPECT_EQ(emu->SystemDriveCount(), 1);
        EXPECT_TRUE(d.GetConfiguration() == before);
    }
    // Drive 0 still has its own second member, target 1, and not target 3 from the refused span.
    EXPECT_EQ(d.GetSystemDriveSpans(0)[0].members[1].target, 1);
    d.AddSystemDrive({second}, 1, 1, 0, s);
    ASSERT_FALSE(s.HasError());
    EXPECT_EQ(emu->SystemDriveCount(), 2);
}

TEST_F(Device, AddSystemDriveBuildsTheDriveAndUndoesARefusedWrite)
{
    Start();
    ControllerDevice& d = Open();
    SystemDriveSpan span;
    span.startSector = 0;
    span.sectorCount = 4096;
    span.members = {{0, 0}, {0, 1}, {0, 2}};
    const ConfigurationRecord before = d.GetConfiguration();
    // The drive is entered in the held record and then sent, so a refusal has to take it out
    // again. The same call with drive number 0 then succeeds, which it could not if the number
    // still counted as used.
    emu->ForceStatus(kCmdUpdateConfiguration, 3);
    MOStatusHandle refused;
    d.AddSystemDrive({span}, 5, 0, 1, refused);
    EXPECT_EQ(CommandStatus(refused), 3);
    EXPECT_TRUE(d.GetConfiguration() == before);

    MOStatusHandle s;
    d.AddSystemDrive({span}, 5, 0, 1, s);
    ASSERT_FALSE(s.HasError());
    EXPECT_EQ(emu->SystemDriveCount(), 1);
    EXPECT_EQ(emu->SystemDriveStatus(0), 3);
    EXPECT_EQ(d.GetSystemDriveCount(), 1);
    EXPECT_EQ(d.GetSystemDriveRaidLevel(0), 5);
    EXPECT_TRUE(d.GetSystemDriveWriteMode(0));
    // RAID 5 gives up one member's worth of space: (3 - 1) x 4096 = 8192 sectors.
    EXPECT_EQ(d.GetSystemDriveSize(0), 8192u);
    const auto spans = d.GetSystemDriveSpans(0);
    ASSERT_EQ(spans.size(), 1u);
    EXPECT_EQ(spans[0].sectorCount, 4096u);
    ASSERT_EQ(spans[0].members.size(), 3u);
    EXPECT_EQ(spans[0].members[2].target, 2);
    EXPECT_EQ(d.GetConfiguration().Device(0, 1).DeviceSize(), 0x003FFFFFu);

    d.SetSystemDriveWriteMode(0, 0, s);
    d.SetSystemDriveInitStatus(0, s);
    ASSERT_FALSE(s.HasError());
    // Reads the tables again, so the two checks below see the controller's values.
    d.RefreshTables(s);
    EXPECT_FALSE(d.GetSystemDriveWriteMode(0));
    EXPECT_TRUE(d.GetSystemDriveInitStatus(0));
}

TEST_F(Device, ARefusedSystemDriveChangeLeavesTheHeldRecord)
{
    struct Case {
        const char* name;
        std::function<void(ControllerDevice&, MOStatusHandle&)> change;
    };
    const std::vector<Case> cases = {
        {"write mode", [](ControllerDevice& d, MOStatusHandle& s) { d.SetSystemDriveWriteMode(0, 1, s); }},
        {"init status", [](ControllerDevice& d, MOStatusHandle& s) { d.SetSystemDriveInitStatus(0, s); }},
    };
    Start();
    ASSERT_EQ(emu->CreateSystemDrive(1, {{0, 0}, {0, 1}}, 1000), 0);
    ControllerDevice& d = Open();
    // Both values must start out off. If one were already on, the change would alter nothing and
    // an unchanged record would prove nothing.
    ASSERT_FALSE(d.GetSystemDriveWriteMode(0));
    ASSERT_FALSE(d.GetSystemDriveInitStatus(0));
    const ConfigurationRecord before = d.GetConfiguration();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        emu->ForceStatus(kCmdUpdateConfiguration, 3);
        MOStatusHandle s;
        c.change(d, s);
        EXPECT_EQ(CommandStatus(s), 3);
        EXPECT_TRUE(d.GetConfiguration() == before);
    }
    // A drive beyond the table is refused before anything is sent.
    emu->ClearCommands();
    MOStatusHandle s;
    d.SetSystemDriveWriteMode(8, 1, s);
    // This is a system error, whereas AddSystemDrive reports the same drive number as a command
    // error with kRefusedMaximumDisks.
    EXPECT_EQ(s.GetCategory(), kMOStatusSystem);
    EXPECT_TRUE(emu->Commands().empty());
}

TEST_F(Device, FirmwareFromTwoFiftyOnAnswersItsBuildAndCacheLine)
{
    struct Case {
        hd::zq410::Firmware firmware;
        bool newer;
    };
    // 3.00 has a lower minor number than 2.49, so the test also catches a comparison that looks at
    // the minor number alone.
    for (const Case& c : {Case{hd::zq410::kFirmware249, false}, Case{hd::zq410::kFirmware250, true},
                          Case{hd::zq410::kFirmware300, true}}) {
        SCOPED_TRACE(c.firmware.major * 100 + c.firmware.minor);
        EmulatorOptions options;
        options.firmware = c.firmware;
        Start(options);
        ControllerDevice& d = Open();
        const Config2Record config2 = d.GetConfig2();
        EXPECT_EQ(d.GetFirmwareBuild(), c.newer ? 1207 : 0);
        EXPECT_EQ(d.GetFaultManagementType(), c.newer ? 1 : 0);
        // Newer firmware has its cache line worked out from two CONFIG2 fields, blocks per line
        // times block factor; for older firmware the answer is a fixed 8.
        EXPECT_EQ(d.GetCacheLineSize(),
                  c.newer ? std::uint32_t(config2.BlocksPerCacheLine()) * config2.BlockFactor() : 8u);
        device.reset();
        hd::scsi::UnregisterPort(0);
    }
}

TEST_F(Device, SectorWritesRefuseWhatDoesNotFit)
{
    Start();
    // Two striped members of this size make the drive larger than 2^26 sectors, so the refusals
    // below come from the limits of the command and not from the end of the drive.
    ASSERT_EQ(emu->CreateSystemDrive(0, {{0, 0}, {0, 1}}, 0x03FFFFFF), 0);
    ControllerDevice& d = Open();
    struct Case {
        std::uint32_t count, start;
        bool sent;
    };
    // A write takes 1 to 9 sectors and must end within 2^26. One sector at 2^26 - 1 ends exactly
    // at the limit and is sent; two from the same start would run past it and are refused.
    for (const Case& c : {Case{9, 0, true}, Case{10, 0, false}, Case{0, 0, false}, Case{1, 1u << 26, false},
                          Case{2, (1u << 26) - 1, false}, Case{1, (1u << 26) - 1, true}, Case{9, 0x2345678, true}}) {
        SCOPED_TRACE(c.count * 1000000000ull + c.start);
        emu->ClearCommands();
        MOStatusHandle s;
        d.ZeroSystemDriveSectors(0, c.count, c.start, s);
        EXPECT_EQ(emu->Commands().size(), c.sent ? 1u : 0u);
        EXPECT_EQ(s.HasError(), !c.sent);
        if (c.sent) {
            const auto cmd = emu->Commands().at(0);
            EXPECT_EQ(cmd.length, 0x20 + c.count * 512);
            EXPECT_EQ(cmd.params[0], c.count & 0xFF);
            // The start sector is split over several parameters. For 0x2345678, bits 24 and 25
            // (value 2) go into the top two bits of params[1], and the next byte, 0x34, into
            // params[4].
            EXPECT_EQ(cmd.params[1] >> 6, (c.start >> 24) & 3);
            EXPECT_EQ(cmd.params[4], (c.start >> 16) & 0xFF);
        } else {
            EXPECT_EQ(s.Get()->GetCode(), static_cast<int>(ERROR_INVALID_PARAMETER));
        }
    }
}

// ---------------------------------------------------------------------------
// Refresh

TEST_F(Device, DevicePassProbingTable)
{
    Start();
    ASSERT_EQ(emu->CreateSystemDrive(1, {{0, 0}, {0, 1}}, 1000), 0);
    ControllerDevice& d = Open();
    MOStatusHandle s;
    d.ChangeDeviceState(0, 2, kDeviceStateHotSpare, s);
    ASSERT_FALSE(s.HasError());
    // The next two lines change the emulator behind the device's back; the device learns of them
    // in the Refresh below. The tap is cleared in between, so Probes counts that one pass.
    emu->KillDevice(0, 1);
    emu->PullDevice(1, 0);
    tap->Clear();
    d.Refresh(s);
    ASSERT_FALSE(s.HasError());
    struct Case {
        const char* name;
        int c, t;
        std::size_t probes;
        bool inquiry;
    };
    // Probing follows the inserted devices, not the configured ones, but passes over a device
    // configured as dead and keeps its old inquiry data. A pulled device loses its data.
    const std::vector<Case> cases = {
        {"online member", 0, 0, 1, true},
        {"present and configured dead", 0, 1, 0, true}, // kept from start-up
        {"hot spare", 0, 2, 1, true},
        {"inserted, not configured", 0, 3, 1, true},
        {"pulled", 1, 0, 0, false},
        {"empty slot", 2, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Probes(c.c, c.t), c.probes);
        EXPECT_EQ(d.HasInquiryData(static_cast<std::uint8_t>(c.c), static_cast<std::uint8_t>(c.t)), c.inquiry);
    }
    // Every inserted device is probed again on every refresh.
    tap->Clear();
    d.Refresh(s);
    EXPECT_EQ(Probes(0, 2), 1u);
}

TEST_F(Device, ANotReadyDiskIsSpunUp)
{
    Start();
    DeviceSpec spec;
    spec.ready = false;
    emu->InsertDevice(2, 1, spec);
    ControllerDevice& d = Open();
    // Opening the device was enough to make the disk ready; the test sends no start command of its
    // own. The inquiry data must be there as well.
    EXPECT_TRUE(emu->DeviceReady(2, 1));
    EXPECT_EQ(d.GetPeripheralDeviceType(2, 1), 0);
}

TEST_F(Device, AFailedTableReadKeepsTheHeldTables)
{
    Start();
    ASSERT_EQ(emu->CreateSystemDrive(1, {{0, 0}, {0, 1}}, 1000), 0);
    ControllerDevice& d = Open();
    const ConfigurationRecord configuration = d.GetConfiguration();
    const EnquiryRecord enquiry = d.GetEnquiry();
    // Unlike a forced status, this failure lasts until it is switched off, so a repeated read
    // within the refresh would fail too.
    tap->FailWhen([](const Tap::Call& c) { return c.opcode == kCmdReadConfiguration; });
    MOStatusHandle s;
    d.Refresh(s);
    EXPECT_EQ(s.GetCategory(), kMOStatusSystem);
    EXPECT_TRUE(d.GetConfiguration() == configuration);
    // The enquiry table is kept along with the configuration, so the held tables still belong
    // together after a failed refresh.
    EXPECT_TRUE(d.GetEnquiry() == enquiry);
    EXPECT_EQ(d.GetSystemDriveCount(), 1);
    // A status that already holds an error stops a refresh at once.
    tap->FailWhen(nullptr);
    emu->ClearCommands();
    // s still holds the error from above. This differs from construction, where an earlier error
    // in the handle does not stop the reads.
    d.Refresh(s);
    EXPECT_TRUE(emu->Commands().empty());
}

TEST_F(Device, ShelfStatesFollowFaultManagement)
{
    Start();
    ControllerDevice& d = Open();
    MOStatusHandle s;
    d.ToggleFaultManagement(s); // on by default: now off
    ASSERT_FALSE(d.GetFaultManagement());
    emu->SetShelfStatus(1u << 11, true, 1);
    d.Refresh(s);
    for (int j = 0; j < kDeviceShelves; ++j) {
        EXPECT_EQ(d.GetShelfErrorState(j), 0u);
        EXPECT_EQ(d.GetShelfFailedState(j), 0u);
    }
    // With fault management off, the controller is not even asked, so a waiting shelf event is
    // neither shown nor used up. It appears after the toggle below.
    EXPECT_EQ(emu->CountOf(kCmdGetShelfStatus), 0u);

    d.ToggleFaultManagement(s);
    d.Refresh(s);
    ASSERT_FALSE(s.HasError());
    EXPECT_EQ(d.GetShelfErrorState(1), 1u);
    EXPECT_EQ(d.GetShelfFailedState(1), 0u);
    // A pending event on a shelf already in error marks it failed.
    emu->SetShelfStatus(0, true, 2);
    d.Refresh(s);
    EXPECT_EQ(d.GetShelfErrorState(2), 1u);
    // The second event finds shelf 2 already in error and moves it on: failed becomes 1 and error
    // goes back to 0, so the two states are not set together.
    emu->SetShelfStatus(1u << 13, true, 2);
    d.Refresh(s);
    EXPECT_EQ(d.GetShelfFailedState(2), 1u);
    EXPECT_EQ(d.GetShelfErrorState(2), 0u);
    // A shelf index beyond the table changes nothing.
    emu->SetShelfStatus(0, true, 9);
    d.Refresh(s);
    EXPECT_FALSE(s.HasError());
    EXPECT_EQ(d.GetShelfErrorState(9), 0u);
}

TEST_F(Device, CapacityComesOutInHostOrder)
{
    Start();
    DeviceSpec spec;
    spec.lastLba = 0x00010000;
    emu->InsertDevice(2, 3, spec);
    ControllerDevice& d = Open();
    // READ CAPACITY data is big-endian, so 0x00010000 left unswapped on the host would read as
    // 256. The value is the address of the last block, as set in the spec, not a block count.
    EXPECT_EQ(d.ReadDeviceCapacity(2, 3), 65536u);
    EXPECT_EQ(d.ReadDeviceCapacity(2, 4), 0u); // empty slot
    ReadCapacityData data;
    MOStatusHandle s;
    d.ReadCapacity(2, 3, data, s);
    EXPECT_EQ(data.BlockLength(), 512u);
}

TEST_F(Device, StatisticsAreRunningTotals)
{
    Start();
    ASSERT_EQ(emu->CreateSystemDrive(1, {{0, 0}, {0, 1}}, 1000), 0);
    ControllerDevice& d = Open();
    MOStatusHandle s;
    emu->AddStatistics(0, {1, 2, 3, 4, 5}, 7);
    emu->AddStatistics(3, {100, 0, 0, 0, 0}, 0); // beyond the configured drives
    EXPECT_EQ(d.UpdateStatisticsTotals(s), 7);
    emu->AddStatistics(0, {10, 20, 30, 40, 50}, 1);
    // The getter fetches new counts by itself, with no UpdateStatisticsTotals in between, and adds
    // them: 5 + 50 = 55. The next getter finds nothing new and must not add the same counts twice:
    // 1 + 10 = 11.
    EXPECT_EQ(d.GetDriveStatCounter4(0, s), 55u);
    EXPECT_EQ(d.GetDriveStatCounter0(0, s), 11u); // a read with nothing new
    // Drive 3 is not configured, so the 100 counted for it does not enter the totals.
    EXPECT_EQ(d.GetDriveStatCounter0(3, s), 0u);
    EXPECT_FALSE(s.HasError());
}

TEST_F(Device, DeviceInsertedQueryAndSystemDriveSizeDropErrors)
{
    Start();
    ControllerDevice& d = Open();
    EXPECT_TRUE(d.QueryDeviceInserted(0, 0));
    EXPECT_FALSE(d.QueryDeviceInserted(2, 0));
    emu->FailCalls(ERROR_GEN_FAILURE, 1);
    // There is no status handle to report through, so a failed query looks the same as an empty
    // slot.
    EXPECT_FALSE(d.QueryDeviceInserted(0, 0));
    EXPECT_EQ(d.GetSystemDriveSize(0), 0u);
}

TEST_F(Device, ConfigImagesEndWithTheMarker)
{
    Start();
    ControllerDevice& d = Open();
    const std::string image2 = d.GetConfigImage2();
    const std::string image = d.GetConfigImage();
    ASSERT_EQ(image2.size(), 68u);
    // Both images are fixed in size. The smaller one is the 64-byte CONFIG2 record, byte for byte
    // as the controller holds it, followed by the four marker bytes: 64 + 4 = 68.
    ASSERT_EQ(image.size(), 3788u);
    EXPECT_EQ(image2.substr(64), std::string("\x33\xCC\xAA\x55"));
    EXPECT_EQ(std::memcmp(image2.data(), emu->Config2().data(), 64), 0);
}

TEST_F(Device, LastListedDeviceAndBadBlockTables)
{
    Start(EmulatorOptions{"", hd::zq410::Model::Dorvane, 3, 3, hd::zq410::kFirmware250, 0, false});
    ControllerDevice& d = Open();
    std::uint8_t c = 0, t = 0;
    MOStatusHandle s;
    d.ReadLastListedDevice(c, t, s);
    // 255 for both channel and target means that no device is listed. In that case no
    // configuration update is sent either.
    EXPECT_EQ(c, 255);
    EXPECT_EQ(t, 255);
    EXPECT_EQ(emu->CountOf(kCmdUpdateConfiguration), 0u);
    emu->InsertDevice(0, 4, DeviceSpec{});
    emu->InsertDevice(1, 6, DeviceSpec{});
    d.ReadLastListedDevice(c, t, s);
    EXPECT_FALSE(s.HasError());
    EXPECT_EQ(c, 1);
    EXPECT_EQ(t, 6);
    // The list was not cleared in between, so this also confirms that the first call, with no
    // devices, sent none.
    EXPECT_EQ(emu->CountOf(kCmdUpdateConfiguration), 1u);

    emu->SetBadBlockTable(1, {7, 8, 9});
    BadBlockTable table;
    d.ReadBadBlockTable(table, 1, s);
    EXPECT_EQ(table.U8(2), 9);
    d.ReadRebuildBadBlockTable(table, s);
    // The table object is reused, so the 0 shows that the second read replaced the 9 left by the
    // first one.
    EXPECT_EQ(table.U8(2), 0);
    EXPECT_FALSE(s.HasError());
}

// What the agent program posts of a controller's events: the subsystem name
// and the status digits, read from the in-process emulator.
#include "platform/scsi/ScsiPort.h"
#include "sim/agent/AgentEventOutputs.h"
#include "sim/zq410/Zq410Emulator.h"
#include "sim/zq410/Zq410Presets.h"
#include "zqlink/controller/ControllerDevice.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace {

TEST(EventOutputs, StatusDigitsFollowTheDrivesAndTheirDevices)
{
    std::shared_ptr<hd::zq410::Emulator> emu(hd::zq410::MakeEmulator("default", ""));
    emu->SetAutoRebuild(false);
    hd::scsi::RegisterPort(0, emu);
    MOStatusHandle status;
    ControllerDevice device("\\\\.\\scsi0:", status);
    ASSERT_TRUE(status.IsEmpty());

    // The default controller: a RAID 5 drive over 0:0, 1:0, 2:0, a RAID 1
    // drive over 0:1, 1:1, and a hot spare at 2:1.
    const struct {
        const char* step;
        std::function<void()> change;
        const char* digits;
    } steps[] = {
        {"optimal", [] {}, "00000000000"},
        // A configured device gone from its slot is dead to the controller.
        {"the spare pulled", [&] { emu->PullDevice(2, 1); }, "02000000000"},
        {"a mirror half dead", [&] { emu->KillDevice(1, 1); }, "12000000002"},
        {"a RAID 5 drive offline", [&] { emu->KillDevice(0, 0), emu->KillDevice(1, 0); }, "22000000002"},
    };
    for (const auto& s : steps) {
        s.change();
        device.Refresh(status);
        ASSERT_TRUE(status.IsEmpty()) << s.step;
        EXPECT_EQ(hd::agent::SubsystemStatusString(device), s.digits) << s.step;
    }
    hd::scsi::UnregisterPort(0);
}

TEST(EventOutputs, TheSubsystemNameIsThePortWithoutItsColon)
{
    EXPECT_EQ(hd::agent::SubsystemName(FNCString("\\\\.\\scsi0:")), "\\\\.\\scsi0");
    EXPECT_EQ(hd::agent::SubsystemName(FNCString("\\\\.\\scsi12")), "\\\\.\\scsi12");
    EXPECT_EQ(hd::agent::SubsystemName(FNCString()), "");
    EXPECT_EQ(hd::agent::EventController(nullptr), nullptr);
    // No outputs, nothing to do.
    hd::agent::PostEventOutputs(nullptr, nullptr, nullptr, 3, 0xFF, 0xFF, 0xFF);
}

} // namespace

TEST(EventOutputs, AStatusGoesToTheEventServiceOnceUntilItChangesOrIsLost)
{
    using namespace hd::agent;
    const std::string failed = "12000000002", optimal = "00000000000";
    std::uint64_t ticket = 1000;
    // Each step: an event's status; whether it is sent; and, when it is, the
    // forwarder's later word on it (0 none yet, 1 delivered, 2 lost).
    const struct {
        const char* subsystem;
        const std::string& status;
        bool sent;
        int word;
    } steps[] = {
        {"\\\\.\\scsi7", failed, true, 0},  // a failed member disk
        {"\\\\.\\scsi7", failed, false, 0}, // its rebuild starts: the same status, still on its way
        {"\\\\.\\scsi8", failed, true, 1},  // each subsystem on its own
        {"\\\\.\\scsi7", optimal, true, 1}, // a change goes at once
        {"\\\\.\\scsi7", optimal, false, 0},
        {"\\\\.\\scsi7", failed, true, 2},  // a status seen before, again after another; lost
        {"\\\\.\\scsi7", failed, true, 1},  // so the next event sends it again
        {"\\\\.\\scsi7", failed, false, 0}, // and once delivered, no more
    };
    std::uint64_t open = 0; // the ticket of scsi7's first message, told late
    for (const auto& s : steps) {
        SCOPED_TRACE(std::string(s.subsystem) + " " + s.status);
        ASSERT_EQ(IsNewForwardedStatus(s.subsystem, s.status), s.sent);
        if (!s.sent)
            continue;
        ForwardedStatusPosted(s.subsystem, s.status, ++ticket);
        if (s.word == 0)
            open = ticket;
        else
            ForwardedStatusSettled(ticket, s.word == 1);
    }
    // The word on an older message changes nothing.
    ForwardedStatusSettled(open, false);
    EXPECT_FALSE(IsNewForwardedStatus("\\\\.\\scsi7", failed));
}

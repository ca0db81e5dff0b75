/*
 * Drives the command transport against an emulated controller. The buffer test reads the assembled
 * bytes directly; the fixture tests send commands through a port handle and compare both the
 * returned outcome and what the emulator logged. Two kinds of failure are kept apart throughout: a
 * system call that fails, and a call that succeeds but brings back a nonzero controller status.
 * The emulator has to be registered before the port is opened, and the handle closed before it is
 * unregistered.
 */
#include "zqlink/controller/ControllerTransport.h"

#include "platform/scsi/ScsiPort.h"
#include "platform/win32/LastError.h"
#include "sim/zq410/Zq410Emulator.h"
#include "zqlink/controller/ControllerOpcodes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace {

class Transport : public testing::Test {
protected:
    void SetUp() override
    {
        emu = std::make_shared<hd::zq410::Emulator>();
        hd::scsi::RegisterPort(0, emu);
        port = CreateFileA("\\\\.\\scsi0:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(port, INVALID_HANDLE_VALUE);
    }
    void TearDown() override
    {
        CloseHandle(port);
        hd::scsi::UnregisterPort(0);
    }
    // The fixture shares the emulator with the port, so a test can arrange faults and read the
    // command log while the open handle is in use.
    std::shared_ptr<hd::zq410::Emulator> emu;
    HANDLE port = INVALID_HANDLE_VALUE;
};

// The top byte is widened to unsigned before the shift; as an int, a byte of 0x80 or more would be
// shifted into the sign bit.
std::uint32_t Le32(const std::uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t(p[3]) << 24); }

} // namespace

TEST(ControllerCommandBuffer, HeaderAndCommandBlock)
{
    ControllerCommand c(kCmdGetDeviceState);
    c.SetParam(0, 0x81);
    c.SetParam(1, 3);
    c.SetParam(6, 9); // no such byte
    c.SetReplyLength(12);
    const std::uint8_t* b = c.Buffer();
    // The header follows Windows' SRB_IO_CONTROL: its own length, 8 signature bytes, then timeout,
    // control code, return code and payload length at 12, 16, 20 and 24.
    EXPECT_EQ(Le32(b), 28u);
    for (int i = 4; i < 12; ++i)
        EXPECT_EQ(b[i], 0) << "signature";
    EXPECT_EQ(Le32(b + 12), 0xFFFFFFFFu);
    EXPECT_EQ(Le32(b + 16), 0u);
    EXPECT_EQ(Le32(b + 20), 0u);
    EXPECT_EQ(Le32(b + 24), 0x20u + 12);
    EXPECT_EQ(b[28], 0x99);
    EXPECT_EQ(b[28 + 4], 0);
    EXPECT_EQ(b[28 + 0x10], 0x14);
    // Parameter n sits at 0x12 + n of the command block.
    EXPECT_EQ(b[28 + 0x12], 0x81);
    EXPECT_EQ(b[28 + 0x13], 3);
    // Parameter 6 would have landed here, so a zero shows that the ignored index did not spill
    // over.
    EXPECT_EQ(b[28 + 0x18], 0);
    // Header, command block and reply area are sent as one buffer: 28 + 32 + 12 = 72 bytes.
    EXPECT_EQ(c.CallSize(), 28u + 0x20 + 12);
}

TEST_F(Transport, Cases)
{
    struct Case {
        const char* name;
        std::function<void(hd::zq410::Emulator&)> arrange;
        std::function<CommandOutcome(HANDLE, std::vector<std::uint8_t>&)> run;
        bool callFailed;
        DWORD lastError;
        const char* message;
        std::uint16_t status;
        std::uint32_t length; // header Length seen by the controller (0: not sent)
        DWORD callSize;
    };
    auto enquiry = [](HANDLE p, std::vector<std::uint8_t>& out) {
        // The 0xCC fill makes a destination that a failed read leaves alone stand out in the zero
        // check at the end.
        out.assign(100, 0xCC);
        return ExecuteRead(p, kCmdEnquiry, {}, out.data(), out.size());
    };
    auto config2 = [](HANDLE p, std::vector<std::uint8_t>& out) {
        out.assign(64, 0xCC);
        return ExecuteRead(p, kCmdReadConfig2, {}, out.data(), out.size());
    };
    const std::vector<Case> cases = {
        {"status 0", [](auto&) {}, enquiry, false, 0, "", 0, 0x20 + 100, 28 + 0x20 + 100},
        {"failed call", [](auto& e) { e.FailCalls(ERROR_GEN_FAILURE); }, config2, true, ERROR_GEN_FAILURE,
         "IOCTL_SCSI_MINIPORT Failed - 31\n", 0, 0x20 + 64, 28 + 0x20 + 64},
        {"failed ENQUIRY names the system text", [](auto& e) { e.FailCalls(ERROR_INVALID_PARAMETER); }, enquiry,
         true, ERROR_INVALID_PARAMETER, "IOCTL_SCSI_MINIPORT Failed - 87 The parameter is incorrect.\r\n\n", 0,
         0x20 + 100, 28 + 0x20 + 100},
        {"status with only byte 5 set", [](auto& e) { e.ForceStatus(kCmdReadConfig2, 0x0100); }, config2, false, 0,
         "", 0x0100, 0x20 + 64, 28 + 0x20 + 64},
        {"start device has no payload",
         [](auto&) {},
         [](HANDLE p, std::vector<std::uint8_t>&) {
             CommandParams params;
             params.bytes = {0, 1, 0xFF, 0, 0, 0};
             return ExecuteCommand(p, kCmdStartDevice, params);
         },
         false, 0, "", 0, 0x20, 60},
        {"nine sectors",
         [](auto& e) { e.CreateSystemDrive(7, {{0, 0}}, 100); },
         [](HANDLE p, std::vector<std::uint8_t>&) {
             // Nine sectors of 512 bytes make 4608, and the first parameter byte carries the same
             // count of 9.
             std::vector<std::uint8_t> zeros(9 * 512, 0);
             CommandParams params;
             params.bytes = {9, 0, 0, 0, 0, 0};
             return ExecuteWrite(p, kCmdWriteSectors, params, zeros.data(), zeros.size());
         },
         false, 0, "", 0, 0x20 + 4608, 28 + 0x20 + 4608},
        {"pass-through passes the whole buffer",
         [](auto&) {},
         [](HANDLE p, std::vector<std::uint8_t>& out) {
             // Header length and call size differ here: the header says 0x200, while the call
             // passes 28 + 5120 = 5148 bytes.
             ControllerCommand c(kCmdDirectCdb);
             c.SetParam(1, 3);
             c.SetParam(2, 3);
             c.SetPassThrough(DcdbRecord::Inquiry(0, 1));
             auto o = c.Send(p);
             out.assign(c.Reply() + 88, c.Reply() + 88 + 44);
             return o;
         },
         false, 0, "", 0, 0x200, 5148},
        {"controller refusal", [](auto&) {},
         [](HANDLE p, std::vector<std::uint8_t>&) {
             // The call itself succeeds and the refusal comes back as status 0x102, so callFailed
             // and lastError stay clear while Ok() is false.
             CommandParams params;
             params.bytes = {0, 6, 0xFF, 0, 0, 0};
             return ExecuteCommand(p, kCmdStartDevice, params); // empty slot
         },
         false, 0, "", 0x102, 0x20, 60},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clearing first makes log.back() belong to this case. The emulator itself is shared by
        // the whole table, so a fault arranged for one case must be used up by it, or the next one
        // fails too.
        emu->ClearCommands();
        c.arrange(*emu);
        std::vector<std::uint8_t> out;
        const CommandOutcome o = c.run(port, out);
        EXPECT_EQ(o.callFailed, c.callFailed);
        EXPECT_EQ(o.lastError, c.lastError);
        EXPECT_EQ(o.callMessage, c.message);
        EXPECT_EQ(o.controllerStatus, c.status);
        EXPECT_EQ(o.Ok(), !c.callFailed && c.status == 0);
        auto log = emu->Commands();
        // Failed calls are expected in the log as well; the assert also keeps back() from being
        // used on an empty log.
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(log.back().length, c.length);
        EXPECT_EQ(log.back().inSize, c.callSize);
        EXPECT_EQ(log.back().outSize, c.callSize);
        if (c.callFailed) {
            for (auto b : out)
                ASSERT_EQ(b, 0) << "a failed read still fills the destination, with zeros";
        }
    }
}

TEST_F(Transport, ReadsTheReplyRecords)
{
    EnquiryRecord enq;
    // Success is asserted before the fields are read, because a failed read leaves a zero-filled
    // record that would only give misleading field errors.
    ASSERT_TRUE(ExecuteRead(port, kCmdEnquiry, {}, enq.Data(), enq.Size()).Ok());
    EXPECT_EQ(enq.FirmwareMajor(), 2);
    EXPECT_EQ(enq.FirmwareMinor(), 50);
    Enquiry2Record enq2;
    ASSERT_TRUE(ExecuteRead(port, kCmdEnquiry2, {}, enq2.Data(), enq2.Size()).Ok());
    EXPECT_EQ(enq2.ProductFamily(), 3);
    EXPECT_EQ(enq2.TargetsPerChannel(), 7);
    EXPECT_EQ(enq2.MemorySize(), 8u); // the cache memory in MB, as the Controller sheet shows it
    ConfigurationRecord cfg;
    ASSERT_TRUE(ExecuteRead(port, kCmdReadConfiguration, {}, cfg.Data(), cfg.Size()).Ok());
    EXPECT_TRUE(cfg.Device(0, 0).Inserted());
    EXPECT_FALSE(cfg.Device(2, 0).Inserted());

    ControllerCommand cap(kCmdDirectCdb);
    cap.SetPassThrough(DcdbRecord::ReadCapacity(0, 0));
    ASSERT_TRUE(cap.Send(port).Ok());
    ReadCapacityData data;
    data.Write(0, cap.Reply() + DcdbRecord::kDataOffset, 8);
    data.SwapFields();
    // 0x003FFFFF is the last block number, not the count: 4,194,304 blocks of 512 bytes make 2048
    // MB.
    EXPECT_EQ(data.LastBlock(), 0x003FFFFFu);
    EXPECT_EQ(data.BlockLength(), 512u);
}

// Needs no fixture, since an invalid handle fails before a controller is reached. The controller
// status stays 0, so callers must look at callFailed and not at the status alone.
TEST(TransportPort, InvalidHandleIsASystemFailure)
{
    std::uint8_t out[12];
    std::memset(out, 0xCC, sizeof out);
    const CommandOutcome o = ExecuteRead(INVALID_HANDLE_VALUE, kCmdGetRebuildStatus, {}, out, sizeof out);
    EXPECT_TRUE(o.callFailed);
    EXPECT_EQ(o.lastError, ERROR_INVALID_HANDLE);
    EXPECT_EQ(o.callMessage, "IOCTL_SCSI_MINIPORT Failed - 6\n");
    EXPECT_EQ(o.controllerStatus, 0);
    EXPECT_EQ(out[0], 0);
}

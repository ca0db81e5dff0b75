// The emulator behind the host's SCSI ports: in this process and over the
// daemon socket, the device library's calls see the same answers.
#include "sim/zq410/Zq410Emulator.h"

#include "platform/win32/LastError.h"
#include "sim/zq410/tests/support/MiniportCall.h"

#include <gtest/gtest.h>

using namespace hd::zq410;
using namespace zqtest;

namespace {

struct PortCase {
    const char* name;
    bool socket;
};

// Runs each test once per PortCase. The socket server is started in this process and shares the
// emulator, so in both modes a test can inject faults into emu or read its state directly while
// its commands go through the port handle.
class Zq410Port : public testing::TestWithParam<PortCase> {
protected:
    void SetUp() override
    {
        emu = std::make_shared<Emulator>();
        if (GetParam().socket) {
            server = std::make_unique<hd::scsi::PortServer>(emu, 1);
            ASSERT_TRUE(server->Start());
            port = CreateFileA("\\\\.\\scsi1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        } else {
            hd::scsi::RegisterPort(0, emu);
            port = CreateFileA("\\\\.\\scsi0:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        }
        ASSERT_NE(port, INVALID_HANDLE_VALUE);
    }
    void TearDown() override
    {
        CloseHandle(port);
        hd::scsi::UnregisterPort(0);
        server.reset();
    }
    // One buffer serves as input and output, so a reply overwrites its request. The size is passed
    // on unchecked; the vector must hold at least that many bytes.
    BOOL Call(std::vector<std::uint8_t>& b, DWORD size, DWORD* returned)
    {
        return DeviceIoControl(port, IOCTL_SCSI_MINIPORT, b.data(), size, b.data(), size, returned, nullptr);
    }

    std::shared_ptr<Emulator> emu;
    std::unique_ptr<hd::scsi::PortServer> server;
    HANDLE port = INVALID_HANDLE_VALUE;
};

} // namespace

TEST_P(Zq410Port, CommandsThroughThePort)
{
    auto b = Request(0x05, {}, 100);
    DWORD returned = 0;
    // 28 bytes of SRB_IO_CONTROL header, 0x20 of parameters and 100 of data make the 160 bytes
    // expected back.
    ASSERT_TRUE(Call(b, 28 + 0x20 + 100, &returned));
    EXPECT_EQ(returned, 160u);
    EXPECT_EQ(Le16(b, 28 + 4), 0);
    EXPECT_EQ(b[28 + 0x20 + 41], 2);

    // A pass-through passes the whole buffer both ways.
    std::vector<std::uint8_t> rec(0x1E0, 0);
    rec[0] = 0x01; // channel 0, target 1
    rec[1] = 0x90;
    rec[8] = 6;
    auto tur = Request(0x04, {0, 3, 3, 0, 0, 0}, 0x1E0, rec);
    ASSERT_TRUE(Call(tur, 5148, &returned));
    EXPECT_EQ(Le16(tur, 28 + 4), 0);

    auto kill = Request(0x10, {0, 1, 0, 0, 0, 0}, 0);
    ASSERT_TRUE(Call(kill, 60, &returned));
    // Read from the emulator itself, not through the port, which proves the command reached this
    // instance.
    EXPECT_EQ(emu->DeviceState(0, 1), 0);
}

TEST_P(Zq410Port, RefusalsCarryTheLastError)
{
    // One byte less than the 100 the same command is accepted with above.
    auto b = Request(0x05, {}, 99);
    DWORD returned = 0;
    SetLastError(0);
    EXPECT_FALSE(Call(b, 28 + 0x20 + 99, &returned));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

    // Only the next call fails. The repeat with the same buffer must succeed, so the failed call
    // has to leave the request intact.
    emu->FailCalls(ERROR_GEN_FAILURE, 1);
    b = Request(0x05, {}, 100);
    EXPECT_FALSE(Call(b, 160, &returned));
    EXPECT_EQ(GetLastError(), ERROR_GEN_FAILURE);
    EXPECT_TRUE(Call(b, 160, &returned));

    EXPECT_FALSE(DeviceIoControl(port, 0x4D004, b.data(), 160, b.data(), 160, &returned, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_FUNCTION);
}

TEST_P(Zq410Port, StatusesComeBackInTheBuffer)
{
    // Unlike FailCalls, a forced status lets DeviceIoControl succeed; the caller finds the 2 only
    // in the 16-bit status field, 4 bytes past the header.
    emu->ForceStatus(0x3D, 2);
    auto b = Request(0x3D, {}, 64);
    DWORD returned = 0;
    ASSERT_TRUE(Call(b, 28 + 0x20 + 64, &returned));
    EXPECT_EQ(Le16(b, 28 + 4), 2);
}

INSTANTIATE_TEST_SUITE_P(InProcessAndSocket, Zq410Port,
                         testing::Values(PortCase{"InProcess", false}, PortCase{"Socket", true}),
                         [](const testing::TestParamInfo<PortCase>& info) { return info.param.name; });

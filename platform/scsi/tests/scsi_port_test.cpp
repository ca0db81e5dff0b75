/*
 * Drives port names, port handles and system message texts through the Win32 calls, with a
 * FakeTarget in this process behind the ports that open. A target is registered before its port is
 * opened, because the open binds the handle to it; DeviceIoControl then reaches that target, which
 * records the call for the test to inspect. Registrations are shared by the whole process, so each
 * test that makes one also takes it out.
 */
#include "platform/scsi/ScsiPort.h"

#include "platform/scsi/tests/support/FakeTarget.h"
#include "platform/win32/FormatMessage.h"
#include "platform/win32/LastError.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace hd::scsi;

namespace {

HANDLE OpenPort(const char* name)
{
    return CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
}

} // namespace

TEST(ScsiPortNames, ParsePortName)
{
    struct Case {
        const char* name;
        int port;
    };
    // The number may go up to 9999 and 10000 is refused. The prefix, at least one digit and the
    // closing colon must all be there, with nothing after them.
    const Case cases[] = {
        {"\\\\.\\scsi0:", 0},     {"\\\\.\\SCSI12:", 12},  {"\\\\.\\Scsi9999:", 9999}, {"\\\\.\\scsi10000:", -1},
        {"\\\\.\\scsi0", -1},     {"\\\\.\\scsi:", -1},    {"\\\\.\\scsix:", -1},      {"\\\\.\\scsi-1:", -1},
        {"\\\\.\\scsi0:x", -1},   {"scsi0:", -1},          {"\\\\.\\PIPE\\x", -1},     {"", -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParsePortName(c.name), c.port) << c.name;
}

TEST(ScsiPort, RegisteredTargetAnswersTheMiniportCall)
{
    auto target = std::make_shared<scsitest::FakeTarget>();
    RegisterPort(0, target);
    HANDLE h = OpenPort("\\\\.\\scsi0:");
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    std::uint8_t buf[60] = {};
    buf[0] = 28;
    DWORD returned = 0;
    ASSERT_TRUE(DeviceIoControl(h, IOCTL_SCSI_MINIPORT, buf, sizeof buf, buf, sizeof buf, &returned, nullptr));
    EXPECT_EQ(returned, 60u);
    // This byte was zero on the way in, so the value shows that the target's output reached the
    // caller.
    EXPECT_EQ(buf[4], 0x5A);
    auto calls = target->Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].code, IOCTL_SCSI_MINIPORT);
    EXPECT_EQ(calls[0].in.size(), 60u);
    EXPECT_EQ(calls[0].outSize, 60u);

    target->Fail(ERROR_INVALID_PARAMETER);
    SetLastError(0);
    EXPECT_FALSE(DeviceIoControl(h, IOCTL_SCSI_MINIPORT, buf, sizeof buf, buf, sizeof buf, &returned, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // The first call left 60 here, so 0 shows that a failed call resets the count.
    EXPECT_EQ(returned, 0u);

    EXPECT_TRUE(CloseHandle(h));
    EXPECT_FALSE(DeviceIoControl(h, IOCTL_SCSI_MINIPORT, buf, sizeof buf, buf, sizeof buf, &returned, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    UnregisterPort(0);
}

TEST(ScsiPort, UnknownPortsAreNotFound)
{
    // A free number, a missing colon and a letter for the number all end in the same error.
    for (const char* name : {"\\\\.\\scsi7:", "\\\\.\\scsi7", "\\\\.\\scsiQ:"}) {
        SetLastError(0);
        EXPECT_EQ(OpenPort(name), INVALID_HANDLE_VALUE) << name;
        EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND) << name;
    }
}

TEST(ScsiPort, OpenHandleKeepsItsTarget)
{
    auto target = std::make_shared<scsitest::FakeTarget>();
    RegisterPort(4, target);
    HANDLE h = OpenPort("\\\\.\\scsi4:");
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    UnregisterPort(4);
    // With the registration and this reference gone, the open handle is what keeps the target
    // alive.
    target.reset();
    std::uint8_t buf[40] = {};
    DWORD returned = 0;
    EXPECT_TRUE(DeviceIoControl(h, IOCTL_SCSI_MINIPORT, buf, sizeof buf, buf, sizeof buf, &returned, nullptr));
    // The number is free for new opens although the old handle still works.
    EXPECT_EQ(OpenPort("\\\\.\\scsi4:"), INVALID_HANDLE_VALUE);
    CloseHandle(h);
}

TEST(ScsiPort, PortIsNotAStream)
{
    RegisterPort(1, std::make_shared<scsitest::FakeTarget>());
    HANDLE h = OpenPort("\\\\.\\scsi1:");
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    char c = 0;
    // Starts at 9 so that the 0 below must have been written by ReadFile.
    DWORD n = 9;
    EXPECT_FALSE(ReadFile(h, &c, 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_FUNCTION);
    EXPECT_EQ(n, 0u);
    EXPECT_FALSE(WriteFile(h, &c, 1, &n, nullptr));
    CloseHandle(h);
    UnregisterPort(1);
}

TEST(FormatMessage, SystemTexts)
{
    char text[81];
    const DWORD lang = MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT);
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ERROR_INVALID_PARAMETER, lang, text, 80, nullptr);
    EXPECT_STREQ(text, "The parameter is incorrect.\r\n");
    EXPECT_EQ(n, std::strlen(text));
    n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, ERROR_OPERATION_ABORTED,
                       lang, text, 80, nullptr);
    // The size of 80 counts the terminating zero, which leaves 79 characters of a longer text.
    EXPECT_EQ(n, 79u) << "cut to the buffer";
    EXPECT_EQ(std::strlen(text), 79u);
    // A number without a text gives length 0 and an error of its own.
    EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 424242, lang, text, 80, nullptr), 0u);
    EXPECT_EQ(GetLastError(), ERROR_MR_MID_NOT_FOUND);
}

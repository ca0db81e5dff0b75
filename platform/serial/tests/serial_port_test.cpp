// COM ports on pseudo-terminals: names, one opener, the device control block,
// DTR, and overlapped reads that pend and end by data, CancelIo or close.
#include "platform/serial/Serial.h"
#include "platform/serial/tests/support/PtyLine.h"

#include "platform/dataroot/DataRoot.h"
#include "platform/win32/LastError.h"
#include "platform/win32/Sync.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace {

using Line = serialtest::PtyLine;

// Opens overlapped unless told otherwise, which lets ReadFile pend in the tests below.
HANDLE Open(const char* name, DWORD flags = FILE_FLAG_OVERLAPPED)
{
    return CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, flags, nullptr);
}

// Covers name parsing first, then the life of one port: no link, open, refused, closed, open
// again.
TEST(SerialPort, NamesAndOneOpenerAtATime)
{
    EXPECT_EQ(hd::serial::ParsePortName("COM3"), 3);
    EXPECT_EQ(hd::serial::ParsePortName("com12"), 12);
    EXPECT_EQ(hd::serial::ParsePortName("\\\\.\\Com7"), 7);
    EXPECT_EQ(hd::serial::ParsePortName("COM"), -1);
    EXPECT_EQ(hd::serial::ParsePortName("COM0"), -1);
    EXPECT_EQ(hd::serial::ParsePortName("COMx"), -1);

    // Tried before the Line for port 4 exists, so the name is valid but there is nothing to open.
    EXPECT_EQ(Open("COM4"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    Line line(4);
    HANDLE h = Open("\\\\.\\com4");
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // The first open used the device prefix and lower case, so this also shows that both spellings
    // lead to the same port.
    EXPECT_EQ(Open("COM4"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    CloseHandle(h);
    // Succeeds only if closing released both the port number and the file lock.
    h = Open("COM4");
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
}

TEST(SerialPort, TheDeviceControlBlockReadsBackAsSet)
{
    Line line(5);
    HANDLE h = Open("COM5");
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    struct Case {
        DWORD baud;
        BYTE byteSize, parity, stopBits;
    };
    // Together the rows use every parity, every stop-bit setting and each size from 5 to 8. The
    // rate 12345 has no Bxxx constant, and ONE5STOPBITS reads back only because the port remembers
    // it.
    const Case cases[] = {{19200, 7, EVENPARITY, TWOSTOPBITS}, {9600, 8, NOPARITY, ONESTOPBIT},
                          {12345, 8, ODDPARITY, ONESTOPBIT},  {115200, 5, MARKPARITY, ONE5STOPBITS},
                          {300, 6, SPACEPARITY, TWOSTOPBITS}};
    for (const Case& c : cases) {
        DCB dcb;
        // Each round starts from the settings the previous one left, so a flag that was not
        // cleared would show up in the next comparison.
        ASSERT_TRUE(GetCommState(h, &dcb));
        dcb.BaudRate = c.baud;
        dcb.ByteSize = c.byteSize;
        dcb.Parity = c.parity;
        dcb.StopBits = c.stopBits;
        dcb.fOutX = 1;
        ASSERT_TRUE(SetCommState(h, &dcb)) << c.baud;
        DCB back;
        ASSERT_TRUE(GetCommState(h, &back));
        EXPECT_EQ(back.BaudRate, c.baud);
        EXPECT_EQ(back.ByteSize, c.byteSize);
        EXPECT_EQ(back.Parity, c.parity);
        EXPECT_EQ(back.StopBits, c.stopBits);
        EXPECT_EQ(back.fOutX, 1u);
    }
    DCB bad;
    // One above the largest size allowed; the other fields keep valid defaults, so the size alone
    // causes the refusal.
    bad.ByteSize = 9;
    EXPECT_FALSE(SetCommState(h, &bad));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = 7;
    EXPECT_TRUE(SetCommTimeouts(h, &timeouts));
    COMMTIMEOUTS read{};
    EXPECT_TRUE(GetCommTimeouts(h, &read));
    EXPECT_EQ(read.ReadIntervalTimeout, 7u);
    EXPECT_TRUE(SetupComm(h, 1024, 1024));
    EXPECT_TRUE(EscapeCommFunction(h, CLRDTR));
    EXPECT_FALSE(hd::serial::DtrIsSet(h));
    EXPECT_TRUE(EscapeCommFunction(h, SETDTR));
    EXPECT_TRUE(hd::serial::DtrIsSet(h));
    line.Send("xyz");
    // Gives the three bytes time to reach the input queue, as ClearCommError counts only what has
    // arrived.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Starts at 1 so that the zero expected below proves the call wrote to it.
    DWORD errors = 1;
    COMSTAT status;
    EXPECT_TRUE(ClearCommError(h, &errors, &status));
    EXPECT_EQ(errors, 0u);
    EXPECT_EQ(status.cbInQue, 3u);
    CloseHandle(h);
    // A closed handle no longer leads to a port, so the call fails before it reaches a terminal.
    EXPECT_FALSE(EscapeCommFunction(h, SETDTR));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

// Takes one OVERLAPPED through each way a read can end: later data, data already there, CancelIo
// and closing the handle.
TEST(SerialPort, OverlappedReadsPendUntilDataOrCancel)
{
    Line line(6);
    HANDLE h = Open("COM6");
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    OVERLAPPED overlapped{};
    // A manual-reset event stays set after a wait, so it must be reset before each new read or the
    // next wait would pass at once.
    overlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    char buffer[16] = {};
    DWORD got = 0;
    EXPECT_FALSE(ReadFile(h, buffer, sizeof buffer, &got, &overlapped));
    EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
    EXPECT_FALSE(GetOverlappedResult(h, &overlapped, &got, FALSE));
    EXPECT_EQ(GetLastError(), ERROR_IO_INCOMPLETE);
    // The timeout is the expected result: the event must stay unset while no data has come.
    EXPECT_EQ(WaitForSingleObject(overlapped.hEvent, 50), WAIT_TIMEOUT);
    line.Send("ab");
    EXPECT_EQ(WaitForSingleObject(overlapped.hEvent, 5000), WAIT_OBJECT_0);
    EXPECT_TRUE(GetOverlappedResult(h, &overlapped, &got, FALSE));
    EXPECT_EQ(std::string(buffer, got), "ab");

    // Data already there: done at once, and the event says so.
    ResetEvent(overlapped.hEvent);
    line.Send("c");
    // Without the pause the read could run before the byte arrives and pend instead of finishing
    // at once.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(ReadFile(h, buffer, sizeof buffer, &got, &overlapped));
    EXPECT_EQ(got, 1u);
    EXPECT_EQ(WaitForSingleObject(overlapped.hEvent, 0), WAIT_OBJECT_0);

    ResetEvent(overlapped.hEvent);
    EXPECT_FALSE(ReadFile(h, buffer, sizeof buffer, &got, &overlapped));
    // The read is parked, so Cancel completes it itself and sets the event without waiting for the
    // port's thread.
    EXPECT_TRUE(CancelIo(h));
    EXPECT_EQ(WaitForSingleObject(overlapped.hEvent, 5000), WAIT_OBJECT_0);
    EXPECT_FALSE(GetOverlappedResult(h, &overlapped, &got, TRUE));
    EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);

    ResetEvent(overlapped.hEvent);
    EXPECT_FALSE(ReadFile(h, buffer, sizeof buffer, &got, &overlapped));
    CloseHandle(h); // closing ends the read too
    EXPECT_EQ(WaitForSingleObject(overlapped.hEvent, 5000), WAIT_OBJECT_0);
    // The status is read straight from the structure because the handle is already closed.
    EXPECT_EQ(overlapped.Internal, ERROR_OPERATION_ABORTED);

    // Writes reach the line.
    h = Open("COM6");
    DWORD written = 0;
    OVERLAPPED w{};
    // Returns TRUE rather than pending even on an overlapped handle, since Write loops until all 5
    // bytes are taken.
    EXPECT_TRUE(WriteFile(h, "hello", 5, &written, &w));
    EXPECT_EQ(written, 5u);
    CloseHandle(h);
    CloseHandle(overlapped.hEvent);
}

} // namespace

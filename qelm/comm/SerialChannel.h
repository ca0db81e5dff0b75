#pragma once
// The agent text protocol over a serial line, and the modem line of the event
// service's pager: the channel opens a COM port for overlapped I/O, writes
// texts, and runs a reader thread that gathers incoming bytes into lines, a
// line ending after 250 ms without a byte; each line is queued as a
// CSerialLine. Lines longer than 10000 bytes are queued in pieces of 10000.
#include "platform/win32/WinTypes.h"
#include "qelm/comm/SyncQueue.h"

#include "platform/win32/FileIo.h"

#include <cstdint>
#include <optional>
#include <string>
#include <thread>

namespace qelm::comm {

struct CSerialLine {
    std::string text;
};

class CSerialChannel {
public:
    static constexpr DWORD kLineSilenceMs = 250;
    static constexpr std::size_t kMaxLine = 10000;
    static constexpr DWORD kErrorPauseMs = 5000;

    CSerialChannel();
    ~CSerialChannel();
    CSerialChannel(const CSerialChannel&) = delete;
    CSerialChannel& operator=(const CSerialChannel&) = delete;

    // Kept for the next open.
    void SetPortParameters(const std::string& port, std::uint32_t baud, int byteSize, int parity, int stopBits);
    // 0, or the system's error (the channel stays closed). An open port answers 0.
    DWORD Open();
    // As Open, with the flow control from the flags: bit 0 DSR output flow,
    // bit 1 CTS output flow, bits 2 to 4 continue on XOFF, XON/XOFF output and input.
    DWORD OpenWithFlowControl(DWORD flags);
    // Stops the reader (from another thread than the reader) and closes the port.
    void Close();
    bool IsOpen() const { return port_ != INVALID_HANDLE_VALUE; }

    // One overlapped write of the whole text: 0 or the system's error.
    DWORD Write(const std::string& text);
    // The next line, waiting up to `seconds`; none when none came.
    std::optional<std::string> NextLine(int seconds);
    DWORD SetBaudRate(std::uint32_t rate);
    DWORD ApplyBaudRate();
    // Drops DTR, waits 1000 ms and raises it again: 0 or the system's error.
    DWORD ResetModem();

    const std::string& GetPortName() const { return portName_; }

private:
    DWORD OpenPort(bool flowFromFlags, DWORD flags);
    void ReadLoop();
    void QueueLine();

    HANDLE port_ = INVALID_HANDLE_VALUE;
    HANDLE stop_ = nullptr;
    CSyncQueue<CSerialLine> lines_;
    std::thread reader_;
    std::string portName_ = "COM1";
    OVERLAPPED write_{};
    OVERLAPPED read_{};
    std::uint32_t baud_ = 9600;
    int byteSize_ = 8;
    int parity_ = 0;
    int stopBits_ = 0;
    std::string line_;
    char byte_ = 0;
};

} // namespace qelm::comm

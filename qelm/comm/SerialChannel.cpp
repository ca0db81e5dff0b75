/*
 * Opens and configures the port, then leaves all reading to one thread that turns bytes into
 * queued lines. The thread reads single bytes into byte_, gathers them in line_ and puts finished
 * lines in lines_, where NextLine picks them up for the caller. Opening creates the events before
 * it starts the reader, and Close signals stop_ and joins the reader before it frees what the
 * reader uses. A wait that sees stop_ also resets it, so the reader must return at once when that
 * happens.
 */
#include "qelm/comm/SerialChannel.h"

#include "platform/serial/Serial.h"
#include "platform/win32/Clock.h"
#include "platform/win32/LastError.h"
#include "platform/win32/Sync.h"

#include <cstdio>

namespace qelm::comm {

namespace {

constexpr DWORD kQueueSize = 1024;
constexpr DWORD kResetPauseMs = 1000;

} // namespace

CSerialChannel::CSerialChannel() { stop_ = CreateEventA(nullptr, FALSE, FALSE, nullptr); }

CSerialChannel::~CSerialChannel()
{
    Close();
    if (stop_)
        CloseHandle(stop_);
}

void CSerialChannel::SetPortParameters(const std::string& port, std::uint32_t baud, int byteSize, int parity,
                                       int stopBits)
{
    portName_ = port;
    baud_ = baud;
    byteSize_ = byteSize;
    parity_ = parity;
    stopBits_ = stopBits;
}

DWORD CSerialChannel::Open() { return OpenPort(false, 0); }

DWORD CSerialChannel::OpenWithFlowControl(DWORD flags) { return OpenPort(true, flags); }

DWORD CSerialChannel::OpenPort(bool flowFromFlags, DWORD flags)
{
    // New port parameters or flags do not reach a port that is already open.
    if (IsOpen())
        return 0;
    port_ = CreateFileA(portName_.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                        FILE_FLAG_OVERLAPPED, nullptr);
    if (port_ == INVALID_HANDLE_VALUE)
        return GetLastError();
    auto fail = [this] {
        // Read first, since the CloseHandle calls below may replace it. If no code was set, a
        // general failure is returned, because 0 would read as success.
        const DWORD error = GetLastError();
        for (HANDLE* h : {&write_.hEvent, &read_.hEvent}) {
            if (*h)
                CloseHandle(*h);
            *h = nullptr;
        }
        CloseHandle(port_);
        port_ = INVALID_HANDLE_VALUE;
        return error ? error : ERROR_GEN_FAILURE;
    };
    DCB dcb;
    if (!GetCommState(port_, &dcb))
        return fail();
    dcb.BaudRate = baud_;
    dcb.ByteSize = static_cast<BYTE>(byteSize_);
    dcb.Parity = static_cast<BYTE>(parity_);
    dcb.StopBits = static_cast<BYTE>(stopBits_);
    // The DCB holds the port's present settings, and what neither branch sets stays as it was.
    // Flags of 0x18 turn XON/XOFF on both ways and DSR and CTS output flow off.
    if (flowFromFlags) {
        dcb.fOutxDsrFlow = (flags & 0x01) != 0;
        dcb.fOutxCtsFlow = (flags & 0x02) != 0;
        dcb.fTXContinueOnXoff = (flags & 0x04) != 0;
        dcb.fOutX = (flags & 0x08) != 0;
        dcb.fInX = (flags & 0x10) != 0;
    } else {
        dcb.fTXContinueOnXoff = 0;
        dcb.fOutX = 1;
        dcb.fInX = 1;
    }
    if (!SetCommState(port_, &dcb))
        return fail();
    // All zero means no time-outs, so a read stays pending until its byte comes; the reader
    // measures the silence itself.
    COMMTIMEOUTS timeouts{};
    if (!SetCommTimeouts(port_, &timeouts) || !SetupComm(port_, kQueueSize, kQueueSize))
        return fail();
    write_ = OVERLAPPED{};
    read_ = OVERLAPPED{};
    write_.hEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    read_.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!write_.hEvent || !read_.hEvent || !stop_)
        return fail();
    ResetEvent(stop_);
    reader_ = std::thread([this] { ReadLoop(); });
    return 0;
}

void CSerialChannel::Close()
{
    if (reader_.joinable()) {
        SetEvent(stop_);
        reader_.join();
        // A reader that had already ended by itself has not taken the signal, which would
        // otherwise stay set.
        ResetEvent(stop_);
    }
    if (port_ != INVALID_HANDLE_VALUE) {
        CancelIo(port_);
        CloseHandle(port_);
        port_ = INVALID_HANDLE_VALUE;
    }
    for (HANDLE* h : {&write_.hEvent, &read_.hEvent}) {
        if (*h)
            CloseHandle(*h);
        *h = nullptr;
    }
}

DWORD CSerialChannel::Write(const std::string& text)
{
    if (!IsOpen())
        return ERROR_INVALID_HANDLE;
    DWORD written = 0;
    if (WriteFile(port_, text.data(), static_cast<DWORD>(text.size()), &written, &write_))
        return 0;
    const DWORD error = GetLastError();
    return error == ERROR_IO_PENDING ? 0 : error;
}

std::optional<std::string> CSerialChannel::NextLine(int seconds)
{
    const DWORD wait = seconds > 0 ? static_cast<DWORD>(seconds) * 1000u : 0u;
    // Get hands over ownership of the line. A time of 0 or less takes only what is already queued.
    std::unique_ptr<CSerialLine> line(lines_.Get(wait));
    if (!line)
        return std::nullopt;
    return std::move(line->text);
}

DWORD CSerialChannel::SetBaudRate(std::uint32_t rate)
{
    // Kept even when the port is closed, so the next open uses it.
    baud_ = rate;
    return ApplyBaudRate();
}

DWORD CSerialChannel::ApplyBaudRate()
{
    if (!IsOpen())
        return ERROR_INVALID_HANDLE;
    DCB dcb;
    if (!GetCommState(port_, &dcb))
        return GetLastError();
    if (dcb.BaudRate == baud_)
        return 0;
    dcb.BaudRate = baud_;
    return SetCommState(port_, &dcb) ? 0 : GetLastError();
}

DWORD CSerialChannel::ResetModem()
{
    if (!EscapeCommFunction(port_, CLRDTR))
        return GetLastError();
    Sleep(kResetPauseMs);
    if (!EscapeCommFunction(port_, SETDTR))
        return GetLastError();
    return 0;
}

void CSerialChannel::QueueLine()
{
    // Silence with nothing gathered queues nothing, so a quiet port does not fill the queue with
    // empty lines.
    if (line_.empty())
        return;
    lines_.Put(new CSerialLine{std::move(line_)});
    line_.clear();
}

void CSerialChannel::ReadLoop()
{
    if (WaitForSingleObject(stop_, kLineSilenceMs) == WAIT_OBJECT_0)
        return;
    auto append = [this] {
        line_ += byte_;
        if (line_.size() >= kMaxLine)
            QueueLine();
    };
    for (;;) {
        ResetEvent(read_.hEvent);
        DWORD got = 0;
        if (ReadFile(port_, &byte_, 1, &got, &read_)) {
            if (got == 1)
                append();
            continue;
        }
        DWORD error = GetLastError();
        if (error == ERROR_IO_PENDING) {
            bool reading = true;
            // The same read stays pending over any number of silent spells. If "OK" arrives and
            // 250 ms pass, the wait times out, "OK" is queued, and the wait goes on for the next
            // byte.
            while (reading) {
                // stop_ comes first, because the lowest index wins when both are set.
                HANDLE waits[2] = {stop_, read_.hEvent};
                const DWORD woke = WaitForMultipleObjects(2, waits, FALSE, kLineSilenceMs);
                if (woke == WAIT_OBJECT_0) {
                    // The pending read must not outlive the reader's byte.
                    CancelIo(port_);
                    // CancelIo only requests the end; this wait makes sure that the read is over
                    // before Close frees its event.
                    GetOverlappedResult(port_, &read_, &got, TRUE);
                    QueueLine();
                    return;
                }
                if (woke == WAIT_TIMEOUT) {
                    QueueLine();
                    continue;
                }
                reading = false;
            }
            if (GetOverlappedResult(port_, &read_, &got, FALSE)) {
                if (got == 1)
                    append();
                continue;
            }
            error = GetLastError();
        }
        std::printf("Error = %u\n", static_cast<unsigned>(error));
        std::fflush(stdout);
        // Reads can be aborted after a line error until ClearCommError is called, so this case
        // clears the error and reads again at once. Other errors pause on stop_, so that Close
        // need not sit out the 5 seconds.
        if (error == ERROR_OPERATION_ABORTED) {
            DWORD errors = 0;
            COMSTAT status;
            if (!ClearCommError(port_, &errors, &status))
                return;
        } else if (WaitForSingleObject(stop_, kErrorPauseMs) == WAIT_OBJECT_0) {
            return;
        }
    }
}

} // namespace qelm::comm

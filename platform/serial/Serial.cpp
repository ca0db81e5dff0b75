/*
 * Puts the Win32 serial calls on top of Linux terminals. Static registration routes COM names to
 * OpenPort, which claims the port number, locks and configures the terminal and wraps it in a
 * SerialPort. The comm functions at the end turn a handle back into that object and work on its
 * descriptor and stored settings. Plain reads and writes run in the caller's thread, while an
 * overlapped read that finds no data is parked for the port's own thread to finish. One mutex
 * guards the set of open ports, and another in each port guards its parked read.
 */
#include "platform/serial/Serial.h"

#include "platform/dataroot/DataRoot.h"
#include "platform/serial/Termios2.h"
#include "platform/win32/Clock.h"
#include "platform/win32/LastError.h"
#include "platform/win32/Sync.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <mutex>
#include <set>
#include <thread>

namespace hd::serial {

namespace {

constexpr DWORD kWriteLimitMs = 10000;

DWORD ErrorOf(int err)
{
    switch (err) {
    // EBUSY and EWOULDBLOCK join the permission errors because Win32 reports a port in use as
    // access denied.
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EBUSY:
    case EWOULDBLOCK: return ERROR_ACCESS_DENIED;
    case EBADF: return ERROR_INVALID_HANDLE;
    default: return ERROR_GEN_FAILURE;
    }
}

// Guards g_open. OpenPort holds it from the check to the insert, so two threads cannot both claim
// one number.
std::mutex g_openMutex;
std::set<int> g_open; // ports open in this process

// One open port: the terminal, its settings as set, and at most one pending read.
class SerialPort : public win32::IoObject {
public:
    SerialPort(int port, int fd, bool overlapped) : port_(port), fd_(fd), overlapped_(overlapped)
    {
        // Non-blocking at both ends: Run can drain until the pipe is empty, and Wake cannot stall
        // on a full one. Without a pipe the descriptors stay -1, which poll ignores, and Run
        // notices changes at its 200 ms timeout.
        if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0)
            wake_[0] = wake_[1] = -1;
        thread_ = std::thread([this] { Run(); });
    }

    ~SerialPort() override
    {
        // The order matters: the parked read is ended first so its caller is released, and the
        // thread is joined before the descriptors it polls are closed.
        Cancel();
        stopping_ = true;
        Wake();
        thread_.join();
        for (int fd : wake_)
            if (fd >= 0)
                ::close(fd);
        ::close(fd_);
        // The number is freed only after the descriptor is closed; a reopen let in earlier could
        // still meet the old file lock and be refused.
        std::lock_guard<std::mutex> lock(g_openMutex);
        g_open.erase(port_);
    }

    BOOL Read(void* buffer, DWORD size, DWORD* read) override
    {
        // Waits for a byte (or until cancelled), then takes what is there.
        for (;;) {
            // The exchange clears the request as it reads it, so one Cancel aborts one Read.
            if (cancelled_.exchange(false)) {
                SetLastError(ERROR_OPERATION_ABORTED);
                return FALSE;
            }
            // A zero-size read succeeds at once with 0 bytes and leaves the terminal alone.
            const ssize_t n = size ? ::read(fd_, buffer, size) : 0;
            if (n >= 0) {
                *read = static_cast<DWORD>(n);
                return TRUE;
            }
            if (errno != EAGAIN && errno != EINTR) {
                SetLastError(ErrorOf(errno));
                return FALSE;
            }
            // Cancel has no way to wake this poll, so the 50 ms slice bounds how late it is
            // noticed.
            pollfd p{fd_, POLLIN, 0};
            ::poll(&p, 1, 50);
        }
    }

    // Tries the read at once and parks it only when nothing is there. Holding mutex_ throughout
    // keeps Run and Cancel from seeing a half-filled request. The buffer and the OVERLAPPED must
    // stay valid until the read ends, since Run writes to both.
    BOOL ReadOverlapped(void* buffer, DWORD size, DWORD* read, OVERLAPPED* overlapped) override
    {
        if (!overlapped_)
            return win32::IoObject::ReadOverlapped(buffer, size, read, overlapped);
        std::lock_guard<std::mutex> lock(mutex_);
        // There is a single slot, so a second read is refused while one is parked.
        if (pending_) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        const ssize_t n = size ? ::read(fd_, buffer, size) : 0;
        // Data, a zero size and a real error all finish here; only EAGAIN and EINTR go on to park
        // the read.
        if (n >= 0 || (errno != EAGAIN && errno != EINTR)) {
            const DWORD error = n >= 0 ? 0 : ErrorOf(errno);
            *read = n > 0 ? static_cast<DWORD>(n) : 0;
            overlapped->InternalHigh = *read;
            overlapped->Internal = error;
            if (overlapped->hEvent)
                SetEvent(overlapped->hEvent);
            if (error)
                SetLastError(error);
            return error == 0;
        }
        pending_ = overlapped;
        buffer_ = static_cast<std::uint8_t*>(buffer);
        size_ = size;
        __atomic_store_n(&overlapped->Internal, STATUS_PENDING, __ATOMIC_RELEASE);
        overlapped->InternalHigh = 0;
        // Run may be asleep in a poll that does not watch for input; without this byte the new
        // read could go unnoticed for up to 200 ms.
        Wake();
        SetLastError(ERROR_IO_PENDING);
        return FALSE;
    }

    // Loops over partial writes: if 6 of 10 bytes are taken, the next round offers the last 4 from
    // offset 6. On failure *written still tells how many bytes went out.
    BOOL Write(const void* data, DWORD size, DWORD* written) override
    {
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        DWORD done = 0;
        const std::uint64_t deadline = win32::ClockNow() + kWriteLimitMs;
        while (done < size) {
            const ssize_t n = ::write(fd_, bytes + done, size - done);
            if (n > 0) {
                done += static_cast<DWORD>(n);
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EINTR) {
                *written = done;
                SetLastError(ErrorOf(errno));
                return FALSE;
            }
            // The deadline is set once for the whole call, but it is looked at only when the
            // terminal takes nothing, so a write that keeps moving is not cut off.
            if (win32::ClockNow() >= deadline) {
                *written = done;
                SetLastError(ERROR_TIMEOUT);
                return FALSE;
            }
            pollfd p{fd_, POLLOUT, 0};
            ::poll(&p, 1, 50);
        }
        *written = done;
        return TRUE;
    }

    BOOL Cancel() override
    {
        // A parked read is completed here, in the canceller's thread. A plain handle gets a flag
        // for Read to find, and an overlapped handle with nothing parked is left unchanged.
        std::lock_guard<std::mutex> lock(mutex_);
        if (pending_)
            Complete(0, ERROR_OPERATION_ABORTED);
        else if (!overlapped_)
            cancelled_ = true;
        return TRUE;
    }

    int Fd() const { return fd_; }
    DCB dcb;
    COMMTIMEOUTS timeouts;
    bool dtr = true;

private:
    void Wake()
    {
        const char c = 1;
        // A failed write is ignored: if the pipe is full, the bytes already in it will wake the
        // poll.
        if (wake_[1] >= 0 && ::write(wake_[1], &c, 1) < 0) {
        }
    }

    // Ends the pending read; the caller holds mutex_.
    void Complete(DWORD bytes, DWORD error)
    {
        // The slot is emptied first so the read cannot be completed twice. The byte count goes in
        // before the release store of the status, and the event comes last, so a woken waiter
        // finds both in place.
        OVERLAPPED* overlapped = pending_;
        pending_ = nullptr;
        overlapped->InternalHigh = bytes;
        __atomic_store_n(&overlapped->Internal, static_cast<std::uintptr_t>(error), __ATOMIC_RELEASE);
        if (overlapped->hEvent)
            SetEvent(overlapped->hEvent);
    }

    // Thread body: waits for a wake-up byte or, while a read is parked, for input, then completes
    // that read.
    void Run()
    {
        while (!stopping_) {
            bool waiting = false;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                waiting = pending_ != nullptr;
            }
            // Input is watched only while a read is parked; otherwise unread bytes would make poll
            // return at once, over and over.
            pollfd p[2] = {{wake_[0], POLLIN, 0}, {fd_, static_cast<short>(waiting ? POLLIN : 0), 0}};
            ::poll(p, 2, 200);
            if (p[0].revents & POLLIN) {
                char drain[64];
                while (::read(wake_[0], drain, sizeof drain) > 0) {
                }
            }
            if (!waiting || !(p[1].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            std::lock_guard<std::mutex> lock(mutex_);
            // The lock was released during the poll, so Cancel may have ended the read meanwhile.
            if (!pending_)
                continue;
            const ssize_t n = size_ ? ::read(fd_, buffer_, size_) : 0;
            // If another reader took the bytes first (EAGAIN), no branch applies and the read
            // stays parked for the next round.
            if (n > 0)
                Complete(static_cast<DWORD>(n), 0);
            else if (n < 0 && errno != EAGAIN && errno != EINTR)
                Complete(0, ErrorOf(errno));
            else if (n == 0 && (p[1].revents & POLLHUP))
                Complete(0, ERROR_GEN_FAILURE); // the other side of the line has gone
        }
    }

    int port_;
    int fd_;
    bool overlapped_;
    int wake_[2] = {-1, -1};
    // Guards pending_, buffer_ and size_; the last two mean something only while pending_ is set.
    std::mutex mutex_;
    OVERLAPPED* pending_ = nullptr;
    std::uint8_t* buffer_ = nullptr;
    DWORD size_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> cancelled_{false};
    std::thread thread_;
};

std::shared_ptr<win32::IoObject> OpenPort(std::string_view name, DWORD, DWORD flags)
{
    const int port = ParsePortName(name);
    if (port < 0) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    std::filesystem::path link;
    try {
        link = PortLinkPath(port);
    } catch (const std::exception&) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(g_openMutex);
    if (g_open.count(port)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    // O_NONBLOCK makes an empty read return EAGAIN, which Read and Run rely on, and O_NOCTTY keeps
    // the terminal from becoming the process's controlling one.
    const int fd = ::open(link.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        SetLastError(ErrorOf(errno));
        return nullptr;
    }
    // One opener across processes too.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || !::isatty(fd)) {
        // Asking again tells the two failures apart: a real terminal means the lock was taken,
        // anything else is no port.
        const DWORD error = ::isatty(fd) ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND;
        ::close(fd);
        SetLastError(error);
        return nullptr;
    }
    // The defaults, 9600 baud with 8 bits and no parity, are written in raw mode. Reading them
    // back below seeds the stored block with what the terminal really took.
    detail::LineSettings line;
    if (!detail::WriteLine(fd, line, true)) {
        ::close(fd);
        SetLastError(ERROR_GEN_FAILURE);
        return nullptr;
    }
    g_open.insert(port);
    auto opened = std::make_shared<SerialPort>(port, fd, (flags & FILE_FLAG_OVERLAPPED) != 0);
    if (detail::ReadLine(fd, line)) {
        opened->dcb.BaudRate = line.baud;
        opened->dcb.ByteSize = static_cast<BYTE>(line.byteSize);
        opened->dcb.Parity = static_cast<BYTE>(line.parity);
    }
    return opened;
}

// Runs during static initialisation; the lambda returns a value only so that it can initialise a
// constant.
const bool g_registered = [] {
    win32::RegisterOpener("COM", OpenPort);
    win32::RegisterOpener("\\\\.\\COM", OpenPort);
    return true;
}();

} // namespace

int ParsePortName(std::string_view name)
{
    if (name.size() > 4 && name.substr(0, 4) == "\\\\.\\")
        name.remove_prefix(4);
    // One to three digits may follow the prefix, so n cannot exceed 999 or overflow. "COM255"
    // builds 2, 25, 255 and passes, while "COM256" fails the range check.
    if (name.size() < 4 || name.size() > 6)
        return -1;
    for (std::size_t i = 0; i < 3; ++i)
        if (std::toupper(static_cast<unsigned char>(name[i])) != "COM"[i])
            return -1;
    int n = 0;
    for (char c : name.substr(3)) {
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return -1;
        n = n * 10 + (c - '0');
    }
    return n >= 1 && n <= 255 ? n : -1;
}

std::filesystem::path PortLinkPath(int port) { return DataPath("dev") / ("COM" + std::to_string(port)); }

bool DtrIsSet(HANDLE file)
{
    auto port = win32::HandleObject<SerialPort>(file);
    return port && port->dtr;
}

} // namespace hd::serial

using hd::serial::detail::LineSettings;

namespace {

// On null the callers return FALSE and set no error of their own.
std::shared_ptr<hd::serial::SerialPort> PortOf(HANDLE file)
{
    return hd::win32::HandleObject<hd::serial::SerialPort>(file);
}

} // namespace

// Starts from the block stored by SetCommState, which keeps fields the terminal cannot hold, and
// lays the live settings over it. The terminal knows only one or two stop bits, so 1.5 is reported
// when it has two and the stored block says ONE5STOPBITS.
BOOL GetCommState(HANDLE file, LPDCB dcb)
{
    auto port = PortOf(file);
    if (!port)
        return FALSE;
    if (!dcb) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    LineSettings line;
    if (!hd::serial::detail::ReadLine(port->Fd(), line)) {
        SetLastError(ERROR_GEN_FAILURE);
        return FALSE;
    }
    *dcb = port->dcb;
    dcb->DCBlength = sizeof(DCB);
    dcb->BaudRate = line.baud;
    // Character size and parity as set: a terminal without a line (a
    // pseudo-terminal) keeps eight bits without parity whatever it is told.
    dcb->StopBits = !line.twoStopBits ? ONESTOPBIT : port->dcb.StopBits == ONE5STOPBITS ? ONE5STOPBITS : TWOSTOPBITS;
    dcb->fOutX = line.outX;
    dcb->fInX = line.inX;
    dcb->fOutxCtsFlow = line.cts;
    dcb->fParity = dcb->Parity != NOPARITY;
    return TRUE;
}

BOOL SetCommState(HANDLE file, LPDCB dcb)
{
    auto port = PortOf(file);
    if (!port)
        return FALSE;
    // The fields are unsigned, so parity and stop bits need only an upper bound.
    if (!dcb || dcb->BaudRate == 0 || dcb->ByteSize < 5 || dcb->ByteSize > 8 || dcb->Parity > SPACEPARITY ||
        dcb->StopBits > TWOSTOPBITS) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    LineSettings line;
    line.baud = dcb->BaudRate;
    line.byteSize = dcb->ByteSize;
    line.parity = dcb->Parity;
    line.twoStopBits = dcb->StopBits != ONESTOPBIT;
    line.outX = dcb->fOutX;
    line.inX = dcb->fInX;
    line.cts = dcb->fOutxCtsFlow;
    // Passing false leaves the raw mode set at open as it is.
    if (!hd::serial::detail::WriteLine(port->Fd(), line, false)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Stored only once the terminal has accepted the settings, so a failed call leaves the
    // previous block in force.
    port->dcb = *dcb;
    return TRUE;
}

BOOL GetCommTimeouts(HANDLE file, LPCOMMTIMEOUTS timeouts)
{
    auto port = PortOf(file);
    if (!port || !timeouts)
        return FALSE;
    *timeouts = port->timeouts;
    return TRUE;
}

BOOL SetCommTimeouts(HANDLE file, LPCOMMTIMEOUTS timeouts)
{
    auto port = PortOf(file);
    if (!port || !timeouts)
        return FALSE;
    port->timeouts = *timeouts;
    return TRUE;
}

// The queue sizes are ignored, as the kernel manages its own buffers; only the handle is checked.
BOOL SetupComm(HANDLE file, DWORD, DWORD)
{
    return PortOf(file) != nullptr;
}

BOOL ClearCommError(HANDLE file, LPDWORD errors, LPCOMSTAT status)
{
    auto port = PortOf(file);
    if (!port)
        return FALSE;
    if (errors)
        *errors = 0;
    if (status) {
        *status = COMSTAT{};
        int queued = 0;
        // If the query fails, the count stays at the zero set above and the call still succeeds.
        if (::ioctl(port->Fd(), FIONREAD, &queued) == 0 && queued > 0)
            status->cbInQue = static_cast<DWORD>(queued);
        if (::ioctl(port->Fd(), TIOCOUTQ, &queued) == 0 && queued > 0)
            status->cbOutQue = static_cast<DWORD>(queued);
    }
    return TRUE;
}

BOOL EscapeCommFunction(HANDLE file, DWORD function)
{
    auto port = PortOf(file);
    if (!port)
        return FALSE;
    if (function != SETDTR && function != CLRDTR) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // TIOCMBIS and TIOCMBIC touch only the bits given, so the other modem lines keep their state.
    int bits = TIOCM_DTR;
    // A terminal without modem lines (ENOTTY, EINVAL) keeps the state here only.
    if (::ioctl(port->Fd(), function == SETDTR ? TIOCMBIS : TIOCMBIC, &bits) != 0 && errno != ENOTTY &&
        errno != EINVAL) {
        SetLastError(ERROR_GEN_FAILURE);
        return FALSE;
    }
    port->dtr = function == SETDTR;
    return TRUE;
}

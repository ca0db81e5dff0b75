/*
 * Carries device-control calls on SCSI port names to the controller behind them, in this process
 * or over a Unix-domain socket. Opening a name looks in the process's port table first and
 * connects to the port's socket file only when the table has no entry. Both kinds of handle answer
 * the address query themselves and turn direct pass-through into its buffered form. On the serving
 * side one thread accepts connections and gives each its own thread, which reads a request, calls
 * the shared target and writes the reply.
 */
#include "platform/scsi/ScsiPort.h"
#include "platform/scsi/LocalSocket.h"

#include "platform/dataroot/DataRoot.h"
#include "platform/win32/Clock.h"
#include "platform/win32/LastError.h"
#include "platform/win32/NoCase.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <chrono>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace hd::scsi {

namespace {

constexpr std::string_view kPrefix = "\\\\.\\scsi";
constexpr int kMaxPort = 9999;
// A controller answers within this time (process clock milliseconds) or the
// exchange is given up; the daemon gives a request that has begun as long.
constexpr std::uint64_t kReplyMs = 120000;
constexpr std::uint64_t kNoDeadline = std::numeric_limits<std::uint64_t>::max();

struct PortTable {
    std::mutex mutex;
    std::map<int, std::shared_ptr<MiniportTarget>> ports;
};

// The table is built on first use, so a static initializer in another source file can register a
// port before this file's own statics are set up.
PortTable& Ports()
{
    static PortTable table;
    return table;
}

bool SendAll(int fd, const void* data, std::size_t size)
{
    const auto* p = static_cast<const std::uint8_t*>(data);
    while (size > 0) {
        const ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// False on error, when the peer closed the socket before `size` bytes came, or
// when the process clock reaches deadline first (a peer that stopped mid-message).
bool RecvAll(int fd, void* data, std::size_t size, std::uint64_t deadline = kNoDeadline)
{
    auto* p = static_cast<std::uint8_t*>(data);
    while (size > 0) {
        // With a deadline the wait is cut into polls of at most 1000 ms, and the clock is asked
        // again after each: 2500 ms left gives polls of 1000, 1000 and about 500. The lower bound
        // of 1 keeps a remainder under a millisecond from becoming a poll that returns at once.
        if (deadline != kNoDeadline) {
            const auto wait = win32::RealTimeUntil(deadline);
            if (wait.count() <= 0)
                return false;
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(wait).count();
            pollfd pfd{fd, POLLIN, 0};
            const int ready = ::poll(&pfd, 1, static_cast<int>(std::clamp<long long>(ms, 1, 1000)));
            if (ready < 0 && errno != EINTR)
                return false;
            if (ready <= 0)
                continue;
        }
        // MSG_DONTWAIT keeps recv from blocking past the deadline if poll reported data that is no
        // longer there; EAGAIN then leads back to the poll.
        const ssize_t n = ::recv(fd, p, size, deadline != kNoDeadline ? MSG_DONTWAIT : 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Lowest byte first, whatever the host's byte order: 0x0004D004 goes out as 04 D0 04 00, and
// GetU32 puts it together again.
void PutU32(std::uint8_t* p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint32_t GetU32(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

int ConnectTo(const std::filesystem::path& path)
{
    sockaddr_un address;
    if (!FillAddress(path, address))
        return -1;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The address query of a port handle: port N, path, target and lun 0.
BOOL AnswerAddress(int port, LPVOID out, DWORD outSize, DWORD* returned)
{
    if (!out || outSize < sizeof(SCSI_ADDRESS)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    SCSI_ADDRESS address{};
    address.Length = sizeof address;
    address.PortNumber = static_cast<UCHAR>(port);
    std::memcpy(out, &address, sizeof address);
    if (returned)
        *returned = sizeof address;
    return TRUE;
}

// A port whose controller lives in this process.
class LocalPort : public win32::DeviceIoObject {
public:
    LocalPort(int port, std::shared_ptr<MiniportTarget> target) : m_port(port), m_target(std::move(target)) {}

    BOOL IoControl(DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, DWORD* returned) override
    {
        if (code == IOCTL_SCSI_GET_ADDRESS)
            return AnswerAddress(m_port, out, outSize, returned);
        if (code == IOCTL_SCSI_PASS_THROUGH_DIRECT)
            return RunDirectPassThrough(in, inSize, out, outSize, returned, [this](void* buffer, DWORD size) {
                DWORD done = 0;
                return Call(IOCTL_SCSI_PASS_THROUGH, buffer, size, buffer, size, &done);
            });
        // Callers may not send the buffered form themselves: it reaches the target only through
        // RunDirectPassThrough, which has checked lengths and offsets by then. The lambda above
        // uses Call directly and so is not refused here.
        if (code == IOCTL_SCSI_PASS_THROUGH) {
            SetLastError(ERROR_INVALID_FUNCTION);
            return FALSE;
        }
        return Call(code, in, inSize, out, outSize, returned);
    }

private:
    // The target reports its error through the last argument, and Call makes it the last error; a
    // failure that leaves it 0 becomes ERROR_GEN_FAILURE.
    BOOL Call(DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, DWORD* returned)
    {
        DWORD error = 0;
        const BOOL ok = m_target->IoControl(code, in, inSize, out, outSize, returned, &error);
        if (!ok)
            SetLastError(error ? error : ERROR_GEN_FAILURE);
        return ok;
    }

    int m_port;
    std::shared_ptr<MiniportTarget> m_target;
};

// A port served by the controller daemon over its socket. A connection that
// breaks fails the call in progress; the next call connects again.
class SocketPort : public win32::DeviceIoObject {
public:
    SocketPort(int port, std::filesystem::path path, int fd) : m_port(port), m_path(std::move(path)), m_fd(fd) {}
    ~SocketPort() override
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }

    BOOL IoControl(DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, DWORD* returned) override
    {
        if (code == IOCTL_SCSI_GET_ADDRESS)
            return AnswerAddress(m_port, out, outSize, returned);
        if (code == IOCTL_SCSI_PASS_THROUGH_DIRECT)
            return RunDirectPassThrough(in, inSize, out, outSize, returned, [this](void* buffer, DWORD size) {
                DWORD done = 0;
                return Exchange(IOCTL_SCSI_PASS_THROUGH, buffer, size, buffer, size, &done);
            });
        if (code != IOCTL_SCSI_MINIPORT) {
            SetLastError(ERROR_INVALID_FUNCTION);
            return FALSE;
        }
        return Exchange(code, in, inSize, out, outSize, returned);
    }

private:
    // An 8-byte header (code, size) and the input go out, then a 12-byte header (ok, error, size)
    // and the output come back. A refusal by the controller, unlike an I/O failure, leaves the
    // connection open.
    BOOL Exchange(DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, DWORD* returned)
    {
        if ((!in && inSize) || inSize > kMaxFrame) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        // The lock spans the whole exchange, because replies carry no request number: two threads
        // on one handle could otherwise mix their bytes or take each other's reply.
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_fd < 0)
            m_fd = ConnectTo(m_path);
        if (m_fd < 0)
            return Broken();
        std::uint8_t head[8];
        PutU32(head, code);
        PutU32(head + 4, inSize);
        if (!SendAll(m_fd, head, sizeof head) || (inSize && !SendAll(m_fd, in, inSize)))
            return Broken();
        const std::uint64_t deadline = win32::ClockNow() + kReplyMs;
        std::uint8_t reply[12];
        if (!RecvAll(m_fd, reply, sizeof reply, deadline))
            return Broken();
        const std::uint32_t ok = GetU32(reply);
        const std::uint32_t error = GetU32(reply + 4);
        const std::uint32_t size = GetU32(reply + 8);
        if (size > kMaxFrame)
            return Broken();
        // The data is read in full before success and outSize are looked at, so a failed call
        // leaves no bytes behind that the next one would read as its header.
        std::vector<std::uint8_t> data(size);
        if (size && !RecvAll(m_fd, data.data(), size, deadline))
            return Broken();
        if (!ok) {
            SetLastError(error ? error : ERROR_GEN_FAILURE);
            return FALSE;
        }
        if (size > outSize || (size && !out)) {
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return FALSE;
        }
        if (size)
            std::memcpy(out, data.data(), size);
        if (returned)
            *returned = size;
        return TRUE;
    }

    // Closing matters after a timeout as well: a late reply on the same socket would be taken for
    // the answer to the next request.
    BOOL Broken()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
        SetLastError(ERROR_GEN_FAILURE);
        return FALSE;
    }

    int m_port;
    std::mutex m_mutex;
    std::filesystem::path m_path;
    int m_fd;
};

std::shared_ptr<win32::IoObject> OpenPort(std::string_view name, DWORD, DWORD)
{
    const int port = ParsePortName(name);
    if (port < 0) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    {
        PortTable& t = Ports();
        std::lock_guard<std::mutex> lock(t.mutex);
        auto it = t.ports.find(port);
        if (it != t.ports.end())
            return std::make_shared<LocalPort>(port, it->second);
    }
    std::filesystem::path path;
    try {
        path = PortSocketPath(port);
    } catch (const std::exception&) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return nullptr;
    }
    // Connecting now rather than at the first request makes the open itself fail when nobody
    // listens on the port's socket. SocketPort takes over the descriptor and closes it.
    const int fd = ConnectTo(path);
    if (fd < 0) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    return std::make_shared<SocketPort>(port, path, fd);
}

// Port names reach CreateFileA from any program that links this library.
const bool g_registered = [] {
    win32::RegisterOpener(std::string(kPrefix), OpenPort);
    return true;
}();

} // namespace

// A later registration for the same port replaces the earlier one, and a null target removes the
// entry. Handles already open share ownership of the target they were made with and keep using it.
void RegisterPort(int port, std::shared_ptr<MiniportTarget> target)
{
    PortTable& t = Ports();
    std::lock_guard<std::mutex> lock(t.mutex);
    if (target)
        t.ports[port] = std::move(target);
    else
        t.ports.erase(port);
}

void UnregisterPort(int port)
{
    PortTable& t = Ports();
    std::lock_guard<std::mutex> lock(t.mutex);
    t.ports.erase(port);
}

// Takes the prefix in either case, one to four digits and a colon. "\\.\SCSI12:" leaves "12:"
// after the prefix, then "12", and gives 12; without the colon it gives -1.
int ParsePortName(std::string_view name)
{
    if (name.size() < kPrefix.size() + 2 || !win32::StartsWithNoCase(name, kPrefix))
        return -1;
    std::string_view rest = name.substr(kPrefix.size());
    if (rest.back() != ':')
        return -1;
    rest.remove_suffix(1);
    // Four digits at most keep n within 9999, so the sum below cannot overflow.
    if (rest.empty() || rest.size() > 4)
        return -1;
    int n = 0;
    for (char c : rest) {
        if (c < '0' || c > '9')
            return -1;
        n = n * 10 + (c - '0');
    }
    return n <= kMaxPort ? n : -1;
}

std::filesystem::path PortSocketPath(int port) { return DataPath("dev") / ("scsi" + std::to_string(port)); }

BOOL RunDirectPassThrough(LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, DWORD* returned,
                          const BufferedPassThrough& forward)
{
    constexpr DWORD kHeader = sizeof(SCSI_PASS_THROUGH_DIRECT);
    SCSI_PASS_THROUGH_DIRECT request{};
    if (!in || inSize < kHeader || !out || outSize < kHeader) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::memcpy(&request, in, kHeader);
    const DWORD senseEnd = request.SenseInfoOffset + request.SenseInfoLength;
    // The offset is tested alone as well as the end, because their sum can wrap at 32 bits: offset
    // 0xFFFFFFF0 with length 0x20 gives senseEnd 0x10, which would pass the end test alone. Sense
    // must also start behind the header so that it cannot overwrite it.
    if (request.Length != kHeader || request.CdbLength == 0 || request.CdbLength > sizeof request.Cdb ||
        request.DataTransferLength > kMaxPassThroughData || (request.DataTransferLength && !request.DataBuffer) ||
        (request.SenseInfoLength &&
         (request.SenseInfoOffset < kHeader || request.SenseInfoOffset > outSize || senseEnd > outSize))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The buffered form: header, sense, data.
    const DWORD senseAt = sizeof(SCSI_PASS_THROUGH);
    // With a 56-byte header, 32 sense bytes and 512 data bytes, sense starts at 56, data at 88,
    // and the buffer is 600 bytes long.
    const DWORD dataAt = senseAt + request.SenseInfoLength;
    std::vector<std::uint8_t> buffer(dataAt + request.DataTransferLength);
    SCSI_PASS_THROUGH buffered{};
    buffered.Length = sizeof buffered;
    buffered.PathId = request.PathId;
    buffered.TargetId = request.TargetId;
    buffered.Lun = request.Lun;
    buffered.CdbLength = request.CdbLength;
    buffered.SenseInfoLength = request.SenseInfoLength;
    buffered.DataIn = request.DataIn;
    buffered.DataTransferLength = request.DataTransferLength;
    buffered.TimeOutValue = request.TimeOutValue;
    buffered.DataBufferOffset = dataAt;
    buffered.SenseInfoOffset = senseAt;
    std::memcpy(buffered.Cdb, request.Cdb, sizeof buffered.Cdb);
    std::memcpy(buffer.data(), &buffered, sizeof buffered);
    // Data goes in for every direction except DATA_IN, so an unspecified direction also sends it;
    // a read starts from the zeros the vector was made with.
    if (request.DataIn != SCSI_IOCTL_DATA_IN && request.DataTransferLength)
        std::memcpy(buffer.data() + dataAt, request.DataBuffer, request.DataTransferLength);
    if (!forward(buffer.data(), static_cast<DWORD>(buffer.size())))
        return FALSE;

    SCSI_PASS_THROUGH answer{};
    std::memcpy(&answer, buffer.data(), sizeof answer);
    // The target may have written its own counts into the header. Taking the smaller of its count
    // and the caller's keeps the copies within both buffers: a request for 512 bytes answered with
    // 600 moves 512, one answered with 36 moves 36.
    const DWORD moved = std::min(answer.DataTransferLength, request.DataTransferLength);
    if (request.DataIn == SCSI_IOCTL_DATA_IN && moved)
        std::memcpy(request.DataBuffer, buffer.data() + dataAt, moved);
    const UCHAR sense = std::min(answer.SenseInfoLength, request.SenseInfoLength);
    if (out != in)
        std::memcpy(out, in, kHeader);
    auto* header = static_cast<SCSI_PASS_THROUGH_DIRECT*>(out);
    header->ScsiStatus = answer.ScsiStatus;
    header->DataTransferLength = moved;
    header->SenseInfoLength = sense;
    if (sense)
        std::memcpy(static_cast<std::uint8_t*>(out) + request.SenseInfoOffset, buffer.data() + senseAt, sense);
    // Counts up to the last sense byte written: offset 56 with 18 sense bytes gives 74. Data is
    // not counted, since it went to DataBuffer and not through this buffer's length.
    if (returned)
        *returned = request.SenseInfoLength ? std::max(kHeader, request.SenseInfoOffset + sense) : kHeader;
    return TRUE;
}

void ServeConnection(int fd, MiniportTarget& target)
{
    std::vector<std::uint8_t> buffer;
    for (;;) {
        // A client may wait as long as it likes between requests, but a request
        // that has begun must come whole within the reply time.
        std::uint8_t head[8];
        if (!RecvAll(fd, head, 1))
            return;
        const std::uint64_t deadline = win32::ClockNow() + kReplyMs;
        if (!RecvAll(fd, head + 1, sizeof head - 1, deadline))
            return;
        const std::uint32_t code = GetU32(head);
        const std::uint32_t size = GetU32(head + 4);
        if (size > kMaxFrame)
            return;
        buffer.assign(size, 0);
        if (size && !RecvAll(fd, buffer.data(), size, deadline))
            return;
        DWORD returned = 0;
        DWORD error = 0;
        BOOL ok = FALSE;
        // The buffer is input and output at once, so a reply's data is never longer than the
        // request's. An unknown code has had its payload read already, so it gets an error reply
        // and the connection goes on.
        if (code == IOCTL_SCSI_MINIPORT || code == IOCTL_SCSI_PASS_THROUGH)
            ok = target.IoControl(code, buffer.data(), size, buffer.data(), size, &returned, &error);
        else
            error = ERROR_INVALID_FUNCTION;
        // A target that reports more than the buffer holds is cut to it: returned 700 with size
        // 600 sends 600. A failure sends no data.
        const std::uint32_t replySize = ok ? std::min<std::uint32_t>(returned, size) : 0;
        std::uint8_t reply[12];
        PutU32(reply, ok ? 1 : 0);
        PutU32(reply + 4, ok ? 0 : (error ? error : ERROR_GEN_FAILURE));
        PutU32(reply + 8, replySize);
        if (!SendAll(fd, reply, sizeof reply) || (replySize && !SendAll(fd, buffer.data(), replySize)))
            return;
    }
}

// ---------------------------------------------------------------------------

struct PortServer::Impl {
    std::shared_ptr<MiniportTarget> target;
    std::filesystem::path path;
    int listenFd = -1;
    std::thread acceptThread;
    PortAcceptFunction accept;
    // Guards stopping and connections while the accept thread runs. listenFd needs no lock there:
    // it is set before that thread starts and cleared after it is joined.
    std::mutex mutex;
    std::condition_variable wake; // a stop ends the accept thread's pause
    bool stopping = false;
    struct Connection {
        // Stays open until the thread is joined, so its number cannot be given to another socket
        // while Stop may still shut it down.
        int fd;
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::vector<Connection> connections;

    void AcceptLoop(const PortAcceptFunction& take)
    {
        for (;;) {
            const int fd = take(listenFd);
            if (fd < 0) {
                const int error = errno;
                if (error == EINTR || error == ECONNABORTED)
                    continue;
                // A stop ends the listening socket; any other failure passes
                // (descriptors or memory run short for a moment): the thread
                // pauses and tries again.
                std::unique_lock<std::mutex> lock(mutex);
                if (stopping)
                    return;
                win32::ClockWaitUntil(wake, lock, win32::ClockNow() + kAcceptRetryMs, [this] { return stopping; });
                if (stopping)
                    return;
                continue;
            }
            std::lock_guard<std::mutex> lock(mutex);
            if (stopping) {
                ::close(fd);
                return;
            }
            Reap();
            auto done = std::make_shared<std::atomic<bool>>(false);
            // Each connection's thread calls the same target, so the target must bear calls from
            // several threads at once.
            std::thread t([this, fd, done] {
                ServeConnection(fd, *target);
                ::shutdown(fd, SHUT_RDWR); // the peer sees the end; the descriptor is closed when reaped
                done->store(true);
            });
            connections.push_back(Connection{fd, std::move(t), done});
        }
    }

    // Joins the connections that have ended (the caller holds the mutex).
    void Reap()
    {
        // Runs only when a new connection arrives, so an ended one keeps its descriptor until then
        // or until Stop. Joining under the mutex is brief: setting done is the thread's last step,
        // and it needs no lock.
        for (auto it = connections.begin(); it != connections.end();) {
            if (it->done->load()) {
                it->thread.join();
                ::close(it->fd);
                it = connections.erase(it);
            } else {
                ++it;
            }
        }
    }
};

PortServer::PortServer(std::shared_ptr<MiniportTarget> target, std::filesystem::path path)
    : impl_(std::make_unique<Impl>())
{
    impl_->target = std::move(target);
    impl_->path = std::move(path);
}

PortServer::PortServer(std::shared_ptr<MiniportTarget> target, int port)
    : PortServer(std::move(target), PortSocketPath(port))
{
}

PortServer::~PortServer() { Stop(); }

const std::filesystem::path& PortServer::Path() const { return impl_->path; }

void PortServer::SetAcceptFunction(PortAcceptFunction accept) { impl_->accept = std::move(accept); }

bool PortServer::Start()
{
    if (impl_->listenFd >= 0 || !impl_->target)
        return impl_->listenFd >= 0;
    const int fd = ListenOnPath(impl_->path);
    if (fd < 0)
        return false;
    impl_->stopping = false;
    impl_->listenFd = fd;
    PortAcceptFunction take = impl_->accept ? impl_->accept
                                            : [](int listening) { return ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC); };
    impl_->acceptThread = std::thread([this, take = std::move(take)] { impl_->AcceptLoop(take); });
    return true;
}

// Ends accepting first, then the connections, so that none is added after the swap below. Does
// nothing on a server that is not running, so the destructor may follow an explicit Stop; Start
// may also follow.
void PortServer::Stop()
{
    if (impl_->listenFd < 0)
        return;
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        // Set before the shutdown, since AcceptLoop tells a stop from a passing failure only by
        // this flag: the other way round it could see accept fail, find the flag unset and go into
        // its pause.
        impl_->stopping = true;
        impl_->wake.notify_all();
    }
    ::shutdown(impl_->listenFd, SHUT_RDWR);
    if (impl_->acceptThread.joinable())
        impl_->acceptThread.join();
    ::close(impl_->listenFd);
    impl_->listenFd = -1;
    ::unlink(impl_->path.c_str());
    std::vector<Impl::Connection> connections;
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        connections.swap(impl_->connections);
    }
    // The shutdown wakes a thread blocked in recv; one inside the target's call finishes that
    // first, so Stop can take as long as the call does.
    for (auto& c : connections) {
        ::shutdown(c.fd, SHUT_RDWR);
        c.thread.join();
        ::close(c.fd);
    }
}

} // namespace hd::scsi

/*
 * Carries message-type named pipes over Unix sockets: a pipe name maps to a socket file in the
 * data folder, and SOCK_SEQPACKET keeps message boundaries. CreateNamedPipeA makes server ends
 * that share one listening socket per name through a process-wide table. ConnectNamedPipe takes a
 * client from that socket, and DisconnectNamedPipe must drop it before the next. Clients come
 * through the opener registered for the prefix, or through OpenBoundedClient, which limits
 * waiting. Both kinds of end share the reading code, which hands out an oversized message in
 * parts.
 */
#include "platform/pipe/NamedPipe.h"

#include "platform/dataroot/DataRoot.h"
#include "platform/win32/Clock.h"
#include "platform/win32/LastError.h"
#include "platform/win32/NoCase.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace hd::pipe {

namespace {

constexpr std::string_view kPrefix = "\\\\.\\PIPE\\";
// Counted without the prefix. A name within this limit can still be refused later, when the whole
// path does not fit a socket address.
constexpr std::size_t kMaxNameLength = 256;

// Fails on an empty path or one that leaves no room for its closing null: with the 108 bytes Linux
// gives sun_path, 107 characters fit and 108 do not. Callers turn the failure into
// ERROR_BAD_PATHNAME.
bool FillAddress(const std::filesystem::path& path, sockaddr_un& address)
{
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    const std::string& text = path.native();
    if (text.empty() || text.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return true;
}

// A file descriptor closed with its owner.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : m_fd(fd) {}
    // Not copyable, as two owners would close the same number twice, perhaps after it had been
    // given to another file.
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { Reset(); }
    int Get() const { return m_fd; }
    // Closes what it held before taking the new descriptor; without an argument it just closes.
    void Reset(int fd = -1)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }
    // Gives the descriptor up without closing it; the caller owns it from here.
    int Release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    explicit operator bool() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

// The listening socket of one pipe name, shared by the server ends of this
// process that carry the name; closed and removed with the last of them.
struct Listener {
    std::filesystem::path path;
    Fd fd;
    // Set by the call that created the listener; later calls for the name are held to it.
    DWORD maxInstances = 1;
    // Server ends alive for this name, guarded by the table's mutex.
    DWORD instances = 0;
    // Runs before the fd member is closed, so the file goes while the socket still listens.
    // Without a descriptor the bind never succeeded, and the file, if there is one, belongs to
    // someone else.
    ~Listener()
    {
        if (fd)
            ::unlink(path.c_str());
    }
};

// The mutex guards the map and the instance counts of the listeners in it. The key is the socket
// file's path, so spellings of a name that differ only in case meet in one entry.
struct ListenerTable {
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<Listener>> byPath;
};

// Built on first use, so it does not depend on the order in which static objects are set up.
ListenerTable& Listeners()
{
    static ListenerTable table;
    return table;
}

// Binds the name's socket. A socket file that nobody listens on any more
// (left by a console that died) is replaced; a live one makes the pipe busy.
bool BindListener(Listener& l)
{
    sockaddr_un address;
    if (!FillAddress(l.path, address)) {
        SetLastError(ERROR_BAD_PATHNAME);
        return false;
    }
    // Non-blocking, because several server ends may wake for one client and those that come too
    // late must not hang in accept.
    Fd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) {
        SetLastError(hd::win32::ErrorFromErrno(errno));
        return false;
    }
    if (::bind(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (errno != EADDRINUSE) {
            SetLastError(hd::win32::ErrorFromErrno(errno));
            return false;
        }
        // A file is in the way. Whether someone still listens behind it shows only by connecting:
        // success means a live server, otherwise the file is removed and the bind tried once more.
        Fd probe(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
        if (probe && ::connect(probe.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            SetLastError(ERROR_PIPE_BUSY);
            return false;
        }
        ::unlink(l.path.c_str());
        if (::bind(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            SetLastError(hd::win32::ErrorFromErrno(errno));
            return false;
        }
    }
    hd::MakePrivate(l.path); // the owner's alone, whatever the umask
    // Clients are refused until this call, so the file's rights are already narrowed when the
    // first one can connect.
    if (::listen(fd.Get(), 16) != 0) {
        SetLastError(hd::win32::ErrorFromErrno(errno));
        ::unlink(l.path.c_str());
        return false;
    }
    // The listener gets the descriptor only once everything has worked. On the earlier returns the
    // local Fd closes it and the listener's destructor leaves the file alone.
    l.fd.Reset(fd.Release());
    return true;
}

// One end of a pipe connection: the messages of one socket, with the part of
// a message that did not fit the reader's buffer kept for the next read.
class PipeEnd : public hd::win32::IoObject {
public:
    PipeEnd() : m_cancel(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

    // Takes no lock, since the blocked call it is meant to stop holds m_io. The event is never
    // read back, so a cancelled end stays cancelled and later waits fail too. EAGAIN means the
    // counter is full, which is as good as set.
    BOOL Cancel() override
    {
        const std::uint64_t one = 1;
        if (m_cancel && ::write(m_cancel.Get(), &one, sizeof one) < 0 && errno != EAGAIN) {
            SetLastError(hd::win32::ErrorFromErrno(errno));
            return FALSE;
        }
        return TRUE;
    }

    BOOL Read(void* buffer, DWORD size, DWORD* read) override
    {
        std::lock_guard<std::mutex> lock(m_io);
        *read = 0;
        // What is left of an earlier message comes first, before the socket or even the connection
        // is looked at.
        if (!m_rest.empty())
            return TakeRest(buffer, size, read);
        if (!m_conn) {
            SetLastError(NotConnectedError());
            return FALSE;
        }
        if (!WaitReadable(m_conn.Get()))
            return FALSE;
        char probe;
        // Peeks with MSG_TRUNC to learn the message's full length without taking it. A plain
        // receive into a buffer that is too small would throw the excess away. The lock keeps
        // another reader from taking the message between this look and the receive.
        const ssize_t length = ::recv(m_conn.Get(), &probe, 1, MSG_PEEK | MSG_TRUNC);
        if (length < 0) {
            SetLastError(BrokenError(errno));
            return FALSE;
        }
        // Zero can stand for the end of the connection because Write never sends an empty message.
        if (length == 0) { // the writer closed its end
            ::recv(m_conn.Get(), &probe, 1, 0);
            SetLastError(ERROR_BROKEN_PIPE);
            return FALSE;
        }
        if (static_cast<std::size_t>(length) <= size) {
            const ssize_t got = ::recv(m_conn.Get(), buffer, size, 0);
            if (got < 0) {
                SetLastError(BrokenError(errno));
                return FALSE;
            }
            *read = static_cast<DWORD>(got);
            return TRUE;
        }
        // Too long for the caller: the whole message is taken into m_rest and dealt out from
        // there. A message of 10 bytes read with a buffer of 4 gives 4, 4 and 2 bytes; the first
        // two reads fail with ERROR_MORE_DATA, the third succeeds.
        m_rest.resize(static_cast<std::size_t>(length));
        const ssize_t got = ::recv(m_conn.Get(), m_rest.data(), m_rest.size(), 0);
        if (got < 0) {
            m_rest.clear();
            SetLastError(BrokenError(errno));
            return FALSE;
        }
        m_rest.resize(static_cast<std::size_t>(got));
        return TakeRest(buffer, size, read);
    }

    BOOL Write(const void* data, DWORD size, DWORD* written) override
    {
        std::lock_guard<std::mutex> lock(m_io);
        *written = 0;
        if (!m_conn) {
            SetLastError(NotConnectedError());
            return FALSE;
        }
        // An empty message would look to the reader like a closed connection, so it succeeds
        // without being sent.
        if (size == 0)
            return TRUE;
        // The socket sends a message whole or not at all, so there is no remainder to send.
        // MSG_NOSIGNAL turns a vanished reader into an error instead of a SIGPIPE that would end
        // the process.
        const ssize_t sent = ::send(m_conn.Get(), data, size, MSG_NOSIGNAL | MSG_EOR);
        if (sent < 0) {
            SetLastError(errno == EPIPE || errno == ECONNRESET ? ERROR_NO_DATA : hd::win32::ErrorFromErrno(errno));
            return FALSE;
        }
        *written = static_cast<DWORD>(sent);
        return TRUE;
    }

protected:
    // The shared Read and Write ask this for the error, as a server end without a client reports a
    // different one.
    virtual DWORD NotConnectedError() const { return ERROR_PIPE_NOT_CONNECTED; }

    // The error for a failed read from a lost peer; writes report the same loss as ERROR_NO_DATA.
    static DWORD BrokenError(int err)
    {
        return err == ECONNRESET || err == EPIPE ? ERROR_BROKEN_PIPE : hd::win32::ErrorFromErrno(err);
    }

    bool Cancelled() const
    {
        pollfd p{m_cancel.Get(), POLLIN, 0};
        return ::poll(&p, 1, 0) > 0;
    }

    // Waits until fd can be read (or has hung up); false with the last error
    // set when the end was cancelled.
    bool WaitReadable(int fd)
    {
        for (;;) {
            pollfd p[2] = {{fd, POLLIN, 0}, {m_cancel.Get(), POLLIN, 0}};
            const int n = ::poll(p, 2, -1);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                SetLastError(hd::win32::ErrorFromErrno(errno));
                return false;
            }
            // Looked at before the data, so a cancel wins when both are ready.
            if (p[1].revents) {
                SetLastError(ERROR_OPERATION_ABORTED);
                return false;
            }
            // Any event counts, a hang-up included; the receive or accept that follows finds out
            // which it was.
            if (p[0].revents)
                return true;
        }
    }

    // Hands out the front of m_rest and keeps the remainder. With a size of 0 nothing is copied
    // and the call reports ERROR_MORE_DATA, so the buffer is not touched.
    BOOL TakeRest(void* buffer, DWORD size, DWORD* read)
    {
        const std::size_t n = std::min<std::size_t>(size, m_rest.size());
        if (n)
            std::memcpy(buffer, m_rest.data(), n);
        m_rest.erase(m_rest.begin(), m_rest.begin() + static_cast<std::ptrdiff_t>(n));
        *read = static_cast<DWORD>(n);
        if (!m_rest.empty()) {
            SetLastError(ERROR_MORE_DATA);
            return FALSE;
        }
        return TRUE;
    }

    // Held for the whole of a read, write, connect or disconnect, waits included: a blocked read
    // keeps a write on the same end waiting.
    std::mutex m_io;
    Fd m_conn;
    Fd m_cancel;
    // Unread remainder of one message; empty unless the last read was cut short.
    std::vector<char> m_rest;
};

class PipeServer : public PipeEnd {
public:
    // Does not count itself: CreateNamedPipeA has already raised instances for it, and the
    // destructor lowers it.
    explicit PipeServer(std::shared_ptr<Listener> listener) : m_listener(std::move(listener)) {}

    ~PipeServer() override
    {
        auto& t = Listeners();
        std::lock_guard<std::mutex> lock(t.mutex);
        // The last end takes the name out of the table. m_listener still holds the listener here,
        // so its socket is closed and its file removed only when that member goes, after the lock
        // is released.
        if (--m_listener->instances == 0)
            t.byPath.erase(m_listener->path.native());
    }

    BOOL Connect()
    {
        std::lock_guard<std::mutex> lock(m_io);
        // The connection stays set even after the client has hung up, so Disconnect has to come
        // before the next Connect.
        if (m_conn) {
            SetLastError(ERROR_PIPE_CONNECTED);
            return FALSE;
        }
        for (;;) {
            if (!WaitReadable(m_listener->fd.Get()))
                return FALSE;
            // The accepted socket is a blocking one: SOCK_NONBLOCK is not asked for, and Linux
            // does not pass on the listener's setting.
            const int fd = ::accept4(m_listener->fd.Get(), nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                m_conn.Reset(fd);
                // Bytes left from a former client must not reach the reader of this one.
                m_rest.clear();
                return TRUE;
            }
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED)
                continue; // another server end of the name took that client
            SetLastError(hd::win32::ErrorFromErrno(errno));
            return FALSE;
        }
    }

    BOOL Disconnect()
    {
        std::lock_guard<std::mutex> lock(m_io);
        m_conn.Reset();
        m_rest.clear();
        return TRUE;
    }

protected:
    DWORD NotConnectedError() const override { return ERROR_PIPE_LISTENING; }

private:
    std::shared_ptr<Listener> m_listener;
};

class PipeClient : public PipeEnd {
public:
    // waitMs: how long (process clock) the open waits in line for the server
    // and each write waits for room; INFINITE waits as long as it takes.
    explicit PipeClient(DWORD waitMs = INFINITE) : m_waitMs(waitMs) {}

    bool Open(const std::filesystem::path& path)
    {
        sockaddr_un address;
        if (!FillAddress(path, address)) {
            SetLastError(ERROR_BAD_PATHNAME);
            return false;
        }
        const bool bounded = m_waitMs != INFINITE;
        // UINT64_MAX is only a filler here; the deadline is used by bounded opens alone.
        const std::uint64_t deadline = bounded ? hd::win32::ClockNow() + m_waitMs : UINT64_MAX;
        for (;;) {
            // Each try starts with a fresh socket. It is non-blocking for a bounded open, so that
            // a full queue shows as EAGAIN; otherwise connect itself waits for a place.
            m_conn.Reset(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | (bounded ? SOCK_NONBLOCK : 0), 0));
            if (!m_conn) {
                SetLastError(hd::win32::ErrorFromErrno(errno));
                return false;
            }
            if (::connect(m_conn.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
                return true;
            // Kept before the socket is closed, since closing may change errno.
            const int err = errno;
            m_conn.Reset();
            // A server whose queue of waiting clients is full: a bounded
            // open waits in line by asking again until its time is up.
            if (bounded && (err == EAGAIN || err == EINTR) && PauseBefore(deadline))
                continue;
            // No server end listens: the pipe does not exist, as far as a client can tell.
            SetLastError(err == ENOENT || err == ECONNREFUSED ? ERROR_FILE_NOT_FOUND
                         : err == EAGAIN                      ? (bounded ? ERROR_SEM_TIMEOUT : ERROR_PIPE_BUSY)
                                                              : hd::win32::ErrorFromErrno(err));
            return false;
        }
    }

    // Without a limit the shared Write does the job and may block. With one, a send that never
    // blocks alternates with short waits for room until the deadline.
    BOOL Write(const void* data, DWORD size, DWORD* written) override
    {
        if (m_waitMs == INFINITE)
            return PipeEnd::Write(data, size, written);
        std::lock_guard<std::mutex> lock(m_io);
        *written = 0;
        if (!m_conn) {
            SetLastError(NotConnectedError());
            return FALSE;
        }
        if (size == 0)
            return TRUE;
        // Each write gets the full time anew; what the open used up does not count.
        const std::uint64_t deadline = hd::win32::ClockNow() + m_waitMs;
        for (;;) {
            const ssize_t sent = ::send(m_conn.Get(), data, size, MSG_NOSIGNAL | MSG_EOR | MSG_DONTWAIT);
            if (sent >= 0) {
                *written = static_cast<DWORD>(sent);
                return TRUE;
            }
            const int err = errno;
            if (err == EINTR)
                continue;
            if (err != EAGAIN && err != EWOULDBLOCK) {
                SetLastError(err == EPIPE || err == ECONNRESET ? ERROR_NO_DATA : hd::win32::ErrorFromErrno(err));
                return FALSE;
            }
            // A reader that takes nothing: room is waited for until the time is up.
            const auto wait = hd::win32::RealTimeUntil(deadline);
            if (wait.count() <= 0) {
                SetLastError(ERROR_SEM_TIMEOUT);
                return FALSE;
            }
            // Cut down to whole milliseconds, so 0.4 ms left becomes 0 and is raised to 1 below,
            // which keeps the loop from spinning; 200 ms left becomes 50, so the deadline is
            // looked at again in between. The poll's result is not needed, as the next send shows
            // whether there is room.
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(wait).count();
            pollfd p{m_conn.Get(), POLLOUT, 0};
            ::poll(&p, 1, static_cast<int>(std::clamp<long long>(ms, 1, 50)));
        }
    }

private:
    // A short pause before the next try; false once the deadline has passed.
    static bool PauseBefore(std::uint64_t deadline)
    {
        const auto wait = hd::win32::RealTimeUntil(deadline);
        if (wait.count() <= 0)
            return false;
        // At most 2 ms and at least 1, so a place in the queue is noticed soon without a busy
        // loop.
        const auto slice = std::min<std::chrono::nanoseconds>(wait, std::chrono::milliseconds(2));
        ::poll(nullptr, 0, static_cast<int>(std::max<long long>(
                               1, std::chrono::duration_cast<std::chrono::milliseconds>(slice).count())));
        return true;
    }

    DWORD m_waitMs;
};

// The opener behind CreateFileA: the name comes with its prefix, and the client has no time limit.
// The last error is set on each failure.
std::shared_ptr<hd::win32::IoObject> OpenClient(std::string_view name, DWORD, DWORD)
{
    const std::filesystem::path path = SocketPath(name);
    if (path.empty()) {
        SetLastError(ERROR_INVALID_NAME);
        return nullptr;
    }
    auto client = std::make_shared<PipeClient>();
    if (!client->Open(path))
        return nullptr;
    return client;
}

// Pipe names reach CreateFileA from any program that links this library.
const bool g_registered = [] {
    // Runs while static objects are set up; the constant exists only to trigger it.
    hd::win32::RegisterOpener(std::string(kPrefix), OpenClient);
    return true;
}();

} // namespace

namespace {

// The socket file of a pipe name, without making its folder.
std::filesystem::path NamePath(std::string_view pipeName)
{
    if (!win32::StartsWithNoCase(pipeName, kPrefix))
        return {};
    std::string name(pipeName.substr(kPrefix.size()));
    // "." and ".." would name folders instead of a socket file.
    if (name.empty() || name.size() > kMaxNameLength || name == "." || name == "..")
        return {};
    for (char& c : name) {
        // A slash would lead out of the pipe folder, and a null character would cut the path short
        // once it is used as a C string.
        if (c == '/' || c == '\0')
            return {};
        // Pipe names ignore case but file names do not, so the file's name is in lower case:
        // "\\.\PIPE\Console" becomes run/pipe/console.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return hd::DataPath("run/pipe") / name;
}

} // namespace

// Makes the folder as well, which a server needs before it can bind. An empty path means the name
// was not valid.
std::filesystem::path SocketPath(std::string_view pipeName)
{
    std::filesystem::path path = NamePath(pipeName);
    if (!path.empty())
        hd::MakePrivateFolders(path.parent_path());
    return path;
}

} // namespace hd::pipe

HANDLE CreateNamedPipeA(LPCSTR name, DWORD, DWORD pipeMode, DWORD maxInstances, DWORD, DWORD, DWORD,
                        LPSECURITY_ATTRIBUTES)
{
    using namespace hd::pipe;
    const std::filesystem::path path = SocketPath(name ? name : "");
    if (path.empty()) {
        SetLastError(ERROR_INVALID_NAME);
        return INVALID_HANDLE_VALUE;
    }
    // Only message pipes are offered, as the sockets underneath carry whole messages. The limit is
    // checked here but applies only if this call creates the listener.
    if (!(pipeMode & PIPE_TYPE_MESSAGE) || maxInstances == 0 || maxInstances > PIPE_UNLIMITED_INSTANCES) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    std::shared_ptr<Listener> listener;
    {
        auto& t = Listeners();
        // Held across the bind, so two threads creating the same name cannot both try to make its
        // socket.
        std::lock_guard<std::mutex> lock(t.mutex);
        auto it = t.byPath.find(path.native());
        if (it != t.byPath.end()) {
            listener = it->second;
            // The first creator's limit decides: if it said 2, a third end is refused even when it
            // asks for 5 itself.
            if (listener->instances >= listener->maxInstances) {
                SetLastError(ERROR_PIPE_BUSY);
                return INVALID_HANDLE_VALUE;
            }
        } else {
            listener = std::make_shared<Listener>();
            listener->path = path;
            listener->maxInstances = maxInstances;
            if (!BindListener(*listener))
                return INVALID_HANDLE_VALUE;
            // Entered only after the bind has worked, so the table never holds a listener without
            // a socket.
            t.byPath.emplace(path.native(), listener);
        }
        // Counted under the lock, before the server end exists; that end's destructor takes the
        // count back.
        ++listener->instances;
    }
    HANDLE h = hd::win32::MakeHandle(std::make_shared<PipeServer>(listener));
    return h ? h : INVALID_HANDLE_VALUE;
}

// Uses NamePath, so asking for a pipe that is not there creates no folder. A socket file left by a
// dead server passes the check below, but the connect is then refused and gives the same
// ERROR_FILE_NOT_FOUND.
HANDLE hd::pipe::OpenBoundedClient(std::string_view pipeName, DWORD waitMs)
{
    const std::filesystem::path path = NamePath(pipeName);
    if (path.empty()) {
        SetLastError(ERROR_INVALID_NAME);
        return INVALID_HANDLE_VALUE;
    }
    // No socket file: no server end listens (cheaper to tell than a connect).
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    auto client = std::make_shared<PipeClient>(waitMs);
    if (!client->Open(path))
        return INVALID_HANDLE_VALUE;
    HANDLE h = hd::win32::MakeHandle(client);
    return h ? h : INVALID_HANDLE_VALUE;
}

// The overlapped argument is ignored: the call blocks until a client comes, the wait fails or the
// end is cancelled.
BOOL ConnectNamedPipe(HANDLE pipe, LPOVERLAPPED)
{
    auto server = hd::win32::HandleObject<hd::pipe::PipeServer>(pipe);
    return server ? server->Connect() : FALSE;
}

// Closes this end's connection only; the name's socket keeps listening, and the same handle can go
// back to ConnectNamedPipe.
BOOL DisconnectNamedPipe(HANDLE pipe)
{
    auto server = hd::win32::HandleObject<hd::pipe::PipeServer>(pipe);
    return server ? server->Disconnect() : FALSE;
}

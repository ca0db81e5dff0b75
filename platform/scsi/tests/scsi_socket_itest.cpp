/*
 * Exercises a port whose controller sits behind the daemon socket, with both ends in one process.
 * Most tests open the port with CreateFileA and let DeviceIoControl talk either to a PortServer
 * with a FakeTarget, or to a RawServer that sends hand-made replies; ConnectRaw takes the client's
 * side to send broken requests. The listener must be up before the port is opened, otherwise the
 * open finds nothing. Tests use different port numbers and so different socket paths. Timeouts and
 * pauses run on the process clock, which is sped up or moved by hand.
 */
#include "platform/scsi/ScsiPort.h"

#include "platform/scsi/tests/support/FakeTarget.h"
#include "platform/win32/Clock.h"
#include "platform/win32/LastError.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace hd::scsi;

namespace {

HANDLE OpenPort(int n)
{
    const std::string name = "\\\\.\\scsi" + std::to_string(n) + ":";
    return CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
}

sockaddr_un AddressOf(const std::filesystem::path& path)
{
    // The cleared struct supplies the terminator, since the copy below stops one byte short of the
    // field.
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    return a;
}

// A client of the socket at `path`, as a caller of the port that speaks the
// wire itself; -1 when it cannot connect.
int ConnectRaw(const std::filesystem::path& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const sockaddr_un a = AddressOf(path);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        // The descriptor is already closed here, so a caller has something to close only on
        // success.
        return -1;
    }
    return fd;
}

// A listening socket at the port's path whose one connection is handled by `serve`.
class RawServer {
public:
    // The socket listens before the constructor returns, so a port opened on the next line finds
    // it. The thread then takes a single connection, and a caller that reconnects would get no
    // answer.
    RawServer(int port, std::function<void(int)> serve)
    {
        const auto path = PortSocketPath(port);
        std::filesystem::create_directories(path.parent_path());
        m_fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        const sockaddr_un a = AddressOf(path);
        EXPECT_EQ(::bind(m_fd, reinterpret_cast<const sockaddr*>(&a), sizeof a), 0);
        EXPECT_EQ(::listen(m_fd, 1), 0);
        m_thread = std::thread([this, serve] {
            const int c = ::accept(m_fd, nullptr, nullptr);
            if (c >= 0) {
                serve(c);
                ::close(c);
            }
        });
    }
    // Shutting the socket down releases an accept still waiting; the join then lets `serve`
    // finish, so whatever it wrote can be read after this object is gone.
    ~RawServer()
    {
        ::shutdown(m_fd, SHUT_RDWR);
        m_thread.join();
        ::close(m_fd);
    }

private:
    int m_fd = -1;
    std::thread m_thread;
};

// Reads exactly n bytes. A stream may deliver a frame in pieces, so it loops; the peer closing (0)
// or an error (-1) before the end gives false, and n of 0 succeeds at once.
bool ReadN(int fd, void* p, std::size_t n)
{
    auto* b = static_cast<std::uint8_t*>(p);
    while (n) {
        const ssize_t r = ::recv(fd, b, n, 0);
        if (r <= 0)
            return false;
        b += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

// The lowest byte comes first: 08 D0 04 00 gives 0x0004D008. The top byte is made unsigned before
// its shift, because a value of 0x80 or more would not fit a signed int.
std::uint32_t U32(const std::uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t(p[3]) << 24); }

// Takes one call off the wire: its head and its input, left unanswered.
void ReadCall(int fd)
{
    std::uint8_t head[8];
    ReadN(fd, head, 8);
    // Bytes 4 to 7 of the head give the input's size. Taking all of it leaves the reply as the
    // only thing wrong in the exchange.
    std::vector<std::uint8_t> in(U32(head + 4));
    ReadN(fd, in.data(), in.size());
}

// A call on the port whose daemon breaks its reply: it fails as the device
// would, with ERROR_GEN_FAILURE.
void ExpectTheCallFails(int port)
{
    HANDLE h = OpenPort(port);
    // A fatal assertion returns from this helper only; the calling test goes on.
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    std::uint8_t buf[8] = {};
    DWORD returned = 0;
    EXPECT_FALSE(DeviceIoControl(h, IOCTL_SCSI_MINIPORT, buf, 8, buf, 8, &returned, nullptr));
    // Read before CloseHandle, which may set an error of its own.
    EXPECT_EQ(GetLastError(), ERROR_GEN_FAILURE);
    CloseHandle(h);
}

} // namespace

TEST(ScsiSocket, RoundTripThroughTheDaemonSocket)
{
    auto target = std::make_shared<scsitest::FakeTarget>();
    PortServer server(target, 2);
    ASSERT_TRUE(server.Start());
    HANDLE h = OpenPort(2);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);

    // One buffer serves both calls. The mark at offset 100 lies beyond the first call's 60 bytes,
    // so only the second, of 5148 bytes, carries it.
    std::vector<std::uint8_t> buf(5148, 0);
    buf[0] = 28;
    buf[100] = 0x77;
    DWORD returned = 0;
    ASSERT_TRUE(DeviceIoControl(h, IOCTL_SCSI_MINIPORT, buf.data(), 60, buf.data(), 60, &returned, nullptr));
    EXPECT_EQ(returned, 60u);
    EXPECT_EQ(buf[4], 0x5A);
    ASSERT_TRUE(DeviceIoControl(h, IOCTL_SCSI_MINIPORT, buf.data(), 5148, buf.data(), 5148, &returned, nullptr));
    EXPECT_EQ(returned, 5148u);
    auto calls = target->Calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].in.size(), 5148u);
    EXPECT_EQ(calls[1].in[100], 0x77);
    EXPECT_EQ(calls[1].outSize, 5148u);

    target->Fail(ERROR_INVALID_PARAMETER);
    // The target's error crosses the socket in the reply's second field and becomes the caller's
    // last error.
    EXPECT_FALSE(DeviceIoControl(h, IOCTL_SCSI_MINIPORT, buf.data(), 60, buf.data(), 60, &returned, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

    // Refused on the caller's side. The target's count stays at three: two calls that succeeded
    // and one that failed.
    EXPECT_FALSE(DeviceIoControl(h, 0x70000, buf.data(), 60, buf.data(), 60, &returned, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_FUNCTION);
    EXPECT_EQ(target->Calls().size(), 3u) << "another control code never travels";
    // The address query is the port's own answer.
    SCSI_ADDRESS address{};
    ASSERT_TRUE(DeviceIoControl(h, IOCTL_SCSI_GET_ADDRESS, nullptr, 0, &address, sizeof address, &returned, nullptr));
    EXPECT_EQ(address.PortNumber, 2);
    EXPECT_EQ(address.TargetId, 0);
    EXPECT_EQ(target->Calls().size(), 3u);
    CloseHandle(h);
}

TEST(ScsiSocket, FramingOnTheWire)
{
    // Declared outside the block because the server's thread fills it; the thread is joined at the
    // block's end, before the comparison.
    std::vector<std::uint8_t> seen;
    {
        RawServer server(5, [&](int fd) {
            std::uint8_t head[8];
            ASSERT_TRUE(ReadN(fd, head, 8));
            EXPECT_EQ(U32(head), IOCTL_SCSI_MINIPORT) << "a frame starts with its control code";
            seen.resize(U32(head + 4));
            ASSERT_TRUE(ReadN(fd, seen.data(), seen.size()));
            // First reply: ok with 3 bytes.
            const std::uint8_t reply[] = {1, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0xA, 0xB, 0xC};
            ::send(fd, reply, sizeof reply, MSG_NOSIGNAL);
            // RawServer accepts once, so a second call arriving here shows that the handle keeps
            // its connection between calls.
            ASSERT_TRUE(ReadN(fd, head, 8));
            std::vector<std::uint8_t> again(U32(head + 4));
            ASSERT_TRUE(ReadN(fd, again.data(), again.size()));
            // Second reply: failed with error 121.
            const std::uint8_t failed[] = {0, 0, 0, 0, 121, 0, 0, 0, 0, 0, 0, 0};
            ::send(fd, failed, sizeof failed, MSG_NOSIGNAL);
        });
        HANDLE h = OpenPort(5);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        std::uint8_t buf[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        DWORD returned = 0;
        ASSERT_TRUE(DeviceIoControl(h, IOCTL_SCSI_MINIPORT, buf, 8, buf, 8, &returned, nullptr));
        // The count is the reply's size, 3, and not the 8 bytes the caller offered.
        EXPECT_EQ(returned, 3u);
        EXPECT_EQ(buf[0], 0xA);
        EXPECT_EQ(buf[2], 0xC);
        EXPECT_EQ(buf[3], 4) << "bytes beyond the reply stay";
        EXPECT_FALSE(DeviceIoControl(h, IOCTL_SCSI_MINIPORT, buf, 8, buf, 8, &returned, nullptr));
        // The number from the wire comes through unchanged.
        EXPECT_EQ(GetLastError(), 121u);
        CloseHandle(h);
    }
    EXPECT_EQ(seen, (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST(ScsiSocket, RogueReplySizeIsRefused)
{
    RawServer server(6, [](int fd) {
        ReadCall(fd);
        // The last four bytes say 0x7FFFFFFF, or 2147483647 bytes, against a kMaxFrame of 65536.
        // Such a size counts as a broken reply and gives ERROR_GEN_FAILURE, unlike a reply of
        // allowed size that is too big for the caller's buffer.
        const std::uint8_t reply[] = {1, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F};
        ::send(fd, reply, sizeof reply, MSG_NOSIGNAL);
    });
    ExpectTheCallFails(6);
}

TEST(ScsiSocket, ADaemonThatStopsMidReplyFailsTheCall)
{
    // The reply time runs on the process clock: 120 s take 120 ms here.
    hd::win32::SetTimeScale(1000);
    RawServer server(9, [](int fd) {
        ReadCall(fd);
        // Six of the twelve bytes of a reply's head, so the caller is left waiting for the rest.
        const std::uint8_t half[] = {1, 0, 0, 0, 0, 0};
        ::send(fd, half, sizeof half, MSG_NOSIGNAL);
        // Returning now would close the connection and end the call that way. Waiting here makes
        // the reply time the thing that ends it.
        std::uint8_t b;
        ::recv(fd, &b, 1, 0); // holds the connection until the caller gives up
    });
    ExpectTheCallFails(9);
}

TEST(ScsiSocket, ReplyLargerThanTheOutputBuffer)
{
    auto target = std::make_shared<scsitest::FakeTarget>();
    PortServer server(target, 3);
    ASSERT_TRUE(server.Start());
    HANDLE h = OpenPort(3);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // The server gives the target an output size equal to the request's, so 64 bytes come back for
    // a buffer of 32.
    std::uint8_t in[64] = {}, out[32] = {};
    DWORD returned = 0;
    EXPECT_FALSE(DeviceIoControl(h, IOCTL_SCSI_MINIPORT, in, 64, out, 32, &returned, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    CloseHandle(h);
}

TEST(ScsiSocket, DaemonGoneAndBack)
{
    auto target = std::make_shared<scsitest::FakeTarget>();
    // Held by pointer so that the daemon can be replaced while the handle stays open.
    auto server = std::make_unique<PortServer>(target, 7);
    ASSERT_TRUE(server->Start());
    HANDLE h = OpenPort(7);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    std::uint8_t buf[40] = {};
    DWORD returned = 0;
    EXPECT_TRUE(DeviceIoControl(h, IOCTL_SCSI_MINIPORT, buf, 40, buf, 40, &returned, nullptr));
    server->Stop();
    // Stop ended the connection under the handle. The handle remains valid, and the call reports a
    // device failure, not a bad handle.
    EXPECT_FALSE(DeviceIoControl(h, IOCTL_SCSI_MINIPORT, buf, 40, buf, 40, &returned, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_GEN_FAILURE);
    SetLastError(0);
    EXPECT_EQ(OpenPort(7), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    // The assignment destroys the old server before Start makes the new socket, so the old one's
    // clean-up cannot touch the new file.
    server = std::make_unique<PortServer>(target, 7);
    ASSERT_TRUE(server->Start());
    EXPECT_TRUE(DeviceIoControl(h, IOCTL_SCSI_MINIPORT, buf, 40, buf, 40, &returned, nullptr)) << "connects again";
    CloseHandle(h);
}

TEST(ScsiSocket, OversizedRequestEndsTheConnection)
{
    auto target = std::make_shared<scsitest::FakeTarget>();
    PortServer server(target, 8);
    ASSERT_TRUE(server.Start());
    const int fd = ConnectRaw(server.Path());
    ASSERT_GE(fd, 0);
    // The size bytes 00 00 10 00 make 1048576, sixteen times kMaxFrame. No data follows, so the
    // server has to decide by the head alone.
    const std::uint8_t head[] = {0x08, 0xD0, 0x04, 0, 0, 0, 0x10, 0}; // IOCTL_SCSI_MINIPORT, 1 MiB
    ::send(fd, head, sizeof head, MSG_NOSIGNAL);
    std::uint8_t b;
    // A result of 0 means the peer closed in order; the call blocks until then.
    EXPECT_EQ(::recv(fd, &b, 1, 0), 0) << "closed without a reply";
    ::close(fd);
    EXPECT_TRUE(target->Calls().empty());
}

TEST(ScsiSocket, AClientThatStopsMidRequestIsDropped)
{
    hd::win32::SetTimeScale(1000); // 120 s of the process clock take 120 ms
    auto target = std::make_shared<scsitest::FakeTarget>();
    PortServer server(target, 11);
    ASSERT_TRUE(server.Start());
    struct Case {
        const char* what;
        std::vector<std::uint8_t> sent;
    };
    const Case cases[] = {
        {"half a header", {8, 0}},
        {"a header and half its bytes", {8, 0, 0, 0, 1, 2, 3, 4}},
    };
    // The cases share one server, so the second connection also shows that dropping a client
    // leaves the port serving.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int fd = ConnectRaw(server.Path());
        ASSERT_GE(fd, 0);
        ::send(fd, c.sent.data(), c.sent.size(), MSG_NOSIGNAL);
        timeval tv{10, 0}; // a bound for the test itself
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        std::uint8_t b;
        // If the test's own bound ran out, recv would give -1, so 0 can only come from the server
        // closing.
        EXPECT_EQ(::recv(fd, &b, 1, 0), 0) << "closed without a reply";
        ::close(fd);
    }
    EXPECT_TRUE(target->Calls().empty());
}

// An accept that fails for a while (here: out of descriptors) is tried again
// after a pause of the process clock, and the port serves again once it works.
TEST(ScsiSocket, AFailingAcceptIsTriedAgainAfterAPause)
{
    auto target = std::make_shared<scsitest::FakeTarget>();
    PortServer server(target, 12);
    // Counted on the accept thread and read by the test, hence atomic.
    std::atomic<int> calls{0};
    // Set before Start, which is when a replacement takes effect.
    server.SetAcceptFunction([&calls](int listening) {
        // Attempts 1 to 3 fail; the fourth goes to the real accept4 and waits there for a client.
        if (++calls <= 3) {
            errno = EMFILE;
            return -1;
        }
        return ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
    });
    // Polls in real time, for about five seconds at most, because the process clock stands still
    // in this test. It returns the count, so a failed assertion shows how far it came.
    auto callsReach = [&calls](int n) {
        for (int i = 0; i < 5000 && calls.load() < n; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return calls.load();
    };
    // In place before Start, so that the accept thread's first pause already runs on it.
    hd::win32::ManualClock clock;
    ASSERT_TRUE(server.Start());
    for (int i = 1; i <= 3; ++i) {
        ASSERT_EQ(callsReach(i), i);
        // The thread must be asleep before the clock moves; a pause that began after the advance
        // would end later than the test expects.
        ASSERT_TRUE(clock.WaitForSleepers(1));
        clock.Advance(PortServer::kAcceptRetryMs - 1);
        // Real time for a thread woken too early to make its call: at 99 of 100 ms the count must
        // not have changed, and the last millisecond below releases it.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(calls.load(), i) << "tried again before the pause was over";
        clock.Advance(1);
    }
    ASSERT_EQ(callsReach(4), 4);

    HANDLE h = OpenPort(12);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    std::vector<std::uint8_t> buf(60, 0);
    DWORD returned = 0;
    EXPECT_TRUE(DeviceIoControl(h, IOCTL_SCSI_MINIPORT, buf.data(), 60, buf.data(), 60, &returned, nullptr));
    // The failed accepts cost no request: the one call made reached the target once.
    EXPECT_EQ(target->Calls().size(), 1u);
    CloseHandle(h);
}

// A stop ends the accept thread also while it pauses.
TEST(ScsiSocket, AStopEndsThePauseOfAFailingAccept)
{
    auto target = std::make_shared<scsitest::FakeTarget>();
    PortServer server(target, 13);
    // Fails on each attempt, so the thread keeps returning to its pause.
    server.SetAcceptFunction([](int) {
        errno = ENOBUFS;
        return -1;
    });
    hd::win32::ManualClock clock;
    ASSERT_TRUE(server.Start());
    // Makes sure that Stop meets a sleeping thread and not one between two attempts.
    ASSERT_TRUE(clock.WaitForSleepers(1));
    server.Stop(); // joins the thread without the clock moving
    // Stop also removes the socket file, so later opens of the port find nothing there.
    EXPECT_FALSE(std::filesystem::exists(server.Path()));
}

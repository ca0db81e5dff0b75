/*
 * Drives both ends of a named pipe from one process through the Win32-style calls. A client may
 * open the pipe and write before the server connects, because the connection waits in line, so
 * most tests need no second thread; only the cancellation test uses workers, to have a call that
 * blocks. The tests share one pipe name with a limit of one server end. A test must therefore
 * close its server, or the next one to create it gets ERROR_PIPE_BUSY.
 */
#include "platform/pipe/NamedPipe.h"
#include "platform/win32/LastError.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

constexpr const char* kName = "\\\\.\\PIPE\\QELM_EVW";

// A failed create comes back as INVALID_HANDLE_VALUE without an assertion here, so the refusal
// tests can use this helper too.
HANDLE MakeServer(const char* name = kName, DWORD instances = 1)
{
    return CreateNamedPipeA(name, PIPE_ACCESS_INBOUND, PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT,
                            instances, 1024, 1024, 200, nullptr);
}

HANDLE OpenClient(const char* name = kName)
{
    return CreateFileA(name, GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, FILE_FLAG_WRITE_THROUGH,
                       nullptr);
}

// One call is one message. A write that reports fewer bytes than the text counts as a failure as
// well.
bool Send(HANDLE h, const std::string& text)
{
    DWORD written = 0;
    return WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) && written == text.size();
}

// A failure becomes text such as "<error N>", so one comparison covers both data and error codes.
// A message longer than size also ends up as an error text, and its first piece is dropped.
std::string Receive(HANDLE h, DWORD size = 1024)
{
    std::string buffer(size, '\0');
    DWORD read = 0;
    if (!ReadFile(h, buffer.data(), size, &read, nullptr))
        return "<error " + std::to_string(GetLastError()) + ">";
    buffer.resize(read);
    return buffer;
}

TEST(NamedPipe, MessagesKeepTheirBoundariesAndOrder)
{
    HANDLE server = MakeServer();
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    HANDLE client = OpenClient("\\\\.\\pipe\\qelm_evw"); // names ignore case
    ASSERT_NE(client, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(ConnectNamedPipe(server, nullptr));
    EXPECT_TRUE(Send(client, "first"));
    // The length 7 is the six letters plus the embedded NUL, which shows that a message's size
    // travels with it and no terminator ends it.
    EXPECT_TRUE(Send(client, std::string("second\0", 7)));
    EXPECT_EQ(Receive(server), "first");
    EXPECT_EQ(Receive(server), std::string("second\0", 7));
    CloseHandle(client);
    // Both messages have been read by now, so the closed client shows up as a broken pipe.
    EXPECT_EQ(Receive(server), "<error " + std::to_string(ERROR_BROKEN_PIPE) + ">");
    CloseHandle(server);
}

TEST(NamedPipe, LongMessageComesInPiecesWithMoreData)
{
    HANDLE server = MakeServer();
    HANDLE client = OpenClient();
    ASSERT_TRUE(ConnectNamedPipe(server, nullptr));
    ASSERT_TRUE(Send(client, "0123456789"));
    // Ten bytes through a buffer of four arrive as 4, 4 and 2. The first two reads return FALSE
    // yet deliver data, and only the read that finishes the message returns TRUE.
    char buffer[4];
    DWORD read = 0;
    EXPECT_FALSE(ReadFile(server, buffer, 4, &read, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_MORE_DATA);
    EXPECT_EQ(std::string(buffer, read), "0123");
    EXPECT_FALSE(ReadFile(server, buffer, 4, &read, nullptr));
    EXPECT_EQ(std::string(buffer, read), "4567");
    EXPECT_TRUE(ReadFile(server, buffer, 4, &read, nullptr));
    EXPECT_EQ(std::string(buffer, read), "89");
    CloseHandle(client);
    CloseHandle(server);
}

TEST(NamedPipe, OpenWithoutServerFails)
{
    EXPECT_EQ(OpenClient(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(NamedPipe, BadNamesAreRefused)
{
    // In turn: empty, prefix alone, a slash, two dots, no prefix, and another prefix. Slash and
    // dots matter because the name becomes a file name under the pipe directory.
    for (const char* name : {"", "\\\\.\\PIPE\\", "\\\\.\\PIPE\\a/b", "\\\\.\\PIPE\\..", "QELM_EVW", "\\\\.\\MAILSLOT\\x"}) {
        EXPECT_EQ(MakeServer(name), INVALID_HANDLE_VALUE) << name;
        EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME) << name;
    }
    // A socket address holds a path of about a hundred bytes, so 300 characters cannot fit. Only
    // the failure is checked here, not its code.
    const std::string longName = "\\\\.\\PIPE\\" + std::string(300, 'x');
    EXPECT_EQ(MakeServer(longName.c_str()), INVALID_HANDLE_VALUE);
}

TEST(NamedPipe, InstanceLimitHoldsUntilTheServerEndCloses)
{
    HANDLE first = MakeServer();
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    EXPECT_EQ(MakeServer(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_PIPE_BUSY);
    CloseHandle(first);
    HANDLE again = MakeServer();
    EXPECT_NE(again, INVALID_HANDLE_VALUE);
    CloseHandle(again);
    // Closing the last server end also removes its socket file.
    EXPECT_FALSE(std::filesystem::exists(hd::pipe::SocketPath(kName)));
}

TEST(NamedPipe, StaleSocketFileIsReplaced)
{
    const auto path = hd::pipe::SocketPath(kName);
    // Raw socket calls are used because closing a bound Unix socket leaves its file behind, while
    // CloseHandle on a server end removes it.
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd); // bound but never listening: what a dead console leaves
    HANDLE server = MakeServer();
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    HANDLE client = OpenClient();
    EXPECT_NE(client, INVALID_HANDLE_VALUE);
    CloseHandle(client);
    CloseHandle(server);
}

TEST(NamedPipe, WriterThatComesWhileAnotherIsServedWaitsItsTurn)
{
    HANDLE server = MakeServer();
    HANDLE a = OpenClient();
    HANDLE b = OpenClient();
    ASSERT_NE(b, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(Send(a, "from a"));
    ASSERT_TRUE(Send(b, "from b"));
    // The second client is gone before the server has taken it; its message must still arrive
    // below.
    CloseHandle(b);
    ASSERT_TRUE(ConnectNamedPipe(server, nullptr));
    // A second connect without a disconnect does not move on to the next client in line.
    EXPECT_FALSE(ConnectNamedPipe(server, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_PIPE_CONNECTED);
    EXPECT_EQ(Receive(server), "from a");
    CloseHandle(a);
    EXPECT_EQ(Receive(server), "<error " + std::to_string(ERROR_BROKEN_PIPE) + ">");
    // Even after the client has closed, the end must be disconnected before it can take the next
    // one.
    ASSERT_TRUE(DisconnectNamedPipe(server));
    ASSERT_TRUE(ConnectNamedPipe(server, nullptr));
    EXPECT_EQ(Receive(server), "from b");
    CloseHandle(server);
}

// A server that takes no client (its process stopped): bounded clients wait
// in line while there is room, then give up after their time; the server
// still gets the messages of those it had room for, and a writer whose
// reader takes nothing gives up too.
TEST(NamedPipe, BoundedClientsGiveUpOnAServerThatTakesNoOne)
{
    HANDLE server = MakeServer();
    std::vector<HANDLE> waiting;
    // The loop is expected to stop early through the timeout; 64 only keeps it finite if the queue
    // had no bound.
    for (int i = 0; i < 64; ++i) {
        HANDLE c = hd::pipe::OpenBoundedClient(kName, 50);
        if (c == INVALID_HANDLE_VALUE) {
            EXPECT_EQ(GetLastError(), ERROR_SEM_TIMEOUT);
            break;
        }
        EXPECT_TRUE(Send(c, "m" + std::to_string(i)));
        waiting.push_back(c);
    }
    ASSERT_LT(waiting.size(), 64u) << "the server's queue has a bound";
    ASSERT_FALSE(waiting.empty());
    // The queue is still full, so a wait of 0 fails without waiting.
    EXPECT_EQ(hd::pipe::OpenBoundedClient(kName, 0), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_SEM_TIMEOUT);

    ASSERT_TRUE(ConnectNamedPipe(server, nullptr));
    EXPECT_EQ(Receive(server), "m0");
    // Messages to a reader that reads nothing fill the connection; the next
    // one gives up after its time.
    const std::string block(900, 'x');
    DWORD written = 0;
    int sent = 0;
    // waiting[0] is the client now connected, and its writes keep the 50 ms limit given at the
    // open. The cap of 100000 blocks, 90 MB, ends the loop if no write ever fails.
    while (sent < 100000 && WriteFile(waiting[0], block.data(), static_cast<DWORD>(block.size()), &written, nullptr))
        ++sent;
    EXPECT_LT(sent, 100000);
    EXPECT_EQ(GetLastError(), ERROR_SEM_TIMEOUT);
    for (HANDLE c : waiting)
        CloseHandle(c);
    CloseHandle(server);

    EXPECT_EQ(hd::pipe::OpenBoundedClient(kName, 50), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND) << "no server end listens";
}

TEST(NamedPipe, CancelEndsAWaitingConnectAndARead)
{
    HANDLE server = MakeServer();
    // The error is fetched inside the worker, by the thread whose call failed.
    auto connect = std::async(std::launch::async, [&] {
        const BOOL ok = ConnectNamedPipe(server, nullptr);
        return ok ? ERROR_SUCCESS : GetLastError();
    });
    // The pause lets the worker reach the blocking call. If it is slower than that, the result is
    // the same, because a cancelled handle also fails later calls.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(CancelIoEx(server, nullptr));
    ASSERT_EQ(connect.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(connect.get(), ERROR_OPERATION_ABORTED);
    CloseHandle(server);

    // A writer that keeps its connection open does not keep the reader.
    server = MakeServer();
    // This client sends nothing, so only the cancellation can end the read.
    HANDLE client = OpenClient();
    ASSERT_TRUE(ConnectNamedPipe(server, nullptr));
    auto read = std::async(std::launch::async, [&] { return Receive(server); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(CancelIoEx(server, nullptr));
    ASSERT_EQ(read.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(read.get(), "<error " + std::to_string(ERROR_OPERATION_ABORTED) + ">");
    // Cancellation stays: a later read fails at once too.
    EXPECT_EQ(Receive(server), "<error " + std::to_string(ERROR_OPERATION_ABORTED) + ">");
    CloseHandle(client);
    CloseHandle(server);
}

TEST(NamedPipe, WriteAfterTheServerWentFails)
{
    HANDLE server = MakeServer();
    HANDLE client = OpenClient();
    ASSERT_TRUE(ConnectNamedPipe(server, nullptr));
    // The client still holds its end, and its next write has to report that the reader is gone.
    CloseHandle(server);
    DWORD written = 0;
    EXPECT_FALSE(WriteFile(client, "x", 1, &written, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_NO_DATA);
    CloseHandle(client);
}

// A read before any connect fails at once rather than waiting for a client.
TEST(NamedPipe, ReadOnAnUnconnectedServerEnd)
{
    HANDLE server = MakeServer();
    EXPECT_EQ(Receive(server), "<error " + std::to_string(ERROR_PIPE_LISTENING) + ">");
    CloseHandle(server);
}

} // namespace

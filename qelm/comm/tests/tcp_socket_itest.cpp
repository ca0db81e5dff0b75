// The socket wrapper on loopback: free-port search, host lookup, receives
// that leave room for their NUL, descriptors above 2, and time-outs.
#include "qelm/comm/TcpSocket.h"

#include "platform/net/Resolver.h"
#include "platform/net/Winsock.h"
#include "platform/win32/Clock.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>

using namespace qelm::comm;

namespace {

// Holds a port on every address for the test, or says it is taken.
int HoldPort(std::uint16_t port)
{
    // No SO_REUSEADDR here, so the bind reports a port that another socket still has.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 4) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Tries the port by taking it and letting go at once, so the answer holds only for that moment.
bool PortFree(std::uint16_t port)
{
    const int fd = HoldPort(port);
    if (fd >= 0)
        ::close(fd);
    return fd >= 0;
}

// The resolver is shared by the whole process; clearing it after each test keeps one test's host
// table out of the next.
class TcpSocket : public ::testing::Test {
protected:
    void TearDown() override { hd::net::SetResolver(nullptr); }
};

TEST_F(TcpSocket, PortZeroTakesTheFirstFreePortFrom1025)
{
    // With 1025 held, the search has to step over it and settle on 1026; both ports must be
    // obtainable or the expected number means nothing.
    const int held = HoldPort(1025);
    if (held < 0 || !PortFree(1026)) {
        if (held >= 0)
            ::close(held);
        GTEST_SKIP() << "ports 1025 and 1026 are not both ours on this machine";
    }
    CTcpSocket socket;
    // Zero asks for the search, and the port found comes back in the same variable.
    std::uint32_t port = 0;
    const int fd = socket.ListenOnPort(port, "tcp");
    EXPECT_GE(fd, 3);
    EXPECT_EQ(port, 1026u);
    EXPECT_EQ(socket.GetSocket(), fd);
    ::close(held);
}

TEST_F(TcpSocket, HostsByNameOrDottedAddress)
{
    // The table knows a single host, so the outcome of each name below does not depend on the
    // machine's own host lookup.
    auto table = std::make_shared<hd::net::TableResolver>("testhost");
    table->AddHost("agenthost", "127.0.0.1");
    hd::net::SetResolver(table);
    CTcpSocket server;
    std::uint32_t port = 0;
    ASSERT_GE(server.ListenOnPort(port, "tcp"), 3);

    struct Case {
        const char* host;
        int result; // 1: connected
        const char* peerName;
    };
    // The failing rows cover an unknown name, a dotted text whose first part exceeds 255, and an
    // empty name; all three end in -2, the code for a host that cannot be resolved.
    const Case cases[] = {
        {"agenthost", 1, "agenthost"},
        // A valid address that no reverse entry names connects under its dotted text.
        {"127.0.0.2", 1, "127.0.0.2"},
        {"nosuchhost", -2, ""},
        {"300.1.2.3", -2, ""},
        {"", -2, ""},
    };
    for (const Case& c : cases) {
        CTcpSocket client;
        const int fd = client.ConnectToPort(c.host, port);
        if (c.result == 1) {
            EXPECT_GE(fd, 3) << c.host;
            EXPECT_EQ(client.GetPeerName(), c.peerName) << c.host;
            EXPECT_EQ(client.GetPeerAddress(), c.result == 1 && c.host[8] == '2' ? "127.0.0.2" : "127.0.0.1")
                << c.host;
            client.Close(fd);
            // Each connection is taken off the server's queue before the next case, so Accept here
            // meets the client just made.
            std::string name, dotted;
            const int accepted = server.Accept(name, dotted);
            EXPECT_GE(accepted, 3);
            server.Close(accepted);
        } else {
            EXPECT_EQ(fd, c.result) << c.host;
            EXPECT_STREQ(client.GetErrorText(), "getservbyaddr()") << c.host;
        }
    }
}

TEST_F(TcpSocket, ServicesAndConnectFailures)
{
    CTcpSocket client;
    // An unknown service gives -1, apart from -2 for the host and -3 for the connect itself.
    EXPECT_EQ(client.Connect("127.0.0.1", "no-such-service-here"), -1);
    EXPECT_STREQ(client.GetErrorText(), "getservbyname(): Check 'services' file for proper entries.");
    EXPECT_EQ(client.Listen("no-such-service-here", "tcp"), -1);

    // A port nothing listens on: the failing connect's code survives the clean-up.
    // The port stays bound (without listening) so no other socket can take it.
    const int held = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(held, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(held, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // The bind left the port 0, so the kernel chose one; it is read back here to aim the client at
    // it.
    ASSERT_EQ(::getsockname(held, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::uint32_t port = ntohs(address.sin_port);
    EXPECT_EQ(client.ConnectToPort("127.0.0.1", port), -3);
    ::close(held);
    EXPECT_EQ(WSAGetLastError(), WSAECONNREFUSED);
    EXPECT_STREQ(client.GetErrorText(), "connect(): Cannot connect to host");
}

TEST_F(TcpSocket, ReceiveLeavesRoomForTheNul)
{
    CTcpSocket server, client;
    std::uint32_t port = 0;
    ASSERT_GE(server.ListenOnPort(port, "tcp"), 3);
    const int fd = client.ConnectToPort("127.0.0.1", port);
    ASSERT_GE(fd, 3);
    std::string name, dotted;
    const int peer = server.Accept(name, dotted);
    ASSERT_GE(peer, 3);
    // Ten bytes are sent, so two receives of five use them up exactly.
    ASSERT_EQ(client.SendAll(fd, "abcdefghij", 10), 10);

    char buffer[8];
    // The filler shows which bytes Receive touches: with size 6 the text takes 0 to 4, the NUL
    // takes 5, and 6 must stay 'Z'.
    std::memset(buffer, 'Z', sizeof buffer);
    EXPECT_EQ(server.Receive(peer, buffer, 6), 5); // at most size - 1 bytes
    EXPECT_STREQ(buffer, "abcde");
    EXPECT_EQ(buffer[6], 'Z'); // nothing written past the buffer
    EXPECT_EQ(server.Receive(peer, buffer, 6), 5);
    EXPECT_STREQ(buffer, "fghij");
    client.Close(fd);
    // A closed peer yields 0 and an empty string, so the previous text does not linger in the
    // buffer.
    EXPECT_EQ(server.Receive(peer, buffer, 6), 0);
    EXPECT_STREQ(buffer, "");
    server.Close(peer);
}

TEST_F(TcpSocket, ReceiveGivesUpAfter30SecondsOfTheClock)
{
    // The faster clock lets the 30 seconds run out in a fraction of the real time; it is set back
    // at the end because later tests share it.
    hd::win32::SetTimeScale(1000);
    CTcpSocket server, client;
    std::uint32_t port = 0;
    ASSERT_GE(server.ListenOnPort(port, "tcp"), 3);
    // Nobody calls Accept: the kernel completes the connection from the listen queue, and no byte
    // ever arrives.
    const int fd = client.ConnectToPort("127.0.0.1", port);
    char buffer[16];
    EXPECT_LT(client.Receive(fd, buffer, sizeof buffer), 0);
    EXPECT_EQ(WSAGetLastError(), WSAETIMEDOUT);
    EXPECT_STREQ(client.GetErrorText(), "recv(): Error while receiving data");
    client.Close(fd);
    hd::win32::SetTimeScale(1);
}

TEST_F(TcpSocket, SocketsNeverTakeDescriptorsZeroToTwo)
{
    CTcpSocket server;
    std::uint32_t port = 0;
    ASSERT_GE(server.ListenOnPort(port, "tcp"), 3);
    // Keeps standard input on a descriptor from 10 up, clear of the low numbers under test.
    const int savedIn = ::fcntl(0, F_DUPFD_CLOEXEC, 10);
    ::close(0);
    // POSIX hands out the lowest free descriptor, which is now 0, so a plain socket() would return
    // it.
    CTcpSocket client;
    const int fd = client.ConnectToPort("127.0.0.1", port);
    ::dup2(savedIn, 0);
    ::close(savedIn);
    // Checked only once descriptor 0 is back in place, so a failure here leaves standard input
    // restored.
    EXPECT_GE(fd, 3);
    client.Close(fd);
    EXPECT_EQ(client.Close(0), 0);
}

} // namespace

#include "platform/net/Winsock.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>

namespace {

// Takes the port in host order and swaps it here. Port 0 makes a later bind choose a free one.
sockaddr_in Loopback(std::uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = inet_addr("127.0.0.1");
    return a;
}

// A listening socket on a port that the system chose.
SOCKET Listener(std::uint16_t& port)
{
    SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = Loopback(0);
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(s, 5) != 0)
        return INVALID_SOCKET;
    // bind does not write the chosen port back into a, which still holds 0, so getsockname fills
    // it in. len must hold the buffer size before the call.
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    return s;
}

} // namespace

TEST(WinsockLoopback, ConnectToAClosedPortIsRefused)
{
    std::uint16_t port = 0;
    SOCKET l = Listener(port);
    ASSERT_NE(l, INVALID_SOCKET);
    closesocket(l); // nobody listens there now

    SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_NE(s, INVALID_SOCKET);
    sockaddr_in a = Loopback(port);
    EXPECT_EQ(connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), 10061);
    closesocket(s);
}

TEST(WinsockLoopback, BindingAPortInUse)
{
    std::uint16_t port = 0;
    SOCKET l = Listener(port);
    ASSERT_NE(l, INVALID_SOCKET);
    SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = Loopback(port);
    // l is still listening on this port, which is what makes the second bind fail.
    EXPECT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEADDRINUSE);
    closesocket(s);
    closesocket(l);
}

TEST(WinsockLoopback, SendingToAGonePeerFailsWithoutASignal)
{
    // Were SIGPIPE raised, this test process would die of it.
    std::uint16_t port = 0;
    SOCKET l = Listener(port);
    ASSERT_NE(l, INVALID_SOCKET);
    SOCKET c = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = Loopback(port);
    ASSERT_EQ(connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    SOCKET peer = accept(l, nullptr, nullptr);
    ASSERT_NE(peer, INVALID_SOCKET);
    // On with a timeout of 0 makes closesocket send a reset instead of an orderly end, so it must
    // be set before peer is closed.
    linger lg{1, 0}; // close with a reset
    setsockopt(peer, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
    closesocket(peer);

    char buf[1024] = {};
    int result = 0;
    // The first sends may still succeed if the reset has not been noticed yet. The loop stops at
    // the first failure, so that its error code is the one read below.
    for (int i = 0; i < 100 && result != SOCKET_ERROR; ++i)
        result = send(c, buf, sizeof buf, 0);
    EXPECT_EQ(result, SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAECONNRESET);
    closesocket(c);
    closesocket(l);
}

TEST(WinsockLoopback, NonBlockingReceiveWouldBlock)
{
    std::uint16_t port = 0;
    SOCKET l = Listener(port);
    SOCKET c = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = Loopback(port);
    ASSERT_EQ(connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    SOCKET peer = accept(l, nullptr, nullptr);
    unsigned long on = 1;
    // Without this the recv below would wait forever, since peer has sent nothing yet.
    ASSERT_EQ(ioctlsocket(c, WSA_FIONBIO, &on), 0);
    char buf[8];
    EXPECT_EQ(recv(c, buf, sizeof buf, 0), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);

    ASSERT_EQ(send(peer, "hello", 5, 0), 5);
    unsigned long pending = 0;
    // Arrival is not immediate even on loopback, so this polls up to 200 times with 1 ms pauses.
    for (int i = 0; i < 200 && pending == 0; ++i) {
        ASSERT_EQ(ioctlsocket(c, FIONREAD, &pending), 0);
        if (!pending)
            usleep(1000);
    }
    EXPECT_EQ(pending, 5u);
    EXPECT_EQ(ioctlsocket(c, 12345, &pending), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEINVAL);
    closesocket(peer);
    closesocket(c);
    closesocket(l);
}

TEST(WinsockLoopback, DatagramsBySendto)
{
    SOCKET r = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a = Loopback(0);
    ASSERT_EQ(bind(r, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    getsockname(r, reinterpret_cast<sockaddr*>(&a), &len);
    SOCKET s = socket(AF_INET, SOCK_DGRAM, 0);
    EXPECT_EQ(sendto(s, "trap", 4, 0, reinterpret_cast<sockaddr*>(&a), sizeof a), 4);
    // The zero fill ends the four received bytes as a string for the comparison.
    char buf[16] = {};
    EXPECT_EQ(recv(r, buf, sizeof buf, 0), 4);
    EXPECT_STREQ(buf, "trap");
    // A negative length is refused with WSAEFAULT rather than taken as a huge unsigned size.
    EXPECT_EQ(sendto(s, "x", -1, 0, reinterpret_cast<sockaddr*>(&a), sizeof a), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEFAULT);
    closesocket(s);
    closesocket(r);
}

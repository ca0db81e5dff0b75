#include "EventPeers.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <set>
#include <vector>

namespace {

bool ReadWhole(int fd, void* data, std::size_t size)
{
    auto* p = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t n = ::read(fd, p, size);
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

// Test programs run side by side (ctest -j, or two clones' runs at once): a
// port one of them picked for its program and has not bound yet (or picked
// for "nobody listens there") must not be handed to another, whose program
// would then bind it first or take the first one's events.
TEST(FreeLoopbackPort, APortAnotherTestProcessHoldsIsNeverHandedOut)
{
    constexpr int kHeld = 200;
    int ports[2], done[2];
    ASSERT_EQ(::pipe(ports), 0);
    ASSERT_EQ(::pipe(done), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Another test process: picks its ports (binding none of them) and
        // keeps running until told.
        ::close(ports[0]);
        ::close(done[1]);
        for (int i = 0; i < kHeld; ++i) {
            const std::uint16_t port = hdtest::FreeLoopbackPort(i % 2 ? SOCK_DGRAM : SOCK_STREAM);
            if (::write(ports[1], &port, sizeof port) != static_cast<ssize_t>(sizeof port))
                ::_exit(2);
        }
        char byte;
        ::read(done[0], &byte, 1);
        ::_exit(0);
    }
    ::close(ports[1]);
    ::close(done[0]);
    std::set<std::uint16_t> theirs;
    for (int i = 0; i < kHeld; ++i) {
        std::uint16_t port = 0;
        ASSERT_TRUE(ReadWhole(ports[0], &port, sizeof port)) << "the other process gave " << i << " ports";
        theirs.insert(port);
    }
    EXPECT_EQ(theirs.size(), static_cast<std::size_t>(kHeld));

    // Picked at random from the same range, 600 ports would meet 200 taken
    // ones almost surely; none may be one of them.
    for (int i = 0; i < 600; ++i) {
        const std::uint16_t port = hdtest::FreeLoopbackPort(i % 2 ? SOCK_STREAM : SOCK_DGRAM);
        EXPECT_EQ(theirs.count(port), 0u) << "port " << port << " is held by the other process";
    }

    ::write(done[1], "x", 1);
    ::close(done[1]);
    ::close(ports[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

#include "EventPeers.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <set>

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
        // Another test process: picks its ports (binding none of them), tells
        // them in one write (less than a pipe's atomic size) and keeps running
        // until told.
        ::close(ports[0]);
        ::close(done[1]);
        std::array<std::uint16_t, kHeld> picked{};
        for (int i = 0; i < kHeld; ++i)
            picked[static_cast<std::size_t>(i)] = hdtest::FreeLoopbackPort(i % 2 ? SOCK_DGRAM : SOCK_STREAM);
        if (::write(ports[1], picked.data(), sizeof picked) != static_cast<ssize_t>(sizeof picked))
            ::_exit(2);
        char byte;
        ::read(done[0], &byte, 1);
        ::_exit(0);
    }
    ::close(ports[1]);
    ::close(done[0]);
    std::array<std::uint16_t, kHeld> picked{};
    ASSERT_EQ(::read(ports[0], picked.data(), sizeof picked), static_cast<ssize_t>(sizeof picked));
    const std::set<std::uint16_t> theirs(picked.begin(), picked.end());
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

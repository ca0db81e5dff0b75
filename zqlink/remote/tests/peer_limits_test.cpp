// What one peer may take of a service: connection slots per address, the
// login brake and the once-per-burst note, on a stepped clock.
#include "zqlink/remote/PeerLimits.h"
#include "platform/win32/Clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

TEST(PeerSlots, OneAddressTakesOnlyItsShareAndTheLimitHoldsForAll)
{
    MOPeerSlots slots(5, 2);
    EXPECT_TRUE(slots.Take("10.0.0.1"));
    EXPECT_TRUE(slots.Take("10.0.0.1"));
    EXPECT_FALSE(slots.Take("10.0.0.1")) << "a third from one address";
    EXPECT_TRUE(slots.Take("10.0.0.2"));
    EXPECT_TRUE(slots.Take("10.0.0.2"));
    EXPECT_TRUE(slots.Take("10.0.0.3"));
    EXPECT_FALSE(slots.Take("10.0.0.4")) << "over the limit";
    EXPECT_EQ(slots.Count(), 5u);
    EXPECT_EQ(slots.CountOf("10.0.0.4"), 0u);
    slots.Give("10.0.0.1");
    EXPECT_TRUE(slots.Take("10.0.0.4"));
    slots.Give("10.0.0.9"); // never taken: nothing changes
    EXPECT_EQ(slots.Count(), 5u);
    slots.SetPerPeer(3);
    slots.SetTotal(7);
    EXPECT_TRUE(slots.Take("10.0.0.2"));
    EXPECT_FALSE(slots.Take("10.0.0.2"));
}

TEST(LoginBrake, DelaysGrowAfterTheFreeFailuresUpToTheMost)
{
    struct Case {
        unsigned failures;
        DWORD delay;
    };
    const Case cases[] = {{0, 0}, {4, 0}, {5, 2000}, {6, 4000}, {7, 8000}, {8, 16000}, {9, 32000}, {10, 32000},
                          {60, 32000}};
    for (const Case& c : cases)
        EXPECT_EQ(MOLoginBrake::DelayAfter(c.failures), c.delay) << c.failures;
}

TEST(LoginBrake, BrakesOnlyTheFailingAddressAndLogsOncePerBurst)
{
    hd::win32::ManualClock clock;
    MOLoginBrake brake;
    unsigned logged = 0;
    for (unsigned i = 1; i <= 8; ++i) {
        const std::uint64_t notBefore = brake.AnswerNotBefore("10.0.0.2");
        EXPECT_EQ(notBefore == 0, i <= MOLoginBrake::kFreeFailures) << i;
        if (notBefore)
            clock.Advance(notBefore - clock.Now());
        if (const unsigned count = brake.Failed("10.0.0.2")) {
            ++logged;
            EXPECT_EQ(count, MOLoginBrake::kFreeFailures);
        }
    }
    EXPECT_EQ(logged, 1u);
    EXPECT_EQ(brake.AnswerNotBefore("10.0.0.1"), 0u) << "another address is never held up";

    // Overlapping attempts from the braked address wait side by side, each
    // its delay from its own arrival: none waits behind another.
    const DWORD delay = MOLoginBrake::DelayAfter(8);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(brake.AnswerNotBefore("10.0.0.2"), clock.Now() + delay) << i;
    clock.Advance(1000);
    EXPECT_EQ(brake.AnswerNotBefore("10.0.0.2"), clock.Now() + delay);

    // A right login ends the burst: the next failures are free again and a new burst logs again.
    brake.Succeeded("10.0.0.2");
    EXPECT_EQ(brake.AnswerNotBefore("10.0.0.2"), 0u);
    for (unsigned i = 1; i <= MOLoginBrake::kFreeFailures; ++i)
        logged += brake.Failed("10.0.0.2") ? 1 : 0;
    EXPECT_EQ(logged, 2u);
}

TEST(LoginBrake, FailuresAreForgottenAfterAQuietTime)
{
    hd::win32::ManualClock clock;
    MOLoginBrake brake;
    for (unsigned i = 0; i < MOLoginBrake::kFreeFailures + 2; ++i)
        brake.Failed("10.0.0.2");
    EXPECT_NE(brake.AnswerNotBefore("10.0.0.2"), 0u);
    clock.Advance(MOLoginBrake::kForget - 1);
    EXPECT_EQ(brake.FailuresOf("10.0.0.2"), MOLoginBrake::kFreeFailures + 2);
    clock.Advance(1);
    EXPECT_EQ(brake.FailuresOf("10.0.0.2"), 0u);
    EXPECT_EQ(brake.AnswerNotBefore("10.0.0.2"), 0u);
}

TEST(LoginBrake, TheWaitEndsAtItsTimeOrWhenStopped)
{
    hd::win32::ManualClock clock;
    std::atomic<bool> stop{false};
    EXPECT_TRUE(MOLoginBrake::WaitUntil(0, stop));
    std::atomic<int> result{-1};
    std::thread waiter([&] { result = MOLoginBrake::WaitUntil(clock.Now() + 5000, stop) ? 1 : 0; });
    ASSERT_TRUE(clock.WaitForSleepers(1));
    clock.Advance(4999);
    EXPECT_EQ(result.load(), -1);
    clock.Advance(1);
    waiter.join();
    EXPECT_EQ(result.load(), 1);

    std::thread stopped([&] { result = MOLoginBrake::WaitUntil(clock.Now() + 5000, stop) ? 1 : 0; });
    ASSERT_TRUE(clock.WaitForSleepers(1));
    stop = true;
    stopped.join();
    EXPECT_EQ(result.load(), 0);
}

TEST(BurstNote, TheFirstRefusalAfterAQuietTimeStartsABurst)
{
    hd::win32::ManualClock clock;
    MOBurstNote note;
    EXPECT_TRUE(note.Note());
    EXPECT_FALSE(note.Note());
    clock.Advance(MOBurstNote::kQuiet - 1);
    EXPECT_FALSE(note.Note()) << "still within the burst";
    EXPECT_EQ(note.InBurst(), 3u);
    clock.Advance(MOBurstNote::kQuiet);
    EXPECT_TRUE(note.Note());
    EXPECT_EQ(note.InBurst(), 1u);
}

} // namespace

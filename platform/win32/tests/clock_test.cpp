/*
 * Checks that tick counts, sleeps and condition waits all follow one replaceable clock. While a
 * ManualClock exists, time moves only through Advance, so the tests first wait until the other
 * threads are blocked, then step, then look at the result. The clock and the time scale are shared
 * by the whole process, which is why worker threads are joined before their clock goes out of
 * scope.
 */
#include "platform/win32/Clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace hd::win32;

TEST(Clock, ManualClockMovesOnlyWhenSteppedAndWakesSleepersWhenDue)
{
    ManualClock clock;
    const DWORD start = GetTickCount();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(GetTickCount(), start);

    std::atomic<bool> woke{false};
    std::thread sleeper([&] { Sleep(20000); woke = true; });
    // The sleeper must be blocked before the first step. A Sleep begun after it would be due at
    // 30000, and the two steps of 10000 would leave join() hanging.
    ASSERT_TRUE(clock.WaitForSleepers(1));
    clock.Advance(10000);
    // Real time, giving a wrongly woken sleeper the chance to set the flag.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(woke);
    clock.Advance(10000);
    sleeper.join();
    EXPECT_TRUE(woke);
    EXPECT_EQ(GetTickCount() - start, 20000u);
}

TEST(Clock, AThreadThatLoopsOnTimedWaitsCountsEachWaitItBegins)
{
    // Stepping twice before the looping thread has begun its next wait would
    // count as one step; the count of waits begun tells the test when to step.
    ManualClock clock;
    std::atomic<int> rounds{0};
    std::atomic<bool> stop{false};
    const std::uint64_t before = clock.WaitsBegun();
    std::thread looper([&] {
        while (!stop) {
            Sleep(1000);
            ++rounds;
        }
    });
    ASSERT_TRUE(clock.WaitForWaitsBegun(before + 1));
    for (int step = 1; step <= 5; ++step) {
        // Read before the step: afterwards the count might already include the next wait, and the
        // test would then ask for one more that cannot begin.
        const std::uint64_t begun = clock.WaitsBegun();
        clock.Advance(1000);
        ASSERT_TRUE(clock.WaitForWaitsBegun(begun + 1)) << step;
        // The looper raises rounds before it begins its next Sleep, so a new wait proves the round
        // was counted.
        EXPECT_EQ(rounds, step);
    }
    EXPECT_FALSE(clock.WaitForWaitsBegun(clock.WaitsBegun() + 1, std::chrono::milliseconds(20)))
        << "no wait begins while the clock stands";
    // Set before the last step, otherwise the looper could start another Sleep that nothing ends.
    stop = true;
    clock.Advance(1000);
    looper.join();
}

TEST(Clock, TheManualClockTellsTheNextDeadlineAndTheWaitsThatReachedTheirs)
{
    ManualClock clock;
    EXPECT_EQ(clock.NextDeadline(), UINT64_MAX);
    const std::uint64_t start = clock.Now();
    std::mutex m;
    std::condition_variable cv;
    std::thread sleeper([] { Sleep(500); });
    std::thread waiter([&] {
        std::unique_lock<std::mutex> lock(m);
        // The predicate never holds, so only the deadline can end this wait.
        ClockWaitUntil(cv, lock, ClockNow() + 300, [] { return false; });
    });
    // Lives until the test ends, so it is the third sleeper here and the one still counted at the
    // end.
    const ClockSleeper untimed; // blocked without a deadline
    ASSERT_TRUE(clock.WaitForSleepers(3));
    EXPECT_EQ(clock.NextDeadline(), start + 300) << "a wait without a deadline has none";
    EXPECT_EQ(clock.DueSleepers(), 0);
    clock.Advance(300);
    waiter.join();
    EXPECT_EQ(clock.NextDeadline(), start + 500);
    EXPECT_EQ(clock.DueSleepers(), 0);
    clock.Advance(200);
    sleeper.join();
    EXPECT_EQ(clock.NextDeadline(), UINT64_MAX);
    EXPECT_EQ(clock.Sleepers(), 1);
}

TEST(Clock, NeverGoesBackWhenTheManualClockEnds)
{
    std::uint64_t stepped;
    {
        ManualClock clock;
        clock.Advance(5000);
        stepped = ClockNow();
    }
    EXPECT_GE(ClockNow(), stepped);
}

TEST(Clock, ScaleMakesTimingsShorter)
{
    SetTimeScale(1000);
    // A waiter blocks for the scaled time: 20 s at 1000x are 20 ms.
    const auto realWait = RealTimeUntil(ClockNow() + 20000);
    EXPECT_GT(realWait, std::chrono::milliseconds(0));
    EXPECT_LE(realWait, std::chrono::milliseconds(20));
    const auto ticks = GetTickCount64();
    Sleep(20000);
    EXPECT_GE(GetTickCount64() - ticks, 20000u);
    SetTimeScale(0); // not positive: back to 1
    EXPECT_EQ(TimeScale(), 1.0);
}

TEST(Clock, WallTimeFollowsTheClock)
{
    ManualClock clock;
    clock.SetWallTime(0);
    EXPECT_EQ(ClockWallTime(), 0);
    // Steps are in milliseconds and wall time in seconds, so one day of steps reads as 86400.
    clock.Advance(86400 * 1000ull);
    EXPECT_EQ(ClockWallTime(), 86400);
}

#pragma once
// The process clock. Every fixed timing of the system (polls, retries, time-outs,
// Sleep, the tick count, waits with a time-out) reads this one clock, so a whole
// program can run its timings faster and a unit test can step them by hand.
//
//  - HELMDECK_TIME_SCALE=<factor> in the environment makes the clock run <factor>
//    times as fast as real time: with 100 a 20000 ms poll takes 200 real ms.
//    Unset, empty, zero, negative or unreadable values mean 1.
//  - A ManualClock, while it lives, stops the clock: time moves only when the
//    test calls Advance, and every sleeper and timed wait whose time has come
//    wakes then.
//
// The wall time (seconds since 1970) moves with the clock: it is the real time at
// the clock's start plus the clock's elapsed time, so a scaled or stepped program
// also sees its dates move on; at scale 1 it is the real time.
#include "platform/win32/WinTypes.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <functional>
#include <mutex>

// Milliseconds of the process clock since an arbitrary start, cut to 32 bits.
DWORD GetTickCount();
std::uint64_t GetTickCount64();

// Sleeps for the given milliseconds of the process clock; 0 gives up the rest of
// the time slice; INFINITE never returns.
void Sleep(DWORD milliseconds);

namespace hd::win32 {

// The process clock in milliseconds (64-bit, never wraps, never goes back).
std::uint64_t ClockNow();

// Seconds since 1 January 1970 universal time, as the process clock sees it.
std::time_t ClockWallTime();

// The factor in force (1 unless HELMDECK_TIME_SCALE or SetTimeScale says other).
double TimeScale();
// Sets the factor for the rest of the process (tests of whole threads use it);
// values that are not positive are taken as 1. The clock keeps its reading.
void SetTimeScale(double factor);

// True while a ManualClock is in force.
bool ClockIsManual();

// Waits on a condition variable until pred() holds or the process clock reaches
// deadline (ClockNow() based); INFINITE-like waits pass UINT64_MAX. Returns
// pred(). Works in real, scaled and manual mode; the caller holds lock.
bool ClockWaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                    std::uint64_t deadline, const std::function<bool()>& pred);

// How long (real time) to block before looking at the clock again when waiting
// for `deadline`: the scaled remaining time in real mode, a short slice in manual
// mode. Zero once the deadline has passed.
std::chrono::nanoseconds RealTimeUntil(std::uint64_t deadline);

// Counts a thread as blocked on the clock until `deadline` (ClockNow() based;
// none by default) for as long as it lives (tests wait for this count before
// they step the clock, and step to the deadlines).
class ClockSleeper {
public:
    explicit ClockSleeper(std::uint64_t deadline = UINT64_MAX);
    ~ClockSleeper();
    ClockSleeper(const ClockSleeper&) = delete;
    ClockSleeper& operator=(const ClockSleeper&) = delete;

private:
    std::uint64_t deadline_;
};

// A stopped clock for unit tests. Only one may live at a time; its destructor lets
// the clock run on in real time from where it stood.
class ManualClock {
public:
    ManualClock();
    ~ManualClock();
    ManualClock(const ManualClock&) = delete;
    ManualClock& operator=(const ManualClock&) = delete;

    // Moves the clock on and wakes every sleeper and timed wait that is due.
    void Advance(std::uint64_t milliseconds);
    std::uint64_t Now() const;

    // Sets the wall time (seconds since 1970) that the clock reads now.
    void SetWallTime(std::time_t seconds);

    // Number of threads now blocked in Sleep or a timed wait.
    int Sleepers() const;
    // Waits (in real time, at most `timeout`) until at least n threads are
    // blocked on the clock; false on time-out.
    bool WaitForSleepers(int n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

    // Number of blocking waits on the clock (Sleep or a timed wait) begun so
    // far, and a wait (in real time) until it reaches n. A thread that loops
    // on a timed wait begins its next wait only after it has handled the
    // previous one: a test that steps the clock waits for this count to move
    // on before it steps again, so that no step falls between two waits.
    std::uint64_t WaitsBegun() const;
    bool WaitForWaitsBegun(std::uint64_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

    // The earliest deadline of the blocked waits (UINT64_MAX when none has
    // one), and how many blocked waits have reached theirs but not yet gone on:
    // a test that steps from deadline to deadline waits for the second to be 0
    // before each step, so every waiter it woke has moved on first.
    std::uint64_t NextDeadline() const;
    int DueSleepers() const;
};

} // namespace hd::win32

#pragma once
// "At once" and "soon" as a test can show them on a busy machine: by the
// process clock that the call under test waits on, held still or stepped by
// the test, never by the wall-clock time the call took (see README.md).
// Waits that the clock knows of: Sleep, WaitForSingleObject and the other
// waits of the platform, ClockWaitUntil, and whatever holds a ClockSleeper.
//
// Only for a test program that links the platform's win32 library; only one
// ManualClock may be in force at a time, so neither helper may be called while
// the test holds one.
#include "Programs.h"
#include "platform/win32/Clock.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include <sys/syscall.h>
#include <unistd.h>

namespace hdtest {

// True when no thread of this process but the caller is running or ready to
// run (all of them block: on the clock, a lock, a socket, a join).
inline bool OtherThreadsBlocked()
{
    const std::string self = std::to_string(::syscall(SYS_gettid));
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        const std::string tid = task.path().filename().string();
        if (tid == self)
            continue;
        std::ifstream in(task.path() / "stat");
        std::string stat;
        std::getline(in, stat);
        const auto close = stat.rfind(')');
        if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'R')
            return false;
    }
    return true;
}

// Runs `call` on a thread of its own while the process clock stands still: true
// when it returns, which shows that it waited out no time of the clock (no
// time-out, no retry pause, no poll period). After `limit` of real time (a hang
// detector) the clock is let go in large steps so that the call can end, and
// the answer is false.
inline bool ReturnsWithoutTheClock(const std::function<void()>& call,
                                   std::chrono::milliseconds limit = std::chrono::seconds(60))
{
    std::atomic<bool> done{false};
    bool returned = false;
    {
        hd::win32::ManualClock clock;
        std::thread worker([&] {
            call();
            done = true;
        });
        returned = WaitFor([&] { return done.load(); }, limit);
        while (!done) {
            clock.Advance(24ull * 3600 * 1000);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        worker.join();
    }
    return returned;
}

// Runs `call` (on this thread, so it may be a call that must run on the user
// interface's thread) while a helper moves the process clock on from one
// deadline of the waits on it to the next, each time only once every thread of
// the process blocks and every waiter that the previous step woke has gone on:
// the milliseconds of the clock that passed until the call returned. However
// slowly a busy machine runs the threads, the clock moves only when all of
// them wait for it. The waits of other threads (a reader's poll, a retry loop)
// are stepped through as well, so the figure is an upper bound of what the
// call itself waited; compare it with the time-out it must not have waited
// out. After `limit` of real time (a hang detector) the clock
// is let go a day at a time so that the call can end, and the answer is
// UINT64_MAX.
inline std::uint64_t ClockTakenBy(const std::function<void()>& call,
                                  std::chrono::milliseconds limit = std::chrono::seconds(120))
{
    std::atomic<bool> done{false};
    bool hung = false;
    hd::win32::ManualClock clock;
    const std::uint64_t start = clock.Now();
    std::thread stepper([&] {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!done) {
            if (std::chrono::steady_clock::now() >= end) {
                hung = true;
                clock.Advance(24ull * 3600 * 1000);
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                continue;
            }
            // Wait until nothing that a step woke is still on its way and
            // something waits for a time.
            auto settled = [&] {
                return clock.DueSleepers() == 0 && clock.NextDeadline() != UINT64_MAX && OtherThreadsBlocked();
            };
            WaitFor([&] { return done || settled(); }, std::chrono::milliseconds(200));
            if (done || !settled())
                continue;
            // Twice, a moment apart: a thread just woken may not show as running yet.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            if (done || !settled())
                continue;
            const std::uint64_t next = clock.NextDeadline();
            const std::uint64_t now = clock.Now();
            if (next != UINT64_MAX && next > now)
                clock.Advance(next - now);
        }
    });
    call();
    done = true;
    stepper.join();
    return hung ? UINT64_MAX : clock.Now() - start;
}

} // namespace hdtest

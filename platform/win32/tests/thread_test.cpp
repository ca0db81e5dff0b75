/*
 * Checks thread handles, exit codes, suspended creation and the suspend and resume pair. Tests
 * that need a running thread park it on a Gate event and let it go when they are ready, and they
 * wait for its end before the Gate goes out of scope. The last test drives a worker that suspends
 * itself when its queue is empty, and looks for a resume that gets lost between the worker's check
 * and its suspend.
 */
#include "platform/win32/LastError.h"
#include "platform/win32/Thread.h"
#include "testsupport/Programs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

using namespace hd::win32;

namespace {
struct Gate {
    // Manual reset keeps the gate open once set, so a thread passes whether it reaches its wait
    // before or after the SetEvent.
    HANDLE release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ~Gate() { CloseHandle(release); }
};

// The nonzero return value lets a test see that the exit code really came from this function.
DWORD WaitForGate(LPVOID p)
{
    WaitForSingleObject(static_cast<Gate*>(p)->release, INFINITE);
    return 7;
}
} // namespace

TEST(Thread, ExitCodeIsStillActiveUntilTheThreadEndsAndTheHandleIsSignalledThen)
{
    Gate gate;
    DWORD id = 0;
    HANDLE t = CreateThread(nullptr, 0, WaitForGate, &gate, 0, &id);
    ASSERT_NE(t, nullptr);
    EXPECT_NE(id, 0u);
    EXPECT_NE(id, GetCurrentThreadId());
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(t, &code));
    // While the thread runs, the query succeeds and gives STILL_ACTIVE in place of an exit code;
    // the wait below shows the same state as a time-out.
    EXPECT_EQ(code, STILL_ACTIVE);
    EXPECT_FALSE(ThreadHasEnded(t));
    EXPECT_EQ(WaitForSingleObject(t, 0), WAIT_TIMEOUT);
    SetEvent(gate.release);
    EXPECT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
    EXPECT_TRUE(GetExitCodeThread(t, &code));
    EXPECT_EQ(code, 7u);
    EXPECT_TRUE(ThreadHasEnded(t));
    EXPECT_TRUE(CloseHandle(t));
    EXPECT_TRUE(ThreadHasEnded(t)) << "a closed handle names no running thread";
}

TEST(Thread, BeginThreadExGivesTheSameKindOfHandle)
{
    unsigned id = 0;
    // _beginthreadex returns an integer, hence the cast; its failure value 0 becomes the null
    // checked below.
    auto h = reinterpret_cast<HANDLE>(_beginthreadex(
        nullptr, 0, [](void*) -> unsigned { return 5; }, nullptr, 0, &id));
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(WaitForSingleObject(h, INFINITE), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeThread(h, &code);
    EXPECT_EQ(code, 5u);
    CloseHandle(h);
}

TEST(Thread, CreatedSuspendedRunsOnlyAfterResume)
{
    std::atomic<bool> ran{false};
    HANDLE t = CreateThread(
        nullptr, 0, [](LPVOID p) -> DWORD { static_cast<std::atomic<bool>*>(p)->store(true); return 0; }, &ran,
        CREATE_SUSPENDED, nullptr);
    ASSERT_NE(t, nullptr);
    // Fifty real milliseconds give a thread that was wrongly started time to run and set the flag.
    EXPECT_EQ(WaitForSingleObject(t, 50), WAIT_TIMEOUT);
    EXPECT_FALSE(ran);
    ResumeThread(t);
    EXPECT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
    EXPECT_TRUE(ran);
    CloseHandle(t);
}

TEST(Thread, SuspendingAnotherThreadIsRefused)
{
    Gate gate;
    // The gate keeps the thread alive during the attempt, so the refusal cannot come from its
    // having ended.
    HANDLE t = CreateThread(nullptr, 0, WaitForGate, &gate, 0, nullptr);
    EXPECT_EQ(SuspendThread(t), static_cast<DWORD>(-1));
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
    SetEvent(gate.release);
    WaitForSingleObject(t, INFINITE);
    CloseHandle(t);
}

namespace {
// A worker that sleeps by suspending itself whenever it finds no work, the way
// the system's queue threads do; the poster adds work and then resumes it.
struct SelfSuspendingWorker {
    // Guards queued and done, which both threads use. target is set before the thread starts and
    // does not change afterwards.
    std::mutex m;
    int queued = 0;
    int done = 0;
    int target = 0;
    HANDLE thread = nullptr;

    static DWORD Run(LPVOID p)
    {
        auto* w = static_cast<SelfSuspendingWorker*>(p);
        for (;;) {
            bool empty;
            {
                std::lock_guard<std::mutex> lock(w->m);
                if (w->done == w->target)
                    return 0;
                // Decided under the lock but acted on after it is released: a worker suspended
                // while holding m would block the poster for good.
                empty = w->queued == 0;
                if (!empty) {
                    --w->queued;
                    // Counted together with the take, so after the last item the next round finds
                    // done equal to target and returns without suspending.
                    ++w->done;
                }
            }
            if (empty)
                SuspendThread(GetCurrentThread()); // a resume in between must not be lost
        }
    }
};
} // namespace

TEST(Thread, AResumeThatComesBeforeTheSuspendIsNotLost)
{
    SelfSuspendingWorker w;
    // Must be set before the thread starts: with done and target both 0, Run would return at once.
    w.target = 20000;
    w.thread = CreateThread(nullptr, 0, SelfSuspendingWorker::Run, &w, 0, nullptr);
    ASSERT_NE(w.thread, nullptr);
    // Each item is posted the moment the previous one is done, while the worker
    // is on its way from "nothing queued" to its suspend.
    for (int i = 0; i < w.target; ++i) {
        {
            std::lock_guard<std::mutex> lock(w.m);
            ++w.queued;
        }
        // If this lands between the worker's check and its suspend, it must cancel that suspend.
        // The worker then loops, finds queued at 1 and brings done to i + 1.
        ResumeThread(w.thread);
        ASSERT_TRUE(hdtest::SpinFor([&] {
            std::lock_guard<std::mutex> lock(w.m);
            return w.done == i + 1;
        })) << "a wake-up was lost at item " << i;
    }
    // A lost wake-up leaves the worker suspended with work queued: this wait would hang.
    EXPECT_EQ(WaitForSingleObject(w.thread, 30000), WAIT_OBJECT_0);
    CloseHandle(w.thread);
}

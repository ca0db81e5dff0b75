/*
 * Threads, mutexes and string resources are tested through their Win32-style wrappers. A
 * ThreadObject runs the Run method of an MORunnable, whose return value becomes the exit code;
 * Stop sets a request that the body has to poll, and Wait returns once the thread has ended. The
 * bodies signal back through atomics, an event or a mutex-guarded queue. A body is declared before
 * its thread object, so it is destroyed after it. Mutex ownership belongs to a thread, which is
 * why the checks for a held lock run on a second thread.
 */
#include "foundation/Threads.h"
#include "platform/win32/Module.h"
#include "platform/win32/Sync.h"
#include "platform/win32/Thread.h"
#include "testsupport/ClockSteps.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace {

// A body that runs until its gate opens or a stop is requested.
struct GatedBody : MORunnable {
    // A manual-reset event: once set it stays set, so the order of SetEvent and the wait in Run
    // does not matter.
    HANDLE gate = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::atomic<int> runs{0};
    std::atomic<bool> sawStop{false};
    std::uint32_t result = 11;
    ~GatedBody() override { CloseHandle(gate); }
    std::uint32_t Run(WaitableObject*) override
    {
        ++runs;
        while (!IsStopRequested()) {
            // The wait lasts at most 5 ms a round, so a stop request is noticed soon without
            // spinning. Results 11 and 3 tell the gate exit from the stop exit.
            if (WaitForSingleObject(gate, 5) == WAIT_OBJECT_0)
                return result;
        }
        sawStop = true;
        return 3;
    }
};

struct QuickBody : MORunnable {
    std::uint32_t Run(WaitableObject*) override { return 0; }
};

} // namespace

// With no thread behind it the object counts as finished, Stop reports false without setting the
// request, and Handle points to a null handle.
TEST(ThreadObject, NeverStartedObjectIsFinishedAndCannotBeStopped)
{
    GatedBody body;
    std::unique_ptr<ThreadObject> t(CreateThreadObject(&body));
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->GetRunnable(), &body);
    EXPECT_TRUE(t->IsFinished());
    EXPECT_FALSE(t->Stop());
    EXPECT_FALSE(body.IsStopRequested()) << "Stop changed nothing";
    EXPECT_EQ(*t->Handle(), nullptr);
}

TEST(ThreadObject, StartWhileRunningReturnsZeroAndStopEndsTheBody)
{
    GatedBody body;
    std::unique_ptr<ThreadObject> t(CreateThreadObject(&body));
    EXPECT_EQ(t->Start(), 2u);
    EXPECT_FALSE(t->IsFinished());
    // Copies the handle value, because Handle gives a pointer whose target a second Start could
    // replace.
    HANDLE first = *t->Handle();
    EXPECT_EQ(t->Start(), 0u);
    EXPECT_EQ(*t->Handle(), first) << "nothing new was started";
    EXPECT_TRUE(t->Stop());
    // The thread must have ended before its exit code is read; a running one reports STILL_ACTIVE
    // instead.
    EXPECT_TRUE(t->Wait());
    EXPECT_TRUE(t->IsFinished());
    EXPECT_TRUE(body.sawStop);
    DWORD code = 0;
    GetExitCodeThread(*t->Handle(), &code);
    EXPECT_EQ(code, 3u) << "Run's result is the exit code";
}

TEST(ThreadObject, RestartOfAnEndedThreadClearsTheStopRequest)
{
    GatedBody body;
    std::unique_ptr<ThreadObject> t(CreateThreadObject(&body));
    ASSERT_EQ(t->Start(), 2u);
    t->Stop();
    t->Wait();
    ASSERT_TRUE(body.IsStopRequested());

    // The request from the first run is still set here, so Start has to clear it or the new body
    // would return 3 at once.
    ASSERT_EQ(t->Start(), 2u);
    EXPECT_FALSE(body.IsStopRequested());
    SetEvent(body.gate);
    EXPECT_TRUE(t->Wait());
    DWORD code = 0;
    GetExitCodeThread(*t->Handle(), &code);
    EXPECT_EQ(code, 11u) << "the second run ended through its gate, not a stale stop";
    EXPECT_EQ(body.runs, 2);
}

TEST(ThreadObject, WaitAnyRefusesBadCountsAndAnswersTheSignalledObject)
{
    GatedBody blocked1, blocked3;
    QuickBody quick;
    std::unique_ptr<ThreadObject> t1(CreateThreadObject(&blocked1)), t2(CreateThreadObject(&quick)),
        t3(CreateThreadObject(&blocked3));
    t1->Start();
    t2->Start();
    t3->Start();
    // 65 is one more than the 64 handles Win32 can wait on in one call; the repeated entries are
    // filler for the refused counts, and the real waits use just the first three.
    WaitableObject* objects[65] = {t1.get(), t2.get(), t3.get()};
    for (int i = 3; i < 65; ++i)
        objects[i] = t1.get();

    EXPECT_EQ(t1->WaitAny(objects, 0), nullptr);
    EXPECT_EQ(t1->WaitAny(objects, 65), nullptr) << "returns at once, no wait";
    EXPECT_FALSE(t1->WaitAll(objects, 0));
    EXPECT_FALSE(t1->WaitAll(objects, 65));
    // The other two bodies are held by closed gates, so t2 is the one object that can answer.
    EXPECT_EQ(t1->WaitAny(objects, 3), t2.get());

    SetEvent(blocked1.gate);
    SetEvent(blocked3.gate);
    // Also makes sure that no thread still uses a body when the bodies go out of scope.
    EXPECT_TRUE(t1->WaitAll(objects, 3));
}

TEST(MutexObject, TryLockFromAnotherThreadFailsAtOnceAndTheOwnerMayLockAgain)
{
    // The argument 1 creates the mutex already owned by this thread. Lock raises the count to 2,
    // Release and Unlock bring it back to 0, and the third release fails.
    std::unique_ptr<MutexObject> m(CreateMutexObject(1));
    ASSERT_NE(m, nullptr);
    EXPECT_TRUE(m->Lock()) << "recursive for its owner";
    // Starts as true, so a false result proves that TryLock ran and was refused.
    bool other = true;
    // It neither blocks nor waits on the clock while the owner holds it.
    EXPECT_TRUE(hdtest::ReturnsWithoutTheClock([&] { std::thread([&] { other = m->TryLock(); }).join(); }));
    EXPECT_FALSE(other);
    EXPECT_TRUE(m->Release());
    EXPECT_TRUE(m->Unlock());
    EXPECT_FALSE(m->Unlock()) << "no longer owned";
    // The second thread unlocks too, since a mutex can be released only by the thread that owns
    // it.
    std::thread([&] { other = m->TryLock() && m->Unlock(); }).join();
    EXPECT_TRUE(other);
}

TEST(MutexObject, AcquireAndReleaseAreTheSameLockAsLockAndUnlock)
{
    std::unique_ptr<LockBase> m(CreateMutexObject(0));
    // The argument 0 leaves the mutex unowned, so one Acquire is matched by one Unlock and the
    // extra Release fails.
    EXPECT_TRUE(m->Acquire());
    bool other = true;
    std::thread([&] { other = m->TryLock(); }).join();
    EXPECT_FALSE(other);
    EXPECT_TRUE(m->Unlock());
    EXPECT_FALSE(m->Release());
}

TEST(MutexObject, NamedMutexesOfOneNameAreOneLock)
{
    std::unique_ptr<MutexObject> a(CreateNamedMutexObject("FN_TEST_MUTEX"));
    std::unique_ptr<MutexObject> b(CreateNamedMutexObject("FN_TEST_MUTEX"));
    ASSERT_TRUE(a && b);
    EXPECT_TRUE(a->Lock());
    bool other = true;
    // Uses another thread because the owner could take the lock again through b.
    std::thread([&] { other = b->TryLock(); }).join();
    EXPECT_FALSE(other);
    EXPECT_TRUE(a->Unlock());
}

namespace {
// The shape of the system's queue threads: the body suspends itself when it finds
// no work, and every post resumes it.
struct QueueBody : MORunnable {
    std::mutex m;
    int queued = 0;
    int done = 0;
    std::uint32_t Run(WaitableObject* thread) override
    {
        for (;;) {
            if (IsStopRequested())
                return 0;
            // The queue state is copied under the lock and Suspend is called after it is released;
            // a body suspended while holding the lock would block the next post.
            bool empty;
            {
                std::lock_guard<std::mutex> lock(m);
                empty = queued == 0;
                if (!empty) {
                    --queued;
                    ++done;
                }
            }
            if (empty)
                thread->Suspend();
        }
    }
};
} // namespace

TEST(ThreadObject, AResumeBeforeTheSuspendIsNotLost)
{
    QueueBody body;
    std::unique_ptr<ThreadObject> t(CreateThreadObject(&body));
    ASSERT_EQ(t->Start(), 2u);
    // Each post comes the moment the previous one is done, while the body is on
    // its way from "the queue is empty" to its suspend; without a kept resume
    // that post would wait for a next one, which never comes.
    constexpr int kPosts = 20000;
    for (int i = 0; i < kPosts; ++i) {
        {
            std::lock_guard<std::mutex> lock(body.m);
            ++body.queued;
        }
        // Called after the item is queued, so a body that wakes up finds it.
        t->Resume();
        ASSERT_TRUE(hdtest::SpinFor([&] {
            std::lock_guard<std::mutex> lock(body.m);
            return body.done == i + 1;
        })) << "a wake-up was lost at post " << i;
    }
    // The body may be suspended by now, so Stop must also get it running again or Wait would not
    // return.
    EXPECT_TRUE(t->Stop());
    EXPECT_TRUE(t->Wait());
}

TEST(LoadStringResource, CutsTo254AndLeavesTheStringAloneForAMissingId)
{
    // The text and the table are static, so the pointers handed to the registration stay valid
    // after the test.
    static const std::string longText(300, 'q');
    static const hd::win32::StringResource table[] = {{7, "Storage Page"}, {8, longText.c_str()}};
    hd::win32::RegisterStringTable("fntest", table);
    HINSTANCE module = hd::win32::ModuleHandleFor("fntest");

    FNCString s("unchanged");
    EXPECT_EQ(LoadStringResource(9, s, module), 0);
    EXPECT_EQ(s, "unchanged");
    // The result is the number of characters stored: 12 for this text, 254 for the one of 300, and
    // 0 for an id that is not found.
    EXPECT_EQ(LoadStringResource(7, s, module), 12);
    EXPECT_EQ(s, "Storage Page");
    EXPECT_EQ(LoadStringResource(8, s, module), 254);
    EXPECT_EQ(s.Length(), 254u);
}

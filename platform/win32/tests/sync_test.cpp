/*
 * Checks the Win32 synchronisation calls by their results: events, semaphores, mutexes, waits on
 * one or several objects, and critical sections. Most steps wait with a time-out of 0, which asks
 * for an object's state without blocking and takes the object if it is free, so the order of the
 * steps is part of each test. Where ownership matters, a second thread makes the call and is
 * joined before its result is read. Handles made through the Handles helper are closed when the
 * test's scope ends.
 */
#include "platform/win32/Clock.h"
#include "platform/win32/CriticalSection.h"
#include "platform/win32/LastError.h"
#include "platform/win32/Sync.h"
#include "platform/win32/Thread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

using namespace hd::win32;

namespace {
// Closes the handles a test made, even when an assertion fails first.
struct Handles {
    std::vector<HANDLE> list;
    // Passes the handle through so that a create call can be wrapped where it stands. A null from
    // a failed create is stored too, and the destructor skips it.
    HANDLE operator()(HANDLE h)
    {
        list.push_back(h);
        return h;
    }
    ~Handles()
    {
        for (HANDLE h : list)
            if (h)
                CloseHandle(h);
    }
};
} // namespace

TEST(Event, AutoResetReleasesOneWaitAndManualResetStaysSet)
{
    Handles hs;
    HANDLE autoEv = hs(CreateEventA(nullptr, FALSE, TRUE, nullptr));
    HANDLE manualEv = hs(CreateEventA(nullptr, TRUE, TRUE, nullptr));
    ASSERT_TRUE(autoEv && manualEv);

    EXPECT_EQ(WaitForSingleObject(autoEv, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(autoEv, 0), WAIT_TIMEOUT) << "the first wait reset it";
    EXPECT_EQ(WaitForSingleObject(manualEv, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(manualEv, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ResetEvent(manualEv));
    EXPECT_EQ(WaitForSingleObject(manualEv, 0), WAIT_TIMEOUT);
}

TEST(Event, SetFromAnotherThreadWakesABlockedWait)
{
    Handles hs;
    HANDLE ev = hs(CreateEventA(nullptr, FALSE, FALSE, nullptr));
    // The delay makes it likely that the main thread is already blocked. If the set came first,
    // the event would stay signalled until a wait took it, so the result does not depend on the
    // timing.
    std::thread setter([&] { std::this_thread::sleep_for(std::chrono::milliseconds(20)); SetEvent(ev); });
    EXPECT_EQ(WaitForSingleObject(ev, INFINITE), WAIT_OBJECT_0);
    setter.join();
}

TEST(Event, NamedEventsShareOneObjectInTheProcess)
{
    Handles hs;
    // Manual reset matters here: the waits through b and c must both see the one SetEvent made
    // through a. With auto reset the first wait would use up the signal.
    HANDLE a = hs(CreateEventA(nullptr, TRUE, FALSE, "hd-test-ev"));
    ASSERT_NE(a, nullptr);
    // Success here against ERROR_ALREADY_EXISTS below is how a caller tells a new object from an
    // existing one, since both calls return a valid handle.
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    HANDLE b = hs(CreateEventA(nullptr, TRUE, FALSE, "hd-test-ev"));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    HANDLE c = hs(OpenEventA(EVENT_ALL_ACCESS, FALSE, "hd-test-ev"));
    ASSERT_NE(c, nullptr);
    SetEvent(a);
    EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(c, 0), WAIT_OBJECT_0);
    EXPECT_EQ(OpenEventA(EVENT_ALL_ACCESS, FALSE, "hd-no-such-ev"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(CreateMutexA(nullptr, FALSE, "hd-test-ev"), nullptr) << "a name of another kind";
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(Semaphore, CountsDownAndRefusesToPassItsMaximum)
{
    Handles hs;
    // The count starts at 1 with a maximum of 2. One wait takes it to 0, and releasing 2 brings it
    // to 2 and reports the previous count, 0.
    HANDLE s = hs(CreateSemaphoreA(nullptr, 1, 2, nullptr));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_TIMEOUT);
    LONG prev = -1;
    EXPECT_TRUE(ReleaseSemaphore(s, 2, &prev));
    EXPECT_EQ(prev, 0);
    // One more would make 3, above the maximum of 2, so the release fails and leaves the count at
    // 2: two waits then succeed and the third times out.
    EXPECT_FALSE(ReleaseSemaphore(s, 1, &prev));
    EXPECT_EQ(GetLastError(), ERROR_TOO_MANY_POSTS);
    EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_TIMEOUT);
    EXPECT_EQ(CreateSemaphoreA(nullptr, 3, 2, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(Mutex, IsRecursiveForItsOwnerAndExcludesOtherThreads)
{
    Handles hs;
    // Created as owned, so the main thread holds it once before any wait. The wait below makes it
    // twice, and two releases are needed before it is free; the third then fails.
    HANDLE m = hs(CreateMutexA(nullptr, TRUE, nullptr));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0) << "owner locks again";
    DWORD other = 0;
    std::thread([&] { other = WaitForSingleObject(m, 0); }).join();
    EXPECT_EQ(other, WAIT_TIMEOUT);
    EXPECT_TRUE(ReleaseMutex(m));
    std::thread([&] { other = WaitForSingleObject(m, 0); }).join();
    EXPECT_EQ(other, WAIT_TIMEOUT) << "still held once";
    EXPECT_TRUE(ReleaseMutex(m));
    EXPECT_FALSE(ReleaseMutex(m));
    EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
}

TEST(Mutex, AThreadThatEndsHoldingItLeavesItAbandoned)
{
    Handles hs;
    HANDLE m = hs(CreateMutexA(nullptr, FALSE, nullptr));
    // The thread ends without a release. The join makes sure it has ended before the main thread
    // asks for the mutex.
    std::thread([&] { EXPECT_EQ(WaitForSingleObject(m, INFINITE), WAIT_OBJECT_0); }).join();
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_ABANDONED);
    // An abandoned wait still gives ownership, so it needs its own release.
    EXPECT_TRUE(ReleaseMutex(m));
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0) << "abandonment is reported once";
    EXPECT_TRUE(ReleaseMutex(m));
}

TEST(Wait, ParameterErrors)
{
    Handles hs;
    HANDLE ev = hs(CreateEventA(nullptr, TRUE, TRUE, nullptr));
    // Sixty-five copies of one signalled event serve every case: the count passed picks how many
    // are used. Duplicates are refused only in a wait for all, which is why the wait for any on 64
    // copies succeeds at index 0.
    std::vector<HANDLE> many(65, ev);
    struct Case {
        const char* what;
        DWORD count;
        const HANDLE* handles;
        BOOL all;
        DWORD error;
    } cases[] = {
        {"no objects", 0, many.data(), FALSE, ERROR_INVALID_PARAMETER},
        {"65 objects", 65, many.data(), FALSE, ERROR_INVALID_PARAMETER},
        {"the same object twice in a wait for all", 2, many.data(), TRUE, ERROR_INVALID_PARAMETER},
    };
    for (const auto& c : cases) {
        // Clears the last error so that a code left by an earlier case cannot satisfy the check.
        SetLastError(0);
        EXPECT_EQ(WaitForMultipleObjects(c.count, c.handles, c.all, 0), WAIT_FAILED) << c.what;
        EXPECT_EQ(GetLastError(), c.error) << c.what;
    }
    EXPECT_EQ(WaitForMultipleObjects(64, many.data(), FALSE, 0), WAIT_OBJECT_0) << "64 is allowed";

    // Kept out of the Handles list because it is closed by hand; the destructor would otherwise
    // close it a second time.
    HANDLE stale = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    CloseHandle(stale);
    EXPECT_EQ(WaitForSingleObject(stale, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(Wait, AnyAnswersTheFirstSignalledIndexAndAllTakesEveryObjectAtOnce)
{
    Handles hs;
    HANDLE evs[3];
    for (auto& e : evs)
        e = hs(CreateEventA(nullptr, FALSE, FALSE, nullptr));
    // Set in the order 2, 1 to show that the lowest index wins and not the earliest signal. Each
    // answer resets only the event it names, so the next waits give 2 and then a time-out.
    SetEvent(evs[2]);
    SetEvent(evs[1]);
    EXPECT_EQ(WaitForMultipleObjects(3, evs, FALSE, 0), WAIT_OBJECT_0 + 1);
    EXPECT_EQ(WaitForMultipleObjects(3, evs, FALSE, 0), WAIT_OBJECT_0 + 2);
    EXPECT_EQ(WaitForMultipleObjects(3, evs, FALSE, 0), WAIT_TIMEOUT);

    SetEvent(evs[0]);
    SetEvent(evs[1]);
    EXPECT_EQ(WaitForMultipleObjects(3, evs, TRUE, 0), WAIT_TIMEOUT);
    // This wait takes event 0 and leaves event 1 set. Setting 0 and 2 again therefore completes
    // the three for the next wait for all.
    EXPECT_EQ(WaitForSingleObject(evs[0], 0), WAIT_OBJECT_0) << "a failed wait for all takes nothing";
    SetEvent(evs[0]);
    SetEvent(evs[2]);
    EXPECT_EQ(WaitForMultipleObjects(3, evs, TRUE, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForMultipleObjects(3, evs, FALSE, 0), WAIT_TIMEOUT) << "all three were reset";
}

TEST(Wait, AbandonedMutexInAnAnyWaitAnswersItsIndexPlus128)
{
    Handles hs;
    HANDLE ev = hs(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    HANDLE m = hs(CreateMutexA(nullptr, FALSE, nullptr));
    std::thread([&] { WaitForSingleObject(m, INFINITE); }).join();
    HANDLE both[] = {ev, m};
    // The event at index 0 is not signalled, so the mutex at index 1 answers: 128 + 1 = 129.
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_ABANDONED_0 + 1);
    ReleaseMutex(m);
}

TEST(Wait, TimeOutRunsOnTheManualClock)
{
    Handles hs;
    HANDLE ev = hs(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    ManualClock clock;
    // A start value that is no wait result, so an unchanged value shows that the wait has not
    // returned.
    std::atomic<DWORD> result{0xDEAD};
    std::thread waiter([&] { result = WaitForSingleObject(ev, 20000); });
    // The clock may move only once the waiter is asleep; a wait begun after the advance would
    // count its 20000 ms from a later time.
    ASSERT_TRUE(clock.WaitForSleepers(1));
    clock.Advance(19999);
    // Real time, which gives a waiter woken too early the chance to store its result before the
    // check. 19999 of the 20000 ms have passed on the manual clock by then.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(result.load(), 0xDEADu) << "not yet due";
    clock.Advance(1);
    waiter.join();
    EXPECT_EQ(result.load(), WAIT_TIMEOUT);
}

TEST(CriticalSection, IsRecursiveAndExcludesOtherThreads)
{
    CRITICAL_SECTION cs;
    InitializeCriticalSection(&cs);
    EnterCriticalSection(&cs);
    EXPECT_TRUE(TryEnterCriticalSection(&cs)) << "the owner enters again";
    // Starts as TRUE so that only the other thread's refused attempt can make the check pass.
    BOOL other = TRUE;
    std::thread([&] { other = TryEnterCriticalSection(&cs); }).join();
    EXPECT_FALSE(other);
    LeaveCriticalSection(&cs);
    std::thread([&] { other = TryEnterCriticalSection(&cs); }).join();
    EXPECT_FALSE(other) << "entered twice, left once";
    LeaveCriticalSection(&cs);

    std::atomic<int> inside{0}, most{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&] {
            for (int k = 0; k < 2000; ++k) {
                EnterCriticalSection(&cs);
                // Records the highest number of threads seen inside at once. The counters are
                // atomic, so a section that let two threads in would show up as a count of 2
                // instead of a data race.
                most = std::max(most.load(), ++inside);
                --inside;
                LeaveCriticalSection(&cs);
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(most, 1);
    DeleteCriticalSection(&cs);
}

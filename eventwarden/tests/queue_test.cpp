// The event service's queues: the get that also ends on a stop event, and the
// look at the head that leaves it queued.
#include "eventwarden/EventQueue.h"
#include "eventwarden/EventRecord.h"

#include "platform/win32/Handle.h"
#include "testsupport/ClockSteps.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

TEST(WardenQueue, GetOrStopEndsOnTheStopEventEvenWithObjectsQueued)
{
    CEventQueue queue;
    HANDLE stop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    auto* first = new EventRecord(1);
    queue.Put(first);
    EXPECT_EQ(queue.GetOrStop(stop), first);
    delete first;

    // Nothing queued: a stop from another thread ends the wait.
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        SetEvent(stop);
    });
    EXPECT_EQ(queue.GetOrStop(stop), nullptr);
    stopper.join();

    // Both there: the stop wins and the object stays queued (the queue
    // deletes it with itself).
    queue.Put(new EventRecord(1));
    EXPECT_EQ(queue.GetOrStop(stop), nullptr);
    EXPECT_EQ(queue.Count(), 1u);
    CloseHandle(stop);
}

TEST(WardenQueue, GetOrStopTakesAnObjectPutLater)
{
    CEventQueue queue;
    HANDLE stop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    auto* later = new EventRecord(2);
    std::thread producer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        queue.Put(later);
    });
    EXPECT_EQ(queue.GetOrStop(stop), later);
    producer.join();
    delete later;
    CloseHandle(stop);
}

TEST(WardenQueue, PeekLeavesTheHeadAndTimesOutWhenEmpty)
{
    CWardenQueue<int> queue;
    // It waits its time on the clock.
    int* peeked = reinterpret_cast<int*>(1);
    EXPECT_GE(hdtest::ClockTakenBy([&] { peeked = queue.Peek(100); }), 100u);
    EXPECT_EQ(peeked, nullptr);

    int* value = new int(7);
    queue.Put(value);
    EXPECT_EQ(queue.Peek(1000), value);
    EXPECT_EQ(queue.Count(), 1u);
    EXPECT_EQ(queue.Get(), value);
    delete value;
    EXPECT_TRUE(queue.Empty());
}

} // namespace

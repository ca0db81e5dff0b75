// The event service's queues: the get that also ends on a stop event, the
// look at the head that leaves it queued, and the main queue's bound and stop.
#include "eventwarden/EventQueue.h"
#include "eventwarden/EventRecord.h"

#include "platform/win32/Handle.h"
#include "testsupport/ClockSteps.h"
#include "testsupport/Programs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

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

// Events numbered by their status string; a journal number makes them kept.
EventRecord* Numbered(int n, std::uint64_t journalId = 0)
{
    auto* event = new EventRecord(EventRecord::kStatusEvent);
    event->m_StatusString = std::to_string(n);
    event->m_JournalId = journalId;
    return event;
}

std::vector<std::string> TakeAll(CEventQueue& queue)
{
    std::vector<std::string> out;
    while (std::unique_ptr<EventRecord> e{queue.Get(0)})
        out.push_back(e->m_StatusString);
    return out;
}

TEST(MainEventQueue, AFullQueueKeepsTheNewestTrapsAndEveryJournaledEvent)
{
    struct Case {
        const char* name;
        std::vector<int> journaled; // which of the puts carry a journal number
        int puts;
        std::vector<std::string> kept;
    };
    const Case cases[] = {
        {"traps only: the oldest go", {}, 6, {"3", "4", "5", "6"}},
        {"a journaled event stays", {1}, 6, {"1", "4", "5", "6"}},
        {"all queued journaled: the new trap goes", {1, 2, 3, 4}, 6, {"1", "2", "3", "4"}},
    };
    for (const Case& c : cases) {
        CEventQueue queue(4);
        ::testing::internal::CaptureStdout();
        for (int n = 1; n <= c.puts; ++n) {
            const bool kept = std::find(c.journaled.begin(), c.journaled.end(), n) != c.journaled.end();
            queue.Put(Numbered(n, kept ? static_cast<std::uint64_t>(n) : 0));
        }
        const std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(TakeAll(queue), c.kept) << c.name;
        EXPECT_EQ(queue.DroppedCount(), 2u) << c.name;
        // One line for the burst, however many were dropped.
        EXPECT_EQ(out, "Event queue full (4 events): the oldest traps are dropped\n") << c.name;
    }
}

TEST(MainEventQueue, ABurstEndsWhenTheQueueRunsEmpty)
{
    CEventQueue queue(2);
    ::testing::internal::CaptureStdout();
    for (int n = 0; n < 5; ++n)
        queue.Put(Numbered(n));
    delete queue.Get(0);
    for (int n = 0; n < 5; ++n) // still the same burst: the queue never ran empty
        queue.Put(Numbered(n));
    TakeAll(queue);
    for (int n = 0; n < 5; ++n)
        queue.Put(Numbered(n));
    TakeAll(queue);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "Event queue full (2 events): the oldest traps are dropped\n"
                   "Event queue full (2 events): the oldest traps are dropped\n");
}

TEST(MainEventQueue, TheStopPassesAheadOfTheBacklogAndIsTakenOnce)
{
    CEventQueue queue(8);
    for (int n = 0; n < 5; ++n)
        queue.Put(Numbered(n));
    EXPECT_FALSE(queue.WaitForStop(0));
    queue.Put(nullptr);
    EXPECT_TRUE(queue.WaitForStop(0));
    EXPECT_EQ(queue.Get(), nullptr);
    // The backlog is still there for whoever drains it.
    EXPECT_EQ(TakeAll(queue), (std::vector<std::string>{"0", "1", "2", "3", "4"}));
    EXPECT_TRUE(queue.Empty());
}

TEST(MainEventQueue, AJournaledPutWaitsForRoomAndGivesUpWhenTheQueueCloses)
{
    CEventQueue queue(1);
    queue.Put(Numbered(1, 1));
    std::atomic<int> result{-1};
    std::thread producer([&] { result = queue.PutHeld(Numbered(2, 2)) ? 1 : 0; });
    // It waits while the only place is taken by a journaled event...
    std::unique_ptr<EventRecord> first(queue.Get());
    ASSERT_EQ(first->m_StatusString, "1");
    producer.join();
    EXPECT_EQ(result, 1);
    // ...and a trap makes room at once.
    delete queue.Get(0);
    queue.Put(Numbered(3));
    EXPECT_TRUE(queue.PutHeld(Numbered(4, 4)));
    EXPECT_EQ(TakeAll(queue), (std::vector<std::string>{"4"}));

    queue.Put(Numbered(5, 5));
    std::thread waiting([&] { result = queue.PutHeld(Numbered(6, 6)) ? 1 : 0; });
    ASSERT_TRUE(hdtest::WaitFor([&] { return queue.Count() == 1; }));
    queue.Close();
    waiting.join();
    EXPECT_EQ(result, 0);
    EXPECT_FALSE(queue.PutHeld(Numbered(7, 7)));
    queue.Open();
    EXPECT_EQ(TakeAll(queue), (std::vector<std::string>{"5"}));
}

} // namespace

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
// They come from a known host unless told.
EventRecord* Numbered(int n, std::uint64_t journalId = 0, bool known = true)
{
    auto* event = new EventRecord(EventRecord::kStatusEvent);
    event->m_StatusString = std::to_string(n);
    event->m_JournalId = journalId;
    event->m_KnownHost = known;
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

// A queue of 8 keeps 2 places at most for the events of unknown hosts.
TEST(MainEventQueue, UnknownHostsNeverTakeTheRoomOfKnownOnes)
{
    struct Put {
        int n;
        bool known;
        bool journaled;
    };
    struct Case {
        const char* name;
        std::vector<Put> puts;
        std::vector<std::string> kept;
    };
    const auto flood = [](int first, int count, bool known, bool journaled) {
        std::vector<Put> puts;
        for (int n = first; n < first + count; ++n)
            puts.push_back({n, known, journaled});
        return puts;
    };
    const auto join = [](std::vector<Put> a, const std::vector<Put>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const Case cases[] = {
        {"an unknown flood keeps its newest two", flood(1, 20, false, false), {"19", "20"}},
        {"known traps after an unknown flood all stay", join(flood(1, 20, false, false), flood(21, 6, true, false)),
         {"19", "20", "21", "22", "23", "24", "25", "26"}},
        {"a known trap in a full queue drops an unknown one first",
         join(join(flood(1, 2, false, false), flood(3, 6, true, false)), flood(9, 1, true, false)),
         {"2", "3", "4", "5", "6", "7", "8", "9"}},
        {"unknown traps cannot drop known ones", join(flood(1, 8, true, false), flood(9, 3, false, false)),
         {"1", "2", "3", "4", "5", "6", "7", "8"}},
        {"unknown journaled events fill their share alone",
         join(flood(1, 2, false, true), join(flood(3, 3, false, false), flood(6, 6, true, false))),
         {"1", "2", "6", "7", "8", "9", "10", "11"}},
    };
    for (const Case& c : cases) {
        CEventQueue queue(8);
        ::testing::internal::CaptureStdout();
        for (const Put& p : c.puts) {
            EventRecord* e = Numbered(p.n, p.journaled ? static_cast<std::uint64_t>(p.n) : 0, p.known);
            if (p.journaled)
                EXPECT_TRUE(queue.TryPutHeld(e)) << c.name << " " << p.n;
            else
                queue.Put(e);
        }
        ::testing::internal::GetCapturedStdout();
        EXPECT_LE(queue.UnknownCount(), queue.UnknownLimit()) << c.name;
        EXPECT_EQ(TakeAll(queue), c.kept) << c.name;
        EXPECT_EQ(queue.UnknownCount(), 0u) << c.name;
    }
    // A journaled event of an unknown host finds no room beside two others:
    // it stays the caller's; a known one has room.
    CEventQueue queue(8);
    EXPECT_TRUE(queue.TryPutHeld(Numbered(1, 1, false)));
    EXPECT_TRUE(queue.TryPutHeld(Numbered(2, 2, false)));
    std::unique_ptr<EventRecord> third(Numbered(3, 3, false));
    EXPECT_FALSE(queue.TryPutHeld(third.get()));
    EXPECT_TRUE(queue.TryPutHeld(Numbered(4, 4, true)));
    delete queue.Get(0);
    EXPECT_TRUE(queue.TryPutHeld(third.release()));
    EXPECT_EQ(TakeAll(queue), (std::vector<std::string>{"2", "4", "3"}));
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

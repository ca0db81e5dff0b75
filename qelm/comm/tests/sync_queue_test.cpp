// The work queue between threads: waits, time-outs, ownership, and stop requests
// among many items and consumers.
#include "qelm/comm/SyncQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace {

struct Counted {
    static inline std::atomic<int> alive{0};
    int value;
    explicit Counted(int v) : value(v) { ++alive; }
    ~Counted() { --alive; }
};

TEST(SyncQueue, WaitsTimesOutAndOwnsWhatItHolds)
{
    {
        CSyncQueue<Counted> queue;
        EXPECT_EQ(queue.Get(30), nullptr); // times out on an empty queue
        queue.Put(new Counted(1));
        std::unique_ptr<Counted> first(queue.Get(INFINITE)); // queued before: returned at once
        ASSERT_TRUE(first);
        EXPECT_EQ(first->value, 1);
        queue.Put(new Counted(2));
        queue.Put(new Counted(3));
        EXPECT_EQ(Counted::alive, 3);
    } // the queue deletes what is still in it
    EXPECT_EQ(Counted::alive, 0);
}

TEST(SyncQueue, StopRequestAfterManyItemsIsNotLost)
{
    CSyncQueue<Counted> queue;
    std::atomic<int> taken{0};
    std::thread consumer([&] {
        for (;;) {
            std::unique_ptr<Counted> item(queue.Get(INFINITE));
            if (!item)
                return; // the null object stops the worker
            ++taken;
        }
    });
    for (int i = 0; i < 3000; ++i) // more than a semaphore capped at 1024 would count
        queue.Put(new Counted(i));
    queue.Put(nullptr);
    consumer.join();
    EXPECT_EQ(taken, 3000);
    EXPECT_EQ(Counted::alive, 0);
}

TEST(SyncQueue, WaitingConsumersNeverTakeAnEmptyResultForAStopRequest)
{
    // Several workers wait on one queue; each stops at the first null it gets.
    // A worker woken for an object that another worker took meanwhile must
    // wait on, not come back empty as if it had been asked to stop.
    constexpr int kWorkers = 4;
    constexpr int kItems = 20000;
    CSyncQueue<Counted> queue;
    std::atomic<int> taken{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w) {
        workers.emplace_back([&] {
            for (;;) {
                std::unique_ptr<Counted> item(queue.Get(INFINITE));
                if (!item)
                    return;
                ++taken;
            }
        });
    }
    for (int i = 0; i < kItems; ++i) {
        queue.Put(new Counted(i));
        if (i % 64 == 0)
            std::this_thread::yield();
    }
    // Wait until the workers have drained the queue, then stop each once.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (taken < kItems && !queue.Empty() && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::yield();
    for (int w = 0; w < kWorkers; ++w)
        queue.Put(nullptr);
    for (std::thread& t : workers)
        t.join();
    EXPECT_EQ(taken, kItems);
    EXPECT_EQ(queue.Count(), 0u) << "a worker stopped without its stop request";
}

} // namespace

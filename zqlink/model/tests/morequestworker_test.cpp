#include "zqlink/model/MORequestWorker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Items are deleted on whichever thread lets go of them last.
using Count = std::atomic<int>;

struct Notice {
    explicit Notice(int n, Count* deleted) : n(n), deleted(deleted) {}
    ~Notice() { ++*deleted; }
    int n;
    Count* deleted;
};

class Recorder : public MORequestItemHandler {
public:
    void HandleRequest(MORequestItem& item) override
    {
        std::unique_lock<std::mutex> lock(m);
        gate.wait(lock, [&] { return open; });
        seen.push_back(item.GetMessage<Notice>()->n);
        cv.notify_all();
    }
    bool WaitFor(std::size_t n)
    {
        std::unique_lock<std::mutex> lock(m);
        return cv.wait_for(lock, std::chrono::seconds(10), [&] { return seen.size() >= n; });
    }
    void Open(bool o)
    {
        std::lock_guard<std::mutex> lock(m);
        open = o;
        gate.notify_all();
    }
    std::mutex m;
    std::condition_variable cv, gate;
    bool open = true;
    std::vector<int> seen;
};

// A worker gives its reference back just after its owner has handled the
// item, so the count is awaited rather than read at once.
bool WaitDeleted(const Count& deleted, int n)
{
    for (int i = 0; i < 2000 && deleted.load() < n; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return deleted.load() == n;
}

bool WaitRunning(MORequestWorker& w)
{
    for (int i = 0; i < 1000 && w.GetState() != 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return w.GetState() == 1;
}

} // namespace

TEST(MORequestWorker, HandsItemsToItsOwnerInOrder)
{
    Count deleted{0};
    Recorder owner;
    MORequestWorker worker(&owner);
    std::unique_ptr<ThreadObject> thread(CreateThreadObject(&worker));

    auto* early = new MORequestItem(new Notice(0, &deleted));
    EXPECT_EQ(worker.Enqueue(early), 0); // not running yet
    EXPECT_EQ(worker.GetState(), 0);
    early->Release();
    EXPECT_EQ(deleted.load(), 1);

    ASSERT_EQ(thread->Start(), 2u);
    ASSERT_TRUE(WaitRunning(worker));
    for (int n = 1; n <= 20; ++n) {
        auto* item = new MORequestItem(new Notice(n, &deleted));
        EXPECT_EQ(worker.Enqueue(item), 1);
        item->Release(); // the creator's reference
    }
    ASSERT_TRUE(owner.WaitFor(20));
    std::vector<int> expected;
    for (int n = 1; n <= 20; ++n)
        expected.push_back(n);
    EXPECT_EQ(owner.seen, expected);

    thread->Stop();
    ASSERT_TRUE(thread->Wait());
    EXPECT_EQ(worker.GetState(), 0);
    EXPECT_EQ(deleted.load(), 21);
}

TEST(MORequestWorker, ShareAnItemAndStopWithItemsQueued)
{
    Count deleted{0};
    Recorder a, b;
    MORequestWorker wa(&a), wb(&b);
    std::unique_ptr<ThreadObject> ta(CreateThreadObject(&wa)), tb(CreateThreadObject(&wb));
    ta->Start();
    tb->Start();
    ASSERT_TRUE(WaitRunning(wa));
    ASSERT_TRUE(WaitRunning(wb));

    // One item on two queues: deleted once, after both handled it.
    auto* shared = new MORequestItem(new Notice(7, &deleted));
    EXPECT_EQ(wa.Enqueue(shared), 1);
    EXPECT_EQ(wb.Enqueue(shared), 1);
    shared->Release();
    ASSERT_TRUE(a.WaitFor(1));
    ASSERT_TRUE(b.WaitFor(1));
    wa.Stop();
    ASSERT_TRUE(ta->Wait());
    EXPECT_TRUE(WaitDeleted(deleted, 1)) << deleted.load();

    // A worker stopped while its owner is busy: what is still queued is
    // released unhandled and the thread ends.
    b.Open(false);
    for (int n = 0; n < 3; ++n) {
        auto* item = new MORequestItem(new Notice(n, &deleted));
        wb.Enqueue(item);
        item->Release();
    }
    wb.Stop();
    auto* late = new MORequestItem(new Notice(99, &deleted));
    EXPECT_EQ(wb.Enqueue(late), 0) << "stopping: refuses";
    late->Release();
    b.Open(true);
    ASSERT_TRUE(tb->Wait());
    EXPECT_EQ(wb.GetState(), 0);
    EXPECT_EQ(wb.Pending(), 0u);
    EXPECT_LE(b.seen.size(), 2u);
    EXPECT_EQ(deleted.load(), 5);
}

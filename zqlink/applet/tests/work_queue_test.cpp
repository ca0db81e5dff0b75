// The work queue and its event thread: order of delivery, the offer's stop
// answer, wake-ups, stopping with messages left, concurrent posters, and the
// messages' kinds and descriptions.
#include "zqlink/applet/WorkQueue.h"

#include "zqlink/applet/AppletHost.h"
#include "zqlink/applet/ControllerNode.h"

#include "platform/win32/Clock.h"
#include "zqlink/model/MOController.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

namespace {

// A message that tells its number and counts its deletions.
std::atomic<int> g_deleted{0};

class Numbered : public QueuedMessage {
public:
    explicit Numbered(int n) : n(n) {}
    const int n;

protected:
    // Protected, so a message cannot be deleted directly or live on the stack; it goes when its
    // last reference is released. That makes g_deleted a count of messages that nobody holds any
    // more.
    ~Numbered() override { ++g_deleted; }
};

// Records what it is offered; blocks in its handler while told to.
class Recorder : public QueueSubscriber {
public:
    explicit Recorder(std::uint32_t answer = 0) : answer_(answer) {}

    // The number is recorded before the handler waits, so a test can see that a message has
    // arrived while its delivery is still going on. The cast is unchecked: only Numbered messages
    // may be posted to a queue with this subscriber.
    std::uint32_t HandleMessage(QueuedMessage* message) override
    {
        std::unique_lock<std::mutex> lock(mutex_);
        seen_.push_back(static_cast<Numbered*>(message)->n);
        // One condition variable serves two kinds of waiter, a test in WaitFor and a handler on
        // hold, so both places that signal it wake them all.
        changed_.notify_all();
        // Waiting gives up the mutex, so Seen, WaitFor and Hold keep working while the event
        // thread is stuck here.
        changed_.wait(lock, [&] { return !hold_; });
        return answer_;
    }
    std::vector<int> Seen()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return seen_;
    }
    bool WaitFor(std::size_t count)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // After 20 seconds this returns false, so a lost message fails the test instead of hanging
        // it.
        return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return seen_.size() >= count; });
    }
    void Hold(bool hold)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        hold_ = hold;
        changed_.notify_all();
    }

private:
    std::uint32_t answer_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<int> seen_;
    bool hold_ = false;
};

void PostNew(WorkQueue& queue, int n, bool front = false)
{
    auto* m = new Numbered(n);
    if (front)
        queue.PostFront(m);
    else
        queue.Post(m);
    // Gives up the creator's reference. The queue holds its own, so from here on the message lives
    // until it has been delivered or the queue is destroyed.
    m->Release();
}

} // namespace

TEST(WorkQueue, DeliversInOrderAndPostFrontGoesNext)
{
    WorkQueue queue;
    EventThread thread(&queue);
    Recorder recorder;
    queue.Subscribe(&recorder);
    // Start answers 2 when it brings up a thread, and 0 when one is running already, as a later
    // test checks.
    ASSERT_EQ(thread.Start(), 2u);
    // The first message holds the thread while the others wait.
    recorder.Hold(true);
    PostNew(queue, 1);
    // Message 1 has to be out of the queue before the others are posted. Otherwise message 4,
    // posted to the front, could overtake it.
    ASSERT_TRUE(recorder.WaitFor(1));
    PostNew(queue, 2);
    PostNew(queue, 3);
    PostNew(queue, 4, true);
    recorder.Hold(false);
    ASSERT_TRUE(recorder.WaitFor(4));
    // 2 and 3 queue up behind the held message 1, and 4 goes in front of them, but not in front of
    // the delivery that is already running.
    EXPECT_EQ(recorder.Seen(), (std::vector<int>{1, 4, 2, 3}));
    // Posting to the idle, suspended thread delivers at once.
    PostNew(queue, 5);
    ASSERT_TRUE(recorder.WaitFor(5));
    EXPECT_TRUE(thread.Stop());
    EXPECT_TRUE(thread.Wait());
    queue.Post(nullptr); // ignored
}

TEST(WorkQueue, AStopAnswerKeepsTheMessageFromLaterSubscribers)
{
    WorkQueue queue;
    EventThread thread(&queue);
    Recorder first(kStopOffer), second;
    Recorder passing(0), last;
    // Subscribers are offered a message in the order they subscribed: passing lets it through,
    // first stops it, and second is never asked.
    queue.Subscribe(&passing);
    queue.Subscribe(&first);
    queue.Subscribe(&second);
    thread.Start();
    PostNew(queue, 7);
    ASSERT_TRUE(first.WaitFor(1));
    PostNew(queue, 8);
    // Both messages must have reached first before the thread is stopped, because Stop leaves
    // undelivered messages in the queue.
    ASSERT_TRUE(first.WaitFor(2));
    thread.Stop();
    thread.Wait();
    EXPECT_EQ(passing.Seen(), (std::vector<int>{7, 8}));
    EXPECT_TRUE(second.Seen().empty());
}

TEST(WorkQueue, StopEndsASuspendedThreadAndTheQueueReleasesWhatIsLeft)
{
    // The counter is shared by all tests of this file, so it starts again from zero here.
    g_deleted = 0;
    {
        // The inner block destroys the queue before the last check, which counts the messages that
        // the queue releases on its way out.
        WorkQueue queue;
        EventThread thread(&queue);
        EXPECT_TRUE(thread.IsFinished());
        EXPECT_FALSE(thread.Stop()); // no thread yet
        EXPECT_TRUE(thread.Wait());
        ASSERT_EQ(thread.Start(), 2u);
        EXPECT_EQ(thread.Start(), 0u); // runs already
        Recorder recorder;
        queue.Subscribe(&recorder);
        recorder.Hold(true);
        PostNew(queue, 1);
        ASSERT_TRUE(recorder.WaitFor(1));
        PostNew(queue, 2);
        PostNew(queue, 3);
        // Stop is asked for while message 1 is still in its handler. Once the hold ends, the
        // thread finishes that delivery and leaves without taking message 2.
        thread.Stop();
        recorder.Hold(false);
        EXPECT_TRUE(thread.Wait());
        EXPECT_TRUE(thread.IsFinished());
        EXPECT_EQ(recorder.Seen(), std::vector<int>{1});
        EXPECT_EQ(queue.Pending(), 2u);
        // Only message 1 is gone; 2 and 3 are still held by the queue.
        EXPECT_EQ(g_deleted.load(), 1);
        queue.Unsubscribe(&recorder);
        // A stopped thread starts again, and its queue goes on.
        ASSERT_EQ(thread.Start(), 2u);
        // The thread is already running without a subscriber at this point. Messages 2 and 3 have
        // to wait in the queue for this call, or the count of 3 below would not be reached.
        queue.Subscribe(&recorder);
        ASSERT_TRUE(recorder.WaitFor(3));
        thread.Stop();
        thread.Wait();
        PostNew(queue, 4);
        PostNew(queue, 5);
    }
    // Three messages were released after delivery; 4 and 5 came after the thread had ended and
    // were released by the queue's destructor.
    EXPECT_EQ(g_deleted.load(), 5);
}

TEST(WorkQueue, UnsubscribeWaitsForTheDeliveryThatRuns)
{
    WorkQueue queue;
    EventThread thread(&queue);
    Recorder recorder;
    queue.Subscribe(&recorder);
    thread.Start();
    recorder.Hold(true);
    PostNew(queue, 1);
    ASSERT_TRUE(recorder.WaitFor(1));
    std::atomic<bool> returned{false};
    std::thread leaver([&] {
        // This must block while the handler runs, so that a subscriber can be destroyed as soon as
        // Unsubscribe has returned.
        queue.Unsubscribe(&recorder);
        returned = true;
    });
    // Gives the other thread time to reach Unsubscribe. If it is slower than that, the check below
    // still holds, as the flag is not set yet.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(returned.load());
    recorder.Hold(false);
    leaver.join();
    EXPECT_TRUE(returned.load());
    // Posted after the subscriber has left, so it must not show up in what the recorder saw.
    PostNew(queue, 2);
    thread.Stop();
    thread.Wait();
    EXPECT_EQ(recorder.Seen(), std::vector<int>{1});
}

namespace {

class Counter : public QueueSubscriber {
public:
    explicit Counter(std::size_t size) : counts(size) {}
    std::uint32_t HandleMessage(QueuedMessage* message) override
    {
        // The message's number is the index, so it has to lie below the size given to the
        // constructor. A message delivered twice would show as 2.
        ++counts[static_cast<std::size_t>(static_cast<Numbered*>(message)->n)];
        // Raised after the slot is written, so once the total reaches the number of messages,
        // every slot has its count.
        ++total;
        return 0;
    }
    std::vector<std::uint8_t> counts; // only the event thread writes
    std::atomic<std::size_t> total{0};
};

} // namespace

TEST(WorkQueue, EightPostersEachMessageDeliveredOnce)
{
    constexpr int kPosters = 8;
    // Poster p numbers its messages from p * 100000, so message 5 of poster 3 is 300005, and the
    // 800000 numbers do not overlap.
    constexpr int kEach = 100000;
    WorkQueue queue;
    EventThread thread(&queue);
    Counter counter(static_cast<std::size_t>(kPosters) * kEach);
    queue.Subscribe(&counter);
    thread.Start();
    std::vector<std::thread> posters;
    for (int p = 0; p < kPosters; ++p)
        posters.emplace_back([&, p] {
            for (int i = 0; i < kEach; ++i)
                PostNew(queue, p * kEach + i);
        });
    for (std::thread& t : posters)
        t.join();
    // No post may be left asleep in the queue: a post that came between the
    // thread's empty test and its suspension still woke it.
    for (int i = 0; i < 2000 && counter.total.load() < counter.counts.size(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The wait above gives up after about 20 seconds. The thread is stopped only now, because
    // stopping earlier would leave messages in the queue.
    thread.Stop();
    thread.Wait();
    ASSERT_EQ(counter.total.load(), counter.counts.size());
    for (std::size_t i = 0; i < counter.counts.size(); ++i)
        ASSERT_EQ(counter.counts[i], 1) << i;
}

namespace {

// A system that answers its host id.
class System : public AppletSystemSlots {
public:
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG AddRef() override { return ++refs; }
    // Only counts and never deletes, because the test keeps this object on its stack.
    ULONG Release() override { return --refs; }
    // The three getters give different texts, so the "Origin: alpha.site" expected below proves
    // that descriptions use the host id.
    HRESULT GetHostId(const char** t) override
    {
        *t = "alpha.site";
        return S_OK;
    }
    HRESULT GetName(const char** t) override
    {
        *t = "10.0.0.5";
        return S_OK;
    }
    HRESULT GetAddress(const char** t) override
    {
        *t = "alpha";
        return S_OK;
    }
    std::atomic<ULONG> refs{1};
};

std::string Describe(QueuedMessage& m)
{
    std::ostringstream out;
    out << m;
    return out.str();
}

} // namespace

TEST(QueuedMessages, KindsAndDescriptions)
{
    System system;
    auto* object = new CMOObject;
    const MOObjectAddress address("CMOSocketControllerServer", "alpha:4997", "ctl0");
    object->SetAddress(&address);
    // A new object starts with a count of 0, unlike a queued message, which starts with its
    // creator's reference.
    object->AddRef(); // the test's reference: the object lives by its count

    auto* query = new QueryHostMessage(&system);
    auto* controllers = new HostControllersMessage(object, &system);
    auto* update = new UpdateNotice(object, 1, 137);
    auto* exception = new ExceptionMessage("refused", 10061, &system);
    auto* nodeMessage = new ControllerNodeMessage(nullptr);
    EXPECT_EQ(system.refs.load(), 4u); // each message that carries the system holds it
    // The test's own reference plus those of the controllers message and the update notice.
    EXPECT_EQ(object->RefCount(), 3);

    struct Case {
        QueuedMessage* message;
        std::uint32_t kind;
        std::string text;
    };
    const Case cases[] = {
        {query, kQueryHostMessage, "---Message Description---\nQuery host at id: alpha.site\n"},
        {controllers, kHostControllersMessage, "---Message Description---\nOrigin: alpha.site\nObject: ctl0\n"},
        {update, kUpdateNotice, "---Message Description---\nUpdate Notice state: 1\nObject: ctl0\n"},
        {exception, kExceptionMessage, "---Message Description---\nOrigin: alpha.site\nException: refused\n"},
        {nodeMessage, kControllerNodeMessage, "---Message Description---\n"},
    };
    const std::uint32_t kinds[] = {kQueryHostMessage, kHostControllersMessage, kControllerNodeMessage, kUpdateNotice,
                                   kExceptionMessage};
    for (const Case& c : cases) {
        // Each message answers to kMessageAny and to its own kind, and gives null for the other
        // four.
        EXPECT_EQ(c.message->CastTo(kMessageAny), c.message);
        for (std::uint32_t kind : kinds)
            EXPECT_EQ(c.message->CastTo(kind), kind == c.kind ? c.message : nullptr) << c.kind << " as " << kind;
        EXPECT_EQ(Describe(*c.message), c.text);
        // This is the last reference, so the message is destroyed and lets go of the system and
        // the object; the counts after the loop check that.
        c.message->Release();
    }
    EXPECT_EQ(system.refs.load(), 1u);
    EXPECT_EQ(object->RefCount(), 1);
    object->Release();
}

#pragma once
// The request worker: a queue of requests that one thread of its own hands to
// its owner one at a time, in queue order.
//
// A MORequestItem is shared by reference among queues: it starts with one
// reference, its creator's; each queue that takes it adds one and gives it back
// once the owner has handled it; the creator releases its own when it has
// queued it everywhere. The last Release deletes the item and its message.
#include "foundation/ClockTime.h"
#include "foundation/Threads.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

class MORequestItem {
public:
    // Takes the message over; it is deleted (as an M) with the item.
    template <class M>
    explicit MORequestItem(M* message) : message_(message)
    {
    }
    MORequestItem(const MORequestItem&) = delete;
    MORequestItem& operator=(const MORequestItem&) = delete;

    std::int32_t AddRef() { return ++refs_; }
    // Deletes the item when the count reaches 0; a Release without a reference
    // does nothing.
    std::int32_t Release();
    std::int32_t RefCount() const { return refs_; }

    template <class M>
    M* GetMessage() const
    {
        return static_cast<M*>(message_.get());
    }
    // The moment the item was made.
    ClockTime GetCreationTime() const { return created_; }

private:
    ~MORequestItem() = default;

    std::shared_ptr<void> message_;
    ClockTime created_;
    std::atomic<std::int32_t> refs_{1};
};

// What a worker hands its items to.
class MORequestItemHandler {
public:
    virtual ~MORequestItemHandler() = default;
    virtual void HandleRequest(MORequestItem& item) = 0;
};

class MORequestWorker : public MORunnable {
public:
    explicit MORequestWorker(MORequestItemHandler* owner);
    // Gives back the references of items still queued.
    ~MORequestWorker() override;

    // Queues the item (taking a reference) while the worker runs: 1, else 0.
    int Enqueue(MORequestItem* item);
    // 1 while the worker's thread runs its loop, else 0.
    int GetState() const;
    FNSize Pending() const;
    // Waits until the loop of a thread just started over the worker runs
    // (true), or that thread has ended without running it (false).
    bool WaitRunning(WaitableObject& thread);
    // Asks the loop to end (as ThreadObject::Stop does); the owner then waits
    // for the thread.
    void Stop();

    // The loop: sleeps (suspending its thread) while the queue is empty, hands
    // each item to the owner, ends soon after a stop request; queued items
    // left at the end are released unhandled.
    std::uint32_t Run(WaitableObject* thread) override;

private:
    void ReleaseQueued();

    MORequestItemHandler* owner_;
    mutable std::mutex lock_;
    std::condition_variable stateChanged_;
    std::deque<MORequestItem*> queue_;
    WaitableObject* thread_ = nullptr;
    int state_ = 0;
};

/*
 * Feeds queued requests to a handler from a single worker thread. Enqueue adds a reference and
 * wakes the thread; Run pops and handles items until a stop request or a failed Suspend, then
 * releases the rest. queue_, state_ and thread_ are shared under lock_, and Enqueue refuses items
 * until Run has set state_.
 */
#include "zqlink/model/MORequestWorker.h"

#include <chrono>

std::int32_t MORequestItem::Release()
{
    // A failed exchange reloads now, so the zero test is repeated on the current count. The caller
    // that moves it from 1 to 0 deletes, and returns from the local copy.
    std::int32_t now = refs_.load();
    do {
        if (now <= 0)
            return 0;
    } while (!refs_.compare_exchange_weak(now, now - 1));
    if (now - 1 == 0)
        delete this;
    return now - 1;
}

MORequestWorker::MORequestWorker(MORequestItemHandler* owner) : owner_(owner) {}

MORequestWorker::~MORequestWorker() { ReleaseQueued(); }

void MORequestWorker::ReleaseQueued()
{
    std::deque<MORequestItem*> left;
    {
        std::lock_guard<std::mutex> guard(lock_);
        left.swap(queue_);
    }
    for (MORequestItem* item : left)
        item->Release();
}

int MORequestWorker::Enqueue(MORequestItem* item)
{
    std::lock_guard<std::mutex> guard(lock_);
    if (!item || state_ != 1 || IsStopRequested())
        return 0;
    item->AddRef();
    queue_.push_back(item);
    thread_->Resume();
    return 1;
}

int MORequestWorker::GetState() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return state_;
}

FNSize MORequestWorker::Pending() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return static_cast<FNSize>(queue_.size());
}

bool MORequestWorker::WaitRunning(WaitableObject& thread)
{
    std::unique_lock<std::mutex> guard(lock_);
    for (;;) {
        // The loop tells when it begins; a thread that ends without running it
        // does not, so its end is looked at between short waits.
        if (stateChanged_.wait_for(guard, std::chrono::milliseconds(10), [this] { return state_ == 1; }))
            return true;
        // Run needs lock_ to set state_, so it is free during this check; state_ is then read
        // again.
        guard.unlock();
        const bool ended = thread.IsFinished();
        guard.lock();
        if (state_ == 1)
            return true;
        if (ended)
            return false;
    }
}

void MORequestWorker::Stop()
{
    RequestStop();
    std::lock_guard<std::mutex> guard(lock_);
    if (thread_)
        thread_->Resume();
}

std::uint32_t MORequestWorker::Run(WaitableObject* thread)
{
    if (!thread)
        return 1;
    {
        std::lock_guard<std::mutex> guard(lock_);
        thread_ = thread;
        state_ = 1;
    }
    stateChanged_.notify_all();
    while (!IsStopRequested()) {
        MORequestItem* item = nullptr;
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (!queue_.empty()) {
                item = queue_.front();
                queue_.pop_front();
            }
        }
        if (!item) {
            if (!thread->Suspend())
                break;
            continue;
        }
        // lock_ is not held here, so a handler may call Enqueue on this worker without deadlock.
        if (owner_)
            owner_->HandleRequest(*item);
        item->Release();
    }
    {
        // Clearing state_ before the final sweep makes Enqueue refuse items that would otherwise
        // stay queued after it.
        std::lock_guard<std::mutex> guard(lock_);
        state_ = 0;
        thread_ = nullptr;
    }
    stateChanged_.notify_all();
    ReleaseQueued();
    return 0;
}

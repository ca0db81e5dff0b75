/*
 * Starts, wakes and joins one worker thread; a flag kept under a mutex carries a wake across the
 * gap before the sleep, so none is lost.
 */
#include "zqlink/agent/AgentOutputThread.h"

#include "platform/win32/Clock.h"

AgentOutputThread::~AgentOutputThread() { Stop(); }

bool AgentOutputThread::Start()
{
    if (thread_)
        return true;
    std::unique_ptr<ThreadObject> thread(CreateThreadObject(this));
    if (!thread || thread->Start() != 2)
        return false;
    thread_ = std::move(thread);
    return true;
}

void AgentOutputThread::Stop()
{
    RequestStop();
    Wake();
    if (thread_) {
        thread_->Wait();
        thread_.reset();
    }
}

void AgentOutputThread::Wake()
{
    {
        std::lock_guard<std::mutex> lock(wakeMutex_);
        woken_ = true;
    }
    wake_.notify_all();
}

void AgentOutputThread::WaitForWork(std::uint64_t deadline)
{
    std::unique_lock<std::mutex> lock(wakeMutex_);
    hd::win32::ClockWaitUntil(wake_, lock, deadline, [this] { return woken_ || IsStopRequested(); });
    // Several wakes before one sleep count as one, so the body must empty its queue before it
    // sleeps again.
    woken_ = false;
}

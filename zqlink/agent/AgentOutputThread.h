#pragma once
// The base of the agent's output threads (the SNMP trap thread and the event
// forwarder): a body with a queue of its own that sleeps while it has no
// work, is woken by every post, and stops at once when asked. A post that
// comes while the thread is between its last look at the queue and its sleep
// still wakes it.
//
// The owner starts it once and stops it (Stop, or the derived class's
// destructor) before anything the thread uses goes; Stop joins the thread.
#include "foundation/Threads.h"

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

class AgentOutputThread : public MORunnable {
public:
    // Most requests a queue holds; later ones are dropped.
    static constexpr std::size_t kMaxQueued = 1024;

    AgentOutputThread() = default;
    ~AgentOutputThread() override;

    // Starts the thread; false when it cannot be started.
    bool Start();
    // Asks the thread to stop, wakes it and waits for its end. May be called
    // again, and before Start.
    void Stop();
    bool IsRunning() const { return thread_ != nullptr; }

protected:
    // Wakes the thread (after a post, outside the queue's lock).
    void Wake();
    // Sleeps until a wake, a stop request or the process clock's `deadline`
    // (UINT64_MAX: none); a wake that came first returns at once.
    void WaitForWork(std::uint64_t deadline);

private:
    std::mutex wakeMutex_;
    std::condition_variable wake_;
    bool woken_ = false;
    std::unique_ptr<ThreadObject> thread_;
};

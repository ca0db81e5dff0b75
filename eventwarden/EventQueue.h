#pragma once
// The event service's work queues: the console's CSyncQueue, plus a get that
// also ends on a stop event and a look at the head that leaves it queued.
#include "qelm/comm/SyncQueue.h"

#include "platform/win32/Sync.h"

#include <chrono>

template <typename T>
class CWardenQueue : public CSyncQueue<T> {
public:
    // Waits without time-out for the next object (a queued null included).
    T* Get() { return CSyncQueue<T>::Get(INFINITE); }
    using CSyncQueue<T>::Get;

    // Waits for the stop event or an object, whichever comes first; the stop
    // event (also when both are there) answers null and leaves the queue alone.
    T* GetOrStop(HANDLE stopEvent) { return Wait(stopEvent, INFINITE, true); }

    // As Get with a time-out (ms of the process clock), but the head stays queued.
    T* Peek(DWORD timeout) { return Wait(nullptr, timeout, false); }

private:
    T* Wait(HANDLE stopEvent, DWORD timeout, bool take)
    {
        const std::uint64_t deadline =
            timeout == INFINITE ? UINT64_MAX : hd::win32::ClockNow() + static_cast<std::uint64_t>(timeout);
        std::unique_lock<std::mutex> guard(this->m_mutex);
        for (;;) {
            if (stopEvent) {
                guard.unlock();
                const bool stopped = WaitForSingleObject(stopEvent, 0) == WAIT_OBJECT_0;
                guard.lock();
                if (stopped)
                    return nullptr;
            }
            if (!this->m_items.empty()) {
                if (!take)
                    return this->m_items.front().get();
                T* object = this->m_items.front().release();
                this->m_items.pop_front();
                return object;
            }
            if (hd::win32::ClockNow() >= deadline)
                return nullptr;
            if (stopEvent) {
                // The stop event cannot wake this wait: look at it every few ms.
                this->m_ready.wait_for(guard, std::chrono::milliseconds(10));
                continue;
            }
            hd::win32::ClockWaitUntil(this->m_ready, guard, deadline, [this] { return !this->m_items.empty(); });
        }
    }
};

class EventRecord;
using CEventQueue = CWardenQueue<EventRecord>;

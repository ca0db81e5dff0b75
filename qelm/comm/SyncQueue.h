#pragma once
// Work queues between the console's threads: an owned list of objects guarded by
// a lock, with a count of queued objects that consumers wait on. The count is a
// condition over the list itself, so it can neither overflow nor fall out of
// step with the list, however many objects are queued.
#include "platform/win32/Clock.h"
#include "platform/win32/CriticalSection.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

// A lock over a critical section, in the shape of the framework's
// synchronisation objects (Lock, and Unlock with or without a count).
class CCriticalSectionLock {
public:
    CCriticalSectionLock() { InitializeCriticalSection(&m_section); }
    virtual ~CCriticalSectionLock() { DeleteCriticalSection(&m_section); }
    CCriticalSectionLock(const CCriticalSectionLock&) = delete;
    CCriticalSectionLock& operator=(const CCriticalSectionLock&) = delete;

    // The time-out is ignored: a critical section is always entered.
    virtual BOOL Lock(DWORD = INFINITE)
    {
        EnterCriticalSection(&m_section);
        return TRUE;
    }
    virtual BOOL Unlock(LONG, LONG* = nullptr) { return TRUE; }
    virtual BOOL Unlock()
    {
        LeaveCriticalSection(&m_section);
        return TRUE;
    }

private:
    CRITICAL_SECTION m_section;
};

// T is the element type the queue is declared for; it owns what is queued.
template <typename T>
class CSyncQueue {
public:
    CSyncQueue() = default;
    CSyncQueue(const CSyncQueue&) = delete;
    CSyncQueue& operator=(const CSyncQueue&) = delete;
    ~CSyncQueue()
    {
        while (!Empty())
            delete Get(0);
    }

    // Appends the object (null is allowed: it stops a worker) and wakes one consumer.
    BOOL Put(T* object)
    {
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            m_items.emplace_back(object);
        }
        m_ready.notify_one();
        return TRUE;
    }

    // The head object, or null. A non-zero time-out (ms of the process clock,
    // INFINITE for none) waits for an object first; 0 takes what is there. A
    // consumer takes the object it waited for under the same lock, so another
    // consumer can never leave it with an empty result.
    T* Get(DWORD timeout)
    {
        std::unique_lock<std::mutex> guard(m_mutex);
        if (timeout != 0) {
            const std::uint64_t deadline =
                timeout == INFINITE ? UINT64_MAX : hd::win32::ClockNow() + static_cast<std::uint64_t>(timeout);
            if (!hd::win32::ClockWaitUntil(m_ready, guard, deadline, [this] { return !m_items.empty(); }))
                return nullptr;
        }
        if (m_items.empty())
            return nullptr;
        T* object = m_items.front().release();
        m_items.pop_front();
        return object;
    }

    bool Empty() const
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_items.empty();
    }

    std::size_t Count() const
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_items.size();
    }

protected:
    // Queues with further ways to wait (the event service's) work on these.
    mutable std::mutex m_mutex; // guards the list
    std::condition_variable m_ready;
    std::deque<std::unique_ptr<T>> m_items;
};

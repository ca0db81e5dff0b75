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

#include "eventwarden/EventRecord.h"

#include <cstdio>

// The main event queue. It holds at most `limit` events, of which the events
// of hosts the console database does not know take at most a quarter: their
// floods never take the room of known hosts. When there is no room for a new
// event that is not journaled, the oldest event of its own kind that is not
// journaled goes (an unknown host's first, also for a known host's event),
// or else the new one itself; the newest are kept. A journaled event is never
// dropped: a new journaled event waits for room instead. One line on
// standard output tells of each burst of drops. A stop (a null put) passes
// ahead of every queued event.
class CEventQueue : public CWardenQueue<EventRecord> {
public:
    static constexpr std::size_t kDefaultLimit = 1024;

    explicit CEventQueue(std::size_t limit = kDefaultLimit)
        : m_limit(limit ? limit : 1), m_unknownLimit(m_limit / 4 ? m_limit / 4 : 1)
    {
    }

    // Null asks the consumer to stop: the next get answers it first.
    BOOL Put(EventRecord* event)
    {
        std::unique_ptr<EventRecord> dropped;
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            if (!event) {
                ++m_stops;
            } else {
                if (!HasRoom(*event)) {
                    auto oldest = FirstDroppable(event->m_KnownHost);
                    if (oldest == m_items.end() && event->m_JournalId == 0) {
                        dropped.reset(event); // nothing older may go: the event itself
                        Dropped();
                        return TRUE;
                    }
                    if (oldest != m_items.end()) {
                        dropped = Remove(oldest);
                        Dropped();
                    }
                }
                Append(std::unique_ptr<EventRecord>(event));
            }
        }
        m_ready.notify_all();
        return TRUE;
    }

    // A journaled event: waits while there is no room for it and no event
    // that is not journaled can make room. False, with the event deleted,
    // once the queue is closed.
    bool PutHeld(EventRecord* event)
    {
        std::unique_ptr<EventRecord> owned(event);
        {
            std::unique_lock<std::mutex> guard(m_mutex);
            for (;;) {
                if (m_closed)
                    return false;
                if (MakeRoom(*owned))
                    break;
                m_room.wait(guard);
            }
            Append(std::move(owned));
        }
        m_ready.notify_all();
        return true;
    }

    // As PutHeld without the wait: false, and the event stays the caller's,
    // when there is no room for it now (or the queue is closed).
    bool TryPutHeld(EventRecord* event)
    {
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            if (m_closed || !MakeRoom(*event))
                return false;
            Append(std::unique_ptr<EventRecord>(event));
        }
        m_ready.notify_all();
        return true;
    }

    // Events of unknown hosts queued now, and the most there may be.
    std::size_t UnknownCount() const
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_unknown;
    }
    std::size_t UnknownLimit() const { return m_unknownLimit; }

    // The next event, waited for without time-out; null for a stop.
    EventRecord* Get() { return Take(INFINITE); }
    EventRecord* GetOrStop(HANDLE stopEvent)
    {
        EventRecord* event = CWardenQueue<EventRecord>::GetOrStop(stopEvent);
        if (event && !event->m_KnownHost) {
            std::lock_guard<std::mutex> guard(m_mutex);
            --m_unknown;
        }
        m_room.notify_all();
        return event;
    }
    // As Get with a time-out (ms of the process clock, 0 takes what is
    // there): null also when nothing came.
    EventRecord* Get(DWORD timeout) { return Take(timeout); }

    // Waits (ms of the process clock) until a stop is asked for; true when
    // one is, which the next get then answers.
    bool WaitForStop(DWORD timeout)
    {
        std::unique_lock<std::mutex> guard(m_mutex);
        const std::uint64_t deadline =
            timeout == INFINITE ? UINT64_MAX : hd::win32::ClockNow() + static_cast<std::uint64_t>(timeout);
        return hd::win32::ClockWaitUntil(m_ready, guard, deadline, [this] { return m_stops > 0; });
    }

    // Waits (ms of the process clock) until an event or a stop is queued;
    // true when one is, which the next get then answers.
    bool WaitForAny(DWORD timeout)
    {
        std::unique_lock<std::mutex> guard(m_mutex);
        const std::uint64_t deadline =
            timeout == INFINITE ? UINT64_MAX : hd::win32::ClockNow() + static_cast<std::uint64_t>(timeout);
        return hd::win32::ClockWaitUntil(m_ready, guard, deadline,
                                         [this] { return m_stops > 0 || !m_items.empty(); });
    }

    // Closed: journaled puts end at once and fail (the service stops); Open
    // takes them again.
    void Close()
    {
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            m_closed = true;
        }
        m_room.notify_all();
    }
    void Open()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_closed = false;
    }

    bool Empty() const
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_items.empty() && m_stops == 0;
    }
    std::size_t Count() const
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_items.size() + m_stops;
    }
    std::size_t Limit() const { return m_limit; }
    // Events dropped so far.
    std::size_t DroppedCount() const
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_dropped;
    }

private:
    using Items = std::deque<std::unique_ptr<EventRecord>>;

    // Under the lock, all of them.
    bool HasRoom(const EventRecord& event) const
    {
        return m_items.size() < m_limit && (event.m_KnownHost || m_unknown < m_unknownLimit);
    }
    // The oldest event that may be dropped for one of this kind: an unknown
    // host's first; a known host's only for a known host's event.
    Items::iterator FirstDroppable(bool forKnown)
    {
        for (auto it = m_items.begin(); it != m_items.end(); ++it)
            if ((*it)->m_JournalId == 0 && !(*it)->m_KnownHost)
                return it;
        if (forKnown)
            for (auto it = m_items.begin(); it != m_items.end(); ++it)
                if ((*it)->m_JournalId == 0)
                    return it;
        return m_items.end();
    }
    // Room for a journaled event, made by dropping one that is not; false
    // when there is none.
    bool MakeRoom(const EventRecord& event)
    {
        if (HasRoom(event))
            return true;
        auto oldest = FirstDroppable(event.m_KnownHost);
        if (oldest == m_items.end())
            return false;
        std::unique_ptr<EventRecord> dropped = Remove(oldest);
        Dropped();
        if (HasRoom(event))
            return true;
        // The queue is full of known hosts' events beside an unknown one:
        // a second drop would not help it.
        return false;
    }
    std::unique_ptr<EventRecord> Remove(Items::iterator at)
    {
        std::unique_ptr<EventRecord> event = std::move(*at);
        m_items.erase(at);
        if (!event->m_KnownHost)
            --m_unknown;
        return event;
    }
    void Append(std::unique_ptr<EventRecord> event)
    {
        if (!event->m_KnownHost)
            ++m_unknown;
        m_items.push_back(std::move(event));
    }

    // Under the lock.
    void Dropped()
    {
        ++m_dropped;
        if (m_dropping)
            return;
        m_dropping = true;
        std::printf("Event queue full (%zu events): the oldest traps are dropped\n", m_limit);
        std::fflush(stdout);
    }

    EventRecord* Take(DWORD timeout)
    {
        EventRecord* event = nullptr;
        {
            std::unique_lock<std::mutex> guard(m_mutex);
            if (timeout != 0) {
                const std::uint64_t deadline =
                    timeout == INFINITE ? UINT64_MAX : hd::win32::ClockNow() + static_cast<std::uint64_t>(timeout);
                if (!hd::win32::ClockWaitUntil(m_ready, guard, deadline,
                                               [this] { return m_stops > 0 || !m_items.empty(); }))
                    return nullptr;
            }
            if (m_stops > 0) {
                --m_stops;
                return nullptr;
            }
            if (m_items.empty())
                return nullptr;
            event = m_items.front().release();
            m_items.pop_front();
            if (!event->m_KnownHost)
                --m_unknown;
            if (m_items.empty())
                m_dropping = false; // the burst is over
        }
        m_room.notify_one();
        return event;
    }

    const std::size_t m_limit;
    const std::size_t m_unknownLimit;
    std::size_t m_unknown = 0; // events of unknown hosts queued
    std::condition_variable m_room;
    std::size_t m_stops = 0;
    std::size_t m_dropped = 0;
    bool m_dropping = false;
    bool m_closed = false;
};

#pragma once
// Waitable kernel objects: events, semaphores, mutexes (named ones exclude across
// processes), threads, and the waits on one or up to 64 of them.
//
// Every waitable object derives from hd::win32::Waitable. Its state is read and
// changed only under the one process-wide SyncLock(), which makes "wait for all"
// atomic and keeps the objects simple. Other parts of the platform layer (process
// handles, pipes) make their own waitable kinds by deriving from Waitable, or
// simply from EventObject, and are then usable with WaitForSingleObject and
// WaitForMultipleObjects like any other.
//
// Time-outs run on the process clock (Clock.h).
#include "platform/win32/Handle.h"
#include "platform/win32/WinTypes.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace hd::win32 {

// The lock under which every waitable object's state lives.
std::mutex& SyncLock();

class Waitable : public KernelObject {
public:
    ~Waitable() override;

    // All of these are called with SyncLock() held.
    // Would a wait by `thread` be satisfied now?
    virtual bool Signalled(DWORD thread) = 0;
    // Satisfies a wait by `thread` (resets an auto-reset event, counts a semaphore
    // down, takes a mutex). True when what was taken is an abandoned mutex.
    virtual bool Take(DWORD thread) = 0;
    // Gives back what Signalled may have reserved when a wait for all objects did
    // not go through after all.
    virtual void Unreserve() {}
    // True for objects whose state can change without a notice from this process
    // (a named mutex held by another process); waits then look again every few ms.
    virtual bool Polled() const { return false; }

    // Wakes every wait that includes this object, so it looks at the state again.
    // Call with SyncLock() held after the state changed.
    void WakeWaiters();

    // Keeps what stands for the object's name in other processes for as long
    // as the object lives.
    void KeepNameHold(std::shared_ptr<void> hold) { nameHold_ = std::move(hold); }

private:
    friend class WaitRegistration;
    std::vector<std::condition_variable*> waiters_;
    std::shared_ptr<void> nameHold_;
};

// A manual- or auto-reset event. Derive from it for objects that become
// signalled once (a process that ended): Set() under no lock.
class EventObject : public Waitable {
public:
    EventObject(bool manualReset, bool initialState);
    void Set();
    void Reset();
    bool IsSet() const;

    bool Signalled(DWORD thread) override;
    bool Take(DWORD thread) override;

private:
    const bool manual_;
    bool state_;
};

// Waits as WaitForMultipleObjects does, on objects rather than handles.
DWORD WaitForObjects(const std::vector<std::shared_ptr<Waitable>>& objects, bool waitAll,
                     DWORD milliseconds);

// The lock file that stands for a named mutex in every process.
std::string NamedMutexLockFile(const std::string& name);

} // namespace hd::win32

DWORD GetCurrentThreadId();

// Named events, semaphores and mutexes share one namespace with every process
// of the data root: creating under a name that another process has open
// reports ERROR_ALREADY_EXISTS (ERROR_INVALID_HANDLE when its object is of
// another kind). Only mutexes share their state across processes; an event or
// semaphore is the process's own, and another process's cannot be opened.
HANDLE CreateEventA(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState, LPCSTR name);
HANDLE OpenEventA(DWORD access, BOOL inherit, LPCSTR name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);

HANDLE CreateSemaphoreA(LPSECURITY_ATTRIBUTES attributes, LONG initialCount, LONG maximumCount, LPCSTR name);
HANDLE OpenSemaphoreA(DWORD access, BOOL inherit, LPCSTR name);
BOOL ReleaseSemaphore(HANDLE semaphore, LONG releaseCount, LONG* previousCount);

// A recursive mutex. With a name it excludes across processes through a lock file
// under $HELMDECK_HOME/run/lock; when the holder dies (thread or process) the next
// wait that takes it answers WAIT_ABANDONED. Creating one that exists (in this
// or another process) opens it without taking it, whatever initialOwner says,
// and reports ERROR_ALREADY_EXISTS; OpenMutexA finds one that some process has open.
HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES attributes, BOOL initialOwner, LPCSTR name);
HANDLE OpenMutexA(DWORD access, BOOL inherit, LPCSTR name);
BOOL ReleaseMutex(HANDLE mutex);

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds);

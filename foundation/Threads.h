#pragma once
// Threads, mutexes and waitable objects: a thin object layer over the kernel's
// threads and mutexes.
//
// A thread body derives from MORunnable and implements Run; a ThreadObject runs
// it on a thread of its own. A MutexObject wraps a recursive kernel mutex,
// anonymous or named (a named one excludes across processes). Objects come from
// the factories below; the caller owns them and deletes them through the base.
#include "foundation/FNCString.h"
#include "platform/win32/WinTypes.h"

#include <atomic>
#include <cstdint>

class WaitableObject;

// A one-byte flag that one thread raises and another tests.
class StopFlag {
public:
    // Returns the previous value and sets the flag to 1.
    std::uint8_t TestAndSet() { return flag_.exchange(1); }
    // Returns the previous value and sets the flag to 0.
    std::uint8_t TestAndClear() { return flag_.exchange(0); }
    bool IsSet() const { return flag_.load() != 0; }

private:
    std::atomic<std::uint8_t> flag_{0};
};

// The body that a thread runs.
class MORunnable {
public:
    MORunnable() = default;
    virtual ~MORunnable() = default;
    MORunnable(const MORunnable&) = delete;
    MORunnable& operator=(const MORunnable&) = delete;

    // The thread's work; its result becomes the thread's exit code. `thread` is
    // the object that runs it (a body that sleeps by suspending itself calls its
    // Suspend). Run should return soon after it sees a stop request.
    virtual std::uint32_t Run(WaitableObject* thread) = 0;

    bool IsStopRequested() const { return stop_.IsSet(); }
    // Clears the stop request; returns its previous value.
    std::uint8_t ClearStopRequest() { return stop_.TestAndClear(); }
    // Raises the stop request; returns its previous value.
    std::uint8_t RequestStop() { return stop_.TestAndSet(); }
    StopFlag& StopRequest() { return stop_; }

private:
    StopFlag stop_;
};

// Something that runs and can be waited for: the base of the thread object (and
// of other thread kinds, which keep what they run in the runnable slot).
class WaitableObject {
public:
    explicit WaitableObject(MORunnable* runnable = nullptr) : runnable_(runnable) {}
    virtual ~WaitableObject() = default;
    WaitableObject(const WaitableObject&) = delete;
    WaitableObject& operator=(const WaitableObject&) = delete;

    // 2 started, 1 the start failed, 0 the thread still runs (nothing started).
    virtual std::uint32_t Start() = 0;
    virtual bool Stop() = 0;
    virtual bool Suspend() = 0;
    virtual bool Resume() = 0;
    virtual bool Wait() = 0;
    virtual bool IsFinished() = 0;
    // Waits until one of `count` objects (1 to 64) is signalled and returns it;
    // null for a count of 0 or over 64 or a failed wait.
    virtual WaitableObject* WaitAny(WaitableObject* const* objects, std::uint32_t count) = 0;
    virtual bool WaitAll(WaitableObject* const* objects, std::uint32_t count) = 0;
    // The address of the kernel handle that waits use.
    virtual HANDLE* Handle() = 0;

    // The body this object runs (not owned).
    MORunnable* GetRunnable() const { return runnable_; }

protected:
    MORunnable* runnable_;
};

// A thread that runs one MORunnable. Start, Stop and the destructor are meant to
// be called from one controlling thread.
class ThreadObject : public WaitableObject {
public:
    explicit ThreadObject(MORunnable* runnable);
    // Closes the handle; neither stops nor waits for the thread.
    ~ThreadObject() override;

    std::uint32_t Start() override;
    // Raises the runnable's stop request and resumes the thread so that a
    // suspended body sees it; false when the object never ran a thread.
    bool Stop() override;
    // Suspends the calling thread, which must be this object's thread; a Resume
    // that came first is kept and makes Suspend return at once.
    bool Suspend() override;
    bool Resume() override;
    bool Wait() override;
    // True when no thread runs: never started, or ended.
    bool IsFinished() override;
    WaitableObject* WaitAny(WaitableObject* const* objects, std::uint32_t count) override;
    bool WaitAll(WaitableObject* const* objects, std::uint32_t count) override;
    HANDLE* Handle() override { return &handle_; }

    // The names other parts use for the same operations.
    bool HasEnded() { return IsFinished(); }

private:
    HANDLE handle_ = nullptr;
};

// The thread procedure of every thread object: runs the body and ends the thread
// with Run's result as the exit code.
unsigned ThreadObjectProc(void* threadObject);

// A recursive lock.
class LockBase {
public:
    LockBase() = default;
    explicit LockBase(bool /*initialOwner*/) {}
    explicit LockBase(const char* /*name*/) {}
    virtual ~LockBase() = default;
    LockBase(const LockBase&) = delete;
    LockBase& operator=(const LockBase&) = delete;

    // Waits without time-out; true when acquired.
    virtual bool Lock() = 0;
    virtual bool Unlock() = 0;
    // Does not wait; true only when acquired.
    virtual bool TryLock() = 0;

    // The names other parts use for the same operations.
    bool Acquire() { return Lock(); }
    bool Release() { return Unlock(); }
};

class MutexObject : public LockBase {
public:
    // Takes over a kernel mutex handle.
    explicit MutexObject(HANDLE mutex) : mutex_(mutex) {}
    ~MutexObject() override;

    // An abandoned mutex (its owner ended holding it) counts as acquired.
    bool Lock() override;
    bool Unlock() override;
    bool TryLock() override;

private:
    HANDLE mutex_;
};

// Holds a lock for the life of a scope.
class LockGuard {
public:
    explicit LockGuard(LockBase& lock) : lock_(lock) { lock_.Lock(); }
    ~LockGuard() { lock_.Unlock(); }
    LockGuard(const LockGuard&) = delete;
    LockGuard& operator=(const LockGuard&) = delete;

private:
    LockBase& lock_;
};

// A thread object for the body, not started; null when it cannot be made.
ThreadObject* CreateThreadObject(MORunnable* runnable);
// An anonymous mutex, owned by the calling thread when initialOwner is nonzero;
// null when it cannot be made.
MutexObject* CreateMutexObject(std::uint8_t initialOwner);
// The named mutex (created or opened), not owned; null when it cannot be made.
MutexObject* CreateNamedMutexObject(const char* name);

// Loads string resource `id` of the module (null: the program) into `string`,
// at most 254 characters. Returns the length; 0 when there is no such string, and
// the string is then left as it was.
int LoadStringResource(UINT id, FNCString& string, HINSTANCE module = nullptr);

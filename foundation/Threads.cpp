/*
 * Wraps Win32 threads and mutexes in objects that own their kernel handles, and loads string
 * resources. A ThreadObject runs its MORunnable through ThreadObjectProc; stopping is a request
 * that the body has to notice, so a caller who needs the thread gone follows Stop with Wait. The
 * group waits collect the objects' handles in order and turn the result back into an object. The
 * factories report failure with a null pointer.
 */
#include "foundation/Threads.h"

#include "platform/win32/Module.h"
#include "platform/win32/Sync.h"
#include "platform/win32/Thread.h"

#include <new>
#include <vector>

namespace {

// The kernel handles of the objects, or false when an object is missing or has
// no handle.
bool HandlesOf(WaitableObject* const* objects, std::uint32_t count, std::vector<HANDLE>& handles)
{
    // One wait takes at most MAXIMUM_WAIT_OBJECTS (64) handles; an empty set is refused as well.
    if (!objects || count == 0 || count > MAXIMUM_WAIT_OBJECTS)
        return false;
    handles.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        HANDLE* h = objects[i] ? objects[i]->Handle() : nullptr;
        if (!h || !*h)
            return false;
        // Same order as `objects`, so that WaitAny can use the wait's index for both.
        handles.push_back(*h);
    }
    return true;
}

} // namespace

// ---------------------------------------------------------------- ThreadObject

ThreadObject::ThreadObject(MORunnable* runnable) : WaitableObject(runnable) {}

ThreadObject::~ThreadObject()
{
    // Closing the handle does not end the thread. The running body was given this object, which
    // must outlive its use there.
    if (handle_)
        CloseHandle(handle_);
}

std::uint32_t ThreadObject::Start()
{
    if (handle_) {
        // A running thread is left alone and 0 is returned; only an ended one is replaced, after
        // its old handle is closed.
        if (!hd::win32::ThreadHasEnded(handle_))
            return 0;
        CloseHandle(handle_);
        handle_ = nullptr;
    }
    if (runnable_)
        runnable_->ClearStopRequest();
    // Started suspended and let go once the handle is stored, so that a body that
    // suspends itself at once finds its thread object complete.
    unsigned id = 0;
    const std::uintptr_t h = _beginthreadex(nullptr, 0, ThreadObjectProc, this, CREATE_SUSPENDED, &id);
    if (!h)
        return 1; // the start's own failure code is not passed on
    handle_ = reinterpret_cast<HANDLE>(h);
    ResumeThread(handle_);
    return 2;
}

bool ThreadObject::Stop()
{
    if (!handle_)
        return false;
    if (runnable_)
        runnable_->RequestStop();
    // A suspended body could not notice the request. This undoes one Suspend, so a thread
    // suspended twice stays suspended.
    Resume();
    return true;
}

bool ThreadObject::Suspend()
{
    return handle_ && SuspendThread(handle_) != static_cast<DWORD>(-1);
}

bool ThreadObject::Resume()
{
    // The call returns the previous suspend count, so resuming a thread that was not suspended
    // gives 0 and counts as success.
    return handle_ && ResumeThread(handle_) != static_cast<DWORD>(-1);
}

bool ThreadObject::Wait()
{
    return handle_ && WaitForSingleObject(handle_, INFINITE) != WAIT_FAILED;
}

bool ThreadObject::IsFinished()
{
    // A thread that was never started also counts as finished.
    return !handle_ || hd::win32::ThreadHasEnded(handle_);
}

WaitableObject* ThreadObject::WaitAny(WaitableObject* const* objects, std::uint32_t count)
{
    std::vector<HANDLE> handles;
    if (!HandlesOf(objects, count, handles))
        return nullptr;
    const DWORD r = WaitForMultipleObjects(count, handles.data(), FALSE, INFINITE);
    // WAIT_OBJECT_0 is 0, so the result is itself the index. A mutex returned from here is now
    // held by the caller, who must unlock it.
    if (r < count)
        return objects[r];
    // An abandoned mutex is reported from 0x80 up: with three objects, 0x81 means objects[1].
    // WAIT_FAILED is far beyond both ranges and ends in null.
    if (r >= WAIT_ABANDONED_0 && r - WAIT_ABANDONED_0 < count)
        return objects[r - WAIT_ABANDONED_0];
    return nullptr;
}

bool ThreadObject::WaitAll(WaitableObject* const* objects, std::uint32_t count)
{
    std::vector<HANDLE> handles;
    if (!HandlesOf(objects, count, handles))
        return false;
    const DWORD r = WaitForMultipleObjects(count, handles.data(), TRUE, INFINITE);
    return r < count || (r >= WAIT_ABANDONED_0 && r - WAIT_ABANDONED_0 < count);
}

unsigned ThreadObjectProc(void* threadObject)
{
    auto* thread = static_cast<ThreadObject*>(threadObject);
    MORunnable* body = thread ? thread->GetRunnable() : nullptr;
    // Run's result becomes the thread's exit code; without a body it is 0.
    return body ? body->Run(thread) : 0;
}

// ---------------------------------------------------------------- MutexObject

MutexObject::~MutexObject()
{
    if (mutex_)
        CloseHandle(mutex_);
}

bool MutexObject::Lock()
{
    const DWORD r = WaitForSingleObject(mutex_, INFINITE);
    // WAIT_ABANDONED means the last owner ended without releasing; the caller owns the mutex now,
    // though the data it guards may be half changed.
    return r == WAIT_OBJECT_0 || r == WAIT_ABANDONED;
}

// Fails when the calling thread does not own the mutex; each successful Lock needs its own Unlock.
bool MutexObject::Unlock() { return ReleaseMutex(mutex_) != FALSE; }

bool MutexObject::TryLock()
{
    // An abandoned mutex is owned after the wait as well: answering false would
    // leave it held with nobody to release it.
    const DWORD r = WaitForSingleObject(mutex_, 0);
    return r == WAIT_OBJECT_0 || r == WAIT_ABANDONED;
}

// ---------------------------------------------------------------- factories

ThreadObject* CreateThreadObject(MORunnable* runnable) { return new (std::nothrow) ThreadObject(runnable); }

namespace {
MutexObject* Wrap(HANDLE h)
{
    if (!h)
        return nullptr;
    auto* m = new (std::nothrow) MutexObject(h);
    // The handle has no owner if the allocation failed, so it is closed here rather than leaked.
    if (!m)
        CloseHandle(h);
    return m;
}
} // namespace

MutexObject* CreateMutexObject(std::uint8_t initialOwner)
{
    // With a nonzero initialOwner the creating thread already holds the mutex and must unlock it
    // before others can get in.
    return Wrap(CreateMutexA(nullptr, initialOwner ? TRUE : FALSE, nullptr));
}

// If a mutex of this name exists, the call opens it, so objects made with one name share one lock.
MutexObject* CreateNamedMutexObject(const char* name) { return Wrap(CreateMutexA(nullptr, FALSE, name)); }

// ---------------------------------------------------------------- resources

int LoadStringResource(UINT id, FNCString& string, HINSTANCE module)
{
    // LoadStringA cuts longer texts to 254 characters plus the terminator. When it returns 0,
    // `string` keeps its old value.
    char buffer[255];
    const int n = LoadStringA(module, id, buffer, sizeof buffer);
    if (n > 0)
        string = FNCString(buffer, static_cast<std::size_t>(n));
    return n;
}

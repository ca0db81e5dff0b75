/*
 * Runs Win32-style threads on detached std::threads and answers calls on their handles.
 * StartThread ties a handle to a waitable ThreadKernel and a shared ThreadState; the new thread
 * adopts that state, runs the start routine and then records its exit code under SyncLock(), which
 * wakes the waits on it. Later calls turn the handle back into the ThreadKernel, while the pseudo
 * handle stands for whichever thread is calling.
 */
#include "platform/win32/Thread.h"

#include "platform/win32/LastError.h"
#include "platform/win32/ThreadState.h"

#include <atomic>
#include <exception>
#include <thread>

namespace hd::win32 {

namespace {

// Not a handle from MakeHandle, so it must be compared for before any HandleObject lookup.
const HANDLE kCurrentThreadPseudoHandle = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-2));

// finished_ only goes from false to true, so an ended thread stays signalled for every later wait.
class ThreadKernel : public Waitable {
public:
    explicit ThreadKernel(std::shared_ptr<ThreadState> state) : state_(std::move(state)) {}

    bool Signalled(DWORD) override { return finished_; }
    // Takes nothing, so one ending satisfies any number of waits; false because a thread is not an
    // abandoned mutex.
    bool Take(DWORD) override { return false; }

    // Under SyncLock().
    DWORD ExitCode() const { return finished_ ? exitCode_ : STILL_ACTIVE; }
    // Call with SyncLock() held; code and flag are set before the wake so that woken waits see
    // both.
    void Finish(DWORD code)
    {
        exitCode_ = code;
        finished_ = true;
        WakeWaiters();
    }

    ThreadState& State() { return *state_; }
    // Atomic because it is read and written without SyncLock().
    std::atomic<int> priority{THREAD_PRIORITY_NORMAL};

private:
    std::shared_ptr<ThreadState> state_;
    DWORD exitCode_ = STILL_ACTIVE;
    bool finished_ = false;
};

HANDLE StartThread(DWORD (*call)(void*, void*), void* function, void* parameter, DWORD flags, DWORD* id)
{
    auto state = std::make_shared<ThreadState>();
    auto kernel = std::make_shared<ThreadKernel>(state);
    HANDLE handle = MakeHandle(kernel);
    if (!handle)
        return nullptr;
    const bool startSuspended = (flags & CREATE_SUSPENDED) != 0;
    try {
        // The lambda holds its own references, so closing the handle early leaves the running
        // thread's kernel object and state alive.
        std::thread([kernel, state, call, function, parameter, startSuspended] {
            AdoptThreadState(state);
            if (startSuspended)
                SuspendSelf(*state);
            const DWORD code = call(function, parameter);
            // Ownership ends before the handle reads as ended, so a thread that
            // waits for this one finds its mutexes abandoned, not still owned.
            AbandonOwnedMutexes(*state);
            // Locked only now: holding it during the start routine would block every wait in the
            // process.
            std::lock_guard<std::mutex> lock(SyncLock());
            kernel->Finish(code);
        }).detach();
    } catch (const std::exception&) {
        // The handle exists before the thread does, so a failed start must close it; the error is
        // set last so that CloseHandle cannot replace it.
        CloseHandle(handle);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    if (id)
        *id = state->id;
    return handle;
}

// Casts the pointer back to its true type before the call; CallCrt does the same for the
// unsigned-returning kind.
DWORD CallWin32(void* function, void* parameter)
{
    return reinterpret_cast<LPTHREAD_START_ROUTINE>(function)(parameter);
}

DWORD CallCrt(void* function, void* parameter)
{
    return reinterpret_cast<unsigned (*)(void*)>(function)(parameter);
}

} // namespace

// A handle that GetExitCodeThread rejects also counts as ended.
bool ThreadHasEnded(HANDLE thread)
{
    DWORD code = 0;
    return !GetExitCodeThread(thread, &code) || code != STILL_ACTIVE;
}

} // namespace hd::win32

using namespace hd::win32;

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE start, LPVOID parameter,
                    DWORD creationFlags, LPDWORD threadId)
{
    if (!start) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return StartThread(CallWin32, reinterpret_cast<void*>(start), parameter, creationFlags, threadId);
}

std::uintptr_t _beginthreadex(void*, unsigned, unsigned (*start)(void*), void* argument, unsigned initFlags,
                              unsigned* threadId)
{
    if (!start) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // Goes through a local DWORD because the caller's pointer is to unsigned; it is written only
    // on success.
    DWORD id = 0;
    HANDLE h = StartThread(CallCrt, reinterpret_cast<void*>(start), argument, initFlags, &id);
    if (h && threadId)
        *threadId = id;
    return reinterpret_cast<std::uintptr_t>(h);
}

HANDLE GetCurrentThread() { return kCurrentThreadPseudoHandle; }

namespace {
// The thread record a handle stands for, or null (last error set).
ThreadState* StateOf(HANDLE thread, std::shared_ptr<ThreadKernel>& holder)
{
    if (thread == kCurrentThreadPseudoHandle)
        return CurrentThreadState().get();
    // The caller owns holder, which keeps the returned raw pointer valid even if the handle is
    // closed meanwhile.
    holder = HandleObject<ThreadKernel>(thread);
    return holder ? &holder->State() : nullptr;
}
} // namespace

BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode)
{
    if (!exitCode) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (thread == kCurrentThreadPseudoHandle) {
        *exitCode = STILL_ACTIVE;
        return TRUE;
    }
    auto k = HandleObject<ThreadKernel>(thread);
    if (!k)
        return FALSE;
    std::lock_guard<std::mutex> lock(SyncLock());
    *exitCode = k->ExitCode();
    return TRUE;
}

DWORD SuspendThread(HANDLE thread)
{
    std::shared_ptr<ThreadKernel> holder;
    ThreadState* state = StateOf(thread, holder);
    if (!state)
        return static_cast<DWORD>(-1);
    // Compares states, not handles, so a thread can suspend itself through its real handle too;
    // suspending another thread fails.
    if (state != CurrentThreadState().get()) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return static_cast<DWORD>(-1);
    }
    return SuspendSelf(*state);
}

DWORD ResumeThread(HANDLE thread)
{
    std::shared_ptr<ThreadKernel> holder;
    ThreadState* state = StateOf(thread, holder);
    if (!state)
        return static_cast<DWORD>(-1);
    return ResumeState(*state);
}

BOOL SetThreadPriority(HANDLE thread, int priority)
{
    if (thread == kCurrentThreadPseudoHandle)
        return TRUE;
    auto k = HandleObject<ThreadKernel>(thread);
    if (!k)
        return FALSE;
    k->priority = priority;
    return TRUE;
}

// Reports the value SetThreadPriority stored through a real handle; neither passes it to the host
// scheduler.
int GetThreadPriority(HANDLE thread)
{
    if (thread == kCurrentThreadPseudoHandle)
        return THREAD_PRIORITY_NORMAL;
    auto k = HandleObject<ThreadKernel>(thread);
    return k ? k->priority.load() : 0x7FFFFFFF; // THREAD_PRIORITY_ERROR_RETURN
}

#pragma once
// Threads as kernel objects. A thread's handle is signalled when the thread has
// ended; its exit code reads STILL_ACTIVE (259) until then.
//
// Suspension is self-suspension only: a thread may suspend itself (SuspendThread
// on its own handle or on GetCurrentThread()), and any thread may resume it. A
// resume that arrives while the thread is not suspended is kept and lets the
// thread's next suspend return at once, so a wake-up sent between "the queue is
// empty" and "suspend" is never lost. Suspending another thread is refused
// (ERROR_NOT_SUPPORTED); nothing in the system needs it.
#include "platform/win32/Sync.h"
#include "platform/win32/WinTypes.h"

#include <cstdint>

HANDLE CreateThread(LPSECURITY_ATTRIBUTES attributes, SIZE_T stackSize, LPTHREAD_START_ROUTINE start,
                    LPVOID parameter, DWORD creationFlags, LPDWORD threadId);

// The runtime library's thread start: the same thread object, its handle as a number
// (0 on failure).
std::uintptr_t _beginthreadex(void* security, unsigned stackSize, unsigned (*start)(void*), void* argument,
                              unsigned initFlags, unsigned* threadId);

// A pseudo handle that stands for the calling thread in the calls below; it needs
// no closing.
HANDLE GetCurrentThread();

BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode);
DWORD SuspendThread(HANDLE thread);
DWORD ResumeThread(HANDLE thread);

// Priorities are recorded, not applied: every thread runs at the normal priority.
BOOL SetThreadPriority(HANDLE thread, int priority);
int GetThreadPriority(HANDLE thread);

namespace hd::win32 {
// True when the handle names a thread that has ended (or names no thread at all).
bool ThreadHasEnded(HANDLE thread);
} // namespace hd::win32

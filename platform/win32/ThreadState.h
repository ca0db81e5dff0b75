#pragma once
// Per-thread bookkeeping shared by the mutexes (ownership, abandonment) and the
// threads (self-suspension). Internal to platform/win32.
#include "platform/win32/WinTypes.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

namespace hd::win32 {

class MutexKernel;

struct ThreadState {
    DWORD id = 0;

    // Self-suspension with a counting wake-up: a resume that comes before the
    // suspend is kept and lets the next suspend return at once.
    std::mutex suspendMutex;
    std::condition_variable resumed;
    unsigned pendingResumes = 0;
    bool suspended = false;

    // Mutexes this thread owns (under SyncLock()); abandoned when it ends.
    std::vector<std::weak_ptr<MutexKernel>> owned;

    ThreadState();
};

// The calling thread's record, made on first use.
const std::shared_ptr<ThreadState>& CurrentThreadState();
// Makes `state` the calling thread's record (the first thing a new thread does).
void AdoptThreadState(std::shared_ptr<ThreadState> state);
// Abandons every mutex the calling thread still owns (when it ends).
void AbandonOwnedMutexes(ThreadState& state);

// Suspends the calling thread until it is resumed (or returns at once when a
// resume is pending). Returns the previous suspend count (always 0).
DWORD SuspendSelf(ThreadState& state);
// Resumes the thread or, when it is not suspended, leaves it a pending resume.
// Returns the previous suspend count (1 when it was suspended, else 0).
DWORD ResumeState(ThreadState& state);

} // namespace hd::win32

#pragma once
// The one process-wide lock of the foundation library. Every change of a
// shared reference count (strings, the intrusive list's users) runs under it.
// It is constant-initialised: usable from any static constructor and never
// torn down at exit.
#include <mutex>

std::mutex& FNLibraryMutex();

class FNLibraryLock {
public:
    FNLibraryLock() { FNLibraryMutex().lock(); }
    ~FNLibraryLock() { FNLibraryMutex().unlock(); }
    FNLibraryLock(const FNLibraryLock&) = delete;
    FNLibraryLock& operator=(const FNLibraryLock&) = delete;
};

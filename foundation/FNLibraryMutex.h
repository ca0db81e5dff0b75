#pragma once
// The one process-wide lock of the foundation library. Every change of a
// shared reference count (strings, the intrusive list's users) runs under it.
// It is constant-initialised: usable from any static constructor and never
// torn down at exit.
#include <mutex>

namespace fn_detail {
extern constinit std::mutex libraryMutex;
}

inline std::mutex& FNLibraryMutex()
{
    return fn_detail::libraryMutex;
}

class FNLibraryLock {
public:
    FNLibraryLock() { fn_detail::libraryMutex.lock(); }
    ~FNLibraryLock() { fn_detail::libraryMutex.unlock(); }
    FNLibraryLock(const FNLibraryLock&) = delete;
    FNLibraryLock& operator=(const FNLibraryLock&) = delete;
};

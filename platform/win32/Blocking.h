#pragma once
// Waits for a peer that a thread may hand on. A thread that must keep serving
// its own events while it waits (the user-interface thread) sets a hook: the
// wait then runs elsewhere while the thread goes on, as a blocking hook of
// Windows Sockets lets a window's thread go on during a blocking call, and a
// close of the waiting window may cancel it. Threads without a hook wait
// themselves.
#include <functional>

namespace hd::win32 {

// Runs `work` (which blocks until its peer answers) so that the calling thread
// goes on meanwhile, and returns once `work` has returned: true, or false when
// the wait was cancelled, that is `cancel` was called to end `work` early, or
// the wait was refused and `work` never ran.
using BlockingHook =
    std::function<bool(const std::function<void()>& work, const std::function<void()>& cancel)>;

// Sets the calling thread's hook (an empty one removes it).
void SetBlockingHook(BlockingHook hook);

// Runs `work` through the calling thread's hook, or at once without one.
// False when the hook cancelled or refused it.
bool RunBlocking(const std::function<void()>& work, const std::function<void()>& cancel);

} // namespace hd::win32

#include "platform/win32/Blocking.h"

namespace hd::win32 {

namespace {

BlockingHook& ThreadHook()
{
    thread_local BlockingHook hook;
    return hook;
}

} // namespace

void SetBlockingHook(BlockingHook hook) { ThreadHook() = std::move(hook); }

bool RunBlocking(const std::function<void()>& work, const std::function<void()>& cancel)
{
    // A copy: the hook may run events that set another.
    const BlockingHook hook = ThreadHook();
    if (!hook) {
        work();
        return true;
    }
    return hook(work, cancel);
}

} // namespace hd::win32

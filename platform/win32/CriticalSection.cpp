/*
 * Builds a lock that its owner may enter again from a mutex, a condition variable, an owner id and
 * a depth. The mutex is held only while those fields are checked or changed, not for as long as a
 * thread is inside. Threads that must wait sleep on the condition variable until the depth is back
 * to 0.
 */
#include "platform/win32/CriticalSection.h"

#include "platform/win32/Sync.h"

#include <condition_variable>
#include <mutex>

namespace {

struct Section {
    std::mutex mutex;
    std::condition_variable free;
    // 0 means that no thread is inside.
    DWORD owner = 0;
    unsigned depth = 0;
};

Section* Of(LPCRITICAL_SECTION s) { return s ? static_cast<Section*>(s->impl) : nullptr; }

} // namespace

void InitializeCriticalSection(LPCRITICAL_SECTION section)
{
    if (section)
        section->impl = new Section;
}

BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION section, DWORD)
{
    InitializeCriticalSection(section);
    return section ? TRUE : FALSE;
}

void EnterCriticalSection(LPCRITICAL_SECTION section)
{
    Section* s = Of(section);
    if (!s)
        return;
    const DWORD self = GetCurrentThreadId();
    std::unique_lock<std::mutex> lock(s->mutex);
    // The owner passes at once, so each nested entry adds to the depth and needs its own leave.
    s->free.wait(lock, [&] { return s->owner == 0 || s->owner == self; });
    s->owner = self;
    ++s->depth;
}

BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section)
{
    Section* s = Of(section);
    if (!s)
        return FALSE;
    const DWORD self = GetCurrentThreadId();
    std::lock_guard<std::mutex> lock(s->mutex);
    if (s->owner != 0 && s->owner != self)
        return FALSE;
    s->owner = self;
    ++s->depth;
    return TRUE;
}

void LeaveCriticalSection(LPCRITICAL_SECTION section)
{
    Section* s = Of(section);
    if (!s)
        return;
    std::lock_guard<std::mutex> lock(s->mutex);
    if (s->owner != GetCurrentThreadId() || s->depth == 0)
        return;
    if (--s->depth == 0) {
        s->owner = 0;
        // Waking one waiter is enough, as only one thread can take the section.
        s->free.notify_one();
    }
}

void DeleteCriticalSection(LPCRITICAL_SECTION section)
{
    if (!section)
        return;
    delete Of(section);
    section->impl = nullptr;
}

/*
 * Keeps the process-wide map from handle numbers to kernel objects, guarded by one mutex.
 * MakeHandle stores a shared reference under a fresh number, LookupHandle hands out further
 * references, and CloseHandle drops the table's own. An object in use by one thread therefore
 * survives another thread closing its handle.
 */
#include "platform/win32/Handle.h"

#include "platform/win32/LastError.h"

#include <cstdint>
#include <mutex>
#include <unordered_map>

namespace hd::win32 {

namespace {

struct HandleTable {
    std::mutex mutex;
    std::unordered_map<std::uintptr_t, std::shared_ptr<KernelObject>> objects;
    std::uintptr_t next = 4; // multiples of 4, like the handles of Windows; never 0 or -1
};

HandleTable& Table()
{
    static HandleTable table; // never destroyed before the threads that use it
    return table;
}

} // namespace

HANDLE MakeHandle(std::shared_ptr<KernelObject> object)
{
    if (!object) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    HandleTable& t = Table();
    std::lock_guard<std::mutex> lock(t.mutex);
    // Numbers only go up and are not reused after a close, so a stale handle does not come to name
    // a newer object.
    const std::uintptr_t id = t.next;
    t.next += 4;
    t.objects.emplace(id, std::move(object));
    return reinterpret_cast<HANDLE>(id);
}

std::shared_ptr<KernelObject> LookupHandle(HANDLE handle)
{
    HandleTable& t = Table();
    std::lock_guard<std::mutex> lock(t.mutex);
    auto it = t.objects.find(reinterpret_cast<std::uintptr_t>(handle));
    if (it == t.objects.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return it->second;
}

void SetLastErrorInvalidHandle() { SetLastError(ERROR_INVALID_HANDLE); }

} // namespace hd::win32

BOOL CloseHandle(HANDLE handle)
{
    // Declared outside the locked block so that the last reference is released after the mutex. A
    // destructor that closes another handle would otherwise lock this non-recursive mutex a second
    // time and hang.
    std::shared_ptr<hd::win32::KernelObject> doomed;
    {
        auto& t = hd::win32::Table();
        std::lock_guard<std::mutex> lock(t.mutex);
        auto it = t.objects.find(reinterpret_cast<std::uintptr_t>(handle));
        if (it == t.objects.end()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        doomed = std::move(it->second);
        t.objects.erase(it);
    }
    // The object may be destroyed here, outside the table's lock.
    return TRUE;
}

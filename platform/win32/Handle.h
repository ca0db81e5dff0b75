#pragma once
// Kernel handles. A HANDLE is a small number that names a live kernel object in
// one process-wide table; every kind of object (events, mutexes, threads, files,
// pipes, ports) derives from KernelObject and is closed by CloseHandle. A closed
// or unknown handle is ERROR_INVALID_HANDLE, never a dangling pointer.
#include "platform/win32/WinTypes.h"

#include <memory>

namespace hd::win32 {

class KernelObject {
public:
    virtual ~KernelObject() = default;
};

// Enters the object into the table; the table keeps one reference until CloseHandle.
HANDLE MakeHandle(std::shared_ptr<KernelObject> object);

// The object a handle names, or null (and ERROR_INVALID_HANDLE) when the handle
// is closed, unknown or of another kind.
std::shared_ptr<KernelObject> LookupHandle(HANDLE handle);

void SetLastErrorInvalidHandle();

template <typename T>
std::shared_ptr<T> HandleObject(HANDLE handle)
{
    auto object = std::dynamic_pointer_cast<T>(LookupHandle(handle));
    if (!object)
        SetLastErrorInvalidHandle();
    return object;
}

} // namespace hd::win32

// Removes the handle from the table; the object dies with its last reference.
BOOL CloseHandle(HANDLE handle);

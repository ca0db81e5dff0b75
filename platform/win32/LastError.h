#pragma once
// The calling thread's last-error code, as every Win32-shaped call of this layer sets it.
#include "platform/win32/WinTypes.h"

DWORD GetLastError();
void SetLastError(DWORD code);

namespace hd::win32 {
// The system error code that stands for a POSIX errno value.
DWORD ErrorFromErrno(int err);
} // namespace hd::win32

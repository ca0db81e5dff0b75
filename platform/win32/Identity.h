#pragma once
// Who runs the process and on which machine: the user's login name and the
// computer's name.
#include "platform/win32/WinTypes.h"

// The login name of the process's user, NUL-terminated. *size gives the room
// in characters (the NUL included); on success it becomes the length with the
// NUL. When the name does not fit, FALSE with ERROR_INSUFFICIENT_BUFFER and
// *size the room it needs; a null size or buffer gives ERROR_INVALID_PARAMETER.
BOOL GetUserNameA(LPSTR buffer, LPDWORD size);

// The machine's name (the host name up to its first dot), NUL-terminated.
// *size gives the room in characters (the NUL included); on success it becomes
// the length without the NUL. When the name does not fit, FALSE with
// ERROR_BUFFER_OVERFLOW and *size the room it needs (the NUL included).
BOOL GetComputerNameA(LPSTR buffer, LPDWORD size);

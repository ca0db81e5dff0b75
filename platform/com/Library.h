#pragma once
// Libraries loaded at run time: LoadLibraryA, GetProcAddress and FreeLibrary
// over dlopen.
//
// A name "X.dll" (the extension in any case) stands for "libX.so": the name as
// given is tried first, then in lower case ("ZQLINK.DLL" finds libzqlink.so).
// A name with a folder keeps the folder. A name without one is searched as
// dlopen searches (run paths, LD_LIBRARY_PATH), then in the folder of this
// platform library and of the program.
//
// A decorated export name, "?Name@@..." or "_Name@12", falls back to the
// plain "Name" when the library has no export of the decorated one.
//
// Errors: ERROR_MOD_NOT_FOUND (126) when no library is found,
// ERROR_BAD_EXE_FORMAT (193) for a file that is not one, ERROR_PROC_NOT_FOUND
// (127) for a missing export. FreeLibrary drops the reference but never unmaps
// the library's code: a thread started by the library may still run in it.
#include "platform/win32/WinTypes.h"

#include <string>
#include <vector>

using FARPROC = void (*)();

constexpr DWORD ERROR_PROC_NOT_FOUND = 127;

HMODULE LoadLibraryA(LPCSTR name);
FARPROC GetProcAddress(HMODULE module, LPCSTR procName);
BOOL FreeLibrary(HMODULE module);

namespace hd::com {

// The file names tried for a library name, in order.
std::vector<std::string> LibraryFileNames(const std::string& name);
// The plain name of a decorated export name ("" when it is not decorated).
std::string PlainExportName(const std::string& name);

} // namespace hd::com

#pragma once
// Modules (the program and the shared libraries it loaded), their file paths, and
// their string resources.
//
// String tables are written in code, one per module, keyed by the module's name
// ("zqlink", "zqview", "qelm") and the resource id:
//
//     static const hd::win32::StringResource kStrings[] = {{101, "Storage Page"}, ...};
//     static hd::win32::StringTableRegistration reg("zqlink", kStrings);
//
// ModuleHandleFor(name) gives the module handle under which LoadStringA finds
// them; the null handle stands for the program itself, whose table is the one
// registered under ProgramModuleName() (set by the program at start, "" until then).
#include "platform/win32/WinTypes.h"

#include <span>
#include <string>

// The full path of the module's file: the program's for the null handle (or the
// handle GetModuleHandleA(nullptr) gives), the library's for a dlopen() handle.
// Copies at most size - 1 characters and a NUL; a path that does not fit is cut,
// the result is size and the last error ERROR_INSUFFICIENT_BUFFER. 0 on failure.
DWORD GetModuleFileNameA(HMODULE module, LPSTR fileName, DWORD size);

// The handle of the program (null name) or of a module registered by that name.
HMODULE GetModuleHandleA(LPCSTR moduleName);

// Copies string resource `id` of the module into buffer (at most bufferMax - 1
// characters and a NUL) and returns the number of characters copied; 0 and
// ERROR_RESOURCE_NAME_NOT_FOUND when the module has no such string.
int LoadStringA(HINSTANCE instance, UINT id, LPSTR buffer, int bufferMax);

namespace hd::win32 {

struct StringResource {
    UINT id;
    const char* text;
};

// A stable handle for the module of that name (made on first use).
HMODULE ModuleHandleFor(const std::string& moduleName);
// The name behind a module handle ("" for unknown handles).
std::string ModuleNameOf(HMODULE module);

void SetProgramModuleName(const std::string& moduleName);
std::string ProgramModuleName();

// Adds strings to a module's table (later entries of the same id replace earlier).
void RegisterStringTable(const std::string& moduleName, std::span<const StringResource> strings);

struct StringTableRegistration {
    StringTableRegistration(const char* moduleName, std::span<const StringResource> strings)
    {
        RegisterStringTable(moduleName, strings);
    }
};

// The path of the file (program or shared library) that holds `address`.
std::string ModulePathOf(const void* address);

} // namespace hd::win32

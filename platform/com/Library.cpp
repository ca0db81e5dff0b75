/*
 * Loads libraries under their Windows names on top of dlopen. LoadLibraryA turns a name into file
 * names, spreads each over a list of paths and returns the first handle that opens. GetProcAddress
 * looks symbols up in that handle, first as asked and then undecorated, and FreeLibrary gives the
 * handle back through dlclose. Failures are told through the last-error value, and no table of
 * loaded modules is kept here.
 */
#include "platform/com/Library.h"

#include "platform/win32/LastError.h"
#include "platform/win32/Module.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>

namespace hd::com {

namespace {

std::string Lower(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Only `s` is lowered, so `tail` must be passed in lower case. The size test comes first because
// the subtraction would wrap for a shorter `s`.
bool EndsWithNoCase(const std::string& s, const std::string& tail)
{
    return s.size() >= tail.size() && Lower(s.substr(s.size() - tail.size())) == tail;
}

} // namespace

std::vector<std::string> LibraryFileNames(const std::string& name)
{
    const std::size_t slash = name.find_last_of("/\\");
    const std::string folder = slash == std::string::npos ? "" : name.substr(0, slash + 1);
    const std::string file = slash == std::string::npos ? name : name.substr(slash + 1);
    std::string dir = folder;
    // Only the folder part is rewritten: "C:\lib\Probe.Dll" splits into "C:/lib/" and "Probe.Dll".
    for (char& c : dir)
        if (c == '\\')
            c = '/';
    std::vector<std::string> names;
    // The size test leaves a bare ".dll", which has no stem, to the other branch, where it is
    // passed on unchanged.
    if (EndsWithNoCase(file, ".dll") && file.size() > 4) {
        const std::string stem = file.substr(0, file.size() - 4);
        names.push_back(dir + "lib" + stem + ".so");
        if (Lower(stem) != stem)
            names.push_back(dir + "lib" + Lower(stem) + ".so");
    } else {
        names.push_back(dir + file);
    }
    return names;
}

std::string PlainExportName(const std::string& name)
{
    // "?Name@@YAK..." (C++ decoration).
    if (name.size() > 1 && name[0] == '?') {
        const std::size_t at = name.find('@');
        // At least one character must stand between "?" and the first "@", otherwise the result is
        // empty.
        if (at != std::string::npos && at > 1)
            return name.substr(1, at - 1);
        return {};
    }
    // "_Name@12" (stdcall decoration).
    const std::size_t at = name.rfind('@');
    if (at != std::string::npos && at + 1 < name.size()) {
        for (std::size_t i = at + 1; i < name.size(); ++i)
            if (!std::isdigit(static_cast<unsigned char>(name[i])))
                return {};
        // The leading underscore is optional. In "_DllGetClassObject@12" the "@" is at 18 and
        // start is 1, so 17 characters are taken.
        const std::size_t start = name[0] == '_' ? 1 : 0;
        if (at > start)
            return name.substr(start, at - start);
    }
    return {};
}

} // namespace hd::com

namespace {

// RTLD_NODELETE: a library stays mapped after its last FreeLibrary, since
// threads it started may still be on their way out of its code.
void* Open(const std::string& path) { return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE); }

std::string FolderOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string ProgramFolder()
{
    char buffer[4096];
    // readlink writes no terminator, so one byte is held back for the NUL set below.
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0)
        return {};
    buffer[n] = '\0';
    return FolderOf(buffer);
}

} // namespace

HMODULE LoadLibraryA(LPCSTR name)
{
    if (!name || !*name) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    const std::vector<std::string> names = hd::com::LibraryFileNames(name);
    bool sawFile = false;
    for (const std::string& file : names) {
        std::vector<std::string> candidates{file};
        // A bare file name goes to dlopen's own search first. A name with a folder gets no further
        // places.
        if (file.find('/') == std::string::npos) {
            const std::string mine = FolderOf(hd::win32::ModulePathOf(reinterpret_cast<const void*>(&LoadLibraryA)));
            if (!mine.empty())
                candidates.push_back(mine + file);
            const std::string program = ProgramFolder();
            if (!program.empty() && program != mine)
                candidates.push_back(program + file);
        }
        for (const std::string& path : candidates) {
            if (void* handle = Open(path)) {
                SetLastError(ERROR_SUCCESS);
                return handle;
            }
            std::error_code ec;
            // Only a path with a slash can be checked on disk, since dlopen does not tell where it
            // looked for a bare name. The error_code overload keeps a failed check from throwing.
            if (path.find('/') != std::string::npos && std::filesystem::is_regular_file(path, ec))
                sawFile = true;
        }
    }
    SetLastError(sawFile ? ERROR_BAD_EXE_FORMAT : ERROR_MOD_NOT_FOUND);
    return nullptr;
}

FARPROC GetProcAddress(HMODULE module, LPCSTR procName)
{
    if (!module || !procName) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // An ordinal (a "name" below 64 K) has no meaning here.
    if (reinterpret_cast<std::uintptr_t>(procName) < 0x10000) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    void* symbol = dlsym(module, procName);
    if (!symbol) {
        const std::string plain = hd::com::PlainExportName(procName);
        if (!plain.empty())
            symbol = dlsym(module, plain.c_str());
    }
    if (!symbol) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<FARPROC>(symbol);
}

BOOL FreeLibrary(HMODULE module)
{
    if (!module || dlclose(module) != 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

/*
 * Keeps a registry of named modules and their string tables, and finds the files that modules and
 * addresses belong to. RegisterStringTable gives a name its handle and fills its table;
 * GetModuleHandleA and LoadStringA later search the same maps under the same mutex. Registered
 * modules are only names inside the program, so path queries for them answer with the program's
 * file, while a handle the registry does not know is taken for a dlopen handle and put to the
 * loader.
 */
#include "platform/win32/Module.h"

#include "platform/win32/LastError.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <string_view>

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

namespace hd::win32 {

namespace {

// `handles` and `names` are inverses of each other and must change together. The strings are
// copies, so a registered table need not outlive its registration.
struct Modules {
    std::mutex mutex;
    std::map<std::string, std::map<UINT, std::string>> strings; // module name -> id -> text
    std::map<std::string, std::uintptr_t> handles;              // module name -> handle
    std::map<std::uintptr_t, std::string> names;
    std::uintptr_t next = 0x10000;
    std::string programName;
};

Modules& TheModules()
{
    static auto* modules = new Modules; // never destroyed: static tables register before main()
    return *modules;
}

// The program's own pseudo module handle (never 0).
const HMODULE kProgramModule = reinterpret_cast<HMODULE>(static_cast<std::uintptr_t>(0x400000));

// The caller must hold m.mutex, which is not recursive; that is why RegisterStringTable uses this
// function and not ModuleHandleFor.
HMODULE HandleForLocked(Modules& m, const std::string& name)
{
    auto it = m.handles.find(name);
    if (it != m.handles.end())
        return reinterpret_cast<HMODULE>(it->second);
    const std::uintptr_t h = m.next;
    m.next += 0x10000;
    m.handles[name] = h;
    m.names[h] = name;
    return reinterpret_cast<HMODULE>(h);
}

std::string ProgramPath()
{
    std::string path(4096, '\0');
    const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
    if (n <= 0)
        return {};
    // readlink writes no NUL and returns the length, so the string is cut to exactly that many
    // bytes.
    path.resize(static_cast<size_t>(n));
    return path;
}

} // namespace

HMODULE ModuleHandleFor(const std::string& moduleName)
{
    Modules& m = TheModules();
    std::lock_guard<std::mutex> lock(m.mutex);
    return HandleForLocked(m, moduleName);
}

std::string ModuleNameOf(HMODULE module)
{
    Modules& m = TheModules();
    std::lock_guard<std::mutex> lock(m.mutex);
    if (!module || module == kProgramModule)
        return m.programName;
    auto it = m.names.find(reinterpret_cast<std::uintptr_t>(module));
    return it == m.names.end() ? std::string() : it->second;
}

void SetProgramModuleName(const std::string& moduleName)
{
    Modules& m = TheModules();
    std::lock_guard<std::mutex> lock(m.mutex);
    m.programName = moduleName;
}

std::string ProgramModuleName()
{
    Modules& m = TheModules();
    std::lock_guard<std::mutex> lock(m.mutex);
    return m.programName;
}

void RegisterStringTable(const std::string& moduleName, std::span<const StringResource> strings)
{
    Modules& m = TheModules();
    std::lock_guard<std::mutex> lock(m.mutex);
    // Creates the handle even for an empty table, so GetModuleHandleA finds each registered
    // module.
    HandleForLocked(m, moduleName);
    auto& table = m.strings[moduleName];
    // A null text is stored as an empty string, since building a std::string from null is
    // undefined.
    for (const auto& s : strings)
        table[s.id] = s.text ? s.text : "";
}

std::string ModulePathOf(const void* address)
{
    // The program itself has an empty name in the link map (the loader names
    // it by how it was started, perhaps a path relative to a folder left
    // since): give its real path.
    Dl_info info{};
    struct link_map* map = nullptr;
    // dladdr1 returns 0 when no loaded object contains the address; that case too is answered with
    // the program's path.
    if (::dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0 || !map || !map->l_name
        || !*map->l_name)
        return ProgramPath();
    return map->l_name;
}

} // namespace hd::win32

using namespace hd::win32;

DWORD GetModuleFileNameA(HMODULE module, LPSTR fileName, DWORD size)
{
    std::string path;
    if (!module || module == kProgramModule) {
        path = ProgramPath();
    } else {
        // A module of a string table has no file of its own: it lives in the program.
        std::string registered;
        {
            // The lock covers only the map look-up; the name is copied out so that the file and
            // loader calls below run without it.
            Modules& m = TheModules();
            std::lock_guard<std::mutex> lock(m.mutex);
            auto it = m.names.find(reinterpret_cast<std::uintptr_t>(module));
            if (it != m.names.end())
                registered = it->second;
        }
        if (!registered.empty()) {
            path = ProgramPath();
        } else {
            struct link_map* map = nullptr;
            // The handle goes to the loader as it is, so it must come from a dlopen that has not
            // been closed.
            if (::dlinfo(module, RTLD_DI_LINKMAP, &map) != 0 || !map || !map->l_name) {
                SetLastError(ERROR_MOD_NOT_FOUND);
                return 0;
            }
            path = *map->l_name ? map->l_name : ProgramPath();
        }
    }
    if (path.empty()) {
        SetLastError(ERROR_GEN_FAILURE);
        return 0;
    }
    if (!fileName || size == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    // Equality counts as too long because the NUL needs a place: a 20-character path with size 20
    // stores 19 characters and a NUL, and returns 20. A path that fits returns at most size - 1,
    // so the result alone tells the cases apart.
    if (path.size() >= size) {
        std::memcpy(fileName, path.data(), size - 1);
        fileName[size - 1] = '\0';
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    std::memcpy(fileName, path.c_str(), path.size() + 1);
    // Clears an older error, so a caller that checks the last error after the call sees this
    // call's outcome.
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(path.size());
}

HMODULE GetModuleHandleA(LPCSTR moduleName)
{
    if (!moduleName)
        return kProgramModule;
    Modules& m = TheModules();
    std::lock_guard<std::mutex> lock(m.mutex);
    std::string_view name(moduleName);
    // "zqlink.dll" and "zqlink" name the same module.
    for (const char* ext : {".dll", ".DLL", ".exe", ".EXE"}) {
        const std::string_view e(ext);
        if (name.size() > e.size() && name.substr(name.size() - e.size()) == e)
            name.remove_suffix(e.size());
    }
    auto it = m.handles.find(std::string(name));
    // Only registered names are found; a library loaded with dlopen is not looked up here.
    if (it == m.handles.end()) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<HMODULE>(it->second);
}

int LoadStringA(HINSTANCE instance, UINT id, LPSTR buffer, int bufferMax)
{
    if (!buffer || bufferMax <= 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    Modules& m = TheModules();
    std::lock_guard<std::mutex> lock(m.mutex);
    std::string name;
    if (!instance || instance == kProgramModule) {
        name = m.programName;
    } else {
        auto n = m.names.find(reinterpret_cast<std::uintptr_t>(instance));
        if (n == m.names.end()) {
            // The failures past the argument check leave an empty string, so a caller that ignores
            // the result does not read stale text.
            buffer[0] = '\0';
            SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
            return 0;
        }
        name = n->second;
    }
    auto t = m.strings.find(name);
    // A pointer separates "no such string" from an empty one: a stored "" also returns 0, but
    // without setting the last error. It points into the map, so the lock must be held until the
    // copy is done.
    const std::string* text = nullptr;
    if (t != m.strings.end()) {
        auto s = t->second.find(id);
        if (s != t->second.end())
            text = &s->second;
    }
    if (!text) {
        buffer[0] = '\0';
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return 0;
    }
    const size_t n = std::min(text->size(), static_cast<size_t>(bufferMax - 1));
    std::memcpy(buffer, text->data(), n);
    buffer[n] = '\0';
    return static_cast<int>(n);
}

/*
 * Answers who runs the process and on which host, each through a helper that returns an empty
 * string on failure and an exported call that copies the result out. The two calls share a buffer
 * protocol but differ in the error for a short buffer and in whether the final length counts the
 * NUL.
 */
#include "platform/win32/Identity.h"
#include "platform/win32/LastError.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <pwd.h>
#include <unistd.h>

namespace {

std::string UserName()
{
    long room = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when the system states no limit; 16384 bytes is then the fallback.
    std::vector<char> scratch(room > 0 ? static_cast<std::size_t>(room) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // getpwuid_r also returns 0 when the user has no entry, leaving `found` null, hence both
    // tests. The name points into `scratch`, so it is copied into the returned string.
    if (::getpwuid_r(::geteuid(), &entry, scratch.data(), scratch.size(), &found) == 0 && found && found->pw_name &&
        *found->pw_name)
        return found->pw_name;
    for (const char* variable : {"USER", "LOGNAME"}) {
        const char* value = std::getenv(variable);
        if (value && *value)
            return value;
    }
    return {};
}

std::string ComputerName()
{
    // Zero-filled and passed one byte short, so the text stays terminated even if gethostname cuts
    // it.
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0)
        return {};
    std::string text(name);
    const auto dot = text.find('.');
    if (dot != std::string::npos)
        text.erase(dot);
    return text;
}

} // namespace

BOOL GetUserNameA(LPSTR buffer, LPDWORD size)
{
    // A null buffer is accepted with *size 0, which lets a caller ask for the needed room first.
    if (!size || (!buffer && *size > 0)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const std::string name = UserName();
    if (name.empty()) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    const DWORD needed = static_cast<DWORD>(name.size() + 1);
    if (*size < needed) {
        *size = needed;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(buffer, name.c_str(), needed);
    *size = needed;
    return TRUE;
}

BOOL GetComputerNameA(LPSTR buffer, LPDWORD size)
{
    if (!size || (!buffer && *size > 0)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const std::string name = ComputerName();
    if (name.empty()) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    const DWORD needed = static_cast<DWORD>(name.size() + 1);
    if (*size < needed) {
        *size = needed;
        SetLastError(ERROR_BUFFER_OVERFLOW);
        return FALSE;
    }
    std::memcpy(buffer, name.c_str(), needed);
    *size = needed - 1;
    return TRUE;
}

/*
 * Keeps a program's settings as registry values under the current user, one key per section. Reads
 * answer the caller's default when the value cannot be had, and writes reduce the registry's error
 * code to TRUE or FALSE. Each call builds its path with SectionKey and goes to the registry anew,
 * so the object holds two names and no open handle.
 */
#include "platform/registry/Profile.h"

#include "platform/registry/Registry.h"
#include "platform/registry/RegistryTools.h"

namespace hd {

RegistryProfile::RegistryProfile(std::string company, std::string application)
    : company_(std::move(company)), application_(std::move(application))
{
}

// A null or empty section leaves a trailing backslash, which the registry's path splitting drops,
// so the result names the application key itself.
std::string RegistryProfile::SectionKey(LPCSTR section) const
{
    return "Software\\" + company_ + "\\" + application_ + "\\" + (section ? section : "");
}

UINT RegistryProfile::GetProfileInt(LPCSTR section, LPCSTR entry, int nDefault) const
{
    if (!section || !entry)
        return static_cast<UINT>(nDefault);
    auto v = registry::ReadDword(HKEY_CURRENT_USER, SectionKey(section), entry);
    return v ? static_cast<UINT>(*v) : static_cast<UINT>(nDefault);
}

BOOL RegistryProfile::WriteProfileInt(LPCSTR section, LPCSTR entry, int value) const
{
    if (!section || !entry)
        return FALSE;
    // A negative number is stored as its 32-bit pattern: -1 becomes 0xFFFFFFFF, which
    // GetProfileInt gives back as a UINT.
    return registry::WriteDword(HKEY_CURRENT_USER, SectionKey(section), entry, static_cast<DWORD>(value)) ==
                   ERROR_SUCCESS
               ? TRUE
               : FALSE;
}

std::string RegistryProfile::GetProfileString(LPCSTR section, LPCSTR entry, LPCSTR defaultText) const
{
    if (section && entry) {
        if (auto v = registry::ReadString(HKEY_CURRENT_USER, SectionKey(section), entry))
            return *v;
    }
    return defaultText ? defaultText : "";
}

BOOL RegistryProfile::WriteProfileString(LPCSTR section, LPCSTR entry, LPCSTR value) const
{
    if (!section)
        return FALSE;
    if (!entry) {
        // A section that is not there counts as deleted.
        const LONG rc = registry::DeleteKeyTree(HKEY_CURRENT_USER, SectionKey(section));
        return rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND ? TRUE : FALSE;
    }
    if (!value) {
        HKEY key = nullptr;
        // Opened, not created, so that deleting an entry does not leave an empty section behind.
        LONG rc = RegOpenKeyExA(HKEY_CURRENT_USER, SectionKey(section).c_str(), 0, KEY_SET_VALUE, &key);
        if (rc == ERROR_FILE_NOT_FOUND)
            return TRUE;
        if (rc)
            return FALSE;
        rc = RegDeleteValueA(key, entry);
        RegCloseKey(key);
        return rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND ? TRUE : FALSE;
    }
    return registry::WriteString(HKEY_CURRENT_USER, SectionKey(section), entry, value) == ERROR_SUCCESS ? TRUE
                                                                                                         : FALSE;
}

} // namespace hd

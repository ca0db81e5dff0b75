#pragma once
// The application profile of an MFC program that keeps its settings in the
// registry: section "S", entry "E" of application "A" by company "C" is the value
// E under HKEY_CURRENT_USER\Software\C\A\S.
#include "platform/win32/WinTypes.h"

#include <string>

namespace hd {

class RegistryProfile {
public:
    RegistryProfile(std::string company, std::string application);

    // The DWORD entry, or nDefault when it is missing or not a DWORD.
    UINT GetProfileInt(LPCSTR section, LPCSTR entry, int nDefault) const;
    BOOL WriteProfileInt(LPCSTR section, LPCSTR entry, int value) const;
    // The text entry, or the default (empty when null) when it is missing or not text.
    std::string GetProfileString(LPCSTR section, LPCSTR entry, LPCSTR defaultText = nullptr) const;
    // A null entry deletes the whole section; a null value deletes the entry.
    BOOL WriteProfileString(LPCSTR section, LPCSTR entry, LPCSTR value) const;

    // "Software\<company>\<application>\<section>".
    std::string SectionKey(LPCSTR section) const;

private:
    std::string company_;
    std::string application_;
};

} // namespace hd

#pragma once
// A subsystem's status library, named in the monitor list: loaded from the
// program's own folder and asked for a subsystem's status and its last error.
//
// The service runs as root and the name comes from a file: only a plain file
// name is loaded ("x.dll" stands for libx.so), never a path, so no other
// folder's library ever runs in the service.
#include "platform/com/Bstr.h"
#include "platform/win32/WinTypes.h"

#include <cstdint>
#include <string>

class CSubsystemStatusLibrary {
public:
    CSubsystemStatusLibrary() = default;
    explicit CSubsystemStatusLibrary(const std::string& fileName);
    ~CSubsystemStatusLibrary();
    CSubsystemStatusLibrary(const CSubsystemStatusLibrary&) = delete;
    CSubsystemStatusLibrary& operator=(const CSubsystemStatusLibrary&) = delete;

    // Loads the library when it is not loaded and the name is plain and not
    // empty; keeps the name. The handle, or null (the last error tells why).
    HMODULE Load(const std::string& fileName);
    // The subsystem's status, or null (empty texts go as null strings; a
    // string that cannot be made sets the last error to 8). The caller deletes
    // the result.
    std::string* GetSubsystemStatus(const std::string& host, const std::string& subsystem);
    // 2 when the library cannot be loaded, the system's last error when it has
    // no GetLstError, else the library's code with its text.
    DWORD GetLastError(std::string& text);

    const std::string& FileName() const { return m_fileName; }
    bool Loaded() const { return m_library != nullptr; }

    // A name that may be loaded: no folder, nothing that leaves the program's folder.
    static bool IsPlainName(const std::string& fileName);

private:
    using GetSubsystemStatusProc = std::uint32_t (*)(BSTR, BSTR, BSTR*);
    using GetLstErrorProc = std::uint32_t (*)(BSTR*);
    using FreeBSTRProc = void (*)(BSTR);

    std::string m_fileName;
    HMODULE m_library = nullptr;
    GetSubsystemStatusProc m_getSubsystemStatus = nullptr;
    GetLstErrorProc m_getLstError = nullptr;
    FreeBSTRProc m_freeBstr = nullptr;
};

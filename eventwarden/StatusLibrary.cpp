/*
 * Loads a status library by its plain file name from the program's own folder and calls the
 * functions it exports. Both queries go through Load first, so the library comes in at first use
 * and stays until the object is destroyed. Texts cross the border as BSTRs: ours are freed here
 * with SysFreeString, the library's with its own export.
 */
#include "eventwarden/StatusLibrary.h"

#include "platform/com/Library.h"
#include "platform/win32/LastError.h"
#include "platform/win32/Module.h"
#include "qelm/DiscoveryLibrary.h"

namespace {

// The program's folder with its last separator.
std::string ProgramFolder()
{
    char program[4096];
    const DWORD n = GetModuleFileNameA(nullptr, program, sizeof program);
    // A length that fills the buffer means the path was cut, and a cut path would name a wrong
    // folder.
    if (n == 0 || n >= sizeof program)
        return {};
    std::string folder(program, n);
    const auto slash = folder.find_last_of('/');
    if (slash == std::string::npos)
        return {};
    folder.resize(slash + 1);
    return folder;
}

} // namespace

CSubsystemStatusLibrary::CSubsystemStatusLibrary(const std::string& fileName) : m_fileName(fileName) {}

CSubsystemStatusLibrary::~CSubsystemStatusLibrary()
{
    if (m_library)
        FreeLibrary(m_library);
}

bool CSubsystemStatusLibrary::IsPlainName(const std::string& fileName)
{
    if (fileName.empty() || fileName == "." || fileName == "..")
        return false;
    // A NUL inside the name is refused because c_str() would end there and another file than the
    // one checked would be loaded.
    return fileName.find_first_of("/\\:") == std::string::npos && fileName.find('\0') == std::string::npos;
}

HMODULE CSubsystemStatusLibrary::Load(const std::string& fileName)
{
    // Once a library is loaded it is kept, whatever name is asked for now.
    if (m_library)
        return m_library;
    if (fileName.empty()) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    if (!IsPlainName(fileName)) {
        SetLastError(ERROR_INVALID_NAME);
        return nullptr;
    }
    const std::string folder = ProgramFolder();
    if (folder.empty()) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    HMODULE library = LoadLibraryA((folder + fileName).c_str());
    if (!library)
        return nullptr;
    m_library = library;
    m_fileName = fileName;
    // A missing export does not fail the load; it leaves a null pointer, which the callers test.
    m_getSubsystemStatus =
        reinterpret_cast<GetSubsystemStatusProc>(GetProcAddress(library, qelm::discovery::kGetSubsystemStatusName));
    m_getLstError = reinterpret_cast<GetLstErrorProc>(GetProcAddress(library, qelm::discovery::kGetLstErrorName));
    m_freeBstr = reinterpret_cast<FreeBSTRProc>(GetProcAddress(library, qelm::discovery::kFreeBSTRName));
    return library;
}

std::string* CSubsystemStatusLibrary::GetSubsystemStatus(const std::string& host, const std::string& subsystem)
{
    if (!Load(m_fileName) || !m_getSubsystemStatus)
        return nullptr;
    BSTR hostText = host.empty() ? nullptr : hd::com::BstrFromUtf8(host);
    BSTR subsystemText = subsystem.empty() ? nullptr : hd::com::BstrFromUtf8(subsystem);
    if ((!host.empty() && !hostText) || (!subsystem.empty() && !subsystemText)) {
        // SysFreeString ignores null, so this also fits when only one of the two was made.
        SysFreeString(hostText);
        SysFreeString(subsystemText);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    BSTR status = nullptr;
    const std::uint32_t rc = m_getSubsystemStatus(hostText, subsystemText, &status);
    SysFreeString(hostText);
    SysFreeString(subsystemText);
    std::string* result = nullptr;
    if (rc == 0 && status)
        result = new std::string(hd::com::Utf8FromBstr(status));
    // Freed even when the call reports an error, as the library may have set a text all the same.
    if (status && m_freeBstr)
        m_freeBstr(status);
    return result;
}

DWORD CSubsystemStatusLibrary::GetLastError(std::string& text)
{
    text.clear();
    if (!Load(m_fileName))
        return ERROR_FILE_NOT_FOUND; // 2: the library is not there
    if (!m_getLstError)
        return ::GetLastError();
    BSTR message = nullptr;
    const std::uint32_t code = m_getLstError(&message);
    if (message) {
        text = hd::com::Utf8FromBstr(message);
        if (m_freeBstr)
            m_freeBstr(message);
    }
    return code;
}

/*
 * Opens names through a table of openers chosen by prefix, and carries reads, writes and cancels
 * from a handle to the object behind it. CreateFileA asks the chosen opener for an object and
 * wraps it in a handle; the later calls look the object up from that handle and forward to it. A
 * finished overlapped request leaves 0 or an error code in Internal and the byte count in
 * InternalHigh, where GetOverlappedResult finds them.
 */
#include "platform/win32/FileIo.h"
#include "platform/win32/Sync.h"

#include "platform/win32/LastError.h"
#include "platform/win32/NoCase.h"

#include <cctype>
#include <mutex>
#include <utility>
#include <vector>

namespace hd::win32 {

namespace {

struct OpenerTable {
    std::mutex mutex;
    std::vector<std::pair<std::string, Opener>> openers;
};

OpenerTable& Openers()
{
    static OpenerTable table;
    return table;
}

} // namespace

bool StartsWithNoCase(std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    }
    return true;
}

void RegisterOpener(std::string prefix, Opener opener)
{
    OpenerTable& t = Openers();
    std::lock_guard<std::mutex> lock(t.mutex);
    for (auto& entry : t.openers) {
        // Equal length plus a matching prefix means equal apart from case, so "ABC" registered
        // after "abc" replaces its opener.
        if (entry.first.size() == prefix.size() && StartsWithNoCase(entry.first, prefix)) {
            entry.second = std::move(opener);
            return;
        }
    }
    t.openers.emplace_back(std::move(prefix), std::move(opener));
}

} // namespace hd::win32

HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD flags, HANDLE)
{
    if (!name || !*name) {
        SetLastError(ERROR_INVALID_NAME);
        return INVALID_HANDLE_VALUE;
    }
    const std::string_view text(name);
    hd::win32::Opener opener;
    std::size_t best = 0;
    {
        auto& t = hd::win32::Openers();
        std::lock_guard<std::mutex> lock(t.mutex);
        for (const auto& entry : t.openers) {
            // The longest prefix wins, whatever the order of registration: with "a" and "ab" in
            // the table, "abc" goes to "ab".
            if (entry.first.size() >= best && hd::win32::StartsWithNoCase(text, entry.first)) {
                best = entry.first.size();
                // Copied so that the opener runs after the mutex is released; one that registers
                // or opens another name would otherwise deadlock.
                opener = entry.second;
            }
        }
    }
    if (!opener) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    auto object = opener(text, access, flags);
    if (!object)
        return INVALID_HANDLE_VALUE;
    HANDLE h = hd::win32::MakeHandle(std::move(object));
    return h ? h : INVALID_HANDLE_VALUE;
}

namespace hd::win32 {

// The default reads in place, so the request is complete on return. `overlapped` must not be null.
BOOL IoObject::ReadOverlapped(void* buffer, DWORD size, DWORD* read, OVERLAPPED* overlapped)
{
    const BOOL ok = Read(buffer, size, read);
    overlapped->Internal = ok ? 0 : GetLastError();
    overlapped->InternalHigh = read ? *read : 0;
    // Set last, so that a thread woken by the event finds the status and count filled in.
    if (overlapped->hEvent)
        SetEvent(overlapped->hEvent);
    return ok;
}

} // namespace hd::win32

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD size, LPDWORD read, LPOVERLAPPED overlapped)
{
    if (read)
        *read = 0;
    auto object = hd::win32::HandleObject<hd::win32::IoObject>(file);
    if (!object)
        return FALSE;
    // A null buffer is accepted when the size is 0.
    if (!buffer && size) {
        SetLastError(ERROR_NOACCESS);
        return FALSE;
    }
    DWORD done = 0;
    const BOOL ok = overlapped ? object->ReadOverlapped(buffer, size, &done, overlapped)
                               : object->Read(buffer, size, &done);
    if (read)
        *read = done;
    return ok;
}

BOOL WriteFile(HANDLE file, LPCVOID data, DWORD size, LPDWORD written, LPOVERLAPPED overlapped)
{
    if (written)
        *written = 0;
    auto object = hd::win32::HandleObject<hd::win32::IoObject>(file);
    if (!object)
        return FALSE;
    if (!data && size) {
        SetLastError(ERROR_NOACCESS);
        return FALSE;
    }
    DWORD done = 0;
    const BOOL ok = object->Write(data, size, &done);
    if (written)
        *written = done;
    // Write takes no overlapped argument, so the outcome is recorded here once it has returned.
    if (overlapped) {
        overlapped->Internal = ok ? 0 : GetLastError();
        overlapped->InternalHigh = done;
        if (overlapped->hEvent)
            SetEvent(overlapped->hEvent);
    }
    return ok;
}

BOOL CancelIoEx(HANDLE file, LPOVERLAPPED)
{
    auto object = hd::win32::HandleObject<hd::win32::IoObject>(file);
    if (!object)
        return FALSE;
    return object->Cancel();
}

BOOL CancelIo(HANDLE file) { return CancelIoEx(file, nullptr); }

BOOL GetOverlappedResult(HANDLE file, LPOVERLAPPED overlapped, LPDWORD transferred, BOOL wait)
{
    if (transferred)
        *transferred = 0;
    if (!overlapped || !hd::win32::HandleObject<hd::win32::IoObject>(file)) {
        if (overlapped)
            SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Without an event there is nothing to wait on, and a pending request is reported as
    // incomplete below.
    if (wait && overlapped->hEvent && overlapped->Internal == STATUS_PENDING)
        WaitForSingleObject(overlapped->hEvent, INFINITE);
    // The acquire load keeps the read of InternalHigh from moving ahead of the status check.
    const std::uintptr_t status = __atomic_load_n(&overlapped->Internal, __ATOMIC_ACQUIRE);
    if (status == STATUS_PENDING) {
        SetLastError(ERROR_IO_INCOMPLETE);
        return FALSE;
    }
    // A failed request hands over its count too, before the error is returned.
    if (transferred)
        *transferred = static_cast<DWORD>(overlapped->InternalHigh);
    if (status != 0) {
        SetLastError(static_cast<DWORD>(status));
        return FALSE;
    }
    return TRUE;
}

#pragma once
// File-shaped I/O on kernel handles. CreateFileA opens a name through the
// opener that owns its namespace ("\\.\PIPE\", "\\.\scsi0:", "COM1", ...);
// ReadFile and WriteFile work on every handle whose object is an IoObject.
#include "platform/win32/Handle.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>

constexpr DWORD GENERIC_READ = 0x80000000u;
constexpr DWORD GENERIC_WRITE = 0x40000000u;
constexpr DWORD FILE_SHARE_READ = 0x00000001u;
constexpr DWORD FILE_SHARE_WRITE = 0x00000002u;
constexpr DWORD CREATE_NEW = 1;
constexpr DWORD CREATE_ALWAYS = 2;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD OPEN_ALWAYS = 4;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x00000080u;
constexpr DWORD FILE_FLAG_WRITE_THROUGH = 0x80000000u;
constexpr DWORD FILE_FLAG_OVERLAPPED = 0x40000000u;

struct SECURITY_ATTRIBUTES;
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;

// An operation of an object that can pend (a serial port's read) keeps
// STATUS_PENDING in Internal until it ends, then the error (0 done) there and
// the bytes moved in InternalHigh, and sets hEvent. Every other object
// completes before the call returns and sets hEvent at once.
constexpr std::uintptr_t STATUS_PENDING = 0x103;

struct OVERLAPPED {
    std::uintptr_t Internal = 0;
    std::uintptr_t InternalHigh = 0;
    DWORD Offset = 0;
    DWORD OffsetHigh = 0;
    HANDLE hEvent = nullptr;
};
using LPOVERLAPPED = OVERLAPPED*;

namespace hd::win32 {

// A kernel object that can be read and written. Each call sets the last error
// on failure and returns FALSE.
class IoObject : public KernelObject {
public:
    virtual BOOL Read(void* buffer, DWORD size, DWORD* read) = 0;
    virtual BOOL Write(const void* data, DWORD size, DWORD* written) = 0;
    // Makes blocking calls on the object, present and later, fail with
    // ERROR_OPERATION_ABORTED. Objects that never block need not override it.
    virtual BOOL Cancel() { return TRUE; }
    // Reads for an overlapped call: TRUE when done at once; FALSE with
    // ERROR_IO_PENDING when the read goes on and ends as OVERLAPPED says.
    // The default completes at once through Read.
    virtual BOOL ReadOverlapped(void* buffer, DWORD size, DWORD* read, OVERLAPPED* overlapped);
};

// Opens one name of a namespace; returns the new object or null with the last error set.
using Opener = std::function<std::shared_ptr<IoObject>(std::string_view name, DWORD access, DWORD flags)>;

// Gives every name that starts with prefix (compared ignoring case) to opener.
// A later registration of the same prefix replaces the earlier one.
void RegisterOpener(std::string prefix, Opener opener);

} // namespace hd::win32

HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD shareMode, LPSECURITY_ATTRIBUTES security,
                   DWORD disposition, DWORD flags, HANDLE templateFile);
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD size, LPDWORD read, LPOVERLAPPED overlapped);
BOOL WriteFile(HANDLE file, LPCVOID data, DWORD size, LPDWORD written, LPOVERLAPPED overlapped);
// Cancels every blocking call on the handle, present and later (see IoObject::Cancel).
BOOL CancelIoEx(HANDLE file, LPOVERLAPPED overlapped);
BOOL CancelIo(HANDLE file);
// The outcome of an overlapped call; with wait, waits for its event first.
// ERROR_IO_INCOMPLETE while it goes on.
BOOL GetOverlappedResult(HANDLE file, LPOVERLAPPED overlapped, LPDWORD transferred, BOOL wait);

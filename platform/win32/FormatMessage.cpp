/*
 * Turns Win32 error codes into text in two vocabularies. FormatMessageA serves Win32-style
 * callers: it validates the request, takes the sentence from SystemMessageText, adds the line
 * ending and copies what fits into the caller's buffer. LinuxErrorText goes its own way, through
 * an errno value or a fixed phrase, and never consults the Windows table. Both tables are switches
 * without shared state, so a newly supported code must be added to each one separately.
 */
#include "platform/win32/FormatMessage.h"

#include "platform/win32/LastError.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

namespace hd::win32 {

// Returns a string literal, so the pointer stays valid for the whole run and must not be freed. A
// code outside the table gives an empty string rather than null; FormatMessageA relies on that
// when it reads the first character without a null check.
const char* SystemMessageText(DWORD code)
{
    switch (code) {
    case ERROR_SUCCESS: return "The operation completed successfully.";
    case ERROR_INVALID_FUNCTION: return "Incorrect function.";
    case ERROR_FILE_NOT_FOUND: return "The system cannot find the file specified.";
    case ERROR_PATH_NOT_FOUND: return "The system cannot find the path specified.";
    case ERROR_ACCESS_DENIED: return "Access is denied.";
    case ERROR_INVALID_HANDLE: return "The handle is invalid.";
    case ERROR_NOT_ENOUGH_MEMORY: return "Not enough storage is available to process this command.";
    case ERROR_OUTOFMEMORY: return "Not enough storage is available to complete this operation.";
    case ERROR_GEN_FAILURE: return "A device attached to the system is not functioning.";
    case ERROR_SHARING_VIOLATION:
        return "The process cannot access the file because it is being used by another process.";
    case ERROR_HANDLE_EOF: return "Reached the end of the file.";
    case ERROR_NOT_SUPPORTED: return "The request is not supported.";
    case ERROR_DISK_FULL: return "There is not enough space on the disk.";
    case ERROR_FILE_EXISTS: return "The file exists.";
    case ERROR_INVALID_PARAMETER: return "The parameter is incorrect.";
    case ERROR_BROKEN_PIPE: return "The pipe has been ended.";
    case ERROR_SEM_TIMEOUT: return "The semaphore timeout period has expired.";
    case ERROR_INSUFFICIENT_BUFFER: return "The data area passed to a system call is too small.";
    case ERROR_INVALID_NAME: return "The filename, directory name, or volume label syntax is incorrect.";
    case ERROR_ALREADY_EXISTS: return "Cannot create a file when that file already exists.";
    case ERROR_NO_DATA: return "The pipe is being closed.";
    case ERROR_MORE_DATA: return "More data is available.";
    case ERROR_OPERATION_ABORTED: return "The I/O operation has been aborted because of either a thread exit or an application request.";
    case ERROR_IO_PENDING: return "Overlapped I/O operation is in progress.";
    case ERROR_NOACCESS: return "Invalid access to memory location.";
    case ERROR_TIMEOUT: return "This operation returned because the timeout period expired.";
    case ERROR_SERVICE_REQUEST_TIMEOUT:
        return "The service did not respond to the start or control request in a timely fashion.";
    case ERROR_SERVICE_ALREADY_RUNNING: return "An instance of the service is already running.";
    case ERROR_SERVICE_DOES_NOT_EXIST: return "The specified service does not exist as an installed service.";
    case ERROR_SERVICE_NOT_ACTIVE: return "The service has not been started.";
    case ERROR_FAILED_SERVICE_CONTROLLER_CONNECT:
        return "The service process could not connect to the service controller.";
    case ERROR_SERVICE_MARKED_FOR_DELETE: return "The specified service has been marked for deletion.";
    case ERROR_SERVICE_EXISTS: return "The specified service already exists.";
    default: return "";
    }
}

// Works in two steps: the code is mapped to an errno value, and strerror then words it. Several
// codes may share one errno, as ERROR_SEM_TIMEOUT and ERROR_TIMEOUT both become ETIMEDOUT, so the
// text does not identify the code.
std::string LinuxErrorText(DWORD code)
{
    // -1 marks "no errno chosen"; 0 cannot serve, because ERROR_SUCCESS maps to it and has a
    // strerror text of its own.
    int err = -1;
    switch (code) {
    case ERROR_SUCCESS: err = 0; break;
    case ERROR_FILE_NOT_FOUND: err = ENOENT; break;
    case ERROR_PATH_NOT_FOUND: err = ENOTDIR; break;
    case ERROR_ACCESS_DENIED: err = EACCES; break;
    case ERROR_INVALID_HANDLE: err = EBADF; break;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: err = ENOMEM; break;
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS: err = EEXIST; break;
    case ERROR_INVALID_PARAMETER: err = EINVAL; break;
    case ERROR_BROKEN_PIPE: err = EPIPE; break;
    case ERROR_SEM_TIMEOUT:
    case ERROR_TIMEOUT: err = ETIMEDOUT; break;
    case ERROR_INVALID_NAME: err = ENAMETOOLONG; break;
    case ERROR_NOT_SUPPORTED: err = ENOTSUP; break;
    case ERROR_SHARING_VIOLATION: err = EBUSY; break;
    case ERROR_DISK_FULL: err = ENOSPC; break;
    // Service codes have no errno counterpart, so they return their phrase directly and skip the
    // strerror step below.
    case ERROR_SERVICE_DOES_NOT_EXIST: return "no such service is installed";
    case ERROR_SERVICE_EXISTS: return "the service is installed already";
    case ERROR_SERVICE_NOT_ACTIVE: return "the service does not run";
    case ERROR_SERVICE_ALREADY_RUNNING: return "the service runs already";
    case ERROR_FAILED_SERVICE_CONTROLLER_CONNECT: return "not started by systemd, NOTIFY_SOCKET is not set";
    case ERROR_SERVICE_MARKED_FOR_DELETE: return "the service is being removed";
    default: break;
    }
    // Codes known to SystemMessageText can still end here: ERROR_MORE_DATA has a Windows sentence
    // but no case above, so it comes out as its number.
    if (err < 0)
        return "error " + std::to_string(code);
    return std::strerror(err);
}

} // namespace hd::win32

DWORD FormatMessageA(DWORD flags, LPCVOID, DWORD messageId, DWORD, LPSTR buffer, DWORD size, void*)
{
    // The source, language and argument parameters are unnamed because they have no effect.
    // ALLOCATE_BUFFER is refused since it would make `buffer` a pointer to a pointer, while the
    // code below writes characters straight into it.
    if (!(flags & FORMAT_MESSAGE_FROM_SYSTEM) || (flags & (FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_STRING)) ||
        !buffer) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const char* text = hd::win32::SystemMessageText(messageId);
    // Tested before the size, so an unknown code with a zero size reports ERROR_MR_MID_NOT_FOUND,
    // not ERROR_INSUFFICIENT_BUFFER.
    if (!*text) {
        SetLastError(ERROR_MR_MID_NOT_FOUND);
        return 0;
    }
    // Must precede the `size - 1` below, which would wrap to a huge unsigned value for 0 and
    // remove the limit on the copy.
    if (size == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    const std::string full = std::string(text) + "\r\n";
    // Text that does not fit is cut without an error. "Access is denied." with its line ending has
    // 19 characters; with size 10, n is 9, the buffer gets "Access is" and a NUL, and 9 is
    // returned.
    const std::size_t n = std::min<std::size_t>(full.size(), size - 1);
    std::memcpy(buffer, full.data(), n);
    buffer[n] = '\0';
    return static_cast<DWORD>(n);
}

/*
 * Holds one last-error value per thread and translates errno values into the codes stored there.
 * ErrorFromErrno only returns the code; the caller must pass it to SetLastError.
 */
#include "platform/win32/LastError.h"

#include <cerrno>

namespace {
thread_local DWORD t_lastError = ERROR_SUCCESS;
}

DWORD GetLastError() { return t_lastError; }

void SetLastError(DWORD code) { t_lastError = code; }

namespace hd::win32 {

DWORD ErrorFromErrno(int err)
{
    switch (err) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    // Both kinds of refusal collapse into one code, so the original errno cannot be recovered from
    // the result.
    case EACCES:
    case EPERM: return ERROR_ACCESS_DENIED;
    case EBADF: return ERROR_INVALID_HANDLE;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EEXIST: return ERROR_ALREADY_EXISTS;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case EPIPE: return ERROR_BROKEN_PIPE;
    case ECONNREFUSED: return ERROR_PIPE_BUSY;
    case ETIMEDOUT: return ERROR_SEM_TIMEOUT;
    case ENAMETOOLONG: return ERROR_INVALID_NAME;
    case ENOTSUP: return ERROR_NOT_SUPPORTED;
    case EBUSY: return ERROR_SHARING_VIOLATION;
    // An errno without a case becomes a general failure, never success.
    default: return ERROR_GEN_FAILURE;
    }
}

} // namespace hd::win32

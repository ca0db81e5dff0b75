/*
 * Routes a control request from a handle to the device object behind it, and makes plain reads and
 * writes fail for devices that do not override them.
 */
#include "platform/win32/DeviceIo.h"

#include "platform/win32/LastError.h"

namespace hd::win32 {

BOOL DeviceIoObject::Read(void*, DWORD, DWORD* read)
{
    if (read)
        *read = 0;
    SetLastError(ERROR_INVALID_FUNCTION);
    return FALSE;
}

BOOL DeviceIoObject::Write(const void*, DWORD, DWORD* written)
{
    if (written)
        *written = 0;
    SetLastError(ERROR_INVALID_FUNCTION);
    return FALSE;
}

} // namespace hd::win32

BOOL DeviceIoControl(HANDLE device, DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize,
                     LPDWORD returned, LPOVERLAPPED)
{
    // Cleared first, so that the early failures below report 0 bytes.
    if (returned)
        *returned = 0;
    auto object = hd::win32::HandleObject<hd::win32::IoObject>(device);
    if (!object)
        return FALSE;
    // The handle may lead to an IoObject that takes no control codes.
    auto dev = std::dynamic_pointer_cast<hd::win32::DeviceIoObject>(object);
    if (!dev) {
        SetLastError(ERROR_INVALID_FUNCTION);
        return FALSE;
    }
    DWORD done = 0;
    const BOOL ok = dev->IoControl(code, in, inSize, out, outSize, &done);
    if (returned)
        *returned = done;
    return ok;
}

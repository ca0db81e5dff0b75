#pragma once
// Device control on kernel handles: DeviceIoControl hands a control code with an
// input and an output buffer to the device object behind the handle.
#include "platform/win32/FileIo.h"

namespace hd::win32 {

// A device that answers control codes. IoControl sets the last error and
// returns FALSE when the request fails.
class DeviceIoObject : public IoObject {
public:
    virtual BOOL IoControl(DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, DWORD* returned) = 0;
    // Devices are not streams unless they say so.
    BOOL Read(void*, DWORD, DWORD* read) override;
    BOOL Write(const void*, DWORD, DWORD* written) override;
};

} // namespace hd::win32

BOOL DeviceIoControl(HANDLE device, DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize,
                     LPDWORD returned, LPOVERLAPPED overlapped);

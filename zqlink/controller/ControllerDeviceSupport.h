#pragma once
// What the controller device's parts share: reporting into the caller's status
// handle, reading a record, and the device table's bounds (private to
// zqlink/controller).
#include "zqlink/controller/ControllerDevice.h"
#include "zqlink/controller/ControllerCommandError.h"

#include <new>

namespace controller_device {

inline void Report(MOStatusHandle& status, MOStatus* s)
{
    if (s)
        status.Set(s);
}

inline void ReportSystem(MOStatusHandle& status, DWORD code, const char* text)
{
    Report(status, new (std::nothrow) MOStatus(kMOStatusSystem, static_cast<int>(code), FNCString(text)));
}

inline bool Report(const CommandOutcome& outcome, MOStatusHandle& status)
{
    ReportCommandOutcome(outcome, status);
    return outcome.Ok();
}

template <typename Record>
bool ReadRecord(HANDLE port, std::uint8_t opcode, const CommandParams& params, Record& destination,
                MOStatusHandle& status)
{
    return Report(ExecuteRead(port, opcode, params, destination.Data(), Record::kSize), status);
}

inline bool ValidSlot(int channel, int target)
{
    return channel >= 0 && channel < kDeviceChannels && target >= 0 && target < kDeviceTargets;
}

} // namespace controller_device

#include "eventwarden/EventWarden.h"

namespace warden {

// The agent monitor and the SNMP trap intake are not built yet: their slots
// stay empty.
HANDLE StartAgentMonitorThread(HANDLE)
{
    return nullptr;
}

HANDLE StartSnmpTrapThread(HANDLE)
{
    return nullptr;
}

void EndSnmpTrapThread() {}

} // namespace warden

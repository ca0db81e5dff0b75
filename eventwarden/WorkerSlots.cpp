#include "eventwarden/EventWarden.h"

namespace warden {

// The agent monitor is not built yet: its slot stays empty.
HANDLE StartAgentMonitorThread(HANDLE)
{
    return nullptr;
}

} // namespace warden

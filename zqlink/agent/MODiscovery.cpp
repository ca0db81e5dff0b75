/*
 * Probes numbered SCSI port names in ascending order and builds a controller server on each one
 * that opens, recording one entry per port whether or not its controller came up.
 */
#include "zqlink/agent/MODiscovery.h"

#include "platform/scsi/ScsiPort.h"
#include "platform/win32/FileIo.h"
#include "zqlink/agent/MOFactory.h"

#include <cstdio>

std::vector<DiscoveredPort> DiscoverControllers(CMOObject* agent, int maxPorts)
{
    std::vector<DiscoveredPort> found;
    for (int port = 0; port < maxPorts; ++port) {
        char name[32];
        std::snprintf(name, sizeof name, "\\\\.\\scsi%d:", port);
        // The first port that does not exist ends the scan.
        HANDLE probe = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (probe == INVALID_HANDLE_VALUE)
            break;
        // Share mode 0 bars a second open, so the probe must be closed before a controller is
        // built on the same name.
        CloseHandle(probe);
        DiscoveredPort entry;
        entry.port = port;
        MOStatusHandle status;
        entry.controller = CreateController(name, agent, status);
        if (!entry.controller && status.Get())
            entry.failure = status.Get()->GetMessage();
        found.push_back(entry);
    }
    return found;
}

#pragma once
// Controller discovery on the host: the SCSI ports "\\.\scsi0:", "\\.\scsi1:",
// ... in order, until the first port that does not exist; a controller server
// for each port whose controller opens. Unsupported controllers are kept too
// (they have no children and IsSupported answers 0).
#include "foundation/FNRef.h"
#include "zqlink/agent/MOServers.h"

#include <vector>

struct DiscoveredPort {
    int port = 0;
    FNRef<CMOSocketControllerServer> controller; // the caller's reference; null when it failed
    FNCString failure; // the status's message when it failed
};

// The controllers are added to the result, each with a reference for the
// caller (who keeps them by keeping the entries). Ports up to
// maxPorts - 1 are tried.
std::vector<DiscoveredPort> DiscoverControllers(CMOObject* agent, int maxPorts = 16);

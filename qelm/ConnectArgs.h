#pragma once
// The "-d host [subsystem]" groups of the console's command line.
#include <optional>
#include <string>
#include <vector>

namespace qelm {

struct ConnectRequest {
    std::string host;
    std::string subsystem; // empty when none was named
};

// Cuts the command line into its connection requests. Reading stops at the
// first word that is not the switch, at a switch with nothing after it, and at
// a host that cannot be resolved (later groups are not read).
std::vector<ConnectRequest> ParseConnectRequests(const std::string& commandLine);

} // namespace qelm

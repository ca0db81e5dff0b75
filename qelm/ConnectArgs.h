#pragma once
// The "-d host [subsystem]" groups of the console's command line.
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qelm {

struct ConnectRequest {
    std::string host;
    std::string subsystem; // empty when none was named
};

// Whether a host's name or address is known to the resolver (a look-up that
// may wait on the network).
bool HostResolves(const std::string& host);

// Cuts the command line into its connection requests. Reading stops at the
// first word that is not the switch, at a switch with nothing after it, and at
// a host that `resolves` does not know (later groups are not read).
std::vector<ConnectRequest> ParseConnectRequests(const std::string& commandLine,
                                                 const std::function<bool(const std::string&)>& resolves = HostResolves);

} // namespace qelm

#pragma once
// CMOLocalAgent: the agent of this host. It discovers the host's controllers
// ("\\.\scsi0:", "\\.\scsi1:", ... until the first port that does not exist),
// keeps each with a reference of its own and lists it among its controllers; the
// controllers go when the agent goes.
#include "zqlink/agent/MODiscovery.h"
#include "zqlink/model/MOAgent.h"

#include <cstdint>
#include <vector>

class CMOLocalAgent : public CMOAgent {
public:
    CMOLocalAgent();
    // Releases the controllers it discovered.
    ~CMOLocalAgent() override;

    // Discovers the host's controllers once; later calls change nothing.
    // Returns what each port gave (failures with their message).
    const std::vector<DiscoveredPort>& DiscoverLocalControllers(int maxPorts = 16);
    std::size_t LocalControllerCount() const { return kept_.size(); }

protected:
    // Releases the kept controllers and empties the list.
    void ReleaseLocalControllers();

    // The agent's threads and descriptors (the trap generator, the event
    // forwarder and their like) keep their state here.
    std::uint32_t stateWords_[6] = {};

private:
    bool discovered_ = false;
    std::vector<DiscoveredPort> ports_;
    std::vector<FNRef<CMOSocketControllerServer>> kept_;
};

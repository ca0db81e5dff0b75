/*
 * Ties the discovered controllers to the agent's lifetime: they are found once, kept and listed,
 * and given back before the output threads stop.
 */
#include "zqlink/agent/MOLocalAgent.h"

#include "zqlink/agent/EventForwarderThread.h"
#include "zqlink/agent/TrapGeneratorThread.h"

CMOLocalAgent::CMOLocalAgent() = default;

CMOLocalAgent::~CMOLocalAgent()
{
    ReleaseLocalControllers();
    StopOutputs();
}

const std::vector<DiscoveredPort>& CMOLocalAgent::DiscoverLocalControllers(int maxPorts)
{
    if (discovered_)
        return ports_;
    // Set before the scan, so a scan that finds nothing is not repeated either.
    discovered_ = true;
    ports_ = DiscoverControllers(this, maxPorts);
    LockGuard guard(GetLock());
    for (DiscoveredPort& port : ports_) {
        if (!port.controller)
            continue;
        kept_.push_back(port.controller); // the agent's own reference
        AddController(port.controller.Get());
    }
    return ports_;
}

void CMOLocalAgent::ReleaseLocalControllers()
{
    std::vector<FNRef<CMOSocketControllerServer>> kept;
    std::vector<DiscoveredPort> ports;
    {
        LockGuard guard(GetLock());
        // Swapping empties the members under the lock, while the references live on in the locals
        // until it is released.
        kept.swap(kept_);
        for (const FNRef<CMOSocketControllerServer>& controller : kept)
            RemoveController(controller.Get());
        ports.swap(ports_);
    }
    // The references go outside the lock: the last one deletes the controller.
    ports.clear();
    kept.clear();
}

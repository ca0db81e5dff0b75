#pragma once
// CMOLocalAgent: the agent of this host. It discovers the host's controllers
// ("\\.\scsi0:", "\\.\scsi1:", ... until the first port that does not exist),
// keeps each with a reference of its own and lists it among its controllers; the
// controllers go when the agent goes.
//
// Its outputs, the SNMP trap thread and the event forwarder, are started by
// the agent program (MOAgentOutputs.cpp); they stop and are joined when the
// agent goes, after its controllers.
#include "zqlink/agent/MODiscovery.h"
#include "zqlink/model/MOAgent.h"

#include <cstdint>
#include <memory>
#include <vector>

class EventForwarderThread;
class TrapGeneratorThread;

class CMOLocalAgent : public CMOAgent {
public:
    CMOLocalAgent();
    // Releases the controllers it discovered.
    ~CMOLocalAgent() override;

    // Discovers the host's controllers once; later calls change nothing.
    // Returns what each port gave (failures with their message).
    const std::vector<DiscoveredPort>& DiscoverLocalControllers(int maxPorts = 16);
    std::size_t LocalControllerCount() const { return kept_.size(); }

    // Start the trap thread and the event forwarder, once each (a later call
    // answers whether it runs). A failure leaves a status of category 6 with
    // its reason in the handle, and false.
    bool StartTrapGenerator(MOStatusHandle& status);
    bool StartEventForwarder(MOStatusHandle& status);
    // The running threads, or null.
    TrapGeneratorThread* GetTrapGenerator() const { return trapGenerator_.get(); }
    EventForwarderThread* GetEventForwarder() const { return eventForwarder_.get(); }
    // Stops and joins both threads and drops them.
    void StopOutputs();

protected:
    // Releases the kept controllers and empties the list.
    void ReleaseLocalControllers();

private:
    bool discovered_ = false;
    std::vector<DiscoveredPort> ports_;
    std::vector<FNRef<CMOSocketControllerServer>> kept_;
    std::unique_ptr<TrapGeneratorThread> trapGenerator_;
    std::unique_ptr<EventForwarderThread> eventForwarder_;
};

// The agent's outputs: its SNMP trap thread and its event forwarder.
#include "zqlink/agent/EventForwarderThread.h"
#include "zqlink/agent/MOLocalAgent.h"
#include "zqlink/agent/TrapGeneratorThread.h"

namespace {

// Makes the thread with an empty status and starts it only when the status
// stayed empty; otherwise the status goes to the caller and the thread goes.
template <class Thread>
bool StartOutput(std::unique_ptr<Thread>& slot, MOStatusHandle& status)
{
    if (slot)
        return slot->IsRunning();
    MOStatusHandle made;
    auto thread = std::make_unique<Thread>(made);
    if (made.HasError()) {
        status.Set(made.Detach());
        return false;
    }
    if (!thread->Start()) {
        status.Set(new MOStatus(kMOStatusSystem, 0, FNCString("Unable to start the thread")));
        return false;
    }
    slot = std::move(thread);
    return true;
}

} // namespace

bool CMOLocalAgent::StartTrapGenerator(MOStatusHandle& status) { return StartOutput(trapGenerator_, status); }

bool CMOLocalAgent::StartEventForwarder(MOStatusHandle& status) { return StartOutput(eventForwarder_, status); }

void CMOLocalAgent::StopOutputs()
{
    if (trapGenerator_)
        trapGenerator_->Stop();
    if (eventForwarder_)
        eventForwarder_->Stop();
    trapGenerator_.reset();
    eventForwarder_.reset();
}

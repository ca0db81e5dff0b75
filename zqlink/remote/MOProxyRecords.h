#pragma once
// What the proxies' record readers share: reading a byte sent as a 32-bit
// value and the counts of a record, finding the objects a record names among
// the agent proxy's objects, and restoring a child in place or building it.
#include "foundation/PortableStream.h"
#include "zqlink/remote/MOAgentProxy.h"
#include "zqlink/remote/MOProxies.h"

// A byte sent as an unsigned 32-bit value: its low 8 bits.
bool GetByteWord(PortableTextInStream& in, std::uint8_t& value);
// An unsigned count.
bool GetCount(PortableTextInStream& in, std::uint32_t& count);
// A count sent signed: a negative one fails the stream.
bool GetSignedCount(PortableTextInStream& in, std::uint32_t& count);

// Queues an event on a controller proxy (nothing for another controller).
void QueueOn(CMOController* controller, const MOQueuedEvent& event);

// Lists a new proxy with its agent proxy under the address and hands it to
// the agent proxy's keeping; and takes it out again.
void RegisterProxy(CMOObject& proxy, CMOSocketAgentProxy* agent, const MOObjectAddress& address);
void UnregisterProxy(CMOObject& proxy, CMOSocketAgentProxy* agent);

// The object of the kind `Kind` that the agent proxy holds under the address
// text; null when it holds none or one of another kind.
template <class Kind>
Kind* LookUpProxy(CMOSocketAgentProxy* agent, const FNCString& text)
{
    if (!agent)
        return nullptr;
    CMOObject* found = agent->FindObject(MOObjectAddress(text));
    Kind* kind = MOCast<Kind>(found);
    if (found)
        found->Release();
    return kind;
}

// Reads a child's address and its record: a child the agent proxy holds reads
// its record in place, any other address gets a new proxy of the kind. An
// address of an object of another kind fails the stream. Null when the
// address could not be read.
template <class Proxy>
Proxy* RestoreChild(CMOSocketAgentProxy* agent, PortableTextInStream& in)
{
    FNCString text;
    if (!ReadString(in, text) || !agent)
        return nullptr;
    CMOObject* found = agent->FindObject(MOObjectAddress(text));
    if (found) {
        Proxy* proxy = MOCast<Proxy>(found);
        found->Release();
        if (!proxy) {
            in.MarkFailed();
            return nullptr;
        }
        proxy->ReadFields(in);
        return proxy;
    }
    return new Proxy(agent, in, text);
}

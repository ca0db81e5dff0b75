#pragma once
// What the proxies' record readers share: reading a byte sent as a 32-bit
// value and the counts of a record, finding the objects a record names among
// the agent proxy's objects, restoring a child in place or building it; and
// the shapes of their remote operations.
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

// Reads the children of one list: the count, then each child restored in
// place or built; the list is rebuilt in the order read. False when the count
// could not be read (the list is left as it was).
template <class Proxy, class List>
bool ReadChildren(CMOSocketAgentProxy* agent, PortableTextInStream& in, List& list)
{
    std::uint32_t count = 0;
    if (!GetCount(in, count))
        return false;
    list.Clear();
    for (std::uint32_t i = 0; i < count && in.Good(); ++i) {
        Proxy* child = RestoreChild<Proxy>(agent, in);
        if (child && !list.ContainsSame(child))
            list.Append(child);
    }
    return true;
}

template <class Kind, int TypeId>
bool CMOSocketProxyOf<Kind, TypeId>::ReadRecordHead(PortableTextInStream& in, std::int32_t& present)
{
    this->SetValid(1);
    this->eventDate_.RestoreFrom(in);
    this->eventTime_.RestoreFrom(in);
    present = 0;
    if (!in.Get(present))
        return false;
    this->populated_ = present != 0;
    return true;
}

// ---- the shapes of the remote operations ----

// One value of an answer: an integer as sent, a byte sent as a 32-bit value,
// one character, a string.
template <class T>
bool ReadAnswer(PortableTextInStream& in, T& value)
{
    return static_cast<bool>(in.Get(value));
}
inline bool ReadAnswer(PortableTextInStream& in, std::uint8_t& value) { return GetByteWord(in, value); }
inline bool ReadAnswer(PortableTextInStream& in, char& value) { return static_cast<bool>(in.GetChar(value)); }
inline bool ReadAnswer(PortableTextInStream& in, FNCString& value) { return static_cast<bool>(ReadString(in, value)); }

// One argument of a request, in the same forms.
template <class T>
void PutArgument(PortableTextOutStream& out, const T& value)
{
    out.Put(value);
}
inline void PutArgument(PortableTextOutStream& out, std::uint8_t value) { out.Put(static_cast<std::uint32_t>(value)); }
inline void PutArgument(PortableTextOutStream& out, char value) { out.PutChar(value); }

// A remote operation of `target` that answers one value: the request with
// `code` and what `write` puts (nothing when empty), the answer read into
// `answer`. False when there is no agent proxy or the operation failed (the
// status says why).
template <class Answer>
bool CallForAnswer(CMOSocketAgentProxy* agent, CMOObject& target, std::uint32_t code, CMOController* lockOn,
                   MOStatusHandle& status, Answer& answer, const CMOSocketAgentProxy::Writer& write = nullptr)
{
    return agent && agent->Call(target, code, lockOn, status, write,
                                [&](PortableTextInStream& in, MOStatusHandle&) { ReadAnswer(in, answer); });
}

// The same, answering the value itself: an empty one when it failed.
template <class Answer>
Answer RemoteAnswer(CMOSocketAgentProxy* agent, CMOObject& target, std::uint32_t code, CMOController* lockOn,
                    MOStatusHandle& status, const CMOSocketAgentProxy::Writer& write = nullptr)
{
    Answer answer{};
    return CallForAnswer(agent, target, code, lockOn, status, answer, write) ? answer : Answer{};
}

// A setter: sends `value` and answers the agent's value; when it failed, the
// value held, read under the access lock.
template <class T, class Held>
T RemoteSet(CMOSocketAgentProxy* agent, CMOObject& target, std::uint32_t code, CMOController* lockOn, T value,
            const Held& held, MOStatusHandle& status)
{
    T answer{};
    if (CallForAnswer(agent, target, code, lockOn, status, answer,
                      [&](PortableTextOutStream& out) { PutArgument(out, value); }))
        return answer;
    ObjectLock lock(lockOn);
    return static_cast<T>(held);
}

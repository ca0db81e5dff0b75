/*
 * Implements what the managed objects share: a reference count that can end in self-deletion, an
 * optional address, an owner link and the opening of each serialised record. A mutex guards the
 * count and the dying flag, while address, owner and validity are accessed without it. Save and
 * Restore lead to the virtual WriteFields and ReadFields, which derived classes extend. A
 * per-thread switch makes records complete regardless of their present flag.
 */
#include "zqlink/model/MOObject.h"

#include "foundation/PortableStream.h"
#include "zqlink/model/MOObjectRegistry.h"

namespace {
// Per thread: the agent writes whole records for one client's request while
// another thread writes a change notice of the same objects.
thread_local bool tFullSerialisation = false;
} // namespace

void MOSetFullSerialisation(bool on) { tFullSerialisation = on; }
bool MOFullSerialisation() { return tFullSerialisation; }

// Remembers the earlier value and does not assume it was off, so leaving a nested scope keeps the
// outer one in force.
MOFullSerialisationScope::MOFullSerialisationScope() : previous_(tFullSerialisation) { tFullSerialisation = true; }

MOFullSerialisationScope::~MOFullSerialisationScope() { tFullSerialisation = previous_; }

CMOObject::CMOObject(CMOObject* owner) : owner_(owner) {}

CMOObject::~CMOObject()
{
    // The list is copied under the lock and walked after it is released: the mutex is not
    // recursive, so a registry calling back into TryAddRef from Remove would otherwise block on
    // its own thread.
    std::vector<MOObjectRegistry*> registries;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        dying_ = true; // no finder takes it from here on
        registries = registries_;
    }
    for (MOObjectRegistry* registry : registries)
        registry->Remove(this);
}

PortableTextInStream& CMOObject::Restore(PortableTextInStream& in) { return ReadFields(in); }

PortableTextOutStream& CMOObject::Save(PortableTextOutStream& out) { return WriteFields(out); }

PortableTextInStream& CMOObject::ReadFields(PortableTextInStream& in)
{
    MOObjectAddress address;
    // When no address is read, the one the object already had stays in place.
    if (ReadObjectAddress(in, address)) {
        address_ = address;
        hasAddress_ = true;
    }
    return in;
}

PortableTextOutStream& CMOObject::WriteFields(PortableTextOutStream& out) { return WriteOwnAddress(out); }

PortableTextOutStream& CMOObject::WriteOwnAddress(PortableTextOutStream& out) const
{
    return WriteObjectAddress(out, hasAddress_ ? &address_ : nullptr);
}

bool CMOObject::WriteRecordHead(PortableTextOutStream& out, const CalendarDate& eventDate,
                                const ClockTime& eventTime, std::uint32_t populated) const
{
    WriteOwnAddress(out);
    eventDate.SaveOn(out);
    eventTime.SaveOn(out);
    const bool full = MOFullSerialisation();
    // The flag written and the value returned agree, so the flag tells a reader whether fields
    // follow. With populated 0, full serialisation writes 1 and returns true; otherwise 0 is
    // written and false returned.
    out.Put(static_cast<std::int32_t>(full ? 1u : populated));
    return full || populated;
}

std::int32_t CMOObject::AddRef()
{
    std::lock_guard<std::mutex> guard(mutex_);
    // Marks the object as managed by its count. Only then may Release delete it.
    held_ = true;
    return ++refs_;
}

// For finders that hold a pointer but no reference yet. It does not set held_, so an object that
// has only ever been taken this way survives its count returning to 0.
bool CMOObject::TryAddRef()
{
    std::lock_guard<std::mutex> guard(mutex_);
    if (dying_)
        return false;
    ++refs_;
    return true;
}

std::int32_t CMOObject::Release()
{
    std::int32_t left;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // Also covers a Release made while destruction is under way, which would otherwise delete
        // a second time.
        if (refs_ <= 0 || dying_)
            return 0; // no reference to give back
        left = --refs_;
        // Marking it dying in the same locked step as the drop to 0 keeps TryAddRef from reviving
        // it before the delete.
        if (left == 0 && held_)
            dying_ = true;
        else
            return left;
    }
    // Must run after the guard is gone, because the destructor locks the same mutex and then
    // destroys it. From here only the local left may be used.
    delete this;
    return left;
}

std::int32_t CMOObject::RefCount() const
{
    std::lock_guard<std::mutex> guard(mutex_);
    return refs_;
}

FNCString CMOObject::GetServerTypeName() const { return hasAddress_ ? address_.GetServerTypeName() : FNCString(); }

FNCString CMOObject::GetSystemName() const { return hasAddress_ ? address_.GetSystemName() : FNCString(); }

FNCString CMOObject::GetObjectName() const { return hasAddress_ ? address_.GetObjectName() : FNCString(); }

// Stores the bare pointer without taking a reference, so the owner is not kept alive by it.
void CMOObject::SetOwner(CMOObject* owner) { owner_ = owner; }

CMOObject* CMOObject::GetOwner() const { return owner_; }

FNCString CMOObject::GetAddressText() const { return hasAddress_ ? address_.Text() : FNCString(); }

void CMOObject::SetValid(std::int32_t valid) { valid_ = valid; }

std::int32_t CMOObject::IsValid() const { return valid_; }

CMOObject* CMOObject::CastTo(int typeId) { return typeId == kTypeId ? this : nullptr; }

int CMOObject::GetTypeId() const { return kTypeId; }

void CMOObject::SetAddress(const MOObjectAddress* address)
{
    if (address) {
        address_ = *address;
        hasAddress_ = true;
    } else {
        address_ = MOObjectAddress();
        hasAddress_ = false;
    }
}

// Points into the object itself: it is valid only while the object lives, and SetAddress or
// ReadFields changes what it shows.
const MOObjectAddress* CMOObject::GetAddress() const { return hasAddress_ ? &address_ : nullptr; }

PortableTextOutStream& WriteReferenceAddress(PortableTextOutStream& out, const CMOObject* object)
{
    return WriteObjectAddress(out, object ? object->GetAddress() : nullptr);
}

PortableTextOutStream& WriteObjectFields(PortableTextOutStream& out, CMOObject& object)
{
    return object.WriteFields(out);
}

// Writes the full record, just as WriteObjectFields does; for the address alone, use
// WriteReferenceAddress.
PortableTextOutStream& WriteObjectRef(PortableTextOutStream& out, CMOObject& object)
{
    return object.WriteFields(out);
}

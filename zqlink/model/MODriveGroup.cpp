/*
 * Keeps a drive group's physical devices and partitions, and hands out, searches and serialises
 * both lists. Fields read through Access give an error value when the check fails, whereas the
 * lists and event times are copied out even then. Either way a proxy is read under the lock of
 * accessController_, while controller_ is the one whose address goes into the record.
 */
#include "zqlink/model/MODriveGroup.h"

#include "foundation/PortableStream.h"
#include "zqlink/model/MOAccess.h"
#include "zqlink/model/MOPartition.h"
#include "zqlink/model/MOPhyDevice.h"

#include <iostream>

CMODriveGroup::CMODriveGroup(CMOObject* owner) : MOTyped(owner) {}

CMODriveGroup::~CMODriveGroup() = default;

template <class T, class F>
T CMODriveGroup::Access(MOStatusHandle& status, T error, F read)
{
    return MOAccess(*this, status, kProxyTypeId, accessController_, error, read);
}

MO_FIELD_GETTER(CMODriveGroup, FNCString, GetName, FNCString(), name_)
MO_FIELD_GETTER(CMODriveGroup, std::uint32_t, GetPhyDeviceCount, 0u, static_cast<std::uint32_t>(phyDevices_.Entries()))

CMOPartitionList CMODriveGroup::GetPartitions(MOStatusHandle& s)
{
    // The copy is given on every path; a proxy's is taken under its lock.
    MOCheck(*this, s);
    // For a non-proxy the lock gets null and holds nothing. The returned copy is built before the
    // lock's destructor runs.
    ObjectLock lock(GetTypeId() == kProxyTypeId ? accessController_ : nullptr);
    return partitions_;
}

CMOPhyDeviceList CMODriveGroup::GetPhyDevices(MOStatusHandle& s)
{
    MOCheck(*this, s);
    ObjectLock lock(GetTypeId() == kProxyTypeId ? accessController_ : nullptr);
    return phyDevices_;
}

void CMODriveGroup::AddPartition(CMOPartition* partition, MOStatusHandle& s)
{
    // The check runs first, so an invalid group is reported even for a null partition, which is
    // otherwise ignored.
    if (MOCheck(*this, s) && partition)
        partitions_.Append(partition);
}

void CMODriveGroup::RemovePartition(CMOPartition* partition, MOStatusHandle& s)
{
    if (!MOCheck(*this, s) || !partition)
        return;
    // A separate handle keeps a failed number lookup out of the caller's status; matching then
    // rests on the pointer alone.
    MOStatusHandle local;
    const std::uint32_t number = partition->GetNumber(local);
    for (FNSize i = 0; i < partitions_.Entries(); ++i) {
        CMOPartition* p = partitions_.At(i);
        MOStatusHandle each;
        // Another object with the same number also matches: in a list numbered 1, 2, 3, a
        // partition numbered 2 removes index 1. GetNumber must run before its handle is tested,
        // and only the first match goes.
        if (p == partition || (p && local.IsEmpty() && p->GetNumber(each) == number && each.IsEmpty())) {
            partitions_.RemoveAt(i);
            return;
        }
    }
}

MO_FIELD_GETTER(CMODriveGroup, CMOController*, GetController, nullptr, controller_)
MO_FIELD_GETTER(CMODriveGroup, CMOController*, GetAccessController, nullptr, accessController_)
MO_FIELD_GETTER(CMODriveGroup, std::uint32_t, GetValueA, 0u, valueA_)
MO_FIELD_GETTER(CMODriveGroup, std::uint32_t, GetValueB, 0u, valueB_)

bool CMODriveGroup::ContainsSame(CMOPhyDevice* device, MOStatusHandle& s)
{
    if (!device)
        return false;
    // An error also gives false, so only the status tells it from a device that was not found.
    return Access(s, false, [&] {
        for (CMOPhyDevice* d : phyDevices_)
            if (d && (d == device || d->IsSameDevice(*device)))
                return true;
        return false;
    });
}

ClockTime CMODriveGroup::GetEventTime(MOStatusHandle& s)
{
    MOCheck(*this, s);
    ObjectLock lock(GetTypeId() == kProxyTypeId ? accessController_ : nullptr);
    return eventTime_;
}

CalendarDate CMODriveGroup::GetEventDate(MOStatusHandle& s)
{
    MOCheck(*this, s);
    ObjectLock lock(GetTypeId() == kProxyTypeId ? accessController_ : nullptr);
    return eventDate_;
}

PortableTextOutStream& CMODriveGroup::WriteFields(PortableTextOutStream& out)
{
    if (WriteRecordHead(out, eventDate_, eventTime_, populated_)) {
        WriteString(out, name_);
        out.Put(valueA_).Put(valueB_);
        WriteReferenceAddress(out, controller_);
    }
    // Both lists go out even when the head reports the group as not present; each count tells the
    // reader how many records follow.
    out.Put(static_cast<std::uint32_t>(phyDevices_.Entries()));
    for (CMOPhyDevice* d : phyDevices_)
        WriteObjectFields(out, *d);
    out.Put(static_cast<std::uint32_t>(partitions_.Entries()));
    for (CMOPartition* p : partitions_)
        WriteObjectFields(out, *p);
    return out;
}

void CMODriveGroup::Dump() { Dump(std::cout); }

void CMODriveGroup::Dump(std::ostream& os)
{
    os << "Drive Group : " << name_ << std::endl;
    os << "Associated physical devices " << std::endl;
    for (CMOPhyDevice* d : phyDevices_)
        if (d)
            d->Dump(os);
    os << "Associated partitions \n";
    for (CMOPartition* p : partitions_)
        if (p)
            p->Dump(os);
}

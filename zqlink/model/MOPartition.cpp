#include "zqlink/model/MOPartition.h"

#include "foundation/PortableStream.h"
#include "zqlink/model/MOAccess.h"
#include "zqlink/model/MODriveGroup.h"
#include "zqlink/model/MOLogDrive.h"

#include <iostream>

CMOPartition::CMOPartition(CMOObject* owner) : CMOObject(owner) {}

CMOPartition::~CMOPartition() = default;

CMOObject* CMOPartition::CastTo(int typeId) { return typeId == kTypeId ? this : CMOObject::CastTo(typeId); }

int CMOPartition::GetTypeId() const { return kTypeId; }

template <class T, class F>
T CMOPartition::Access(MOStatusHandle& status, T error, F read)
{
    return MOAccess(*this, status, kProxyTypeId, controller_, error, read);
}

std::uint32_t CMOPartition::GetNumber(MOStatusHandle& s) { return Access(s, 0u, [&] { return number_; }); }

std::uint32_t CMOPartition::GetSize(MOStatusHandle& s) { return Access(s, 0u, [&] { return size_; }); }

std::uint32_t CMOPartition::GetOffset(MOStatusHandle& s) { return Access(s, 0u, [&] { return offset_; }); }

CMOController* CMOPartition::GetController(MOStatusHandle& s)
{
    return Access(s, static_cast<CMOController*>(nullptr), [&] { return controller_; });
}

CMODriveGroup* CMOPartition::GetDriveGroup(MOStatusHandle& s)
{
    return Access(s, static_cast<CMODriveGroup*>(nullptr), [&] { return driveGroup_; });
}

void CMOPartition::SetLogDrive(CMOLogDrive* drive, MOStatusHandle& s)
{
    Access(s, 0, [&] {
        logDrive_ = drive;
        return 0;
    });
}

CMOLogDrive* CMOPartition::GetLogDrive(MOStatusHandle& s)
{
    return Access(s, static_cast<CMOLogDrive*>(nullptr), [&] { return logDrive_; });
}

ClockTime CMOPartition::GetEventTime(MOStatusHandle& s)
{
    return Access(s, ClockTime(0u), [&] { return eventTime_; });
}

CalendarDate CMOPartition::GetEventDate(MOStatusHandle& s)
{
    return Access(s, CalendarDate(0u), [&] { return eventDate_; });
}

PortableTextOutStream& CMOPartition::WriteFields(PortableTextOutStream& out)
{
    WriteOwnAddress(out);
    eventDate_.SaveOn(out);
    eventTime_.SaveOn(out);
    const bool full = MOFullSerialisation();
    out.Put(static_cast<std::int32_t>(full ? 1u : populated_));
    if (!full && !populated_)
        return out;
    out.Put(number_).Put(size_).Put(offset_);
    WriteReferenceAddress(out, controller_);
    WriteReferenceAddress(out, driveGroup_);
    return WriteReferenceAddress(out, logDrive_);
}

void CMOPartition::Dump() { Dump(std::cout); }

void CMOPartition::Dump(std::ostream& os) { os << "Partition number : " << number_ << std::endl; }

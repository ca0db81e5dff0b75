/*
 * Serves the stored fields of a partition through status-checked getters and writes them as one
 * record. Getters and SetLogDrive go through Access, which names the proxy type and the controller
 * for MOAccess, whereas WriteFields and Dump read the members directly and report no status.
 */
#include "zqlink/model/MOPartition.h"

#include "foundation/PortableStream.h"
#include "zqlink/model/MOAccess.h"
#include "zqlink/model/MODriveGroup.h"
#include "zqlink/model/MOLogDrive.h"

#include <iostream>

CMOPartition::CMOPartition(CMOObject* owner) : MOTyped(owner) {}

CMOPartition::~CMOPartition() = default;

template <class T, class F>
T CMOPartition::Access(MOStatusHandle& status, T error, F read)
{
    return MOAccess(*this, status, kProxyTypeId, controller_, error, read);
}

MO_FIELD_GETTER(CMOPartition, std::uint32_t, GetNumber, 0u, number_)
MO_FIELD_GETTER(CMOPartition, std::uint32_t, GetSize, 0u, size_)
MO_FIELD_GETTER(CMOPartition, std::uint32_t, GetOffset, 0u, offset_)
MO_FIELD_GETTER(CMOPartition, CMOController*, GetController, nullptr, controller_)
MO_FIELD_GETTER(CMOPartition, CMODriveGroup*, GetDriveGroup, nullptr, driveGroup_)

void CMOPartition::SetLogDrive(CMOLogDrive* drive, MOStatusHandle& s)
{
    // Access must hand back a value, so the lambda returns a 0 that nobody reads. Passing a null
    // drive clears the link, and the record then carries the null address.
    Access(s, 0, [&] {
        logDrive_ = drive;
        return 0;
    });
}

MO_FIELD_GETTER(CMOPartition, CMOLogDrive*, GetLogDrive, nullptr, logDrive_)
MO_FIELD_GETTER(CMOPartition, ClockTime, GetEventTime, ClockTime(0u), eventTime_)
MO_FIELD_GETTER(CMOPartition, CalendarDate, GetEventDate, CalendarDate(0u), eventDate_)

PortableTextOutStream& CMOPartition::WriteFields(PortableTextOutStream& out)
{
    // Without full serialisation, an unfilled partition ends its record after the head.
    if (!WriteRecordHead(out, eventDate_, eventTime_, populated_))
        return out;
    out.Put(number_).Put(size_).Put(offset_);
    WriteReferenceAddress(out, controller_);
    WriteReferenceAddress(out, driveGroup_);
    return WriteReferenceAddress(out, logDrive_);
}

void CMOPartition::Dump() { Dump(std::cout); }

void CMOPartition::Dump(std::ostream& os) { os << "Partition number : " << number_ << std::endl; }

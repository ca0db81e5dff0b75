/*
 * Holds the common part of a logical drive: checked reads of its fields, the devices behind it,
 * the commands it currently offers, its serialised record and a text dump. Most getters are
 * generated and go through one access helper that yields a fixed error value on failure. The
 * composite methods build on those getters and share the caller's status handle across the calls,
 * while WriteFields and Dump read the members directly.
 */
#include "zqlink/model/MOLogDrive.h"

#include "foundation/PortableStream.h"
#include "zqlink/model/MOAccess.h"
#include "zqlink/model/MODriveGroup.h"
#include "zqlink/model/MOPartition.h"
#include "zqlink/model/MOPhyDevice.h"

#include <iostream>

const char* LogDriveStateName(std::int32_t state)
{
    // Indexed by LogDriveState, so the order must follow the enum. The value 6 that GetState gives
    // on error falls outside and yields null.
    static const char* const names[] = {"DriveDead",    "DriveDegraded",    "DriveOptimal",
                                        "DriveRebuild", "DriveParityCheck", "DriveInit"};
    return state >= 0 && state < 6 ? names[state] : nullptr;
}

CMOLogDrive::CMOLogDrive(CMOObject* owner) : MOTyped(owner) {}

CMOLogDrive::~CMOLogDrive() = default;

// Binds the object, its proxy type id and its access controller, so that a getter supplies only
// the error value and the read.
template <class T, class F>
T CMOLogDrive::Access(MOStatusHandle& status, T error, F read)
{
    return MOAccess(*this, status, kProxyTypeId, accessController_, error, read);
}

MO_FIELD_GETTER(CMOLogDrive, FNCString, GetName, FNCString(), name_)
MO_FIELD_GETTER(CMOLogDrive, FNCString, GetSecondText, FNCString(), secondText_)

std::uint32_t CMOLogDrive::GetNumber(MOStatusHandle&) { return number_; }

// The fourth argument is the result on error. Here 255 and 6 lie outside the valid codes, so a
// failed read cannot pass for a real level or state.
MO_FIELD_GETTER(CMOLogDrive, std::int32_t, GetRaidLevel, 255, raidLevel_)
MO_FIELD_GETTER(CMOLogDrive, std::int32_t, GetState, 6, state_)
MO_FIELD_GETTER(CMOLogDrive, std::uint32_t, GetSize, 0u, size_)
MO_FIELD_GETTER(CMOLogDrive, CMOPartitionList, GetPartitions, CMOPartitionList(), partitions_)

CMOPhyDeviceList CMOLogDrive::GetPhyDevices(MOStatusHandle& s)
{
    // Collects across partitions and skips devices already listed: two partitions on one group of
    // three devices give three entries, not six. The list holds pointers only, and the devices
    // stay owned elsewhere.
    CMOPhyDeviceList devices;
    CMOPartitionList partitions = GetPartitions(s);
    for (CMOPartition* p : partitions) {
        CMODriveGroup* group = p ? p->GetDriveGroup(s) : nullptr;
        if (!group)
            continue;
        for (CMOPhyDevice* d : group->GetPhyDevices(s))
            if (d && !devices.ContainsSame(d))
                devices.Append(d);
    }
    return devices;
}

MO_FIELD_GETTER(CMOLogDrive, CMOController*, GetController, nullptr, controller_)
MO_FIELD_GETTER(CMOLogDrive, CMOController*, GetAccessController, nullptr, accessController_)
MO_FIELD_GETTER(CMOLogDrive, std::int32_t, GetWriteMode, 1, writeMode_)
MO_FIELD_GETTER(CMOLogDrive, std::uint32_t, GetValueB, 0u, valueB_)
MO_FIELD_GETTER(CMOLogDrive, std::int32_t, GetValueA, 0, valueA_)
MO_FIELD_GETTER(CMOLogDrive, std::int32_t, GetInitStatus, 0, initStatus_)
MO_FIELD_GETTER(CMOLogDrive, std::uint32_t, GetUsedSpaceLevel, 0u, usedSpaceLevel_)
MO_FIELD_GETTER(CMOLogDrive, CalendarDate, GetEventDate, CalendarDate(0u), eventDate_)
MO_FIELD_GETTER(CMOLogDrive, ClockTime, GetEventTime, ClockTime(0u), eventTime_)

VirtualDiskCommandList CMOLogDrive::GetVirtualDiskCommands(MOStatusHandle& s)
{
    VirtualDiskCommandList commands;
    const std::int32_t state = GetState(s);
    // Commands are offered only in the optimal state; a degraded, rebuilding or initialising drive
    // gets an empty list.
    if (s.HasError() || state != DriveOptimal)
        return commands;
    const std::int32_t raid = GetRaidLevel(s);
    // Parity check is considered only for these RAID codes. The others, such as 0 and 7, skip the
    // scan and are offered initialisation alone.
    if (raid == 1 || raid == 5 || raid == 6 || raid == 8) {
        bool busy = false;
        CMOController* controller = GetController(s);
        if (controller) {
            // One drive of the controller in parity check or rebuild blocks a new parity check on
            // this one; a drive being initialised does not. An optimal RAID 5 drive gets 4 and 5
            // when the others are idle, but only 5 while a neighbour rebuilds.
            for (CMOLogDrive* d : controller->GetLogDrives(s)) {
                if (!d)
                    continue;
                const std::int32_t other = d->GetState(s);
                if (other == DriveParityCheck || other == DriveRebuild) {
                    busy = true;
                    break;
                }
            }
        }
        // A failure during the scan leaves it unknown whether a neighbour is busy, so nothing is
        // offered, not even initialisation.
        if (s.HasError())
            return commands;
        if (!busy)
            commands.Append(4);
    }
    commands.Append(5);
    return commands;
}

PortableTextOutStream& CMOLogDrive::WriteFields(PortableTextOutStream& out)
{
    // The order and signedness of these fields are the record's format, so a reader must change in
    // step. The head writes the present flag and returns whether the body follows it.
    if (WriteRecordHead(out, eventDate_, eventTime_, populated_)) {
        out.Put(number_);
        WriteString(out, name_);
        out.Put(static_cast<std::uint32_t>(raidLevel_)).Put(size_).Put(static_cast<std::uint32_t>(state_));
        out.Put(valueA_).Put(initStatus_);
        out.Put(std::uint32_t(rebuildProgress_)).Put(std::uint32_t(parityCheckProgress_)).Put(valueB_);
        out.Put(std::uint32_t(initProgress_)).Put(static_cast<std::uint32_t>(writeMode_)).Put(usedSpaceLevel_);
        // Only the address goes out, not the controller's own record.
        WriteReferenceAddress(out, controller_);
    }
    // Written outside the condition, so the partitions follow even when the drive's own fields are
    // left out.
    out.Put(static_cast<std::uint32_t>(partitions_.Entries()));
    for (CMOPartition* p : partitions_)
        WriteObjectFields(out, *p);
    return out;
}

void CMOLogDrive::Dump() { Dump(std::cout); }

void CMOLogDrive::Dump(std::ostream& os)
{
    os << "Logical Drive : " << number_ << std::endl;
    os << "Size : " << size_ << std::endl;
    os << "State : ";
    if (const char* word = LogDriveStateName(state_))
        os << word << ' ' << std::endl;
    os << "RAID : " << raidLevel_ << std::endl;
    os << "Associated partitions \n";
    for (CMOPartition* p : partitions_)
        if (p)
            p->Dump(os);
}

/*
 * Reads out a physical device's fields through status-checked getters, works out which logical
 * drives use it and which commands it can be given, and writes its record. The getters go through
 * Access and report errors in the caller's status handle. GetDeviceCommands builds on
 * GetLogDrives, which in turn walks from the controller down to the drive groups. WriteFields,
 * IsSameDevice and Dump read the members directly.
 */
#include "zqlink/model/MOPhyDevice.h"

#include "foundation/PortableStream.h"
#include "zqlink/model/MOAccess.h"
#include "zqlink/model/MODriveGroup.h"
#include "zqlink/model/MOLogDrive.h"
#include "zqlink/model/MOPartition.h"

#include <cstdio>
#include <iostream>

const char* PhyDeviceStateName(std::int32_t state)
{
    // The words stand in the order of PhyDeviceState and are indexed by its values, so a new state
    // needs its word at the same position and a higher bound below.
    static const char* const names[] = {"DeviceNoDevice",  "DeviceFailed",  "DeviceRemoved",  "DeviceReady",
                                        "DeviceOptimal",   "DeviceReadOnly", "DeviceHotSpare", "DeviceRebuild",
                                        "DeviceWriteOnly", "DeviceCritical", "Offline",        "DeviceUnknown"};
    return state >= 0 && state < 12 ? names[state] : nullptr;
}

CMOPhyDevice::CMOPhyDevice(CMOObject* owner) : MOTyped(owner) {}

CMOPhyDevice::~CMOPhyDevice() = default;

template <class T, class F>
T CMOPhyDevice::Access(MOStatusHandle& status, T error, F read)
{
    // The access goes by accessController_, not by the controller_ that GetController returns and
    // WriteFields records.
    return MOAccess(*this, status, kProxyTypeId, accessController_, error, read);
}

#define MO_DEVICE_GETTER(...) MO_FIELD_GETTER(CMOPhyDevice, __VA_ARGS__)

// The third argument is what a getter returns on error. For channel and target it is 255, because
// 0 is an ordinary value there.
MO_DEVICE_GETTER(std::uint8_t, GetChannel, 255, channel_)
MO_DEVICE_GETTER(std::uint8_t, GetTarget, 255, target_)
MO_DEVICE_GETTER(std::int32_t, GetState, DeviceUnknown, state_)
MO_DEVICE_GETTER(std::uint32_t, GetCapacity, 0, capacity_)
MO_DEVICE_GETTER(std::uint32_t, GetValueA, 0, valueA_)
MO_DEVICE_GETTER(std::uint32_t, GetDeviceType, 0, valueA_)
MO_DEVICE_GETTER(std::uint32_t, GetValueB, 0, valueB_)
MO_DEVICE_GETTER(std::uint32_t, GetSectorSize, 0, sectorSize_)
MO_DEVICE_GETTER(FNCString, GetVendorId, FNCString(), vendorId_)
MO_DEVICE_GETTER(FNCString, GetProductId, FNCString(), productId_)
MO_DEVICE_GETTER(FNCString, GetInquiryText3, FNCString(), inquiry3_)
MO_DEVICE_GETTER(FNCString, GetProductRevision, FNCString(), productRevision_)
MO_DEVICE_GETTER(FNCString, GetHardwareRevision, FNCString(), inquiry5_)
MO_DEVICE_GETTER(std::uint32_t, GetHardErrorCount, 0, hardErrors_)
MO_DEVICE_GETTER(std::uint32_t, GetSoftErrorCount, 0, softErrors_)
MO_DEVICE_GETTER(std::uint32_t, GetParityErrorCount, 0, parityErrors_)
MO_DEVICE_GETTER(std::uint32_t, GetMiscErrorCount, 0, miscErrors_)
MO_DEVICE_GETTER(std::uint32_t, GetSoftErrorLevel, 0, softErrorLevel_)
MO_DEVICE_GETTER(std::uint32_t, GetParityErrorLevel, 0, parityErrorLevel_)
MO_DEVICE_GETTER(std::uint32_t, GetMiscErrorLevel, 0, miscErrorLevel_)
MO_DEVICE_GETTER(CMOController*, GetController, nullptr, controller_)
MO_DEVICE_GETTER(CMOController*, GetAccessController, nullptr, accessController_)
MO_DEVICE_GETTER(std::uint32_t, GetDriveGroupMember, 0, driveGroupMember_)
MO_DEVICE_GETTER(CMODriveGroup*, GetDriveGroup, nullptr, driveGroup_)
MO_DEVICE_GETTER(bool, HasRelativeAddressing, false, relativeAddressing_ != 0)
MO_DEVICE_GETTER(bool, HasWide32Transfer, false, wide32_ != 0)
MO_DEVICE_GETTER(bool, HasWide16Transfer, false, wide16_ != 0)
MO_DEVICE_GETTER(bool, HasSynchronousTransfer, false, synchronous_ != 0)
MO_DEVICE_GETTER(bool, HasLinkedCommands, false, linkedCommands_ != 0)
MO_DEVICE_GETTER(bool, HasTaggedQueuing, false, taggedQueuing_ != 0)
MO_DEVICE_GETTER(bool, HasSoftReset, false, softReset_ != 0)
MO_DEVICE_GETTER(std::int32_t, GetAnsiVersion, 0, ansiVersion_)
MO_DEVICE_GETTER(bool, IsRemovableMedium, false, removable_ != 0)
MO_DEVICE_GETTER(CalendarDate, GetEventDate, 0u, eventDate_)
MO_DEVICE_GETTER(ClockTime, GetEventTime, 0u, eventTime_)

#undef MO_DEVICE_GETTER

FNCString CMOPhyDevice::GetName(MOStatusHandle& s)
{
    return Access(s, FNCString("Device Unknown"), [&] {
        char text[32];
        // The last 0 is a fixed character: channel 1, target 3 gives "DISK130". Two bytes print as
        // at most three digits each, so the text always fits the buffer.
        std::snprintf(text, sizeof text, "DISK%d%d0", int(channel_), int(target_));
        return FNCString(text);
    });
}

void CMOPhyDevice::SetDriveGroupMember(std::uint32_t member, MOStatusHandle& s)
{
    Access(s, 0, [&] {
        driveGroupMember_ = member;
        return 0;
    });
}

bool CMOPhyDevice::IsSameDevice(CMOPhyDevice& other)
{
    // The controller is not compared, so the answer is meaningful only among devices of the same
    // controller.
    return channel_ == other.channel_ && target_ == other.target_;
}

// Walks each logical drive's partitions to their drive groups and looks for this device there. The
// list is also empty when there is no controller or an access fails, so the caller has to check
// the status to tell these from an unused device.
CMOLogDriveList CMOPhyDevice::GetLogDrives(MOStatusHandle& s)
{
    CMOLogDriveList drives;
    CMOController* controller = GetController(s);
    if (!controller)
        return drives;
    for (CMOLogDrive* drive : controller->GetLogDrives(s)) {
        if (!drive)
            continue;
        for (CMOPartition* p : drive->GetPartitions(s)) {
            CMODriveGroup* group = p ? p->GetDriveGroup(s) : nullptr;
            // ContainsSame looks for an equal device, not this very object. The break then keeps a
            // drive with several matching partitions from being listed more than once.
            if (group && group->ContainsSame(this, s)) {
                drives.Append(drive);
                break;
            }
        }
    }
    return drives;
}

// The commands are numbers that SetState takes as a new state, such as 6, the value of
// DeviceHotSpare. An error yields an empty list.
DeviceCommandList CMOPhyDevice::GetDeviceCommands(MOStatusHandle& s)
{
    DeviceCommandList commands;
    const std::int32_t state = GetState(s);
    if (s.HasError())
        return commands;
    // The redundant logical drives that use the device, by the states that
    // matter: one that is degraded or under a parity check.
    bool degraded = false, checking = false, redundant = false;
    const bool member = GetDriveGroupMember(s) != 0;
    // Only these two states depend on the drives, so the walk over the controller is spared for
    // the others.
    if (member && (state == DeviceFailed || state == DeviceOptimal)) {
        for (CMOLogDrive* d : GetLogDrives(s)) {
            const std::int32_t raid = d->GetRaidLevel(s);
            // Levels outside this set are passed over, so a member of nothing but a RAID 0 drive
            // leaves all three flags false.
            if (raid != 1 && raid != 5 && raid != 6 && raid != 8)
                continue;
            redundant = true;
            const std::int32_t ds = d->GetState(s);
            // The flags add up over all drives: one degraded drive and another under a parity
            // check set both.
            degraded = degraded || ds == DriveDegraded;
            checking = checking || ds == DriveParityCheck;
        }
        // A read that failed during the walk may have left the flags incomplete, so no command is
        // offered on the strength of them.
        if (s.HasError())
            return commands;
    }
    switch (state) {
    case DeviceFailed:
        // A failed device outside any group gets 6. A member of a degraded RAID 5 drive gets 7,
        // but 4 if any of its redundant drives is under a parity check, and also 4 if it belongs
        // to a RAID 0 drive alone.
        if (!member)
            commands.Append(6);
        else if (redundant && degraded && !checking)
            commands.Append(7); // rebuild it into its degraded drive
        else
            commands.Append(4); // bring it back as it is
        break;
    case DeviceReady:
        commands.Append(6);
        break;
    case DeviceOptimal:
        // A member of a redundant drive that is degraded or being checked gets no command here. A
        // device outside any group gets 1 at once, since the walk was skipped.
        if (!member || !(degraded || checking))
            commands.Append(1);
        break;
    case DeviceHotSpare:
        commands.Append(3);
        break;
    case DeviceRebuild:
    case DeviceWriteOnly:
        commands.Append(1);
        break;
    default:
        break;
    }
    return commands;
}

PortableTextOutStream& CMOPhyDevice::WriteFields(PortableTextOutStream& out)
{
    if (!WriteRecordHead(out, eventDate_, eventTime_, populated_))
        return out;
    // The order and types of these writes are the record's layout, so a reader must take the
    // fields in the same sequence. Neither accessController_ nor driveGroupMember_ is part of it.
    out.PutChar(static_cast<char>(channel_)).PutChar(static_cast<char>(target_));
    out.Put(capacity_).Put(static_cast<std::uint32_t>(state_)).Put(valueA_).Put(valueB_).Put(sectorSize_);
    for (const FNCString* text : {&vendorId_, &productId_, &inquiry3_, &productRevision_, &inquiry5_})
        WriteString(out, *text);
    out.Put(hardErrors_).Put(softErrors_).Put(parityErrors_).Put(miscErrors_);
    out.Put(softErrorLevel_).Put(parityErrorLevel_).Put(miscErrorLevel_);
    out.Put(relativeAddressing_).Put(wide32_).Put(wide16_).Put(synchronous_).Put(linkedCommands_);
    out.Put(taggedQueuing_).Put(softReset_);
    out.Put(static_cast<std::uint32_t>(ansiVersion_)).Put(removable_);
    WriteReferenceAddress(out, controller_);
    return WriteReferenceAddress(out, driveGroup_);
}

void CMOPhyDevice::Dump() { Dump(std::cout); }

void CMOPhyDevice::Dump(std::ostream& os)
{
    os << " PhyDevice : " << int(channel_) << ", " << int(target_) << std::endl;
    const char* word = PhyDeviceStateName(state_);
    // The name is null for a state outside 0 to 11, and a null char pointer must not be streamed,
    // so an empty word is printed instead.
    os << " State : " << (word ? word : "") << std::endl;
}

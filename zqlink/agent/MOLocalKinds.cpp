/*
 * Fills the agent's objects for a local RAID controller (physical devices, logical drives, drive
 * groups, partitions and the controller board) and keeps them current. The constructors hand over
 * to Init, and Refresh later compares the stored values with what the controller reports, raises
 * changed_ on a difference and reports agent events when a state or level moves. Commands such as
 * SetState or SetWriteMode go to the controller and leave the stored value alone until the next
 * Refresh picks up the result. A group holds its devices and partitions, a logical drive is linked
 * with the partitions under it, and its initialization runs on a separate thread.
 */
#include "zqlink/agent/MOLocalKinds.h"

#include "platform/scsi/HostDisk.h"
#include "platform/win32/Clock.h"
#include "platform/win32/LastError.h"
#include "platform/win32/Thread.h"
#include "zqlink/agent/MOAgentEvents.h"
#include "zqlink/agent/MOLocalController.h"
#include "zqlink/controller/ControllerCommandError.h"
#include "zqlink/controller/ControllerDevice.h"
#include "zqlink/model/MOAccess.h"
#include "zqlink/model/MOAgent.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

namespace {

// Accepts null because the constructors call it in their initializer lists, before Init has had a
// chance to reject a missing controller.
CMOObject* OwnerOf(CMOController* controller) { return controller ? controller->GetOwner() : nullptr; }

// An error of the read stays in the local handle. A missing controller gives 0, which the callers
// treat like a rebuild that has ended.
std::uint8_t ControllerRebuildFlag(CMOController* controller)
{
    MOStatusHandle local;
    return controller ? controller->GetRebuildFlag(local) : 0;
}

// The roots of the host's volumes on a drive, from its host root path: a root
// itself ("C:\", a real path), or a host disk name with its volumes, such as
// "Disk 1 (C:,E:)"; none for a disk without volumes or an unknown one.
std::vector<std::string> HostVolumeRoots(const FNCString& hostRoot)
{
    // std::string must not be built from a null pointer, so a string without data is read as an
    // empty literal.
    const std::string text(hostRoot.Data() ? hostRoot.Data() : "", hostRoot.Length());
    auto isLetter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    // A path that starts with a slash, a bare "C:" and "C:\data" are returned unchanged as the
    // single root; "C:x" does not pass and is searched for a volume list instead.
    if (!text.empty() && (text[0] == '/' || (text.size() >= 2 && isLetter(text[0]) && text[1] == ':' &&
                                             (text.size() == 2 || text[2] == '\\'))))
        return {text};
    std::vector<std::string> roots;
    // The last " (" is taken, so parentheses earlier in the disk name do no harm.
    const std::size_t open = text.rfind(" (");
    if (open == std::string::npos || text.back() != ')')
        return roots;
    // For "Disk 1 (C:,E:)" the text has 14 characters and open is 6, so 5 characters from position
    // 8 are cut out: "C:,E:". The 3 stands for the space and the two parentheses.
    const std::string list = text.substr(open + 2, text.size() - open - 3);
    // The bound includes list.size(), so an empty list or one that ends in a comma yields an empty
    // entry, which the shape test below rejects.
    for (std::size_t at = 0; at <= list.size();) {
        std::size_t end = list.find(',', at);
        if (end == std::string::npos)
            end = list.size();
        const std::string volume = list.substr(at, end - at);
        // One malformed entry discards the roots found so far: CheckUsedSpace adds up the volumes,
        // and a partial list would give too small a sum.
        if (volume.size() != 2 || !isLetter(volume[0]) || volume[1] != ':')
            return {};
        // GetDiskFreeSpace expects a root with its trailing backslash, so "C:" becomes "C:\".
        roots.push_back(volume + "\\");
        at = end + 1;
    }
    return roots;
}


// A partition under the controller's next free number; the number is given
// back when the partition cannot be made (null then).
FNRef<CMOPartition> NewPartition(CMOLocalController& controller, std::uint32_t offset, std::uint32_t size,
                                 CMODriveGroup* group, MOStatusHandle& status)
{
    const std::uint32_t number = controller.NextPartitionNumber(status);
    if (status.HasError())
        return {};
    FNRef<CMOPartition> partition = controller.ChildFactory().CreatePartition(number, offset, size, group, status);
    if (!partition) {
        // The release gets its own handle, so the reason for the failed creation stays in status
        // for the caller.
        MOStatusHandle s;
        controller.ReleasePartitionNumber(number, s);
    }
    return partition;
}
} // namespace

void StampNow(CalendarDate& date, ClockTime& time)
{
    date = CalendarDate();
    time = ClockTime();
}

namespace {

// The opening of each kind's Init: an object in error, or one whose parts are
// missing (`complete` false, a fault of the framework), is left as it is; any
// other gets now as its event time and is set up.
bool InitOpening(const CMOObject& object, bool complete, CalendarDate& date, ClockTime& time, MOStatusHandle& status)
{
    if (!MOCheck(object, status))
        return false;
    if (!complete) {
        status.Set(new MOStatus(kMOStatusFramework));
        return false;
    }
    StampNow(date, time);
    return true;
}

// The opening of each kind's refresh: an object in error, or one that has
// nothing to read from (`ready` false), refreshes nothing; any other gets now
// as its event time and is refreshed.
bool RefreshOpening(const CMOObject& object, bool ready, CalendarDate& date, ClockTime& time, MOStatusHandle& status)
{
    // An object that is not ready is no error: status is left alone and the caller returns 0,
    // which reads as "nothing changed".
    if (!MOCheck(object, status) || !ready)
        return false;
    StampNow(date, time);
    return true;
}

// The changed flag a refresh starts from: whether the configuration of the
// object's controller changed (0 for a controller that is not this side's).
std::int32_t ConfigurationChanged(CMOController* controller)
{
    auto* local = MOCast<CMOLocalController>(controller);
    return local ? local->IsConfigurationChanged() : 0;
}

// The event that tells how a rebuild or check ended, by the controller's
// rebuild flag `r`: `events` holds those of 0-3 (ended), 240, 241, 242, 243
// and 255; 0 for any other flag.
int RebuildEndEvent(std::uint8_t r, const std::array<int, 6>& events)
{
    // A device passing {ended, 21, 22, 23, 18, 20} with flag 242 gets 23, the entry at index 3.
    // Callers test the result for 0 before they report, so an unlisted flag raises no event.
    switch (r) {
    case 0:
    case 1:
    case 2:
    case 3: return events[0];
    case 240: return events[1];
    case 241: return events[2];
    case 242: return events[3];
    case 243: return events[4];
    case 255: return events[5];
    default: return 0;
    }
}

// A rebuild or check that did not end well (`r` not 1-3) may have left bad
// blocks: the controller's table of them is read again.
void RereadBadBlocksAfter(std::uint8_t r, CMOController* controller)
{
    // Flag 0 does cause the table to be read, although RebuildEndEvent puts it in one group with
    // 1-3.
    if (r >= 1 && r <= 3)
        return;
    MOStatusHandle s;
    if (auto* local = MOCast<CMOLocalController>(controller))
        local->RefreshRebuildBadBlockTable(s);
}

} // namespace

// The getter's error is dropped with the local handle, and the 0 for a null device looks the same
// as channel 0. A caller that has to tell them apart must test the pointer itself.
std::uint8_t MODeviceChannel(CMOPhyDevice* device)
{
    MOStatusHandle s;
    return device ? device->GetChannel(s) : 0;
}

std::uint8_t MODeviceTarget(CMOPhyDevice* device)
{
    MOStatusHandle s;
    return device ? device->GetTarget(s) : 0;
}

std::uint32_t MODeviceCapacity(CMOPhyDevice* device)
{
    MOStatusHandle s;
    return device ? device->GetCapacity(s) : 0;
}

// Saturates instead of wrapping: 4294967296 becomes 4294967295, where a plain cast would give 0.
std::uint32_t MOClamp32(std::uint64_t value)
{
    return value > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                              : static_cast<std::uint32_t>(value);
}

// Gives up the holder's claim on an object. With a count above 0 one reference is dropped and
// other holders may keep the object alive; with a count of 0 there is no reference to drop, so it
// is deleted directly. The pointer must not be used afterwards in either case.
void MOReleaseKept(CMOObject* object)
{
    if (!object)
        return;
    if (object->RefCount() > 0)
        object->Release();
    else
        delete object;
}

// ---------------------------------------------------------------------------
// Physical device

CMOLocalPhyDevice::CMOLocalPhyDevice(ControllerDevice* device, std::uint8_t channel, std::uint8_t target,
                                     CMOLocalController* controller, MOStatusHandle& status)
    : MOTyped(OwnerOf(controller))
{
    // An error already in status leaves the object constructed but unfilled, as populated_ is set
    // at the end of Init.
    if (status.HasError())
        return;
    Init(device, channel, target, controller, status);
}

CMOLocalPhyDevice::~CMOLocalPhyDevice() = default;

void CMOLocalPhyDevice::Init(ControllerDevice* device, std::uint8_t channel, std::uint8_t target,
                             CMOLocalController* controller, MOStatusHandle& status)
{
    if (!InitOpening(*this, device && controller, eventDate_, eventTime_, status))
        return;
    channel_ = channel;
    target_ = target;
    controller_ = controller;
    accessController_ = controller;
    // A device starts outside any group; the group's Init links it through SetDriveGroup.
    driveGroup_ = nullptr;
    SetOwner(controller->GetOwner());
    device_ = device;

    // Four device types have a value of their own, and all others share 0.
    switch (device_->GetPeripheralDeviceType(channel, target)) {
    case 0: valueA_ = 1; break;
    case 1: valueA_ = 2; break;
    case 5: valueA_ = 3; break;
    case 255: valueA_ = 4; break;
    default: valueA_ = 0; break;
    }
    capacity_ = device_->ReadDeviceCapacity(channel, target);
    // Nothing is taken at the start. TakeCapacity and ReturnCapacity then move this value between
    // 0 and capacity_.
    freeCapacity_ = capacity_;
    sectorSize_ = device_->GetPhysicalSectorSize();
    inquiry3_ = FNCString();
    inquiry5_ = FNCString();
    vendorId_ = device_->GetVendorId(channel, target).c_str();
    productId_ = device_->GetProductId(channel, target).c_str();
    productRevision_ = device_->GetProductRevision(channel, target).c_str();
    // ComputeState reads device_, channel_ and target_, so they have to be set before this point.
    state_ = ComputeState();
    softErrors_ = device_->GetSoftErrorCount(channel, target);
    miscErrors_ = device_->GetMiscErrorCount(channel, target);
    hardErrors_ = device_->GetHardErrorCount(channel, target);
    parityErrors_ = device_->GetParityErrorCount(channel, target);
    changed_ = 1;
    // CheckErrorCounts does not run here, so the levels start at 0 whatever the counters say. A
    // device that already has 36 parity errors raises event 14 at its first Refresh.
    softErrorLevel_ = parityErrorLevel_ = miscErrorLevel_ = 0;
    // With an empty history the first Refresh takes the present soft error count as its baseline,
    // so older errors do not raise the level.
    softHistory_.clear();
    relativeAddressing_ = device_->HasRelativeAddressing(channel, target);
    wide32_ = device_->HasWide32Transfer(channel, target);
    wide16_ = device_->HasWide16Transfer(channel, target);
    synchronous_ = device_->HasSynchronousTransfer(channel, target);
    linkedCommands_ = device_->HasLinkedCommands(channel, target);
    taggedQueuing_ = device_->HasTaggedQueuing(channel, target);
    softReset_ = device_->HasSoftReset(channel, target);
    ansiVersion_ = device_->GetAnsiVersion(channel, target);
    removable_ = device_->IsRemovableMedium(channel, target);
    populated_ = 1;
}

// Asks the controller and stores nothing. Refresh can therefore compare the result with state_,
// and SetState can judge a request by the present state rather than the last refreshed one.
std::int32_t CMOLocalPhyDevice::ComputeState()
{
    if (!device_)
        return DeviceUnknown;
    const std::uint8_t byte = device_->GetConfiguredDeviceState(channel_, target_);
    switch (byte) {
    // This byte alone does not settle the state, so two probes do: present and inserted is failed,
    // present but not inserted is removed, neither is no device. Inserted but not present is ready
    // if a capacity can be read, and failed if it reads 0.
    case 0: {
        const bool present = device_->IsDevicePresent(channel_, target_);
        const bool inserted = device_->QueryDeviceInserted(channel_, target_);
        if (present)
            return inserted ? DeviceFailed : DeviceRemoved;
        if (!inserted)
            return DeviceNoDevice;
        return device_->ReadDeviceCapacity(channel_, target_) != 0 ? DeviceReady : DeviceFailed;
    }
    case 1: return DeviceReadOnly;
    case 2: {
        // The same byte covers a write-only device and one being rebuilt. It counts as rebuilding
        // when the flag is 1 or 2 and at least one logical drive over this device is the one being
        // rebuilt.
        const std::uint8_t flag = device_->GetRebuildFlag();
        if (flag == 1 || flag == 2) {
            MOStatusHandle local;
            for (CMOLogDrive* drive : GetLogDrives(local)) {
                MOStatusHandle s;
                if (drive && device_->IsRebuildDrive(drive->GetNumber(s)))
                    return DeviceRebuild;
            }
        }
        return DeviceWriteOnly;
    }
    case 3: return DeviceOptimal;
    case 4: return DeviceCritical;
    case 16: return DeviceHotSpare;
    case 128: return DeviceReady;
    case 255: return Offline;
    default: return DeviceUnknown;
    }
}

// Returns the capacity that was free before the call, not the amount taken. With 100 free, a
// request for 150 returns 100 and leaves 0.
std::uint32_t CMOLocalPhyDevice::TakeCapacity(std::uint32_t amount, MOStatusHandle& status)
{
    if (!MOCheck(*this, status))
        return 0;
    const std::uint32_t before = freeCapacity_;
    // The comparison comes first because the unsigned subtraction would wrap to a huge value.
    freeCapacity_ = amount > freeCapacity_ ? 0 : freeCapacity_ - amount;
    return before;
}

void CMOLocalPhyDevice::ReturnCapacity(std::uint32_t amount)
{
    // The sum is made in 64 bits so that it cannot wrap, then capped: with a capacity of 1000 and
    // 900 free, returning 200 leaves 1000 free.
    freeCapacity_ = static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t(freeCapacity_) + amount, capacity_));
}

std::int32_t CMOLocalPhyDevice::Refresh(MOStatusHandle& status)
{
    if (!RefreshOpening(*this, device_ != nullptr, eventDate_, eventTime_, status))
        return 0;
    // This assignment starts changed_ afresh; the steps below can raise it to 1 but do not lower
    // it.
    changed_ = ConfigurationChanged(controller_);
    const std::int32_t now = ComputeState();
    const std::uint32_t capacity = device_->ReadDeviceCapacity(channel_, target_);
    if (capacity != capacity_) {
        capacity_ = capacity;
        changed_ = 1;
    }
    const FNCString vendor = device_->GetVendorId(channel_, target_).c_str();
    const FNCString product = device_->GetProductId(channel_, target_).c_str();
    const FNCString revision = device_->GetProductRevision(channel_, target_).c_str();
    if (vendor != vendorId_ || product != productId_ || revision != productRevision_) {
        vendorId_ = vendor;
        productId_ = product;
        productRevision_ = revision;
        changed_ = 1;
    }
    if (now != state_) {
        if (state_ == DeviceRebuild) {
            // A device taken out during a rebuild while the flag reads 255 is handled as 240, so
            // event 21 is reported instead of 20.
            std::uint8_t r = device_->GetRebuildFlag();
            if (r == 255 && now == DeviceRemoved)
                r = 240;
            RereadBadBlocksAfter(r, controller_);
            // The event for flags 0-3 depends on the device as well: 19 if the flag is 0 or the
            // device is now optimal, otherwise 23. Flag 2 with a failed device thus gives 23.
            const int ended = r == 0 || now == DeviceOptimal ? 19 : 23;
            if (const int event = RebuildEndEvent(r, {ended, 21, 22, 23, 18, 20}))
                ReportAgentEvent(this, event);
        }
        // Stored only now, because the branch above needs the old state to see that a rebuild has
        // ended.
        state_ = now;
        changed_ = 1;
        if (now == DeviceRebuild) {
            // The start event follows the kind of rebuild the flag names: 16 for flag 1, 17 for
            // flag 2, and none for other values.
            const std::uint8_t r = ControllerRebuildFlag(controller_);
            if (r == 1)
                ReportAgentEvent(this, 16);
            else if (r == 2)
                ReportAgentEvent(this, 17);
        }
        // This comes on top of the rebuild events: a device that goes from rebuild to optimal with
        // flag 0 reports 19 and then 1. States not listed here raise changed_ without an event of
        // their own.
        switch (now) {
        case DeviceFailed: ReportAgentEvent(this, 3); break;
        case DeviceRemoved: ReportAgentEvent(this, 4); break;
        case DeviceReady: ReportAgentEvent(this, 5); break;
        case DeviceOptimal: ReportAgentEvent(this, 1); break;
        case DeviceHotSpare: ReportAgentEvent(this, 2); break;
        default: break;
        }
    }
    const std::uint32_t counts[] = {softErrors_, miscErrors_, hardErrors_, parityErrors_};
    softErrors_ = device_->GetSoftErrorCount(channel_, target_);
    miscErrors_ = device_->GetMiscErrorCount(channel_, target_);
    hardErrors_ = device_->GetHardErrorCount(channel_, target_);
    parityErrors_ = device_->GetParityErrorCount(channel_, target_);
    // New counts go to the clients even when no level changes with them.
    if (counts[0] != softErrors_ || counts[1] != miscErrors_ || counts[2] != hardErrors_ || counts[3] != parityErrors_)
        changed_ = 1;
    // Runs after the counters are stored, since it works on the members, and before the return,
    // since it may raise changed_.
    CheckErrorCounts();
    return changed_;
}

// Turns the error counters into levels and reports an event only when a level moves, in either
// direction. Parity and misc errors are judged by their total, soft errors by how much they grew
// within about an hour.
void CMOLocalPhyDevice::CheckErrorCounts()
{
    auto level = [this](std::uint32_t& stored, std::uint32_t now, int event) {
        if (stored != now) {
            stored = now;
            changed_ = 1;
            ReportAgentEvent(this, event);
        }
    };
    // Two levels only: 35 errors are level 0 with event 13, 36 are level 1 with event 14.
    const std::uint32_t p = parityErrors_;
    if (p < 36)
        level(parityErrorLevel_, 0, 13);
    else
        level(parityErrorLevel_, 1, 14);
    // Up to 35 errors are level 0, 36 to 47 level 1, and 48 or more level 2.
    const std::uint32_t m = miscErrors_;
    if (m >= 48)
        level(miscErrorLevel_, 2, 8);
    else if (m < 36)
        level(miscErrorLevel_, 0, 6);
    else
        level(miscErrorLevel_, 1, 7);

    const std::uint32_t s = softErrors_;
    const std::time_t now = hd::win32::ClockWallTime();
    // A count below the last sample means that the counter started over. Samples from before would
    // make the unsigned difference below wrap, so they are dropped.
    if (!softHistory_.empty() && s < softHistory_.back().second)
        softHistory_.clear();
    // A sample is added only when the count differs from the last one. After this step the history
    // has at least one entry, which back() and front() below depend on.
    if (softHistory_.empty() || s != softHistory_.back().second)
        softHistory_.emplace_back(now, s);
    // Samples 3601 seconds old or older leave the window, but the newest one stays whatever its
    // age, so that there is a baseline left to subtract.
    while (softHistory_.size() >= 2 && now - softHistory_.front().first >= 3601)
        softHistory_.erase(softHistory_.begin());
    // Samples of 10, 11 and 13 within the window give 13 - 10 + 1 = 4, which is level 2. A single
    // sample gives 1, which is level 0, and results of 2 and 3 are level 1.
    const std::uint32_t n = softHistory_.back().second - softHistory_.front().second + 1;
    if (n >= 4)
        level(softErrorLevel_, 2, 11);
    else if (n < 2)
        level(softErrorLevel_, 0, 9);
    else
        level(softErrorLevel_, 1, 10);
}

// Asks the controller for a new state if the present one permits the change. The result is the
// state before the command, and state_ is not touched, so the effect and its events appear at the
// next Refresh. A change that is not permitted sends no command; for all but a rebuild without
// redundancy, status stays clear too.
std::uint32_t CMOLocalPhyDevice::SetState(std::uint32_t requested, MOStatusHandle& status)
{
    if (status.HasError())
        return static_cast<std::uint32_t>(state_);
    if (!IsValid()) {
        status.Set(new MOStatus(kMOStatusInvalidObject));
        return DeviceUnknown;
    }
    // Read afresh, because state_ dates from the last Refresh and the device may have moved on
    // since.
    const std::int32_t current = ComputeState();
    auto allowed = [current](std::initializer_list<std::int32_t> states) {
        return std::find(states.begin(), states.end(), current) != states.end();
    };
    // -1 marks that no command is to be sent; only a permitted change replaces it.
    int byte = -1;
    switch (requested) {
    case DeviceFailed:
        if (allowed({DeviceOptimal, DeviceHotSpare, DeviceReady, DeviceWriteOnly, DeviceRebuild}))
            byte = kDeviceStateDead;
        break;
    case DeviceReady:
        if (allowed({DeviceHotSpare, DeviceFailed}))
            byte = kDeviceStateReady;
        break;
    case DeviceOptimal:
        if (allowed({DeviceFailed, DeviceReady}))
            byte = kDeviceStateOnline;
        break;
    case DeviceHotSpare:
        if (allowed({DeviceReady, DeviceFailed}))
            byte = kDeviceStateHotSpare;
        break;
    case DeviceRebuild:
        if (allowed({DeviceFailed, DeviceWriteOnly})) {
            // One logical drive of level 1, 5, 6 or 8 over the device is enough. A device without
            // a group, or with drives of level 0 or 7 only, is refused with an error.
            bool redundant = false;
            if (driveGroup_) {
                MOStatusHandle local;
                for (CMOLogDrive* drive : GetLogDrives(local)) {
                    MOStatusHandle s;
                    const std::int32_t level = drive ? drive->GetRaidLevel(s) : -1;
                    redundant = redundant || level == 1 || level == 5 || level == 6 || level == 8;
                }
            }
            if (!redundant) {
                status.Set(NewControllerCommandError(kRefusedRebuildState, 0x16));
                return static_cast<std::uint32_t>(current);
            }
            // The controller is asked for the write-only state; ComputeState later tells a rebuild
            // from plain write-only by the rebuild flag and the drives concerned.
            byte = kDeviceStateWriteOnly;
        }
        break;
    default: break;
    }
    if (byte >= 0 && device_)
        device_->ChangeDeviceState(channel_, target_, static_cast<std::uint8_t>(byte), status);
    return static_cast<std::uint32_t>(current);
}

// Acts only on a device whose last refreshed state is rebuild; for any other it returns 0 without
// an error. The device is addressed by channel and target, whereas the logical drive's method of
// the same name passes its drive number.
std::int32_t CMOLocalPhyDevice::ControlRebuild(MOStatusHandle& status)
{
    if (status.HasError())
        return 0;
    if (!IsValid()) {
        status.Set(new MOStatus(kMOStatusInvalidObject));
        return 0;
    }
    if (state_ != DeviceRebuild || !device_)
        return 0;
    device_->ControlRebuild(nullptr, 0xFF, channel_, target_, 0, status);
    if (status.HasError())
        return 0;
    // Checked a second time because the object may have become invalid while the command was
    // running.
    if (!IsValid()) {
        status.Set(new MOStatus(kMOStatusInvalidObject));
        return 0;
    }
    return 1;
}

// ---------------------------------------------------------------------------
// Logical drive

std::uint32_t LogDriveInitRunner::Run(WaitableObject*) { return drive_.RunInitialize(*this); }

CMOLocalLogDrive::CMOLocalLogDrive(ControllerDevice* device, std::uint32_t number, const FNCString& hostRoot,
                                   const FNCString& secondName, const CMOPartitionList& partitions,
                                   CMOLocalController* controller, MOStatusHandle& status)
    : MOTyped(OwnerOf(controller))
{
    if (status.HasError())
        return;
    Init(device, number, hostRoot, secondName, partitions, controller, status);
}

CMOLocalLogDrive::~CMOLocalLogDrive()
{
    // The thread must have ended before anything else goes, as RunInitialize works on the members
    // of this object.
    StopInitThread();
    ReleasePartitions();
}

void CMOLocalLogDrive::ReleasePartitions()
{
    // Get takes the returned entry off the list, which is what ends the loop.
    while (CMOPartition* p = partitions_.Get()) {
        MOStatusHandle local;
        // A partition that has since been linked with another drive keeps that link.
        if (p->GetLogDrive(local) == this)
            p->SetLogDrive(nullptr, local);
    }
}

// Asks the run to stop and waits for its end. RunInitialize looks at the request only between
// chunks, so the caller can be blocked for a zeroing command and a one-second pause.
void CMOLocalLogDrive::StopInitThread()
{
    if (initThread_ && initRunner_) {
        if (!initThread_->IsFinished()) {
            initRunner_->RequestStop();
            initThread_->Wait();
        }
    }
}

// What each member contributes to a drive of this size, the reverse of DriveCapacity. A level 5
// drive of 3000 over 4 members takes 3000 / 3 = 1000 from each; at level 6 it takes 2 * 3000 / 4 =
// 1500. An unknown level or a count of no members gives 0.
std::uint32_t CMOLocalLogDrive::MemberShare(std::int32_t raidLevel, std::uint32_t size, std::uint32_t members)
{
    if (members == 0)
        return 0;
    switch (raidLevel) {
    case 0: return size / members;
    case 1: return size;
    // One member's worth of space goes to redundancy, and the test for 2 members keeps the divisor
    // from being 0.
    case 5:
    case 8: return members >= 2 ? size / (members - 1) : 0;
    // Doubled in 64 bits, because a size from 2147483648 on would overflow 32.
    case 6: return MOClamp32(2ull * size / members);
    case 7: return size;
    default: return 0;
    }
}

// The size of a drive built from equal shares, or 0 if the level does not permit that number of
// members: level 1 needs exactly 2, level 7 exactly 1, levels 5, 6 and 8 at least 3. Four shares
// of 1000 give 3000 at level 5 and 2000 at level 6.
std::uint32_t CMOLocalLogDrive::DriveCapacity(std::int32_t raidLevel, std::uint32_t perMember, std::uint32_t members)
{
    const std::uint64_t p = perMember;
    switch (raidLevel) {
    case 0: return members >= 2 ? MOClamp32(p * members) : 0;
    case 1: return members == 2 ? perMember : 0;
    case 5:
    case 8: return members >= 3 ? MOClamp32(p * (members - 1)) : 0;
    case 6: return members >= 3 ? MOClamp32(p * members / 2) : 0;
    case 7: return members == 1 ? perMember : 0;
    default: return 0;
    }
}

void CMOLocalLogDrive::Init(ControllerDevice* device, std::uint32_t number, const FNCString& hostRoot,
                            const FNCString& secondName, const CMOPartitionList& partitions,
                            CMOLocalController* controller, MOStatusHandle& status)
{
    // Drive numbers run from 0 to 7; a higher one is refused as a framework fault, like a missing
    // device or controller.
    if (!InitOpening(*this, device && controller && number < 8, eventDate_, eventTime_, status))
        return;
    device_ = device;
    number_ = number;
    name_ = hostRoot;
    secondText_ = secondName;
    controller_ = controller;
    accessController_ = controller;
    SetOwner(controller->GetOwner());
    // Created once, so another Init keeps the existing thread and the record of its run.
    if (!initRunner_) {
        initRunner_ = std::make_unique<LogDriveInitRunner>(*this);
        initThread_ = std::make_unique<ThreadObject>(initRunner_.get());
        initRunning_ = 0;
    }
    const std::uint8_t drive = static_cast<std::uint8_t>(number);
    size_ = device_->GetSystemDriveSize(drive);
    raidLevel_ = device_->GetSystemDriveRaidLevel(drive);
    state_ = ComputeState();
    // A check found already running is recorded as 1, the value StartConsistencyCheck uses for a
    // check without repair.
    parityCheckMode_ = state_ == DriveParityCheck ? 1 : 0;
    rebuildRunning_ = state_ == DriveRebuild ? 1 : 0;
    writeMode_ = device_->GetSystemDriveWriteMode(drive) ? kWriteModeWriteBack : kWriteModeWriteThrough;
    initStatus_ = device_->GetSystemDriveInitStatus(drive) ? 1 : 0;
    // Starts at 0, so a drive that is already 80 percent full reports event 147 at its first
    // Refresh.
    usedSpaceLevel_ = 0;

    partitions_.Clear();
    MOStatusHandle local;
    for (CMOPartition* p : partitions) {
        if (!p)
            continue;
        // The link is set on both sides; ReleasePartitions later uses the partition's side to see
        // whether it still belongs to this drive.
        p->SetLogDrive(this, local);
        partitions_.Append(p);
    }
    // A drive over one partition: the partition holds the drive's share of
    // every member.
    if (partitions_.Entries() == 1) {
        CMOPartition* first = partitions_.First();
        CMODriveGroup* group = first->GetDriveGroup(local);
        const std::uint32_t members = group ? group->GetPhyDeviceCount(local) : 0;
        const std::uint32_t share = MemberShare(raidLevel_, size_, members);
        // A share of 0 means that it could not be worked out, and then the partition keeps the
        // size it has.
        if (auto* lp = MOCast<CMOLocalPartition>(first); lp && share != 0)
            lp->SetSize(share);
    }
    populated_ = 1;
    changed_ = 1;
}

// The controller's status byte is refined by two more facts. If this drive is the one being
// rebuilt, status 3 means a parity check and status 4 a rebuild; if not, a running initialization
// shows as DriveInit. The rebuild test takes precedence.
std::int32_t CMOLocalLogDrive::ComputeState()
{
    // 6 lies outside the event table of Refresh, so a change to it reports no state event.
    if (!device_)
        return 6;
    const std::uint8_t drive = static_cast<std::uint8_t>(number_);
    const bool r = device_->IsRebuildDrive(number_);
    const bool init = initRunning_ != 0;
    switch (device_->GetSystemDriveStatus(drive)) {
    case 3: return r ? DriveParityCheck : init ? DriveInit : DriveOptimal;
    case 4: return r ? DriveRebuild : init ? DriveInit : DriveDegraded;
    case 255: return DriveDead;
    default: return 6;
    }
}

// Returns the mode known before the command. Mode 2 is passed on as 1 and any other value as 0;
// writeMode_ follows when Refresh reads the mode back.
std::uint32_t CMOLocalLogDrive::SetWriteMode(std::uint32_t mode, MOStatusHandle& status)
{
    if (!MOCheck(*this, status) || !device_)
        return static_cast<std::uint32_t>(writeMode_);
    device_->SetSystemDriveWriteMode(static_cast<std::uint8_t>(number_), mode == 2 ? 1 : 0, status);
    return static_cast<std::uint32_t>(writeMode_);
}

std::uint8_t CMOLocalLogDrive::GetRebuildProgress(MOStatusHandle& status)
{
    if (!MOCheck(*this, status) || !device_)
        return 0;
    rebuildProgress_ = device_->GetRebuildProgressPercent(number_, status);
    return rebuildProgress_;
}

std::uint8_t CMOLocalLogDrive::GetParityCheckProgress(MOStatusHandle& status)
{
    if (!MOCheck(*this, status) || !device_)
        return 0;
    parityCheckProgress_ = device_->GetParityCheckProgress(number_, status);
    return parityCheckProgress_;
}

std::uint8_t CMOLocalLogDrive::GetInitializeProgress(MOStatusHandle& status)
{
    if (!MOCheck(*this, status))
        return 0;
    // A run that is over, whether it completed, was stopped or failed, shows
    // the end, so that a watcher of the progress stops watching.
    const bool over = initStarted_ && initThread_ && initThread_->IsFinished();
    // The byte is written by the initialization thread, hence the atomic load. Requiring
    // initStarted_ keeps a drive that has had no run from showing the end value.
    initProgress_ = over ? 255 : initProgressByte_.load();
    return initProgress_;
}

std::int32_t CMOLocalLogDrive::GetParityCheckMode(MOStatusHandle& status)
{
    return MOCheck(*this, status) ? parityCheckMode_ : 0;
}

// Common path of the five counter getters: it reads one counter, converts it from sectors to bytes
// if asked, and keeps the result for GetLocalStatCounter.
std::uint32_t CMOLocalLogDrive::TakeStatCounter(int which, bool bytes, MOStatusHandle& status)
{
    if (!MOCheck(*this, status) || !device_)
        return 0;
    const auto drive = static_cast<std::uint8_t>(number_);
    std::uint32_t value = 0;
    switch (which) {
    case 0: value = device_->GetDriveStatCounter0(drive, status); break;
    case 1: value = device_->GetDriveStatCounter1(drive, status); break;
    case 2: value = device_->GetDriveStatCounter2(drive, status); break;
    case 3: value = device_->GetDriveStatCounter3(drive, status); break;
    case 4: value = device_->GetDriveStatCounter4(drive, status); break;
    default: return 0;
    }
    // Widened before the multiplication and then saturated: 10000000 sectors of 512 bytes are
    // 5120000000 bytes, which is returned as 4294967295.
    return lastStat_[which] = bytes ? MOClamp32(std::uint64_t(value) * device_->GetLogicalSectorSize()) : value;
}

std::uint32_t CMOLocalLogDrive::GetStatCounter0Bytes(MOStatusHandle& status) { return TakeStatCounter(0, true, status); }
std::uint32_t CMOLocalLogDrive::GetStatCounter1Bytes(MOStatusHandle& status) { return TakeStatCounter(1, true, status); }
std::uint32_t CMOLocalLogDrive::GetStatCounter2Bytes(MOStatusHandle& status) { return TakeStatCounter(2, true, status); }
std::uint32_t CMOLocalLogDrive::GetStatCounter3Bytes(MOStatusHandle& status) { return TakeStatCounter(3, true, status); }
std::uint32_t CMOLocalLogDrive::GetStatCounter4(MOStatusHandle& status) { return TakeStatCounter(4, false, status); }

// Returns the value kept from the last read without asking the controller; an index of 7 or more
// gives 0.
std::uint32_t CMOLocalLogDrive::GetLocalStatCounter(std::uint32_t index, MOStatusHandle& status)
{
    if (!MOCheck(*this, status))
        return 0;
    return index < 7 ? lastStat_[index] : 0;
}

std::int32_t CMOLocalLogDrive::StartConsistencyCheck(std::int32_t repair, MOStatusHandle& status)
{
    if (!MOCheck(*this, status) || !device_)
        return 0;
    device_->StartConsistencyCheck(static_cast<std::uint8_t>(number_), repair != 0, status);
    if (status.HasError()) {
        parityCheckMode_ = 0;
        return 0;
    }
    // 2 records a check with repair, 1 one without. Refresh sets it back to 0 once it sees that
    // the check has ended.
    parityCheckMode_ = repair ? 2 : 1;
    return 1;
}

std::int32_t CMOLocalLogDrive::StartInitialize(MOStatusHandle& status)
{
    if (!MOCheck(*this, status) || !initThread_)
        return 0;
    // A request while a run is under way counts as success and does not start a second one.
    if (initRunning_ != 0 && !initThread_->IsFinished())
        return 1;
    // The old values are kept for the case that no thread starts. The new ones must be in place
    // before Start, because the thread may run at once and write the same fields; setting them
    // afterwards could mark a finished run as running.
    const std::uint8_t progress = initProgressByte_;
    const bool started = initStarted_;
    initProgressByte_ = 0;
    initRunning_ = 1;
    initStarted_ = true;
    const std::uint32_t result = initThread_->Start();
    if (result == 2)
        return 1;
    // No thread runs the request (the last run's thread has not ended yet, or
    // none can be made): refused, and the drive stays as it was.
    const DWORD error = result == 0 ? ERROR_BUSY : ERROR_NOT_ENOUGH_MEMORY;
    initRunning_ = 0;
    initStarted_ = started;
    initProgressByte_ = progress;
    char text[64];
    std::snprintf(text, sizeof text, "CreateThread() failed - %d\n", static_cast<int>(error));
    status.Set(new MOStatus(kMOStatusSystem, static_cast<int>(error), FNCString(text)));
    return 0;
}

std::int32_t CMOLocalLogDrive::ControlRebuild(MOStatusHandle& status)
{
    if (!MOCheck(*this, status) || !device_)
        return 0;
    // Called for its side effect: it stores the progress reached before the command is sent.
    GetParityCheckProgress(status);
    // An error from the progress read must neither hold back the command nor be taken for its
    // result.
    status.Clear();
    device_->ControlRebuild(nullptr, 0xFF, 0, 0, static_cast<std::uint8_t>(number_), status);
    return status.HasError() ? 0 : 1;
}

// Blocks until the thread has ended. It returns 1 even if no run was under way, and sectors
// already zeroed stay zeroed.
std::int32_t CMOLocalLogDrive::StopInitialize(MOStatusHandle& status)
{
    if (!MOCheck(*this, status))
        return 0;
    StopInitThread();
    initRunning_ = 0;
    return 1;
}

std::int32_t CMOLocalLogDrive::Query230(MOStatusHandle&) { return 0; }

// Runs on the initialization thread and zeroes the drive from sector 0 upwards, chunk by chunk. It
// returns 1 only if all chunks were written and the drive was marked as initialized. Errors stay
// in the local status; others see the outcome through the progress value and the event that
// Refresh reports.
std::uint32_t CMOLocalLogDrive::RunInitialize(MORunnable& runner)
{
    const std::uint32_t size = size_;
    std::uint32_t position = 0;
    int burst = 0;
    MOStatusHandle status;
    while (position < size) {
        // The last chunk is cut to what is left, so nothing beyond the drive's size is written.
        const std::uint32_t chunk = std::min(kInitChunk, size - position);
        // Tested before each write, so a stop takes effect between chunks and leaves the rest of
        // the drive unwritten.
        if (runner.ClearStopRequest()) {
            initRunning_ = 0;
            return 0;
        }
        device_->ZeroSystemDriveSectors(static_cast<std::uint8_t>(number_), chunk, position, status);
        // Based on the start of the chunk, so it stays at 99 or below; 255 is kept for the end.
        // The product needs 64 bits, as it exceeds 32 from sector 42949673 on.
        initProgressByte_ = static_cast<std::uint8_t>(std::uint64_t(position) * 100 / size);
        if (status.HasError()) {
            initRunning_ = 0;
            return 0;
        }
        // The counter goes up after this test, so the first pause comes after kInitBurst + 1
        // chunks and later ones after kInitBurst. During that second this thread sends no commands
        // to the controller.
        if (burst > kInitBurst - 1) {
            burst = 0;
            Sleep(1000);
        }
        ++burst;
        position += chunk;
    }
    // The drive is marked before initRunning_ is cleared. In the other order a Refresh in between
    // could see the run as over with the mark missing, and report 145 for a run that succeeded.
    device_->SetSystemDriveInitStatus(static_cast<std::uint8_t>(number_), status);
    initProgressByte_ = 255;
    initRunning_ = 0;
    return status.HasError() ? 0 : 1;
}

std::int32_t CMOLocalLogDrive::Refresh(MOStatusHandle& status)
{
    if (!RefreshOpening(*this, device_ != nullptr, eventDate_, eventTime_, status))
        return 0;
    changed_ = ConfigurationChanged(controller_);
    // Read before the initialization mark, matching the order in which RunInitialize writes them:
    // a run seen as over has already set its mark.
    const std::int32_t now = ComputeState();
    const std::int32_t init = device_->GetSystemDriveInitStatus(static_cast<std::uint8_t>(number_)) ? 1 : 0;
    if (init != initStatus_) {
        initStatus_ = init;
        changed_ = 1;
    }
    if (now != state_) {
        const std::uint8_t r = ControllerRebuildFlag(controller_);
        if (state_ == DriveRebuild) {
            // Flags 0-3 report event 140, while 240-243 and 255 report 141; other flags end the
            // rebuild without an event here.
            if (r <= 3)
                ReportAgentEvent(this, 140);
            else if ((r >= 240 && r <= 243) || r == 255)
                ReportAgentEvent(this, 141);
        } else if (state_ == DriveParityCheck) {
            RereadBadBlocksAfter(r, controller_);
            parityCheckMode_ = 0;
            // A check that ends with flag 241, for example, reports 137, and one that ends with
            // 0-3 reports 134.
            if (const int event = RebuildEndEvent(r, {134, 136, 137, 138, 133, 135}))
                ReportAgentEvent(this, event);
        } else if (state_ == DriveInit) {
            // The mark is written only after all sectors were zeroed, so it tells a completed run
            // (143) from one that was stopped or failed (145).
            ReportAgentEvent(this, initStatus_ ? 143 : 145);
        }
        state_ = now;
        changed_ = 1;
        // Indexed by the new state, 0 to 5, so the order must match the state values. This event
        // follows the one for the state that ended.
        static const int kEvents[] = {128, 130, 129, 139, 132, 142};
        if (now >= 0 && now <= 5)
            ReportAgentEvent(this, kEvents[now]);
    }
    rebuildRunning_ = state_ == DriveRebuild ? 1 : 0;
    const std::int32_t mode =
        device_->GetSystemDriveWriteMode(static_cast<std::uint8_t>(number_)) ? kWriteModeWriteBack
                                                                              : kWriteModeWriteThrough;
    if (mode != writeMode_) {
        writeMode_ = mode;
        changed_ = 1;
    }
    if (RefreshLocalObjects<CMOLocalPartition>(partitions_))
        changed_ = 1;
    // Comes last because it may still raise changed_. Its errors go to the caller's status and do
    // not undo what was refreshed before.
    CheckUsedSpace(status);
    return changed_;
}

// Adds up the used space of the host volumes on this drive and turns its share of the drive's size
// into a level. If there are no volumes, or one of them cannot be read, the stored level is left
// as it is, so that an incomplete sum is not taken for a drop.
void CMOLocalLogDrive::CheckUsedSpace(MOStatusHandle& status)
{
    if (!MOCheck(*this, status))
        return;
    const std::vector<std::string> roots = HostVolumeRoots(name_);
    if (roots.empty())
        return;
    std::uint64_t used = 0;
    for (const std::string& root : roots) {
        DWORD perCluster = 0, bytesPerSector = 0, freeClusters = 0, totalClusters = 0;
        if (!GetDiskFreeSpaceA(root.c_str(), &perCluster, &bytesPerSector, &freeClusters, &totalClusters)) {
            // Fetched at once, before another call can overwrite the thread's last error.
            const DWORD error = GetLastError();
            char text[64];
            std::snprintf(text, sizeof text, "GetDiskFreeSpace() failed - %d\n", static_cast<int>(error));
            status.Set(new MOStatus(kMOStatusSystem, static_cast<int>(error), FNCString(text)));
            return;
        }
        // Taking the smaller of the two keeps the unsigned difference from wrapping if more free
        // clusters than clusters are reported.
        const std::uint64_t clusters = totalClusters - std::min(freeClusters, totalClusters);
        // Converted to units of 512 bytes, whatever the volume's sector size: 1000 clusters of 8
        // sectors with 512 bytes each add 8000.
        used += clusters * perCluster * bytesPerSector / 512;
    }
    usedSectors_ = MOClamp32(used);
    // A drive without a size has no share to compare with.
    if (size_ == 0)
        return;
    // In 64 bits: a drive above 21 GB would overflow 32.
    const std::uint64_t percent = used * 100 / size_;
    // The division rounds down, so 89.9 percent is still level 1; 74 is level 0, 75 level 1 and 90
    // level 2.
    std::uint32_t level = 0;
    if (percent >= 90)
        level = 2;
    else if (percent >= 75)
        level = 1;
    // Only a change of level is reported, downwards too: from 92 to 60 percent gives event 146.
    if (level == usedSpaceLevel_)
        return;
    usedSpaceLevel_ = level;
    changed_ = 1;
    static const int kEvents[] = {146, 147, 148};
    ReportAgentEvent(this, kEvents[level]);
}

// ---------------------------------------------------------------------------
// Drive group

CMOLocalDriveGroup::CMOLocalDriveGroup(const CMOPhyDeviceList& devices, const FNCString& name,
                                       CMOLocalController* controller, MOStatusHandle& status)
    : MOTyped(OwnerOf(controller))
{
    if (status.HasError())
        return;
    Init(devices, name, controller, status);
}

CMOLocalDriveGroup::~CMOLocalDriveGroup() { ReleaseMembers(); }

// Keeps valueA_ equal to the number of listed devices. The device's own link to the group is not
// touched here.
void CMOLocalDriveGroup::ForgetDevice(CMOPhyDevice* device)
{
    if (phyDevices_.RemoveSame(device))
        valueA_ = static_cast<std::uint32_t>(phyDevices_.Entries());
}

// Dissolves the group: devices lose their link to it, and partitions are made invalid, their
// numbers given back and the group's references dropped.
void CMOLocalDriveGroup::ReleaseMembers()
{
    for (CMOPhyDevice* d : phyDevices_)
        if (auto* ld = MOCast<CMOLocalPhyDevice>(d)) {
            MOStatusHandle s;
            // A device that has meanwhile joined another group keeps its new link.
            if (ld->GetDriveGroup(s) == this)
                ld->SetDriveGroup(nullptr);
        }
    phyDevices_.Clear();
    while (CMOPartition* p = partitions_.Get()) {
        MOStatusHandle s;
        // The number is read while the partition is still valid, and before MOReleaseKept may
        // delete it.
        const std::uint32_t number = p->GetNumber(s);
        p->SetValid(0);
        if (localController_)
            localController_->ReleasePartitionNumber(number, s);
        MOReleaseKept(p);
    }
}

void CMOLocalDriveGroup::Init(const CMOPhyDeviceList& devices, const FNCString& name,
                              CMOLocalController* controller, MOStatusHandle& status)
{
    if (!InitOpening(*this, controller, eventDate_, eventTime_, status))
        return;
    name_ = name;
    controller_ = controller;
    accessController_ = controller;
    localController_ = controller;
    valueA_ = 0;
    valueB_ = 8;
    SetOwner(controller->GetOwner());
    // Empties the lists in case of a repeated Init, which would otherwise list devices twice.
    // localController_ has to be set by now, since the partition numbers go back to it.
    ReleaseMembers();

    // The first partition can span only what all members have: devices of 1000, 900 and 1200 give
    // a partition of 900.
    std::uint32_t smallest = std::numeric_limits<std::uint32_t>::max();
    for (CMOPhyDevice* d : devices) {
        if (!d)
            continue;
        MOStatusHandle s;
        smallest = std::min(smallest, d->GetCapacity(s));
        ++valueA_;
        phyDevices_.Append(d);
        if (auto* ld = MOCast<CMOLocalPhyDevice>(d))
            ld->SetDriveGroup(this);
    }
    populated_ = 1;
    changed_ = 1;
    // A group without devices is valid but gets no partition; smallest would still hold its huge
    // starting value.
    if (phyDevices_.IsEmpty())
        return;
    FNRef<CMOPartition> first = NewPartition(*controller, 0, smallest, this, status);
    if (!first)
        return;
    partitions_.Append(first.Detach()); // the group keeps the factory's reference
}

std::int32_t CMOLocalDriveGroup::Refresh(MOStatusHandle& status)
{
    if (!RefreshOpening(*this, true, eventDate_, eventTime_, status))
        return 0;
    changed_ = localController_ ? localController_->IsConfigurationChanged() : 0;
    if (RefreshLocalObjects<CMOLocalPhyDevice>(phyDevices_))
        changed_ = 1;
    // A test separate from the one above, so the partitions are refreshed even if a device has
    // already raised the flag.
    if (RefreshLocalObjects<CMOLocalPartition>(partitions_))
        changed_ = 1;
    return changed_;
}

// A partition is free while it is valid and has no logical drive. The list is built anew at each
// call, so it reflects the links that logical drives set in Init and clear in ReleasePartitions.
CMOPartitionList CMOLocalDriveGroup::GetFreePartitions(MOStatusHandle& status)
{
    CMOPartitionList free;
    if (!MOCheck(*this, status))
        return free;
    for (CMOPartition* p : partitions_) {
        MOStatusHandle s;
        if (p && p->IsValid() && !p->GetLogDrive(s))
            free.Append(p);
    }
    return free;
}

// ---------------------------------------------------------------------------
// Partition

CMOLocalPartition::CMOLocalPartition(std::uint32_t number, std::uint32_t offset, std::uint32_t size,
                                     CMODriveGroup* group, MOStatusHandle& status)
    : MOTyped(nullptr)
{
    // The base class was given no owner, as a partition learns it only in Init, from its group's
    // controller.
    if (status.HasError())
        return;
    Init(number, offset, size, group, status);
}

CMOLocalPartition::~CMOLocalPartition() = default;

void CMOLocalPartition::Init(std::uint32_t number, std::uint32_t offset, std::uint32_t size, CMODriveGroup* group,
                             MOStatusHandle& status)
{
    if (!InitOpening(*this, group, eventDate_, eventTime_, status))
        return;
    number_ = number;
    offset_ = offset;
    size_ = size;
    driveGroup_ = group;
    // A new partition counts as free until a logical drive links itself with it.
    logDrive_ = nullptr;
    MOStatusHandle local;
    controller_ = group->GetController(local);
    SetOwner(controller_ ? controller_->GetOwner() : nullptr);
    changed_ = 1;
    populated_ = 1;
}

// Cuts this partition down to `amount` and puts the remainder into a new partition of the same
// group. Of 10000 sectors at offset 0, a request for 4000 leaves 4000 here and makes a partition
// of 6000 at offset 4000. Returns the size this partition now has, or 0 if nothing was allocated.
std::uint32_t CMOLocalPartition::Allocate(std::uint32_t amount, MOStatusHandle& status)
{
    if (!MOCheck(*this, status))
        return 0;
    if (amount == 0 || amount > size_) {
        status.Set(new MOStatus(kMOStatusManagedObject, 0));
        return 0;
    }
    // A remainder of 2048 or less gets no partition of its own, so the caller receives the whole:
    // 8000 out of 10000 returns 10000. Callers must use the result, not the amount they asked for.
    if (size_ - amount <= 2048)
        return size_;
    auto* group = MOCast<CMOLocalDriveGroup>(driveGroup_);
    CMOLocalController* controller = group ? group->GetLocalController() : nullptr;
    if (!controller) {
        status.Set(new MOStatus(kMOStatusFramework));
        return 0;
    }
    // Made before size_ is changed, so a failure leaves this partition as it was.
    FNRef<CMOPartition> rest = NewPartition(*controller, offset_ + amount, size_ - amount, driveGroup_, status);
    if (!rest)
        return 0;
    driveGroup_->AddPartition(rest.Get(), status);
    MOStatusHandle local;
    // AddPartition may not have taken it. The extra reference is added only if the group lists the
    // partition; `rest` drops its own at the end, which would otherwise leave the group with a
    // dangling pointer.
    if (driveGroup_->GetPartitions(local).ContainsSame(rest.Get()))
        rest->AddRef(); // the group's reference
    size_ = amount;
    // The amount is a share per device, so the same figure is taken from each member rather than
    // divided among them.
    for (CMOPhyDevice* d : driveGroup_->GetPhyDevices(local))
        if (auto* ld = MOCast<CMOLocalPhyDevice>(d)) {
            MOStatusHandle s;
            ld->TakeCapacity(amount, s);
        }
    changed_ = 1;
    return amount;
}

std::int32_t CMOLocalPartition::Refresh(MOStatusHandle& status)
{
    if (!RefreshOpening(*this, true, eventDate_, eventTime_, status))
        return 0;
    // A partition has nothing of its own to read from the device; it counts as changed whenever
    // the controller's configuration did.
    changed_ = ConfigurationChanged(controller_);
    return changed_;
}

// ---------------------------------------------------------------------------
// Controller board

CMOLocalControllerBoard::CMOLocalControllerBoard(ControllerDevice* device, std::int32_t index,
                                                 CMOLocalController* controller, MOStatusHandle& status)
    : MOTyped(OwnerOf(controller))
{
    if (status.HasError())
        return;
    Init(device, index, controller, status);
}

CMOLocalControllerBoard::~CMOLocalControllerBoard() = default;

void CMOLocalControllerBoard::Init(ControllerDevice* device, std::int32_t index, CMOLocalController* controller,
                                   MOStatusHandle& status)
{
    if (!InitOpening(*this, device && controller, eventDate_, eventTime_, status))
        return;
    device_ = device;
    boardIndex_ = index;
    controller_ = controller;
    SetOwner(controller->GetOwner());
    startupFlag_ = device_->GetStartupFlag();
    value3_ = 0;
    const std::uint8_t family = device_->GetProductFamily();
    // Only family 3 maps to 0, the one value that is set up further. For others Init ends with an
    // error before populated_ is set, and the names and revisions stay unread.
    productFamily_ = family == 3 ? 0 : family == 1 ? 1 : 4;
    if (productFamily_ != 0) {
        status.Set(ControllerCommandError::InitWithDetail(0xF040, "Trelmac is not supported by Strovix Helmdeck. "));
        return;
    }
    busType_ = device_->GetBusType();
    boardTypeCode_ = device_->GetBoardTypeCode();
    vendorName_ = device_->GetVendorName().c_str();
    modelName_ = device_->GetControllerModelName().c_str();
    firmwareRevision_ = device_->GetFirmwareRevision().c_str();
    revision2_ = device_->GetBoardRevision2().c_str();
    revision3_ = device_->GetBoardRevision3().c_str();
    populated_ = 1;
    changed_ = 1;
}

std::int32_t CMOLocalControllerBoard::Refresh(MOStatusHandle& status)
{
    if (!RefreshOpening(*this, device_ != nullptr, eventDate_, eventTime_, status))
        return 0;
    changed_ = ConfigurationChanged(controller_);
    // Only the startup flag is read again; the types, names and revisions keep the values that
    // Init read.
    const std::uint8_t flag = device_->GetStartupFlag();
    if (flag != startupFlag_) {
        startupFlag_ = flag;
        changed_ = 1;
    }
    return changed_;
}

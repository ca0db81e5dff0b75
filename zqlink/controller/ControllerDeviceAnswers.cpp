// The controller device's answers: what it holds about the controller, its
// system drives and devices, read from the kept records under their lock, and
// the progress and statistics it reads when asked.
#include "zqlink/controller/ControllerDevice.h"
#include "zqlink/controller/ControllerDeviceSupport.h"

#include "zqlink/controller/ControllerOpcodes.h"

#include <algorithm>
#include <cstdio>

using namespace controller_device;

// ---------------------------------------------------------------------------
// Answers

#define HELD(expr)                                                                                                    \
    do {                                                                                                              \
        std::lock_guard<std::mutex> lock(recordsMutex_);                                                              \
        return expr;                                                                                                  \
    } while (0)

// Clips the reported channel count to kDeviceChannels, the bound ValidSlot checks against, so a
// loop up to this limit stays within the device table. GetChannelCount gives the same count
// unclipped.
int ControllerDevice::ChannelLimit() const
{
    HELD(std::min<int>(enquiry2_.ChannelCount(), kDeviceChannels));
}

// Clips as ChannelLimit does, here with the targets per channel and kDeviceTargets.
int ControllerDevice::TargetLimit() const
{
    HELD(std::min<int>(enquiry2_.TargetsPerChannel(), kDeviceTargets));
}

// With the test below, 2.49 and 1.99 give false, while 2.50 and 3.00 give true. The answer decides
// which record GetCacheLineSize reads and whether GetFirmwareBuild and GetFaultManagementType
// answer at all.
bool ControllerDevice::FirmwareAtLeast250() const
{
    // A later major version counts whatever its minor version (3.00 is newer than 2.50).
    HELD(enquiry_.FirmwareMajor() > 2 || (enquiry_.FirmwareMajor() == 2 && enquiry_.FirmwareMinor() >= 50));
}

// HELD takes recordsMutex_, evaluates the expression and releases the lock on return, so an answer
// is a snapshot and two calls in a row may see different record contents. A method that already
// holds recordsMutex_ must not call such a getter, because std::mutex cannot be locked twice by
// one thread.
std::uint8_t ControllerDevice::GetSystemDriveCount() const { HELD(configuration_.SystemDriveCount()); }
bool ControllerDevice::IsDevicePresent(std::uint8_t c, std::uint8_t t) const { HELD(configuration_.Device(c, t).Present()); }
std::uint8_t ControllerDevice::GetConfiguredDeviceState(std::uint8_t c, std::uint8_t t) const
{
    HELD(configuration_.Device(c, t).State());
}

// Goes through GetDeviceState rather than the held configuration that IsDevicePresent reads. The
// error stays in the local handle, so false means either not inserted or that the state could not
// be read.
bool ControllerDevice::QueryDeviceInserted(std::uint8_t channel, std::uint8_t target)
{
    MOStatusHandle own;
    DeviceEntry entry;
    GetDeviceState(entry, channel, target, own);
    return !own.HasError() && entry.Inserted();
}

std::uint8_t ControllerDevice::GetSystemDriveStatus(std::uint8_t d) const { HELD(configuration_.Drive(d).Status()); }
std::uint8_t ControllerDevice::GetSystemDriveRaidLevel(std::uint8_t d) const
{
    HELD(configuration_.Drive(d).RaidLevel());
}
bool ControllerDevice::GetSystemDriveWriteMode(std::uint8_t d) const { HELD(configuration_.Drive(d).WriteBack()); }
bool ControllerDevice::GetSystemDriveInitStatus(std::uint8_t d) const { HELD(configuration_.Drive(d).InitStatus()); }

// Turns the drive's arm-by-disk table into a list of spans, one for each disk position k, with one
// member per arm. With 3 arms of 2 disks, and limits that allow it, the result is 2 spans of 3
// members; span 0 holds Disk(0,0), Disk(1,0) and Disk(2,0). A record with no disks in arm 0 gives
// an empty list.
SystemDriveSpanList ControllerDevice::GetSystemDriveSpans(std::uint8_t drive) const
{
    SystemDriveRecord record;
    {
        // The record is copied under the lock and the list is built from the copy, so the
        // allocations below don't hold up other readers and all spans come from one state of the
        // configuration.
        std::lock_guard<std::mutex> lock(recordsMutex_);
        record = configuration_.Drive(drive);
    }
    SystemDriveSpanList spans;
    // Both counts come from the record and are clipped, so that the indexes passed to Disk stay
    // below the array limits.
    const int arms = std::min<int>(record.ArmCount(), kMaxSystemDriveArms);
    // The disk count of arm 0 stands for all arms.
    const int disks = std::min<int>(record.DiskCount(0), kMaxSystemDriveSpans);
    for (int k = 0; k < disks; ++k) {
        SystemDriveSpan span;
        // Start and length are taken from arm 0 and apply to the whole span; the other arms add
        // just their channel and target.
        const DiskEntry first = record.Disk(0, k);
        span.startSector = first.StartSector();
        span.sectorCount = first.SectorCount();
        for (int a = 0; a < arms; ++a) {
            const DiskEntry disk = record.Disk(a, k);
            span.members.push_back({disk.Channel(), disk.Target()});
        }
        spans.push_back(std::move(span));
    }
    return spans;
}

// Returns 0 when the read fails and drops the error. A caller that needs the reason has to call
// ReadSystemDriveSize with its own handle.
std::uint32_t ControllerDevice::GetSystemDriveSize(std::uint8_t drive)
{
    MOStatusHandle own;
    std::uint32_t size = 0;
    ReadSystemDriveSize(size, drive, own);
    return own.HasError() ? 0 : size;
}

// Compares with the drive number in the held record, without asking the controller.
// GetRebuildProgressPercent fetches a record of its own instead.
bool ControllerDevice::IsRebuildDrive(std::uint32_t drive) const { HELD(rebuildStatus_.Drive() == drive); }
std::uint32_t ControllerDevice::GetRebuildDrive() const { HELD(rebuildStatus_.Drive()); }
// This flag comes from the enquiry record, not from rebuildStatus_, so it need not date from the
// same read as GetRebuildDrive.
std::uint8_t ControllerDevice::GetRebuildFlag() const { HELD(enquiry_.RebuildFlag()); }
bool ControllerDevice::GetDwErr() const { HELD(enquiry_.DwErr()); }
std::uint8_t ControllerDevice::GetFreeChangeListEntries() const { HELD(enquiry_.FreeChangeListEntries()); }

// Reads both numbers under one lock, so they belong to the same enquiry. The minor number is not
// padded: major 3 with minor 0 gives "3.0", and major 2 with minor 50 gives "2.50".
std::string ControllerDevice::GetFirmwareRevision() const
{
    std::lock_guard<std::mutex> lock(recordsMutex_);
    return std::to_string(enquiry_.FirmwareMajor()) + "." + std::to_string(enquiry_.FirmwareMinor());
}

std::uint8_t ControllerDevice::GetFirmwareMajor() const { HELD(enquiry_.FirmwareMajor()); }
std::uint8_t ControllerDevice::GetFirmwareMinor() const { HELD(enquiry_.FirmwareMinor()); }
std::uint8_t ControllerDevice::GetProductFamily() const { HELD(enquiry2_.ProductFamily()); }
// The count as the controller reports it; use ChannelLimit to bound an index into the device
// table.
std::uint8_t ControllerDevice::GetChannelCount() const { HELD(enquiry2_.ChannelCount()); }
std::uint8_t ControllerDevice::GetTargetsPerChannel() const { HELD(enquiry2_.TargetsPerChannel()); }
std::uint8_t ControllerDevice::GetMaxSystemDrives() const { HELD(enquiry2_.MaxSystemDrives()); }
std::uint32_t ControllerDevice::GetMemorySize() const { HELD(enquiry2_.MemorySize()); }
std::uint16_t ControllerDevice::GetMemorySpeed() const { HELD(enquiry2_.MemorySpeed()); }
std::uint16_t ControllerDevice::GetPhysicalSectorSize() const { HELD(enquiry2_.PhysicalSectorSize()); }
std::uint16_t ControllerDevice::GetLogicalSectorSize() const { HELD(enquiry2_.LogicalSectorSize()); }
bool ControllerDevice::IsScsiSpeed1() const { HELD(enquiry2_.ScsiSpeed() == 1); }

// The family is tested first, so family 1 gets the first name even when its ScsiSpeed is 1. In
// other families speed 1 selects the second name and any other speed the third.
std::string ControllerDevice::GetControllerModelName() const
{
    std::lock_guard<std::mutex> lock(recordsMutex_);
    if (enquiry2_.ProductFamily() == 1)
        return "Trelmac";
    return enquiry2_.ScsiSpeed() == 1 ? "Vessik" : "Dorvane";
}

bool ControllerDevice::GetBatteryEnabled() const { HELD(config2_.BatteryEnabled()); }
// ScsiSpeed 1 forces true whatever the configuration bit says, so this answer can differ from the
// bit in the record that GetConfig2 returns.
bool ControllerDevice::GetHctlBit1() const { HELD(enquiry2_.ScsiSpeed() == 1 || config2_.HctlBit1()); }
bool ControllerDevice::GetFaultManagement() const { HELD(config2_.FaultManagement()); }
bool ControllerDevice::GetDisconnectFirst() const { HELD(config2_.DisconnectFirst()); }
bool ControllerDevice::GetAutoRebuild() const { HELD(config2_.AutoRebuild()); }
std::uint32_t ControllerDevice::GetStripeSize() const { HELD(config2_.StripeSize()); }
std::uint8_t ControllerDevice::GetRebuildRate() const { HELD(config2_.RebuildRate()); }
std::uint8_t ControllerDevice::GetStartupMode() const { HELD(config2_.StartMode()); }
std::uint8_t ControllerDevice::GetDeviceSpinUp() const { HELD(config2_.DeviceSpinUp()); }
std::uint8_t ControllerDevice::GetSpinInterval() const { HELD(config2_.SpinInterval()); }
std::uint8_t ControllerDevice::GetSecondDelay() const { HELD(config2_.SecondDelay()); }
std::uint8_t ControllerDevice::GetChannelParameter(std::uint8_t c) const { HELD(config2_.ChannelParam(c)); }
std::uint8_t ControllerDevice::GetChannelRateCode(std::uint8_t c) const { HELD(config2_.ChannelRateCode(c)); }
bool ControllerDevice::GetChannelOptionA(std::uint8_t c) const { HELD(config2_.ChannelOptionA(c)); }
bool ControllerDevice::GetChannelOptionB(std::uint8_t c) const { HELD(config2_.ChannelOptionB(c)); }
std::uint8_t ControllerDevice::GetParityErrorCount(std::uint8_t c, std::uint8_t t) const
{
    HELD(errorTable_.ParityErrors(c, t));
}
std::uint8_t ControllerDevice::GetSoftErrorCount(std::uint8_t c, std::uint8_t t) const
{
    HELD(errorTable_.SoftErrors(c, t));
}
std::uint8_t ControllerDevice::GetHardErrorCount(std::uint8_t c, std::uint8_t t) const
{
    HELD(errorTable_.HardErrors(c, t));
}
std::uint8_t ControllerDevice::GetMiscErrorCount(std::uint8_t c, std::uint8_t t) const
{
    HELD(errorTable_.MiscErrors(c, t));
}

// Hands out a copy of the held inquiry block, which the caller can go on using after the lock is
// released. An empty result means either a slot out of range or a slot with no block; the inquiry
// answers below all go through here and turn it into their own default.
std::optional<InquiryData> ControllerDevice::Inquiry(std::uint8_t channel, std::uint8_t target) const
{
    // Must come before the indexing below, which does no range check of its own.
    if (!ValidSlot(channel, target))
        return std::nullopt;
    std::lock_guard<std::mutex> lock(recordsMutex_);
    const auto& block = inquiry_[channel][target];
    if (!block)
        return std::nullopt;
    return *block;
}

bool ControllerDevice::HasInquiryData(std::uint8_t c, std::uint8_t t) const { return Inquiry(c, t).has_value(); }

// Returns 255 without data, because 0 is a real SCSI device type (direct-access disk) and would
// make an unknown device look like a disk.
std::uint8_t ControllerDevice::GetPeripheralDeviceType(std::uint8_t c, std::uint8_t t) const
{
    const auto data = Inquiry(c, t);
    return data ? data->PeripheralDeviceType() : 255;
}

// Defines one getter over Inquiry. The type of `none` becomes the return type, so false makes a
// bool getter and std::string() a string getter. `expr` is pasted after `data->` and must
// therefore be a member call on InquiryData.
#define INQUIRY_ANSWER(name, expr, none)                                                                             \
    auto ControllerDevice::name(std::uint8_t c, std::uint8_t t) const->decltype(none)                                \
    {                                                                                                                 \
        const auto data = Inquiry(c, t);                                                                              \
        return data ? decltype(none)(data->expr) : none;                                                              \
    }

// False stands both for a clear flag and for a slot without data, just as an empty string does for
// the three text answers; HasInquiryData tells the cases apart.
INQUIRY_ANSWER(IsRemovableMedium, RemovableMedium(), false)
INQUIRY_ANSWER(HasRelativeAddressing, RelativeAddressing(), false)
INQUIRY_ANSWER(HasWide32Transfer, Wide32(), false)
INQUIRY_ANSWER(HasWide16Transfer, Wide16(), false)
INQUIRY_ANSWER(HasSynchronousTransfer, SynchronousTransfer(), false)
INQUIRY_ANSWER(HasLinkedCommands, LinkedCommands(), false)
INQUIRY_ANSWER(HasTaggedQueuing, TaggedQueuing(), false)
INQUIRY_ANSWER(HasSoftReset, SoftReset(), false)
INQUIRY_ANSWER(GetVendorId, VendorId(), std::string())
INQUIRY_ANSWER(GetProductId, ProductId(), std::string())
INQUIRY_ANSWER(GetProductRevision, ProductRevision(), std::string())

#undef INQUIRY_ANSWER

std::uint8_t ControllerDevice::GetAnsiVersion(std::uint8_t c, std::uint8_t t) const
{
    // Without data the answer is 0, a version that real inquiry data can carry too.
    const auto data = Inquiry(c, t);
    return data ? data->AnsiVersion() : 0;
}

// Passes LastBlock() on with nothing added. SCSI READ CAPACITY reports the address of the last
// block, so a disk with blocks 0 to 999 reports 999. A failed read gives 0 and its error is
// dropped.
std::uint32_t ControllerDevice::ReadDeviceCapacity(std::uint8_t channel, std::uint8_t target)
{
    MOStatusHandle own;
    ReadCapacityData data;
    ReadCapacity(channel, target, data, own);
    return own.HasError() ? 0 : data.LastBlock();
}

std::uint32_t ControllerDevice::GetShelfErrorState(int shelf) const
{
    // The check is made on the signed value; after the cast to size_t below, -1 would be a huge
    // index. Out of range gives 0, the same as a shelf whose held state is 0.
    if (shelf < 0 || shelf >= kDeviceShelves)
        return 0;
    HELD(shelfError_[static_cast<std::size_t>(shelf)]);
}

std::uint32_t ControllerDevice::GetShelfFailedState(int shelf) const
{
    // Same bounds rule as in GetShelfErrorState.
    if (shelf < 0 || shelf >= kDeviceShelves)
        return 0;
    HELD(shelfFailed_[static_cast<std::size_t>(shelf)]);
}

std::uint8_t ControllerDevice::GetStartupFlag() const { HELD(startupFlag_); }

// Reads a fresh progress record and answers for one drive. If the record names drive 2 at 40
// percent, asking for drive 2 gives 40, while asking for drive 3 gives 0xFF and an error.
std::uint8_t ControllerDevice::GetRebuildProgressPercent(std::uint32_t drive, MOStatusHandle& status)
{
    RebuildStatusRecord record;
    // A local handle shows whether this read failed, even if the caller's handle already carries
    // an earlier error.
    MOStatusHandle own;
    GetRebuildProgress(record, own);
    if (own.HasError()) {
        status.Set(own.Detach());
        return 0xFF;
    }
    if (record.Drive() == drive)
        return record.PercentDone();
    // ReportSystem allocates with nothrow and sets nothing when that fails, so 0xFF is the sign of
    // failure to rely on even if the handle shows no error.
    ReportSystem(status, 0, "Specified drive not rebuilding");
    return 0xFF;
}

// Works like GetRebuildProgressPercent but reads through GetRebuildStatus, whose return value says
// whether anything is running. 0xFF can mean a failed read, nothing running or another drive.
std::uint8_t ControllerDevice::GetParityCheckProgress(std::uint32_t drive, MOStatusHandle& status)
{
    RebuildStatusRecord record;
    MOStatusHandle own;
    const int running = GetRebuildStatus(record, own);
    if (own.HasError()) {
        status.Set(own.Detach());
        return 0xFF;
    }
    // Nothing running is not treated as an error: the caller gets 0xFF and its handle stays
    // untouched.
    if (!running)
        return 0xFF;
    if (record.Drive() == drive)
        return record.PercentDone();
    ReportSystem(status, 0, "Specified drive not in parity check mode");
    return 0xFF;
}

// Reads the controller's counters and adds them to the running totals, so replies of 5 and then 3
// for one counter make 8. Every successful call changes the totals. The return value is the new
// head counter, or 0 on failure; since 0 is also a possible count, callers should test the status.
std::uint8_t ControllerDevice::UpdateStatisticsTotals(MOStatusHandle& status)
{
    SystemDriveStatistics reply;
    // The command runs before the lock is taken, so getters on other threads don't wait for the
    // controller. On failure the totals stay as they were.
    if (!ReadRecord(port_, kCmdGetSystemDriveStatistics, {}, reply, status))
        return 0;
    std::lock_guard<std::mutex> lock(recordsMutex_);
    // The head counter is kept in eight bits and wraps: 250 plus 10 gives 4.
    statisticsTotals_.SetHeadCounter(static_cast<std::uint8_t>(statisticsTotals_.HeadCounter() + reply.HeadCounter()));
    // Drives beyond the configured count are skipped, and their totals keep the old values. The
    // clip to kRecordSystemDrives bounds the index into the records.
    const int drives = std::min<int>(configuration_.SystemDriveCount(), kRecordSystemDrives);
    for (int d = 0; d < drives; ++d)
        for (int i = 0; i < 5; ++i)
            statisticsTotals_.SetCounter(d, i, statisticsTotals_.Counter(d, i) + reply.Counter(d, i));
    return statisticsTotals_.HeadCounter();
}

// Brings the totals up to date, then returns one of them; on failure it returns 0 and passes the
// error on. The update's return value is ignored because its 0 is ambiguous.
std::uint32_t ControllerDevice::StatCounter(std::uint8_t drive, int which, MOStatusHandle& status)
{
    MOStatusHandle own;
    UpdateStatisticsTotals(own);
    if (own.HasError()) {
        status.Set(own.Detach());
        return 0;
    }
    // The update has released the lock by now, so taking it again here is allowed. Another thread
    // may add a further reading in between.
    HELD(statisticsTotals_.Counter(drive, which));
}

// Each of these five getters runs a whole update, so reading all five counters sends five commands
// and the values come from different moments.
std::uint32_t ControllerDevice::GetDriveStatCounter0(std::uint8_t d, MOStatusHandle& s) { return StatCounter(d, 0, s); }
std::uint32_t ControllerDevice::GetDriveStatCounter1(std::uint8_t d, MOStatusHandle& s) { return StatCounter(d, 1, s); }
std::uint32_t ControllerDevice::GetDriveStatCounter2(std::uint8_t d, MOStatusHandle& s) { return StatCounter(d, 2, s); }
std::uint32_t ControllerDevice::GetDriveStatCounter3(std::uint8_t d, MOStatusHandle& s) { return StatCounter(d, 3, s); }
std::uint32_t ControllerDevice::GetDriveStatCounter4(std::uint8_t d, MOStatusHandle& s) { return StatCounter(d, 4, s); }

bool ControllerDevice::GetHctlBit7Clear() const { HELD(!config2_.HctlBit7()); }
bool ControllerDevice::GetVendorFlagsBit7() const { HELD(config2_.VendorFlagsBit7()); }
std::uint8_t ControllerDevice::GetBlockFactor() const { HELD(config2_.BlockFactor()); }
std::uint8_t ControllerDevice::GetFirmwareControl() const { HELD(config2_.FwCtl()); }

// Firmware 2.50 and later takes the size from config2_, as blocks per line times block factor: 8
// blocks with factor 16 give 128. Older firmware uses the figure in the enquiry2 record.
std::uint32_t ControllerDevice::GetCacheLineSize() const
{
    // Has to be worked out before HELD, because FirmwareAtLeast250 takes the same non-recursive
    // mutex.
    const bool modern = FirmwareAtLeast250();
    HELD(modern ? static_cast<std::uint32_t>(config2_.BlocksPerCacheLine()) * config2_.BlockFactor()
                : enquiry2_.CacheLineSize());
}

std::uint16_t ControllerDevice::GetFlashProgramCount() const { HELD(enquiry_.FlashProgramCount()); }

std::string ControllerDevice::GetFirmwareVersionText() const
{
    // Both numbers are eight-bit, so the longest text is "255.255", 7 characters and the
    // terminator.
    char text[16];
    std::snprintf(text, sizeof text, "%d.%d", GetFirmwareMajor(), GetFirmwareMinor());
    return text;
}

std::uint8_t ControllerDevice::GetCommandCount() const { HELD(enquiry_.CommandCount()); }
bool ControllerDevice::GetStateChangeFlag() const { HELD(enquiry_.StateChange()); }
std::uint8_t ControllerDevice::GetModel() const { HELD(enquiry2_.Model()); }
std::uint8_t ControllerDevice::GetSubModel() const { HELD(enquiry2_.SubModel()); }
std::uint8_t ControllerDevice::GetConfiguredChannels() const { HELD(enquiry2_.ConfiguredChannels()); }
std::uint8_t ControllerDevice::GetMaxTags() const { HELD(enquiry2_.MaxTags()); }
std::uint8_t ControllerDevice::GetMaxStripe() const { HELD(enquiry2_.MaxStripe()); }
std::uint8_t ControllerDevice::GetMaxSpans() const { HELD(enquiry2_.MaxSpans()); }
std::uint32_t ControllerDevice::GetCacheMemorySize() const { HELD(enquiry2_.CacheMemorySize()); }
// The casts here and in GetNvramSize keep the low eight bits of the record's value.
std::uint8_t ControllerDevice::GetEepromSize() const { HELD(static_cast<std::uint8_t>(enquiry2_.EepromSize())); }
std::uint8_t ControllerDevice::GetNvramSize() const { HELD(static_cast<std::uint8_t>(enquiry2_.NvramSize())); }
std::uint16_t ControllerDevice::GetClockSpeed() const { HELD(enquiry2_.ClockSpeed()); }
std::uint16_t ControllerDevice::GetHardwareSpeed() const { HELD(enquiry2_.HardwareSpeed()); }
std::uint16_t ControllerDevice::GetMaxCommands() const { HELD(enquiry2_.MaxCommands()); }
std::uint16_t ControllerDevice::GetMaxScatterGatherEntries() const { HELD(enquiry2_.MaxScatterGatherEntries()); }
std::uint16_t ControllerDevice::GetMaxDp() const { HELD(enquiry2_.MaxDp()); }
std::uint16_t ControllerDevice::GetMaxIod() const { HELD(enquiry2_.MaxIod()); }
std::uint16_t ControllerDevice::GetMaxComb() const { HELD(enquiry2_.MaxComb()); }
std::uint8_t ControllerDevice::GetLatency() const { HELD(enquiry2_.Latency()); }
std::uint8_t ControllerDevice::GetScsiTimeout() const { HELD(enquiry2_.ScsiTimeout()); }
std::uint16_t ControllerDevice::GetMinFreeLines() const { HELD(enquiry2_.MinFreeLines()); }
std::uint16_t ControllerDevice::GetMaxSectors() const { HELD(enquiry2_.MaxSectors()); }
// The enquiry2 record's factor; GetBlockFactor reads the one in config2_, which GetCacheLineSize
// multiplies by.
std::uint16_t ControllerDevice::GetBlockFactor2() const { HELD(enquiry2_.BlockFactor()); }
// True is -1, so compare the answer with 0, not with 1.
int ControllerDevice::IsDifferential() const { HELD(enquiry2_.ScsiDifferential() ? -1 : 0); }
std::uint8_t ControllerDevice::GetScsiSpeed() const { HELD(enquiry2_.ScsiSpeed()); }
std::uint8_t ControllerDevice::GetScsiWidth() const { HELD(enquiry2_.ScsiWidth()); }

// Gives 0 for firmware before 2.50, whatever the record holds. The version test comes ahead of
// HELD for the same locking reason as in GetCacheLineSize.
std::uint16_t ControllerDevice::GetFirmwareBuild() const
{
    const bool modern = FirmwareAtLeast250();
    HELD(modern ? enquiry2_.FirmwareBuild() : std::uint16_t{0});
}

std::uint8_t ControllerDevice::GetFaultManagementType() const
{
    const bool modern = FirmwareAtLeast250();
    HELD(modern ? enquiry2_.FaultManagementType() : std::uint8_t{0});
}

// These whole-record getters return copies made under one lock, so the fields of a copy agree with
// each other, which a series of single getters does not ensure.
ConfigurationRecord ControllerDevice::GetConfiguration() const { HELD(configuration_); }
Config2Record ControllerDevice::GetConfig2() const { HELD(config2_); }
EnquiryRecord ControllerDevice::GetEnquiry() const { HELD(enquiry_); }
Enquiry2Record ControllerDevice::GetEnquiry2() const { HELD(enquiry2_); }
ErrorTable ControllerDevice::GetErrorTable() const { HELD(errorTable_); }
RebuildStatusRecord ControllerDevice::GetHeldRebuildStatus() const { HELD(rebuildStatus_); }

#undef HELD

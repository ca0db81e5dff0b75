/*
 * Drives one controller through its port handle: startup, refreshes, single commands and
 * configuration changes. Refreshes copy the controller's tables into held records. Changes edit a
 * copy or the held record, send it, and keep or restore the held one by the result. recordsMutex_
 * covers short accesses to the held records and is not held while a command is sent; changeMutex_
 * spans a whole change sequence and is taken before it. Many steps collect failures in a handle of
 * their own, so that an older status in the caller's handle is not mistaken for a new one.
 */
#include "zqlink/controller/ControllerDevice.h"
#include "zqlink/controller/ControllerDeviceSupport.h"

#include "platform/scsi/ScsiPort.h"
#include "platform/win32/Clock.h"
#include "platform/win32/FileIo.h"
#include "platform/win32/Handle.h"
#include "platform/win32/LastError.h"
#include "zqlink/controller/ControllerCommandError.h"
#include "zqlink/controller/ControllerOpcodes.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

using namespace controller_device;

namespace {

constexpr DWORD kStartRetryDelayMs = 10000;
constexpr int kStartTries = 8;
constexpr DWORD kControlRebuildWaitMs = 1000;
constexpr DWORD kClearWaitMs = 3000;
// From TestUnitReady this means that the device is there but has to be started. StartNewDevice
// goes on with it, while any other error makes it drop the slot's inquiry data.
constexpr std::uint16_t kStatusNotReady = 2;
// Makes GetRebuildProgress ask with the rebuild status command instead of reporting a failure.
constexpr std::uint16_t kStatusNotSupported = 0x104;
// Used in two ways: ClearConfiguration accepts it as a read whose data has to be written back, and
// GetRebuildProgress reports it, with the rebuild status opcode, when no rebuild is running.
constexpr std::uint16_t kStatusConfigDiffers = 0x105;

// A value's place in the list is its parameter index, so a drive number in byte 5 needs five zeros
// before it, as in ReadSystemDriveSize. Values beyond the array's size are dropped without an
// error.
CommandParams Params(std::initializer_list<std::uint8_t> bytes)
{
    CommandParams p;
    std::size_t i = 0;
    for (std::uint8_t b : bytes)
        if (i < p.bytes.size())
            p.bytes[i++] = b;
    return p;
}

// A value the controller cannot be given: refused before anything is sent, as
// the driver refuses a malformed request.
void ReportInvalidParameter(MOStatusHandle& status)
{
    char text[64];
    std::snprintf(text, sizeof text, "IOCTL_SCSI_MINIPORT Failed - %d\n", static_cast<int>(ERROR_INVALID_PARAMETER));
    ReportSystem(status, ERROR_INVALID_PARAMETER, text);
}

// Reads a record and keeps it in `kept` under `lock`; false when the read
// failed (`kept` is left as it was).
template <typename Record>
bool ReadAndKeep(HANDLE port, std::uint8_t opcode, std::mutex& lock, Record& kept, MOStatusHandle& status)
{
    // The command fills a local record before the lock is taken, so other threads can use the held
    // records while the controller answers, and they see the old record or the new one, not a
    // mixture.
    Record record;
    if (!ReadRecord(port, opcode, {}, record, status))
        return false;
    std::lock_guard<std::mutex> guard(lock);
    kept = record;
    return true;
}

// The sector-write parameter bytes: a 14-bit count and a 26-bit start block.
CommandParams SectorParams(std::uint8_t drive, std::uint32_t count, std::uint32_t start)
{
    // The top two bits of the start block share the second byte with the upper six bits of the
    // count. A count of 64 and a start of 0x2000010 give 0x40, 0x80, 0x10, 0x00, 0x00 and then the
    // drive.
    return Params({static_cast<std::uint8_t>(count),
                   static_cast<std::uint8_t>(((count >> 8) & 0x3F) | (((start >> 24) & 3) << 6)),
                   static_cast<std::uint8_t>(start), static_cast<std::uint8_t>(start >> 8),
                   static_cast<std::uint8_t>(start >> 16), drive});
}

} // namespace

// ---------------------------------------------------------------------------
// Construction and refresh

ControllerDevice::ControllerDevice(const char* portPath, MOStatusHandle& status) : name_(portPath ? portPath : "")
{
    // A share mode of 0 opens the port exclusively: as long as this object holds the handle, a
    // second open of the same path fails.
    port_ = CreateFileA(name_.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (port_ == INVALID_HANDLE_VALUE) {
        // Fetched at once, because a later system call could replace the thread's last error.
        const DWORD error = GetLastError();
        char text[160];
        std::snprintf(text, sizeof text, "CreateFile %s Failed - %d\n", name_.c_str(), static_cast<int>(error));
        ReportSystem(status, error, text);
        return;
    }

    // Each step is judged by its own result: a status that the caller's handle
    // already held stops nothing, and a failure goes into that handle.
    MOStatusHandle own;
    // Tests for an empty handle, not for HasError, so whatever status a step left behind stops
    // startup and is moved to the caller.
    auto failed = [&] {
        if (own.IsEmpty())
            return false;
        status.Set(own.Detach());
        return true;
    };
    // The record is thrown away; this read only finds out whether the controller answers before
    // the longer sequence starts. RefreshTables reads the enquiry that is kept.
    EnquiryRecord scratch;
    ReadRecord(port_, kCmdEnquiry, {}, scratch, own);
    if (failed())
        return;
    {
        // The flag stays 1 while the tables are read and the devices are probed, and goes back to
        // 0 as the last step.
        std::lock_guard<std::mutex> lock(recordsMutex_);
        startupFlag_ = 1;
    }
    RefreshTables(own);
    if (failed())
        return;

    // Entries logged before startup count as seen: if the next number is 5, the last one seen
    // becomes 4, and RetrieveNewEventLogEntries begins with entry 5.
    std::uint16_t next = 0;
    GetEventLogSequenceNumber(next, own);
    if (failed())
        return;
    {
        std::lock_guard<std::mutex> lock(recordsMutex_);
        lastEventSequence_ = static_cast<std::uint16_t>(next - 1); // 0 gives 0xFFFF: nothing seen
    }

    const int channels = ChannelLimit();
    const int targets = TargetLimit();
    for (int c = 0; c < channels; ++c) {
        {
            std::lock_guard<std::mutex> lock(recordsMutex_);
            shelfFailed_[static_cast<std::size_t>(c)] = 0;
            shelfError_[static_cast<std::size_t>(c)] = 0;
        }
        for (int t = 0; t < targets; ++t) {
            const auto ch = static_cast<std::uint8_t>(c);
            const auto tg = static_cast<std::uint8_t>(t);
            // A separate handle for the slot: a device that fails to answer must not end startup,
            // so its error goes no further than this pass of the loop.
            MOStatusHandle own;
            DeviceEntry entry;
            GetDeviceState(entry, ch, tg, own);
            FreeInquiry(ch, tg);
            // Only a slot that reports an inserted device is probed. The probe may run through the
            // start retries, so constructing the object can take minutes when several devices
            // refuse to start.
            if (!own.HasError() && entry.Inserted())
                StartNewDevice(ch, tg);
        }
    }
    UpdateShelfStates(GetEnquiry().StateChange(), own);
    // The result is ignored on purpose: a failed shelf read reaches the caller, but the startup
    // flag below is cleared all the same.
    failed();

    std::lock_guard<std::mutex> lock(recordsMutex_);
    startupFlag_ = 0;
}

ControllerDevice::~ControllerDevice()
{
    // CreateFileA signals failure with INVALID_HANDLE_VALUE, not with null, so this is the value
    // that means there is nothing to close. After a later failure in the constructor the port is
    // still open and is closed here.
    if (port_ != INVALID_HANDLE_VALUE)
        CloseHandle(port_);
}

// Does nothing when the handle already holds an error. The reads stop at the first failure, so the
// records read before it are new while the later ones keep their former contents.
void ControllerDevice::RefreshTables(MOStatusHandle& status)
{
    if (status.HasError())
        return;
    RebuildStatusRecord rebuild;
    const int running = GetRebuildStatus(rebuild, status);
    if (status.HasError())
        return;
    // Without a running rebuild the reply may still have filled the record. The marker replaces
    // its drive number, so that no drive seems to be rebuilding.
    if (!running)
        rebuild.SetDrive(kNoRebuildDrive);
    {
        std::lock_guard<std::mutex> lock(recordsMutex_);
        rebuildStatus_ = rebuild;
    }

    if (!ReadHeldConfiguration(status) ||
        !ReadAndKeep(port_, kCmdReadConfig2, recordsMutex_, config2_, status) ||
        !ReadAndKeep(port_, kCmdEnquiry, recordsMutex_, enquiry_, status) ||
        !ReadAndKeep(port_, kCmdEnquiry2, recordsMutex_, enquiry2_, status))
        return;
    ErrorTable errors;
    if (!ReadRecord(port_, kCmdGetErrorTable, {}, errors, status))
        return;
    std::lock_guard<std::mutex> lock(recordsMutex_);
    errorTable_ = errors;
    // The enquiry was read after the rebuild status, so a rebuild may have ended in between. Only
    // the flags 1, 2 and 3 let the drive number stand; with any other value, such as 0, the marker
    // takes its place.
    const std::uint8_t flag = enquiry_.RebuildFlag();
    if (flag != 1 && flag != 2 && flag != 3 && rebuildStatus_.Drive() != kNoRebuildDrive)
        rebuildStatus_.SetDrive(kNoRebuildDrive);
}

// An error already in the handle ends this at once, and so does a failure in any step. The tables
// come first because DevicePass consults the held configuration and the shelf step takes its
// state-change bit from the enquiry just read.
void ControllerDevice::Refresh(MOStatusHandle& status)
{
    if (status.HasError())
        return;
    RefreshTables(status);
    if (status.HasError())
        return;
    DevicePass(status);
    if (status.HasError())
        return;
    UpdateShelfStates(GetEnquiry().StateChange(), status);
}

void ControllerDevice::DevicePass(MOStatusHandle& status)
{
    if (status.HasError())
        return;
    const int channels = ChannelLimit();
    const int targets = TargetLimit();
    for (int c = 0; c < channels; ++c)
        for (int t = 0; t < targets; ++t) {
            const auto ch = static_cast<std::uint8_t>(c);
            const auto tg = static_cast<std::uint8_t>(t);
            MOStatusHandle own;
            DeviceEntry entry;
            GetDeviceState(entry, ch, tg, own);
            // The entry of a failed read is cleared before its bits are tested, and the error ends
            // with this slot, so one bad device does not keep the rest from being looked at.
            if (own.HasError())
                entry.Clear();
            if (entry.Inserted()) {
                bool configuredDead = false;
                {
                    std::lock_guard<std::mutex> lock(recordsMutex_);
                    configuredDead = configuration_.Device(c, t).State() == kDeviceStateDead;
                }
                // A present device that the held configuration has as dead is left alone, with no
                // probe and no start, and its inquiry data stays. Any other inserted device is
                // probed on every pass, which also renews that data.
                if (!(entry.Present() && configuredDead))
                    StartNewDevice(ch, tg);
            } else {
                FreeInquiry(ch, tg);
            }
        }
}

// Probes one slot with a ready test and an inquiry, then starts the device if the first test found
// it not ready. Callers get no status: the only trace is the slot's inquiry data, which is present
// after a good inquiry and gone after a failed one.
void ControllerDevice::StartNewDevice(std::uint8_t channel, std::uint8_t target)
{
    if (!ValidSlot(channel, target))
        return;
    MOStatusHandle own;
    bool notReady = false;
    TestUnitReady(channel, target, own);
    if (own.HasError()) {
        if (!IsCommandErrorWithStatus(own, kStatusNotReady)) {
            FreeInquiry(channel, target);
            return;
        }
        notReady = true;
        // The same handle judges the inquiry next; with the not-ready error still in it, a good
        // inquiry would look like a failed one.
        own.Clear();
    }
    InquiryData data;
    InquireDevice(channel, target, data, own);
    if (own.HasError()) {
        FreeInquiry(channel, target);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(recordsMutex_);
        auto& block = inquiry_[channel][target];
        // A slot's block is allocated when first needed and overwritten by later probes. If the
        // allocation fails, the device is neither recorded nor started.
        if (!block)
            block.reset(new (std::nothrow) InquiryData());
        if (!block)
            return;
        *block = data;
    }
    // Type 0 in SCSI inquiry data is a direct-access device, such as a disk; other types are not
    // started. The lock has been released by now, which matters because the retries can last more
    // than a minute. Their error is dropped.
    if (data.PeripheralDeviceType() == 0 && notReady) {
        MOStatusHandle start;
        StartDeviceWithRetry(kDeviceStartUp, channel, target, start);
    }
}

void ControllerDevice::FreeInquiry(std::uint8_t channel, std::uint8_t target)
{
    if (!ValidSlot(channel, target))
        return;
    std::lock_guard<std::mutex> lock(recordsMutex_);
    inquiry_[channel][target].reset();
}

// Each shelf has two marks, error and failed. A shelf without a fault loses both, a fault sets the
// error mark unless the shelf has already failed, and a pending event can raise error to failed.
// When the record can't be read, the marks stay as they were.
void ControllerDevice::UpdateShelfStates(bool stateChange, MOStatusHandle& status)
{
    if (!GetFaultManagement())
        return;
    ShelfStatusRecord shelf;
    if (!ReadRecord(port_, kCmdGetShelfStatus, {}, shelf, status))
        return;
    std::lock_guard<std::mutex> lock(recordsMutex_);
    for (int j = 0; j < ShelfStatusRecord::kShelves; ++j) {
        const auto i = static_cast<std::size_t>(j);
        if (shelf.ShelfFault(j)) {
            if (shelfFailed_[i] != 1)
                shelfError_[i] = 1;
        } else {
            shelfFailed_[i] = 0;
            shelfError_[i] = 0;
        }
    }
    // An event moves its shelf one step: unmarked becomes error, error becomes failed, and failed
    // stays. Since the loop runs first, a shelf with its fault bit set arrives here as error, so a
    // single event makes it failed within the same call.
    if (shelf.EventPending() && stateChange) {
        const std::size_t j = shelf.EventShelf();
        // The shelf number comes from the controller's reply, so it is checked before it indexes
        // the arrays.
        if (j < static_cast<std::size_t>(kDeviceShelves)) {
            if (shelfFailed_[j] == 0 && shelfError_[j] == 0) {
                shelfError_[j] = 1;
            } else if (shelfError_[j] == 1) {
                shelfFailed_[j] = 1;
                shelfError_[j] = 0;
            }
        }
    }
}

// Gives the number of entries read, or 0 when nothing is new or a read failed; the status tells
// these two apart. The last sequence number moves on only after the entries have arrived, so a
// failed read is repeated by the next call.
int ControllerDevice::RetrieveNewEventLogEntries(EventLogReply& destination, std::uint32_t& lost,
                                                 MOStatusHandle& status)
{
    lost = 0;
    std::uint16_t next = 0;
    MOStatusHandle own; // judged by itself, whatever the caller's handle held before
    GetEventLogSequenceNumber(next, own);
    if (own.HasError()) {
        status.Set(own.Detach());
        return 0;
    }
    // The controller gives the number that the next entry will get, so the newest existing entry
    // is one below it; 0 wraps to 0xFFFF, which equals the mark for nothing seen.
    const auto newest = static_cast<std::uint16_t>(next - 1);
    const std::uint16_t seen = GetLastEventSequence();
    if (newest == seen)
        return 0;
    // Sequence numbers run through all 65536 values; "nothing seen" (0xFFFF)
    // is followed by 0 like any other number. A newest entry more than half
    // the numbers ahead lies behind the one seen: the controller started its
    // log again (a restart or a reset), and its entries since then, from 0,
    // are new; nothing was lost.
    std::uint32_t count = static_cast<std::uint16_t>(newest - seen);
    if (count >= 0x8000u) {
        // With 500 seen and a next number of 10, the newest is 9 and the distance wraps to 65045,
        // which is past half. The count then becomes 10 and the first entry 0. A next number of 0
        // means that the restarted log is still empty, so only the mark is moved.
        count = static_cast<std::uint16_t>(next);
        if (count == 0) {
            std::lock_guard<std::mutex> lock(recordsMutex_);
            lastEventSequence_ = newest;
            return 0;
        }
    }
    std::uint32_t skipped = 0;
    if (count > static_cast<std::uint32_t>(EventLogReply::kMaxEntries)) {
        // When more entries wait than one reply holds, the newest are read and the older ones are
        // counted as lost. They are not fetched later, because the stored sequence number passes
        // over them.
        skipped = count - EventLogReply::kMaxEntries;
        count = EventLogReply::kMaxEntries;
    }
    // The 16-bit cast lets the range wrap: a newest entry of 2 and a count of 4 give 65535 as the
    // first, followed by 0, 1 and 2.
    const auto first = static_cast<std::uint16_t>(newest - count + 1);
    ReadEventLogEntries(first, static_cast<std::uint8_t>(count), destination, own);
    if (own.HasError()) {
        status.Set(own.Detach());
        return 0;
    }
    {
        std::lock_guard<std::mutex> lock(recordsMutex_);
        lastEventSequence_ = newest;
    }
    lost = skipped;
    return static_cast<int>(count);
}

std::uint16_t ControllerDevice::GetLastEventSequence() const
{
    std::lock_guard<std::mutex> lock(recordsMutex_);
    return lastEventSequence_;
}

std::string ControllerDevice::GetConfigImage2() const { return MakeConfigImage2(GetConfig2()); }
std::string ControllerDevice::GetConfigImage() const { return MakeConfigImage(GetConfiguration()); }

// ---------------------------------------------------------------------------
// Commands

void ControllerDevice::WriteSystemDriveSectors(std::uint8_t drive, std::uint32_t count, std::uint32_t startBlock,
                                               const void* data, MOStatusHandle& status)
{
    // The end of the range is tested by the room that is left, because adding start and count
    // could overflow. The tests for a zero count and for a start that is too large come first, so
    // neither subtraction wraps. One sector at kMaxStartBlock passes; two are refused.
    if (count == 0 || count > kMaxSectorsPerWrite || startBlock > kMaxStartBlock ||
        count - 1 > kMaxStartBlock - startBlock || (!data && count)) {
        ReportInvalidParameter(status);
        return;
    }
    Report(ExecuteWrite(port_, kCmdWriteSectors, SectorParams(drive, count, startBlock), data, count * 512u), status);
}

void ControllerDevice::ZeroSystemDriveSectors(std::uint8_t drive, std::uint32_t count, std::uint32_t startBlock,
                                              MOStatusHandle& status)
{
    // Constant and static, so calls share one buffer without a lock and it takes no stack space.
    // Its size is the largest write allowed, which is why the count is checked against the same
    // limit before the pointer is passed on.
    static const std::array<std::uint8_t, kMaxSectorsPerWrite * 512> zeros{};
    if (count == 0 || count > kMaxSectorsPerWrite) {
        ReportInvalidParameter(status);
        return;
    }
    WriteSystemDriveSectors(drive, count, startBlock, zeros.data(), status);
}

void ControllerDevice::InquireDevice(std::uint8_t channel, std::uint8_t target, InquiryData& destination,
                                     MOStatusHandle& status)
{
    ControllerCommand command(kCmdDirectCdb);
    command.SetParam(0, 0);
    command.SetParam(1, 3);
    command.SetParam(2, 3);
    command.SetPassThrough(DcdbRecord::Inquiry(channel, target));
    const CommandOutcome outcome = command.Send(port_);
    // The copy is made whether or not the command succeeded, so the data means something only when
    // the status shows no error. TestUnitReady has no such step because it returns no data.
    destination.Write(0, command.Reply() + DcdbRecord::kDataOffset, InquiryData::kSize);
    Report(outcome, status);
}

void ControllerDevice::ReadCapacity(std::uint8_t channel, std::uint8_t target, ReadCapacityData& destination,
                                    MOStatusHandle& status)
{
    ControllerCommand command(kCmdDirectCdb);
    command.SetPassThrough(DcdbRecord::ReadCapacity(channel, target));
    const CommandOutcome outcome = command.Send(port_);
    destination.Write(0, command.Reply() + DcdbRecord::kDataOffset, ReadCapacityData::kSize);
    // SCSI devices send the capacity fields with the high byte first, so they are swapped once,
    // after the copy. Swapping a second time would undo it.
    destination.SwapFields();
    Report(outcome, status);
}

void ControllerDevice::TestUnitReady(std::uint8_t channel, std::uint8_t target, MOStatusHandle& status)
{
    ControllerCommand command(kCmdDirectCdb);
    command.SetParam(0, 0);
    command.SetParam(1, 3);
    command.SetParam(2, 3);
    command.SetPassThrough(DcdbRecord::TestUnitReady(channel, target));
    Report(command.Send(port_), status);
}

void ControllerDevice::ReadEnquiry(EnquiryRecord& destination, MOStatusHandle& status)
{
    ReadRecord(port_, kCmdEnquiry, {}, destination, status);
}

void ControllerDevice::WriteCoreConfiguration(const ConfigurationRecord& record, MOStatusHandle& status)
{
    Report(ExecuteWrite(port_, kCmdWriteConfiguration, {}, record.Data(), ConfigurationRecord::kSize), status);
}

void ControllerDevice::ReadCoreConfiguration(ConfigurationRecord& destination, MOStatusHandle& status)
{
    ReadRecord(port_, kCmdReadConfiguration, {}, destination, status);
}

void ControllerDevice::ReadSystemDriveSize(std::uint32_t& destination, std::uint8_t drive, MOStatusHandle& status)
{
    ControllerRecord<4> reply;
    ReadRecord(port_, kCmdGetSystemDriveSize, Params({0, 0, 0, 0, 0, drive}), reply, status);
    // Assigned even when the read failed; callers have to look at the status before they use the
    // size.
    destination = reply.U32(0);
}

void ControllerDevice::ReadRebuildBadBlockTable(BadBlockTable& destination, MOStatusHandle& status)
{
    ReadBadBlockTable(destination, 0, status);
}

void ControllerDevice::ReadWriteBackBadBlockTable(BadBlockTable& destination, MOStatusHandle& status)
{
    ReadBadBlockTable(destination, 1, status);
}

void ControllerDevice::ReadBadBlockTable(BadBlockTable& destination, std::uint8_t which, MOStatusHandle& status)
{
    ReadRecord(port_, kCmdReadBadBlockTable, Params({which}), destination, status);
}

// Gives 1 only for controller status 0. A non-zero status is an answer here and not an error: the
// result is 0 and the handle stays untouched. Callers therefore test the handle for a failed call
// and the result for a running rebuild.
int ControllerDevice::GetRebuildStatus(RebuildStatusRecord& destination, MOStatusHandle& status)
{
    ControllerCommand command(kCmdGetRebuildStatus);
    command.SetReplyLength(RebuildStatusRecord::kSize);
    const CommandOutcome outcome = command.Send(port_);
    if (outcome.callFailed) {
        ReportCommandOutcome(outcome, status);
        return 0;
    }
    command.CopyReply(destination.Data(), RebuildStatusRecord::kSize);
    return outcome.controllerStatus == 0 ? 1 : 0;
}

void ControllerDevice::ReadDeviceAddressList(DeviceAddressList& destination, MOStatusHandle& status)
{
    ReadRecord(port_, kCmdGetDeviceAddressList, {}, destination, status);
}

void ControllerDevice::CheckConsistency(BadBlockTable& destination, std::uint8_t drive, MOStatusHandle& status)
{
    ReadRecord(port_, kCmdCheckConsistency, Params({0, 0, 0, 0, 0, drive}), destination, status);
}

void ControllerDevice::StartDevice(std::uint8_t newState, std::uint8_t channel, std::uint8_t target,
                                   MOStatusHandle& status)
{
    Report(ExecuteCommand(port_, kCmdStartDevice, Params({channel, target, newState})), status);
}

void ControllerDevice::StartChannel(std::uint8_t channel, MOStatusHandle& status)
{
    Report(ExecuteCommand(port_, kCmdStartChannel, Params({channel})), status);
}

void ControllerDevice::StopChannel(std::uint8_t channel, std::uint8_t value, MOStatusHandle& status)
{
    // One byte carries both values, the channel in the low half and the value in the high half:
    // channel 2 with value 1 gives 0x12. Bits above the low four of either are lost.
    Report(ExecuteCommand(port_, kCmdStopChannel,
                          Params({static_cast<std::uint8_t>((channel & 0x0F) | (value << 4))})),
           status);
}

void ControllerDevice::GetDeviceState(DeviceEntry& destination, std::uint8_t channel, std::uint8_t target,
                                      MOStatusHandle& status)
{
    // The top bit is set in the channel byte on every request, so channel 1 is sent as 0x81.
    ReadRecord(port_, kCmdGetDeviceState, Params({static_cast<std::uint8_t>(channel | 0x80), target}), destination,
               status);
}

void ControllerDevice::ReadSystemDriveRecord(SystemDriveRecord& destination, std::uint8_t drive,
                                             MOStatusHandle& status)
{
    ReadRecord(port_, kCmdReadSystemDriveRecord, Params({drive}), destination, status);
}

// Takes three commands: read the device's state, set the device to dead, start the rebuild. Each
// must succeed before the next is sent. The middle one goes through the retry loop, so this call
// can block for more than a minute.
void ControllerDevice::StartRebuild(std::uint8_t channel, std::uint8_t target, MOStatusHandle& status)
{
    DeviceEntry entry;
    MOStatusHandle own;
    GetDeviceState(entry, channel, target, own);
    if (own.HasError()) {
        status.Set(own.Detach());
        return;
    }
    // The state comes from the controller at this moment, not from the held configuration. A
    // device that is neither dead nor write-only is refused before any command that changes
    // something is sent.
    if (entry.State() != kDeviceStateDead && entry.State() != kDeviceStateWriteOnly) {
        Report(status, NewControllerCommandError(kRefusedRebuildState, kCmdStartRebuild));
        return;
    }
    StartDeviceWithRetry(kDeviceStateDead, channel, target, own);
    if (own.HasError()) {
        status.Set(own.Detach());
        return;
    }
    Report(ExecuteCommand(port_, kCmdStartRebuild, Params({channel, target})), status);
}

void ControllerDevice::ReadErrorTable(ErrorTable& destination, MOStatusHandle& status)
{
    ReadRecord(port_, kCmdGetErrorTable, {}, destination, status);
}

void ControllerDevice::UpdateCoreConfiguration(const ConfigurationRecord& record, MOStatusHandle& status)
{
    Report(ExecuteWrite(port_, kCmdUpdateConfiguration, {}, record.Data(), ConfigurationRecord::kSize), status);
}

void ControllerDevice::ReadSystemDriveInfo(std::array<std::uint8_t, 64>& destination, MOStatusHandle& status)
{
    Report(ExecuteRead(port_, kCmdGetSystemDriveInfo, {}, destination.data(), destination.size()), status);
}

void ControllerDevice::ReadEnquiry2(Enquiry2Record& destination, MOStatusHandle& status)
{
    ReadRecord(port_, kCmdEnquiry2, {}, destination, status);
}

void ControllerDevice::StartConsistencyCheck(std::uint8_t drive, bool repair, MOStatusHandle& status)
{
    // The repair choice is the top bit of the drive byte: drive 2 is sent as 0x82 with repair and
    // as 0x02 without.
    const auto param = static_cast<std::uint8_t>(repair ? (drive | 0x80) : drive);
    Report(ExecuteCommand(port_, kCmdStartConsistencyCheck, Params({0, 0, 0, 0, 0, param})), status);
}

void ControllerDevice::ControlRebuild(std::uint8_t* result, std::uint8_t operation, std::uint8_t channel,
                                      std::uint8_t target, std::uint8_t drive, MOStatusHandle& status)
{
    ControllerCommand command(kCmdControlRebuild);
    command.SetParam(0, channel);
    command.SetParam(1, target);
    command.SetParam(2, operation);
    command.SetParam(5, drive);
    command.SetReplyLength(1);
    const CommandOutcome outcome = command.Send(port_);
    // The wait follows every operation, a failed one too, so each call takes at least a second.
    // The result byte is optional: a null pointer skips the copy.
    Sleep(kControlRebuildWaitMs);
    if (result)
        command.CopyReply(result, 1);
    Report(outcome, status);
}

void ControllerDevice::GetRebuildProgress(RebuildStatusRecord& destination, MOStatusHandle& status)
{
    ControllerCommand command(kCmdGetRebuildProgress);
    command.SetReplyLength(RebuildStatusRecord::kSize);
    const CommandOutcome outcome = command.Send(port_);
    if (outcome.callFailed)
        ReportCommandOutcome(outcome, status);
    // This controller status does not count as a failure: the rebuild status command is asked
    // instead and fills the same record. An error of that second command goes to the caller.
    if (outcome.controllerStatus == kStatusNotSupported) {
        MOStatusHandle own;
        const int running = GetRebuildStatus(destination, own);
        if (own.HasError()) {
            status.Set(own.Detach());
            return;
        }
        // The fallback tells only whether a rebuild runs, so its plain "no" is turned into a
        // command error here. Otherwise the caller could not tell an idle controller from a
        // running rebuild.
        if (!running)
            Report(status, NewControllerCommandError(kStatusConfigDiffers, kCmdGetRebuildStatus));
        return;
    }
    if (outcome.controllerStatus != 0) {
        Report(status, NewControllerCommandError(outcome.controllerStatus, kCmdGetRebuildProgress));
        return;
    }
    if (!outcome.callFailed)
        command.CopyReply(destination.Data(), RebuildStatusRecord::kSize);
}

void ControllerDevice::ReadStoredConfiguration(ConfigurationRecord& destination, MOStatusHandle& status)
{
    ReadRecord(port_, kCmdReadStoredConfiguration, {}, destination, status);
}

void ControllerDevice::ReadShelfStatus(ShelfStatusRecord& destination, MOStatusHandle& status)
{
    ReadRecord(port_, kCmdGetShelfStatus, {}, destination, status);
}

void ControllerDevice::WriteConfig2(const Config2Record& record, MOStatusHandle& status)
{
    Report(ExecuteWrite(port_, kCmdWriteConfig2, {}, record.Data(), Config2Record::kSize), status);
}

void ControllerDevice::ReadConfig2(Config2Record& destination, MOStatusHandle& status)
{
    ReadRecord(port_, kCmdReadConfig2, {}, destination, status);
}

void ControllerDevice::ReadSystemDriveStatistics(SystemDriveStatistics& destination, MOStatusHandle& status)
{
    ReadRecord(port_, kCmdGetSystemDriveStatistics, {}, destination, status);
}

void ControllerDevice::ReadPhysicalDeviceStatistics(std::array<std::uint8_t, 672>& destination,
                                                    MOStatusHandle& status)
{
    Report(ExecuteRead(port_, kCmdGetPhysicalDeviceStatistics, {}, destination.data(), destination.size()), status);
}

void ControllerDevice::GetEventLogSequenceNumber(std::uint16_t& destination, MOStatusHandle& status)
{
    ControllerRecord<2> reply;
    ReadRecord(port_, kCmdEventLog, Params({1}), reply, status);
    destination = reply.U16(0);
}

void ControllerDevice::ReadEventLogEntries(std::uint16_t first, std::uint8_t count, EventLogReply& destination,
                                           MOStatusHandle& status)
{
    // A count above what one reply holds is cut without an error, so a caller that asks for more
    // gets fewer entries.
    count = std::min<std::uint8_t>(count, EventLogReply::kMaxEntries);
    ReadRecord(port_, kCmdEventLog,
               Params({0, count, static_cast<std::uint8_t>(first), static_cast<std::uint8_t>(first >> 8)}),
               destination, status);
}

// ---------------------------------------------------------------------------
// Changes

bool ControllerDevice::ReadHeldConfiguration(MOStatusHandle& status)
{
    return ReadAndKeep(port_, kCmdReadConfiguration, recordsMutex_, configuration_, status);
}

// The new state picks the path. Ready and hot spare rewrite the device's configuration entry and
// then start the device, write-only becomes a rebuild, and any other state is sent as a start
// command, after which the held configuration is read again.
void ControllerDevice::ChangeDeviceState(std::uint8_t channel, std::uint8_t target, std::uint8_t newState,
                                         MOStatusHandle& status)
{
    if (!ValidSlot(channel, target)) {
        ReportInvalidParameter(status);
        return;
    }
    DeviceEntry current;
    {
        MOStatusHandle own;
        GetDeviceState(current, channel, target, own);
        if (own.HasError()) {
            status.Set(own.Detach());
            return;
        }
    }

    if (newState == kDeviceStateReady || newState == kDeviceStateHotSpare) {
        {
            std::lock_guard<std::mutex> change(changeMutex_);
            // A dead device reaches ready in two writes: here it is first sent as a present hot
            // spare with its measured capacity, and then the code below reads the configuration
            // again and writes the entry that ready needs.
            if (current.State() == kDeviceStateDead && newState == kDeviceStateReady) {
                if (!ReadHeldConfiguration(status))
                    return;
                const std::uint32_t capacity = ReadDeviceCapacity(channel, target);
                ConfigurationRecord configuration = GetConfiguration();
                DeviceEntry entry = configuration.Device(channel, target);
                entry.SetState(kDeviceStateHotSpare);
                entry.SetPresent(true);
                entry.SetDeviceSize(capacity);
                configuration.SetDevice(channel, target, entry);
                UpdateCoreConfiguration(configuration, status);
                if (status.HasError())
                    return;
            }
            if (!ReadHeldConfiguration(status))
                return;
            ConfigurationRecord configuration = GetConfiguration();
            DeviceEntry entry = configuration.Device(channel, target);
            entry.SetState(newState);
            // For ready, the state set just above is replaced: the entry is stored as dead, not
            // present and with size 0, by the write command. A hot spare keeps its state, gets its
            // measured capacity and goes out by the update command.
            if (newState == kDeviceStateReady) {
                entry.SetState(kDeviceStateDead);
                entry.SetPresent(false);
                entry.SetDeviceSize(0);
                configuration.SetDevice(channel, target, entry);
                WriteCoreConfiguration(configuration, status);
            } else {
                entry.SetPresent(true);
                entry.SetDeviceSize(ReadDeviceCapacity(channel, target));
                configuration.SetDevice(channel, target, entry);
                UpdateCoreConfiguration(configuration, status);
            }
            if (status.HasError())
                return;
            // The held configuration takes the new entry only after the controller has accepted
            // it.
            std::lock_guard<std::mutex> lock(recordsMutex_);
            configuration_ = configuration;
        }
        // changeMutex_ is released by now. The retries can last more than a minute and would
        // otherwise hold up other configuration changes for that time. If they fail, the
        // configuration written above stays.
        StartDeviceWithRetry(kDeviceStartUp, channel, target, status);
        return;
    }
    if (newState == kDeviceStateWriteOnly) {
        StartRebuild(channel, target, status);
        return;
    }
    MOStatusHandle own;
    StartDeviceWithRetry(newState, channel, target, own);
    if (own.HasError()) {
        status.Set(own.Detach());
        return;
    }
    ReadHeldConfiguration(status);
}

void ControllerDevice::AddSystemDrive(const SystemDriveSpanList& spans, std::uint8_t raidLevel, std::uint8_t drive,
                                      std::uint8_t writeMode, MOStatusHandle& status)
{
    // The values come from the network: check them against the tables first.
    if (drive >= kRecordSystemDrives) {
        Report(status, NewControllerCommandError(kRefusedMaximumDisks, 0));
        return;
    }
    const int channels = ChannelLimit();
    const int targets = TargetLimit();
    // The record keeps the RAID level in three bits; a device serves one arm of one span.
    bool valid = raidLevel <= 7 && !spans.empty() && spans.size() <= static_cast<std::size_t>(kMaxSystemDriveSpans);
    // The list is known not to be empty only while `valid` holds, so the first span is not touched
    // otherwise.
    const std::size_t arms = valid ? spans.front().members.size() : 0;
    valid = valid && arms >= 1 && arms <= static_cast<std::size_t>(kMaxSystemDriveArms);
    std::array<std::array<bool, kDeviceTargets>, kDeviceChannels> used{};
    for (const SystemDriveSpan& span : spans) {
        if (!valid)
            break;
        // Every span needs as many members as the first. A member is tested for range before it
        // indexes `used`, and since `used` lasts across spans, naming one device in two spans is
        // refused like naming it twice in one.
        valid = span.members.size() == arms;
        for (const SystemDriveSpan::Member& m : span.members) {
            valid = valid && m.channel < channels && m.target < targets && !used[m.channel][m.target];
            if (valid)
                used[m.channel][m.target] = true;
        }
    }
    if (!valid) {
        Report(status, NewControllerCommandError(kRefusedInvalidObjects, 0));
        return;
    }

    std::lock_guard<std::mutex> change(changeMutex_);
    // Kept for the way back: if the controller refuses the update, this copy becomes the held
    // configuration again.
    const ConfigurationRecord saved = GetConfiguration();
    std::uint32_t capacity = 0xFFFFFFFFu;
    // The smallest member sets the size for all: capacities of 4000, 4100 and 3900 are all
    // recorded as 3900.
    for (const SystemDriveSpan& span : spans)
        for (const SystemDriveSpan::Member& m : span.members)
            capacity = std::min(capacity, ReadDeviceCapacity(m.channel, m.target));

    // Read from the controller again, so that the drive count checked below is the current one
    // even if the held copy is older.
    ConfigurationRecord configuration;
    if (!ReadRecord(port_, kCmdReadConfiguration, {}, configuration, status))
        return;
    if (configuration.SystemDriveCount() >= kRecordSystemDrives) {
        Report(status, NewControllerCommandError(kRefusedMaximumDisks, 0));
        return;
    }
    // Drives are numbered without gaps: only the next free number can be
    // added, never one that would overwrite a drive the controller has.
    if (drive != configuration.SystemDriveCount()) {
        Report(status, NewControllerCommandError(kRefusedInvalidObjects, 0));
        return;
    }
    configuration.SetSystemDriveCount(static_cast<std::uint8_t>(configuration.SystemDriveCount() + 1));
    SystemDriveRecord record = configuration.Drive(drive);
    record.SetArmCount(static_cast<std::uint8_t>(arms));
    // The status starts at 3 and gets worse with each dead member found below. At RAID levels 1 to
    // 6 the first dead member gives 4 and a second gives 0xFF; at levels 0 and 7 a single one
    // gives 0xFF at once.
    record.SetStatus(3);
    record.SetWriteBack(writeMode != 0);
    record.SetRaidLevel(raidLevel);
    record.SetInitStatus(false);
    for (std::size_t k = 0; k < spans.size(); ++k)
        for (std::size_t a = 0; a < arms; ++a) {
            const SystemDriveSpan::Member& m = spans[k].members[a];
            DiskEntry disk;
            disk.SetChannel(m.channel);
            disk.SetTarget(m.target);
            disk.SetStartSector(spans[k].startSector);
            disk.SetSectorCount(spans[k].sectorCount);
            record.SetDisk(static_cast<int>(a), static_cast<int>(k), disk);
            record.SetDiskCount(static_cast<int>(a), static_cast<std::uint8_t>(spans.size()));
            DeviceEntry entry = configuration.Device(m.channel, m.target);
            entry.SetPresent(true);
            entry.SetDeviceSize(capacity);
            configuration.SetDevice(m.channel, m.target, entry);
            if (entry.State() == kDeviceStateDead) {
                const std::uint8_t level = raidLevel & 7;
                if (level == 0 || level == 7)
                    record.SetStatus(0xFF);
                else
                    record.SetStatus(record.Status() == 3 ? 4 : 0xFF);
            }
        }
    configuration.SetDrive(drive, record);
    {
        // The held configuration shows the new drive before the controller has it. Readers can see
        // it during the update, and a failed update takes it back out.
        std::lock_guard<std::mutex> lock(recordsMutex_);
        configuration_ = configuration;
    }
    MOStatusHandle own;
    UpdateCoreConfiguration(configuration, own);
    if (own.HasError()) {
        {
            std::lock_guard<std::mutex> lock(recordsMutex_);
            configuration_ = saved;
        }
        status.Set(own.Detach());
        return;
    }
    // Reads the configuration once more, so that the held copy has what the controller stored and
    // not just what was sent.
    ReadHeldConfiguration(status);
}

void ControllerDevice::ClearConfiguration(MOStatusHandle& status)
{
    // The wait comes before changeMutex_ is taken, so other changes are not held up by it.
    Sleep(kClearWaitMs);
    std::lock_guard<std::mutex> change(changeMutex_);
    // Starts from the held configuration, so whatever the loop and the drive count do not touch is
    // written back as it was. Only slots within the controller's channel and target limits are
    // cleared.
    ConfigurationRecord copy = GetConfiguration();
    copy.SetSystemDriveCount(0);
    const int channels = ChannelLimit();
    const int targets = TargetLimit();
    for (int c = 0; c < channels; ++c)
        for (int t = 0; t < targets; ++t) {
            DeviceEntry entry = copy.Device(c, t);
            entry.SetState(0);
            entry.SetPresent(false);
            entry.SetInserted(false);
            entry.SetU8(5, 0);
            entry.SetU8(6, 0);
            entry.SetU8(7, 0);
            entry.SetDeviceSize(0);
            copy.SetDevice(c, t, entry);
        }
    WriteCoreConfiguration(copy, status);
    if (status.HasError())
        return;

    // Sent as a command of its own so that the controller status can be judged here: 0x105 still
    // brings a configuration that is wanted, so it must not end the sequence like other non-zero
    // values.
    ControllerCommand read(kCmdReadConfiguration);
    read.SetReplyLength(ConfigurationRecord::kSize);
    const CommandOutcome outcome = read.Send(port_);
    if (outcome.callFailed) {
        ReportCommandOutcome(outcome, status);
        return;
    }
    ConfigurationRecord reread;
    read.CopyReply(reread.Data(), ConfigurationRecord::kSize);
    if (outcome.controllerStatus != 0 && outcome.controllerStatus != kStatusConfigDiffers) {
        ReportCommandOutcome(outcome, status);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(recordsMutex_);
        configuration_ = reread;
    }
    // The stored and the working configuration differ: store the one in use.
    if (outcome.controllerStatus == kStatusConfigDiffers)
        WriteCoreConfiguration(reread, status);
}

// Reads the configuration again while changeMutex_ is held, so the edit builds on what an earlier
// change stored and does not undo it. The callback gets a copy of the drive's record; the held
// configuration is replaced at the end.
template <typename Change>
void ControllerDevice::ChangeSystemDrive(std::uint8_t drive, Change change, MOStatusHandle& status)
{
    if (drive >= kRecordSystemDrives) {
        ReportInvalidParameter(status);
        return;
    }
    std::lock_guard<std::mutex> sequence(changeMutex_);
    if (!ReadHeldConfiguration(status))
        return;
    ConfigurationRecord configuration = GetConfiguration();
    SystemDriveRecord record = configuration.Drive(drive);
    change(record);
    configuration.SetDrive(drive, record);
    UpdateCoreConfiguration(configuration, status);
    // The held record shows the change only once the controller took it.
    if (status.HasError())
        return;
    std::lock_guard<std::mutex> lock(recordsMutex_);
    configuration_ = configuration;
}

void ControllerDevice::SetSystemDriveWriteMode(std::uint8_t drive, std::uint8_t value, MOStatusHandle& status)
{
    ChangeSystemDrive(drive, [value](SystemDriveRecord& r) { r.SetWriteBack(value != 0); }, status);
}

void ControllerDevice::SetSystemDriveInitStatus(std::uint8_t drive, MOStatusHandle& status)
{
    ChangeSystemDrive(drive, [](SystemDriveRecord& r) { r.SetInitStatus(true); }, status);
}

// Tries up to eight times and waits ten seconds after each failure, the last included, so a device
// that keeps refusing costs at least 80 seconds. Callers should hold no lock that others need. A
// success at any try leaves the status untouched, whatever failed before it.
void ControllerDevice::StartDeviceWithRetry(std::uint8_t newState, std::uint8_t channel, std::uint8_t target,
                                            MOStatusHandle& status)
{
    MOStatusHandle first;
    for (int attempt = 0; attempt < kStartTries; ++attempt) {
        MOStatusHandle own;
        StartDevice(newState, channel, target, own);
        if (!own.HasError())
            return;
        // Only the first failure is kept, so the caller learns what went wrong at the start and
        // not what the eighth try gave.
        if (first.IsEmpty())
            first.Set(own.Detach());
        Sleep(kStartRetryDelayMs);
    }
    status.Set(first.Detach());
}

// Changes the held record first, then sends a copy with recordsMutex_ released; a failed write
// puts the saved record back. Until then readers may see a value that the controller has not
// accepted. The callback runs with recordsMutex_ held and must not call anything that locks it,
// because std::mutex can't be locked twice by one thread.
template <typename Change>
void ControllerDevice::ChangeConfig2(Change change, MOStatusHandle& status)
{
    std::lock_guard<std::mutex> sequence(changeMutex_);
    Config2Record saved;
    Config2Record changed;
    {
        std::lock_guard<std::mutex> lock(recordsMutex_);
        saved = config2_;
        change(config2_);
        changed = config2_;
    }
    MOStatusHandle own;
    WriteConfig2(changed, own);
    if (own.HasError()) {
        {
            std::lock_guard<std::mutex> lock(recordsMutex_);
            config2_ = saved;
        }
        status.Set(own.Detach());
    }
}

// Takes the accessors as member pointers, so the byte setters below share one sequence. The
// previous value comes back even when the write failed; in that case it is also the value still
// held.
std::uint8_t ControllerDevice::ReplaceConfig2Byte(std::uint8_t (Config2Record::*get)() const,
                                                  void (Config2Record::*set)(std::uint8_t), std::uint8_t value,
                                                  MOStatusHandle& status)
{
    std::uint8_t previous = 0;
    ChangeConfig2(
        [&](Config2Record& r) {
            previous = (r.*get)();
            (r.*set)(value);
        },
        status);
    return previous;
}

// Like the other toggles, this flips whatever the held record says. A caller that wants a definite
// setting has to look at the current one first, and a second call undoes the first.
void ControllerDevice::ToggleBatteryEnabled(MOStatusHandle& status)
{
    ChangeConfig2([](Config2Record& r) { r.SetBatteryEnabled(!r.BatteryEnabled()); }, status);
}

void ControllerDevice::ToggleFaultManagement(MOStatusHandle& status)
{
    ChangeConfig2([](Config2Record& r) { r.SetFaultManagement(!r.FaultManagement()); }, status);
}

void ControllerDevice::ToggleDisconnectFirst(MOStatusHandle& status)
{
    ChangeConfig2([](Config2Record& r) { r.SetDisconnectFirst(!r.DisconnectFirst()); }, status);
}

void ControllerDevice::ToggleAutoRebuild(MOStatusHandle& status)
{
    ChangeConfig2([](Config2Record& r) { r.SetAutoRebuild(!r.AutoRebuild()); }, status);
}

void ControllerDevice::SetStripeSize(std::uint32_t size, MOStatusHandle& status)
{
    ChangeConfig2([size](Config2Record& r) { r.SetStripeSize(size); }, status);
}

void ControllerDevice::SetChannelRateCode(std::uint8_t channel, std::uint8_t value, MOStatusHandle& status)
{
    // Only the low two bits are used, so a value of 7 is stored as 3 and not refused.
    ChangeConfig2([channel, value](Config2Record& r) { r.SetChannelRateCode(channel, value & 3); }, status);
}

void ControllerDevice::ToggleChannelOptionA(std::uint8_t channel, MOStatusHandle& status)
{
    // Flips one bit and leaves the channel's others alone: 0x81 becomes 0x89, and a second call
    // brings back 0x81.
    ChangeConfig2([channel](Config2Record& r) { r.SetChannelParam(channel, r.ChannelParam(channel) ^ 0x08); },
                  status);
}

void ControllerDevice::ToggleChannelOptionB(std::uint8_t channel, MOStatusHandle& status)
{
    // Works on the top bit of the same byte: 0x09 becomes 0x89 and then 0x09 again.
    ChangeConfig2([channel](Config2Record& r) { r.SetChannelParam(channel, r.ChannelParam(channel) ^ 0x80); },
                  status);
}

// Mode 1 sets the three spin values to zero. Any other mode fills in defaults only where a zero
// stands: from 0, 0, 0 the record gets 2, 6, 6, while a spin-up count of 4 with an interval of 10
// stays, and so does the second delay. The previous mode is returned even if the write fails.
std::uint8_t ControllerDevice::SetStartupMode(std::uint8_t mode, MOStatusHandle& status)
{
    std::uint8_t previous = 0;
    ChangeConfig2(
        [mode, &previous](Config2Record& r) {
            previous = r.StartMode();
            r.SetStartMode(mode);
            if (mode == 1) {
                r.SetDeviceSpinUp(0);
                r.SetSpinInterval(0);
                r.SetSecondDelay(0);
            } else {
                if (r.DeviceSpinUp() == 0)
                    r.SetDeviceSpinUp(2);
                if (r.SpinInterval() == 0) {
                    r.SetSpinInterval(6);
                    r.SetSecondDelay(6);
                }
            }
        },
        status);
    return previous;
}

std::uint8_t ControllerDevice::SetDeviceSpinUp(std::uint8_t count, MOStatusHandle& status)
{
    return ReplaceConfig2Byte(&Config2Record::DeviceSpinUp, &Config2Record::SetDeviceSpinUp, count, status);
}

std::uint8_t ControllerDevice::SetSpinInterval(std::uint8_t value, MOStatusHandle& status)
{
    return ReplaceConfig2Byte(&Config2Record::SpinInterval, &Config2Record::SetSpinInterval, value, status);
}

std::uint8_t ControllerDevice::SetSecondDelay(std::uint8_t value, MOStatusHandle& status)
{
    return ReplaceConfig2Byte(&Config2Record::SecondDelay, &Config2Record::SetSecondDelay, value, status);
}

std::uint8_t ControllerDevice::SetRebuildRate(std::uint8_t rate, std::uint32_t /*unused*/, MOStatusHandle& status)
{
    return ReplaceConfig2Byte(&Config2Record::RebuildRate, &Config2Record::SetRebuildRate, rate, status);
}

void ControllerDevice::ReadLastListedDevice(std::uint8_t& channel, std::uint8_t& target, MOStatusHandle& status)
{
    // 255 in both tells the caller that no device was found. The values are set first so that they
    // also hold when the list can't be read.
    channel = 255;
    target = 255;
    DeviceAddressList list;
    ReadDeviceAddressList(list, status);
    if (status.HasError() || list.Count() == 0)
        return;
    channel = list.Channel(list.Count() - 1);
    target = list.Target(list.Count() - 1);
    // The last listed device is already in the outputs when this part begins, so a failure from
    // here on leaves them filled in along with the error. The configuration is read and sent back
    // unchanged under changeMutex_, so no other change can slip in between the two and be
    // overwritten.
    std::lock_guard<std::mutex> change(changeMutex_);
    if (!ReadHeldConfiguration(status))
        return;
    UpdateCoreConfiguration(GetConfiguration(), status);
}

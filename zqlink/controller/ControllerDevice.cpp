#include "zqlink/controller/ControllerDevice.h"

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

namespace {

constexpr DWORD kStartRetryDelayMs = 10000;
constexpr int kStartTries = 8;
constexpr DWORD kControlRebuildWaitMs = 1000;
constexpr DWORD kClearWaitMs = 3000;
constexpr std::uint16_t kStatusNotReady = 2;
constexpr std::uint16_t kStatusNotSupported = 0x104;
constexpr std::uint16_t kStatusConfigDiffers = 0x105;

CommandParams Params(std::initializer_list<std::uint8_t> bytes)
{
    CommandParams p;
    std::size_t i = 0;
    for (std::uint8_t b : bytes)
        if (i < p.bytes.size())
            p.bytes[i++] = b;
    return p;
}

void Report(MOStatusHandle& status, MOStatus* s)
{
    if (s)
        status.Set(s);
}

void ReportSystem(MOStatusHandle& status, DWORD code, const char* text)
{
    Report(status, new (std::nothrow) MOStatus(kMOStatusSystem, static_cast<int>(code), FNCString(text)));
}

// A value the controller cannot be given: refused before anything is sent, as
// the driver refuses a malformed request.
void ReportInvalidParameter(MOStatusHandle& status)
{
    char text[64];
    std::snprintf(text, sizeof text, "IOCTL_SCSI_MINIPORT Failed - %d\n", static_cast<int>(ERROR_INVALID_PARAMETER));
    ReportSystem(status, ERROR_INVALID_PARAMETER, text);
}

bool Report(const CommandOutcome& outcome, MOStatusHandle& status)
{
    ReportCommandOutcome(outcome, status);
    return outcome.Ok();
}

template <typename Record>
bool ReadRecord(HANDLE port, std::uint8_t opcode, const CommandParams& params, Record& destination,
                MOStatusHandle& status)
{
    return Report(ExecuteRead(port, opcode, params, destination.Data(), Record::kSize), status);
}

// Reads a record and keeps it in `kept` under `lock`; false when the read
// failed (`kept` is left as it was).
template <typename Record>
bool ReadAndKeep(HANDLE port, std::uint8_t opcode, std::mutex& lock, Record& kept, MOStatusHandle& status)
{
    Record record;
    if (!ReadRecord(port, opcode, {}, record, status))
        return false;
    std::lock_guard<std::mutex> guard(lock);
    kept = record;
    return true;
}

bool ValidSlot(int channel, int target)
{
    return channel >= 0 && channel < kDeviceChannels && target >= 0 && target < kDeviceTargets;
}

// The sector-write parameter bytes: a 14-bit count and a 26-bit start block.
CommandParams SectorParams(std::uint8_t drive, std::uint32_t count, std::uint32_t start)
{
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
    port_ = CreateFileA(name_.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (port_ == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        char text[160];
        std::snprintf(text, sizeof text, "CreateFile %s Failed - %d\n", name_.c_str(), static_cast<int>(error));
        ReportSystem(status, error, text);
        return;
    }

    // Each step is judged by its own result: a status that the caller's handle
    // already held stops nothing, and a failure goes into that handle.
    MOStatusHandle own;
    auto failed = [&] {
        if (own.IsEmpty())
            return false;
        status.Set(own.Detach());
        return true;
    };
    EnquiryRecord scratch;
    ReadRecord(port_, kCmdEnquiry, {}, scratch, own);
    if (failed())
        return;
    {
        std::lock_guard<std::mutex> lock(recordsMutex_);
        startupFlag_ = 1;
    }
    RefreshTables(own);
    if (failed())
        return;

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
            MOStatusHandle own;
            DeviceEntry entry;
            GetDeviceState(entry, ch, tg, own);
            FreeInquiry(ch, tg);
            if (!own.HasError() && entry.Inserted())
                StartNewDevice(ch, tg);
        }
    }
    UpdateShelfStates(GetEnquiry().StateChange(), own);
    failed();

    std::lock_guard<std::mutex> lock(recordsMutex_);
    startupFlag_ = 0;
}

ControllerDevice::~ControllerDevice()
{
    if (port_ != INVALID_HANDLE_VALUE)
        CloseHandle(port_);
}

void ControllerDevice::RefreshTables(MOStatusHandle& status)
{
    if (status.HasError())
        return;
    RebuildStatusRecord rebuild;
    const int running = GetRebuildStatus(rebuild, status);
    if (status.HasError())
        return;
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
    const std::uint8_t flag = enquiry_.RebuildFlag();
    if (flag != 1 && flag != 2 && flag != 3 && rebuildStatus_.Drive() != kNoRebuildDrive)
        rebuildStatus_.SetDrive(kNoRebuildDrive);
}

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
            if (own.HasError())
                entry.Clear();
            if (entry.Inserted()) {
                bool configuredDead = false;
                {
                    std::lock_guard<std::mutex> lock(recordsMutex_);
                    configuredDead = configuration_.Device(c, t).State() == kDeviceStateDead;
                }
                if (!(entry.Present() && configuredDead))
                    StartNewDevice(ch, tg);
            } else {
                FreeInquiry(ch, tg);
            }
        }
}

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
        if (!block)
            block.reset(new (std::nothrow) InquiryData());
        if (!block)
            return;
        *block = data;
    }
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
    if (shelf.EventPending() && stateChange) {
        const std::size_t j = shelf.EventShelf();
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
    const auto newest = static_cast<std::uint16_t>(next - 1);
    const std::uint16_t seen = GetLastEventSequence();
    if (newest == seen)
        return 0;
    // Sequence numbers run through all 65536 values; "nothing seen" (0xFFFF)
    // is followed by 0 like any other number.
    std::uint32_t count = static_cast<std::uint16_t>(newest - seen);
    std::uint32_t skipped = 0;
    if (count > static_cast<std::uint32_t>(EventLogReply::kMaxEntries)) {
        skipped = count - EventLogReply::kMaxEntries;
        count = EventLogReply::kMaxEntries;
    }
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
    Report(ExecuteCommand(port_, kCmdStopChannel,
                          Params({static_cast<std::uint8_t>((channel & 0x0F) | (value << 4))})),
           status);
}

void ControllerDevice::GetDeviceState(DeviceEntry& destination, std::uint8_t channel, std::uint8_t target,
                                      MOStatusHandle& status)
{
    ReadRecord(port_, kCmdGetDeviceState, Params({static_cast<std::uint8_t>(channel | 0x80), target}), destination,
               status);
}

void ControllerDevice::ReadSystemDriveRecord(SystemDriveRecord& destination, std::uint8_t drive,
                                             MOStatusHandle& status)
{
    ReadRecord(port_, kCmdReadSystemDriveRecord, Params({drive}), destination, status);
}

void ControllerDevice::StartRebuild(std::uint8_t channel, std::uint8_t target, MOStatusHandle& status)
{
    DeviceEntry entry;
    MOStatusHandle own;
    GetDeviceState(entry, channel, target, own);
    if (own.HasError()) {
        status.Set(own.Detach());
        return;
    }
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
    if (outcome.controllerStatus == kStatusNotSupported) {
        MOStatusHandle own;
        const int running = GetRebuildStatus(destination, own);
        if (own.HasError()) {
            status.Set(own.Detach());
            return;
        }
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
            std::lock_guard<std::mutex> lock(recordsMutex_);
            configuration_ = configuration;
        }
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
    const std::size_t arms = valid ? spans.front().members.size() : 0;
    valid = valid && arms >= 1 && arms <= static_cast<std::size_t>(kMaxSystemDriveArms);
    std::array<std::array<bool, kDeviceTargets>, kDeviceChannels> used{};
    for (const SystemDriveSpan& span : spans) {
        if (!valid)
            break;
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
    const ConfigurationRecord saved = GetConfiguration();
    std::uint32_t capacity = 0xFFFFFFFFu;
    for (const SystemDriveSpan& span : spans)
        for (const SystemDriveSpan::Member& m : span.members)
            capacity = std::min(capacity, ReadDeviceCapacity(m.channel, m.target));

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
    ReadHeldConfiguration(status);
}

void ControllerDevice::ClearConfiguration(MOStatusHandle& status)
{
    Sleep(kClearWaitMs);
    std::lock_guard<std::mutex> change(changeMutex_);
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

void ControllerDevice::StartDeviceWithRetry(std::uint8_t newState, std::uint8_t channel, std::uint8_t target,
                                            MOStatusHandle& status)
{
    MOStatusHandle first;
    for (int attempt = 0; attempt < kStartTries; ++attempt) {
        MOStatusHandle own;
        StartDevice(newState, channel, target, own);
        if (!own.HasError())
            return;
        if (first.IsEmpty())
            first.Set(own.Detach());
        Sleep(kStartRetryDelayMs);
    }
    status.Set(first.Detach());
}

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
    ChangeConfig2([channel, value](Config2Record& r) { r.SetChannelRateCode(channel, value & 3); }, status);
}

void ControllerDevice::ToggleChannelOptionA(std::uint8_t channel, MOStatusHandle& status)
{
    ChangeConfig2([channel](Config2Record& r) { r.SetChannelParam(channel, r.ChannelParam(channel) ^ 0x08); },
                  status);
}

void ControllerDevice::ToggleChannelOptionB(std::uint8_t channel, MOStatusHandle& status)
{
    ChangeConfig2([channel](Config2Record& r) { r.SetChannelParam(channel, r.ChannelParam(channel) ^ 0x80); },
                  status);
}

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
    channel = 255;
    target = 255;
    DeviceAddressList list;
    ReadDeviceAddressList(list, status);
    if (status.HasError() || list.Count() == 0)
        return;
    channel = list.Channel(list.Count() - 1);
    target = list.Target(list.Count() - 1);
    std::lock_guard<std::mutex> change(changeMutex_);
    if (!ReadHeldConfiguration(status))
        return;
    UpdateCoreConfiguration(GetConfiguration(), status);
}

// ---------------------------------------------------------------------------
// Answers

#define HELD(expr)                                                                                                    \
    do {                                                                                                              \
        std::lock_guard<std::mutex> lock(recordsMutex_);                                                              \
        return expr;                                                                                                  \
    } while (0)

int ControllerDevice::ChannelLimit() const
{
    HELD(std::min<int>(enquiry2_.ChannelCount(), kDeviceChannels));
}

int ControllerDevice::TargetLimit() const
{
    HELD(std::min<int>(enquiry2_.TargetsPerChannel(), kDeviceTargets));
}

bool ControllerDevice::FirmwareAtLeast250() const
{
    // A later major version counts whatever its minor version (3.00 is newer than 2.50).
    HELD(enquiry_.FirmwareMajor() > 2 || (enquiry_.FirmwareMajor() == 2 && enquiry_.FirmwareMinor() >= 50));
}

std::uint8_t ControllerDevice::GetSystemDriveCount() const { HELD(configuration_.SystemDriveCount()); }
bool ControllerDevice::IsDevicePresent(std::uint8_t c, std::uint8_t t) const { HELD(configuration_.Device(c, t).Present()); }
std::uint8_t ControllerDevice::GetConfiguredDeviceState(std::uint8_t c, std::uint8_t t) const
{
    HELD(configuration_.Device(c, t).State());
}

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

SystemDriveSpanList ControllerDevice::GetSystemDriveSpans(std::uint8_t drive) const
{
    SystemDriveRecord record;
    {
        std::lock_guard<std::mutex> lock(recordsMutex_);
        record = configuration_.Drive(drive);
    }
    SystemDriveSpanList spans;
    const int arms = std::min<int>(record.ArmCount(), kMaxSystemDriveArms);
    const int disks = std::min<int>(record.DiskCount(0), kMaxSystemDriveSpans);
    for (int k = 0; k < disks; ++k) {
        SystemDriveSpan span;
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

std::uint32_t ControllerDevice::GetSystemDriveSize(std::uint8_t drive)
{
    MOStatusHandle own;
    std::uint32_t size = 0;
    ReadSystemDriveSize(size, drive, own);
    return own.HasError() ? 0 : size;
}

bool ControllerDevice::IsRebuildDrive(std::uint32_t drive) const { HELD(rebuildStatus_.Drive() == drive); }
std::uint32_t ControllerDevice::GetRebuildDrive() const { HELD(rebuildStatus_.Drive()); }
std::uint8_t ControllerDevice::GetRebuildFlag() const { HELD(enquiry_.RebuildFlag()); }
bool ControllerDevice::GetDwErr() const { HELD(enquiry_.DwErr()); }
std::uint8_t ControllerDevice::GetFreeChangeListEntries() const { HELD(enquiry_.FreeChangeListEntries()); }

std::string ControllerDevice::GetFirmwareRevision() const
{
    std::lock_guard<std::mutex> lock(recordsMutex_);
    return std::to_string(enquiry_.FirmwareMajor()) + "." + std::to_string(enquiry_.FirmwareMinor());
}

std::uint8_t ControllerDevice::GetFirmwareMajor() const { HELD(enquiry_.FirmwareMajor()); }
std::uint8_t ControllerDevice::GetFirmwareMinor() const { HELD(enquiry_.FirmwareMinor()); }
std::uint8_t ControllerDevice::GetProductFamily() const { HELD(enquiry2_.ProductFamily()); }
std::uint8_t ControllerDevice::GetChannelCount() const { HELD(enquiry2_.ChannelCount()); }
std::uint8_t ControllerDevice::GetTargetsPerChannel() const { HELD(enquiry2_.TargetsPerChannel()); }
std::uint8_t ControllerDevice::GetMaxSystemDrives() const { HELD(enquiry2_.MaxSystemDrives()); }
std::uint32_t ControllerDevice::GetMemorySize() const { HELD(enquiry2_.MemorySize()); }
std::uint16_t ControllerDevice::GetMemorySpeed() const { HELD(enquiry2_.MemorySpeed()); }
std::uint16_t ControllerDevice::GetPhysicalSectorSize() const { HELD(enquiry2_.PhysicalSectorSize()); }
std::uint16_t ControllerDevice::GetLogicalSectorSize() const { HELD(enquiry2_.LogicalSectorSize()); }
bool ControllerDevice::IsScsiSpeed1() const { HELD(enquiry2_.ScsiSpeed() == 1); }

std::string ControllerDevice::GetControllerModelName() const
{
    std::lock_guard<std::mutex> lock(recordsMutex_);
    if (enquiry2_.ProductFamily() == 1)
        return "Trelmac";
    return enquiry2_.ScsiSpeed() == 1 ? "Vessik" : "Dorvane";
}

bool ControllerDevice::GetBatteryEnabled() const { HELD(config2_.BatteryEnabled()); }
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

std::optional<InquiryData> ControllerDevice::Inquiry(std::uint8_t channel, std::uint8_t target) const
{
    if (!ValidSlot(channel, target))
        return std::nullopt;
    std::lock_guard<std::mutex> lock(recordsMutex_);
    const auto& block = inquiry_[channel][target];
    if (!block)
        return std::nullopt;
    return *block;
}

bool ControllerDevice::HasInquiryData(std::uint8_t c, std::uint8_t t) const { return Inquiry(c, t).has_value(); }

std::uint8_t ControllerDevice::GetPeripheralDeviceType(std::uint8_t c, std::uint8_t t) const
{
    const auto data = Inquiry(c, t);
    return data ? data->PeripheralDeviceType() : 255;
}

#define INQUIRY_ANSWER(name, expr, none)                                                                             \
    auto ControllerDevice::name(std::uint8_t c, std::uint8_t t) const->decltype(none)                                \
    {                                                                                                                 \
        const auto data = Inquiry(c, t);                                                                              \
        return data ? decltype(none)(data->expr) : none;                                                              \
    }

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
    const auto data = Inquiry(c, t);
    return data ? data->AnsiVersion() : 0;
}

std::uint32_t ControllerDevice::ReadDeviceCapacity(std::uint8_t channel, std::uint8_t target)
{
    MOStatusHandle own;
    ReadCapacityData data;
    ReadCapacity(channel, target, data, own);
    return own.HasError() ? 0 : data.LastBlock();
}

std::uint32_t ControllerDevice::GetShelfErrorState(int shelf) const
{
    if (shelf < 0 || shelf >= kDeviceShelves)
        return 0;
    HELD(shelfError_[static_cast<std::size_t>(shelf)]);
}

std::uint32_t ControllerDevice::GetShelfFailedState(int shelf) const
{
    if (shelf < 0 || shelf >= kDeviceShelves)
        return 0;
    HELD(shelfFailed_[static_cast<std::size_t>(shelf)]);
}

std::uint8_t ControllerDevice::GetStartupFlag() const { HELD(startupFlag_); }

std::uint8_t ControllerDevice::GetRebuildProgressPercent(std::uint32_t drive, MOStatusHandle& status)
{
    RebuildStatusRecord record;
    MOStatusHandle own;
    GetRebuildProgress(record, own);
    if (own.HasError()) {
        status.Set(own.Detach());
        return 0xFF;
    }
    if (record.Drive() == drive)
        return record.PercentDone();
    ReportSystem(status, 0, "Specified drive not rebuilding");
    return 0xFF;
}

std::uint8_t ControllerDevice::GetParityCheckProgress(std::uint32_t drive, MOStatusHandle& status)
{
    RebuildStatusRecord record;
    MOStatusHandle own;
    const int running = GetRebuildStatus(record, own);
    if (own.HasError()) {
        status.Set(own.Detach());
        return 0xFF;
    }
    if (!running)
        return 0xFF;
    if (record.Drive() == drive)
        return record.PercentDone();
    ReportSystem(status, 0, "Specified drive not in parity check mode");
    return 0xFF;
}

std::uint8_t ControllerDevice::UpdateStatisticsTotals(MOStatusHandle& status)
{
    SystemDriveStatistics reply;
    if (!ReadRecord(port_, kCmdGetSystemDriveStatistics, {}, reply, status))
        return 0;
    std::lock_guard<std::mutex> lock(recordsMutex_);
    statisticsTotals_.SetHeadCounter(static_cast<std::uint8_t>(statisticsTotals_.HeadCounter() + reply.HeadCounter()));
    const int drives = std::min<int>(configuration_.SystemDriveCount(), kRecordSystemDrives);
    for (int d = 0; d < drives; ++d)
        for (int i = 0; i < 5; ++i)
            statisticsTotals_.SetCounter(d, i, statisticsTotals_.Counter(d, i) + reply.Counter(d, i));
    return statisticsTotals_.HeadCounter();
}

std::uint32_t ControllerDevice::StatCounter(std::uint8_t drive, int which, MOStatusHandle& status)
{
    MOStatusHandle own;
    UpdateStatisticsTotals(own);
    if (own.HasError()) {
        status.Set(own.Detach());
        return 0;
    }
    HELD(statisticsTotals_.Counter(drive, which));
}

std::uint32_t ControllerDevice::GetDriveStatCounter0(std::uint8_t d, MOStatusHandle& s) { return StatCounter(d, 0, s); }
std::uint32_t ControllerDevice::GetDriveStatCounter1(std::uint8_t d, MOStatusHandle& s) { return StatCounter(d, 1, s); }
std::uint32_t ControllerDevice::GetDriveStatCounter2(std::uint8_t d, MOStatusHandle& s) { return StatCounter(d, 2, s); }
std::uint32_t ControllerDevice::GetDriveStatCounter3(std::uint8_t d, MOStatusHandle& s) { return StatCounter(d, 3, s); }
std::uint32_t ControllerDevice::GetDriveStatCounter4(std::uint8_t d, MOStatusHandle& s) { return StatCounter(d, 4, s); }

bool ControllerDevice::GetHctlBit7Clear() const { HELD(!config2_.HctlBit7()); }
bool ControllerDevice::GetVendorFlagsBit7() const { HELD(config2_.VendorFlagsBit7()); }
std::uint8_t ControllerDevice::GetBlockFactor() const { HELD(config2_.BlockFactor()); }
std::uint8_t ControllerDevice::GetFirmwareControl() const { HELD(config2_.FwCtl()); }

std::uint32_t ControllerDevice::GetCacheLineSize() const
{
    const bool modern = FirmwareAtLeast250();
    HELD(modern ? static_cast<std::uint32_t>(config2_.BlocksPerCacheLine()) * config2_.BlockFactor()
                : enquiry2_.CacheLineSize());
}

std::uint16_t ControllerDevice::GetFlashProgramCount() const { HELD(enquiry_.FlashProgramCount()); }

std::string ControllerDevice::GetFirmwareVersionText() const
{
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
std::uint16_t ControllerDevice::GetBlockFactor2() const { HELD(enquiry2_.BlockFactor()); }
int ControllerDevice::IsDifferential() const { HELD(enquiry2_.ScsiDifferential() ? -1 : 0); }
std::uint8_t ControllerDevice::GetScsiSpeed() const { HELD(enquiry2_.ScsiSpeed()); }
std::uint8_t ControllerDevice::GetScsiWidth() const { HELD(enquiry2_.ScsiWidth()); }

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

ConfigurationRecord ControllerDevice::GetConfiguration() const { HELD(configuration_); }
Config2Record ControllerDevice::GetConfig2() const { HELD(config2_); }
EnquiryRecord ControllerDevice::GetEnquiry() const { HELD(enquiry_); }
Enquiry2Record ControllerDevice::GetEnquiry2() const { HELD(enquiry2_); }
ErrorTable ControllerDevice::GetErrorTable() const { HELD(errorTable_); }
RebuildStatusRecord ControllerDevice::GetHeldRebuildStatus() const { HELD(rebuildStatus_); }

#undef HELD

#pragma once
// The agent side's view of one ZQ410 controller: it opens the controller's SCSI
// port ("\\.\scsiN:"), keeps copies of the controller's main records, has one
// operation per controller command, and answers the managed objects' questions
// about the controller, its system drives and its physical devices from the
// copies. Every failure goes into the caller's status handle; nothing is thrown.
//
// Held records change only after a read that went through: a command that fails
// leaves the copy the object had, so a refused or broken read never wipes what
// the object knew, and a read-modify-write never writes zeros back. A sequence
// of read-modify-write steps stops at the first read that fails.
//
// Locking: one mutex guards the held records (taken briefly by every accessor
// and every commit); a second one keeps two read-modify-write sequences from
// interleaving. Neither is held while the object sleeps (device start retries,
// the wait after rebuild control, the pause before a clear).
//
// Indexes that come from the controller (channel and target counts, drive
// counts, arms, disks per arm, shelf index) are clamped to the tables: 5
// channels, 7 targets, 8 system drives, 8 arms, 4 disks per arm, 5 shelves.
#include "platform/win32/WinTypes.h"
#include "zqlink/controller/ControllerRecords.h"
#include "zqlink/controller/ControllerTransport.h"
#include "zqlink/model/MOStatus.h"

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// One span of a system drive: the sectors used on every member, and the members
// (one per arm) in arm order.
struct SystemDriveSpan {
    struct Member {
        std::uint8_t channel = 0;
        std::uint8_t target = 0;
    };
    std::uint32_t startSector = 0;
    std::uint32_t sectorCount = 0;
    std::vector<Member> members;
};
using SystemDriveSpanList = std::vector<SystemDriveSpan>;

// Table sizes of the device object.
constexpr int kDeviceChannels = 5;
constexpr int kDeviceTargets = 7;
constexpr int kDeviceShelves = 5;
constexpr int kMaxSystemDriveSpans = 4;
constexpr int kMaxSystemDriveArms = 8;
constexpr std::uint32_t kNoRebuildDrive = 0xFFFFFFFFu;
constexpr std::uint16_t kNoEventSeen = 0xFFFF;
// Sector writes: at most 9 sectors a command; the start block has 26 bits.
constexpr std::uint32_t kMaxSectorsPerWrite = 9;
constexpr std::uint32_t kMaxStartBlock = (1u << 26) - 1;

// Device state values passed to StartDevice and kept in the device entries.
constexpr std::uint8_t kDeviceStateDead = 0x00;
constexpr std::uint8_t kDeviceStateWriteOnly = 0x02;
constexpr std::uint8_t kDeviceStateOnline = 0x03;
constexpr std::uint8_t kDeviceStateHotSpare = 0x10;
constexpr std::uint8_t kDeviceStateReady = 0x80;
constexpr std::uint8_t kDeviceStartUp = 0xFF;

// Statuses of the system's own refusals.
constexpr std::uint16_t kRefusedMaximumDisks = 0xF006;
constexpr std::uint16_t kRefusedInvalidObjects = 0xF00B;
constexpr std::uint16_t kRefusedRebuildState = 0xF010;

class ControllerDevice {
public:
    // Opens the port and runs the start-up sequence: the first ENQUIRY, the
    // table reads, the event-log position (only entries made after this point
    // are retrieved), the device probes and the shelf states. A port that cannot
    // be opened is reported as a system status with the open error.
    ControllerDevice(const char* portPath, MOStatusHandle& status);
    virtual ~ControllerDevice();
    ControllerDevice(const ControllerDevice&) = delete;
    ControllerDevice& operator=(const ControllerDevice&) = delete;

    const std::string& GetName() const { return name_; }
    bool IsOpen() const { return port_ != INVALID_HANDLE_VALUE; }

    // ---- refresh -----------------------------------------------------------
    // Table reads, device pass, shelf states. Returns at once when the status
    // already holds an error.
    void Refresh(MOStatusHandle& status);
    // Rebuild status, configuration, CONFIG2, ENQUIRY, ENQUIRY2 and error table,
    // stopping at the first failure; the tables not read keep their contents.
    void RefreshTables(MOStatusHandle& status);
    // Reads the controller event-log entries that came after the last one
    // retrieved: at most 40 into `destination`, the number beyond 40 into
    // `lost`. Returns the number read. The position moves on only after a read
    // that went through, so a failed read is tried again next time.
    int RetrieveNewEventLogEntries(EventLogReply& destination, std::uint32_t& lost, MOStatusHandle& status);
    std::uint16_t GetLastEventSequence() const;
    std::string GetConfigImage2() const;
    std::string GetConfigImage() const;

    // ---- the controller's commands -----------------------------------------
    void WriteSystemDriveSectors(std::uint8_t drive, std::uint32_t count, std::uint32_t startBlock, const void* data,
                                 MOStatusHandle& status);
    void ZeroSystemDriveSectors(std::uint8_t drive, std::uint32_t count, std::uint32_t startBlock,
                                MOStatusHandle& status);
    // Pass-through. The 44 INQUIRY bytes are copied out whatever the outcome;
    // READ CAPACITY's fields come out in host order.
    void InquireDevice(std::uint8_t channel, std::uint8_t target, InquiryData& destination, MOStatusHandle& status);
    void ReadCapacity(std::uint8_t channel, std::uint8_t target, ReadCapacityData& destination,
                      MOStatusHandle& status);
    // Status 2: present but not ready.
    void TestUnitReady(std::uint8_t channel, std::uint8_t target, MOStatusHandle& status);
    void ReadEnquiry(EnquiryRecord& destination, MOStatusHandle& status);
    void WriteCoreConfiguration(const ConfigurationRecord& record, MOStatusHandle& status);
    void ReadCoreConfiguration(ConfigurationRecord& destination, MOStatusHandle& status);
    void ReadSystemDriveSize(std::uint32_t& destination, std::uint8_t drive, MOStatusHandle& status);
    void ReadRebuildBadBlockTable(BadBlockTable& destination, MOStatusHandle& status);
    void ReadWriteBackBadBlockTable(BadBlockTable& destination, MOStatusHandle& status);
    // Either table by its selector (0 rebuild, 1 write-back).
    void ReadBadBlockTable(BadBlockTable& destination, std::uint8_t which, MOStatusHandle& status);
    // 1 when an operation runs (controller status 0), else 0; a non-zero status
    // is not reported, a failed call is (and nothing is copied).
    int GetRebuildStatus(RebuildStatusRecord& destination, MOStatusHandle& status);
    void ReadDeviceAddressList(DeviceAddressList& destination, MOStatusHandle& status);
    void CheckConsistency(BadBlockTable& destination, std::uint8_t drive, MOStatusHandle& status);
    void StartDevice(std::uint8_t newState, std::uint8_t channel, std::uint8_t target, MOStatusHandle& status);
    void StartChannel(std::uint8_t channel, MOStatusHandle& status);
    void StopChannel(std::uint8_t channel, std::uint8_t value, MOStatusHandle& status);
    void GetDeviceState(DeviceEntry& destination, std::uint8_t channel, std::uint8_t target, MOStatusHandle& status);
    void ReadSystemDriveRecord(SystemDriveRecord& destination, std::uint8_t drive, MOStatusHandle& status);
    // Refused with 0xF010 unless the device is dead (0) or write-only (2); the
    // device is started in state 0 (with retries) before the rebuild command.
    void StartRebuild(std::uint8_t channel, std::uint8_t target, MOStatusHandle& status);
    void ReadErrorTable(ErrorTable& destination, MOStatusHandle& status);
    void UpdateCoreConfiguration(const ConfigurationRecord& record, MOStatusHandle& status);
    void ReadSystemDriveInfo(std::array<std::uint8_t, 64>& destination, MOStatusHandle& status);
    void ReadEnquiry2(Enquiry2Record& destination, MOStatusHandle& status);
    void StartConsistencyCheck(std::uint8_t drive, bool repair, MOStatusHandle& status);
    // Waits 1000 ms after the call, whatever its outcome; the result byte is
    // copied only when `result` is given.
    void ControlRebuild(std::uint8_t* result, std::uint8_t operation, std::uint8_t channel, std::uint8_t target,
                        std::uint8_t drive, MOStatusHandle& status);
    // Falls back to the rebuild status (0x0C) on a controller that answers
    // 0x104; nothing running then is status 0x105 of opcode 0x0C.
    void GetRebuildProgress(RebuildStatusRecord& destination, MOStatusHandle& status);
    void ReadStoredConfiguration(ConfigurationRecord& destination, MOStatusHandle& status);
    void ReadShelfStatus(ShelfStatusRecord& destination, MOStatusHandle& status);
    void WriteConfig2(const Config2Record& record, MOStatusHandle& status);
    void ReadConfig2(Config2Record& destination, MOStatusHandle& status);
    void ReadSystemDriveStatistics(SystemDriveStatistics& destination, MOStatusHandle& status);
    void ReadPhysicalDeviceStatistics(std::array<std::uint8_t, 672>& destination, MOStatusHandle& status);
    void GetEventLogSequenceNumber(std::uint16_t& destination, MOStatusHandle& status);
    // count is limited to 40.
    void ReadEventLogEntries(std::uint16_t first, std::uint8_t count, EventLogReply& destination,
                             MOStatusHandle& status);

    // ---- changes -----------------------------------------------------------
    void ChangeDeviceState(std::uint8_t channel, std::uint8_t target, std::uint8_t newState, MOStatusHandle& status);
    // Creates system drive `drive` over the spans (as GetSystemDriveSpans gives
    // them). Drive index, spans (1-4), members (1-8, the same number in every
    // span) and member addresses are checked first.
    void AddSystemDrive(const SystemDriveSpanList& spans, std::uint8_t raidLevel, std::uint8_t drive,
                        std::uint8_t writeMode, MOStatusHandle& status);
    void ClearConfiguration(MOStatusHandle& status);
    void SetSystemDriveWriteMode(std::uint8_t drive, std::uint8_t value, MOStatusHandle& status);
    void SetSystemDriveInitStatus(std::uint8_t drive, MOStatusHandle& status);
    // Up to 8 tries 10 s apart; a device that never starts keeps the first
    // error in the status.
    void StartDeviceWithRetry(std::uint8_t newState, std::uint8_t channel, std::uint8_t target,
                              MOStatusHandle& status);

    // CONFIG2 changes: the held CONFIG2 changes and is written; a refused write
    // puts the held record back as it was.
    void ToggleBatteryEnabled(MOStatusHandle& status);
    void ToggleFaultManagement(MOStatusHandle& status);
    void ToggleDisconnectFirst(MOStatusHandle& status);
    void ToggleAutoRebuild(MOStatusHandle& status);
    void SetStripeSize(std::uint32_t size, MOStatusHandle& status);
    void SetChannelRateCode(std::uint8_t channel, std::uint8_t value, MOStatusHandle& status);
    void ToggleChannelOptionA(std::uint8_t channel, MOStatusHandle& status);
    void ToggleChannelOptionB(std::uint8_t channel, MOStatusHandle& status);
    std::uint8_t SetStartupMode(std::uint8_t mode, MOStatusHandle& status);
    std::uint8_t SetDeviceSpinUp(std::uint8_t count, MOStatusHandle& status);
    std::uint8_t SetSpinInterval(std::uint8_t value, MOStatusHandle& status);
    std::uint8_t SetSecondDelay(std::uint8_t value, MOStatusHandle& status);
    std::uint8_t SetRebuildRate(std::uint8_t rate, std::uint32_t unused, MOStatusHandle& status);

    // ---- answers from the held records -------------------------------------
    std::uint8_t GetSystemDriveCount() const;
    bool IsDevicePresent(std::uint8_t channel, std::uint8_t target) const;
    std::uint8_t GetConfiguredDeviceState(std::uint8_t channel, std::uint8_t target) const;
    // Sends the device-state read; errors are dropped (not inserted).
    bool QueryDeviceInserted(std::uint8_t channel, std::uint8_t target);
    std::uint8_t GetSystemDriveStatus(std::uint8_t drive) const;
    std::uint8_t GetSystemDriveRaidLevel(std::uint8_t drive) const;
    bool GetSystemDriveWriteMode(std::uint8_t drive) const;
    bool GetSystemDriveInitStatus(std::uint8_t drive) const;
    SystemDriveSpanList GetSystemDriveSpans(std::uint8_t drive) const;
    // Sends the size read; a failed read answers 0.
    std::uint32_t GetSystemDriveSize(std::uint8_t drive);
    bool IsRebuildDrive(std::uint32_t drive) const;
    std::uint32_t GetRebuildDrive() const;
    std::uint8_t GetRebuildFlag() const;
    bool GetDwErr() const;
    std::uint8_t GetFreeChangeListEntries() const;
    std::string GetFirmwareRevision() const;
    std::uint8_t GetFirmwareMajor() const;
    std::uint8_t GetFirmwareMinor() const;
    std::uint8_t GetProductFamily() const;
    std::uint8_t GetChannelCount() const;
    std::uint8_t GetTargetsPerChannel() const;
    std::uint8_t GetMaxSystemDrives() const;
    std::uint32_t GetMemorySize() const;
    std::uint16_t GetMemorySpeed() const;
    std::uint16_t GetPhysicalSectorSize() const;
    std::uint16_t GetLogicalSectorSize() const;
    bool IsScsiSpeed1() const;
    bool GetFast20() const { return IsScsiSpeed1(); }
    std::string GetControllerModelName() const;
    bool GetBatteryEnabled() const;
    bool GetHctlBit1() const;
    bool GetFaultManagement() const;
    bool GetDisconnectFirst() const;
    bool GetAutoRebuild() const;
    std::uint32_t GetStripeSize() const;
    std::uint8_t GetRebuildRate() const;
    std::uint8_t GetStartupMode() const;
    std::uint8_t GetDeviceSpinUp() const;
    std::uint8_t GetSpinInterval() const;
    std::uint8_t GetSecondDelay() const;
    std::uint8_t GetChannelParameter(std::uint8_t channel) const;
    std::uint8_t GetChannelRateCode(std::uint8_t channel) const;
    bool GetChannelOptionA(std::uint8_t channel) const;
    bool GetChannelOptionB(std::uint8_t channel) const;
    std::uint8_t GetParityErrorCount(std::uint8_t channel, std::uint8_t target) const;
    std::uint8_t GetSoftErrorCount(std::uint8_t channel, std::uint8_t target) const;
    std::uint8_t GetHardErrorCount(std::uint8_t channel, std::uint8_t target) const;
    std::uint8_t GetMiscErrorCount(std::uint8_t channel, std::uint8_t target) const;
    // INQUIRY answers: 255 / 0 / empty when the device gave no INQUIRY data.
    bool HasInquiryData(std::uint8_t channel, std::uint8_t target) const;
    std::uint8_t GetPeripheralDeviceType(std::uint8_t channel, std::uint8_t target) const;
    bool IsRemovableMedium(std::uint8_t channel, std::uint8_t target) const;
    std::uint8_t GetAnsiVersion(std::uint8_t channel, std::uint8_t target) const;
    bool HasRelativeAddressing(std::uint8_t channel, std::uint8_t target) const;
    bool HasWide32Transfer(std::uint8_t channel, std::uint8_t target) const;
    bool HasWide16Transfer(std::uint8_t channel, std::uint8_t target) const;
    bool HasSynchronousTransfer(std::uint8_t channel, std::uint8_t target) const;
    bool HasLinkedCommands(std::uint8_t channel, std::uint8_t target) const;
    bool HasTaggedQueuing(std::uint8_t channel, std::uint8_t target) const;
    bool HasSoftReset(std::uint8_t channel, std::uint8_t target) const;
    std::string GetVendorId(std::uint8_t channel, std::uint8_t target) const;
    std::string GetProductId(std::uint8_t channel, std::uint8_t target) const;
    std::string GetProductRevision(std::uint8_t channel, std::uint8_t target) const;
    // Sends READ CAPACITY: the last logical block address, 0 when it failed.
    std::uint32_t ReadDeviceCapacity(std::uint8_t channel, std::uint8_t target);
    std::uint32_t GetShelfErrorState(int shelf) const;
    std::uint32_t GetShelfFailedState(int shelf) const;
    std::uint8_t GetStartupFlag() const;
    // Percent done of the rebuild or parity check of drive d; 0xFF when none.
    std::uint8_t GetRebuildProgressPercent(std::uint32_t drive, MOStatusHandle& status);
    std::uint8_t GetParityCheckProgress(std::uint32_t drive, MOStatusHandle& status);
    // Adds one statistics read to the running totals.
    std::uint8_t UpdateStatisticsTotals(MOStatusHandle& status);
    std::uint32_t GetDriveStatCounter0(std::uint8_t drive, MOStatusHandle& status);
    std::uint32_t GetDriveStatCounter1(std::uint8_t drive, MOStatusHandle& status);
    std::uint32_t GetDriveStatCounter2(std::uint8_t drive, MOStatusHandle& status);
    std::uint32_t GetDriveStatCounter3(std::uint8_t drive, MOStatusHandle& status);
    std::uint32_t GetDriveStatCounter4(std::uint8_t drive, MOStatusHandle& status);
    std::uint32_t GetBusType() const { return 0; }
    std::uint32_t GetBoardTypeCode() const { return 13; }
    std::string GetVendorName() const { return "TVM"; }
    std::string GetBoardRevision2() const { return "0.00"; }
    std::string GetBoardRevision3() const { return "0.00"; }

    // Further answers from the held records.
    bool GetHctlBit7Clear() const;
    bool GetVendorFlagsBit7() const;
    std::uint8_t GetBlockFactor() const;
    std::uint8_t GetFirmwareControl() const;
    std::uint32_t GetCacheLineSize() const;
    std::uint16_t GetFlashProgramCount() const;
    std::string GetFirmwareVersionText() const;
    std::uint8_t GetCommandCount() const;
    bool GetStateChangeFlag() const;
    std::uint8_t GetModel() const;
    std::uint8_t GetSubModel() const;
    std::uint8_t GetConfiguredChannels() const;
    std::uint8_t GetMaxTags() const;
    std::uint8_t GetMaxStripe() const;
    std::uint8_t GetMaxSpans() const;
    std::uint32_t GetCacheMemorySize() const;
    std::uint8_t GetEepromSize() const;
    std::uint8_t GetNvramSize() const;
    std::uint16_t GetClockSpeed() const;
    std::uint16_t GetHardwareSpeed() const;
    std::uint16_t GetMaxCommands() const;
    std::uint16_t GetMaxScatterGatherEntries() const;
    std::uint16_t GetMaxDp() const;
    std::uint16_t GetMaxIod() const;
    std::uint16_t GetMaxComb() const;
    std::uint8_t GetLatency() const;
    std::uint8_t GetScsiTimeout() const;
    std::uint16_t GetMinFreeLines() const;
    std::uint16_t GetMaxSectors() const;
    std::uint16_t GetBlockFactor2() const;
    int IsDifferential() const;
    std::uint8_t GetScsiSpeed() const;
    std::uint8_t GetScsiWidth() const;
    std::uint16_t GetFirmwareBuild() const;
    std::uint8_t GetFaultManagementType() const;

    // The last device of the controller's device address list (0x0E); the
    // configuration is then read and written back (0x18). 255, 255 when the
    // list is empty or cannot be read; the write is skipped when the read fails.
    void ReadLastListedDevice(std::uint8_t& channel, std::uint8_t& target, MOStatusHandle& status);

    // Copies of the held records.
    ConfigurationRecord GetConfiguration() const;
    Config2Record GetConfig2() const;
    EnquiryRecord GetEnquiry() const;
    Enquiry2Record GetEnquiry2() const;
    ErrorTable GetErrorTable() const;
    RebuildStatusRecord GetHeldRebuildStatus() const;

private:
    struct Slot {
        std::uint8_t channel;
        std::uint8_t target;
    };

    // The held records' channel and target counts, clamped to the tables.
    int ChannelLimit() const;
    int TargetLimit() const;
    bool FirmwareAtLeast250() const;
    void DevicePass(MOStatusHandle& status);
    void StartNewDevice(std::uint8_t channel, std::uint8_t target);
    void FreeInquiry(std::uint8_t channel, std::uint8_t target);
    void UpdateShelfStates(bool stateChange, MOStatusHandle& status);
    // Reads the configuration and holds it when the read went through.
    bool ReadHeldConfiguration(MOStatusHandle& status);
    template <typename Change>
    void ChangeConfig2(Change change, MOStatusHandle& status);
    // Reads the configuration, changes the record of one system drive and
    // writes it with 0x18; the held configuration follows a write that went through.
    template <typename Change>
    void ChangeSystemDrive(std::uint8_t drive, Change change, MOStatusHandle& status);
    // Writes one byte field of CONFIG2 and answers the value it held before.
    std::uint8_t ReplaceConfig2Byte(std::uint8_t (Config2Record::*get)() const,
                                    void (Config2Record::*set)(std::uint8_t), std::uint8_t value,
                                    MOStatusHandle& status);
    std::uint32_t StatCounter(std::uint8_t drive, int which, MOStatusHandle& status);
    std::optional<InquiryData> Inquiry(std::uint8_t channel, std::uint8_t target) const;

    std::string name_;
    HANDLE port_ = INVALID_HANDLE_VALUE;

    mutable std::mutex recordsMutex_; // the held records below
    std::mutex changeMutex_; // one read-modify-write sequence at a time
    ConfigurationRecord configuration_;
    Config2Record config2_;
    EnquiryRecord enquiry_;
    Enquiry2Record enquiry2_;
    std::array<std::array<std::unique_ptr<InquiryData>, kDeviceTargets>, kDeviceChannels> inquiry_;
    ErrorTable errorTable_;
    std::uint8_t startupFlag_ = 0;
    std::array<std::uint32_t, kDeviceShelves> shelfFailed_{};
    std::array<std::uint32_t, kDeviceShelves> shelfError_{};
    SystemDriveStatistics statisticsTotals_;
    RebuildStatusRecord rebuildStatus_;
    std::uint16_t lastEventSequence_ = kNoEventSeen;
};

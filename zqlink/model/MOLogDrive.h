#pragma once
// CMOLogDrive: the interface class of the logical-drive kind (a system drive of
// the controller, shown to users as a virtual disk). Sizes are 512-byte blocks.
// The local implementation, the server and the proxy derive from it and supply
// the operations it leaves pure.
#include "zqlink/model/MOLists.h"
#include "zqlink/model/MOObject.h"

#include <iosfwd>

class CMOController;

enum LogDriveState {
    DriveDead = 0,
    DriveDegraded = 1,
    DriveOptimal = 2,
    DriveRebuild = 3,
    DriveParityCheck = 4,
    DriveInit = 5,
};

// The word of a logical drive state ("DriveDead" ...); null outside 0-5.
const char* LogDriveStateName(std::int32_t state);

class CMOLogDrive : public MOTyped<CMOObject, kMOTypeLogDrive> {
public:
    static constexpr int kProxyTypeId = kMOTypeLogDriveProxy;

    explicit CMOLogDrive(CMOObject* owner = nullptr);
    ~CMOLogDrive() override;

    // Address, event date, event time, the present flag (1 under full
    // serialisation), and when present: number, name, RAID level, size, state
    // (unsigned), value A, init status (signed), rebuild progress, parity-check
    // progress, value B, initialisation progress, write mode, used-space level
    // (unsigned), the controller's address; then always the partition count
    // and each partition's address and record.
    PortableTextOutStream& WriteFields(PortableTextOutStream& out) override;

    FNCString GetName(MOStatusHandle& status);
    FNCString GetSecondText(MOStatusHandle& status);
    // Reads the number directly, with no checks.
    std::uint32_t GetNumber(MOStatusHandle& status);
    // RAID code 0, 1, 5, 6 (0+1), 7 (JBOD), 8 (3/5); 255 on error.
    std::int32_t GetRaidLevel(MOStatusHandle& status);
    // LogDriveState; 6 on error.
    std::int32_t GetState(MOStatusHandle& status);
    // In 512-byte blocks.
    std::uint32_t GetSize(MOStatusHandle& status);
    CMOPartitionList GetPartitions(MOStatusHandle& status);
    // The physical devices of the drive's partitions' drive groups.
    CMOPhyDeviceList GetPhyDevices(MOStatusHandle& status);
    CMOController* GetController(MOStatusHandle& status);
    CMOController* GetAccessController(MOStatusHandle& status);
    // 0 other, 1 unknown, 2 write-back, 3 write-through; 1 on error.
    std::int32_t GetWriteMode(MOStatusHandle& status);
    std::uint32_t GetValueB(MOStatusHandle& status);
    std::int32_t GetValueA(MOStatusHandle& status);
    // Non-zero when an initialisation succeeded.
    std::int32_t GetInitStatus(MOStatusHandle& status);
    // 0, 1 or 2.
    std::uint32_t GetUsedSpaceLevel(MOStatusHandle& status);
    // Sectors in use on the host's volumes of the drive, as the agent side's
    // used-space check last measured them (0 where nothing measures them); the
    // used-space events report them in megabytes.
    std::uint32_t GetUsedSectors() const { return usedSectors_; }
    std::uint32_t IsPopulated() const { return populated_; }
    // 4 parity check, 5 initialize, by state and RAID level.
    VirtualDiskCommandList GetVirtualDiskCommands(MOStatusHandle& status);
    CalendarDate GetEventDate(MOStatusHandle& status);
    ClockTime GetEventTime(MOStatusHandle& status);
    // Number, size, state, RAID level and the partitions' dumps.
    void Dump();
    void Dump(std::ostream& os);

    // ---- operations of the implementations ----
    virtual std::uint32_t SetWriteMode(std::uint32_t mode, MOStatusHandle& status) = 0;
    // Percentages (may exceed 100).
    virtual std::uint8_t GetRebuildProgress(MOStatusHandle& status) = 0;
    virtual std::uint8_t GetParityCheckProgress(MOStatusHandle& status) = 0;
    virtual std::uint8_t GetInitializeProgress(MOStatusHandle& status) = 0;
    // 0 no parity check, 1 running without repair, 2 running with repair.
    virtual std::int32_t GetParityCheckMode(MOStatusHandle& status) = 0;
    virtual std::uint32_t GetStatCounter0Bytes(MOStatusHandle& status) = 0;
    virtual std::uint32_t GetStatCounter1Bytes(MOStatusHandle& status) = 0;
    virtual std::uint32_t GetStatCounter2Bytes(MOStatusHandle& status) = 0;
    virtual std::uint32_t GetStatCounter3Bytes(MOStatusHandle& status) = 0;
    virtual std::uint32_t GetStatCounter4(MOStatusHandle& status) = 0;
    // The seven counters that the hardware implementation reads locally (0-6).
    virtual std::uint32_t GetLocalStatCounter(std::uint32_t index, MOStatusHandle& status) = 0;
    virtual std::int32_t StartConsistencyCheck(std::int32_t repair, MOStatusHandle& status) = 0;
    virtual std::int32_t StartInitialize(MOStatusHandle& status) = 0;
    virtual std::int32_t ControlRebuild(MOStatusHandle& status) = 0;
    virtual std::int32_t StopInitialize(MOStatusHandle& status) = 0;

protected:
    template <class T, class F>
    T Access(MOStatusHandle& status, T error, F read);

    CMOController* controller_ = nullptr;
    CMOController* accessController_ = nullptr;
    std::uint32_t number_ = 0;
    FNCString name_;
    FNCString secondText_;
    std::int32_t raidLevel_ = 0;
    std::uint32_t size_ = 0;
    std::int32_t state_ = DriveOptimal;
    std::int32_t valueA_ = 0;
    std::int32_t initStatus_ = 0;
    std::uint8_t rebuildProgress_ = 0;
    std::uint8_t parityCheckProgress_ = 0;
    std::uint32_t valueB_ = 0;
    std::uint8_t initProgress_ = 0;
    std::int32_t writeMode_ = 0;
    CMOPartitionList partitions_;
    std::uint32_t populated_ = 0;
    std::uint32_t usedSpaceLevel_ = 0;
    std::uint32_t usedSectors_ = 0;
    CalendarDate eventDate_;
    ClockTime eventTime_;
};

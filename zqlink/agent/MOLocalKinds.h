#pragma once
// The hardware-backed object kinds of the agent side: physical devices,
// logical drives, drive groups, partitions and controller boards filled from
// the local controller's ControllerDevice and kept current by their refreshes.
// Each reports its events through ReportAgentEvent.
//
// Write modes: a logical drive's write mode is 2 (write-back) or 3
// (write-through), the values that the logical-drive record carries and the
// proxies show; SetWriteMode(2) asks for write-back and any other value for
// write-through. The create operations of the controller take the same values.
#include "foundation/Threads.h"
#include "zqlink/model/MOControllerBoard.h"
#include "zqlink/model/MODriveGroup.h"
#include "zqlink/model/MOLogDrive.h"
#include "zqlink/model/MOPartition.h"
#include "zqlink/model/MOPhyDevice.h"

#include <atomic>
#include <cstdint>
#include <ctime>
#include <memory>
#include <utility>
#include <vector>

class ControllerDevice;
class CMOLocalController;
class CMOLocalLogDrive;

inline constexpr std::int32_t kWriteModeWriteBack = 2;
inline constexpr std::int32_t kWriteModeWriteThrough = 3;

// Sets the event time stamp fields of an object to now.
void StampNow(CalendarDate& date, ClockTime& time);

// A device's channel, target and capacity read with a status of their own: 0
// for a null device or a refused read.
std::uint8_t MODeviceChannel(CMOPhyDevice* device);
std::uint8_t MODeviceTarget(CMOPhyDevice* device);
std::uint32_t MODeviceCapacity(CMOPhyDevice* device);
// A 64-bit count (blocks, bytes) clamped to 32 bits.
std::uint32_t MOClamp32(std::uint64_t value);

class CMOLocalPhyDevice : public MOTyped<CMOPhyDevice, kMOTypeLocalPhyDevice> {
public:

    CMOLocalPhyDevice(ControllerDevice* device, std::uint8_t channel, std::uint8_t target,
                      CMOLocalController* controller, MOStatusHandle& status);
    ~CMOLocalPhyDevice() override;


    void Init(ControllerDevice* device, std::uint8_t channel, std::uint8_t target, CMOLocalController* controller,
              MOStatusHandle& status);
    std::uint32_t SetState(std::uint32_t state, MOStatusHandle& status) override;
    std::int32_t ControlRebuild(MOStatusHandle& status) override;
    // Lowers the free capacity; the free capacity before the call.
    std::uint32_t TakeCapacity(std::uint32_t amount, MOStatusHandle& status);
    std::uint32_t GetFreeCapacity() const { return freeCapacity_; }
    // Gives space back (a drive group that goes away).
    void ReturnCapacity(std::uint32_t amount);
    std::int32_t Refresh(MOStatusHandle& status);
    void SetDriveGroup(CMODriveGroup* group) { driveGroup_ = group; }
    // A device marked as rebuilding goes back to write-only.
    void EndRebuildMark()
    {
        if (state_ == DeviceRebuild)
            state_ = DeviceWriteOnly;
    }
    // A write-only device that was seen rebuilding before the tree was built
    // again keeps that mark.
    void KeepRebuildMark()
    {
        if (state_ == DeviceWriteOnly)
            state_ = DeviceRebuild;
    }

    // The state the controller's records give for the device now.
    std::int32_t ComputeState();

protected:
    void CheckErrorCounts();

    ControllerDevice* device_ = nullptr;
    std::uint32_t freeCapacity_ = 0;
    std::int32_t changed_ = 0;
    std::vector<std::pair<std::time_t, std::uint32_t>> softHistory_;
};

class LogDriveInitRunner : public MORunnable {
public:
    explicit LogDriveInitRunner(CMOLocalLogDrive& drive) : drive_(drive) {}
    std::uint32_t Run(WaitableObject* thread) override;

private:
    CMOLocalLogDrive& drive_;
};

class CMOLocalLogDrive : public MOTyped<CMOLogDrive, kMOTypeLocalLogDrive> {
public:
    // Blocks zeroed per command of the initialisation, and how many commands
    // run before it pauses for a second.
    static constexpr std::uint32_t kInitChunk = 9;
    static constexpr int kInitBurst = 12;

    CMOLocalLogDrive(ControllerDevice* device, std::uint32_t number, const FNCString& hostRoot,
                     const FNCString& secondName, const CMOPartitionList& partitions, CMOLocalController* controller,
                     MOStatusHandle& status);
    ~CMOLocalLogDrive() override;


    void Init(ControllerDevice* device, std::uint32_t number, const FNCString& hostRoot,
              const FNCString& secondName, const CMOPartitionList& partitions, CMOLocalController* controller,
              MOStatusHandle& status);
#include "zqlink/model/MOLogDriveOperations.h"
    // The operation behind code 230: always 0.
    std::int32_t Query230(MOStatusHandle& status);
    // Re-reads the drive from the controller's cached tables and posts its
    // events; the used-space check is its last step. Answers the changed flag.
    std::int32_t Refresh(MOStatusHandle& status);
    // The used-space check: measures what the host's volumes on the drive hold
    // (the volumes its host disk name lists, or the root it was given), keeps it
    // as the used sectors (GetUsedSectors) and moves the used-space level with it: 90 % of the
    // drive or more is full (event 148), 75 % or more becoming full (147), less
    // normal again (146); each change sets the changed flag. A drive without a
    // volume on the host has nothing to measure. A failed measure leaves
    // category 6 with the system's error code in the status.
    void CheckUsedSpace(MOStatusHandle& status);
    // Lets go of the drive's partitions (those that name it forget it): the
    // controller's tree gives the drive up while a holder may keep it past
    // the partitions.
    void ReleasePartitions();

    // The initialisation thread's body (see LogDriveInitRunner).
    std::uint32_t RunInitialize(MORunnable& runner);
    bool IsInitializeRunning() const { return initRunning_ != 0; }

    // Size per member for a drive of `size` blocks at `raidLevel` over n
    // members; 0 when the level and count give no size.
    static std::uint32_t MemberShare(std::int32_t raidLevel, std::uint32_t size, std::uint32_t members);
    // Capacity of a drive over n members that give `perMember` blocks each
    // (64-bit, clamped to 32 bits); 0 when the level does not fit the count.
    static std::uint32_t DriveCapacity(std::int32_t raidLevel, std::uint32_t perMember, std::uint32_t members);

protected:
    std::int32_t ComputeState();
    // Reads statistics counter `which` of the drive (in bytes when `bytes`),
    // keeps it as the last value read and answers it.
    std::uint32_t TakeStatCounter(int which, bool bytes, MOStatusHandle& status);
    void StopInitThread();

    ControllerDevice* device_ = nullptr;
    std::int32_t rebuildRunning_ = 0;
    std::int32_t parityCheckMode_ = 0;
    std::int32_t changed_ = 0;
    std::uint32_t lastStat_[7] = {};
    std::unique_ptr<LogDriveInitRunner> initRunner_;
    std::unique_ptr<ThreadObject> initThread_;
    std::atomic<std::int32_t> initRunning_{0};
    std::atomic<std::uint8_t> initProgressByte_{0};
    bool initStarted_ = false; // a run was started on this drive
};

class CMOLocalDriveGroup : public MOTyped<CMODriveGroup, kMOTypeLocalDriveGroup> {
public:

    CMOLocalDriveGroup(const CMOPhyDeviceList& devices, const FNCString& name, CMOLocalController* controller,
                       MOStatusHandle& status);
    ~CMOLocalDriveGroup() override;


    void Init(const CMOPhyDeviceList& devices, const FNCString& name, CMOLocalController* controller,
              MOStatusHandle& status);
    std::int32_t Refresh(MOStatusHandle& status);
    CMOLocalController* GetLocalController() const { return localController_; }
    // The partitions that no logical drive uses.
    CMOPartitionList GetFreePartitions(MOStatusHandle& status);
    // Drops a device that went away from the members.
    void ForgetDevice(CMOPhyDevice* device);
    // Gives up the group's partitions (each marked invalid and its number
    // returned) and its member devices.
    void ReleaseMembers();

protected:
    CMOLocalController* localController_ = nullptr;
    std::int32_t changed_ = 0;
};

class CMOLocalPartition : public MOTyped<CMOPartition, kMOTypeLocalPartition> {
public:

    CMOLocalPartition(std::uint32_t number, std::uint32_t offset, std::uint32_t size, CMODriveGroup* group,
                      MOStatusHandle& status);
    ~CMOLocalPartition() override;


    void Init(std::uint32_t number, std::uint32_t offset, std::uint32_t size, CMODriveGroup* group,
              MOStatusHandle& status);
    // Gives a logical drive the first `amount` blocks: the rest (when more than
    // 2048 blocks) becomes a new partition of the group. Refuses an amount of 0
    // or above the size. Returns the size the drive gets (0 when refused).
    std::uint32_t Allocate(std::uint32_t amount, MOStatusHandle& status) override;
    std::int32_t Refresh(MOStatusHandle& status);
    void SetSize(std::uint32_t size) { size_ = size; }
    void SetOffset(std::uint32_t offset) { offset_ = offset; }
    void SetDriveGroup(CMODriveGroup* group) { driveGroup_ = group; }

protected:
    std::int32_t changed_ = 0;
};

class CMOLocalControllerBoard : public MOTyped<CMOControllerBoard, kMOTypeLocalControllerBoard> {
public:

    CMOLocalControllerBoard(ControllerDevice* device, std::int32_t index, CMOLocalController* controller,
                            MOStatusHandle& status);
    ~CMOLocalControllerBoard() override;


    void Init(ControllerDevice* device, std::int32_t index, CMOLocalController* controller, MOStatusHandle& status);
    std::int32_t Refresh(MOStatusHandle& status);

protected:
    ControllerDevice* device_ = nullptr;
    std::int32_t changed_ = 0;
};

// Releases a kept object: a keeper's reference when it took one, else the
// object is deleted.
void MOReleaseKept(CMOObject* object);

// Refreshes every object of `list` that is of the local kind `Local` (each
// with a status of its own); true when any of them changed.
template <class Local, class List>
bool RefreshLocalObjects(const List& list)
{
    bool changed = false;
    for (auto* object : list) {
        MOStatusHandle s;
        if (auto* local = MOCast<Local>(object); local && local->Refresh(s))
            changed = true;
    }
    return changed;
}

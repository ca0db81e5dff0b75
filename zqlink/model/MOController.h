#pragma once
// CMOController: the interface class of the controller kind. It holds the
// controller's state (name, geometry, settings, per-channel states, cached bad
// block table, packed configuration images, pending events), its four child
// lists and the access lock that guards a proxy and all its children's proxies.
// The local controller (agent side) and the controller proxy (applet side)
// derive from it and supply the operations it leaves pure.
//
// Accessors follow the pattern of every kind: a handle that already holds an
// error gives the error result at once; an invalid object sets "Object is
// invalid." (category 2) and gives the error result; a proxy (type id 4) reads
// under its access lock.
#include "zqlink/model/MOLists.h"
#include "zqlink/model/MOObject.h"
#include "zqlink/model/MOValueTypes.h"

#include <mutex>

class CMOAgent;

// An event that the controller's state change raised and that goes out with
// its next record: the code and three argument bytes (low byte first).
struct MOPendingEvent {
    std::uint32_t code = 0;
    std::uint32_t argument = 0;
    bool operator==(const MOPendingEvent& o) const { return code == o.code && argument == o.argument; }
};
using MOPendingEventList = FNValList<MOPendingEvent>;

class CMOController : public MOTyped<CMOObject, kMOTypeController> {
public:
    static constexpr int kProxyTypeId = kMOTypeControllerProxy;
    // The per-channel arrays hold five channels.
    static constexpr unsigned kMaxChannels = 5;
    // The longest packed configuration image that goes on the wire.
    static constexpr FNSize kMaxPackedImage = 4096;

    // The owner is the agent of the host.
    explicit CMOController(CMOObject* owner = nullptr);
    ~CMOController() override;

    // The controller state record: address, date, time, AttributesChanged (1
    // when the full-serialisation switch is on), ContentsChanged, the attribute
    // block, the packed images, the pending events, then boards, physical
    // devices, drive groups and logical drives, each a count and every child's
    // address and record. Flushes the stream.
    PortableTextOutStream& WriteFields(PortableTextOutStream& out) override;

    // The access lock (recursive). TryLockAccess takes it only when no other
    // thread holds it.
    bool LockAccess();
    bool UnlockAccess();
    bool TryLockAccess();

    // The owner as an agent; null when the owner is none or no agent.
    CMOAgent* GetOwnerObject() const;

    FNCString GetName(MOStatusHandle& status);
    CMOLogDriveList GetLogDrives(MOStatusHandle& status);
    CMOPhyDeviceList GetPhyDevices(MOStatusHandle& status);
    CMODriveGroupList GetDriveGroups(MOStatusHandle& status);
    CMOControllerBoardList GetControllerBoards(MOStatusHandle& status);
    CalendarDate GetEventDate(MOStatusHandle& status);
    ClockTime GetEventTime(MOStatusHandle& status);
    CMOAgent* GetAgent(MOStatusHandle& status);

    std::uint8_t GetMaxLogDrives(MOStatusHandle& status);
    std::uint8_t GetTargetsPerChannel(MOStatusHandle& status);
    std::uint8_t GetChannelCount(MOStatusHandle& status);
    std::uint32_t GetRedundancy(MOStatusHandle& status);
    std::int32_t GetStartValue(MOStatusHandle& status);
    std::int32_t GetBatteryEnabled(MOStatusHandle& status);
    std::int32_t GetFaultManagement(MOStatusHandle& status);
    std::int32_t GetAutoRebuild(MOStatusHandle& status);
    std::int32_t GetDisconnectFirst(MOStatusHandle& status);
    std::int32_t GetFast20(MOStatusHandle& status);
    std::uint8_t GetRebuildRate(MOStatusHandle& status);
    // In KB.
    std::uint32_t GetStripeSize(MOStatusHandle& status);
    std::uint32_t GetStartupMode(MOStatusHandle& status);
    std::uint32_t GetDeviceSpinUp(MOStatusHandle& status);
    std::uint8_t GetSpinInterval(MOStatusHandle& status);
    std::uint8_t GetParityErrorCount(MOStatusHandle& status);
    std::int32_t GetConfigLocked(MOStatusHandle& status);
    FNCString GetLockOwner(MOStatusHandle& status);
    std::int32_t IsSupported(MOStatusHandle& status);
    // Per channel (0-4); a channel out of range gives 0.
    std::int32_t GetChannelValueA(std::uint32_t channel, MOStatusHandle& status);
    std::int32_t GetChannelValueB(std::uint32_t channel, MOStatusHandle& status);
    std::uint32_t GetChannelValueC(std::uint32_t channel, MOStatusHandle& status);
    std::uint32_t GetChannelValueD(std::uint32_t channel, MOStatusHandle& status);
    std::uint32_t GetCacheType(MOStatusHandle& status);
    std::uint32_t GetActiveNegation(MOStatusHandle& status);
    std::int32_t GetWriteBackError(MOStatusHandle& status);
    std::uint8_t GetRebuildFlag(MOStatusHandle& status);
    std::uint32_t GetStateChangeLevel(MOStatusHandle& status);
    std::uint32_t GetParityErrorLevel(MOStatusHandle& status);
    // The completion status of the last background operation (0-3 success,
    // 240-243 and 255 failures).
    std::uint8_t GetLastCommandStatus(MOStatusHandle& status);
    // 0 good, 1 failed, 2 not responding.
    std::uint32_t GetControllerState(MOStatusHandle& status);
    // The state that the storage window's controller picture shows (the
    // controller state).
    std::uint32_t GetStatusValue(MOStatusHandle& status) { return GetControllerState(status); }
    // The number of the controller's first channel: 0.
    std::uint32_t GetModeValue(MOStatusHandle& /*status*/) const { return 0; }
    std::int32_t GetAttributesChanged() const { return attributesChanged_; }
    std::int32_t GetContentsChanged() const { return contentsChanged_; }
    // The packed configuration images as held, and their unpacked copies (an
    // empty text when there is none or it does not unpack).
    FNCString GetPackedConfigImageA(MOStatusHandle& status);
    FNCString GetPackedConfigImageB(MOStatusHandle& status);
    void GetConfigImageA(FNCString& image, MOStatusHandle& status);
    void GetConfigImageB(FNCString& image, MOStatusHandle& status);

    // Texts of the controller's first board (empty when it has none).
    FNCString GetVendorId(MOStatusHandle& status);
    FNCString GetProductId(MOStatusHandle& status);
    FNCString GetControllerType(MOStatusHandle& status);
    FNCString GetFirmwareRevision(MOStatusHandle& status);
    std::uint32_t GetBusType(MOStatusHandle& status);
    std::uint32_t GetBusNumber(MOStatusHandle& status);
    std::uint32_t GetSlotNumber(MOStatusHandle& status);
    // The name ("DevGrp" and a letter from 'A') that the next new drive group
    // gets: the first letter no group of the controller has.
    FNCString FindDriveGroup(MOStatusHandle& status);

    // ---- operations of the implementations ----
    // The logical drive made on a new drive group of the devices, or null.
    virtual CMOLogDrive* CreateDriveGroup(const CMOPhyDeviceList& devices, std::uint32_t a, std::uint32_t b,
                                          std::uint32_t c, MOStatusHandle& status) = 0;
    virtual CMOLogDrive* CreateLogDrive(const CMOPartitionList& partitions, std::uint32_t a, std::uint32_t b,
                                        std::uint32_t c, MOStatusHandle& status) = 0;
    virtual VertexProposalList GetVertexProposals(MOStatusHandle& status) = 0;
    virtual RaidOptionList GetRaidOptionsForDevices(const CMOPhyDeviceList& devices, MOStatusHandle& status) = 0;
    virtual RaidOptionList GetRaidOptionsForPartitions(const CMOPartitionList& partitions,
                                                       MOStatusHandle& status) = 0;
    virtual std::int32_t SetBatteryEnabled(std::int32_t value, MOStatusHandle& status) = 0;
    virtual std::int32_t SetFaultManagement(std::int32_t value, MOStatusHandle& status) = 0;
    virtual std::int32_t SetAutoRebuild(std::int32_t value, MOStatusHandle& status) = 0;
    virtual std::int32_t SetDisconnectFirst(std::int32_t value, MOStatusHandle& status) = 0;
    virtual std::uint8_t SetRebuildRate(std::uint8_t value, MOStatusHandle& status) = 0;
    virtual std::uint32_t SetStripeSize(std::uint32_t value, MOStatusHandle& status) = 0;
    virtual std::uint32_t SetStartupMode(std::uint32_t value, MOStatusHandle& status) = 0;
    virtual std::uint32_t SetDeviceSpinUp(std::uint32_t value, MOStatusHandle& status) = 0;
    virtual std::uint8_t SetSpinInterval(std::uint8_t value, MOStatusHandle& status) = 0;
    // The result; the holder's text is then the lock owner.
    virtual std::int32_t LockConfiguration(const FNCString& owner, MOStatusHandle& status) = 0;
    virtual void UnlockConfiguration(const FNCString& owner, MOStatusHandle& status) = 0;
    virtual void GetRebuildBadBlockTable(MOBadBlockTable& table, MOStatusHandle& status) = 0;
    virtual void GetWriteBackBadBlockTable(MOBadBlockTable& table, MOStatusHandle& status) = 0;
    virtual FNCString GetHostDiskName(MOStatusHandle& status) = 0;
    virtual std::uint32_t GetMemorySize(MOStatusHandle& status) = 0;
    // Puts a channel into mode 0-3 (the Fast20 setting); the mode.
    virtual std::uint32_t SetChannelMode(std::uint8_t channel, std::uint32_t mode, MOStatusHandle& status) = 0;
    virtual std::uint32_t SetChannelParameter(std::uint8_t channel, std::uint32_t value,
                                              MOStatusHandle& status) = 0;
    virtual std::int32_t RefreshStatus(std::int32_t flag, MOStatusHandle& status) = 0;
    virtual void ClearConfiguration(MOStatusHandle& status) = 0;

protected:
    // The accessor pattern for the controller's own fields.
    template <class T, class F>
    T Access(MOStatusHandle& status, T error, F read);

    // State, in record order.
    CalendarDate eventDate_;
    ClockTime eventTime_;
    std::int32_t attributesChanged_ = 0;
    std::int32_t contentsChanged_ = 0;
    FNCString name_;
    std::uint8_t maxLogDrives_ = 0;
    std::uint8_t targetsPerChannel_ = 0;
    std::uint8_t channelCount_ = 0;
    std::uint32_t redundancy_ = 1;
    std::int32_t startValue_ = 1;
    std::int32_t batteryEnabled_ = 0;
    std::int32_t faultManagement_ = 0;
    std::int32_t autoRebuild_ = 0;
    std::int32_t disconnectFirst_ = 0;
    std::int32_t fast20_ = 0;
    std::uint8_t rebuildRate_ = 0;
    std::uint32_t stripeSize_ = 0;
    std::uint32_t startupMode_ = 0;
    std::uint32_t deviceSpinUp_ = 0;
    std::uint8_t spinInterval_ = 0;
    std::uint8_t parityErrorCount_ = 0;
    std::int32_t configLocked_ = 0;
    FNCString lockOwner_;
    std::int32_t supported_ = 0;
    std::int32_t channelA_[kMaxChannels] = {};
    std::int32_t channelB_[kMaxChannels] = {};
    std::uint32_t channelC_[kMaxChannels] = {};
    std::uint32_t channelD_[kMaxChannels] = {};
    std::uint32_t cacheType_ = 0;
    std::uint32_t activeNegation_ = 0;
    std::int32_t writeBackError_ = 0;
    std::uint8_t rebuildFlag_ = 0;
    MOBadBlockTable rebuildBadBlocks_;
    MOBadBlockTable writeBackBadBlocks_;
    std::uint32_t stateChangeLevel_ = 0;
    std::uint32_t parityErrorLevel_ = 0;
    CMOAgent* agent_ = nullptr;
    FNCString packedImageA_;
    FNCString packedImageB_;
    MOPendingEventList pendingEvents_;
    // Not in the record.
    std::uint8_t lastCommandStatus_ = 0;
    std::uint32_t controllerState_ = 0;
    CMOController* controller_; // the controller itself

    CMOControllerBoardList boards_;
    CMOPhyDeviceList phyDevices_;
    CMODriveGroupList driveGroups_;
    CMOLogDriveList logDrives_;

private:
    std::recursive_mutex access_;
};

// Holds a controller's access lock for the life of a scope; null holds nothing.
class ObjectLock {
public:
    explicit ObjectLock(CMOController* controller);
    ~ObjectLock();
    ObjectLock(const ObjectLock&) = delete;
    ObjectLock& operator=(const ObjectLock&) = delete;

private:
    CMOController* controller_;
};

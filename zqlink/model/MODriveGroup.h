#pragma once
// CMODriveGroup: the interface class of the drive-group kind: physical devices
// of one controller configured together ("DevGrp" and a letter), whose space
// is cut into partitions.
#include "zqlink/model/MOLists.h"
#include "zqlink/model/MOObject.h"

#include <iosfwd>

class CMOController;

class CMODriveGroup : public MOTyped<CMOObject, kMOTypeDriveGroup> {
public:
    static constexpr int kProxyTypeId = kMOTypeDriveGroupProxy;

    explicit CMODriveGroup(CMOObject* owner = nullptr);
    ~CMODriveGroup() override;

    // Address, event date, event time, the present flag (1 under full
    // serialisation), and when present: name, value A, value B (unsigned), the
    // controller's address; then always the device count and each member
    // device's address and record, the partition count and each partition's
    // address and record.
    PortableTextOutStream& WriteFields(PortableTextOutStream& out) override;

    FNCString GetName(MOStatusHandle& status);
    std::uint32_t GetPhyDeviceCount(MOStatusHandle& status);
    // Copies, given on every path (the error paths included).
    CMOPartitionList GetPartitions(MOStatusHandle& status);
    CMOPhyDeviceList GetPhyDevices(MOStatusHandle& status);
    // Neither takes a lock: the caller holds the one its operation needs.
    void AddPartition(CMOPartition* partition, MOStatusHandle& status);
    // Removes the first partition with the same number.
    void RemovePartition(CMOPartition* partition, MOStatusHandle& status);
    CMOController* GetController(MOStatusHandle& status);
    CMOController* GetAccessController(MOStatusHandle& status);
    std::uint32_t GetValueA(MOStatusHandle& status);
    std::uint32_t GetValueB(MOStatusHandle& status);
    std::uint32_t IsPopulated() const { return populated_; }
    // Whether a device with the channel and target of `device` is a member.
    bool ContainsSame(CMOPhyDevice* device, MOStatusHandle& status);
    // Copies, given on every path.
    ClockTime GetEventTime(MOStatusHandle& status);
    CalendarDate GetEventDate(MOStatusHandle& status);
    void Dump();
    void Dump(std::ostream& os);

protected:
    template <class T, class F>
    T Access(MOStatusHandle& status, T error, F read);

    CMOController* controller_ = nullptr;
    CMOController* accessController_ = nullptr;
    CMOPhyDeviceList phyDevices_;
    CMOPartitionList partitions_;
    FNCString name_;
    std::uint32_t valueA_ = 0;
    std::uint32_t valueB_ = 0;
    std::uint32_t populated_ = 0;
    ClockTime eventTime_;
    CalendarDate eventDate_;
};

#pragma once
// CMOPartition: the interface class of the partition kind: a numbered stretch
// of a drive group (its size and offset in 512-byte blocks on each member
// device), free or taken by a logical drive.
#include "zqlink/model/MOObject.h"

#include <iosfwd>

class CMOController;
class CMODriveGroup;
class CMOLogDrive;

class CMOPartition : public MOTyped<CMOObject, kMOTypePartition> {
public:
    static constexpr int kProxyTypeId = kMOTypePartitionProxy;

    explicit CMOPartition(CMOObject* owner = nullptr);
    ~CMOPartition() override;

    // Address, event date, event time, the present flag (1 under full
    // serialisation); when present: number, size, offset (unsigned), the
    // controller's address, the drive group's address and the logical drive's
    // address (the null address when there is none).
    PortableTextOutStream& WriteFields(PortableTextOutStream& out) override;

    std::uint32_t GetNumber(MOStatusHandle& status);
    // In 512-byte blocks on each member device.
    std::uint32_t GetSize(MOStatusHandle& status);
    std::uint32_t GetOffset(MOStatusHandle& status);
    CMOController* GetController(MOStatusHandle& status);
    CMODriveGroup* GetDriveGroup(MOStatusHandle& status);
    void SetLogDrive(CMOLogDrive* drive, MOStatusHandle& status);
    CMOLogDrive* GetLogDrive(MOStatusHandle& status);
    std::uint32_t IsPopulated() const { return populated_; }
    ClockTime GetEventTime(MOStatusHandle& status);
    CalendarDate GetEventDate(MOStatusHandle& status);
    void Dump();
    void Dump(std::ostream& os);

    // ---- operation of the implementations ----
    // Gives a logical drive the first `amount` blocks of the partition.
    virtual std::uint32_t Allocate(std::uint32_t amount, MOStatusHandle& status) = 0;

protected:
    template <class T, class F>
    T Access(MOStatusHandle& status, T error, F read);

    CMODriveGroup* driveGroup_ = nullptr;
    CMOController* controller_ = nullptr;
    CMOLogDrive* logDrive_ = nullptr;
    std::uint32_t number_ = 0;
    std::uint32_t size_ = 0;
    std::uint32_t offset_ = 0;
    std::uint32_t populated_ = 0;
    ClockTime eventTime_;
    CalendarDate eventDate_;
};

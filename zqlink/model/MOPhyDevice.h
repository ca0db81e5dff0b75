#pragma once
// CMOPhyDevice: the interface class of the physical-device kind: one SCSI
// device on a channel and target of the controller. Capacity is in 512-byte
// blocks. The local implementation, the server and the proxy derive from it.
#include "zqlink/model/MOLists.h"
#include "zqlink/model/MOObject.h"

#include <iosfwd>

class CMOController;

enum PhyDeviceState {
    DeviceNoDevice = 0,
    DeviceFailed = 1,
    DeviceRemoved = 2,
    DeviceReady = 3,
    DeviceOptimal = 4,
    DeviceReadOnly = 5,
    DeviceHotSpare = 6,
    DeviceRebuild = 7,
    DeviceWriteOnly = 8,
    DeviceCritical = 9,
    Offline = 10,
    DeviceUnknown = 11,
};

// The word of a device state ("DeviceNoDevice" ...); null outside 0-11.
const char* PhyDeviceStateName(std::int32_t state);

class CMOPhyDevice : public MOTyped<CMOObject, kMOTypePhyDevice> {
public:
    static constexpr int kProxyTypeId = kMOTypePhyDeviceProxy;

    explicit CMOPhyDevice(CMOObject* owner = nullptr);
    ~CMOPhyDevice() override;

    // Address, event date, event time, the present flag (1 under full
    // serialisation), and when present: channel and target (one character
    // each), capacity, state, value A, value B, sector size (unsigned), vendor
    // id, product id, third inquiry text, product revision, fifth inquiry text,
    // hard, soft, parity and miscellaneous error counts, soft, parity and
    // miscellaneous error levels (unsigned), the seven capability flags
    // (signed), ANSI version (unsigned), removable medium (signed), the
    // controller's address and the drive group's address.
    PortableTextOutStream& WriteFields(PortableTextOutStream& out) override;

    std::uint8_t GetChannel(MOStatusHandle& status);
    std::uint8_t GetTarget(MOStatusHandle& status);
    // "DISK%d%d0" of channel and target; "Device Unknown" on error.
    FNCString GetName(MOStatusHandle& status);
    // PhyDeviceState; 11 (DeviceUnknown) on error.
    std::int32_t GetState(MOStatusHandle& status);
    std::uint32_t GetCapacity(MOStatusHandle& status);
    std::uint32_t GetValueA(MOStatusHandle& status);
    // The device type (1 = disk): value A.
    std::uint32_t GetDeviceType(MOStatusHandle& status);
    std::uint32_t GetValueB(MOStatusHandle& status);
    std::uint32_t GetSectorSize(MOStatusHandle& status);
    FNCString GetVendorId(MOStatusHandle& status);
    FNCString GetProductId(MOStatusHandle& status);
    FNCString GetInquiryText3(MOStatusHandle& status);
    FNCString GetProductRevision(MOStatusHandle& status);
    // The fifth inquiry text.
    FNCString GetHardwareRevision(MOStatusHandle& status);
    std::uint32_t GetHardErrorCount(MOStatusHandle& status);
    std::uint32_t GetSoftErrorCount(MOStatusHandle& status);
    std::uint32_t GetParityErrorCount(MOStatusHandle& status);
    std::uint32_t GetMiscErrorCount(MOStatusHandle& status);
    // 0 information, 1 warning, 2 alarm.
    std::uint32_t GetSoftErrorLevel(MOStatusHandle& status);
    std::uint32_t GetParityErrorLevel(MOStatusHandle& status);
    std::uint32_t GetMiscErrorLevel(MOStatusHandle& status);
    CMOController* GetController(MOStatusHandle& status);
    CMOController* GetAccessController(MOStatusHandle& status);
    void SetDriveGroupMember(std::uint32_t member, MOStatusHandle& status);
    std::uint32_t GetDriveGroupMember(MOStatusHandle& status);
    CMODriveGroup* GetDriveGroup(MOStatusHandle& status);
    // The controller's logical drives whose partitions' drive groups hold this
    // device (the same channel and target).
    CMOLogDriveList GetLogDrives(MOStatusHandle& status);
    DeviceCommandList GetDeviceCommands(MOStatusHandle& status);
    bool HasRelativeAddressing(MOStatusHandle& status);
    bool HasWide32Transfer(MOStatusHandle& status);
    bool HasWide16Transfer(MOStatusHandle& status);
    bool HasSynchronousTransfer(MOStatusHandle& status);
    bool HasLinkedCommands(MOStatusHandle& status);
    bool HasTaggedQueuing(MOStatusHandle& status);
    bool HasSoftReset(MOStatusHandle& status);
    std::int32_t GetAnsiVersion(MOStatusHandle& status);
    bool IsRemovableMedium(MOStatusHandle& status);
    std::uint32_t IsPopulated() const { return populated_; }
    CalendarDate GetEventDate(MOStatusHandle& status);
    ClockTime GetEventTime(MOStatusHandle& status);
    // The same device: equal channel and target.
    bool IsSameDevice(CMOPhyDevice& other);
    void Dump();
    void Dump(std::ostream& os);

    // ---- operations of the implementations ----
    // Asks the controller for a new state (3, 4, 6, 7, 1); the state.
    virtual std::uint32_t SetState(std::uint32_t state, MOStatusHandle& status) = 0;
    // Stops the reconstruction of the device.
    virtual std::int32_t ControlRebuild(MOStatusHandle& status) = 0;

protected:
    template <class T, class F>
    T Access(MOStatusHandle& status, T error, F read);

    CMOController* controller_ = nullptr;
    CMOController* accessController_ = nullptr;
    std::uint32_t driveGroupMember_ = 0;
    std::uint8_t channel_ = 0;
    std::uint8_t target_ = 0;
    std::uint32_t capacity_ = 0;
    std::int32_t state_ = DeviceOptimal;
    std::uint32_t valueA_ = 0;
    std::uint32_t valueB_ = 0;
    std::uint32_t sectorSize_ = 0;
    FNCString vendorId_;
    FNCString productId_;
    FNCString inquiry3_;
    FNCString productRevision_;
    FNCString inquiry5_;
    std::uint32_t hardErrors_ = 0;
    std::uint32_t softErrors_ = 0;
    std::uint32_t parityErrors_ = 0;
    std::uint32_t miscErrors_ = 0;
    std::uint32_t softErrorLevel_ = 0;
    std::uint32_t parityErrorLevel_ = 0;
    std::uint32_t miscErrorLevel_ = 0;
    CalendarDate eventDate_;
    ClockTime eventTime_;
    std::int32_t relativeAddressing_ = 0;
    std::int32_t wide32_ = 0;
    std::int32_t wide16_ = 0;
    std::int32_t synchronous_ = 0;
    std::int32_t linkedCommands_ = 0;
    std::int32_t taggedQueuing_ = 0;
    std::int32_t softReset_ = 0;
    std::int32_t ansiVersion_ = 0;
    std::int32_t removable_ = 0;
    CMODriveGroup* driveGroup_ = nullptr;
    std::uint32_t populated_ = 0;
};

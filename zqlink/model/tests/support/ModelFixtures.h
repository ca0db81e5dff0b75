/*
 * Makes the model's classes usable in tests without a real controller behind them. The derived
 * classes republish inherited fields with using declarations and answer the virtual operations
 * with fixed or echoed values, so state changes when a test writes a field, not when it calls an
 * operation. Tree owns one object of each kind and a second device, and links them in its
 * constructor; Lines and Split then turn what an object writes into comparable text.
 */
#pragma once
// Concrete managed objects for the model's tests: each kind with a settable
// role (type id) and its fields opened up, so a test can build a controller
// tree by hand.
#include "zqlink/model/MOAgent.h"
#include "zqlink/model/MOController.h"
#include "zqlink/model/MOControllerBoard.h"
#include "zqlink/model/MODriveGroup.h"
#include "zqlink/model/MOLogDrive.h"
#include "zqlink/model/MOPartition.h"
#include "zqlink/model/MOPhyDevice.h"

#include <string>
#include <vector>

namespace motest {

// The role part of every test kind: answers `role` as its type id and casts to
// it, deferring other ids to the interface class.
#define MOTEST_ROLE(Base)                                                                            \
public:                                                                                              \
    int role = Base::kTypeId;                                                                        \
    int GetTypeId() const override { return role; }                                                  \
    CMOObject* CastTo(int id) override { return id == role ? this : Base::CastTo(id); }

// The operations below ignore their status argument, so a handle that was empty before the call
// still reports no error after it. A test of failure handling needs a class that overrides them
// again.
class Controller : public CMOController {
    // The role starts as the interface's own type id and is read at each call, so assigning it
    // takes effect at once. With role set to 42, GetTypeId gives 42 and CastTo(42) gives this
    // object, while a cast to another id goes on to CMOController.
    MOTEST_ROLE(CMOController)
public:
    using CMOController::CMOController;
    using CMOController::activeNegation_;
    using CMOController::agent_;
    using CMOController::attributesChanged_;
    using CMOController::autoRebuild_;
    using CMOController::batteryEnabled_;
    using CMOController::boards_;
    using CMOController::cacheType_;
    using CMOController::channelA_;
    using CMOController::channelB_;
    using CMOController::channelC_;
    using CMOController::channelCount_;
    using CMOController::channelD_;
    using CMOController::configLocked_;
    using CMOController::contentsChanged_;
    using CMOController::controllerState_;
    using CMOController::deviceSpinUp_;
    using CMOController::disconnectFirst_;
    using CMOController::driveGroups_;
    using CMOController::eventDate_;
    using CMOController::eventTime_;
    using CMOController::fast20_;
    using CMOController::faultManagement_;
    using CMOController::lastCommandStatus_;
    using CMOController::lockOwner_;
    using CMOController::logDrives_;
    using CMOController::maxLogDrives_;
    using CMOController::name_;
    using CMOController::packedImageA_;
    using CMOController::packedImageB_;
    using CMOController::parityErrorCount_;
    using CMOController::parityErrorLevel_;
    using CMOController::pendingEvents_;
    using CMOController::phyDevices_;
    using CMOController::rebuildBadBlocks_;
    using CMOController::rebuildFlag_;
    using CMOController::rebuildRate_;
    using CMOController::redundancy_;
    using CMOController::spinInterval_;
    using CMOController::startupMode_;
    using CMOController::startValue_;
    using CMOController::stateChangeLevel_;
    using CMOController::stripeSize_;
    using CMOController::supported_;
    using CMOController::targetsPerChannel_;
    using CMOController::writeBackError_;

    // The result is null and no status is set, so a caller sees neither a new drive nor an error.
    // The drive groups and logical drives of the controller stay as they were.
    CMOLogDrive* CreateDriveGroup(const CMOPhyDeviceList&, std::uint32_t, std::uint32_t, std::uint32_t,
                                  MOStatusHandle&) override
    {
        return nullptr;
    }
    // This answers like CreateDriveGroup, but starts from partitions instead of devices; the given
    // partitions are not linked to anything.
    CMOLogDrive* CreateLogDrive(const CMOPartitionList&, std::uint32_t, std::uint32_t, std::uint32_t,
                                MOStatusHandle&) override
    {
        return nullptr;
    }
    // The proposal and option queries give empty lists whatever devices or partitions are passed,
    // so callers must cope with having no choice to offer.
    VertexProposalList GetVertexProposals(MOStatusHandle&) override { return {}; }
    RaidOptionList GetRaidOptionsForDevices(const CMOPhyDeviceList&, MOStatusHandle&) override { return {}; }
    RaidOptionList GetRaidOptionsForPartitions(const CMOPartitionList&, MOStatusHandle&) override { return {}; }
    // The setters from here on return their argument as if it had been accepted but store nothing.
    // After SetBatteryEnabled(1) returns 1, batteryEnabled_ still has its old value; a test that
    // needs the change must write the field itself.
    std::int32_t SetBatteryEnabled(std::int32_t v, MOStatusHandle&) override { return v; }
    std::int32_t SetFaultManagement(std::int32_t v, MOStatusHandle&) override { return v; }
    std::int32_t SetAutoRebuild(std::int32_t v, MOStatusHandle&) override { return v; }
    std::int32_t SetDisconnectFirst(std::int32_t v, MOStatusHandle&) override { return v; }
    // The parameter is one byte wide, so a larger value is cut down before it gets here: 300
    // arrives, and returns, as 44.
    std::uint8_t SetRebuildRate(std::uint8_t v, MOStatusHandle&) override { return v; }
    std::uint32_t SetStripeSize(std::uint32_t v, MOStatusHandle&) override { return v; }
    std::uint32_t SetStartupMode(std::uint32_t v, MOStatusHandle&) override { return v; }
    std::uint32_t SetDeviceSpinUp(std::uint32_t v, MOStatusHandle&) override { return v; }
    std::uint8_t SetSpinInterval(std::uint8_t v, MOStatusHandle&) override { return v; }
    // The name is not kept and lockOwner_ does not change, so a second call under another name
    // gets the same 0. Unlocking likewise has no effect.
    std::int32_t LockConfiguration(const FNCString&, MOStatusHandle&) override { return 0; }
    void UnlockConfiguration(const FNCString&, MOStatusHandle&) override {}
    // The table is left as the caller passed it and is not cleared, so entries from earlier use
    // remain. The next function does the same.
    void GetRebuildBadBlockTable(MOBadBlockTable&, MOStatusHandle&) override {}
    void GetWriteBackBadBlockTable(MOBadBlockTable&, MOStatusHandle&) override {}
    FNCString GetHostDiskName(MOStatusHandle&) override { return FNCString(); }
    std::uint32_t GetMemorySize(MOStatusHandle&) override { return 0; }
    // What comes back is the mode, not the channel. The channel number is not compared with
    // channelCount_, so no number is refused; SetChannelParameter behaves alike.
    std::uint32_t SetChannelMode(std::uint8_t, std::uint32_t m, MOStatusHandle&) override { return m; }
    std::uint32_t SetChannelParameter(std::uint8_t, std::uint32_t v, MOStatusHandle&) override { return v; }
    // Unlike the setters, this does not echo its argument: the result is 0 whatever is passed.
    std::int32_t RefreshStatus(std::int32_t, MOStatusHandle&) override { return 0; }
    // The lists of groups and drives are not emptied, so a tree is still fully linked after this
    // call.
    void ClearConfiguration(MOStatusHandle&) override {}
};

// Progress, counters and checks are stubbed here with constants, while the fields of the same
// subjects are open to be set directly. The two are not connected.
class LogDrive : public CMOLogDrive {
    MOTEST_ROLE(CMOLogDrive)
public:
    using CMOLogDrive::CMOLogDrive;
    using CMOLogDrive::accessController_;
    using CMOLogDrive::controller_;
    using CMOLogDrive::eventDate_;
    using CMOLogDrive::eventTime_;
    using CMOLogDrive::initProgress_;
    using CMOLogDrive::initStatus_;
    using CMOLogDrive::name_;
    using CMOLogDrive::number_;
    using CMOLogDrive::parityCheckProgress_;
    using CMOLogDrive::partitions_;
    using CMOLogDrive::populated_;
    using CMOLogDrive::raidLevel_;
    using CMOLogDrive::rebuildProgress_;
    using CMOLogDrive::secondText_;
    using CMOLogDrive::size_;
    using CMOLogDrive::state_;
    using CMOLogDrive::usedSectors_;
    using CMOLogDrive::usedSpaceLevel_;
    using CMOLogDrive::valueA_;
    using CMOLogDrive::valueB_;
    using CMOLogDrive::writeMode_;

    // The mode is echoed and writeMode_ is left alone.
    std::uint32_t SetWriteMode(std::uint32_t m, MOStatusHandle&) override { return m; }
    // The result does not come from rebuildProgress_: a test that sets the field to 40 still gets
    // 0 from this call. The parity check and initialization queries below ignore their fields in
    // the same way.
    std::uint8_t GetRebuildProgress(MOStatusHandle&) override { return 0; }
    std::uint8_t GetParityCheckProgress(MOStatusHandle&) override { return 0; }
    std::uint8_t GetInitializeProgress(MOStatusHandle&) override { return 0; }
    std::int32_t GetParityCheckMode(MOStatusHandle&) override { return 0; }
    // The counters stay at 0, so the difference between two readings is 0 as well.
    std::uint32_t GetStatCounter0Bytes(MOStatusHandle&) override { return 0; }
    std::uint32_t GetStatCounter1Bytes(MOStatusHandle&) override { return 0; }
    std::uint32_t GetStatCounter2Bytes(MOStatusHandle&) override { return 0; }
    std::uint32_t GetStatCounter3Bytes(MOStatusHandle&) override { return 0; }
    std::uint32_t GetStatCounter4(MOStatusHandle&) override { return 0; }
    // The index is not checked; a number outside the range a real drive knows also gives 0.
    std::uint32_t GetLocalStatCounter(std::uint32_t, MOStatusHandle&) override { return 0; }
    // The calls that start, stop or control work return 0 and begin nothing, so initStatus_ and
    // the progress fields do not move afterwards.
    std::int32_t StartConsistencyCheck(std::int32_t, MOStatusHandle&) override { return 0; }
    std::int32_t StartInitialize(MOStatusHandle&) override { return 0; }
    std::int32_t ControlRebuild(MOStatusHandle&) override { return 0; }
    std::int32_t StopInitialize(MOStatusHandle&) override { return 0; }
};

// A device points to its controller and drive group through fields that a test sets itself.
// Setting driveGroup_ does not add the device to the group's list, so both ends have to be
// written.
class PhyDevice : public CMOPhyDevice {
    MOTEST_ROLE(CMOPhyDevice)
public:
    using CMOPhyDevice::CMOPhyDevice;
    using CMOPhyDevice::accessController_;
    using CMOPhyDevice::ansiVersion_;
    using CMOPhyDevice::capacity_;
    using CMOPhyDevice::channel_;
    using CMOPhyDevice::controller_;
    using CMOPhyDevice::driveGroup_;
    using CMOPhyDevice::driveGroupMember_;
    using CMOPhyDevice::eventDate_;
    using CMOPhyDevice::eventTime_;
    using CMOPhyDevice::hardErrors_;
    using CMOPhyDevice::inquiry3_;
    using CMOPhyDevice::inquiry5_;
    using CMOPhyDevice::linkedCommands_;
    using CMOPhyDevice::miscErrorLevel_;
    using CMOPhyDevice::miscErrors_;
    using CMOPhyDevice::parityErrorLevel_;
    using CMOPhyDevice::parityErrors_;
    using CMOPhyDevice::populated_;
    using CMOPhyDevice::productId_;
    using CMOPhyDevice::productRevision_;
    using CMOPhyDevice::relativeAddressing_;
    using CMOPhyDevice::removable_;
    using CMOPhyDevice::sectorSize_;
    using CMOPhyDevice::softErrorLevel_;
    using CMOPhyDevice::softErrors_;
    using CMOPhyDevice::softReset_;
    using CMOPhyDevice::state_;
    using CMOPhyDevice::synchronous_;
    using CMOPhyDevice::taggedQueuing_;
    using CMOPhyDevice::target_;
    using CMOPhyDevice::valueA_;
    using CMOPhyDevice::valueB_;
    using CMOPhyDevice::vendorId_;
    using CMOPhyDevice::wide16_;
    using CMOPhyDevice::wide32_;

    // The requested state is returned but state_ is not updated, so the object still writes its
    // former state.
    std::uint32_t SetState(std::uint32_t s, MOStatusHandle&) override { return s; }
    std::int32_t ControlRebuild(MOStatusHandle&) override { return 0; }
};

// No operation needs an answer here; the class adds the role and opens the fields. Its two lists
// hold pointers, so the listed devices and partitions must live as long as the lists are used.
class DriveGroup : public CMODriveGroup {
    MOTEST_ROLE(CMODriveGroup)
public:
    using CMODriveGroup::CMODriveGroup;
    using CMODriveGroup::accessController_;
    using CMODriveGroup::controller_;
    using CMODriveGroup::eventDate_;
    using CMODriveGroup::eventTime_;
    using CMODriveGroup::name_;
    using CMODriveGroup::partitions_;
    using CMODriveGroup::phyDevices_;
    using CMODriveGroup::populated_;
    using CMODriveGroup::valueA_;
    using CMODriveGroup::valueB_;
};

// Like the drive group, this adds no operations. The controller does not learn of a board through
// controller_; the board must also be appended to the controller's boards_.
class Board : public CMOControllerBoard {
    MOTEST_ROLE(CMOControllerBoard)
public:
    using CMOControllerBoard::CMOControllerBoard;
    using CMOControllerBoard::boardIndex_;
    using CMOControllerBoard::boardTypeCode_;
    using CMOControllerBoard::busType_;
    using CMOControllerBoard::controller_;
    using CMOControllerBoard::eventDate_;
    using CMOControllerBoard::eventTime_;
    using CMOControllerBoard::firmwareRevision_;
    using CMOControllerBoard::modelName_;
    using CMOControllerBoard::populated_;
    using CMOControllerBoard::productFamily_;
    using CMOControllerBoard::revision2_;
    using CMOControllerBoard::revision3_;
    using CMOControllerBoard::startupFlag_;
    using CMOControllerBoard::value1_;
    using CMOControllerBoard::value2_;
    using CMOControllerBoard::value3_;
    using CMOControllerBoard::vendorName_;
};

// A partition has two parents, the drive group it is cut from and the logical drive it serves, and
// both of them list it as well.
class Partition : public CMOPartition {
    MOTEST_ROLE(CMOPartition)
public:
    using CMOPartition::CMOPartition;
    using CMOPartition::controller_;
    using CMOPartition::driveGroup_;
    using CMOPartition::eventDate_;
    using CMOPartition::eventTime_;
    using CMOPartition::logDrive_;
    using CMOPartition::number_;
    using CMOPartition::offset_;
    using CMOPartition::populated_;
    using CMOPartition::size_;

    // The whole amount is reported as granted, even one larger than size_, and neither size_ nor
    // offset_ changes. Repeated calls therefore do not use up space.
    std::uint32_t Allocate(std::uint32_t amount, MOStatusHandle&) override { return amount; }
};

// This class has no settable role: CMOAgent answers for its own type id and can be created as it
// is.
class Agent : public CMOAgent {
public:
    using CMOAgent::CMOAgent;
};

#undef MOTEST_ROLE

// A small controller tree: agent "alpha", controller "K" with one board, two
// devices (channel 0 targets 1 and 2) in drive group "DevGrpA", one partition
// and one RAID 1 logical drive on it. Every object has an address and fixed
// dates and times; nothing is populated unless a test says so.
struct Tree {
    // The links made here are addresses of this tree's own members. A copy of a Tree would point
    // into the original, so use the object where it was built.
    Tree();
    // Calling this again changes nothing, since it writes the same flags. Going back to the
    // unpopulated state means clearing the fields by hand.
    void Populate();

    // The order of the members matters: the controller's constructor takes the agent, and the
    // others take the controller. Destruction runs backwards, so the controller and the agent are
    // still there while the objects that refer to them end.
    Agent agent;
    Controller controller{&agent};
    Board board{&controller};
    PhyDevice dev1{&controller};
    PhyDevice dev2{&controller};
    DriveGroup group{&controller};
    Partition part{&controller};
    LogDrive drive{&controller};
};

// The lines that an object's WriteFields writes.
std::vector<std::string> Lines(CMOObject& object);
// Lines uses this as well, so text that a test wrote by another route can be compared with an
// object's output line by line.
std::vector<std::string> Split(const std::string& text);

} // namespace motest

#pragma once
// CMOLocalController: one ZQ410 controller on a SCSI port of this host
// ("\\.\scsiN:"), the hardware-backed implementation of the controller. It owns
// its ControllerDevice, decides whether the controller is supported (fault
// management on, firmware 2.49 or later on the 2.x line), maps its system
// drives to the host's disks, builds its object tree (board, physical devices,
// drive groups with their partitions, logical drives) from the controller's
// configuration, and carries out the controller's operations.
//
// The controller keeps its children: it takes a reference on each child it
// adds and gives it back when the child goes. A child it gives up (a new
// build of the tree, a cleared configuration, its own end) is marked invalid
// first: those who still hold it see it invalid, and the next build of the
// tree revives it in place (see MOFactory.h).
#include "zqlink/agent/MOChildFactory.h"
#include "zqlink/agent/MOLocalKinds.h"
#include "zqlink/controller/ControllerDevice.h"
#include "zqlink/controller/ControllerPollers.h"
#include "zqlink/model/MOController.h"

#include <atomic>
#include <ctime>
#include <deque>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>

class CMOLocalController;

// Makes the two poll threads of a controller (status poll every 20000 ms,
// error-log poll every 13000 ms) and hands them to the controller, which keeps
// them; destroying them stops and joins both. The agent program registers its
// starter here (StartControllerPollers); with none registered, initialisation
// makes no threads. The starter is called once per controller, at the end of
// its first successful initialisation; the threads run from StartPollers on,
// which the factory calls once the controller is whole.
using MOPollerStarter = std::function<std::unique_ptr<MOControllerPollers>(CMOLocalController& controller)>;
void SetControllerPollerStarter(MOPollerStarter starter);
// The real starter: both pollers over the controller and its device; null for
// a controller without a device.
std::unique_ptr<MOControllerPollers> StartControllerPollers(CMOLocalController& controller);

class CMOLocalController : public MOTyped<CMOController, kMOTypeLocalController> {
public:
    static constexpr int kHostDisks = 8;
    // The fault-management refusal.
    static constexpr std::uint16_t kNotSupportedStatus = 0xF040;
    static constexpr const char* kFaultManagementDetail =
        "Strovix Fault Management is NOT enabled! You must enable it using the standalone RAID Configuration "
        "Utility (XTQ) before this controller can be supported by Strovix Helmdeck.";

    // name: "\\.\scsiN:"; owner: the agent of the host.
    // children: makes the board, devices, drive groups, partitions and
    // logical drives (it outlives the controller).
    CMOLocalController(const FNCString& name, CMOObject* owner, MOStatusHandle& status, MOChildFactory& children);
    ~CMOLocalController() override;


    void InitLocalController(MOStatusHandle& status);
    void MapHostDisks();
    // The host disk name and location of system drive i ("" outside 0-7).
    FNCString GetHostDiskName(std::uint32_t drive) const;
    FNCString GetHostDiskLocation(std::uint32_t drive) const;
    std::int32_t IsConfigurationChanged() const { return configurationChanged_; }
    void SetConfigurationChanged(std::int32_t on) { configurationChanged_ = on; }
    std::int32_t IsSettingsChanged() const { return settingsChanged_; }
    // The status polls begun so far: the events one poll posts share its
    // number.
    std::uint64_t PollNumber() const { return pollNumber_.load(); }
    // Mode of a channel from its CONFIG2 parameter byte: 0-4.
    std::uint32_t ChannelMode(std::uint8_t channel) const;
    int GetPortNumber() const { return port_; }
    ControllerDevice* GetDevice() const { return device_.get(); }
    // What makes the controller's children (its drive groups' too).
    MOChildFactory& ChildFactory() const { return children_; }
    const FNCString& GetControllerName() const { return name_; }

    // Partition numbers: the lowest number not in use; a released number is
    // free again.
    std::uint32_t NextPartitionNumber(MOStatusHandle& status);
    void ReleasePartitionNumber(std::uint32_t number, MOStatusHandle& status);
    void RefreshRebuildBadBlockTable(MOStatusHandle& status);
    // Stops running rebuilds, initialisations and parity checks; 1 when one was stopped.
    std::int32_t StopBackgroundOperations(MOStatusHandle& status);
    // The devices of logical drives in rebuild are left; with no drive in
    // rebuild, write-only devices marked as rebuilding go back to write-only.
    void RebuildFixUp(MOStatusHandle& status);
    // The next drive-group name ("DevGrp" and the next letter) and moves on.
    FNCString TakeDriveGroupName();
    // Releases every child and empties the lists.
    void ClearObjectTree();

    // Children, added with a keeper's reference.
    void AddBoard(CMOControllerBoard* board);
    void AddPhyDevice(CMOPhyDevice* device);
    void RemovePhyDevice(CMOPhyDevice* device);
    void AddDriveGroup(CMODriveGroup* group);
    void AddLogDrive(CMOLogDrive* drive);
    CMOPhyDevice* FindPhyDevice(std::uint8_t channel, std::uint8_t target) const;
    // Runs the poll threads made at initialisation (once).
    void StartPollers();
    // Stops and joins the poll threads (the destructors call it first).
    void StopPollers();
    bool HasPollers() const { return pollers_ != nullptr; }
    bool PollersRunning() const { return pollers_ && pollers_->IsRunning(); }

    // ---- controller operations ----
    // GetHostDiskName gives "Unknown %d" with the controller's number of
    // system drives: a new text per call. RefreshStatus is the status poll: it
    // re-reads the controller, compares it with the cached state, posts an
    // event for every transition, refreshes every child and, when anything
    // changed, publishes the state (PublishState, under the lock, while the
    // pending events are still held). Flag 0 takes the access lock, non-zero
    // means the caller holds it. Returns the settings-changed flag.
#include "zqlink/model/MOControllerOperations.h"
    // Hands the changed state to whoever serves the controller; the local
    // controller serves no one.
    virtual void PublishState(MOStatusHandle& status);

    // Trend levels: the controller's change table fills (its use is 100 minus
    // the free change-list entries) and the devices' parity errors of the last
    // hour (their counters summed, at most 255: the newest sample minus the
    // oldest of the hour).
    static std::uint32_t StateChangeLevelOf(std::uint32_t tableUse);
    static std::uint32_t ParityLevelOf(std::uint32_t errors);
    void ClearConfiguration(MOStatusHandle& status) override;

    // Capacity-choice attribute of the proposals (off unless set).
    void SetCapacityChoice(bool on) { capacityChoice_ = on; }
    bool QueryCapacityChoice(MOStatusHandle& status);
    bool QueryExtraStripe(MOStatusHandle& status);
    bool QueryMirroring(MOStatusHandle& status);
    bool QueryParity(MOStatusHandle& status);

protected:
    // Posts an event (and, with `pending`, keeps it for the next publish).
    void PostEvent(std::int32_t code, std::uint8_t b1, std::uint8_t b2, std::uint8_t b3, bool pending = false);
    void CompareChannels();
    void ScanDevices();
    void CheckTrends();
    void CacheSettings();
    void CacheChannels();
    void StoreConfigImages();
    void BuildDevices(MOStatusHandle& status);
    void BuildDrives(MOStatusHandle& status);
    // A partition of the group that starts at `start` and is free, split off
    // when needed; null when the group has no free space there.
    CMOPartition* CarvePartition(CMODriveGroup* group, std::uint32_t start, MOStatusHandle& status);
    // Builds a system drive over the partitions (one span per partition) and
    // the logical-drive object for it.
    CMOLogDrive* AddSystemDriveOver(const CMOPartitionList& partitions, std::uint32_t raidLevel,
                                    std::uint32_t sizeMB, std::uint32_t writeMode, MOStatusHandle& status);
    void ReleaseChildren();

    // Proposals.
    void InsertSortedRecord(std::uint32_t id, std::uint32_t minimum, std::uint32_t maximum,
                            const CMOPhyDeviceList* devices, const CMOPartitionList* partitions,
                            MOStatusHandle& status);
    void ProposeFromDriveGroups(const CMODriveGroupList& groups, MOStatusHandle& status);
    void ProposeFromReadyDevices(const CMOPhyDeviceList& ready, MOStatusHandle& status);
    std::uint32_t ProposalMinimum(std::uint32_t maximum, MOStatusHandle& status);

    MOChildFactory& children_;
    std::unique_ptr<ControllerDevice> device_;
    // Every device the controller keeps; phyDevices_ shows those outside drive groups.
    CMOPhyDeviceList keptDevices_;
    int port_ = -1;
    std::uint8_t enquiry2Byte16_ = 0;
    std::int32_t settingsChanged_ = 0;
    std::int32_t configurationChanged_ = 0;
    std::uint32_t counterA_ = 0;
    std::uint32_t counterB_ = 0;
    char nextGroupLetter_ = 'A';
    std::uint32_t present_[kMaxChannels][7] = {};
    FNCString hostDiskNames_[kHostDisks];
    FNCString hostDiskLocations_[kHostDisks];
    std::set<std::uint32_t> partitionNumbers_;
    std::unique_ptr<MOControllerPollers> pollers_;
    // Parity samples {wall time, summed counters}, oldest first.
    std::deque<std::pair<std::time_t, std::uint32_t>> paritySamples_;
    bool eventPosted_ = false;
    std::atomic<std::uint64_t> pollNumber_{0};
    bool capacityChoice_ = false;
    VertexProposalList proposals_;
};

#pragma once
// VirtualDiskConfigModel: what the Add Virtual Disk dialog shows and what the
// Storage Page needs afterwards to create the disk: the storage of one
// controller that can hold a new virtual disk (free devices, and the free
// space of existing device groups), one candidate per characteristic point of
// the triangle built from the controller's proposals, and the current choice
// (devices or the free space of one group, RAID code, size, cache mode,
// initialise flag) with the RAID options the controller offers for it.
//
// Sizes are MB in signed 32-bit fields; every sum and product behind them is
// worked out in 64 bits and clamped, so no capacity wraps.
#include "foundation/FNCString.h"
#include "platform/ui/WinUser.h"
#include "zqlink/model/MOLists.h"
#include "zqlink/model/MOValueTypes.h"

#include <cstdint>
#include <memory>
#include <vector>

class ControllerNode;
class CMOController;

// MB of a count of 512-byte blocks, clamped to the signed 32-bit fields.
std::int32_t BlocksToMB(std::uint64_t blocks);

// One piece of storage that can hold the new virtual disk.
struct StorageChoice {
    enum Kind { DeviceSet = 0, PartitionSet = 1, DeviceGroup = 2 };

    std::int32_t capacityMB = 0;
    std::int32_t usableMB = 0;
    int kind = DeviceSet;
    CMODriveGroup* group = nullptr;      // DeviceGroup
    CMOPartition* freePartition = nullptr; // DeviceGroup: its first partition without a logical drive
    CMOPhyDeviceList devices;            // DeviceSet
    CMOPartitionList partitions;         // PartitionSet

    // Devices of a device set, partitions of a partition set, 1 for a group.
    std::size_t MemberCount() const;
    // Same kind, capacity and member count.
    bool SameAs(const StorageChoice& other) const;
};

// Storage choices kept in ascending order of capacity; a choice equal to
// others goes after the last of them.
class StorageChoiceList {
public:
    StorageChoice* Insert(std::unique_ptr<StorageChoice> choice);
    std::size_t Size() const { return choices_.size(); }
    bool Empty() const { return choices_.empty(); }
    StorageChoice* At(std::size_t i) const { return i < choices_.size() ? choices_[i].get() : nullptr; }
    // The index of the choice, or -1.
    int IndexOf(const StorageChoice* choice) const;

private:
    std::vector<std::unique_ptr<StorageChoice>> choices_;
};

// The storage of one characteristic point, from the controller's proposal.
struct VertexCandidate {
    static constexpr int kNoVertex = 7;
    std::int32_t minimumMB = 1;
    std::int32_t maximumMB = 1;
    std::uint32_t raidCode = 0;
    int vertex = kNoVertex;
    StorageChoiceList choices;
    StorageChoice* best = nullptr;
};

class VirtualDiskConfigModel {
public:
    static constexpr std::uint32_t kNoRaid = 255;
    static constexpr std::int32_t kMaxSizeMB = 32768;
    static constexpr int kVertexCount = 7;
    static constexpr int kMaxDevices = 8;

    // Built for the controller of the node (which may be absent): the storage
    // and the candidates are gathered here, so the controller is asked now.
    VirtualDiskConfigModel(ControllerNode* node, HWND parent);
    // The same for a controller without a node (the name comes from the
    // controller, the system name is empty).
    VirtualDiskConfigModel(CMOController* controller, HWND parent);
    virtual ~VirtualDiskConfigModel();
    VirtualDiskConfigModel(const VirtualDiskConfigModel&) = delete;
    VirtualDiskConfigModel& operator=(const VirtualDiskConfigModel&) = delete;

    // Runs the dialog: true when it ended with OK.
    virtual bool RunDialog() = 0;
    // The size in MB the user asked for.
    virtual std::int32_t GetRequestedCapacity() const = 0;
    // Builds the candidates when there are none yet.
    virtual void EnterBasicMode();
    virtual void EnterAdvancedMode();
    // Loads the texts; the presenter fills them from the string table.
    virtual void LoadTexts();

    // ---- candidates ----
    void BuildVertexCandidates();
    // Makes the candidate of the vertex current (its RAID code becomes the
    // model's, the hand-made choice is cleared); nothing without a candidate.
    void SelectVertex(int vertex);
    // Picks the smallest choice of the candidate that holds the size.
    static void FindBestFitGroup(VertexCandidate* candidate, std::int32_t sizeMB);
    VertexCandidate* GetCurrentCandidate() const { return current_; }
    void ClearCurrentCandidate() { current_ = nullptr; }
    // The candidate of a vertex, or null.
    VertexCandidate* FindCandidate(int vertex) const;
    const std::vector<std::unique_ptr<VertexCandidate>>& Candidates() const { return candidates_; }

    // ---- storage ----
    const StorageChoiceList& GetStorageChoices() const { return choices_; }
    const CMOPhyDeviceList& GetAvailableDevices() const { return available_; }
    // The index of the storage choice that a list row of this name stands for
    // (a free device of the device set, or a group offered with its free
    // space), or -1.
    int FindChoiceIndexByName(const FNCString& name) const;

    // ---- the choice ----
    void ClearSelection();
    void AddSelectedDevice(CMOPhyDevice* device);
    void AddSelectedPartition(CMOPartition* partition);
    void AddStorageByName(const FNCString& name);
    void RemoveStorageByName(const FNCString& name);
    bool IsDeviceName(const FNCString& name) const;
    // The free device of that name, or the free partition of the group of that
    // name; null when neither.
    CMOPhyDevice* FindDeviceByName(const FNCString& name) const;
    CMOPartition* FindPartitionByName(const FNCString& name) const;
    CMOPhyDeviceList CopyDeviceList() const { return chosenDevices_; }
    CMOPartitionList CopyVirtualDiskList() const { return chosenPartitions_; }
    const CMOPhyDeviceList& ChosenDevices() const { return chosenDevices_; }
    const CMOPartitionList& ChosenPartitions() const { return chosenPartitions_; }
    // 1 when the last item added was a device.
    int GetSelectionKind() const { return selectionKind_; }
    RaidOptionList CopyRaidOptions() const { return raidOptions_; }

    std::uint32_t GetRaidCode() const { return raidCode_; }
    void SetRaidCode(std::uint32_t code) { raidCode_ = code; }
    std::int32_t GetRequestedSize() const { return requestedMB_; }
    void SetRequestedSize(std::int32_t sizeMB) { requestedMB_ = sizeMB; }
    std::uint32_t GetCacheMode() const { return cacheMode_; }
    void SetCacheMode(std::uint32_t mode) { cacheMode_ = mode; }
    std::uint32_t GetInitialize() const { return initialize_; }
    void SetInitialize(std::uint32_t flag) { initialize_ = flag ? 1 : 0; }

    // ---- context ----
    ControllerNode* GetControllerNode() const { return node_; }
    CMOController* GetController() const { return controller_; }
    HWND GetParentWindow() const { return parent_; }
    // "Unassigned" without a controller.
    FNCString GetControllerName() const;
    FNCString GetSystemName() const;

    // ---- texts ----
    // Description of a vertex 0-6, 7 while none is selected; empty outside.
    FNCString GetDescription(int vertex) const;
    FNCString GetBasicButtonText() const { return basicText_; }
    FNCString GetAdvancedButtonText() const { return advancedText_; }
    // "MB" for unit 0, "GB" for unit 1.
    FNCString GetUnitText(int unit) const { return unit ? gbText_ : mbText_; }
    // Column heading 0-4; empty outside.
    FNCString GetColumnHeading(int column) const;
    // The RAID name by its place 0-4 (RAID 0, 1, 0+1, 5, JBOD); empty outside.
    FNCString GetRaidName(int index) const;
    FNCString GetAllJbodText() const { return allJbodText_; }

protected:
    FNCString descriptions_[8];
    FNCString basicText_ = "<< Basic";
    FNCString advancedText_ = "Advanced >>";
    FNCString mbText_ = "MB";
    FNCString gbText_ = "GB";
    FNCString headings_[6];
    FNCString raidNames_[10];
    FNCString allJbodText_ = "Make all JBOD";

private:
    void Gather();
    void RecomputeRaidOptions();
    StorageChoice* FindChoiceByName(const FNCString& name, CMOPhyDevice** device) const;

    ControllerNode* node_ = nullptr;
    CMOController* controller_ = nullptr;
    HWND parent_ = nullptr;
    VertexCandidate* current_ = nullptr;
    std::vector<std::unique_ptr<VertexCandidate>> candidates_;
    StorageChoiceList choices_;
    CMODriveGroupList driveGroups_;
    CMOPhyDeviceList available_;
    VertexProposalList proposals_;
    std::uint32_t raidCode_ = kNoRaid;
    std::int32_t requestedMB_ = 1;
    std::uint32_t cacheMode_ = 3;
    std::uint32_t initialize_ = 0;
    CMOPhyDeviceList chosenDevices_;
    CMOPartitionList chosenPartitions_;
    int selectionKind_ = 0;
    RaidOptionList raidOptions_;
};

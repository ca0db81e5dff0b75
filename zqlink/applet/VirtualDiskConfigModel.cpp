/*
 * Collects the storage that a controller can give to a new virtual disk and keeps track of what
 * has been picked from it. Construction gathers one choice per drive group with a free partition,
 * one choice holding the devices in state 3, and the controller's own proposals as vertex
 * candidates. From there one path selects a candidate by vertex and looks for its best-fitting
 * choice; the other adds and removes storage by name and asks the controller which RAID options
 * the picked set allows. Without a controller the lists stay empty and only the texts are
 * available.
 */
#include "zqlink/applet/VirtualDiskConfigModel.h"

#include "zqlink/applet/ControllerNode.h"
#include "zqlink/model/MOController.h"
#include "zqlink/model/MODriveGroup.h"
#include "zqlink/model/MOPartition.h"
#include "zqlink/model/MOPhyDevice.h"
#include "zqlink/model/MOStatus.h"

#include <algorithm>
#include <limits>

namespace {

// 2048 blocks make one MB at 512 bytes a block.
constexpr std::uint64_t kBlocksPerMB = 2048;

std::int32_t ClampMB(std::uint64_t mb)
{
    // The cap is applied while the value is still 64 bits wide, so a huge size becomes the largest
    // int32 instead of wrapping to a negative one.
    return static_cast<std::int32_t>(std::min<std::uint64_t>(mb, std::numeric_limits<std::int32_t>::max()));
}

// The group's first partition that no logical drive uses, or null.
CMOPartition* FirstFreePartition(CMODriveGroup* group)
{
    if (!group)
        return nullptr;
    MOStatusHandle status;
    const CMOPartitionList partitions = group->GetPartitions(status);
    for (CMOPartition* partition : partitions) {
        MOStatusHandle s;
        // A partition counts as free when it reports no logical drive.
        if (partition && !partition->GetLogDrive(s))
            return partition;
    }
    return nullptr;
}

bool SameName(const FNCString& a, const FNCString& b)
{
    // The length test keeps a name that is only the beginning of the other from matching.
    return a.Length() == b.Length() && a.CompareTo(b) == 0;
}

} // namespace

// Rounds down: 4095 blocks give 1 MB.
std::int32_t BlocksToMB(std::uint64_t blocks) { return ClampMB(blocks / kBlocksPerMB); }

// ---------------------------------------------------------------- choices

std::size_t StorageChoice::MemberCount() const
{
    // A device group counts as one member, however many disks it spans.
    switch (kind) {
    case DeviceSet: return devices.Entries();
    case PartitionSet: return partitions.Entries();
    default: return 1;
    }
}

// Compares kind, capacity and member count but not the members themselves, so two choices on
// different disks can be the same here. It serves to place like choices together, not to identify
// one; IndexOf does that by pointer.
bool StorageChoice::SameAs(const StorageChoice& other) const
{
    return kind == other.kind && capacityMB == other.capacityMB && MemberCount() == other.MemberCount();
}

// Takes ownership and returns a plain pointer to the stored choice. The list stays in ascending
// capacity: a choice goes right after the last one that is SameAs it, or else before the first
// that is not smaller. With 100 and 300 in the list, 200 lands at index 1; another 300 lands at
// index 2 if kind and count agree too, otherwise at index 1.
StorageChoice* StorageChoiceList::Insert(std::unique_ptr<StorageChoice> choice)
{
    StorageChoice* raw = choice.get();
    // The list size stands for "no equal choice found".
    std::size_t lastEqual = choices_.size();
    for (std::size_t i = 0; i < choices_.size(); ++i) {
        if (choices_[i]->SameAs(*raw))
            lastEqual = i;
    }
    std::size_t at = 0;
    if (lastEqual < choices_.size()) {
        at = lastEqual + 1;
    } else {
        while (at < choices_.size() && choices_[at]->capacityMB < raw->capacityMB)
            ++at;
    }
    choices_.insert(choices_.begin() + static_cast<std::ptrdiff_t>(at), std::move(choice));
    return raw;
}

int StorageChoiceList::IndexOf(const StorageChoice* choice) const
{
    for (std::size_t i = 0; i < choices_.size(); ++i) {
        if (choices_[i].get() == choice)
            return static_cast<int>(i);
    }
    return -1;
}

// ---------------------------------------------------------------- model

VirtualDiskConfigModel::VirtualDiskConfigModel(ControllerNode* node, HWND parent)
    : node_(node), controller_(node ? node->GetController() : nullptr), parent_(parent)
{
    Gather();
}

VirtualDiskConfigModel::VirtualDiskConfigModel(CMOController* controller, HWND parent)
    : controller_(controller), parent_(parent)
{
    Gather();
}

VirtualDiskConfigModel::~VirtualDiskConfigModel() = default;

void VirtualDiskConfigModel::Gather()
{
    static const char* const kDescriptions[8] = {
        "Creates a virtual disk with high availability attributes.",
        "Creates a virtual disk with high speed and high availability attributes.",
        "Creates a virtual disk with high speed, high availability and high capacity attributes.",
        "Creates a virtual disk with high capacity and high availability attributes.",
        "Creates a virtual disk with high speed attributes.",
        "Creates a virtual disk with high speed and high capacity attributes.",
        "Creates a virtual disk with high capacity attributes.",
        "Select a virtual disk characteristic.",
    };
    static const char* const kHeadings[5] = {"Name", "Channel", "SCSI ID", "Capacity", "RAID Level"};
    static const char* const kRaidNames[5] = {"RAID 0 (Striping)", "RAID 1 (Mirroring)",
                                              "RAID0&1 (Striped mirror set )", "RAID 5", "JBOD"};
    for (int i = 0; i < 8; ++i)
        descriptions_[i] = kDescriptions[i];
    for (int i = 0; i < 5; ++i) {
        headings_[i] = kHeadings[i];
        raidNames_[i] = kRaidNames[i];
    }
    // The texts are filled before this return, so descriptions and headings can be read without a
    // controller.
    if (!controller_)
        return;

    MOStatusHandle status;
    driveGroups_ = controller_->GetDriveGroups(status);
    for (CMODriveGroup* group : driveGroups_) {
        if (!group)
            continue;
        // Only free space is offered: a group whose partitions all hold
        // logical drives has nothing to give.
        CMOPartition* free = FirstFreePartition(group);
        if (!free)
            continue;
        MOStatusHandle s;
        const std::uint64_t members = group->GetPhyDeviceCount(s);
        const std::uint64_t size = free->GetSize(s);
        auto choice = std::make_unique<StorageChoice>();
        choice->kind = StorageChoice::DeviceGroup;
        choice->group = group;
        choice->freePartition = free;
        // The free partition's size counts once per member: 3 devices with 204800 blocks give
        // 614400 blocks, or 300 MB. No RAID overhead is taken off.
        choice->capacityMB = choice->usableMB = BlocksToMB(members * size);
        choices_.Insert(std::move(choice));
    }

    MOStatusHandle s;
    const CMOPhyDeviceList devices = controller_->GetPhyDevices(s);
    std::uint64_t sum = 0;
    auto set = std::make_unique<StorageChoice>();
    set->kind = StorageChoice::DeviceSet;
    for (CMOPhyDevice* device : devices) {
        MOStatusHandle ds;
        // Only devices in state 3 are offered; the others appear neither in available_ nor in the
        // set, so a lookup by name does not find them.
        if (device && device->GetState(ds) == 3) {
            available_.Append(device);
            set->devices.Append(device);
            sum += device->GetCapacity(ds);
        }
    }
    // Converted once from the block total, so the remainders add up: two devices of 3072 blocks
    // give 3 MB, where rounding each would give 2. The set is inserted even when it is empty, with
    // capacity 0.
    set->capacityMB = set->usableMB = BlocksToMB(sum);
    choices_.Insert(std::move(set));

    BuildVertexCandidates();
}

void VirtualDiskConfigModel::EnterBasicMode() { BuildVertexCandidates(); }

void VirtualDiskConfigModel::EnterAdvancedMode() {}

void VirtualDiskConfigModel::LoadTexts() {}

void VirtualDiskConfigModel::BuildVertexCandidates()
{
    // Candidates are built once and then kept, since current_ points into them. If an earlier call
    // produced none, the next one asks the controller again.
    if (!candidates_.empty() || !controller_)
        return;
    MOStatusHandle status;
    proposals_ = controller_->GetVertexProposals(status);
    for (VertexProposal& proposal : proposals_) {
        if (!proposal.valid)
            continue;
        auto candidate = std::make_unique<VertexCandidate>();
        candidate->raidCode = proposal.raidLevel;
        // A proposal with an id above 6 is still kept, but under kNoVertex instead of its own
        // number.
        candidate->vertex = proposal.id <= 6 ? static_cast<int>(proposal.id) : VertexCandidate::kNoVertex;
        for (ProposalMember& member : proposal.members) {
            auto choice = std::make_unique<StorageChoice>();
            const std::int32_t size = ClampMB(member.sizeMB);
            choice->capacityMB = choice->usableMB = size;
            if (member.kind == 1) {
                choice->kind = StorageChoice::DeviceSet;
                for (CMOPhyDevice* device : member.phyDevices) {
                    if (device)
                        choice->devices.Append(device);
                }
                // Null entries were skipped above; a member left with no device is dropped, and
                // the loop goes on with the proposal's next member.
                if (choice->devices.IsEmpty())
                    continue;
            } else {
                choice->kind = StorageChoice::PartitionSet;
                for (CMOPartition* partition : member.partitions) {
                    if (partition)
                        choice->partitions.Append(partition);
                }
                if (choice->partitions.IsEmpty())
                    continue;
            }
            candidate->choices.Insert(std::move(choice));
            // Uses the local size because the choice has already been moved into the list.
            candidate->maximumMB = std::max(candidate->maximumMB, size);
        }
        candidates_.push_back(std::move(candidate));
    }
}

VertexCandidate* VirtualDiskConfigModel::FindCandidate(int vertex) const
{
    for (const auto& candidate : candidates_) {
        if (candidate->vertex == vertex)
            return candidate.get();
    }
    return nullptr;
}

void VirtualDiskConfigModel::SelectVertex(int vertex)
{
    VertexCandidate* candidate = FindCandidate(vertex);
    // An unknown vertex leaves the RAID code, the current candidate and the selection as they
    // were.
    if (!candidate)
        return;
    raidCode_ = candidate->raidCode;
    current_ = candidate;
    // The picks made for the previous vertex do not carry over to the new one.
    ClearSelection();
}

// Picks the smallest choice that still holds the requested size: with 100, 300 and 500 MB usable,
// a request for 200 selects 300. Among equal sizes the first in the list wins, because the
// comparison is strict.
void VirtualDiskConfigModel::FindBestFitGroup(VertexCandidate* candidate, std::int32_t sizeMB)
{
    if (!candidate || sizeMB <= 0)
        return;
    // Starts above the int32 range, so even a choice clamped to the int32 maximum can be taken.
    // The casts below keep their value because usableMB is at least sizeMB, which is positive
    // here.
    std::uint32_t best = std::numeric_limits<std::uint32_t>::max();
    for (std::size_t i = 0; i < candidate->choices.Size(); ++i) {
        StorageChoice* choice = candidate->choices.At(i);
        if (choice->usableMB >= sizeMB && static_cast<std::uint32_t>(choice->usableMB) < best) {
            candidate->best = choice;
            best = static_cast<std::uint32_t>(choice->usableMB);
        }
    }
}

void VirtualDiskConfigModel::ClearSelection()
{
    selectionKind_ = 0;
    chosenDevices_.Clear();
    chosenPartitions_.Clear();
}

void VirtualDiskConfigModel::AddSelectedDevice(CMOPhyDevice* device)
{
    if (!device)
        return;
    // Kind 1 marks a selection of devices; 0 stands for partitions and is also the value after
    // clearing.
    selectionKind_ = 1;
    chosenDevices_.Append(device);
    // Emptied first, so options of the earlier, smaller selection do not remain when there is no
    // controller to ask.
    raidOptions_.Clear();
    if (controller_) {
        MOStatusHandle status;
        raidOptions_ = controller_->GetRaidOptionsForDevices(chosenDevices_, status);
    }
}

void VirtualDiskConfigModel::AddSelectedPartition(CMOPartition* partition)
{
    if (!partition)
        return;
    selectionKind_ = 0;
    chosenPartitions_.Append(partition);
    raidOptions_.Clear();
    if (controller_) {
        MOStatusHandle status;
        // The options are asked for the whole set picked so far, not just for the partition added.
        raidOptions_ = controller_->GetRaidOptionsForPartitions(chosenPartitions_, status);
    }
}

// Searches the choices in list order, by ascending capacity. A device name returns the set that
// holds it and sets *device; a group name returns the group's choice and leaves *device null.
// Callers tell the two cases apart by that pointer, and may pass null when they don't need it.
StorageChoice* VirtualDiskConfigModel::FindChoiceByName(const FNCString& name, CMOPhyDevice** device) const
{
    if (device)
        *device = nullptr;
    for (std::size_t i = 0; i < choices_.Size(); ++i) {
        StorageChoice* choice = choices_.At(i);
        if (choice->kind == StorageChoice::DeviceSet) {
            for (CMOPhyDevice* d : choice->devices) {
                MOStatusHandle s;
                if (d && SameName(d->GetName(s), name)) {
                    if (device)
                        *device = d;
                    return choice;
                }
            }
        } else if (choice->kind == StorageChoice::DeviceGroup && choice->freePartition) {
            MOStatusHandle s;
            if (SameName(choice->group->GetName(s), name))
                return choice;
        }
    }
    return nullptr;
}

int VirtualDiskConfigModel::FindChoiceIndexByName(const FNCString& name) const
{
    // An unknown name gives a null choice, which IndexOf turns into -1.
    return choices_.IndexOf(FindChoiceByName(name, nullptr));
}

void VirtualDiskConfigModel::AddStorageByName(const FNCString& name)
{
    CMOPhyDevice* device = nullptr;
    if (StorageChoice* choice = FindChoiceByName(name, &device)) {
        if (device) {
            selectionKind_ = 1;
            chosenDevices_.Append(device);
        } else {
            selectionKind_ = 0;
            // A group name stands for the group's free partition, the one found when the choices
            // were gathered.
            chosenPartitions_.Append(choice->freePartition);
        }
    }
    RecomputeRaidOptions();
}

void VirtualDiskConfigModel::RemoveStorageByName(const FNCString& name)
{
    CMOPhyDevice* device = nullptr;
    if (StorageChoice* choice = FindChoiceByName(name, &device)) {
        if (device) {
            chosenDevices_.RemoveSame(device);
        } else {
            // Every chosen partition of the group goes, not only the first.
            while (chosenPartitions_.RemoveSame(choice->freePartition)) {
            }
            // Also drops partitions of the same group other than the free one, which
            // AddSelectedPartition may have put in. The rest are copied to a new list, so nothing
            // is removed while iterating.
            CMOPartitionList kept;
            for (CMOPartition* partition : chosenPartitions_) {
                MOStatusHandle s;
                if (partition && partition->GetDriveGroup(s) != choice->group)
                    kept.Append(partition);
            }
            chosenPartitions_ = kept;
        }
    }
    RecomputeRaidOptions();
}

// Rebuilds the options from what is picked now. Partitions take precedence: if both lists have
// entries, only the partitions are asked about, and with both empty the options stay empty.
void VirtualDiskConfigModel::RecomputeRaidOptions()
{
    raidOptions_.Clear();
    if (!controller_)
        return;
    MOStatusHandle status;
    if (!chosenPartitions_.IsEmpty())
        raidOptions_ = controller_->GetRaidOptionsForPartitions(chosenPartitions_, status);
    else if (!chosenDevices_.IsEmpty())
        raidOptions_ = controller_->GetRaidOptionsForDevices(chosenDevices_, status);
}

bool VirtualDiskConfigModel::IsDeviceName(const FNCString& name) const
{
    CMOPhyDevice* device = nullptr;
    FindChoiceByName(name, &device);
    return device != nullptr;
}

CMOPhyDevice* VirtualDiskConfigModel::FindDeviceByName(const FNCString& name) const
{
    CMOPhyDevice* device = nullptr;
    FindChoiceByName(name, &device);
    return device;
}

CMOPartition* VirtualDiskConfigModel::FindPartitionByName(const FNCString& name) const
{
    CMOPhyDevice* device = nullptr;
    StorageChoice* choice = FindChoiceByName(name, &device);
    // A device name also finds a choice, but that is the device set and not a group, so it must
    // answer null here.
    return choice && !device ? choice->freePartition : nullptr;
}

FNCString VirtualDiskConfigModel::GetControllerName() const
{
    // The node's text comes first, then the controller's own name; the fixed word is left for a
    // model with neither.
    if (node_)
        return node_->GetControllerNameText();
    if (controller_) {
        MOStatusHandle status;
        return controller_->GetName(status);
    }
    return "Unassigned";
}

FNCString VirtualDiskConfigModel::GetSystemName() const { return node_ ? node_->GetSystemName() : FNCString(); }

FNCString VirtualDiskConfigModel::GetDescription(int vertex) const
{
    // An index outside the eight descriptions gives a default string instead of reading past the
    // array.
    return vertex >= 0 && vertex < 8 ? descriptions_[vertex] : FNCString();
}

FNCString VirtualDiskConfigModel::GetColumnHeading(int column) const
{
    return column >= 0 && column < 5 ? headings_[column] : FNCString();
}

FNCString VirtualDiskConfigModel::GetRaidName(int index) const
{
    return index >= 0 && index < 10 ? raidNames_[index] : FNCString();
}

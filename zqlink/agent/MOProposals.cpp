// The configuration proposals of the local controller: the seven vertices of
// the Add Virtual Disk triangle computed from the ready devices and the free
// space of the drive groups.
#include "zqlink/agent/MOLocalController.h"

#include "zqlink/model/MOAccess.h"

#include <algorithm>
#include <limits>

namespace {

// Equal to 32768 MB. It limits the offers made from a group's free partitions and the offer made
// for a single ready device.
constexpr std::uint32_t kProposalCap = 0x8000; // MB

// Comparing neighbours is enough, since equality carries along the list. An empty list or a single
// device counts as one channel because the loop does not run.
bool OnOneChannel(const CMOPhyDeviceList& devices)
{
    for (FNSize i = 1; i < devices.Entries(); ++i)
        if (MODeviceChannel(devices[i - 1]) != MODeviceChannel(devices[i]))
            return false;
    return true;
}

// 2048 blocks make one MB and the remainder is dropped: 4096 blocks give 2, 2047 give 0. The shift
// is done in 64 bits, before the clamp.
std::uint32_t ToMB(std::uint64_t blocks) { return MOClamp32(blocks >> 11); }

std::uint32_t Smallest(const CMOPhyDeviceList& devices)
{
    std::uint32_t smallest = std::numeric_limits<std::uint32_t>::max();
    for (CMOPhyDevice* d : devices)
        smallest = std::min(smallest, MODeviceCapacity(d));
    // An empty list answers 0 instead of the start value. A device whose capacity cannot be read
    // counts as 0 and pulls the whole result to 0.
    return devices.IsEmpty() ? 0 : smallest;
}

// A group of ready devices with one key (a channel or a size).
struct KeyedDevices {
    std::uint32_t key = 0;
    CMOPhyDeviceList devices;
};

// One device from each channel group in turn, so that a set spreads over the
// channels; sizes ascending within a channel.
CMOPhyDeviceList Interleave(const std::vector<KeyedDevices>& channels)
{
    // Each round takes the device at the same index from each channel that still has one, and a
    // round that adds nothing ends the loop. Channels {a1, a2, a3} and {b1} give a1, b1, a2, a3.
    CMOPhyDeviceList out;
    for (FNSize round = 0;; ++round) {
        bool any = false;
        for (const KeyedDevices& g : channels)
            if (round < g.devices.Entries()) {
                out.Append(g.devices[round]);
                any = true;
            }
        if (!any)
            return out;
    }
}

} // namespace

// Decides whether a proposal member is a range of sizes or one fixed size; a failed check counts
// as no choice.
bool CMOLocalController::QueryCapacityChoice(MOStatusHandle& status)
{
    return MOCheck(*this, status) && capacityChoice_;
}

// The answer is false whatever the check finds, so vertex 4 receives no offers through it. Callers
// that ignore the answer run it only for what the check does to the status.
bool CMOLocalController::QueryExtraStripe(MOStatusHandle& status)
{
    MOCheck(*this, status);
    return false;
}

bool CMOLocalController::QueryMirroring(MOStatusHandle& status) { return MOCheck(*this, status); }

bool CMOLocalController::QueryParity(MOStatusHandle& status) { return MOCheck(*this, status); }

// With a capacity choice an offer starts at 1 MB; without one the minimum equals the maximum,
// which leaves exactly one size.
std::uint32_t CMOLocalController::ProposalMinimum(std::uint32_t maximum, MOStatusHandle& status)
{
    return QueryCapacityChoice(status) ? 1 : maximum;
}

// Keeps a vertex's members in ascending order of sizeMB with no size twice. Because an equal size
// is dropped, the order in which callers make their offers decides which set of devices or
// partitions represents that size.
void CMOLocalController::InsertSortedRecord(std::uint32_t id, std::uint32_t minimum, std::uint32_t maximum,
                                            const CMOPhyDeviceList* devices, const CMOPartitionList* partitions,
                                            MOStatusHandle& status)
{
    if (status.HasError() || id >= proposals_.Entries())
        return;
    VertexProposal& proposal = proposals_[id];
    ProposalMemberList& members = proposal.members;
    // Ends up as the size just below the new one, or 0 when the new record becomes the first.
    std::uint32_t previous = 0;
    FNSize at = members.Entries();
    for (FNSize i = 0; i < members.Entries(); ++i) {
        if (members[i].sizeMB == maximum)
            return; // the first offer of a size wins
        if (members[i].sizeMB > maximum) {
            at = i;
            break;
        }
        previous = members[i].sizeMB;
    }
    ProposalMember member;
    member.firstWord = minimum;
    member.sizeMB = maximum;
    // Kind 1 marks a set of whole devices, 0 a set of free partitions.
    member.kind = devices ? 1 : 0;
    if (devices)
        member.phyDevices = *devices;
    if (partitions)
        member.partitions = *partitions;
    // With a choice, the ranges are kept adjacent and free of overlap, replacing the minimum
    // passed in. With members 1-100 and 101-300, inserting 200 gives 1-100, 101-200 and 201-300.
    // The successor must be changed before InsertAt, while index `at` still names it and not the
    // new record.
    if (QueryCapacityChoice(status)) {
        member.firstWord = previous + 1;
        if (at < members.Entries())
            members[at].firstWord = maximum + 1;
    }
    members.InsertAt(at, member);
    proposal.valid = 1;
}

// Offers all free partitions of a group together as one set, once for each RAID option they allow,
// and maps the option's level to a vertex. An error ends the work but leaves the offers already
// inserted, so callers have to look at the status.
void CMOLocalController::ProposeFromDriveGroups(const CMODriveGroupList& groups, MOStatusHandle& status)
{
    for (CMODriveGroup* group : groups) {
        auto* local = MOCast<CMOLocalDriveGroup>(group);
        if (!local)
            continue;
        const CMOPartitionList free = local->GetFreePartitions(status);
        if (status.HasError())
            return;
        if (free.IsEmpty())
            continue;
        const RaidOptionList options = GetRaidOptionsForPartitions(free, status);
        if (status.HasError())
            return;
        const CMOPhyDeviceList members = group->GetPhyDevices(status);
        for (const RaidOption& option : options) {
            const std::uint32_t maximum = std::min(ToMB(option.capacity), kProposalCap);
            const std::uint32_t minimum = ProposalMinimum(maximum, status);
            switch (option.raidLevel) {
            case 7:
                InsertSortedRecord(6, minimum, maximum, nullptr, &free, status);
                QueryExtraStripe(status);
                break;
            case 0:
                // Vertex 6 can hold only one meaning. When GetVertexProposals has given it level
                // 7, or the group's devices span several channels, the level 0 offer goes to
                // vertex 5; otherwise it takes vertex 6. The level of vertex 6 must therefore be
                // settled before this method runs.
                if (proposals_[6].raidLevel == 7 || (members.Entries() > 1 && !OnOneChannel(members))) {
                    InsertSortedRecord(5, minimum, maximum, nullptr, &free, status);
                    if (QueryExtraStripe(status))
                        InsertSortedRecord(4, minimum, maximum, nullptr, &free, status);
                } else {
                    InsertSortedRecord(6, minimum, maximum, nullptr, &free, status);
                }
                break;
            case 1:
                if (QueryMirroring(status))
                    InsertSortedRecord(0, minimum, maximum, nullptr, &free, status);
                break;
            case 6:
                if (QueryMirroring(status))
                    InsertSortedRecord(2, minimum, maximum, nullptr, &free, status);
                break;
            // Levels 5 and 8 share vertex 3, so if both give the same size in MB only the first
            // one is kept.
            case 5:
            case 8:
                if (QueryParity(status))
                    InsertSortedRecord(3, minimum, maximum, nullptr, &free, status);
                break;
            default: break;
            }
            if (status.HasError())
                return;
        }
    }
}

// Sorts the devices by channel and by exact size, then offers sets for each kind of redundancy.
// Sets of equal devices are preferred; mixed sizes count only as much as their smallest member.
// The list must hold no null entries, since each device is called directly.
void CMOLocalController::ProposeFromReadyDevices(const CMOPhyDeviceList& ready, MOStatusHandle& status)
{
    if (ready.IsEmpty())
        return;
    // Channel groups (devices by size within a channel) and size groups.
    std::vector<KeyedDevices> channels;
    std::vector<KeyedDevices> sizes;
    for (CMOPhyDevice* d : ready) {
        const std::uint8_t channel = d->GetChannel(status);
        const std::uint32_t size = d->GetCapacity(status);
        if (status.HasError())
            return;
        auto c = std::find_if(channels.begin(), channels.end(), [&](const KeyedDevices& g) { return g.key == channel; });
        if (c == channels.end()) {
            channels.push_back({channel, {}});
            // push_back may move the vector's storage, so the iterator is taken again.
            c = channels.end() - 1;
        }
        FNSize at = 0;
        // Passing over equal sizes keeps devices of the same capacity in the order they arrived.
        while (at < c->devices.Entries() && MODeviceCapacity(c->devices[at]) <= size)
            ++at;
        c->devices.InsertAt(at, d);
        auto s = std::find_if(sizes.begin(), sizes.end(), [&](const KeyedDevices& g) { return g.key == size; });
        if (s == sizes.end()) {
            sizes.push_back({size, {}});
            s = sizes.end() - 1;
        }
        s->devices.Append(d);
    }

    auto offer = [&](std::uint32_t id, const CMOPhyDeviceList& set, std::uint64_t blocks) {
        if (status.HasError() || set.IsEmpty())
            return;
        const std::uint32_t maximum = ToMB(blocks);
        // Sets that round down to 0 MB are not offered, which also drops sets whose smallest
        // capacity could not be read.
        if (maximum == 0)
            return;
        InsertSortedRecord(id, ProposalMinimum(maximum, status), maximum, &set, nullptr, status);
    };

    if (ready.Entries() == 1) {
        const std::uint32_t maximum = std::min(ToMB(MODeviceCapacity(ready.First())), kProposalCap);
        InsertSortedRecord(6, ProposalMinimum(maximum, status), maximum, &ready, nullptr, status);
        QueryExtraStripe(status);
        return;
    }

    // All ready devices spread over the channels, and their smallest size.
    const CMOPhyDeviceList spread = Interleave(channels);
    // Held in 64 bits so that the products below do not wrap: four devices of 2,000,000,000 blocks
    // already exceed 32 bits.
    const std::uint64_t smallest = Smallest(ready);

    // One member's worth of space goes to parity: three devices of 204800 blocks give 409600
    // blocks, or 200 MB. The mixed spread is used only if no size occurs three times. Subtracting
    // 1 relies on the caller's check for at least three devices.
    auto paritySets = [&] {
        if (!QueryParity(status))
            return;
        bool any = false;
        for (const KeyedDevices& g : sizes)
            if (g.devices.Entries() >= 3) {
                any = true;
                offer(3, g.devices, std::uint64_t(g.key) * (g.devices.Entries() - 1));
            }
        if (!any && status.IsEmpty())
            offer(3, spread, smallest * (spread.Entries() - 1));
    };
    // Half of the total is usable, and an odd count is allowed: three devices of 100 MB give 150
    // MB.
    auto stripedMirrorSets = [&] {
        if (!QueryMirroring(status))
            return;
        bool any = false;
        for (const KeyedDevices& g : sizes)
            if (g.devices.Entries() >= 3) {
                any = true;
                offer(2, g.devices, std::uint64_t(g.key) * g.devices.Entries() / 2);
            }
        if (!any && status.IsEmpty())
            offer(2, spread, smallest * spread.Entries() / 2);
    };
    auto mirrorSets = [&] {
        if (!QueryMirroring(status))
            return;
        bool any = false;
        for (const KeyedDevices& g : sizes) {
            if (g.devices.Entries() < 2)
                continue;
            any = true;
            CMOPhyDeviceList pair;
            pair.Append(g.devices.First());
            // If the first and last device sit on different channels they form the pair, so the
            // mirror spans two channels; otherwise the first two are taken.
            if (MODeviceChannel(g.devices.First()) == MODeviceChannel(g.devices.Last()))
                pair.Append(g.devices[1]);
            else
                pair.Append(g.devices.Last());
            offer(0, pair, g.key);
        }
        if (any || !status.IsEmpty())
            return;
        if (channels.size() == 1) {
            const CMOPhyDeviceList& d = channels.front().devices;
            // The devices are sorted by size, so neighbours waste little. Sizes 100, 120 and 200
            // give one pair offering 100, and the odd last device is left out.
            for (FNSize i = 0; i + 1 < d.Entries(); i += 2)
                offer(0, CMOPhyDeviceList{d[i], d[i + 1]}, std::min(MODeviceCapacity(d[i]), MODeviceCapacity(d[i + 1])));
        } else {
            // Pairs the i-th smallest devices of neighbouring channels. A device on a middle
            // channel can appear in two offers, which is harmless because offers are alternatives.
            for (std::size_t g = 0; g + 1 < channels.size(); ++g) {
                const CMOPhyDeviceList& a = channels[g].devices;
                const CMOPhyDeviceList& b = channels[g + 1].devices;
                for (FNSize i = 0; i < a.Entries() && i < b.Entries(); ++i)
                    offer(0, CMOPhyDeviceList{a[i], b[i]}, std::min(MODeviceCapacity(a[i]), MODeviceCapacity(b[i])));
            }
        }
    };
    auto stripeSets = [&] {
        // Sets of equal devices, then the whole spread: over several channels
        // they go to speed + capacity (and speed with the extra stripe), on one
        // channel to capacity.
        auto place = [&](const CMOPhyDeviceList& set, std::uint64_t blocks) {
            if (!OnOneChannel(set)) {
                offer(5, set, blocks);
                if (QueryExtraStripe(status))
                    offer(4, set, blocks);
            } else {
                offer(6, set, blocks);
            }
        };
        for (const KeyedDevices& g : sizes)
            if (g.devices.Entries() >= 2)
                place(g.devices, std::uint64_t(g.key) * g.devices.Entries());
        // If all devices have the same size, this repeats the size group's offer and
        // InsertSortedRecord drops it as a duplicate.
        if (status.IsEmpty())
            place(spread, smallest * spread.Entries());
    };

    // Two devices can only be mirrored or striped; the parity and striped mirror sets need three.
    if (ready.Entries() >= 3) {
        paritySets();
        if (status.IsEmpty())
            stripedMirrorSets();
        if (status.IsEmpty())
            mirrorSets();
        if (status.IsEmpty())
            stripeSets();
    } else {
        mirrorSets();
        if (status.IsEmpty())
            stripeSets();
    }
}

// Resets the vertices, settles the level of vertex 6, then collects offers from drive groups and
// ready devices, all under the object's lock. After a late error the answer may be partly filled.
VertexProposalList CMOLocalController::GetVertexProposals(MOStatusHandle& status)
{
    ObjectLock lock(this);
    // The seven proposals are reset before any step can fail, so that a call
    // that fails never answers an earlier call's proposals (whose members may
    // name objects that have gone since).
    if (proposals_.IsEmpty())
        for (std::uint32_t id = 0; id < 7; ++id) {
            // Each id equals its index, which the later indexing by vertex number depends on.
            VertexProposal p;
            p.id = id;
            proposals_.Append(p);
        }
    // The RAID level of each vertex, by index. Vertex 1 receives no offers from the methods here
    // and stays invalid.
    static const std::uint32_t kCodes[7] = {1, 1, 6, 5, 0, 0, 0};
    for (std::uint32_t id = 0; id < 7; ++id) {
        proposals_[id].valid = 0;
        proposals_[id].members.Clear();
        proposals_[id].raidLevel = kCodes[id];
    }
    if (status.HasError())
        return proposals_;
    // The lists are read once under the access lock; the computation runs on
    // these copies, never on the lists that a refresh rebuilds.
    CMOPhyDeviceList ready;
    for (CMOPhyDevice* d : GetPhyDevices(status))
        if (d && d->GetState(status) == DeviceReady)
            ready.Append(d);
    const CMODriveGroupList groups = GetDriveGroups(status);
    if (status.HasError())
        return proposals_;

    // Vertex 6 becomes level 7 when exactly one device is ready, or when some group has a single
    // free partition on a single device.
    if (ready.Entries() == 1) {
        proposals_[6].raidLevel = 7;
    } else {
        for (CMODriveGroup* g : groups) {
            auto* local = MOCast<CMOLocalDriveGroup>(g);
            // A status of its own lets a group that cannot be read be passed over without failing
            // the whole call.
            MOStatusHandle s;
            if (local && local->GetFreePartitions(s).Entries() == 1 && g->GetPhyDeviceCount(s) == 1) {
                proposals_[6].raidLevel = 7;
                break;
            }
        }
    }
    // Drive groups go first, so at equal size their free space wins over ready devices.
    if (status.IsEmpty())
        ProposeFromDriveGroups(groups, status);
    if (status.IsEmpty())
        ProposeFromReadyDevices(ready, status);
    return proposals_;
}

#pragma once
// The value records that controller operations hand out: RAID options,
// configuration proposals and bad block tables.
#include "foundation/FNLists.h"
#include "zqlink/model/MOLists.h"

#include <cstdint>

// One RAID level that a set of devices or partitions allows, with the capacity
// (512-byte blocks) that it gives.
struct RaidOption {
    std::uint32_t raidLevel = 0; // 0 RAID 0, 1 RAID 1, 5 RAID 5, 6 RAID 0+1, 7 JBOD
    std::uint32_t capacity = 0;
    bool operator==(const RaidOption& o) const { return raidLevel == o.raidLevel && capacity == o.capacity; }
};
using RaidOptionList = FNValList<RaidOption>;

// One member of a configuration proposal: new physical devices (kind not 0) or
// existing free space (kind 0, partitions).
struct ProposalMember {
    std::uint32_t firstWord = 0;
    std::uint32_t sizeMB = 0;
    std::int32_t kind = 0;
    CMOPartitionList partitions;
    CMOPhyDeviceList phyDevices;
    bool operator==(const ProposalMember& o) const
    {
        return firstWord == o.firstWord && sizeMB == o.sizeMB && kind == o.kind;
    }
};
using ProposalMemberList = FNValList<ProposalMember>;

// The proposal of one characteristic point (id 0-6) of the Add Virtual Disk triangle.
struct VertexProposal {
    std::uint32_t id = 0;
    std::int32_t valid = 0; // 0: no proposal for this point
    std::uint32_t raidLevel = 0;
    ProposalMemberList members;
    bool operator==(const VertexProposal& o) const
    {
        return id == o.id && valid == o.valid && raidLevel == o.raidLevel;
    }
};
using VertexProposalList = FNValList<VertexProposal>;

// A bad block table as the controller keeps it (808 bytes): a count, a
// reserved word and 100 entries. An entry's word holds the starting block in
// bits 0-25 and the logical drive in bits 26-28; the count of blocks follows.
struct MOBadBlockEntry {
    std::uint32_t word = 0;
    std::uint16_t count = 0;
    std::uint16_t reserved = 0;

    std::uint32_t Block() const { return word & 0x03FFFFFFu; }
    std::uint32_t LogDrive() const { return (word >> 26) & 0x7u; }
};

struct MOBadBlockTable {
    static constexpr std::uint32_t kMaxEntries = 100;
    std::uint32_t count = 0;
    std::uint32_t reserved = 0;
    MOBadBlockEntry entries[kMaxEntries];

    // The count limited to the entries the table has.
    std::uint32_t Entries() const { return count < kMaxEntries ? count : kMaxEntries; }
};

// A small heap record of an index, a byte value and a text.
struct IndexedTextItem {
    IndexedTextItem() = default;
    IndexedTextItem(std::uint32_t index, std::uint8_t value, const FNCString& text = FNCString())
        : index(index), value(value), text(text)
    {
    }
    virtual ~IndexedTextItem() = default;

    std::uint32_t index = 0;
    std::uint8_t value = 0;
    FNCString text;
};

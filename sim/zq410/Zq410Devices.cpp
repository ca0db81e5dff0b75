// The emulated controller's device table and system drives: where each
// device and drive record lives, what a drive holds and how its state follows
// from its members', the event log, and the controller's first state.
#include "sim/zq410/Zq410Layout.h"

#include <algorithm>
#include <cstring>

namespace hd::zq410 {

// Finds a device's 12-byte entry; a channel takes 84 bytes, so channel 1, target 2 lies 108 bytes
// into the table. The address isn't checked here, and callers must do it first. The pointer leads
// into the live configuration, so a write through it takes effect at once.
std::uint8_t* State::Entry(int c, int t) { return &config[kDeviceTable + c * 84 + t * 12]; }
const std::uint8_t* State::Entry(int c, int t) const { return &config[kDeviceTable + c * 84 + t * 12]; }
std::uint8_t* State::Drive(int d) { return &config[kDriveRecords + d * kDriveRecordSize]; }
const std::uint8_t* State::Drive(int d) const { return &config[kDriveRecords + d * kDriveRecordSize]; }

// The stored count is capped so that loops over the drives stay inside the record table whatever
// byte 0 holds.
int State::DriveCount() const { return std::min<int>(config[0], kMaxSystemDrives); }

// Tests against the channels this controller has, which can be fewer than the table has room for.
bool State::ValidAddress(int c, int t) const { return c >= 0 && c < channels && t >= 0 && t < kMaxTargets; }

// Turns the stored order round. The record lists the disks arm by arm, but redundancy is judged
// span by span. With two arms of two disks, span 1 is the second disk of arm 0 and the second disk
// of arm 1.
std::vector<std::vector<std::pair<int, int>>> State::Spans(int d) const
{
    // spans[k] = members (channel, target) of span k, one per arm.
    std::vector<std::vector<std::pair<int, int>>> spans;
    const std::uint8_t* rec = Drive(d);
    const int arms = std::clamp<int>(rec[2], 0, kMaxArms);
    // The span count is in the first arm, so it means nothing when the drive has no arms.
    const int nspans = arms > 0 ? std::clamp<int>(rec[4], 0, kMaxSpans) : 0;
    for (int k = 0; k < nspans; ++k) {
        std::vector<std::pair<int, int>> members;
        for (int a = 0; a < arms; ++a) {
            // Skips the drive's 4-byte header, the earlier arms, this arm's own 4-byte header and
            // then k disks of 12 bytes.
            const std::uint8_t* disk = rec + 4 + a * kArmSize + 4 + k * 12;
            members.emplace_back(disk[0], disk[1]);
        }
        spans.push_back(std::move(members));
    }
    return spans;
}

bool State::IsMember(int c, int t) const
{
    for (int d = 0; d < DriveCount(); ++d)
        for (const auto& span : Spans(d))
            for (const auto& m : span)
                if (m.first == c && m.second == t)
                    return true;
    return false;
}

// Works out the sectors a drive offers from the first arm alone, taking the other arms to be
// equal. With three arms of 1000 sectors, code 0 gives 3000, code 1 gives 1000, code 5 gives 2000
// and code 6 gives 1500.
std::uint32_t State::DriveSize(int d) const
{
    const std::uint8_t* rec = Drive(d);
    const std::uint64_t n = std::clamp<int>(rec[2], 0, kMaxArms);
    const int nspans = n > 0 ? std::clamp<int>(rec[4], 0, kMaxSpans) : 0;
    std::uint64_t p = 0;
    for (int k = 0; k < nspans; ++k)
        p += Get32(rec + 4 + 4 + k * 12 + 8);
    std::uint64_t size = 0;
    switch (rec[1] & 7) {
    case 0: size = n * p; break;
    case 1: size = p; break;
    case 5: size = n > 0 ? (n - 1) * p : 0; break;
    case 6: size = n * p / 2; break;
    case 7: size = p; break;
    default: size = 0; break;
    }
    // Replies have 32 bits for the size, so a larger drive is reported at the maximum and doesn't
    // wrap to a small number.
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(size, 0xFFFFFFFFu));
}

// Derives a drive's status from its members' states: 3 online, 4 critical, 0xFF offline. Each span
// must survive by itself, so one lost span returns offline at once, whereas critical is remembered
// until the remaining spans have been looked at.
std::uint8_t State::ComputeDriveStatus(int d) const
{
    const std::uint8_t raid = Drive(d)[1] & 7;
    const auto spans = Spans(d);
    if (spans.empty())
        return 0xFF;
    bool critical = false;
    for (const auto& span : spans) {
        std::vector<bool> bad;
        for (const auto& m : span) {
            // The address test must stay on the left, because Entry doesn't check its arguments.
            const bool ok = ValidAddress(m.first, m.second) && IsGoodMemberState(Entry(m.first, m.second)[3]);
            bad.push_back(!ok);
        }
        const auto nbad = static_cast<std::size_t>(std::count(bad.begin(), bad.end(), true));
        if (nbad == 0)
            continue;
        switch (raid) {
        case 1:
            if (nbad == bad.size())
                return 0xFF;
            critical = true;
            break;
        case 5:
            if (nbad >= 2)
                return 0xFF;
            critical = true;
            break;
        case 6:
            // Arms are mirrored in pairs 0-1, 2-3 and so on. Losing arms 0 and 2 leaves the drive
            // critical; losing 0 and 1 takes it offline.
            for (std::size_t i = 0; i + 1 < bad.size(); i += 2)
                if (bad[i] && bad[i + 1])
                    return 0xFF;
            // With an odd number of arms the last has no partner, so its loss alone takes the
            // drive offline.
            if (bad.size() % 2 == 1 && bad.back())
                return 0xFF;
            critical = true;
            break;
        default: return 0xFF;
        }
    }
    return critical ? 4 : 3;
}

// Refreshes the status of each drive first, because the tests on the running operation below read
// those bytes.
void State::RecomputeDrives()
{
    for (int d = 0; d < DriveCount(); ++d)
        Drive(d)[0] = ComputeDriveStatus(d);
    // A running operation ends when what it works on goes: a rebuild whose drive
    // went or no longer holds the device (242), whose device left write-only
    // (240) or whose drive went offline (241); a check whose drive went offline
    // (241) or lost a member (242).
    if (op.running && (op.kind == 1 || op.kind == 2)) {
        const int d = static_cast<int>(op.drive);
        // The order of the tests decides the end code when several apply: a device that has left
        // the drive gives 242 even if the drive is offline too.
        if (d >= DriveCount() || !IsMemberOf(d, op.channel, op.target)) {
            EndOperation(242);
        } else if (!ValidAddress(op.channel, op.target) || Entry(op.channel, op.target)[3] != 2) {
            EndOperation(240);
        } else if (Drive(d)[0] == 0xFF) {
            EndOperation(241);
        }
    } else if (op.running && op.kind == 3) {
        const int d = static_cast<int>(op.drive);
        if (d >= DriveCount() || Drive(d)[0] == 0xFF)
            EndOperation(241);
        else if (Drive(d)[0] != 3)
            EndOperation(242);
    }
}

bool State::IsMemberOf(int d, int c, int t) const
{
    if (d < 0 || d >= DriveCount())
        return false;
    for (const auto& span : Spans(d))
        for (const auto& m : span)
            if (m.first == c && m.second == t)
                return true;
    return false;
}

// The redundant, critical drive that holds (c, t) as a dead member, or -1.
int State::DriveWithDeadMember(int c, int t) const
{
    if (!ValidAddress(c, t) || Entry(c, t)[3] != 0)
        return -1;
    // If the device is in several such drives, the one with the lowest number is returned.
    for (int d = 0; d < DriveCount(); ++d) {
        const int raid = Drive(d)[1] & 7;
        if ((raid == 1 || raid == 5 || raid == 6) && Drive(d)[0] == 4 && IsMemberOf(d, c, t))
            return d;
    }
    return -1;
}

// The sectors a member of drive d must hold: the end of its last disk entry.
std::uint64_t State::MemberSectors(int d, int c, int t) const
{
    std::uint64_t end = 0;
    const std::uint8_t* rec = Drive(d);
    const int arms = std::clamp<int>(rec[2], 0, kMaxArms);
    for (int a = 0; a < arms; ++a) {
        const std::uint8_t* arm = rec + 4 + a * kArmSize;
        const int disks = std::clamp<int>(arm[0], 0, kMaxSpans);
        for (int k = 0; k < disks; ++k) {
            const std::uint8_t* disk = arm + 4 + k * 12;
            // A disk can serve several spans, so the furthest end counts: pieces of 1000 sectors
            // at 0 and 500 at 1000 need 1500. The sum is made in 64 bits because two 32-bit values
            // could overflow.
            if (disk[0] == c && disk[1] == t)
                end = std::max<std::uint64_t>(end, static_cast<std::uint64_t>(Get32(disk + 4)) + Get32(disk + 8));
        }
    }
    return end;
}

// Adds an entry under the next sequence number and returns that number. The 20 bytes hold the
// address at 2, the number at 4 and the 14 sense bytes from 6 on. Channel 1, target 2 is packed as
// 0x22.
std::uint16_t State::AppendEvent(int c, int t, const std::array<std::uint8_t, 14>& sense)
{
    EventEntry e;
    e.seq = nextSeq++;
    e.bytes.fill(0);
    e.bytes[2] = static_cast<std::uint8_t>(((c & 7) << 5) | (t & 0x1F));
    Put16(e.bytes.data() + 4, e.seq);
    std::memcpy(e.bytes.data() + 6, sense.data(), 14);
    events.push_back(e);
    // The oldest entries drop out when the ring is full, and EventLog then no longer finds their
    // numbers.
    while (events.size() > kEventRing)
        events.pop_front();
    dirty = true;
    return e.seq;
}

// The controller's own entry for a device it took out of service: sense key 9
// (vendor specific), ASC 0x80, the reason in ASCQ (3 removed, 9 killed by a
// command).
void State::LogDriveKilled(int c, int t, std::uint8_t reason)
{
    std::array<std::uint8_t, 14> sense{};
    sense[0] = 0xF0;
    sense[2] = 0x09;
    // The additional sense length: six more bytes follow byte 7, which reaches to the ASCQ in byte
    // 13.
    sense[7] = 6;
    sense[12] = 0x80;
    sense[13] = reason;
    AppendEvent(c, t, sense);
}

// Sets up the first state from the options. The constructor calls it on a new State; events,
// statistics and a running operation are not cleared here.
void State::Reset(const EmulatorOptions& options)
{
    model = options.model;
    productFamily = options.productFamily;
    channels = static_cast<std::uint8_t>(std::clamp<int>(options.channels, 1, kMaxChannels));
    firmware = options.firmware;
    nextSeq = options.nextEventSequence;
    config.fill(0);
    config2.fill(0);
    config2[0] = 0x01; // battery enabled
    config2[1] = 0x01; // fault management on
    config2[6] = 8; // stripe 64 KB
    config2[8] = 50; // rebuild rate
    config2[9] = 8; // blocks per cache line
    config2[10] = 16;
    for (int c = 0; c < 6; ++c)
        config2[12 + c] = 0x03;
    config2[20] = 2; // start mode
    config2[21] = 2;
    config2[22] = 6;
    config2[23] = 6;
    // Comes after the last change to config2, since the sum covers bytes 0 to 61.
    FixConfig2Checksum();
    for (auto& row : slots)
        for (auto& s : row)
            s = Slot{};
    // Puts default devices at targets 0 to 3 of the first two channels, so eight in all, or four
    // on a controller with one channel. The slots must have been cleared by now.
    if (options.defaultDevices) {
        for (int c = 0; c < std::min<int>(2, channels); ++c)
            for (int t = 0; t < 4; ++t)
                Insert(c, t, DeviceSpec{});
    }
}

void State::FixConfig2Checksum()
{
    std::uint16_t sum = 0;
    for (std::size_t i = 0; i < 62; ++i)
        sum = static_cast<std::uint16_t>(sum + config2[i]);
    Put16(&config2[62], sum);
}

// Fills a slot from scratch, so error counters and planned failures of the previous device are
// gone. The entry's state and configured bit stay, which is how InsertDevice can still recognise
// the place of a dead member. The caller checks the address.
void State::Insert(int c, int t, const DeviceSpec& spec)
{
    Slot& s = slots[c][t];
    s = Slot{};
    s.inserted = true;
    s.type = spec.peripheralType & 0x1F;
    s.lastLba = spec.lastLba;
    s.ready = spec.ready;
    s.vendor = spec.vendor.substr(0, 8);
    s.product = spec.product.substr(0, 16);
    s.revision = spec.revision.substr(0, 4);
    s.caps = spec.capabilities;
    std::uint8_t* e = Entry(c, t);
    // Moves capability bits, which INQUIRY returns in byte 7, to their places in the table: 0x20
    // becomes 0x40, 0x10 becomes 0x20 and 0x02 becomes 0x80. A disk with capabilities 0x32 gets
    // 0xE0.
    e[1] = static_cast<std::uint8_t>((s.type & 0x0F) | ((s.caps & 0x20) ? 0x40 : 0) | ((s.caps & 0x10) ? 0x20 : 0) |
                                     ((s.caps & 0x02) ? 0x80 : 0));
    dirty = true;
}

} // namespace hd::zq410

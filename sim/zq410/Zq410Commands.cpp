// The emulated controller's command set: what each opcode carries and does.
#include "sim/zq410/Zq410Layout.h"

#include <algorithm>
#include <cstring>

namespace hd::zq410 {

// Gives the number of data bytes that follow the mailbox for an opcode, or -1 for an opcode the
// controller doesn't take. IoControl refuses the call on -1 and sizes its buffer by this value,
// while Execute writes without checking a length. A case added or enlarged in Execute therefore
// needs its size here as well.
long PayloadSize(std::uint8_t opcode, const std::uint8_t* params)
{
    switch (opcode) {
    // The sector count has 14 bits: the low byte comes from params[0], the high six bits from
    // params[1]. With params 0x10 and 0x41 it is 0x110, or 272 sectors, so 139264 bytes. The top
    // two bits of params[1] belong to the start sector, as WriteSectors reads them.
    case 0x03: return 512L * (params[0] | ((params[1] & 0x3F) << 8));
    case 0x04: return static_cast<long>(kPassThroughPayload);
    case 0x05: return 100;
    case 0x06:
    case 0x07:
    case 0x18:
    case 0x38: return static_cast<long>(kConfigurationSize);
    case 0x08: return 4;
    case 0x0B:
    case 0x0F: return static_cast<long>(kBadBlockTableSize);
    case 0x0C:
    case 0x14:
    case 0x27: return 12;
    case 0x0E: return 36;
    case 0x10:
    case 0x12:
    case 0x13:
    case 0x16:
    case 0x1E: return 0;
    case 0x15: return static_cast<long>(kDriveRecordSize);
    case 0x17: return 140;
    case 0x19: return 64;
    case 0x1C: return 128;
    case 0x1F: return 1;
    case 0x39: return 8;
    case 0x3C:
    case 0x3D: return static_cast<long>(kConfig2Size);
    case 0x3E: return 288;
    case 0x3F: return 672;
    // The size depends on the subcommand. Subcommand 1 returns one 16-bit sequence number;
    // subcommand 0 returns up to 40 entries of 20 bytes, which is the 800 and the reason EventLog
    // refuses a count above 40.
    case 0x72:
        if (params[0] == 1)
            return 2;
        if (params[0] == 0)
            return 800;
        return -1;
    default: return -1;
    }
}

// Runs one command and returns its status word, 0 for success. The payload is input and output at
// once, and bytes that a case leaves alone go back to the caller as they were sent. Cases that
// change stored state set dirty themselves or call a method that does, because IoControl saves
// right after this returns.
std::uint16_t State::Execute(std::uint8_t opcode, const std::uint8_t* p, std::uint8_t* payload, std::size_t size)
{
    switch (opcode) {
    case 0x03: return WriteSectors(p);
    case 0x04: return PassThrough(payload);
    case 0x05: FillEnquiry(payload); return 0;
    case 0x06:
    case 0x18: return WriteConfiguration(opcode, payload);
    case 0x07:
    case 0x38:
        ReadConfiguration(payload);
        // Notes which generation the host has read. A later 0x18 write is accepted while this
        // still matches, so a host can't overwrite changes it has not seen.
        seenGeneration = generation;
        return 0;
    case 0x08: {
        const int d = p[5];
        if (d >= DriveCount())
            return kStatusCheckCondition;
        Put32(payload, DriveSize(d));
        return 0;
    }
    case 0x0B:
        if (p[0] > 1)
            return kStatusInvalid;
        std::memcpy(payload, badBlocks[p[0]].data(), kBadBlockTableSize);
        return 0;
    case 0x0C:
    case 0x27: {
        // Both opcodes give the same progress reply, but 0x27 can be switched off with
        // SetRebuildProgressSupported, while 0x0C keeps working.
        if (opcode == 0x27 && !progressSupported)
            return kStatusNotSupported;
        if (!op.running)
            return kStatusInvalid;
        Put32(payload, op.drive);
        Put32(payload + 4, op.size);
        Put32(payload + 8, op.remaining);
        return 0;
    }
    // Lists inserted devices whose table entry lacks bit 0, that is, devices outside the
    // configuration. The limit of eight keeps the reply inside its 36 bytes: 4 for the header and
    // 8 times 4 for the addresses.
    case 0x0E: {
        int n = 0;
        for (int c = 0; c < channels; ++c)
            for (int t = 0; t < kMaxTargets && n < 8; ++t)
                if (slots[c][t].inserted && !(Entry(c, t)[0] & 1)) {
                    payload[4 + n * 4] = static_cast<std::uint8_t>(c);
                    payload[4 + n * 4 + 1] = static_cast<std::uint8_t>(t);
                    ++n;
                }
        payload[0] = static_cast<std::uint8_t>(n);
        return 0;
    }
    case 0x0F: return CheckDriveForConsistency(p[5] & 0x7F);
    case 0x10: return StartDevice(p[0], p[1], p[2]);
    case 0x12: {
        const int c = p[0];
        if (c >= channels)
            return kStatusInvalid;
        // Starting a channel that isn't stopped is an error, so the command succeeds once for each
        // stop.
        if (!channelStopped[c])
            return kStatusCheckCondition;
        channelStopped[c] = false;
        dirty = true;
        return 0;
    }
    case 0x13: {
        const int c = p[0] & 0x0F;
        if (c >= channels)
            return kStatusInvalid;
        // A channel can't be stopped while a rebuild or check is running, whichever channel that
        // operation uses.
        if (op.running)
            return kStatusBusy;
        channelStopped[c] = true;
        dirty = true;
        return 0;
    }
    case 0x14: {
        const int c = p[0] & 0x7F;
        const int t = p[1];
        if (!ValidAddress(c, t))
            return kStatusInvalid;
        std::memcpy(payload, Entry(c, t), 12);
        // Bit 0x10 is taken from the slot and not from the stored entry, because inserting or
        // pulling a device leaves the stored bit as it was.
        payload[0] = static_cast<std::uint8_t>((payload[0] & ~0x10) | (slots[c][t].inserted ? 0x10 : 0));
        return 0;
    }
    case 0x15: {
        const int d = p[0];
        // Two different refusals: a number beyond the table is invalid, while a number within it
        // that has no drive yet gives a check condition.
        if (d >= kMaxSystemDrives)
            return kStatusInvalid;
        if (d >= DriveCount())
            return kStatusCheckCondition;
        std::memcpy(payload, Drive(d), kDriveRecordSize);
        return 0;
    }
    case 0x16: return StartRebuild(p[0], p[1]);
    case 0x17:
        // Each channel takes 28 bytes, four error counters for each target. Channel 1, target 2
        // starts at byte 28 + 8 = 36.
        for (int c = 0; c < kMaxChannels; ++c)
            for (int t = 0; t < kMaxTargets; ++t)
                std::memcpy(payload + c * 28 + t * 4, slots[c][t].errors.data(), 4);
        return 0;
    case 0x19:
        for (int d = 0; d < DriveCount(); ++d) {
            Put32(payload + d * 8, DriveSize(d));
            payload[d * 8 + 4] = Drive(d)[0];
            payload[d * 8 + 5] = Drive(d)[1];
            payload[d * 8 + 6] = Drive(d)[2];
        }
        return 0;
    case 0x1C: FillEnquiry2(payload); return 0;
    case 0x1E: return StartConsistencyCheck(p[5] & 0x7F);
    case 0x1F: return ControlRebuild(p[0], p[1], p[2], p[5], payload);
    case 0x39:
        Put32(payload, shelfFaults);
        payload[4] = shelfPending ? 0x10 : 0;
        payload[5] = shelfIndex;
        // Reading the shelf status consumes the pending event, so the next read reports none. The
        // fault bits stay until they are set anew.
        if (shelfPending) {
            shelfPending = false;
            dirty = true;
        }
        return 0;
    case 0x3C:
        std::memcpy(config2.data(), payload, kConfig2Size);
        // The checksum is worked out again here, so whatever the caller put in bytes 62 and 63 is
        // replaced.
        FixConfig2Checksum();
        dirty = true;
        return 0;
    case 0x3D: std::memcpy(payload, config2.data(), kConfig2Size); return 0;
    case 0x3E:
        payload[2] = statsHead2;
        // Each drive has a 32-byte block after a 32-byte header, and its five counters fill the
        // first 20 bytes. Drive 1 starts at byte 64.
        for (int d = 0; d < kMaxSystemDrives; ++d)
            for (int i = 0; i < 5; ++i)
                Put32(payload + 32 + d * 32 + i * 4, stats[d][i]);
        // The read is destructive: all counters restart from zero, so each reply covers the time
        // since the previous one.
        statsHead2 = 0;
        for (auto& d : stats)
            d.fill(0);
        dirty = true;
        return 0;
    case 0x3F:
        for (int c = 0; c < kMaxChannels; ++c)
            for (int t = 0; t < kMaxTargets; ++t)
                std::memcpy(payload + (c * kMaxTargets + t) * 16, slots[c][t].errors.data(), 4);
        return 0;
    case 0x72: return EventLog(p, payload);
    default: (void)size; return kStatusInvalid;
    }
}

// Fills the summary a host polls. Drive states are counted from the status bytes already stored in
// the configuration, so those must be current; RecomputeDrives writes them.
void State::FillEnquiry(std::uint8_t* e)
{
    const int n = DriveCount();
    e[0] = static_cast<std::uint8_t>(n);
    std::uint8_t offline = 0, critical = 0, dead = 0;
    for (int d = 0; d < n; ++d) {
        Put32(e + 4 + d * 4, DriveSize(d));
        const std::uint8_t st = Drive(d)[0];
        if (st == 0xFF)
            ++offline;
        else if (st == 4)
            ++critical;
    }
    // A dead device counts when its entry has the configured bit and state 0. An entry without
    // that bit may also hold 0 and must not be counted.
    for (int c = 0; c < channels; ++c)
        for (int t = 0; t < kMaxTargets; ++t)
            if ((Entry(c, t)[0] & 1) && Entry(c, t)[3] == 0)
                ++dead;
    Put16(e + 36, 3); // flash programming count
    e[38] = dwerr ? 1 : 0;
    e[39] = freeChangeListEntries;
    e[40] = firmware.minor;
    e[41] = firmware.major;
    // While an operation runs this is its kind; afterwards it is the flag the last one left
    // behind, which lets a host learn how it ended. RebuildFlag gives the same value.
    e[42] = op.running ? op.kind : rbldFlag;
    e[43] = 0;
    e[44] = offline;
    e[48] = critical;
    e[52] = dead;
    // Kind 3, the consistency check, is left out, so this byte is 1 for a rebuild alone.
    e[54] = (op.running && op.kind != 3) ? 1 : 0;
    e[55] = stateChange ? 1 : 0;
    // The change flag is cleared once it has been reported, so one poll sees it and the next
    // doesn't. It is stored state, hence the dirty mark.
    if (stateChange) {
        stateChange = false;
        dirty = true;
    }
}

// Fills the controller's fixed properties. The values that vary between controllers here are the
// channel count, the product family and the two chosen by model; the others are constants or table
// limits.
void State::FillEnquiry2(std::uint8_t* e)
{
    e[0] = 0; // sub_model
    e[1] = channels; // act_chns
    e[2] = model == Model::Vessik ? 1 : 2;
    e[3] = productFamily;
    Put32(e + 4, 0x70009835u); // eisa_id
    e[12] = channels; // c_chn
    e[13] = channels; // a_chn
    e[14] = kMaxTargets;
    e[15] = 64; // max_tags
    e[16] = kMaxSystemDrives;
    e[17] = 128; // max_stripe
    e[18] = kMaxSpans;
    Put32(e + 24, 8); // dram_sz: the cache memory in MB
    Put32(e + 28, 6u << 20); // dram_cache
    Put32(e + 32, 8192); // eeprom_sz
    Put32(e + 36, 8192); // nvram_sz
    Put16(e + 42, 25); // clock_speed
    Put16(e + 44, 70); // memory_speed
    Put16(e + 46, 33); // hardware_speed
    Put16(e + 60, 64); // max_cmds
    Put16(e + 62, 33); // max_sg_entries
    Put16(e + 64, 26);
    Put16(e + 66, 2);
    Put16(e + 68, 4);
    e[70] = 1; // latency
    e[72] = 12; // scsi_timeout
    Put16(e + 74, 32); // min_freelines
    e[84] = 8; // rate_const
    Put16(e + 96, 512);
    Put16(e + 98, 512);
    Put16(e + 100, 128); // max_sect
    Put16(e + 102, 8); // blkfact
    Put16(e + 104, 8); // cline_sz
    const std::uint8_t speed = model == Model::Vessik ? 1 : 2;
    // Bit 0 marks a wide bus and the speed starts at bit 2: speed 2 gives 1 | 8 = 9, speed 1 gives
    // 5.
    e[106] = static_cast<std::uint8_t>(1 | (speed << 2)); // wide, speed
    Put16(e + 112, 1207); // fw_build_num
    e[114] = 1; // fault_mgmt_type
}

// Copies the stored configuration and corrects bit 0x10 of each device entry from its slot. The
// correction is made in the copy, so reading changes nothing, and the caller must supply
// kConfigurationSize bytes.
void State::ReadConfiguration(std::uint8_t* out) const
{
    std::memcpy(out, config.data(), kConfigurationSize);
    for (int c = 0; c < kMaxChannels; ++c)
        for (int t = 0; t < kMaxTargets; ++t) {
            std::uint8_t& b = out[kDeviceTable + c * 84 + t * 12];
            b = static_cast<std::uint8_t>((b & ~0x10) | (slots[c][t].inserted ? 0x10 : 0));
        }
}

// Checks the counts and addresses that other methods later use as indexes. The drive count is
// tested first because it bounds the loop over the records. A configuration without drives is
// valid.
bool State::ValidConfiguration(const std::uint8_t* cfg) const
{
    if (cfg[0] > kMaxSystemDrives)
        return false;
    for (int d = 0; d < cfg[0]; ++d) {
        const std::uint8_t* rec = cfg + kDriveRecords + d * kDriveRecordSize;
        // The mask drops the upper bits, where CreateSystemDrive keeps the write-back flag 0x80.
        const int raid = rec[1] & 7;
        if (raid != 0 && raid != 1 && raid != 5 && raid != 6 && raid != 7)
            return false;
        const int arms = rec[2];
        if (arms < 1 || arms > kMaxArms)
            return false;
        // This byte is the span count of the first arm, which starts at offset 4. Every other arm
        // must have the same count, because Spans and DriveSize read it from the first arm.
        const int spans = rec[4];
        if (spans < 1 || spans > kMaxSpans)
            return false;
        for (int a = 0; a < arms; ++a) {
            const std::uint8_t* arm = rec + 4 + a * kArmSize;
            if (arm[0] != spans)
                return false;
            for (int k = 0; k < spans; ++k)
                if (!ValidAddress(arm[4 + k * 12], arm[4 + k * 12 + 1]))
                    return false;
        }
    }
    return true;
}

// Replaces the whole configuration, or leaves it untouched when it returns an error. Opcode 0x18
// is the guarded write: if the host read generation 7 and the state is now at 8, it gets busy and
// must read again. Opcode 0x06 skips that test.
std::uint16_t State::WriteConfiguration(std::uint8_t opcode, const std::uint8_t* in)
{
    if (!ValidConfiguration(in))
        return kStatusConfigRefused;
    if (opcode == 0x18 && seenGeneration != generation)
        return kStatusBusy;
    // Membership, spans and sizes are taken down before the copy, since IsMember, Spans and
    // DriveSize read the very bytes that are about to be overwritten.
    std::vector<bool> wasMember(kMaxChannels * kMaxTargets);
    for (int c = 0; c < kMaxChannels; ++c)
        for (int t = 0; t < kMaxTargets; ++t)
            wasMember[c * kMaxTargets + t] = IsMember(c, t);
    std::vector<std::pair<std::vector<std::vector<std::pair<int, int>>>, std::uint32_t>> drivesBefore;
    for (int d = 0; d < DriveCount(); ++d)
        drivesBefore.emplace_back(Spans(d), DriveSize(d));
    std::memcpy(config.data(), in, kConfigurationSize);
    // A drive that is new where it stands (or gone) has an empty host disk.
    for (int d = 0; d < kMaxSystemDrives; ++d)
        if (d >= DriveCount() || d >= static_cast<int>(drivesBefore.size()) ||
            drivesBefore[static_cast<std::size_t>(d)] != std::make_pair(Spans(d), DriveSize(d)))
            fill[static_cast<std::size_t>(d)] = 0;
    for (int c = 0; c < kMaxChannels; ++c)
        for (int t = 0; t < kMaxTargets; ++t) {
            std::uint8_t* e = Entry(c, t);
            e[0] = static_cast<std::uint8_t>((e[0] & ~0x10) | (slots[c][t].inserted ? 0x10 : 0));
            // A device that has just become a member is marked configured and goes online (3), or
            // dead (0) if its slot is empty. Other states, such as write-only (2), stay as the
            // caller sent them.
            if (!wasMember[c * kMaxTargets + t] && IsMember(c, t)) {
                const std::uint8_t st = e[3];
                if (st == 0 || st == 0x80 || st == 0x10) {
                    e[0] |= 1;
                    e[3] = slots[c][t].inserted ? 3 : 0;
                }
            }
        }
    AfterStateChange();
    StateChanged();
    // Comes last, so that the writer counts as having seen its own change and can follow with
    // another 0x18 write without reading first.
    seenGeneration = generation;
    return 0;
}

// Checks the range and status of a write and stores none of the data.
std::uint16_t State::WriteSectors(const std::uint8_t* p)
{
    const std::uint32_t count = p[0] | ((p[1] & 0x3F) << 8);
    // The start sector has 26 bits, the top two of them from p[1]. If p[1] is 0x41, it adds 1 <<
    // 24 to the start and 256 to the count.
    const std::uint32_t start = p[2] | (p[3] << 8) | (p[4] << 16) | (static_cast<std::uint32_t>(p[1] >> 6) << 24);
    const int d = p[5];
    if (d >= DriveCount() || Drive(d)[0] == 0xFF)
        return kStatusCheckCondition;
    // A write that ends exactly at the drive's size is allowed.
    if (static_cast<std::uint64_t>(start) + count > DriveSize(d))
        return kStatusInvalid;
    return 0;
}

// Carries a SCSI command to one device. The record holds the address in byte 0 (channel in the
// high half, target in the low), the transfer length at 2, the command length at 8 and the command
// at 10. Replies are written into the same record.
std::uint16_t State::PassThrough(std::uint8_t* rec)
{
    const int c = rec[0] >> 4;
    const int t = rec[0] & 0x0F;
    const std::uint16_t xfer = Get16(rec + 2);
    const std::uint8_t cdbLen = rec[8];
    // The transfer length comes from the caller, so it is checked against the record's size before
    // a command writes data.
    if (cdbLen == 0 || cdbLen > 16 || kDcdbData + xfer > kPassThroughPayload)
        return kStatusCheckCondition;
    if (!ValidAddress(c, t))
        return kStatusInvalid;
    Slot& s = slots[c][t];
    if (!s.inserted)
        return kStatusSelectionTimeout;
    const std::uint8_t* cdb = rec + 10;
    std::uint8_t* data = rec + kDcdbData;
    switch (cdb[0]) {
    case 0x00: // TEST UNIT READY
        // Each unit of notReady answers one check condition. With SetNotReadyAnswers at 2, the
        // third TEST UNIT READY gets the device's real state.
        if (s.notReady > 0) {
            --s.notReady;
            dirty = true;
            return kStatusCheckCondition;
        }
        return s.ready ? 0 : kStatusCheckCondition;
    case 0x12: { // INQUIRY
        std::uint8_t inq[48] = {};
        inq[0] = s.type;
        inq[1] = (s.type == 1 || s.type == 5) ? 0x80 : 0;
        inq[2] = 2;
        inq[3] = 2;
        // The additional length counts the bytes after byte 4, so 43 stands for the full 48.
        inq[4] = 43;
        inq[7] = s.caps;
        // The three text fields (8 + 16 + 4 bytes) are padded with spaces, as INQUIRY data has no
        // terminators.
        std::memset(inq + 8, ' ', 28);
        std::memcpy(inq + 8, s.vendor.data(), std::min<std::size_t>(s.vendor.size(), 8));
        std::memcpy(inq + 16, s.product.data(), std::min<std::size_t>(s.product.size(), 16));
        std::memcpy(inq + 32, s.revision.data(), std::min<std::size_t>(s.revision.size(), 4));
        // A caller that asks for fewer than 48 bytes gets the beginning of the answer and still
        // success.
        std::memcpy(data, inq, std::min<std::size_t>(xfer, sizeof inq));
        return 0;
    }
    case 0x25: // READ CAPACITY(10)
        if (s.type != 0 && s.type != 5)
            return kStatusCheckCondition;
        if (!s.ready)
            return kStatusCheckCondition;
        // The reply is the number of the last block, not the block count, in big-endian order. A
        // transfer too short for the 8 bytes succeeds with nothing written.
        if (xfer >= 8) {
            PutBe32(data, s.lastLba);
            PutBe32(data + 4, 512);
        }
        return 0;
    default: return kStatusCheckCondition;
    }
}

// Sets a device's state, or with 0xFF just makes it ready. SetDeviceState uses it too, with
// planned failures put aside.
std::uint16_t State::StartDevice(int c, int t, std::uint8_t newState)
{
    if (!ValidAddress(c, t))
        return kStatusInvalid;
    Slot& s = slots[c][t];
    if (!s.inserted)
        return kStatusNoDevice;
    // A planned failure is used up before the requested state is examined, so an invalid state
    // consumes one as well.
    if (s.startFailures > 0) {
        --s.startFailures;
        dirty = true;
        return kStatusCheckCondition;
    }
    if (newState == 0xFF) {
        if (!s.ready) {
            s.ready = true;
            dirty = true;
        }
        return 0;
    }
    switch (newState) {
    case 0:
    case 1:
    case 2:
    case 3:
    case 4:
    case 0x10:
    case 0x80: break;
    default: return kStatusInvalid;
    }
    std::uint8_t* e = Entry(c, t);
    // Must come before the state is overwritten: the event marks the step into death, and killing
    // a dead device again logs nothing.
    if (newState == 0 && e[3] != 0)
        LogDriveKilled(c, t, 9);
    e[3] = newState;
    if (newState == 3 || newState == 0x10)
        e[0] |= 1;
    // Any state but dead makes the device ready, while killing it leaves readiness as it was.
    s.ready = s.ready || newState != 0;
    AfterStateChange();
    StateChanged();
    return 0;
}

std::uint16_t State::EventLog(const std::uint8_t* p, std::uint8_t* out)
{
    if (p[0] == 1) {
        Put16(out, nextSeq);
        return 0;
    }
    const int count = p[1];
    if (count > 40)
        return kStatusInvalid;
    // Sequence numbers have 16 bits and wrap: a request for two entries from 65535 looks for 65535
    // and then 0.
    std::uint16_t seq = static_cast<std::uint16_t>(p[2] | (p[3] << 8));
    for (int i = 0; i < count; ++i, ++seq) {
        // A number that isn't in the log leaves its 20-byte place unwritten, and the later entries
        // keep their positions.
        auto it = std::find_if(events.begin(), events.end(), [&](const EventEntry& e) { return e.seq == seq; });
        if (it != events.end())
            std::memcpy(out + i * 20, it->bytes.data(), 20);
    }
    return 0;
}

} // namespace hd::zq410

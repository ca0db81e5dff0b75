/*
 * Answers device-control calls for one emulated controller and lets tests and tools change or
 * inspect it directly. IoControl checks a request, runs it on a copy of the buffer through
 * State::Execute, and records it. The other methods reach the same State without a command. They
 * share one mutex, which is held while state_ is used; methods that depend on elapsed time call
 * Advance before they look or change anything, and changes marked dirty are handed to SaveIfDirty
 * before the lock is released. Host SCSI calls bypass that lock.
 */
#include "sim/zq410/Zq410Emulator.h"
#include "sim/zq410/Zq410HostScsi.h"

#include "sim/zq410/Zq410Layout.h"

#include <algorithm>
#include <cstring>

namespace hd::zq410 {

// Restores the stored controller if a database path is given and loading works; the other options
// are then ignored. Otherwise it builds a fresh controller from the options and saves it.
Emulator::Emulator(EmulatorOptions options) : state_(std::make_unique<State>()), host_(std::make_unique<HostScsi>())
{
    State& s = *state_;
    s.lastTick = s.Now();
    s.dbPath = options.databasePath;
    if (!s.dbPath.empty() && s.OpenDatabase() && s.Load()) {
        s.restored = true;
        return;
    }
    s.Reset(options);
    s.SaveIfDirty(true);
}

// Advance runs before the last save, so progress made since the previous call is included.
Emulator::~Emulator()
{
    std::lock_guard<std::mutex> lock(mutex_);
    state_->Advance();
    state_->SaveIfDirty(false);
}

// There are two levels of failure. A malformed call returns FALSE with an error code and leaves
// the output untouched; a well-formed command returns TRUE even if the controller refuses it, and
// the refusal is in the status word of the reply.
BOOL Emulator::IoControl(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize,
                         DWORD* bytesReturned, DWORD* lastError)
{
    // Host commands run without the controller's lock (their responder may
    // come back to the controller through its port).
    if (code == IOCTL_SCSI_PASS_THROUGH && in == out && inSize == outSize)
        return HostPassThrough(out, outSize, bytesReturned, lastError);
    std::lock_guard<std::mutex> lock(mutex_);
    State& s = *state_;
    // Time is brought up to date first, so a command sees a rebuild's present progress, or its
    // end.
    s.Advance();
    if (bytesReturned)
        *bytesReturned = 0;

    RecordedCommand rec;
    rec.inSize = inSize;
    rec.outSize = outSize;
    const auto* req = static_cast<const std::uint8_t*>(in);
    // The record is filled before the request is checked, so refused calls also show up in
    // Commands with whatever could be read from them.
    if (req && inSize >= kHeaderSize + kPayload) {
        rec.length = Get32(req + 24);
        rec.opcode = req[kHeaderSize + kOpcode];
        std::memcpy(rec.params.data(), req + kHeaderSize + kParams, 6);
        // The first CDB byte is at offset 10 of the pass-through record, which needs 11 bytes of
        // payload to be there.
        if (rec.opcode == 0x04 && inSize >= kHeaderSize + kPayload + 11)
            rec.cdbOpcode = req[kHeaderSize + kPayload + 10];
    }
    auto fail = [&](DWORD err) {
        rec.callFailed = true;
        s.record.push_back(rec);
        if (lastError)
            *lastError = err;
        return FALSE;
    };

    // Planned failures come before all other checks. A positive count goes down by one with each
    // call, while a negative count is never changed and fails every call until FailCalls is used
    // again.
    if (s.failCount != 0) {
        if (s.failCount > 0)
            --s.failCount;
        return fail(s.failError);
    }
    if (code != kIoctlScsiMiniport)
        return fail(ERROR_INVALID_FUNCTION);
    if (!req || !out || inSize < kHeaderSize + kPayload)
        return fail(ERROR_INVALID_PARAMETER);
    if (Get32(req) != kHeaderSize || req[kHeaderSize + kMarker] != kMarkerValue)
        return fail(ERROR_INVALID_PARAMETER);
    const long payload = PayloadSize(rec.opcode, rec.params.data());
    // Has to be tested before the cast below, where -1 would become a huge size.
    if (payload < 0)
        return fail(ERROR_INVALID_PARAMETER);
    const std::size_t length = rec.opcode == 0x04 ? kPassThroughLength : kPayload + static_cast<std::size_t>(payload);
    // The declared length must be exactly what the opcode needs, and both buffers must hold the
    // header plus that length. This check is what lets Execute write its reply without bounds of
    // its own.
    if (rec.length != length || length > kMaxLength || inSize < kHeaderSize + length || outSize < kHeaderSize + length)
        return fail(ERROR_INVALID_PARAMETER);

    // Work on a copy: the caller may pass one buffer as input and output.
    std::vector<std::uint8_t> buf(req, req + kHeaderSize + length);
    std::uint8_t* data = buf.data() + kHeaderSize;
    std::uint16_t status = 0;
    auto forced = s.forced.find(rec.opcode);
    if (forced != s.forced.end()) {
        // Copied out because erasing the entry below invalidates the iterator.
        const ForcedStatus f = forced->second;
        if (!f.persistent)
            s.forced.erase(forced);
        // The command runs for its effects and its data, but its own status is dropped in favour
        // of the forced one. Without execute, the caller gets its request back with the forced
        // status.
        if (f.execute)
            s.Execute(rec.opcode, data + kParams, data + kPayload, static_cast<std::size_t>(payload));
        status = f.status;
    } else {
        status = s.Execute(rec.opcode, data + kParams, data + kPayload, static_cast<std::size_t>(payload));
    }
    Put16(data + kStatus, status);
    std::memcpy(out, buf.data(), buf.size());
    if (bytesReturned)
        *bytesReturned = static_cast<DWORD>(buf.size());
    rec.status = status;
    s.record.push_back(rec);
    s.SaveIfDirty(false);
    return TRUE;
}

// ---------------------------------------------------------------------------
// Test interface

void Emulator::ForceStatus(std::uint8_t opcode, std::uint16_t status, bool persistent, bool execute)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // A second call for the same opcode replaces the first. A forced status that isn't persistent
    // is removed by the next command with that opcode.
    state_->forced[opcode] = ForcedStatus{status, persistent, execute};
}

void Emulator::ClearForcedStatus(std::uint8_t opcode)
{
    std::lock_guard<std::mutex> lock(mutex_);
    state_->forced.erase(opcode);
}

// A count of 2 fails the next two calls, 0 turns failing off, and a negative count keeps it on.
void Emulator::FailCalls(DWORD lastError, int count)
{
    std::lock_guard<std::mutex> lock(mutex_);
    state_->failError = lastError;
    state_->failCount = count;
}

// Plans check conditions for the next start commands to the device; StartDevice counts them down.
// Inserting a device in the slot discards what is left.
void Emulator::SetStartFailures(int channel, int target, int count)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_->ValidSlot(channel, target))
        state_->slots[channel][target].startFailures = std::max(0, count);
}

void Emulator::SetNotReadyAnswers(int channel, int target, int count)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_->ValidSlot(channel, target))
        state_->slots[channel][target].notReady = std::max(0, count);
}

void Emulator::SetRebuildProgressSupported(bool supported)
{
    std::lock_guard<std::mutex> lock(mutex_);
    state_->progressSupported = supported;
}

// Puts a device in a slot and may start a rebuild on it. The search for a dead member works after
// Insert because Insert keeps the entry's state.
void Emulator::InsertDevice(int channel, int target, const DeviceSpec& spec)
{
    std::lock_guard<std::mutex> lock(mutex_);
    State& s = *state_;
    if (!s.ValidSlot(channel, target))
        return;
    s.Advance();
    s.Insert(channel, target, spec);
    // A disk plugged in where a dead member of a critical drive sat is rebuilt
    // in its place when automatic rebuild is on.
    const int d = s.DriveWithDeadMember(channel, target);
    // A rebuild needs the automatic-rebuild bit, no other running operation, a ready device and
    // enough room. The last block number plus one is the size, so 999 means 1000 sectors; it is
    // added in 64 bits so that the highest block number doesn't wrap to 0.
    if (d >= 0 && (s.config2[1] & 0x20) && !s.op.running && s.slots[channel][target].ready &&
        static_cast<std::uint64_t>(s.slots[channel][target].lastLba) + 1 >= s.MemberSectors(d, channel, target))
        s.BeginRebuild(1, d, channel, target);
    s.StateChanged();
    s.SaveIfDirty(false);
}

// Empties the slot and then settles the table entry. A dead member of a drive keeps its entry,
// since a replacement is matched to the drive by that entry. State 0x80 is left alone and logs no
// event.
void Emulator::PullDevice(int channel, int target)
{
    std::lock_guard<std::mutex> lock(mutex_);
    State& s = *state_;
    if (!s.ValidSlot(channel, target))
        return;
    s.Advance();
    Slot& slot = s.slots[channel][target];
    slot.inserted = false;
    slot.ready = false;
    std::uint8_t* e = s.Entry(channel, target);
    if ((e[0] & 1) && e[3] == 0 && !s.IsMember(channel, target)) {
        // A dead disk that no drive holds (one a hot spare replaced) goes
        // with its slot.
        e[0] &= static_cast<std::uint8_t>(~1);
    } else if ((e[0] & 1) && e[3] != 0x80 && e[3] != 0) {
        e[3] = 0; // a configured device that goes is dead
        s.LogDriveKilled(channel, target, 3);
    }
    s.AfterStateChange();
    s.StateChanged();
    s.SaveIfDirty(false);
}

// Marks a device dead in the table while it stays in its slot, unlike PullDevice. Killing a
// configured device that is already dead logs no second event.
void Emulator::KillDevice(int channel, int target)
{
    std::lock_guard<std::mutex> lock(mutex_);
    State& s = *state_;
    if (!s.ValidSlot(channel, target))
        return;
    s.Advance();
    std::uint8_t* e = s.Entry(channel, target);
    if (!(e[0] & 1) && s.slots[channel][target].inserted) {
        // A drive outside the configuration becomes a dead drive of it.
        e[0] |= 1;
        e[3] = 0;
        s.LogDriveKilled(channel, target, 9);
    } else if (e[3] != 0) {
        e[3] = 0;
        s.LogDriveKilled(channel, target, 9);
    }
    s.AfterStateChange();
    s.StateChanged();
    s.SaveIfDirty(false);
}

// Changes a state as the start command would, with its checks and events. It refuses 0xFF, which
// would just make the device ready and set no state.
bool Emulator::SetDeviceState(int channel, int target, std::uint8_t state)
{
    std::lock_guard<std::mutex> lock(mutex_);
    State& s = *state_;
    if (!s.ValidAddress(channel, target) || !s.slots[channel][target].inserted || state == 0xFF)
        return false;
    s.Advance();
    // Planned start failures are put aside and restored, so this call can't fail because of them
    // and they remain for the commands they were meant for.
    const int failures = s.slots[channel][target].startFailures;
    s.slots[channel][target].startFailures = 0;
    const bool ok = s.StartDevice(channel, target, state) == 0;
    s.slots[channel][target].startFailures = failures;
    s.SaveIfDirty(false);
    return ok;
}

void Emulator::SetErrorCounters(int channel, int target, std::uint8_t parity, std::uint8_t soft,
                                std::uint8_t hard, std::uint8_t misc)
{
    std::lock_guard<std::mutex> lock(mutex_);
    State& s = *state_;
    if (!s.ValidSlot(channel, target))
        return;
    // The order is that of the four bytes returned by commands 0x17 and 0x3F.
    s.slots[channel][target].errors = {parity, soft, hard, misc};
    s.dirty = true;
    s.SaveIfDirty(false);
}

// Adds an event as if the controller had logged it and returns its number. The address isn't
// checked; AppendEvent keeps three bits of the channel and five of the target.
std::uint16_t Emulator::InjectEvent(int channel, int target, const std::array<std::uint8_t, 14>& sense)
{
    std::lock_guard<std::mutex> lock(mutex_);
    State& s = *state_;
    const std::uint16_t seq = s.AppendEvent(channel, target, sense);
    s.SaveIfDirty(false);
    return seq;
}

void Emulator::SetNextEventSequence(std::uint16_t next)
{
    std::lock_guard<std::mutex> lock(mutex_);
    state_->nextSeq = next;
    // Old entries go because EventLog looks them up by number, and a restarted sequence could
    // otherwise give two entries the same number.
    state_->events.clear();
    state_->dirty = true;
    state_->SaveIfDirty(false);
}

void Emulator::SetShelfStatus(std::uint32_t faultBits, bool eventPending, std::uint8_t shelfIndex)
{
    std::lock_guard<std::mutex> lock(mutex_);
    State& s = *state_;
    s.shelfFaults = faultBits;
    s.shelfPending = eventPending;
    s.shelfIndex = shelfIndex;
    // Raises the flag in the next enquiry reply, which tells a polling host to fetch the shelf
    // status with command 0x39.
    if (eventPending)
        s.stateChange = true;
    s.dirty = true;
    s.SaveIfDirty(false);
}

void Emulator::SetDwErr(bool on)
{
    std::lock_guard<std::mutex> lock(mutex_);
    state_->dwerr = on;
    state_->dirty = true;
    state_->SaveIfDirty(false);
}

void Emulator::SetFreeChangeListEntries(std::uint8_t count)
{
    std::lock_guard<std::mutex> lock(mutex_);
    state_->freeChangeListEntries = count;
    state_->dirty = true;
    state_->SaveIfDirty(false);
}

void Emulator::SetFirmware(Firmware firmware)
{
    std::lock_guard<std::mutex> lock(mutex_);
    state_->firmware = firmware;
    state_->dirty = true;
    state_->SaveIfDirty(false);
}

// Switches the bit that InsertDevice tests, so it affects disks inserted from now on. The checksum
// must follow each change to config2.
void Emulator::SetAutoRebuild(bool on)
{
    std::lock_guard<std::mutex> lock(mutex_);
    State& s = *state_;
    s.config2[1] = static_cast<std::uint8_t>(on ? (s.config2[1] | 0x20) : (s.config2[1] & ~0x20));
    s.FixConfig2Checksum();
    s.dirty = true;
    s.SaveIfDirty(false);
}

// Replaces the whole table: shorter input leaves the rest zero, longer input is cut, and an empty
// vector clears it.
void Emulator::SetBadBlockTable(int which, const std::vector<std::uint8_t>& bytes)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (which != 0 && which != 1)
        return;
    auto& table = state_->badBlocks[which];
    table.fill(0);
    if (!bytes.empty())
        std::memcpy(table.data(), bytes.data(), std::min(bytes.size(), table.size()));
    state_->dirty = true;
    state_->SaveIfDirty(false);
}

// Adds one entry behind the 8-byte header, whose first word counts the entries. Returns false for
// values out of range or a full table, leaving the table as it was.
bool Emulator::AppendBadBlock(int which, int drive, std::uint32_t block, std::uint16_t count)
{
    constexpr std::uint32_t kEntries = (kBadBlockTableSize - 8) / 8;
    if ((which != 0 && which != 1) || drive < 0 || drive > 7 || block > 0x03FFFFFFu)
        return false;
    std::lock_guard<std::mutex> lock(mutex_);
    auto& table = state_->badBlocks[which];
    const std::uint32_t n = Get32(table.data());
    if (n >= kEntries)
        return false;
    std::uint8_t* entry = table.data() + 8 + 8 * n;
    // The drive sits above the 26 bits of the block number, hence the limit 0x03FFFFFF. Drive 2,
    // block 5 is stored as 0x08000005.
    Put32(entry, (static_cast<std::uint32_t>(drive) << 26) | block);
    entry[4] = static_cast<std::uint8_t>(count & 0xFF);
    entry[5] = static_cast<std::uint8_t>(count >> 8);
    entry[6] = entry[7] = 0;
    Put32(table.data(), n + 1);
    state_->dirty = true;
    state_->SaveIfDirty(false);
    return true;
}

std::uint32_t Emulator::BadBlockEntries(int which) const
{
    if (which != 0 && which != 1)
        return 0;
    std::lock_guard<std::mutex> lock(mutex_);
    return Get32(state_->badBlocks[which].data());
}

// Adds to the counters until command 0x3E reads and clears them. The head2 value is added even if
// the drive number is out of range, and it wraps at 8 bits: 250 plus 10 gives 4.
void Emulator::AddStatistics(int drive, const std::array<std::uint32_t, 5>& counters, std::uint8_t head2)
{
    std::lock_guard<std::mutex> lock(mutex_);
    State& s = *state_;
    s.statsHead2 = static_cast<std::uint8_t>(s.statsHead2 + head2);
    if (drive >= 0 && drive < kMaxSystemDrives)
        for (int i = 0; i < 5; ++i)
            s.stats[drive][i] += counters[i];
    s.dirty = true;
    s.SaveIfDirty(false);
}

// Appends a drive with one span and one arm per member, then passes the result through
// WriteConfiguration like a host's write. Returns the new drive's number, or -1 with the stored
// configuration unchanged.
int Emulator::CreateSystemDrive(std::uint8_t raid, const std::vector<std::pair<int, int>>& members,
                                std::uint32_t sectors, bool writeBack)
{
    std::lock_guard<std::mutex> lock(mutex_);
    State& s = *state_;
    const int d = s.DriveCount();
    if (d >= kMaxSystemDrives || members.empty() || members.size() > static_cast<std::size_t>(kMaxArms))
        return -1;
    for (const auto& m : members)
        if (!s.ValidAddress(m.first, m.second))
            return -1;
    // Built in a copy, because WriteConfiguration compares the old configuration with the new one.
    std::vector<std::uint8_t> cfg(s.config.begin(), s.config.end());
    std::uint8_t* rec = cfg.data() + kDriveRecords + d * kDriveRecordSize;
    std::memset(rec, 0, kDriveRecordSize);
    rec[0] = 3;
    // The level takes three bits. Codes 2, 3 and 4 pass here and are refused by
    // ValidConfiguration.
    rec[1] = static_cast<std::uint8_t>((raid & 7) | (writeBack ? 0x80 : 0));
    rec[2] = static_cast<std::uint8_t>(members.size());
    for (std::size_t a = 0; a < members.size(); ++a) {
        std::uint8_t* arm = rec + 4 + a * kArmSize;
        arm[0] = 1;
        arm[4] = static_cast<std::uint8_t>(members[a].first);
        arm[5] = static_cast<std::uint8_t>(members[a].second);
        // Each member contributes the same number of sectors, counted from its sector 0.
        Put32(arm + 8, 0);
        Put32(arm + 12, sectors);
        std::uint8_t* e = cfg.data() + kDeviceTable + members[a].first * 84 + members[a].second * 12;
        Put32(e + 8, s.slots[members[a].first][members[a].second].lastLba);
    }
    cfg[0] = static_cast<std::uint8_t>(d + 1);
    s.seenGeneration = s.generation;
    if (s.WriteConfiguration(0x06, cfg.data()) != 0)
        return -1;
    s.SaveIfDirty(false);
    return d;
}

// Accepts 0 to 100 for an existing drive. The value lasts until WriteConfiguration finds other
// members or another size at that drive number.
bool Emulator::SetHostDiskFill(int drive, std::uint8_t percent)
{
    std::lock_guard<std::mutex> lock(mutex_);
    State& s = *state_;
    if (drive < 0 || drive >= s.DriveCount() || percent > 100)
        return false;
    s.fill[static_cast<std::size_t>(drive)] = percent;
    s.dirty = true;
    s.SaveIfDirty(false);
    return true;
}

std::uint8_t Emulator::HostDiskFill(int drive) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return drive >= 0 && drive < state_->DriveCount() ? state_->fill[static_cast<std::size_t>(drive)] : 0;
}

// Takes over the other emulator's whole state, including its recorded commands and forced answers,
// but keeps this one's database, clock and host's view. The source is left with a newly made State
// that has not been through Reset.
void Emulator::AdoptState(Emulator& source)
{
    // Without this test the same mutex would be locked twice below.
    if (&source == this)
        return;
    // Takes both locks together, so two emulators adopting from each other at the same moment
    // can't deadlock.
    std::scoped_lock lock(mutex_, source.mutex_);
    std::unique_ptr<State> fresh = std::move(source.state_);
    source.state_ = std::make_unique<State>();
    State& old = *state_;
    // The connection stays with this emulator. The source's connection, if it has one, ends up in
    // the old state and goes with it when state_ is replaced, so everything needed from old must
    // be copied before that.
    std::swap(fresh->db, old.db);
    fresh->dbPath = old.dbPath;
    fresh->restored = false;
    // Whoever read the old configuration has not seen this one.
    fresh->generation = std::max(old.generation, fresh->generation) + 1;
    // Keeps what this emulator's host last read. If the old generation was 5 and the adopted one
    // 9, the new one is 10, and a 0x18 write based on 5 is answered with busy.
    fresh->seenGeneration = old.seenGeneration;
    fresh->stateChange = true;
    fresh->manualClock = old.manualClock;
    fresh->manualNow = old.manualNow;
    // Set after the clock fields, so counting starts at this emulator's present time and the
    // source's clock plays no part.
    fresh->lastTick = fresh->Now();
    state_ = std::move(fresh);
    state_->SaveIfDirty(true);
}

// Settles the time that has passed on the real clock before starting again at 0. Resetting
// lastTick together with manualNow keeps the switch itself from counting as elapsed time.
void Emulator::UseManualClock()
{
    std::lock_guard<std::mutex> lock(mutex_);
    state_->Advance();
    state_->manualClock = true;
    state_->manualNow = 0;
    state_->lastTick = 0;
}

void Emulator::AdvanceClock(std::uint64_t ms)
{
    std::lock_guard<std::mutex> lock(mutex_);
    state_->manualNow += ms;
    state_->Advance();
    state_->SaveIfDirty(false);
}

// Time already passed is counted at the old rate first; otherwise the new rate would apply to it
// as well.
void Emulator::SetRebuildRate(std::uint32_t blocksPerSecond)
{
    std::lock_guard<std::mutex> lock(mutex_);
    state_->Advance();
    state_->rate = blocksPerSecond;
}

// Returns a copy, so the caller can go through it while other threads go on sending commands.
std::vector<RecordedCommand> Emulator::Commands() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return state_->record;
}

// Counts recorded calls with this opcode, including those that were refused or made to fail.
std::size_t Emulator::CountOf(std::uint8_t opcode) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<std::size_t>(std::count_if(state_->record.begin(), state_->record.end(),
                                                  [&](const RecordedCommand& r) { return r.opcode == opcode; }));
}

void Emulator::ClearCommands()
{
    std::lock_guard<std::mutex> lock(mutex_);
    state_->record.clear();
}

// Gives the bytes a host would read, but without noting the generation as seen. Looking at the
// configuration here therefore doesn't influence whether a host's 0x18 write is accepted.
std::vector<std::uint8_t> Emulator::Configuration() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::uint8_t> out(kConfigurationSize);
    state_->ReadConfiguration(out.data());
    return out;
}

std::vector<std::uint8_t> Emulator::Config2() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return {state_->config2.begin(), state_->config2.end()};
}

// The value 0 stands for a dead device and also for an address without a slot.
std::uint8_t Emulator::DeviceState(int channel, int target) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return state_->ValidSlot(channel, target) ? state_->Entry(channel, target)[3] : 0;
}

// Tells whether the device is part of the configuration, not whether it is in its slot. A member
// that was pulled is still present here, while DeviceInserted returns false.
bool Emulator::DevicePresent(int channel, int target) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return state_->ValidSlot(channel, target) && (state_->Entry(channel, target)[0] & 1);
}

bool Emulator::DeviceInserted(int channel, int target) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return state_->ValidSlot(channel, target) && state_->slots[channel][target].inserted;
}

bool Emulator::DeviceReady(int channel, int target) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return state_->ValidSlot(channel, target) && state_->slots[channel][target].ready;
}

// Returns 0 for an empty slot. For a device this is the last block number, one less than its size
// in blocks.
std::uint32_t Emulator::DeviceLastBlock(int channel, int target) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!state_->ValidSlot(channel, target) || !state_->slots[channel][target].inserted)
        return 0;
    return state_->slots[channel][target].lastLba;
}

std::string Emulator::DeviceProduct(int channel, int target) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!state_->ValidSlot(channel, target) || !state_->slots[channel][target].inserted)
        return {};
    return state_->slots[channel][target].product;
}

bool Emulator::RestoredFromDatabase() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return state_->restored;
}

int Emulator::Channels() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return state_->channels;
}

std::uint32_t Emulator::ShelfFaultBits() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return state_->shelfFaults;
}

Firmware Emulator::FirmwareVersion() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return state_->firmware;
}

Model Emulator::ControllerModel() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return state_->model;
}

bool Emulator::AutoRebuild() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return (state_->config2[1] & 0x20) != 0;
}

// Although const, this advances the state, so an operation whose time is up can end during the
// call. With nothing running, the fields other than running keep their defaults.
Emulator::Progress Emulator::OperationProgress() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    state_->Advance();
    const Operation& op = state_->op;
    Progress p;
    p.running = op.running;
    if (op.running) {
        p.kind = op.kind;
        p.drive = op.drive;
        p.channel = op.channel;
        p.target = op.target;
        p.size = op.size;
        p.remaining = op.remaining;
    }
    return p;
}

int Emulator::SystemDriveCount() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return state_->DriveCount();
}

// Returns 0 when there is no such drive, a value ComputeDriveStatus never gives.
std::uint8_t Emulator::SystemDriveStatus(int drive) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return drive >= 0 && drive < state_->DriveCount() ? state_->Drive(drive)[0] : 0;
}

std::uint32_t Emulator::SystemDriveSize(int drive) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return drive >= 0 && drive < state_->DriveCount() ? state_->DriveSize(drive) : 0;
}

// Must match byte 42 of FillEnquiry: the kind of the running operation, or else the flag left by
// the last one.
std::uint8_t Emulator::RebuildFlag() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    state_->Advance();
    return state_->op.running ? state_->op.kind : state_->rbldFlag;
}

bool Emulator::OperationRunning() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    state_->Advance();
    return state_->op.running;
}

std::uint16_t Emulator::NextEventSequence() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return state_->nextSeq;
}

} // namespace hd::zq410

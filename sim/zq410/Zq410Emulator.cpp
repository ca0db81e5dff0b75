#include "sim/zq410/Zq410Emulator.h"
#include "sim/zq410/Zq410HostScsi.h"

#include "sim/zq410/Zq410State.h"

#include "platform/win32/Clock.h"

#include <algorithm>
#include <cstring>

namespace hd::zq410 {

namespace {

// Command-block layout (offsets from the start of the data area).
constexpr std::size_t kMarker = 0x00;
constexpr std::size_t kStatus = 0x04;
constexpr std::size_t kOpcode = 0x10;
constexpr std::size_t kParams = 0x12;
constexpr std::size_t kPayload = 0x20;
constexpr std::uint8_t kMarkerValue = 0x99;
constexpr std::size_t kPassThroughLength = 0x200;
constexpr std::size_t kMaxLength = kDataAreaSize;

// Configuration record.
constexpr std::size_t kDriveRecords = 4;
constexpr std::size_t kDriveRecordSize = 420;
constexpr std::size_t kDeviceTable = 3364;
constexpr std::size_t kArmSize = 52;
constexpr int kMaxArms = 8;
constexpr int kMaxSpans = 4;

// Pass-through record.
constexpr std::size_t kDcdbData = 88;
constexpr std::size_t kPassThroughPayload = kPassThroughLength - kPayload;

std::uint16_t Get16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t Get32(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
void Put16(std::uint8_t* p, std::uint16_t v)
{
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
void Put32(std::uint8_t* p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void PutBe32(std::uint8_t* p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (8 * (3 - i)));
}

bool IsGoodMemberState(std::uint8_t s) { return s == 3 || s == 1 || s == 4; }

std::uint64_t RealClockMs() { return hd::win32::ClockNow(); }

// The payload size of an opcode, or -1 for an opcode the controller does not know.
long PayloadSize(std::uint8_t opcode, const std::uint8_t* params)
{
    switch (opcode) {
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
    case 0x72:
        if (params[0] == 1)
            return 2;
        if (params[0] == 0)
            return 800;
        return -1;
    default: return -1;
    }
}

} // namespace

// ---------------------------------------------------------------------------
// State helpers

std::uint8_t* State::Entry(int c, int t) { return &config[kDeviceTable + c * 84 + t * 12]; }
const std::uint8_t* State::Entry(int c, int t) const { return &config[kDeviceTable + c * 84 + t * 12]; }
std::uint8_t* State::Drive(int d) { return &config[kDriveRecords + d * kDriveRecordSize]; }
const std::uint8_t* State::Drive(int d) const { return &config[kDriveRecords + d * kDriveRecordSize]; }

int State::DriveCount() const { return std::min<int>(config[0], kMaxSystemDrives); }

bool State::ValidAddress(int c, int t) const { return c >= 0 && c < channels && t >= 0 && t < kMaxTargets; }

std::vector<std::vector<std::pair<int, int>>> State::Spans(int d) const
{
    // spans[k] = members (channel, target) of span k, one per arm.
    std::vector<std::vector<std::pair<int, int>>> spans;
    const std::uint8_t* rec = Drive(d);
    const int arms = std::clamp<int>(rec[2], 0, kMaxArms);
    const int nspans = arms > 0 ? std::clamp<int>(rec[4], 0, kMaxSpans) : 0;
    for (int k = 0; k < nspans; ++k) {
        std::vector<std::pair<int, int>> members;
        for (int a = 0; a < arms; ++a) {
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
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(size, 0xFFFFFFFFu));
}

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
            for (std::size_t i = 0; i + 1 < bad.size(); i += 2)
                if (bad[i] && bad[i + 1])
                    return 0xFF;
            if (bad.size() % 2 == 1 && bad.back())
                return 0xFF;
            critical = true;
            break;
        default: return 0xFF;
        }
    }
    return critical ? 4 : 3;
}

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
            if (disk[0] == c && disk[1] == t)
                end = std::max<std::uint64_t>(end, static_cast<std::uint64_t>(Get32(disk + 4)) + Get32(disk + 8));
        }
    }
    return end;
}

void State::BeginRebuild(std::uint8_t kind, int d, int c, int t)
{
    Entry(c, t)[0] |= 1;
    Entry(c, t)[3] = 2;
    badBlocks[0].fill(0);
    RecomputeDrives();
    op.running = true;
    op.kind = kind;
    op.drive = static_cast<std::uint32_t>(d);
    op.size = DriveSize(d);
    op.remaining = op.size;
    op.channel = c;
    op.target = t;
    carry = 0;
    rbldFlag = kind;
    StateChanged();
}

// How a finished operation ends: with errors (255) when a member that the
// rebuild reads from has hard errors, or a checked drive has a member with
// parity errors; else completed (0).
std::uint8_t State::CompletionFlag() const
{
    const int d = static_cast<int>(op.drive);
    if (d >= DriveCount())
        return 0;
    for (const auto& span : Spans(d))
        for (const auto& m : span) {
            if (!ValidSlot(m.first, m.second))
                continue;
            const Slot& slot = slots[m.first][m.second];
            if (op.kind == 3 ? slot.errors[0] != 0
                             : (slot.errors[2] != 0 && !(m.first == op.channel && m.second == op.target)))
                return 255;
        }
    return 0;
}

std::uint16_t State::AppendEvent(int c, int t, const std::array<std::uint8_t, 14>& sense)
{
    EventEntry e;
    e.seq = nextSeq++;
    e.bytes.fill(0);
    e.bytes[2] = static_cast<std::uint8_t>(((c & 7) << 5) | (t & 0x1F));
    Put16(e.bytes.data() + 4, e.seq);
    std::memcpy(e.bytes.data() + 6, sense.data(), 14);
    events.push_back(e);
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
    sense[7] = 6;
    sense[12] = 0x80;
    sense[13] = reason;
    AppendEvent(c, t, sense);
}

void State::AfterStateChange()
{
    RecomputeDrives();
    MaybeStartAutoRebuild();
}

// With automatic rebuild on (CONFIG2 vendor_flags bit 5), a hot spare takes the
// place of the first dead member of a critical redundant drive and is rebuilt.
void State::MaybeStartAutoRebuild()
{
    if (op.running || !(config2[1] & 0x20))
        return;
    for (int d = 0; d < DriveCount(); ++d) {
        const int raid = Drive(d)[1] & 7;
        if (Drive(d)[0] != 4 || (raid != 1 && raid != 5 && raid != 6))
            continue;
        std::uint8_t* rec = Drive(d);
        const int arms = std::clamp<int>(rec[2], 0, kMaxArms);
        const int spans = std::clamp<int>(rec[4], 0, kMaxSpans);
        for (int a = 0; a < arms; ++a)
            for (int k = 0; k < spans; ++k) {
                std::uint8_t* disk = rec + 4 + a * kArmSize + 4 + k * 12;
                if (!ValidAddress(disk[0], disk[1]) || Entry(disk[0], disk[1])[3] != 0)
                    continue;
                const std::uint64_t needed = static_cast<std::uint64_t>(Get32(disk + 4)) + Get32(disk + 8);
                for (int c = 0; c < channels; ++c)
                    for (int t = 0; t < kMaxTargets; ++t) {
                        const Slot& spare = slots[c][t];
                        const std::uint8_t* e = Entry(c, t);
                        if (e[3] != 0x10 || !spare.inserted || !spare.ready ||
                            static_cast<std::uint64_t>(spare.lastLba) + 1 < needed)
                            continue;
                        // The dead disk leaves the drive but stays in the
                        // configuration, dead, until it is pulled or set anew.
                        disk[0] = static_cast<std::uint8_t>(c);
                        disk[1] = static_cast<std::uint8_t>(t);
                        BeginRebuild(1, d, c, t);
                        return;
                    }
            }
    }
}

void State::StateChanged()
{
    ++generation;
    dirty = true;
}

void State::EndOperation(std::uint8_t flag)
{
    op = Operation{};
    rbldFlag = flag;
    dirty = true;
}

std::uint64_t State::Now() const { return manualClock ? manualNow : RealClockMs(); }

void State::Advance()
{
    const std::uint64_t now = Now();
    const std::uint64_t elapsed = now > lastTick ? now - lastTick : 0;
    lastTick = now;
    if (!op.running || elapsed == 0)
        return;
    // The CONFIG2 rebuild rate scales the speed: 50 runs at `rate` blocks a second.
    // Work is counted in block-milliseconds x 50: `perMs` a millisecond.
    const std::uint64_t setting = std::max<std::uint8_t>(config2[8], 1);
    const std::uint64_t perMs = static_cast<std::uint64_t>(rate) * setting;
    if (perMs == 0)
        return; // a rate of 0 holds the operation where it is
    const std::uint64_t owed = static_cast<std::uint64_t>(op.remaining) * 50000;
    // A step that covers the rest ends the operation here, before a long idle
    // at a high rate could overflow the product.
    const std::uint64_t toFinish = owed > carry ? (owed - carry + perMs - 1) / perMs : 0;
    if (elapsed < toFinish) {
        const std::uint64_t work = elapsed * perMs + carry;
        op.remaining -= static_cast<std::uint32_t>(work / 50000);
        carry = work % 50000;
        dirty = true;
        return;
    }
    // Finished.
    const std::uint8_t flag = CompletionFlag();
    if (op.kind == 1 || op.kind == 2) {
        if (ValidAddress(op.channel, op.target))
            Entry(op.channel, op.target)[3] = 3;
        EndOperation(flag);
        AfterStateChange();
        StateChanged();
    } else {
        EndOperation(flag);
    }
}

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
    FixConfig2Checksum();
    for (auto& row : slots)
        for (auto& s : row)
            s = Slot{};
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
    e[1] = static_cast<std::uint8_t>((s.type & 0x0F) | ((s.caps & 0x20) ? 0x40 : 0) | ((s.caps & 0x10) ? 0x20 : 0) |
                                     ((s.caps & 0x02) ? 0x80 : 0));
    dirty = true;
}

// ---------------------------------------------------------------------------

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

Emulator::~Emulator()
{
    std::lock_guard<std::mutex> lock(mutex_);
    state_->Advance();
    state_->SaveIfDirty(false);
}

BOOL Emulator::IoControl(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize,
                         DWORD* bytesReturned, DWORD* lastError)
{
    // Host commands run without the controller's lock (their responder may
    // come back to the controller through its port).
    if (code == IOCTL_SCSI_PASS_THROUGH && in == out && inSize == outSize)
        return HostPassThrough(out, outSize, bytesReturned, lastError);
    std::lock_guard<std::mutex> lock(mutex_);
    State& s = *state_;
    s.Advance();
    if (bytesReturned)
        *bytesReturned = 0;

    RecordedCommand rec;
    rec.inSize = inSize;
    rec.outSize = outSize;
    const auto* req = static_cast<const std::uint8_t*>(in);
    if (req && inSize >= kHeaderSize + kPayload) {
        rec.length = Get32(req + 24);
        rec.opcode = req[kHeaderSize + kOpcode];
        std::memcpy(rec.params.data(), req + kHeaderSize + kParams, 6);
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
    if (payload < 0)
        return fail(ERROR_INVALID_PARAMETER);
    const std::size_t length = rec.opcode == 0x04 ? kPassThroughLength : kPayload + static_cast<std::size_t>(payload);
    if (rec.length != length || length > kMaxLength || inSize < kHeaderSize + length || outSize < kHeaderSize + length)
        return fail(ERROR_INVALID_PARAMETER);

    // Work on a copy: the caller may pass one buffer as input and output.
    std::vector<std::uint8_t> buf(req, req + kHeaderSize + length);
    std::uint8_t* data = buf.data() + kHeaderSize;
    std::uint16_t status = 0;
    auto forced = s.forced.find(rec.opcode);
    if (forced != s.forced.end()) {
        const ForcedStatus f = forced->second;
        if (!f.persistent)
            s.forced.erase(forced);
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
// Commands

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
        if (opcode == 0x27 && !progressSupported)
            return kStatusNotSupported;
        if (!op.running)
            return kStatusInvalid;
        Put32(payload, op.drive);
        Put32(payload + 4, op.size);
        Put32(payload + 8, op.remaining);
        return 0;
    }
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
        payload[0] = static_cast<std::uint8_t>((payload[0] & ~0x10) | (slots[c][t].inserted ? 0x10 : 0));
        return 0;
    }
    case 0x15: {
        const int d = p[0];
        if (d >= kMaxSystemDrives)
            return kStatusInvalid;
        if (d >= DriveCount())
            return kStatusCheckCondition;
        std::memcpy(payload, Drive(d), kDriveRecordSize);
        return 0;
    }
    case 0x16: return StartRebuild(p[0], p[1]);
    case 0x17:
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
        if (shelfPending) {
            shelfPending = false;
            dirty = true;
        }
        return 0;
    case 0x3C:
        std::memcpy(config2.data(), payload, kConfig2Size);
        FixConfig2Checksum();
        dirty = true;
        return 0;
    case 0x3D: std::memcpy(payload, config2.data(), kConfig2Size); return 0;
    case 0x3E:
        payload[2] = statsHead2;
        for (int d = 0; d < kMaxSystemDrives; ++d)
            for (int i = 0; i < 5; ++i)
                Put32(payload + 32 + d * 32 + i * 4, stats[d][i]);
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
    for (int c = 0; c < channels; ++c)
        for (int t = 0; t < kMaxTargets; ++t)
            if ((Entry(c, t)[0] & 1) && Entry(c, t)[3] == 0)
                ++dead;
    Put16(e + 36, 3); // flash programming count
    e[38] = dwerr ? 1 : 0;
    e[39] = freeChangeListEntries;
    e[40] = firmware.minor;
    e[41] = firmware.major;
    e[42] = op.running ? op.kind : rbldFlag;
    e[43] = 0;
    e[44] = offline;
    e[48] = critical;
    e[52] = dead;
    e[54] = (op.running && op.kind != 3) ? 1 : 0;
    e[55] = stateChange ? 1 : 0;
    if (stateChange) {
        stateChange = false;
        dirty = true;
    }
}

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
    Put32(e + 24, 8u << 20); // dram_sz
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
    e[106] = static_cast<std::uint8_t>(1 | (speed << 2)); // wide, speed
    Put16(e + 112, 1207); // fw_build_num
    e[114] = 1; // fault_mgmt_type
}

void State::ReadConfiguration(std::uint8_t* out) const
{
    std::memcpy(out, config.data(), kConfigurationSize);
    for (int c = 0; c < kMaxChannels; ++c)
        for (int t = 0; t < kMaxTargets; ++t) {
            std::uint8_t& b = out[kDeviceTable + c * 84 + t * 12];
            b = static_cast<std::uint8_t>((b & ~0x10) | (slots[c][t].inserted ? 0x10 : 0));
        }
}

bool State::ValidConfiguration(const std::uint8_t* cfg) const
{
    if (cfg[0] > kMaxSystemDrives)
        return false;
    for (int d = 0; d < cfg[0]; ++d) {
        const std::uint8_t* rec = cfg + kDriveRecords + d * kDriveRecordSize;
        const int raid = rec[1] & 7;
        if (raid != 0 && raid != 1 && raid != 5 && raid != 6 && raid != 7)
            return false;
        const int arms = rec[2];
        if (arms < 1 || arms > kMaxArms)
            return false;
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

std::uint16_t State::WriteConfiguration(std::uint8_t opcode, const std::uint8_t* in)
{
    if (!ValidConfiguration(in))
        return kStatusConfigRefused;
    if (opcode == 0x18 && seenGeneration != generation)
        return kStatusBusy;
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
    seenGeneration = generation;
    return 0;
}

std::uint16_t State::WriteSectors(const std::uint8_t* p)
{
    const std::uint32_t count = p[0] | ((p[1] & 0x3F) << 8);
    const std::uint32_t start = p[2] | (p[3] << 8) | (p[4] << 16) | (static_cast<std::uint32_t>(p[1] >> 6) << 24);
    const int d = p[5];
    if (d >= DriveCount() || Drive(d)[0] == 0xFF)
        return kStatusCheckCondition;
    if (static_cast<std::uint64_t>(start) + count > DriveSize(d))
        return kStatusInvalid;
    return 0;
}

std::uint16_t State::PassThrough(std::uint8_t* rec)
{
    const int c = rec[0] >> 4;
    const int t = rec[0] & 0x0F;
    const std::uint16_t xfer = Get16(rec + 2);
    const std::uint8_t cdbLen = rec[8];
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
        inq[4] = 43;
        inq[7] = s.caps;
        std::memset(inq + 8, ' ', 28);
        std::memcpy(inq + 8, s.vendor.data(), std::min<std::size_t>(s.vendor.size(), 8));
        std::memcpy(inq + 16, s.product.data(), std::min<std::size_t>(s.product.size(), 16));
        std::memcpy(inq + 32, s.revision.data(), std::min<std::size_t>(s.revision.size(), 4));
        std::memcpy(data, inq, std::min<std::size_t>(xfer, sizeof inq));
        return 0;
    }
    case 0x25: // READ CAPACITY(10)
        if (s.type != 0 && s.type != 5)
            return kStatusCheckCondition;
        if (!s.ready)
            return kStatusCheckCondition;
        if (xfer >= 8) {
            PutBe32(data, s.lastLba);
            PutBe32(data + 4, 512);
        }
        return 0;
    default: return kStatusCheckCondition;
    }
}

std::uint16_t State::StartDevice(int c, int t, std::uint8_t newState)
{
    if (!ValidAddress(c, t))
        return kStatusInvalid;
    Slot& s = slots[c][t];
    if (!s.inserted)
        return kStatusNoDevice;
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
    if (newState == 0 && e[3] != 0)
        LogDriveKilled(c, t, 9);
    e[3] = newState;
    if (newState == 3 || newState == 0x10)
        e[0] |= 1;
    s.ready = s.ready || newState != 0;
    AfterStateChange();
    StateChanged();
    return 0;
}

int State::RedundantDriveOf(int c, int t) const
{
    for (int d = 0; d < DriveCount(); ++d) {
        const int raid = Drive(d)[1] & 7;
        if (raid != 1 && raid != 5 && raid != 6)
            continue;
        for (const auto& span : Spans(d))
            for (const auto& m : span)
                if (m.first == c && m.second == t)
                    return d;
    }
    return -1;
}

std::uint16_t State::StartRebuild(int c, int t)
{
    if (!ValidAddress(c, t))
        return kStatusInvalid;
    if (!slots[c][t].inserted || !slots[c][t].ready)
        return 4; // the new disk failed
    if (Entry(c, t)[3] == 3)
        return kStatusCheckCondition;
    if (op.running)
        return kStatusBusy;
    const int d = RedundantDriveOf(c, t);
    if (d < 0 || Drive(d)[0] == 0xFF)
        return kStatusInvalid;
    BeginRebuild(2, d, c, t);
    return 0;
}

std::uint16_t State::CheckDriveForConsistency(int d) const
{
    if (d >= DriveCount())
        return kStatusInvalid;
    const int raid = Drive(d)[1] & 7;
    if (raid != 1 && raid != 5 && raid != 6)
        return kStatusInvalid;
    if (Drive(d)[0] != 3)
        return kStatusCheckCondition;
    if (op.running)
        return kStatusBusy;
    return 0;
}

std::uint16_t State::StartConsistencyCheck(int d)
{
    const std::uint16_t st = CheckDriveForConsistency(d);
    if (st != 0)
        return st;
    op.running = true;
    op.kind = 3;
    op.drive = static_cast<std::uint32_t>(d);
    op.size = DriveSize(d);
    op.remaining = op.size;
    carry = 0;
    rbldFlag = 3;
    StateChanged();
    return 0;
}

std::uint16_t State::ControlRebuild(int c, int t, std::uint8_t operation, int d, std::uint8_t* result)
{
    result[0] = 1;
    if (operation != 0xFF)
        return kStatusInvalid;
    if (!op.running)
        return kStatusInvalid;
    const bool rebuild = op.kind == 1 || op.kind == 2;
    const bool match = rebuild ? (op.channel == c && op.target == t) : static_cast<int>(op.drive) == d;
    if (!match)
        return kStatusInvalid;
    EndOperation(243);
    StateChanged();
    result[0] = 0;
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
    std::uint16_t seq = static_cast<std::uint16_t>(p[2] | (p[3] << 8));
    for (int i = 0; i < count; ++i, ++seq) {
        auto it = std::find_if(events.begin(), events.end(), [&](const EventEntry& e) { return e.seq == seq; });
        if (it != events.end())
            std::memcpy(out + i * 20, it->bytes.data(), 20);
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Test interface

void Emulator::ForceStatus(std::uint8_t opcode, std::uint16_t status, bool persistent, bool execute)
{
    std::lock_guard<std::mutex> lock(mutex_);
    state_->forced[opcode] = ForcedStatus{status, persistent, execute};
}

void Emulator::ClearForcedStatus(std::uint8_t opcode)
{
    std::lock_guard<std::mutex> lock(mutex_);
    state_->forced.erase(opcode);
}

void Emulator::FailCalls(DWORD lastError, int count)
{
    std::lock_guard<std::mutex> lock(mutex_);
    state_->failError = lastError;
    state_->failCount = count;
}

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
    if (d >= 0 && (s.config2[1] & 0x20) && !s.op.running && s.slots[channel][target].ready &&
        static_cast<std::uint64_t>(s.slots[channel][target].lastLba) + 1 >= s.MemberSectors(d, channel, target))
        s.BeginRebuild(1, d, channel, target);
    s.StateChanged();
    s.SaveIfDirty(false);
}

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

bool Emulator::SetDeviceState(int channel, int target, std::uint8_t state)
{
    std::lock_guard<std::mutex> lock(mutex_);
    State& s = *state_;
    if (!s.ValidAddress(channel, target) || !s.slots[channel][target].inserted || state == 0xFF)
        return false;
    s.Advance();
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
    s.slots[channel][target].errors = {parity, soft, hard, misc};
    s.dirty = true;
    s.SaveIfDirty(false);
}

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

void Emulator::SetAutoRebuild(bool on)
{
    std::lock_guard<std::mutex> lock(mutex_);
    State& s = *state_;
    s.config2[1] = static_cast<std::uint8_t>(on ? (s.config2[1] | 0x20) : (s.config2[1] & ~0x20));
    s.FixConfig2Checksum();
    s.dirty = true;
    s.SaveIfDirty(false);
}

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
    std::vector<std::uint8_t> cfg(s.config.begin(), s.config.end());
    std::uint8_t* rec = cfg.data() + kDriveRecords + d * kDriveRecordSize;
    std::memset(rec, 0, kDriveRecordSize);
    rec[0] = 3;
    rec[1] = static_cast<std::uint8_t>((raid & 7) | (writeBack ? 0x80 : 0));
    rec[2] = static_cast<std::uint8_t>(members.size());
    for (std::size_t a = 0; a < members.size(); ++a) {
        std::uint8_t* arm = rec + 4 + a * kArmSize;
        arm[0] = 1;
        arm[4] = static_cast<std::uint8_t>(members[a].first);
        arm[5] = static_cast<std::uint8_t>(members[a].second);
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

void Emulator::AdoptState(Emulator& source)
{
    if (&source == this)
        return;
    std::scoped_lock lock(mutex_, source.mutex_);
    std::unique_ptr<State> fresh = std::move(source.state_);
    source.state_ = std::make_unique<State>();
    State& old = *state_;
    std::swap(fresh->db, old.db);
    fresh->dbPath = old.dbPath;
    fresh->restored = false;
    // Whoever read the old configuration has not seen this one.
    fresh->generation = std::max(old.generation, fresh->generation) + 1;
    fresh->seenGeneration = old.seenGeneration;
    fresh->stateChange = true;
    fresh->manualClock = old.manualClock;
    fresh->manualNow = old.manualNow;
    fresh->lastTick = fresh->Now();
    state_ = std::move(fresh);
    state_->SaveIfDirty(true);
}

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

void Emulator::SetRebuildRate(std::uint32_t blocksPerSecond)
{
    std::lock_guard<std::mutex> lock(mutex_);
    state_->Advance();
    state_->rate = blocksPerSecond;
}

std::vector<RecordedCommand> Emulator::Commands() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return state_->record;
}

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

std::uint8_t Emulator::DeviceState(int channel, int target) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return state_->ValidSlot(channel, target) ? state_->Entry(channel, target)[3] : 0;
}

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

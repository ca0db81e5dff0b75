// The long operations the emulated controller runs (rebuilds and consistency
// checks): how they start, advance with the clock and end.
#include "sim/zq410/Zq410Layout.h"

#include "platform/win32/Clock.h"

#include <algorithm>
#include <cstring>

namespace hd::zq410 {

namespace {

std::uint64_t RealClockMs() { return hd::win32::ClockNow(); }

} // namespace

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

} // namespace hd::zq410

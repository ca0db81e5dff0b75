#include "zqlink/remote/PeerLimits.h"

#include "platform/win32/Clock.h"

#include <algorithm>
#include <chrono>
#include <thread>

// ---- MOPeerSlots ----

void MOPeerSlots::SetTotal(std::size_t total)
{
    std::lock_guard<std::mutex> lock(mutex_);
    total_ = total;
}

void MOPeerSlots::SetPerPeer(std::size_t perPeer)
{
    std::lock_guard<std::mutex> lock(mutex_);
    perPeer_ = perPeer;
}

bool MOPeerSlots::Take(const std::string& address)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (count_ >= total_)
        return false;
    std::size_t& own = byPeer_[address];
    if (own >= perPeer_) {
        if (own == 0)
            byPeer_.erase(address);
        return false;
    }
    ++own;
    ++count_;
    return true;
}

void MOPeerSlots::Give(const std::string& address)
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = byPeer_.find(address);
    if (it == byPeer_.end())
        return;
    if (--it->second == 0)
        byPeer_.erase(it);
    --count_;
}

std::size_t MOPeerSlots::Count() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return count_;
}

std::size_t MOPeerSlots::CountOf(const std::string& address) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = byPeer_.find(address);
    return it == byPeer_.end() ? 0 : it->second;
}

std::size_t MOPeerSlots::Total() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return total_;
}

std::size_t MOPeerSlots::PerPeer() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return perPeer_;
}

// ---- MOLoginBrake ----

namespace {

// Records kept at most; beyond it the ones without a failure for kForget go.
constexpr std::size_t kKeptRecords = 4096;

} // namespace

DWORD MOLoginBrake::DelayAfter(unsigned failures)
{
    if (failures < kFreeFailures)
        return 0;
    const unsigned doublings = std::min(failures - kFreeFailures, 16u);
    const std::uint64_t delay = static_cast<std::uint64_t>(kFirstDelay) << doublings;
    return static_cast<DWORD>(std::min<std::uint64_t>(delay, kMaxDelay));
}

MOLoginBrake::Record& MOLoginBrake::RecordOf(const std::string& address, std::uint64_t now)
{
    if (records_.size() >= kKeptRecords) {
        for (auto it = records_.begin(); it != records_.end();) {
            if (now - it->second.lastFailure >= kForget)
                it = records_.erase(it);
            else
                ++it;
        }
    }
    Record& record = records_[address];
    if (record.failures != 0 && now - record.lastFailure >= kForget)
        record.failures = 0;
    return record;
}

std::uint64_t MOLoginBrake::AnswerNotBefore(const std::string& address)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const std::uint64_t now = hd::win32::ClockNow();
    Record& record = RecordOf(address, now);
    const DWORD delay =
        record.failures < free_ ? 0 : DelayAfter(record.failures - free_ + kFreeFailures);
    return delay == 0 ? 0 : now + delay;
}

unsigned MOLoginBrake::Failed(const std::string& address)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const std::uint64_t now = hd::win32::ClockNow();
    Record& record = RecordOf(address, now);
    ++record.failures;
    record.lastFailure = now;
    return record.failures == free_ ? record.failures : 0;
}

void MOLoginBrake::Succeeded(const std::string& address)
{
    std::lock_guard<std::mutex> lock(mutex_);
    records_.erase(address);
}

void MOLoginBrake::SetFreeFailures(unsigned count)
{
    std::lock_guard<std::mutex> lock(mutex_);
    free_ = count;
}

unsigned MOLoginBrake::FailuresOf(const std::string& address)
{
    std::lock_guard<std::mutex> lock(mutex_);
    return RecordOf(address, hd::win32::ClockNow()).failures;
}

bool MOLoginBrake::WaitUntil(std::uint64_t notBefore, const std::atomic<bool>& stop)
{
    if (notBefore == 0)
        return !stop;
    hd::win32::ClockSleeper sleeper;
    for (;;) {
        if (stop)
            return false;
        const auto remaining = hd::win32::RealTimeUntil(notBefore);
        if (remaining.count() <= 0)
            return true;
        std::this_thread::sleep_for(std::min<std::chrono::nanoseconds>(remaining, std::chrono::milliseconds(50)));
    }
}

// ---- MOBurstNote ----

bool MOBurstNote::Note()
{
    std::lock_guard<std::mutex> lock(mutex_);
    const std::uint64_t now = hd::win32::ClockNow();
    const bool first = !any_ || now - last_ >= kQuiet;
    any_ = true;
    last_ = now;
    inBurst_ = first ? 1 : inBurst_ + 1;
    return first;
}

std::uint64_t MOBurstNote::InBurst() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return inBurst_;
}

/*
 * Counts what each peer address takes of a service: connection slots, delays after wrong logins,
 * and refusals worth one log line per burst. Take and Give open and end a connection's hold,
 * SetBusy and SetWaiting move it in the idle order, and MakeRoom releases the slot of a victim
 * that the caller has to close. AnswerNotBefore yields the time WaitUntil waits for, while Failed
 * and Succeeded change the count behind it. Each object guards its state with its own mutex, and
 * WaitUntil holds none, so delays overlap.
 */
#include "zqlink/remote/PeerLimits.h"

#include "platform/win32/Clock.h"

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <thread>

// ---- MOPeerSlots ----

void MOPeerSlots::SetTotal(std::size_t total)
{
    // Lowering the limit closes nothing: Take refuses until enough holders have gone.
    std::lock_guard<std::mutex> lock(mutex_);
    total_ = total;
}

void MOPeerSlots::SetPerPeer(std::size_t perPeer)
{
    std::lock_guard<std::mutex> lock(mutex_);
    perPeer_ = perPeer;
}

bool MOPeerSlots::Take(const std::string& address, Key key)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // A key that already holds a slot is refused, since a second entry would raise its address's
    // count without adding a holder.
    if (holders_.size() >= total_ || holders_.count(key) != 0)
        return false;
    auto own = byPeer_.find(address);
    if (own != byPeer_.end() && own->second >= perPeer_)
        return false;
    // An address without slots has no entry in byPeer_, so the check above misses a share of 0.
    if (perPeer_ == 0)
        return false;
    ++byPeer_[address];
    // The holder starts idle, so MakeRoom may pick it before its first request.
    holders_[key] = Holder{address, false, hd::win32::ClockNow(), ++nextOrder_};
    return true;
}

bool MOPeerSlots::Give(Key key)
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = holders_.find(key);
    if (it == holders_.end())
        return false;
    auto own = byPeer_.find(it->second.address);
    // Addresses at 0 are erased because MakeRoom takes byPeer_.size() as the number of addresses
    // holding slots.
    if (own != byPeer_.end() && --own->second == 0)
        byPeer_.erase(own);
    holders_.erase(it);
    return true;
}

bool MOPeerSlots::SetBusy(Key key, bool busy)
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = holders_.find(key);
    if (it == holders_.end())
        return false;
    it->second.busy = busy;
    it->second.since = hd::win32::ClockNow();
    it->second.order = ++nextOrder_;
    return true;
}

void MOPeerSlots::SetWaiting(Key key)
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = holders_.find(key);
    if (it == holders_.end())
        return;
    it->second.busy = false;
    // Time 0 sorts before the clock times of other idle holders; among waiting ones the order
    // number decides.
    it->second.since = 0;
    it->second.order = ++nextOrder_;
}

MOPeerSlots::Key MOPeerSlots::MakeRoom(const std::string& address, bool amongEquals)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (holders_.size() < total_ || byPeer_.empty())
        return 0;
    auto own = byPeer_.find(address);
    const std::size_t held = own == byPeer_.end() ? 0 : own->second;
    const std::size_t addresses = byPeer_.size() + (held == 0 ? 1 : 0);
    // With 10 slots, A holding 7, B holding 3 and a newcomer C, there are 3 addresses and the
    // share is 3. The minimum of 1 still lets a newcomer in when addresses outnumber slots.
    const std::size_t share = std::max<std::size_t>(1, total_ / addresses);
    if (held >= share || held >= perPeer_)
        return 0;
    std::size_t most = 0;
    for (const auto& [peer, count] : byPeer_)
        most = std::max(most, count);
    // If every address holds 1 and the newcomer 0, closing one just swaps the two, so only
    // amongEquals allows it.
    if (most <= held || (most == held + 1 && !amongEquals))
        return 0; // closing one of theirs would only make them the newcomer's equal
    // The one idle longest; of those idle since the same millisecond, the
    // first to come (or to end its request), whatever its key.
    Key victim = 0;
    const Holder* oldest = nullptr;
    for (const auto& [key, holder] : holders_) {
        if (holder.busy || byPeer_[holder.address] != most)
            continue;
        if (!oldest || holder.since < oldest->since ||
            (holder.since == oldest->since && holder.order < oldest->order)) {
            oldest = &holder;
            victim = key;
        }
    }
    // Key 0 stands for no victim, here when all candidates are busy, so a real key must not be 0.
    if (victim == 0)
        return 0;
    auto it = holders_.find(victim);
    auto peer = byPeer_.find(it->second.address);
    if (--peer->second == 0)
        byPeer_.erase(peer);
    // The freed slot is not reserved: the newcomer still needs Take, which may fail if another
    // connection came first.
    holders_.erase(it);
    return victim;
}

std::vector<MOPeerSlots::Key> MOPeerSlots::IdleKeys() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Key> keys;
    for (const auto& [key, holder] : holders_)
        if (!holder.busy)
            keys.push_back(key);
    return keys;
}

std::size_t MOPeerSlots::Count() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return holders_.size();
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
    // With the constants as they are, 5 failures give 2000 ms, 6 give 4000 and 9 reach the cap of
    // 32000. Limiting the shift to 16 keeps the 64-bit product from overflowing at high counts.
    const unsigned doublings = std::min(failures - kFreeFailures, 16u);
    const std::uint64_t delay = static_cast<std::uint64_t>(kFirstDelay) << doublings;
    return static_cast<DWORD>(std::min<std::uint64_t>(delay, kMaxDelay));
}

MOLoginBrake::Record& MOLoginBrake::RecordOf(const std::string& address, std::uint64_t now)
{
    // The caller holds the mutex and must not use the returned reference after letting it go. Old
    // records are purged before the look-up below, so the returned one is never among those
    // erased.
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
    // Shifts the count onto DelayAfter's scale: with free_ at 3, the third failure maps to 5 and
    // costs 2000 ms.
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
    // Equality makes this report once per burst: with 5 free failures the fifth returns 5 and the
    // sixth 0.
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

bool MOLoginBrake::WaitUntil(std::uint64_t notBefore, const std::atomic<bool>& stop, int fd)
{
    if (notBefore == 0)
        return !stop;
    hd::win32::ClockSleeper sleeper;
    for (;;) {
        if (stop)
            return false;
        if (fd >= 0) {
            pollfd peer{fd, POLLRDHUP, 0};
            // Unread input does not count as closing, since POLLIN is not asked for; a peer that
            // shut down only its sending side does count as gone.
            if (::poll(&peer, 1, 0) > 0 && (peer.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0)
                return false;
        }
        const auto remaining = hd::win32::RealTimeUntil(notBefore);
        if (remaining.count() <= 0)
            return true;
        // Slices of at most 50 ms bound how late a stop or a hang-up is noticed.
        std::this_thread::sleep_for(std::min<std::chrono::nanoseconds>(remaining, std::chrono::milliseconds(50)));
    }
}

// ---- MOBurstNote ----

bool MOBurstNote::Note()
{
    std::lock_guard<std::mutex> lock(mutex_);
    const std::uint64_t now = hd::win32::ClockNow();
    // any_ is needed because last_ starts at 0, which a clock still below kQuiet would take for a
    // recent refusal.
    const bool first = !any_ || now - last_ >= kQuiet;
    any_ = true;
    // Every refusal moves the mark, so refusals 50 seconds apart stay one burst however long it
    // lasts.
    last_ = now;
    inBurst_ = first ? 1 : inBurst_ + 1;
    return first;
}

bool MOBurstNote::Note(const std::string& key)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const std::uint64_t now = hd::win32::ClockNow();
    auto it = keyed_.find(key);
    if (it != keyed_.end()) {
        const bool first = now - it->second >= kQuiet;
        it->second = now;
        return first;
    }
    if (keyed_.size() >= kKeys) {
        for (auto old = keyed_.begin(); old != keyed_.end();)
            old = now - old->second >= kQuiet ? keyed_.erase(old) : std::next(old);
    }
    // A new key finds no place only when kKeys others were all refused within kQuiet.
    if (keyed_.size() < kKeys) {
        keyed_[key] = now;
        return true;
    }
    const bool first = !overflowAny_ || now - overflowLast_ >= kQuiet;
    overflowAny_ = true;
    overflowLast_ = now;
    return first;
}

std::uint64_t MOBurstNote::InBurst() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    // The count stays after the burst has ended, until the next Note without a key.
    return inBurst_;
}

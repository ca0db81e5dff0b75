/*
 * Keeps one clock reading in milliseconds that runs at a chosen multiple of real time or stands
 * still until it is stepped, and lets threads block on it. While running, the reading is computed
 * on demand from a real instant and the reading at that instant; while stopped, it is a stored
 * number. One mutex guards this state together with the record of blocked waits, so a test can
 * wait until threads are blocked, step to a deadline and see the woken threads move on. Functions
 * ending in Locked expect that mutex, which is not recursive, to be held.
 */
#include "platform/win32/Clock.h"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>

namespace hd::win32 {

namespace {

using Steady = std::chrono::steady_clock;

// How often a manual-mode waiter that cannot be notified looks at the clock.
constexpr auto kManualSlice = std::chrono::milliseconds(2);

// `changed` is notified when manual time moves and also when a wait begins or ends, so whoever
// waits on it must recheck its own condition after each wake.
struct ClockState {
    std::mutex mutex;
    std::condition_variable changed; // manual steps, for Sleep and ClockWaitUntil
    double scale = 1.0;
    bool manual = false;
    std::uint64_t manualNow = 0;
    Steady::time_point realOrigin;   // real instant at which the clock read `origin`
    std::uint64_t origin = 0;
    std::int64_t wallOffsetMs = 0;   // wall time in ms = clock reading + offset
    int sleepers = 0;
    // A multiset, because several waits may share a deadline and each takes out just its own
    // entry.
    std::multiset<std::uint64_t> deadlines; // of the blocked waits that have one
    std::uint64_t waitsBegun = 0; // every Sleep and timed wait that blocked, ever
    bool manualTaken = false;
};

double ScaleFromEnvironment()
{
    const char* text = std::getenv("HELMDECK_TIME_SCALE");
    if (!text || !*text)
        return 1.0;
    char* end = nullptr;
    const double v = std::strtod(text, &end);
    // The whole text must parse: "2.5" gives 2.5, while "10x" stops at the x and gives 1.
    if (end == text || *end != '\0' || !std::isfinite(v) || v <= 0.0)
        return 1.0;
    return v;
}

ClockState& State()
{
    // Never destroyed: threads that outlive main() may still read the clock.
    static ClockState* state = [] {
        auto* s = new ClockState;
        s->scale = ScaleFromEnvironment();
        s->realOrigin = Steady::now();
        s->origin = static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(s->realOrigin.time_since_epoch()).count());
        const auto wallMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count();
        // With a steady reading of 5000 and a wall time of 1700000000000 ms the offset is
        // 1699999995000; the system clock is not asked again.
        s->wallOffsetMs = static_cast<std::int64_t>(wallMs) - static_cast<std::int64_t>(s->origin);
        return s;
    }();
    return *state;
}

std::uint64_t NowLocked(const ClockState& s)
{
    if (s.manual)
        return s.manualNow;
    const double realMs =
        std::chrono::duration<double, std::milli>(Steady::now() - s.realOrigin).count();
    // Origin 5000, scale 4 and 250 real ms give 6000. Fractions of a millisecond are dropped.
    return s.origin + static_cast<std::uint64_t>(realMs * s.scale);
}

// Real time until the running (not manual) clock reaches deadline, from now;
// at least 1 ns. One block is capped at a day: the caller loops, and the scale
// may change meanwhile.
std::chrono::nanoseconds RealRemainingLocked(const ClockState& s, std::uint64_t now, std::uint64_t deadline)
{
    // Callers have checked that now is before deadline, so the unsigned subtraction cannot wrap.
    // 1000 clock ms at scale 4 are 250 real ms.
    const double remainingMs = static_cast<double>(deadline - now) / s.scale;
    const double cappedMs = remainingMs > 86400000.0 ? 86400000.0 : remainingMs;
    const auto ns = std::chrono::nanoseconds(static_cast<std::int64_t>(cappedMs * 1e6));
    // A very large scale can cut the time to 0 ns, which RealTimeUntil reserves for a deadline
    // that has passed.
    return ns.count() > 0 ? ns : std::chrono::nanoseconds(1);
}

void RebaseLocked(ClockState& s)
{
    // The reading must be taken while realOrigin is still the old one; the other order would lose
    // the time run since the last rebase.
    s.origin = NowLocked(s);
    s.realOrigin = Steady::now();
}

} // namespace

std::uint64_t ClockNow()
{
    ClockState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    return NowLocked(s);
}

std::time_t ClockWallTime()
{
    ClockState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    // A sum of -1500 ms becomes -((1500 + 999) / 1000) = -2 s, and -1000 ms stays -1 s.
    const std::int64_t ms = static_cast<std::int64_t>(NowLocked(s)) + s.wallOffsetMs;
    // Floor division, so that instants before 1970 round down as time_t does.
    return static_cast<std::time_t>(ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000));
}

double TimeScale()
{
    ClockState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.scale;
}

void SetTimeScale(double factor)
{
    ClockState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Fixes the time already run at the old factor. Without this the new factor would apply to it
    // too, and the reading would jump.
    RebaseLocked(s);
    s.scale = (std::isfinite(factor) && factor > 0.0) ? factor : 1.0;
}

bool ClockIsManual()
{
    ClockState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.manual;
}

std::chrono::nanoseconds RealTimeUntil(std::uint64_t deadline)
{
    ClockState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    const std::uint64_t now = NowLocked(s);
    if (now >= deadline)
        return std::chrono::nanoseconds(0);
    if (s.manual)
        return kManualSlice;
    return RealRemainingLocked(s, now, deadline);
}

// The caller's lock stays held while the clock mutex is taken inside, so code holding the clock
// mutex must not go on to take a caller's lock.
bool ClockWaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                    std::uint64_t deadline, const std::function<bool()>& pred)
{
    // Without a deadline the clock does not matter, so this wait neither polls nor counts as a
    // sleeper.
    if (deadline == std::numeric_limits<std::uint64_t>::max()) {
        cv.wait(lock, pred);
        return true;
    }
    std::optional<ClockSleeper> sleeper;
    while (!pred()) {
        const auto slice = RealTimeUntil(deadline);
        if (slice.count() == 0)
            return pred();
        // Created just before the first block and kept across slices: a wait satisfied at once is
        // not counted, and one that polls many times counts once.
        if (!sleeper)
            sleeper.emplace(deadline);
        // Advance cannot notify the caller's condition variable, so in manual mode the short slice
        // is what makes a step visible here.
        cv.wait_for(lock, slice);
    }
    return true;
}

ClockSleeper::ClockSleeper(std::uint64_t deadline) : deadline_(deadline)
{
    ClockState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    ++s.sleepers;
    ++s.waitsBegun;
    if (deadline_ != std::numeric_limits<std::uint64_t>::max())
        s.deadlines.insert(deadline_);
    s.changed.notify_all();
}

ClockSleeper::~ClockSleeper()
{
    ClockState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    --s.sleepers;
    // Erasing by iterator removes one entry; erasing by value would also drop equal deadlines of
    // other waits.
    if (deadline_ != std::numeric_limits<std::uint64_t>::max())
        s.deadlines.erase(s.deadlines.find(deadline_));
    s.changed.notify_all();
}

ManualClock::ManualClock()
{
    ClockState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.manualTaken)
        throw std::logic_error("only one ManualClock may be in force");
    s.manualTaken = true;
    // Read before `manual` is set, because from then on NowLocked returns manualNow itself.
    s.manualNow = NowLocked(s);
    s.manual = true;
}

ManualClock::~ManualClock()
{
    ClockState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    // The running clock starts again from the stopped reading, so real time spent in manual mode
    // is not added.
    s.origin = s.manualNow;
    s.realOrigin = Steady::now();
    s.manual = false;
    s.manualTaken = false;
    // Threads in Sleep block without a time limit in manual mode and must wake here to work out a
    // real one.
    s.changed.notify_all();
}

void ManualClock::Advance(std::uint64_t milliseconds)
{
    ClockState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.manualNow += milliseconds;
    // Wakes every thread in Sleep; those not yet due block again.
    s.changed.notify_all();
}

std::uint64_t ManualClock::Now() const { return ClockNow(); }

void ManualClock::SetWallTime(std::time_t seconds)
{
    ClockState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Only the offset changes, so deadlines keep their meaning: 100 s set at reading 5000 gives an
    // offset of 95000.
    s.wallOffsetMs = static_cast<std::int64_t>(seconds) * 1000 - static_cast<std::int64_t>(s.manualNow);
}

int ManualClock::Sleepers() const
{
    ClockState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.sleepers;
}

bool ManualClock::WaitForSleepers(int n, std::chrono::milliseconds timeout) const
{
    ClockState& s = State();
    std::unique_lock<std::mutex> lock(s.mutex);
    return s.changed.wait_for(lock, timeout, [&] { return s.sleepers >= n; });
}

std::uint64_t ManualClock::WaitsBegun() const
{
    ClockState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.waitsBegun;
}

bool ManualClock::WaitForWaitsBegun(std::uint64_t n, std::chrono::milliseconds timeout) const
{
    ClockState& s = State();
    std::unique_lock<std::mutex> lock(s.mutex);
    return s.changed.wait_for(lock, timeout, [&] { return s.waitsBegun >= n; });
}

std::uint64_t ManualClock::NextDeadline() const
{
    ClockState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.deadlines.empty() ? std::numeric_limits<std::uint64_t>::max() : *s.deadlines.begin();
}

int ManualClock::DueSleepers() const
{
    ClockState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    // A waiter removes its deadline only once it runs again and holds the mutex, so a thread that
    // is due but has not moved on still counts. Sorted order lets the scan stop at the first later
    // deadline.
    const std::uint64_t now = NowLocked(s);
    int due = 0;
    for (auto it = s.deadlines.begin(); it != s.deadlines.end() && *it <= now; ++it)
        ++due;
    return due;
}

} // namespace hd::win32

using namespace hd::win32;

// Wraps after 2^32 ms, about 49.7 days of clock time; unsigned differences stay right across one
// wrap.
DWORD GetTickCount() { return static_cast<DWORD>(ClockNow()); }

std::uint64_t GetTickCount64() { return ClockNow(); }

void Sleep(DWORD milliseconds)
{
    if (milliseconds == 0) {
        std::this_thread::yield();
        return;
    }
    ClockState& s = State();
    std::unique_lock<std::mutex> lock(s.mutex);
    // INFINITE gets the 64-bit maximum, since adding its 32-bit value would make an ordinary
    // deadline some 49.7 days ahead.
    const std::uint64_t deadline = milliseconds == INFINITE
        ? std::numeric_limits<std::uint64_t>::max()
        : NowLocked(s) + milliseconds;
    // Counted by hand, because the ClockSleeper constructor would lock the mutex already held
    // here.
    ++s.sleepers;
    ++s.waitsBegun;
    const bool timed = deadline != std::numeric_limits<std::uint64_t>::max();
    if (timed)
        s.deadlines.insert(deadline);
    s.changed.notify_all();
    for (;;) {
        const std::uint64_t now = NowLocked(s);
        if (now >= deadline)
            break;
        // A stopped clock moves only with a notification, so no time limit is needed.
        if (s.manual || deadline == std::numeric_limits<std::uint64_t>::max()) {
            s.changed.wait(lock);
        } else {
            s.changed.wait_for(lock, RealRemainingLocked(s, now, deadline));
        }
    }
    --s.sleepers;
    if (timed)
        s.deadlines.erase(s.deadlines.find(deadline));
    s.changed.notify_all();
}

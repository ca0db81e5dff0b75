/*
 * Finds the host name of a peer address and accepts it only if the name resolves back to that
 * address. Lookup tries the kept answers, then a look-up already pending, then what can be
 * answered at once, and only then a thread or a place in the queue. RunLookups publishes each
 * answer through the Pending record and goes on with the next queued address. The Shared state is
 * reference-counted, so threads may outlive the MOPeerNames object. Where both mutexes are needed,
 * the Shared one is taken before that of the process-wide thread list.
 */
#include "zqlink/remote/PeerNames.h"

#include "platform/net/Resolver.h"
#include "platform/net/Winsock.h"
#include "platform/win32/Clock.h"

#include <algorithm>
#include <cstring>
#include <list>
#include <system_error>
#include <thread>

namespace {

// The look-up threads of the whole process. Each is joined once it has done
// its work (by the next start of a look-up, or by AwaitLookups), so that a
// program that waits for them knows them ended whole, their thread's own end
// included. Never destroyed: the threads may outlive main().
struct LookupThreads {
    struct Thread {
        std::thread thread;
        // Set by the thread itself, under the mutex, as its last use of this record.
        bool done = false;
    };
    std::mutex mutex;
    std::condition_variable ended;
    // A list, because each thread keeps an iterator to its own record while others come and go.
    std::list<Thread> threads;

    // Under the mutex: the threads that have done their work, taken out to
    // be joined.
    std::list<Thread> TakeDoneLocked()
    {
        std::list<Thread> done;
        for (auto it = threads.begin(); it != threads.end();) {
            // Fetched before the splice, after which `it` belongs to the other list.
            auto next = std::next(it);
            if (it->done)
                done.splice(done.end(), threads, it);
            it = next;
        }
        return done;
    }
};

LookupThreads& AllLookups()
{
    static LookupThreads* threads = new LookupThreads;
    return *threads;
}

void Join(std::list<LookupThreads::Thread>& done)
{
    for (auto& t : done)
        if (t.thread.joinable())
            t.thread.join();
}

} // namespace

MOPeerNames::MOPeerNames() : shared_(std::make_shared<Shared>()) {}

// Threads under way hold their own reference to the Shared state, so destruction does not wait for
// them.
MOPeerNames::~MOPeerNames()
{
    // The look-ups under way end by themselves; none waiting starts.
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->closed = true;
    shared_->turns.clear();
    shared_->done.notify_all();
}

namespace {

// The reverse name of the address and whether it resolves back to it, from
// the two answers given.
template <class Reverse, class Forward>
bool Confirm(const std::string& dotted, Reverse reverse, Forward forward, MOPeerName& answer)
{
    // Returns true when the answer is final and false when the name service must be asked; after
    // false the answer may be half filled and is not to be used.
    answer = MOPeerName{};
    in_addr address{};
    if (inet_pton(AF_INET, dotted.c_str(), &address) != 1)
        return true;
    hd::net::HostEntry back;
    const int asked = reverse(address.s_addr, back);
    if (asked == hd::net::Resolver::kAskNameService)
        return false;
    if (asked != 0 || back.name.empty())
        return true;
    answer.name = back.name;
    // The owner of an address range can put any name in its reverse record, so the name counts as
    // unconfirmed until the forward look-up lists this address.
    answer.outcome = MOPeerName::kNotConfirmed;
    // A reverse record that reads as an address is no name.
    if (in_addr literal{}; inet_pton(AF_INET, answer.name.c_str(), &literal) == 1)
        return true;
    hd::net::HostEntry there;
    const int found = forward(answer.name, there);
    if (found == hd::net::Resolver::kAskNameService)
        return false;
    if (found == 0) {
        for (const std::uint32_t a : there.addresses) {
            if (a == address.s_addr) {
                answer.outcome = MOPeerName::kNamed;
                break;
            }
        }
    }
    return true;
}

} // namespace

MOPeerName MOPeerNames::Resolve(const std::string& dotted)
{
    // Both questions go to the same resolver, even if the current one is replaced in between. This
    // may block, so RunLookups calls it with no mutex held.
    const auto resolver = hd::net::CurrentResolver();
    MOPeerName answer;
    Confirm(
        dotted, [&](std::uint32_t a, hd::net::HostEntry& e) { return resolver->ByAddress(a, e); },
        [&](const std::string& name, hd::net::HostEntry& e) { return resolver->ByName(name, e); }, answer);
    return answer;
}

bool MOPeerNames::ResolveAtOnce(const std::string& dotted, MOPeerName& answer)
{
    const auto resolver = hd::net::CurrentResolver();
    return Confirm(
        dotted, [&](std::uint32_t a, hd::net::HostEntry& e) { return resolver->ByAddressAtOnce(a, e); },
        [&](const std::string& name, hd::net::HostEntry& e) { return resolver->ByNameAtOnce(name, e); }, answer);
}

void MOPeerNames::KeepLocked(Shared& shared, const std::string& dotted, const MOPeerName& answer)
{
    auto& kept = shared.kept;
    // Expired answers are purged only when the store is full. If it is still full afterwards, the
    // new answer is not kept and a later Lookup asks again.
    if (kept.size() >= kKept) {
        const std::uint64_t at = hd::win32::ClockNow();
        for (auto old = kept.begin(); old != kept.end();)
            old = at - old->second.at >= kKeep ? kept.erase(old) : std::next(old);
    }
    if (kept.size() < kKept)
        kept[dotted] = Kept{answer, hd::win32::ClockNow()};
}

// The caller holds the Shared mutex. False means that the system gave no thread and that nothing
// was left behind.
bool MOPeerNames::StartLookupLocked(const std::shared_ptr<Shared>& shared, const std::string& dotted)
{
    LookupThreads& all = AllLookups();
    std::unique_lock<std::mutex> hold(all.mutex);
    std::list<LookupThreads::Thread> done = all.TakeDoneLocked();
    // The record exists before the thread does, since the thread captures its iterator.
    const auto it = all.threads.emplace(all.threads.end());
    bool started = true;
    try {
        // It runs once the mutex is let go, and so finds its record whole.
        it->thread = std::thread([shared, first = dotted, &all, it]() mutable {
            RunLookups(std::move(shared), std::move(first));
            // The starter holds this mutex until it has stored the thread object, so done cannot
            // be set on a half-made record. RunLookups has already dropped its reference to the
            // Shared state by now.
            std::lock_guard<std::mutex> ending(all.mutex);
            it->done = true;
            all.ended.notify_all();
        });
    } catch (const std::system_error&) {
        // A record without a thread would never become done, and AwaitLookups would wait for it in
        // vain.
        all.threads.erase(it);
        started = false;
    }
    hold.unlock();
    // These threads are past RunLookups and need neither mutex any more, so joining them under the
    // caller's Shared mutex cannot deadlock.
    Join(done);
    if (!started)
        return false;
    // The new thread may already be running, but it lowers this count only under the Shared mutex,
    // which the caller still holds.
    ++shared->running;
    return true;
}

void MOPeerNames::RunLookups(std::shared_ptr<Shared> shared, std::string dotted)
{
    for (;;) {
        const MOPeerName answer = Resolve(dotted);
        std::unique_lock<std::mutex> lock(shared->mutex);
        if (auto it = shared->pending.find(dotted); it != shared->pending.end()) {
            it->second->answer = answer;
            it->second->done = true;
            // Waiters hold the Pending record by shared pointer, so they can still read the answer
            // after it leaves the map.
            shared->pending.erase(it);
        }
        if (!shared->closed)
            KeepLocked(*shared, dotted, answer);
        // All addresses share one condition, so everyone is woken and checks its own record.
        shared->done.notify_all();
        // The next address waiting its turn, if anyone still waits for it.
        dotted.clear();
        while (!shared->turns.empty() && dotted.empty()) {
            std::string next = std::move(shared->turns.front());
            shared->turns.pop_front();
            if (auto it = shared->pending.find(next); it != shared->pending.end()) {
                it->second->started = true;
                dotted = std::move(next);
            }
        }
        if (dotted.empty()) {
            // Lowered under the same lock that found the queue empty; otherwise Lookup could queue
            // an address behind a thread that is about to leave, and nobody would take it.
            --shared->running;
            return;
        }
    }
}

bool MOPeerNames::AwaitLookups(std::chrono::milliseconds limit)
{
    LookupThreads& all = AllLookups();
    std::unique_lock<std::mutex> hold(all.mutex);
    const auto allDone = [&] {
        return std::all_of(all.threads.begin(), all.threads.end(), [](const auto& t) { return t.done; });
    };
    // Covers the threads of every MOPeerNames object in the process; with none left it returns at
    // once.
    if (!all.ended.wait_for(hold, limit, allDone))
        return false;
    std::list<LookupThreads::Thread> done = all.TakeDoneLocked();
    hold.unlock();
    Join(done);
    return true;
}

bool MOPeerNames::IsKept(const std::string& dotted)
{
    std::lock_guard<std::mutex> lock(shared_->mutex);
    auto kept = shared_->kept.find(dotted);
    return kept != shared_->kept.end() && hd::win32::ClockNow() - kept->second.at < kKeep;
}

void MOPeerNames::Forget()
{
    std::lock_guard<std::mutex> lock(shared_->mutex);
    // Look-ups under way are not affected and will still store their answers.
    shared_->kept.clear();
}

void MOPeerNames::Wake()
{
    std::lock_guard<std::mutex> lock(shared_->mutex);
    // Lets waiters notice a stop or dropped flag at once instead of at the end of their slice.
    shared_->done.notify_all();
}

std::size_t MOPeerNames::Running()
{
    std::lock_guard<std::mutex> lock(shared_->mutex);
    return shared_->running;
}

MOPeerName MOPeerNames::Lookup(const std::string& dotted, const std::atomic<bool>& stop,
                               const std::atomic<bool>* dropped)
{
    Shared& shared = *shared_;
    std::unique_lock<std::mutex> lock(shared.mutex);
    const std::uint64_t now = hd::win32::ClockNow();
    if (auto kept = shared.kept.find(dotted); kept != shared.kept.end()) {
        if (now - kept->second.at < kKeep)
            return kept->second.answer;
        // An expired answer is dropped here and asked for anew, never returned.
        shared.kept.erase(kept);
    }
    std::shared_ptr<Pending> pending;
    if (auto running = shared.pending.find(dotted); running != shared.pending.end()) {
        pending = running->second;
    } else {
        // What the machine knows itself needs no thread, nor waits for one.
        lock.unlock();
        MOPeerName known;
        const bool atOnce = ResolveAtOnce(dotted, known);
        lock.lock();
        if (atOnce) {
            KeepLocked(shared, dotted, known);
            return known;
        }
        // Checked again because another caller may have started the same address while the mutex
        // was let go.
        if (auto running = shared.pending.find(dotted); running != shared.pending.end()) {
            pending = running->second;
        } else {
            pending = std::make_shared<Pending>();
            shared.pending[dotted] = pending;
            if (shared.running < kMaxLookups) {
                pending->started = StartLookupLocked(shared_, dotted);
                if (!pending->started) {
                    // No thread will fill this record, so later callers must not find it and wait
                    // on it. None has joined it yet, as the mutex was held throughout.
                    shared.pending.erase(dotted);
                    MOPeerName none;
                    none.outcome = MOPeerName::kNoThread;
                    return none;
                }
            } else {
                shared.turns.push_back(dotted); // its turn comes when a look-up ends
            }
        }
    }
    ++pending->waiters;
    // Polled for `stop` in slices: a server that stops sets no condition here.
    const auto ended = [&] { return stop.load() || (dropped && dropped->load()); };
    // Counted from the entry into Lookup, so the attempt at once and the wait for a turn use up
    // the same limit.
    const std::uint64_t deadline = now + lookupTime_.load();
    for (;;) {
        const std::uint64_t slice = std::min<std::uint64_t>(deadline, hd::win32::ClockNow() + 200);
        if (hd::win32::ClockWaitUntil(shared.done, lock, slice, [&] { return pending->done || ended(); }))
            break;
        if (hd::win32::ClockNow() >= deadline)
            break;
    }
    --pending->waiters;
    // An answer that has arrived wins over a stop or a deadline reached at the same moment.
    if (pending->done)
        return pending->answer;
    // A look-up that has started stays pending even without waiters: later callers can join it,
    // and its answer is kept for them.
    if (!pending->started && pending->waiters == 0) {
        // Nobody waits for it any more: it is not made.
        if (auto it = shared.pending.find(dotted); it != shared.pending.end() && it->second == pending)
            shared.pending.erase(it);
        shared.turns.erase(std::remove(shared.turns.begin(), shared.turns.end(), dotted), shared.turns.end());
    }
    MOPeerName answer;
    answer.outcome = ended() ? MOPeerName::kStopped : MOPeerName::kTimedOut;
    return answer;
}

std::string PeerNameProblem(const MOPeerName& name, DWORD lookupTime)
{
    switch (name.outcome) {
    case MOPeerName::kNamed:
        return std::string();
    case MOPeerName::kNoName:
        return "the address has no host name";
    case MOPeerName::kNotConfirmed:
        return "its reverse name \"" + name.name + "\" does not resolve to that address";
    case MOPeerName::kTimedOut:
        // Whole seconds, rounded down: 2500 ms reads as 2. The caller passes the limit that
        // applied to the look-up.
        return "the look-up of its name gave no answer within " + std::to_string(lookupTime / 1000) + " seconds";
    case MOPeerName::kNoThread:
        return "no thread could be made to look up its name";
    case MOPeerName::kStopped:
        break;
    }
    return "the server stops";
}

#pragma once
// The name of a connecting peer, as admission by the client list needs it:
// the name its address resolves to, kept only when that name resolves back to
// the same address (a reverse record alone, which whoever holds the address's
// reverse zone writes as he likes, names nobody). What the machine knows
// itself (its hosts files) is answered at once; a look-up that needs the name
// service runs on a thread of its own, one per address at a time: every
// connection from that address waits for the same one, and none waits longer
// than the look-up time of the process clock. At most kMaxLookups run at
// once; the others wait their turn, and a look-up nobody waits for any more
// is not made. A look-up whose thread cannot be made answers kNoThread.
// Answers are kept for a while, so that a peer that connects again is
// decided at once. The look-ups in flight are never waited for: a stop
// leaves them to end by themselves, holding nothing of the servers'. A
// program must not end while one runs, though (the name service's answer
// may come while the program's static objects are taken down, and the
// look-up still reads the data root's hosts file): AwaitLookups tells it
// when none runs any more. The servers of the agent each keep one.
#include "platform/win32/WinTypes.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

struct MOPeerName {
    enum Outcome {
        kNamed,        // `name` resolves to the address
        kNoName,       // the address has no name
        kNotConfirmed, // `name` (the reverse record's) does not resolve to the address
        kTimedOut,     // no answer within the look-up time
        kStopped,      // the server stops
        kNoThread,     // no thread could be made for the look-up
    };
    Outcome outcome = kNoName;
    std::string name;
};

class MOPeerNames {
public:
    static constexpr DWORD kLookupTime = 10000;
    static constexpr DWORD kKeep = 60000;
    static constexpr std::size_t kKept = 4096;
    static constexpr std::size_t kMaxLookups = 32;

    MOPeerNames();
    // Waits for none of the look-ups still running: they end by themselves.
    ~MOPeerNames();
    MOPeerNames(const MOPeerNames&) = delete;
    MOPeerNames& operator=(const MOPeerNames&) = delete;

    // The name of `dotted`: a kept answer at once, else the answer of the
    // running (or a new) look-up of that address, waited for at most the
    // look-up time or until `stop` (or `dropped`, the caller's own) is set;
    // either answers kStopped, and the look-up goes on for the next caller.
    MOPeerName Lookup(const std::string& dotted, const std::atomic<bool>& stop,
                      const std::atomic<bool>* dropped = nullptr);
    // Ends the waits whose `dropped` was set.
    void Wake();
    // Whether an answer for `dotted` is kept (a look-up would answer at once).
    bool IsKept(const std::string& dotted);
    // The look-up time (process clock milliseconds).
    void SetLookupTime(DWORD milliseconds) { lookupTime_ = milliseconds; }
    DWORD GetLookupTime() const { return lookupTime_; }
    // Forgets the kept answers.
    void Forget();
    // Look-ups running now, on threads of their own.
    std::size_t Running();
    // Waits (real time, at most `limit`) until every look-up thread of any
    // MOPeerNames of the process has ended (joined, its thread's own end
    // included); false when one still runs.
    static bool AwaitLookups(std::chrono::milliseconds limit);

    // The look-up itself, as the threads make it: the reverse name, then
    // that name's own addresses.
    static MOPeerName Resolve(const std::string& dotted);
    // The same from what the machine knows itself; false when only the
    // name service could tell.
    static bool ResolveAtOnce(const std::string& dotted, MOPeerName& answer);

private:
    struct Pending {
        bool done = false;
        bool started = false;  // its look-up runs (else it waits its turn)
        unsigned waiters = 0;
        MOPeerName answer;
    };
    struct Kept {
        MOPeerName answer;
        std::uint64_t at = 0;
    };
    // What the look-up threads share with the object: it lives as long as
    // the last of them.
    struct Shared {
        std::mutex mutex;
        std::condition_variable done;
        std::map<std::string, std::shared_ptr<Pending>> pending;
        std::deque<std::string> turns; // addresses waiting for a look-up thread
        std::map<std::string, Kept> kept;
        std::size_t running = 0;
        bool closed = false;
    };
    // Under the mutex.
    static void KeepLocked(Shared& shared, const std::string& dotted, const MOPeerName& answer);
    // A thread for the look-up of `dotted`, which goes on with the turns
    // waiting after it; false when none could be made.
    static bool StartLookupLocked(const std::shared_ptr<Shared>& shared, const std::string& dotted);
    // A look-up thread's work: `dotted`, then the turns waiting after it.
    static void RunLookups(std::shared_ptr<Shared> shared, std::string dotted);

    std::shared_ptr<Shared> shared_;
    std::atomic<DWORD> lookupTime_{kLookupTime};
};

// A text for the log of why a peer's name did not admit it (empty when it was named).
std::string PeerNameProblem(const MOPeerName& name, DWORD lookupTime);

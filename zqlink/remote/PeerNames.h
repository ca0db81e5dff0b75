#pragma once
// The name of a connecting peer, as admission by the client list needs it:
// the name its address resolves to, kept only when that name resolves back to
// the same address (a reverse record alone, which whoever holds the address's
// reverse zone writes as he likes, names nobody). One look-up per address at
// a time, on a thread of its own: every connection from that address waits
// for the same one, and none waits longer than the look-up time of the
// process clock. Answers are kept for a while, so that a peer that connects
// again is decided at once. The servers of the agent each keep one.
#include "platform/win32/WinTypes.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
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
    };
    Outcome outcome = kNoName;
    std::string name;
};

class MOPeerNames {
public:
    static constexpr DWORD kLookupTime = 10000;
    static constexpr DWORD kKeep = 60000;
    static constexpr std::size_t kKept = 4096;

    MOPeerNames() = default;
    // Waits for the look-ups still running.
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

    // The look-up itself, as the threads make it: the reverse name, then
    // that name's own addresses.
    static MOPeerName Resolve(const std::string& dotted);

private:
    struct Pending {
        bool done = false;
        MOPeerName answer;
    };
    struct Kept {
        MOPeerName answer;
        std::uint64_t at = 0;
    };

    void JoinEnded(bool all);

    std::mutex mutex_;
    std::condition_variable done_;
    std::map<std::string, std::shared_ptr<Pending>> pending_;
    std::map<std::string, Kept> kept_;
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> ended;
    };
    std::list<Worker> workers_;
    std::atomic<DWORD> lookupTime_{kLookupTime};
};

// A text for the log of why a peer's name did not admit it (empty when it was named).
std::string PeerNameProblem(const MOPeerName& name, DWORD lookupTime);

#pragma once
// What one peer may take of a service that every client reaches: connection
// slots per peer address below the service's own limit, a brake on wrong
// logins per peer address, and a note that lets a refusal be logged once per
// burst. The object server and the agent's text servers use them alike; the
// times are milliseconds of the process clock.
#include "platform/win32/WinTypes.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

// Connection slots: at most `total` connections, of which at most `perPeer`
// from one address.
class MOPeerSlots {
public:
    MOPeerSlots(std::size_t total, std::size_t perPeer) : total_(total), perPeer_(perPeer) {}

    void SetTotal(std::size_t total);
    void SetPerPeer(std::size_t perPeer);
    // Takes a slot for a connection from `address`; false when the limit or
    // the address's share is used up.
    bool Take(const std::string& address);
    void Give(const std::string& address);
    std::size_t Count() const;
    std::size_t CountOf(const std::string& address) const;
    std::size_t Total() const;
    std::size_t PerPeer() const;

private:
    mutable std::mutex mutex_;
    std::size_t total_;
    std::size_t perPeer_;
    std::size_t count_ = 0;
    std::map<std::string, std::size_t> byPeer_;
};

// Wrong logins per peer address. The first few cost nothing; from then on
// every login attempt from that address (right or wrong) is answered only
// after a delay that doubles with each further failure up to kMaxDelay. The
// delay is counted from each attempt's own arrival: attempts that overlap
// (several connections) wait side by side, never one behind the other, so no
// attempt waits longer than kMaxDelay. A right login, or kForget without a
// failure, ends the address's burst. Other addresses are never held up.
class MOLoginBrake {
public:
    static constexpr unsigned kFreeFailures = 5;
    static constexpr DWORD kFirstDelay = 2000;
    static constexpr DWORD kMaxDelay = 32000;
    static constexpr DWORD kForget = 15 * 60 * 1000;

    // The point of the process clock before which an attempt from `address`
    // may not be answered; 0 when it is answered at once.
    std::uint64_t AnswerNotBefore(const std::string& address);
    // A wrong password from `address`. Returns the failure count when this
    // one puts the brake on (the burst's line for the log is due), else 0.
    unsigned Failed(const std::string& address);
    void Succeeded(const std::string& address);
    // The failures counted for `address` now.
    unsigned FailuresOf(const std::string& address);
    // How many failures cost nothing (kFreeFailures unless set).
    void SetFreeFailures(unsigned count);

    // The delay before answering after `failures` wrong logins.
    static DWORD DelayAfter(unsigned failures);
    // Waits on the process clock until `notBefore`; false when `stop` was
    // set meanwhile.
    static bool WaitUntil(std::uint64_t notBefore, const std::atomic<bool>& stop);

private:
    struct Record {
        unsigned failures = 0;
        std::uint64_t lastFailure = 0;
    };
    // The address's record, forgotten when its last failure is old.
    Record& RecordOf(const std::string& address, std::uint64_t now);

    std::mutex mutex_;
    std::map<std::string, Record> records_;
    unsigned free_ = kFreeFailures;
};

// Refusals of one kind, logged once per burst: Note answers true for the
// first refusal after kQuiet without one.
class MOBurstNote {
public:
    static constexpr DWORD kQuiet = 60000;
    bool Note();
    // Refusals noted since the start of the running burst.
    std::uint64_t InBurst() const;

private:
    mutable std::mutex mutex_;
    bool any_ = false;
    std::uint64_t last_ = 0;
    std::uint64_t inBurst_ = 0;
};

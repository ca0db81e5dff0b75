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
#include <vector>

// Connection slots: at most `total` connections, of which at most `perPeer`
// from one address. Each slot is held by one connection (the server's key of
// it), which tells when it is busy with a request and when it was last.
class MOPeerSlots {
public:
    using Key = std::uintptr_t;

    MOPeerSlots(std::size_t total, std::size_t perPeer) : total_(total), perPeer_(perPeer) {}

    void SetTotal(std::size_t total);
    void SetPerPeer(std::size_t perPeer);
    // Takes a slot for the connection `key` from `address`; false when the
    // limit or the address's share is used up.
    bool Take(const std::string& address, Key key);
    // Gives the connection's slot back; false when it held none.
    bool Give(Key key);
    // A request being served (busy) or done (the connection idle from now).
    // False when the connection holds no slot (any more): a connection that
    // gave way for another between its request's arrival and this call is
    // closed, and its request is not to be run.
    bool SetBusy(Key key, bool busy);
    // The connection waits (for the login brake): it counts as idle longest
    // of all, the first to give way, until SetBusy.
    void SetWaiting(Key key);
    // When the service is full and `address` holds fewer than its fair share
    // (the slots over the addresses holding any, itself counted), the
    // connection to close for it: among the addresses holding the most, the
    // one idle longest (never a busy one). Its slot is given back here. 0 when
    // no room is to be made. With `amongEquals` room is made also when the
    // addresses holding the most hold just one more than `address` (so that a
    // newcomer takes a place among many addresses holding one each).
    Key MakeRoom(const std::string& address, bool amongEquals = false);
    // The keys of the connections that are not busy.
    std::vector<Key> IdleKeys() const;
    std::size_t Count() const;
    std::size_t CountOf(const std::string& address) const;
    std::size_t Total() const;
    std::size_t PerPeer() const;

private:
    struct Holder {
        std::string address;
        bool busy = false;
        std::uint64_t since = 0; // the process clock when last busy
        std::uint64_t order = 0; // of the takes and ends of requests: ties within one millisecond
    };

    mutable std::mutex mutex_;
    std::size_t total_;
    std::size_t perPeer_;
    std::map<Key, Holder> holders_;
    std::map<std::string, std::size_t> byPeer_;
    std::uint64_t nextOrder_ = 0;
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
    // set meanwhile, or when the peer of the connection `fd` (when one is
    // given) has closed it: a guess whose guesser has gone holds nothing.
    static bool WaitUntil(std::uint64_t notBefore, const std::atomic<bool>& stop, int fd = -1);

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
// first refusal after kQuiet without one; with a key (the peer's address),
// for the first of that key. Keys are kept up to kKeys; beyond them, the
// refusals of new keys belong to one burst of their own.
class MOBurstNote {
public:
    static constexpr DWORD kQuiet = 60000;
    static constexpr std::size_t kKeys = 1024;
    bool Note();
    bool Note(const std::string& key);
    // Refusals noted since the start of the running burst (without a key).
    std::uint64_t InBurst() const;

private:
    mutable std::mutex mutex_;
    bool any_ = false;
    std::uint64_t last_ = 0;
    std::uint64_t inBurst_ = 0;
    std::map<std::string, std::uint64_t> keyed_; // each key's last refusal
    bool overflowAny_ = false;
    std::uint64_t overflowLast_ = 0;
};

#pragma once
// The client side's password cache: one reference-counted entry per managed
// host (shared by the holders of that host), which stays usable for "maxPwAge"
// seconds (default 3600) after its last use.
//
// Times are seconds of the process clock's wall time and are compared in 64
// bits. An entry may be touched from several threads (the process-wide
// security-mode entry is); every operation takes the entry's own lock.
#include "foundation/FNCString.h"

#include <atomic>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <string>

class PasswordCacheEntry {
public:
    static constexpr std::uint32_t kDefaultMaxAge = 3600;
    // A password may still be used this long after it was last fresh.
    static constexpr std::uint32_t kGraceSeconds = 10;

    // Invalid, never stamped, no password.
    PasswordCacheEntry();
    // Valid, stamped now.
    explicit PasswordCacheEntry(const char* password);
    PasswordCacheEntry(const PasswordCacheEntry&) = delete;
    PasswordCacheEntry& operator=(const PasswordCacheEntry&) = delete;

    std::uint32_t AddRef();
    // Deletes the entry when the count drops to 0; returns the new count.
    std::uint32_t Release();
    std::uint32_t RefCount() const { return references_.load(); }

    // The valid flag after re-checking it: it stays set only while now is
    // earlier than the stamp plus the max age.
    bool IsFresh();
    // Within max age + 10 seconds of the stamp: valid again, stamped now and the
    // password returned; later: invalid and an empty text.
    FNCString TouchAndGet();
    // New password, valid, stamped now.
    void Set(const char* password);
    void SetValid(bool valid);
    bool IsValid() const;

    std::uint32_t MaxAge() const { return maxAge_; }
    std::time_t Stamp() const;

private:
    ~PasswordCacheEntry() = default;

    mutable std::mutex mutex_;
    bool valid_ = false;
    std::time_t stamp_ = 0;
    std::atomic<std::uint32_t> references_{0};
    std::uint32_t maxAge_ = kDefaultMaxAge;
    std::string password_;
};

// The "maxPwAge" value of the registry, or 3600 when it is absent.
std::uint32_t ReadMaxPasswordAge();

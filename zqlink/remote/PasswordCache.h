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

#include "zqlink/model/MOStatus.h"

// The holder of one host's password: the password provider of the login
// exchange. The connection manager's handler derives from it and asks the user;
// the holder itself reads the per-host password store.
class HostCredential {
public:
    HostCredential();
    explicit HostCredential(const FNCString& hostName);
    // Takes a reference on the entry.
    HostCredential(const FNCString& hostName, PasswordCacheEntry* entry);
    virtual ~HostCredential();
    HostCredential(const HostCredential&) = delete;
    HostCredential& operator=(const HostCredential&) = delete;

    // The host's cache entry, or null with a status. Here: the store's password
    // (ReadCommPassword with a status).
    virtual PasswordCacheEntry* GetPassword(MOStatusHandle& status);
    // Asks for the password anew; 1 when there is one. Here: none.
    virtual int AskPassword();
    virtual FNCString GetHostName() const;
    // Releases the held entry and holds `entry` with a reference of its own.
    virtual void ShareCacheEntry(PasswordCacheEntry* entry);
    virtual void SetHostName(const FNCString& name);
    // Non-zero when the login is to be tried again after the refusal in
    // `status`. Here: forgets a refused password (CheckAuthFailure) and gives up.
    virtual int HandleAuthException(MOStatusHandle& status);
    // Clears the valid flag of the held entry; returns the entry.
    virtual PasswordCacheEntry* InvalidatePassword();

    // The held entry when it is fresh; else the password stored for the host
    // (CommSecurity) put into the held entry or a new one. Null when the store
    // has none; the variant with a status then reports (7, 7).
    PasswordCacheEntry* ReadCommPassword();
    PasswordCacheEntry* ReadCommPassword(MOStatusHandle& status);
    // Clears the entry's valid flag when the status is a refused passkey (7, 6).
    void CheckAuthFailure(const MOStatusHandle& status);

    PasswordCacheEntry* GetCacheEntry() const { return entry_; }

private:
    PasswordCacheEntry* entry_ = nullptr;
    FNCString hostName_;
};

// Codes of the authorization refusals (category 7).
enum MOAuthorizationCode {
    kMOAuthUnknownHost = 1,     // the peer's name matches no client-list entry
    kMOAuthNoHostName = 2,      // the peer's address has no host name
    kMOAuthNoAnswer = 3,        // the request holds no login answer
    kMOAuthBadAnswerKind = 4,   // the answer is of another kind
    kMOAuthForbidden = 5,       // the client-list flag forbids it
    kMOAuthWrongPasskey = 6,    // the answer does not match
    kMOAuthNoPassword = 7,      // no password to give
};

// Stores a host's password in the per-host store (tests and set-up tools).
bool WriteCommPassword(const char* hostName, const char* password);

/*
 * Keeps a host's communication password in memory between uses, backed by a registry value named
 * after the host. A credential returns its entry while that is fresh, and otherwise reads the
 * registry and refills it. Entries are reference counted, so several credentials can share one and
 * see the same password, stamp and validity. An authorization failure for a wrong passkey marks
 * the entry invalid, which sends the next read back to the registry.
 */
#include "zqlink/remote/PasswordCache.h"

#include "platform/registry/Registry.h"
#include "platform/win32/Clock.h"

namespace {

constexpr const char* kPasswordAgeKey = "Software\\Tavimor\\Strovix\\Helmdeck";

std::time_t Now()
{
    return hd::win32::ClockWallTime();
}

} // namespace

// The default age stands when the key can't be opened, the value is missing, or its size isn't
// four bytes. Entries call this once, when constructed, so a changed setting reaches only entries
// made later.
std::uint32_t ReadMaxPasswordAge()
{
    std::uint32_t age = PasswordCacheEntry::kDefaultMaxAge;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kPasswordAgeKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return age;
    DWORD value = 0;
    DWORD size = sizeof value;
    DWORD type = 0;
    if (RegQueryValueExA(key, "maxPwAge", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) == ERROR_SUCCESS &&
        size == sizeof value)
        age = value;
    RegCloseKey(key);
    return age;
}

PasswordCacheEntry::PasswordCacheEntry() : maxAge_(ReadMaxPasswordAge()) {}

PasswordCacheEntry::PasswordCacheEntry(const char* password)
    : valid_(true), stamp_(Now()), maxAge_(ReadMaxPasswordAge()), password_(password ? password : "")
{
}

std::uint32_t PasswordCacheEntry::AddRef()
{
    return ++references_;
}

std::uint32_t PasswordCacheEntry::Release()
{
    // An entry that nobody referenced goes with its first release.
    std::uint32_t current = references_.load();
    // A failed exchange reloads the current count and the loop tries again. Zero is never
    // decremented, so the unsigned count can't wrap round.
    while (current != 0 && !references_.compare_exchange_weak(current, current - 1)) {
    }
    // Worked out from the value this call replaced; reading the counter again could pick up
    // another thread's change.
    const std::uint32_t count = current == 0 ? 0 : current - 1;
    if (count == 0)
        delete this;
    return count;
}

bool PasswordCacheEntry::IsFresh()
{
    std::lock_guard<std::mutex> lock(mutex_);
    // The age limit itself is already stale: with stamp 1000 and a maximum age of 60, 1059 is
    // fresh and 1060 is not. The sum is done in 64 bits so that a large age can't overflow it.
    if (valid_ && !(static_cast<std::int64_t>(Now()) < static_cast<std::int64_t>(stamp_) + maxAge_))
        valid_ = false;
    return valid_;
}

FNCString PasswordCacheEntry::TouchAndGet()
{
    std::string password;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const std::int64_t now = Now();
        // Judged by the stamp alone, with the grace time added to the age. Each successful call
        // restarts the period; past it the caller gets an empty string.
        if (now < static_cast<std::int64_t>(stamp_) + maxAge_ + kGraceSeconds) {
            valid_ = true;
            stamp_ = static_cast<std::time_t>(now);
            password = password_;
        } else {
            valid_ = false;
        }
    }
    return FNCString(password.data(), password.size());
}

void PasswordCacheEntry::Set(const char* password)
{
    std::lock_guard<std::mutex> lock(mutex_);
    password_ = password ? password : "";
    valid_ = true;
    stamp_ = Now();
}

void PasswordCacheEntry::SetValid(bool valid)
{
    std::lock_guard<std::mutex> lock(mutex_);
    valid_ = valid;
}

bool PasswordCacheEntry::IsValid() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return valid_;
}

std::time_t PasswordCacheEntry::Stamp() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return stamp_;
}

// ---- HostCredential ----

namespace {

constexpr const char* kCommSecurityKey = "SYSTEM\\CurrentControlSet\\Services\\QELM\\CommSecurity";
constexpr DWORD kPasswordBuffer = 32;

} // namespace

HostCredential::HostCredential() = default;

HostCredential::HostCredential(const FNCString& hostName) : hostName_(hostName) {}

HostCredential::HostCredential(const FNCString& hostName, PasswordCacheEntry* entry) : hostName_(hostName)
{
    ShareCacheEntry(entry);
}

HostCredential::~HostCredential()
{
    if (entry_)
        entry_->Release();
}

PasswordCacheEntry* HostCredential::GetPassword(MOStatusHandle& status)
{
    return ReadCommPassword(status);
}

int HostCredential::AskPassword()
{
    return 0;
}

FNCString HostCredential::GetHostName() const
{
    return hostName_;
}

void HostCredential::ShareCacheEntry(PasswordCacheEntry* entry)
{
    // The new reference is taken before the old one is dropped: if both are the same entry with a
    // count of 1, it goes to 2 and back to 1, where the other order would delete it.
    if (entry)
        entry->AddRef();
    if (entry_)
        entry_->Release();
    entry_ = entry;
}

void HostCredential::SetHostName(const FNCString& name)
{
    hostName_ = name;
}

int HostCredential::HandleAuthException(MOStatusHandle& status)
{
    CheckAuthFailure(status);
    return 0;
}

PasswordCacheEntry* HostCredential::InvalidatePassword()
{
    if (entry_)
        entry_->SetValid(false);
    return entry_;
}

// The pointer returned is borrowed: no reference is added for the caller, and null means the
// registry gave no password.
PasswordCacheEntry* HostCredential::ReadCommPassword()
{
    if (entry_ && entry_->IsFresh())
        return entry_;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kCommSecurityKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return nullptr;
    char buffer[kPasswordBuffer] = {};
    // In, the buffer's capacity; out, the bytes read. A value over 32 bytes, terminator included,
    // fails the query, so 31 characters is the longest password read.
    DWORD size = kPasswordBuffer;
    DWORD type = 0;
    const LONG rc = RegQueryValueExA(key, hostName_.Data(), nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS)
        return nullptr;
    // The text ends after the bytes read, and within the buffer.
    buffer[size < kPasswordBuffer ? size : kPasswordBuffer - 1] = '\0';
    if (!entry_) {
        entry_ = new PasswordCacheEntry(buffer);
        entry_->AddRef();
    } else {
        // Refilled in place, so credentials sharing the entry get the new password too.
        entry_->Set(buffer);
    }
    return entry_;
}

PasswordCacheEntry* HostCredential::ReadCommPassword(MOStatusHandle& status)
{
    PasswordCacheEntry* entry = ReadCommPassword();
    if (!entry)
        status.Set(new MOStatus(kMOStatusAuthorization, kMOAuthNoPassword));
    return entry;
}

void HostCredential::CheckAuthFailure(const MOStatusHandle& status)
{
    if (status.HasError() && status.Get()->GetCategory() == kMOStatusAuthorization &&
        status.Get()->GetCode() == kMOAuthWrongPasskey && entry_)
        entry_->SetValid(false);
}

// Cached entries aren't touched: a credential holding a fresh one returns the old password until
// it expires or is invalidated.
bool WriteCommPassword(const char* hostName, const char* password)
{
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, kCommSecurityKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return false;
    const std::string text = password ? password : "";
    // The size counts the terminator, so "abc" is stored as 4 bytes.
    const LONG rc = RegSetValueExA(key, hostName, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                                   static_cast<DWORD>(text.size() + 1));
    RegCloseKey(key);
    return rc == ERROR_SUCCESS;
}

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
    while (current != 0 && !references_.compare_exchange_weak(current, current - 1)) {
    }
    const std::uint32_t count = current == 0 ? 0 : current - 1;
    if (count == 0)
        delete this;
    return count;
}

bool PasswordCacheEntry::IsFresh()
{
    std::lock_guard<std::mutex> lock(mutex_);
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

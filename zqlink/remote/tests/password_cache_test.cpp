/*
 * Checks how long a cached password counts as fresh, how long it can still be used, and how its
 * entry is shared by reference count. The timed tests store a maximum age in the registry, create
 * an entry under a manual clock and move that clock by milliseconds, so no test really waits.
 */
#include "zqlink/remote/PasswordCache.h"

#include "platform/registry/Registry.h"
#include "platform/win32/Clock.h"

#include <gtest/gtest.h>

namespace {

void SetMaxAge(DWORD seconds)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Tavimor\\Strovix\\Helmdeck", 0, nullptr, 0, KEY_WRITE,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(key, "maxPwAge", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&seconds), sizeof seconds),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

TEST(PasswordCache, DefaultMaxAge)
{
    auto* entry = new PasswordCacheEntry();
    // A new entry starts with a count of zero; this reference is the one the final Release gives
    // back, deleting the entry.
    entry->AddRef();
    EXPECT_EQ(entry->MaxAge(), 3600u);
    EXPECT_FALSE(entry->IsValid());
    EXPECT_FALSE(entry->IsFresh());
    entry->Release();
}

TEST(PasswordCache, FreshForMaxAgeAndUsableTenSecondsLonger)
{
    hd::win32::ManualClock clock;
    clock.SetWallTime(1000000);
    SetMaxAge(60);
    auto* entry = new PasswordCacheEntry("pw");
    entry->AddRef();
    EXPECT_EQ(entry->MaxAge(), 60u);
    clock.Advance(59000);
    EXPECT_TRUE(entry->IsFresh());
    clock.Advance(1000);
    EXPECT_FALSE(entry->IsFresh()) << "60 s after the last use";
    clock.Advance(9000);
    EXPECT_STREQ(entry->TouchAndGet().Data(), "pw") << "69 s: still within the grace";
    EXPECT_TRUE(entry->IsFresh()) << "the touch renewed the stamp";
    // Counted from the touch at 69 s, this reaches 60 + 10 s, where the grace is over: the entry
    // yields an empty string and turns invalid.
    clock.Advance(70000);
    EXPECT_STREQ(entry->TouchAndGet().Data(), "");
    EXPECT_FALSE(entry->IsValid());
    entry->Set("new");
    EXPECT_TRUE(entry->IsFresh());
    EXPECT_STREQ(entry->TouchAndGet().Data(), "new");
    entry->Release();
}

TEST(PasswordCache, LargeMaxAgeDoesNotOverflow)
{
    hd::win32::ManualClock clock;
    // In 32 bits, 2000000000 + 4294967295 would wrap to 1999999999, just before the current time,
    // and the new entry would seem expired.
    clock.SetWallTime(2000000000);
    SetMaxAge(0xFFFFFFFFu);
    auto* entry = new PasswordCacheEntry("pw");
    entry->AddRef();
    clock.Advance(1000u * 3600u * 24u * 365u);
    EXPECT_TRUE(entry->IsFresh());
    EXPECT_STREQ(entry->TouchAndGet().Data(), "pw");
    entry->Release();
}

TEST(PasswordCache, SharedEntryLivesUntilTheLastRelease)
{
    auto* entry = new PasswordCacheEntry("pw");
    EXPECT_EQ(entry->AddRef(), 1u);
    EXPECT_EQ(entry->AddRef(), 2u);
    EXPECT_EQ(entry->Release(), 1u);
    EXPECT_STREQ(entry->TouchAndGet().Data(), "pw");
    EXPECT_EQ(entry->Release(), 0u); // deleted here; ASan reports a leak or a double free
}

} // namespace

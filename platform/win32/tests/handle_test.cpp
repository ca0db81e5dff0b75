/*
 * Checks handle lifetime and the per-thread error code. A handle holds one reference to its object
 * and a typed lookup hands out another, so the object goes when the last of them does.
 */
#include "platform/win32/Handle.h"
#include "platform/win32/LastError.h"

#include <gtest/gtest.h>

#include <thread>

using namespace hd::win32;

namespace {
// The flag lives outside the object, so it can still be read after the destructor has run.
struct Probe : KernelObject {
    explicit Probe(bool* alive) : alive(alive) { *alive = true; }
    ~Probe() override { *alive = false; }
    bool* alive;
};
struct Other : KernelObject {};
} // namespace

TEST(Handle, ObjectLivesUntilItsHandleIsClosedAndAStaleHandleIsRefused)
{
    bool alive = false;
    HANDLE h = MakeHandle(std::make_shared<Probe>(&alive));
    ASSERT_NE(h, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_NE(HandleObject<Probe>(h), nullptr);
    EXPECT_EQ(HandleObject<Other>(h), nullptr) << "a handle of another kind";
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

    auto held = HandleObject<Probe>(h);
    EXPECT_TRUE(CloseHandle(h));
    EXPECT_TRUE(alive) << "a user that still holds the object keeps it";
    held.reset();
    EXPECT_FALSE(alive);

    // The failed lookup above already left ERROR_INVALID_HANDLE; clearing it proves that the
    // second close sets it.
    SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(CloseHandle(h));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(LookupHandle(h), nullptr);
}

TEST(LastError, IsPerThread)
{
    SetLastError(ERROR_MORE_DATA);
    DWORD seen = 12345;
    std::thread([&] { seen = GetLastError(); SetLastError(ERROR_FILE_NOT_FOUND); }).join();
    EXPECT_EQ(seen, ERROR_SUCCESS);
    EXPECT_EQ(GetLastError(), ERROR_MORE_DATA);
}

// The status library of a monitor-list entry: loaded by plain name from the
// program's folder only, asked for a status, and its last error.
#include "eventwarden/StatusLibrary.h"

#include "platform/win32/LastError.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

// Asks status libraries for a subsystem's status and then for the error of the failed call.
// GetSubsystemStatus returns a string the caller must delete, or null on failure; GetLastError
// then returns the code and fills in the text, so it is asked after the call it explains.
TEST(StatusLibrary, AMissingLibraryGivesCode2)
{
    CSubsystemStatusLibrary library("NoSuchStatus.dll");
    std::unique_ptr<std::string> status(library.GetSubsystemStatus("good", "Array A"));
    EXPECT_EQ(status, nullptr);
    // Starts non-empty to show that the text is overwritten even when there is no message.
    std::string text = "old";
    EXPECT_EQ(library.GetLastError(text), 2u);
    EXPECT_TRUE(text.empty());
    EXPECT_FALSE(library.Loaded());
}

TEST(StatusLibrary, StatusAndLastErrorFromTheLibrary)
{
    for (const char* name : {"wardenprobe.dll", "WARDENNOFREE.DLL"}) {
        CSubsystemStatusLibrary library(name);
        std::unique_ptr<std::string> status(library.GetSubsystemStatus("good", "Array A"));
        ASSERT_NE(status, nullptr) << name;
        EXPECT_EQ(*status, "00000000000");
        status.reset(library.GetSubsystemStatus("good", "Other"));
        ASSERT_NE(status, nullptr);
        EXPECT_EQ(*status, "10000002000");

        // Null is expected, so there is nothing to delete.
        EXPECT_EQ(library.GetSubsystemStatus("far", "Array A"), nullptr);
        std::string text;
        EXPECT_EQ(library.GetLastError(text), 404u) << name;
        EXPECT_EQ(text, "Host far not found");
    }
}

TEST(StatusLibrary, OnlyPlainNamesLoad)
{
    // Slashes, backslashes, a drive prefix, the parent folder and an empty name are all refused,
    // with the same code 2 as a missing file.
    for (const char* name : {"../eventwarden/wardenprobe.dll", "/tmp/wardenprobe.dll", "sub\\wardenprobe.dll",
                             "..", "c:wardenprobe.dll", ""}) {
        CSubsystemStatusLibrary library(name);
        EXPECT_EQ(library.Load(name), nullptr) << name;
        std::string text;
        EXPECT_EQ(library.GetLastError(text), 2u) << name;
    }
    EXPECT_TRUE(CSubsystemStatusLibrary::IsPlainName("ZQ410Disc.dll"));
}

} // namespace

/*
 * Checks how modules are found by handle, name or code address, and how strings are loaded from
 * tables registered per module. Both the path and the string calls cut their text to the buffer
 * and terminate it, but they report the cut differently.
 */
#include "platform/win32/LastError.h"
#include "platform/win32/Module.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <dlfcn.h>

using namespace hd::win32;

namespace {
// Must stand before the table, which keeps a pointer into this string. Its 300 characters exceed
// the 255-byte buffer used below.
const std::string kLong(300, 'x');
const StringResource kStrings[] = {{1, "Storage Page"}, {2, kLong.c_str()}};
} // namespace

TEST(Module, ProgramPathIsTheRunningExecutable)
{
    char path[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    ASSERT_GT(n, 0u);
    EXPECT_EQ(std::filesystem::path(path), std::filesystem::canonical("/proc/self/exe"));
    char small[5];
    // A cut path returns the buffer size itself: 5 here, for four characters and the NUL.
    EXPECT_EQ(GetModuleFileNameA(nullptr, small, sizeof small), sizeof small);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(std::string(small), std::string(path, 4));
    // Code of the program itself, and of the platform's shared library.
    static const int inProgram = 0;
    EXPECT_EQ(ModulePathOf(&inProgram), std::string(path));
    const std::string platform = ModulePathOf(reinterpret_cast<const void*>(&GetModuleFileNameA));
    EXPECT_NE(platform.find("libhd_win32.so"), std::string::npos) << platform;
    const std::string library = ModulePathOf(reinterpret_cast<const void*>(&::dladdr1));
    EXPECT_NE(library.find("libc.so"), std::string::npos) << library;
    EXPECT_EQ(library.front(), '/');
}

TEST(Module, StringsLoadPerModuleAndAreCutToTheBuffer)
{
    RegisterStringTable("hdtestmod", kStrings);
    // The table was registered without the extension; the lookup with ".dll" must reach the same
    // module.
    HINSTANCE mod = GetModuleHandleA("hdtestmod.dll");
    ASSERT_NE(mod, nullptr);
    EXPECT_EQ(mod, ModuleHandleFor("hdtestmod"));
    char buf[255];
    EXPECT_EQ(LoadStringA(mod, 1, buf, sizeof buf), 12);
    EXPECT_STREQ(buf, "Storage Page");
    // The result counts characters without the NUL, so 255 bytes hold 254.
    EXPECT_EQ(LoadStringA(mod, 2, buf, sizeof buf), 254);
    EXPECT_EQ(std::string(buf), kLong.substr(0, 254));
    EXPECT_EQ(LoadStringA(mod, 3, buf, sizeof buf), 0);
    EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
    EXPECT_EQ(LoadStringA(ModuleHandleFor("othermod"), 1, buf, sizeof buf), 0) << "tables are per module";

    SetProgramModuleName("hdtestmod");
    EXPECT_EQ(LoadStringA(nullptr, 1, buf, sizeof buf), 12) << "the null handle is the program";
    SetProgramModuleName("");
}

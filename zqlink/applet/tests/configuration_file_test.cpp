// The configuration backup file: names in the 8.3 form, and a write that
// never leaves a half-written or truncated file behind.
#include "zqlink/applet/ConfigurationFile.h"

#include "TestHome.h"
#include "testsupport/Programs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <dlfcn.h>
#include <sys/stat.h>

namespace {

using hdtest::ReadFile;

std::atomic<int> g_umaskCalls{0};

} // namespace

// Every umask call of this program, counted: the process-wide mask is shared by
// all threads, so a writer that sets it (even for a moment) changes the mode of
// files other threads create meanwhile.
extern "C" mode_t umask(mode_t mask) noexcept
{
    using Real = mode_t (*)(mode_t);
    static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "umask"));
    ++g_umaskCalls;
    return real(mask);
}

TEST(ConfigurationFile, NamesInTheEightDotThreeForm)
{
    struct Case {
        const char* name;
        bool accepted;
    };
    const Case cases[] = {
        {"CONFIG.CFG", true},    {"A.B", true},           {"CONFIG", true},         {"NAME.", true},
        {"12345678.123", true},  {"CONFIGURE.CF", false}, {"CONF.CFGX", false},     {".CFG", false},
        {"MY CONF.CF", false},   {"ABCDEFGHIJKLM", false}, {"ABCDEFGHI", false},    {"A.B.C", false},
        {"", false},             {"CONFIG.CFG ", false},  {"1234567890123.X", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsXtqFileName(c.name), c.accepted) << c.name;
}

TEST(ConfigurationFile, WritesBothImagesAndReplacesAnEarlierFile)
{
    const auto folder = hdtest::TestHome() / "backups";
    std::filesystem::create_directories(folder);
    const auto path = folder / "CONFIG.CFG";
    {
        std::ofstream earlier(path, std::ios::binary);
        earlier << std::string(5000, 'x');
    }
    const std::string first("\x01\x00\x02" "A", 4);
    const std::string second("B\x00", 2);
    ASSERT_TRUE(WriteConfigurationFile(path.string(), first, second));
    EXPECT_EQ(ReadFile(path), first + second);
    // Only the file itself is left in the folder.
    int entries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        (void)entry;
        ++entries;
    }
    EXPECT_EQ(entries, 1);
}

TEST(ConfigurationFile, AFolderThatCannotTakeTheFileFailsTheWrite)
{
    // A plain file where the folder should be: nothing can be made in it.
    const auto notAFolder = hdtest::TestHome() / "plain";
    {
        std::ofstream file(notAFolder, std::ios::binary);
        file << "plain";
    }
    EXPECT_FALSE(WriteConfigurationFile((notAFolder / "CONFIG.CFG").string(), "first", "second"));
    EXPECT_EQ(ReadFile(notAFolder), "plain");
    EXPECT_FALSE(WriteConfigurationFile((hdtest::TestHome() / "missing" / "CONFIG.CFG").string(), "a", "b"));
    EXPECT_FALSE(std::filesystem::exists(hdtest::TestHome() / "missing"));
    EXPECT_FALSE(WriteConfigurationFile(hdtest::TestHome().string() + "/", "a", "b")); // no file name
}

TEST(ConfigurationFile, TheFileGetsItsModeWithoutTouchingTheProcessMask)
{
    const auto folder = hdtest::TestHome() / "modes";
    std::filesystem::create_directories(folder);
    const mode_t before = ::umask(027);
    g_umaskCalls = 0;
    // A new file: what the mask leaves of 0666; an earlier file keeps its own mode.
    const auto fresh = folder / "NEW.CFG";
    ASSERT_TRUE(WriteConfigurationFile(fresh.string(), "a", "b"));
    const auto kept = folder / "KEPT.CFG";
    { std::ofstream(kept) << "old"; }
    ASSERT_EQ(::chmod(kept.c_str(), 0604), 0);
    ASSERT_TRUE(WriteConfigurationFile(kept.string(), "c", "d"));
    EXPECT_EQ(g_umaskCalls.load(), 0) << "the process's file mode mask was changed while saving";
    ::umask(before);
    struct stat st {};
    ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    ASSERT_EQ(::stat(kept.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0604u);
    EXPECT_EQ(ReadFile(kept), "cd");
}

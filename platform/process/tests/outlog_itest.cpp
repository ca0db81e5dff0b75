// hdoutlog, the keeper of a program's output: appends, keeps the newest part
// in the file and the part before it in FILE.old, never more.
#include "testsupport/TestHome.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

std::string Read(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Feeds `text` to hdoutlog FILE with the limit; answers its exit status.
int Feed(const fs::path& file, const std::string& text, long limit)
{
    const std::string command = std::string(HDOUTLOG_PROGRAM) + " '" + file.string() + "' --max-bytes " +
                                std::to_string(limit);
    FILE* pipe = ::popen(command.c_str(), "w");
    if (!pipe)
        return -1;
    std::fwrite(text.data(), 1, text.size(), pipe);
    return ::pclose(pipe);
}

TEST(OutputLog, AppendsAcrossStartsAndKeepsTheNewestPartWithinItsBound)
{
    const fs::path file = hdtest::TestHome() / "prog.out";
    const fs::path older = hdtest::TestHome() / "prog.out.old";
    ASSERT_EQ(Feed(file, "first start\n", 100), 0);
    ASSERT_EQ(Feed(file, "second start\n", 100), 0);
    EXPECT_EQ(Read(file), "first start\nsecond start\n") << "a new start appends";
    EXPECT_FALSE(fs::exists(older));

    // 1000 numbered lines of 10 bytes through a 100-byte bound.
    std::string lines;
    for (int i = 0; i < 1000; ++i) {
        char line[16];
        std::snprintf(line, sizeof line, "line %04d\n", i);
        lines += line;
    }
    ASSERT_EQ(Feed(file, lines, 100), 0);
    const std::string newest = Read(file);
    const std::string before = Read(older);
    EXPECT_LE(newest.size(), 100u);
    EXPECT_EQ(before.size(), 100u);
    const std::string all = before + newest;
    ASSERT_GE(lines.size(), all.size());
    EXPECT_EQ(lines.substr(lines.size() - all.size()), all) << "the two files end the output, in order";
    EXPECT_EQ(newest.substr(newest.size() - 10), "line 0999\n");

    // A usage error changes nothing.
    const std::string wrong = std::string(HDOUTLOG_PROGRAM) + " '" + file.string() + "' --max-bytes 0 </dev/null 2>/dev/null";
    EXPECT_NE(std::system(wrong.c_str()), 0);
    EXPECT_EQ(Read(file), newest);
}

} // namespace

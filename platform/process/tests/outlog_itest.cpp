// hdoutlog, the keeper of a program's output: appends, keeps the newest part
// in the file and the part before it in FILE.old, never more.
#include "testsupport/Programs.h"
#include "testsupport/TestHome.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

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

// FILE cannot become FILE.old (a folder of that name is in the way): the
// keeper starts FILE again empty, keeps its bound and reads its input to the
// end rather than turning on the spot.
TEST(OutputLog, KeepsItsBoundWhenTheOlderFileCannotBeReplaced)
{
    const fs::path file = hdtest::TestHome() / "blocked.out";
    const fs::path older = hdtest::TestHome() / "blocked.out.old";
    fs::create_directories(older / "in-the-way");
    hdtest::OutputProgram keeper;
    ASSERT_TRUE(keeper.Start(HDOUTLOG_PROGRAM, {file.string(), "--max-bytes", "4"},
                             hdtest::TestHome() / "blocked.keeper", {}, "abcdefghij\n"));
    const int status = keeper.Wait(std::chrono::seconds(60));
    ASSERT_NE(status, -1) << "the keeper never ended its input";
    EXPECT_EQ(status, 0);
    EXPECT_EQ(Read(file), "ij\n");
    EXPECT_TRUE(fs::is_directory(older / "in-the-way"));
    EXPECT_NE(keeper.Output().find("cannot rename"), std::string::npos) << keeper.Output();
}

// A full disk loses output, never the program that writes it: the keeper
// reads on to the end of its input, says once that it could not write, and
// ends with a failure.
TEST(OutputLog, AFullDiskLosesTheOutputButNotItsWriter)
{
    const fs::path file = hdtest::TestHome() / "full.out";
    fs::create_symlink("/dev/full", file);
    const fs::path writerStatus = hdtest::TestHome() / "writer.status";
    const std::string script = "(head -c 1000000 /dev/zero; echo $? > " + hdtest::ShellQuote(writerStatus.string()) +
                               ") | " + hdtest::ShellQuote(HDOUTLOG_PROGRAM) + " " +
                               hdtest::ShellQuote(file.string()) + " --max-bytes 100000";
    hdtest::OutputProgram pipeline;
    ASSERT_TRUE(pipeline.Start("/bin/sh", {"-c", script}, hdtest::TestHome() / "full.keeper"));
    const int status = pipeline.Wait(std::chrono::seconds(60));
    ASSERT_NE(status, -1) << "the pipeline never ended";
    EXPECT_EQ(status, 1) << "the keeper tells that output was lost";
    EXPECT_EQ(hdtest::ReadFile(writerStatus), "0\n") << "the writer wrote all of its output";
    const std::string said = pipeline.Output();
    const auto first = said.find("cannot write");
    ASSERT_NE(first, std::string::npos) << said;
    EXPECT_EQ(said.find("cannot write", first + 1), std::string::npos) << "told once: " << said;
}

// FILE cannot be made, at the start or when it is started anew: the keeper
// reads on to the end of its input (its writer, which writes more than a pipe
// holds, never dies of a broken pipe),
// says once that it cannot write, and ends only after its writer. "No free
// inodes" is a tmpfs of two inodes (its root and FILE) in a mount namespace of
// the test's own: FILE becomes FILE.old, and a new FILE cannot be made.
TEST(OutputLog, AFileThatCannotBeMadeLosesTheOutputButNotItsWriter)
{
    const struct {
        const char* name;
        bool ownMounts;    // run in a user and mount namespace of its own
        const char* setUp; // shell commands before the pipeline, in the case's folder
        const char* file;  // FILE, relative to that folder
    } cases[] = {
        {"its folder is missing", false, ":", "missing/prog.out"},
        {"no free inodes for the new file", true,
         "mkdir -p small && mount -t tmpfs -o nr_inodes=2,size=1m hdoutlog-test small || exit 77", "small/prog.out"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = hdtest::TestHome() / ("unmade-" + std::to_string(&c - cases));
        fs::create_directories(folder);
        const fs::path writerStatus = folder / "writer.status";
        const std::string script =
            "cd " + hdtest::ShellQuote(folder.string()) + " && " + c.setUp + "\n" +
            "(i=0; while [ $i -lt 20000 ]; do echo \"line $i of the writer\"; i=$((i+1)); done; echo $? > writer.status)"
            " | " + hdtest::ShellQuote(HDOUTLOG_PROGRAM) + " " + c.file + " --max-bytes 100";
        std::vector<std::string> args = {"-c", script};
        std::string program = "/bin/sh";
        if (c.ownMounts) {
            program = "/usr/bin/unshare";
            args.insert(args.begin(), {"--user", "--map-root-user", "--mount", "/bin/sh"});
        }
        hdtest::OutputProgram pipeline;
        ASSERT_TRUE(pipeline.Start(program, args, folder / "keeper.out"));
        const int status = pipeline.Wait(std::chrono::seconds(60));
        ASSERT_NE(status, -1) << "the pipeline never ended";
        const std::string said = pipeline.Output();
        if (c.ownMounts && (status == 77 || said.find("unshare:") != std::string::npos)) {
            std::printf("[  SKIPPED ] %s: this machine gives no mount namespace to a test: %s\n", c.name,
                        said.c_str());
            continue;
        }
        EXPECT_EQ(status, 1) << "the keeper tells that output was lost: " << said;
        EXPECT_EQ(hdtest::ReadFile(writerStatus), "0\n") << "the writer wrote all of its output: " << said;
        const auto first = said.find("hdoutlog: cannot open");
        ASSERT_NE(first, std::string::npos) << said;
        EXPECT_EQ(said.find("hdoutlog:", first + 1), std::string::npos) << "told once: " << said;
    }
}

} // namespace

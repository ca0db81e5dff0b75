/*
 * Checks that the data root follows HELMDECK_HOME, is filled on first use and stays closed to
 * other users. The tests work on real folders and read the modes back from the file system.
 * HelmdeckHome prepares a given root only once per process, so a test that needs a fresh
 * preparation points the variable at a new folder. The variable and the umask belong to the whole
 * process, which is why tests put them back.
 */
#include "platform/dataroot/DataRoot.h"
#include "TestHome.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

TEST(DataRoot, FreshRootGetsItsFoldersAndServices)
{
    const fs::path root = hd::HelmdeckHome();
    EXPECT_EQ(root, hdtest::TestHome());
    for (const char* f : {"eventlog", "etc", "run/lock", "run/pipe", "dev", "windows"})
        EXPECT_TRUE(fs::is_directory(root / f)) << f;
    EXPECT_EQ(hd::WindowsDirectory(), root / "windows");
    EXPECT_EQ(hd::DataPath("qelm2.mdb"), root / "qelm2.mdb");

    std::ifstream in(hd::ServicesFile());
    std::stringstream text;
    text << in.rdbuf();
    for (const char* entry : {"helmagent\t4997/tcp", "vodiz\t\t4998/tcp", "spagent\t\t4999/tcp", "roruzav2\t4996/tcp"})
        EXPECT_NE(text.str().find(entry), std::string::npos) << entry;
}

TEST(DataRoot, KeepsAnAdministratorsServicesFile)
{
    const fs::path etc = hdtest::TestHome() / "etc";
    fs::create_directories(etc);
    // Written before the first HelmdeckHome call of this test, because the default services file
    // is made only when none exists.
    std::ofstream(etc / "services") << "helmagent 5997/tcp\n";
    hd::HelmdeckHome();
    std::ifstream in(etc / "services");
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "helmagent 5997/tcp");
}

TEST(DataRoot, FollowsTheEnvironment)
{
    const fs::path other = hdtest::TestHome() / "other root";
    // The variable is read at each call, so a change takes effect at once and the new root gets
    // its folders.
    setenv("HELMDECK_HOME", other.c_str(), 1);
    EXPECT_EQ(hd::HelmdeckHome(), other);
    EXPECT_TRUE(fs::is_directory(other / "run/lock"));
    // An empty value counts as unset. Only the path is asked for here, since HelmdeckHome would
    // create folders in the user's real home.
    setenv("HELMDECK_HOME", "", 1);
    const char* home = std::getenv("HOME");
    EXPECT_EQ(hd::HelmdeckHomePath(), fs::path(home ? home : "/tmp") / ".local/share/helmdeck");
}

TEST(DataRoot, ALockedFileIsOneHoldersUntilItsDescriptorCloses)
{
    const int first = hd::LockDataFile("run/program.lock");
    ASSERT_GE(first, 0);
    EXPECT_TRUE(std::filesystem::is_regular_file(hd::DataPath("run/program.lock")));
    // Each call opens the file anew, and flock treats separate openings as separate holders, so
    // the refusal works even within one process.
    EXPECT_EQ(hd::LockDataFile("run/program.lock"), -1) << "held by the first";
    const int other = hd::LockDataFile("run/other.lock");
    EXPECT_GE(other, 0) << "another file is another lock";
    ::close(first);
    const int again = hd::LockDataFile("run/program.lock");
    EXPECT_GE(again, 0);
    // The lock file is made when missing but its folder is not, so the open fails.
    EXPECT_EQ(hd::LockDataFile("run/missing/program.lock"), -1) << "no folder is made";
    ::close(again);
    ::close(other);
}

namespace {

mode_t ModeOf(const fs::path& path)
{
    struct stat st {};
    // A path that cannot be read answers 07777, which matches none of the expected modes, so a
    // missing file fails the check. A link is looked at itself, not followed.
    return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 07777;
}

// Sets a umask for the life of the object.
struct Umask {
    explicit Umask(mode_t mask) : before(::umask(mask)) {}
    ~Umask() { ::umask(before); }
    mode_t before;
};

} // namespace

TEST(DataRoot, AFreshRootIsItsOwnersAloneWhateverTheUmask)
{
    // 0277 takes the owner's write right too: mkdir with 0700 would leave 0500, and no subfolder
    // could be made in it. The chmod after mkdir restores 0700.
    for (mode_t mask : {mode_t(022), mode_t(0), mode_t(0277)}) {
        Umask umask(mask);
        // A root for each mask, named by its decimal value (022 gives "fresh18"), because a root
        // already prepared would not be made again.
        const fs::path root = hdtest::TestHome() / ("fresh" + std::to_string(mask)) / "root";
        setenv("HELMDECK_HOME", root.c_str(), 1);
        hd::HelmdeckHome();
        EXPECT_EQ(ModeOf(root), 0700u) << mask;
        EXPECT_EQ(ModeOf(root.parent_path()), 0700u) << "a parent made for it too";
        for (const char* f : {"eventlog", "etc", "run", "run/lock", "run/names", "dev", "windows/SYSTEM32"})
            EXPECT_EQ(ModeOf(root / f), 0700u) << f << " " << mask;
        EXPECT_EQ(ModeOf(hd::ServicesFile()), 0600u) << mask;
        const int lock = hd::LockDataFile("run/program.lock");
        EXPECT_EQ(ModeOf(hd::DataPath("run/program.lock")), 0600u) << mask;
        ::close(lock);
        EXPECT_TRUE(hd::MakePrivateFolders(root / "spool" / "mail"));
        EXPECT_EQ(ModeOf(root / "spool"), 0700u);
        EXPECT_EQ(ModeOf(root / "spool" / "mail"), 0700u);
        EXPECT_TRUE(hd::PreparePrivateFile(root / "spool" / "log"));
        std::ofstream(root / "spool" / "log", std::ios::app) << "a line\n"; // a stream keeps the mode
        EXPECT_EQ(ModeOf(root / "spool" / "log"), 0600u);
    }
    setenv("HELMDECK_HOME", hdtest::TestHome().c_str(), 1);
}

TEST(DataRoot, OpenPrivateFileSetsTheModeOfWhatItMakesOnly)
{
    // With no umask, a mode of 0600 can only come from the function itself.
    Umask umask(0);
    const fs::path made = hdtest::TestHome() / "made";
    const int fd = hd::OpenPrivateFile(made, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ::close(fd);
    EXPECT_EQ(ModeOf(made), 0600u);

    // A file that is there keeps its mode; O_EXCL still refuses it.
    const fs::path found = hdtest::TestHome() / "found";
    std::ofstream(found) << "kept";
    ::chmod(found.c_str(), 0640);
    // The first try with O_EXCL meets the existing file, and the second opens it without creating,
    // so the step that sets 0600 is not reached.
    const int again = hd::OpenPrivateFile(found, O_RDWR | O_CREAT | O_CLOEXEC);
    ASSERT_GE(again, 0);
    ::close(again);
    EXPECT_EQ(ModeOf(found), 0640u);
    EXPECT_EQ(hd::OpenPrivateFile(found, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC), -1);

    // An existing root of ours that others could enter is closed to them.
    const fs::path open = hdtest::TestHome() / "open root";
    fs::create_directories(open);
    ::chmod(open.c_str(), 0755);
    setenv("HELMDECK_HOME", open.c_str(), 1);
    hd::HelmdeckHome();
    // The group's and others' bits are masked off: 0755 becomes 0700, and below, MakePrivate turns
    // 0640 into 0600.
    EXPECT_EQ(ModeOf(open), 0700u);
    hd::MakePrivate(found);
    EXPECT_EQ(ModeOf(found), 0600u);
    setenv("HELMDECK_HOME", hdtest::TestHome().c_str(), 1);
}

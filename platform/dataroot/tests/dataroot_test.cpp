#include "platform/dataroot/DataRoot.h"
#include "TestHome.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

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
    setenv("HELMDECK_HOME", other.c_str(), 1);
    EXPECT_EQ(hd::HelmdeckHome(), other);
    EXPECT_TRUE(fs::is_directory(other / "run/lock"));
    setenv("HELMDECK_HOME", "", 1);
    const char* home = std::getenv("HOME");
    EXPECT_EQ(hd::HelmdeckHomePath(), fs::path(home ? home : "/tmp") / ".local/share/helmdeck");
}

TEST(DataRoot, ALockedFileIsOneHoldersUntilItsDescriptorCloses)
{
    const int first = hd::LockDataFile("run/program.lock");
    ASSERT_GE(first, 0);
    EXPECT_TRUE(std::filesystem::is_regular_file(hd::DataPath("run/program.lock")));
    EXPECT_EQ(hd::LockDataFile("run/program.lock"), -1) << "held by the first";
    const int other = hd::LockDataFile("run/other.lock");
    EXPECT_GE(other, 0) << "another file is another lock";
    ::close(first);
    const int again = hd::LockDataFile("run/program.lock");
    EXPECT_GE(again, 0);
    EXPECT_EQ(hd::LockDataFile("run/missing/program.lock"), -1) << "no folder is made";
    ::close(again);
    ::close(other);
}

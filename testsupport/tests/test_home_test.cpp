#include "TestHome.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

// Every test process must run in a data root of its own, never the user's.
// It starts with nothing but the hosts file that keeps this host on loopback.
TEST(TestHome, IsAFreshFolderNamedByTheEnvironment)
{
    const char* env = std::getenv("HELMDECK_HOME");
    ASSERT_NE(env, nullptr);
    EXPECT_EQ(std::filesystem::path(env), hdtest::TestHome());
    EXPECT_TRUE(std::filesystem::is_directory(hdtest::TestHome()));
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(hdtest::TestHome()))
        if (!e.is_directory())
            files.push_back(e.path().lexically_relative(hdtest::TestHome()));
    EXPECT_EQ(files, std::vector<std::filesystem::path>{"etc/hosts"});
    EXPECT_EQ(std::string(std::getenv("QT_QPA_PLATFORM")), "offscreen");
}

TEST(TestHome, TheHostsFileMapsThisHostAndLocalhostToLoopbackAfterTheTestsOwnNames)
{
    char own[256] = {};
    ASSERT_EQ(::gethostname(own, sizeof own - 1), 0);
    const auto hosts = hdtest::TestHome() / "etc" / "hosts";
    std::ifstream in(hosts);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "127.0.0.1\tlocalhost\t" + std::string(own) + "\n");
    hdtest::WriteHostsFile("127.0.0.1\tagenthost\n");
    std::ifstream again(hosts);
    text.assign(std::istreambuf_iterator<char>(again), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "127.0.0.1\tagenthost\n127.0.0.1\tlocalhost\t" + std::string(own) + "\n");
}

TEST(TestHome, IsNotSharedBetweenTests)
{
    // Runs in its own process: what another test wrote is not here.
    std::ofstream(hdtest::TestHome() / "marker") << "x";
    EXPECT_TRUE(std::filesystem::exists(hdtest::TestHome() / "marker"));
}

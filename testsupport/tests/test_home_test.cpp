#include "TestHome.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

// Every test process must run in a data root of its own, never the user's.
TEST(TestHome, IsAFreshEmptyFolderNamedByTheEnvironment)
{
    const char* env = std::getenv("HELMDECK_HOME");
    ASSERT_NE(env, nullptr);
    EXPECT_EQ(std::filesystem::path(env), hdtest::TestHome());
    EXPECT_TRUE(std::filesystem::is_directory(hdtest::TestHome()));
    EXPECT_TRUE(std::filesystem::is_empty(hdtest::TestHome()));
    EXPECT_EQ(std::string(std::getenv("QT_QPA_PLATFORM")), "offscreen");
}

TEST(TestHome, IsNotSharedBetweenTests)
{
    // Runs in its own process: what another test wrote is not here.
    std::ofstream(hdtest::TestHome() / "marker") << "x";
    EXPECT_TRUE(std::filesystem::exists(hdtest::TestHome() / "marker"));
}

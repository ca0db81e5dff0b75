// Every test process runs in a data root of its own, so tests never see each
// other's registry, event log or sockets, nor the user's real data root.
#include "TestHome.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <system_error>

namespace hdtest {
void SetTestHome(const std::filesystem::path& p);
}

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);

    std::string tmpl = (std::filesystem::temp_directory_path() / "hdtest.XXXXXX").string();
    if (!mkdtemp(tmpl.data())) {
        perror("mkdtemp");
        return 2;
    }
    const std::filesystem::path home(tmpl);
    hdtest::SetTestHome(home);
    setenv("HELMDECK_HOME", home.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);

    const int rc = RUN_ALL_TESTS();

    if (!std::getenv("HD_KEEP_TEST_HOME")) {
        std::error_code ec;
        std::filesystem::remove_all(home, ec);
    }
    return rc;
}

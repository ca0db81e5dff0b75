#include "TestHome.h"

#include <cstdlib>
#include <fstream>

#include <unistd.h>

namespace hdtest {

namespace {
std::filesystem::path g_home;
}

void SetTestHome(const std::filesystem::path& p) { g_home = p; }

const std::filesystem::path& TestHome() { return g_home; }

static std::filesystem::path FromEnv(const char* name)
{
    const char* v = std::getenv(name);
    return v ? std::filesystem::path(v) : std::filesystem::path();
}

void WriteHostsFile(const std::string& entries)
{
    char own[256] = {};
    ::gethostname(own, sizeof own - 1);
    const std::filesystem::path folder = g_home / "etc";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "hosts", std::ios::trunc) << entries << "127.0.0.1\tlocalhost\t" << own << "\n";
    // As private as the data root the programs keep.
    using std::filesystem::perms;
    std::error_code ec;
    std::filesystem::permissions(folder, perms::owner_all, ec);
    std::filesystem::permissions(folder / "hosts", perms::owner_read | perms::owner_write, ec);
}

std::filesystem::path BuildDir() { return FromEnv("HD_BUILD_DIR"); }
std::filesystem::path SourceDir() { return FromEnv("HD_SOURCE_DIR"); }

} // namespace hdtest

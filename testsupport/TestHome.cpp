#include "TestHome.h"

#include <cstdlib>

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

std::filesystem::path BuildDir() { return FromEnv("HD_BUILD_DIR"); }
std::filesystem::path SourceDir() { return FromEnv("HD_SOURCE_DIR"); }

} // namespace hdtest

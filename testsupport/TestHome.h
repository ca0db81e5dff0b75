#pragma once
#include <filesystem>

namespace hdtest {

// The data root that this test process runs in: a fresh temporary folder that
// main() sets as HELMDECK_HOME before any test starts and removes at exit.
const std::filesystem::path& TestHome();

// Folder of the build tree (for programs that a test starts) and of the sources.
std::filesystem::path BuildDir();
std::filesystem::path SourceDir();

} // namespace hdtest

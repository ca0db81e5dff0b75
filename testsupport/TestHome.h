#pragma once
#include <filesystem>
#include <string>

namespace hdtest {

// The data root that this test process runs in: a fresh temporary folder that
// main() sets as HELMDECK_HOME before any test starts and removes at exit. It
// holds only etc/hosts (see WriteHostsFile) when the first test starts.
const std::filesystem::path& TestHome();

// Writes the data root's etc/hosts: `entries` (hosts(5) lines, each ending in
// a newline) and then "127.0.0.1 localhost <this host's name>", so that every
// name a test or its programs look up, this host's own included, is found
// there and never asked of the system's name service. main() writes it with
// no entries before any test starts; a test that needs names of its own
// writes it again through this call, so this host stays on loopback.
void WriteHostsFile(const std::string& entries = {});

// Folder of the build tree (for programs that a test starts) and of the sources.
std::filesystem::path BuildDir();
std::filesystem::path SourceDir();

} // namespace hdtest

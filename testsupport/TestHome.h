#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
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

// Rewrites the data root's services file with these entries in place of any
// of the same names (a port of 0 removes the name): the ports a test's
// programs serve on, free ones of its own rather than the defaults.
void SetServices(const std::map<std::string, std::uint16_t>& entries);

// Folder of the build tree (for programs that a test starts) and of the sources.
std::filesystem::path BuildDir();
std::filesystem::path SourceDir();

} // namespace hdtest

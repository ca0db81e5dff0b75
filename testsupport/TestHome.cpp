/*
 * Keeps the path of the data root that the tests use and writes the two name tables there, hosts
 * whole and services by merging. SetTestHome has to run before WriteHostsFile, which builds its
 * folder from the stored path, while SetServices asks hd::ServicesFile() where to write.
 */
#include "TestHome.h"

#include "platform/dataroot/DataRoot.h"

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
    // Zeroed and filled to one byte less than its size, so the name ends in a null even when it is
    // cut.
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

void SetServices(const std::map<std::string, std::uint16_t>& entries)
{
    // The old file is read to its end before it is truncated below; a missing one reads as no
    // lines, so only the new entries are written.
    std::ifstream in(hd::ServicesFile());
    std::string kept;
    for (std::string line; std::getline(in, line);) {
        const std::string name = line.substr(0, line.find_first_of(" \t"));
        if (!entries.count(name))
            kept += line + "\n";
    }
    in.close();
    for (const auto& [name, port] : entries)
        if (port != 0)
            kept += name + "\t" + std::to_string(port) + "/tcp\n";
    std::ofstream(hd::ServicesFile(), std::ios::trunc) << kept;
}

std::filesystem::path BuildDir() { return FromEnv("HD_BUILD_DIR"); }
std::filesystem::path SourceDir() { return FromEnv("HD_SOURCE_DIR"); }

} // namespace hdtest

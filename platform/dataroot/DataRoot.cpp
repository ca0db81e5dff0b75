#include "platform/dataroot/DataRoot.h"

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace hd {

namespace {

// The services that the system's programs look up by name. The installer of a
// Windows setup added these entries; a data root gets them on first use.
constexpr const char* kServices =
    "# Services of the Helmdeck storage-management system.\n"
    "roruzav2\t4996/tcp\t\t# agent version query\n"
    "helmagent\t4997/tcp\t\t# managed-object protocol\n"
    "vodiz\t\t4998/tcp\t\t# event messages to the event service\n"
    "spagent\t\t4999/tcp\t\t# agent text protocol\n";

constexpr const char* kFolders[] = {
    "eventlog", "etc", "run", "run/lock", "run/names", "run/pipe", "dev", "windows", "windows/SYSTEM32",
};

fs::path RootFromEnvironmentImpl()
{
    if (const char* env = std::getenv("HELMDECK_HOME"); env && *env)
        return fs::path(env);
    const char* user = std::getenv("HOME");
    return fs::path(user && *user ? user : "/tmp") / ".local" / "share" / "helmdeck";
}

void Prepare(const fs::path& root)
{
    fs::create_directories(root);
    for (const char* f : kFolders)
        fs::create_directories(root / f);
    const fs::path services = root / "etc" / "services";
    if (!fs::exists(services)) {
        // Written under a temporary name and renamed, so a reader never sees half a file.
        const fs::path tmp = root / "etc" / ("services.tmp." + std::to_string(::getpid()));
        {
            std::ofstream out(tmp);
            out << kServices;
        }
        std::error_code ec;
        fs::rename(tmp, services, ec);
        if (ec)
            fs::remove(tmp, ec);
    }
}

} // namespace

fs::path HelmdeckHomePath() { return RootFromEnvironmentImpl(); }

fs::path HelmdeckHome()
{
    static std::mutex mutex;
    static std::set<fs::path> prepared;
    const fs::path root = HelmdeckHomePath();
    std::lock_guard<std::mutex> lock(mutex);
    if (!prepared.count(root)) {
        Prepare(root);
        prepared.insert(root);
    }
    return root;
}

fs::path DataPath(std::string_view relative) { return HelmdeckHome() / fs::path(relative); }

fs::path WindowsDirectory() { return HelmdeckHome() / "windows"; }

fs::path ServicesFile() { return HelmdeckHome() / "etc" / "services"; }

int LockDataFile(std::string_view relative)
{
    const int fd = ::open(DataPath(relative).c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace hd

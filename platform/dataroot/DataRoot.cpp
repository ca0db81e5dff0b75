#include "platform/dataroot/DataRoot.h"

#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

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
    if (!MakePrivateFolders(root))
        throw fs::filesystem_error("cannot make the data root", root,
                                   std::error_code(errno, std::generic_category()));
    // A data root made before it was kept private (or by hand) is closed to
    // others when it is ours.
    struct stat st {};
    if (::stat(root.c_str(), &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 077) != 0)
        ::chmod(root.c_str(), st.st_mode & 0700);
    for (const char* f : kFolders)
        MakePrivateFolders(root / f);
    const fs::path services = root / "etc" / "services";
    if (!fs::exists(services)) {
        // Written under a temporary name and renamed, so a reader never sees half a file.
        const fs::path tmp = root / "etc" / ("services.tmp." + std::to_string(::getpid()));
        const int fd = OpenPrivateFile(tmp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC);
        if (fd >= 0) {
            const std::string text = kServices;
            const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
            ::close(fd);
            std::error_code ec;
            if (written)
                fs::rename(tmp, services, ec);
            if (!written || ec)
                fs::remove(tmp, ec);
        }
    }
}

} // namespace

fs::path HelmdeckHomePath() { return RootFromEnvironmentImpl(); }

fs::path HelmdeckHome()
{
    // Never destroyed: threads that outlive main() may still ask for paths.
    static std::mutex* mutex = new std::mutex;
    static std::set<fs::path>* prepared = new std::set<fs::path>;
    const fs::path root = HelmdeckHomePath();
    std::lock_guard<std::mutex> lock(*mutex);
    if (!prepared->count(root)) {
        Prepare(root);
        prepared->insert(root);
    }
    return root;
}

fs::path DataPath(std::string_view relative) { return HelmdeckHome() / fs::path(relative); }

fs::path WindowsDirectory() { return HelmdeckHome() / "windows"; }

fs::path ServicesFile() { return HelmdeckHome() / "etc" / "services"; }

bool MakePrivateFolders(const fs::path& folder)
{
    if (folder.empty())
        return false;
    struct stat st {};
    if (::stat(folder.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode);
    const fs::path parent = folder.parent_path();
    if (!parent.empty() && parent != folder && !MakePrivateFolders(parent))
        return false;
    if (::mkdir(folder.c_str(), 0700) != 0)
        return errno == EEXIST && ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    // The umask may have taken the owner's rights too.
    ::chmod(folder.c_str(), 0700);
    return true;
}

int OpenPrivateFile(const fs::path& path, int flags)
{
    if ((flags & O_CREAT) == 0)
        return ::open(path.c_str(), flags);
    // Made here or found: only a file made by this call is set to 0600 (a
    // found one keeps its mode). Twice at most: a file found may go before
    // it is opened.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int made = ::open(path.c_str(), flags | O_EXCL, 0600);
        if (made >= 0) {
            ::fchmod(made, 0600);
            return made;
        }
        if (errno != EEXIST || (flags & O_EXCL))
            return -1;
        const int found = ::open(path.c_str(), flags & ~O_CREAT);
        if (found >= 0 || errno != ENOENT)
            return found;
    }
    return -1;
}

bool PreparePrivateFile(const fs::path& path)
{
    const int fd = OpenPrivateFile(path, O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

void MakePrivate(const fs::path& path)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && !S_ISLNK(st.st_mode) && (st.st_mode & 077) != 0)
        ::chmod(path.c_str(), st.st_mode & 0700);
}

int LockDataFile(std::string_view relative)
{
    const int fd = OpenPrivateFile(DataPath(relative), O_CREAT | O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return -1;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace hd

/*
 * Checks a file name against the 8.3 form and writes two byte ranges as one file that appears
 * under its name only when complete. The two functions do not call each other, so a caller that
 * needs the name rule applies it first. Once the temporary file is open, each later failure is
 * gathered in one flag, which decides between the rename and the unlink.
 */
#include "zqlink/applet/ConfigurationFile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool IsXtqFileName(std::string_view name)
{
    if (name.size() > 12 || name.find(' ') != std::string_view::npos)
        return false;
    // The first dot splits the name: "BACKUP01.CFG" gives 8 and 3 and passes, "NAME." passes with
    // an empty extension, and "A.1.2" fails on its second dot.
    const std::size_t dot = name.find('.');
    if (dot == std::string_view::npos)
        return !name.empty() && name.size() <= 8;
    const std::string_view base = name.substr(0, dot);
    const std::string_view extension = name.substr(dot + 1);
    return !base.empty() && base.size() <= 8 && extension.size() <= 3 &&
           extension.find('.') == std::string_view::npos;
}

namespace {

bool WriteAll(int fd, std::string_view bytes)
{
    // A write may take only part of the bytes, so the rest goes round again. A result of 0 counts
    // as failure, which keeps the loop from spinning.
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

} // namespace

bool WriteConfigurationFile(const std::string& path, std::string_view first, std::string_view second)
{
    namespace fs = std::filesystem;
    const fs::path target(path);
    if (target.filename().empty())
        return false;
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    // The new file gets its mode where it is made: an earlier file's, or what
    // the process's file mode mask leaves of 0666, applied by open itself, so
    // the mask, which other threads share, is never changed or read.
    struct stat earlier {};
    const bool replacing = ::stat(path.c_str(), &earlier) == 0 && S_ISREG(earlier.st_mode);
    std::string temporary;
    int fd = -1;
    std::random_device random;
    // O_EXCL refuses a name that exists; only that error draws another suffix, up to 100 times.
    // The folder is the target's own because rename cannot cross file systems.
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, ".%08x", static_cast<unsigned>(random()));
        temporary = (folder / ("." + target.filename().string() + suffix)).string();
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd < 0 && errno != EEXIST)
            return false;
    }
    if (fd < 0)
        return false;
    // The data is synced before the rename, so the name does not come to stand for bytes that are
    // not yet on disk.
    bool ok = WriteAll(fd, first) && WriteAll(fd, second) && ::fsync(fd) == 0;
    if (replacing)
        ok = ::fchmod(fd, earlier.st_mode & 07777) == 0 && ok;
    // The close stands left of && so that it runs, and frees the descriptor, after an earlier
    // failure too.
    ok = ::close(fd) == 0 && ok;
    if (ok)
        ok = ::rename(temporary.c_str(), path.c_str()) == 0;
    if (!ok)
        ::unlink(temporary.c_str());
    return ok;
}

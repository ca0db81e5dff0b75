#include "zqlink/applet/ConfigurationFile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool IsXtqFileName(std::string_view name)
{
    if (name.size() > 12 || name.find(' ') != std::string_view::npos)
        return false;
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
    std::string temporary = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0)
        return false;
    bool ok = WriteAll(fd, first) && WriteAll(fd, second) && ::fsync(fd) == 0;
    // mkstemp makes the file for its owner alone; the backup reads like any file made anew.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ok = ::fchmod(fd, 0666 & ~mask) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    if (ok)
        ok = ::rename(temporary.c_str(), path.c_str()) == 0;
    if (!ok)
        ::unlink(temporary.c_str());
    return ok;
}

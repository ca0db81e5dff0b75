// hdoutlog FILE [--max-bytes N]
//
// Appends what it reads on standard input to FILE and keeps FILE bounded:
// when the next bytes would take it past N (4 MiB unless given), FILE becomes
// FILE.old (an older one is replaced) and a new FILE is started. So the newest
// output is always in FILE, the part before it in FILE.old, and the two
// together never hold more than 2 N bytes. Ends at the end of its input and
// never before it, whatever befalls FILE (its writer would die of a broken
// pipe): what cannot be written is lost, and said once on standard error. The
// signals that end a run (SIGINT, SIGTERM, SIGHUP) are left to the program
// that writes, so that its last lines are still kept.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr long long kDefaultMax = 4LL * 1024 * 1024;

int Usage()
{
    std::fputs("usage: hdoutlog FILE [--max-bytes N]\n"
               "Appends standard input to FILE; past N bytes (default 4194304) FILE becomes\n"
               "FILE.old and a new FILE is started.\n",
               stderr);
    return 2;
}

int OpenAppend(const std::string& path, long long& size)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    struct stat st {};
    size = fd >= 0 && ::fstat(fd, &st) == 0 ? static_cast<long long>(st.st_size) : 0;
    return fd;
}

bool WriteAll(int fd, const char* p, std::size_t n)
{
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || argv[1][0] == '-')
        return Usage();
    const std::string path = argv[1];
    long long max = kDefaultMax;
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--max-bytes") == 0 && i + 1 < argc) {
            char* end = nullptr;
            max = std::strtoll(argv[++i], &end, 10);
            if (!end || *end || max < 1)
                return Usage();
        } else {
            return Usage();
        }
    }
    ::signal(SIGINT, SIG_IGN);
    ::signal(SIGTERM, SIG_IGN);
    ::signal(SIGHUP, SIG_IGN);
    ::signal(SIGPIPE, SIG_IGN);

    const std::string older = path + ".old";
    long long size = 0;
    // Nothing that goes wrong with FILE ends the keeper before its writer: a
    // write that fails (a full disk) or a FILE that cannot be made (no free
    // inodes, a folder that turned read-only) loses that output, never the
    // program that writes, which would die of a broken pipe. The input is
    // read to its end all the same; FILE is made again at the next input.
    // Each failure is told once, until writing works again.
    bool lost = false;
    bool failing = false;
    bool renameFailing = false;
    auto tellFailure = [&](const char* what) {
        if (!failing)
            std::fprintf(stderr, "hdoutlog: cannot %s %s: %s; its output is lost until it can\n", what,
                         path.c_str(), std::strerror(errno));
        failing = true;
        lost = true;
    };
    int fd = OpenAppend(path, size);
    if (fd < 0)
        tellFailure("open");
    static char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        if (fd < 0) {
            fd = OpenAppend(path, size);
            if (fd < 0) {
                tellFailure("open");
                continue; // this input is lost
            }
        }
        const char* p = buffer;
        std::size_t left = static_cast<std::size_t>(n);
        while (left > 0) {
            if (size >= max) {
                if (::rename(path.c_str(), older.c_str()) == 0) {
                    renameFailing = false;
                    ::close(fd);
                    fd = OpenAppend(path, size);
                    if (fd < 0) {
                        tellFailure("open");
                        break; // the rest of this input is lost
                    }
                } else {
                    // FILE cannot become FILE.old: it starts again empty, so
                    // that it stays within its bound.
                    if (!renameFailing)
                        std::fprintf(stderr, "hdoutlog: cannot rename %s to %s: %s; it starts again empty\n",
                                     path.c_str(), older.c_str(), std::strerror(errno));
                    renameFailing = true;
                    if (::ftruncate(fd, 0) != 0) {
                        tellFailure("empty");
                        break; // this input is lost; the bound is kept
                    }
                    size = 0;
                }
            }
            const std::size_t room = static_cast<std::size_t>(max - size);
            const std::size_t take = left < room ? left : room;
            if (WriteAll(fd, p, take)) {
                failing = false;
                size += static_cast<long long>(take);
            } else {
                tellFailure("write");
                struct stat st {};
                if (::fstat(fd, &st) == 0)
                    size = static_cast<long long>(st.st_size);
            }
            p += take;
            left -= take;
        }
    }
    if (fd >= 0)
        ::close(fd);
    return lost ? 1 : 0;
}

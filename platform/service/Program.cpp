/*
 * Common start and run of a program: answers the command line, checks the data root, stamps output
 * lines and handles a daemon's signals. The start functions answer an exit status, or -1 for going
 * on, so a caller returns what is not negative. Stamping swaps stdout and stderr for stdio streams
 * whose writes pass through StampedWrite, and points cout, cerr and clog at those same streams.
 * BlockDaemonSignals has to run before WaitForStop, which takes the blocked signals one by one
 * with sigwait.
 */
#include "platform/service/Program.h"

#include "platform/dataroot/DataRoot.h"
#include "platform/service/Service.h"

#include <ext/stdio_sync_filebuf.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <new>
#include <system_error>

#ifndef HD_RELEASE
// The build may define the release; a build without it tells "0".
#define HD_RELEASE "0"
#endif

namespace fs = std::filesystem;

namespace hd::program {

const char* Release()
{
    return HD_RELEASE;
}

int AnswerHelpOrVersion(int argc, char** argv, const char* program, const std::string& help,
                        const std::string& versionDetail)
{
    if (argc < 2)
        return -1;
    const std::string first = argv[1];
    if (first == "--help") {
        std::fputs(help.c_str(), stdout);
        if (!help.empty() && help.back() != '\n')
            std::fputc('\n', stdout);
        std::fflush(stdout);
        return 0;
    }
    if (first == "--version") {
        std::printf("%s (Helmdeck) %s%s%s\n", program, Release(), versionDetail.empty() ? "" : ", ",
                    versionDetail.c_str());
        std::fflush(stdout);
        return 0;
    }
    return -1;
}

int UsageError(const std::string& usage)
{
    std::fputs(usage.c_str(), stderr);
    if (!usage.empty() && usage.back() != '\n')
        std::fputc('\n', stderr);
    std::fflush(stderr);
    return 2;
}

int StartWindowProgram(int argc, char** argv, const char* program, const std::string& help)
{
    if (const int answered = AnswerHelpOrVersion(argc, argv, program, help); answered >= 0)
        return answered;
    // AnswerHelpOrVersion looks at the first argument only; this looks at the rest too. The usage
    // is cut after the first newline of the blank line: "Usage: x\n\nMore" has it at 8, so 9
    // characters stay, "Usage: x\n".
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--", 2) == 0)
            return UsageError(help.substr(0, help.find("\n\n") + 1));
    if (const std::string problem = DataRootProblem(); !problem.empty()) {
        std::fprintf(stderr, "%s: %s\n", program, problem.c_str());
        return 1;
    }
    // Standard error stays as it is: without a screen the message boxes are told there.
    StampOutput(false);
    return -1;
}

std::string DataRootProblem()
{
    const fs::path root = hd::HelmdeckHomePath();
    // The filesystem_error handler has to come first, since that type is a std::exception too. It
    // gives the bare reason, where what() would name the path again.
    try {
        hd::HelmdeckHome();
    } catch (const fs::filesystem_error& e) {
        return "cannot use the data root " + root.string() + ": " + e.code().message();
    } catch (const std::exception& e) {
        return "cannot use the data root " + root.string() + ": " + e.what();
    }
    // Made (or there) is not yet usable: the programs write in it and below run/.
    for (const fs::path& folder : {root, root / "run"}) {
        struct stat st {};
        if (::stat(folder.c_str(), &st) != 0)
            return "cannot use the data root " + root.string() + ": " + folder.string() + ": " + std::strerror(errno);
        if (!S_ISDIR(st.st_mode))
            return "cannot use the data root " + root.string() + ": " + folder.string() + " is not a folder";
        // Making a file in a folder takes both write and search permission, so both are asked for.
        if (::access(folder.c_str(), W_OK | X_OK) != 0)
            return "cannot use the data root " + root.string() + ": " + folder.string() + ": " + std::strerror(errno);
    }
    return {};
}

// ---------------------------------------------------------------- time stamps

namespace {

// What one stamped descriptor remembers between writes. A line that arrives in several writes gets
// one stamp, because lineStart outlives the call.
struct StampedStream {
    explicit StampedStream(int descriptor) : fd(descriptor) {}
    int fd;
    bool lineStart = true;
    std::mutex lock;
};

// "2026-12-14 05:25:35.123 ": local time to the millisecond.
std::size_t Stamp(char* out, std::size_t room)
{
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    ::localtime_r(&now.tv_sec, &local);
    const std::size_t n = std::strftime(out, room, "%Y-%m-%d %H:%M:%S", &local);
    // The date and time take 19 characters and this adds 5: 123456789 ns divided by 1000000 gives
    // ".123 ".
    const int more = std::snprintf(out + n, room - n, ".%03ld ", now.tv_nsec / 1000000);
    return n + (more > 0 ? static_cast<std::size_t>(more) : 0);
}

// A write may take only a part or be interrupted by a signal; the loop goes on with the rest.
bool WriteAll(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

ssize_t StampedWrite(void* cookie, const char* data, std::size_t size)
{
    auto* stream = static_cast<StampedStream*>(cookie);
    std::lock_guard<std::mutex> hold(stream->lock);
    // Stamps and text are joined first, so that a line and its stamp are handed to write together.
    std::string out;
    out.reserve(size + 64);
    char stamp[48];
    std::size_t stampLength = 0;
    for (std::size_t i = 0; i < size; ++i) {
        if (stream->lineStart) {
            // The clock is read once per call: "a\nb\n" in one write gives two lines with the same
            // time.
            if (stampLength == 0)
                stampLength = Stamp(stamp, sizeof stamp);
            out.append(stamp, stampLength);
            stream->lineStart = false;
        }
        out += data[i];
        // The stamp waits for the next byte, so output that ends in a newline leaves no lone stamp
        // behind.
        if (data[i] == '\n')
            stream->lineStart = true;
    }
    if (!WriteAll(stream->fd, out.data(), out.size()))
        return -1;
    // Counts the caller's bytes, not the longer stamped text: stdio takes the answer as its own
    // progress.
    return static_cast<ssize_t>(size);
}

// The stream on `fd`, stamped; null when it cannot be made.
std::FILE* StampedFile(int fd)
{
    // Never destroyed: the process writes through it to its very end (the
    // flush at exit comes after every destructor).
    alignas(StampedStream) static unsigned char storage[2][sizeof(StampedStream)];
    auto* stream = new (storage[fd == 1 ? 0 : 1]) StampedStream(fd);
    cookie_io_functions_t io{};
    io.write = StampedWrite;
    return ::fopencookie(stream, "w", io);
}

} // namespace

// Stamps whenever the journal cannot be proved to be the target: variable unset or malformed, or
// fstat failing. With "8:1234" only a descriptor on device 8, inode 1234 stays unstamped.
bool StampsDescriptor(int fd)
{
    // JOURNAL_STREAM is "device:inode" of the stream systemd connected to the journal.
    const char* journal = std::getenv("JOURNAL_STREAM");
    if (!journal || !*journal)
        return true;
    unsigned long long device = 0;
    unsigned long long inode = 0;
    if (std::sscanf(journal, "%llu:%llu", &device, &inode) != 2)
        return true;
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return true;
    return !(static_cast<unsigned long long>(st.st_dev) == device && static_cast<unsigned long long>(st.st_ino) == inode);
}

// The first call decides for the whole process; later ones do nothing, whatever their errorsToo.
void StampOutput(bool errorsToo)
{
    static std::once_flag once;
    std::call_once(once, [errorsToo] {
        if (StampsDescriptor(1)) {
            // Text still buffered in the old stream goes out before the swap, or it would come
            // after later lines.
            std::fflush(stdout);
            if (std::FILE* out = StampedFile(1)) {
                stdout = out;
                std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
                // Never destroyed: the standard streams flush into it at the very end.
                std::cout.rdbuf(new __gnu_cxx::stdio_sync_filebuf<char>(stdout));
            }
        }
        if (errorsToo && StampsDescriptor(2)) {
            std::fflush(stderr);
            if (std::FILE* err = StampedFile(2)) {
                stderr = err;
                std::setvbuf(stderr, nullptr, _IOLBF, BUFSIZ);
                // cerr and clog share this buffer over the new stderr, so their text and that of
                // fprintf stay in order.
                auto* buffer = new __gnu_cxx::stdio_sync_filebuf<char>(stderr);
                std::cerr.rdbuf(buffer);
                std::clog.rdbuf(buffer);
            }
        }
    });
}

// ---------------------------------------------------------------- signals and notices

namespace {

// The one set for both blocking and waiting: sigwait needs its signals blocked, so the two must
// not differ.
sigset_t DaemonSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    return set;
}

} // namespace

void BlockDaemonSignals()
{
    const sigset_t set = DaemonSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

// The reload runs on the calling thread. A SIGTERM that comes meanwhile stays pending, as it is
// blocked, and the next sigwait takes it.
int WaitForStop(const std::function<void()>& reload)
{
    const sigset_t set = DaemonSignals();
    for (;;) {
        int signal = 0;
        if (sigwait(&set, &signal) != 0)
            continue;
        if (signal != SIGHUP)
            return signal;
        hd::service::Notify("RELOADING=1");
        if (reload)
            reload();
        hd::service::Notify("READY=1");
    }
}

void NotifyReady(const std::string& status)
{
    // The protocol puts one assignment on a line: the status "Idle" gives "READY=1\nSTATUS=Idle".
    hd::service::Notify(status.empty() ? std::string("READY=1") : "READY=1\nSTATUS=" + status);
}

void NotifyStopping()
{
    hd::service::Notify("STOPPING=1");
}

} // namespace hd::program

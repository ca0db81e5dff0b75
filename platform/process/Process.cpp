/*
 * Carries out the Win32 process calls on top of POSIX. The three creating functions share Create,
 * which splits the command line, finds the program, lays out environment and descriptors, and
 * starts the child with posix_spawn, or with ForkNoting when a note has to be written first. Each
 * started child goes to the Reaper, whose single thread collects the exit status and sets the
 * ProcessObject that the handles refer to. TerminateProcess kills through the Reaper as well,
 * under the lock that guards reaping, so a pid cannot change owner in between. The Reaper has to
 * exist before a child is started, and a child is added only after its start succeeded.
 */
#include "platform/process/Process.h"

#include "platform/win32/Handle.h"
#include "platform/win32/LastError.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace fs = std::filesystem;

namespace hd::process {

namespace {

// Limit in bytes, 1048576, with each entry's terminator counted.
constexpr std::size_t kMaxEnvironment = 1u << 20;

// Reaps every child that CreateProcess started, as soon as it ends. One thread
// waits on a pidfd per child (or, where pidfds are missing, looks every 50 ms).
class Reaper {
public:
    // The eventfd is made before the thread that reads it starts. It is non-blocking because Run
    // reads it after every poll, also when only a child caused the wakeup. If it cannot be made,
    // wake_ stays -1 and Run falls back to looking every 50 ms.
    Reaper() : owner_(::getpid())
    {
        wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        thread_ = std::thread([this] { Run(); });
    }

    ~Reaper()
    {
        // A forked child holds a copy of the parent's reaper whose thread it does
        // not have: it must not touch it.
        if (::getpid() != owner_) {
            // Destroying a std::thread that is still joinable ends the program, and here there is
            // no thread to join.
            thread_.detach();
            return;
        }
        // The flag is set before the wakeup, so the thread finds it when poll returns. Children
        // still running are not killed; only their pidfds are closed, once the thread that polls
        // them has been joined.
        stop_ = true;
        Wake();
        thread_.join();
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto& [pid, child] : children_)
            if (child.pidfd >= 0)
                ::close(child.pidfd);
        if (wake_ >= 0)
            ::close(wake_);
    }

    pid_t Owner() const { return owner_; }

    // A child that ended before this call is still a zombie, since ReapEnded waits only for pids
    // in the map. Its pid is therefore still its own when the pidfd is opened.
    void Add(pid_t pid, std::shared_ptr<ProcessObject> object)
    {
        const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
        {
            std::lock_guard<std::mutex> lock(mutex_);
            children_[pid] = Child{pidfd >= 0 ? pidfd : -1, std::move(object)};
        }
        // The thread may be in a poll without a timeout that does not include the new pidfd; this
        // makes it build its list again.
        Wake();
    }

    // Kills a child that has not been reaped yet (so its pid is still its own).
    // False when it has ended already.
    bool Kill(pid_t pid)
    {
        // ReapEnded calls waitpid under the same lock. Without it the child could be reaped and
        // its pid reused between the lookup and the kill.
        std::lock_guard<std::mutex> lock(mutex_);
        if (!children_.count(pid))
            return false;
        ::kill(pid, SIGKILL);
        return true;
    }

private:
    // A pidfd of -1 marks a child that has to be polled by time. The shared pointer keeps the
    // object alive until the child is reaped, even if the caller has closed its handles.
    struct Child {
        int pidfd;
        std::shared_ptr<ProcessObject> object;
    };

    void Wake()
    {
        // An eventfd takes exactly eight bytes and adds them to its counter, so several wakeups
        // before the next read merge into one.
        const std::uint64_t one = 1;
        if (wake_ >= 0)
            (void)!::write(wake_, &one, sizeof one);
    }

    void Run()
    {
        std::vector<pollfd> fds;
        while (!stop_) {
            // True when the eventfd or a child's pidfd is missing, so that no event would end the
            // wait.
            bool polled = wake_ < 0;
            fds.clear();
            // A negative descriptor is ignored by poll, so a missing eventfd needs no special
            // case.
            fds.push_back(pollfd{wake_, POLLIN, 0});
            {
                // The lock covers only the building of the list, so Add and Kill never wait for a
                // sleeping poll. The listed pidfds stay valid meanwhile, because they are closed
                // on this thread or after it has been joined.
                std::lock_guard<std::mutex> lock(mutex_);
                for (auto& [pid, child] : children_) {
                    if (child.pidfd >= 0)
                        fds.push_back(pollfd{child.pidfd, POLLIN, 0});
                    else
                        polled = true;
                }
            }
            const int rc = ::poll(fds.data(), fds.size(), polled ? 50 : -1);
            // Keeps a poll that fails again and again from spinning.
            if (rc < 0 && errno != EINTR)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            // The read resets the counter; otherwise the next poll would return at once. The value
            // itself does not matter.
            std::uint64_t drained;
            if (wake_ >= 0)
                (void)!::read(wake_, &drained, sizeof drained);
            ReapEnded();
        }
    }

    void ReapEnded()
    {
        // Collected under the lock and reported after it is released, so a thread that Ended wakes
        // can go straight into Add or Kill.
        std::vector<std::pair<std::shared_ptr<ProcessObject>, DWORD>> ended;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (auto it = children_.begin(); it != children_.end();) {
                int status = 0;
                // Asks for one known pid at a time, never for any child, so children that other
                // code started are left for that code to collect.
                const pid_t r = ::waitpid(it->first, &status, WNOHANG);
                if (r == 0 || (r < 0 && errno == EINTR)) {
                    ++it;
                    continue;
                }
                // exit(3) gives 3, and death by SIGKILL, signal 9, gives 128 + 9 = 137. A status
                // that was lost stays 0.
                DWORD code = 0;
                if (r > 0 && WIFEXITED(status))
                    code = static_cast<DWORD>(WEXITSTATUS(status));
                else if (r > 0 && WIFSIGNALED(status))
                    code = 128u + static_cast<DWORD>(WTERMSIG(status));
                // r < 0 (ECHILD): somebody else reaped it; its status is lost.
                if (it->second.pidfd >= 0)
                    ::close(it->second.pidfd);
                ended.emplace_back(std::move(it->second.object), code);
                it = children_.erase(it);
            }
        }
        for (auto& [object, code] : ended)
            object->Ended(code);
    }

    const pid_t owner_;
    int wake_ = -1;
    std::atomic<bool> stop_{false};
    // Guards children_. The other members are set in the constructor or are atomic.
    std::mutex mutex_;
    std::map<pid_t, Child> children_;
    std::thread thread_;
};

// Starts the reaper on first use. In a forked child the owner's pid no longer matches, so a new
// reaper with a live thread takes over.
Reaper& TheReaper()
{
    static std::mutex mutex;
    static std::unique_ptr<Reaper> reaper;
    static std::vector<std::unique_ptr<Reaper>> inherited;
    std::lock_guard<std::mutex> lock(mutex);
    if (reaper && reaper->Owner() != ::getpid()) {
        // Forked: keep the parent's copy untouched, start one of our own.
        inherited.push_back(std::move(reaper));
    }
    if (!reaper)
        reaper = std::make_unique<Reaper>();
    return *reaper;
}

// The name must be longer than the suffix, so that cutting ".exe" off never leaves an empty name.
bool EndsWithExe(const std::string& name)
{
    return name.size() > 4 && strcasecmp(name.c_str() + name.size() - 4, ".exe") == 0;
}

// 0 when the file can be run, else why not.
DWORD Runnable(const fs::path& p)
{
    // The check for a regular file is needed because directories usually pass the X_OK test too.
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return ERROR_FILE_NOT_FOUND;
    return ::access(p.c_str(), X_OK) == 0 ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

// Empty when the link cannot be read; FindProgram then leaves this directory out.
fs::path OwnDirectory()
{
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : self.parent_path();
}

// Turns the errno of a failed start into a Win32 code. ForkNoting's ECHILD, for a child that ended
// without a report, takes the default branch.
DWORD SpawnError(int err)
{
    switch (err) {
    case ENOENT:
    case ENOTDIR: return ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM: return ERROR_ACCESS_DENIED;
    case ENOEXEC: return ERROR_BAD_EXE_FORMAT;
    case E2BIG: return ERROR_BAD_ENVIRONMENT;
    case ENOMEM:
    case EAGAIN: return ERROR_NOT_ENOUGH_MEMORY;
    default: return hd::win32::ErrorFromErrno(err);
    }
}

// The result points into the strings themselves, so words must outlive it and stay unchanged until
// the child has started. The null at the end is what exec requires.
std::vector<char*> Pointers(std::vector<std::string>& words)
{
    std::vector<char*> out;
    out.reserve(words.size() + 1);
    for (auto& w : words)
        out.push_back(w.data());
    out.push_back(nullptr);
    return out;
}

} // namespace

// The object itself is the event for the process, and thread_ is a second one for its main thread.
// Ended sets both.
ProcessObject::ProcessObject(int pid)
    : EventObject(true, false), pid_(pid), thread_(std::make_shared<hd::win32::EventObject>(true, false))
{
}

DWORD ProcessObject::ExitCode() const { return exitCode_.load(); }

// The code is stored before the events are set, so a waiter that wakes up reads the final value.
// After TerminateProcess with code 5 the kill would give 137, but the override keeps 5.
void ProcessObject::Ended(DWORD exitCode)
{
    if (!overridden_.load())
        exitCode_.store(exitCode);
    thread_->Set();
    Set();
}

void ProcessObject::OverrideExitCode(DWORD exitCode)
{
    overridden_.store(true);
    exitCode_.store(exitCode);
}

// The first word follows simpler rules than the rest. An empty or blank line gives no words, and a
// quote that is never closed runs to the end of the line.
std::vector<std::string> SplitCommandLine(std::string_view line)
{
    std::vector<std::string> words;
    std::size_t i = 0;
    const std::size_t n = line.size();
    auto blank = [](char c) { return c == ' ' || c == '\t'; };

    // The program: up to the closing quote, or up to a blank; no backslash rules.
    while (i < n && blank(line[i]))
        ++i;
    if (i < n) {
        std::string first;
        // The closing quote ends the program even without a blank after it: "a b"c gives the words
        // a b and c.
        if (line[i] == '"') {
            ++i;
            while (i < n && line[i] != '"')
                first += line[i++];
            if (i < n)
                ++i; // the closing quote
        } else {
            while (i < n && !blank(line[i]))
                first += line[i++];
        }
        words.push_back(std::move(first));
    }

    for (;;) {
        while (i < n && blank(line[i]))
            ++i;
        if (i >= n)
            break;
        std::string word;
        bool quoted = false;
        while (i < n) {
            const char c = line[i];
            if (blank(c) && !quoted)
                break;
            // Backslashes are special only in front of a quote, so the whole run is counted first.
            // Three and a quote give one backslash and a literal quote; two and a quote give one
            // backslash, and the quote then opens or closes a quoted part. In C:\dir they stay as
            // they are.
            if (c == '\\') {
                std::size_t count = 0;
                while (i < n && line[i] == '\\') {
                    ++count;
                    ++i;
                }
                if (i < n && line[i] == '"') {
                    word.append(count / 2, '\\');
                    if (count % 2) {
                        word += '"';
                        ++i;
                    }
                    // An even count leaves the quote to the branch below.
                } else {
                    word.append(count, '\\');
                }
                continue;
            }
            if (c == '"') {
                // Inside quotes a doubled quote is one literal quote and the quoted part goes on:
                // "a""b" becomes a"b.
                if (quoted && i + 1 < n && line[i + 1] == '"') {
                    word += '"'; // "" inside quotes
                    i += 2;
                    continue;
                }
                // Quotes may open and close within a word, so a" "b is the single word a b.
                quoted = !quoted;
                ++i;
                continue;
            }
            word += c;
            ++i;
        }
        // Reached even when nothing was collected, which is how "" passes an empty argument.
        words.push_back(std::move(word));
    }
    return words;
}

// The result reads back as the same word under SplitCommandLine's rules for the words after the
// program. The program itself has no backslash rules there.
std::string QuoteArgument(std::string_view word)
{
    // Backslashes alone need no quoting, as they are literal unless a quote follows. An empty word
    // must be quoted or it would vanish.
    if (!word.empty() && word.find_first_of(" \t\"") == std::string_view::npos)
        return std::string(word);
    std::string out = "\"";
    // Counts backslashes not yet written, because how many are needed depends on the character
    // after them.
    std::size_t backslashes = 0;
    for (char c : word) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            // Each held backslash is doubled and one more escapes the quote: one backslash and a
            // quote become three backslashes and a quote, which splits back into the original
            // pair.
            out.append(backslashes * 2 + 1, '\\');
        } else {
            out.append(backslashes, '\\');
        }
        backslashes = 0;
        out += c;
    }
    // A run at the end meets the closing quote. Without doubling, the last backslash would escape
    // that quote and the word would run on.
    out.append(backslashes * 2, '\\');
    out += '"';
    return out;
}

// The block is a row of NUL-terminated strings ended by an empty one, so A=1 and B=2 add 4 + 4 to
// the total. On failure out keeps the entries read so far.
bool ParseEnvironmentBlock(const char* block, std::vector<std::string>& out)
{
    out.clear();
    std::size_t total = 0;
    const char* p = block;
    while (*p) {
        const std::size_t len = std::strlen(p);
        total += len + 1;
        if (total > kMaxEnvironment)
            return false;
        out.emplace_back(p, len);
        p += len + 1;
    }
    return true;
}

// A=1 and B=2 give nine bytes: four for each entry and the final NUL. An empty list gives two
// NULs. An empty entry would end the block early for ParseEnvironmentBlock.
std::string MakeEnvironmentBlock(const std::vector<std::string>& entries)
{
    std::string block;
    for (const auto& e : entries) {
        block += e;
        block += '\0';
    }
    block += '\0';
    if (entries.empty())
        block += '\0';
    return block;
}

std::string FindProgram(const std::string& name, DWORD& error)
{
    error = ERROR_FILE_NOT_FOUND;
    if (name.empty())
        return std::string();
    // For tool.exe the name is tried as given, then as tool. In the directory search both
    // spellings are tried in one directory before the next.
    std::vector<std::string> spellings = {name};
    if (EndsWithExe(name))
        spellings.push_back(name.substr(0, name.size() - 4));

    std::vector<fs::path> candidates;
    // A name with a slash skips the search. It is made absolute here because the child changes its
    // directory before it runs the program.
    if (name.find('/') != std::string::npos) {
        for (const auto& s : spellings)
            candidates.push_back(fs::absolute(s));
    } else {
        // Search order: the directory of the running executable, the current directory, then PATH.
        // The first file that can be run wins.
        std::vector<fs::path> dirs;
        if (auto own = OwnDirectory(); !own.empty())
            dirs.push_back(own);
        std::error_code ec;
        if (auto cwd = fs::current_path(ec); !ec)
            dirs.push_back(cwd);
        if (const char* path = std::getenv("PATH")) {
            std::string_view rest(path);
            while (!rest.empty()) {
                const std::size_t colon = rest.find(':');
                const std::string_view dir = rest.substr(0, colon);
                // Empty PATH elements are passed over, so /bin::/usr/bin adds two directories.
                if (!dir.empty())
                    dirs.emplace_back(std::string(dir));
                if (colon == std::string_view::npos)
                    break;
                rest.remove_prefix(colon + 1);
            }
        }
        for (const auto& d : dirs)
            for (const auto& s : spellings)
                candidates.push_back(d / s);
    }
    // A file without execute permission does not stop the search. It only changes the final error
    // from not found to access denied.
    bool denied = false;
    for (const auto& c : candidates) {
        const DWORD why = Runnable(c);
        if (why == ERROR_SUCCESS) {
            error = ERROR_SUCCESS;
            return c.string();
        }
        denied = denied || why == ERROR_ACCESS_DENIED;
    }
    error = denied ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND;
    return std::string();
}

} // namespace hd::process

using hd::process::ProcessObject;

namespace {

// The start of a child that writes a note before it runs the program. posix_spawn
// runs nothing of ours in the child, so this one forks and executes by hand;
// between the two the child makes async-signal-safe calls alone. The caller's
// signals are blocked across the fork, so no handler of its runs in the child
// before the child has set every signal to its default. 0, or the errno of the
// failed start (the child then ended and was reaped here).
int ForkNoting(const char* path, char* const argv[], char* const shArgv[], char* const envp[], const char* directory,
               const std::vector<int>& sources, int firstFree, bool newGroup, hd::process::ChildNote& note,
               pid_t& pid)
{
    // Cleared first, so every early return leaves it false.
    note.written = false;
    // Both ends close on exec. The parent therefore sees end of file when the program starts, and
    // an errno when it does not.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
        return errno;
    // Neither the note's descriptor nor the report's may sit where a passed
    // descriptor is to go.
    int noteFd = note.fd;
    int moved = -1;
    // With two passed descriptors firstFree is 5, and a note at 4 would be overwritten by the
    // child's dup2. The copy belongs to this function; note.fd stays with the caller.
    if (noteFd < firstFree) {
        moved = noteFd = ::fcntl(note.fd, F_DUPFD_CLOEXEC, firstFree);
        if (noteFd < 0) {
            const int error = errno;
            ::close(report[0]);
            ::close(report[1]);
            return error;
        }
    }
    // The read end may stay where it is, since the child does not use it.
    if (report[1] < firstFree) {
        const int copy = ::fcntl(report[1], F_DUPFD_CLOEXEC, firstFree);
        ::close(report[1]);
        report[1] = copy;
        if (copy < 0) {
            const int error = errno;
            ::close(report[0]);
            if (moved >= 0)
                ::close(moved);
            return error;
        }
    }
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigset_t all, none, before;
    sigfillset(&all);
    sigemptyset(&none);
    ::pthread_sigmask(SIG_SETMASK, &all, &before);
    pid = ::fork();
    if (pid == 0) {
        // SIGKILL and SIGSTOP cannot be changed. The mask is lifted only after this loop, just
        // before the program runs.
        for (int s = 1; s < NSIG; ++s)
            if (s != SIGKILL && s != SIGSTOP)
                ::sigaction(s, &byDefault, nullptr);
        // The report: one byte ('W' the note written, 'w' not, 'x' failed
        // before it), then the errno when the program could not be run.
        char state = 'x';
        int error = 0;
        // Each step runs only if those before it succeeded, and state stays 'x' until the note is
        // tried.
        if (newGroup && ::setpgid(0, 0) != 0)
            error = errno;
        if (!error && directory && ::chdir(directory) != 0)
            error = errno;
        for (std::size_t i = 0; !error && i < sources.size(); ++i) {
            const int target = 3 + static_cast<int>(i);
            // A descriptor already in place would keep its close-on-exec flag through dup2, so the
            // flag is cleared by hand. Create has moved the sources that could be overwritten by
            // an earlier turn.
            if (sources[i] == target ? ::fcntl(target, F_SETFD, 0) != 0 : ::dup2(sources[i], target) != target)
                error = errno;
        }
        if (!error) {
            // The note goes out after all other preparation, so little but the exec itself can
            // still fail. A short write is reported as 'w', and the program is run all the same.
            const ssize_t n = ::write(noteFd, note.text.data(), note.text.size());
            state = n == static_cast<ssize_t>(note.text.size()) ? 'W' : 'w';
            (void)!::write(report[1], &state, 1);
            // Nothing from firstFree on passes to the program but the report
            // and the note's descriptor, which the program's start closes.
            const int kept = noteFd >= 0 ? noteFd : report[1];
            // With firstFree 5, the report at 7 and the note at 9, the three calls close 5 to 6,
            // then 8, then 10 and up.
            const int lower = std::min(report[1], kept);
            const int upper = std::max(report[1], kept);
            if (lower > firstFree)
                ::syscall(SYS_close_range, firstFree, lower - 1, 0);
            if (upper > lower + 1)
                ::syscall(SYS_close_range, lower + 1, upper - 1, 0);
            ::syscall(SYS_close_range, upper + 1, ~0U, 0);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            ::execve(path, argv, envp);
            // A script without an interpreter line is handed to the shell; execve returns only on
            // failure.
            if (errno == ENOEXEC)
                ::execve("/bin/sh", shArgv, envp);
            error = errno;
            // The program did not run: the note says so before the report ends.
            if (state == 'W' && !note.undo.empty()) {
                const ssize_t u = ::write(noteFd, note.undo.data(), note.undo.size());
                const char undone = u == static_cast<ssize_t>(note.undo.size()) ? 'U' : 'u';
                (void)!::write(report[1], &undone, 1);
            }
        }
        // In state 'x' nothing has been sent yet, so state and errno go together as five bytes.
        // Otherwise the state is already in the pipe and only the errno follows.
        char failed[1 + sizeof error];
        std::memcpy(failed + 1, &error, sizeof error);
        if (state == 'x') {
            failed[0] = state;
            (void)!::write(report[1], failed, sizeof failed);
        } else {
            (void)!::write(report[1], failed + 1, sizeof error);
        }
        ::_exit(127);
    }
    // Saved before the calls below can change errno. The parent's write end has to be closed
    // before the loop that reads the report, or end of file would never come.
    const int forkError = pid < 0 ? errno : 0;
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    ::close(report[1]);
    if (moved >= 0)
        ::close(moved);
    if (forkError) {
        ::close(report[0]);
        return forkError;
    }
    // The report ends when the child runs the program (its end closes on
    // exec) or has failed to.
    // 'W', then 'U' when the note's undo went out too, then the errno of the
    // failed start.
    char got[2 + sizeof(int)];
    std::size_t have = 0;
    // Gathers bytes until end of file or a full buffer, since the report may arrive in several
    // pieces.
    for (;;) {
        const ssize_t n = ::read(report[0], got + have, sizeof got - have);
        if (n > 0 && (have += static_cast<std::size_t>(n)) < sizeof got)
            continue;
        if (n < 0 && errno == EINTR)
            continue;
        break;
    }
    ::close(report[0]);
    int error = 0;
    note.written = have >= 1 && got[0] == 'W';
    // Five bytes: the state and the errno; six: the undo's byte between them.
    note.undone = note.written && have == sizeof got && got[1] == 'U';
    // The errno is always the last four bytes: at offset 1 of five, at offset 2 of six.
    if (have >= 1 + sizeof error)
        std::memcpy(&error, got + (have - sizeof error), sizeof error);
    // Exactly one byte, 'W' or 'w', means the program was started. With no byte at all the child
    // ended without a word, and ECHILD stands in for the missing errno.
    if (have != 1 || got[0] == 'x') {
        // Failed before the program ran (or ended unheard): reaped here.
        if (!error)
            error = ECHILD;
        // The Reaper was never told of this child, so it must be collected here or it would remain
        // a zombie.
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        return error;
    }
    return 0;
}

// Shared body of the three creating functions. On failure it sets the last error, returns FALSE
// and leaves processInformation untouched.
BOOL Create(LPCSTR applicationName, LPSTR commandLine, DWORD creationFlags, LPVOID environment,
            LPCSTR currentDirectory, const std::vector<int>& descriptors, hd::process::ChildNote* note,
            LPPROCESS_INFORMATION processInformation)
{
    // Checked before anything is set up, so a closed descriptor gives ERROR_INVALID_HANDLE rather
    // than a failed start.
    for (int fd : descriptors) {
        if (fd < 0 || ::fcntl(fd, F_GETFD) < 0) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
    }
    if (!processInformation || (creationFlags & CREATE_UNICODE_ENVIRONMENT)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (creationFlags & (CREATE_SUSPENDED | DEBUG_PROCESS)) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    try {
        // The command line supplies the arguments, the application name the file. With /opt/a and
        // the line "b 1", /opt/a runs with the arguments b and 1. Either one may be missing, but
        // not both.
        std::vector<std::string> args;
        if (commandLine && *commandLine)
            args = hd::process::SplitCommandLine(commandLine);
        else if (applicationName && *applicationName)
            args = {applicationName};
        if (args.empty()) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        const std::string program = applicationName && *applicationName ? applicationName : args.front();
        DWORD error = 0;
        const std::string path = hd::process::FindProgram(program, error);
        if (path.empty()) {
            SetLastError(error);
            return FALSE;
        }
        // Checked here to give ERROR_DIRECTORY; a failed change of directory in the child would be
        // reported as a missing file.
        if (currentDirectory && *currentDirectory) {
            std::error_code ec;
            if (!fs::is_directory(currentDirectory, ec)) {
                SetLastError(ERROR_DIRECTORY);
                return FALSE;
            }
        }
        std::vector<std::string> env;
        if (environment) {
            if (!hd::process::ParseEnvironmentBlock(static_cast<const char*>(environment), env)) {
                SetLastError(ERROR_BAD_ENVIRONMENT);
                return FALSE;
            }
        } else {
            for (char** e = environ; e && *e; ++e)
                env.emplace_back(*e);
        }

        posix_spawn_file_actions_t actions;
        posix_spawnattr_t attr;
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attr);
        if (currentDirectory && *currentDirectory)
            posix_spawn_file_actions_addchdir_np(&actions, currentDirectory);
        // Passed descriptors become 3, 4, ... in the child. One that already
        // sits where another is to go is moved out of the way first.
        std::vector<int> sources = descriptors;
        std::vector<int> moved;
        const int firstFree = 3 + static_cast<int>(sources.size());
        // For descriptors 4 and 3 the targets are 3 and 4, and firstFree is 5. Copying 4 onto 3
        // directly would destroy the second source, so both first move to 5 or above.
        for (std::size_t i = 0; i < sources.size(); ++i) {
            if (sources[i] != 3 + static_cast<int>(i) && sources[i] < firstFree) {
                const int copy = ::fcntl(sources[i], F_DUPFD_CLOEXEC, firstFree);
                if (copy < 0) {
                    for (int m : moved)
                        ::close(m);
                    posix_spawn_file_actions_destroy(&actions);
                    posix_spawnattr_destroy(&attr);
                    SetLastError(ERROR_TOO_MANY_OPEN_FILES);
                    return FALSE;
                }
                moved.push_back(copy);
                sources[i] = copy;
            }
        }
        for (std::size_t i = 0; i < sources.size(); ++i)
            posix_spawn_file_actions_adddup2(&actions, sources[i], 3 + static_cast<int>(i));
        // File actions run in the order they were added. This one must come last, because it also
        // closes the moved copies that the dup2 actions read from.
        posix_spawn_file_actions_addclosefrom_np(&actions, firstFree);
        // The child starts with every signal at its default and none blocked,
        // whatever this process ignores or blocks.
        sigset_t none;
        sigemptyset(&none);
        sigset_t defaults;
        sigemptyset(&defaults);
        for (int s = 1; s < NSIG; ++s)
            if (s != SIGKILL && s != SIGSTOP)
                sigaddset(&defaults, s);
        short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
        posix_spawnattr_setsigmask(&attr, &none);
        posix_spawnattr_setsigdefault(&attr, &defaults);
        // Group 0 makes the child the leader of its own process group, so a Ctrl+C at the terminal
        // for this group does not reach it.
        if (creationFlags & (CREATE_NEW_CONSOLE | DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP)) {
            flags |= POSIX_SPAWN_SETPGROUP;
            posix_spawnattr_setpgroup(&attr, 0);
        }
        posix_spawnattr_setflags(&attr, flags);

        std::vector<char*> envp = hd::process::Pointers(env);
        std::vector<char*> argv = hd::process::Pointers(args);
        // The reaper must be running before the child can end.
        hd::process::Reaper& reaper = hd::process::TheReaper();
        pid_t pid = 0;
        // A script without "#!": the shell runs it, as execvp would.
        std::vector<std::string> shArgs = {"/bin/sh", path};
        // The script's path takes the place of the first argument: with the arguments tool, a and
        // b the shell gets path, a and b.
        shArgs.insert(shArgs.end(), args.begin() + 1, args.end());
        std::vector<char*> shArgv = hd::process::Pointers(shArgs);
        int rc = 0;
        if (note && note->fd >= 0) {
            const bool newGroup = (creationFlags & (CREATE_NEW_CONSOLE | DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP));
            rc = ForkNoting(path.c_str(), argv.data(), shArgv.data(), envp.data(),
                            currentDirectory && *currentDirectory ? currentDirectory : nullptr, sources, firstFree,
                            newGroup, *note, pid);
        } else {
            if (note)
                note->written = false;
            // posix_spawn returns the error number instead of setting errno.
            rc = posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(), envp.data());
            if (rc == ENOEXEC)
                rc = posix_spawn(&pid, "/bin/sh", &actions, &attr, shArgv.data(), envp.data());
        }
        // Released before the result is looked at, so success and failure share the cleanup. The
        // caller's own descriptors stay open.
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
        for (int m : moved)
            ::close(m);
        if (rc != 0) {
            SetLastError(hd::process::SpawnError(rc));
            return FALSE;
        }
        // The child runs from here on. If it has ended already it waits as a zombie until Add
        // hands it to the reaper.
        auto object = std::make_shared<ProcessObject>(pid);
        reaper.Add(pid, object);
        HANDLE process = hd::win32::MakeHandle(object);
        HANDLE thread = hd::win32::MakeHandle(object->MainThread());
        processInformation->hProcess = process;
        processInformation->hThread = thread;
        processInformation->dwProcessId = static_cast<DWORD>(pid);
        // On Linux the main thread's id equals the process id.
        processInformation->dwThreadId = static_cast<DWORD>(pid);
        return TRUE;
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
}

} // namespace

// The handle inheritance flag has no effect: the child gets descriptors 0 to 2, and everything
// from 3 up is closed.
BOOL CreateProcessA(LPCSTR applicationName, LPSTR commandLine, LPSECURITY_ATTRIBUTES processAttributes,
                    LPSECURITY_ATTRIBUTES threadAttributes, BOOL inheritHandles, DWORD creationFlags,
                    LPVOID environment, LPCSTR currentDirectory, LPSTARTUPINFOA startupInfo,
                    LPPROCESS_INFORMATION processInformation)
{
    (void)processAttributes;
    (void)threadAttributes;
    (void)inheritHandles;
    (void)startupInfo;
    return Create(applicationName, commandLine, creationFlags, environment, currentDirectory, {}, nullptr,
                  processInformation);
}

// Entry i of descriptors becomes 3 + i in the child, so the order in the vector is what the
// program relies on.
BOOL hd::process::CreateProcessPassing(LPCSTR applicationName, LPSTR commandLine, DWORD creationFlags,
                                       LPVOID environment, LPCSTR currentDirectory,
                                       const std::vector<int>& descriptors, LPPROCESS_INFORMATION processInformation)
{
    return Create(applicationName, commandLine, creationFlags, environment, currentDirectory, descriptors, nullptr,
                  processInformation);
}

BOOL hd::process::CreateProcessNoting(LPCSTR applicationName, LPSTR commandLine, DWORD creationFlags,
                                      LPVOID environment, LPCSTR currentDirectory,
                                      const std::vector<int>& descriptors, ChildNote& note,
                                      LPPROCESS_INFORMATION processInformation)
{
    // Create can fail before it looks at the note, and a value from an earlier use must not
    // remain.
    note.written = false;
    return Create(applicationName, commandLine, creationFlags, environment, currentDirectory, descriptors, &note,
                  processInformation);
}

// Only the size is filled in; every other field is zero.
void GetStartupInfoA(LPSTARTUPINFOA startupInfo)
{
    if (!startupInfo)
        return;
    std::memset(startupInfo, 0, sizeof *startupInfo);
    startupInfo->cb = sizeof *startupInfo;
}

BOOL GetExitCodeProcess(HANDLE process, LPDWORD exitCode)
{
    auto object = hd::win32::HandleObject<ProcessObject>(process);
    if (!object)
        return FALSE;
    if (!exitCode) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *exitCode = object->ExitCode();
    return TRUE;
}

// TRUE means the kill was sent, not that the process is gone. A caller that needs the end has to
// wait on the handle.
BOOL TerminateProcess(HANDLE process, UINT exitCode)
{
    auto object = hd::win32::HandleObject<ProcessObject>(process);
    if (!object)
        return FALSE;
    if (object->IsSet()) {
        SetLastError(ERROR_ACCESS_DENIED); // it has ended already
        return FALSE;
    }
    // Set before the kill, because the reaper thread may call Ended right after it and must find
    // the override.
    object->OverrideExitCode(exitCode);
    // A child that ended in the meantime still counts as success once its event is set. It is
    // refused only when the reaper does not know the pid and the object has not been set.
    if (!hd::process::TheReaper().Kill(object->Pid()) && !object->IsSet()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    return TRUE;
}

// 0 stands for a handle that does not refer to a process.
DWORD GetProcessId(HANDLE process)
{
    auto object = hd::win32::HandleObject<ProcessObject>(process);
    return object ? static_cast<DWORD>(object->Pid()) : 0;
}

/*
 * Starts, watches and ends other programs for the tests and collects what they print. RunCommand
 * takes a shell line through to its end; Daemon starts a program, waits until a given path exists
 * and later ends it with signals; OutputProgram sends output to a file that can be read while the
 * program runs. Most waits go through WaitFor, which polls a condition. In both classes a positive
 * pid_ stands for a child not yet reaped, and whichever method reaps it sets pid_ to -1, so that
 * no later call signals a pid that may have been reused.
 */
#include "Programs.h"

#include "platform/dataroot/DataRoot.h"

#include "TestHome.h"

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace hdtest {

namespace {

// A signal comes back negative: SIGTERM is -15 here, while WaitExit and OutputProgram report it as
// 128 + 15 = 143.
int StatusOf(int status)
{
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    return WIFSIGNALED(status) ? -WTERMSIG(status) : -1;
}

} // namespace

// `done` is not called again once it has returned true, which the callers that reap a child inside
// it depend on. The last check after the deadline catches a condition met during the final sleep,
// and gives a limit of 0 one try.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return done();
}

// As WaitFor, but it yields instead of sleeping: it can catch a state shorter than the 20 ms
// pause, at the price of a busy processor.
bool SpinFor(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (done())
            return true;
        std::this_thread::yield();
    }
    return done();
}

StdoutFile::StdoutFile()
{
    // The count gives each object of this process its own file: stdout.1, stdout.2 and so on.
    static int count = 0;
    path_ = TestHome() / ("stdout." + std::to_string(++count));
    // Text buffered earlier belongs to the old stdout, so it is flushed before the descriptor
    // changes.
    std::fflush(stdout);
    saved_ = ::dup(STDOUT_FILENO);
    // Only this descriptor closes on exec; the copy dup2 makes as stdout does not, so programs
    // started meanwhile write to the file too. If the open fails, stdout stays as it was.
    const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::dup2(fd, STDOUT_FILENO);
        ::close(fd);
    }
}

StdoutFile::~StdoutFile()
{
    // Flushed while stdout is still the file; otherwise the captured rest would appear on the
    // restored stdout.
    std::fflush(stdout);
    if (saved_ >= 0) {
        ::dup2(saved_, STDOUT_FILENO);
        ::close(saved_);
    }
    // With an error code a failed removal does not throw out of the destructor.
    std::error_code ec;
    std::filesystem::remove(path_, ec);
}

std::string StdoutFile::Text() const
{
    std::fflush(stdout);
    return ReadFile(path_);
}

// -1 means the limit passed, and the child is then still unreaped. `pid` must be a child of this
// process: for another one waitpid never returns it, and the whole limit is spent.
int WaitExit(pid_t pid, std::chrono::milliseconds limit)
{
    int status = 0;
    if (!WaitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, limit))
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Nothing can be escaped inside single quotes, so each quote closes the string, adds an escaped
// quote and opens it again: it's becomes 'it'\''s'.
std::string ShellQuote(const std::string& text)
{
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

// Returns the shell's exit status, or -1 when the input file or the shell could not be made or the
// shell did not exit normally. An empty `input` gives the command an immediate end of input
// instead of the test's own stdin.
int RunCommand(const std::string& command, std::string* output, const std::string& input)
{
    // The parentheses make the redirections cover the whole command: "a; b" becomes "( a; b ) 2>&1
    // < /dev/null".
    std::string line = "( " + command + " ) 2>&1";
    std::string inputFile;
    if (!input.empty()) {
        std::string tmpl = (std::filesystem::temp_directory_path() / "hdinput.XXXXXX").string();
        const int fd = mkstemp(tmpl.data());
        if (fd < 0)
            return -1;
        close(fd);
        inputFile = tmpl;
        // The temporary stream is destroyed at the end of this statement, so the text is in the
        // file before the command starts.
        std::ofstream(inputFile, std::ios::binary) << input;
        line += " < " + ShellQuote(inputFile);
    } else {
        line += " < /dev/null";
    }
    FILE* p = popen(line.c_str(), "r");
    std::string out;
    int status = -1;
    if (p) {
        std::array<char, 512> buf;
        std::size_t n;
        // Read to the end before pclose, which waits for the shell: a command facing a full pipe
        // nobody reads could not finish.
        while ((n = fread(buf.data(), 1, buf.size(), p)) > 0)
            out.append(buf.data(), n);
        status = pclose(p);
    }
    if (!inputFile.empty())
        unlink(inputFile.c_str());
    if (output)
        *output = out;
    return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string SqliteTool(const std::string& path, const std::string& sql)
{
    std::string out;
    // EXPECT_EQ records a failure and carries on, so the caller then gets the tool's error text as
    // the result.
    EXPECT_EQ(RunCommand("sqlite3 " + ShellQuote(path) + " " + ShellQuote(sql), &out), 0) << out;
    return out;
}

Daemon::~Daemon() { Stop(); }

// `args` is the complete argv, so its first word must be the program's name. An empty `readyPath`,
// or one that exists already, counts as ready at once. After a timeout the result is false but the
// child still runs, until Stop or the destructor ends it.
bool Daemon::Start(const std::string& program, const std::vector<std::string>& args,
                   const std::filesystem::path& readyPath, std::chrono::milliseconds timeout)
{
    Stop();
    exitStatus_ = -1;
    std::vector<std::string> words = args;
    std::vector<char*> argv;
    for (auto& a : words)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
        // A failed posix_spawn leaves the pid unspecified, so it is reset before anything can
        // signal it.
        pid_ = -1;
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (readyPath.empty() || std::filesystem::exists(readyPath))
            return true;
        int status = 0;
        // The program ended before it was ready: it is reaped here and its status kept for Stop to
        // return.
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            exitStatus_ = StatusOf(status);
            return false;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

int Daemon::Stop()
{
    if (pid_ > 0) {
        // A program stopped by Pause would leave SIGTERM pending, so it is continued first.
        kill(pid_, SIGCONT);
        kill(pid_, SIGTERM);
        int status = 0;
        // This wait has no limit and no SIGKILL follows: it lasts as long as the program takes to
        // end. Further calls return the status already kept.
        waitpid(pid_, &status, 0);
        exitStatus_ = StatusOf(status);
        pid_ = -1;
    }
    return exitStatus_;
}

void Daemon::Signal(int signal)
{
    if (pid_ > 0)
        kill(pid_, signal);
}

// Also true when no child is held. Seeing the end reaps the child, and its status stays available
// through Stop.
bool Daemon::Ended()
{
    if (pid_ <= 0)
        return true;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) != pid_)
        return false;
    pid_ = -1;
    exitStatus_ = StatusOf(status);
    return true;
}

bool Daemon::Pause()
{
    if (pid_ <= 0 || kill(pid_, SIGSTOP) != 0)
        return false;
    // The stop is reported once the whole thread group has stopped.
    int status = 0;
    for (;;) {
        // WUNTRACED makes waitpid report a stop as well as an end; an interrupted wait is tried
        // again.
        const pid_t r = waitpid(pid_, &status, WUNTRACED);
        if (r == pid_ && WIFSTOPPED(status))
            return true;
        // The program ended before the stop took hold, so there is nothing left to pause.
        if (r == pid_) {
            pid_ = -1;
            exitStatus_ = StatusOf(status);
            return false;
        }
        if (r < 0 && errno != EINTR)
            return false;
    }
}

OutputProgram::~OutputProgram() { Kill(); }

// Unlike Daemon::Start, this puts the path in front of `args` itself, and it does not wait for the
// program to be ready.
bool OutputProgram::Start(const std::string& path, std::vector<std::string> args, const std::filesystem::path& output,
                          const std::string& timeScale, const std::string& input)
{
    output_ = output;
    args.insert(args.begin(), path);
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env;
    // An inherited HELMDECK_TIME_SCALE is left out only when a new value is given, so the child
    // never finds two; with an empty `timeScale` it passes through unchanged.
    for (char** e = environ; *e; ++e)
        if (timeScale.empty() || std::string(*e).rfind("HELMDECK_TIME_SCALE=", 0) != 0)
            env.emplace_back(*e);
    if (!timeScale.empty())
        env.emplace_back("HELMDECK_TIME_SCALE=" + timeScale);
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The actions run in this order: the file becomes stdout, then stderr is made a copy of it.
    // Sharing one file offset keeps the two from overwriting each other.
    posix_spawn_file_actions_addopen(&actions, 1, output_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // Standard input: the text given, then its end. Both ends close on exec,
    // so that no other program started meanwhile keeps the input open.
    int pipeFds[2] = {-1, -1};
    // The copy on descriptor 0 stays open across the exec, unlike the pipe's own ends. Without a
    // pipe the child keeps the test's stdin.
    if (::pipe2(pipeFds, O_CLOEXEC) == 0)
        posix_spawn_file_actions_adddup2(&actions, pipeFds[0], 0);
    const int rc = posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (pipeFds[0] >= 0) {
        ::close(pipeFds[0]);
        // The write blocks while the pipe is full, so an input beyond its capacity needs a child
        // that reads.
        if (::write(pipeFds[1], input.data(), input.size()) < 0) {
        }
        ::close(pipeFds[1]);
    }
    if (rc != 0)
        pid_ = -1;
    return rc == 0;
}

std::string WithoutTimeStamps(const std::string& text)
{
    // "2026-12-14 05:25:35.123 " at the start of a line.
    const auto stamped = [&](std::size_t at) {
        static constexpr char kForm[] = "dddd-dd-dd dd:dd:dd.ddd ";
        // sizeof counts the closing null, so the form is 24 characters long, the same 24 skipped
        // below.
        if (text.size() - at < sizeof kForm - 1)
            return false;
        for (std::size_t i = 0; i + 1 < sizeof kForm; ++i) {
            const char c = text[at + i];
            if (kForm[i] == 'd' ? !(c >= '0' && c <= '9') : c != kForm[i])
                return false;
        }
        return true;
    };
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        // At most one stamp goes from each line: "2026-12-14 05:25:35.123 up" becomes "up". A
        // stamp elsewhere in a line stays, and so does one cut short at the end of the text.
        if (stamped(at))
            at += 24;
        const std::size_t end = text.find('\n', at);
        const std::size_t next = end == std::string::npos ? text.size() : end + 1;
        out.append(text, at, next - at);
        at = next;
    }
    return out;
}

std::string OutputProgram::Output() const { return WithoutTimeStamps(RawOutput()); }

std::string OutputProgram::RawOutput() const { return ReadFile(output_); }

bool OutputProgram::WaitForOutput(const std::string& text, std::chrono::milliseconds limit)
{
    // The wait also ends when the program exits. The second search decides the result, and finds
    // text written between the last read of the file and that exit.
    return WaitFor([&] { return Output().find(text) != std::string::npos || Exited(); }, limit) &&
           Output().find(text) != std::string::npos;
}

// The first call that sees the end reaps the child and keeps its exit code for Wait; later calls
// answer from pid_ alone.
bool OutputProgram::Exited()
{
    if (pid_ < 0)
        return true;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return true;
    }
    return false;
}

int OutputProgram::Wait(std::chrono::milliseconds limit)
{
    // -1 means the limit passed with the program still running.
    return WaitFor([&] { return Exited(); }, limit) ? exitCode_ : -1;
}

void OutputProgram::Signal(int signal)
{
    if (pid_ > 0)
        ::kill(pid_, signal);
}

void OutputProgram::Kill()
{
    // SIGKILL cannot be caught, so the wait needs no limit. The status is not stored in exitCode_.
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }
}

void OutputProgram::Stop(std::chrono::milliseconds grace)
{
    if (pid_ <= 0)
        return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    // After the grace period SIGKILL follows. No SIGCONT is sent, so a program that is stopped
    // sits out the whole grace and ends by the SIGKILL.
    if (!WaitFor([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, grace)) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
    }
    pid_ = -1;
}

// Differs from the base only in the output: a name resolved by hd::DataPath instead of a path.
bool DataRootProgram::Start(const std::string& path, std::vector<std::string> args, const std::string& outputName,
                            const std::string& timeScale, const std::string& input)
{
    return OutputProgram::Start(path, std::move(args), hd::DataPath(outputName), timeScale, input);
}

} // namespace hdtest

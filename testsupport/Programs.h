#pragma once
// Other programs as a test runs them: a command line run to its end, and a
// program (a daemon) that runs beside the test until it is stopped.
//
// The timing rules of every test are in README.md beside this file: no upper
// bound on elapsed wall-clock time, every wait polls its condition with a
// generous limit, and a program run at a scaled clock keeps each time-out that
// the test does not mean to cross at kLeastRealTimeout or more of real time
// (its scale at most MaxTimeScale of that time-out).
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace hdtest {

// The least real time that a time-out a test does not mean to cross may come
// down to at a scaled clock: far above what a loaded machine adds to an
// exchange between two processes of a sanitised build.
inline constexpr std::chrono::milliseconds kLeastRealTimeout{2000};

// The highest time scale at which a time-out of `timeoutMs` milliseconds of
// the clock still takes kLeastRealTimeout of real time (at least 1).
constexpr double MaxTimeScale(double timeoutMs)
{
    const double scale = timeoutMs / static_cast<double>(kLeastRealTimeout.count());
    return scale < 1 ? 1 : scale;
}

// Waits (real time, polling) until `done` answers true; its last answer.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20));

// As WaitFor, but gives up only the rest of the time slice between two looks:
// for a condition that a test looks at many thousand times in a row.
bool SpinFor(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20));

// Waits (real time, polling) for the child `pid` to end: its exit status, 128
// plus the signal when a signal ended it, or -1 when it still runs after `limit`.
int WaitExit(pid_t pid, std::chrono::milliseconds limit);

// What a file holds (empty when it cannot be read).
std::string ReadFile(const std::filesystem::path& path);

// The text with the time stamp ("2026-12-14 05:25:35.123 ") that a program
// puts at the start of each line taken out.
std::string WithoutTimeStamps(const std::string& text);

// Puts text in single quotes for the shell.
std::string ShellQuote(const std::string& text);

// Runs `command` through /bin/sh, with `input` on its standard input (nothing
// when empty). `output` gets what the command wrote on standard output and
// standard error. Answers the exit status, or -1 when the command ended by a
// signal or could not be run.
int RunCommand(const std::string& command, std::string* output = nullptr, const std::string& input = {});

// What the sqlite3 tool prints for `sql` on the database file at `path`, as a
// reader of the file other than this system sees it; the tool's failure fails
// the test.
std::string SqliteTool(const std::string& path, const std::string& sql);

// This process's standard output goes to a file of the data root while one
// lives, and can be read at any moment (what GoogleTest's capture cannot), so
// that a test waits for a line rather than sleeping before it looks.
class StdoutFile {
public:
    StdoutFile();
    ~StdoutFile();
    StdoutFile(const StdoutFile&) = delete;
    StdoutFile& operator=(const StdoutFile&) = delete;

    // What was written so far.
    std::string Text() const;

private:
    int saved_ = -1;
    std::filesystem::path path_;
};

// A program started in the background with the test's environment. The
// destructor stops it as Stop does.
class Daemon {
public:
    Daemon() = default;
    ~Daemon();
    Daemon(const Daemon&) = delete;
    Daemon& operator=(const Daemon&) = delete;

    // Starts `program` with `args` (argv[0] is the program) and waits until
    // `readyPath` exists (or at once without one). False when it could not be
    // started, ended first (ExitStatus tells how) or was not ready in time.
    bool Start(const std::string& program, const std::vector<std::string>& args,
               const std::filesystem::path& readyPath = {},
               std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // Sends SIGTERM (after SIGCONT, for a program a test stopped) and waits for
    // the end. Answers the exit status; a program killed by a signal answers
    // minus the signal's number; -1 when nothing ran.
    int Stop();
    void Signal(int signal);
    // Stops the program (SIGSTOP) and waits until all of its threads have
    // stopped: a signal only asks, and on a loaded machine a thread may go on
    // for a while after the call. False when it ended instead.
    bool Pause();
    // True once the program has ended by itself (ExitStatus tells how).
    bool Ended();
    bool Running() const { return pid_ > 0; }
    int ExitStatus() const { return exitStatus_; }

private:
    pid_t pid_ = -1;
    int exitStatus_ = -1;
};

// A program of ours run beside the test with its standard output and error
// in a file. The destructor kills it.
class OutputProgram {
public:
    OutputProgram() = default;
    ~OutputProgram();
    OutputProgram(const OutputProgram&) = delete;
    OutputProgram& operator=(const OutputProgram&) = delete;

    // Starts `path` with `args` (argv[0] is `path`) writing to `output`. The
    // program's HELMDECK_TIME_SCALE is `timeScale` (the test's environment
    // as it is when empty); its standard input is `input`, then its end.
    bool Start(const std::string& path, std::vector<std::string> args, const std::filesystem::path& output,
               const std::string& timeScale = {}, const std::string& input = {});
    // What the program wrote, each line without the time stamp that the
    // daemons put before it; RawOutput with the stamps.
    std::string Output() const;
    std::string RawOutput() const;
    // Waits until the output holds `text` (its time stamps left out); false when the program ended, or
    // the time ran out, without it.
    bool WaitForOutput(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(20));
    // True once the program has ended (its exit code kept: 128 + the signal
    // for one that a signal ended).
    bool Exited();
    // Waits for the end: the exit code, or -1 when it did not end in time.
    int Wait(std::chrono::milliseconds limit = std::chrono::seconds(20));
    void Signal(int signal);
    void Kill();
    // The process id while it runs (-1 before the start).
    pid_t Pid() const { return pid_; }
    // SIGTERM, then SIGKILL when the program has not ended within `grace`.
    void Stop(std::chrono::milliseconds grace = std::chrono::seconds(10));

private:
    pid_t pid_ = -1;
    int exitCode_ = -1;
    std::filesystem::path output_;
};

// An OutputProgram whose output is a file of the data root, named by the test.
class DataRootProgram : public OutputProgram {
public:
    bool Start(const std::string& path, std::vector<std::string> args, const std::string& outputName,
               const std::string& timeScale = {}, const std::string& input = {});
};

} // namespace hdtest

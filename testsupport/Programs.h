#pragma once
// Other programs as a test runs them: a command line run to its end, and a
// program (a daemon) that runs beside the test until it is stopped.
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace hdtest {

// Waits (real time, polling) until `done` answers true; its last answer.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20));

// Waits (real time, polling) for the child `pid` to end: its exit status, 128
// plus the signal when a signal ended it, or -1 when it still runs after `limit`.
int WaitExit(pid_t pid, std::chrono::milliseconds limit);

// What a file holds (empty when it cannot be read).
std::string ReadFile(const std::filesystem::path& path);

// Puts text in single quotes for the shell.
std::string ShellQuote(const std::string& text);

// Runs `command` through /bin/sh, with `input` on its standard input (nothing
// when empty). `output` gets what the command wrote on standard output and
// standard error. Answers the exit status, or -1 when the command ended by a
// signal or could not be run.
int RunCommand(const std::string& command, std::string* output = nullptr, const std::string& input = {});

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
    std::string Output() const;
    // Waits until the output holds `text`; false when the program ended, or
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

} // namespace hdtest

#pragma once
// A program of ours run beside a test, its output in a file of the data root,
// with the process clock of the programs scaled as the test asks.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace spagenttest {

class RunningProgram {
public:
    ~RunningProgram() { Kill(); }
    bool Start(const std::string& path, std::vector<std::string> args, const std::string& outputName,
               const std::string& timeScale = "1");
    std::string Output() const;
    // Waits (20 s at most) until the output holds `text`; false when the program ended first.
    bool WaitForOutput(const std::string& text);
    bool Exited();
    // The exit code, or -1 when it did not end in time.
    int Wait(std::chrono::milliseconds limit = std::chrono::seconds(20));
    void Signal(int signal);
    void Kill();

private:
    pid_t pid_ = -1;
    int exitCode_ = -1;
    std::filesystem::path output_;
};

// A free loopback port (bound and let go).
std::uint16_t FreePort();
// Runs a command line to its end: its exit status.
int Run(const std::string& command);

} // namespace spagenttest

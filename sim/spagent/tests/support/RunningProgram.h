#pragma once
// A program of ours run beside a test, its output in a file of the data root,
// with the process clock of the programs scaled as the test asks.
#include "testsupport/Programs.h"

#include <cstdint>
#include <string>
#include <vector>

namespace spagenttest {

class RunningProgram : public hdtest::OutputProgram {
public:
    // The output goes to `outputName` in the data root.
    bool Start(const std::string& path, std::vector<std::string> args, const std::string& outputName,
               const std::string& timeScale = "1");
};

// A free loopback port (bound and let go).
std::uint16_t FreePort();
// Runs a command line to its end: its exit status.
int Run(const std::string& command);

} // namespace spagenttest

#pragma once
// A program of ours run beside a test, its output in a file of the data root,
// on the real clock unless the test asks for a scale. (SpAgentPrograms.h
// starts spagent and zqsim themselves.)
#include "testsupport/Programs.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace spagenttest {

class RunningProgram : public hdtest::DataRootProgram {
public:
    bool Start(const std::string& path, std::vector<std::string> args, const std::string& outputName,
               const std::string& timeScale = "1")
    {
        return DataRootProgram::Start(path, std::move(args), outputName, timeScale);
    }
};

// A free loopback port (bound and let go).
std::uint16_t FreePort();
// Runs a command line to its end: its exit status.
int Run(const std::string& command);

} // namespace spagenttest

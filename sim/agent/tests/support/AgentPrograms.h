#pragma once
// zqsim and zqagent as the tests of the client side run them beside
// themselves, each with its output in a file of the data root: the emulator
// serving the data root's controller, the agent on loopback, and a command
// of the emulator's. Header only, for the test programs that name the two
// programs' paths (ZQSIM_PROGRAM, ZQAGENT_PROGRAM).
#include "testsupport/Programs.h"

#include <string>

namespace agenttest {

// Starts zqsim serving the data root's controller and waits until it is ready.
inline bool StartZqsim(hdtest::DataRootProgram& zqsim, const std::string& outputName = "zqsim.out",
                       const std::string& timeScale = {})
{
    return zqsim.Start(ZQSIM_PROGRAM, {"serve"}, outputName, timeScale) && zqsim.WaitForOutput("zqsim: ready");
}

// Starts zqagent on 127.0.0.1 and waits until it serves.
inline bool StartZqagent(hdtest::DataRootProgram& agent, const std::string& outputName = "zqagent.out",
                         const std::string& timeScale = {})
{
    return agent.Start(ZQAGENT_PROGRAM, {"--bind", "127.0.0.1"}, outputName, timeScale) &&
           agent.WaitForOutput("zqagent: ready on ");
}

// Runs a zqsim command ("fail 1 0"), its output dropped: its exit status.
inline int Zqsim(const std::string& args)
{
    return hdtest::RunCommand(std::string(ZQSIM_PROGRAM) + " " + args + " > /dev/null 2>&1");
}

} // namespace agenttest

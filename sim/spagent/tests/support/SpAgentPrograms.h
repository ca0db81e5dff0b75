#pragma once
// spagent and the zqsim behind it as the tests run them beside themselves:
// each with its output in a file of the data root, spagent on 127.0.0.1 at a
// free port that the data root's services file names. Header only, for the
// test programs that name the two programs' paths (SPAGENT_PROGRAM,
// ZQSIM_PROGRAM).
#include "platform/dataroot/DataRoot.h"
#include "testsupport/EventPeers.h"
#include "testsupport/Programs.h"

#include <sys/socket.h>

#include <cstdint>
#include <fstream>
#include <string>

namespace spagenttest {

// A free loopback port named "spagent" in the data root's services file
// (the file written anew).
inline std::uint16_t UseFreeSpagentPort()
{
    const std::uint16_t port = hdtest::FreeLoopbackPort(SOCK_STREAM);
    std::ofstream(hd::ServicesFile(), std::ios::trunc) << "spagent\t" << port << "/tcp\n";
    return port;
}

// Starts zqsim serving the data root's controller and waits until it is ready.
inline bool StartZqsim(hdtest::DataRootProgram& zqsim)
{
    return zqsim.Start(ZQSIM_PROGRAM, {"serve"}, "zqsim.out", "1") && zqsim.WaitForOutput("zqsim: ready");
}

// Starts spagent on 127.0.0.1 at the clock's `timeScale` and waits until it
// serves on `port`.
inline bool StartSpagent(hdtest::DataRootProgram& spagent, std::uint16_t port, const std::string& timeScale = "1")
{
    return spagent.Start(SPAGENT_PROGRAM, {"--bind", "127.0.0.1"}, "spagent.out", timeScale) &&
           spagent.WaitForOutput("spagent: ready on port " + std::to_string(port) + "\n");
}

// zqsim and spagent on `port`, both stopped (spagent first) by Stop or at the end.
struct SpAgentPeers {
    ~SpAgentPeers() { Stop(); }
    bool Start(std::uint16_t port) { return StartZqsim(zqsim) && StartSpagent(spagent, port); }
    void Stop()
    {
        spagent.Stop();
        zqsim.Stop();
    }

    hdtest::DataRootProgram zqsim;
    hdtest::DataRootProgram spagent;
};

} // namespace spagenttest

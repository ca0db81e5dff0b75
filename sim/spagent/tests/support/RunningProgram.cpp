/*
 * Finds a free TCP port and runs shell commands silently, giving the exit code or -1 without a
 * normal exit.
 */
#include "RunningProgram.h"
#include "EventPeers.h"

#include <sys/socket.h>
#include <sys/wait.h>

#include <cstdlib>

namespace spagenttest {

std::uint16_t FreePort()
{
    return hdtest::FreeLoopbackPort(SOCK_STREAM);
}

int Run(const std::string& command)
{
    const int status = std::system((command + " > /dev/null 2>&1").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace spagenttest

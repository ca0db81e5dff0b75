#include "RunningProgram.h"
#include "EventPeers.h"

#include "platform/dataroot/DataRoot.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace spagenttest {

bool RunningProgram::Start(const std::string& path, std::vector<std::string> args, const std::string& outputName,
                           const std::string& timeScale)
{
    return OutputProgram::Start(path, std::move(args), hd::DataPath(outputName), timeScale);
}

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

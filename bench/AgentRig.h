#pragma once
// The real parts of a managed host for the benchmarks of the client side:
// zqsim and zqagent run as the administrator runs them, on a temporary data
// root with free loopback ports, and this process's object server is started
// on loopback. The programs' paths come from ZQSIM_PROGRAM and
// ZQAGENT_PROGRAM; their output goes to /dev/null. Every process started here
// is stopped and reaped by the destructor, and the data root removed.
#include "platform/dataroot/DataRoot.h"
#include "zqlink/remote/ClientHostList.h"
#include "zqlink/remote/MOSocketServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace hd::bench {

inline constexpr const char* kAgentHost = "benchhost";
inline constexpr const char* kAgentPassword = "secret";

inline std::uint16_t FreePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = inet_addr("127.0.0.1");
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    ::close(fd);
    return ntohs(a.sin_port);
}

inline bool Accepts(std::uint32_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = inet_addr("127.0.0.1");
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

// Starts a program with standard output and error on /dev/null; `passed`
// descriptors of the caller become the child's descriptors of the same
// numbers (first: the caller's, second: the child's). -1 on failure.
inline pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::pair<int, int>>& passed = {})
{
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    for (const auto& [from, to] : passed)
        posix_spawn_file_actions_adddup2(&actions, from, to);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

inline void Stop(pid_t pid)
{
    if (pid <= 0)
        return;
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
}

struct AgentRig {
    // `name` tells the data root's directory; `clientAddresses` are the
    // loopback addresses the clients speak from, each named kAgentHost in the
    // data root's hosts file (the agent's peer check looks them up), the
    // first being the agent's.
    explicit AgentRig(const std::string& name, const std::vector<std::string>& clientAddresses = {"127.0.0.1"})
    {
        std::string pattern = "/tmp/hd-bench-" + name + "-XXXXXX";
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("no temporary data root");
        root = pattern;
        setenv("HELMDECK_HOME", root.c_str(), 1);
        hd::HelmdeckHome();
        objectPort = FreePort();
        versionPort = FreePort();
        std::ofstream(hd::ServicesFile()) << "helmagent\t" << objectPort << "/tcp\nroruzav2\t" << versionPort
                                          << "/tcp\n";
        {
            std::ofstream hosts(hd::DataPath("etc/hosts"));
            for (const std::string& address : clientAddresses)
                hosts << address << "\t" << kAgentHost << "\n";
        }
        std::ofstream(ClientListPath()) << kAgentHost << "|0|2\n";
        setenv("ZQ410CLNT", ClientListPath().c_str(), 1);
        ReadClientHostList();
        const std::string password = std::string("printf '") + kAgentPassword + "\\n' | " + ZQAGENT_PROGRAM +
                                     " password > /dev/null 2>&1";
        if (std::system(password.c_str()) != 0)
            throw std::runtime_error("zqagent password");
        zqsim = Spawn({ZQSIM_PROGRAM, "serve"});
        for (int i = 0; i < 500 && !std::filesystem::exists(hd::DataPath("run/zqsim.ctl")); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        agent = Spawn({ZQAGENT_PROGRAM, "--bind", "127.0.0.1"});
        for (int i = 0; i < 500 && !(Accepts(objectPort) && Accepts(versionPort)); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!Accepts(objectPort)) {
            Clean();
            throw std::runtime_error("zqagent did not start");
        }
        SetObjectServerBindAddress("127.0.0.1");
        MOStatusHandle status;
        MOSocketServer* server = StartObjectServer(0, status);
        if (!server || status.HasError()) {
            Clean();
            throw std::runtime_error("the object server did not start");
        }
        server->StartServerThreads();
    }

    ~AgentRig()
    {
        StopObjectServer();
        Clean();
    }

    AgentRig(const AgentRig&) = delete;
    AgentRig& operator=(const AgentRig&) = delete;

    std::string root;
    std::uint32_t objectPort = 0, versionPort = 0;
    pid_t zqsim = -1, agent = -1;

private:
    void Clean()
    {
        Stop(agent);
        Stop(zqsim);
        agent = zqsim = -1;
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
};

} // namespace hd::bench

#pragma once
// zqsim and zqagent as the tests of the agent and of the client side run them
// beside themselves: on the agent's ports, free on loopback; each with its
// output in a file of the data root (the emulator serving the data root's
// controller, the agent on loopback), or both as daemons for the tests that
// only talk to them; and a command of the emulator's. Header only, for the
// test programs that name the two programs' paths (ZQSIM_PROGRAM,
// ZQAGENT_PROGRAM).
#include "platform/win32/Clock.h"
#include "testsupport/EventPeers.h"
#include "testsupport/Programs.h"
#include "testsupport/TestHome.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>

namespace agenttest {

// zqsim's clock as fast as its 5 s for a request line allows.
inline const std::string kZqsimScale = "2.5";

// The agent's two ports: free loopback ports (bound and let go), written to
// the data root's services file in place of the defaults.
struct AgentPorts {
    std::uint16_t object = 0;
    std::uint16_t version = 0;

    // Takes two free ports and writes them.
    void Take()
    {
        object = hdtest::FreeLoopbackPort(SOCK_STREAM);
        version = hdtest::FreeLoopbackPort(SOCK_STREAM);
        hdtest::SetServices({{"helmagent", object}, {"roruzav2", version}});
    }
};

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

// What a test that plays zqsim and zqagent over their output holds: the
// agent's ports (taken by the test) and the two programs, each with its output
// in a file of the data root.
class AgentBeside {
protected:
    // zqsim on its clock at kZqsimScale.
    bool StartSimulator() { return StartZqsim(zqsim, "zqsim.out", kZqsimScale); }
    // zqsim, then zqagent on its clock at `agentScale` (as the test's
    // environment has it when empty); a failure tells which did not come up
    // and what it wrote.
    ::testing::AssertionResult StartBoth(const std::string& agentScale = {})
    {
        if (!StartSimulator())
            return ::testing::AssertionFailure() << "zqsim did not start:\n" << zqsim.Output();
        if (!StartZqagent(agent, "zqagent.out", agentScale))
            return ::testing::AssertionFailure() << "zqagent did not start:\n" << agent.Output();
        return ::testing::AssertionSuccess();
    }
    // Stops both (SIGTERM; SIGKILL after 10 s).
    void StopPrograms()
    {
        agent.Stop();
        zqsim.Stop();
    }

    AgentPorts ports;
    hdtest::DataRootProgram zqsim;
    hdtest::DataRootProgram agent;
};

// Runs a zqsim command ("fail 1 0"), its output dropped: its exit status.
inline int Zqsim(const std::string& args)
{
    return hdtest::RunCommand(std::string(ZQSIM_PROGRAM) + " " + args + " > /dev/null 2>&1");
}

// Whether something takes connections on 127.0.0.1:port.
inline bool Accepts(std::uint32_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

// zqsim and zqagent as daemons on the data root, stopped when it goes.
class AgentDaemons {
public:
    AgentDaemons() = default;
    ~AgentDaemons() { Stop(); }
    AgentDaemons(const AgentDaemons&) = delete;
    AgentDaemons& operator=(const AgentDaemons&) = delete;

    // zqsim serving the data root's controller, ready once its control
    // socket is there.
    bool StartSimulator() { return zqsim_.Start(ZQSIM_PROGRAM, {"zqsim", "serve"}, hdtest::TestHome() / "run/zqsim.ctl"); }

    // zqagent on 127.0.0.1, on a clock as fast as its 30 s exchanges with a
    // client allow on a loaded machine (2 s each; its 20 s polls every 1.3 s).
    // Only the program runs fast: this process reads the variable when its
    // clock is first used, so it reads it before. The caller waits until the
    // agent serves (Serves), or StartAgentOn does both.
    bool StartAgent()
    {
        objectServed_ = versionServed_ = 0;
        (void)hd::win32::ClockNow();
        setenv("HELMDECK_TIME_SCALE", std::to_string(hdtest::MaxTimeScale(30000)).c_str(), 1);
        const bool started = agent_.Start(ZQAGENT_PROGRAM, {"zqagent", "--bind", "127.0.0.1"});
        unsetenv("HELMDECK_TIME_SCALE");
        return started;
    }
    // Whether the agent takes connections on both of its ports. Each port is
    // probed until it has taken one connection: the agent listens before it
    // has found its controllers and runs its server threads, and every probe
    // made meanwhile waits in the port's backlog, to be taken with the others
    // at once, each holding one of the connections the agent allows one
    // address (a busy machine made that twenty, and the client was refused).
    bool Serves(const AgentPorts& ports)
    {
        if (objectServed_ != ports.object && Accepts(ports.object))
            objectServed_ = ports.object;
        if (versionServed_ != ports.version && Accepts(ports.version))
            versionServed_ = ports.version;
        return objectServed_ == ports.object && versionServed_ == ports.version;
    }
    bool AgentEnded() { return agent_.Ended(); }

    // Starts zqagent and waits until it serves on `ports`, `wait` polling
    // (WaitFor when none is given). A free port may be taken by another
    // program on the machine before the agent binds it; the agent then ends,
    // and is started again on ports taken anew (three tries in all).
    bool StartAgentOn(AgentPorts& ports,
                      const std::function<bool(const std::function<bool()>&)>& wait = {})
    {
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (attempt > 0)
                ports.Take();
            if (!StartAgent())
                return false;
            const std::function<bool()> up = [&] { return AgentEnded() || Serves(ports); };
            if ((wait ? wait(up) : hdtest::WaitFor(up)) && !AgentEnded())
                return true;
            StopAgent();
        }
        return false;
    }

    void StopAgent() { agent_.Stop(); }
    // Stops the agent where it is (a hung agent: it takes connections and
    // answers nothing) and lets it go on.
    bool PauseAgent() { return agent_.Pause(); }
    void ResumeAgent() { agent_.Signal(SIGCONT); }
    void KillAgent()
    {
        agent_.Signal(SIGKILL);
        agent_.Stop();
    }
    void Stop()
    {
        agent_.Stop();
        zqsim_.Stop();
    }

private:
    hdtest::Daemon zqsim_;
    hdtest::Daemon agent_;
    std::uint32_t objectServed_ = 0; // the ports the agent started last has taken a probe on
    std::uint32_t versionServed_ = 0;
};

} // namespace agenttest

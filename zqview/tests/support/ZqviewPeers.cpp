#include "ZqviewPeers.h"
#include "EventPeers.h"
#include "TestHome.h"

#include "platform/dataroot/DataRoot.h"
#include "platform/ui/AfxApp.h"
#include "platform/win32/Clock.h"
#include "testsupport/Programs.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace zqviewtest {

namespace {

bool Accepts(std::uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

} // namespace

bool WaitUntil(const std::function<bool()>& done, int ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (done())
            return true;
        hd::ui::ProcessEvents(20);
    }
    return done();
}

RealPeers::RealPeers()
{
    agentPort_ = hdtest::FreeLoopbackPort(SOCK_STREAM);
    versionPort_ = hdtest::FreeLoopbackPort(SOCK_STREAM);
    hdtest::SetServices({{"helmagent", agentPort_}, {"roruzav2", versionPort_}});
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    std::filesystem::create_directories(hd::DataPath("etc"));
    // "zqtest" first: the address's name both ways; this host and localhost
    // are loopback too, so the library's object server stays on loopback.
    std::ofstream(hd::DataPath("etc/hosts")) << "127.0.0.1 zqtest " << host << " localhost\n";
    std::ofstream(hd::DataPath("zqclient.ini")) << "zqtest|0|2\n" << host << "|0|2\nlocalhost|0|2\n127.0.0.1|0|2\n";
}

RealPeers::~RealPeers() { Stop(); }

bool RealPeers::Start()
{
    if (!zqsim_.Start(ZQSIM_PROGRAM, {"zqsim", "serve"}, hdtest::TestHome() / "run/zqsim.ctl"))
        return false;
    // The agent runs as fast as its exchanges with the library (30 s) allow
    // on a loaded machine: 2 s for one, a poll (20 s) every 1.3 s.
    // This process reads the variable when its clock is first used: read it
    // now, so that only the program started here runs fast.
    (void)hd::win32::ClockNow();
    setenv("HELMDECK_TIME_SCALE", std::to_string(hdtest::MaxTimeScale(30000)).c_str(), 1);
    const bool started = agent_.Start(ZQAGENT_PROGRAM, {"zqagent", "--bind", "127.0.0.1"});
    unsetenv("HELMDECK_TIME_SCALE");
    return started && WaitUntil([this] { return Accepts(agentPort_) && Accepts(versionPort_); });
}

void RealPeers::Stop()
{
    agent_.Stop();
    zqsim_.Stop();
}

} // namespace zqviewtest

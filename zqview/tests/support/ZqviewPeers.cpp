/*
 * Sets up the loopback daemons a test talks to and makes the console's connect call on a document.
 * Constructing RealPeers takes the ports and writes the hosts and client files under the data
 * root, so it must come before Start; destruction stops the daemons. Waiting pumps GUI events, so
 * this process's own work goes on meanwhile.
 */
#include "ZqviewPeers.h"
#include "zqview/ZqviewDoc.h"
#include "EventPeers.h"
#include "TestHome.h"

#include "platform/dataroot/DataRoot.h"
#include "platform/ole/DispatchDriver.h"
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

bool WaitUntil(const std::function<bool()>& done, int ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (done())
            return true;
        // Events that come meanwhile are taken at once; an idle poll pauses.
        hd::ui::ProcessEvents(20);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // A last check after the deadline: a condition met during the final pause, or a wait of 0 ms,
    // still counts.
    return done();
}

RealPeers::RealPeers()
{
    ports_.Take();
    // Zero-filled and one byte longer than the size passed on, so a cut-off name still ends in a
    // null.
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
    // The agent is not launched when the simulator fails to start.
    return daemons_.StartSimulator() &&
           daemons_.StartAgentOn(ports_, [](const std::function<bool()>& up) { return WaitUntil(up); });
}

bool RealPeers::RestartAgent()
{
    return daemons_.StartAgentOn(ports_, [](const std::function<bool()>& up) { return WaitUntil(up); });
}

void RealPeers::Stop() { daemons_.Stop(); }

int SetupCommunicationsOf(zqview::CZqviewDoc* doc, const char* host, const char* label, const char* path)
{
    // FALSE: the driver does not release the document when it goes; the caller keeps its
    // reference.
    COleDispatchDriver driver(static_cast<IDispatch*>(doc), FALSE);
    // One entry per variadic argument below, in order: a long, five strings, four longs. A
    // mismatch would misread the arguments.
    static const BYTE params[] = VTS_I4 VTS_BSTR VTS_BSTR VTS_BSTR VTS_BSTR VTS_BSTR VTS_I4 VTS_I4 VTS_I4 VTS_I4;
    BOOL result = FALSE;
    driver.InvokeHelper(zqview::DISPID_SETUP_COMMUNICATIONS, DISPATCH_METHOD, VT_BOOL, &result, params, 2L, host,
                        label, path, "", "9600", 8L, 1L, 0L, 0L);
    return result;
}

} // namespace zqviewtest

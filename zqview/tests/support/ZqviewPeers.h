#pragma once
// The real parts beside the applet host's tests: zqsim with its default
// preset and zqagent on loopback, the data root's services file with the
// agent's free ports, and a hosts file that maps 127.0.0.1 to "zqtest" both
// ways.
#include "Programs.h"
#include "sim/agent/tests/support/AgentPrograms.h"

#include <cstdint>
#include <functional>
#include <string>

namespace zqview {
class CZqviewDoc;
}

namespace zqviewtest {

class RealPeers {
public:
    RealPeers();
    ~RealPeers();
    // Starts the emulator and the agent; false when either does not come up.
    bool Start();
    void Stop();
    // A hung agent: stopped where it is, and going on again.
    bool PauseAgent() { return daemons_.PauseAgent(); }
    void ResumeAgent() { daemons_.ResumeAgent(); }
    // An agent that has gone (killed: its connections end at once), and
    // one started again on the same ports.
    void KillAgent() { daemons_.KillAgent(); }
    bool RestartAgent();

private:
    agenttest::AgentPorts ports_;
    agenttest::AgentDaemons daemons_;
};

// Waits (real time, pumping the GUI's events) until `done` holds.
bool WaitUntil(const std::function<bool()>& done, int ms = 20000);

// The console's SetupCommunications call on a document (through its dispatch
// interface, as the console makes it): host, label and path, the rest its
// defaults; the document's answer.
int SetupCommunicationsOf(zqview::CZqviewDoc* doc, const char* host, const char* label, const char* path);

} // namespace zqviewtest

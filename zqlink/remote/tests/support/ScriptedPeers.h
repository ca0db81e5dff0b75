#pragma once
// Scripted peers on loopback for the client side's tests: a text peer for the
// agent version query, and an agent that answers managed-object requests
// from a table of handlers behind a real object server.
#include "zqlink/remote/MOLogin.h"
#include "zqlink/remote/MOSocketServer.h"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace proxytest {

// One step of a text peer's script.
struct PeerStep {
    enum Kind { Send, Receive, Pause, Close } kind = Send;
    std::string text; // Send: what goes out; Receive: how much is read (its length)
    int milliseconds = 0;
};

PeerStep SendText(std::string text);
PeerStep ReceiveText(std::string expected);
PeerStep PauseFor(int milliseconds);
PeerStep CloseNow();

// Listens on 127.0.0.1 and runs the script on every connection, one after
// the other, until it is destroyed; what each Receive read is kept.
class ScriptedTextPeer {
public:
    explicit ScriptedTextPeer(std::vector<PeerStep> script);
    ~ScriptedTextPeer();
    std::uint32_t Port() const { return port_; }
    std::vector<std::string> Received();
    int Connections() const { return connections_.load(); }

private:
    void Run();

    std::vector<PeerStep> script_;
    int listener_ = -1;
    std::uint32_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::mutex mutex_;
    std::vector<std::string> received_;
    std::thread thread_;
};

// The data root's services file: the agent's ports for this test.
void WriteServices(std::uint32_t versionPort, std::uint32_t agentPort = 4997);

// Answers every request addressed to the agent from a handler per method
// code (no handler: the request gets (3, 99)). Handlers read the arguments,
// check the login with Refused where the code needs one, and write the
// reply's values.
class ScriptedAgent : public CMOObject, public MORequestHandler {
public:
    using Handler = std::function<void(MORequestMessage& request, MOStatusHandle& status)>;

    explicit ScriptedAgent(MOSocketServer& server) : server_(server) {}
    void HandleRequest(MORequestMessage& request, MOStatusHandle& status) override;

    void On(std::uint32_t code, Handler handler);
    // The login check after the arguments: true when the answer is refused
    // (the status then says why).
    bool Refused(MORequestMessage& request, MOStatusHandle& status);
    // The codes of the requests handled, in order.
    std::vector<std::uint32_t> Codes();
    // The second addresses of the requests handled, in order.
    std::vector<std::string> Targets();
    int Logins() const { return logins_.load(); }

private:
    MOSocketServer& server_;
    std::mutex mutex_;
    std::map<std::uint32_t, Handler> handlers_;
    std::vector<std::uint32_t> codes_;
    std::vector<std::string> targets_;
    std::atomic<int> logins_{0};
};

} // namespace proxytest

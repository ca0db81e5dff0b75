#pragma once
// An agent on loopback for the servers' tests: the controller emulator on
// port 0, the process object server (accept thread started), the agent server
// that routes each request to the served object its second address names, the
// controller server over the emulator, and a client connection with the
// password of the agent.
#include "platform/net/Resolver.h"
#include "sim/zq410/Zq410Emulator.h"
#include "zqlink/agent/MOAgentServer.h"
#include "zqlink/agent/MOServers.h"
#include "zqlink/model/MOAgent.h"
#include "zqlink/remote/MOLogin.h"
#include "zqlink/remote/MOSocketServer.h"

#include <memory>
#include <string>

namespace agenttest {

// The agent password in clear text; the agent holds its scrambled form.
inline constexpr const char* kPassword = "secret";
inline constexpr const char* kPort0 = "\\\\.\\scsi0:";

// Gives one password and never asks again.
class FixedCredential : public HostCredential {
public:
    explicit FixedCredential(const char* password);
    ~FixedCredential() override;
    PasswordCacheEntry* GetPassword(MOStatusHandle& status) override;
    int HandleAuthException(MOStatusHandle& status) override;
};

class AgentWire {
public:
    // Starts the emulator with `options` (prepare it with Emulator() before
    // OpenController when the controller must see a configuration).
    explicit AgentWire(hd::zq410::EmulatorOptions options = {});
    ~AgentWire();

    hd::zq410::Emulator& Emulator() { return *emu_; }
    // Builds the controller server over the emulator; null with `status` set when it fails.
    CMOSocketControllerServer* OpenController(MOStatusHandle& status);
    CMOSocketControllerServer* Controller() { return controller_.get(); }
    CMOSocketAgentServer& Agent() { return *agent_; }
    MOSocketServer& Server() { return *server_; }
    MOObjectAddress AgentAddress() const;

    std::unique_ptr<MOClientSocket> Connect();
    // A request about `object` (an address of the agent's objects, or any text).
    MORequestMessage* Request(const MOObjectAddress& object, std::uint32_t code) const;
    MORequestMessage* Request(const CMOObject& object, std::uint32_t code) const;
    // Sends the request on the socket, with a login answer made from
    // `password` when the code needs one; the reply replaces the request and
    // its status is read into `replyStatus`. False when no reply came.
    bool Exchange(MOClientSocket& socket, MORequestMessage*& message, MOStatusHandle& replyStatus,
                  const char* password = kPassword);

private:
    std::shared_ptr<hd::net::TableResolver> resolver_;
    std::shared_ptr<hd::zq410::Emulator> emu_;
    MOSocketServer* server_ = nullptr;
    std::unique_ptr<CMOSocketAgentServer> agent_;
    std::unique_ptr<CMOSocketControllerServer> controller_;
};

std::string Text(const FNCString& s);

} // namespace agenttest

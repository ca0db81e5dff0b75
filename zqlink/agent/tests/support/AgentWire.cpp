/*
 * Runs a complete agent inside the test process and talks to it over a real loopback connection.
 * The constructor first sets process-wide state (time scale, resolver, client list, password, bind
 * address), then starts the object server, the agent server and the emulator. A test may open a
 * controller, then connects, builds a request and hands it to the exchange, which logs in when the
 * method code asks for it.
 */
#include "AgentWire.h"

#include "keylib/KeyLib.h"
#include "platform/scsi/HostDisk.h"
#include "platform/scsi/ScsiPort.h"
#include "platform/win32/Clock.h"
#include "testsupport/Programs.h"
#include "testsupport/TestHome.h"
#include "zqlink/remote/ClientHostList.h"
#include "zqlink/remote/SocketErrors.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace agenttest {

std::string Text(const FNCString& s) { return std::string(s.Data(), s.Length()); }

FixedCredential::FixedCredential(const char* password) : HostCredential(FNCString("wirehost"))
{
    ShareCacheEntry(new PasswordCacheEntry(password));
}

FixedCredential::~FixedCredential() = default;

PasswordCacheEntry* FixedCredential::GetPassword(MOStatusHandle&) { return GetCacheEntry(); }

int FixedCredential::HandleAuthException(MOStatusHandle&) { return 0; }

AgentWire::AgentWire(hd::zq410::EmulatorOptions options)
{
    // As fast as the 30 s exchanges between the client and the object server
    // allow on a loaded machine.
    hd::win32::SetTimeScale(hdtest::MaxTimeScale(30000));
    resolver_ = std::make_shared<hd::net::TableResolver>("wirehost");
    resolver_->AddHost("wirehost", "127.0.0.1");
    hd::net::SetResolver(resolver_);

    const auto path = hdtest::TestHome() / "zqclient.ini";
    {
        // The inner block closes the stream, so the line is in the file before ReadClientHostList
        // runs.
        std::ofstream file(path);
        file << "wirehost|0|4\n";
    }
    setenv("ZQ410CLNT", path.c_str(), 1);
    ReadClientHostList();
    // Room for 16 characters and the terminator; snprintf cuts a longer password. "secret" fills 6
    // bytes and leaves 11 zeros.
    char clear[17] = {};
    char scrambled[17] = {};
    std::snprintf(clear, sizeof clear, "%s", kPassword);
    sp_passwd(clear, scrambled);
    SetAgentPassword(scrambled);

    SetObjectServerBindAddress("127.0.0.1");
    MOStatusHandle status;
    // No fixed port is asked for; Connect learns the actual one from GetPort.
    server_ = StartObjectServer(0, status);
    if (status.HasError())
        throw std::runtime_error(Text(status.Get()->GetMessage()));
    // Every client of the wire is this host, and the tests hold connections
    // for as long as they like before they ask: no time for a first frame.
    server_->SetMaxConnectionsPerPeer(MOSocketServer::kDefaultMaxConnections);
    server_->SetFirstFrameTimeout(0);
    // Both limits are set before the accept thread runs, so they hold from the first connection
    // on.
    server_->StartServerThreads();
    agent_ = std::make_unique<CMOSocketAgentServer>(status);
    if (status.HasError())
        throw std::runtime_error(Text(status.Get()->GetMessage()));

    emu_ = std::make_shared<hd::zq410::Emulator>(std::move(options));
    hd::scsi::RegisterPort(0, emu_);
}

AgentWire::~AgentWire()
{
    // Requests stop first, then the controller goes before the agent, whose raw pointer it was
    // given. The port is unregistered after the controller that was opened on it.
    StopObjectServer();
    controller_.reset();
    agent_.reset();
    hd::scsi::UnregisterPort(0);
    hd::scsi::ClearHostDisks();
    hd::net::SetResolver(nullptr);
}

CMOSocketControllerServer* AgentWire::OpenController(MOStatusHandle& status)
{
    // The old controller goes before the new one is built, so pointers from an earlier call end
    // here. After a failure Controller() answers null.
    controller_.reset();
    auto controller = std::make_unique<CMOSocketControllerServer>(kPort0, agent_.get(), status);
    if (status.HasError())
        return nullptr;
    controller_ = std::move(controller);
    return controller_.get();
}

MOObjectAddress AgentWire::AgentAddress() const
{
    return MOObjectAddress(kMOAgentServerType, server_->GetName(), kMOAgentServerType);
}

std::unique_ptr<MOClientSocket> AgentWire::Connect()
{
    MOStatusHandle status;
    auto socket = std::make_unique<MOClientSocket>("wirehost", server_->GetPort(), status);
    socket->Connect(status);
    if (status.HasError())
        throw std::runtime_error(Text(status.Get()->GetMessage()));
    return socket;
}

MORequestMessage* AgentWire::Request(const MOObjectAddress& object, std::uint32_t code) const
{
    return new MORequestMessage(AgentAddress(), object, code);
}

MORequestMessage* AgentWire::Request(const CMOObject& object, std::uint32_t code) const
{
    const MOObjectAddress* address = object.GetAddress();
    // An object without an address is sent as the null address instead of being refused here.
    return Request(address ? *address : MOObjectAddress::Null(), code);
}

bool AgentWire::Exchange(MOClientSocket& socket, MORequestMessage*& message, MOStatusHandle& replyStatus,
                         const char* password)
{
    // Failures of the exchange itself stay in this local status and show only as false, with
    // replyStatus untouched. An error the agent answers with gives true and lands in replyStatus.
    MOStatusHandle status;
    int received;
    if (MethodNeedsLogin(message->GetMethodCode())) {
        FixedCredential credential(password);
        received = ExchangeWithLogin(socket, message, credential, status);
    } else {
        received = ExchangeMessage(socket, message, status);
    }
    if (received < 0)
        return false;
    // Cleared first, so that an error from an earlier exchange can't pass for this reply's.
    replyStatus.Clear();
    ReadReplyError(message->GetInStream(), replyStatus);
    return true;
}

} // namespace agenttest

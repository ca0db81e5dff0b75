#pragma once
// A loopback object server with a test agent for the remote layer's tests.
#include "platform/net/Resolver.h"
#include "zqlink/remote/MOLogin.h"
#include "zqlink/remote/MOSocketServer.h"

#include <memory>
#include <string>
#include <vector>

namespace remotetest {

// The agent password in clear text; the server holds its scrambled form.
inline constexpr const char* kPassword = "secret";

// Answers: 100 writes 4711; 106 reads u32 v and writes v + 1; 104 and 201 read
// u32 v, check the login and write v * 2; 150 throws; anything else (3, 99).
class TestAgent : public CMOObject, public MORequestHandler {
public:
    explicit TestAgent(MOSocketServer& server) : server_(server) {}
    void HandleRequest(MORequestMessage& request, MOStatusHandle& status) override;
    int handled = 0;

private:
    MOSocketServer& server_;
};

// A password provider whose passwords come from a script: the first is given
// at once, each refusal moves on to the next (and asks for a retry) until the
// script ends.
class ScriptedCredential : public HostCredential {
public:
    explicit ScriptedCredential(std::vector<std::string> passwords);
    PasswordCacheEntry* GetPassword(MOStatusHandle& status) override;
    int HandleAuthException(MOStatusHandle& status) override;
    int refusals = 0;
    std::vector<int> refusalCodes;

private:
    std::vector<std::string> passwords_;
    std::size_t next_ = 1;
};

// What one request brought back: the exchange's answer (its own status in
// `status`), the reply's status, its u32 result when that is empty, and the
// reply's kind.
struct Answer {
    int exchanged = 0;
    MOStatusHandle status;
    MOStatusHandle replyStatus;
    std::uint32_t result = 0;
    std::uint32_t kind = 0;
    // The reply status's code; 0 when the reply holds none.
    int Code() const { return replyStatus.IsEmpty() ? 0 : replyStatus.Get()->GetCode(); }
};

class Loopback {
public:
    // `peerName` is the name the resolver gives 127.0.0.1; `clientList` the
    // text of the client list file (empty: the peer with flag 4).
    explicit Loopback(const std::string& peerName = "alpha.site", const std::string& clientList = "");
    ~Loopback();

    MOObjectAddress AgentAddress() const;
    std::unique_ptr<MOClientSocket> Connect();
    // A request to the agent with one u32 argument.
    MORequestMessage* Request(std::uint32_t code, std::uint32_t argument);
    // Reads the reply status and, when empty, one u32 result.
    static void ReadReply(MORequestMessage& reply, MOStatusHandle& replyStatus, std::uint32_t& result);
    // Sends Request(code, argument) on `socket`, through the login when a
    // credential is given, and reads what came back.
    Answer Ask(MOClientSocket& socket, std::uint32_t code, std::uint32_t argument, HostCredential* login = nullptr);

    std::shared_ptr<hd::net::TableResolver> resolver;
    MOSocketServer server;
    std::unique_ptr<TestAgent> agent;
};

// The 4-byte length field of a frame (low byte first), and a body behind its length.
std::string LengthPrefix(std::uint32_t n);
std::string Framed(const std::string& body);

// A raw TCP connection to 127.0.0.1:port; -1 when it fails.
int RawConnect(std::uint32_t port);
// Reads until the peer closes; false when it has not closed within the time.
bool DrainUntilClosed(int fd, int timeoutMs, std::string* received = nullptr);

} // namespace remotetest

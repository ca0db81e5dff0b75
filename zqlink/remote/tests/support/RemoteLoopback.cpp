#include "RemoteLoopback.h"

#include "keylib/KeyLib.h"
#include "testsupport/TestHome.h"
#include "zqlink/remote/ClientHostList.h"

#include <poll.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace remotetest {

void TestAgent::HandleRequest(MORequestMessage& request, MOStatusHandle& status)
{
    // Counted before the switch, so refused logins and the throwing method count too.
    ++handled;
    PortableTextInStream* in = request.GetInStream();
    PortableTextOutStream* out = request.GetOutStream();
    std::uint32_t value = 0;
    switch (request.GetMethodCode()) {
    case 100:
        out->Put(static_cast<std::uint32_t>(4711));
        break;
    case 106:
        in->Get(value);
        out->Put(value + 1);
        break;
    case 104:
    case 201:
        // The argument has to come off the stream first, because the client puts its login answer
        // behind it. A refused login returns before a result is written.
        in->Get(value);
        if (server_.CheckLogin(request, status))
            return;
        out->Put(value * 2);
        break;
    case 150:
        throw std::runtime_error("handler failure");
    default:
        status.Set(new MOStatus(kMOStatusFramework, 99));
        break;
    }
}

ScriptedCredential::ScriptedCredential(std::vector<std::string> passwords)
    : HostCredential(FNCString("testhost")), passwords_(std::move(passwords))
{
    // Password 0 is in use from the start, which is why next_ begins at 1. An empty script starts
    // with an empty password and gives up at the first refusal.
    ShareCacheEntry(new PasswordCacheEntry(passwords_.empty() ? "" : passwords_[0].c_str()));
}

PasswordCacheEntry* ScriptedCredential::GetPassword(MOStatusHandle&)
{
    return GetCacheEntry();
}

int ScriptedCredential::HandleAuthException(MOStatusHandle& status)
{
    ++refusals;
    refusalCodes.push_back(status.Get() ? status.Get()->GetCode() : 0);
    if (next_ >= passwords_.size())
        return 0;
    // Changes the entry that GetPassword hands out, so the retry sees the new password. With two
    // passwords the first refusal returns 1, the second 0.
    GetCacheEntry()->Set(passwords_[next_++].c_str());
    return 1;
}

Loopback::Loopback(const std::string& peerName, const std::string& clientList)
{
    resolver = std::make_shared<hd::net::TableResolver>("testhost");
    resolver->AddHost(peerName, "127.0.0.1");
    resolver->AddHost("testhost", "127.0.0.1");
    hd::net::SetResolver(resolver);

    const auto path = hdtest::TestHome() / "zqclient.ini";
    {
        // The inner block closes the file, so its text is on disk before ReadClientHostList runs.
        std::ofstream file(path);
        file << (clientList.empty() ? peerName + "|0|4\n" : clientList);
    }
    setenv("ZQ410CLNT", path.c_str(), 1);
    ReadClientHostList();

    char scrambled[17] = {};
    char clear[17] = {};
    std::snprintf(clear, sizeof clear, "%s", kPassword);
    sp_passwd(clear, scrambled);
    SetAgentPassword(scrambled);

    MOStatusHandle status;
    // No fixed port is asked for; Connect takes the real one from server.GetPort().
    server.Start(0, status, "127.0.0.1");
    if (status.HasError())
        throw std::runtime_error(status.Get()->GetMessage().Data());
    agent = std::make_unique<TestAgent>(server);
    const MOObjectAddress* record = server.RegisterObject(AgentAddress(), agent.get());
    agent->SetAddress(record);
}

Loopback::~Loopback()
{
    // The server was given a bare pointer to the agent, so it stops before the agent is destroyed.
    server.Stop();
    agent.reset();
    hd::net::SetResolver(nullptr);
}

MOObjectAddress Loopback::AgentAddress() const
{
    return MOObjectAddress(kMOAgentServerType, server.GetName(), kMOAgentServerType);
}

std::unique_ptr<MOClientSocket> Loopback::Connect()
{
    MOStatusHandle status;
    auto socket = std::make_unique<MOClientSocket>("testhost", server.GetPort(), status);
    socket->Connect(status);
    if (status.HasError())
        throw std::runtime_error(status.Get()->GetMessage().Data());
    return socket;
}

MORequestMessage* Loopback::Request(std::uint32_t code, std::uint32_t argument)
{
    auto* message = new MORequestMessage(AgentAddress(), AgentAddress(), code);
    message->GetOutStream()->Put(argument);
    return message;
}

void Loopback::ReadReply(MORequestMessage& reply, MOStatusHandle& replyStatus, std::uint32_t& result)
{
    ReadReplyError(reply.GetInStream(), replyStatus);
    if (replyStatus.IsEmpty())
        reply.GetInStream()->Get(result);
}

Answer Loopback::Ask(MOClientSocket& socket, std::uint32_t code, std::uint32_t argument, HostCredential* login)
{
    Answer answer;
    MORequestMessage* message = Request(code, argument);
    answer.exchanged = login ? ExchangeWithLogin(socket, message, *login, answer.status)
                             : ExchangeMessage(socket, message, answer.status);
    // Without a reply the reply fields keep their defaults and Code() gives 0 as it does on
    // success, so look at exchanged first.
    if (answer.exchanged > 0) {
        ReadReply(*message, answer.replyStatus, answer.result);
        answer.kind = message->GetKind();
    }
    delete message;
    return answer;
}

std::string LengthPrefix(std::uint32_t n)
{
    // Built from four characters, not a C string, so zero bytes survive: 258 gives 2, 1, 0, 0.
    return std::string{static_cast<char>(n), static_cast<char>(n >> 8), static_cast<char>(n >> 16),
                       static_cast<char>(n >> 24)};
}

std::string Framed(const std::string& body)
{
    return LengthPrefix(static_cast<std::uint32_t>(body.size())) + body;
}

// The caller owns the returned descriptor and closes it.
int RawConnect(std::uint32_t port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = inet_addr("127.0.0.1");
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool DrainUntilClosed(int fd, int timeoutMs, std::string* received)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    char buffer[4096];
    for (;;) {
        // The time left is worked out anew each round against one fixed end, so a peer that
        // trickles bytes cannot stretch the wait.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            return false;
        pollfd p{fd, POLLIN, 0};
        // A timeout or an interrupted poll goes back to the check above, which decides whether to
        // give up.
        if (poll(&p, 1, static_cast<int>(left)) <= 0)
            continue;
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        // A receive error, such as a reset connection, counts as closed just like an orderly end.
        if (n <= 0)
            return true;
        if (received)
            received->append(buffer, static_cast<std::size_t>(n));
    }
}

} // namespace remotetest

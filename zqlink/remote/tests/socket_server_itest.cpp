/*
 * Runs the remote object server, its login exchange and the socket transport over real TCP
 * connections on the local host. A test typically builds a Loopback, changes limits or passwords,
 * starts the server threads, connects and sends requests. Two results are checked apart: the
 * status of the exchange tells whether a reply came at all, and the status inside the reply tells
 * whether the server accepted the request. Transport tests replace one side with a raw descriptor
 * or a FakePeer to control the exact bytes. The byte trace, resolver, client address and log are
 * process-wide, so tests that change them put them back.
 */
#include "support/RemoteLoopback.h"

#include "platform/win32/Clock.h"
#include "testsupport/Programs.h"
#include "zqlink/remote/ClientHostList.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace remotetest;

namespace {

// The byte traces on for one test.
struct ByteTraceOn {
    ByteTraceOn() { MOSocket::SetByteTrace(true); }
    // Runs also when an ASSERT leaves the test early, so the process-wide switch does not stay on
    // for later tests.
    ~ByteTraceOn() { MOSocket::SetByteTrace(false); }
};

TEST(RemoteObjectServer, NameIsHostAndChosenPort)
{
    Loopback loop;
    const std::uint32_t port = loop.server.GetPort();
    EXPECT_NE(port, 0u);
    EXPECT_EQ(std::string(loop.server.GetName().Data()), "testhost:" + std::to_string(port));
    MOStatusHandle status;
    // The second Start reports success but must not bind again, so the port read above still
    // holds.
    EXPECT_EQ(loop.server.Start(0, status), 1) << "a started server stays as it is";
    EXPECT_EQ(loop.server.GetPort(), port);
}

TEST(RemoteObjectServer, TwoRequestsOnOneConnectionAnsweredInOrder)
{
    Loopback loop;
    loop.server.StartServerThreads();
    auto socket = loop.Connect();
    // Zero is what a socket reports before its first reply, so the first comparison holds for any
    // real challenge.
    MOChallenge previous = 0;
    for (std::uint32_t argument : {41u, 99u}) {
        const Answer answer = loop.Ask(*socket, 106, argument);
        ASSERT_GT(answer.exchanged, 0) << answer.status.Get()->GetMessage().Data();
        EXPECT_TRUE(answer.replyStatus.IsEmpty());
        // The agent answers code 106 with the argument plus one: 41 gives 42 and 99 gives 100.
        EXPECT_EQ(answer.result, argument + 1);
        EXPECT_EQ(answer.kind, 2u);
        EXPECT_GT(socket->GetReceivedChallenge(), 1u);
        EXPECT_NE(socket->GetReceivedChallenge(), previous) << "each reply brings a new challenge";
        previous = socket->GetReceivedChallenge();
    }
}

TEST(RemoteObjectServer, OpenSystemFindsTheAgentWhateverSystemNameTheClientUsed)
{
    Loopback loop;
    loop.server.StartServerThreads();
    auto socket = loop.Connect();
    // Neither the name nor the port matches the server's own, yet the agent must be found by its
    // type and object name.
    const MOObjectAddress asked(kMOAgentServerType, "some-other-name:1", kMOAgentServerType);
    MOStatusHandle status;
    MORequestMessage* message = new MORequestMessage(asked, asked, kMOAgentOpenSystem);
    ASSERT_GT(ExchangeMessage(*socket, message, status), 0);
    MOStatusHandle replyStatus;
    std::uint32_t result = 0;
    // After the exchange the same pointer gives access to the reply, which is read from its
    // in-stream. The test still owns the message and deletes it.
    Loopback::ReadReply(*message, replyStatus, result);
    EXPECT_EQ(result, 4711u);
    delete message;

    // No agent under that object name: an empty reply.
    const MOObjectAddress missing(kMOAgentServerType, "x:1", "nobody");
    message = new MORequestMessage(missing, missing, kMOAgentOpenSystem);
    ASSERT_GT(ExchangeMessage(*socket, message, status), 0);
    replyStatus.Clear();
    // A missing agent is no error here: the reply status is clean and the client can tell only
    // from the stream having ended after it.
    EXPECT_FALSE(ReadReplyError(message->GetInStream(), replyStatus));
    EXPECT_TRUE(message->GetInStream()->Eof());
    delete message;
}

TEST(RemoteObjectServer, UnknownTargetAndForeignKindAreFrameworkErrors)
{
    Loopback loop;
    loop.server.StartServerThreads();
    // Registered under a type that is not the agent's, so the address is known to the server but
    // the request must be turned down before it reaches HandleRequest.
    struct Other : CMOObject, MORequestHandler {
        void HandleRequest(MORequestMessage&, MOStatusHandle&) override { ADD_FAILURE() << "not to be called"; }
    } other;
    const MOObjectAddress otherAddress("CMOSocketControllerServer", loop.server.GetName(), "\\\\.\\scsi0:");
    ASSERT_NE(loop.server.RegisterObject(otherAddress, &other), nullptr);

    auto socket = loop.Connect();
    // The first target is not registered at all, the second is registered with a foreign type.
    // Both must give the same error, category 3 with code 0.
    for (const MOObjectAddress& target :
         {MOObjectAddress(kMOAgentServerType, "testhost:1", "elsewhere"), otherAddress}) {
        MOStatusHandle status;
        auto* message = new MORequestMessage(target, target, 206);
        ASSERT_GT(ExchangeMessage(*socket, message, status), 0);
        MOStatusHandle replyStatus;
        ASSERT_TRUE(ReadReplyError(message->GetInStream(), replyStatus));
        EXPECT_EQ(replyStatus.GetCategory(), 3);
        EXPECT_EQ(replyStatus.Get()->GetCode(), 0);
        EXPECT_TRUE(message->GetInStream()->Eof()) << "a failed reply holds nothing after its status";
        delete message;
    }
    // `other` is declared after `loop` and so destroyed before it. Without this the server would
    // be left with the address of a dead object.
    loop.server.UnregisterObject(otherAddress);
}

TEST(RemoteObjectServer, HandlerFailureDropsPartialResults)
{
    Loopback loop;
    loop.server.StartServerThreads();
    auto socket = loop.Connect();
    // Both codes make the request fail. The failure travels inside a complete reply, so the
    // exchange itself still succeeds.
    for (std::uint32_t code : {150u, 999u}) {
        const Answer answer = loop.Ask(*socket, code, 1);
        ASSERT_GT(answer.exchanged, 0);
        ASSERT_TRUE(answer.replyStatus.HasError());
        EXPECT_NE(answer.replyStatus.GetCategory(), 1);
    }
    // The connection still serves.
    EXPECT_GT(loop.Ask(*socket, 106, 1).exchanged, 0);
}

TEST(RemoteObjectServer, HostNotInTheClientListGetsOneRefusalAndIsClosed)
{
    // The connecting peer is named "stranger", while the list names only "alpha".
    Loopback loop("stranger", "alpha|0|4\n");
    loop.server.StartServerThreads();
    auto socket = loop.Connect();
    const Answer refused = loop.Ask(*socket, 106, 1);
    // The refusal is an ordinary reply, so the exchange succeeds and the error, category 7 with
    // code 1, stands in the reply status.
    ASSERT_GT(refused.exchanged, 0);
    ASSERT_TRUE(refused.replyStatus.HasError());
    EXPECT_EQ(refused.replyStatus.GetCategory(), 7);
    EXPECT_EQ(refused.Code(), 1);
    // The agent's counter shows that the refused request never got as far as the handler.
    EXPECT_EQ(loop.agent->handled, 0);

    const Answer closed = loop.Ask(*socket, 106, 1);
    EXPECT_EQ(closed.exchanged, -1) << "the connection is closed";
    // This time no reply comes, so the error is in the status of the exchange itself, with the
    // socket category 5.
    EXPECT_EQ(closed.status.GetCategory(), 5);
}

// One peer name checked against one client list, with the reply codes expected first for a request
// without login and then for one with login.
struct PeerCase {
    const char* what;
    const char* peer;
    const char* list;
    int plainCode;  // 0: served
    int loginCode;  // 0: served
};

void PrintTo(const PeerCase& c, std::ostream* os)
{
    *os << c.what;
}

class PeerAccess : public ::testing::TestWithParam<PeerCase> {};

TEST_P(PeerAccess, ByClientListFlag)
{
    const PeerCase& c = GetParam();
    // The peer name and list go in through the constructor, so they hold before the server threads
    // take the first connection.
    Loopback loop(c.peer, c.list);
    loop.server.StartServerThreads();
    auto socket = loop.Connect();
    ScriptedCredential credential({kPassword});

    const Answer plain = loop.Ask(*socket, 106, 1);
    ASSERT_GT(plain.exchanged, 0);
    EXPECT_EQ(plain.Code(), c.plainCode) << c.what;
    // No login is tried after a refusal, so loginCode is not looked at in cases whose plainCode is
    // not 0.
    if (c.plainCode != 0)
        return;

    const Answer login = loop.Ask(*socket, 104, 21, &credential);
    ASSERT_GT(login.exchanged, 0) << c.what;
    EXPECT_EQ(login.Code(), c.loginCode) << c.what;
    if (c.loginCode == 0) {
        // Code 104 answers twice its argument, here 2 * 21.
        EXPECT_EQ(login.result, 42u);
    }
}

// The last field of the matching entry decides: 0 refuses with code 5, 1 serves plain requests but
// answers a login with 5, 2 serves both. "alpha.site" is served although its exact entry has flag
// 0, because "Alpha|0|2" stands before it and matches without regard to case or to the part after
// the dot. A peer without an entry gets code 1.
INSTANTIATE_TEST_SUITE_P(
    Flags, PeerAccess,
    ::testing::Values(PeerCase{"flag 0 refuses everything", "alpha", "alpha|0|0\n", 5, 0},
                      PeerCase{"flag 1 serves only requests without login", "alpha", "alpha|0|1\n", 0, 5},
                      PeerCase{"flag 2 serves logins too", "alpha", "alpha|0|2\n", 0, 0},
                      PeerCase{"first match wins", "alpha.site", "Alpha|0|2\nalpha.site|0|0\n", 0, 0},
                      PeerCase{"upper-case peer name", "ALPHA.SITE", "alpha|0|2\n", 0, 0},
                      PeerCase{"no entry", "beta", "alpha|0|2\n", 1, 0}));

TEST(RemoteLogin, FirstLoginOnAConnectionRetriesOverTheServersChallenge)
{
    Loopback loop;
    loop.server.StartServerThreads();
    auto socket = loop.Connect();
    // No reply has come yet, so the client has no challenge to compute a passkey over. The first
    // login therefore needs an extra round to fetch one.
    ASSERT_EQ(socket->GetReceivedChallenge(), 0u);
    ScriptedCredential credential({kPassword});
    const Answer first = loop.Ask(*socket, 201, 8, &credential);
    ASSERT_GT(first.exchanged, 0);
    EXPECT_TRUE(first.replyStatus.IsEmpty());
    // The extra round stays inside Ask: the caller sees one exchange and the finished result, 2 *
    // 8.
    EXPECT_EQ(first.result, 16u);
    EXPECT_EQ(credential.refusals, 0) << "the start of a login is no refusal for the user";

    // A second login on the same connection goes through at once.
    const int handled = loop.agent->handled;
    ASSERT_GT(loop.Ask(*socket, 201, 9, &credential).exchanged, 0);
    // The socket now holds a challenge from the last reply, so the agent's counter rises by
    // exactly one.
    EXPECT_EQ(loop.agent->handled, handled + 1);
}

// A login request (104 with an argument) answered for a script of passwords.
struct LoginCase {
    const char* what;
    std::vector<std::string> passwords;
    // False takes away the password that the server compares logins with.
    bool agentPassword;
    std::uint32_t argument;
    int refusedCode; // 0: served, the result then the argument twice
    std::vector<int> refusalCodes; // what the provider was told
};

void PrintTo(const LoginCase& c, std::ostream* os)
{
    *os << c.what;
}

class LoginOutcome : public ::testing::TestWithParam<LoginCase> {};

TEST_P(LoginOutcome, ByPasswordScript)
{
    const LoginCase& c = GetParam();
    Loopback loop;
    // Loopback sets an agent password, so it has to be cleared after `loop` is built and before
    // the server threads start.
    if (!c.agentPassword)
        SetAgentPassword(nullptr);
    loop.server.StartServerThreads();
    auto socket = loop.Connect();
    ScriptedCredential credential(c.passwords);
    const Answer answer = loop.Ask(*socket, 104, c.argument, &credential);
    ASSERT_GT(answer.exchanged, 0) << c.what;
    if (c.refusedCode == 0) {
        EXPECT_TRUE(answer.replyStatus.IsEmpty()) << c.what;
        // An argument of 5 must come back as 10.
        EXPECT_EQ(answer.result, 2 * c.argument) << c.what;
    } else {
        ASSERT_TRUE(answer.replyStatus.HasError()) << c.what;
        EXPECT_EQ(answer.replyStatus.GetCategory(), 7) << c.what;
        EXPECT_EQ(answer.Code(), c.refusedCode) << c.what;
    }
    // Comparing the whole list also checks how often the provider was told: two wrong passwords
    // before the right one give two entries, and a login that succeeds adds none.
    EXPECT_EQ(credential.refusalCodes, c.refusalCodes) << c.what;
}

// With the single password "wrong" the provider is told code 6 once, has nothing more to offer,
// and the refusal becomes the final answer. A server without a password refuses the right one with
// the same code 6, so the client cannot tell the two apart.
INSTANTIATE_TEST_SUITE_P(
    Scripts, LoginOutcome,
    ::testing::Values(
        LoginCase{"wrong passkey is refused with code six", {"wrong"}, true, 1, 6, {6}},
        // Each retry is computed over the challenge of the refusal's reply.
        LoginCase{"retry after code six uses the new challenge", {"wrong", "also wrong", kPassword}, true, 5, 0, {6, 6}},
        LoginCase{"missing agent password refuses logins", {kPassword}, false, 5, 6, {6}}));

TEST(RemoteLogin, RequestEndingAfterItsArgumentsHasNoAnswer)
{
    Loopback loop;
    loop.server.StartServerThreads();
    auto socket = loop.Connect();
    // No credential is passed, so the request ends after its argument and carries no login answer.
    // That has its own code, 3, apart from the 6 for a wrong passkey.
    const Answer answer = loop.Ask(*socket, 104, 5);
    ASSERT_GT(answer.exchanged, 0);
    ASSERT_TRUE(answer.replyStatus.HasError());
    EXPECT_EQ(answer.replyStatus.GetCategory(), 7);
    EXPECT_EQ(answer.Code(), 3);
}

TEST(RemoteLogin, AnswerOfAnotherKind)
{
    Loopback loop;
    loop.server.StartServerThreads();
    auto socket = loop.Connect();
    MOStatusHandle status;
    MORequestMessage* message = loop.Request(104, 5);
    MOLoginAnswer answer = MakeLoginAnswer(kPassword, 77);
    // Changed after the answer was made and before it is written, so the kind is what code 4
    // reports.
    answer.kind = 2;
    answer.Write(*message->GetOutStream());
    ASSERT_GT(ExchangeMessage(*socket, message, status), 0);
    MOStatusHandle replyStatus;
    ASSERT_TRUE(ReadReplyError(message->GetInStream(), replyStatus));
    EXPECT_EQ(replyStatus.Get()->GetCode(), 4);
    delete message;
}

TEST(RemoteLogin, ProviderWithoutPasswordEndsTheExchange)
{
    Loopback loop;
    loop.server.StartServerThreads();
    auto socket = loop.Connect();
    HostCredential store(FNCString("nohost"));
    MOStatusHandle status;
    MORequestMessage* message = loop.Request(104, 5);
    MORequestMessage* original = message;
    // The exchange gives up on the client's side, so the error is in `status` and there is no
    // reply to read.
    EXPECT_EQ(ExchangeWithLogin(*socket, message, store, status), -1);
    EXPECT_EQ(status.GetCategory(), 7);
    EXPECT_EQ(status.Get()->GetCode(), 7);
    // ExchangeWithLogin can change the caller's pointer, so the test checks that a failure leaves
    // the old message there to be deleted.
    EXPECT_EQ(message, original) << "the request stays in place";
    delete message;
}

TEST(RemoteLogin, PasswordFromTheHostStore)
{
    Loopback loop;
    loop.server.StartServerThreads();
    // The store is keyed by host name, so the password is written under the same name that the
    // credential is built with.
    ASSERT_TRUE(WriteCommPassword("testhost", kPassword));
    HostCredential store(FNCString("testhost"));
    auto socket = loop.Connect();
    const Answer answer = loop.Ask(*socket, 104, 5, &store);
    ASSERT_GT(answer.exchanged, 0);
    EXPECT_TRUE(answer.replyStatus.IsEmpty());
    EXPECT_EQ(answer.result, 10u);
    ASSERT_NE(store.GetCacheEntry(), nullptr);
    // The entry counts as valid once a login with it has been served.
    EXPECT_TRUE(store.GetCacheEntry()->IsValid());
}

TEST(RemoteTransport, BindOnAPortInUsePrintsSixLines)
{
    Loopback loop;
    MOStatusHandle status;
    // Capturing starts right before the constructor, which is where the bind happens and the lines
    // are printed.
    testing::internal::CaptureStdout();
    // The server of `loop` already listens on this port, so the second bind must fail with 10048.
    MOListenSocket second(loop.server.GetPort(), status, "127.0.0.1");
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(status.HasError());
    EXPECT_EQ(status.GetCategory(), 5);
    EXPECT_EQ(status.Get()->GetCode(), 10048);
    EXPECT_STREQ(status.Get()->GetMessage().Data(), "WSAEADDRINUSE : Address already in use. ");
    const std::string port = std::to_string(loop.server.GetPort());
    // The output is compared character by character, so any change of wording in the socket code
    // must be made here as well.
    EXPECT_EQ(out, "TCP/IP port number " + port +
                       " is currently in use\n"
                       "This could be due to another process using the port\n"
                       "or the ZQ410 Agent was aborted.\n"
                       "Please check to see if a process is using this port.\n"
                       "If not, please a wait a few minutes so the system can\n"
                       "release the resources associated with this port.\n");
}

TEST(RemoteTransport, OtherBindErrorPrintsNothing)
{
    Loopback loop;
    MOStatusHandle status;
    testing::internal::CaptureStdout();
    // Port 0 lets the system choose, so a port clash is ruled out and the address is what fails.
    MOListenSocket socket(0, status, "192.0.2.1"); // not an address of this host
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(status.HasError());
    EXPECT_EQ(status.Get()->GetCode(), 10049);
    // The hint about a port in use belongs to error 10048 and must not appear for 10049.
    EXPECT_EQ(out, "");
}

TEST(RemoteTransport, AServerWithoutAnAddressListensWhereTheHostsNameSays)
{
    // The host's own name: an address of the host is listened on alone; a
    // loopback one (Debian's "127.0.1.1 <host>" line), which agents on other
    // hosts cannot connect back to, makes the server listen on every address.
    struct Case {
        const char* own;
        int error; // of the bind; 0: it listens
        const char* bound;
    };
    const Case cases[] = {
        {"127.0.1.1", 0, "0.0.0.0"},
        {"127.0.0.1", 0, "0.0.0.0"},
        {"192.0.2.1", 10049, nullptr}, // named, but not an address of this host
    };
    Loopback loop;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.own);
        // A resolver that gives "ownhost" as the name of this host and knows the case's address
        // for it.
        auto own = std::make_shared<hd::net::TableResolver>("ownhost");
        own->AddHost("ownhost", c.own);
        hd::net::SetResolver(own);
        MOStatusHandle status;
        // No address is passed, so the socket has to look up the host's own name to decide where
        // to listen.
        MOListenSocket socket(0, status);
        // Put back before the first assertion, since a failing ASSERT would otherwise leave the
        // test with the case's resolver still set.
        hd::net::SetResolver(loop.resolver);
        if (c.error) {
            ASSERT_TRUE(status.HasError());
            EXPECT_EQ(status.Get()->GetCode(), c.error);
            continue;
        }
        ASSERT_FALSE(status.HasError()) << status.Get()->GetMessage().Data();
        sockaddr_in bound{};
        socklen_t size = sizeof bound;
        ASSERT_EQ(getsockname(socket.GetListenHandle(), reinterpret_cast<sockaddr*>(&bound), &size), 0);
        EXPECT_STREQ(inet_ntoa(bound.sin_addr), c.bound);
    }
}

TEST(RemoteTransport, ConnectFailures)
{
    Loopback loop;
    // Read before Stop, so the client below gets a port on which nothing listens any more.
    const std::uint32_t port = loop.server.GetPort();
    loop.server.Stop();
    MOStatusHandle status;
    MOClientSocket refused("testhost", port, status);
    EXPECT_EQ(refused.Connect(status), 0);
    EXPECT_EQ(status.Get()->GetCode(), 10061);
    EXPECT_STREQ(status.Get()->GetMessage().Data(), "WSAECONNREFUSED : Connection refused.  (connect call error) ");

    // A socket call does nothing while its status handle holds an error, so the handle is emptied
    // before the next attempt.
    status.Clear();
    MOClientSocket unknown("no.such.host", port, status);
    EXPECT_EQ(unknown.Connect(status), 0);
    EXPECT_EQ(status.Get()->GetCode(), 11001);
    // The note in parentheses names the step that failed: here the name lookup, above the connect
    // call.
    EXPECT_STREQ(status.Get()->GetMessage().Data(), "WSAHOST_NOT_FOUND : Host not found. (gethostbyname call error) ");

    // A handle that already holds an error makes nothing happen.
    MOClientSocket skipped("testhost", port, status);
    // `status` still holds 11001 from the lookup, so the constructor opens no socket. Close must
    // accept such an object too.
    EXPECT_EQ(skipped.GetHandle(), INVALID_SOCKET);
    skipped.Close();
}

// Client sockets speak from the process's client address when one is set,
// and from the system's choice again once it is cleared.
TEST(RemoteTransport, ClientSocketsConnectFromTheSetAddress)
{
    Loopback loop;
    MOStatusHandle status;
    MOListenSocket listener(0, status, "127.0.0.1");
    ASSERT_FALSE(status.HasError());
    // Connects with the given client address and returns the address that the listener sees, or
    // "none" if nothing was accepted.
    auto peerOf = [&](const char* from) {
        SetClientSocketBindAddress(from);
        MOStatusHandle s;
        MOClientSocket client("testhost", listener.GetPort(), s);
        EXPECT_EQ(client.Connect(s), 1);
        std::unique_ptr<MOSocket> accepted(listener.Accept(s));
        // Cleared within the helper, so the setting does not reach the next client socket.
        SetClientSocketBindAddress(nullptr);
        return accepted ? std::string(accepted->GetPeerAddress().Data()) : std::string("none");
    };
    EXPECT_EQ(peerOf("127.0.0.3"), "127.0.0.3");
    EXPECT_EQ(peerOf(nullptr), "127.0.0.1");

    // Text that is no address must make the connection fail with 10049. Falling back to the
    // system's choice would hide a wrong setting.
    SetClientSocketBindAddress("not an address");
    MOClientSocket bad("testhost", listener.GetPort(), status);
    EXPECT_EQ(bad.Connect(status), 0);
    // Cleared before the ASSERT below, which may leave the test.
    SetClientSocketBindAddress(nullptr);
    ASSERT_TRUE(status.HasError());
    EXPECT_EQ(status.Get()->GetCode(), 10049);
}

// A peer that answers one request with a reply frame of its own making.
struct FakePeer {
    explicit FakePeer(std::function<std::string(const std::vector<char>&)> answer)
    {
        MOStatusHandle status;
        // Made before the thread starts, because the thread accepts on it and Connect needs its
        // port as soon as the constructor is done.
        listener = std::make_unique<MOListenSocket>(0, status, "127.0.0.1");
        // `answer` is captured by copy since the parameter is gone once the constructor returns.
        // `this` is enough for the listener, as the destructor joins the thread before the members
        // go.
        thread = std::thread([this, answer] {
            MOStatusHandle st;
            std::unique_ptr<MOSocket> s(listener->Accept(st));
            if (!s)
                return;
            std::vector<char> body;
            if (ReceiveFrame(*s, body, st) <= 0)
                return;
            const std::string bytes = answer(body);
            // The accepted socket is closed when the thread function ends, so the client sees the
            // connection end right after these bytes.
            s->SocketSend(bytes.data(), static_cast<int>(bytes.size()), st);
        });
    }
    // Waits for the one exchange to finish, so a test has to connect, and send a request or close,
    // before the peer goes out of scope.
    ~FakePeer() { thread.join(); }
    // A client's connection to the peer.
    std::unique_ptr<MOClientSocket> Connect() const
    {
        MOStatusHandle status;
        auto socket = std::make_unique<MOClientSocket>("testhost", listener->GetPort(), status);
        socket->Connect(status);
        return socket;
    }
    std::unique_ptr<MOListenSocket> listener;
    std::thread thread;
};

TEST(RemoteTransport, ReplyMustMatchItsRequest)
{
    Loopback loop;
    struct Case {
        const char* what;
        std::uint32_t kind;
        std::uint32_t code;
        bool cut; // the peer closes in the middle of the frame
        int category;
        int errorCode;
    };
    // A proper reply to code 106 has kind 2 and code 106. A wrong kind or code is a protocol
    // error, category 8 with code 2, while half a frame counts as a lost connection, category 5
    // with code 10054.
    for (const Case& c : {Case{"request kind", 1, 106, false, 8, 2}, Case{"other code", 2, 107, false, 8, 2},
                          Case{"cut short", 2, 106, true, 5, 10054}, Case{"good", 2, 106, false, 1, 0}}) {
        // Runs on the peer's thread and reads `c` by reference. That holds because `peer` is
        // joined at the end of each round, while `c` still exists.
        FakePeer peer([&](const std::vector<char>& body) {
            // Never connected: it only lends its challenge to the reply, and the good case expects
            // to find 1234 on the client's side.
            MOSocket challengeSource;
            challengeSource.SetChallenge(1234);
            MORequestMessage reply(body.data(), body.size(), &challengeSource);
            reply.ResetRequestBuffer();
            MOStatusHandle none;
            // A reply begins with its status, here an empty one, and nothing follows it.
            none.Write(*reply.GetOutStream());
            // The reply's lines with the kind and the code of the case.
            std::string text(reply.GetBuffer() + 4, reply.GetLength() - 4);
            std::vector<std::string> lines;
            // Splits the text at its newlines. Each line must end in one, as `at` moves on to the
            // character after it.
            for (std::size_t at = 0; at < text.size();) {
                std::size_t end = text.find('\n', at);
                lines.push_back(text.substr(at, end - at));
                at = end + 1;
            }
            // In the message text the line at index 1 is the code and the one at index 4 the kind.
            // The other lines stay as the message class wrote them, so nothing else can cause the
            // error.
            lines[1] = std::to_string(c.code);
            lines[4] = std::to_string(c.kind);
            std::string rebuilt;
            for (const std::string& line : lines)
                rebuilt += line + "\n";
            const std::uint32_t n = static_cast<std::uint32_t>(rebuilt.size());
            // The length prefix is four bytes, lowest first, and does not count itself: 300
            // becomes 2C 01 00 00.
            std::string bytes{static_cast<char>(n), static_cast<char>(n >> 8), static_cast<char>(n >> 16),
                              static_cast<char>(n >> 24)};
            bytes += rebuilt;
            // The prefix still announces the full length: a text of 100 bytes makes a frame of
            // 104, of which 52 are sent.
            if (c.cut)
                bytes.resize(bytes.size() / 2);
            return bytes;
        });
        const std::unique_ptr<MOClientSocket> socket = peer.Connect();
        const Answer answer = loop.Ask(*socket, 106, 1);
        EXPECT_EQ(answer.status.GetCategory(), c.category) << c.what;
        if (c.category == 1) {
            EXPECT_GT(answer.exchanged, 0);
            EXPECT_EQ(socket->GetReceivedChallenge(), 1234u);
        } else {
            EXPECT_EQ(answer.exchanged, -1) << c.what;
            EXPECT_EQ(answer.status.Get()->GetCode(), c.errorCode) << c.what;
        }
    }
}

TEST(RemoteTransport, OverlongLengthIsAProtocolError)
{
    Loopback loop;
    // Lowest byte first this is the length 0x7FFFFFFF. No body follows, so a client that tried to
    // read one would report a lost connection instead; the expected code shows that the length
    // alone is refused.
    FakePeer peer([](const std::vector<char>&) { return std::string("\xff\xff\xff\x7f", 4); });
    const Answer answer = loop.Ask(*peer.Connect(), 106, 1);
    EXPECT_EQ(answer.exchanged, -1);
    EXPECT_EQ(answer.status.GetCategory(), 8);
    EXPECT_EQ(answer.status.Get()->GetCode(), kMOProtocolFrameTooLong);
}

// A raw connection that a listener of the transport accepted: `fd` is the
// raw end, closed at the end.
struct AcceptedRaw {
    // One thread is enough here: the system completes the connection to a listening socket by
    // itself, and Accept then picks it up.
    AcceptedRaw()
        : listener(0, status, "127.0.0.1"), fd(RawConnect(listener.GetPort())), accepted(listener.Accept(status))
    {
    }
    ~AcceptedRaw() { close(fd); }
    // Sends `bytes` from the raw end in a thread of its own, then ends its writing.
    std::thread SendAndEnd(std::string bytes) const
    {
        // A thread of its own, because a large send blocks until the other side reads. The caller
        // joins it before the object goes, since the destructor closes `fd`.
        return std::thread([fd = fd, bytes = std::move(bytes)] {
            send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            // Ends only the writing direction: the receiver sees the end of the data while the
            // descriptor stays open for the destructor.
            shutdown(fd, SHUT_WR);
        });
    }

    // Members are initialised in this order: the listener needs the status, the raw connection
    // needs the listener's port, and Accept needs the connection.
    MOStatusHandle status;
    MOListenSocket listener;
    int fd;
    std::unique_ptr<MOSocket> accepted;
};

TEST(RemoteTransport, ReceiveInPieces)
{
    Loopback loop;
    AcceptedRaw raw;
    ASSERT_TRUE(raw.accepted);
    MOSocket* accepted = raw.accepted.get();
    MOStatusHandle& status = raw.status;
    std::thread writer([fd = raw.fd] {
        send(fd, "hello", 5, 0);
        // The pauses let the pieces arrive apart, so one receive call has to gather several.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        send(fd, " world!", 7, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        send(fd, "abc", 3, 0);
        shutdown(fd, SHUT_WR);
    });
    char buffer[12];
    // Made up of 5 bytes and then 7 from two separate sends.
    EXPECT_EQ(accepted->SocketReceiveAll(buffer, 12, status), 12);
    EXPECT_EQ(std::string(buffer, 12), "hello world!");
    // Only "abc" is left of the 12 bytes asked for, so the end of the connection falls inside the
    // block and is an error.
    EXPECT_EQ(accepted->SocketReceiveAll(buffer, 12, status), -1) << "closed part-way";
    EXPECT_EQ(status.Get()->GetCode(), 10054);
    status.Clear();
    // Not one byte of this block came, which is a normal end: 0, and no error in the status.
    EXPECT_EQ(accepted->SocketReceiveAll(buffer, 4, status), 0) << "closed between frames";
    EXPECT_TRUE(status.IsEmpty());
    writer.join();
}

TEST(RemoteTransport, TraceLinesStayWholeAndDecimalAcrossThreads)
{
    // One thread receives (its line shows a buffer address) while others send
    // (their lines show counts): every count line stays whole and decimal.
    Loopback loop;
    MOStatusHandle status;
    MOListenSocket listener(0, status, "127.0.0.1");
    constexpr int kSenders = 4;
    constexpr int kRounds = 300;
    std::vector<int> peers;
    std::vector<std::unique_ptr<MOSocket>> accepted;
    // Runs one further than kSenders: connection 0 is for the receiver and 1 to 4 are for the
    // senders.
    for (int i = 0; i <= kSenders; ++i) {
        peers.push_back(RawConnect(listener.GetPort()));
        accepted.emplace_back(listener.Accept(status));
        ASSERT_TRUE(accepted.back());
    }
    // Switched on after the connections are made and before any thread starts.
    ByteTraceOn trace;
    testing::internal::CaptureStdout();
    std::vector<std::thread> threads;
    // Socket 0 receives what its peer sends; the others send to their peers,
    // which drain them.
    threads.emplace_back([&] {
        char byte;
        for (int r = 0; r < kRounds; ++r) {
            MOStatusHandle s;
            accepted[0]->SocketReceiveAll(&byte, 1, s);
        }
    });
    threads.emplace_back([&] {
        for (int r = 0; r < kRounds; ++r)
            send(peers[0], "x", 1, 0);
    });
    // Sender i gets two places in `threads`: its sending thread at 2 * i and its draining thread
    // at 2 * i + 1. With places 0 and 1 taken by the receiver and its feeder, sender 1 has 2 and
    // 3, sender 4 has 8 and 9. The joins below rely on this.
    for (int i = 1; i <= kSenders; ++i) {
        // `i` is captured by value, as the loop changes it while the threads run.
        threads.emplace_back([&, i] {
            for (int r = 0; r < kRounds; ++r) {
                MOStatusHandle s;
                accepted[i]->SocketSend("0123456789", 10, s);
            }
        });
        threads.emplace_back([&, i] { DrainUntilClosed(peers[i], 20000); });
    }
    for (std::size_t t = 0; t < 2; ++t)
        threads[t].join();
    for (int i = 1; i <= kSenders; ++i)
        threads[2 * i].join();
    // The draining threads wait for the connection to end, so the sockets are shut down after the
    // last send and before those threads are joined.
    for (int i = 1; i <= kSenders; ++i)
        accepted[i]->Shutdown();
    for (int i = 1; i <= kSenders; ++i)
        threads[2 * i + 1].join();
    const std::string printed = testing::internal::GetCapturedStdout();
    std::istringstream lines(printed);
    int sentLines = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("Number of bytes sent", 0) == 0) {
            // If the hexadecimal format of the address line leaked into this one, the 10 would
            // read "a". Two lines mixed together would fail as well.
            EXPECT_EQ(line, "Number of bytes sent 10");
            ++sentLines;
        } else {
            EXPECT_EQ(line.rfind("Receiving 1 bytes at 0x", 0), 0u) << line;
        }
    }
    // 4 senders with 300 rounds each make 1200 lines, so none may be lost.
    EXPECT_EQ(sentLines, kSenders * kRounds);
    for (int fd : peers)
        close(fd);
}

TEST(RemoteTransport, LongFrameArrivesWhole)
{
    Loopback loop;
    AcceptedRaw raw;
    ASSERT_TRUE(raw.accepted);
    std::string body(200000, '\0');
    // i * 7 alone repeats every 256 bytes. Adding i / 251 shifts the pattern along the body, so a
    // block that is lost or out of place shows up.
    for (std::size_t i = 0; i < body.size(); ++i)
        body[i] = static_cast<char>(i * 7 + i / 251);
    // The body may not fit into the socket buffers, so it is sent while this thread receives.
    std::thread writer = raw.SendAndEnd(Framed(body));
    std::vector<char> received;
    EXPECT_EQ(ReceiveFrame(*raw.accepted, received, raw.status), 1);
    EXPECT_TRUE(raw.status.IsEmpty());
    EXPECT_EQ(std::string(received.begin(), received.end()), body);
    writer.join();
}

TEST(RemoteTransport, SendAndReceiveTraceTheirLinesOnlyWhenAsked)
{
    Loopback loop;
    AcceptedRaw raw;
    ASSERT_TRUE(raw.accepted);
    char buffer[12];
    // Without the switch the exchange prints nothing.
    MOSocket::SetByteTrace(false);
    // These few bytes wait in the socket buffer, so the same thread can receive them afterwards.
    send(raw.fd, "hello", 5, 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(raw.accepted->SocketReceiveAll(buffer, 5, raw.status), 5);
    EXPECT_EQ(raw.accepted->SocketSend("answer!", 7, raw.status), 7);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    ByteTraceOn trace;
    send(raw.fd, "hello", 5, 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(raw.accepted->SocketReceiveAll(buffer, 5, raw.status), 5);
    EXPECT_EQ(raw.accepted->SocketSend("answer!", 7, raw.status), 7);
    const std::string out = testing::internal::GetCapturedStdout();
    // The receive line shows where the bytes are put, so the expected text has to be made at run
    // time from the address of `buffer`.
    char expected[96];
    std::snprintf(expected, sizeof expected, "Receiving 5 bytes at %p\nNumber of bytes sent 7\n",
                  static_cast<void*>(buffer));
    EXPECT_EQ(out, expected);
}

TEST(RemoteTransport, FramesThatComeTogetherAreTakenApart)
{
    // Frames sent in one piece: each receive takes only its own bytes, also
    // across the part read ahead of a short piece.
    Loopback loop;
    AcceptedRaw raw;
    ASSERT_TRUE(raw.accepted);
    // A short body, one of 5003 bytes, an empty one and another short one, so frame borders fall
    // at quite different places in the stream.
    const std::vector<std::string> bodies = {"first", std::string(5000, 'x') + "end", "", "last one"};
    std::string stream;
    for (const std::string& body : bodies)
        stream += Framed(body);
    std::thread writer = raw.SendAndEnd(stream);
    for (const std::string& body : bodies) {
        std::vector<char> received;
        // The empty body also gives 1, as a frame with length zero is still a frame. 0 is kept for
        // a connection that has ended.
        ASSERT_EQ(ReceiveFrame(*raw.accepted, received, raw.status), 1) << body.size();
        EXPECT_EQ(std::string(received.begin(), received.end()), body);
    }
    std::vector<char> none;
    EXPECT_EQ(ReceiveFrame(*raw.accepted, none, raw.status), 0) << "closed between frames";
    EXPECT_TRUE(raw.status.IsEmpty());
    writer.join();
}

TEST(RemoteServer, ConnectionLimitClosesTheSurplus)
{
    Loopback loop;
    loop.server.SetMaxConnections(2);
    loop.server.StartServerThreads();
    auto first = loop.Connect();
    auto second = loop.Connect();
    // An answered request proves that the server has accepted and counted the connection, which a
    // finished connect alone does not.
    for (MOClientSocket* s : {first.get(), second.get()})
        ASSERT_GT(loop.Ask(*s, 106, 1).exchanged, 0);
    EXPECT_EQ(loop.server.ConnectionCount(), 2u);
    // The third is refused: its request is answered so, then it is closed.
    auto third = loop.Connect();
    {
        const Answer answer = loop.Ask(*third, 106, 1);
        // The surplus client gets a proper reply with the socket error WSAEMFILE, so it can tell a
        // full server from a broken connection.
        ASSERT_GT(answer.exchanged, 0);
        EXPECT_EQ(answer.replyStatus.GetCategory(), kMOStatusSocket);
        EXPECT_EQ(answer.Code(), WSAEMFILE);
    }
    // This one sends nothing, so there is no request to answer and it must be closed without one.
    int idle = RawConnect(loop.server.GetPort());
    ASSERT_GE(idle, 0);
    EXPECT_TRUE(DrainUntilClosed(idle, 60000)) << "an idle surplus is closed after the frame time";
    close(idle);
    first.reset();
    // The server notices the closed client on a thread of its own, so the count is waited for.
    // Connecting earlier could still meet the limit.
    ASSERT_TRUE(hdtest::WaitFor([&] { return loop.server.ConnectionCount() == 1; }));
    auto again = loop.Connect();
    EXPECT_GT(loop.Ask(*again, 106, 1).exchanged, 0);
}

TEST(RemoteServer, FrameThatStopsHalfWayTimesOut)
{
    Loopback loop;
    loop.server.SetFrameTimeout(200);
    loop.server.StartServerThreads();
    int fd = RawConnect(loop.server.GetPort());
    // Half of the four-byte length prefix; the rest never comes.
    send(fd, "\x10\x00", 2, 0);
    // The close is due after 200 ms; the 5000 ms only bound the wait when it fails to come.
    EXPECT_TRUE(DrainUntilClosed(fd, 5000));
    close(fd);
}

TEST(RemoteServer, FrameThatTricklesInTimesOutAsAWhole)
{
    // Every byte comes well within the frame time-out, the whole frame does not.
    Loopback loop;
    loop.server.SetFrameTimeout(300);
    loop.server.StartServerThreads();
    MORequestMessage* request = loop.Request(106, 1);
    // The bytes are sent by hand below, so the length prefix has to be filled in here.
    request->WriteLengthPrefix();
    const std::string bytes(request->GetBuffer(), request->GetLength());
    delete request;
    // At 25 ms a byte, more than 40 bytes take over 1000 ms, well past the 300 ms allowed for the
    // frame.
    ASSERT_GT(bytes.size(), 40u);
    int fd = RawConnect(loop.server.GetPort());
    ASSERT_GE(fd, 0);
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (char c : bytes) {
            // Once the server has closed the connection, send fails. MSG_NOSIGNAL makes that a
            // return value where a signal would end the test program.
            if (done || send(fd, &c, 1, MSG_NOSIGNAL) != 1)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
    });
    std::string received;
    EXPECT_TRUE(DrainUntilClosed(fd, 5000, &received));
    // The request itself is valid, so any byte coming back would mean that the time-out was
    // counted anew for each piece.
    EXPECT_TRUE(received.empty()) << "the frame was served although it took longer than the frame time-out";
    done = true;
    writer.join();
    close(fd);
}

TEST(RemoteServer, IdleTimeoutWhenSet)
{
    Loopback loop;
    loop.server.SetIdleTimeout(200);
    loop.server.StartServerThreads();
    int fd = RawConnect(loop.server.GetPort());
    // Nothing is sent at all, so the time between requests runs out here, not the time for a
    // frame.
    EXPECT_TRUE(DrainUntilClosed(fd, 5000));
    close(fd);
}

TEST(RemoteServer, StopEndsOpenConnectionsAndCanBeRepeated)
{
    // Repeated because the idle connection may or may not have been accepted yet when Stop runs,
    // and both must end the same way.
    for (int round = 0; round < 20; ++round) {
        Loopback loop;
        loop.server.StartServerThreads();
        auto socket = loop.Connect();
        ASSERT_GT(loop.Ask(*socket, 106, 1).exchanged, 0);
        int idle = RawConnect(loop.server.GetPort());
        loop.server.Stop();
        EXPECT_FALSE(loop.server.IsStarted());
        // Checked without waiting: the connections and their workers must be gone by the time Stop
        // returns.
        EXPECT_EQ(loop.server.ConnectionCount(), 0u);
        EXPECT_EQ(loop.server.WorkerCount(), 0u);
        EXPECT_TRUE(DrainUntilClosed(idle, 5000));
        close(idle);
    }
}

TEST(RemoteServer, WatchdogReclaimsEndedWorkers)
{
    // Declared before `loop`, so it is in place when the watchdog starts and is still there when
    // the server is destroyed.
    hd::win32::ManualClock clock;
    Loopback loop;
    loop.server.StartServerThreads();
    {
        auto socket = loop.Connect();
        ASSERT_GT(loop.Ask(*socket, 106, 1).exchanged, 0);
    }
    ASSERT_TRUE(hdtest::WaitFor([&] { return loop.server.ConnectionCount() == 0; }));
    EXPECT_EQ(loop.server.WorkerCount(), 1u) << "kept until the watchdog's next pass";
    // Time is moved only once the watchdog sleeps on this clock, so the full interval counts from
    // its sleep.
    ASSERT_TRUE(clock.WaitForSleepers(1));
    clock.Advance(19000);
    // Real time, to give a pass that comes too early the chance to show.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(loop.server.WorkerCount(), 1u);
    // 19000 + 1000 reaches the watchdog's interval of 20000 ms, so its next pass joins the ended
    // worker.
    clock.Advance(1000);
    EXPECT_TRUE(hdtest::WaitFor([&] { return loop.server.WorkerCount() == 0; }));
}

TEST(RemoteServer, ManyShortConnectionsDoNotPileUpWorkers)
{
    hd::win32::ManualClock clock; // the watchdog never passes
    Loopback loop;
    loop.server.StartServerThreads();
    for (int i = 0; i < 40; ++i) {
        auto socket = loop.Connect();
        ASSERT_GT(loop.Ask(*socket, 106, 1).exchanged, 0);
        socket.reset();
        // The connection has to be over before the next one comes, or its worker could not yet be
        // joined.
        ASSERT_TRUE(hdtest::WaitFor([&] { return loop.server.ConnectionCount() == 0; }));
    }
    // Without joining on new connections this would be 40. The bound leaves room for workers that
    // have ended but are not yet joined.
    EXPECT_LE(loop.server.WorkerCount(), 3u) << "ended workers are joined as new connections come";
}

// A server whose first accept thread fails at once.
class FlakyAcceptServer : public MOSocketServer {
public:
    // Runs on the accept thread. Returning from the first call ends that thread while the server
    // is still started, which is the failure the watchdog looks for.
    void AcceptConnections() override
    {
        // Counts calls: the first sees 0 and returns, the second sees 1 and accepts as usual.
        // Atomic because the two calls run on different threads.
        if (failures_++ == 0)
            return;
        MOSocketServer::AcceptConnections();
    }

private:
    std::atomic<int> failures_{0};
};

TEST(RemoteServer, WatchdogRestartsAFailedAcceptThreadAndWarns)
{
    hd::win32::ManualClock clock;
    Loopback loop; // resolver, client list, password
    std::mutex mutex;
    std::vector<std::string> logged;
    // The log function is called from the server's threads, so the mutex guards `logged` on both
    // sides. It refers to local variables and must be removed before the test ends.
    MOSocketServer::SetLog([&](const FNCString& text) {
        std::lock_guard<std::mutex> guard(mutex);
        logged.emplace_back(text.Data(), text.Length());
    });
    FlakyAcceptServer server;
    MOStatusHandle status;
    ASSERT_EQ(server.Start(0, status, "127.0.0.1"), 1);
    TestAgent agent(server);
    const MOObjectAddress address(kMOAgentServerType, server.GetName(), kMOAgentServerType);
    // The agent of `loop` belongs to the other server, so this one needs an agent and an address
    // of its own.
    agent.SetAddress(server.RegisterObject(address, &agent));
    server.StartServerThreads();
    ASSERT_TRUE(clock.WaitForSleepers(1));
    // Time for the first accept thread to end. Nothing may be logged yet, as the watchdog has not
    // made a pass.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    {
        std::lock_guard<std::mutex> guard(mutex);
        EXPECT_TRUE(logged.empty());
    }

    // One whole interval, hence exactly one pass and one warning.
    clock.Advance(20000);
    ASSERT_TRUE(hdtest::WaitFor([&] {
        std::lock_guard<std::mutex> guard(mutex);
        return !logged.empty();
    }));
    {
        std::lock_guard<std::mutex> guard(mutex);
        ASSERT_EQ(logged.size(), 1u);
        EXPECT_EQ(logged[0],
                  "WARNING: the thread accepting connections from client Storage Windows failed!  It has been "
                  "restarted for you, but shouldn't be failing in the first place...");
    }
    // Taken out before `logged` and `mutex` go out of scope.
    MOSocketServer::SetLog(nullptr);

    MOClientSocket socket("testhost", server.GetPort(), status);
    socket.Connect(status);
    auto* message = new MORequestMessage(address, address, 106);
    message->GetOutStream()->Put(static_cast<std::uint32_t>(1));
    EXPECT_GT(ExchangeMessage(socket, message, status), 0) << "the restarted thread accepts";
    delete message;
    // The agent is declared after the server and so destroyed first, which makes it necessary to
    // end the threads that may call it here.
    server.Stop();
}

TEST(RemoteServer, ProcessServer)
{
    Loopback loop; // resolver and client list
    MOStatusHandle status;
    // The process's server object exists before it is started. The caller gets the pointer
    // together with an error of category 5, so the status has to be looked at too.
    MOSocketServer* unstarted = GetObjectServer(status);
    ASSERT_NE(unstarted, nullptr);
    EXPECT_EQ(status.GetCategory(), 5);
    status.Clear();
    // Set before the start, because that is when the listening socket is bound.
    SetObjectServerBindAddress("127.0.0.1");
    MOSocketServer* server = StartObjectServer(0, status);
    ASSERT_TRUE(status.IsEmpty());
    EXPECT_EQ(server, unstarted);
    const std::uint32_t port = server->GetPort();
    // Starting a running server gives back the same object and keeps its port.
    EXPECT_EQ(StartObjectServer(0, status), server);
    EXPECT_EQ(server->GetPort(), port);
    EXPECT_EQ(GetObjectServer(status), server);
    EXPECT_TRUE(status.IsEmpty());
    server->StartServerThreads();
    StopObjectServer();
    // The pointer stays usable after the stop, as the object itself is not destroyed.
    EXPECT_FALSE(server->IsStarted());
}

} // namespace

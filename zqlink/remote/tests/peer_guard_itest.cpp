// The object server against peers that hold connections open, stay silent,
// come from hosts the client list refuses, or guess passkeys: admitted peers
// on other addresses are served all the same and never held up.
#include "support/HostileResolver.h"
#include "support/PeerClients.h"
#include "support/RemoteLoopback.h"
#include "platform/win32/Clock.h"
#include "testsupport/PeerSockets.h"
#include "testsupport/Programs.h"
#include "zqlink/remote/ClientHostList.h"
#include "zqlink/remote/PeerNames.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <map>
#include <set>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace remotetest;
using remotetest::HostileResolver;

namespace {

std::unique_ptr<MOClientSocket> ConnectFrom(Loopback& loop, const char* from)
{
    return ClientFrom(from, loop.server.GetPort());
}

// A raw connection from `from` to the server; -1 when it fails.
int RawConnectFrom(Loopback& loop, const char* from)
{
    return hdtest::ConnectFrom(from, static_cast<std::uint16_t>(loop.server.GetPort()));
}

// One request 106 on the socket: the reply's status (empty when served).
MOStatusHandle Ask(Loopback& loop, MOClientSocket& socket)
{
    Answer answer = loop.Ask(socket, 106, 1);
    return std::move(answer.exchanged > 0 ? answer.replyStatus : answer.status);
}

// The server's log lines, kept while it lives.
struct LogLines {
    LogLines()
    {
        MOSocketServer::SetLog([this](const FNCString& line) {
            std::lock_guard<std::mutex> lock(mutex);
            lines.emplace_back(line.Data(), line.Length());
        });
    }
    ~LogLines() { MOSocketServer::SetLog(nullptr); }
    int Containing(const std::string& text)
    {
        std::lock_guard<std::mutex> lock(mutex);
        int n = 0;
        for (const std::string& line : lines)
            n += line.find(text) != std::string::npos ? 1 : 0;
        return n;
    }
    std::mutex mutex;
    std::vector<std::string> lines;
};

TEST(PeerGuard, AReverseNameAdmitsOnlyWhenItResolvesBackToTheAddress)
{
    LogLines log;
    Loopback loop("alpha.site", "alpha.site|0|2\n127.0.0.9|0|2\n");
    auto resolver = std::make_shared<HostileResolver>(loop.resolver);
    hd::net::SetResolver(resolver);
    loop.resolver->AddHost("alpha.site8", "127.0.0.8");
    struct Case {
        const char* from;
        std::string reverse; // empty: the table's
        bool admitted;
        const char* logged;
    };
    const Case cases[] = {
        {"127.0.0.5", "alpha.site.evil.example", false, "its reverse name \"alpha.site.evil.example\" does not resolve"},
        {"127.0.0.6", "alpha.site", false, "its reverse name \"alpha.site\" does not resolve"},
        {"127.0.0.7", "127.0.0.1", false, "its reverse name \"127.0.0.1\" does not resolve"},
        {"127.0.0.8", "", true, nullptr},            // its own name, forward and back
        {"127.0.0.9", "", false, "the address has no host name"}, // a dotted entry names nobody
    };
    for (const Case& c : cases)
        if (!c.reverse.empty())
            resolver->Lie(c.from, c.reverse);
    loop.server.StartServerThreads();
    for (const Case& c : cases) {
        auto client = ConnectFrom(loop, c.from);
        const MOStatusHandle reply = Ask(loop, *client);
        if (c.admitted) {
            EXPECT_TRUE(reply.IsEmpty()) << c.from;
        } else {
            EXPECT_EQ(reply.GetCategory(), kMOStatusAuthorization) << c.from;
            EXPECT_EQ(CodeOf(reply), kMOAuthNoHostName) << c.from;
            EXPECT_EQ(log.Containing(std::string("Refused the connection from ") + c.from + ": " + c.logged), 1)
                << c.from;
        }
    }
}

// Unlisted peers whose names take for ever to look up, 64 connections of
// them, beside a listed client: it is served at once; each slow address is
// looked up once, and its connections are refused when the look-up time runs
// out on the clock.
TEST(PeerGuard, SlowLookUpsOfUnlistedPeersHoldNoListedClientsRoom)
{
    LogLines log;
    Loopback loop;
    auto resolver = std::make_shared<HostileResolver>(loop.resolver);
    const char* slow[] = {"127.0.0.3", "127.0.0.4", "127.0.0.5", "127.0.0.6"};
    for (const char* from : slow)
        resolver->Slow(from);
    hd::net::SetResolver(resolver);
    loop.server.StartServerThreads();
    hd::win32::ManualClock clock;
    std::vector<int> waiting;
    for (const char* from : slow)
        for (int i = 0; i < 16; ++i)
            waiting.push_back(RawConnectFrom(loop, from));
    for (const char* from : slow)
        ASSERT_TRUE(hdtest::WaitFor([&] { return resolver->Asked(from) > 0; })) << from;

    auto client = ConnectFrom(loop, "127.0.0.1");
    EXPECT_TRUE(Ask(loop, *client).IsEmpty()) << "the listed client is served beside the slow look-ups";
    EXPECT_EQ(loop.server.ConnectionCount(), 1u);
    for (const char* from : slow)
        EXPECT_EQ(resolver->Asked(from), 1) << from << ": one look-up for all its connections";

    // The wait for a name is bounded: when the look-up time has run out,
    // the slow peers are turned away, one line for each address.
    clock.Advance(MOPeerNames::kLookupTime);
    EXPECT_TRUE(hdtest::WaitFor([&] { return log.Containing("gave no answer within 10 seconds") == 4; }));
    EXPECT_TRUE(Ask(loop, *client).IsEmpty());
    resolver->Release();
    for (int fd : waiting)
        ::close(fd);
}

// More addresses than the room for connections being admitted, each with a
// look-up that never ends: a listed client whose name comes at once still gets
// in, in the place of the connection that waited longest, which is closed.
TEST(PeerGuard, SlowLookUpsOfManyAddressesGiveWayToAClientNamedAtOnce)
{
    Loopback loop;
    auto resolver = std::make_shared<HostileResolver>(loop.resolver);
    const std::vector<std::string> slow = resolver->SlowAddresses(MOSocketServer::kMaxAdmitting + 12);
    hd::net::SetResolver(resolver);
    loop.server.StartServerThreads();
    hd::win32::ManualClock clock; // the look-ups never run out of time
    std::vector<int> waiting;
    for (const std::string& from : slow)
        waiting.push_back(RawConnectFrom(loop, from.c_str()));
    const auto asked = [&] { return resolver->AskedAmong(slow); };
    ASSERT_TRUE(hdtest::WaitFor([&] { return asked() >= MOSocketServer::kMaxAdmitting; })) << asked();

    auto client = ConnectFrom(loop, "127.0.0.1");
    EXPECT_TRUE(Ask(loop, *client).IsEmpty()) << "the listed client is served beside the slow look-ups";
    EXPECT_TRUE(DrainUntilClosed(waiting.front(), 30000)) << "the connection waiting longest gave way";
    resolver->Release();
    for (int fd : waiting)
        ::close(fd);
}

TEST(PeerGuard, SilentConnectionsOfOneAddressTakeOnlyItsShare)
{
    LogLines log;
    Loopback loop;
    loop.resolver->AddHost("alpha.site2", "127.0.0.2");
    loop.server.SetMaxConnections(6);
    loop.server.SetMaxConnectionsPerPeer(3);
    loop.server.StartServerThreads();
    std::vector<int> idle;
    for (int i = 0; i < 3; ++i)
        idle.push_back(RawConnectFrom(loop, "127.0.0.2"));
    ASSERT_TRUE(hdtest::WaitFor([&] { return loop.server.ConnectionCount() == 3; }));

    // One more from that address: refused, and its request is told why.
    auto surplus = ConnectFrom(loop, "127.0.0.2");
    const MOStatusHandle refusal = Ask(loop, *surplus);
    EXPECT_EQ(refusal.GetCategory(), kMOStatusSocket);
    EXPECT_EQ(CodeOf(refusal), WSAEMFILE);
    MOStatusHandle closed = Ask(loop, *surplus);
    EXPECT_EQ(closed.GetCategory(), kMOStatusSocket) << "the refused connection is closed";

    // A peer on another address is served at once, on the slots left.
    auto client = ConnectFrom(loop, "127.0.0.1");
    EXPECT_TRUE(Ask(loop, *client).IsEmpty());
    EXPECT_EQ(log.Containing("refuses connections"), 1);
    EXPECT_EQ(log.Containing("from 127.0.0.2"), 1);
    for (int fd : idle)
        ::close(fd);
}

TEST(PeerGuard, AConnectionWithoutAFrameWithinTheFrameTimeIsClosed)
{
    Loopback loop;
    // The frame time stays long enough that a client asking at once beats it
    // on a busy machine.
    loop.server.SetFrameTimeout(2000);
    loop.server.StartServerThreads();
    const int fd = RawConnectFrom(loop, "127.0.0.1");
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(DrainUntilClosed(fd, 30000));
    ::close(fd);
    EXPECT_TRUE(hdtest::WaitFor([&] { return loop.server.ConnectionCount() == 0; }));
    // A client that asks at once is served and then kept between frames.
    auto client = loop.Connect();
    EXPECT_TRUE(Ask(loop, *client).IsEmpty());
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    EXPECT_TRUE(Ask(loop, *client).IsEmpty());
}

TEST(PeerGuard, ARefusedHostNeverHoldsASlot)
{
    // 127.0.0.1 is "stranger", which the list does not name; 127.0.0.2 is alpha.
    Loopback loop("stranger", "alpha|0|4\n");
    loop.resolver->AddHost("alpha", "127.0.0.2");
    loop.server.SetMaxConnections(1);
    loop.server.StartServerThreads();
    std::vector<int> strangers;
    for (int i = 0; i < 3; ++i)
        strangers.push_back(RawConnectFrom(loop, "127.0.0.1"));
    ASSERT_TRUE(hdtest::WaitFor([&] { return loop.server.RefusingCount() == 3; }));
    EXPECT_EQ(loop.server.ConnectionCount(), 0u);
    // A stranger's request still gets the refusal of the client list, then the close.
    auto stranger = ConnectFrom(loop, "127.0.0.1");
    const MOStatusHandle refusal = Ask(loop, *stranger);
    EXPECT_EQ(refusal.GetCategory(), kMOStatusAuthorization);
    EXPECT_EQ(CodeOf(refusal), kMOAuthUnknownHost);

    // The one slot is free for the listed host.
    auto listed = ConnectFrom(loop, "127.0.0.2");
    EXPECT_TRUE(Ask(loop, *listed).IsEmpty());
    for (int fd : strangers)
        ::close(fd);
}

// One login attempt with `password` over the socket's challenge: the reply's status.
MOStatusHandle Login(Loopback& loop, MOClientSocket& socket, const char* password)
{
    std::unique_ptr<MORequestMessage> request(loop.Request(104, 21));
    return LoginAttempt(socket, *request, password);
}

TEST(PeerGuard, WrongPasskeysAreBrakedForTheirAddressOnly)
{
    LogLines log;
    Loopback loop;
    loop.resolver->AddHost("alpha.site2", "127.0.0.2");
    loop.server.StartServerThreads();
    auto guesser = ConnectFrom(loop, "127.0.0.2");
    auto owner = ConnectFrom(loop, "127.0.0.1");
    // Both hold a real challenge before they log in.
    ASSERT_TRUE(Ask(loop, *guesser).IsEmpty());
    ASSERT_TRUE(Ask(loop, *owner).IsEmpty());

    hd::win32::ManualClock clock;
    for (unsigned i = 0; i < MOLoginBrake::kFreeFailures; ++i)
        ASSERT_EQ(CodeOf(Login(loop, *guesser, "guess")), kMOAuthWrongPasskey) << i;
    EXPECT_EQ(log.Containing("Wrong logins on the managed-object server: 5 from 127.0.0.2"), 1);

    // The next guess waits for the brake, on the clock that stands still here.
    std::atomic<int> answered{-1};
    const int asleep = clock.Sleepers(); // the watchdog, while it waits
    std::thread guess([&] { answered = CodeOf(Login(loop, *guesser, "guess")); });
    ASSERT_TRUE(clock.WaitForSleepers(asleep + 1, std::chrono::seconds(60))) << "the guess waits on the brake";
    // Meanwhile a right login from another address is answered with the clock
    // standing still: nothing holds it up.
    EXPECT_TRUE(Login(loop, *owner, kPassword).IsEmpty());
    EXPECT_EQ(answered.load(), -1);
    clock.Advance(MOLoginBrake::DelayAfter(MOLoginBrake::kFreeFailures) - 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(answered.load(), -1) << "answered before the brake's delay";
    clock.Advance(1);
    guess.join();
    EXPECT_EQ(answered.load(), kMOAuthWrongPasskey);
    EXPECT_EQ(log.Containing("Wrong logins"), 1) << "one line for the burst";
    EXPECT_EQ(loop.server.GetLoginBrake().FailuresOf("127.0.0.2"), MOLoginBrake::kFreeFailures + 1);
    EXPECT_EQ(loop.server.GetLoginBrake().FailuresOf("127.0.0.1"), 0u);
}

// Guessers whose every connection waits in the brake hold all the slots:
// a right login from another listed address is served all the same, in the
// place of a guess, which is closed unanswered.
TEST(PeerGuard, GuessesWaitingInTheBrakeGiveWayToAListedClient)
{
    Loopback loop;
    loop.resolver->AddHost("alpha.site2", "127.0.0.2");
    loop.resolver->AddHost("alpha.site3", "127.0.0.3");
    loop.resolver->AddHost("alpha.site4", "127.0.0.4");
    loop.server.SetMaxConnections(8);
    loop.server.SetMaxConnectionsPerPeer(4);
    loop.server.StartServerThreads();
    std::vector<std::unique_ptr<MOClientSocket>> guessers;
    for (const char* from : {"127.0.0.2", "127.0.0.3"}) {
        for (int i = 0; i < 4; ++i) {
            guessers.push_back(ConnectFrom(loop, from));
            ASSERT_TRUE(Ask(loop, *guessers.back()).IsEmpty()) << from << i;
        }
        for (unsigned i = 0; i < MOLoginBrake::kFreeFailures; ++i)
            ASSERT_EQ(CodeOf(Login(loop, *guessers.back(), "guess")), kMOAuthWrongPasskey) << from << i;
    }
    hd::win32::ManualClock clock; // the brake's delay never ends by itself
    const int asleep = clock.Sleepers();
    std::vector<std::thread> guesses;
    std::atomic<int> refused{0};
    for (auto& guesser : guessers)
        guesses.emplace_back([&, socket = guesser.get()] {
            if (Login(loop, *socket, "guess").GetCategory() == kMOStatusSocket)
                ++refused;
        });
    ASSERT_TRUE(clock.WaitForSleepers(asleep + static_cast<int>(guessers.size()), std::chrono::seconds(60)))
        << "every guess waits in the brake";

    auto client = ConnectFrom(loop, "127.0.0.4");
    EXPECT_TRUE(Ask(loop, *client).IsEmpty()) << "the listed client is served";
    EXPECT_TRUE(Login(loop, *client, kPassword).IsEmpty());
    EXPECT_TRUE(hdtest::WaitFor([&] { return refused.load() == 1; })) << "the guess that gave way is closed";
    clock.Advance(MOLoginBrake::kMaxDelay);
    for (std::thread& guess : guesses)
        guess.join();
}

// As many addresses as the server has slots, each with one idle session: a
// listed client from one more address is served, in the place of the
// session idle longest.
TEST(PeerGuard, IdleSessionsOfAsManyAddressesAsSlotsGiveWayToANewcomer)
{
    Loopback loop;
    loop.server.SetMaxConnections(4);
    std::vector<std::unique_ptr<MOClientSocket>> idle;
    for (int i = 2; i <= 5; ++i)
        loop.resolver->AddHost("alpha.site" + std::to_string(i), "127.0.0." + std::to_string(i));
    loop.server.StartServerThreads();
    for (int i = 2; i <= 5; ++i) {
        idle.push_back(ConnectFrom(loop, ("127.0.0." + std::to_string(i)).c_str()));
        ASSERT_TRUE(Ask(loop, *idle.back()).IsEmpty()) << i;
    }
    auto client = ConnectFrom(loop, "127.0.0.1");
    EXPECT_TRUE(Ask(loop, *client).IsEmpty()) << "the newcomer is served";
    EXPECT_EQ(Ask(loop, *idle.front()).GetCategory(), kMOStatusSocket) << "the session idle longest gave way";
    for (std::size_t i = 1; i < idle.size(); ++i)
        EXPECT_TRUE(Ask(loop, *idle[i]).IsEmpty()) << i;
}

TEST(PeerGuard, AConnectionResetBeforeItsAcceptKeepsItsPeersAddress)
{
    MOStatusHandle status;
    MOListenSocket listener(0, status, "127.0.0.1");
    ASSERT_TRUE(status.IsEmpty());
    const int fd = hdtest::ConnectFrom("127.0.0.4", static_cast<std::uint16_t>(listener.GetPort()));
    ASSERT_GE(fd, 0);
    // Reset, not closed: the peer is gone before the server looks at it.
    const linger reset{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    ::close(fd);
    std::unique_ptr<MOSocket> accepted(listener.Accept(status));
    ASSERT_NE(accepted, nullptr);
    EXPECT_EQ(std::string(accepted->GetPeerAddress().Data()), "127.0.0.4");
}

TEST(PeerGuard, TheFirstAnswerOverChallengeZeroIsNeitherCountedNorBraked)
{
    Loopback loop;
    loop.server.StartServerThreads();
    for (int i = 0; i < 8; ++i) {
        auto socket = loop.Connect();
        ScriptedCredential credential({kPassword});
        ASSERT_GT(loop.Ask(*socket, 104, 21, &credential).exchanged, 0);
    }
    EXPECT_EQ(loop.server.GetLoginBrake().FailuresOf("127.0.0.1"), 0u);
}

// Look-ups of many addresses on a name service that never answers: at most
// kMaxLookups of them wait on it at once, the others wait their turn, and
// the end of the names waits for none of those under way; AwaitLookups tells
// a program whether any still runs, and waits for their whole end.
TEST(PeerGuard, LookUpsInFlightAreBoundedAndTheirEndWaitsForNone)
{
    auto resolver = std::make_shared<HostileResolver>(std::make_shared<hd::net::TableResolver>());
    const std::vector<std::string> slow = resolver->SlowAddresses(3 * MOPeerNames::kMaxLookups);
    hd::net::SetResolver(resolver);
    auto names = std::make_unique<MOPeerNames>();
    std::atomic<bool> stop{false};
    std::vector<std::thread> askers;
    for (const std::string& from : slow)
        askers.emplace_back([&, from] { names->Lookup(from, stop); });
    ASSERT_TRUE(hdtest::WaitFor([&] { return resolver->AskedAmong(slow) == slow.size(); }));
    const int bound = static_cast<int>(MOPeerNames::kMaxLookups);
    EXPECT_TRUE(hdtest::WaitFor([&] { return resolver->Waiting() >= bound; })) << resolver->Waiting();
    EXPECT_EQ(names->Running(), MOPeerNames::kMaxLookups);
    stop = true;
    for (std::thread& asker : askers)
        asker.join();
    // The end returns while the look-ups under way still wait on the name service.
    auto end = std::async(std::launch::async, [&] { names.reset(); });
    const bool ended = end.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    const int stillWaiting = resolver->Waiting();
    // A program that ends waits for them, and learns when one still runs.
    const bool awaitedWhileWaiting = MOPeerNames::AwaitLookups(std::chrono::milliseconds(50));
    resolver->Release();
    end.wait();
    EXPECT_TRUE(ended);
    EXPECT_EQ(stillWaiting, bound);
    EXPECT_FALSE(awaitedWhileWaiting);
    EXPECT_EQ(resolver->MostWaiting(), bound);
    EXPECT_TRUE(MOPeerNames::AwaitLookups(std::chrono::seconds(60)));
    EXPECT_EQ(resolver->Waiting(), 0);
    hd::net::SetResolver(nullptr);
}

// Where no thread can be made (the system's limit of tasks, here that of a
// user of its own), a look-up answers so and a connection is refused with
// one line for the burst: the server goes on and nothing ends the process.
// Played by a forked child, since the limit is the process's.
TEST(PeerGuard, NoThreadForALookUpOrAConnectionRefusesItAndEndsNothing)
{
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        LogLines log;
        Loopback loop;
        auto resolver = std::make_shared<HostileResolver>(loop.resolver);
        resolver->SlowAddresses(1);
        hd::net::SetResolver(resolver);
        loop.server.StartServerThreads();
        MOPeerNames names;
        // The limit binds only a user without the right to pass it.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(10);
        const rlimit none{1, 1};
        if (::setrlimit(RLIMIT_NPROC, &none) != 0)
            ::_exit(11);
        std::atomic<bool> stop{false};
        if (names.Lookup("127.0.1.1", stop).outcome != MOPeerName::kNoThread)
            ::_exit(12);
        for (int i = 0; i < 3; ++i) {
            const int fd = RawConnectFrom(loop, "127.0.1.1");
            if (fd < 0 || !DrainUntilClosed(fd, 30000))
                ::_exit(13);
            ::close(fd);
        }
        if (log.Containing("refuses connections: no thread can be made to serve the one from 127.0.1.1") != 1)
            ::_exit(14);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status)) << "the process ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0);
}

} // namespace

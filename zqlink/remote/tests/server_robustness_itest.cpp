// A running server fed a few thousand malformed frames: no crash, no hang,
// every connection answered or closed, and a good client is served afterwards.
#include "support/RemoteLoopback.h"

#include "platform/win32/Clock.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

using namespace remotetest;

namespace {

std::string RandomBytes(std::mt19937& rng, std::size_t max)
{
    std::uniform_int_distribution<std::size_t> length(0, max);
    std::uniform_int_distribution<int> byte(0, 255);
    std::string s(length(rng), '\0');
    for (char& c : s)
        c = static_cast<char>(byte(rng));
    return s;
}

// A well-formed request body to the agent.
std::string GoodBody(const Loopback& loop, std::uint32_t code)
{
    MORequestMessage m(loop.AgentAddress(), loop.AgentAddress(), code);
    m.GetOutStream()->Put(static_cast<std::uint32_t>(7));
    return std::string(m.GetBuffer() + 4, m.GetLength() - 4);
}

std::string Mutate(std::mt19937& rng, std::string body)
{
    if (body.empty())
        return body;
    std::uniform_int_distribution<std::size_t> at(0, body.size() - 1);
    std::uniform_int_distribution<int> what(0, 5);
    const char specials[] = {'"', '\\', '\n', 'x', '[', '-', '9', '\0'};
    std::uniform_int_distribution<std::size_t> special(0, sizeof specials - 1);
    for (int i = 0, n = 1 + static_cast<int>(at(rng) % 4); i < n; ++i) {
        const std::size_t p = at(rng) % body.size();
        switch (what(rng)) {
        case 0:
            body[p] = specials[special(rng)];
            break;
        case 1:
            body.erase(p, 1);
            break;
        case 2:
            body.insert(p, 1, specials[special(rng)]);
            break;
        case 3:
            body.resize(p);
            break;
        case 4:
            body.insert(p, "999999999999999999999\n");
            break;
        default:
            body.insert(p, "\"\\x4");
            break;
        }
        if (body.empty())
            break;
    }
    return body;
}

TEST(ServerRobustness, MalformedFramesNeverHurtTheServer)
{
    // At the real clock: each connection gives the server all its bytes and
    // its end before the server reads, so no case waits out the frame time,
    // and the good client after them has two seconds for each frame.
    Loopback loop;
    loop.server.SetFrameTimeout(2000);
    // Hundreds of the frames are wrong logins from this one address; the
    // brake they would put on has tests of its own.
    loop.server.GetLoginBrake().SetFreeFailures(1000000);
    loop.server.StartServerThreads();
    std::mt19937 rng(20261212);
    const std::string good = GoodBody(loop, 106);
    const std::string login = GoodBody(loop, 104);
    int answered = 0;
    int closedSilently = 0;

    for (int i = 0; i < 3000; ++i) {
        std::string bytes;
        switch (i % 8) {
        case 0: // random bytes
            bytes = RandomBytes(rng, 300);
            break;
        case 1: // a length prefix and random bytes
            bytes = Framed(RandomBytes(rng, 300));
            break;
        case 2: // truncated body
            bytes = Framed(good).substr(0, 4 + rng() % good.size());
            break;
        case 3: // a huge length
            bytes = LengthPrefix(0x01000001u + static_cast<std::uint32_t>(rng() % 0x7f000000u)) + "0\n100\n";
            break;
        case 4: // broken strings and numbers in the header
            bytes = Framed(Mutate(rng, good));
            break;
        case 5: // a good header with broken arguments and login answers
            bytes = Framed(login.substr(0, login.size() - 2) + RandomBytes(rng, 40));
            break;
        case 6: // several frames, one of them broken, on one connection
            bytes = Framed(good) + Framed(Mutate(rng, login)) + Framed(good);
            break;
        default: // a length that is larger than what follows
            bytes = LengthPrefix(static_cast<std::uint32_t>(good.size() + 1 + rng() % 100)) + good;
            break;
        }
        int fd = RawConnect(loop.server.GetPort());
        ASSERT_GE(fd, 0) << "case " << i;
        send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        shutdown(fd, SHUT_WR);
        std::string received;
        ASSERT_TRUE(DrainUntilClosed(fd, 30000, &received)) << "case " << i << " left the connection hanging";
        close(fd);
        (received.empty() ? closedSilently : answered)++;
    }
    EXPECT_GT(answered, 0);
    EXPECT_GT(closedSilently, 0);

    auto socket = loop.Connect();
    ScriptedCredential credential({kPassword});
    const Answer answer = loop.Ask(*socket, 104, 21, &credential);
    ASSERT_GT(answer.exchanged, 0);
    EXPECT_TRUE(answer.replyStatus.IsEmpty());
    EXPECT_EQ(answer.result, 42u);
    EXPECT_LE(loop.server.ConnectionCount(), 1u);
}

} // namespace

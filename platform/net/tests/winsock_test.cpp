/*
 * Checks the error mapping, the startup count and the host and service look-ups of the Winsock
 * layer without opening a socket. Host names come from a TableResolver installed with SetResolver
 * or from a hosts file written into the data root, and services from a file made by the test. The
 * resolver, the name service switch, the services path and the abort flag outlast a single call,
 * so the tests that change them set them back at the end. A returned hostent or servent is reused
 * by the next such call on the thread, so each result is checked before the next look-up.
 */
#include "platform/net/Resolver.h"
#include "platform/net/Winsock.h"

#include "platform/dataroot/DataRoot.h"
#include "TestHome.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>

namespace {

// The list entries are raw four-byte addresses in network order, copied out so that their
// alignment does not matter. The result is a std::string because inet_ntoa reuses its buffer. h
// must not be null, and i must lie before the null that ends the list.
std::string Dotted(const hostent* h, int i = 0)
{
    in_addr a;
    std::memcpy(&a, h->h_addr_list[i], 4);
    return inet_ntoa(a);
}

class WithTable : public ::testing::Test {
protected:
    void SetUp() override
    {
        table = std::make_shared<hd::net::TableResolver>("agenthost");
        table->AddHost("agenthost", "127.0.0.1", {"agent"});
        // Adding the same name twice gives one host with two addresses, in the order they were
        // added.
        table->AddHost("zq410-a", "10.1.2.3");
        table->AddHost("zq410-a", "10.1.2.4");
        hd::net::SetResolver(table);
    }
    // Takes the table out again, so that later tests which read the data root's files do not get
    // its answers.
    void TearDown() override { hd::net::SetResolver(nullptr); }
    // Shared with the layer, so a test can still change the answers after SetUp, as FailName does.
    std::shared_ptr<hd::net::TableResolver> table;
};

} // namespace

TEST(Winsock, ErrnoMapsToTheWindowsSocketsCodes)
{
    struct Case {
        int err;
        int wsa;
    };
    // Some codes fold together: EPIPE gives the same 10054 as ECONNRESET, and EBADF gives 10038
    // (not a socket) rather than 10009.
    const Case cases[] = {
        {0, 0},
        {ECONNREFUSED, 10061},
        {EADDRINUSE, 10048},
        {ECONNRESET, 10054},
        {EPIPE, 10054},
        {ETIMEDOUT, 10060},
        {EWOULDBLOCK, 10035},
        {EINPROGRESS, 10036},
        {ENOTSOCK, 10038},
        {EBADF, 10038},
        {EMSGSIZE, 10040},
        {EAFNOSUPPORT, 10047},
        {EADDRNOTAVAIL, 10049},
        {ENETUNREACH, 10051},
        {ECONNABORTED, 10053},
        {ENOBUFS, 10055},
        {ENOTCONN, 10057},
        {EHOSTUNREACH, 10065},
        {EINTR, 10004},
        {EINVAL, 10022},
        {EMFILE, 10024},
        {EACCES, 10013},
        {ENOENT, 10107}, // no socket meaning: a failed system call
    };
    for (const Case& c : cases) {
        EXPECT_EQ(hd::net::WsaErrorFromErrno(c.err), c.wsa) << c.err;
        // A bare errno must be enough for WSAGetLastError, as BSD calls leave nothing else behind.
        // It is set right before the read so that nothing in between changes it.
        errno = c.err;
        EXPECT_EQ(WSAGetLastError(), c.wsa) << c.err;
    }
}

TEST(Winsock, ResolverFailuresMapToTheHostCodes)
{
    struct Case {
        int gai;
        int wsa;
    };
    const Case cases[] = {
        {EAI_NONAME, 11001}, {EAI_AGAIN, 11002}, {EAI_FAIL, 11003},
        {EAI_NODATA, 11004}, {EAI_FAMILY, 10047}, {EAI_MEMORY, 10055},
    };
    for (const Case& c : cases)
        EXPECT_EQ(hd::net::WsaErrorFromAddrInfo(c.gai, 0), c.wsa) << c.gai;
    // EAI_SYSTEM says that the cause is in errno, so here the second argument decides the result:
    // ECONNREFUSED becomes 10061.
    EXPECT_EQ(hd::net::WsaErrorFromAddrInfo(EAI_SYSTEM, ECONNREFUSED), 10061);
    EXPECT_EQ(HOST_NOT_FOUND, 11001);
    EXPECT_EQ(NO_DATA, 11004);
}

TEST(Winsock, LastErrorIsTheLatestFailure)
{
    WSASetLastError(WSAHOST_NOT_FOUND);
    EXPECT_EQ(WSAGetLastError(), 11001);
    // A failing BSD call after it wins.
    EXPECT_EQ(closesocket(-1), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
    // Setting 0 must also hide the failure just recorded, or WSAENOTSOCK would show through again.
    WSASetLastError(0);
    EXPECT_EQ(WSAGetLastError(), 0);
}

TEST(Winsock, StartupAndCleanupCount)
{
    WSADATA data;
    // The major version is the low byte, so MAKEWORD(0, 9) is 0x0900 and means 0.9. A refused
    // startup does not count: only the two good ones below are matched by a WSACleanup, and the
    // third cleanup fails.
    EXPECT_EQ(WSAStartup(MAKEWORD(0, 9), &data), WSAVERNOTSUPPORTED);
    ASSERT_EQ(WSAStartup(MAKEWORD(1, 1), &data), 0);
    EXPECT_EQ(data.wVersion, MAKEWORD(1, 1));
    // The highest version is reported as 2.2 even when 1.1 was asked for and granted.
    EXPECT_EQ(data.wHighVersion, MAKEWORD(2, 2));
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
    EXPECT_EQ(WSACleanup(), 0);
    EXPECT_EQ(WSACleanup(), 0);
    EXPECT_EQ(WSACleanup(), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
}

TEST_F(WithTable, NamesAndAddresses)
{
    // Names match regardless of case, and h_name comes back in the table's spelling.
    hostent* h = gethostbyname("ZQ410-A");
    ASSERT_NE(h, nullptr);
    EXPECT_STREQ(h->h_name, "zq410-a");
    EXPECT_EQ(h->h_addrtype, AF_INET);
    EXPECT_EQ(h->h_length, 4);
    EXPECT_EQ(Dotted(h, 0), "10.1.2.3");
    EXPECT_EQ(Dotted(h, 1), "10.1.2.4");
    EXPECT_EQ(h->h_addr_list[2], nullptr);

    h = gethostbyname("agent"); // an alias
    ASSERT_NE(h, nullptr);
    EXPECT_STREQ(h->h_name, "agenthost");
    EXPECT_STREQ(h->h_aliases[0], "agent");

    // A dotted address needs no resolver.
    h = gethostbyname("192.168.7.9");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(Dotted(h), "192.168.7.9");

    EXPECT_EQ(gethostbyname("nowhere"), nullptr);
    EXPECT_EQ(WSAGetLastError(), WSAHOST_NOT_FOUND);
    table->FailName("flaky", WSATRY_AGAIN);
    EXPECT_EQ(gethostbyname("flaky"), nullptr);
    EXPECT_EQ(WSAGetLastError(), WSATRY_AGAIN);

    const std::uint32_t a = inet_addr("10.1.2.4");
    h = gethostbyaddr(reinterpret_cast<const char*>(&a), 4, AF_INET);
    ASSERT_NE(h, nullptr);
    EXPECT_STREQ(h->h_name, "zq410-a");
    // The host has two addresses, but the one asked about comes first in the answer.
    EXPECT_EQ(Dotted(h), "10.1.2.4");
    const std::uint32_t unknown = inet_addr("10.9.9.9");
    EXPECT_EQ(gethostbyaddr(reinterpret_cast<const char*>(&unknown), 4, AF_INET), nullptr);
    EXPECT_EQ(WSAGetLastError(), WSAHOST_NOT_FOUND);
    // Only four bytes lie behind the pointer, so the wrong length has to be refused before the
    // address is read.
    EXPECT_EQ(gethostbyaddr(reinterpret_cast<const char*>(&a), 16, AF_INET), nullptr);
    EXPECT_EQ(WSAGetLastError(), WSAEFAULT);
    EXPECT_EQ(gethostbyaddr(reinterpret_cast<const char*>(&a), 4, AF_INET6), nullptr);
    EXPECT_EQ(WSAGetLastError(), WSAEAFNOSUPPORT);
}

TEST_F(WithTable, OwnHostName)
{
    char name[64];
    ASSERT_EQ(gethostname(name, sizeof name), 0);
    EXPECT_STREQ(name, "agenthost");
    char small[9]; // "agenthost" needs 10 with its NUL
    EXPECT_EQ(gethostname(small, sizeof small), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEFAULT);
    // Ten bytes are the exact fit, nine letters and the NUL, so this is the smallest buffer that
    // succeeds.
    char exact[10];
    EXPECT_EQ(gethostname(exact, sizeof exact), 0);
    // The empty name is this host.
    hostent* h = gethostbyname("");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(Dotted(h), "127.0.0.1");
}

TEST(Winsock, SystemResolverReadsTheDataRootHostsFirst)
{
    // Nothing here is asked of the system's name service (nor of DNS).
    struct NoSystemNames {
        NoSystemNames() { hd::net::SetSystemNameService(false); }
        // A failed ASSERT leaves the test early. The destructor runs then too, so later tests get
        // the system's name service back.
        ~NoSystemNames() { hd::net::SetSystemNameService(true); }
    } noSystemNames;
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the first look-up. The IPv6 line and the malformed one must not keep the good entry from
    // being found.
    std::ofstream(hd::DataPath("etc/hosts")) << "# test hosts\n"
                                                "10.20.30.40  Vessik-1  vessik\n"
                                                "::1 ip6only\n"
                                                "bogus line\n";
    hostent* h = gethostbyname("VESSIK");
    ASSERT_NE(h, nullptr);
    EXPECT_STREQ(h->h_name, "Vessik-1");
    EXPECT_EQ(Dotted(h), "10.20.30.40");
    const std::uint32_t a = inet_addr("10.20.30.40");
    h = gethostbyaddr(&a, 4, AF_INET);
    ASSERT_NE(h, nullptr);
    EXPECT_STREQ(h->h_name, "Vessik-1");
    // The own name and localhost always resolve: to loopback when no file knows them.
    char own[256];
    ASSERT_EQ(gethostname(own, sizeof own), 0);
    // The cast gives the three elements one type; without it the list's element type could not be
    // deduced.
    for (const char* name : {static_cast<const char*>(own), "localhost", "LOCALHOST"}) {
        h = gethostbyname(name);
        ASSERT_NE(h, nullptr) << name;
        EXPECT_EQ(Dotted(h), "127.0.0.1") << name;
    }
    // What no file knows is not found, by name or by address.
    EXPECT_EQ(gethostbyname("nowhere"), nullptr);
    EXPECT_EQ(WSAGetLastError(), WSAHOST_NOT_FOUND);
    const std::uint32_t unknown = inet_addr("127.0.9.9");
    EXPECT_EQ(gethostbyaddr(&unknown, 4, AF_INET), nullptr);
    EXPECT_EQ(WSAGetLastError(), WSAHOST_NOT_FOUND);
}

TEST(Winsock, ServicesFromTheSystemFileThenOurs)
{
    const auto system = hdtest::TestHome() / "system-services";
    std::ofstream(system) << "# system\n"
                             "vodiz\t5998/tcp\tvodiz-alias\n"
                             "snmptrap 162/udp\n"
                             "broken notaport/tcp\n"
                             "huge 99999/tcp\n";
    // From here on this file stands in for the system's, while the data root's etc/services still
    // answers for what it lacks.
    hd::net::SetSystemServicesFile(system);

    struct Case {
        const char* name;
        const char* proto;
        int port; // 0: not found
    };
    // Name and protocol must match in the same entry, and the protocol ignores case. A port above
    // 65535 makes the entry unusable: 99999 must not be cut down to 16 bits, which would give
    // 34463.
    const Case cases[] = {
        {"vodiz", "tcp", 5998},     // the system's file wins
        {"vodiz", nullptr, 5998},   // any protocol
        {"vodiz-alias", "tcp", 5998},
        {"helmagent", "tcp", 4997}, // only in ours
        {"spagent", nullptr, 4999},
        {"roruzav2", "TCP", 4996},
        {"snmptrap", "udp", 162},
        {"snmptrap", "tcp", 0},
        {"helmagent", "udp", 0},
        {"huge", nullptr, 0},
        {"nothing", nullptr, 0},
    };
    for (const Case& c : cases) {
        servent* s = getservbyname(c.name, c.proto);
        if (c.port == 0) {
            EXPECT_EQ(s, nullptr) << c.name;
            EXPECT_EQ(WSAGetLastError(), WSANO_DATA) << c.name;
        } else {
            ASSERT_NE(s, nullptr) << c.name;
            // s_port is in network order, while the table above holds host order.
            EXPECT_EQ(ntohs(static_cast<std::uint16_t>(s->s_port)), c.port) << c.name;
        }
    }
    servent* s = getservbyport(htons(4998), "tcp");
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s->s_name, "vodiz"); // from our file: the system file has 5998
    EXPECT_STREQ(s->s_proto, "tcp");

    hd::net::SetSystemServicesFile("/etc/services");
}

namespace {

// A resolver whose name look-ups wait until it is let go.
class HangingResolver : public hd::net::TableResolver {
public:
    // Reports that the look-up has begun, then waits. The wait gives up the mutex, which lets
    // WaitAsked and Release in. m_released is never cleared, so after Release each look-up passes
    // straight through to the table.
    int ByName(const std::string& name, hd::net::HostEntry& out) override
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_asked = true;
        m_wake.notify_all();
        m_wake.wait(lock, [this] { return m_released; });
        return TableResolver::ByName(name, out);
    }
    // Returns at once if a look-up has already begun, so it does not matter which thread gets here
    // first.
    void WaitAsked()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_wake.wait(lock, [this] { return m_asked; });
    }
    void Release()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_released = true;
        m_wake.notify_all();
    }

private:
    // Guards both flags below.
    std::mutex m_mutex;
    // Serves two different conditions, hence notify_all and a predicate on each wait.
    std::condition_variable m_wake;
    bool m_asked = false;
    bool m_released = false;
};

// A thread with an abort flag gets the resolver's answers as any other, and
// leaves a look-up that hangs once its flag is set; the look-up ends later
// on its own.
TEST_F(WithTable, ALookUpWithAnAbortFlagIsLeftWhenTheFlagIsSet)
{
    std::atomic<bool> abort{false};
    // The layer keeps the address of the flag, so it has to be unregistered before abort goes out
    // of scope.
    hd::net::SetLookupAbortFlag(&abort);
    hostent* h = gethostbyname("zq410-a");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(Dotted(h, 1), "10.1.2.4");
    const std::uint32_t a = inet_addr("127.0.0.1");
    h = gethostbyaddr(reinterpret_cast<const char*>(&a), 4, AF_INET);
    ASSERT_NE(h, nullptr);
    EXPECT_STREQ(h->h_name, "agenthost");

    auto hanging = std::make_shared<HangingResolver>();
    hanging->AddHost("slow", "10.0.0.9");
    hd::net::SetResolver(hanging);
    // Sets the flag only once the look-up is inside ByName, so the first call below shows a
    // running look-up being left, not one refused at the start.
    std::thread stopper([&] {
        hanging->WaitAsked();
        abort = true;
    });
    EXPECT_EQ(gethostbyname("slow"), nullptr);
    EXPECT_EQ(WSAGetLastError(), WSAEINTR);
    stopper.join();
    EXPECT_EQ(gethostbyname("slow"), nullptr) << "a flag set is never waited past";
    // Ends the wait of the look-up left behind, which would otherwise stay blocked, and opens the
    // resolver for the last call below.
    hanging->Release();

    // abort is still true, so with the flag registered the next look-up would be given up as well.
    hd::net::SetLookupAbortFlag(nullptr);
    h = gethostbyname("slow");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(Dotted(h), "10.0.0.9");
}

} // namespace

// The trap sender against UDP sockets on the loopback: what it sends to the
// client list's trap destinations and what it answers.
#include "platform/net/Resolver.h"
#include "platform/net/Winsock.h"
#include "platform/win32/Clock.h"
#include "testsupport/OwnNetwork.h"
#include "zqlink/agent/SnmpTrapSender.h"
#include "zqlink/agent/TrapGeneratorThread.h"
#include "zqlink/remote/ClientHostList.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

// A UDP socket on 127.0.0.1 (or `address`, on `port`) that keeps what arrives.
class UdpSink {
public:
    explicit UdpSink(const char* address = "127.0.0.1", std::uint16_t port = 0)
    {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        ::inet_pton(AF_INET, address, &a.sin_addr);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t n = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
        port_ = ntohs(a.sin_port);
    }
    ~UdpSink() { ::close(fd_); }
    std::uint16_t Port() const { return port_; }

    // The datagrams that arrive within `ms` real milliseconds of each other.
    std::vector<std::string> Received(int ms = 200)
    {
        std::vector<std::string> got;
        pollfd p{fd_, POLLIN, 0};
        while (::poll(&p, 1, ms) == 1) {
            char buffer[2048];
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n < 0)
                break;
            got.emplace_back(buffer, static_cast<std::size_t>(n));
        }
        return got;
    }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

// The trap of the trap thread with the given first text.
struct Trap {
    std::uint32_t enterpriseArcs[kTrapMaxArcs];
    TrapTextBinding bindings[3];
    TrapVarBindList list;
    TrapOid enterprise;

    explicit Trap(const std::string& first = "\\\\.\\scsi0")
    {
        enterprise = TrapOid{enterpriseArcs, BuildTrapEnterpriseOid(enterpriseArcs, kTrapMaxArcs), 4};
        const char* texts[] = {first.c_str(), "Physical Device Event - Informational", "ok"};
        for (int i = 0; i < 3; ++i) {
            BuildTextVarBind(i, texts[i], bindings[i]);
            AppendVarBind(list, bindings[i].bind);
        }
    }

    std::int32_t Send(std::int32_t* detail, std::int32_t version = 1) const
    {
        return SnmpTrapSend(version, "public", 6, enterprise, 6, 512, list, detail);
    }
};

class TrapSender : public ::testing::Test {
protected:
    void SetUp() override
    {
        resolver = std::make_shared<hd::net::TableResolver>("agenthost");
        resolver->AddHost("agenthost", "127.0.0.1");
        resolver->AddHost("manager", "127.0.0.1");
        // The sender's socket may not broadcast, so the system refuses a datagram
        // to this address at once: a destination that fails with nothing sent.
        resolver->AddHost("broadcast", "255.255.255.255");
        resolver->FailName("nowhere", WSAHOST_NOT_FOUND);
        hd::net::SetResolver(resolver);
        SnmpTrapSetPort(sink.Port());
    }

    void TearDown() override
    {
        SnmpTrapClose();
        SnmpTrapSetPort(162);
        ClearClientHostList();
        hd::net::SetResolver(nullptr);
    }

    void ClientList(const std::string& text)
    {
        std::ofstream(ClientListPath()) << text;
        ASSERT_EQ(ReadClientHostList(), 1);
    }

    std::shared_ptr<hd::net::TableResolver> resolver;
    UdpSink sink;
};

TEST_F(TrapSender, SendsToEveryDestinationAndAnswersBySize)
{
    ClientList("manager|2|0\nother|0|2\nmanager|3|0\n");
    std::int32_t detail = -1;
    ASSERT_EQ(SnmpTrapOpen(&detail), kSnmpTrapDone);
    EXPECT_EQ(SnmpTrapOpen(&detail), kSnmpTrapDone); // already open: nothing more

    // 484 bytes are sent and answered 0; 485 are sent and answered 64.
    detail = -1;
    EXPECT_EQ(Trap(std::string(324, 'x')).Send(&detail), kSnmpTrapDone);
    std::vector<std::string> got = sink.Received();
    ASSERT_EQ(got.size(), 2u); // the two entries numbered 2 and 3
    EXPECT_EQ(got[0].size(), 484u);
    EXPECT_EQ(got[0], got[1]);
    EXPECT_EQ(Trap(std::string(325, 'x')).Send(&detail), kSnmpTrapSentTooLarge);
    got = sink.Received();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].size(), 485u);

    // Beyond the buffer nothing goes.
    EXPECT_EQ(Trap(std::string(1300, 'x')).Send(&detail), kSnmpTrapFailed);
    EXPECT_EQ(detail, kTrapDetailTooSmall);
    EXPECT_TRUE(sink.Received(100).empty());
}

TEST_F(TrapSender, RefusesBeforeTheOpenAndOtherVersions)
{
    ClientList("manager|2|0\n");
    SnmpTrapClose();
    std::int32_t detail = -1;
    EXPECT_EQ(Trap().Send(&detail), kSnmpTrapFailed);
    EXPECT_EQ(detail, kTrapDetailNotRunning);
    ASSERT_EQ(SnmpTrapOpen(&detail), kSnmpTrapDone);
    detail = -1;
    EXPECT_EQ(Trap().Send(&detail, 2), kSnmpTrapNotSupported);
    EXPECT_EQ(detail, -1);
    EXPECT_EQ(SnmpTrapReceive(&detail), kSnmpTrapNotSupported);
    EXPECT_EQ(detail, kTrapDetailNotSupported);
    EXPECT_TRUE(sink.Received(100).empty());
    // After a close the sender is not running again.
    SnmpTrapClose();
    EXPECT_EQ(Trap().Send(&detail), kSnmpTrapFailed);
    EXPECT_EQ(detail, kTrapDetailNotRunning);
}

TEST_F(TrapSender, DestinationsThatAreNoneOrUnknownOrFail)
{
    std::int32_t detail = -1;
    ASSERT_EQ(SnmpTrapOpen(&detail), kSnmpTrapDone);

    // No destination: done, nothing sent.
    ClientList("manager|0|2\nmanager|1|2\nmanager|4|2\n");
    EXPECT_EQ(Trap().Send(&detail), kSnmpTrapDone);
    EXPECT_TRUE(sink.Received(100).empty());

    // A name that does not resolve is passed over.
    ClientList("nowhere|2|0\nmanager|2|0\n");
    EXPECT_EQ(Trap().Send(&detail), kSnmpTrapDone);
    EXPECT_EQ(sink.Received().size(), 1u);

    // A destination that fails does not keep the trap from the next one;
    // the failure is the answer.
    ClientList("broadcast|2|0\nmanager|3|0\n");
    detail = -1;
    EXPECT_EQ(Trap().Send(&detail), kSnmpTrapFailed);
    EXPECT_EQ(detail, kTrapDetailTransmit);
    EXPECT_EQ(sink.Received().size(), 1u);
}

TEST_F(TrapSender, TheAgentAddressIsTheHostsNameButTheSocketTakesAnyAddress)
{
    // The host's name stands for an address this machine does not have; the
    // traps name it all the same and still leave.
    auto own = std::make_shared<hd::net::TableResolver>("agenthost");
    own->AddHost("agenthost", "10.1.2.3");
    own->AddHost("manager", "127.0.0.1");
    hd::net::SetResolver(own);
    ClientList("manager|2|0\n");
    std::int32_t detail = -1;
    ASSERT_EQ(SnmpTrapOpen(&detail), kSnmpTrapDone) << detail;
    std::uint8_t address[4] = {};
    EXPECT_EQ(SnmpAgentAddress(address, 3), 0);
    ASSERT_EQ(SnmpAgentAddress(address, 4), 4);
    EXPECT_EQ(address[0], 10);
    EXPECT_EQ(address[3], 3);
    EXPECT_EQ(Trap().Send(&detail), kSnmpTrapDone);
    const std::vector<std::string> got = sink.Received();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_NE(got[0].find(std::string("\x40\x04\x0A\x01\x02\x03", 6)), std::string::npos);

    // An own name that does not resolve keeps the sender closed.
    SnmpTrapClose();
    own->FailName("agenthost", WSAHOST_NOT_FOUND);
    EXPECT_EQ(SnmpTrapOpen(&detail), kSnmpTrapFailed);
    EXPECT_EQ(detail, kTrapDetailHostAddress);
    EXPECT_EQ(SnmpAgentAddress(address, 4), 0);
}

TEST_F(TrapSender, ATrapToAnotherHostNamesTheAddressItLeavesByWhenTheHostsNameIsLoopback)
{
    // Debian's "127.0.1.1 <host>" line: the host's own name stands for a
    // loopback address, which names no host to a manager elsewhere. In a
    // network of the test's own, the loopback also carries 10.77.9.1, which
    // stands for the manager on another host.
    if (!hdtest::InOwnNetwork()) {
        std::string why;
        const int status = hdtest::RunTestInOwnNetwork(why);
        if (status < 0)
            GTEST_SKIP() << why;
        EXPECT_EQ(status, 0) << "the test in a network of its own failed (its output is above)";
        return;
    }
    const int control = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request{};
    std::strcpy(request.ifr_name, "lo:1");
    auto* in = reinterpret_cast<sockaddr_in*>(&request.ifr_addr);
    in->sin_family = AF_INET;
    ::inet_pton(AF_INET, "10.77.9.1", &in->sin_addr);
    ASSERT_EQ(::ioctl(control, SIOCSIFADDR, &request), 0) << std::strerror(errno);
    ::close(control);

    UdpSink manager("10.77.9.1", sink.Port());
    auto own = std::make_shared<hd::net::TableResolver>("agenthost");
    own->AddHost("agenthost", "127.0.1.1");
    own->AddHost("manager", "10.77.9.1");
    own->AddHost("localhost", "127.0.0.1");
    hd::net::SetResolver(own);
    ClientList("manager|2|0\nlocalhost|2|0\n");
    std::int32_t detail = -1;
    ASSERT_EQ(SnmpTrapOpen(&detail), kSnmpTrapDone) << detail;
    EXPECT_EQ(Trap().Send(&detail), kSnmpTrapDone) << detail;
    const std::string agentAddr("\x40\x04", 2);
    const std::vector<std::string> far = manager.Received();
    ASSERT_EQ(far.size(), 1u);
    EXPECT_NE(far[0].find(agentAddr + "\x0A\x4D\x09\x01"), std::string::npos);
    // A manager on this host is told the name's own address.
    const std::vector<std::string> near = sink.Received();
    ASSERT_EQ(near.size(), 1u);
    EXPECT_NE(near[0].find(agentAddr + "\x7F\x00\x01\x01"), std::string::npos);

    // An agent that serves on one address names that one everywhere.
    SnmpTrapClose();
    std::uint32_t bound = 0;
    ::inet_pton(AF_INET, "127.0.0.1", &bound);
    SnmpTrapSetAgentAddress(bound);
    ASSERT_EQ(SnmpTrapOpen(&detail), kSnmpTrapDone) << detail;
    EXPECT_EQ(Trap().Send(&detail), kSnmpTrapDone) << detail;
    SnmpTrapSetAgentAddress(0);
    for (const std::vector<std::string>& got : {manager.Received(), sink.Received()}) {
        ASSERT_EQ(got.size(), 1u);
        EXPECT_NE(got[0].find(agentAddr + "\x7F\x00\x00\x01"), std::string::npos);
    }
}

TEST_F(TrapSender, TheTimeStampRunsOnTheProcessClock)
{
    hd::win32::ManualClock clock;
    std::uint8_t stamp[8];
    std::memset(stamp, 0xAA, sizeof stamp);
    SnmpSysUpTime(stamp, sizeof stamp);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(stamp), 8), std::string(8, '\0')); // not open: 0
    std::int32_t detail = -1;
    ASSERT_EQ(SnmpTrapOpen(&detail), kSnmpTrapDone);
    clock.Advance(2500);
    // The wall clock stepping back changes nothing.
    clock.SetWallTime(0);
    SnmpSysUpTime(stamp, sizeof stamp);
    EXPECT_EQ(stamp[0], 200);
    EXPECT_EQ(stamp[1], 0);
    EXPECT_EQ(stamp[4], 0);
    clock.Advance(42949672000ull);
    SnmpSysUpTime(stamp, 4);
    EXPECT_EQ(stamp[0], 0xFF);
    EXPECT_EQ(stamp[3], 0xFF);
}

} // namespace

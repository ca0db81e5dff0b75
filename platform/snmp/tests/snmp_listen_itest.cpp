// The trap listener on a loopback port, with net-snmp's snmptrap and raw
// datagrams as its peers.
#include "platform/snmp/Snmp.h"
#include "platform/win32/Sync.h"

#include "EventPeers.h"
#include "Programs.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

// Gives each test a freshly opened listener on a free port. The listener is shared by the whole
// process, so TearDown has to close it or the next test would be handed the old socket and its
// queue.
class TrapListener : public ::testing::Test {
protected:
    void SetUp() override
    {
        port_ = hdtest::FreeLoopbackPort(SOCK_DGRAM);
        // Must come before the listen call, which reads the variable when it opens the socket.
        setenv("HELMDECK_SNMP_TRAP_PORT", std::to_string(port_).c_str(), 1);
        ASSERT_TRUE(SnmpMgrTrapListen(&event_));
        ASSERT_NE(event_, nullptr);
        EXPECT_EQ(hd::snmp::TrapListenPort(), port_);
    }
    void TearDown() override
    {
        hd::snmp::TrapListenClose();
        unsetenv("HELMDECK_SNMP_TRAP_PORT");
    }

    // Sends from a new socket each time and ignores the result: a datagram lost on the way shows
    // up in the tests as a trap that does not arrive.
    void SendRaw(const void* data, std::size_t size)
    {
        const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(port_);
        ::sendto(fd, data, size, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        ::close(fd);
    }

    // Waits (generously) for the next trap and takes it.
    bool NextTrap(AsnObjectIdentifier& enterprise, AsnNetworkAddress& address, AsnInteger& generic,
                  AsnInteger& specific, SnmpVarBindList& bindings)
    {
        // Up to 200 waits of 100 ms, some 20 seconds in all.
        for (int i = 0; i < 200; ++i) {
            if (WaitForSingleObject(event_, 100) == WAIT_OBJECT_0) {
                // The event is manual-reset and taking a trap does not clear it. Resetting comes
                // before taking, so a trap queued in between sets it again instead of having its
                // signal wiped out.
                ResetEvent(event_);
                AsnTimeticks ticks = 0;
                if (SnmpMgrGetTrap(&enterprise, &address, &generic, &specific, &ticks, &bindings))
                    return true;
            }
        }
        return false;
    }

    std::uint16_t port_ = 0;
    HANDLE event_ = nullptr;
};

// The arguments in rest go through a shell, so values with spaces need their own quotes. Error
// output is merged in so that a failed assertion can show it.
std::string Snmptrap(std::uint16_t port, const std::string& rest)
{
    return "MIBS= snmptrap -v 1 -c public 127.0.0.1:" + std::to_string(port) + " " + rest + " 2>&1";
}

} // namespace

// Sends one trap with three bindings through an independent encoder and checks each field after
// decoding and conversion, including the sign of an integer.
TEST_F(TrapListener, ATrapFromSnmptrapIsHandedOutWhole)
{
    std::string output;
    ASSERT_EQ(hdtest::RunCommand(Snmptrap(port_, "1.3.6.1.4.1.32473.1.2.1 10.1.2.3 6 3 '' "
                                                 "1.3.6.1.4.1.32473.1.2.1.1.1.1.9 s 'Arr7 Orlan22 link' "
                                                 "1.3.6.1.4.1.32473.1.2.1.2 i -7 1.3.6.1.4.1.32473.1.2.1.3 u 9"),
                                 &output),
              0)
        << output;
    AsnObjectIdentifier enterprise{};
    AsnNetworkAddress address{};
    AsnInteger generic = 0, specific = 0;
    SnmpVarBindList bindings{};
    ASSERT_TRUE(NextTrap(enterprise, address, generic, specific, bindings));
    const std::vector<UINT> want = {1, 3, 6, 1, 4, 1, 32473, 1, 2, 1};
    EXPECT_EQ(std::vector<UINT>(enterprise.ids, enterprise.ids + enterprise.idLength), want);
    ASSERT_EQ(address.length, 4u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(address.stream), 4), std::string("\x0a\x01\x02\x03", 4));
    EXPECT_EQ(generic, 6);
    EXPECT_EQ(specific, 3);
    ASSERT_EQ(bindings.len, 3u);
    EXPECT_EQ(bindings.list[0].name.idLength, 14u);
    EXPECT_EQ(bindings.list[0].value.asnType, ASN_OCTETSTRING);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bindings.list[0].value.asnValue.string.stream),
                          bindings.list[0].value.asnValue.string.length),
              "Arr7 Orlan22 link");
    EXPECT_EQ(bindings.list[1].value.asnType, ASN_INTEGER);
    EXPECT_EQ(bindings.list[1].value.asnValue.number, -7);
    // The u type travels as an unsigned 32-bit value, which shares its tag with Gauge32.
    EXPECT_EQ(bindings.list[2].value.asnType, ASN_GAUGE32);
    EXPECT_EQ(bindings.list[2].value.asnValue.gauge, 9u);
    SnmpUtilOidFree(&enterprise);
    SnmpUtilOctetsFree(&address);
    SnmpUtilVarBindListFree(&bindings);
    // One datagram must yield one trap, so the queue is empty again.
    EXPECT_FALSE(SnmpMgrGetTrap(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
}

// Corrupts a valid message in three ways and sends the intact one last, so its arrival shows that
// the receiver got past the bad ones and still works.
TEST_F(TrapListener, ThousandsOfMalformedDatagramsAreDroppedAndTheNextTrapStillArrives)
{
    hd::snmp::Trap good;
    good.enterprise = {1, 3, 6, 1, 4, 1, 32473, 2};
    good.agentAddress = std::string("\x7f\0\0\x01", 4);
    good.specificTrap = 77;
    hd::snmp::Binding text;
    text.name = {1, 3, 6, 1, 4, 1, 32473, 2, 1};
    text.value.type = ASN_OCTETSTRING;
    text.value.bytes = "fine";
    good.bindings = {text};
    const std::vector<std::uint8_t> bytes = hd::snmp::EncodeTrap(good);

    // The count is not reset when a listener opens, so earlier tests may have left it above 0.
    const std::uint64_t before = hd::snmp::DroppedDatagrams();
    // A fixed seed makes the cuts the same in each run.
    std::mt19937 random(2028);
    int sent = 0;
    for (int i = 0; i < 3000; ++i) {
        std::vector<std::uint8_t> bad = bytes;
        switch (i % 3) {
        case 0: // cut
            // The remainder is below the full size, so at least one byte is missing; a length of 0
            // sends an empty datagram.
            bad.resize(random() % bad.size());
            break;
        case 1: // an outer length far past the datagram
            // Byte 1 is the length of the outer element. 0x84 announces four length bytes, and the
            // ones inserted claim 2147483647 bytes of content.
            bad[1] = 0x84;
            bad.insert(bad.begin() + 2, {0x7F, 0xFF, 0xFF, 0xFF});
            break;
        default: // indefinite lengths
            // In BER a length byte of 0x80 means indefinite length, which the decoder must refuse.
            bad[1] = 0x80;
            break;
        }
        SendRaw(bad.data(), bad.size());
        ++sent;
    }
    // Below both the UDP limit and the receiver's 65536-byte buffer, so it arrives uncut and it is
    // the decoder that has to turn down the nested sequence tags.
    const std::vector<std::uint8_t> oversized(60000, 0x30);
    SendRaw(oversized.data(), oversized.size());
    SendRaw(bytes.data(), bytes.size());

    AsnObjectIdentifier enterprise{};
    AsnNetworkAddress address{};
    AsnInteger generic = 0, specific = 0;
    SnmpVarBindList bindings{};
    ASSERT_TRUE(NextTrap(enterprise, address, generic, specific, bindings));
    EXPECT_EQ(specific, 77);
    EXPECT_GT(hd::snmp::DroppedDatagrams(), before);
    SnmpUtilOidFree(&enterprise);
    SnmpUtilOctetsFree(&address);
    SnmpUtilVarBindListFree(&bindings);
}

TEST_F(TrapListener, ASecondListenSharesTheEventAndCloseLetsThePortGo)
{
    HANDLE again = nullptr;
    ASSERT_TRUE(SnmpMgrTrapListen(&again));
    EXPECT_EQ(again, event_);
    hd::snmp::TrapListenClose();
    EXPECT_EQ(hd::snmp::TrapListenPort(), 0);
    // Opening again on the same port would fail if the old socket were still bound. The result
    // goes into event_ because the handle from SetUp was closed with the first listener.
    ASSERT_TRUE(SnmpMgrTrapListen(&event_));
    EXPECT_EQ(hd::snmp::TrapListenPort(), port_);
}

// Uses no fixture, because an open listener would make SnmpMgrTrapListen return its existing event
// without trying the port.
TEST(TrapListenerPort, ABusyPortIsReported)
{
    const std::uint16_t port = hdtest::FreeLoopbackPort(SOCK_DGRAM);
    const int holder = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    // Bound to every address, just as the listener binds, so the two collide.
    at.sin_addr.s_addr = htonl(INADDR_ANY);
    at.sin_port = htons(port);
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    setenv("HELMDECK_SNMP_TRAP_PORT", std::to_string(port).c_str(), 1);
    HANDLE event = nullptr;
    EXPECT_FALSE(SnmpMgrTrapListen(&event));
    // A failed listen must leave the caller's handle alone.
    EXPECT_EQ(event, nullptr);
    ::close(holder);
    unsetenv("HELMDECK_SNMP_TRAP_PORT");
}

// A burst sent at once, while nobody takes traps: the queue fills, and the
// rest waits in the socket's buffer instead of being dropped; once the taker
// starts, every trap arrives, each once.
TEST_F(TrapListener, ABurstOfFiftyThousandTrapsSentAtOnceLosesNone)
{
    constexpr int kBurst = 50000;
    // A small trap costs the system some 800 bytes of its buffer: what the
    // queue does not hold must fit there.
    const int given = hd::snmp::TrapReceiveBufferSize();
    // Reckons 1024 bytes for each of the 40000 traps the queue cannot hold, 40960000 in all. A
    // smaller buffer could overflow through no fault of the listener, so the test is skipped then.
    if (given < 1024 * (kBurst - static_cast<int>(hd::snmp::kMaxQueuedTraps)))
        GTEST_SKIP() << "the system gave a receive buffer of " << given
                     << " bytes only (raise net.core.rmem_max, or run with CAP_NET_ADMIN)";

    hd::snmp::Trap trap;
    trap.enterprise = {1, 3, 6, 1, 4, 1, 32473, 1, 2, 1};
    trap.agentAddress = std::string("\x7f\0\0\x01", 4);
    hd::snmp::Binding text;
    text.name = {1, 3, 6, 1, 4, 1, 32473, 1, 2, 1, 1, 1, 1, 9};
    text.value.type = ASN_OCTETSTRING;
    text.value.bytes = "Arr7 Orlan22 link";
    trap.bindings = {text};
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port_);
    for (int i = 0; i < kBurst; ++i) {
        // The specific number identifies each trap, so losses and repeats can be told apart on
        // arrival.
        trap.specificTrap = i;
        const std::vector<std::uint8_t> bytes = hd::snmp::EncodeTrap(trap);
        ASSERT_EQ(::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
                  static_cast<ssize_t>(bytes.size()));
    }
    ::close(fd);

    std::vector<bool> seen(kBurst, false);
    int got = 0;
    // Also counts numbers outside the range sent, not just repeats.
    int duplicates = 0;
    // A generous limit on a wait without progress, not a measure of speed.
    for (int idle = 0; got < kBurst && idle < 600;) {
        // Only waits that time out count as idle, and each trap taken resets the count; the loop
        // gives up after 600 of them in a row, about a minute.
        if (WaitForSingleObject(event_, 100) != WAIT_OBJECT_0) {
            ++idle;
            continue;
        }
        // Reset first, then emptied: a trap queued after the last take sets the event anew. The
        // other order could clear the signal of a trap still waiting.
        ResetEvent(event_);
        AsnInteger generic = 0;
        AsnInteger specific = -1;
        while (SnmpMgrGetTrap(nullptr, nullptr, &generic, &specific, nullptr, nullptr)) {
            idle = 0;
            if (specific < 0 || specific >= kBurst || seen[static_cast<std::size_t>(specific)])
                ++duplicates;
            else
                seen[static_cast<std::size_t>(specific)] = true;
            ++got;
        }
    }
    EXPECT_EQ(got, kBurst);
    EXPECT_EQ(duplicates, 0);
    // Checks the kernel's own count as well, which starts at 0 for this test's socket.
    EXPECT_EQ(hd::snmp::DroppedTraps(), 0u);
}

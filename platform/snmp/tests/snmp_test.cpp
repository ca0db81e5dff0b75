// The trap decoder and writer, text identifiers, comparison and copies.
#include "platform/snmp/Snmp.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

using hd::snmp::Trap;

namespace {

// Exercises the SNMP trap codec, the OID utility functions and the choice of trap port. The codec
// tests take two paths: a filled Trap is encoded and decoded again, and byte messages built by
// hand go straight to DecodeTrap with single fields changed. A damage loop joins the two by
// altering encoded bytes and re-encoding whatever still decodes. The tests share no objects, but
// the port test changes the process environment and must clear it afterwards.
Trap SampleTrap()
{
    Trap t;
    // Arc 32473 takes three base-128 bytes, 0x81 0xFD 0x59 (1*16384 + 125*128 + 89), so the round
    // trip covers multi-byte arcs.
    t.enterprise = {1, 3, 6, 1, 4, 1, 32473, 1, 2, 1};
    // The explicit length keeps the zero bytes; without it the string would end after 0x7F.
    t.agentAddress = std::string("\x7f\x00\x00\x01", 4);
    t.specificTrap = 3;
    t.timeStamp = 4242;
    hd::snmp::Binding text;
    text.name = {1, 3, 6, 1, 4, 1, 32473, 1, 2, 1, 1, 1, 1, 9};
    text.value.type = ASN_OCTETSTRING;
    text.value.bytes = "Arr7 Orlan22 link";
    hd::snmp::Binding number;
    number.name = {1, 3, 6, 1, 4, 1, 32473, 1, 2, 1, 2};
    number.value.type = ASN_INTEGER;
    // One below the one-byte minimum of -128, so the encoding needs two content bytes, 0xFF 0x7F.
    number.value.number = -129;
    hd::snmp::Binding gauge;
    gauge.name = {1, 3, 6, 1, 2, 1, 1, 3, 0};
    gauge.value.type = ASN_GAUGE32;
    // The largest unsigned 32-bit value. Its top bit is set, so BER puts a zero byte in front, or
    // it would read back as negative.
    gauge.value.number = 0xFFFFFFFFll;
    t.bindings = {text, number, gauge};
    return t;
}

std::vector<std::uint8_t> Bytes(std::initializer_list<int> list)
{
    std::vector<std::uint8_t> out;
    for (int b : list)
        out.push_back(static_cast<std::uint8_t>(b));
    return out;
}

} // namespace

TEST(TrapCodec, ATrapReadsBackAsItWasWritten)
{
    const Trap t = SampleTrap();
    const std::vector<std::uint8_t> bytes = hd::snmp::EncodeTrap(t);
    Trap back;
    ASSERT_TRUE(hd::snmp::DecodeTrap(bytes.data(), bytes.size(), back));
    // SampleTrap sets neither the community nor the generic trap, so this and the check for 6
    // below also pin the values used when a caller leaves them alone.
    EXPECT_EQ(back.community, "public");
    EXPECT_EQ(back.enterprise, t.enterprise);
    EXPECT_EQ(back.agentAddress, t.agentAddress);
    EXPECT_EQ(back.genericTrap, 6);
    EXPECT_EQ(back.specificTrap, 3);
    EXPECT_EQ(back.timeStamp, 4242u);
    ASSERT_EQ(back.bindings.size(), 3u);
    EXPECT_EQ(back.bindings[0].value.bytes, "Arr7 Orlan22 link");
    EXPECT_EQ(back.bindings[1].value.number, -129);
    EXPECT_EQ(back.bindings[2].value.number, 0xFFFFFFFFll);
    EXPECT_EQ(back.bindings[2].name, t.bindings[2].name);
}

TEST(TrapCodec, LongFormLengthsWithLeadingZerosAreRead)
{
    // The PDU's length written as 0x82 0x00 0x16, as some senders do.
    const auto message = Bytes({0x30, 0x1F, 0x02, 0x01, 0x00, 0x04, 0x00, 0xA4, 0x82, 0x00, 0x16, 0x06, 0x03, 0x2B,
                                0x06, 0x01, 0x40, 0x04, 0x0A, 0x00, 0x00, 0x0B, 0x02, 0x01, 0x06, 0x02, 0x01, 0x05,
                                0x43, 0x01, 0x00, 0x30, 0x00});
    Trap back;
    ASSERT_TRUE(hd::snmp::DecodeTrap(message.data(), message.size(), back));
    EXPECT_EQ(back.community, "");
    // The first byte packs two arcs: 0x2B is 43, that is 1*40 + 3, giving 1.3.
    EXPECT_EQ(back.enterprise, (std::vector<UINT>{1, 3, 6, 1}));
    EXPECT_EQ(back.agentAddress, std::string("\x0a\x00\x00\x0b", 4));
    EXPECT_EQ(back.specificTrap, 5);
    EXPECT_TRUE(back.bindings.empty());
}

TEST(TrapCodec, MalformedMessagesAreRefused)
{
    // The smallest useful trap: 31 bytes, of which the outer length 0x1D covers the 29 after the
    // header. The offsets in the cases below index into this array, so any change to it must move
    // them too.
    const auto good = Bytes({0x30, 0x1D, 0x02, 0x01, 0x00, 0x04, 0x00, 0xA4, 0x16, 0x06, 0x03, 0x2B, 0x06, 0x01, 0x40,
                             0x04, 0x0A, 0x00, 0x00, 0x0B, 0x02, 0x01, 0x06, 0x02, 0x01, 0x05, 0x43, 0x01, 0x00, 0x30,
                             0x00});
    Trap t;
    // The unchanged message must decode first, or the refusals below would prove nothing about the
    // changed byte.
    ASSERT_TRUE(hd::snmp::DecodeTrap(good.data(), good.size(), t));
    struct Case {
        const char* what;
        std::size_t at;
        std::vector<std::uint8_t> replace; // bytes put at `at` (replacing as many)
    };
    const Case cases[] = {
        {"indefinite outer length", 1, {0x80}},
        {"outer length past the end", 1, {0x1E}},
        {"five length bytes", 1, {0x85}},
        {"version 1 (SNMPv2c)", 4, {0x01}},
        {"a GetRequest in place of a trap", 7, {0xA0}},
        {"multi-byte tag", 7, {0xBF}},
        {"agent address longer than its bytes", 15, {0x05}},
        {"empty generic trap", 21, {0x00}},
        {"unknown binding list tag", 29, {0x31}},
        {"negative time stamp", 28, {0x80}},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> bad = good;
        // Overwrites in place, so the size and the other length bytes stay as they were. Length
        // 0x1E, for example, claims 30 bytes where 29 follow.
        std::copy(c.replace.begin(), c.replace.end(), bad.begin() + static_cast<std::ptrdiff_t>(c.at));
        EXPECT_FALSE(hd::snmp::DecodeTrap(bad.data(), bad.size(), t)) << c.what;
    }
    std::vector<std::uint8_t> trailing = good;
    trailing.push_back(0);
    EXPECT_FALSE(hd::snmp::DecodeTrap(trailing.data(), trailing.size(), t)) << "bytes after the message";
    // Stops short of the full size, so each prefix from 0 to 30 bytes has less than its header
    // promises.
    for (std::size_t n = 0; n < good.size(); ++n)
        EXPECT_FALSE(hd::snmp::DecodeTrap(good.data(), n, t)) << "cut at " << n;
    EXPECT_FALSE(hd::snmp::DecodeTrap(nullptr, 0, t));
}

TEST(TrapCodec, IdentifiersAndIntegersOutOfRangeAreRefused)
{
    // Wraps one binding from the inside out, since each header needs the size of what it encloses.
    // Name 2B with value 05 00 gives a 5-byte pair, a 9-byte list, a 29-byte PDU and a 36-byte
    // body. Lengths are written in one byte, so each part must stay below 128 bytes.
    auto withBinding = [](std::vector<std::uint8_t> name, std::vector<std::uint8_t> value) {
        std::vector<std::uint8_t> pair = {0x06, static_cast<std::uint8_t>(name.size())};
        pair.insert(pair.end(), name.begin(), name.end());
        pair.insert(pair.end(), value.begin(), value.end());
        std::vector<std::uint8_t> list = {0x30, static_cast<std::uint8_t>(pair.size() + 2), 0x30,
                                          static_cast<std::uint8_t>(pair.size())};
        list.insert(list.end(), pair.begin(), pair.end());
        std::vector<std::uint8_t> pdu = {0x06, 0x03, 0x2B, 0x06, 0x01, 0x40, 0x04, 0x7F, 0x00, 0x00, 0x01,
                                         0x02, 0x01, 0x06, 0x02, 0x01, 0x01, 0x43, 0x01, 0x00};
        pdu.insert(pdu.end(), list.begin(), list.end());
        std::vector<std::uint8_t> msg = {0x02, 0x01, 0x00, 0x04, 0x00, 0xA4, static_cast<std::uint8_t>(pdu.size())};
        msg.insert(msg.end(), pdu.begin(), pdu.end());
        std::vector<std::uint8_t> out = {0x30, static_cast<std::uint8_t>(msg.size())};
        out.insert(out.end(), msg.begin(), msg.end());
        Trap t;
        return hd::snmp::DecodeTrap(out.data(), out.size(), t);
    };
    // Each byte carries seven bits: 0x0F shifted left by 28, plus 28 one bits, is 2^32-1. In the
    // next case 0x10 shifted by 28 is already 2^32.
    EXPECT_TRUE(withBinding({0x2B, 0x8F, 0xFF, 0xFF, 0xFF, 0x7F}, {0x05, 0x00})) << "arc 2^32-1";
    EXPECT_FALSE(withBinding({0x2B, 0x90, 0x80, 0x80, 0x80, 0x00}, {0x05, 0x00})) << "arc 2^32";
    // The high bit of 0x86 announces another byte, but the name ends there.
    EXPECT_FALSE(withBinding({0x2B, 0x86}, {0x05, 0x00})) << "open last arc";
    // A leading 0x80 adds only zero bits, so the arc is not in its shortest form.
    EXPECT_FALSE(withBinding({0x2B, 0x80, 0x01}, {0x05, 0x00})) << "padded arc";
    EXPECT_FALSE(withBinding({}, {0x05, 0x00})) << "empty name";
    // The four bytes are -2^31, the lowest value allowed; the five-byte case after it is +2^31,
    // one above the highest.
    EXPECT_TRUE(withBinding({0x2B}, {0x02, 0x04, 0x80, 0x00, 0x00, 0x00}));
    EXPECT_FALSE(withBinding({0x2B}, {0x02, 0x05, 0x00, 0x80, 0x00, 0x00, 0x00})) << "integer over 32 bits";
    EXPECT_TRUE(withBinding({0x2B}, {0x41, 0x05, 0x00, 0xFF, 0xFF, 0xFF, 0xFF})) << "counter with its zero byte";
    EXPECT_FALSE(withBinding({0x2B}, {0x41, 0x05, 0x01, 0xFF, 0xFF, 0xFF, 0xFF})) << "counter over 32 bits";
    EXPECT_FALSE(withBinding({0x2B}, {0x05, 0x01, 0x00})) << "NULL with contents";
    EXPECT_FALSE(withBinding({0x2B}, {0xA2, 0x00})) << "constructed value";
}

TEST(TrapCodec, RandomDamageNeverCrashes)
{
    const std::vector<std::uint8_t> good = hd::snmp::EncodeTrap(SampleTrap());
    // The fixed seed makes each run damage the same bytes, so a failure can be repeated.
    std::mt19937 random(28);
    Trap t;
    for (int round = 0; round < 20000; ++round) {
        std::vector<std::uint8_t> bad = good;
        const int changes = 1 + static_cast<int>(random() % 4);
        for (int i = 0; i < changes; ++i)
            bad[random() % bad.size()] = static_cast<std::uint8_t>(random());
        // Every third round also cuts the message, to anything from empty to one byte short.
        if (round % 3 == 0)
            bad.resize(random() % bad.size());
        // Damage may leave a valid message, so acceptance is no failure; what was accepted must
        // then survive encoding and decoding with the same number of bindings.
        if (hd::snmp::DecodeTrap(bad.data(), bad.size(), t)) {
            const std::vector<std::uint8_t> again = hd::snmp::EncodeTrap(t);
            Trap second;
            ASSERT_TRUE(hd::snmp::DecodeTrap(again.data(), again.size(), second));
            EXPECT_EQ(second.bindings.size(), t.bindings.size());
        }
    }
}

TEST(SnmpOid, TextConvertsOnlyWhenItIsDottedNumbers)
{
    struct Case {
        const char* text;
        std::vector<UINT> arcs; // empty: refused
    };
    const Case cases[] = {
        {"1.3.6.1", {1, 3, 6, 1}},
        {".1.3.6.1.4.1.32473", {1, 3, 6, 1, 4, 1, 32473}},
        {"1.3.4294967295", {1, 3, 4294967295u}},
        {"1.3.4294967296", {}},
        {"1", {}},
        {"", {}},
        {"1..3", {}},
        {"1.3.", {}},
        {"iso.3.6", {}},
        {"1.3 ", {}},
        {"-1.3", {}},
    };
    for (const Case& c : cases) {
        // Starts with a false length and no arcs. A refusal must reset the length to 0, because
        // the vector below is built from ids and idLength even then.
        AsnObjectIdentifier oid{99, nullptr};
        const BOOL ok = SnmpMgrStrToOid(const_cast<char*>(c.text), &oid);
        EXPECT_EQ(ok != FALSE, !c.arcs.empty()) << c.text;
        EXPECT_EQ(std::vector<UINT>(oid.ids, oid.ids + oid.idLength), c.arcs) << c.text;
        SnmpUtilOidFree(&oid);
    }
}

TEST(SnmpOid, CompareOrdersArcByArcAndPrefixesFirst)
{
    UINT a[] = {1, 3, 6, 1};
    UINT b[] = {1, 3, 6, 1, 4};
    UINT c[] = {1, 3, 7};
    AsnObjectIdentifier A{4, a}, B{5, b}, C{3, c}, empty{0, nullptr};
    EXPECT_EQ(SnmpUtilOidCmp(&A, &A), 0);
    EXPECT_LT(SnmpUtilOidCmp(&A, &B), 0);
    EXPECT_GT(SnmpUtilOidCmp(&B, &A), 0);
    // The third arc decides, 6 against 7, although A has more arcs.
    EXPECT_LT(SnmpUtilOidCmp(&A, &C), 0);
    EXPECT_LT(SnmpUtilOidCmp(&empty, &A), 0);
    EXPECT_EQ(SnmpUtilOidNCmp(&A, &B, 4), 0);
    AsnObjectIdentifier copy{};
    // The copy needs arcs of its own: B points to a local array, which SnmpUtilOidFree must not be
    // given.
    ASSERT_EQ(SnmpUtilOidCpy(&copy, &B), 1);
    EXPECT_EQ(SnmpUtilOidCmp(&copy, &B), 0);
    SnmpUtilOidFree(&copy);
    EXPECT_EQ(copy.ids, nullptr);
}

TEST(SnmpPort, TheEnvironmentNamesTheTrapPortWhenItHoldsOne)
{
    const struct {
        const char* value;
        std::uint16_t port;
    } cases[] = {{nullptr, 162}, {"", 162}, {"10162", 10162}, {"0", 162}, {"65536", 162}, {"12x", 162}, {"-5", 162}};
    // The expected port changes from case to case within one process, so TrapPort has to follow
    // the current environment and not keep its first answer.
    for (const auto& c : cases) {
        if (c.value)
            setenv("HELMDECK_SNMP_TRAP_PORT", c.value, 1);
        else
            unsetenv("HELMDECK_SNMP_TRAP_PORT");
        // The fallback text keeps a null pointer from being streamed as a string.
        EXPECT_EQ(hd::snmp::TrapPort(), c.port) << (c.value ? c.value : "(unset)");
    }
    // Leaves later tests in this process with the variable unset.
    unsetenv("HELMDECK_SNMP_TRAP_PORT");
}

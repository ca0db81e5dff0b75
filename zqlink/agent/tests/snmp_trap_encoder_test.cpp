// The BER encoding of the agent's SNMPv1 traps, byte for byte.
#include "zqlink/agent/SnmpTrapEncoder.h"
#include "zqlink/agent/SnmpTrapSender.h"
#include "zqlink/agent/TrapGeneratorThread.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Runs an encoder the way its callers do: once with a null buffer to learn the size, then again to
// write. Both calls must report the same size. An encoder that refuses its input returns 0, which
// comes out here as an empty vector.
template <class Encode>
Bytes Encoded(Encode encode)
{
    const std::uint32_t size = encode(nullptr);
    // The filler makes a byte the encoder counted but did not write stand out in the comparison.
    Bytes out(size, 0xEE);
    if (size) {
        EXPECT_EQ(encode(out.data()), size);
    }
    return out;
}

// The encoders take numbers as little-endian bytes in memory; spelling the bytes out keeps the
// input the same whatever the host's byte order.
Bytes Le32(std::uint32_t v) { return {Bytes::value_type(v), Bytes::value_type(v >> 8), Bytes::value_type(v >> 16), Bytes::value_type(v >> 24)}; }

// Up to 127 the length is a single byte. Above that a count byte comes first, and the number gets
// a leading zero when its top bit is set: 200 is 82 00 C8 and not 81 C8. At 0x80000000 all four
// bytes are in use and no zero is added. The sizes of whole messages in the tests below depend on
// this form.
TEST(SnmpTrapEncoder, Lengths)
{
    const struct {
        std::uint32_t length;
        Bytes bytes;
    } cases[] = {
        {0, {0x00}},
        {127, {0x7F}},
        {128, {0x82, 0x00, 0x80}},
        {200, {0x82, 0x00, 0xC8}},
        {255, {0x82, 0x00, 0xFF}},
        {256, {0x82, 0x01, 0x00}},
        {300, {0x82, 0x01, 0x2C}},
        {1452, {0x82, 0x05, 0xAC}},
        {0x8000, {0x83, 0x00, 0x80, 0x00}},
        {0x80000000u, {0x84, 0x80, 0x00, 0x00, 0x00}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Encoded([&](std::uint8_t* out) { return EncodeBerLength(out, c.length); }), c.bytes)
            << c.length;
}

// Small positive values take the fewest bytes that keep the sign bit clear, so 127 needs one and
// 128 needs two. 0x00800000 and the negative values from a 4-byte source keep all four bytes; -1
// is not shortened to a single FF.
TEST(SnmpTrapEncoder, Integers)
{
    const struct {
        std::int32_t value;
        Bytes bytes;
    } cases[] = {
        {0, {0x02, 0x01, 0x00}},
        {6, {0x02, 0x01, 0x06}},
        {127, {0x02, 0x01, 0x7F}},
        {128, {0x02, 0x02, 0x00, 0x80}},
        {-1, {0x02, 0x04, 0xFF, 0xFF, 0xFF, 0xFF}},
        {512, {0x02, 0x02, 0x02, 0x00}},
        {640, {0x02, 0x02, 0x02, 0x80}},
        {768, {0x02, 0x02, 0x03, 0x00}},
        {0x00800000, {0x02, 0x04, 0x00, 0x80, 0x00, 0x00}},
        {INT32_MIN, {0x02, 0x04, 0x80, 0x00, 0x00, 0x00}},
    };
    for (const auto& c : cases) {
        const Bytes source = Le32(static_cast<std::uint32_t>(c.value));
        EXPECT_EQ(Encoded([&](std::uint8_t* out) { return EncodeBerInteger(out, source.data(), 4); }), c.bytes)
            << c.value;
    }
    // A one-byte source with its top bit set stays one byte.
    const std::uint8_t minus = 0xFF;
    EXPECT_EQ(Encoded([&](std::uint8_t* out) { return EncodeBerInteger(out, &minus, 1); }), (Bytes{0x02, 0x01, 0xFF}));
    // A source of no bytes, or no source at all, gives 0, which is how the encoders say that
    // nothing can be encoded.
    EXPECT_EQ(EncodeBerInteger(nullptr, &minus, 0), 0u);
    EXPECT_EQ(EncodeBerInteger(nullptr, nullptr, 4), 0u);
}

// Time ticks are written as tag 43, length 4 and four big-endian bytes, and leading zeros stay,
// unlike in the integers above. A source of 2 bytes is refused rather than widened.
TEST(SnmpTrapEncoder, TimeTicksAndTheTimeStamp)
{
    const Bytes ticks = Le32(0x1234);
    EXPECT_EQ(Encoded([&](std::uint8_t* out) { return EncodeBerTimeTicks(out, ticks.data(), 4); }),
              (Bytes{0x43, 0x04, 0x00, 0x00, 0x12, 0x34}));
    // Wider sources are taken when their upper bytes are zero.
    const Bytes wide = {0x34, 0x12, 0, 0, 0, 0, 0, 0};
    // Six bytes: the tag, the length and the four bytes of the value. In the next source the fifth
    // byte is 1, so the value does not fit in 32 bits.
    EXPECT_EQ(EncodeBerTimeTicks(nullptr, wide.data(), 8), 6u);
    const Bytes tooWide = {0x34, 0x12, 0, 0, 1, 0, 0, 0};
    EXPECT_EQ(EncodeBerTimeTicks(nullptr, tooWide.data(), 8), 0u);
    EXPECT_EQ(EncodeBerTimeTicks(nullptr, ticks.data(), 2), 0u);

    // Whole seconds in hundredths; from 42949672 s on the top value.
    EXPECT_EQ(TrapTimeStamp(0), 0u);
    // 2999 ms are 2 whole seconds, so 200 hundredths; the remaining 999 ms are dropped, not
    // rounded.
    EXPECT_EQ(TrapTimeStamp(2999), 200u);
    EXPECT_EQ(TrapTimeStamp(42949671999ull), 4294967100u);
    EXPECT_EQ(TrapTimeStamp(42949672000ull), 0xFFFFFFFFu);
    const Bytes top = Le32(TrapTimeStamp(50000000000ull));
    EXPECT_EQ(Encoded([&](std::uint8_t* out) { return EncodeBerTimeTicks(out, top.data(), 4); }),
              (Bytes{0x43, 0x04, 0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST(SnmpTrapEncoder, ObjectIdentifiers)
{
    std::uint32_t arcs[kTrapMaxArcs];
    ASSERT_EQ(BuildTrapEnterpriseOid(arcs, kTrapMaxArcs), kTrapEnterpriseArcs);
    // The first two arcs share one sub-identifier, 1 * 40 + 3 = 43 or 2B. The others are written
    // in groups of 7 bits with the top bit set on all but the last: 81 FD 59 is 1 * 16384 + 125 *
    // 128 + 89 = 32473. Twelve arcs make 13 bytes of contents.
    EXPECT_EQ(Encoded([&](std::uint8_t* out) { return EncodeBerObjectId(out, TrapOid{arcs, 12, 4}); }),
              (Bytes{0x06, 0x0D, 0x2B, 0x06, 0x01, 0x04, 0x01, 0x81, 0xFD, 0x59, 0x02, 0x0F, 0x18, 0x02, 0x02}));
    // Room for 11 arcs is one too few, and the builder returns 0 instead of a shortened
    // identifier.
    EXPECT_EQ(BuildTrapEnterpriseOid(arcs, 11), 0u);
    ASSERT_EQ(BuildTrapVarBindOid(2, arcs, kTrapMaxArcs), kTrapVarBindArcs);
    // The index counts from 0 and the last arc from 1, so index 2 ends in 3. There are three
    // bindings, which is why index 3 is refused, and an array of 12 has no room for the thirteenth
    // arc.
    EXPECT_EQ(arcs[12], 3u);
    EXPECT_EQ(BuildTrapVarBindOid(3, arcs, kTrapMaxArcs), 0u);
    EXPECT_EQ(BuildTrapVarBindOid(0, arcs, 12), 0u);

    // Narrow arcs, a lone arc, an arc of 0 and the widest sub-identifier.
    const std::uint8_t narrow[] = {1, 3, 0, 200};
    EXPECT_EQ(Encoded([&](std::uint8_t* out) { return EncodeBerObjectId(out, TrapOid{narrow, 4, 1}); }),
              (Bytes{0x06, 0x04, 0x2B, 0x00, 0x81, 0x48}));
    // A lone arc is taken as the first of the pair with nothing added: 2 * 40 = 80, or 50.
    const std::uint16_t one[] = {2};
    EXPECT_EQ(Encoded([&](std::uint8_t* out) { return EncodeBerObjectId(out, TrapOid{one, 1, 2}); }),
              (Bytes{0x06, 0x01, 0x50}));
    const std::uint32_t widest[] = {1, 3, 0xFFFFFFFFu};
    EXPECT_EQ(Encoded([&](std::uint8_t* out) { return EncodeBerObjectId(out, TrapOid{widest, 3, 4}); }),
              (Bytes{0x06, 0x06, 0x2B, 0x8F, 0xFF, 0xFF, 0xFF, 0x7F}));
    // The longest identifier held whole: 64 arcs of the top value, the
    // first sub-identifier taking 6 bytes.
    std::vector<std::uint32_t> top(64, 0xFFFFFFFFu);
    const std::uint32_t topSize = EncodeBerObjectId(nullptr, TrapOid{top.data(), 64, 4});
    // The tag, a 3-byte length, the first pair and 62 further arcs of 5 bytes each. The first pair
    // comes to 41 * 0xFFFFFFFF, which needs 38 bits and so six groups of 7; computed in 32 bits it
    // would wrap.
    EXPECT_EQ(topSize, 1u + 3u + 6u + 62u * 5u);
    EXPECT_EQ(Encoded([&](std::uint8_t* out) { return EncodeBerObjectId(out, TrapOid{top.data(), 64, 4}); }).size(),
              topSize);
    top.push_back(1); // one more arc: written where it goes
    EXPECT_EQ(EncodeBerObjectId(nullptr, TrapOid{top.data(), 65, 4}), topSize + 1);
    EXPECT_EQ(Encoded([&](std::uint8_t* out) { return EncodeBerObjectId(out, TrapOid{top.data(), 65, 4}); })[topSize],
              0x01);

    // Arcs wider than 4 bytes, or none, cannot be encoded.
    EXPECT_EQ(EncodeBerObjectId(nullptr, TrapOid{arcs, 12, 5}), 0u);
    EXPECT_EQ(EncodeBerObjectId(nullptr, TrapOid{arcs, 0, 4}), 0u);
}

TEST(SnmpTrapEncoder, BindingsOfEveryType)
{
    std::uint32_t arcs[] = {1, 3, 6};
    const std::int32_t number = 300;
    const std::uint8_t address[] = {10, 1, 2, 3};
    const std::uint32_t ticks = 100;
    // An object identifier as a value is passed as a pointer to this TrapOid, and the length in
    // its case is 0. The same identifier also names each binding.
    const TrapOid oid{arcs, 3, 4};
    const struct {
        std::uint8_t type;
        std::uint32_t length;
        const void* value;
        Bytes contents; // after the name
    } cases[] = {
        {kTrapInteger, 4, &number, {0x02, 0x02, 0x01, 0x2C}},
        {kTrapOctetString, 2, "ok", {0x04, 0x02, 'o', 'k'}},
        {kTrapOctetString, 0, nullptr, {0x04, 0x00}},
        {kTrapNull, 0, nullptr, {0x05, 0x00}},
        {kTrapObjectId, 0, &oid, {0x06, 0x02, 0x2B, 0x06}},
        {kTrapIpAddress, 4, address, {0x40, 0x04, 10, 1, 2, 3}},
        {kTrapTimeTicks, 4, &ticks, {0x43, 0x04, 0x00, 0x00, 0x00, 0x64}},
    };
    for (const auto& c : cases) {
        TrapVarBind b;
        b.name = oid;
        b.valueType = c.type;
        b.valueLength = c.length;
        b.value = c.value;
        // The name 1.3.6 takes four bytes, 06 02 2B 06, and these count in the length of the
        // sequence. For the number 300 that is 4 + 4 = 8.
        Bytes expected = {0x30, static_cast<std::uint8_t>(4 + c.contents.size()), 0x06, 0x02, 0x2B, 0x06};
        expected.insert(expected.end(), c.contents.begin(), c.contents.end());
        EXPECT_EQ(Encoded([&](std::uint8_t* out) { return EncodeVarBind(out, b); }), expected) << int(c.type);
    }
    TrapVarBind unknown;
    unknown.name = oid;
    unknown.valueType = 0x41; // a Counter: not a type of ours
    EXPECT_EQ(EncodeVarBind(nullptr, unknown), 0u);
    // A length that would wrap the sizes around is refused, not trusted.
    TrapVarBind huge;
    huge.name = oid;
    huge.valueType = kTrapOctetString;
    huge.value = "x";
    // Chosen so that the sum comes out at exactly zero in 32 bits: the tag and 5 length bytes
    // bring it to 0xFFFFFFFC, and the 4 bytes of the name add the rest.
    huge.valueLength = 0xFFFFFFF6u;
    EXPECT_EQ(EncodeVarBind(nullptr, huge), 0u);
}

// The trap the trap thread sends for an informational device event.
struct ReferenceTrap {
    // `enterprise` points into this array, so the struct is used where it was built; a copy would
    // still point at the arcs of the first one.
    std::uint32_t enterpriseArcs[kTrapMaxArcs];
    TrapTextBinding bindings[3];
    TrapVarBindList list;
    TrapOid enterprise;

    explicit ReferenceTrap(const std::string& first = "\\\\.\\scsi0")
    {
        enterprise = TrapOid{enterpriseArcs, BuildTrapEnterpriseOid(enterpriseArcs, kTrapMaxArcs), 4};
        const char* texts[] = {first.c_str(), "Physical Device Event - Informational", "ok"};
        for (int i = 0; i < 3; ++i) {
            // The index selects the name of the binding, so the order of the texts fixes which
            // identifier each one is sent under.
            EXPECT_TRUE(BuildTextVarBind(i, texts[i], bindings[i]));
            AppendVarBind(list, bindings[i].bind);
        }
    }

    // Returns the message length and puts its first byte in `start`; the remaining arguments are
    // fixed so that the lengths in the tests vary only with the first text.
    std::uint32_t Encode(std::uint8_t* buffer, std::uint32_t size, std::uint8_t** start)
    {
        const std::uint8_t agent[] = {127, 0, 0, 1};
        return EncodeTrapPdu(buffer, size, "public", 6, enterprise, 6, 512, list, agent, 0, start);
    }
};

TEST(SnmpTrapEncoder, AWholeTrap)
{
    ReferenceTrap trap;
    std::uint8_t buffer[kTrapBufferSize];
    std::uint8_t* start = nullptr;
    const std::uint32_t length = trap.Encode(buffer, sizeof buffer, &start);
    ASSERT_EQ(length, 163u);
    // The message lies at the end of the buffer, not at its beginning, so a reader has to begin at
    // `start`.
    ASSERT_EQ(start, buffer + sizeof buffer - length);
    const Bytes message(start, start + length);
    // 0x9F is 159, the 163 bytes less the 4 of this outer header. The 0x90 after the tag A4 is
    // 144: 163 less the 19 bytes up to there.
    const Bytes head = {0x30, 0x82, 0x00, 0x9F, 0x02, 0x01, 0x00, 0x04, 0x06, 0x70, 0x75,
                        0x62, 0x6C, 0x69, 0x63, 0xA4, 0x82, 0x00, 0x90, 0x06, 0x0D};
    EXPECT_EQ(Bytes(message.begin(), message.begin() + head.size()), head);
    const Bytes tail = {0x04, 0x02, 0x6F, 0x6B};
    EXPECT_EQ(Bytes(message.end() - 4, message.end()), tail);
    // agent-addr, generic 6, specific 512, time-stamp 0, then the bindings.
    const Bytes middle = {0x40, 0x04, 127, 0, 0, 1, 0x02, 0x01, 0x06, 0x02, 0x02, 0x02, 0x00,
                          0x43, 0x04, 0, 0, 0, 0, 0x30, 0x6C};
    // The middle begins at 34: 19 bytes of headers, version and community, then 15 for the
    // enterprise. It ends at 55, and the 0x6C = 108 bytes of bindings complete the 163.
    EXPECT_EQ(Bytes(message.begin() + 34, message.begin() + 34 + middle.size()), middle);

    // Exactly the message's room is enough; one byte less is not, whatever
    // element it cuts.
    for (std::uint32_t size : {163u, 162u, 100u, 3u, 0u}) {
        std::uint8_t small[163];
        EXPECT_EQ(trap.Encode(small, size, &start), size == 163 ? 163u : kTrapBufferTooSmall) << size;
    }
}

TEST(SnmpTrapEncoder, NoBindingsAndBadElements)
{
    std::uint32_t arcs[kTrapMaxArcs];
    const TrapOid enterprise{arcs, BuildTrapEnterpriseOid(arcs, kTrapMaxArcs), 4};
    std::uint8_t buffer[64];
    std::uint8_t* start = nullptr;
    // With an empty list the sequence of bindings is still written, as 30 00. The 12 bytes at the
    // end are the specific code 768 in 4, the time stamp in 6 and the empty sequence in 2.
    const std::uint32_t length = EncodeTrapPdu(buffer, sizeof buffer, "public", 6, enterprise, 6, 768,
                                               TrapVarBindList{}, nullptr, 0x1234, &start);
    ASSERT_GT(length, 2u);
    EXPECT_EQ(Bytes(start + length - 2, start + length), (Bytes{0x30, 0x00}));
    EXPECT_EQ(Bytes(start + length - 12, start + length - 6), (Bytes{0x02, 0x02, 0x03, 0x00, 0x43, 0x04}));

    // An enterprise that cannot be encoded, or a binding of an unknown type,
    // is an encoding error.
    EXPECT_EQ(EncodeTrapPdu(buffer, sizeof buffer, "public", 6, TrapOid{arcs, 12, 7}, 6, 1, TrapVarBindList{},
                            nullptr, 0, &start),
              kTrapEncodeError);
    // The bad element sits deep inside the message, so its failure has to travel out through the
    // enclosing sequences and must not be mistaken for a lack of room.
    TrapVarBind bad;
    bad.name = enterprise;
    bad.valueType = 0x30;
    TrapVarBindList list;
    AppendVarBind(list, bad);
    EXPECT_EQ(EncodeTrapPdu(buffer, sizeof buffer, "public", 6, enterprise, 6, 1, list, nullptr, 0, &start),
              kTrapEncodeError);
}

TEST(SnmpTrapEncoder, LengthsAroundTheLimits)
{
    // 324 characters in the first text make 484 bytes, 325 make 485.
    for (const auto& [characters, bytes] : {std::pair{324u, 484u}, std::pair{325u, 485u}}) {
        // The usual first text has 9 characters and gives 163 bytes. 324 characters add 315, and
        // the lengths of the text, of its binding and of the list each grow from one byte to
        // three: 163 + 315 + 6 = 484.
        ReferenceTrap trap(std::string(characters, 'x'));
        std::uint8_t buffer[kTrapBufferSize];
        std::uint8_t* start = nullptr;
        EXPECT_EQ(trap.Encode(buffer, sizeof buffer, &start), bytes) << characters;
    }
    // By the same sum 1300 characters need 1460 bytes, which is more than the trap buffer holds.
    // The encoder reports this and does not cut the text.
    ReferenceTrap tooLong(std::string(1300, 'x'));
    std::uint8_t buffer[kTrapBufferSize];
    std::uint8_t* start = nullptr;
    EXPECT_EQ(tooLong.Encode(buffer, sizeof buffer, &start), kTrapBufferTooSmall);
}

// The specific code is a base for the category, 512, 640 or 768, plus 0, 1 or 2 for the severity.
// Codes that belong to no category give 3, and then the formatter returns false and leaves its
// text alone, which the word "kept" shows.
TEST(SnmpTrapEncoder, EventCodesToSpecificTraps)
{
    const struct {
        std::int32_t code;
        std::int32_t specific;
        const char* words;
    } cases[] = {
        {1, 512, "Physical Device Event - Informational"},
        {3, 513, "Physical Device Event - Warning"},
        {8, 514, "Physical Device Event - Error"},
        {271, 512, "Physical Device Event - Informational"},
        {129, 640, "Virtual Device Event - Informational"},
        {268, 641, "Virtual Device Event - Warning"},
        {148, 642, "Virtual Device Event - Error"},
        {273, 768, "Subsystem Event - Informational"},
        {270, 769, "Subsystem Event - Warning"},
        {266, 770, "Subsystem Event - Error"},
        {146, 3, nullptr},
        {262, 3, nullptr},
        {0, 3, nullptr},
        {24, 3, nullptr},
    };
    for (const auto& c : cases) {
        std::int32_t category = -1, severity = -1;
        EXPECT_EQ(TrapSpecificCode(c.code, category, severity), c.specific) << c.code;
        FNCString text("kept");
        EXPECT_EQ(FormatTrapTypeAndSeverity(category, severity, text), c.words != nullptr) << c.code;
        EXPECT_STREQ(text.Data(), c.words ? c.words : "kept") << c.code;
    }
}

// The size includes the closing zero. With 20, 16 characters, three dots and the zero fit; the
// full text has 59 characters, so 60 holds it whole and 59 cuts it. Below 4 there is no room for
// the dots and the result is empty, as it is for unknown details.
TEST(SnmpTrapEncoder, DetailTexts)
{
    const struct {
        std::int32_t detail;
        std::int32_t size;
        const char* text;
    } cases[] = {
        {8, 20, "Packet is too sm..."},
        {8, 60, "Packet is too small to contain all trap encoded information"},
        {8, 59, "Packet is too small to contain all trap encoded informa..."},
        {6, 128, "Trap Agent not running, unable to send traps"},
        {0, 128, "Feature is currently not supported/available"},
        {10, 128, "Some, but not all of the SNMP packet was transmitted"},
        {8, 4, "..."},
        {8, 3, ""},
        {11, 128, ""},
        {-1, 128, ""},
    };
    for (const auto& c : cases) {
        char buffer[128];
        // Filled with a visible character so that a missing closing zero shows in the comparison.
        std::memset(buffer, '#', sizeof buffer);
        SnmpTrapErrorText(c.detail, buffer, c.size);
        EXPECT_STREQ(buffer, c.text) << c.detail << "/" << c.size;
    }
    char untouched[4] = {'#', '#', '#', '\0'};
    // With a size of 0 not even the closing zero may be written. The call after it passes a null
    // buffer and only has to return.
    SnmpTrapErrorText(8, untouched, 0);
    EXPECT_STREQ(untouched, "###");
    SnmpTrapErrorText(8, nullptr, 20);
}

} // namespace

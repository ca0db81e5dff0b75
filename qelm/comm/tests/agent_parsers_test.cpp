// The agent client's parsers and the passkey: greetings, subsystem lists, and
// random input that must never crash them.
#include "qelm/comm/AgentConnection.h"

#include "keylib/KeyLib.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

using namespace qelm::comm;

namespace {

// Only the rows marked ok pin the level and the challenge; for refused text just the false return
// is checked. 4294967295 is the largest 32-bit value and passes, while 4294967296 is one more and
// must be refused, not wrapped to 0. The row without a space after the colon and without <EoM>
// shows that neither is required.
TEST(AgentGreeting, ReadsLevelAndChallengeWithin32Bits)
{
    struct Case {
        const char* text;
        bool ok;
        int level;
        std::uint32_t challenge;
    };
    const Case cases[] = {
        {"GENERAL: 2 1234<EoM>", true, 2, 1234},
        {"GENERAL: 0 4294967295<EoM>", true, 0, 4294967295u},
        {"GENERAL:1 7", true, 1, 7},
        {"GENERAL: 2 4294967296<EoM>", false, 0, 0},
        {"GENERAL: 2 99999999999999999999999<EoM>", false, 0, 0},
        {"GENERAL: 2 -5<EoM>", false, 0, 0},
        {"GENERAL: 2<EoM>", false, 0, 0},
        {"GENERAL: x 2<EoM>", false, 0, 0},
        {"general: 2 3<EoM>", false, 0, 0},
        {"", false, 0, 0},
    };
    for (const Case& c : cases) {
        // No accepted row expects -1 or a challenge of 0, so a parser that returned true without
        // storing its results would fail here.
        int level = -1;
        std::uint32_t challenge = 0;
        EXPECT_EQ(ParseAgentGreeting(c.text, level, challenge), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(level, c.level) << c.text;
            EXPECT_EQ(challenge, c.challenge) << c.text;
        }
    }
}

// Trailing empty fields are dropped from a name, so "A2,,,," becomes "A2". An entry needs its four
// commas to be taken: "A2,b" has one and is left out, although the count of 3 would have room for
// it.
TEST(SubsystemNames, EntriesByCountAndFields)
{
    using Names = std::vector<std::string>;
    struct Case {
        const char* reply;
        Names expected;
    };
    const Case cases[] = {
        {"2 A1,ZQ410,Dorvane,2.50,3 A2,,,, <EoM>", {"A1,ZQ410,Dorvane,2.50,3", "A2"}},
        // An empty middle field keeps its place.
        {"1 A1,,Dorvane,2.50,3 <EoM>", {"A1,,Dorvane,2.50,3"}},
        {"1 A1,ZQ410,,, <EoM>", {"A1,ZQ410"}},
        // The count is checked against the entries present and never sizes anything.
        {"99999999 A1,ZQ410,Dorvane,2.50,3 <EoM>", {"A1,ZQ410,Dorvane,2.50,3"}},
        {"3 A1,ZQ410,Dorvane,2.50,3 A2,b <EoM>", {"A1,ZQ410,Dorvane,2.50,3"}},
        {"0 A1,ZQ410,Dorvane,2.50,3 <EoM>", {}},
        {"-4 A1,ZQ410,Dorvane,2.50,3 <EoM>", {}},
        {"<EoM>", {}},
        {"", {}},
        {"1 \\\\.\\scsi0,ZQ410,Dorvane,2.50,3 ", {"\\\\.\\scsi0,ZQ410,Dorvane,2.50,3"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseSubsystemNames(c.reply), c.expected) << c.reply;
}

TEST(SubsystemNames, AtMost1024Entries)
{
    std::string reply = "5000 ";
    // Count and entries both exceed the limit, so nothing but the limit can end the list at 1024.
    // Numbering starts at 0, which makes S1023 the last name kept.
    for (int i = 0; i < 5000; ++i)
        reply += "S" + std::to_string(i) + ",ZQ410,Vessik,1.0,1 ";
    const auto names = ParseSubsystemNames(reply + "<EoM>");
    ASSERT_EQ(names.size(), 1024u);
    EXPECT_EQ(names.back(), "S1023,ZQ410,Vessik,1.0,1");
}

TEST(HashPassword, MatchesThePasskeyLibrary)
{
    for (const char* password : {"plod", "helmdeck", "sixteencharacter", "longer than sixteen characters", ""}) {
        for (std::uint32_t challenge : {2u, 577479122u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
            char clear[64] = {};
            // Copying at most 63 bytes into the zeroed array keeps the password terminated for
            // passgen.
            std::strncpy(clear, password, sizeof clear - 1);
            char expected[33] = {};
            passgen(clear, challenge, expected);
            const std::string got = HashPassword(password, challenge);
            EXPECT_EQ(got.size(), 32u) << password;
            // A password with a space is checked for its length only, not against passgen; the
            // empty password is compared like the others.
            if (std::strchr(password, ' ') == nullptr) {
                EXPECT_EQ(got, expected) << password << " " << challenge;
            }
        }
    }
    EXPECT_EQ(HashPassword("plod", 0), "");
}

TEST(AgentParsers, RandomInputNeverBreaksThem)
{
    // The fixed seed gives the same texts on each run, so a failure can be repeated.
    std::mt19937 random(102);
    const char alphabet[] = "0123456789 ,-|<EoM>GENERAL:\\.x";
    for (int i = 0; i < 20000; ++i) {
        std::string text;
        const int n = static_cast<int>(random() % 80);
        // The -1 leaves out the literal's terminating zero.
        for (int j = 0; j < n; ++j)
            text += alphabet[random() % (sizeof alphabet - 1)];
        int level = 0;
        std::uint32_t challenge = 0;
        ParseAgentGreeting(text, level, challenge);
        for (const std::string& name : ParseSubsystemNames(text))
            EXPECT_LE(name.size(), text.size());
    }
}

} // namespace

// The passkey library as the device library sees it: loaded with dlopen and
// called through its C exports.
#include "keylib/KeyLib.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>

#include <dlfcn.h>

namespace {

// Opens the shared library for as long as the object lives and holds one pointer per export. If
// the library does not open or a symbol is missing, the pointers concerned are null, so Complete()
// has to be true before anything is called through them.
struct KeyLib {
    void* so = nullptr;
    int (*endianLittle)(int) = nullptr;
    void (*endianSwap)(void*, int, int) = nullptr;
    int (*sp_passwd)(char*, char*) = nullptr;
    int (*sp_hash)(const char*, char*) = nullptr;
    void (*CreatePasskey)(char*, unsigned, char*) = nullptr;
    int (*passgen)(char*, unsigned, char*) = nullptr;

    KeyLib()
    {
        // RTLD_NOW makes an unresolved symbol fail here, at load, rather than at the first call
        // into the library.
        so = dlopen(KEYLIB_SO, RTLD_NOW | RTLD_LOCAL);
        if (!so)
            return;
        Bind(endianLittle, "endianLittle");
        Bind(endianSwap, "endianSwap");
        Bind(sp_passwd, "sp_passwd");
        Bind(sp_hash, "sp_hash");
        Bind(CreatePasskey, "CreatePasskey");
        Bind(passgen, "passgen");
    }
    ~KeyLib()
    {
        if (so)
            dlclose(so);
    }
    template <typename F>
    void Bind(F& f, const char* name)
    {
        // dlsym gives null for a name the library does not export, and Complete() looks for that.
        // The cast checks nothing, so each field's signature has to be kept equal to the header's
        // by hand.
        f = reinterpret_cast<F>(dlsym(so, name));
    }
    bool Complete() const
    {
        return so && endianLittle && endianSwap && sp_passwd && sp_hash && CreatePasskey && passgen;
    }

    // The name is taken by value because the export wants a writable char*.
    std::string Scramble(std::string name) const
    {
        char out[64];
        // With the buffer full of 'Z', a missing NUL shows up as stray text instead of passing by
        // luck on zeroed memory.
        std::memset(out, 'Z', sizeof out);
        EXPECT_EQ(sp_passwd(name.data(), out), 1);
        return out;
    }
    std::string Passkey(std::string text, unsigned challenge) const
    {
        char out[64];
        std::memset(out, 'Z', sizeof out);
        CreatePasskey(text.data(), challenge, out);
        return out;
    }
};

// The raw first result bytes of the scrambling, computed here from the rule
// (name word modulo 577479122, times the key word, big-endian), for names of up
// to four characters.
std::uint32_t Word(const char* s)
{
    // Reads exactly four bytes, so s must have at least that many. The unsigned char step keeps
    // bytes above 127 from being sign-extended over the higher ones. "Brin" gives 0x4272696E.
    unsigned char b[4];
    for (int i = 0; i < 4; ++i)
        b[i] = static_cast<unsigned char>(s[i]);
    return std::uint32_t(b[0]) << 24 | std::uint32_t(b[1]) << 16 | std::uint32_t(b[2]) << 8 | b[3];
}

// An empty string passes, so the length needs a check of its own.
bool IsLowerHex(const std::string& s)
{
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

} // namespace

class KeyLibTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so no test calls through a null
    // pointer.
    void SetUp() override { ASSERT_TRUE(lib.Complete()) << "cannot load " << KEYLIB_SO << ": " << dlerror(); }
    KeyLib lib;
};

TEST_F(KeyLibTest, ByteOrderHelpers)
{
    EXPECT_EQ(lib.endianLittle(1), 1) << "this host is little-endian";
    // The 1 of 0x100 lies in the second byte of memory on a little-endian host, so the first byte
    // is 0.
    EXPECT_EQ(lib.endianLittle(0x100), 0);
    unsigned char block[16];
    for (int i = 0; i < 16; ++i)
        block[i] = static_cast<unsigned char>(i);
    lib.endianSwap(block, 4, 4);
    const unsigned char want[16] = {3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12};
    EXPECT_EQ(std::memcmp(block, want, 16), 0);
}

// The expected pairs fit one rule: a value above 126 is taken modulo 126, then a value below 33
// gets 33 added. So 130 gives 4 and then 37, 200 gives 74, 252 gives 0 and then 33, while 126
// stays.
TEST_F(KeyLibTest, ScrambledBytesAreFoldedIntoThePrintableRange)
{
    // Find one-to-three-character names whose first raw result byte is each of the
    // values of the table, and check what the library made of it.
    const std::map<unsigned, char> fold = {{0, 33}, {130, 37}, {200, 74}, {126, 126}, {32, 65}, {33, 33}, {252, 33}};
    const std::uint32_t key0 = Word("Brin");
    std::map<unsigned, std::string> found;
    for (int a = 33; a < 127 && found.size() < fold.size(); ++a)
        for (int b = 33; b < 127 && found.size() < fold.size(); ++b)
            for (int c = 33; c < 127; ++c) {
                // The fourth character '~' is the padding of a three-character name: it counts in
                // the raw word, but only the first three are handed to the library.
                const char name[5] = {char(a), char(b), char(c), '~', 0};
                // The product wraps at 32 bits, and its top byte is the first one in big-endian
                // order.
                const unsigned raw = ((Word(name) % 577479122u) * key0) >> 24;
                if (fold.count(raw) && !found.count(raw))
                    found[raw] = std::string(name, 3);
            }
    // Without this, a table value that the search never reached would go untested unnoticed.
    ASSERT_EQ(found.size(), fold.size());
    for (const auto& [raw, name] : found) {
        const std::string s = lib.Scramble(name);
        ASSERT_EQ(s.size(), 3u);
        EXPECT_EQ(static_cast<unsigned char>(s[0]), static_cast<unsigned char>(fold.at(raw)))
            << "raw byte " << raw << " from name " << name;
    }
}

TEST_F(KeyLibTest, ScrambledTextHasTheNamesLengthAndIsPrintable)
{
    for (const std::string name : {"", "a", "secret", "0123456789abcdef"}) {
        const std::string s = lib.Scramble(name);
        EXPECT_EQ(s.size(), name.size()) << name;
        for (char c : s)
            EXPECT_TRUE(c >= 33 && c <= 126) << name;
        char viaHash[64];
        lib.sp_hash(name.c_str(), viaHash);
        EXPECT_EQ(s, viaHash) << "sp_hash is the same computation";
    }
}

TEST_F(KeyLibTest, NamesLongerThanSixteenCharactersAreCut)
{
    const std::string sixteen = "0123456789abcdef";
    const std::string s17 = lib.Scramble(sixteen + "X");
    EXPECT_EQ(s17.size(), 16u);
    EXPECT_EQ(s17, lib.Scramble(sixteen));
    EXPECT_EQ(lib.Passkey(sixteen + "tail that is long", 77), lib.Passkey(sixteen, 77));
}

TEST_F(KeyLibTest, PasskeyIsThirtyTwoLowerCaseHexDigits)
{
    for (unsigned challenge : {2u, 12345u, 577479122u, 0xFFFFFFFFu}) {
        const std::string p = lib.Passkey(lib.Scramble("password"), challenge);
        EXPECT_EQ(p.size(), 32u);
        EXPECT_TRUE(IsLowerHex(p)) << p;
    }
    EXPECT_EQ(lib.Passkey("", 3).size(), 32u) << "an empty text is a block of sixteen '~'";
    EXPECT_EQ(lib.Passkey("", 3), lib.Passkey("~~~~~~~~~~~~~~~~", 3));
}

TEST_F(KeyLibTest, ChallengeOneGivesZerosAndZeroGivesNoPasskey)
{
    // Every word modulo 1 is 0, so every product is 0.
    EXPECT_EQ(lib.Passkey("anything", 1), std::string(32, '0'));
    EXPECT_EQ(lib.Passkey("anything", 0), "") << "no division by a challenge of 0";
}

TEST_F(KeyLibTest, PasskeyFollowsTheRule)
{
    // "~~~~" is 0x7E7E7E7E; times itself modulo 1000 (0x7E7E7E7E % 1000 = 390).
    const std::uint32_t w = 0x7E7E7E7Eu;
    // In decimal w is 2122219134, which leaves 134 modulo 1000; the product, cut to 32 bits, is
    // 0x363635F4. All four words of the block are alike, so the same eight digits are expected
    // four times.
    const std::uint32_t v = w * (w % 1000u);
    char want[9];
    std::snprintf(want, sizeof want, "%08x", v);
    EXPECT_EQ(lib.Passkey("", 1000), std::string(want) + want + want + want);
}

TEST_F(KeyLibTest, PassgenMatchesTheServersComputationAndCutsAtTheFirstBlank)
{
    // An array, not a pointer to a literal, because passgen writes a NUL over the blank.
    char password[] = "secret word";
    char answer[40];
    EXPECT_EQ(lib.passgen(password, 4242, answer), 1);
    EXPECT_STREQ(password, "secret") << "the caller's text is cut at the blank";
    EXPECT_EQ(std::string(answer), lib.Passkey(lib.Scramble("secret"), 4242));
    char other[] = "secret";
    char answer2[40];
    lib.passgen(other, 4242, answer2);
    EXPECT_STREQ(answer, answer2);
}

TEST(KeyLibStatic, TheStaticLibraryComputesTheSame)
{
    KeyLib lib;
    ASSERT_TRUE(lib.Complete());
    char a[40], b[40];
    char pw1[] = "letmein", pw2[] = "letmein";
    // The plain call goes to the linked-in library, the one through lib to the shared one. Each
    // gets its own password array, as passgen may write to it.
    passgen(pw1, 987654321u, a);
    lib.passgen(pw2, 987654321u, b);
    EXPECT_STREQ(a, b);
}

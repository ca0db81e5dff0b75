/*
 * Checks a string class whose copies share one body until one of them is written to, covering its
 * capacity rules, searches, substring views, stream input and output, and use across threads.
 * Sharing and reallocation are observed through SharesWith, IsSharedNull, Capacity and the address
 * that Data() returns. Expected capacities rest on static tunables (initial capacity 15, step 16,
 * largest waste 15), so a test that changes one puts the old value back, or later tests in the run
 * would see other numbers. Two helpers turn string contents and thrown bounds errors into
 * std::string values that can be compared.
 */
#include "foundation/FNCString.h"
#include "foundation/FNxmsg.h"
#include "foundation/LocaleSnapshot.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Passes the length along with the pointer, so text after an embedded NUL takes part in a
// comparison; building from the pointer alone would stop at the first NUL.
std::string Text(const FNCString& s)
{
    return std::string(s.Data(), s.Length());
}

// Runs the callable and hands back the message of the bounds error it throws. A callable that
// throws nothing yields "(no error)", so a missing throw shows up as a text mismatch. Other
// exception types pass through and fail the test.
template <class F>
std::string BoundsText(F&& f)
{
    try {
        f();
    } catch (const FNBoundsErr& e) {
        return e.Text();
    }
    return "(no error)";
}

TEST(FNCString, EmptyStringsShareTheNullRepresentationAndNeverFreeIt)
{
    {
        FNCString a;
        FNCString b(FNCapacity(0));
        FNCString c("");
        FNCString shared("abc");
        FNCString other(shared);
        other = "";  // shared text: drops it and takes the null one
        EXPECT_TRUE(a.IsSharedNull());
        EXPECT_TRUE(b.IsSharedNull());
        EXPECT_TRUE(c.IsSharedNull());
        EXPECT_TRUE(other.IsSharedNull());
        EXPECT_TRUE(a.SharesWith(b));
        EXPECT_EQ(shared, "abc");
        EXPECT_EQ(a.Capacity(), 0u);
        EXPECT_STREQ(a.Data(), "");
    }
    // All holders are gone; the null representation must still be usable
    // (a freed static block would crash the sanitizer here).
    FNCString d;
    EXPECT_TRUE(d.IsNull());
    EXPECT_STREQ(d.Data(), "");
    // Writing to a null string has to give it a body of its own first; writing in place would
    // change the block that other empty strings share.
    d.Append("x");
    EXPECT_EQ(d, "x");
}

// Empty strings are made, copied, moved and dropped everywhere (moved-from
// strings, containers, return values); none of that may wait for the library
// lock.
TEST(FNCString, EmptyStringsNeedNoLock)
{
    std::promise<void> done;
    auto finished = done.get_future();
    // Declared outside the block that holds the lock, so the join comes after the lock is
    // released. If the worker did get stuck on the lock, it can then finish and the test fails
    // instead of hanging.
    std::thread worker;
    {
        FNLibraryLock held;
        worker = std::thread([&done] {
            {
                FNCString a;
                FNCString b(a);
                FNCString c(std::move(b));
                FNCString d("");
                d = a;
                c = d;
                FNCString e(FNCapacity(0));
                e = "";
            }
            // Signalled only after the inner scope has closed, so the destructors of the empty
            // strings must also run while the other thread holds the lock.
            done.set_value();
        });
        // Must stay an EXPECT: an ASSERT would return from the test with the thread still
        // joinable, and its destructor would end the process.
        EXPECT_EQ(finished.wait_for(std::chrono::seconds(10)), std::future_status::ready)
            << "an empty string waited for the library lock";
    }
    worker.join();
}

// The counterpart of assigning "" to shared text: a string that is sole owner of its body only
// drops its length to 0 and keeps the room for later text.
TEST(FNCString, PrivateStringAssignedEmptyKeepsItsBlock)
{
    FNCString s("hello world");
    const FNSize cap = s.Capacity();
    s = "";
    EXPECT_FALSE(s.IsSharedNull());
    EXPECT_EQ(s.Length(), 0u);
    EXPECT_EQ(s.Capacity(), cap);
}

TEST(FNCString, CopiesShareUntilOneIsChanged)
{
    FNCString a("original text");
    FNCString b(a);
    FNCString c;
    c = a;
    EXPECT_TRUE(a.SharesWith(b));
    EXPECT_TRUE(a.SharesWith(c));

    // The non-const operator[] hands out a writable character, so b has to leave the shared body
    // before the reference is returned. The statements below do the same for appending, case
    // conversion and writing through a substring.
    b[0] = 'O';
    c.Append(" more");
    FNCString d(a);
    d.ToUpper();
    FNCString e(a);
    // Replaces the 8 characters of "original" by the 7 of "changed", so the tail " text" also has
    // to move, inside e's own body.
    e.MakeSubString(0, 8) = "changed";

    EXPECT_EQ(a, "original text");
    EXPECT_EQ(b, "Original text");
    EXPECT_EQ(c, "original text more");
    EXPECT_EQ(d, "ORIGINAL TEXT");
    EXPECT_EQ(e, "changed text");
    EXPECT_FALSE(a.SharesWith(b));
    EXPECT_FALSE(a.SharesWith(c));
}

TEST(FNCString, DeepCopyHasItsOwnTextOfExactCapacity)
{
    FNCString a("abcdef");
    // Brings the text to 26 characters, which round up to a capacity of 31. The source thus has
    // spare room, and the check that the copy's capacity equals its length shows the room is not
    // copied along.
    a.Append("ghijklmnopqrstuvwxyz");
    FNCString b = a.DeepCopy();
    EXPECT_FALSE(a.SharesWith(b));
    EXPECT_EQ(b.Capacity(), b.Length());
    EXPECT_EQ(a, b);
}

TEST(FNCString, ConstructorsKeepEmbeddedNulsAndSetCapacities)
{
    const char raw[] = {'a', '\0', 'b', '\0', 'c'};
    FNCString s(raw, sizeof raw);
    EXPECT_EQ(s.Length(), 5u);
    EXPECT_EQ(s.Capacity(), 5u);
    EXPECT_EQ(Text(s), std::string(raw, 5));
    EXPECT_EQ(s.FirstIndexOf('c'), FN_NPOS);          // stops at the first NUL
    EXPECT_EQ(s.FirstIndexOfInLength('c'), 4u);
    EXPECT_EQ(s.LastIndexOfInLength('\0'), 3u);

    // A single character gets the adjusted capacity for length 1, which is 15, unlike the pointer
    // and length constructor above, which reserves exactly the 5 bytes it was given.
    FNCString one('x');
    EXPECT_EQ(one.Length(), 1u);
    EXPECT_EQ(one.Capacity(), 15u);
    FNCString many('-', 4);
    EXPECT_EQ(many, "----");
    FNCString reserved(FNCapacity(100));
    EXPECT_EQ(reserved.Length(), 0u);
    EXPECT_EQ(reserved.Capacity(), 100u);
    // Joins 3 and 14 characters into 17; that is past 15, so the result gets the next step, 31.
    FNCString joined = FNCString("abc") + "defghijklmnopq";
    EXPECT_EQ(joined, "abcdefghijklmnopq");
    EXPECT_EQ(joined.Capacity(), 31u);
    EXPECT_EQ("x" + FNCString("y") + FNCString("z"), "xyz");
}

TEST(FNCString, AdjustedCapacityTable)
{
    const struct {
        std::size_t wanted;
        FNSize capacity;
    } cases[] = {{0, 15}, {1, 15}, {15, 15}, {16, 31}, {31, 31}, {32, 47}, {47, 47}, {48, 63}, {1000, 1007}};
    // The result is the smallest value of 15 + 16 * k that is not below the wanted length. For
    // 1000, k = 62 gives 1007; for 16, k = 1 gives 31.
    for (const auto& c : cases)
        EXPECT_EQ(FNCString::AdjustCapacity(c.wanted), c.capacity) << c.wanted;
}

// Each setter returns the value it replaces, which is how callers save and restore a tunable. The
// order matters here: every expected return value is what the previous call to the same setter
// stored.
TEST(FNCString, TunablesReturnTheirOldValues)
{
    EXPECT_EQ(FNCString::InitialCapacity(31), 15u);
    // With an initial capacity of 31, a length of 20 already fits the first size; 32 needs one
    // more step of 16, giving 47.
    EXPECT_EQ(FNCString::AdjustCapacity(20), 31u);
    EXPECT_EQ(FNCString::AdjustCapacity(32), 47u);
    EXPECT_EQ(FNCString::InitialCapacity(15), 31u);
    EXPECT_EQ(FNCString::ResizeIncrement(8), 16u);
    // The initial capacity is back at 15 and the step is now 8, so 16 rounds up to 15 + 8 = 23.
    EXPECT_EQ(FNCString::AdjustCapacity(16), 23u);
    EXPECT_EQ(FNCString::ResizeIncrement(16), 8u);
    EXPECT_EQ(FNCString::MaxWaste(20), 15u);
    EXPECT_EQ(FNCString::MaxWaste(15), 20u);
}

// One primitive covers appending, prepending, inserting, removing and replacing, depending on the
// position, the count and the new text. A position equal to the length is valid, and a count that
// runs past the end is cut to what is there.
TEST(FNCString, ReplaceCharsTable)
{
    const struct {
        const char* start;
        std::size_t pos, n;
        const char* with;
        const char* result;
    } cases[] = {
        {"hello", 5, 0, " world", "hello world"},      // append
        {"world", 0, 0, "hello ", "hello world"},      // prepend
        {"held", 3, 0, "lo wor", "hello word"},        // insert
        {"hello world", 5, 100, nullptr, "hello"},     // remove, count limited to the end
        {"hello world", 0, 5, "HELLO", "HELLO world"}, // replace same size
        {"hello world", 6, 5, "there!", "hello there!"},
        {"abc", 1, 1, "", "ac"},
        {"abc", 3, 10, nullptr, "abc"},
        {"", 0, 0, "x", "x"},
    };
    for (const auto& c : cases) {
        FNCString s(c.start);
        s.ReplaceChars(c.pos, c.n, c.with, c.with ? std::strlen(c.with) : 0);
        EXPECT_EQ(s, c.result) << c.start << " @" << c.pos;
        // The terminating NUL has to move with the end of the text, whether the string grew or
        // shrank, because Data() is also read as a C string.
        EXPECT_EQ(s.Data()[s.Length()], '\0');
    }
}

TEST(FNCString, ReplaceCharsWithItsOwnTextReallocates)
{
    FNCString s("abcdefghij");
    s.Append("klmnopqrst");  // private, spare room
    const char* before = s.Data();
    // The result has 20 - 3 + 10 = 27 characters and would fit the capacity of 31, but the source
    // lies inside the text being moved. Working in place could overwrite it before it is read, so
    // a new body is expected.
    s.ReplaceChars(0, 3, s.Data() + 5, 10);  // "fghijklmno" over "abc"
    EXPECT_NE(s.Data(), before);
    EXPECT_EQ(s, "fghijklmnodefghijklmnopqrst");

    FNCString t("0123456789");
    t.Append(t);
    EXPECT_EQ(t, "01234567890123456789");
    // The source is the "56789" at offsets 15 to 19 of the string itself, inserted after "01"; it
    // must be read as it was before the tail moves.
    t.Insert(2, t.Data() + 15, 5);
    EXPECT_EQ(t, "015678923456789012345678" "9");
}

TEST(FNCString, ReplaceCharsRejectsPositionsPastTheEnd)
{
    FNCString s("abc");
    // Position 3 would be an append; 4 is the first one past the end.
    EXPECT_EQ(BoundsText([&] { s.ReplaceChars(4, 0, "x", 1); }),
              "[INDEXERR] Illegal Index (4) for collection or string with 3 elements");
    EXPECT_EQ(BoundsText([&] { s.ReplaceChars(FN_NPOS, 1, "x", 1); }),
              "[NPOSINDEX] The value FN_NPOS cannot be used as an index.");
    // The low 32 bits of this position are all zero. Cutting it down to 32 bits before the check
    // would turn it into position 0 and empty the string, so the full value has to be tested
    // first.
    EXPECT_EQ(BoundsText([&] { s.RemoveFrom(std::size_t(1) << 32); }),
              "[NPOSINDEX] The value FN_NPOS cannot be used as an index.");
    EXPECT_EQ(s, "abc");
}

// A cut reallocates only when the unused room exceeds MaxWaste, 15 by default. 63 - 48 = 15 is
// still allowed; 63 - 47 = 16 is not, and the new body gets AdjustCapacity(47) = 47.
TEST(FNCString, ShrinkThresholdDecidesBetweenInPlaceAndReallocation)
{
    FNCString s(FNCapacity(63));
    s.AppendChars('a', 60);
    ASSERT_EQ(s.Capacity(), 63u);
    const char* before = s.Data();
    s.Remove(0, 12);  // 48 left, waste 15: stays
    EXPECT_EQ(s.Capacity(), 63u);
    EXPECT_EQ(s.Data(), before);
    EXPECT_EQ(s.Length(), 48u);
    s.Remove(0, 1);   // 47 left, waste 16: reallocates to the adjusted capacity
    EXPECT_EQ(s.Capacity(), 47u);
    EXPECT_EQ(s.Length(), 47u);
    EXPECT_EQ(s, FNCString('a', 47));
}

// Cutting a string short from a position gives the capacity any other cut
// gives, whatever body the string has underneath.
TEST(FNCString, RemoveFromFollowsTheShrinkRule)
{
    struct Case {
        FNSize capacity, length, pos;
    } cases[] = {
        {8, 8, 4}, {15, 15, 0}, {31, 16, 8}, {31, 20, 16}, {47, 40, 8}, {63, 60, 48}, {63, 60, 47},
        {100, 90, 80}, {479, 479, 0}, {600, 600, 10}, {4111, 4096, 64}, {4111, 4096, 4090},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.capacity << "/" << c.length << " at " << c.pos);
        // Two strings with the same text and capacity: one is cut with RemoveFrom, the other with
        // the general Remove, which serves as the reference. For {63, 60, 48} the waste of 15
        // keeps 63; for {63, 60, 47} it is 16 and the capacity drops to 47.
        FNCString a(FNCapacity(c.capacity)), b(FNCapacity(c.capacity));
        for (FNSize i = 0; i < c.length; ++i) {
            a.AppendChars(char('a' + i % 26), 1);
            b.AppendChars(char('a' + i % 26), 1);
        }
        ASSERT_EQ(a.Capacity(), c.capacity);
        a.RemoveFrom(c.pos);
        b.Remove(c.pos, FN_NPOS);
        EXPECT_EQ(a.Capacity(), b.Capacity());
        EXPECT_EQ(a.Length(), c.pos);
        EXPECT_EQ(a, b);
        a.Append("tail", 4);  // the body still takes text
        EXPECT_EQ(Text(a), Text(b) + "tail");
    }
    // Growing and cutting back in place keeps to the steps as well.
    FNCString s("12345678");
    // Appending makes 16 characters, one more than 15 holds, so the capacity goes to 31. Cutting
    // back to 8 would waste 23, so it returns to 15 in each round.
    for (int i = 0; i < 3; ++i) {
        s.Append("abcdefgh", 8);
        EXPECT_EQ(s.Capacity(), 31u);
        s.RemoveFrom(8);
        EXPECT_EQ(s.Capacity(), 15u);
        EXPECT_EQ(s, "12345678");
    }
}

TEST(FNCString, RepeatedAppendsGrowInSteps)
{
    FNCString s;
    std::vector<FNSize> caps;
    for (int i = 0; i < 40; ++i) {
        s.Append("x", 1);
        // Records a capacity only when it changes. Lengths 1 to 15 fit in 15, 16 to 31 in 31 and
        // 32 to 40 in 47, so three entries are expected.
        if (caps.empty() || caps.back() != s.Capacity())
            caps.push_back(s.Capacity());
    }
    EXPECT_EQ(caps, (std::vector<FNSize>{15, 31, 47}));
    EXPECT_EQ(s, FNCString('x', 40));

    // Longer runs keep the same steps, whatever the block underneath holds.
    FNCString t;
    std::string expect;
    for (int i = 0; i < 300; ++i) {
        const char piece[] = {char('a' + i % 26), char('A' + i % 26), '.'};
        t.Append(piece, 3);
        expect.append(piece, 3);
        ASSERT_EQ(t.Capacity(), FNCString::AdjustCapacity(t.Length())) << i;
    }
    EXPECT_EQ(Text(t), expect);
    // The second holder makes the next append copy the text even if the body has room; otherwise
    // the "!" could reach memory that the copy still uses.
    FNCString shared(t);
    t.Append("!");
    EXPECT_EQ(Text(shared), expect);
    EXPECT_EQ(Text(t), expect + "!");
}

// Text into an empty string: a new body of the adjusted capacity holding
// exactly the text (NULs included), whatever the tunables; nothing at all
// leaves the string sharing the empty representation.
TEST(FNCString, TextAppendedToAnEmptyStringGetsTheAdjustedCapacity)
{
    // The length is given because of the NUL at index 10. Among the lengths tried below, 11 is the
    // first that takes this NUL in, as its last character.
    const std::string text("0123456789\0abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ", 73);
    // The initial sizes shift the steps: with 3, a length of 7 gets 3 + 16 = 19; with 0, a length
    // of 17 gets 32; with 40, the lengths up to 17 all get 40.
    for (const FNSize initial : {FNSize(15), FNSize(3), FNSize(0), FNSize(40)}) {
        const FNSize old = FNCString::InitialCapacity(initial);
        for (const std::size_t n : {std::size_t(1), std::size_t(7), std::size_t(8), std::size_t(11),
                                    std::size_t(15), std::size_t(16), std::size_t(17), std::size_t(73)}) {
            FNCString s;
            s.Append(text.data(), n);
            EXPECT_EQ(Text(s), text.substr(0, n)) << initial << " " << n;
            EXPECT_EQ(s.Capacity(), FNCString::AdjustCapacity(n)) << initial << " " << n;
            EXPECT_EQ(s.Data()[n], '\0');
            EXPECT_FALSE(s.IsSharedNull());
            FNCString copy(s); // a body of its own, shared as any
            s.Append("!");
            EXPECT_EQ(Text(copy), text.substr(0, n));
        }
        FNCString none;
        none.Append(text.data(), 0);
        // A null pointer counts as no text even with a nonzero length, so nothing is read through
        // it.
        none.Append(nullptr, 5);
        EXPECT_TRUE(none.IsSharedNull());
        FNCString::InitialCapacity(old);
    }
}

TEST(FNCString, AppendAndPrependCharacters)
{
    FNCString s("mid");
    s.AppendChars('>', 3).PrependChars('<', 2);
    EXPECT_EQ(s, "<<mid>>>");
    FNCString shared(s);
    shared.PrependChars('#', 1);
    EXPECT_EQ(s, "<<mid>>>");
    EXPECT_EQ(shared, "#<<mid>>>");
    // Growing from 8 to 10 pads with two blanks; a smaller size cuts the text instead.
    s.Resize(10);
    EXPECT_EQ(s, "<<mid>>>  ");
    s.Resize(2);
    EXPECT_EQ(s, "<<");
}

TEST(FNCString, CapacityRequestMovesTheText)
{
    FNCString s("abc");
    FNCString shared(s);
    // A request above the length gives the string its own body of exactly that capacity, not
    // rounded to a step. The other holder stays on the old body.
    EXPECT_EQ(s.Capacity(100), 100u);
    EXPECT_FALSE(s.SharesWith(shared));
    EXPECT_EQ(s, "abc");
    EXPECT_EQ(s.Capacity(2), 100u);  // not above the length: unchanged
}

// Clobber throws the text away and makes room for the requested count. A private body that is
// large enough is reused at the same address, while shared text is left to its other holder.
TEST(FNCString, ClobberReusesAPrivateBlock)
{
    FNCString s(FNCapacity(40));
    s.Append("data");
    const char* p = s.Data();
    s.Clobber(20);
    EXPECT_EQ(s.Data(), p);
    EXPECT_EQ(s.Length(), 0u);
    FNCString t("shared");
    FNCString u(t);
    t.Clobber(5);
    EXPECT_FALSE(t.SharesWith(u));
    EXPECT_EQ(u, "shared");
}

TEST(FNCString, ElementAccessErrors)
{
    FNCString s("abc");
    const FNCString& cs = s;
    // Index 3 is the terminating NUL, which operator[] does not give access to. The const overload
    // is checked separately below, since it is a different function.
    EXPECT_EQ(BoundsText([&] { s[3]; }),
              "[INDEXERR] Illegal Index (3) for collection or string with 3 elements");
    EXPECT_EQ(BoundsText([&] { (void)cs[7]; }),
              "[INDEXERR] Illegal Index (7) for collection or string with 3 elements");
    EXPECT_EQ(BoundsText([&] { s[FN_NPOS]; }),
              "[NPOSINDEX] The value FN_NPOS cannot be used as an index.");
    EXPECT_EQ(cs[2], 'c');
}

TEST(FNCString, SubStrings)
{
    FNCString s("Hello Big World");
    // The stretch would end at 10 + 6 = 16, one past the 15 characters, so it is refused when it
    // is made rather than when it is used.
    EXPECT_EQ(BoundsText([&] { s.MakeSubString(10, 6); }),
              "[SUBSTRING] Illegal substring (10, 6) from 15 element FNCString");
    FNCSubString big = s.SubString("big", 0, FNCString::IgnoreCase);
    ASSERT_FALSE(big.IsNull());
    EXPECT_EQ(big.Start(), 6u);
    big.ToUpper();
    EXPECT_EQ(s, "Hello BIG World");
    // Writing through the view replaces 3 characters by 5 in the string, and the view takes on the
    // new length, so that it covers "Small" afterwards and its own index limit is 5.
    big = "Small";
    EXPECT_EQ(s, "Hello Small World");
    EXPECT_EQ(big.Length(), 5u);
    EXPECT_TRUE(big == "Small");
    EXPECT_EQ(BoundsText([&] { big[5]; }),
              "[INDEXERR] Illegal Index (5) for collection or string with 5 elements");

    FNCSubString none = s.SubString("absent");
    EXPECT_TRUE(none.IsNull());
    // A failed search gives a null view. Assigning to it changes nothing, and it compares equal to
    // empty text and to other null views.
    none = "ignored";
    EXPECT_EQ(s, "Hello Small World");
    EXPECT_TRUE(none == "");
    EXPECT_TRUE(none == FNCString());
    EXPECT_FALSE(none == FNCString("x"));
    EXPECT_TRUE(none == s.SubString("also absent"));
    EXPECT_FALSE(none == big);
    EXPECT_EQ(FNCString(none), "");
    EXPECT_EQ(FNCString(s.MakeSubString(6, 5)), "Small");

    // A stretch assigned from the same string's text.
    s.MakeSubString(0, 5) = s.MakeSubString(12, 5);
    EXPECT_EQ(s, "World Small World");
}

TEST(FNCString, SubStringAssignmentAfterTheStringShrankCannotWritePastIt)
{
    FNCString s("0123456789");
    FNCSubString tail = s.MakeSubString(8, 2);
    s.RemoveFrom(4);
    // The view still starts at 8 while only 4 characters are left, so writing through it throws
    // and leaves the string as it was.
    EXPECT_THROW(tail = "xy", FNBoundsErr);
    EXPECT_EQ(s, "0123");
}

TEST(FNCString, SubStringReadsAfterTheStringShrankStayInsideIt)
{
    FNCString s(std::string(4096, 'a').c_str());
    FNCSubString far = s.MakeSubString(4000, 90);
    FNCSubString across = s.MakeSubString(5, 90);
    s.RemoveFrom(10);  // the block shrinks: the stretches now lie past its end
    // Reads clip the view to the current text instead of throwing: a start of 4000 is beyond the
    // 10 characters left and gives length 0, while a start of 5 leaves 10 - 5 = 5.
    EXPECT_EQ(far.Length(), 0u);
    EXPECT_EQ(across.Length(), 5u) << "only what the string still has";
    const std::string ninety(90, 'a');
    EXPECT_FALSE(far == ninety.c_str());
    EXPECT_FALSE(far == FNCString(ninety.c_str()));
    EXPECT_TRUE(far == "");
    EXPECT_TRUE(across == "aaaaa");
    EXPECT_TRUE(across == FNCString("aaaaa"));
    EXPECT_FALSE(across == s.MakeSubString(0, 10));
    EXPECT_EQ(FNCString(far), "");
    EXPECT_EQ(FNCString(across), "aaaaa");
    // Case conversion keeps to the same clipped range, so just offsets 5 to 9 change.
    across.ToUpper();
    EXPECT_EQ(s, "aaaaaAAAAA");
}

TEST(FNCString, Strip)
{
    FNCString s("  padded  ");
    EXPECT_TRUE(s.Strip(FNCString::Both) == "padded");
    EXPECT_TRUE(s.Strip(FNCString::Leading) == "padded  ");
    EXPECT_TRUE(s.Strip(FNCString::Trailing) == "  padded");
    FNCString only("xxxx");
    FNCSubString rest = only.Strip(FNCString::Both, 'x');
    // When stripping leaves nothing, the result is a null view, not an empty stretch at some
    // position.
    EXPECT_TRUE(rest.IsNull());
    EXPECT_EQ(rest.Length(), 0u);
}

TEST(FNCString, IndexOf)
{
    FNCString s("abcABCabc");
    EXPECT_EQ(s.IndexOf("ABC"), 3u);
    EXPECT_EQ(s.IndexOf("abc", 1), 6u);
    // Ignoring case finds "ABC" at 3, before the exact match at 6. The start at 1 rules out the
    // match at 0 in both searches.
    EXPECT_EQ(s.IndexOf("abc", 1, FNCString::IgnoreCase), 3u);
    EXPECT_EQ(s.IndexOf("", 4), 4u);                 // empty pattern: the start
    EXPECT_EQ(s.IndexOf("bc", 8), FN_NPOS);          // start + length beyond the text
    EXPECT_EQ(s.IndexOf("", 10), FN_NPOS);
    EXPECT_EQ(s.IndexOf("x", FN_NPOS), FN_NPOS);
    EXPECT_EQ(s.IndexOf("abcd"), FN_NPOS);
    EXPECT_EQ(s.IndexOf("c", 8), 8u);
    // A pattern holding a NUL needs the overload that takes its length; as a C string it would end
    // after 'b'. Both matches, at 1 and 4, run across a NUL in the text.
    const char pat[] = {'b', '\0', 'c'};
    FNCString nul("ab\0cb\0c", 7);
    EXPECT_EQ(nul.IndexOf(pat, 3, 0, FNCString::Exact), 1u);
    EXPECT_EQ(nul.IndexOf(pat, 3, 2, FNCString::Exact), 4u);
    EXPECT_EQ(s.FirstIndexOfAny("CB"), 4u);
    EXPECT_EQ(s.FirstIndexOfAny("CB", 2), 4u);
    EXPECT_EQ(s.LastIndexOf('a'), 6u);
    EXPECT_EQ(s.LastIndexOf('z'), FN_NPOS);
}

TEST(FNCString, CompareTable)
{
    const struct {
        const char* a;
        const char* b;
        FNCString::CaseCompare cmp;
        int sign;
    } cases[] = {
        {"abc", "abc", FNCString::Exact, 0},   {"abc", "abd", FNCString::Exact, -1},
        {"abd", "abc", FNCString::Exact, 1},   {"ab", "abc", FNCString::Exact, -1},
        {"abc", "ab", FNCString::Exact, 1},    {"", "", FNCString::Exact, 0},
        {"ABC", "abc", FNCString::Exact, -1},  {"ABC", "abc", FNCString::IgnoreCase, 0},
        {"abC", "ABD", FNCString::IgnoreCase, -1}, {"\xe9", "a", FNCString::Exact, -1},
    };
    // Reduces a result to -1, 0 or 1, as the table states only which side is greater.
    auto sign = [](int v) { return (v > 0) - (v < 0); };
    for (const auto& c : cases) {
        EXPECT_EQ(sign(FNCString(c.a).CompareTo(c.b, c.cmp)), c.sign) << c.a << " / " << c.b;
        // The byte 0xE9 is expected below 'a' in the C string overload, which compares it as a
        // negative char, and above 'a' between two strings, where bytes are compared as unsigned.
        // The two overloads can therefore order the same text differently.
        EXPECT_EQ(sign(FNCString(c.a).CompareTo(FNCString(c.b), c.cmp)),
                  c.cmp == FNCString::Exact && c.a[0] == '\xe9' ? 1 : c.sign)  // memcmp is unsigned
            << c.a << " / " << c.b;
    }
    EXPECT_EQ(FNCString("ab\0c", 4).CompareTo("ab"), 1);
}

TEST(FNCString, Equality)
{
    EXPECT_TRUE(FNCString("abc") == "abc");
    EXPECT_FALSE(FNCString("abc") == "ab");
    EXPECT_FALSE(FNCString("ab") == "abc");
    // The lengths differ, 3 against 2, although both read the same up to the first NUL.
    EXPECT_FALSE(FNCString("ab\0", 3) == "ab");
    EXPECT_TRUE(FNCString("ab\0c", 4) == FNCString("ab\0c", 4));
    EXPECT_FALSE(FNCString("ab\0c", 4) == FNCString("ab\0d", 4));
    EXPECT_TRUE(FNCString() == "");
    EXPECT_TRUE(FNCString().IsNull());
}

TEST(FNCString, HashValues)
{
    // h = length, then each word (native order) as h = rotl(h, 5) ^ word.
    FNCString four("abcd");
    // The expected word 0x64636261 is "abcd" read on a little-endian machine. The rotation of 4 by
    // 5 bits loses nothing, so a plain shift to 128 is enough here.
    EXPECT_EQ(four.Hash(), (4u << 5) ^ 0x64636261u);
    FNCString six("abcdef");
    const unsigned h1 = (6u << 5) ^ 0x64636261u;
    // The two left-over bytes are packed with the earlier one on top, 'e' << 8 | 'f' = 0x6566,
    // unlike the full word, which is taken in memory order.
    const unsigned h2 = ((h1 << 5) | (h1 >> 27)) ^ ((0x65u << 8) | 0x66u);
    EXPECT_EQ(six.Hash(), h2);
    // Trailing bytes above 127 are sign-extended.
    FNCString high("\x80");
    EXPECT_EQ(high.Hash(), (1u << 5) ^ 0xFFFFFF80u);
    // Texts that are equal when case is ignored must hash alike in the same mode, or a table keyed
    // that way would miss them.
    EXPECT_EQ(FNCString("Mixed").Hash(FNCString::IgnoreCase), FNCString("MIXED").Hash(FNCString::IgnoreCase));
    EXPECT_EQ(FNCString::Hash(four), four.Hash());
}

TEST(FNCString, CaseConversionAndMiscellany)
{
    FNCString s("MiXeD");
    FNCString lower = ToLower(s);
    EXPECT_EQ(lower, "mixed");
    EXPECT_EQ(ToUpper(s), "MIXED");
    EXPECT_EQ(s, "MiXeD");
    EXPECT_TRUE(s.IsAscii());
    EXPECT_FALSE(FNCString("caf\xc3\xa9").IsAscii());
    EXPECT_EQ(FNCString("abc").MbLength(), 3u);
    EXPECT_LT(FNCString("abc").Collate("abd"), 0);
    EXPECT_FALSE(FNCString("abc").CollationKey().IsNull());
    EXPECT_EQ(&FNCString::StreamLocale(std::cout), &LocaleSnapshot::Default());
}

TEST(FNCString, ReadToDelimConsumesAndDropsTheDelimiter)
{
    std::istringstream in("first;second;;" + std::string(100, 'z') + ";tail");
    FNCString s;
    s.ReadToDelim(in, ';');
    EXPECT_EQ(s, "first");
    EXPECT_EQ(in.peek(), 's');
    s.ReadToDelim(in, ';');
    EXPECT_EQ(s, "second");
    // Two delimiters in a row enclose an empty field. The stream stays good, which is how a caller
    // tells an empty field from the end of the input.
    s.ReadToDelim(in, ';');
    EXPECT_EQ(s, "");
    EXPECT_TRUE(in.good());
    s.ReadToDelim(in, ';');
    EXPECT_EQ(s, FNCString('z', 100));
    // The 100 characters do not fit a first buffer of 15, so reading has to grow it; the final
    // capacity is 15 + 16 * 6 = 111.
    EXPECT_EQ(s.Capacity(), FNCString::AdjustCapacity(100));
    // The last field ends at the end of the input instead of a delimiter. It still counts as a
    // successful read, or the last field would be lost in a read loop.
    s.ReadToDelim(in, ';');
    EXPECT_EQ(s, "tail");
    EXPECT_FALSE(in.fail());
    // At the end: empty, and the stream says so, so read loops end.
    s.ReadToDelim(in, ';');
    EXPECT_EQ(s, "");
    EXPECT_TRUE(in.fail());
}

TEST(FNCString, ReadLineLoopEnds)
{
    std::istringstream in("  one\ntwo  \n\n   three");
    std::vector<std::string> lines;
    FNCString s;
    // Leading white space is skipped, newlines included, so the blank line disappears and "three"
    // loses its indent. Trailing blanks belong to the line and are kept, as in "two  ".
    while (s.ReadLine(in))
        lines.push_back(Text(s));
    EXPECT_EQ(lines, (std::vector<std::string>{"one", "two  ", "three"}));

    std::istringstream raw(std::string("a\0b\0", 4));
    s.ReadString(raw);
    EXPECT_EQ(s, "a");
    s.ReadString(raw);
    EXPECT_EQ(s, "b");
}

TEST(FNCString, ReadTokenHonoursWidthAndStopsAtWhiteSpace)
{
    std::istringstream in("  alpha\tbeta gammadelta");
    FNCString s;
    in >> s;
    EXPECT_EQ(s, "alpha");
    EXPECT_EQ(in.peek(), '\t');
    in >> s;
    EXPECT_EQ(s, "beta");
    // The width limits the next token to 5 characters, and the read resets it to 0. The rest of
    // the word stays in the stream and comes back as the next token.
    in.width(5);
    in >> s;
    EXPECT_EQ(s, "gamma");
    EXPECT_EQ(in.width(), 0);
    in >> s;
    EXPECT_EQ(s, "delta");
    std::vector<std::string> rest;
    while (in >> s)
        rest.push_back(Text(s));
    EXPECT_TRUE(rest.empty());

    std::istringstream longer(std::string(40, 'k'));
    longer >> s;
    EXPECT_EQ(s, FNCString('k', 40));
}

// With an initial capacity of 0, a reader that sized its first buffer by the tunable alone would
// have no room to read into and could not make progress.
TEST(FNCString, ReadersWorkWithAZeroInitialCapacity)
{
    const FNSize old = FNCString::InitialCapacity(0);
    std::istringstream in("token line\nrest");
    FNCString a, b, c;
    in >> a;
    b.ReadLine(in);
    c.ReadFile(in);
    FNCString::InitialCapacity(old);
    EXPECT_EQ(a, "token");
    EXPECT_EQ(b, "line");
    EXPECT_EQ(c, "rest");
    std::istringstream empty("");
    FNCString d;
    // Empty input with the same setting: the result must still be a usable empty string with a
    // terminator.
    FNCString::InitialCapacity(0);
    d.ReadFile(empty);
    FNCString::InitialCapacity(old);
    EXPECT_TRUE(d.IsNull());
    EXPECT_STREQ(d.Data(), "");
}

TEST(FNCString, ReadFileReadsEverything)
{
    std::string big;
    for (int i = 0; i < 5000; ++i)
        big += char('a' + i % 26);
    // A NUL in the middle shows that reading goes on to the end of the stream and not to the end
    // of a C string.
    big[100] = '\0';
    std::istringstream in(big);
    FNCString s;
    s.ReadFile(in);
    EXPECT_EQ(Text(s), big);
    // Whatever buffer was used while reading, the room left over afterwards has to stay within the
    // limit that cuts follow.
    EXPECT_LE(s.Capacity() - s.Length(), FNCString::MaxWaste());
    EXPECT_FALSE(in.bad());
}

TEST(FNCString, OutputPadding)
{
    const struct {
        int width;
        bool left;
        const char* out;
    } cases[] = {{8, false, ".....abc|"}, {8, true, "abc.....|"}, {2, false, "abc|"}, {0, false, "abc|"}};
    for (const auto& c : cases) {
        std::ostringstream os;
        os.fill('.');
        if (c.left)
            os << std::left;
        os.width(c.width);
        os << FNCString("abc");
        // Output uses the width once and resets it; otherwise the "|" that follows would be padded
        // too. A width of 2 below the length of 3 adds nothing and cuts nothing.
        EXPECT_EQ(os.width(), 0);
        os << "|";
        EXPECT_EQ(os.str(), c.out) << c.width;
    }
    std::ostringstream os;
    os << FNCString("a\0b", 3);
    EXPECT_EQ(os.str(), std::string("a\0b", 3));
}

TEST(FNCString, CopiesAcrossThreadsKeepCountsRight)
{
    FNCString shared("a text shared by all threads");
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&shared] {
            for (int i = 0; i < 20000; ++i) {
                FNCString copy(shared);
                FNCString other;
                other = copy;
                FNCString empty;
                FNCString emptyCopy(empty);
                other = empty;   // counted text given up for the empty one
                empty = copy;    // and the other way round
                FNCString moved(std::move(copy));
            }
        });
    for (auto& t : threads)
        t.join();
    FNCString last(shared);
    // Both strings hold the same body here, so this append must copy. If the threads had left the
    // count too low, it could write into the text that the first string still uses.
    last.Append("!");
    EXPECT_EQ(shared, "a text shared by all threads");
}

// Bodies of every size may be let go on another thread than the one that made
// them, and outlive it; a string a thread lets go at its very end, after its
// cache is gone, still goes back to the heap (the sanitizers see the rest).
TEST(FNCString, BodiesCrossThreadsAndOutliveTheirThread)
{
    auto makeAll = [] {
        std::vector<FNCString> made;
        // Makes 100 strings of lengths 1, 8, 15 up to 694. Growing them one character at a time
        // also takes up and lets go bodies of the sizes in between.
        for (int n = 1; n < 700; n += 7) {
            FNCString s;
            while (s.Length() < FNSize(n))
                s.AppendChars(char('a' + n % 26), 1);
            made.push_back(s);
        }
        return made;
    };
    auto check = [](const std::vector<FNCString>& strings) {
        for (std::size_t i = 0; i < strings.size(); ++i) {
            // Works the length out again from the index, as the strings were made in steps of 7
            // from 1.
            const int n = 1 + 7 * int(i);
            if (strings[i] != FNCString(char('a' + n % 26), std::size_t(n)))
                return false;
        }
        return true;
    };
    for (int round = 0; round < 3; ++round) {
        std::vector<FNCString> handed = std::async(std::launch::async, makeAll).get();
        ASSERT_TRUE(check(handed));
        // Another thread lets this thread's bodies go, makes its own and ends.
        std::thread([&handed, &makeAll, &check] {
            std::vector<FNCString> mine = makeAll();
            // Lets go bodies made on another thread while this thread holds its own, which are
            // checked right after for damage.
            handed.clear();
            EXPECT_TRUE(check(mine));
        }).join();
        std::vector<FNCString> again = makeAll();
        EXPECT_TRUE(check(again));
    }

    // Thread-local objects are destroyed in the reverse order of their construction, which is why
    // the string has to exist before the first body is let go on this thread.
    std::thread([] {
        // Made before the first body is let go, so destroyed after the cache.
        thread_local FNCString last;
        last = FNCString("a text let go at the thread's end");
        FNCString first("its body goes to the cache");
    }).join();
}

} // namespace

/*
 * Library messages are followed from their table through formatting into exception objects, then
 * through throwing, catching and the default handler. A message is a format text with a domain and
 * an id; FormatLibraryMessage fills it into a bounded buffer, and the exception types carry either
 * such a text or a shared static one. The handler test changes process-wide state and puts it back
 * at its end. The last test covers how string buffers grow and the overflow error at the limit.
 */
#include "foundation/FNCString.h"
#include "foundation/FNBufferGrowth.h"
#include "foundation/FNxmsg.h"
#include "foundation/LibraryMessage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

namespace {

TEST(LibraryMessage, TableHoldsEveryMessageOnce)
{
    auto table = LibraryMessageTable();
    ASSERT_EQ(table.size(), 34u);
    // The key is the pair of domain and id, so two domains may use the same number; emplace
    // reports false for a repeated pair.
    std::set<std::pair<std::string, unsigned>> ids;
    for (const auto& m : table) {
        EXPECT_TRUE(ids.emplace(m.domain, m.id).second) << m.text;
        EXPECT_EQ(m.text[0], '[');
    }
    EXPECT_STREQ(FNLibMsg::AllocOut()->domain, "fnlib7.0");
    EXPECT_EQ(FNLibMsg::CrAbsS()->id, 0x2016u);
    EXPECT_STREQ(FNCoreMsg::Eof()->domain, "fncore7.0");
    EXPECT_EQ(FNCoreMsg::SynStream()->id, 0x100Au);
    // Text on a table entry is the raw format, with its placeholders still unfilled.
    EXPECT_STREQ(FNCoreMsg::Ovflow()->Text(), "[OVFLOW] Overflow error -> \"%.*s\" <- (%u max characters)");
}

TEST(LibraryMessage, FormattingFillsPlaceholdersAndCutsLongTexts)
{
    EXPECT_STREQ(FormatLibraryMessage(FNLibMsg::IndexErr(), 5u, 3u).Text(),
                 "[INDEXERR] Illegal Index (5) for collection or string with 3 elements");
    EXPECT_STREQ(FormatLibraryMessage(FNCoreMsg::SynStream(), "number", "\"x").Text(),
                 "[SYNSTREAM] Syntax error in input stream: expected number, got \"x");
    const std::string huge(2000, 'f');
    LibraryMessageText t = FormatLibraryMessage(FNCoreMsg::OpErr(), huge.c_str());
    // One byte of the buffer stays reserved for the closing NUL, so the 2000 characters are cut
    // rather than refused.
    EXPECT_EQ(std::strlen(t.Text()), LibraryMessageText::kBufferSize - 1);
    EXPECT_EQ(std::string(t.Text()).substr(0, 29), "[OPERR] Could not open file f");

    LibraryMessageText copy(t);
    LibraryMessageText other("x");
    other = copy;
    // Assigning an object to itself must keep its text; the differing pointers below show that the
    // copies have their own buffers.
    other = other;
    EXPECT_STREQ(other.Text(), t.Text());
    EXPECT_NE(other.Text(), t.Text());
}

TEST(FNxmsg, OwnedTextsAreCopiedAndStaticOnesShared)
{
    FNxalloc a(128);
    FNxalloc b(a);
    EXPECT_EQ(a.Text(), b.Text());
    EXPECT_EQ(a.Text(), FNCoreMsg::NoMem()->Text());
    EXPECT_EQ(b.RequestedSize(), 128u);

    FNBoundsErr e(FormatLibraryMessage(FNLibMsg::IndexErr(), 1u, 0u));
    FNBoundsErr f(e);
    EXPECT_STREQ(e.Text(), f.Text());
    EXPECT_NE(e.Text(), f.Text());
    FNxmsg g("plain");
    g = e;
    EXPECT_STREQ(g.Text(), e.Text());
    // g held its own copy until here and must switch to sharing a pointer.
    g = a;  // now shares the static text
    EXPECT_EQ(g.Text(), a.Text());
}

// Handlers are tried from top to bottom, so the FNxmsg base has to come last; placed first, it
// would also take an FNBoundsErr and answer "xmsg".
template <class Thrown>
std::string CaughtAs(const Thrown& e)
{
    try {
        LibraryThrow(e);
    } catch (const FNBoundsErr&) {
        return "bounds";
    } catch (const FNInternalErr&) {
        return "internal";
    } catch (const FNFileErr&) {
        return "file";
    } catch (const FNStreamErr&) {
        return "stream";
    } catch (const FNExternalErr&) {
        return "external";
    } catch (const FNxalloc&) {
        return "alloc";
    } catch (const FNxmsg&) {
        return "xmsg";
    }
    return "none";
}

TEST(FNxmsg, CatchHierarchy)
{
    std::istringstream stream;
    EXPECT_EQ(CaughtAs(FNBoundsErr("b")), "bounds");
    EXPECT_EQ(CaughtAs(FNInternalErr("i")), "internal");
    EXPECT_EQ(CaughtAs(FNFileErr("f", nullptr, 2)), "file");
    EXPECT_EQ(CaughtAs(FNStreamErr("s", stream)), "stream");
    EXPECT_EQ(CaughtAs(FNExternalErr("e")), "external");
    EXPECT_EQ(CaughtAs(FNxalloc(1)), "alloc");
    EXPECT_EQ(CaughtAs(FNxmsg("x")), "xmsg");

    // Caught by a base, the object keeps its class and text.
    try {
        ThrowFNBoundsErr(FNBoundsErr("deep"));
    } catch (const FNxmsg& e) {
        EXPECT_NE(dynamic_cast<const FNBoundsErr*>(&e), nullptr);
        EXPECT_STREQ(e.Text(), "deep");
    }
    EXPECT_THROW(LibraryThrow(FNExternalErr("e")), FNxmsg);
    // The exception must pass the inner handler untouched and reach the outer check, which shows
    // that FNExternalErr is no kind of FNInternalErr.
    EXPECT_THROW(
        {
            try {
                LibraryThrow(FNExternalErr("not internal"));
            } catch (const FNInternalErr&) {
                FAIL() << "FNExternalErr caught as FNInternalErr";
            }
        },
        FNExternalErr);
    // Raise throws the object as FNxmsg.
    try {
        FNBoundsErr("raised").Raise();
    } catch (const FNBoundsErr&) {
        FAIL() << "Raise keeps only the FNxmsg part";
    } catch (const FNxmsg& e) {
        EXPECT_STREQ(e.Text(), "raised");
    }
}

TEST(FNxmsg, IndexErrorsOfTheLibrary)
{
    try {
        FNThrowIndexError(5, 3);
        // Reached only when the call above returns instead of throwing.
        FAIL();
    } catch (const FNBoundsErr& e) {
        EXPECT_STREQ(e.Text(), "[INDEXERR] Illegal Index (5) for collection or string with 3 elements");
    }
    try {
        FNThrowIndexError(FN_NPOS, 3);
        FAIL();
    } catch (const FNBoundsErr& e) {
        EXPECT_STREQ(e.Text(), "[NPOSINDEX] The value FN_NPOS cannot be used as an index.");
    }
}

TEST(FNxmsg, HandlerSetterReturnsThePreviousOne)
{
    // The unary plus turns this captureless lambda into a plain function pointer, which can be
    // compared with the stored handler.
    auto mine = [](const FNxmsg&) {};
    EXPECT_EQ(SetLibraryErrorHandler(mine), &LibraryDefaultErrorHandler);
    EXPECT_EQ(GetLibraryErrorHandler(), +mine);
    // Also restores the default handler for the tests that run later in the process.
    EXPECT_EQ(SetLibraryErrorHandler(&LibraryDefaultErrorHandler), +mine);
}

TEST(FNxmsgDeathTest, DefaultHandlerReportsAndExitsWithStatusOne)
{
    // Runs the child by starting the test program afresh, instead of going on from a fork of a
    // process that may have threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The pattern is anchored at both ends, so the error output must hold these two lines and
    // nothing else.
    EXPECT_EXIT(LibraryDefaultErrorHandler(FNxmsg("[STREAM] Bad input stream")), testing::ExitedWithCode(1),
                "^\\*\\* \\[STREAM\\] Bad input stream\n\\*\\* Processing terminated\\.\n$");
}

TEST(BufferGrowth, AtLeastSixteenThenDoublingUpToTheLimit)
{
    EXPECT_EQ(FNNextBufferSize(0), 16u);
    EXPECT_EQ(FNNextBufferSize(5), 16u);
    EXPECT_EQ(FNNextBufferSize(16), 32u);
    EXPECT_EQ(FNNextBufferSize(100), 200u);
    // Doubling 60 gives 120, which is cut to the limit of 100; doubling 0x80000000 would not fit
    // in 32 bits and ends at FN_MAX_LENGTH.
    EXPECT_EQ(FNNextBufferSize(60, 100), 100u);
    EXPECT_EQ(FNNextBufferSize(0x80000000u), FN_MAX_LENGTH);
    try {
        // The size already equals the limit, so no growth is possible and the call throws; the
        // message quotes 32 of the 40 characters given.
        FNNextBufferSize(100, 100, "0123456789012345678901234567890123456789", 40);
        FAIL();
    } catch (const FNxmsg& e) {
        EXPECT_STREQ(e.Text(),
                     "[OVFLOW] Overflow error -> \"01234567890123456789012345678901\" <- (100 max characters)");
    }
}

} // namespace

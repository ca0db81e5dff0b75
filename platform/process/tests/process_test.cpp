/*
 * Checks the string helpers that turn word lists into the two texts a process start takes, the
 * command line and the environment block. A table pins how lines split, and round trips build a
 * line or a block and take it apart again. No process is started here.
 */
#include "platform/process/Process.h"

#include <gtest/gtest.h>

using hd::process::SplitCommandLine;
using Words = std::vector<std::string>;

TEST(CommandLine, SplitsByTheWindowsRules)
{
    struct Case {
        const char* line;
        Words words;
    };
    // Backslashes are special just before a quote: three and a quote give one backslash and a
    // literal quote, four and a quote give two backslashes and a quote that opens a quoted part.
    const Case cases[] = {
        {"", {}},
        {"   ", {}},
        {"  prog  ", {"prog"}},
        {"prog \"a b c\" d e", {"prog", "a b c", "d", "e"}},
        {"prog \"ab\\\"c\" \"\\\\\" d", {"prog", "ab\"c", "\\", "d"}},
        {"prog a\\\\\\b d\"e f\"g h", {"prog", "a\\\\\\b", "de fg", "h"}},
        {"prog a\\\\\\\"b c d", {"prog", "a\\\"b", "c", "d"}},
        {"prog a\\\\\\\\\"b c\" d e", {"prog", "a\\\\b c", "d", "e"}},
        {"prog a\"b\"\" c d", {"prog", "ab\" c d"}},
        {"prog \"\" x", {"prog", "", "x"}},
        {"prog\ttab\t\targs", {"prog", "tab", "args"}},
        {"prog \"unterminated arg", {"prog", "unterminated arg"}},
        // The program takes no backslash rules and ends at its closing quote.
        {"\"C:\\Program Files\\HelmMsnger.exe\" -m Trap", {"C:\\Program Files\\HelmMsnger.exe", "-m", "Trap"}},
        {"C:\\tools\\x.exe \\\"y", {"C:\\tools\\x.exe", "\"y"}},
        {"\"quoted\"rest next", {"quoted", "rest", "next"}},
        {"-m Trap Str -n login -p pass -s QELM Trap -t someone",
         {"-m", "Trap", "Str", "-n", "login", "-p", "pass", "-s", "QELM", "Trap", "-t", "someone"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SplitCommandLine(c.line), c.words) << c.line;
}

TEST(CommandLine, QuotedWordsComeBackUnchanged)
{
    const Words words = {"", "plain", "a b", "a\"b", "trail\\", "trail\\ space\\", "\\\\\"", "tab\there", "\"\""};
    // An unquoted program name goes first because the first word is split by rules of its own; the
    // quoted words must sit behind it.
    std::string line = "prog";
    for (const auto& w : words)
        line += " " + hd::process::QuoteArgument(w);
    Words expected = {"prog"};
    expected.insert(expected.end(), words.begin(), words.end());
    EXPECT_EQ(SplitCommandLine(line), expected) << line;
    EXPECT_EQ(hd::process::QuoteArgument("plain"), "plain");
    EXPECT_EQ(hd::process::QuoteArgument("a b"), "\"a b\"");
}

TEST(CommandLine, EnvironmentBlocks)
{
    const std::string block = hd::process::MakeEnvironmentBlock({"A=1", "QELMEVSOURCE=zq0", "EMPTY="});
    // The length is spelled out because the text holds NULs: 4 + 17 + 7 bytes for the entries with
    // their ends, and one NUL more to end the block, make 29.
    EXPECT_EQ(block, std::string("A=1\0QELMEVSOURCE=zq0\0EMPTY=\0\0", 29));
    Words out;
    ASSERT_TRUE(hd::process::ParseEnvironmentBlock(block.data(), out));
    EXPECT_EQ(out, (Words{"A=1", "QELMEVSOURCE=zq0", "EMPTY="}));
    const std::string empty = hd::process::MakeEnvironmentBlock({});
    ASSERT_TRUE(hd::process::ParseEnvironmentBlock(empty.data(), out));
    EXPECT_TRUE(out.empty());
    // A block that never ends within the limit is refused.
    std::string huge(2u << 20, 'x');
    // The NULs cut the text into entries of at most 100 bytes, and the closing double NUL comes
    // after 2 MiB, so the total length is tried and not one long entry.
    for (std::size_t i = 100; i < huge.size(); i += 100)
        huge[i] = '\0';
    huge += std::string(2, '\0');
    EXPECT_FALSE(hd::process::ParseEnvironmentBlock(huge.data(), out));
}

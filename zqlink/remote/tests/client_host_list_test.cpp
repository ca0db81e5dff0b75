/*
 * Checks how the client host list and the agent configuration are read, matched and edited. Most
 * tests write a small file into the test home, point an environment variable at it, call the
 * reader and compare the stored result with expected values. The list, the password, the base
 * directory and the environment belong to the whole process, so tests set or clear what they
 * depend on before reading. Parameterised suites cover the two file formats; the single tests
 * cover missing files, default paths, lookup order and removal.
 */
#include "zqlink/remote/ClientHostList.h"

#include "testsupport/TestHome.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

namespace {

struct Expected {
    std::string name;
    int number;
    int flag;
};

void WriteFile(const std::filesystem::path& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// Reads the text the way the program would, through a file named by ZQ410CLNT, and copies the
// resulting global list into plain values. The list stays loaded afterwards, which the
// FindClientHost tests rely on. EXPECT is used because GoogleTest's ASSERT macros need a function
// returning void.
std::vector<Expected> ReadList(const std::string& text)
{
    const auto path = hdtest::TestHome() / "clients.ini";
    WriteFile(path, text);
    setenv("ZQ410CLNT", path.c_str(), 1);
    EXPECT_EQ(ReadClientHostList(), 1);
    std::vector<Expected> out;
    for (const ClientHostEntry& e : GetClientHostList())
        out.push_back({e.name.Data(), e.number, e.flag});
    return out;
}

struct ListCase;
struct ListCase {
    const char* what;
    std::string file;
    std::vector<Expected> entries;
};

// GoogleTest finds this through argument-dependent lookup, so it must stay in the namespace of
// ListCase. It makes a failing parameter print as its label.
void PrintTo(const ListCase& c, std::ostream* os) { *os << c.what; }

class ClientListFile : public ::testing::TestWithParam<ListCase> {};

TEST_P(ClientListFile, ReadsEntries)
{
    const ListCase& c = GetParam();
    std::vector<Expected> got = ReadList(c.file);
    // Stops the test on a size mismatch, since the loop below indexes both vectors with the same
    // counter.
    ASSERT_EQ(got.size(), c.entries.size()) << c.what;
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].name, c.entries[i].name) << c.what;
        EXPECT_EQ(got[i].number, c.entries[i].number) << c.what;
        EXPECT_EQ(got[i].flag, c.entries[i].flag) << c.what;
    }
}

const std::string kLongName(300, 'x');

// White space is dropped even inside a name, so "be ta" becomes "beta", and both # and ! cut off
// the rest of a line. Flags are limited to 0..255: 300 gives 255 and -4 gives 0. For the over-long
// line, 300 - 254 leaves the 46 characters expected as the name.
INSTANTIATE_TEST_SUITE_P(
    Cases, ClientListFile,
    ::testing::Values(
        ListCase{"plain", "alpha|2|4\n", {{"alpha", 2, 4}}},
        ListCase{"blanks and comment", "  be ta | 0 |\t1  # the beta host\n", {{"beta", 0, 1}}},
        ListCase{"bang comment", "gamma|3|2 ! note|9|9\n", {{"gamma", 3, 2}}},
        ListCase{"comment only and blank lines", "# nothing\n   \n\n! again\n", {}},
        ListCase{"fewer than three fields skipped", "alpha\nbeta|1\ngamma|1|2\n", {{"gamma", 1, 2}}},
        ListCase{"last line without line feed", "alpha|0|2\nbeta|1|3", {{"alpha", 0, 2}, {"beta", 1, 3}}},
        ListCase{"CRLF lines", "alpha|0|2\r\nbeta|1|3\r\n", {{"alpha", 0, 2}, {"beta", 1, 3}}},
        ListCase{"flag clamped to a byte", "a|1|300\nb|1|-4\n", {{"a", 1, 255}, {"b", 1, 0}}},
        ListCase{"non-numeric fields read as 0", "a|x|y\n", {{"a", 0, 0}}},
        ListCase{"fourth field ignored", "a|1|2|7\n", {{"a", 1, 2}}},
        // 254 characters per piece: the first piece has no bar, the rest of the
        // line is read as a line of its own.
        ListCase{"over-long line read in pieces", kLongName + "|1|2\nb|0|1\n",
                 {{std::string(46, 'x'), 1, 2}, {"b", 0, 1}}},
        ListCase{"file order kept", "c|0|1\na|0|1\nb|0|1\n", {{"c", 0, 1}, {"a", 0, 1}, {"b", 0, 1}}}));

TEST(ClientList, MissingFileLeavesTheListEmpty)
{
    // Gives the list something to lose: it can only be empty afterwards if the failed read cleared
    // it.
    AddClientHost("stale");
    setenv("ZQ410CLNT", (hdtest::TestHome() / "nope.ini").c_str(), 1);
    EXPECT_EQ(ReadClientHostList(), 0);
    EXPECT_TRUE(GetClientHostList().empty());
}

TEST(ClientList, DefaultFileInTheBaseDirectory)
{
    // ReadList leaves the variable set for the process; it has to go before the default file name
    // is used.
    unsetenv("ZQ410CLNT");
    WriteFile(hdtest::TestHome() / "zqclient.ini", "home|0|2\n");
    ASSERT_EQ(ReadClientHostList(), 1);
    ASSERT_EQ(GetClientHostList().size(), 1u);
    const auto other = hdtest::TestHome() / "agentdir";
    std::filesystem::create_directories(other);
    WriteFile(other / "zqclient.ini", "other|0|2\nmore|0|1\n");
    SetAgentBaseDirectory(other);
    ASSERT_EQ(ReadClientHostList(), 1);
    // Two entries rather than three show that a read replaces the earlier list instead of adding
    // to it.
    EXPECT_EQ(GetClientHostList().size(), 2u);
    SetAgentBaseDirectory({});
}

// Adding keeps duplicates and gives number 0 and flag 4. Removal takes out just the first exact
// match, so dup, other, dup becomes other, dup.
TEST(ClientList, AddAndRemove)
{
    ClearClientHostList();
    EXPECT_EQ(AddClientHost("dup"), 1);
    EXPECT_EQ(AddClientHost("other"), 1);
    EXPECT_EQ(AddClientHost("dup"), 1);
    auto list = GetClientHostList();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].number, 0);
    EXPECT_EQ(list[0].flag, 4);
    EXPECT_EQ(RemoveClientHost("DUP"), 0) << "removal compares exactly";
    EXPECT_EQ(RemoveClientHost("dup"), 1);
    list = GetClientHostList();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_STREQ(list[0].name.Data(), "other");
    EXPECT_STREQ(list[1].name.Data(), "dup");
    EXPECT_EQ(RemoveClientHost("missing"), 0);
}

// An entry matches when its name is a prefix of the host name, with no separator needed: "Alpha"
// admits "ALPHA2". File order decides, so "Alpha" with flag 2 wins over the later, exact
// "alpha.site" with flag 0.
TEST(ClientList, PrefixMatchIgnoresCaseAndTakesTheFirst)
{
    ReadList("Alpha|0|2\nalpha.site|0|0\n");
    ClientHostEntry entry;
    ASSERT_TRUE(FindClientHost("alpha.site", entry));
    EXPECT_STREQ(entry.name.Data(), "Alpha");
    EXPECT_EQ(entry.flag, 2);
    EXPECT_TRUE(FindClientHost("ALPHA2", entry));
    EXPECT_FALSE(FindClientHost("alp", entry)) << "the entry name must fit in the host name";
    EXPECT_FALSE(FindClientHost("beta", entry));
}

TEST(ClientList, EntryWithoutNameAdmitsNoHost)
{
    // "|2|4" or an added empty name would otherwise be a prefix of every host name.
    ReadList("|2|4\nbeta|0|2\n");
    AddClientHost("");
    ClientHostEntry entry;
    EXPECT_FALSE(FindClientHost("alpha.site", entry));
    EXPECT_FALSE(FindClientHost("", entry));
    // The nameless entry comes first in the file, so finding beta shows that it is passed over and
    // does not end the search.
    ASSERT_TRUE(FindClientHost("beta.site", entry));
    EXPECT_STREQ(entry.name.Data(), "beta");
}

struct ConfigCase;
struct ConfigCase {
    const char* what;
    std::string file;
    int result;
    const char* password; // null: none
    const char* note;
};

void PrintTo(const ConfigCase& c, std::ostream* os) { *os << c.what; }

class AgentConfigFile : public ::testing::TestWithParam<ConfigCase> {};

TEST_P(AgentConfigFile, ReadsPassword)
{
    const ConfigCase& c = GetParam();
    // The password outlives each case; without this reset the cases that expect none could see the
    // one before.
    SetAgentPassword(nullptr);
    const auto path = hdtest::TestHome() / "agent.cfg";
    WriteFile(path, c.file);
    setenv("ZQ410CFG", path.c_str(), 1);
    EXPECT_EQ(ReadAgentConfig(), c.result) << c.what;
    FNCString password;
    if (c.password) {
        ASSERT_TRUE(GetAgentPassword(password)) << c.what;
        EXPECT_STREQ(password.Data(), c.password) << c.what;
    } else {
        EXPECT_FALSE(GetAgentPassword(password)) << c.what;
    }
    EXPECT_STREQ(GetAgentConfigNote().Data(), c.note) << c.what;
}

// The second line is the note and the first word of the third is the password. A carriage return
// is dropped from the password but kept in the note, hence "n\r". Without a password the result is
// 0, yet the note is still stored.
INSTANTIATE_TEST_SUITE_P(
    Cases, AgentConfigFile,
    ::testing::Values(ConfigCase{"plain", "head\nnote line\nsecret\n", 1, "secret", "note line"},
                      ConfigCase{"two words", "h\nn\nfirst second\n", 1, "first", "n"},
                      ConfigCase{"no line feed at the end", "h\nn\nlast", 1, "last", "n"},
                      ConfigCase{"carriage return", "h\r\nn\r\npw\r\n", 1, "pw", "n\r"},
                      ConfigCase{"no third line", "h\nn\n", 0, nullptr, "n"},
                      ConfigCase{"empty third line", "h\nn\n\n", 0, nullptr, "n"}));

TEST(AgentConfig, MissingFile)
{
    SetAgentPassword(nullptr);
    setenv("ZQ410CFG", (hdtest::TestHome() / "none.cfg").c_str(), 1);
    EXPECT_EQ(ReadAgentConfig(), 0);
    FNCString password;
    EXPECT_FALSE(GetAgentPassword(password));
}

TEST(StripWhiteSpace, RemovesEverywhere)
{
    // An array rather than a pointer to a literal, because the text is shortened in place.
    char text[] = " a\tb \r\nc  ";
    StripWhiteSpace(text);
    EXPECT_STREQ(text, "abc");
}

} // namespace

/*
 * Checks the parts of the console that turn text into data: status texts into tree states, status
 * messages into pipe bytes and back, and the connect command line into requests. The table tests
 * put the input into the failure message, so a broken row shows itself. The pipe tests start with
 * plain byte buffers and end with a real named pipe, whose server and writer share one thread. The
 * connect tests swap the process-wide resolver for a small table, so that host lookups don't
 * depend on the network.
 */
#include "qelm/ConnectArgs.h"
#include "qelm/NavTree.h"
#include "qelm/StatusPipe.h"

#include "platform/net/Resolver.h"
#include "platform/pipe/NamedPipe.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using namespace qelm;

namespace {

TEST(StatusText, MapsToTreeStatusByVariant)
{
    struct Case {
        const char* text;
        DWORD agent; // failure digit '1'
        DWORD pipe;  // failure digit '2'
    };
    // The first character decides: '0' good, '2' failed, '9' unknown, and other or no text failed.
    // After a '1' the character at index 7 is compared with the caller's failure digit. So
    // "10000002000", with '2' there, is failed for the pipe but only a warning for the agent.
    const Case cases[] = {
        {"00000000000", kStatusGood, kStatusGood},
        {"10000002000", kStatusWarning, kStatusFailed},
        {"10000001000", kStatusFailed, kStatusWarning},
        {"1000000", kStatusWarning, kStatusWarning}, // no character at index 7
        {"1", kStatusWarning, kStatusWarning},
        {"20000000000", kStatusFailed, kStatusFailed},
        {"99999999999", kStatusUnknown, kStatusUnknown},
        {"x", kStatusFailed, kStatusFailed},
        {"", kStatusFailed, kStatusFailed},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(StatusFromText(c.text, kFailDigitAgent), c.agent) << c.text;
        EXPECT_EQ(StatusFromText(c.text, kFailDigitPipe), c.pipe) << c.text;
    }
}

TEST(StatusText, NamesAndPictures)
{
    struct Case {
        DWORD kind, status;
        const char* name;
        int icon;
    };
    // The root folder is named "Root" even with a failed status, so the kind is looked at before
    // the status. A host whose status is 0 reads as "Unknown".
    for (const Case& c : {Case{kKindRootFolder, kStatusFailed, "Root", 4}, Case{kKindHost, kStatusGood, "Good", 0},
                          Case{kKindHost, kStatusWarning, "Warning", 2}, Case{kKindHost, kStatusFailed, "Failed", 3},
                          Case{kKindHost, kStatusUnknown, "Unknown", 1}, Case{kKindHost, 0, "Unknown", 1}}) {
        NavItemRecord r;
        r.kind = c.kind;
        r.status = c.status;
        // No row expects -1, so a picture left unset fails the comparison.
        int icon = -1;
        EXPECT_EQ(StatusName(&r, &icon), c.name);
        EXPECT_EQ(icon, c.icon);
    }
    // The highest byte is the first octet: 0A, 00, 01, 02 give 10, 0, 1, 2.
    EXPECT_EQ(DottedAddress(0x0A000102), "10.0.1.2");
}

TEST(StatusPipeMessage, BuildsAndReadsWithinBounds)
{
    // Four address bytes, twelve characters of text and the closing NUL make the 17 bytes checked
    // next.
    const auto message = BuildStatusPipeMessage(0xC0A80001, " 99999999999");
    ASSERT_EQ(message.size(), 17u); // an empty subsystem name: a blank and the status
    EXPECT_EQ(message[0], 0x01);    // little-endian, first octet in the highest byte
    EXPECT_EQ(message[3], 0xC0);
    DWORD address = 0;
    std::string text;
    ASSERT_TRUE(ParseStatusPipeMessage(message.data(), message.size(), address, text));
    EXPECT_EQ(address, 0xC0A80001u);
    EXPECT_EQ(text, " 99999999999");

    // Four bytes hold an address but no NUL. Five bytes, as in the last of these three buffers,
    // are the shortest message accepted, and its text is empty.
    const BYTE shortOne[] = {1, 2, 3, 4};
    EXPECT_FALSE(ParseStatusPipeMessage(shortOne, sizeof shortOne, address, text));
    const BYTE noNul[] = {1, 2, 3, 4, 'a', 'b'};
    EXPECT_FALSE(ParseStatusPipeMessage(noNul, sizeof noNul, address, text));
    const BYTE empty[] = {1, 2, 3, 4, 0};
    EXPECT_TRUE(ParseStatusPipeMessage(empty, sizeof empty, address, text));
    EXPECT_EQ(text, "");

    // The limit counts the text alone; address and NUL add five bytes. One character more gives an
    // empty buffer instead of a shortened message.
    EXPECT_TRUE(BuildStatusPipeMessage(1, std::string(kStatusPipeMaxText, 'x')).size() == kStatusPipeMaxText + 5);
    EXPECT_TRUE(BuildStatusPipeMessage(1, std::string(kStatusPipeMaxText + 1, 'x')).empty());
}

TEST(StatusPipeMessage, SplitsAtTheLastBlank)
{
    std::string name, status;
    // Subsystem names may hold blanks themselves, so cutting at the first one would leave "Disk"
    // as the name.
    SplitStatusText("Disk Array 1 10000002000", name, status);
    EXPECT_EQ(name, "Disk Array 1");
    EXPECT_EQ(status, "10000002000");
    SplitStatusText("Array 00000000000", name, status);
    EXPECT_EQ(name, "Array");
    // Without a blank the whole text is the name. The status still holds the previous call's
    // digits here, so this also shows that it gets emptied.
    SplitStatusText("NoBlank", name, status);
    EXPECT_EQ(name, "NoBlank");
    EXPECT_EQ(status, "");
}

TEST(StatusPipeMessage, WriterWithoutConsoleDropsTheMessage)
{
    // Needs no server for the pipe to exist at this moment: the writer then reports 0 bytes sent.
    EXPECT_EQ(SendToConsolePipe(0x7F000001, "Array 00000000000"), 0u);
}

TEST(StatusPipeMessage, WriterSendsOneMessagePerConnection)
{
    // Message mode keeps each write apart, so one read gets exactly one message. The server end
    // must exist before the writer runs.
    HANDLE server = CreateNamedPipeA(kStatusPipeName, PIPE_ACCESS_INBOUND, PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE,
                                     1, 1024, 1024, 200, nullptr);
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    // The writer runs before this same thread connects or reads, so a send that waited for either
    // would hang the test. The text has 17 characters, with address and NUL 22 bytes.
    EXPECT_EQ(SendToConsolePipe(0x7F000001, "Array 00000000000"), 5u + 17u);
    ASSERT_TRUE(ConnectNamedPipe(server, nullptr));
    BYTE buffer[1024];
    DWORD read = 0;
    ASSERT_TRUE(ReadFile(server, buffer, sizeof buffer, &read, nullptr));
    DWORD address = 0;
    std::string text;
    ASSERT_TRUE(ParseStatusPipeMessage(buffer, read, address, text));
    EXPECT_EQ(address, 0x7F000001u);
    EXPECT_EQ(text, "Array 00000000000");
    EXPECT_FALSE(ReadFile(server, buffer, sizeof buffer, &read, nullptr)); // the writer closed its end
    CloseHandle(server);
}

class ConnectArgsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto resolver = std::make_shared<hd::net::TableResolver>();
        resolver->AddHost("alpha", "10.0.0.1");
        resolver->AddHost("beta", "10.0.0.2");
        resolver->AddHost("gamma-host", "10.0.0.3");
        // Host lookups go through this shared resolver, so the table has to be in place before a
        // test parses a line.
        hd::net::SetResolver(resolver);
    }
    void TearDown() override { hd::net::SetResolver(nullptr); }
};

TEST_F(ConnectArgsTest, CommandLineGroups)
{
    struct Case {
        const char* line;
        std::vector<ConnectRequest> expected;
    };
    const Case cases[] = {
        {"", {}},
        {"-d", {}},                                    // a switch needs a blank after it
        {"-d ", {}},                                   // and something after the blank
        {"-d alpha", {{"alpha", ""}}},
        {"-D alpha S1", {{"alpha", "S1"}}},            // the switch ignores case
        {"-d alpha S1 -d beta", {{"alpha", "S1"}, {"beta", ""}}},
        {"-d alpha -d beta S2", {{"alpha", ""}, {"beta", "S2"}}},
        {"-x alpha", {}},                              // any other switch stops
        {"-d alpha S1 junk -d beta", {{"alpha", "S1"}}},
        {"-d nowhere S1 -d beta", {}},                 // an unknown host ends the reading
        {"-d alpha  S1", {{"alpha", "S1"}}},           // blanks after a cut are trimmed
        {"-d 10.0.0.2 S9", {{"10.0.0.2", "S9"}}},      // a dotted address found by address
        {"-d gamma-host", {{"gamma-host", ""}}},
    };
    for (const Case& c : cases) {
        const auto got = ParseConnectRequests(c.line);
        // A fatal check, because the loop indexes both lists by the size of the parsed one.
        ASSERT_EQ(got.size(), c.expected.size()) << c.line;
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].host, c.expected[i].host) << c.line;
            EXPECT_EQ(got[i].subsystem, c.expected[i].subsystem) << c.line;
        }
    }
}

} // namespace

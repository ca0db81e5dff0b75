// How the applet host names its system: the Windows Sockets texts, the
// display name of a path text, and host resolution by name and by address.
#include "zqview/HostNames.h"
#include "zqview/ZqviewView.h"

#include "platform/net/Resolver.h"
#include "platform/net/Winsock.h"

#include <gtest/gtest.h>

#include <memory>

using namespace zqview;

TEST(WinsockErrorText, KnownCodesHaveTheirTextsAndOthersShowTheCodeItself)
{
    struct Case {
        int code;
        const char* text;
    };
    const Case cases[] = {
        {10004, "A blocking call was cancelled."},
        {10050, "The network appears to be down."},
        {10093, "Winsock is not initialized."},
        {11001, "Host system not found."},
        {11002, "Non-authoritative host system not found, or server failed."},
        {11003, "A non-recoverable error occurred."},
        {11004, "Valid name, no data record of requested type."},
        // Codes without a text show the code, never the code minus 11001.
        {11005, "Unknown error 0x2AFD was detected."},
        {10060, "Unknown error 0x274C was detected."},
        {0, "Unknown error 0x0 was detected."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WinsockErrorText(c.code), c.text) << c.code;
}

TEST(DisplayName, IsTheHostsLabelAfterTheFirstCommaFollowingFor)
{
    struct Case {
        const char* path;
        const char* display;
    };
    const Case cases[] = {
        {"ZQ410 Storage for zq410-1, zqtest", "zqtest"},
        // Deeper folders do not change which element is taken.
        {"ZQ410 Storage for zq410-1, zqtest, Lab", "zqtest"},
        {"ZQ410 Storage for zq410-1,  zqtest  , Lab, Site", "zqtest"},
        // Without "for ", or without a "," after it, or an empty element: the canonical name.
        {"zqtest", "canonical.example"},
        {"ZQ410 Storage for zq410-1", "canonical.example"},
        {"ZQ410 Storage for zq410-1, , Lab", "canonical.example"},
        {"", "canonical.example"},
        {"Storage, for everyone", "canonical.example"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DisplayNameFromPath(c.path, "canonical.example"), c.display) << c.path;
}

TEST(DisplayName, APathOfAnyLengthIsRead)
{
    const std::string folders(5000, 'f');
    EXPECT_EQ(DisplayNameFromPath("Tool for sub, host, " + folders, "c"), "host");
    const std::string host(3000, 'h');
    EXPECT_EQ(DisplayNameFromPath(folders + " for sub, " + host + ", x", "c"), host);
}

TEST(ControllerName, MatchesTheLabelInAnyCaseWithOrWithoutATrailingColon)
{
    struct Case {
        const char* name;
        const char* label;
        bool match;
    };
    const Case cases[] = {
        {"CTRL0:", "ctrl0", true},   {"ctrl0", "CTRL0", true},    {"CTRL0:", "ctrl0:", true},
        {"CTRL0", "ctrl0:", false},  {"CTRL01:", "ctrl0", false}, {"", "ctrl0", false},
        {":", "", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ControllerNameMatches(c.name, c.label), c.match) << c.name << " / " << c.label;
}

class Resolution : public ::testing::Test {
protected:
    void SetUp() override
    {
        resolver = std::make_shared<hd::net::TableResolver>();
        resolver->AddHost("zqtest", "127.0.0.1");
        resolver->AddHost("twin", "10.1.2.3");
        hd::net::SetResolver(resolver);
    }
    void TearDown() override { hd::net::SetResolver(nullptr); }
    std::shared_ptr<hd::net::TableResolver> resolver;
};

TEST_F(Resolution, ANameAndItsDottedAddressGiveTheSameSystem)
{
    for (const char* host : {"zqtest", "ZQTEST", "127.0.0.1"}) {
        const ResolvedHost r = ResolveHost(host);
        ASSERT_TRUE(r.ok) << host << ": " << r.error;
        EXPECT_EQ(r.canonical, "zqtest") << host;
        EXPECT_EQ(r.dotted, "127.0.0.1") << host;
    }
}

// The console may know a host by an address that has no name: the storage
// window reaches it by that address.
TEST_F(Resolution, AnAddressWithoutANameStandsForItself)
{
    const ResolvedHost r = ResolveHost("192.0.2.7");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.canonical, "192.0.2.7");
    EXPECT_EQ(r.dotted, "192.0.2.7");
}

TEST_F(Resolution, FailuresSayWhichLookupFailedAndWhy)
{
    // The message names the system that was not found.
    EXPECT_EQ(ResolveHost("nosuchhost").error,
              "Unable to connect, call to gethostbyname failed: Host system not found.\n\nSystem: \"nosuchhost\"");
    resolver->FailName("192.0.2.8", WSATRY_AGAIN);
    EXPECT_EQ(ResolveHost("192.0.2.8").error,
              "Unable to connect, call to gethostbyaddr failed: Non-authoritative host system not found, or server "
              "failed.\n\nSystem: \"192.0.2.8\"");
    EXPECT_EQ(ResolveHost("").error,
              "Unable to connect, call to gethostbyname failed: Host system not found.\n\nSystem: \"\"");
    resolver->FailName("flaky", WSATRY_AGAIN);
    EXPECT_EQ(ResolveHost("flaky").error,
              "Unable to connect, call to gethostbyname failed: Non-authoritative host system not found, or server "
              "failed.\n\nSystem: \"flaky\"");
    // The address names a host whose name no longer resolves forwards.
    resolver->FailName("twin", WSANO_RECOVERY);
    EXPECT_EQ(ResolveHost("10.1.2.3").error,
              "Unable to connect, failed to resolve address for system twin (name acquired by gethostbyaddr) via "
              "gethostbyname: A non-recoverable error occurred.");
}

/*
 * Checks the message texts built for socket error codes. A table of cases compares whole messages,
 * and further tests cover the extra text in parentheses, a scan over the range of codes, and how
 * the two status types answer IsCommandError.
 */
#include "zqlink/remote/SocketErrors.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

struct TextCase;
struct TextCase {
    int code;
    const char* text;
};

// GoogleTest finds this overload through the argument's namespace and prints a case as its code.
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.code; }

class WinsockTexts : public ::testing::TestWithParam<TextCase> {};

TEST_P(WinsockTexts, Text)
{
    // Converted to std::string because EXPECT_EQ on two char pointers would compare addresses.
    EXPECT_EQ(std::string(WinsockErrorMessage(GetParam().code).Data()), GetParam().text);
}

// Trailing spaces count, as whole strings are compared. A code without an entry is shown in
// decimal and hexadecimal: 12345 as 0x3039, and -1 as its 32-bit pattern 0xFFFFFFFF.
INSTANTIATE_TEST_SUITE_P(
    Table, WinsockTexts,
    ::testing::Values(TextCase{10004, "WSAEINTR : Interrupted function call. "}, TextCase{10009, "WSAEBADF : "},
                      TextCase{10038, "WSAENOTSOCK : Socket operation on non-socket."},
                      TextCase{10047, "WSAEAFNOSUPPORT : Address family not supported by protocol family. "},
                      TextCase{10048, "WSAEADDRINUSE : Address already in use. "},
                      TextCase{10054, "WSAECONNRESET : Connection reset by peer. "},
                      TextCase{10055, "WSAENOBUFS : No buffer space available."},
                      TextCase{10060, "WSAETIMEDOUT : Connection timed out."},
                      TextCase{10061, "WSAECONNREFUSED : Connection refused. "}, TextCase{10062, "WSAELOOP : "},
                      TextCase{10071, "WSAEREMOTE : "},
                      TextCase{10091, "WSASYSNOTREADY : Network subsystem is unavailable. "},
                      TextCase{10093, "WSANOTINITIALISED : Successful WSAStartup not yet performed."},
                      TextCase{10101, "WSAEDISCON : Graceful shutdown in progress."},
                      TextCase{11001, "WSAHOST_NOT_FOUND : Host not found."},
                      TextCase{11004, "WSANO_DATA : Valid name, no data record of requested type."},
                      TextCase{12345, "Unknown error, value is 12345 (0x3039)."},
                      TextCase{-1, "Unknown error, value is -1 (0xFFFFFFFF)."},
                      TextCase{0, "Unknown error, value is 0 (0x0)."}));

TEST(WinsockTexts, ExtraTextInParentheses)
{
    // The table text ends in a space of its own, hence two spaces before the parenthesis.
    EXPECT_EQ(std::string(WinsockErrorMessage(10054, "connect call error").Data()),
              "WSAECONNRESET : Connection reset by peer.  (connect call error) ");
}

TEST(WinsockTexts, EveryTableCodeHasItsName)
{
    int count = 0;
    for (int code = 10000; code < 11100; ++code) {
        // A null text means that the code has no entry.
        if (const char* text = WinsockErrorText(code)) {
            ++count;
            EXPECT_EQ(std::string(text).find("WSA"), 0u) << code;
            EXPECT_NE(std::string(text).find(" : "), std::string::npos) << code;
            EXPECT_LT(std::string(text).size(), 80u) << code;
        }
    }
    // Adding or removing an entry in this range means changing this number too.
    EXPECT_EQ(count, 51);
}

} // namespace

TEST(SocketStatus, AnswersTheStatusTypeTestTrue)
{
    const MOSocketStatus plain(kMOStatusSocket, 10054);
    const MOSocketStatus noted(kMOStatusSocket, 10061, "connect call error");
    EXPECT_TRUE(plain.IsCommandError());
    EXPECT_TRUE(noted.IsCommandError());
    // Same category and code as `plain`, so the type alone makes the difference.
    EXPECT_FALSE(MOStatus(kMOStatusSocket, 10054).IsCommandError());
}

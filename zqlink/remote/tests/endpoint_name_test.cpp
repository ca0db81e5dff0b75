/*
 * Checks how endpoint text splits into host and port, and how request messages carry object
 * addresses. The message tests build a request from objects, drop its length field and parse the
 * remaining bytes as a receiver would, then compare the addresses and values that come out.
 */
#include "zqlink/model/MOObject.h"
#include "zqlink/remote/MOEndpointName.h"
#include "zqlink/remote/MORequestMessage.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

struct EndpointCase {
    const char* text;
    const char* host;
    std::uint32_t port;
};

void PrintTo(const EndpointCase& c, std::ostream* os)
{
    *os << '"' << c.text << '"';
}

class EndpointText : public ::testing::TestWithParam<EndpointCase> {};

TEST_P(EndpointText, Parts)
{
    const EndpointCase& c = GetParam();
    MOEndpointName name{FNCString(c.text)};
    EXPECT_STREQ(name.GetHost().Data(), c.host);
    EXPECT_EQ(name.GetPort(), c.port);
}

// The host ends at the first colon, and the port is read from the leading digits after it: "12x"
// gives 12, while "b:7" has none and gives 0. Numbers outside the 16-bit port range, such as 70000
// or -5, also give 0 and leave the host intact.
INSTANTIATE_TEST_SUITE_P(Cases, EndpointText,
                         ::testing::Values(EndpointCase{"alpha:1050", "alpha", 1050},
                                           EndpointCase{"alpha.site:4997", "alpha.site", 4997},
                                           EndpointCase{"alpha", "alpha", 0}, EndpointCase{"alpha:", "alpha", 0},
                                           EndpointCase{":80", "", 80}, EndpointCase{"a:b:7", "a", 0},
                                           EndpointCase{"a:12x", "a", 12}, EndpointCase{"a:70000", "a", 0},
                                           EndpointCase{"a:-5", "a", 0},
                                           EndpointCase{"a:99999999999999999999", "a", 0}, EndpointCase{"", "", 0}));

TEST(EndpointName, FromHostAndPort)
{
    MOEndpointName name(FNCString("beta"), 4997);
    EXPECT_STREQ(name.Text().Data(), "beta:4997");
    EXPECT_STREQ(name.GetHost().Data(), "beta");
    EXPECT_EQ(name.GetPort(), 4997u);
}

TEST(RequestFromObjects, AddressedToTheOwner)
{
    const MOObjectAddress agentAddress("CMOSocketAgentServer", "alpha:4997", "CMOSocketAgentServer");
    const MOObjectAddress deviceAddress("CMOSocketPhyDeviceServer", "alpha:4997", "\\\\.\\scsi0:\\chn1tgt3");
    CMOObject agent;
    agent.SetAddress(&agentAddress);
    // The constructor argument makes agent the owner of device, which is where the request takes
    // its target address from; the device's own address becomes the second one.
    CMOObject device(&agent);
    device.SetAddress(&deviceAddress);

    MORequestMessage request(device, 226);
    // The first four bytes are the length field, which the parsing constructor does not expect.
    const std::string body(request.GetBuffer() + 4, request.GetLength() - 4);
    MORequestMessage parsed(body.data(), body.size());
    ASSERT_TRUE(parsed.HeaderIsValid());
    EXPECT_EQ(*parsed.GetTargetAddress(), agentAddress);
    EXPECT_EQ(*parsed.GetSecondAddress(), deviceAddress);

    // With no owner there is nobody to address: the header is still valid, but its target is null.
    CMOObject orphan;
    MORequestMessage lone(orphan, 227);
    const std::string loneBody(lone.GetBuffer() + 4, lone.GetLength() - 4);
    MORequestMessage loneParsed(loneBody.data(), loneBody.size());
    ASSERT_TRUE(loneParsed.HeaderIsValid());
    EXPECT_TRUE(loneParsed.GetTargetAddress()->IsNull());

    MORequestMessage list(device);
    EXPECT_EQ(list.GetLength(), 0u) << "a plain value list has neither length field nor header";
    list.GetOutStream()->Put(static_cast<std::uint32_t>(3));
    // Wrapping the plain list adds the length field and header. The agent is passed as target, the
    // device the list was built for stays the second address, and the value 3 must survive behind
    // them.
    MORequestMessage forward(list, agent, kMOUpdaterChangeNotice);
    const std::string forwardBody(forward.GetBuffer() + 4, forward.GetLength() - 4);
    MORequestMessage forwardParsed(forwardBody.data(), forwardBody.size());
    EXPECT_EQ(*forwardParsed.GetTargetAddress(), agentAddress);
    EXPECT_EQ(*forwardParsed.GetSecondAddress(), deviceAddress);
    std::uint32_t value = 0;
    forwardParsed.GetInStream()->Get(value);
    EXPECT_EQ(value, 3u);
}

} // namespace

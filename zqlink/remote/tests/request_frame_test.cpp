/*
 * Checks the text form in which remote requests, replies, login answers and statuses travel. Most
 * tests fill an MORequestMessage, strip its four prefix bytes with Body and build a second message
 * from the rest, so the writer and reader are checked against each other. Literal header lines and
 * prefix bytes pin the format itself, since a round trip would still pass if both sides changed
 * together. Values are read back in the order they were put. The status tests work on bare text
 * streams, where Saved appends a sentinel that shows where reading stopped.
 */
#include "zqlink/remote/MOLogin.h"
#include "zqlink/remote/MORequestMessage.h"
#include "zqlink/remote/SocketErrors.h"

#include "foundation/PortableStream.h"

#include <gtest/gtest.h>

#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

const MOObjectAddress kTarget("CMOSocketAgentServer", "alpha:4997", "CMOSocketAgentServer");
const MOObjectAddress kSecond("CMOSocketControllerServer", "alpha:4997", "\\\\.\\scsi0:");

// GetLength counts the four prefix bytes, so they come off both the start and the size.
std::string Body(const MORequestMessage& m)
{
    return std::string(m.GetBuffer() + 4, m.GetLength() - 4);
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

MORequestMessage Parse(const MORequestMessage& m)
{
    const std::string body = Body(m);
    return MORequestMessage(body.data(), body.size());
}

TEST(RequestFrame, HeaderLinesInWireOrder)
{
    MORequestMessage m(kTarget, kSecond, kMOAgentOpenSystem);
    const auto lines = Lines(Body(m));
    ASSERT_GE(lines.size(), 7u);
    EXPECT_EQ(lines[0], "0");
    EXPECT_EQ(lines[1], "100");
    EXPECT_EQ(lines[2], "0");
    EXPECT_EQ(lines[3], "1");
    EXPECT_EQ(lines[4], "1");
    // The three parts of kTarget have 20 + 10 + 20 = 50 characters, so the joined form holds two
    // more than the parts themselves.
    EXPECT_EQ(lines[5], "52") << "the target address as one string: its length";
    EXPECT_EQ(lines[6].front(), '"');

    MORequestMessage parsed = Parse(m);
    ASSERT_TRUE(parsed.HeaderIsValid());
    EXPECT_EQ(parsed.GetMethodCode(), 100u);
    EXPECT_EQ(parsed.GetKind(), 1u);
    EXPECT_EQ(*parsed.GetTargetAddress(), kTarget);
    EXPECT_EQ(*parsed.GetSecondAddress(), kSecond);
    EXPECT_LE(parsed.GetUnreadCount(), 1u) << "at most the line end of the last value";
}

// The prefix counts the body without its own four bytes: 300 is 44 + 1 * 256, and 1000 is 232 + 3
// * 256.
TEST(RequestFrame, LengthPrefixLowByteFirst)
{
    struct Case {
        std::size_t body;
        unsigned char bytes[4];
    };
    for (const Case& c : {Case{300, {44, 1, 0, 0}}, Case{201, {201, 0, 0, 0}}, Case{1000, {232, 3, 0, 0}}}) {
        MORequestMessage m(kTarget, kSecond, 201);
        // Pads the body to the exact size two bytes at a time. An odd gap would end at one byte,
        // which no value can fill, so the loop stops at three and "10\n" closes it: a gap of 5
        // goes to 3, then 0.
        while (m.GetLength() - 4 + 2 <= c.body && (c.body - (m.GetLength() - 4)) != 3)
            m.GetOutStream()->Put(static_cast<std::uint32_t>(1)); // "1\n"
        if (m.GetLength() - 4 + 3 == c.body)
            m.GetOutStream()->Put(static_cast<std::uint32_t>(10)); // "10\n"
        ASSERT_EQ(m.GetLength() - 4, c.body);
        m.WriteLengthPrefix();
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(static_cast<unsigned char>(m.GetBuffer()[i]), c.bytes[i]) << c.body << " byte " << i;
    }
}

TEST(RequestFrame, ReplyCarriesTheChallengeAfterTheHeader)
{
    MORequestMessage request(kTarget, kSecond, 206);
    request.GetOutStream()->Put(static_cast<std::int32_t>(5));
    const std::string body = Body(request);
    MOSocket socket;
    // Too large for a signed 32-bit integer, so the challenge has to travel as unsigned to come
    // back equal.
    socket.SetChallenge(3735928559u);
    MORequestMessage served(body.data(), body.size(), &socket);
    ASSERT_TRUE(served.HeaderIsValid());
    std::int32_t argument = 0;
    served.GetInStream()->Get(argument);
    EXPECT_EQ(argument, 5);

    // Turns the served request into its reply: the kind becomes 2 and the method code stays. The
    // argument is read before this, and the status is written after it so that it lands behind the
    // header and the challenge.
    served.ResetRequestBuffer();
    MOStatusHandle status(new MOStatus(kMOStatusAuthorization, 6));
    status.Write(*served.GetOutStream());
    MORequestMessage reply = Parse(served);
    ASSERT_TRUE(reply.HeaderIsValid());
    EXPECT_EQ(reply.GetKind(), 2u);
    EXPECT_EQ(reply.GetMethodCode(), 206u);
    std::uint32_t challenge = 0;
    reply.GetInStream()->Get(challenge);
    EXPECT_EQ(challenge, 3735928559u);
    MOStatusHandle read;
    EXPECT_TRUE(ReadReplyError(reply.GetInStream(), read));
    EXPECT_EQ(read.GetCategory(), 7);
    EXPECT_EQ(read.Get()->GetCode(), 6);
}

TEST(RequestFrame, LoginAnswerReplacesTheEarlierOne)
{
    MORequestMessage m(kTarget, kSecond, 226);
    m.GetOutStream()->Put(static_cast<std::uint32_t>(4));
    const std::size_t at = m.GetLength();
    // The offset is taken after the arguments, so a second write at the same place must drop the
    // earlier answer and keep the 4 in front of it.
    m.WriteLoginAnswerAt(MakeLoginAnswer("first password", 77), at);
    const std::size_t firstLength = m.GetLength();
    const MOLoginAnswer second = MakeLoginAnswer("other", 123456);
    m.WriteLoginAnswerAt(second, at);
    EXPECT_NE(m.GetLength(), at);
    (void)firstLength;

    MORequestMessage parsed = Parse(m);
    std::uint32_t argument = 0;
    parsed.GetInStream()->Get(argument);
    EXPECT_EQ(argument, 4u);
    // An answer is its kind and five words; six values of at least one digit and a line end make
    // 12 bytes.
    EXPECT_GE(parsed.GetUnreadCount(), 12u);
    MOLoginAnswer read;
    // Cleared first, so the 1 expected below can only come from Read.
    read.kind = 0;
    ASSERT_TRUE(read.Read(*parsed.GetInStream()));
    EXPECT_EQ(read.kind, 1u);
    EXPECT_TRUE(read.Matches(second));
    EXPECT_TRUE(parsed.GetInStream()->Eof()) << "nothing of the first answer is left";
}

TEST(RequestFrame, EscapesAndLongAddressesRoundTrip)
{
    std::string every = "a\b\t\n\f\r\\{}\" b\x01\x7f\xe9z";
    // At 300 characters the name cannot fit on one line of 80, so the writer has to fold it and
    // the reader has to join it again.
    std::string longName(300, 'n');
    for (std::size_t i = 0; i < longName.size(); i += 7)
        longName[i] = ' ';
    const MOObjectAddress target("CMOSocketControllerServer", "host:1", every.c_str());
    const MOObjectAddress second("CMOSocketLogDriveServer", "host:1", ("\\\\.\\scsi0:\\" + longName).c_str());
    MORequestMessage m(target, second, 227);
    for (const std::string& line : Lines(Body(m)))
        EXPECT_LE(line.size(), 80u) << line;
    MORequestMessage parsed = Parse(m);
    ASSERT_TRUE(parsed.HeaderIsValid());
    EXPECT_EQ(std::string(parsed.GetTargetAddress()->GetObjectName().Data(),
                          parsed.GetTargetAddress()->GetObjectName().Length()),
              every);
    EXPECT_EQ(*parsed.GetSecondAddress(), second);
    // On the wire the braces become \[ and \], and a blank becomes \x20. The search runs over the
    // raw body, so it also needs this run to be unbroken by a line fold.
    EXPECT_NE(Body(m).find("\\b\\t\\n\\f\\r\\\\\\[\\]\\\"\\x20"), std::string::npos);
}

// Both notices must forward alike: the new header names the updater and method 103, keeps the
// notice's second address, and is followed by just the two values. The framed notice's own header,
// with code 999, must not show up among them.
TEST(RequestFrame, ForwardingCarriesOnlyTheNoticeValues)
{
    const MOObjectAddress updater("CMOSocketUpdaterServer", "client:1050", "alpha");
    // A notice built as a plain value list, and one built as a request.
    MORequestMessage plain(kSecond);
    plain.GetOutStream()->Put(static_cast<std::uint32_t>(7));
    WriteString(*plain.GetOutStream(), FNCString("state"));
    MORequestMessage framed(kTarget, kSecond, 999);
    framed.GetOutStream()->Put(static_cast<std::uint32_t>(7));
    WriteString(*framed.GetOutStream(), FNCString("state"));
    framed.WriteLengthPrefix();

    for (MORequestMessage* notice : {&plain, &framed}) {
        MORequestMessage forward(*notice, updater, kMOUpdaterChangeNotice);
        MORequestMessage parsed = Parse(forward);
        ASSERT_TRUE(parsed.HeaderIsValid());
        EXPECT_EQ(parsed.GetMethodCode(), 103u);
        EXPECT_EQ(*parsed.GetTargetAddress(), updater);
        EXPECT_EQ(*parsed.GetSecondAddress(), kSecond);
        std::uint32_t value = 0;
        FNCString text;
        parsed.GetInStream()->Get(value);
        ReadString(*parsed.GetInStream(), text);
        EXPECT_EQ(value, 7u);
        EXPECT_STREQ(text.Data(), "state");
        EXPECT_TRUE(parsed.GetInStream()->Eof());
    }
}

TEST(RequestFrame, MalformedHeaders)
{
    // In turn: nothing at all, a header that stops after two numbers, a word where a number is
    // due, a string that ends before its stated 5 characters and closing quote, and a stated
    // length far beyond the one character present.
    for (const std::string& body : {std::string(""), std::string("0\n100\n"), std::string("x\n"),
                                   std::string("0\n100\n0\n1\n1\n5\n\"abc\n"),
                                   std::string("0\n100\n0\n1\n1\n999999999\n\"a\"\n0\n\"\"\n")}) {
        MORequestMessage parsed(body.data(), body.size());
        EXPECT_FALSE(parsed.HeaderIsValid()) << body;
    }
}

// Four characters fill a word, the first in the lowest byte: "0123" is 30 31 32 33 in hex and
// gives 0x33323130. Characters 16 to 19 are "0123" again, hence the same words[4]. A short key
// leaves the remaining bytes zero.
TEST(LoginAnswer, PacksTwentyCharactersLowByteFirst)
{
    const MOLoginAnswer a = MOLoginAnswer::FromPasskey("0123456789abcdef0123456789abcdef");
    EXPECT_EQ(a.kind, 1u);
    EXPECT_EQ(a.words[0], 0x33323130u);
    EXPECT_EQ(a.words[4], 0x33323130u);
    const MOLoginAnswer b = MOLoginAnswer::FromPasskey("0123456789abcdef0123ffffffffffff");
    EXPECT_TRUE(a.Matches(b)) << "characters past the 20th do not travel";
    const MOLoginAnswer shortKey = MOLoginAnswer::FromPasskey("ab");
    EXPECT_EQ(shortKey.words[0], 0x6261u);
    EXPECT_EQ(shortKey.words[1], 0u);
    EXPECT_TRUE(MakeLoginAnswer("secret", 0).IsEmpty()) << "a passkey over challenge 0 is empty";
    EXPECT_FALSE(MakeLoginAnswer("secret", 5).IsEmpty());
}

std::string Saved(const MOStatusHandle& h)
{
    std::ostringstream os;
    PortableTextOutStream out(os);
    h.Write(out);
    out.Put(static_cast<std::uint32_t>(4242)); // sentinel
    return os.str();
}

TEST(SocketStatus, MessageAndWireForm)
{
    MOSocketStatus plain(5, 10061);
    EXPECT_STREQ(plain.GetMessage().Data(), "WSAECONNREFUSED : Connection refused. ");
    MOSocketStatusHandle handle(new MOSocketStatus(5, 10054, "connect call error"));
    EXPECT_STREQ(handle.Get()->GetMessage().Data(),
                 "WSAECONNRESET : Connection reset by peer.  (connect call error) ");

    std::istringstream is(Saved(handle));
    PortableTextInStream in(is);
    MOStatusHandle read;
    ASSERT_TRUE(ReadReplyError(&in, read));
    auto* socketStatus = dynamic_cast<MOSocketStatus*>(read.Get());
    ASSERT_NE(socketStatus, nullptr);
    EXPECT_EQ(socketStatus->GetCode(), 10054);
    EXPECT_STREQ(socketStatus->GetExtraText().Data(), "connect call error");
    EXPECT_STREQ(socketStatus->GetMessage().Data(), handle.Get()->GetMessage().Data());
    std::uint32_t sentinel = 0;
    // Reads 4242 only if ReadReplyError consumed exactly the status, extra text included.
    EXPECT_TRUE(in.Get(sentinel));
    EXPECT_EQ(sentinel, 4242u);
}

// The reader picks the type by category, not by the class that was written. A plain category 5
// status must therefore be written with the same values as a socket status, or the reader would
// run into the sentinel.
TEST(SocketStatus, PlainCategoryFiveStatusTravelsAsSocketStatus)
{
    MOStatusHandle handle(new MOStatus(5, 10060));
    std::istringstream is(Saved(handle));
    PortableTextInStream in(is);
    MOStatusHandle read;
    ASSERT_TRUE(ReadReplyError(&in, read));
    EXPECT_NE(dynamic_cast<MOSocketStatus*>(read.Get()), nullptr);
    std::uint32_t sentinel = 0;
    EXPECT_TRUE(in.Get(sentinel));
}

TEST(SocketStatus, ReplyErrorRecord)
{
    {
        std::istringstream is(Saved(MOStatusHandle()));
        PortableTextInStream in(is);
        MOStatusHandle held(new MOStatus(3, 0));
        EXPECT_FALSE(ReadReplyError(&in, held));
        EXPECT_EQ(held.GetCategory(), 3) << "flag 0 leaves the holder as it was";
    }
    {
        std::istringstream is("");
        PortableTextInStream in(is);
        MOStatusHandle held;
        EXPECT_TRUE(ReadReplyError(&in, held));
        EXPECT_EQ(held.GetCategory(), 8) << "a reply that ends where the status is due";
    }
    {
        // The flag announces a status, but the text ends after two more values. A record cut short
        // is reported as category 8, not as a half-filled status.
        std::istringstream is("\\x01\n5\n5\n");
        PortableTextInStream in(is);
        MOStatusHandle held;
        EXPECT_TRUE(ReadReplyError(&in, held));
        EXPECT_EQ(held.GetCategory(), 8);
    }
    // Starts out filled to show the difference from flag 0: without a stream the result is also
    // false, but the holder is emptied.
    MOStatusHandle held(new MOStatus(3, 0));
    EXPECT_FALSE(ReadReplyError(nullptr, held));
    EXPECT_TRUE(held.IsEmpty());
}

// Pins the whole range from 100 to 240, so a code that gains or loses the login requirement fails
// here. From 201 up, the codes that need none are 215, 218 to 221, 227 to 230 and 236 to 240. The
// expected list must stay ascending, because the vectors are compared in order.
TEST(RemoteMethodCodes, LoginTable)
{
    std::vector<std::uint32_t> login;
    for (std::uint32_t code = 100; code <= 240; ++code) {
        if (MethodNeedsLogin(code))
            login.push_back(code);
    }
    std::vector<std::uint32_t> expected = {104, 105};
    for (std::uint32_t c = 201; c <= 214; ++c)
        expected.push_back(c);
    for (std::uint32_t c : {216u, 217u, 222u, 223u, 224u, 225u, 226u, 231u, 232u, 233u, 234u, 235u})
        expected.push_back(c);
    EXPECT_EQ(login, expected);
}

} // namespace

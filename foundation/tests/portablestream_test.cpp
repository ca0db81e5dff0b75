/*
 * The tests fix the text format of the portable streams byte for byte and check that reading
 * undoes writing. A number is written as decimal text on its own line; a string is its length on
 * one line and then a quoted, escaped body that may be wrapped. Output goes through
 * PortableTextOutStream into a string stream or a buffer of limited room, and PortableTextInStream
 * reads it back or is fed handwritten input. Malformed input must set the failed state and leave
 * the target variable as it was. Since values carry no type tag, a reader has to ask for them in
 * the order they were written.
 */
#include "foundation/PortableStream.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

// A read buffer over exactly the given bytes in a heap block of their size,
// so a read past the input would be caught by the address sanitizer.
class ExactBuf : public std::streambuf {
public:
    // Empty input still gets a block of one byte, but the read area set below has length zero, so
    // that byte is not readable.
    explicit ExactBuf(const std::string& s) : data_(new char[s.size() ? s.size() : 1])
    {
        std::memcpy(data_.get(), s.data(), s.size());
        setg(data_.get(), data_.get(), data_.get() + s.size());
    }
    // Counts the bytes not yet consumed, which shows exactly where a reader stopped.
    std::size_t Left() const { return std::size_t(egptr() - gptr()); }

private:
    std::unique_ptr<char[]> data_;
};

// A write buffer that takes only `room` bytes.
class TightBuf : public std::streambuf {
public:
    explicit TightBuf(std::size_t room) : room_(room) {}
    std::string out;

protected:
    // No write area is set up, so characters arrive here one at a time; answering eof tells the
    // stream that the byte was not taken.
    int_type overflow(int_type c) override
    {
        if (c == traits_type::eof() || out.size() >= room_)
            return traits_type::eof();
        out += traits_type::to_char_type(c);
        return c;
    }

private:
    std::size_t room_;
};

// Gives the complete stored form of a string: length line, opening quote, escaped body, closing
// quote and line feed.
std::string Written(const FNCString& s)
{
    std::ostringstream os;
    PortableTextOutStream out(os);
    WriteString(out, s);
    return os.str();
}

std::string AllBytes()
{
    std::string s;
    for (int i = 0; i < 256; ++i)
        s += char(i);
    return s;
}

TEST(PortableTextOutStream, ExactForms)
{
    // The length counts the characters of the text, not of its form: "a b" is stored as 3 although
    // its body takes six characters. Braces become \[ and \], so no raw brace appears in the
    // output. A blank is written as \x20, which keeps it distinct from white space between values.
    const struct {
        std::string text;
        const char* form;
    } cases[] = {
        {"", "0\n\"\"\n"},
        {"abc", "3\n\"abc\"\n"},
        {"a b", "3\n\"a\\x20b\"\n"},
        {"\b\t\n\f\r\"\\{}", "9\n\"\\b\\t\\n\\f\\r\\\"\\\\\\[\\]\"\n"},
        {std::string("\0\x1f\x7f\x80\xff", 5), "5\n\"\\x00\\x1f\\x7f\\x80\\xff\"\n"},
        {"~!#$%&'()*+,-./09:;<=>?@AZ[]^_`az|", "34\n\"~!#$%&'()*+,-./09:;<=>?@AZ[]^_`az|\"\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Written(FNCString(c.text.data(), c.text.size())), c.form) << c.form;

    std::ostringstream os;
    PortableTextOutStream out(os);
    // The 8-bit integer types are written as numbers and char as a character, so overload choice
    // matters here. The smallest 32-bit value is built by subtraction because 2147483648 alone
    // does not fit an int. The float 0.1f must give 0.1, not the longer digits of its value as a
    // double.
    out << std::int8_t(-128) << std::uint8_t(255) << std::int16_t(-32768) << std::uint16_t(65535)
        << std::int32_t(-2147483647 - 1) << std::uint32_t(4294967295u) << 'x' << ' ' << '{' << 1.5 << 0.1f;
    const std::uint8_t bytes[] = {0, 7, 255};
    out.PutBytes(bytes, 3);
    EXPECT_EQ(os.str(), "-128\n255\n-32768\n65535\n-2147483648\n4294967295\nx\n\\x20\n\\[\n1.5\n0.1\n0\n7\n255\n");
}

TEST(PortableTextOutStream, LinesAreWrappedBeforeColumnEighty)
{
    // The lengths lie around the wrap limit, and the fills take one, four and two characters in
    // escaped form, so line breaks meet escapes at different offsets.
    for (std::size_t n : {77u, 78u, 79u, 80u, 200u}) {
        for (const std::string& fill : {std::string("a"), std::string(" "), std::string("\n")}) {
            std::string text;
            while (text.size() < n)
                text += fill;
            const std::string form = Written(FNCString(text.data(), text.size()));
            std::istringstream lines(form);
            std::string line;
            // getline drops the line feed, so 79 is the visible width of a line.
            while (std::getline(lines, line))
                EXPECT_LE(line.size(), 79u) << n << " of '" << fill << "'";
        }
    }
    // Escapes are never split over two lines.
    const std::string form = Written(FNCString(std::string(100, ' ').c_str()));
    // A backslash directly before a line feed would mean that an escape was torn apart; the next
    // two checks look for a break after \x and after \x2.
    EXPECT_EQ(form.find("\\\n"), std::string::npos);
    EXPECT_EQ(form.find("\\x\n"), std::string::npos);
    EXPECT_EQ(form.find("\\x2\n"), std::string::npos);
}

TEST(PortableTextStreams, StringsRoundTrip)
{
    std::vector<std::string> cases = {
        "",
        "a",
        "plain text",
        "\b\t\n\f\r\"\\{}",
        AllBytes(),
        std::string("\0", 1),
        std::string("nul\0inside\0", 11),
        "\\x41 is not an escape here",
        "\\",
        "\"quoted\"",
        "{braces} and [brackets]",
        "caf\xc3\xa9 \xe2\x82\xac",
        "line\r\nbreaks\n",
        std::string(78, 'a'),
        std::string(79, 'a'),
        std::string(80, 'a'),
        std::string(300, '\x01'),
        std::string(77, 'a') + "\t",
        std::string(76, 'a') + " ",
    };
    std::string mixed;
    // 37 is odd and so shares no factor with 256, which makes any 256 steps in a row hit every
    // byte value once: 0, 37, 74 and so on, with step 7 giving 259 - 256 = 3.
    for (int i = 0; i < 5000; ++i)
        mixed += char((i * 37) % 256);
    cases.push_back(mixed);
    // The longest length the reader accepts, filled with a character that doubles in size when
    // escaped.
    cases.push_back(std::string(PortableTextInStream::kMaxStringLength, '}'));

    for (const auto& text : cases) {
        std::stringstream ss;
        PortableTextOutStream out(ss);
        out.PutString(text.data(), text.size());
        // A number after the string shows that the reader stopped at the right place; leftover
        // string bytes would spoil it.
        out << std::int32_t(42);
        ASSERT_TRUE(out.Good());
        PortableTextInStream in(ss);
        // Starts with other text, so that the empty case proves the old content is replaced.
        FNCString back("previous");
        std::int32_t after = 0;
        ReadString(in, back);
        in >> after;
        ASSERT_TRUE(in.Good()) << text.size();
        EXPECT_EQ(std::string(back.Data(), back.Length()), text);
        EXPECT_EQ(after, 42);
        EXPECT_TRUE(in.Eof());
    }
}

TEST(PortableTextStreams, NumbersCharactersAndBytesRoundTrip)
{
    std::stringstream ss;
    PortableTextOutStream out(ss);
    const std::int8_t i8[] = {-128, -1, 0, 127};
    const std::uint8_t u8[] = {0, 128, 255};
    const std::int16_t i16[] = {-32768, -1, 0, 32767};
    const std::uint16_t u16[] = {0, 65535};
    const std::int32_t i32[] = {std::numeric_limits<std::int32_t>::min(), -1, 0, 2147483647};
    const std::uint32_t u32[] = {0, 1, 4294967295u};
    // Holds both zeros, the smallest denormal, the largest finite value and infinity; NaN is
    // handled apart because it compares unequal to itself.
    const double dbl[] = {0.0, -0.0, 0.1, -1e300, 5e-324, std::numeric_limits<double>::max(),
                          std::numeric_limits<double>::infinity()};
    const float flt[] = {0.0f, 3.14159f, -1e-45f, std::numeric_limits<float>::max()};
    for (auto v : i8) out << v;
    for (auto v : u8) out << v;
    for (auto v : i16) out << v;
    for (auto v : u16) out << v;
    for (auto v : i32) out << v;
    for (auto v : u32) out << v;
    for (auto v : dbl) out << v;
    for (auto v : flt) out << v;
    out << std::numeric_limits<double>::quiet_NaN();
    const std::string bytes = AllBytes();
    for (char c : bytes)
        out << c;
    out.PutBytes(bytes.data(), bytes.size());
    ASSERT_TRUE(out.Good());

    PortableTextInStream in(ss);
    // The variables start at 1, so a read that stored nothing would show up at the zeros.
    for (auto v : i8) { std::int8_t r = 1; in >> r; EXPECT_EQ(r, v); }
    for (auto v : u8) { std::uint8_t r = 1; in >> r; EXPECT_EQ(r, v); }
    for (auto v : i16) { std::int16_t r = 1; in >> r; EXPECT_EQ(r, v); }
    for (auto v : u16) { std::uint16_t r = 1; in >> r; EXPECT_EQ(r, v); }
    for (auto v : i32) { std::int32_t r = 1; in >> r; EXPECT_EQ(r, v); }
    for (auto v : u32) { std::uint32_t r = 1; in >> r; EXPECT_EQ(r, v); }
    for (auto v : dbl) {
        double r = 1;
        in >> r;
        EXPECT_EQ(r, v);
        // 0.0 and -0.0 compare equal, so the sign needs its own check.
        EXPECT_EQ(std::signbit(r), std::signbit(v));
    }
    for (auto v : flt) { float r = 1; in >> r; EXPECT_EQ(r, v); }
    double nan = 0;
    in >> nan;
    EXPECT_TRUE(std::isnan(nan));
    // Line feeds, blanks and NUL are among these characters; they survive because they were
    // written as escapes and not as raw white space.
    for (char c : bytes) {
        char r = 0;
        in >> r;
        EXPECT_EQ(r, c) << int(static_cast<unsigned char>(c));
    }
    // GetBytes fills a raw block, so the string must have its full size beforehand.
    std::string back(bytes.size(), '\0');
    in.GetBytes(back.data(), back.size());
    EXPECT_EQ(back, bytes);
    ASSERT_TRUE(in.Good());
    EXPECT_TRUE(in.Eof());
}

TEST(PortableTextInStream, ReadsWrappedTextAndTolerantWhiteSpace)
{
    // Blank lines and a carriage return may stand before the quote, and raw line feeds inside the
    // quotes are skipped. The body is thus ab, cd, an escaped blank and e, which makes the six
    // characters announced.
    ExactBuf buf("  6\r\n\n\"ab\ncd\n\n\\x20\ne\"\n-5");
    PortableTextInStream in(&buf);
    FNCString s;
    std::int32_t n = 0;
    in >> s >> n;
    ASSERT_TRUE(in.Good());
    EXPECT_EQ(s, "abcd e");
    EXPECT_EQ(n, -5);
    EXPECT_TRUE(in.Eof());
}

enum class Kind { I8, U8, I32, U32, F64, Char, Str, Bytes2 };

TEST(PortableTextInStream, MalformedValuesFailAndStoreNothing)
{
    // Many numbers lie just outside their type: 2147483648 is one above the signed 32-bit maximum
    // and -129 one below the signed 8-bit minimum. Others begin well and end badly, such as 12x,
    // so a valid prefix must not be accepted.
    const struct {
        Kind kind;
        std::string input;
    } cases[] = {
        {Kind::I32, ""},
        {Kind::I32, "   \n"},
        {Kind::I32, "abc\n"},
        {Kind::I32, "1.5\n"},
        {Kind::I32, "12x\n"},
        {Kind::I32, "+1\n"},
        {Kind::I32, "2147483648\n"},
        {Kind::I32, std::string(100, '1') + "\n"},
        {Kind::U32, "-1\n"},
        {Kind::U32, "4294967296\n"},
        {Kind::I8, "128\n"},
        {Kind::I8, "-129\n"},
        {Kind::U8, "256\n"},
        {Kind::F64, "1e\n"},
        {Kind::F64, "one\n"},
        {Kind::F64, "0x10\n"},
        {Kind::Char, ""},
        {Kind::Char, "\\q\n"},
        {Kind::Char, "\\x4"},
        {Kind::Char, "\\xg0\n"},
        {Kind::Char, "\x01\n"},
        {Kind::Str, "3\n\"ab\"\n"},          // shorter than its length
        {Kind::Str, "1\n\"ab\"\n"},          // longer than its length
        {Kind::Str, "2\n\"ab"},              // no closing quote
        {Kind::Str, "2\nab\"\n"},            // no opening quote
        {Kind::Str, "2\n\"a\\q\"\n"},        // unknown escape
        {Kind::Str, "2\n\"a\\x4\"\n"},       // short hex escape
        {Kind::Str, "2\n\"a\\"},             // escape cut off
        {Kind::Str, "2\n\"a\x01\"\n"},       // raw control character
        {Kind::Str, "2\n\"a\\\nb\"\n"},      // escape split by a line feed
        {Kind::Str, "-1\n\"\"\n"},
        {Kind::Str, "x\n\"\"\n"},
        {Kind::Str, "1048577\n\"" + std::string(1048577, 'a') + "\"\n"},  // over the cap
        {Kind::Str, "4294967295\n\"a"},
        {Kind::Bytes2, "1\n"},
        {Kind::Bytes2, "1\n300\n"},
        {Kind::Bytes2, "1\n-129\n"},
    };
    for (const auto& c : cases) {
        // Several inputs end in the middle of a value, which is where a reader could run past the
        // block.
        ExactBuf buf(c.input);
        PortableTextInStream in(&buf);
        bool unchanged = false;
        switch (c.kind) {
        case Kind::I8: { std::int8_t v = 9; in >> v; unchanged = v == 9; break; }
        case Kind::U8: { std::uint8_t v = 9; in >> v; unchanged = v == 9; break; }
        case Kind::I32: { std::int32_t v = 9; in >> v; unchanged = v == 9; break; }
        case Kind::U32: { std::uint32_t v = 9; in >> v; unchanged = v == 9; break; }
        case Kind::F64: { double v = 9; in >> v; unchanged = v == 9; break; }
        case Kind::Char: { char v = '9'; in >> v; unchanged = v == '9'; break; }
        case Kind::Str: { FNCString v("keep"); in >> v; unchanged = v == "keep"; break; }
        // In "1, 300" the first byte is valid, yet v[0] must stay 9, so nothing may be stored
        // until both bytes have been read.
        case Kind::Bytes2: { unsigned char v[2] = {9, 9}; in.GetBytes(v, 2); unchanged = v[0] == 9 && v[1] == 9; break; }
        }
        // One input is over a million characters long, so failure messages show just its start.
        const std::string shown = c.input.substr(0, 40);
        EXPECT_TRUE(in.Fail()) << shown;
        EXPECT_TRUE(unchanged) << shown;
        // A failed stream stays failed.
        std::int32_t later = 5;
        in >> later;
        EXPECT_TRUE(in.Fail());
        EXPECT_EQ(later, 5);
    }
}

TEST(PortableTextInStream, StopsAtTheEndOfItsValue)
{
    ExactBuf buf("12\n3\n\"abc\"\nrest");
    PortableTextInStream in(&buf);
    std::uint16_t n = 0;
    in >> n;
    EXPECT_EQ(n, 12u);
    FNCString s;
    in >> s;
    EXPECT_EQ(s, "abc");
    // Reading a string ends at its closing quote, and even the line feed after it stays in the
    // buffer.
    EXPECT_EQ(buf.Left(), 5u);  // "\nrest"
    EXPECT_FALSE(in.Eof());
}

TEST(PortableTextInStream, FailureReachesTheIstream)
{
    std::istringstream is("oops\n");
    PortableTextInStream in(is);
    std::int32_t v;
    in >> v;
    EXPECT_TRUE(in.Fail());
    EXPECT_TRUE(is.fail());
    // Clear is the way out of the failed state, which otherwise persists from one read to the
    // next.
    in.Clear();
    EXPECT_TRUE(in.Good());
}

TEST(PortableTextOutStream, WriteFailureIsReported)
{
    TightBuf tight(10);
    std::ostream os(&tight);
    PortableTextOutStream out(os);
    // The digits and line feed take 6 of the 10 bytes. The string then gets 4 in, its length 23, a
    // line feed and the opening quote, before the buffer refuses more.
    out << std::uint32_t(12345);
    EXPECT_TRUE(out.Good());
    out.PutString("a longer text than fits");
    EXPECT_TRUE(out.Fail());
    EXPECT_TRUE(os.bad());
    out << std::int32_t(1);
    EXPECT_EQ(tight.out.size(), 10u);
    // Without a buffer the stream must report failure from the start, before anything is written.
    PortableTextOutStream none(static_cast<std::streambuf*>(nullptr));
    EXPECT_TRUE(none.Fail());
}

} // namespace

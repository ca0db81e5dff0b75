/*
 * Writes numbers, characters, byte runs and strings as lines of text to a stream buffer and parses
 * the same form back. On the way out, each value is turned into text in memory and passes through
 * one write routine; on the way in, numbers are cut out as tokens and checked, while characters
 * and strings are decoded byte by byte. Both directions work directly on the streambuf and keep
 * their own failed flag, which is mirrored into the iostream when one was given. Once the flag is
 * set, writes do nothing and reads leave their targets alone. Values carry no type mark, so they
 * must be read in the order and with the types they were written.
 */
#include "foundation/PortableStream.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <string>
#include <vector>

namespace {

// Counts the quotes and escapes on the line, but not the line feed itself.
constexpr std::size_t kLineLimit = 79;  // characters on a line before the line feed
constexpr std::size_t kMaxToken = 64;   // longest number text accepted

using Traits = std::char_traits<char>;

bool IsWhite(int c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// The escaped form of one character; returns its length.
std::size_t EscapeChar(char ch, char out[4])
{
    // Unsigned, so that bytes from 0x80 up compare as large values and index the hex table
    // correctly.
    const auto c = static_cast<unsigned char>(ch);
    char e = 0;
    switch (c) {
    case '\b': e = 'b'; break;
    case '\t': e = 't'; break;
    case '\n': e = 'n'; break;
    case '\f': e = 'f'; break;
    case '\r': e = 'r'; break;
    case '"': e = '"'; break;
    case '\\': e = '\\'; break;
    case '{': e = '['; break;
    case '}': e = ']'; break;
    default: break;
    }
    if (e) {
        out[0] = '\\';
        out[1] = e;
        return 2;
    }
    // The blank (0x20) is escaped as well: GetChar skips white space before it reads, so a raw
    // blank would be lost. It is written as \x20, and a byte 0xe9 as \xe9.
    if (c <= 0x20 || c >= 0x7f) {
        static const char hex[] = "0123456789abcdef";
        out[0] = '\\';
        out[1] = 'x';
        out[2] = hex[c >> 4];
        out[3] = hex[c & 15];
        return 4;
    }
    out[0] = ch;
    return 1;
}

int HexValue(int c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    // End of file (a negative value) also lands here, so a cut-off \x escape is refused.
    return -1;
}

} // namespace

// ---- output ---------------------------------------------------------------

PortableTextOutStream::PortableTextOutStream(std::streambuf* buf)
    : buf_(buf), failed_(buf == nullptr)
{
}

// A stream that already has an error or end-of-file bit set starts out failed, and nothing is
// written to it.
PortableTextOutStream::PortableTextOutStream(std::ostream& os)
    : buf_(os.rdbuf()), ios_(&os), failed_(os.rdbuf() == nullptr || !os.good())
{
}

void PortableTextOutStream::SetFailed()
{
    // The flag is set first because setstate throws when the stream has exceptions enabled for
    // badbit.
    failed_ = true;
    if (ios_)
        ios_->setstate(std::ios::badbit);
}

void PortableTextOutStream::Write(const char* p, std::size_t n)
{
    if (failed_)
        return;
    // A short write counts as a failure, although part of the text may already have gone out.
    if (buf_->sputn(p, std::streamsize(n)) != std::streamsize(n))
        SetFailed();
}

void PortableTextOutStream::Number(const char* text, std::size_t n)
{
    // Room for the longest number text plus its line feed; n must not exceed kMaxToken. Joining
    // them first sends the line in a single write.
    char line[kMaxToken + 1];
    std::copy(text, text + n, line);
    line[n] = '\n';
    Write(line, n + 1);
}

template <class T>
PortableTextOutStream& PortableTextOutStream::PutInteger(T v)
{
    // No error check is needed: the widest 32-bit value, "-2147483648", takes 11 characters.
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    Number(buf, std::size_t(r.ptr - buf));
    return *this;
}

template <class T>
PortableTextOutStream& PortableTextOutStream::PutFloat(T v)
{
    char buf[kMaxToken];
    // The shortest text that reads back to the same value.
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    if (r.ec != std::errc()) {
        SetFailed();
        return *this;
    }
    Number(buf, std::size_t(r.ptr - buf));
    return *this;
}

PortableTextOutStream& PortableTextOutStream::Put(std::int8_t v) { return PutInteger(int(v)); }
PortableTextOutStream& PortableTextOutStream::Put(std::uint8_t v) { return PutInteger(unsigned(v)); }
PortableTextOutStream& PortableTextOutStream::Put(std::int16_t v) { return PutInteger(int(v)); }
PortableTextOutStream& PortableTextOutStream::Put(std::uint16_t v) { return PutInteger(unsigned(v)); }
PortableTextOutStream& PortableTextOutStream::Put(std::int32_t v) { return PutInteger(v); }
PortableTextOutStream& PortableTextOutStream::Put(std::uint32_t v) { return PutInteger(v); }
PortableTextOutStream& PortableTextOutStream::Put(float v) { return PutFloat(v); }
PortableTextOutStream& PortableTextOutStream::Put(double v) { return PutFloat(v); }

PortableTextOutStream& PortableTextOutStream::PutChar(char c)
{
    char line[5];
    // At most four characters come back, which leaves room in `line` for the line feed.
    const std::size_t n = EscapeChar(c, line);
    line[n] = '\n';
    Write(line, n + 1);
    return *this;
}

PortableTextOutStream& PortableTextOutStream::PutBytes(const void* p, std::size_t n)
{
    const auto* b = static_cast<const unsigned char*>(p);
    // Bytes go out unsigned, one number to a line, so 0xff becomes "255"; the loop ends at the
    // first failed write.
    for (std::size_t i = 0; i < n && !failed_; ++i)
        Put(std::uint8_t(b[i]));
    return *this;
}

PortableTextOutStream& PortableTextOutStream::PutString(const char* s, std::size_t n)
{
    if (!s)
        n = 0;
    // Checked before the length line goes out, so a refused string leaves no partial output.
    if (n > FN_MAX_LENGTH) {
        SetFailed();
        return *this;
    }
    // The length counts the original characters, without quotes, escapes or wrapping line feeds;
    // GetString checks its decoded text against it.
    Put(std::uint32_t(n));
    std::string out;
    out.reserve(n + n / 8 + 8);
    // The opening quote already takes the first column.
    std::size_t column = 1;
    out += '"';
    for (std::size_t i = 0; i < n; ++i) {
        char e[4];
        const std::size_t w = EscapeChar(s[i], e);
        // The whole escape must fit, so one is never split across lines. With 100 plain letters,
        // 78 follow the quote to fill column 79, and the other 22 go on the next line.
        if (column + w > kLineLimit) {
            out += '\n';
            column = 0;
        }
        out.append(e, w);
        column += w;
    }
    // The closing quote obeys the limit too: after exactly 78 plain letters the column is 79, and
    // the quote moves to a line of its own.
    if (column + 1 > kLineLimit)
        out += '\n';
    out += "\"\n";
    Write(out.data(), out.size());
    return *this;
}

PortableTextOutStream& PortableTextOutStream::PutString(const char* s)
{
    // A null pointer is written as an empty string: the line "0" and then a pair of quotes.
    return PutString(s, s ? Traits::length(s) : 0);
}

PortableTextOutStream& PortableTextOutStream::PutString(const FNCString& s)
{
    return PutString(s.Data(), s.Length());
}

PortableTextOutStream& PortableTextOutStream::Flush()
{
    if (!failed_ && buf_->pubsync() == -1)
        SetFailed();
    return *this;
}

PortableTextOutStream& WriteString(PortableTextOutStream& os, const FNCString& s)
{
    return os.PutString(s);
}

// ---- input ----------------------------------------------------------------

PortableTextInStream::PortableTextInStream(std::streambuf* buf)
    : buf_(buf), failed_(buf == nullptr)
{
}

PortableTextInStream::PortableTextInStream(std::istream& is)
    : buf_(is.rdbuf()), ios_(&is), failed_(is.rdbuf() == nullptr)
{
}

void PortableTextInStream::SetFailed()
{
    // Reads consult this flag; the failbit passes the failure on to the owner of the istream.
    failed_ = true;
    if (ios_)
        ios_->setstate(std::ios::failbit);
}

void PortableTextInStream::SkipWhite()
{
    // sgetc only peeks, so the first character that is not white stays unread. End of file is not
    // white and ends the loop.
    while (IsWhite(buf_->sgetc()))
        buf_->sbumpc();
}

bool PortableTextInStream::Eof()
{
    if (!buf_)
        return true;
    SkipWhite();
    return buf_->sgetc() == Traits::eof();
}

bool PortableTextInStream::Token(char* buf, std::size_t size, std::size_t& n)
{
    SkipWhite();
    n = 0;
    for (;;) {
        const int c = buf_->sgetc();
        // The stopping character stays in the buffer. A quote ends a number too, so a string's
        // length may be followed directly by its opening quote.
        if (c == Traits::eof() || IsWhite(c) || c == '"')
            break;
        if (n == size)
            return false;  // too long for any number
        buf[n++] = Traits::to_char_type(c);
        buf_->sbumpc();
    }
    return n > 0;
}

template <class T>
PortableTextInStream& PortableTextInStream::GetInteger(T& v)
{
    if (failed_)
        return *this;
    char text[kMaxToken];
    std::size_t n;
    // Parsing into a type wider than every supported target lets the range check catch what would
    // otherwise wrap: "300" fails for a uint8_t and "-1" for any unsigned type.
    long long wide = 0;
    if (!Token(text, sizeof text, n)) {
        SetFailed();
        return *this;
    }
    const auto r = std::from_chars(text, text + n, wide);
    // r.ptr must reach the end of the token, so "12abc" is refused rather than read as 12.
    if (r.ec != std::errc() || r.ptr != text + n || wide < std::numeric_limits<T>::min() ||
        wide > std::numeric_limits<T>::max()) {
        SetFailed();
        return *this;
    }
    v = T(wide);
    return *this;
}

template <class T>
PortableTextInStream& PortableTextInStream::GetFloat(T& v)
{
    if (failed_)
        return *this;
    char text[kMaxToken];
    std::size_t n;
    T value{};
    if (!Token(text, sizeof text, n)) {
        SetFailed();
        return *this;
    }
    const auto r = std::from_chars(text, text + n, value);
    // A value outside the type's range, such as "1e999" for a double, fails here as well.
    if (r.ec != std::errc() || r.ptr != text + n) {
        SetFailed();
        return *this;
    }
    v = value;
    return *this;
}

PortableTextInStream& PortableTextInStream::Get(std::int8_t& v) { return GetInteger(v); }
PortableTextInStream& PortableTextInStream::Get(std::uint8_t& v) { return GetInteger(v); }
PortableTextInStream& PortableTextInStream::Get(std::int16_t& v) { return GetInteger(v); }
PortableTextInStream& PortableTextInStream::Get(std::uint16_t& v) { return GetInteger(v); }
PortableTextInStream& PortableTextInStream::Get(std::int32_t& v) { return GetInteger(v); }
PortableTextInStream& PortableTextInStream::Get(std::uint32_t& v) { return GetInteger(v); }
PortableTextInStream& PortableTextInStream::Get(float& v) { return GetFloat(v); }
PortableTextInStream& PortableTextInStream::Get(double& v) { return GetFloat(v); }

// Decodes the escape after a backslash.
bool PortableTextInStream::Escape(char& c)
{
    const int e = buf_->sbumpc();
    switch (e) {
    case 'b': c = '\b'; return true;
    case 't': c = '\t'; return true;
    case 'n': c = '\n'; return true;
    case 'f': c = '\f'; return true;
    case 'r': c = '\r'; return true;
    case '"': c = '"'; return true;
    case '\\': c = '\\'; return true;
    case '[': c = '{'; return true;
    case ']': c = '}'; return true;
    case 'x': {
        const int hi = HexValue(buf_->sbumpc());
        if (hi < 0)
            return false;
        const int lo = HexValue(buf_->sbumpc());
        if (lo < 0)
            return false;
        // For \x7b, hi is 7 and lo is 11, giving 123, the code of "{". Either case of hex digit is
        // accepted.
        c = static_cast<char>(hi * 16 + lo);
        return true;
    }
    default:
        return false;
    }
}

PortableTextInStream& PortableTextInStream::GetChar(char& c)
{
    if (failed_)
        return *this;
    SkipWhite();
    const int r = buf_->sbumpc();
    char value;
    if (r == Traits::eof() || r < 0x20 || r == 0x7f)
        value = 0, failed_ = true;
    else if (r == '\\')
        failed_ = !Escape(value);
    else
        value = Traits::to_char_type(r);
    // Reached by both kinds of failure, a refused character and a bad escape, so that the istream
    // learns of it too; `c` is assigned only on success.
    if (failed_)
        SetFailed();
    else
        c = value;
    return *this;
}

PortableTextInStream& PortableTextInStream::GetBytes(void* p, std::size_t n)
{
    if (failed_)
        return *this;
    // The bytes are collected here first, so a failure halfway leaves the caller's memory
    // untouched.
    std::vector<unsigned char> bytes;
    // The cap keeps a huge n from reserving memory before any byte has been read.
    bytes.reserve(std::min<std::size_t>(n, kMaxStringLength));
    for (std::size_t i = 0; i < n; ++i) {
        std::int32_t v = 0;
        if (!Get(v))
            return *this;
        // Signed and unsigned spellings are both taken: -1 and 255 each store 0xff.
        if (v < -128 || v > 255) {
            SetFailed();
            return *this;
        }
        bytes.push_back(static_cast<unsigned char>(v));
    }
    // With n of 0 the pointer is never used and may be null.
    if (n)
        std::copy(bytes.begin(), bytes.end(), static_cast<unsigned char*>(p));
    return *this;
}

PortableTextInStream& PortableTextInStream::GetString(FNCString& s)
{
    if (failed_)
        return *this;
    std::uint32_t length = 0;
    if (!Get(length))
        return *this;
    // Checked before the reserve below, so the length read from the text cannot demand more than
    // the limit.
    if (length > kMaxStringLength) {
        SetFailed();
        return *this;
    }
    SkipWhite();
    if (buf_->sbumpc() != '"') {
        SetFailed();
        return *this;
    }
    std::string text;
    text.reserve(length);
    for (;;) {
        const int r = buf_->sbumpc();
        if (r == Traits::eof()) {
            SetFailed();
            return *this;
        }
        // The writer escapes line feeds that belong to the string, so a raw one can only come from
        // wrapping and is dropped without being counted.
        if (r == '\n')
            continue;  // a wrapped line
        if (r == '"')
            break;
        char c;
        if (r == '\\') {
            if (!Escape(c)) {
                SetFailed();
                return *this;
            }
        } else if (r < 0x20 || r == 0x7f) {
            SetFailed();
            return *this;
        } else {
            c = Traits::to_char_type(r);
        }
        // Tested before appending, so the text never grows beyond the announced length.
        if (text.size() == length) {
            SetFailed();  // more characters than the length said
            return *this;
        }
        text += c;
    }
    // The quote came too early: fewer characters than announced. The line feed after the quote
    // stays unread, and the next read skips it as white space.
    if (text.size() != length) {
        SetFailed();
        return *this;
    }
    s = FNCString(text.data(), text.size());
    return *this;
}

PortableTextInStream& ReadString(PortableTextInStream& is, FNCString& s)
{
    return is.GetString(s);
}

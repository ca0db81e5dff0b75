#pragma once
// The portable text streams: values saved and restored as plain text, the
// same on every machine. Every value is one line:
//   - a number (8, 16 or 32 bits, signed or unsigned, float, double) as
//     decimal text and a line feed;
//   - a string as its length (a number line), then its characters between
//     double quotes, escaped: \b \t \n \f \r \" \\, "{" as \[, "}" as \],
//     the blank and every other non-printing character as \xhh; a line feed
//     is put before any character or escape that would run a line past 79
//     columns, and the reader ignores raw line feeds inside the quotes;
//   - a single character as its escaped form alone on a line;
//   - a run of n bytes as n number lines.
// The reader parses the same form back. A malformed or over-long value puts
// the stream into its failed state (and nothing is stored); from then on
// every read fails. The reader never reads past what it is given.
#include "foundation/FNCString.h"

#include <cstddef>
#include <cstdint>
#include <istream>
#include <ostream>
#include <streambuf>

class PortableTextOutStream {
public:
    explicit PortableTextOutStream(std::streambuf* buf);
    // Writes to the stream's buffer; a write failure also sets its badbit.
    explicit PortableTextOutStream(std::ostream& os);

    PortableTextOutStream& Put(std::int8_t v);
    PortableTextOutStream& Put(std::uint8_t v);
    PortableTextOutStream& Put(std::int16_t v);
    PortableTextOutStream& Put(std::uint16_t v);
    PortableTextOutStream& Put(std::int32_t v);
    PortableTextOutStream& Put(std::uint32_t v);
    PortableTextOutStream& Put(float v);
    PortableTextOutStream& Put(double v);
    PortableTextOutStream& PutChar(char c);
    PortableTextOutStream& PutBytes(const void* p, std::size_t n);
    PortableTextOutStream& PutString(const char* s, std::size_t n);
    PortableTextOutStream& PutString(const char* s);
    PortableTextOutStream& PutString(const FNCString& s);

    PortableTextOutStream& operator<<(std::int8_t v) { return Put(v); }
    PortableTextOutStream& operator<<(std::uint8_t v) { return Put(v); }
    PortableTextOutStream& operator<<(std::int16_t v) { return Put(v); }
    PortableTextOutStream& operator<<(std::uint16_t v) { return Put(v); }
    PortableTextOutStream& operator<<(std::int32_t v) { return Put(v); }
    PortableTextOutStream& operator<<(std::uint32_t v) { return Put(v); }
    PortableTextOutStream& operator<<(float v) { return Put(v); }
    PortableTextOutStream& operator<<(double v) { return Put(v); }
    PortableTextOutStream& operator<<(char c) { return PutChar(c); }
    PortableTextOutStream& operator<<(const char* s) { return PutString(s); }
    PortableTextOutStream& operator<<(const FNCString& s) { return PutString(s); }

    // Pushes what is buffered to the destination.
    PortableTextOutStream& Flush();

    bool Good() const { return !failed_; }
    bool Fail() const { return failed_; }
    explicit operator bool() const { return !failed_; }

    std::streambuf* Buffer() const { return buf_; }

private:
    void Write(const char* p, std::size_t n);
    void Number(const char* text, std::size_t n);
    template <class T>
    PortableTextOutStream& PutInteger(T v);
    template <class T>
    PortableTextOutStream& PutFloat(T v);
    void SetFailed();

    std::streambuf* buf_;
    std::ios* ios_ = nullptr;
    bool failed_ = false;
};

class PortableTextInStream {
public:
    // The longest string the reader accepts.
    static constexpr FNSize kMaxStringLength = 1u << 20;

    explicit PortableTextInStream(std::streambuf* buf);
    // Reads from the stream's buffer; a failed read also sets its failbit.
    explicit PortableTextInStream(std::istream& is);

    // Each returns the stream; on failure the target is left unchanged.
    PortableTextInStream& Get(std::int8_t& v);
    PortableTextInStream& Get(std::uint8_t& v);
    PortableTextInStream& Get(std::int16_t& v);
    PortableTextInStream& Get(std::uint16_t& v);
    PortableTextInStream& Get(std::int32_t& v);
    PortableTextInStream& Get(std::uint32_t& v);
    PortableTextInStream& Get(float& v);
    PortableTextInStream& Get(double& v);
    PortableTextInStream& GetChar(char& c);
    PortableTextInStream& GetBytes(void* p, std::size_t n);
    PortableTextInStream& GetString(FNCString& s);

    PortableTextInStream& operator>>(std::int8_t& v) { return Get(v); }
    PortableTextInStream& operator>>(std::uint8_t& v) { return Get(v); }
    PortableTextInStream& operator>>(std::int16_t& v) { return Get(v); }
    PortableTextInStream& operator>>(std::uint16_t& v) { return Get(v); }
    PortableTextInStream& operator>>(std::int32_t& v) { return Get(v); }
    PortableTextInStream& operator>>(std::uint32_t& v) { return Get(v); }
    PortableTextInStream& operator>>(float& v) { return Get(v); }
    PortableTextInStream& operator>>(double& v) { return Get(v); }
    PortableTextInStream& operator>>(char& c) { return GetChar(c); }
    PortableTextInStream& operator>>(FNCString& s) { return GetString(s); }

    bool Good() const { return !failed_; }
    bool Fail() const { return failed_; }
    explicit operator bool() const { return !failed_; }
    // True when nothing but white space is left (the white space is consumed).
    bool Eof();
    // Clears the failed state.
    void Clear() { failed_ = false; }
    // Puts the stream into its failed state: a reader that finds a value it
    // cannot take (a negative count) stops every read after it.
    void MarkFailed() { SetFailed(); }

    std::streambuf* Buffer() const { return buf_; }

private:
    template <class T>
    PortableTextInStream& GetInteger(T& v);
    template <class T>
    PortableTextInStream& GetFloat(T& v);
    // The next number's text into buf; false when there is none or it is too long.
    bool Token(char* buf, std::size_t size, std::size_t& n);
    bool Escape(char& c);
    void SkipWhite();
    void SetFailed();

    std::streambuf* buf_;
    std::ios* ios_ = nullptr;
    bool failed_ = false;
};

// One string in the string form of the portable streams.
PortableTextOutStream& WriteString(PortableTextOutStream& os, const FNCString& s);
PortableTextInStream& ReadString(PortableTextInStream& is, FNCString& s);

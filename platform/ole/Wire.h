#pragma once
// The frames of an OLE channel: a 32-bit little-endian length, then the body:
// one kind byte, a 32-bit call number and the kind's data. Requests carry a
// call number of their own; an answer carries the number of its request.
//   Create  clsid (16 bytes)                       -> hresult
//   Bind                                           -> hresult
//   Invoke  dispid, flags (16), argument count, named count, the named
//           DISPIDs, the arguments in COM's order  -> hresult, argument
//           error, result, count and (index, value) of each by-reference
//           argument; after DISP_E_EXCEPTION the exception's scode, source
//           and description (two BSTR values)
//   DoVerb  verb                                   -> hresult
//   Close   save option                            -> hresult
//   Closed  (a notice of the server, number 0): the object was closed
// A value: its type (16 bits), then for VT_I4 32 bits, for VT_BOOL 16 bits,
// for VT_BSTR (alone or by reference) the byte length and the UTF-16 bytes.
#include "platform/com/Dispatch.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace hd::ole::wire {

enum class Kind : std::uint8_t {
    Create = 1,
    Bind = 2,
    Invoke = 3,
    DoVerb = 4,
    Close = 5,
    Answer = 0x80,
    Closed = 0x81,
};

// The most arguments an invocation carries.
constexpr std::uint32_t kMaxArguments = 64;

class Writer {
public:
    void U8(std::uint8_t v) { m_data += static_cast<char>(v); }
    void U16(std::uint16_t v);
    void U32(std::uint32_t v);
    void I32(std::int32_t v) { U32(static_cast<std::uint32_t>(v)); }
    void Bytes(const void* data, std::size_t n) { m_data.append(static_cast<const char*>(data), n); }
    // False for a type the channel does not carry.
    bool Variant(const VARIANT& v);
    void Guid(REFGUID g);
    const std::string& Data() const { return m_data; }
    // The whole frame: the length, then what was written.
    std::string Frame() const;

private:
    std::string m_data;
};

class Reader {
public:
    explicit Reader(std::string_view data) : m_data(data) {}
    bool U8(std::uint8_t& v);
    bool U16(std::uint16_t& v);
    bool U32(std::uint32_t& v);
    bool I32(std::int32_t& v);
    // A value into a cleared variant that owns what it holds: a by-reference
    // BSTR arrives as VT_BSTR with byRef set. False (the variant empty) for a
    // malformed or unknown value.
    bool Variant(VARIANT& v, bool& byRef);
    bool Guid(GUID& g);
    bool AtEnd() const { return m_pos == m_data.size(); }

private:
    std::string_view m_data;
    std::size_t m_pos = 0;
};

} // namespace hd::ole::wire

/*
 * Turns numbers, GUIDs and VARIANT values into little-endian bytes and reads them back. Writer
 * appends to one string, and Frame puts the length before it; Reader walks a view it does not own,
 * with a position that never passes the end. Both sides must keep the same order and widths, as
 * plain fields carry no tags. A failed read is not rewound.
 */
#include "platform/ole/Wire.h"

#include <cstring>

namespace hd::ole::wire {

void Writer::U16(std::uint16_t v)
{
    U8(static_cast<std::uint8_t>(v));
    U8(static_cast<std::uint8_t>(v >> 8));
}

void Writer::U32(std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        U8(static_cast<std::uint8_t>(v >> (8 * i)));
}

bool Writer::Variant(const VARIANT& v)
{
    switch (v.vt) {
    case VT_EMPTY: U16(VT_EMPTY); return true;
    case VT_I4:
        U16(VT_I4);
        I32(v.lVal);
        return true;
    case VT_BOOL:
        U16(VT_BOOL);
        U16(static_cast<std::uint16_t>(v.boolVal));
        return true;
    case VT_BSTR:
    case VT_BSTR | VT_BYREF: {
        // A null reference or a null BSTR goes out as length 0, so it arrives as an allocated
        // empty string, not as null.
        const BSTR text = v.vt == VT_BSTR ? v.bstrVal : (v.pbstrVal ? *v.pbstrVal : nullptr);
        const UINT bytes = SysStringByteLen(text);
        U16(v.vt);
        U32(bytes);
        if (bytes)
            Bytes(text, bytes);
        return true;
    }
    default: return false;
    }
}

void Writer::Guid(REFGUID g)
{
    U32(g.Data1);
    U16(g.Data2);
    U16(g.Data3);
    Bytes(g.Data4, 8);
}

bool Reader::Guid(GUID& g)
{
    std::uint32_t d1;
    std::uint16_t d2, d3;
    // The position never exceeds the size, so the subtraction cannot wrap. On failure g is
    // untouched, but fields already read stay consumed.
    if (!U32(d1) || !U16(d2) || !U16(d3) || m_data.size() - m_pos < 8)
        return false;
    g.Data1 = d1;
    g.Data2 = d2;
    g.Data3 = d3;
    std::memcpy(g.Data4, m_data.data() + m_pos, 8);
    m_pos += 8;
    return true;
}

std::string Writer::Frame() const
{
    Writer frame;
    // The length counts the body alone: 5 bytes written give 05 00 00 00 and then those 5.
    frame.U32(static_cast<std::uint32_t>(m_data.size()));
    return frame.m_data + m_data;
}

bool Reader::U8(std::uint8_t& v)
{
    if (m_pos >= m_data.size())
        return false;
    v = static_cast<std::uint8_t>(m_data[m_pos++]);
    return true;
}

bool Reader::U16(std::uint16_t& v)
{
    std::uint8_t a, b;
    if (!U8(a) || !U8(b))
        return false;
    v = static_cast<std::uint16_t>(a | (b << 8));
    return true;
}

bool Reader::U32(std::uint32_t& v)
{
    if (m_data.size() - m_pos < 4)
        return false;
    v = 0;
    // The inner cast stops a signed char from sign-extending: 0xFF would otherwise set all the
    // higher bits too.
    for (int i = 0; i < 4; ++i)
        v |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(m_data[m_pos + i])) << (8 * i);
    m_pos += 4;
    return true;
}

bool Reader::I32(std::int32_t& v)
{
    std::uint32_t u;
    if (!U32(u))
        return false;
    v = static_cast<std::int32_t>(u);
    return true;
}

bool Reader::Variant(VARIANT& v, bool& byRef)
{
    VariantInit(&v);
    byRef = false;
    std::uint16_t vt;
    if (!U16(vt))
        return false;
    switch (vt) {
    case VT_EMPTY: return true;
    case VT_I4: {
        std::int32_t value;
        if (!I32(value))
            return false;
        v.vt = VT_I4;
        v.lVal = value;
        return true;
    }
    case VT_BOOL: {
        std::uint16_t value;
        if (!U16(value))
            return false;
        v.vt = VT_BOOL;
        v.boolVal = static_cast<VARIANT_BOOL>(value);
        return true;
    }
    case VT_BSTR:
    case VT_BSTR | VT_BYREF: {
        std::uint32_t bytes;
        if (!U32(bytes) || bytes > m_data.size() - m_pos)
            return false;
        BSTR text = SysAllocStringByteLen(m_data.data() + m_pos, bytes);
        if (!text)
            return false;
        m_pos += bytes;
        // The type is set only once the string exists, so every failure above leaves v empty with
        // nothing to free.
        v.vt = VT_BSTR;
        v.bstrVal = text;
        byRef = vt != VT_BSTR;
        return true;
    }
    default: return false;
    }
}

} // namespace hd::ole::wire

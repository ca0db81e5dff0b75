// The BER reader and writer of SNMPv1 Trap messages.
//
//   Message ::= SEQUENCE { version INTEGER (0), community OCTET STRING,
//                          [4] IMPLICIT SEQUENCE {                 -- Trap-PDU
//                              enterprise OBJECT IDENTIFIER,
//                              agent-addr [APPLICATION 0] OCTET STRING,
//                              generic-trap INTEGER, specific-trap INTEGER,
//                              time-stamp [APPLICATION 3] INTEGER,
//                              variable-bindings SEQUENCE OF SEQUENCE {
//                                  name OBJECT IDENTIFIER, value ANY } } }
//
// The reader takes only definite lengths (long forms with leading zero bytes
// included, as some senders write them) and checks every length against what
// is left of its enclosing element before anything is read.
#include "platform/snmp/Snmp.h"

namespace hd::snmp {

namespace {

// Turns the bytes of a trap datagram into a Trap and back. For reading, DecodeTrap narrows one
// Reader into the next, from message to PDU to binding, and the small functions ending in Of
// convert the contents of a single element. For writing, EncodeTrap works from the inside out,
// because an element's length precedes its contents and must be known first. Malformed input is
// reported by return value, and the functions share no state beyond their arguments.
constexpr BYTE kTagTrapPdu = 0xA4;

// A window over bytes it does not own, so the datagram must outlive every Reader cut from it.
// Reading moves p_ towards end_; what lies between them is still unread. Reader(nullptr, 0) serves
// as an empty placeholder to be filled by Element.
class Reader {
public:
    Reader(const std::uint8_t* data, std::size_t size) : p_(data), end_(data + size) {}

    bool AtEnd() const { return p_ == end_; }

    // Tag and length of the next element; its contents become `inner`.
    bool Element(BYTE& tag, Reader& inner)
    {
        // The shortest element is two bytes, a tag and a zero length, as in a NULL.
        if (end_ - p_ < 2)
            return false;
        tag = *p_++;
        if ((tag & 0x1F) == 0x1F)
            return false; // multi-byte tags are never used here
        std::size_t length = *p_++;
        // With the high bit set, the low seven bits count the length bytes that follow. 82 01 2C
        // gives count 2 and length 0x012C, that is 300.
        if (length & 0x80) {
            const std::size_t count = length & 0x7F;
            if (count == 0 || count > 4 || static_cast<std::size_t>(end_ - p_) < count)
                return false; // indefinite, or longer than any datagram
            length = 0;
            for (std::size_t i = 0; i < count; ++i)
                length = (length << 8) | *p_++;
        }
        // Compared as a size against what is left, never by adding to p_, so a huge length cannot
        // run the pointer past the buffer.
        if (length > static_cast<std::size_t>(end_ - p_))
            return false;
        // The contents become a window of their own and this reader steps over them, so the next
        // call here reads the sibling element.
        inner = Reader(p_, length);
        p_ += length;
        return true;
    }

    // The element is consumed even when its tag is not the wanted one, so a caller cannot try
    // another tag after a failure. The callers here give up instead.
    bool Expect(BYTE wanted, Reader& inner)
    {
        BYTE tag = 0;
        return Element(tag, inner) && tag == wanted;
    }

    // On a Reader just filled by Element nothing has been read yet, so Data and Size describe the
    // element's whole contents.
    const std::uint8_t* Data() const { return p_; }
    std::size_t Size() const { return static_cast<std::size_t>(end_ - p_); }

private:
    const std::uint8_t* p_;
    const std::uint8_t* end_;
};

bool SignedOf(const Reader& r, std::int64_t& value)
{
    // At most four bytes are taken, so the result always fits a 32-bit signed number.
    if (r.Size() == 0 || r.Size() > 4)
        return false;
    const std::uint8_t* d = r.Data();
    // Starting from -1 for a set sign bit extends the sign: FF 38 goes from -1 to -1 to -200. The
    // shift is done unsigned, since shifting a negative number left is not defined in older C++
    // standards.
    std::int64_t v = (d[0] & 0x80) ? -1 : 0;
    for (std::size_t i = 0; i < r.Size(); ++i)
        v = static_cast<std::int64_t>((static_cast<std::uint64_t>(v) << 8) | d[i]);
    value = v;
    return true;
}

// An unsigned value of at most `bits` bits, with one leading zero byte allowed.
bool UnsignedOf(const Reader& r, unsigned bits, std::int64_t& value)
{
    const std::uint8_t* d = r.Data();
    std::size_t n = r.Size();
    if (n == 0)
        return false;
    if (d[0] & 0x80)
        return false; // negative
    // Leading zeros go before the size check, so 00 FF FF FF FF passes as a 32-bit value although
    // it takes five bytes. The last byte is kept, which makes a lone 00 the value 0.
    while (n > 1 && d[0] == 0) {
        ++d;
        --n;
    }
    if (n > bits / 8)
        return false;
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i)
        v = (v << 8) | d[i];
    value = static_cast<std::int64_t>(v);
    return true;
}

// Decodes base-128 groups, where a set high bit means that more bytes of the same arc follow: 82
// 37 is 2 * 128 + 55 = 311. The list is cleared first, but a failure may leave the arcs read so
// far in it.
bool ArcsOf(const Reader& r, std::vector<UINT>& arcs)
{
    arcs.clear();
    const std::uint8_t* d = r.Data();
    const std::size_t n = r.Size();
    if (n == 0)
        return false;
    std::uint64_t arc = 0;
    bool first = true;
    bool open = false;
    for (std::size_t i = 0; i < n; ++i) {
        if (!open && d[i] == 0x80)
            return false; // a leading padding byte
        arc = (arc << 7) | (d[i] & 0x7F);
        // The first number packs two arcs as 40 * x + y, with x at most 2, so it may exceed 32
        // bits by 80. Checking after every byte also keeps the 64-bit accumulator from
        // overflowing.
        if (arc > 0xFFFFFFFFull + (first ? 80ull : 0ull))
            return false;
        open = (d[i] & 0x80) != 0;
        if (open)
            continue;
        if (first) {
            // 2B is 43, which gives x = 1 and y = 3, the start 1.3 of many names. From 80 on x
            // stays 2, so y may be larger than 39.
            const UINT x = arc < 40 ? 0 : arc < 80 ? 1 : 2;
            arcs.push_back(x);
            arcs.push_back(static_cast<UINT>(arc - 40ull * x));
            first = false;
        } else {
            arcs.push_back(static_cast<UINT>(arc));
        }
        if (arcs.size() > kMaxArcs)
            return false;
        arc = 0;
    }
    // A last byte with its high bit set leaves an arc unfinished.
    return !open;
}

// Reads the value half of a binding. The type is the tag itself, and it selects which one of
// number, arcs or bytes is filled; the others are not touched.
bool ValueOf(Reader& r, Value& value)
{
    Reader inner(nullptr, 0);
    BYTE tag = 0;
    if (!r.Element(tag, inner))
        return false;
    value.type = tag;
    switch (tag) {
    case ASN_INTEGER:
        return SignedOf(inner, value.number);
    case ASN_COUNTER32:
    case ASN_GAUGE32:
    case ASN_TIMETICKS:
    case ASN_UNSIGNED32:
        return UnsignedOf(inner, 32, value.number);
    case ASN_COUNTER64:
        if (!UnsignedOf(inner, 64, value.number))
            return false;
        return true;
    case ASN_NULL:
        return inner.Size() == 0;
    case ASN_OBJECTIDENTIFIER:
        return ArcsOf(inner, value.arcs);
    case ASN_IPADDRESS:
    case ASN_OCTETSTRING:
    case ASN_OPAQUE:
    case ASN_BITS:
        value.bytes.assign(reinterpret_cast<const char*>(inner.Data()), inner.Size());
        return true;
    // An unknown tag fails the binding, and with it the whole trap in DecodeTrap.
    default:
        return false;
    }
}

// ---------------------------------------------------------------- writer

void PutLength(std::vector<std::uint8_t>& out, std::size_t length)
{
    // Lengths up to 127 fit one byte. Longer ones get a count byte and then the length, highest
    // byte first: 300 is written as 82 01 2C.
    if (length < 0x80) {
        out.push_back(static_cast<std::uint8_t>(length));
        return;
    }
    std::uint8_t bytes[8];
    int n = 0;
    while (length) {
        bytes[n++] = static_cast<std::uint8_t>(length & 0xFF);
        length >>= 8;
    }
    out.push_back(static_cast<std::uint8_t>(0x80 | n));
    while (n)
        out.push_back(bytes[--n]);
}

void PutElement(std::vector<std::uint8_t>& out, BYTE tag, const std::vector<std::uint8_t>& contents)
{
    out.push_back(tag);
    PutLength(out, contents.size());
    out.insert(out.end(), contents.begin(), contents.end());
}

std::vector<std::uint8_t> SignedBytes(std::int64_t v)
{
    std::vector<std::uint8_t> b;
    for (int shift = 56; shift >= 0; shift -= 8)
        b.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(v) >> shift));
    // Minimal two's complement.
    std::size_t skip = 0;
    // A leading 00 or FF is dropped only while the next byte carries the same sign bit. So 128
    // stays 00 80, as a bare 80 would read back as -128, and -1 shrinks to a single FF. At least
    // one byte remains.
    while (skip + 1 < b.size() && ((b[skip] == 0 && !(b[skip + 1] & 0x80)) || (b[skip] == 0xFF && (b[skip + 1] & 0x80))))
        ++skip;
    return {b.begin() + static_cast<std::ptrdiff_t>(skip), b.end()};
}

std::vector<std::uint8_t> ArcBytes(const std::vector<UINT>& arcs)
{
    std::vector<std::uint8_t> b;
    auto put = [&b](std::uint64_t arc) {
        // Ten groups of seven bits hold any 64-bit number. They are collected lowest first and
        // written in reverse, with the high bit set on all but the last.
        std::uint8_t tmp[10];
        int n = 0;
        do {
            tmp[n++] = static_cast<std::uint8_t>(arc & 0x7F);
            arc >>= 7;
        } while (arc);
        while (n > 1)
            b.push_back(static_cast<std::uint8_t>(tmp[--n] | 0x80));
        b.push_back(tmp[0]);
    };
    // A name needs two arcs for its first number. With one arc the second counts as 0, and an
    // empty list becomes a single zero byte, which ArcsOf reads back as 0.0.
    if (arcs.size() < 2) {
        put(arcs.empty() ? 0 : 40ull * arcs[0]);
        return b;
    }
    put(40ull * arcs[0] + arcs[1]);
    for (std::size_t i = 2; i < arcs.size(); ++i)
        put(arcs[i]);
    return b;
}

std::vector<std::uint8_t> ValueBytes(const Value& v)
{
    std::vector<std::uint8_t> out;
    switch (v.type) {
    case ASN_INTEGER:
    case ASN_COUNTER32:
    case ASN_GAUGE32:
    case ASN_TIMETICKS:
    case ASN_UNSIGNED32:
    case ASN_COUNTER64:
        PutElement(out, v.type, SignedBytes(v.number));
        break;
    case ASN_OBJECTIDENTIFIER:
        PutElement(out, v.type, ArcBytes(v.arcs));
        break;
    case ASN_NULL:
        PutElement(out, v.type, {});
        break;
    // Any other type is written with its bytes unchanged and the type as tag, including types that
    // ValueOf would not read.
    default:
        PutElement(out, v.type, std::vector<std::uint8_t>(v.bytes.begin(), v.bytes.end()));
        break;
    }
    return out;
}

} // namespace

// Looks no further than the version field, so a caller can learn the version of a message that
// DecodeTrap would refuse. Gives -1 for null data, a malformed start or a number outside 0 to 255.
// The outer length is still checked, so a truncated datagram gives -1 too.
int MessageVersion(const std::uint8_t* data, std::size_t size)
{
    if (!data)
        return -1;
    Reader whole(data, size);
    Reader message(nullptr, 0);
    Reader field(nullptr, 0);
    std::int64_t number = 0;
    if (!whole.Expect(ASN_SEQUENCE, message) || !message.Expect(ASN_INTEGER, field) || !SignedOf(field, number) ||
        number < 0 || number > 255)
        return -1;
    return static_cast<int>(number);
}

// Fields are stored as they are read, so after a false result the trap may be partly filled and
// must not be used. The AtEnd checks refuse extra bytes after the message, the PDU, the binding
// list and each pair.
bool DecodeTrap(const std::uint8_t* data, std::size_t size, Trap& trap)
{
    if (!data)
        return false;
    Reader whole(data, size);
    Reader message(nullptr, 0);
    if (!whole.Expect(ASN_SEQUENCE, message) || !whole.AtEnd())
        return false;
    Reader field(nullptr, 0);
    std::int64_t number = 0;
    if (!message.Expect(ASN_INTEGER, field) || !SignedOf(field, number) || number != 0)
        return false;
    if (!message.Expect(ASN_OCTETSTRING, field))
        return false;
    trap.community.assign(reinterpret_cast<const char*>(field.Data()), field.Size());
    Reader pdu(nullptr, 0);
    if (!message.Expect(kTagTrapPdu, pdu) || !message.AtEnd())
        return false;
    if (!pdu.Expect(ASN_OBJECTIDENTIFIER, field) || !ArcsOf(field, trap.enterprise))
        return false;
    // The address is kept as raw bytes of any length up to 16, zero included; its form is not
    // checked here.
    if (!pdu.Expect(ASN_IPADDRESS, field) || field.Size() > 16)
        return false;
    trap.agentAddress.assign(reinterpret_cast<const char*>(field.Data()), field.Size());
    if (!pdu.Expect(ASN_INTEGER, field) || !SignedOf(field, number))
        return false;
    trap.genericTrap = static_cast<LONG>(number);
    if (!pdu.Expect(ASN_INTEGER, field) || !SignedOf(field, number))
        return false;
    trap.specificTrap = static_cast<LONG>(number);
    if (!pdu.Expect(ASN_TIMETICKS, field) || !UnsignedOf(field, 32, number))
        return false;
    trap.timeStamp = static_cast<UINT>(number);
    Reader list(nullptr, 0);
    if (!pdu.Expect(ASN_SEQUENCE, list) || !pdu.AtEnd())
        return false;
    // The caller may pass a Trap that was used before, so old bindings are dropped. An empty list
    // is valid and leaves none.
    trap.bindings.clear();
    while (!list.AtEnd()) {
        Reader pair(nullptr, 0);
        if (!list.Expect(ASN_SEQUENCE, pair))
            return false;
        Binding binding;
        if (!pair.Expect(ASN_OBJECTIDENTIFIER, field) || !ArcsOf(field, binding.name))
            return false;
        if (!ValueOf(pair, binding.value) || !pair.AtEnd())
            return false;
        trap.bindings.push_back(std::move(binding));
    }
    return true;
}

// Nothing is validated: the trap's fields are written as they stand, so a caller has to supply
// values that a receiver accepts.
std::vector<std::uint8_t> EncodeTrap(const Trap& trap)
{
    std::vector<std::uint8_t> bindings;
    for (const Binding& b : trap.bindings) {
        std::vector<std::uint8_t> pair;
        PutElement(pair, ASN_OBJECTIDENTIFIER, ArcBytes(b.name));
        const std::vector<std::uint8_t> value = ValueBytes(b.value);
        pair.insert(pair.end(), value.begin(), value.end());
        PutElement(bindings, ASN_SEQUENCE, pair);
    }
    std::vector<std::uint8_t> pdu;
    PutElement(pdu, ASN_OBJECTIDENTIFIER, ArcBytes(trap.enterprise));
    PutElement(pdu, ASN_IPADDRESS, std::vector<std::uint8_t>(trap.agentAddress.begin(), trap.agentAddress.end()));
    PutElement(pdu, ASN_INTEGER, SignedBytes(trap.genericTrap));
    PutElement(pdu, ASN_INTEGER, SignedBytes(trap.specificTrap));
    // The time stamp is unsigned, so widening it to 64 bits keeps it positive: 3000000000 is
    // written as 00 B2 D0 5E 00, which UnsignedOf accepts.
    PutElement(pdu, ASN_TIMETICKS, SignedBytes(trap.timeStamp));
    PutElement(pdu, ASN_SEQUENCE, bindings);
    std::vector<std::uint8_t> message;
    PutElement(message, ASN_INTEGER, SignedBytes(0));
    PutElement(message, ASN_OCTETSTRING, std::vector<std::uint8_t>(trap.community.begin(), trap.community.end()));
    PutElement(message, kTagTrapPdu, pdu);
    std::vector<std::uint8_t> out;
    PutElement(out, ASN_SEQUENCE, message);
    return out;
}

} // namespace hd::snmp

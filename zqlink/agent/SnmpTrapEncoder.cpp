/*
 * Turns a trap's fields and bindings into the bytes of one SNMPv1 message. EncodeTrapPdu goes from
 * the message's last field to its first, and Place and PlaceHeader put each element in front of
 * what is already there, so a header's length is simply the number of bytes placed so far. The
 * element encoders run once with a null output for the size and once more to write, and both runs
 * must give the same count. An answer of 0 from any of them ends the whole message.
 */
#include "zqlink/agent/SnmpTrapEncoder.h"

#include <cstring>

namespace {

// No element is larger than this: sums of element sizes stay far from the
// end of 32 bits, whatever lengths a caller hands over.
constexpr std::uint64_t kMaxElementLength = 0x00FFFFFF;

// The first 7-bit group is counted before the loop, so 0 still takes one byte; 127 takes one and
// 128 takes two.
std::uint32_t SubIdentifierSize(std::uint64_t value)
{
    std::uint32_t n = 1;
    while (value >>= 7)
        ++n;
    return n;
}

// One sub-identifier in base 128, most significant group first, bit 7 set on
// every byte but the last; answers the bytes written.
std::uint32_t WriteSubIdentifier(std::uint8_t* out, std::uint64_t value)
{
    if (value < 0x80) {
        out[0] = static_cast<std::uint8_t>(value);
        return 1;
    }
    // The groups come off the low end of the value while the highest goes first, so the size must
    // be known before anything is written. 300 takes two bytes: the last is 0x2C, then the first
    // is 2 with bit 7 set, 0x82.
    const std::uint32_t n = SubIdentifierSize(value);
    for (std::uint32_t i = n; i-- > 0;) {
        out[i] = static_cast<std::uint8_t>((value & 0x7F) | (i + 1 < n ? 0x80 : 0x00));
        value >>= 7;
    }
    return n;
}

// The sub-identifiers of an identifier: the first two arcs a and b make one,
// 40a + b (a lone arc 40a), each further arc one of its own. Calls
// `each(value)` for every one; false when the identifier cannot be read.
template <class Each>
bool ForEachSubIdentifier(const TrapOid& oid, Each each)
{
    // Everything that can fail is checked before the first call of `each`, so a caller never gets
    // part of an identifier.
    if (oid.count == 0 || !oid.arcs || oid.width < 1 || oid.width > 4)
        return false;
    const auto* bytes = static_cast<const std::uint8_t*>(oid.arcs);
    const std::uint32_t width = oid.width;
    // Arcs are put together byte by byte, so they need no alignment and the host's byte order does
    // not matter.
    auto arc = [&](std::uint32_t i) -> std::uint32_t {
        const std::uint8_t* at = bytes + static_cast<std::size_t>(i) * width;
        switch (width) {
        case 1: return at[0];
        case 2: return at[0] | (std::uint32_t(at[1]) << 8);
        case 3: return at[0] | (std::uint32_t(at[1]) << 8) | (std::uint32_t(at[2]) << 16);
        default: return at[0] | (std::uint32_t(at[1]) << 8) | (std::uint32_t(at[2]) << 16) | (std::uint32_t(at[3]) << 24);
        }
    };
    each(40ull * arc(0) + (oid.count >= 2 ? arc(1) : 0));
    for (std::uint32_t i = 2; i < oid.count; ++i)
        each(static_cast<std::uint64_t>(arc(i)));
    return true;
}

// The contents of an identifier, made in one pass into room of its own
// (identifiers of up to kRoomArcs arcs; longer ones are sized here and
// written where they go).
struct ObjectIdBytes {
    static constexpr std::uint32_t kRoomArcs = 64;
    // A sub-identifier takes at most 5 bytes, the first (40a + b) at most 6.
    std::uint8_t room[kRoomArcs * 5 + 1];
    std::uint32_t length = 0;
    // Whether `room` has the bytes; if not, only the length is known and CopyTo reads the arcs
    // again.
    bool held = false;

    bool Make(const TrapOid& oid)
    {
        held = oid.count <= kRoomArcs;
        // A 64-bit sum, since a very large count at several bytes an arc would wrap 32 bits and
        // pass the limit check below.
        std::uint64_t total = 0;
        const bool ok = held ? ForEachSubIdentifier(oid, [&](std::uint64_t v) { total += WriteSubIdentifier(room + total, v); })
                             : ForEachSubIdentifier(oid, [&](std::uint64_t v) { total += SubIdentifierSize(v); });
        if (!ok || total > kMaxElementLength)
            return false;
        length = static_cast<std::uint32_t>(total);
        return true;
    }

    // Call only after Make has succeeded, with the same identifier and unchanged arcs: a long one
    // is encoded afresh here, into room that was sized by the earlier pass.
    void CopyTo(std::uint8_t* out, const TrapOid& oid) const
    {
        if (held) {
            std::memcpy(out, room, length);
            return;
        }
        ForEachSubIdentifier(oid, [&](std::uint64_t v) { out += WriteSubIdentifier(out, v); });
    }
};

// Tag, length and contents; counts only when out is null.
std::uint32_t WriteElement(std::uint8_t* out, std::uint8_t tag, const std::uint8_t* contents, std::uint32_t length)
{
    if (length > kMaxElementLength)
        return 0;
    const std::uint32_t lengthBytes = EncodeBerLength(nullptr, length);
    if (lengthBytes == 0)
        return 0;
    if (out) {
        out[0] = tag;
        EncodeBerLength(out + 1, length);
        if (length)
            std::memcpy(out + 1 + lengthBytes, contents, length);
    }
    return 1 + lengthBytes + length;
}

// valueLength counts only for INTEGER, OCTET STRING and TimeTicks; the other types fix their own
// size. A null value is accepted only for NULL and for an empty string. An unknown type answers 0,
// which fails the whole trap.
std::uint32_t EncodeValue(std::uint8_t* out, const TrapVarBind& binding)
{
    switch (binding.valueType) {
    case kTrapInteger: return EncodeBerInteger(out, binding.value, binding.valueLength);
    case kTrapOctetString:
        if (!binding.value && binding.valueLength)
            return 0;
        return EncodeBerOctetString(out, binding.value, binding.valueLength);
    case kTrapNull: return EncodeBerNull(out);
    case kTrapObjectId:
        return binding.value ? EncodeBerObjectId(out, *static_cast<const TrapOid*>(binding.value)) : 0;
    case kTrapIpAddress: return binding.value ? EncodeBerIpAddress(out, binding.value) : 0;
    case kTrapTimeTicks: return EncodeBerTimeTicks(out, binding.value, binding.valueLength);
    default: return 0;
    }
}

// Places one element in front of `position`: sized first, then written.
// 0 when it cannot be encoded, 1 when it does not fit, 2 when placed.
template <class Encode>
int Place(std::uint8_t* buffer, std::uint32_t& position, Encode encode)
{
    // `position` is both the index of the first byte in use and the number of free bytes in front
    // of it, so the size is compared with it directly. An exact fit leaves it at 0.
    const std::uint32_t size = encode(nullptr);
    if (size == 0)
        return 0;
    if (size > position)
        return 1;
    position -= size;
    encode(buffer + position);
    return 2;
}

// Places a header (length of what follows it, then the tag in front).
int PlaceHeader(std::uint8_t* buffer, std::uint32_t& position, std::uint8_t tag, std::uint32_t length)
{
    const std::uint32_t lengthBytes = EncodeBerLength(nullptr, length);
    if (lengthBytes == 0)
        return 0;
    // Tag and length must fit together before either is written.
    if (lengthBytes + 1 > position)
        return 1;
    position -= lengthBytes;
    EncodeBerLength(buffer + position, length);
    buffer[--position] = tag;
    return 2;
}

} // namespace

// The list keeps a pointer, so the binding must outlive the list's use. Its links are overwritten:
// it can be in one list at a time, and only once, or the backward walk in EncodeTrapPdu would not
// follow the list.
void AppendVarBind(TrapVarBindList& list, TrapVarBind& binding)
{
    binding.next = nullptr;
    binding.previous = list.last;
    if (list.last)
        list.last->next = &binding;
    else
        list.first = &binding;
    list.last = &binding;
}

std::uint32_t EncodeBerLength(std::uint8_t* out, std::uint32_t length)
{
    if (length <= 127) {
        if (out)
            out[0] = static_cast<std::uint8_t>(length);
        return 1;
    }
    std::uint8_t bytes[5];
    int n = 0;
    // Lowest byte first. The length is above 127 here, so there is at least one byte and bytes[n -
    // 1] exists. 300 gives 2C 01 and is written as 82 01 2C.
    for (std::uint32_t v = length; v != 0; v >>= 8)
        bytes[n++] = static_cast<std::uint8_t>(v & 0xFF);
    // The value as a non-negative number: a 0x00 goes in front of a top byte
    // with bit 7 set, unless that byte is the value's fourth.
    if ((bytes[n - 1] & 0x80) && n < 4)
        bytes[n++] = 0x00;
    if (out) {
        out[0] = static_cast<std::uint8_t>(0x80 + n);
        for (int i = 0; i < n; ++i)
            out[1 + i] = bytes[n - 1 - i];
    }
    return 1 + static_cast<std::uint32_t>(n);
}

std::uint32_t EncodeBerInteger(std::uint8_t* out, const void* source, std::uint32_t width)
{
    if (!source || width < 1 || width > 127)
        return 0;
    const auto* le = static_cast<const std::uint8_t*>(source);
    // Most significant byte first, leading zero bytes dropped (one stays).
    std::uint32_t first = width - 1; // index (little-endian) of the first byte written
    while (first > 0 && le[first] == 0)
        --first;
    std::uint8_t contents[128];
    std::uint32_t n = 0;
    // Once zero bytes are dropped, a positive number could start with bit 7 set and read as
    // negative, so one 0x00 goes back: 128 in four bytes becomes 00 80. If the source's own top
    // byte has bit 7 set, the number is negative and keeps its full width: -1 in four bytes is FF
    // FF FF FF.
    if ((le[first] & 0x80) && first != width - 1)
        contents[n++] = 0x00;
    for (std::uint32_t i = first + 1; i-- > 0;)
        contents[n++] = le[i];
    return WriteElement(out, kTrapInteger, contents, n);
}

std::uint32_t EncodeBerOctetString(std::uint8_t* out, const void* bytes, std::uint32_t length)
{
    return WriteElement(out, kTrapOctetString, static_cast<const std::uint8_t*>(bytes), length);
}

std::uint32_t EncodeBerNull(std::uint8_t* out)
{
    if (out) {
        out[0] = kTrapNull;
        out[1] = 0x00;
    }
    return 2;
}

std::uint32_t EncodeBerObjectId(std::uint8_t* out, const TrapOid& oid)
{
    ObjectIdBytes contents;
    if (!contents.Make(oid))
        return 0;
    const std::uint32_t lengthBytes = EncodeBerLength(nullptr, contents.length);
    if (out) {
        out[0] = kTrapObjectId;
        EncodeBerLength(out + 1, contents.length);
        contents.CopyTo(out + 1 + lengthBytes, oid);
    }
    return 1 + lengthBytes + contents.length;
}

std::uint32_t EncodeBerIpAddress(std::uint8_t* out, const void* address)
{
    if (!address)
        return 0;
    return WriteElement(out, kTrapIpAddress, static_cast<const std::uint8_t*>(address), 4);
}

std::uint32_t EncodeBerTimeTicks(std::uint8_t* out, const void* source, std::uint32_t width)
{
    if (!source || width < 4)
        return 0;
    const auto* le = static_cast<const std::uint8_t*>(source);
    // A number that needs more than 32 bits is refused, not cut.
    for (std::uint32_t i = 4; i < width; ++i)
        if (le[i] != 0)
            return 0;
    const std::uint8_t contents[4] = {le[3], le[2], le[1], le[0]};
    return WriteElement(out, kTrapTimeTicks, contents, 4);
}

std::uint32_t EncodeVarBind(std::uint8_t* out, const TrapVarBind& binding)
{
    ObjectIdBytes name;
    // The value is sized before anything is written. Limiting both parts here keeps the sum of
    // their sizes within 32 bits.
    const std::uint32_t valueSize = EncodeValue(nullptr, binding);
    if (!name.Make(binding.name) || valueSize == 0 || valueSize > kMaxElementLength)
        return 0;
    const std::uint32_t nameLengthBytes = EncodeBerLength(nullptr, name.length);
    const std::uint32_t nameSize = 1 + nameLengthBytes + name.length;
    const std::uint32_t length = nameSize + valueSize;
    const std::uint32_t lengthBytes = EncodeBerLength(nullptr, length);
    if (out) {
        out[0] = 0x30;
        EncodeBerLength(out + 1, length);
        std::uint8_t* at = out + 1 + lengthBytes;
        at[0] = kTrapObjectId;
        EncodeBerLength(at + 1, name.length);
        name.CopyTo(at + 1 + nameLengthBytes, binding.name);
        EncodeValue(at + nameSize, binding);
    }
    return 1 + lengthBytes + length;
}

std::uint32_t EncodeTrapPdu(std::uint8_t* buffer, std::uint32_t size, const void* community,
                            std::uint32_t communityLength, const TrapOid& enterprise, std::int32_t genericTrap,
                            std::int32_t specificTrap, const TrapVarBindList& bindings, const void* agentAddress,
                            std::uint32_t timeStamp, std::uint8_t** start)
{
    if (!buffer || (!community && communityLength))
        return kTrapEncodeError;
    std::uint32_t position = size;
    auto result = [](int placed) { return placed == 0 ? kTrapEncodeError : kTrapBufferTooSmall; };

    // Taken from the last binding to the first, so that they stand in list order in the finished
    // message. An empty list leaves just the header 30 00.
    for (const TrapVarBind* b = bindings.last; b; b = b->previous)
        if (const int placed = Place(buffer, position, [b](std::uint8_t* out) { return EncodeVarBind(out, *b); });
            placed != 2)
            return result(placed);
    if (const int placed = PlaceHeader(buffer, position, 0x30, size - position); placed != 2)
        return result(placed);

    // The number encoders read little-endian bytes, so the fields are laid out that way whatever
    // the host's order is.
    std::uint8_t ticks[4];
    for (int i = 0; i < 4; ++i)
        ticks[i] = static_cast<std::uint8_t>(timeStamp >> (8 * i));
    // Version 1 of SNMP is written as the number 0.
    std::uint8_t specific[4], generic[4], version[4] = {0, 0, 0, 0};
    for (int i = 0; i < 4; ++i) {
        specific[i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(specificTrap) >> (8 * i));
        generic[i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(genericTrap) >> (8 * i));
    }
    const std::uint8_t noAddress[4] = {0, 0, 0, 0};
    const void* address = agentAddress ? agentAddress : noAddress;
    // From here the fields follow in reverse: time stamp, specific trap, generic trap, agent
    // address, enterprise. Each step runs only if the one before was placed, so `placed` keeps the
    // first failure for the answer at the end.
    int placed = Place(buffer, position, [&](std::uint8_t* out) { return EncodeBerTimeTicks(out, ticks, 4); });
    if (placed == 2)
        placed = Place(buffer, position, [&](std::uint8_t* out) { return EncodeBerInteger(out, specific, 4); });
    if (placed == 2)
        placed = Place(buffer, position, [&](std::uint8_t* out) { return EncodeBerInteger(out, generic, 4); });
    if (placed == 2)
        placed = Place(buffer, position, [&](std::uint8_t* out) { return EncodeBerIpAddress(out, address); });
    if (placed == 2)
        placed = Place(buffer, position, [&](std::uint8_t* out) { return EncodeBerObjectId(out, enterprise); });
    // The Trap-PDU header. Its length takes in everything from the enterprise to the bindings, so
    // it must be placed before the community and the version, which stand outside it.
    if (placed == 2)
        placed = PlaceHeader(buffer, position, 0xA4, size - position);
    if (placed == 2)
        placed = Place(buffer, position,
                       [&](std::uint8_t* out) { return EncodeBerOctetString(out, community, communityLength); });
    if (placed == 2)
        placed = Place(buffer, position, [&](std::uint8_t* out) { return EncodeBerInteger(out, version, 4); });
    if (placed == 2)
        placed = PlaceHeader(buffer, position, 0x30, size - position);
    if (placed != 2)
        return result(placed);
    // Set only on success. The buffer may hold part of a message after a failure.
    if (start)
        *start = buffer + position;
    return size - position;
}

#include "zqlink/agent/SnmpTrapEncoder.h"

#include <cstring>
#include <vector>

namespace {

// Arc i of an identifier, or false when the identifier cannot be read.
bool ReadArc(const TrapOid& oid, std::uint32_t i, std::uint32_t& arc)
{
    if (!oid.arcs || oid.width < 1 || oid.width > 4 || i >= oid.count)
        return false;
    const auto* bytes = static_cast<const std::uint8_t*>(oid.arcs) + static_cast<std::size_t>(i) * oid.width;
    arc = 0;
    for (std::uint32_t b = oid.width; b-- > 0;)
        arc = (arc << 8) | bytes[b];
    return true;
}

// One sub-identifier in base 128, most significant group first.
void AppendSubIdentifier(std::vector<std::uint8_t>& out, std::uint64_t value)
{
    std::uint8_t groups[10];
    int n = 0;
    do {
        groups[n++] = static_cast<std::uint8_t>(value & 0x7F);
        value >>= 7;
    } while (value != 0);
    while (n-- > 0)
        out.push_back(static_cast<std::uint8_t>(groups[n] | (n > 0 ? 0x80 : 0x00)));
}

bool ObjectIdContents(const TrapOid& oid, std::vector<std::uint8_t>& contents)
{
    if (oid.count == 0 || !oid.arcs || oid.width < 1 || oid.width > 4)
        return false;
    std::uint32_t a = 0, b = 0;
    ReadArc(oid, 0, a);
    if (oid.count >= 2)
        ReadArc(oid, 1, b);
    AppendSubIdentifier(contents, 40ull * a + b);
    for (std::uint32_t i = 2; i < oid.count; ++i) {
        std::uint32_t arc = 0;
        ReadArc(oid, i, arc);
        AppendSubIdentifier(contents, arc);
    }
    return true;
}

// Tag, length and contents; counts only when out is null.
std::uint32_t WriteElement(std::uint8_t* out, std::uint8_t tag, const std::uint8_t* contents, std::uint32_t length)
{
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
    if (lengthBytes + 1 > position)
        return 1;
    position -= lengthBytes;
    EncodeBerLength(buffer + position, length);
    buffer[--position] = tag;
    return 2;
}

} // namespace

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
    std::vector<std::uint8_t> contents;
    if (!ObjectIdContents(oid, contents))
        return 0;
    return WriteElement(out, kTrapObjectId, contents.data(), static_cast<std::uint32_t>(contents.size()));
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
    for (std::uint32_t i = 4; i < width; ++i)
        if (le[i] != 0)
            return 0;
    const std::uint8_t contents[4] = {le[3], le[2], le[1], le[0]};
    return WriteElement(out, kTrapTimeTicks, contents, 4);
}

std::uint32_t EncodeVarBind(std::uint8_t* out, const TrapVarBind& binding)
{
    const std::uint32_t nameSize = EncodeBerObjectId(nullptr, binding.name);
    const std::uint32_t valueSize = EncodeValue(nullptr, binding);
    if (nameSize == 0 || valueSize == 0)
        return 0;
    const std::uint32_t length = nameSize + valueSize;
    const std::uint32_t lengthBytes = EncodeBerLength(nullptr, length);
    if (out) {
        out[0] = 0x30;
        EncodeBerLength(out + 1, length);
        EncodeBerObjectId(out + 1 + lengthBytes, binding.name);
        EncodeValue(out + 1 + lengthBytes + nameSize, binding);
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

    for (const TrapVarBind* b = bindings.last; b; b = b->previous)
        if (const int placed = Place(buffer, position, [b](std::uint8_t* out) { return EncodeVarBind(out, *b); });
            placed != 2)
            return result(placed);
    if (const int placed = PlaceHeader(buffer, position, 0x30, size - position); placed != 2)
        return result(placed);

    std::uint8_t ticks[4];
    for (int i = 0; i < 4; ++i)
        ticks[i] = static_cast<std::uint8_t>(timeStamp >> (8 * i));
    std::uint8_t specific[4], generic[4], version[4] = {0, 0, 0, 0};
    for (int i = 0; i < 4; ++i) {
        specific[i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(specificTrap) >> (8 * i));
        generic[i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(genericTrap) >> (8 * i));
    }
    const std::uint8_t noAddress[4] = {0, 0, 0, 0};
    const void* address = agentAddress ? agentAddress : noAddress;
    int placed = Place(buffer, position, [&](std::uint8_t* out) { return EncodeBerTimeTicks(out, ticks, 4); });
    if (placed == 2)
        placed = Place(buffer, position, [&](std::uint8_t* out) { return EncodeBerInteger(out, specific, 4); });
    if (placed == 2)
        placed = Place(buffer, position, [&](std::uint8_t* out) { return EncodeBerInteger(out, generic, 4); });
    if (placed == 2)
        placed = Place(buffer, position, [&](std::uint8_t* out) { return EncodeBerIpAddress(out, address); });
    if (placed == 2)
        placed = Place(buffer, position, [&](std::uint8_t* out) { return EncodeBerObjectId(out, enterprise); });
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
    if (start)
        *start = buffer + position;
    return size - position;
}

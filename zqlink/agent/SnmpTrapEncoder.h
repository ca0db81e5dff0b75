#pragma once
// The Basic Encoding Rules of an SNMPv1 Trap message, as the trap sender
// writes it. The message is built backwards, from the end of a fixed buffer
// towards its start: every element is sized first (an encoder given a null
// output only counts) and written only when it fits, so nothing is ever
// written outside the buffer.
//
// Lengths above 127 are written with a leading 0x00 when their top byte has
// bit 7 set (128 is 0x82 0x00 0x80): the readers of our traps expect exactly
// these bytes.
#include <cstdint>

// An object identifier as the caller holds it: `count` arcs, each stored
// little-endian in `width` bytes (1 to 4).
struct TrapOid {
    const void* arcs = nullptr;
    std::uint32_t count = 0;
    std::uint32_t width = 4;
};

// BER tag numbers of the values a binding can carry.
enum TrapValueType : std::uint8_t {
    kTrapInteger = 0x02,
    kTrapOctetString = 0x04,
    kTrapNull = 0x05,
    kTrapObjectId = 0x06,
    kTrapIpAddress = 0x40,
    kTrapTimeTicks = 0x43,
};

// One variable binding, owned by the caller. The value: INTEGER and TimeTicks
// little-endian in `valueLength` bytes; OCTET STRING `valueLength` bytes;
// OBJECT IDENTIFIER a pointer to a TrapOid; IpAddress 4 bytes in network
// order; NULL nothing.
struct TrapVarBind {
    TrapOid name;
    std::uint8_t valueType = kTrapNull;
    std::uint32_t valueLength = 0;
    const void* value = nullptr;
    TrapVarBind* next = nullptr;
    TrapVarBind* previous = nullptr;
};

// The bindings of one trap, linked through next and previous.
struct TrapVarBindList {
    TrapVarBind* first = nullptr;
    TrapVarBind* last = nullptr;
};

// Links the binding at the end of the list.
void AppendVarBind(TrapVarBindList& list, TrapVarBind& binding);

// Element encoders: each writes tag, length and contents at `out` (or only
// counts when `out` is null) and answers the number of bytes, 0 when the
// element cannot be encoded.
std::uint32_t EncodeBerLength(std::uint8_t* out, std::uint32_t length);
// A little-endian integer of `width` bytes (1 to 127).
std::uint32_t EncodeBerInteger(std::uint8_t* out, const void* source, std::uint32_t width);
std::uint32_t EncodeBerOctetString(std::uint8_t* out, const void* bytes, std::uint32_t length);
std::uint32_t EncodeBerNull(std::uint8_t* out);
std::uint32_t EncodeBerObjectId(std::uint8_t* out, const TrapOid& oid);
std::uint32_t EncodeBerIpAddress(std::uint8_t* out, const void* address);
// A little-endian number of `width` bytes (at least 4; bytes beyond the
// fourth must be zero), always written as 4 bytes.
std::uint32_t EncodeBerTimeTicks(std::uint8_t* out, const void* source, std::uint32_t width);
std::uint32_t EncodeVarBind(std::uint8_t* out, const TrapVarBind& binding);

// The results of EncodeTrapPdu besides a length.
inline constexpr std::uint32_t kTrapEncodeError = 0;
inline constexpr std::uint32_t kTrapBufferTooSmall = 1;

// Encodes one Trap message into buffer[0, size): 0 when an element cannot be
// encoded, 1 when the buffer is too small, otherwise the message's length, with
// `start` set to its first byte (the message ends at the buffer's end).
// `agentAddress` is 4 bytes in network order; `timeStamp` is in hundredths of
// a second.
std::uint32_t EncodeTrapPdu(std::uint8_t* buffer, std::uint32_t size, const void* community,
                            std::uint32_t communityLength, const TrapOid& enterprise, std::int32_t genericTrap,
                            std::int32_t specificTrap, const TrapVarBindList& bindings, const void* agentAddress,
                            std::uint32_t timeStamp, std::uint8_t** start);

#pragma once
// The controller's record layouts and the little-endian field access the
// emulator's parts share (private to sim/zq410).
#include "sim/zq410/Zq410State.h"

#include <cstddef>
#include <cstdint>

namespace hd::zq410 {

// Command-block layout (offsets from the start of the data area).
constexpr std::size_t kMarker = 0x00;
constexpr std::size_t kStatus = 0x04;
constexpr std::size_t kOpcode = 0x10;
constexpr std::size_t kParams = 0x12;
constexpr std::size_t kPayload = 0x20;
constexpr std::uint8_t kMarkerValue = 0x99;
constexpr std::size_t kPassThroughLength = 0x200;
constexpr std::size_t kMaxLength = kDataAreaSize;

// Configuration record.
constexpr std::size_t kDriveRecords = 4;
constexpr std::size_t kDriveRecordSize = 420;
constexpr std::size_t kDeviceTable = 3364;
constexpr std::size_t kArmSize = 52;
constexpr int kMaxArms = 8;
constexpr int kMaxSpans = 4;

// Pass-through record.
constexpr std::size_t kDcdbData = 88;
constexpr std::size_t kPassThroughPayload = kPassThroughLength - kPayload;

inline std::uint16_t Get16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
inline std::uint32_t Get32(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline void Put16(std::uint8_t* p, std::uint16_t v)
{
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void Put32(std::uint8_t* p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline void PutBe32(std::uint8_t* p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (8 * (3 - i)));
}

inline bool IsGoodMemberState(std::uint8_t s) { return s == 3 || s == 1 || s == 4; }

// The payload size of an opcode, or -1 for an opcode the controller does not know.
long PayloadSize(std::uint8_t opcode, const std::uint8_t* params);

} // namespace hd::zq410

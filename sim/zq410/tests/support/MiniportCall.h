#pragma once
// Builds controller command blocks by hand and sends them to an emulator, the
// way the device library's transport does.
#include "sim/zq410/Zq410Emulator.h"

#include <array>
#include <cstdint>
#include <vector>

namespace zqtest {

struct Reply {
    BOOL ok = FALSE;
    DWORD error = 0;
    DWORD returned = 0;
    std::uint16_t status = 0;
    std::vector<std::uint8_t> payload; // the bytes from command-block offset 0x20
};

using Params = std::array<std::uint8_t, 6>;

// A 5148-byte request buffer for the opcode with the given parameter bytes,
// header Length 0x20 + payloadSize, and `data` copied to the payload.
std::vector<std::uint8_t> Request(std::uint8_t opcode, Params params, std::size_t payloadSize,
                                  const std::vector<std::uint8_t>& data = {});

// Sends a request with input and output sizes of 28 + Length (or `size`).
Reply Send(hd::zq410::Emulator& emu, std::vector<std::uint8_t> buffer, DWORD size = 0,
           DWORD code = hd::zq410::kIoctlScsiMiniport);
Reply Command(hd::zq410::Emulator& emu, std::uint8_t opcode, Params params, std::size_t payloadSize,
              const std::vector<std::uint8_t>& data = {});

Reply Inquiry(hd::zq410::Emulator& emu, int channel, int target);
Reply ReadCapacity(hd::zq410::Emulator& emu, int channel, int target);
Reply TestUnitReady(hd::zq410::Emulator& emu, int channel, int target);

std::uint16_t Le16(const std::vector<std::uint8_t>& v, std::size_t at);
std::uint32_t Le32(const std::vector<std::uint8_t>& v, std::size_t at);
void PutLe32(std::vector<std::uint8_t>& v, std::size_t at, std::uint32_t value);

// A configuration record (3784 bytes) that adds one system drive over the
// members (one span of `sectors` each) to `base`.
std::vector<std::uint8_t> WithDrive(std::vector<std::uint8_t> base, std::uint8_t raid,
                                    const std::vector<std::pair<int, int>>& members, std::uint32_t sectors);

} // namespace zqtest

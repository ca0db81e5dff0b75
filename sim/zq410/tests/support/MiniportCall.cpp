/*
 * Builds request buffers for the emulator's IoControl, sends them and unpacks what comes back.
 * Command chains Request and Send; the three SCSI helpers go through PassThrough, which wraps a
 * command descriptor in a record for opcode 0x04 and then uses the same two. Send hands over one
 * buffer as both input and output and reads status and payload out of it afterwards. WithDrive
 * stands apart: it edits a configuration record in memory, which a test then writes with Command.
 */
#include "sim/zq410/tests/support/MiniportCall.h"

#include <algorithm>

#include <cstring>

namespace zqtest {

using hd::zq410::kHeaderSize;
using hd::zq410::kRequestBufferSize;

std::vector<std::uint8_t> Request(std::uint8_t opcode, Params params, std::size_t payloadSize,
                                  const std::vector<std::uint8_t>& data)
{
    std::vector<std::uint8_t> b(kRequestBufferSize, 0);
    b[0] = 28;
    std::memset(&b[12], 0xFF, 4);
    // Length counts the 0x20-byte block and the payload but not the header: a 100-byte payload
    // gives 132, or 160 bytes with the header.
    const std::uint32_t length = static_cast<std::uint32_t>(0x20 + payloadSize);
    PutLe32(b, 24, length);
    std::uint8_t* d = b.data() + kHeaderSize;
    d[0] = 0x99;
    d[0x10] = opcode;
    std::memcpy(d + 0x12, params.data(), 6);
    // Excess data is cut to the room left, 5148 - 28 - 0x20 = 5088 bytes, while Length keeps the
    // size asked for.
    if (!data.empty())
        std::memcpy(d + 0x20, data.data(), std::min(data.size(), kRequestBufferSize - kHeaderSize - 0x20));
    return b;
}

Reply Send(hd::zq410::Emulator& emu, std::vector<std::uint8_t> buffer, DWORD size, DWORD code)
{
    Reply r;
    // Read before the call, so the payload bounds come from the request even if the reply changes
    // the header.
    const DWORD length = Le32(buffer, 24);
    if (size == 0)
        size = static_cast<DWORD>(std::min<std::size_t>(kHeaderSize + length, buffer.size()));
    DWORD error = 0;
    r.ok = emu.IoControl(code, buffer.data(), size, buffer.data(), size, &r.returned, &error);
    r.error = r.ok ? 0 : error;
    // Status and payload are taken after a refused call too, which lets a test see whether the
    // buffer was touched.
    r.status = Le16(buffer, kHeaderSize + 4);
    const std::size_t from = kHeaderSize + 0x20;
    const std::size_t to = std::min<std::size_t>(kHeaderSize + length, buffer.size());
    if (to > from)
        r.payload.assign(buffer.begin() + static_cast<long>(from), buffer.begin() + static_cast<long>(to));
    return r;
}

Reply Command(hd::zq410::Emulator& emu, std::uint8_t opcode, Params params, std::size_t payloadSize,
              const std::vector<std::uint8_t>& data)
{
    return Send(emu, Request(opcode, params, payloadSize, data));
}

namespace {
Reply PassThrough(hd::zq410::Emulator& emu, int channel, int target, std::uint8_t flags, std::uint16_t xfer,
                  std::vector<std::uint8_t> cdb, std::uint8_t flags2, Params params)
{
    std::vector<std::uint8_t> rec(0x200 - 0x20, 0);
    // Channel 2, target 5 becomes 0x25.
    rec[0] = static_cast<std::uint8_t>((channel << 4) | (target & 0x0F));
    rec[1] = flags;
    rec[2] = static_cast<std::uint8_t>(xfer);
    rec[3] = static_cast<std::uint8_t>(xfer >> 8);
    rec[8] = static_cast<std::uint8_t>(cdb.size());
    rec[9] = flags2;
    std::memcpy(&rec[10], cdb.data(), cdb.size());
    auto b = Request(0x04, params, 0x200 - 0x20, rec);
    // Declares all 5148 bytes, not the 28 + 0x200 that Send would derive from Length.
    return Send(emu, std::move(b), static_cast<DWORD>(kRequestBufferSize));
}
} // namespace

Reply Inquiry(hd::zq410::Emulator& emu, int channel, int target)
{
    return PassThrough(emu, channel, target, 0x91, 48, {0x12, 0, 0, 0, 0x30, 0}, 0, {0, 3, 3, 0, 0, 0});
}

Reply ReadCapacity(hd::zq410::Emulator& emu, int channel, int target)
{
    return PassThrough(emu, channel, target, 0x91, 8, {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0x80, {});
}

Reply TestUnitReady(hd::zq410::Emulator& emu, int channel, int target)
{
    return PassThrough(emu, channel, target, 0x90, 0, {0, 0, 0, 0, 0, 0}, 0, {0, 3, 3, 0, 0, 0});
}

std::uint16_t Le16(const std::vector<std::uint8_t>& v, std::size_t at)
{
    return static_cast<std::uint16_t>(v.at(at) | (v.at(at + 1) << 8));
}

std::uint32_t Le32(const std::vector<std::uint8_t>& v, std::size_t at)
{
    return static_cast<std::uint32_t>(Le16(v, at)) | (static_cast<std::uint32_t>(Le16(v, at + 2)) << 16);
}

void PutLe32(std::vector<std::uint8_t>& v, std::size_t at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        v.at(at + i) = static_cast<std::uint8_t>(value >> (8 * i));
}

std::vector<std::uint8_t> WithDrive(std::vector<std::uint8_t> cfg, std::uint8_t raid,
                                    const std::vector<std::pair<int, int>>& members, std::uint32_t sectors)
{
    // The new drive takes the next record, so the count must be below 8: record 8 would start at 4
    // + 8 * 420 = 3364, on top of the device entries.
    const int d = cfg.at(0);
    const std::size_t rec = 4 + static_cast<std::size_t>(d) * 420;
    std::fill(cfg.begin() + static_cast<long>(rec), cfg.begin() + static_cast<long>(rec + 420), 0);
    cfg[rec] = 3;
    cfg[rec + 1] = raid;
    cfg[rec + 2] = static_cast<std::uint8_t>(members.size());
    for (std::size_t a = 0; a < members.size(); ++a) {
        // Eight arms fill the record exactly: 4 + 8 * 52 = 420.
        const std::size_t arm = rec + 4 + a * 52;
        cfg[arm] = 1;
        cfg[arm + 4] = static_cast<std::uint8_t>(members[a].first);
        cfg[arm + 5] = static_cast<std::uint8_t>(members[a].second);
        PutLe32(cfg, arm + 12, sectors);
        // Member 1/2 has its entry at 3364 + 84 + 24 = 3472.
        const std::size_t e = 3364 + static_cast<std::size_t>(members[a].first) * 84 +
                              static_cast<std::size_t>(members[a].second) * 12;
        cfg[e] |= 1;
    }
    cfg[0] = static_cast<std::uint8_t>(d + 1);
    return cfg;
}

} // namespace zqtest

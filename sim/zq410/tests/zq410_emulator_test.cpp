/*
 * Drives the emulator through raw command blocks and checks the call result, the command status
 * and the reply bytes, often against the emulator's own accessors. The usual path is to read the
 * configuration record, change it, write it back and look at drive and device states. Tests of
 * running operations switch to a manual clock first, so progress depends only on the rate and the
 * milliseconds they add. The store tests open the same database with a second emulator, some after
 * altering the kept state with the sqlite3 command line tool. Apart from those, a test or table
 * case starts from a fresh emulator, so cases do not depend on each other.
 */
#include "sim/zq410/Zq410Emulator.h"
#include "sim/zq410/Zq410Admin.h"

#include "sim/zq410/tests/support/MiniportCall.h"
#include "testsupport/TestHome.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <thread>

using namespace hd::zq410;
using namespace zqtest;

namespace {

// Opcode 0x07 returns the 3784-byte record that 0x06 and 0x18 take back. The read matters to the
// emulator as well: after a state change, 0x18 answers kStatusBusy until the record has been read
// again, so where a test calls this is part of what it tests.
std::vector<std::uint8_t> ReadConfig(Emulator& emu)
{
    auto r = Command(emu, 0x07, {}, 3784);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.status, 0);
    return r.payload;
}

// Device entries start at 3364, with 84 bytes per channel and 12 per target: byte 3 of device 1/2
// is at 3364 + 84 + 24 + 3 = 3475. The tests use byte 0 for the present (0x01) and inserted (0x10)
// bits and byte 3 for the device state.
std::uint8_t EntryByte(const std::vector<std::uint8_t>& cfg, int c, int t, int byte)
{
    return cfg.at(3364 + static_cast<std::size_t>(c) * 84 + static_cast<std::size_t>(t) * 12 + byte);
}

Reply Enquiry(Emulator& emu) { return Command(emu, 0x05, {}, 100); }

} // namespace

// ---------------------------------------------------------------------------
// The call itself

TEST(Zq410Call, RefusesMalformedCallsWithoutTouchingTheBuffer)
{
    // Each case breaks one thing in a valid 0x05 request. With size 0, Send derives the size from
    // Length after the spoiling, so header and size still agree.
    struct Case {
        const char* name;
        std::function<void(std::vector<std::uint8_t>&)> spoil;
        DWORD code;
        DWORD size; // 0: 28 + Length
        DWORD error;
    };
    // The two Length cases pass a size that covers the changed Length: 28 + 131 = 159 fits in 160,
    // and 28 + 133 is exactly 161. What is wrong there is the Length for this opcode, not the
    // buffer. The case after them is the reverse: Length is right, but 159 bytes are declared
    // where 160 are needed.
    const std::vector<Case> cases = {
        {"wrong control code", [](auto&) {}, 0x41018, 0, ERROR_INVALID_FUNCTION},
        {"header length 27", [](auto& b) { b[0] = 27; }, kIoctlScsiMiniport, 0, ERROR_INVALID_PARAMETER},
        {"marker 0x98", [](auto& b) { b[28] = 0x98; }, kIoctlScsiMiniport, 0, ERROR_INVALID_PARAMETER},
        {"unknown opcode 0x01", [](auto& b) { b[28 + 0x10] = 0x01; }, kIoctlScsiMiniport, 0, ERROR_INVALID_PARAMETER},
        {"unknown opcode 0x28", [](auto& b) { b[28 + 0x10] = 0x28; }, kIoctlScsiMiniport, 0, ERROR_INVALID_PARAMETER},
        {"Length one short", [](auto& b) { PutLe32(b, 24, 0x20 + 99); }, kIoctlScsiMiniport, 28 + 0x20 + 100,
         ERROR_INVALID_PARAMETER},
        {"Length one long", [](auto& b) { PutLe32(b, 24, 0x20 + 101); }, kIoctlScsiMiniport, 28 + 0x20 + 101,
         ERROR_INVALID_PARAMETER},
        {"buffer shorter than Length", [](auto&) {}, kIoctlScsiMiniport, 28 + 0x20 + 99, ERROR_INVALID_PARAMETER},
        {"buffer shorter than a header", [](auto&) {}, kIoctlScsiMiniport, 20, ERROR_INVALID_PARAMETER},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Emulator emu;
        auto b = Request(0x05, {}, 100);
        c.spoil(b);
        // Index 60 is the first payload byte, which Send returns as payload[0]. It is set after
        // the spoiling so that no case can overwrite it, and a reply written despite the refusal
        // would replace it.
        b[28 + 0x20] = 0xAB; // must stay as it was
        auto r = Send(emu, b, c.size, c.code);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, c.error);
        EXPECT_EQ(r.returned, 0u);
        EXPECT_EQ(r.payload.at(0), 0xAB);
        // Refused calls are recorded too, even the one with the wrong control code. The count of
        // one also shows that constructing an emulator records nothing.
        ASSERT_EQ(emu.Commands().size(), 1u);
        EXPECT_TRUE(emu.Commands()[0].callFailed);
    }
}

TEST(Zq410Call, NullBuffersAreInvalidParameters)
{
    Emulator emu;
    DWORD err = 0, returned = 7;
    std::vector<std::uint8_t> b = Request(0x05, {}, 100);
    // 160 is the right size for this request (28 + 0x20 + 100), so the null pointer alone explains
    // the refusal.
    EXPECT_FALSE(emu.IoControl(kIoctlScsiMiniport, nullptr, 160, b.data(), 160, &returned, &err));
    EXPECT_EQ(err, ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(emu.IoControl(kIoctlScsiMiniport, b.data(), 160, nullptr, 160, &returned, &err));
    EXPECT_EQ(err, ERROR_INVALID_PARAMETER);
}

TEST(Zq410Call, EveryOpcodeTakesItsPayloadSize)
{
    struct Case {
        std::uint8_t opcode;
        Params params;
        std::size_t payload;
    };
    // For two opcodes the size depends on the parameters. 0x03 takes its sector count from the
    // first byte, so 1 needs 512 bytes and 9 need 4608. 0x72 takes a sub-operation there: 1
    // returns the 2-byte next sequence number, 0 returns 800 bytes of entries.
    const std::vector<Case> cases = {
        {0x03, {1, 0, 0, 0, 0, 0}, 512}, {0x03, {9, 0, 0, 0, 0, 0}, 4608}, {0x05, {}, 100},
        {0x06, {}, 3784},   {0x07, {}, 3784},  {0x08, {}, 4},    {0x0B, {}, 808},  {0x0C, {}, 12},
        {0x0E, {}, 36},     {0x0F, {}, 808},   {0x10, {}, 0},    {0x12, {}, 0},    {0x13, {}, 0},
        {0x14, {0x80, 0, 0, 0, 0, 0}, 12},     {0x15, {}, 420},  {0x16, {}, 0},    {0x17, {}, 140},
        {0x18, {}, 3784},   {0x19, {}, 64},    {0x1C, {}, 128},  {0x1E, {}, 0},    {0x1F, {}, 1},
        {0x27, {}, 12},     {0x38, {}, 3784},  {0x39, {}, 8},    {0x3C, {}, 64},   {0x3D, {}, 64},
        {0x3E, {}, 288},    {0x3F, {}, 672},   {0x72, {1, 0, 0, 0, 0, 0}, 2},      {0x72, {0, 0, 0, 0, 0, 0}, 800},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "opcode 0x" << std::hex << int(c.opcode) << " payload " << std::dec
                                        << c.payload);
        Emulator emu;
        auto right = Command(emu, c.opcode, c.params, c.payload);
        // Only the call result is checked. A command may be turned down in its status word and the
        // call still succeeds, as 0x12 does on a channel that is not stopped.
        EXPECT_TRUE(right.ok) << right.error;
        EXPECT_EQ(right.returned, 28 + 0x20 + c.payload);
        // One byte too many is enough. Length and declared size both grow by one here, so they
        // still agree with each other and only the opcode's own size rule can refuse the call.
        auto wrong = Command(emu, c.opcode, c.params, c.payload + 1);
        EXPECT_FALSE(wrong.ok);
        EXPECT_EQ(wrong.error, ERROR_INVALID_PARAMETER);
    }
}

TEST(Zq410Call, PassThroughNeedsLength0x200AndTheBuffer)
{
    Emulator emu;
    EXPECT_TRUE(Inquiry(emu, 0, 0).ok);
    // Length comes to 132 here, not the 0x200 that opcode 0x04 demands.
    auto shortLength = Request(0x04, {0, 3, 3, 0, 0, 0}, 100);
    EXPECT_EQ(Send(emu, shortLength).error, ERROR_INVALID_PARAMETER);
    // Length is now right at 0x200, but only 28 + 0x100 = 284 bytes are declared where 540 are
    // needed.
    auto small = Request(0x04, {0, 3, 3, 0, 0, 0}, 0x200 - 0x20);
    EXPECT_EQ(Send(emu, small, 28 + 0x100).error, ERROR_INVALID_PARAMETER);
}

TEST(Zq410Call, StatusWrittenAtOffsetFourAndReplyAt0x20)
{
    Emulator emu;
    auto b = Request(0x05, {}, 100);
    // A filler other than zero is needed: with a zero there, an untouched status word would look
    // like success.
    b[28 + 4] = 0x55; // the controller overwrites the status word
    b[28 + 5] = 0x66;
    auto r = Send(emu, b);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.payload.at(41), 2);
    EXPECT_EQ(r.payload.at(40), 50);
}

// ---------------------------------------------------------------------------
// Identity: ENQUIRY, ENQUIRY2, firmware and models

TEST(Zq410Identity, ModelsFamiliesAndChannels)
{
    // The rows separate model from family. Family 3 appears with speed 1 and speed 2, and Dorvane
    // keeps speed 2 with families 3 and 1, so the speed has to follow the model.
    struct Case {
        Model model;
        std::uint8_t family;
        std::uint8_t channels;
        std::uint8_t speed;
    };
    for (const auto& c : {Case{Model::Vessik, 3, 1, 1}, Case{Model::Dorvane, 3, 5, 2}, Case{Model::Dorvane, 1, 3, 2}}) {
        EmulatorOptions o;
        o.model = c.model;
        o.productFamily = c.family;
        o.channels = c.channels;
        Emulator emu(o);
        auto r = Command(emu, 0x1C, {}, 128);
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.payload[3], c.family);
        EXPECT_EQ(r.payload[13], c.channels);
        EXPECT_EQ(r.payload[14], 7);
        EXPECT_EQ(r.payload[16], 8);
        // The speed sits in bits 2 and 3 of byte 106, hence the shift before the mask.
        EXPECT_EQ((r.payload[106] >> 2) & 3, c.speed);
        EXPECT_EQ(Le16(r.payload, 96), 512);
    }
}

TEST(Zq410Identity, FirmwarePresetsAndDefault)
{
    Emulator emu;
    auto r = Enquiry(emu);
    EXPECT_EQ(r.payload[41], 2);
    EXPECT_EQ(r.payload[40], 50);
    // The same emulator is switched each time, so a new firmware version must show in the very
    // next enquiry and not only after construction.
    for (Firmware f : {kFirmware248, kFirmware249, kFirmware300}) {
        emu.SetFirmware(f);
        r = Enquiry(emu);
        EXPECT_EQ(r.payload[41], f.major);
        EXPECT_EQ(r.payload[40], f.minor);
    }
}

TEST(Zq410Identity, DwErrAndChangeListEntries)
{
    Emulator emu;
    emu.SetDwErr(true);
    emu.SetFreeChangeListEntries(7);
    auto r = Enquiry(emu);
    EXPECT_EQ(r.payload[38] & 1, 1);
    EXPECT_EQ(r.payload[39], 7);
}

TEST(Zq410Identity, Config2DefaultsAndChecksumRecomputedOnWrite)
{
    Emulator emu;
    auto r = Command(emu, 0x3D, {}, 64);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.payload[1] & 1, 1) << "fault management on by default";
    std::vector<std::uint8_t> c2 = r.payload;
    // Byte 8 is a harmless change to look for afterwards. The checksum bytes read as 0xADDE =
    // 44510, and 62 bytes can add up to at most 62 * 255 = 15810, so the value is wrong whatever
    // the rest of the record holds.
    c2[8] = 77;
    c2[62] = 0xDE; // a checksum that is wrong
    c2[63] = 0xAD;
    auto w = Command(emu, 0x3C, {}, 64, c2);
    EXPECT_TRUE(w.ok);
    EXPECT_EQ(w.status, 0) << "a write is never refused over its checksum";
    auto back = Command(emu, 0x3D, {}, 64).payload;
    EXPECT_EQ(back[8], 77);
    // The checksum is the plain sum of bytes 0 to 61, stored little-endian in the last two bytes.
    std::uint16_t sum = 0;
    for (int i = 0; i < 62; ++i)
        sum = static_cast<std::uint16_t>(sum + back[i]);
    EXPECT_EQ(Le16(back, 62), sum);
}

// ---------------------------------------------------------------------------
// Devices

TEST(Zq410Devices, DeviceStateRepliesAndBadAddresses)
{
    // Three channels make channel 3 the first missing one, and target 7 is the first beyond the
    // seven entries a channel has.
    EmulatorOptions o;
    o.channels = 3;
    Emulator emu(o);
    auto r = Command(emu, 0x14, {0x80, 0, 0, 0, 0, 0}, 12);
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.payload[0] & 0x10, 0x10) << "inserted";
    EXPECT_EQ(r.payload[0] & 0x01, 0) << "not configured";
    // In 0x14 the channel shares its byte with the 0x80 flag; 0x10 below takes the bare channel
    // number.
    EXPECT_EQ(Command(emu, 0x14, {0x80 | 2, 6, 0, 0, 0, 0}, 12).payload[0] & 0x10, 0) << "empty slot";
    EXPECT_EQ(Command(emu, 0x14, {0x80 | 3, 0, 0, 0, 0, 0}, 12).status, kStatusInvalid);
    EXPECT_EQ(Command(emu, 0x14, {0x80, 7, 0, 0, 0, 0}, 12).status, kStatusInvalid);
    // An empty slot and an address that cannot exist get different statuses: 2/6 is a valid place
    // with no device, 3/0 is not a place at all.
    EXPECT_EQ(Command(emu, 0x10, {2, 6, 0xFF, 0, 0, 0}, 0).status, kStatusNoDevice);
    EXPECT_EQ(Command(emu, 0x10, {3, 0, 0xFF, 0, 0, 0}, 0).status, kStatusInvalid);
    // 0x42 is not a device state the command accepts, although the address is good.
    EXPECT_EQ(Command(emu, 0x10, {0, 0, 0x42, 0, 0, 0}, 0).status, kStatusInvalid);
}

TEST(Zq410Devices, InquiryCapacityAndReadiness)
{
    Emulator emu;
    // The tape supplies the odd answers: another peripheral type, the removable bit, and no
    // capacity.
    DeviceSpec tape;
    tape.peripheralType = 1;
    tape.vendor = "ARKTAPE";
    tape.product = "AT-40";
    emu.InsertDevice(2, 5, tape);
    DeviceSpec disk;
    // The last block address is chosen so that a single byte of the big-endian answer is set,
    // which would expose swapped bytes.
    disk.lastLba = 0x00010000;
    disk.ready = false;
    emu.InsertDevice(2, 1, disk);

    auto inq = Inquiry(emu, 0, 0);
    ASSERT_EQ(inq.status, 0);
    // The data a pass-through command returns starts at payload byte 88. The low five bits of its
    // first byte are the peripheral type, 0 for a disk and 1 for the tape.
    EXPECT_EQ(inq.payload[88] & 0x1F, 0);
    EXPECT_EQ(std::string(inq.payload.begin() + 88 + 8, inq.payload.begin() + 88 + 16), "HALVERN ");
    EXPECT_EQ(inq.payload[88 + 7], 0x32);
    EXPECT_EQ(Inquiry(emu, 2, 5).payload[88] & 0x1F, 1);
    EXPECT_EQ(Inquiry(emu, 2, 5).payload[89] & 0x80, 0x80) << "removable";
    EXPECT_EQ(Inquiry(emu, 2, 6).status, kStatusSelectionTimeout);
    // Channel 4 does not exist, so the answer differs from the selection timeout of the empty slot
    // 2/6.
    EXPECT_EQ(Inquiry(emu, 4, 0).status, kStatusInvalid);

    EXPECT_EQ(TestUnitReady(emu, 2, 1).status, kStatusCheckCondition) << "spun down";
    EXPECT_EQ(ReadCapacity(emu, 2, 1).status, kStatusCheckCondition);
    // With 0xFF as the state byte, 0x10 starts the disk instead of setting a state. The next two
    // calls depend on it: before it, both readiness and capacity end in a check condition.
    EXPECT_EQ(Command(emu, 0x10, {2, 1, 0xFF, 0, 0, 0}, 0).status, 0);
    EXPECT_EQ(TestUnitReady(emu, 2, 1).status, 0);
    auto cap = ReadCapacity(emu, 2, 1);
    ASSERT_EQ(cap.status, 0);
    EXPECT_EQ(cap.payload[88], 0x00); // big-endian 0x00010000
    EXPECT_EQ(cap.payload[89], 0x01);
    EXPECT_EQ(cap.payload[90], 0x00);
    EXPECT_EQ(cap.payload[91], 0x00);
    // The block length follows the address as 00 00 02 00, so its third byte, 88 + 6, holds the
    // 0x02.
    EXPECT_EQ(cap.payload[94], 0x02); // block length 512
    EXPECT_EQ(ReadCapacity(emu, 2, 5).status, kStatusCheckCondition) << "a tape has no capacity";
}

TEST(Zq410Devices, NotReadyAnswersAndStartFailuresCountDown)
{
    Emulator emu;
    // The last argument is the number of answers, and a test of the unit uses one up: two calls
    // return 2 and the third returns 0.
    emu.SetNotReadyAnswers(0, 1, 2);
    EXPECT_EQ(TestUnitReady(emu, 0, 1).status, 2);
    EXPECT_EQ(TestUnitReady(emu, 0, 1).status, 2);
    EXPECT_EQ(TestUnitReady(emu, 0, 1).status, 0);
    // The three failures are used up by start commands in the same way, so the fourth start
    // succeeds.
    emu.SetStartFailures(0, 1, 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(Command(emu, 0x10, {0, 1, 0xFF, 0, 0, 0}, 0).status, 2);
    EXPECT_EQ(Command(emu, 0x10, {0, 1, 0xFF, 0, 0, 0}, 0).status, 0);
}

TEST(Zq410Devices, PullAndInsertShowInTheDeviceState)
{
    Emulator emu;
    // The device state reply and the configuration entry must both lose the inserted bit; the
    // insertion below is checked in the first of them.
    emu.PullDevice(0, 2);
    EXPECT_EQ(Command(emu, 0x14, {0x80, 2, 0, 0, 0, 0}, 12).payload[0] & 0x10, 0);
    EXPECT_EQ(EntryByte(ReadConfig(emu), 0, 2, 0) & 0x10, 0);
    emu.InsertDevice(0, 2, DeviceSpec{});
    EXPECT_EQ(Command(emu, 0x14, {0x80, 2, 0, 0, 0, 0}, 12).payload[0] & 0x10, 0x10);
    auto list = Command(emu, 0x0E, {}, 36);
    // Eight is also what the reply has room for: 4 bytes and eight 4-byte entries make its 36.
    EXPECT_EQ(list.payload[0], 8) << "unconfigured devices are listed, at most 8";
}

TEST(Zq410Devices, ErrorTableFromCounters)
{
    Emulator emu;
    // The counters keep the order of the arguments. The table has 28 bytes per channel and 4 per
    // target, so device 1/3 starts at 28 + 12 = 40.
    emu.SetErrorCounters(1, 3, 4, 5, 6, 7);
    auto r = Command(emu, 0x17, {}, 140);
    EXPECT_EQ(r.payload[1 * 28 + 3 * 4 + 0], 4);
    EXPECT_EQ(r.payload[1 * 28 + 3 * 4 + 1], 5);
    EXPECT_EQ(r.payload[1 * 28 + 3 * 4 + 2], 6);
    EXPECT_EQ(r.payload[1 * 28 + 3 * 4 + 3], 7);
}

// ---------------------------------------------------------------------------
// System drives and configuration writes

TEST(Zq410Drives, SizeByRaidLevel)
{
    // With P blocks per member, three RAID 0 members give 3P, a mirror P, four RAID 5 members (4 -
    // 1)P and four RAID 6 members (4 - 2)P. Level 7 has a single member and gives P.
    struct Case {
        std::uint8_t raid;
        std::vector<std::pair<int, int>> members;
        std::uint32_t expected;
    };
    const std::uint32_t P = 100000;
    const std::vector<Case> cases = {
        {0, {{0, 0}, {0, 1}, {0, 2}}, 3 * P},
        {1, {{0, 0}, {0, 1}}, P},
        {5, {{0, 0}, {0, 1}, {0, 2}, {0, 3}}, 3 * P},
        {6, {{0, 0}, {0, 1}, {1, 0}, {1, 1}}, 2 * P},
        {7, {{1, 2}}, P},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "RAID " << int(c.raid));
        Emulator emu;
        auto w = Command(emu, 0x06, {}, 3784, WithDrive(ReadConfig(emu), c.raid, c.members, P));
        ASSERT_EQ(w.status, 0);
        // The last parameter byte is the drive number. The size is read twice, here and in the
        // enquiry at byte 4, and the two must agree.
        auto size = Command(emu, 0x08, {0, 0, 0, 0, 0, 0}, 4);
        EXPECT_EQ(Le32(size.payload, 0), c.expected);
        auto enq = Enquiry(emu);
        EXPECT_EQ(enq.payload[0], 1);
        EXPECT_EQ(Le32(enq.payload, 4), c.expected);
        EXPECT_EQ(Command(emu, 0x08, {0, 0, 0, 0, 0, 1}, 4).status, kStatusCheckCondition) << "no drive 1";
    }
}

TEST(Zq410Drives, DriveFromReadyDevicesComesUpOptimal)
{
    Emulator emu;
    auto cfg = WithDrive(ReadConfig(emu), 5, {{0, 0}, {0, 1}, {0, 2}}, 50000);
    // Byte 4 is the status of drive 0. The emulator must work it out from the members and not keep
    // what was written, which is why the record read back says 3.
    cfg[4] = 0xFF; // what the device library writes for members in state 0
    ASSERT_EQ(Command(emu, 0x18, {}, 3784, cfg).status, 0);
    auto back = ReadConfig(emu);
    EXPECT_EQ(back[4], 3) << "optimal";
    // WithDrive set only the present bits. The online state 3 was put there by the write, and
    // target 3, which is no member, must not get it.
    for (int t = 0; t < 3; ++t) {
        EXPECT_EQ(EntryByte(back, 0, t, 3), 3) << "member online";
        EXPECT_EQ(EntryByte(back, 0, t, 0) & 1, 1) << "member present";
    }
    EXPECT_EQ(EntryByte(back, 0, 3, 3), 0) << "others untouched";
    auto enq = Enquiry(emu);
    EXPECT_EQ(enq.payload[44], 0);
    EXPECT_EQ(enq.payload[48], 0);
}

TEST(Zq410Drives, MissingMemberMakesTheDriveCriticalOrOffline)
{
    // Without one member, levels 1, 5 and 6 still have their data and go critical (4), while RAID
    // 0 has lost some and goes offline (0xFF).
    struct Case {
        std::uint8_t raid;
        std::uint8_t status;
    };
    for (const auto& c : {Case{5, 4}, Case{1, 4}, Case{0, 0xFF}, Case{6, 4}}) {
        SCOPED_TRACE(int(c.raid));
        Emulator emu;
        // The disk is pulled before the drive exists, so the write has to notice the empty slot
        // itself; no later event will correct the states.
        emu.PullDevice(1, 3);
        std::vector<std::pair<int, int>> members = {{1, 0}, {1, 1}, {1, 2}, {1, 3}};
        // The mirror gets two members, with the pulled disk 1/3 among them, so it too is one
        // short.
        if (c.raid == 1)
            members = {{1, 0}, {1, 3}};
        ASSERT_EQ(Command(emu, 0x06, {}, 3784, WithDrive(ReadConfig(emu), c.raid, members, 1000)).status, 0);
        EXPECT_EQ(emu.SystemDriveStatus(0), c.status);
        EXPECT_EQ(emu.DeviceState(1, 3), 0) << "a member that is not there is dead";
    }
}

TEST(Zq410Drives, SpareAndReadyTransitionsAreKeptAsWritten)
{
    Emulator emu;
    auto cfg = ReadConfig(emu);
    // The entry of device 0/3, at 3364 + 36 = 3400.
    std::size_t e = 3364 + 0 * 84 + 3 * 12;
    // Both changes are needed for a spare: the present bit puts the disk into the configuration
    // and state 0x10 makes it the spare. No drive record is touched.
    cfg[e] |= 1;
    cfg[e + 3] = 0x10;
    ASSERT_EQ(Command(emu, 0x18, {}, 3784, cfg).status, 0);
    EXPECT_EQ(emu.DeviceState(0, 3), 0x10);
    EXPECT_TRUE(emu.DevicePresent(0, 3));
    cfg = ReadConfig(emu);
    // Clears only the present bit, so the inserted bit goes back as it was read.
    cfg[e] &= static_cast<std::uint8_t>(~1);
    cfg[e + 3] = 0;
    ASSERT_EQ(Command(emu, 0x06, {}, 3784, cfg).status, 0);
    EXPECT_EQ(emu.DeviceState(0, 3), 0);
    EXPECT_FALSE(emu.DevicePresent(0, 3));
    EXPECT_TRUE(emu.DeviceInserted(0, 3)) << "the inserted bit is the hardware's";
}

TEST(Zq410Drives, RefusedConfigurations)
{
    // A case changes one byte of a record that would otherwise be accepted, so the refusal can
    // only come from that byte.
    struct Case {
        const char* name;
        std::function<void(std::vector<std::uint8_t>&)> spoil;
    };
    // Drive 0 starts at byte 4, so 5 is its RAID level, 6 its number of arms and 8 the first arm.
    // In the arm, byte 0 is the number of spans, byte 4 the channel and byte 5 the target. The
    // values lie just outside the limits: eight drives, eight arms, four spans, channels 0 to 2
    // and targets 0 to 6.
    const std::vector<Case> cases = {
        {"nine drives", [](auto& c) { c[0] = 9; }},
        {"RAID level 3", [](auto& c) { c[5] = 3; }},
        {"no arms", [](auto& c) { c[6] = 0; }},
        {"nine arms", [](auto& c) { c[6] = 9; }},
        {"five spans", [](auto& c) { c[8] = 5; }},
        {"member on a missing channel", [](auto& c) { c[8 + 4] = 3; }},
        {"member on target 7", [](auto& c) { c[8 + 5] = 7; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Emulator emu;
        auto cfg = WithDrive(ReadConfig(emu), 1, {{0, 0}, {0, 1}}, 1000);
        c.spoil(cfg);
        EXPECT_EQ(Command(emu, 0x06, {}, 3784, cfg).status, kStatusConfigRefused);
        // The count must still be 0: a record is checked as a whole before any of it takes effect.
        EXPECT_EQ(emu.SystemDriveCount(), 0) << "nothing half-done";
    }
}

TEST(Zq410Drives, UpdateAfterAnUnseenStateChangeIsRefused)
{
    Emulator emu;
    auto cfg = ReadConfig(emu);
    // The kill comes after the read, so the record in hand is out of date. Writing it with 0x18
    // would bring back the old state of 0/0.
    emu.KillDevice(0, 0);
    EXPECT_EQ(Command(emu, 0x18, {}, 3784, cfg).status, kStatusBusy);
    // This second read is what makes the next 0x18 acceptable; the record itself needs no edit.
    cfg = ReadConfig(emu);
    EXPECT_EQ(Command(emu, 0x18, {}, 3784, cfg).status, 0);
    EXPECT_EQ(Command(emu, 0x06, {}, 3784, cfg).status, 0) << "the plain write does not check";
}

TEST(Zq410Drives, ClearWritesZeroDrives)
{
    Emulator emu;
    ASSERT_EQ(emu.CreateSystemDrive(1, {{0, 0}, {0, 1}}, 1000), 0);
    auto cfg = ReadConfig(emu);
    cfg[0] = 0;
    // The entries of both former members are cleared along with the drive count, so the disks
    // leave the configuration with their drive.
    for (int t = 0; t < 2; ++t) {
        std::size_t e = 3364 + static_cast<std::size_t>(t) * 12;
        cfg[e] = 0;
        cfg[e + 3] = 0;
    }
    ASSERT_EQ(Command(emu, 0x06, {}, 3784, cfg).status, 0);
    EXPECT_EQ(Enquiry(emu).payload[0], 0);
    // Drive 0 is a valid number with no drive behind it and gives a check condition. Number 8 is
    // outside 0 to 7 and is invalid whatever is configured.
    EXPECT_EQ(Command(emu, 0x15, {0, 0, 0, 0, 0, 0}, 420).status, kStatusCheckCondition);
    EXPECT_EQ(Command(emu, 0x15, {8, 0, 0, 0, 0, 0}, 420).status, kStatusInvalid);
}

TEST(Zq410Drives, SectorWritesCheckDriveAndRange)
{
    Emulator emu;
    // A drive of only 20 blocks puts its end within reach of small writes.
    ASSERT_EQ(emu.CreateSystemDrive(7, {{0, 0}}, 20), 0);
    EXPECT_EQ(Command(emu, 0x03, {9, 0, 0, 0, 0, 0}, 4608).status, 0);
    // Two sectors at block 18 end exactly at 20 and pass; the three of the next line would end at
    // 21.
    EXPECT_EQ(Command(emu, 0x03, {2, 0, 18, 0, 0, 0}, 1024).status, 0);
    EXPECT_EQ(Command(emu, 0x03, {3, 0, 18, 0, 0, 0}, 1536).status, kStatusInvalid) << "past the end";
    EXPECT_EQ(Command(emu, 0x03, {1, 0, 0, 0, 0, 1}, 512).status, kStatusCheckCondition) << "no drive 1";
    // Two more bits of the block number are kept at the top of the second byte, so 0x40 stands for
    // block 2^24.
    EXPECT_EQ(Command(emu, 0x03, {1, 0x40, 0, 0, 0, 0}, 512).status, kStatusInvalid) << "block 2^24";
    // Ten sectors are 5120 bytes, but the buffer has 5148 - 28 - 0x20 = 5088 for data. The call
    // itself fails, so there is no status to look at.
    auto tooBig = Command(emu, 0x03, {10, 0, 0, 0, 0, 0}, 5120);
    EXPECT_FALSE(tooBig.ok) << "ten sectors do not fit the data area";
}

// ---------------------------------------------------------------------------
// Device states, rebuilds and parity checks

TEST(Zq410Rebuild, KillRebuildAndComplete)
{
    Emulator emu;
    emu.UseManualClock();
    // At 1000 blocks a second one millisecond of the manual clock is one block. The drive has (3 -
    // 1) * 5000 = 10000 blocks, so the rebuild takes 10000 ms.
    emu.SetRebuildRate(1000);
    ASSERT_EQ(emu.CreateSystemDrive(5, {{0, 0}, {0, 1}, {0, 2}}, 5000), 0);
    EXPECT_EQ(emu.SystemDriveStatus(0), 3);
    EXPECT_EQ(Command(emu, 0x0C, {}, 12).status, kStatusInvalid) << "nothing runs";

    // A disk must be dead before it can be rebuilt, which is why the kill follows. The two
    // refusals after it show that it must also belong to a drive and have a valid address.
    EXPECT_EQ(Command(emu, 0x16, {0, 1, 0, 0, 0, 0}, 0).status, kStatusCheckCondition) << "online disk";
    ASSERT_EQ(Command(emu, 0x10, {0, 1, 0, 0, 0, 0}, 0).status, 0) << "state 0 kills";
    EXPECT_EQ(emu.SystemDriveStatus(0), 4);
    EXPECT_EQ(Enquiry(emu).payload[48], 1) << "one critical drive";
    EXPECT_EQ(Enquiry(emu).payload[52], 1) << "one dead device";
    EXPECT_EQ(Command(emu, 0x16, {0, 3, 0, 0, 0, 0}, 0).status, kStatusInvalid) << "not a member";
    EXPECT_EQ(Command(emu, 0x16, {3, 0, 0, 0, 0, 0}, 0).status, kStatusInvalid) << "bad address";

    ASSERT_EQ(Command(emu, 0x16, {0, 1, 0, 0, 0, 0}, 0).status, 0);
    EXPECT_EQ(emu.DeviceState(0, 1), 2);
    // One operation runs at a time, and asking for the same rebuild again is refused as well.
    EXPECT_EQ(Command(emu, 0x16, {0, 1, 0, 0, 0, 0}, 0).status, kStatusBusy);
    EXPECT_EQ(Command(emu, 0x1E, {0, 0, 0, 0, 0, 0}, 0).status, kStatusCheckCondition) << "drive is critical";
    auto st = Command(emu, 0x0C, {}, 12);
    ASSERT_EQ(st.status, 0);
    // The progress record holds the drive, its size and the blocks remaining. The last figure
    // counts down, so it equals the size at the start.
    EXPECT_EQ(Le32(st.payload, 0), 0u);
    EXPECT_EQ(Le32(st.payload, 4), 10000u);
    EXPECT_EQ(Le32(st.payload, 8), 10000u);
    // Byte 42 of the enquiry tells what runs: 2 here for a rebuild started by command, 1 for an
    // automatic one, 3 for a parity check. After the end it keeps the result, 0 for success.
    EXPECT_EQ(Enquiry(emu).payload[42], 2);

    emu.AdvanceClock(4000);
    st = Command(emu, 0x27, {}, 12);
    ASSERT_EQ(st.status, 0);
    // Opcode 0x27 reports the same figures as 0x0C: 10000 - 4000 = 6000 blocks left.
    EXPECT_EQ(Le32(st.payload, 8), 6000u);
    emu.AdvanceClock(6000);
    EXPECT_EQ(Command(emu, 0x0C, {}, 12).status, kStatusInvalid);
    EXPECT_EQ(emu.DeviceState(0, 1), 3);
    EXPECT_EQ(emu.SystemDriveStatus(0), 3);
    EXPECT_EQ(Enquiry(emu).payload[42], 0) << "completed";
}

TEST(Zq410Rebuild, StopAndFailureFlags)
{
    // Expected are the result code and the state in which the target disk 0/1 is left. Stopping
    // the rebuild, or losing the drive under it, leaves the disk in the rebuild state 2; only its
    // own failure makes it dead.
    struct Case {
        const char* name;
        std::function<void(Emulator&)> act;
        std::uint8_t flag;
        std::uint8_t deviceState;
    };
    // In the last case 0/2 goes while 0/1 is still being rebuilt. RAID 5 cannot do without two
    // members, so the whole drive fails and the code is 241 instead of 240.
    const std::vector<Case> cases = {
        {"stopped by device", [](Emulator& e) { EXPECT_EQ(Command(e, 0x1F, {0, 1, 0xFF, 0, 0, 0}, 1).payload[0], 0); },
         243, 2},
        {"new device fails", [](Emulator& e) { e.KillDevice(0, 1); }, 240, 0},
        {"drive fails", [](Emulator& e) { e.PullDevice(0, 2); }, 241, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Emulator emu;
        emu.UseManualClock();
        ASSERT_EQ(emu.CreateSystemDrive(5, {{0, 0}, {0, 1}, {0, 2}}, 5000), 0);
        emu.KillDevice(0, 1);
        ASSERT_EQ(Command(emu, 0x16, {0, 1, 0, 0, 0, 0}, 0).status, 0);
        c.act(emu);
        EXPECT_FALSE(emu.OperationRunning());
        EXPECT_EQ(emu.RebuildFlag(), c.flag);
        EXPECT_EQ(emu.DeviceState(0, 1), c.deviceState);
    }
}

TEST(Zq410Rebuild, ControlRebuildMatchesWhatRuns)
{
    Emulator emu;
    emu.UseManualClock();
    ASSERT_EQ(emu.CreateSystemDrive(5, {{0, 0}, {0, 1}, {0, 2}}, 5000), 0);
    ASSERT_EQ(emu.CreateSystemDrive(1, {{1, 0}, {1, 1}}, 5000), 1);
    emu.KillDevice(0, 1);
    ASSERT_EQ(Command(emu, 0x16, {0, 1, 0, 0, 0, 0}, 0).status, 0);
    // While a rebuild runs, 0x1F is matched by channel and target. Neither 0/0 nor 0/2 is the disk
    // being rebuilt, so both calls leave the operation alone.
    EXPECT_EQ(Command(emu, 0x1F, {0, 0, 0xFF, 0, 0, 0}, 1).status, kStatusInvalid) << "a drive byte stops checks only";
    EXPECT_EQ(Command(emu, 0x1F, {0, 2, 0xFF, 0, 0, 0}, 1).status, kStatusInvalid) << "another device";
    EXPECT_TRUE(emu.OperationRunning());
    ASSERT_EQ(Command(emu, 0x1F, {0, 1, 0xFF, 0, 0, 0}, 1).status, 0);

    // The check has to use drive 1: the stopped rebuild has left drive 0 critical, and critical
    // drives are not checked.
    ASSERT_EQ(Command(emu, 0x1E, {0, 0, 0, 0, 0, 1}, 0).status, 0);
    EXPECT_EQ(Command(emu, 0x1F, {0, 0, 0xFF, 0, 0, 0}, 1).status, kStatusInvalid) << "drive 0 is not checked";
    // While a check runs, the drive number in the last byte is matched instead. Reply byte 0 is 0
    // when something was stopped.
    auto r = Command(emu, 0x1F, {0, 0, 0xFF, 0, 0, 1}, 1);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.payload[0], 0);
    EXPECT_EQ(emu.RebuildFlag(), 243);
}

TEST(Zq410Rebuild, AutomaticRebuildOntoAHotSpare)
{
    Emulator emu;
    emu.UseManualClock();
    emu.SetRebuildRate(1000);
    ASSERT_EQ(emu.CreateSystemDrive(1, {{0, 0}, {0, 1}}, 2000), 0);
    ASSERT_EQ(Command(emu, 0x10, {1, 2, 0x10, 0, 0, 0}, 0).status, 0) << "1/2 becomes a hot spare";
    emu.KillDevice(0, 1);
    EXPECT_FALSE(emu.OperationRunning()) << "automatic rebuild is off by default";

    // Bit 0x20 of byte 1 in this record turns automatic rebuild on. The record is read first so
    // that the other settings stay as they are.
    auto c2 = Command(emu, 0x3D, {}, 64).payload;
    c2[1] |= 0x20;
    ASSERT_EQ(Command(emu, 0x3C, {}, 64, c2).status, 0);
    // Disk 0/1 is still dead from the first kill. Forcing it online (state 3) makes the second
    // kill a real change, which is what starts the rebuild.
    ASSERT_EQ(Command(emu, 0x10, {0, 1, 3, 0, 0, 0}, 0).status, 0);
    emu.KillDevice(0, 1);
    EXPECT_TRUE(emu.OperationRunning());
    EXPECT_EQ(emu.RebuildFlag(), 1);
    EXPECT_EQ(emu.DeviceState(1, 2), 2);
    EXPECT_TRUE(emu.DevicePresent(0, 1)) << "the dead disk stays in the configuration";
    EXPECT_EQ(emu.DeviceState(0, 1), 0);
    auto cfg = Command(emu, 0x07, {}, 3784).payload;
    // Drive 0 starts at 4, its arms at 8 and arm 1 at 60, so channel and target are bytes 64 and
    // 65. The spare 1/2 has taken the place of 0/1 as soon as the rebuild starts, not at its end.
    EXPECT_EQ(cfg[4 + 4 + 52 + 4], 1) << "arm 1 is now on channel 1";
    EXPECT_EQ(cfg[4 + 4 + 52 + 5], 2);
    // A mirror has the size of one member: 2000 blocks at 1000 a second.
    emu.AdvanceClock(2000);
    EXPECT_FALSE(emu.OperationRunning());
    EXPECT_EQ(emu.DeviceState(1, 2), 3);
    EXPECT_EQ(emu.SystemDriveStatus(0), 3);
}

TEST(Zq410Rebuild, TheDiskAHotSpareReplacedStaysDeadUntilItIsPulled)
{
    Emulator emu;
    emu.UseManualClock();
    emu.SetRebuildRate(1000);
    emu.SetAutoRebuild(true);
    ASSERT_EQ(emu.CreateSystemDrive(1, {{0, 0}, {0, 1}}, 2000), 0);
    ASSERT_TRUE(emu.SetDeviceState(1, 2, 0x10));
    emu.KillDevice(0, 1);
    ASSERT_TRUE(emu.OperationRunning());
    // Taken after the kill has been logged, so that the pull further down can be shown to add
    // nothing.
    const std::uint16_t logged = emu.NextEventSequence();
    // Whether 0:1 is among the inserted disks outside the configuration.
    auto unconfigured = [&] {
        // Byte 0 is the count and the entries follow from byte 4, channel first and then target.
        // The limit of 8 keeps the loop inside the 36 bytes.
        auto list = Command(emu, 0x0E, {}, 36).payload;
        for (int i = 0; i < std::min<int>(list[0], 8); ++i)
            if (list[4 + i * 4] == 0 && list[4 + i * 4 + 1] == 1)
                return true;
        return false;
    };

    // What the status poll reads of it: configured, inserted and dead, out
    // of the drive, counted among the dead devices.
    auto expectDead = [&](const char* when) {
        // Run twice, during and after the rebuild, because finishing on the spare must not change
        // how the replaced disk is reported. 0x11 is the present bit and the inserted bit
        // together.
        SCOPED_TRACE(when);
        auto state = Command(emu, 0x14, {0x80, 1, 0, 0, 0, 0}, 12).payload;
        EXPECT_EQ(state[0] & 0x11, 0x11) << "present and inserted";
        EXPECT_EQ(state[3], 0) << "dead";
        EXPECT_EQ(EntryByte(ReadConfig(emu), 0, 1, 0) & 0x11, 0x11);
        EXPECT_EQ(Enquiry(emu).payload[52], 1) << "dead devices";
        EXPECT_FALSE(unconfigured());
    };
    expectDead("while the spare is rebuilt");
    emu.AdvanceClock(3000);
    ASSERT_FALSE(emu.OperationRunning());
    ASSERT_EQ(emu.SystemDriveStatus(0), 3);
    expectDead("after the rebuild");
    // The arm now points to the spare, so 0/1 is in no drive and there is nothing to rebuild it
    // from.
    EXPECT_EQ(Command(emu, 0x16, {0, 1, 0, 0, 0, 0}, 0).status, kStatusInvalid) << "no drive to rebuild it into";

    // Pulled, it goes with its slot; nothing more is logged. A new disk in
    // the slot is an unconfigured disk, and nothing is rebuilt onto it.
    emu.PullDevice(0, 1);
    EXPECT_FALSE(emu.DevicePresent(0, 1));
    EXPECT_EQ(Command(emu, 0x14, {0x80, 1, 0, 0, 0, 0}, 12).payload[0] & 0x11, 0);
    EXPECT_EQ(Enquiry(emu).payload[52], 0);
    EXPECT_EQ(emu.NextEventSequence(), logged);
    emu.InsertDevice(0, 1, DeviceSpec{});
    // Automatic rebuild is on and a fresh disk has arrived, yet nothing may start: the mirror is
    // optimal again and no longer refers to this slot.
    EXPECT_FALSE(emu.DevicePresent(0, 1));
    EXPECT_FALSE(emu.OperationRunning());
    EXPECT_TRUE(unconfigured());
}

TEST(Zq410Rebuild, ControlRebuildWithNothingToStop)
{
    Emulator emu;
    // The request payload was zero, so the 1 in the reply was written by the emulator although the
    // command failed.
    auto r = Command(emu, 0x1F, {0, 1, 0xFF, 0, 0, 0}, 1);
    EXPECT_EQ(r.status, kStatusInvalid);
    EXPECT_EQ(r.payload[0], 1);
    EXPECT_EQ(Command(emu, 0x1F, {0, 1, 0x01, 0, 0, 0}, 1).status, kStatusInvalid);
}

TEST(Zq410Rebuild, ProgressNotSupportedAnswers0x104)
{
    Emulator emu;
    emu.SetRebuildProgressSupported(false);
    // Only 0x27 is switched off. 0x0C keeps working and gives its usual answer for an idle
    // controller.
    EXPECT_EQ(Command(emu, 0x27, {}, 12).status, kStatusNotSupported);
    EXPECT_EQ(Command(emu, 0x0C, {}, 12).status, kStatusInvalid);
}

TEST(Zq410Rebuild, ParityCheckOnRedundantOptimalDrivesOnly)
{
    Emulator emu;
    emu.UseManualClock();
    // At 100 blocks a second the 1000 blocks take 10 seconds, so the first 5000 ms leave 500 and
    // the second finish the check.
    emu.SetRebuildRate(100);
    ASSERT_EQ(emu.CreateSystemDrive(1, {{0, 0}, {0, 1}}, 1000), 0);
    ASSERT_EQ(emu.CreateSystemDrive(0, {{1, 0}, {1, 1}}, 1000), 1);
    EXPECT_EQ(Command(emu, 0x1E, {0, 0, 0, 0, 0, 1}, 0).status, kStatusInvalid) << "RAID 0";
    EXPECT_EQ(Command(emu, 0x1E, {0, 0, 0, 0, 0, 2}, 0).status, kStatusInvalid) << "no drive 2";
    // Bit 0x80 of the drive byte asks for repair and is not part of the number; 0x80 still means
    // drive 0.
    ASSERT_EQ(Command(emu, 0x1E, {0, 0, 0, 0, 0, 0x80}, 0).status, 0) << "drive 0 with repair";
    EXPECT_EQ(Enquiry(emu).payload[42], 3);
    EXPECT_EQ(Command(emu, 0x1E, {0, 0, 0, 0, 0, 0}, 0).status, kStatusBusy);
    emu.AdvanceClock(5000);
    EXPECT_EQ(Le32(Command(emu, 0x0C, {}, 12).payload, 8), 500u);
    emu.AdvanceClock(5000);
    EXPECT_FALSE(emu.OperationRunning());
    EXPECT_EQ(emu.RebuildFlag(), 0);
}

TEST(Zq410Rebuild, ForcedOnlineWithoutRebuild)
{
    Emulator emu;
    ASSERT_EQ(emu.CreateSystemDrive(1, {{0, 0}, {0, 1}}, 1000), 0);
    emu.KillDevice(0, 0);
    EXPECT_EQ(emu.SystemDriveStatus(0), 4);
    // State 3 is accepted from the command as it is, so the drive turns optimal at once although
    // nothing was copied.
    ASSERT_EQ(Command(emu, 0x10, {0, 0, 3, 0, 0, 0}, 0).status, 0);
    EXPECT_EQ(emu.SystemDriveStatus(0), 3);
}

// ---------------------------------------------------------------------------
// Event log

TEST(Zq410EventLog, SequenceNumbersWrap)
{
    EmulatorOptions o;
    // Starting at 0xFFFE puts the wrap between the second and the third event: they get 0xFFFE,
    // 0xFFFF and 0, and 1 is next.
    o.nextEventSequence = 0xFFFE;
    Emulator emu(o);
    EXPECT_EQ(Le16(Command(emu, 0x72, {1, 0, 0, 0, 0, 0}, 2).payload, 0), 0xFFFE);
    std::array<std::uint8_t, 14> sense{};
    sense[0] = 0xF0;
    sense[2] = 0x04;
    sense[12] = 0x44;
    EXPECT_EQ(emu.InjectEvent(1, 2, sense), 0xFFFE);
    EXPECT_EQ(emu.InjectEvent(1, 3, sense), 0xFFFF);
    EXPECT_EQ(emu.InjectEvent(2, 4, sense), 0x0000);
    EXPECT_EQ(Le16(Command(emu, 0x72, {1, 0, 0, 0, 0, 0}, 2).payload, 0), 1);

    // Asks for three entries from 0xFFFE on, low byte first. The range has to run across the wrap
    // as well.
    auto r = Command(emu, 0x72, {0, 3, 0xFE, 0xFF, 0, 0}, 800);
    ASSERT_EQ(r.status, 0);
    // An entry takes 20 bytes: the address at 2, the sequence number at 4 and fourteen sense bytes
    // from 6. That puts the three numbers at 4, 24 and 44.
    EXPECT_EQ(Le16(r.payload, 4), 0xFFFE);
    EXPECT_EQ(Le16(r.payload, 24), 0xFFFF);
    EXPECT_EQ(Le16(r.payload, 44), 0x0000);
    // Channel in the top three bits and target below: 1/2 gives 34 and, in the third entry at 40 +
    // 2, 2/4 gives 68.
    EXPECT_EQ(r.payload[2], (1 << 5) | 2);
    EXPECT_EQ(r.payload[44 - 2], (2 << 5) | 4);
    EXPECT_EQ(r.payload[6], 0xF0);
    EXPECT_EQ(r.payload[6 + 12], 0x44);
    EXPECT_EQ(r.payload[60], 0) << "entries beyond the count stay zero";
}

TEST(Zq410EventLog, UnknownEntriesReadAsZeroAndCountIsBounded)
{
    Emulator emu;
    std::array<std::uint8_t, 14> sense{};
    emu.InjectEvent(0, 0, sense);
    // Entries 5 and 6 were never logged. The command succeeds all the same and leaves them zero,
    // so a reader has to judge by the content.
    auto r = Command(emu, 0x72, {0, 2, 5, 0, 0, 0}, 800);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(Le16(r.payload, 4), 0);
    EXPECT_EQ(r.payload[2], 0);
    // 800 bytes hold 800 / 20 = 40 entries, which makes 41 the first count refused.
    EXPECT_EQ(Command(emu, 0x72, {0, 41, 0, 0, 0, 0}, 800).status, kStatusInvalid);
    EXPECT_EQ(Command(emu, 0x72, {0, 40, 0, 0, 0, 0}, 800).status, 0);
    EXPECT_FALSE(Command(emu, 0x72, {2, 0, 0, 0, 0, 0}, 800).ok) << "unknown sub-operation";
}

TEST(Zq410EventLog, RingKeepsTheNewest)
{
    Emulator emu;
    std::array<std::uint8_t, 14> sense{};
    // The sequence starts at 0, so 1030 events are numbered 0 to 1029.
    for (int i = 0; i < 1030; ++i)
        emu.InjectEvent(0, 0, sense);
    auto old = Command(emu, 0x72, {0, 1, 0, 0, 0, 0}, 800);
    EXPECT_EQ(old.payload[2], 0);
    EXPECT_EQ(Le16(old.payload, 4), 0) << "entry 0 fell out of the ring";
    // The start number is given low byte first: 0x05, 0x04 is 0x0405 = 1029, the newest entry.
    auto last = Command(emu, 0x72, {0, 1, 0x05, 0x04, 0, 0}, 800); // 1029
    EXPECT_EQ(Le16(last.payload, 4), 1029);
}

// ---------------------------------------------------------------------------
// Shelves, statistics, bad-block tables

TEST(Zq410Misc, ShelfEventIsReportedOnce)
{
    Emulator emu;
    // Two separate marks are set here. Reading the enquiry clears the one in its byte 55 but not
    // the one in the shelf reply, which is still there afterwards and goes with its own first
    // read.
    emu.SetShelfStatus((1u << 9) | (1u << 13), true, 2);
    EXPECT_EQ(Enquiry(emu).payload[55] & 1, 1);
    EXPECT_EQ(Enquiry(emu).payload[55] & 1, 0) << "cleared by the read";
    auto s = Command(emu, 0x39, {}, 8);
    EXPECT_EQ(Le32(s.payload, 0), (1u << 9) | (1u << 13));
    EXPECT_EQ(s.payload[4] & 0x10, 0x10);
    EXPECT_EQ(s.payload[5], 2);
    EXPECT_EQ(Command(emu, 0x39, {}, 8).payload[4] & 0x10, 0);
}

TEST(Zq410Misc, StatisticsAreCountsSinceTheLastRead)
{
    Emulator emu;
    // The channel counters start after 32 bytes and take 32 bytes per channel, so channel 1 begins
    // at 64 and its fifth counter is at 80.
    emu.AddStatistics(1, {1, 2, 3, 4, 5}, 9);
    auto s = Command(emu, 0x3E, {}, 288);
    EXPECT_EQ(s.payload[2], 9);
    EXPECT_EQ(Le32(s.payload, 32 + 32 + 0), 1u);
    EXPECT_EQ(Le32(s.payload, 32 + 32 + 16), 5u);
    // The first read must have set the counters back to zero; nothing was added in between.
    s = Command(emu, 0x3E, {}, 288);
    EXPECT_EQ(s.payload[2], 0);
    EXPECT_EQ(Le32(s.payload, 32 + 32 + 16), 0u);
}

TEST(Zq410Misc, BadBlockTables)
{
    Emulator emu;
    // The first parameter byte selects the table, 0 or 1. Filling table 1 must leave table 0
    // empty, and there is no table 2.
    emu.SetBadBlockTable(1, {1, 2, 3});
    EXPECT_EQ(Command(emu, 0x0B, {1, 0, 0, 0, 0, 0}, 808).payload[2], 3);
    EXPECT_EQ(Command(emu, 0x0B, {0, 0, 0, 0, 0, 0}, 808).payload[2], 0);
    EXPECT_EQ(Command(emu, 0x0B, {2, 0, 0, 0, 0, 0}, 808).status, kStatusInvalid);
}

TEST(Zq410Misc, BadBlockCommandAppendsEntriesUpToTheTablesHundred)
{
    Emulator emu;
    auto run = [&](std::vector<std::string> args) { return RunAdminCommand(emu, 0, args); };
    // The largest values allowed, which fill their fields completely. The block is given in hex to
    // show that both notations are read; 0x3FFFFFF is 67108863 in the answer.
    AdminResult r = run({"badblock", "rebuild", "7", "0x3FFFFFF", "65535"});
    EXPECT_EQ(r.exitCode, 0) << r.text;
    EXPECT_EQ(r.text, "\\\\.\\scsi0: rebuild bad block entry 1: drive 7, block 67108863, 65535 blocks\n");
    auto table = Command(emu, 0x0B, {0, 0, 0, 0, 0, 0}, 808).payload;
    EXPECT_EQ(Le32(table, 0), 1u);
    // Drive and block share one 32-bit word, the block in the low 26 bits and the drive above
    // them.
    EXPECT_EQ(Le32(table, 8), (7u << 26) | 0x03FFFFFFu);
    EXPECT_EQ(table[12] | (table[13] << 8), 0xFFFF);
    EXPECT_EQ(emu.BadBlockEntries(1), 0u) << "the write-back table is another";

    struct Case {
        std::vector<std::string> args;
        int status;
        const char* says;
    };
    // Exit code 2 marks a command line that cannot be carried out. The numeric cases are one above
    // the limit: drive 8, block 2^26, count 65536.
    const Case refused[] = {
        {{"badblock", "rebuild", "8", "0", "1"}, 2, "zqsim: badblock: DRIVE must be a number from 0 to 7, not '8'\n"},
        {{"badblock", "rebuild", "0", "0x4000000", "1"}, 2,
         "zqsim: badblock: BLOCK must be a number from 0 to 67108863, not '0x4000000'\n"},
        {{"badblock", "rebuild", "0", "0", "65536"}, 2,
         "zqsim: badblock: COUNT must be a number from 0 to 65535, not '65536'\n"},
        {{"badblock", "parity", "0", "0", "1"}, 2, "zqsim: badblock: the table must be rebuild or writeback, not 'parity'\n"},
        {{"badblock", "writeback", "empty"}, 2, "zqsim: badblock: the action must be clear, not 'empty'\n"},
        {{"badblock", "writeback", "0", "1"}, 2, "zqsim: usage: zqsim [-p PORT] badblock rebuild|writeback DRIVE BLOCK COUNT|clear\n"},
    };
    for (const Case& c : refused) {
        r = run(c.args);
        EXPECT_EQ(r.exitCode, c.status);
        EXPECT_EQ(r.text, c.says);
    }
    // Still the one entry from above, so the refused commands stored nothing.
    EXPECT_EQ(emu.BadBlockEntries(0), 1u);

    // Starting at 1 adds 99 entries to the one already there and fills the table to exactly 100.
    // The block numbers equal the loop index, which is what identifies the last entry below.
    for (int i = 1; i < 100; ++i)
        ASSERT_EQ(run({"badblock", "rebuild", "0", std::to_string(i), "1"}).exitCode, 0) << i;
    r = run({"badblock", "rebuild", "0", "500", "1"});
    // A full table is reported with exit code 1: the arguments were fine, but the emulator could
    // not take the entry.
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.text, "zqsim: the rebuild bad block table of \\\\.\\scsi0: holds 100 entries already\n");
    EXPECT_EQ(emu.BadBlockEntries(0), 100u);
    table = Command(emu, 0x0B, {0, 0, 0, 0, 0, 0}, 808).payload;
    // Entries take 8 bytes from offset 8, so the hundredth is at 800 and ends with the record at
    // 808.
    EXPECT_EQ(Le32(table, 8 + 8 * 99), 99u) << "the hundredth entry is the last of the record";

    r = run({"badblock", "rebuild", "clear"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.text, "\\\\.\\scsi0: rebuild bad block table cleared\n");
    EXPECT_EQ(emu.BadBlockEntries(0), 0u);
}

TEST(Zq410Misc, ChannelsStopAndStart)
{
    Emulator emu;
    // The order matters: 0x12 starts a channel and is only accepted after 0x13 has stopped it, so
    // the same command fails here and succeeds two lines down.
    EXPECT_EQ(Command(emu, 0x12, {0, 0, 0, 0, 0, 0}, 0).status, kStatusCheckCondition) << "not stopped";
    EXPECT_EQ(Command(emu, 0x13, {0x10, 0, 0, 0, 0, 0}, 0).status, 0);
    EXPECT_EQ(Command(emu, 0x12, {0, 0, 0, 0, 0, 0}, 0).status, 0);
    EXPECT_EQ(Command(emu, 0x13, {3, 0, 0, 0, 0, 0}, 0).status, kStatusInvalid);
}

// ---------------------------------------------------------------------------
// Fault injection and the recorder

TEST(Zq410Faults, ForcedStatusOnceAndPersistent)
{
    Emulator emu;
    // The last two arguments say whether the status stays in force and whether the command is
    // carried out nevertheless. This one applies once and lets the command run, so the reply
    // carries data along with status 0x105.
    emu.ForceStatus(0x07, 0x105, false, true);
    auto r = Command(emu, 0x07, {}, 3784);
    EXPECT_EQ(r.status, 0x105);
    EXPECT_EQ(r.payload[3364] & 0x10, 0x10) << "executed: the record came with the warning";
    EXPECT_EQ(Command(emu, 0x07, {}, 3784).status, 0) << "once";

    // Here the status stays and the command is not carried out, so the value 99 written twice
    // below must not show up until the status is cleared.
    emu.ForceStatus(0x3C, 2, true);
    auto c2 = Command(emu, 0x3D, {}, 64).payload;
    c2[8] = 99;
    EXPECT_EQ(Command(emu, 0x3C, {}, 64, c2).status, 2);
    EXPECT_EQ(Command(emu, 0x3C, {}, 64, c2).status, 2);
    EXPECT_NE(Command(emu, 0x3D, {}, 64).payload[8], 99) << "not executed";
    emu.ClearForcedStatus(0x3C);
    EXPECT_EQ(Command(emu, 0x3C, {}, 64, c2).status, 0);
}

TEST(Zq410Faults, FailedSystemCalls)
{
    Emulator emu;
    // These failures concern the call, not the command: the error comes back from IoControl
    // itself. The count of 2 is used up by the next two calls.
    emu.FailCalls(ERROR_GEN_FAILURE, 2);
    EXPECT_EQ(Enquiry(emu).error, ERROR_GEN_FAILURE);
    EXPECT_EQ(Enquiry(emu).error, ERROR_GEN_FAILURE);
    EXPECT_TRUE(Enquiry(emu).ok);
    // A count of -1 does not run out.
    emu.FailCalls(ERROR_INVALID_HANDLE, -1);
    for (int i = 0; i < 5; ++i)
        EXPECT_FALSE(Enquiry(emu).ok);
}

TEST(Zq410Faults, RecorderShowsWhatWasSent)
{
    Emulator emu;
    // Empties the recorder so that the positions below count from the first command sent here.
    emu.ClearCommands();
    Command(emu, 0x14, {0x81, 2, 0, 0, 0, 0}, 12);
    Inquiry(emu, 1, 2);
    auto log = emu.Commands();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].opcode, 0x14);
    EXPECT_EQ(log[0].params[0], 0x81);
    EXPECT_EQ(log[0].params[1], 2);
    // Length leaves out the header, while the input size includes it: 44 against 72.
    EXPECT_EQ(log[0].length, 0x20u + 12);
    EXPECT_EQ(log[0].inSize, 28u + 0x20 + 12);
    EXPECT_EQ(log[1].opcode, 0x04);
    EXPECT_EQ(log[1].cdbOpcode, 0x12);
    // Pass-through helpers declare the whole buffer, unlike Command, so the size is 5148 and not
    // 28 + 0x200.
    EXPECT_EQ(log[1].inSize, 5148u);
    EXPECT_EQ(emu.CountOf(0x16), 0u);
}

// ---------------------------------------------------------------------------
// Persistence and concurrency

TEST(Zq410Store, StateSurvivesARestart)
{
    const std::string db = (hdtest::TestHome() / "zq410.db").string();
    {
        // The inner scope destroys the first emulator before the second opens the same database.
        EmulatorOptions o;
        o.databasePath = db;
        o.channels = 4;
        o.nextEventSequence = 500;
        Emulator emu(o);
        ASSERT_EQ(emu.CreateSystemDrive(5, {{0, 0}, {0, 1}, {0, 2}}, 7000), 0);
        emu.InsertDevice(3, 6, DeviceSpec{});
        emu.SetErrorCounters(3, 6, 1, 2, 3, 4);
        std::array<std::uint8_t, 14> sense{};
        emu.InjectEvent(3, 6, sense);
        auto c2 = Command(emu, 0x3D, {}, 64).payload;
        c2[8] = 12;
        Command(emu, 0x3C, {}, 64, c2);
    }
    EmulatorOptions other;
    other.databasePath = db;
    other.channels = 1; // a kept state wins over the options
    Emulator emu(other);
    EXPECT_EQ(Command(emu, 0x1C, {}, 128).payload[13], 4);
    EXPECT_EQ(emu.SystemDriveCount(), 1);
    EXPECT_EQ(emu.SystemDriveStatus(0), 3);
    // Three RAID 5 members of 7000 blocks give 2 * 7000.
    EXPECT_EQ(emu.SystemDriveSize(0), 14000u);
    EXPECT_TRUE(emu.DeviceInserted(3, 6));
    EXPECT_EQ(Command(emu, 0x17, {}, 140).payload[3 * 28 + 6 * 4 + 3], 4);
    // The first emulator started at 500 and logged one event.
    EXPECT_EQ(emu.NextEventSequence(), 501);
    EXPECT_EQ(Command(emu, 0x3D, {}, 64).payload[8], 12);
}

TEST(Zq410Store, DamagedStateStartsFresh)
{
    const std::string db = (hdtest::TestHome() / "bad.db").string();
    {
        EmulatorOptions o;
        o.databasePath = db;
        Emulator emu(o);
        // A drive is created only so that a count of 0 afterwards proves the old state was dropped
        // and not partly read.
        emu.CreateSystemDrive(1, {{0, 0}, {0, 1}}, 10);
    }
    {
        // Cut the kept blob short.
        std::string cmd = "sqlite3 '" + db + "' \"UPDATE controller SET value = substr(value, 1, 100)\"";
        // Needs the sqlite3 tool on the path; a result other than 0 ends the test here, since the
        // rest would then run on an undamaged state.
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    EmulatorOptions o;
    o.databasePath = db;
    Emulator emu(o);
    EXPECT_EQ(emu.SystemDriveCount(), 0);
    EXPECT_TRUE(Enquiry(emu).ok);
}

TEST(Zq410Store, AKeptOperationOnADriveBeyondTheControllerIsDropped)
{
    const std::string db = (hdtest::TestHome() / "op.db").string();
    {
        EmulatorOptions o;
        o.databasePath = db;
        Emulator emu(o);
        emu.UseManualClock();
        ASSERT_EQ(emu.CreateSystemDrive(1, {{0, 0}, {0, 1}}, 4000000), 0);
        // A check must be under way when the emulator goes, because only then is there an
        // operation in the kept state to alter.
        ASSERT_EQ(Command(emu, 0x1E, {0, 0, 0, 0, 0, 0}, 0).status, 0);
        ASSERT_TRUE(emu.OperationRunning());
    }
    {
        // The running check's drive number (the state's last fields: drive, size,
        // remaining, channel, target, then the eight fill levels) becomes one far
        // beyond the controller's drives.
        std::string cmd = "sqlite3 '" + db +
                          "' \"UPDATE controller SET value = CAST(substr(value, 1, length(value) - 28) ||"
                          " x'FFFFFFFF' || substr(value, length(value) - 23) AS BLOB)\"";
        // The drive number starts 28 bytes from the end: five 4-byte fields and eight fill levels.
        // The update keeps what comes before, puts in four 0xFF bytes and appends the last 24. The
        // cast is needed because joining with || yields text, and the state is kept as a blob.
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    EmulatorOptions o;
    o.databasePath = db;
    Emulator emu(o);
    // The state as a whole is still accepted, with its drive; only the operation with the
    // impossible drive number is left out.
    EXPECT_TRUE(emu.RestoredFromDatabase());
    EXPECT_EQ(emu.SystemDriveCount(), 1);
    EXPECT_FALSE(emu.OperationRunning());
    emu.KillDevice(0, 1); // recomputes the drives with the kept operation in view
    EXPECT_EQ(emu.SystemDriveStatus(0), 4);
    EXPECT_EQ(Command(emu, 0x0C, {}, 12).status, kStatusInvalid);
}

TEST(Zq410Store, HostDiskFillLevelsAreKeptAndAStateOfTheFirstFormatReadsEmpty)
{
    const std::string db = (hdtest::TestHome() / "fill.db").string();
    EmulatorOptions o;
    o.databasePath = db;
    {
        Emulator emu(o);
        ASSERT_EQ(emu.CreateSystemDrive(1, {{0, 0}, {0, 1}}, 1000), 0);
        ASSERT_EQ(emu.CreateSystemDrive(0, {{1, 0}}, 1000), 1);
        EXPECT_TRUE(emu.SetHostDiskFill(1, 80));
    }
    {
        Emulator emu(o);
        EXPECT_EQ(emu.HostDiskFill(0), 0);
        EXPECT_EQ(emu.HostDiskFill(1), 80);
    }
    // The first format ended with the running operation and had no fill levels.
    const std::string cmd = "sqlite3 '" + db +
                            "' \"UPDATE controller SET value = CAST(x'01000000' || substr(value, 5, length(value) - 12)"
                            " AS BLOB)\"";
    // Turns the state into one of the first format. The first four bytes become a little-endian 1,
    // and the rest is copied from byte 5 without the eight fill levels at the end: 4 + (length -
    // 12) is 8 bytes shorter than before.
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    Emulator emu(o);
    EXPECT_TRUE(emu.RestoredFromDatabase());
    EXPECT_EQ(emu.SystemDriveCount(), 2);
    // The 80 set earlier went with the removed bytes, so the level reads as empty while both
    // drives are still there.
    EXPECT_EQ(emu.HostDiskFill(1), 0);
}

TEST(Zq410Drives, AHostDiskIsEmptyWhenItsDriveIsMadeAnew)
{
    Emulator emu;
    ASSERT_EQ(emu.CreateSystemDrive(1, {{0, 0}, {0, 1}}, 1000), 0);
    ASSERT_EQ(emu.CreateSystemDrive(0, {{1, 0}}, 1000), 1);
    // A fill level is a percentage from 0 to 100 of an existing drive; drives 0 and 1 exist here,
    // so 2 and -1 are refused.
    EXPECT_FALSE(emu.SetHostDiskFill(2, 10)) << "no such drive";
    EXPECT_FALSE(emu.SetHostDiskFill(0, 101));
    EXPECT_FALSE(emu.SetHostDiskFill(-1, 10));
    ASSERT_TRUE(emu.SetHostDiskFill(0, 60));
    ASSERT_TRUE(emu.SetHostDiskFill(1, 70));

    // A write that leaves the drives as they are (write-back on drive 0) keeps them.
    auto cfg = ReadConfig(emu);
    // Bit 0x80 shares the byte with the RAID level. Comparing the whole byte would take this for a
    // different drive and lose its fill level.
    cfg[4 + 1] |= 0x80;
    ASSERT_EQ(Command(emu, 0x06, {}, 3784, cfg).status, 0);
    EXPECT_EQ(emu.HostDiskFill(0), 60);
    EXPECT_EQ(emu.HostDiskFill(1), 70);

    // Dropping drive 1 and making another in its place empties its disk only.
    cfg = ReadConfig(emu);
    // Lowering the count is enough to drop drive 1; its old record may stay in the bytes behind.
    cfg[0] = 1;
    ASSERT_EQ(Command(emu, 0x06, {}, 3784, cfg).status, 0);
    EXPECT_EQ(emu.HostDiskFill(1), 0);
    // The new drive has the same number, level, member and size as the dropped one. Its disk must
    // be empty all the same, so the level has to be forgotten when the drive goes.
    ASSERT_EQ(emu.CreateSystemDrive(0, {{1, 0}}, 1000), 1);
    EXPECT_EQ(emu.HostDiskFill(0), 60);
    EXPECT_EQ(emu.HostDiskFill(1), 0);
}

TEST(Zq410Concurrency, PollersAndRequestsAtOnce)
{
    Emulator emu;
    ASSERT_EQ(emu.CreateSystemDrive(1, {{0, 0}, {0, 1}}, 1000), 0);
    // The threads only set this flag, and the expectation is made once after they have been
    // joined.
    std::atomic<bool> bad{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&, i] {
            // Even threads poll, odd ones read the configuration and write it back. They use 0x06,
            // which does not check for state changes since the last read. The index is captured by
            // value because the starting loop changes it while threads already run.
            for (int n = 0; n < 200; ++n) {
                if (i % 2 == 0) {
                    if (!Enquiry(emu).ok)
                        bad = true;
                } else {
                    auto cfg = Command(emu, 0x07, {}, 3784);
                    if (!cfg.ok || Command(emu, 0x06, {}, 3784, cfg.payload).status != 0)
                        bad = true;
                }
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_FALSE(bad);
    EXPECT_EQ(emu.SystemDriveStatus(0), 3);
}

// ---------------------------------------------------------------------------
// Dynamics: speed, completion, kills and hot-plug

namespace {

// Changes the masked bits of one byte and keeps the rest: value 0x20 with mask 0x20 sets that one
// bit. The old checksum goes back unchanged, which is fine because the emulator computes it anew
// on a write. A failed assertion here leaves only this helper; the calling test goes on.
void SetConfig2Byte(Emulator& emu, std::size_t at, std::uint8_t value, std::uint8_t mask = 0xFF)
{
    auto c2 = Command(emu, 0x3D, {}, 64).payload;
    c2[at] = static_cast<std::uint8_t>((c2[at] & ~mask) | (value & mask));
    ASSERT_EQ(Command(emu, 0x3C, {}, 64, c2).status, 0);
}

// Asks 0x72 for one entry, with the sequence number split into low and high byte, and returns its
// 20 bytes. A number that was never logged gives zeros, not an error.
std::vector<std::uint8_t> EventEntryOf(Emulator& emu, std::uint16_t seq)
{
    auto r = Command(emu, 0x72, {0, 1, static_cast<std::uint8_t>(seq), static_cast<std::uint8_t>(seq >> 8), 0, 0}, 800);
    EXPECT_EQ(r.status, 0);
    return {r.payload.begin(), r.payload.begin() + 20};
}

} // namespace

TEST(Zq410Dynamics, TheConfig2RebuildRateSetsTheSpeed)
{
    // The setting scales the rate by setting / 50, so 100 doubles it and 25 halves it. Setting 0
    // does not stop the work: 20 blocks is what setting 1 would give, 1000 / 50.
    struct Case {
        std::uint8_t setting;
        std::uint32_t done; // blocks after one second at 1000 blocks/s for setting 50
    };
    for (const Case& c : {Case{50, 1000}, Case{100, 2000}, Case{25, 500}, Case{0, 20}}) {
        SCOPED_TRACE(int(c.setting));
        Emulator emu;
        emu.UseManualClock();
        emu.SetRebuildRate(1000);
        SetConfig2Byte(emu, 8, c.setting);
        ASSERT_EQ(emu.CreateSystemDrive(1, {{0, 0}, {0, 1}}, 100000), 0);
        ASSERT_EQ(Command(emu, 0x1E, {0, 0, 0, 0, 0, 0}, 0).status, 0);
        emu.AdvanceClock(1000);
        EXPECT_EQ(Le32(Command(emu, 0x0C, {}, 12).payload, 8), 100000u - c.done);
    }
}

TEST(Zq410Dynamics, SlowProgressIsNotLostBetweenCalls)
{
    Emulator emu;
    emu.UseManualClock();
    emu.SetRebuildRate(1); // one block a second
    ASSERT_EQ(emu.CreateSystemDrive(1, {{0, 0}, {0, 1}}, 10), 0);
    ASSERT_EQ(Command(emu, 0x1E, {0, 0, 0, 0, 0, 0}, 0).status, 0);
    // A step is worth a tenth of a block, and the enquiry after it makes the emulator look at its
    // progress. Rounding down each time would leave 10 blocks for good; with the fractions carried
    // over, 30 steps make 3 blocks and leave 7.
    for (int i = 0; i < 30; ++i) {
        emu.AdvanceClock(100);
        Command(emu, 0x05, {}, 100);
    }
    EXPECT_EQ(Le32(Command(emu, 0x0C, {}, 12).payload, 8), 7u);
}

TEST(Zq410Dynamics, ALongStepAtTheHighestRateEndsTheRebuild)
{
    // Some hours of an idle daemon at the highest rate and setting: far more
    // work than the drive needs, which must end the rebuild, not wrap round
    // to a little progress.
    Emulator emu;
    emu.UseManualClock();
    emu.SetRebuildRate(0xFFFFFFFFu);
    SetConfig2Byte(emu, 8, 255);
    ASSERT_EQ(emu.CreateSystemDrive(5, {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {1, 0}, {1, 1}, {1, 2}, {1, 3}}, 0x400000), 0);
    ASSERT_EQ(Command(emu, 0x1E, {0, 0, 0, 0, 0, 0}, 0).status, 0);
    ASSERT_TRUE(emu.OperationRunning());
    // The time is picked to catch a 64-bit overflow. Rate * setting * milliseconds is 2^64 +
    // 1086626725634; wrapped and divided by 50 * 1000, that is about 21.7 million blocks, fewer
    // than the drive's 7 * 0x400000 = 29360128. A wrapped product would therefore leave the check
    // running.
    emu.AdvanceClock(16843010);
    EXPECT_FALSE(emu.OperationRunning()) << emu.OperationProgress().remaining << " blocks left";
    EXPECT_EQ(emu.RebuildFlag(), 0);
}

TEST(Zq410Dynamics, CompletionCodes)
{
    struct Case {
        const char* name;
        bool check; // a parity check (else a rebuild of 0/1)
        std::function<void(Emulator&)> during;
        std::uint8_t flag;
    };
    // Hard errors count against a rebuild only on a disk it reads from: on 0/0 the result is 255,
    // on the target 0/1 it is 0. A check that loses one member ends with 242 since the drive is
    // merely critical; losing the whole drive gives 241.
    const std::vector<Case> cases = {
        {"rebuild completes", false, [](Emulator&) {}, 0},
        {"rebuild reads a member with hard errors", false, [](Emulator& e) { e.SetErrorCounters(0, 0, 0, 0, 3, 0); },
         255},
        {"hard errors on the rebuilt disk alone", false, [](Emulator& e) { e.SetErrorCounters(0, 1, 0, 0, 3, 0); }, 0},
        {"rebuild loses its drive",
         false,
         [](Emulator& e) {
             auto cfg = Command(e, 0x07, {}, 3784).payload;
             cfg[0] = 0;
             ASSERT_EQ(Command(e, 0x06, {}, 3784, cfg).status, 0);
         },
         242},
        {"check completes", true, [](Emulator&) {}, 0},
        {"check finds parity errors", true, [](Emulator& e) { e.SetErrorCounters(0, 2, 1, 0, 0, 0); }, 255},
        {"check loses a member", true, [](Emulator& e) { e.KillDevice(0, 2); }, 242},
        {"check loses its drive",
         true,
         [](Emulator& e) {
             // These are the state bytes of 0/0 and 0/1. They have to change in a single write,
             // because a first dead member alone would already end the check with 242.
             auto cfg = Command(e, 0x07, {}, 3784).payload;
             cfg[3364 + 3] = 0; // 0/0 and 0/1 dead in one write
             cfg[3364 + 12 + 3] = 0;
             ASSERT_EQ(Command(e, 0x06, {}, 3784, cfg).status, 0);
         },
         241},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Emulator emu;
        emu.UseManualClock();
        emu.SetRebuildRate(1000);
        ASSERT_EQ(emu.CreateSystemDrive(5, {{0, 0}, {0, 1}, {0, 2}}, 1000), 0);
        if (c.check) {
            ASSERT_EQ(Command(emu, 0x1E, {0, 0, 0, 0, 0, 0}, 0).status, 0);
        } else {
            emu.KillDevice(0, 1);
            ASSERT_EQ(Command(emu, 0x16, {0, 1, 0, 0, 0, 0}, 0).status, 0);
        }
        // The drive has 2000 blocks and needs two seconds, so the event falls in the first half
        // while the operation is still running. The 5000 ms after it are more than enough to
        // finish.
        emu.AdvanceClock(500);
        c.during(emu);
        emu.AdvanceClock(5000);
        EXPECT_FALSE(emu.OperationRunning());
        EXPECT_EQ(emu.RebuildFlag(), c.flag);
        EXPECT_EQ(Enquiry(emu).payload[42], c.flag);
    }
}

TEST(Zq410Dynamics, KillsAndPullsLogTheControllersSenseEntry)
{
    struct Case {
        const char* name;
        std::function<void(Emulator&)> act;
        bool logged;
        std::uint8_t ascq;
        std::uint8_t driveStatus;
    };
    // The last code of the sense data tells the two causes apart, 9 for a kill and 3 for a pull,
    // and a kill by command looks the same as one from the emulator's own interface. A disk
    // outside the configuration, or one that is dead already, logs nothing.
    const std::vector<Case> cases = {
        {"killed", [](Emulator& e) { e.KillDevice(0, 1); }, true, 9, 4},
        {"pulled", [](Emulator& e) { e.PullDevice(0, 1); }, true, 3, 4},
        {"killed by command", [](Emulator& e) { ASSERT_EQ(Command(e, 0x10, {0, 1, 0, 0, 0, 0}, 0).status, 0); },
         true, 9, 4},
        {"unconfigured disk pulled", [](Emulator& e) { e.PullDevice(1, 3); }, false, 0, 3},
        {"dead disk killed again",
         [](Emulator& e) {
             e.KillDevice(0, 1);
             e.SetNextEventSequence(0);
             e.KillDevice(0, 1);
         },
         false, 0, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Emulator emu;
        ASSERT_EQ(emu.CreateSystemDrive(1, {{0, 0}, {0, 1}}, 1000), 0);
        const std::uint16_t before = emu.NextEventSequence();
        c.act(emu);
        EXPECT_EQ(emu.SystemDriveStatus(0), c.driveStatus);
        if (!c.logged) {
            // The case of the disk killed twice resets the sequence to 0 between its kills, so it
            // expects 0 and not the number from before. It is recognised by the first letter of
            // its name, so another unlogged case must not start with a 'd'.
            EXPECT_EQ(emu.NextEventSequence(), c.name[0] == 'd' ? 0 : before);
            continue;
        }
        // The cast keeps the sum within 16 bits, as the sequence itself wraps.
        ASSERT_EQ(emu.NextEventSequence(), static_cast<std::uint16_t>(before + 1));
        const auto e = EventEntryOf(emu, before);
        EXPECT_EQ(e[2], (0 << 5) | 1) << "channel 0, target 1";
        // The sense bytes start at 6 in the entry: the key is in the low half of byte 2, the two
        // codes in bytes 12 and 13.
        EXPECT_EQ(e[6 + 2] & 0x0F, 9) << "sense key";
        EXPECT_EQ(e[6 + 12], 0x80);
        EXPECT_EQ(e[6 + 13], c.ascq);
    }
}

TEST(Zq410Dynamics, AReplacementDiskIsRebuiltWhenAutomaticRebuildIsOn)
{
    for (bool automatic : {true, false}) {
        SCOPED_TRACE(automatic);
        Emulator emu;
        emu.UseManualClock();
        emu.SetRebuildRate(1000);
        ASSERT_EQ(emu.CreateSystemDrive(1, {{0, 0}, {0, 1}}, 2000), 0);
        if (automatic)
            SetConfig2Byte(emu, 1, 0x20, 0x20);
        emu.PullDevice(0, 1);
        EXPECT_FALSE(emu.OperationRunning()) << "no hot spare";
        EXPECT_EQ(emu.SystemDriveStatus(0), 4);
        DeviceSpec small;
        // A last address of 999 means 1000 blocks, half of the 2000 the mirror needs from a
        // member.
        small.lastLba = 999;
        emu.InsertDevice(0, 1, small);
        EXPECT_FALSE(emu.OperationRunning()) << "too small a disk";
        emu.InsertDevice(0, 1, DeviceSpec{});
        EXPECT_EQ(emu.OperationRunning(), automatic);
        // Without automatic rebuild the new disk stays dead in its slot, and the drive remains
        // critical until someone starts the rebuild.
        EXPECT_EQ(emu.DeviceState(0, 1), automatic ? 2 : 0);
        emu.AdvanceClock(3000);
        EXPECT_EQ(emu.SystemDriveStatus(0), automatic ? 3 : 4);
        // Zero in both runs, for different reasons: one rebuild has completed, the other never
        // started.
        EXPECT_EQ(emu.RebuildFlag(), 0);
    }
}

/*
 * Pins the byte layout of the records exchanged with the controller. Some tests write through a
 * setter and then look at the raw bytes; others plant raw bytes and read them back through the
 * named getters. Together they fix offsets, byte order, shared flag bytes, index limits and
 * derived values such as percent and stripe size. The records live in memory, so no port is
 * opened.
 */
#include "zqlink/controller/ControllerRecords.h"

#include <gtest/gtest.h>

#include <functional>

TEST(ControllerRecords, FieldsSitAtTheirOffsets)
{
    struct Case {
        const char* name;
        std::function<std::size_t(ConfigurationRecord&)> set; // sets a field, answers its byte offset
        std::uint8_t expected;
    };
    const std::vector<Case> cases = {
        {"drive count", [](auto& c) { c.SetSystemDriveCount(3); return std::size_t{0}; }, 3},
        {"drive 2 status",
         [](auto& c) {
             auto d = c.Drive(2);
             d.SetStatus(4);
             c.SetDrive(2, d);
             // Four bytes come before the first drive and a drive takes 420, so drive 2 starts at
             // 4 + 840 = 844, with its status in the first byte.
             return std::size_t{4 + 2 * 420};
         },
         4},
        {"drive 1 raid and write-back",
         [](auto& c) {
             auto d = c.Drive(1);
             d.SetRaidLevel(5);
             d.SetWriteBack(true);
             c.SetDrive(1, d);
             // RAID level and write-back share the drive's second byte: 5 in the low bits plus
             // 0x80 gives 0x85.
             return std::size_t{4 + 420 + 1};
         },
         0x85},
        {"drive 0 arm 3 span 2 target",
         [](auto& c) {
             auto d = c.Drive(0);
             DiskEntry disk;
             disk.SetTarget(6);
             d.SetDisk(3, 2, disk);
             c.SetDrive(0, d);
             // A drive has 4 bytes before its arms, and an arm has 4 bytes before its four 12-byte
             // spans, 52 in all. That puts the target byte at 8 + 156 + 4 + 24 + 1 = 193.
             return std::size_t{4 + 4 + 3 * 52 + 4 + 2 * 12 + 1};
         },
         6},
        {"device 4/6 state",
         [](auto& c) {
             auto e = c.Device(4, 6);
             e.SetState(0x10);
             c.SetDevice(4, 6, e);
             // Devices follow the eight drives: 4 + 8 * 420 = 3364. A channel takes 84 bytes,
             // seven targets of 12.
             return std::size_t{3364 + 4 * 84 + 6 * 12 + 3};
         },
         0x10},
        {"device 1/2 size high byte",
         [](auto& c) {
             auto e = c.Device(1, 2);
             e.SetDeviceSize(0xAB000000);
             c.SetDevice(1, 2, e);
             // The size is stored low byte first, so 0xAB lands in the last of its four bytes and
             // the other three stay zero.
             return std::size_t{3364 + 84 + 24 + 8 + 3};
         },
         0xAB},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ConfigurationRecord cfg;
        const std::size_t at = c.set(cfg);
        EXPECT_EQ(cfg.Data()[at], c.expected);
        // Counting over the whole record catches a setter that also writes elsewhere. A new case
        // must therefore leave exactly one nonzero byte.
        int nonzero = 0;
        for (std::size_t i = 0; i < cfg.Size(); ++i)
            nonzero += cfg.Data()[i] != 0;
        EXPECT_EQ(nonzero, 1) << "nothing else touched";
    }
}

TEST(ControllerRecords, IndexesOutsideTheRecordAreHarmless)
{
    ConfigurationRecord cfg;
    DeviceEntry e;
    e.SetState(3);
    // Channels run from 0 to 4 and targets from 0 to 6, so 5 and 7 are the first indexes past the
    // end. The nonzero state in e would show up in the comparison below.
    cfg.SetDevice(5, 0, e);
    cfg.SetDevice(0, 7, e);
    cfg.SetDevice(-1, 0, e);
    cfg.SetDrive(8, SystemDriveRecord{});
    EXPECT_EQ(cfg, ConfigurationRecord{});
    EXPECT_EQ(cfg.Device(5, 0).State(), 0);
    EXPECT_EQ(cfg.Drive(8).Status(), 0);
    EXPECT_EQ(SystemDriveRecord{}.Disk(8, 0).Channel(), 0);
    EXPECT_EQ(SystemDriveRecord{}.Disk(0, 4).Channel(), 0);
    EnquiryRecord enq;
    EXPECT_EQ(enq.Capacity(8), 0u);
    EXPECT_EQ(ErrorTable{}.SoftErrors(5, 0), 0);
    EXPECT_EQ(EventLogReply{}.Entry(40).Sequence(), 0);
    DeviceAddressList list;
    // A count byte larger than the list can hold reads as 8, which keeps a loop up to Count()
    // within the entries.
    list.SetU8(0, 200);
    EXPECT_EQ(list.Count(), 8);
    EXPECT_EQ(list.Channel(8), 0);
}

TEST(ControllerRecords, DeviceEntryBits)
{
    DeviceEntry e;
    e.SetInserted(true);
    EXPECT_TRUE(e.Inserted());
    EXPECT_FALSE(e.Present()) << "seen by the controller, not held by the configuration";
    EXPECT_EQ(e.U8(0), 0x10);
    e.SetPresent(true);
    EXPECT_EQ(e.U8(0), 0x11);
    e.SetU8(1, 0xE5);
    EXPECT_EQ(e.Type(), 5);
    EXPECT_TRUE(e.TaggedQueuing());
    EXPECT_TRUE(e.Wide());
    EXPECT_TRUE(e.Fast());
    EXPECT_FALSE(e.ShortWrite());
}

TEST(ControllerRecords, RebuildPercentDone)
{
    struct Case {
        std::uint32_t size;
        std::uint32_t remaining;
        std::uint8_t percent;
    };
    // Expected values are (size - remaining) * 100 / size, rounded down. With 0xFFFFFFFF and 1
    // remaining the quotient is just under 100 and gives 99, so unfinished work is not shown as
    // done.
    const Case cases[] = {
        {1000, 1000, 0},
        {1000, 0, 100},
        {1000, 500, 50},
        {0, 0, 0},               // no drive size: nothing to divide by
        {1000, 5000, 0},         // remaining beyond the size
        {0x80000000u, 0x40000000u, 50}, // the product passes 32 bits
        {0xFFFFFFFFu, 1, 99},
        {0xFFFFFFFFu, 0, 100},
    };
    for (const auto& c : cases) {
        RebuildStatusRecord r;
        r.SetDrive(2);
        r.SetDriveSize(c.size);
        r.SetRemaining(c.remaining);
        EXPECT_EQ(r.PercentDone(), c.percent) << c.size << " " << c.remaining;
    }
}

TEST(ControllerRecords, Config2Fields)
{
    Config2Record c;
    // One unit of block factor stands for 8 of stripe size: factor 8 gives 64, and stripe size 32
    // gives factor 4.
    c.SetBlockFactor(8);
    EXPECT_EQ(c.StripeSize(), 64u);
    c.SetStripeSize(32);
    EXPECT_EQ(c.BlockFactor(), 4);
    c.SetChannelParam(2, 0x00);
    EXPECT_TRUE(c.ChannelOptionA(2)) << "on while bit 3 is clear";
    EXPECT_FALSE(c.ChannelOptionB(2));
    // 0x8B has bit 3 set, which turns option A off, and 3 in its low bits as the rate code.
    // Writing rate 1 then changes just those low bits, giving 0x89.
    c.SetChannelParam(2, 0x8B);
    EXPECT_FALSE(c.ChannelOptionA(2));
    EXPECT_TRUE(c.ChannelOptionB(2));
    EXPECT_EQ(c.ChannelRateCode(2), 3);
    c.SetChannelRateCode(2, 1);
    EXPECT_EQ(c.ChannelParam(2), 0x89);
    EXPECT_EQ(c.U8(14), 0x89);
    c.SetFaultManagement(true);
    c.SetAutoRebuild(true);
    EXPECT_EQ(c.U8(1), 0x21);
    c.SetU16(62, 0xBEEF);
    EXPECT_EQ(c.Checksum(), 0xBEEF);
    EXPECT_EQ(c.U8(62), 0xEF);
}

TEST(ControllerRecords, EnquiryFields)
{
    EnquiryRecord e;
    e.SetU32(4 + 7 * 4, 123456);
    // The minor version comes before the major one: bytes 50 and 2 mean 2.50.
    e.SetU8(40, 50);
    e.SetU8(41, 2);
    e.SetU8(55, 1);
    EXPECT_EQ(e.Capacity(7), 123456u);
    EXPECT_EQ(e.FirmwareMajor(), 2);
    EXPECT_EQ(e.FirmwareMinor(), 50);
    EXPECT_TRUE(e.StateChange());
    Enquiry2Record e2;
    // Width, speed and the differential flag are packed in one byte: 1 + 8 + 16 = 0x19.
    e2.SetU8(106, static_cast<std::uint8_t>(1 | (2 << 2) | 0x10));
    EXPECT_EQ(e2.ScsiWidth(), 1);
    EXPECT_EQ(e2.ScsiSpeed(), 2);
    EXPECT_TRUE(e2.ScsiDifferential());
    e2.SetU16(112, 1207);
    EXPECT_EQ(e2.FirmwareBuild(), 1207);
}

TEST(ControllerRecords, EventLogEntry)
{
    EventLogReply reply;
    // Channel and target share byte 2: 3 * 32 + 17 = 0x71. The sequence is low byte first, while
    // the information field in the sense data, which starts at byte 6, is high byte first.
    std::uint8_t entry[20] = {0, 0, (3 << 5) | 17, 0, 0x34, 0x12, 0xF0, 0, 0x24, 0x01, 0x02, 0x03, 0x04};
    entry[6 + 12] = 0x44;
    entry[6 + 13] = 0x01;
    // Entry 39 is the last of forty 20-byte entries and starts at byte 780.
    reply.Write(20 * 39, entry, sizeof entry);
    const auto e = reply.Entry(39);
    EXPECT_EQ(e.Channel(), 3);
    EXPECT_EQ(e.Target(), 17);
    EXPECT_EQ(e.Sequence(), 0x1234);
    EXPECT_TRUE(e.SenseValid());
    EXPECT_EQ(e.ErrorCode(), 0x70);
    EXPECT_EQ(e.SenseKey(), 4);
    EXPECT_TRUE(e.IncorrectLength());
    EXPECT_EQ(e.Information(), 0x01020304u);
    EXPECT_EQ(e.Asc(), 0x44);
    EXPECT_EQ(e.Ascq(), 0x01);
}

TEST(ControllerRecords, PassThroughRecords)
{
    const auto inq = DcdbRecord::Inquiry(2, 5);
    EXPECT_EQ(inq.U8(0), 0x25);
    EXPECT_EQ(inq.TransferFlags(), 0x91);
    // The transfer length must agree with the allocation length in the command block, where 48
    // appears as 0x30.
    EXPECT_EQ(inq.TransferLength(), 48);
    EXPECT_EQ(inq.CdbLength(), 6);
    EXPECT_EQ(inq.Cdb(0), 0x12);
    EXPECT_EQ(inq.Cdb(4), 0x30);
    const auto cap = DcdbRecord::ReadCapacity(1, 0);
    EXPECT_EQ(cap.TransferLength(), 8);
    EXPECT_EQ(cap.CdbLength(), 10);
    EXPECT_EQ(cap.SecondFlags(), 0x80);
    EXPECT_EQ(cap.Cdb(0), 0x25);
    const auto tur = DcdbRecord::TestUnitReady(0, 3);
    EXPECT_EQ(tur.TransferFlags(), 0x90);
    EXPECT_EQ(tur.TransferLength(), 0);
    EXPECT_EQ(tur.Cdb(0), 0);
}

TEST(ControllerRecords, InquiryAndCapacityData)
{
    InquiryData d;
    d.SetU8(0, 0x05);
    d.SetU8(1, 0x80);
    d.SetU8(2, 0x02);
    d.SetU8(7, 0x32);
    // The 28 bytes are 8 of vendor, 16 of product and 4 of revision. The getters keep the padding
    // spaces.
    d.Write(8, "HALVERN HX-3400W        4.12", 28);
    EXPECT_EQ(d.PeripheralDeviceType(), 5);
    EXPECT_TRUE(d.RemovableMedium());
    EXPECT_TRUE(d.Wide16());
    EXPECT_TRUE(d.SynchronousTransfer());
    EXPECT_TRUE(d.TaggedQueuing());
    EXPECT_FALSE(d.SoftReset());
    EXPECT_EQ(d.VendorId(), "HALVERN ");
    EXPECT_EQ(d.ProductId(), "HX-3400W        ");
    EXPECT_EQ(d.ProductRevision(), "4.12");
    ReadCapacityData c;
    // The wire order is high byte first, so SwapFields has to run once after the copy and before
    // the getters are used.
    const std::uint8_t wire[8] = {0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00};
    c.Write(0, wire, 8);
    c.SwapFields();
    EXPECT_EQ(c.LastBlock(), 65536u);
    EXPECT_EQ(c.BlockLength(), 512u);
}

TEST(ControllerRecords, ConfigurationImages)
{
    Config2Record c2;
    c2.SetU8(0, 0x41);
    const std::string i2 = MakeConfigImage2(c2);
    ASSERT_EQ(i2.size(), 68u);
    EXPECT_EQ(i2[0], 0x41);
    // The image is the 64-byte record plus a 4-byte trailer. The cast matters because a plain char
    // may be signed, and 0xCC would then compare as a negative number.
    EXPECT_EQ(static_cast<unsigned char>(i2[64]), 0x33);
    EXPECT_EQ(static_cast<unsigned char>(i2[67]), 0x55);
    const std::string i = MakeConfigImage(ConfigurationRecord{});
    ASSERT_EQ(i.size(), 3788u);
    EXPECT_EQ(static_cast<unsigned char>(i[3785]), 0xCC);
    EXPECT_EQ(static_cast<unsigned char>(i[3786]), 0xAA);
}

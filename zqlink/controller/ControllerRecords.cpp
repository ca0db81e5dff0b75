/*
 * Copies whole sub-records between a parent's byte array and standalone objects, builds the
 * pass-through commands, and turns replies and configuration records into numbers, text and
 * images. The copying methods check their indexes and then use the parent's Read or Write at a
 * computed offset, so a bad index gives a zero-filled copy or leaves the parent unchanged. Edits
 * to a returned copy reach the parent only through the matching setter.
 */
#include "zqlink/controller/ControllerRecords.h"

#include <algorithm>

DiskEntry SystemDriveRecord::Disk(int arm, int span) const
{
    DiskEntry disk;
    if (ValidArm(arm) && ValidSpan(span)) {
        std::uint8_t bytes[DiskEntry::kSize];
        // An arm's disks follow its 4-byte header, so arm 1, span 2 starts at 56 + 4 + 2 * 12 =
        // 84.
        Read(ArmAt(arm) + 4 + static_cast<std::size_t>(span) * DiskEntry::kSize, bytes, sizeof bytes);
        disk.Write(0, bytes, sizeof bytes);
    }
    return disk;
}

void SystemDriveRecord::SetDisk(int arm, int span, const DiskEntry& disk)
{
    if (ValidArm(arm) && ValidSpan(span))
        Write(ArmAt(arm) + 4 + static_cast<std::size_t>(span) * DiskEntry::kSize, disk.Data(), DiskEntry::kSize);
}

SystemDriveRecord ConfigurationRecord::Drive(int drive) const
{
    SystemDriveRecord record;
    if (drive >= 0 && drive < kRecordSystemDrives)
        Read(kDriveTable + static_cast<std::size_t>(drive) * SystemDriveRecord::kSize, record.Data(),
             SystemDriveRecord::kSize);
    return record;
}

void ConfigurationRecord::SetDrive(int drive, const SystemDriveRecord& record)
{
    if (drive >= 0 && drive < kRecordSystemDrives)
        Write(kDriveTable + static_cast<std::size_t>(drive) * SystemDriveRecord::kSize, record.Data(),
              SystemDriveRecord::kSize);
}

DeviceEntry ConfigurationRecord::Device(int channel, int target) const
{
    DeviceEntry entry;
    if (ValidDevice(channel, target))
        Read(DeviceAt(channel, target), entry.Data(), DeviceEntry::kSize);
    return entry;
}

void ConfigurationRecord::SetDevice(int channel, int target, const DeviceEntry& entry)
{
    if (ValidDevice(channel, target))
        Write(DeviceAt(channel, target), entry.Data(), DeviceEntry::kSize);
}

std::uint8_t RebuildStatusRecord::PercentDone() const
{
    const std::uint64_t size = DriveSize();
    if (size == 0)
        return 0;
    // The cap keeps the unsigned subtraction below from wrapping to a huge value.
    const std::uint64_t remaining = std::min<std::uint64_t>(Remaining(), size);
    // The 64-bit product matters for sizes above about 42.9 million, where size * 100 no longer
    // fits 32 bits. The division rounds down: size 3 with 1 remaining gives 200 / 3 = 66, so 100
    // appears only when nothing remains.
    return static_cast<std::uint8_t>((size - remaining) * 100 / size);
}

ControllerEventLogEntry EventLogReply::Entry(int i) const
{
    ControllerEventLogEntry entry;
    if (i >= 0 && i < kMaxEntries)
        Read(static_cast<std::size_t>(i) * ControllerEventLogEntry::kSize, entry.Data(), ControllerEventLogEntry::kSize);
    return entry;
}

namespace {

DcdbRecord MakeDcdb(int channel, int target, std::uint8_t flags, std::uint16_t length,
                    std::initializer_list<std::uint8_t> cdb, std::uint8_t secondFlags)
{
    DcdbRecord r;
    // Channel 2, target 5 packs as 0x25; higher bits of either number are dropped.
    r.SetU8(0, static_cast<std::uint8_t>(((channel & 0x0F) << 4) | (target & 0x0F)));
    r.SetU8(1, flags);
    r.SetU16(2, length);
    r.SetU8(8, static_cast<std::uint8_t>(cdb.size()));
    r.SetU8(9, secondFlags);
    std::size_t at = 10;
    for (std::uint8_t b : cdb)
        r.SetU8(at++, b);
    return r;
}

} // namespace

DcdbRecord DcdbRecord::Inquiry(int channel, int target)
{
    // The CDB's allocation length 0x30 equals the transfer length of 48, and the two must stay in
    // step.
    return MakeDcdb(channel, target, 0x91, 48, {0x12, 0, 0, 0, 0x30, 0}, 0);
}

DcdbRecord DcdbRecord::ReadCapacity(int channel, int target)
{
    return MakeDcdb(channel, target, 0x91, 8, {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0x80);
}

DcdbRecord DcdbRecord::TestUnitReady(int channel, int target)
{
    return MakeDcdb(channel, target, 0x90, 0, {0, 0, 0, 0, 0, 0}, 0);
}

std::string InquiryData::Text(std::size_t at, std::size_t count) const
{
    std::string s;
    for (std::size_t i = 0; i < count; ++i) {
        const char c = static_cast<char>(U8(at + i));
        // Only a NUL ends the text, so padding spaces stay in the result.
        if (c == '\0')
            break;
        s.push_back(c);
    }
    return s;
}

void ReadCapacityData::SwapFields()
{
    for (std::size_t field = 0; field < 8; field += 4) {
        // All four bytes are read before the first store overwrites one of them. A second call
        // would undo the swap.
        const std::uint8_t a = U8(field), b = U8(field + 1), c = U8(field + 2), d = U8(field + 3);
        SetU8(field, d);
        SetU8(field + 1, c);
        SetU8(field + 2, b);
        SetU8(field + 3, a);
    }
}

namespace {

const std::uint8_t kImageTrailer[4] = {0x33, 0xCC, 0xAA, 0x55};

template <std::size_t N>
std::string Image(const ControllerRecord<N>& record)
{
    // The explicit length keeps zero bytes inside the record from ending the string early.
    std::string s(reinterpret_cast<const char*>(record.Data()), N);
    s.append(reinterpret_cast<const char*>(kImageTrailer), sizeof kImageTrailer);
    return s;
}

} // namespace

std::string MakeConfigImage2(const Config2Record& record) { return Image(record); }

std::string MakeConfigImage(const ConfigurationRecord& record) { return Image(record); }

/*
 * Lays named fields over fixed-size byte arrays. The base template owns the bytes and does the
 * range checks and the little-endian assembly; the derived classes add no data, only offsets, bit
 * positions and index arithmetic. A record is filled either through its setters or by copying a
 * reply into Data(), after which the getters decode on demand with nothing cached. The larger
 * records hold smaller ones, which are handed out as copies and must be stored back to take
 * effect. The assertions at the end tie the layouts to their byte sizes.
 */
#pragma once
// The binary records that the ZQ410 controller exchanges through the command
// block's payload. Each is a fixed-size byte array; multi-byte fields are
// little-endian and read and written through accessors, so a record can be sent
// and received as it stands. Indexed accessors (channel, target, drive, arm,
// entry) answer 0 and ignore writes outside the record.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

// ---------------------------------------------------------------------------
// Byte storage with little-endian field access.

template <std::size_t N>
class ControllerRecord {
public:
    // Derived records inherit this constant, and the parent records multiply by it to find a table
    // entry.
    static constexpr std::size_t kSize = N;

    // Gives direct access to kSize bytes and bypasses the range checks, so the caller must keep
    // within that length.
    std::uint8_t* Data() { return m_bytes.data(); }
    const std::uint8_t* Data() const { return m_bytes.data(); }
    static constexpr std::size_t Size() { return N; }
    void Clear() { m_bytes.fill(0); }
    bool operator==(const ControllerRecord& other) const { return m_bytes == other.m_bytes; }

    // The other field accessors are built on this check and the one in SetU8, so a field that
    // straddles the end is handled byte by byte: U16(N - 1) returns the last byte with a zero high
    // half.
    std::uint8_t U8(std::size_t at) const { return at < N ? m_bytes[at] : 0; }
    void SetU8(std::size_t at, std::uint8_t v)
    {
        if (at < N)
            m_bytes[at] = v;
    }
    std::uint16_t U16(std::size_t at) const { return static_cast<std::uint16_t>(U8(at) | (U8(at + 1) << 8)); }
    // Stores the low byte first, so 0x1234 becomes 0x34, 0x12 whatever the host's byte order. At
    // the last byte of the record only the low half is kept.
    void SetU16(std::size_t at, std::uint16_t v)
    {
        SetU8(at, static_cast<std::uint8_t>(v));
        SetU8(at + 1, static_cast<std::uint8_t>(v >> 8));
    }
    std::uint32_t U32(std::size_t at) const
    {
        return static_cast<std::uint32_t>(U16(at)) | (static_cast<std::uint32_t>(U16(at + 2)) << 16);
    }
    void SetU32(std::size_t at, std::uint32_t v)
    {
        SetU16(at, static_cast<std::uint16_t>(v));
        SetU16(at + 2, static_cast<std::uint16_t>(v >> 16));
    }
    // The bit number counts from 0 at the least significant end and isn't checked; callers must
    // pass 0 to 7.
    bool Bit(std::size_t at, int bit) const { return (U8(at) >> bit) & 1; }
    // Reads the byte, changes one bit and writes it back, so flags and small numbers that share
    // the byte keep their values.
    void SetBit(std::size_t at, int bit, bool on)
    {
        const auto mask = static_cast<std::uint8_t>(1u << bit);
        SetU8(at, static_cast<std::uint8_t>(on ? (U8(at) | mask) : (U8(at) & ~mask)));
    }
    // Bits [low, low + count) of a byte.
    std::uint8_t Bits(std::size_t at, int low, int count) const
    {
        return static_cast<std::uint8_t>((U8(at) >> low) & ((1u << count) - 1));
    }
    // A value wider than the field is cut to it instead of spilling into its neighbours:
    // SetBits(1, 0, 3, 9) stores 1 in bits 0 to 2 and leaves bits 3 to 7 alone. The field must lie
    // within one byte.
    void SetBits(std::size_t at, int low, int count, std::uint8_t v)
    {
        const auto mask = static_cast<std::uint8_t>(((1u << count) - 1) << low);
        SetU8(at, static_cast<std::uint8_t>((U8(at) & ~mask) | ((v << low) & mask)));
    }
    // Copies `count` bytes out of or into the record at `at` (cut at its end).
    void Read(std::size_t at, void* out, std::size_t count) const;
    // The source must hold the full count even where the record is shorter, because the bytes that
    // SetU8 drops are still read from it.
    void Write(std::size_t at, const void* in, std::size_t count);

private:
    // The only data member of the records, so an object is as large as its byte count. The braces
    // zero it, which is why a default-constructed record can serve as the answer for a bad index.
    std::array<std::uint8_t, N> m_bytes{};
};

template <std::size_t N>
void ControllerRecord<N>::Read(std::size_t at, void* out, std::size_t count) const
{
    auto* p = static_cast<std::uint8_t*>(out);
    // The output receives the full count: positions past the end of the record are filled with
    // zeros, not left untouched.
    for (std::size_t i = 0; i < count; ++i)
        p[i] = U8(at + i);
}

template <std::size_t N>
void ControllerRecord<N>::Write(std::size_t at, const void* in, std::size_t count)
{
    const auto* p = static_cast<const std::uint8_t*>(in);
    for (std::size_t i = 0; i < count; ++i)
        SetU8(at + i, p[i]);
}

// Controller geometry that the records are laid out for.
constexpr int kRecordChannels = 5;
// These limits fix the table strides and sizes below; changing one moves the later offsets, and
// the assertions at the end stop the build where the tables no longer meet.
constexpr int kRecordTargets = 7;
constexpr int kRecordSystemDrives = 8;
constexpr int kRecordArms = 8;
constexpr int kRecordSpans = 4;

// ---------------------------------------------------------------------------
// Configuration

// One device of the configuration's device table, and the reply of the device-state read.
class DeviceEntry : public ControllerRecord<12> {
public:
    bool Present() const { return Bit(0, 0); }
    // Shares byte 0 with the inserted flag, and changing one leaves the other as it was.
    void SetPresent(bool on) { SetBit(0, 0, on); }
    bool Inserted() const { return Bit(0, 4); }
    void SetInserted(bool on) { SetBit(0, 4, on); }
    // The low nibble of byte 1; the four flags below occupy the high nibble, which SetType
    // preserves.
    std::uint8_t Type() const { return Bits(1, 0, 4); }
    void SetType(std::uint8_t v) { SetBits(1, 0, 4, v); }
    bool ShortWrite() const { return Bit(1, 4); }
    bool Fast() const { return Bit(1, 5); }
    bool Wide() const { return Bit(1, 6); }
    bool TaggedQueuing() const { return Bit(1, 7); }
    std::uint8_t CfgState() const { return U8(2); }
    std::uint8_t State() const { return U8(3); }
    void SetState(std::uint8_t v) { SetU8(3, v); }
    std::uint8_t Ident() const { return U8(4); }
    std::uint8_t SynchXfer() const { return U8(5); }
    std::uint8_t SynchOff() const { return U8(6); }
    std::uint8_t ErrCnt() const { return U8(7); }
    std::uint32_t DeviceSize() const { return U32(8); }
    void SetDeviceSize(std::uint32_t v) { SetU32(8, v); }
};

// One disk of an arm: the member device and its sectors.
class DiskEntry : public ControllerRecord<12> {
public:
    std::uint8_t Channel() const { return U8(0); }
    void SetChannel(std::uint8_t v) { SetU8(0, v); }
    std::uint8_t Target() const { return U8(1); }
    void SetTarget(std::uint8_t v) { SetU8(1, v); }
    // The 32-bit fields start at byte 4, leaving bytes 2 and 3 without a named accessor. They
    // still travel when the entry is copied whole.
    std::uint32_t StartSector() const { return U32(4); }
    void SetStartSector(std::uint32_t v) { SetU32(4, v); }
    std::uint32_t SectorCount() const { return U32(8); }
    void SetSectorCount(std::uint32_t v) { SetU32(8, v); }
};

// A 4-byte header is followed by eight arms of 52 bytes, giving 4 + 8 * 52 = 420. An arm starts
// with its disk count and has room for four 12-byte disks from its byte 4.
class SystemDriveRecord : public ControllerRecord<420> {
public:
    static constexpr std::size_t kArmSize = 52;

    std::uint8_t Status() const { return U8(0); }
    void SetStatus(std::uint8_t v) { SetU8(0, v); }
    // Three bits give a range of 0 to 7. Byte 1 also carries the write-back flag in bit 7, so both
    // setters must preserve the rest of the byte.
    std::uint8_t RaidLevel() const { return Bits(1, 0, 3); }
    void SetRaidLevel(std::uint8_t v) { SetBits(1, 0, 3, v); }
    bool WriteBack() const { return Bit(1, 7); }
    void SetWriteBack(bool on) { SetBit(1, 7, on); }
    // This count doesn't limit the indexed accessors, which check against the eight arms the
    // layout has room for. Code that walks the arms in use must apply the count itself.
    std::uint8_t ArmCount() const { return U8(2); }
    void SetArmCount(std::uint8_t v) { SetU8(2, v); }
    bool InitStatus() const { return Bit(3, 0); }
    void SetInitStatus(bool on) { SetBit(3, 0, on); }
    // Number of disks (spans) of arm a.
    std::uint8_t DiskCount(int arm) const { return ValidArm(arm) ? U8(ArmAt(arm)) : 0; }
    void SetDiskCount(int arm, std::uint8_t v)
    {
        if (ValidArm(arm))
            SetU8(ArmAt(arm), v);
    }
    DiskEntry Disk(int arm, int span) const;
    // Leaves the arm's disk count alone; a caller that adds or removes a disk sets it separately
    // with SetDiskCount.
    void SetDisk(int arm, int span, const DiskEntry& disk);

private:
    static bool ValidArm(int arm) { return arm >= 0 && arm < kRecordArms; }
    static bool ValidSpan(int span) { return span >= 0 && span < kRecordSpans; }
    // Arm 0 starts at 4 and arm 7 at 368, ending exactly at byte 420. The index isn't checked
    // here, so callers test ValidArm first; a negative arm would convert to a huge offset.
    static std::size_t ArmAt(int arm) { return 4 + static_cast<std::size_t>(arm) * kArmSize; }
};

// Holds a small header, eight system drive records from byte 4 and a table of 5 by 7 devices from
// byte 3364. Drive and Device return copies, so a change takes three steps: get the copy, edit it,
// and pass it to SetDrive or SetDevice. The system drive count in byte 0 is independent of both:
// storing a drive doesn't raise it, and reading one doesn't consult it.
class ConfigurationRecord : public ControllerRecord<3784> {
public:
    static constexpr std::size_t kDriveTable = 4;
    // Directly after the drive table: 4 + 8 * 420 = 3364.
    static constexpr std::size_t kDeviceTable = 3364;

    std::uint8_t SystemDriveCount() const { return U8(0); }
    void SetSystemDriveCount(std::uint8_t v) { SetU8(0, v); }
    SystemDriveRecord Drive(int drive) const;
    void SetDrive(int drive, const SystemDriveRecord& record);
    DeviceEntry Device(int channel, int target) const;
    void SetDevice(int channel, int target, const DeviceEntry& entry);
    // Public because ErrorTable applies the same channel and target limits to its counters.
    static bool ValidDevice(int channel, int target)
    {
        return channel >= 0 && channel < kRecordChannels && target >= 0 && target < kRecordTargets;
    }
    // A channel's row is 7 targets of 12 bytes, or 84 bytes, so channel 1, target 2 lies at 3364 +
    // 84 + 24 = 3472. It does no checking; ValidDevice must have passed first.
    static std::size_t DeviceAt(int channel, int target)
    {
        return kDeviceTable + static_cast<std::size_t>(channel) * 84 + static_cast<std::size_t>(target) * 12;
    }
};

// ---------------------------------------------------------------------------
// CONFIG2, ENQUIRY, ENQUIRY2

class Config2Record : public ControllerRecord<64> {
public:
    // One more than kRecordChannels, so this record needs its own channel check. The parameters
    // take bytes 12 to 17.
    static constexpr int kChannelParams = 6;

    // The whole of byte 0, whose bits 0, 1 and 7 are also readable one by one below.
    std::uint8_t Hctl() const { return U8(0); }
    bool BatteryEnabled() const { return Bit(0, 0); }
    void SetBatteryEnabled(bool on) { SetBit(0, 0, on); }
    bool HctlBit1() const { return Bit(0, 1); }
    bool HctlBit7() const { return Bit(0, 7); }
    std::uint8_t VendorFlags() const { return U8(1); }
    bool FaultManagement() const { return Bit(1, 0); }
    void SetFaultManagement(bool on) { SetBit(1, 0, on); }
    bool DisconnectFirst() const { return Bit(1, 2); }
    void SetDisconnectFirst(bool on) { SetBit(1, 2, on); }
    bool AutoRebuild() const { return Bit(1, 5); }
    void SetAutoRebuild(bool on) { SetBit(1, 5, on); }
    bool VendorFlagsBit7() const { return Bit(1, 7); }
    std::uint8_t OemCode() const { return U8(2); }
    std::uint8_t PhySector() const { return U8(4); }
    std::uint8_t LogSector() const { return U8(5); }
    std::uint8_t BlockFactor() const { return U8(6); }
    void SetBlockFactor(std::uint8_t v) { SetU8(6, v); }
    // Stripe size in KB: blk_factor x 8; setting stores size / 8.
    std::uint32_t StripeSize() const { return BlockFactor() * 8u; }
    // Only multiples of 8 up to 2040 read back unchanged. A size of 64 stores 8, while 60 stores 7
    // and reads back as 56, because the remainder is lost.
    void SetStripeSize(std::uint32_t size) { SetBlockFactor(static_cast<std::uint8_t>(size / 8)); }
    std::uint8_t FwCtl() const { return U8(7); }
    std::uint8_t RebuildRate() const { return U8(8); }
    void SetRebuildRate(std::uint8_t v) { SetU8(8, v); }
    std::uint8_t BlocksPerCacheLine() const { return U8(9); }
    std::uint8_t BlocksPerStripe() const { return U8(10); }
    std::uint8_t ChannelParam(int channel) const { return ValidChannel(channel) ? U8(12 + Index(channel)) : 0; }
    void SetChannelParam(int channel, std::uint8_t v)
    {
        if (ValidChannel(channel))
            SetU8(12 + Index(channel), v);
    }
    std::uint8_t ChannelRateCode(int channel) const { return ChannelParam(channel) & 3; }
    // Replaces the low two bits and keeps the upper six, where the two options live: a parameter
    // of 0x8A with code 1 becomes 0x89.
    void SetChannelRateCode(int channel, std::uint8_t v)
    {
        SetChannelParam(channel, static_cast<std::uint8_t>((ChannelParam(channel) & ~3) | (v & 3)));
    }
    // Option A reads as on while bit 3 is clear; option B while bit 7 is set.
    bool ChannelOptionA(int channel) const { return ValidChannel(channel) && !(ChannelParam(channel) & 0x08); }
    // Needs no channel check of its own, since a bad channel reads as parameter 0 and so as off.
    // Option A is inverted, and there the same 0 would read as on, hence its explicit check.
    bool ChannelOptionB(int channel) const { return (ChannelParam(channel) & 0x80) != 0; }
    std::uint8_t StartMode() const { return U8(20); }
    void SetStartMode(std::uint8_t v) { SetU8(20, v); }
    std::uint8_t DeviceSpinUp() const { return U8(21); }
    void SetDeviceSpinUp(std::uint8_t v) { SetU8(21, v); }
    std::uint8_t SpinInterval() const { return U8(22); }
    void SetSpinInterval(std::uint8_t v) { SetU8(22, v); }
    std::uint8_t SecondDelay() const { return U8(23); }
    void SetSecondDelay(std::uint8_t v) { SetU8(23, v); }
    // The last two bytes of the record. The named setters leave them as they stand, and
    // MakeConfigImage2 copies them unchanged.
    std::uint16_t Checksum() const { return U16(62); }

private:
    static bool ValidChannel(int channel) { return channel >= 0 && channel < kChannelParams; }
    static std::size_t Index(int channel) { return static_cast<std::size_t>(channel); }
};

// Declares getters only; a reply is copied in through Data() and then decoded.
class EnquiryRecord : public ControllerRecord<100> {
public:
    std::uint8_t SystemDriveCount() const { return U8(0); }
    // Eight 32-bit values fill bytes 4 to 35, right up to the flash count at 36. A result of 0 can
    // mean a bad index as well as a stored zero.
    std::uint32_t Capacity(int drive) const
    {
        return drive >= 0 && drive < kRecordSystemDrives ? U32(4 + static_cast<std::size_t>(drive) * 4) : 0;
    }
    std::uint16_t FlashProgramCount() const { return U16(36); }
    bool DwErr() const { return Bit(38, 0); }
    std::uint8_t FreeChangeListEntries() const { return U8(39); }
    // The minor number precedes the major one in memory, so reading bytes 40 and 41 as one word
    // puts the major number in the high half.
    std::uint8_t FirmwareMinor() const { return U8(40); }
    std::uint8_t FirmwareMajor() const { return U8(41); }
    std::uint8_t RebuildFlag() const { return U8(42); }
    std::uint8_t CommandCount() const { return U8(43); }
    std::uint8_t OfflineCount() const { return U8(44); }
    std::uint8_t CriticalCount() const { return U8(48); }
    std::uint8_t DeadCount() const { return U8(52); }
    std::uint8_t RebuildCount() const { return U8(54); }
    bool StateChange() const { return Bit(55, 0); }
};

// Another reply with getters only. The offsets have gaps where no field is named, so a new field
// needs its explicit offset and can't be placed by counting on from the one before.
class Enquiry2Record : public ControllerRecord<128> {
public:
    std::uint8_t SubModel() const { return U8(0); }
    std::uint8_t ActiveChannels() const { return U8(1); }
    std::uint8_t Model() const { return U8(2); }
    std::uint8_t ProductFamily() const { return U8(3); }
    std::uint32_t EisaId() const { return U32(4); }
    std::uint8_t InterruptFlags() const { return U8(8); }
    std::uint8_t ConfiguredChannels() const { return U8(12); }
    std::uint8_t ChannelCount() const { return U8(13); } // a_chn
    std::uint8_t TargetsPerChannel() const { return U8(14); }
    std::uint8_t MaxTags() const { return U8(15); }
    std::uint8_t MaxSystemDrives() const { return U8(16); }
    std::uint8_t MaxStripe() const { return U8(17); }
    std::uint8_t MaxSpans() const { return U8(18); }
    std::uint32_t MemorySize() const { return U32(24); }
    std::uint32_t CacheMemorySize() const { return U32(28); }
    std::uint32_t EepromSize() const { return U32(32); }
    std::uint32_t NvramSize() const { return U32(36); }
    std::uint16_t ClockSpeed() const { return U16(42); }
    std::uint16_t MemorySpeed() const { return U16(44); }
    std::uint16_t HardwareSpeed() const { return U16(46); }
    std::uint16_t MaxCommands() const { return U16(60); }
    std::uint16_t MaxScatterGatherEntries() const { return U16(62); }
    std::uint16_t MaxDp() const { return U16(64); }
    std::uint16_t MaxIod() const { return U16(66); }
    std::uint16_t MaxComb() const { return U16(68); }
    std::uint8_t Latency() const { return U8(70); }
    std::uint8_t ScsiTimeout() const { return U8(72); }
    std::uint16_t MinFreeLines() const { return U16(74); }
    std::uint8_t RateConst() const { return U8(84); }
    std::uint16_t PhysicalSectorSize() const { return U16(96); }
    std::uint16_t LogicalSectorSize() const { return U16(98); }
    std::uint16_t MaxSectors() const { return U16(100); }
    std::uint16_t BlockFactor() const { return U16(102); }
    std::uint16_t CacheLineSize() const { return U16(104); }
    // Byte 106 packs three fields: bits 0 to 1, bits 2 to 3 and bit 4. The value 0x19 reads as
    // width code 1, speed code 2 and differential on.
    std::uint8_t ScsiWidth() const { return Bits(106, 0, 2); }
    std::uint8_t ScsiSpeed() const { return Bits(106, 2, 2); }
    bool ScsiDifferential() const { return Bit(106, 4); }
    std::uint16_t FirmwareBuild() const { return U16(112); }
    std::uint8_t FaultManagementType() const { return U8(114); }
};

// ---------------------------------------------------------------------------
// Rebuild, errors, bad blocks, shelves, statistics, device list

class RebuildStatusRecord : public ControllerRecord<12> {
public:
    std::uint32_t Drive() const { return U32(0); }
    void SetDrive(std::uint32_t v) { SetU32(0, v); }
    std::uint32_t DriveSize() const { return U32(4); }
    void SetDriveSize(std::uint32_t v) { SetU32(4, v); }
    // Must be in the same unit as DriveSize, because PercentDone divides one by the other. It
    // falls towards 0 as the percentage rises.
    std::uint32_t Remaining() const { return U32(8); }
    void SetRemaining(std::uint32_t v) { SetU32(8, v); }
    // Percent done, 0 to 100: counted in 64 bits, 0 for a drive of size 0, and
    // a remaining count above the size taken as the size.
    std::uint8_t PercentDone() const;
};

// One byte for each of four counters, for 7 targets on 5 channels: 5 * 7 * 4 = 140.
class ErrorTable : public ControllerRecord<140> {
public:
    std::uint8_t ParityErrors(int channel, int target) const { return Counter(channel, target, 0); }
    std::uint8_t SoftErrors(int channel, int target) const { return Counter(channel, target, 1); }
    std::uint8_t HardErrors(int channel, int target) const { return Counter(channel, target, 2); }
    std::uint8_t MiscErrors(int channel, int target) const { return Counter(channel, target, 3); }

private:
    // A channel takes 28 bytes and a target 4, so the soft errors of channel 2, target 3 are at 56
    // + 12 + 1 = 69. The last argument isn't checked; the four callers above pass 0 to 3.
    std::uint8_t Counter(int channel, int target, int which) const
    {
        if (!ConfigurationRecord::ValidDevice(channel, target))
            return 0;
        return U8(static_cast<std::size_t>(channel) * 28 + static_cast<std::size_t>(target) * 4 +
                  static_cast<std::size_t>(which));
    }
};

// Defines no fields of its own; its contents are reached through the inherited byte and word
// accessors.
class BadBlockTable : public ControllerRecord<808> {};

class ShelfStatusRecord : public ControllerRecord<8> {
public:
    static constexpr int kShelves = 3;
    std::uint32_t FaultBits() const { return U32(0); }
    // Shelf 0, 1, 2: fault bits 9, 11, 13.
    bool ShelfFault(int shelf) const { return shelf >= 0 && shelf < kShelves && ((FaultBits() >> (9 + 2 * shelf)) & 1); }
    bool EventPending() const { return Bit(4, 4); }
    std::uint8_t EventShelf() const { return U8(5); }
};

// A 32-byte header comes before eight blocks of 32 bytes, one for each system drive. Five 32-bit
// counters use the first 20 bytes of a block.
class SystemDriveStatistics : public ControllerRecord<288> {
public:
    std::uint8_t HeadCounter() const { return U8(2); }
    void SetHeadCounter(std::uint8_t v) { SetU8(2, v); }
    std::uint32_t Counter(int drive, int which) const { return Valid(drive, which) ? U32(At(drive, which)) : 0; }
    void SetCounter(int drive, int which, std::uint32_t v)
    {
        if (Valid(drive, which))
            SetU32(At(drive, which), v);
    }

private:
    // Both indexes need checking, because a counter index of 8 would still land inside the record,
    // in the next drive's block.
    static bool Valid(int drive, int which)
    {
        return drive >= 0 && drive < kRecordSystemDrives && which >= 0 && which < 5;
    }
    // Drive 1, counter 2 lies at 32 + 32 + 8 = 72.
    static std::size_t At(int drive, int which)
    {
        return 32 + static_cast<std::size_t>(drive) * 32 + static_cast<std::size_t>(which) * 4;
    }
};

class DeviceAddressList : public ControllerRecord<36> {
public:
    static constexpr int kMaxEntries = 8;
    // The count byte, limited to what the record holds.
    int Count() const { return U8(0) < kMaxEntries ? U8(0) : kMaxEntries; }
    // Tested against the reported count, not the capacity, so unused slots read as 0. Since 0 is
    // also a possible channel, loop on Count() and don't watch for a zero.
    std::uint8_t Channel(int i) const { return i >= 0 && i < Count() ? U8(4 + static_cast<std::size_t>(i) * 4) : 0; }
    std::uint8_t Target(int i) const { return i >= 0 && i < Count() ? U8(5 + static_cast<std::size_t>(i) * 4) : 0; }
};

// ---------------------------------------------------------------------------
// Event log

class ControllerEventLogEntry : public ControllerRecord<20> {
public:
    // Byte 2 holds the channel in its top three bits and the target in the low five: 0x45 gives
    // channel 2, target 5.
    std::uint8_t Channel() const { return Bits(2, 5, 3); }
    std::uint8_t Target() const { return Bits(2, 0, 5); }
    std::uint16_t Sequence() const { return U16(4); }
    // The fixed-format sense data from byte 6 (its multi-byte fields are big-endian).
    std::uint8_t Sense(int i) const { return i >= 0 && i < 14 ? U8(6 + static_cast<std::size_t>(i)) : 0; }
    // By the SCSI sense format this bit tells whether the Information field is meaningful, so test
    // it before using Information(). A first byte of 0xF0 means valid, with error code 0x70.
    bool SenseValid() const { return Sense(0) & 0x80; }
    std::uint8_t ErrorCode() const { return Sense(0) & 0x7F; }
    bool Filemark() const { return Sense(2) & 0x80; }
    bool EndOfMedium() const { return Sense(2) & 0x40; }
    bool IncorrectLength() const { return Sense(2) & 0x20; }
    std::uint8_t SenseKey() const { return Sense(2) & 0x0F; }
    std::uint32_t Information() const { return BigEndian(3); }
    std::uint32_t CommandSpecific() const { return BigEndian(8); }
    std::uint8_t Asc() const { return Sense(12); }
    std::uint8_t Ascq() const { return Sense(13); }

private:
    // Assembles the opposite way round from U32, which would reverse these bytes: 00 00 01 2C
    // gives 300.
    std::uint32_t BigEndian(int from) const
    {
        return (static_cast<std::uint32_t>(Sense(from)) << 24) | (static_cast<std::uint32_t>(Sense(from + 1)) << 16) |
               (static_cast<std::uint32_t>(Sense(from + 2)) << 8) | Sense(from + 3);
    }
};

class EventLogReply : public ControllerRecord<800> {
public:
    // Forty entries of 20 bytes fill the 800 bytes, which leaves no room for a count. Unfilled
    // slots come back as whatever the reply holds there, zeros if it was cleared.
    static constexpr int kMaxEntries = 40;
    ControllerEventLogEntry Entry(int i) const;
};

// ---------------------------------------------------------------------------
// Pass-through to the devices behind the controller

class DcdbRecord : public ControllerRecord<0x200 - 0x20> {
public:
    static constexpr std::size_t kDataOffset = 88;
    // The CDB area covers bytes 10 to 21. Cdb() checks against this limit, not against
    // CdbLength(), so bytes beyond the command's length read as stored.
    static constexpr std::size_t kMaxCdb = 12;

    // The three factories return a complete record ready for ControllerCommand::SetPassThrough;
    // the arguments are cut to four bits, not range-checked.
    static DcdbRecord Inquiry(int channel, int target);
    static DcdbRecord ReadCapacity(int channel, int target);
    static DcdbRecord TestUnitReady(int channel, int target);

    std::uint8_t Channel() const { return Bits(0, 4, 4); }
    std::uint8_t Target() const { return Bits(0, 0, 4); }
    std::uint8_t TransferFlags() const { return U8(1); }
    std::uint16_t TransferLength() const { return U16(2); }
    std::uint8_t CdbLength() const { return U8(8); }
    std::uint8_t SecondFlags() const { return U8(9); }
    std::uint8_t Cdb(int i) const { return i >= 0 && i < static_cast<int>(kMaxCdb) ? U8(10 + static_cast<std::size_t>(i)) : 0; }
};

// The 44 bytes of standard INQUIRY data that the system keeps.
class InquiryData : public ControllerRecord<44> {
public:
    std::uint8_t PeripheralDeviceType() const { return Bits(0, 0, 5); }
    bool RemovableMedium() const { return Bit(1, 7); }
    std::uint8_t AnsiVersion() const { return Bits(2, 0, 3); }
    bool RelativeAddressing() const { return Bit(7, 7); }
    bool Wide32() const { return Bit(7, 6); }
    bool Wide16() const { return Bit(7, 5); }
    bool SynchronousTransfer() const { return Bit(7, 4); }
    bool LinkedCommands() const { return Bit(7, 3); }
    bool TaggedQueuing() const { return Bit(7, 1); }
    bool SoftReset() const { return Bit(7, 0); }
    // The fields as text, up to their first NUL.
    std::string VendorId() const { return Text(8, 8); }
    std::string ProductId() const { return Text(16, 16); }
    std::string ProductRevision() const { return Text(32, 4); }

private:
    // The range is taken from the raw bytes, and a position past the record reads as NUL, which
    // also ends the text.
    std::string Text(std::size_t at, std::size_t count) const;
};

// READ CAPACITY(10) data after its two big-endian fields were turned to host order.
class ReadCapacityData : public ControllerRecord<8> {
public:
    // Correct only after SwapFields has run once on the received bytes. This is the address of the
    // last block, so the number of blocks is one more.
    std::uint32_t LastBlock() const { return U32(0); }
    std::uint32_t BlockLength() const { return U32(4); }
    // Reverses the bytes of both fields in place (big-endian wire order to host order).
    void SwapFields();
};

// ---------------------------------------------------------------------------
// Configuration images: the record's bytes followed by 0x33 0xCC 0xAA 0x55.

constexpr std::size_t kConfigImage2Size = Config2Record::kSize + 4; // 68
// Must match what MakeConfigImage returns: the record bytes plus the 4-byte trailer.
constexpr std::size_t kConfigImageSize = ConfigurationRecord::kSize + 4; // 3788
std::string MakeConfigImage2(const Config2Record& record);
std::string MakeConfigImage(const ConfigurationRecord& record);

// Records are copied by byte count, so a data member or virtual function added to a derived class
// would break the layout; these checks catch that at compile time.
static_assert(sizeof(DeviceEntry) == 12);
static_assert(sizeof(DiskEntry) == 12);
static_assert(sizeof(SystemDriveRecord) == 420);
static_assert(sizeof(ConfigurationRecord) == 3784);
// The device table must end exactly at the end of the record, and the next check makes the drive
// table end where the device table begins.
static_assert(ConfigurationRecord::kDeviceTable + kRecordChannels * 84 == 3784);
static_assert(4 + kRecordSystemDrives * 420 == ConfigurationRecord::kDeviceTable);
static_assert(sizeof(Config2Record) == 64);
static_assert(sizeof(EnquiryRecord) == 100);
static_assert(sizeof(Enquiry2Record) == 128);
static_assert(sizeof(RebuildStatusRecord) == 12);
static_assert(sizeof(ErrorTable) == 140);
static_assert(sizeof(BadBlockTable) == 808);
static_assert(sizeof(ShelfStatusRecord) == 8);
static_assert(sizeof(SystemDriveStatistics) == 288);
static_assert(sizeof(DeviceAddressList) == 36);
static_assert(sizeof(ControllerEventLogEntry) == 20);
static_assert(sizeof(EventLogReply) == 800);
static_assert(sizeof(DcdbRecord) == 480);
static_assert(sizeof(InquiryData) == 44);
static_assert(sizeof(ReadCapacityData) == 8);

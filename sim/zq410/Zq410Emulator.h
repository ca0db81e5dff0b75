#pragma once
// The ZQ410 controller emulator: a software controller with its miniport driver
// that answers the controller command block exactly where the real one would,
// so the agent, the tests and `make run` have a controller without hardware.
//
// Entry point: IoControl(), shaped like DeviceIoControl on the controller's SCSI
// port with IOCTL_SCSI_MINIPORT. The request buffer is the 28-byte SRB_IO_CONTROL
// header followed by the command block (marker 0x99, status word at 4, opcode at
// 0x10, parameter bytes 0x12-0x17, payload at 0x20). The emulator writes its
// 16-bit status at command-block offset 4 and a read command's reply at 0x20.
//
// Call-level checks (the call fails, GetLastError tells why; nothing is written):
//   - control code other than IOCTL_SCSI_MINIPORT          -> ERROR_INVALID_FUNCTION
//   - HeaderLength not 28, marker not 0x99, unknown opcode, Length not
//     0x20 + the opcode's payload size (0x200 for the pass-through), buffers
//     smaller than 28 + Length or missing                  -> ERROR_INVALID_PARAMETER
//   An unknown opcode is refused by the driver in this way, never by a status.
//
// Choices that are the controller's own (what the system passes through):
//   - StartDevice (0x10) new state: 0xFF starts (spins up) the unit and leaves its
//     configured state alone; any of 0, 1, 2, 3, 4, 0x10, 0x80 becomes the
//     device's configured state (0 kills it, 3 forces it online), after which the
//     system drives' statuses are recomputed. Other values: status 0x105.
//   - ControlRebuild (0x1F) operation: 0xFF stops the running rebuild when the
//     channel/target names the device being rebuilt, or the running parity check
//     when the drive byte names the drive being checked; result byte 0, status 0,
//     and the rebuild flag becomes 243 (terminated). Nothing to stop: status
//     0x105, result byte 1. Any other operation: status 0x105.
//   - Automatic rebuild (CONFIG2 vendor_flags bit 5): when a member of a redundant
//     drive dies and an inserted, ready hot spare (state 0x10) is large enough,
//     the spare takes the dead member's place in the drive and is rebuilt with
//     rebuild flag 1. The dead device stays in the configuration, present and
//     dead (state 0), outside every drive, until it is given a new state or
//     pulled; pulled, it leaves the configuration with its slot.
//   - Hot-plug: a disk inserted where a dead member of a critical redundant drive
//     sat (and large enough for it) is rebuilt in place, with rebuild flag 1,
//     when automatic rebuild is on; otherwise it waits, dead, for a rebuild.
//   - Rebuild flag (ENQUIRY rbld_flag): 1 automatic rebuild, 2 rebuild, 3 parity
//     check while running; when it ends: 0 completed, 240 the new device failed,
//     241 the system drive went offline, 242 the operation lost its object (a
//     rebuild whose drive no longer holds the device, a check whose drive lost
//     a member), 243 stopped, 255 completed with errors (a rebuild that read a
//     member with hard errors, a check over a member with parity errors; see
//     SetErrorCounters).
//   - Speed: rebuilds and checks run at SetRebuildRate blocks a second (65536 by
//     default) scaled by the CONFIG2 rebuild rate over 50 (0 counts as 1), on the
//     emulator's clock; progress below a block is carried between calls.
//   - Drives taken out of service are logged in the event log as the controller's
//     own sense entries: sense key 9, ASC 0x80, ASCQ 9 for a kill (KillDevice or
//     StartDevice with state 0 on a live device), ASCQ 3 for a configured
//     device that was pulled.
//   - Rebuild status (0x0C) and rebuild progress (0x27): status 0 with the record
//     while an operation runs, status 0x105 when nothing runs; 0x27 answers 0x104
//     while "not supported" is set (SetRebuildProgressSupported(false)).
//   - System drive sizes by RAID level, with n arms and P the sectors of one
//     member over all spans: 0: n*P, 1: P, 5: (n-1)*P, 6 (0+1): n*P/2, 7: P.
//   - Drive status from its members (online 3, read-only 1 and critical 4 count
//     as good): RAID 0/7 offline (0xFF) when any member is bad; RAID 1 critical
//     (4) until every member of a span is bad; RAID 5 critical with one bad member
//     per span, offline with two; RAID 6 critical unless both halves of a mirrored
//     pair are bad.
//   - A configuration write (0x06 or 0x18) is accepted when every system drive
//     record is in bounds (RAID level 0, 1, 5, 6 or 7, 1-8 arms, 1-4 spans, members
//     on existing channels and targets); else status 3. Inserted bits are the
//     hardware's and are never taken from the written record. A device that joins
//     a system drive in state 0 (unconfigured), 0x80 or 0x10 comes online (3) when
//     it is inserted, else it is dead (0); drive statuses are then recomputed.
//     A 0x18 write after a state change that no configuration read has seen
//     answers 0x106 ("State changed since last readconfig!").
//   - CONFIG2 writes are never refused over their checksum: the emulator keeps
//     the bytes and recomputes Checksum (u16 at 62) as the sum of bytes 0-61.
//   - Event-log sequence numbers are 16-bit and use every value: after 0xFFFF
//     comes 0. The next sequence number (0x72 sub-operation 1) is the number the
//     next entry will get. Entries no longer held (the ring keeps 1024) or never
//     made read as zero bytes. A count above 40 answers status 0x105.
//   - Shelf status (0x39): reading it clears the pending-event bit; a shelf
//     event also sets the ENQUIRY state_change bit, which an ENQUIRY read clears.
//   - Statistics (0x3E) are counts since the previous read: a read resets them.
//   - The pass-through (0x04) answers INQUIRY (0x12), READ CAPACITY(10) (0x25) and
//     TEST UNIT READY (0x00): an empty slot answers 0x0E (selection timeout), a
//     channel or target beyond the controller 0x105, a unit that is not ready (or
//     has not-ready answers left) 2, any other CDB 2.
#include "platform/scsi/ScsiPort.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace hd::zq410 {

constexpr DWORD kIoctlScsiMiniport = IOCTL_SCSI_MINIPORT;
constexpr std::size_t kHeaderSize = 28;
constexpr std::size_t kDataAreaSize = 5120;
constexpr std::size_t kRequestBufferSize = kHeaderSize + kDataAreaSize; // 5148

constexpr std::size_t kConfigurationSize = 3784;
constexpr std::size_t kConfig2Size = 64;
constexpr std::size_t kBadBlockTableSize = 808;
constexpr int kMaxChannels = 5;
constexpr int kMaxTargets = 7;
constexpr int kMaxSystemDrives = 8;

// Controller statuses that the emulator answers.
constexpr std::uint16_t kStatusOk = 0;
constexpr std::uint16_t kStatusCheckCondition = 2; // also "device not ready", "drive does not exist"
constexpr std::uint16_t kStatusConfigRefused = 3;
constexpr std::uint16_t kStatusSelectionTimeout = 0x0E;
constexpr std::uint16_t kStatusNoDevice = 0x102;
constexpr std::uint16_t kStatusNotSupported = 0x104;
constexpr std::uint16_t kStatusInvalid = 0x105;
constexpr std::uint16_t kStatusBusy = 0x106;

enum class Model { Vessik, Dorvane }; // ENQUIRY2 scsi_speed 1 and 2

struct Firmware {
    std::uint8_t major = 2;
    std::uint8_t minor = 50;
};
constexpr Firmware kFirmware248{2, 48};
constexpr Firmware kFirmware249{2, 49};
constexpr Firmware kFirmware250{2, 50};
constexpr Firmware kFirmware300{3, 0};

// A physical device in a slot (channel, target) behind the controller.
struct DeviceSpec {
    std::uint8_t peripheralType = 0; // 0 direct access, 1 sequential (tape), 5 CD-ROM
    std::uint32_t lastLba = 0x003FFFFF; // READ CAPACITY last block address (2 GiB disk)
    bool ready = true; // false: spun down until StartDevice 0xFF
    std::string vendor = "HALVERN";
    std::string product = "HX-3400W";
    std::string revision = "4.12";
    std::uint8_t capabilities = 0x32; // INQUIRY byte 7: wide 16, synchronous, tagged queuing
};

struct EmulatorOptions {
    std::string databasePath; // SQLite file that keeps the state; empty: memory only
    Model model = Model::Dorvane;
    std::uint8_t productFamily = 3; // 3 the ZQ410 family; 1 the refused family
    std::uint8_t channels = 3; // 1-5
    Firmware firmware = kFirmware250;
    std::uint16_t nextEventSequence = 0;
    // Disks in every slot of channels 0 and 1 up to target 3 when true.
    bool defaultDevices = true;
};

// One call as the emulator saw it.
struct RecordedCommand {
    std::uint8_t opcode = 0;
    std::array<std::uint8_t, 6> params{}; // command-block bytes 0x12-0x17
    std::uint32_t length = 0; // header Length
    std::uint32_t inSize = 0;
    std::uint32_t outSize = 0;
    std::uint8_t cdbOpcode = 0; // pass-through: the SCSI command
    bool callFailed = false; // the call itself failed (validation or forced)
    std::uint16_t status = 0; // the status written (when the call succeeded)
};

class Emulator : public hd::scsi::MiniportTarget {
public:
    explicit Emulator(EmulatorOptions options = {});
    ~Emulator() override;
    Emulator(const Emulator&) = delete;
    Emulator& operator=(const Emulator&) = delete;

    // DeviceIoControl on the port: returns TRUE when the driver carried the
    // command; FALSE with *lastError set otherwise. Thread-safe.
    BOOL IoControl(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize,
                   DWORD* bytesReturned, DWORD* lastError) override;

    // ---- test and fault-injection interface --------------------------------

    // The next answer(s) of an opcode carry this status. With execute, the
    // command also runs (a read still transfers its reply); without, nothing
    // happens but the status.
    void ForceStatus(std::uint8_t opcode, std::uint16_t status, bool persistent = false,
                     bool execute = false);
    void ClearForcedStatus(std::uint8_t opcode);
    // The next `count` calls fail with `lastError` (count < 0: every call).
    void FailCalls(DWORD lastError, int count = 1);
    void SetStartFailures(int channel, int target, int count);
    void SetNotReadyAnswers(int channel, int target, int count);
    void SetRebuildProgressSupported(bool supported);

    void InsertDevice(int channel, int target, const DeviceSpec& spec);
    void PullDevice(int channel, int target); // removed from its slot
    void KillDevice(int channel, int target); // configured state 0 (dead)
    // Sets a device's configured state as StartDevice with that state would
    // (0 kills, 3 online, 0x10 hot spare, 0x80 ready); false for an empty slot
    // or a state the controller does not take.
    bool SetDeviceState(int channel, int target, std::uint8_t state);
    void SetErrorCounters(int channel, int target, std::uint8_t parity, std::uint8_t soft,
                          std::uint8_t hard, std::uint8_t misc);
    // Appends an event-log entry for the device with the first 14 sense bytes;
    // returns its sequence number.
    std::uint16_t InjectEvent(int channel, int target, const std::array<std::uint8_t, 14>& sense);
    void SetNextEventSequence(std::uint16_t next);
    void SetShelfStatus(std::uint32_t faultBits, bool eventPending, std::uint8_t shelfIndex);
    void SetDwErr(bool on);
    void SetFreeChangeListEntries(std::uint8_t count);
    void SetFirmware(Firmware firmware);
    void SetAutoRebuild(bool on); // CONFIG2 vendor_flags bit 5
    void SetBadBlockTable(int which, const std::vector<std::uint8_t>& bytes); // 0 rebuild, 1 write-back
    // Appends an entry to a bad block table: the system drive (0-7), the
    // starting block (26 bits) and the count. False for another table, a
    // drive or block out of range, or a table that holds 100 entries.
    bool AppendBadBlock(int which, int drive, std::uint32_t block, std::uint16_t count);
    // The entries a table holds (0 for another table).
    std::uint32_t BadBlockEntries(int which) const;
    void AddStatistics(int drive, const std::array<std::uint32_t, 5>& counters, std::uint8_t head2);

    // Builds a system drive directly (as a configuration utility would): members
    // by arm, one span of `sectors` per member starting at 0. Returns its number.
    int CreateSystemDrive(std::uint8_t raid, const std::vector<std::pair<int, int>>& members,
                          std::uint32_t sectors, bool writeBack = false);

    // How full the host's volumes on system drive `drive` are, in percent: what
    // the host sees of the drive's space, kept with the controller. A drive
    // that a configuration write makes anew (or removes) starts empty. False
    // for a drive that does not exist or a level above 100.
    bool SetHostDiskFill(int drive, std::uint8_t percent);
    std::uint8_t HostDiskFill(int drive) const;

    // Takes the kept state of `source` (a controller made for the purpose, which
    // is left blank): the controller in this slot is replaced by a fresh one,
    // as if it had been swapped, while open connections and the database file
    // stay. The new state is saved at once and shows as a state change.
    void AdoptState(Emulator& source);

    // The emulator's clock: the process clock by default. A manual clock starts at 0
    // and moves only with AdvanceClock; rebuilds and checks progress with it.
    void UseManualClock();
    void AdvanceClock(std::uint64_t ms);
    void SetRebuildRate(std::uint32_t blocksPerSecond);

    // ---- the host's SCSI commands (IOCTL_SCSI_PASS_THROUGH) -----------------
    // System drive d answers at path 0, target d, lun 0: INQUIRY, MODE SENSE(6)
    // page 8, WRITE BUFFER mode 5 (the image is kept, at most 2^24 bytes; a
    // write of length 0 ends it), and SEND / RECEIVE DIAGNOSTIC page 0x80,
    // whose blocks carry agent text requests to the responder and its reply
    // (with "<EoM>") back in blocks of at most 256 bytes. Without a responder
    // every request gets "ERROR: no agent". Other targets and commands end
    // with CHECK CONDITION (sense key 5). The responder runs outside the
    // emulator's lock and may itself talk to the controller.
    using DiagnosticResponder = std::function<std::string(const std::string& request)>;
    void SetDiagnosticResponder(DiagnosticResponder responder);
    // The last complete firmware image (empty before any).
    std::vector<std::uint8_t> FirmwareImage() const;

    // ---- inspection --------------------------------------------------------
    std::vector<RecordedCommand> Commands() const;
    std::size_t CountOf(std::uint8_t opcode) const;
    void ClearCommands();

    std::vector<std::uint8_t> Configuration() const; // 3784 bytes as a read answers them
    std::vector<std::uint8_t> Config2() const;
    std::uint8_t DeviceState(int channel, int target) const;
    bool DevicePresent(int channel, int target) const;
    bool DeviceInserted(int channel, int target) const;
    bool DeviceReady(int channel, int target) const;
    std::uint32_t DeviceLastBlock(int channel, int target) const; // 0 for an empty slot
    std::string DeviceProduct(int channel, int target) const;
    int Channels() const;
    // True when the state came from the database file given at construction.
    bool RestoredFromDatabase() const;
    std::uint32_t ShelfFaultBits() const;
    Firmware FirmwareVersion() const;
    Model ControllerModel() const;
    bool AutoRebuild() const;
    // The running rebuild or check: what, on which drive (and device), how far.
    struct Progress {
        bool running = false;
        std::uint8_t kind = 0; // 1 automatic rebuild, 2 rebuild, 3 parity check
        std::uint32_t drive = 0;
        int channel = -1;
        int target = -1;
        std::uint32_t size = 0;
        std::uint32_t remaining = 0;
    };
    Progress OperationProgress() const;
    int SystemDriveCount() const;
    std::uint8_t SystemDriveStatus(int drive) const;
    std::uint32_t SystemDriveSize(int drive) const;
    std::uint8_t RebuildFlag() const;
    bool OperationRunning() const;
    std::uint16_t NextEventSequence() const;

    struct State;

private:
    BOOL HostPassThrough(void* buffer, DWORD size, DWORD* bytesReturned, DWORD* lastError);

    mutable std::mutex mutex_;
    std::unique_ptr<State> state_;
    struct HostScsi;
    std::unique_ptr<HostScsi> host_; // its own lock: host commands never wait for mutex_ while responding
};

} // namespace hd::zq410

/*
 * Holds what the emulated controller knows: its devices, configuration record, event log and the
 * one long operation that can run. Operations move forward only when Advance is called, which
 * measures the time since the last call and reduces the blocks remaining. Changes mark the state
 * dirty, and SaveIfDirty later writes the kept part to SQLite as one blob. A field added to the
 * kept part also needs a place in both Load and SaveIfDirty.
 */
#pragma once
// The emulator's inner state (private to sim/zq410).
#include "sim/zq410/Zq410Emulator.h"

#include <deque>
#include <map>

// Declared here so that this header does not pull in sqlite3.h; only a pointer is held.
struct sqlite3;

namespace hd::zq410 {

constexpr std::size_t kEventRing = 1024;

struct Slot {
    bool inserted = false;
    std::uint8_t type = 0;
    // The address of the last block, so the capacity is one more than this.
    std::uint32_t lastLba = 0;
    bool ready = false;
    std::string vendor, product, revision;
    std::uint8_t caps = 0;
    // CompletionFlag reads the parity count after a consistency check and the hard count after a
    // rebuild.
    std::array<std::uint8_t, 4> errors{}; // parity, soft, hard, misc
    // This counter and the next are not saved, so they are 0 after a load.
    int startFailures = 0;
    int notReady = 0;
};

struct ForcedStatus {
    std::uint16_t status = 0;
    bool persistent = false;
    bool execute = false;
};

// There is one of these per controller, so a rebuild and a consistency check exclude each other.
// While it runs, `remaining` counts down from `size`.
struct Operation {
    bool running = false;
    std::uint8_t kind = 0; // 1 automatic rebuild, 2 rebuild, 3 parity check
    std::uint32_t drive = 0xFFFFFFFFu;
    std::uint32_t size = 0;
    std::uint32_t remaining = 0;
    // The disk being rebuilt. CompletionFlag leaves it out when it looks for hard errors, because
    // the rebuild writes to it and reads from the others. Starting a consistency check does not
    // set these two.
    int channel = -1;
    int target = -1;
};

struct EventEntry {
    std::uint16_t seq = 0;
    std::array<std::uint8_t, 20> bytes{};
};

struct Emulator::State {
    ~State();

    // Kept (persisted).
    Model model = Model::Dorvane;
    std::uint8_t productFamily = 3;
    std::uint8_t channels = 3;
    Firmware firmware;
    std::array<std::uint8_t, kConfigurationSize> config{};
    std::array<std::uint8_t, kConfig2Size> config2{};
    // Sized for the largest model; `channels` says how many rows the controller really has.
    Slot slots[kMaxChannels][kMaxTargets];
    std::array<std::uint8_t, kBadBlockTableSize> badBlocks[2]{};
    // Holds the operation's kind while it runs and its outcome afterwards: 0 completed, 255 ended
    // with errors, 243 cancelled through ControlRebuild.
    std::uint8_t rbldFlag = 0;
    bool dwerr = false;
    std::uint8_t freeChangeListEntries = 32;
    bool stateChange = false;
    std::uint32_t shelfFaults = 0;
    bool shelfPending = false;
    std::uint8_t shelfIndex = 0;
    std::array<bool, kMaxChannels> channelStopped{};
    std::uint8_t statsHead2 = 0;
    std::array<std::array<std::uint32_t, 5>, kMaxSystemDrives> stats{};
    std::deque<EventEntry> events;
    std::uint16_t nextSeq = 0;
    Operation op;
    std::array<std::uint8_t, kMaxSystemDrives> fill{}; // the host disks' fill levels (percent)

    // Not kept.
    std::uint64_t generation = 0;
    std::uint64_t seenGeneration = 0;
    std::map<std::uint8_t, ForcedStatus> forced;
    int failCount = 0;
    DWORD failError = 0;
    bool progressSupported = true;
    std::vector<RecordedCommand> record;
    bool manualClock = false;
    std::uint64_t manualNow = 0;
    // Clock reading at the last Advance. If the clock steps back, the elapsed time counts as 0.
    std::uint64_t lastTick = 0;
    std::uint32_t rate = 65536; // blocks per second at CONFIG2 rebuild rate 50
    // Keeps slow or frequent ticks from losing progress. At the default rate and setting 50, one
    // millisecond is 65536 x 50 = 3276800 units; at 50000 units a block that is 65 blocks, with
    // 26800 carried over.
    std::uint64_t carry = 0; // progress below one block, in block-milliseconds x 50
    bool dirty = false;
    bool restored = false;
    std::string dbPath;
    // Owned by this object and closed in the destructor. Null means that nothing is loaded or
    // saved.
    sqlite3* db = nullptr;

    void Reset(const EmulatorOptions& options);
    // Checks the array bounds only, not whether the controller has that channel.
    bool ValidSlot(int c, int t) const { return c >= 0 && c < kMaxChannels && t >= 0 && t < kMaxTargets; }
    bool ValidAddress(int c, int t) const;
    std::uint8_t* Entry(int c, int t);
    const std::uint8_t* Entry(int c, int t) const;
    std::uint8_t* Drive(int d);
    const std::uint8_t* Drive(int d) const;
    int DriveCount() const;
    std::vector<std::vector<std::pair<int, int>>> Spans(int d) const;
    bool IsMember(int c, int t) const;
    int RedundantDriveOf(int c, int t) const;
    std::uint32_t DriveSize(int d) const;
    std::uint8_t ComputeDriveStatus(int d) const;
    void RecomputeDrives();
    void AfterStateChange();
    void MaybeStartAutoRebuild();
    void BeginRebuild(std::uint8_t kind, int d, int c, int t);
    int DriveWithDeadMember(int c, int t) const;
    std::uint64_t MemberSectors(int d, int c, int t) const;
    bool IsMemberOf(int d, int c, int t) const;
    std::uint8_t CompletionFlag() const;
    std::uint16_t AppendEvent(int c, int t, const std::array<std::uint8_t, 14>& sense);
    void LogDriveKilled(int c, int t, std::uint8_t reason);
    void StateChanged();
    void EndOperation(std::uint8_t flag);
    std::uint64_t Now() const;
    void Advance();
    void FixConfig2Checksum();
    void Insert(int c, int t, const DeviceSpec& spec);

    std::uint16_t Execute(std::uint8_t opcode, const std::uint8_t* params, std::uint8_t* payload, std::size_t size);
    void FillEnquiry(std::uint8_t* e);
    void FillEnquiry2(std::uint8_t* e);
    void ReadConfiguration(std::uint8_t* out) const;
    bool ValidConfiguration(const std::uint8_t* cfg) const;
    std::uint16_t WriteConfiguration(std::uint8_t opcode, const std::uint8_t* in);
    std::uint16_t WriteSectors(const std::uint8_t* p);
    std::uint16_t PassThrough(std::uint8_t* rec);
    std::uint16_t StartDevice(int c, int t, std::uint8_t newState);
    std::uint16_t StartRebuild(int c, int t);
    std::uint16_t CheckDriveForConsistency(int d) const;
    std::uint16_t StartConsistencyCheck(int d);
    std::uint16_t ControlRebuild(int c, int t, std::uint8_t operation, int d, std::uint8_t* result);
    std::uint16_t EventLog(const std::uint8_t* p, std::uint8_t* out);

    // Persistence (Zq410Store.cpp).
    bool OpenDatabase();
    bool Load();
    void SaveIfDirty(bool force);
};

using State = Emulator::State;

} // namespace hd::zq410

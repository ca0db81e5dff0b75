// Keeps the emulator's state in an SQLite file, so a controller served by a
// daemon keeps its configuration, devices and event log across restarts.
#include "sim/zq410/Zq410State.h"

#include "platform/dataroot/DataRoot.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>

namespace hd::zq410 {

namespace {

// Format 2 adds the host disks' fill levels; a format 1 state reads with empty disks.
constexpr std::uint32_t kFormat = 2;

// Appends values to a byte vector with the low byte first, whatever the machine's own order:
// U32(0x01020304) adds 04 03 02 01. No field names or types are stored, so the reader has to ask
// for the same types in the same order.
class Writer {
public:
    void U8(std::uint8_t v) { bytes.push_back(v); }
    void U16(std::uint16_t v) { U8(static_cast<std::uint8_t>(v)), U8(static_cast<std::uint8_t>(v >> 8)); }
    void U32(std::uint32_t v) { U16(static_cast<std::uint16_t>(v)), U16(static_cast<std::uint16_t>(v >> 16)); }
    void I32(int v) { U32(static_cast<std::uint32_t>(v)); }
    void Bytes(const std::uint8_t* p, std::size_t n) { bytes.insert(bytes.end(), p, p + n); }
    // The length goes first as four bytes, so "4.12" takes eight bytes.
    void Str(const std::string& s)
    {
        U32(static_cast<std::uint32_t>(s.size()));
        Bytes(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
    }
    std::vector<std::uint8_t> bytes;
};

// Every read is checked against the end; a short or damaged blob sets `ok` false.
class Reader {
public:
    // Keeps the pointer without copying, so the blob has to stay valid for as long as the reader
    // is used.
    Reader(const std::uint8_t* p, std::size_t n) : p_(p), n_(n) {}
    bool ok = true;
    std::uint8_t U8()
    {
        if (pos_ + 1 > n_) {
            ok = false;
            return 0;
        }
        return p_[pos_++];
    }
    std::uint16_t U16()
    {
        // The low half is read in a statement of its own because C++ does not fix the order in
        // which the two operands of | are evaluated.
        const std::uint16_t lo = U8();
        return static_cast<std::uint16_t>(lo | (U8() << 8));
    }
    std::uint32_t U32()
    {
        const std::uint32_t lo = U16();
        return lo | (static_cast<std::uint32_t>(U16()) << 16);
    }
    int I32() { return static_cast<int>(U32()); }
    // On a short blob the output is zeroed rather than left unset. With U8 returning 0 in the same
    // case, Load can read on to the end and test `ok` once.
    void Bytes(std::uint8_t* out, std::size_t n)
    {
        if (pos_ + n > n_) {
            ok = false;
            std::memset(out, 0, n);
            return;
        }
        std::memcpy(out, p_ + pos_, n);
        pos_ += n;
    }
    std::string Str(std::size_t max)
    {
        const std::uint32_t len = U32();
        // A length above `max` counts as damage and is not cut down. This also keeps a corrupt
        // length from causing a huge allocation.
        if (len > max || pos_ + len > n_) {
            ok = false;
            return {};
        }
        std::string s(reinterpret_cast<const char*>(p_ + pos_), len);
        pos_ += len;
        return s;
    }

private:
    const std::uint8_t* p_;
    std::size_t n_;
    std::size_t pos_ = 0;
};

} // namespace

// Load makes a temporary State whose `db` stays null, so destroying that one leaves the real
// connection open.
Emulator::State::~State()
{
    if (db)
        sqlite3_close(db);
}

// On failure `db` is null again, and Load and SaveIfDirty then do nothing, so the emulator can go
// on without a store.
bool Emulator::State::OpenDatabase()
{
    // The state file is its owner's alone, and so are its journals (they take its mode).
    if (!dbPath.empty() && dbPath != ":memory:")
        hd::PreparePrivateFile(dbPath);
    if (sqlite3_open_v2(dbPath.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                        nullptr) != SQLITE_OK) {
        // SQLite usually hands back a handle even when opening fails, and it has to be closed all
        // the same.
        if (db)
            sqlite3_close(db);
        db = nullptr;
        return false;
    }
    // Waits up to five seconds for a lock held by another connection before a statement fails as
    // busy.
    sqlite3_busy_timeout(db, 5000);
    // The result is not checked: these settings affect speed and durability, and the store also
    // works with the default journal.
    sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;", nullptr, nullptr, nullptr);
    if (sqlite3_exec(db, "CREATE TABLE IF NOT EXISTS controller (key TEXT PRIMARY KEY, value BLOB NOT NULL)",
                     nullptr, nullptr, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        db = nullptr;
        return false;
    }
    return true;
}

// Decodes the blob into a temporary State and copies it over only after the whole of it has passed
// the checks. When it returns false, this object's fields are as they were before.
bool Emulator::State::Load()
{
    if (!db)
        return false;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT value FROM controller WHERE key = 'state'", -1, &st, nullptr) != SQLITE_OK)
        return false;
    bool loaded = false;
    if (sqlite3_step(st) == SQLITE_ROW) {
        // The pointer belongs to the statement, so the statement is finalized only after decoding.
        // An empty blob has length 0; the format then reads as 0 and is refused.
        const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(st, 0));
        const auto n = static_cast<std::size_t>(sqlite3_column_bytes(st, 0));
        Reader r(p, n);
        State s;
        const std::uint32_t format = r.U32();
        if (format == 1 || format == kFormat) {
            s.model = r.U8() == 0 ? Model::Vessik : Model::Dorvane;
            s.productFamily = r.U8();
            s.channels = r.U8();
            s.firmware.major = r.U8();
            s.firmware.minor = r.U8();
            r.Bytes(s.config.data(), s.config.size());
            r.Bytes(s.config2.data(), s.config2.size());
            // Rows beyond `channels` are stored too, which keeps the layout the same for each
            // controller size.
            for (auto& row : s.slots)
                for (auto& slot : row) {
                    slot.inserted = r.U8() != 0;
                    slot.type = r.U8();
                    slot.lastLba = r.U32();
                    slot.ready = r.U8() != 0;
                    // The limits 8, 16 and 4 are the SCSI inquiry field widths. SaveIfDirty writes
                    // the strings at full length, so whatever fills a Slot has to keep to these
                    // limits for the state to load again.
                    slot.vendor = r.Str(8);
                    slot.product = r.Str(16);
                    slot.revision = r.Str(4);
                    slot.caps = r.U8();
                    r.Bytes(slot.errors.data(), slot.errors.size());
                }
            for (auto& table : s.badBlocks)
                r.Bytes(table.data(), table.size());
            s.rbldFlag = r.U8();
            s.dwerr = r.U8() != 0;
            s.freeChangeListEntries = r.U8();
            s.stateChange = r.U8() != 0;
            s.shelfFaults = r.U32();
            s.shelfPending = r.U8() != 0;
            s.shelfIndex = r.U8();
            for (auto& stopped : s.channelStopped)
                stopped = r.U8() != 0;
            s.statsHead2 = r.U8();
            for (auto& d : s.stats)
                for (auto& v : d)
                    v = r.U32();
            s.nextSeq = r.U16();
            const std::uint32_t nevents = r.U32();
            // Stops at the first short read or at the ring's size, so a corrupt count cannot cause
            // a long loop. A count above 1024 leaves the fields after it out of step, and the
            // check on `nevents` below then refuses the blob.
            for (std::uint32_t i = 0; r.ok && i < nevents && i < kEventRing; ++i) {
                EventEntry e;
                e.seq = r.U16();
                r.Bytes(e.bytes.data(), e.bytes.size());
                s.events.push_back(e);
            }
            // A running operation is stored with its blocks remaining and carries on from there.
            // The progress below one block, `carry`, is not stored.
            s.op.running = r.U8() != 0;
            s.op.kind = r.U8();
            s.op.drive = r.U32();
            s.op.size = r.U32();
            s.op.remaining = r.U32();
            s.op.channel = r.I32();
            s.op.target = r.I32();
            // A format 1 blob ends before these levels. Reading them anyway would run past the end
            // and make `ok` false, so they keep their zeros.
            if (format >= 2)
                for (auto& level : s.fill)
                    level = std::min<std::uint8_t>(r.U8(), 100);
            loaded = r.ok && s.channels >= 1 && s.channels <= kMaxChannels && nevents <= kEventRing;
            // Copied field by field instead of assigning the whole State, which would overwrite
            // `db` and `dbPath` and the clock settings of this object.
            if (loaded) {
                model = s.model;
                productFamily = s.productFamily;
                channels = s.channels;
                firmware = s.firmware;
                config = s.config;
                config2 = s.config2;
                for (int c = 0; c < kMaxChannels; ++c)
                    for (int t = 0; t < kMaxTargets; ++t)
                        slots[c][t] = s.slots[c][t];
                badBlocks[0] = s.badBlocks[0];
                badBlocks[1] = s.badBlocks[1];
                rbldFlag = s.rbldFlag;
                dwerr = s.dwerr;
                freeChangeListEntries = s.freeChangeListEntries;
                stateChange = s.stateChange;
                shelfFaults = s.shelfFaults;
                shelfPending = s.shelfPending;
                shelfIndex = s.shelfIndex;
                channelStopped = s.channelStopped;
                statsHead2 = s.statsHead2;
                stats = s.stats;
                events = s.events;
                nextSeq = s.nextSeq;
                op = s.op;
                fill = s.fill;
                // A running operation names a drive the controller can hold; else it is dropped.
                if (op.running && (op.remaining > op.size || op.kind < 1 || op.kind > 3 ||
                                   op.drive >= static_cast<std::uint32_t>(kMaxSystemDrives)))
                    op = Operation{};
            }
        }
    }
    sqlite3_finalize(st);
    return loaded;
}

// Writes the whole kept state as one blob, in the order that Load reads it. `force` writes even
// when nothing is marked as changed; without a database the call does nothing.
void Emulator::State::SaveIfDirty(bool force)
{
    if (!db || (!dirty && !force))
        return;
    dirty = false;
    Writer w;
    // The format comes first so that Load can decide how to read the rest. Changing the order or
    // size of what follows needs a new number; a field added at the end can be read conditionally,
    // as `fill` is.
    w.U32(kFormat);
    w.U8(model == Model::Vessik ? 0 : 1);
    w.U8(productFamily);
    w.U8(channels);
    w.U8(firmware.major);
    w.U8(firmware.minor);
    // Fixed-size arrays go in without a length, so a change to one of their size constants also
    // changes the format.
    w.Bytes(config.data(), config.size());
    w.Bytes(config2.data(), config2.size());
    for (const auto& row : slots)
        for (const auto& slot : row) {
            w.U8(slot.inserted);
            w.U8(slot.type);
            w.U32(slot.lastLba);
            w.U8(slot.ready);
            w.Str(slot.vendor);
            w.Str(slot.product);
            w.Str(slot.revision);
            w.U8(slot.caps);
            w.Bytes(slot.errors.data(), slot.errors.size());
        }
    for (const auto& table : badBlocks)
        w.Bytes(table.data(), table.size());
    w.U8(rbldFlag);
    w.U8(dwerr);
    w.U8(freeChangeListEntries);
    w.U8(stateChange);
    w.U32(shelfFaults);
    w.U8(shelfPending);
    w.U8(shelfIndex);
    for (bool stopped : channelStopped)
        w.U8(stopped);
    w.U8(statsHead2);
    for (const auto& d : stats)
        for (auto v : d)
            w.U32(v);
    w.U16(nextSeq);
    // The count goes ahead of the entries because the number of events varies.
    w.U32(static_cast<std::uint32_t>(events.size()));
    for (const auto& e : events) {
        w.U16(e.seq);
        w.Bytes(e.bytes.data(), e.bytes.size());
    }
    w.U8(op.running);
    w.U8(op.kind);
    w.U32(op.drive);
    w.U32(op.size);
    w.U32(op.remaining);
    // The -1 of an unset channel is stored as 0xFFFFFFFF and comes back as -1 through I32.
    w.I32(op.channel);
    w.I32(op.target);
    for (auto level : fill)
        w.U8(level);

    sqlite3_stmt* st = nullptr;
    // The key is the table's primary key, so each save replaces the same row. As a single
    // statement it either takes effect whole or leaves the previous state in place.
    if (sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO controller (key, value) VALUES ('state', ?1)", -1, &st,
                           nullptr) != SQLITE_OK)
        return;
    // SQLITE_TRANSIENT makes SQLite take its own copy of the bytes, so the binding does not depend
    // on how long `w` lives.
    sqlite3_bind_blob(st, 1, w.bytes.data(), static_cast<int>(w.bytes.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(st) != SQLITE_DONE)
        dirty = true; // try again with the next change
    sqlite3_finalize(st);
}

} // namespace hd::zq410

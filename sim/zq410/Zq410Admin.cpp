/*
 * Turns the words of a zqsim command into calls on an Emulator and answers with an exit status and
 * a text. RunAdminCommand picks the branch for the verb, checks the argument count, reads the
 * values through Arguments and changes the controller only once no fault is recorded. Status 0
 * means done, 1 that the controller's state forbids the command, 2 that the command line is wrong.
 * The usage texts are built from kCommands, but the long help is a separate literal that has to be
 * kept in step by hand.
 */
#include "sim/zq410/Zq410Admin.h"

#include "sim/zq410/Zq410Presets.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace hd::zq410 {

namespace {

// Accepts a text only if the whole of it is a number no larger than max; base 0 lets strtoull take
// 0x10 as 16. Malformed and too large both come back empty, so the caller needs just one message.
std::optional<std::uint32_t> Number(const std::string& text, std::uint32_t max)
{
    // strtoull accepts a sign and wraps negative values: -18446744073709551615 would come out as 1
    // and pass the range check.
    if (text.empty() || text[0] == '-' || text[0] == '+')
        return std::nullopt;
    // strtoull sets errno on overflow but does not clear it on success, so a value left by an
    // earlier call would refuse a good number.
    errno = 0;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text.c_str(), &end, 0);
    // Text left after the digits, as in 12x, is refused. The range is compared in 64 bits before
    // the cast, which would otherwise turn 4294967296 into 0.
    if (errno != 0 || !end || *end != '\0' || v > max)
        return std::nullopt;
    return static_cast<std::uint32_t>(v);
}

// The attribute has the compiler check each call's arguments against its format; it stands on a
// separate declaration because GCC does not take it in this place on a definition.
std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* fmt, ...)
{
    // Results are cut without notice at 511 characters. User text therefore goes through Quoted
    // first, and texts of unbounded length are joined as strings outside this function.
    char buffer[512];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(buffer, sizeof buffer, fmt, args);
    va_end(args);
    return buffer;
}

// For commands that are well formed but do not fit the controller's present state; argument faults
// carry status 2 instead.
AdminResult Refused(const std::string& text) { return {1, "zqsim: " + text + "\n"}; }

// The commands, their arguments and what they do, for the usage and the help.
struct CommandForm {
    const char* verb;
    // Empty, never null, for a command without arguments, because FormOf reads its first
    // character.
    const char* arguments;
};
// Each verb here needs its branch in RunAdminCommand and its paragraph in AdminHelp. The serve
// command is left out since no branch handles it; AdminUsage writes its line separately.
constexpr CommandForm kCommands[] = {
    {"status", ""},
    {"fail", "CHANNEL TARGET"},
    {"pull", "CHANNEL TARGET"},
    {"insert", "CHANNEL TARGET [MB] [TYPE]"},
    {"sense", "CHANNEL TARGET KEY ASC ASCQ"},
    {"shelf", "SHELF on|off"},
    {"errors", "CHANNEL TARGET PARITY SOFT HARD MISC"},
    {"rate", "BLOCKS"},
    {"fill", "DRIVE PERCENT"},
    {"badblock", "rebuild|writeback DRIVE BLOCK COUNT|clear"},
    {"reset", "[--preset NAME]"},
};

// Joins a verb and its arguments, as in "rate BLOCKS". Without arguments the verb comes back with
// no trailing space, and so does a verb the table lacks.
std::string FormOf(const std::string& verb)
{
    for (const CommandForm& form : kCommands)
        if (verb == form.verb)
            return *form.arguments ? verb + " " + form.arguments : verb;
    return verb;
}

// A bad argument's text as it is quoted back: a long one is cut short.
std::string Quoted(const std::string& text)
{
    // A text of 50 characters becomes its first 40 and three dots within quotes, 45 in all, which
    // leaves room for the rest of the message in Format's buffer.
    constexpr std::size_t kMax = 40;
    return "'" + (text.size() > kMax ? text.substr(0, kMax) + "..." : text) + "'";
}

// Reads the arguments of one command; the first fault becomes the answer
// that names the argument and what it must be.
class Arguments {
public:
    // Keeps a reference, so the vector must outlive this object. Element 0 is the verb that fault
    // messages quote, and callers must have checked the count before they ask for an index.
    explicit Arguments(const std::vector<std::string>& args) : args_(args) {}

    // The number at `index` (decimal or 0x-prefixed) within min..max.
    std::uint32_t Take(std::size_t index, const char* name, std::uint32_t min, std::uint32_t max)
    {
        // After a fault, later reads change nothing. A branch can thus read all its arguments in a
        // row and test Fault once, and the user hears of the leftmost bad one if they are read in
        // order.
        if (fault_)
            return min;
        const auto v = Number(args_[index], max);
        // Number has checked the upper bound already, so only the lower one is left to test.
        if (!v || *v < min) {
            fault_ = AdminResult{2, Format("zqsim: %s: %s must be a number from %u to %u, not %s\n", args_[0].c_str(),
                                           name, min, max, Quoted(args_[index]).c_str())};
            return min;
        }
        return *v;
    }

    // One of the words at `index`.
    std::string Word(std::size_t index, const char* name, const std::vector<std::string>& words)
    {
        // The first word doubles as the answer after a fault, so the list must not be empty.
        if (fault_)
            return words.front();
        for (const auto& w : words)
            if (args_[index] == w)
                return w;
        // Joins the choices for the message: three words read "a, b or c", two read "a or b", and
        // a single one stands alone.
        std::string list;
        for (std::size_t i = 0; i < words.size(); ++i)
            list += (i == 0 ? "" : i + 1 == words.size() ? " or " : ", ") + words[i];
        fault_ = AdminResult{2, Format("zqsim: %s: %s must be %s, not %s\n", args_[0].c_str(), name, list.c_str(),
                                       Quoted(args_[index]).c_str())};
        return words.front();
    }

    // Empty as long as every argument read so far was good; otherwise the finished answer, which
    // the branch returns as it is.
    const std::optional<AdminResult>& Fault() const { return fault_; }

private:
    const std::vector<std::string>& args_;
    std::optional<AdminResult> fault_;
};

// Null for a type without a name here; the insert command then falls back to printing the number.
const char* TypeName(std::uint8_t type)
{
    switch (type) {
    case 0: return "disk";
    case 1: return "tape";
    case 5: return "CD-ROM";
    default: return nullptr;
    }
}

const char* DriveStatusName(std::uint8_t status)
{
    switch (status) {
    case 3: return "ONLINE";
    case 4: return "CRITICAL";
    case 0xFF: return "OFFLINE";
    default: return "UNKNOWN";
    }
}

// State 0 has two meanings, and present tells them apart: a device the controller holds is DEAD,
// one it does not is UNCONFIGURED. Returns a string rather than a pointer because unlisted states
// are formatted on the spot.
std::string DeviceStateName(std::uint8_t state, bool present)
{
    switch (state) {
    case 0: return present ? "DEAD" : "UNCONFIGURED";
    case 1: return "READ-ONLY";
    case 2: return "WRITE-ONLY";
    case 3: return "ONLINE";
    case 4: return "CRITICAL";
    case 0x10: return "HOT SPARE";
    case 0x80: return "READY";
    default: return Format("STATE 0x%02X", state);
    }
}

// Unlisted flags all read "none", which is why StatusText prints the raw number beside the name.
const char* CompletionName(std::uint8_t flag)
{
    switch (flag) {
    case 0: return "completed";
    case 240: return "new device failed";
    case 241: return "system drive failed";
    case 242: return "stopped";
    case 243: return "terminated";
    case 255: return "completed with errors";
    default: return "none";
    }
}

} // namespace

// Also the answer to an empty or unknown command, so it stays short and leaves details to
// AdminHelp.
std::string AdminUsage()
{
    std::string text = "usage: zqsim [-p PORT] COMMAND [ARGUMENTS]\n"
                       "  serve [--preset NAME] [--ports N,M,...]\n";
    for (const CommandForm& form : kCommands)
        text += "  " + FormOf(form.verb) + "\n";
    text += "presets: default, bare, empty; zqsim --help tells more\n";
    return text;
}

// The ranges quoted here, such as TARGET 0 to 6 or COUNT up to 65535, repeat limits that
// RunAdminCommand enforces; a change there needs one here.
std::string AdminHelp()
{
    return "usage: zqsim [-p PORT] COMMAND [ARGUMENTS]\n"
           "\n"
           "zqsim is the emulated ZQ410 controller: the daemon serves each controller on\n"
           "its SCSI port, and the other commands change a controller as hardware faults\n"
           "would.\n"
           "\n"
           "  serve [--preset NAME] [--ports N,M,...]\n"
           "        serves every controller kept under $HELMDECK_HOME/zqsim, or the listed\n"
           "        ports (a port without a kept controller gets a new one of the preset),\n"
           "        until SIGTERM or SIGINT; one daemon per data root\n"
           "  status                            the controller, its system drives, devices,\n"
           "                                    running operation and event log\n"
           "  fail CHANNEL TARGET               kills the device in the slot\n"
           "  pull CHANNEL TARGET               takes the device out of its slot\n"
           "  insert CHANNEL TARGET [MB] [TYPE] puts a device in an empty slot, a 2048 MB\n"
           "                                    disk unless MB and TYPE say otherwise\n"
           "  sense CHANNEL TARGET KEY ASC ASCQ adds an entry to the controller's event log\n"
           "  shelf SHELF on|off                sets or clears a shelf's fault and raises a\n"
           "                                    shelf event\n"
           "  errors CHANNEL TARGET PARITY SOFT HARD MISC\n"
           "                                    sets the device's error counters (0-255)\n"
           "  rate BLOCKS                       rebuilds and parity checks run at BLOCKS\n"
           "                                    512-byte blocks a second (at the controller's\n"
           "                                    rebuild rate 50)\n"
           "  fill DRIVE PERCENT                fills the host's volumes on the system drive\n"
           "                                    to PERCENT (0-100) of their space; kept with\n"
           "                                    the controller, seen by every program on the\n"
           "                                    host while the daemon runs\n"
           "  badblock rebuild|writeback DRIVE BLOCK COUNT\n"
           "                                    appends an entry to the reconstruction or\n"
           "                                    write-back bad block table: COUNT (0-65535)\n"
           "                                    blocks from BLOCK (0-67108863) of system drive\n"
           "                                    DRIVE (0-7); a table holds 100 entries\n"
           "  badblock rebuild|writeback clear  empties the table\n"
           "  reset [--preset NAME]             replaces the controller with a fresh one of\n"
           "                                    the preset (default: \"default\")\n"
           "\n"
           "PORT      the controller's SCSI port, 0 to 255 (default 0): the system opens it\n"
           "          as \\\\.\\scsiPORT: and the daemon serves it on $HELMDECK_HOME/dev/scsiPORT.\n"
           "CHANNEL   the SCSI channel, from 0 to the controller's channels less one.\n"
           "TARGET    the target on the channel, 0 to 6.\n"
           "DRIVE     the system drive, 0 to the controller's drives less one. The daemon\n"
           "          shows each system drive to the host as a disk (\\\\.\\PHYSICALDRIVEn, in\n"
           "          the order of the ports and drives) with one volume, lettered from C:.\n"
           "MB        the device's size in megabytes (2048 blocks each).\n"
           "TYPE      the SCSI peripheral device type: 0 disk (the default), 1 tape,\n"
           "          5 CD-ROM; the agent takes only disks (0) as physical devices.\n"
           "KEY       the sense key, 0 to 15 (for instance 3 medium error, 4 hardware\n"
           "          error, 9 the controller's own reasons).\n"
           "ASC ASCQ  the additional sense code and its qualifier, 0 to 255 each, as the\n"
           "          event text reads them (\"ASC / ASCQ = 80 / 03\" is ASC 0x80, ASCQ 3).\n"
           "SHELF     the shelf (enclosure) number, 0 to 2, counted as the controller's\n"
           "          shelf status counts them: shelf S is fault bit 9 + 2 x S of the\n"
           "          \"fault bits\" that status prints (shelf 0 is 0x00000200).\n"
           "presets   default: three channels, a dozen disks, a RAID 5 and a RAID 1 drive\n"
           "          and a hot spare; bare: eight 2048 MB disks, no drives; empty: no disks.\n"
           "\n"
           "Numbers are decimal or hexadecimal with 0x. Without a daemon the commands work\n"
           "on the kept controller. Exit status: 0 done, 1 refused or failed, 2 usage.\n";
}

// Builds the report line by line in one string, so that no single Format call comes near its
// buffer's limit.
std::string StatusText(Emulator& emu, int port)
{
    std::string out;
    const Firmware fw = emu.FirmwareVersion();
    out += Format("\\\\.\\scsi%d: ZQ410 %s, firmware %d.%02d, %d channels, automatic rebuild %s\n", port,
                  emu.ControllerModel() == Model::Vessik ? "Vessik" : "Dorvane", fw.major, fw.minor, emu.Channels(),
                  emu.AutoRebuild() ? "on" : "off");
    const auto cfg = emu.Configuration();
    const int drives = emu.SystemDriveCount();
    out += Format("System drives: %d\n", drives);
    for (int d = 0; d < drives; ++d) {
        // The configuration has a 4-byte head and then 420 bytes for each drive, so drive 1 starts
        // at byte 424.
        const std::size_t rec = 4 + static_cast<std::size_t>(d) * 420;
        // The caps hold the member offsets inside the drive's record: arm 7, span 3 starts at 4 +
        // 364 + 4 + 36 = 408, and its 12 bytes end exactly at 420.
        const int arms = std::min<int>(cfg[rec + 2], 8);
        const int spans = std::min<int>(cfg[rec + 4], 4);
        std::string members;
        for (int k = 0; k < spans; ++k)
            for (int a = 0; a < arms; ++a) {
                // An arm takes 52 bytes, a 4-byte head and four 12-byte spans. For drive 0, arm 1,
                // span 0 this gives 4 + 4 + 52 + 4 = 64, with the channel in byte 64 and the
                // target in byte 65.
                const std::size_t disk = rec + 4 + static_cast<std::size_t>(a) * 52 + 4 + static_cast<std::size_t>(k) * 12;
                members += Format(" %d:%d", cfg[disk], cfg[disk + 1]);
            }
        // One byte holds both the RAID level in its low three bits and the write-back flag in its
        // top bit: 0x85 is RAID 5 with write-back. Shifting by 11 turns 512-byte blocks into
        // megabytes, 2048 blocks each.
        out += Format("  %d: RAID %d, %s, %u MB, %u%% used, %s,%s\n", d, cfg[rec + 1] & 7,
                      DriveStatusName(emu.SystemDriveStatus(d)), emu.SystemDriveSize(d) >> 11, emu.HostDiskFill(d),
                      (cfg[rec + 1] & 0x80) ? "write-back" : "write-through", members.c_str());
    }
    out += "Devices:\n";
    for (int c = 0; c < emu.Channels(); ++c)
        for (int t = 0; t < kMaxTargets; ++t) {
            // Two separate facts: whether a device sits in the slot, and whether the controller
            // counts one there. A pulled device can still be counted and is listed as removed; a
            // slot with neither is skipped.
            const bool inserted = emu.DeviceInserted(c, t);
            const bool present = emu.DevicePresent(c, t);
            if (!inserted && !present)
                continue;
            std::string line = Format("  %d:%d  %-12s", c, t, DeviceStateName(emu.DeviceState(c, t), present).c_str());
            // The emulator gives the last block's address, so one is added to get the count:
            // 4194303 becomes 4194304 blocks, or 2048 MB.
            if (inserted)
                line += Format(" %6u MB  %s", (emu.DeviceLastBlock(c, t) + 1u) >> 11, emu.DeviceProduct(c, t).c_str());
            else
                line += " (removed)";
            if (inserted && !emu.DeviceReady(c, t))
                line += " (not ready)";
            out += line + "\n";
        }
    const Emulator::Progress op = emu.OperationProgress();
    if (op.running) {
        // The product is taken in 64 bits, as 32 would overflow beyond some 42.9 million finished
        // blocks. With size 1000 and 250 remaining it gives 75; a size of 0 gives 0 instead of a
        // division by zero.
        const unsigned percent =
            op.size ? static_cast<unsigned>((static_cast<std::uint64_t>(op.size - op.remaining) * 100) / op.size) : 0;
        if (op.kind == 3)
            out += Format("Operation: parity check of drive %u, %u%% done\n", op.drive, percent);
        else
            out += Format("Operation: %srebuild of %d:%d in drive %u, %u%% done\n", op.kind == 1 ? "automatic " : "",
                          op.channel, op.target, op.drive, percent);
    } else {
        const std::uint8_t flag = emu.RebuildFlag();
        out += Format("Operation: none (last: %s, %u)\n", CompletionName(flag), flag);
    }
    out += Format("Event log: next sequence number %u\n", emu.NextEventSequence());
    out += Format("Shelves: fault bits 0x%08X\n", emu.ShelfFaultBits());
    return out;
}

// Each branch keeps one order: count, arguments, fault, the controller's state, then the change.
// Checking the count first is what makes the indexes into args valid.
AdminResult RunAdminCommand(Emulator& emu, int port, const std::vector<std::string>& args)
{
    if (args.empty())
        return {2, AdminUsage()};
    const std::string& verb = args[0];
    // The verb is not counted, so argument i of the command is args[i] and exists when i is at
    // most n.
    const std::size_t n = args.size() - 1;
    const std::string where = Format("\\\\.\\scsi%d:", port);
    auto wrongCount = [&] { return AdminResult{2, "zqsim: usage: zqsim [-p PORT] " + FormOf(verb) + "\n"}; };
    Arguments in(args);
    // With no channels at all, the floor of 1 gives a last channel of 0; without it the -1 would
    // turn into 4294967295 and let any number through.
    const std::uint32_t lastChannel = static_cast<std::uint32_t>(std::max(emu.Channels(), 1) - 1);
    // Lambdas, so that args[1] and args[2] are read only in branches that have checked their
    // count.
    auto channel = [&] { return static_cast<int>(in.Take(1, "CHANNEL", 0, lastChannel)); };
    auto target = [&] { return static_cast<int>(in.Take(2, "TARGET", 0, kMaxTargets - 1)); };

    if (verb == "status") {
        if (n != 0)
            return wrongCount();
        return {0, StatusText(emu, port)};
    }
    if (verb == "fail" || verb == "pull") {
        if (n != 2)
            return wrongCount();
        // Two statements rather than two arguments of one call, whose order C++ leaves open; a bad
        // CHANNEL is thus reported before a bad TARGET.
        const int c = channel();
        const int t = target();
        if (in.Fault())
            return *in.Fault();
        const bool inserted = emu.DeviceInserted(c, t);
        const bool present = emu.DevicePresent(c, t);
        if (!inserted && !present)
            return Refused(Format("no device at %d:%d", c, t));
        // The controller still counts this device although it has left its slot, so there is
        // nothing to fail or pull.
        if (!inserted)
            return Refused(Format("the device at %d:%d is out of its slot already", c, t));
        if (verb == "fail") {
            // State 0 alone is not enough: without present it means an unconfigured drive, which
            // may still be failed.
            if (present && emu.DeviceState(c, t) == 0)
                return Refused(Format("the device at %d:%d is dead already", c, t));
            // A drive the configuration does not hold is marked dead too, as
            // the controller does with a drive that fails on its bus.
            emu.KillDevice(c, t);
            return {0, Format("%s device %d:%d failed%s\n", where.c_str(), c, t,
                              present ? "" : " (it was not configured; it is now a dead drive)")};
        }
        emu.PullDevice(c, t);
        return {0, Format("%s device %d:%d pulled out of its slot\n", where.c_str(), c, t)};
    }
    if (verb == "insert") {
        if (n < 2 || n > 4)
            return wrongCount();
        const int c = channel();
        const int t = target();
        DeviceSpec spec;
        // The largest MB value, 2097151, gives a last block of 4294965247; one megabyte more would
        // be 2^32 blocks and wrap. The minimum of 1 keeps the subtraction from going below zero.
        // Without MB the spec keeps its default.
        if (n >= 3)
            spec.lastLba = in.Take(3, "MB", 1, 0x1FFFFF) * 2048u - 1;
        if (n >= 4)
            spec.peripheralType = static_cast<std::uint8_t>(in.Take(4, "TYPE", 0, 31));
        if (in.Fault())
            return *in.Fault();
        if (emu.DeviceInserted(c, t))
            return Refused(Format("slot %d:%d is taken", c, t));
        emu.InsertDevice(c, t, spec);
        const char* type = TypeName(spec.peripheralType);
        const std::string kind = type ? type : Format("device of type %u", spec.peripheralType);
        // Reports the size from the spec, not from the argument, so the text is right when MB was
        // left out.
        return {0, Format("%s %u MB %s inserted at %d:%d\n", where.c_str(), (spec.lastLba + 1u) >> 11, kind.c_str(), c,
                          t)};
    }
    if (verb == "sense") {
        if (n != 5)
            return wrongCount();
        const int c = channel();
        const int t = target();
        const std::uint32_t key = in.Take(3, "KEY", 0, 15);
        const std::uint32_t asc = in.Take(4, "ASC", 0, 255);
        const std::uint32_t ascq = in.Take(5, "ASCQ", 0, 255);
        if (in.Fault())
            return *in.Fault();
        // A device that was pulled but is still counted can report an event too; only a slot with
        // neither is refused.
        if (!emu.DeviceInserted(c, t) && !emu.DevicePresent(c, t))
            return Refused(Format("no device at %d:%d to report it", c, t));
        // Fixed-format SCSI sense data, just long enough to reach the qualifier in byte 13. Byte 7
        // gives the length after the first eight bytes: 8 + 6 = 14.
        std::array<std::uint8_t, 14> sense{};
        sense[0] = 0xF0;
        sense[2] = static_cast<std::uint8_t>(key);
        sense[7] = 6;
        sense[12] = static_cast<std::uint8_t>(asc);
        sense[13] = static_cast<std::uint8_t>(ascq);
        const std::uint16_t seq = emu.InjectEvent(c, t, sense);
        return {0, Format("%s event-log entry %u for %d:%d: sense key %u, ASC / ASCQ = %02X / %02X\n", where.c_str(), seq,
                          c, t, key, asc, ascq)};
    }
    if (verb == "shelf") {
        if (n != 2)
            return wrongCount();
        const std::uint32_t shelf = in.Take(1, "SHELF", 0, 2);
        // After a fault this compares equal to "on", which does no harm because the check below
        // returns before the value is used.
        const bool on = in.Word(2, "the state", {"on", "off"}) == "on";
        if (in.Fault())
            return *in.Fault();
        // Starts from the present bits so that the other shelves' faults survive the change.
        std::uint32_t bits = emu.ShelfFaultBits();
        // Shelf 0 is bit 9 (0x200), shelf 1 bit 11 (0x800) and shelf 2 bit 13 (0x2000).
        const std::uint32_t bit = 1u << (9 + 2 * shelf);
        bits = on ? (bits | bit) : (bits & ~bit);
        emu.SetShelfStatus(bits, true, static_cast<std::uint8_t>(shelf));
        return {0, Format("%s shelf %u fault %s (fault bits 0x%08X)\n", where.c_str(), shelf, on ? "set" : "cleared",
                          bits)};
    }
    if (verb == "errors") {
        if (n != 6)
            return wrongCount();
        const int c = channel();
        const int t = target();
        // The order serves twice: it matches arguments 3 to 6 of the command and the order in
        // which SetErrorCounters takes the counts.
        static const char* const kNames[] = {"PARITY", "SOFT", "HARD", "MISC"};
        std::array<std::uint8_t, 4> counts{};
        for (std::size_t i = 0; i < 4; ++i)
            counts[i] = static_cast<std::uint8_t>(in.Take(3 + i, kNames[i], 0, 255));
        if (in.Fault())
            return *in.Fault();
        emu.SetErrorCounters(c, t, counts[0], counts[1], counts[2], counts[3]);
        return {0, Format("%s device %d:%d error counters: parity %u, soft %u, hard %u, misc %u\n", where.c_str(), c, t,
                          counts[0], counts[1], counts[2], counts[3])};
    }
    if (verb == "rate") {
        if (n != 1)
            return wrongCount();
        const std::uint32_t rate = in.Take(1, "BLOCKS", 1, 0xFFFFFFFFu);
        if (in.Fault())
            return *in.Fault();
        emu.SetRebuildRate(rate);
        return {0, Format("%s rebuilds and checks run at %u blocks a second\n", where.c_str(), rate)};
    }
    if (verb == "fill") {
        if (n != 2)
            return wrongCount();
        const int drives = emu.SystemDriveCount();
        // Has to come before the range is computed, since with no drives the upper bound of drives
        // - 1 would wrap to 4294967295.
        if (drives == 0)
            return Refused("no system drive on " + where);
        const int d = static_cast<int>(in.Take(1, "DRIVE", 0, static_cast<std::uint32_t>(drives - 1)));
        const std::uint32_t percent = in.Take(2, "PERCENT", 0, 100);
        if (in.Fault())
            return *in.Fault();
        if (!emu.SetHostDiskFill(d, static_cast<std::uint8_t>(percent)))
            return Refused(Format("no system drive %d on %s", d, where.c_str()));
        return {0, Format("%s the host's volumes on system drive %d are %u%% full\n", where.c_str(), d, percent)};
    }
    if (verb == "badblock") {
        // Two arguments are the clear form and four an entry; three fit neither.
        if (n != 2 && n != 4)
            return wrongCount();
        const std::string table = in.Word(1, "the table", {"rebuild", "writeback"});
        const int which = table == "rebuild" ? 0 : 1;
        if (n == 2) {
            // The returned word is not needed: the call is there to record a fault for anything
            // but "clear".
            in.Word(2, "the action", {"clear"});
            if (in.Fault())
                return *in.Fault();
            emu.SetBadBlockTable(which, {});
            return {0, Format("%s %s bad block table cleared\n", where.c_str(), table.c_str())};
        }
        // The bound is fixed at 7 and does not follow the controller's drive count, unlike DRIVE
        // in the fill command.
        const std::uint32_t drive = in.Take(2, "DRIVE", 0, 7);
        const std::uint32_t block = in.Take(3, "BLOCK", 0, 0x03FFFFFFu);
        const std::uint32_t count = in.Take(4, "COUNT", 0, 0xFFFF);
        if (in.Fault())
            return *in.Fault();
        if (!emu.AppendBadBlock(which, static_cast<int>(drive), block, static_cast<std::uint16_t>(count)))
            return Refused(Format("the %s bad block table of %s holds 100 entries already", table.c_str(),
                                  where.c_str()));
        // The count is read after the append, so the number shown includes the new entry.
        return {0, Format("%s %s bad block entry %u: drive %u, block %u, %u blocks\n", where.c_str(), table.c_str(),
                          emu.BadBlockEntries(which), drive, block, count)};
    }
    if (verb == "reset") {
        // args[1] is looked at only when n is 2, so a bare reset never reads past the end, and
        // --preset without a name gets the usage.
        if (n != 0 && (n != 2 || args[1] != "--preset"))
            return wrongCount();
        // PresetNames supplies both the check and the choices in the message, so a new preset
        // needs no change here.
        const std::string preset = n == 2 ? in.Word(2, "NAME", PresetNames()) : "default";
        if (in.Fault())
            return *in.Fault();
        ResetToPreset(emu, preset);
        return {0, Format("%s a fresh controller of preset %s\n", where.c_str(), preset.c_str())};
    }
    // Reached only when no branch matched, since each one returns. That includes serve, which a
    // caller has to handle before it comes here.
    return {2, "zqsim: unknown command " + Quoted(verb) + "\n" + AdminUsage()};
}

} // namespace hd::zq410

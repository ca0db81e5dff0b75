#include "sim/zq410/Zq410Admin.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace hd::zq410 {

namespace {

std::optional<std::uint32_t> Number(const std::string& text, std::uint32_t max)
{
    if (text.empty() || text[0] == '-' || text[0] == '+')
        return std::nullopt;
    errno = 0;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text.c_str(), &end, 0);
    if (errno != 0 || !end || *end != '\0' || v > max)
        return std::nullopt;
    return static_cast<std::uint32_t>(v);
}

std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* fmt, ...)
{
    char buffer[512];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(buffer, sizeof buffer, fmt, args);
    va_end(args);
    return buffer;
}

AdminResult Refused(const std::string& text) { return {1, "zqsim: " + text + "\n"}; }
AdminResult Usage() { return {2, AdminUsage()}; }

const char* DriveStatusName(std::uint8_t status)
{
    switch (status) {
    case 3: return "ONLINE";
    case 4: return "CRITICAL";
    case 0xFF: return "OFFLINE";
    default: return "UNKNOWN";
    }
}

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

std::string AdminUsage()
{
    return "usage: zqsim [-p PORT] COMMAND [ARGUMENTS]\n"
           "  serve [--preset NAME] [--ports N,M,...]   serve the controllers\n"
           "  status\n"
           "  fail C T\n"
           "  pull C T\n"
           "  insert C T [MB] [TYPE]\n"
           "  sense C T KEY ASC ASCQ\n"
           "  shelf S on|off\n"
           "  errors C T PARITY SOFT HARD MISC\n"
           "  rate BLOCKS\n"
           "presets: default, bare, empty\n";
}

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
        const std::size_t rec = 4 + static_cast<std::size_t>(d) * 420;
        const int arms = std::min<int>(cfg[rec + 2], 8);
        const int spans = std::min<int>(cfg[rec + 4], 4);
        std::string members;
        for (int k = 0; k < spans; ++k)
            for (int a = 0; a < arms; ++a) {
                const std::size_t disk = rec + 4 + static_cast<std::size_t>(a) * 52 + 4 + static_cast<std::size_t>(k) * 12;
                members += Format(" %d:%d", cfg[disk], cfg[disk + 1]);
            }
        out += Format("  %d: RAID %d, %s, %u MB, %s,%s\n", d, cfg[rec + 1] & 7, DriveStatusName(emu.SystemDriveStatus(d)),
                      emu.SystemDriveSize(d) >> 11, (cfg[rec + 1] & 0x80) ? "write-back" : "write-through",
                      members.c_str());
    }
    out += "Devices:\n";
    for (int c = 0; c < emu.Channels(); ++c)
        for (int t = 0; t < kMaxTargets; ++t) {
            const bool inserted = emu.DeviceInserted(c, t);
            const bool present = emu.DevicePresent(c, t);
            if (!inserted && !present)
                continue;
            std::string line = Format("  %d:%d  %-12s", c, t, DeviceStateName(emu.DeviceState(c, t), present).c_str());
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

AdminResult RunAdminCommand(Emulator& emu, int port, const std::vector<std::string>& args)
{
    if (args.empty())
        return Usage();
    const std::string& verb = args[0];
    const std::size_t n = args.size() - 1;
    auto slot = [&](std::optional<std::uint32_t>& c, std::optional<std::uint32_t>& t) -> std::optional<AdminResult> {
        c = Number(args[1], 255);
        t = Number(args[2], 255);
        if (!c || !t)
            return Usage();
        if (*c >= static_cast<std::uint32_t>(emu.Channels()) || *t >= static_cast<std::uint32_t>(kMaxTargets))
            return Refused(Format("no slot %u:%u on \\\\.\\scsi%d:", *c, *t, port));
        return std::nullopt;
    };
    std::optional<std::uint32_t> c, t;

    if (verb == "status" && n == 0)
        return {0, StatusText(emu, port)};
    if ((verb == "fail" || verb == "pull") && n == 2) {
        if (auto r = slot(c, t))
            return *r;
        if (!emu.DeviceInserted(static_cast<int>(*c), static_cast<int>(*t)) &&
            !emu.DevicePresent(static_cast<int>(*c), static_cast<int>(*t)))
            return Refused(Format("no device at %u:%u", *c, *t));
        if (verb == "fail")
            emu.KillDevice(static_cast<int>(*c), static_cast<int>(*t));
        else
            emu.PullDevice(static_cast<int>(*c), static_cast<int>(*t));
        return {0, ""};
    }
    if (verb == "insert" && n >= 2 && n <= 4) {
        if (auto r = slot(c, t))
            return *r;
        DeviceSpec spec;
        if (n >= 3) {
            const auto mb = Number(args[3], 0x1FFFFF);
            if (!mb || *mb == 0)
                return Usage();
            spec.lastLba = *mb * 2048u - 1;
        }
        if (n >= 4) {
            const auto type = Number(args[4], 31);
            if (!type)
                return Usage();
            spec.peripheralType = static_cast<std::uint8_t>(*type);
        }
        if (emu.DeviceInserted(static_cast<int>(*c), static_cast<int>(*t)))
            return Refused(Format("slot %u:%u is taken", *c, *t));
        emu.InsertDevice(static_cast<int>(*c), static_cast<int>(*t), spec);
        return {0, ""};
    }
    if (verb == "sense" && n == 5) {
        if (auto r = slot(c, t))
            return *r;
        const auto key = Number(args[3], 15);
        const auto asc = Number(args[4], 255);
        const auto ascq = Number(args[5], 255);
        if (!key || !asc || !ascq)
            return Usage();
        std::array<std::uint8_t, 14> sense{};
        sense[0] = 0xF0;
        sense[2] = static_cast<std::uint8_t>(*key);
        sense[7] = 6;
        sense[12] = static_cast<std::uint8_t>(*asc);
        sense[13] = static_cast<std::uint8_t>(*ascq);
        const std::uint16_t seq = emu.InjectEvent(static_cast<int>(*c), static_cast<int>(*t), sense);
        return {0, Format("event-log entry %u\n", seq)};
    }
    if (verb == "shelf" && n == 2) {
        const auto shelf = Number(args[1], 2);
        if (!shelf || (args[2] != "on" && args[2] != "off"))
            return Usage();
        std::uint32_t bits = emu.ShelfFaultBits();
        const std::uint32_t bit = 1u << (9 + 2 * *shelf);
        bits = args[2] == "on" ? (bits | bit) : (bits & ~bit);
        emu.SetShelfStatus(bits, true, static_cast<std::uint8_t>(*shelf));
        return {0, ""};
    }
    if (verb == "errors" && n == 6) {
        if (auto r = slot(c, t))
            return *r;
        std::array<std::uint8_t, 4> counts{};
        for (std::size_t i = 0; i < 4; ++i) {
            const auto v = Number(args[3 + i], 255);
            if (!v)
                return Usage();
            counts[i] = static_cast<std::uint8_t>(*v);
        }
        emu.SetErrorCounters(static_cast<int>(*c), static_cast<int>(*t), counts[0], counts[1], counts[2], counts[3]);
        return {0, ""};
    }
    if (verb == "rate" && n == 1) {
        const auto rate = Number(args[1], 0xFFFFFFFFu);
        if (!rate || *rate == 0)
            return Usage();
        emu.SetRebuildRate(*rate);
        return {0, ""};
    }
    return Usage();
}

} // namespace hd::zq410

/*
 * Turns the status of a controller command into a line of text for people. ControllerCommandText
 * looks up a pattern, in OwnText for the library's own codes and in CommandText for statuses that
 * depend on the command, and Fill then puts in the status and the detail. A null pattern means
 * that there is nothing to say and becomes an empty string, which is also the result for status 0.
 */
#include "zqlink/controller/CommandStatusText.h"

namespace {

// The status is printed in decimal, so 0x105 shows up as 261.
const char* const kUnknownStatus = "Command returned unknown status %d \n";

// Some of these patterns contain "%s", so the caller's detail matters for them; with an empty
// detail the sentence just has a gap.
const char* OwnText(std::uint16_t status)
{
    switch (status) {
    case 0xF001: return "Configuration not locked. \n";
    case 0xF002: return "Configuration lock being broken by %s. \n";
    case 0xF003: return "Configuration already locked by %s. \n";
    case 0xF006: return "Add Virtual Disk failed : Maximum disks exceeded. \n";
    case 0xF007: return "Add Virtual Disk failed : Cannot create disk of size 0. \n";
    case 0xF008: return "Add Virtual Disk failed : Physical Device(s) optimal.\n";
    case 0xF009: return "Add Virtual Disk failed : Spanning not supported. \n";
    case 0xF00A: return "Add Virtual Disk failed : Requested size exceeds maximum possible.\n";
    case 0xF00B: return "Add Virtual Disk failed : Associated Object(s) invalid.\n";
    case 0xF010: return "Rebuild cannot be started on a device that is not a member of a redundant logical drive.\n";
    case 0xF020: return "Firmware version not supported.\n";
    case 0xF030: return "Subsystem Restart Needed : %s";
    case 0xF040: return "Unsupported Subsystem detected : %s";
    default: return nullptr;
    }
}

// The same status means different things for different commands: 2 is a missing system drive for
// opcode 0x02 but a check condition for 0x04. Each opcode also decides what an unlisted status
// gives, either the general unknown-status line or null for no text at all.
const char* CommandText(std::uint32_t opcode, std::uint16_t status)
{
    switch (opcode) {
    case 0x02:
    case 0x03:
        switch (status) {
        case 1: return "Irrecoverable error on one or more blocks specified.\n";
        case 2: return "System drive does not exist. \n";
        case 0x105: return "Attempt to read beyond end of syetm drive.\n";
        // Unlisted statuses of these two opcodes stay silent: status 8 gives an empty string here,
        // but "Device busy" for opcode 0x04.
        default: return nullptr;
        }
    case 0x04:
        switch (status) {
        case 2: return "Check condition received \n";
        case 8: return "Device busy \n";
        case 0x0E:
        case 0x0F: return "Device does not respond (selection timeout) or command terminated abnormally \n";
        case 0x105: return "Invalid address \n";
        default: return kUnknownStatus;
        }
    case 0x05:
    case 0x06:
    case 0x0B:
    case 0x14:
    case 0x17:
    case 0x19:
    case 0x1C:
    case 0x39:
    // This group has no texts of its own, so status 2 gives "Command returned unknown status 2".
    case 0x3C: return kUnknownStatus;
    case 0x07:
    case 0x38:
        switch (status) {
        case 2: return "Config2 Checksum error; default transferred. \n";
        case 0x105: return "Warning: NVRAM and EEPROM configurations to not match!!\n";
        case 0x106: return "RAM config does not match; RAM config transferred!\n";
        default: return kUnknownStatus;
        }
    // Here one status is the silent one and all others get the general line, the reverse of the
    // usual pattern. The next case does the same with status 2.
    case 0x0C: return status == 0x105 ? nullptr : kUnknownStatus;
    case 0x0E: return status == 2 ? nullptr : kUnknownStatus;
    case 0x0F:
    case 0x1E:
        switch (status) {
        case 2: return "One or more SCSI disks on which the given system drive is dependant is DEAD \n";
        case 3: return "Some inconsistent blocks were found. \n";
        case 0x105: return "Invalid system drive or an attempt to check a non-redundant system drive. \n";
        case 0x106: return "A rebuild or parity check already in progress \n";
        default: return kUnknownStatus;
        }
    case 0x10:
        switch (status) {
        case 2: return "Device not ready or not responding properly \n";
        case 0x102: return "No device at address specified \n";
        case 0x105: return "Invalid address \n";
        case 0x106: return "Channel busy, cannot start device now \n";
        default: return kUnknownStatus;
        }
    case 0x12:
        switch (status) {
        case 2: return "Channel is not stopped. \n";
        case 0x105: return "Invalid address. Channel number > max supported channels\n";
        default: return kUnknownStatus;
        }
    case 0x13:
        switch (status) {
        case 0x105: return "Invalid address. Channel number > max supported channels\n";
        case 0x106: return "Channel busy; cannot be stopped now. \n";
        default: return kUnknownStatus;
        }
    case 0x16:
        switch (status) {
        case 2: return "Attempt to rebuild on an on-line disk.\n";
        case 4: return "New disk failed during rebuild. \n";
        case 0x105: return "Invalid Address \n";
        case 0x106: return "A rebuild or parity check already in progress \n";
        default: return kUnknownStatus;
        }
    case 0x18:
        switch (status) {
        case 2: return "EEPROM not configured!\n";
        case 0x105: return "NVRAM not configured!\n";
        case 0x106: return "State changed since last readconfig!\n";
        default: return kUnknownStatus;
        }
    case 0x27:
        switch (status) {
        case 0x104: return "Command not supported \n";
        // Deliberately separate from the default: 0x105 gives no text, while other unlisted
        // statuses give the general line.
        case 0x105: return nullptr;
        default: return kUnknownStatus;
        }
    case 0x28:
        switch (status) {
        case 0x105: return "System drive does not exist or is offline. \n";
        case 0x106: return "Initialization already in progress on drive. \n";
        // As with opcodes 0x02 and 0x03, an unlisted status gives no text, not the general line.
        default: return nullptr;
        }
    case 0x3D: return status == 2 ? "Checksum error; configuration not transferred...\n" : kUnknownStatus;
    // An opcode that is not listed gives no text, whatever its status.
    default: return nullptr;
    }
}

// Fills "%d" with the status and "%s" with the detail; other text stays as it is.
std::string Fill(const char* pattern, std::uint16_t status, const std::string& detail)
{
    std::string out;
    for (const char* p = pattern; *p; ++p) {
        // Reading p[1] stays inside the string: p[0] is not the end, so p[1] is at worst the
        // closing NUL. A '%' followed by anything else is copied as it stands.
        if (p[0] == '%' && p[1] == 'd') {
            out += std::to_string(status);
            // Skips the letter; the loop's own step then moves past it.
            ++p;
        } else if (p[0] == '%' && p[1] == 's') {
            // The detail goes straight to the output and is not scanned again, so a "%d" inside it
            // stays as text.
            out += detail;
            ++p;
        } else {
            out.push_back(*p);
        }
    }
    return out;
}

} // namespace

std::string ControllerCommandText(std::uint32_t opcode, std::uint16_t status, const std::string& detail)
{
    if (status == 0)
        return {};
    const char* pattern = nullptr;
    // This one code is looked up in OwnText whatever the opcode. With opcode 0x16, CommandText
    // would only answer "Command returned unknown status 61456".
    if (status == 0xF010)
        pattern = OwnText(status);
    else if (opcode == 0)
        pattern = OwnText(status);
    else
        pattern = CommandText(opcode, status);
    return pattern ? Fill(pattern, status, detail) : std::string();
}

/*
 * Turns entries of a controller's event log into text reports and passes them to the agent's logs.
 * RetrieveErrorLogEntries asks the device for new entries and builds one SenseDataRecord for each;
 * Log then formats the report under the controller's lock and writes it once the lock's scope has
 * ended. FormatSenseDataRecord gathers facts from the controller, its devices and their logical
 * drives, and takes the wording from the constant tables below. An MOStatusHandle runs through the
 * model calls and is tested between them, so a failure ends the report early. SetController and
 * SetEntry must both come before Log, which otherwise does nothing.
 */
#include "zqlink/controller/SenseDataRecord.h"

#include "platform/win32/Clock.h"
#include "zqlink/controller/AgentLog.h"
#include "zqlink/controller/ControllerDevice.h"
#include "zqlink/model/MOController.h"
#include "zqlink/model/MODriveGroup.h"
#include "zqlink/model/MOLogDrive.h"
#include "zqlink/model/MOPhyDevice.h"

#include <cstdio>
#include <ctime>
#include <string>

namespace {

// One row of the sense text table. The text points at a string literal, so rows own nothing and
// stay usable for the life of the program.
struct AscRow {
    std::uint8_t asc;
    std::uint8_t ascq;
    const char* text;
};

// Searched front to back; the first matching pair wins.
const AscRow kAscTable[] = {
    {0x00, 0x00, "No Additional Sense Info"},
    {0x01, 0x00, "No Index/Sector Signal"},
    {0x02, 0x00, "No Seek Complete"},
    {0x03, 0x00, "Peripheral device write fault"},
    {0x04, 0x00, "Logical unit not ready, cause not reportable"},
    {0x06, 0x00, "No reference position found"},
    {0x07, 0x00, "Multiple peripheral devices selected"},
    {0x08, 0x00, "Logical unit communication failure"},
    {0x09, 0x00, "Track following error"},
    {0x0A, 0x00, "Error log overflow"},
    {0x10, 0x00, "Id crc or ecc error"},
    {0x11, 0x00, "Unrecovered read error"},
    {0x12, 0x00, "Address mark not found for id field"},
    {0x13, 0x00, "Address mark not found for data field"},
    {0x14, 0x00, "Recorded entity not found"},
    {0x15, 0x00, "Random positioning error"},
    {0x16, 0x00, "Data synchronization mark error"},
    {0x17, 0x00, "Recovered data with no error correction applied"},
    {0x18, 0x00, "Recovered data with error correction applied"},
    {0x19, 0x00, "Defect list error"},
    {0x1A, 0x00, "Parameter list length error"},
    {0x1B, 0x00, "Synchronous data transfer error"},
    {0x1C, 0x00, "Defect list not found"},
    {0x1D, 0x00, "Miscompare during verify operation"},
    {0x1E, 0x00, "Recovered id with ecc correction"},
    {0x20, 0x00, "Invalid command operation code"},
    {0x21, 0x00, "Logical block address out of range"},
    {0x22, 0x00, "Illegal function (should use 20 00, 24 00, or 26 00"},
    {0x24, 0x00, "Invalid field in cdb"},
    {0x25, 0x00, "Logical unit not supported"},
    {0x26, 0x00, "Invalid field in parameter list"},
    {0x27, 0x00, "Write protected"},
    {0x28, 0x00, "Not ready to ready transition, medium may have changed"},
    {0x29, 0x00, "Power on, reset, or bus device reset occurred"},
    {0x2A, 0x00, "Parameters changed"},
    {0x2B, 0x00, "Copy cannot execute since host cannot disconnect"},
    {0x2C, 0x00, "Command sequence error"},
    {0x2F, 0x00, "Commands cleared by another initiator"},
    {0x30, 0x00, "Incompatible medium installed"},
    {0x31, 0x00, "Medium format corrupted"},
    {0x32, 0x00, "No defect spare location available"},
    {0x37, 0x00, "Rounded parameter"},
    {0x39, 0x00, "Saving parameters not supported"},
    {0x3A, 0x00, "Medium not present"},
    {0x3D, 0x00, "Invalid bits in identify message"},
    {0x3E, 0x00, "Logical unit has not self-configured yet"},
    {0x3F, 0x00, "Target operating conditions have changed"},
    {0x40, 0x00, "Ram failure (should use 40 80 through 40 FF)"},
    {0x41, 0x00, "Data path failure (should use 40 80 through 40 FF)"},
    {0x42, 0x00, "Power-on or self-test failure (should use 40 80 through 40 FF)"},
    {0x43, 0x00, "Message error"},
    {0x44, 0x00, "Internal target failure"},
    {0x45, 0x00, "Select or reselect failure"},
    {0x46, 0x00, "Unsuccessful soft reset"},
    {0x47, 0x00, "SCSI parity error"},
    {0x48, 0x00, "Initiator detected error message received"},
    {0x49, 0x00, "Invalid message error"},
    {0x4A, 0x00, "Command phase error"},
    {0x4B, 0x00, "Data phase error"},
    {0x4C, 0x00, "Logical unit failed self-configuration"},
    {0x4E, 0x00, "Overlapped commands attempted"},
    {0x53, 0x00, "Media load or eject failed"},
    {0x5A, 0x00, "Operator request or state change input (unspecified)"},
    {0x5B, 0x00, "Log exception"},
    {0x5C, 0x00, "Rpl status change"},
    {0x04, 0x01, "Logical unit is in process of becoming ready"},
    {0x08, 0x01, "Logical unit communication time-out"},
    {0x0C, 0x01, "Write error recovered with auto reallocation"},
    {0x11, 0x01, "Read retries exhausted"},
    {0x14, 0x01, "Record not found"},
    {0x15, 0x01, "Mechanical positioning error"},
    {0x17, 0x01, "Recovered data with retries"},
    {0x18, 0x01, "Recovered data with error correction & retries applied"},
    {0x19, 0x01, "Defect list not available"},
    {0x1C, 0x01, "Primary defect list not found"},
    {0x26, 0x01, "Parameter not supported"},
    {0x29, 0x01, "Power on occurred"},
    {0x2A, 0x01, "Mode parameters changed"},
    {0x30, 0x01, "Cannot read medium - unknown format"},
    {0x31, 0x01, "Format command failed"},
    {0x32, 0x01, "Defect list update failure"},
    {0x3F, 0x01, "Microcode has been changed"},
    {0x5A, 0x01, "Operator medium removal request"},
    {0x5B, 0x01, "Threshold condition met"},
    {0x5C, 0x01, "Spindles synchronized"},
    {0x5C, 0x02, "Spindles not synchronized"},
    {0x04, 0x02, "Logical unit not ready, initializing command required"},
    {0x08, 0x02, "Logical unit communication parity error"},
    {0x0C, 0x02, "Write error - auto reallocation failed"},
    {0x11, 0x02, "Error too long to correct"},
    {0x15, 0x02, "Positioning error detected by read of medium"},
    {0x17, 0x02, "Recovered data with positive head offset"},
    {0x18, 0x02, "Recovered data - data auto-reallocated"},
    {0x19, 0x02, "Defect list error in primary list"},
    {0x1C, 0x02, "Grown defect list not found"},
    {0x26, 0x02, "Parameter value invalid"},
    {0x29, 0x02, "SCSI bus reset occurred"},
    {0x2A, 0x02, "Log parameters changed"},
    {0x30, 0x02, "Cannot read medium - incompatible format"},
    {0x3F, 0x02, "Changed operating definition"},
    {0x53, 0x02, "Medium removal prevented"},
    {0x5A, 0x02, "Operator selected write protect"},
    {0x5B, 0x02, "Log counter at maximum"},
    {0x5C, 0x02, "Spindles not synchronized"},
    {0x04, 0x03, "Logical unit not ready, manual intervention required"},
    {0x11, 0x03, "Multiple read errors"},
    {0x17, 0x03, "Recovered data with negative head offset"},
    {0x19, 0x03, "Defect list error in grown list"},
    {0x26, 0x03, "Threshold parameters not supported"},
    {0x29, 0x03, "bus device reset occurred"},
    {0x30, 0x03, "Cleaning cartridge installed"},
    {0x3F, 0x03, "Inquiry data has changed"},
    {0x5A, 0x03, "Operator selected write permit"},
    {0x5B, 0x03, "Log list codes exhausted"},
    {0x04, 0x04, "Logical unit not ready, format in progress"},
    {0x11, 0x04, "Unrecovered read error - auto reallocate failed"},
    {0x17, 0x05, "Recovered data using previous sector id"},
    {0x18, 0x05, "Recovered data - recommend reassignment"},
    {0x00, 0x06, "I/O process terminated"},
    {0x17, 0x06, "Recovered data without ecc - data auto-reallocated"},
    {0x18, 0x06, "Recovered data - recommend rewrite"},
    {0x17, 0x07, "Recovered data without ecc - recommend reassignment"},
    {0x17, 0x08, "Recovered data without ecc - recommend rewrite"},
    {0x11, 0x0A, "Miscorrected error"},
    {0x11, 0x0B, "Unrecovered read error - recommend reassignment"},
    {0x11, 0x0C, "Unrecovered read error - recommend rewrite the data"},
};
// Pins the number of rows, so a row that is added or dropped by accident stops the build. Change
// the 126 together with the table.
static_assert(sizeof kAscTable / sizeof kAscTable[0] == 126);

// The position in the array is the sense key, so the order must not change: key 3 gives "MEDIUM
// ERROR" and key 9 gives "VENDOR-SPECIFIC", the key that drive-killed entries carry.
const char* const kSenseKeys[16] = {"NO SENSE",        "RECOVERED ERROR", "NOT READY",       "MEDIUM ERROR",
                                    "HARDWARE ERROR",  "ILLEGAL REQUEST", "UNIT ATTENTION",  "DATA PROTECT",
                                    "BLANK CHECK",     "VENDOR-SPECIFIC", "COPY ABORTED",    "ABORTED COMMAND",
                                    "EQUAL",           "VOLUME OVERFLOW", "MISCOMPARE",      "RESERVED"};

// Indexed by the ASCQ of a drive-killed entry: ASCQ 3 gives the text for a removed drive. The
// texts end in a space and not in a line end, because the report puts the ASC and ASCQ codes on
// the same line. The size of 13 belongs with the limit of 12 in DriveKilledText and IsDriveKilled,
// so the three have to change together.
const char* const kDriveKilled[13] = {
    "\tDrive killed because write recovery failed. ",
    "\tDrive killed because of SCSI bus reset failure. ",
    "\tDrive killed because of double check condition. ",
    "\tDrive killed because it was removed. ",
    "\tDrive killed because of gross error on SCSI chip. ",
    "\tDrive killed because of bad tag returned from drive. ",
    "\tDrive killed because of timeout on SCSI command. ",
    "\tDrive killed because of reset SCSI command issued from system. ",
    "\tDrive killed because busy or parity error count exceeded limit. ",
    "\tDrive killed because of \"kill drive\" command from system. ",
    "\tDrive killed because of selection timeout. ",
    "\tDrive killed due to SCSI phase sequence error. ",
    "\tDrive killed due to unknown status. ",
};

// The format must use up exactly one int. Longer output would be cut at 31 characters; the longest
// number "%d\n" can give, with its sign and line end, takes 12.
std::string Format(const char* format, int value)
{
    char text[32];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// Copies by pointer and length, so the result does not depend on a terminating zero.
std::string Text(const FNCString& s) { return std::string(s.Data(), s.Length()); }

// The current local time as asctime prints it (its line end included),
// without the shared buffer of asctime.
std::string NowText()
{
    const std::time_t now = hd::win32::ClockWallTime();
    std::tm local{};
    localtime_r(&now, &local);
    char buffer[64] = {};
    // asctime_r needs room for at least 26 characters. When it fails, a bare line end comes back,
    // so the report line that holds the time is still closed.
    if (!asctime_r(&local, buffer))
        return "\n";
    return buffer;
}

} // namespace

FNCString SenseKeyName(std::uint8_t key) { return key < 16 ? FNCString(kSenseKeys[key]) : FNCString(); }

FNCString AscAscqText(std::uint8_t asc, std::uint8_t ascq)
{
    // A linear scan is enough here, as it runs at most once per report. The pair 5C/02 stands in
    // the table twice with the same text, so it makes no difference which row is found.
    for (const AscRow& row : kAscTable)
        if (row.asc == asc && row.ascq == ascq)
            return FNCString(row.text);
    // FormatSenseDataRecord takes the empty string as a sign to print the codes without a
    // description.
    return FNCString();
}

// The argument is unsigned, so the upper limit alone keeps the index inside the 13 texts.
FNCString DriveKilledText(std::uint8_t ascq) { return ascq <= 12 ? FNCString(kDriveKilled[ascq]) : FNCString(); }

SenseDataRecord::SenseDataRecord() = default;

SenseDataRecord::~SenseDataRecord() = default;

void SenseDataRecord::SetEntry(const ControllerEventLogEntry& entry)
{
    // Setting an entry replaces the one held before, logged or not, and arms the record again, so
    // one record could be used for several entries in turn.
    entry_ = entry;
    valid_ = 1;
}

bool SenseDataRecord::IsDriveKilled() const
{
    // All three parts must match. An entry with key 9, ASC 80 and ASCQ 0D fails the last test and
    // is reported as plain sense data, with "VENDOR-SPECIFIC" as its key name and no description,
    // since the table has no row for ASC 80.
    return entry_.SenseKey() == 9 && entry_.Asc() == 0x80 && entry_.Ascq() <= 12;
}

// Builds the text from top to bottom and returns what it has as soon as the status shows an error,
// so the caller must look at the status to tell a full report from a partial one. It takes no lock
// itself; Log holds the controller's lock around the call. It does not look at valid_ either.
FNCString SenseDataRecord::FormatSenseDataRecord(MOStatusHandle& status)
{
    std::string r;
    auto result = [&r] { return FNCString(r.data(), r.size()); };
    // Without a controller, or with a status that already holds an error, the result is empty and
    // the model is not touched.
    if (!controller_ || status.HasError())
        return result();
    CMOController& c = *controller_;

    // The status is not tested until after GetControllerType, so the first two lines are in the
    // partial report even when the name could not be read.
    const FNCString name = c.GetName(status);
    // The cast keeps the low 16 bits as a signed number, so a sequence of 65535 is printed as -1.
    r += "Sense data record " + Format("%d", static_cast<std::int16_t>(entry_.Sequence())) +
         " from ZQ410 controller " + Text(name) + ":\n";
    // This is the time at which the report is made, not a time taken from the entry. NowText
    // brings its own line end, so none is added here.
    r += "Entry retrieved on: " + NowText();
    const FNCString type = c.GetControllerType(status);
    if (status.HasError())
        return result();
    r += "\tController type:\t" + Text(type) + "\n";
    const int channels = c.GetChannelCount(status);
    if (status.HasError())
        return result();
    r += "\tNumber of channels:\t" + Format("%d\n", channels);
    const FNCString firmware = c.GetFirmwareRevision(status);
    if (status.HasError())
        return result();
    r += "\tFirmware revision:\t" + Text(firmware) + "\n";

    // Decided once and used twice: for the heading here and for the choice between the kill reason
    // and the SCSI decoding at the end.
    const bool killed = IsDriveKilled();
    r += killed ? "Affected physical disk characteristics:\n" : "Reporting physical disk characteristics:\n";
    const std::uint8_t channel = entry_.Channel();
    const std::uint8_t target = entry_.Target();
    r += "\tChannel:\t\t" + Format("%d\n", channel);
    r += "\tTarget:\t\t\t" + Format("%d\n", target);

    // The device: among the controller's own devices, then among the members
    // of each drive group.
    CMOPhyDevice* device = nullptr;
    // Sets device to the first entry whose channel and target both match. It leaves device null
    // both when nothing matches and when a call fails, so the status has to be tested after each
    // search. The const_cast only serves the iteration; the loop does not change the list.
    auto search = [&](const CMOPhyDeviceList& list) {
        for (CMOPhyDevice* d : const_cast<CMOPhyDeviceList&>(list)) {
            if (!d)
                continue;
            const std::uint8_t ch = d->GetChannel(status);
            const std::uint8_t tg = d->GetTarget(status);
            // One test covers both reads above, and it comes before the comparison so that values
            // from a failed call cannot pick a device.
            if (status.HasError())
                return;
            if (ch == channel && tg == target) {
                device = d;
                return;
            }
        }
    };
    search(c.GetPhyDevices(status));
    if (status.HasError())
        return result();
    // The groups are walked only when the controller's own list had no match.
    if (!device) {
        const CMODriveGroupList groups = c.GetDriveGroups(status);
        for (CMODriveGroup* g : const_cast<CMODriveGroupList&>(groups)) {
            // Once one group has yielded the device, the remaining groups are not asked.
            if (device || !g)
                break;
            search(g->GetPhyDevices(status));
            if (status.HasError())
                return result();
        }
    }
    if (status.HasError())
        return result();

    // A disk that cannot be found is not an error: the report goes on with placeholders and is
    // still logged. The labels are the same as in the other branch, so change both together to
    // keep the layout alike.
    if (!device) {
        r += "\tDisk name:\t\tNot available.\n";
        r += "\tFirmware revision:\tNot available.\n";
        r += "\tWide\\Narrow:\t\tNot available.\n";
        r += "Logical drives that span this disk:\n";
        r += "\tRedundant:\t\tNot available.\n";
        r += "\tNon-Redundant:\t\tNot available.\n";
    } else {
        // From here on each value is tested before its line is added, so a value from a failed
        // call does not get into the text.
        const FNCString product = device->GetProductId(status);
        if (status.HasError())
            return result();
        r += "\tDisk name:\t\t" + Text(product) + "\n";
        const FNCString revision = device->GetProductRevision(status);
        if (status.HasError())
            return result();
        r += "\tFirmware revision:\t" + Text(revision) + "\n";
        const bool wide = device->HasWide16Transfer(status);
        if (status.HasError())
            return result();
        r += std::string("\tWide\\Narrow:\t\t") + (wide ? "Wide\n" : "Narrow\n");
        r += "Logical drives that span this disk:\n";
        const CMOLogDriveList drives = device->GetLogDrives(status);
        if (status.HasError())
            return result();
        std::string redundant;
        std::string other;
        for (CMOLogDrive* d : const_cast<CMOLogDriveList&>(drives)) {
            if (!d)
                continue;
            const std::int32_t level = d->GetRaidLevel(status);
            const FNCString driveName = d->GetName(status);
            if (status.HasError())
                return result();
            // Levels 1, 5 and 6 are listed as redundant; every other value, 0 among them, goes to
            // the second list.
            std::string& list = (level == 1 || level == 5 || level == 6) ? redundant : other;
            // The separator goes in front of every name but the first, so two drives named A and B
            // give "A, B" with nothing trailing.
            if (!list.empty())
                list += ", ";
            list += Text(driveName);
        }
        // Stands in for an empty list, so both lines have a value even when no logical drive uses
        // the disk.
        const char* none = "None associated with this physical device.";
        r += "\tRedundant:\t\t" + (redundant.empty() ? std::string(none) : redundant) + "\n";
        r += "\tNon-Redundant:\t\t" + (other.empty() ? std::string(none) : other) + "\n";
    }

    // Shared by the two lines that print ASC and ASCQ together, because Format takes a single
    // value. Both lines are far shorter than 96 characters.
    char line[96];
    if (killed) {
        r += "Sense record data interpretation:\n";
        // For ASCQ 3 the finished line reads "Drive killed because it was removed. (ASC / ASCQ =
        // 80 / 03)" after its tab.
        r += Text(DriveKilledText(entry_.Ascq()));
        std::snprintf(line, sizeof line, "(ASC / ASCQ = %02X / %02X)\n", entry_.Asc(), entry_.Ascq());
        r += line;
    } else {
        r += "SCSI Sense data (all values in hexadecimal):\n";
        r += "\tError code:\t\t\t" + Format("%02X\n", entry_.ErrorCode());
        r += "\tValid bit:\t\t\t" + Format("%d\n", entry_.SenseValid() ? 1 : 0);
        // The key is printed as a number and as a name: key 3 gives "03", two tabs and "MEDIUM
        // ERROR".
        r += "\tSense key:\t\t\t" + Format("%02X", entry_.SenseKey()) + "\t\t" + Text(SenseKeyName(entry_.SenseKey())) +
             "\n";
        r += "\tILI:\t\t\t\t" + Format("%d\n", entry_.IncorrectLength() ? 1 : 0);
        r += "\tEOM:\t\t\t\t" + Format("%d\n", entry_.EndOfMedium() ? 1 : 0);
        r += "\tFilemark:\t\t\t" + Format("%d\n", entry_.Filemark() ? 1 : 0);
        r += "\tInformation:\t\t\t";
        // In fixed-format sense data the information field is bytes 3 to 6 and the
        // command-specific field bytes 8 to 11. Byte 7, the additional sense length, lies between
        // them and is not printed.
        for (int i = 3; i <= 6; ++i)
            r += Format("%02X ", entry_.Sense(i));
        r += "\n\tCmd-specific Information:\t";
        for (int i = 8; i <= 11; ++i)
            r += Format("%02X ", entry_.Sense(i));
        r += "\n";
        // The line end is held back, because a description may follow on the same line: 11/00 is
        // followed by "Unrecovered read error", while an unknown pair shows its codes alone.
        std::snprintf(line, sizeof line, "\tASC / ASCQ:\t\t\t%02X / %02X", entry_.Asc(), entry_.Ascq());
        r += line;
        const FNCString description = AscAscqText(entry_.Asc(), entry_.Ascq());
        if (description.Length() > 0)
            r += "\t\t" + Text(description);
        r += "\n";
    }
    // The text already ends in a line end, so this leaves two blank lines between one report and
    // the next in a log file.
    r += "\n\n";
    return result();
}

void SenseDataRecord::Log(MOStatusHandle& status)
{
    // Returns without touching the status, so a caller cannot tell this case from a logged report
    // by the status alone. A second call after a successful one ends here.
    if (!controller_ || !valid_)
        return;
    FNCString name;
    FNCString report;
    {
        // The tree may change under a status poll: read it under the lock.
        ObjectLock lock(controller_);
        // The name is read apart from the report because LogSenseEvent wants both. Reading them
        // within one lock scope keeps the two consistent.
        name = controller_->GetName(status);
        if (status.HasError())
            return;
        report = FormatSenseDataRecord(status);
    }
    // Drops a partial report. valid_ keeps its value, so Log can be called again on the same
    // record.
    if (status.HasError())
        return;
    // The lock's scope has ended by now, so writing to the logs does not hold up other users of
    // the controller.
    LogSenseEvent(name, report);
    valid_ = 0;
}

void RetrieveErrorLogEntries(CMOController& controller, ControllerDevice& device)
{
    EventLogReply reply;
    std::uint32_t lost = 0;
    MOStatusHandle status;
    // The status is local, so a failed read ends the pass without the caller being told.
    const int count = device.RetrieveNewEventLogEntries(reply, lost, status);
    if (status.HasError())
        return;
    if (lost > 0) {
        // The name gets a status of its own, which is not tested: the message about lost entries
        // goes out even if the name cannot be read.
        MOStatusHandle s;
        const std::string text = std::to_string(lost) + " entries of the event log of controller " +
                                 Text(controller.GetName(s)) + " were lost before they could be read.";
        LogMessage(FNCString(text.c_str()));
    }
    // The index stays below both the returned count and the capacity of the reply, so Entry is not
    // asked for a slot past the end.
    for (int i = 0; i < count && i < EventLogReply::kMaxEntries; ++i) {
        SenseDataRecord record;
        record.SetController(&controller);
        record.SetEntry(reply.Entry(i));
        // A fresh status for each entry keeps one failed report from stopping those after it; Log
        // does no formatting with a status that already holds an error.
        MOStatusHandle s;
        record.Log(s);
    }
}

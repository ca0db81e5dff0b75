/*
 * Turns a controller event code and the object it concerns into the texts of an event report. A
 * table gives each known code its severity, its printf format and a tag naming the values that
 * format takes. ControllerEventText looks the code up, picks the kind of object the code belongs
 * to, reads date, time, names and counters from that object, then formats the message by the tag.
 * The table, the code ranges in GroupOf and the switch over the tags depend on each other, so a
 * new code has to fit all three.
 */
#include "zqlink/model/MOEventText.h"

#include "foundation/Locale.h"
#include "foundation/TimeZone.h"
#include "zqlink/model/MOAgent.h"
#include "zqlink/model/MOController.h"
#include "zqlink/model/MOLogDrive.h"
#include "zqlink/model/MOPhyDevice.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace {

// Kind of object a code is about; it decides which cast ControllerEventText tries and so which
// pointer the later steps may use.
enum Group { kDevice, kVirtualDisk, kController };

// What fills a message after the controller name.
enum Args {
    kChTg,         // channel, target of the device
    // The tags with an error count call through the device pointer, which is set only for codes
    // 1-23; in a row of another range they would dereference null.
    kChTgMisc,     // and its miscellaneous error count
    kChTgSoft,     // and its soft error count
    kChTgHard,     // and its hard error count
    kChTgParity,   // and its parity error count
    // This tag and the next call through the virtual disk pointer, so they belong only in rows
    // 0x80-0x94.
    kDrive,        // the virtual disk's number
    kDriveUsed,    // the virtual disk's number and its used space in megabytes
    // The byte tags print what the caller passed along with the event; nothing is looked up in the
    // object for them.
    kByte1,        // byte 1
    kByte3,        // byte 3
    kByte1Byte2,   // bytes 1 and 2
    kNone,         // nothing
    kCtlParity,    // the controller's parity error count
    kZero,         // 0
    kZeroZero,     // 0, 0
};

// One row of the table. After the leading controller name, the conversions in format must match in
// number and type what the switch passes for args: variadic arguments carry no types, so a
// mismatch is undefined behaviour.
struct EventText {
    std::int32_t code;
    std::int32_t severity;
    Args args;
    const char* format;
};

// Common opening of most device messages, joined to the rest by literal concatenation. It already
// consumes name, channel and target, so a %d in the text after it takes the count.
#define DEV "[Controller %s] Device at     channel %d: target %d "
// Example: code 7 for channel 1, target 4 on controller A with 3 miscellaneous errors has severity
// 1 and reads "[Controller A] Device at     channel 1: target 4 had 3 MISCELLANEOUS errors
// (Warning). ".
const EventText kTexts[] = {
    {1, 0, kChTg, DEV "became OPTIMAL. "},
    {2, 0, kChTg, DEV "became HOTSPARE. "},
    {3, 2, kChTg, DEV "FAILED. "},
    {4, 2, kChTg, DEV "was REMOVED. "},
    {5, 0, kChTg, DEV "became READY. "},
    {6, 0, kChTgMisc, DEV "had %d MISCELLANEOUS errors (Information). "},
    {7, 1, kChTgMisc, DEV "had %d MISCELLANEOUS errors (Warning). "},
    {8, 2, kChTgMisc, DEV "had %d MISCELLANEOUS errors (Alarm). "},
    {9, 0, kChTgSoft, DEV "had %d SOFT errors (Information). "},
    {10, 1, kChTgSoft, DEV "had %d SOFT errors (Warning). "},
    {11, 2, kChTgSoft, DEV "had %d SOFT errors (Alarm). "},
    {12, 2, kChTgHard, DEV "had %d HARD error(s). "},
    {13, 0, kChTgParity, DEV "had %d PARITY errors (Information). "},
    {14, 1, kChTgParity, DEV "had %d PARITY errors (Warning). "},
    {15, 2, kChTgParity, DEV "had %d PARITY errors (Alarm). "},
    {16, 0, kChTg, "[Controller %s] AUTOMATIC REBUILD started on device at     channel %d: target %d. "},
    {17, 0, kChTg, "[Controller %s] REBUILD started on device at     channel %d: target %d. "},
    {18, 1, kChTg, "[Controller %s] Rebuild on device at     channel %d: target %d was terminated. "},
    {19, 0, kChTg, "[Controller %s] Rebuild on device at     channel %d: target %d completed successfully. "},
    {20, 2, kChTg, "[Controller %s] Rebuild on device at     channel %d: target %d completed with errors. "},
    {21, 2, kChTg, "[Controller %s] New device failed. Rebuild on device at     channel %d: target %d stopped. "},
    {22, 2, kChTg,
     "[Controller %s] Virtual disk failed. Rebuild on device at     channel %d: target %d stopped. "},
    {23, 2, kChTg, "[Controller %s] Rebuild on device at     channel %d: target %d stopped. Reason unknown. "},
    {0x80, 2, kDrive, "[Controller %s] Virtual disk %d is DEAD. "},
    {0x81, 0, kDrive, "[Controller %s] Virtual disk %d is OPTIMAL. "},
    {0x82, 2, kDrive, "[Controller %s] Virtual disk %d is DEGRADED. "},
    {0x83, 0, kDrive, "[Controller %s] Virtual disk %d is INITIALIZING. "},
    {0x84, 0, kDrive, "[Controller %s] PARITY CHECK started on Virtual disk %d. "},
    {0x85, 1, kDrive, "[Controller %s] Parity check on Virtual disk %d was TERMINATED. "},
    {0x86, 0, kDrive, "[Controller %s] Parity check on Virtual disk %d completed successfully. "},
    {0x87, 2, kDrive, "[Controller %s] Parity check on Virtual disk %d completed with errors. "},
    {0x88, 2, kDrive,
     "[Controller %s] Parity check on Virtual disk %d failed as one of the physical disks failed.\n"
     "  Bad data blocks may be present on the virtual disk."},
    {0x89, 2, kDrive, "[Controller %s] Parity check on Virtual disk %d failed as the Virtual disk failed. "},
    {0x8A, 2, kDrive,
     "[Controller %s] Parity check on Virtual disk %d failed. \n Bad data blocks may be present on the "
     "virtual disk.\n "},
    {0x8B, 0, kDrive, "[Controller %s] REBUILD started on Virtual disk %d. "},
    {0x8C, 0, kDrive, "[Controller %s] REBUILD on Virtual disk %d completed successfully. "},
    {0x8D, 2, kDrive, "[Controller %s] REBUILD on Virtual disk %d failed. "},
    {0x8E, 0, kDrive, "[Controller %s] INITIALIZATION started on Virtual disk %d. "},
    {0x8F, 0, kDrive, "[Controller %s] INITIALIZATION on Virtual disk %d completed successfully. "},
    {0x90, 1, kDrive, "[Controller %s] INITIALIZATION on Virtual disk %d was terminated. "},
    {0x91, 2, kDrive, "[Controller %s] INITIALIZATION on Virtual disk %d failed. "},
    {0x92, 0, kDriveUsed, "[Controller %s] Virtual disk %d has %d MBytes used space. "},
    {0x93, 1, kDriveUsed, "[Controller %s] Virtual disk %d becoming full, %d MBytes used space. "},
    {0x94, 2, kDriveUsed, "[Controller %s] Virtual disk %d full, %d MBytes used space. "},
    {0x100, 2, kByte1, "[Controller %s] An error occured on shelf %d. "},
    {0x101, 2, kByte1, "[Controller %s] Shelf %d has failed. "},
    {0x102, 2, kNone, "[Controller %s] A cache writeback error occurred. "},
    {0x103, 0, kCtlParity, "Controller %s had %d PARITY errors (Information). "},
    {0x104, 1, kCtlParity, "Controller %s had %d PARITY errors (Warning). "},
    {0x105, 2, kCtlParity, "Controller %s had %d PARITY errors (Alarm). "},
    {0x106, 0, kZero, "[Controller %s] State change table count %d. (Information)"},
    {0x107, 1, kZero, "[Controller %s] State change table becoming full - %d entries. (Warning)"},
    {0x108, 2, kZero, "[Controller %s] State change table full - %d entries. (Alarm)"},
    {0x109, 2, kNone, "[Controller %s] Controller not responding. "},
    {0x10A, 0, kZeroZero, "[Controller %s] Failed to start rebuild on     channel %d: target %d. "},
    {0x10B, 0, kByte3, "[Controller %s] Virtual disk %d added. "},
    {0x10C, 0, kByte3, "[Controller %s] Virtual disk %d deleted. "},
    {0x10D, 0, kByte1Byte2, "[Controller %s] Ready physical device at     channel %d: target %d was removed. "},
    {0x110, 0, kByte1, "[Controller %s] The error on shelf %d has been corrected. "},
    {0x111, 0, kByte1, "[Controller %s] Shelf %d has gone from failed to good. "},
};
#undef DEV

// Linear search in which the first match wins, so a second row with the same code would never be
// reached. Codes in the gaps, such as 0x95 or 0x10E, give null.
const EventText* FindText(std::int32_t code)
{
    for (const EventText& t : kTexts)
        if (t.code == code)
            return &t;
    return nullptr;
}

// Sorts by range alone, without knowing which codes exist: 24 and 0x95 both come out as
// kController. The caller has to rule such codes out with FindText first.
Group GroupOf(std::int32_t code)
{
    if (code >= 1 && code <= 23)
        return kDevice;
    if (code >= 0x80 && code <= 0x94)
        return kVirtualDisk;
    return kController;
}

// printf-style into a text of any length.
FNCString Format(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    va_list again;
    // Each vsnprintf call uses up its argument list, so the second pass needs its own copy, taken
    // before the first pass runs.
    va_copy(again, args);
    // Measuring pass: with no buffer and size 0, the return value is the length the text would
    // have, without the terminating zero.
    const int n = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    FNCString text;
    // Zero (empty result) and a negative value (formatting error) both leave the text empty.
    if (n > 0) {
        // One byte more than n for the terminating zero: "Disk 12" has n = 7 and needs 8 bytes.
        // The zero is left out of the length handed to FNCString.
        std::vector<char> buffer(static_cast<std::size_t>(n) + 1);
        std::vsnprintf(buffer.data(), buffer.size(), format, again);
        text = FNCString(buffer.data(), static_cast<std::size_t>(n));
    }
    va_end(again);
    return text;
}

// Accepts a null controller, so the caller need not check what a device or virtual disk gave back
// as its controller.
FNCString HostOf(CMOController* controller)
{
    CMOAgent* agent = controller ? controller->GetOwnerObject() : nullptr;
    return agent ? agent->GetHostName() : FNCString();
}

} // namespace

// The outputs are assigned only after both early returns. A new check that can reject the event
// must also stand above the first assignment, or the caller gets a half-filled report.
void ControllerEventText(CMOObject* object, std::int32_t code, std::uint8_t byte1, std::uint8_t byte2,
                         std::uint8_t byte3, FNCString& date, FNCString& time, FNCString& source,
                         FNCString& location, FNCString& category, std::int32_t& severity, FNCString& message)
{
    const EventText* text = FindText(code);
    if (!text)
        return;
    const Group group = GroupOf(code);
    // Only the cast that fits the group is tried, so at most one of the three pointers is set.
    // Code 3 given with a virtual disk, for example, leaves all three null and the event is
    // dropped.
    CMOPhyDevice* device = group == kDevice ? MOCast<CMOPhyDevice>(object) : nullptr;
    CMOLogDrive* drive = group == kVirtualDisk ? MOCast<CMOLogDrive>(object) : nullptr;
    CMOController* controller = group == kController ? MOCast<CMOController>(object) : nullptr;
    if (!device && !drive && !controller)
        return; // not of the code's kind: nothing to tell

    // Every accessor reports into one local handle that nobody examines: the
    // values are used as they come back.
    MOStatusHandle status;
    CalendarDate eventDate(0u);
    ClockTime eventTime(0u);
    if (device) {
        eventDate = device->GetEventDate(status);
        eventTime = device->GetEventTime(status);
        // From here controller may be set for a device or virtual disk event too, so it no longer
        // tells the group. Later branches therefore test device and drive first and treat the
        // controller as the remaining case.
        controller = device->GetController(status);
    } else if (drive) {
        eventDate = drive->GetEventDate(status);
        eventTime = drive->GetEventTime(status);
        controller = drive->GetController(status);
    } else {
        eventDate = controller->GetEventDate(status);
        eventTime = controller->GetEventTime(status);
    }
    // Without a controller the report is still made, with an empty name in the message.
    const FNCString name = controller ? controller->GetName(status) : FNCString();
    // Points into name's buffer, so name must stay alive and unchanged until the last Format call
    // below.
    const char* n = name.Data();

    date = eventDate.AsString("%d-%m-%Y", Locale::Default());
    time = eventTime.AsString("%H:%M:%S", TimeZone::Local(), Locale::Default());
    source = HostOf(controller);

    // Stay 0 for virtual disk and controller events, whose tags do not read them.
    int channel = 0, target = 0;
    if (device) {
        channel = device->GetChannel(status);
        target = device->GetTarget(status);
        // Channel 1, target 4 gives "    channel1:Target4".
        location = Format("    channel%d:Target%d", channel, target);
        category = "Physical Device     event";
    } else if (drive) {
        // The name is passed as an argument and not as the format, so a percent sign in it is
        // printed as it is.
        location = Format("%s", drive->GetName(status).Data());
        category = "Virtual disk     event";
    } else {
        location = Format("%s", n);
        category = "Controller     event";
    }
    severity = text->severity;

    // The formats print with %d, which expects an int, so unsigned values are converted before
    // they enter the variadic call.
    auto count = [](std::uint32_t v) { return static_cast<int>(v); };
    // There is no default: args comes only from kTexts, and each tag has its case. A tag added
    // without one would leave message as the caller gave it although the other six outputs are
    // already set.
    switch (text->args) {
    case kChTg:
        message = Format(text->format, n, channel, target);
        break;
    case kChTgMisc:
        message = Format(text->format, n, channel, target, count(device->GetMiscErrorCount(status)));
        break;
    case kChTgSoft:
        message = Format(text->format, n, channel, target, count(device->GetSoftErrorCount(status)));
        break;
    case kChTgHard:
        message = Format(text->format, n, channel, target, count(device->GetHardErrorCount(status)));
        break;
    case kChTgParity:
        message = Format(text->format, n, channel, target, count(device->GetParityErrorCount(status)));
        break;
    case kDrive:
        message = Format(text->format, n, count(drive->GetNumber(status)));
        break;
    case kDriveUsed:
        // With 512-byte sectors, 2048 make a megabyte, so the shift by 11 divides by 2048 and
        // rounds down: 204800 sectors print as 100, 2047 as 0.
        message = Format(text->format, n, count(drive->GetNumber(status)), count(drive->GetUsedSectors() >> 11));
        break;
    case kByte1:
        message = Format(text->format, n, int(byte1));
        break;
    case kByte3:
        // The object is the controller here, so the number of the virtual disk has to come with
        // the event.
        message = Format(text->format, n, int(byte3));
        break;
    case kByte1Byte2:
        // Byte 1 is the channel and byte 2 the target, in the order the format names them.
        message = Format(text->format, n, int(byte1), int(byte2));
        break;
    case kNone:
        message = Format(text->format, n);
        break;
    case kCtlParity:
        message = Format(text->format, n, int(controller ? controller->GetParityErrorCount(status) : 0));
        break;
    case kZero:
        message = Format(text->format, n, 0);
        break;
    case kZeroZero:
        message = Format(text->format, n, 0, 0);
        break;
    }
}

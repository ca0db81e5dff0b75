/*
 * Prints a controller's configuration as paged text on a printer device context. Print runs the
 * sections in a fixed order, and they put out their text through PrintLine and SkipLines, which
 * share the line counter and the vertical position and turn the page when it is full. Every new
 * page repeats the banner and every finished one gets a numbered footer. A failed printer call
 * throws PrintFailed, which unwinds to Print and becomes the result 0. Starting and ending the
 * print job itself is left to the caller.
 */
#include "zqlink/dialogs/ControllerConfigReport.h"

#include "platform/ui/Afx.h"
#include "zqlink/applet/AppletContext.h"
#include "zqlink/applet/ControllerNode.h"
#include "zqlink/dialogs/PresenterRegistration.h"
#include "zqlink/model/MOController.h"
#include "zqlink/model/MODriveGroup.h"
#include "zqlink/model/MOLogDrive.h"
#include "zqlink/model/MOPartition.h"
#include "zqlink/model/MOPhyDevice.h"
#include "zqlink/model/MOStatus.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <ctime>

namespace {

constexpr const char* kProduct = "Strovix (tm) Helmdeck";
constexpr const char* kReportVersion = "v2.0";

// Thrown by an output step whose printer call failed: the report stops there.
struct PrintFailed {};

// The attribute makes the compiler check the arguments against the format. It sits on a separate
// declaration because GCC does not accept it there on a definition. The result is cut to 511
// characters, so text of open length is better joined as strings.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...)
{
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

const char* YesNo(bool value) { return value ? "Y" : "N"; }
const char* TrueFalse(std::int32_t value) { return value ? "True" : "False"; }

// A null Data() becomes an empty string, since building a std::string from a null pointer is
// undefined.
std::string Text(const FNCString& text) { return text.Data() ? std::string(text.Data()) : std::string(); }

const char* ControllerStatus(std::uint32_t state)
{
    switch (state) {
    case 0: return "GOOD";
    case 1: return "FAILED";
    case 2: return "NOT RESPONDING";
    default: return "UNKNOWN";
    }
}

const char* VirtualDiskStatus(std::int32_t state)
{
    switch (state) {
    case DriveDead: return "FAILED ";
    case DriveDegraded: return "REDUCED";
    case DriveOptimal: return "GOOD";
    case DriveRebuild: return "RECON";
    case DriveParityCheck: return "CHECK";
    default: return "UNKNOWN";
    }
}

const char* DeviceStatus(std::int32_t state)
{
    switch (state) {
    case DeviceNoDevice: return "NONE";
    case DeviceFailed: return "FAILED";
    case DeviceRemoved: return "PULLED";
    case DeviceReady: return "AVAIL";
    case DeviceOptimal: return "GOOD";
    case DeviceReadOnly: return "READ";
    case DeviceHotSpare: return "SPARE";
    case DeviceRebuild: return "RECON";
    case DeviceWriteOnly: return "WRITE";
    case DeviceCritical: return "CRIT";
    case Offline: return "OFF";
    default: return "UNSURE";
    }
}

// Every member of every drive group, group by group, then the controller's own devices.
std::vector<CMOPhyDevice*> ReportedDevices(CMOController* controller)
{
    // PrintDevices and PrintDetails both use this list, so their devices come in the same order.
    // The lists are joined as they are, with no check for duplicates.
    std::vector<CMOPhyDevice*> devices;
    MOStatusHandle status;
    for (CMODriveGroup* group : controller->GetDriveGroups(status)) {
        MOStatusHandle own;
        for (CMOPhyDevice* device : group->GetPhyDevices(own))
            devices.push_back(device);
    }
    MOStatusHandle own;
    for (CMOPhyDevice* device : controller->GetPhyDevices(own))
        devices.push_back(device);
    return devices;
}

std::string LocalDateTime()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[128] = {};
    std::strftime(text, sizeof text, "%c", &local);
    return text;
}

} // namespace

ControllerConfigReport::ControllerConfigReport(HDC printer, ControllerNode& node)
    : dc_(CDC::FromHandle(printer)), node_(node), controller_(node.GetController())
{
    if (!dc_)
        return;
    // In MM_TEXT one unit is one device pixel, so the origin below leaves a margin of 100 pixels
    // at the left and top.
    dc_->SetMapMode(MM_TEXT);
    dc_->SetViewportOrg(100, 100);
    // With TA_UPDATECP, TextOut ignores the coordinates it is given and writes at the current
    // position, then moves that to the end of the text. Each change of y_ therefore needs a
    // MovePen, or the next line would continue where the last one stopped.
    dc_->SetTextAlign(TA_UPDATECP);
    TEXTMETRIC metrics;
    // The height is that of the font selected at this moment, so a font must be selected before
    // the report is constructed. If the query fails, lineHeight_ keeps its initial value.
    if (dc_->GetTextMetrics(&metrics))
        lineHeight_ = metrics.tmHeight + metrics.tmExternalLeading;
    x_ = 0;
    y_ = 0;
}

std::vector<std::string> ControllerConfigReport::Banner(const std::string& dateTime)
{
    const std::string stars(85, '*');
    std::string product = "*" + std::string(29, ' ') + kProduct;
    // Column 85 is the closing star: the text is filled up to 84 characters first. The product
    // line has 51 before the fill, so it gets 33 blanks.
    product += std::string(84 - product.size(), ' ') + "*";
    // The date line ends in column 85 too, whatever length the date has
    // (this system's "%c" is longer than the one the frame was drawn for).
    std::string dated = Format("*                             %s            %s", kReportVersion, dateTime.c_str());
    // The cut at 83 keeps at least one blank before the star and keeps the unsigned subtraction
    // below from wrapping. A line of 90 characters is cut to 83 and gets one blank; one of 60 gets
    // 24.
    if (dated.size() > 83)
        dated.resize(83);
    dated += std::string(84 - dated.size(), ' ') + "*";
    return {stars, product, dated, stars, ""};
}

int ControllerConfigReport::Print()
{
    // Without a device context or a controller nothing is printed, and the result is 0 as for a
    // printer failure.
    if (!dc_ || !controller_)
        return 0;
    try {
        // The banner has to be ready before StartPage prints it. It is built once, so all pages
        // bear the same time.
        banner_ = Banner(LocalDateTime());
        page_ = 1;
        line_ = 1;
        y_ = 0;
        MovePen();
        StartPage();
        PrintHeader();
        PrintBasics();
        PrintParameters();
        PrintDriveGroups();
        PrintVirtualDisks();
        PrintDevices();
        PrintDetails();
        PrintLine("END Controller configuration");
        // NextPage closes the earlier pages; the last one has to be closed here.
        PageFooter();
        EndPage();
    } catch (const PrintFailed&) {
        return 0;
    }
    return 1;
}

// ---------------------------------------------------------------- output steps

void ControllerConfigReport::Check(bool ok)
{
    if (!ok)
        throw PrintFailed{};
}

void ControllerConfigReport::MovePen() { dc_->MoveTo(x_, y_); }

void ControllerConfigReport::StartPage()
{
    Check(dc_->StartPage() > 0);
    // The banner rows go through PrintLine and so count towards the page's lines, which leaves
    // five fewer for the sections.
    for (const std::string& row : banner_)
        PrintLine(row);
}

void ControllerConfigReport::EndPage() { Check(dc_->EndPage() > 0); }

// Closes the full page and opens the next. The counters must be reset before StartPage: with line_
// still at the limit, the first banner row would call NextPage again, without end.
void ControllerConfigReport::NextPage()
{
    PageFooter();
    EndPage();
    ++page_;
    line_ = 1;
    y_ = 0;
    MovePen();
    StartPage();
}

void ControllerConfigReport::PrintLine(const std::string& text)
{
    Check(dc_->TextOut(x_, y_, text.c_str()) != FALSE);
    // line_ is the 1-based line about to be written, and y_ is (line_ - 1) * lineHeight_. The text
    // goes out before the test, so the last line of a page is still used and the page turns right
    // after it.
    if (line_ < kLinesPerPage) {
        ++line_;
        y_ += lineHeight_;
        MovePen();
    } else {
        NextPage();
    }
}

void ControllerConfigReport::SkipLines(int count)
{
    // The test is strict: a skip that would land exactly on the last line turns the page instead.
    // Two lines before the limit, a skip of 1 moves down and a skip of 2 starts a new page.
    if (line_ + count < kLinesPerPage) {
        line_ += count;
        y_ += count * lineHeight_;
        MovePen();
    } else {
        NextPage(); // what is left of the skip is not carried over
    }
}

void ControllerConfigReport::PageFooter()
{
    const std::string footer = Format("                                 Page %d", page_);
    // The footer has a fixed place, counted from 1 like line_, however full the page is. It moves
    // the pen but not y_ or line_, so the page must be ended after it.
    dc_->MoveTo(x_, (kFooterLine - 1) * lineHeight_);
    Check(dc_->TextOut(x_, (kFooterLine - 1) * lineHeight_, footer.c_str()) != FALSE);
}

// ---------------------------------------------------------------- sections

void ControllerConfigReport::PrintHeader()
{
    MOStatusHandle status;
    std::string line = "BEGIN Controller configuration: \t" + Text(controller_->GetName(status));
    // Only bus type 0 adds a bus number; 1 and 2 print alike. The slot and the system name follow
    // for every type.
    switch (const std::uint32_t bus = controller_->GetBusType(status)) {
    case 0: line += " in PCI Bus " + std::to_string(controller_->GetBusNumber(status)); break;
    case 1:
    case 2: line += " in EISA"; break;
    case 3: line += " in TurboChannel"; break;
    default: (void)bus; line += " in unknown bus, "; break;
    }
    line += Format(" Slot %u", controller_->GetSlotNumber(status));
    line += " on " + Text(node_.GetSystemName()) + ".";
    PrintLine(line);
    SkipLines(1);
}

void ControllerConfigReport::PrintBasics()
{
    MOStatusHandle status;
    PrintLine(Format("    Number of Channels:           %d", controller_->GetChannelCount(status)));
    PrintLine("    Vendor ID:                    " + Text(controller_->GetVendorId(status)));
    PrintLine("    Product ID:                   " + Text(controller_->GetProductId(status)));
    PrintLine("    Firmware Rev:                 " + Text(controller_->GetFirmwareRevision(status)));
    PrintLine(std::string("    Status:                       ") +
              ControllerStatus(controller_->GetControllerState(status)));
    SkipLines(1);
}

void ControllerConfigReport::PrintParameters()
{
    MOStatusHandle status;
    PrintLine(std::string("    Battery Enabled:              ") + TrueFalse(controller_->GetBatteryEnabled(status)));
    PrintLine(std::string("    Fault Management:             ") + TrueFalse(controller_->GetFaultManagement(status)));
    PrintLine("");
    PrintLine(std::string("    Disconnect on First Command:  ") + TrueFalse(controller_->GetDisconnectFirst(status)));
    PrintLine(Format("    Rebuild Rate:                 %d", controller_->GetRebuildRate(status)));
    PrintLine(Format("    Chunk Size:                   %u KB", controller_->GetStripeSize(status)));
    // Mode 1 starts the devices with the power. Any other mode prints a staggered start, such as
    // "2 every 6 seconds" for a spin-up of 2 and an interval of 6.
    if (controller_->GetStartupMode(status) == 1)
        PrintLine("    Device Spin Up:               On Power");
    else
        PrintLine(Format("    Device Spin Up:               %u every %d seconds", controller_->GetDeviceSpinUp(status),
                         controller_->GetSpinInterval(status)));
    SkipLines(2);
}

void ControllerConfigReport::PrintDriveGroups()
{
    MOStatusHandle status;
    const CMODriveGroupList groups = controller_->GetDriveGroups(status);
    PrintLine(Format("    Drive Groups (%d)", static_cast<int>(groups.Entries())));
    SkipLines(1);
    // Rows are joined as strings and not through Format, so a group with many devices is not cut
    // at 511 characters.
    auto row = [this](const std::string& group, const std::string& devices) {
        PrintLine("  " + std::string(7, ' ') + group + "  " + devices);
    };
    row("Group  ", "Devices ");
    for (CMODriveGroup* group : groups) {
        MOStatusHandle own;
        std::string devices;
        for (CMOPhyDevice* device : group->GetPhyDevices(own))
            devices += Text(device->GetName(own)) + "  ";
        row(Text(group->GetName(own)), devices);
    }
    SkipLines(2);
}

void ControllerConfigReport::PrintVirtualDisks()
{
    MOStatusHandle status;
    const CMOLogDriveList drives = controller_->GetLogDrives(status);
    PrintLine(Format("    Virtual Disks (%d)", static_cast<int>(drives.Entries())));
    SkipLines(1);
    struct Row {
        std::string name, state, group, raid, capacity, cache;
    };
    // The headings are the first row, so they pass through the same column layout as the disks.
    std::vector<Row> rows{{"Name", "Status ", "Group", "RAID", "Capacity", "Cache   "}};
    for (CMOLogDrive* drive : drives) {
        MOStatusHandle own;
        Row row;
        row.name = Text(drive->GetName(own));
        row.state = VirtualDiskStatus(drive->GetState(own));
        const CMOPartitionList partitions = drive->GetPartitions(own);
        // A disk's group is taken from its first partition alone; a disk without partitions, or
        // whose partition has no group, shows "None".
        CMODriveGroup* group = partitions.IsEmpty() ? nullptr : partitions.First()->GetDriveGroup(own);
        row.group = group ? Text(group->GetName(own)) : "None";
        {
            // The lock covers just the two text lookups, and Text copies their results into the
            // row before it is released.
            AppletContextLock lock;
            row.raid = Text(ControllerNode::RaidLevelText(drive->GetRaidLevel(own)));
            row.cache = Text(ControllerNode::WritePolicyText(drive->GetWriteMode(own)));
        }
        // Shifting by 11 divides by 2048, the number of 512-byte blocks in a megabyte: 4194304
        // blocks print as 2048 MB. A remainder is dropped.
        row.capacity = Format("%5u MB", drive->GetSize(own) >> 11);
        rows.push_back(row);
    }
    // The name column is as wide as the longest name, but at least 6. That also covers the heading
    // "Name", which the loop leaves out, so the subtraction below can't go under zero. At width 6
    // the heading gets 4 blanks after it and a six-letter name gets 2.
    std::size_t width = 6;
    for (std::size_t i = 1; i < rows.size(); ++i)
        width = std::max(width, rows[i].name.size());
    for (const Row& row : rows) {
        const std::string first = std::string(6, ' ') + row.name + std::string(width - row.name.size() + 2, ' ');
        PrintLine(Format("%s%-9s%-9s%-6s%-10s%-14s", first.c_str(), row.state.c_str(), row.group.c_str(),
                         row.raid.c_str(), row.capacity.c_str(), row.cache.c_str()));
    }
    SkipLines(2);
}

void ControllerConfigReport::PrintDevices()
{
    const std::vector<CMOPhyDevice*> devices = ReportedDevices(controller_);
    PrintLine(Format("    Physical Devices (%d)", static_cast<int>(devices.size())));
    SkipLines(1);
    // Headings and rows share this format, which keeps the columns aligned. The widths are
    // minimums: a longer value is not cut but pushes the rest of its row to the right.
    const char* format = "        %-11s%-11s%-8s%-9s%-10s%-6s%-6s%-6s";
    PrintLine(Format(format, "Name", "Chan:Targ", "Status  ", "Group", "Capacity", "Fast", "Wide", "TagQ"));
    for (CMOPhyDevice* device : devices) {
        MOStatusHandle own;
        const std::string name = Text(device->GetName(own));
        const std::string place = Format("%d:%d", device->GetChannel(own), device->GetTarget(own));
        CMODriveGroup* group = device->GetDriveGroup(own);
        const std::string groupName = group ? Text(group->GetName(own)) : "None";
        const std::string capacity = Format("%5u MB", device->GetCapacity(own) >> 11);
        // The device's own transfer capabilities.
        const bool fast = device->HasSynchronousTransfer(own);
        // Either width counts, so a device with 16-bit or 32-bit transfers shows "Y".
        const bool wide = device->HasWide16Transfer(own) || device->HasWide32Transfer(own);
        const bool tagged = device->HasTaggedQueuing(own);
        PrintLine(Format(format, name.c_str(), place.c_str(), DeviceStatus(device->GetState(own)), groupName.c_str(),
                         capacity.c_str(), YesNo(fast), YesNo(wide), YesNo(tagged)));
    }
    SkipLines(2);
}

void ControllerConfigReport::PrintDetails()
{
    const std::vector<CMOPhyDevice*> devices = ReportedDevices(controller_);
    PrintLine("    Details on Physical Devices");
    SkipLines(1);
    // Each device takes three printed lines and a blank one. The page can turn between them, as
    // nothing keeps a block together.
    for (CMOPhyDevice* device : devices) {
        MOStatusHandle own;
        // Device type 1 prints as "disk"; every other value prints as "other".
        PrintLine(Format("        Channel:Target:  %d:%d                Device Type:       %s", device->GetChannel(own),
                         device->GetTarget(own), device->GetDeviceType(own) == 1 ? "disk" : "other"));
        PrintLine(Format("        Product ID:      %16s   Hardware Rev:      %s", Text(device->GetProductId(own)).c_str(),
                         Text(device->GetHardwareRevision(own)).c_str()));
        PrintLine(Format("        Vendor ID:       %-16s   Firmware Rev:      %s", Text(device->GetVendorId(own)).c_str(),
                         Text(device->GetProductRevision(own)).c_str()));
        SkipLines(1);
    }
    SkipLines(1);
}

namespace {

// The object's constructor registers the factory during static initialisation. The factory always
// returns a report, even for a null printer handle; Print then answers 0.
const PresenterRegistration<ConfigReportPresenter> kRegistration(
    [](HDC printer, ControllerNode& node) -> std::unique_ptr<ConfigReportPresenter> {
        return std::make_unique<ControllerConfigReport>(printer, node);
    });

} // namespace

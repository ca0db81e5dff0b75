/*
 * Fills in a small tree of managed objects by hand and turns text output into lines for
 * comparison. The constructor gives the objects addresses, links them in both directions through
 * pointers to the tree's own members, and sets fixed dates and times. Populate is a separate step,
 * so a test can look at the objects before and after their populated flags are set.
 */
#include "ModelFixtures.h"

#include "foundation/PortableStream.h"

#include <sstream>
#include <string>
#include <vector>

namespace motest {

namespace {

template <class T>
void Place(T& object, const char* type, const char* name)
{
    // The system name is the same throughout, so type and object name must tell addresses apart:
    // board, partition and logical drive all use "K\0" as object name.
    MOObjectAddress address(type, "alpha:4997", name);
    object.SetAddress(&address);
}

} // namespace

Tree::Tree()
{
    agent.SetHostName("alpha");
    Place(agent, "CMOSocketAgentServer", "agent");
    Place(controller, "CMOSocketControllerServer", "K");
    controller.name_ = "K";
    controller.agent_ = &agent;
    controller.eventDate_ = CalendarDate(12u, 12u, 2026u);
    controller.eventTime_ = ClockTime(4000000000u);

    Place(board, "CMOSocketControllerBoardServer", "K\\0");
    board.controller_ = &controller;
    Place(dev1, "CMOSocketPhyDeviceServer", "K\\chn0tgt1");
    Place(dev2, "CMOSocketPhyDeviceServer", "K\\chn0tgt2");
    // The loop sets what the two devices share; their targets follow separately and match the
    // numbers in their names.
    for (PhyDevice* d : {&dev1, &dev2}) {
        d->controller_ = d->accessController_ = &controller;
        d->channel_ = 0;
        d->driveGroup_ = &group;
        d->driveGroupMember_ = 1;
    }
    dev1.target_ = 1;
    dev2.target_ = 2;
    Place(group, "CMOSocketDriveGroupServer", "K\\DevGrpA");
    group.controller_ = group.accessController_ = &controller;
    group.name_ = "DevGrpA";
    // Links must agree in both directions: the group lists its devices and partition, and these
    // point back to it.
    group.phyDevices_.Append(&dev1);
    group.phyDevices_.Append(&dev2);
    group.partitions_.Append(&part);
    Place(part, "CMOSocketPartitionServer", "K\\0");
    part.controller_ = &controller;
    part.driveGroup_ = &group;
    part.logDrive_ = &drive;
    Place(drive, "CMOSocketLogDriveServer", "K\\0");
    drive.controller_ = drive.accessController_ = &controller;
    drive.raidLevel_ = 1;
    drive.partitions_.Append(&part);

    // The partition gets no list in the controller; it is reached through its drive group or
    // logical drive.
    controller.boards_.Append(&board);
    controller.phyDevices_.Append(&dev1);
    controller.phyDevices_.Append(&dev2);
    controller.driveGroups_.Append(&group);
    controller.logDrives_.Append(&drive);

    // These values differ from the controller's, so output that took them from the wrong object
    // would show.
    const CalendarDate day(1u, 2u, 2026u);
    const ClockTime moment(3900000000u);
    board.eventDate_ = dev1.eventDate_ = dev2.eventDate_ = group.eventDate_ = part.eventDate_ =
        drive.eventDate_ = day;
    board.eventTime_ = dev1.eventTime_ = dev2.eventTime_ = group.eventTime_ = part.eventTime_ =
        drive.eventTime_ = moment;
}

void Tree::Populate()
{
    // The controller and the agent are not part of this assignment.
    board.populated_ = dev1.populated_ = dev2.populated_ = group.populated_ = part.populated_ =
        drive.populated_ = 1;
}

std::vector<std::string> Split(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream is(text);
    // A newline at the end adds no empty last line: "a\nb\n" gives two lines. Empty lines in
    // between are kept.
    for (std::string line; std::getline(is, line);)
        lines.push_back(line);
    return lines;
}

std::vector<std::string> Lines(CMOObject& object)
{
    std::ostringstream os;
    PortableTextOutStream out(os);
    object.WriteFields(out);
    out.Flush();
    return Split(os.str());
}

} // namespace motest

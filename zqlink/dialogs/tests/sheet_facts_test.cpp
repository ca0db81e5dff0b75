// What the sheets work out from the objects: a drive's sector size, never
// taken from an empty list, and a controller's devices in order.
#include "zqlink/dialogs/SheetFacts.h"
#include "zqlink/applet/ControllerNode.h"

#include "support/ModelFixtures.h"

#include <gtest/gtest.h>

namespace {

TEST(SheetFacts, ADrivesSectorSizeIsItsFirstMembersOr512WhereAListIsEmpty)
{
    motest::Tree t;
    t.Populate();
    t.dev1.sectorSize_ = 1024;
    t.dev2.sectorSize_ = 2048;
    EXPECT_EQ(FirstMemberSectorSize(&t.drive), 1024u);
    t.group.phyDevices_.Clear(); // a group without devices
    EXPECT_EQ(FirstMemberSectorSize(&t.drive), 512u);
    t.part.driveGroup_ = nullptr; // a partition without group
    EXPECT_EQ(FirstMemberSectorSize(&t.drive), 512u);
    t.drive.partitions_.Clear(); // a drive without partitions
    EXPECT_EQ(FirstMemberSectorSize(&t.drive), 512u);
    EXPECT_EQ(FirstMemberSectorSize(nullptr), 512u);
}

// The controller sheet lists what the storage window's grid shows: the
// controller's own devices (a spare, an unused disk) with the groups' members,
// each device once, by channel then target.
TEST(SheetFacts, TheControllersDevicesAreAllItsDevicesByChannelThenTarget)
{
    motest::Tree t;
    t.Populate();
    t.dev1.channel_ = 1;
    t.dev1.target_ = 0;
    t.dev2.channel_ = 0;
    t.dev2.target_ = 3;
    motest::PhyDevice spare{&t.controller};
    spare.populated_ = 1;
    spare.controller_ = spare.accessController_ = &t.controller;
    spare.channel_ = 0;
    spare.target_ = 5;
    t.controller.phyDevices_.Append(&spare);
    // A member that only its group lists still counts.
    t.controller.phyDevices_.RemoveSame(&t.dev1);
    CMOPhyDeviceList devices;
    EXPECT_EQ(ControllerNode::ListDevicesByTargetChannel(&t.controller, devices), 3u);
    ASSERT_EQ(devices.Entries(), 3u);
    EXPECT_EQ(devices.At(0), &t.dev2);
    EXPECT_EQ(devices.At(1), &spare);
    EXPECT_EQ(devices.At(2), &t.dev1);
    CMOPhyDeviceList none;
    EXPECT_EQ(ControllerNode::ListDevicesByTargetChannel(nullptr, none), 0u);
    t.controller.phyDevices_.Clear();
}

} // namespace

// What the sheets work out from the objects: a drive's sector size, never
// taken from an empty list, and a controller's group members in order.
#include "zqlink/dialogs/SheetFacts.h"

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

TEST(SheetFacts, TheControllersGroupMembersByChannelThenTarget)
{
    motest::Tree t;
    t.Populate();
    t.dev1.channel_ = 1;
    t.dev1.target_ = 0;
    t.dev2.channel_ = 0;
    t.dev2.target_ = 3;
    CMOPhyDeviceList members;
    EXPECT_EQ(ListGroupDevicesByTargetChannel(&t.controller, members), 2u);
    ASSERT_EQ(members.Entries(), 2u);
    EXPECT_EQ(members.At(0), &t.dev2);
    EXPECT_EQ(members.At(1), &t.dev1);
    CMOPhyDeviceList none;
    EXPECT_EQ(ListGroupDevicesByTargetChannel(nullptr, none), 0u);
}

} // namespace

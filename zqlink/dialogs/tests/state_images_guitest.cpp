// The state pictures of the sheets and tables: one list of each per process,
// with an image for every number the state tables give.
#include "zqlink/dialogs/StateImages.h"
#include "zqlink/applet/StoragePictures.h"

#include "platform/ui/UiInternal.h"

#include <gtest/gtest.h>

#include <QImage>

using namespace tableimages;

TEST(StateImages, EveryVirtualDiskStateHasAPictureOfItsOwnKind)
{
    hd::ui::EnsureApplication();
    struct Case {
        std::int32_t state;
        int image;
    };
    const Case cases[] = {{0, 3}, {1, 2}, {2, 0}, {3, 1}, {4, 11}, {5, 5}, {6, 3}, {-1, 3}, {255, 3}};
    for (const Case& c : cases)
        EXPECT_EQ(VirtualDiskStateImage(c.state), c.image) << c.state;

    CImageList& disks = VirtualDiskStateImageList();
    EXPECT_EQ(&disks, &VirtualDiskStateImageList()) << "one list a process";
    EXPECT_EQ(disks.GetImageCount(), kVirtualDiskImages);
    EXPECT_EQ(disks.GetImageSize().cx, 16);
    EXPECT_EQ(disks.GetImageSize().cy, 16);
    CImageList& devices = PhysicalDeviceStateImageList();
    EXPECT_EQ(devices.GetImageCount(), kDeviceImages);

    // The mask leaves the corners clear and the drum itself drawn.
    const QImage good = disks.Impl()->images[0].toImage();
    EXPECT_EQ(good.pixelColor(0, 15).alpha(), 0);
    EXPECT_EQ(good.pixelColor(8, 10).alpha(), 255);
    EXPECT_NE(good.pixelColor(8, 10), disks.Impl()->images[3].toImage().pixelColor(8, 10))
        << "good and failed differ";
}

// A virtual disk's state has one colour wherever it is shown: the sheets'
// small pictures paint each state as the storage window does (reduced
// orange, reconstructing yellow).
TEST(StateImages, EachVirtualDiskStateHasTheStorageWindowsColour)
{
    hd::ui::EnsureApplication();
    struct Case {
        std::int32_t state;
        const char* name;
        int row; // the storage window's state row
    };
    const Case cases[] = {{0, "Failed", 3},         {1, "Reduced", 2},       {2, "Good", 0},
                          {3, "Reconstructing", 1}, {4, "Parity Check", 5}, {5, "Initializing", 4}};
    CImageList& disks = VirtualDiskStateImageList();
    for (const Case& c : cases) {
        const QImage image = disks.Impl()->images[VirtualDiskStateImage(c.state)].toImage();
        const COLORREF wanted = VirtualDiskRowColour(c.row);
        const QColor seen = image.pixelColor(8, 10);
        EXPECT_NEAR(seen.red(), GetRValue(wanted), 8) << c.name;
        EXPECT_NEAR(seen.green(), GetGValue(wanted), 8) << c.name;
        EXPECT_NEAR(seen.blue(), GetBValue(wanted), 8) << c.name;
    }
}

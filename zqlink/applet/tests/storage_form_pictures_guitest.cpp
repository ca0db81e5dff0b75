// The storage form's pictures and its legend: the strips' sizes and index
// order, the picture shared by two device states, and the legend window made
// once and then hidden and shown in turn.
#include "zqlink/applet/StorageFormView.h"
#include "zqlink/applet/StorageLegend.h"
#include "zqlink/applet/StoragePictures.h"
#include "zqlink/applet/tests/support/FormOnItsOwn.h"

#include "platform/ui/Afx.h"
#include "zqlink/applet/AppletResources.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Points the by-id resource lookups at the library's module for one scope. The handle is shared
// state, so the destructor puts the former one back; otherwise later tests in the same process
// would load from the wrong module.
class ScopedLibraryResources {
public:
    // The old handle is read in the initialiser, before the body replaces it. The other way round,
    // the destructor would restore the library's handle.
    ScopedLibraryResources() : previous_(AfxGetResourceHandle()) { AfxSetResourceHandle(ZqlinkResourceHandle()); }
    ~ScopedLibraryResources() { AfxSetResourceHandle(previous_); }

private:
    HINSTANCE previous_;
};

// Compares by appearance: both pictures are drawn into bitmaps of their own and read back pixel by
// pixel, so two separate entries of the list with equal drawings count as the same.
bool SamePicture(CImageList& images, int a, int b)
{
    CBitmap first, second;
    first.CreateBitmap(32, 32);
    second.CreateBitmap(32, 32);
    CDC dc;
    dc.CreateCompatibleDC(nullptr);
    dc.SelectObject(&first);
    images.Draw(&dc, a, CPoint(0, 0), ILD_NORMAL);
    dc.SelectObject(&second);
    images.Draw(&dc, b, CPoint(0, 0), ILD_NORMAL);
    dc.SelectObject(nullptr);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x)
            if (first.GetPixel(x, y) != second.GetPixel(x, y))
                return false;
    return true;
}

} // namespace

// The strips are looked up by resource id, so the registration and the switch to the library's
// handle both come before the first Create.
TEST(StoragePictures, StripsHoldTheirPicturesInIndexOrder)
{
    hd::ui::EnsureApplication();
    RegisterStoragePictures();
    ScopedLibraryResources library;
    struct Case {
        UINT bitmap, mask;
        int count;
    };
    const Case cases[] = {
        {IDB_DEVICE_PICTURES, IDB_DEVICE_PICTURES_MASK, kDevicePictureCount},
        {IDB_VIRTUAL_DISK_PICTURES, IDB_VIRTUAL_DISK_PICTURES_MASK, kVirtualDiskPictureCount},
        {IDB_LEGEND_PICTURES, IDB_LEGEND_PICTURES_MASK, kLegendPictureCount},
        {IDB_CONTROLLER_PICTURES, IDB_CONTROLLER_PICTURES_MASK, kControllerPictureCount},
    };
    for (const Case& c : cases) {
        CImageList images;
        // The strip is cut into pictures 32 pixels wide, so the image count follows from the
        // bitmap's width. A failed load ends the test here, since the checks below need the
        // images.
        ASSERT_TRUE(images.Create(c.bitmap, 32, 4, kPictureBackground)) << c.bitmap;
        EXPECT_EQ(images.GetImageCount(), c.count) << c.bitmap;
        EXPECT_EQ(images.GetImageSize().cx, 32);
        EXPECT_EQ(images.GetImageSize().cy, 32);
        CBitmap mask;
        ASSERT_TRUE(mask.LoadBitmap(c.mask)) << c.mask;
        // The mask strip runs parallel to the picture strip: for 4 pictures it must be 4 * 32 =
        // 128 pixels wide, or masks and pictures would no longer line up by index.
        EXPECT_EQ(mask.GetSize().cx, 32 * c.count);
        // No two neighbours are alike.
        for (int i = 0; i + 1 < c.count; ++i)
            EXPECT_FALSE(SamePicture(images, i, i + 1)) << c.bitmap << " " << i;
    }
    CImageList devices;
    ASSERT_TRUE(devices.Create(IDB_DEVICE_PICTURES, 32, 4, kPictureBackground));
    // Indices 2 and 8 hold the same drawing on purpose. The neighbour check above does not object,
    // because it compares adjacent indices only.
    EXPECT_TRUE(SamePicture(devices, 2, 8));
    EXPECT_FALSE(SamePicture(devices, 0, 3));
}

namespace {

class StorageLegendTest : public hosttest::FormOnItsOwn {};

} // namespace

// The first toggle makes the window and later ones reuse it, so the pointer from the first round
// is the yardstick for the rest.
TEST_F(StorageLegendTest, ThreeTimesShowsHidesAndShowsOneWindow)
{
    EXPECT_EQ(form_->IsLegendVisible(), 0);
    EXPECT_EQ(form_->Legend(), nullptr);
    // One value for each toggle: shown, hidden, shown. Visibility is compared as a number, so a
    // shown legend has to report 8 and not merely something other than 0.
    const std::vector<int> expected = {8, 0, 8};
    StorageLegend* first = nullptr;
    for (int visible : expected) {
        form_->ToggleLegend();
        ASSERT_NE(form_->Legend(), nullptr);
        if (!first)
            first = form_->Legend();
        EXPECT_EQ(form_->Legend(), first); // the same window each time
        EXPECT_EQ(form_->IsLegendVisible(), visible);
    }
    EXPECT_EQ(first->FillCount(), 1); // its pictures are loaded once

    CString caption;
    first->GetWindowText(caption);
    EXPECT_EQ(std::string(caption), "Legend");
    // Good, Failed and Reconstructing occur twice, so the words are matched by position in the
    // legend table, not looked up by text.
    const std::vector<std::string> words = {"Good",  "Failed",    "Reconstructing", "Reduced", "Initialize",
                                            "Parity Check", "Good", "Failed", "Reconstructing", "Spare",
                                            "Available", "Removed", "Write Only"};
    std::size_t row = 0;
    // An entry of kind 4 ends the table. The bound check inside stops a longer table from reading
    // past the words, and the count after the loop catches a shorter one.
    for (; kLegendEntries[row].kind != 4; ++row) {
        ASSERT_LT(row, words.size());
        CString text;
        first->GetDlgItemText(kLegendEntries[row].textId, text);
        EXPECT_EQ(std::string(text), words[row]) << row;
        auto* picture = dynamic_cast<CStatic*>(first->GetDlgItem(kLegendEntries[row].pictureId));
        ASSERT_NE(picture, nullptr) << row;
        EXPECT_NE(picture->GetIcon(), nullptr) << row;
    }
    EXPECT_EQ(row, 13u);
    hd::ui::SaveScreenshotIfAsked(first->m_hWnd, "storage-legend");
}

// Sends the list's focus notification straight to the form, so the outcome does not depend on
// which window really has the focus.
TEST_F(StorageLegendTest, FocusOnAnEmptyVirtualDiskListSelectsNothing)
{
    auto focus = [&] {
        NMHDR header;
        header.hwndFrom = form_->VirtualDiskList().m_hWnd;
        header.idFrom = IDC_VIRTUAL_DISK_LIST;
        header.code = NM_SETFOCUS;
        // SendMessage returns only after the form has handled the notice, so the header may live
        // on the stack.
        form_->SendMessage(WM_NOTIFY, IDC_VIRTUAL_DISK_LIST, reinterpret_cast<LPARAM>(&header));
    };
    focus();
    EXPECT_EQ(form_->GetSelectionKind(), SelectionKind::None);
    EXPECT_EQ(form_->GetSelectedVirtualDisk(), "");
    // With items the first one is taken, never all of them.
    form_->SetVirtualDisk(0, "A", 0);
    form_->SetVirtualDisk(0, "B", 1);
    focus();
    EXPECT_EQ(form_->GetSelectionKind(), SelectionKind::VirtualDisk);
    EXPECT_EQ(form_->GetSelectedVirtualDisk(), "A");
    // The name alone would not show that B is selected too, hence the count.
    EXPECT_EQ(form_->VirtualDiskList().GetSelectedCount(), 1u);
}

// The storage form's layout: every target's column and every channel's row of
// the device grid lies within the grid, and the grid and the virtual disk list
// grow with the form (a maximised window) and never shrink below their
// template sizes.
#include "zqlink/applet/StorageFormView.h"
#include "zqlink/applet/tests/support/FormOnItsOwn.h"

#include "platform/ui/Afx.h"

#include <gtest/gtest.h>

namespace {

class StorageFormLayout : public hosttest::FormOnItsOwn {
protected:
    static CRect Client(const CWnd& w)
    {
        CRect r;
        w.GetClientRect(&r);
        return r;
    }

    // Whether the last column and the last row end inside the grid.
    ::testing::AssertionResult CellsWithinGrid(int channels, int targets)
    {
        CMSFlexGrid& grid = form_->Grid();
        const CRect client = Client(grid);
        const long right = (grid.GetColPos(targets) + grid.GetColWidth(targets)) / CMSFlexGrid::kTwipsPerPixel;
        const long bottom = (grid.GetRowPos(channels) + grid.GetRowHeight(channels)) / CMSFlexGrid::kTwipsPerPixel;
        if (right > client.Width() || bottom > client.Height())
            return ::testing::AssertionFailure() << "the cells end at " << right << "," << bottom << " in a grid of "
                                                 << client.Width() << "x" << client.Height();
        // Nor do they leave more room unused than one cell's share of it.
        const long cellWidth = grid.GetColWidth(targets) / CMSFlexGrid::kTwipsPerPixel;
        if (client.Width() - right > targets + cellWidth)
            return ::testing::AssertionFailure() << "the cells end at " << right << " in a grid " << client.Width()
                                                 << " wide";
        return ::testing::AssertionSuccess();
    }
};

} // namespace

TEST_F(StorageFormLayout, TheLastTargetAndChannelShowWhole)
{
    struct Case {
        int channels, targets;
    };
    const Case cases[] = {{2, 7}, {1, 16}, {3, 15}, {5, 8}};
    for (const Case& c : cases) {
        form_->SetGeometry(c.channels, c.targets, 0);
        EXPECT_TRUE(CellsWithinGrid(c.channels, c.targets)) << c.channels << " x " << c.targets;
    }
}

TEST_F(StorageFormLayout, TheGridAndTheListGrowWithTheFormAndNotBelowTheirTemplate)
{
    form_->SetGeometry(2, 7, 0);
    parent.ShowWindow(SW_SHOW);
    form_->ShowWindow(SW_SHOW);
    // Smaller than the template: the template sizes.
    form_->MoveWindow(0, 0, 200, 100);
    hd::ui::ProcessEvents();
    const CRect gridBefore = Client(form_->Grid());
    const CRect listBefore = Client(form_->VirtualDiskList());

    // Maximised: the grid takes the room in both directions, the list in width.
    form_->MoveWindow(0, 0, 1400, 900);
    hd::ui::ProcessEvents();
    const CRect gridAfter = Client(form_->Grid());
    const CRect listAfter = Client(form_->VirtualDiskList());
    EXPECT_GT(gridAfter.Width(), gridBefore.Width() + 600);
    EXPECT_GT(gridAfter.Height(), gridBefore.Height() + 400);
    EXPECT_GT(listAfter.Width(), listBefore.Width() + 600);
    EXPECT_EQ(listAfter.Height(), listBefore.Height());
    EXPECT_TRUE(CellsWithinGrid(2, 7));
    // The grid still ends inside the form.
    CRect grid;
    form_->Grid().GetWindowRect(&grid);
    CRect form;
    form_->GetWindowRect(&form);
    EXPECT_LE(grid.right, form.right);
    EXPECT_LE(grid.bottom, form.bottom);

    // Restored: back to the template sizes.
    form_->MoveWindow(0, 0, 200, 100);
    hd::ui::ProcessEvents();
    EXPECT_EQ(Client(form_->Grid()).Width(), gridBefore.Width());
    EXPECT_EQ(Client(form_->Grid()).Height(), gridBefore.Height());
    EXPECT_EQ(Client(form_->VirtualDiskList()).Width(), listBefore.Width());
    EXPECT_TRUE(CellsWithinGrid(2, 7));
}

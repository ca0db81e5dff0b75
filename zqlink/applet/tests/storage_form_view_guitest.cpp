// The storage form: its title, the virtual disk list updated by name, and the
// device cells placed inside the controller's geometry only.
#include "zqlink/applet/StorageFormView.h"
#include "zqlink/applet/tests/support/FormOnItsOwn.h"

#include "platform/ui/Afx.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Starts each test with 2 channels of 7 targets and channel labels from 0, so valid channels are 0
// to 1 and valid targets 0 to 6.
class StorageFormTest : public hosttest::FormOnItsOwn {
protected:
    void SetUp() override
    {
        // A fatal failure in the base set-up only returns from that function. The wrapper passes
        // it on, so form_ is not used when its creation failed.
        ASSERT_NO_FATAL_FAILURE(FormOnItsOwn::SetUp());
        form_->SetGeometry(2, 7, 0);
    }
    // Reads the text from the control itself, so the tests see what the form displays and not a
    // value it keeps.
    std::string Text(int id)
    {
        CString text;
        form_->GetDlgItemText(id, text);
        return std::string(text);
    }
};

} // namespace

// The title puts the system before the controller, with a comma and no space between them, while
// the caption takes the controller's name alone.
TEST_F(StorageFormTest, TheTitleNamesSystemAndController)
{
    form_->SetIdentity("Controller 0", 0, "alpha");
    EXPECT_EQ(form_->GetTitle(), "Storage Page for alpha,Controller 0");
    EXPECT_EQ(Text(IDC_CONTROLLER_CAPTION), "Controller 0");
}

// Row 0 and column 0 hold the labels, so 2 x 7 gives 3 rows and 8 columns, and target 6 is
// labelled in column 7. The third argument of SetGeometry is the first channel's label: with 1,
// the rows read 1 and 2.
TEST_F(StorageFormTest, TheGridHasAHeaderRowAndColumn)
{
    EXPECT_EQ(form_->Grid().GetRows(), 3);
    EXPECT_EQ(form_->Grid().GetCols(), 8);
    EXPECT_EQ(std::string(form_->Grid().GetTextMatrix(0, 1)), "0");
    EXPECT_EQ(std::string(form_->Grid().GetTextMatrix(0, 7)), "6");
    EXPECT_EQ(std::string(form_->Grid().GetTextMatrix(2, 0)), "1");
    form_->SetGeometry(2, 7, 1);
    EXPECT_EQ(std::string(form_->Grid().GetTextMatrix(1, 0)), "1");
    EXPECT_EQ(std::string(form_->Grid().GetTextMatrix(2, 0)), "2");
}

// The name is the key: a known name returns false and leaves the count alone, even when row and
// column differ from the earlier call. The cases build on one another, so their order matters.
TEST_F(StorageFormTest, VirtualDisksAreUpdatedByNameOrAppended)
{
    struct Case {
        int row, column;
        const char* name;
        bool appended;
        int count;
    };
    const Case cases[] = {
        {0, 0, "DISK000", true, 1},
        {0, 1, "DISK010", true, 2},
        {2, 1, "DISK000", false, 2}, // the same name again is the same item
        {6, 5, "DISK020", true, 3},  // a missing drive still gets its item
        {1, 3, "DISK010", false, 3},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(form_->SetVirtualDisk(c.row, c.name, c.column), c.appended) << c.name;
        EXPECT_EQ(form_->VirtualDiskList().GetItemCount(), c.count) << c.name;
        EXPECT_EQ(Text(IDC_VIRTUAL_DISK_COUNT), "(" + std::to_string(c.count) + "):") << c.name;
    }
    // Items stay in the order of their first appearance. DISK000 and DISK010 were both updated
    // after later additions, yet they keep indices 0 and 1.
    EXPECT_EQ(std::string(form_->VirtualDiskList().GetItemText(0, 0)), "DISK000");
    EXPECT_EQ(std::string(form_->VirtualDiskList().GetItemText(1, 0)), "DISK010");
    EXPECT_EQ(std::string(form_->VirtualDiskList().GetItemText(2, 0)), "DISK020");
}

// Channel and target must lie below their counts and not be negative, and the picture index must
// exist. A refused device leaves both the cell list and the displayed count as they were.
TEST_F(StorageFormTest, DevicesArePlacedInsideTheGeometryOnly)
{
    struct Case {
        int channel, target, picture;
        const char* name;
        bool placed;
        // A running total over the cases so far, not the number added by this one.
        std::size_t cells;
    };
    const Case cases[] = {
        {0, 0, 0, "DISK000", true, 1},
        {1, 6, 3, "DISK160", true, 2},
        {2, 0, 0, "DISK200", false, 2},  // channel = channel count
        {0, 7, 0, "DISK070", false, 2},  // target = targets per channel
        {-1, 0, 0, "DISKX", false, 2},
        {0, 1, 14, "DISK010", false, 2}, // no such picture
        {0, 1, -1, "DISK010", false, 2},
        {0, 0, 4, "DISK000", true, 3},   // placed twice: listed twice
        {0, 0, 1, "OTHER", true, 4},     // the cell keeps its first name
    };
    for (const Case& c : cases) {
        EXPECT_EQ(form_->PlaceDevice(c.channel, c.target, c.picture, c.name), c.placed) << c.name;
        EXPECT_EQ(form_->DeviceCells().size(), c.cells) << c.name;
        EXPECT_EQ(Text(IDC_DEVICE_COUNT), "(" + std::to_string(c.cells) + "):") << c.name;
    }
    // DeviceAt takes grid positions, one more than channel and target: channel 1, target 6 is
    // found at (2, 7). Position (1, 2) stays empty because both attempts there had a bad picture
    // index, and (0, 0) is the header corner.
    EXPECT_EQ(form_->DeviceAt(1, 1), "DISK000");
    EXPECT_EQ(form_->DeviceAt(2, 7), "DISK160");
    EXPECT_EQ(form_->DeviceAt(1, 2), "");
    EXPECT_EQ(form_->DeviceAt(0, 0), "");
    // The last entry is the OTHER placement: it is listed with its grid position although the cell
    // still answers with DISK000.
    const DeviceCell& last = form_->DeviceCells().back();
    EXPECT_EQ(last.row, 1);
    EXPECT_EQ(last.col, 1);
    // HasCellPicture answers for the current cell, so row and column are set first. The row stays
    // 2 when the column moves to 6, a cell where nothing was placed.
    form_->Grid().SetRow(2);
    form_->Grid().SetCol(7);
    EXPECT_TRUE(form_->Grid().HasCellPicture());
    form_->Grid().SetCol(6);
    EXPECT_FALSE(form_->Grid().HasCellPicture());
}

namespace {

// Records what the forwarding controls hand on.
class RecordingOwner : public ForwardedInput {
public:
    void OnForwardedSetFocus(CWnd& control) override { seen.push_back(Name(control) + " focus"); }
    void OnForwardedKillFocus(CWnd& control) override { seen.push_back(Name(control) + " lost"); }
    void OnForwardedMouseMove(CWnd& control, UINT flags, CPoint point) override
    {
        seen.push_back(Name(control) + " move " + std::to_string(flags) + " " + std::to_string(point.x) + "," +
                       std::to_string(point.y));
    }
    void OnForwardedKeyUp(CWnd& control, UINT key) override
    {
        seen.push_back(Name(control) + " key " + std::to_string(key));
    }
    // The control's id stands for the control, so the expected strings show which one forwarded:
    // 8552 is the grid, 8546 the controller picture.
    static std::string Name(CWnd& control) { return std::to_string(control.GetDlgCtrlID()); }
    std::vector<std::string> seen;
};

} // namespace

// The two controls forward different sets: the grid keeps mouse moves to itself, the picture keeps
// key releases. Without an owner neither hands on anything.
TEST_F(StorageFormTest, ForwardingControlsHandOnTheirMessagesOnceOwned)
{
    struct Case {
        bool grid;
        UINT message;
        WPARAM wParam;
        LPARAM lParam;
        const char* forwarded; // "" when the control keeps it
    };
    const Case cases[] = {
        {true, WM_SETFOCUS, 0, 0, "8552 focus"},
        {true, WM_KILLFOCUS, 0, 0, "8552 lost"},
        {true, WM_KEYUP, 0x27, 0, "8552 key 39"},
        {true, WM_MOUSEMOVE, 0, MAKELPARAM(3, 4), ""},
        {false, WM_SETFOCUS, 0, 0, "8546 focus"},
        {false, WM_KILLFOCUS, 0, 0, "8546 lost"},
        {false, WM_MOUSEMOVE, 1, MAKELPARAM(5, 7), "8546 move 1 5,7"},
        {false, WM_KEYUP, 0x27, 0, ""},
    };
    RecordingOwner owner;
    for (bool owned : {false, true}) {
        form_->Grid().SetOwner(owned ? &owner : nullptr);
        form_->ControllerPicture().SetOwner(owned ? &owner : nullptr);
        for (const Case& c : cases) {
            // Cleared for each case, so that a message forwarded twice or by the wrong control
            // shows up in the comparison with the whole list.
            owner.seen.clear();
            // The cast gives both branches the common type CWnd&; the two control classes differ.
            CWnd& control = c.grid ? static_cast<CWnd&>(form_->Grid()) : form_->ControllerPicture();
            control.SendMessage(c.message, c.wParam, c.lParam);
            const std::vector<std::string> expected =
                owned && *c.forwarded ? std::vector<std::string>{c.forwarded} : std::vector<std::string>{};
            EXPECT_EQ(owner.seen, expected) << owned << " " << c.message << " " << c.grid;
        }
    }
}

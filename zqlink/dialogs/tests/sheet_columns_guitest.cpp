// The report lists of the property sheets: every column lies within its list,
// with a few rows and with enough rows to need a scroll bar.
#include "platform/ui/Afx.h"
#include "platform/ui/UiService.h"
#include "zqlink/applet/AppletContext.h"
#include "zqlink/applet/AppletResources.h"
#include "zqlink/applet/ControllerNode.h"
#include "zqlink/applet/StoragePage.h"
#include "zqlink/dialogs/ControllerPropSheet.h"
#include "zqlink/dialogs/PhyDevPropSheet.h"
#include "zqlink/dialogs/SheetResources.h"
#include "zqlink/dialogs/VirtDiskPropSheet.h"

#include "support/OfflineSheets.h"
#include "support/SheetTesting.h"

#include <gtest/gtest.h>

#include <QAbstractScrollArea>

#include <memory>
#include <optional>
#include <string>

using namespace sheetres;
using namespace sheettest;

namespace {

// Every callback is empty, so a refresh, close or destroy request that reaches this owner has no
// effect. The test alone decides when its sheet goes, through the unique_ptr that holds it.
class QuietOwner : public VirtDiskSheetOwner {
public:
    explicit QuietOwner(StoragePage& page) : VirtDiskSheetOwner(nullptr, &page) {}
    void RequestRefresh() override {}
    void Refresh() override {}
    void RefreshState() override {}
    void OnSheetClosed(bool, bool) override {}
    void Activate() override {}
    void Destroy() override {}
};

class SheetColumns : public OfflineSheets<QuietOwner> {
protected:
    // Whether every column of the list ends within the part of the list that
    // shows rows (its frame and a scroll bar taken off).
    static ::testing::AssertionResult ColumnsWithin(CListCtrl* list)
    {
        // A missing list comes back as a failed result rather than a crash, so callers may pass
        // Control() unchecked under EXPECT_TRUE.
        if (!list)
            return ::testing::AssertionFailure() << "no list";
        // Pending layout and resize events must run first, or the widths read below could be those
        // from before the list settled.
        hd::ui::ProcessEvents();
        auto* area = dynamic_cast<QAbstractScrollArea*>(list->Widget());
        if (!area)
            return ::testing::AssertionFailure() << "not a report list";
        const int room = area->viewport()->width();
        // `right` is the running sum of the widths, so it is the right edge of column c. With
        // widths 100, 80 and 60 in a room of 200 it goes 100, 180, 240 and column 2 is reported;
        // an edge exactly at `room` still passes.
        int right = 0;
        for (int c = 0; c < list->GetColumnCount(); ++c) {
            right += list->GetColumnWidth(c);
            if (right > room)
                return ::testing::AssertionFailure() << "column " << c << " ends at " << right << " px in a list "
                                                     << room << " px wide";
        }
        // With no columns the loop never runs, and the check would otherwise pass without having
        // measured anything.
        if (list->GetColumnCount() == 0)
            return ::testing::AssertionFailure() << "no columns";
        return ::testing::AssertionSuccess();
    }
};

} // namespace

TEST_F(SheetColumns, TheVirtualDiskMembershipColumnsLieWithinTheList)
{
    for (int rows : {2, 30}) {
        auto sheet = std::make_unique<VirtDiskPropSheet>(8204, static_cast<VirtDiskSheetOwner*>(owner.get()),
                                                         nullptr, 0);
        ASSERT_TRUE(sheet->Create());
        sheet->SetActivePage(&sheet->Members());
        sheet->ClearMembers();
        // The index goes into both the name and the fourth argument, so the rows differ: i = 12
        // gives "DISK0120".
        for (int i = 0; i < rows; ++i)
            sheet->AddMemberRow(("DISK0" + std::to_string(i) + "0").c_str(), "Good", 1, i, 4096.0, 0);
        sheet->SetMemberCaption();
        CListCtrl* list = sheet->Members().list.Control();
        // Must be an ASSERT, since the next line dereferences the list.
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(list->GetColumnCount(), 5);
        EXPECT_TRUE(ColumnsWithin(list)) << rows << " rows";
        sheet.reset();
        // Handles what the destroyed sheet left in the event queue before the next pass creates
        // another one.
        hd::ui::ProcessEvents();
    }
}

TEST_F(SheetColumns, TheDeviceMembershipAndControllerDetailsColumnsLieWithinTheirLists)
{
    {
        auto sheet = std::make_unique<PhyDevPropSheet>(8192, owner.get(), nullptr, 0);
        ASSERT_TRUE(sheet->Create());
        sheet->SetActivePage(&sheet->Membership());
        // The rows can be identical, because only their number matters to the width left for the
        // columns.
        for (int i = 0; i < 30; ++i)
            sheet->AddMembershipRow("Virtual Disk", "Good", "5", 1500.0, 0);
        sheet->SetMembershipText();
        EXPECT_TRUE(ColumnsWithin(sheet->Membership().list.Control())) << "device membership";
        sheet.reset();
        hd::ui::ProcessEvents();
    }
    {
        auto sheet = std::make_unique<ControllerPropSheet>(8246, owner.get(), nullptr, 0);
        ASSERT_TRUE(sheet->Create());
        sheet->SetActivePage(&sheet->Details());
        // Measures the devices view instead of the virtual disks view; unlike the membership
        // lists, the test adds no rows of its own here.
        sheet->Details().ShowDevices();
        EXPECT_TRUE(ColumnsWithin(sheet->Details().list.Control())) << "controller's devices";
        sheet.reset();
        hd::ui::ProcessEvents();
    }
}

// The sheets as the storage view opens them: the Properties of the selected
// controller, virtual disk or device, each sheet once, all ended with the page.
#include "support/SheetTesting.h"
#include "support/EmulatedView.h"
#include "support/TestHost.h"

#include "platform/net/Resolver.h"
#include "platform/scsi/ScsiPort.h"
#include "platform/ui/UiService.h"
#include "sim/zq410/Zq410Emulator.h"
#include "sim/zq410/Zq410Presets.h"
#include "zqlink/agent/MOFactory.h"
#include "zqlink/agent/MOServers.h"
#include "zqlink/applet/AppletContext.h"
#include "zqlink/applet/AppletResources.h"
#include "zqlink/applet/ControllerNode.h"
#include "zqlink/applet/StorageFormView.h"
#include "zqlink/applet/StoragePage.h"
#include "zqlink/applet/StorageViewController.h"
#include "zqlink/dialogs/SheetPresenterImpl.h"
#include "zqlink/dialogs/SheetResources.h"
#include "zqlink/model/MOAgent.h"
#include "zqlink/model/MOController.h"
#include "zqlink/model/MOLogDrive.h"
#include "zqlink/remote/MOSocketServer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace sheetres;
using namespace sheettest;

namespace {

// Runs each test against the emulated storage view, with `form` pointing at the view's form once
// it is open. `ui` is a member, so the recording UI service stands before SetUp opens anything.
class SheetsFromTheStorageView : public hosttest::EmulatedViewTest {
protected:
    void SetUp() override
    {
        hd::ui::EnsureApplication();
        GetAppletContext().BindResourceHandle(ZqlinkResourceHandle());
        // A fatal failure inside OpenView returns from OpenView alone; the wrapper ends SetUp as
        // well, before `view` is used.
        ASSERT_NO_FATAL_FAILURE(OpenView());
        form = view->GetForm();
        ASSERT_NE(form, nullptr);
        hd::ui::ProcessEvents();
    }

    void TearDown() override
    {
        // The page must go before the view closes, since its end is what ends the sheets still
        // open. Events are processed before the count, so that deletions left to the event loop
        // have run. In a test that already reset the page, this reset does nothing.
        page.reset();
        hd::ui::ProcessEvents();
        EXPECT_EQ(SheetObjectRef::LiveCount(), 0);
        CloseView();
    }

    hd::ui::ScopedRecordingUi ui;
    StorageFormView* form = nullptr;
};

TEST_F(SheetsFromTheStorageView, PropertiesOpenEachSheetOnceAndThePageEndsThem)
{
    // The view starts with the controller selected, so the first sheet is the controller's; the
    // indexes into `open` below depend on this.
    ASSERT_EQ(form->GetSelectionKind(), SelectionKind::Controller);
    view->ShowProperties();
    ASSERT_EQ(page->SheetPresenterCount(), 1u);
    view->ShowProperties(); // the controller's sheet again: fronted, not doubled
    EXPECT_EQ(page->SheetPresenterCount(), 1u);

    MOStatusHandle status;
    CMOLogDriveList drives = controller->GetLogDrives(status);
    ASSERT_FALSE(drives.IsEmpty());
    const FNCString name = drives.First()->GetName(status);
    ASSERT_TRUE(form->SelectVirtualDisk(name.Data()));
    view->ShowProperties();
    ASSERT_EQ(page->SheetPresenterCount(), 2u);
    view->ShowProperties();
    EXPECT_EQ(page->SheetPresenterCount(), 2u);
    ASSERT_TRUE(form->SelectDevice("T0C0"));
    view->ShowProperties();
    ASSERT_EQ(page->SheetPresenterCount(), 3u);
    view->ShowProperties();
    EXPECT_EQ(page->SheetPresenterCount(), 3u);

    // The presenters come in the order they were opened: controller at 0, virtual disk at 1,
    // device at 2. Each copy is paired with ReleaseSheetPresenters.
    std::vector<SheetObjectRef*> open = page->CopySheetPresenters();
    ASSERT_EQ(open.size(), 3u);
    auto* device = dynamic_cast<PhyDevSheetPresenter*>(open[2]);
    auto* disk = dynamic_cast<VirtDiskSheetPresenter*>(open[1]);
    auto* ctl = dynamic_cast<ControllerSheetPresenter*>(open[0]);
    StoragePage::ReleaseSheetPresenters(open);
    // The casts are checked after the release because a failed ASSERT leaves the test at once and
    // would skip it. The pointers are still used below, which relies on the page keeping its three
    // sheets open.
    ASSERT_NE(disk, nullptr);
    ASSERT_NE(ctl, nullptr);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(ControlText(device->GetSheet()->General(), IDC_PD_SYSTEM), "alpha");
    // Channel 0 and target 0 are the two numbers in the "T0C0" selected above.
    EXPECT_EQ(device->GetChannel(), 0);
    EXPECT_EQ(device->GetTarget(), 0);
    EXPECT_EQ(ControlText(disk->GetSheet()->General(), IDC_VD_SYSTEM), "alpha");
    EXPECT_EQ(ControlText(disk->GetSheet()->General(), IDC_VD_NAME), name.Data());
    EXPECT_EQ(ControlText(ctl->GetSheet()->General(), IDC_CTL_SYSTEM), "alpha");
    // The form is the sheets' parent.
    EXPECT_EQ(disk->GetSheet()->GetParentWindow(), CWnd::FromHandle(view->GetFormWindow()));

    // Cancel ends the virtual disk's sheet; the page ends the other two.
    disk->GetSheet()->SendMessage(WM_COMMAND, IDCANCEL, 0);
    // The page drops the ended sheet from its list at once, while the object itself may go only as
    // events run, so the live count is waited for. `disk` must not be used from here on.
    EXPECT_EQ(page->SheetPresenterCount(), 2u);
    EXPECT_TRUE(hd::ui::WaitFor([] { return SheetObjectRef::LiveCount() == 2; }, 5000));
    page.reset();
    EXPECT_TRUE(hd::ui::WaitFor([] { return SheetObjectRef::LiveCount() == 0; }, 5000));
    // Opening, fronting and ending the sheets must not have raised a message box.
    EXPECT_TRUE(ui->Boxes().empty());
}

} // namespace

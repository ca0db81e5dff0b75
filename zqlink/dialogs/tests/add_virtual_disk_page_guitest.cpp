// The Storage Page's "&Add Virtual Disk..." command with the dialogs library's
// presenter, over the agent side's controller on the in-process emulator.
#include "support/EmulatedView.h"
#include "support/TestHost.h"

#include "platform/net/Resolver.h"
#include "platform/registry/Profile.h"
#include "platform/scsi/ScsiPort.h"
#include "platform/ui/Afx.h"
#include "platform/ui/UiService.h"
#include "sim/zq410/Zq410Emulator.h"
#include "sim/zq410/Zq410Presets.h"
#include "zqlink/agent/MOFactory.h"
#include "zqlink/agent/MOServers.h"
#include "zqlink/applet/ControllerNode.h"
#include "zqlink/applet/StorageFormView.h"
#include "zqlink/applet/StorageMenus.h"
#include "zqlink/applet/StoragePage.h"
#include "zqlink/applet/StorageViewController.h"
#include "zqlink/dialogs/AddVirtualDiskDialog.h"
#include "zqlink/dialogs/AddVirtualDiskOptions.h"
#include "zqlink/dialogs/AddVirtualDiskPresenterImpl.h"
#include "zqlink/model/MOAgent.h"
#include "zqlink/model/MOController.h"
#include "zqlink/model/MOLogDrive.h"
#include "zqlink/remote/MOSocketServer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace avd;

namespace {

void Click(CWnd& d, int id) { d.SendMessage(WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0); }

// A node whose user holds the change rights (no agent to ask here).
class TrustedNode : public ControllerNode {
public:
    using ControllerNode::ControllerNode;
    int RequestChangeRights() override { return 0; }
};

class AddVirtualDiskCommand : public hosttest::EmulatedViewTest {
protected:
    void SetUp() override
    {
        // The presenter of this library fills the page's factory slot.
        ASSERT_NE(&MakeAddVirtualDiskPresenter, nullptr);
        hd::ui::EnsureApplication();
        hd::RegistryProfile("Tavimor", "Helmdeck").WriteProfileInt("AVD", "mode", 1);
        ASSERT_NO_FATAL_FAILURE(OpenView({}, [](CMOController* c, IAppletSystem* s) {
            return std::make_unique<TrustedNode>(FNCString("ctl0"), c, s);
        }));
        hd::ui::ProcessEvents();
    }

    void TearDown() override
    {
        hd::ui::ClearDialogInitActions();
        page.reset();
        CloseView();
    }

    int VirtualDisks() { return view->GetForm()->VirtualDiskList().GetItemCount(); }

    hd::ui::ScopedRecordingUi ui;
};

TEST_F(AddVirtualDiskCommand, VertexThreeOkAndCreate)
{
    ASSERT_EQ(VirtualDisks(), 2);
    hd::ui::OnDialogInitialised(IDD_ADD_VIRTUAL_DISK, [](CDialog& d) {
        Click(d, 8520);
        Click(d, IDOK);
    });
    hd::ui::OnDialogInitialised(IDD_CONFIRM, [](CDialog& c) { Click(c, IDOK); });
    page->OnCommand(storagecmd::kAddVirtualDisk);
    const auto boxes = ui->Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "The new virtual disk has been created.");
    EXPECT_EQ(boxes[0].type & MB_ICONMASK, MB_ICONINFORMATION);
    EXPECT_EQ(emulator->SystemDriveCount(), 3);
    EXPECT_EQ(page->LockDepth(), 0);
    MOStatusHandle s;
    EXPECT_EQ(controller->GetConfigLocked(s), 0);
    // The change reaches the form as the next update fills it.
    view->FillVirtualDisks();
    EXPECT_EQ(VirtualDisks(), 3);
}

TEST_F(AddVirtualDiskCommand, CancelCreatesNothingAndReleasesTheLock)
{
    hd::ui::OnDialogInitialised(IDD_ADD_VIRTUAL_DISK, [](CDialog& d) {
        Click(d, 8520);
        Click(d, IDOK);
    });
    // Cancel on the confirmation ends the Add dialog as well.
    hd::ui::OnDialogInitialised(IDD_CONFIRM, [](CDialog& c) { Click(c, IDCANCEL); });
    page->OnCommand(storagecmd::kAddVirtualDisk);
    EXPECT_TRUE(ui->Boxes().empty());
    EXPECT_EQ(emulator->SystemDriveCount(), 2);
    EXPECT_EQ(page->LockDepth(), 0);
    MOStatusHandle s;
    EXPECT_EQ(controller->GetConfigLocked(s), 0);
}

} // namespace

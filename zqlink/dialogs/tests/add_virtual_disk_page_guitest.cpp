// The Storage Page's "&Add Virtual Disk..." command with the dialogs library's
// presenter, over the agent side's controller on the in-process emulator.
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

const char* kPort0 = "\\\\.\\scsi0:";

void Click(CWnd& d, int id) { d.SendMessage(WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0); }

// A node whose user holds the change rights (no agent to ask here).
class TrustedNode : public ControllerNode {
public:
    using ControllerNode::ControllerNode;
    int RequestChangeRights() override { return 0; }
};

class AddVirtualDiskCommand : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The presenter of this library fills the page's factory slot.
        ASSERT_NE(&MakeAddVirtualDiskPresenter, nullptr);
        hd::ui::EnsureApplication();
        hd::RegistryProfile("Tavimor", "Helmdeck").WriteProfileInt("AVD", "mode", 1);
        resolver = std::make_shared<hd::net::TableResolver>("viewhost");
        resolver->AddHost("viewhost", "127.0.0.1");
        hd::net::SetResolver(resolver);
        SetObjectServerBindAddress("127.0.0.1");
        MOStatusHandle status;
        StartObjectServer(0, status);
        ASSERT_TRUE(status.IsEmpty());
        emulator = hd::zq410::MakeEmulator("default", "");
        hd::scsi::RegisterPort(0, emulator);
        controller = CreateController(kPort0, &agent, status);
        ASSERT_TRUE(status.IsEmpty());
        system = new hosttest::HostSystem("hostid", "alpha", "127.0.0.1");
        node = std::make_unique<TrustedNode>(FNCString("ctl0"), controller.Get(), system);
        node->SetAgentValue(0);
        page = std::make_unique<StoragePage>(*node, 0);
        ASSERT_TRUE(page->Create());
        view = page->GetView();
        ASSERT_NE(view, nullptr);
        hd::ui::ProcessEvents();
    }

    void TearDown() override
    {
        hd::ui::ClearDialogInitActions();
        page.reset();
        node.reset();
        if (system)
            system->Release();
        controller.Reset();
        hd::scsi::UnregisterPort(0);
        StopObjectServer();
        hd::net::SetResolver(nullptr);
        hd::ui::ProcessEvents();
    }

    int VirtualDisks() { return view->GetForm()->VirtualDiskList().GetItemCount(); }

    hd::ui::ScopedRecordingUi ui;
    std::shared_ptr<hd::net::TableResolver> resolver;
    std::shared_ptr<hd::zq410::Emulator> emulator;
    CMOAgent agent;
    FNRef<CMOSocketControllerServer> controller;
    hosttest::HostSystem* system = nullptr;
    std::unique_ptr<ControllerNode> node;
    std::unique_ptr<StoragePage> page;
    StorageViewController* view = nullptr;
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

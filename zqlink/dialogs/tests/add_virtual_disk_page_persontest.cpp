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
#include "zqlink/applet/AppletContext.h"
#include "zqlink/applet/AppletResources.h"
#include "zqlink/applet/ControllerNode.h"
#include "zqlink/applet/StorageFormView.h"
#include "zqlink/applet/StorageMenus.h"
#include "zqlink/applet/StoragePage.h"
#include "zqlink/applet/StorageViewController.h"
#include "zqlink/dialogs/AddVirtualDiskDialog.h"
#include "zqlink/dialogs/AddVirtualDiskOptions.h"
#include "zqlink/dialogs/AddVirtualDiskPresenterImpl.h"
#include "zqlink/dialogs/SheetPresenterImpl.h"
#include "zqlink/dialogs/SheetResources.h"
#include "zqlink/model/MOAgent.h"
#include "zqlink/model/MOController.h"
#include "zqlink/model/MOLogDrive.h"
#include "zqlink/remote/MOSocketServer.h"

#include "QtInput.h"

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

// The host program opens the page with the name the console shows for the
// system ("vm"), while its system object is named by the dotted address: the
// dialog's title and a device's "System:" say the console's name. A page
// opened without a name shows the system object's.
TEST_F(AddVirtualDiskCommand, TheTitleAndTheSheetsNameTheSystemAsTheConsoleDoes)
{
    system->name = "127.0.0.1"; // as the applet host names its system object
    GetAppletContext().BindResourceHandle(ZqlinkResourceHandle()); // the sheets' templates
    // The page factory as the applet installs it when the host binds it.
    const ControllerNode::StoragePageFactory previous = ControllerNode::SetStoragePageFactory({});
    StoragePage::InstallFactory();
    struct Case {
        const char* opened; // the text the host gives the page
        const char* system; // the name shown
    };
    const Case cases[] = {{"vm", "vm"}, {"", "127.0.0.1"}};
    CWnd parent;
    ASSERT_TRUE(parent.CreateEx(0, "PageHost", "host", WS_POPUP, 0, 0, 900, 600, nullptr, 0));
    for (const Case& k : cases) {
        SCOPED_TRACE(k.opened);
        PageBase* opened = nullptr;
        ASSERT_EQ(node->OpenPage(CLSID_AppletPage.Data1, reinterpret_cast<std::uintptr_t>(parent.m_hWnd), k.opened,
                                 &opened, nullptr),
                  S_OK);
        auto* hosted = dynamic_cast<StoragePage*>(opened);
        ASSERT_NE(hosted, nullptr);
        parent.ShowWindow(SW_SHOW);
        hd::ui::ProcessEvents();

        std::string title;
        hd::ui::OnDialogInitialised(IDD_ADD_VIRTUAL_DISK, [&](CDialog& d) {
            CString text;
            d.GetWindowText(text);
            title = static_cast<LPCSTR>(text);
            Click(d, IDCANCEL);
        });
        hosted->OnCommand(storagecmd::kAddVirtualDisk);
        EXPECT_EQ(title.rfind(std::string("Add Virtual Disk On  ") + k.system + " ,  ", 0), 0u) << title;

        StorageFormView* form = hosted->GetView()->GetForm();
        ASSERT_TRUE(form->SelectDevice("T0C0"));
        hosted->GetView()->ShowProperties();
        std::vector<SheetObjectRef*> open = hosted->CopySheetPresenters();
        ASSERT_EQ(open.size(), 1u);
        auto* device = dynamic_cast<PhyDevSheetPresenter*>(open[0]);
        ASSERT_NE(device, nullptr);
        CString shown;
        device->GetSheet()->General().GetDlgItemText(sheetres::IDC_PD_SYSTEM, shown);
        StoragePage::ReleaseSheetPresenters(open);
        EXPECT_EQ(std::string(static_cast<LPCSTR>(shown)), k.system);
        node->ClearPages();
        hd::ui::ProcessEvents();
    }
    parent.DestroyWindow();
    ControllerNode::SetStoragePageFactory(previous);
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

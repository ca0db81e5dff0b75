// Add Virtual Disk against the real agent: zqsim with its default preset and
// zqagent, the applet's proxies in this process. The dialog is driven from
// its init hooks; the disk is then created on the controller proxy as the
// Storage Page does with the choice read from the presenter.
#include "support/RealAgent.h"
#include "support/TestHost.h"

#include "platform/registry/Profile.h"
#include "platform/ui/Afx.h"
#include "platform/ui/UiService.h"
#include "testsupport/Programs.h"
#include "zqlink/applet/AddVirtualDiskPresenter.h"
#include "zqlink/applet/ConnectionHandler.h"
#include "zqlink/applet/ControllerNode.h"
#include "zqlink/applet/StorageFormView.h"
#include "zqlink/applet/StorageMenus.h"
#include "zqlink/applet/StoragePage.h"
#include "zqlink/applet/StorageViewController.h"
#include "zqlink/dialogs/AddVirtualDiskDialog.h"
#include "zqlink/dialogs/AddVirtualDiskOptions.h"
#include "zqlink/dialogs/AddVirtualDiskPresenterImpl.h"
#include "zqlink/model/MODriveGroup.h"
#include "zqlink/model/MOLogDrive.h"
#include "zqlink/model/MOPartition.h"
#include "zqlink/model/MOPhyDevice.h"
#include "zqlink/remote/ClientHostList.h"
#include "zqlink/remote/MOAgentProxy.h"
#include "zqlink/remote/MOProxies.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace applettest;
using namespace avd;

namespace {

// Each test drives the modal Add Virtual Disk dialog through init hooks, then checks the outcome
// twice, in the simulator's own status text and in the controller proxy. Hooks have to be in place
// before the dialog opens, because the call that runs it returns only once it has closed. The
// first two tests go through Run, which hands back a presenter holding the choice, and Create,
// which turns that choice into a controller call. The last test sends the page command instead, so
// the page does both steps itself. Proxies learn of changes later than the simulator, hence the
// WaitFor calls.
void Click(CWnd& d, int id) { d.SendMessage(WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0); }

class RealAddVirtualDisk : public AgentTest {
protected:
    void SetUp() override
    {
        hd::ui::EnsureApplication();
        // A fatal assertion inside a helper only leaves the helper, so the macro stops SetUp here
        // before a node is built over a controller that was not opened.
        ASSERT_NO_FATAL_FAILURE(OpenAgent());
        node = std::make_unique<ControllerNode>("ZQ410", controller, nullptr);
    }

    // Hooks go first so that none fires for a dialog of a later test. The node refers to the
    // controller and is destroyed before the agent connection closes; the last call handles events
    // still queued after that.
    void TearDown() override
    {
        hd::ui::ClearDialogInitActions();
        node.reset();
        CloseAgent();
        hd::ui::ProcessEvents();
    }

    // Runs a fresh presenter's dialog with `drive`, the confirmation answered &Create.
    std::unique_ptr<AddVirtualDiskPresenter> Run(int mode, std::function<void(AddVirtualDiskDialog&)> drive)
    {
        // The mode is stored in the profile before the presenter is made. Mode 1 goes with the
        // test that clicks control 8520, mode 0 with the one that picks rows in the available
        // list.
        hd::RegistryProfile("Tavimor", "Helmdeck").WriteProfileInt("AVD", "mode", mode);
        std::unique_ptr<AddVirtualDiskPresenter> presenter = MakeAddVirtualDiskPresenter(node.get(), nullptr);
        if (!presenter)
            return presenter;
        hd::ui::OnDialogInitialised(IDD_CONFIRM, [](CDialog& c) { Click(c, IDOK); });
        // The hook keeps its own copy of the callable, so it does not depend on the lifetime of
        // this function's parameter.
        hd::ui::OnDialogInitialised(IDD_ADD_VIRTUAL_DISK, [drive](CDialog& d) {
            drive(dynamic_cast<AddVirtualDiskDialog&>(d));
            // A dialog that refused OK would still be modal and RunDialog would not return;
            // cancelling it turns the refusal into a null presenter that the test can report.
            if (d.IsModal())
                d.SendMessage(WM_COMMAND, IDCANCEL, 0);
        });
        // A false answer is mapped to null, so one ASSERT_NE in the test covers both a missing
        // presenter and a dialog that was not accepted.
        if (!presenter->RunDialog())
            presenter.reset();
        return presenter;
    }

    // Creates the disk as the Storage Page does; the new drive, or null.
    CMOLogDrive* Create(AddVirtualDiskPresenter& p)
    {
        MOStatusHandle status;
        // The device list decides the call: with physical devices chosen a new drive group is
        // created, and with none the disk goes onto the space named by the virtual disk list.
        const CMOPhyDeviceList devices = p.CopyDeviceList();
        CMOLogDrive* made =
            devices.IsEmpty()
                ? controller->CreateLogDrive(p.CopyVirtualDiskList(), p.GetRaidCode(),
                                             static_cast<std::uint32_t>(p.GetRequestedSize()), p.GetCacheMode(), status)
                : controller->CreateDriveGroup(devices, p.GetRaidCode(), static_cast<std::uint32_t>(p.GetRequestedSize()),
                                               p.GetCacheMode(), status);
        // EXPECT rather than ASSERT, because this function returns a value; the caller still gets
        // the pointer and checks it for null.
        EXPECT_TRUE(status.IsEmpty()) << Message(status);
        return made;
    }

    // Asks the simulator through its command line and so bypasses the proxies. The exit code is
    // not looked at: if the command prints nothing, the searches in the tests fail and show the
    // empty text.
    std::string Status()
    {
        std::string out;
        hdtest::RunCommand(std::string(ZQSIM_PROGRAM) + " status", &out);
        return out;
    }

    std::unique_ptr<ControllerNode> node;
    hd::ui::ScopedRecordingUi ui;
};

TEST_F(RealAddVirtualDisk, VertexThreeMakesARaid5OfTheLargeDisks)
{
    auto presenter = Run(1, [](AddVirtualDiskDialog& d) {
        Click(d, 8520);
        Click(d, IDOK);
    });
    ASSERT_NE(presenter, nullptr);
    ASSERT_NE(Create(*presenter), nullptr);
    const std::string status = Status();
    EXPECT_NE(status.find("2: RAID 5, ONLINE, 18431 MB,"), std::string::npos) << status;
    EXPECT_NE(status.find("write-through, 0:3 1:3 2:3"), std::string::npos) << status;
    MOStatusHandle s;
    // The simulator already has the disk at this point, but the proxy list grows only when the
    // change reaches it, so the count is polled.
    EXPECT_TRUE(WaitFor([&] {
        MOStatusHandle r;
        return controller->GetLogDrives(r).Entries() == 3u;
    }));
}

TEST_F(RealAddVirtualDisk, AGroupsFreeSpaceIsOfferedAndUsed)
{
    // A mirror of 0:2 and 1:2 at 1000 MB, chosen by hand.
    auto first = Run(0, [](AddVirtualDiskDialog& d) {
        StorageList& avail = d.AvailableList();
        for (int i = 0; i < avail.GetItemCount(); ++i) {
            const std::string name = static_cast<LPCSTR>(avail.GetItemText(i, 0));
            // The mask limits the change to the selected bit, and a state of 0 clears it. Every
            // row is written, so whatever was selected beforehand, just the two named disks
            // remain.
            avail.SetItemState(i, name == "DISK020" || name == "DISK120" ? LVIS_SELECTED : 0, LVIS_SELECTED);
        }
        Click(d, IDC_ADD);
        d.RaidCombo().SetCurSel(1);
        // SetCurSel does not send CBN_SELCHANGE to the parent, so the message is sent by hand for
        // the dialog to react to the new level.
        d.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_RAID_COMBO, CBN_SELCHANGE), 0);
        CWnd* edit = d.GetDlgItem(IDC_CAPACITY);
        edit->SetWindowText("");
        // The digits arrive as single WM_CHAR messages, the way typing delivers them, after the
        // field has been emptied.
        for (char c : std::string("1000"))
            edit->SendMessage(WM_CHAR, static_cast<unsigned char>(c), 0);
        Click(d, IDOK);
    });
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->GetRaidCode(), 1u);
    ASSERT_NE(Create(*first), nullptr);
    // A partition without a logical drive is the group's free space. The second dialog is opened
    // only after it shows up, since its list depends on it.
    ASSERT_TRUE(WaitFor([&] {
        MOStatusHandle r;
        for (CMODriveGroup* g : controller->GetDriveGroups(r))
            for (CMOPartition* p : g->GetPartitions(r))
                if (!p->GetLogDrive(r))
                    return true;
        return false;
    })) << "the new group's free rest reaches the proxies";

    // The next dialog offers the group's free space; a mirror on it at its maximum.
    std::string row, capacity;
    auto second = Run(0, [&](AddVirtualDiskDialog& d) {
        StorageList& avail = d.AvailableList();
        for (int i = 0; i < avail.GetItemCount(); ++i) {
            const std::string name = static_cast<LPCSTR>(avail.GetItemText(i, 0));
            // rfind with position 0 matches only at the start of the name, which makes it a prefix
            // test.
            const bool group = name.rfind("DevGrp", 0) == 0;
            if (group) {
                row = name;
                capacity = static_cast<LPCSTR>(avail.GetItemText(i, 3));
            }
            avail.SetItemState(i, group ? LVIS_SELECTED : 0, LVIS_SELECTED);
        }
        Click(d, IDC_ADD);
        d.RaidCombo().SetCurSel(1);
        d.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_RAID_COMBO, CBN_SELCHANGE), 0);
        Click(d, IDOK);
    });
    EXPECT_EQ(row.rfind("DevGrp", 0), 0u);
    EXPECT_EQ(capacity, "2095 MB");
    ASSERT_NE(second, nullptr);
    // A mirror stores everything twice, so 2095 MB of free space gives 2095 / 2 = 1047.5, rounded
    // down to 1047 MB.
    EXPECT_EQ(second->GetRequestedSize(), 1047);
    ASSERT_EQ(second->CopyVirtualDiskList().Entries(), 1u);
    CMOLogDrive* made = Create(*second);
    ASSERT_NE(made, nullptr);
    MOStatusHandle s;
    // The size counts 2048 units to the megabyte, so shifting right by 11 gives megabytes: 2144256
    // >> 11 is 1047.
    EXPECT_EQ(made->GetSize(s) >> 11, 1047u);
    const std::string status = Status();
    EXPECT_NE(status.find("RAID 1, ONLINE, 1000 MB,"), std::string::npos) << status;
    EXPECT_NE(status.find("RAID 1, ONLINE, 1047 MB,"), std::string::npos) << status;
    // The newline in the pattern pins the end of the device list, so a disk with a third member
    // would not match.
    EXPECT_NE(status.find("write-through, 0:2 1:2\n"), std::string::npos) << status;
}

TEST_F(RealAddVirtualDisk, TheStoragePageCommandCreatesTheDisk)
{
    auto* system = new hosttest::HostSystem("hostid", kAgentHost, "127.0.0.1");
    ControllerNode pageNode(FNCString("ctl0"), controller, system);
    pageNode.SetLinkedObject(proxy.get());
    pageNode.SetAgentValue(0);
    {
        // The inner block ends the page's life before the system object is released below.
        StoragePage page(pageNode, 0);
        ASSERT_TRUE(page.Create());
        StorageViewController* view = page.GetView();
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(view->GetForm()->VirtualDiskList().GetItemCount(), 2);
        hd::RegistryProfile("Tavimor", "Helmdeck").WriteProfileInt("AVD", "mode", 1);
        // The page makes its own presenter, so Run cannot be used here and both hooks are
        // registered directly, ahead of the command that opens the dialogs.
        hd::ui::OnDialogInitialised(IDD_ADD_VIRTUAL_DISK, [](CDialog& d) {
            Click(d, 8520);
            Click(d, IDOK);
        });
        hd::ui::OnDialogInitialised(IDD_CONFIRM, [](CDialog& c) { Click(c, IDOK); });
        page.OnCommand(storagecmd::kAddVirtualDisk);
        const auto boxes = ui->Boxes();
        ASSERT_FALSE(boxes.empty());
        EXPECT_EQ(boxes.back().text, "The new virtual disk has been created.");
        const std::string status = Status();
        EXPECT_NE(status.find("2: RAID 5, ONLINE, 18431 MB,"), std::string::npos) << status;
        EXPECT_NE(status.find("write-through, 0:3 1:3 2:3"), std::string::npos) << status;
        // The change notice brings the third disk to the proxies, and the form shows it when filled.
        ASSERT_TRUE(WaitFor([&] {
            // Pumps events on each try, so that notices which need the message loop can be
            // delivered while the test waits.
            hd::ui::ProcessEvents(10);
            MOStatusHandle r;
            return controller->GetLogDrives(r).Entries() == 3u;
        }));
        view->FillVirtualDisks();
        EXPECT_EQ(view->GetForm()->VirtualDiskList().GetItemCount(), 3);
        // The page let go of the configuration lock: another identity takes it.
        MOStatusHandle s;
        EXPECT_EQ(controller->LockConfiguration(FNCString("probe@elsewhere"), s), 1);
        MOStatusHandle u;
        // Gives the probe's lock back, so the configuration is not left locked when the fixture is
        // torn down.
        controller->UnlockConfiguration(FNCString("probe@elsewhere"), u);
    }
    system->Release();
}

} // namespace

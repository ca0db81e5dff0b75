// The property sheets against the real agent: zqsim with its default preset
// and zqagent; the sheets opened as the storage view opens them, filled from
// the proxies, refreshed on updates, writing the cache mode, and closing when
// their object goes.
#include "support/RealAgent.h"

#include "platform/ui/Afx.h"
#include "platform/ui/UiService.h"
#include "platform/win32/Clock.h"
#include "zqlink/applet/AppletContext.h"
#include "zqlink/applet/AppletResources.h"
#include "zqlink/applet/ConnectionHandler.h"
#include "zqlink/applet/ControllerNode.h"
#include "zqlink/applet/StoragePage.h"
#include "zqlink/dialogs/SheetPresenterImpl.h"
#include "zqlink/dialogs/SheetResources.h"
#include "zqlink/model/MOController.h"
#include "zqlink/model/MOLogDrive.h"
#include "zqlink/model/MOPhyDevice.h"
#include "zqlink/remote/MOAgentProxy.h"
#include "zqlink/remote/MOProxies.h"
#include "zqlink/remote/PasswordCache.h"

#include "support/SheetTesting.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <regex>
#include <string>

using namespace applettest;
using namespace sheetres;
using namespace sheettest;

namespace {

// Pumps the user-interface thread until `done` holds.
bool PumpUntil(const std::function<bool()>& done, int ms = 30000)
{
    return hd::ui::WaitFor(done, ms);
}

class SheetsOnTheAgent : public AgentTest {
protected:
    void SetUp() override
    {
        hd::ui::EnsureApplication();
        GetAppletContext().BindResourceHandle(ZqlinkResourceHandle());
        ASSERT_NO_FATAL_FAILURE(OpenAgent());
        node = std::make_unique<ControllerNode>(FNCString("ctl0"), controller, nullptr);
        page = std::make_unique<StoragePage>(*node, 0);
    }

    void TearDown() override
    {
        page.reset(); // ends its open sheets
        hd::ui::ProcessEvents();
        EXPECT_EQ(SheetObjectRef::LiveCount(), 0);
        node.reset();
        CloseAgent();
        hd::win32::SetTimeScale(1);
    }

    // The sheet of `drive` opened as the storage view opens it, under the
    // applet context lock; its presenter, or null.
    VirtDiskSheetPresenter* OpenDiskSheet(CMOLogDrive* drive)
    {
        AppletContextLock lock;
        return dynamic_cast<VirtDiskSheetPresenter*>(VirtDiskObjectRef::Open(drive, page.get(), nullptr));
    }

    CMOLogDrive* FirstDrive()
    {
        MOStatusHandle status;
        CMOLogDriveList drives = controller->GetLogDrives(status);
        return drives.IsEmpty() ? nullptr : drives.First();
    }

    std::string SimStatus()
    {
        std::string out;
        hdtest::RunCommand(std::string(ZQSIM_PROGRAM) + " status", &out);
        return out;
    }

    // The cache mode zqsim reports for system drive 0.
    std::string DriveZeroMode()
    {
        const std::string out = SimStatus();
        const std::size_t line = out.find("  0: RAID");
        if (line == std::string::npos)
            return "";
        const std::string rest = out.substr(line, out.find('\n', line) - line);
        return rest.find("write-back") != std::string::npos ? "write-back" : "write-through";
    }

    std::unique_ptr<ControllerNode> node;
    std::unique_ptr<StoragePage> page;
    hd::ui::ScopedRecordingUi ui;
};

TEST_F(SheetsOnTheAgent, DeviceSheetShowsTheDeviceAndFollowsItsErrorCounts)
{
    CMOPhyDevice* device = node->FindDevice(0, 0);
    ASSERT_NE(device, nullptr);
    SheetObjectRef* opened = nullptr;
    {
        AppletContextLock lock;
        opened = PhyDevObjectRef::Open(device, page.get(), nullptr);
    }
    auto* presenter = dynamic_cast<PhyDevSheetPresenter*>(opened);
    ASSERT_NE(presenter, nullptr);
    EXPECT_EQ(page->SheetPresenterCount(), 1u);
    PhyDevPropSheet& sheet = *presenter->GetSheet();
    EXPECT_TRUE(sheet.IsWindowVisible());
    EXPECT_EQ(sheet.GetPageCount(), 4);
    EXPECT_EQ(ClientRect(sheet, IDOK).left, ClientRect(sheet, IDCANCEL).left);
    EXPECT_TRUE(sheet.GetDlgItem(IDHELP)->IsWindowVisible());
    CString title;
    sheet.GetWindowText(title);
    MOStatusHandle status;
    EXPECT_EQ(Text(title), "Properties " + std::string(device->GetName(status).Data()));

    EXPECT_EQ(ControlText(sheet.General(), IDC_PD_CAPACITY), "4294966784 bytes     4.10 GB");
    EXPECT_EQ(ControlText(sheet.General(), IDC_PD_CHANNEL), "0");
    EXPECT_EQ(ControlText(sheet.General(), IDC_PD_STATE), "Good");
    EXPECT_EQ(ControlText(sheet.General(), IDC_PD_LUN), "0");
    EXPECT_EQ(ControlText(sheet.General(), IDC_PD_TYPE), "Disk");
    EXPECT_NE(sheet.General().GetDlgItem(IDC_PD_ICON)->SendMessage(STM_GETICON), 0);
    sheet.SetActivePage(&sheet.Membership());
    EXPECT_EQ(ControlText(sheet.Membership(), IDC_PD_MEMBER_CAPTION), "Member of 1 virtual disk:");
    CListCtrl* members = sheet.Membership().list.Control();
    ASSERT_NE(members, nullptr);
    ASSERT_EQ(members->GetItemCount(), 1);
    EXPECT_EQ(Text(members->GetItemText(0, 2)), "5");

    hd::ui::SaveScreenshotIfAsked(sheet.m_hWnd, "sheet-device-membership");
    sheet.SetActivePage(&sheet.General());
    hd::ui::SaveScreenshotIfAsked(sheet.m_hWnd, "sheet-device-general");
    sheet.SendMessage(WM_COMMAND, IDHELP, 0);
    bool helped = false;
    for (const auto& call : ui->Calls())
        helped = helped || (call.kind == hd::ui::RecordingUiService::Call::Help && call.data == 9448);
    EXPECT_TRUE(helped);

    // A second request fronts the same sheet.
    {
        AppletContextLock lock;
        EXPECT_EQ(PhyDevObjectRef::Open(node->FindDevice(0, 0), page.get(), nullptr), opened);
    }
    EXPECT_EQ(page->SheetPresenterCount(), 1u);

    // New counters reach the sheet with the next update.
    ASSERT_EQ(parts->Zqsim("errors 0 0 0 0 3 7"), 0);
    ASSERT_TRUE(PumpUntil([&] {
        CMOPhyDevice* now = node->FindDevice(0, 0);
        MOStatusHandle s;
        return now && now->GetHardErrorCount(s) == 3 && now->GetMiscErrorCount(s) == 7;
    }));
    sheet.SetActivePage(&sheet.Errors());
    page->RefreshSheets();
    ASSERT_TRUE(PumpUntil([&] { return ControlText(sheet.Errors(), IDC_PD_HARD) == "3"; }, 10000));
    EXPECT_EQ(ControlText(sheet.Errors(), IDC_PD_MISC), "7");
    EXPECT_EQ(SheetObjectRef::LiveCount(), 1);

    // OK closes it; the presenter goes after the handler.
    sheet.SendMessage(WM_COMMAND, IDOK, 0);
    EXPECT_EQ(page->SheetPresenterCount(), 0u);
    EXPECT_TRUE(PumpUntil([] { return SheetObjectRef::LiveCount() == 0; }, 10000));
}

TEST_F(SheetsOnTheAgent, VirtualDiskSheetWritesTheCacheModeOnApply)
{
    CMOLogDrive* drive = FirstDrive();
    ASSERT_NE(drive, nullptr);
    ASSERT_EQ(DriveZeroMode(), "write-back");
    VirtDiskSheetPresenter* presenter = OpenDiskSheet(drive);
    ASSERT_NE(presenter, nullptr);
    VirtDiskPropSheet& sheet = *presenter->GetSheet();
    EXPECT_EQ(ControlText(sheet.General(), IDC_VD_STATE), "Good");
    EXPECT_FALSE(sheet.IsApplyEnabled());
    presenter->ShowSettingsPage();
    EXPECT_EQ(sheet.GetActivePage(), &sheet.Settings());
    EXPECT_TRUE(sheet.Settings().GetDlgItem(IDC_VD_WRITE_BACK)->IsWindowEnabled());
    EXPECT_EQ(sheet.Settings().IsDlgButtonChecked(IDC_VD_WRITE_BACK), 1u);

    // OK without a change writes nothing and closes.
    Click(sheet.Settings(), IDC_VD_WRITE_BACK); // the same choice again: No keeps it
    sheet.SendMessage(WM_COMMAND, IDOK, 0);
    EXPECT_EQ(page->SheetPresenterCount(), 0u);
    ASSERT_TRUE(PumpUntil([] { return SheetObjectRef::LiveCount() == 0; }, 10000));
    EXPECT_EQ(DriveZeroMode(), "write-back");

    presenter = OpenDiskSheet(FirstDrive());
    ASSERT_NE(presenter, nullptr);
    VirtDiskPropSheet& again = *presenter->GetSheet();
    presenter->ShowSettingsPage();
    ui->Clear();

    // Write-through needs no question; a refresh while it waits keeps it.
    Click(again.Settings(), IDC_VD_WRITE_THROUGH);
    EXPECT_TRUE(ui->Boxes().empty());
    EXPECT_TRUE(again.IsApplyEnabled());
    page->RefreshSheets();
    hd::ui::ProcessEvents(100);
    EXPECT_FALSE(again.GetWriteBackCache());
    EXPECT_EQ(again.Settings().IsDlgButtonChecked(IDC_VD_WRITE_THROUGH), 1u);
    again.SendMessage(WM_COMMAND, ID_APPLY_NOW, 0);
    EXPECT_FALSE(again.IsApplyEnabled());
    EXPECT_TRUE(again.IsWindowVisible());
    EXPECT_EQ(DriveZeroMode(), "write-through");

    // Write-back asks first; Yes enables Apply, which writes it.
    ui->Answer(IDYES);
    Click(again.Settings(), IDC_VD_WRITE_BACK);
    ASSERT_EQ(ui->Boxes().size(), 1u);
    EXPECT_TRUE(again.IsApplyEnabled());
    again.SendMessage(WM_COMMAND, ID_APPLY_NOW, 0);
    EXPECT_EQ(DriveZeroMode(), "write-back");
    EXPECT_EQ(ui->Boxes().size(), 1u); // no failure box

    // The agent is gone: the change is refused, said under the sheet's title,
    // and the radio shows the drive's mode again; Apply leaves the sheet open.
    Click(again.Settings(), IDC_VD_WRITE_THROUGH);
    EXPECT_TRUE(again.IsApplyEnabled());
    parts->StopAgent();
    again.SendMessage(WM_COMMAND, ID_APPLY_NOW, 0);
    std::vector<hd::ui::RecordingUiService::Call> boxes = ui->Boxes();
    ASSERT_EQ(boxes.size(), 2u);
    CString title;
    again.GetWindowText(title);
    EXPECT_EQ(boxes[1].caption, Text(title));
    EXPECT_EQ(boxes[1].type & MB_ICONMASK, MB_ICONSTOP);
    EXPECT_FALSE(boxes[1].text.empty());
    EXPECT_TRUE(again.GetWriteBackCache());
    EXPECT_EQ(again.Settings().IsDlgButtonChecked(IDC_VD_WRITE_BACK), 1u);
    EXPECT_TRUE(again.IsWindowVisible());
    EXPECT_EQ(DriveZeroMode(), "write-back");

    // OK still closes.
    Click(again.Settings(), IDC_VD_WRITE_THROUGH);
    again.SendMessage(WM_COMMAND, IDOK, 0);
    EXPECT_EQ(ui->Boxes().size(), 3u);
    EXPECT_EQ(page->SheetPresenterCount(), 0u);
}

// A recorder that runs a hook when a box comes up, as if the box's own loop ran it.
class HookedUi : public hd::ui::RecordingUiService {
public:
    std::function<void()> onBox;
    int MessageBox(HWND owner, const std::string& text, const std::string& caption, UINT type) override
    {
        if (onBox)
            onBox();
        return RecordingUiService::MessageBox(owner, text, caption, type);
    }
};

TEST_F(SheetsOnTheAgent, APageEndingWhileARefusalIsShownLeavesTheSheetUntilTheBoxReturns)
{
    VirtDiskSheetPresenter* presenter = OpenDiskSheet(FirstDrive());
    ASSERT_NE(presenter, nullptr);
    VirtDiskPropSheet& sheet = *presenter->GetSheet();
    presenter->ShowSettingsPage();
    Click(sheet.Settings(), IDC_VD_WRITE_THROUGH);
    ASSERT_TRUE(sheet.IsApplyEnabled());
    parts->StopAgent();

    auto hooked = std::make_shared<HookedUi>();
    int aliveInBox = -1;
    hooked->onBox = [&] {
        page.reset(); // the page ends its sheets while the box is up
        hd::ui::ProcessEvents(50);
        aliveInBox = SheetObjectRef::LiveCount();
    };
    std::shared_ptr<hd::ui::UiService> previous = hd::ui::SetUiService(hooked);
    sheet.SendMessage(WM_COMMAND, ID_APPLY_NOW, 0);
    hd::ui::SetUiService(previous);
    EXPECT_EQ(aliveInBox, 1);
    ASSERT_EQ(hooked->Boxes().size(), 1u);
    EXPECT_EQ(hooked->Boxes()[0].type & MB_ICONMASK, MB_ICONSTOP);
    EXPECT_TRUE(PumpUntil([] { return SheetObjectRef::LiveCount() == 0; }, 10000));
}

TEST_F(SheetsOnTheAgent, VirtualDiskSheetFollowsAReconstructionUntilGood)
{
    // The sheet's two seconds pass ten times faster here.
    hd::win32::SetTimeScale(10);
    ASSERT_EQ(parts->Zqsim("rate 1500000"), 0);
    VirtDiskSheetPresenter* presenter = OpenDiskSheet(FirstDrive());
    ASSERT_NE(presenter, nullptr);
    VirtDiskPropSheet& sheet = *presenter->GetSheet();
    ASSERT_EQ(parts->Zqsim("fail 1 0"), 0);
    ASSERT_TRUE(PumpUntil([&] {
        MOStatusHandle s;
        CMOLogDrive* drive = FirstDrive();
        return drive && drive->GetState(s) == 3;
    }));
    page->RefreshSheets();
    // The sheet stays open throughout: its drive never goes.
    auto closed = [] { return SheetObjectRef::LiveCount() == 0; };
    const std::regex progress("Reconstructing  \\[ [0-9]+ % completed \\]");
    ASSERT_TRUE(PumpUntil(
        [&] { return closed() || std::regex_match(ControlText(sheet.General(), IDC_VD_STATE), progress); }, 10000));
    ASSERT_FALSE(closed());
    ASSERT_TRUE(std::regex_match(ControlText(sheet.General(), IDC_VD_STATE), progress))
        << ControlText(sheet.General(), IDC_VD_STATE);
    hd::ui::SaveScreenshotIfAsked(sheet.m_hWnd, "sheet-virtual-disk-general");
    EXPECT_TRUE(sheet.IsProgressTimerRunning());
    // The timer alone brings the line to Good once the reconstruction ends.
    ASSERT_TRUE(PumpUntil([&] { return closed() || ControlText(sheet.General(), IDC_VD_STATE) == "Good"; }, 60000));
    ASSERT_FALSE(closed());
    ASSERT_EQ(ControlText(sheet.General(), IDC_VD_STATE), "Good");
    EXPECT_FALSE(sheet.IsProgressTimerRunning());
}

TEST_F(SheetsOnTheAgent, ControllerSheetListsAndASheetWhoseDriveIsClearedCloses)
{
    SheetObjectRef* opened = nullptr;
    {
        AppletContextLock lock;
        opened = ControllerSheetListener::Open(node.get(), page.get(), nullptr);
    }
    auto* presenter = dynamic_cast<ControllerSheetPresenter*>(opened);
    ASSERT_NE(presenter, nullptr);
    ControllerPropSheet& sheet = *presenter->GetSheet();
    CVWControllerDetailsPropDlg& details = sheet.Details();
    EXPECT_EQ(ControlText(details, IDC_CTL_VIEW_DISKS), "View &virtual disks (2):");
    // Every device the controller carries, as the window's grid shows them:
    // the drive groups' members, the spare and the unused disks.
    EXPECT_EQ(ControlText(details, IDC_CTL_VIEW_DEVICES), "View &devices (12):");
    ASSERT_NE(details.list.Control(), nullptr);
    EXPECT_EQ(details.list.Control()->GetItemCount(), 2);
    EXPECT_EQ(details.list.Control()->GetColumnCount(), 4);
    sheet.SetActivePage(&details);
    Click(details, IDC_CTL_VIEW_DEVICES);
    EXPECT_FALSE(details.showVirtualDisks);
    EXPECT_EQ(details.list.Control()->GetItemCount(), 12);
    EXPECT_EQ(details.list.Control()->GetColumnCount(), 7);
    hd::ui::SaveScreenshotIfAsked(sheet.m_hWnd, "sheet-controller-devices");
    EXPECT_EQ(Text(details.list.Control()->GetItemText(0, 2)), "0");
    Click(details, IDC_CTL_VIEW_DISKS);
    EXPECT_EQ(details.list.Control()->GetColumnCount(), 4);
    EXPECT_EQ(Text(sheet.General().GetValue(IDC_CTL_BUS)), "PCI");
    EXPECT_NE(Text(sheet.Settings().GetValue(IDC_CTL_STARTUP)), "");

    // The controller has one sheet per page.
    {
        AppletContextLock lock;
        EXPECT_EQ(ControllerSheetListener::Open(node.get(), page.get(), nullptr), opened);
    }

    SheetObjectRef* disk = nullptr;
    {
        AppletContextLock lock;
        disk = VirtDiskObjectRef::Open(FirstDrive(), page.get(), nullptr);
    }
    ASSERT_NE(disk, nullptr);
    EXPECT_EQ(page->SheetPresenterCount(), 2u);

    ASSERT_TRUE(page->AcquireConfigLock(controller));
    MOStatusHandle status;
    controller->ClearConfiguration(status);
    page->ReleaseConfigLock(controller);
    ASSERT_FALSE(status.HasError()) << Message(status);
    ASSERT_TRUE(PumpUntil([&] { return FirstDrive() == nullptr; }));
    ui->Clear();
    page->RefreshSheets();
    // The drive's sheet goes without a word; the controller's stays and is refilled.
    ASSERT_TRUE(PumpUntil([&] { return page->SheetPresenterCount() == 1u && SheetObjectRef::LiveCount() == 1; }, 10000));
    EXPECT_TRUE(ui->Boxes().empty());
    ASSERT_TRUE(PumpUntil([&] { return ControlText(details, IDC_CTL_VIEW_DISKS) == "View &virtual disks (0):"; },
                          10000));
}

} // namespace

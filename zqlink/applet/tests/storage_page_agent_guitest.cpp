// The Storage Page end to end: zqsim (default preset) and zqagent on the
// test's data root, the applet object in this process with a recording host,
// its controller node's Storage Page with its form. Commands go to the agent
// through the controller proxies; the controller's events come back as
// change notices through the applet's work queue to the page's watches.
#include "support/RealAgent.h"
#include "support/RecordingNotices.h"
#include "support/TestHost.h"

#include "platform/ui/Afx.h"
#include "platform/ui/UiService.h"
#include "zqlink/applet/AddVirtualDiskPresenter.h"
#include "zqlink/applet/AppletContext.h"
#include "zqlink/applet/AppletEntry.h"
#include "zqlink/applet/AppletNodes.h"
#include "zqlink/applet/AppletObject.h"
#include "zqlink/applet/ControllerNode.h"
#include "zqlink/applet/OperationWatches.h"
#include "zqlink/applet/Presenters.h"
#include "zqlink/applet/StorageFormView.h"
#include "zqlink/applet/StorageMenus.h"
#include "zqlink/applet/StoragePage.h"
#include "zqlink/applet/StoragePresenters.h"
#include "zqlink/applet/StorageViewController.h"
#include "zqlink/model/MOController.h"
#include "zqlink/model/MOLogDrive.h"
#include "zqlink/model/MOPhyDevice.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

using namespace applettest;

namespace {

constexpr std::int32_t kDeviceFailed = 1;
constexpr std::int32_t kDeviceGood = 4;
constexpr std::int32_t kDeviceRebuilding = 7;
constexpr std::int32_t kDriveReduced = 1;
constexpr std::int32_t kDriveGood = 2;
// Command states as the host's menu reads them.
constexpr DWORD kEnabled = 1;
constexpr DWORD kChecked = 3;

// Waits (real time) while the GUI thread's messages run.
bool Until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(30))
{
    return WaitFor(
        [&] {
            hd::ui::ProcessEvents(10);
            return done();
        },
        limit);
}

class StoragePageOnAgent : public ::testing::Test {
protected:
    void SetUp() override
    {
        hd::ui::EnsureApplication();
        parts = std::make_unique<RealAgent>();
        // The data root is the test program's: each test starts from the preset.
        ASSERT_EQ(parts->Zqsim("reset"), 0);
        ASSERT_TRUE(parts->StartSimulator());
        ASSERT_TRUE(parts->StartAgent());
        passwords = std::make_unique<ScriptedPasswordDialogs>();
        ConnectSystem();
    }

    // The host connects the agent's system: the applet's controller node,
    // and its Storage Page open in a window of the host's.
    void ConnectSystem()
    {
        for (int i = 0; i < 4; ++i)
            passwords->AnswerPassword(kAgentPassword);
        framework = new hosttest::HostFramework;
        applet = new AppletObject(&ZqlinkApp());
        ASSERT_EQ(applet->Initialise(framework), S_OK);
        system = new hosttest::HostSystem(kAgentHost, kAgentHost, kAgentHost);
        ASSERT_EQ(applet->AddSystem(system), S_OK);
        ASSERT_TRUE(framework->Navigator().WaitFor([](const auto& calls) { return !calls.empty() && calls[0].node; }));
        auto* frameworkNode = dynamic_cast<FrameworkNode*>(framework->Navigator().Calls()[0].node);
        ASSERT_NE(frameworkNode, nullptr);
        node = frameworkNode->GetControllerNode();
        controller = node->GetController();
        ASSERT_NE(controller, nullptr);
        ASSERT_TRUE(parent.CreateEx(0, "PageHost", "host", WS_POPUP, 0, 0, 700, 500, nullptr, 0));
        PageBase* opened = nullptr;
        ASSERT_EQ(node->OpenPage(CLSID_AppletPage.Data1, reinterpret_cast<std::uintptr_t>(parent.m_hWnd), "Storage",
                                 &opened, nullptr),
                  S_OK);
        page = dynamic_cast<StoragePage*>(opened);
        ASSERT_NE(page, nullptr);
        form = page->GetView()->GetForm();
        ASSERT_NE(form, nullptr);
        hd::ui::ProcessEvents();
    }

    // The host lets the system go: its page, the applet and the host's objects.
    void DisconnectSystem()
    {
        if (node)
            node->ClearPages();
        hd::ui::ProcessEvents();
        if (applet)
            applet->Release();
        if (framework) {
            framework->Navigator().ReleaseNodes();
            framework->Release();
        }
        if (system)
            system->Release();
        if (parent.m_hWnd)
            parent.DestroyWindow();
        hd::ui::ProcessEvents();
        node = nullptr;
        controller = nullptr;
        page = nullptr;
        form = nullptr;
        applet = nullptr;
        framework = nullptr;
        system = nullptr;
    }

    void TearDown() override
    {
        DisconnectSystem();
        passwords.reset();
        parts.reset();
    }

    CMOPhyDevice* Device(const char* label) { return page->GetView()->FindPhysicalDevice(FNCString(label)); }
    std::int32_t DeviceState(const char* label)
    {
        MOStatusHandle s;
        CMOPhyDevice* d = Device(label);
        return d ? d->GetState(s) : -1;
    }
    std::int32_t Raid5State()
    {
        MOStatusHandle s;
        CMOLogDriveList drives = controller->GetLogDrives(s);
        for (CMOLogDrive* d : drives)
            if (d->GetRaidLevel(s) == 5)
                return d->GetState(s);
        return -1;
    }
    // Runs a device command on the device as the host's menu does.
    void DeviceCommand(const char* label, DWORD command, int answer)
    {
        ASSERT_TRUE(form->SelectDevice(label));
        ui->Clear();
        ui->Answer(answer);
        page->OnCommand(command);
    }

    // The state the host's menu shows for a command, as asked when idle.
    DWORD State(DWORD command)
    {
        DWORD state = 0;
        char text[128] = {};
        LONG newCode = -1;
        page->GetCommandState(command, &state, text, sizeof text, &newCode);
        return state;
    }
    std::string StatusText() { return framework->StatusText(); }

    std::unique_ptr<RealAgent> parts;
    std::unique_ptr<ScriptedPasswordDialogs> passwords;
    hd::ui::ScopedRecordingUi ui;
    hosttest::HostFramework* framework = nullptr;
    AppletObject* applet = nullptr;
    hosttest::HostSystem* system = nullptr;
    ControllerNode* node = nullptr;
    CMOController* controller = nullptr;
    CWnd parent;
    StoragePage* page = nullptr;
    StorageFormView* form = nullptr;
};

} // namespace

TEST_F(StoragePageOnAgent, RebuildsAreFollowedToTheirEnd)
{
    RecordingNotices notices;
    page->OnCommand(storagecmd::kMakeChanges);
    ASSERT_TRUE(StoragePage::ChangesEnabled());
    {
        MOStatusHandle s;
        controller->SetAutoRebuild(0, s);
        ASSERT_FALSE(s.HasError()) << s.Get()->GetMessage().Data();
    }
    EXPECT_EQ(form->DeviceCells().size(), 12u);
    EXPECT_EQ(form->VirtualDiskList().GetItemCount(), 2);

    // Make Failed on a member of the RAID 5: the virtual disk turns Reduced.
    DeviceCommand("T0C0", storagecmd::kMakeFailed, IDYES);
    ASSERT_EQ(ui->Boxes().size(), 1u);
    EXPECT_EQ(ui->Boxes()[0].text.rfind("The selected device is a member of one or more redundant virtual disks.", 0),
              0u);
    ASSERT_TRUE(Until([&] { return DeviceState("T0C0") == kDeviceFailed && Raid5State() == kDriveReduced; }));

    // Start Reconstructing: the finished rebuild ends its watch without a word.
    ASSERT_EQ(parts->Zqsim("rate 100000000"), 0);
    DeviceCommand("T0C0", storagecmd::kStartReconstruct, IDYES);
    ASSERT_EQ(ui->Boxes().size(), 1u);
    EXPECT_EQ(ui->Boxes()[0].text, "Are you sure you want to start reconstructing the selected device?");
    EXPECT_EQ(page->Watches().Copy().size(), 1u);
    ASSERT_TRUE(Until([&] { return page->Watches().IsEmpty(); }));
    ASSERT_TRUE(Until([&] { return DeviceState("T0C0") == kDeviceGood && Raid5State() == kDriveGood; }));
    EXPECT_TRUE(notices.shown.empty());

    // A second rebuild, stopped: its watch ends with the termination notice.
    DeviceCommand("T0C0", storagecmd::kMakeFailed, IDYES);
    ASSERT_TRUE(Until([&] { return DeviceState("T0C0") == kDeviceFailed; }));
    ASSERT_EQ(parts->Zqsim("rate 1"), 0);
    DeviceCommand("T0C0", storagecmd::kStartReconstruct, IDYES);
    ASSERT_TRUE(Until([&] { return DeviceState("T0C0") == kDeviceRebuilding; }));
    ASSERT_EQ(page->Watches().Copy().size(), 1u);
    DeviceCommand("T0C0", storagecmd::kStopReconstruct, IDYES);
    ASSERT_EQ(ui->Boxes().size(), 1u);
    EXPECT_EQ(ui->Boxes()[0].type, static_cast<UINT>(MB_YESNO | MB_ICONEXCLAMATION | MB_DEFBUTTON2));
    ASSERT_TRUE(Until([&] { return !notices.shown.empty(); }))
        << "watches " << page->Watches().Copy().size() << " state " << DeviceState("T0C0") << " name "
        << (page->Watches().IsEmpty() ? "" : page->Watches().Copy()[0].objectName.Data());
    EXPECT_TRUE(page->Watches().IsEmpty());
    ASSERT_EQ(notices.shown.size(), 1u);
    EXPECT_EQ(notices.shown[0].message, "The rebuild operation has been terminated");
    EXPECT_EQ(notices.shown[0].title, "Physical Device - Rebuild");
    EXPECT_EQ(notices.shown[0].owner, form->m_hWnd);
    EXPECT_EQ(notices.reconstructs, 0);

    // The stopped device is left write-only: failing it asks the plain question.
    ASSERT_TRUE(Until([&] { return DeviceState("T0C0") == 8; }));
    DeviceCommand("T0C0", storagecmd::kMakeFailed, IDNO);
    ASSERT_EQ(ui->Boxes().size(), 1u);
    EXPECT_EQ(ui->Boxes()[0].text, "The selected device is write-only.  Are you sure you want to fail the selected "
                                   "device?");
    EXPECT_EQ(ui->Boxes()[0].type, static_cast<UINT>(MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2));
    page->CloseNotices(); // while they are recorded
}

namespace {

// The Add Virtual Disk dialog as a script: it chooses the first two
// available devices for a RAID 1 of 500 MB, write-through, initialised or not.
class ScriptedAddVirtualDisk : public AddVirtualDiskPresenter {
public:
    ScriptedAddVirtualDisk(ControllerNode* node, HWND parent, bool initialize)
        : AddVirtualDiskPresenter(node, parent), initialize_(initialize)
    {
    }
    bool RunDialog() override
    {
        MOStatusHandle s;
        int chosen = 0;
        CMOPhyDeviceList devices = GetController()->GetPhyDevices(s);
        for (CMOPhyDevice* d : devices) {
            if (chosen < 2 && d->GetState(s) == 3) {
                AddSelectedDevice(d);
                ++chosen;
            }
        }
        SetRaidCode(1);
        SetRequestedSize(500);
        SetCacheMode(kWriteThrough);
        SetInitialize(initialize_ ? 1 : 0);
        return chosen == 2;
    }
    std::int32_t GetRequestedCapacity() const override { return 500; }

private:
    static constexpr std::uint32_t kWriteThrough = 3;
    bool initialize_;
};

// Counts the lock dialogs raised; each answers Cancel.
class CountingLockDialog {
public:
    CountingLockDialog()
    {
        previous_ = ConfigLockPresenter::SetFactory(
            [this](HWND, const FNCString& holder, const FNCString&) -> std::unique_ptr<ConfigLockPresenter> {
                holders.emplace_back(holder.Data());
                return std::make_unique<Cancel>();
            });
    }
    ~CountingLockDialog() { ConfigLockPresenter::SetFactory(previous_); }
    std::vector<std::string> holders;

private:
    struct Cancel : ConfigLockPresenter {
        int Ask() override { return 0; }
    };
    ConfigLockPresenter::Factory previous_;
};

} // namespace

TEST_F(StoragePageOnAgent, MakeAvailableTakesThePagesLockOnceAndLetsItGo)
{
    CountingLockDialog lockDialog;
    page->OnCommand(storagecmd::kMakeChanges);
    DeviceCommand("T1C2", storagecmd::kMakeAvailable, IDYES); // the only spare
    ASSERT_EQ(ui->Boxes().size(), 1u);
    EXPECT_EQ(ui->Boxes()[0].type, static_cast<UINT>(MB_YESNO | MB_ICONEXCLAMATION | MB_DEFBUTTON2));
    EXPECT_TRUE(lockDialog.holders.empty());
    EXPECT_EQ(page->LockDepth(), 0);
    ASSERT_TRUE(Until([&] { return DeviceState("T1C2") == 3; }));
    // Nobody holds the configuration any more.
    MOStatusHandle s;
    EXPECT_EQ(controller->LockConfiguration(FNCString("probe@elsewhere"), s), 1);
    MOStatusHandle u;
    controller->UnlockConfiguration(FNCString("probe@elsewhere"), u);
    EXPECT_FALSE(u.HasError());
}

TEST_F(StoragePageOnAgent, AddVirtualDiskMakesARaid1AndTheListTakesItAfterTheNotice)
{
    struct Case {
        bool initialize;
        const char* box;
        UINT icon;
    };
    const Case cases[] = {
        {false, "The new virtual disk has been created.", MB_ICONINFORMATION},
        {true, "The new virtual disk has been created and an initialization has been started on it as requested.",
         MB_ICONINFORMATION},
    };
    page->OnCommand(storagecmd::kMakeChanges);
    int drives = 2;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.initialize ? "initialised" : "plain");
        auto previous = AddVirtualDiskPresenter::SetFactory(
            [&c](ControllerNode* n, HWND parent) -> std::unique_ptr<AddVirtualDiskPresenter> {
                return std::make_unique<ScriptedAddVirtualDisk>(n, parent, c.initialize);
            });
        ui->Clear();
        page->OnCommand(storagecmd::kAddVirtualDisk);
        AddVirtualDiskPresenter::SetFactory(previous);
        ASSERT_EQ(ui->Boxes().size(), 1u);
        EXPECT_EQ(ui->Boxes()[0].text, c.box);
        EXPECT_EQ(ui->Boxes()[0].type, static_cast<UINT>(MB_OK | c.icon));
        EXPECT_EQ(page->LockDepth(), 0);
        ++drives;
        ASSERT_TRUE(Until([&] { return form->VirtualDiskList().GetItemCount() == drives; }));
        MOStatusHandle s;
        CMOLogDrive* made = controller->GetLogDrives(s).Last();
        EXPECT_EQ(made->GetRaidLevel(s), 1);
        if (c.initialize) {
            EXPECT_EQ(made->GetState(s), 5); // initialising
        }
    }
}

TEST_F(StoragePageOnAgent, EightVirtualDisksAreRefusedBeforeAnyLock)
{
    page->OnCommand(storagecmd::kMakeChanges);
    // Six more drives of 100 MB on the available devices: free space is left.
    MOStatusHandle s;
    CMOPhyDeviceList devices = controller->GetPhyDevices(s);
    std::vector<CMOPhyDevice*> available;
    for (CMOPhyDevice* d : devices)
        if (d->GetState(s) == 3)
            available.push_back(d);
    ASSERT_GE(available.size(), 6u);
    for (std::size_t i = 0; i < 6; ++i) {
        CMOPhyDeviceList one;
        one.Append(available[i]);
        MOStatusHandle c;
        controller->CreateDriveGroup(one, 7, 100, 3, c);
        ASSERT_FALSE(c.HasError()) << c.Get()->GetMessage().Data();
    }
    ASSERT_TRUE(Until([&] {
        MOStatusHandle q;
        return controller->GetLogDrives(q).Entries() == 8;
    }));
    MOStatusHandle held;
    ASSERT_EQ(controller->LockConfiguration(FNCString("bob@elsewhere"), held), 1);
    CountingLockDialog lockDialog;
    ui->Clear();
    page->OnCommand(storagecmd::kAddVirtualDisk);
    ASSERT_EQ(ui->Boxes().size(), 1u);
    EXPECT_EQ(ui->Boxes()[0].text, "This controller already has the maximum number of virtual disks allowed.  You "
                                   "cannot create more than eight (8) virtual disks on this controller.");
    EXPECT_TRUE(lockDialog.holders.empty());
    MOStatusHandle u;
    controller->UnlockConfiguration(FNCString("bob@elsewhere"), u);
}

TEST_F(StoragePageOnAgent, HostStatusQueriesAskNothingOfTheAgent)
{
    ASSERT_TRUE(form->SelectDevice("T0C0"));
    char text[34];
    LONG code = 0;
    DWORD before = 0;
    page->GetCommandState(storagecmd::kMakeFailed, &before, text, sizeof text, &code);
    // With the agent gone, an exchange would fail; the answers stay those of
    // the mirrored objects.
    parts->StopAgent();
    for (int i = 0; i < 1000; ++i) {
        DWORD state = 0;
        page->GetCommandState(storagecmd::kMakeFailed, &state, text, sizeof text, &code);
        ASSERT_EQ(state, before) << i;
    }
    MOStatusHandle s;
    EXPECT_EQ(Device("T0C0")->GetState(s), kDeviceGood);
    EXPECT_FALSE(s.HasError());
}

TEST_F(StoragePageOnAgent, ControllerEventsReachTheWatchesOfTheFormAsItIsNow)
{
    RecordingNotices notices;
    MOStatusHandle s;
    CMOLogDrive* raid5 = nullptr;
    CMOLogDriveList drives = controller->GetLogDrives(s);
    for (CMOLogDrive* d : drives)
        if (d->GetRaidLevel(s) == 5)
            raid5 = d;
    ASSERT_NE(raid5, nullptr);
    CMOPhyDevice* device = Device("T0C0");
    ASSERT_NE(device, nullptr);
    const FNCString driveName = raid5->GetName(s);

    // The form hidden and shown again is a new window: notices go to it.
    const HWND before = form->m_hWnd;
    page->Show(0);
    EXPECT_EQ(page->GetFormWindow(), nullptr);
    page->Show(1);
    form = page->GetView()->GetForm();
    ASSERT_NE(form, nullptr);
    ASSERT_NE(page->GetFormWindow(), nullptr);
    EXPECT_EQ(page->GetFormWindow(), form->m_hWnd);

    struct Step {
        CMOObject* object;
        std::uint32_t code;
        std::size_t notices; // shown so far
        std::size_t watches; // left
    };
    page->Watches().Add(driveName, WatchParityAsked, 0);
    page->Watches().AddRebuild(device->GetName(s));
    const Step steps[] = {
        {raid5, 132, 0, 2},  // parity check started
        {raid5, 135, 1, 1},  // completed with errors: its own notice
        {device, 17, 1, 1},  // rebuild started: nothing to say
        {device, 20, 2, 0},  // completed with errors: the notice, and the watch ends
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.code);
        GetAppletContext().ReportControllerEvent(step.object, 0, step.code, 0, 0, 0);
        ASSERT_TRUE(Until([&] {
            return notices.shown.size() == step.notices && page->Watches().Copy().size() == step.watches;
        }));
    }
    EXPECT_EQ(notices.shown[0].message, "Parity Check completed with errors");
    EXPECT_EQ(notices.shown[0].title, "Virtual Disk - Parity Check");
    EXPECT_EQ(notices.shown[1].message, "The Rebuild Operation completed with errors");
    EXPECT_TRUE(notices.shown[1].details);
    for (const Shown& n : notices.shown) {
        EXPECT_EQ(n.owner, form->m_hWnd);
        EXPECT_NE(n.owner, before);
    }
    page->CloseNotices();
}

// The security mode is one state: the Security menu's marks and the status
// bar's mode text show it alike, whichever path changed it (the Security
// menu, or a password asked for by a configuration command).
// The change-rights switch lives for the process: a system connected again
// (a new controller node over a new agent connection) sets it with its own
// password, as the first one did.
TEST_F(StoragePageOnAgent, ASystemConnectedAgainSetsTheSameChangeRightsSwitch)
{
    page->OnCommand(storagecmd::kViewOnly);
    DisconnectSystem();
    ConnectSystem();
    page->OnCommand(storagecmd::kViewOnly);
    EXPECT_EQ(StatusText(), "View Only");
    ASSERT_EQ(node->RequestChangeRights(), 0);
    EXPECT_TRUE(StoragePage::ChangesEnabled());
    // The status bar follows once the host next asks for its command states.
    EXPECT_EQ(State(storagecmd::kMakeChanges), kChecked);
    EXPECT_EQ(StatusText(), "Make Changes");
    page->OnCommand(storagecmd::kViewOnly);
}

TEST_F(StoragePageOnAgent, MenuMarksAndStatusTextShowTheSameModeOnEveryPath)
{
    // Start: View Only, in the menu and in the status bar.
    page->OnCommand(storagecmd::kViewOnly);
    EXPECT_EQ(State(storagecmd::kViewOnly), kChecked);
    EXPECT_EQ(State(storagecmd::kMakeChanges), kEnabled);
    EXPECT_EQ(StatusText(), "View Only");

    // A configuration command asks for the password (as Add Virtual Disk
    // does before it creates the disk): changes are enabled, and the status
    // bar says so once the host next asks for its command states.
    ASSERT_EQ(node->RequestChangeRights(), 0);
    ASSERT_TRUE(StoragePage::ChangesEnabled());
    EXPECT_EQ(State(storagecmd::kAddVirtualDisk), kEnabled);
    EXPECT_EQ(StatusText(), "Make Changes");
    EXPECT_EQ(State(storagecmd::kMakeChanges), kChecked);
    EXPECT_EQ(State(storagecmd::kViewOnly), kEnabled);

    // The Security menu both ways.
    page->OnCommand(storagecmd::kViewOnly);
    EXPECT_EQ(State(storagecmd::kAddVirtualDisk), kEnabled);
    EXPECT_EQ(StatusText(), "View Only");
    EXPECT_EQ(State(storagecmd::kViewOnly), kChecked);
    EXPECT_EQ(State(storagecmd::kMakeChanges), kEnabled);
    page->OnCommand(storagecmd::kMakeChanges);
    EXPECT_EQ(State(storagecmd::kAddVirtualDisk), kEnabled);
    EXPECT_EQ(StatusText(), "Make Changes");
    EXPECT_EQ(State(storagecmd::kMakeChanges), kChecked);
    EXPECT_EQ(State(storagecmd::kViewOnly), kEnabled);
    page->OnCommand(storagecmd::kViewOnly);
}

/*
 * Stands between the storage window's form and the controller's object model: it fills the form
 * with virtual disks, devices and controller state, finds objects again by the label or name the
 * form has selected, and turns menu commands into changes on them. Objects are looked up afresh
 * for each request, not kept. The form must exist before the fillers run; form_ is the shared
 * state that most paths test, and it goes back to null when the form goes away. Operations that
 * run on after a command are handed to the page's watches, which later updates reach by object
 * name.
 */
#include "zqlink/applet/StorageViewController.h"

#include "platform/ui/AfxApp.h"
#include "platform/ui/AfxWindow.h"
#include "platform/win32/Module.h"
#include "zqlink/applet/AppletContext.h"
#include "zqlink/applet/AppletResources.h"
#include "zqlink/applet/ControllerNode.h"
#include "zqlink/applet/SheetPresenters.h"
#include "zqlink/applet/StorageCommandStatus.h"
#include "zqlink/applet/StorageFormView.h"
#include "zqlink/applet/StorageMenus.h"
#include "zqlink/applet/StoragePage.h"
#include "zqlink/applet/StoragePresenters.h"
#include "zqlink/applet/StorageViewText.h"
#include "zqlink/model/MOController.h"
#include "zqlink/model/MODriveGroup.h"
#include "zqlink/model/MOLogDrive.h"
#include "zqlink/model/MOPhyDevice.h"
#include "zqlink/model/MOStatus.h"

#include <algorithm>
#include <new>
#include <vector>

namespace {

// The numbers are the ones the command handlers below pass to Confirm and LoadZqlinkString, so a
// number changed here must change there too. The captions 8148 and 8149 are not in this table, and
// their callers carry a literal to fall back on.
const hd::win32::StringResource kStrings[] = {
    {8162, "The selected device is the only hot spare configured on this controller.  If you make it available, the "
           "controller will not be able to automatically rebuild redundant virtual disks in the event of a device "
           "failure.\n\nAre you sure that you want to make this device available?"},
    {8187, "Are you sure you want to make the selected device available?"},
    {8416, "All virtual disks associated with the selected device are redundant.  Making this device good will likely "
           "lead to data errors on the associated virtual disks, and you will have to restore your data from "
           "backup.\n\nInstead of making it good, you should reconstruct the selected device to attempt to recover "
           "your data.\n\nAre you sure you want to make the selected device good?"},
    {8417, "The selected device is a member of both redundant and non-redundant virtual disks.  Making this device "
           "good will likely result in data errors on all associated virtual disks, and you will have to restore all "
           "of your data from backup.\n\nInstead of making it good, you should reconstruct the selected device to "
           "attempt to recover the data on the redundant disks, and then restore your data to the non-redundant "
           "disks from backup.  \n\nAre you sure you want to make the selected device good?"},
    {8418, "All virtual disks associated with the selected device are non-redundant.  Making this device good will "
           "place all associated disks in a good state, however there will likely be data errors on all.\n\nAfter "
           "making the selected device good, you must restore your data from backup to all associated virtual disks "
           "to ensure the data is valid.\n\nAre you sure you want to make the selected device good?"},
    {8329, "The selected device may not be a suitable spare because its\ncapacity is smaller than at least one other "
           "device on this\ncontroller.  If a device fails and the portion of that device\nused by virtual disks is "
           "larger than the capacity of the spare,\nthe controller will be unable to replace the failed device "
           "via\nautomatic failover.\n\nAre you sure you want to make the selected device a spare?"},
    {8412, "Are you sure you want to make the selected device a spare?"},
    {8372, "Are you sure you want to start reconstructing the selected device?"},
    {8411, "The selected device is a member of both non-redundant and redundant virtual disks.  If the reconstruction "
           "is successful, all associated virtual disks will be placed in a good state, however the data on the "
           "non-redundant virtual disks will likely be invalid.\n\nOnce the reconstruction has completed "
           "successfully you must restore the data on the non-redundant virtual disks from backup to ensure that it "
           "is valid.\n\nAre you sure you want to start reconstructing the selected device?"},
    {8330, "The selected device is currently being reconstructed.  Failing this device will cause the reconstruction "
           "to fail, and all associated virtual disks will revert to their state prior to the start of the "
           "reconstruction.\n\nAre you sure you want to fail the selected device?"},
    {8415, "The selected device is write-only.  Are you sure you want to fail the selected device?"},
    {8322, "The selected device is a member of one or more non-redundant virtual disks, or redundant virtual disks "
           "running in degraded mode.  Failing this device will destroy all data on these virtual disks.\n\nAre you "
           "sure you want to fail the selected device?"},
    {8323, "The selected device is a member of one or more redundant virtual disks.  Failing this device will leave "
           "all associated virtual disks in degraded mode.\n\nAre you sure you want to fail the selected device?"},
    {8414, "Properties are not available for removed devices."},
    {8413, "If you stop reconstructing the selected device, all associated virtual disks will revert to their state "
           "prior to the start of the reconstruction.\n\nAre you sure you want to stop reconstructing the selected "
           "device?"},
    {8373, "This command will destroy all data on the selected virtual disk.\n\nAre you sure you want to initialize "
           "this virtual disk?"},
    {8376, "Warning:  The Parity Check with Repair operation assumes, in the event of a mismatch between data and its "
           "corresponding parity on the selected virtual disk, that the parity is incorrect.  The parity information "
           "will be adjusted to reflect the data.  If the data block is what is really damaged or incorrect, the "
           "parity will be adjusted to reflect incorrect information, and the correct data will be permanently "
           "lost.\n\nIf bad blocks are found by a parity check, the only way to ensure that your data is correct is "
           "to restore the data from a recent backup copy.  Bad blocks could indicate a problem with a physical "
           "device that is a member of the selected virtual disk.\n\nAre you sure you wish to proceed using the "
           "repair option?"},
    {8423, "Are you sure you want to stop the initialization of the selected virtual disk?"},
};
const hd::win32::StringTableRegistration g_registration("zqlink", kStrings);

// Device states and virtual disk states the commands test.
constexpr std::int32_t kDeviceFailed = 1;
// These are the model's state values, not picture indices: removed is 2 here but picture 6 in the
// device strip, and spare is 6 here but picture 8. A state therefore goes through DeviceStateImage
// before it is drawn.
constexpr std::int32_t kDeviceRemoved = 2;
constexpr std::int32_t kDeviceAvailable = 3;
constexpr std::int32_t kDeviceGood = 4;
constexpr std::int32_t kDeviceSpare = 6;
constexpr std::int32_t kDeviceRebuilding = 7;
constexpr std::int32_t kDeviceWriteOnly = 8;
// Virtual disks number their states separately from devices: 1 is reduced for a disk but failed
// for a device, so the two sets must not be mixed.
constexpr std::int32_t kDriveReduced = 1;

// RAID 0 (striped) and JBOD keep no redundancy.
bool IsRedundant(std::int32_t raidLevel) { return raidLevel != 0 && raidLevel != 7; }

// Copies the elements, so the facts built from a command list do not depend on how long the
// model's list lives.
std::vector<std::int32_t> Values(const FNValList<std::int32_t>& list)
{
    return std::vector<std::int32_t>(list.begin(), list.end());
}

// Turns the form's selection strings into the model's string type. Callers test the result with
// IsNull to learn that nothing is selected.
FNCString Text(const std::string& s) { return FNCString(s.c_str()); }

} // namespace

// Answers null when memory runs out, because the allocation does not throw; the caller has to test
// the result. The page must outlive the controller, which calls back into it for locks, watches
// and sheets.
std::unique_ptr<StorageViewController> StorageViewController::Create(HWND parent, StoragePage& page)
{
    return std::unique_ptr<StorageViewController>(new (std::nothrow) StorageViewController(parent, page));
}

// Makes no window. The form comes with Initialize, or with the first Show.
StorageViewController::StorageViewController(HWND parent, StoragePage& page) : page_(page), parent_(parent) {}

// form_ is cleared before the window is destroyed, so a FormDestroyed call made during the
// destruction finds no match and does not reach back into the page.
StorageViewController::~StorageViewController()
{
    if (StorageFormView* form = form_) {
        form_ = nullptr;
        form->DestroyWindow(); // the form deletes itself
    }
}

ControllerNode& StorageViewController::GetControllerNode() const { return page_.GetControllerNode(); }

CMOController* StorageViewController::GetController() const { return GetControllerNode().GetController(); }

// The property sheets opened below take this as their owner window, which is null while there is
// no form.
HWND StorageViewController::GetFormWindow() const { return form_ ? form_->m_hWnd : nullptr; }

// For a form that goes away other than through Close or the destructor. The comparison ignores a
// form that has already been let go or replaced, so a late call cannot clear a newer form or take
// down its sheets.
void StorageViewController::FormDestroyed(StorageFormView* form)
{
    if (form_ != form)
        return;
    form_ = nullptr;
    page_.DestroySheetPresenters();
}

// ------------------------------------------------------------ the form

bool StorageViewController::CreateForm()
{
    // A second call keeps the existing form, so Initialize may be repeated without making another
    // window.
    if (form_)
        return true;
    AppletContextLock lock;
    auto* form = new (std::nothrow) StorageFormView(parent_);
    if (!form)
        return false;
    // FromHandle may return a temporary wrapper that the framework discards at idle time, so it is
    // used for this one call and only the handle is kept in parent_.
    CWnd* parent = parent_ ? CWnd::FromHandle(parent_) : nullptr;
    // Until the window exists nothing else frees the form, so a failure deletes it here. After
    // success the form deletes itself with its window, and from then on DestroyWindow must be
    // used, not delete. form_ is set last, so it never points at a form without a window.
    if (!form->CreateForm(parent)) {
        delete form;
        return false;
    }
    form_ = form;
    return true;
}

// The fillers return quietly when form_ is null, so the form has to be created first. True means
// that the form exists, not that it shows anything: without a controller the disk and device
// fillers add nothing.
bool StorageViewController::Initialize()
{
    if (!CreateForm())
        return false;
    form_->Initialize(*this);
    FillVirtualDisks();
    FillDevices();
    FillController();
    return true;
}

// Creates and fills the form on first use. form_ is tested again because Initialize can fail; the
// page's mode text is updated in either case.
void StorageViewController::Show()
{
    if (!form_)
        Initialize();
    if (form_)
        form_->ShowForm();
    page_.UpdateModeText();
}

bool StorageViewController::IsFormReady() { return form_ && form_->IsReady(); }

void StorageViewController::PostFormUpdate(std::uint32_t code)
{
    // Called on the event thread: the page's record of the form window is the
    // one to read there (a message to a window that is gone is dropped).
    if (HWND window = page_.GetFormWindow())
        PostMessageA(window, WM_STORAGE_FORM_UPDATE, code, 0);
}

// The sheets go first, while the form window they were opened with still exists. Because form_ is
// null by the time the window is destroyed, FormDestroyed would not remove them. A later Show
// builds a new form.
void StorageViewController::Close()
{
    page_.DestroySheetPresenters();
    if (StorageFormView* form = form_) {
        form->HideForm();
        form_ = nullptr;
        form->DestroyWindow();
    }
}

// Applies the update at once on the calling thread, whereas PostFormUpdate only queues a message
// for the form's window.
void StorageViewController::RefreshForm()
{
    if (form_)
        form_->ApplyFormUpdate(10);
}

void StorageViewController::ToggleLegend()
{
    if (form_)
        form_->ToggleLegend();
}

void StorageViewController::PrintConfiguration(std::uintptr_t)
{
    if (form_)
        form_->PrintControllerConfiguration(GetController());
}

void StorageViewController::ClearConfiguration(std::uintptr_t)
{
    if (form_)
        form_->ClearControllerConfiguration(GetController());
}

void StorageViewController::SaveConfiguration(std::uintptr_t)
{
    if (form_)
        form_->SaveControllerConfiguration(GetController());
}

// The form's selection kind is used directly as the context number, so its values must stay equal
// to the storageview::kContext constants that ShowPropertiesForContext compares with.
void StorageViewController::ShowProperties()
{
    if (form_)
        ShowPropertiesForContext(static_cast<int>(form_->GetSelectionKind()));
}

// Reduces the answer to two values: 0 when RequestChangeRights returns 0, and 1 for whatever else
// it returns.
int StorageViewController::VerifyAgentAccess() { return GetControllerNode().RequestChangeRights() == 0 ? 0 : 1; }

// ------------------------------------------------------------ fillers

void StorageViewController::FillVirtualDisks()
{
    CMOController* controller = GetController();
    if (!form_ || !controller)
        return;
    MOStatusHandle status;
    CMOLogDriveList drives = controller->GetLogDrives(status);
    for (CMOLogDrive* drive : drives) {
        MOStatusHandle s;
        const FNCString name = drive->GetName(s);
        // State gives the row and RAID level the column of the picture strip, which is laid out as
        // row x 5 + column. A reduced mirrored disk, row 2 and column 1, is picture 2 x 5 + 1 =
        // 11.
        const int row = storageview::VirtualDiskStateImage(drive->GetState(s));
        const int column = storageview::RaidLevelImage(drive->GetRaidLevel(s));
        form_->SetVirtualDisk(row, name.Data(), column);
    }
}

void StorageViewController::FillDevices()
{
    CMOController* controller = GetController();
    if (!form_ || !controller)
        return;
    MOStatusHandle status;
    // Labels of the devices that already have a place, shared by both passes below through the
    // lambda's capture.
    std::vector<std::string> placed;
    auto place = [&](CMOPhyDevice* device) {
        MOStatusHandle s;
        const FNCString label = storageview::DeviceLabel(device);
        // A drive-group member that the controller lists too is placed once.
        if (std::find(placed.begin(), placed.end(), label.Data()) != placed.end())
            return;
        // The label is remembered only if PlaceDevice accepts the device, so one that was refused
        // is tried again when a drive group lists it too.
        if (form_->PlaceDevice(device->GetChannel(s), device->GetTarget(s),
                               storageview::DeviceStateImage(device->GetState(s)), label.Data()))
            placed.emplace_back(label.Data());
    };
    CMOPhyDeviceList devices = controller->GetPhyDevices(status);
    for (CMOPhyDevice* device : devices)
        place(device);
    // The second pass adds group members that the controller's own device list leaves out.
    CMODriveGroupList groups = controller->GetDriveGroups(status);
    for (CMODriveGroup* group : groups) {
        MOStatusHandle s;
        CMOPhyDeviceList members = group->GetPhyDevices(s);
        for (CMOPhyDevice* device : members)
            place(device);
    }
}

void StorageViewController::FillController()
{
    // There is no early return for a missing controller, unlike the other fillers: the name and
    // host come from the node, and ControllerImage has an answer for that case.
    if (!form_)
        return;
    FNCString host;
    {
        // The lock covers only the reading of the host; it is released before the form is called.
        AppletContextLock lock;
        host = GetControllerNode().GetHostId();
    }
    const FNCString name = GetControllerNode().GetControllerNameText();
    form_->SetIdentity(name.Data(), ControllerImage(), host.Data());
}

// ------------------------------------------------------------ lookups

CMOPhyDevice* StorageViewController::FindPhysicalDevice(const FNCString& label)
{
    // Finds a device by the label it is displayed under, searching the controller's list before
    // the drive groups, the same order as FillDevices, so the first match wins if a label occurs
    // twice. Answers null for a null label, no controller or no match. The object belongs to the
    // model and may be renewed after a change, so look it up again instead of keeping the pointer.
    CMOController* controller = GetController();
    if (label.IsNull() || !controller)
        return nullptr;
    MOStatusHandle status;
    CMOPhyDeviceList devices = controller->GetPhyDevices(status);
    for (CMOPhyDevice* device : devices)
        if (storageview::DeviceLabel(device) == label)
            return device;
    CMODriveGroupList groups = controller->GetDriveGroups(status);
    for (CMODriveGroup* group : groups) {
        MOStatusHandle s;
        CMOPhyDeviceList members = group->GetPhyDevices(s);
        for (CMOPhyDevice* device : members)
            if (storageview::DeviceLabel(device) == label)
                return device;
    }
    return nullptr;
}

// The counterpart for virtual disks, matched by name in the controller's one list; the first of
// several equal names wins. Callers must be ready for null, since a disk can disappear between
// selection and command.
CMOLogDrive* StorageViewController::FindLogicalDrive(const FNCString& name)
{
    CMOController* controller = GetController();
    if (name.IsNull() || !controller)
        return nullptr;
    MOStatusHandle status;
    CMOLogDriveList drives = controller->GetLogDrives(status);
    for (CMOLogDrive* drive : drives) {
        MOStatusHandle s;
        if (drive->GetName(s) == name)
            return drive;
    }
    return nullptr;
}

// The returned reference is to results_, which DevicesOfVirtualDisk fills as well. The next call
// of either method overwrites it, so a caller that needs the list for longer must copy it, as
// DeviceCommand does.
const FNCStringList& StorageViewController::VirtualDisksOfDevice(const FNCString& label)
{
    results_.Clear();
    CMOLogDriveList drives;
    GetControllerNode().ListDeviceVirtualDisks(FindPhysicalDevice(label), drives);
    for (CMOLogDrive* drive : drives) {
        MOStatusHandle s;
        const FNCString name = drive->GetName(s);
        // A disk that is reported twice for the device is listed once, in the position of its
        // first appearance.
        if (std::find(results_.begin(), results_.end(), name) == results_.end())
            results_.Append(name);
    }
    return results_;
}

// Reuses results_ like VirtualDisksOfDevice, so the lists of both cannot be held by reference at
// once. Duplicates are not removed here.
const FNCStringList& StorageViewController::DevicesOfVirtualDisk(const FNCString& name)
{
    results_.Clear();
    CMOPhyDeviceList devices;
    GetControllerNode().ListDevicesOfLogDrive(FindLogicalDrive(name), devices);
    for (CMOPhyDevice* device : devices)
        results_.Append(storageview::DeviceLabel(device));
    return results_;
}

FNCString StorageViewController::DeviceDescription(const FNCString& label)
{
    return storageview::DeviceDescription(FindPhysicalDevice(label));
}

FNCString StorageViewController::VirtualDiskDescription(const FNCString& name)
{
    bool running = false;
    FNCString line = storageview::VirtualDiskDescription(FindLogicalDrive(name), &running);
    // While an operation runs the line is refreshed every second.
    if (running && form_)
        form_->SetTimer(1, 1000, nullptr);
    return line;
}

FNCString StorageViewController::ControllerDescription() { return storageview::ControllerDescription(GetController()); }

// Gives the column half of a disk's picture; VirtualDiskImageByName gives the row half. Each has
// its own value for a disk that is no longer there.
int StorageViewController::RaidImageByName(const FNCString& name)
{
    CMOLogDrive* drive = FindLogicalDrive(name);
    if (!drive)
        return storageview::kMissingVirtualDiskColumn;
    MOStatusHandle s;
    return storageview::RaidLevelImage(drive->GetRaidLevel(s));
}

int StorageViewController::DeviceImageByLabel(const FNCString& label)
{
    CMOPhyDevice* device = FindPhysicalDevice(label);
    if (!device)
        return 0;
    MOStatusHandle s;
    return storageview::DeviceStateImage(device->GetState(s));
}

int StorageViewController::VirtualDiskImageByName(const FNCString& name)
{
    CMOLogDrive* drive = FindLogicalDrive(name);
    if (!drive)
        return storageview::kMissingVirtualDiskRow; // no picture for a drive that is gone
    MOStatusHandle s;
    return storageview::VirtualDiskStateImage(drive->GetState(s));
}

// A missing controller is reported the same way as a failed status read: the second argument is
// true, and the value passed with it is 0.
int StorageViewController::ControllerImage()
{
    CMOController* controller = GetController();
    if (!controller)
        return storageview::ControllerImageIndex(0, true);
    MOStatusHandle s;
    const std::uint32_t value = controller->GetStatusValue(s);
    return storageview::ControllerImageIndex(static_cast<std::int32_t>(value), s.HasError());
}

void StorageViewController::GetGridSize(std::int32_t& targets, std::int32_t& channels)
{
    // Both results are set before the first return, so without a controller the caller gets a grid
    // of 0 by 0 and not leftover values.
    targets = 0;
    channels = 0;
    CMOController* controller = GetController();
    if (!controller)
        return;
    MOStatusHandle s;
    targets = controller->GetTargetsPerChannel(s);
    channels = controller->GetChannelCount(s);
}

// Only a mode value of exactly 1 gives 1. Other values, and a missing controller, give 0.
int StorageViewController::GetControllerMode()
{
    CMOController* controller = GetController();
    if (!controller)
        return 0;
    MOStatusHandle s;
    return controller->GetModeValue(s) == 1 ? 1 : 0;
}

// ------------------------------------------------------------ command states

namespace {

// Takes a snapshot of what the status rules need, so those rules work on plain values and not on
// model objects. For a null device the facts are returned as constructed, with found not set here.
storageview::DeviceFacts FactsOf(CMOPhyDevice* device)
{
    storageview::DeviceFacts facts;
    if (!device)
        return facts;
    MOStatusHandle s;
    facts.found = true;
    facts.state = device->GetState(s);
    facts.allowed = Values(device->GetDeviceCommands(s));
    return facts;
}

// The overload for virtual disks, chosen by pointer type. It also records the parity check mode.
storageview::VirtualDiskFacts FactsOf(CMOLogDrive* drive)
{
    storageview::VirtualDiskFacts facts;
    if (!drive)
        return facts;
    MOStatusHandle s;
    facts.found = true;
    facts.state = drive->GetState(s);
    facts.parityMode = drive->GetParityCheckMode(s);
    facts.allowed = Values(drive->GetVirtualDiskCommands(s));
    return facts;
}

} // namespace

// Only the facts that belong to the asked context are collected; the other set stays as
// constructed. With no form both stay so, and PopupCommandStatus decides from the context, the
// command and the agent's state.
int StorageViewController::GetCommandStatus(int context, DWORD command)
{
    storageview::DeviceFacts device;
    storageview::VirtualDiskFacts disk;
    if (form_ && context == storageview::kContextDevice)
        device = FactsOf(FindPhysicalDevice(Text(form_->GetSelectedDevice())));
    if (form_ && context == storageview::kContextVirtualDisk)
        disk = FactsOf(FindLogicalDrive(Text(form_->GetSelectedVirtualDisk())));
    return storageview::PopupCommandStatus(context, command, device, disk, GetControllerNode().GetAgentValue(),
                                           GetControllerNode().AgentGone());
}

int StorageViewController::GetHostCommandStatus(DWORD command, char* buffer, std::size_t capacity, LONG* newCommand)
{
    // Set before anything else, so a caller reads -1, meaning no replacement command, unless one
    // is written below. The pointer may be null.
    if (newCommand)
        *newCommand = -1;
    // Without a form the context and legend fields keep their initial values, and formExists tells
    // the rules so.
    storageview::HostCommandContext where;
    where.formExists = form_ != nullptr;
    where.accessValue = GetControllerNode().GetAgentValue();
    where.changesEnabled = StoragePage::ChangesEnabled();
    where.agentGone = GetControllerNode().AgentGone();
    storageview::DeviceFacts device;
    storageview::VirtualDiskFacts disk;
    if (form_) {
        where.context = static_cast<int>(form_->GetSelectionKind());
        where.legendShown = form_->IsLegendVisible() != 0;
        if (where.context == storageview::kContextDevice)
            device = FactsOf(FindPhysicalDevice(Text(form_->GetSelectedDevice())));
        if (where.context == storageview::kContextVirtualDisk)
            disk = FactsOf(FindLogicalDrive(Text(form_->GetSelectedVirtualDisk())));
    }
    // The rules may answer that the menu item should change to another command. Then the page is
    // told first, the new text is copied and the new number reported. With -1 the caller's buffer
    // is left untouched, so its content means something only when a new command is reported.
    const storageview::HostCommandAnswer answer = storageview::HostCommandStatus(command, where, device, disk);
    if (answer.newCommand != -1) {
        page_.SwitchMenuCommand(static_cast<DWORD>(answer.newCommand));
        storageview::CopyCommandText(answer.text, buffer, capacity);
        if (newCommand)
            *newCommand = answer.newCommand;
    }
    return answer.status;
}

// ------------------------------------------------------------ properties

void StorageViewController::ShowPropertiesForContext(int context)
{
    if (!form_)
        return;
    // A device goes through OnDeviceCommand, so the test for removed devices applies here too and
    // a message replaces the sheet. This happens before the context lock below is taken.
    if (context == storageview::kContextDevice) {
        if (FindPhysicalDevice(Text(form_->GetSelectedDevice())))
            OnDeviceCommand(storagecmd::kDeviceProperties);
        return;
    }
    AppletContextLock lock;
    if (context == storageview::kContextVirtualDisk) {
        if (CMOLogDrive* drive = FindLogicalDrive(Text(form_->GetSelectedVirtualDisk())))
            VirtDiskObjectRef::Open(drive, &page_, GetFormWindow());
        return;
    }
    // Every context other than device and virtual disk ends here, so the controller's sheet is the
    // default.
    ControllerSheetListener::Open(&GetControllerNode(), &page_, GetFormWindow());
}

void StorageViewController::OnControllerCommand(DWORD command)
{
    // The controller menu has its own number for adding a virtual disk, which is translated to the
    // page's number before it is passed on.
    if (command == storagecmd::kControllerAddVirtualDisk) {
        page_.OnCommand(storagecmd::kAddVirtualDisk);
    } else if (command == storagecmd::kControllerProperties) {
        AppletContextLock lock;
        ControllerSheetListener::Open(&GetControllerNode(), &page_, GetFormWindow());
    }
}

// ------------------------------------------------------------ commands

int StorageViewController::Confirm(UINT textId, UINT flags, bool underContextLock)
{
    // On this path the lock is held only to load the text into a local copy, and is released
    // before the box opens, so it is not held while the user thinks.
    if (!underContextLock) {
        FNCString text;
        {
            AppletContextLock lock;
            text = LoadZqlinkString(textId);
        }
        return AfxMessageBox(text.Data(), flags);
    }
    // Here the lock stays held until the user answers. The loaded string is a temporary that lives
    // to the end of the full expression, so its Data pointer remains valid while the box is open.
    AppletContextLock lock;
    return AfxMessageBox(LoadZqlinkString(textId).Data(), flags);
}

// Turns the form's selection into a current device object. Without a form, a selection or a
// matching device the command is dropped without a message.
void StorageViewController::OnDeviceCommand(DWORD command)
{
    if (!form_)
        return;
    const FNCString label = Text(form_->GetSelectedDevice());
    if (label.IsNull())
        return;
    if (CMOPhyDevice* device = FindPhysicalDevice(label))
        DeviceCommand(command, device, label);
}

void StorageViewController::DeviceCommand(DWORD command, CMOPhyDevice* device, const FNCString& label)
{
    CMOController* controller = GetController();
    MOStatusHandle status;
    // The device's virtual disks.
    std::vector<CMOLogDrive*> disks;
    {
        // Copied, because VirtualDisksOfDevice returns the shared results_ list. Names that no
        // longer lead to a disk are skipped, so disks holds no null pointers.
        const FNCStringList names = VirtualDisksOfDevice(label);
        for (const FNCString& name : names)
            if (CMOLogDrive* drive = FindLogicalDrive(name))
                disks.push_back(drive);
    }
    // These three flags choose the warnings below. A device in one mirrored and one striped disk
    // sets both anyRedundant and anyPlain; a device in no disk leaves all three false.
    bool anyRedundant = false;
    bool anyPlain = false;
    bool anyReduced = false;
    for (CMOLogDrive* drive : disks) {
        MOStatusHandle s;
        (IsRedundant(drive->GetRaidLevel(s)) ? anyRedundant : anyPlain) = true;
        if (drive->GetState(s) == kDriveReduced)
            anyReduced = true;
    }
    // Read before any question is asked, so the cases below judge the state as it was when the
    // command arrived.
    const std::int32_t state = device->GetState(status);

    switch (command) {
    case storagecmd::kMakeAvailable: {
        int spares = 0;
        if (controller) {
            CMOPhyDeviceList devices = controller->GetPhyDevices(status);
            for (CMOPhyDevice* d : devices) {
                MOStatusHandle s;
                if (d->GetState(s) == kDeviceSpare)
                    ++spares;
            }
        }
        // Exactly one spare on the controller brings the stronger warning: with 1 the text is
        // 8162, with 0 or 2 it is 8187.
        const int answer = spares == 1 ? Confirm(8162, MB_YESNO | MB_ICONEXCLAMATION | MB_DEFBUTTON2)
                                       : Confirm(8187, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2);
        // The lock is requested only after Yes, because || stops at the first true operand. Once
        // acquired it must be released on every way out, so add no return between here and
        // ReleaseConfigLock.
        if (answer != IDYES || !page_.AcquireConfigLock(controller))
            return;
        device->SetState(kDeviceAvailable, status);
        page_.ReleaseConfigLock(controller);
        return;
    }
    case storagecmd::kMakeGood: {
        // A device that belongs to no virtual disk is changed without a question. Otherwise both
        // kinds of disk give text 8417, only redundant ones 8416 and only non-redundant ones 8418.
        if (anyRedundant || anyPlain) {
            const UINT text = anyRedundant && anyPlain ? 8417 : anyRedundant ? 8416 : 8418;
            if (Confirm(text, MB_YESNO | MB_ICONEXCLAMATION | MB_DEFBUTTON2) != IDYES)
                return;
        }
        device->SetState(kDeviceGood, status);
        return;
    }
    case storagecmd::kMakeSpare: {
        // Becomes true when some device is strictly larger than the candidate, so the candidate
        // itself never counts. A candidate of 1000 beside devices of 1000 and 2000 gives true and
        // text 8329; beside devices of 1000 only it gives false and text 8412. Drive groups are
        // searched only if the controller's own list had no larger device.
        bool larger = false;
        MOStatusHandle s;
        const std::uint32_t capacity = device->GetCapacity(s);
        if (controller) {
            CMOPhyDeviceList devices = controller->GetPhyDevices(s);
            for (CMOPhyDevice* d : devices)
                if (!larger && d->GetCapacity(s) > capacity)
                    larger = true;
            if (!larger) {
                CMODriveGroupList groups = controller->GetDriveGroups(s);
                for (CMODriveGroup* group : groups) {
                    CMOPhyDeviceList members = group->GetPhyDevices(s);
                    for (CMOPhyDevice* d : members)
                        if (!larger && d->GetCapacity(s) > capacity)
                            larger = true;
                }
            }
        }
        const int answer = larger ? Confirm(8329, MB_SYSTEMMODAL | MB_YESNO | MB_ICONEXCLAMATION | MB_DEFBUTTON2)
                                  : Confirm(8412, MB_YESNO | MB_ICONQUESTION);
        if (answer != IDYES || !page_.AcquireConfigLock(controller))
            return;
        device->SetState(kDeviceSpare, status);
        page_.ReleaseConfigLock(controller);
        return;
    }
    case storagecmd::kStartReconstruct: {
        // One non-redundant disk is enough for the longer warning, since its data has to be
        // restored even after a successful reconstruction.
        const int answer = anyPlain ? Confirm(8411, MB_YESNO | MB_ICONEXCLAMATION | MB_DEFBUTTON2)
                                    : Confirm(8372, MB_YESNO | MB_ICONQUESTION);
        if (answer != IDYES)
            return;
        // The name is taken first: the change notice that answers the change
        // may renew the controller's device objects meanwhile.
        MOStatusHandle ns;
        const FNCString name = device->GetName(ns);
        // A status of its own, so the test below reports on this change alone and not on the name
        // read before it.
        MOStatusHandle change;
        device->SetState(kDeviceRebuilding, change);
        if (change.HasError()) {
            // The presenter is created under the context lock but shown after its release. It may
            // be null, and the failure then passes without a dialog.
            std::unique_ptr<ReconstructFailedPresenter> dialog;
            {
                AppletContextLock lock;
                dialog = ReconstructFailedPresenter::Create(nullptr);
            }
            if (dialog)
                dialog->Show();
            return;
        }
        // Watches go by name, so a reconstruction whose name could not be read is started but not
        // followed.
        if (!ns.HasError())
            page_.Watches().AddRebuild(name);
        return;
    }
    case storagecmd::kMakeFailed: {
        UINT text = 0;
        UINT flags = MB_YESNO | MB_ICONEXCLAMATION | MB_DEFBUTTON2;
        // The device's own state comes before its disks: a reconstructing device gets 8330 and a
        // write-only one gets 8415, whatever disks it belongs to.
        if (state == kDeviceRebuilding) {
            text = 8330;
        } else if (state == kDeviceWriteOnly) {
            text = 8415;
            flags = MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2;
        } else {
            // The condition groups as (anyPlain || anyReduced). A device in a mirrored disk that
            // is already reduced gets 8322, data loss, while one in an intact mirrored disk gets
            // 8323, degraded mode.
            text = anyPlain || anyReduced ? 8322 : 8323;
        }
        if (Confirm(text, flags) != IDYES)
            return;
        device->SetState(kDeviceFailed, status);
        return;
    }
    case storagecmd::kDeviceProperties: {
        // The box has only an OK button, so its answer is ignored. No sheet is opened for a
        // removed device.
        if (state == kDeviceRemoved) {
            Confirm(8414, MB_OK | MB_ICONEXCLAMATION);
            return;
        }
        AppletContextLock lock;
        PhyDevObjectRef::Open(device, &page_, GetFormWindow());
        return;
    }
    case storagecmd::kStopReconstruct: {
        // Asked without the context lock.
        if (Confirm(8413, MB_YESNO | MB_ICONEXCLAMATION | MB_DEFBUTTON2, false) == IDNO)
            return;
        StoragePage::PumpMessages();
        // Shows the wait cursor until the end of this block, which spans the ControlRebuild call.
        CWaitCursor wait;
        device->ControlRebuild(status);
        return;
    }
    default: return;
    }
}

void StorageViewController::OnVirtualDiskCommand(DWORD command)
{
    const FNCString name = form_ ? Text(form_->GetSelectedVirtualDisk()) : FNCString("");
    if (name.IsNull()) {
        // Without a selected virtual disk only Add Virtual Disk has a meaning;
        // handing the others back to the page would come straight back here.
        if (command == storagecmd::kAddVirtualDisk)
            page_.OnCommand(command);
        return;
    }
    // Adding a disk does not concern the selected one, so the command goes to the page before any
    // lookup.
    if (command == storagecmd::kAddVirtualDisk) {
        page_.OnCommand(command);
        return;
    }
    if (CMOLogDrive* drive = FindLogicalDrive(name))
        VirtualDiskCommand(command, drive);
}

void StorageViewController::VirtualDiskCommand(DWORD command, CMOLogDrive* drive)
{
    MOStatusHandle status;
    MOStatusHandle ns;
    // Taken before an operation starts, because the watch that follows the operation is found by
    // this name.
    const FNCString name = drive->GetName(ns);
    // The watch is added before the operation starts, so an update that arrives while the start
    // call is still running already finds it. The token returned by AddWatch identifies this one
    // watch if it has to be taken back.
    auto startWatched = [&](std::uint32_t kind, std::uint8_t repair, auto start) {
        const std::uint32_t token = AddWatch(name, kind, repair);
        MOStatusHandle s;
        start(s);
        // A start that failed has nothing to follow.
        if (s.HasError())
            page_.Watches().Remove(token);
    };
    switch (command) {
    case storagecmd::kInitialize: {
        int answer = 0;
        {
            AppletContextLock lock;
            const FNCString text = LoadZqlinkString(8373);
            FNCString caption = LoadZqlinkString(8149);
            // The caption may be missing from the string table, so a literal stands in and the box
            // still has a title.
            if (caption.IsNull())
                caption = "Virtual Disk - Initialization";
            answer = MessageBoxA(nullptr, text.Data(), caption.Data(), MB_YESNO | MB_ICONEXCLAMATION | MB_DEFBUTTON2);
        }
        if (answer != IDYES)
            return;
        startWatched(WatchInitializeAsked, 1, [&](MOStatusHandle& s) { drive->StartInitialize(s); });
        return;
    }
    case storagecmd::kParityWithRepair: {
        FNCString text;
        // The braces end the lock before the box opens, whereas the initialization question above
        // is asked with the lock held. The strings are declared outside so that they outlive the
        // block.
        FNCString caption;
        {
            AppletContextLock lock;
            text = LoadZqlinkString(8376);
            caption = LoadZqlinkString(8148);
            if (caption.IsNull())
                caption = "Virtual Disk - Parity Check w/ Repair";
        }
        if (MessageBoxA(nullptr, text.Data(), caption.Data(), MB_SYSTEMMODAL | MB_OKCANCEL | MB_ICONEXCLAMATION) != IDOK)
            return;
        // The repair choice is given twice, to the watch and to the check itself, and the two must
        // agree: 1 and 1 here, 0 and 0 for the check without repair.
        startWatched(WatchParityAsked, 1, [&](MOStatusHandle& s) { drive->StartConsistencyCheck(1, s); });
        StoragePage::PumpMessages();
        return;
    }
    // Starts without a question: the warning in 8376 is about parity being rewritten by a repair.
    case storagecmd::kParityWithoutRepair:
        startWatched(WatchParityAsked, 0, [&](MOStatusHandle& s) { drive->StartConsistencyCheck(0, s); });
        return;
    case storagecmd::kVirtualDiskProperties: {
        AppletContextLock lock;
        VirtDiskObjectRef::Open(drive, &page_, GetFormWindow());
        return;
    }
    case storagecmd::kStopInitialize:
        if (Confirm(8423, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) != IDYES)
            return;
        drive->StopInitialize(status);
        return;
    case storagecmd::kStopParityWithRepair:
    case storagecmd::kStopParityWithoutRepair: drive->ControlRebuild(status); return;
    default: return;
    }
}

// The token returned is what Watches().Remove takes.
std::uint32_t StorageViewController::AddWatch(const FNCString& objectName, std::uint32_t kind, std::uint8_t repair)
{
    return page_.Watches().Add(objectName, kind, repair);
}

// ------------------------------------------------------------ watches

void StorageViewController::OnUpdate(const FNCString& objectName, std::uint32_t updateIndex)
{
    // Updates are matched to watches by object name; the token comes into play only in
    // OnWatchMessage.
    page_.Watches().OnUpdate(objectName, updateIndex);
}

// The arguments have the pointer-sized types of window message parameters. Tokens are 32-bit
// values from AddWatch, so narrowing one back loses nothing.
void StorageViewController::OnWatchMessage(std::uintptr_t token, std::intptr_t updateIndex)
{
    page_.OnWatchMessage(static_cast<std::uint32_t>(token), static_cast<std::uint32_t>(updateIndex));
}

// A free function, so code that holds only the view can raise a notice on its page; the page's own
// answer is returned.
bool ShowOperationNotice(StorageViewController& view, const OperationNotice& notice)
{
    return view.GetPage().ShowNotice(notice);
}

/*
 * Opens the property sheets of physical devices, virtual disks and controllers and keeps them
 * filled from the managed objects. The factories at the end create a presenter, whose constructor
 * opens its sheet and fills it; a later Refresh fills it again from current data. A sheet reports
 * back through OnSheetClosed, which for a virtual disk can also write the chosen cache mode to the
 * drive. A FillScope must be held while a sheet is opened or filled, and Fill needs an open sheet.
 */
#include "zqlink/dialogs/SheetPresenterImpl.h"

#include "zqlink/applet/AppletContext.h"
#include "zqlink/applet/ControllerNode.h"
#include "zqlink/applet/StoragePage.h"
#include "zqlink/dialogs/DialogSupport.h"
#include "zqlink/dialogs/PresenterRegistration.h"
#include "zqlink/dialogs/SheetFacts.h"
#include "zqlink/dialogs/SheetImages.h"
#include "zqlink/dialogs/SheetResources.h"
#include "zqlink/model/MOController.h"
#include "zqlink/model/MOLogDrive.h"
#include "zqlink/model/MOPhyDevice.h"

namespace {

// Each caption id is used twice: the sheet is constructed with it, and Title puts the object's
// name behind its string.
constexpr UINT IDS_PHYDEV_CAPTION = 8192;
constexpr UINT IDS_VIRTDISK_CAPTION = 8204;
constexpr UINT IDS_CONTROLLER_CAPTION = 8246;

// The sheet's title: its caption string, a blank and the object's name.
CString Title(UINT captionId, const FNCString& name)
{
    return CString(SheetText(captionId, "Properties").Data()) + " " + name.Data();
}

// The applet context lock with the library's resources current (and the
// sheets' resources registered).
class FillScope {
public:
    // The member is constructed before this body runs, so the registration already happens inside
    // the resource scope. The scope ends with the FillScope object, which therefore has to be a
    // named local and not a temporary.
    FillScope() { RegisterSheetResources(); }

private:
    DialogResourceScope resources_;
};

// A constructor cannot return a failure, so a presenter whose sheet did not open is recognised
// here and destroyed. Callers of the factories get either a presenter with an open sheet or null.
template <class Presenter>
std::unique_ptr<Presenter> OpenOrNull(std::unique_ptr<Presenter> presenter)
{
    if (presenter && !presenter->IsOpen())
        presenter.reset();
    return presenter;
}

} // namespace

// ------------------------------------------------------------ physical device

PhyDevSheetPresenter::PhyDevSheetPresenter(CMOPhyDevice* device, StoragePage& page, HWND parent)
    : SheetPresenterBody(device, &page)
{
    FillScope scope;
    // On failure the constructor simply returns and leaves the presenter without an open sheet;
    // OpenOrNull then discards it. Fill must not run in that case, because it dereferences sheet_.
    if (!OpenSheet(std::make_unique<PhyDevPropSheet>(IDS_PHYDEV_CAPTION, this, CWnd::FromHandle(parent), 0), parent))
        return;
    Fill(device);
}

void PhyDevSheetPresenter::Refresh()
{
    if (IsRetired())
        return;
    // The device is looked up again on each refresh instead of keeping the constructor's pointer,
    // since the object may have gone in the meantime. A sheet without its object is closed, not
    // left with old values.
    CMOPhyDevice* device = FindObject();
    if (!device) {
        CloseGone();
        return;
    }
    FillScope scope;
    Fill(device);
}

void PhyDevSheetPresenter::OnSheetClosed(bool closing, bool)
{
    // A report with closing false leaves the presenter registered, so the sheet goes on being
    // refreshed.
    if (closing)
        Unregister();
}

void PhyDevSheetPresenter::Fill(CMOPhyDevice* device)
{
    PhyDevPropSheet& sheet = *sheet_;
    ControllerNode& node = GetPage()->GetControllerNode();
    MOStatusHandle status;
    const FNCString name = device->GetName(status);
    sheet.SetTitle(Title(IDS_PHYDEV_CAPTION, name));
    sheet.SetName(name);
    sheet.SetHardErrors(device->GetHardErrorCount(status));
    sheet.SetMiscErrors(device->GetMiscErrorCount(status));
    sheet.SetParityErrors(device->GetParityErrorCount(status));
    sheet.SetSoftErrors(device->GetSoftErrorCount(status));
    sheet.SetSystemName(node.GetSystemName());
    // The node may have no controller; the sheet then shows an empty controller name and the rest
    // is still filled.
    CMOController* controller = node.GetController();
    sheet.SetControllerName(controller ? controller->GetName(status) : FNCString());
    sheet.SetChannel(device->GetChannel(status));
    sheet.SetTargetId(device->GetTarget(status));
    sheet.SetLun();
    // Read once, so that icon and text describe the same state even if the device changes during
    // the fill.
    const std::int32_t state = device->GetState(status);
    sheet.SetIcon(sheetimages::PhysicalDeviceStateIcon(state));
    sheet.SetState(ControllerNode::DeviceStateText(state));
    sheet.SetRevision(device->GetProductRevision(status));
    sheet.SetProductId(device->GetProductId(status));
    const std::uint32_t sectorSize = device->GetSectorSize(status);
    sheet.SetBytesPerSector(sectorSize);
    // Both factors become double before the multiplication, so the product cannot overflow an
    // integer. For example, 512 bytes times 8388608 blocks is 4294967296 bytes, one more than 32
    // bits hold, and is shown as 4096 MB.
    const double bytes = static_cast<double>(sectorSize) * static_cast<double>(device->GetCapacity(status));
    sheet.SetCapacity(bytes, bytes / 1048576.0);
    sheet.SetDeviceType(device->GetDeviceType(status));
    sheet.SetRemovable(device->IsRemovableMedium(status));
    sheet.SetAnsiVersion(device->GetAnsiVersion(status));
    sheet.SetVendorId(device->GetVendorId(status));

    // Rows are added one by one below, so the old ones must go first or each refresh would repeat
    // them.
    sheet.ClearMembership();
    CMOLogDriveList drives;
    node.ListDeviceVirtualDisks(device, drives);
    for (CMOLogDrive* drive : drives) {
        MOStatusHandle s;
        const std::int32_t driveState = drive->GetState(s);
        // The size is counted in sectors, so it needs the sector size of the drive's first member,
        // or 512 where none is found. A size of 2097152 at 512 bytes gives 1024 MB.
        const double mb =
            static_cast<double>(drive->GetSize(s)) * static_cast<double>(FirstMemberSectorSize(drive)) / 1048576.0;
        sheet.AddMembershipRow(drive->GetName(s), ControllerNode::VirtualDiskStateText(driveState),
                               ControllerNode::RaidLevelText(drive->GetRaidLevel(s)), mb,
                               sheetimages::VirtualDiskStateImage(driveState));
    }
    sheet.SetMembershipText();

    sheet.SetRelativeAddressing(device->HasRelativeAddressing(status));
    sheet.SetWide32(device->HasWide32Transfer(status));
    sheet.SetWide16(device->HasWide16Transfer(status));
    sheet.SetSyncTransfer(device->HasSynchronousTransfer(status));
    sheet.SetLinkedCommands(device->HasLinkedCommands(status));
    sheet.SetTaggedQueuing(device->HasTaggedQueuing(status));
    sheet.SetSoftReset(device->HasSoftReset(status));
    // Comes last, when the values the page controls show have all been set.
    sheet.RefreshPageControls();
}

// ------------------------------------------------------------ virtual disk

VirtDiskSheetPresenter::VirtDiskSheetPresenter(CMOLogDrive* drive, StoragePage& page, HWND parent)
    : SheetPresenterBody(drive, &page)
{
    FillScope scope;
    if (!OpenSheet(std::make_unique<VirtDiskPropSheet>(IDS_VIRTDISK_CAPTION, this, CWnd::FromHandle(parent), 0),
                   parent))
        return;
    Fill(drive);
}

void VirtDiskSheetPresenter::Refresh()
{
    if (IsRetired())
        return;
    // As with the device sheet, the drive is looked up anew and the sheet closes when it has gone.
    CMOLogDrive* drive = FindObject();
    if (!drive) {
        CloseGone();
        return;
    }
    FillScope scope;
    Fill(drive);
}

// The light form of Refresh: it updates only the state text and progress, and leaves the icon, the
// members and the cache choice alone. A drive that has gone is ignored here; closing the sheet is
// left to Refresh.
void VirtDiskSheetPresenter::RefreshState()
{
    if (IsRetired())
        return;
    CMOLogDrive* drive = FindObject();
    if (!drive)
        return;
    FillScope scope;
    FillState(drive);
}

void VirtDiskSheetPresenter::ShowSettingsPage()
{
    if (sheet_)
        sheet_->ShowSettingsPage();
}

void VirtDiskSheetPresenter::Fill(CMOLogDrive* drive)
{
    VirtDiskPropSheet& sheet = *sheet_;
    ControllerNode& node = GetPage()->GetControllerNode();
    MOStatusHandle status;
    const FNCString name = drive->GetName(status);
    sheet.SetTitle(Title(IDS_VIRTDISK_CAPTION, name));
    sheet.SetName(name);
    sheet.SetSystemName(node.GetSystemName());
    CMOController* controller = node.GetController();
    sheet.SetControllerName(controller ? controller->GetName(status) : FNCString());
    FillState(drive);
    const std::int32_t state = drive->GetState(status);
    const std::int32_t raid = drive->GetRaidLevel(status);
    // The picture depends on both values: state 3 selects the row starting at 5 and RAID code 5
    // adds column 3, which gives icon 8.
    sheet.SetIcon(sheetimages::VirtualDiskIcon(state, raid));
    sheet.SetRaidLevel(raid);
    sheet.SetStripSize(controller ? controller->GetStripeSize(status) : 0);
    const std::int32_t initialized = drive->GetInitStatus(status);
    sheet.SetInitializedText(initialized);
    sheet.SetInitializedIcon(initialized);

    sheet.ClearMembers();
    CMOPhyDeviceList devices;
    // The test for an empty list protects First below. Without members the list stays cleared and
    // the capacity is not set in this pass.
    if (node.ListDevicesOfLogDrive(drive, devices) && !devices.IsEmpty()) {
        MOStatusHandle s;
        // The drive's size is in sectors, and the first listed member supplies the sector size for
        // the whole drive. The rows below use each device's own sector size.
        const double bytes =
            static_cast<double>(drive->GetSize(s)) * static_cast<double>(devices.First()->GetSectorSize(s));
        sheet.SetCapacity(bytes, bytes / 1048576.0);
        for (CMOPhyDevice* device : devices) {
            MOStatusHandle ds;
            const std::int32_t deviceState = device->GetState(ds);
            const double mb = static_cast<double>(device->GetSectorSize(ds)) *
                              static_cast<double>(device->GetCapacity(ds)) / 1048576.0;
            sheet.AddMemberRow(device->GetName(ds), ControllerNode::DeviceStateText(deviceState),
                               device->GetChannel(ds), device->GetTarget(ds), mb,
                               sheetimages::PhysicalDeviceStateImage(deviceState));
        }
    }
    sheet.SetMemberCaption();

    // Only the state word 1 disables the cache choice. Write mode 2 shows as write back, and each
    // other mode shows as not write back.
    const bool enabled = GetPage()->GetNodeStateWord() != 1;
    // A choice the user has not applied yet survives the refresh.
    const bool writeBack = sheet.IsApplyEnabled() ? sheet.GetWriteBackCache() : drive->GetWriteMode(status) == 2;
    sheet.SetWriteBackCache(writeBack, enabled);
    sheet.RefreshPageControls();
}

void VirtDiskSheetPresenter::FillState(CMOLogDrive* drive)
{
    MOStatusHandle status;
    const std::int32_t state = drive->GetState(status);
    const FNCString text = ControllerNode::VirtualDiskStateText(state);
    std::uint8_t percent = 0;
    // States 3, 4 and 5 each have a progress reading of their own; all others show the text alone
    // and return before the percentage is used.
    switch (state) {
    case 3: percent = drive->GetRebuildProgress(status); break;
    case 4: percent = drive->GetParityCheckProgress(status); break;
    case 5: percent = drive->GetInitializeProgress(status); break;
    default: sheet_->SetState(text); return;
    }
    // A reading of 255 is shown as 100, and other values pass unchanged: state 3 with a reading of
    // 40 shows 40.
    sheet_->SetStateProgress(text, percent == 255 ? 100 : percent);
}

void VirtDiskSheetPresenter::OnSheetClosed(bool closing, bool save)
{
    // The two flags are independent: a save without closing writes the mode and keeps the
    // presenter registered. When both are set the write comes first, since it still needs the
    // drive and the sheet.
    if (save)
        WriteCacheMode();
    if (closing)
        Unregister();
}

void VirtDiskSheetPresenter::WriteCacheMode()
{
    if (IsRetired())
        return; // its page has ended: there is nothing to write to
    CMOLogDrive* drive = FindObject();
    if (!drive || !sheet_)
        return;
    MOStatusHandle read;
    const std::int32_t current = drive->GetWriteMode(read);
    // Only modes 2 and 3 are exchanged for one another. If the read failed or the drive is in some
    // other mode, nothing is written, so the sheet's two-way choice cannot replace a mode it does
    // not represent.
    if (read.HasError() || (current != 2 && current != 3))
        return;
    const std::int32_t wanted = sheet_->GetWriteBackCache() ? 2 : 3;
    // An unchanged choice sends no command to the drive.
    if (wanted == current)
        return;
    MOStatusHandle write;
    drive->SetWriteMode(static_cast<std::uint32_t>(wanted), write);
    if (!write.HasError())
        return;
    // The change was refused: say why, under the sheet's title, and show the
    // mode the drive still has.
    SheetOwnerUse use(this);
    FillScope scope;
    CString title;
    sheet_->GetWindowText(title);
    // The status may hold no object even though it reports an error; the message text is then
    // empty.
    const FNCString message = write.Get() ? write.Get()->GetMessage() : FNCString();
    // The message box runs a message loop of its own, so other calls can reach this presenter
    // before it returns. The SheetOwnerUse above stays in scope across it and across the sheet
    // calls that follow.
    sheet_->MessageBox(message.Data(), title, MB_OK | MB_ICONSTOP);
    sheet_->SetWriteBackCache(current == 2, true);
    sheet_->RefreshPageControls();
}

// ------------------------------------------------------------ controller

ControllerSheetPresenter::ControllerSheetPresenter(ControllerNode& node, StoragePage& page, HWND parent)
    : SheetPresenterBody(&page), node_(node)
{
    // The node is held by reference and not owned, so it must outlive the presenter. It is bound
    // before this body runs, because Fill reads it.
    FillScope scope;
    if (!OpenSheet(std::make_unique<ControllerPropSheet>(IDS_CONTROLLER_CAPTION, this, CWnd::FromHandle(parent), 0),
                   parent))
        return;
    Fill();
}

void ControllerSheetPresenter::Refresh()
{
    if (IsRetired())
        return;
    // There is no object to look up here: Fill asks the node for its current controller each time.
    FillScope scope;
    Fill();
}

void ControllerSheetPresenter::OnSheetClosed(bool closing, bool)
{
    if (closing)
        Unregister();
}

void ControllerSheetPresenter::Fill()
{
    ControllerPropSheet& sheet = *sheet_;
    CMOController* controller = node_.GetController();
    // Without a controller the sheet stays open with what it already shows, unlike the device and
    // drive sheets, which close when their object has gone.
    if (!controller)
        return;
    MOStatusHandle status;
    const FNCString name = controller->GetName(status);
    sheet.SetTitle(Title(IDS_CONTROLLER_CAPTION, name));
    sheet.SetName(name);
    sheet.SetControllerType(controller->GetProductId(status));
    sheet.SetBusType(controller->GetBusType(status));
    // Read once and used both as the displayed count and as the limit of the channel loop below,
    // so the two agree.
    const std::uint8_t channels = controller->GetChannelCount(status);
    sheet.SetChannelCount(channels);
    sheet.SetSystemName(node_.GetSystemName());
    sheet.SetStripSize(controller->GetStripeSize(status));
    sheet.SetCacheSize(controller->GetMemorySize(status));
    sheet.SetCacheType(controller->GetCacheType(status));
    sheet.SetActiveNegation(controller->GetActiveNegation(status));
    sheet.SetVendorId(controller->GetVendorId(status));
    sheet.SetFirmwareRevision(controller->GetFirmwareRevision(status));
    sheet.SetIcon();

    // The details are emptied, tied to the controller and refreshed before the counts are entered.
    sheet.ClearDetails();
    sheet.SetDetailsController(controller);
    sheet.RefreshDetails();
    MOStatusHandle listStatus;
    const int virtualDisks = static_cast<int>(controller->GetLogDrives(listStatus).Entries());
    CMOPhyDeviceList devices;
    // Only the returned count is used; the list is there because the call needs somewhere to put
    // the devices.
    const int deviceCount = static_cast<int>(ControllerNode::ListDevicesByTargetChannel(controller, devices));
    sheet.SetDetailsCounts(virtualDisks, deviceCount);

    sheet.SetSpinUpText(controller->GetStartupMode(status), controller->GetDeviceSpinUp(status),
                        controller->GetSpinInterval(status));
    sheet.SetSettingsStripSize(controller->GetStripeSize(status));
    // Channels are numbered from 0, so a count of 3 fills channels 0, 1 and 2. The D value
    // supplies the command tagging and the C value the transfer rate, which the getters' names do
    // not show.
    for (std::uint32_t c = 0; c < channels; ++c) {
        sheet.SetCommandTagging(c, controller->GetChannelValueD(c, status));
        sheet.SetTransferRate(c, controller->GetChannelValueC(c, status));
    }
    sheet.SetRebuildRate(controller->GetRebuildRate(status));
    sheet.RefreshPageControls();
}

// ------------------------------------------------------------ the factories

namespace {

// These constants register their factories while the program's static objects are being
// constructed, so nothing here calls them by name. The page is tested before it is dereferenced;
// the parent window is passed on untested.
const PresenterRegistration<PhyDevObjectRef> g_phyDevSheets(
    [](CMOPhyDevice* device, StoragePage* page, HWND parent) -> std::unique_ptr<PhyDevObjectRef> {
        if (!device || !page)
            return nullptr;
        return OpenOrNull(std::make_unique<PhyDevSheetPresenter>(device, *page, parent));
    });

// The presenter is returned as the base type the registration names, so callers do not depend on
// the class defined for this sheet.
const PresenterRegistration<VirtDiskObjectRef> g_virtDiskSheets(
    [](CMOLogDrive* drive, StoragePage* page, HWND parent) -> std::unique_ptr<VirtDiskObjectRef> {
        if (!drive || !page)
            return nullptr;
        return OpenOrNull(std::make_unique<VirtDiskSheetPresenter>(drive, *page, parent));
    });

// Here the object is the controller's node, not the managed controller. A node that has no
// controller yet still gets a sheet, which a later Refresh can fill.
const PresenterRegistration<ControllerSheetListener> g_controllerSheets(
    [](ControllerNode* node, StoragePage* page, HWND parent) -> std::unique_ptr<ControllerSheetListener> {
        if (!node || !page)
            return nullptr;
        return OpenOrNull(std::make_unique<ControllerSheetPresenter>(*node, *page, parent));
    });

} // namespace

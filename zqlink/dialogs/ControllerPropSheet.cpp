/*
 * Fills the three pages of a controller's property sheet. The sheet's setters turn raw codes and
 * numbers into display texts and hand them to SetValue on the General or Settings page. The
 * Details page works differently: it keeps a controller pointer and rebuilds its single list from
 * it, either as virtual disks or as devices, under the applet context lock. Setting the controller
 * reads nothing by itself, so SetDetailsController has to come before RefreshDetails for the new
 * controller's rows to appear.
 */
#include "zqlink/dialogs/ControllerPropSheet.h"

#include "zqlink/applet/AppletContext.h"
#include "zqlink/applet/ControllerNode.h"
#include "zqlink/dialogs/SheetFacts.h"
#include "zqlink/dialogs/SheetImages.h"
#include "zqlink/dialogs/SheetResources.h"
#include "zqlink/model/MOController.h"
#include "zqlink/model/MOLogDrive.h"
#include "zqlink/model/MOPhyDevice.h"

using namespace sheetres;
using namespace sheettext;

namespace {

// Both tables are indexed by channel, 0 to 2. The setters that use them turn away larger channels
// first.
const int kTaggingControls[] = {IDC_CTL_TAG0, IDC_CTL_TAG1, IDC_CTL_TAG2};
const int kRateControls[] = {IDC_CTL_RATE0, IDC_CTL_RATE1, IDC_CTL_RATE2};
// The Settings page's labels are texts of its template.
const int kSettingsValues[] = {IDC_CTL_REBUILD_RATE, IDC_CTL_SET_STRIPE, IDC_CTL_STARTUP, IDC_CTL_TAG0, IDC_CTL_TAG1,
                               IDC_CTL_TAG2,         IDC_CTL_RATE0,      IDC_CTL_RATE1,   IDC_CTL_RATE2};

} // namespace

// ------------------------------------------------------------ pages

CVWControllerDetailsPropDlg::CVWControllerDetailsPropDlg() : CPropertyPage(IDD_CTL_DETAILS)
{
    MapNotify(IDC_CTL_VIEW_DISKS, BN_CLICKED, [this](NMHDR*, LRESULT*) { OnViewVirtualDisks(); });
    MapNotify(IDC_CTL_VIEW_DEVICES, BN_CLICKED, [this](NMHDR*, LRESULT*) { OnViewDevices(); });
}

BOOL CVWControllerDetailsPropDlg::OnInitDialog()
{
    // The columns, the radio buttons and showVirtualDisks must all start in the same view, because
    // the click handlers go by the flag alone. The controller is not read here; Attach only shows
    // rows the list already holds.
    list.SetColumns({{8139, "Name"}, {8140, "State"}, {8141, "RAID Level"}, {8167, "Capacity"}});
    list.Attach(this, IDC_CTL_DETAILS_LIST, sheetimages::VirtualDiskStateImageList());
    if (CWnd* control = GetDlgItem(IDC_CTL_DETAILS_LIST))
        control->ShowWindow(SW_SHOW);
    CheckDlgButton(IDC_CTL_VIEW_DISKS, 1);
    CheckDlgButton(IDC_CTL_VIEW_DEVICES, 0);
    showVirtualDisks = true;
    return CPropertyPage::OnInitDialog();
}

void CVWControllerDetailsPropDlg::OnViewVirtualDisks()
{
    // A click on the view that is already up is dropped, so it does not read the controller again.
    // Refresh is the way to force that.
    if (showVirtualDisks)
        return;
    ShowVirtualDisks();
    showVirtualDisks = true;
}

void CVWControllerDetailsPropDlg::OnViewDevices()
{
    if (!showVirtualDisks)
        return;
    ShowDevices();
    showVirtualDisks = false;
}

// Leaves showVirtualDisks as it is, so a refresh keeps the view the user chose.
void CVWControllerDetailsPropDlg::Refresh()
{
    if (showVirtualDisks)
        ShowVirtualDisks();
    else
        ShowDevices();
}

void CVWControllerDetailsPropDlg::ShowVirtualDisks()
{
    // Held for the whole rebuild, so that the drive pointers and the reads through them fall under
    // one hold of the lock.
    AppletContextLock lock;
    // Cleared before Attach, because Attach renders the rows the list still holds and would insert
    // the old view's rows again. The columns are then replaced before the first new row is added.
    list.Clear();
    list.Attach(this, IDC_CTL_DETAILS_LIST, sheetimages::VirtualDiskStateImageList());
    list.SetColumns({{8139, "Name"}, {8140, "State"}, {8141, "RAID Level"}, {8167, "Capacity"}});
    if (controller) {
        MOStatusHandle status;
        CMOLogDriveList drives = controller->GetLogDrives(status);
        for (CMOLogDrive* drive : drives) {
            MOStatusHandle s;
            const std::int32_t state = drive->GetState(s);
            // Size times sector size gives bytes, and 1048576 bytes make one MB: 2097152 sectors
            // of 512 bytes give 1024. Both factors become double before the product, so it cannot
            // overflow an integer type.
            const double mb =
                static_cast<double>(drive->GetSize(s)) * static_cast<double>(FirstMemberSectorSize(drive)) / 1048576.0;
            AddVirtualDiskRow(drive->GetName(s), ControllerNode::VirtualDiskStateText(state),
                              ControllerNode::RaidLevelText(drive->GetRaidLevel(s)), mb,
                              sheetimages::VirtualDiskStateImage(state));
        }
    }
    // Taken after the loop, so the caption counts the rows just added. Only this view's caption is
    // renewed; the other radio keeps its last count.
    SetRadioCaption(IDC_CTL_VIEW_DISKS, 22145, "View &virtual disks (%d):", list.Count());
}

void CVWControllerDetailsPropDlg::ShowDevices()
{
    AppletContextLock lock;
    // The same order as in ShowVirtualDisks: old rows out, then the device pictures, then the
    // device columns, then the rows.
    list.Clear();
    list.Attach(this, IDC_CTL_DETAILS_LIST, sheetimages::PhysicalDeviceStateImageList());
    list.SetColumns({{9524, "Name"},
                     {8154, "State"},
                     {8151, "Channel"},
                     {22144, "Target ID"},
                     {8153, "Capacity"},
                     {8170, "Vendor ID"},
                     {8171, "Product ID"}});
    if (controller) {
        CMOPhyDeviceList devices;
        ControllerNode::ListDevicesByTargetChannel(controller, devices);
        for (CMOPhyDevice* device : devices) {
            MOStatusHandle s;
            const std::int32_t state = device->GetState(s);
            // Bytes per sector times sectors, again multiplied as double. A capacity of 0 stays
            // exactly 0 here, which AddDeviceRow relies on to show it as not available.
            const double mb = static_cast<double>(device->GetSectorSize(s)) *
                              static_cast<double>(device->GetCapacity(s)) / 1048576.0;
            AddDeviceRow(device->GetName(s), ControllerNode::DeviceStateText(state), device->GetChannel(s),
                         device->GetTarget(s), mb, device->GetVendorId(s), device->GetProductId(s),
                         sheetimages::PhysicalDeviceStateImage(state));
        }
    }
    SetRadioCaption(IDC_CTL_VIEW_DEVICES, 22146, "View &devices (%d):", list.Count());
}

void CVWControllerDetailsPropDlg::AddVirtualDiskRow(const FNCString& name, const FNCString& state,
                                                    const FNCString& raid, double mb, int image)
{
    // The texts must follow the column order set in ShowVirtualDisks. A size of 0 is shown as a
    // figure here, unlike in the device rows.
    list.AddRow({{name.Data(), state.Data(), raid.Data(), sheettext::Megabytes(mb).str()}, image});
}

void CVWControllerDetailsPropDlg::AddDeviceRow(const FNCString& name, const FNCString& state, std::uint32_t channel,
                                               std::uint32_t target, double mb, const FNCString& vendor,
                                               const FNCString& product, int image)
{
    // Seven texts for the seven columns of ShowDevices, in the same order. Only the low byte of
    // channel and target is shown, so 0x102 appears as 2.
    list.AddRow({{name.Data(), state.Data(), Number(channel & 0xFFu).str(), Number(target & 0xFFu).str(),
                  sheettext::MegabytesOrNotAvailable(mb).str(), OrNotAvailable(vendor).str(),
                  OrNotAvailable(product).str()},
                 image});
}

// Does nothing while the page has no window, and the text is not kept for later. The format needs
// exactly one %d, which count fills.
void CVWControllerDetailsPropDlg::SetRadioCaption(int radio, UINT format, const char* builtIn, int count)
{
    if (m_hWnd)
        SetDlgItemText(radio, Format(format, builtIn, count));
}

// The empty row list means that this page sets no label texts. The listed value controls start
// with empty texts and take part in the data exchange.
CVWControllerParamZuridPropDlg::CVWControllerParamZuridPropDlg()
    : CVWTextPropPage(IDD_CTL_SETTINGS, {}, kSettingsValues)
{
}

// ------------------------------------------------------------ the sheet

ControllerPropSheet::ControllerPropSheet(UINT captionId, SheetObjectRef* owner, CWnd* parent, UINT startPage)
    : CVWModelessPropSheet(captionId, owner, parent, startPage),
      general_(std::make_unique<CVWControllerGeneralPropDlg>()),
      details_(std::make_unique<CVWControllerDetailsPropDlg>()),
      settings_(std::make_unique<CVWControllerParamZuridPropDlg>())
{
    // The flag is read when the sheet's window is created, so it has to be set by then.
    m_psh.dwFlags |= PSH_NOAPPLYNOW;
    // The order here is the order of the tabs: General, Details, Settings. The sheet gets plain
    // pointers and the unique_ptr members stay the owners.
    AddPages({general_.get(), details_.get(), settings_.get()});
}

// The pages are members and die before the base class destructor runs, so they must be taken out
// of the sheet here, while they still exist.
ControllerPropSheet::~ControllerPropSheet() { ReleasePages(); }

BOOL ControllerPropSheet::OnInitDialog()
{
    // General comes last because the page activated last stays in front, whatever start page was
    // given. The 2 leaves OK and Help on show.
    MakePageWindows(2, {details_.get(), settings_.get(), general_.get()});
    EnableApply(false);
    return TRUE;
}

DWORD ControllerPropSheet::GetHelpContext(UINT controlId)
{
    // The base class asks with ID_HELP for help on the sheet as a whole, which ends in the default
    // case.
    switch (controlId) {
    case IDOK: return 9452;
    case IDCANCEL: return 9453;
    case ID_APPLY_NOW: return 35812;
    default: return 9454;
    }
}

void ControllerPropSheet::SetName(const FNCString& text) { general_->SetValue(IDC_CTL_NAME, OrNotAvailable(text)); }
void ControllerPropSheet::SetControllerType(const FNCString& text)
{
    general_->SetValue(IDC_CTL_TYPE, OrNotAvailable(text));
}

void ControllerPropSheet::SetBusType(std::uint32_t code)
{
    CString text;
    switch (code) {
    case 0: text = Format(8198, "PCI"); break;
    case 1: text = Format(8199, "EISA"); break;
    case 2: text = Format(8202, "ISA"); break;
    default: text = Format(8201, "Unknown Bus Type"); break;
    }
    general_->SetValue(IDC_CTL_BUS, text);
}

void ControllerPropSheet::SetChannelCount(std::uint32_t n)
{
    // A count of 0 is taken as unknown, not as a controller without channels.
    general_->SetValue(IDC_CTL_CHANNELS, n == 0 ? NotAvailable() : Number(n));
}

void ControllerPropSheet::SetSystemName(const FNCString& text)
{
    general_->SetValue(IDC_CTL_SYSTEM, OrNotAvailable(text));
}

void ControllerPropSheet::SetStripSize(std::uint32_t kb)
{
    // Here 0 means unknown, while SetSettingsStripSize prints it as a number.
    general_->SetValue(IDC_CTL_STRIPE, kb == 0 ? NotAvailable() : Format(20022, "%d KB", static_cast<int>(kb)));
}

void ControllerPropSheet::SetCacheSize(std::uint32_t mb)
{
    general_->SetValue(IDC_CTL_CACHE_SIZE, mb == 0 ? NotAvailable() : Format(20023, "%d MB", static_cast<int>(mb)));
}

void ControllerPropSheet::SetCacheType(std::uint32_t code)
{
    // Codes 0 and 1 have texts of their own, and any other code gives the last text.
    general_->SetValue(IDC_CTL_CACHE_TYPE, code == 0   ? Format(8125, "DRAM")
                                           : code == 1 ? Format(8127, "EDRAM")
                                                       : Format(8128, "UNKNOWN"));
}

void ControllerPropSheet::SetActiveNegation(std::uint32_t code)
{
    general_->SetValue(IDC_CTL_NEGATION, code == 0 ? "Disabled" : code == 1 ? "Enabled" : "Unknown state");
}

void ControllerPropSheet::SetVendorId(const FNCString& text)
{
    general_->SetValue(IDC_CTL_VENDOR, OrNotAvailable(text));
}

void ControllerPropSheet::SetFirmwareRevision(const FNCString& text)
{
    general_->SetValue(IDC_CTL_FIRMWARE, OrNotAvailable(text));
}

// Works only once the General page has its window. The icon goes straight to the picture control
// and is not remembered, so an earlier call has no later effect.
void ControllerPropSheet::SetIcon()
{
    if (!general_->m_hWnd)
        return;
    if (CWnd* picture = general_->GetDlgItem(IDC_CTL_ICON))
        picture->SendMessage(STM_SETICON, reinterpret_cast<WPARAM>(sheetimages::ControllerIcon()), 0);
}

// Only the low byte counts: 0x132 is shown as 50.
void ControllerPropSheet::SetRebuildRate(std::uint32_t n) { settings_->SetValue(IDC_CTL_REBUILD_RATE, Number(n & 0xFFu)); }

void ControllerPropSheet::SetSettingsStripSize(std::uint32_t kb)
{
    settings_->SetValue(IDC_CTL_SET_STRIPE, Format(20022, "%d KB", static_cast<int>(kb)));
}

// Modes 0 and 2 show both numbers: a count of 2 and 6 seconds give "Spin up 2 devices every 6
// seconds". Any other mode ignores them. These texts are fixed and do not come from the string
// table.
void ControllerPropSheet::SetSpinUpText(std::uint32_t mode, std::uint32_t count, std::uint32_t seconds)
{
    CString text;
    if (mode == 0 || mode == 2)
        text.Format("Spin up %d devices every %d seconds", static_cast<int>(count), static_cast<int>(seconds));
    else
        text = "Spin up all devices on power-up";
    settings_->SetValue(IDC_CTL_STARTUP, text);
}

void ControllerPropSheet::SetCommandTagging(std::uint32_t channel, std::uint32_t flag)
{
    // The control table has three entries, so a larger channel would index past its end. It is
    // ignored without notice.
    if (channel > 2)
        return;
    settings_->SetValue(kTaggingControls[channel], flag != 0 ? "Enabled" : "Disabled");
}

void ControllerPropSheet::SetTransferRate(std::uint32_t channel, std::uint32_t code)
{
    // The same bound as in SetCommandTagging, for the rate controls.
    if (channel > 2)
        return;
    CString text;
    switch (code) {
    case 0: text = Format(8129, "5 MHz"); break;
    case 2: text = Format(8131, "10 MHz"); break;
    case 3: text = Format(8132, "MAX"); break;
    case 4: text = Format(8133, "Async"); break;
    default: text = Format(20021, "Not implemented yet"); break;
    }
    settings_->SetValue(kRateControls[channel], text);
}

void ControllerPropSheet::ClearDetails() { details_->list.Clear(); }

// Keeps the pointer without owning it. The next rebuild of the list reads through it, so it must
// stay valid or be replaced by then; null gives an empty list.
void ControllerPropSheet::SetDetailsController(CMOController* controller) { details_->controller = controller; }

// Sets both captions at once, which a rebuild of the list does not do, since it knows only the
// count of the view it shows. The captions change only if the Details page has its window.
void ControllerPropSheet::SetDetailsCounts(int virtualDisks, int devices)
{
    virtualDiskCount_ = virtualDisks;
    deviceCount_ = devices;
    details_->SetRadioCaption(IDC_CTL_VIEW_DISKS, 22145, "View &virtual disks (%d):", virtualDisks);
    details_->SetRadioCaption(IDC_CTL_VIEW_DEVICES, 22146, "View &devices (%d):", devices);
}

void ControllerPropSheet::RefreshDetails() { details_->Refresh(); }

void ControllerPropSheet::ShowSettingsPage() { SetActivePage(settings_.get()); }

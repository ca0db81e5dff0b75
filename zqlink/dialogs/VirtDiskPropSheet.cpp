/*
 * Shows one virtual disk in a modeless sheet with general values, the cache mode and the member
 * devices. The setters pass what they are given to the page that shows it, and the page objects
 * keep texts, rows and the cache choice, so these do not depend on a window. The user's choice
 * waits in the settings page until OK or Apply, and GetWriteBackCache reads it from there. While a
 * state has a percentage, a timer asks the presenter for the state again.
 */
#include "zqlink/dialogs/VirtDiskPropSheet.h"

#include "zqlink/applet/AppletContext.h"
#include "zqlink/dialogs/DialogSupport.h"
#include "zqlink/dialogs/SheetImages.h"
#include "zqlink/dialogs/SheetResources.h"

using namespace sheetres;
using namespace sheettext;

// ------------------------------------------------------------ pages

CVWVirtDiskGeneralPropDlg::CVWVirtDiskGeneralPropDlg() : CVWTextPropPage(IDD_VD_GENERAL, kVirtualGeneralRows)
{
    // Gives the line a text until SetInitializedText is called.
    values_[IDC_VD_INIT_TEXT] = SheetText(8124, "This virtual disk has not been initialized.").Data();
}

CVWVirtDiskParamZuridPropDlg::CVWVirtDiskParamZuridPropDlg(VirtDiskPropSheet& sheet)
    : CPropertyPage(IDD_VD_SETTINGS), sheet_(sheet)
{
    MapNotify(IDC_VD_WRITE_BACK, BN_CLICKED, [this](NMHDR*, LRESULT*) { OnCacheOption(IDC_VD_WRITE_BACK); });
    MapNotify(IDC_VD_WRITE_THROUGH, BN_CLICKED, [this](NMHDR*, LRESULT*) { OnCacheOption(IDC_VD_WRITE_THROUGH); });
}

BOOL CVWVirtDiskParamZuridPropDlg::OnInitDialog()
{
    // The template leaves the radios and the group box without text, so it is set here.
    SetDlgItemText(IDC_VD_WRITE_BACK, SheetText(21052, "Enable write-back cache").Data());
    SetDlgItemText(IDC_VD_WRITE_THROUGH, SheetText(21053, "Enable write-through cache").Data());
    SetDlgItemText(IDC_VD_CACHE_GROUP, SheetText(21054, "Cache options").Data());
    return CPropertyPage::OnInitDialog();
}

void CVWVirtDiskParamZuridPropDlg::DoDataExchange(CDataExchange* dx)
{
    CPropertyPage::DoDataExchange(dx);
    // The choice lives in the member; the radios only show it.
    if (!dx->m_bSaveAndValidate && m_hWnd) {
        // Only the direction from member to window is handled. UpdateData(TRUE), as called by OnOK
        // and OnApplyNow, therefore leaves writeBack_ as OnCacheOption set it.
        ShowChoice(writeBack_);
        if (CWnd* radio = GetDlgItem(IDC_VD_WRITE_BACK))
            radio->EnableWindow(enabled_ ? TRUE : FALSE);
        if (CWnd* radio = GetDlgItem(IDC_VD_WRITE_THROUGH))
            radio->EnableWindow(enabled_ ? TRUE : FALSE);
    }
}

// Sets both radios so that exactly one is checked, and leaves writeBack_ alone; OnCacheOption
// relies on that to undo a refused click.
void CVWVirtDiskParamZuridPropDlg::ShowChoice(bool writeBack)
{
    if (!m_hWnd)
        return;
    CheckDlgButton(IDC_VD_WRITE_BACK, writeBack ? 1 : 0);
    CheckDlgButton(IDC_VD_WRITE_THROUGH, writeBack ? 0 : 1);
}

// Before the window exists the values are only stored, and DoDataExchange shows them later. A call
// replaces a choice not yet applied and does not change the Apply button.
void CVWVirtDiskParamZuridPropDlg::SetWriteBackCache(bool writeBack, bool enabled)
{
    writeBack_ = writeBack;
    enabled_ = enabled;
    if (m_hWnd)
        UpdateData(FALSE);
}

void CVWVirtDiskParamZuridPropDlg::OnCacheOption(int radio)
{
    const bool wanted = radio == IDC_VD_WRITE_BACK;
    if (wanted) {
        // The block ends the owner use and the resource scope before the answer is acted on; both
        // have to last while the message box is open, since it handles messages meanwhile.
        int answer = IDNO;
        {
            SheetOwnerUse use(sheet_.GetOwner());
            DialogResourceScope resources;
            const FNCString text = SheetText(
                8161, "You should enable write-back caching only if a battery backup unit (BBU) is installed on this "
                      "controller.  Use of write-back caching without a BBU can result in data loss or corruption "
                      "in the event of a power failure.\n\nAre you sure you want to enable write-back caching?");
            CString caption;
            sheet_.GetWindowText(caption);
            // MB_DEFBUTTON2 makes No the default, so a hasty Enter does not turn write-back on.
            answer = MessageBox(text.Data(), caption, MB_YESNO | MB_ICONEXCLAMATION | MB_DEFBUTTON2);
        }
        if (answer != IDYES) {
            // The radios go back to the choice the sheet holds.
            ShowChoice(writeBack_);
            return;
        }
    }
    ShowChoice(wanted);
    // Compares with the last choice, not with the disk's mode. From write-through, a confirmed
    // click on write-back enables Apply; a click back on write-through sets the member to false
    // again, but Apply stays enabled.
    if (wanted != writeBack_) {
        writeBack_ = wanted;
        sheet_.EnableApply(true);
    }
}

// The five columns must stay in the order of the texts in AddMemberRow. The pictures come from
// sheetimages, whose numbering is separate from that of tableimages.
CVWVirtDiskMemberPropDlg::CVWVirtDiskMemberPropDlg()
    : CVWListPropPage(IDD_VD_MEMBER, IDC_VD_MEMBER_LIST, IDC_VD_MEMBER_CAPTION,
                      {{9524, "Name"}, {8154, "State"}, {8151, "Channel"}, {8439, "Target ID"}, {8153, "Capacity"}},
                      sheetimages::PhysicalDeviceStateImageList)
{
}

// ------------------------------------------------------------ the sheet

VirtDiskPropSheet::VirtDiskPropSheet(UINT captionId, VirtDiskSheetOwner* owner, CWnd* parent, UINT startPage)
    : CVWModelessPropSheet(captionId, owner, parent, startPage),
      presenter_(owner),
      general_(std::make_unique<CVWVirtDiskGeneralPropDlg>()),
      settings_(std::make_unique<CVWVirtDiskParamZuridPropDlg>(*this)),
      members_(std::make_unique<CVWVirtDiskMemberPropDlg>())
{
    AddPages({general_.get(), settings_.get(), members_.get()});
}

// ReleasePages belongs in this body: the page objects are destroyed right after it, before the
// base class destructor runs.
VirtDiskPropSheet::~VirtDiskPropSheet()
{
    if (m_hWnd)
        KillTimer(kProgressTimer);
    ReleasePages();
}

BOOL VirtDiskPropSheet::OnInitDialog()
{
    // SendIcon drops an icon while the General page has no window, so the page windows are made
    // along with the sheet.
    MakePageWindows(4, {members_.get(), settings_.get(), general_.get()});
    EnableApply(false);
    return TRUE;
}

DWORD VirtDiskPropSheet::GetHelpContext(UINT controlId)
{
    switch (controlId) {
    case IDOK: return 9449;
    case IDCANCEL: return 9450;
    case ID_APPLY_NOW: return 35811;
    default: return 9451;
    }
}

// The Apply button's state serves as the record of a pending change, so whatever alters a setting
// must call EnableApply.
void VirtDiskPropSheet::OnOK()
{
    // Without a pending change OK closes like Cancel.
    if (IsApplyEnabled()) {
        settings_->UpdateData(TRUE);
        CVWModelessPropSheet::OnOK();
    } else {
        CVWModelessPropSheet::OnCancel();
    }
}

void VirtDiskPropSheet::OnApplyNow()
{
    settings_->UpdateData(TRUE);
    CVWModelessPropSheet::OnApplyNow();
}

void VirtDiskPropSheet::OnTimer(UINT_PTR id)
{
    if (id != kProgressTimer) {
        CPropertySheet::OnTimer(id);
        return;
    }
    // The timer works as a single shot. It must be stopped before RefreshState, because a state
    // still in progress starts it again through SetStateProgress; stopping it afterwards would end
    // the polling after one round.
    KillTimer(kProgressTimer);
    timerRunning_ = false;
    presenter_->RefreshState();
    if (general_->m_hWnd)
        general_->UpdateData(FALSE);
}

void VirtDiskPropSheet::SetName(const FNCString& text) { general_->SetValue(IDC_VD_NAME, text.Data()); }
void VirtDiskPropSheet::SetSystemName(const FNCString& text) { general_->SetValue(IDC_VD_SYSTEM, text.Data()); }
void VirtDiskPropSheet::SetControllerName(const FNCString& text)
{
    general_->SetValue(IDC_VD_CONTROLLER, text.Data());
}
void VirtDiskPropSheet::SetState(const FNCString& text) { general_->SetValue(IDC_VD_STATE, text.Data()); }

// With the built-in texts, state "X" and 42 percent give "X  [ 42 % completed ]". Setting the
// timer again under the same id restarts it and does not add a second one. Without a window no
// timer is started.
void VirtDiskPropSheet::SetStateProgress(const FNCString& text, int percent)
{
    const FNCString open = SheetText(21008, " [");
    const FNCString close = SheetText(21009, "% completed ]");
    general_->SetValue(IDC_VD_STATE, Format(8377, "%s %s %d %s", text.Data(), open.Data(), percent, close.Data()));
    if (m_hWnd) {
        SetTimer(kProgressTimer, kProgressPeriodMs);
        timerRunning_ = true;
    }
}

// The codes are not all RAID numbers: 6 stands for 0+1 and 7 for JBOD. A code outside the list
// gets the text of the default case.
void VirtDiskPropSheet::SetRaidLevel(std::int32_t code)
{
    CString text;
    switch (code) {
    case 0: text = Format(8028, "0 (Striped Device Group)"); break;
    case 1: text = Format(8146, "1 (Mirrored Device Group)"); break;
    case 5: text = Format(8221, "5 (Striped Parity Device Group)"); break;
    case 6: text = Format(8152, "0+1 (Striped Mirrored Device Group)"); break;
    case 7: text = Format(8223, "JBOD (Individual Devices)"); break;
    default: text = SheetText(8403, "Not implemented yet").Data(); break;
    }
    general_->SetValue(IDC_VD_RAID, text);
}

void VirtDiskPropSheet::SetStripSize(std::uint32_t kb)
{
    general_->SetValue(IDC_VD_STRIPE, Format(20008, "%d  KB", static_cast<int>(kb)));
}

// The unit changes above 999 MB and a GB counts as 1000 MB: 999 shows as "999.00 MB", 36000 as
// "36.00 GB". The byte count is printed as passed, not worked out from mb.
void VirtDiskPropSheet::SetCapacity(double bytes, double mb)
{
    general_->SetValue(IDC_VD_CAPACITY, mb > 999 ? Format(8121, "%.0f bytes          %.2f GB", bytes, mb / 1000)
                                                 : Format(8122, "%.0f bytes          %.2f MB", bytes, mb));
}

void VirtDiskPropSheet::SetInitializedText(std::int32_t status)
{
    general_->SetValue(IDC_VD_INIT_TEXT, status == 1
                                             ? SheetText(8123, "This virtual disk has been initialized.").Data()
                                             : SheetText(8124, "This virtual disk has not been initialized.").Data());
}

void VirtDiskPropSheet::SetInitializedIcon(std::int32_t status)
{
    DialogResourceScope resources;
    SendIcon(IDC_VD_INIT_ICON,
             LoadIconA(AfxGetResourceHandle(), MAKEINTRESOURCE(status != 0 ? IDI_INITIALIZED : IDI_NOT_INITIALIZED)));
}

void VirtDiskPropSheet::SetIcon(HICON icon) { SendIcon(IDC_VD_ICON, icon); }

// Unlike the texts, an icon is not kept for later, so it has to be sent once the page has its
// window. The static control does not destroy the icon it is given; the handle must stay valid
// while it is shown.
void VirtDiskPropSheet::SendIcon(int control, HICON icon)
{
    if (!general_->m_hWnd)
        return;
    if (CWnd* picture = general_->GetDlgItem(control))
        picture->SendMessage(STM_SETICON, reinterpret_cast<WPARAM>(icon), 0);
}

void VirtDiskPropSheet::ClearMembers() { members_->list.Clear(); }

void VirtDiskPropSheet::AddMemberRow(const FNCString& name, const FNCString& state, std::uint32_t channel,
                                     std::uint32_t target, double mb, int image)
{
    // Only the low byte of channel and target is shown, so 0x0102 appears as 2.
    members_->list.AddRow({{name.Data(), state.Data(), sheettext::Number(channel & 0xFFu).str(),
                            sheettext::Number(target & 0xFFu).str(), sheettext::MegabytesOrNotAvailable(mb).str()},
                           image});
}

// Takes the count from the list, so call it after ClearMembers and the last AddMemberRow: three
// rows give "Member devices (3):".
void VirtDiskPropSheet::SetMemberCaption()
{
    members_->caption = Format(21049, "Member devices (%d):", members_->list.Count());
    if (members_->m_hWnd)
        members_->UpdateData(FALSE);
}

void VirtDiskPropSheet::SetWriteBackCache(bool writeBack, bool enabled)
{
    settings_->SetWriteBackCache(writeBack, enabled);
}

// Returns the choice shown on the page, whether or not it has been applied.
bool VirtDiskPropSheet::GetWriteBackCache() const { return settings_->GetWriteBackCache(); }

void VirtDiskPropSheet::ShowSettingsPage() { SetActivePage(settings_.get()); }

/*
 * Turns the raw properties of a physical device into the texts of a four-page, read-only sheet.
 * Each setter formats one value, with its own rule for zero or unknown input, and hands the text
 * to the page that shows it. The sheet owns the pages, while the base class works with plain
 * pointers to them, so construction and destruction have a fixed order. The membership page is
 * filled in steps: clear, add rows, then set the caption, which counts the rows.
 */
#include "zqlink/dialogs/PhyDevPropSheet.h"

#include "zqlink/dialogs/SheetImages.h"
#include "zqlink/dialogs/SheetResources.h"

using namespace sheetres;
using namespace sheettext;

namespace {

// Keeps bits 0 to 7 only: 255 gives "255", 256 gives "0" and 300 gives "44".
CString LowByte(std::uint32_t n) { return Number(n & 0xFFu); }

CString Supported(bool flag) { return flag ? "Supported" : "Not supported"; }

} // namespace

// ------------------------------------------------------------ pages

CVWPhyDevMemberPropDlg::CVWPhyDevMemberPropDlg()
    : CVWListPropPage(IDD_PHYDEV_MEMBER, IDC_PD_MEMBER_LIST, IDC_PD_MEMBER_CAPTION,
                      {{8139, "Name"}, {8140, "State"}, {8141, "RAID Level"}, {8167, "Capacity"}},
                      sheetimages::VirtualDiskStateImageList)
{
}

CVWPhyDevErrorsZuridPropDlg::CVWPhyDevErrorsZuridPropDlg() : CVWTextPropPage(IDD_PHYDEV_ERRORS, kPhysicalErrorsRows) {}

BOOL CVWPhyDevErrorsZuridPropDlg::OnInitDialog()
{
    // Counters not filled in yet say so.
    for (auto& [control, value] : values_) {
        // A counter set before the window was made holds text, even if that is "0", and is kept.
        // Only entries already in values_ are visited.
        if (value.IsEmpty())
            value = SheetText(8450, "Not implemented yet").Data();
    }
    // Comes last so that the placeholders are already among the values when the base class sets
    // the page up.
    return CVWTextPropPage::OnInitDialog();
}

// ------------------------------------------------------------ the sheet

PhyDevPropSheet::PhyDevPropSheet(UINT captionId, SheetObjectRef* owner, CWnd* parent, UINT startPage)
    : CVWModelessPropSheet(captionId, owner, parent, startPage),
      general_(std::make_unique<CVWPhyDevGeneralPropDlg>()),
      membership_(std::make_unique<CVWPhyDevMemberPropDlg>()),
      errors_(std::make_unique<CVWPhyDevErrorsZuridPropDlg>()),
      support_(std::make_unique<CVWPhyDevSupportPropDlg>())
{
    // Nothing on these pages can be edited, so the sheet is made without an Apply button.
    m_psh.dwFlags |= PSH_NOAPPLYNOW;
    // The pages are members and are built after the base class, so they can be added only here in
    // the body. This order is the order of the tabs.
    AddPages({general_.get(), membership_.get(), errors_.get(), support_.get()});
}

// Members are destroyed before the base destructor runs. Without this call the base sheet would
// still hold pointers to deleted pages.
PhyDevPropSheet::~PhyDevPropSheet() { ReleasePages(); }

BOOL PhyDevPropSheet::OnInitDialog()
{
    // Every page's window is made, General last so that it is shown.
    MakePageWindows(2, {support_.get(), errors_.get(), membership_.get(), general_.get()});
    return TRUE;
}

// OK has its own topic; any other id gets the second one.
DWORD PhyDevPropSheet::GetHelpContext(UINT controlId) { return controlId == IDOK ? 9446 : 9448; }

void PhyDevPropSheet::SetName(const FNCString& text) { general_->SetValue(IDC_PD_NAME, OrNotAvailable(text)); }
void PhyDevPropSheet::SetState(const FNCString& text) { general_->SetValue(IDC_PD_STATE, OrNotAvailable(text)); }

// The megabyte figure alone picks the form. 4294967296 bytes with 4096 MB reads "4294967296 bytes
// 4.10 GB", since the division is by 1000; 512 MB reads "512.00 MB"; 0 reads as not available
// whatever bytes holds.
void PhyDevPropSheet::SetCapacity(double bytes, double mb)
{
    CString text;
    if (mb > 999)
        text = Format(8135, "%.0f bytes     %.2f GB", bytes, mb / 1000);
    else if (mb != 0)
        text = Format(8134, "%.0f bytes     %.2f MB", bytes, mb);
    else
        text = NotAvailable();
    general_->SetValue(IDC_PD_CAPACITY, text);
}

void PhyDevPropSheet::SetBytesPerSector(std::uint32_t n)
{
    // Zero stands for an unknown size, unlike the channel and target setters, where 0 is shown as
    // a number.
    general_->SetValue(IDC_PD_SECTOR, n == 0 ? NotAvailable() : Number(n));
}

void PhyDevPropSheet::SetSystemName(const FNCString& text)
{
    general_->SetValue(IDC_PD_SYSTEM, OrNotAvailable(text));
}

void PhyDevPropSheet::SetControllerName(const FNCString& text)
{
    general_->SetValue(IDC_PD_CONTROLLER, OrNotAvailable(text));
}

void PhyDevPropSheet::SetChannel(std::uint32_t n) { general_->SetValue(IDC_PD_CHANNEL, LowByte(n)); }
void PhyDevPropSheet::SetTargetId(std::uint32_t n) { general_->SetValue(IDC_PD_TARGET, LowByte(n)); }
void PhyDevPropSheet::SetLun() { general_->SetValue(IDC_PD_LUN, "0"); }

void PhyDevPropSheet::SetDeviceType(std::uint32_t code)
{
    // Codes other than 0 and 1 write nothing, and the page keeps the text it had.
    if (code == 0)
        general_->SetValue(IDC_PD_TYPE, NotAvailable());
    else if (code == 1)
        general_->SetValue(IDC_PD_TYPE, SheetText(8103, "Disk").Data());
}

void PhyDevPropSheet::SetRemovable(bool removable) { general_->SetValue(IDC_PD_REMOVABLE, removable ? "Yes" : "No"); }

void PhyDevPropSheet::SetAnsiVersion(std::int32_t version)
{
    CString text;
    switch (version) {
    case 1: text = "SCSI-1"; break;
    case 2: text = "SCSI-2"; break;
    case 3: text = "SCSI-3"; break;
    default: text = NotAvailable(); break;
    }
    general_->SetValue(IDC_PD_ANSI, text);
}

// The handle is not destroyed by the sheet, so whoever supplies it must keep it valid while the
// page shows it.
void PhyDevPropSheet::SetIcon(HICON icon)
{
    icon_ = icon;
    if (general_->m_hWnd) {
        if (CWnd* picture = general_->GetDlgItem(IDC_PD_ICON))
            picture->SendMessage(STM_SETICON, reinterpret_cast<WPARAM>(icon), 0);
    }
}

void PhyDevPropSheet::SetHardErrors(std::uint32_t n) { errors_->SetValue(IDC_PD_HARD, LowByte(n)); }
void PhyDevPropSheet::SetSoftErrors(std::uint32_t n) { errors_->SetValue(IDC_PD_SOFT, LowByte(n)); }
void PhyDevPropSheet::SetMiscErrors(std::uint32_t n) { errors_->SetValue(IDC_PD_MISC, LowByte(n)); }
void PhyDevPropSheet::SetParityErrors(std::uint32_t n) { errors_->SetValue(IDC_PD_PARITY, LowByte(n)); }

void PhyDevPropSheet::SetVendorId(const FNCString& text) { support_->SetValue(IDC_PD_VENDOR, OrNotAvailable(text)); }
void PhyDevPropSheet::SetProductId(const FNCString& text)
{
    support_->SetValue(IDC_PD_PRODUCT, OrNotAvailable(text));
}
void PhyDevPropSheet::SetRevision(const FNCString& text)
{
    support_->SetValue(IDC_PD_REVISION, OrNotAvailable(text));
}

void PhyDevPropSheet::SetRelativeAddressing(bool flag) { support_->SetValue(IDC_PD_RELATIVE, Supported(flag)); }
void PhyDevPropSheet::SetWide32(bool flag) { support_->SetValue(IDC_PD_WIDE32, Supported(flag)); }
void PhyDevPropSheet::SetWide16(bool flag) { support_->SetValue(IDC_PD_WIDE16, Supported(flag)); }
void PhyDevPropSheet::SetSyncTransfer(bool flag) { support_->SetValue(IDC_PD_SYNC, Supported(flag)); }
void PhyDevPropSheet::SetLinkedCommands(bool flag) { support_->SetValue(IDC_PD_LINKED, Supported(flag)); }
void PhyDevPropSheet::SetTaggedQueuing(bool flag) { support_->SetValue(IDC_PD_TAGGED, Supported(flag)); }
void PhyDevPropSheet::SetSoftReset(bool flag) { support_->SetValue(IDC_PD_SOFTRESET, Supported(flag)); }

void PhyDevPropSheet::ClearMembership() { membership_->list.Clear(); }

void PhyDevPropSheet::AddMembershipRow(const FNCString& name, const FNCString& state, const FNCString& raid,
                                       double mb, int image)
{
    // The texts must follow the column order given in the member page's constructor: name, state,
    // RAID level, capacity. The image is an index into that page's image list.
    membership_->list.AddRow({{name.Data(), state.Data(), raid.Data(), sheettext::Megabytes(mb).str()}, image});
}

// Call this after the last AddMembershipRow, since the number comes from the rows present now:
// none, one and several each have their own wording.
void PhyDevPropSheet::SetMembershipText()
{
    // The counted wording; the string table has no single format for it.
    const int n = membership_->list.Count();
    CString text;
    if (n >= 2)
        text.Format("Member of %d virtual disks:", n);
    else if (n == 1)
        text = "Member of 1 virtual disk:";
    else
        text = "Member of no virtual disks.";
    membership_->caption = text;
    // With no window yet the caption waits in the member and is exchanged when the page is made.
    if (membership_->m_hWnd)
        membership_->UpdateData(FALSE);
}

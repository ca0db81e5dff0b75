/*
 * Sums up a requested virtual disk for a last confirmation, and takes the initialise and cache
 * choices in a second modal dialog. The confirmation reads the model once as it opens, keeps the
 * results in its public strings and then copies them to the controls; its answer is the dialog
 * result together with LeaveReason. The options dialog works on two public flags that the caller
 * sets before opening it. The templates and the summary's own picture come from
 * avd::RegisterResources, which has to run before either dialog opens.
 */
#include "zqlink/dialogs/AddVirtualDiskOptions.h"

#include "zqlink/applet/AppletContext.h"
#include "zqlink/applet/ControllerNode.h"
#include "zqlink/applet/StorageFormView.h"
#include "zqlink/dialogs/AddVirtualDiskDialog.h"
#include "zqlink/model/MOController.h"
#include "zqlink/model/MODriveGroup.h"
#include "zqlink/model/MOPartition.h"
#include "zqlink/model/MOPhyDevice.h"
#include "zqlink/model/MOStatus.h"

#include <cstdio>

namespace {

std::string Str(const FNCString& s) { return std::string(s.Data(), s.Length()); }

// Help of a control (WM_HELP) and of the request or the dialog (WM_COMMANDHELP).
void MapHelp(CDialog& dialog)
{
    dialog.MapMessage(WM_HELP, [&dialog](WPARAM, LPARAM l) -> LRESULT {
        const auto* info = reinterpret_cast<const HELPINFO*>(l);
        // The template id is the fallback topic. A positive control id replaces it, and a context
        // id counts only when there is no such control, so help on control 9422 asks for topic
        // 9422.
        std::uintptr_t topic = dialog.GetTemplateId();
        if (info && info->iCtrlId > 0)
            topic = static_cast<std::uintptr_t>(info->iCtrlId);
        else if (info && info->dwContextId)
            topic = info->dwContextId;
        ShowAvdHelp(topic, HELP_CONTEXTPOPUP);
        return TRUE;
    });
    dialog.MapMessage(WM_COMMANDHELP, [&dialog](WPARAM, LPARAM l) -> LRESULT {
        ShowAvdHelp(l ? static_cast<std::uintptr_t>(l) : dialog.GetTemplateId(), HELP_CONTEXT);
        return TRUE;
    });
}

} // namespace

void ShowAvdHelp(std::uintptr_t topic, UINT command) { GetAppletContext().ShowHelp(topic, command); }

namespace avd {

int SummaryImageIndex(std::uint32_t raidCode, std::uint32_t initialize)
{
    // RAID 0 and unknown codes share picture 0. Code 6 with initialisation gives 20 + 2 = 22; the
    // highest result is 24, which stays inside the 30 squares the strip's mask is made for.
    int image = 0;
    switch (raidCode) {
    case 1: image = 1; break;
    case 6: image = 2; break;
    case 5: image = 3; break;
    case 7: image = 4; break;
    default: image = 0; break;
    }
    return (initialize ? 20 : 0) + image;
}

FNCString SummaryRaidText(std::uint32_t raidCode)
{
    // An unknown code gives an empty text, which still overwrites the template's sample value, so
    // the row shows blank rather than a wrong level.
    switch (raidCode) {
    case 0: return Text(8028, "0 (Striped Device Group)");
    case 1: return Text(8146, "1 (Mirrored Device Group)");
    case 5: return Text(8221, "5 (Striped Parity Device Group)");
    case 6: return Text(8152, "0+1 (Striped Mirrored Device Group)");
    case 7: return Text(8223, "JBOD (Individual Devices)");
    default: return FNCString();
    }
}

} // namespace avd

// ---------------------------------------------------------------- confirmation

AddVirtualDiskConfirmDialog::AddVirtualDiskConfirmDialog(VirtualDiskConfigModel* model, int unit, CWnd* parent)
    : CDialog(avd::IDD_CONFIRM, parent), model_(model), unit_(unit)
{
}

BOOL AddVirtualDiskConfirmDialog::OnInitDialog()
{
    CDialog::OnInitDialog();
    MapHelp(*this);
    // Go Back and Cancel both end with IDCANCEL, so only the reason tells them apart. This ends
    // the dialog directly because OnCancel would set the reason to 1 again.
    MapNotify(avd::IDC_GO_BACK, BN_CLICKED, [this](NMHDR*, LRESULT*) {
        leaveReason_ = 0;
        EndDialog(IDCANCEL);
    });

    const CMOPhyDeviceList devices = model_->CopyDeviceList();
    const CMOPartitionList partitions = model_->CopyVirtualDiskList();
    CMOController* controller = model_->GetController();
    MOStatusHandle status;
    name = controller ? Str(controller->GetHostDiskName(status)) : std::string();
    state = Str(model_->GetInitialize() ? avd::Text(8253, "Initializing") : avd::Text(8113, "Good"));
    raid = Str(avd::SummaryRaidText(model_->GetRaidCode()));
    // The unit is the one the caller passed in: 1500 MB reads "1500 MB" with unit 0 and "1.500 GB"
    // with unit 1.
    capacity = avd::FormatCapacity(model_->GetRequestedSize(), unit_) + (unit_ ? " GB" : " MB");
    stripe = std::to_string(controller ? controller->GetStripeSize(status) : 0) + " KB";
    cache = Str(model_->GetCacheMode() == 2 ? avd::Text(8405, "Write-back cache enabled")
                                             : avd::Text(8406, "Write-through cache enabled"));
    members.clear();
    auto addMembers = [this](const CMOPhyDeviceList& list) {
        for (CMOPhyDevice* device : list) {
            MOStatusHandle s;
            if (device)
                members.push_back(Str(device->GetName(s)));
        }
    };
    // Only the first chosen partition is consulted. When its group can be read, the summary lists
    // all devices of that group; the model's own device list is used only when no partition was
    // chosen.
    CMODriveGroup* groupObject = nullptr;
    if (!partitions.IsEmpty() && partitions.First())
        groupObject = partitions.First()->GetDriveGroup(status);
    if (groupObject) {
        group = Str(groupObject->GetName(status));
        addMembers(groupObject->GetPhyDevices(status));
    } else if (partitions.IsEmpty()) {
        group = controller ? Str(controller->FindDriveGroup(status)) : std::string();
        addMembers(devices);
    } else {
        // A chosen partition whose group cannot be read: say nothing of it.
        group.clear();
    }
    diskImage = avd::SummaryImageIndex(model_->GetRaidCode(), model_->GetInitialize());

    // The pictures: the summary's own, then the virtual disk strip of the storage form.
    StorageFormView::RegisterResources();
    images_.Create(32, 32, ILC_COLOR24 | ILC_MASK, 0, 50);
    CBitmap summary, summaryMask;
    summary.LoadBitmap(avd::IDB_CONFIRM_IMAGE);
    summaryMask.LoadBitmap(avd::IDB_CONFIRM_MASK);
    // The summary picture is added alone, turned into an icon and removed again, so the strip
    // added next starts at index 0 and diskImage can index it directly. If an add fails, its icon
    // stays null.
    if (images_.Add(&summary, &summaryMask) >= 0) {
        icons_[0] = images_.ExtractIcon(0);
        images_.Remove(0);
    }
    CBitmap strip, stripMask;
    strip.LoadBitmap(avd::IDB_VIRTUAL_DISK_IMAGES);
    stripMask.LoadBitmap(avd::IDB_VIRTUAL_DISK_MASK);
    if (images_.Add(&strip, &stripMask) >= 0)
        icons_[1] = images_.ExtractIcon(diskImage);
    if (auto* icon = dynamic_cast<CStatic*>(GetDlgItem(avd::IDC_SUMMARY_ICON)))
        icon->SetIcon(icons_[0]);
    if (auto* icon = dynamic_cast<CStatic*>(GetDlgItem(avd::IDC_SUMMARY_DISK_ICON)))
        icon->SetIcon(icons_[1]);

    SetDlgItemText(avd::IDC_SUMMARY_NAME, name.c_str());
    SetDlgItemText(avd::IDC_SUMMARY_STATE, state.c_str());
    SetDlgItemText(avd::IDC_SUMMARY_RAID, raid.c_str());
    SetDlgItemText(avd::IDC_SUMMARY_CAPACITY, capacity.c_str());
    SetDlgItemText(avd::IDC_SUMMARY_STRIPE, stripe.c_str());
    SetDlgItemText(avd::IDC_SUMMARY_CACHE, cache.c_str());
    SetDlgItemText(avd::IDC_SUMMARY_GROUP, group.c_str());
    if (auto* list = dynamic_cast<CListBox*>(GetDlgItem(avd::IDC_SUMMARY_MEMBERS))) {
        list->ResetContent();
        for (const std::string& m : members)
            list->AddString(m.c_str());
    }
    return TRUE;
}

AddVirtualDiskConfirmDialog::~AddVirtualDiskConfirmDialog()
{
    // ExtractIcon hands over icons the caller must destroy, and a static control does not take
    // ownership. They are kept until the dialog object goes, since the controls draw with them
    // while the window lives.
    for (HICON icon : icons_) {
        if (icon)
            DestroyIcon(icon);
    }
}

void AddVirtualDiskConfirmDialog::OnCancel()
{
    // The reason means something only when the dialog returned IDCANCEL: it starts as 1 and
    // pressing Create leaves it so.
    leaveReason_ = 1;
    CDialog::OnCancel();
}

// ---------------------------------------------------------------- options

VirtualDiskOptionsDialog::VirtualDiskOptionsDialog(CWnd* parent) : CDialog(avd::IDD_OPTIONS, parent) {}

BOOL VirtualDiskOptionsDialog::OnInitDialog()
{
    CDialog::OnInitDialog();
    MapHelp(*this);
    SetDlgItemText(avd::IDC_INITIALIZE, avd::Text(8263, "Initialize").Data());
    SetDlgItemText(avd::IDC_CACHE_GROUP, avd::Text(8257, "Cache Options").Data());
    SetDlgItemText(avd::IDC_WRITE_BACK, avd::Text(8258, "Enable write back caching").Data());
    SetDlgItemText(avd::IDC_WRITE_THROUGH, avd::Text(8259, "Enable write through caching").Data());
    // Any writeBack other than 1 shows as write-through, so exactly one button starts checked.
    // Checking a button from code sends no BN_CLICKED, so opening with write-back set does not
    // raise the question in OnCacheChoice.
    CheckDlgButton(avd::IDC_WRITE_BACK, writeBack == 1 ? 1 : 0);
    CheckDlgButton(avd::IDC_WRITE_THROUGH, writeBack == 1 ? 0 : 1);
    MapNotify(avd::IDC_WRITE_BACK, BN_CLICKED, [this](NMHDR*, LRESULT*) { OnCacheChoice(avd::IDC_WRITE_BACK); });
    MapNotify(avd::IDC_WRITE_THROUGH, BN_CLICKED,
              [this](NMHDR*, LRESULT*) { OnCacheChoice(avd::IDC_WRITE_THROUGH); });
    MapNotify(avd::IDC_OPTIONS_HELP, BN_CLICKED,
              [](NMHDR*, LRESULT*) { ShowAvdHelp(avd::IDD_OPTIONS, HELP_CONTEXT); });
    return TRUE;
}

void VirtualDiskOptionsDialog::DoDataExchange(CDataExchange* dx)
{
    CDialog::DoDataExchange(dx);
    // The exchange runs both ways: the box is filled from the flag when the dialog opens and read
    // back on OK, so Cancel leaves initialize as it was. writeBack does not pass through here but
    // changes at the click.
    DDX_Check(dx, avd::IDC_INITIALIZE, initialize);
}

void VirtualDiskOptionsDialog::OnCacheChoice(int id)
{
    // The auto radio button has already moved the check when the click arrives, so any answer but
    // Yes must put both buttons back by hand. No is the default button, so pressing Enter at once
    // declines.
    if (id == avd::IDC_WRITE_BACK) {
        int answer = IDNO;
        {
            AppletContextLock lock;
            const FNCString text = avd::Text(
                8161, "Are you sure you want to enable write-back caching?");
            answer = MessageBox(text.Data(), nullptr, MB_YESNO | MB_ICONEXCLAMATION | MB_DEFBUTTON2);
        }
        if (answer != IDYES) {
            CheckDlgButton(avd::IDC_WRITE_BACK, 0);
            CheckDlgButton(avd::IDC_WRITE_THROUGH, 1);
            writeBack = 0;
            return;
        }
        writeBack = 1;
        return;
    }
    writeBack = 0;
}

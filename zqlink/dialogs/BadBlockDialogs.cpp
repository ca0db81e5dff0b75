/*
 * Two modal dialogs show a snapshot of a controller's bad block tables in a three-column list. A
 * presenter reads its table once, in its constructor, and builds the dialog with itself as the row
 * source. Show then runs DoModal, and OnInitDialog calls back through FillEntries into
 * FillBadBlockRows, which matches entries to virtual disks and calls AddRow for each match. Both
 * dialogs share all their code and differ in the layout record, which supplies the template, the
 * title and the control ids.
 */
#include "zqlink/dialogs/BadBlockDialogs.h"

#include "zqlink/applet/BadBlockPresenters.h"
#include "zqlink/applet/ControllerNode.h"
#include "zqlink/applet/StoragePage.h"
#include "zqlink/dialogs/DialogSupport.h"
#include "zqlink/dialogs/PresenterRegistration.h"
#include "zqlink/dialogs/PromptResources.h"
#include "zqlink/dialogs/PromptDialogs.h"
#include "zqlink/dialogs/SheetImages.h"
#include "zqlink/model/MOController.h"
#include "zqlink/model/MOLogDrive.h"

#include <new>

using namespace promptres;

// The eight numbers follow the member order of BadBlockDialogLayout: list, ok, help, header,
// systemName, systemLabel, controllerName, controllerLabel. Here the list is 9419 and the OK
// button 9420. All are plain ints, so the compiler won't notice two that are swapped.
const BadBlockDialogLayout RebuildBadBlockTableDialog::kLayout = {
    IDD_REBUILD_BAD_BLOCKS, IDS_REBUILD_TITLE, "Reconstruct Bad Block Table", 9419, 9420, 9464, 9418, 9415, 9463,
    9417, 9416};

const BadBlockDialogLayout WriteBackBadBlockDialog::kLayout = {
    IDD_WRITE_BACK_BAD_BLOCKS, IDS_WRITE_BACK_TITLE, "Write Back Bad Block Table ", 9406, 9455, 9457, 9407, 9461,
    9458, 9462, 9459};

namespace {

constexpr int kColumnWidth = 130;

} // namespace

// The source is kept as a bare pointer and is called during DoModal, so it must live until then. A
// null source is allowed and leaves the list empty.
BadBlockTableDialog::BadBlockTableDialog(const BadBlockDialogLayout& layout, BadBlockRowSource* source,
                                         const FNCString& systemName, const FNCString& controllerName, CWnd* parent)
    : CLibraryDialog(layout.templateId, parent), layout_(layout), source_(source), controllerName_(controllerName.Data()),
      systemName_(systemName.Data())
{
    MapMessage(WM_HELP, [this](WPARAM, LPARAM lParam) {
        return OnHelpRequest(reinterpret_cast<const HELPINFO*>(lParam));
    });
}

BOOL BadBlockTableDialog::OnInitDialog()
{
    SetWindowText(DialogText(layout_.titleId, layout_.titleBuiltIn).c_str());
    systemLabel_ = DialogText(IDS_SYSTEM_LABEL, "System:").c_str();
    controllerLabel_ = DialogText(IDS_CONTROLLER_LABEL, "Controller:").c_str();
    // The list must be attached to its control before any column, image list or row can go in.
    list_.SubclassDlgItem(static_cast<UINT>(layout_.list), this);
    list_.ShowWindow(SW_SHOW);
    list_.InsertColumn(0, DialogText(IDS_COLUMN_VIRTUAL_DISK, "Virtual Disk").c_str(), LVCFMT_LEFT, kColumnWidth, 0);
    list_.InsertColumn(1, DialogText(IDS_COLUMN_START, "Starting Block").c_str(), LVCFMT_LEFT, kColumnWidth, 1);
    list_.InsertColumn(2, DialogText(IDS_COLUMN_COUNT, "Number of Bad Blocks").c_str(), LVCFMT_LEFT, kColumnWidth,
                       2);
    list_.SetImageList(sheetimages::VirtualDiskStateImageList(), LVSIL_SMALL);
    if (source_)
        source_->FillEntries(*this);
    // The count is taken after the rows are in, so it tells the rows shown and not the table's
    // entries. With three rows the built-in text becomes " Table Entries [3] :".
    header_ = FillFormat(DialogText(IDS_TABLE_ENTRIES, " Table Entries [%d] :"),
                         {std::to_string(list_.GetItemCount())})
                  .c_str();
    // The base call comes last because it runs DoDataExchange, which copies the labels and the
    // header to the controls. Called earlier, it would send out texts that are still empty.
    CDialog::OnInitDialog();
    return TRUE;
}

void BadBlockTableDialog::DoDataExchange(CDataExchange* dx)
{
    if (dx->m_bSaveAndValidate)
        return; // the texts only go out
    DDX_Text(dx, layout_.controllerName, controllerName_);
    DDX_Text(dx, layout_.controllerLabel, controllerLabel_);
    DDX_Text(dx, layout_.header, header_);
    DDX_Text(dx, layout_.systemName, systemName_);
    DDX_Text(dx, layout_.systemLabel, systemLabel_);
}

BOOL BadBlockTableDialog::OnCommand(WPARAM wParam, LPARAM lParam)
{
    // A zero high word means a button click or a menu choice; other control notifications go on to
    // CDialog.
    if (HIWORD(wParam) == 0) {
        const int id = LOWORD(wParam);
        // The OK button has an id of its own from the layout, not IDOK, so CDialog wouldn't close
        // the dialog for it.
        if (id == layout_.ok) {
            EndDialog(IDOK);
            return TRUE;
        }
        if (id == layout_.help) {
            GetAppletContext().ShowHelp(static_cast<std::uintptr_t>(layout_.help), HELP_CONTEXT);
            return TRUE;
        }
    }
    return CDialog::OnCommand(wParam, lParam);
}

LRESULT BadBlockTableDialog::OnHelpRequest(const HELPINFO* info)
{
    if (!info || info->iContextType != HELPINFO_WINDOW)
        return TRUE; // not about a window: nothing to show
    // Static controls commonly carry the id -1. They fail this test and get the topic of the whole
    // dialog.
    if (info->iCtrlId > 0 && info->hItemHandle != m_hWnd) {
        // A control: its own pop-up topic.
        AppletContextLock lock;
        GetAppletContext().ShowHelp(static_cast<std::uintptr_t>(info->iCtrlId), HELP_CONTEXTPOPUP);
        return TRUE;
    }
    // The dialog as a whole: the topic asked for, or the template's.
    const std::uintptr_t topic = info->dwContextId ? info->dwContextId : layout_.templateId;
    GetAppletContext().ShowHelp(topic, HELP_CONTEXT);
    return TRUE;
}

void BadBlockTableDialog::AddRow(const FNCString& virtualDisk, std::uint32_t startingBlock, std::int16_t count,
                                 int image)
{
    // The later columns use the index InsertItem returns, since a sorting list may place the row
    // somewhere other than the end.
    const int row = list_.InsertItem(list_.GetItemCount(), virtualDisk.Data(), image);
    list_.SetItemText(row, 1, std::to_string(static_cast<int>(startingBlock)).c_str());
    list_.SetItemText(row, 2, std::to_string(static_cast<int>(count)).c_str());
}

void FillBadBlockRows(CMOController* controller, const MOBadBlockTable& table, BadBlockTableDialog& dialog)
{
    if (!controller)
        return;
    MOStatusHandle status;
    CMOLogDriveList drives = controller->GetLogDrives(status);
    for (std::uint32_t i = 0; i < table.Entries(); ++i) {
        const MOBadBlockEntry& entry = table.entries[i];
        for (CMOLogDrive* drive : drives) {
            MOStatusHandle s;
            // GetNumber runs before HasError is asked, so a number that could not be read is not
            // taken for a match. The loop goes on after a match: two disks with the same number
            // would each get a row.
            if (!drive || drive->GetNumber(s) != entry.LogDrive() || s.HasError())
                continue;
            const FNCString name = drive->GetName(s);
            const int image = sheetimages::VirtualDiskStateImage(drive->GetState(s));
            dialog.AddRow(name, entry.Block(), static_cast<std::int16_t>(entry.count), image);
        }
    }
}

// ---------------------------------------------------------------- presenters

namespace {

// Reads one of the controller's tables when made; shows it in its dialog.
template <typename Interface, typename Dialog>
class BadBlockTablePresenter : public Interface, public BadBlockRowSource {
public:
    using Reader = void (CMOController::*)(MOBadBlockTable&, MOStatusHandle&);

    BadBlockTablePresenter(StoragePage* page, Reader read) : page_(page)
    {
        if (!page_)
            return;
        ControllerNode& node = page_->GetControllerNode();
        const FNCString system = node.GetSystemName();
        controller_ = node.GetController();
        // Each early return leaves dialog_ empty, and Show then answers false without opening a
        // window.
        if (!controller_)
            return;
        MOStatusHandle status;
        (controller_->*read)(table_, status);
        if (status.HasError())
            return;
        // The name has a status of its own that isn't tested: a failed name query does not keep
        // the table from being shown.
        MOStatusHandle nameStatus;
        const FNCString controllerName = controller_->GetName(nameStatus);
        dialog_.reset(new (std::nothrow) Dialog(this, system, controllerName, nullptr));
    }

    // True means the user closed the dialog with OK. Cancelling, a failed read and a failed
    // allocation all give false.
    bool Show() override { return dialog_ && dialog_->DoModal() == IDOK; }

    void FillEntries(BadBlockTableDialog& dialog) override { FillBadBlockRows(controller_, table_, dialog); }

private:
    StoragePage* page_;
    CMOController* controller_ = nullptr;
    MOBadBlockTable table_;
    // Declared last and so destroyed first: the dialog holds a pointer to this presenter and must
    // not outlive the table.
    std::unique_ptr<Dialog> dialog_;
};

using RebuildTablePresenter = BadBlockTablePresenter<RebuildBadBlockPresenter, RebuildBadBlockTableDialog>;
using WriteBackTablePresenter = BadBlockTablePresenter<WriteBackBadBlockPresenter, WriteBackBadBlockDialog>;

// The object's constructor does the registering during static initialisation. If the allocation
// fails, the factory returns an empty pointer.
const PresenterRegistration<RebuildBadBlockPresenter> g_rebuild(
    [](StoragePage* page) -> std::unique_ptr<RebuildBadBlockPresenter> {
        return std::unique_ptr<RebuildBadBlockPresenter>(
            new (std::nothrow) RebuildTablePresenter(page, &CMOController::GetRebuildBadBlockTable));
    });

const PresenterRegistration<WriteBackBadBlockPresenter> g_writeBack(
    [](StoragePage* page) -> std::unique_ptr<WriteBackBadBlockPresenter> {
        return std::unique_ptr<WriteBackBadBlockPresenter>(
            new (std::nothrow) WriteBackTablePresenter(page, &CMOController::GetWriteBackBadBlockTable));
    });

} // namespace

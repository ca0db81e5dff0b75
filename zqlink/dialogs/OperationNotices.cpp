/*
 * Tells the user in small modeless windows how an operation on a virtual disk ended, and registers
 * the two factories that make them. A factory creates a dialog object and hands it to a
 * NoticePresenter, which opens the window at once and later reports whether it is still open. The
 * texts are put together while the window is being initialised. Window and object have separate
 * lifetimes: dismissing a notice ends its window, while the object stays for the presenter to
 * query. A count of running handlers keeps the object alive while the details table runs its
 * nested loop.
 */
#include "zqlink/dialogs/OperationNotices.h"

#include "zqlink/applet/BadBlockPresenters.h"
#include "zqlink/applet/ControllerNode.h"
#include "zqlink/applet/StoragePage.h"
#include "zqlink/applet/StoragePresenters.h"
#include "zqlink/dialogs/PresenterRegistration.h"
#include "zqlink/dialogs/PromptResources.h"
#include "zqlink/model/MOController.h"

#include <new>

using namespace promptres;

// ---------------------------------------------------------------- notice windows

NoticeDialog::NoticeDialog(UINT templateId, const FNCString& objectName, const FNCString& operation,
                           const FNCString& systemName, const FNCString& title)
    : CDialog(templateId), operation_(operation.Data()), objectName_(objectName.Data()),
      systemName_(systemName.Data()), title_(title.Data())
{
}

// May be called with a null parent, which gives a window without one. A FALSE return leaves the
// object without a window, and the presenter then gives it up.
BOOL NoticeDialog::Open(HWND parent)
{
    RegisterPromptResources();
    // The scope has to last until Create returns, because Create runs OnInitDialog before it comes
    // back and that loads its texts through DialogText.
    DialogResourceScope resources;
    return Create(m_nIDTemplate, parent ? CWnd::FromHandle(parent) : nullptr);
}

NoticeDialog::Busy::~Busy()
{
    // Only the outermost handler deletes: with two nested Busy marks the count goes from 2 to 1
    // and the object stays, and the second decrement reaches 0 and honours deleteWhenIdle_. No
    // member may be touched after this.
    if (--dialog_.busy_ == 0 && dialog_.deleteWhenIdle_)
        delete &dialog_;
}

void NoticeDialog::Dismiss()
{
    // The check makes a second dismissal harmless once the window has gone.
    if (m_hWnd)
        DestroyWindow();
}

// The inherited OnOK and OnCancel call EndDialog, which merely hides a modeless dialog, so OK,
// Escape and the close box are all sent to Dismiss to destroy the window.
void NoticeDialog::OnOK() { Dismiss(); }
void NoticeDialog::OnCancel() { Dismiss(); }
void NoticeDialog::OnClose() { Dismiss(); }

void NoticeDialog::PostNcDestroy()
{
    // Set before the ownership test, so that IsClosed answers true for a presenter that still
    // holds the object.
    closed_ = true;
    if (owned_)
        return;
    if (busy_ > 0)
        deleteWhenIdle_ = true;
    else
        delete this;
}

void NoticeDialog::Release()
{
    owned_ = false;
    if (m_hWnd)
        DestroyWindow();
    // A handler of its own still running (Details) deletes it when it returns.
    if (busy_ > 0)
        deleteWhenIdle_ = true;
    else
        delete this;
}

// ---------------------------------------------------------------- the notice with details

VirtualDiskConfirmationDialog::VirtualDiskConfirmationDialog(const FNCString& objectName, const FNCString& operation,
                                                             const FNCString& systemName, const FNCString& title,
                                                             StoragePage* page)
    : NoticeDialog(IDD_VIRTUAL_DISK_NOTICE, objectName, operation, systemName, title), page_(page)
{
}

// Reads the bad block table once, when the window is made, to choose the wording and to decide
// whether Details can be pressed. hasDetails_ is not updated afterwards, even if the table changes
// while the notice is open.
BOOL VirtualDiskConfirmationDialog::OnInitDialog()
{
    MOBadBlockTable table;
    // Without a page or a controller the table stays as constructed, and no status is looked at.
    CMOController* controller = page_ ? page_->GetControllerNode().GetController() : nullptr;
    if (controller) {
        MOStatusHandle status;
        controller->GetRebuildBadBlockTable(table, status);
        // A failed read may have left a count behind; zeroing it makes the notice fall back to the
        // wording without details.
        if (status.HasError())
            table.count = 0;
    }
    hasDetails_ = table.Entries() > 0;
    std::string format;
    if (!hasDetails_) {
        if (CWnd* details = GetDlgItem(IDC_NOTICE_DETAILS))
            details->EnableWindow(FALSE);
        // This case is tested first, so a failed parity repair with an empty table gets this
        // wording and not the one about repaired blocks.
        format = DialogText(IDS_NOTICE_NO_DETAILS, "%s on %s on system %s.  No additional details available.");
    } else if (std::string(operation_) == DialogText(IDS_REPAIR_FAILED, "Parity Check w/ Repair failed")) {
        format = DialogText(IDS_NOTICE_REPAIRED,
                            "%s on %s on system %s.  Select Details to view the repaired bad blocks.");
    } else {
        format = DialogText(IDS_NOTICE_RECONSTRUCT,
                            "%s on  %s on system %s. Select Details to view the Reconstruct Bad Block Tables.");
    }
    // All three formats take operation, object and system in this order. "Rebuild done", "Disk 2"
    // and "HOST" give "Rebuild done on Disk 2 on system HOST." followed by the sentence on
    // details.
    message_ = FillFormat(format, {operation_.str(), objectName_.str(), systemName_.str()}).c_str();
    SetDlgItemText(IDC_NOTICE_OK, DialogText(IDS_NOTICE_OK, "OK").c_str());
    SetWindowText(title_);
    // Kept in a member because the static control shows the icon without owning it.
    icon_.Reset(MaskedIcon(IDB_NOTICE, IDB_NOTICE_MASK));
    SetStaticIcon(*this, IDC_NOTICE_ICON, icon_.Get());
    SetDlgItemText(IDC_NOTICE_MESSAGE, message_);
    return TRUE;
}

BOOL VirtualDiskConfirmationDialog::OnCommand(WPARAM wParam, LPARAM lParam)
{
    // A button click carries notification code 0; other notifications from the same controls go to
    // the base class.
    if (HIWORD(wParam) == 0) {
        switch (LOWORD(wParam)) {
        case IDC_NOTICE_OK: Dismiss(); return TRUE;
        // ShowDetails may end with this object deleted, if the presenter let go of it while the
        // table was open. Return straight away and use no member here.
        case IDC_NOTICE_DETAILS: ShowDetails(); return TRUE;
        default: break;
        }
    }
    return CDialog::OnCommand(wParam, lParam);
}

void VirtualDiskConfirmationDialog::ShowDetails()
{
    if (!page_)
        return;
    // The table runs its own loop: this object stays until it has returned.
    Busy busy(*this);
    // Declared after busy and so released before it: the table goes first, then the lock, and the
    // possible deletion of this dialog comes last.
    AppletContextLock lock;
    if (std::unique_ptr<RebuildBadBlockPresenter> table = RebuildBadBlockPresenter::Create(page_))
        table->Show();
}

// ---------------------------------------------------------------- the plain notice

LogicalDriveConfirmationDialog::LogicalDriveConfirmationDialog(const FNCString& objectName,
                                                               const FNCString& operation,
                                                               const FNCString& systemName, const FNCString& title)
    : NoticeDialog(IDD_LOGICAL_DRIVE_NOTICE, objectName, operation, systemName, title)
{
}

BOOL LogicalDriveConfirmationDialog::OnInitDialog()
{
    // Here the object's name is set between commas after the words Virtual Disk, so the caller
    // passes the bare name.
    message_ = FillFormat(DialogText(IDS_PLAIN_NOTICE, "%s on Virtual Disk, %s, on system %s"),
                          {operation_.str(), objectName_.str(), systemName_.str()})
                   .c_str();
    SetDlgItemText(IDC_PLAIN_OK, DialogText(IDS_NOTICE_OK, "OK").c_str());
    SetWindowText(title_);
    SetDlgItemText(IDC_PLAIN_MESSAGE, message_);
    return TRUE;
}

BOOL LogicalDriveConfirmationDialog::OnCommand(WPARAM wParam, LPARAM lParam)
{
    if (HIWORD(wParam) == 0 && LOWORD(wParam) == IDC_PLAIN_OK) {
        Dismiss();
        return TRUE;
    }
    return CDialog::OnCommand(wParam, lParam);
}

// ---------------------------------------------------------------- presenters

namespace {

// Owns its notice's object; a notice dismissed by the user counts as closed.
template <typename Interface, typename Dialog>
class NoticePresenter : public Interface {
public:
    NoticePresenter(Dialog* dialog, HWND parent) : dialog_(dialog)
    {
        // A notice that cannot be opened leaves a presenter with no dialog. The factory still
        // returns that presenter, so callers learn of the failure from IsOpen and not from a null
        // pointer.
        if (dialog_ && !dialog_->Open(parent)) {
            dialog_->Release();
            dialog_ = nullptr;
        }
    }
    ~NoticePresenter() override
    {
        if (dialog_)
            dialog_->Release();
    }
    NoticePresenter(const NoticePresenter&) = delete;
    NoticePresenter& operator=(const NoticePresenter&) = delete;

    bool IsOpen() const override { return dialog_ && !dialog_->IsClosed(); }
    // Null when the window could not be opened; otherwise the object is there even after the user
    // has closed the window.
    Dialog* GetDialog() const { return dialog_; }

private:
    Dialog* dialog_;
};

using VirtualDiskConfirmationPresenter = NoticePresenter<OperationDetailsPresenter, VirtualDiskConfirmationDialog>;
using LogicalDriveConfirmationPresenter = NoticePresenter<OperationNoticePresenter, LogicalDriveConfirmationDialog>;

const PresenterRegistration<OperationDetailsPresenter> g_details(
    [](const FNCString& object, const FNCString& operation, const FNCString& system, const FNCString& title,
       HWND parent, StoragePage* page) -> std::unique_ptr<OperationDetailsPresenter> {
        // The page is kept as a plain pointer and used again when Details is pressed, so it must
        // outlive the notice. It may be null: the notice then offers no details.
        auto* dialog = new (std::nothrow) VirtualDiskConfirmationDialog(object, operation, system, title, page);
        if (!dialog)
            return nullptr;
        std::unique_ptr<OperationDetailsPresenter> presenter(new (std::nothrow) VirtualDiskConfirmationPresenter(dialog, parent));
        // No presenter took the dialog over, so it has to be given up here; its window has not
        // been made yet.
        if (!presenter)
            dialog->Release();
        return presenter;
    });

const PresenterRegistration<OperationNoticePresenter> g_plain(
    [](const FNCString& object, const FNCString& operation, const FNCString& system, const FNCString& title,
       HWND parent) -> std::unique_ptr<OperationNoticePresenter> {
        auto* dialog = new (std::nothrow) LogicalDriveConfirmationDialog(object, operation, system, title);
        if (!dialog)
            return nullptr;
        std::unique_ptr<OperationNoticePresenter> presenter(new (std::nothrow) LogicalDriveConfirmationPresenter(dialog, parent));
        if (!presenter)
            dialog->Release();
        return presenter;
    });

} // namespace

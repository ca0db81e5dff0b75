/*
 * Runs the modal prompts of the applet: a password request, a question about overriding a
 * configuration lock, and two failure messages. Each dialog is wrapped in a presenter, and four
 * registrations at the end install the factories through which the applet gets them. The presenter
 * creates its dialog up front and runs it on request, reducing the outcome to 1 or 0 where there
 * is a question. If the dialog could not be allocated, the presenter still works and answers 0 or
 * shows nothing.
 */
#include "zqlink/dialogs/PromptDialogs.h"

#include "zqlink/applet/Presenters.h"
#include "zqlink/applet/StoragePresenters.h"
#include "zqlink/dialogs/PresenterRegistration.h"
#include "zqlink/dialogs/PromptResources.h"

#include <new>

using namespace promptres;

namespace {

CWnd* ParentOf(HWND parent) { return parent ? CWnd::FromHandle(parent) : nullptr; }

void ShowHelpTopic(UINT topic) { GetAppletContext().ShowHelp(topic, HELP_CONTEXT); }

} // namespace

// ---------------------------------------------------------------- Security Check

SecurityCheckDialog::SecurityCheckDialog(CWnd* parent, const FNCString& systemName)
    : CLibraryDialog(IDD_SECURITY_CHECK, parent), systemName_(systemName.Data())
{
}

BOOL SecurityCheckDialog::OnInitDialog()
{
    // Cleared before the base class copies the members to the controls, so each run starts with a
    // blank field even if the same object is shown again.
    password_.Empty();
    if (auto* edit = dynamic_cast<CEdit*>(GetDlgItem(IDC_PASSWORD)))
        edit->LimitText(kPasswordLimit);
    CDialog::OnInitDialog();
    if (CWnd* edit = GetDlgItem(IDC_PASSWORD))
        edit->SetFocus();
    // FALSE tells the dialog manager that the focus has been set here; TRUE would let it move the
    // focus to its own choice of control.
    return FALSE;
}

void SecurityCheckDialog::DoDataExchange(CDataExchange* dx)
{
    DDX_Text(dx, IDC_PASSWORD, password_);
    // Applies when the text is read back from the control: whatever exceeds the limit is cut off
    // without a message, in case the control accepted more.
    if (dx->m_bSaveAndValidate && password_.GetLength() > kPasswordLimit)
        password_ = password_.Left(kPasswordLimit);
    // The exchange works in both directions, so it gets a copy; reading the dialog back cannot
    // change systemName_.
    CString shown = systemName_;
    DDX_Text(dx, IDC_SYSTEM_NAME, shown);
}

// ---------------------------------------------------------------- configuration lock

ConfigLockDialog::ConfigLockDialog(CWnd* parent, const FNCString& controllerName, const FNCString& holder)
    : CLibraryDialog(IDD_CONFIG_LOCK, parent)
{
    // Declared outside the block so that the text outlives the resource scope, which is needed
    // only for loading it.
    std::string format;
    {
        DialogResourceScope resources;
        RegisterPromptResources();
        format = DialogText(IDS_LOCK_MESSAGE, "Controller %s  ::  %s  Override configuration lock?");
    }
    // Controller first, then holder: "C0" and "HOST" give "Controller C0  ::  HOST  Override
    // configuration lock?" with the built-in format.
    message_ = FillFormat(format, {controllerName.Data(), holder.Data()}).c_str();
}

std::intptr_t ConfigLockDialog::DoModal()
{
    const std::intptr_t result = CLibraryDialog::DoModal();
    // Only Override answers 1; whatever else ended the dialog keeps the lock.
    return result == 1 ? 1 : 0;
}

BOOL ConfigLockDialog::OnInitDialog()
{
    CDialog::OnInitDialog();
    SetWindowText(DialogText(IDS_LOCK_TITLE, "Configuration Lock Dialog").c_str());
    SetDlgItemText(IDC_LOCK_OVERRIDE, DialogText(IDS_LOCK_OVERRIDE, "Override").c_str());
    SetDlgItemText(IDC_LOCK_CANCEL, DialogText(IDS_LOCK_CANCEL, "Cancel").c_str());
    SetDlgItemText(IDC_LOCK_HELP, DialogText(IDS_LOCK_HELP, "Help").c_str());
    SetDlgItemText(IDC_LOCK_MESSAGE, message_);
    return TRUE;
}

BOOL ConfigLockDialog::OnCommand(WPARAM wParam, LPARAM lParam)
{
    if (HIWORD(wParam) == 0) {
        switch (LOWORD(wParam)) {
        // The value must stay 1, since DoModal compares with it.
        case IDC_LOCK_OVERRIDE: EndDialog(1); return TRUE;
        case IDC_LOCK_CANCEL: EndDialog(0); return TRUE;
        // Help leaves the question open. The template's id doubles as the number of the help
        // topic.
        case IDC_LOCK_HELP: ShowHelpTopic(IDD_CONFIG_LOCK); return TRUE;
        default: break;
        }
    }
    return CDialog::OnCommand(wParam, lParam);
}

// Escape and the close box end here and answer the same as the Cancel button.
void ConfigLockDialog::OnCancel() { EndDialog(0); }

// ---------------------------------------------------------------- incorrect password

IncorrectPasswordDialog::IncorrectPasswordDialog(CWnd* parent) : CLibraryDialog(IDD_INCORRECT_PASSWORD, parent) {}

BOOL IncorrectPasswordDialog::OnInitDialog()
{
    CDialog::OnInitDialog();
    // The member keeps the icon for as long as the dialog object, because the static control does
    // not own what it shows.
    icon_.Reset(MaskedIcon(IDB_NOTICE, IDB_NOTICE_MASK));
    SetStaticIcon(*this, IDC_INCORRECT_ICON, icon_.Get());
    return TRUE;
}

// ---------------------------------------------------------------- reconstruction failed

ReconstructFailedDialog::ReconstructFailedDialog(CWnd* parent) : CLibraryDialog(IDD_RECONSTRUCT_FAILED, parent)
{
    // Answers a help request made from the keyboard with the topic that the Help button opens.
    // TRUE reports the message as handled.
    MapMessage(WM_HELP, [](WPARAM, LPARAM) {
        ShowHelpTopic(kReconstructHelpTopic);
        return LRESULT{TRUE};
    });
}

BOOL ReconstructFailedDialog::OnInitDialog()
{
    CDialog::OnInitDialog();
    icon_.Reset(MaskedIcon(IDB_RECONSTRUCT, IDB_RECONSTRUCT_MASK));
    SetStaticIcon(*this, IDC_RECONSTRUCT_ICON, icon_.Get());
    return TRUE;
}

BOOL ReconstructFailedDialog::OnCommand(WPARAM wParam, LPARAM lParam)
{
    if (HIWORD(wParam) == 0 && LOWORD(wParam) == IDC_RECONSTRUCT_HELP) {
        ShowHelpTopic(kReconstructHelpTopic);
        return TRUE;
    }
    return CDialog::OnCommand(wParam, lParam);
}

// ---------------------------------------------------------------- presenters

namespace {

// Each presenter owns one dialog, made with it; without one every question answers no.
class SecurityCheckDialogPresenter : public SecurityCheckPresenter {
public:
    SecurityCheckDialogPresenter(const FNCString& systemName, HWND parent)
        : dialog_(new (std::nothrow) SecurityCheckDialog(ParentOf(parent), systemName))
    {
    }
    // Any outcome but OK, a missing dialog included, counts as a refusal.
    int Run() override { return dialog_ && dialog_->DoModal() == IDOK ? 1 : 0; }
    // Meaningful once Run has answered 1, because the typed text reaches the dialog's member only
    // when OK reads the controls back. Without a dialog the result is empty.
    FNCString GetPassword() const override
    {
        password_ = dialog_ ? FNCString(dialog_->GetPassword()) : FNCString();
        return password_;
    }

private:
    std::unique_ptr<SecurityCheckDialog> dialog_;
    mutable FNCString password_;
};

class ConfigLockDialogPresenter : public ConfigLockPresenter {
public:
    // The holder comes before the controller here but after it in the dialog's constructor. Both
    // are strings, so the compiler would not notice a swap.
    ConfigLockDialogPresenter(HWND parent, const FNCString& holder, const FNCString& controllerName)
        : dialog_(new (std::nothrow) ConfigLockDialog(ParentOf(parent), controllerName, holder))
    {
    }
    // Without a dialog the answer is 0, which leaves the lock in place.
    int Ask() override { return dialog_ ? static_cast<int>(dialog_->DoModal()) : 0; }

private:
    std::unique_ptr<ConfigLockDialog> dialog_;
};

class IncorrectPasswordDialogPresenter : public IncorrectPasswordPresenter {
public:
    explicit IncorrectPasswordDialogPresenter(HWND parent)
        : dialog_(new (std::nothrow) IncorrectPasswordDialog(ParentOf(parent)))
    {
    }
    // Returns only after the user has closed the message; how it was closed does not matter.
    void Show() override
    {
        if (dialog_)
            dialog_->DoModal();
    }

private:
    std::unique_ptr<IncorrectPasswordDialog> dialog_;
};

class ReconstructFailedDialogPresenter : public ReconstructFailedPresenter {
public:
    explicit ReconstructFailedDialogPresenter(HWND parent)
        : dialog_(new (std::nothrow) ReconstructFailedDialog(ParentOf(parent)))
    {
    }
    void Show() override
    {
        if (dialog_)
            dialog_->DoModal();
    }

private:
    std::unique_ptr<ReconstructFailedDialog> dialog_;
};

// Gives an empty pointer when the presenter itself cannot be allocated. That differs from a
// presenter whose dialog is missing, so callers of the factories must still test for null.
template <typename T, typename... Args>
std::unique_ptr<T> Make(Args&&... args)
{
    return std::unique_ptr<T>(new (std::nothrow) T(std::forward<Args>(args)...));
}

const PresenterRegistration<SecurityCheckPresenter> g_securityCheck(
    [](const FNCString& host, HWND parent) -> std::unique_ptr<SecurityCheckPresenter> {
        return Make<SecurityCheckDialogPresenter>(host, parent);
    });

const PresenterRegistration<IncorrectPasswordPresenter> g_incorrectPassword(
    [](HWND parent) -> std::unique_ptr<IncorrectPasswordPresenter> {
        return Make<IncorrectPasswordDialogPresenter>(parent);
    });

// Passes its arguments in the presenter's order, holder before controller; the change to the
// dialog's order happens in the presenter's constructor.
const PresenterRegistration<ConfigLockPresenter> g_configLock(
    [](HWND parent, const FNCString& holder, const FNCString& controller) -> std::unique_ptr<ConfigLockPresenter> {
        return Make<ConfigLockDialogPresenter>(parent, holder, controller);
    });

const PresenterRegistration<ReconstructFailedPresenter> g_reconstructFailed(
    [](HWND parent) -> std::unique_ptr<ReconstructFailedPresenter> {
        return Make<ReconstructFailedDialogPresenter>(parent);
    });

} // namespace

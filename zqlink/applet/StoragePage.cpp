#include "zqlink/applet/StoragePage.h"

#include "platform/ui/AfxApp.h"
#include "platform/ui/AfxWindow.h"
#include "platform/win32/Identity.h"
#include "platform/win32/Module.h"
#include "zqlink/applet/AppletContext.h"
#include "zqlink/applet/AppletResources.h"
#include "zqlink/applet/ControllerNode.h"
#include "zqlink/applet/StoragePresenters.h"
#include "zqlink/controller/ControllerCommandError.h"
#include "zqlink/model/MOController.h"
#include "zqlink/model/MOStatus.h"

namespace {

constexpr UINT kStoragePageName = 8033;
constexpr UINT kLockUnexpectedRemote = 8424;
constexpr UINT kLockNetworkRetry = 8425;
constexpr UINT kLockUnexpected = 8426;

const hd::win32::StringResource kStrings[] = {
    {8424, "An unexpected error occurred on the remote system while trying to lock the controller configuration on "
           "the remote system for this operation! Operation aborted."},
    {8425, "The attempt to lock the controller configuration on the remote system for this operation failed due to "
           "a network communication error.  Do you wish to retry?"},
    {8426, "The attempt to lock the controller configuration on the remote system for this operation failed due to "
           "an unexpected error! Operation aborted."},
};
const hd::win32::StringTableRegistration g_registration("zqlink", kStrings);

constexpr int kCategoryCommand = 4;
constexpr int kCategoryNetwork = 5;
constexpr int kCategoryAuthorization = 7;

// The status of a lock refusal: the controller status and the holder, when
// it is a command error.
bool CommandRefusal(const MOStatusHandle& status, std::uint16_t& code, FNCString& holder)
{
    const auto* error = dynamic_cast<const ControllerCommandError*>(status.Get());
    if (!error)
        return false;
    code = error->GetControllerStatus();
    holder = error->GetDetail();
    return true;
}

// Shows a text without owner; the box is shown after the context lock is released.
int Box(const FNCString& text, UINT flags)
{
    FNCString caption;
    {
        AppletContextLock lock;
        caption = GetAppletContext().LoadText(kStoragePageName, "Storage Page");
    }
    return MessageBoxA(nullptr, text.Data(), caption.Data(), flags);
}

} // namespace

FNCString GetUserAtComputer()
{
    char user[200] = {};
    DWORD userSize = sizeof user;
    char computer[200] = {};
    DWORD computerSize = sizeof computer;
    const FNCString userText = GetUserNameA(user, &userSize) ? FNCString(user) : FNCString("Unknown");
    const FNCString computerText =
        GetComputerNameA(computer, &computerSize) ? FNCString(computer) : FNCString("Unknown");
    FNCString identity = userText;
    identity += "@";
    identity += computerText;
    return identity;
}

StoragePage::StoragePage(ControllerNode& node, std::uintptr_t data)
    : PageBase(GetAppletContext().LoadText(kStoragePageName, "Storage Page"), GUID_StoragePageId), node_(node), data_(data),
      identity_(GetUserAtComputer()), watches_([this] { return GetFormWindow(); })
{
}

StoragePage::~StoragePage() { CloseNotices(); }

void StoragePage::InstallFactory()
{
    ControllerNode::SetStoragePageFactory([](ControllerNode& node, std::uintptr_t data) -> std::unique_ptr<PageBase> {
        return std::make_unique<StoragePage>(node, data);
    });
}

void StoragePage::InstallFactoryUnlessSet()
{
    ControllerNode::StoragePageFactory previous = ControllerNode::SetStoragePageFactory({});
    if (previous)
        ControllerNode::SetStoragePageFactory(std::move(previous));
    else
        InstallFactory();
}

// ------------------------------------------------------------ host operations

HRESULT StoragePage::Show(DWORD) { return 0; }
HRESULT StoragePage::QueryView() { return 1; }
HRESULT StoragePage::ShowView(DWORD flag) { return Show(flag); }
HRESULT StoragePage::IsViewOpen() { return 1; }
HRESULT StoragePage::SetViewFlag(DWORD) { return 0; }
HRESULT StoragePage::QueryView7() { return 1; }
HRESULT StoragePage::SetState(DWORD) { return 0; }

HRESULT StoragePage::GetMenu(const void** table)
{
    if (!table)
        return E_POINTER;
    *table = menus_.First();
    return 0;
}

HRESULT StoragePage::GetMenuText(const char** text)
{
    if (!text)
        return E_POINTER;
    *text = menus_.First()->text;
    return 0;
}

HRESULT StoragePage::GetCommandState(DWORD, DWORD* state, const char**, LONG* newCode)
{
    // Without a view no command is answered.
    if (state)
        *state = 0;
    if (newCode)
        *newCode = -1;
    return 0;
}

HRESULT StoragePage::GetToolbar(const void** toolbar)
{
    if (!toolbar)
        return E_POINTER;
    *toolbar = menus_.Toolbar();
    return 0;
}

HRESULT StoragePage::ToolbarCommand(DWORD command)
{
    if (command == storagecmd::kAddVirtualDisk)
        return OnCommand(storagecmd::kAddVirtualDisk);
    return 0;
}

HRESULT StoragePage::ToolbarCommandState(DWORD, DWORD* state)
{
    if (state)
        *state = 0; // no view open
    return 0;
}

HRESULT StoragePage::GetBitmap(DWORD kind, HANDLE* bitmap)
{
    return node_.GetBitmap(static_cast<int>(kind), bitmap);
}

bool StoragePage::Create() { return true; }

HRESULT StoragePage::OnCommand(DWORD command)
{
    switch (command) {
    case storagecmd::kViewOnly: SetAccessMode(0); break;
    case storagecmd::kMakeChanges: SetAccessMode(1); break;
    default: break; // the other commands need the view
    }
    return 0;
}

bool StoragePage::SwitchMenuCommand(DWORD command) { return menus_.SwitchCommand(command); }

// ------------------------------------------------------------ security mode

void StoragePage::SetAccessMode(int mode)
{
    node_.SetAccessMode(mode);
    UpdateModeText();
}

bool StoragePage::ChangesEnabled() { return ControllerNode::ChangesEnabled(); }

FNCString StoragePage::ModeText() { return FNCString(ChangesEnabled() ? "Make Changes" : "View Only"); }

void StoragePage::UpdateModeText()
{
    const FNCString text = ModeText();
    FNRef<IAppletFramework> framework = GetAppletContext().GetFramework();
    if (!framework)
        return;
    IAppletStatusBar* bar = nullptr;
    if (framework->GetService(IID_IAppletStatusBar, reinterpret_cast<void**>(&bar)) != 0 || !bar)
        return;
    bar->SetStatusText(text.Data());
    bar->Release();
}

// ------------------------------------------------------------ configuration lock

int StoragePage::LockDepth() const
{
    std::lock_guard<std::mutex> lock(lockMutex_);
    return lockDepth_;
}

bool StoragePage::AcquireConfigLock(CMOController* controller)
{
    if (!controller)
        return false;
    CWaitCursor wait;
    for (;;) {
        MOStatusHandle status;
        controller->LockConfiguration(identity_, status);
        if (status.IsEmpty()) {
            std::lock_guard<std::mutex> lock(lockMutex_);
            ++lockDepth_;
            return true;
        }
        const int category = status.GetCategory();
        std::uint16_t code = 0;
        FNCString holder;
        if (category == kCategoryCommand && CommandRefusal(status, code, holder) &&
            code == kConfigurationLockedByOther) {
            {
                // A nested lock of this page: the agent names the page itself.
                std::lock_guard<std::mutex> lock(lockMutex_);
                if (lockDepth_ > 0 && holder == identity_) {
                    ++lockDepth_;
                    return true;
                }
            }
            FNCString controllerName = node_.GetControllerNameText();
            std::unique_ptr<ConfigLockPresenter> presenter;
            {
                AppletContextLock lock;
                presenter = ConfigLockPresenter::Create(nullptr, holder, controllerName);
            }
            if (!presenter || presenter->Ask() != 1)
                return false;
            presenter.reset();
            MOStatusHandle unlock;
            controller->UnlockConfiguration(holder, unlock);
            continue;
        }
        if (category == kCategoryCommand) {
            Box(LoadZqlinkString(kLockUnexpectedRemote), MB_OK | MB_ICONEXCLAMATION);
            return false;
        }
        if (category == kCategoryNetwork) {
            if (Box(LoadZqlinkString(kLockNetworkRetry), MB_YESNO | MB_ICONQUESTION) == IDYES) {
                wait.Restore();
                continue;
            }
            return false;
        }
        if (category == kCategoryAuthorization)
            return false;
        Box(LoadZqlinkString(kLockUnexpected), MB_OK | MB_ICONEXCLAMATION);
        return false;
    }
}

void StoragePage::ReleaseConfigLock(CMOController* controller)
{
    {
        std::lock_guard<std::mutex> lock(lockMutex_);
        if (lockDepth_ == 0)
            return;
        if (--lockDepth_ > 0)
            return;
    }
    if (!controller)
        return;
    MOStatusHandle status;
    controller->UnlockConfiguration(identity_, status);
}

int StoragePage::ReportConfigLockFailure(CMOController* controller)
{
    if (!controller)
        return 1;
    MOStatusHandle status;
    controller->LockConfiguration(identity_, status);
    std::uint16_t code = 0;
    FNCString holder;
    if (status.GetCategory() == kCategoryCommand && CommandRefusal(status, code, holder) &&
        code == kConfigurationLockedByOther) {
        if (holder == identity_)
            return 0;
        {
            std::lock_guard<std::mutex> lock(lockMutex_);
            lockDepth_ = 0;
        }
        FNCString text("Configuration lock broken by ");
        text += holder;
        text += "\n Operation will not be performed.";
        Box(text, MB_OK | MB_ICONEXCLAMATION);
        return 1;
    }
    {
        std::lock_guard<std::mutex> lock(lockMutex_);
        lockDepth_ = 0;
    }
    if (status.IsEmpty())
        Box(FNCString("Configuration lock was broken. Configuration may have changed. Operation cannot be performed."),
            MB_OK | MB_ICONEXCLAMATION);
    else
        Box(FNCString("Configuration lock returned an unknown error. Configuration may have changed. Operation "
                      "cannot be performed."),
            MB_OK | MB_ICONEXCLAMATION);
    MOStatusHandle unlock;
    controller->UnlockConfiguration(identity_, unlock);
    return 1;
}

// ------------------------------------------------------------ operation watches

void StoragePage::SetFormWindow(HWND window)
{
    std::lock_guard<std::mutex> lock(formMutex_);
    formWindow_ = window;
}

HWND StoragePage::GetFormWindow() const
{
    std::lock_guard<std::mutex> lock(formMutex_);
    return formWindow_;
}

void StoragePage::NotifyEvent(const FNCString& objectName, std::uint32_t updateIndex)
{
    if (!watches_.IsEmpty())
        watches_.OnUpdate(objectName, updateIndex);
}

void StoragePage::OnWatchMessage(std::uint32_t token, std::uint32_t updateIndex)
{
    const OperationWatchList::Reaction reaction = watches_.OnWatchMessage(token, updateIndex);
    for (const OperationNotice& notice : reaction.notices)
        ShowNotice(notice);
    if (reaction.reconstructFailed) {
        std::unique_ptr<ReconstructFailedPresenter> dialog;
        {
            AppletContextLock lock;
            dialog = ReconstructFailedPresenter::Create(nullptr);
        }
        if (dialog)
            dialog->Show();
    }
}

void StoragePage::DropDismissedNotices()
{
    std::erase_if(notices_, [](const auto& p) { return !p || !p->IsOpen(); });
    std::erase_if(detailNotices_, [](const auto& p) { return !p || !p->IsOpen(); });
}

bool StoragePage::ShowNotice(const OperationNotice& notice)
{
    DropDismissedNotices();
    NoticeTexts texts;
    if (!ChooseOperationNotice(notice.code, notice.repair, texts))
        return false;
    AppletContextLock lock;
    const FNCString message = LoadZqlinkString(texts.message);
    if (message.IsNull())
        return false;
    const FNCString title = LoadZqlinkString(texts.title);
    const FNCString system = node_.GetSystemName();
    if (texts.withDetails) {
        auto presenter =
            OperationDetailsPresenter::Create(notice.objectName, message, system, title, notice.owner, this);
        if (!presenter)
            return false;
        detailNotices_.push_back(std::move(presenter));
    } else {
        auto presenter = OperationNoticePresenter::Create(notice.objectName, message, system, title, notice.owner);
        if (!presenter)
            return false;
        notices_.push_back(std::move(presenter));
    }
    return true;
}

void StoragePage::CloseNotices()
{
    notices_.clear();
    detailNotices_.clear();
}

std::size_t StoragePage::OpenNoticeCount() const
{
    std::size_t open = 0;
    for (const auto& p : notices_)
        open += p && p->IsOpen() ? 1 : 0;
    for (const auto& p : detailNotices_)
        open += p && p->IsOpen() ? 1 : 0;
    return open;
}

// ------------------------------------------------------------ helpers

int StoragePage::ShowMessageById(UINT textId, const char* caption, UINT flags)
{
    FNCString text;
    {
        AppletContextLock lock;
        text = LoadZqlinkString(textId);
    }
    MessageBoxA(nullptr, text.Data(), caption, flags);
    return 1;
}

void StoragePage::PumpMessages() { hd::ui::ProcessEvents(); }

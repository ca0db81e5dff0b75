/*
 * Answers the host's calls for one controller's page: it hands out the menu and toolbar, reports
 * command states and routes commands to the view, to dialogs or to the controller behind node_.
 * AcquireConfigLock and ReleaseConfigLock bracket some of these commands, and AddVirtualDisk also
 * checks that the lock outlived its dialog. Events go to the operation watches, whose messages
 * come back through OnWatchMessage and may open notices. The lock depth, the form window and the
 * list of open sheets each have their own mutex.
 */
#include "zqlink/applet/StoragePage.h"

#include "platform/ui/AfxApp.h"
#include "platform/ui/AfxWindow.h"
#include "platform/win32/Identity.h"
#include "platform/win32/Module.h"
#include "zqlink/applet/AppletContext.h"
#include "zqlink/applet/AppletResources.h"
#include "zqlink/applet/ConnectionHandler.h"
#include "zqlink/applet/ControllerNode.h"
#include "zqlink/applet/AddVirtualDiskPresenter.h"
#include "zqlink/applet/BadBlockPresenters.h"
#include "zqlink/applet/SheetPresenters.h"
#include "zqlink/applet/StoragePresenters.h"
#include "zqlink/applet/StorageViewController.h"
#include "zqlink/controller/ControllerCommandError.h"
#include "zqlink/model/MOController.h"
#include "zqlink/model/MODriveGroup.h"
#include "zqlink/model/MOLogDrive.h"
#include "zqlink/model/MOPartition.h"
#include "zqlink/model/MOPhyDevice.h"
#include "zqlink/model/MOStatus.h"

#include <algorithm>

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
    {8159, "There is not enough physical storage left to create a virtual disk on this controller."},
    {8160, "This controller already has the maximum number of virtual disks allowed.  You cannot create more than "
           "eight (8) virtual disks on this controller."},
    {8419, "An authentication error has occurred, and the virtual disk has not been created.  Either communication "
           "has failed with the remote system, or your password is not valid.  Verify your network connection and "
           "your password and try again."},
    {8420, "The new virtual disk has been created."},
    {8421, "An unknown error occurred while attempting to create the virtual disk.  The virtual disk has not been "
           "created."},
    {8422, "The new virtual disk has been created and an initialization has been started on it as requested."},
};
const hd::win32::StringTableRegistration g_registration("zqlink", kStrings);

// These are compared with GetCategory() of a failed lock call and decide whether the page asks,
// retries or gives up.
constexpr int kCategoryCommand = 4;
constexpr int kCategoryNetwork = 5;
constexpr int kCategoryAuthorization = 7;

// The status of a lock refusal: the controller status and the holder, when
// it is a command error.
bool CommandRefusal(const MOStatusHandle& status, std::uint16_t& code, FNCString& holder)
{
    // A status of another type, or none at all, makes the cast give null; code and holder then
    // keep the values the caller set.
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

// Builds the name under which the page locks the configuration, such as "Unknown@HOST" when only
// the user lookup fails. Each half falls back on its own, also when a name does not fit its
// 200-byte buffer, since the call then fails.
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

// The identity is taken once, so that locking, unlocking and the comparison with a reported holder
// all use the same text. The watches get a function instead of a handle because the form's window
// is set later, through SetFormWindow, and may change.
StoragePage::StoragePage(ControllerNode& node, std::uintptr_t data)
    : PageBase(GetAppletContext().LoadText(kStoragePageName, "Storage Page"), GUID_StoragePageId), node_(node), data_(data),
      identity_(GetUserAtComputer()), watches_([this] { return GetFormWindow(); })
{
}

// The view, the sheets and the detail notices were handed this page, so they are taken down here,
// while the page's members still exist.
StoragePage::~StoragePage()
{
    view_.reset();
    DestroySheetPresenters();
    CloseNotices();
}

void StoragePage::InstallFactory()
{
    ControllerNode::SetStoragePageFactory([](ControllerNode& node, std::uintptr_t data) -> std::unique_ptr<PageBase> {
        return std::make_unique<StoragePage>(node, data);
    });
}

void StoragePage::InstallFactoryUnlessSet()
{
    // The set call returns the earlier factory, so it is swapped out for an empty one to learn
    // whether there was any, then put back. Between the two calls no factory is set.
    ControllerNode::StoragePageFactory previous = ControllerNode::SetStoragePageFactory({});
    if (previous)
        ControllerNode::SetStoragePageFactory(std::move(previous));
    else
        InstallFactory();
}

// ------------------------------------------------------------ host operations

HRESULT StoragePage::Show(DWORD flag)
{
    // Only a flag of exactly 1 shows the view; any other value closes it. The view object itself
    // is kept, so a later call can show it again.
    if (view_) {
        if (flag == 1)
            view_->Show();
        else
            view_->Close();
    }
    return 0;
}

// In these queries 1 and 0 are plain answers carried in an HRESULT, not success and failure: 1 is
// S_FALSE, which SUCCEEDED accepts. Without a view the answer is 1.
HRESULT StoragePage::QueryView() { return view_ ? (view_->AnswerTrue() ? 1 : 0) : 1; }
HRESULT StoragePage::ShowView(DWORD flag) { return Show(flag); }
HRESULT StoragePage::IsViewOpen() { return view_ ? (view_->IsFormReady() ? 1 : 0) : 1; }

HRESULT StoragePage::SetViewFlag(DWORD flag)
{
    if (view_)
        view_->IgnoreFlag(flag);
    return 0;
}

HRESULT StoragePage::QueryView7() { return view_ ? (view_->AnswerFalse() ? 1 : 0) : 1; }

// Open sheets are refreshed even when there is no view, as they live in a list of their own.
HRESULT StoragePage::SetState(DWORD updateCode)
{
    if (view_)
        view_->PostFormUpdate(updateCode);
    RefreshSheets();
    return 0;
}

// The host gets a pointer into menus_, which stays good only as long as this page.
// SwitchMenuCommand changes the same records in place.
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

HRESULT StoragePage::GetCommandState(DWORD command, DWORD* state, char* buffer, std::uint64_t capacity,
                                     LONG* newCode)
{
    // Set before anything else, so the caller reads -1 unless the view puts another code there.
    if (newCode)
        *newCode = -1;
    DWORD answer = 0; // no command is answered without a view
    // The mode changes on more paths than the Security menu (a password
    // asked for by a configuration command, the cached password running
    // out): the host asks for command states whenever it is idle, so the
    // status bar follows the mode the menu shows from here.
    if (view_ && CurrentMode() != shownMode_)
        UpdateModeText();
    if (view_ && view_->IsFormReady())
        answer = static_cast<DWORD>(view_->GetHostCommandStatus(command, buffer, static_cast<std::size_t>(capacity),
                                                                newCode));
    if (state)
        *state = answer;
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
    // Add Virtual Disk goes through OnCommand, so the button and the menu item take the same path.
    // Properties without a view does nothing.
    if (command == storagecmd::kProperties && view_)
        view_->ShowProperties();
    else if (command == storagecmd::kAddVirtualDisk)
        return OnCommand(storagecmd::kAddVirtualDisk);
    return 0;
}

// The command number is not looked at, since one answer serves the whole toolbar: 1 needs a view,
// a ready form and an agent that is there.
HRESULT StoragePage::ToolbarCommandState(DWORD, DWORD* state)
{
    // The toolbar's one command needs the agent.
    if (state)
        *state = view_ && view_->IsFormReady() && !AgentGone() ? 1 : 0;
    return 0;
}

HRESULT StoragePage::GetBitmap(DWORD kind, HANDLE* bitmap)
{
    return node_.GetBitmap(static_cast<int>(kind), bitmap);
}

bool StoragePage::Create()
{
    // A view from an earlier call is used again, but it is initialized and shown each time. If
    // making it fails, view_ stays empty and a later call tries anew.
    if (!view_)
        view_ = StorageViewController::Create(GetParentWindow(), *this);
    if (!view_)
        return false;
    view_->Initialize();
    view_->Show();
    return true;
}

int StoragePage::RequestChangeRights() { return node_.RequestChangeRights(); }

// Commands are sorted in two steps: the first switch holds those that work without a view, the
// second those that act through it. The result is 0 in each case, also for an unknown command or a
// refused lock, so the host cannot tell from it whether anything was done.
HRESULT StoragePage::OnCommand(DWORD command)
{
    using namespace storagecmd;
    CMOController* controller = node_.GetController();
    switch (command) {
    case kViewOnly: SetAccessMode(0); return 0;
    case kMakeChanges: SetAccessMode(1); return 0;
    case kRebuildBadBlocks: {
        AppletContextLock lock;
        if (auto dialog = RebuildBadBlockPresenter::Create(this))
            dialog->Show();
        return 0;
    }
    case kWriteBackBadBlocks: {
        AppletContextLock lock;
        if (auto dialog = WriteBackBadBlockPresenter::Create(this))
            dialog->Show();
        return 0;
    }
    case kAddVirtualDisk: AddVirtualDisk(); return 0;
    default: break;
    }
    if (!view_)
        return 0; // the other commands need the view
    switch (command) {
    case kLegend: view_->ToggleLegend(); break;
    case kProperties2:
    case kProperties: view_->ShowProperties(); break;
    case kInitialize:
    case kParityWithRepair:
    case kParityWithoutRepair:
    case kStopInitialize:
    case kStopParityWithRepair:
    case kStopParityWithoutRepair: {
        // Messages already waiting are handled before the wait cursor goes up and the view starts
        // its work.
        PumpMessages();
        CWaitCursor wait;
        view_->OnVirtualDiskCommand(command);
        break;
    }
    case kMakeAvailable:
    case kMakeSpare: {
        // These two device commands run under the configuration lock taken here, while the group
        // below calls the view without it. If the lock is not granted the view is not called.
        if (!AcquireConfigLock(controller))
            break;
        PumpMessages();
        {
            CWaitCursor wait;
            view_->OnDeviceCommand(command);
        }
        ReleaseConfigLock(controller);
        break;
    }
    case kMakeGood:
    case kStartReconstruct:
    case kMakeFailed:
    case kStopReconstruct: {
        PumpMessages();
        CWaitCursor wait;
        view_->OnDeviceCommand(command);
        break;
    }
    case kPrint: view_->PrintConfiguration(0); break;
    case kClear:
    case kSave:
        // Both commands share one lock bracket. The release must follow on either branch, or the
        // depth would stay up and the controller would remain locked under this page's identity.
        if (!AcquireConfigLock(controller))
            break;
        if (command == kClear)
            view_->ClearConfiguration(0);
        else
            view_->SaveConfiguration(0);
        ReleaseConfigLock(controller);
        break;
    default: break;
    }
    return 0;
}

bool StoragePage::SwitchMenuCommand(DWORD command) { return menus_.SwitchCommand(command); }

// ------------------------------------------------------------ security mode

void StoragePage::SetAccessMode(int mode)
{
    // Only the change to mode 1 needs the agent, so mode 0 is set without trying to connect. When
    // the reconnection fails the method returns early and the stored access mode stays as it was.
    if (mode == 1 && AgentGone()) {
        // The agent may be back: its connection is opened again first.
        MOStatusHandle status;
        bool back = false;
        {
            CWaitCursor wait;
            back = node_.ReconnectAgent(status);
        }
        if (!back) {
            ReportAgentGone(status);
            return;
        }
    }
    node_.SetAccessMode(mode);
    UpdateModeText();
    // The agent may have gone while the mode was being set. No status is at hand for that, so the
    // report gets an empty one.
    if (mode == 1 && AgentGone())
        ReportAgentGone(MOStatusHandle());
}

bool StoragePage::ChangesEnabled() { return ControllerNode::ChangesEnabled(); }

FNCString StoragePage::ModeText() { return FNCString(ChangesEnabled() ? "Make Changes" : "View Only"); }

// 2 means the agent is gone and outranks the other two; otherwise 1 stands for changes enabled and
// 0 for view only.
int StoragePage::CurrentMode() { return AgentGone() ? 2 : ChangesEnabled() ? 1 : 0; }

bool StoragePage::AgentGone() { return node_.AgentGone(); }

void StoragePage::UpdateModeText()
{
    // Remembering the mode shown lets GetCommandState rewrite the status bar only when the mode
    // differs from it.
    shownMode_ = CurrentMode();
    if (shownMode_ == 2)
        GetAppletContext().SetStatusText(node_.AgentGoneText().Data());
    else
        GetAppletContext().SetStatusText(shownMode_ == 1 ? "Make Changes" : "View Only");
}

void StoragePage::ReportAgentGone(const MOStatusHandle& status)
{
    // The status bar says it while the box is up, and after.
    UpdateModeText();
    Box(WithFailureReason(node_.AgentGoneText(), status), MB_OK | MB_ICONEXCLAMATION);
}

// ------------------------------------------------------------ configuration lock

int StoragePage::LockDepth() const
{
    std::lock_guard<std::mutex> lock(lockMutex_);
    return lockDepth_;
}

// Tries until the lock is granted, the user gives up or an error ends it. On true the caller owes
// one ReleaseConfigLock; on false it owes none. Nested calls are counted in lockDepth_, so a
// second acquisition by this page raises the depth from 1 to 2, and the controller is unlocked
// only when it falls back to 0.
bool StoragePage::AcquireConfigLock(CMOController* controller)
{
    if (!controller)
        return false;
    CWaitCursor wait;
    for (;;) {
        MOStatusHandle status;
        controller->LockConfiguration(identity_, status);
        // An empty status means the controller granted the lock.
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
                // Matching the name is not enough: another program of the same user on the same
                // computer would give the same identity. Only a depth above 0 shows that the lock
                // is this page's own; otherwise the user is asked, as for any other holder.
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
            // Any answer but 1, or a dialog that could not be made, leaves the other holder's lock
            // alone.
            if (!presenter || presenter->Ask() != 1)
                return false;
            presenter.reset();
            MOStatusHandle unlock;
            // The lock is broken by unlocking in the holder's name. The result is not examined,
            // because the next turn of the loop asks for the lock again and shows whether it is
            // free; someone else may have taken it meanwhile, and the user is then asked about
            // that holder.
            controller->UnlockConfiguration(holder, unlock);
            continue;
        }
        if (category == kCategoryCommand) {
            Box(LoadZqlinkString(kLockUnexpectedRemote), MB_OK | MB_ICONEXCLAMATION);
            return false;
        }
        // Must come before the retry question below, which deals with the same category for an
        // agent that is still there.
        if (category == kCategoryNetwork && AgentGone()) {
            // Nothing to try again over: the agent is not there.
            ReportAgentGone(status);
            return false;
        }
        if (category == kCategoryNetwork) {
            if (Box(LoadZqlinkString(kLockNetworkRetry), MB_YESNO | MB_ICONQUESTION) == IDYES) {
                // The message box changed the cursor, so the wait cursor is put back before the
                // next attempt.
                wait.Restore();
                continue;
            }
            return false;
        }
        // Ends without a box from this method.
        if (category == kCategoryAuthorization)
            return false;
        Box(LoadZqlinkString(kLockUnexpected), MB_OK | MB_ICONEXCLAMATION);
        return false;
    }
}

// Undoes one successful acquisition. The mutex is let go before the call to the controller, so
// LockDepth and other callers do not wait for that call.
void StoragePage::ReleaseConfigLock(CMOController* controller)
{
    {
        std::lock_guard<std::mutex> lock(lockMutex_);
        // Nothing is held, for instance after ReportConfigLockFailure has reset the depth, so an
        // extra release must neither go below 0 nor unlock.
        if (lockDepth_ == 0)
            return;
        // With depth 2 this leaves 1 and returns; the outer holder still relies on the lock.
        if (--lockDepth_ > 0)
            return;
    }
    if (!controller)
        return;
    MOStatusHandle status;
    controller->UnlockConfiguration(identity_, status);
}

// Checks that a lock taken earlier is still held, by asking for it once more. A refusal that names
// this page proves that it is, and gives 0. Other outcomes give 1; when a controller was passed,
// the user has then been told and the depth is 0, so the caller must not go on and has nothing to
// release.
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
            // Reset to 0 instead of counted down, because the lock is lost for every nesting level
            // at once.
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
    if (status.GetCategory() == kCategoryNetwork && AgentGone()) {
        // The agent went: its lock went with it, and there is no one to unlock.
        ReportAgentGone(status);
        return 1;
    }
    // Success is bad news here: the controller granted a lock that this page should already have
    // held, so it had been lost in between and the configuration may have changed.
    if (status.IsEmpty())
        Box(FNCString("Configuration lock was broken. Configuration may have changed. Operation cannot be performed."),
            MB_OK | MB_ICONEXCLAMATION);
    else
        Box(FNCString("Configuration lock returned an unknown error. Configuration may have changed. Operation "
                      "cannot be performed."),
            MB_OK | MB_ICONEXCLAMATION);
    // The check itself may just have taken the lock, so it is given back under the same identity.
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
    // The watches read the handle through the function given in the constructor, so reading and
    // setting both go through the mutex.
    std::lock_guard<std::mutex> lock(formMutex_);
    return formWindow_;
}

void StoragePage::NotifyEvent(const FNCString& objectName, std::uint32_t updateIndex)
{
    // Without a watch the event goes no further, not even to the view. Otherwise it takes exactly
    // one of two ways: through the view if there is one, or straight to the watch list.
    if (watches_.IsEmpty())
        return;
    if (view_)
        view_->OnUpdate(objectName, updateIndex);
    else
        watches_.OnUpdate(objectName, updateIndex);
}

void StoragePage::OnWatchMessage(std::uint32_t token, std::uint32_t updateIndex)
{
    // The watch list decides what the message means; this method only shows the outcome, which may
    // be several notices, the reconstruction dialog, both or nothing.
    const OperationWatchList::Reaction reaction = watches_.OnWatchMessage(token, updateIndex);
    for (const OperationNotice& notice : reaction.notices)
        ShowNotice(notice);
    if (reaction.reconstructFailed) {
        std::unique_ptr<ReconstructFailedPresenter> dialog;
        {
            // The lock covers making the dialog only and is released before Show.
            AppletContextLock lock;
            dialog = ReconstructFailedPresenter::Create(nullptr);
        }
        if (dialog)
            dialog->Show();
    }
}

void StoragePage::DropDismissedNotices()
{
    // Erasing an entry destroys its presenter, so only those whose window is no longer open may
    // go. Running this before each new notice keeps the lists from filling up with closed ones.
    std::erase_if(notices_, [](const auto& p) { return !p || !p->IsOpen(); });
    std::erase_if(detailNotices_, [](const auto& p) { return !p || !p->IsOpen(); });
}

// Returns true only when a notice was made and stored. A code without a notice, a missing message
// string or a presenter that cannot be made each give false.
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
    // The two kinds of presenter are kept in separate lists. The detailed one also gets this page,
    // so it must not outlive it.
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
    // Counts windows that are open now; dismissed presenters may still be in the lists until the
    // next notice clears them out.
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
    // The text is loaded under the lock, which ends before the box appears. The user's choice is
    // not passed on: the method returns 1 whichever button was pressed.
    MessageBoxA(nullptr, text.Data(), caption, flags);
    return 1;
}

void StoragePage::PumpMessages() { hd::ui::ProcessEvents(); }

// ------------------------------------------------------------ property sheets

void StoragePage::AddSheetPresenter(SheetObjectRef* presenter)
{
    if (!presenter)
        return;
    std::lock_guard<std::mutex> lock(sheetsMutex_);
    sheets_.push_back(presenter);
}

void StoragePage::RemoveSheetPresenter(SheetObjectRef* presenter)
{
    std::lock_guard<std::mutex> lock(sheetsMutex_);
    // Removes each entry equal to the pointer; one that is not in the list changes nothing, so
    // removing twice does no harm.
    sheets_.erase(std::remove(sheets_.begin(), sheets_.end(), presenter), sheets_.end());
}

// The list is emptied under the mutex, but the presenters are retired outside it. One that calls
// RemoveSheetPresenter while it retires would otherwise lock the same non-recursive mutex twice
// and hang; this way it finds an empty list.
void StoragePage::DestroySheetPresenters()
{
    std::vector<SheetObjectRef*> closing;
    {
        std::lock_guard<std::mutex> lock(sheetsMutex_);
        closing.swap(sheets_);
    }
    // Each goes once no other thread holds it, after the running handler.
    for (SheetObjectRef* presenter : closing)
        presenter->Retire();
}

void StoragePage::RefreshSheets()
{
    // The refresh works on a counted copy, so the mutex is not held while the presenters are
    // called and sheets may be added or removed meanwhile.
    const std::vector<SheetObjectRef*> open = CopySheetPresenters();
    for (SheetObjectRef* presenter : open)
        presenter->RequestRefresh();
    ReleaseSheetPresenters(open);
}

// Each presenter gets its use count raised before the mutex is let go, so it cannot be retired
// away between the copy and its use. The caller must pass the same list to ReleaseSheetPresenters
// exactly once, or Retire would wait on a use that never ends.
std::vector<SheetObjectRef*> StoragePage::CopySheetPresenters()
{
    std::lock_guard<std::mutex> lock(sheetsMutex_);
    for (SheetObjectRef* presenter : sheets_)
        presenter->AddUse();
    // The returned copy is made before the lock guard is destroyed, so it matches the set of
    // presenters just counted.
    return sheets_;
}

void StoragePage::ReleaseSheetPresenters(const std::vector<SheetObjectRef*>& presenters)
{
    for (SheetObjectRef* presenter : presenters)
        presenter->ReleaseUse();
}

std::size_t StoragePage::SheetPresenterCount() const
{
    std::lock_guard<std::mutex> lock(sheetsMutex_);
    return sheets_.size();
}

// ------------------------------------------------------------ Add Virtual Disk

namespace {

// A box of the library's string table under the context lock.
int TableBox(UINT textId, UINT flags)
{
    AppletContextLock lock;
    return AfxMessageBox(LoadZqlinkString(textId).Data(), flags);
}

constexpr std::int32_t kAvailableDevice = 3;
constexpr std::uint32_t kDefaultMaxVirtualDisks = 8;

} // namespace

// Runs the whole creation: check for room and for the maximum, lock, let the user choose, confirm
// the lock and the rights, create, unlock, report. The early checks need no lock and spare the
// user a dialog that could not succeed. From AcquireConfigLock on, each way out must either
// release the lock or follow a check that has already cleared it.
void StoragePage::AddVirtualDisk()
{
    CMOController* controller = node_.GetController();
    if (!controller)
        return;
    if (AgentGone()) {
        // What the window shows may be out of date, and nothing can be made.
        ReportAgentGone(MOStatusHandle());
        return;
    }
    MOStatusHandle status;
    // Room: an available device, or free space in a drive group.
    bool room = false;
    {
        CMOPhyDeviceList devices = controller->GetPhyDevices(status);
        for (CMOPhyDevice* device : devices) {
            MOStatusHandle s;
            // Sizes of 0 and 1 do not count as room, here and for the partitions below.
            if (device->GetState(s) == kAvailableDevice && device->GetCapacity(s) > 1)
                room = true;
        }
        CMODriveGroupList groups = controller->GetDriveGroups(status);
        for (CMODriveGroup* group : groups) {
            MOStatusHandle s;
            CMOPartitionList partitions = group->GetPartitions(s);
            // Free space is a partition that no logical drive holds.
            for (CMOPartition* partition : partitions)
                if (partition->GetSize(s) > 1 && !partition->GetLogDrive(s))
                    room = true;
        }
    }
    if (!room) {
        TableBox(8159, MB_OK | MB_ICONEXCLAMATION);
        return;
    }
    {
        MOStatusHandle s;
        std::uint32_t maximum = controller->GetMaxLogDrives(s);
        // A failed query and a reported maximum of 0 both fall back to 8; taking the 0 as it
        // stands would refuse even the first disk.
        if (s.HasError() || maximum == 0)
            maximum = kDefaultMaxVirtualDisks;
        MOStatusHandle c;
        const std::uint32_t count = static_cast<std::uint32_t>(controller->GetLogDrives(c).Entries());
        // At the maximum or above: a controller that reports more drives than
        // it allows takes no further one either.
        if (count >= maximum) {
            TableBox(8160, MB_OK | MB_ICONEXCLAMATION);
            return;
        }
    }
    // The lock is taken before the dialog opens, so that the devices and free space offered there
    // are not changed by another holder while the user chooses.
    if (!AcquireConfigLock(controller))
        return;
    std::unique_ptr<AddVirtualDiskPresenter> dialog =
        AddVirtualDiskPresenter::Create(&node_, view_ ? view_->GetFormWindow() : GetParentWindow());
    // A dialog that was cancelled or could not be made ends here, with the lock given back.
    if (!dialog || !dialog->RunDialog()) {
        ReleaseConfigLock(controller);
        return;
    }
    PumpMessages();
    CMOPhyDeviceList devices;
    CMOPartitionList partitions;
    {
        CWaitCursor wait;
        devices = dialog->CopyDeviceList();
        partitions = dialog->CopyVirtualDiskList();
    }
    // Nothing was chosen, so there is nothing to create.
    if (devices.IsEmpty() && partitions.IsEmpty()) {
        ReleaseConfigLock(controller);
        return;
    }
    // The dialog may have stood open for long, and another user can break the lock meanwhile.
    // Creating on a changed configuration must not happen, so the lock is confirmed just before
    // the work.
    if (ReportConfigLockFailure(controller) != 0)
        return; // the user was told, and the page holds no lock
    // Any value but 0 means the rights were not granted. The lock is still held at this point and
    // goes back before the user is told why.
    if (node_.RequestChangeRights() != 0) {
        ReleaseConfigLock(controller);
        if (AgentGone())
            ReportAgentGone(MOStatusHandle());
        else
            TableBox(8419, MB_OK | MB_ICONEXCLAMATION);
        return;
    }
    CMOLogDrive* made = nullptr;
    MOStatusHandle create;
    {
        CWaitCursor wait;
        const std::uint32_t raid = dialog->GetRaidCode();
        // A negative capacity becomes 0 before the cast; otherwise -1 would turn into 4294967295.
        const std::uint32_t size = static_cast<std::uint32_t>(std::max<std::int32_t>(0, dialog->GetRequestedCapacity()));
        const std::uint32_t cache = dialog->GetCacheMode();
        // Chosen devices take precedence and form a new drive group; only without any is the disk
        // made from the chosen partitions.
        made = devices.IsEmpty() ? controller->CreateLogDrive(partitions, raid, size, cache, create)
                                 : controller->CreateDriveGroup(devices, raid, size, cache, create);
        // Drops a pointer that came with an error, so that the tests below need look only at made.
        if (create.HasError())
            made = nullptr;
    }
    // Released before the result is shown, so the controller does not stay locked while a box
    // waits for the user.
    ReleaseConfigLock(controller);
    // A vanished agent gets its own report with the reason from the failed call, instead of the
    // general error text below.
    if (!made && AgentGone()) {
        ReportAgentGone(create);
        return;
    }
    if (!made) {
        TableBox(8421, MB_OK | MB_ICONEXCLAMATION);
        return;
    }
    if (dialog->GetInitialize()) {
        MOStatusHandle init;
        made->StartInitialize(init);
        TableBox(8422, MB_OK | MB_ICONINFORMATION);
    } else {
        TableBox(8420, MB_OK | MB_ICONINFORMATION);
    }
}

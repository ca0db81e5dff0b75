#pragma once
// StoragePage: the storage window of one controller as the host sees it: its
// menu and toolbar descriptors, its commands, the identity under which it
// locks the controller's configuration, and the process's security mode.
#include "foundation/FNCString.h"
#include "zqlink/applet/OperationWatches.h"
#include "zqlink/applet/PageBase.h"
#include "zqlink/applet/StorageMenus.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class CMOController;
class MOStatusHandle;
class ControllerNode;
class OperationNoticePresenter;
class OperationDetailsPresenter;
class SheetObjectRef;
class StorageViewController;

// "user@computer" of the process, "Unknown" standing for a part that cannot be told.
FNCString GetUserAtComputer();

class StoragePage : public PageBase {
public:
    StoragePage(ControllerNode& node, std::uintptr_t data);
    ~StoragePage() override;

    // Makes the node's Storage Pages from now on.
    static void InstallFactory();
    // The same, unless a factory is installed already.
    static void InstallFactoryUnlessSet();

    HRESULT Show(DWORD flag) override;
    HRESULT QueryView() override;
    HRESULT ShowView(DWORD flag) override;
    HRESULT IsViewOpen() override;
    HRESULT SetViewFlag(DWORD flag) override;
    HRESULT QueryView7() override;
    HRESULT SetState(DWORD updateCode) override;
    HRESULT GetMenu(const void** table) override;
    HRESULT OnCommand(DWORD command) override;
#define APPLET_PAGE_CALL override
#include "zqlink/applet/AppletPageCalls.h"
    bool Create() override;

    // The page's window parent as the host gave it (the page data).
    HWND GetParentWindow() const { return reinterpret_cast<HWND>(data_); }
    // The view controller; null until Create made it.
    StorageViewController* GetView() const { return view_.get(); }
    // The controller node's check of this client's change rights with the agent.
    int RequestChangeRights();

    ControllerNode& GetControllerNode() const { return node_; }
    const FNCString& GetIdentity() const { return identity_; }
    const StorageMenuTable& Menus() const { return menus_; }
    // Re-keys a start or stop record of the menu (false for other commands).
    bool SwitchMenuCommand(DWORD command);

    // Locks the controller's configuration for this page's identity, asking
    // the user when another identity holds it; true when the page holds it.
    // Nested locks of the page count: while it holds the lock, the agent's
    // "locked by" naming the page's own identity counts as locked.
    bool AcquireConfigLock(CMOController* controller);
    // Lets go of one lock; the outermost release unlocks the configuration.
    void ReleaseConfigLock(CMOController* controller);
    // 0 when the page still holds the lock; otherwise the user was told and
    // the page no longer holds it.
    int ReportConfigLockFailure(CMOController* controller);
    int LockDepth() const;

    // View Only (0) or Make Changes (1) for the process; the mode text goes
    // to the host's status bar. Make Changes over an agent whose connection
    // has gone reaches the agent again first, and tells the user when it
    // cannot.
    void SetAccessMode(int mode);
    static bool ChangesEnabled();
    // "View Only" or "Make Changes".
    static FNCString ModeText();
    // The mode text, or, while the agent's connection has gone, the text that
    // says so, to the host's status bar.
    void UpdateModeText();
    // Whether the agent's connection has gone; the status bar then says so.
    bool AgentGone();
    // Tells the user that the agent cannot be reached, with the reason when
    // a request found it gone.
    void ReportAgentGone(const MOStatusHandle& status);

    // The operations the page follows, and the form window their messages go
    // to (null while the form is not there).
    OperationWatchList& Watches() { return watches_; }
    void SetFormWindow(HWND window);
    HWND GetFormWindow() const;
    // An update notice about a device or logical drive (event thread).
    void NotifyEvent(const FNCString& objectName, std::uint32_t updateIndex) override;
    // A watch message that reached the form (GUI thread): the watch list is
    // changed first, the notices and dialogs are shown after.
    void OnWatchMessage(std::uint32_t token, std::uint32_t updateIndex);
    // The open property sheets' presenters: listed as they open, taken out
    // as they close; the page deletes those still open when it or its view
    // closes.
    void AddSheetPresenter(SheetObjectRef* presenter);
    void RemoveSheetPresenter(SheetObjectRef* presenter);
    void DestroySheetPresenters();
    // Every open sheet refills itself on its own thread.
    void RefreshSheets();
    // The open presenters, each held (AddUse) until ReleaseSheetPresenters.
    std::vector<SheetObjectRef*> CopySheetPresenters();
    static void ReleaseSheetPresenters(const std::vector<SheetObjectRef*>& presenters);
    std::size_t SheetPresenterCount() const;
    // 1 while the node has not reached its controller, then the startup flag
    // of the controller's first board (2 when it cannot be read). A virtual
    // disk's cache choice is disabled while it is 1.
    std::uint32_t GetNodeStateWord() const;

    // Shows the notice of how an operation ended; false when its code shows nothing.
    bool ShowNotice(const OperationNotice& notice);
    // Closes the notices that are open.
    void CloseNotices();
    // The notices the user has not dismissed yet.
    std::size_t OpenNoticeCount() const;
    // Lets go of the presenters of notices the user dismissed.
    void DropDismissedNotices();

    // Loads the text under the context lock and shows it without owner; 1.
    static int ShowMessageById(UINT textId, const char* caption, UINT flags);
    // Runs the thread's pending window messages.
    static void PumpMessages();

private:
    void AddVirtualDisk();
    int LockOnce(CMOController* controller, bool& lockedBySelf, FNCString& holder, int& category,
                 std::uint16_t& code);

    ControllerNode& node_;
    std::uintptr_t data_;
    FNCString identity_;
    StorageMenuTable menus_;
    mutable std::mutex lockMutex_;
    int lockDepth_ = 0;
    mutable std::mutex formMutex_;
    HWND formWindow_ = nullptr;
    OperationWatchList watches_;
    std::unique_ptr<StorageViewController> view_;
    mutable std::mutex sheetsMutex_;
    std::vector<SheetObjectRef*> sheets_;
    std::vector<std::unique_ptr<OperationNoticePresenter>> notices_;
    std::vector<std::unique_ptr<OperationDetailsPresenter>> detailNotices_;
    // What the status bar shows: 0 View Only, 1 Make Changes, 2 the agent's
    // connection has gone, -1 nothing yet.
    int CurrentMode();
    int shownMode_ = -1;
};

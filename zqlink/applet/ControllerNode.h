#pragma once
// ControllerNode: the library's record of one controller in the host's tree:
// its managed object, its host system, its open pages, its tree state and the
// text helpers of the storage window. The COM faces over it (FrameworkNode for
// a controller, PlaceholderNode for a system without controllers, PageObject
// for an open page) are in AppletNodes.h.
#include "foundation/FNCString.h"
#include "foundation/FNRef.h"
#include "zqlink/applet/AppletInterfaces.h"
#include "zqlink/applet/PageBase.h"
#include "zqlink/model/MOLists.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class CMOController;
class CMOObject;
class CMOPhyDevice;
class CMOLogDrive;
class CMOSocketAgentProxy;
class MOStatusHandle;
class PasswordCacheEntry;

// What a page object refers to: the page while its node keeps it open. The
// node clears it when it closes the page; a page object's calls then fail.
struct PageSlot {
    std::mutex mutex;
    PageBase* page = nullptr;
};

class ControllerNode {
public:
    // Makes the Storage Page of a node for the page data; null when it cannot.
    using StoragePageFactory = std::function<std::unique_ptr<PageBase>(ControllerNode& node, std::uintptr_t data)>;
    // Installs the factory (an empty one removes it); returns the one replaced.
    static StoragePageFactory SetStoragePageFactory(StoragePageFactory factory);

    ControllerNode(const FNCString& name, CMOController* controller, IAppletSystem* system);
    virtual ~ControllerNode();
    ControllerNode(const ControllerNode&) = delete;
    ControllerNode& operator=(const ControllerNode&) = delete;

    // Page names and record, the tree state; with a linked agent, its value
    // and the process's security settings. False without a linked agent.
    bool Initialize();
    void SetLinkedObject(CMOSocketAgentProxy* agent) { agent_ = agent; }
    CMOSocketAgentProxy* GetLinkedObject() const { return agent_; }

    // 0 and the page; 1 (no page for that class, an unsupported controller,
    // or one that cannot be asked: its connection has gone) or E_OUTOFMEMORY,
    // and null.
    HRESULT OpenPage(DWORD pageClass, std::uintptr_t data, const char* text, PageBase** page,
                     std::shared_ptr<PageSlot>* slot);
    // 0, or 1 when the page is not open on this node.
    HRESULT ClosePage(PageBase* page);
    void ClearPages();
    // Closes the pages and lets go of the controller: a node that its host
    // keeps after the applet removed it answers without one.
    void Detach();
    std::size_t PageCount() const;
    // Runs fn on every open Storage Page while the node keeps its pages.
    void ForEachStoragePage(const std::function<void(PageBase&)>& fn);
    // The update code to every open page.
    void SetState(std::uint32_t updateCode);
    // The event's update index to every open Storage Page, for the device or
    // logical drive of that name (its GetName).
    void NotifyStoragePages(const FNCString& objectName, std::uint32_t eventCode);
    // Recomputes the tree state from the controller and answers it.
    std::uint32_t ComputeState();
    std::uint32_t GetState() const;
    void SetLastRefreshed(CMOObject* object);

    // Whether the linked agent's connection has gone (see
    // CMOSocketAgentProxy::ConnectionGone); false without a linked agent.
    bool AgentGone() const;
    // "<system> agent communication lost.": what the window says while the
    // agent's connection has gone.
    FNCString AgentGoneText() const;
    // Opens the linked agent's connection again, as a reconnect of its system
    // does (its updater server registered anew); false with a status when
    // the agent cannot be reached.
    bool ReconnectAgent(MOStatusHandle& status);
    // 1 without a linked agent; else 0 when the agent accepted the password.
    virtual int RequestChangeRights();
    void SetAccessMode(int mode);
    // Whether the cached password of the security settings is still fresh.
    static bool ChangesEnabled();
    // The process-wide security settings (null until a node made them).
    static PasswordCacheEntry* SecuritySettings();
    static void SetSecuritySettings(PasswordCacheEntry* entry);

    // 0 and the bitmap of the kind (9004, 9118, 8231), or 1 without one.
    virtual int GetBitmap(int kind, HANDLE* bitmap);

    const FNCString& GetName() const { return name_; }
    CMOController* GetController() const;
    CMOObject* GetControllerObject() const;
    IAppletSystem* GetSystem() const { return system_.Get(); }
    FNCString GetHostId() const;
    // The host system's name as the user knows it (the display name given
    // to OpenPage when there was one, else the system object's name).
    FNCString GetSystemName() const;
    // 0 and the controller's name, or 1 when the controller cannot tell it.
    int GetControllerName(FNCString& name) const;
    // The controller's name, or "" when it cannot tell it.
    FNCString GetControllerNameText() const;
    const AppletPageInfo* GetPageInfo() const { return &pageInfo_; }
    // The agent's word for this client (1 greys configuration changes).
    std::uint32_t GetAgentValue() const { return agentValue_; }
    void SetAgentValue(std::uint32_t value) { agentValue_ = value; }

    // Devices of the controller and its drive groups, each once, by channel then target.
    std::size_t ListDevicesByTargetChannel(CMOPhyDeviceList& out) const;
    CMOPhyDevice* FindDevice(std::uint8_t channel, std::uint8_t target) const;
    CMOLogDrive* FindLogicalDrive(const FNCString& name) const;
    // The logical drives with a partition in the device's drive group (once
    // per partition); false, and empty, when the device is in no group.
    bool ListDeviceVirtualDisks(CMOPhyDevice* device, CMOLogDriveList& out) const;
    // The member devices of the drive's partitions' drive groups, each once.
    bool ListDevicesOfLogDrive(CMOLogDrive* drive, CMOPhyDeviceList& out) const;

    static FNCString DeviceStateText(std::int32_t state);
    static FNCString RaidLevelText(std::int32_t level);
    static FNCString VirtualDiskStateText(std::int32_t state);
    static FNCString WritePolicyText(std::int32_t policy);

private:
    bool InitializeSecurity();
    int VerifyAgentPassword();
    // The connection failure's box and report, for a controller that could
    // not be asked.
    void ReportLostConnection(const MOStatusHandle& status);

    struct OpenedPage {
        std::unique_ptr<PageBase> page;
        std::shared_ptr<PageSlot> slot;
    };

    FNRef<CMOObject> controller_;
    FNCString name_;
    FNCString openText_;
    FNCString storagePageName_;
    FNCString metricsPageName_;
    std::uint32_t agentValue_ = 1;
    AppletPageInfo pageInfo_{};
    std::vector<OpenedPage> pages_;
    FNRef<IAppletSystem> system_;
    FNRef<CMOObject> lastRefreshed_;
    std::uint32_t state_ = NodeUnknown;
    mutable std::recursive_mutex mutex_;
    CMOSocketAgentProxy* agent_ = nullptr;
    bool detached_ = false;
};

// The tree state of a controller: 1 good, 2 unknown, 3 warning, 4 failed, the
// worst part winning.
std::uint32_t ComputeControllerState(CMOController* controller, const ControllerNode* node);

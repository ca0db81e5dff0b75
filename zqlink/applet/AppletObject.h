#pragma once
// AppletObject: what the host gets from DllGetClassObject. Through IApplet
// the host hands it a framework, adds and removes systems and asks for its
// identity; as a subscriber of the work queue it turns the controller nodes
// and update notices of the session into nodes and node updates of the host.
#include "foundation/FNCString.h"
#include "zqlink/applet/AppletInterfaces.h"
#include "zqlink/applet/AppletNodes.h"
#include "zqlink/applet/WorkQueue.h"

#include <atomic>
#include <mutex>
#include <vector>

class CZqlinkApp;

class AppletObject final : public IApplet, public QueueSubscriber, private LibraryObject {
public:
    explicit AppletObject(CZqlinkApp* app);

    HRESULT QueryInterface(REFIID iid, void** out) override;
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT AddSystem(IAppletSystem* system) override;
    HRESULT RemoveSystem(IAppletSystem* system) override;
    HRESULT Initialise(IAppletFramework* framework) override;
    HRESULT FindChild(const char* controllerName, IAppletNode** node) override;
    HRESULT GetDescription(const char** text) override;
    HRESULT GetVersion(DWORD* mostSignificant, DWORD* leastSignificant) override;
    HRESULT GetVendor(const char** text) override;
    HRESULT GetFamily(const AppletFamily** family) override;

    std::uint32_t HandleMessage(QueuedMessage* message) override;

    std::size_t ChildCount() const;

private:
    ~AppletObject() override;
    void OnControllerNode(QueuedMessage* message);
    void OnHostException(QueuedMessage* message);
    void OnUpdateNotice(QueuedMessage* message);

    DWORD versionMs_ = 0;
    DWORD versionLs_ = 0;
    FNCString vendor_;
    FNCString description_;
    std::atomic<ULONG> refs_{1};
    mutable std::mutex mutex_; // the child list
    std::vector<FrameworkNode*> children_;
    AppletFamily family_;
    CZqlinkApp* app_;
    bool initialised_ = false;
    bool sessionStarted_ = false;
};

// The product version of the library: most and least significant words as
// the version block gives them (a.b.c.d: a << 16 | b, c << 16 | d).
void ProductVersion(DWORD& mostSignificant, DWORD& leastSignificant);

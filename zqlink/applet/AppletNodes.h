#pragma once
// The COM objects that the host holds: FrameworkNode (IAppletNode over a
// ControllerNode, which it owns), PlaceholderNode (IAppletNode for a system
// whose controllers cannot be listed) and PageObject (IAppletPage over a page
// that its node keeps open).
#include "foundation/FNCString.h"
#include "foundation/FNRef.h"
#include "zqlink/applet/AppletInterfaces.h"
#include "zqlink/applet/ControllerNode.h"

#include <atomic>
#include <memory>
#include <mutex>

// Objects of the library that live: DllCanUnloadNow answers S_FALSE while
// any does.
class LibraryObject {
protected:
    LibraryObject();
    ~LibraryObject();

public:
    LibraryObject(const LibraryObject&) = delete;
    LibraryObject& operator=(const LibraryObject&) = delete;
    static int Live();
};

// A node or page id: the family member with its first field replaced by the
// time of creation (seconds).
GUID MakeTimedId(REFGUID member);

// An object of the library with one interface (`kIid`) and a reference count
// from 1; Release deletes it (as `Derived`, whose destructor is private) at 0.
template <class Derived, class Interface, const IID& kIid>
class LibraryInterface : public Interface, private LibraryObject {
public:
    HRESULT QueryInterface(REFIID iid, void** out) override
    {
        return OfferInterface(IsEqualIID(iid, kIid), static_cast<Interface*>(this), out);
    }
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override
    {
        const ULONG left = --refs_;
        if (left == 0)
            delete static_cast<Derived*>(this);
        return left;
    }

private:
    std::atomic<ULONG> refs_{1};
};

// What the nodes share: the node id made at creation and the fixed answers.
template <class Derived>
class LibraryNode : public LibraryInterface<Derived, IAppletNode, IID_IAppletNode> {
public:
    HRESULT Reserved5(DWORD, DWORD, DWORD) override { return 1; }
    HRESULT GetId(GUID* id) override { return HandOut(id, id_); }
    HRESULT Reserved13(BYTE* out) override
    {
        if (out)
            *out = 0;
        return S_OK;
    }

protected:
    GUID id_ = MakeTimedId(GUID_AppletNodeId);
};

class FrameworkNode final : public LibraryNode<FrameworkNode> {
public:
    explicit FrameworkNode(std::unique_ptr<ControllerNode> node);

#include "zqlink/applet/AppletNodeOperations.h"

    ControllerNode* GetControllerNode() const { return node_.get(); }
    bool operator==(const FrameworkNode& other) const;

private:
    friend class LibraryInterface<FrameworkNode, IAppletNode, IID_IAppletNode>;
    ~FrameworkNode();

    std::unique_ptr<ControllerNode> node_;
    std::mutex nameMutex_;
    FNCString controllerName_; // what GetControllerName last answered
};

// The entry behind a placeholder node: a name, a system, and fixed answers.
class PlaceholderControllerEntry {
public:
    PlaceholderControllerEntry(const FNCString& name, IAppletSystem* system);
    const FNCString& GetName() const { return name_; }
    IAppletSystem* GetSystem() const { return system_.Get(); }
    DWORD GetState() const { return state_; }
    void SetState(DWORD state) { state_ = state; }

private:
    FNCString name_;
    FNRef<IAppletSystem> system_;
    DWORD state_ = NodeUnknown;
};

class PlaceholderNode final : public LibraryNode<PlaceholderNode> {
public:
    explicit PlaceholderNode(std::unique_ptr<PlaceholderControllerEntry> entry);

#include "zqlink/applet/AppletNodeOperations.h"

private:
    friend class LibraryInterface<PlaceholderNode, IAppletNode, IID_IAppletNode>;
    ~PlaceholderNode();

    std::unique_ptr<PlaceholderControllerEntry> entry_;
};

class PageObject final : public LibraryInterface<PageObject, IAppletPage, IID_IAppletPage> {
public:
    // An empty object (what DllGetClassObject makes for the page class).
    PageObject();
    // Refers to the page while its node keeps it open.
    void Attach(std::shared_ptr<PageSlot> slot);
    PageBase* GetPage() const;

    HRESULT Show(DWORD flag) override;
    HRESULT Query4() override;
    HRESULT ShowView(DWORD flag) override;
    HRESULT IsViewOpen() override;
    HRESULT Reserved7() override { return 0; }
    HRESULT Reserved8() override { return 1; }
    HRESULT SetState(DWORD updateCode) override;
    HRESULT GetMenu(const void** table) override;
    HRESULT ExecuteCommand(DWORD command) override;
#define APPLET_PAGE_CALL override
#include "zqlink/applet/AppletPageCalls.h"
    HRESULT GetId(GUID* id) override;
    HRESULT GetPageId(GUID* id) override;
    HRESULT IsSamePage(IAppletPage* other) override;

private:
    friend class LibraryInterface<PageObject, IAppletPage, IID_IAppletPage>;
    ~PageObject();
    template <class F>
    HRESULT WithPage(F call);

    GUID id_ = GUID_NULL;
    mutable std::mutex mutex_;
    std::shared_ptr<PageSlot> slot_;
};

// Fails when a page object was closed: its page is gone.
constexpr HRESULT E_PAGE_CLOSED = E_UNEXPECTED;

/*
 * Carries the host's calls on nodes and pages to the controller node or page that does the work.
 * FrameworkNode owns its controller node; OpenPage opens a page there and wraps it in a
 * reference-counted PageObject that holds a shared PageSlot. Calls forwarded to the page look it
 * up in that slot anew, so once the slot is empty they answer E_PAGE_CLOSED. PlaceholderNode
 * answers from its entry or with fixed values. Several failures are reported as 1, which is
 * S_FALSE in COM and passes SUCCEEDED(), so callers must compare with S_OK.
 */
#include "zqlink/applet/AppletNodes.h"

#include "zqlink/applet/AppletEntry.h"

#include <ctime>

namespace {

// Atomic because objects may be created and released on different threads.
std::atomic<int> g_live{0};

} // namespace

LibraryObject::LibraryObject() { ++g_live; }
LibraryObject::~LibraryObject() { --g_live; }
int LibraryObject::Live() { return g_live.load(); }

GUID MakeTimedId(REFGUID member)
{
    // Only Data1 changes, so two ids made from the same member within one second are equal.
    GUID id = member;
    id.Data1 = static_cast<DWORD>(std::time(nullptr));
    return id;
}

// ------------------------------------------------------------ framework node

FrameworkNode::FrameworkNode(std::unique_ptr<ControllerNode> node) : node_(std::move(node)) {}

FrameworkNode::~FrameworkNode() = default;

bool FrameworkNode::operator==(const FrameworkNode& other) const
{
    // Compares the owned pointers, not the controllers behind them: two nodes with separate
    // ControllerNode objects for one controller are unequal.
    return IsEqualGUID(id_, other.id_) && node_ == other.node_;
}

HRESULT FrameworkNode::OpenPage(DWORD pageClass, std::uintptr_t data, const char* text, IAppletPage** page)
{
    if (page)
        *page = nullptr;
    if (!node_)
        return 1;
    PageBase* made = nullptr;
    std::shared_ptr<PageSlot> slot;
    const HRESULT hr = node_->OpenPage(pageClass, data, text, &made, &slot);
    // The page pointer, not hr, decides whether opening worked; hr is only passed on when there is
    // no page.
    if (!made)
        return hr;
    void* object = nullptr;
    const HRESULT got = DllGetClassObject(CLSID_AppletPage, IID_IAppletPage, &object);
    if (got != S_OK || !object) {
        // The node has already opened the page. Without a page object the host could never close
        // it, so it is closed here before failing.
        node_->ClosePage(made);
        return got != S_OK ? got : E_OUTOFMEMORY;
    }
    // A void pointer must first go back to the interface type it was made from; only then can the
    // compiler adjust it to the full object.
    auto* pageObject = static_cast<PageObject*>(static_cast<IAppletPage*>(object));
    pageObject->Attach(std::move(slot));
    // The reference that came from DllGetClassObject passes to the caller. With no out pointer
    // nobody would release it, so that happens here.
    if (page)
        *page = pageObject;
    else
        pageObject->Release();
    return S_OK;
}

HRESULT FrameworkNode::ClosePage(IAppletPage* page)
{
    // The cast yields null both for a null argument and for another implementation of IAppletPage,
    // and both answer 1.
    auto* object = dynamic_cast<PageObject*>(page);
    if (!object || !node_)
        return 1;
    return node_->ClosePage(object->GetPage());
}

HRESULT FrameworkNode::GetPageInfo(const AppletPageInfo** info)
{
    return HandOut(info, node_ ? node_->GetPageInfo() : nullptr);
}

HRESULT FrameworkNode::GetSystem(IAppletSystem** system)
{
    return HandOut(system, node_ ? node_->GetSystem() : nullptr);
}

HRESULT FrameworkNode::GetState(DWORD* state)
{
    return HandOut(state, node_ ? node_->GetState() : static_cast<DWORD>(NodeUnknown));
}

HRESULT FrameworkNode::GetName(const char** text)
{
    return HandOut(text, node_ ? node_->GetName().Data() : "");
}

HRESULT FrameworkNode::GetControllerName(const char** text)
{
    if (!text || !node_)
        return 1;
    FNCString name;
    if (node_->GetControllerName(name) != 0)
        return 1;
    // Guards the comparison and assignment of controllerName_ against a second caller doing the
    // same.
    std::lock_guard<std::mutex> lock(nameMutex_);
    // The text stays while the name is unchanged: a host may still read the
    // pointer an earlier call gave.
    if (!(controllerName_ == name))
        controllerName_ = name;
    *text = controllerName_.Data();
    return S_OK;
}

HRESULT FrameworkNode::GetBitmap(HANDLE* bitmap) { return node_ ? node_->GetBitmap(0, bitmap) : 1; }

HRESULT FrameworkNode::SetState(DWORD updateCode)
{
    // The answer is S_OK even without a controller node; the code is then dropped.
    if (node_)
        node_->SetState(updateCode);
    return S_OK;
}

// ----------------------------------------------------------- placeholder node

PlaceholderControllerEntry::PlaceholderControllerEntry(const FNCString& name, IAppletSystem* system)
    : name_(name), system_(system)
{
}

// The entry must not be null: GetSystem, GetState and GetName dereference it unchecked.
PlaceholderNode::PlaceholderNode(std::unique_ptr<PlaceholderControllerEntry> entry) : entry_(std::move(entry)) {}

PlaceholderNode::~PlaceholderNode() = default;

HRESULT PlaceholderNode::OpenPage(DWORD, std::uintptr_t, const char*, IAppletPage** page)
{
    if (page)
        *page = nullptr;
    return 1;
}

HRESULT PlaceholderNode::ClosePage(IAppletPage*) { return 1; }

HRESULT PlaceholderNode::GetPageInfo(const AppletPageInfo** info) { return HandOut(info, nullptr); }

HRESULT PlaceholderNode::GetSystem(IAppletSystem** system) { return HandOut(system, entry_->GetSystem()); }

HRESULT PlaceholderNode::GetState(DWORD* state) { return HandOut(state, entry_->GetState()); }

HRESULT PlaceholderNode::GetName(const char** text) { return HandOut(text, entry_->GetName().Data()); }

HRESULT PlaceholderNode::GetControllerName(const char** text)
{
    if (!text)
        return 1;
    *text = "Unknown";
    return S_OK;
}

HRESULT PlaceholderNode::GetBitmap(HANDLE* bitmap)
{
    if (bitmap)
        *bitmap = nullptr;
    return 1;
}

// The code is accepted but not stored, so GetState keeps answering the entry's state.
HRESULT PlaceholderNode::SetState(DWORD) { return S_OK; }

// ---------------------------------------------------------------- page object

PageObject::PageObject() = default;
PageObject::~PageObject() = default;

void PageObject::Attach(std::shared_ptr<PageSlot> slot)
{
    // GetId and GetPage read these two fields under the same mutex. Until this call the id is
    // GUID_NULL and there is no page.
    std::lock_guard<std::mutex> lock(mutex_);
    slot_ = std::move(slot);
    id_ = MakeTimedId(CLSID_AppletPage);
}

PageBase* PageObject::GetPage() const
{
    // The slot is copied under the object's mutex and its page read under the slot's own, so the
    // two locks are never held together. The copy also keeps the slot alive if Attach replaces it
    // meanwhile.
    std::shared_ptr<PageSlot> slot;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        slot = slot_;
    }
    if (!slot)
        return nullptr;
    std::lock_guard<std::mutex> lock(slot->mutex);
    return slot->page;
}

// Runs the call with neither lock held, so the page may call back into this object. An object that
// was never attached fails just like one whose page was closed.
template <class F>
HRESULT PageObject::WithPage(F call)
{
    PageBase* page = GetPage();
    if (!page)
        return E_PAGE_CLOSED;
    return call(*page);
}

HRESULT PageObject::Show(DWORD flag)
{
    return WithPage([&](PageBase& p) { return p.Show(flag); });
}
HRESULT PageObject::Query4()
{
    return WithPage([&](PageBase& p) { return p.QueryView(); });
}
HRESULT PageObject::ShowView(DWORD flag)
{
    return WithPage([&](PageBase& p) { return p.ShowView(flag); });
}
HRESULT PageObject::IsViewOpen()
{
    return WithPage([&](PageBase& p) { return p.IsViewOpen(); });
}
HRESULT PageObject::SetState(DWORD updateCode)
{
    return WithPage([&](PageBase& p) { return p.SetState(updateCode); });
}
HRESULT PageObject::GetMenu(const void** table)
{
    return WithPage([&](PageBase& p) { return p.GetMenu(table); });
}
HRESULT PageObject::ExecuteCommand(DWORD command)
{
    return WithPage([&](PageBase& p) { return p.OnCommand(command); });
}
HRESULT PageObject::GetMenuText(const char** text)
{
    return WithPage([&](PageBase& p) { return p.GetMenuText(text); });
}
HRESULT PageObject::GetCommandState(DWORD command, DWORD* state, char* buffer, std::uint64_t capacity,
                                    LONG* newCode)
{
    return WithPage([&](PageBase& p) { return p.GetCommandState(command, state, buffer, capacity, newCode); });
}
HRESULT PageObject::GetToolbar(const void** toolbar)
{
    return WithPage([&](PageBase& p) { return p.GetToolbar(toolbar); });
}
HRESULT PageObject::ToolbarCommand(DWORD command)
{
    return WithPage([&](PageBase& p) { return p.ToolbarCommand(command); });
}
HRESULT PageObject::ToolbarCommandState(DWORD command, DWORD* state)
{
    return WithPage([&](PageBase& p) { return p.ToolbarCommandState(command, state); });
}
HRESULT PageObject::GetBitmap(DWORD kind, HANDLE* bitmap)
{
    return WithPage([&](PageBase& p) { return p.GetBitmap(kind, bitmap); });
}

HRESULT PageObject::GetId(GUID* id)
{
    // This is the object's own id, so it is still answered after the page has closed, unlike
    // GetPageId.
    std::lock_guard<std::mutex> lock(mutex_);
    return HandOut(id, id_);
}

HRESULT PageObject::GetPageId(GUID* id)
{
    if (!id)
        return E_POINTER;
    return WithPage([&](PageBase& p) {
        *id = p.GetId();
        return S_OK;
    });
}

HRESULT PageObject::IsSamePage(IAppletPage* other)
{
    auto* object = dynamic_cast<PageObject*>(other);
    PageBase* mine = GetPage();
    // Answers 1 for the same page and 0 otherwise, so here S_OK means "different". Two objects
    // over one open page match, while an object without a page does not even match itself.
    return object && mine && object->GetPage() == mine ? 1 : 0;
}

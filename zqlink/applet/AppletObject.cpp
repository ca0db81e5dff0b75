/*
 * Runs the applet's life for the host, from Initialise to the last Release, and keeps the list of
 * controller nodes in between. Initialise starts the session and subscribes to the work queue;
 * AddSystem only posts a query, and nodes arrive later through HandleMessage, which also passes
 * update notices on to the nodes they concern. The list holds one reference to each child and is
 * guarded by mutex_, which is let go before the host's navigator is called. RemoveSystem and the
 * last Release detach children before giving up those references.
 */
#include "zqlink/applet/AppletObject.h"

#include "zqlink/applet/AppletContext.h"
#include "zqlink/applet/AppletEntry.h"
#include "zqlink/applet/StoragePage.h"
#include "zqlink/model/MOController.h"
#include "zqlink/model/MOControllerBoard.h"
#include "zqlink/model/MODriveGroup.h"
#include "zqlink/model/MOLogDrive.h"
#include "zqlink/model/MOPartition.h"
#include "zqlink/model/MOPhyDevice.h"

#include <algorithm>

#ifndef ZQLINK_PRODUCT_VERSION
// A build may define its own value. It must stay a comma-separated list of four numbers, since it
// initialises the array in ProductVersion.
#define ZQLINK_PRODUCT_VERSION 2, 10, 3, 7
#endif

namespace {

constexpr const char* kFamilyName = "Zurid RAID Controllers";

} // namespace

void VersionWords(DWORD major, DWORD minor, DWORD build, DWORD revision, DWORD& ms, DWORD& ls)
{
    // For 2, 10, 3, 7 this gives ms = 0x0002000A and ls = 7; the 3 is shifted to the upper half of
    // ls and then masked away.
    ms = (major << 16) | (minor & 0xFFFF);
    // Only the low half of the least significant word is kept: the build
    // number does not show.
    ls = ((build << 16) | (revision & 0xFFFF)) & 0xFFFF;
}

void ProductVersion(DWORD& ms, DWORD& ls)
{
    const DWORD v[4] = {ZQLINK_PRODUCT_VERSION};
    VersionWords(v[0], v[1], v[2], v[3], ms, ls);
}

AppletObject::AppletObject(CZqlinkApp* app) : family_{kFamilyName, &CLSID_DeviceApplet}, app_(app) {}

AppletObject::~AppletObject() = default;

HRESULT AppletObject::QueryInterface(REFIID iid, void** out)
{
    // The class id is accepted as an interface id too and yields the same IApplet pointer.
    return OfferInterface(IsEqualIID(iid, IID_IApplet) || IsEqualIID(iid, CLSID_DeviceApplet),
                          static_cast<IApplet*>(this), out);
}

ULONG AppletObject::AddRef() { return ++refs_; }

ULONG AppletObject::Release()
{
    // The loop lowers the count only while it is above 0, so an extra Release returns 0 instead of
    // wrapping round and starting a second teardown. A failed exchange reloads current, and the
    // zero test runs again.
    ULONG current = refs_.load();
    do {
        if (current == 0)
            return 0;
    } while (!refs_.compare_exchange_weak(current, current - 1));
    if (current - 1 > 0)
        return current - 1;
    AppletContext& context = GetAppletContext();
    // Leaving the queue comes first: a message handled after the list is emptied would add a child
    // that nobody releases.
    if (initialised_) {
        if (WorkQueue* queue = context.GetWorkQueue())
            queue->Unsubscribe(this);
    }
    std::vector<FrameworkNode*> children;
    {
        // The list is taken over by a swap so that the children can be detached and released
        // without the lock.
        std::lock_guard<std::mutex> lock(mutex_);
        children.swap(children_);
    }
    for (FrameworkNode* child : children) {
        // The host may hold its own reference, so the node can outlive the applet. It is therefore
        // detached before the list's reference goes.
        child->GetControllerNode()->Detach();
        child->Release();
    }
    // Matches the StartSession in Initialise, and is skipped when that never succeeded.
    if (sessionStarted_)
        context.EndSession();
    delete this;
    return 0;
}

HRESULT AppletObject::AddSystem(IAppletSystem* system)
{
    WorkQueue* queue = GetAppletContext().GetWorkQueue();
    if (!queue || !sessionStarted_)
        return 1;
    auto* message = new (std::nothrow) QueryHostMessage(system);
    if (!message)
        return 1;
    // S_OK means that the query was queued, not that a controller was found. The creator's
    // reference is dropped right after posting, which relies on the queue holding its own.
    queue->Post(message);
    message->Release();
    return S_OK;
}

HRESULT AppletObject::RemoveSystem(IAppletSystem* system)
{
    const char* nameText = nullptr;
    if (!system || system->GetName(&nameText) != S_OK || !nameText)
        return E_INVALIDARG;
    // Systems are matched by name rather than by pointer, so another object for the same system
    // works, and every controller of that system is removed.
    const FNCString name(nameText);
    std::vector<FrameworkNode*> removed;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Matches are collected before anything is erased. A child whose system cannot be named
        // then ends the call with the list untouched, and erasing does not disturb the loop over
        // children_.
        std::vector<FrameworkNode*> matching;
        for (FrameworkNode* child : children_) {
            IAppletSystem* childSystem = nullptr;
            const char* childName = nullptr;
            if (child->GetSystem(&childSystem) != S_OK || !childSystem || childSystem->GetName(&childName) != S_OK ||
                !childName)
                return E_UNEXPECTED;
            if (name == FNCString(childName))
                matching.push_back(child);
        }
        for (FrameworkNode* child : matching) {
            child->GetControllerNode()->Detach();
            children_.erase(std::find(children_.begin(), children_.end(), child));
            removed.push_back(child);
        }
    }
    for (FrameworkNode* child : removed)
        child->Release();
    // By now the children are gone from the list, even if the missing manager makes the call fail.
    ConnectionService* manager = GetAppletContext().GetConnectionManager();
    if (!manager)
        return E_UNEXPECTED;
    manager->DisconnectSystem(system);
    return S_OK;
}

HRESULT AppletObject::Initialise(IAppletFramework* framework)
{
    AppletContext& context = GetAppletContext();
    // A repeated call succeeds without effect: the framework given first stays in place.
    if (initialised_)
        return S_OK;
    if (!context.StartSession())
        return 1;
    // Set at once, separately from initialised_, because Release uses one flag to end the session
    // and the other to unsubscribe.
    sessionStarted_ = true;
    context.SetFramework(framework);
    if (WorkQueue* queue = context.GetWorkQueue())
        queue->Subscribe(this);
    initialised_ = true;
    StoragePage::InstallFactoryUnlessSet();
    // Held while the texts are loaded, as in OnControllerNode.
    AppletContextLock lock;
    ProductVersion(versionMs_, versionLs_);
    vendor_ = context.LoadText(8031, "Velkor Computer Corporation");
    description_ = context.LoadText(8032, "Support for Zurid and Orlan RAID storage devices.");
    return S_OK;
}

HRESULT AppletObject::FindChild(const char* controllerName, IAppletNode** node)
{
    if (!node)
        return E_POINTER;
    *node = nullptr;
    // A null name is looked up as an empty one.
    const FNCString wanted(controllerName ? controllerName : "");
    std::lock_guard<std::mutex> lock(mutex_);
    for (FrameworkNode* child : children_) {
        FNCString name;
        // Children whose name cannot be read are passed over; among equal names the one added
        // first wins. QueryInterface runs under the lock, so the child cannot be removed before
        // the caller has its reference.
        if (child->GetControllerNode()->GetControllerName(name) == 0 && name == wanted)
            return child->QueryInterface(IID_IAppletNode, reinterpret_cast<void**>(node));
    }
    return E_NOINTERFACE;
}

HRESULT AppletObject::GetDescription(const char** text) { return HandOut(text, description_.Data()); }

HRESULT AppletObject::GetVersion(DWORD* ms, DWORD* ls)
{
    // Both pointers are needed, and neither is written if one is null. Before Initialise both
    // words are 0.
    if (!ms || !ls)
        return 1;
    *ms = versionMs_;
    *ls = versionLs_;
    return S_OK;
}

HRESULT AppletObject::GetVendor(const char** text) { return HandOut(text, vendor_.Data()); }

HRESULT AppletObject::GetFamily(const AppletFamily** family) { return HandOut(family, &family_); }

std::size_t AppletObject::ChildCount() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return children_.size();
}

std::uint32_t AppletObject::HandleMessage(QueuedMessage* message)
{
    // Each handler casts the message to its own kind and returns when that fails, so the message
    // can be offered to all three in turn.
    OnControllerNode(message);
    OnHostException(message);
    OnUpdateNotice(message);
    return 0;
}

void AppletObject::OnControllerNode(QueuedMessage* message)
{
    auto* nodeMessage = static_cast<ControllerNodeMessage*>(message->CastTo(kControllerNodeMessage));
    if (!nodeMessage)
        return;
    std::unique_ptr<ControllerNode> controllerNode = nodeMessage->TakeNode();
    if (!controllerNode)
        return;
    AppletContext& context = GetAppletContext();
    // Both texts are read before controllerNode is handed to the constructor, because the report
    // below needs them if the allocation fails.
    const FNCString hostId = controllerNode->GetHostId();
    const FNCString controllerName = controllerNode->GetControllerNameText();
    auto* node = new (std::nothrow) FrameworkNode(std::move(controllerNode));
    if (!node) {
        AppletContextLock lock;
        context.ReportError(hostId, GUID_NULL, context.LoadText(8295, "ZQ410 Controller presentation"), 2,
                            context.LoadText(8296, "Allocation Failed."),
                            FormatText(context.LoadText(8297, "The ZQ410 failed to allocate memory preparing "
                                                              "controller %1 for entry in the Nav Tree. "
                                                              "Controller not shown."),
                                       controllerName));
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The list stores raw pointers and takes over the reference the node was created with;
        // RemoveSystem or the applet's last Release gives it up.
        children_.push_back(node);
    }
    // The host is called without the applet's lock: it may call back.
    FNRef<IAppletNavigator> navigator = context.GetHostService<IAppletNavigator>(IID_IAppletNavigator);
    // Without a navigator the node still stays in the list, where FindChild can reach it.
    if (navigator)
        navigator->AddNode(node, node->GetControllerNode()->GetSystem());
}

void AppletObject::OnHostException(QueuedMessage* message)
{
    auto* exception = static_cast<ExceptionMessage*>(message->CastTo(kExceptionMessage));
    if (!exception)
        return;
    FNRef<IAppletNavigator> navigator = GetAppletContext().GetHostService<IAppletNavigator>(IID_IAppletNavigator);
    // A null node goes with the system here: there is no controller to show, only the system the
    // exception concerns.
    if (navigator)
        navigator->AddNode(nullptr, exception->GetSystem());
}

namespace {

// The controller of an object of the model kind `Kind`; null where the object
// is not of that kind or its controller cannot be read.
template <class Kind>
CMOController* ControllerOf(CMOObject* object)
{
    MOStatusHandle status;
    auto* owned = MOCast<Kind>(object);
    CMOController* c = owned ? owned->GetController(status) : nullptr;
    // The status is tested after the read, so a pointer that came with an error is discarded.
    return status.HasError() ? nullptr : c;
}

CMOController* ItsOwnController(CMOObject* object) { return MOCast<CMOController>(object); }

// The kinds whose update notices concern a controller: the controller the
// object belongs to, and the update code of a notice with and without its flag.
struct NoticeKind {
    int typeId;
    std::uint32_t flagged;
    std::uint32_t unflagged;
    CMOController* (*controllerOf)(CMOObject*);
};

// The flagged code is not always the higher of its pair: logical drives use 3 and 2, physical
// devices 8 and 9. Keep the field order in mind when adding a row.
constexpr NoticeKind kNoticeKinds[] = {
    {kMOTypeControllerProxy, 1, 0, &ItsOwnController},
    // A board's notice concerns the board's controller.
    {kMOTypeControllerBoardProxy, 1, 0, &ControllerOf<CMOControllerBoard>},
    {kMOTypeLogDriveProxy, 3, 2, &ControllerOf<CMOLogDrive>},
    {kMOTypePhyDeviceProxy, 8, 9, &ControllerOf<CMOPhyDevice>},
    {kMOTypeDriveGroupProxy, 6, 7, &ControllerOf<CMODriveGroup>},
    {kMOTypePartitionProxy, 5, 4, &ControllerOf<CMOPartition>},
};

// The controller an object of an update notice belongs to, and its update
// code by the notice's flag; null for objects the notice does not concern.
CMOController* OwningController(CMOObject* object, std::uint8_t flag, int& typeId, std::uint32_t& updateCode)
{
    typeId = object->GetTypeId();
    for (const NoticeKind& kind : kNoticeKinds) {
        if (kind.typeId == typeId) {
            // Any nonzero flag picks the flagged code, so a logical drive gives 3 with flag 1 and
            // 2 with flag 0. The code is left unwritten for an unlisted type, while typeId is set
            // either way.
            updateCode = flag ? kind.flagged : kind.unflagged;
            return kind.controllerOf(object);
        }
    }
    return nullptr;
}

// The name that the Storage Page's watches know a device or logical drive by.
FNCString UpdatedObjectName(CMOObject* object)
{
    MOStatusHandle status;
    if (auto* drive = dynamic_cast<CMOLogDrive*>(object))
        return drive->GetName(status);
    if (auto* device = dynamic_cast<CMOPhyDevice*>(object))
        return device->GetName(status);
    return FNCString();
}

} // namespace

void AppletObject::OnUpdateNotice(QueuedMessage* message)
{
    auto* notice = static_cast<UpdateNotice*>(message->CastTo(kUpdateNotice));
    if (!notice || !notice->GetObject())
        return;
    FNRef<IAppletNavigator> navigator = GetAppletContext().GetHostService<IAppletNavigator>(IID_IAppletNavigator);
    // Without the host's navigator the whole notice is dropped, including what would go to the
    // Storage Pages.
    if (!navigator)
        return;
    int typeId = 0;
    std::uint32_t updateCode = 0;
    CMOController* controller = OwningController(notice->GetObject(), notice->GetFlag(), typeId, updateCode);
    if (!controller)
        return;
    // Holds references, so a node that RemoveSystem releases during the visit stays alive until
    // the visit ends.
    std::vector<FNRef<FrameworkNode>> visit;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (FrameworkNode* child : children_)
            if (child->GetControllerNode()->GetController() == controller)
                visit.emplace_back(child);
    }
    // Nodes are visited without the child list's lock: UpdateNode goes to the
    // host, which may call back into the applet.
    for (const FNRef<FrameworkNode>& child : visit) {
        ControllerNode* node = child->GetControllerNode();
        // Only a flag of exactly 1 takes this path. The host is told last, so that it finds the
        // new state if it asks the node back.
        if (notice->GetFlag() == 1) {
            node->SetLastRefreshed(notice->GetObject());
            node->ComputeState();
            node->SetState(updateCode);
            navigator->UpdateNode(child.Get());
            continue;
        }
        // From here on the navigator is not called. Notices for boards, drive groups and
        // partitions match no branch below and change nothing.
        const std::uint32_t code = notice->GetCode();
        if (typeId == kMOTypeLogDriveProxy) {
            node->NotifyStoragePages(UpdatedObjectName(notice->GetObject()), code);
            node->SetState(updateCode);
        } else if (typeId == kMOTypePhyDeviceProxy) {
            node->NotifyStoragePages(UpdatedObjectName(notice->GetObject()), code);
            node->SetState(code == 5 ? 9 : updateCode);
        } else if (typeId == kMOTypeControllerProxy) {
            // For a controller the notice's own code decides, not the table's: 4, 269 and 271 set
            // 9, 270 sets 0, and other codes leave the state alone.
            if (code == 4 || code == 269 || code == 271)
                node->SetState(9);
            else if (code == 270)
                node->SetState(0);
        }
    }
}

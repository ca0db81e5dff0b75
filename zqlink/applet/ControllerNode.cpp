/*
 * Keeps a controller's managed object, host system and open pages together and answers the tree
 * and the storage window from them. Initialize comes after SetLinkedObject, because it loads the
 * page texts, computes the tree state and then needs the agent to join the shared password entry.
 * OpenPage makes a page through the installed factory, checks the controller and stores the page
 * with a slot that ClosePage and ClearPages empty before they destroy it. A recursive mutex guards
 * the node's pages, controller reference and state, while separate global mutexes guard the
 * factory and the password entry that the nodes share. Look-ups walk the controller's devices,
 * drive groups, logical drives and partitions afresh on each call.
 */
#include "zqlink/applet/ControllerNode.h"

#include "platform/ui/Afx.h"
#include "platform/ui/Resources.h"
#include "zqlink/applet/AppletContext.h"
#include "zqlink/applet/ConnectionHandler.h"
#include "zqlink/applet/UpdateIndex.h"
#include "zqlink/applet/WorkQueue.h"
#include "zqlink/model/MOController.h"
#include "zqlink/model/MODriveGroup.h"
#include "zqlink/model/MOLogDrive.h"
#include "zqlink/model/MOPartition.h"
#include "zqlink/model/MOPhyDevice.h"
#include "zqlink/remote/MOAgentProxy.h"
#include "zqlink/remote/PasswordCache.h"

#include <algorithm>

namespace {

std::mutex g_factoryMutex;
ControllerNode::StoragePageFactory g_factory;

std::mutex g_securityMutex;
PasswordCacheEntry* g_security = nullptr; // lives for the process

constexpr UINT kUnsupportedController = 22147;

} // namespace

// Swapping under the lock leaves the previous factory in the parameter, which is then returned. A
// caller can put the old factory back by passing that value in again.
ControllerNode::StoragePageFactory ControllerNode::SetStoragePageFactory(StoragePageFactory factory)
{
    std::lock_guard<std::mutex> lock(g_factoryMutex);
    std::swap(g_factory, factory);
    return factory;
}

ControllerNode::ControllerNode(const FNCString& name, CMOController* controller, IAppletSystem* system)
    : controller_(ObjectReference(controller)), name_(name), system_(system)
{
}

ControllerNode::~ControllerNode() { ClearPages(); }

// The caller gets a bare pointer, while the reference that the node holds is given up in Detach.
// It is null once the node has been detached or when it was built without a controller.
CMOController* ControllerNode::GetController() const
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return controller_ ? MOCast<CMOController>(controller_.Get()) : nullptr;
}

CMOObject* ControllerNode::GetControllerObject() const
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return controller_.Get();
}

void ControllerNode::Detach()
{
    ClearPages();
    // Declared outside the locked block so that the two references are dropped after the mutex is
    // let go. Whatever the release of a managed object sets off then doesn't run under this node's
    // lock.
    FNRef<CMOObject> controller, last;
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        // Set in the same locked step that empties the references, so SetLastRefreshed either
        // stores before this and is cleared here, or sees the flag and stores nothing.
        detached_ = true;
        controller = std::move(controller_);
        last = std::move(lastRefreshed_);
        agent_ = nullptr;
    }
}

bool ControllerNode::Initialize()
{
    {
        AppletContextLock lock;
        storagePageName_ = GetAppletContext().LoadText(8033, "Storage Page");
        metricsPageName_ = GetAppletContext().LoadText(8034, "Metrics Page");
    }
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        // The record points into the buffer of storagePageName_ and doesn't own the text. Changing
        // that string later would leave the name dangling unless it is set again here.
        pageInfo_.name = storagePageName_.Data();
        pageInfo_.pageClass = CLSID_AppletPage.Data1;
        pageInfo_.word = 0;
        pageInfo_.reserved[0] = pageInfo_.reserved[1] = 0;
    }
    // Computed before the agent test, so a node without a linked agent still has a tree state
    // although Initialize answers false.
    ComputeState();
    if (!agent_)
        return false;
    return InitializeSecurity();
}

// Asks the agent for its value first, outside the locks, and then makes or joins the process-wide
// password entry. The status of that query isn't turned into a failure: once an agent is linked,
// this answers true.
bool ControllerNode::InitializeSecurity()
{
    MOStatusHandle status;
    const std::uint32_t value = agent_->QueryAgentValue(status);
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        agentValue_ = value;
    }
    PasswordCacheEntry* entry = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_securityMutex);
        if (!g_security) {
            g_security = new PasswordCacheEntry;
            // This reference belongs to the global pointer and is the one SetSecuritySettings
            // releases when it installs another entry.
            g_security->AddRef();
            g_security->SetValid(false);
        }
        entry = g_security;
        // A second reference for the work below, which runs after the lock is let go. Without it,
        // SetSecuritySettings on another thread could release the entry before it reaches the
        // credentials.
        entry->AddRef();
    }
    // The agent's logins use the settings' password from now on: the first
    // node's agent, and every later one's (a system added or connected
    // again), so that the switch of every storage window is the one its
    // password sets.
    if (HostCredential* credentials = agent_->GetCredentials())
        credentials->ShareCacheEntry(entry);
    entry->Release();
    return true;
}

int ControllerNode::VerifyAgentPassword()
{
    // The login asks again while the connection layer says so (a wrong
    // password shown to the user); the proxy bounds its own retries.
    MOStatusHandle status;
    agent_->VerifyPassword(status);
    return status.HasError() ? 1 : 0;
}

// Works in a fixed order: class check, factory, controller check, Create, then storing. Until the
// last step the page belongs to the local pointer, so an early return destroys it and the caller's
// page pointer stays null.
HRESULT ControllerNode::OpenPage(DWORD pageClass, std::uintptr_t data, const char* text, PageBase** page,
                                 std::shared_ptr<PageSlot>* slot)
{
    if (page)
        *page = nullptr;
    if (pageClass != CLSID_AppletPage.Data1)
        return 1; // the metrics page and any other class have no page here
    StoragePageFactory factory;
    {
        // The factory is copied out so that it runs without the mutex. A factory that itself
        // called SetStoragePageFactory would otherwise lock the same non-recursive mutex twice.
        std::lock_guard<std::mutex> lock(g_factoryMutex);
        factory = g_factory;
    }
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        // Stored before the page is made, so the display name is already there for GetSystemName
        // while the factory runs. It stays when the opening fails further down, and a null text is
        // kept as an empty one.
        openText_ = FNCString(text ? text : "");
    }
    if (!factory)
        return 1;
    std::unique_ptr<PageBase> made = factory(*this, data);
    if (!made)
        return E_OUTOFMEMORY;
    CMOController* controller = GetController();
    MOStatusHandle status;
    // The status is tested after IsSupported has filled it. An answer of zero leads to the message
    // about the software version, while an error is a different case and is handled first below.
    const bool supported = controller && controller->IsSupported(status) != 0 && !status.HasError();
    if (status.HasError()) {
        // The controller could not be asked: the connection has gone, which
        // says nothing about its software.
        ReportLostConnection(status);
        return 1;
    }
    if (!supported) {
        FNCString text22147;
        {
            AppletContextLock lock;
            text22147 = GetAppletContext().LoadText(
                kUnsupportedController,
                "This controller's software version is not supported.  Upgrade the controller with the latest "
                "version of the controller software.  See the readme.txt file for more information.");
        }
        // Shown after the lock is let go: the box waits on the user.
        AfxMessageBox(text22147.Data(), MB_OK | MB_ICONEXCLAMATION);
        return 1; // the page is given up
    }
    if (!made->Create())
        return 1;
    auto opened = std::make_shared<PageSlot>();
    // The slot takes the bare address before ownership moves into pages_. Moving a unique_ptr
    // leaves the page where it is, so this address and the one given to the caller stay good until
    // the page is closed.
    opened->page = made.get();
    if (page)
        *page = made.get();
    if (slot)
        *slot = opened;
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    pages_.push_back({std::move(made), std::move(opened)});
    return S_OK;
}

void ControllerNode::ReportLostConnection(const MOStatusHandle& status)
{
    const char* addressText = nullptr;
    // The system object's address is preferred. Without a system, on a failed call or on a null
    // text, the host id takes its place, so the texts below have something to name the host by.
    const FNCString address = system_ && system_->GetAddress(&addressText) == S_OK && addressText
                                  ? FNCString(addressText)
                                  : GetHostId();
    ConnectFailedTexts texts;
    {
        AppletContextLock lock;
        texts = LoadConnectFailedTexts(address);
        GetAppletContext().ReportError(address, GUID_NULL, texts.title, 2, texts.caption, texts.text);
    }
    // The box waits on the user: shown after the lock is let go.
    AfxMessageBox(WithFailureReason(texts.text, status).Data(), MB_OK | MB_ICONEXCLAMATION);
}

// Takes the page out of the list under the node's mutex, then empties its slot, then destroys it.
// The page's own clean-up therefore runs without the node's mutex held.
HRESULT ControllerNode::ClosePage(PageBase* page)
{
    OpenedPage closed;
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        auto it = std::find_if(pages_.begin(), pages_.end(), [&](const OpenedPage& p) { return p.page.get() == page; });
        // A null or unknown pointer gives 1 and changes nothing, so closing the same page twice is
        // answered the second time with 1.
        if (!page || it == pages_.end())
            return 1;
        closed = std::move(*it);
        pages_.erase(it);
    }
    {
        // Locking the slot waits for a user that holds it to finish with the page. Clearing the
        // pointer before the reset below keeps a later user of the slot from finding a destroyed
        // page.
        std::lock_guard<std::mutex> lock(closed.slot->mutex);
        closed.slot->page = nullptr;
    }
    closed.page.reset();
    return S_OK;
}

void ControllerNode::ClearPages()
{
    std::vector<OpenedPage> closing;
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        // The swap empties the node's list in one step, so PageCount is already 0 while the pages
        // are hidden and destroyed. A ClosePage from within that clean-up finds nothing and
        // returns 1.
        closing.swap(pages_);
    }
    for (OpenedPage& p : closing) {
        {
            std::lock_guard<std::mutex> lock(p.slot->mutex);
            p.slot->page = nullptr;
        }
        p.page->Show(0);
        p.page.reset();
    }
}

std::size_t ControllerNode::PageCount() const
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return pages_.size();
}

// fn runs with the node's mutex held. It may call back into the node on the same thread because
// the mutex is recursive, but it must not open or close this node's pages, since that would change
// the vector being walked.
void ControllerNode::ForEachStoragePage(const std::function<void(PageBase&)>& fn)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    for (OpenedPage& p : pages_)
        if (IsEqualGUID(p.page->GetId(), GUID_StoragePageId))
            fn(*p.page);
}

void ControllerNode::SetState(std::uint32_t updateCode)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    for (OpenedPage& p : pages_)
        p.page->SetState(updateCode);
}

void ControllerNode::NotifyStoragePages(const FNCString& objectName, std::uint32_t eventCode)
{
    // Converted once before the lock, so the pages are told the update index and not the raw event
    // code.
    const std::uint32_t index = EventCodeToIndex(eventCode);
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    for (OpenedPage& p : pages_)
        if (IsEqualGUID(p.page->GetId(), GUID_StoragePageId))
            p.page->NotifyEvent(objectName, index);
}

std::uint32_t ControllerNode::ComputeState()
{
    // The controller is questioned before the mutex is taken, so other threads can still use the
    // node while its answers are awaited. The lock covers just the storing of the result.
    const std::uint32_t state = ComputeControllerState(GetController(), this);
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    state_ = state;
    return state;
}

std::uint32_t ControllerNode::GetState() const
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return state_;
}

void ControllerNode::SetLastRefreshed(CMOObject* object)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // A notice being applied while the node is taken out keeps nothing.
    if (!detached_)
        lastRefreshed_ = ObjectReference(object);
}

// Stops early when the controller is missing, can't be read or reports a non-zero word. Otherwise
// it starts at good and raises the state by its physical devices and then its logical drives.
std::uint32_t ComputeControllerState(CMOController* controller, const ControllerNode* node)
{
    if (!controller)
        return NodeUnknown;
    MOStatusHandle status;
    const std::uint32_t word = controller->GetControllerState(status);
    // A controller that cannot tell its state is unknown, not failed.
    if (status.HasError())
        return NodeUnknown;
    if (word != 0)
        return NodeFailed;
    std::uint32_t state = NodeGood;
    CMOPhyDeviceList devices;
    // Without a node the device list stays empty, and the result rests on the logical drives
    // alone.
    if (node)
        node->ListDevicesByTargetChannel(devices);
    for (CMOPhyDevice* device : devices) {
        MOStatusHandle s;
        const std::int32_t ds = device->GetState(s);
        std::uint32_t v = NodeGood;
        if (s.HasError())
            v = NodeUnknown;
        else if (ds == 1 || ds == 9 || ds == 10)
            v = NodeFailed;
        else if (ds == 2)
            v = NodeWarning;
        // Works because the node states are ordered by gravity. Devices in states 4 and 2 and one
        // that can't be read give 1, 3 and 2, so the result is 3, a warning.
        state = std::max(state, v);
    }
    MOStatusHandle listStatus;
    CMOLogDriveList drives = controller->GetLogDrives(listStatus);
    // A drive list that can't be read leaves the result of the devices as it stands.
    if (!listStatus.HasError()) {
        std::uint32_t previous = NodeGood;
        for (CMOLogDrive* drive : drives) {
            MOStatusHandle s;
            const std::int32_t ls = drive->GetState(s);
            std::uint32_t v = NodeGood;
            if (s.HasError())
                v = NodeUnknown;
            else if (ls == 0 || ls == 6)
                v = NodeFailed;
            else if (ls == 1)
                v = NodeWarning;
            else if (ls == 5)
                v = previous; // initialising: as the drive before it
            // Carries this drive's state to the next one in case that is initialising. Drive
            // states 1 then 5 give warning twice, whereas a first drive in state 5 takes the
            // starting value, good.
            previous = v;
            state = std::max(state, v);
        }
    }
    return state;
}

bool ControllerNode::AgentGone() const { return agent_ && agent_->ConnectionGone(); }

FNCString ControllerNode::AgentGoneText() const
{
    FNCString text = GetSystemName();
    if (text.Length() == 0)
        text = GetHostId();
    text += " agent communication lost.";
    return text;
}

// Connects again with the host name, port and credentials of the linked agent, and succeeds when
// the same agent object comes back. On the failures decided here the status is filled in for the
// caller to show.
bool ControllerNode::ReconnectAgent(MOStatusHandle& status)
{
    CMOSocketAgentProxy* agent = agent_;
    if (!agent) {
        status.Set(new MOSocketStatus(kMOStatusSocket, WSAENOTCONN));
        return false;
    }
    const std::shared_ptr<MOClientSocket> socket = agent->GetSocket();
    // An agent that has no socket at the moment passes port 0 on to the connect call.
    const std::uint32_t port = socket ? socket->GetPort() : 0;
    CMOSocketAgentProxy* opened = ConnectSystemObjects(agent->GetHostName(), port, agent->GetCredentials(), status);
    if (!opened || status.HasError())
        return false;
    if (opened != agent) {
        // The agent answered as another object than the one this node
        // shows: its controllers are not this node's.
        delete opened;
        status.Set(new MOSocketStatus(kMOStatusSocket, WSAECONNREFUSED));
        return false;
    }
    return true;
}

int ControllerNode::RequestChangeRights()
{
    if (!agent_)
        return 1;
    return VerifyAgentPassword();
}

// Mode 1 asks for the password and mode 0 withdraws it; other values do nothing. The entry is
// shared by the process, so mode 0 takes effect for the other nodes as well.
void ControllerNode::SetAccessMode(int mode)
{
    if (mode == 1) {
        RequestChangeRights();
    } else if (mode == 0) {
        std::lock_guard<std::mutex> lock(g_securityMutex);
        if (g_security)
            g_security->SetValid(false);
    }
}

bool ControllerNode::ChangesEnabled()
{
    std::lock_guard<std::mutex> lock(g_securityMutex);
    return g_security && g_security->IsFresh();
}

// The pointer comes without a reference of its own. The caller must not release it, and must add
// one to keep it beyond a later SetSecuritySettings.
PasswordCacheEntry* ControllerNode::SecuritySettings()
{
    std::lock_guard<std::mutex> lock(g_securityMutex);
    return g_security;
}

void ControllerNode::SetSecuritySettings(PasswordCacheEntry* entry)
{
    std::lock_guard<std::mutex> lock(g_securityMutex);
    // The new entry gains its reference before the old one loses its own. If both are the same
    // object, releasing first could destroy the entry that is about to be installed. Null is
    // allowed and leaves the process without settings until a node's Initialize makes new ones.
    if (entry)
        entry->AddRef();
    if (g_security)
        g_security->Release();
    g_security = entry;
}

int ControllerNode::GetBitmap(int kind, HANDLE* bitmap)
{
    UINT id = 0;
    switch (kind) {
    case 0: id = 9004; break;
    case 1: id = 9118; break;
    case 2: id = 8231; break;
    default: break;
    }
    HANDLE found = nullptr;
    if (id != 0) {
        AppletContextLock lock;
        if (const hd::ui::ResourceModule* module = hd::ui::FindResources(GetAppletContext().GetResourceHandle())) {
            auto it = module->bitmaps.find(id);
            // The handle is the address of the bitmap stored in the module's map, not a copy. It
            // belongs to the module and isn't for the caller to free.
            if (it != module->bitmaps.end())
                found = const_cast<void*>(static_cast<const void*>(&it->second));
        }
    }
    // Written on failure too, so an unknown kind or a missing resource gives null together with 1.
    if (bitmap)
        *bitmap = found;
    return found ? 0 : 1;
}

FNCString ControllerNode::GetHostId() const { return HostIdOf(system_.Get()); }

FNCString ControllerNode::GetSystemName() const
{
    // The name the user knows the host by: the one the host program gave
    // the open page (the console's name of the system); without one, the
    // system object's own.
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        if (openText_.Length() > 0)
            return openText_;
    }
    const char* text = nullptr;
    if (!system_ || system_->GetName(&text) != S_OK || !text)
        return FNCString();
    return FNCString(text);
}

// The caller's name is changed on success alone. GetControllerNameText relies on this: its empty
// string stays empty when the name can't be read.
int ControllerNode::GetControllerName(FNCString& name) const
{
    CMOController* controller = GetController();
    if (!controller)
        return 1;
    MOStatusHandle status;
    FNCString text = controller->GetName(status);
    if (status.HasError())
        return 1;
    name = text;
    return 0;
}

FNCString ControllerNode::GetControllerNameText() const
{
    FNCString name;
    GetControllerName(name);
    return name;
}

// Appends to the list without clearing it first. The return value counts the devices found by this
// call, not what the list held before.
std::size_t ControllerNode::ListDevicesByTargetChannel(CMOPhyDeviceList& out) const
{
    CMOController* controller = GetController();
    if (!controller)
        return 0;
    MOStatusHandle status;
    std::vector<CMOPhyDevice*> all;
    auto add = [&](CMOPhyDevice* device) {
        // Compares pointers, so a device that is listed both by the controller and by its drive
        // group is kept once.
        if (device && std::find(all.begin(), all.end(), device) == all.end())
            all.push_back(device);
    };
    CMOPhyDeviceList own = controller->GetPhyDevices(status);
    for (CMOPhyDevice* device : own)
        add(device);
    MOStatusHandle groupStatus;
    CMODriveGroupList groups = controller->GetDriveGroups(groupStatus);
    for (CMODriveGroup* group : groups) {
        MOStatusHandle s;
        CMOPhyDeviceList members = group->GetPhyDevices(s);
        for (CMOPhyDevice* device : members)
            add(device);
    }
    auto key = [](CMOPhyDevice* d) {
        MOStatusHandle s;
        const unsigned channel = d->GetChannel(s);
        const unsigned target = d->GetTarget(s);
        // The channel fills the bits above the target's eight: channel 1, target 3 gives 259 and
        // sorts after channel 0, target 15, which gives 15. A target above 255 would run into the
        // channel bits.
        return (channel << 8) | target;
    };
    // Devices with equal keys keep the order in which they were gathered, those of the controller
    // before those found through groups.
    std::stable_sort(all.begin(), all.end(), [&](CMOPhyDevice* a, CMOPhyDevice* b) { return key(a) < key(b); });
    for (CMOPhyDevice* device : all)
        out.Append(device);
    return all.size();
}

CMOPhyDevice* ControllerNode::FindDevice(std::uint8_t channel, std::uint8_t target) const
{
    // Under the controller's lock: a change notice being applied marks the
    // devices invalid until it has read them again, and a look-up in between
    // would take a device that stays for one that went.
    ObjectLock lock(GetController());
    CMOPhyDeviceList devices;
    ListDevicesByTargetChannel(devices);
    for (CMOPhyDevice* device : devices) {
        MOStatusHandle s;
        // The status is looked at after both reads, so a device whose channel or target couldn't
        // be read isn't taken for a match.
        if (device->GetChannel(s) == channel && device->GetTarget(s) == target && !s.HasError())
            return device;
    }
    return nullptr;
}

CMOLogDrive* ControllerNode::FindLogicalDrive(const FNCString& name) const
{
    CMOController* controller = GetController();
    if (!controller)
        return nullptr;
    ObjectLock lock(controller); // a whole state, as FindDevice reads it
    MOStatusHandle status;
    CMOLogDriveList drives = controller->GetLogDrives(status);
    for (CMOLogDrive* drive : drives) {
        MOStatusHandle s;
        if (drive->GetName(s) == name && !s.HasError())
            return drive;
    }
    return nullptr;
}

// True means that the device has a group and a controller, not that a drive was found: a group
// without partitions answers true with nothing appended.
bool ControllerNode::ListDeviceVirtualDisks(CMOPhyDevice* device, CMOLogDriveList& out) const
{
    if (!device)
        return false;
    MOStatusHandle status;
    CMODriveGroup* group = device->GetDriveGroup(status);
    CMOController* controller = device->GetController(status);
    if (!group || !controller || status.HasError())
        return false;
    CMOLogDriveList drives = controller->GetLogDrives(status);
    for (CMOLogDrive* drive : drives) {
        MOStatusHandle s;
        CMOPartitionList partitions = drive->GetPartitions(s);
        for (CMOPartition* partition : partitions) {
            MOStatusHandle ps;
            // Groups are compared by identity. A drive with two partitions in this group is
            // appended twice, so a caller that wants distinct drives must filter them.
            if (partition->GetDriveGroup(ps) == group)
                out.Append(drive);
        }
    }
    return true;
}

bool ControllerNode::ListDevicesOfLogDrive(CMOLogDrive* drive, CMOPhyDeviceList& out) const
{
    if (!drive)
        return false;
    MOStatusHandle status;
    CMOPartitionList partitions = drive->GetPartitions(status);
    // Remembers what this call appended. Devices that were in the list before the call aren't
    // taken into account.
    std::vector<CMOPhyDevice*> seen;
    for (CMOPartition* partition : partitions) {
        MOStatusHandle ps;
        CMODriveGroup* group = partition->GetDriveGroup(ps);
        if (!group)
            continue;
        CMOPhyDeviceList members = group->GetPhyDevices(ps);
        for (CMOPhyDevice* device : members) {
            if (std::find(seen.begin(), seen.end(), device) != seen.end())
                continue;
            seen.push_back(device);
            out.Append(device);
        }
    }
    // False also covers a drive whose partitions lead to no device, so it doesn't by itself mean a
    // null drive.
    return !seen.empty();
}

namespace {

// Takes the applet context's lock for the length of one load, so the text helpers below can be
// called without holding it.
FNCString Text(UINT id, const char* builtIn)
{
    AppletContextLock lock;
    return GetAppletContext().LoadText(id, builtIn);
}

} // namespace

FNCString ControllerNode::DeviceStateText(std::int32_t state)
{
    static const char* const texts[] = {"No Device", "Failed",   "Removed", "Available", "Good",   "Read Only",
                                        "Spare",     "Reconstructing", "Write Only", "Critical", "Offline"};
    // The range test guards the array, and the text ids run in step with it from 8090: state 7
    // loads 8097 with "Reconstructing" built in. A new state needs its place in both.
    if (state >= 0 && state <= 10)
        return Text(8090 + static_cast<UINT>(state), texts[state]);
    return Text(8101, "Unknown");
}

// The ids don't follow the levels (5 loads 8107, 6 loads 8106), so the id can't be computed from
// the level. A level that isn't listed gives an empty text.
FNCString ControllerNode::RaidLevelText(std::int32_t level)
{
    switch (level) {
    case 0: return Text(8104, "0");
    case 1: return Text(8105, "1");
    case 5: return Text(8107, "5");
    case 6: return Text(8106, "0+1");
    case 7: return Text(8110, "JBOD");
    case 8: return Text(8108, "3/5");
    case 255: return Text(8109, "None");
    default: return FNCString();
    }
}

FNCString ControllerNode::VirtualDiskStateText(std::int32_t state)
{
    switch (state) {
    case 0: return Text(8111, "Failed");
    case 1: return Text(8112, "Reduced");
    case 2: return Text(8113, "Good");
    case 3: return Text(8114, "Reconstructing");
    case 4: return Text(8115, "Parity Check");
    // This id lies outside the run from 8111 to 8116, which is why the ids are written out and not
    // added up from the state.
    case 5: return Text(8253, "Initializing");
    default: return Text(8116, "Unknown");
    }
}

FNCString ControllerNode::WritePolicyText(std::int32_t policy)
{
    switch (policy) {
    case 0: return Text(8117, "Other");
    case 1: return Text(8118, "Unknown");
    case 2: return Text(8119, "Write Back");
    case 3: return Text(8120, "Write Through");
    // An unlisted policy gives an empty text, unlike the state helpers, which fall back to
    // "Unknown".
    default: return FNCString();
    }
}

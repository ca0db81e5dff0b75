#include "zqlink/applet/SheetPresenters.h"

#include "foundation/Threads.h"
#include "platform/ui/AfxApp.h"
#include "platform/ui/AfxPost.h"
#include "zqlink/applet/ControllerNode.h"
#include "zqlink/applet/StoragePage.h"
#include "zqlink/model/MOLogDrive.h"
#include "zqlink/model/MOPhyDevice.h"

#include <algorithm>
#include <atomic>

namespace {

std::atomic<int> g_live{0};

std::unique_ptr<MutexObject> MakeMutex() { return std::unique_ptr<MutexObject>(CreateMutexObject(0)); }

} // namespace

// ------------------------------------------------------------ SheetObjectRef

SheetObjectRef::SheetObjectRef() : mutex_(MakeMutex()) { ++g_live; }

SheetObjectRef::~SheetObjectRef() { --g_live; }

bool SheetObjectRef::IsSameObject(CMOObject*) { return false; }

void SheetObjectRef::AddUse()
{
    LockGuard lock(*mutex_);
    ++useCount_;
}

void SheetObjectRef::ReleaseUse()
{
    bool last = false;
    {
        LockGuard lock(*mutex_);
        if (useCount_ > 0)
            --useCount_;
        last = useCount_ == 0 && retired_ && !deletionScheduled_;
        if (last)
            deletionScheduled_ = true;
    }
    if (last)
        ScheduleDeletion();
}

int SheetObjectRef::UseCount() const
{
    LockGuard lock(*mutex_);
    return useCount_;
}

void SheetObjectRef::Retire()
{
    bool now = false;
    {
        LockGuard lock(*mutex_);
        if (retired_)
            return;
        retired_ = true;
        now = useCount_ == 0;
        if (now)
            deletionScheduled_ = true;
    }
    // The sheet disappears at once; the presenter (and with it the sheet
    // object) goes once the user-interface thread comes back to its loop.
    if (hd::ui::OnGuiThread())
        HideSheet();
    else
        hd::ui::PostToGuiThread([this] { HideSheet(); });
    if (now)
        ScheduleDeletion();
}

bool SheetObjectRef::IsRetired() const
{
    LockGuard lock(*mutex_);
    return retired_;
}

void SheetObjectRef::ScheduleDeletion()
{
    hd::ui::PostToGuiThread([this] { delete this; });
}

int SheetObjectRef::LiveCount() { return g_live.load(); }

// ------------------------------------------------------------ keys

PhyDevObjectRef::PhyDevObjectRef(CMOPhyDevice* device, StoragePage& page) : page_(page)
{
    if (device) {
        MOStatusHandle status;
        channel_ = device->GetChannel(status);
        target_ = device->GetTarget(status);
    }
}

CMOPhyDevice* PhyDevObjectRef::FindObject() const { return page_.GetControllerNode().FindDevice(channel_, target_); }

bool PhyDevObjectRef::IsSameObject(CMOObject* object)
{
    CMOPhyDevice* device = MOCast<CMOPhyDevice>(object);
    if (!device)
        return false;
    MOStatusHandle status;
    const std::uint8_t channel = device->GetChannel(status);
    const std::uint8_t target = device->GetTarget(status);
    return !status.HasError() && channel == channel_ && target == target_;
}

VirtDiskObjectRef::VirtDiskObjectRef(CMOLogDrive* drive, StoragePage& page) : page_(page)
{
    if (drive) {
        MOStatusHandle status;
        name_ = drive->GetName(status);
    }
}

CMOLogDrive* VirtDiskObjectRef::FindObject() const { return page_.GetControllerNode().FindLogicalDrive(name_); }

bool VirtDiskObjectRef::IsSameObject(CMOObject* object)
{
    CMOLogDrive* drive = MOCast<CMOLogDrive>(object);
    if (!drive)
        return false;
    MOStatusHandle status;
    const FNCString name = drive->GetName(status);
    return !status.HasError() && name == name_;
}

// ------------------------------------------------------------ opening

namespace {

// The open presenter of that kind showing the object, brought to the front;
// null when there is none.
SheetObjectRef* ActivateOpen(StoragePage& page, int kind, CMOObject* object)
{
    std::vector<SheetObjectRef*> copy = page.CopySheetPresenters();
    SheetObjectRef* found = nullptr;
    for (SheetObjectRef* presenter : copy) {
        if (presenter->GetKind() != kind || presenter->IsRetired())
            continue;
        if (kind == SheetController || presenter->IsSameObject(object)) {
            found = presenter;
            break;
        }
    }
    if (found)
        found->Activate();
    SheetPresenterList::ReleaseUses(copy);
    return found;
}

template <class Presenter>
SheetObjectRef* Register(std::unique_ptr<Presenter> presenter, StoragePage& page)
{
    if (!presenter)
        return nullptr;
    SheetObjectRef* raw = presenter.release();
    page.AddSheetPresenter(raw);
    return raw;
}

} // namespace

SheetObjectRef* PhyDevSheetPresenter::Open(CMOPhyDevice* device, StoragePage& page, HWND parent)
{
    if (!device)
        return nullptr;
    if (SheetObjectRef* open = ActivateOpen(page, SheetPhyDevice, device))
        return open;
    return Register(Create(device, &page, parent), page);
}

SheetObjectRef* VirtDiskSheetPresenter::Open(CMOLogDrive* drive, StoragePage& page, HWND parent)
{
    if (!drive)
        return nullptr;
    if (SheetObjectRef* open = ActivateOpen(page, SheetVirtDisk, drive))
        return open;
    return Register(Create(drive, &page, parent), page);
}

SheetObjectRef* ControllerSheetPresenter::Open(ControllerNode& node, StoragePage& page, HWND parent)
{
    // The controller has one sheet per page: a second request fronts it.
    if (SheetObjectRef* open = ActivateOpen(page, SheetController, nullptr))
        return open;
    return Register(Create(&node, &page, parent), page);
}

// ------------------------------------------------------------ the page's list

SheetPresenterList::SheetPresenterList() : mutex_(MakeMutex()) {}

SheetPresenterList::~SheetPresenterList() { RetireAll(); }

void SheetPresenterList::Add(SheetObjectRef* presenter)
{
    if (!presenter)
        return;
    LockGuard lock(*mutex_);
    presenters_.push_back(presenter);
}

bool SheetPresenterList::Remove(SheetObjectRef* presenter)
{
    LockGuard lock(*mutex_);
    auto it = std::find(presenters_.begin(), presenters_.end(), presenter);
    if (it == presenters_.end())
        return false;
    presenters_.erase(it);
    return true;
}

std::vector<SheetObjectRef*> SheetPresenterList::Copy() const
{
    LockGuard lock(*mutex_);
    for (SheetObjectRef* presenter : presenters_)
        presenter->AddUse();
    return presenters_;
}

void SheetPresenterList::ReleaseUses(const std::vector<SheetObjectRef*>& copy)
{
    for (SheetObjectRef* presenter : copy)
        presenter->ReleaseUse();
}

void SheetPresenterList::RequestRefreshAll() const
{
    std::vector<SheetObjectRef*> copy = Copy();
    for (SheetObjectRef* presenter : copy)
        presenter->RequestRefresh();
    ReleaseUses(copy);
}

void SheetPresenterList::RetireAll()
{
    std::vector<SheetObjectRef*> taken;
    {
        LockGuard lock(*mutex_);
        taken.swap(presenters_);
    }
    for (SheetObjectRef* presenter : taken)
        presenter->Retire();
}

std::size_t SheetPresenterList::Count() const
{
    LockGuard lock(*mutex_);
    return presenters_.size();
}

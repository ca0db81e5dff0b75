#include "zqlink/applet/SheetPresenters.h"

#include "platform/ui/AfxApp.h"
#include "platform/ui/AfxPost.h"
#include "zqlink/applet/ControllerNode.h"
#include "zqlink/applet/StoragePage.h"
#include "zqlink/model/MOLogDrive.h"
#include "zqlink/model/MOPhyDevice.h"
#include "zqlink/model/MOStatus.h"

#include <atomic>
#include <vector>

namespace {

std::atomic<int> g_live{0};

} // namespace

SheetObjectRef::SheetObjectRef(StoragePage* page) : page_(page) { ++g_live; }

SheetObjectRef::~SheetObjectRef() { --g_live; }

void SheetObjectRef::AddUse()
{
    std::lock_guard<std::mutex> lock(mutex_);
    ++useCount_;
}

void SheetObjectRef::ReleaseUse()
{
    bool last = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (useCount_ > 0)
            --useCount_;
        last = useCount_ == 0 && retired_ && !deletionScheduled_;
        if (last)
            deletionScheduled_ = true;
    }
    if (last)
        ScheduleDeletion();
}

std::uint32_t SheetObjectRef::UseCount() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return useCount_;
}

void SheetObjectRef::Retire()
{
    bool now = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (retired_)
            return;
        retired_ = true;
        now = useCount_ == 0;
        if (now)
            deletionScheduled_ = true;
    }
    // The sheet disappears at once; the presenter (and with it the sheet)
    // goes once the user-interface thread is back in its loop.
    if (hd::ui::OnGuiThread())
        HideSheet();
    else
        hd::ui::PostToGuiThread([this] { HideSheet(); });
    if (now)
        ScheduleDeletion();
}

bool SheetObjectRef::IsRetired() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return retired_;
}

void SheetObjectRef::ScheduleDeletion()
{
    hd::ui::PostToGuiThread([this] { delete this; });
}

int SheetObjectRef::LiveCount() { return g_live.load(); }

namespace {

// The open presenter of that kind showing the object, among the presenters
// of one Storage Page; brought to the front. Null when there is none.
SheetObjectRef* ActivateOnPage(StoragePage& page, int kind, CMOObject* object)
{
    SheetObjectRef* found = nullptr;
    const std::vector<SheetObjectRef*> open = page.CopySheetPresenters();
    for (SheetObjectRef* presenter : open) {
        if (presenter->GetKind() == kind && !presenter->IsRetired() && presenter->IsSameObject(object)) {
            presenter->Activate();
            found = presenter;
            break;
        }
    }
    StoragePage::ReleaseSheetPresenters(open);
    return found;
}

// The open presenter of that kind showing the object, among the Storage
// Pages of the page's node; brought to the front. Null when there is none.
SheetObjectRef* ActivateOpen(StoragePage* page, int kind, CMOObject* object)
{
    SheetObjectRef* found = nullptr;
    page->GetControllerNode().ForEachStoragePage([&](PageBase& base) {
        if (auto* other = dynamic_cast<StoragePage*>(&base); other && !found)
            found = ActivateOnPage(*other, kind, object);
    });
    // The page being opened from may not be listed with its node (a page of
    // its own); it is looked through as well.
    return found ? found : ActivateOnPage(*page, kind, object);
}

template <typename Presenter>
SheetObjectRef* Keep(std::unique_ptr<Presenter> made, StoragePage* page)
{
    if (!made)
        return nullptr;
    SheetObjectRef* presenter = made.release();
    page->AddSheetPresenter(presenter);
    return presenter;
}

} // namespace

PhyDevObjectRef::PhyDevObjectRef(CMOPhyDevice* device, StoragePage* page) : SheetObjectRef(page)
{
    if (device) {
        MOStatusHandle status;
        channel_ = device->GetChannel(status);
        target_ = device->GetTarget(status);
    }
}

CMOPhyDevice* PhyDevObjectRef::FindObject() const
{
    return GetPage() ? GetPage()->GetControllerNode().FindDevice(channel_, target_) : nullptr;
}

bool PhyDevObjectRef::IsSameObject(CMOObject* object)
{
    // The same key: a device object the proxy made anew is still this sheet's.
    CMOPhyDevice* device = MOCast<CMOPhyDevice>(object);
    if (!device)
        return false;
    MOStatusHandle status;
    const std::uint8_t channel = device->GetChannel(status);
    const std::uint8_t target = device->GetTarget(status);
    return !status.HasError() && channel == channel_ && target == target_;
}

SheetObjectRef* PhyDevObjectRef::Open(CMOPhyDevice* device, StoragePage* page, HWND window)
{
    if (!device || !page)
        return nullptr;
    if (SheetObjectRef* open = ActivateOpen(page, kSheetPhysicalDevice, device))
        return open;
    return Keep(Create(device, page, window), page);
}

VirtDiskObjectRef::VirtDiskObjectRef(CMOLogDrive* drive, StoragePage* page) : SheetObjectRef(page)
{
    if (drive) {
        MOStatusHandle status;
        name_ = drive->GetName(status);
    }
}

CMOLogDrive* VirtDiskObjectRef::FindObject() const
{
    return GetPage() ? GetPage()->GetControllerNode().FindLogicalDrive(name_) : nullptr;
}

bool VirtDiskObjectRef::IsSameObject(CMOObject* object)
{
    CMOLogDrive* drive = MOCast<CMOLogDrive>(object);
    if (!drive)
        return false;
    MOStatusHandle status;
    const FNCString name = drive->GetName(status);
    return !status.HasError() && name == name_;
}

SheetObjectRef* VirtDiskObjectRef::Open(CMOLogDrive* drive, StoragePage* page, HWND window)
{
    if (!drive || !page)
        return nullptr;
    if (SheetObjectRef* open = ActivateOpen(page, kSheetVirtualDisk, drive))
        return open;
    return Keep(Create(drive, page, window), page);
}

SheetObjectRef* ControllerSheetListener::Open(ControllerNode* node, StoragePage* page, HWND window)
{
    if (!node || !page)
        return nullptr;
    if (SheetObjectRef* open = ActivateOpen(page, kSheetController, nullptr))
        return open;
    return Keep(Create(node, page, window), page);
}

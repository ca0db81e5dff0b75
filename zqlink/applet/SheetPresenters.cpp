#include "zqlink/applet/SheetPresenters.h"

#include "zqlink/applet/ControllerNode.h"
#include "zqlink/applet/StoragePage.h"
#include "zqlink/model/MOLogDrive.h"
#include "zqlink/model/MOPhyDevice.h"
#include "zqlink/model/MOStatus.h"

#include <chrono>
#include <thread>
#include <vector>

void SheetObjectRef::WaitUnused()
{
    while (UseCount() != 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

namespace {

// The open presenter of that kind showing the object, among the Storage
// Pages of the page's node; brought to the front. Null when there is none.
SheetObjectRef* ActivateOpen(StoragePage* page, int kind, CMOObject* object)
{
    SheetObjectRef* found = nullptr;
    page->GetControllerNode().ForEachStoragePage([&](PageBase& base) {
        auto* other = dynamic_cast<StoragePage*>(&base);
        if (!other || found)
            return;
        const std::vector<SheetObjectRef*> open = other->CopySheetPresenters();
        for (SheetObjectRef* presenter : open) {
            if (presenter->GetKind() == kind && presenter->IsSameObject(object)) {
                presenter->Activate();
                found = presenter;
                break;
            }
        }
        StoragePage::ReleaseSheetPresenters(open);
    });
    // The page being opened from may not be listed with its node (a page of
    // its own); it is looked through as well.
    if (!found) {
        const std::vector<SheetObjectRef*> open = page->CopySheetPresenters();
        for (SheetObjectRef* presenter : open) {
            if (presenter->GetKind() == kind && presenter->IsSameObject(object)) {
                presenter->Activate();
                found = presenter;
                break;
            }
        }
        StoragePage::ReleaseSheetPresenters(open);
    }
    return found;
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

bool PhyDevObjectRef::IsSameObject(CMOObject* object) { return object && FindObject() == object; }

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

bool VirtDiskObjectRef::IsSameObject(CMOObject* object) { return object && FindObject() == object; }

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

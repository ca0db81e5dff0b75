#include "zqlink/dialogs/SheetImages.h"

#include "platform/ui/Afx.h"
#include "zqlink/dialogs/DialogSupport.h"
#include "zqlink/dialogs/SheetResources.h"
#include "zqlink/dialogs/StateImages.h"

#include <memory>

using namespace sheetres;

namespace {

// A masked image list of a bitmap and its mask; empty when the bitmap is missing.
std::unique_ptr<CImageList> MaskedList(UINT bitmapId, UINT maskId, int size)
{
    RegisterSheetResources();
    DialogResourceScope resources;
    auto list = std::make_unique<CImageList>();
    list->Create(size, size, ILC_COLOR | ILC_MASK, 4, 4);
    CBitmap bitmap;
    CBitmap mask;
    if (bitmap.LoadBitmap(bitmapId)) {
        // Without its mask a picture is cut out of a white background.
        if (mask.LoadBitmap(maskId))
            list->Add(&bitmap, &mask);
        else
            list->Add(&bitmap, RGB(255, 255, 255));
    }
    return list;
}

// One icon of a list per index, made once and kept for the process.
class IconCache {
public:
    IconCache(UINT bitmapId, UINT maskId) : bitmapId_(bitmapId), maskId_(maskId) {}
    HICON Get(int index)
    {
        if (!list_)
            list_ = MaskedList(bitmapId_, maskId_, 32);
        if (index < 0 || index >= list_->GetImageCount())
            return nullptr;
        auto it = icons_.find(index);
        if (it == icons_.end())
            it = icons_.emplace(index, list_->ExtractIcon(index)).first;
        return it->second;
    }

private:
    UINT bitmapId_;
    UINT maskId_;
    std::unique_ptr<CImageList> list_;
    std::map<int, HICON> icons_;
};

} // namespace

namespace sheetimages {

// The small state lists are the bad block tables' own: one of each a process.
CImageList* VirtualDiskStateImageList() { return &tableimages::VirtualDiskStateImageList(); }

CImageList* PhysicalDeviceStateImageList() { return &tableimages::PhysicalDeviceStateImageList(); }

int VirtualDiskStateImage(std::int32_t state) { return tableimages::VirtualDiskStateImage(state); }

int PhysicalDeviceStateImage(std::int32_t state)
{
    switch (state) {
    case 0:
    case 2: return 6;
    case 3: return 4;
    case 4: return 0;
    case 6: return 2;
    case 7: return 1;
    case 8: return 10;
    default: return 3;
    }
}

int RaidLevelIconColumn(std::int32_t raid)
{
    switch (raid) {
    case 1: return 1;
    case 6: return 2;
    case 5: return 3;
    case 7: return 4;
    default: return 0;
    }
}

int VirtualDiskIconIndex(std::int32_t state, std::int32_t raid)
{
    int row = 15;
    switch (state) {
    case 1: row = 10; break;
    case 2: row = 0; break;
    case 3: row = 5; break;
    case 4: row = 25; break;
    case 5: row = 20; break;
    default: break;
    }
    return row + RaidLevelIconColumn(raid);
}

HICON PhysicalDeviceStateIcon(std::int32_t state)
{
    static IconCache cache(IDB_DEVICE_ICONS, IDB_DEVICE_ICONS_MASK);
    return cache.Get(PhysicalDeviceStateImage(state));
}

HICON VirtualDiskIcon(std::int32_t state, std::int32_t raid)
{
    static IconCache cache(IDB_VIRTUAL_DISK_ICONS, IDB_VIRTUAL_DISK_ICONS_MASK);
    return cache.Get(VirtualDiskIconIndex(state, raid));
}

HICON ControllerIcon()
{
    static IconCache cache(IDB_CONTROLLER, IDB_CONTROLLER_MASK);
    return cache.Get(0);
}

} // namespace sheetimages

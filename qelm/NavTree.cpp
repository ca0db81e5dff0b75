#include "qelm/NavTree.h"

#include "qelm/Resource.h"
#include "qelm/StatusPipe.h"

#include <algorithm>
#include <cstring>

namespace qelm {

std::string DottedAddress(DWORD address)
{
    return std::to_string((address >> 24) & 0xFF) + "." + std::to_string((address >> 16) & 0xFF) + "." +
           std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

DWORD StatusFromText(const std::string& text, char failDigit)
{
    if (text.empty())
        return kStatusFailed;
    switch (text[0]) {
    case '0': return kStatusGood;
    case '1': return text.size() > 7 && text[7] == failDigit ? kStatusFailed : kStatusWarning;
    case '2': return kStatusFailed;
    case '9': return kStatusUnknown;
    default: return kStatusFailed;
    }
}

std::string StatusName(const NavItemRecord* record, int* iconIndex)
{
    auto set = [&](int i) {
        if (iconIndex)
            *iconIndex = i;
    };
    if (record && (record->kind & kNavRoot)) {
        set(4);
        return "Root";
    }
    switch (record ? record->status : kStatusNeverSet) {
    case kStatusGood: set(0); return "Good";
    case kStatusWarning: set(2); return "Warning";
    case kStatusFailed: set(3); return "Failed";
    default: set(1); return "Unknown";
    }
}

CNavTree::CNavTree()
{
    MapMessage(WM_NAV_PIPESTATUS, [this](WPARAM w, LPARAM l) -> LRESULT {
        const std::string text = l ? reinterpret_cast<const char*>(l) : "";
        OnPipeEvent(static_cast<DWORD>(w), text);
        return 0;
    });
    MapMessage(WM_NAV_CONNECT, [](WPARAM, LPARAM) -> LRESULT {
        // Connecting a host named on the command line comes with the filling of the tree.
        return 0;
    });
}

CNavTree::~CNavTree()
{
    if (m_hWnd)
        ReleaseItemRecords(TVI_ROOT, TRUE);
}

BOOL CNavTree::CreateImageLists()
{
    if (!m_images.Create(20, 16, ILC_COLOR24 | ILC_MASK, kImageCount, 1))
        return FALSE;
    for (UINT id = IDB_TREE_FIRST; id <= IDB_TREE_LAST; ++id) {
        CBitmap bitmap;
        if (!bitmap.LoadBitmap(id) || m_images.Add(&bitmap, RGB(255, 0, 255)) < 0)
            return FALSE;
    }
    m_images.SetOverlayImage(0, 1);
    SetImageList(&m_images, TVSIL_NORMAL);
    return TRUE;
}

NavStatusCounts* CNavTree::Counts() const
{
    if (m_counts)
        return m_counts;
    return dynamic_cast<NavStatusCounts*>(GetParentFrame());
}

NavItemRecord* CNavTree::Record(HTREEITEM item) const
{
    return item ? reinterpret_cast<NavItemRecord*>(GetItemData(item)) : nullptr;
}

void CNavTree::ShowStatusImages(HTREEITEM item, const NavItemRecord* record)
{
    if ((record->kind & kNavTool) && (record->kind & kNavAppletOpen)) {
        SetItemImage(item, kImageToolOpen, kImageToolOpen + 1);
        return;
    }
    const int image = record->imageBase + static_cast<int>(record->status & 0xF);
    SetItemImage(item, image, image + 1);
}

HTREEITEM CNavTree::InsertNavItem(HTREEITEM parent, const char* label, std::unique_ptr<NavItemRecord> record,
                                  HTREEITEM after)
{
    if (!record)
        return nullptr;
    const int image = record->imageBase + static_cast<int>(record->status & 0xF);
    HTREEITEM item = InsertItem(TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE | TVIF_PARAM, label, image, image + 1, 0,
                                0, reinterpret_cast<LPARAM>(record.get()), parent ? parent : TVI_ROOT, after);
    if (!item)
        return nullptr;
    NavItemRecord* raw = record.release();
    ShowStatusImages(item, raw);
    if ((raw->kind & kNavHost) && Counts())
        Counts()->UpdateStatusCounts(kStatusNotCounted, raw->status);
    return item;
}

HTREEITEM CNavTree::Resolve(HTREEITEM item) const
{
    if (item == TVI_ROOT)
        return GetRootItem();
    if (!item)
        return GetSelectedItem();
    return item;
}

HTREEITEM CNavTree::FindFrom(HTREEITEM item, DWORD kindMask, DWORD identifier) const
{
    const NavItemRecord* record = Record(item);
    if (!record)
        return nullptr;
    if ((record->kind & kindMask) == kindMask && record->identifier == identifier)
        return item;
    for (HTREEITEM child = GetChildItem(item); child; child = GetNextSiblingItem(child)) {
        if (HTREEITEM found = FindFrom(child, kindMask, identifier))
            return found;
    }
    return nullptr;
}

HTREEITEM CNavTree::FindNavItem(HTREEITEM start, DWORD kindMask, DWORD identifier) const
{
    HTREEITEM item = Resolve(start);
    return item ? FindFrom(item, kindMask, identifier) : nullptr;
}

void CNavTree::SetNavItemStatus(HTREEITEM item, DWORD status)
{
    const HTREEITEM root = GetRootItem();
    if (!item || item == root)
        return;
    for (;;) {
        NavItemRecord* record = Record(item);
        if (record && (record->kind & kNavTool)) {
            item = GetParentItem(item);
            record = Record(item);
        }
        if (!record || (record->kind & kNavRoot))
            return;
        if ((record->kind & kNavHost)) {
            if (NavStatusCounts* counts = Counts())
                counts->UpdateStatusCounts(record->status, status);
        }
        record->status = status;
        ShowStatusImages(item, record);
        const HTREEITEM parent = GetParentItem(item);
        if (!parent || parent == root)
            return;
        DWORD worst = 0;
        for (HTREEITEM child = GetChildItem(parent); child; child = GetNextSiblingItem(child)) {
            if (const NavItemRecord* r = Record(child))
                worst = std::max(worst, r->status);
        }
        item = parent;
        status = worst;
    }
}

void CNavTree::RecomputeFolderStatus(HTREEITEM item)
{
    const NavItemRecord* record = Record(item);
    if (!item || item == GetRootItem() || !record)
        return;
    DWORD status = (record->kind & kNavFolder) ? kStatusGood : kStatusUnknown;
    for (HTREEITEM child = GetChildItem(item); child; child = GetNextSiblingItem(child)) {
        if (const NavItemRecord* r = Record(child))
            status = std::max(status, r->status);
    }
    SetNavItemStatus(item, status);
}

void CNavTree::RecomputeParentStatus(HTREEITEM item)
{
    const HTREEITEM parent = item ? GetParentItem(item) : nullptr;
    const NavItemRecord* parentRecord = Record(parent);
    if (!parentRecord || !(parentRecord->kind & kNavFolder))
        return;
    DWORD status = kStatusGood;
    for (HTREEITEM child = GetChildItem(parent); child && status < kStatusFailed; child = GetNextSiblingItem(child)) {
        if (child == item)
            continue;
        if (const NavItemRecord* r = Record(child))
            status = std::max(status, r->status & 0xF);
    }
    SetNavItemStatus(parent, status);
}

BOOL CNavTree::IsDescendant(HTREEITEM ancestor, HTREEITEM item) const
{
    ancestor = Resolve(ancestor);
    if (!ancestor)
        return FALSE;
    for (HTREEITEM i = item; i; i = GetParentItem(i)) {
        if (i == ancestor)
            return TRUE;
    }
    return FALSE;
}

BOOL CNavTree::HasSameNamedSibling(HTREEITEM item) const
{
    if (!item)
        return FALSE;
    const CString label = GetItemText(item);
    for (HTREEITEM s = GetPrevSiblingItem(item); s; s = GetPrevSiblingItem(s)) {
        if (GetItemText(s) == label)
            return TRUE;
    }
    for (HTREEITEM s = GetNextSiblingItem(item); s; s = GetNextSiblingItem(s)) {
        if (GetItemText(s) == label)
            return TRUE;
    }
    return FALSE;
}

namespace {
DWORD KindOf(const NavItemRecord* r) { return r ? r->kind : 0; }
} // namespace

BOOL CNavTree::CanCut() const
{
    const HTREEITEM item = GetSelectedItem();
    const DWORD kind = KindOf(Record(item));
    return item && item != GetRootItem() && (kind & (kNavFolder | kNavHost)) != 0;
}

BOOL CNavTree::CanRename() const { return (KindOf(Record(GetSelectedItem())) & kNavEditable) != 0; }
BOOL CNavTree::IsToolSelected() const { return (KindOf(Record(GetSelectedItem())) & kNavTool) != 0; }
BOOL CNavTree::IsAppletOpen() const { return (KindOf(Record(GetSelectedItem())) & kNavAppletOpen) != 0; }
BOOL CNavTree::IsFolder(HTREEITEM item) const { return (KindOf(Record(item)) & kNavFolder) != 0; }
BOOL CNavTree::IsHost(HTREEITEM item) const { return (KindOf(Record(item ? item : GetSelectedItem())) & kNavHost) != 0; }
BOOL CNavTree::IsSubsystem(HTREEITEM item) const { return (KindOf(Record(item)) & kNavSubsystem) != 0; }

BOOL CNavTree::IsNotTool() const
{
    const HTREEITEM item = GetSelectedItem();
    return item && !(KindOf(Record(item)) & kNavTool);
}

BOOL CNavTree::CanDelete() const
{
    const HTREEITEM item = GetSelectedItem();
    return item && !(KindOf(Record(item)) & kNavUndeletable);
}

int CNavTree::CountOpenFrom(HTREEITEM item) const
{
    int n = 0;
    for (HTREEITEM i = item; i; i = GetNextSiblingItem(i)) {
        if (KindOf(Record(i)) & kNavAppletOpen)
            ++n;
        n += CountOpenFrom(GetChildItem(i));
    }
    return n;
}

int CNavTree::CountOpenApplets() const { return CountOpenFrom(GetRootItem()); }

void CNavTree::ReleaseItemRecords(HTREEITEM item, BOOL recursive)
{
    item = Resolve(item);
    if (!item)
        return;
    if (recursive) {
        for (HTREEITEM child = GetChildItem(item); child; child = GetNextSiblingItem(child))
            ReleaseItemRecords(child, TRUE);
    }
    NavItemRecord* record = Record(item);
    if (auto* tool = dynamic_cast<AppletToolRecord*>(record))
        tool->automation.reset();
    delete record;
    SetItemData(item, 0);
}

void CNavTree::OnPipeEvent(DWORD address, const std::string& text)
{
    const HTREEITEM host = FindNavItem(TVI_ROOT, kNavHost, address);
    std::string subsystem, status;
    SplitStatusText(text, subsystem, status);
    if (!host)
        return;
    HTREEITEM item = nullptr;
    for (HTREEITEM child = GetChildItem(host); child; child = GetNextSiblingItem(child)) {
        if (GetItemText(child).str() == subsystem) {
            item = child;
            break;
        }
    }
    if (!item)
        return;
    SetNavItemStatus(item, StatusFromText(status, kFailDigitPipe));
    for (HTREEITEM tool = GetChildItem(item); tool; tool = GetNextSiblingItem(tool)) {
        auto* record = dynamic_cast<AppletToolRecord*>(Record(tool));
        if (record && record->automation) {
            record->automation->SetViewStatus(status);
            break;
        }
    }
}

} // namespace qelm

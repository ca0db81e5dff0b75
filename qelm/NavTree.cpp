/*
 * Runs the console's navigation tree, in which each item's data points to a heap record holding
 * its kind, identifier and status. News comes in as window messages mapped in the constructor, so
 * it is handled on the window's own thread. A status report goes through FindNavItem, which asks a
 * hash index for hosts and subsystems, to SetNavItemStatus, which stores the status, changes the
 * picture and carries the worst child status upward. Items go in through InsertNavItem, which also
 * fills the index and the counters. Index entries stay behind when an item goes, so a lookup
 * checks them against the live tree.
 */
#include "qelm/NavTree.h"

#include "qelm/AppletTypes.h"
#include "qelm/HostWork.h"
#include "qelm/MonitorList.h"
#include "qelm/NavdeskDoc.h"
#include "qelm/Resource.h"
#include "qelm/StatusPipe.h"
#include "qelm/ToolsMenu.h"
#include "qelm/comm/AgentExchangePool.h"
#include "qelm/comm/SyncQueue.h"
#include "qelm/db/ConsoleDb.h"

#include "platform/registry/Registry.h"
#include "platform/win32/Sync.h"

#include <algorithm>
#include <cstring>

namespace qelm {

std::string DottedAddress(DWORD address)
{
    return std::to_string((address >> 24) & 0xFF) + "." + std::to_string((address >> 16) & 0xFF) + "." +
           std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

// The first character decides. Only '1' looks further: it means a warning unless the eighth
// character equals failDigit, which makes it a failure. The size test comes first, so a short text
// such as "1" is a warning and is not read past its end. Empty and unrecognized texts count as
// failed.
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

// The root is tested before the status, so its own status never shows. An item without a record
// takes the never-set status. iconIndex may be null when only the word is wanted.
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

namespace {

// The DWORD "PruneMask" under the product key's "Navdesk" key, or 0.
DWORD ReadPruneMask()
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, (ProductKey() + "\\Navdesk").c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return 0;
    // size goes in as the room in mask, so a longer value makes the query fail instead of
    // overrunning it. A short value of another type would still be copied, which is why the type
    // is checked before mask is used.
    DWORD mask = 0, type = 0, size = sizeof mask;
    const LONG rc = RegQueryValueExA(key, "PruneMask", nullptr, &type, reinterpret_cast<BYTE*>(&mask), &size);
    RegCloseKey(key);
    return rc == ERROR_SUCCESS && type == REG_DWORD ? mask : 0;
}

} // namespace

CNavTree::CNavTree()
    : m_hostWork(std::make_unique<HostWork>()), m_requests(std::make_unique<CSyncQueue<StatusRequest>>())
{
    // Read before SetAppletTypes, which applies the mask to the table it is given.
    m_pruneMask = ReadPruneMask();
    SetAppletTypes(std::make_unique<AppletTypeList>());
    m_monitorMutex = CreateMutexA(nullptr, FALSE, kMonitorListMutex);

    // The text is passed by pointer and copied here, so the sender has to keep it alive until the
    // message has been handled.
    MapMessage(WM_NAV_PIPESTATUS, [this](WPARAM w, LPARAM l) -> LRESULT {
        const std::string text = l ? reinterpret_cast<const char*>(l) : "";
        OnPipeEvent(static_cast<DWORD>(w), text);
        return 0;
    });
    MapMessage(WM_NAV_CONNECT, [this](WPARAM w, LPARAM l) -> LRESULT {
        const std::string host = w ? reinterpret_cast<const char*>(w) : "";
        const std::string subsystem = l ? reinterpret_cast<const char*>(l) : "";
        if (!host.empty())
            OnConnectRequest(host, subsystem);
        return 0;
    });
    MapMessage(WM_NAV_POLLRESULT, [this](WPARAM, LPARAM l) -> LRESULT {
        if (l)
            OnPollResult(*reinterpret_cast<const StatusRequest*>(l));
        return 0;
    });
    // Runs a function handed over by pointer, which brings its work onto the window's thread. The
    // function object must live until this handler returns.
    MapMessage(WM_NAV_HOSTANSWER, [](WPARAM, LPARAM l) -> LRESULT {
        if (l)
            (*reinterpret_cast<const std::function<void()>*>(l))();
        return 0;
    });
    MapMessage(WM_NAV_EDITLABEL, [this](WPARAM w, LPARAM) -> LRESULT {
        auto item = reinterpret_cast<HTREEITEM>(w);
        if (Record(item))
            EditLabel(item);
        return 0;
    });
    // The message carries a serial number, not an item handle, and the tool is looked up when the
    // message is handled. If the tool has gone by then, nothing happens.
    MapMessage(WM_NAV_APPLETCLOSED, [this](WPARAM, LPARAM l) -> LRESULT {
        const auto serial = static_cast<std::uint32_t>(l);
        if (m_launching) { // the launch still uses the item: told again afterwards
            PostMessage(WM_NAV_APPLETCLOSED, 0, l);
            return 0;
        }
        if (HTREEITEM tool = FindToolOfItem(serial))
            CloseApplet(tool);
        return 0;
    });
    MapMessage(WM_MOUSEMOVE, [this](WPARAM, LPARAM l) -> LRESULT {
        DragMove(CPoint(GET_X_LPARAM(l), GET_Y_LPARAM(l)));
        return 0;
    });
    MapMessage(WM_LBUTTONUP, [this](WPARAM, LPARAM) -> LRESULT {
        Drop();
        return 0;
    });
}

// Both kinds of background work end before the records are freed and the mutex is closed. Without
// a window there are no items to walk, so the release is skipped.
CNavTree::~CNavTree()
{
    EndHostPasses();
    StopPollWorker();
    if (m_hWnd)
        ReleaseItemRecords(TVI_ROOT, TRUE);
    if (m_monitorMutex)
        CloseHandle(m_monitorMutex);
}

void CNavTree::SetAppletTypes(std::unique_ptr<AppletTypeList> types)
{
    // The workers read the table: it is changed only while none runs.
    StopPollWorker();
    // The stop is undone for polling here and for host work by Resume below, so both can run again
    // with the new table. The destructor makes the same two stops and leaves them in force.
    m_stopPolling = false;
    EndHostPasses();
    m_hostWork->Resume();
    m_types = std::move(types);
    // The mask is applied to each table as it is taken over; a mask of 0 leaves the table whole.
    if (m_types && m_pruneMask)
        m_types->RemoveTools(m_pruneMask);
}

// The former database is closed first, whatever follows. After an empty path or a failed open the
// tree has no database and an empty path; the path is stored only once the open has succeeded.
BOOL CNavTree::OpenDatabase(const std::string& path)
{
    m_db.reset();
    m_databasePath.clear();
    if (path.empty())
        return FALSE;
    auto db = std::make_unique<CDaoDatabase>();
    try {
        db->Open(path);
    } catch (const CDaoException&) {
        return FALSE;
    }
    qelm::db::AddLookupIndexes(*db);
    m_db = std::move(db);
    m_databasePath = path;
    return TRUE;
}

// The code is the icon index from StatusName: 0 good, 1 unknown, 2 warning, 3 failed, 4 root. The
// property sheet's state pictures use the same codes.
int CNavTree::GetStateCode(HTREEITEM item) const
{
    int index = 1;
    StatusName(Record(item), &index);
    return index;
}

DWORD CNavTree::KindOfItem(HTREEITEM item) const
{
    const NavItemRecord* record = Record(item);
    return record ? record->kind : 0;
}

// Probes slot by slot from the identifier's home until it meets the identifier or an unused slot.
// The loop ends because Place keeps at least half of the slots unused. In used, bit 1 marks a
// taken slot and bit 2 says that further items are in m_others.
NavItemIndex::Candidates NavItemIndex::Find(DWORD identifier) const
{
    if (m_slots.empty())
        return {};
    for (std::size_t i = Home(identifier);; i = (i + 1) & m_mask) {
        const Slot& slot = m_slots[i];
        if (!slot.used)
            return {};
        if (slot.identifier == identifier) {
            Candidates found{slot.item, nullptr, slot.hints};
            // This points into m_others, so the result must not be kept across a later Add, which
            // may rewrite or erase that list.
            if (slot.used & 2)
                found.others = &m_others.at(identifier);
            return found;
        }
    }
}

// Rebuilds the candidates of one identifier: the stale ones drop out, the item itself is not
// doubled, and it goes last. With A in the slot and B in the others, adding C when A is stale
// makes B the first and leaves C as the only other, with used at 3.
void NavItemIndex::Add(DWORD identifier, HTREEITEM item, const std::function<bool(HTREEITEM)>& stale,
                       const Hints& hints)
{
    Slot& slot = Place(identifier);
    // The hints describe the item added last, which need not be the first candidate. FindNavItem
    // only prefetches with them, so they must not be taken as facts about the item found.
    slot.hints = hints;
    std::vector<HTREEITEM> candidates;
    if (slot.item && slot.item != item && !stale(slot.item))
        candidates.push_back(slot.item);
    if (slot.used & 2) {
        for (HTREEITEM candidate : m_others[identifier])
            if (candidate != item && !stale(candidate))
                candidates.push_back(candidate);
    }
    candidates.push_back(item);
    slot.item = candidates.front();
    if (candidates.size() > 1) {
        m_others[identifier].assign(candidates.begin() + 1, candidates.end());
        slot.used = 3;
    } else {
        // The list goes together with bit 2, because Find reads m_others with at(), which throws
        // when the bit is set and the entry is missing.
        if (slot.used & 2)
            m_others.erase(identifier);
        slot.used = 1;
    }
}

// The multiplication is done in 64 bits and its upper half is used, which spreads neighbouring
// identifiers: in a table of 64 slots, 1 lands in slot 57 and 2 in slot 50. Masking in place of a
// remainder needs a slot count that is a power of two.
std::size_t NavItemIndex::Home(DWORD identifier) const
{
    return static_cast<std::size_t>((identifier * 0x9E3779B97F4A7C15ull) >> 32) & m_mask;
}

NavItemIndex::Slot& NavItemIndex::Place(DWORD identifier)
{
    // Grows before the table would be more than half full: 64 slots hold 32 identifiers, and with
    // those in place the next call doubles the table, even if its identifier is already there.
    // Growth moves the slots, so a returned reference is good only until the next call.
    if ((m_count + 1) * 2 > m_slots.size()) {
        std::vector<Slot> old = std::move(m_slots);
        m_slots.assign(old.empty() ? 64 : old.size() * 2, Slot{});
        m_mask = m_slots.size() - 1;
        for (const Slot& slot : old) {
            if (!slot.used)
                continue;
            // The home depends on the mask, so each entry is placed afresh and not copied to its
            // old position.
            std::size_t i = Home(slot.identifier);
            while (m_slots[i].used)
                i = (i + 1) & m_mask;
            m_slots[i] = slot;
        }
    }
    std::size_t i = Home(identifier);
    for (; m_slots[i].used; i = (i + 1) & m_mask) {
        if (m_slots[i].identifier == identifier)
            return m_slots[i];
    }
    // The new slot is counted but its used field is still 0. Add has to set it before the next
    // Place or Find, or the probe would take the slot as free.
    ++m_count;
    m_slots[i].identifier = identifier;
    return m_slots[i];
}

void CNavTree::IndexItem(HTREEITEM item, const NavItemRecord* record)
{
    if (!record)
        record = Record(item);
    if (!record)
        return;
    // Handles of items that went (or that now stand for something else) leave
    // the candidates as they grow, so they hold only the live ones and a tree
    // filled again does not double them.
    NavItemIndex::Hints hints;
    hints.parent = GetParentItem(item);
    hints.record = record;
    hints.parentRecord = Record(hints.parent);
    auto add = [&](NavItemIndex& index, DWORD kind) {
        index.Add(
            record->identifier, item,
            [&](HTREEITEM candidate) {
                const NavItemRecord* r = Record(candidate);
                return !r || !(r->kind & kind) || r->identifier != record->identifier;
            },
            hints);
    };
    if (record->kind & kNavHost)
        add(m_hostIndex, kNavHost);
    if (record->kind & kNavSubsystem)
        add(m_subsystemIndex, kNavSubsystem);
}

void CNavTree::OnKeyDown(UINT key, UINT repeat, UINT flags)
{
    constexpr UINT kInsertKey = 0x2D;
    // While a label is being edited, Delete and Enter are passed on to the control, so they do not
    // act on the tree item.
    if (key == VK_DELETE && CanDelete() && !GetEditControl()) {
        DeleteNavItem(nullptr, TRUE);
        return;
    }
    if (key == kInsertKey && m_owner) {
        m_owner->StartAddSystem();
        return;
    }
    // Enter opens the selected item as a double-click does: a tool's applet
    // is launched, any other item but the root opens or closes its branch.
    if (key == VK_RETURN && !GetEditControl()) {
        HTREEITEM item = GetSelectedItem();
        if (KindOfItem(item) & kNavTool)
            LaunchApplet(item);
        else if (item && item != GetRootItem())
            Expand(item, TVE_TOGGLE);
        return;
    }
    CTreeCtrl::OnKeyDown(key, repeat, flags);
}

void CNavTree::OnDoubleClick()
{
    HTREEITEM item = GetSelectedItem();
    if (KindOfItem(item) & kNavTool)
        LaunchApplet(item);
}

void CNavTree::OnSelectionChanged()
{
    if (!m_owner)
        return;
    // An empty name tells the owner that the selection lies in no folder.
    HTREEITEM folder = FolderOf(GetSelectedItem());
    m_owner->SetInsertFolder(folder ? GetItemText(folder).str() : std::string());
}

BOOL CNavTree::OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    if (message != WM_NOTIFY || !lParam)
        return CTreeCtrl::OnChildNotify(message, wParam, lParam, result);
    auto* header = reinterpret_cast<NMHDR*>(lParam);
    LRESULT answer = 0;
    switch (header->code) {
    case TVN_BEGINLABELEDIT:
        answer = OnBeginLabelEdit(reinterpret_cast<NMTVDISPINFOA*>(lParam)->item.hItem);
        break;
    case TVN_ENDLABELEDIT: {
        auto* info = reinterpret_cast<NMTVDISPINFOA*>(lParam);
        OnEndLabelEdit(info->item.hItem, info->item.pszText);
        answer = 0; // the label was set here
        break;
    }
    case TVN_SELCHANGED: OnSelectionChanged(); break;
    case TVN_BEGINDRAG: {
        auto* nm = reinterpret_cast<NMTREEVIEWA*>(lParam);
        BeginDrag(nm->itemNew.hItem, CPoint(nm->ptDrag.x, nm->ptDrag.y));
        break;
    }
    case NM_DBLCLK:
        // Returning FALSE leaves the double-click unhandled here, so the control can still open or
        // close the branch.
        if (!(KindOfItem(GetSelectedItem()) & kNavTool))
            return FALSE;
        OnDoubleClick();
        break;
    default: return CTreeCtrl::OnChildNotify(message, wParam, lParam, result);
    }
    if (result)
        *result = answer;
    return TRUE;
}

BOOL CNavTree::CreateImageLists()
{
    if (!m_images.Create(20, 16, ILC_COLOR24 | ILC_MASK, kImageCount, 1))
        return FALSE;
    // The loading order fixes the image numbers that the records' imageBase counts from, so a
    // missing bitmap fails the whole list instead of shifting those after it. Magenta is the
    // transparent colour.
    for (UINT id = IDB_TREE_FIRST; id <= IDB_TREE_LAST; ++id) {
        CBitmap bitmap;
        if (!bitmap.LoadBitmap(id) || m_images.Add(&bitmap, RGB(255, 0, 255)) < 0)
            return FALSE;
    }
    m_images.SetOverlayImage(0, 1);
    // This picture is optional and is added after the numbered run, so its absence neither fails
    // the call nor moves another image.
    CBitmap asking;
    if (asking.LoadBitmap(IDB_TREE_ASKING)) {
        const int image = m_images.Add(&asking, RGB(255, 0, 255));
        if (image >= 0)
            m_images.SetOverlayImage(image, static_cast<int>(kOverlayAsking));
    }
    SetImageList(&m_images, TVSIL_NORMAL);
    return TRUE;
}

// A counter target set explicitly goes before the parent frame. The result is null when the frame
// does not keep counts, so callers test it.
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
    // The low four bits of the status are the offset from the record's image base, and the picture
    // for the selected state is the one right after. An open tool has left above, so its status
    // does not affect its picture.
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
    // On failure the record still belongs to the unique_ptr and is freed on return. Ownership
    // passes to the tree only with the release below, and ReleaseItemRecords ends it.
    if (!item)
        return nullptr;
    NavItemRecord* raw = record.release();
    if ((raw->kind & kNavTool) && (raw->kind & kNavAppletOpen))
        ShowStatusImages(item, raw);
    IndexItem(item, raw);
    if (raw->kind & kNavHost) {
        // A new host has no earlier status to take off the counters, so it enters from the
        // not-counted value.
        if (NavStatusCounts* counts = Counts())
            counts->UpdateStatusCounts(kStatusNotCounted, raw->status);
    }
    return item;
}

// TVI_ROOT stands for the top item and null for the selected one. A caller with a null handle
// therefore acts on the selection, not on nothing.
HTREEITEM CNavTree::Resolve(HTREEITEM item) const
{
    if (item == TVI_ROOT)
        return GetRootItem();
    if (!item)
        return GetSelectedItem();
    return item;
}

// Searches depth first, testing an item before its children. All bits of kindMask must be set, and
// an item without a record hides its whole branch.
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
    if (!item)
        return nullptr;
    // From the root, a host or a subsystem comes from its index when exactly
    // one live item answers there (several: the walk decides which is first).
    const NavItemIndex* index = nullptr;
    if (start == TVI_ROOT && (kindMask & kNavHost))
        index = &m_hostIndex;
    else if (start == TVI_ROOT && (kindMask & kNavSubsystem))
        index = &m_subsystemIndex;
    if (index) {
        const NavItemIndex::Candidates candidates = index->Find(identifier);
        // No walk follows a miss, so a host or subsystem added without IndexItem would not be
        // found from the root.
        if (!candidates.first)
            return nullptr;
        // What the check and a status change read next comes in together.
        PrefetchItem(candidates.first);
        PrefetchItem(candidates.hints.parent);
        __builtin_prefetch(candidates.hints.record);
        __builtin_prefetch(candidates.hints.parentRecord);
        HTREEITEM found = nullptr;
        int live = 0;
        auto check = [&](HTREEITEM candidate) {
            const NavItemRecord* record = Record(candidate);
            if (!record || (record->kind & kindMask) != kindMask || record->identifier != identifier)
                return;
            bool reachable = true; // an item without a record ends the search of its branch
            HTREEITEM top = candidate;
            // Climbs to the top to make sure that the walk would reach this candidate too: every
            // ancestor needs a record, and the topmost one must be the root item.
            for (HTREEITEM up = GetParentItem(candidate); up && reachable; up = GetParentItem(up)) {
                reachable = Record(up) != nullptr;
                top = up;
            }
            if (!reachable || top != item)
                return;
            ++live;
            found = candidate;
        };
        check(candidates.first);
        if (candidates.others) {
            for (HTREEITEM candidate : *candidates.others) {
                if (live > 1)
                    break;
                check(candidate);
            }
        }
        // With one candidate deleted and another still in the tree, live is 1 and the second is
        // returned; with none left the answer is null. Two or more live ones go to the walk below.
        if (live <= 1)
            return found;
    }
    return FindFrom(item, kindMask, identifier);
}

// Each pass sets one item and then works out its parent's status as the worst among the children,
// until it reaches the item just below the root. A warning set on one host of a folder whose
// others are good turns the folder to warning. The maximum works because the status codes grow
// with severity.
void CNavTree::SetNavItemStatus(HTREEITEM item, DWORD status)
{
    const HTREEITEM root = GetRootItem();
    if (!item || item == root)
        return;
    for (;;) {
        NavItemRecord* record = Record(item);
        // A tool has no status of its own here; one given for it goes to the item that holds it.
        if (record && (record->kind & kNavTool)) {
            item = GetParentItem(item);
            record = Record(item);
        }
        if (!record || (record->kind & kNavRoot))
            return;
        // An unchanged host leaves the counters as they are.
        if ((record->kind & kNavHost) && record->status != status) {
            // Counted before the record is overwritten, since the counters need both the old and
            // the new status.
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
    // The starting value is the lowest possible result: an empty folder comes out good, while an
    // empty item of another kind comes out unknown.
    DWORD status = (record->kind & kNavFolder) ? kStatusGood : kStatusUnknown;
    for (HTREEITEM child = GetChildItem(item); child; child = GetNextSiblingItem(child)) {
        if (const NavItemRecord* r = Record(child))
            status = std::max(status, r->status);
    }
    SetNavItemStatus(item, status);
}

// Works out the parent folder as if the item were already gone, so the item must still be in the
// tree when this is called. With A failed and B good, leaving out A makes the folder good. The
// loop stops at failed, as nothing ranks higher.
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

// An item counts as its own descendant, because the climb starts at the item itself.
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
// A missing record gives kind 0, so tests for a wanted bit fail without a selection. CanDelete and
// IsNotTool test for an absent bit and therefore check the item as well.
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
// Unlike IsFolder and IsSubsystem, this one takes a null item to mean the selection.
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

// Counts the item, its following siblings and all their branches, so a whole level is covered by
// passing its first item.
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

// Frees the records, children first, but leaves the items in the control. Neither the index nor
// the host counters are changed here.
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
    if (auto* tool = dynamic_cast<AppletToolRecord*>(record)) {
        tool->automation.reset();
        // The pointer is cleared before the container item is deleted, so nothing that runs during
        // the deletion finds it through the record.
        if (CNavdeskCntrItem* applet = std::exchange(tool->item, nullptr)) {
            DeleteContainerItem(applet);
            --m_openApplets;
        }
    }
    delete record;
    // With the data at 0, Record returns null for this item, and releasing it a second time
    // deletes nothing.
    SetItemData(item, 0);
}

// The host is found by address and the subsystem by its label under that host, so a report whose
// name differs from the label is dropped.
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
    // A report tells of one event, not of the whole controller: an SNMP trap
    // of a rebuild's end says "good" while another array is still critical.
    // A report that would make the subsystem better is shown only once the
    // subsystem's agent confirms it (asked on the poll worker); a worse one
    // is shown at once.
    const DWORD reported = StatusFromText(status, kFailDigitPipe);
    const auto* record = dynamic_cast<const SubsystemRecord*>(Record(item));
    const AppletTool* tool = record && m_types ? m_types->AccessTool(record->type) : nullptr;
    const bool askable = tool && (tool->flags & (kToolAgentPort | kToolDiscoveryLibrary));
    // A subsystem that has never had a status takes the report at once, as there is nothing to
    // compare it with. When the agent is asked instead, the open applet is not told here either.
    if (askable && record->status != kStatusNeverSet && reported < record->status) {
        QueueStatusRequest(*record, true);
        return;
    }
    // Compared before SetNavItemStatus below, which overwrites the old status.
    if (record && reported > record->status)
        ++m_worseReports[record->identifier];
    SetNavItemStatus(item, reported);
    TellOpenApplet(item, status);
}

// Only the first tool with a running automation object is told; the loop ends there.
void CNavTree::TellOpenApplet(HTREEITEM subsystem, const std::string& status)
{
    for (HTREEITEM tool = GetChildItem(subsystem); tool; tool = GetNextSiblingItem(tool)) {
        auto* record = dynamic_cast<AppletToolRecord*>(Record(tool));
        if (record && record->automation) {
            record->automation->SetViewStatus(status);
            break;
        }
    }
}

} // namespace qelm

// The navigation tree and the console database: loading, adding hosts and
// subsystems, refreshing a host, and the user's editing of folders and hosts
// (new, rename, delete, cut and paste, drag and drop), each kept in step with
// the rows of the database.
#include "qelm/NavTree.h"

#include "qelm/AppletTypes.h"
#include "qelm/HostSystem.h"
#include "qelm/HostWork.h"
#include "qelm/MonitorList.h"
#include "qelm/Resource.h"
#include "qelm/comm/AgentConnection.h"
#include "qelm/db/ConsoleDb.h"

#include <algorithm>
#include <functional>

namespace qelm {

namespace {

// Stands in for an agent's answer when RefreshHostStatus meets a row whose type is unknown to
// m_types. It goes through SetTreeStatus like a real answer, so the item gets a status without the
// host being asked.
inline constexpr const char* kUnknownTypeStatus = "99999999999";

// Records hold identifiers and addresses as DWORD while the database columns are LONG. The cast
// keeps the bits: 0xC0A80001 is stored as -1062731775 and casts back to the same address, so
// lookups have to use this cast too.
LONG AsLong(DWORD value) { return static_cast<LONG>(value); }

// The fallback is used when the string resource cannot be loaded, so a message box built from this
// always has a text.
std::string LoadText(UINT id, const char* fallback)
{
    CString text;
    if (!text.LoadString(id))
        return fallback;
    return text.str();
}

// The [Id] of the row that the record set added last.
template <typename Set>
LONG AddedId(Set& rs)
{
    // After AddNew and Update a DAO record set does not stand on the new row. Without this move
    // m_Id would not be the Id just given out, so call this straight after Update, while the set
    // is still open.
    rs.SetBookmark(rs.GetLastModifiedBookmark());
    return rs.m_Id;
}

// The box of a discovered subsystem whose texts do not fit the console's columns.
std::string SubsystemTooLongText(const CSubsystemInfo& request)
{
    // Counted in bytes, not characters; it only shortens the name shown in the message.
    constexpr std::size_t kShown = 60;
    std::string name = request.subsystemName;
    if (name.size() > kShown) {
        std::size_t cut = kShown;
        // In UTF-8 the bytes after the first of a character have the form 10xxxxxx. If a two-byte
        // character fills bytes 59 and 60, name[60] is such a byte, cut drops to 59 and the whole
        // character is left out. name[cut] exists at the start because the name is longer than
        // kShown.
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80)
            --cut; // not inside a character
        name = name.substr(0, cut) + "...";
    }
    CString text;
    text.Format("The storage subsystem \"%s\" of %s cannot be added: its name, type or product is longer than "
                "the %d characters the console database holds.  The other subsystems of this host are added.",
                name.c_str(), request.hostText.c_str(), DAO_MAX_TEXT);
    return text.str();
}

} // namespace

// Answers an empty string when the new name is acceptable, otherwise the full text for the message
// box. OnEndLabelEdit asks this for hosts only, since the host's alias is what goes into the list.
std::string CNavTree::SystemNameRefusal(const std::string& oldName, const std::string& newName)
{
    if (newName.find(',') == std::string::npos)
        return std::string();
    return "Cannot rename " + oldName +
           ": A system name cannot contain a comma.  The event service's monitor list (monitor.lis) separates its "
           "fields with commas, so the subsystems of this system would no longer be monitored.  Specify a "
           "different name.";
}

void CNavTree::WriteMonitorList()
{
    // Does nothing until both the database path and the applet types are set, so callers need not
    // check either.
    if (m_databasePath.empty() || !m_types)
        return;
    // The qualification is needed: inside the class the plain name finds this member, not the free
    // function that writes the list.
    qelm::WriteMonitorList(m_databasePath, *m_types);
}

// The search starts with the item itself, so a folder answers itself. From a tool it climbs over
// the subsystem and the host to the folder that holds them. Null when nothing on the way up is a
// folder.
HTREEITEM CNavTree::FolderOf(HTREEITEM item) const
{
    for (HTREEITEM i = item; i; i = GetParentItem(i)) {
        if (IsFolder(i))
            return i;
    }
    return nullptr;
}

// With no selection, or one outside a folder, new things go under the root. The answer is still
// null when the tree is empty, so callers check it.
HTREEITEM CNavTree::SelectedFolder() const
{
    HTREEITEM folder = FolderOf(GetSelectedItem());
    return folder ? folder : GetRootItem();
}

// Looks at direct children only and compares the labels exactly, including case. `except` lets a
// rename ignore the item being renamed, which would otherwise clash with itself.
HTREEITEM CNavTree::ChildLabelled(HTREEITEM parent, const std::string& label, HTREEITEM except) const
{
    for (HTREEITEM child = GetChildItem(parent); child; child = GetNextSiblingItem(child)) {
        if (child != except && GetItemText(child).str() == label)
            return child;
    }
    return nullptr;
}

// Makes the tree item only; the row is the caller's concern. The address serves as the record's
// identifier, which is how FindNavItem finds a host whatever its label says.
HTREEITEM CNavTree::InsertHostItem(HTREEITEM folder, LONG address, const std::string& alias)
{
    auto record = std::make_unique<HostRecord>();
    record->kind = kKindHost;
    record->imageBase = kImageHost;
    record->identifier = static_cast<DWORD>(address);
    // Kept apart from the label so that ConnectSystem can still reach the host after a rename.
    record->address = DottedAddress(static_cast<DWORD>(address));
    return InsertNavItem(folder, alias.c_str(), std::move(record));
}

HTREEITEM CNavTree::InsertSubsystemItem(HTREEITEM host, LONG id, const std::string& productId, const std::string& type,
                                        const std::string& view, const std::string& name, LONG flags)
{
    auto record = std::make_unique<SubsystemRecord>();
    record->kind = kKindSubsystem;
    record->imageBase = kImageSubsystem;
    record->identifier = static_cast<DWORD>(id);
    // Null if the parent item does not carry a host record.
    record->host = dynamic_cast<HostRecord*>(Record(host));
    record->productId = productId;
    record->type = type;
    record->view = view;
    record->name = name;
    record->flags = static_cast<DWORD>(flags);
    // The record is about to be moved into the tree. Moving the unique_ptr does not move the
    // object, so this pointer stays good for the status request and for the tools' back links.
    SubsystemRecord* subsystem = record.get();
    HTREEITEM item = InsertNavItem(host, name.c_str(), std::move(record));
    if (!item)
        return nullptr;
    // Asked for only after the item is in the tree; a failed insert has already returned.
    QueueStatusRequest(*subsystem);
    // Without loaded types, or with a type they do not know, the subsystem is shown without tools.
    if (const AppletType* appletType = m_types ? m_types->FindType(type) : nullptr) {
        for (const auto& tool : appletType->tools) {
            auto toolRecord = std::make_unique<AppletToolRecord>();
            // The tool's own flags become part of its kind, so later tests such as the one for
            // kNavDefaultTool need only look at the record.
            toolRecord->kind = tool->flags | kKindToolBits;
            toolRecord->imageBase = kImageTool;
            // Tools carry the Id of their subsystem, so an identifier alone does not tell the two
            // apart; a search has to name the kind as well.
            toolRecord->identifier = static_cast<DWORD>(id);
            toolRecord->subsystem = subsystem;
            toolRecord->progId = tool->progId;
            // TVI_LAST keeps the tools in the order their type lists them.
            InsertNavItem(item, tool->treeName.c_str(), std::move(toolRecord), TVI_LAST);
        }
    }
    return item;
}

void CNavTree::FillTreeFromDatabase(HTREEITEM parent, LONG parentFolderId)
{
    // Works depth first: each folder row becomes an item and is filled by a recursive call before
    // the next row is read. The hosts of the given folder follow after its subfolders. Each level
    // opens record sets of its own, so the recursion does not disturb the caller's position.
    if (!m_db)
        return;
    // The whole load reads one state of the file, its locks taken once.
    CDaoReadScope scope(m_db.get());
    {
        CDbFolders folders(m_db.get());
        folders.Open(dbOpenDynaset, "SELECT * FROM [Folders] WHERE [Parent] = ?", 0, {parentFolderId});
        for (; !folders.IsEOF(); folders.MoveNext()) {
            auto record = std::make_unique<FolderRecord>();
            // A parent of -1 marks the root, which is why LoadTree starts with that number.
            const bool root = folders.m_Parent == -1;
            record->kind = root ? kKindRootFolder : kKindFolder;
            record->imageBase = root ? kImageRoot : kImageFolder;
            record->status = root ? kStatusNeverSet : kStatusGood;
            record->identifier = static_cast<DWORD>(folders.m_Id);
            const LONG id = folders.m_Id;
            HTREEITEM item = InsertNavItem(parent, folders.m_Name.c_str(), std::move(record));
            // A row that names itself as its parent would otherwise be found again by its own
            // query and recurse without end.
            if (item && id != parentFolderId)
                FillTreeFromDatabase(item, id);
        }
    }
    // At the top there is no folder item that could hold a host, so hosts are read only below one.
    if (parent != TVI_ROOT) {
        CDbHosts hosts(m_db.get());
        hosts.Open(dbOpenDynaset, "SELECT * FROM [Host] WHERE [FolderId] = ?", 0, {parentFolderId});
        for (; !hosts.IsEOF(); hosts.MoveNext()) {
            HTREEITEM host = InsertHostItem(parent, hosts.m_IpAddress, hosts.m_Alias);
            // Without its item a host has nowhere to show its subsystems, so their rows are
            // skipped with it.
            if (!host)
                continue;
            CDbSubsystems subsystems(m_db.get());
            subsystems.Open(dbOpenDynaset, "SELECT * FROM [Subsystem] WHERE [HostIpAddress] = ?", 0,
                            {hosts.m_IpAddress});
            for (; !subsystems.IsEOF(); subsystems.MoveNext())
                InsertSubsystemItem(host, subsystems.m_Id, subsystems.m_ProductId, subsystems.m_Type,
                                    subsystems.m_View, subsystems.m_Name, subsystems.m_Flags);
        }
    }
}

void CNavTree::LoadTree()
{
    if (!m_db)
        return;
    FillTreeFromDatabase(TVI_ROOT, -1);
    // Once for the whole load: each rewrite reads the whole database.
    WriteMonitorList();
    // A database without a root row leaves the tree empty, and there is nothing to expand.
    if (HTREEITEM root = GetRootItem())
        Expand(root, TVE_EXPAND);
}

// The form for a user's request. It selects the host, and OnConnectRequest depends on that: with
// the host selected, SelectedFolder gives the same folder again for the next entry of the same
// answer.
BOOL CNavTree::AddSystem(const CSubsystemInfo& request) { return AddSystem(request, SelectedFolder(), TRUE); }

// Adds the host if needed and then the subsystem, and answers TRUE if either was new. FALSE
// therefore also covers a request for something already present. The folder matters only when the
// host has to be inserted; a host already in the tree stays where it is.
BOOL CNavTree::AddSystem(const CSubsystemInfo& request, HTREEITEM folder, BOOL select)
{
    if (!m_db)
        return FALSE;
    const NavItemRecord* folderRecord = Record(folder);
    // The folder's record supplies the Id stored in the host row, so an item without one cannot be
    // used.
    if (!folder || !folderRecord)
        return FALSE;
    const LONG address = AsLong(request.hostAddress);

    HTREEITEM host = FindNavItem(TVI_ROOT, kNavHost, request.hostAddress);
    BOOL added = FALSE;
    {
        CDbHosts hosts(m_db.get());
        hosts.Open(dbOpenDynaset, "SELECT * FROM [Host] WHERE [IpAddress] = ?", 0, {address});
        // Three cases follow. No row: both row and item are made. A row without an item: only the
        // item, labelled with the stored alias instead of the requested text. Row and item both
        // there: the host is left alone.
        if (hosts.IsEOF()) {
            const LONG number = CDbHosts::NextFreeNumber(m_db.get());
            hosts.AddNew();
            hosts.m_IpAddress = address;
            hosts.m_LongName = request.hostName;
            hosts.m_Alias = request.hostText;
            hosts.m_FolderId = AsLong(folderRecord->identifier);
            hosts.m_Number = number;
            hosts.Update();
            host = InsertHostItem(folder, address, request.hostText);
            added = host != nullptr;
        } else if (!host) {
            // A row whose item is nowhere in the tree: shown under the folder.
            host = InsertHostItem(folder, address, hosts.m_Alias);
            added = host != nullptr;
        }
    }
    if (!host)
        return FALSE;
    {
        CDbSubsystems subsystems(m_db.get());
        // Within the database a subsystem is recognised by host address and name together, so the
        // same name may occur on several hosts.
        subsystems.Open(dbOpenDynaset, "SELECT * FROM [Subsystem] WHERE ([HostIpAddress] = ?) AND ([Name] = ?)", 0,
                        {address, request.subsystemName});
        if (subsystems.IsEOF()) {
            subsystems.AddNew();
            subsystems.m_EventProcedureId = 0;
            subsystems.m_HostIpAddress = address;
            subsystems.m_Name = request.subsystemName;
            subsystems.m_Type = request.type;
            subsystems.m_ProductId = request.thirdField;
            subsystems.m_View = "";
            subsystems.m_Flags = 0;
            bool stored = true;
            // Only the error for a text too long for its column is handled here; any other
            // database error goes on to the caller.
            try {
                subsystems.Update();
            } catch (const CDaoException& e) {
                if (e.GetErrorCode() != DAO_FIELD_TOO_SMALL)
                    throw;
                // This subsystem is left out; the host's others are added.
                subsystems.CancelUpdate();
                stored = false;
                MessageBox(SubsystemTooLongText(request).c_str(), "Add System", MB_OK | MB_ICONEXCLAMATION);
            }
            if (stored) {
                // The Id has to be read before the block closes the record set; the item and its
                // tools are identified by it.
                const LONG id = AddedId(subsystems);
                InsertSubsystemItem(host, id, request.thirdField, request.type, "", request.subsystemName, 0);
                added = TRUE;
            }
        }
    }
    // Done before the list is written and also when nothing was new, so asking for a known system
    // still brings the user to it.
    if (select)
        SelectItem(host);
    WriteMonitorList();
    return added;
}

void CNavTree::ConnectSystem()
{
    HTREEITEM host = GetSelectedItem();
    const auto* record = dynamic_cast<const HostRecord*>(Record(host));
    // The cast fails for anything but a host, including no selection. A host with a question still
    // running is not asked a second time.
    if (!record || !m_types || IsBeingAsked(record->identifier))
        return;
    // Copied out of the record because the answer may come after the item and its record have
    // gone; the callback captures only the address.
    const DWORD address = record->identifier;
    // The host is found by its address: its label is the user's and may have been renamed.
    DiscoverHost(record->address, address, GetItemText(host).str(), [this, address](CHostSystem& system) {
        system.ShowNotices();
        // The host item of the answer: the user may have moved it meanwhile.
        HTREEITEM item = FindNavItem(TVI_ROOT, kNavHost, address);
        if (system.m_state != kDiscoveryFound) {
            // The host may have been deleted while it was being asked, and then there is no item
            // to mark.
            if (item)
                SetNavItemStatus(item, kStatusFailed);
            const char* text = nullptr;
            switch (system.m_state) {
            case kDiscoveryInvalidHost: text = "Cannot locate host."; break;
            case kDiscoveryNoAnswer: text = "No agent running on specified host."; break;
            case kDiscoveryNothingFound:
                text = "Access denied.  You do not have permission to access this host.";
                break;
            // Other states mark the host as failed but show no box of their own.
            default: break;
            }
            if (text)
                MessageBox(text, "Connect System Error", MB_OK | MB_ICONEXCLAMATION);
            return;
        }
        // Added under the host's folder, and the user's selection is left as it is now.
        HTREEITEM folder = item ? FolderOf(item) : SelectedFolder();
        for (const auto& entry : system.m_entries)
            AddSystem(CSubsystemInfo(system, *entry), folder ? folder : SelectedFolder(), FALSE);
        // Comes after the loop because RefreshHostStatus reads its questions from the subsystem
        // rows, which must include the ones just added.
        RefreshHostStatus(address);
    });
}

void CNavTree::OnConnectRequest(const std::string& hostText, const std::string& subsystem)
{
    if (!m_types)
        return;
    // Unlike ConnectSystem there is no known address here, so 0 is passed and the host is looked
    // up by its text.
    DiscoverHost(hostText, 0, hostText, [this, subsystem](CHostSystem& system) {
        system.ShowNotices();
        if (system.m_state != kDiscoveryFound)
            return;
        for (const auto& entry : system.m_entries)
            AddSystem(CSubsystemInfo(system, *entry));
        // Relies on AddSystem having selected the host. If a subsystem was named, its default tool
        // is then opened.
        HTREEITEM host = GetSelectedItem();
        if (subsystem.empty() || !host || !ItemHasChildren(host))
            return;
        HTREEITEM item = ChildLabelled(host, subsystem);
        if (!item)
            return;
        for (HTREEITEM tool = GetChildItem(item); tool; tool = GetNextSiblingItem(tool)) {
            const NavItemRecord* r = Record(tool);
            // The first tool marked as default is launched, and the search ends there.
            if (r && (r->kind & kNavTool) && (r->kind & kNavDefaultTool)) {
                SelectItem(tool);
                LaunchApplet(tool);
                return;
            }
        }
    });
}

void CNavTree::RefreshHostStatus(DWORD address)
{
    // The window handle is needed as the place the workers post their answers to.
    if (!m_db || !m_types || !m_hWnd)
        return;
    // What to ask, read here: the workers never touch the database or the tree.
    struct Question {
        std::string name;
        // Not owned here: the tool must stay alive until the queued work has finished with it.
        AppletTool* tool = nullptr;
    };
    std::vector<Question> questions;
    {
        CDbSubsystems subsystems(m_db.get());
        subsystems.Open(dbOpenDynaset, "SELECT * FROM [Subsystem] WHERE [HostIpAddress] = ?", 0, {AsLong(address)});
        for (; !subsystems.IsEOF(); subsystems.MoveNext()) {
            // This needs no answer from the host, so the item is marked at once and no question is
            // made.
            if (!m_types->FindType(subsystems.m_Type)) {
                SetTreeStatus(address, subsystems.m_Name, kUnknownTypeStatus);
                continue;
            }
            AppletTool* tool = m_types->AccessTool(subsystems.m_Type);
            // Only a tool with an agent port or a discovery library offers a way to ask. The other
            // subsystems keep the status they show.
            if (tool && (tool->flags & (kToolAgentPort | kToolDiscoveryLibrary)))
                questions.push_back({subsystems.m_Name, tool});
        }
    }
    // Returns before a pass is begun, so there is none to end.
    if (questions.empty())
        return;
    HTREEITEM host = FindNavItem(TVI_ROOT, kNavHost, address);
    const std::string dotted = DottedAddress(address);
    // Each pass begun must be ended with the same number, either by the work's last post or below
    // when the work was not accepted.
    const int pass = BeginHostPass(address, host ? GetItemText(host).str() : dotted);
    // Taken on this side so that the worker need not read the window's member.
    const HWND target = m_hWnd;
    // The questions are captured by value, as this function returns while the work is still
    // waiting or running. Results reach the tree only through PostToTree.
    const bool queued = m_hostWork->Run([this, target, address, dotted, questions, pass](const std::atomic<bool>& stop) {
        for (const Question& q : questions) {
            std::optional<std::string> status;
            // If a tool has both flags, the agent port is used and the library is not called.
            if (q.tool->flags & kToolAgentPort) {
                comm::CAgentConnection agent(comm::AgentTransport::Tcp);
                // Lets a stop break off a request under way instead of waiting for it to end.
                agent.SetAbortFlag(&stop);
                status = agent.RequestSubsystemStatus(dotted, q.name, q.tool->portName);
            } else {
                status = q.tool->CallGetSubsystemStatus(dotted, q.name);
            }
            // Tested after the request as well as passed into it: a stopped job posts nothing
            // more, neither this status nor the end of the pass.
            if (stop)
                return;
            if (status) // a library without an answer changes nothing
                PostToTree(target, [this, address, name = q.name, text = *status] { SetTreeStatus(address, name, text); });
        }
        PostToTree(target, [this, pass] { EndHostPass(pass); });
    });
    // Work that was not queued will never post its end, so the pass is closed here.
    if (!queued)
        EndHostPass(pass);
}

// The subsystem is matched by its label, which InsertSubsystemItem sets to its name, and only
// among the children of that host.
HTREEITEM CNavTree::FindSubsystemItem(DWORD address, const std::string& name) const
{
    HTREEITEM host = FindNavItem(TVI_ROOT, kNavHost, address);
    return host ? ChildLabelled(host, name) : nullptr;
}

// Looks the item up afresh for every answer, because it may have been moved or deleted since the
// question was asked. A missing item is ignored.
void CNavTree::SetTreeStatus(DWORD address, const std::string& name, const std::string& status)
{
    if (HTREEITEM item = FindSubsystemItem(address, name))
        SetNavItemStatus(item, StatusFromText(status, kFailDigitAgent));
}

// The record follows only after the row has been stored. If there is no row, or storing throws,
// the record keeps its old view and the tree does not run ahead of the database.
void CNavTree::SetPhysicalView(DWORD address, const std::string& name, const std::string& view)
{
    if (SubsystemRecord* record = UpdateSubsystemRow(address, name, [&](CDbSubsystems& row) { row.m_View = view; }))
        record->view = view;
}

void CNavTree::SetFlags(DWORD address, const std::string& name, LONG flags)
{
    if (SubsystemRecord* record = UpdateSubsystemRow(address, name, [&](CDbSubsystems& row) { row.m_Flags = flags; }))
        record->flags = static_cast<DWORD>(flags);
}

// The subsystem row of a host address and name, changed by `edit` and stored;
// answers the subsystem's record in the tree once the row is stored, or null
// when there is no such row or the tree does not show it.
SubsystemRecord* CNavTree::UpdateSubsystemRow(DWORD address, const std::string& name,
                                              const std::function<void(CDbSubsystems&)>& edit)
{
    if (!m_db)
        return nullptr;
    CDbSubsystems subsystems(m_db.get());
    subsystems.Open(dbOpenDynaset, "SELECT * FROM [Subsystem] WHERE ([HostIpAddress] = ?) AND ([Name] = ?)", 0,
                    {AsLong(address), name});
    if (subsystems.IsEOF())
        return nullptr;
    // DAO takes field changes only between Edit and Update, so the callback must do no more than
    // set fields.
    subsystems.Edit();
    edit(subsystems);
    subsystems.Update();
    // The item is found by the row's Id, not its label. By now the row is stored, so a null here
    // does not mean that the change failed.
    return dynamic_cast<SubsystemRecord*>(
        Record(FindNavItem(TVI_ROOT, kNavSubsystem, static_cast<DWORD>(subsystems.m_Id))));
}

// ------------------------------------------------------------ folders and labels

void CNavTree::NewFolder()
{
    if (!m_db)
        return;
    HTREEITEM parent = SelectedFolder();
    const NavItemRecord* parentRecord = Record(parent);
    if (!parent || !parentRecord)
        return;
    std::string name = "New Folder";
    // Tries numbers until one is free: with \"New Folder\" and \"New Folder (1)\" already there,
    // the new one becomes \"New Folder (2)\".
    for (int n = 1; ChildLabelled(parent, name); ++n)
        name = "New Folder (" + std::to_string(n) + ")";
    LONG id = 0;
    {
        CDbFolders folders(m_db.get());
        // Opened only to add a row; what the query finds is not looked at.
        folders.Open(dbOpenDynaset, "SELECT * FROM [Folders] WHERE [Id] = ?", 0, {LONG(-1)});
        folders.AddNew();
        folders.m_Name = name;
        folders.m_Parent = AsLong(parentRecord->identifier);
        folders.Update();
        // Read while the record set is still open. The item needs this Id, since hosts and folders
        // placed under it store it as their parent.
        id = AddedId(folders);
    }
    auto record = std::make_unique<FolderRecord>();
    record->kind = kKindFolder;
    record->imageBase = kImageFolder;
    record->status = kStatusGood;
    record->identifier = static_cast<DWORD>(id);
    HTREEITEM item = InsertNavItem(parent, name.c_str(), std::move(record));
    if (!item)
        return;
    // The row is already stored under the proposed name, so if the user breaks off the edit the
    // folder simply keeps that name.
    Expand(parent, TVE_EXPAND);
    SelectItem(item);
    EditLabel(item);
}

// As the tree control expects, TRUE forbids the edit. Items without a record are refused too.
BOOL CNavTree::OnBeginLabelEdit(HTREEITEM item)
{
    const NavItemRecord* record = Record(item);
    return !(record && (record->kind & kNavEditable));
}

// Folders are found by Id and hosts by address. A host changes only its alias; the long name
// stays. For other kinds nothing is stored.
void CNavTree::StoreLabel(HTREEITEM item, const std::string& label)
{
    const NavItemRecord* record = Record(item);
    if (!m_db || !record)
        return;
    if (record->kind & kNavFolder) {
        CDbFolders folders(m_db.get());
        folders.Open(dbOpenDynaset, "SELECT * FROM [Folders] WHERE [Id] = ?", 0, {AsLong(record->identifier)});
        if (!folders.IsEOF()) {
            folders.Edit();
            folders.m_Name = label;
            folders.Update();
        }
    } else if (record->kind & kNavHost) {
        CDbHosts hosts(m_db.get());
        hosts.Open(dbOpenDynaset, "SELECT * FROM [Host] WHERE [IpAddress] = ?", 0, {AsLong(record->identifier)});
        if (!hosts.IsEOF()) {
            hosts.Edit();
            hosts.m_Alias = label;
            hosts.Update();
        }
    }
}

void CNavTree::OnEndLabelEdit(HTREEITEM item, const char* text)
{
    if (!Record(item))
        return;
    // Editing starts again once this edit has ended.
    auto editAgain = [this, item] {
        SelectItem(item);
        PostMessage(WM_NAV_EDITLABEL, reinterpret_cast<WPARAM>(item), 0);
    };
    // The control passes null when the edit was broken off; an empty text is treated the same way,
    // and the old label stays.
    if (!text || !*text) {
        // A moved item may sit beside another of the same name while the user is asked for a new
        // one. Breaking off that edit would leave the two alike, so it starts again.
        if (HasSameNamedSibling(item)) {
            MessageBox(LoadText(IDS_FOLDER_NAME_EXISTS,
                                "This folder name exists already or is an invalid name. Specify a different name")
                           .c_str(),
                       nullptr, MB_OK | MB_ICONSTOP);
            editAgain();
        }
        return;
    }
    const std::string label = text;
    const std::string old = GetItemText(item).str();
    if (IsHost(item)) {
        if (const std::string refusal = SystemNameRefusal(old, label); !refusal.empty()) {
            MessageBox(refusal.c_str(), "Rename Error", MB_OK | MB_ICONSTOP);
            editAgain();
            return;
        }
    }
    // Items at the top have no parent, so their siblings are searched under TVI_ROOT. The item
    // itself is left out, so confirming an unchanged name is accepted.
    if (ChildLabelled(GetParentItem(item) ? GetParentItem(item) : TVI_ROOT, label, item)) {
        CString message;
        message.Format("Cannot rename %s: A Folder with the name you specified already exists.  Specify a different "
                       "folder name.",
                       old.c_str());
        MessageBox(message, "Rename Error", MB_OK | MB_ICONSTOP);
        editAgain();
        return;
    }
    SetItemText(item, label.c_str());
    StoreLabel(item, label);
    if (IsHost(item))
        WriteMonitorList(); // the alias is a field of the list
}

// ------------------------------------------------------------ delete

void CNavTree::DeleteRows(HTREEITEM item)
{
    // Children go first, so no row is left pointing at a deleted parent. The next sibling is
    // fetched beforehand because the recursive call deletes the child's item.
    for (HTREEITEM child = GetChildItem(item); child;) {
        HTREEITEM next = GetNextSiblingItem(child);
        DeleteRows(child);
        child = next;
    }
    // Deleting the root empties it, but its own row and item remain.
    if (item == GetRootItem())
        return;
    NavItemRecord* record = Record(item);
    if (record && m_db) {
        if (record->kind & kNavFolder) {
            CDbFolders::DeleteFolder(m_db.get(), AsLong(record->identifier));
        } else if (record->kind & kNavHost) {
            // The host is taken out of the status counts while its record still holds the status
            // it was counted under.
            if (NavStatusCounts* counts = Counts())
                counts->UpdateStatusCounts(record->status, kStatusNotCounted);
            CDbHosts::DeleteHost(m_db.get(), AsLong(record->identifier));
        } else if (record->kind & kNavSubsystem) {
            CDbSubsystems::DeleteSubsystem(m_db.get(), AsLong(record->identifier));
        } else if (record->kind & kNavTool) {
            // A tool has no row of its own; only its open applet has to go.
            CloseApplet(item);
        }
    } else if (record && (record->kind & kNavTool)) {
        // Without a database there are no rows to delete, but applets are still closed.
        CloseApplet(item);
    }
    // From here on, every remembered handle equal to this item is cleared; after DeleteItem it
    // would point at nothing.
    if (item == m_cutItem)
        m_cutItem = nullptr;
    if (item == m_lastOpened)
        m_lastOpened = nullptr;
    // Losing either end of a drag ends the drag, as DragMove and Drop both do nothing once
    // m_dragging is off.
    if (item == m_dragItem || item == m_dropTarget) {
        m_dragItem = m_dropTarget = nullptr;
        m_dragging = FALSE;
    }
    if (item == m_refusedOver)
        m_refusedOver = nullptr;
    // Has to come before DeleteItem, as the record is reached through the item.
    ReleaseItemRecords(item, FALSE);
    DeleteItem(item);
}

void CNavTree::DeleteNavItem(HTREEITEM item, BOOL ask)
{
    item = Resolve(item);
    if (!item)
        return;
    const HTREEITEM root = GetRootItem();
    if (ask) {
        CString question;
        const std::string label = GetItemText(item).str();
        if (item == root)
            question = "Are you sure you want to delete all entries?";
        else if (ItemHasChildren(item))
            question.Format("Are you sure you want to delete '%s' and all child items?", label.c_str());
        else
            question.Format("Are you sure you want to delete '%s'?", label.c_str());
        if (MessageBox(question, "Confirm Delete", MB_YESNO | MB_ICONQUESTION) != IDYES)
            return;
    }
    // Fetched now because the item's handle is no longer valid after DeleteRows. The root has no
    // parent to bring up to date.
    const HTREEITEM parent = item == root ? nullptr : GetParentItem(item);
    // The item goes with its whole branch, children included; the status of the parent is put
    // right afterwards.
    DeleteRows(item);
    if (parent && IsFolder(parent)) {
        RecomputeFolderStatus(parent);
    } else if (parent && IsHost(parent)) {
        // The host shows the worst of the subsystems it still has (none left:
        // never set), and its counter and the folders above follow.
        DWORD worst = kStatusNeverSet;
        for (HTREEITEM child = GetChildItem(parent); child; child = GetNextSiblingItem(child)) {
            if (const NavItemRecord* r = Record(child))
                worst = std::max(worst, r->status);
        }
        SetNavItemStatus(parent, worst);
    }
    // Written once for the whole branch, after all rows are gone.
    WriteMonitorList();
}

// ------------------------------------------------------------ moving

void CNavTree::MoveRow(HTREEITEM item, HTREEITEM target)
{
    // Changes a single row. What lies below refers to its parent by Id or address and so follows
    // without being touched. Subsystems and tools cannot be moved this way; for them nothing
    // happens.
    const NavItemRecord* record = Record(item);
    const NavItemRecord* targetRecord = Record(target);
    if (!m_db || !record || !targetRecord)
        return;
    if (record->kind & kNavFolder)
        CDbFolders::SetParent(m_db.get(), AsLong(record->identifier), AsLong(targetRecord->identifier));
    else if (record->kind & kNavHost)
        CDbHosts::SetFolder(m_db.get(), AsLong(record->identifier), AsLong(targetRecord->identifier));
}

// The tree control cannot give an item a new parent, so the branch is rebuilt under the new one
// and the old items are deleted. Records are handed over, not copied. Callers must use the
// returned handle, as the old one is dead after success.
HTREEITEM CNavTree::CopyBranch(HTREEITEM item, HTREEITEM newParent)
{
    if (!item || !newParent)
        return nullptr;
    const std::string label = GetItemText(item).str();
    int image = 0, selected = 0;
    GetItemImage(item, image, selected);
    const DWORD_PTR data = GetItemData(item);
    HTREEITEM copy = InsertItem(TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE | TVIF_PARAM, label.c_str(), image, selected,
                                0, 0, static_cast<LPARAM>(data), newParent, TVI_SORT);
    if (!copy)
        return nullptr;
    // The lookup has to lead to the new handle before the old item goes.
    IndexItem(copy);
    // The first child decides for all of them, as tools are found only under a subsystem and are
    // not mixed with other kinds there.
    const bool tools = GetChildItem(item) && (KindOfItem(GetChildItem(item)) & kNavTool);
    for (HTREEITEM child = GetChildItem(item); child;) {
        HTREEITEM next = GetNextSiblingItem(child);
        // Tools keep their type's order; the rest is sorted.
        if (tools) {
            const std::string childLabel = GetItemText(child).str();
            int ci = 0, cs = 0;
            GetItemImage(child, ci, cs);
            HTREEITEM moved = InsertItem(TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE | TVIF_PARAM, childLabel.c_str(), ci,
                                         cs, 0, 0, static_cast<LPARAM>(GetItemData(child)), copy, TVI_LAST);
            // An opened tool has a new handle now, and the remembered one must follow it.
            if (child == m_lastOpened)
                m_lastOpened = moved;
            // The old child is deleted together with its parent below; it must not still carry the
            // record its copy has taken over.
            SetItemData(child, 0);
        } else {
            // The recursive call deletes the child itself, which is why the next sibling was
            // fetched first.
            CopyBranch(child, copy);
        }
        child = next;
    }
    if (item == m_lastOpened)
        m_lastOpened = copy;
    SetItemData(item, 0); // the record now belongs to the copy
    DeleteItem(item);
    // Runs at each level with the innermost copies first, so the selection ends on the outermost
    // copy and the moved branch stands open.
    SelectItem(copy);
    Expand(copy, TVE_EXPAND);
    return copy;
}

// Empties one folder into another. If A holds folder X with host h1 and also host h2, and B has
// its own X, then h1 goes into B's X, A's X is removed, h2 moves to B, and A itself is removed at
// the end.
void CNavTree::MergeBranch(HTREEITEM item, HTREEITEM target)
{
    if (!item || !target || item == target)
        return;
    for (HTREEITEM child = GetChildItem(item); child;) {
        HTREEITEM next = GetNextSiblingItem(child);
        const std::string label = GetItemText(child).str();
        HTREEITEM twin = ChildLabelled(target, label);
        // Only two folders can be merged. If either is something else, the child is moved beside
        // its namesake and the user is asked for another name.
        if (twin && IsFolder(child) && IsFolder(twin)) {
            MoveRow(child, target);
            MergeBranch(child, twin);
        } else {
            // Read first, because CopyBranch deletes the child.
            const DWORD status = Record(child) ? Record(child)->status : 0;
            MoveRow(child, target);
            HTREEITEM moved = CopyBranch(child, target);
            // A folder's status comes from its contents, so only other items have theirs set
            // again.
            if (moved && !(Record(moved)->kind & kNavFolder))
                SetNavItemStatus(moved, status);
            if (moved && HasSameNamedSibling(moved)) {
                MessageBox(LoadText(IDS_SIMILAR_NAME, "A Folder with a similar name already exists. Specify a "
                                                      "different name.")
                               .c_str(),
                           nullptr, MB_OK | MB_ICONSTOP);
                SelectItem(moved);
                // Posted rather than started here, because the loop is still moving items; the
                // edit begins after the merge has returned to the message loop.
                PostMessage(WM_NAV_EDITLABEL, reinterpret_cast<WPARAM>(moved), 0);
            }
        }
        child = next;
    }
    // The source is empty now: its row and item go without a question.
    if (!GetChildItem(item)) {
        if (const NavItemRecord* record = Record(item); record && m_db && (record->kind & kNavFolder))
            CDbFolders::DeleteFolder(m_db.get(), AsLong(record->identifier));
        if (item == m_cutItem)
            m_cutItem = nullptr;
        ReleaseItemRecords(item, FALSE);
        DeleteItem(item);
    }
    // Last, when the target holds everything it has received.
    RecomputeFolderStatus(target);
}

void CNavTree::CutItem()
{
    if (!CanCut())
        return;
    // Only one item can be cut at a time, so the mark of an earlier one is taken off.
    if (m_cutItem && Record(m_cutItem))
        SetItemState(m_cutItem, 0, TVIS_OVERLAYMASK);
    // Cutting only remembers and marks the item. Row and tree stay as they are until PasteItem.
    m_cutItem = GetSelectedItem();
    SetItemState(m_cutItem, INDEXTOOVERLAYMASK(1), TVIS_OVERLAYMASK);
}

BOOL CNavTree::CanPaste() const
{
    // A branch cannot go into itself or below itself. The folder it already lies in is allowed
    // here, unlike in CanDropOn.
    const HTREEITEM target = GetSelectedItem();
    return m_cutItem && Record(m_cutItem) && target && IsFolder(target) && target != m_cutItem &&
           !IsDescendant(m_cutItem, target);
}

void CNavTree::PasteItem()
{
    // A paste that is not possible also gives up the cut: the mark is removed and the item must be
    // cut again.
    if (!CanPaste()) {
        if (m_cutItem && Record(m_cutItem))
            SetItemState(m_cutItem, 0, TVIS_OVERLAYMASK);
        m_cutItem = m_pasteTarget = nullptr;
        return;
    }
    m_pasteTarget = GetSelectedItem();
    HTREEITEM cut = m_cutItem;
    SetItemState(cut, 0, TVIS_OVERLAYMASK);
    // Status and parent are noted now, since the cut item's handle dies in CopyBranch.
    const DWORD status = Record(cut)->status;
    const HTREEITEM formerParent = GetParentItem(cut);
    MoveRow(cut, m_pasteTarget);
    RecomputeParentStatus(cut);
    HTREEITEM moved = CopyBranch(cut, m_pasteTarget);
    m_cutItem = m_pasteTarget = nullptr;
    if (!moved)
        return;
    SetNavItemStatus(moved, status);
    // Worked out again after the item has left, so its status no longer weighs on the old folder.
    if (formerParent && Record(formerParent))
        RecomputeFolderStatus(formerParent);
    // Pasting does not merge folders as Drop does. Two of the same name stay side by side until
    // the user renames the one moved.
    if (HasSameNamedSibling(moved)) {
        MessageBox(LoadText(IDS_SIMILAR_NAME, "A Folder with a similar name already exists. Specify a different name.")
                       .c_str(),
                   nullptr, MB_OK | MB_ICONSTOP);
        SelectItem(moved);
        EditLabel(moved);
    }
}

// ------------------------------------------------------------ drag and drop

BOOL CNavTree::BeginDrag(HTREEITEM item, CPoint start)
{
    if (!item)
        return FALSE;
    // The item is selected even if it turns out that it cannot be dragged.
    SelectItem(item);
    const NavItemRecord* record = Record(item);
    if (!record || !(record->kind & kNavDraggable))
        return FALSE;
    m_dragItem = item;
    m_dropTarget = m_refusedOver = nullptr;
    m_dragging = TRUE;
    // The item's picture follows the mouse, which the tree holds meanwhile.
    int image = 0, selected = 0;
    GetItemImage(item, image, selected);
    m_images.BeginDrag(image, CPoint(8, 8));
    CImageList::DragEnter(this, start);
    // With the capture the tree still gets mouse moves outside its window. The hidden cursor works
    // by a counter, so the ShowCursor(FALSE) here needs exactly one ShowCursor(TRUE), which Drop
    // makes.
    SetCapture();
    ::ShowCursor(FALSE);
    return TRUE;
}

BOOL CNavTree::CanDropOn(HTREEITEM target) const
{
    if (!m_dragItem || !target || !IsFolder(target) || target == m_dragItem)
        return FALSE;
    // Dropping into the present folder would change nothing, so it is refused and RefuseDrop can
    // say so.
    if (target == GetParentItem(m_dragItem))
        return FALSE;
    return !IsDescendant(m_dragItem, target);
}

void CNavTree::DragMove(CPoint point)
{
    if (!m_dragging)
        return;
    POINT screen{point.x, point.y};
    ClientToScreen(&screen);
    CImageList::DragMove(CPoint(screen.x, screen.y));
    HTREEITEM over = HitTest(point);
    HTREEITEM target = CanDropOn(over) ? over : nullptr;
    // Remembers what refused the item so that Drop can explain it. Over empty space, or over the
    // dragged item itself, it is null and letting go there is silent.
    m_refusedOver = !target && over != m_dragItem ? over : nullptr;
    // The highlight changes only when the target does. The refusing item is noted before this
    // return, as it can change while the target stays null.
    if (target == m_dropTarget)
        return;
    if (m_dropTarget && Record(m_dropTarget))
        SetItemState(m_dropTarget, 0, TVIS_DROPHILITED);
    m_dropTarget = target;
    if (m_dropTarget)
        SetItemState(m_dropTarget, TVIS_DROPHILITED, TVIS_DROPHILITED);
}

void CNavTree::Drop()
{
    if (!m_dragging)
        return;
    // The drag mode, the capture and the hidden cursor are all ended before anything else, because
    // a message box may follow and needs a normal mouse.
    m_dragging = FALSE;
    CImageList::DragLeave(this);
    CImageList::EndDrag();
    ::ReleaseCapture();
    ::ShowCursor(TRUE);
    HTREEITEM dragged = m_dragItem;
    HTREEITEM target = m_dropTarget;
    HTREEITEM refused = m_refusedOver;
    // Cleared before the move, which deletes items; the rest works on the local copies.
    m_dragItem = m_dropTarget = m_refusedOver = nullptr;
    if (target && Record(target))
        SetItemState(target, 0, TVIS_DROPHILITED);
    if (!target && dragged && refused && Record(dragged) && Record(refused)) {
        RefuseDrop(dragged, refused);
        return;
    }
    if (!dragged || !target || !Record(dragged) || !Record(target))
        return;
    const DWORD status = Record(dragged)->status;
    const HTREEITEM formerParent = GetParentItem(dragged);
    const std::string label = GetItemText(dragged).str();
    // Looked up before the move: afterwards the moved item carries the same label and could be
    // found as its own twin.
    HTREEITEM twin = ChildLabelled(target, label);
    HTREEITEM result = nullptr;
    MoveRow(dragged, target);
    if (twin && IsFolder(twin) && IsFolder(dragged)) {
        // The dragged folder is emptied into its twin and removed, so the twin is what gets
        // selected at the end.
        MergeBranch(dragged, twin);
        result = twin;
    } else {
        result = CopyBranch(dragged, target);
        if (result)
            SetNavItemStatus(result, status);
        if (result && twin) {
            MessageBox(LoadText(IDS_SIMILAR_NAME,
                                "A Folder with a similar name already exists. Specify a different name.")
                           .c_str(),
                       nullptr, MB_OK | MB_ICONSTOP);
            SelectItem(result);
            // Posted so that the rest of this function, which changes statuses and the selection,
            // is done before the edit opens.
            PostMessage(WM_NAV_EDITLABEL, reinterpret_cast<WPARAM>(result), 0);
        }
    }
    if (formerParent && Record(formerParent))
        RecomputeFolderStatus(formerParent);
    if (result && Record(result))
        SelectItem(result);
    Invalidate();
}

void CNavTree::RefuseDrop(HTREEITEM dragged, HTREEITEM over)
{
    // Let go over an item that cannot take it: the person is told why the
    // item stays where it is.
    const std::string label = GetItemText(dragged).str();
    CString why;
    // The tests follow the refusals of CanDropOn. The last text needs no test: DragMove never
    // notes the dragged item itself, so only a folder below it is left.
    if (!IsFolder(over))
        why.Format("Cannot move %s: The destination is not a folder.", label.c_str());
    else if (over == GetParentItem(dragged))
        why.Format("Cannot move %s: It is already in %s.", label.c_str(), GetItemText(over).str().c_str());
    else
        why.Format("Cannot move %s: The destination folder is a subfolder of the source folder.", label.c_str());
    MessageBox(why, "Move Error", MB_OK | MB_ICONSTOP);
}

// ------------------------------------------------------------ expanding

void CNavTree::ExpandBranch(HTREEITEM item)
{
    item = Resolve(item);
    if (!item)
        return;
    Expand(item, TVE_EXPAND);
    for (HTREEITEM child = GetChildItem(item); child; child = GetNextSiblingItem(child))
        ExpandBranch(child);
}

void CNavTree::CollapseBranch(HTREEITEM item)
{
    item = Resolve(item);
    if (!item)
        return;
    // A std::function, because a lambda held in `auto` cannot call itself by name. Children are
    // collapsed before their parent, so opening the parent later shows them closed.
    std::function<void(HTREEITEM)> collapse = [&](HTREEITEM i) {
        for (HTREEITEM child = GetChildItem(i); child; child = GetNextSiblingItem(child))
            collapse(child);
        Expand(i, TVE_COLLAPSE);
    };
    collapse(item);
    // The root is opened again so that the top level stays in view.
    if (item == GetRootItem() && ItemHasChildren(item))
        Expand(item, TVE_EXPAND);
}

void CNavTree::CloseAllApplets(HTREEITEM start, HTREEITEM except)
{
    start = Resolve(start);
    if (!start)
        return;
    // The open tools are gathered first and closed afterwards, so whatever closing changes in the
    // tree cannot upset the walk.
    std::vector<HTREEITEM> open;
    std::function<void(HTREEITEM)> walk = [&](HTREEITEM i) {
        const NavItemRecord* r = Record(i);
        // `except` is left open, but the walk still goes on below it.
        if (r && (r->kind & kNavTool) && (r->kind & kNavAppletOpen) && i != except)
            open.push_back(i);
        for (HTREEITEM child = GetChildItem(i); child; child = GetNextSiblingItem(child))
            walk(child);
    };
    walk(start);
    for (HTREEITEM tool : open)
        CloseApplet(tool);
}

} // namespace qelm

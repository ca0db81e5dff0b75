#pragma once
// The console's navigation tree: folders, hosts, the storage subsystems of each
// host and below each subsystem the applet tools that open it. Every item
// carries a record; statuses travel up the tree to the root's children.
#include "platform/ui/Afx.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

class CDaoDatabase;
class CDbSubsystems;
template <typename T>
class CSyncQueue;

namespace qelm::comm {
class CAgentExchangePool;
struct AgentAnswer;
} // namespace qelm::comm

namespace qelm {

// Kind bits of an item record.
enum : DWORD {
    kNavDraggable = 0x0001,
    kNavFolderFlag = 0x0002,
    kNavEditable = 0x0004,
    kNavRoot = 0x0100,
    kNavFolder = 0x0200,
    kNavHost = 0x0400,
    kNavSubsystem = 0x0800,
    kNavTool = 0x1000,
    kNavAppletOpen = 0x2000,
    kNavUndeletable = 0x8000,
    kNavDefaultTool = 0x4000,
    kNavAgentPort = 0x10000,
    kNavDiscoveryLibrary = 0x20000,
    kNavMonitorTask = 0x40000,
    kNavConfigureTask = 0x80000,
};

// Kinds as created.
inline constexpr DWORD kKindRootFolder = 0x303;
inline constexpr DWORD kKindFolder = 0x207;
inline constexpr DWORD kKindHost = 0x405;
inline constexpr DWORD kKindSubsystem = 0x800;
inline constexpr DWORD kKindToolBits = 0x9000; // or'ed with the tool's own flags

// Tree statuses; a larger value is worse.
inline constexpr DWORD kStatusNeverSet = 0;
inline constexpr DWORD kStatusGood = 2;
inline constexpr DWORD kStatusUnknown = 4;
inline constexpr DWORD kStatusWarning = 6;
inline constexpr DWORD kStatusFailed = 8;
// The "status" of a host that is not counted (loaded, added or deleted).
inline constexpr DWORD kStatusNotCounted = 1000;

// Image bases in the tree's image list.
inline constexpr int kImageFolder = 1;
inline constexpr int kImageHost = 11;
inline constexpr int kImageSubsystem = 21;
inline constexpr int kImageRoot = 31;
inline constexpr int kImageTool = 33;
inline constexpr int kImageToolOpen = 35;
inline constexpr int kImageCount = 37;

// The failure digit that the character at index 7 is compared with for
// status texts that begin with '1'.
inline constexpr char kFailDigitAgent = '1'; // status poll, automation, host refresh
inline constexpr char kFailDigitPipe = '2';  // reports of the status pipe

class AppletTypeList;
class CHostSystem;
class CNavdeskCntrItem;
class CSubsystemInfo;
class HostWork;

// The automation link to an open applet (the console document's item).
class AppletLink {
public:
    virtual ~AppletLink() = default;
    virtual void SetViewStatus(const std::string& statusText) = 0;
};

struct NavItemRecord {
    virtual ~NavItemRecord() = default;
    DWORD kind = 0;
    int imageBase = 0;
    DWORD status = kStatusNeverSet;
    DWORD identifier = 0; // folder [Id], host [IpAddress], subsystem [Id]; for tools their subsystem's [Id]
};

struct FolderRecord : NavItemRecord {};

struct HostRecord : NavItemRecord {
    std::string address; // "a.b.c.d"
};

struct SubsystemRecord : NavItemRecord {
    std::string productId;
    HostRecord* host = nullptr;
    std::string type;
    std::string view;
    std::string name;
    DWORD flags = 0;
};

struct AppletToolRecord : NavItemRecord {
    SubsystemRecord* subsystem = nullptr;
    std::string progId;
    std::unique_ptr<AppletLink> automation; // while the tool's applet is open
    CNavdeskCntrItem* item = nullptr;        // the embedded applet, owned by the document
};

// One status question for the poll worker: made by the loader and AddSystem,
// owned by the queue, then by the worker, then by the message that carries the
// answer to the tree.
struct StatusRequest {
    DWORD subsystemId = 0;
    DWORD status = 0;
    // A report that would make the subsystem better waits for the agent's
    // own word: the request that asks for it carries the subsystem's report
    // count when it was made, and its answer (the agent's text) counts only
    // when no worse report came meanwhile.
    bool confirming = false;
    std::uint64_t reportCount = 0;
    std::string answer;
    std::string host;    // dotted address
    std::string name;    // the subsystem's name
    std::string service; // the agent service of its type
    std::string type;    // the applet type
};

// "%d.%d.%d.%d" of an address held with the first octet in the highest byte.
std::string DottedAddress(DWORD address);

// The tree status of a subsystem status text (see the failure digits above).
DWORD StatusFromText(const std::string& text, char failDigit);
// The name and status-bar picture index of a record: "Root" (4) for the root
// folder, else "Good" (0), "Warning" (2), "Failed" (3) or "Unknown" (1).
std::string StatusName(const NavItemRecord* record, int* iconIndex = nullptr);

// Who counts hosts by status (the main frame).
class NavStatusCounts {
public:
    virtual ~NavStatusCounts() = default;
    virtual void UpdateStatusCounts(DWORD oldStatus, DWORD newStatus) = 0;
    // What the tree is asking hosts about at the moment, for the status bar
    // (empty when it asks nothing).
    virtual void ShowAsking(const std::string& text) { (void)text; }
};

// Window messages posted to the tree.
inline constexpr UINT WM_NAV_POLLRESULT = WM_USER + 47;
// WM_NAV_PIPESTATUS: wParam the status, lParam the pipe's text; WM_NAV_CONNECT:
// wParam the host, lParam the subsystem (0 when none). The texts are posted
// with the message that owns them (PostMessageText, PostMessageOwning): the
// handlers read them and free nothing.
inline constexpr UINT WM_NAV_PIPESTATUS = WM_USER + 48;
inline constexpr UINT WM_NAV_CONNECT = WM_USER + 49;
// The tree's own: start editing the label of item wParam (after an edit that ended).
inline constexpr UINT WM_NAV_EDITLABEL = WM_USER + 50;
// The tree's own: the applet of the tool whose embedded item is lParam closed.
inline constexpr UINT WM_NAV_APPLETCLOSED = WM_USER + 51;
// The tree's own: an answer of a host that was asked off the window's thread;
// lParam points at the std::function<void()> that applies it, owned by the message.
inline constexpr UINT WM_NAV_HOSTANSWER = WM_USER + 52;

// The overlay image of a host item while the tree asks its host (the cut mark is 1).
inline constexpr UINT kOverlayAsking = 2;

// The codes of CheckAgent.
enum : int {
    kCheckOk = 0,
    kCheckNoHost = 1,
    kCheckNoAgent = 2,
    kCheckAccessDenied = 3,
    kCheckNoSubsystem = 4,
};
// The text of a CheckAgent code under "Launching Applet" (trailing blank kept).
std::string CheckAgentText(int code);

// The tree's view: where the tree tells the selected folder and asks for the
// document that holds embedded applets.
class NavTreeOwner {
public:
    virtual ~NavTreeOwner() = default;
    virtual void SetInsertFolder(const std::string& folderName) = 0;
    virtual void StartAddSystem() = 0;
    virtual CDocument* NavDocument() = 0;
};

// Items by identifier (a host's address, a subsystem's [Id]): the candidates
// that FindNavItem checks, stale ones of moved or deleted items included. An
// open-addressed table (linear probing) whose slot holds an identifier's first
// candidate, so that the usual single candidate costs one probe of one array;
// the rare further candidates wait in a map beside it.
class NavItemIndex {
public:
    // Where the last item added was, as it was added: its parent and the two
    // records. Only hints, to start fetching them while the first candidate is
    // checked; nothing is read through them.
    struct Hints {
        HTREEITEM parent = nullptr;
        const void* record = nullptr;
        const void* parentRecord = nullptr;
    };
    struct Candidates {
        HTREEITEM first = nullptr; // null: the identifier was never indexed
        const std::vector<HTREEITEM>* others = nullptr;
        Hints hints;
    };
    Candidates Find(DWORD identifier) const;
    // Adds `item` to the candidates of `identifier`, dropping those that
    // `stale` names (it is never asked about `item`, which goes last).
    void Add(DWORD identifier, HTREEITEM item, const std::function<bool(HTREEITEM)>& stale, const Hints& hints);

private:
    struct Slot {
        DWORD identifier = 0;
        DWORD used = 0; // 1 with a candidate, 3 with others in the map as well
        HTREEITEM item = nullptr;
        Hints hints;
    };
    std::size_t Home(DWORD identifier) const;
    Slot& Place(DWORD identifier);

    std::vector<Slot> m_slots;
    std::size_t m_mask = 0;
    std::size_t m_count = 0;
    std::unordered_map<DWORD, std::vector<HTREEITEM>> m_others;
};

class CNavTree : public CTreeCtrl {
public:
    CNavTree();
    ~CNavTree() override;

    // The console database: opened once, before the first load, and kept.
    // FALSE (with nothing open) when the path is empty or not a database.
    BOOL OpenDatabase(const std::string& path);
    CDaoDatabase* Database() const { return m_db.get(); }
    const std::string& DatabasePath() const { return m_databasePath; }
    AppletTypeList& Types() { return *m_types; }
    // Replaces the applet types (the prune mask is applied to them).
    void SetAppletTypes(std::unique_ptr<AppletTypeList> types);
    void SetOwner(NavTreeOwner* owner) { m_owner = owner; }

    // Loading and editing. The fill loads the folders below parentFolderId (-1:
    // from the root folder) with their hosts, subsystems and tools.
    void FillTreeFromDatabase(HTREEITEM parent, LONG parentFolderId);
    // Loads the whole tree, writes the monitor list once and expands the root.
    void LoadTree();
    // Adds a host and one of its subsystems; TRUE when an item was added (the
    // host or the subsystem), FALSE when the tree had both already.
    BOOL AddSystem(const CSubsystemInfo& request);
    // The same under `folder` when the host is new; the host item is selected
    // only when told.
    BOOL AddSystem(const CSubsystemInfo& request, HTREEITEM folder, BOOL select);
    // Refresh System, a connect from the command line or the pipe, and a
    // host's refresh ask the network off the window's thread: each returns at
    // once, the host item shows that it is asked, and the answers change the
    // tree as they come.
    void ConnectSystem();
    void OnConnectRequest(const std::string& host, const std::string& subsystem);
    void RefreshHostStatus(DWORD address);
    // Discovers hostText off the window's thread and hands the record to
    // `done` on the window's thread (never when the pass was ended first).
    // `address` names the host item that shows it is asked (0: none yet);
    // `label` is what the status bar names.
    void DiscoverHost(const std::string& hostText, DWORD address, const std::string& label,
                      std::function<void(CHostSystem&)> done, const void* subject = nullptr);
    // One question off the window's thread, as a pass like the above: `ask`
    // runs on a worker with the pass's stop flag and answers what is then
    // applied on the window's thread (nothing when the pass was ended first).
    // An answer that comes while an applet is being started waits for the
    // start's end. `subject` (may be null) is what the question is about: a
    // second command about it meanwhile finds it being asked.
    using HostAsk = std::function<std::function<void()>(const std::atomic<bool>& stop)>;
    void AskHost(DWORD address, const std::string& label, const void* subject, HostAsk ask);
    BOOL IsAskingAbout(const void* subject) const;
    // Whether the tree is asking the host of this address, and how many
    // passes it runs; ending them drops their answers and aborts their
    // exchanges at once (the window closes, the applet types change).
    BOOL IsBeingAsked(DWORD address) const;
    std::size_t HostPassesRunning() const { return m_passes.size(); }
    void EndHostPasses();
    void NewFolder();
    // Rewrites the monitor list from the database (after any change of hosts,
    // subsystems or host aliases).
    void WriteMonitorList();
    // The refusal of a system name that the monitor list cannot hold (one with
    // a comma, its field separator), or empty when the name can be stored.
    static std::string SystemNameRefusal(const std::string& oldName, const std::string& newName);
    void DeleteNavItem(HTREEITEM item, BOOL ask);
    void CutItem();
    BOOL CanPaste() const;
    void PasteItem();
    HTREEITEM CopyBranch(HTREEITEM item, HTREEITEM newParent);
    void MergeBranch(HTREEITEM item, HTREEITEM target);
    void ExpandBranch(HTREEITEM item);
    void CollapseBranch(HTREEITEM item);
    void CloseAllApplets(HTREEITEM start, HTREEITEM except);
    // The status of a subsystem by host address and name, with the automation's
    // reading of the status text (an empty text is Failed).
    void SetTreeStatus(DWORD address, const std::string& name, const std::string& status);
    // The view and flags of a subsystem, in its row and its record.
    void SetPhysicalView(DWORD address, const std::string& name, const std::string& view);
    void SetFlags(DWORD address, const std::string& name, LONG flags);
    // The host item of an address and its child of that label, or null.
    HTREEITEM FindSubsystemItem(DWORD address, const std::string& name) const;
    // The selected folder, or the nearest folder above the selection; the
    // root folder when nothing is selected.
    HTREEITEM SelectedFolder() const;
    HTREEITEM CutItemHandle() const { return m_cutItem; }

    // Label editing (TVN_BEGINLABELEDIT and TVN_ENDLABELEDIT): TRUE refuses the
    // begin; the end's answer is always FALSE (the label is set here).
    BOOL OnBeginLabelEdit(HTREEITEM item);
    void OnEndLabelEdit(HTREEITEM item, const char* text);

    // Dragging: begin (TVN_BEGINDRAG), the moves and the drop.
    BOOL BeginDrag(HTREEITEM item, CPoint start = CPoint(0, 0));
    void DragMove(CPoint point);
    void Drop();
    BOOL IsDragging() const { return m_dragging; }
    HTREEITEM DropTarget() const { return m_dropTarget; }
    // Whether an item may be the drop target of the dragged item.
    BOOL CanDropOn(HTREEITEM target) const;

    void OnDoubleClick();
    void OnSelectionChanged();
    void OnKeyDown(UINT key, UINT repeat, UINT flags) override;
    BOOL OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;

    // Status polling. A confirming request asks the agent before a better
    // status from the event service is shown.
    void QueueStatusRequest(const SubsystemRecord& subsystem, bool confirming = false);
    void OnPollResult(const StatusRequest& request);
    // Ends the poll worker: the requests left are deleted, the exchange in
    // progress is aborted and the thread joined. Safe to call twice.
    void StopPollWorker();
    std::size_t QueuedRequests() const;

    // Applets.
    void LaunchApplet(HTREEITEM toolItem);
    void CloseApplet(HTREEITEM toolItem);
    // The tool item whose embedded applet item has this serial.
    HTREEITEM FindToolOfItem(std::uint32_t serial) const;
    // Who shows the item property sheet of the selected item.
    void SetPropertiesHandler(std::function<void(CNavTree&, HTREEITEM)> handler)
    {
        m_propertiesHandler = std::move(handler);
    }
    // The launch's agent check, asked on this thread (the launch asks it off
    // the window's thread).
    int CheckAgent(const AppletToolRecord& tool);
    int OpenAppletCount() const { return m_openApplets; }
    void ShowNavProperties();
    // The icon index of an item's status name (0-4) for the property pages.
    int GetStateCode(HTREEITEM item) const;

    // The window mode: 1 several applet windows, 0 a single one.
    DWORD m_nWindowOpt = 1;
    HTREEITEM m_lastOpened = nullptr;

    // Builds the tree's image list (and the cut mark as overlay 1).
    BOOL CreateImageLists();
    CImageList& Images() { return m_images; }

    // The counters that host status changes go to (the main frame unless set).
    void SetStatusCounts(NavStatusCounts* counts) { m_counts = counts; }

    // Inserts an item that owns record, sorted under parent unless told other,
    // showing the images of its kind and status. Hosts are counted.
    HTREEITEM InsertNavItem(HTREEITEM parent, const char* label, std::unique_ptr<NavItemRecord> record,
                            HTREEITEM after = TVI_SORT);
    NavItemRecord* Record(HTREEITEM item) const;

    // TVI_ROOT stands for the root item, null for the selected item.
    HTREEITEM FindNavItem(HTREEITEM start, DWORD kindMask, DWORD identifier) const;
    void SetNavItemStatus(HTREEITEM item, DWORD status);
    void RecomputeFolderStatus(HTREEITEM item);
    void RecomputeParentStatus(HTREEITEM item);
    BOOL IsDescendant(HTREEITEM ancestor, HTREEITEM item) const;
    BOOL HasSameNamedSibling(HTREEITEM item) const;

    BOOL CanCut() const;
    BOOL CanRename() const;
    BOOL IsToolSelected() const;
    BOOL IsAppletOpen() const;
    BOOL IsFolder(HTREEITEM item) const;
    BOOL IsHost(HTREEITEM item = nullptr) const;
    BOOL IsSubsystem(HTREEITEM item) const;
    BOOL IsNotTool() const;
    BOOL CanDelete() const;
    // The number of tools whose applet is open.
    int CountOpenApplets() const;

    void ReleaseItemRecords(HTREEITEM item, BOOL recursive);

    // The handler of a status report from the pipe (text: "name status").
    void OnPipeEvent(DWORD address, const std::string& text);
    // Hands a status text to the subsystem's first open applet.
    void TellOpenApplet(HTREEITEM subsystem, const std::string& status);

private:
    struct HostPass {
        int id = 0;
        DWORD address = 0;
        std::string label;
        const void* subject = nullptr;
    };
    int BeginHostPass(DWORD address, const std::string& label, const void* subject = nullptr);
    // False when the pass had ended already.
    bool EndHostPass(int id);
    void ShowAskingMark(DWORD address);
    void ShowAsking();
    // Posts `apply` to the tree window `target` from any thread.
    static void PostToTree(HWND target, std::function<void()> apply);
    HTREEITEM FindFolder(DWORD identifier) const;

    void StartPollWorker();
    void PollWorker(HWND target);
    void PassWorker(HWND target);
    void OnAgentAnswer(HWND target, comm::AgentAnswer&& answer);
    HTREEITEM InsertHostItem(HTREEITEM folder, LONG address, const std::string& alias);
    HTREEITEM InsertSubsystemItem(HTREEITEM host, LONG id, const std::string& productId, const std::string& type,
                                  const std::string& view, const std::string& name, LONG flags);
    void MoveRow(HTREEITEM item, HTREEITEM target);
    void StoreLabel(HTREEITEM item, const std::string& label);
    HTREEITEM FolderOf(HTREEITEM item) const;
    HTREEITEM ChildLabelled(HTREEITEM parent, const std::string& label, HTREEITEM except = nullptr) const;
    SubsystemRecord* UpdateSubsystemRow(DWORD address, const std::string& name,
                                        const std::function<void(CDbSubsystems&)>& edit);
    void DeleteRows(HTREEITEM item);
    std::string CaptionFor(HTREEITEM toolItem) const;
    // The launch's steps before the agent check: in single-window mode the
    // applet open before goes; the tool's own applet, when it runs, comes to
    // the front (TRUE: the launch ends there) or else goes.
    BOOL FrontRunningApplet(HTREEITEM toolItem, AppletToolRecord* tool);
    // The launch after its agent check answered `code`.
    void LaunchChecked(HTREEITEM toolItem, AppletToolRecord* tool, int code);
    // The start of an applet has ended: the answers it held are posted.
    void EndLaunching();
    // Ends the pass and applies its answer, or holds both while an applet
    // is being started.
    void ApplyHostAnswer(int pass, const std::function<void()>& apply);
    HTREEITEM Resolve(HTREEITEM item) const;
    void IndexItem(HTREEITEM item, const NavItemRecord* record = nullptr);
    DWORD KindOfItem(HTREEITEM item) const;
    HTREEITEM FindFrom(HTREEITEM item, DWORD kindMask, DWORD identifier) const;
    void ShowStatusImages(HTREEITEM item, const NavItemRecord* record);
    NavStatusCounts* Counts() const;
    int CountOpenFrom(HTREEITEM item) const;

    CImageList m_images;
    NavStatusCounts* m_counts = nullptr;
    NavTreeOwner* m_owner = nullptr;

    std::string m_databasePath;
    std::unique_ptr<CDaoDatabase> m_db;
    std::unique_ptr<AppletTypeList> m_types;
    DWORD m_pruneMask = 0;
    HANDLE m_monitorMutex = nullptr;

    std::unique_ptr<HostWork> m_hostWork;
    std::vector<HostPass> m_passes;
    int m_nextPass = 1;
    // Answers held while an applet is being started (their passes still run).
    std::vector<std::function<void()>> m_afterLaunch;

    // The status poll: the worker takes the requests off the queue (a
    // library's type is asked there, one after another) and hands those of
    // the agents to the exchange pool, whose pass thread asks them all at once
    // and posts each answer as it comes. The asked requests wait by their tags.
    std::unique_ptr<CSyncQueue<StatusRequest>> m_requests;
    // Per subsystem [Id]: the worse reports from the event service so far.
    std::map<DWORD, std::uint64_t> m_worseReports;
    std::atomic<bool> m_stopPolling{false};
    std::thread m_worker;
    std::unique_ptr<comm::CAgentExchangePool> m_pool;
    std::thread m_passWorker;
    std::mutex m_askedMutex;
    std::condition_variable m_askedWake;
    std::unordered_map<std::uint64_t, std::unique_ptr<StatusRequest>> m_asked;
    std::uint64_t m_submitted = 0; // exchanges handed to the pool, ever (the last tag)

    int m_openApplets = 0;
    bool m_launching = false;
    std::function<void(CNavTree&, HTREEITEM)> m_propertiesHandler;
    HTREEITEM m_cutItem = nullptr;
    HTREEITEM m_pasteTarget = nullptr;
    // Hosts by address and subsystems by [Id].
    NavItemIndex m_hostIndex;
    NavItemIndex m_subsystemIndex;
    HTREEITEM m_dragItem = nullptr;
    HTREEITEM m_dropTarget = nullptr;
    BOOL m_dragging = FALSE;
};

} // namespace qelm

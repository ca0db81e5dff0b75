#pragma once
// The console's navigation tree: folders, hosts, the storage subsystems of each
// host and below each subsystem the applet tools that open it. Every item
// carries a record; statuses travel up the tree to the root's children.
#include "platform/ui/Afx.h"

#include <memory>
#include <string>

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
};

// Window messages posted to the tree.
inline constexpr UINT WM_NAV_POLLRESULT = WM_USER + 47;
// WM_NAV_PIPESTATUS: wParam the status, lParam the pipe's text; WM_NAV_CONNECT:
// wParam the host, lParam the subsystem (0 when none). The texts are posted
// with the message that owns them (PostMessageText, PostMessageOwning): the
// handlers read them and free nothing.
inline constexpr UINT WM_NAV_PIPESTATUS = WM_USER + 48;
inline constexpr UINT WM_NAV_CONNECT = WM_USER + 49;

class CNavTree : public CTreeCtrl {
public:
    CNavTree();
    ~CNavTree() override;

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

private:
    HTREEITEM Resolve(HTREEITEM item) const;
    HTREEITEM FindFrom(HTREEITEM item, DWORD kindMask, DWORD identifier) const;
    void ShowStatusImages(HTREEITEM item, const NavItemRecord* record);
    NavStatusCounts* Counts() const;
    int CountOpenFrom(HTREEITEM item) const;

    CImageList m_images;
    NavStatusCounts* m_counts = nullptr;
};

} // namespace qelm

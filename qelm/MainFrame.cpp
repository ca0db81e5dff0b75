/*
 * Builds the console's main window around its database and keeps its size, counters and closing in
 * step with the navigation view. The constructor settles the database path before the frame window
 * is created; PreCreateWindow and OnCreate then supply the caption, window class, toolbar and
 * status bar. The view and its tree are looked up again on each use, so callers must cope with
 * there being none. Status changes go through UpdateStatusCounts into m_counts, and the panes'
 * update handler paints the numbers from there. The frame's height is computed from the heights of
 * the parts that are shown.
 */
#include "qelm/MainFrame.h"

#include "qelm/NavdeskView.h"
#include "qelm/Resource.h"
#include "qelm/SplashWnd.h"
#include "qelm/ToolsMenu.h"
#include "qelm/db/ConsoleDb.h"
#include "qelm/db/EventSettings.h"

#include "platform/dataroot/DataRoot.h"
#include "platform/registry/Registry.h"
#include "platform/ui/UiService.h"
#include "platform/win32/Module.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace qelm {

namespace {

// False leaves `out` untouched. A value that does not fit the 1024 bytes makes the query fail, so
// it counts as absent, and so does a value of a type other than REG_SZ.
bool ReadRegistryText(HKEY root, const std::string& key, const char* value, std::string& out)
{
    HKEY k = nullptr;
    if (RegOpenKeyExA(root, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS)
        return false;
    char buffer[1024];
    DWORD size = sizeof buffer;
    DWORD type = 0;
    const LONG rc = RegQueryValueExA(k, value, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
    RegCloseKey(k);
    if (rc != ERROR_SUCCESS || type != REG_SZ)
        return false;
    // Registry text may be stored without its closing zero, so the scan for the end is bounded by
    // the size that was read.
    out.assign(buffer, strnlen(buffer, size));
    return true;
}

// Writes a text value into an existing key (the key is not created).
void WriteRegistryText(HKEY root, const std::string& key, const char* value, const std::string& text)
{
    HKEY k = nullptr;
    if (RegOpenKeyExA(root, key.c_str(), 0, KEY_SET_VALUE, &k) != ERROR_SUCCESS)
        return;
    // The size of a REG_SZ value includes the closing zero, hence the + 1.
    RegSetValueExA(k, value, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                   static_cast<DWORD>(text.size() + 1));
    RegCloseKey(k);
}

} // namespace

std::string SearchPathFor(const std::string& file)
{
    namespace fs = std::filesystem;
    // The order of this list is the order of precedence: the first folder that holds the file
    // wins.
    std::vector<fs::path> dirs;
    std::error_code ec;
    dirs.push_back(fs::current_path(ec));
    char program[4096];
    if (GetModuleFileNameA(nullptr, program, sizeof program) > 0)
        dirs.push_back(fs::path(program).parent_path());
    dirs.push_back(hd::HelmdeckHomePath());
    dirs.push_back(hd::WindowsDirectory());
    if (const char* path = std::getenv("PATH")) {
        std::string p = path;
        std::size_t start = 0;
        // Splits PATH at the colons and skips empty parts: "/a::/b" gives /a and /b. The <= lets a
        // text that ends in a colon make one last round, which finds an empty part and leaves the
        // loop.
        while (start <= p.size()) {
            const auto colon = p.find(':', start);
            const std::string dir = p.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
            if (!dir.empty())
                dirs.emplace_back(dir);
            if (colon == std::string::npos)
                break;
            start = colon + 1;
        }
    }
    for (const auto& dir : dirs) {
        const fs::path candidate = dir / file;
        // With the error code overload, a folder that is missing or can't be read is just no match
        // instead of an exception.
        if (fs::is_regular_file(candidate, ec))
            return candidate.string();
    }
    return {};
}


std::string FindDatabasePath()
{
    std::string path;
    // The registry's path is returned without a look at the disk; PrepareDatabase is the one that
    // checks that the file exists.
    if (ReadRegistryText(HKEY_LOCAL_MACHINE, ProductKey(), "Database", path))
        return path;
    return SearchPathFor("qelm2.mdb");
}

std::string PrepareDatabase()
{
    namespace fs = std::filesystem;
    std::error_code ec;
    std::string path;
    // A value that names a missing file ends here with an empty path. Going on to the search would
    // quietly start the console on a different database.
    if (ReadRegistryText(HKEY_LOCAL_MACHINE, ProductKey(), "Database", path))
        return fs::is_regular_file(path, ec) ? path : std::string();
    // A file found by the search is not recorded in the registry, so the next start searches again
    // and may find another one if the current folder has changed.
    path = SearchPathFor("qelm2.mdb");
    if (!path.empty())
        return path;
    path = hd::DataPath("qelm2.mdb").string();
    try {
        db::CreateConsoleDatabase(path);
    } catch (const CDaoException&) {
        // Another start may have made it meanwhile; it is never made twice.
        if (!fs::is_regular_file(path, ec))
            return std::string();
    }
    // WriteRegistryText only opens existing keys, so the product key has to be there first.
    // RegCreateKeyExA opens the key if it already exists. If this fails, the path is still
    // returned, only not remembered.
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, ProductKey().c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                        nullptr) == ERROR_SUCCESS)
        RegCloseKey(key);
    WriteRegistryText(HKEY_LOCAL_MACHINE, ProductKey(), "Database", path);
    return path;
}

CMainFrame::CMainFrame()
{
    // Without a database the user gets a message and the frame is still constructed, with
    // m_databasePath empty and no path set for the db layer.
    m_databasePath = PrepareDatabase();
    if (m_databasePath.empty())
        AfxMessageBox("Couldn't find database file 'qelm2.mdb'");
    else
        db::SetDatabasePath(m_databasePath);
    // The event service's preferences and page codes as the set-up dialogs
    // show them, for an installation on which they were never opened.
    evw::WriteDefaultEventSettings();
    // One handler serves all four counter panes; it tells them apart by the pane index and not by
    // the command id.
    MapUpdateCommandUIRange(ID_INDICATOR_FAILED, ID_INDICATOR_UNKNOWN, [this](CCmdUI* ui) { OnUpdateCounterPane(ui); });
    // The help commands go to the frame's standard help handling.
    MapCommand(ID_HELP_INDEX, [this] { OnHelpIndex(); });
    MapCommand(ID_HELP, [this] { OnHelp(); });
    MapCommand(ID_CONTEXT_HELP, [this] { OnContextHelp(); });
    MapCommand(ID_DEFAULT_HELP, [this] { OnHelpIndex(); });
}

CMainFrame::~CMainFrame() = default;

BOOL CMainFrame::PreCreateWindow(CREATESTRUCT& cs)
{
    CString product, notice;
    product.LoadString(IDS_PRODUCT_NAME);
    notice.LoadString(IDS_NOTICE);
    // cs.lpszName keeps only a pointer, so the caption must live in a member that outlasts this
    // call. It is cut to 260 characters before the pointer is taken, as a later change could move
    // the text.
    m_caption = (product + " " + kVersionText + notice).str();
    if (m_caption.size() > 260)
        m_caption.resize(260);
    cs.lpszName = m_caption.c_str();
    // Without this style the framework does not add a document title to the caption.
    cs.style &= ~static_cast<LONG>(FWS_ADDTOTITLE);
    cs.lpszClass = kMainWindowClass;
    cs.cx = 320;
    cs.cy = 480;
    return CFrameWnd::PreCreateWindow(cs);
}

int CMainFrame::OnCreate(LPCREATESTRUCT cs)
{
    if (CFrameWnd::OnCreate(cs) == -1)
        return -1;
    // Publishes the window class name while the frame exists; OnDestroy empties the value again.
    // Nothing is written if the Navdesk key does not exist.
    WriteRegistryText(HKEY_LOCAL_MACHINE, ProductKey() + "\\Navdesk", "WindowClass", GetClassName().str());
    // The order fixes the pane indexes 0 to 3, and UpdateStatusCounts and the painting rely on it:
    // unknown, good, warning, failed. Pane 4 takes the remaining width and shows the text of
    // ShowAsking.
    static const UINT indicators[] = {ID_INDICATOR_UNKNOWN, ID_INDICATOR_GOOD, ID_INDICATOR_WARNING,
                                      ID_INDICATOR_FAILED, ID_SEPARATOR};
    if (!m_wndToolBar.CreateEx(this, TBSTYLE_FLAT, WS_CHILD | WS_VISIBLE | CBRS_TOP | CBRS_TOOLTIPS | CBRS_FLYBY |
                                                        CBRS_SIZE_DYNAMIC) ||
        !m_wndToolBar.LoadToolBar(IDR_MAINFRAME))
        return -1;
    if (!m_wndStatusBar.Create(this) || !m_wndStatusBar.SetIndicators(indicators, 5) ||
        !m_wndStatusBar.CreateImages())
        return -1;
    // GetPaneInfo comes first so that SetPaneInfo adds the owner-draw style and leaves id and
    // width as they were.
    for (int pane = 0; pane < 4; ++pane) {
        UINT id, style;
        int width;
        m_wndStatusBar.GetPaneInfo(pane, id, style, width);
        m_wndStatusBar.SetPaneInfo(pane, id, style | SBPS_OWNERDRAW, width);
    }
    m_wndStatusBar.SetPaneInfo(4, ID_SEPARATOR, SBPS_NOBORDERS | SBPS_STRETCH, 0);
    m_toolbarHeight = 30;
    m_statusBarHeight = 18;
    m_navPaneHeight = 200;
    CSplashWnd::ShowSplashScreen(this);
    return 0;
}

void CMainFrame::OnDestroy()
{
    WriteRegistryText(HKEY_LOCAL_MACHINE, ProductKey() + "\\Navdesk", "WindowClass", "");
    CFrameWnd::OnDestroy();
}

CNavdeskView* CMainFrame::GetNavView() const { return dynamic_cast<CNavdeskView*>(GetActiveView()); }

CNavTree* CMainFrame::GetNavTree() const
{
    CNavdeskView* view = GetNavView();
    return view ? &view->Tree() : nullptr;
}

void CMainFrame::OnClose()
{
    CNavTree* tree = GetNavTree();
    // The question comes before anything is closed, so any answer but Yes leaves the console as it
    // was.
    if (tree && tree->CountOpenApplets() > 0) {
        if (MessageBox("Exiting will close all open applets.\r\n\r\nDo you really want to exit?", "Exit?",
                       MB_YESNO | MB_ICONQUESTION) != IDYES)
            return;
    }
    // SendMessage returns only when the view has handled its WM_CLOSE, so the view finishes while
    // the frame still exists. The base class then closes the frame, and the quit message ends the
    // message loop.
    if (CNavdeskView* view = GetNavView())
        view->SendMessage(WM_CLOSE);
    CFrameWnd::OnClose();
    PostQuitMessage(0);
}

BOOL CMainFrame::OnCopyData(CWnd*, COPYDATASTRUCT* data)
{
    if (!data)
        return FALSE;
    CNavTree* tree = GetNavTree();
    if (tree && tree->m_hWnd) {
        // The sender's buffer is valid only during WM_COPYDATA, so the bytes are copied before
        // they are passed on to the tree. The length comes from cbData, not from a closing zero.
        std::string text;
        if (data->lpData)
            text.assign(static_cast<const char*>(data->lpData), data->cbData);
        PostMessageText(tree->m_hWnd, WM_NAV_PIPESTATUS, data->dwData, std::move(text));
    }
    return FALSE;
}

// The client area holds the menu, the status bar, the toolbar when shown and
// the navigation pane when shown; the frame around it is whatever the window
// has at the moment (a window manager's frame is not the fixed metrics').
int CMainFrame::ClientHeight(BOOL treeVisible, BOOL toolbarVisible) const
{
    // With the starting heights, toolbar and tree shown give 18 + 30 + 200 = 248 pixels plus the
    // menu; with both hidden it is 18 plus the menu.
    int height = m_statusBarHeight + GetSystemMetrics(SM_CYMENU);
    if (toolbarVisible)
        height += m_toolbarHeight;
    if (treeVisible)
        height += m_navPaneHeight;
    return height;
}

int CMainFrame::FrameHeight(BOOL treeVisible, BOOL toolbarVisible) const
{
    CRect window;
    GetWindowRect(&window);
    CRect client;
    GetClientRect(&client);
    // Window height less client height is what the frame takes at this moment; added to the wanted
    // client height it gives the outer height that SetWindowPos expects.
    return ClientHeight(treeVisible, toolbarVisible) + window.Height() - client.Height();
}

void CMainFrame::LayOutPanes(BOOL treeVisible, BOOL toolbarVisible)
{
    CRect r;
    GetWindowRect(&r);
    // SWP_NOMOVE makes the two zeros meaningless: the window stays where it is and keeps its
    // width.
    SetWindowPos(nullptr, 0, 0, r.Width(), FrameHeight(treeVisible, toolbarVisible), SWP_NOMOVE | SWP_NOZORDER);
}

void CMainFrame::OnGetMinMaxInfo(MINMAXINFO* info)
{
    CNavdeskView* view = GetNavView();
    // With the tree hidden there is nothing to fill a taller window, so the height is capped at
    // what the other parts need. The message can arrive before there is a view; the defaults then
    // stand.
    if (view && !view->IsTreeVisible()) {
        const int height = FrameHeight(FALSE, view->IsToolbarVisible());
        info->ptMaxSize.y = height;
        info->ptMaxTrackSize.y = height;
    }
}

void CMainFrame::ToggleToolbar() { ShowControlBar(&m_wndToolBar, !m_wndToolBar.IsWindowVisible(), FALSE); }

void CMainFrame::UpdateStatusCounts(DWORD oldStatus, DWORD newStatus)
{
    // Maps a status to its index in m_counts, or -1 for a value that is not counted. Never set and
    // unknown share counter 0, so a change between them leaves the count as it was.
    auto counter = [](DWORD status) -> int {
        switch (status) {
        case kStatusNeverSet:
        case kStatusUnknown: return 0;
        case kStatusGood: return 1;
        case kStatusWarning: return 2;
        case kStatusFailed: return 3;
        default: return -1;
        }
    };
    const int from = counter(oldStatus);
    const int to = counter(newStatus);
    // Good to failed takes one from counter 1 and adds one to counter 3. An uncounted old status
    // only adds, and an uncounted new one only subtracts, which is how a host can enter or leave
    // the counts.
    if (from >= 0)
        --m_counts[static_cast<std::size_t>(from)];
    if (to >= 0)
        ++m_counts[static_cast<std::size_t>(to)];
    if (m_wndStatusBar.m_hWnd)
        m_wndStatusBar.Invalidate();
}

void CMainFrame::ShowAsking(const std::string& text)
{
    if (m_wndStatusBar.m_hWnd)
        m_wndStatusBar.SetPaneText(4, text.c_str());
}

void CMainFrame::OnUpdateCounterPane(CCmdUI* ui)
{
    ui->Enable();
    const int pane = static_cast<int>(ui->m_nIndex);
    if (pane < 0 || pane > 3)
        return;
    const int count = m_counts[static_cast<std::size_t>(pane)];
    UINT id, style;
    int width;
    m_wndStatusBar.GetPaneInfo(pane, id, style, width);
    // The pane holds its picture and two digits (three above 99), measured at
    // the bar's font: 31 and 36 pixels at least.
    int narrow = 31, wide = 36;
    {
        CClientDC measure(&m_wndStatusBar);
        // 21 is where the number starts, right of the picture, and 2 is the space after it. If
        // "99" measures 14 pixels, the pane needs 21 + 14 + 2 = 37, which is more than 31 and so
        // is used.
        narrow = std::max(narrow, 21 + static_cast<int>(measure.GetTextExtent("99").cx) + 2);
        wide = std::max(wide, 21 + static_cast<int>(measure.GetTextExtent("999").cx) + 2);
    }
    const int wanted = count <= 99 ? narrow : wide;
    if (width != wanted)
        m_wndStatusBar.SetPaneInfo(pane, id, style, wanted);
    // The rectangle is read after a possible change of width, so the fill and the number use the
    // new size.
    CRect r;
    m_wndStatusBar.GetItemRect(pane, &r);
    CClientDC dc(&m_wndStatusBar);
    dc.FillSolidRect(&r, RGB(255, 255, 255));
    m_wndStatusBar.GetImageList()->Draw(&dc, pane, CPoint(r.left + 1, r.top + 1), ILD_TRANSPARENT);
    CString text;
    text.Format("%d", count);
    dc.TextOut(r.left + 21, r.top, text);
}

} // namespace qelm

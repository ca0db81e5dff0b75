/*
 * Connects the console's menus, window-mode setting and dialogs to the navigation tree held by the
 * view. The constructor fills the command map; OnInitialUpdate then reads the window mode, opens
 * the database on the frame's path and loads the tree. Commands run as lambdas, many of which call
 * the tree directly, while update handlers ask the tree or the view for the state to show. The
 * visibility flags and the pane height are passed to the frame, which lays itself out from them.
 */
#include "qelm/NavdeskView.h"

#include "qelm/MainFrame.h"
#include "qelm/NotificationListDlg.h"
#include "qelm/PagerCodesDlg.h"
#include "qelm/PreferencesDlg.h"
#include "qelm/Resource.h"
#include "qelm/UserProfilesDlg.h"

#include "platform/dao/Dao.h"
#include "platform/registry/Registry.h"
#include "platform/registry/RegistryTools.h"

namespace qelm {

namespace {

constexpr const char* kWindowOptValue = "Window_opt";

std::string WindowKey()
{
    // The path comes from the string table, with a built-in path as fallback when the resource
    // cannot be loaded.
    CString key;
    if (!key.LoadString(IDS_WINDOW_KEY))
        return "Software\\Tavimor\\Helmdeck\\Navdesk";
    return key.str();
}

} // namespace

CNavdeskView::CNavdeskView() : CFormView(IDD_NAVDESK_FORM)
{
    m_tree.SetOwner(this);
    MapCommands();
}

CNavdeskView::~CNavdeskView() = default;

BOOL CNavdeskView::HasDatabase() const
{
    auto* frame = dynamic_cast<CMainFrame*>(GetParentFrame());
    return frame && !frame->GetDatabasePath().empty() && m_tree.Database();
}

void CNavdeskView::MapCommands()
{
    // Maps a command whose menu item is enabled only while HasDatabase holds and the optional
    // extra test, if given, passes too. The tests run at each UI update, so the item follows the
    // current state. The extra test is captured by copy because the lambda outlives this call.
    auto onDb = [this](UINT id, std::function<void()> action, std::function<bool()> also = nullptr) {
        MapCommand(id, std::move(action));
        MapUpdateCommandUI(id, [this, also](CCmdUI* ui) { ui->Enable(HasDatabase() && (!also || also())); });
    };
    auto when = [this](UINT id, std::function<void()> action, std::function<bool()> enabled) {
        MapCommand(id, std::move(action));
        MapUpdateCommandUI(id, [enabled](CCmdUI* ui) { ui->Enable(enabled()); });
    };
    onDb(ID_NAV_ADDSYSTEM, [this] { OnAddSystem(); });
    onDb(ID_NAV_NEWFOLDER, [this] { m_tree.NewFolder(); });
    // Refresh needs a selected record that is a HostRecord and whose host is not already being
    // asked, so the item is disabled for other records and while a request to that host is under
    // way.
    onDb(ID_NAV_REFRESH, [this] { m_tree.ConnectSystem(); }, [this] {
        const auto* host = dynamic_cast<const HostRecord*>(m_tree.Record(m_tree.GetSelectedItem()));
        return host && !m_tree.IsBeingAsked(host->identifier);
    });
    when(ID_NAV_PROPERTIES, [this] { m_tree.ShowNavProperties(); }, [this] { return m_tree.IsNotTool() != FALSE; });
    when(ID_NAV_OPEN, [this] { m_tree.LaunchApplet(m_tree.GetSelectedItem()); },
         [this] { return m_tree.IsToolSelected() && !m_tree.IsAppletOpen(); });
    when(ID_NAV_CLOSE, [this] { m_tree.CloseApplet(m_tree.GetSelectedItem()); },
         [this] { return m_tree.IsAppletOpen() != FALSE; });
    for (UINT id : {ID_NAV_CUT, ID_EDIT_CUT})
        when(id, [this] { m_tree.CutItem(); }, [this] { return m_tree.CanCut() != FALSE; });
    for (UINT id : {ID_NAV_PASTE, ID_EDIT_PASTE})
        when(id, [this] { m_tree.PasteItem(); }, [this] { return m_tree.CanPaste() != FALSE; });
    onDb(ID_NAV_DELETE, [this] { m_tree.DeleteNavItem(nullptr, TRUE); }, [this] { return m_tree.CanDelete() != FALSE; });
    when(ID_NAV_RENAME,
         [this] {
             if (HTREEITEM item = m_tree.GetSelectedItem())
                 m_tree.EditLabel(item);
         },
         [this] { return m_tree.CanRename() != FALSE; });
    onDb(ID_NAV_EXPANDBRANCH, [this] { m_tree.ExpandBranch(nullptr); });
    onDb(ID_NAV_COLLAPSEBRANCH, [this] { m_tree.CollapseBranch(nullptr); });
    onDb(ID_NAV_EXPANDALL, [this] { m_tree.ExpandBranch(TVI_ROOT); });
    onDb(ID_NAV_COLLAPSEALL, [this] { m_tree.CollapseBranch(TVI_ROOT); });
    MapCommand(ID_VIEW_NAVTREE, [this] { OnToggleTree(); });
    MapUpdateCommandUI(ID_VIEW_NAVTREE, [this](CCmdUI* ui) { ui->SetCheck(m_bTreeVisible ? 1 : 0); });
    MapCommand(ID_VIEW_TOOLBAR, [this] { OnToggleToolbar(); });
    MapUpdateCommandUI(ID_VIEW_TOOLBAR, [this](CCmdUI* ui) { ui->SetCheck(m_bToolbarVisible ? 1 : 0); });
    MapCommand(ID_WINDOW_SINGLE, [this] { OnSingleWindow(); });
    MapUpdateCommandUI(ID_WINDOW_SINGLE, [this](CCmdUI* ui) { ui->SetRadio(m_tree.m_nWindowOpt == 0); });
    MapCommand(ID_WINDOW_MULTIPLE, [this] { OnMultipleWindows(); });
    MapUpdateCommandUI(ID_WINDOW_MULTIPLE, [this](CCmdUI* ui) { ui->SetRadio(m_tree.m_nWindowOpt == 1); });
    MapCommand(ID_HELP_FINDER, [this] {
        std::string file = SearchPathFor("helmdeck.hlp");
        ::WinHelpA(AfxGetMainWnd() ? AfxGetMainWnd()->m_hWnd : m_hWnd, file.empty() ? "helmdeck.hlp" : file.c_str(),
                   HELP_FINDER, 0);
    });
    MapCommand(ID_HELP_GLOSSARY, [this] {
        std::string file = SearchPathFor("helmgloss.hlp");
        ::WinHelpA(AfxGetMainWnd() ? AfxGetMainWnd()->m_hWnd : m_hWnd, file.empty() ? "helmgloss.hlp" : file.c_str(),
                   HELP_FORCEFILE, 0);
    });
    MapCommand(ID_HELP, [] { AfxGetApp()->WinHelp(114, HELP_CONTEXT); });
    // Event notification set-up: the dialogs open their own database on the frame's path.
    auto databasePath = [this] {
        // The path is read when a command runs, not while the map is built: in the constructor the
        // view has no parent frame yet. Without a CMainFrame the dialogs get an empty path.
        auto* frame = dynamic_cast<CMainFrame*>(GetParentFrame());
        return frame ? frame->GetDatabasePath() : std::string();
    };
    MapCommand(ID_EVENT_SETUP, [this, databasePath] { CEventNotificationSetupDlg(databasePath(), this).DoModal(); });
    MapCommand(ID_USER_PROFILES, [this, databasePath] { CUserProfilesDlg(databasePath(), this).DoModal(); });
    MapCommand(ID_NOTIFICATION_LIST, [this, databasePath] { CNotificationListDlg(databasePath(), this).DoModal(); });
    MapCommand(ID_PAGER_CODES, [this] { CPagerCodesDlg(this).DoModal(); });
    MapCommand(ID_PREFERENCES, [this] { CPreferencesDlg::Run(this); });
    MapCommand(ID_CANCEL_EDIT_CNTR, [this] { OnCancelEditCntr(); });
    MapCommand(ID_OLE_INSERT_NEW, [this] { OnInsertObject(); });
}

void CNavdeskView::DoDataExchange(CDataExchange* dx)
{
    CFormView::DoDataExchange(dx);
    DDX_Control(dx, IDC_NAVTREE, m_tree);
}

void CNavdeskView::ReadWindowMode()
{
    // Multiple windows is the default, set before the registry is touched so that the early
    // returns below leave a valid mode.
    m_tree.m_nWindowOpt = 1;
    m_tree.m_lastOpened = nullptr;
    HKEY key = nullptr;
    const LONG rc = RegOpenKeyExA(HKEY_CURRENT_USER, WindowKey().c_str(), 0, KEY_ALL_ACCESS, &key);
    // A missing key is created and the default written into it, so the next start finds both key
    // and value. Any other error on opening leaves the registry alone and keeps the default in
    // memory.
    if (rc == ERROR_FILE_NOT_FOUND) {
        if (RegCreateKeyExA(HKEY_CURRENT_USER, WindowKey().c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                            nullptr) == ERROR_SUCCESS) {
            RegCloseKey(key);
            WriteWindowMode();
        }
        return;
    }
    if (rc != ERROR_SUCCESS)
        return;
    DWORD value = 0, type = 0, size = sizeof value;
    const LONG read = RegQueryValueExA(key, kWindowOptValue, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
    RegCloseKey(key);
    // Only a REG_DWORD is accepted, and anything but 0 counts as multiple windows: a stored 5
    // reads as 1. A missing value is written with the default; a value of another type is neither
    // used nor overwritten.
    if (read == ERROR_SUCCESS && type == REG_DWORD)
        m_tree.m_nWindowOpt = value == 0 ? 0 : 1;
    else if (read == ERROR_FILE_NOT_FOUND)
        WriteWindowMode();
}

void CNavdeskView::WriteWindowMode()
{
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, WindowKey().c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        return;
    const DWORD value = m_tree.m_nWindowOpt;
    RegSetValueExA(key, kWindowOptValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    RegCloseKey(key);
}

void CNavdeskView::OnInitialUpdate()
{
    // The base call runs the data exchange that attaches m_tree to its control, so it comes before
    // the tree is used.
    CFormView::OnInitialUpdate();
    ReadWindowMode();
    m_tree.CreateImageLists();
    if (auto* frame = dynamic_cast<CMainFrame*>(GetParentFrame())) {
        if (!m_tree.Database() && m_tree.OpenDatabase(frame->GetDatabasePath())) {
            try {
                m_tree.LoadTree();
            } catch (const CDaoException& e) {
                // A database without the console's tables: the tree shows what it loaded.
                MessageBox(e.GetDescription().c_str(), nullptr, MB_OK | MB_ICONSTOP);
            }
        }
    }
    // OnSize ignores sizes that arrive before the tree is attached, so the layout is done once by
    // hand with the current client area.
    CRect client;
    GetClientRect(&client);
    OnSize(SIZE_RESTORED, client.Width(), client.Height());
}

void CNavdeskView::OnSize(UINT, int cx, int cy)
{
    if (!m_tree.m_hWnd)
        return;
    CRect r;
    m_tree.GetWindowRect(&r);
    POINT topLeft{r.left, r.top};
    ScreenToClient(&topLeft);
    // The tree's top offset in the form is the margin, taken twice from each dimension. With the
    // tree at y = 7 in a form of 300 by 200, it becomes 286 by 186. SWP_NOMOVE keeps the tree's
    // position, so the x and y arguments have no effect.
    const int margin = std::max<int>(0, topLeft.y);
    m_tree.SetWindowPos(nullptr, margin, margin, cx - 2 * margin, cy - 2 * margin, SWP_NOMOVE | SWP_NOZORDER);
    if (m_bTreeVisible) {
        // The pane is what the frame's client area holds beyond its bars, as
        // the frame counts them when it lays itself out again.
        if (auto* frame = dynamic_cast<CMainFrame*>(GetParentFrame())) {
            CRect client;
            frame->GetClientRect(&client);
            frame->SetNavPaneHeight(std::max(0, static_cast<int>(client.Height()) - frame->ClientHeight(FALSE, m_bToolbarVisible)));
        }
    }
}

void CNavdeskView::OnClose()
{
    if (m_tree.m_hWnd)
        m_tree.CloseAllApplets(TVI_ROOT, nullptr);
}

void CNavdeskView::OnDestroy()
{
    // The tree's passes and poll worker are ended first, ahead of the release of the item records
    // further down.
    m_tree.EndHostPasses();
    m_tree.StopPollWorker();
    // The pointer is cleared before the item is deleted, so IsSelected no longer matches it while
    // the deletion runs.
    if (CNavdeskCntrItem* item = std::exchange(m_pActiveItem, nullptr))
        DeleteContainerItem(item);
    if (m_addSystem.m_hWnd)
        m_addSystem.DestroyWindow();
    // The records go with the tree's items when the frame closes.
    if (m_tree.m_hWnd)
        m_tree.ReleaseItemRecords(TVI_ROOT, TRUE);
    CFormView::OnDestroy();
}

void CNavdeskView::OnContextMenu(CWnd*, CPoint point)
{
    // Coordinates of -1, -1 mean the menu was asked for from the keyboard. A point 5 pixels inside
    // the view's top left corner then takes the place of the mouse position.
    if (point.x == -1 && point.y == -1) {
        POINT corner{5, 5};
        ClientToScreen(&corner);
        point = CPoint(corner.x, corner.y);
    }
    POINT local{point.x, point.y};
    m_tree.ScreenToClient(&local);
    HTREEITEM item = m_tree.HitTest(CPoint(local.x, local.y));
    const NavItemRecord* record = m_tree.Record(item);
    if (!item || !record)
        return;
    // The item is selected first because the menu's commands and their enabling tests work on the
    // tree's selection.
    m_tree.SelectItem(item);
    // The kind is a set of flags, tested for folder, then host, then subsystem. The root flag
    // counts only together with the folder flag; a record with none of the three gets the tool
    // menu.
    UINT menuId = IDR_MENU_TOOL;
    if (record->kind & kNavFolder)
        menuId = (record->kind & kNavRoot) ? IDR_MENU_ROOT : IDR_MENU_FOLDER;
    else if (record->kind & kNavHost)
        menuId = IDR_MENU_HOST;
    else if (record->kind & kNavSubsystem)
        menuId = IDR_MENU_SUBSYSTEM;
    CMenu menu;
    if (!menu.LoadMenu(menuId))
        return;
    // The popup sends its commands to its owner, so the loop climbs to the first window that is
    // not a child. If the chain of parents ends before that, the last window reached is used.
    CWnd* owner = this;
    for (CWnd* w = this; w; w = w->GetParent()) {
        owner = w;
        if (!(w->GetStyle() & WS_CHILD))
            break;
    }
    if (CMenu* popup = menu.GetSubMenu(0))
        popup->TrackPopupMenu(TPM_LEFTALIGN | TPM_RIGHTBUTTON, point.x, point.y, owner);
}

BOOL CNavdeskView::PreTranslateMessage(MSG* msg)
{
    if (msg && msg->message == WM_KEYDOWN && (msg->wParam == VK_RETURN || msg->wParam == VK_ESCAPE)) {
        // While a label is being edited, Enter and Escape go straight to its edit control. The
        // form's dialog key handling would otherwise take them for the default and cancel buttons.
        if (CEdit* edit = m_tree.GetEditControl()) {
            edit->SendMessage(WM_KEYDOWN, msg->wParam, msg->lParam);
            return TRUE;
        }
    }
    return CFormView::PreTranslateMessage(msg);
}

void CNavdeskView::SetInsertFolder(const std::string& folderName)
{
    m_strInsertFolder = folderName;
    if (m_bAddSystemCreated)
        m_addSystem.SetInsertFolder(folderName);
}

void CNavdeskView::OnAddSystem()
{
    // The flag, not the window handle, tells whether the dialog is in use; AddSystemClosed clears
    // it. A window left from earlier use is destroyed before Create runs again, with the selected
    // folder's name or an empty one when there is no folder. If Create fails the flag stays FALSE
    // and the next command tries again.
    if (!m_bAddSystemCreated) {
        if (m_addSystem.m_hWnd)
            m_addSystem.DestroyWindow();
        HTREEITEM folder = m_tree.SelectedFolder();
        m_strInsertFolder = folder ? m_tree.GetItemText(folder).str() : std::string();
        if (!m_addSystem.Create(this, this, m_strInsertFolder)) {
            AfxMessageBox("Add System Failure");
            return;
        }
        m_addSystem.ShowWindow(SW_SHOW);
        m_bAddSystemCreated = TRUE;
        return;
    }
    m_addSystem.ShowWindow(SW_SHOW);
}

void CNavdeskView::OnMultipleWindows()
{
    m_tree.m_lastOpened = nullptr;
    m_tree.m_nWindowOpt = 1;
    WriteWindowMode();
}

void CNavdeskView::OnSingleWindow()
{
    // Cancelling the question returns before anything changes, so the mode, the registry value and
    // the open applets all stay as they were.
    const int open = m_tree.OpenAppletCount();
    if (open > 0) {
        CString question;
        question.Format("Changing the window mode to single window will close all (%d) open applets.\n\nDo you want to "
                        "continue?",
                        open);
        if (MessageBox(question, "Change Window Mode", MB_OKCANCEL | MB_ICONQUESTION) != IDOK)
            return;
        m_tree.CloseAllApplets(TVI_ROOT, nullptr);
    }
    m_tree.m_nWindowOpt = 0;
    m_tree.m_lastOpened = nullptr;
    WriteWindowMode();
}

void CNavdeskView::OnToggleTree()
{
    // The pane keeps the height it had when it was last seen: the size the
    // hidden view was given meanwhile (as the frame shrank to its bars) is
    // not taken for it as it shows again.
    if (m_bTreeVisible) {
        // The flag is cleared before the view is hidden and set only after it is shown, so an
        // OnSize during either call sees FALSE and leaves the pane height alone.
        m_bTreeVisible = FALSE;
        ShowWindow(SW_HIDE);
    } else {
        ShowWindow(SW_SHOW);
        m_bTreeVisible = TRUE;
    }
    if (auto* frame = dynamic_cast<CMainFrame*>(GetParentFrame()))
        frame->LayOutPanes(m_bTreeVisible, m_bToolbarVisible);
}

void CNavdeskView::OnToggleToolbar()
{
    m_bToolbarVisible = !m_bToolbarVisible;
    if (auto* frame = dynamic_cast<CMainFrame*>(GetParentFrame())) {
        // The pane keeps its height: the room the bar gives up or takes while
        // the frame lays itself out is the window's, not the tree's.
        CRect client;
        frame->GetClientRect(&client);
        // The flag has already been flipped, so its negation is the bar state the frame still has.
        // With a client height of 400 and bars taking 60, the pane is 340. It is measured before
        // ShowControlBar and set again afterwards, since sizes sent in between may alter it.
        const int pane = std::max(0, static_cast<int>(client.Height()) - frame->ClientHeight(FALSE, !m_bToolbarVisible));
        frame->ShowControlBar(&frame->ToolBar(), m_bToolbarVisible, FALSE);
        if (m_bTreeVisible)
            frame->SetNavPaneHeight(pane);
        frame->LayOutPanes(m_bTreeVisible, m_bToolbarVisible);
    }
}

void CNavdeskView::OnCancelEditCntr()
{
    // Applets run in their servers' own windows: none is ever active in place here.
}

namespace {

// The insert-object dialog: the ProgIds that name a class with a local server.
class CInsertObjectDlg : public CDialog {
public:
    CInsertObjectDlg(std::vector<std::string> progIds, CWnd* parent)
        : CDialog(IDD_INSERT_OBJECT, parent), m_progIds(std::move(progIds))
    {
    }
    BOOL OnInitDialog() override
    {
        CDialog::OnInitDialog();
        if (auto* list = dynamic_cast<CListBox*>(GetDlgItem(IDC_INSERT_CLASSES))) {
            for (const std::string& id : m_progIds)
                list->AddString(id.c_str());
            list->SetCurSel(0);
        }
        return TRUE;
    }
    void OnOK() override
    {
        if (auto* list = dynamic_cast<CListBox*>(GetDlgItem(IDC_INSERT_CLASSES))) {
            CString text;
            // The text is read from the box, not from m_progIds by index, so the result holds even
            // if the box orders its entries differently. With no selection m_chosen stays empty,
            // which OnInsertObject treats like a cancel.
            if (list->GetCurSel() >= 0 && list->GetText(list->GetCurSel(), text) > 0)
                m_chosen = text.str();
        }
        CDialog::OnOK();
    }
    const std::string& Chosen() const { return m_chosen; }

private:
    std::vector<std::string> m_progIds;
    std::string m_chosen;
};

// HKCR keys with a "CLSID" whose class has a "LocalServer32".
std::vector<std::string> LocalServerProgIds()
{
    std::vector<std::string> progIds;
    char name[256];
    for (DWORD i = 0; RegEnumKeyA(HKEY_CLASSES_ROOT, i, name, sizeof name) == ERROR_SUCCESS; ++i) {
        if (std::string(name) == "CLSID")
            continue;
        const auto clsid = hd::registry::ReadString(HKEY_CLASSES_ROOT, std::string(name) + "\\CLSID", "");
        if (!clsid)
            continue;
        HKEY server = nullptr;
        // For a ProgId whose class id is {X}, this tries the key CLSID\{X}\LocalServer32. Being
        // able to open it for reading is enough; its content is not looked at.
        if (RegOpenKeyExA(HKEY_CLASSES_ROOT, ("CLSID\\" + *clsid + "\\LocalServer32").c_str(), 0, KEY_READ,
                          &server) == ERROR_SUCCESS) {
            RegCloseKey(server);
            progIds.emplace_back(name);
        }
    }
    return progIds;
}

} // namespace

void CNavdeskView::OnInsertObject()
{
    CString failed;
    if (!failed.LoadString(IDS_FAILED_TO_CREATE))
        failed = "Failed to create object.";
    CInsertObjectDlg dialog(LocalServerProgIds(), this);
    if (dialog.DoModal() != IDOK || dialog.Chosen().empty())
        return;
    // The unique_ptr owns the item until the object has been created. On either failure below it
    // frees the item, and the one from an earlier insert stays active.
    auto item = std::make_unique<CNavdeskCntrItem>(GetDocument());
    CLSID clsid;
    if (FAILED(CLSIDFromProgID(dialog.Chosen().c_str(), &clsid)) || FAILED(item->CreateNewItem(clsid))) {
        AfxMessageBox(failed);
        return;
    }
    item->DoVerb(OLEIVERB_SHOW);
    // Ownership passes to m_pActiveItem, and the item it replaces goes through
    // DeleteContainerItem. OnDestroy does the same for the last one.
    if (CNavdeskCntrItem* previous = std::exchange(m_pActiveItem, item.release()))
        DeleteContainerItem(previous);
    if (CDocument* doc = CFormView::GetDocument())
        doc->UpdateAllViews(nullptr);
}

} // namespace qelm

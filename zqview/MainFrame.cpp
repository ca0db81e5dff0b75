/*
 * Builds the host's main window and carries commands between its menus and the page open in the
 * active view. A menu or toolbar command is looked up in the frame's own table, which gives the
 * code to send to the page; the update pass asks the page for each command's state and may change
 * that code. Calls into the page are made under one process-wide lock. The frame holds its
 * document as a plain pointer that it clears on destruction, and takes a counted reference only
 * when the document has to outlive the window.
 */
#include "zqview/MainFrame.h"

#include "zqview/PageCommandState.h"
#include "zqview/Resource.h"
#include "zqview/ZqviewDoc.h"
#include "zqview/ZqviewView.h"

#include <cstdio>

namespace zqview {

namespace {

std::recursive_mutex& PageMutex()
{
    // One mutex for the whole process, made on first use. It is recursive because a page call can
    // lead back into the frame on the same thread, which would otherwise block on itself.
    static std::recursive_mutex mutex;
    return mutex;
}

// The starting values only: each frame copies them and changes its copy. Entries are found by id,
// so their order carries no meaning.
constexpr std::array<PageCommand, 18> kCommands = {{
    {ID_PAGE_LEGEND, 9028}, {ID_PAGE_MAKE_GOOD, 9302}, {ID_PAGE_REBUILD_BAD_BLOCKS, 9033},
    {ID_PAGE_WRITE_BACK_BAD_BLOCKS, 9034}, {ID_PAGE_PROPERTIES, 9037}, {ID_PAGE_ADD_VIRTUAL_DISK, 9118},
    {ID_PAGE_INITIALIZE, 9132}, {ID_PAGE_PARITY_WITH_REPAIR, 9133}, {ID_PAGE_PARITY_WITHOUT_REPAIR, 9134},
    {ID_PAGE_MAKE_AVAILABLE, 9301}, {ID_PAGE_MAKE_SPARE, 9303}, {ID_PAGE_START_RECONSTRUCT, 9304},
    {ID_PAGE_MAKE_FAILED, 9305}, {ID_PAGE_PRINT, 9310}, {ID_PAGE_VIEW_ONLY, 9030}, {ID_PAGE_MAKE_CHANGES, 9031},
    {ID_PAGE_CLEAR, 9312}, {ID_PAGE_SAVE, 9313},
}};

// The folder part of a path: the text before its last '/' (empty without one).
std::string FolderOf(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

} // namespace

PageCallLock::PageCallLock() : m_lock(PageMutex()) {}
PageCallLock::~PageCallLock() = default;

const std::array<PageCommand, 18>& InitialPageCommands() { return kCommands; }

std::string AboutText()
{
    CString format;
    // The format must hold exactly one %s, for the version; the fallback stands in when the string
    // is missing or empty.
    if (!format.LoadString(IDS_ABOUT_VERSION) || format.IsEmpty())
        format = "Strovix ZQ410 Applet %s";
    char text[256];
    std::snprintf(text, sizeof text, format.str().c_str(), kAppletVersion);
    return text;
}

std::string HelpFilePath(const std::string& programPath)
{
    // The program's folder, then its parent: the help file sits beside the
    // folder that holds the program.
    const std::string parent = FolderOf(FolderOf(programPath));
    // "/opt/zq/bin/zqview" gives "/opt/zq/zqlink.HLP". With fewer than two folder levels, as in
    // "bin/zqview", the parent is empty and the bare file name is returned.
    return (parent.empty() ? std::string() : parent + "/") + "zqlink.HLP";
}

std::string GlossaryPath(const std::string& helpFilePath)
{
    const std::string folder = FolderOf(helpFilePath);
    return (folder.empty() ? std::string() : folder + "/") + "helmgloss.hlp";
}

// ---------------------------------------------------------------- About box

CAboutDlg::CAboutDlg(CWnd* parent) : CDialog(IDD_ABOUTBOX, parent) {}

BOOL CAboutDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    SetDlgItemText(IDC_ABOUT_TEXT, AboutText().c_str());
    return TRUE;
}

// ---------------------------------------------------------------- status bar

LRESULT CZQStatusbar::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_RBUTTONDOWN) {
        // The casts to short keep the sign of the coordinates, which may be negative.
        const CPoint point(static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam)));
        for (int i = 0; i < GetCount(); ++i) {
            CRect item;
            GetItemRect(i, &item);
            if (item.PtInRect(point)) {
                // The pane's own id serves as its help context. A click that hits a pane ends
                // here; one beside the panes goes on to the base class.
                if (CWinApp* app = AfxGetApp())
                    app->WinHelp(GetItemID(i), HELP_CONTEXTPOPUP);
                return 0;
            }
        }
    }
    return CStatusBar::WindowProc(message, wParam, lParam);
}

// ---------------------------------------------------------------- frame

CMainFrame::CMainFrame() : m_commands(kCommands)
{
    for (const PageCommand& c : kCommands) {
        // The id is copied into the handler, since c is only a loop reference. The code is left
        // out on purpose of the lookup's timing: OnPageCommand reads it from m_commands at each
        // click, so a code changed by the page takes effect.
        MapCommand(c.id, [this, id = c.id] { OnPageCommand(id); });
        MapUpdateCommandUI(c.id, [this](CCmdUI* ui) { OnUpdatePageCommand(ui); });
    }
    MapCommand(ID_APP_ABOUT, [this] { ShowAbout(); });
    // Posted, so the window closes after this command handler has returned.
    MapCommand(ID_APP_EXIT, [this] { PostMessage(WM_CLOSE); });
    MapCommand(ID_FILE_NEW, [this] {
        // The document pointer is null once OnDestroy has run.
        if (m_doc)
            m_doc->ConnectToSystem();
    });
    MapCommand(ID_VIEW_TOOLBAR, [this] { ShowControlBar(&m_wndToolBar, !m_wndToolBar.IsWindowVisible(), FALSE); });
    MapUpdateCommandUI(ID_VIEW_TOOLBAR, [this](CCmdUI* ui) { ui->SetCheck(m_wndToolBar.IsWindowVisible() ? 1 : 0); });
    MapCommand(ID_VIEW_STATUS_BAR,
               [this] { ShowControlBar(&m_wndStatusBar, !m_wndStatusBar.IsWindowVisible(), FALSE); });
    MapUpdateCommandUI(ID_VIEW_STATUS_BAR,
                       [this](CCmdUI* ui) { ui->SetCheck(m_wndStatusBar.IsWindowVisible() ? 1 : 0); });
    MapCommand(ID_HELP_FINDER, [] {
        if (CWinApp* app = AfxGetApp())
            app->WinHelp(0, HELP_FINDER);
    });
    MapCommand(ID_HELP_GLOSSARY, [this] {
        CWinApp* app = AfxGetApp();
        const std::string help = app && app->m_pszHelpFilePath ? app->m_pszHelpFilePath : "zqlink.HLP";
        ::WinHelpA(m_hWnd, GlossaryPath(help).c_str(), HELP_FORCEFILE, 0);
    });
    MapMessage(WM_SET_STATUS_TEXT, [this](WPARAM, LPARAM text) -> LRESULT {
        // The LPARAM carries a pointer, so the sender's text must stay valid until the message has
        // been handled. Pane 0 is the separator pane at the head of the indicators in OnCreate.
        if (m_wndStatusBar.m_hWnd && text)
            m_wndStatusBar.SetPaneText(0, reinterpret_cast<const char*>(text));
        return 0;
    });
}

CMainFrame::~CMainFrame() = default;

BOOL CMainFrame::PreCreateWindow(CREATESTRUCT& cs)
{
    const int screenX = GetSystemMetrics(SM_CXSCREEN);
    const int screenY = GetSystemMetrics(SM_CYSCREEN);
    // A screen size of 0 counts as unknown and leaves the full size. On a 1024 x 768 screen the
    // frame stays 640 x 480 and is centred at (192, 144).
    cs.cx = screenX > 0 && screenX < kFrameWidth ? screenX : kFrameWidth;
    cs.cy = screenY > 0 && screenY < kFrameHeight ? screenY : kFrameHeight;
    cs.x = screenX > cs.cx ? (screenX - cs.cx) / 2 : 0;
    cs.y = screenY > cs.cy ? (screenY - cs.cy) / 2 : 0;
    // A storage window already open (of another subsystem, in its own
    // process) keeps its place: this one opens below and to the right of it,
    // back at the top left when that would leave the screen.
    RECT prior;
    // This window does not exist yet, so the search cannot find it. A window at (192, 144) puts
    // this one at (216, 168). Each axis is judged alone: on a screen 800 wide, a left edge of 174
    // would end at 814, so x returns to 0 while y keeps its step.
    if (HWND open = ::FindWindowA(kMainWindowClass, nullptr); open && ::GetWindowRect(open, &prior)) {
        const int step = kCascadeStep;
        cs.x = prior.left + step;
        cs.y = prior.top + step;
        if (screenX > 0 && cs.x + cs.cx > screenX)
            cs.x = 0;
        if (screenY > 0 && cs.y + cs.cy > screenY)
            cs.y = 0;
    }
    cs.lpszClass = kMainWindowClass;
    return CFrameWnd::PreCreateWindow(cs);
}

int CMainFrame::OnCreate(LPCREATESTRUCT cs)
{
    // Returning -1 from here makes the creation of the window fail.
    if (CFrameWnd::OnCreate(cs) == -1)
        return -1;
    static const UINT indicators[] = {ID_SEPARATOR, ID_INDICATOR_CAPS, ID_INDICATOR_NUM, ID_INDICATOR_SCRL};
    if (!m_wndToolBar.CreateEx(this, TBSTYLE_FLAT,
                               WS_CHILD | WS_VISIBLE | CBRS_TOP | CBRS_TOOLTIPS | CBRS_FLYBY | CBRS_SIZE_DYNAMIC) ||
        !m_wndToolBar.LoadToolBar(IDR_MAINFRAME))
        return -1;
    if (!m_wndStatusBar.Create(this) || !m_wndStatusBar.SetIndicators(indicators, 4))
        return -1;
    return 0;
}

void CMainFrame::OnDestroy()
{
    // The pointer is cleared before the call, so the document is told once and commands arriving
    // meanwhile find no document.
    if (CZqviewDoc* doc = std::exchange(m_doc, nullptr))
        doc->OnFrameDestroyed();
    CFrameWnd::OnDestroy();
}

void CMainFrame::KeepDocumentUntilGone(CZqviewDoc* doc)
{
    // The first document is kept and later calls are ignored, so the one AddRef matches the one
    // Release in PostNcDestroy.
    if (!doc || m_kept)
        return;
    doc->AddRef();
    m_kept = doc;
}

void CMainFrame::PostNcDestroy()
{
    // Moved to a local because the base call deletes this object, after which no member may be
    // touched. Releasing last keeps the document alive while the frame goes.
    CZqviewDoc* kept = std::exchange(m_kept, nullptr);
    CFrameWnd::PostNcDestroy(); // deletes the frame
    if (kept)
        kept->Release();
}

LRESULT CMainFrame::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_INITMENUPOPUP) {
        // The base class goes first because its handling runs the update handlers for the menu's
        // items; the bar is redrawn after that.
        const LRESULT result = CFrameWnd::WindowProc(message, wParam, lParam);
        DrawMenuBar();
        return result;
    }
    return CFrameWnd::WindowProc(message, wParam, lParam);
}

IAppletPage* CMainFrame::OpenPage() const
{
    // Gives null when there is no active view, or when it is of another type.
    auto* view = dynamic_cast<CZqviewView*>(GetActiveView());
    return view ? view->Page() : nullptr;
}

LONG CMainFrame::PageCodeOf(UINT id) const
{
    for (const PageCommand& c : m_commands)
        if (c.id == id)
            return c.code;
    return 0;
}

void CMainFrame::OnPageCommand(UINT id)
{
    IAppletPage* page = OpenPage();
    const LONG code = PageCodeOf(id);
    if (!page || code <= 0)
        return;
    PageCallLock lock;
    page->ExecuteCommand(static_cast<DWORD>(code));
}

void CMainFrame::OnUpdatePageCommand(CCmdUI* ui)
{
    IAppletPage* page = OpenPage();
    // A pointer into the table and not a copy, so that a new code can be written back below.
    PageCommand* entry = nullptr;
    for (PageCommand& c : m_commands)
        if (c.id == ui->m_nID)
            entry = &c;
    if (!page || !entry) {
        ui->Enable(FALSE);
        return;
    }
    PageCommandState answer;
    {
        // The lock covers only the question to the page; the menu item is changed after its
        // release.
        PageCallLock lock;
        answer = AskCommandState(page, static_cast<DWORD>(entry->code));
    }
    if (!answer.text.empty())
        ui->SetText(answer.text.c_str());
    // From here on the item sends the new code and asks for its state by it: an entry at 9030 that
    // is answered with 9031 sends 9031 at the next click. Zero or less keeps the old code.
    if (answer.newCode > 0)
        entry->code = answer.newCode;
    // An item without a check mark loses the one it had: the Security items
    // take it in turn.
    switch (answer.state) {
    case 0:
    case 2:
        ui->Enable(FALSE);
        ui->SetCheck(0);
        break;
    case 1:
        ui->Enable(TRUE);
        ui->SetCheck(0);
        break;
    case 3:
        ui->Enable(TRUE);
        ui->SetCheck(1);
        break;
    case 4:
        ui->Enable(FALSE);
        ui->SetCheck(1);
        break;
    // Any other state leaves the enabling and the check mark as they were, though a new text or
    // code has already been taken.
    default: break;
    }
}

void CMainFrame::ShowAbout()
{
    // Held until the box closes, so page calls from other threads wait that long, while those on
    // this thread still pass because the mutex is recursive.
    PageCallLock lock;
    CAboutDlg about(this);
    about.DoModal();
}

} // namespace zqview

/*
 * Starts and ends the console, in one of two ways chosen by the command line. A start for
 * automation makes a hidden document, registers the class factories and leaves the program's
 * lifetime to the client. An ordinary start builds document, frame and view through the template,
 * then fills the Tools menu, starts the listener and passes the command line's connection requests
 * to the navigation tree. The order in InitInstance matters, since the later steps need the main
 * window and its tree. ExitInstance undoes the registrations and lets the documents' OLE state go.
 */
#include "qelm/NavdeskApp.h"

#include "qelm/comm/AgentConnection.h"

#include "qelm/AboutDlg.h"
#include "qelm/ConnectArgs.h"
#include "qelm/DefaultRegistration.h"
#include "qelm/MainFrame.h"
#include "qelm/NavdeskDoc.h"
#include "qelm/NavdeskView.h"
#include "qelm/Resource.h"
#include "qelm/SplashWnd.h"

#include "platform/net/Winsock.h"
#include "platform/ole/OleServer.h"

#include <cstdio>
#include <memory>
#include <string>

namespace qelm {

namespace {

// The document of a console started for automation alone.
CNavdeskDoc* g_hiddenDocument = nullptr;

IUnknown* CreateConsoleObject()
{
    // Set only in a start for automation, so with an ordinary start the factory yields null.
    // GetIDispatch adds no reference, hence the AddRef for the caller.
    CNavdeskDoc* doc = g_hiddenDocument;
    if (!doc)
        return nullptr;
    IDispatch* dispatch = doc->GetIDispatch();
    dispatch->AddRef();
    return dispatch;
}

COleObjectFactory& ConsoleFactory()
{
    static COleObjectFactory factory(CLSID_NavdeskDoc, CreateConsoleObject, FALSE, kConsoleProgId, kConsoleTypeName);
    return factory;
}

} // namespace

void RegisterConsoleClass() { ConsoleFactory().UpdateRegistry(kConsoleProgId); }

CNavdeskApp::CNavdeskApp() : CWinApp("qelm")
{
    m_pszHelpFilePath = "helmdeck.hlp";
    MapCommand(ID_APP_ABOUT, [this] { OnAppAbout(); });
    // The menu text is fetched at each update of the item, not fixed when the menu is loaded.
    MapUpdateCommandUI(ID_APP_ABOUT, [](CCmdUI* ui) { ui->SetText(AboutMenuText()); });
    MapCommandRange(ID_TOOL_FIRST, ID_TOOL_LAST, [this](UINT id) { RunToolCommand(id); });
    MapCommand(ID_FILE_NEW, [this] { OnFileNew(); });
    MapCommand(ID_FILE_OPEN, [this] { OnFileOpen(); });
    // The frame and the view answer these first; the application has nothing to add.
    MapCommand(ID_HELP_INDEX, [] {});
    MapCommand(ID_HELP_GLOSSARY, [] {});
}

BOOL CNavdeskApp::ActivatePriorInstance()
{
    // Searches by window class alone, so the title may be anything. The class name must stay the
    // one RegisterMainWindowClass uses.
    HWND prior = FindWindowA(kMainWindowClass, nullptr);
    if (!prior)
        return TRUE;
    if (IsIconic(prior))
        ShowWindow(prior, SW_RESTORE);
    // If the other console has a dialog open, the dialog comes forward and not the disabled frame
    // behind it.
    SetForegroundWindow(GetLastActivePopup(prior));
    return FALSE;
}

BOOL CNavdeskApp::RegisterMainWindowClass()
{
    WNDCLASSA wc;
    wc.style = CS_VREDRAW | CS_HREDRAW | CS_DBLCLKS;
    wc.lpfnWndProc = DefWindowProcA;
    wc.hInstance = AfxGetInstanceHandle();
    wc.hIcon = ::LoadIconA(AfxGetResourceHandle(), MAKEINTRESOURCE(IDR_MAINFRAME));
    wc.hCursor = ::LoadCursorA(nullptr, IDC_ARROW);
    // Win32 takes a system colour in place of a brush when 1 is added to its index: COLOR_WINDOW
    // is 5, so the value is 6.
    wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<std::intptr_t>(COLOR_WINDOW + 1));
    wc.lpszClassName = kMainWindowClass;
    return RegisterClassA(&wc) != 0;
}

void InstallAgentNotices()
{
    comm::CAgentConnection::SetNoticeHook(
        [](const std::string& text) { AfxMessageBox(text.c_str(), MB_OK | MB_ICONEXCLAMATION); });
}

BOOL CNavdeskApp::InitInstance()
{
    // Comes first because the class icon and the message texts below are loaded from the current
    // resource module.
    RegisterQelmResources();

    CCommandLineInfo info;
    ParseCommandLine(info);
    CSplashWnd::EnableSplashScreen(info.m_bShowSplash);

    if (!ActivatePriorInstance())
        return FALSE;

    if (!RegisterMainWindowClass())
        return FALSE;
    // Set only after success, so ExitInstance unregisters no class that this run did not register.
    m_classRegistered = TRUE;

    WSADATA data;
    if (WSAStartup(0x0101, &data) != 0) {
        AfxMessageBox(IDS_SOCKETS_INIT_FAILED);
        return FALSE;
    }
    InstallAgentNotices();

    Enable3dControls();
    SetRegistryKey("Local AppWizard-Generated Applications");
    LoadStdProfileSettings(0);

    AddDocTemplate(new CSingleDocTemplate(
        IDR_MAINFRAME, [] { return new CNavdeskDoc; }, [] { return new CMainFrame; },
        [] { return new CNavdeskView; }));

    CCommandLineInfo shell;
    ParseCommandLine(shell);
    // Called for its effect: the first call constructs the static factory, which must exist before
    // RegisterAll.
    ConsoleFactory();
    if (shell.m_bRunEmbedded || shell.m_bRunAutomated) {
        // A hidden document serves the client that started the console; the
        // console ends when the client lets it go.
        auto* doc = new CNavdeskDoc;
        doc->RegisterRunning();
        // Set before the factories are registered, because a client may ask for the object from
        // then on and CreateConsoleObject reads this pointer.
        g_hiddenDocument = doc;
        if (!COleObjectFactory::RegisterAll())
            return FALSE;
        // Gives up the document's lock on the application only once the factories are registered.
        // No frame, menu or listener is made on this path.
        doc->LeaveLifetimeToClients();
        return TRUE;
    }
    RegisterConsoleClass();
    for (const std::string& line : RegisterDefaults())
        std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    // Replaces whatever command the parse chose, so an ordinary start begins with a new document.
    shell.m_nShellCommand = CCommandLineInfo::FileNew;
    if (!ProcessShellCommand(shell))
        return FALSE;

    m_pMainWnd->ShowWindow(SW_SHOW);
    m_pMainWnd->UpdateWindow();
    if (CMenu* menu = m_pMainWnd->GetMenu()) {
        // Menu positions count from 0, so this is the sixth menu of the bar. The bar is redrawn
        // because the window is already visible.
        m_toolsMenu.BuildToolsMenu(menu->GetSubMenu(5));
        m_pMainWnd->DrawMenuBar();
    }

    m_listener.Start(m_pMainWnd->m_hWnd);
    ParseConnectArgs();
    return TRUE;
}

int CNavdeskApp::ExitInstance()
{
    // The pointer is cleared before the delete, so CreateConsoleObject cannot hand out a document
    // that is being destroyed. In an ordinary start it is null and the delete does nothing.
    delete std::exchange(g_hiddenDocument, nullptr);
    CNavdeskDoc::ReleaseOleAll();
    if (m_classRegistered) {
        UnregisterClassA(kMainWindowClass, AfxGetInstanceHandle());
        m_classRegistered = FALSE;
    }
    m_listener.Stop();
    WSACleanup();
    return CWinApp::ExitInstance();
}

BOOL CNavdeskApp::PreTranslateMessage(MSG* msg)
{
    if (CSplashWnd::PreTranslateAppMessage(msg))
        return TRUE;
    return CWinApp::PreTranslateMessage(msg);
}

void CNavdeskApp::WinHelp(DWORD_PTR data, UINT command)
{
    ::WinHelpA(m_pMainWnd ? m_pMainWnd->m_hWnd : nullptr, "helmdeck.hlp", command, data);
}

void CNavdeskApp::ParseConnectArgs()
{
    auto* frame = dynamic_cast<CMainFrame*>(m_pMainWnd);
    CNavTree* tree = frame ? frame->GetNavTree() : nullptr;
    if (!tree)
        return;
    // The hosts' names are looked up off the window's thread; the requests
    // of the names found then ask their hosts as a connect of the pipe does.
    const std::string commandLine = m_lpCmdLine ? m_lpCmdLine : "";
    // This first parse accepts every host name without a lookup. It only tells whether there are
    // requests and supplies a label for the status bar.
    const auto named = ParseConnectRequests(commandLine, [](const std::string&) { return true; });
    if (named.empty())
        return;
    // Address 0 marks no host item, as the addresses are not known yet. The worker parses the line
    // again with real lookups, and the requests it finds are handed to the tree on the window's
    // thread.
    tree->AskHost(0, named.front().host, nullptr, [tree, commandLine](const std::atomic<bool>&) {
        std::vector<ConnectRequest> requests = ParseConnectRequests(commandLine);
        return std::function<void()>([tree, requests = std::move(requests)] {
            for (const ConnectRequest& r : requests)
                tree->OnConnectRequest(r.host, r.subsystem);
        });
    });
}

void CNavdeskApp::RunToolCommand(UINT id)
{
    // An unknown ID and a tool that fails to start are reported in separate messages; neither is
    // returned to the caller.
    const ToolEntry* tool = m_toolsMenu.FindByCommand(id);
    CString text;
    if (!tool) {
        text.Format("No tool defined for the menu item with comand ID %d.", static_cast<int>(id));
        ::MessageBoxA(m_pMainWnd ? m_pMainWnd->m_hWnd : nullptr, text, "Finding Tool", MB_ICONEXCLAMATION);
        return;
    }
    if (!tool->Run()) {
        text.Format("Cannot launch tool \"%s\" using file path %s.", tool->itemName.c_str(), tool->toolPath.c_str());
        ::MessageBoxA(m_pMainWnd ? m_pMainWnd->m_hWnd : nullptr, text, "Launching Tool", MB_ICONEXCLAMATION);
    }
}

void CNavdeskApp::OnAppAbout()
{
    CAboutDlg about(m_pMainWnd);
    about.DoModal();
}

} // namespace qelm

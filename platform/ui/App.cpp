// The application: start-up, the message loop, the command line and the profile.
#include "platform/ui/UiInternal.h"
#include "platform/registry/Profile.h"

#include <QApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <cstdlib>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <strings.h>
#include <unistd.h>

using namespace hd::ui::detail;

namespace {

// Set by the constructor of a Program-kind application and cleared by its destructor; null outside
// that span.
CWinApp* g_app = nullptr;

} // namespace

void CCommandLineInfo::ParseParam(LPCSTR param, BOOL flag, BOOL)
{
    if (!param)
        return;
    if (flag) {
        if (::strcasecmp(param, "Embedding") == 0) {
            m_bRunEmbedded = TRUE;
            m_bShowSplash = FALSE;
        } else if (::strcasecmp(param, "Automation") == 0) {
            m_bRunAutomated = TRUE;
            m_bShowSplash = FALSE;
        } else if (::strcasecmp(param, "nologo") == 0) {
            m_bShowSplash = FALSE;
        }
        return;
    }
    if (m_strFileName.IsEmpty()) {
        m_strFileName = param;
        if (m_nShellCommand == FileNew)
            m_nShellCommand = FileOpen;
    }
}

CWinApp::CWinApp(LPCSTR appName, Kind kind)
{
    if (kind == Kind::Program)
        g_app = this;
    if (appName) {
        m_appName = appName;
        // Points into m_appName's own buffer, so it must be set again whenever that string
        // changes.
        m_pszAppName = m_appName.c_str();
    }
    // Exit sends WM_CLOSE instead of destroying the window, so the main window's own close
    // handling runs.
    MapCommand(ID_APP_EXIT, [this] {
        if (m_pMainWnd)
            m_pMainWnd->SendMessage(WM_CLOSE);
    });
}

CWinApp::~CWinApp()
{
    if (g_app == this)
        g_app = nullptr;
}

BOOL CWinApp::InitInstance() { return TRUE; }

int CWinApp::ExitInstance() { return 0; }

namespace {

// Carries stop signals from the handler to the event loop: index 0 is read, index 1 written. Both
// stay -1 until TakeStopSignals makes the pipe.
int g_stopPipe[2] = {-1, -1};

// Runs in signal context, where only async-signal-safe calls such as write are allowed, so the
// real work waits for the event loop. errno is restored because the interrupted code may be about
// to read it.
void OnStopSignal(int)
{
    const int saved = errno;
    const char c = 1;
    (void)!::write(g_stopPipe[1], &c, 1);
    errno = saved;
}

// SIGTERM and SIGINT end the program as closing its main window does: the
// main window is destroyed and the message loop ends, so ExitInstance runs.
// They are taken from before InitInstance on: one that comes while the
// program is still starting ends it as soon as its message loop runs, so
// that what the start published (its window class) is withdrawn again.
bool TakeStopSignals()
{
    // AfxWinMain calls this first and WatchStopSignals again later; the second call finds the pipe
    // and changes nothing.
    if (g_stopPipe[0] >= 0)
        return true;
    // Non-blocking, so the handler can't hang on a full pipe and the reader's drain loop ends when
    // the pipe is empty. Close-on-exec keeps the pipe out of programs started from here.
    if (::pipe2(g_stopPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    // System calls interrupted by the signal resume where possible instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGTERM, SIGINT}) {
        // A signal the program was started to ignore (nohup, background jobs) stays ignored.
        struct sigaction old {};
        if (::sigaction(signal, nullptr, &old) == 0 && old.sa_handler != SIG_IGN)
            ::sigaction(signal, &action, nullptr);
    }
    return true;
}

// A byte written before the notifier exists stays in the pipe and fires it once the loop runs.
// Returns null when the pipe can't be made. The caller must keep the notifier alive as long as
// signals are to be watched.
std::unique_ptr<QSocketNotifier> WatchStopSignals(CWinApp* app)
{
    if (!TakeStopSignals())
        return nullptr;
    auto notifier = std::make_unique<QSocketNotifier>(g_stopPipe[0], QSocketNotifier::Read);
    QObject::connect(notifier.get(), &QSocketNotifier::activated, notifier.get(), [app] {
        char buffer[16];
        // Empties the pipe so that several signals cause one stop; leftover bytes would activate
        // the notifier again.
        while (::read(g_stopPipe[0], buffer, sizeof buffer) > 0) {
        }
        // Calls DestroyWindow directly, not through WM_CLOSE as ID_APP_EXIT does. Without a live
        // main window, the loop itself is told to end.
        if (app->m_pMainWnd && app->m_pMainWnd->m_hWnd)
            app->m_pMainWnd->DestroyWindow();
        else
            QCoreApplication::exit(0);
    });
    return notifier;
}

} // namespace

int CWinApp::Run()
{
    const std::unique_ptr<QSocketNotifier> stop = WatchStopSignals(this);
    QTimer idle;
    QObject::connect(&idle, &QTimer::timeout, &idle, [this] { OnIdle(0); });
    // Idle work runs on a timer, about four times a second, whether or not input arrives.
    idle.start(250);
    const int code = QApplication::exec();
    idle.stop();
    // Delivers events still queued when the loop ended, before ExitInstance tears things down.
    hd::ui::ProcessEvents();
    const int exit = ExitInstance();
    // A non-zero loop code wins over ExitInstance's: 2 and 3 give 2, while 0 and 3 give 3.
    return code ? code : exit;
}

BOOL CWinApp::PreTranslateMessage(MSG* msg)
{
    // Offers the message to the target window first, then to each parent in turn; the first to
    // return TRUE consumes it.
    for (CWnd* w = CWnd::FromHandle(msg->hwnd); w; w = w->GetParent()) {
        if (w->PreTranslateMessage(msg))
            return TRUE;
    }
    if (m_pMainWnd && m_pMainWnd->m_hWnd && CWnd::FromHandle(msg->hwnd) &&
        CWnd::FromHandle(msg->hwnd)->GetTopLevelParent() != m_pMainWnd)
        return FALSE;
    return FALSE;
}

BOOL CWinApp::OnIdle(long)
{
    // The cast gives null for a missing main window or one that isn't a frame, so such programs
    // skip the update.
    if (auto* frame = dynamic_cast<CFrameWnd*>(m_pMainWnd); frame && frame->m_hWnd)
        frame->UpdateControlBars();
    return FALSE;
}

void CWinApp::WinHelp(DWORD_PTR data, UINT command)
{
    ::WinHelpA(m_pMainWnd ? m_pMainWnd->m_hWnd : nullptr, m_pszHelpFilePath ? m_pszHelpFilePath : "", command, data);
}

void CWinApp::ParseCommandLine(CCommandLineInfo& info)
{
    for (std::size_t i = 0; i < m_args.size(); ++i) {
        const std::string& arg = m_args[i];
        const bool last = i + 1 == m_args.size();
        // The size test makes a lone "-" a plain parameter, not a flag with an empty name.
        if (arg.size() > 1 && (arg[0] == '-' || arg[0] == '/'))
            info.ParseParam(arg.c_str() + 1, TRUE, last);
        else
            info.ParseParam(arg.c_str(), FALSE, last);
    }
}

BOOL CWinApp::ProcessShellCommand(CCommandLineInfo& info)
{
    switch (info.m_nShellCommand) {
    case CCommandLineInfo::FileNew:
        // A mapped ID_FILE_NEW command takes precedence; OnFileNew is the fallback. Success means
        // that a main window exists afterwards.
        if (!OnCmdMsg(ID_FILE_NEW, nullptr))
            OnFileNew();
        return m_pMainWnd != nullptr;
    case CCommandLineInfo::FileNothing: return TRUE;
    default: return FALSE;
    }
}

void CWinApp::AddDocTemplate(CDocTemplate* docTemplate)
{
    if (docTemplate)
        m_templates.emplace_back(docTemplate);
}

void CWinApp::OnFileOpen()
{
    CFileDialog dialog(TRUE, nullptr, nullptr, OFN_HIDEREADONLY | OFN_FILEMUSTEXIST, "All Files (*.*)|*.*||",
                       m_pMainWnd);
    if (dialog.DoModal() == IDOK)
        OpenDocumentFile(dialog.GetPathName());
}

CDocument* CWinApp::OpenDocumentFile(LPCSTR path)
{
    CDocTemplate* t = GetDocTemplate();
    return t ? t->OpenDocumentFile(path) : nullptr;
}

HICON CWinApp::LoadIcon(UINT id) const
{
    return ::LoadIconA(AfxGetResourceHandle(), MAKEINTRESOURCE(id));
}

HCURSOR CWinApp::LoadStandardCursor(LPCSTR name) const { return ::LoadCursorA(nullptr, name); }

void CWinApp::OnFileNew()
{
    if (CDocTemplate* t = GetDocTemplate())
        t->OpenDocumentFile(nullptr);
}

BOOL CWinApp::OnCmdMsg(UINT id, CCmdUI* pCmdUI) { return CCmdTarget::OnCmdMsg(id, pCmdUI); }

namespace {
// Built afresh for each call, so a registry key or application name set later takes effect at the
// next read or write.
hd::RegistryProfile ProfileOf(const CWinApp& app)
{
    const std::string company =
        app.m_strRegistryKey.IsEmpty() ? "Local AppWizard-Generated Applications" : app.m_strRegistryKey.str();
    return hd::RegistryProfile(company, app.m_pszAppName ? app.m_pszAppName : "");
}
} // namespace

UINT CWinApp::GetProfileInt(LPCSTR section, LPCSTR entry, int nDefault) const
{
    return ProfileOf(*this).GetProfileInt(section, entry, nDefault);
}

BOOL CWinApp::WriteProfileInt(LPCSTR section, LPCSTR entry, int value) const
{
    return ProfileOf(*this).WriteProfileInt(section, entry, value);
}

CString CWinApp::GetProfileString(LPCSTR section, LPCSTR entry, LPCSTR defaultText) const
{
    return CString(ProfileOf(*this).GetProfileString(section, entry, defaultText));
}

BOOL CWinApp::WriteProfileString(LPCSTR section, LPCSTR entry, LPCSTR value) const
{
    return ProfileOf(*this).WriteProfileString(section, entry, value);
}

CWinApp* AfxGetApp() { return g_app; }

CWnd* AfxGetMainWnd()
{
    CWinApp* app = AfxGetApp();
    // Gives the main window only while it has a handle, so callers may use its m_hWnd directly.
    return app && app->m_pMainWnd && app->m_pMainWnd->m_hWnd ? app->m_pMainWnd : nullptr;
}

int AfxMessageBox(LPCSTR text, UINT type, UINT)
{
    CWinApp* app = AfxGetApp();
    CWnd* main = AfxGetMainWnd();
    return ::MessageBoxA(main ? main->m_hWnd : nullptr, text,
                         app && app->m_pszAppName ? app->m_pszAppName : "Helmdeck", type);
}

int AfxMessageBox(UINT stringId, UINT type, UINT helpId)
{
    CString text;
    text.LoadString(stringId);
    return AfxMessageBox(text, type, helpId);
}

namespace {

bool Named(const char* variable)
{
    const char* value = std::getenv(variable);
    // A variable that is set but empty counts as unset.
    return value && *value;
}

} // namespace

int AfxWinMain(int argc, char** argv)
{
    // Without a display to show windows on (a service, a remote shell), the
    // program runs on the offscreen platform: what it would ask in a box
    // goes to standard error, and no window waits for anyone.
    if (!Named("QT_QPA_PLATFORM") && !Named("DISPLAY") && !Named("WAYLAND_DISPLAY"))
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Qt chooses its platform when the application object is made, so the variable above must be
    // set before this call.
    hd::ui::EnsureApplication();
    // The application object must have been constructed before this function runs, normally as a
    // global; otherwise the program ends with 1.
    CWinApp* app = AfxGetApp();
    if (!app)
        return 1;
    app->m_args.clear();
    app->m_cmdLine.clear();
    for (int i = 1; i < argc; ++i) {
        app->m_args.emplace_back(argv[i]);
        if (i > 1)
            app->m_cmdLine += ' ';
        app->m_cmdLine += argv[i];
    }
    // Taken only after the loop, since appending can move the string's buffer.
    app->m_lpCmdLine = app->m_cmdLine.c_str();
    // Without a name from the constructor, the program's file name serves: /usr/bin/demo gives
    // "demo". InitInstance may already need it for the profile.
    if (!app->m_pszAppName) {
        app->m_appName = argc > 0 ? std::filesystem::path(argv[0]).filename().string() : "app";
        app->m_pszAppName = app->m_appName.c_str();
    }
    if (!app->m_hInstance)
        app->m_hInstance = AfxGetResourceHandle();
    int code = 0;
    TakeStopSignals();
    // A refused start never enters the loop, so the window is destroyed, queued events are
    // delivered and ExitInstance is called here instead of in Run.
    if (!app->InitInstance()) {
        if (app->m_pMainWnd && app->m_pMainWnd->m_hWnd)
            app->m_pMainWnd->DestroyWindow();
        hd::ui::ProcessEvents();
        code = app->ExitInstance();
    } else {
        code = app->Run();
    }
    hd::ui::ProcessEvents();
    return code;
}

#include "zqview/ZqviewDoc.h"

#include "zqview/ConnectionStatus.h"
#include "zqview/HostNames.h"
#include "zqview/MainFrame.h"
#include "zqview/Resource.h"
#include "zqview/ZqviewView.h"

#include "platform/process/Process.h"
#include "platform/win32/Blocking.h"
#include "platform/win32/Module.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace zqview {

CZqviewDoc::CZqviewDoc(bool embedded)
    : m_embedded(embedded), m_navigator(new CZqviewNavigator), m_sink(new CZqviewEventSink),
      m_site(new CZqviewSite(m_navigator, m_sink))
{
    AfxOleLockApp();
    hd::ole::DispatchMap map(*this);
    map.Function(this, "SetupCommunications", DISPID_SETUP_COMMUNICATIONS, &CZqviewDoc::SetupCommunications, VT_BOOL,
                 VTS_I4 VTS_BSTR VTS_BSTR VTS_BSTR VTS_BSTR VTS_BSTR VTS_I4 VTS_I4 VTS_I4 VTS_I4);
    map.Function(this, "SetViewStatus", DISPID_SET_VIEW_STATUS, &CZqviewDoc::SetViewStatus, VT_BOOL, VTS_BSTR);
}

CZqviewDoc::~CZqviewDoc()
{
    // The view lets the page and the system go while the site still lives.
    if (CMainFrame* frame = Frame()) {
        frame->SetDocument(nullptr);
        frame->DestroyWindow();
    }
    m_frame = nullptr;
    if (m_advise)
        m_advise->Release();
    m_site->SetStatusSink({});
    m_site->Release();
    m_navigator->Release();
    m_sink->Release();
    AfxOleUnlockApp();
}

CZqviewDoc* CZqviewDoc::Create(bool embedded)
{
    auto* doc = new CZqviewDoc(embedded);
    auto* frame = new CMainFrame;
    CCreateContext context;
    context.m_newView = [] { return new CZqviewView; };
    context.m_pCurrentDoc = doc;
    if (!frame->LoadFrame(IDR_MAINFRAME, WS_OVERLAPPEDWINDOW | FWS_ADDTOTITLE, nullptr, &context)) {
        if (!frame->m_hWnd)
            delete frame;
        doc->Release();
        return nullptr;
    }
    doc->m_frame = frame->m_hWnd;
    frame->SetDocument(doc);
    doc->m_site->SetStatusSink([window = frame->m_hWnd](const std::string& text) {
        ::PostMessageText(window, CMainFrame::WM_SET_STATUS_TEXT, 0, text);
    });
    if (CWinApp* app = AfxGetApp(); app && !app->m_pMainWnd)
        app->m_pMainWnd = frame;
    doc->OnNewDocument();
    frame->InitialUpdateFrame(doc, FALSE);
    return doc;
}

CMainFrame* CZqviewDoc::Frame() const { return dynamic_cast<CMainFrame*>(CWnd::FromHandle(m_frame)); }

CZqviewView* CZqviewDoc::View() const
{
    CMainFrame* frame = Frame();
    return frame ? dynamic_cast<CZqviewView*>(frame->GetActiveView()) : nullptr;
}

BOOL CZqviewDoc::OnNewDocument()
{
    // Embedded or stand-alone alike, the host to show comes from the caller.
    return CDocument::OnNewDocument();
}

namespace {

// "Connect To System" (dialog 130): the system's name or address.
class CConnectToSystemDlg : public CDialog {
public:
    explicit CConnectToSystemDlg(CWnd* parent) : CDialog(IDD_CONNECT_TO_SYSTEM, parent) {}
    void DoDataExchange(CDataExchange* dx) override { DDX_Text(dx, IDC_SYSTEM_TO_CONNECT, m_system); }
    CString m_system;
};

std::string& ProgramPathSlot()
{
    static std::string path;
    return path;
}

std::string ProgramPath()
{
    if (!ProgramPathSlot().empty())
        return ProgramPathSlot();
    char program[4096] = {};
    GetModuleFileNameA(nullptr, program, sizeof program);
    return program;
}

} // namespace

void CZqviewDoc::SetProgramPath(std::string path) { ProgramPathSlot() = std::move(path); }

void CZqviewDoc::ConnectToSystem()
{
    CConnectToSystemDlg dialog(Frame());
    if (dialog.DoModal() != IDOK || dialog.m_system.IsEmpty())
        return;
    const std::string system = dialog.m_system.str();
    CZqviewView* view = View();
    if (view && view->IsConnected()) {
        // A document connects once, and this one shows its system (for an
        // embedded one, the subsystem its client opened it for): the other
        // system opens in a window of its own, the program started with the
        // system's name as a user starts it.
        StartWindowFor(system);
        return;
    }
    SetupCommunications(2, system.c_str(), "", system.c_str(), "", "", 0, 0, 0, 0);
}

bool CZqviewDoc::StartWindowFor(const std::string& system)
{
    std::string commandLine = hd::process::QuoteArgument(ProgramPath()) + " " + system;
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process)) {
        AfxMessageBox(("Unable to connect to: " + system).c_str(), MB_OK | MB_ICONEXCLAMATION);
        return false;
    }
    m_started = GetProcessId(process.hProcess);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    return true;
}


namespace {

// The host's names looked up off the window's thread: the window goes on
// while the name service is asked, and its close leaves the wait at once
// (false). The look-up finishes by itself on a thread of its own, holding
// only its share of what it finds.
bool ResolveHostAwaiting(const std::string& host, ResolvedHost& resolved)
{
    struct Lookup {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
        bool cancelled = false;
        ResolvedHost answer;
    };
    auto lookup = std::make_shared<Lookup>();
    const bool finished = hd::win32::RunBlocking(
        [&] {
            std::thread([lookup, host] {
                ResolvedHost answer = ResolveHost(host);
                std::lock_guard<std::mutex> lock(lookup->mutex);
                lookup->answer = std::move(answer);
                lookup->finished = true;
                lookup->done.notify_all();
            }).detach();
            std::unique_lock<std::mutex> lock(lookup->mutex);
            lookup->done.wait(lock, [&] { return lookup->finished || lookup->cancelled; });
        },
        [lookup] {
            std::lock_guard<std::mutex> lock(lookup->mutex);
            lookup->cancelled = true;
            lookup->done.notify_all();
        });
    std::lock_guard<std::mutex> lock(lookup->mutex);
    if (!finished || !lookup->finished)
        return false;
    resolved = lookup->answer;
    return true;
}

} // namespace

BOOL CZqviewDoc::SetupCommunications(LONG, LPCSTR host, LPCSTR label, LPCSTR path, LPCSTR, LPCSTR, LONG, LONG, LONG,
                                     LONG)
{
    // The client's Close and its last Release may come while the connect
    // waits: the document lives until this call is over.
    AddRef();
    const std::unique_ptr<CZqviewDoc, void (*)(CZqviewDoc*)> held(this, [](CZqviewDoc* doc) { doc->Release(); });
    const std::string hostText = host ? host : "";
    const std::string pathText = path ? path : "";
    ResolvedHost resolved;
    if (!ResolveHostAwaiting(hostText, resolved))
        return FALSE; // the window was closed while its host was looked up
    if (!resolved.ok) {
        AfxMessageBox(resolved.error.c_str(), MB_ICONEXCLAMATION);
        if (CMainFrame* frame = Frame())
            frame->PostMessage(WM_CLOSE);
        return FALSE;
    }
    m_canonical = resolved.canonical;
    m_dotted = resolved.dotted;
    m_label = label ? label : "";
    m_display = DisplayNameFromPath(pathText, m_canonical);

    CConnectionStatusDlg status(m_canonical, m_label, [this](CConnectionStatusDlg&) { UpdateAllViews(nullptr, 1); },
                                Frame());
    status.Run();

    CMainFrame* frame = Frame();
    CZqviewView* view = View();
    if (frame && view && view->Page()) {
        SetTitle(pathText.c_str());
        frame->UpdateFrameTitle(this);
        frame->ShowWindow(SW_SHOW);
        frame->UpdateWindow();
        return TRUE;
    }
    if (frame)
        frame->PostMessage(WM_CLOSE);
    return FALSE;
}

BOOL CZqviewDoc::SetViewStatus(LPCSTR)
{
    // The storage window follows the controller through the library's own notices.
    return TRUE;
}

HRESULT CZqviewDoc::QueryInterface(REFIID iid, void** out)
{
    if (out && IsEqualIID(iid, IID_IOleObject)) {
        *out = static_cast<IOleObject*>(this);
        AddRef();
        return S_OK;
    }
    return DispatchTable::QueryInterface(iid, out);
}

HRESULT CZqviewDoc::DoVerb(LONG verb)
{
    CMainFrame* frame = Frame();
    if (!frame)
        return OLE_E_NOCONNECTION;
    // No in-place activation: every showing verb opens the item in the host's frame.
    if (verb == OLEIVERB_HIDE) {
        frame->ShowWindow(SW_HIDE);
    } else if (View() && View()->Page()) {
        frame->ShowWindow(SW_SHOW);
        frame->SetForegroundWindow();
    }
    return S_OK;
}

HRESULT CZqviewDoc::Close(DWORD)
{
    // The frame goes (its view lets the page and the system go); the
    // client's reference ends the document.
    if (CMainFrame* frame = Frame()) {
        const HWND handle = m_frame;
        frame->DestroyWindow(); // tells the client through OnFrameDestroyed
        // A dialog ran over the frame: it ends as its Cancel would, and the
        // frame (with the page) goes after it, still showing this document.
        if (CWnd::FromHandle(handle) == frame)
            frame->KeepDocumentUntilGone(this);
    }
    m_frame = nullptr;
    NotifyClosed();
    return S_OK;
}

HRESULT CZqviewDoc::Advise(IAdviseSink* sink)
{
    if (sink)
        sink->AddRef();
    if (m_advise)
        m_advise->Release();
    m_advise = sink;
    return S_OK;
}

void CZqviewDoc::NotifyClosed()
{
    if (IAdviseSink* sink = std::exchange(m_advise, nullptr)) {
        sink->OnClose();
        sink->Release();
    }
}

void CZqviewDoc::OnFrameDestroyed()
{
    m_frame = nullptr;
    NotifyClosed();
}

} // namespace zqview

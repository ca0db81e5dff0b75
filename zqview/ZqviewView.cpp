#include "zqview/ZqviewView.h"

#include "platform/win32/Clock.h"
#include "zqview/MainFrame.h"
#include "zqview/ZqviewDoc.h"

#include <strings.h>

namespace zqview {

bool ControllerNameMatches(const std::string& controllerName, const std::string& label)
{
    if (!::strcasecmp(controllerName.c_str(), label.c_str()))
        return true;
    if (!controllerName.empty() && controllerName.back() == ':') {
        const std::string bare = controllerName.substr(0, controllerName.size() - 1);
        return !::strcasecmp(bare.c_str(), label.c_str());
    }
    return false;
}

namespace {

// A counted object held for as long as this lives.
template <class T>
class Held {
public:
    explicit Held(T* object) : m_object(object)
    {
        if (m_object)
            m_object->AddRef();
    }
    ~Held()
    {
        if (m_object)
            m_object->Release();
    }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    T* operator->() const { return m_object; }

private:
    T* m_object;
};

std::string ControllerNameOf(IAppletNode* node)
{
    const char* text = nullptr;
    if (!node || node->GetControllerName(&text) != S_OK || !text)
        return {};
    return text;
}

} // namespace

CZqviewView::~CZqviewView() { *m_alive = false; }

CZqviewDoc* CZqviewView::GetZqviewDocument() const { return dynamic_cast<CZqviewDoc*>(GetDocument()); }

void CZqviewView::OnUpdate(CView*, LPARAM hint, CObject*)
{
    if (hint == 1 && !m_connected)
        ConnectToSubsystem();
}

void CZqviewView::Fail(const std::string& text) { AfxMessageBox(text.c_str(), MB_OK | MB_ICONEXCLAMATION); }

bool CZqviewView::ConnectToSubsystem()
{
    CZqviewDoc* doc = GetZqviewDocument();
    if (!doc)
        return false;
    CWaitCursor wait;
    // The wait below serves the program's messages, among them a Close from
    // the client, which ends the frame with this view. What the wait uses is
    // held here; the view itself is asked after each pass whether it lives.
    const std::shared_ptr<bool> alive = m_alive;
    Held<CZqviewDoc> heldDoc(doc);
    Held<CZqviewSite> site(doc->Site());
    Held<CZqviewNavigator> navigator(doc->Navigator());
    const std::string canonical = doc->CanonicalName();
    const std::string label = doc->Label();
    const std::string display = doc->DisplayName();
    const SystemTexts texts{canonical, doc->DottedAddress(), display};

    auto* system = new CZqviewSystem(texts);
    site->AddSystem(system);
    m_connected = true;
    system->Release(); // the applet keeps its own reference
    navigator->SetSystem(texts);

    const std::string unable =
        label.empty() ? "Unable to connect to: " + canonical : "Unable to connect to: " + label + " on " + canonical;
    // Without an applet nothing will report a node.
    if (!site->HasApplet()) {
        Fail(unable);
        return false;
    }
    IAppletNode* chosen = nullptr;
    for (int pass = 0; pass < kConnectPasses && !chosen; ++pass) {
        const unsigned long seen = navigator->Reports();
        const NodeTable table = navigator->Copy();
        for (IAppletNode* node : table.nodes) {
            if (label.empty() || ControllerNameMatches(ControllerNameOf(node), label)) {
                chosen = node;
                break;
            }
        }
        if (chosen || table.noControllers)
            break;
        // Wait for the next report, serving the program's messages meanwhile.
        const std::uint64_t end = hd::win32::ClockNow() + kConnectPassMs;
        while (navigator->Reports() == seen && hd::win32::ClockNow() < end) {
            hd::ui::ProcessEvents(10);
            // The view has gone (its window closed): its end let the system
            // go, and nothing of it may be touched any more.
            if (!*alive)
                return false;
        }
    }
    if (!chosen) {
        Fail(unable);
        return false;
    }
    const AppletPageInfo* info = nullptr;
    if (chosen->GetPageInfo(&info) != S_OK || !info) {
        Fail("Unable to connect to: " + canonical + ", " + label + "\n");
        return false;
    }
    IAppletPage* page = nullptr;
    const std::uintptr_t window = reinterpret_cast<std::uintptr_t>(m_hWnd);
    if (chosen->OpenPage(info->pageClass, window, display.c_str(), &page) != S_OK || !page)
        return false;
    AttachPage(page, chosen);
    return true;
}

void CZqviewView::AttachPage(IAppletPage* page, IAppletNode* node)
{
    m_page = page;
    m_node = node;
    {
        PageCallLock lock;
        m_page->Show(1);
    }
    CRect client;
    GetClientRect(&client);
    OnSize(0, client.Width(), client.Height());
}

void CZqviewView::DisconnectSubsystem()
{
    CZqviewDoc* doc = GetZqviewDocument();
    if (m_page) {
        IAppletPage* page = std::exchange(m_page, nullptr);
        IAppletNode* node = std::exchange(m_node, nullptr);
        PageCallLock lock;
        page->ShowView(0);
        node->ClosePage(page);
        page->Release();
    }
    if (doc && m_connected) {
        const SystemTexts texts = doc->Navigator()->System();
        auto* system = new CZqviewSystem(texts);
        doc->Site()->RemoveSystem(system);
        system->Release();
    }
    m_connected = false;
}

void CZqviewView::OnDestroy()
{
    *m_alive = false;
    DisconnectSubsystem();
    CView::OnDestroy();
}

CWnd* CZqviewView::PageWindow() const { return m_hWnd ? GetDlgItem(kPageWindowId) : nullptr; }

void CZqviewView::OnSize(UINT type, int cx, int cy)
{
    CView::OnSize(type, cx, cy);
    if (CWnd* page = PageWindow())
        page->MoveWindow(0, 0, cx, cy);
}

void CZqviewView::OnSetFocus(CWnd* oldWindow)
{
    if (CWnd* page = PageWindow()) {
        page->SetFocus();
        return;
    }
    CView::OnSetFocus(oldWindow);
}

LRESULT CZqviewView::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_ACTIVATE) {
        if (CWnd* page = PageWindow())
            page->SendMessage(WM_ACTIVATE, wParam, lParam);
    }
    return CView::WindowProc(message, wParam, lParam);
}

} // namespace zqview

/*
 * Connects a document's system to the applet, waits for the controller node that fits the
 * document's label, opens that node's page as a child window and keeps it laid out and scrolled.
 * Control starts in OnUpdate, runs through ConnectToSubsystem to AttachPage, and is undone by
 * DisconnectSubsystem when the window is destroyed. Nodes reach the wait through the navigator,
 * which the applet fills from its own thread. The wait serves messages, so the view can be
 * destroyed in the middle of it; what it still needs is therefore held in locals.
 */
#include "zqview/ZqviewView.h"

#include "platform/win32/Clock.h"
#include "zqview/MainFrame.h"
#include "zqview/ZqviewDoc.h"

#include <algorithm>
#include <strings.h>

namespace zqview {

// Takes off one colon at most, and only from the controller name: "C0:" matches the label "c0",
// but "C0::" does not.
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

// Gives an empty string when the node is null, the call fails or no text comes back; such a node
// can't match a label that has text.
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
    // m_connected stays true after a failed connect, so a later hint 1 doesn't try again until
    // DisconnectSubsystem has cleared it.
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
    // Set before messages are served: a second hint 1 during the wait then starts no other
    // connect, and OnDestroy still removes the system.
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
        // The count is read before the table. A report landing between the two changes the count,
        // so the wait below ends at once; read the other way round, it could go unnoticed for a
        // whole pass.
        const unsigned long seen = navigator->Reports();
        const NodeTable table = navigator->Copy();
        for (IAppletNode* node : table.nodes) {
            // Without a label the first node reported is taken.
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
    // Opening the page doesn't resize the view, so the layout is run by hand, after the page lock
    // is released.
    OnSize(0, client.Width(), client.Height());
}

void CZqviewView::DisconnectSubsystem()
{
    CZqviewDoc* doc = GetZqviewDocument();
    if (m_page) {
        // Both members are cleared before the applet is called, so a nested call finds no page to
        // close twice.
        IAppletPage* page = std::exchange(m_page, nullptr);
        IAppletNode* node = std::exchange(m_node, nullptr);
        PageCallLock lock;
        page->ShowView(0);
        node->ClosePage(page);
        page->Release();
    }
    if (doc && m_connected) {
        const SystemTexts texts = doc->Navigator()->System();
        // The system is named to the applet by a new object with the texts kept in the navigator;
        // the one made on connect isn't stored.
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
    LayoutPage(cx, cy);
}

void CZqviewView::LayoutPage(int cx, int cy)
{
    CWnd* page = PageWindow();
    if (!page)
        return;
    CSize need(0, 0);
    if (const auto* form = dynamic_cast<const CFormView*>(page))
        need = form->GetTotalSize();
    // A bar takes room from the other direction, which may then need its own.
    const int thickness = GetSystemMetrics(SM_CXVSCROLL);
    bool horizontal = false, vertical = false;
    // With bars 16 thick, a 400x300 view and a 390x320 form, the first pass needs only the
    // vertical bar. That leaves 384 of 390 across, so the second adds the horizontal one, leaving
    // 384x284; the third changes nothing.
    for (int pass = 0; pass < 3; ++pass) {
        horizontal = cx - (vertical ? thickness : 0) < need.cx;
        vertical = cy - (horizontal ? thickness : 0) < need.cy;
    }
    const int width = std::max(0, cx - (vertical ? thickness : 0));
    const int height = std::max(0, cy - (horizontal ? thickness : 0));
    auto place = [&](CScrollBar& bar, DWORD style, bool shown, int total, int visible, LONG& offset, const CRect& at) {
        if (!shown) {
            offset = 0;
            if (bar.m_hWnd)
                bar.ShowWindow(SW_HIDE);
            return;
        }
        if (!bar.m_hWnd && !bar.Create(WS_CHILD | style, at, this, 0))
            return;
        // A grown view can leave the old offset too large: with 320 in total and 284 visible it is
        // held to 0..36.
        offset = std::clamp<LONG>(offset, 0, total - visible);
        SCROLLINFO info;
        info.fMask = SIF_ALL;
        info.nMin = 0;
        info.nMax = total - 1;
        info.nPage = static_cast<UINT>(visible);
        info.nPos = offset;
        bar.SetScrollInfo(&info);
        bar.MoveWindow(at.left, at.top, at.Width(), at.Height());
        bar.ShowWindow(SW_SHOW);
        bar.BringWindowToTop();
    };
    place(m_hBar, SBS_HORZ, horizontal, need.cx, width, m_offset.x, CRect(0, height, width, height + thickness));
    place(m_vBar, SBS_VERT, vertical, need.cy, height, m_offset.y, CRect(width, 0, width + thickness, height));
    // The page moves by the negative offset and keeps its full form size, so the view's edges cut
    // off the rest.
    page->MoveWindow(-m_offset.x, -m_offset.y, std::max<int>(width, need.cx), std::max<int>(height, need.cy));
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
    if (message == WM_HSCROLL || message == WM_VSCROLL) {
        (message == WM_HSCROLL ? m_offset.x : m_offset.y) = static_cast<int>(HIWORD(wParam));
        CRect client;
        GetClientRect(&client);
        // LayoutPage clamps the new position, updates the bar and moves the page.
        LayoutPage(client.Width(), client.Height());
        return 0;
    }
    // The page gets the activation as well as the view, so this message goes on to the base class.
    if (message == WM_ACTIVATE) {
        if (CWnd* page = PageWindow())
            page->SendMessage(WM_ACTIVATE, wParam, lParam);
    }
    return CView::WindowProc(message, wParam, lParam);
}

} // namespace zqview

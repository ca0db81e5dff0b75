#pragma once
// The view of the applet host: connects to the document's system, opens the
// chosen controller's storage page inside itself, and lets it go again.
#include "platform/ui/Afx.h"
#include "zqlink/applet/AppletInterfaces.h"

#include <memory>
#include <string>

namespace zqview {

// The id of the page's window among the view's children.
constexpr int kPageWindowId = 8544;
// Passes of the connect wait, and how long one pass waits for a node (ms of
// the process clock).
constexpr int kConnectPasses = 30;
constexpr std::uint64_t kConnectPassMs = 1000;

class CZqviewDoc;

// Whether a node's controller name names the subsystem label: equal without
// regard to case, or so once a trailing ':' is taken off the name.
bool ControllerNameMatches(const std::string& controllerName, const std::string& label);

class CZqviewView : public CView {
public:
    CZqviewView() = default;
    ~CZqviewView() override;

    CZqviewDoc* GetZqviewDocument() const;
    // Hint 1 (once): connects to the document's system.
    void OnUpdate(CView* sender, LPARAM hint, CObject* hintObject) override;
    void OnDestroy() override;
    void OnSize(UINT type, int cx, int cy) override;
    void OnSetFocus(CWnd* oldWindow) override;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

    // Runs the connect sequence; true when a page is open.
    bool ConnectToSubsystem();
    void DisconnectSubsystem();
    // Keeps an opened page (with the reference it came with) and shows it.
    void AttachPage(IAppletPage* page, IAppletNode* node);

    // True from the connect on: the system was given to the applet.
    bool IsConnected() const { return m_connected; }
    IAppletPage* Page() const { return m_page; }
    IAppletNode* Node() const { return m_node; }
    // The page's window: the child with id 8544 (null while there is none).
    CWnd* PageWindow() const;

    // The page's scroll bars (shown only while the view is smaller than the
    // page's form) and the part of the form scrolled out of sight.
    CScrollBar& HorizontalBar() { return m_hBar; }
    CScrollBar& VerticalBar() { return m_vBar; }
    CPoint ScrollOffset() const { return m_offset; }

private:
    void Fail(const std::string& text);
    // Gives the page the view's client area, and never less than its form
    // needs: what does not fit is reached through the scroll bars.
    void LayoutPage(int cx, int cy);

    // False once the view's window has gone: a wait that outlives the view
    // holds a copy and reads it instead of the view.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    bool m_connected = false;
    IAppletPage* m_page = nullptr;
    IAppletNode* m_node = nullptr;
    CScrollBar m_hBar;
    CScrollBar m_vBar;
    CPoint m_offset{0, 0};
};

} // namespace zqview

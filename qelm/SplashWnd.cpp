/*
 * Shows at most one start-up window, which frees itself. EnableSplashScreen has to come before
 * ShowSplashScreen, as the flag starts FALSE. The window shown is kept in g_splash, where
 * PreTranslateAppMessage finds it; a press or the timer ends it through HideSplashScreen.
 */
#include "qelm/SplashWnd.h"

#include "qelm/Resource.h"

namespace qelm {

namespace {
CSplashWnd* g_splash = nullptr;
BOOL g_enabled = FALSE;
} // namespace

CSplashWnd::~CSplashWnd()
{
    if (g_splash == this)
        g_splash = nullptr;
}

void CSplashWnd::EnableSplashScreen(BOOL enable) { g_enabled = enable; }

CSplashWnd* CSplashWnd::Current() { return g_splash; }

void CSplashWnd::ShowSplashScreen(CWnd* parent)
{
    if (!g_enabled || g_splash)
        return;
    auto* splash = new CSplashWnd;
    if (!splash->Create(parent)) {
        delete splash;
        return;
    }
    g_splash = splash;
    splash->UpdateWindow();
}

BOOL CSplashWnd::Create(CWnd* parent)
{
    if (!m_bitmap.LoadBitmap(IDB_SPLASH))
        return FALSE;
    const CSize size = m_bitmap.GetSize();
    // The position 0, 0 is provisional: OnCreate centres the window.
    return CreateEx(0, AfxRegisterWndClass(0, ::LoadCursorA(nullptr, IDC_ARROW)), nullptr, WS_POPUP | WS_VISIBLE, 0, 0,
                    size.cx, size.cy, parent ? parent->m_hWnd : nullptr, 0);
}

int CSplashWnd::OnCreate(LPCREATESTRUCT)
{
    CenterWindow();
    SetTimer(1, 3000);
    return 0;
}

BOOL CSplashWnd::PreTranslateAppMessage(MSG* msg)
{
    if (!g_splash || !g_splash->m_hWnd)
        return FALSE;
    switch (msg->message) {
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
    case WM_NCLBUTTONDOWN:
    case WM_NCRBUTTONDOWN:
    case WM_NCMBUTTONDOWN:
        g_splash->HideSplashScreen();
        return TRUE;
    // Other messages, such as mouse moves and key releases, go on to their normal handling.
    default:
        return FALSE;
    }
}

void CSplashWnd::HideSplashScreen()
{
    // This leads to PostNcDestroy, which deletes the object, so no member may be touched
    // afterwards.
    DestroyWindow();
    if (CWnd* main = AfxGetMainWnd())
        main->UpdateWindow();
}

void CSplashWnd::OnTimer(UINT_PTR) { HideSplashScreen(); }

void CSplashWnd::OnPaint()
{
    CPaintDC dc(this);
    CDC image;
    image.CreateCompatibleDC(&dc);
    CBitmap* old = image.SelectObject(&m_bitmap);
    const CSize size = m_bitmap.GetSize();
    dc.BitBlt(0, 0, size.cx, size.cy, &image, 0, 0, SRCCOPY);
    // The bitmap must be out of the memory DC before that DC goes away, since m_bitmap is selected
    // again at the next paint.
    image.SelectObject(old);
}

void CSplashWnd::PostNcDestroy()
{
    if (g_splash == this)
        g_splash = nullptr;
    delete this;
}

} // namespace qelm

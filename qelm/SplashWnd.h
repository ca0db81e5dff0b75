#pragma once
// The start-up picture: centred over the screen for three seconds, or until a
// key or mouse button is pressed (that press goes no further).
#include "platform/ui/Afx.h"

namespace qelm {

class CSplashWnd : public CWnd {
public:
    static void EnableSplashScreen(BOOL enable);
    static void ShowSplashScreen(CWnd* parent);
    static BOOL PreTranslateAppMessage(MSG* msg);
    static CSplashWnd* Current();

    void OnPaint() override;
    void OnTimer(UINT_PTR id) override;
    int OnCreate(LPCREATESTRUCT cs) override;
    void PostNcDestroy() override;

private:
    CSplashWnd() = default;
    ~CSplashWnd() override;
    BOOL Create(CWnd* parent);
    void HideSplashScreen();

    CBitmap m_bitmap;
};

} // namespace qelm

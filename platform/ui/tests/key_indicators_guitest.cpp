// The status bar's key indicators: CAP, NUM and SCRL show while their lock is
// on, as a person's lock keys set them, and go again when the key is pressed
// once more.
#include "platform/ui/Afx.h"
#include "platform/ui/Resources.h"

#include "support/ModuleTest.h"

#include "QtInput.h"

#include <gtest/gtest.h>

#include <utility>

using namespace hd::ui;
namespace input = hdtest::input;

namespace {

constexpr UINT IDR_KEYS_FRAME = 520;

HINSTANCE KeysModule()
{
    static HINSTANCE module = [] {
        ResourceModule m;
        m.name = "keyindicatorstest";
        m.strings[ID_INDICATOR_CAPS] = "CAP";
        m.strings[ID_INDICATOR_NUM] = "NUM";
        m.strings[ID_INDICATOR_SCRL] = "SCRL";
        m.strings[IDR_KEYS_FRAME] = "Keys Frame";
        return RegisterResources(m);
    }();
    return module;
}

class KeysFrame : public CFrameWnd {
public:
    int OnCreate(LPCREATESTRUCT cs) override
    {
        if (CFrameWnd::OnCreate(cs) == -1)
            return -1;
        static const UINT indicators[] = {ID_SEPARATOR, ID_INDICATOR_CAPS, ID_INDICATOR_NUM, ID_INDICATOR_SCRL};
        return bar.Create(this) && bar.SetIndicators(indicators, 4) ? 0 : -1;
    }
    CStatusBar bar;
};

class KeyIndicators : public uitest::ModuleTest {
protected:
    KeyIndicators() : ModuleTest(KeysModule) {}
    void SetUp() override
    {
        ModuleTest::SetUp();
        frame = new KeysFrame;
        ASSERT_TRUE(frame->LoadFrame(IDR_KEYS_FRAME, WS_OVERLAPPEDWINDOW));
        frame->MoveWindow(0, 0, 500, 200);
        frame->ShowWindow(SW_SHOW);
        input::Focus(frame->m_hWnd);
    }
    void TearDown() override
    {
        // The locks are the process's: each one pressed on is pressed off.
        const std::pair<Qt::Key, UINT> locks[] = {
            {Qt::Key_CapsLock, VK_CAPITAL}, {Qt::Key_NumLock, VK_NUMLOCK}, {Qt::Key_ScrollLock, VK_SCROLL}};
        for (const auto& [key, vk] : locks)
            if (GetKeyState(static_cast<int>(vk)) & 1)
                input::Key(frame->m_hWnd, key);
        frame->DestroyWindow();
        ModuleTest::TearDown();
    }

    // Whether the pane of the key's indicator shows its text after the idle
    // update of the frame's bars.
    bool Shows(Qt::Key key)
    {
        frame->SendMessage(WM_IDLEUPDATECMDUI, TRUE, 0);
        const UINT id = key == Qt::Key_CapsLock ? ID_INDICATOR_CAPS
                        : key == Qt::Key_NumLock ? ID_INDICATOR_NUM
                                                 : ID_INDICATOR_SCRL;
        const int pane = frame->bar.CommandToIndex(id);
        return pane >= 0 && (frame->bar.GetPaneStyle(pane) & SBPS_DISABLED) == 0;
    }

    KeysFrame* frame = nullptr;
};

} // namespace

TEST_F(KeyIndicators, EachLockKeyLightsItsPaneAndPutsItOutAgain)
{
    const Qt::Key keys[] = {Qt::Key_CapsLock, Qt::Key_NumLock, Qt::Key_ScrollLock};
    for (const Qt::Key key : keys)
        EXPECT_FALSE(Shows(key)) << key;
    for (const Qt::Key key : keys) {
        input::Key(frame->m_hWnd, key);
        EXPECT_TRUE(Shows(key)) << key;
        EXPECT_EQ(GetKeyState(key == Qt::Key_CapsLock ? VK_CAPITAL
                              : key == Qt::Key_NumLock ? VK_NUMLOCK
                                                       : VK_SCROLL) &
                      1,
                  1)
            << key;
    }
    // Other keys and the releases change nothing.
    input::Key(frame->m_hWnd, Qt::Key_A);
    for (const Qt::Key key : keys)
        EXPECT_TRUE(Shows(key)) << key;
    input::Key(frame->m_hWnd, Qt::Key_CapsLock);
    EXPECT_FALSE(Shows(Qt::Key_CapsLock));
    EXPECT_TRUE(Shows(Qt::Key_NumLock));
    EXPECT_EQ(GetKeyState(VK_CAPITAL) & 1, 0);
}

TEST_F(KeyIndicators, AFrameThatAnswersAnIndicatorItselfIsLeftAlone)
{
    frame->MapUpdateCommandUI(ID_INDICATOR_SCRL, [](CCmdUI* ui) { ui->Enable(TRUE); });
    EXPECT_TRUE(Shows(Qt::Key_ScrollLock));
    EXPECT_FALSE(Shows(Qt::Key_CapsLock));
}

// The application lock of a server: the program ends when the last lock goes,
// unless the user holds it.
#include "platform/ole/OleServer.h"

#include "platform/ui/AfxApp.h"

#include <gtest/gtest.h>

namespace {

TEST(AppLock, TheLastUnlockEndsTheProgramUnlessTheUserHoldsIt)
{
    hd::ui::EnsureApplication();
    int ends = 0;
    hd::ole::SetAppEndHandler([&] { ++ends; });

    AfxOleLockApp();
    AfxOleLockApp();
    EXPECT_FALSE(AfxOleCanExitApp());
    AfxOleUnlockApp();
    hd::ui::ProcessEvents(20);
    EXPECT_EQ(ends, 0);
    AfxOleUnlockApp();
    EXPECT_TRUE(AfxOleCanExitApp());
    EXPECT_EQ(ends, 0) << "the end comes from the message loop, not inside the unlock";
    hd::ui::ProcessEvents(20);
    EXPECT_EQ(ends, 1);

    // A lock taken again before the loop turns keeps the program.
    AfxOleLockApp();
    AfxOleUnlockApp();
    AfxOleLockApp();
    hd::ui::ProcessEvents(20);
    EXPECT_EQ(ends, 1);

    AfxOleSetUserCtrl(TRUE);
    AfxOleUnlockApp();
    hd::ui::ProcessEvents(20);
    EXPECT_EQ(ends, 1) << "the user's program stays";
    AfxOleSetUserCtrl(FALSE);
    EXPECT_EQ(hd::ole::AppLockCount(), 0);
    hd::ole::SetAppEndHandler(nullptr);
}

} // namespace

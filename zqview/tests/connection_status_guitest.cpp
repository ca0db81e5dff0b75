// The "Connection Status" dialog and its animation on a stepped clock.
#include "zqview/ConnectionStatus.h"
#include "zqview/ZqviewApp.h"

#include "platform/win32/Clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

using namespace zqview;

// Checks how a tick number becomes six marker images and a picture, then the thread that produces
// the ticks, then the dialog that shows them. The thread and the dialog run on a ManualClock, so
// their ticks come when a test advances it. A step must not be taken before the thread sleeps on
// that clock, hence the WaitForSleepers calls ahead of the advances.
TEST(ProgressAnimation, FramesOfTheFirstTicks)
{
    struct Case {
        unsigned tick;
        std::array<int, 6> markers;
        int picture;
    };
    // The picture is 5 + tick % 8, so tick 18 gives 7. From tick 1 on, one marker at a time goes
    // through 2, 3, 4 and hands over to the next: tick 8 is at marker (8 - 1) / 3 = 2, counted
    // from 0, with image 2 + 7 % 3 = 3.
    const Case cases[] = {
        {0, {1, 1, 1, 1, 1, 1}, 5},   {1, {2, 1, 1, 1, 1, 1}, 6},  {2, {3, 1, 1, 1, 1, 1}, 7},
        {3, {4, 1, 1, 1, 1, 1}, 8},   {4, {1, 2, 1, 1, 1, 1}, 9},  {7, {1, 1, 2, 1, 1, 1}, 12},
        {8, {1, 1, 3, 1, 1, 1}, 5},   {18, {1, 1, 1, 1, 1, 4}, 7}, {19, {2, 1, 1, 1, 1, 1}, 8},
    };
    for (const Case& c : cases) {
        const ProgressFrame f = ProgressFrameAt(c.tick);
        EXPECT_EQ(f.markers, c.markers) << c.tick;
        EXPECT_EQ(f.picture, c.picture) << c.tick;
    }
}

TEST(ProgressAnimation, TheThreadTicksEveryHalfSecondOfTheClockAndIsJoinedOnStop)
{
    hd::win32::ManualClock clock;
    std::atomic<unsigned> ticks{0};
    std::vector<int> pictures;
    std::mutex mutex;
    ConnectionProgressThread thread([&](unsigned tick) {
        std::lock_guard<std::mutex> lock(mutex);
        pictures.push_back(ProgressFrameAt(tick).picture);
        // Stored after the push, so that a count of n means n pictures are in the vector.
        ticks = tick + 1;
    });
    thread.Start();
    ASSERT_TRUE(clock.WaitForSleepers(1));
    EXPECT_EQ(ticks.load(), 1u); // the first at once
    for (unsigned n = 2; n <= 9; ++n) {
        clock.Advance(499);
        EXPECT_EQ(ticks.load(), n - 1);
        clock.Advance(1);
        ASSERT_TRUE(hd::ui::WaitFor([&] { return ticks.load() == n; }, 10000)) << n;
        ASSERT_TRUE(clock.WaitForSleepers(1));
    }
    thread.Stop();
    EXPECT_FALSE(thread.Running());
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(pictures, (std::vector<int>{5, 6, 7, 8, 9, 10, 11, 12, 5}));
}

TEST(ConnectionStatusDialog, ShowsTheLabelOnTheHostAndAnimatesWhileTheConnectionRuns)
{
    RegisterZqviewResources();
    hd::win32::ManualClock clock;
    std::string shown;
    int pictureSeen = -1;
    int markerSeen = -1;
    CConnectionStatusDlg dialog("zqtest", "zq410-1", [&](CConnectionStatusDlg& d) {
        CString text;
        d.GetDlgItemText(IDC_CONNECTING_TO, text);
        shown = text.str();
        // Four ticks: the picture has gone from 5 to 8, the first marker is bright.
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(clock.WaitForSleepers(1));
            clock.Advance(500);
        }
        // One tick comes at once and one with each 500 ms step, so the last frame drawn is that of
        // tick 3.
        ASSERT_TRUE(hd::ui::WaitFor([&] { return d.Ticks() == 4; }, 10000));
        pictureSeen = d.ImageOf(IDC_PROGRESS_PICTURE);
        markerSeen = d.ImageOf(IDC_PROGRESS_MARKER_FIRST);
    });
    dialog.Run();
    hd::ui::ProcessEvents(50);
    EXPECT_EQ(shown, "zq410-1 on zqtest");
    EXPECT_EQ(pictureSeen, 8);
    EXPECT_EQ(markerSeen, 4);
    EXPECT_EQ(dialog.m_hWnd, nullptr);
    EXPECT_EQ(ConnectingText("zqtest", ""), "zqtest");
}

// What one peer may take of a service: connection slots per address, the
// login brake and the once-per-burst note, on a stepped clock.
#include "zqlink/remote/PeerLimits.h"
#include "platform/win32/Clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

TEST(PeerSlots, OneAddressTakesOnlyItsShareAndTheLimitHoldsForAll)
{
    MOPeerSlots slots(5, 2);
    EXPECT_TRUE(slots.Take("10.0.0.1", 1));
    EXPECT_TRUE(slots.Take("10.0.0.1", 2));
    EXPECT_FALSE(slots.Take("10.0.0.1", 3)) << "a third from one address";
    EXPECT_TRUE(slots.Take("10.0.0.2", 4));
    EXPECT_TRUE(slots.Take("10.0.0.2", 5));
    EXPECT_TRUE(slots.Take("10.0.0.3", 6));
    EXPECT_FALSE(slots.Take("10.0.0.4", 7)) << "over the limit";
    EXPECT_EQ(slots.Count(), 5u);
    EXPECT_EQ(slots.CountOf("10.0.0.4"), 0u);
    EXPECT_TRUE(slots.Give(1));
    EXPECT_FALSE(slots.Give(1)) << "given back once";
    EXPECT_TRUE(slots.Take("10.0.0.4", 7));
    EXPECT_FALSE(slots.Give(99)); // never taken: nothing changes
    EXPECT_EQ(slots.Count(), 5u);
    slots.SetPerPeer(3);
    slots.SetTotal(7);
    EXPECT_TRUE(slots.Take("10.0.0.2", 8));
    EXPECT_FALSE(slots.Take("10.0.0.2", 9));
}

// When the service is full, a newcomer below its fair share makes room by the
// connection idle longest among the addresses holding the most.
TEST(PeerSlots, AFullServiceMakesRoomForAnAddressBelowItsShare)
{
    hd::win32::ManualClock clock;
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, MOPeerSlots::Key>> held; // taken in this order, 1 ms apart
        std::vector<MOPeerSlots::Key> busy;
        std::string newcomer;
        MOPeerSlots::Key closed; // 0: no room made
        bool amongEquals = false;
    };
    const std::vector<Case> cases = {
        {"four addresses hold all: the oldest of theirs goes",
         {{"a", 1}, {"a", 2}, {"b", 3}, {"b", 4}, {"c", 5}, {"c", 6}, {"d", 7}, {"d", 8}}, {}, "e", 1},
        {"a busy connection is never closed", {{"a", 1}, {"a", 2}, {"b", 3}, {"b", 4}, {"c", 5}, {"c", 6}, {"d", 7}, {"d", 8}},
         {1, 2}, "e", 3},
        {"only the addresses holding the most give way",
         {{"a", 1}, {"b", 2}, {"b", 3}, {"b", 4}, {"c", 5}, {"c", 6}, {"d", 7}, {"d", 8}}, {}, "e", 2},
        {"a newcomer at its share gets nothing", {{"a", 1}, {"a", 2}, {"a", 3}, {"a", 4}, {"b", 5}, {"b", 6}, {"b", 7}, {"b", 8}},
         {}, "b", 0},
        {"not full: nothing is closed", {{"a", 1}, {"a", 2}, {"a", 3}}, {}, "e", 0},
        {"one above the newcomer is its equal already", {{"a", 1}, {"b", 2}, {"c", 3}, {"d", 4}, {"e", 5}, {"f", 6}, {"g", 7}, {"h", 8}},
         {}, "i", 0},
        {"among equals (connections waiting for names) the oldest goes",
         {{"a", 1}, {"b", 2}, {"c", 3}, {"d", 4}, {"e", 5}, {"f", 6}, {"g", 7}, {"h", 8}}, {}, "i", 1, true},
        {"among equals, one that holds its share already gets nothing",
         {{"a", 1}, {"b", 2}, {"c", 3}, {"d", 4}, {"e", 5}, {"f", 6}, {"g", 7}, {"h", 8}}, {}, "h", 0, true},
    };
    for (const Case& c : cases) {
        MOPeerSlots slots(8, 4);
        for (const auto& [address, key] : c.held) {
            ASSERT_TRUE(slots.Take(address, key)) << c.what;
            clock.Advance(1);
        }
        for (MOPeerSlots::Key key : c.busy)
            slots.SetBusy(key, true);
        const MOPeerSlots::Key closed = slots.MakeRoom(c.newcomer, c.amongEquals);
        EXPECT_EQ(closed, c.closed) << c.what;
        const bool room = slots.Count() < slots.Total();
        EXPECT_EQ(slots.Take(c.newcomer, 100), room) << c.what << ": the room is the newcomer's";
        EXPECT_FALSE(slots.Give(closed)) << c.what << ": the closed one's slot went back at once";
    }
}

// Connections that came (or went idle) within the same millisecond of the
// process clock: the first of them has waited longest, whatever its key.
TEST(PeerSlots, WithinOneMillisecondTheFirstToComeGoesFirst)
{
    hd::win32::ManualClock clock; // stands still: every slot is taken at the same time
    {
        MOPeerSlots slots(8, 4);
        for (MOPeerSlots::Key key = 8; key >= 1; --key)
            ASSERT_TRUE(slots.Take(std::string(1, static_cast<char>('a' + 8 - key)), key)) << key;
        EXPECT_EQ(slots.MakeRoom("i", true), 8u) << "the first to come, though its key is the highest";
        ASSERT_TRUE(slots.Take("i", 9));
        EXPECT_EQ(slots.MakeRoom("j", true), 7u) << "then the second";
    }
    {
        MOPeerSlots slots(4, 4);
        for (MOPeerSlots::Key key = 1; key <= 4; ++key)
            ASSERT_TRUE(slots.Take(key <= 2 ? "a" : "b", key));
        // Each is served once, the last first: the one idle longest is the
        // one whose request ended first.
        for (MOPeerSlots::Key key = 4; key >= 1; --key) {
            slots.SetBusy(key, true);
            slots.SetBusy(key, false);
        }
        EXPECT_EQ(slots.MakeRoom("c"), 4u);
    }
}

// A connection waiting in the login brake is the first to give way, even
// beside connections idle longer; and one that gave way is told so when its
// request comes, so that the request is not run without its reply.
TEST(PeerSlots, AConnectionWaitingInTheBrakeGivesWayFirstAndOneThatGaveWayIsToldSo)
{
    hd::win32::ManualClock clock;
    MOPeerSlots slots(4, 2);
    ASSERT_TRUE(slots.Take("a", 1));
    ASSERT_TRUE(slots.Take("a", 2));
    ASSERT_TRUE(slots.Take("b", 3));
    ASSERT_TRUE(slots.Take("b", 4));
    clock.Advance(1000);
    slots.SetBusy(4, true);
    slots.SetWaiting(4); // the newest to come and the last busy, now in the brake
    EXPECT_EQ(slots.MakeRoom("c", true), 4u);
    EXPECT_FALSE(slots.SetBusy(4, true)) << "it gave way";
    EXPECT_TRUE(slots.Take("c", 5));
    // Idle since its take, the next to give way; its request, coming after,
    // is not to be run.
    EXPECT_EQ(slots.MakeRoom("d", true), 1u);
    EXPECT_FALSE(slots.SetBusy(1, true));
    EXPECT_TRUE(slots.SetBusy(2, true));
}

TEST(LoginBrake, DelaysGrowAfterTheFreeFailuresUpToTheMost)
{
    struct Case {
        unsigned failures;
        DWORD delay;
    };
    const Case cases[] = {{0, 0}, {4, 0}, {5, 2000}, {6, 4000}, {7, 8000}, {8, 16000}, {9, 32000}, {10, 32000},
                          {60, 32000}};
    for (const Case& c : cases)
        EXPECT_EQ(MOLoginBrake::DelayAfter(c.failures), c.delay) << c.failures;
}

TEST(LoginBrake, BrakesOnlyTheFailingAddressAndLogsOncePerBurst)
{
    hd::win32::ManualClock clock;
    MOLoginBrake brake;
    unsigned logged = 0;
    for (unsigned i = 1; i <= 8; ++i) {
        const std::uint64_t notBefore = brake.AnswerNotBefore("10.0.0.2");
        EXPECT_EQ(notBefore == 0, i <= MOLoginBrake::kFreeFailures) << i;
        if (notBefore)
            clock.Advance(notBefore - clock.Now());
        if (const unsigned count = brake.Failed("10.0.0.2")) {
            ++logged;
            EXPECT_EQ(count, MOLoginBrake::kFreeFailures);
        }
    }
    EXPECT_EQ(logged, 1u);
    EXPECT_EQ(brake.AnswerNotBefore("10.0.0.1"), 0u) << "another address is never held up";

    // Overlapping attempts from the braked address wait side by side, each
    // its delay from its own arrival: none waits behind another.
    const DWORD delay = MOLoginBrake::DelayAfter(8);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(brake.AnswerNotBefore("10.0.0.2"), clock.Now() + delay) << i;
    clock.Advance(1000);
    EXPECT_EQ(brake.AnswerNotBefore("10.0.0.2"), clock.Now() + delay);

    // A right login ends the burst: the next failures are free again and a new burst logs again.
    brake.Succeeded("10.0.0.2");
    EXPECT_EQ(brake.AnswerNotBefore("10.0.0.2"), 0u);
    for (unsigned i = 1; i <= MOLoginBrake::kFreeFailures; ++i)
        logged += brake.Failed("10.0.0.2") ? 1 : 0;
    EXPECT_EQ(logged, 2u);
}

TEST(LoginBrake, FailuresAreForgottenAfterAQuietTime)
{
    hd::win32::ManualClock clock;
    MOLoginBrake brake;
    for (unsigned i = 0; i < MOLoginBrake::kFreeFailures + 2; ++i)
        brake.Failed("10.0.0.2");
    EXPECT_NE(brake.AnswerNotBefore("10.0.0.2"), 0u);
    clock.Advance(MOLoginBrake::kForget - 1);
    EXPECT_EQ(brake.FailuresOf("10.0.0.2"), MOLoginBrake::kFreeFailures + 2);
    clock.Advance(1);
    EXPECT_EQ(brake.FailuresOf("10.0.0.2"), 0u);
    EXPECT_EQ(brake.AnswerNotBefore("10.0.0.2"), 0u);
}

TEST(LoginBrake, TheWaitEndsAtItsTimeOrWhenStopped)
{
    hd::win32::ManualClock clock;
    std::atomic<bool> stop{false};
    EXPECT_TRUE(MOLoginBrake::WaitUntil(0, stop));
    std::atomic<int> result{-1};
    std::thread waiter([&] { result = MOLoginBrake::WaitUntil(clock.Now() + 5000, stop) ? 1 : 0; });
    ASSERT_TRUE(clock.WaitForSleepers(1));
    clock.Advance(4999);
    EXPECT_EQ(result.load(), -1);
    clock.Advance(1);
    waiter.join();
    EXPECT_EQ(result.load(), 1);

    std::thread stopped([&] { result = MOLoginBrake::WaitUntil(clock.Now() + 5000, stop) ? 1 : 0; });
    ASSERT_TRUE(clock.WaitForSleepers(1));
    stop = true;
    stopped.join();
    EXPECT_EQ(result.load(), 0);
}

TEST(BurstNote, TheFirstRefusalAfterAQuietTimeStartsABurst)
{
    hd::win32::ManualClock clock;
    MOBurstNote note;
    EXPECT_TRUE(note.Note());
    EXPECT_FALSE(note.Note());
    clock.Advance(MOBurstNote::kQuiet - 1);
    EXPECT_FALSE(note.Note()) << "still within the burst";
    EXPECT_EQ(note.InBurst(), 3u);
    clock.Advance(MOBurstNote::kQuiet);
    EXPECT_TRUE(note.Note());
    EXPECT_EQ(note.InBurst(), 1u);
}

} // namespace

// An event that finds the console database locked when the service first
// opens it is held and tried again, and then runs its procedure, instead of
// being handled as one without a procedure. (Each locked open waits out the
// database's 15 s busy time.)
#include "eventwarden/EventProcedures.h"
#include "eventwarden/EventQueue.h"
#include "eventwarden/EventWarden.h"
#include "platform/eventlog/EventLog.h"
#include "platform/win32/Clock.h"
#include "qelm/db/ConsoleDb.h"
#include "support/ConsoleRows.h"
#include "support/WardenRig.h"
#include "testsupport/TestHome.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace {

TEST(HeldEvent, AnEventThatFindsTheDatabaseLockedIsHeldUntilItOpens)
{
    wardentest::FreshDataRoot();
    const std::string path = (hdtest::TestHome() / "held.mdb").string();
    wardentest::MakeConsoleDatabase(
        path, {{"Host", "IpAddress, Alias, FolderId", {LONG{0x0A000001}, "alpha", LONG{1}}},
               {"Subsystem", "HostIpAddress, Name, EventProcedureId", {LONG{0x0A000001}, "ctl0", LONG{9}}},
               {"Profiles", "Id, Name", {LONG{3}, "Day shift"}},
               {"ProcedureProfile", "EventProcedureId, ProfileId", {LONG{9}, LONG{3}}}});
    warden::WardenApp().DatabasePath() = path;

    // Another program holds the database: no one else may even read it.
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &holder), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(holder, "PRAGMA journal_mode=DELETE", nullptr, nullptr, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);

    EventRecord event(EventRecord::kStatusEvent);
    event.m_HostName = "alpha";
    event.m_SubsystemName = "ctl0";
    event.m_StatusString = "00000001000"; // one record
    event.m_HostAddress = 0x0A000001;

    const std::size_t records = hd::eventlog::ReadEventLog().size();
    hd::win32::ManualClock clock;
    CEventQueue queue;
    std::atomic<int> handled{-1};
    ::testing::internal::CaptureStdout();
    std::thread loop([&] { handled = warden::HandleEvent(event, nullptr, queue) ? 1 : 0; });
    // The first try waits out the busy time, then the event waits for its retry.
    ASSERT_TRUE(clock.WaitForSleepers(1, std::chrono::seconds(120)));
    EXPECT_EQ(handled, -1);
    EXPECT_EQ(hd::eventlog::ReadEventLog().size(), records); // nothing was done for it yet
    ASSERT_EQ(sqlite3_exec(holder, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(holder);
    clock.Advance(warden::kHeldEventRetryMs);
    loop.join();
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(handled, 1);
    EXPECT_NE(out.find("Database locked, event held for 10 s\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Looking up Procedure (9)\nRunning Procedure\nLooking up Profile (3)...\nProfile: Day shift\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("Looking up Procedure (0)"), std::string::npos) << out;
    EXPECT_EQ(hd::eventlog::ReadEventLog().size(), records + 1); // written once, when it ran

    warden::WardenApp().Database().Close();
    warden::WardenApp().DatabasePath().clear();
}

} // namespace

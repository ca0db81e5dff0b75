// One event through the run loop's procedure on a real console database: the
// printed lookup, the host-name fallback, the profiles of the procedure, the
// alias lookup by address, and a database that is not there yet.
#include "eventwarden/EventProcedures.h"
#include "eventwarden/EventWarden.h"
#include "eventwarden/PagerService.h"
#include "support/ConsoleRows.h"
#include "platform/dataroot/DataRoot.h"
#include "platform/registry/RegistryTools.h"
#include "qelm/db/ConsoleDb.h"
#include "qelm/db/EventSettings.h"
#include "testsupport/TestHome.h"

#include "platform/win32/Clock.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

// Sends single events through RunEventProcedure and judges each run by what it prints and by what
// it leaves in the event. SetUp points the process-wide WardenApp at a path where no file exists
// yet, so a test can run an event without a database first and call MakeDatabase when it wants one
// there. The open database and its path belong to the app and not to the fixture, so TearDown has
// to put both back for the next test. Tests about the pause between two attempts to open use a
// hand-moved clock.
class RunProcedure : public ::testing::Test {
protected:
    void SetUp() override
    {
        // No database of a test before: each test makes its own.
        path_ = (hdtest::TestHome() / "procedures.mdb").string();
        // Two files go: the fixture's own and the qelm2.mdb that one test makes in the data root.
        // A leftover of either would give a database to a test that counts on there being none.
        for (const auto& name : {hdtest::TestHome() / "procedures.mdb", hd::DataPath("qelm2.mdb")}) {
            std::error_code ec;
            // With the error_code overload a file that does not exist is no failure, which is the
            // usual case here.
            std::filesystem::remove(name, ec);
        }
        warden::WardenApp().DatabasePath() = path_;
    }
    // The app outlives the test. A database left open would answer the next test from this test's
    // rows.
    void TearDown() override
    {
        if (warden::WardenApp().Database().IsOpen())
            warden::WardenApp().Database().Close();
        warden::WardenApp().DatabasePath().clear();
    }
    // Writes to whatever path_ holds at the call, so a test that wants the file elsewhere sets
    // path_ first. The rows form one chain: the host's ctl0 has procedure 9, which is linked to
    // profiles 3, 4 and 77. There is no Profiles row for 77, so that link leads nowhere.
    void MakeDatabase()
    {
        wardentest::MakeConsoleDatabase(
            path_, {{"Host", "IpAddress, Alias, LongName, FolderId",
                     {LONG{0x0A000001}, "alpha", "alpha.example.com", LONG{1}}},
                    {"Subsystem", "HostIpAddress, Name, EventProcedureId", {LONG{0x0A000001}, "ctl0", LONG{9}}},
                    {"Profiles", "Id, Name", {LONG{3}, "Day shift"}},
                    {"Profiles", "Id, Name", {LONG{4}, "Night shift"}},
                    {"ProcedureProfile", "EventProcedureId, ProfileId", {LONG{9}, LONG{3}}},
                    {"ProcedureProfile", "EventProcedureId, ProfileId", {LONG{9}, LONG{4}}},
                    {"ProcedureProfile", "EventProcedureId, ProfileId", {LONG{9}, LONG{77}}}});
    }
    // Runs without a pager. The event goes in by reference because the procedure may rewrite its
    // host name and address, and the tests look at both afterwards.
    std::string Run(EventRecord& event)
    {
        ::testing::internal::CaptureStdout();
        warden::RunEventProcedure(&event, nullptr);
        return ::testing::internal::GetCapturedStdout();
    }

    std::string path_;
};

TEST_F(RunProcedure, AnUnknownAddressFallsBackToTheHostNameAndRunsEachProfile)
{
    MakeDatabase();
    EventRecord event(EventRecord::kStatusEvent);
    // This matches the LongName of the host row, not its alias "alpha".
    event.m_HostName = "alpha.example.com";
    event.m_SubsystemName = "ctl0";
    event.m_StatusString = "00000000000";
    event.m_HostAddress = 0x7F000001;
    // The loopback address has no Host row, so the first lookup ends at procedure 0; the name then
    // gives the row's address and the second lookup finds 9. Each linked profile is tried in turn,
    // and 77 prints its lookup line but no "Profile:" line.
    EXPECT_EQ(Run(event), "Looking up Procedure (0)\n"
                          "Procedure not found using trap IP Address 127.0.0.1\n"
                          "Attempting IP lookup by host name alpha.example.com\n"
                          "Host lookup successful, using IP Address 10.0.0.1 for trap\n"
                          "Looking up Procedure (9)\n"
                          "Running Procedure\nLooking up Profile (3)...\nProfile: Day shift\n"
                          "Running Procedure\nLooking up Profile (4)...\nProfile: Night shift\n"
                          "Running Procedure\nLooking up Profile (77)...\n");
    // The address found by name replaces the trap's own in the event.
    EXPECT_EQ(event.m_HostAddress, 0x0A000001u);
}

TEST_F(RunProcedure, TheLookupFlagNamesTheHostByItsAddress)
{
    MakeDatabase();
    EventRecord known(EventRecord::kStatusEvent);
    known.m_HostName = "--Lookup";
    known.m_HostAddress = 0x0A000001;
    known.m_SubsystemName = "ctl0";
    known.m_Flags = EventRecord::kLookupHost;
    // rfind with position 0 matches only at the very start, so a result of 0 means "begins with".
    // Nothing may be printed ahead of procedure 9, so the name fallback was not needed.
    EXPECT_EQ(Run(known).rfind("Looking up Procedure (9)\n", 0), 0u);
    EXPECT_EQ(known.m_HostName, "alpha");

    EventRecord unknown(EventRecord::kStatusEvent);
    unknown.m_HostName = "--Lookup";
    unknown.m_HostAddress = 0x0A0000FF;
    unknown.m_Flags = EventRecord::kLookupHost;
    // No row has this address, so the placeholder name becomes "None". The fallback then searches
    // by that name and fails too.
    EXPECT_NE(Run(unknown).find("Attempting IP lookup by host name None\nHost lookup attempt unsuccessful.\n"),
              std::string::npos);
    EXPECT_EQ(unknown.m_HostName, "None");
}

TEST_F(RunProcedure, ADatabaseThatCannotBeOpenedIsTriedAgainAtTheNextEvent)
{
    // Has to exist before the first Run, so that the failed attempt is timed by the same clock
    // that is advanced later.
    hd::win32::ManualClock clock;
    EventRecord event(EventRecord::kStatusEvent);
    event.m_HostName = "alpha";
    event.m_SubsystemName = "ctl0";
    event.m_HostAddress = 0x0A000001;
    const std::string before = Run(event);
    EXPECT_EQ(before.rfind("Unable to open the database " + path_, 0), 0u) << before;
    // An event without a database is not given up: it still goes through the lookup, which yields
    // procedure 0.
    EXPECT_NE(before.find("Looking up Procedure (0)\n"), std::string::npos);

    MakeDatabase();
    // Events that come at once do without it; the one after the pause opens it.
    EXPECT_EQ(Run(event).find("Unable to open"), std::string::npos);
    // Advancing by exactly the pause is enough; the next event tries to open again.
    clock.Advance(warden::kDatabaseRetryMs);
    EXPECT_EQ(Run(event).rfind("Looking up Procedure (9)\n", 0), 0u);
}

TEST_F(RunProcedure, ADatabaseTheConsoleMakesLaterIsFoundAtTheNextEvent)
{
    hd::win32::ManualClock clock;
    // At start there is none: neither the registry nor the data root names one.
    warden::SetFoundDatabasePath();
    EXPECT_FALSE(warden::DatabasePathFound());
    EventRecord event(EventRecord::kStatusEvent);
    event.m_SubsystemName = "ctl0";
    event.m_HostAddress = 0x0A000001;
    // The bare file name in the message shows that SetFoundDatabasePath has replaced the path
    // SetUp gave the app.
    EXPECT_EQ(Run(event).rfind("Unable to open the database qelm2.mdb", 0), 0u);

    // Set before MakeDatabase, so that the file appears in the data root where the app will search
    // for it.
    path_ = hd::DataPath("qelm2.mdb").string();
    MakeDatabase();
    clock.Advance(warden::kDatabaseRetryMs);
    EXPECT_EQ(Run(event).rfind("Looking up Procedure (9)\n", 0), 0u);
    // The later attempt has searched again and stored the full path in place of the bare name.
    EXPECT_EQ(warden::WardenApp().DatabasePath(), path_);
}

// The answers of a flood's lookups are kept, but what the console changes
// between two events holds from the second: a profile taken off the
// procedure, and the pager's port and speed.
TEST_F(RunProcedure, WhatTheConsoleChangesBetweenTwoEventsHoldsAtTheNext)
{
    MakeDatabase();
    EventRecord event(EventRecord::kStatusEvent);
    event.m_HostName = "alpha";
    event.m_SubsystemName = "ctl0";
    event.m_HostAddress = 0x0A000001;
    CPagerService pager;
    // Same as the fixture's Run, but with a pager, whose configured port is checked after each
    // event.
    const auto run = [&] {
        ::testing::internal::CaptureStdout();
        warden::RunEventProcedure(&event, &pager);
        return ::testing::internal::GetCapturedStdout();
    };
    EXPECT_NE(run().find("Profile: Night shift\n"), std::string::npos);
    // With no pager values in the registry, the port and speed are the defaults.
    EXPECT_EQ(pager.ConfiguredPort(), std::make_pair(std::string(qelm::evw::kDefaultPagerComPort),
                                                     DWORD{qelm::evw::kDefaultPagerBaudRate}));
    {
        // A second connection to the same file plays the console. Profile 4 is "Night shift", so
        // only its link goes while its Profiles row stays.
        CDaoDatabase console;
        console.Open(path_);
        console.Execute("DELETE FROM [ProcedureProfile] WHERE [ProfileId] = 4");
        console.Close();
    }
    hd::registry::WriteString(HKEY_LOCAL_MACHINE, qelm::evw::kKey, "PagerCOMPort", "COM5");
    hd::registry::WriteDword(HKEY_LOCAL_MACHINE, qelm::evw::kKey, "PagerBaudRate", 19200);
    const std::string second = run();
    EXPECT_EQ(second.find("Night shift"), std::string::npos) << second;
    EXPECT_NE(second.find("Profile: Day shift\n"), std::string::npos) << second;
    EXPECT_EQ(pager.ConfiguredPort(), std::make_pair(std::string("COM5"), DWORD{19200}));
    // Only the speed changes here, and COM5 has to survive the new read.
    hd::registry::WriteDword(HKEY_LOCAL_MACHINE, qelm::evw::kKey, "PagerBaudRate", 2400);
    run();
    EXPECT_EQ(pager.ConfiguredPort(), std::make_pair(std::string("COM5"), DWORD{2400}));
    // The fixture does not reset the registry, so the values are removed here, or later tests
    // would not start from the defaults.
    hd::registry::DeleteKeyTree(HKEY_LOCAL_MACHINE, qelm::evw::kKey);
}

} // namespace

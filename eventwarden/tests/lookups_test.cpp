// The event service's lookups on a real console database: the event procedure
// by subsystem, host and folder chain, and the host and subsystem lookups,
// with names and addresses bound as they are.
#include "eventwarden/EventRecord.h"
#include "eventwarden/WardenLookups.h"
#include "qelm/db/ConsoleDb.h"
#include "testsupport/TestHome.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <string>

namespace {

constexpr DWORD kHighAddress = 0xC0A80101; // 192.168.1.1: the high bit set

class WardenLookups : public ::testing::Test {
protected:
    void SetUp() override
    {
        path_ = (hdtest::TestHome() / "lookups.mdb").string();
        std::error_code ec;
        std::filesystem::remove(path_, ec); // a fresh database for each test
        qelm::db::CreateConsoleDatabase(path_);
        db_.Open(path_);
        // Folders: Network (1, procedure 1) > Site (10, none) > Rack (11, none).
        Exec("INSERT INTO [Folders] ([Id], [Name], [Parent], [EventProcedureId]) VALUES (10, 'Site', 1, 0)");
        Exec("INSERT INTO [Folders] ([Id], [Name], [Parent], [EventProcedureId]) VALUES (11, 'Rack', 10, 0)");
        Exec("INSERT INTO [Folders] ([Id], [Name], [Parent], [EventProcedureId]) VALUES (12, 'Lab', -1, 7)");
        // A loop: 20 and 21 are each other's parent.
        Exec("INSERT INTO [Folders] ([Id], [Name], [Parent], [EventProcedureId]) VALUES (20, 'A', 21, 0)");
        Exec("INSERT INTO [Folders] ([Id], [Name], [Parent], [EventProcedureId]) VALUES (21, 'B', 20, 0)");
        AddHost(kHighAddress, "alpha", "alpha.example.com", 11, 0, 41);
        AddHost(0x0A000002, "o'brien", "o'brien.example.com", 12, 0, 42);
        AddHost(0x0A000003, "beta", "beta.example.com", 20, 5, 43);
        AddHost(0x0A000004, "gamma", "gamma.example.com", 99, 0, 44); // its folder is missing
        AddHost(0x0A000005, "delta", "delta.example.com", 20, 0, 45); // a folder loop above it
        AddSubsystem(kHighAddress, "ctl0", 3, 51);
        AddSubsystem(kHighAddress, "ctl1", 0, 52);
        AddSubsystem(0x0A000002, "it's", 0, 53);
        AddSubsystem(0x0A000003, "ctl0", 0, 54);
        AddSubsystem(0x0A000004, "ctl0", 0, 55);
        AddSubsystem(0x0A000005, "ctl0", 0, 56);
    }
    void TearDown() override { db_.Close(); }

    void Exec(const std::string& sql, const DaoParams& params = {}) { db_.Execute(sql, params); }
    void AddHost(DWORD address, const std::string& alias, const std::string& longName, LONG folder, LONG procedure,
                 LONG number)
    {
        Exec("INSERT INTO [Host] ([IpAddress], [Alias], [LongName], [FolderId], [EventProcedureId], [Number]) "
             "VALUES (?, ?, ?, ?, ?, ?)",
             {static_cast<LONG>(address), alias, longName, folder, procedure, number});
    }
    void AddSubsystem(DWORD address, const std::string& name, LONG procedure, LONG number)
    {
        Exec("INSERT INTO [Subsystem] ([HostIpAddress], [Name], [EventProcedureId], [Number]) VALUES (?, ?, ?, ?)",
             {static_cast<LONG>(address), name, procedure, number});
    }
    LONG Procedure(DWORD address, const std::string& subsystem)
    {
        EventRecord event(EventRecord::kStatusEvent);
        event.m_HostAddress = address;
        event.m_SubsystemName = subsystem;
        return event.FindEventProcedure(&db_);
    }

    std::string path_;
    CDaoDatabase db_;
};

TEST_F(WardenLookups, ProcedureBySubsystemHostAndFolders)
{
    struct Case {
        DWORD address;
        const char* subsystem;
        LONG expected;
    };
    const Case cases[] = {
        {kHighAddress, "ctl0", 3},  // the subsystem's own
        {0x0A000003, "ctl0", 5},    // its host's
        {kHighAddress, "ctl1", 1},  // Rack, Site, then Network
        {0x0A000002, "it's", 7},    // a quote in the name; Lab at the top
        {0x0A000004, "ctl0", 0},    // the walk ends at a missing folder
        {0x0A000005, "ctl0", 0},    // ... and at a folder met twice
        {kHighAddress, "ctl9", 0},  // no such subsystem
        {0x0A000009, "ctl0", 0},    // not on that address
        {kHighAddress, "' OR ''='", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Procedure(c.address, c.subsystem), c.expected) << c.subsystem << " " << std::hex << c.address;
}

TEST_F(WardenLookups, HostAndSubsystemLookups)
{
    EXPECT_EQ(warden::LookupHostNumber(&db_, kHighAddress), 41);
    EXPECT_EQ(warden::LookupHostNumber(&db_, 0x0A0000FF), -1);
    EXPECT_EQ(warden::LookupHostAlias(&db_, kHighAddress), "alpha");
    EXPECT_EQ(warden::LookupHostAlias(&db_, 0x0A0000FF), "None");
    EXPECT_EQ(warden::LookupSubsystemNumber(&db_, kHighAddress, "ctl1"), 52);
    EXPECT_EQ(warden::LookupSubsystemNumber(&db_, 0x0A000002, "it's"), 53);
    EXPECT_EQ(warden::LookupSubsystemNumber(&db_, 0x0A000002, "ctl1"), -1);

    // A name without a dot is an alias, one with a dot a long name.
    EXPECT_EQ(warden::LookupHostAddressByName(&db_, "alpha"), kHighAddress);
    EXPECT_EQ(warden::LookupHostAddressByName(&db_, "alpha.example.com"), kHighAddress);
    EXPECT_EQ(warden::LookupHostAddressByName(&db_, "o'brien"), 0x0A000002u);
    EXPECT_EQ(warden::LookupHostAddressByName(&db_, "o'brien.example.com"), 0x0A000002u);
    EXPECT_EQ(warden::LookupHostAddressByName(&db_, "beta.example"), 0u);
    EXPECT_EQ(warden::LookupHostAddressByName(&db_, "alpha.example.com'--"), 0u);
    EXPECT_EQ(warden::LookupHostAddressByName(&db_, ""), 0u);
}

// Two hosts of one name: the first added answers, through the names' index
// as on a file made before the index was (the table scanned).
TEST_F(WardenLookups, AHostNameHeldTwiceAnswersTheHostAddedFirst)
{
    AddHost(0x0A0000F0, "twin", "twin.example.com", 1, 0, 60);
    AddHost(0x0A000010, "twin", "twin.example.com", 1, 0, 61);
    for (const bool indexed : {true, false}) {
        if (!indexed) {
            Exec("DROP INDEX [HostAlias]");
            Exec("DROP INDEX [HostLongName]");
        }
        EXPECT_EQ(warden::LookupHostAddressByName(&db_, "twin"), 0x0A0000F0u) << indexed;
        EXPECT_EQ(warden::LookupHostAddressByName(&db_, "twin.example.com"), 0x0A0000F0u) << indexed;
    }
}

// A chain of folders deeper than the walk keeps at hand is walked to its top,
// and a loop far up it still ends the walk.
TEST_F(WardenLookups, ADeepFolderChainIsWalkedToItsTopAndADeepLoopEndsIt)
{
    constexpr LONG kDepth = 40;
    for (LONG id = 100; id < 100 + kDepth; ++id)
        Exec("INSERT INTO [Folders] ([Id], [Name], [Parent], [EventProcedureId]) VALUES (?, 'Deep', ?, 0)",
             {id, id == 100 ? LONG{1} : id - 1});
    AddHost(0x0A000020, "deep", "deep.example.com", 100 + kDepth - 1, 0, 70);
    AddSubsystem(0x0A000020, "ctl0", 0, 71);
    EXPECT_EQ(Procedure(0x0A000020, "ctl0"), 1);

    // The top of the chain now points at its own bottom.
    Exec("UPDATE [Folders] SET [Parent] = ? WHERE [Id] = 100", {LONG{100 + kDepth - 1}});
    EXPECT_EQ(Procedure(0x0A000020, "ctl0"), 0);
}

TEST_F(WardenLookups, AFailingLookupPrintsOneLineAndFindsNothing)
{
    Exec("DROP TABLE [Subsystem]");
    Exec("DROP TABLE [Host]");
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(Procedure(kHighAddress, "ctl0"), 0);
    EXPECT_EQ(warden::LookupHostNumber(&db_, kHighAddress), -1);
    EXPECT_EQ(warden::LookupHostAlias(&db_, kHighAddress), "None");
    const std::string out = ::testing::internal::GetCapturedStdout();
    std::size_t lines = 0;
    for (std::size_t at = 0; (at = out.find("Database lookup failed - ", at)) != std::string::npos; ++at)
        ++lines;
    EXPECT_EQ(lines, 3u) << out;

    // Without an open database nothing is found and nothing is thrown.
    CDaoDatabase closed;
    EXPECT_EQ(warden::LookupSubsystemNumber(&closed, kHighAddress, "ctl0"), -1);
    EXPECT_EQ(warden::LookupHostAddressByName(nullptr, "alpha"), 0u);
}

} // namespace

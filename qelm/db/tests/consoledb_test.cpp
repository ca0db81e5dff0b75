/*
 * Tests the console database through its record set classes. The fixture gives each test a newly
 * created file and an open connection, and its helpers add hosts and subsystems or count rows. The
 * tests cover the seed, the refusal to overwrite a file, keys and signed addresses, the static row
 * operations, the default database path and the adding of name indexes to a file that lacks them.
 */
#include "qelm/db/ConsoleDb.h"

#include "TestHome.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>

namespace {

// A fresh console database, open.
class ConsoleDbTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Counts across the tests of the process, giving each its own file name;
        // CreateConsoleDatabase throws when the file already exists.
        static std::atomic<int> serial{0};
        path = (hdtest::TestHome() / ("qelm" + std::to_string(++serial) + ".mdb")).string();
        qelm::db::CreateConsoleDatabase(path);
        db.Open(path);
    }

    // Adds a host and returns its address, so that a call can stand as the host argument of
    // AddSubsystem. A second host with the same address throws CDaoException.
    LONG AddHost(LONG address, const std::string& alias, LONG folder = 1)
    {
        CDbHosts rs(&db);
        rs.Open(dbOpenDynaset, "SELECT * FROM [Host] WHERE [IpAddress] = ?", 0, {address});
        rs.AddNew();
        rs.m_IpAddress = address;
        rs.m_Alias = alias;
        rs.m_FolderId = folder;
        rs.Update();
        return address;
    }

    // Adds a subsystem and returns the key the database gave it. The host row is not created here.
    LONG AddSubsystem(LONG host, const std::string& name)
    {
        CDbSubsystems rs(&db);
        rs.Open(dbOpenDynaset, "SELECT * FROM [Subsystem] WHERE [HostIpAddress] = ?", 0, {host});
        rs.AddNew();
        rs.m_HostIpAddress = host;
        rs.m_Name = name;
        rs.m_Type = "ZQ410";
        rs.Update();
        // After Update the record set is not on the row just added; going to its bookmark loads
        // that row, and with it the new m_Id.
        rs.SetBookmark(rs.GetLastModifiedBookmark());
        return rs.m_Id;
    }

    // Set must be the record set class that fits the table, since its field list is what the rows
    // are read with.
    template <class Set>
    long Count(const char* table)
    {
        Set rs(&db);
        rs.Open(dbOpenDynaset, table);
        return rs.GetRecordCount();
    }

    std::string path;
    CDaoDatabase db;
};

// The bits of 0xC0A8010A as a signed LONG; the top bit is set, so the value is negative.
constexpr LONG k192_168_1_10 = -1062731510;

} // namespace

TEST_F(ConsoleDbTest, NewDatabaseHoldsTheSeed)
{
    CDbFolders root(&db);
    // A parent of -1 marks the root; the count below shows that no second folder has it.
    root.Open(dbOpenDynaset, "SELECT * FROM [Folders] WHERE [Parent] = ?", 0, {LONG(-1)});
    ASSERT_FALSE(root.IsEOF());
    EXPECT_EQ(root.m_Id, 1);
    EXPECT_EQ(root.m_Name, "Network");
    EXPECT_EQ(root.m_EventProcedureId, 1);
    EXPECT_EQ(root.GetRecordCount(), 1);

    CDbEventProcedure procs(&db);
    // Opened without arguments, so the class's own default query decides the rows; the text
    // compared below also fixes their order, 0 before 1.
    procs.Open();
    std::ostringstream seen;
    for (; !procs.IsEOF(); procs.MoveNext())
        seen << procs.m_Id << ' ' << procs.m_Name << ": " << procs.m_Description << '\n';
    EXPECT_EQ(seen.str(), "0 None: No notification\n1 Default: Used where no other list is chosen\n");

    CNotifyType methods(&db);
    methods.Open();
    std::ostringstream kinds;
    for (; !methods.IsEOF(); methods.MoveNext())
        kinds << methods.m_Type << ' ' << methods.m_Name << '\n';
    EXPECT_EQ(kinds.str(), "1 Pager\n2 Mail\n3 Script\n");

    EXPECT_EQ(Count<CDbHosts>("[Host]"), 0);
    EXPECT_EQ(Count<CDbSubsystems>("[Subsystem]"), 0);
    EXPECT_EQ(Count<CDbProfile>("[Profiles]"), 0);
    EXPECT_EQ(Count<CDbProcedureProfile>("[ProcedureProfile]"), 0);
}

TEST_F(ConsoleDbTest, AnExistingFileIsNeverTouched)
{
    const auto other = hdtest::TestHome() / "kept.mdb";
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // next call looks at the file.
    std::ofstream(other) << "an administrator's file";
    try {
        qelm::db::CreateConsoleDatabase(other.string());
        // Reached only if no exception came; without it a silent overwrite would skip the check of
        // the error code.
        FAIL() << "made a database over an existing file";
    } catch (const CDaoException& e) {
        EXPECT_EQ(e.GetErrorCode(), DAO_DATABASE_EXISTS);
    }
    std::ifstream in(other);
    std::string text;
    std::getline(in, text);
    EXPECT_EQ(text, "an administrator's file");
    // The fixture's own database is refused as well, although it is a valid one and open at this
    // moment.
    EXPECT_THROW(qelm::db::CreateConsoleDatabase(path), CDaoException);
}

TEST_F(ConsoleDbTest, AddedRowsGetTheirKeysAndHostsAreFoundByTheirSignedAddress)
{
    // The inner call adds the host first and hands its address to the subsystem.
    const LONG first = AddSubsystem(AddHost(k192_168_1_10, "alpha"), "A");
    const LONG second = AddSubsystem(k192_168_1_10, "B");
    EXPECT_GT(first, 0);
    // Keys follow one another within the table, even for two subsystems of the same host.
    EXPECT_EQ(second, first + 1);

    CDbHosts host(&db);
    host.Open(dbOpenDynaset, "SELECT * FROM [Host] WHERE [IpAddress] = ?", 0, {k192_168_1_10});
    ASSERT_FALSE(host.IsEOF());
    EXPECT_EQ(host.m_Alias, "alpha");
    // The cast keeps the bits: -1062731510 becomes 0xC0A8010A, with 192, 168, 1 and 10 as its
    // bytes.
    EXPECT_EQ(static_cast<std::uint32_t>(host.m_IpAddress), 0xC0A8010Au);

    CDbSubsystems byName(&db);
    byName.Open(dbOpenDynaset, "SELECT * FROM [Subsystem] WHERE ([HostIpAddress] = ?) AND ([Name] = ?)", 0,
                {k192_168_1_10, "B"});
    ASSERT_FALSE(byName.IsEOF());
    EXPECT_EQ(byName.m_Id, second);
    EXPECT_EQ(byName.m_Type, "ZQ410");

    // The address identifies a host: another alias does not make a second row acceptable.
    EXPECT_THROW(AddHost(k192_168_1_10, "again"), CDaoException);
}

TEST_F(ConsoleDbTest, StaticOperationsChangeTheirRowAndNothingWhenItIsMissing)
{
    AddHost(k192_168_1_10, "alpha");
    AddHost(0x0A010203, "beta");
    const LONG sub = AddSubsystem(k192_168_1_10, "A");
    AddSubsystem(0x0A010203, "B");
    CDbFolders lab(&db);
    lab.Open();
    lab.AddNew();
    lab.m_Name = "Lab";
    lab.m_Parent = 1;
    lab.Update();
    // Needed to learn the new folder's key, which the calls below use.
    lab.SetBookmark(lab.GetLastModifiedBookmark());
    const LONG labId = lab.m_Id;
    lab.Close();

    // Missing rows: nothing changes and nothing is reported.
    CDbFolders::DeleteFolder(&db, 999);
    CDbFolders::SetParent(&db, 999, 1);
    CDbHosts::DeleteHost(&db, 0x01020304);
    CDbHosts::SetFolder(&db, 0x01020304, labId);
    CDbSubsystems::DeleteSubsystem(&db, 999);
    // Two folders are the seeded root and "Lab"; the two hosts and two subsystems are those added
    // above.
    EXPECT_EQ(Count<CDbFolders>("[Folders]"), 2);
    EXPECT_EQ(Count<CDbHosts>("[Host]"), 2);
    EXPECT_EQ(Count<CDbSubsystems>("[Subsystem]"), 2);

    CDbHosts::SetFolder(&db, k192_168_1_10, labId);
    // Neither folder made here is the parent 7: the number is stored as given, without a check
    // that such a folder exists.
    CDbFolders::SetParent(&db, labId, 7);
    CDbHosts inLab(&db);
    inLab.Open(dbOpenDynaset, "SELECT * FROM [Host] WHERE [FolderId] = ?", 0, {labId});
    ASSERT_EQ(inLab.GetRecordCount(), 1);
    EXPECT_EQ(inLab.m_Alias, "alpha");
    CDbFolders moved(&db);
    moved.Open(dbOpenDynaset, "SELECT * FROM [Folders] WHERE [Parent] = ?", 0, {LONG(7)});
    EXPECT_EQ(moved.GetRecordCount(), 1);

    // Taken from the bottom up, subsystem, host, then folder. The counts after it show that each
    // call removed one row and left the other host and its subsystem alone.
    CDbSubsystems::DeleteSubsystem(&db, sub);
    CDbHosts::DeleteHost(&db, k192_168_1_10);
    CDbFolders::DeleteFolder(&db, labId);
    EXPECT_EQ(Count<CDbFolders>("[Folders]"), 1);
    EXPECT_EQ(Count<CDbHosts>("[Host]"), 1);
    EXPECT_EQ(Count<CDbSubsystems>("[Subsystem]"), 1);
}

TEST_F(ConsoleDbTest, ProfilesKeepEveryColumn)
{
    CDbProfile rs(&db);
    rs.Open();
    rs.AddNew();
    rs.m_Name = "night";
    rs.m_EmailRecepient = "ops@example.org";
    rs.m_PagerAlphanumeric = TRUE;
    rs.m_PagerSchedule = "1111111";
    rs.m_ScriptFilename = "/usr/local/bin/page";
    rs.m_Flags = 3;
    rs.Update();
    // Reads the row back from the database, so the checks below test what was stored and not what
    // is still in the members.
    rs.SetBookmark(rs.GetLastModifiedBookmark());
    EXPECT_GT(rs.m_Id, 0);
    EXPECT_EQ(rs.m_EmailRecepient, "ops@example.org");
    EXPECT_EQ(rs.m_PagerAlphanumeric, TRUE);
    EXPECT_EQ(rs.m_PagerSchedule, "1111111");
    EXPECT_EQ(rs.m_ScriptFilename, "/usr/local/bin/page");
    EXPECT_EQ(rs.m_Flags, 3);
    // Fixes the number of exchanged columns; a column added to the class has to be counted here
    // too.
    EXPECT_EQ(rs.m_nFields, 13);
}

TEST_F(ConsoleDbTest, RecordSetsWithoutADatabaseUseThePathFoundAtStart)
{
    // Has to come before Open: a record set built without a database finds its file through this
    // path.
    qelm::db::SetDatabasePath(path);
    CDbFolders rs;
    rs.Open();
    EXPECT_EQ(rs.m_Name, "Network");
}

// A file made before the names' indexes were: it opens as it is, is given
// them once it is opened for writing, and keeps every row; a file that is
// opened read-only is left alone and still answers.
TEST_F(ConsoleDbTest, AFileWithoutTheNameIndexesGetsThemAndKeepsItsRows)
{
    AddHost(k192_168_1_10, "alpha");
    // Dropping both indexes turns the new file into one that never had them.
    db.Execute("DROP INDEX [HostAlias]");
    db.Execute("DROP INDEX [HostLongName]");
    const auto indexes = [](CDaoDatabase& d) {
        // A one-column record set over SQLite's own catalogue, just enough to list index names.
        struct Index : CDaoRecordset {
            using CDaoRecordset::CDaoRecordset;
            void DoFieldExchange(CDaoFieldExchange* pFX) override { DFX_Text(pFX, "[name]", m_name); }
            std::string m_name;
        };
        Index rs(&d);
        rs.Open(dbOpenDynaset, "SELECT * FROM [sqlite_master] WHERE [type] = 'index' AND [tbl_name] = 'Host'");
        std::string names;
        for (; !rs.IsEOF(); rs.MoveNext())
            names += rs.m_name + " ";
        return names;
    };

    CDaoDatabase readOnly;
    // The arguments are exclusive and read-only: a second, shared connection to the file the
    // fixture has open for writing.
    readOnly.Open(path, FALSE, TRUE);
    qelm::db::AddLookupIndexes(readOnly);
    // AddLookupIndexes must return without throwing here and leave the file as it was.
    EXPECT_EQ(indexes(readOnly).find("HostAlias"), std::string::npos);
    readOnly.Close();

    qelm::db::AddLookupIndexes(db);
    qelm::db::AddLookupIndexes(db); // once they are there, nothing more happens
    const std::string names = indexes(db);
    EXPECT_NE(names.find("HostAlias"), std::string::npos) << names;
    EXPECT_NE(names.find("HostLongName"), std::string::npos) << names;
    CDbHosts hosts(&db);
    hosts.Open(dbOpenDynaset, "SELECT * FROM [Host] WHERE [Alias] = ?", 0, {std::string("alpha")});
    ASSERT_FALSE(hosts.IsEOF());
    EXPECT_EQ(hosts.m_IpAddress, k192_168_1_10);
    EXPECT_EQ(Count<CDbHosts>("[Host]"), 1);
}

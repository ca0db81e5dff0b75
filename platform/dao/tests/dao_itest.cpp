#include "support/DaoFixture.h"

#include "Programs.h"

#include <sys/wait.h>
#include <unistd.h>

using namespace daotest;

namespace {

using hdtest::SqliteTool;

// Adds `count` folders named "<prefix>N", each by its own record set; answers
// the number of failures.
int AddMany(const std::string& path, const std::string& prefix, int count)
{
    int faults = 0;
    CDaoDatabase db;
    db.Open(path);
    for (int i = 0; i < count; ++i) {
        try {
            AddFolder(db, prefix + std::to_string(i), i);
        } catch (const CDaoException&) {
            ++faults;
        }
    }
    return faults;
}

} // namespace

TEST_F(DaoTest, StoredValuesAreWhatTheSqliteToolReads)
{
    Host rs(&db);
    rs.Open();
    rs.AddNew();
    rs.m_Alias = "O'Brien'); DROP TABLE [Host];--";
    rs.m_IpAddress = -1062731510; // 192.168.1.10
    rs.Update();
    AddFolder(db, "Network", -1);

    EXPECT_EQ(SqliteTool(path, "SELECT IpAddress, Alias FROM Host"), "-1062731510|O'Brien'); DROP TABLE [Host];--\n");
    // A column the add left alone is the database's to fill (here NULL).
    EXPECT_EQ(SqliteTool(path, "SELECT Id, Name, Parent, \"Open\" IS NULL FROM Folders"), "1|Network|-1|1\n");
    EXPECT_EQ(SqliteTool(path, "PRAGMA journal_mode"), "wal\n");

    // What the tool writes, the record set reads.
    SqliteTool(path, "INSERT INTO Host VALUES (3232235787, 'unsigned')");
    Host back(&db);
    back.Open(dbOpenDynaset, "SELECT * FROM [Host] WHERE [Alias] = ?", 0, {"unsigned"});
    ASSERT_FALSE(back.IsEOF());
    EXPECT_EQ(back.m_IpAddress, -1062731509);
}

TEST_F(DaoTest, TwoWritingProcessesLoseNothing)
{
    db.Close();
    constexpr int kCount = 150;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        _exit(AddMany(path, "child-", kCount) == 0 ? 0 : 1);
    const int parentFaults = AddMany(path, "parent-", kCount);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(parentFaults, 0);
    EXPECT_EQ(SqliteTool(path, "SELECT count(*), count(DISTINCT Id), count(DISTINCT Name) FROM Folders"),
              "300|300|300\n");
}

#include "support/DaoFixture.h"

#include "Programs.h"
#include "TestHome.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <functional>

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

// A database that cannot grow on a full disk says so, in a process whose
// files may not grow (as on a full disk), rather than calling the file a
// database of another kind; a file that is no database still says that.
TEST(DaoDiskFull, ADatabaseThatCannotGrowSaysTheDiskIsFull)
{
    const auto home = hdtest::TestHome();
    const std::string rollback = (home / "full-rollback.mdb").string();
    const std::string wal = (home / "full-wal.mdb").string();
    const std::string text = (home / "full-text.mdb").string();
    for (const std::string& path : {rollback, wal}) {
        CDaoDatabase made;
        made.Create(path);
        if (path == rollback)
            made.Execute("PRAGMA journal_mode=DELETE");
        made.Execute("CREATE TABLE [Big] ([Id] INTEGER PRIMARY KEY, [Text] TEXT)");
        made.Close();
    }
    std::ofstream(text) << std::string(4096, 'x');
    struct Case {
        const char* what;
        std::function<void()> call;
        std::string said;
    } cases[] = {
        // Its open turns the write-ahead log on, which writes the file.
        {"open", [&] { CDaoDatabase d; d.Open(rollback); }, std::to_string(DAO_DISK_FULL) + " Not enough space on disk."},
        {"insert",
         [&] {
             CDaoDatabase d;
             d.Open(wal);
             d.Execute("INSERT INTO [Big] ([Text]) VALUES (?)", {std::string(200000, 'y')});
         },
         std::to_string(DAO_DISK_FULL) + " Not enough space on disk."},
        {"not a database", [&] { CDaoDatabase d; d.Open(text); },
         std::to_string(DAO_NOT_A_DATABASE) + " Unrecognized database format '" + text + "'."},
    };
    for (const Case& c : cases) {
        int pipefd[2];
        ASSERT_EQ(::pipe(pipefd), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(pipefd[0]);
            ::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{1024, 1024};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            std::string said = "0 no exception";
            try {
                c.call();
            } catch (const CDaoException& e) {
                said = std::to_string(e.GetErrorCode()) + " " + e.GetDescription();
            }
            (void)!::write(pipefd[1], said.data(), said.size());
            ::_exit(0);
        }
        ::close(pipefd[1]);
        std::string got;
        char buffer[512];
        for (ssize_t n; (n = ::read(pipefd[0], buffer, sizeof buffer)) > 0;)
            got.append(buffer, static_cast<std::size_t>(n));
        ::close(pipefd[0]);
        int status = 0;
        ::waitpid(child, &status, 0);
        EXPECT_EQ(got, c.said) << c.what;
    }
}

/*
 * Checks the console database from outside its own classes: the seed and a row added through
 * CDbHosts are read with hdtest::SqliteTool, so an error that writing and reading share in those
 * classes would still show.
 */
#include "qelm/db/ConsoleDb.h"

#include "Programs.h"
#include "TestHome.h"

#include <gtest/gtest.h>

using hdtest::SqliteTool;

TEST(ConsoleDbFile, SeedAndRowsAreWhatTheSqliteToolReads)
{
    const std::string path = (hdtest::TestHome() / "qelm2.mdb").string();
    qelm::db::CreateConsoleDatabase(path);
    EXPECT_EQ(SqliteTool(path, "SELECT Id, Name, Parent, EventProcedureId FROM Folders"), "1|Network|-1|1\n");
    EXPECT_EQ(SqliteTool(path, "SELECT Id, Name, Description FROM EventProcedure ORDER BY Id"),
              "0|None|No notification\n1|Default|Used where no other list is chosen\n");
    EXPECT_EQ(SqliteTool(path, "SELECT Type, Name FROM [Notification Methods] ORDER BY Type"),
              "1|Pager\n2|Mail\n3|Script\n");

    CDaoDatabase db;
    db.Open(path);
    // Holds a quote and SQL text; it has to come back character for character because it is bound
    // to the "?" and not pasted into the statement.
    const std::string alias = "O'Brien'); DROP TABLE [Host];--";
    {
        CDbHosts rs(&db);
        rs.Open(dbOpenDynaset, "SELECT * FROM [Host] WHERE [Alias] = ?", 0, {alias});
        rs.AddNew();
        // 0xC0A8010A is 3232235786 unsigned; less 4294967296 it is this signed value.
        rs.m_IpAddress = -1062731510; // 192.168.1.10
        rs.m_Alias = alias;
        rs.m_FolderId = 1;
        rs.Update();
    }
    EXPECT_EQ(SqliteTool(path, "SELECT IpAddress, Alias, FolderId FROM Host"),
              "-1062731510|O'Brien'); DROP TABLE [Host];--|1\n");
    // Compares inside SQL, so the column must hold the negative number itself and not its unsigned
    // form.
    EXPECT_EQ(SqliteTool(path, "SELECT count(*) FROM Host WHERE IpAddress = -1062731510"), "1\n");

    CDbHosts back(&db);
    back.Open(dbOpenDynaset, "SELECT * FROM [Host] WHERE [Alias] = ?", 0, {alias});
    ASSERT_FALSE(back.IsEOF());
    EXPECT_EQ(back.m_IpAddress, -1062731510);
}

/*
 * Gives each test a numbered database file of its own and adds folders through a record set.
 */
#include "DaoFixture.h"

#include "TestHome.h"

#include <atomic>

namespace daotest {

void DaoTest::SetUp()
{
    static std::atomic<int> serial{0};
    path = (hdtest::TestHome() / ("dao" + std::to_string(++serial) + ".mdb")).string();
    db.Create(path);
    db.Execute("CREATE TABLE [Folders] ([Id] INTEGER PRIMARY KEY AUTOINCREMENT, [Name] TEXT, "
               "[Parent] INTEGER, [Open] INTEGER);"
               "CREATE TABLE [Host] ([IpAddress] INTEGER PRIMARY KEY, [Alias] TEXT);");
}

LONG AddFolder(CDaoDatabase& db, const std::string& name, LONG parent)
{
    Folder rs(&db);
    // Assigned keys start at 1, so this set is empty and serves only for AddNew.
    rs.Open(dbOpenDynaset, "SELECT * FROM [Folders] WHERE [Id] = ?", 0, {LONG(-1)});
    rs.AddNew();
    rs.m_Name = name;
    rs.m_Parent = parent;
    rs.Update();
    // Moves to the new row, where m_Id holds its assigned key.
    rs.SetBookmark(rs.GetLastModifiedBookmark());
    return rs.m_Id;
}

} // namespace daotest

/*
 * Exercises the DAO-style database, record set, read scope and change watch classes against real
 * SQLite files, so the values expected here are the contract those classes keep. The DaoTest
 * fixture supplies a new file with two tables; rows go in through AddFolder or through AddNew and
 * Update, and another record set often reads back what reached the table. Refusals are checked
 * with DaoErrorOf, which turns a thrown CDaoException into its code and answers 0 when nothing was
 * thrown. A set keeps its position and edit state from one statement to the next, so the steps
 * inside a test depend on their order.
 */
#include "support/DaoFixture.h"

#include "TestHome.h"

#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

using namespace daotest;

namespace {

// Starts at the current row, not the first, and leaves the set at its end. A caller that has
// already moved gets only the rest, and a second call without a move back gets an empty list.
std::vector<std::string> Names(Folder& rs)
{
    std::vector<std::string> names;
    for (; !rs.IsEOF(); rs.MoveNext())
        names.push_back(rs.m_Name);
    return names;
}

} // namespace

TEST(DaoDatabase, OpenAndCreateRefuseWhatIsNotTheirs)
{
    const auto home = hdtest::TestHome();
    std::ofstream(home / "text.mdb") << "not a database, only some text that is long enough to be read";
    CDaoDatabase existing;
    existing.Create((home / "made.mdb").string());
    // Closed before the cases run, so that Create meets a finished database on disk and not one
    // still held open by this test.
    existing.Close();

    struct Case {
        const char* what;
        std::function<void(CDaoDatabase&)> call;
        long code;
    } cases[] = {
        {"missing file", [&](CDaoDatabase& d) { d.Open((home / "none.mdb").string()); }, DAO_FILE_NOT_FOUND},
        {"empty name", [&](CDaoDatabase& d) { d.Open(""); }, DAO_FILE_NOT_FOUND},
        {"a folder", [&](CDaoDatabase& d) { d.Open(home.string()); }, DAO_FILE_NOT_FOUND},
        {"not a database", [&](CDaoDatabase& d) { d.Open((home / "text.mdb").string()); }, DAO_NOT_A_DATABASE},
        {"create over a file", [&](CDaoDatabase& d) { d.Create((home / "made.mdb").string()); }, DAO_DATABASE_EXISTS},
        {"create over text", [&](CDaoDatabase& d) { d.Create((home / "text.mdb").string()); }, DAO_DATABASE_EXISTS},
    };
    // Each case has its own object, so IsOpen afterwards tells only about that one refused call.
    for (const Case& c : cases) {
        CDaoDatabase d;
        EXPECT_EQ(DaoErrorOf([&] { c.call(d); }), c.code) << c.what;
        EXPECT_FALSE(d.IsOpen()) << c.what;
    }
    // SQLite by default creates a file it is asked to open, so a refused Open has to be shown to
    // leave nothing behind.
    EXPECT_FALSE(std::filesystem::exists(home / "none.mdb"));
    std::ifstream in(home / "text.mdb");
    std::string text;
    std::getline(in, text);
    EXPECT_EQ(text, "not a database, only some text that is long enough to be read");

    // The refused Create must not have emptied or replaced the database that was there: it still
    // opens.
    CDaoDatabase d;
    d.Open((home / "made.mdb").string());
    EXPECT_TRUE(d.IsOpen());
    EXPECT_EQ(d.GetName(), (home / "made.mdb").string());
}

TEST_F(DaoTest, AddedRowGetsItsKeyFromTheDatabaseThroughTheLastModifiedBookmark)
{
    const LONG first = AddFolder(db, "Network", -1);
    const LONG second = AddFolder(db, "Lab", first);
    // The key comes from AUTOINCREMENT: the empty table gives 1 to "Network" and 2 to "Lab".
    // AddFolder learns it by going to the last modified bookmark and reading m_Id there.
    EXPECT_GT(first, 0);
    EXPECT_EQ(second, first + 1);

    Folder rs(&db);
    rs.Open(dbOpenDynaset, "SELECT * FROM [Folders] WHERE [Parent] = ?", 0, {first});
    ASSERT_FALSE(rs.IsEOF());
    EXPECT_EQ(rs.m_Id, second);
    EXPECT_EQ(rs.m_Name, "Lab");
    EXPECT_EQ(rs.m_Parent, first);
}

TEST_F(DaoTest, MovesWalkTheSetAndStopAtItsEnds)
{
    Folder empty(&db);
    empty.Open(dbOpenDynaset, "[Folders]");
    // With no rows the set is before its first and after its last at once, so each call that needs
    // a current row is refused with the same code.
    EXPECT_TRUE(empty.IsBOF());
    EXPECT_TRUE(empty.IsEOF());
    EXPECT_EQ(DaoErrorOf([&] { empty.MoveFirst(); }), DAO_NO_CURRENT_RECORD);
    EXPECT_EQ(DaoErrorOf([&] { empty.MoveNext(); }), DAO_NO_CURRENT_RECORD);
    EXPECT_EQ(DaoErrorOf([&] { empty.Edit(); }), DAO_NO_CURRENT_RECORD);
    EXPECT_EQ(DaoErrorOf([&] { empty.Delete(); }), DAO_NO_CURRENT_RECORD);

    for (const char* name : {"a", "b", "c", "d"})
        AddFolder(db, name, -1);
    Folder rs(&db);
    rs.Open();
    EXPECT_FALSE(rs.IsBOF());
    EXPECT_EQ(rs.GetRecordCount(), 4);
    EXPECT_EQ(Names(rs), (std::vector<std::string>{"a", "b", "c", "d"}));
    // Names has walked past "d". Being at the end is a valid position, but one more step forward
    // is refused; MoveLast still brings the set back to a row.
    EXPECT_TRUE(rs.IsEOF());
    EXPECT_EQ(DaoErrorOf([&] { rs.MoveNext(); }), DAO_NO_CURRENT_RECORD);
    rs.MoveLast();
    EXPECT_EQ(rs.m_Name, "d");
    // From "d" at index 3, two back is index 1, "b". The two MovePrev calls then pass "a" at index
    // 0 and stop before the first row.
    rs.Move(-2);
    EXPECT_EQ(rs.m_Name, "b");
    rs.MovePrev();
    rs.MovePrev();
    EXPECT_TRUE(rs.IsBOF());
    EXPECT_EQ(DaoErrorOf([&] { rs.MovePrev(); }), DAO_NO_CURRENT_RECORD);
    // Counted from before the first row (index -1), 3 forward is index 2, "c". Another 5 would be
    // index 7 in a set of 4, and that stops at the end without an error.
    rs.Move(3);
    EXPECT_EQ(rs.m_Name, "c");
    rs.Move(5);
    EXPECT_TRUE(rs.IsEOF());
}

TEST_F(DaoTest, DynasetShowsOthersEditsAndTellsRowsDeletedMeanwhile)
{
    for (const char* name : {"a", "b", "c"})
        AddFolder(db, name, -1);
    Folder walker(&db);
    walker.Open();

    // The walker was opened first and stands on "a" while this set changes "b" and deletes "c".
    // Which rows the walker has is settled by its Open, but their values are read when it reaches
    // them.
    Folder other(&db);
    other.Open();
    other.MoveNext();
    other.Edit();
    other.m_Name = "B";
    other.Update();
    other.MoveNext();
    other.Delete();
    AddFolder(db, "late", -1); // after walker's Open: not in its set

    walker.MoveNext();
    EXPECT_EQ(walker.m_Name, "B");
    // The move is reported as failed, yet the walker now stands on the deleted row: Edit and
    // GetBookmark are refused there, and the next MoveNext goes on to the end instead of meeting
    // "c" again.
    EXPECT_EQ(DaoErrorOf([&] { walker.MoveNext(); }), DAO_RECORD_DELETED);
    EXPECT_EQ(DaoErrorOf([&] { walker.Edit(); }), DAO_RECORD_DELETED);
    EXPECT_EQ(DaoErrorOf([&] { walker.GetBookmark(); }), DAO_RECORD_DELETED);
    walker.MoveNext();
    EXPECT_TRUE(walker.IsEOF());
}

TEST_F(DaoTest, UpdateWritesOnlyTheChangedColumns)
{
    const LONG id = AddFolder(db, "a", -1);
    Folder mine(&db);
    mine.Open();
    Folder theirs(&db);
    theirs.Open();

    // Both edits begin from the same values, Name "a" and Parent -1. Had the second Update written
    // all its columns, it would put "a" back over "renamed".
    mine.Edit();
    theirs.Edit();
    mine.m_Name = "renamed";
    theirs.m_Parent = 7;
    mine.Update();
    theirs.Update();

    Folder check(&db);
    check.Open(dbOpenDynaset, "SELECT * FROM [Folders] WHERE [Id] = ?", 0, {id});
    EXPECT_EQ(check.m_Name, "renamed");
    EXPECT_EQ(check.m_Parent, 7);
    EXPECT_EQ(DaoErrorOf([&] { check.GetLastModifiedBookmark(); }), DAO_NO_CURRENT_RECORD)
        << "nothing was modified through this set";
}

TEST_F(DaoTest, DeletedRowIsSkippedAndDeletingAgainIsRefused)
{
    for (const char* name : {"a", "b", "c"})
        AddFolder(db, name, -1);
    Folder rs(&db);
    rs.Open();
    rs.MoveNext();
    rs.Delete();
    // Deleting does not move the set. It stays on the place of "b", where only a move helps, until
    // MoveNext leads to "c".
    EXPECT_TRUE(rs.IsDeleted());
    EXPECT_EQ(DaoErrorOf([&] { rs.Delete(); }), DAO_RECORD_DELETED);
    EXPECT_EQ(DaoErrorOf([&] { rs.Edit(); }), DAO_RECORD_DELETED);
    rs.MoveNext();
    EXPECT_EQ(rs.m_Name, "c");
    // Going back from "c" steps over the gap left by "b" straight to "a", and the count has
    // dropped from 3 to 2.
    rs.MovePrev();
    EXPECT_EQ(rs.m_Name, "a");
    EXPECT_EQ(rs.GetRecordCount(), 2);
    rs.MoveFirst();
    EXPECT_EQ(Names(rs), (std::vector<std::string>{"a", "c"}));
}

TEST_F(DaoTest, TextOverTheColumnSizeIsRefusedNotCut)
{
    Folder rs(&db);
    rs.Open();
    // The limit is counted in characters, not bytes: 255 two-byte characters fit although they
    // take 510 bytes, and one character more is refused for either text.
    const std::string fits(255, 'x');
    std::string wide;
    for (int i = 0; i < 255; ++i)
        wide += "\xc3\xa9"; // 255 characters, 510 bytes
    for (const std::string& name : {fits, wide}) {
        rs.AddNew();
        rs.m_Name = name;
        rs.Update();
        // Update does not make the added row current, so the test goes there by bookmark to read
        // back what was stored.
        rs.SetBookmark(rs.GetLastModifiedBookmark());
        EXPECT_EQ(rs.m_Name, name);
    }

    rs.AddNew();
    rs.m_Name = fits + "y";
    EXPECT_EQ(DaoErrorOf([&] { rs.Update(); }), DAO_FIELD_TOO_SMALL);
    EXPECT_EQ(rs.GetEditMode(), CDaoRecordset::dbEditAdd) << "the add stays open for a shorter text";
    rs.CancelUpdate();

    // The first row holds the 255 "x". Its refused edit leaves the wide text in m_Name, and
    // CancelUpdate has to bring the stored value back.
    rs.MoveFirst();
    rs.Edit();
    rs.m_Name = wide + "\xc3\xa9";
    EXPECT_EQ(DaoErrorOf([&] { rs.Update(); }), DAO_FIELD_TOO_SMALL);
    rs.CancelUpdate();
    EXPECT_EQ(rs.m_Name, fits);

    // A new set reads the table itself: only the two accepted rows are there, and neither refused
    // text was stored in a shortened form.
    Folder check(&db);
    check.Open();
    EXPECT_EQ(check.GetRecordCount(), 2);
    EXPECT_EQ(Names(check), (std::vector<std::string>{fits, wide}));
}

TEST_F(DaoTest, ValuesReachSqlOnlyAsParameters)
{
    // Pasted into the statement, the quote would end the literal and the rest would drop the
    // table. Bound as a parameter it is compared and stored as plain text, which the lookups below
    // depend on.
    const std::string alias = "O'Brien'); DROP TABLE [Host];--";
    Host add(&db);
    add.Open(dbOpenDynaset, "SELECT * FROM [Host] WHERE [Alias] = ?", 0, {alias});
    EXPECT_TRUE(add.IsEOF());
    add.AddNew();
    add.m_Alias = alias;
    // As an unsigned number the address is 0xC0A8010A, 3232235786; less 4294967296 it is the
    // negative signed value used here. The key must survive both storing and searching with its
    // sign.
    add.m_IpAddress = -1062731510; // 192.168.1.10
    add.Update();

    Host byAlias(&db);
    byAlias.Open(dbOpenDynaset, "SELECT * FROM [Host] WHERE [Alias] = ?", 0, {alias});
    ASSERT_FALSE(byAlias.IsEOF());
    EXPECT_EQ(byAlias.m_IpAddress, -1062731510);

    Host byAddress(&db);
    byAddress.Open(dbOpenDynaset, "SELECT * FROM [Host] WHERE [IpAddress] = ?", 0, {LONG(-1062731510)});
    ASSERT_FALSE(byAddress.IsEOF());
    EXPECT_EQ(byAddress.m_Alias, alias);

    // One placeholder with no value and one placeholder with two values give the same code: the
    // number of values has to match exactly, in both directions.
    Host wrong(&db);
    EXPECT_EQ(DaoErrorOf([&] { wrong.Open(dbOpenDynaset, "SELECT * FROM [Host] WHERE [IpAddress] = ?"); }),
              DAO_TOO_FEW_PARAMETERS);
    EXPECT_EQ(DaoErrorOf([&] {
                  wrong.Open(dbOpenDynaset, "SELECT * FROM [Host] WHERE [IpAddress] = ?", 0, {LONG(1), "x"});
              }),
              DAO_TOO_FEW_PARAMETERS);
    // Host binds [IpAddress] as well as [Alias], but this statement gives only Alias. Open refuses
    // it, and the object stays closed after all three failures.
    EXPECT_EQ(DaoErrorOf([&] { wrong.Open(dbOpenDynaset, "SELECT Alias FROM [Host]"); }), DAO_GENERAL_ERROR);
    EXPECT_FALSE(wrong.IsOpen());
}

TEST_F(DaoTest, DuplicateKeyIsRefusedAndAnEditedKeyMovesTheBookmark)
{
    Host rs(&db);
    rs.Open();
    for (LONG address : {LONG(10), LONG(20)}) {
        rs.AddNew();
        rs.m_IpAddress = address;
        rs.Update();
    }
    rs.AddNew();
    rs.m_IpAddress = 10;
    EXPECT_EQ(DaoErrorOf([&] { rs.Update(); }), DAO_DUPLICATE_KEY);
    // A refused Update leaves the add open, so it has to be cancelled before the set goes on to
    // other work.
    rs.CancelUpdate();

    // The bookmark of a row is its key, so the address 20 can be used directly. Once the key is
    // edited to 30, the bookmark follows it and 20 no longer leads to a row.
    rs.SetBookmark(20);
    rs.Edit();
    rs.m_IpAddress = 30;
    rs.Update();
    EXPECT_EQ(rs.GetBookmark(), 30);
    EXPECT_EQ(rs.GetLastModifiedBookmark(), 30);
    EXPECT_EQ(DaoErrorOf([&] { rs.SetBookmark(20); }), DAO_INVALID_BOOKMARK);
}

TEST_F(DaoTest, FindMovesToMatchesInSetOrderAndLeavesTheRowWithoutOne)
{
    // The letter codes decide the parent: "a" is 97, odd, and gets 1; "b" is 98, even, and gets 2.
    // So "a", "c" and "e" match the condition below.
    for (const char* name : {"a", "b", "c", "d", "e"})
        AddFolder(db, name, name[0] % 2 ? 1 : 2);
    Folder rs(&db);
    rs.Open();
    rs.MoveNext(); // "b"

    const std::string odd = "[Parent] = ?";
    // The set stands on "b", so finding "a" shows that FindFirst searches from the start of the
    // set and not from the current row.
    ASSERT_TRUE(rs.FindFirst(odd, {LONG(1)}));
    EXPECT_EQ(rs.m_Name, "a");
    ASSERT_TRUE(rs.FindNext(odd, {LONG(1)}));
    EXPECT_EQ(rs.m_Name, "c");
    ASSERT_TRUE(rs.FindLast(odd, {LONG(1)}));
    EXPECT_EQ(rs.m_Name, "e");
    ASSERT_TRUE(rs.FindPrev(odd, {LONG(1)}));
    EXPECT_EQ(rs.m_Name, "c");
    // "a" exists but lies before "c", and FindNext looks only forward. A search without a match
    // answers false and leaves the current row where it was.
    EXPECT_FALSE(rs.FindNext("[Name] = ?", {"a"}));
    EXPECT_EQ(rs.m_Name, "c");
    // The whole text is compared with the name. Read as part of the statement, OR 1=1 would have
    // matched every row.
    EXPECT_FALSE(rs.FindFirst("[Name] = ?", {"a' OR 1=1 --"}));
    EXPECT_EQ(DaoErrorOf([&] { rs.FindFirst(odd); }), DAO_TOO_FEW_PARAMETERS);

    rs.MoveFirst();
    rs.Delete();
    EXPECT_TRUE(rs.FindFirst(odd, {LONG(1)}));
    EXPECT_EQ(rs.m_Name, "c") << "a row this set deleted is not found";
}

TEST_F(DaoTest, AddedRowsComeLastAndTheCurrentRowStays)
{
    AddFolder(db, "a", -1);
    AddFolder(db, "b", -1);
    Folder rs(&db);
    rs.Open();
    rs.AddNew();
    rs.m_Name = "new";
    rs.m_Open = TRUE;
    rs.Update();
    EXPECT_EQ(rs.m_Name, "a") << "the row before AddNew is current again";
    rs.MoveLast();
    EXPECT_EQ(rs.m_Name, "new");
    EXPECT_EQ(rs.m_Open, TRUE);
    // m_Parent was not set for this row. The current row "a" had -1 there, so 0 shows that AddNew
    // did not carry the old row's value into the new one.
    EXPECT_EQ(rs.m_Parent, 0);

    // The finished Update ended the add, so there is nothing left to write or to cancel.
    EXPECT_EQ(DaoErrorOf([&] { rs.Update(); }), DAO_UPDATE_WITHOUT_EDIT);
    EXPECT_EQ(DaoErrorOf([&] { rs.CancelUpdate(); }), DAO_UPDATE_WITHOUT_EDIT);

    rs.Edit();
    rs.m_Name = "changed";
    rs.MoveFirst(); // a move drops the edit
    // Coming back reads the row from the table again, and "changed" was never written.
    rs.MoveLast();
    EXPECT_EQ(rs.m_Name, "new");
}

TEST_F(DaoTest, ClosingTheDatabaseClosesItsRecordSets)
{
    AddFolder(db, "a", -1);
    Folder rs(&db);
    rs.Open();
    db.Close();
    // The set is still a valid object but no longer open. Using it, or the closed database, gives
    // an error code instead of reaching a connection that is gone.
    EXPECT_FALSE(rs.IsOpen());
    EXPECT_EQ(DaoErrorOf([&] { rs.MoveNext(); }), DAO_INVALID_OBJECT);
    EXPECT_EQ(DaoErrorOf([&] { db.Execute("SELECT 1"); }), DAO_INVALID_OBJECT);
}

TEST_F(DaoTest, ARecordSetWithoutADatabaseOpensItsDefaultOne)
{
    AddFolder(db, "a", -1);
    struct Own : Folder {
        std::string name;
        std::string GetDefaultDBName() override { return name; }
    } rs;
    // Set before Open, because a set without a database asks GetDefaultDBName for the file at that
    // moment. Here this is a second opening of the fixture's file while db is still open.
    rs.name = path;
    rs.Open();
    EXPECT_EQ(rs.m_Name, "a");
    rs.Close();
    // Close also lets go of the database that the set opened for itself.
    EXPECT_EQ(rs.m_pDatabase, nullptr);
}

TEST_F(DaoTest, RowsComeInTheOrderTheyWereAddedUnlessTheStatementOrdersThem)
{
    // SQLite may use this index for a condition on [Name] and would then give the rows as a, b, c.
    // The sets must keep the order of adding, b, a, c, unless the statement has an ORDER BY of its
    // own.
    db.Execute("CREATE INDEX [FolderNames] ON [Folders] ([Name], [Parent])");
    for (const char* name : {"b", "a", "c"})
        AddFolder(db, name, 1);
    Folder all(&db);
    all.Open();
    EXPECT_EQ(Names(all), (std::vector<std::string>{"b", "a", "c"}));
    Folder some(&db);
    some.Open(dbOpenDynaset, "SELECT * FROM [Folders] WHERE [Name] > ?", 0, {""});
    EXPECT_EQ(Names(some), (std::vector<std::string>{"b", "a", "c"}));
    Folder sorted(&db);
    sorted.Open(dbOpenDynaset, "SELECT * FROM [Folders] WHERE [Parent] = ? ORDER BY [Name] DESC", 0, {LONG(1)});
    EXPECT_EQ(Names(sorted), (std::vector<std::string>{"c", "b", "a"}));
}

namespace daotest {

TEST_F(DaoTest, TransactionKeepsOrDropsTheRecordSetsChangesTogether)
{
    const LONG root = AddFolder(db, "Network", -1);
    // Opens a new set at each call, so the number tells what the table holds now and not what an
    // earlier set remembered.
    auto count = [&] {
        Folder rs(&db);
        rs.Open(dbOpenDynaset, "SELECT * FROM [Folders]");
        return rs.GetRecordCount();
    };

    db.BeginTrans();
    EXPECT_TRUE(db.InTransaction());
    AddFolder(db, "Lab", root);
    AddFolder(db, "Office", root);
    // The connection sees its own changes before they are committed: 1 folder and 2 added make 3,
    // and Rollback takes it back to 1.
    EXPECT_EQ(count(), 3);
    db.Rollback();
    EXPECT_FALSE(db.InTransaction());
    EXPECT_EQ(count(), 1);

    db.BeginTrans();
    // Transactions do not nest. The refused call leaves the first one running, as the successful
    // CommitTrans after it shows.
    EXPECT_EQ(DaoErrorOf([&] { db.BeginTrans(); }), DAO_GENERAL_ERROR);
    AddFolder(db, "Lab", root);
    db.CommitTrans();
    EXPECT_EQ(count(), 2);
    EXPECT_EQ(DaoErrorOf([&] { db.CommitTrans(); }), DAO_GENERAL_ERROR);
    EXPECT_EQ(DaoErrorOf([&] { db.Rollback(); }), DAO_GENERAL_ERROR);

    // Closing with a transaction open drops its changes.
    db.BeginTrans();
    AddFolder(db, "Lost", root);
    db.Close();
    EXPECT_FALSE(db.InTransaction());
    db.Open(path);
    EXPECT_EQ(count(), 2);
}

TEST_F(DaoTest, ReadScopeSeesOneStateOfTheFileAndLeavesTransactionsAlone)
{
    const LONG root = AddFolder(db, "Network", -1);
    CDaoDatabase other;
    // A second connection to the same file, needed because a connection always sees its own writes
    // and could not show the effect of the scope.
    other.Open(path);
    auto count = [&] {
        Folder rs(&db);
        rs.Open(dbOpenDynaset, "SELECT * FROM [Folders]");
        return rs.GetRecordCount();
    };

    {
        CDaoReadScope scope(&db);
        EXPECT_EQ(count(), 1);
        AddFolder(other, "Lab", root); // another writer is not held up by the scope
        // "Lab" is already stored in the file, but the scope goes on reading the state from before
        // it. Only when the scope ends does the count become 2.
        EXPECT_EQ(count(), 1);
    }
    EXPECT_EQ(count(), 2);

    // Within a transaction of the database the scope neither ends nor nests one.
    db.BeginTrans();
    {
        CDaoReadScope scope(&db);
        AddFolder(db, "Office", root);
        EXPECT_EQ(count(), 3);
    }
    // The end of the scope must not commit: Rollback still has "Office" to undo, which brings the
    // count from 3 back to 2.
    EXPECT_TRUE(db.InTransaction());
    db.Rollback();
    EXPECT_EQ(count(), 2);

    // Closing the database inside a scope, or a scope without one, is harmless.
    {
        CDaoReadScope scope(&db);
        // The scope ends after the database is closed, so its destructor has to cope with a
        // connection that is no longer there.
        db.Close();
    }
    { CDaoReadScope none(nullptr); }
    db.Open(path);
    EXPECT_EQ(count(), 2);
}

// Binds only the name of a folder.
class FolderName : public CDaoRecordset {
public:
    using CDaoRecordset::CDaoRecordset;
    void DoFieldExchange(CDaoFieldExchange* pFX) override { DFX_Text(pFX, "[Name]", m_Name); }
    std::string m_Name;
};

TEST_F(DaoTest, RecordSetsOfOtherColumnsOnTheSameTextEachReadTheirOwn)
{
    const LONG root = AddFolder(db, "Network", -1);
    AddFolder(db, "Lab", root);
    // Both classes use exactly the same text, so whatever is kept for a statement must not be
    // shared by its text alone: one class reads four columns and the other one.
    const char* sql = "SELECT * FROM [Folders] WHERE [Parent] = ?";
    // The second round repeats the opens after both classes have run this text on the database,
    // when something kept from the first round could be used again.
    for (int round = 0; round < 2; ++round) {
        Folder whole(&db);
        whole.Open(dbOpenDynaset, sql, 0, {root});
        ASSERT_FALSE(whole.IsEOF());
        EXPECT_EQ(whole.m_Name, "Lab");
        EXPECT_EQ(whole.m_Parent, root);
        EXPECT_EQ(whole.m_nFields, 4);

        FolderName name(&db);
        name.Open(dbOpenDynaset, sql, 0, {root});
        ASSERT_FALSE(name.IsEOF());
        EXPECT_EQ(name.m_Name, "Lab");
        EXPECT_EQ(name.m_nFields, 1);
        // Opened again on the same object, with another value.
        name.Open(dbOpenDynaset, sql, 0, {LONG{-1}});
        // Only "Network" has the parent -1, so one row and then the end show that the new value
        // replaced the first one.
        ASSERT_FALSE(name.IsEOF());
        EXPECT_EQ(name.m_Name, "Network");
        name.MoveNext();
        EXPECT_TRUE(name.IsEOF());
    }
}

// Binds the name of a folder, and its parent too unless told to leave it.
class FolderFields : public CDaoRecordset {
public:
    FolderFields(CDaoDatabase* database, bool withParent) : CDaoRecordset(database), m_withParent(withParent) {}
    void DoFieldExchange(CDaoFieldExchange* pFX) override
    {
        DFX_Text(pFX, "[Name]", m_Name);
        // The flag decides how many columns a set binds, 2 with the parent and 1 without, so two
        // objects of this one class can differ.
        if (m_withParent)
            DFX_Long(pFX, "[Parent]", m_Parent);
    }
    bool m_withParent;
    std::string m_Name;
    LONG m_Parent = 0;
};

// Sets of one class bound to other columns on one text: each reads and
// writes its own columns, whichever opened first and while the others stay
// open.
TEST_F(DaoTest, SetsOfOneClassWithOtherFieldsOnTheSameTextKeepTheirOwnColumns)
{
    const LONG root = AddFolder(db, "Network", -1);
    const LONG lab = AddFolder(db, "Lab", root);
    const char* sql = "SELECT * FROM [Folders] WHERE [Id] = ?";
    FolderFields both(&db, true);
    both.Open(dbOpenDynaset, sql, 0, {lab});
    FolderFields nameOnly(&db, false);
    nameOnly.Open(dbOpenDynaset, sql, 0, {lab});
    ASSERT_FALSE(both.IsEOF());
    ASSERT_FALSE(nameOnly.IsEOF());
    EXPECT_EQ(both.m_Parent, root);
    // An unbound member is never filled: it keeps the 0 it was made with, although the row's
    // parent is not 0.
    EXPECT_EQ(nameOnly.m_Parent, 0);
    EXPECT_EQ(nameOnly.m_nFields, 1);

    nameOnly.Edit();
    nameOnly.m_Name = "Bench";
    nameOnly.m_Parent = 77; // not bound: never written
    nameOnly.Update();
    // This set last read "Lab" when it was opened. Edit reads the row anew, so "Bench" appears
    // without a move, and the parent is still root and not 77.
    both.Edit();
    EXPECT_EQ(both.m_Name, "Bench");
    EXPECT_EQ(both.m_Parent, root);
    both.m_Parent = -1;
    both.Update();

    // Opened again after the other, each still reads its own columns.
    FolderFields again(&db, true);
    again.Open(dbOpenDynaset, sql, 0, {lab});
    ASSERT_FALSE(again.IsEOF());
    EXPECT_EQ(again.m_Name, "Bench");
    EXPECT_EQ(again.m_Parent, -1);
    // Opened again without a Close in between; the set goes back to its single column although a
    // set with two has just used the same text.
    nameOnly.Open(dbOpenDynaset, sql, 0, {lab});
    ASSERT_FALSE(nameOnly.IsEOF());
    EXPECT_EQ(nameOnly.m_Name, "Bench");
    db.Close();
    EXPECT_FALSE(both.IsOpen());
    EXPECT_FALSE(nameOnly.IsOpen());
    EXPECT_FALSE(again.IsOpen());
}

} // namespace daotest

namespace {

// A writer of the file other than the watch: SQLite itself, on a connection
// of its own.
void Execute(const std::string& path, const std::string& sql)
{
    sqlite3* other = nullptr;
    // ASSERT_EQ can only be used in a function that returns void, and it leaves this helper alone:
    // the calling test goes on after a failure.
    ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(other, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(other);
    sqlite3_close(other);
}

struct stat StatOf(const std::string& path)
{
    // Zeroed because the result of stat is not looked at: a path that cannot be read gives zeros
    // and not leftover memory.
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st;
}

} // namespace

// The watch sees every commit of another connection: through the
// write-ahead log (the database file untouched), and an in-place change of
// the same size within one tick of the file system's clock (here the file's
// time put back as it was), which neither the file's size nor its time tell;
// a file put in its place is a change too, and a look with nothing written
// is none.
TEST_F(DaoTest, AChangeWatchSeesEveryCommitOfAnotherWhateverItsFilesShow)
{
    // SQLite can leave the write-ahead log only when no other connection has the file open, so the
    // fixture's connection must be gone before the journal modes are changed.
    db.Close();
    hd::dao::ChangeWatch watch;
    EXPECT_TRUE(watch.Changed(path)); // the first look
    EXPECT_FALSE(watch.Changed(path));

    Execute(path, "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0");
    // Changing the journal mode is itself a write. This look takes it in, so that the next one
    // answers for the INSERT alone.
    watch.Changed(path);
    const struct stat before = StatOf(path);
    // The checkpoint setting belongs to a connection and Execute opens a new one each time, so it
    // is given again; the WAL mode stays with the file.
    Execute(path, "PRAGMA wal_autocheckpoint=0; INSERT INTO [Host] ([Alias], [IpAddress]) VALUES ('wal', 1)");
    EXPECT_EQ(StatOf(path).st_mtim.tv_nsec, before.st_mtim.tv_nsec) << "the database file was not written";
    EXPECT_TRUE(watch.Changed(path)) << "a commit in the write-ahead log";
    EXPECT_FALSE(watch.Changed(path));

    watch.Reset(); // leaving the write-ahead log needs the file alone
    Execute(path, "PRAGMA journal_mode=DELETE");
    watch.Changed(path);
    const struct stat same = StatOf(path);
    // "lav" is as long as "wal", so the row and the file keep their size; the times saved above
    // are then put back to the nanosecond.
    Execute(path, "UPDATE [Host] SET [Alias] = 'lav' WHERE [Alias] = 'wal'");
    const timespec times[2] = {same.st_atim, same.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    EXPECT_EQ(StatOf(path).st_size, same.st_size);
    EXPECT_TRUE(watch.Changed(path)) << "a change of the same size within one tick";
    EXPECT_FALSE(watch.Changed(path));

    // The copy has the same contents, so the watch has to notice that another file now stands
    // under the path.
    const std::string other = path + ".other";
    std::filesystem::copy_file(path, other, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::rename(other, path);
    EXPECT_TRUE(watch.Changed(path)) << "a file put in its place";
    EXPECT_FALSE(watch.Changed(path));
    std::filesystem::remove(path);
    // Going missing counts once: a second look at a file that is still missing is no change.
    EXPECT_TRUE(watch.Changed(path)) << "the file removed";
    EXPECT_FALSE(watch.Changed(path));
}

/*
 * Creates the console's SQLite file and maps its tables to DAO-style record sets. Each record set
 * class names its table, takes the shared database path as its default, and binds members to
 * columns in DoFieldExchange, which serves reads and writes alike. The static helpers that change
 * or delete a row go through OnFirstRow, which finds it by a bound key and does nothing when it is
 * absent. The path should be set before a record set without a database of its own is opened.
 * Column names appear both in the schema and in the bindings and have to agree letter for letter.
 */
#include "qelm/db/ConsoleDb.h"

#include <filesystem>
#include <mutex>
#include <vector>

namespace {

// Guards g_path, which any thread may read through DatabasePath while another sets it.
std::mutex g_pathLock;
std::string g_path;

// One transaction, so tables and seed rows appear together or not at all. [IpAddress] is INT, not
// INTEGER, which in SQLite keeps it an ordinary unique column instead of an alias of the row id.
// Event procedure 0 and 1 are inserted with explicit ids because rows refer to them by number: 0
// is the column default, 1 is what the root folder uses. The root has parent -1, so it is not
// mistaken for a child of a folder. No foreign keys are declared, so a delete touches its own
// table only.
const char* const kSchema = R"(
BEGIN;
CREATE TABLE [Folders] (
  [Id] INTEGER PRIMARY KEY AUTOINCREMENT,
  [Name] TEXT NOT NULL DEFAULT '',
  [Description] TEXT NOT NULL DEFAULT '',
  [Parent] INTEGER NOT NULL DEFAULT 0,
  [EventProcedureId] INTEGER NOT NULL DEFAULT 0);
CREATE INDEX [FoldersParent] ON [Folders] ([Parent]);
CREATE TABLE [Host] (
  [IpAddress] INT NOT NULL DEFAULT 0 PRIMARY KEY,
  [Alias] TEXT NOT NULL DEFAULT '',
  [LongName] TEXT NOT NULL DEFAULT '',
  [Description] TEXT NOT NULL DEFAULT '',
  [FolderId] INTEGER NOT NULL DEFAULT 0,
  [EventProcedureId] INTEGER NOT NULL DEFAULT 0,
  [Number] INTEGER NOT NULL DEFAULT 0);
CREATE INDEX [HostFolderId] ON [Host] ([FolderId]);
CREATE TABLE [Subsystem] (
  [Id] INTEGER PRIMARY KEY AUTOINCREMENT,
  [HostIpAddress] INTEGER NOT NULL DEFAULT 0,
  [Name] TEXT NOT NULL DEFAULT '',
  [Type] TEXT NOT NULL DEFAULT '',
  [ProductId] TEXT NOT NULL DEFAULT '',
  [Description] TEXT NOT NULL DEFAULT '',
  [View] TEXT NOT NULL DEFAULT '',
  [Flags] INTEGER NOT NULL DEFAULT 0,
  [EventProcedureId] INTEGER NOT NULL DEFAULT 0,
  [Number] INTEGER NOT NULL DEFAULT 0);
CREATE INDEX [SubsystemHostName] ON [Subsystem] ([HostIpAddress], [Name]);
CREATE TABLE [EventProcedure] (
  [Id] INTEGER PRIMARY KEY AUTOINCREMENT,
  [Name] TEXT NOT NULL DEFAULT '',
  [Description] TEXT NOT NULL DEFAULT '');
CREATE TABLE [ProcedureProfile] (
  [EventProcedureId] INTEGER NOT NULL DEFAULT 0,
  [ProfileId] INTEGER NOT NULL DEFAULT 0);
CREATE INDEX [ProcedureProfileProcedure] ON [ProcedureProfile] ([EventProcedureId]);
CREATE TABLE [Profiles] (
  [Id] INTEGER PRIMARY KEY AUTOINCREMENT,
  [Name] TEXT NOT NULL DEFAULT '',
  [Description] TEXT NOT NULL DEFAULT '',
  [Flags] INTEGER NOT NULL DEFAULT 0,
  [EmailLoginName] TEXT NOT NULL DEFAULT '',
  [EmailPassword] TEXT NOT NULL DEFAULT '',
  [EmailRecepient] TEXT NOT NULL DEFAULT '',
  [PagerAlphanumeric] INTEGER NOT NULL DEFAULT 0,
  [PagerDialString] TEXT NOT NULL DEFAULT '',
  [PagerId] TEXT NOT NULL DEFAULT '',
  [PagerSchedule] TEXT NOT NULL DEFAULT '',
  [PagerTapServer] TEXT NOT NULL DEFAULT '',
  [ScriptFilename] TEXT NOT NULL DEFAULT '');
CREATE TABLE [Notification Methods] (
  [Type] INTEGER NOT NULL DEFAULT 0,
  [Name] TEXT NOT NULL DEFAULT '',
  [Desription] TEXT NOT NULL DEFAULT '',
  [OLEName] TEXT NOT NULL DEFAULT '');
INSERT INTO [EventProcedure] ([Id], [Name], [Description]) VALUES (0, 'None', 'No notification');
INSERT INTO [EventProcedure] ([Id], [Name], [Description]) VALUES (1, 'Default', 'Used where no other list is chosen');
INSERT INTO [Folders] ([Id], [Name], [Description], [Parent], [EventProcedureId]) VALUES (1, 'Network', '', -1, 1);
INSERT INTO [Notification Methods] ([Type], [Name], [Desription]) VALUES (1, 'Pager', 'Calls a pager');
INSERT INTO [Notification Methods] ([Type], [Name], [Desription]) VALUES (2, 'Mail', 'Sends a mail message');
INSERT INTO [Notification Methods] ([Type], [Name], [Desription]) VALUES (3, 'Script', 'Runs a script');
COMMIT;
)";

// Indexes of the host's names, by which the event service finds a host. An
// index adds no column and changes no row: a file made without them opens as
// before and is given them the first time it is opened for writing.
const char* const kLookupIndexes = R"(
CREATE INDEX IF NOT EXISTS [HostAlias] ON [Host] ([Alias]);
CREATE INDEX IF NOT EXISTS [HostLongName] ON [Host] ([LongName]);
)";

// Opens `rs` on the rows that `sql` selects with one key; runs `change` on the
// first row when there is one.
template <class Set, class Change>
void OnFirstRow(CDaoDatabase* database, const char* sql, LONG key, Change change)
{
    // `Set` must be constructible from a database pointer, and `sql` must hold exactly one `?` for
    // the key.
    Set rs(database);
    // A dynaset, because `change` edits or deletes the current row; a snapshot could not be
    // written.
    rs.Open(dbOpenDynaset, sql, 0, {key});
    if (!rs.IsEOF())
        change(rs);
    rs.Close();
}

} // namespace

namespace qelm::db {

void SetDatabasePath(const std::string& path)
{
    std::lock_guard<std::mutex> hold(g_pathLock);
    g_path = path;
}

std::string DatabasePath()
{
    // The copy is made while the lock is held, so the caller's string cannot change under it.
    std::lock_guard<std::mutex> hold(g_pathLock);
    return g_path;
}

void CreateConsoleDatabase(const std::string& path)
{
    CDaoDatabase db;
    // Stays outside the try: when Create refuses because the file exists, the exception leaves
    // before the clean-up below could delete that file.
    db.Create(path);
    try {
        db.Execute(kSchema);
        // Runs second because the indexes need the [Host] table that the schema makes.
        db.Execute(kLookupIndexes);
    } catch (const CDaoException&) {
        // The connection has to let go of the file before it and its side files are removed.
        db.Close();
        // The error_code overloads do not throw, so a failed removal cannot replace the exception
        // that is passed on.
        std::error_code ec;
        std::filesystem::remove(path, ec);
        // SQLite keeps its write-ahead log and shared-memory index beside the database under these
        // suffixes; left behind, they could be paired with a new file of the same name.
        std::filesystem::remove(path + "-wal", ec);
        std::filesystem::remove(path + "-shm", ec);
        throw;
    }
    db.Close();
}

void AddLookupIndexes(CDaoDatabase& database)
{
    try {
        // IF NOT EXISTS makes a repeated call harmless, and a file that has only one of the two
        // indexes gains the other.
        database.Execute(kLookupIndexes);
    } catch (const CDaoException&) {
        // Read-only, or another writer kept the file: the look-ups scan.
    }
}

} // namespace qelm::db

// ------------------------------------------------------------ [Folders]

CDbFolders::CDbFolders(CDaoDatabase* database) : CDaoRecordset(database)
{
    // Must equal the number of DFX calls in DoFieldExchange; a new column needs a member, a DFX
    // call and a higher count here.
    m_nFields = 5;
    m_nDefaultType = dbOpenDynaset;
}

std::string CDbFolders::GetDefaultSQL()
{
    // A bare table name stands for the whole table when Open is given no SQL of its own.
    return "[Folders]";
}

std::string CDbFolders::GetDefaultDBName()
{
    return qelm::db::DatabasePath();
}

void CDbFolders::DoFieldExchange(CDaoFieldExchange* pFX)
{
    // Binding is by column name, so neither the order here nor that of the table matters to SELECT
    // *.
    DFX_Text(pFX, "[Description]", m_Description);
    DFX_Long(pFX, "[EventProcedureId]", m_EventProcedureId);
    DFX_Long(pFX, "[Id]", m_Id);
    DFX_Text(pFX, "[Name]", m_Name);
    DFX_Long(pFX, "[Parent]", m_Parent);
}

// Only the folder's own row goes; subfolders and hosts that name this id keep it.
void CDbFolders::DeleteFolder(CDaoDatabase* database, LONG id)
{
    OnFirstRow<CDbFolders>(database, "SELECT * FROM [Folders] WHERE [Id] = ?", id, [](CDbFolders& rs) { rs.Delete(); });
}

void CDbFolders::SetParent(CDaoDatabase* database, LONG id, LONG parent)
{
    OnFirstRow<CDbFolders>(database, "SELECT * FROM [Folders] WHERE [Id] = ?", id, [parent](CDbFolders& rs) {
        // Edit comes before the assignment and Update after it: DAO stores the changes made
        // between the two, so a value set earlier would not count as a change.
        rs.Edit();
        rs.m_Parent = parent;
        rs.Update();
    });
}

// ------------------------------------------------------------ [Host]

CDbHosts::CDbHosts(CDaoDatabase* database) : CDaoRecordset(database)
{
    m_nFields = 7;
    m_nDefaultType = dbOpenDynaset;
}

std::string CDbHosts::GetDefaultSQL()
{
    return "[Host]";
}

std::string CDbHosts::GetDefaultDBName()
{
    return qelm::db::DatabasePath();
}

void CDbHosts::DoFieldExchange(CDaoFieldExchange* pFX)
{
    DFX_Text(pFX, "[Alias]", m_Alias);
    DFX_Text(pFX, "[Description]", m_Description);
    DFX_Long(pFX, "[EventProcedureId]", m_EventProcedureId);
    DFX_Long(pFX, "[FolderId]", m_FolderId);
    DFX_Long(pFX, "[IpAddress]", m_IpAddress);
    DFX_Text(pFX, "[LongName]", m_LongName);
    DFX_Long(pFX, "[Number]", m_Number);
}

// The [Subsystem] rows with this address are not deleted along with the host.
void CDbHosts::DeleteHost(CDaoDatabase* database, LONG address)
{
    OnFirstRow<CDbHosts>(database, "SELECT * FROM [Host] WHERE [IpAddress] = ?", address,
                         [](CDbHosts& rs) { rs.Delete(); });
}

void CDbHosts::SetFolder(CDaoDatabase* database, LONG address, LONG folderId)
{
    // The key is the address itself; [Host] has no separate id, so changing an address means
    // changing what subsystems refer to.
    OnFirstRow<CDbHosts>(database, "SELECT * FROM [Host] WHERE [IpAddress] = ?", address, [folderId](CDbHosts& rs) {
        rs.Edit();
        rs.m_FolderId = folderId;
        rs.Update();
    });
}

LONG CDbHosts::NextFreeNumber(CDaoDatabase* database)
{
    std::vector<LONG> taken;
    CDbHosts rs(database);
    // Zero means "no number" and is left out. The ascending order is what lets the loop below stop
    // at the first gap.
    rs.Open(dbOpenSnapshot, "SELECT * FROM [Host] WHERE [Number] > 0 ORDER BY [Number]");
    for (; !rs.IsEOF(); rs.MoveNext())
        taken.push_back(rs.m_Number);
    rs.Close();
    LONG next = 1;
    // With 1, 2, 2, 4 taken, `next` goes to 2, then 3; the second 2 is below it and is passed
    // over; 4 is above it, so the answer is 3. Without any numbered host it stays 1.
    for (LONG number : taken) {
        if (number > next)
            break;
        if (number == next)
            ++next;
    }
    // The number is not reserved: until a host is saved with it, another call gives the same one.
    return next;
}

std::string CDbHosts::NumberHolder(CDaoDatabase* database, LONG number, LONG address)
{
    // Any number of hosts may carry 0, so it never counts as held by another.
    if (number == 0)
        return {};
    CDbHosts rs(database);
    // The values fill the `?` marks in order. Leaving out the host's own address lets it keep its
    // number without clashing with itself.
    rs.Open(dbOpenSnapshot, "SELECT * FROM [Host] WHERE [Number] = ? AND [IpAddress] <> ?", 0, {number, address});
    return rs.IsEOF() ? std::string() : rs.m_Alias;
}

// ------------------------------------------------------------ [Subsystem]

CDbSubsystems::CDbSubsystems(CDaoDatabase* database) : CDaoRecordset(database)
{
    m_nFields = 10;
    m_nDefaultType = dbOpenDynaset;
}

std::string CDbSubsystems::GetDefaultSQL()
{
    return "[Subsystem]";
}

std::string CDbSubsystems::GetDefaultDBName()
{
    return qelm::db::DatabasePath();
}

void CDbSubsystems::DoFieldExchange(CDaoFieldExchange* pFX)
{
    DFX_Text(pFX, "[Description]", m_Description);
    DFX_Long(pFX, "[EventProcedureId]", m_EventProcedureId);
    DFX_Long(pFX, "[Flags]", m_Flags);
    DFX_Long(pFX, "[HostIpAddress]", m_HostIpAddress);
    DFX_Long(pFX, "[Id]", m_Id);
    DFX_Text(pFX, "[Name]", m_Name);
    DFX_Long(pFX, "[Number]", m_Number);
    DFX_Text(pFX, "[Type]", m_Type);
    DFX_Text(pFX, "[View]", m_View);
    DFX_Text(pFX, "[ProductId]", m_ProductId);
}

// Goes by [Id], since the index on host address and name is not unique and may match several rows.
void CDbSubsystems::DeleteSubsystem(CDaoDatabase* database, LONG id)
{
    OnFirstRow<CDbSubsystems>(database, "SELECT * FROM [Subsystem] WHERE [Id] = ?", id,
                              [](CDbSubsystems& rs) { rs.Delete(); });
}

// ------------------------------------------------------------ [EventProcedure]

CDbEventProcedure::CDbEventProcedure(CDaoDatabase* database) : CDaoRecordset(database)
{
    // Again the count of the DFX calls below.
    m_nFields = 3;
    m_nDefaultType = dbOpenDynaset;
}

std::string CDbEventProcedure::GetDefaultSQL()
{
    return "[EventProcedure]";
}

std::string CDbEventProcedure::GetDefaultDBName()
{
    return qelm::db::DatabasePath();
}

void CDbEventProcedure::DoFieldExchange(CDaoFieldExchange* pFX)
{
    DFX_Text(pFX, "[Description]", m_Description);
    DFX_Long(pFX, "[Id]", m_Id);
    DFX_Text(pFX, "[Name]", m_Name);
}

// ------------------------------------------------------------ [ProcedureProfile]

CDbProcedureProfile::CDbProcedureProfile(CDaoDatabase* database) : CDaoRecordset(database)
{
    // This table has no id of its own: a row is just a pair linking an event procedure to one
    // profile, so a procedure with three profiles has three rows.
    m_nFields = 2;
    m_nDefaultType = dbOpenDynaset;
}

std::string CDbProcedureProfile::GetDefaultSQL()
{
    return "[ProcedureProfile]";
}

std::string CDbProcedureProfile::GetDefaultDBName()
{
    return qelm::db::DatabasePath();
}

void CDbProcedureProfile::DoFieldExchange(CDaoFieldExchange* pFX)
{
    DFX_Long(pFX, "[EventProcedureId]", m_EventProcedureId);
    DFX_Long(pFX, "[ProfileId]", m_ProfileId);
}

// ------------------------------------------------------------ [Profiles]

CDbProfile::CDbProfile(CDaoDatabase* database) : CDaoRecordset(database)
{
    m_nFields = 13;
    m_nDefaultType = dbOpenDynaset;
}

std::string CDbProfile::GetDefaultSQL()
{
    return "[Profiles]";
}

std::string CDbProfile::GetDefaultDBName()
{
    return qelm::db::DatabasePath();
}

void CDbProfile::DoFieldExchange(CDaoFieldExchange* pFX)
{
    DFX_Text(pFX, "[Description]", m_Description);
    DFX_Text(pFX, "[EmailLoginName]", m_EmailLoginName);
    DFX_Text(pFX, "[EmailPassword]", m_EmailPassword);
    // Spelled as in the schema; correcting it here alone would break the binding, and existing
    // files carry this column name.
    DFX_Text(pFX, "[EmailRecepient]", m_EmailRecepient);
    DFX_Long(pFX, "[Flags]", m_Flags);
    DFX_Long(pFX, "[Id]", m_Id);
    DFX_Text(pFX, "[Name]", m_Name);
    // Stored as an INTEGER column but held as a BOOL, hence DFX_Bool where the other numbers use
    // DFX_Long.
    DFX_Bool(pFX, "[PagerAlphanumeric]", m_PagerAlphanumeric);
    DFX_Text(pFX, "[PagerDialString]", m_PagerDialString);
    DFX_Text(pFX, "[PagerId]", m_PagerId);
    DFX_Text(pFX, "[PagerSchedule]", m_PagerSchedule);
    DFX_Text(pFX, "[PagerTapServer]", m_PagerTapServer);
    DFX_Text(pFX, "[ScriptFilename]", m_ScriptFilename);
}

// ------------------------------------------------------------ [Notification Methods]

CNotifyType::CNotifyType(CDaoDatabase* database) : CDaoRecordset(database)
{
    m_nFields = 4;
    m_nDefaultType = dbOpenDynaset;
}

std::string CNotifyType::GetDefaultSQL()
{
    // The brackets are required here, as the table name contains a space.
    return "[Notification Methods]";
}

std::string CNotifyType::GetDefaultDBName()
{
    return qelm::db::DatabasePath();
}

void CNotifyType::DoFieldExchange(CDaoFieldExchange* pFX)
{
    DFX_Long(pFX, "[Type]", m_Type);
    DFX_Text(pFX, "[Name]", m_Name);
    // The column really has this spelling in the schema, so the two have to change together.
    DFX_Text(pFX, "[Desription]", m_Desription);
    DFX_Text(pFX, "[OLEName]", m_OLEName);
}

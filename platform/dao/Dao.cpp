/*
 * Serves DAO-style databases and record sets from SQLite files, and tells a poller when a file has
 * changed. A database owns the connection, the cached statements and the open plans; the sets
 * opened on it are linked to it and are closed before it. Opening a set collects its field
 * bindings, finds or makes a plan, and reads the row ids together with the first row's columns; a
 * later move loads one row by its id into the bound members. Adds and edits compare the members
 * with a snapshot and write the columns that differ. SQLite failures surface as CDaoException.
 */
#include "platform/dao/Dao.h"
#include "platform/win32/Clock.h"

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <cctype>
#include <thread>
#include <typeinfo>
#include <unordered_set>

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// How long a statement waits for another connection's lock: 15 s of the
// process clock, so that a scaled or stepped program gives up sooner, but
// never less than 2 s of real time, since the holder is often another
// process that the clock does not speed up.
constexpr std::uint64_t kBusyTimeoutMs = 15000;
constexpr auto kBusyRealFloor = std::chrono::seconds(2);

// SQLite calls this repeatedly for one blocked lock, with `count` starting at 0. Returning 1 makes
// it try the lock again; returning 0 lets the statement fail as busy, which CodeOf turns into
// DAO_LOCKED.
int WaitWhileBusy(void*, int count)
{
    // One wait at a time per thread: the handler runs in the statement's thread.
    thread_local std::uint64_t clockStart = 0;
    thread_local std::chrono::steady_clock::time_point realStart;
    const std::uint64_t now = hd::win32::ClockNow();
    // Count 0 begins a new wait, so the start times left over from the thread's previous wait are
    // replaced here.
    if (count == 0) {
        clockStart = now;
        realStart = std::chrono::steady_clock::now();
    }
    // The subtraction is unsigned: a clock set back during the wait gives a huge value, and then
    // the 2 s of real time decide.
    const std::uint64_t waited = now - clockStart;
    const auto real = std::chrono::steady_clock::now() - realStart;
    // Never longer than the time-out in real time either (a stopped clock included).
    if (real >= std::chrono::milliseconds(kBusyTimeoutMs) || (waited >= kBusyTimeoutMs && real >= kBusyRealFloor))
        return 0;
    // The pause grows with the number of tries: 1 ms at count 0, 10 ms at count 3, and 100 ms from
    // count 11 on, where the index stays at the last entry.
    static constexpr DWORD kSteps[] = {1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50, 100};
    const DWORD step = kSteps[std::min<std::size_t>(static_cast<std::size_t>(count), std::size(kSteps) - 1)];
    // Sleep gets no more than the time-out has left: with 14950 ms waited, a 100 ms step is cut to
    // 50. Under a manual clock, or once the 15 s of clock time are used up, the pause is taken in
    // real time instead, so the loop does not spin.
    if (waited < kBusyTimeoutMs && !hd::win32::ClockIsManual())
        Sleep(static_cast<DWORD>(std::min<std::uint64_t>(step, kBusyTimeoutMs - waited)));
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(step));
    return 1;
}

// The meaning of `detail` depends on the code: a path for the two file errors, the expected number
// for parameters, and the whole message for a code that has no text here. The other texts ignore
// it.
std::string Describe(long code, const std::string& detail)
{
    switch (code) {
    case DAO_NO_CURRENT_RECORD: return "No current record.";
    case DAO_UPDATE_WITHOUT_EDIT: return "Update or CancelUpdate without AddNew or Edit.";
    case DAO_DUPLICATE_KEY:
        return "The changes you requested to the table were not successful because they would create duplicate "
               "values in the index, primary key, or relationship.";
    case DAO_FILE_NOT_FOUND: return "Couldn't find file '" + detail + "'.";
    case DAO_DISK_FULL: return "Not enough space on disk.";
    case DAO_TOO_FEW_PARAMETERS: return "Too few parameters. Expected " + detail + ".";
    case DAO_INVALID_BOOKMARK: return "Not a valid bookmark.";
    case DAO_FIELD_TOO_SMALL: return "The field is too small to accept the amount of data you attempted to add.";
    case DAO_RECORD_DELETED: return "Record is deleted.";
    case DAO_DATABASE_EXISTS: return "Database already exists.";
    case DAO_LOCKED: return "Could not update; currently locked.";
    case DAO_NOT_A_DATABASE: return "Unrecognized database format '" + detail + "'.";
    case DAO_INVALID_OBJECT: return "Object invalid or no longer set.";
    default: return detail.empty() ? std::string("Reserved error.") : detail;
    }
}

[[noreturn]] void Throw(long code, const std::string& detail = std::string())
{
    throw CDaoException(code, Describe(code, detail));
}

bool DiskFullErrno(int err)
{
    return err == ENOSPC || err == EFBIG || err == EDQUOT;
}

// Maps an SQLite result to a DAO code. The low 8 bits of an extended result are its primary code,
// so the switch also catches the extended forms of busy, corrupt and the like.
long CodeOf(int rc, int systemErrno = 0)
{
    if ((rc & 0xFF) == SQLITE_IOERR && DiskFullErrno(systemErrno))
        return DAO_DISK_FULL; // a write the file system refused for want of room
    switch (rc & 0xFF) {
    case SQLITE_FULL: return DAO_DISK_FULL;
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return DAO_LOCKED;
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT: return DAO_NOT_A_DATABASE;
    case SQLITE_CANTOPEN: return DAO_FILE_NOT_FOUND;
    default: break;
    }
    // Needs the full extended code: SQLITE_CONSTRAINT_UNIQUE is 2067, which masks to 19, the code
    // shared by all constraint failures. A failed NOT NULL or CHECK thus stays a general error and
    // keeps SQLite's own message.
    if (rc == SQLITE_CONSTRAINT_UNIQUE || rc == SQLITE_CONSTRAINT_PRIMARYKEY)
        return DAO_DUPLICATE_KEY;
    return DAO_GENERAL_ERROR;
}

// Characters of a UTF-8 text (bytes that do not continue a sequence).
std::size_t Characters(const std::string& text)
{
    // An "é" is stored as C3 A9; A9 masked with C0 gives 80 and is skipped, so the two bytes count
    // as one character.
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// A column name as SQL text: bracketed unless it is already.
std::string Quoted(const std::string& name)
{
    // "Host Name" becomes "[Host Name]", while "[Host Name]" passes unchanged, so a binding may
    // give either form.
    if (name.size() >= 2 && name.front() == '[' && name.back() == ']')
        return name;
    return "[" + name + "]";
}

bool IsWordChar(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// Takes the word `word` (any case) at `at`, then the blanks after it.
bool TakeWord(const std::string& text, std::size_t& at, const char* word)
{
    // `at` must not lie beyond the end of the text, since the length check below subtracts without
    // a sign. On failure `at` is left where it was.
    const std::size_t n = std::strlen(word);
    if (text.size() - at < n || strncasecmp(text.c_str() + at, word, n) != 0)
        return false;
    // The word must end here, so "SELECT" is not taken from "SELECTED". The check is skipped for
    // "*", which may be followed directly by "FROM".
    if (IsWordChar(word[n - 1]) && at + n < text.size() && IsWordChar(text[at + n]))
        return false;
    at += n;
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at])))
        ++at;
    return true;
}

// A table name at `at`: "[any text]" or a word.
bool TakeTable(const std::string& text, std::size_t& at, std::string& table)
{
    // The brackets stay part of `table`, so the name can be put back into SQL text as it is. An
    // empty "[]" or a missing "]" is refused, with `at` unmoved.
    const std::size_t start = at;
    if (at < text.size() && text[at] == '[') {
        const auto close = text.find(']', at);
        if (close == std::string::npos || close == at + 1)
            return false;
        at = close + 1;
    } else {
        while (at < text.size() && IsWordChar(text[at]))
            ++at;
        if (at == start)
            return false;
    }
    table = text.substr(start, at - start);
    return true;
}

// "[Table]", "Table" or "SELECT * FROM [Table] <rest>".
bool SplitStatement(const std::string& text, std::string& table, std::string& rest)
{
    std::size_t at = 0;
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at])))
        ++at;
    // The bare table name is tried first, on a copy of the position, so that the SELECT form can
    // still start from the same place when it does not fit.
    std::size_t bare = at;
    if (TakeTable(text, bare, table)) {
        std::size_t end = bare;
        while (end < text.size() && std::isspace(static_cast<unsigned char>(text[end])))
            ++end;
        // Seven characters include the terminating zero, so only the exact word SELECT is kept
        // from being a table name; a table called "Selected" still opens.
        if (end == text.size() && strncasecmp(table.c_str(), "SELECT", 7) != 0) {
            rest.clear();
            return true;
        }
    }
    if (!TakeWord(text, at, "SELECT") || !TakeWord(text, at, "*") || !TakeWord(text, at, "FROM") ||
        !TakeTable(text, at, table))
        return false;
    if (at < text.size() && !std::isspace(static_cast<unsigned char>(text[at])) && text[at] != ';')
        return false;
    // For "SELECT * FROM [Hosts] WHERE Port = ?" the table is "[Hosts]" and the rest is "WHERE
    // Port = ?" with its leading blank. Open appends the rest unchanged to its own column list.
    rest = text.substr(at);
    return true;
}

// True when the statement's tail orders its rows.
bool HasOrderBy(const std::string& rest)
{
    // Looks for ORDER at the start of a word, so "BORDER BY" does not count, and requires a blank
    // before BY. Open relies on the answer to choose between the database's order and sorted row
    // ids.
    for (std::size_t at = 0; at < rest.size(); ++at) {
        if ((at == 0 || !IsWordChar(rest[at - 1])) && strncasecmp(rest.c_str() + at, "ORDER", 5) == 0) {
            std::size_t next = at;
            if (TakeWord(rest, next, "ORDER") && next > at + 5 && TakeWord(rest, next, "BY"))
                return true;
        }
    }
    return false;
}

} // namespace

// ------------------------------------------------------------ statements

// A statement of the database's cache, borrowed for one call: reset and
// cleared when it goes back. A statement already lent out (a nested use) is
// prepared afresh and finalized after the call.
class DaoStatement {
public:
    // The statement `cached` when it is free, else as by its text; `cached`
    // is then set to the cache's entry.
    DaoStatement(CDaoDatabase& db, CDaoDatabase::Cached*& cached, const std::string& sql) : m_db(db)
    {
        // The caller's pointer saves the lookup by text. It points into the database's statement
        // map, whose entries are removed only by Close, and Close drops the plans and fixed
        // pointers that hold such addresses as well.
        if (cached && !cached->busy) {
            cached->busy = true;
            m_stmt = cached->stmt;
            m_cached = cached;
            return;
        }
        Borrow(sql);
        // A statement prepared only for this call has no cache entry, so the caller's pointer is
        // left alone rather than aimed at something that is about to be finalized.
        if (m_cached)
            cached = m_cached;
    }
    DaoStatement(CDaoDatabase& db, const std::string& sql) : m_db(db) { Borrow(sql); }
    ~DaoStatement()
    {
        if (m_cached) {
            // Its parameters are all bound again at its next use (BindAll
            // takes exactly as many as it has).
            sqlite3_reset(m_stmt);
            m_cached->busy = false;
        } else {
            sqlite3_finalize(m_stmt);
        }
    }
    DaoStatement(const DaoStatement&) = delete;
    DaoStatement& operator=(const DaoStatement&) = delete;

    // Binds the parameters in order; their number must be the statement's.
    void BindAll(const DaoParams& params, int first = 1)
    {
        // With `first` above 1 the earlier parameters are the caller's to bind: for 3 markers and
        // `first` 2, two values are expected. A surplus of values throws just as a shortage does.
        const int expected = sqlite3_bind_parameter_count(m_stmt) - (first - 1);
        if (expected != static_cast<int>(params.size()))
            Throw(DAO_TOO_FEW_PARAMETERS, std::to_string(expected));
        int i = first;
        for (const DaoParam& p : params) {
            if (p.kind() == DaoParam::Kind::Text)
                BindText(i++, p.text());
            else
                BindLong(i++, p.longValue());
        }
    }
    void BindLong(int i, std::int64_t v) { Check(sqlite3_bind_int64(m_stmt, i, v)); }
    void BindText(int i, const std::string& v)
    {
        // SQLITE_TRANSIENT makes SQLite copy the bytes at once, so the string may change or go
        // away before the statement runs.
        Check(sqlite3_bind_text(m_stmt, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT));
    }
    // True means a row is ready to read, false that the statement has finished. Every other result
    // throws, so callers need no error check of their own.
    bool Step()
    {
        const int rc = sqlite3_step(m_stmt);
        if (rc == SQLITE_ROW)
            return true;
        if (rc == SQLITE_DONE)
            return false;
        // Resetting before the throw releases the locks the failed statement holds. The error
        // itself is already kept in `rc`.
        sqlite3_reset(m_stmt);
        m_db.Fail(rc);
    }
    std::int64_t Int(int col) const { return sqlite3_column_int64(m_stmt, col); }
    // The text at `col` into `out`, reusing its storage.
    void ReadText(int col, std::string& out) const
    {
        // The text is asked for before its length: sqlite3_column_text may convert the value, and
        // sqlite3_column_bytes then gives the size of the converted form. NULL reads as empty
        // text.
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, col));
        if (p)
            out.assign(p, static_cast<std::size_t>(sqlite3_column_bytes(m_stmt, col)));
        else
            out.clear();
    }
    std::string Text(int col) const
    {
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, col));
        return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(m_stmt, col))) : std::string();
    }

private:
    void Borrow(const std::string& sql)
    {
        CDaoDatabase& db = m_db;
        // The cache is keyed by the exact SQL text, so the same query in other spacing becomes a
        // separate entry.
        const auto it = db.m_statements.find(sql);
        if (it != db.m_statements.end() && !it->second.busy) {
            it->second.busy = true;
            m_stmt = it->second.stmt;
            m_cached = &it->second;
            return;
        }
        const int rc = sqlite3_prepare_v2(db.m_db, sql.c_str(), static_cast<int>(sql.size()), &m_stmt, nullptr);
        if (rc != SQLITE_OK)
            db.Fail(rc);
        // If the text is already cached, its entry is in use by an outer call. m_cached then stays
        // null, which tells the destructor to finalize this second statement instead of returning
        // it.
        if (it == db.m_statements.end())
            m_cached = &db.m_statements.emplace(sql, CDaoDatabase::Cached{m_stmt, true}).first->second;
    }

    void Check(int rc)
    {
        if (rc != SQLITE_OK)
            m_db.Fail(rc);
    }
    CDaoDatabase& m_db;
    sqlite3_stmt* m_stmt = nullptr;
    CDaoDatabase::Cached* m_cached = nullptr;
};

// ------------------------------------------------------------ exception

CDaoException::CDaoException(long code, std::string description)
    : m_lErrorCode(code), m_strDescription(std::move(description))
{
}

// ------------------------------------------------------------ database

CDaoDatabase::CDaoDatabase() = default;

CDaoDatabase::~CDaoDatabase()
{
    Close();
}

// The two unnamed arguments have no effect. A missing file, a directory or an empty path is
// reported as not found before SQLite is asked.
void CDaoDatabase::Open(const std::string& path, BOOL /*exclusive*/, BOOL readOnly, const std::string& /*connect*/)
{
    std::error_code ec;
    if (path.empty() || !std::filesystem::is_regular_file(path, ec))
        Throw(DAO_FILE_NOT_FOUND, path);
    OpenFile(path, readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE);
}

void CDaoDatabase::Create(const std::string& path)
{
    // O_EXCL: of two processes making the same file only one succeeds, and an
    // existing file is never touched. A database is its owner's alone (0600,
    // whatever the umask), and so are its journals, which take its mode.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (errno == EEXIST)
            Throw(DAO_DATABASE_EXISTS);
        Throw(DAO_FILE_NOT_FOUND, path);
    }
    ::fchmod(fd, 0600);
    ::close(fd);
    // The file is still empty at this point; SQLite takes an empty file for a new database, so the
    // schema check in OpenFile passes.
    OpenFile(path, SQLITE_OPEN_READWRITE);
}

void CDaoDatabase::OpenFile(const std::string& path, int flags)
{
    // The lock is recursive because Close, called next, takes it again. Closing comes before
    // opening, so when the new file cannot be opened the object is left closed, not on its former
    // database.
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    Close();
    sqlite3* db = nullptr;
    // Every use of the connection holds m_lock: SQLite's own lock of the
    // connection would only be taken and released again at every call.
    int rc = sqlite3_open_v2(path.c_str(), &db, flags | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc == SQLITE_OK) {
        sqlite3_extended_result_codes(db, 1);
        sqlite3_busy_handler(db, WaitWhileBusy, nullptr);
        // Reading the schema tells a database from another file.
        rc = sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
        if (rc == SQLITE_OK && !(flags & SQLITE_OPEN_READONLY))
            rc = sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
    }
    // The error details belong to the connection and must be read before it is closed. SQLite can
    // hand back a connection even when opening fails, so it is closed here too; closing a null one
    // does nothing.
    if (rc != SQLITE_OK) {
        const long code = CodeOf(db ? sqlite3_extended_errcode(db) : rc, db ? sqlite3_system_errno(db) : 0);
        sqlite3_close_v2(db);
        // A failure with no more exact code counts as an unrecognized format, since only opening
        // and the first look into the file can have gone wrong.
        Throw(code == DAO_GENERAL_ERROR ? DAO_NOT_A_DATABASE : code, path);
    }
    m_db = db;
    m_path = path;
}

// Can be called again on a closed database, as the destructor does. The order matters: open sets
// hold pointers to plans, and plans hold pointers to cached statements, so the sets go first and
// the connection last.
void CDaoDatabase::Close()
{
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    // Each set takes itself off the list while closing, which moves m_firstOpen on and ends the
    // loop.
    while (m_firstOpen)
        m_firstOpen->Close();
    for (auto& [sql, cached] : m_statements)
        sqlite3_finalize(cached.stmt);
    m_statements.clear();
    m_plans.clear();
    // These slots and m_fixed point into the plans and statements just dropped, and would dangle
    // if the database were opened again.
    for (RecentPlan& recent : m_recent)
        recent = RecentPlan{};
    m_fixed[0] = m_fixed[1] = nullptr;
    if (m_db)
        sqlite3_close_v2(m_db);
    m_db = nullptr;
    m_inTransaction = FALSE;
}

void CDaoDatabase::Require() const
{
    if (!m_db)
        Throw(DAO_INVALID_OBJECT);
}

// Does not return. A general error carries SQLite's own message; for the other codes the path goes
// along, and Describe uses it where the text names a file.
void CDaoDatabase::Fail(int rc) const
{
    const long code = CodeOf(rc, m_db ? sqlite3_system_errno(m_db) : 0);
    Throw(code, code == DAO_GENERAL_ERROR && m_db ? std::string(sqlite3_errmsg(m_db)) : m_path);
}

// Text without values or a "?" goes to sqlite3_exec, which runs several statements separated by
// semicolons. Otherwise a single statement is prepared, cached by its text and bound; a "?"
// without a value for it throws DAO_TOO_FEW_PARAMETERS.
void CDaoDatabase::Execute(const std::string& sql, const DaoParams& params, int /*options*/)
{
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    Require();
    if (params.empty() && sql.find('?') == std::string::npos) {
        const int rc = sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK)
            Fail(sqlite3_extended_errcode(m_db));
        m_affected = sqlite3_changes(m_db);
        return;
    }
    DaoStatement st(*this, sql);
    st.BindAll(params);
    // Rows are discarded, but a statement that yields them has to be stepped to its end to do all
    // its work.
    while (st.Step()) {
    }
    m_affected = sqlite3_changes(m_db);
}

void CDaoDatabase::BeginTrans()
{
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    Require();
    if (m_inTransaction)
        Throw(DAO_GENERAL_ERROR, "A transaction is open already");
    // IMMEDIATE takes the write lock now, so waiting for another writer happens here and not at
    // the first change in the middle of the transaction. Transactions do not nest.
    const int rc = sqlite3_exec(m_db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK)
        Fail(sqlite3_extended_errcode(m_db));
    m_inTransaction = TRUE;
}

void CDaoDatabase::CommitTrans()
{
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    Require();
    if (!m_inTransaction)
        Throw(DAO_GENERAL_ERROR, "No transaction is open");
    const int rc = sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr);
    // When the commit fails the flag stays set, so the caller can try again or call Rollback.
    if (rc != SQLITE_OK)
        Fail(sqlite3_extended_errcode(m_db));
    m_inTransaction = FALSE;
}

void CDaoDatabase::Rollback()
{
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    Require();
    if (!m_inTransaction)
        Throw(DAO_GENERAL_ERROR, "No transaction is open");
    // The flag is cleared before the statement because SQLite may already have rolled back by
    // itself, for instance after a full disk. ROLLBACK then fails, but autocommit is on again and
    // the failure is ignored.
    m_inTransaction = FALSE;
    const int rc = sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK && sqlite3_get_autocommit(m_db) == 0)
        Fail(sqlite3_extended_errcode(m_db));
}

// Puts the set at the head of a doubly linked list whose links live in the sets themselves, so
// nothing is allocated. The database does not own the sets; it needs the list to close them.
void CDaoDatabase::Attach(CDaoRecordset* rs)
{
    rs->m_prevOpen = nullptr;
    rs->m_nextOpen = m_firstOpen;
    if (m_firstOpen)
        m_firstOpen->m_prevOpen = rs;
    m_firstOpen = rs;
}

// A set without a predecessor is either the head or not in the list at all; the comparison with
// m_firstOpen tells these apart, so detaching an unlisted set changes nothing.
void CDaoDatabase::Detach(CDaoRecordset* rs)
{
    if (rs->m_prevOpen)
        rs->m_prevOpen->m_nextOpen = rs->m_nextOpen;
    else if (m_firstOpen == rs)
        m_firstOpen = rs->m_nextOpen;
    if (rs->m_nextOpen)
        rs->m_nextOpen->m_prevOpen = rs->m_prevOpen;
    rs->m_prevOpen = rs->m_nextOpen = nullptr;
}

// ------------------------------------------------------------ read scope

CDaoReadScope::CDaoReadScope(CDaoDatabase* database)
{
    if (!database)
        return;
    database->m_lock.lock();
    m_database = database;
    // Only the outermost scope begins a transaction: within another scope or after BeginTrans
    // autocommit is off, and this one merely holds the lock. The deferred transaction gives the
    // reads inside it one common view of the data.
    if (database->m_db && !database->m_inTransaction && sqlite3_get_autocommit(database->m_db)) {
        try {
            DaoStatement begin(*database, database->m_fixed[0], "BEGIN DEFERRED");
            begin.Step();
            m_began = true;
        } catch (const CDaoException&) {
            // Without the scope each open reads on its own.
        }
    }
}

CDaoReadScope::~CDaoReadScope()
{
    if (!m_database)
        return;
    // The database may have been closed within the scope, which ended it.
    if (m_began && m_database->m_db && !sqlite3_get_autocommit(m_database->m_db)) {
        bool ended = false;
        try {
            DaoStatement commit(*m_database, m_database->m_fixed[1], "COMMIT");
            commit.Step();
            ended = true;
        } catch (const CDaoException&) {
        }
        // A transaction left open here would make later writes part of it, so a failed commit is
        // followed by a rollback. Nothing may be thrown from the destructor, hence the result is
        // not looked at.
        if (!ended)
            sqlite3_exec(m_database->m_db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    m_database->m_lock.unlock();
}

// ------------------------------------------------------------ field exchange

void CDaoFieldExchange::Field(const char* name, Type type, void* member)
{
    if (!m_out || !name)
        return;
    // Bindings from an earlier open are overwritten in place, and Open cuts off those beyond
    // m_count. The member's address is kept and used by later loads and updates, so it must stay
    // valid as long as the set is used.
    if (m_count < m_out->size())
        (*m_out)[m_count] = Binding{name, type, member};
    else
        m_out->push_back(Binding{name, type, member});
    ++m_count;
}

void DFX_Text(CDaoFieldExchange* pFX, LPCSTR name, std::string& value, int, DWORD)
{
    pFX->Field(name, CDaoFieldExchange::Type::Text, &value);
}

void DFX_Long(CDaoFieldExchange* pFX, LPCSTR name, LONG& value, DWORD)
{
    pFX->Field(name, CDaoFieldExchange::Type::Long, &value);
}

void DFX_Bool(CDaoFieldExchange* pFX, LPCSTR name, BOOL& value, DWORD)
{
    pFX->Field(name, CDaoFieldExchange::Type::Bool, &value);
}

// ------------------------------------------------------------ record set

CDaoRecordset::CDaoRecordset(CDaoDatabase* database) : m_pDatabase(database) {}

CDaoRecordset::~CDaoRecordset()
{
    Close();
}

void CDaoRecordset::DoFieldExchange(CDaoFieldExchange*) {}

// Either succeeds with the set on its first row, or throws and leaves it closed. The open type and
// options have no effect.
void CDaoRecordset::Open(int /*openType*/, const char* sql, int /*options*/, const DaoParams& params)
{
    if (m_open)
        Close();
    // A set made without a database opens its default one for itself, and Close gives it up again.
    if (!m_pDatabase) {
        m_ownDatabase = std::make_unique<CDaoDatabase>();
        m_ownDatabase->Open(GetDefaultDBName());
        m_pDatabase = m_ownDatabase.get();
    }
    CDaoDatabase& db = *m_pDatabase;
    std::lock_guard<std::recursive_mutex> hold(db.m_lock);
    db.Require();

    CDaoFieldExchange fx;
    fx.m_out = &m_bindings;
    // The bindings are collected before a plan is looked for, because their names and order decide
    // the column list and whether an existing plan fits.
    DoFieldExchange(&fx);
    m_bindings.resize(fx.m_count);
    m_nFields = static_cast<int>(m_bindings.size());

    std::string defaultSql;
    const char* const given = sql && *sql ? sql : nullptr;
    // `defaultSql` is declared outside the expression so that the view taken of it stays valid to
    // the end of the call.
    const std::string_view text = given ? std::string_view(given) : std::string_view(defaultSql = GetDefaultSQL());
    // Names are compared in order, since ReadColumns goes by position: the same columns in another
    // order would fill the wrong members.
    const auto sameColumns = [this](const std::vector<std::string>& columns) {
        if (columns.size() != m_bindings.size())
            return false;
        for (std::size_t i = 0; i < columns.size(); ++i)
            if (!m_bindings[i].name || columns[i] != m_bindings[i].name)
                return false;
        return true;
    };
    const std::type_info& type = typeid(*this);
    CDaoDatabase::OpenPlan* chosen = nullptr;
    // The plan of a recent open of the same text and class, as most opens
    // are; else the one kept for them, made the first time.
    if (given) {
        for (const CDaoDatabase::RecentPlan& recent : db.m_recent) {
            if (recent.text == given && recent.type == &type && recent.plan->text == text &&
                sameColumns(recent.plan->columns)) {
                chosen = recent.plan;
                break;
            }
        }
    }
    if (!chosen) {
        CDaoDatabase::OpenPlans& plans = db.m_plans[std::type_index(type)];
        auto plan = plans.find(text);
        if (plan == plans.end() || !sameColumns(plan->second.columns)) {
            // "[Table]", "Table" or "SELECT * FROM [Table] <rest>".
            CDaoDatabase::OpenPlan made;
            std::string rest;
            made.text = std::string(text);
            if (!SplitStatement(made.text, made.table, rest))
                Throw(DAO_GENERAL_ERROR,
                      "Only a table or \"SELECT * FROM <table>\" opens as a record set: " + made.text);
            // The names are copied into the plan, and Update builds its statements from these
            // copies.
            for (const Binding& b : m_bindings)
                made.columns.emplace_back(b.name ? b.name : "");
            const std::string columns = ColumnList();
            made.loadSql = "SELECT " + columns + " FROM " + made.table + " WHERE rowid = ?";
            // Without an order of its own a set keeps the order the rows were
            // added in (an index the database happens to scan must not decide
            // it): the row ids are sorted here, as the database would sort them
            // in a temporary tree of its own.
            made.ordered = HasOrderBy(rest);
            made.selectSql = "SELECT rowid, " + columns + " FROM " + made.table + " " + rest;
            if (plan == plans.end()) {
                // The key is copied out before `made` is moved, which would take the text along
                // with it.
                std::string key = made.text;
                plan = plans.emplace(std::move(key), std::move(made)).first;
            } else {
                // Another binding of the same class and text (a set whose
                // fields change): its plan is its own, and the kept one
                // stays as the sets open on it use it.
                m_ownPlan = std::make_unique<CDaoDatabase::OpenPlan>(std::move(made));
                chosen = m_ownPlan.get();
            }
        }
        if (!chosen) {
            chosen = &plan->second;
            if (given) {
                // The recent slots form a ring: after kRecentPlans entries the oldest is
                // overwritten. Default text is not entered, because its storage ends with this
                // call.
                db.m_recent[db.m_nextRecent] = CDaoDatabase::RecentPlan{&type, given, chosen};
                db.m_nextRecent = (db.m_nextRecent + 1) % CDaoDatabase::kRecentPlans;
            }
        }
    }
    if (chosen != m_ownPlan.get())
        m_ownPlan.reset();
    m_plan = chosen;

    // The row ids of the set, and with them the first row's columns, so that
    // the first row becomes current without a statement of its own.
    m_rows.clear();
    bool haveFirst = false;
    {
        // The statement goes back to the cache at the end of this block, before the set is marked
        // open and linked to the database; an error while reading leaves nothing to detach.
        DaoStatement st(db, chosen->select, chosen->selectSql);
        st.BindAll(params);
        bool ascending = true;
        std::int64_t lowest = 0;
        while (st.Step()) {
            const std::int64_t row = st.Int(0);
            // The first row of the set: the first of the database's order,
            // or without an order of the text the lowest row id.
            if (!haveFirst || (!chosen->ordered && row < lowest)) {
                ReadColumns(st, 1);
                haveFirst = true;
                lowest = row;
            }
            if (!m_rows.empty() && row < m_rows.back())
                ascending = false;
            m_rows.push_back(row);
        }
        if (!chosen->ordered && !ascending)
            std::sort(m_rows.begin(), m_rows.end());
    }
    m_deleted.assign(m_rows.size(), false);
    m_live = static_cast<long>(m_rows.size());
    m_mode = Mode::None;
    m_haveLastModified = false;
    m_open = true;
    db.Attach(this);
    // An empty set also starts at position 0, which equals its size; IsBOF and IsEOF are then both
    // true and no record is current.
    m_pos = 0;
    m_currentValid = haveFirst;
}

// Safe to repeat, as a closed set returns at once. The set leaves the database's list before an
// owned database is closed, so that database no longer finds it there.
void CDaoRecordset::Close()
{
    if (!m_open)
        return;
    m_open = false;
    if (m_pDatabase)
        m_pDatabase->Detach(this);
    m_rows.clear();
    m_deleted.clear();
    m_live = 0;
    m_mode = Mode::None;
    m_currentValid = false;
    m_plan = nullptr;
    m_ownPlan.reset();
    if (m_ownDatabase) {
        m_ownDatabase->Close();
        m_ownDatabase.reset();
        m_pDatabase = nullptr;
    }
}

void CDaoRecordset::RequireOpen() const
{
    if (!m_open || !m_pDatabase || !m_pDatabase->IsOpen())
        Throw(DAO_INVALID_OBJECT);
}

// Outside the rows there is no current record; inside them, a row deleted through this set or one
// whose last load failed reports as deleted.
void CDaoRecordset::RequireCurrent() const
{
    RequireOpen();
    if (m_pos < 0 || m_pos >= static_cast<long>(m_rows.size()))
        Throw(DAO_NO_CURRENT_RECORD);
    if (m_deleted[static_cast<std::size_t>(m_pos)] || !m_currentValid)
        Throw(DAO_RECORD_DELETED);
}

// With no live rows both ends are reported, except while still standing on the row just deleted. A
// loop of Delete and MoveNext until IsEOF therefore works: after the last Delete IsEOF is false,
// and MoveNext then steps past the end without throwing.
BOOL CDaoRecordset::IsBOF() const
{
    return m_open && (m_pos < 0 || (GetRecordCount() == 0 && !IsDeleted()));
}

BOOL CDaoRecordset::IsEOF() const
{
    return m_open && (m_pos >= static_cast<long>(m_rows.size()) || (GetRecordCount() == 0 && !IsDeleted()));
}

BOOL CDaoRecordset::IsDeleted() const
{
    return m_open && m_pos >= 0 && m_pos < static_cast<long>(m_rows.size()) && m_deleted[static_cast<std::size_t>(m_pos)];
}

// Counts the rows found at Open, plus those added and minus those deleted through this set.
// Changes by other connections do not show.
long CDaoRecordset::GetRecordCount() const
{
    return m_live;
}

std::string CDaoRecordset::ColumnList() const
{
    std::string cols;
    for (const Binding& b : m_bindings) {
        if (!cols.empty())
            cols += ", ";
        cols += Quoted(b.name ? b.name : "");
    }
    // A set that binds nothing still needs a valid SELECT, and rowid serves as its single column.
    return cols.empty() ? std::string("rowid") : cols;
}

// Reads the row at `index` into the members.
void CDaoRecordset::Load(std::size_t index)
{
    CDaoDatabase& db = *m_pDatabase;
    // The plan is constant to the set except for `load`, where the borrowed statement's cache
    // entry is remembered for the next row.
    CDaoDatabase::OpenPlan& plan = const_cast<CDaoDatabase::OpenPlan&>(*m_plan);
    DaoStatement st(db, plan.load, plan.loadSql);
    st.BindLong(1, m_rows[index]);
    // The id was read at Open, and another connection may have removed the row since. The members
    // then keep their earlier values, and m_currentValid keeps them from passing as the current
    // record.
    if (!st.Step()) {
        m_currentValid = false;
        Throw(DAO_RECORD_DELETED);
    }
    ReadColumns(st, 0);
    m_currentValid = true;
}

// Reads the bound columns, from column `first` of the statement's row on,
// into the members.
void CDaoRecordset::ReadColumns(DaoStatement& st, int first)
{
    for (std::size_t i = 0; i < m_bindings.size(); ++i) {
        const Binding& b = m_bindings[i];
        const int col = first + static_cast<int>(i);
        switch (b.type) {
        case CDaoFieldExchange::Type::Text: st.ReadText(col, *static_cast<std::string*>(b.member)); break;
        // A stored 4294967295 arrives in the member as -1.
        case CDaoFieldExchange::Type::Long:
            // Kept in 32 bits: a number stored unsigned by another writer comes back as its signed value.
            *static_cast<LONG*>(b.member) = static_cast<LONG>(static_cast<std::uint32_t>(st.Int(col)));
            break;
        case CDaoFieldExchange::Type::Bool: *static_cast<BOOL*>(b.member) = st.Int(col) != 0; break;
        }
    }
}

void CDaoRecordset::MoveTo(std::size_t index)
{
    // The position is set before loading: if the row has vanished, the exception leaves the set
    // standing on it, and a further move goes on from there.
    m_pos = static_cast<long>(index);
    m_currentValid = false;
    Load(index);
}

void CDaoRecordset::MoveFirst()
{
    RequireOpen();
    std::lock_guard<std::recursive_mutex> hold(m_pDatabase->m_lock);
    if (m_mode != Mode::None)
        CancelUpdate();
    // Deleted rows keep their place in m_rows and are passed over. If no live row is left the
    // position does not change.
    for (std::size_t i = 0; i < m_rows.size(); ++i)
        if (!m_deleted[i])
            return MoveTo(i);
    Throw(DAO_NO_CURRENT_RECORD);
}

void CDaoRecordset::MoveLast()
{
    RequireOpen();
    std::lock_guard<std::recursive_mutex> hold(m_pDatabase->m_lock);
    if (m_mode != Mode::None)
        CancelUpdate();
    for (std::size_t i = m_rows.size(); i-- > 0;)
        if (!m_deleted[i])
            return MoveTo(i);
    Throw(DAO_NO_CURRENT_RECORD);
}

void CDaoRecordset::MoveNext()
{
    Move(1);
}

void CDaoRecordset::MovePrev()
{
    Move(-1);
}

void CDaoRecordset::Move(long rows)
{
    RequireOpen();
    std::lock_guard<std::recursive_mutex> hold(m_pDatabase->m_lock);
    if (m_mode != Mode::None)
        CancelUpdate();
    const long size = static_cast<long>(m_rows.size());
    if ((rows > 0 && IsEOF()) || (rows < 0 && IsBOF()))
        Throw(DAO_NO_CURRENT_RECORD);
    long pos = m_pos;
    const long step = rows >= 0 ? 1 : -1;
    // Only live rows count as steps. With four rows, the second deleted, Move(1) from index 0 goes
    // to index 2 and Move(2) to index 3. Move(0) skips the loop and loads the current row again.
    for (long left = rows >= 0 ? rows : -rows; left > 0; --left) {
        do
            pos += step;
        while (pos >= 0 && pos < size && m_deleted[static_cast<std::size_t>(pos)]);
        if (pos < 0 || pos >= size)
            break;
    }
    // Running off either end is no error by itself: the set is parked at -1 or at its size, and
    // only another move in the same direction throws.
    if (pos < 0 || pos >= size) {
        m_pos = pos < 0 ? -1 : size;
        m_currentValid = false;
        return;
    }
    MoveTo(static_cast<std::size_t>(pos));
}

std::vector<CDaoRecordset::Value> CDaoRecordset::Snapshot() const
{
    std::vector<Value> values(m_bindings.size());
    for (std::size_t i = 0; i < m_bindings.size(); ++i) {
        const Binding& b = m_bindings[i];
        switch (b.type) {
        case CDaoFieldExchange::Type::Text: values[i].text = *static_cast<const std::string*>(b.member); break;
        case CDaoFieldExchange::Type::Long: values[i].number = *static_cast<const LONG*>(b.member); break;
        // A BOOL is reduced to 0 or 1, so Dirty sees no change when a member goes from 1 to
        // another nonzero value.
        case CDaoFieldExchange::Type::Bool: values[i].number = *static_cast<const BOOL*>(b.member) != 0; break;
        }
    }
    return values;
}

void CDaoRecordset::Restore(const std::vector<Value>& values)
{
    for (std::size_t i = 0; i < m_bindings.size() && i < values.size(); ++i) {
        const Binding& b = m_bindings[i];
        switch (b.type) {
        case CDaoFieldExchange::Type::Text: *static_cast<std::string*>(b.member) = values[i].text; break;
        case CDaoFieldExchange::Type::Long: *static_cast<LONG*>(b.member) = values[i].number; break;
        case CDaoFieldExchange::Type::Bool: *static_cast<BOOL*>(b.member) = values[i].number; break;
        }
    }
}

void CDaoRecordset::ClearMembers()
{
    Restore(std::vector<Value>(m_bindings.size()));
}

// A field counts as changed when it differs from the snapshot taken by AddNew or Edit, whatever
// assignments happened in between. Both parts of a value can be compared for any type, as the
// unused one keeps its default on both sides.
std::vector<bool> CDaoRecordset::Dirty() const
{
    const std::vector<Value> now = Snapshot();
    std::vector<bool> dirty(now.size());
    for (std::size_t i = 0; i < now.size(); ++i)
        dirty[i] = i >= m_cache.size() || now[i].number != m_cache[i].number || now[i].text != m_cache[i].text;
    return dirty;
}

void CDaoRecordset::AddNew()
{
    RequireOpen();
    std::lock_guard<std::recursive_mutex> hold(m_pDatabase->m_lock);
    if (m_mode != Mode::None)
        CancelUpdate();
    // The cleared members are also the snapshot, so a field left at its cleared value, or set to
    // that same value, is omitted from the INSERT and gets the column's default. The position does
    // not move.
    ClearMembers();
    m_cache = Snapshot();
    m_mode = Mode::Add;
}

void CDaoRecordset::Edit()
{
    RequireOpen();
    std::lock_guard<std::recursive_mutex> hold(m_pDatabase->m_lock);
    if (m_mode != Mode::None)
        CancelUpdate();
    RequireCurrent();
    // Edits start from the row as it is now.
    Load(static_cast<std::size_t>(m_pos));
    // The snapshot is taken after the fresh load, so only the caller's own changes are written
    // later. No database lock is held between Edit and Update; columns changed meanwhile by
    // another writer survive unless this edit changes them too.
    m_cache = Snapshot();
    m_mode = Mode::Edit;
}

void CDaoRecordset::Update()
{
    RequireOpen();
    CDaoDatabase& db = *m_pDatabase;
    std::lock_guard<std::recursive_mutex> hold(db.m_lock);
    if (m_mode == Mode::None)
        Throw(DAO_UPDATE_WITHOUT_EDIT);
    const std::vector<bool> dirty = Dirty();
    // Checked before anything is written and while the mode still stands, so the caller can
    // shorten the text and call Update again. Unchanged texts are not measured, so a long one
    // already stored does not block an edit.
    for (std::size_t i = 0; i < m_bindings.size(); ++i)
        if (dirty[i] && m_bindings[i].type == CDaoFieldExchange::Type::Text &&
            Characters(*static_cast<const std::string*>(m_bindings[i].member)) > DAO_MAX_TEXT)
            Throw(DAO_FIELD_TOO_SMALL);

    std::vector<std::size_t> fields;
    for (std::size_t i = 0; i < dirty.size(); ++i)
        if (dirty[i])
            fields.push_back(i);
    // Binds in the order of `fields`, the same order in which the markers are written below. The
    // result is the next free marker: with two changed fields it is 3, where the UPDATE expects
    // the row id.
    const auto bindFields = [&](DaoStatement& st) {
        int p = 1;
        for (std::size_t i : fields) {
            const Binding& b = m_bindings[i];
            switch (b.type) {
            case CDaoFieldExchange::Type::Text: st.BindText(p++, *static_cast<const std::string*>(b.member)); break;
            case CDaoFieldExchange::Type::Long: st.BindLong(p++, *static_cast<const LONG*>(b.member)); break;
            case CDaoFieldExchange::Type::Bool: st.BindLong(p++, *static_cast<const BOOL*>(b.member) != 0); break;
            }
        }
        return p;
    };

    if (m_mode == Mode::Add) {
        std::string sql = "INSERT INTO " + m_plan->table;
        // With nothing changed there is no column to name, and an empty list would not be valid
        // SQL.
        if (fields.empty()) {
            sql += " DEFAULT VALUES";
        } else {
            std::string cols, marks;
            for (std::size_t i : fields) {
                cols += (cols.empty() ? "" : ", ") + Quoted(m_plan->columns[i]);
                marks += marks.empty() ? "?" : ", ?";
            }
            sql += " (" + cols + ") VALUES (" + marks + ")";
        }
        DaoStatement st(db, sql + " RETURNING rowid");
        bindFields(st);
        if (!st.Step())
            Throw(DAO_GENERAL_ERROR, "The new record was not added.");
        const DaoBookmark row = st.Int(0);
        // Stepping on to the end finishes the statement; an error that shows only at that point,
        // such as a failed commit, still throws before the set is changed. Until then the mode
        // stays Add, so the caller may correct a duplicate key and call Update again.
        while (st.Step()) {
        }
        // An added row comes last; the position before AddNew stays, so an
        // end-of-set position stays at the end.
        const bool atEnd = m_pos >= static_cast<long>(m_rows.size());
        m_rows.push_back(row);
        m_deleted.push_back(false);
        ++m_live;
        if (atEnd)
            m_pos = static_cast<long>(m_rows.size());
        m_lastModified = row;
        m_haveLastModified = true;
        m_mode = Mode::None;
        // AddNew cleared the members, so the row that was current before it is loaded back into
        // them. To reach the new row, callers pass GetLastModifiedBookmark to SetBookmark.
        if (m_pos >= 0 && m_pos < static_cast<long>(m_rows.size()) && !m_deleted[static_cast<std::size_t>(m_pos)]) {
            try {
                Load(static_cast<std::size_t>(m_pos));
            } catch (const CDaoException&) {
                // The row before AddNew went away meanwhile; the add stands.
            }
        }
        return;
    }

    // Edit
    const DaoBookmark row = m_rows[static_cast<std::size_t>(m_pos)];
    // Unlike an add, an edit ends here even if the statement below fails; another try starts with
    // Edit again. The position is still the edited row, because each move cancels a pending edit
    // first.
    m_mode = Mode::None;
    // An edit that changed nothing sends no SQL, but still counts as the last modified record.
    if (fields.empty()) {
        m_lastModified = row;
        m_haveLastModified = true;
        return;
    }
    std::string sets;
    for (std::size_t i : fields)
        sets += (sets.empty() ? "" : ", ") + Quoted(m_plan->columns[i]) + " = ?";
    DaoStatement st(db, "UPDATE " + m_plan->table + " SET " + sets + " WHERE rowid = ? RETURNING rowid");
    const int p = bindFields(st);
    st.BindLong(p, row);
    // No row returned means that the id no longer exists, so the row was deleted elsewhere since
    // Edit loaded it.
    if (!st.Step()) {
        m_currentValid = false;
        Throw(DAO_RECORD_DELETED);
    }
    // A key that is the row id (a host's address) moves the row.
    const DaoBookmark now = st.Int(0);
    while (st.Step()) {
    }
    // The new id takes the old one's place without sorting again, so the position stays right. A
    // bookmark taken before under the old id is no longer found in this set.
    m_rows[static_cast<std::size_t>(m_pos)] = now;
    m_lastModified = now;
    m_haveLastModified = true;
}

void CDaoRecordset::Delete()
{
    RequireOpen();
    CDaoDatabase& db = *m_pDatabase;
    std::lock_guard<std::recursive_mutex> hold(db.m_lock);
    if (m_mode != Mode::None)
        CancelUpdate();
    RequireCurrent();
    DaoStatement st(db, "DELETE FROM " + m_plan->table + " WHERE rowid = ?");
    st.BindLong(1, m_rows[static_cast<std::size_t>(m_pos)]);
    while (st.Step()) {
    }
    // sqlite3_changes speaks of the latest change on the connection, so it is read before another
    // statement can run.
    const bool gone = sqlite3_changes(db.m_db) > 0;
    // The row is only marked: indexes and position stay as they are, and MoveNext goes on to its
    // neighbour. It is marked even when another connection had deleted it first, and only then
    // does the call throw.
    m_deleted[static_cast<std::size_t>(m_pos)] = true;
    --m_live;
    m_currentValid = false;
    if (!gone)
        Throw(DAO_RECORD_DELETED);
}

void CDaoRecordset::CancelUpdate()
{
    RequireOpen();
    if (m_mode == Mode::None)
        Throw(DAO_UPDATE_WITHOUT_EDIT);
    const Mode mode = m_mode;
    // The mode is reset first, so the update is over however the members are brought back.
    m_mode = Mode::None;
    // An edit is undone from the snapshot without asking the database. An add kept no copy of the
    // earlier row, so that row is read again; if it has gone, Load has already marked the record
    // as not current.
    if (mode == Mode::Edit) {
        Restore(m_cache);
        return;
    }
    if (m_pos >= 0 && m_pos < static_cast<long>(m_rows.size()) && !m_deleted[static_cast<std::size_t>(m_pos)]) {
        try {
            Load(static_cast<std::size_t>(m_pos));
        } catch (const CDaoException&) {
        }
    }
}

std::vector<DaoBookmark> CDaoRecordset::Matches(const std::string& filter, const DaoParams& params)
{
    // The search covers the whole table, without the conditions the set was opened with; Find
    // keeps only the hits that are also in the set. The filter becomes part of the cached text, so
    // differing values are better passed as parameters than written into it.
    DaoStatement st(*m_pDatabase, "SELECT rowid FROM " + m_plan->table + " WHERE (" + filter + ")");
    st.BindAll(params);
    std::vector<DaoBookmark> rows;
    while (st.Step())
        rows.push_back(st.Int(0));
    return rows;
}

BOOL CDaoRecordset::Find(const std::string& filter, const DaoParams& params, bool forward, long from)
{
    RequireOpen();
    std::lock_guard<std::recursive_mutex> hold(m_pDatabase->m_lock);
    if (m_mode != Mode::None)
        CancelUpdate();
    const std::vector<DaoBookmark> found = Matches(filter, params);
    const std::unordered_set<DaoBookmark> match(found.begin(), found.end());
    const long size = static_cast<long>(m_rows.size());
    // Goes through the set in its own order, whatever order the matches came in: with rows 3, 5, 7
    // and matches 9 and 5, a forward search from 0 stops at index 1. Without a hit the position
    // stays; a start outside the rows gives FALSE at once.
    for (long i = from; i >= 0 && i < size; i += forward ? 1 : -1) {
        const auto index = static_cast<std::size_t>(i);
        if (!m_deleted[index] && match.count(m_rows[index])) {
            MoveTo(index);
            return TRUE;
        }
    }
    return FALSE;
}

BOOL CDaoRecordset::FindFirst(const std::string& filter, const DaoParams& params)
{
    return Find(filter, params, true, 0);
}

BOOL CDaoRecordset::FindNext(const std::string& filter, const DaoParams& params)
{
    // From before the first row, position -1, the search starts at index 0; from past the end it
    // finds nothing.
    return Find(filter, params, true, m_pos + 1);
}

BOOL CDaoRecordset::FindLast(const std::string& filter, const DaoParams& params)
{
    return Find(filter, params, false, static_cast<long>(m_rows.size()) - 1);
}

BOOL CDaoRecordset::FindPrev(const std::string& filter, const DaoParams& params)
{
    // From past the end of a 3-row set, position 3, the search starts at index 2, the last row.
    return Find(filter, params, false, std::min(m_pos, static_cast<long>(m_rows.size())) - 1);
}

// A bookmark is the row's id, not its index, so rows added or deleted in between do not disturb
// it.
DaoBookmark CDaoRecordset::GetBookmark() const
{
    RequireCurrent();
    return m_rows[static_cast<std::size_t>(m_pos)];
}

void CDaoRecordset::SetBookmark(DaoBookmark bookmark)
{
    RequireOpen();
    std::lock_guard<std::recursive_mutex> hold(m_pDatabase->m_lock);
    if (m_mode != Mode::None)
        CancelUpdate();
    // Only ids the set holds are accepted; a row added by another connection after Open is invalid
    // here even though it exists in the table. On failure the position does not change.
    for (std::size_t i = 0; i < m_rows.size(); ++i)
        if (m_rows[i] == bookmark && !m_deleted[i])
            return MoveTo(i);
    Throw(DAO_INVALID_BOOKMARK);
}

// Names the row last added or edited through this set since it was opened, and throws if there was
// none. A delete does not alter it.
DaoBookmark CDaoRecordset::GetLastModifiedBookmark() const
{
    RequireOpen();
    if (!m_haveLastModified)
        Throw(DAO_NO_CURRENT_RECORD);
    return m_lastModified;
}

// ---------------------------------------------------------------- ChangeWatch

hd::dao::ChangeWatch::~ChangeWatch()
{
    Reset();
}

void hd::dao::ChangeWatch::Reset()
{
    // The version belongs to the connection it was read on, so the two are given up together; -1
    // matches no version read later.
    if (m_db)
        sqlite3_close_v2(m_db);
    m_db = nullptr;
    m_path.clear();
    m_version = -1;
    m_looked = false;
    m_existed = false;
}

// Answers whether the file may differ from the previous call, and remembers the new state. The
// first call reports a change, and so does any call that cannot find out.
bool hd::dao::ChangeWatch::Changed(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        // A file that stays missing is reported once, and again only after it has existed or
        // another path is asked for.
        const bool changed = !m_looked || m_existed || path != m_path;
        Reset();
        m_looked = true;
        m_path = path;
        return changed;
    }
    // Device and inode reveal a file replaced under the same name. The open connection would still
    // be reading the old one, so it is dropped.
    bool changed = !m_looked || !m_existed || path != m_path || st.st_dev != m_device || st.st_ino != m_inode;
    if (changed) {
        Reset();
        m_looked = true;
        m_existed = true;
        m_path = path;
        m_device = st.st_dev;
        m_inode = st.st_ino;
    }
    if (!m_db) {
        sqlite3* db = nullptr;
        if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
            // SQLite may hand back a connection even on failure, and it has to be closed. m_db
            // stays null, so the next call tries to open again.
            if (db)
                sqlite3_close_v2(db);
            return true;
        }
        m_db = db;
    }
    // data_version changes when another connection commits, whether in this process or elsewhere.
    // The values compare only within one connection, which is why m_db is kept open between calls.
    sqlite3_stmt* statement = nullptr;
    long long version = -1;
    if (sqlite3_prepare_v2(m_db, "PRAGMA data_version", -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW)
        version = sqlite3_column_int64(statement, 0);
    // Finalizing also ends the read, so the watch holds no lock between calls. A statement that
    // could not be prepared is null, which is allowed here.
    sqlite3_finalize(statement);
    if (version < 0) {
        // Locked, or not a database yet: it cannot tell, and is asked again.
        m_version = -1;
        return true;
    }
    // A replaced file counts as changed whatever its version. After a failed reading m_version is
    // -1, so the first successful one reports a change as well.
    changed = changed || version != m_version;
    m_version = version;
    return changed;
}

/*
 * Implements the registry calls on one SQLite file, where keys are rows linked to their parent's
 * id and values are rows that carry their key's id. A call checks its arguments, then runs its
 * body through Guarded or WithOpenKey, which take the process lock, find the key behind the handle
 * and turn a thrown DbError into the returned code. Handles are numbers known to this process
 * alone, so a key can be deleted while handles to it are open; the row lookups then answer
 * ERROR_KEY_DELETED. Changes run in a WriteTransaction, which undoes them unless Commit is
 * reached.
 */
#include "platform/registry/Registry.h"
#include "platform/registry/RegistryTools.h"

#include "platform/dataroot/DataRoot.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

namespace {

// These ids must match the rows that Store::Open inserts with parent 0; IsPredefined hands them
// out without asking the file.
constexpr std::int64_t kClassesRoot = 1;
constexpr std::int64_t kCurrentUser = 2;
constexpr std::int64_t kLocalMachine = 3;

constexpr REGSAM kAllAccess = KEY_ALL_ACCESS;

// Gives the form under which names are compared: "Run" and "RUN" both become "RUN". Just ASCII
// letters change, other bytes stay as they are. The result is stored in the fold columns, so
// another rule here would no longer find rows already written.
std::string Fold(std::string_view name)
{
    std::string out(name);
    for (char& c : out)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// The low byte of an SQLite code is its primary code, so an extended one lands in the same case:
// 517 & 0xFF is 5, SQLITE_BUSY, and becomes ERROR_BUSY.
LONG ErrorFromSqlite(int rc)
{
    switch (rc & 0xFF) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE: return ERROR_SUCCESS;
    case SQLITE_FULL: return ERROR_DISK_FULL;
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return ERROR_BUSY;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
    case SQLITE_CANTOPEN: return ERROR_ACCESS_DENIED;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB: return ERROR_BADDB;
    case SQLITE_NOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    default: return ERROR_REGISTRY_IO_FAILED;
    }
}

// A failed SQLite step, carried out of a call as its error code.
struct DbError {
    LONG code;
};

// One prepared statement, finalized at the end of its scope, also when a later step throws.
// Parameters count from 1 and result columns from 0. Failures leave as DbError, so it has to be
// used below Guarded, which catches them.
class Statement {
public:
    Statement(sqlite3* db, const char* sql)
    {
        // A failed prepare leaves stmt_ null, so nothing leaks although the destructor does not
        // run after this throw.
        const int rc = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr);
        if (rc != SQLITE_OK)
            throw DbError{ErrorFromSqlite(rc)};
    }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& Bind(int i, std::int64_t v)
    {
        Check(sqlite3_bind_int64(stmt_, i, v));
        return *this;
    }
    Statement& Bind(int i, std::string_view v)
    {
        // SQLITE_TRANSIENT makes SQLite copy the text at once; callers pass temporaries such as
        // Fold(name), which are gone before Step.
        Check(sqlite3_bind_text(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT));
        return *this;
    }
    Statement& BindBlob(int i, const void* p, std::size_t n)
    {
        // A zero-length blob must still be a blob, not NULL.
        static const char empty = 0;
        Check(sqlite3_bind_blob(stmt_, i, n ? p : &empty, static_cast<int>(n), SQLITE_TRANSIENT));
        return *this;
    }
    // True while a row is there.
    bool Step()
    {
        const int rc = sqlite3_step(stmt_);
        if (rc == SQLITE_ROW)
            return true;
        if (rc == SQLITE_DONE)
            return false;
        throw DbError{ErrorFromSqlite(rc)};
    }
    std::int64_t Int(int col) const { return sqlite3_column_int64(stmt_, col); }
    std::string Text(int col) const
    {
        // The text is fetched before its byte count, since fetching may convert the value and so
        // change the count.
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
        return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col))) : std::string();
    }
    std::vector<std::uint8_t> Blob(int col) const
    {
        const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, col));
        const int n = sqlite3_column_bytes(stmt_, col);
        // SQLite gives a null pointer for a zero-length blob, which comes back as an empty vector.
        return p && n > 0 ? std::vector<std::uint8_t>(p, p + n) : std::vector<std::uint8_t>();
    }

private:
    static void Check(int rc)
    {
        if (rc != SQLITE_OK)
            throw DbError{ErrorFromSqlite(rc)};
    }
    sqlite3_stmt* stmt_ = nullptr;
};

// The registry file of this process. A process that was forked from one that had
// the file open opens it anew (a connection must not cross a fork); so does a
// process whose data root has changed.
class Store {
public:
    // Answers the connection for the current data root, opening it when there is none. Call it
    // under the process lock and do not keep the pointer past the registry call: a later call may
    // find another path and close it.
    sqlite3* Db()
    {
        const std::string path = hd::registry::DatabasePath();
        if (db_ && (pid_ != ::getpid() || path != path_)) {
            if (pid_ == ::getpid())
                sqlite3_close_v2(db_);
            else
                abandoned_.push_back(db_); // belongs to the parent; never touched here
            db_ = nullptr;
        }
        if (!db_)
            Open(path);
        return db_;
    }

    // Works on db_ directly, so Db() must have succeeded before. The message is freed unread, as
    // the result code alone decides the error.
    void Exec(const char* sql)
    {
        char* msg = nullptr;
        const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &msg);
        sqlite3_free(msg);
        if (rc != SQLITE_OK)
            throw DbError{ErrorFromSqlite(rc)};
    }

private:
    // Either leaves a usable connection with its tables in place, or throws with db_ null, so that
    // the next call tries again from the start.
    void Open(const std::string& path)
    {
        sqlite3* db = nullptr;
        // Made 0600 before SQLite opens it: its journals take the file's mode.
        hd::PreparePrivateFile(path);
        // NOMUTEX drops SQLite's own locking of the connection; State's mutex takes its place, so
        // no thread may use it without that lock.
        int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                                 nullptr);
        if (rc != SQLITE_OK) {
            // SQLite can hand out a connection even when opening fails, and it must still be
            // closed.
            sqlite3_close_v2(db);
            throw DbError{ErrorFromSqlite(rc)};
        }
        // Waits up to 15 seconds for another process's lock before the call ends with ERROR_BUSY.
        // The process lock is held meanwhile, so other threads wait too.
        sqlite3_busy_timeout(db, 15000);
        // Set before the setup is done because Exec works on db_; the outer catch takes it back on
        // failure.
        db_ = db;
        pid_ = ::getpid();
        path_ = path;
        try {
            // With a write-ahead log, readers go on while one process writes. The mode cannot be
            // switched inside a transaction, so this comes before BEGIN.
            Exec("PRAGMA journal_mode=WAL");
            // In this mode a power loss may drop the latest commits but does not damage the file.
            Exec("PRAGMA synchronous=NORMAL");
            // Processes that open a new file at the same moment make its tables one after the
            // other.
            Exec("BEGIN IMMEDIATE");
            try {
                // AUTOINCREMENT keeps the id of a deleted key from being given to a new one, so an
                // old handle finds no key instead of a stranger's. UNIQUE(parent, fold) allows one
                // child per name, whatever its case.
                Exec("CREATE TABLE IF NOT EXISTS keys("
                     " id INTEGER PRIMARY KEY AUTOINCREMENT,"
                     " parent INTEGER NOT NULL,"
                     " name TEXT NOT NULL,"
                     " fold TEXT NOT NULL,"
                     " UNIQUE(parent, fold))");
                // seq records the order in which values were first written, which RegEnumValueA
                // follows. RegSetValueExA's ON CONFLICT clause needs UNIQUE(key, fold).
                Exec("CREATE TABLE IF NOT EXISTS vals("
                     " seq INTEGER PRIMARY KEY AUTOINCREMENT,"
                     " key INTEGER NOT NULL,"
                     " name TEXT NOT NULL,"
                     " fold TEXT NOT NULL,"
                     " type INTEGER NOT NULL,"
                     " data BLOB NOT NULL,"
                     " UNIQUE(key, fold))");
                // Runs at each opening; OR IGNORE leaves roots that are already there untouched.
                Exec("INSERT OR IGNORE INTO keys(id, parent, name, fold) VALUES"
                     " (1, 0, 'HKEY_CLASSES_ROOT', 'HKEY_CLASSES_ROOT'),"
                     " (2, 0, 'HKEY_CURRENT_USER', 'HKEY_CURRENT_USER'),"
                     " (3, 0, 'HKEY_LOCAL_MACHINE', 'HKEY_LOCAL_MACHINE')");
                Exec("COMMIT");
            } catch (...) {
                // Called directly and not through Exec, whose throw would replace the error being
                // reported.
                sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
                throw;
            }
        } catch (...) {
            sqlite3_close_v2(db_);
            db_ = nullptr;
            throw;
        }
    }

    sqlite3* db_ = nullptr;
    pid_t pid_ = 0;
    std::string path_;
    // Connections inherited over a fork are parked here, still referenced and not closed.
    std::vector<sqlite3*> abandoned_;
};

// What a handle stands for: the key's row id and the rights granted when it was opened. Later
// calls are checked against these rights.
struct OpenKey {
    std::int64_t id;
    REGSAM access;
};

struct State {
    std::mutex mutex; // one registry call at a time in this process
    Store store;
    std::map<std::uintptr_t, OpenKey> handles;
    std::uintptr_t next = 0x100;
};

State& TheState()
{
    static State* state = new State; // lives as long as the process
    return *state;
}

// A write transaction: BEGIN IMMEDIATE takes the write lock at once, so that two
// processes never deadlock upgrading a read lock.
class WriteTransaction {
public:
    // store.Db() has to run before Exec, which needs an open connection; the initializer list sees
    // to that. Do not nest these: SQLite refuses a BEGIN inside a transaction.
    explicit WriteTransaction(Store& store) : store_(store), db_(store.Db()) { store_.Exec("BEGIN IMMEDIATE"); }
    ~WriteTransaction()
    {
        // Reached without Commit on an early return or a throw. The result is ignored, as a
        // destructor must not throw.
        if (!done_)
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    void Commit()
    {
        // If COMMIT fails, done_ stays false and the destructor rolls back.
        store_.Exec("COMMIT");
        done_ = true;
    }

private:
    Store& store_;
    sqlite3* db_;
    bool done_ = false;
};

bool IsPredefined(HKEY key, std::int64_t& id)
{
    if (key == HKEY_CLASSES_ROOT)
        id = kClassesRoot;
    else if (key == HKEY_CURRENT_USER)
        id = kCurrentUser;
    else if (key == HKEY_LOCAL_MACHINE)
        id = kLocalMachine;
    else
        return false;
    return true;
}

// The key and access behind a handle, or ERROR_INVALID_HANDLE. Caller holds the lock.
LONG Lookup(State& s, HKEY key, OpenKey& out)
{
    std::int64_t id = 0;
    // Predefined keys are not in the handle table, so they are tested first; they come with full
    // access and need no opening.
    if (IsPredefined(key, id)) {
        out = {id, kAllAccess};
        return ERROR_SUCCESS;
    }
    auto it = s.handles.find(reinterpret_cast<std::uintptr_t>(key));
    if (it == s.handles.end())
        return ERROR_INVALID_HANDLE;
    out = it->second;
    return ERROR_SUCCESS;
}

bool KeyExists(sqlite3* db, std::int64_t id)
{
    Statement st(db, "SELECT 1 FROM keys WHERE id = ?");
    st.Bind(1, id);
    return st.Step();
}

// Matches by folded name, so "software" finds a key spelled "SOFTWARE".
std::optional<std::int64_t> FindChild(sqlite3* db, std::int64_t parent, std::string_view name)
{
    Statement st(db, "SELECT id FROM keys WHERE parent = ? AND fold = ?");
    st.Bind(1, parent).Bind(2, Fold(name));
    if (st.Step())
        return st.Int(0);
    return std::nullopt;
}

bool HasChildren(sqlite3* db, std::int64_t id)
{
    Statement st(db, "SELECT 1 FROM keys WHERE parent = ? LIMIT 1");
    st.Bind(1, id);
    return st.Step();
}

LONG SplitPath(LPCSTR subKey, std::vector<std::string>& parts)
{
    return hd::registry::SplitSubKeyPath(subKey ? std::string_view(subKey) : std::string_view(), parts);
}

// The key a handle and subkey path name, when it exists.
LONG Resolve(sqlite3* db, std::int64_t base, const std::vector<std::string>& parts, std::int64_t& out)
{
    // Tells a deleted base key (ERROR_KEY_DELETED) from a missing part of the path
    // (ERROR_FILE_NOT_FOUND). With no parts the base itself is the answer.
    if (!KeyExists(db, base))
        return ERROR_KEY_DELETED;
    std::int64_t id = base;
    for (const std::string& p : parts) {
        auto child = FindChild(db, id, p);
        if (!child)
            return ERROR_FILE_NOT_FOUND;
        id = *child;
    }
    out = id;
    return ERROR_SUCCESS;
}

HKEY NewHandle(State& s, std::int64_t id, REGSAM access)
{
    // Numbers run 0x100, 0x104 and so on, and a closed one is not handed out again, so using it
    // later gives ERROR_INVALID_HANDLE and not another key.
    const std::uintptr_t h = s.next;
    s.next += 4;
    s.handles.emplace(h, OpenKey{id, access});
    return reinterpret_cast<HKEY>(h);
}

REGSAM EffectiveAccess(REGSAM access)
{
    // MAXIMUM_ALLOWED and the generic rights give everything a key has.
    if (access & (MAXIMUM_ALLOWED | 0xF0000000u))
        return kAllAccess;
    return access;
}

// Runs one registry call under the process lock, turning store failures into
// their error codes.
template <typename F>
LONG Guarded(F&& body)
{
    State& s = TheState();
    // The mutex is not recursive: a body must not call a public Reg function or Guarded again, or
    // it would lock itself out.
    std::lock_guard<std::mutex> lock(s.mutex);
    try {
        return body(s);
    } catch (const DbError& e) {
        return e.code;
    } catch (const std::bad_alloc&) {
        // Caught ahead of std::exception, its base class, which would otherwise take it as an I/O
        // failure.
        return ERROR_NOT_ENOUGH_MEMORY;
    } catch (const std::exception&) {
        // The data root could not be made or read.
        return ERROR_REGISTRY_IO_FAILED;
    }
}

// A call on an open key that needs `right`: a handle that is not open, or
// one opened without the right, is refused before `body(s, k, db)` runs.
template <typename F>
LONG WithOpenKey(HKEY key, REGSAM right, F&& body)
{
    return Guarded([&](State& s) -> LONG {
        OpenKey k{};
        if (LONG rc = Lookup(s, key, k))
            return rc;
        // One shared bit is enough to pass, so `right` should be a single right; a combination
        // would be met by one of its parts.
        if (!(k.access & right))
            return ERROR_ACCESS_DENIED;
        return body(s, k, s.store.Db());
    });
}

// Brings data into its stored form. As REG_SZ, the 5 bytes "ab\0cd" and the 2 bytes "ab" both
// become the 3 bytes "ab\0", and empty input becomes a single NUL, so a later query may report
// another size than was written. Other types are kept byte for byte.
std::vector<std::uint8_t> NormaliseData(DWORD type, const BYTE* data, DWORD size)
{
    std::vector<std::uint8_t> bytes;
    if (data && size)
        bytes.assign(data, data + size);
    if (type == REG_SZ || type == REG_EXPAND_SZ) {
        // Up to the first NUL, then exactly one NUL.
        auto nul = std::find(bytes.begin(), bytes.end(), std::uint8_t{0});
        bytes.erase(nul, bytes.end());
        bytes.push_back(0);
    }
    return bytes;
}

// Copies a value's data into the caller's buffer under the buffer rules.
LONG DeliverData(const std::vector<std::uint8_t>& stored, BYTE* data, LPDWORD dataSize)
{
    const DWORD need = static_cast<DWORD>(stored.size());
    // Without a buffer this is a size query and succeeds.
    if (!data) {
        if (dataSize)
            *dataSize = need;
        return ERROR_SUCCESS;
    }
    if (!dataSize)
        return ERROR_INVALID_PARAMETER;
    // Nothing is copied in part: with 3 bytes stored and room for 2, the caller gets
    // ERROR_MORE_DATA and the size 3 to try again with.
    if (*dataSize < need) {
        *dataSize = need;
        return ERROR_MORE_DATA;
    }
    // An empty vector may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (need)
        std::memcpy(data, stored.data(), need);
    *dataSize = need;
    return ERROR_SUCCESS;
}

LONG DeliverName(const std::string& name, LPSTR out, LPDWORD chars)
{
    if (!out || !chars)
        return ERROR_INVALID_PARAMETER;
    // On entry *chars counts the closing NUL, on return it does not: "Run" needs 4 and reports 3.
    // When the room is too small, *chars stays as it was, unlike the size in DeliverData.
    if (name.size() + 1 > *chars)
        return ERROR_MORE_DATA;
    std::memcpy(out, name.c_str(), name.size() + 1);
    *chars = static_cast<DWORD>(name.size());
    return ERROR_SUCCESS;
}

// Serves both opening and creating. *result is null after a failure past the first check, and a
// malformed path is refused before the lock is taken. The new handle carries the access asked for
// here, not that of the handle it started from.
LONG OpenImpl(HKEY key, LPCSTR subKey, REGSAM access, PHKEY result, bool create, LPDWORD disposition)
{
    if (!result)
        return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    std::vector<std::string> parts;
    if (LONG rc = SplitPath(subKey, parts))
        return rc;
    return Guarded([&](State& s) -> LONG {
        OpenKey base{};
        if (LONG rc = Lookup(s, key, base))
            return rc;
        sqlite3* db = s.store.Db();
        std::int64_t id = 0;
        if (!create) {
            if (LONG rc = Resolve(db, base.id, parts, id))
                return rc;
            *result = NewHandle(s, id, EffectiveAccess(access));
            return ERROR_SUCCESS;
        }
        // The whole path is walked in one transaction, so missing levels appear together or not at
        // all. For "A\B\C" with A present, B and C are inserted and the disposition is
        // REG_CREATED_NEW_KEY.
        WriteTransaction tx(s.store);
        if (!KeyExists(db, base.id))
            return ERROR_KEY_DELETED;
        id = base.id;
        bool created = false;
        for (const std::string& p : parts) {
            if (auto child = FindChild(db, id, p)) {
                id = *child;
                continue;
            }
            // The right to create is asked for at the first missing level, so a path that already
            // exists opens without it. Returning here rolls back.
            if (!(base.access & KEY_CREATE_SUB_KEY) && !created)
                return ERROR_ACCESS_DENIED;
            Statement ins(db, "INSERT INTO keys(parent, name, fold) VALUES (?, ?, ?)");
            ins.Bind(1, id).Bind(2, p).Bind(3, Fold(p));
            ins.Step();
            // The row id belongs to this connection, which the process lock keeps to us, so it is
            // the key just inserted and the parent of the next part.
            id = sqlite3_last_insert_rowid(db);
            created = true;
        }
        // Committed before the outputs are set: a failed commit throws and leaves neither a handle
        // nor a disposition.
        tx.Commit();
        if (disposition)
            *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
        *result = NewHandle(s, id, EffectiveAccess(access));
        return ERROR_SUCCESS;
    });
}

// Removes a key, its values and everything below it, one recursion per level. The caller must hold
// a WriteTransaction, or a failure midway would leave half a tree.
void DeleteTreeRows(sqlite3* db, std::int64_t id)
{
    std::vector<std::int64_t> children;
    {
        // The ids are collected first and the statement is finalized at the inner brace, so no
        // SELECT is open on the table while the recursion deletes from it.
        Statement st(db, "SELECT id FROM keys WHERE parent = ?");
        st.Bind(1, id);
        while (st.Step())
            children.push_back(st.Int(0));
    }
    for (std::int64_t c : children)
        DeleteTreeRows(db, c);
    // The tables have no foreign keys, so values must be deleted by hand or they would stay behind
    // without a key.
    Statement dv(db, "DELETE FROM vals WHERE key = ?");
    dv.Bind(1, id);
    dv.Step();
    Statement dk(db, "DELETE FROM keys WHERE id = ?");
    dk.Bind(1, id);
    dk.Step();
}

LONG DeleteKeyImpl(HKEY key, LPCSTR subKey, bool tree)
{
    // Null is refused, while an empty path is valid and names the handle's own key.
    if (!subKey)
        return ERROR_INVALID_PARAMETER;
    std::vector<std::string> parts;
    if (LONG rc = SplitPath(subKey, parts))
        return rc;
    return Guarded([&](State& s) -> LONG {
        OpenKey base{};
        if (LONG rc = Lookup(s, key, base))
            return rc;
        sqlite3* db = s.store.Db();
        WriteTransaction tx(s.store);
        std::int64_t id = 0;
        if (LONG rc = Resolve(db, base.id, parts, id))
            return rc;
        // An empty path on a predefined key leads here. The roots must stay, since their ids are
        // fixed in the code.
        if (id == kClassesRoot || id == kCurrentUser || id == kLocalMachine)
            return ERROR_ACCESS_DENIED;
        // Without `tree`, a key that has subkeys is refused; values do not count and go with the
        // key.
        if (!tree && HasChildren(db, id))
            return ERROR_ACCESS_DENIED;
        DeleteTreeRows(db, id);
        tx.Commit();
        return ERROR_SUCCESS;
    });
}

} // namespace

// A null or empty subKey yields a second handle to the same key, which has to be closed on its
// own.
LONG RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD options, REGSAM access, PHKEY result)
{
    (void)options;
    return OpenImpl(key, subKey, access, result, false, nullptr);
}

// This form has no access parameter, so it asks for MAXIMUM_ALLOWED, which EffectiveAccess turns
// into full access.
LONG RegOpenKeyA(HKEY key, LPCSTR subKey, PHKEY result)
{
    return OpenImpl(key, subKey, MAXIMUM_ALLOWED, result, false, nullptr);
}

LONG RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD reserved, LPSTR keyClass, DWORD options, REGSAM access,
                     LPVOID securityAttributes, PHKEY result, LPDWORD disposition)
{
    (void)reserved;
    (void)keyClass;
    (void)options;
    (void)securityAttributes;
    // The class, the options and the security attributes are dropped, so a key asked for as
    // volatile is kept in the file like the others.
    return OpenImpl(key, subKey, access, result, true, disposition);
}

LONG RegCreateKeyA(HKEY key, LPCSTR subKey, PHKEY result)
{
    return OpenImpl(key, subKey, MAXIMUM_ALLOWED, result, true, nullptr);
}

LONG RegCloseKey(HKEY key)
{
    std::int64_t id = 0;
    if (IsPredefined(key, id))
        return ERROR_SUCCESS;
    // Touches just the handle table and not the store, so Guarded's error translation is not
    // needed. Closing a handle twice gives ERROR_INVALID_HANDLE the second time.
    State& s = TheState();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.handles.erase(reinterpret_cast<std::uintptr_t>(key)) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

// Writes are committed within their own calls, so no change is waiting here; just the handle is
// checked.
LONG RegFlushKey(HKEY key)
{
    return Guarded([&](State& s) -> LONG {
        OpenKey k{};
        return Lookup(s, key, k);
    });
}

LONG RegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD reserved, LPDWORD type, BYTE* data, LPDWORD dataSize)
{
    if (reserved || (data && !dataSize))
        return ERROR_INVALID_PARAMETER;
    // A null name and "" both mean the key's unnamed value, stored under the empty name.
    const std::string name = valueName ? valueName : "";
    return WithOpenKey(key, KEY_QUERY_VALUE, [&](State&, const OpenKey& k, sqlite3* db) -> LONG {
        Statement st(db, "SELECT type, data FROM vals WHERE key = ? AND fold = ?");
        st.Bind(1, k.id).Bind(2, Fold(name));
        // No row can mean a missing value or a key deleted since it was opened; the second query
        // tells them apart.
        if (!st.Step())
            return KeyExists(db, k.id) ? ERROR_FILE_NOT_FOUND : ERROR_KEY_DELETED;
        // Set before the buffer is looked at, so the type is known even when the answer is
        // ERROR_MORE_DATA.
        if (type)
            *type = static_cast<DWORD>(st.Int(0));
        return DeliverData(st.Blob(1), data, dataSize);
    });
}

LONG RegSetValueExA(HKEY key, LPCSTR valueName, DWORD reserved, DWORD type, const BYTE* data, DWORD dataSize)
{
    (void)reserved;
    const std::string name = valueName ? valueName : "";
    if (name.size() > HD_REG_MAX_VALUE_NAME || dataSize > HD_REG_MAX_DATA || (!data && dataSize))
        return ERROR_INVALID_PARAMETER;
    if (type == REG_DWORD && dataSize != 4)
        return ERROR_INVALID_PARAMETER;
    const std::vector<std::uint8_t> bytes = NormaliseData(type, data, dataSize);
    return WithOpenKey(key, KEY_SET_VALUE, [&](State& s, const OpenKey& k, sqlite3* db) -> LONG {
        WriteTransaction tx(s.store);
        // Checked inside the write transaction, so no other process can delete the key between
        // this test and the insert and leave a value without a key.
        if (!KeyExists(db, k.id))
            return ERROR_KEY_DELETED;
        // A value written again keeps its place and the spelling of its name.
        Statement st(db, "INSERT INTO vals(key, name, fold, type, data) VALUES (?, ?, ?, ?, ?)"
                         " ON CONFLICT(key, fold) DO UPDATE SET type = excluded.type, data = excluded.data");
        st.Bind(1, k.id).Bind(2, name).Bind(3, Fold(name)).Bind(4, static_cast<std::int64_t>(type));
        st.BindBlob(5, bytes.data(), bytes.size());
        st.Step();
        tx.Commit();
        return ERROR_SUCCESS;
    });
}

LONG RegDeleteValueA(HKEY key, LPCSTR valueName)
{
    const std::string name = valueName ? valueName : "";
    return WithOpenKey(key, KEY_SET_VALUE, [&](State& s, const OpenKey& k, sqlite3* db) -> LONG {
        WriteTransaction tx(s.store);
        if (!KeyExists(db, k.id))
            return ERROR_KEY_DELETED;
        Statement st(db, "DELETE FROM vals WHERE key = ? AND fold = ?");
        st.Bind(1, k.id).Bind(2, Fold(name));
        st.Step();
        // Counts the rows of the DELETE just run, 0 or 1 because a name is unique within its key.
        const bool removed = sqlite3_changes(db) > 0;
        tx.Commit();
        return removed ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
    });
}

LONG RegDeleteKeyA(HKEY key, LPCSTR subKey)
{
    return DeleteKeyImpl(key, subKey, false);
}

LONG RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD nameChars, LPDWORD reserved, LPSTR keyClass,
                   LPDWORD classChars, LPVOID lastWriteTime)
{
    if (reserved || !name || !nameChars)
        return ERROR_INVALID_PARAMETER;
    return WithOpenKey(key, KEY_ENUMERATE_SUB_KEYS, [&](State&, const OpenKey& k, sqlite3* db) -> LONG {
        // Each call is a fresh query in folded name order, so changes between calls shift the
        // index. With keys A, B and C, deleting A after reading index 0 makes index 1 answer C and
        // skips B.
        Statement st(db, "SELECT name FROM keys WHERE parent = ? ORDER BY fold LIMIT 1 OFFSET ?");
        st.Bind(1, k.id).Bind(2, static_cast<std::int64_t>(index));
        if (!st.Step())
            return KeyExists(db, k.id) ? ERROR_NO_MORE_ITEMS : ERROR_KEY_DELETED;
        if (LONG rc = DeliverName(st.Text(0), name, nameChars))
            return rc;
        // Classes and write times are not stored: the class reads as empty and the time as 8 zero
        // bytes.
        if (keyClass && classChars && *classChars > 0)
            keyClass[0] = '\0';
        if (classChars)
            *classChars = 0;
        if (lastWriteTime)
            std::memset(lastWriteTime, 0, 8);
        return ERROR_SUCCESS;
    });
}

LONG RegEnumKeyA(HKEY key, DWORD index, LPSTR name, DWORD nameChars)
{
    // A local copy takes the length that RegEnumKeyExA writes back; this form does not report it.
    DWORD chars = nameChars;
    return RegEnumKeyExA(key, index, name, &chars, nullptr, nullptr, nullptr, nullptr);
}

LONG RegEnumValueA(HKEY key, DWORD index, LPSTR valueName, LPDWORD valueNameChars, LPDWORD reserved, LPDWORD type,
                   BYTE* data, LPDWORD dataSize)
{
    if (reserved || !valueName || !valueNameChars || (data && !dataSize))
        return ERROR_INVALID_PARAMETER;
    return WithOpenKey(key, KEY_QUERY_VALUE, [&](State&, const OpenKey& k, sqlite3* db) -> LONG {
        // Ordered by first writing, not by name, and writing a value again does not move it.
        Statement st(db, "SELECT name, type, data FROM vals WHERE key = ? ORDER BY seq LIMIT 1 OFFSET ?");
        st.Bind(1, k.id).Bind(2, static_cast<std::int64_t>(index));
        if (!st.Step())
            return KeyExists(db, k.id) ? ERROR_NO_MORE_ITEMS : ERROR_KEY_DELETED;
        // The name goes out before the data is tried. If the data buffer is then too small,
        // *valueNameChars already holds the name's length, say 3 for "Run", and must be set to the
        // buffer's size again before a retry.
        if (LONG rc = DeliverName(st.Text(0), valueName, valueNameChars))
            return rc;
        if (type)
            *type = static_cast<DWORD>(st.Int(1));
        return DeliverData(st.Blob(2), data, dataSize);
    });
}

LONG RegQueryInfoKeyA(HKEY key, LPSTR keyClass, LPDWORD classChars, LPDWORD reserved, LPDWORD subKeys,
                      LPDWORD maxSubKeyLen, LPDWORD maxClassLen, LPDWORD values, LPDWORD maxValueNameLen,
                      LPDWORD maxValueLen, LPDWORD securityDescriptorSize, LPVOID lastWriteTime)
{
    if (reserved)
        return ERROR_INVALID_PARAMETER;
    return WithOpenKey(key, KEY_QUERY_VALUE, [&](State&, const OpenKey& k, sqlite3* db) -> LONG {
        if (!KeyExists(db, k.id))
            return ERROR_KEY_DELETED;
        // The cast to BLOB makes LENGTH count bytes, as DeliverName does, and not characters. The
        // closing NUL is not included, so a caller adds 1 for its buffer. COALESCE turns the NULL
        // that MAX gives for no rows into 0.
        Statement sk(db, "SELECT COUNT(*), COALESCE(MAX(LENGTH(CAST(name AS BLOB))), 0) FROM keys WHERE parent = ?");
        sk.Bind(1, k.id);
        // An aggregate without GROUP BY yields one row even for an empty key, so the result need
        // not be tested.
        sk.Step();
        Statement sv(db, "SELECT COUNT(*), COALESCE(MAX(LENGTH(CAST(name AS BLOB))), 0),"
                         " COALESCE(MAX(LENGTH(data)), 0) FROM vals WHERE key = ?");
        sv.Bind(1, k.id);
        sv.Step();
        if (keyClass && classChars && *classChars > 0)
            keyClass[0] = '\0';
        if (classChars)
            *classChars = 0;
        if (subKeys)
            *subKeys = static_cast<DWORD>(sk.Int(0));
        if (maxSubKeyLen)
            *maxSubKeyLen = static_cast<DWORD>(sk.Int(1));
        if (maxClassLen)
            *maxClassLen = 0;
        if (values)
            *values = static_cast<DWORD>(sv.Int(0));
        if (maxValueNameLen)
            *maxValueNameLen = static_cast<DWORD>(sv.Int(1));
        // Counts stored bytes, so for text it includes the NUL that NormaliseData adds.
        if (maxValueLen)
            *maxValueLen = static_cast<DWORD>(sv.Int(2));
        if (securityDescriptorSize)
            *securityDescriptorSize = 0;
        if (lastWriteTime)
            std::memset(lastWriteTime, 0, 8);
        return ERROR_SUCCESS;
    });
}

namespace hd::registry {

// Splits at backslashes and drops one trailing backslash: "A\B\" gives A and B. An empty path
// gives no parts and success. After an error, `parts` may hold the pieces before the bad one.
LONG SplitSubKeyPath(std::string_view path, std::vector<std::string>& parts)
{
    parts.clear();
    if (path.empty())
        return ERROR_SUCCESS;
    if (path.front() == '\\')
        return ERROR_BAD_PATHNAME;
    if (path.back() == '\\')
        path.remove_suffix(1);
    std::size_t start = 0;
    // The test is <= so that an empty last piece is still seen: "A\\" loses one backslash, and the
    // piece after the other is empty and refused.
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find('\\', start), path.size());
        const std::string_view part = path.substr(start, end - start);
        if (part.empty())
            return ERROR_BAD_PATHNAME;
        if (part.size() > HD_REG_MAX_KEY_NAME)
            return ERROR_INVALID_PARAMETER;
        parts.emplace_back(part);
        start = end + 1;
    }
    return ERROR_SUCCESS;
}

// Asks for the data root on each call, which is how Store::Db notices that it has changed.
std::string DatabasePath() { return hd::DataPath("registry.db").string(); }

// The whole tree goes in one transaction, so a failure leaves it as it was.
LONG DeleteKeyTree(HKEY key, const std::string& subKey) { return DeleteKeyImpl(key, subKey.c_str(), true); }

} // namespace hd::registry

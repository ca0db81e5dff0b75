#pragma once
// DAO databases and record sets over SQLite.
//
// A CDaoDatabase is one SQLite file, opened in WAL mode with a 15-second busy
// timeout on the process clock (never under 2 s of real time); the statements
// it runs are prepared once and kept until Close. Every call into SQLite runs
// under the database's own lock, so the connection itself does without
// SQLite's per-call locking.
//
// A CDaoRecordset opened as a dynaset on "SELECT * FROM <table> [WHERE ...]"
// (or the bare table name) fixes the set of its rows (their row ids) at Open
// and reads a row each time it becomes current, so edits made by others show
// and a row deleted meanwhile raises 3167. Rows that the record set adds come
// last; without an ORDER BY the rows come in the order they were added. A
// bookmark is the row id.
//
// Values reach SQL only as bound parameters: each "?" of a statement or of a
// Find filter takes the next DaoParam (a LONG, a text or a bool). Nothing is
// ever formatted into the statement's text.
//
// The record set's columns are bound by name in DoFieldExchange with
// DFX_Text, DFX_Long and DFX_Bool. Members are cached: Update writes only the
// columns whose members changed since AddNew or Edit, so a key that the
// database assigns is left to it. A text is at most 255 characters; a longer
// one is refused with 3163, never cut.
//
// Failures are thrown as CDaoException (by value) with the DAO error code.
#include "platform/win32/WinTypes.h"

#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

// Error codes of CDaoException.
constexpr long DAO_NO_CURRENT_RECORD = 3021;
constexpr long DAO_UPDATE_WITHOUT_EDIT = 3020;
constexpr long DAO_DUPLICATE_KEY = 3022;
constexpr long DAO_FILE_NOT_FOUND = 3024;
constexpr long DAO_DISK_FULL = 3026;
constexpr long DAO_TOO_FEW_PARAMETERS = 3061;
constexpr long DAO_INVALID_BOOKMARK = 3159;
constexpr long DAO_FIELD_TOO_SMALL = 3163;
constexpr long DAO_RECORD_DELETED = 3167;
constexpr long DAO_DATABASE_EXISTS = 3204;
constexpr long DAO_LOCKED = 3218;
constexpr long DAO_NOT_A_DATABASE = 3343;
constexpr long DAO_INVALID_OBJECT = 3420;
constexpr long DAO_GENERAL_ERROR = 3000;

// Open types and options.
constexpr int AFX_DAO_USE_DEFAULT_TYPE = -1;
constexpr int dbOpenTable = 1;
constexpr int dbOpenDynaset = 2;
constexpr int dbOpenSnapshot = 4;
constexpr int dbAppendOnly = 8;
constexpr int dbReadOnly = 4;
constexpr int dbFailOnError = 128;

// Field binding options.
constexpr DWORD AFX_DAO_ENABLE_FIELD_CACHE = 0x01;
constexpr DWORD AFX_DAO_DISABLE_FIELD_CACHE = 0x00;

// The longest text a Text column holds, in characters.
constexpr int DAO_MAX_TEXT = 255;

class CDaoException : public std::exception {
public:
    CDaoException(long code, std::string description);
    long GetErrorCode() const { return m_lErrorCode; }
    const std::string& GetDescription() const { return m_strDescription; }
    const char* what() const noexcept override { return m_strDescription.c_str(); }

    long m_lErrorCode;
    std::string m_strDescription;
};

// One bound parameter. Deliberately no constructor from unsigned or 64-bit
// numbers: an address goes in as the signed 32-bit LONG it is stored as.
class DaoParam {
public:
    enum class Kind { Long, Text, Bool };
    DaoParam(LONG v) : m_kind(Kind::Long), m_long(v) {}
    DaoParam(bool v) : m_kind(Kind::Bool), m_long(v ? 1 : 0) {}
    DaoParam(const char* v) : m_kind(Kind::Text), m_text(v ? v : "") {}
    DaoParam(std::string v) : m_kind(Kind::Text), m_text(std::move(v)) {}
    DaoParam(std::string_view v) : m_kind(Kind::Text), m_text(v) {}

    Kind kind() const { return m_kind; }
    LONG longValue() const { return m_long; }
    const std::string& text() const { return m_text; }

private:
    Kind m_kind;
    LONG m_long = 0;
    std::string m_text;
};
using DaoParams = std::vector<DaoParam>;

// A bookmark: the row id of a record.
using DaoBookmark = std::int64_t;

class CDaoRecordset;
class DaoStatement;

class CDaoDatabase {
public:
    CDaoDatabase();
    virtual ~CDaoDatabase();
    CDaoDatabase(const CDaoDatabase&) = delete;
    CDaoDatabase& operator=(const CDaoDatabase&) = delete;

    // Opens an existing database file: 3024 when it is missing, 3343 when it is
    // not a database.
    virtual void Open(const std::string& path, BOOL exclusive = FALSE, BOOL readOnly = FALSE,
                      const std::string& connect = std::string());
    // Makes a new, empty database file and opens it: 3204 when the file exists.
    virtual void Create(const std::string& path);
    // Closes the open record sets of the database, then the file.
    virtual void Close();
    BOOL IsOpen() const { return m_db != nullptr; }
    // The path the database was opened with.
    const std::string& GetName() const { return m_path; }

    // Runs one statement (its "?" take the parameters) or, without parameters,
    // a script of statements.
    void Execute(const std::string& sql, const DaoParams& params = {}, int options = 0);
    // Rows changed by the last Execute.
    long GetRecordsAffected() const { return m_affected; }

    // One transaction of the database's changes (record sets included):
    // BeginTrans takes the write lock at once (3218 when another writer keeps
    // it past the busy timeout); CommitTrans keeps the changes, Rollback drops
    // them. Transactions do not nest (3000). Closing the database rolls back
    // an open transaction.
    void BeginTrans();
    void CommitTrans();
    void Rollback();
    BOOL InTransaction() const { return m_inTransaction; }

private:
    friend class CDaoRecordset;
    friend class CDaoReadScope;
    friend class DaoStatement;

    struct Cached {
        sqlite3_stmt* stmt = nullptr;
        bool busy = false;
    };
    // What a record set's Open makes of its text and its columns, kept per
    // record-set class and text so that the next Open of the same kind
    // builds no statement text and finds its statement without hashing it.
    struct OpenPlan {
        std::string text;                 // as the record set was opened with it
        std::vector<std::string> columns; // as bound, to tell a changed binding
        std::string table;
        std::string selectSql; // row ids and columns of the set
        std::string loadSql;   // one row by its row id
        Cached* select = nullptr;
        Cached* load = nullptr;
        // The text orders the rows itself; else they are put in the order
        // they were added in (row id) after the select, which then needs no
        // sort of its own by the database.
        bool ordered = false;
    };
    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };
    using OpenPlans = std::unordered_map<std::string, OpenPlan, TextHash, std::equal_to<>>;
    // The plans of the latest opens by class and text pointer: most opens
    // repeat one of a few statements given as literals, found here without
    // hashing either.
    struct RecentPlan {
        const std::type_info* type = nullptr;
        const char* text = nullptr;
        OpenPlan* plan = nullptr;
    };
    static constexpr std::size_t kRecentPlans = 16;

    void OpenFile(const std::string& path, int flags);
    void Require() const;
    [[noreturn]] void Fail(int rc) const;
    void Attach(CDaoRecordset* rs);
    void Detach(CDaoRecordset* rs);

    sqlite3* m_db = nullptr;
    std::string m_path;
    long m_affected = 0;
    BOOL m_inTransaction = FALSE;
    std::recursive_mutex m_lock;
    // Keyed by the statement text; elements stay where they are as it grows.
    std::unordered_map<std::string, Cached> m_statements;
    std::unordered_map<std::type_index, OpenPlans> m_plans;
    RecentPlan m_recent[kRecentPlans];
    std::size_t m_nextRecent = 0;
    Cached* m_fixed[2] = {nullptr, nullptr}; // BEGIN DEFERRED, COMMIT of read scopes
    // The open record sets, a list through the sets themselves.
    CDaoRecordset* m_firstOpen = nullptr;
};

// One read transaction of a database for the life of the scope: the record
// sets opened within it see one state of the file, and the file's locks are
// taken once for all of them rather than at every open. It keeps the
// database's lock, so other threads wait for it; within a transaction of the
// database (or on a closed one) it does nothing. Nothing may be written
// through the database inside it.
class CDaoReadScope {
public:
    explicit CDaoReadScope(CDaoDatabase* database);
    ~CDaoReadScope();
    CDaoReadScope(const CDaoReadScope&) = delete;
    CDaoReadScope& operator=(const CDaoReadScope&) = delete;

private:
    CDaoDatabase* m_database = nullptr;
    bool m_began = false;
};

class CDaoFieldExchange {
public:
    enum class Type { Text, Long, Bool };
    // Called by the DFX_ functions.
    void Field(const char* name, Type type, void* member);

private:
    friend class CDaoRecordset;
    // The name is the caller's text, read while the record set opens; the
    // set keeps its own copy of the names in its plan.
    struct Binding {
        const char* name;
        Type type;
        void* member;
    };
    std::vector<Binding>* m_out = nullptr;
    // Bindings made so far; those of an earlier open are overwritten in place.
    std::size_t m_count = 0;
};

void DFX_Text(CDaoFieldExchange* pFX, LPCSTR name, std::string& value, int preAllocSize = DAO_MAX_TEXT,
              DWORD bindOptions = AFX_DAO_ENABLE_FIELD_CACHE);
void DFX_Long(CDaoFieldExchange* pFX, LPCSTR name, LONG& value, DWORD bindOptions = AFX_DAO_ENABLE_FIELD_CACHE);
void DFX_Bool(CDaoFieldExchange* pFX, LPCSTR name, BOOL& value, DWORD bindOptions = AFX_DAO_ENABLE_FIELD_CACHE);

class CDaoRecordset {
public:
    explicit CDaoRecordset(CDaoDatabase* database = nullptr);
    virtual ~CDaoRecordset();
    CDaoRecordset(const CDaoRecordset&) = delete;
    CDaoRecordset& operator=(const CDaoRecordset&) = delete;

    // The table ("[Host]") or statement opened when Open is given none.
    virtual std::string GetDefaultSQL() { return std::string(); }
    // The database file opened when the record set was made without a database.
    virtual std::string GetDefaultDBName() { return std::string(); }
    virtual void DoFieldExchange(CDaoFieldExchange* pFX);

    // Opens the record set; only dynasets (and snapshots and tables, which
    // behave as dynasets) on one table. The first row, when there is one,
    // becomes current.
    virtual void Open(int openType = AFX_DAO_USE_DEFAULT_TYPE, const char* sql = nullptr, int options = 0,
                      const DaoParams& params = {});
    virtual void Close();
    BOOL IsOpen() const { return m_open; }

    BOOL IsBOF() const;
    BOOL IsEOF() const;
    // True when the current row was deleted by this record set.
    BOOL IsDeleted() const;
    // Rows of the set, less those this record set deleted.
    long GetRecordCount() const;

    void MoveFirst();
    void MoveLast();
    void MoveNext();
    void MovePrev();
    void Move(long rows);

    void AddNew();
    void Edit();
    void Update();
    void Delete();
    void CancelUpdate();
    // 0 outside AddNew and Edit, else dbEditAdd or dbEditInProgress.
    int GetEditMode() const { return static_cast<int>(m_mode); }

    // Finds a row of the set that matches `filter` (an SQL condition whose "?"
    // take `params`) and makes it current; FALSE leaves the current row.
    BOOL FindFirst(const std::string& filter, const DaoParams& params = {});
    BOOL FindNext(const std::string& filter, const DaoParams& params = {});
    BOOL FindLast(const std::string& filter, const DaoParams& params = {});
    BOOL FindPrev(const std::string& filter, const DaoParams& params = {});

    DaoBookmark GetBookmark() const;
    void SetBookmark(DaoBookmark bookmark);
    DaoBookmark GetLastModifiedBookmark() const;

    CDaoDatabase* m_pDatabase;
    int m_nFields = 0;
    int m_nDefaultType = dbOpenDynaset;

    static constexpr int dbEditNone = 0;
    static constexpr int dbEditInProgress = 1;
    static constexpr int dbEditAdd = 2;

private:
    friend class CDaoDatabase;
    using Binding = CDaoFieldExchange::Binding;
    enum class Mode { None = 0, Edit = 1, Add = 2 };
    struct Value {
        LONG number = 0;
        std::string text;
    };

    void RequireOpen() const;
    void RequireCurrent() const;
    void Load(std::size_t index);
    void ReadColumns(DaoStatement& st, int first);
    void MoveTo(std::size_t index);
    void ClearMembers();
    std::vector<Value> Snapshot() const;
    void Restore(const std::vector<Value>& values);
    std::vector<bool> Dirty() const;
    std::vector<DaoBookmark> Matches(const std::string& filter, const DaoParams& params);
    BOOL Find(const std::string& filter, const DaoParams& params, bool forward, long from);
    std::string ColumnList() const;

    std::unique_ptr<CDaoDatabase> m_ownDatabase;
    bool m_open = false;
    // What the database made of the text and columns; a set whose columns
    // differ from the plan kept for its class and text has its own.
    const CDaoDatabase::OpenPlan* m_plan = nullptr;
    std::unique_ptr<CDaoDatabase::OpenPlan> m_ownPlan;
    CDaoRecordset* m_prevOpen = nullptr; // in the database's list of open sets
    CDaoRecordset* m_nextOpen = nullptr;
    std::vector<Binding> m_bindings;
    std::vector<DaoBookmark> m_rows;
    std::vector<bool> m_deleted;
    long m_live = 0; // rows not deleted by this set
    // Position in m_rows: -1 before the first (BOF), m_rows.size() after the last (EOF).
    long m_pos = -1;
    bool m_currentValid = false;
    Mode m_mode = Mode::None;
    std::vector<Value> m_cache;
    DaoBookmark m_lastModified = 0;
    bool m_haveLastModified = false;
};

namespace hd::dao {

// Whether a SQLite file has changed since the last look, whoever wrote it and
// however: through its write-ahead log as well as in place, and within one
// tick of the file system's clock, which a file's size and time cannot tell.
// It reads SQLite's own count of the commits of other connections (PRAGMA
// data_version) over a connection of its own, kept open between looks (it
// holds no lock between them), and the file's identity: a file replaced or
// removed is a change. The first look is a change; so is a look that cannot
// read the count (the database locked), so that the caller reads it again.
// One thread uses it at a time.
class ChangeWatch {
public:
    ChangeWatch() = default;
    ~ChangeWatch();
    ChangeWatch(const ChangeWatch&) = delete;
    ChangeWatch& operator=(const ChangeWatch&) = delete;

    bool Changed(const std::string& path);
    // The next look is a change.
    void Reset();

private:
    sqlite3* m_db = nullptr;
    std::string m_path;
    unsigned long long m_device = 0;
    unsigned long long m_inode = 0;
    long long m_version = -1;
    bool m_looked = false;
    bool m_existed = false;
};

} // namespace hd::dao

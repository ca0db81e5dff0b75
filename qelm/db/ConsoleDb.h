#pragma once
// The console database "qelm2.mdb": folders, hosts and their storage
// subsystems, event procedures and the notification profiles they use. One
// record set class per table, its columns bound by name in the order below.
// Values reach SQL only as bound parameters; a host address is the signed
// 32-bit number of its dotted form, the first part in the highest byte.
#include "platform/dao/Dao.h"

#include <string>

namespace qelm::db {

// The database path found at start-up: the default database of the record
// sets made without a database.
void SetDatabasePath(const std::string& path);
std::string DatabasePath();

// Makes a new database file with its tables, indexes and seed rows: the root
// folder "Network", the event procedures "None" and "Default" and the
// notification methods. Never touches an existing file (3204); a file that
// could not be completed is removed.
void CreateConsoleDatabase(const std::string& path);

// Gives an open database the indexes by which hosts are looked up by name
// when it lacks them (a file made before they were added). They add no
// column and change no row. Does nothing, and reports nothing, when the file
// cannot be written now: the look-ups then scan the table.
void AddLookupIndexes(CDaoDatabase& database);

} // namespace qelm::db

class CDbFolders : public CDaoRecordset {
public:
    explicit CDbFolders(CDaoDatabase* database = nullptr);
    std::string GetDefaultSQL() override;
    std::string GetDefaultDBName() override;
    void DoFieldExchange(CDaoFieldExchange* pFX) override;

    // Deletes folder `id`; nothing happens when there is none.
    static void DeleteFolder(CDaoDatabase* database, LONG id);
    // Moves folder `id` under `parent`; nothing happens when there is none.
    static void SetParent(CDaoDatabase* database, LONG id, LONG parent);

    std::string m_Description;
    LONG m_EventProcedureId = 0;
    LONG m_Id = 0;
    std::string m_Name;
    LONG m_Parent = 0;
};

class CDbHosts : public CDaoRecordset {
public:
    explicit CDbHosts(CDaoDatabase* database = nullptr);
    std::string GetDefaultSQL() override;
    std::string GetDefaultDBName() override;
    void DoFieldExchange(CDaoFieldExchange* pFX) override;

    static void DeleteHost(CDaoDatabase* database, LONG address);
    static void SetFolder(CDaoDatabase* database, LONG address, LONG folderId);
    // The smallest number from 1 up that no host holds: the one a new host
    // gets, so that its pages name it.
    static LONG NextFreeNumber(CDaoDatabase* database);
    // The alias of another host (not the one at `address`) that holds
    // `number`; empty when none does or the number is 0.
    static std::string NumberHolder(CDaoDatabase* database, LONG number, LONG address);

    std::string m_Alias;
    std::string m_Description;
    LONG m_EventProcedureId = 0;
    LONG m_FolderId = 0;
    LONG m_IpAddress = 0;
    std::string m_LongName;
    LONG m_Number = 0;
};

class CDbSubsystems : public CDaoRecordset {
public:
    explicit CDbSubsystems(CDaoDatabase* database = nullptr);
    std::string GetDefaultSQL() override;
    std::string GetDefaultDBName() override;
    void DoFieldExchange(CDaoFieldExchange* pFX) override;

    static void DeleteSubsystem(CDaoDatabase* database, LONG id);

    std::string m_Description;
    LONG m_EventProcedureId = 0;
    LONG m_Flags = 0;
    LONG m_HostIpAddress = 0;
    LONG m_Id = 0;
    std::string m_Name;
    LONG m_Number = 0;
    std::string m_Type;
    std::string m_View;
    std::string m_ProductId;
};

class CDbEventProcedure : public CDaoRecordset {
public:
    explicit CDbEventProcedure(CDaoDatabase* database = nullptr);
    std::string GetDefaultSQL() override;
    std::string GetDefaultDBName() override;
    void DoFieldExchange(CDaoFieldExchange* pFX) override;

    std::string m_Description;
    LONG m_Id = 0;
    std::string m_Name;
};

class CDbProcedureProfile : public CDaoRecordset {
public:
    explicit CDbProcedureProfile(CDaoDatabase* database = nullptr);
    std::string GetDefaultSQL() override;
    std::string GetDefaultDBName() override;
    void DoFieldExchange(CDaoFieldExchange* pFX) override;

    LONG m_EventProcedureId = 0;
    LONG m_ProfileId = 0;
};

class CDbProfile : public CDaoRecordset {
public:
    explicit CDbProfile(CDaoDatabase* database = nullptr);
    std::string GetDefaultSQL() override;
    std::string GetDefaultDBName() override;
    void DoFieldExchange(CDaoFieldExchange* pFX) override;

    std::string m_Description;
    std::string m_EmailLoginName;
    std::string m_EmailPassword;
    std::string m_EmailRecepient;
    LONG m_Flags = 0;
    LONG m_Id = 0;
    std::string m_Name;
    BOOL m_PagerAlphanumeric = FALSE;
    std::string m_PagerDialString;
    std::string m_PagerId;
    std::string m_PagerSchedule;
    std::string m_PagerTapServer;
    std::string m_ScriptFilename;
};

// The notification methods (read by the event service).
class CNotifyType : public CDaoRecordset {
public:
    explicit CNotifyType(CDaoDatabase* database = nullptr);
    std::string GetDefaultSQL() override;
    std::string GetDefaultDBName() override;
    void DoFieldExchange(CDaoFieldExchange* pFX) override;

    LONG m_Type = 0;
    std::string m_Name;
    std::string m_Desription;
    std::string m_OLEName;
};

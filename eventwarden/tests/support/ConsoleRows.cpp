/*
 * Builds a test's console database by deleting what is at the path, letting the console's own code
 * create the schema, then turning each short row into a bound INSERT.
 */
#include "ConsoleRows.h"

#include "qelm/db/ConsoleDb.h"

#include <filesystem>
#include <sstream>

namespace wardentest {

void MakeConsoleDatabase(const std::string& path, const std::vector<ConsoleRow>& rows)
{
    std::error_code ec;
    // A missing file is no error here. The suffixes are SQLite's side files, which left over could
    // be taken for the new database's own.
    for (const std::string& file : {path, path + "-wal", path + "-shm", path + "-journal"})
        std::filesystem::remove(file, ec);
    qelm::db::CreateConsoleDatabase(path);
    CDaoDatabase db;
    db.Open(path);
    for (const ConsoleRow& row : rows) {
        std::string columns, marks;
        std::istringstream names(row.columns);
        // "IpAddress, Alias" becomes "[IpAddress], [Alias]" with "?, ?", so row.values needs one
        // value for each column, in the same order.
        for (std::string name; std::getline(names, name, ',');) {
            name.erase(0, name.find_first_not_of(' '));
            columns += (columns.empty() ? "[" : ", [") + name + "]";
            marks += marks.empty() ? "?" : ", ?";
        }
        db.Execute("INSERT INTO [" + row.table + "] (" + columns + ") VALUES (" + marks + ")", row.values);
    }
    db.Close();
}

std::vector<ConsoleRow> OnCallPagerRows()
{
    return {{"Host", "IpAddress, Alias, FolderId, Number", {LONG{0x7F000001}, "alpha", LONG{1}, LONG{3}}},
            {"Subsystem", "HostIpAddress, Name, EventProcedureId, Number",
             {LONG{0x7F000001}, "\\\\.\\scsi0", LONG{5}, LONG{4}}},
            {"Profiles", "Id, Name, Flags, PagerAlphanumeric, PagerDialString, PagerId, PagerSchedule",
             {LONG{4}, "On call", LONG{3}, LONG{0}, "5551234", "", "00:00"}},
            {"ProcedureProfile", "EventProcedureId, ProfileId", {LONG{5}, LONG{4}}}};
}

} // namespace wardentest

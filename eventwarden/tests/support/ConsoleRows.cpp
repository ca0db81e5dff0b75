#include "ConsoleRows.h"

#include "qelm/db/ConsoleDb.h"

#include <filesystem>
#include <sstream>

namespace wardentest {

void MakeConsoleDatabase(const std::string& path, const std::vector<ConsoleRow>& rows)
{
    std::error_code ec;
    for (const std::string& file : {path, path + "-wal", path + "-shm", path + "-journal"})
        std::filesystem::remove(file, ec);
    qelm::db::CreateConsoleDatabase(path);
    CDaoDatabase db;
    db.Open(path);
    for (const ConsoleRow& row : rows) {
        std::string columns, marks;
        std::istringstream names(row.columns);
        for (std::string name; std::getline(names, name, ',');) {
            name.erase(0, name.find_first_not_of(' '));
            columns += (columns.empty() ? "[" : ", [") + name + "]";
            marks += marks.empty() ? "?" : ", ?";
        }
        db.Execute("INSERT INTO [" + row.table + "] (" + columns + ") VALUES (" + marks + ")", row.values);
    }
    db.Close();
}

} // namespace wardentest

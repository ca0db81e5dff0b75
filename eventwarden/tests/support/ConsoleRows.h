#pragma once
// The console database that a test of the event service finds: a new one,
// as the console makes it, holding the hosts, subsystems, profiles and
// procedure links the test names in a short table.
#include "platform/dao/Dao.h"

#include <string>
#include <vector>

namespace wardentest {

// One row: its table, its columns ("IpAddress, Alias, FolderId") and their
// values in that order.
struct ConsoleRow {
    std::string table;
    std::string columns;
    DaoParams values;
};

// Makes a new console database at `path` in place of any file there, with
// the console's own seed rows and then these.
void MakeConsoleDatabase(const std::string& path, const std::vector<ConsoleRow>& rows);

} // namespace wardentest

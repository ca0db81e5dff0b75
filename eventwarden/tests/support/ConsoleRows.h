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

// The rows of a host that pages the person on call: "alpha" (127.0.0.1,
// number 3), whose controller \\.\scsi0 (number 4) runs procedure 5, which
// notifies profile 4 "On call": a numeric pager that pages errors around the
// clock.
std::vector<ConsoleRow> OnCallPagerRows();

} // namespace wardentest

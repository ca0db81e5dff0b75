/*
 * Answers questions about hosts and subsystems from the console database. Each lookup supplies its
 * statement, bound values, "none" answer and a small reader to one shared template, which opens
 * the set, reads the first row and closes it. Database exceptions end there: they are printed and
 * counted, and the caller gets the "none" answer.
 */
#include "eventwarden/WardenLookups.h"

#include "qelm/db/ConsoleDb.h"

#include <atomic>
#include <cstdio>

namespace warden {

namespace {

constexpr const char* kHostByAddress = "SELECT * FROM [Host] WHERE [IpAddress] = ?";

// Runs `read` on the first row of the set, or answers `none`; a database
// failure prints its line and answers `none` too.
template <class Set, class Result, class Read>
Result FirstRow(CDaoDatabase* database, const char* sql, const DaoParams& params, Result none, Read read)
{
    // A null or closed database answers `none` without a printed line or a count, so
    // LookupFailures does not show this case.
    if (!database || !database->IsOpen())
        return none;
    try {
        Set rs(database);
        rs.Open(dbOpenDynaset, sql, 0, params);
        Result result = rs.IsEOF() ? none : read(rs);
        rs.Close();
        return result;
    } catch (const CDaoException& e) {
        PrintDatabaseFailure(e);
        return none;
    }
}

} // namespace

namespace {
// Atomic, so that lookups failing on different threads at once are each counted.
std::atomic<unsigned long> g_lookupFailures{0};
} // namespace

unsigned long LookupFailures()
{
    return g_lookupFailures;
}

void PrintDatabaseFailure(const CDaoException& e)
{
    ++g_lookupFailures;
    std::printf("Database lookup failed - %s (%ld)\n", e.GetDescription().c_str(), e.GetErrorCode());
}

LONG LookupHostNumber(CDaoDatabase* database, DWORD address)
{
    return FirstRow<CDbHosts>(database, kHostByAddress, {AddressKey(address)}, LONG{-1},
                              [](CDbHosts& rs) { return rs.m_Number; });
}

DWORD LookupHostAddressByName(CDaoDatabase* database, const std::string& name)
{
    // The names are indexed; the first host in the order they were added
    // answers.
    const char* sql = name.find('.') == std::string::npos ? "SELECT * FROM [Host] WHERE [Alias] = ?"
                                                          : "SELECT * FROM [Host] WHERE [LongName] = ?";
    return FirstRow<CDbHosts>(database, sql, {name}, DWORD{0},
                              [](CDbHosts& rs) { return static_cast<DWORD>(rs.m_IpAddress); });
}

std::string LookupHostAlias(CDaoDatabase* database, DWORD address)
{
    return FirstRow<CDbHosts>(database, kHostByAddress, {AddressKey(address)}, std::string("None"),
                              [](CDbHosts& rs) { return rs.m_Alias; });
}

LONG LookupSubsystemNumber(CDaoDatabase* database, DWORD address, const std::string& name)
{
    // Values bind by position, so the address must stay ahead of the name, as in the statement.
    return FirstRow<CDbSubsystems>(database,
                                   "SELECT * FROM [Subsystem] WHERE ([HostIpAddress] = ?) AND ([Name] = ?)",
                                   {AddressKey(address), name}, LONG{-1},
                                   [](CDbSubsystems& rs) { return rs.m_Number; });
}

} // namespace warden

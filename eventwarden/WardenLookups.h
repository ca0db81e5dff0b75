#pragma once
// The event service's own lookups in the console database, each on a record
// set of its own that is closed before it returns. Names and addresses are
// bound, never pasted into the statement: a quote in a name is found like any
// other character, and an address is the signed 32-bit number the database
// keeps. A lookup that the database cannot answer prints one line and answers
// its "none" value.
#include "platform/win32/WinTypes.h"

#include <string>

class CDaoDatabase;
class CDaoException;

namespace warden {

// [Number] of the host at the address, -1 when there is none.
LONG LookupHostNumber(CDaoDatabase* database, DWORD address);
// [IpAddress] of the first host whose [Alias] (a name without a dot) or
// [LongName] (a name with one) is `name`; 0 when there is none.
DWORD LookupHostAddressByName(CDaoDatabase* database, const std::string& name);
// [Alias] of the host at the address, "None" when there is none.
std::string LookupHostAlias(CDaoDatabase* database, DWORD address);
// [Number] of the subsystem `name` of the host at the address, -1 when there is none.
LONG LookupSubsystemNumber(CDaoDatabase* database, DWORD address, const std::string& name);

// The one line that a failed lookup prints.
void PrintDatabaseFailure(const CDaoException& e);
// How many lookups have failed so far (a result found while this moved may
// be the "none" of a failure).
unsigned long LookupFailures();

// The 32-bit address as the database binds it.
inline LONG AddressKey(DWORD address)
{
    return static_cast<LONG>(address);
}

} // namespace warden

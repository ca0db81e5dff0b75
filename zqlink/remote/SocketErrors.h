#pragma once
// The texts of Windows Sockets error codes, as socket statuses show them.
#include "foundation/FNCString.h"

// "WSAECONNREFUSED : Connection refused. " and so on; null for a code that the
// table does not hold.
const char* WinsockErrorText(int code);

// The table text of the code (or "Unknown error, value is %d (0x%X)."), followed
// by " (", the extra text and ") " when there is an extra text.
FNCString WinsockErrorMessage(int code, const FNCString& extra = FNCString());

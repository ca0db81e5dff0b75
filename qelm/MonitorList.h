#pragma once
// The monitor list: which storage subsystems the event service watches and how
// it reaches each one. "monitor.lis" in the data root, rewritten whole from the
// console database after every change of hosts or subsystems, the list before
// it kept as "monitor.old":
//
//   V2.2
//   a.b.c.d, <subsystem name>, <host alias>, PORT, <agent service>
//   a.b.c.d, <subsystem name>, <host alias>, DLL, <status library>
//
// A subsystem of a type whose first agent-protocol tool names a service gets a
// PORT line, else one whose first discovery-library tool names a library gets
// a DLL line; other subsystems have none. A name holding a comma or a control
// character cannot be written in a line: its subsystem is left out with a line
// on standard error. The files are guarded by the named mutex
// "MONITOR_LIS_MUTEX", which the event service takes to read them.
#include "qelm/AppletTypes.h"

#include <string>

namespace qelm {

inline constexpr const char* kMonitorListMutex = "MONITOR_LIS_MUTEX";
inline constexpr const char* kMonitorListFile = "monitor.lis";
inline constexpr const char* kMonitorBackupFile = "monitor.old";

// The text of the list for the database's hosts and subsystems; throws
// CDaoException when the database cannot be read.
std::string MonitorListText(const std::string& databasePath, const AppletTypeList& types);

// Rewrites "monitor.lis" and keeps the list before it as "monitor.old". The new
// list is written beside the old one and renamed over it, so a failure (of the
// database or of the disk) leaves both files as they were. False on failure,
// which is told on standard error.
bool WriteMonitorList(const std::string& databasePath, const AppletTypeList& types);

} // namespace qelm

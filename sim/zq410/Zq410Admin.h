#pragma once
// The administrator's commands on an emulated controller, as the zqsim command
// line gives them (the daemon runs them on the controllers it serves; without
// a daemon they run on the stored controller):
//
//   status                          the controller, its drives, devices, the
//                                   running operation and the event log
//   fail CHANNEL TARGET             kills the device in the slot
//   pull CHANNEL TARGET             removes the device from its slot
//   insert CHANNEL TARGET [MB] [TYPE]  puts a device in the slot (default a
//                                   2 GB disk; TYPE 0 disk, 1 tape, 5 CD-ROM)
//   sense CHANNEL TARGET KEY ASC ASCQ  adds an event-log entry with that sense data
//   shelf SHELF on|off              sets or clears the fault of shelf 0-2 and
//                                   raises a shelf event for it
//   errors CHANNEL TARGET PARITY SOFT HARD MISC  sets the device's error counters
//   rate BLOCKS                     rebuild speed in blocks a second at the
//                                   controller's rebuild rate 50
//   fill DRIVE PERCENT              how full the host's volumes on the system
//                                   drive are
//   reset [--preset NAME]           a fresh controller of the preset
//
// Numbers are decimal or 0x-prefixed hexadecimal. A command that changes the
// controller answers one line saying what changed; a malformed one names the
// argument that is wrong and what it must be.
#include "sim/zq410/Zq410Emulator.h"

#include <string>
#include <vector>

namespace hd::zq410 {

struct AdminResult {
    int exitCode = 0; // 0 done, 1 refused, 2 not understood
    std::string text; // what to print, ending in a newline when not empty
};

AdminResult RunAdminCommand(Emulator& emu, int port, const std::vector<std::string>& args);
std::string StatusText(Emulator& emu, int port);
// The short usage (for mistakes) and the full help (zqsim --help).
std::string AdminUsage();
std::string AdminHelp();

} // namespace hd::zq410

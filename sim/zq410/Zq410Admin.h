#pragma once
// The administrator's commands on an emulated controller, as the zqsim command
// line gives them (the daemon runs them on the controllers it serves; without
// a daemon they run on the stored controller):
//
//   status                          the controller, its drives, devices, the
//                                   running operation and the event log
//   fail C T                        kills the device at channel C, target T
//   pull C T                        removes the device from its slot
//   insert C T [MB] [TYPE]          puts a device in the slot (default a 2 GB
//                                   disk; TYPE 0 disk, 1 tape, 5 CD-ROM)
//   sense C T KEY ASC ASCQ          adds an event-log entry with that sense data
//   shelf S on|off                  sets or clears the fault of shelf S (0-2)
//                                   and raises a shelf event for it
//   errors C T PARITY SOFT HARD MISC  sets the device's error counters
//   rate BLOCKS                     rebuild speed in blocks a second at the
//                                   controller's rebuild rate 50
//
// Numbers are decimal or 0x-prefixed hexadecimal.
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
std::string AdminUsage();

} // namespace hd::zq410

#pragma once
// Ready-made controllers for the emulator daemon and for tests.
//
//   "default"  3 channels of 7 targets; a dozen disks of mixed sizes in targets
//              0-3 of every channel; system drive 0 RAID 5 over 0:0, 1:0, 2:0,
//              system drive 1 RAID 1 over 0:1, 1:1; a hot spare at 2:1;
//              automatic rebuild on.
//   "bare"     the emulator's own start: disks at targets 0-3 of channels 0
//              and 1, no system drives.
//   "empty"    3 channels, no disks.
#include "sim/zq410/Zq410Emulator.h"

#include <memory>
#include <string>
#include <vector>

namespace hd::zq410 {

std::vector<std::string> PresetNames();
bool IsPreset(const std::string& name);

// A controller kept in `databasePath` (empty: memory only). When the file
// already holds a controller, that one is used and the preset is not applied.
// Null for an unknown preset.
std::unique_ptr<Emulator> MakeEmulator(const std::string& preset, const std::string& databasePath);

// Replaces the controller of `emu` with a fresh one of the preset (see
// Emulator::AdoptState); false, with nothing changed, for an unknown preset.
bool ResetToPreset(Emulator& emu, const std::string& preset);

} // namespace hd::zq410

#pragma once
// The emulator's state for the host's SCSI commands: the firmware image being
// written, and the diagnostic replies waiting to be read, per target.
#include "sim/zq410/Zq410Emulator.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace hd::zq410 {

struct Emulator::HostScsi {
    std::mutex mutex;
    DiagnosticResponder responder;
    std::vector<std::uint8_t> image;   // being written
    std::vector<std::uint8_t> kept;    // the last complete image
    std::string request;               // the text of the request being sent
    std::map<int, std::string> replies; // by target: what is left to read
    std::map<int, bool> lastBlock;      // by target: the block read next ends the reply
};

} // namespace hd::zq410

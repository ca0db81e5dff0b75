// libFuzzer target of the trap decoder: whatever it accepts must encode back
// and decode to the same trap.
#include "platform/snmp/Snmp.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    hd::snmp::Trap trap;
    if (!hd::snmp::DecodeTrap(data, size, trap))
        return 0;
    const std::vector<std::uint8_t> again = hd::snmp::EncodeTrap(trap);
    hd::snmp::Trap second;
    if (!hd::snmp::DecodeTrap(again.data(), again.size(), second) || second.bindings.size() != trap.bindings.size() ||
        second.enterprise != trap.enterprise || second.specificTrap != trap.specificTrap)
        std::abort();
    return 0;
}

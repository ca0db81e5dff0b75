// libFuzzer target: the agent client's parsers of greetings and subsystem lists.
#include "qelm/comm/AgentConnection.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    int level = 0;
    std::uint32_t challenge = 0;
    qelm::comm::ParseAgentGreeting(text, level, challenge);
    for (const std::string& name : qelm::comm::ParseSubsystemNames(text))
        if (name.size() > text.size())
            __builtin_trap();
    return 0;
}

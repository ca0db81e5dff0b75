// libFuzzer target: the agent side's request framing and login answers, and
// the spagent responder's parsing of request texts.
#include "sim/agent/AgentTextServer.h"
#include "sim/spagent/SpAgentService.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string buffer(reinterpret_cast<const char*>(data), size);
    bool complete = false;
    int level = 0;
    std::string passkey;
    hd::agent::ParseLoginAnswer(buffer, complete, level, passkey);
    std::string request;
    while (hd::agent::TakeTextRequest(buffer, request)) {
        if (hd::spagent::PortOfSubsystemName(request) >= hd::spagent::kMaxPorts)
            __builtin_trap();
    }
    return 0;
}

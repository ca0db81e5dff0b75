#pragma once
// The pieces of the agent program that do not depend on its process: the
// version query's handler, the service ports, and the password file.
#include "sim/agent/AgentTextServer.h"

#include <cstdint>
#include <filesystem>
#include <string>

namespace hd::agent {

inline constexpr const char* kObjectService = "helmagent";
inline constexpr std::uint32_t kObjectServicePort = 4997;
inline constexpr const char* kVersionService = "roruzav2";
inline constexpr std::uint32_t kVersionServicePort = 4996;
inline constexpr const char* kAgentVersionText = "Helmdeck ZQ410 agent, Version:   2";

// "roruzav2": 100 answers the agent's identification and version.
class VersionService : public TextServiceHandler {
public:
    std::string HandleRequest(int code, const std::string& request, const TextSession& session) override;
};

// The TCP port of a service from the services files, else the fallback.
std::uint32_t ServicePort(const char* service, std::uint32_t fallback);

// Writes the password file (mode 0600) with the password in the form that
// sp_passwd gives; the old file is replaced whole. Returns an empty text, or
// why it failed. A password must be 1 to 16 characters without blanks.
std::string WriteAgentPasswordFile(const std::filesystem::path& path, const std::string& password);

} // namespace hd::agent

#pragma once
// The pieces of the agent program that do not depend on its process: the
// version query's handler, the service ports, and the password file.
#include "sim/agent/AgentTextServer.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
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

// What a daemon's SIGHUP does with the port of one of its services, read
// again: `now` is the port the services files give it now. When it is not
// `bound`, `rebind` moves the server there (the new port is bound before the
// old one is closed) and answers 0, or the Windows Sockets code of why it
// could not, and the server then goes on on `bound`. The line that says what
// came of it; empty when the port is unchanged.
std::string MoveServicePort(const char* program, const char* service, const std::string& address,
                            std::uint32_t bound, std::uint32_t now,
                            const std::function<int(std::uint32_t)>& rebind);

// How long a daemon's end waits for the look-ups of peers' names still
// running (real time).
inline constexpr std::chrono::milliseconds kLookupEndWait{2000};
// The end of a daemon whose servers look up their peers' names: a look-up
// still running (a name service slow to answer) is waited for up to
// kLookupEndWait; past that the program ends at once, standard output and
// error flushed, without taking down its static objects, which that
// look-up's thread may still use. Answers `status`, the exit status.
int EndAfterLookups(int status);

// Writes the password file (mode 0600) with the password in the form that
// sp_passwd gives; the old file is replaced whole. Returns an empty text, or
// why it failed. A password must be 1 to 16 characters without blanks.
std::string WriteAgentPasswordFile(const std::filesystem::path& path, const std::string& password);

} // namespace hd::agent

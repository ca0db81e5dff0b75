#pragma once
// "spagent": the agent text protocol's responder over the host's ZQ410
// controllers. It answers for every "\\.\scsiN:" port through the controller
// device object:
//
//   100||            "Helmdeck Text Agent, Version 2.2"
//   101||            "<host> <system> <release> <machine>"
//   102||            "<n> " then "<name>,ZQ410,<model>,<firmware>,<channels> " per
//                    controller; the name is the port's without its colon ("\\.\scsi0")
//   103|<name>|      the controller's status string (below)
//   200|<name>|STATUS   the same
//   anything else    "ERROR: unknown command"
//
// The status string has eleven digits, "00000000000" when all is optimal:
//   digit 0   '1' a system drive is critical or rebuilding, '2' one is offline
//             (a shelf fault counts as '1');
//   digit 1   '2' a device that belongs to a system drive is dead;
//   digit 4   '1' a shelf reports an error, '2' a shelf reports a failure;
//   digit 10  '2' a system drive is not optimal.
// A controller that cannot be read, or one that was served before and has
// gone, answers "20000022000"; a name that was never a controller's
// "99999999999".
//
// The same responder answers requests that come in diagnostic pages over the
// SCSI bus (the emulator hands them over), so every transport sees one agent.
#include "sim/agent/AgentTextServer.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

class ControllerDevice;

namespace hd::spagent {

inline constexpr const char* kService = "spagent";
inline constexpr std::uint32_t kServicePort = 4999;
inline constexpr const char* kAgentText = "Helmdeck Text Agent, Version 2.2";
inline constexpr const char* kUnknownCommand = "ERROR: unknown command";
inline constexpr const char* kStatusOptimal = "00000000000";
inline constexpr const char* kStatusUnreadable = "20000022000";
inline constexpr const char* kStatusUnknown = "99999999999";
inline constexpr const char* kConnectionClosed = "Connection closed<EoM>";
// Ports looked at: \\.\scsi0: to \\.\scsi15:.
inline constexpr int kMaxPorts = 16;

class SpAgentService : public hd::agent::TextServiceHandler {
public:
    SpAgentService();
    ~SpAgentService() override;

    std::string HandleRequest(int code, const std::string& request, const hd::agent::TextSession& session) override;

    // A request as it comes over another transport ("103|\\.\scsi0|"): the reply.
    std::string AnswerRequest(const std::string& request);

    // The replies themselves.
    std::string ServerInfo() const;
    std::string SubsystemNames();
    std::string SubsystemStatus(const std::string& name);

    // The options of the "spagent" listener.
    static hd::agent::TextServerOptions ServerOptions();

private:
    // Opens the ports not open yet; forgets nothing that was seen.
    void ScanPorts();

    std::mutex mutex_;
    std::map<int, std::unique_ptr<ControllerDevice>> devices_; // open controllers by port
    std::map<int, bool> seen_;                                 // ports served at some time
};

// "\\.\scsiN" or "\\.\scsiN:" (case ignored) -> N, else -1.
int PortOfSubsystemName(const std::string& name);

} // namespace hd::spagent

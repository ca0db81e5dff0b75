#pragma once
// A fleet of agent hosts on one machine for the benchmark of the status
// passes: hosts are addresses of 127.0.0.0/8 in a network namespace of the
// benchmark's own, a tenth of them dark (powered off: their route leads to a
// neighbour that never answers) and a hundredth slow (their agent answers the
// status request only after kSlowAnswerMs). One responder process answers the
// agent text exchange, as spagent does, on every address of the fleet, and
// keeps a tally per host in memory the benchmark reads.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <sys/types.h>

namespace hd::bench::fleet {

inline constexpr std::int64_t kSlowAnswerMs = 25000;
inline constexpr std::uint16_t kAgentPort = 4999; // "spagent"
inline constexpr const char* kSubsystemName = "\\\\.\\scsi0";
inline constexpr const char* kGoodStatus = "00000000000";

// Rows of the table each have a block of addresses: 127.(kFirstBlock + row).a.b.
inline constexpr unsigned kFirstBlock = 10;
inline constexpr unsigned kMaxRows = 4;
inline constexpr unsigned kHostsPerBlock = 65536;

// Milliseconds of the system's monotonic clock, the same in every process.
std::int64_t NowMs();

struct Host {
    std::string address; // dotted
    std::uint32_t value = 0; // a.b.c.d as a 32-bit number
    bool dark = false;
    bool slow = false;
};

// The hosts of row `row`: `count` of them, dark and slow ones among them when
// `withFaults` (every tenth dark, every hundredth slow, spread over the list).
std::vector<Host> MakeHosts(unsigned row, int count, bool withFaults);

// Moves this process (and so everything it starts later) into a network
// namespace of its own with loopback up, a link whose only neighbour never
// answers, and a route through it for each dark address. Must be called while
// the process has one thread. False with `error` told when it cannot be done.
bool EnterFleetNamespace(const std::vector<std::string>& darkAddresses, std::string& error);

// What the responder saw of one host's exchanges in the current phase.
struct HostTally {
    std::atomic<std::uint32_t> greeted{0};   // connections accepted
    std::atomic<std::uint32_t> exchanges{0}; // status answered, then closed by the client
    std::atomic<std::int64_t> lastDoneMs{0}; // when the last such exchange ended
};

// Shared between the benchmark and its responder process.
struct FleetTallies {
    std::atomic<std::uint32_t> phase{0}; // connections count only in the phase they began in
    std::atomic<std::uint32_t> ready{0};
    std::atomic<std::uint32_t> openConnections{0};
    HostTally hosts[kMaxRows * kHostsPerBlock];

    // The tally of an address of the fleet, or null.
    HostTally* Of(std::uint32_t address);
    // Starts a new phase with every tally at zero.
    void NextPhase();
};

// The tallies in memory shared with child processes (never freed).
FleetTallies& SharedTallies();

// Starts the responder process on every address, port kAgentPort, answering
// the slow hosts late. The set of slow addresses is fixed at its start.
// Returns its process id (-1 on failure; `error` told).
pid_t StartResponder(FleetTallies& tallies, const std::vector<std::uint32_t>& slowAddresses, std::string& error);

} // namespace hd::bench::fleet

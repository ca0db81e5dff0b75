#pragma once
// The SNMPv1 trap sender of the agent side: one UDP socket for the process,
// the host's own IPv4 address (the traps' agent-addr) and the moment the
// socket was opened (their time-stamp). A trap is encoded once and sent to
// the trap port (hd::snmp::TrapPort(): 162 or $HELMDECK_SNMP_TRAP_PORT,
// unless SnmpTrapSetPort says other) of every trap
// destination of the client list: the entries whose number is 2 or 3.
//
// The sender never logs: it answers a result code and, through the detail
// pointer, a detail code whose text SnmpTrapErrorText gives. Its state is
// process-wide and guarded by one lock, so any thread may call it.
//
// The socket is bound to the wildcard address, so traps reach other hosts
// whatever address the host's own name resolves to. When that name stands for
// a loopback address, a trap to another host names the address it leaves by
// in place of it. The time-stamp runs on the process clock and never steps
// back.
#include "zqlink/agent/SnmpTrapEncoder.h"

#include <cstdint>

// Result codes.
inline constexpr std::int32_t kSnmpTrapDone = 0;
inline constexpr std::int32_t kSnmpTrapFailed = 16;
inline constexpr std::int32_t kSnmpTrapNotSupported = 32;
inline constexpr std::int32_t kSnmpTrapCannotEncode = 48;
inline constexpr std::int32_t kSnmpTrapSentTooLarge = 64;

// Detail codes (their texts: SnmpTrapErrorText).
enum SnmpTrapDetail : std::int32_t {
    kTrapDetailNotSupported = 0,
    kTrapDetailStartup = 1,
    kTrapDetailHostName = 2,
    kTrapDetailHostAddress = 3,
    kTrapDetailSocket = 4,
    kTrapDetailBind = 5,
    kTrapDetailNotRunning = 6,
    kTrapDetailEncoding = 7,
    kTrapDetailTooSmall = 8,
    kTrapDetailTransmit = 9,
    kTrapDetailPartial = 10,
};

// The size of the encoding buffer: a trap that does not fit is not sent.
inline constexpr std::uint32_t kTrapBufferSize = 1452;
// Managers need accept no larger message than this.
inline constexpr std::uint32_t kTrapLargestAccepted = 484;

// Opens the trap socket: 0, or 16 with the detail (1 to 5). A second call
// while open answers 0 and does nothing.
std::int32_t SnmpTrapOpen(std::int32_t* detail);
// Closes the socket and forgets the host's address; always 0.
std::int32_t SnmpTrapClose();
// Sends one trap (version must be 1, else 32) to every trap destination.
// 0 sent everywhere; 64 sent everywhere but 485 bytes or longer; 16 with the
// detail of the first failure (6 not open, 8 too large, 9 or 10 a destination
// that failed; the other destinations are served all the same); 48 with
// detail 7 when it cannot be encoded. Destinations whose names do not resolve
// are passed over.
std::int32_t SnmpTrapSend(std::int32_t version, const void* community, std::int32_t communityLength,
                          const TrapOid& enterprise, std::int32_t genericTrap, std::int32_t specificTrap,
                          const TrapVarBindList& bindings, std::int32_t* detail);
// The text of a detail code in `buffer` (cut with "..." when it does not fit;
// empty for an unknown code or a buffer under 4 bytes).
void SnmpTrapErrorText(std::int32_t detail, char* buffer, std::int32_t size);
// The two requests of a trap listener, which this sender is not: detail 0,
// answer 32.
std::int32_t SnmpTrapReceive(std::int32_t* detail);
std::int32_t SnmpTrapListen(std::int32_t* detail);

// The address (network order) of an agent that serves on one address: from
// the next open on, the traps leave from it and name it; 0 for none.
void SnmpTrapSetAgentAddress(std::uint32_t address);
// The UDP port that traps go to; hd::snmp::TrapPort() unless set.
void SnmpTrapSetPort(std::uint16_t port);
std::uint16_t SnmpTrapGetPort();

// The time-stamp (hundredths of a second since the open, in whole seconds,
// 0xFFFFFFFF from 42949672 s on; 0 when not open) little-endian into the
// first 4 of n bytes, the rest zeroed.
void SnmpSysUpTime(void* out, std::uint32_t n);
// The time-stamp of `milliseconds` since the open.
std::uint32_t TrapTimeStamp(std::uint64_t milliseconds);
// The host's address (4 bytes, network order): 4, or 0 when n is below 4 or
// the address is not known.
std::int32_t SnmpAgentAddress(void* out, std::uint32_t n);
// The first IPv4 address of a host name into out: 0, or -1 when n is below 4
// or the name does not resolve to one.
std::int32_t ResolveHostAddress(const char* name, void* out, std::uint32_t n);

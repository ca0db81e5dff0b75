#pragma once
// The SNMP manager interface of the platform, for a trap receiver: the ASN
// value types, the trap listener (SNMPv1 traps over UDP, decoded by our own
// BER reader), object identifiers from text, their comparison, and the free
// routines for what the calls hand out.
//
// The listener is process-wide: the first SnmpMgrTrapListen opens a UDP
// socket on every IPv4 address at hd::snmp::TrapPort() and a receiver thread
// that decodes each datagram into a queued trap and sets the trap event.
// Datagrams that are not well-formed SNMPv1 traps are dropped (counted). At
// most kMaxQueuedTraps wait decoded; while the queue is full the receiver
// reads no further, and later traps wait in the socket's receive buffer,
// which is sized for bursts (see TrapReceiveBufferSize).
//
// Everything SnmpMgrGetTrap fills is allocated with malloc and freed with the
// SnmpUtil*Free routines (or SnmpUtilMemFree).
#include "platform/win32/WinTypes.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// ASN types (BER tags) of binding values.
constexpr BYTE ASN_INTEGER = 0x02;
constexpr BYTE ASN_INTEGER32 = ASN_INTEGER;
constexpr BYTE ASN_BITS = 0x03;
constexpr BYTE ASN_OCTETSTRING = 0x04;
constexpr BYTE ASN_NULL = 0x05;
constexpr BYTE ASN_OBJECTIDENTIFIER = 0x06;
constexpr BYTE ASN_SEQUENCE = 0x30;
constexpr BYTE ASN_IPADDRESS = 0x40;
constexpr BYTE ASN_COUNTER32 = 0x41;
constexpr BYTE ASN_GAUGE32 = 0x42;
constexpr BYTE ASN_TIMETICKS = 0x43;
constexpr BYTE ASN_OPAQUE = 0x44;
constexpr BYTE ASN_COUNTER64 = 0x46;
constexpr BYTE ASN_UNSIGNED32 = 0x47;

// Generic trap numbers.
constexpr LONG SNMP_GENERICTRAP_COLDSTART = 0;
constexpr LONG SNMP_GENERICTRAP_ENTERSPECIFIC = 6;

using AsnInteger32 = LONG;
using AsnInteger = AsnInteger32;
using AsnUnsigned32 = UINT;
using AsnCounter32 = UINT;
using AsnGauge32 = UINT;
using AsnTimeticks = UINT;

struct AsnCounter64 {
    std::uint64_t QuadPart;
};

struct AsnOctetString {
    BYTE* stream;
    UINT length;
    BOOL dynamic; // the stream was allocated and is freed with the value
};

struct AsnObjectIdentifier {
    UINT idLength;
    UINT* ids;
};

using AsnObjectName = AsnObjectIdentifier;
using AsnBits = AsnOctetString;
using AsnSequence = AsnOctetString;
using AsnIPAddress = AsnOctetString;
using AsnNetworkAddress = AsnOctetString;
using AsnOpaque = AsnOctetString;

struct AsnAny {
    BYTE asnType;
    union {
        AsnInteger32 number;
        AsnUnsigned32 unsigned32;
        AsnCounter64 counter64;
        AsnOctetString string;
        AsnBits bits;
        AsnObjectIdentifier object;
        AsnSequence sequence;
        AsnIPAddress address;
        AsnCounter32 counter;
        AsnGauge32 gauge;
        AsnTimeticks ticks;
        AsnOpaque arbitrary;
    } asnValue;
};

using AsnObjectSyntax = AsnAny;

struct SnmpVarBind {
    AsnObjectName name;
    AsnObjectSyntax value;
};

struct SnmpVarBindList {
    SnmpVarBind* list;
    UINT len;
};

using RFC1157VarBind = SnmpVarBind;
using RFC1157VarBindList = SnmpVarBindList;

// Starts the listener (once per process) and hands out its trap event, a
// manual-reset event set while traps wait. The event belongs to the listener:
// callers do not close it. FALSE with the last error when the port cannot be
// bound.
BOOL SnmpMgrTrapListen(HANDLE* trapAvailable);

// Takes the oldest waiting trap: TRUE and every field filled (the caller
// frees the identifier, address and bindings), or FALSE with the last error
// ERROR_NO_MORE_ITEMS when none waits. Null pointers are allowed for fields
// the caller does not want.
BOOL SnmpMgrGetTrap(AsnObjectIdentifier* enterprise, AsnNetworkAddress* agentAddress, AsnInteger* genericTrap,
                    AsnInteger* specificTrap, AsnTimeticks* timeStamp, SnmpVarBindList* bindings);

// A dotted numeric identifier ("1.3.6.1.4.1" or ".1.3.6.1.4.1"; at least two
// arcs, each of 32 bits, at most 128) into an allocated identifier. FALSE for
// anything else (names of the MIB are not known here), leaving *oid empty.
BOOL SnmpMgrStrToOid(LPSTR string, AsnObjectIdentifier* oid);

// Arc by arc; a prefix sorts first. <0, 0 or >0.
INT SnmpUtilOidCmp(const AsnObjectIdentifier* a, const AsnObjectIdentifier* b);
// Compares the first n arcs only.
INT SnmpUtilOidNCmp(const AsnObjectIdentifier* a, const AsnObjectIdentifier* b, UINT n);
// A copy into *destination: SNMPAPI_NOERROR (1), or 0 when out of memory.
INT SnmpUtilOidCpy(AsnObjectIdentifier* destination, const AsnObjectIdentifier* source);
// Copies of values and binding lists: 1, or 0 when out of memory.
INT SnmpUtilAsnAnyCpy(AsnAny* destination, const AsnAny* source);
INT SnmpUtilVarBindListCpy(SnmpVarBindList* destination, const SnmpVarBindList* source);

void SnmpUtilOidFree(AsnObjectIdentifier* oid);
void SnmpUtilOctetsFree(AsnOctetString* octets);
void SnmpUtilAsnAnyFree(AsnAny* value);
void SnmpUtilVarBindFree(SnmpVarBind* binding);
void SnmpUtilVarBindListFree(SnmpVarBindList* list);
void SnmpUtilMemFree(LPVOID memory);

namespace hd::snmp {

// The UDP port of traps: $HELMDECK_SNMP_TRAP_PORT when it holds a port
// number (1 to 65535), else 162.
std::uint16_t TrapPort();

inline constexpr std::size_t kMaxQueuedTraps = 10000;
inline constexpr std::size_t kMaxArcs = 128;

// One binding value as the decoder holds it: numbers in `number` (INTEGER
// signed, the unsigned types as their 32 or 64-bit value), strings, addresses
// and opaque data in `bytes`, identifiers in `arcs`.
struct Value {
    BYTE type = ASN_NULL;
    std::int64_t number = 0;
    std::string bytes;
    std::vector<UINT> arcs;
};

struct Binding {
    std::vector<UINT> name;
    Value value;
};

// One SNMPv1 trap.
struct Trap {
    std::string community = "public";
    std::vector<UINT> enterprise;
    std::string agentAddress; // the address bytes, network order (4 for IPv4)
    LONG genericTrap = SNMP_GENERICTRAP_ENTERSPECIFIC;
    LONG specificTrap = 0;
    UINT timeStamp = 0;
    std::vector<Binding> bindings;
    // The IPv4 address the datagram came from (network order; 0 when the
    // trap did not come over the network). Unlike the agent address, which
    // the sender writes as it likes, it is the address replies would go to.
    std::uint32_t source = 0;
};

// Reads one datagram as an SNMPv1 Trap message. False, and `trap` in an
// unspecified state, for anything that is not exactly one well-formed
// message: a cut or oversized element, an indefinite or over-long length, an
// unknown tag, another version, an integer or arc that does not fit 32 bits,
// more than kMaxArcs arcs, or bytes after the message.
bool DecodeTrap(const std::uint8_t* data, std::size_t size, Trap& trap);

// The message bytes of a trap (minimal lengths), for senders and tests.
std::vector<std::uint8_t> EncodeTrap(const Trap& trap);

// SnmpMgrGetTrap in two steps: the oldest waiting trap as it came (false
// when none waits), and the fields of a trap as SnmpMgrGetTrap hands them
// out (FALSE, with nothing to free, when memory ran out).
bool TakeTrap(Trap& trap);
BOOL TrapFields(const Trap& trap, AsnObjectIdentifier* enterprise, AsnNetworkAddress* agentAddress,
                AsnInteger* genericTrap, AsnInteger* specificTrap, AsnTimeticks* timeStamp,
                SnmpVarBindList* bindings);

// Closes the listener: the receiver thread ends, waiting traps are dropped
// and the trap event is closed. A later SnmpMgrTrapListen opens it again.
void TrapListenClose();

// The port the listener is bound to (0 when closed); datagrams dropped as
// malformed; and traps the system dropped because the socket's receive buffer
// was full (its count since the listener opened, as it stood when the last
// datagram was read).
std::uint16_t TrapListenPort();
std::uint64_t DroppedDatagrams();
std::uint64_t DroppedTraps();

// The size of the listener's receive buffer as the system gave it, in bytes
// by the system's own count (which includes its bookkeeping of each
// datagram); 0 when closed. Several megabytes are asked for, beyond the
// system's limit for ordinary processes where the process may do so.
int TrapReceiveBufferSize();

} // namespace hd::snmp

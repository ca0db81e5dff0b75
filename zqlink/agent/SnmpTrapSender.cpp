/*
 * Sends SNMPv1 traps as UDP datagrams to the hosts of the client host list. One process-wide
 * state, guarded by one mutex, holds the socket, the agent's own address and the clock value that
 * time stamps count from. SnmpTrapOpen has to succeed before SnmpTrapSend, which encodes the
 * message with EncodeTrapPdu and sends it to one destination after another; SnmpTrapClose gives
 * the socket and the address up again. Failures come back as a result code, mostly with a detail
 * number that SnmpTrapErrorText turns into text.
 */
#include "zqlink/agent/SnmpTrapSender.h"

#include "platform/net/Winsock.h"
#include "platform/snmp/Snmp.h"
#include "platform/win32/Clock.h"
#include "zqlink/remote/ClientHostList.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <iterator>
#include <mutex>

namespace {

// How long a send waits for the socket to take the message.
constexpr std::uint64_t kSendWaitMs = 5000;

// Indexed by the detail number, so the order of the texts must follow the kTrapDetail values.
const char* const kDetailTexts[] = {
    "Feature is currently not supported/available",
    "Unable to Startup Winsocket DLL for NT system",
    "Unable to obtain host name",
    "Unable to obtain IP address of specified host",
    "Unable to obtain a socket for trap generation",
    "Unable to bind socket for trap generation",
    "Trap Agent not running, unable to send traps",
    "BER encoding error encountered",
    "Packet is too small to contain all trap encoded information",
    "Error in transmitting packet through the socket",
    "Some, but not all of the SNMP packet was transmitted",
};

// All fields are read and written under `mutex`. `agentAddress` is in network order and means
// something only while `resolved` is set. `boundAddress` and `port` are settings and outlast a
// close; the rest belongs to one opening.
struct SenderState {
    std::mutex mutex;
    SOCKET socket = INVALID_SOCKET;
    std::uint8_t agentAddress[4] = {};
    bool resolved = false;
    std::uint32_t boundAddress = 0; // SnmpTrapSetAgentAddress's, network order; 0 none
    bool libraryStarted = false;
    bool open = false;
    std::uint64_t start = 0; // process clock at the open
    std::uint16_t port = hd::snmp::TrapPort(); // the managers' trap port of this system
};

// Made at the first call, which is also when the system's trap port is read.
SenderState& State()
{
    static SenderState state;
    return state;
}

void SetDetail(std::int32_t* detail, std::int32_t value)
{
    if (detail)
        *detail = value;
}

// The caller holds the mutex, which cannot be locked a second time by the same thread. Answers 0
// while closed, and also if the clock stands before the start, where the difference would wrap.
std::uint32_t TimeStampLocked(const SenderState& s)
{
    if (!s.open)
        return 0;
    const std::uint64_t now = hd::win32::ClockNow();
    return TrapTimeStamp(now > s.start ? now - s.start : 0);
}

// Waits until the socket can take a datagram, at most kSendWaitMs of the
// process clock.
bool WaitWritable(SOCKET socket)
{
    const std::uint64_t deadline = hd::win32::ClockNow() + kSendWaitMs;
    for (;;) {
        const auto wait = hd::win32::RealTimeUntil(deadline);
        // The extra millisecond rounds up, so that a rest below one millisecond does not become a
        // busy loop of zero waits. The cap of 100 makes the loop look at the process clock again
        // at short intervals.
        const int ms = static_cast<int>(std::min<std::int64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(wait).count() + 1, 100));
        pollfd p{socket, POLLOUT, 0};
        const int n = ::poll(&p, 1, hd::win32::ClockNow() >= deadline ? 0 : ms);
        // A signal only interrupts the wait; the next round works out the remaining time from the
        // same deadline.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 1)
            return (p.revents & POLLOUT) && !(p.revents & (POLLERR | POLLHUP | POLLNVAL));
        if (hd::win32::ClockNow() >= deadline)
            return false;
    }
}

// One datagram to one destination: 0 sent, else the detail of the failure.
// A socket that cannot take it at once is waited for, at most kSendWaitMs.
std::int32_t SendTo(SOCKET socket, const std::uint8_t* message, std::uint32_t length, const std::uint8_t* address,
                    std::uint16_t port)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    std::memcpy(&to.sin_addr, address, 4);
    int sent = sendto(socket, message, static_cast<int>(length), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&to),
                      static_cast<int>(sizeof to));
    if (sent == SOCKET_ERROR) {
        const int error = WSAGetLastError();
        // Only a full socket or a lack of buffers is worth waiting for. After the wait there is
        // one more try, and a second refusal is final.
        if (error != WSAEWOULDBLOCK && error != WSAENOBUFS)
            return error == WSAEMSGSIZE ? kTrapDetailPartial : kTrapDetailTransmit;
        if (!WaitWritable(socket))
            return kTrapDetailTransmit;
        sent = sendto(socket, message, static_cast<int>(length), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&to),
                      static_cast<int>(sizeof to));
        if (sent == SOCKET_ERROR)
            return WSAGetLastError() == WSAEMSGSIZE ? kTrapDetailPartial : kTrapDetailTransmit;
    }
    if (static_cast<std::uint32_t>(sent) < length)
        return kTrapDetailPartial;
    return 0;
}

// The local address the system sends from toward `destination` (4 bytes,
// network order): its route's source address, or 0 when it has none. A
// connected datagram socket tells it without sending anything.
std::uint32_t LocalAddressToward(const std::uint8_t* destination, std::uint16_t port)
{
    const SOCKET probe = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (probe == INVALID_SOCKET)
        return 0;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    std::memcpy(&to.sin_addr, destination, 4);
    sockaddr_in local{};
    socklen_t size = sizeof local;
    std::uint32_t address = 0;
    // Connecting a datagram socket only fixes its peer and picks the route; getsockname then reads
    // the source address that goes with it.
    if (::connect(probe, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 &&
        ::getsockname(probe, reinterpret_cast<sockaddr*>(&local), &size) == 0)
        address = local.sin_addr.s_addr;
    closesocket(probe);
    return address;
}

bool IsLoopback(const std::uint8_t* address)
{
    return address[0] == 127;
}

} // namespace

// Opening twice is harmless: the second call answers done and keeps the first start time. After a
// failure at the socket or the bind, the address already found is kept for the next try.
std::int32_t SnmpTrapOpen(std::int32_t* detail)
{
    SenderState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.open)
        return kSnmpTrapDone;
    // An address that the agent serves on takes the place of the host name lookup.
    if (s.boundAddress) {
        std::memcpy(s.agentAddress, &s.boundAddress, 4);
        s.resolved = true;
    }
    if (!s.resolved) {
        char name[80] = {};
        if (gethostname(name, sizeof name) == SOCKET_ERROR) {
            // The socket library is started here only if nobody has done so yet, and
            // `libraryStarted` records that this code owes the matching cleanup.
            if (WSAGetLastError() != WSANOTINITIALISED) {
                SetDetail(detail, kTrapDetailHostName);
                return kSnmpTrapFailed;
            }
            WSADATA data;
            if (WSAStartup(MAKEWORD(1, 1), &data) != 0) {
                SetDetail(detail, kTrapDetailStartup);
                return kSnmpTrapFailed;
            }
            s.libraryStarted = true;
            if (gethostname(name, sizeof name) == SOCKET_ERROR) {
                WSACleanup();
                s.libraryStarted = false;
                SetDetail(detail, kTrapDetailHostName);
                return kSnmpTrapFailed;
            }
        }
        // A name cut to the buffer's size may come back without a terminator.
        name[sizeof name - 1] = '\0';
        if (ResolveHostAddress(name, s.agentAddress, sizeof s.agentAddress) != 0) {
            SetDetail(detail, kTrapDetailHostAddress);
            return kSnmpTrapFailed;
        }
        s.resolved = true;
    }
    const SOCKET socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (socket == INVALID_SOCKET) {
        SetDetail(detail, kTrapDetailSocket);
        return kSnmpTrapFailed;
    }
    // Any local address, unless the agent serves on one: the system picks the
    // one that reaches each destination.
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = 0;
    local.sin_addr.s_addr = s.boundAddress ? s.boundAddress : htonl(INADDR_ANY);
    if (::bind(socket, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        closesocket(socket);
        SetDetail(detail, kTrapDetailBind);
        return kSnmpTrapFailed;
    }
    // Set only when every step has succeeded, so `open` and a valid socket go together.
    s.socket = socket;
    s.start = hd::win32::ClockNow();
    s.open = true;
    return kSnmpTrapDone;
}

// Closing when nothing is open answers done. The resolved address is dropped too, so the next open
// looks it up afresh.
std::int32_t SnmpTrapClose()
{
    SenderState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.open && s.socket == INVALID_SOCKET)
        return kSnmpTrapDone;
    if (s.socket != INVALID_SOCKET)
        closesocket(s.socket);
    s.socket = INVALID_SOCKET;
    std::memset(s.agentAddress, 0, sizeof s.agentAddress);
    s.resolved = false;
    if (s.libraryStarted) {
        WSACleanup();
        s.libraryStarted = false;
    }
    s.open = false;
    return kSnmpTrapDone;
}

// The mutex is held through name lookups and waits, so other calls on this state block until all
// destinations have been tried. A version other than 1 is refused without touching the detail.
std::int32_t SnmpTrapSend(std::int32_t version, const void* community, std::int32_t communityLength,
                          const TrapOid& enterprise, std::int32_t genericTrap, std::int32_t specificTrap,
                          const TrapVarBindList& bindings, std::int32_t* detail)
{
    if (version != 1)
        return kSnmpTrapNotSupported;
    SenderState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.socket == INVALID_SOCKET) {
        SetDetail(detail, kTrapDetailNotRunning);
        return kSnmpTrapFailed;
    }
    // Must come before the casts below, which would turn a negative length into a huge one.
    if (communityLength < 0 || (communityLength > 0 && !community)) {
        SetDetail(detail, kTrapDetailEncoding);
        return kSnmpTrapCannotEncode;
    }
    // Taken once, so that every destination gets the same time stamp.
    const std::uint32_t stamp = TimeStampLocked(s);
    std::uint8_t buffer[kTrapBufferSize];
    std::uint8_t* start = nullptr;
    const std::uint32_t length = EncodeTrapPdu(buffer, sizeof buffer, community,
                                               static_cast<std::uint32_t>(communityLength), enterprise, genericTrap,
                                               specificTrap, bindings, s.resolved ? s.agentAddress : nullptr, stamp,
                                               &start);
    if (length == kTrapEncodeError) {
        SetDetail(detail, kTrapDetailEncoding);
        return kSnmpTrapCannotEncode;
    }
    if (length == kTrapBufferTooSmall) {
        SetDetail(detail, kTrapDetailTooSmall);
        return kSnmpTrapFailed;
    }

    // Every destination is served; the first failure is the answer. A host
    // whose own name stands for a loopback address (Debian's "127.0.1.1 host"
    // line) would name an address no other host reaches: a trap to another
    // host names the address it leaves by instead, so that the manager knows
    // the agent by it.
    std::int32_t failure = 0;
    for (const ClientHostEntry& entry : GetClientHostList()) {
        if (entry.number != 2 && entry.number != 3)
            continue;
        std::uint8_t address[4];
        // A host whose name cannot be resolved is passed over and does not count as a failure.
        if (ResolveHostAddress(entry.name.Data(), address, sizeof address) != 0)
            continue;
        const std::uint8_t* message = start;
        std::uint32_t size = length;
        std::uint8_t own[kTrapBufferSize];
        // Encoded into a second buffer, because the shared message is still needed for later
        // destinations. If no leaving address is found or the encoding fails, the shared message
        // goes out as it is.
        if (s.resolved && !s.boundAddress && IsLoopback(s.agentAddress) && !IsLoopback(address)) {
            const std::uint32_t leaving = LocalAddressToward(address, s.port);
            std::uint8_t* ownStart = nullptr;
            const std::uint32_t ownLength =
                leaving ? EncodeTrapPdu(own, sizeof own, community, static_cast<std::uint32_t>(communityLength),
                                        enterprise, genericTrap, specificTrap, bindings,
                                        &leaving, stamp, &ownStart)
                        : kTrapEncodeError;
            if (ownLength != kTrapEncodeError && ownLength != kTrapBufferTooSmall) {
                message = ownStart;
                size = ownLength;
            }
        }
        const std::int32_t failed = SendTo(s.socket, message, size, address, s.port);
        if (failed && !failure)
            failure = failed;
    }
    if (failure) {
        SetDetail(detail, failure);
        return kSnmpTrapFailed;
    }
    // The trap has been sent in either case; the code only tells that it is larger than
    // kTrapLargestAccepted. The shared length also holds for a message encoded anew, since an
    // address always takes four bytes.
    return length > kTrapLargestAccepted ? kSnmpTrapSentTooLarge : kSnmpTrapDone;
}

// Writes a terminated text whenever the buffer has room for a byte; an unknown detail gives an
// empty one.
void SnmpTrapErrorText(std::int32_t detail, char* buffer, std::int32_t size)
{
    if (!buffer || size <= 0)
        return;
    if (detail < 0 || detail >= static_cast<std::int32_t>(std::size(kDetailTexts))) {
        buffer[0] = '\0';
        return;
    }
    const char* text = kDetailTexts[detail];
    const std::size_t length = std::strlen(text);
    if (length + 1 <= static_cast<std::size_t>(size)) {
        std::memcpy(buffer, text, length + 1);
        return;
    }
    if (size < 4) {
        buffer[0] = '\0';
        return;
    }
    // Four bytes are kept for the dots and the terminator. A size of 10 turns "Unable to obtain
    // host name" into "Unable...", and a size of 4 leaves only the dots.
    const std::size_t keep = static_cast<std::size_t>(size) - 4;
    std::memcpy(buffer, text, keep);
    std::memcpy(buffer + keep, "...", 4);
}

// Receiving is not offered: the answer is the same whatever the state.
std::int32_t SnmpTrapReceive(std::int32_t* detail)
{
    SetDetail(detail, kTrapDetailNotSupported);
    return kSnmpTrapNotSupported;
}

std::int32_t SnmpTrapListen(std::int32_t* detail)
{
    SetDetail(detail, kTrapDetailNotSupported);
    return kSnmpTrapNotSupported;
}

// Network order, 0 for none. The socket is bound and the agent address set at the next open; a
// socket already open keeps its binding.
void SnmpTrapSetAgentAddress(std::uint32_t address)
{
    SenderState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.boundAddress = address;
}

// In host order. It takes effect with the next send, even on an open socket.
void SnmpTrapSetPort(std::uint16_t port)
{
    SenderState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.port = port;
}

std::uint16_t SnmpTrapGetPort()
{
    SenderState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.port;
}

// Counts whole seconds in hundredths: 1999 ms gives 100. From 42949672 seconds, about 497 days,
// the answer stays at the 32-bit maximum instead of wrapping round to small values.
std::uint32_t TrapTimeStamp(std::uint64_t milliseconds)
{
    const std::uint64_t seconds = milliseconds / 1000;
    if (seconds >= 42949672)
        return 0xFFFFFFFFu;
    return static_cast<std::uint32_t>(seconds * 100);
}

// Little-endian with the bytes beyond the fourth cleared, which is the form EncodeBerTimeTicks
// accepts. The value is 0 while closed, and fewer than 4 bytes of room leave the output untouched.
void SnmpSysUpTime(void* out, std::uint32_t n)
{
    if (!out || n < 4)
        return;
    std::uint32_t value;
    {
        SenderState& s = State();
        std::lock_guard<std::mutex> lock(s.mutex);
        value = TimeStampLocked(s);
    }
    auto* bytes = static_cast<std::uint8_t*>(out);
    std::memset(bytes, 0, n);
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Answers the number of bytes written: 4, or 0 with the output untouched when no address is known.
std::int32_t SnmpAgentAddress(void* out, std::uint32_t n)
{
    SenderState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!out || n < 4 || !s.resolved)
        return 0;
    std::memcpy(out, s.agentAddress, 4);
    return 4;
}

// Takes the first IPv4 address of the name, in network order. The library reuses the storage of
// its answer, so the bytes are copied out at once.
std::int32_t ResolveHostAddress(const char* name, void* out, std::uint32_t n)
{
    if (!name || !out || n < 4)
        return -1;
    const hostent* entry = gethostbyname(name);
    if (!entry || entry->h_addrtype != AF_INET || entry->h_length != 4 || !entry->h_addr_list ||
        !entry->h_addr_list[0])
        return -1;
    std::memcpy(out, entry->h_addr_list[0], 4);
    return 0;
}

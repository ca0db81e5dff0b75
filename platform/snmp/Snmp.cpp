/*
 * Receives SNMPv1 traps over UDP and hands them out, with allocated identifiers, strings and
 * bindings, through a C-style manager interface. SnmpMgrTrapListen opens a socket and starts a
 * thread running Receive, which decodes datagrams into a bounded queue and sets an event;
 * SnmpMgrGetTrap pops that queue through TakeTrap and converts the result in TrapFields. One
 * Listener holds the shared state: its mutex guards the queue and handles, while the counters are
 * atomics. TrapListenClose detaches that state, ends the thread and only then closes the handles.
 * The copy and free routines share one ownership rule: identifiers and non-empty strings hold
 * their own heap block.
 */
#include "platform/snmp/Snmp.h"

#include "platform/win32/LastError.h"
#include "platform/win32/Sync.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

namespace hd::snmp {

std::uint16_t TrapPort()
{
    // The value counts only if the whole text is a number in range; anything else falls through to
    // 162. "1162" gives 1162, while "1162x" stops at the x and "70000" is out of range. The test
    // for a leading minus is needed because strtoul negates into the unsigned range: with a 64-bit
    // long, "-18446744073709551454" would come out as 162.
    if (const char* text = std::getenv("HELMDECK_SNMP_TRAP_PORT"); text && *text) {
        char* end = nullptr;
        errno = 0;
        const unsigned long port = std::strtoul(text, &end, 10);
        if (errno == 0 && *end == '\0' && port >= 1 && port <= 65535 && text[0] != '-')
            return static_cast<std::uint16_t>(port);
    }
    return 162;
}

namespace {

// The process's listener.
struct Listener {
    // Guards the queue, the handles and the port. It must not be held while joining the receiver,
    // which takes it for each trap it queues.
    std::mutex lock;
    // Signalled when a full queue has room again, and when the listener closes.
    std::condition_variable room;
    // Also tells a receiver whether it is still the current one: Receive ends once this differs
    // from the descriptor it was started with.
    int socket = -1;
    // A pipe whose read end is polled beside the socket, so that a byte written by TrapListenClose
    // ends a poll that has no timeout.
    int wake[2] = {-1, -1};
    std::uint16_t port = 0;
    // Non-null marks the listener as open; SnmpMgrTrapListen hands this same handle to later
    // callers.
    HANDLE event = nullptr;
    std::thread receiver;
    std::deque<Trap> traps;
    // Atomic, like the two below, so that the getters can read them without the lock.
    std::atomic<std::uint64_t> droppedDatagrams{0};
    std::atomic<std::uint64_t> droppedTraps{0};
    std::atomic<int> receiveBuffer{0};
};

// What the receive buffer is sized for: a burst of tens of thousands of traps
// waits in the kernel while the queue is full, rather than being lost there.
// Each datagram costs the kernel its bookkeeping besides its bytes (some 800
// bytes for a small trap on loopback).
constexpr int kWantedReceiveBuffer = 32 << 20;

// Sizes the socket's receive buffer for bursts: beyond the system's limit for
// ordinary callers when the process may (SO_RCVBUFFORCE), else as far as that
// limit allows. Returns the size the system gave (its own figure, which
// counts its bookkeeping too).
int SizeReceiveBuffer(int fd)
{
    int size = kWantedReceiveBuffer;
    // SO_RCVBUFFORCE needs CAP_NET_ADMIN on Linux. The plain SO_RCVBUF does not fail on a size
    // above the limit but cuts it down, so the result has to be read back. Linux doubles the size
    // it is asked for: a granted 33554432 reads back as 67108864.
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    int given = 0;
    socklen_t length = sizeof given;
    if (::getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &given, &length) != 0)
        given = 0;
    // The kernel's count of datagrams it had to drop comes with each one read.
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_RXQ_OVFL, &on, sizeof on);
    return given;
}

// Allocated and not destroyed on purpose: a static Listener object would be destroyed at exit, and
// destroying a std::thread that is still joinable terminates the process.
Listener& TheListener()
{
    static Listener* listener = new Listener; // lives to the process's end
    return *listener;
}

// Body of the receiver thread. Socket, pipe end and event come in as arguments because
// TrapListenClose resets the Listener's fields while this thread may still be running; the handles
// themselves stay open until the thread has been joined.
void Receive(Listener* l, int socket, int wake, HANDLE event)
{
    // More than the largest payload an IPv4 UDP datagram can carry (65507 bytes), so a whole
    // datagram fits.
    std::vector<std::uint8_t> buffer(65536);
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(std::uint32_t))];
    for (;;) {
        pollfd fds[2] = {{socket, POLLIN, 0}, {wake, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // Looked at before the socket, so that closing wins even while datagrams keep arriving.
        if (fds[1].revents)
            return;
        if (!(fds[0].revents & POLLIN))
            continue;
        iovec part{buffer.data(), buffer.size()};
        sockaddr_in from{};
        msghdr message{};
        message.msg_name = &from;
        message.msg_namelen = sizeof from;
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        // MSG_DONTWAIT, because poll may report a datagram that is gone by the time it is read. A
        // blocking read would then hang here, deaf to the wake pipe.
        const ssize_t n = ::recvmsg(socket, &message, MSG_DONTWAIT);
        if (n < 0)
            continue;
        for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SO_RXQ_OVFL) {
                std::uint32_t dropped = 0;
                // Control data is copied out rather than read through a cast pointer, which need
                // not be aligned for the type.
                std::memcpy(&dropped, CMSG_DATA(c), sizeof dropped);
                l->droppedTraps = dropped; // the kernel's running count for this socket
            }
        }
        Trap trap;
        // An empty datagram (n == 0) comes here too and is counted when the decoder refuses it.
        if ((message.msg_flags & MSG_TRUNC) || !DecodeTrap(buffer.data(), static_cast<std::size_t>(n), trap)) {
            ++l->droppedDatagrams;
            continue;
        }
        // The source stays 0 unless the system filled in a complete IPv4 address.
        if (message.msg_namelen >= sizeof from && from.sin_family == AF_INET)
            trap.source = from.sin_addr.s_addr;
        std::unique_lock<std::mutex> hold(l->lock);
        // A full queue stops the reading: what comes meanwhile waits in the
        // socket's buffer until the taker has made room.
        l->room.wait(hold, [&] { return l->traps.size() < kMaxQueuedTraps || l->socket != socket; });
        // Closing sets l->socket to -1, and a new listen may already have stored another
        // descriptor. The old one is not closed before this thread is joined, so its number cannot
        // have been reused and the comparison is reliable.
        if (l->socket != socket)
            return;
        l->traps.push_back(std::move(trap));
        // Set after the push and under the lock, so whoever wakes on the event finds the trap
        // queued.
        SetEvent(event);
    }
}

template <typename T>
T* Allocate(std::size_t count)
{
    // A count of 0 still asks for one element, so null means out of memory and nothing else. The
    // zeroed memory matters to the binding lists: entries not yet filled have null pointers and
    // can go through the free routines.
    return static_cast<T*>(std::calloc(count ? count : 1, sizeof(T)));
}

// Overwrites *oid without freeing what it held. It is emptied first, so after a failure it can
// still be passed to SnmpUtilOidFree. No arcs gives a null pointer and success.
bool FillOid(AsnObjectIdentifier* oid, const std::vector<UINT>& arcs)
{
    oid->idLength = 0;
    oid->ids = nullptr;
    if (arcs.empty())
        return true;
    oid->ids = Allocate<UINT>(arcs.size());
    if (!oid->ids)
        return false;
    std::memcpy(oid->ids, arcs.data(), arcs.size() * sizeof(UINT));
    oid->idLength = static_cast<UINT>(arcs.size());
    return true;
}

// Same contract as FillOid. The dynamic flag is raised only once a block is owned, since
// SnmpUtilOctetsFree frees the stream on that flag alone.
bool FillOctets(AsnOctetString* octets, const std::string& bytes)
{
    octets->stream = nullptr;
    octets->length = 0;
    octets->dynamic = FALSE;
    if (bytes.empty())
        return true;
    octets->stream = Allocate<BYTE>(bytes.size());
    if (!octets->stream)
        return false;
    std::memcpy(octets->stream, bytes.data(), bytes.size());
    octets->length = static_cast<UINT>(bytes.size());
    octets->dynamic = TRUE;
    return true;
}

// Converts a decoded value into the tagged union; the tag decides which member is written.
// Clearing and tagging come first, so that a value whose allocation failed can still go through
// SnmpUtilAsnAnyFree.
bool FillValue(AsnAny* any, const Value& v)
{
    std::memset(any, 0, sizeof *any);
    any->asnType = v.type;
    switch (v.type) {
    case ASN_INTEGER:
        any->asnValue.number = static_cast<AsnInteger32>(v.number);
        return true;
    case ASN_COUNTER32:
    case ASN_GAUGE32:
    case ASN_TIMETICKS:
    case ASN_UNSIGNED32:
        any->asnValue.unsigned32 = static_cast<AsnUnsigned32>(v.number);
        return true;
    case ASN_COUNTER64:
        // The decoder's signed 64-bit field carries the counter's bits, and the cast restores
        // them: -1 becomes 18446744073709551615.
        any->asnValue.counter64.QuadPart = static_cast<std::uint64_t>(v.number);
        return true;
    case ASN_OBJECTIDENTIFIER:
        return FillOid(&any->asnValue.object, v.arcs);
    case ASN_NULL:
        return true;
    default:
        return FillOctets(&any->asnValue.string, v.bytes);
    }
}

// Names the tags whose union member is an octet string. SnmpUtilAsnAnyCpy duplicates and
// SnmpUtilAsnAnyFree releases the stream for these alone, so a new string type handled by
// FillValue's default branch must be added here as well.
bool IsOctetType(BYTE type)
{
    return type == ASN_OCTETSTRING || type == ASN_IPADDRESS || type == ASN_OPAQUE || type == ASN_BITS ||
           type == ASN_SEQUENCE;
}

} // namespace

// Takes the handles out under the lock, then stops the thread, then closes them. Calling it on a
// closed listener finds -1 and null everywhere and does nothing more than clear an empty queue.
void TrapListenClose()
{
    Listener& l = TheListener();
    std::thread receiver;
    HANDLE event = nullptr;
    int socket = -1;
    int wake[2] = {-1, -1};
    {
        std::lock_guard<std::mutex> hold(l.lock);
        receiver = std::move(l.receiver);
        event = l.event;
        socket = l.socket;
        wake[0] = l.wake[0];
        wake[1] = l.wake[1];
        l.event = nullptr;
        l.socket = -1;
        l.wake[0] = l.wake[1] = -1;
        l.port = 0;
        l.traps.clear();
        l.receiveBuffer = 0;
    }
    // Frees a receiver waiting on a full queue, which is not in poll and would not see the pipe.
    // The byte written below covers the other case, a receiver waiting in poll.
    l.room.notify_all();
    if (wake[1] >= 0) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t n = ::write(wake[1], &byte, 1);
    }
    // Joined without the lock, which the receiver may need to get out of its wait. Descriptors and
    // event are closed after this, as the thread uses them until it returns.
    if (receiver.joinable())
        receiver.join();
    for (int fd : {socket, wake[0], wake[1]})
        if (fd >= 0)
            ::close(fd);
    if (event)
        CloseHandle(event);
}

std::uint16_t TrapListenPort()
{
    Listener& l = TheListener();
    std::lock_guard<std::mutex> hold(l.lock);
    return l.port;
}

// Runs on over closing and reopening, unlike DroppedTraps, which starts at 0 with each new socket.
// Compare it with an earlier reading to count one period.
std::uint64_t DroppedDatagrams()
{
    return TheListener().droppedDatagrams;
}

std::uint64_t DroppedTraps()
{
    return TheListener().droppedTraps;
}

int TrapReceiveBufferSize()
{
    return TheListener().receiveBuffer;
}

} // namespace hd::snmp

using namespace hd::snmp;

// The lock is held for the whole opening, so two first callers at once open one socket and start
// one thread. On failure *trapAvailable is left as it was.
BOOL SnmpMgrTrapListen(HANDLE* trapAvailable)
{
    if (!trapAvailable) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Listener& l = TheListener();
    std::lock_guard<std::mutex> hold(l.lock);
    if (l.event) {
        *trapAvailable = l.event;
        return TRUE;
    }
    const std::uint16_t port = TrapPort();
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    // Sized before the bind, so that the first datagrams already find the large buffer.
    const int given = SizeReceiveBuffer(fd);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(port);
    int wake[2] = {-1, -1};
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::pipe2(wake, O_CLOEXEC) != 0) {
        // Saved at once, because close may change errno.
        const int error = errno;
        ::close(fd);
        SetLastError(error == EACCES ? ERROR_ACCESS_DENIED : error == EADDRINUSE ? ERROR_SHARING_VIOLATION
                                                                                  : ERROR_GEN_FAILURE);
        return FALSE;
    }
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    // The fields are filled before the thread starts, since Receive compares l->socket with its
    // own descriptor and would end on a mismatch.
    l.socket = fd;
    l.receiveBuffer = given;
    l.droppedTraps = 0;
    l.wake[0] = wake[0];
    l.wake[1] = wake[1];
    l.port = port;
    l.event = event;
    l.receiver = std::thread(Receive, &l, fd, wake[0], event);
    *trapAvailable = event;
    return TRUE;
}

// Moves the oldest trap out; with an empty queue the argument is left untouched.
bool hd::snmp::TakeTrap(Trap& trap)
{
    Listener& l = TheListener();
    std::lock_guard<std::mutex> hold(l.lock);
    if (l.traps.empty())
        return false;
    trap = std::move(l.traps.front());
    l.traps.pop_front();
    // The receiver waits only while the queue is full, so the step from 10000 to 9999 is the one
    // that needs a signal. One receiver waits, hence notify_one.
    if (l.traps.size() == kMaxQueuedTraps - 1)
        l.room.notify_one();
    return true;
}

// The trap leaves the queue even if all pointers are null, which is a way to discard it. The event
// is not reset here: a caller resets it first and then takes traps until none is left.
BOOL SnmpMgrGetTrap(AsnObjectIdentifier* enterprise, AsnNetworkAddress* agentAddress, AsnInteger* genericTrap,
                    AsnInteger* specificTrap, AsnTimeticks* timeStamp, SnmpVarBindList* bindings)
{
    Trap trap;
    if (!hd::snmp::TakeTrap(trap)) {
        SetLastError(ERROR_NO_MORE_ITEMS);
        return FALSE;
    }
    return hd::snmp::TrapFields(trap, enterprise, agentAddress, genericTrap, specificTrap, timeStamp, bindings);
}

BOOL hd::snmp::TrapFields(const Trap& trap, AsnObjectIdentifier* enterprise, AsnNetworkAddress* agentAddress,
                          AsnInteger* genericTrap, AsnInteger* specificTrap, AsnTimeticks* timeStamp,
                          SnmpVarBindList* bindings)
{
    bool ok = true;
    // The fill stands left of && so that it runs even after an earlier failure. Every requested
    // output is then initialised before the cleanup at the end frees it; with the operands
    // swapped, the cleanup could free whatever pointer the caller's structure held.
    if (enterprise)
        ok = FillOid(enterprise, trap.enterprise) && ok;
    if (agentAddress)
        ok = FillOctets(agentAddress, trap.agentAddress) && ok;
    if (genericTrap)
        *genericTrap = trap.genericTrap;
    if (specificTrap)
        *specificTrap = trap.specificTrap;
    if (timeStamp)
        *timeStamp = trap.timeStamp;
    if (bindings) {
        bindings->list = nullptr;
        bindings->len = 0;
        if (!trap.bindings.empty()) {
            bindings->list = Allocate<SnmpVarBind>(trap.bindings.size());
            if (!bindings->list) {
                ok = false;
            } else {
                // Set before the entries are filled: the block is zeroed, so the cleanup can walk
                // all of it at any point.
                bindings->len = static_cast<UINT>(trap.bindings.size());
                for (std::size_t i = 0; i < trap.bindings.size(); ++i) {
                    ok = FillOid(&bindings->list[i].name, trap.bindings[i].name) && ok;
                    ok = FillValue(&bindings->list[i].value, trap.bindings[i].value) && ok;
                }
            }
        }
    }
    if (!ok) {
        if (enterprise)
            SnmpUtilOidFree(enterprise);
        if (agentAddress)
            SnmpUtilOctetsFree(agentAddress);
        if (bindings)
            SnmpUtilVarBindListFree(bindings);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    return TRUE;
}

// Parses one arc per round and insists on a digit at its start, which turns down "1..3". The
// result is allocated only once the whole text has passed.
BOOL SnmpMgrStrToOid(LPSTR string, AsnObjectIdentifier* oid)
{
    if (!oid)
        return FALSE;
    oid->idLength = 0;
    oid->ids = nullptr;
    if (!string)
        return FALSE;
    const char* p = string;
    if (*p == '.')
        ++p;
    std::vector<UINT> arcs;
    while (*p) {
        if (*p < '0' || *p > '9')
            return FALSE;
        std::uint64_t arc = 0;
        while (*p >= '0' && *p <= '9') {
            arc = arc * 10 + static_cast<unsigned>(*p - '0');
            // Checked after each digit, so the 64-bit sum cannot overflow: 4294967295 passes and
            // 4294967296 is refused.
            if (arc > 0xFFFFFFFFull)
                return FALSE;
            ++p;
        }
        arcs.push_back(static_cast<UINT>(arc));
        if (arcs.size() > kMaxArcs)
            return FALSE;
        if (*p == '.') {
            // A dot must be followed by another arc, so "1.3." fails.
            ++p;
            if (!*p)
                return FALSE;
        } else if (*p) {
            return FALSE;
        }
    }
    if (arcs.size() < 2)
        return FALSE;
    return FillOid(oid, arcs) ? TRUE : FALSE;
}

INT SnmpUtilOidNCmp(const AsnObjectIdentifier* a, const AsnObjectIdentifier* b, UINT n)
{
    const UINT la = a ? a->idLength : 0;
    const UINT lb = b ? b->idLength : 0;
    const UINT common = std::min({la, lb, n});
    for (UINT i = 0; i < common; ++i) {
        if (a->ids[i] != b->ids[i])
            return a->ids[i] < b->ids[i] ? -1 : 1;
    }
    if (common == n)
        return 0;
    return la == lb ? 0 : la < lb ? -1 : 1;
}

INT SnmpUtilOidCmp(const AsnObjectIdentifier* a, const AsnObjectIdentifier* b)
{
    const UINT la = a ? a->idLength : 0;
    const UINT lb = b ? b->idLength : 0;
    // With the longer length as n, a prefix does not count as equal.
    return SnmpUtilOidNCmp(a, b, std::max(la, lb));
}

// Does not free what the destination held. The arcs pass through a vector, so the source is read
// in full before the destination is overwritten.
INT SnmpUtilOidCpy(AsnObjectIdentifier* destination, const AsnObjectIdentifier* source)
{
    if (!destination)
        return 0;
    std::vector<UINT> arcs;
    if (source && source->ids)
        arcs.assign(source->ids, source->ids + source->idLength);
    return FillOid(destination, arcs) ? 1 : 0;
}

// The plain assignment carries the tag and the numbers. For identifiers and strings it also copies
// the source's pointer, which the fill below replaces with a block of its own, or with null on
// failure, so the two never free the same memory.
INT SnmpUtilAsnAnyCpy(AsnAny* destination, const AsnAny* source)
{
    if (!destination || !source)
        return 0;
    *destination = *source;
    if (source->asnType == ASN_OBJECTIDENTIFIER)
        return SnmpUtilOidCpy(&destination->asnValue.object, &source->asnValue.object);
    if (IsOctetType(source->asnType)) {
        const AsnOctetString& s = source->asnValue.string;
        return FillOctets(&destination->asnValue.string,
                          s.stream ? std::string(reinterpret_cast<const char*>(s.stream), s.length) : std::string())
                   ? 1
                   : 0;
    }
    return 1;
}

// All or nothing: if one entry fails, the entries made so far are freed and the list is left
// empty.
INT SnmpUtilVarBindListCpy(SnmpVarBindList* destination, const SnmpVarBindList* source)
{
    if (!destination)
        return 0;
    destination->list = nullptr;
    destination->len = 0;
    if (!source || !source->len)
        return 1;
    destination->list = Allocate<SnmpVarBind>(source->len);
    if (!destination->list)
        return 0;
    destination->len = source->len;
    for (UINT i = 0; i < source->len; ++i) {
        if (!SnmpUtilOidCpy(&destination->list[i].name, &source->list[i].name) ||
            !SnmpUtilAsnAnyCpy(&destination->list[i].value, &source->list[i].value)) {
            SnmpUtilVarBindListFree(destination);
            return 0;
        }
    }
    return 1;
}

void SnmpUtilOidFree(AsnObjectIdentifier* oid)
{
    if (!oid)
        return;
    std::free(oid->ids);
    oid->ids = nullptr;
    oid->idLength = 0;
}

// A stream without the dynamic flag belongs to someone else; it is forgotten, not freed.
void SnmpUtilOctetsFree(AsnOctetString* octets)
{
    if (!octets)
        return;
    if (octets->dynamic)
        std::free(octets->stream);
    octets->stream = nullptr;
    octets->length = 0;
    octets->dynamic = FALSE;
}

// Ends as ASN_NULL, so freeing the same value twice does nothing the second time.
void SnmpUtilAsnAnyFree(AsnAny* value)
{
    if (!value)
        return;
    if (value->asnType == ASN_OBJECTIDENTIFIER)
        SnmpUtilOidFree(&value->asnValue.object);
    else if (IsOctetType(value->asnType))
        SnmpUtilOctetsFree(&value->asnValue.string);
    value->asnType = ASN_NULL;
}

void SnmpUtilVarBindFree(SnmpVarBind* binding)
{
    if (!binding)
        return;
    SnmpUtilOidFree(&binding->name);
    SnmpUtilAsnAnyFree(&binding->value);
}

// Frees the entries' contents and the array, not the SnmpVarBindList structure itself, which
// belongs to the caller.
void SnmpUtilVarBindListFree(SnmpVarBindList* list)
{
    if (!list)
        return;
    for (UINT i = 0; list->list && i < list->len; ++i)
        SnmpUtilVarBindFree(&list->list[i]);
    std::free(list->list);
    list->list = nullptr;
    list->len = 0;
}

// Frees a single block and follows no pointers inside it.
void SnmpUtilMemFree(LPVOID memory)
{
    std::free(memory);
}

/*
 * Sends events as text messages over TCP to a list of hosts and keeps what could not be delivered
 * for a later try. PostEvent formats and queues an event on the caller's thread; Run takes it off,
 * sends it to the reachable hosts and puts it into the backlog of the others. With the queue
 * empty, Run retries one waiting host at a time or sleeps until the next attempt is due. Queue and
 * host list have a lock each. The listener hears of a ticket at most once, when no backlog holds
 * its message any more.
 */
#include "zqlink/agent/EventForwarderThread.h"

#include "platform/net/Winsock.h"
#include "platform/win32/Clock.h"
#include "zqlink/agent/SnmpTrapSender.h"
#include "zqlink/controller/AgentLog.h"

#include <fcntl.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace {

const char* const kNoServiceLine1 =
    "Unable to find service vodiz for EventWarden in the Network Service File or Database.  ";
const char* const kNoServiceLine2 = "Messages for EventWarden will not be generated.";
const char* const kRequestFailed = "Unable to forward event to EventWarden, request for event message failed";

// Waits for the socket to be ready for `events` until the process clock's
// deadline, looking at the stop request between short slices. True when ready.
bool WaitReady(int fd, short events, std::uint64_t deadline, const MORunnable& runner)
{
    for (;;) {
        if (runner.IsStopRequested())
            return false;
        const std::uint64_t now = hd::win32::ClockNow();
        if (now >= deadline)
            return false;
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(hd::win32::RealTimeUntil(deadline));
        // The cast cuts off part milliseconds, so one is added: 0.4 ms left gives 1, not a poll
        // that returns at once. 900 ms left is cut to 50, which bounds how long a stop request
        // goes unseen.
        const int ms = static_cast<int>(std::clamp<std::int64_t>(wait.count() + 1, 1, 50));
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, ms);
        if (n < 0 && errno != EINTR)
            return false;
        // An error or hang-up counts as ready too; the caller's next send or recv then finds out
        // what happened.
        if (n == 1)
            return (p.revents & (events | POLLERR | POLLHUP)) != 0;
    }
}

} // namespace

// Everything but 0 to 3 and 9 gives 10, so '4' gives 10, not 4.
std::int32_t StatusDigitValue(char c)
{
    switch (c) {
    case '0': return 0;
    case '1': return 1;
    case '2': return 2;
    case '3': return 3;
    case '9': return 9;
    default: return 10;
    }
}

// Finds this host's name, which opens each message, and the service's port. If either is missing
// the constructor returns early, and status is the only sign of it to the caller.
EventForwarderThread::EventForwarderThread(MOStatusHandle& status)
{
    char name[80] = {};
    if (gethostname(name, sizeof name) == SOCKET_ERROR) {
        bool retried = false;
        if (WSAGetLastError() == WSANOTINITIALISED) {
            WSADATA data;
            if (WSAStartup(MAKEWORD(1, 1), &data) == 0) {
                retried = gethostname(name, sizeof name) != SOCKET_ERROR;
                if (!retried)
                    WSACleanup();
            }
        }
        if (!retried) {
            status.Set(new MOStatus(kMOStatusSystem, WSAGetLastError(), FNCString("Unable to obtain host name")));
            return;
        }
    }
    name[sizeof name - 1] = '\0';
    ownName_ = name;

    const servent* service = getservbyname(kEventServiceName, "tcp");
    if (!service) {
        std::printf("%s\n%s\n", kNoServiceLine1, kNoServiceLine2);
        std::fflush(stdout);
        const std::string joined = std::string(kNoServiceLine1) + kNoServiceLine2;
        LogMessage(FNCString(joined.c_str()));
        status.Set(new MOStatus(kMOStatusSystem, 0, FNCString(joined.c_str())));
        return;
    }
    port_ = ntohs(static_cast<std::uint16_t>(service->s_port));
}

EventForwarderThread::~EventForwarderThread()
{
    // Stopped here and not left to the base's destructor: by then the queue, hosts and locks that
    // Run uses would be gone.
    Stop();
    {
        std::lock_guard<std::mutex> lock(hostMutex_);
        listener_ = nullptr; // its owner goes too: nobody is told
        hosts_.clear();
    }
    std::lock_guard<std::mutex> lock(queueMutex_);
    queue_.clear();
}

void EventForwarderThread::SetHosts(const std::vector<ClientHostEntry>& hosts)
{
    std::vector<ForwardHost> registered;
    for (const ClientHostEntry& entry : hosts)
        if (entry.number == 1 || entry.number == 3) {
            ForwardHost host;
            host.name.assign(entry.name.Data(), entry.name.Length());
            registered.push_back(std::move(host));
        }
    std::lock_guard<std::mutex> lock(hostMutex_);
    // Each backlog gives up its messages as lost, so the listener may be called from here, on the
    // caller's thread. Messages still in the queue go to the new hosts.
    for (ForwardHost& host : hosts_)
        for (const MessagePtr& message : host.backlog)
            Release(message, false);
    hosts_ = std::move(registered);
    rotation_ = 0;
}

// The listener runs with hostMutex_ held, so it must not call Hosts, SetHosts or this method: they
// would wait for the same lock.
void EventForwarderThread::SetDeliveryListener(DeliveryListener listener)
{
    std::lock_guard<std::mutex> lock(hostMutex_);
    listener_ = std::move(listener);
}

// The last item for a slot wins, even over slot0. Slot values follow each other with nothing
// between, so 1, 0, 3 gives 103 and a value of 10 takes two places. The event's items are emptied,
// so they go into one message only.
std::string EventForwarderThread::FormatEventMessage(const char* text, ForwardEvent& event) const
{
    std::string message = ownName_ + " " + (text ? text : "") + " ";
    int slots[kStatusSlots] = {};
    slots[0] = event.slot0;
    for (const IndexedTextItem& item : event.items)
        if (item.index < kStatusSlots)
            slots[item.index] = item.value;
    for (int value : slots)
        message += std::to_string(value);
    event.items.clear();
    return message;
}

// Returns the message's ticket, or 0 when the event is inactive or the queue is full. An inactive
// event keeps its items; a dropped one has lost them, because it is formatted before the look at
// the queue.
std::uint64_t EventForwarderThread::PostEvent(const char* text, ForwardEvent& event)
{
    if (event.active == 0)
        return 0;
    auto message = std::make_shared<Message>();
    message->text = FormatEventMessage(text, event);
    bool logDrop = false;
    std::uint64_t ticket = 0;
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        if (queue_.size() >= kMaxQueued) {
            // Only the first drop in a row is logged; a post that finds room arms the log line
            // again.
            logDrop = !dropping_;
            dropping_ = true;
        } else {
            ticket = message->ticket = ++lastTicket_;
            queue_.push_back(std::move(message));
            dropping_ = false;
        }
    }
    if (logDrop)
        LogMessage(FNCString(kRequestFailed));
    if (ticket != 0)
        Wake();
    return ticket;
}

std::vector<EventForwarderThread::HostState> EventForwarderThread::Hosts()
{
    std::vector<HostState> states;
    std::lock_guard<std::mutex> lock(hostMutex_);
    for (const ForwardHost& host : hosts_)
        states.push_back(HostState{host.name, host.reachable, host.overflow, host.backlog.size()});
    return states;
}

std::uint32_t EventForwarderThread::Run(WaitableObject*)
{
    while (!IsStopRequested()) {
        MessagePtr message;
        {
            // Held only to take one message, so PostEvent does not wait for a slow send.
            std::lock_guard<std::mutex> lock(queueMutex_);
            if (!queue_.empty()) {
                message = std::move(queue_.front());
                queue_.pop_front();
            }
        }
        try {
            if (message) {
                DeliverEvent(message);
                continue;
            }
            std::uint64_t next = UINT64_MAX;
            // True sends the loop back to the queue, so new events are handled between the retries
            // of two hosts.
            if (RetryOneHost(next))
                continue;
            WaitForWork(next);
        } catch (...) {
            // A message that could not be handled is dropped; the thread goes on.
        }
    }
    return 0;
}

// Counts the host as one more holder of the message. Above kMaxBacklog the oldest message goes as
// lost, so a host that is down for long keeps the newest.
void EventForwarderThread::Backlog(ForwardHost& host, const MessagePtr& message)
{
    host.backlog.push_back(message);
    ++message->holders;
    while (host.backlog.size() > kMaxBacklog) {
        const MessagePtr dropped = std::move(host.backlog.front());
        host.backlog.pop_front();
        Release(dropped, false);
    }
    host.overflow = host.backlog.size() > kOverflowBacklog;
}

void EventForwarderThread::Release(const MessagePtr& message, bool delivered)
{
    if (delivered)
        message->reached = true;
    else
        message->lost = true;
    if (message->holders > 0 && --message->holders == 0)
        Settle(message);
}

// Success needs one host reached and none lost. With one host served at once and a second from its
// backlog, holders goes 0, 1, 0 and the listener gets true; had the second host's backlog dropped
// the message, it would get false.
void EventForwarderThread::Settle(const MessagePtr& message)
{
    if (message->holders != 0 || message->ticket == 0)
        return;
    const std::uint64_t ticket = message->ticket;
    message->ticket = 0; // told once
    if (listener_)
        listener_(ticket, message->reached && !message->lost);
}

// hostMutex_ stays held through all the sends, so Hosts and SetHosts wait until they end.
void EventForwarderThread::DeliverEvent(const MessagePtr& message)
{
    std::lock_guard<std::mutex> lock(hostMutex_);
    std::vector<std::uint32_t> served;
    for (ForwardHost& host : hosts_) {
        std::uint32_t address = 0;
        const bool resolved = ResolveHostAddress(host.name.c_str(), &address, sizeof address) == 0;
        if (resolved) {
            // Two names for one address get the message once, through the first in the list, even
            // if that one only put it into its backlog. A name that does not resolve cannot be
            // compared.
            if (std::find(served.begin(), served.end(), address) != served.end())
                continue;
            served.push_back(address);
        }
        if (host.reachable) {
            if (resolved && SendToHost(host.name, message->text, &address)) {
                // Set without Release, because this host never became a holder.
                message->reached = true;
                continue;
            }
            // The message waits for the next try.
            host.reachable = false;
            host.retryNow = false;
            host.nextAttempt = hd::win32::ClockNow() + kRetryIntervalMs;
            Backlog(host, message);
        } else {
            // A host that is down is not tried here: the message lines up behind older ones, and
            // retryNow lets the next retry go ahead before nextAttempt.
            host.retryNow = true;
            Backlog(host, message);
        }
    }
    // Reports a message that no backlog took; with no hosts at all the listener gets false.
    Settle(message);
}

// Flushes at most one host and returns true even if that failed. Otherwise next is the earliest
// attempt of a waiting host, or UINT64_MAX when none waits.
bool EventForwarderThread::RetryOneHost(std::uint64_t& next)
{
    std::lock_guard<std::mutex> lock(hostMutex_);
    const std::uint64_t now = hd::win32::ClockNow();
    next = UINT64_MAX;
    auto waiting = [](const ForwardHost& h) { return !h.reachable && !h.backlog.empty(); };
    auto due = [&](const ForwardHost& h) { return waiting(h) && (h.retryNow || now >= h.nextAttempt); };

    // Overflowing hosts go first, in list order, and leave the rotation as it is.
    for (ForwardHost& host : hosts_)
        if (host.overflow && due(host)) {
            FlushHost(host);
            return true;
        }
    const std::size_t count = hosts_.size();
    if (rotation_ >= count)
        rotation_ = 0;
    for (std::size_t i = 0; i < count; ++i) {
        // With 3 hosts and rotation_ at 2 the order is 2, 0, 1, so one host cannot keep the others
        // from their turn.
        const std::size_t at = (rotation_ + i) % count;
        if (due(hosts_[at])) {
            FlushHost(hosts_[at]);
            rotation_ = at + 1;
            return true;
        }
    }
    for (const ForwardHost& host : hosts_)
        if (waiting(host))
            next = std::min(next, host.nextAttempt);
    return false;
}

// A message leaves the backlog only after delivery, so a failure keeps the order. The host becomes
// reachable only once the backlog is empty; otherwise new events would overtake older ones.
void EventForwarderThread::FlushHost(ForwardHost& host)
{
    while (!host.backlog.empty()) {
        if (!SendToHost(host.name, host.backlog.front()->text)) {
            host.retryNow = false;
            host.nextAttempt = hd::win32::ClockNow() + kRetryIntervalMs;
            host.overflow = host.backlog.size() > kOverflowBacklog;
            return;
        }
        const MessagePtr sent = std::move(host.backlog.front());
        host.backlog.pop_front();
        Release(sent, true);
    }
    host.reachable = true;
    host.retryNow = false;
    host.overflow = false;
}

// The socket does not block, so that WaitReady can end a wait on a stop request or deadline.
bool EventForwarderThread::SendToHost(const std::string& name, const std::string& message,
                                      const std::uint32_t* resolved)
{
    if (IsStopRequested())
        return false;
    std::uint32_t address = 0;
    if (resolved)
        address = *resolved;
    else if (ResolveHostAddress(name.c_str(), &address, sizeof address) != 0)
        return false;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return false;
    if (source_ != 0) {
        sockaddr_in from{};
        from.sin_family = AF_INET;
        from.sin_addr.s_addr = source_;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
            ::close(fd);
            return false;
        }
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port_);
    to.sin_addr.s_addr = address;
    // Connecting and sending share one time limit. A send while the
    // connection is still being made waits for it; on the loopback it is
    // mostly made by then.
    const std::uint64_t deadline = hd::win32::ClockNow() + kConnectTimeoutMs;
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 || errno == EINPROGRESS;
    std::size_t done = 0;
    while (ok && done < message.size()) {
        const int n = send(fd, message.data() + done, static_cast<int>(message.size() - done), 0);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        // Only a full buffer, an unfinished connection or a signal is worth another try; any other
        // error ends the send.
        ok = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) &&
             WaitReady(fd, POLLOUT, deadline, *this);
    }
    // The end of the message is the end of our side; the service's close
    // after it says that the message is in its journal. A reset (the service
    // stopped or crashed before it read the message) or no close in time
    // leaves it undelivered.
    ok = ok && done == message.size() && ::shutdown(fd, SHUT_WR) == 0;
    // Counted from the end of the send, so a slow connection takes nothing from the wait for the
    // close.
    const std::uint64_t ackDeadline = hd::win32::ClockNow() + kAckTimeoutMs;
    bool closed = false;
    while (ok && !closed) {
        char reply[256];
        const ssize_t n = ::recv(fd, reply, sizeof reply, 0);
        if (n == 0)
            closed = true;
        else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            ok = WaitReady(fd, POLLIN, ackDeadline, *this);
        else
            ok = n > 0; // whatever the service says first is passed over
    }
    ::close(fd);
    return ok && closed;
}

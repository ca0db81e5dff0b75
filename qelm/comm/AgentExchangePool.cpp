/*
 * Runs many agent exchanges on one thread: each is a small state machine held in a Slot, moved on
 * by epoll events and a set of deadlines. Run takes exchanges from the queue and Start resolves
 * and connects them; Step then handles the greeting, login and requests, and Finish moves the
 * answer to a list that Run delivers. The mutex guards the queue alone and the cancel flag is
 * atomic; slots, deadlines, ports and counters belong to the thread inside Run. Submit and Cancel
 * therefore touch nothing else but the wake descriptor, which gets Run out of its wait.
 */
#include "qelm/comm/AgentExchangePool.h"

#include "platform/net/Resolver.h"
#include "platform/net/Winsock.h"
#include "platform/win32/Clock.h"
#include "qelm/comm/TcpSocket.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>

namespace qelm::comm {

namespace {

using namespace agenttext;

constexpr const char* kNoHost = "getservbyaddr()";
constexpr const char* kNoSocket = "socket(): Cannot create socket";
constexpr const char* kNoConnect = "connect(): Cannot connect to host";
// How often the loop looks at the stop flag and a stepped clock.
constexpr int kSliceMs = 100;
constexpr int kEventsPerWait = 256;

// The lengths are compared first, so "Client" matches "client" but "clients" does not.
bool EqualNoCase(const std::string& a, const char* b)
{
    return a.size() == std::strlen(b) && strncasecmp(a.c_str(), b, a.size()) == 0;
}

// SIZE_MAX stands for both an unlimited and an unreadable limit; the constructor's clamp then
// brings it down to kMaxInFlight.
std::size_t SoftDescriptorLimit()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return SIZE_MAX;
    return static_cast<std::size_t>(limit.rlim_cur);
}

} // namespace

AgentExchange StatusExchange(const std::string& host, const std::string& subsystem, const std::string& service,
                             std::uint64_t tag)
{
    AgentExchange exchange;
    exchange.host = host;
    exchange.service = service;
    exchange.requests.push_back({"103|" + subsystem + "|", ReplyKind::Text});
    exchange.tag = tag;
    return exchange;
}

// With a soft limit of 1024, a hard limit of 4096 and the default wish of 4352, the soft limit
// rises to 4096, which is still short, so the line reports 4096 - 256 = 3840 exchanges. If
// setrlimit fails, the old soft limit is the one judged and reported. An unreadable limit gives
// the empty result too.
std::string RaiseDescriptorLimit(std::size_t wanted)
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return std::string();
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < wanted) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max == RLIM_INFINITY ? wanted : std::min<rlim_t>(limit.rlim_max, wanted);
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0)
            limit = raised;
    }
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= wanted)
        return std::string();
    const std::size_t soft = static_cast<std::size_t>(limit.rlim_cur);
    // The same rule as in the pool's constructor, so the reported number agrees with the bound a
    // pool takes from this limit; change both together.
    const std::size_t exchanges =
        soft > 2 * CAgentExchangePool::kReservedDescriptors ? soft - CAgentExchangePool::kReservedDescriptors : soft / 2;
    return "The descriptor limit (" + std::to_string(soft) + ", hard " +
           (limit.rlim_max == RLIM_INFINITY ? std::string("unlimited") : std::to_string(limit.rlim_max)) +
           ") cannot be raised to " + std::to_string(wanted) + ": agents are asked " + std::to_string(exchanges) +
           " at a time";
}

// One exchange in flight.
struct CAgentExchangePool::Slot {
    // A good exchange goes Connecting, Greeting, LoginResult, then Reply once per request. Refusal
    // is entered only from LoginResult, to wait for the agent's closing message.
    enum class Phase { Connecting, Greeting, LoginResult, Refusal, Reply };

    AgentExchange exchange;
    AgentAnswer answer;
    int fd = -1;
    Phase phase = Phase::Connecting;
    std::size_t request = 0;   // the request being asked
    // While this is not empty the slot is still sending: Step sends before it reads, and a timeout
    // is reported as a send error.
    std::string out;           // bytes still to send
    std::string in;            // the message being read
    std::size_t capacity = 0;  // the most bytes the message may take
    bool growing = false;      // read as "102||" and the login are
    // Also the slot's key in deadlines_, so it may change only through Arm or Drop; 0 means the
    // slot has no entry there.
    std::uint64_t deadline = 0;
    // The epoll events last registered for fd; 0 means fd is not in the epoll set yet, which makes
    // Arm add it instead of modifying it.
    std::uint32_t armed = 0;
};

CAgentExchangePool::CAgentExchangePool(std::size_t maxInFlight)
{
    if (maxInFlight == 0) {
        const std::size_t soft = SoftDescriptorLimit();
        // Up to 512 descriptors half are used, above that all but 256, so the two rules meet: 512
        // gives 256, 513 gives 257 and 1024 gives 768. The clamp keeps at least one slot, since a
        // bound of 0 would start nothing. A bound passed by the caller is taken as it is.
        const std::size_t room = soft > 2 * kReservedDescriptors ? soft - kReservedDescriptors : soft / 2;
        maxInFlight = std::clamp<std::size_t>(room, 1, kMaxInFlight);
    }
    bound_ = maxInFlight;
    epoll_ = LiftDescriptor(::epoll_create1(EPOLL_CLOEXEC));
    wake_ = LiftDescriptor(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (epoll_ >= 0 && wake_ >= 0) {
        epoll_event event{};
        event.events = EPOLLIN;
        // The null pointer marks the wake descriptor; every other registration carries its Slot,
        // and Run tells them apart by this.
        event.data.ptr = nullptr;
        ::epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &event);
    }
}

CAgentExchangePool::~CAgentExchangePool()
{
    for (auto& slot : slots_)
        if (slot && slot->fd >= 0)
            ::close(slot->fd);
    if (wake_ >= 0)
        ::close(wake_);
    if (epoll_ >= 0)
        ::close(epoll_);
}

void CAgentExchangePool::Submit(AgentExchange exchange)
{
    {
        // The exchange is queued before the wake is written, so a loop woken by it finds the
        // exchange. The lock is released first, as the write needs no protection.
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.push_back(std::move(exchange));
    }
    if (wake_ >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto n = ::write(wake_, &one, sizeof one);
    }
}

void CAgentExchangePool::Cancel()
{
    // The flag is set before the wake is written; the other way round, the loop could wake, see no
    // cancel and go back to waiting.
    cancelled_ = true;
    if (wake_ >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto n = ::write(wake_, &one, sizeof one);
    }
}

void CAgentExchangePool::Reset()
{
    cancelled_ = false;
}

bool CAgentExchangePool::Stopping() const
{
    return cancelled_.load() || (stop_ && stop_->load());
}

// Sets what the slot waits for and until when. epoll is level-triggered here, so bytes left unread
// are reported again by the next wait, and an unchanged event mask needs no system call.
void CAgentExchangePool::Arm(Slot& slot, std::uint32_t events, std::uint64_t deadline)
{
    if (slot.deadline != deadline) {
        // The old entry must go while slot.deadline still holds its key; otherwise a stale entry
        // would later end the slot too early.
        deadlines_.erase({slot.deadline, &slot});
        slot.deadline = deadline;
        deadlines_.insert({deadline, &slot});
    }
    if (slot.armed == events)
        return;
    epoll_event event{};
    event.events = events;
    event.data.ptr = &slot;
    ::epoll_ctl(epoll_, slot.armed ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, slot.fd, &event);
    slot.armed = events;
}

// Gives back the descriptor, the deadline entry and the place in flight, but leaves the answer and
// exchange alone so that Finish can still use them.
void CAgentExchangePool::Drop(Slot& slot)
{
    deadlines_.erase({slot.deadline, &slot});
    if (slot.fd >= 0)
        ::close(slot.fd); // closing also leaves the epoll set
    slot.fd = -1;
    slot.armed = 0;
    slot.deadline = 0;
    --inFlight_;
    free_.push_back(&slot);
}

void CAgentExchangePool::Finish(Slot& slot, std::vector<AgentAnswer>& done)
{
    // Drop comes before the reset because it needs the slot's fd and deadline. Afterwards the slot
    // is blank and free, so callers must return without touching the exchange again; the reset
    // also releases large reply buffers.
    Drop(slot);
    slot.answer.tag = slot.exchange.tag;
    done.push_back(std::move(slot.answer));
    slot = Slot();
}

namespace {

void Fail(AgentAnswer& answer, AgentAnswer::Outcome outcome, int code, std::string text)
{
    answer.outcome = outcome;
    answer.errorCode = code;
    answer.errorText = std::move(text);
}

} // namespace

// Takes one exchange as far as a pending connect. Failures on the way go into done as answers and
// are not thrown or returned, so each started exchange ends in an answer unless it is requeued or
// the pass is stopped.
void CAgentExchangePool::Start(AgentExchange&& exchange, std::vector<AgentAnswer>& done)
{
    // A free slot, or a new one.
    if (free_.empty()) {
        // Slots are allocated one by one because epoll, deadlines_ and free_ hold their addresses,
        // which must survive the growth of slots_.
        slots_.push_back(std::make_unique<Slot>());
        free_.push_back(slots_.back().get());
    }
    Slot* slot = free_.back();
    free_.pop_back();
    *slot = Slot();
    slot->exchange = std::move(exchange);
    ++inFlight_;
    auto fail = [&](AgentAnswer::Outcome outcome, int code, std::string text) {
        Fail(slot->answer, outcome, code, std::move(text));
        Finish(*slot, done);
    };

    // The port: the service's, else the agent's fixed one (as the client falls back).
    const std::string service =
        slot->exchange.service.empty() || EqualNoCase(slot->exchange.service, "client") ? kAgentService
                                                                                          : slot->exchange.service;
    // Each service name is looked up once per pass; the fallback port is remembered as well, so an
    // unknown service is not searched for again for every host.
    auto known = ports_.find(service);
    if (known == ports_.end()) {
        servent* entry = getservbyname(service.c_str(), nullptr);
        const auto port = entry ? ntohs(static_cast<std::uint16_t>(entry->s_port))
                                : static_cast<std::uint16_t>(kAgentServicePort);
        known = ports_.emplace(service, port).first;
    }
    // The host: a dotted address at once, a name through the resolver.
    std::uint32_t address = 0;
    in_addr parsed{};
    // The address stays in network byte order from here to sockaddr_in, so it is never swapped,
    // unlike the port, which is cached in host order.
    if (::inet_pton(AF_INET, slot->exchange.host.c_str(), &parsed) == 1) {
        address = parsed.s_addr;
    } else if (hostent* entry = slot->exchange.host.empty() ? nullptr : gethostbyname(slot->exchange.host.c_str());
               entry && entry->h_addrtype == AF_INET && entry->h_length == 4 && entry->h_addr_list &&
               entry->h_addr_list[0]) {
        std::memcpy(&address, entry->h_addr_list[0], 4);
    } else {
        return fail(AgentAnswer::Outcome::NoHost, WSAHOST_NOT_FOUND, std::string(kOpenPrefix) + kNoHost);
    }

    slot->fd = LiftDescriptor(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (slot->fd < 0) {
        const int error = errno;
        // inFlight_ already counts this exchange: with 500 others running it is 501 and the bound
        // becomes 500. If it is the only one, no other exchange can end and free a descriptor, so
        // it fails below instead of being requeued endlessly. The front of the queue keeps its
        // turn, and the lowered bound also holds for later passes of this pool.
        if ((error == EMFILE || error == ENFILE) && inFlight_ > 1) {
            // The process has fewer descriptors than the bound assumed: this
            // exchange waits for a slot, and the pass keeps to what it has.
            bound_ = inFlight_ - 1;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                queue_.push_front(std::move(slot->exchange));
            }
            --inFlight_;
            *slot = Slot();
            free_.push_back(slot);
            return;
        }
        const int code = hd::net::WsaErrorFromErrno(error);
        return fail(AgentAnswer::Outcome::NoConnection, code, std::string(kOpenPrefix) + kNoSocket);
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(known->second);
    to.sin_addr.s_addr = address;
    char dotted[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &to.sin_addr, dotted, sizeof dotted);
    slot->answer.peerAddress = dotted;
    const std::uint64_t now = hd::win32::ClockNow();
    // A non-blocking connect can succeed at once; the slot then skips Connecting and gets the same
    // settings that Step gives when a connect completes.
    if (::connect(slot->fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
        slot->phase = Slot::Phase::Greeting;
        slot->growing = true;
        slot->capacity = CAgentExchangePool::kMaxLoginMessage;
        Arm(*slot, EPOLLIN, now + CTcpSocket::kReceiveTimeoutMs);
        return;
    }
    if (errno != EINPROGRESS) {
        const int code = hd::net::WsaErrorFromErrno(errno);
        return fail(AgentAnswer::Outcome::NoConnection, code, std::string(kOpenPrefix) + kNoConnect);
    }
    slot->phase = Slot::Phase::Connecting;
    Arm(*slot, EPOLLOUT, now + CTcpSocket::kConnectTimeoutMs);
}

// Advances one slot after an epoll event, by at most one whole message. The slot may be finished
// and blank after fail, ask or askNext, which is why each of these calls is followed by a return.
void CAgentExchangePool::Step(Slot& slot, std::uint32_t events, std::vector<AgentAnswer>& done)
{
    using Outcome = AgentAnswer::Outcome;
    auto fail = [&](Outcome outcome, int code, std::string text) {
        Fail(slot.answer, outcome, code, std::move(text));
        Finish(slot, done);
    };
    // Sends what is left of the request: false when the send failed (the
    // exchange has ended); else the slot waits for the rest to go, or for
    // the reply once all is sent.
    auto flush = [&]() {
        while (!slot.out.empty()) {
            // MSG_NOSIGNAL turns a connection closed by the agent into an EPIPE error; without it
            // SIGPIPE could end the whole process.
            const ssize_t n = ::send(slot.fd, slot.out.data(), slot.out.size(), MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                // The deadline is passed on unchanged, so sending in pieces does not win more
                // time: request and reply share the one period set by ask.
                Arm(slot, EPOLLOUT, slot.deadline);
                return true;
            }
            if (n < 0) {
                fail(Outcome::Failed, hd::net::WsaErrorFromErrno(errno), kSendError);
                return false;
            }
            slot.out.erase(0, static_cast<std::size_t>(n));
        }
        Arm(slot, EPOLLIN, slot.deadline);
        return true;
    };
    // Sends the text, then reads a message of the given kind within the answer time.
    auto ask = [&](std::string text, Slot::Phase next, bool growing) {
        slot.out = std::move(text);
        slot.in.clear();
        slot.phase = next;
        slot.growing = growing;
        slot.capacity = next != Slot::Phase::Reply ? kMaxLoginMessage
                        : growing                  ? CAgentConnection::kMaxGrowingReply
                                                   : CAgentConnection::kReplyBuffer;
        // Only the deadline is renewed here; the events stay as they are because flush picks
        // EPOLLOUT or EPOLLIN next. With an empty text flush sends nothing and goes straight to
        // waiting for input.
        Arm(slot, slot.armed ? slot.armed : EPOLLIN, hd::win32::ClockNow() + CTcpSocket::kReceiveTimeoutMs);
        flush();
    };
    auto askNext = [&]() {
        // An exchange without requests ends here as Answered right after its login, with no
        // replies.
        if (slot.request >= slot.exchange.requests.size()) {
            slot.answer.outcome = Outcome::Answered;
            return Finish(slot, done);
        }
        const AgentRequest& request = slot.exchange.requests[slot.request];
        ask(request.text, Slot::Phase::Reply, request.kind == ReplyKind::Growing);
    };

    if (slot.phase == Slot::Phase::Connecting) {
        int error = 0;
        socklen_t size = sizeof error;
        if (::getsockopt(slot.fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
            error = errno;
        // A finished connect is reported as writable whether it worked or not, so SO_ERROR
        // decides. If that is 0 but the event shows an error or hang-up, ECONNREFUSED is reported.
        if (error == 0 && !(events & (EPOLLERR | EPOLLHUP))) {
            // The agent speaks first.
            return ask(std::string(), Slot::Phase::Greeting, true);
        }
        return fail(Outcome::NoConnection, hd::net::WsaErrorFromErrno(error ? error : ECONNREFUSED),
                    std::string(kOpenPrefix) + kNoConnect);
    }

    // What is left of the request goes first; its reply is read after it.
    if (!slot.out.empty()) {
        flush();
        return;
    }

    // Reads what has come. A message ends at its first "<EoM>"; nothing is
    // read beyond what the client would read into its buffer.
    for (;;) {
        if (slot.in.find(kEom) != std::string::npos)
            break;
        // A text reply may hold 1023 bytes at most, one less than its capacity. A growing message
        // is checked before each piece of up to 1024 bytes, so it can pass its capacity by at most
        // 1023: 4095 bytes read may become 5119, and the next round without a mark fails.
        const std::size_t room = slot.growing ? CAgentConnection::kReplyBuffer : slot.capacity - 1 - slot.in.size();
        if ((slot.growing && slot.in.size() >= slot.capacity) || room == 0) {
            if (slot.phase == Slot::Phase::Refusal)
                break;
            return fail(Outcome::Failed, WSAEMSGSIZE, kReceiveError);
        }
        char chunk[CAgentConnection::kReplyBuffer];
        const ssize_t n = ::recv(slot.fd, chunk, std::min(room, sizeof chunk), 0);
        if (n < 0 && errno == EINTR)
            continue;
        // The deadline is not renewed for a partial message, so an agent that sends a byte now and
        // then still has to finish in time.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return; // more later
        if (n <= 0) {
            if (slot.phase == Slot::Phase::Refusal)
                break; // the agent closed after saying why
            return fail(Outcome::Failed, n == 0 ? WSAECONNRESET : hd::net::WsaErrorFromErrno(errno), kReceiveError);
        }
        slot.in.append(chunk, static_cast<std::size_t>(n));
    }

    switch (slot.phase) {
    case Slot::Phase::Greeting: {
        int granted = 0;
        std::uint32_t challenge = 0;
        if (!ParseAgentGreeting(slot.in, granted, challenge))
            return fail(Outcome::LoginRefused, 0, slot.in.rfind("Unauthorized", 0) == 0 ? kUnauthorized : kIncorrectType);
        const int level = slot.exchange.level;
        // The greeting's level is the highest the agent grants: a client of level 0 passes any
        // greeting of 0 or more, one of level 2 is refused by a greeting of 1.
        if (level > granted)
            return fail(Outcome::LoginRefused, 0, kIncorrectLevel);
        return ask(level < 2 ? std::to_string(level) + "     "
                             : std::to_string(level) + " " + HashPassword(slot.exchange.password, challenge) + " \n",
                   Slot::Phase::LoginResult, true);
    }
    case Slot::Phase::LoginResult: {
        const std::size_t mark = slot.in.find(kEom);
        if (slot.in.substr(0, mark).find("failed") == std::string::npos) {
            slot.answer.loggedIn = true;
            return askNext();
        }
        // Bytes after the mark mean the agent's reason has already begun to arrive, so there is
        // nothing to wait for. "Login failed<EoM>" has its mark at 12, and 12 + 5 equals its 17
        // bytes, so the slot goes on to wait for the next message.
        if (mark + kEomLength < slot.in.size())
            return fail(Outcome::LoginRefused, 0, kUnauthorized);
        // The agent says why, then closes; that message only ends the exchange.
        slot.in.clear();
        slot.phase = Slot::Phase::Refusal;
        Arm(slot, EPOLLIN, hd::win32::ClockNow() + CTcpSocket::kReceiveTimeoutMs);
        return;
    }
    case Slot::Phase::Refusal:
        return fail(Outcome::LoginRefused, 0, kUnauthorized);
    case Slot::Phase::Reply:
        // Anything after the mark is kept for a growing reply and cut from a text one; either way
        // ask empties the buffer, so no bytes carry over into the next reply.
        slot.answer.replies.push_back(slot.growing ? slot.in : slot.in.substr(0, slot.in.find(kEom)));
        ++slot.request;
        return askNext();
    case Slot::Phase::Connecting:
        break;
    }
}

// Not reentrant: the callback may call Submit or Cancel, but a nested Run would reset the counters
// and deadlines of the pass in hand.
bool CAgentExchangePool::Run(const std::function<void(AgentAnswer&&)>& onAnswer)
{
    deadlines_.clear();
    ports_.clear();
    inFlight_ = 0;
    peak_ = 0;
    std::vector<AgentAnswer> done;
    epoll_event events[kEventsPerWait];
    bool finished = false;

    auto deliver = [&]() {
        for (auto& answer : done) {
            // Checked before each answer, so a callback that cancels gets no further ones, even
            // those already complete.
            if (Stopping())
                break;
            onAnswer(std::move(answer));
        }
        done.clear();
    };

    for (;;) {
        if (Stopping() || epoll_ < 0)
            break;
        // Start what waits, while there is room.
        while (inFlight_ < bound_) {
            AgentExchange next;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (queue_.empty())
                    break;
                next = std::move(queue_.front());
                queue_.pop_front();
            }
            Start(std::move(next), done);
            peak_ = std::max(peak_, inFlight_);
        }
        deliver();
        if (Stopping())
            break;
        // Checked after deliver, so exchanges submitted by the callback are seen here and continue
        // the pass. The queue is looked at under the lock because another thread may be adding to
        // it.
        if (inFlight_ == 0) {
            std::lock_guard<std::mutex> lock(mutex_);
            if (queue_.empty()) {
                finished = true;
                break;
            }
            continue;
        }

        int waitMs = kSliceMs;
        if (!deadlines_.empty()) {
            const auto left = hd::win32::RealTimeUntil(deadlines_.begin()->first);
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(left).count();
            // The extra millisecond rounds up: with 0.4 ms left the wait is 1, not 0, which would
            // spin until the deadline. With 250 ms left, 251 is cut to 100. A deadline already
            // past gives 0.
            waitMs = static_cast<int>(std::clamp<long long>(left.count() > 0 ? ms + 1 : 0, 0, kSliceMs));
        }
        const int n = ::epoll_wait(epoll_, events, kEventsPerWait, waitMs);
        if (n < 0 && errno != EINTR)
            break;
        for (int i = 0; i < n; ++i) {
            if (!events[i].data.ptr) {
                // One read sets the eventfd counter back to 0, however many submits and cancels
                // were written, so the loop does not wake again for them.
                std::uint64_t count = 0;
                [[maybe_unused]] const auto r = ::read(wake_, &count, sizeof count);
                continue;
            }
            Slot& slot = *static_cast<Slot*>(events[i].data.ptr);
            if (slot.fd >= 0)
                Step(slot, events[i].events, done);
        }
        // Exchanges whose step took too long.
        const std::uint64_t now = hd::win32::ClockNow();
        // The set is ordered by time, so the loop stops at the first deadline still ahead. Finish
        // removes the entry at the front, which is what moves the loop on. Events were handled
        // first, so a reply that came just in time still counts.
        while (!deadlines_.empty() && deadlines_.begin()->first <= now) {
            Slot& slot = *deadlines_.begin()->second;
            if (slot.phase == Slot::Phase::Connecting) {
                Fail(slot.answer, AgentAnswer::Outcome::NoConnection, WSAETIMEDOUT,
                     std::string(kOpenPrefix) + kNoConnect);
            } else if (slot.phase == Slot::Phase::Refusal) {
                Fail(slot.answer, AgentAnswer::Outcome::LoginRefused, 0, kUnauthorized);
            } else {
                Fail(slot.answer, AgentAnswer::Outcome::Failed, WSAETIMEDOUT,
                     slot.out.empty() ? kReceiveError : kSendError);
            }
            Finish(slot, done);
        }
        deliver();
    }

    if (!finished) {
        // Stopped: what is in flight is closed, what waits is dropped.
        for (auto& slot : slots_)
            if (slot->fd >= 0)
                Drop(*slot);
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.clear();
    }
    // No epoll registration or deadline refers to a slot any more, as every descriptor is closed
    // by now, so the slots can be freed; the next pass builds its own.
    slots_.clear();
    free_.clear();
    return finished;
}

} // namespace qelm::comm

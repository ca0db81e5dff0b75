#pragma once
// Many agent exchanges at once, on one thread: the status pass of the console
// and of the event service's monitor.
//
// Use:
//     CAgentExchangePool pool;                      // bound from the descriptor limit
//     pool.Submit(StatusExchange(host, name, service, tag));   // any number, any thread
//     pool.Run([&](AgentAnswer&& a) { ... a.tag, a.Status() ... });
//
// Run drives every submitted exchange on the calling thread with non-blocking
// sockets and one epoll loop, at most InFlightBound() of them at a time, and
// hands each answer to the callback (on that thread) as soon as its exchange
// ends, in the order they end. It returns true when nothing is queued or in
// flight any more; exchanges submitted meanwhile (from the callback or another
// thread) are run by the same pass. Cancel (any thread) or the stop flag ends
// the pass at once: the connections in flight are closed, queued and unfinished
// exchanges are dropped without an answer, and Run returns false. Cancel is
// kept until Reset.
//
// An exchange carries exactly the agent client's bytes, in its order: connect,
// read the greeting "GENERAL: <level> <challenge><EoM>", send the login answer,
// read the login result (a refusal: one more message is read, then the
// exchange ends), then per request send its text and read its reply up to
// "<EoM>". Where the one-at-a-time client paused, the pool waits for the
// agent's answer instead. Each step has its own deadline on the process
// clock: the connect CTcpSocket::kConnectTimeoutMs, every reply
// CTcpSocket::kReceiveTimeoutMs from the moment it is awaited; so one dark or
// slow host holds one slot and no other exchange waits for it.
//
// Host names are resolved as the socket wrapper does; dotted addresses (what
// the monitor list and the tree hold) need no look-up. The pool does no reverse
// look-up: AgentAnswer::peerAddress is the dotted address connected to.
#include "qelm/comm/AgentConnection.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace qelm::comm {

// How a reply is read: Text as the client reads "100||", "101||" and "103|x|"
// (a 1024-byte buffer, the text before the first "<EoM>"); Growing as it reads
// "102||" (pieces up to 1 MiB, the whole text with its end mark).
enum class ReplyKind { Text, Growing };

struct AgentRequest {
    std::string text;   // "100||", "101||", "102||", "103|<name>|"
    ReplyKind kind = ReplyKind::Text;
};

struct AgentExchange {
    std::string host;    // name or dotted address
    std::string service; // "" or "client": "spagent"; else the service's name (port 4999 when it is unknown)
    std::string password = kStatusPassword;
    int level = 0;
    std::vector<AgentRequest> requests; // asked in order after the login
    std::uint64_t tag = 0;              // the caller's, handed back with the answer
};

// The exchange of RequestSubsystemStatus: log in, ask "103|<subsystem>|".
AgentExchange StatusExchange(const std::string& host, const std::string& subsystem, const std::string& service,
                             std::uint64_t tag);

struct AgentAnswer {
    enum class Outcome {
        Answered,     // every request has its reply
        NoHost,       // the host could not be resolved (the wrapper's -2)
        NoConnection, // no socket, no connection or no connection in time (-1, -3)
        LoginRefused, // the greeting, level or login result refused the client
        Failed,       // a send or receive failed or took too long
    };
    std::uint64_t tag = 0;
    Outcome outcome = Outcome::Failed;
    std::vector<std::string> replies; // one per request answered, in order
    // As the one-at-a-time client leaves them: "Socket Open: " and the socket
    // wrapper's text, "Socket send error", "Socket receive error", or a login
    // refusal text; the Windows Sockets code (0 for a refusal by the protocol).
    int errorCode = 0;
    std::string errorText;
    std::string peerAddress; // dotted, of the host asked
    bool loggedIn = false;   // the login was accepted

    // The first reply: for StatusExchange the status text, empty on failure
    // (what RequestSubsystemStatus returns).
    std::string Status() const { return outcome == Outcome::Answered && !replies.empty() ? replies[0] : std::string(); }
};

class CAgentExchangePool {
public:
    // Exchanges in flight at most. Each holds one descriptor and, for a
    // status exchange, at most about 5 KiB (its greeting or reply, the
    // request and answer texts; a "102||" reply may take up to 1 MiB). Slots held by dark
    // hosts wait out their 20 s connect deadline: with 4096 slots a pass over
    // 10,000 hosts of which one in ten is dark has every dark host waiting at
    // once, so it lasts about one deadline; more slots would only add
    // descriptors. The descriptor soft limit lowers the bound (kReservedDescriptors
    // stay for the rest of the program): 1024 gives 768.
    static constexpr std::size_t kMaxInFlight = 4096;
    static constexpr std::size_t kReservedDescriptors = 256;
    // The longest greeting or login result taken (the one-at-a-time client
    // takes up to 1 MiB; here that much per slot would be gigabytes): real
    // ones hold a few dozen bytes. A longer one ends as a receive error.
    static constexpr std::size_t kMaxLoginMessage = 4096;

    // maxInFlight 0: kMaxInFlight, lowered to what the descriptor limit leaves.
    explicit CAgentExchangePool(std::size_t maxInFlight = 0);
    ~CAgentExchangePool();
    CAgentExchangePool(const CAgentExchangePool&) = delete;
    CAgentExchangePool& operator=(const CAgentExchangePool&) = delete;

    // Thread-safe. Queues an exchange for the running (or next) pass.
    void Submit(AgentExchange exchange);
    // Thread-safe. Ends the running pass at once and refuses further passes until Reset.
    void Cancel();
    void Reset();
    bool Cancelled() const { return cancelled_.load(); }
    // A flag that ends the pass as Cancel does (looked at every tenth of a
    // second and whenever the loop wakes); null for none.
    void SetStopFlag(const std::atomic<bool>* flag) { stop_ = flag; }

    // Runs the pass (see the top of this file). True when every exchange has
    // ended, false when it was cancelled or stopped.
    bool Run(const std::function<void(AgentAnswer&&)>& onAnswer);

    std::size_t InFlightBound() const { return bound_; }
    // The most exchanges that were in flight at once in the last pass.
    std::size_t PeakInFlight() const { return peak_; }

private:
    struct Slot;
    bool Stopping() const;
    void Start(AgentExchange&& exchange, std::vector<AgentAnswer>& done);
    void Step(Slot& slot, std::uint32_t events, std::vector<AgentAnswer>& done);
    void Finish(Slot& slot, std::vector<AgentAnswer>& done);
    void Arm(Slot& slot, std::uint32_t events, std::uint64_t deadline);
    void Drop(Slot& slot);

    std::size_t bound_;
    std::size_t peak_ = 0;
    int epoll_ = -1;
    int wake_ = -1;
    std::atomic<bool> cancelled_{false};
    const std::atomic<bool>* stop_ = nullptr;
    std::mutex mutex_;
    std::deque<AgentExchange> queue_;
    std::vector<std::unique_ptr<Slot>> slots_;
    std::vector<Slot*> free_;
    // The pass in hand: the slots by deadline, the ports of the services asked.
    std::set<std::pair<std::uint64_t, Slot*>> deadlines_;
    std::map<std::string, std::uint16_t> ports_;
    std::size_t inFlight_ = 0;
};

// The descriptor limit for a pool (or any program) that wants `wanted`
// descriptors: raises the soft limit toward the hard one when it is lower.
// Empty when the soft limit allows `wanted` (raised or not), else one line
// saying what it allows, for the program to write where its diagnostics go.
std::string RaiseDescriptorLimit(std::size_t wanted = CAgentExchangePool::kMaxInFlight +
                                                      CAgentExchangePool::kReservedDescriptors);

} // namespace qelm::comm

#pragma once
// The event forwarder of the agent side: status events go as one-line text
// messages to the event service ("vodiz", TCP) of every registered host,
//
//   <own host name> <event text> <11 status values, each "%d">
//
// one message per connection, with no length in front and no terminator.
// The event service reads three blank-separated words, so an event text must
// be one word.
//
// A message counts as delivered to a host only when the event service closes
// the connection after reading it: the service closes once the message is in
// its journal, and a service that stops or crashes before it read the message
// resets the connection instead. So the forwarder sends the message, ends its
// side of the connection, and waits up to kAckTimeoutMs of the process clock
// for the service's close; anything else (a reset, no close in time) leaves
// the message undelivered, and it is sent again. A message may thus reach a
// service twice (it was read, but the close was lost), never not at all while
// its host is kept.
//
// A host that cannot be reached keeps the messages meant for it in a backlog
// (the newest kMaxBacklog), in order, and is tried again at most every
// kRetryIntervalMs of the process clock, or sooner after a new post; a retry
// sends the backlog in order and keeps whatever it did not send. A host whose
// backlog holds more than kOverflowBacklog messages is retried before the
// others. Two registered names of one address get one copy of each message.
// Connections time out after kConnectTimeoutMs; the system picks their local
// address.
//
// At most kMaxQueued messages wait to be delivered; later ones are dropped
// with one log line for each run of drops.
//
// Each queued message has a ticket. Once every host it was meant for has it,
// or one of them never will (its backlog dropped it, or the hosts were
// replaced), the delivery listener hears the ticket's end: delivered when at
// least one host had it and none lost it.
#include "foundation/FNCString.h"
#include "zqlink/agent/AgentOutputThread.h"
#include "zqlink/model/MOStatus.h"
#include "zqlink/model/MOValueTypes.h"
#include "zqlink/remote/ClientHostList.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

inline constexpr const char* kEventServiceName = "vodiz";
inline constexpr std::size_t kStatusSlots = 11;

// The event handed to PostEvent. Each item sets the status slot of its
// index (0 to 10; other indexes are passed over) to its value, later items
// winning; their texts are not sent.
struct ForwardEvent {
    std::uint32_t active = 0; // 0: the event is not forwarded
    std::uint8_t slot0 = 0;   // the value of status slot 0
    std::vector<IndexedTextItem> items;
};

// One status character back into its value: '0'-'3' and '9' their value,
// anything else 10.
std::int32_t StatusDigitValue(char c);

class EventForwarderThread : public AgentOutputThread {
public:
    static constexpr std::size_t kMaxBacklog = 1000;
    static constexpr std::size_t kOverflowBacklog = 30;
    static constexpr std::uint64_t kRetryIntervalMs = 10000;
    static constexpr std::uint64_t kConnectTimeoutMs = 5000;
    // How long the service may take to close after the message: it reads a
    // connection within 10 s once one of its readers takes it.
    static constexpr std::uint64_t kAckTimeoutMs = 30000;

    // Told, on the forwarder's thread and under its host lock, of the end of
    // a message's ticket (it must not call back into the forwarder).
    using DeliveryListener = std::function<void(std::uint64_t ticket, bool delivered)>;

    // Learns the own host name and address and the "vodiz" port. Without the
    // service (in neither services file) it writes why on standard output and
    // in the log, and the handle receives a status of category 6 with that
    // text; the creator then does not start the thread.
    explicit EventForwarderThread(MOStatusHandle& status);
    // Stops and joins the thread, then drops hosts, backlogs and queue.
    ~EventForwarderThread() override;

    // Replaces the registered hosts by the entries whose number is 1 or 3,
    // in list order.
    void SetHosts(const std::vector<ClientHostEntry>& hosts);
    // Formats and queues one message (nothing when event.active is 0); the
    // event's items are used up. Any thread. The message's ticket, or 0 when
    // nothing was queued.
    std::uint64_t PostEvent(const char* text, ForwardEvent& event);
    // Sets the listener of tickets' ends (before the first post).
    void SetDeliveryListener(DeliveryListener listener);
    // The local address of every connection (network order; 0: the
    // system's choice). Before the first post.
    void SetSourceAddress(std::uint32_t address) { source_ = address; }

    std::uint32_t Run(WaitableObject* thread) override;

    // The message of an event, as PostEvent queues it; empties the items.
    std::string FormatEventMessage(const char* text, ForwardEvent& event) const;

    const std::string& OwnHostName() const { return ownName_; }
    std::uint16_t Port() const { return port_; }

    // What a host stands at, for the owner's diagnostics and tests.
    struct HostState {
        std::string name;
        bool reachable = true;
        bool overflow = false;
        std::size_t backlog = 0;
    };
    std::vector<HostState> Hosts();

private:
    // A queued message and what became of it.
    struct Message {
        std::string text;
        std::uint64_t ticket = 0;
        std::size_t holders = 0; // backlogs that keep it
        bool reached = false;    // a host has it
        bool lost = false;       // a host never will
    };
    using MessagePtr = std::shared_ptr<Message>;

    struct ForwardHost {
        std::string name;
        bool reachable = true;
        bool overflow = false;
        bool retryNow = false;        // a post came since the last failed try
        std::uint64_t nextAttempt = 0; // process clock
        std::deque<MessagePtr> backlog;
    };

    // One pass of a message over the hosts, under the host lock.
    void DeliverEvent(const MessagePtr& message);
    // A backlog lets go of a message, delivered or not; tells the listener
    // when it was the last to hold it. Under the host lock.
    void Release(const MessagePtr& message, bool delivered);
    void Settle(const MessagePtr& message);
    // One retry step: flushes one host that is due (hosts in overflow
    // first). False when none is due; `next` is then when one will be.
    bool RetryOneHost(std::uint64_t& next);
    // Sends the backlog in order, keeping what it could not send.
    void FlushHost(ForwardHost& host);
    void Backlog(ForwardHost& host, const MessagePtr& message);
    // One connection: connect, send all, end the sending side, and wait for
    // the service's close. True when the service closed after taking it all.
    // `address` (network order) when the name was resolved already.
    bool SendToHost(const std::string& name, const std::string& message, const std::uint32_t* address = nullptr);

    std::string ownName_;
    std::uint16_t port_ = 0;
    std::uint32_t source_ = 0;

    std::mutex hostMutex_;
    std::vector<ForwardHost> hosts_;
    std::size_t rotation_ = 0;

    DeliveryListener listener_; // under the host lock

    std::mutex queueMutex_;
    std::deque<MessagePtr> queue_;
    std::uint64_t lastTicket_ = 0;
    bool dropping_ = false;
};

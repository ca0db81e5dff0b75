// The event forwarder against a TCP listener on the loopback in place of the
// event service: the messages, one connection each, and the backlogs of hosts
// that cannot be reached, on a stepped process clock.
#include "support/AgentLogLines.h"

#include "platform/dataroot/DataRoot.h"
#include "platform/eventlog/EventLog.h"
#include "platform/net/Resolver.h"
#include "platform/net/Winsock.h"
#include "platform/win32/Clock.h"
#include "testsupport/ClockSteps.h"
#include "testsupport/EventPeers.h"
#include "testsupport/Programs.h"
#include "testsupport/TestHome.h"
#include "zqlink/agent/EventForwarderThread.h"
#include "zqlink/agent/MOLocalAgent.h"
#include "zqlink/controller/AgentLog.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using hdtest::WaitFor;


// Names whose answers a test changes as it goes: an address, or a failure;
// a name may also be told to fail after a number of further lookups.
class SwitchResolver : public hd::net::Resolver {
public:
    // Also drops a countdown left by FailAfter, so the name goes on answering until the test
    // changes it again. The lock is needed because tests change answers while a forwarder is
    // running.
    void Set(const std::string& name, const std::string& dotted)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        addresses_[name] = dotted;
        failAfter_.erase(name);
    }
    // Without an address the next ByName for this name returns WSAHOST_NOT_FOUND, which is how a
    // test makes a host unreachable without touching the listener.
    void Fail(const std::string& name)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        addresses_.erase(name);
    }
    // The next `lookups` calls of ByName are still answered from the address table; the ones after
    // that fail until Set clears the countdown.
    void FailAfter(const std::string& name, int lookups)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        failAfter_[name] = lookups;
    }

    int HostName(std::string& name) override
    {
        name = "agenthost";
        return 0;
    }
    int ByName(const std::string& name, hd::net::HostEntry& out) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The count is compared before it is lowered. With FailAfter(name, 1) the first lookup
        // sees 1, lowers it to 0 and goes on to the address table; the second sees 0 and fails,
        // and the count stays below zero from then on.
        if (auto f = failAfter_.find(name); f != failAfter_.end() && f->second-- <= 0)
            return WSAHOST_NOT_FOUND;
        const auto found = addresses_.find(name);
        if (found == addresses_.end())
            return WSAHOST_NOT_FOUND;
        // The whole entry is written anew, so nothing of an earlier lookup stays in a reused
        // `out`. inet_addr gives the address in network byte order.
        out.name = name;
        out.aliases.clear();
        out.addresses = {inet_addr(found->second.c_str())};
        return 0;
    }
    int ByAddress(std::uint32_t, hd::net::HostEntry&) override { return WSAHOST_NOT_FOUND; }

private:
    std::mutex mutex_;
    std::map<std::string, std::string> addresses_;
    std::map<std::string, int> failAfter_;
};

ClientHostEntry Entry(const char* name, std::int32_t number)
{
    ClientHostEntry entry;
    entry.name = FNCString(name);
    entry.number = number;
    return entry;
}

// Builds an event that PostEvent accepts, since `active` is 1. The items set status values by
// index, and their text never shows up in the expected messages.
ForwardEvent Event(std::uint8_t slot0 = 0, std::vector<std::pair<std::uint32_t, std::uint8_t>> items = {})
{
    ForwardEvent event;
    event.active = 1;
    event.slot0 = slot0;
    for (const auto& [index, value] : items)
        event.items.emplace_back(index, value, FNCString("unused"));
    return event;
}

class Forwarder : public ::testing::Test {
protected:
    void SetUp() override
    {
        // "agenthost" is the name HostName gives and the first word of each expected message. The
        // other names share the loopback address, so one listener can serve them.
        resolver = std::make_shared<SwitchResolver>();
        resolver->Set("agenthost", "127.0.0.1");
        resolver->Set("vodhost", "127.0.0.1");
        resolver->Set("alias", "127.0.0.1");
        hd::net::SetResolver(resolver);
        // Log lines have to go to the event log here, because the tests that check for logged
        // failures read them back with AgentLogLines.
        SetLogOptions(kLogToEventLog);
        // The tests of one program share the data root: each starts with an
        // empty event log.
        std::error_code ec;
        std::filesystem::remove(hd::eventlog::EventLogPath(), ec);
        // The event service's port in our services file, none in the system's.
        std::ofstream(hdtest::TestHome() / "no-services");
        // With an empty system file a "vodiz" entry can come only from the file SetServices
        // writes. Otherwise an entry on the machine could hide the failure that
        // WithoutTheServiceThereIsNoForwarder expects.
        hd::net::SetSystemServicesFile(hdtest::TestHome() / "no-services");
        // Nothing listens on this port until a test starts a peer on it, so a receiver counts as
        // down by default.
        port = hdtest::FreeLoopbackPort(SOCK_STREAM);
        hdtest::SetServices({{"vodiz", port}});
    }

    void TearDown() override
    {
        // The forwarder goes first, while the listener, resolver and services file it works with
        // are still in place. The settings put back after it belong to the whole process and would
        // otherwise carry over into the next test.
        forwarder.reset();
        listener.Stop();
        SetLogOptions(0);
        hd::net::SetResolver(nullptr);
        hd::net::SetSystemServicesFile("/etc/services");
        hd::win32::SetTimeScale(1);
    }

    // A failed ASSERT in here returns only from this helper. A test that must not go on after it
    // wraps the call in ASSERT_NO_FATAL_FAILURE.
    void Start(const std::vector<ClientHostEntry>& hosts)
    {
        MOStatusHandle status;
        forwarder = std::make_unique<EventForwarderThread>(status);
        ASSERT_TRUE(status.IsEmpty()) << status.Get()->GetMessage().Data();
        EXPECT_EQ(forwarder->Port(), port);
        // The hosts are set before the thread starts, so the first posted message already finds
        // its receivers.
        forwarder->SetHosts(hosts);
        ASSERT_TRUE(forwarder->Start());
    }

    void Post(const std::string& text)
    {
        // An event without items gives eleven zeros, which is why the messages sent through Post
        // end in " 00000000000".
        ForwardEvent event = Event();
        forwarder->PostEvent(text.c_str(), event);
    }

    // One receiver, down while "one", "two" and "three" are posted (the first
    // fails and keeps its message, the next two join it), then listening.
    void BacklogThreeThenListen()
    {
        ASSERT_NO_FATAL_FAILURE(Start({Entry("vodhost", 1)}));
        for (const char* text : {"one", "two", "three"})
            Post(text);
        // The listener may start only after all three messages are held. If it came up earlier,
        // one of them could go straight through and the backlog would never reach three.
        ASSERT_TRUE(Backlogged(0, 3));
        ASSERT_TRUE(listener.Start("127.0.0.1", port));
    }

    // Waits until the host at `index` holds `backlog` messages.
    bool Backlogged(std::size_t index, std::size_t backlog)
    {
        return WaitFor([&] {
            // Hosts() is copied once per try, so the size check and the fields read after it
            // belong to the same snapshot. The size check keeps the index in range when fewer
            // hosts are there.
            const auto hosts = forwarder->Hosts();
            return hosts.size() > index && hosts[index].backlog == backlog && !hosts[index].reachable;
        });
    }

    std::shared_ptr<SwitchResolver> resolver;
    std::uint16_t port = 0;
    hdtest::ConnectionRecorder listener;
    std::unique_ptr<EventForwarderThread> forwarder;
};

TEST_F(Forwarder, OneConnectionPerMessageWithTheStatusValues)
{
    ASSERT_TRUE(listener.Start("127.0.0.1", port));
    // Two names of one address get one copy; number 2 is no receiver.
    Start({Entry("vodhost", 1), Entry("trapsonly", 2), Entry("alias", 3)});
    ASSERT_EQ(forwarder->Hosts().size(), 2u);

    ForwardEvent plain = Event();
    forwarder->PostEvent("\\\\.\\scsi0", plain);
    // Slot 0 starts at 1 and item {0, 2} replaces it. Index 3 is given twice and the last value
    // wins, so 4 and not 12. Index 10 is the last place and takes 9, while index 11 lies past the
    // eleven values and is left out. The result is 20040000009.
    ForwardEvent set = Event(1, {{3, 12}, {0, 2}, {11, 7}, {10, 9}, {3, 4}});
    forwarder->PostEvent("\\\\.\\scsi1", set);
    // PostEvent takes the items out of the caller's event, so an event has to be filled again
    // before it can be posted a second time.
    EXPECT_TRUE(set.items.empty());
    ForwardEvent inactive = Event(1, {{3, 1}});
    // An event that is not active is never sent, so "ignored" must be missing from the recorded
    // list.
    inactive.active = 0;
    forwarder->PostEvent("ignored", inactive);

    ASSERT_TRUE(listener.WaitForMessages(2));
    // WaitForMessages returns as soon as two have come. The pause gives a second copy through
    // "alias", or the inactive event, time to show up before the lists are compared.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(listener.Messages(), (std::vector<std::string>{"agenthost \\\\.\\scsi0 00000000000",
                                                             "agenthost \\\\.\\scsi1 20040000009"}));

    // A value of 10 or more is printed whole.
    ForwardEvent wide = Event(0, {{1, 12}});
    // Slot 0 gives "0", index 1 gives "12" and the nine values left give zeros, so the field is
    // twelve characters long instead of eleven. A reader cannot count on a fixed width.
    EXPECT_EQ(forwarder->FormatEventMessage("x", wide), "agenthost x 012000000000");
    EXPECT_EQ(StatusDigitValue('2'), 2);
    EXPECT_EQ(StatusDigitValue('9'), 9);
    // '4' is a digit and still gives 10, the same answer as the letter 'x', so 10 does not only
    // mean "not a digit".
    EXPECT_EQ(StatusDigitValue('4'), 10);
    EXPECT_EQ(StatusDigitValue('x'), 10);
}

TEST_F(Forwarder, MessagesWaitForAHostThatIsDownAndArriveOnceInOrder)
{
    // On this clock time stands still until Advance is called, so a retry cannot come by itself
    // however long the test takes. It has to exist before the forwarder starts waiting.
    hd::win32::ManualClock clock;
    ASSERT_NO_FATAL_FAILURE(BacklogThreeThenListen());
    // This sleep is real time and does not move the stepped clock. A message arriving here would
    // mean that the forwarder tried again before its interval was over.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(listener.Messages().empty()); // the next try is 10 s away

    clock.Advance(EventForwarderThread::kRetryIntervalMs);
    ASSERT_TRUE(listener.WaitForMessages(3));
    // The listener can have the third message before the forwarder has marked the host reachable.
    // If "four" were posted in that gap it would join the backlog and wait for an interval that
    // this test never steps through.
    ASSERT_TRUE(WaitFor([&] { return forwarder->Hosts()[0].reachable; }));
    Post("four");
    ASSERT_TRUE(listener.WaitForMessages(4));
    // Leaves time for a message sent twice to arrive, which the exact comparison below would then
    // show.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(listener.Messages(), (std::vector<std::string>{"agenthost one 00000000000", "agenthost two 00000000000",
                                                             "agenthost three 00000000000",
                                                             "agenthost four 00000000000"}));
}

TEST_F(Forwarder, ARetryKeepsWhatItCouldNotSend)
{
    hd::win32::ManualClock clock;
    ASSERT_NO_FATAL_FAILURE(BacklogThreeThenListen());

    // The retry sends the first message; the second cannot go.
    resolver->FailAfter("vodhost", 1);
    // Each message has its own connection and its own lookup. The one lookup left serves "one",
    // the next fails at "two", and "two" and "three" stay in the backlog in their order.
    clock.Advance(EventForwarderThread::kRetryIntervalMs);
    ASSERT_TRUE(listener.WaitForMessages(1));
    // The address may come back only after the failed lookup has happened. Restored sooner, the
    // same retry could send all three messages.
    ASSERT_TRUE(Backlogged(0, 2));

    resolver->Set("vodhost", "127.0.0.1");
    // The failed retry starts a new full interval. One millisecond short of it nothing may be
    // sent, and the last millisecond below releases the two messages left.
    clock.Advance(EventForwarderThread::kRetryIntervalMs - 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(listener.Messages().size(), 1u); // not before its time
    clock.Advance(1);
    ASSERT_TRUE(listener.WaitForMessages(3));
    EXPECT_EQ(listener.Messages(), (std::vector<std::string>{"agenthost one 00000000000", "agenthost two 00000000000",
                                                             "agenthost three 00000000000"}));
}

TEST_F(Forwarder, AHostInOverflowIsFlushedFirst)
{
    hd::win32::ManualClock clock;
    resolver->Set("first", "127.0.0.1");
    resolver->Fail("second");
    ASSERT_TRUE(listener.Start("0.0.0.0", port));
    Start({Entry("first", 1), Entry("second", 1)});
    for (int i = 0; i < 31; ++i)
        Post("m" + std::to_string(i));
    ASSERT_TRUE(listener.WaitForMessages(31));
    // "first" has received m0 to m30 while "second" holds the same 31, enough to put it in
    // overflow. The single message that "first" holds further down is not enough.
    ASSERT_TRUE(Backlogged(1, 31));
    EXPECT_TRUE(forwarder->Hosts()[1].overflow);

    // The first host goes down too, with one message waiting.
    listener.Stop();
    Post("m31");
    ASSERT_TRUE(Backlogged(0, 1));
    ASSERT_TRUE(Backlogged(1, 32));
    EXPECT_FALSE(forwarder->Hosts()[0].overflow);

    resolver->Set("second", "127.0.0.2");
    ASSERT_TRUE(listener.Start("0.0.0.0", port));
    clock.Advance(EventForwarderThread::kRetryIntervalMs);
    // The recorder keeps its list over Stop and Start. The 31 messages from before are followed by
    // 32 for "second" (m0 to m31) and one for "first" (m31), 64 in all.
    ASSERT_TRUE(listener.WaitForMessages(31 + 33));
    const auto messages = listener.Messages();
    const auto destinations = listener.Destinations();
    // Places 31 to 62 are the whole backlog of "second", although "first" stands before it in the
    // host list. Only place 63 goes to "first".
    for (std::size_t i = 31; i < 31 + 32; ++i) {
        EXPECT_EQ(destinations[i], "127.0.0.2") << i;
        EXPECT_EQ(messages[i], "agenthost m" + std::to_string(i - 31) + " 00000000000");
    }
    EXPECT_EQ(destinations[63], "127.0.0.1");
    EXPECT_EQ(messages[63], "agenthost m31 00000000000");
    const auto hosts = forwarder->Hosts();
    EXPECT_TRUE(hosts[0].reachable && hosts[1].reachable);
    EXPECT_FALSE(hosts[1].overflow);
}

TEST_F(Forwarder, ABacklogKeepsTheNewestThousand)
{
    hd::win32::ManualClock clock;
    resolver->Fail("vodhost");
    Start({Entry("vodhost", 1)});
    // Five messages more than the backlog holds, so m0 to m4 are pushed out. The oldest one left
    // is m5 and the newest is the last one posted.
    const std::size_t posted = EventForwarderThread::kMaxBacklog + 5;
    for (std::size_t i = 0; i < posted; ++i)
        Post("m" + std::to_string(i));
    ASSERT_TRUE(WaitFor([&] { return forwarder->Hosts()[0].backlog == EventForwarderThread::kMaxBacklog; }));
    ASSERT_TRUE(Backlogged(0, EventForwarderThread::kMaxBacklog));
    resolver->Set("vodhost", "127.0.0.1");
    ASSERT_TRUE(listener.Start("127.0.0.1", port));
    clock.Advance(EventForwarderThread::kRetryIntervalMs);
    // The whole backlog goes out as one connection per message, which needs more time than the
    // default wait of the shorter tests.
    ASSERT_TRUE(listener.WaitForMessages(EventForwarderThread::kMaxBacklog, std::chrono::seconds(60)));
    const auto messages = listener.Messages();
    EXPECT_EQ(messages.front(), "agenthost m5 00000000000");
    EXPECT_EQ(messages.back(), "agenthost m" + std::to_string(posted - 1) + " 00000000000");
}

// A peer on the service's port that never acknowledges a message: it resets
// each connection once the message is there, unread (a service that stopped
// or crashed before reading it), or reads the message and holds the
// connection open (a service that never closes). Held connections are reset
// when the peer stops.
class UnacknowledgingPeer {
public:
    enum Mode { kReset, kHold };

    ~UnacknowledgingPeer() { Stop(); }

    // The socket is listening before the thread starts, so a connection made right after Start
    // returns is queued and not refused. On failure no thread runs, and Stop closes whatever had
    // been opened.
    bool Start(std::uint16_t port, Mode mode)
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Peer and listener take turns on the same port within one test. Without SO_REUSEADDR,
        // connections still winding down from the turn before could make the bind fail.
        const int on = 1;
        ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener_, 16) != 0 ||
            ::pipe2(wake_, O_CLOEXEC) != 0)
            return false;
        thread_ = std::thread([this, mode] { Serve(mode); });
        return true;
    }

    // May be called again, as the destructor does after a test's own call: by then the thread is
    // joined, the list is empty and the descriptors are -1. The join comes before held_ is
    // touched, because Serve fills that list without a lock.
    void Stop()
    {
        if (thread_.joinable()) {
            // The byte is never read, so the pipe stays readable. It ends the wait for a message
            // as well as the next wait for a connection.
            const char c = 0;
            if (::write(wake_[1], &c, 1) < 0) {
            }
            thread_.join();
        }
        // With lingering on and a time of 0, close sends a reset instead of an orderly end. The
        // forwarder would take an orderly close as the sign that the message was read.
        const linger reset{1, 0};
        for (int fd : held_) {
            ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
            ::close(fd);
        }
        held_.clear();
        for (int* fd : {&listener_, &wake_[0], &wake_[1]})
            if (*fd >= 0) {
                ::close(*fd);
                *fd = -1;
            }
    }

    std::size_t Taken() const { return taken_; }

private:
    // Serves one connection at a time until Stop writes to the pipe. The mode decides only how a
    // connection ends; neither mode gives the orderly close that counts as delivery.
    void Serve(Mode mode)
    {
        for (;;) {
            pollfd p[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
            if (::poll(p, 2, -1) < 0)
                continue;
            // The stop is looked at before the listener, so connections still in the queue do not
            // delay the end of the thread.
            if (p[1].revents)
                return;
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            // Waits until the message has arrived, the stop comes or ten real seconds pass. In
            // kReset mode this matters, because closing a socket sends a reset when unread data is
            // in its buffer; closed before the message came, it would end in the ordinary way.
            pollfd c[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
            ::poll(c, 2, 10000);
            if (mode == kReset) {
                ::close(fd); // the message unread: the close is a reset
            } else {
                char buffer[256];
                // Takes only what is already there and never blocks, so a client that keeps its
                // side open cannot hold up the thread.
                while (::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
                }
                held_.push_back(fd);
            }
            // Counted after the connection was reset or put on the held list, so a test that sees
            // Taken() go up knows the peer has done its part.
            ++taken_;
        }
    }

    int listener_ = -1;
    int wake_[2] = {-1, -1};
    std::thread thread_;
    std::vector<int> held_;
    std::atomic<std::size_t> taken_{0};
};

// A message counts as delivered only when the service closed the connection
// after reading it; until then it waits for the next try, and its ticket is
// told delivered once a service took it.
TEST_F(Forwarder, AMessageCountsOnlyOnceTheServiceClosedAfterReadingIt)
{
    const struct {
        const char* name;
        UnacknowledgingPeer::Mode mode;
        double scale; // while the peer is there: the hold case crosses the 30 s wait
    } cases[] = {
        {"reset before it was read", UnacknowledgingPeer::kReset, hdtest::MaxTimeScale(EventForwarderThread::kAckTimeoutMs)},
        {"read and never closed", UnacknowledgingPeer::kHold, 1000},
    };
    // Guards `tickets`, which the delivery listener fills while the test thread reads it.
    std::mutex told;
    std::vector<std::pair<std::uint64_t, bool>> tickets;
    std::size_t delivered = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // From the second case on, the forwarder and the recorder of the case before are still
        // running. Both must go first, and the recorder must free the port for the peer.
        forwarder.reset();
        listener.Stop();
        UnacknowledgingPeer peer;
        ASSERT_TRUE(peer.Start(port, c.mode));
        // At a scale of 1000 the 30 s wait for the service's close is over in about 30 ms of real
        // time, so the hold case does not slow the test down.
        hd::win32::SetTimeScale(c.scale);
        ASSERT_NO_FATAL_FAILURE(Start({Entry("vodhost", 1)}));
        // Set before the message is posted, so no report about its ticket can be missed.
        forwarder->SetDeliveryListener([&](std::uint64_t ticket, bool ok) {
            std::lock_guard<std::mutex> lock(told);
            tickets.emplace_back(ticket, ok);
        });
        ForwardEvent event = Event();
        const std::uint64_t ticket = forwarder->PostEvent(c.name, event);
        ASSERT_NE(ticket, 0u);
        ASSERT_TRUE(WaitFor([&] { return peer.Taken() >= 1; }));
        // The connection was made and the peer handled it, so only the missing orderly close keeps
        // the message in the backlog.
        ASSERT_TRUE(Backlogged(0, 1));
        {
            std::lock_guard<std::mutex> lock(told);
            // A failed try is not reported as false. The ticket stays open for as long as the
            // message waits for another try.
            EXPECT_TRUE(tickets.empty());
        }

        // The service is back: the next try delivers the message, once.
        peer.Stop();
        hd::win32::SetTimeScale(hdtest::MaxTimeScale(EventForwarderThread::kAckTimeoutMs));
        ASSERT_TRUE(listener.Start("127.0.0.1", port));
        // The recorder keeps the messages of earlier cases, so the total to wait for goes up by
        // one per case: 1, then 2.
        ++delivered;
        ASSERT_TRUE(listener.WaitForMessages(delivered, std::chrono::seconds(30)));
        EXPECT_EQ(listener.Messages().back(), "agenthost " + std::string(c.name) + " 00000000000");
        ASSERT_TRUE(WaitFor([&] {
            std::lock_guard<std::mutex> lock(told);
            return !tickets.empty();
        }));
        std::lock_guard<std::mutex> lock(told);
        // Exactly one report, with the ticket PostEvent returned, although the message went out on
        // a later try than its first.
        EXPECT_EQ(tickets, (std::vector<std::pair<std::uint64_t, bool>>{{ticket, true}}));
        tickets.clear();
    }
    // With no host at all, a message reaches nobody.
    forwarder.reset();
    MOStatusHandle status;
    forwarder = std::make_unique<EventForwarderThread>(status);
    forwarder->SetDeliveryListener([&](std::uint64_t ticket, bool ok) {
        std::lock_guard<std::mutex> lock(told);
        tickets.emplace_back(ticket, ok);
    });
    ASSERT_TRUE(forwarder->Start());
    ForwardEvent event = Event();
    const std::uint64_t ticket = forwarder->PostEvent("nobody", event);
    ASSERT_TRUE(WaitFor([&] {
        std::lock_guard<std::mutex> lock(told);
        return !tickets.empty();
    }));
    std::lock_guard<std::mutex> lock(told);
    // No host is left to try again for, so the ticket is answered with false at once instead of
    // staying open.
    EXPECT_EQ(tickets, (std::vector<std::pair<std::uint64_t, bool>>{{ticket, false}}));
}

// A listener whose queue is full: later connections are never answered.
class SilentListener {
public:
    explicit SilentListener(std::uint16_t port)
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // A queue length of 0 asks for the smallest queue the system gives, and since accept is
        // never called, nothing ever leaves it.
        ok_ = ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(listener_, 0) == 0;
        // Fill the queue: one connection made and never taken, one waiting.
        for (int& fd : fillers_) {
            // Non-blocking, because the connection that finds the queue full would otherwise hang
            // the constructor itself.
            fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        }
        // The connects above return before they are finished. The pause lets them take their
        // places, so that the forwarder's first connection already finds the queue full.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ~SilentListener()
    {
        for (int fd : fillers_)
            ::close(fd);
        ::close(listener_);
    }
    bool Ok() const { return ok_; }

private:
    int listener_ = -1;
    int fillers_[2] = {-1, -1};
    bool ok_ = false;
};

TEST_F(Forwarder, AHostThatNeverAnswersCostsTheTimeLimitAndHoldsNoStop)
{
    SilentListener silent(port);
    ASSERT_TRUE(silent.Ok());
    // Five seconds of a clock a thousand times as fast.
    hd::win32::SetTimeScale(1000);
    Start({Entry("vodhost", 1)});
    Post("one");
    ASSERT_TRUE(Backlogged(0, 1));

    // At the real pace a connection hangs; the forwarder still stops at once.
    hd::win32::SetTimeScale(1);
    Post("two");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // A stop that waited for a hanging connect to run out could take up to the connect limit, so
    // staying below that limit shows that the stop cuts the wait short.
    EXPECT_LT(hdtest::ClockTakenBy([&] { forwarder.reset(); }), EventForwarderThread::kConnectTimeoutMs);
}

TEST_F(Forwarder, AFullQueueDropsMessagesWithOneLinePerRun)
{
    MOStatusHandle status;
    forwarder = std::make_unique<EventForwarderThread>(status);
    ASSERT_TRUE(status.IsEmpty());
    // The forwarder is built but not started, so nothing takes messages out of the queue. The
    // posts past the limit find it full, and together they may log one line only.
    for (std::size_t i = 0; i < AgentOutputThread::kMaxQueued + 6; ++i)
        Post("m");
    EXPECT_EQ(AgentLogLines(),
              std::vector<std::string>{"Unable to forward event to EventWarden, request for event message failed"});
    // No hosts: the queue drains and the messages go nowhere.
    ASSERT_TRUE(forwarder->Start());
    Post("m");
    forwarder.reset();
    // Posting to the running forwarder and stopping it adds no second line.
    EXPECT_EQ(AgentLogLines().size(), 1u);
}

TEST_F(Forwarder, WithoutTheServiceThereIsNoForwarder)
{
    // Replaces the fixture's services file with one that names only another service, so the file
    // can be read but "vodiz" is not in it.
    std::ofstream(hd::ServicesFile()) << "helmagent\t4997/tcp\n";
    testing::internal::CaptureStdout();
    MOStatusHandle status;
    EventForwarderThread failed(status);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string first = "Unable to find service vodiz for EventWarden in the Network Service File or Database.  ";
    const std::string second = "Messages for EventWarden will not be generated.";
    // On the console the two sentences stand on lines of their own, while the status and the log
    // hold them as one string. The two blanks that end the first sentence are kept in both forms.
    EXPECT_EQ(out, first + "\n" + second + "\n");
    ASSERT_TRUE(status.HasError());
    EXPECT_EQ(status.GetCategory(), kMOStatusSystem);
    EXPECT_EQ(std::string(status.Get()->GetMessage().Data()), first + second);
    EXPECT_EQ(AgentLogLines(), std::vector<std::string>{first + second});

    // The same failure seen through the agent: it reports the error in the caller's status and
    // keeps no forwarder, so GetEventForwarder gives null.
    CMOLocalAgent agent;
    MOStatusHandle started;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(agent.StartEventForwarder(started));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(started.GetCategory(), kMOStatusSystem);
    EXPECT_EQ(agent.GetEventForwarder(), nullptr);
}

} // namespace

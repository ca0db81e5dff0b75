// The "vodiz" listener over real loopback sockets, in this process: what each
// connection becomes on the main queue, how cut, idle, endless and hostile
// connections are taken, and how the listener ends.
#include "eventwarden/EventJournal.h"
#include "eventwarden/EventRecord.h"
#include "eventwarden/EventWarden.h"
#include "eventwarden/KnownHosts.h"
#include "eventwarden/VodizListener.h"
#include "platform/win32/Clock.h"
#include "platform/win32/Handle.h"
#include "platform/win32/Thread.h"
#include "platform/dataroot/DataRoot.h"
#include "support/ConsoleRows.h"
#include "support/WardenRig.h"
#include "testsupport/ClockSteps.h"
#include "testsupport/EventPeers.h"

#include "testsupport/OwnNetwork.h"
#include "testsupport/TestHome.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/resource.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>
#include <csignal>
#include <filesystem>

#include <map>
#include <memory>
#include <set>
#include <random>

namespace {

using wardentest::SendVodiz;
using wardentest::WaitFor;

class VodizListenerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        wardentest::FreshDataRoot();
        port_ = hdtest::FreeLoopbackPort(SOCK_STREAM);
        wardentest::SetServices({{"vodiz", port_}});
        stop_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        // The listener acknowledges only what its journal keeps.
        journal_ = hdtest::TestHome() /
                   (std::string("vodiz-") + ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".jnl");
        std::error_code ec;
        std::filesystem::remove(journal_, ec);
        std::vector<std::unique_ptr<EventRecord>> unfinished;
        ASSERT_TRUE(warden::WardenJournal().Open(journal_, unfinished));
    }
    void TearDown() override
    {
        StopListener();
        CloseHandle(stop_);
        while (!Queue().Empty())
            delete Queue().Get(0);
        warden::WardenJournal().Close();
    }
    // Sends a line and tells how the service ended the connection: 'o' for
    // an orderly close (taken), 'r' for a reset.
    char SendAndSee(const std::string& line)
    {
        const int fd = wardentest::ConnectLoopback(port_);
        if (fd < 0)
            return '?';
        ::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
        ::shutdown(fd, SHUT_WR);
        char c = 0;
        pollfd p{fd, POLLIN, 0};
        const bool answered = ::poll(&p, 1, 60000) == 1;
        const ssize_t n = answered ? ::recv(fd, &c, 1, 0) : -1;
        ::close(fd);
        return n == 0 ? 'o' : n < 0 && errno == ECONNRESET ? 'r' : '?';
    }
    void StartListener()
    {
        listener_ = std::make_unique<warden::VodizListener>();
        thread_ = listener_->Start(stop_);
        ASSERT_NE(thread_, nullptr);
        ASSERT_TRUE(WaitFor([&] {
            const int fd = wardentest::ConnectLoopback(port_);
            if (fd < 0)
                return false;
            ::close(fd); // an empty connection: one record, taken away below
            return true;
        }));
        ASSERT_TRUE(WaitFor([&] { return Queue().Count() == 1; }));
        delete Queue().Get(0);
    }
    void StopListener()
    {
        if (!thread_)
            return;
        SetEvent(stop_);
        listener_->Stop();
        EXPECT_EQ(WaitForSingleObject(thread_, 6000), WAIT_OBJECT_0);
        CloseHandle(thread_);
        thread_ = nullptr;
        listener_.reset();
    }
    static CEventQueue& Queue() { return warden::WardenApp().MainQueue(); }
    // The next record, waited for.
    std::unique_ptr<EventRecord> Next()
    {
        if (!WaitFor([&] { return !Queue().Empty(); }))
            return nullptr;
        return std::unique_ptr<EventRecord>(Queue().Get(0));
    }

    std::uint16_t port_ = 0;
    std::filesystem::path journal_;
    HANDLE stop_ = nullptr;
    HANDLE thread_ = nullptr;
    std::unique_ptr<warden::VodizListener> listener_;
};

TEST_F(VodizListenerTest, EachConnectionBecomesOneStatusEvent)
{
    StartListener();
    struct Case {
        std::vector<std::string> pieces;
        std::string host, subsystem, status;
    };
    const Case cases[] = {
        {{"alpha ctl0 20000002000"}, "alpha", "ctl0", "20000002000"},
        {{"alpha ctl0 20000002000\r\n"}, "alpha", "ctl0", "20000002000\r"},
        {{}, "", "", ""},
        // Cut by TCP: the pieces arrive as one message.
        {{"alp", "ha ctl", "0 10000000002"}, "alpha", "ctl0", "10000000002"},
        // What follows the line feed is not read.
        {{"alpha ctl0 1\nbeta ctl1 2\n"}, "alpha", "ctl0", "1"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(SendVodiz(port_, c.pieces, std::chrono::milliseconds(100)));
        const auto event = Next();
        ASSERT_NE(event, nullptr);
        EXPECT_EQ(event->m_HostName, c.host);
        EXPECT_EQ(event->m_SubsystemName, c.subsystem);
        EXPECT_EQ(event->m_StatusString, c.status);
        EXPECT_EQ(event->m_HostAddress, 0x7F000001u);
        EXPECT_EQ(event->m_Kind, EventRecord::kStatusEvent);
        EXPECT_EQ(event->m_Flags, 0u);
    }

}

// A line longer than 1023 bytes keeps its first 1023 and is taken like any
// other: handled once and acknowledged, so that its sender does not send it
// again. One that goes on without end is refused: neither kept nor handled.
TEST_F(VodizListenerTest, ALongLineIsTakenAndAcknowledgedOnceAndAnEndlessOneIsRefused)
{
    StartListener();
    const struct {
        std::string line;
        char answer;
        std::size_t hostBytes; // of the one event; 0 for none
    } cases[] = {
        {std::string(3000, 'h'), 'o', warden::kVodizMessageMax},
        {std::string(3000, 'h') + " ctl0 00000001000\n", 'o', warden::kVodizMessageMax},
        {std::string(1018, 'h') + " s 1\n", 'o', 1018},
        {std::string(1018, 'h') + " s 1\n" + std::string(5000, 'x'), 'o', 1018},
        {std::string(warden::kVodizReadMax + 10, 'h'), 'r', 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line.size());
        EXPECT_EQ(SendAndSee(c.line), c.answer);
        if (c.hostBytes == 0) {
            EXPECT_TRUE(Queue().Empty());
            continue;
        }
        const auto event = Next();
        ASSERT_NE(event, nullptr);
        EXPECT_EQ(event->m_HostName, std::string(c.hostBytes, 'h'));
        EXPECT_TRUE(Queue().Empty());
    }
}

TEST_F(VodizListenerTest, ASilentConnectionTimesOutWithoutARecordAndStopEndsReadersAtOnce)
{
    hd::win32::SetTimeScale(100); // 10 s of the clock in 100 ms
    StartListener();
    const int silent = wardentest::ConnectLoopback(port_);
    ASSERT_GE(silent, 0);
    ASSERT_TRUE(WaitFor([&] { return listener_->ActiveReaders() == 1; }));
    ASSERT_TRUE(WaitFor([&] { return listener_->ActiveReaders() == 0; }));
    EXPECT_TRUE(Queue().Empty());
    ::close(silent);
    hd::win32::SetTimeScale(1);

    // Readers waiting on silent peers end with the listener, without records.
    std::vector<int> idle;
    for (int i = 0; i < 10; ++i)
        idle.push_back(wardentest::ConnectLoopback(port_));
    ASSERT_TRUE(WaitFor([&] { return listener_->ActiveReaders() == 10; }));
    // None of them waits out its receive time: the stop needs no time of the clock.
    EXPECT_TRUE(hdtest::ReturnsWithoutTheClock([&] { StopListener(); }));
    EXPECT_TRUE(Queue().Empty());
    for (int fd : idle)
        ::close(fd);
}

TEST_F(VodizListenerTest, IdleCrowdsAndRandomLinesLeaveGoodMessagesHandled)
{
    // A silent peer holds its reader the receive time; that time stays two
    // real seconds, so a good sender that a busy machine holds up between its
    // connect and its line is still read.
    hd::win32::SetTimeScale(hdtest::MaxTimeScale(warden::kVodizLineMs));
    StartListener();
    std::vector<int> idle;
    for (int i = 0; i < 200; ++i)
        idle.push_back(wardentest::ConnectLoopback(port_));
    EXPECT_TRUE(WaitFor([&] { return listener_->ActiveReaders() == warden::kVodizPerAddress; }));

    std::mt19937 random(26);
    std::vector<std::thread> senders;
    for (int t = 0; t < 4; ++t)
        senders.emplace_back([&, t] {
            std::mt19937 mine(static_cast<unsigned>(random() + t));
            for (int i = 0; i < 500; ++i) {
                std::string line(mine() % 1500, '\0');
                for (char& c : line)
                    c = static_cast<char>(mine() % 256);
                SendVodiz(port_, {line});
            }
        });
    for (auto& s : senders)
        s.join();
    for (int fd : idle)
        ::close(fd);
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(SendVodiz(port_, {"good ctl" + std::to_string(i) + " 00000000000\n"}));

    std::set<std::string> good;
    ASSERT_TRUE(WaitFor(
        [&] {
            while (EventRecord* e = Queue().Get(0)) {
                if (e->m_HostName == "good" && e->m_StatusString == "00000000000")
                    good.insert(e->m_SubsystemName);
                delete e;
            }
            return good.size() == 20;
        },
        std::chrono::seconds(60)))
        << good.size();
    hd::win32::SetTimeScale(1);
}

// Another user of the sender's own address holds as many silent
// connections as one address may have, opening another as soon as one is
// closed: every line of the sender is taken all the same, since a connection
// that holds no line gives way to a newcomer.
TEST_F(VodizListenerTest, SilentConnectionsOfTheSendersOwnAddressGiveWayToItsLines)
{
    StartListener();
    std::atomic<bool> done{false};
    std::atomic<int> held{0};
    std::thread holder([&] {
        std::vector<int> fds;
        while (!done) {
            while (fds.size() < warden::kVodizPerAddress) {
                const int fd = wardentest::ConnectLoopback(port_);
                if (fd < 0)
                    break;
                fds.push_back(fd);
            }
            held = static_cast<int>(fds.size());
            std::vector<pollfd> watch;
            for (const int fd : fds)
                watch.push_back({fd, POLLIN, 0});
            ::poll(watch.data(), watch.size(), 20);
            for (std::size_t i = watch.size(); i-- > 0;) {
                if (watch[i].revents == 0)
                    continue;
                ::close(fds[i]); // closed by the service: opened again above
                fds.erase(fds.begin() + static_cast<std::ptrdiff_t>(i));
            }
        }
        for (const int fd : fds)
            ::close(fd);
    });
    ASSERT_TRUE(WaitFor([&] { return held == static_cast<int>(warden::kVodizPerAddress); }));
    ASSERT_TRUE(WaitFor([&] { return listener_->ActiveReaders() == warden::kVodizPerAddress; }));
    int taken = 0;
    for (int i = 0; i < 40; ++i)
        taken += SendAndSee("agent ctl" + std::to_string(i) + " 00000001000\n") == 'o' ? 1 : 0;
    done = true;
    holder.join();
    EXPECT_EQ(taken, 40);
    std::set<std::string> handled;
    ASSERT_TRUE(WaitFor([&] {
        while (EventRecord* e = Queue().Get(0)) {
            if (e->m_HostName == "agent")
                handled.insert(e->m_SubsystemName);
            delete e;
        }
        return handled.size() == 40;
    })) << handled.size();
}

// A host the console adds while the service runs is known at the next look,
// although the console writes through the database's write-ahead log and the
// database file itself stays as it was.
TEST_F(VodizListenerTest, AHostTheConsoleAddsThroughItsWriteAheadLogIsKnownAtTheNextLook)
{
    const std::string database = hd::DataPath("qelm2.mdb").string();
    wardentest::MakeConsoleDatabase(database, {});
    warden::KnownHosts& hosts = warden::WardenKnownHosts();
    hosts.Reset();
    StartListener();
    ASSERT_TRUE(WaitFor([&] { return hosts.Readings() > 0; }));
    EXPECT_FALSE(hosts.IsKnown(0x7F000001));
    // The console's connection stays open, so nothing is written back to
    // the database file.
    sqlite3* console = nullptr;
    ASSERT_EQ(sqlite3_open(database.c_str(), &console), SQLITE_OK);
    std::unique_ptr<sqlite3, int (*)(sqlite3*)> closer(console, sqlite3_close);
    ASSERT_EQ(sqlite3_exec(console,
                           "PRAGMA wal_autocheckpoint=0; INSERT INTO [Host] ([IpAddress], [Alias], [FolderId]) "
                           "VALUES (2130706433, 'local', 1)",
                           nullptr, nullptr, nullptr),
              SQLITE_OK)
        << sqlite3_errmsg(console);
    EXPECT_TRUE(WaitFor([&] { return hosts.IsKnown(0x7F000001); }));
    ASSERT_EQ(SendAndSee("local ctl0 00000001000\n"), 'o');
    const auto event = Next();
    ASSERT_NE(event, nullptr);
    EXPECT_TRUE(event->m_KnownHost);
}

// A program that holds the console database holds up no line: each is
// answered at once, from the hosts known before, while the hosts are read
// again elsewhere.
TEST_F(VodizListenerTest, AHeldConsoleDatabaseHoldsUpNoLine)
{
    const std::string database = hd::DataPath("qelm2.mdb").string();
    wardentest::MakeConsoleDatabase(database, {{"Host", "IpAddress, Alias, FolderId", {LONG{0x7F000001}, "local", LONG{1}}}});
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open(database.c_str(), &holder), SQLITE_OK);
    std::unique_ptr<sqlite3, int (*)(sqlite3*)> closer(holder, sqlite3_close);
    ASSERT_EQ(sqlite3_exec(holder, "PRAGMA journal_mode=DELETE", nullptr, nullptr, nullptr), SQLITE_OK);
    warden::KnownHosts& hosts = warden::WardenKnownHosts();
    hosts.Reset();
    StartListener();
    ASSERT_TRUE(WaitFor([&] { return hosts.IsKnown(0x7F000001); }));
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE; INSERT INTO [Host] ([IpAddress], [Alias], [FolderId]) VALUES "
                                   "(2130706434, 'other', 1)",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(SendAndSee("local ctl" + std::to_string(i) + " 00000001000\n"), 'o');
        const auto event = Next();
        ASSERT_NE(event, nullptr);
        EXPECT_TRUE(event->m_KnownHost) << "the hosts known before stand";
        if (i < 4)
            std::this_thread::sleep_for(std::chrono::milliseconds(warden::KnownHosts::kLookMs)); // each line finds a look due
    }
    ASSERT_EQ(sqlite3_exec(holder, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    EXPECT_TRUE(WaitFor([&] { return hosts.IsKnown(0x7F000002); }, std::chrono::seconds(120)));
}

// The room kept for a known agent's traps (kept in the journal, beside the
// known hosts' share of the queue) goes by the address a trap came from: a
// trap from elsewhere that writes the known agent's address into its agent
// address field takes none of it; the agent's own trap, whatever that field
// says, does.
TEST_F(VodizListenerTest, AKnownAgentsTrapRoomGoesByTheAddressItCameFrom)
{
    wardentest::MakeConsoleDatabase(hd::DataPath("qelm2.mdb").string(),
                                    {{"Host", "IpAddress, Alias, FolderId", {LONG{0x7F000001}, "local", LONG{1}}}});
    warden::WardenKnownHosts().Reset();
    ASSERT_TRUE(WaitFor([&] { return warden::WardenKnownHosts().IsKnown(0x7F000001); }));
    const std::uint16_t trapPort = hdtest::FreeLoopbackPort(SOCK_DGRAM);
    setenv("HELMDECK_SNMP_TRAP_PORT", std::to_string(trapPort).c_str(), 1);
    HANDLE snmpStop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE snmp = warden::StartSnmpTrapThread(snmpStop);
    ASSERT_NE(snmp, nullptr);
    ASSERT_TRUE(WaitFor([&] { return hdtest::PortListening(trapPort, SOCK_DGRAM); }));
    const auto send = [&](const char* from, std::uint32_t agent, const std::string& subsystem) {
        wardentest::TrapSender(trapPort, from).Send(wardentest::ArrayTrap(agent, subsystem));
    };
    send("127.0.0.9", 0x7F000001, "spoofed");
    send("127.0.0.1", 0x7F000009, "agent");
    std::map<std::string, std::unique_ptr<EventRecord>> events;
    ASSERT_TRUE(WaitFor([&] {
        while (EventRecord* e = Queue().Get(0))
            events[e->m_SubsystemName].reset(e);
        return events.size() == 2;
    })) << events.size();
    SetEvent(snmpStop);
    EXPECT_EQ(WaitForSingleObject(snmp, 60000), WAIT_OBJECT_0);
    CloseHandle(snmp);
    CloseHandle(snmpStop);
    warden::EndSnmpTrapThread();
    unsetenv("HELMDECK_SNMP_TRAP_PORT");
    ASSERT_EQ(events.count("spoofed"), 1u);
    ASSERT_EQ(events.count("agent"), 1u);
    EXPECT_FALSE(events["spoofed"]->m_KnownHost);
    EXPECT_EQ(events["spoofed"]->m_JournalId, 0u);
    EXPECT_EQ(events["spoofed"]->m_HostAddress, 0x7F000001u) << "the event names the host the trap names";
    EXPECT_TRUE(events["agent"]->m_KnownHost);
    EXPECT_NE(events["agent"]->m_JournalId, 0u);
}

// A line the journal cannot keep (its disk full, here a file size limit) is
// not acknowledged: the sender sees a reset, nothing is handled, and the same
// line sent again once there is room is kept and handled once.
TEST_F(VodizListenerTest, ALineTheJournalCannotKeepIsResetAndTakenWhenSentAgain)
{
    const std::filesystem::path& path = journal_;
    StartListener();
    const auto send = [&](const std::string& line) { return SendAndSee(line); };

    ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    const rlimit full{static_cast<rlim_t>(std::filesystem::file_size(path) + 8), limit.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &full), 0);
    ::testing::internal::CaptureStderr();
    const char first = send("alpha ctl0 00000001000\n");
    ::setrlimit(RLIMIT_FSIZE, &limit);
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(first, 'r');

    EXPECT_EQ(send("alpha ctl0 00000001000\n"), 'o');
    const auto event = Next();
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(event->m_SubsystemName, "ctl0");
    EXPECT_NE(event->m_JournalId, 0u);
    EXPECT_TRUE(Queue().Empty()); // the first one never came
    StopListener();
    // The journal holds the one that was taken, besides the listener's probe.
    EXPECT_EQ(warden::WardenJournal().OpenEvents(), 2u);
    warden::WardenJournal().Close();
}

// A journal that could not be written when it was opened (no free inodes,
// here a folder where its new file goes) keeps nothing: every line is reset
// and none is handled, until a line that comes once it can be written again
// finds it written by itself, and is taken.
TEST_F(VodizListenerTest, WithoutItsJournalEveryLineIsResetUntilTheJournalIsWrittenAgain)
{
    StartListener();
    std::filesystem::create_directory(journal_.string() + ".new");
    std::vector<std::unique_ptr<EventRecord>> unfinished;
    ASSERT_FALSE(warden::WardenJournal().Open(journal_, unfinished));
    ASSERT_EQ(unfinished.size(), 1u); // the listener's probe, still open
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(SendAndSee("alpha ctl0 00000001000\n"), 'r') << i;
    EXPECT_TRUE(Queue().Empty());

    std::filesystem::remove(journal_.string() + ".new");
    char answer = '?';
    ASSERT_TRUE(WaitFor([&] { return (answer = SendAndSee("alpha ctl0 00000001000\n")) != 'r'; }));
    EXPECT_EQ(answer, 'o');
    const auto event = Next();
    ASSERT_NE(event, nullptr);
    EXPECT_NE(event->m_JournalId, 0u);
    EXPECT_TRUE(Queue().Empty());
    // The new file holds the probe read back and the line taken.
    EXPECT_EQ(warden::WardenJournal().OpenEvents(), 2u);
}

TEST_F(VodizListenerTest, ABusyPortEndsTheListenerWithItsReport)
{
    // Another socket holds the port: no listener on a port of the system's choosing.
    const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port_);
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(holder, 5), 0);

    ::testing::internal::CaptureStderr();
    warden::VodizListener listener;
    HANDLE thread = listener.Start(stop_);
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0);
    CloseHandle(thread);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "Socket Bind Failed\nThe port number may already be in use.\n");
    const auto events = wardentest::EventsOf(warden::kServiceName);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().id, kEventIdError);
    EXPECT_EQ(events.back().strings.at(1), "Trap Listener failed to allocate vodiz port");
    ::close(holder);
}

TEST_F(VodizListenerTest, WithoutAServicesEntryItListensOn4998)
{
    // Where the fixed port is taken on this machine, in a network of the
    // test's own.
    if (!hdtest::TcpPortFree(warden::kVodizPort)) {
        std::string why = "the test's own network has it taken too";
        if (!hdtest::InOwnNetwork()) {
            const int status = hdtest::RunTestInOwnNetwork(why);
            if (status >= 0) {
                EXPECT_EQ(status, 0) << "the test in a network of its own failed (its output is above)";
                return;
            }
        }
        GTEST_SKIP() << "port 4998 is taken on this machine, and " << why;
    }
    wardentest::SetServices({{"vodiz", 0}});
    EXPECT_EQ(warden::VodizPort(), warden::kVodizPort);
    port_ = warden::kVodizPort;
    StartListener();
    ASSERT_TRUE(SendVodiz(port_, {"alpha ctl0 00000000000"}));
    const auto event = Next();
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(event->m_HostName, "alpha");
}

} // namespace

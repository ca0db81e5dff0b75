// The "vodiz" listener over real loopback sockets, in this process: what each
// connection becomes on the main queue, how cut, idle, endless and hostile
// connections are taken, and how the listener ends.
#include "eventwarden/EventJournal.h"
#include "eventwarden/EventRecord.h"
#include "eventwarden/EventWarden.h"
#include "eventwarden/VodizListener.h"
#include "platform/win32/Clock.h"
#include "platform/win32/Handle.h"
#include "platform/win32/Thread.h"
#include "support/WardenRig.h"
#include "testsupport/ClockSteps.h"
#include "testsupport/EventPeers.h"

#include "testsupport/OwnNetwork.h"
#include "testsupport/TestHome.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/resource.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>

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
    }
    void TearDown() override
    {
        StopListener();
        CloseHandle(stop_);
        while (!Queue().Empty())
            delete Queue().Get(0);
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

    // A message longer than 1023 bytes keeps its first 1023.
    ASSERT_TRUE(SendVodiz(port_, {std::string(3000, 'h')}));
    const auto longOne = Next();
    ASSERT_NE(longOne, nullptr);
    EXPECT_EQ(longOne->m_HostName, std::string(warden::kVodizMessageMax, 'h'));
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

// A line the journal cannot keep (its disk full, here a file size limit) is
// not acknowledged: the sender sees a reset, nothing is handled, and the same
// line sent again once there is room is kept and handled once.
TEST_F(VodizListenerTest, ALineTheJournalCannotKeepIsResetAndTakenWhenSentAgain)
{
    const std::filesystem::path path = hdtest::TestHome() / "vodiz-full.jnl";
    std::error_code ec;
    std::filesystem::remove(path, ec);
    std::vector<std::unique_ptr<EventRecord>> unfinished;
    ASSERT_TRUE(warden::WardenJournal().Open(path, unfinished));
    StartListener();
    // 'o' for an orderly close (taken), 'r' for a reset.
    const auto send = [&](const std::string& line) {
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
    };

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
    // The start itself fails, and says which port it could not have.
    EXPECT_EQ(listener.Start(stop_), nullptr);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "Socket Bind Failed: port " + std::to_string(port_) +
                       "/tcp (vodiz): Address already in use\nThe port number may already be in use.\n");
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

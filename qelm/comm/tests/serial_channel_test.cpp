// The serial channel and the agent's serial transport on pseudo-terminals:
// lines cut by silence and by length, closing during a pending read, the
// modem reset, and a text request answered over the line.
#include "qelm/comm/AgentConnection.h"
#include "qelm/comm/SerialChannel.h"
#include "platform/serial/tests/support/PtyLine.h"

#include "platform/serial/Serial.h"
#include "platform/win32/Clock.h"
#include "testsupport/ClockSteps.h"
#include "testsupport/Programs.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

using namespace qelm::comm;

namespace {

using Line = serialtest::PtyLine;

// The channel's reader under a clock that only the test moves: a pause of any
// real length is no silence of the line until the test steps the clock.
class SteppedReader {
public:
    // Before the channel opens: the reader's first pause is the first wait
    // begun after this (the count runs on over the process's clocks).
    explicit SteppedReader(CSerialChannel& channel) : channel_(channel), begun_(clock_.WaitsBegun()) {}

    // Steps the clock past the reader's first pause once it is in it; true once
    // it waits on its first read.
    bool PastTheFirstPause()
    {
        if (!clock_.WaitForWaitsBegun(begun_ + 1))
            return false;
        clock_.Advance(CSerialChannel::kLineSilenceMs);
        return WaitsFor(CSerialChannel::kLineSilenceMs);
    }
    // True once the reader waits `ms` of the clock.
    bool WaitsFor(DWORD ms)
    {
        return hdtest::WaitFor([&] { return clock_.Sleepers() == 1 && clock_.NextDeadline() == clock_.Now() + ms; });
    }

    // Sends `text` a byte at a time, each once the reader waits for it, so
    // that every byte is in the reader's line before the next one comes and
    // the reader then waits on its next read; the clock stands still.
    bool Feed(serialtest::PtyLine& line, const std::string& text)
    {
        for (char c : text) {
            const std::uint64_t begun = clock_.WaitsBegun();
            line.Send(std::string(1, c));
            if (!clock_.WaitForWaitsBegun(begun + 1, std::chrono::seconds(20)))
                return false;
        }
        return WaitsFor(CSerialChannel::kLineSilenceMs);
    }
    void Step(DWORD ms) { clock_.Advance(ms); }

    // Closes the channel on a thread of its own: true when it returned while
    // the clock stood still. After the hang limit the clock is let go.
    bool ClosesWithoutTheClock()
    {
        std::atomic<bool> done{false};
        std::thread closer([&] {
            channel_.Close();
            done = true;
        });
        const bool returned = hdtest::WaitFor([&] { return done.load(); }, std::chrono::seconds(60));
        while (!done) {
            clock_.Advance(60000);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        closer.join();
        return returned;
    }

private:
    hd::win32::ManualClock clock_;
    CSerialChannel& channel_;
    std::uint64_t begun_;
};

TEST(SerialChannel, RepliesCloseTogetherMakeOneLine)
{
    Line line(2);
    CSerialChannel channel;
    channel.SetPortParameters("COM2", 19200, 7, 2, 2);
    {
        // The line's silence is the clock's: however long the machine takes
        // between two pieces, the line is cut only when the test steps the
        // clock past the silence.
        SteppedReader reader(channel);
        ASSERT_EQ(channel.Open(), 0u);
        EXPECT_EQ(channel.Open(), 0u); // open already
        ASSERT_TRUE(reader.PastTheFirstPause());
        ASSERT_TRUE(reader.Feed(line, "OK"));
        // A pause a millisecond short of the silence that cuts a line.
        reader.Step(CSerialChannel::kLineSilenceMs - 1);
        EXPECT_FALSE(channel.NextLine(0)) << "cut before the silence";
        ASSERT_TRUE(reader.Feed(line, " READY"));
        reader.Step(CSerialChannel::kLineSilenceMs);
        EXPECT_EQ(channel.NextLine(5).value_or("none"), "OK READY");
        ASSERT_TRUE(reader.Feed(line, "second"));
        reader.Step(CSerialChannel::kLineSilenceMs);
        EXPECT_EQ(channel.NextLine(5).value_or("none"), "second");
        EXPECT_FALSE(channel.NextLine(0));
        EXPECT_EQ(channel.Write("ATZ\r"), 0u);
        EXPECT_EQ(line.Read(), "ATZ\r");
        EXPECT_TRUE(reader.ClosesWithoutTheClock());
    }
}

TEST(SerialChannel, LongInputIsQueuedInPieces)
{
    Line line(3);
    CSerialChannel channel;
    channel.SetPortParameters("COM3", 9600, 8, 0, 0);
    ASSERT_EQ(channel.Open(), 0u);
    const std::string text(25000, 'k');
    for (std::size_t at = 0; at < text.size(); at += 1000)
        line.Send(text.substr(at, 1000));
    std::string all;
    std::vector<std::size_t> sizes;
    while (auto piece = channel.NextLine(5)) {
        sizes.push_back(piece->size());
        all += *piece;
        if (all.size() >= text.size())
            break;
    }
    EXPECT_EQ(all, text);
    for (std::size_t size : sizes)
        EXPECT_LE(size, CSerialChannel::kMaxLine);
    channel.Close();
}

TEST(SerialChannel, CloseDuringAPendingReadReturnsWithinOneWait)
{
    Line line(8);
    CSerialChannel channel;
    channel.SetPortParameters("COM8", 9600, 8, 0, 0);
    {
        SteppedReader reader(channel);
        ASSERT_EQ(channel.Open(), 0u);
        ASSERT_TRUE(reader.PastTheFirstPause()); // the reader waits on a pending read
        // The stop wakes the reader's wait: no time of the clock passes.
        EXPECT_TRUE(reader.ClosesWithoutTheClock());
    }
    EXPECT_FALSE(channel.IsOpen());

    CSerialChannel missing;
    missing.SetPortParameters("COM9", 9600, 8, 0, 0);
    EXPECT_EQ(missing.Open(), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(missing.IsOpen());
    EXPECT_EQ(missing.ResetModem(), ERROR_INVALID_HANDLE);
}

TEST(SerialChannel, ThePauseAfterAnErrorEndsWithClose)
{
    Line line(13);
    CSerialChannel channel;
    channel.SetPortParameters("COM13", 9600, 8, 0, 0);
    ASSERT_EQ(channel.Open(), 0u);
    // Settles, not conditions: the reader is meant to be past its first pause,
    // then in the pause after a failed read, but whichever of its waits it is
    // in when the close comes, the stop ends that wait and no clock time passes.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    line.Hangup(); // reads fail from here on; the reader pauses 5 s between tries
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(hdtest::ReturnsWithoutTheClock([&] { channel.Close(); })) << "the 5 s pause was waited out";
}

TEST(SerialChannel, ResetModemDropsDtrForASecond)
{
    Line line(10);
    CSerialChannel channel;
    channel.SetPortParameters("COM10", 9600, 8, 0, 0);
    ASSERT_EQ(channel.OpenWithFlowControl(0x02), 0u);
    hd::win32::ManualClock clock;
    std::atomic<bool> done{false};
    std::thread reset([&] {
        EXPECT_EQ(channel.ResetModem(), 0u);
        done = true;
    });
    ASSERT_TRUE(clock.WaitForSleepers(2)); // the reader's wait and the reset's pause
    clock.Advance(999);
    std::this_thread::sleep_for(std::chrono::milliseconds(30)); // nothing may end meanwhile, however long it takes
    EXPECT_FALSE(done);
    clock.Advance(1);
    reset.join();
    channel.Close();
}

TEST(SerialChannel, AgentRequestsOverTheLine)
{
    Line line(11);
    CAgentConnection connection(AgentTransport::Serial);
    EXPECT_EQ(connection.OpenAgentConnection("host", "client"), -10);
    ASSERT_EQ(connection.OpenSerialConnection("COM11", 9600, 8, 0, 0, 1), 1);
    std::thread agent([&] {
        if (line.Read().find("100||") != std::string::npos) {
            line.Send("Helmdeck Text ");
            // A reply in two pieces; the pause is a tenth of the second the
            // request waits for a further piece.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            line.Send("Agent, Version 2.2<EoM>");
        }
    });
    EXPECT_EQ(connection.Receive("100||"), "Helmdeck Text Agent, Version 2.2<EoM>");
    agent.join();
    connection.Close();

    CAgentConnection missing(AgentTransport::Serial);
    EXPECT_EQ(missing.OpenSerialConnection("COM12", 9600, 8, 0, 0, 1), -1);
    std::string text;
    EXPECT_EQ(missing.GetLastError(text), static_cast<int>(ERROR_FILE_NOT_FOUND));
}

} // namespace

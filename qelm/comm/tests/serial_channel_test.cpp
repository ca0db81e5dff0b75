// The serial channel and the agent's serial transport on pseudo-terminals:
// lines cut by silence and by length, closing during a pending read, the
// modem reset, and a text request answered over the line.
#include "qelm/comm/AgentConnection.h"
#include "qelm/comm/SerialChannel.h"
#include "platform/serial/tests/support/PtyLine.h"

#include "platform/serial/Serial.h"
#include "platform/win32/Clock.h"
#include "testsupport/ClockSteps.h"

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

TEST(SerialChannel, RepliesCloseTogetherMakeOneLine)
{
    Line line(2);
    CSerialChannel channel;
    channel.SetPortParameters("COM2", 19200, 7, 2, 2);
    ASSERT_EQ(channel.Open(), 0u);
    EXPECT_EQ(channel.Open(), 0u); // open already
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    line.Send("OK");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    line.Send(" READY");
    EXPECT_EQ(channel.NextLine(5).value_or("none"), "OK READY");
    line.Send("second");
    EXPECT_EQ(channel.NextLine(5).value_or("none"), "second");
    EXPECT_FALSE(channel.NextLine(0));
    EXPECT_EQ(channel.Write("ATZ\r"), 0u);
    EXPECT_EQ(line.Read(), "ATZ\r");
    channel.Close();
}

TEST(SerialChannel, LongInputIsQueuedInPieces)
{
    Line line(3);
    CSerialChannel channel;
    channel.SetPortParameters("COM3", 9600, 8, 0, 0);
    ASSERT_EQ(channel.Open(), 0u);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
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
    ASSERT_EQ(channel.Open(), 0u);
    std::this_thread::sleep_for(std::chrono::milliseconds(400)); // the reader waits on a pending read
    // The stop wakes the reader's wait: no time of the clock passes.
    EXPECT_TRUE(hdtest::ReturnsWithoutTheClock([&] { channel.Close(); }));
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
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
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

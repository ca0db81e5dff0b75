// The SCSI channel against a scripted target on a port of this process:
// retries, firmware chunks, diagnostic-page requests and their replies with
// every length the target may get wrong; and against the controller emulator.
#include "qelm/comm/AgentConnection.h"
#include "qelm/comm/ScsiChannel.h"

#include "platform/scsi/HostDisk.h"
#include "platform/scsi/PassThrough.h"
#include "platform/scsi/ScsiPort.h"
#include "platform/win32/Clock.h"
#include "sim/zq410/Zq410Emulator.h"
#include "sim/zq410/Zq410Presets.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

using namespace qelm::comm;

namespace {

// One command as the target saw it.
struct Seen {
    // Holds all 16 bytes of the request's command field, so bytes the command does not use are
    // kept too.
    std::array<std::uint8_t, 16> cdb{};
    std::vector<std::uint8_t> data; // data out
    std::uint8_t path = 0, target = 0, lun = 0;
};

// Answers each command with a function of the test: its status, and the data
// (for data in) it writes.
class ScriptedTarget : public hd::scsi::MiniportTarget {
public:
    using Answer = std::function<std::uint8_t(const Seen& seen, std::vector<std::uint8_t>& dataIn)>;
    explicit ScriptedTarget(Answer answer) : answer_(std::move(answer)) {}

    // The request is read from the out buffer and the reply is written over it; the input pointer
    // and size play no part. The data and sense offsets count from the start of that buffer.
    BOOL IoControl(DWORD code, const void*, DWORD, void* out, DWORD outSize, DWORD* returned,
                   DWORD* lastError) override
    {
        if (code != IOCTL_SCSI_PASS_THROUGH || outSize < sizeof(SCSI_PASS_THROUGH)) {
            *lastError = ERROR_INVALID_FUNCTION;
            return FALSE;
        }
        auto* bytes = static_cast<std::uint8_t*>(out);
        // A copy, because the reply changes the transfer length in the buffer while the length
        // first asked for is still needed to bound the data.
        SCSI_PASS_THROUGH request;
        std::memcpy(&request, out, sizeof request);
        Seen seen;
        std::memcpy(seen.cdb.data(), request.Cdb, 16);
        seen.path = request.PathId;
        seen.target = request.TargetId;
        seen.lun = request.Lun;
        if (request.DataIn != SCSI_IOCTL_DATA_IN)
            seen.data.assign(bytes + request.DataBufferOffset,
                             bytes + request.DataBufferOffset + request.DataTransferLength);
        std::vector<std::uint8_t> dataIn;
        // Called before the lock is taken, so an answer may call Commands() without deadlock; it
        // would not find the current command there yet.
        const std::uint8_t status = answer_(seen, dataIn);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            seen_.push_back(seen);
        }
        auto* header = static_cast<SCSI_PASS_THROUGH*>(out);
        header->ScsiStatus = status;
        if (request.DataIn == SCSI_IOCTL_DATA_IN) {
            // The answer is cut to the space the request offers, and a shorter one lowers the
            // reported length. The channel can thus tell how many bytes really came.
            const auto n = std::min<std::size_t>(dataIn.size(), request.DataTransferLength);
            if (n)
                std::memcpy(bytes + request.DataBufferOffset, dataIn.data(), n);
            header->DataTransferLength = static_cast<ULONG>(n);
        }
        if (status != 0 && request.SenseInfoLength >= 3)
            bytes[request.SenseInfoOffset + 2] = 0x06; // sense key: unit attention
        *returned = outSize;
        // The call succeeds even when the SCSI status is not zero: the failure travels in
        // ScsiStatus, which is what drives the channel's retries.
        return TRUE;
    }

    // Returns a copy, so a test's list stays as it was while later commands are recorded.
    std::vector<Seen> Commands()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return seen_;
    }

private:
    Answer answer_;
    std::mutex mutex_;
    std::vector<Seen> seen_;
};

// The tests open it by name as "scsi7:", so the two must change together.
constexpr int kPort = 7;

class ScsiChannel : public ::testing::Test {
protected:
    // The registration lives outside the fixture and would otherwise still be there for the next
    // test.
    void TearDown() override { hd::scsi::UnregisterPort(kPort); }

    // The test keeps the returned pointer to look at the commands afterwards. A second call within
    // a test puts a new target on the same port.
    std::shared_ptr<ScriptedTarget> Register(ScriptedTarget::Answer answer)
    {
        auto target = std::make_shared<ScriptedTarget>(std::move(answer));
        hd::scsi::RegisterPort(kPort, target);
        return target;
    }
};

// A diagnostic reply block: page 0x80, `length` in bytes 2-3, byte 4 last or not, delay, text.
std::vector<std::uint8_t> Block(const std::string& text, bool last, std::uint8_t delay = 0, int length = -1)
{
    std::vector<std::uint8_t> block(6 + text.size());
    block[0] = 0x80;
    // The length counts the text and the two bytes before it, 4 and 5: "abc" gives 5. It is stored
    // high byte first, so 256 characters give 258, stored as 1 and 2. A length of zero or more is
    // written as it stands, which lets a test send a wrong one.
    const int l = length < 0 ? static_cast<int>(text.size()) + 2 : length;
    block[2] = static_cast<std::uint8_t>(l >> 8);
    block[3] = static_cast<std::uint8_t>(l);
    block[4] = last ? 2 : 1;
    block[5] = delay;
    std::memcpy(block.data() + 6, text.data(), text.size());
    return block;
}

TEST_F(ScsiChannel, OpensByNameAndLearnsTheAddress)
{
    Register([](const Seen&, std::vector<std::uint8_t>&) { return 0; });
    CScsiChannel channel;
    // Only port 7 is registered, so this name finds nothing and the channel stays closed for the
    // next call.
    EXPECT_EQ(channel.Open("scsi9:"), -1);
    EXPECT_EQ(channel.GetErrorText(), "SCSI Open Error:");
    EXPECT_EQ(channel.GetErrorCode(), static_cast<int>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(channel.ExecuteCommand(), -1);
    EXPECT_EQ(channel.GetErrorText(), "Invalid file handle");

    ASSERT_EQ(channel.Open("scsi7:"), 0);
    EXPECT_EQ(channel.GetPort(), 7u);
    EXPECT_EQ(channel.GetTarget(), 0u);
    EXPECT_EQ(channel.GetLun(), 0u);
    EXPECT_EQ(channel.Close(), 0);
    EXPECT_FALSE(channel.IsOpen());
}

TEST_F(ScsiChannel, RetriesANonZeroStatusNineTimesInAll)
{
    auto target = Register([](const Seen&, std::vector<std::uint8_t>&) { return SCSISTAT_CHECK_CONDITION; });
    CScsiChannel channel;
    ASSERT_EQ(channel.Open("scsi7:"), 0);
    std::string text;
    // Nine commands are the first try and eight more. The error code stays 0 because each device
    // call itself succeeded and only the status was bad.
    EXPECT_EQ(channel.Inquiry(text), -3);
    EXPECT_EQ(channel.GetErrorText(), "DeviceIOControl Error: Retries exhausted");
    EXPECT_EQ(channel.GetErrorCode(), 0);
    EXPECT_EQ(target->Commands().size(), 9u);
    EXPECT_EQ(channel.GetSense()[2], 0x06); // the last sense bytes are kept

    int calls = 0;
    // Calls 1 to 3 return status 2 and the fourth returns 0, so the channel must stop after four
    // commands and forget the earlier failures.
    auto second = Register([&](const Seen&, std::vector<std::uint8_t>&) { return ++calls < 4 ? 2 : 0; });
    ASSERT_EQ(channel.Open("scsi7:"), 0);
    EXPECT_EQ(channel.Inquiry(text), 0);
    EXPECT_EQ(second->Commands().size(), 4u);
}

TEST_F(ScsiChannel, InquiryAndModePageTakeOnlyWhatArrived)
{
    // Captured by reference, so each case below changes the target's answer without registering it
    // again.
    std::vector<std::uint8_t> mode;
    Register([&](const Seen& seen, std::vector<std::uint8_t>& in) {
        if (seen.cdb[0] == SCSIOP_INQUIRY) {
            // The identification text starts at byte 8 of inquiry data, after these zeros.
            in.assign(8, 0);
            const std::string id = "TAVIMOR ZQ410";
            in.insert(in.end(), id.begin(), id.end());
        } else {
            in = mode;
        }
        return 0;
    });
    CScsiChannel channel;
    ASSERT_EQ(channel.Open("scsi7:"), 0);
    std::string text;
    EXPECT_EQ(channel.Inquiry(text), 0);
    EXPECT_EQ(text, "TAVIMOR ZQ410");

    struct Case {
        std::vector<std::uint8_t> answer;
        std::vector<std::uint8_t> page;
    };
    // Byte 0 counts the bytes after itself and byte 3 the block descriptors between the four-byte
    // header and the page. In the first row, 7 means 8 bytes in all, and the page starts at 4. In
    // the third, 200 would put the page at 204, past the end. The last is shorter than the header.
    const Case cases[] = {
        {{7, 0, 0, 0, 0x08, 2, 0x04, 0x00}, {0x08, 2, 0x04, 0x00}},
        // The page says 0x12 bytes, but three came.
        {{6, 0, 0, 0, 0x08, 0x12, 0x04}, {0x08, 0x12, 0x04}},
        // Block descriptors beyond what came.
        {{6, 0, 0, 200, 0x08, 0x12, 0x04}, {}},
        {{3, 0, 0}, {}},
    };
    for (const Case& c : cases) {
        mode = c.answer;
        std::vector<std::uint8_t> page;
        // A short or empty page is still a success; callers must look at its size.
        EXPECT_EQ(channel.ModePage(8, page), 0);
        EXPECT_EQ(page, c.page);
    }
}

TEST_F(ScsiChannel, FirmwareGoesInChunksThenAZeroLengthWrite)
{
    auto target = Register([](const Seen&, std::vector<std::uint8_t>&) { return 0; });
    CScsiChannel channel;
    ASSERT_EQ(channel.Open("scsi7:"), 0);
    // The process id keeps test programs running at the same time from sharing a file.
    const auto file = std::filesystem::temp_directory_path() / ("fw-" + std::to_string(::getpid()));
    auto write = [&](std::size_t size) {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        for (std::size_t i = 0; i < size; ++i)
            out.put(static_cast<char>(i * 7));
    };
    // Length and offset are 24-bit values, high byte first: 8192 is 0x002000, stored as 0, 0x20,
    // 0.
    auto lengthOf = [](const Seen& s) { return (s.cdb[6] << 16) | (s.cdb[7] << 8) | s.cdb[8]; };
    auto offsetOf = [](const Seen& s) { return (s.cdb[3] << 16) | (s.cdb[4] << 8) | s.cdb[5]; };

    write(8192);
    EXPECT_EQ(channel.DownloadFirmware(file.string(), 3), 0);
    auto seen = target->Commands();
    // A file of exactly one chunk gives that chunk and the closing zero-length write, with no
    // further data write between them.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].cdb[0], SCSIOP_WRITE_DATA_BUFFER);
    EXPECT_EQ(seen[0].cdb[1], 5);
    EXPECT_EQ(seen[0].cdb[2], 3);
    EXPECT_EQ(lengthOf(seen[0]), 8192);
    EXPECT_EQ(seen[0].data.size(), 8192u);
    // Byte 5 of the file is 5 * 7.
    EXPECT_EQ(seen[0].data[5], 35);
    EXPECT_EQ(lengthOf(seen[1]), 0);
    EXPECT_EQ(offsetOf(seen[1]), 0);

    write(8193);
    EXPECT_EQ(channel.DownloadFirmware(file.string(), 0), 0);
    seen = target->Commands();
    // The target's list keeps growing: two commands from the first download and three from this
    // one (8192 bytes, 1 byte, none). Index 3 is therefore the second chunk.
    ASSERT_EQ(seen.size(), 5u);
    EXPECT_EQ(offsetOf(seen[3]), 8192);
    EXPECT_EQ(lengthOf(seen[3]), 1);

    // Beyond the 24-bit offset: refused before anything is sent.
    std::filesystem::resize_file(file, (std::uintmax_t{1} << 24) + 1);
    EXPECT_EQ(channel.DownloadFirmware(file.string(), 0), -1);
    EXPECT_EQ(channel.GetErrorText(), "Firmware file too large");
    EXPECT_EQ(target->Commands().size(), 5u);
    std::filesystem::remove(file);
    EXPECT_EQ(channel.DownloadFirmware(file.string(), 0), -1);
}

TEST_F(ScsiChannel, RequestsTravelInDiagnosticPages)
{
    std::vector<std::vector<std::uint8_t>> replies;
    std::size_t next = 0;
    auto target = Register([&](const Seen& seen, std::vector<std::uint8_t>& in) {
        // Only receive commands use up a reply. When none is left, the target gives empty blocks
        // not marked as last, so a channel without a limit would ask forever.
        if (seen.cdb[0] == SCSIOP_RECEIVE_DIAGNOSTIC)
            in = next < replies.size() ? replies[next++] : Block("", false);
        return 0;
    });
    CScsiChannel channel;
    ASSERT_EQ(channel.Open("scsi7:"), 0);

    // A 600-byte reply comes in three blocks.
    const std::string long_(600, 'r');
    replies = {Block(long_.substr(0, 256), false), Block(long_.substr(256, 256), false),
               Block(long_.substr(512), true)};
    EXPECT_EQ(channel.SendRequest("102||"), long_);
    auto seen = target->Commands();
    // Each of the three blocks costs a send and a receive, so the even entries are the sends.
    ASSERT_EQ(seen.size(), 6u);
    EXPECT_EQ(seen[0].cdb[0], SCSIOP_SEND_DIAGNOSTIC);
    EXPECT_EQ(seen[0].cdb[1], 0x10);
    // Six header bytes and the five characters of the request; the length byte says 7, the text
    // and two header bytes. A follow-up carries no text, so its length is 2.
    ASSERT_EQ(seen[0].data.size(), 11u);
    EXPECT_EQ(std::string(seen[0].data.begin() + 6, seen[0].data.end()), "102||");
    EXPECT_EQ(seen[0].data[3], 7);
    EXPECT_EQ(seen[0].data[4], 2);
    EXPECT_EQ(seen[2].data[4], 1); // a follow-up
    EXPECT_EQ(seen[2].data[3], 2);

    // A length beyond the block is clamped to what it holds.
    next = 0;
    replies = {Block("abc", true, 0, 5000)};
    EXPECT_EQ(channel.SendRequest("100||"), "abc");

    // A reply that never ends stops after 64 blocks.
    next = 0;
    replies.clear();
    EXPECT_EQ(channel.SendRequest("100||"), "");
    EXPECT_EQ(channel.GetErrorText(), "SCSI reply did not end");

    // Replies are cut at 10000 bytes.
    next = 0;
    // These 60 blocks hold 15360 bytes, well over the cut, and with the last one make 61, below
    // the limit of 64 blocks. The reply is thus cut by size and not by the block count.
    replies.assign(60, Block(std::string(256, 'x'), false));
    replies.push_back(Block("end", true));
    EXPECT_EQ(channel.SendRequest("100||").size(), 10000u);

    // A request over 260 bytes is refused and nothing is sent.
    const auto before = target->Commands().size();
    EXPECT_EQ(channel.SendRequest(std::string(261, 'q')), "");
    EXPECT_EQ(channel.GetErrorText(), "SCSI request too long");
    EXPECT_EQ(target->Commands().size(), before);
}

TEST_F(ScsiChannel, AReplysDelayIsWaitedOnTheClock)
{
    Register([](const Seen& seen, std::vector<std::uint8_t>& in) {
        if (seen.cdb[0] == SCSIOP_RECEIVE_DIAGNOSTIC)
            in = Block("late", true, 5);
        return 0;
    });
    CScsiChannel channel;
    ASSERT_EQ(channel.Open("scsi7:"), 0);
    // Created before the request starts, so that the channel's wait runs on this clock and not in
    // real time.
    hd::win32::ManualClock clock;
    std::atomic<bool> done{false};
    std::string reply;
    std::thread asker([&] {
        reply = channel.SendRequest("100||");
        done = true;
    });
    // The clock may move only once the request is asleep. Moved earlier, the wait would count from
    // the later time and the join below would hang.
    ASSERT_TRUE(clock.WaitForSleepers(1));
    clock.Advance(499);
    // Gives a reply that came too early real time to show itself. The delay byte counts tenths of
    // a second, so 5 means 500 ms and 499 must not be enough.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(done);
    clock.Advance(1);
    asker.join();
    EXPECT_EQ(reply, "late");
}

TEST_F(ScsiChannel, TheEmulatorAnswersOnItsSystemDrives)
{
    std::shared_ptr<hd::zq410::Emulator> emulator = hd::zq410::MakeEmulator("default", "");
    hd::scsi::RegisterPort(kPort, emulator);
    // The responder returns plain text; the <EoM> expected below is added on the way back.
    emulator->SetDiagnosticResponder([](const std::string& request) { return "echo " + request; });
    CScsiChannel channel;
    ASSERT_EQ(channel.Open("scsi7:"), 0);
    std::string text;
    EXPECT_EQ(channel.Inquiry(text), 0);
    EXPECT_EQ(text.substr(0, 20), "TAVIMOR ZQ410 DRIVE ");
    std::vector<std::uint8_t> page;
    EXPECT_EQ(channel.ModePage(8, page), 0);
    // Stops the test here if the page is too short to index.
    ASSERT_GE(page.size(), 2u);
    EXPECT_EQ(page[0], 0x08);

    CAgentConnection connection(AgentTransport::Scsi);
    ASSERT_EQ(connection.OpenScsiConnection("scsi7:"), 1);
    // 255 bytes in all, within the 260 a request may have; the 300 below are refused, and the
    // connection passes on the channel's own error text.
    const std::string request = "103|" + std::string(250, 's') + "|";
    EXPECT_EQ(connection.Receive(request), "echo " + request + "<EoM>");
    EXPECT_EQ(connection.Receive(std::string(300, 'x')), "");
    std::string error;
    connection.GetLastError(error);
    EXPECT_EQ(error, "SCSI request too long");

    // A system drive as the host's disk: its commands reach it on the port.
    hd::scsi::HostDisk disk;
    disk.port = kPort;
    // OpenDrive must take this address from the host disk; the name "scsi7:" used above leads to
    // target 0.
    disk.targetId = 1;
    const int drive = hd::scsi::AddHostDisk(disk);
    CScsiChannel byDrive;
    ASSERT_EQ(byDrive.OpenDrive(drive), 0);
    EXPECT_EQ(byDrive.GetTarget(), 1u);
    EXPECT_EQ(byDrive.Inquiry(text), 0);
    EXPECT_EQ(text.substr(0, 21), "TAVIMOR ZQ410 DRIVE 1");
    // TearDown removes only the port, so the disk has to be cleared here.
    hd::scsi::ClearHostDisks();

    const auto file = std::filesystem::temp_directory_path() / ("image-" + std::to_string(::getpid()));
    {
        std::ofstream out(file, std::ios::binary);
        // 20000 bytes need three chunks (8192, 8192 and 3616), so the emulator must join them at
        // their offsets. The bytes repeat every 256, and the last one is 31.
        for (int i = 0; i < 20000; ++i)
            out.put(static_cast<char>(i));
    }
    EXPECT_EQ(channel.DownloadFirmware(file.string(), 0), 0);
    const auto image = emulator->FirmwareImage();
    ASSERT_EQ(image.size(), 20000u);
    EXPECT_EQ(image[19999], static_cast<std::uint8_t>(19999 % 256));
    std::filesystem::remove(file);
}

} // namespace

// Event-log records that cannot be written (a full disk) are not dropped
// without a word: the first failure of each burst is told on standard error
// and in the service's status, and the first good write ends the burst.
#include "eventwarden/EventProcedures.h"
#include "eventwarden/EventWarden.h"
#include "platform/eventlog/EventLog.h"
#include "testsupport/EventPeers.h"
#include "testsupport/TestHome.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

TEST(EventLogFailure, EachBurstOfFailedWritesIsToldOnceOnStandardErrorAndInTheStatus)
{
    hdtest::NotifySocket manager; // the service manager's end of NOTIFY_SOCKET
    ASSERT_TRUE(manager.ok());
    const fs::path log = hd::eventlog::EventLogPath();
    fs::create_directories(log.parent_path());
    EventRecord event(EventRecord::kStatusEvent);
    event.m_HostName = "alpha";
    event.m_SubsystemName = "ctl0";
    event.m_StatusString = "20000002000"; // two records per event

    const auto fill = [&](bool full) {
        std::error_code ec;
        fs::remove(log, ec);
        if (full)
            fs::create_symlink("/dev/full", log);
    };
    const auto writeAll = [&](int events) {
        int written = 0;
        for (int i = 0; i < events; ++i)
            written += warden::WriteEventLogEntries(event) ? 1 : 0;
        return written;
    };

    fill(true);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(writeAll(5), 0);
    EXPECT_TRUE(warden::EventLogFailing());
    fill(false);
    EXPECT_EQ(writeAll(2), 2);
    EXPECT_FALSE(warden::EventLogFailing());
    fill(true);
    EXPECT_EQ(writeAll(3), 0);
    const std::string err = ::testing::internal::GetCapturedStderr();
    fill(false);
    writeAll(1);

    const std::string failed = "EventWardenSvc: event log records cannot be written: "
                               "There is not enough space on the disk. (0x70)\n";
    EXPECT_EQ(err, failed + "EventWardenSvc: event log records are written again\n" + failed);
    const std::vector<std::string> status = manager.Pending();
    ASSERT_EQ(status.size(), 4u);
    EXPECT_EQ(status[0], "STATUS=Event log records cannot be written: There is not enough space on the disk.");
    EXPECT_EQ(status[1], "STATUS=Running");
    EXPECT_EQ(status[2], status[0]);
    EXPECT_EQ(status[3], "STATUS=Running");
    // The log made after the last burst holds the last event's records.
    EXPECT_EQ(hd::eventlog::ReadEventLog().size(), 2u);
}

} // namespace

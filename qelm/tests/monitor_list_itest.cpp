/*
 * Checks that the writer of the monitor list waits for a named mutex held by another process. A
 * child program takes the mutex and keeps it until a line reaches its input, which is a named pipe
 * whose writing end the test holds. Meanwhile a second thread calls the writer; the test first
 * sees no list, then lets the holder go and expects the finished one.
 */
#include "qelm/MonitorList.h"
#include "qelm/db/ConsoleDb.h"

#include "platform/dataroot/DataRoot.h"

#include "Programs.h"
#include "TestHome.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

using hdtest::ReadFile;

template <class F>
bool WaitFor(F done, std::chrono::seconds ceiling = 30s)
{
    const auto end = std::chrono::steady_clock::now() + ceiling;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

} // namespace

TEST(MonitorListProcesses, AnotherProcessHoldingTheMutexDelaysTheWriter)
{
    // A database and a list of its own, not a test's before.
    const std::string db = hd::DataPath("qelm2.mdb").string();
    for (const char* name : {"qelm2.mdb", "monitor.lis", "monitor.old", "monitor.lis.new"}) {
        std::error_code ec;
        std::filesystem::remove(hd::DataPath(name), ec);
    }
    qelm::db::CreateConsoleDatabase(db);
    const qelm::AppletTypeList types(std::vector<std::unique_ptr<qelm::AppletType>>{});

    // The holder keeps the mutex until a line comes through the pipe.
    const auto fifo = hdtest::TestHome() / "release";
    const auto said = hdtest::TestHome() / "holder.out";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::thread holder([&] {
        hdtest::RunCommand(std::string(NAMED_PROBE_PROGRAM) + " mutex " + qelm::kMonitorListMutex + " < " +
                           hdtest::ShellQuote(fifo.string()) + " > " + hdtest::ShellQuote(said.string()));
    });
    // Opening a named pipe for writing blocks until some process opens it for reading, so this
    // returns only when the holder's command has its input.
    const int release = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(release, 0);
    // The writer may start only after the holder reports the mutex as owned; otherwise it could
    // win the race and write at once.
    ASSERT_TRUE(WaitFor([&] { return ReadFile(said).find("owned") != std::string::npos; })) << ReadFile(said);

    std::atomic<bool> written{false};
    std::thread writer([&] {
        qelm::WriteMonitorList(db, types);
        written = true;
    });
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(written) << "the list was written while another process held the mutex";
    EXPECT_FALSE(std::filesystem::exists(hd::DataPath("monitor.lis")));

    ASSERT_EQ(::write(release, "go\n", 3), 3);
    ::close(release);
    EXPECT_TRUE(WaitFor([&] { return written.load(); }));
    writer.join();
    holder.join();
    // The type list and the new database are both empty, so only the version line is expected.
    EXPECT_EQ(ReadFile(hd::DataPath("monitor.lis")), "V2.2\n");
    std::filesystem::remove(fifo);
    std::filesystem::remove(said);
}

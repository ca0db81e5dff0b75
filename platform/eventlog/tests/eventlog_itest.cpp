#include "platform/eventlog/EventLog.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace {

int Report(const std::string& who, int count)
{
    HANDLE h = RegisterEventSourceA(nullptr, who.c_str());
    if (!h)
        return count;
    int faults = 0;
    // Long strings make each record far larger than one pipe buffer.
    const std::string filler(9000, 'f');
    for (int i = 0; i < count; ++i) {
        const std::string n = std::to_string(i);
        const char* strings[] = {n.c_str(), filler.c_str()};
        if (!ReportEventA(h, EVENTLOG_INFORMATION_TYPE, 0, 0x60000100, nullptr, 2, 0, strings, nullptr))
            ++faults;
    }
    DeregisterEventSource(h);
    return faults;
}

} // namespace

TEST(EventLogWriters, ProcessesAndThreadsWriteWholeRecords)
{
    constexpr int kCount = 150;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        _exit(Report("child", kCount) == 0 ? 0 : 1);
    int threadFaults = 0;
    std::thread t([&] { threadFaults = Report("thread", kCount); });
    const int parentFaults = Report("parent", kCount);
    t.join();
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(parentFaults, 0);
    EXPECT_EQ(threadFaults, 0);

    const auto records = hd::eventlog::ReadEventLog();
    ASSERT_EQ(records.size(), 3u * kCount);
    std::set<std::string> seen;
    for (const auto& r : records) {
        ASSERT_EQ(r.strings.size(), 2u);
        EXPECT_EQ(r.strings[1].size(), 9000u);
        seen.insert(r.source + ":" + r.strings[0]);
    }
    EXPECT_EQ(seen.size(), 3u * kCount);
}

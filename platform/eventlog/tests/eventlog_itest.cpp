#include "platform/eventlog/EventLog.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <cstdlib>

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

// Writers of several processes and threads at once keep the log's bound: the
// log and its older file each stay within it, every record in them is whole,
// the newest are in the log, and a reader reads both, oldest first.
TEST(EventLogWriters, TheLogKeepsItsBoundWithSeveralWritersAtOnce)
{
    constexpr int kBound = 40000;
    setenv("HELMDECK_EVENTLOG_MAX", std::to_string(kBound).c_str(), 1);
    std::filesystem::remove(hd::eventlog::EventLogPath());
    std::filesystem::remove(hd::eventlog::EventLogPath() + ".old");
    auto write = [](const std::string& who) {
        HANDLE h = RegisterEventSourceA(nullptr, who.c_str());
        int faults = h ? 0 : 1;
        const std::string filler(200, 'f');
        for (int i = 0; h && i < 300; ++i) {
            const std::string n = std::to_string(i);
            const char* strings[] = {n.c_str(), filler.c_str()};
            if (!ReportEventA(h, EVENTLOG_INFORMATION_TYPE, 0, 0x60000100, nullptr, 2, 0, strings, nullptr))
                ++faults;
        }
        if (h)
            DeregisterEventSource(h);
        return faults;
    };
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        _exit(write("child") == 0 ? 0 : 1);
    int threadFaults = 0;
    std::thread t([&] { threadFaults = write("thread"); });
    EXPECT_EQ(write("parent"), 0);
    t.join();
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(threadFaults, 0);
    // One writer can end long before another on a busy machine, and then the
    // others' later records rightly push all of its own out: the record
    // written after every writer ended is the one that must be last.
    {
        HANDLE h = RegisterEventSourceA(nullptr, "final");
        const char* strings[] = {"300", "last"};
        EXPECT_TRUE(h && ReportEventA(h, EVENTLOG_INFORMATION_TYPE, 0, 0x60000100, nullptr, 2, 0, strings, nullptr));
        if (h)
            DeregisterEventSource(h);
    }
    unsetenv("HELMDECK_EVENTLOG_MAX");

    const std::string log = hd::eventlog::EventLogPath();
    EXPECT_LE(std::filesystem::file_size(log), static_cast<std::uintmax_t>(kBound));
    EXPECT_LE(std::filesystem::file_size(log + ".old"), static_cast<std::uintmax_t>(kBound));
    std::size_t lines = 0;
    for (const std::string& path : {log, log + ".old"}) {
        std::ifstream in(path);
        for (std::string line; std::getline(in, line);) {
            hd::eventlog::EventRecord r;
            EXPECT_TRUE(hd::eventlog::ParseRecordLine(line, r)) << line.substr(0, 80);
            ++lines;
        }
    }
    const auto records = hd::eventlog::ReadEventLog();
    EXPECT_EQ(records.size(), lines);
    EXPECT_LT(records.size(), 900u) << "the oldest records went";
    // Each writer's records come in the order written, its last one among them.
    std::map<std::string, int> last;
    for (const auto& r : records) {
        const int n = std::stoi(r.strings.at(0));
        auto [it, fresh] = last.emplace(r.source, n);
        if (!fresh) {
            EXPECT_GT(n, it->second) << r.source;
            it->second = n;
        }
    }
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back().source, "final");
    // A writer still seen has its last record kept: only the oldest went.
    for (const char* who : {"child", "thread", "parent"}) {
        if (last.count(who)) {
            EXPECT_EQ(last[who], 299) << who;
        }
    }
}

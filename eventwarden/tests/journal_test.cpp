// The journal of accepted events: what a run leaves open is read back at the
// next open, in order and whole; finished events are not, nor those whose
// notification programs had begun to start; the file is private,
// cut back when nothing is open and rewritten once it has grown.
#include "eventwarden/EventJournal.h"

#include "testsupport/Programs.h"
#include "testsupport/TestHome.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

class Journal : public ::testing::Test {
protected:
    void SetUp() override
    {
        path_ = hdtest::TestHome() / "journal" / ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::create_directories(path_.parent_path());
        fs::remove(path_);
    }
    // Opens the journal again as a new start does: the hosts of what was open.
    std::vector<std::string> Reopen(warden::EventJournal& journal)
    {
        std::vector<std::unique_ptr<EventRecord>> unfinished;
        EXPECT_TRUE(journal.Open(path_, unfinished));
        std::vector<std::string> hosts;
        for (const auto& e : unfinished)
            hosts.push_back(e->m_HostName);
        return hosts;
    }
    static std::unique_ptr<EventRecord> Event(const std::string& host)
    {
        auto e = std::make_unique<EventRecord>(EventRecord::kStatusEvent);
        e->m_HostName = host;
        e->m_SubsystemName = "ctl0";
        e->m_StatusString = "20000002000";
        e->m_HostAddress = 0x7F000001;
        return e;
    }

    fs::path path_;
};

TEST_F(Journal, OpenEventsAreReadBackInOrderAndFinishedOnesAreNot)
{
    std::vector<std::string> opened;
    {
        warden::EventJournal journal;
        EXPECT_TRUE(Reopen(journal).empty());
        std::vector<std::unique_ptr<EventRecord>> events;
        for (const char* host : {"a", "b", "c", "d", "e"}) {
            events.push_back(Event(host));
            ASSERT_TRUE(journal.Accept(*events.back()));
            EXPECT_NE(events.back()->m_JournalId, 0u);
        }
        journal.Finish(events[0]->m_JournalId);
        journal.Begin(events[1]->m_JournalId); // its script was being started
        journal.Finish(events[2]->m_JournalId);
        journal.Finish(events[2]->m_JournalId); // twice changes nothing
        EXPECT_EQ(journal.OpenEvents(), 3u);
        // The process ends here without closing anything.
    }
    warden::EventJournal again;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(Reopen(again), (std::vector<std::string>{"d", "e"}));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "The notification of b ctl0 20000002000 was under way when the service ended: it is not run again\n");
    // A new event is numbered past every number the file held.
    auto e = Event("f");
    ASSERT_TRUE(again.Accept(*e));
    warden::EventJournal third;
    std::vector<std::unique_ptr<EventRecord>> unfinished;
    ASSERT_TRUE(third.Open(path_, unfinished));
    ASSERT_EQ(unfinished.size(), 3u);
    EXPECT_LT(unfinished[0]->m_JournalId, unfinished[1]->m_JournalId);
    EXPECT_LT(unfinished[1]->m_JournalId, unfinished[2]->m_JournalId);
    EXPECT_EQ(unfinished[2]->m_HostName, "f");
}

TEST_F(Journal, FieldsComeBackWholeAndATornLastLineIsPassedOver)
{
    {
        warden::EventJournal journal;
        Reopen(journal);
        EventRecord odd(EventRecord::kStatusEvent);
        odd.m_HostName = "tab\there";
        odd.m_SubsystemName = "\\\\.\\scsi0";
        odd.m_StatusString = "20000002000\r";
        odd.m_HostAddress = 0xC0A80001;
        odd.m_Flags = EventRecord::kLookupHost;
        ASSERT_TRUE(journal.Accept(odd));
    }
    std::ofstream(path_, std::ios::app) << "A\t99\t1\t0\t7F000001\tcut"; // no line end: a crash mid-write
    warden::EventJournal journal;
    std::vector<std::unique_ptr<EventRecord>> unfinished;
    ASSERT_TRUE(journal.Open(path_, unfinished));
    ASSERT_EQ(unfinished.size(), 1u);
    const EventRecord& e = *unfinished[0];
    EXPECT_EQ(e.m_HostName, "tab\there");
    EXPECT_EQ(e.m_SubsystemName, "\\\\.\\scsi0");
    EXPECT_EQ(e.m_StatusString, "20000002000\r");
    EXPECT_EQ(e.m_HostAddress, 0xC0A80001u);
    EXPECT_EQ(e.m_Kind, EventRecord::kStatusEvent);
    EXPECT_EQ(e.m_Flags, EventRecord::kLookupHost);
    // The torn line is gone from the file too.
    EXPECT_EQ(hdtest::ReadFile(path_).find("cut"), std::string::npos);

    // Lines that are not records are passed over.
    std::uint64_t id = 0;
    EventRecord bad;
    for (const char* line : {"A\t0\t1\t0\t7F000001\th\ts\tx\n", "A\t1\t1\t0\tzz\th\ts\tx\n", "A\t1\t1\t0\t7F\th\ts\n",
                             "A\t1\t1\t0\t7F\th\\q\ts\tx\n", "X\t1\t1\t0\t7F\th\ts\tx\n"})
        EXPECT_FALSE(warden::EventJournal::ReadAcceptLine(line, id, bad)) << line;
}

TEST_F(Journal, TheFileIsPrivateCutBackWhenNothingIsOpenAndRewrittenWhenLarge)
{
    constexpr std::size_t kCompact = 16 * 1024;
    warden::EventJournal journal(kCompact);
    Reopen(journal);
    struct stat st {};
    ASSERT_EQ(::stat(path_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    auto first = Event("first");
    auto second = Event("second");
    ASSERT_TRUE(journal.Accept(*first));
    ASSERT_TRUE(journal.Accept(*second));
    journal.Finish(first->m_JournalId);
    EXPECT_GT(fs::file_size(path_), 0u);
    journal.Finish(second->m_JournalId);
    EXPECT_EQ(fs::file_size(path_), 0u);

    // A long run with one event always open stays small.
    auto keeper = Event("keeper");
    ASSERT_TRUE(journal.Accept(*keeper));
    for (int i = 0; i < 400; ++i) {
        auto e = Event(std::string(100, 'h'));
        ASSERT_TRUE(journal.Accept(*e));
        journal.Finish(e->m_JournalId);
    }
    EXPECT_LT(fs::file_size(path_), 2 * kCompact);
    ASSERT_EQ(::stat(path_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    journal.Close();
    warden::EventJournal again;
    EXPECT_EQ(Reopen(again), (std::vector<std::string>{"keeper"}));
}

TEST_F(Journal, AClosedJournalTakesNothing)
{
    warden::EventJournal journal;
    auto e = Event("x");
    EXPECT_FALSE(journal.Accept(*e));
    EXPECT_EQ(e->m_JournalId, 0u);
    journal.Finish(5); // nothing to finish
}

} // namespace

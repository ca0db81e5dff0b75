// The journal of accepted events: what a run leaves open is read back at the
// next open, in order and whole, with the program starts it had made;
// finished events are not, nor those an older service marked as begun; a
// service that dies at any moment of a program start leaves the program
// either started and marked or neither; the file is private, cut back when
// nothing is open and rewritten once it has grown.
#include "eventwarden/EventJournal.h"

#include "platform/process/Process.h"
#include "platform/win32/Clock.h"
#include "testsupport/Programs.h"
#include "testsupport/TestHome.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <set>
#include <thread>

#include <filesystem>
#include <fstream>
#include <functional>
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

    // The events a new start reads back.
    std::vector<std::unique_ptr<EventRecord>> Reopened()
    {
        warden::EventJournal journal;
        std::vector<std::unique_ptr<EventRecord>> unfinished;
        EXPECT_TRUE(journal.Open(path_, unfinished));
        return unfinished;
    }
    // The service, played by a forked child: it opens the journal, lives
    // `life` and dies by SIGKILL. Where the case does not come about, `life`
    // ends the child with a code of its own, which the test reports. A full
    // disk fails the child's writes (a file size limit that `life` may set)
    // without ending it.
    void ServiceThatDies(const std::function<void(warden::EventJournal&)>& life)
    {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::signal(SIGXFSZ, SIG_IGN);
            warden::EventJournal journal;
            std::vector<std::unique_ptr<EventRecord>> none;
            if (!journal.Open(path_, none))
                ::_exit(1);
            life(journal);
            ::raise(SIGKILL);
            ::_exit(2);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    }
    // A service that dies in the middle of a program start: it accepts the
    // event "killed" and makes its first program start through `start`, which
    // may die itself; if it comes back, the service dies right after.
    void DieInAProgramStart(const warden::EventJournal::ProgramStart& start)
    {
        ServiceThatDies([&](warden::EventJournal& journal) {
            auto e = Event("killed");
            if (!journal.Accept(*e))
                ::_exit(1);
            journal.StartProgram(e->m_JournalId, 1, start);
        });
    }
    // The disk full once the journal has grown by `room` bytes (a file size
    // limit of the process, which a forked child playing the service sets):
    // the limit before.
    rlimit FillDisk(std::uintmax_t room)
    {
        rlimit limit{};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        const rlimit full{static_cast<rlim_t>(fs::file_size(path_) + room), limit.rlim_max};
        ::setrlimit(RLIMIT_FSIZE, &full);
        return limit;
    }
    // What a started process does with its note, done here in place of one.
    static bool WriteNote(hd::process::ChildNote& note)
    {
        note.written = ::write(note.fd, note.text.data(), note.text.size()) ==
                       static_cast<ssize_t>(note.text.size());
        return true;
    }

    fs::path path_;
};

using Starts = std::set<unsigned>;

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
        // An older service marked the whole event begun when it started its script.
        std::ofstream(path_, std::ios::app) << "R\t" << events[1]->m_JournalId << "\n";
        journal.Finish(events[2]->m_JournalId);
        journal.Finish(events[2]->m_JournalId); // twice changes nothing
        // The second program of d was started (its process wrote the mark).
        EXPECT_TRUE(journal.StartProgram(events[3]->m_JournalId, 2, WriteNote));
        EXPECT_EQ(journal.OpenEvents(), 3u);
        // The process ends here without finishing anything.
    }
    warden::EventJournal again;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(Reopen(again), (std::vector<std::string>{"d", "e"}));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "The notification of b ctl0 20000002000 was under way when the service ended: it is not run again\n"
              "The notification of d ctl0 20000002000 was under way when the service ended: the programs it had "
              "started are not started again\n");
    // A new event is numbered past every number the file held.
    auto e = Event("f");
    ASSERT_TRUE(again.Accept(*e));
    again.Close();
    warden::EventJournal third;
    std::vector<std::unique_ptr<EventRecord>> unfinished;
    ASSERT_TRUE(third.Open(path_, unfinished));
    ASSERT_EQ(unfinished.size(), 3u);
    EXPECT_LT(unfinished[0]->m_JournalId, unfinished[1]->m_JournalId);
    EXPECT_LT(unfinished[1]->m_JournalId, unfinished[2]->m_JournalId);
    EXPECT_EQ(unfinished[2]->m_HostName, "f");
    // The start of d outlived the rewrite of the open before.
    EXPECT_EQ(unfinished[0]->m_StartedPrograms, Starts{2});
    EXPECT_EQ(unfinished[1]->m_StartedPrograms, Starts{});
}

TEST_F(Journal, AServiceDyingInAProgramStartLeavesItMadeAndMarkedOrNeither)
{
    // Dead before the process was made: the event runs again, with its program.
    DieInAProgramStart([](hd::process::ChildNote&) {
        ::raise(SIGKILL);
        return false;
    });
    auto unfinished = Reopened();
    ASSERT_EQ(unfinished.size(), 1u);
    EXPECT_EQ(unfinished[0]->m_HostName, "killed");
    EXPECT_EQ(unfinished[0]->m_StartedPrograms, Starts{});
    fs::remove(path_);

    // Dead once the program was started for real: it is not started again.
    const fs::path witness = hdtest::TestHome() / "started.txt";
    const fs::path script = hdtest::TestHome() / "started.sh";
    std::ofstream(script) << "#!/bin/sh\necho ran >> '" << witness.string() << "'\n";
    fs::permissions(script, fs::perms::owner_all);
    DieInAProgramStart([&](hd::process::ChildNote& note) {
        PROCESS_INFORMATION info{};
        return hd::process::CreateProcessNoting(script.c_str(), nullptr, CREATE_NEW_CONSOLE, nullptr, nullptr, {},
                                                note, &info) != FALSE;
    });
    unfinished = Reopened();
    ASSERT_EQ(unfinished.size(), 1u);
    EXPECT_EQ(unfinished[0]->m_StartedPrograms, Starts{1});
    EXPECT_TRUE(hdtest::WaitFor([&] { return hdtest::ReadFile(witness) == "ran\n"; }, std::chrono::seconds(60)))
        << hdtest::ReadFile(witness);
    fs::remove(path_);

    // Dead after a start whose program could not be run (its interpreter is
    // missing): the program was never started, so it is started again.
    const fs::path broken = hdtest::TestHome() / "broken.sh";
    std::ofstream(broken) << "#!/nonexistent/interpreter\necho ran >> '" << witness.string() << "'\n";
    fs::permissions(broken, fs::perms::owner_all);
    bool started = true;
    DieInAProgramStart([&](hd::process::ChildNote& note) {
        PROCESS_INFORMATION info{};
        started = hd::process::CreateProcessNoting(broken.c_str(), nullptr, CREATE_NEW_CONSOLE, nullptr, nullptr,
                                                   {}, note, &info) != FALSE;
        if (started || !note.written || !note.undone)
            ::_exit(3); // not the failure this case is about
        return started;
    });
    unfinished = Reopened();
    ASSERT_EQ(unfinished.size(), 1u);
    EXPECT_EQ(unfinished[0]->m_HostName, "killed");
    EXPECT_EQ(unfinished[0]->m_StartedPrograms, Starts{});
}

TEST_F(Journal, ANewStartReadsTheJournalOnlyOnceAProcessMadeByTheDeadOneHasWrittenItsMark)
{
    // The service dies after the process came to be and before that wrote its
    // mark: the process goes on, and writes it when it is let go.
    int go[2];
    ASSERT_EQ(::pipe2(go, O_CLOEXEC), 0);
    DieInAProgramStart([&](hd::process::ChildNote& note) {
        if (::fork() == 0) {
            char c;
            (void)!::read(go[0], &c, 1);
            WriteNote(note);
            ::_exit(0);
        }
        return true;
    });
    ::close(go[0]);
    // The process still holds the dead service's lock...
    const int probe = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(probe, 0);
    EXPECT_NE(::flock(probe, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(errno, EWOULDBLOCK);
    ::close(probe);
    // ...so a new start waits for it, and reads the mark.
    std::vector<std::unique_ptr<EventRecord>> unfinished;
    std::thread start([&] { unfinished = Reopened(); });
    ASSERT_EQ(::write(go[1], "g", 1), 1);
    start.join();
    ::close(go[1]);
    ASSERT_EQ(unfinished.size(), 1u);
    EXPECT_EQ(unfinished[0]->m_StartedPrograms, Starts{1});
}

TEST_F(Journal, TheMarksOfProgramStartsOutliveItsRewrites)
{
    {
        warden::EventJournal journal(1024);
        Reopen(journal);
        auto keeper = Event("keeper");
        ASSERT_TRUE(journal.Accept(*keeper));
        ASSERT_TRUE(journal.StartProgram(keeper->m_JournalId, 1, WriteNote));
        // Neither a start of an event the journal does not hold nor one
        // without the journal is marked; both programs start.
        int started = 0;
        const auto count = [&](hd::process::ChildNote& note) {
            EXPECT_EQ(note.fd, -1);
            return ++started > 0;
        };
        EXPECT_TRUE(journal.StartProgram(keeper->m_JournalId + 1, 1, count));
        EXPECT_TRUE(journal.StartProgram(0, 1, count));
        EXPECT_EQ(started, 2);
        for (int i = 0; i < 100; ++i) { // several rewrites
            auto e = Event(std::string(100, 'h'));
            ASSERT_TRUE(journal.Accept(*e));
            ASSERT_TRUE(journal.StartProgram(e->m_JournalId, 1, WriteNote));
            journal.Finish(e->m_JournalId);
        }
        ASSERT_TRUE(journal.StartProgram(keeper->m_JournalId, 3, WriteNote));
        EXPECT_LT(fs::file_size(path_), 2048u);
    }
    for (int open = 0; open < 2; ++open) { // the open's own rewrite keeps them too
        const auto unfinished = Reopened();
        ASSERT_EQ(unfinished.size(), 1u);
        EXPECT_EQ(unfinished[0]->m_HostName, "keeper");
        EXPECT_EQ(unfinished[0]->m_StartedPrograms, (Starts{1, 3}));
    }
    warden::EventJournal closed;
    EXPECT_TRUE(closed.StartProgram(1, 1, [](hd::process::ChildNote& note) { return note.fd == -1; }));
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

// The service, played by a forked child, fills its disk (a file size limit)
// in the middle of a line and dies after one more event once there is room
// again: every accepted event comes back, none glued to the piece.
TEST_F(Journal, AWriteCutShortByAFullDiskLosesNoLaterEvent)
{
    ASSERT_NO_FATAL_FAILURE(ServiceThatDies([&](warden::EventJournal& journal) {
        auto before = Event("before");
        if (!journal.Accept(*before))
            ::_exit(1);
        const rlimit limit = FillDisk(12);
        auto lost = Event("lost");
        if (journal.Accept(*lost))
            ::_exit(2); // the disk was not full after all
        ::setrlimit(RLIMIT_FSIZE, &limit);
        auto after = Event("after");
        auto last = Event("last");
        if (!journal.Accept(*after) || !journal.Accept(*last))
            ::_exit(3);
    }));
    warden::EventJournal journal;
    EXPECT_EQ(Reopen(journal), (std::vector<std::string>{"before", "after", "last"}));
}

// A write that fails while a program start is under way (the disk full
// meanwhile) leaves the mark the started process wrote: the program is not
// run again after a crash, and every event accepted once there is room
// comes back.
TEST_F(Journal, AWriteThatFailsDuringAProgramStartLeavesItsMark)
{
    ASSERT_NO_FATAL_FAILURE(ServiceThatDies([&](warden::EventJournal& journal) {
        auto started = Event("started");
        if (!journal.Accept(*started))
            ::_exit(1);
        bool failed = false;
        journal.StartProgram(started->m_JournalId, 1, [&](hd::process::ChildNote& note) {
            WriteNote(note);
            // The disk fills while the program starts, in the middle of
            // another thread's line.
            const rlimit limit = FillDisk(12);
            auto lost = Event("lost");
            failed = !journal.Accept(*lost);
            ::setrlimit(RLIMIT_FSIZE, &limit);
            return true;
        });
        if (!failed)
            ::_exit(2); // the disk was not full after all
        auto after = Event("after");
        if (!journal.Accept(*after))
            ::_exit(3);
    }));
    const auto unfinished = Reopened();
    ASSERT_EQ(unfinished.size(), 2u);
    EXPECT_EQ(unfinished[0]->m_HostName, "started");
    EXPECT_EQ(unfinished[0]->m_StartedPrograms, (Starts{1}));
    EXPECT_EQ(unfinished[1]->m_HostName, "after");
}

// Files an older service may have left: each record after a torn line is
// read back, and a file that is not read whole is kept beside the new one.
TEST_F(Journal, ATornOrUnreadableJournalLosesNoWholeRecordAndIsKeptAside)
{
    auto glued = Event("glued");
    auto finished = Event("finished");
    const std::string piece = "A\t9\t1\t0\t7F000001\tpie";
    const std::string gluedLine = warden::EventJournal::AcceptLine(12, *glued);
    const std::string finishedLine = warden::EventJournal::AcceptLine(13, *finished);
    std::ofstream(path_) << piece << gluedLine << finishedLine << piece << "D\t13\n" << "\x01\x02 noise\n";
    warden::EventJournal journal;
    EXPECT_EQ(Reopen(journal), (std::vector<std::string>{"glued"}));
    EXPECT_EQ(hdtest::ReadFile(path_.string() + ".damaged"), piece + gluedLine + finishedLine + piece + "D\t13\n" +
                                                                 "\x01\x02 noise\n");
    journal.Close();

    // A journal that cannot be read at all (here a folder) is moved aside
    // under its own name, and a new one begun.
    fs::remove(path_);
    fs::create_directories(path_ / "inside");
    warden::EventJournal again;
    EXPECT_EQ(Reopen(again), std::vector<std::string>{});
    EXPECT_TRUE(again.IsOpen());
    EXPECT_TRUE(fs::is_directory(path_.string() + ".unreadable/inside"));
    EXPECT_TRUE(fs::is_regular_file(path_));
    auto e = Event("next");
    EXPECT_TRUE(again.Accept(*e));
}

// A damaged number near the end of its range does not carry the numbering
// past it: the next event is numbered, kept and read back.
TEST_F(Journal, AnIdNearTheEndOfItsRangeDoesNotWrapTheNumbering)
{
    auto huge = Event("huge");
    std::ofstream(path_) << warden::EventJournal::AcceptLine(18446744073709551615ull, *huge)
                         << "R\t18446744073709551615\t1\n";
    {
        warden::EventJournal journal;
        std::vector<std::unique_ptr<EventRecord>> unfinished;
        ASSERT_TRUE(journal.Open(path_, unfinished));
        ASSERT_EQ(unfinished.size(), 1u);
        EXPECT_EQ(unfinished[0]->m_StartedPrograms, Starts{1});
        auto next = Event("next");
        ASSERT_TRUE(journal.Accept(*next));
        EXPECT_NE(next->m_JournalId, 0u);
        EXPECT_NE(next->m_JournalId, unfinished[0]->m_JournalId);
    }
    const auto unfinished = Reopened();
    ASSERT_EQ(unfinished.size(), 2u);
    EXPECT_EQ(unfinished[0]->m_HostName, "huge");
    EXPECT_EQ(unfinished[0]->m_StartedPrograms, Starts{1});
    EXPECT_EQ(unfinished[1]->m_HostName, "next");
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

// A journal that cannot be written when it is opened (no free inodes: here a
// folder where its new file goes) answers what it held, takes nothing new,
// and is written again by itself once it can be: with the events still open
// and those that came since, not those finished meanwhile.
TEST_F(Journal, AJournalThatCannotBeWrittenAtItsOpenTakesNothingUntilItIsWrittenAgain)
{
    {
        warden::EventJournal before;
        Reopen(before);
        auto done = Event("done");
        auto open = Event("open");
        ASSERT_TRUE(before.Accept(*done));
        ASSERT_TRUE(before.Accept(*open));
    }
    const fs::path blocker = path_.string() + ".new";
    fs::create_directory(blocker);
    warden::EventJournal journal;
    std::vector<std::unique_ptr<EventRecord>> unfinished;
    EXPECT_FALSE(journal.Open(path_, unfinished));
    EXPECT_FALSE(journal.IsOpen());
    EXPECT_EQ(journal.OpenError(), EISDIR);
    ASSERT_EQ(unfinished.size(), 2u);
    EXPECT_NE(unfinished[0]->m_JournalId, 0u);
    auto refused = Event("refused");
    EXPECT_FALSE(journal.Accept(*refused));
    EXPECT_EQ(refused->m_JournalId, 0u);
    journal.Finish(unfinished[0]->m_JournalId); // "done" is handled meanwhile

    fs::remove(blocker);
    auto taken = Event("taken");
    ASSERT_TRUE(hdtest::WaitFor([&] { return journal.Accept(*taken); }));
    EXPECT_TRUE(journal.IsOpen());
    EXPECT_EQ(journal.OpenError(), 0);
    journal.Close();
    warden::EventJournal after;
    EXPECT_EQ(Reopen(after), (std::vector<std::string>{"open", "taken"}));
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

namespace {

// Ends are written at once and synced together later: a service killed
// right after its ends (none synced by itself) leaves them in the file, so
// none of those events runs again; with every event ended, the cut-back
// journal gives nothing back.
TEST_F(Journal, EndsNotYetSyncedOutliveAKilledService)
{
    const struct {
        const char* name;
        std::vector<std::string> finished;
        std::vector<std::string> left;
    } cases[] = {
        {"some ended", {"a", "c"}, {"b"}},
        {"all ended", {"a", "b", "c"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(path_);
        ASSERT_NO_FATAL_FAILURE(ServiceThatDies([&](warden::EventJournal& journal) {
            std::vector<std::unique_ptr<EventRecord>> events;
            for (const char* host : {"a", "b", "c"}) {
                events.push_back(Event(host));
                if (!journal.Accept(*events.back()))
                    ::_exit(1);
            }
            for (const auto& e : events)
                for (const std::string& host : c.finished)
                    if (e->m_HostName == host)
                        journal.Finish(e->m_JournalId);
            if (!journal.HasUnsynced())
                ::_exit(3); // an end was synced by itself
        }));
        warden::EventJournal again;
        EXPECT_EQ(Reopen(again), c.left);
    }
}

// What waits for its sync is taken by the next accept's sync, by SyncEnds,
// or by the close; SyncDue says so once the oldest has waited long enough.
TEST_F(Journal, EndsAreSyncedWithTheNextAcceptOrWhenAsked)
{
    warden::EventJournal journal;
    EXPECT_TRUE(Reopen(journal).empty());
    EXPECT_FALSE(journal.HasUnsynced());
    auto a = Event("a"), b = Event("b"), c = Event("c");
    ASSERT_TRUE(journal.Accept(*a));
    ASSERT_TRUE(journal.Accept(*b));
    EXPECT_FALSE(journal.HasUnsynced());
    journal.Finish(a->m_JournalId);
    EXPECT_TRUE(journal.HasUnsynced());
    ASSERT_TRUE(journal.Accept(*c)); // its sync takes a's end
    EXPECT_FALSE(journal.HasUnsynced());
    EXPECT_FALSE(journal.SyncDue());

    journal.Finish(b->m_JournalId);
    EXPECT_TRUE(journal.HasUnsynced());
    EXPECT_TRUE(hdtest::WaitFor([&] { return journal.SyncDue(); }));
    EXPECT_TRUE(journal.SyncEnds());
    EXPECT_FALSE(journal.HasUnsynced());
    EXPECT_FALSE(journal.SyncDue());

    journal.Finish(c->m_JournalId); // the last: the journal is cut back
    EXPECT_TRUE(journal.HasUnsynced());
    EXPECT_EQ(fs::file_size(path_), 0u);
    journal.Close();
    EXPECT_FALSE(journal.HasUnsynced());
    warden::EventJournal again;
    EXPECT_TRUE(Reopen(again).empty());
}

// An end waits its whole time for the next accept's sync, whatever the clock
// reads when it is written; only then is it due for a sync of its own.
TEST_F(Journal, AnEndIsDueOnlyAfterItsWholeWait)
{
    hd::win32::ManualClock clock;
    for (const std::uint64_t start : {std::uint64_t{1000}, std::uint64_t{1001}}) {
        SCOPED_TRACE(start);
        // An even and an odd reading of the clock.
        const std::uint64_t at = (clock.Now() / 1000 + 1) * 1000 + start % 1000;
        clock.Advance(at - clock.Now());
        warden::EventJournal journal;
        EXPECT_TRUE(Reopen(journal).empty());
        auto a = Event("a"), b = Event("b");
        ASSERT_TRUE(journal.Accept(*a));
        ASSERT_TRUE(journal.Accept(*b));
        journal.Finish(a->m_JournalId);
        ASSERT_TRUE(journal.HasUnsynced());
        EXPECT_FALSE(journal.SyncDue()) << "at once";
        clock.Advance(warden::EventJournal::kEndSyncMs - 1);
        EXPECT_FALSE(journal.SyncDue()) << "a millisecond short";
        clock.Advance(1);
        EXPECT_TRUE(journal.SyncDue());
        EXPECT_TRUE(journal.SyncEnds());
        journal.Close();
        std::filesystem::remove(path_);
    }
}

} // namespace

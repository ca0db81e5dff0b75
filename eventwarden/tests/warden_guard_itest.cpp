// EventWarden's own process where others get in its way: a second service
// on the same data root, a console that stops taking messages, another
// program holding the monitor list, a bounded event log and a full disk.
#include "support/RunningProgram.h"
#include "eventwarden/EventJournal.h"
#include "eventwarden/EventWarden.h"
#include "platform/dataroot/DataRoot.h"
#include "platform/pipe/NamedPipe.h"
#include "platform/win32/Handle.h"
#include "platform/win32/Sync.h"
#include "qelm/MonitorList.h"
#include "qelm/StatusPipe.h"
#include "support/ConsoleRows.h"
#include "support/WardenRig.h"
#include "testsupport/EventPeers.h"
#include "testsupport/Programs.h"
#include "testsupport/TestHome.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

namespace {

using spagenttest::RunningProgram;
using wardentest::WaitFor;
namespace fs = std::filesystem;

class WardenGuard : public ::testing::Test {
protected:
    void SetUp() override
    {
        wardentest::FreshDataRoot();
        unsetenv("NOTIFY_SOCKET");
        ports_ = wardentest::UseFreeServicePorts();
    }
    void TearDown() override { unsetenv("HELMDECK_SNMP_TRAP_PORT"); }

    bool WaitForListener()
    {
        return WaitFor(
            [&] {
                const int fd = wardentest::ConnectLoopback(ports_.vodiz);
                if (fd < 0)
                    return false;
                ::close(fd);
                return true;
            },
            std::chrono::seconds(60));
    }

    // Sends one message and waits until the service closes the connection
    // (it took the event).
    bool SendAccepted(const std::string& message) { return SendAndSee(message) == 'o'; }
    // Sends one message and tells how the service ended the connection: 'o'
    // for an orderly close (it took the event), 'r' for a reset.
    char SendAndSee(const std::string& message)
    {
        const int fd = wardentest::ConnectLoopback(ports_.vodiz);
        if (fd < 0)
            return '?';
        const bool sent =
            ::send(fd, message.data(), message.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(message.size());
        ::shutdown(fd, SHUT_WR);
        char c;
        pollfd p{fd, POLLIN, 0};
        const ssize_t n = sent && ::poll(&p, 1, 60000) == 1 ? ::recv(fd, &c, 1, 0) : -2;
        const int error = errno;
        ::close(fd);
        return n == 0 ? 'o' : n == -1 && error == ECONNRESET ? 'r' : '?';
    }

    // The event log records of the service that name the subsystem.
    static int RecordsOf(const std::string& subsystem)
    {
        int n = 0;
        for (const auto& e : wardentest::EventsOf(warden::kServiceName))
            if (!e.strings.empty() && e.strings[0].find("Subsystem:" + subsystem + ")") != std::string::npos)
                ++n;
        return n;
    }

    wardentest::ServicePorts ports_;
};

ino_t InodeOf(const fs::path& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// A second service, started as a console program or by the service manager,
// finds the first one holding the data root: it names it and leaves, without
// taking up the first one's open events or replacing its journal.
TEST_F(WardenGuard, ASecondServiceNamesTheFirstAndTouchesNothing)
{
    const fs::path witness = hdtest::TestHome() / "guard-witness.txt";
    const fs::path script = hdtest::TestHome() / "guard-witness.sh";
    std::ofstream(script) << "#!/bin/sh\necho \"$QELMEVHOSTNAME\" >> '" << witness.string() << "'\n";
    fs::permissions(script, fs::perms::owner_all);
    const std::string database = hd::DataPath("qelm2.mdb").string();
    wardentest::MakeConsoleDatabase(
        database, {{"Host", "IpAddress, Alias, FolderId", {LONG{0x7F000001}, "local", LONG{1}}},
                   {"Subsystem", "HostIpAddress, Name, EventProcedureId", {LONG{0x7F000001}, "ctl0", LONG{1}}},
                   {"Profiles", "Id, Name, Flags, ScriptFilename", {LONG{4}, "Witness", LONG{256}, script.string()}},
                   {"ProcedureProfile", "EventProcedureId, ProfileId", {LONG{1}, LONG{4}}}});

    // Another program holds the database: the first service's event stays
    // open in its journal while it waits for it.
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open(database.c_str(), &holder), SQLITE_OK);
    std::unique_ptr<sqlite3, int (*)(sqlite3*)> closer(holder, sqlite3_close);
    ASSERT_EQ(sqlite3_exec(holder, "PRAGMA journal_mode=DELETE", nullptr, nullptr, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);

    RunningProgram first;
    ASSERT_TRUE(first.Start(EVENTWARDEN_PROGRAM, {"-debug"}, "guard-first.out"));
    ASSERT_TRUE(WaitForListener()) << first.Output();
    ASSERT_TRUE(SendAccepted("once ctl0 00000001000\n"));
    const fs::path journal = hd::DataPath(warden::kEventJournalFile);
    const ino_t inode = InodeOf(journal);
    ASSERT_NE(inode, 0u);
    const std::string journaled = hdtest::ReadFile(journal);

    struct Start {
        const char* name;
        std::vector<std::string> args;
        bool manager;
    };
    for (const Start& start : {Start{"console program", {"-debug"}, false}, Start{"service", {}, true}}) {
        SCOPED_TRACE(start.name);
        std::unique_ptr<wardentest::NotifySocket> systemd;
        if (start.manager)
            systemd = std::make_unique<wardentest::NotifySocket>();
        RunningProgram second;
        ASSERT_TRUE(second.Start(EVENTWARDEN_PROGRAM, start.args, std::string("guard-second-") + start.name + ".out"));
        EXPECT_EQ(second.Wait(std::chrono::seconds(60)), 1) << second.Output();
        EXPECT_NE(second.Output().find("EventWarden: another EventWarden (process " + std::to_string(first.Pid()) +
                                       ") serves " + hd::HelmdeckHome().string() + "\n"),
                  std::string::npos)
            << second.Output();
        EXPECT_EQ(second.Output().find("taken up again"), std::string::npos) << second.Output();
        EXPECT_EQ(InodeOf(journal), inode) << "the journal was replaced";
        EXPECT_EQ(hdtest::ReadFile(journal), journaled);
    }

    // The first service runs the event once, when the database opens.
    ASSERT_EQ(sqlite3_exec(holder, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    closer.reset();
    ASSERT_TRUE(WaitFor([&] { return RecordsOf("ctl0") == 1; }, std::chrono::seconds(120))) << first.Output();
    first.Signal(SIGINT);
    EXPECT_EQ(first.Wait(std::chrono::seconds(60)), 0) << first.Output();
    EXPECT_TRUE(WaitFor([&] { return !wardentest::ProgramRunning(script); }, std::chrono::seconds(120)));
    EXPECT_EQ(hdtest::ReadFile(witness), "once\n");

    // Once it has ended, the next service takes the data root.
    RunningProgram next;
    ASSERT_TRUE(next.Start(EVENTWARDEN_PROGRAM, {"-debug"}, "guard-next.out"));
    ASSERT_TRUE(WaitForListener()) << next.Output();
    next.Signal(SIGINT);
    EXPECT_EQ(next.Wait(std::chrono::seconds(60)), 0) << next.Output();
}

// A console that stops taking messages (as one stopped by a signal: its
// pipe listens, nobody accepts) costs the service nothing: every event is
// handled and the stop is obeyed; once a console reads again it gets the
// next message.
TEST_F(WardenGuard, AConsoleThatStopsTakingMessagesNeverStopsTheService)
{
    HANDLE hung = CreateNamedPipeA(qelm::kStatusPipeName, PIPE_ACCESS_INBOUND,
                                   PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE, 1, 1024, 1024, 0, nullptr);
    ASSERT_NE(hung, INVALID_HANDLE_VALUE);
    RunningProgram warden;
    ASSERT_TRUE(warden.Start(EVENTWARDEN_PROGRAM, {"-debug"}, "guard-hung-console.out"));
    ASSERT_TRUE(WaitForListener()) << warden.Output();

    // Far more events than the pipe's queue of waiting clients holds.
    constexpr int kEvents = 40;
    for (int i = 0; i < kEvents; ++i)
        ASSERT_TRUE(SendAccepted("h" + std::to_string(i) + " hung" + std::to_string(i) + " 00000001000\n")) << i;
    int handled = 0;
    EXPECT_TRUE(WaitFor(
        [&] {
            handled = 0;
            for (int i = 0; i < kEvents; ++i)
                handled += RecordsOf("hung" + std::to_string(i)) > 0;
            return handled == kEvents;
        },
        std::chrono::seconds(120)))
        << handled << " of " << kEvents << " events handled\n"
        << warden.Output();

    // The console reads again: the next event reaches it.
    CloseHandle(hung);
    {
        wardentest::PipeReader console;
        ASSERT_TRUE(console.Ready());
        ASSERT_TRUE(SendAccepted("back back0 00000001000\n"));
        EXPECT_TRUE(WaitFor(
            [&] {
                for (const auto& m : console.Messages())
                    if (std::string(m.begin() + 4, m.end()).find("back0 00000001000") != std::string::npos)
                        return true;
                return false;
            },
            std::chrono::seconds(120)))
            << warden.Output();
    }

    warden.Signal(SIGTERM);
    EXPECT_EQ(warden.Wait(std::chrono::seconds(60)), 0) << warden.Output();
}

// Another program holds the monitor list's mutex and never lets go: the
// monitor waits for it, and the stop still ends within the wait hint the
// service reports.
TEST_F(WardenGuard, TheStopEndsWithinItsWaitHintWhileAnotherProgramHoldsTheMonitorList)
{
    std::ofstream(hd::DataPath(qelm::kMonitorListFile)) << "V2.2\n127.0.0.1, ctl0, local, PORT, spagent\n";
    // The mutex lives in this process; the service sees it held through its lock file.
    HANDLE listMutex = CreateMutexA(nullptr, TRUE, qelm::kMonitorListMutex);
    ASSERT_NE(listMutex, nullptr);
    ASSERT_EQ(WaitForSingleObject(listMutex, 0), WAIT_OBJECT_0);

    // The service's clock runs at a tenth of real time: its stop wait hint
    // (6 s of its clock) is a minute here.
    const double scale = 0.1;
    {
        wardentest::NotifySocket systemd;
        ASSERT_TRUE(systemd.ok());
        RunningProgram service;
        ASSERT_TRUE(service.Start(EVENTWARDEN_PROGRAM, {}, "guard-list-lock.out", "0.1"));
        ASSERT_TRUE(systemd.ReadStart(60000)) << service.Output();
        // The first cycle runs at once and waits for the list.
        EXPECT_TRUE(service.WaitForOutput("Waiting for the monitor list, which another program holds\n",
                                          std::chrono::seconds(120)))
            << service.Output();

        service.Signal(SIGTERM);
        ASSERT_EQ(systemd.Next(60000), "STOPPING=1");
        const auto hint = std::chrono::milliseconds(static_cast<long long>(warden::kStopWaitHint / scale));
        EXPECT_EQ(service.Wait(hint), 0) << "the stop took longer than its wait hint\n" << service.Output();
    }
    ReleaseMutex(listMutex);
    CloseHandle(listMutex);
}

// The event log stays within its bound under a stream of events from
// anyone: the newest records in the log, the part before them in one older
// file, and the readers read on across the change.
TEST_F(WardenGuard, TheEventLogKeepsItsBound)
{
    constexpr int kBound = 8000;
    setenv("HELMDECK_EVENTLOG_MAX", std::to_string(kBound).c_str(), 1);
    RunningProgram warden;
    const bool started = warden.Start(EVENTWARDEN_PROGRAM, {"-debug"}, "guard-bound.out");
    unsetenv("HELMDECK_EVENTLOG_MAX");
    ASSERT_TRUE(started);
    ASSERT_TRUE(WaitForListener()) << warden.Output();
    constexpr int kEvents = 150; // some 20 kB of records
    for (int i = 0; i < kEvents; ++i)
        ASSERT_TRUE(SendAccepted("h" + std::to_string(i) + " bound" + std::to_string(i) + " 00000001000\n")) << i;
    const std::string lastOne = "bound" + std::to_string(kEvents - 1);
    ASSERT_TRUE(WaitFor([&] { return RecordsOf(lastOne) == 1; }, std::chrono::seconds(120))) << warden.Output();
    warden.Signal(SIGINT);
    EXPECT_EQ(warden.Wait(std::chrono::seconds(60)), 0) << warden.Output();

    const fs::path log = hd::DataPath("eventlog/Application.log");
    EXPECT_LE(fs::file_size(log), static_cast<std::uintmax_t>(kBound));
    ASSERT_TRUE(fs::exists(log.string() + ".old"));
    EXPECT_LE(fs::file_size(log.string() + ".old"), static_cast<std::uintmax_t>(kBound));
    // What is kept is the newest part, in order, without a gap.
    std::vector<int> kept;
    for (const auto& e : wardentest::EventsOf(warden::kServiceName)) {
        const auto at = e.strings.empty() ? std::string::npos : e.strings[0].find("Subsystem:bound");
        if (at != std::string::npos)
            kept.push_back(std::atoi(e.strings[0].c_str() + at + 15));
    }
    ASSERT_FALSE(kept.empty());
    EXPECT_LT(kept.size(), static_cast<std::size_t>(kEvents)) << "the oldest went";
    EXPECT_EQ(kept.back(), kEvents - 1);
    for (std::size_t i = 1; i < kept.size(); ++i)
        EXPECT_EQ(kept[i], kept[i - 1] + 1) << i;
}

// A full disk is told where a person reads it: the file HELMDECK_ALERT_PATH
// names (the run's terminal; standard error may be a file on the full disk)
// and, as a service, the status the service manager shows.
TEST_F(WardenGuard, AFullDiskIsToldOnTheTerminalOfTheRunAndInTheStatus)
{
    const fs::path log = hd::DataPath("eventlog/Application.log");
    struct Start {
        const char* name;
        std::vector<std::string> args;
        bool manager;
    };
    for (const Start& start : {Start{"console program", {"-debug"}, false}, Start{"service", {}, true}}) {
        SCOPED_TRACE(start.name);
        std::error_code ec;
        fs::remove(log, ec);
        fs::create_symlink("/dev/full", log);
        const fs::path terminal = hdtest::TestHome() / (std::string("terminal-") + start.name + ".txt");
        fs::remove(terminal, ec);
        std::ofstream(terminal).flush();
        std::unique_ptr<wardentest::NotifySocket> systemd;
        if (start.manager)
            systemd = std::make_unique<wardentest::NotifySocket>();
        setenv("HELMDECK_ALERT_PATH", terminal.c_str(), 1);
        RunningProgram warden;
        const bool started = warden.Start(EVENTWARDEN_PROGRAM, start.args, std::string("guard-full-") + start.name + ".out");
        unsetenv("HELMDECK_ALERT_PATH");
        ASSERT_TRUE(started);
        if (systemd) {
            ASSERT_TRUE(systemd->ReadStart(60000)) << warden.Output();
        }
        ASSERT_TRUE(WaitForListener()) << warden.Output();
        ASSERT_TRUE(SendAccepted("full full0 00000001000\n"));
        const std::string line = "EventWardenSvc: event log records cannot be written: "
                                 "There is not enough space on the disk. (0x70)\n";
        EXPECT_TRUE(WaitFor([&] { return hdtest::ReadFile(terminal) == line; }, std::chrono::seconds(120)))
            << "terminal: " << hdtest::ReadFile(terminal) << "\noutput: " << warden.Output();
        if (systemd) {
            // The first status the service sends after its start.
            std::string status;
            for (int i = 0; i < 10 && status.rfind("STATUS=", 0) != 0; ++i)
                status = systemd->Next(60000);
            EXPECT_EQ(status, "STATUS=Event log records cannot be written: There is not enough space on the disk.");
        }
        // Room again: the next record is written and that is told too.
        fs::remove(log, ec);
        ASSERT_TRUE(SendAccepted("room room0 00000001000\n"));
        EXPECT_TRUE(WaitFor([&] { return RecordsOf("room0") == 1; }, std::chrono::seconds(60))) << warden.Output();
        EXPECT_TRUE(WaitFor([&] { return hdtest::ReadFile(terminal) ==
                                         line + "EventWardenSvc: event log records are written again\n"; },
                            std::chrono::seconds(60)))
            << hdtest::ReadFile(terminal);
        warden.Signal(start.manager ? SIGTERM : SIGINT);
        EXPECT_EQ(warden.Wait(std::chrono::seconds(60)), 0) << warden.Output();
    }
}

// A journal that cannot be written at the start (no free inodes: here a
// folder where its new file goes) keeps nothing: the start says so where a
// person reads it, every message is refused (its sender keeps it), and the
// first message once the journal can be written finds it written and is
// taken, kept and handled.
TEST_F(WardenGuard, WithoutItsJournalTheServiceRefusesEveryMessageAndSaysSoUntilItCanWriteIt)
{
    const fs::path blocker = hd::DataPath(std::string(warden::kEventJournalFile) + ".new");
    fs::create_directories(blocker);
    const fs::path terminal = hdtest::TestHome() / "terminal-journal.txt";
    std::error_code ec;
    fs::remove(terminal, ec);
    std::ofstream(terminal).flush();
    setenv("HELMDECK_ALERT_PATH", terminal.c_str(), 1);
    RunningProgram warden;
    const bool started = warden.Start(EVENTWARDEN_PROGRAM, {"-debug"}, "guard-journal.out");
    unsetenv("HELMDECK_ALERT_PATH");
    ASSERT_TRUE(started);
    ASSERT_TRUE(WaitForListener()) << warden.Output();
    EXPECT_EQ(hdtest::ReadFile(terminal),
              "EventWardenSvc: the event journal " + hd::DataPath(warden::kEventJournalFile).string() +
                  " cannot be written (Is a directory): event messages are refused until it can be, and it is "
                  "tried again as they come\n");
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(SendAndSee("lost lost0 00000001000\n"), 'r') << i;

    fs::remove(blocker);
    char answer = '?';
    ASSERT_TRUE(WaitFor([&] { return (answer = SendAndSee("kept kept0 00000001000\n")) != 'r'; }));
    EXPECT_EQ(answer, 'o');
    EXPECT_TRUE(WaitFor([&] { return RecordsOf("kept0") == 1; }, std::chrono::seconds(60))) << warden.Output();
    EXPECT_EQ(RecordsOf("lost0"), 0);
    warden.Signal(SIGINT);
    EXPECT_EQ(warden.Wait(std::chrono::seconds(60)), 0) << warden.Output();
}

} // namespace

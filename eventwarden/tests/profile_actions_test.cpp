// What a notification profile does for an event: the page text, page codes
// from the registry, the pager's duty hours, the page request on the pager
// queue, the messenger's mail in the spool and the script's environment.
#include "eventwarden/EventJournal.h"
#include "eventwarden/EventProcedures.h"
#include "eventwarden/EventWarden.h"
#include "eventwarden/PagerService.h"
#include "eventwarden/TrapProfiles.h"
#include "platform/dataroot/DataRoot.h"
#include "platform/process/Process.h"
#include "platform/registry/Registry.h"
#include "platform/registry/RegistryTools.h"
#include "qelm/db/ConsoleDb.h"
#include "qelm/db/EventSettings.h"
#include "support/ConsoleRows.h"
#include "support/WardenRig.h"
#include "testsupport/TestHome.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using wardentest::ReadText;

// Drives the notification path from a status or trap event to what leaves the service, first
// function by function, then through NotifyProfile with a real database. A status string's failed
// digits select the page text and, through this registry key, the page code; the profile's flags
// then decide between page, mail and script. The key, the spool directory and the service's
// application object are shared by the tests, so each test resets what it uses. The last tests
// cover a password too big to hand over and an event resumed from the journal.
const char* const kPageCodes = "SOFTWARE\\Tavimor\\Helmdeck\\EVW\\PageCodes";

// Adds one fault kind as a subkey of its own. The lookup goes by "Position", the index of the
// digit in the status string, and not by the subkey's name: "comm" at 7 answers for digit 7. A
// failed ASSERT leaves this helper but not the test that called it.
void SetPageCode(const std::string& name, DWORD position, DWORD code)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, (std::string(kPageCodes) + "\\" + name).c_str(), &key), ERROR_SUCCESS);
    RegSetValueExA(key, "Position", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&position), 4);
    RegSetValueExA(key, "PageCode", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&code), 4);
    RegCloseKey(key);
}

// Leaves an empty "PageCodes" key: the administrator's table without a code.
void ClearPageCodes()
{
    // The whole tree has to go, since each code is a subkey and one left from an earlier test
    // would still be found. The key itself is then made again, because a missing key means the
    // default codes and an empty one means no codes.
    hd::registry::DeleteKeyTree(HKEY_LOCAL_MACHINE, kPageCodes);
    HKEY key = nullptr;
    if (RegCreateKeyA(HKEY_LOCAL_MACHINE, kPageCodes, &key) == ERROR_SUCCESS)
        RegCloseKey(key);
}

// The status is a row of digits counted from 0, where a 2 marks a failed part; text may follow
// after a space. The address is that of the host row ProfileActions puts in its database, so the
// page numbers can be looked up.
std::unique_ptr<EventRecord> StatusEvent(const std::string& status)
{
    auto e = std::make_unique<EventRecord>(EventRecord::kStatusEvent);
    e->m_HostName = "alpha";
    e->m_SubsystemName = "ctl0";
    e->m_StatusString = status;
    e->m_HostAddress = 0x0A000001;
    return e;
}

} // namespace

TEST(PageText, FailedPartsFollowThePrefix)
{
    // In the first case digits 0 and 7 are 2, which gives a count of "(2)" and both texts joined
    // by a comma. In the second the leading 1 is no failure, so digit 1 alone is named, without a
    // count. No failure at all gives a single space, not an empty string. In the last case the 2s
    // after the "x" add nothing.
    const std::pair<const char*, const char*> cases[] = {
        {"20000002000", "QELM Trap from (alpha, ctl0) : (2) alpha agent communication lost., Subsystem "
                        "communication failed."},
        {"12000000000 disks(d3)", "QELM Trap from (alpha, ctl0) : Physical Disk failed."},
        {"00000000002", "QELM Trap from (alpha, ctl0) : Virtual disk failed."},
        {"00000000000", " "},
        {"2x222", "QELM Trap from (alpha, ctl0) : alpha agent communication lost."},
    };
    for (const auto& [status, text] : cases) {
        auto ep = StatusEvent(status);
    EventRecord& e = *ep;
        EXPECT_EQ(warden::BuildPageText(e), text) << status;
    }
}

TEST(PageCodes, TheFirstFailedDigitWithACodeGivesIt)
{
    ClearPageCodes();
    auto lostp = StatusEvent("20000002000");
    EventRecord& lost = *lostp;
    // The key exists but is empty, so even two failed digits give 0, the value for no code.
    EXPECT_EQ(warden::FindPageCode(lost), 0);
    SetPageCode("comm", 7, 700);
    SetPageCode("disk", 1, 513);
    EXPECT_EQ(warden::FindPageCode(lost), 700) << "digit 0 has no code, digit 7 has";
    auto diskp = StatusEvent("12000002000");
    EventRecord& disk = *diskp;
    // Digits 1 and 7 have both failed and both have codes here; the lower position wins, so 513
    // and not 700.
    EXPECT_EQ(warden::FindPageCode(disk), 513);
    // Status positions run from 0 to 10, so 11 and -1 lie just outside and must give 0 instead of
    // reading past either end.
    EXPECT_EQ(warden::LoadPagerCodes(11), 0);
    EXPECT_EQ(warden::LoadPagerCodes(-1), 0);
    ClearPageCodes();
}

TEST(PageCodes, WithoutThePageCodesKeyTheDialogsDefaultsApply)
{
    ClearPageCodes();
    // ClearPageCodes leaves an empty key behind, which would switch the defaults off, so the key
    // itself must be deleted as well.
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, kPageCodes);
    // What the Pager Codes dialog shows before it was ever opened.
    EXPECT_EQ(warden::FindPageCode(*StatusEvent("12000000000")), 1000);
    // The defaults are not simply 1000 plus the position: digit 7 gives 1007 and digit 10 gives
    // 1010, but digit 1 gives 1000, as the line above shows.
    EXPECT_EQ(warden::FindPageCode(*StatusEvent("20000002000")), 1007);
    EXPECT_EQ(warden::LoadPagerCodes(10), 1010);
    EXPECT_EQ(warden::LoadPagerCodes(0), 0) << "the overall digit pages nothing";
    EXPECT_EQ(warden::LoadPagerCodes(11), 0);

    // Once the key exists, a fault kind taken out of it pages nothing.
    SetPageCode("Fan Fault", 3, 1003);
    // Creating the fan's code also created the parent key. Digit 1 has no entry under it, so its
    // default of 1000 no longer applies.
    EXPECT_EQ(warden::FindPageCode(*StatusEvent("12000000000")), 0);
    EXPECT_EQ(warden::LoadPagerCodes(3), 1003);
    ClearPageCodes();
}

TEST(PagerDuty, SchedulesInSecondsSinceMidnight)
{
    struct Case {
        const char* schedule;
        long at;
        bool onDuty;
    };
    // The start belongs to the duty time and the end does not: 3600 is on duty for "3600:7200" and
    // 7200 is off. A start after the end runs over midnight, so 79200:21600 covers 22:00 to 06:00.
    // Equal ends, like an empty schedule, mean on duty all day, while a single number without a
    // colon gives off duty at 50.
    const Case cases[] = {
        {"79200:21600", 23 * 3600, true},  {"79200:21600", 5 * 3600, true}, {"79200:21600", 12 * 3600, false},
        {"0:0", 12 * 3600, true},          {"3600:7200", 3600, true},       {"3600:7200", 7200, false},
        {"3600:7200", 3599, false},        {"", 100, true},                 {"100", 50, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(warden::OnPagerDuty(c.schedule, c.at), c.onDuty) << c.schedule << " at " << c.at;
}

// The agent's traps as the run loop takes them: which page nobody because a
// trap before them, from the same agent and subsystem within a second of its
// time stamps, paged for the same failure. Each case has agent addresses of
// its own, as the service remembers the last trap that paged for each.
TEST(FollowingTraps, AFailureOfOnePollPagesOnceAndEachFailedDiskOnce)
{
    // A disk's traps and a virtual disk's traps have separate numbers, and which pair follows one
    // another decides the folding: a repeated disk warning is another disk and pages, while a
    // different failure number within the second folds.
    enum : LONG { kDiskInfo = 512, kDiskWarning = 513, kDiskError = 514, kDriveWarning = 641, kDriveError = 642 };
    struct Trap {
        int agent; // the last octet of 127.0.53.x
        const char* subsystem;
        LONG specific;
        AsnTimeticks stamp;
        bool folded;
    };
    struct Case {
        const char* name;
        std::vector<Trap> traps;
    };
    // Stamps count hundredths of a second. From 1000 to 1100 is exactly one second and still
    // folds; 1101 is one tick too late and pages. The distance holds in both directions, so a trap
    // stamped 250 folds into one stamped 300 that arrived before it. The third disk at 19000 comes
    // 180 seconds later and pages again.
    const Case cases[] = {
        {"a second member fails during its array's rebuild: the spare's rebuild stopped, the disk, the virtual disk",
         {{1, "s0", kDiskError, 1000, false},
          {1, "s0", kDiskWarning, 1000, true},
          {1, "s0", kDriveError, 1000, true},
          {1, "s0", kDriveError, 1100, true}}},
        {"a disk and the virtual disk it degrades", {{2, "s0", kDiskWarning, 500, false}, {2, "s0", kDriveWarning, 600, true}}},
        {"two disks of one poll each page, their virtual disks nobody",
         {{3, "s0", kDiskWarning, 500, false},
          {3, "s0", kDiskWarning, 500, false},
          {3, "s0", kDriveWarning, 500, true}}},
        {"a third disk minutes later pages again",
         {{4, "s0", kDiskError, 1000, false}, {4, "s0", kDiskWarning, 1000, true}, {4, "s0", kDiskWarning, 19000, false}}},
        {"a second and a bit later is another poll",
         {{5, "s0", kDiskError, 1000, false}, {5, "s0", kDriveError, 1101, false}}},
        {"another subsystem or another agent within the second pages",
         {{6, "s0", kDiskError, 1000, false}, {6, "s1", kDiskWarning, 1000, false}, {7, "s0", kDriveError, 1000, false}}},
        {"an informational trap neither folds nor is folded",
         {{8, "s0", kDiskInfo, 1000, false}, {8, "s0", kDiskError, 1000, false}, {8, "s0", kDiskInfo, 1000, false}}},
        {"traps that came out of their order within a second",
         {{9, "s0", kDriveError, 300, false}, {9, "s0", kDiskError, 250, true}}},
    };
    // Whether the run loop would take the trap as one that pages nobody.
    auto folded = [](const char* enterprise, const Trap& t) {
        SnmpTrapEventRecord event(EventRecord::kProfileTrap);
        EXPECT_TRUE(SnmpMgrStrToOid(const_cast<char*>(enterprise), &event.m_Enterprise));
        event.m_GenericTrap = SNMP_GENERICTRAP_ENTERSPECIFIC;
        event.m_SpecificTrap = t.specific;
        event.m_TimeStamp = t.stamp;
        event.m_HostAddress = 0x7F003500u + static_cast<DWORD>(t.agent);
        event.m_SubsystemName = t.subsystem;
        // This call both decides and remembers: a trap that pages becomes the one later traps are
        // measured against. Each trap must therefore pass through exactly once and in order.
        warden::NoteFollowingTrap(event);
        return event.m_PageFolded;
    };
    // The memory of earlier traps carries over from case to case, so a new case needs an agent
    // number not used above. The check after the loop relies on this: it repeats agent 1's second
    // trap, which was folded here, and differs from it in the enterprise alone.
    for (const Case& c : cases)
        for (std::size_t i = 0; i < c.traps.size(); ++i)
            EXPECT_EQ(folded(qelm::evw::kAgentTrapEnterprise, c.traps[i]), c.traps[i].folded)
                << c.name << ": trap " << i + 1;
    // Another enterprise's traps are not the agent's.
    EXPECT_FALSE(folded("1.3.6.1.4.1.32473.9", {1, "s0", kDiskWarning, 1000, false}));
}

TEST(ProfileTexts, MessengerLineAndScriptEnvironment)
{
    // The command line names the login and the recipient but takes no password; after -p it has
    // just "@3".
    EXPECT_EQ(warden::MessengerCommandLine("ops", "oncall@example.com"),
              "-m Trap Str -n ops -p @3 -s QELM Trap -t oncall@example.com");
    auto ep = StatusEvent("20000002000");
    EventRecord& e = *ep;
    e.m_SubsystemName = std::string(2000, 's'); // no cut at 1024 bytes
    const std::string block = warden::ScriptEnvironment(e);
    // The block is a run of NAME=value strings, each ended by a NUL, with one more NUL to end the
    // block. The NULs are appended as single characters because a string literal containing them
    // would be cut at the first when converted to std::string.
    const std::string expected = std::string("QELMEVHOSTNAME=alpha") + '\0' + "QELMEVSEVERITY=Error" + '\0' +
                                 "QELMEVENTTYPE=Error Trap" + '\0' + "QELMEVSOURCE=" + std::string(2000, 's') + '\0' +
                                 "QELMEVDESCRIPTION=20000002000" + '\0' + '\0';
    EXPECT_EQ(block, expected);
}

// Gives each test a database with one host and one subsystem and a pager that is never started, so
// queued requests stay in the queue until the test takes them out.
class ProfileActions : public ::testing::Test {
protected:
    void SetUp() override
    {
        path_ = (hdtest::TestHome() / "actions.mdb").string();
        // NotifyProfile is given no database, so the path is set on the application object it
        // shares with the tests. This must come before the first notification.
        warden::WardenApp().DatabasePath() = path_;
        // The host's Number 1 and the subsystem's Number 2 are the values a page request is
        // expected to carry.
        wardentest::MakeConsoleDatabase(
            path_, {{"Host", "IpAddress, Alias, FolderId, Number", {LONG{0x0A000001}, "alpha", LONG{1}, LONG{1}}},
                    {"Subsystem", "HostIpAddress, Name, EventProcedureId, Number",
                     {LONG{0x0A000001}, "ctl0", LONG{9}, LONG{2}}}});
        ClearPageCodes();
    }
    void TearDown() override
    {
        ClearPageCodes();
        // A notification may have opened the application's database. It is closed before the path
        // is cleared, so the next test does not go on using this one's connection.
        if (warden::WardenApp().Database().IsOpen())
            warden::WardenApp().Database().Close();
        warden::WardenApp().DatabasePath().clear();
    }
    // Writes the profile over a connection of its own and closes it before any notification reads
    // it. Dial string, pager ID and mail fields are the same for every profile; the bound values
    // fill the question marks in order.
    void Profile(LONG id, const std::string& name, LONG flags, bool alpha, const std::string& schedule,
                 const std::string& script = {})
    {
        CDaoDatabase db;
        db.Open(path_);
        db.Execute("INSERT INTO [Profiles] ([Id], [Name], [Flags], [PagerAlphanumeric], [PagerDialString], "
                   "[PagerId], [PagerSchedule], [EmailLoginName], [EmailPassword], [EmailRecepient], "
                   "[ScriptFilename]) VALUES (?, ?, ?, ?, '5551234', '123', ?, 'ops', 's3cret', "
                   "'oncall@example.com', ?)",
                   {id, name, flags, static_cast<LONG>(alpha ? 1 : 0), schedule, script});
        db.Close();
    }
    // Returns what the service printed during the call. Programs it started may still be running
    // afterwards, so their results have to be waited for.
    std::string Notify(LONG id, EventRecord& event)
    {
        ::testing::internal::CaptureStdout();
        warden::NotifyProfile(id, &event, &pager_);
        return ::testing::internal::GetCapturedStdout();
    }

    std::string path_;
    CPagerService pager_;
};

TEST_F(ProfileActions, APageRequestCarriesTheNumbersCodeAndText)
{
    SetPageCode("comm", 7, 700);
    Profile(3, "Pager", warden::kProfilePage, true, "0:0");
    Profile(4, "Numeric", warden::kProfilePage, false, "0:0");
    auto eventp = StatusEvent("20000002000");
    EventRecord& event = *eventp;
    Notify(3, event);
    Notify(4, event);
    // The queue hands out bare pointers that the caller then owns. Requests come out in the order
    // they were queued, the alphanumeric profile's first.
    std::unique_ptr<CPageRequest> alpha(pager_.Queue().Get(0));
    std::unique_ptr<CPageRequest> numeric(pager_.Queue().Get(0));
    ASSERT_TRUE(alpha && numeric);
    EXPECT_EQ(alpha->m_PageCode, 700);
    EXPECT_EQ(alpha->m_HostNumber, 1);
    EXPECT_EQ(alpha->m_SubsystemNumber, 2);
    EXPECT_TRUE(alpha->m_Alphanumeric);
    EXPECT_EQ(alpha->m_DialString, "5551234");
    EXPECT_EQ(alpha->m_PagerId, "123");
    EXPECT_EQ(alpha->m_ProfileName, "Pager");
    EXPECT_EQ(alpha->m_Message, "QELM Trap from (alpha, ctl0) : (2) alpha agent communication lost., Subsystem "
                                "communication failed.");
    // A numeric pager gets no text, just the code and the numbers.
    EXPECT_EQ(numeric->m_Message, "");
    EXPECT_EQ(numeric->m_PageCode, 700);

    // Unknown host and subsystem: the numbers stay 0. No code: no page.
    auto strangerp = StatusEvent("20000002000");
    EventRecord& stranger = *strangerp;
    // No host row has this address. The page still goes out, with 0 for both numbers instead of
    // being dropped.
    stranger.m_HostAddress = 0x0A000063;
    stranger.m_SubsystemName = "ctl9";
    Notify(4, stranger);
    std::unique_ptr<CPageRequest> unknown(pager_.Queue().Get(0));
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->m_HostNumber, 0);
    EXPECT_EQ(unknown->m_SubsystemNumber, 0);
    // Digit 1 has failed, but the table holds a code for position 7 alone, so nothing may be
    // queued.
    auto diskp = StatusEvent("12000000000");
    EventRecord& disk = *diskp;
    Notify(4, disk);
    EXPECT_TRUE(pager_.Queue().Empty());
}

TEST_F(ProfileActions, OffDutyDropsThePage)
{
    const long now = warden::LocalSecondsOfDay();
    // Duty starts an hour from now and ends an hour after that, so the present is outside it at
    // any time of day. At 23:30, which is 84600, the remainder makes it 1800:5400.
    const std::string schedule = std::to_string((now + 3600) % 86400) + ":" + std::to_string((now + 7200) % 86400);
    SetPageCode("comm", 7, 700);
    Profile(5, "Night", warden::kProfilePage, true, schedule);
    auto eventp = StatusEvent("20000002000");
    EventRecord& event = *eventp;
    EXPECT_NE(Notify(5, event).find("Night off pager duty\n"), std::string::npos);
    EXPECT_TRUE(pager_.Queue().Empty());
}

TEST_F(ProfileActions, MailGoesThroughTheMessengerAndTheScriptSeesTheEvent)
{
    const fs::path spool = hd::HelmdeckHome() / "spool" / "mail";
    // The spool lies in the shared home directory, so mail left by another test would be taken for
    // this one's.
    fs::remove_all(spool);
    const fs::path out = hdtest::TestHome() / "script.out";
    fs::remove(out);
    const fs::path script = hdtest::TestHome() / "notify.sh";
    // The script writes to a ".part" file and renames it when env has finished. The output file
    // therefore appears complete, and its existence is enough to wait for.
    std::ofstream(script) << "#!/bin/sh\n/usr/bin/env > " << out.string() << ".part && /bin/mv " << out.string()
                          << ".part " << out.string() << "\n";
    fs::permissions(script, fs::perms::owner_all);
    Profile(6, "Mail and script", warden::kProfileMail | warden::kProfileScript, true, "0:0", script.string());
    auto eventp = StatusEvent("20000002000");
    EventRecord& event = *eventp;
    // A umask of 022 would leave new directories and files readable by others, so the modes
    // checked below can hold only if they are set on purpose. The old mask is put back for the
    // tests that follow.
    const mode_t mask = ::umask(022);
    Notify(6, event);
    ::umask(mask);

    std::string mail;
    // The mail is written by the messenger after Notify has returned, hence the polling. Files
    // without the .txt ending are passed over.
    ASSERT_TRUE(wardentest::WaitFor([&] {
        if (!fs::exists(spool))
            return false;
        for (const auto& f : fs::directory_iterator(spool))
            if (f.path().extension() == ".txt")
                mail = ReadText(f.path());
        return !mail.empty();
    }));
    // The sender is the profile's login name, and the subject and body are the -s and -m texts of
    // the messenger's command line.
    EXPECT_EQ(mail, "To: oncall@example.com\nFrom: ops\nSubject: QELM Trap\n\nTrap Str\n");
    EXPECT_EQ(mail.find("s3cret"), std::string::npos);
    // The spool is its owner's alone, whatever the umask the service runs with.
    struct stat st {};
    ASSERT_EQ(::stat(spool.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    for (const auto& f : fs::directory_iterator(spool)) {
        ASSERT_EQ(::stat(f.path().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << f.path();
    }

    ASSERT_TRUE(wardentest::WaitFor([&] { return fs::exists(out); }));
    const std::string env = ReadText(out);
    // The newline at the end of each entry makes the value match in full, and the order of the
    // variables does not matter.
    for (const char* line : {"QELMEVHOSTNAME=alpha\n", "QELMEVSEVERITY=Error\n", "QELMEVENTTYPE=Error Trap\n",
                             "QELMEVSOURCE=ctl0\n", "QELMEVDESCRIPTION=20000002000\n"})
        EXPECT_NE(env.find(line), std::string::npos) << line << env;
}

// A mail password longer than a pipe holds is never written into a pipe that
// no one reads yet: the service goes on, and says that no mail was sent.
TEST_F(ProfileActions, AMailPasswordTooLongForThePipeHoldsNothingUp)
{
    const fs::path spool = hd::HelmdeckHome() / "spool" / "mail";
    fs::remove_all(spool);
    Profile(7, "Long password", warden::kProfileMail, true, "0:0");
    {
        CDaoDatabase db;
        db.Open(path_);
        // 1 << 20 is 1,048,576 bytes, well over the 65,536 a Linux pipe holds by default, so a
        // plain write with no reader would block.
        db.Execute("UPDATE [Profiles] SET [EmailPassword] = ? WHERE [Id] = 7", {std::string(1 << 20, 'p')});
        db.Close();
    }
    auto eventp = StatusEvent("20000002000");
    std::atomic<bool> done{false};
    std::string said;
    // The notification runs on its own thread so that a block shows up as a timeout instead of
    // hanging the test program. The text is stored before the flag is set and is read after the
    // join.
    std::thread notifying([&] {
        said = Notify(7, *eventp);
        done = true;
    });
    if (!wardentest::WaitFor([&] { return done.load(); }, std::chrono::seconds(60))) {
        // Leaving the test with a joinable std::thread would end the process through
        // std::terminate, before the failure is reported.
        notifying.detach(); // held for good: the process ends with it
        FAIL() << "the notification never returned";
    }
    notifying.join();
    EXPECT_NE(said.find("The mail password of Long password cannot be passed to the messenger"), std::string::npos)
        << said;
    // No mail may have been spooled, though a spool directory that exists and is empty is
    // accepted.
    EXPECT_FALSE(fs::exists(spool) && !fs::is_empty(spool));
}

// After a crash the event runs again without the programs it had started: a
// profile's mail is its first program start and its script the second, and
// only the one that had not been made starts, marked as the other was.
TEST_F(ProfileActions, AnEventRunAgainStartsOnlyTheProgramsTheLastRunHadNotStarted)
{
    const fs::path journalPath = hdtest::TestHome() / "actions.jnl";
    const fs::path spool = hd::HelmdeckHome() / "spool" / "mail";
    const fs::path out = hdtest::TestHome() / "again.out";
    const fs::path script = hdtest::TestHome() / "again.sh";
    // The script appends, so a second start would show as a second "ran" line and not be hidden by
    // overwriting.
    std::ofstream(script) << "#!/bin/sh\necho ran >> " << out.string() << "\n";
    fs::permissions(script, fs::perms::owner_all);
    Profile(8, "Again", warden::kProfileMail | warden::kProfileScript, true, "0:0", script.string());
    const auto mails = [&] {
        // The error code keeps a spool that does not exist from throwing; the loop then has
        // nothing to go through and the count is 0.
        std::size_t n = 0;
        std::error_code ec;
        for (const auto& f : fs::directory_iterator(spool, ec))
            n += f.path().extension() == ".txt";
        return n;
    };
    // The number is the program's place in the event's run: 1 is the mail, 2 the script. The text
    // names the program that must be skipped.
    struct Case {
        unsigned startedBefore;
        const char* skipped;
    };
    for (const Case c : {Case{1, "The mail of alpha ctl0 20000002000 was started before the service ended"},
                         Case{2, "The script of alpha ctl0 20000002000 was started before the service ended"}}) {
        SCOPED_TRACE(c.skipped);
        // Journal, spool and script output from the previous case would change both what is
        // recovered and what is counted.
        fs::remove(journalPath);
        fs::remove_all(spool);
        fs::remove(out);
        {
            // The run that ended: the event, and one of its programs started.
            warden::EventJournal ended;
            // A new journal has no unfinished events; the list is there because Open asks for one.
            std::vector<std::unique_ptr<EventRecord>> none;
            ASSERT_TRUE(ended.Open(journalPath, none));
            auto event = StatusEvent("20000002000");
            ASSERT_TRUE(ended.Accept(*event));
            // No program is started here. The callback writes the journal's note to the given
            // descriptor itself and reports success, which leaves the same mark as a real start.
            // Accept has to come first, as it gives the event the journal number used here.
            ASSERT_TRUE(ended.StartProgram(event->m_JournalId, c.startedBefore, [](hd::process::ChildNote& note) {
                note.written = ::write(note.fd, note.text.data(), note.text.size()) ==
                               static_cast<ssize_t>(note.text.size());
                return true;
            }));
        }
        std::vector<std::unique_ptr<EventRecord>> unfinished;
        // The application's own journal is opened on the same file, because that is the one the
        // notification consults. The first journal has gone out of scope by then.
        ASSERT_TRUE(warden::WardenJournal().Open(journalPath, unfinished));
        ASSERT_EQ(unfinished.size(), 1u);
        // The recovered event is used and not a fresh one, since it carries the journal number and
        // the starts already marked.
        const std::string said = Notify(8, *unfinished[0]);
        warden::WardenJournal().Close();
        EXPECT_NE(said.find(std::string(c.skipped) + ": it is not started again\n"), std::string::npos) << said;
        if (c.startedBefore == 1) {
            // The mail would have been started before the script, so the script's output is waited
            // for first and the empty spool is checked after it.
            EXPECT_TRUE(wardentest::WaitFor([&] { return ReadText(out) == "ran\n"; })) << ReadText(out);
            EXPECT_EQ(mails(), 0u);
        } else {
            EXPECT_TRUE(wardentest::WaitFor([&] { return mails() == 1; }));
            EXPECT_FALSE(fs::exists(out));
        }
        // Both starts are marked now: a further run starts neither.
        warden::EventJournal reopened;
        std::vector<std::unique_ptr<EventRecord>> again;
        ASSERT_TRUE(reopened.Open(journalPath, again));
        ASSERT_EQ(again.size(), 1u);
        // One mark comes from the earlier run and the other from the notification just made, so
        // both must have reached the file.
        EXPECT_EQ(again[0]->m_StartedPrograms, (std::set<unsigned>{1, 2}));
    }
}

/*
 * Drives the event log through the Win32 calls that register a source, report events and
 * deregister it, then checks the result both as raw text of the log file and as the records that
 * ReadEventLog parses back. The tests share one file on disk, the one EventLogPath names, which is
 * why the fixture clears it before and after each test. Some tests prepare that path first, with a
 * link to a full device, a locked file or hand-written lines, to see how writer and reader cope.
 * Others check how strings are inserted into message formats and how a source's message table
 * turns a record into text.
 */
#include "platform/eventlog/EventLog.h"

#include "platform/win32/Handle.h"
#include "platform/win32/LastError.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

namespace fs = std::filesystem;
using hd::eventlog::EventRecord;

namespace {

// Reads the file without ReadEventLog, so that a test can check the written bytes apart from the
// parser. A log that does not exist gives an empty string.
std::string LogText()
{
    std::ifstream in(hd::eventlog::EventLogPath());
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Each test starts with no log and leaves none (not even the link to a full
// device) for the next.
class EventLog : public ::testing::Test {
protected:
    void SetUp() override { RemoveLog(); }
    void TearDown() override { RemoveLog(); }
    static void RemoveLog()
    {
        // The error_code form keeps a missing log from throwing. Remove takes away a symbolic link
        // itself and not its target, so a link to a device can be cleared this way too.
        std::error_code ec;
        fs::remove(hd::eventlog::EventLogPath(), ec);
    }
};

} // namespace

TEST_F(EventLog, ARecordIsOneLine)
{
    HANDLE h = RegisterEventSourceA(nullptr, "EventWardenSvc");
    ASSERT_NE(h, nullptr);
    // The second string is a single blank and must survive as a field of its own; it shows below
    // as the blank between two tabs.
    const char* strings[] = {"Trap received from (Host:alpha, Subsystem:zq0) :  Fan failed.", " "};
    // Eleven bytes are passed as data, so the terminating zero is not part of the record.
    const char raw[] = "20000002000";
    ASSERT_TRUE(ReportEventA(h, EVENTLOG_WARNING_TYPE, 0, 0xA0000102, nullptr, 2, 11, strings,
                             const_cast<char*>(raw)));
    ASSERT_TRUE(DeregisterEventSource(h));

    const std::string text = LogText();
    // Tabs separate the fields: UTC time with milliseconds, type, source, category, event ID as
    // eight hex digits, each string, and last the data in hex. The data starts with '2' and '0',
    // bytes 0x32 and 0x30, hence 3230 at the front.
    const std::regex line(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z\tWarning\tEventWardenSvc\t0\tA0000102\t)"
                          R"(Trap received from \(Host:alpha, Subsystem:zq0\) :  Fan failed\.\t \t)"
                          R"(3230303030303032303030\n)");
    EXPECT_TRUE(std::regex_match(text, line)) << text;

    const auto records = hd::eventlog::ReadEventLog();
    ASSERT_EQ(records.size(), 1u);
    const EventRecord& r = records[0];
    EXPECT_EQ(r.type, EVENTLOG_WARNING_TYPE);
    EXPECT_EQ(r.source, "EventWardenSvc");
    EXPECT_EQ(r.category, 0);
    EXPECT_EQ(r.eventId, 0xA0000102u);
    EXPECT_EQ(r.strings, (std::vector<std::string>{strings[0], " "}));
    EXPECT_EQ(std::string(r.data.begin(), r.data.end()), "20000002000");
}

// Under systemd each record also reaches the journal as one line, its type
// the line's priority, while the log file keeps the whole record.
TEST_F(EventLog, UnderSystemdARecordIsAlsoALineOfTheJournal)
{
    // One end of this socket pair takes the place of stderr and the other is read back.
    // JOURNAL_STREAM holds the device and inode of the first end, in the form systemd uses to let
    // a process recognise that its stderr leads to the journal.
    int journal[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, journal), 0);
    struct stat st {};
    ASSERT_EQ(::fstat(journal[0], &st), 0);
    const int savedErr = ::dup(2);
    ASSERT_GE(savedErr, 0);
    ::dup2(journal[0], 2);
    ::setenv("JOURNAL_STREAM", (std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino)).c_str(), 1);

    HANDLE h = RegisterEventSourceA(nullptr, "zqagent");
    ASSERT_NE(h, nullptr);
    struct Case {
        WORD type;
        std::vector<const char*> strings;
    };
    // The cases also fix how strings become one line. They are joined by a blank, a last string
    // that is only a blank leaves nothing behind, and the tab and newline inside the third record
    // turn into single blanks.
    const Case cases[] = {
        {EVENTLOG_ERROR_TYPE, {"Device at channel 1: target 0 FAILED.", " "}},
        {EVENTLOG_WARNING_TYPE, {"Virtual disk 1 is DEGRADED."}},
        {EVENTLOG_INFORMATION_TYPE, {"Rebuild\tcompleted\n", "on Virtual disk 0."}},
    };
    for (const Case& c : cases)
        EXPECT_TRUE(ReportEventA(h, c.type, 0, 0xC0000001, nullptr, static_cast<WORD>(c.strings.size()), 0,
                                 const_cast<LPCSTR*>(c.strings.data()), nullptr));
    ASSERT_TRUE(DeregisterEventSource(h));

    ::dup2(savedErr, 2);
    ::close(savedErr);
    ::unsetenv("JOURNAL_STREAM");
    ::close(journal[0]);
    // Both descriptors of the writing end are closed by now, so the loop gets what was written and
    // then end of file. With one still open, the last read would wait forever.
    std::string lines;
    char buf[512];
    for (ssize_t n; (n = ::read(journal[1], buf, sizeof buf)) > 0;)
        lines.append(buf, static_cast<std::size_t>(n));
    ::close(journal[1]);
    // The number in angle brackets is the syslog priority: 3 for an error, 4 for a warning, 6 for
    // information.
    EXPECT_EQ(lines, "<3>zqagent: Device at channel 1: target 0 FAILED.\n"
                     "<4>zqagent: Virtual disk 1 is DEGRADED.\n"
                     "<6>zqagent: Rebuild completed on Virtual disk 0.\n");
    EXPECT_EQ(hd::eventlog::ReadEventLog().size(), 3u);
}

TEST_F(EventLog, StringsKeepEveryCharacter)
{
    HANDLE h = RegisterEventSourceA(".", "HMZQ");
    ASSERT_NE(h, nullptr);
    // Holds each kind of character that could break a line-based, tab-separated file: tab,
    // newline, carriage return, the escape character itself and two control characters.
    const std::string awkward = "tab\there\nnew line\r\\back\x01\x7f end";
    const char* strings[] = {awkward.c_str(), "", "second"};
    ASSERT_TRUE(ReportEventA(h, EVENTLOG_INFORMATION_TYPE, 7, 1, nullptr, 3, 0, strings, nullptr));
    // A null string array is accepted as long as the count is zero.
    ASSERT_TRUE(ReportEventA(h, EVENTLOG_ERROR_TYPE, 0, 2, nullptr, 0, 0, nullptr, nullptr));
    DeregisterEventSource(h);

    const std::string text = LogText();
    // Two records make two newlines, so the newline inside the first string must have been
    // escaped.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
    // Control characters without a short escape are written as \x and two upper-case hex digits.
    // The empty second string shows as two tabs in a row, and the tab before the line end is
    // followed by the empty data field.
    EXPECT_NE(text.find("tab\\there\\nnew line\\r\\\\back\\x01\\x7F end\t\tsecond\t\n"), std::string::npos) << text;

    const auto records = hd::eventlog::ReadEventLog();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].strings, (std::vector<std::string>{awkward, "", "second"}));
    EXPECT_EQ(records[0].category, 7);
    // A record without strings must read back as an empty list, not as a list of one empty string.
    EXPECT_TRUE(records[1].strings.empty());
    EXPECT_TRUE(records[1].data.empty());
    EXPECT_EQ(records[1].type, EVENTLOG_ERROR_TYPE);
}

TEST_F(EventLog, RefusedCalls)
{
    // Naming another machine is refused; a null name or "." stands for this one, as the other
    // tests use it.
    EXPECT_EQ(RegisterEventSourceA("otherhost", "HMZQ"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
    EXPECT_EQ(RegisterEventSourceA(nullptr, ""), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

    HANDLE h = RegisterEventSourceA(nullptr, "HMZQ");
    ASSERT_NE(h, nullptr);
    const char* one[] = {"x"};
    const char* null[] = {nullptr};
    const std::string tooLong(31840, 'x');
    const char* longOne[] = {tooLong.c_str()};
    // One more than the 256 strings that the accepted call below passes; likewise the buffer is
    // one byte larger than the 61440 bytes accepted there.
    std::vector<const char*> many(257, "s");
    char raw[61441] = {};
    struct Case {
        const char* what;
        WORD type;
        WORD count;
        LPCSTR* strings;
        DWORD size;
        void* data;
    };
    const Case cases[] = {
        {"unknown type", 3, 1, one, 0, nullptr},
        {"strings missing", EVENTLOG_ERROR_TYPE, 1, nullptr, 0, nullptr},
        {"a null string", EVENTLOG_ERROR_TYPE, 1, null, 0, nullptr},
        {"a string too long", EVENTLOG_ERROR_TYPE, 1, longOne, 0, nullptr},
        {"too many strings", EVENTLOG_ERROR_TYPE, 257, many.data(), 0, nullptr},
        {"data missing", EVENTLOG_ERROR_TYPE, 0, nullptr, 4, nullptr},
        {"data too large", EVENTLOG_ERROR_TYPE, 0, nullptr, sizeof raw, raw},
    };
    for (const Case& c : cases) {
        // Cleared before each case, so that the code checked below comes from this call and not
        // from the case before it.
        SetLastError(0);
        EXPECT_FALSE(ReportEventA(h, c.type, 0, 1, nullptr, c.count, c.size, c.strings, c.data)) << c.what;
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER) << c.what;
    }
    // Both limits at once, 256 strings and 61440 bytes, still make a valid record.
    EXPECT_TRUE(ReportEventA(h, EVENTLOG_ERROR_TYPE, 0, 1, nullptr, 256, 61440, many.data(), raw));
    EXPECT_TRUE(DeregisterEventSource(h));
    // The first call ended the handle, so deregistering again and reporting through it both fail.
    EXPECT_FALSE(DeregisterEventSource(h));
    EXPECT_FALSE(ReportEventA(h, EVENTLOG_ERROR_TYPE, 0, 1, nullptr, 1, 0, one, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(hd::eventlog::ReadEventLog().size(), 1u); // only the good one
}

TEST_F(EventLog, AFullDiskFailsTheCallAtOnce)
{
    const fs::path log = hd::eventlog::EventLogPath();
    // Every write to /dev/full fails with ENOSPC, so the link makes the log behave like a file on
    // a full disk. The folder has to exist before the link can be put in it.
    fs::create_directories(log.parent_path());
    fs::create_symlink("/dev/full", log);
    HANDLE h = RegisterEventSourceA(nullptr, "HMZQ");
    const char* strings[] = {"Sense data record"};
    SetLastError(0);
    EXPECT_FALSE(ReportEventA(h, EVENTLOG_INFORMATION_TYPE, 0, 1, nullptr, 1, 0, strings, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_DISK_FULL);
    DeregisterEventSource(h);
}

// A writer that took its turn on the log and stopped there (its process
// stopped) does not stop the others: they append without waiting for it.
TEST_F(EventLog, AStoppedWriterDoesNotHoldTheOthersUp)
{
    const fs::path log = hd::eventlog::EventLogPath();
    fs::create_directories(log.parent_path());
    // Creates the empty log, because the open below does not ask for the file to be created.
    std::ofstream(log).flush();
    const int stopped = ::open(log.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(stopped, 0);
    // A flock lock belongs to the open file and not to the process, so this one conflicts with a
    // lock asked for through another open of the log, even within this test.
    ASSERT_EQ(::flock(stopped, LOCK_EX), 0);
    HANDLE h = RegisterEventSourceA(nullptr, "HMZQ");
    const char* strings[] = {"written beside a stopped writer"};
    EXPECT_TRUE(ReportEventA(h, EVENTLOG_INFORMATION_TYPE, 0, 1, nullptr, 1, 0, strings, nullptr));
    DeregisterEventSource(h);
    ::close(stopped);
    const auto records = hd::eventlog::ReadEventLog();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].strings.at(0), "written beside a stopped writer");
}

TEST_F(EventLog, ReaderPassesOverLinesThatAreNoRecords)
{
    const fs::path log = hd::eventlog::EventLogPath();
    fs::create_directories(log.parent_path());
    // Only the second and the eighth line are records. The others have, in order, no fields, an
    // unknown type, a category above 65535, an ID of fewer than eight digits, an unknown escape,
    // half a byte of data, and no newline at the end.
    std::ofstream(log) << "garbage\n"
                          "2026-01-01T00:00:00.000Z\tInformation\tHMZQ\t0\t00000001\tok\t\n"
                          "2026-01-01T00:00:00.000Z\tBogus\tHMZQ\t0\t00000001\t\n"
                          "2026-01-01T00:00:00.000Z\tError\tHMZQ\t70000\t00000001\t\n"
                          "2026-01-01T00:00:00.000Z\tError\tHMZQ\t0\t1\t\n"
                          "2026-01-01T00:00:00.000Z\tError\tHMZQ\t0\t00000001\tbad\\q\t\n"
                          "2026-01-01T00:00:00.000Z\tError\tHMZQ\t0\t00000001\tA\n"
                          "2026-01-01T00:00:00.000Z\tError\tHMZQ\t0\t00000002\t\tFF00\n"
                          "2026-01-01T00:00:00.000Z\tError\tHMZQ\t0\t00000003\tcut short";
    const auto records = hd::eventlog::ReadEventLog();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].strings, std::vector<std::string>{"ok"});
    EXPECT_EQ(records[1].eventId, 2u);
    // Two tabs in a row between the ID and the data mean one empty string, which differs from no
    // strings at all.
    EXPECT_EQ(records[1].strings, std::vector<std::string>{""});
    EXPECT_EQ(records[1].data, (std::vector<std::uint8_t>{0xFF, 0x00}));
}

TEST_F(EventLog, InsertionRules)
{
    // Eleven strings, so that %11 can be told apart from %1 followed by the digit 1.
    const std::vector<std::string> s = {"one", "two", "three", "4", "5", "6", "7", "8", "9", "10", "eleven"};
    struct Case {
        const char* format;
        const char* expected;
    };
    // The cases cover a format given between exclamation marks, which is swallowed; %0, which ends
    // the text; and the escapes for line end, tab, blank and carriage return. An insertion without
    // a matching string, an unknown letter and a lone percent sign stay as written.
    const Case cases[] = {
        {"%1 %2\r\n", "one two\r\n"},
        {"%11-%1", "eleven-one"},
        {"%1!s! and %2", "one and two"},
        {"100%% sure%n", "100% sure\r\n"},
        {"%1%0 never", "one"},
        {"%t%b%r%.%!", "\t \r.!"},
        {"%12 stays", "%12 stays"},
        {"%99", "%99"},
        {"trailing %", "trailing %"},
        {"%q", "%q"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(hd::eventlog::FormatInsertions(c.format, s), c.expected) << c.format;
    EXPECT_EQ(hd::eventlog::FormatInsertions("%1 %2", {"only"}), "only %2");
}

TEST_F(EventLog, MessagesFromTheSourcesTable)
{
    ASSERT_EQ(hd::eventlog::InstallMessageTable("EventWardenSvc", {{0x60000100, "%1 %2\r\n"},
                                                                   {0xA0000102, "%1 %2\r\n"},
                                                                   {0xE0000101, "%1 %2\r\n"}}),
              ERROR_SUCCESS);
    HANDLE h = RegisterEventSourceA(nullptr, "EventWardenSvc");
    const char* strings[] = {"Communication loss with an agent on host:alpha", " "};
    ASSERT_TRUE(ReportEventA(h, EVENTLOG_ERROR_TYPE, 0, 0xE0000101, nullptr, 2, 0, strings, nullptr));
    // This ID is not in the table, so the record is stored all the same but renders as the
    // fallback text, with its strings joined by a blank.
    ASSERT_TRUE(ReportEventA(h, EVENTLOG_ERROR_TYPE, 0, 0x1234, nullptr, 2, 0, strings, nullptr));
    DeregisterEventSource(h);
    const auto records = hd::eventlog::ReadEventLog();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(hd::eventlog::RenderMessage(records[0]), "Communication loss with an agent on host:alpha  \r\n");
    EXPECT_EQ(hd::eventlog::RenderMessage(records[1]),
              "The description for Event ID (0x00001234) in Source (EventWardenSvc) cannot be found. "
              "The event holds: Communication loss with an agent on host:alpha  ");
    EXPECT_EQ(hd::eventlog::RemoveEventSource("EventWardenSvc"), ERROR_SUCCESS);
    // The table is consulted when a record is rendered, not when it is written: the same record
    // loses its message once the source is removed.
    EXPECT_NE(hd::eventlog::RenderMessage(records[0]).find("cannot be found"), std::string::npos);
}

TEST_F(EventLog, AMissingLogFolderIsMadeAgain)
{
    // Removes the folder and not just the file, so the calls below must create the folder before
    // the record can be written.
    fs::remove_all(fs::path(hd::eventlog::EventLogPath()).parent_path());
    HANDLE h = RegisterEventSourceA(nullptr, "HMZQ");
    const char* strings[] = {"again"};
    EXPECT_TRUE(ReportEventA(h, EVENTLOG_INFORMATION_TYPE, 0, 1, nullptr, 1, 0, strings, nullptr));
    DeregisterEventSource(h);
    EXPECT_EQ(hd::eventlog::ReadEventLog().size(), 1u);
}

TEST_F(EventLog, TheHandleIsAKernelHandle)
{
    HANDLE h = RegisterEventSourceA(nullptr, "HMZQ");
    ASSERT_NE(h, nullptr);
    // The general CloseHandle ends the source's handle as well, after which reporting through it
    // must fail.
    EXPECT_TRUE(CloseHandle(h));
    const char* strings[] = {"x"};
    EXPECT_FALSE(ReportEventA(h, EVENTLOG_INFORMATION_TYPE, 0, 1, nullptr, 1, 0, strings, nullptr));
}

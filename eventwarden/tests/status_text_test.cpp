// The texts an event turns into: its event-log entries, the console pipe
// text, the event-log id by severity, and the split of a "vodiz" message.
#include "eventwarden/EventProcedures.h"
#include "eventwarden/EventRecord.h"
#include "eventwarden/TrapProfiles.h"
#include "eventwarden/VodizListener.h"
#include "qelm/StatusPipe.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using Entries = std::vector<std::pair<DWORD, std::string>>;

// Checks the wording and limits of the texts made from a status string, and the split of a message
// into host, subsystem and status. EntriesOf builds a plain event and pairs up the two parallel
// arrays that FormatStatusTrapText fills; only the first n slots count, n being its return value.
// The digits are read by position: the place selects the subject and the value selects the kind of
// entry.
Entries EntriesOf(const std::string& host, const std::string& subsystem, const std::string& status)
{
    EventRecord event(EventRecord::kStatusEvent);
    event.m_HostName = host;
    event.m_SubsystemName = subsystem;
    event.m_StatusString = status;
    DWORD ids[warden::kMaxStatusEntries];
    std::string texts[warden::kMaxStatusEntries];
    const int n = warden::FormatStatusTrapText(event, ids, texts);
    Entries out;
    for (int i = 0; i < n; ++i)
        out.emplace_back(ids[i], texts[i]);
    return out;
}

// An agent's one-line message is told as a message.
const std::string kPrefix = "Message received from (Host:alpha, Subsystem:ctl0) : ";

TEST(StatusTrapText, DigitsGiveTheirEntries)
{
    struct Case {
        const char* status;
        Entries expected;
    };
    // In "20000002000" the first digit gives the communication loss and the eighth the failed
    // subsystem link; the zeros give nothing, and neither does a 9. A 1 reports a return to
    // normal, except in the first place, where it adds no entry: "10000000002" yields only the
    // virtual disk failure from its eleventh digit. Texts are compared exactly, double spaces
    // included.
    const Case cases[] = {
        {"20000002000",
         {{kEventIdError, "Communication loss with an agent on host:alpha"},
          {kEventIdWarning, kPrefix + " Communication with the  subsystem failed."}}},
        {"00000000000", {}},
        {"99999999999", {}},
        {"", {}},
        // Only the leading digits count: text after them (a trap's) is not read.
        {"02 Fan failed 1", {{kEventIdWarning, kPrefix + " Physical Disk failed."}}},
        {"01111111111",
         {{kEventIdInformation, kPrefix + " Physical Disk turned good."},
          {kEventIdInformation, kPrefix + " Power supply returned to normal."},
          {kEventIdInformation, kPrefix + " Fan status returned to normal."},
          {kEventIdInformation, kPrefix + " Cache battery retured to normal."},
          {kEventIdInformation, kPrefix + " Temperature returned to normal."},
          {kEventIdInformation, kPrefix + " This controller returned to normal."},
          {kEventIdInformation, kPrefix + " Communication with the subsystem returned to normal."},
          {kEventIdInformation, kPrefix + " Other controler returned to normal."},
          {kEventIdInformation, kPrefix + " External input returned to normal."},
          {kEventIdInformation, kPrefix + " Virutal disk returned to normal."}}},
        // The twelfth digit and a carriage return are past the end.
        {"00000000000222\r", {}},
        {"10000000002\r", {{kEventIdWarning, kPrefix + " virtual disk failed."}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(EntriesOf("alpha", "ctl0", c.status), c.expected) << c.status;
    // Eleven entries at most, every '2'.
    EXPECT_EQ(EntriesOf("alpha", "ctl0", "22222222222").size(), 11u);
}

TEST(StatusTrapText, AStatusThatCameAsATrapIsToldAsATrap)
{
    // Only the record's type differs from the plain event above, and it alone turns "Message
    // received" into "Trap received".
    SnmpTrapEventRecord event(EventRecord::kStatusEvent);
    event.m_HostName = "alpha";
    event.m_SubsystemName = "ctl0";
    event.m_StatusString = "02";
    DWORD ids[warden::kMaxStatusEntries];
    std::string texts[warden::kMaxStatusEntries];
    // Stops the test unless there is one entry, since texts[0] is read next.
    ASSERT_EQ(warden::FormatStatusTrapText(event, ids, texts), 1);
    EXPECT_EQ(texts[0], "Trap received from (Host:alpha, Subsystem:ctl0) :  Physical Disk failed.");
}

TEST(StatusTrapText, EventLogIdBySeverity)
{
    // Only 3 is a warning, and only 4 and 5 are errors. Values outside the scale, such as -1 and
    // 6, fall back to information.
    const std::pair<LONG, DWORD> cases[] = {{0, kEventIdInformation}, {1, kEventIdInformation},
                                            {2, kEventIdInformation}, {3, kEventIdWarning},
                                            {4, kEventIdError},       {5, kEventIdError},
                                            {6, kEventIdInformation}, {-1, kEventIdInformation}};
    for (const auto& [severity, id] : cases) {
        EventRecord event;
        event.m_Severity = severity;
        EXPECT_EQ(event.GetEventLogId(), id) << severity;
    }
}

TEST(ConsolePipeText, OnlyTheStatusDigitsGoAndTheTextAlwaysFits)
{
    // Copying ends at the first character that is not a digit, so the carriage return and "Fan
    // failed" are left out. Fifteen digits are cut to eleven, and an empty name still keeps the
    // space that separates it from the status.
    EXPECT_EQ(warden::ConsolePipeText("ctl0", "20000002000\r"), "ctl0 20000002000");
    EXPECT_EQ(warden::ConsolePipeText("ctl0", "02 Fan failed"), "ctl0 02");
    EXPECT_EQ(warden::ConsolePipeText("", "00000000000"), " 00000000000");
    EXPECT_EQ(warden::ConsolePipeText("a b", "123456789012345"), "a b 12345678901");

    // A name too long for the pipe gives way; the console still splits the
    // status off whole.
    const std::string name(1500, 'n');
    // The name is shortened until the whole text is exactly as long as the pipe allows, and a
    // message of that length can still be built.
    const std::string text = warden::ConsolePipeText(name, "20000002000");
    EXPECT_EQ(text.size(), qelm::kStatusPipeMaxText);
    EXPECT_FALSE(qelm::BuildStatusPipeMessage(1, text).empty());
    std::string subsystem, status;
    qelm::SplitStatusText(text, subsystem, status);
    EXPECT_EQ(status, "20000002000");
    // The 12 is the separating space plus the eleven status digits; the name gets what remains.
    EXPECT_EQ(subsystem, name.substr(0, qelm::kStatusPipeMaxText - 12));
}

TEST(VodizMessage, SplitsAsTheServiceReadsIt)
{
    struct Case {
        std::string text, host, subsystem, status;
    };
    // Host and subsystem end at a space, and runs of spaces count as one. The status is the rest
    // of its line, so "a b c" keeps its spaces and "\r\n" leaves the "\r" behind. Line feeds ahead
    // of the status are skipped, which is how "0123" is found. The explicit length 13 keeps the
    // bytes after the embedded NUL in the input; the split ends there, giving "ct" and no status.
    const Case cases[] = {
        {"alpha ctl0 20000002000", "alpha", "ctl0", "20000002000"},
        {"alpha ctl0 20000002000\n", "alpha", "ctl0", "20000002000"},
        {"alpha ctl0 20000002000\r\n", "alpha", "ctl0", "20000002000\r"},
        {"", "", "", ""},
        {"alpha", "alpha", "", ""},
        {"alpha ctl0", "alpha", "ctl0", ""},
        {"  alpha   ctl0 a b c\nrest", "alpha", "ctl0", "a b c"},
        {"alpha ctl0 \n\n0123", "alpha", "ctl0", "0123"},
        {std::string("alpha ct\0l0 1", 13), "alpha", "ct", ""},
        {"\\\\.\\scsi0 x 1", "\\\\.\\scsi0", "x", "1"},
    };
    for (const Case& c : cases) {
        const warden::VodizMessage m = warden::SplitVodizMessage(c.text);
        EXPECT_EQ(m.host, c.host) << c.text;
        EXPECT_EQ(m.subsystem, c.subsystem) << c.text;
        EXPECT_EQ(m.status, c.status) << c.text;
    }
}

} // namespace

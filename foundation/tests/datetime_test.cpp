/*
 * Checks calendar dates, clock times and time zones against known day numbers, texts, bytes and
 * moments. Most expected moments come from Utc, which builds them through the same ClockTime
 * constructor with the universal zone, so the tests of universal fields and of the epoch anchor
 * the others. Zones are parsed from fixed rules, which keeps those tests independent of the
 * machine's settings. Two tests change TZ: one in this process, the other in a child process,
 * because the local zone is built only once.
 */
#include "foundation/CalendarDate.h"
#include "foundation/ClockTime.h"
#include "foundation/FNFile.h"
#include "foundation/Locale.h"
#include "foundation/PortableStream.h"
#include "foundation/TimeZone.h"
#include "platform/win32/Clock.h"
#include "testsupport/TestHome.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <sstream>
#include <string>

namespace {

// Parsed on the first call and shared by later ones. 2020 readings under this rule change on 8
// March and 1 November.
const RuleTimeZone& NewYork()
{
    static auto zone = RuleTimeZone::Parse("EST5EDT,M3.2.0,M11.1.0");
    return *zone;
}

// Takes day, month, year in that order and gives seconds since the start of 1901. A moment outside
// the span gives 0, so an expected value of 0 means invalid.
std::uint32_t Utc(std::uint32_t d, std::uint32_t m, std::uint32_t y, std::uint32_t hh, std::uint32_t mm = 0,
                  std::uint32_t ss = 0)
{
    return ClockTime(CalendarDate(d, m, y), hh, mm, ss, TimeZone::Universal()).Seconds();
}

std::string S(const FNCString& s) { return std::string(s.Data(), s.Length()); }

} // namespace

TEST(CalendarDate, DayNumbers)
{
    // A day number of 0 marks a date that does not exist. 1900 and 2100 have no 29 February, as
    // centuries are leap years only when 400 divides them.
    struct Case {
        std::uint32_t day, month, year, julian;
    } cases[] = {
        {1, 1, 1901, 2415386},  {31, 12, 1900, 2415385}, {5, 2, 2037, 2465095}, {1, 1, 2000, 2451545},
        {29, 2, 1900, 0},       {29, 2, 2100, 0},        {29, 2, 2000, 2451604}, {0, 1, 2000, 0},
        {1, 13, 2000, 0},       {31, 4, 2000, 0},        {1, 1, 99, 2451180},    {32, 1, 2000, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CalendarDate(c.day, c.month, c.year).Julian(), c.julian) << c.day << "." << c.month << "." << c.year;
        // Jday takes the month first, unlike the constructor.
        EXPECT_EQ(CalendarDate::Jday(c.month, c.day, c.year), c.julian);
    }
    EXPECT_EQ(CalendarDate(1, 1, 99), CalendarDate(1, 1, 1999)) << "years below 100 are 19xx";
    EXPECT_EQ(CalendarDate(0u, 0u).Julian(), 2415386u) << "day 0 of year 0 is 1 January 1901";
    EXPECT_EQ(CalendarDate(1u, 1998u), CalendarDate(1, 1, 1998));
    // Two arguments are a day of the year and a year: 31 + 29 = 60, so day 60 of 2000 is the leap
    // day.
    EXPECT_EQ(CalendarDate(60u, 2000u), CalendarDate(29, 2, 2000));
    EXPECT_FALSE(CalendarDate(29, 2, 2100).IsValid());
}

TEST(CalendarDate, EveryDayFrom1901To2037RoundTrips)
{
    // Counted up by hand, one per day, so a gap or a repeat at any month or year end shows. The
    // 137 years hold 34 leap days, 50039 days in all. The assertions stop at the first mismatch,
    // as the days after it would probably fail too.
    std::uint32_t expected = 2415386;
    for (std::uint32_t y = 1901; y <= 2037; ++y)
        for (std::uint32_t m = 1; m <= 12; ++m)
            for (std::uint32_t d = 1; d <= CalendarDate::DaysInMonthYear(m, y); ++d) {
                const CalendarDate date(d, m, y);
                ASSERT_EQ(date.Julian(), expected) << d << "." << m << "." << y;
                ASSERT_EQ(date.DayOfMonth(), d);
                ASSERT_EQ(date.Month(), m);
                ASSERT_EQ(date.Year(), y);
                ++expected;
            }
}

TEST(CalendarDate, WeekdaysAndCalendarRecord)
{
    const CalendarDate first(2415386u);
    EXPECT_EQ(first.WeekDay(), 2u) << "1 January 1901 was a Tuesday";
    const std::tm r = first.CalendarRecord();
    // WeekDay runs from 1 for Monday to 7 for Sunday, tm_wday from 0 for Sunday; the two differ
    // only on Sundays.
    EXPECT_EQ(r.tm_wday, 2);
    EXPECT_EQ(r.tm_yday, 0);
    EXPECT_EQ(r.tm_year, 1);
    // A negative tm_isdst means that daylight time is not known; a date alone cannot tell.
    EXPECT_EQ(r.tm_isdst, -1);
    // tm_yday counts from 0: 31 + 29 = 60 days come before 1 March 2000.
    EXPECT_EQ(CalendarDate(1, 3, 2000).CalendarRecord().tm_yday, 60);

    const CalendarDate sunday(6, 1, 1901);
    EXPECT_EQ(sunday.WeekDay(), 7u);
    EXPECT_EQ(sunday.Next(7), CalendarDate(13, 1, 1901)) << "a full week on, never the day itself";
    // Starting on a Sunday, w = 7 covers the case where the wanted weekday is the date's own: the
    // answer must be a week away, not the day itself.
    for (std::uint32_t w = 1; w <= 7; ++w) {
        const CalendarDate prev = sunday.Previous(w), next = sunday.Next(w);
        EXPECT_LT(prev, sunday);
        // With the check above, this allows just the seven days before, so the weekday fixes the
        // date.
        EXPECT_GE(prev.Julian() + 7, sunday.Julian());
        EXPECT_EQ(prev.WeekDay(), w);
        EXPECT_GT(next, sunday);
        EXPECT_EQ(next.WeekDay(), w);
    }
    EXPECT_EQ(sunday.Next("Monday", Locale::Default()), CalendarDate(7, 1, 1901));
    // Weekday names may be abbreviated and in lower case.
    EXPECT_EQ(sunday.Previous("sat", Locale::Default()), CalendarDate(5, 1, 1901));
    EXPECT_FALSE(sunday.Next("Someday", Locale::Default()).IsValid());
    // 32 bits of seconds last 49710 days and 06:28:15 from the start of 1901, so 5 February 2037
    // is the last day that fits whole.
    EXPECT_TRUE(CalendarDate(5, 2, 2037).IsWithinClockRange());
    EXPECT_FALSE(CalendarDate(6, 2, 2037).IsWithinClockRange());
    EXPECT_FALSE(CalendarDate(31, 12, 1900).IsWithinClockRange());
}

TEST(CalendarDate, QueriesOfTheYear)
{
    const CalendarDate d(15, 3, 2000);
    // 31 + 29 + 15 = 75. Days of the year count from 1 here, whereas tm_yday counts from 0.
    EXPECT_EQ(d.DayOfYear(), 75u);
    EXPECT_TRUE(d.Leap());
    EXPECT_EQ(d.FirstDayOfMonth(3), 61u);
    EXPECT_EQ(d.FirstDayOfMonth(1), 1u);
    // A month outside 1 to 12 gives 0, which cannot be a real day of the year.
    EXPECT_EQ(d.FirstDayOfMonth(13), 0u);
    EXPECT_EQ(CalendarDate::DaysInMonthYear(2, 1900), 28u);
    EXPECT_EQ(CalendarDate::DaysInMonthYear(0, 2000), 0u);
    EXPECT_EQ(CalendarDate::DaysInYear(2000), 366u);
    EXPECT_EQ(d.CompareTo(CalendarDate(15, 3, 2000)), 0);
    EXPECT_EQ(d.CompareTo(CalendarDate(14, 3, 2000)), 1);
    EXPECT_EQ(d.CompareTo(CalendarDate(16, 3, 2000)), -1);
    // Works on a copy, so d can still be compared with the day before it.
    CalendarDate e = d;
    --e;
    EXPECT_EQ(e, CalendarDate(14, 3, 2000));
    EXPECT_EQ(d.Max(e), d);
    EXPECT_EQ(d.Min(e), e);
    EXPECT_FALSE(CalendarDate(5u).CalendarRecord().tm_year == 0) << "a day before the calendar gives a cleared record";
}

TEST(CalendarDate, TextInTheDefaultLocale)
{
    const Locale& c = Locale::Default();
    const CalendarDate d(5, 2, 2037);
    EXPECT_EQ(S(d.AsString("%d-%m-%Y")), "05-02-2037");
    // "%%" gives one percent sign, and a lone one at the end of the format is dropped.
    EXPECT_EQ(S(d.AsString("100%% on %A, %B %d%")), "100% on Thursday, February 05");
    EXPECT_EQ(S(d.AsString('x', c)), "02/05/37");
    EXPECT_EQ(S(CalendarDate::MonthName(2, c)), "February");
    EXPECT_EQ(S(CalendarDate::WeekDayName(7, c)), "Sunday");
    EXPECT_EQ(CalendarDate(5, "feb", 2037, c), d);
    EXPECT_EQ(CalendarDate(5, "February", 2037, c), d);
    // Starting like a month's short name is not enough; the whole word must match.
    EXPECT_FALSE(CalendarDate(5, "Febtober", 2037, c).IsValid());
    // In text, the year 37 is 2037, while the numeric constructor puts years below 100 in the
    // 1900s.
    EXPECT_EQ(CalendarDate("02/05/37", c), d);
    EXPECT_EQ(CalendarDate("2037-02-05", c), d);
    // The text has the right form, but the day does not exist.
    EXPECT_FALSE(CalendarDate("02/30/37", c).IsValid());
    EXPECT_FALSE(CalendarDate("tomorrow", c).IsValid());
    EXPECT_EQ(S(CalendarDate(0u).AsString("[%d]")), "[]") << "an invalid date has no fields";

    std::ostringstream out;
    out << d;
    EXPECT_EQ(out.str(), "02/05/37");
    std::istringstream in("   2037-02-05\nrest");
    // Starts from another day number, so the comparison can only pass if the read stored
    // something.
    CalendarDate read(1u);
    in >> read;
    EXPECT_EQ(read, d);
    std::istringstream bad("not a date\n");
    // Text that is not a date replaces the earlier value with an invalid one. RestoreFrom differs:
    // it keeps the old value on failure.
    bad >> read;
    EXPECT_FALSE(read.IsValid());
}

TEST(ClockTime, SaveAndRestoreOnThePortableStream)
{
    std::stringstream buf;
    PortableTextOutStream out(buf);
    const CalendarDate d(5, 2, 2037);
    // Above 2147483647, so a signed 32-bit step on the way would show.
    const ClockTime t(4000000000u);
    d.SaveOn(out);
    t.SaveOn(out);
    // The buffer is compared next, so whatever the stream still holds must be written out first.
    out.Flush();
    EXPECT_EQ(buf.str(), "2465095\n4000000000\n");
    PortableTextInStream in(buf);
    CalendarDate d2(0u);
    ClockTime t2(0u);
    d2.RestoreFrom(in);
    t2.RestoreFrom(in);
    EXPECT_EQ(d2, d);
    EXPECT_EQ(t2, t);
    // Both numbers have been read, so this third read finds nothing.
    t2.RestoreFrom(in);
    EXPECT_TRUE(in.Fail());
    EXPECT_EQ(t2, t) << "a failed read leaves the time as it was";
}

// Dates and times go to a library file as four bytes each, least significant
// first, and come back unchanged across the whole 32-bit range.
TEST(ClockTime, SaveAndRestoreInALibraryFile)
{
    const std::string path = (hdtest::TestHome() / "stamps.bin").string();
    // Includes the invalid value 0 and the largest 32-bit value: the file must keep the bits,
    // whether or not they form a usable date.
    const CalendarDate dates[] = {CalendarDate(0u), CalendarDate(CalendarDate::kFirstClockDay),
                                  CalendarDate(5, 2, 2037), CalendarDate(0xFFFFFFFFu)};
    const ClockTime times[] = {ClockTime(0u), ClockTime(1u), ClockTime(ClockTime::kUnixEpoch),
                               ClockTime(0xFFFFFFFFu)};
    {
        // The block ends the writing object's life before the file is opened for reading.
        FNFile f(path.c_str(), "wb");
        ASSERT_TRUE(f.IsValid());
        for (std::size_t i = 0; i < std::size(dates); ++i) {
            EXPECT_TRUE(dates[i].SaveOn(f));
            EXPECT_TRUE(times[i].SaveOn(f));
        }
    }
    FNFile f(path.c_str(), "rb");
    ASSERT_TRUE(f.IsValid());
    FNCString bytes;
    ASSERT_TRUE(f.ReadRest(bytes));
    // Four pairs of two words, four bytes each.
    ASSERT_EQ(bytes.Length(), 32u);
    // Byte 16 starts the third pair: 2 * 8. In hexadecimal the values are 00259D47 and 81C94B00.
    // The length is given because the bytes contain zeros, which would end a plain C string.
    EXPECT_EQ(FNCString(bytes.Data() + 16, 8), FNCString("\x47\x9d\x25\x00\x00\x4b\xc9\x81", 8))
        << "2465095 and 2177452800, least significant byte first";

    // ReadRest went to the end, so the second reading has to begin again at the start.
    ASSERT_TRUE(f.SeekTo(0));
    for (std::size_t i = 0; i < std::size(dates); ++i) {
        // 7 is not among the saved values, so a read that reports success without storing anything
        // is caught.
        CalendarDate d(7u);
        ClockTime t(7u);
        EXPECT_TRUE(d.RestoreFrom(f));
        EXPECT_TRUE(t.RestoreFrom(f));
        EXPECT_EQ(d, dates[i]) << i;
        EXPECT_EQ(t, times[i]) << i;
    }
    // Exactly 32 bytes were asked for; the end is noticed only by a read that goes beyond it.
    EXPECT_FALSE(f.Eof());
}

// A file that ends inside a word, one that is not open, or one opened for the
// other direction leaves the value as it was and says so.
TEST(ClockTime, AFailedFileReadOrWriteLeavesTheValue)
{
    const std::string path = (hdtest::TestHome() / "short.bin").string();
    {
        FNFile f(path.c_str(), "wb");
        // One whole word and half of the next.
        ASSERT_TRUE(f.Write("\x01\x02\x03\x04\x05\x06", 6));
    }
    FNFile f(path.c_str(), "rb");
    CalendarDate d(2415386u);
    ClockTime t(42u);
    EXPECT_TRUE(t.RestoreFrom(f));
    // The first byte in the file is the lowest: 01 02 03 04 reads as 0x04030201.
    EXPECT_EQ(t.Seconds(), 0x04030201u);
    EXPECT_FALSE(d.RestoreFrom(f)) << "two bytes are left";
    // The two bytes that could be read must not end up in the date.
    EXPECT_EQ(d.Julian(), 2415386u);
    EXPECT_TRUE(f.Eof());
    EXPECT_FALSE(t.SaveOn(f)) << "the file is open for reading only";
    EXPECT_TRUE(f.Error());

    // A default-made FNFile has no file open; both directions must fail.
    FNFile closed;
    EXPECT_FALSE(d.SaveOn(closed));
    EXPECT_FALSE(t.RestoreFrom(closed));
    EXPECT_EQ(t.Seconds(), 0x04030201u);
}

TEST(ClockTime, CurrentSecondsAtTheUnixEpoch)
{
    // Must come before the local zone is first used, since TZ is read only then. The setting stays
    // in force for the tests that follow in this process.
    setenv("TZ", "UTC0", 1);
    tzset();
    hd::win32::ManualClock clock;
    clock.SetWallTime(0);
    // From 1901 to 1970 there are 69 * 365 + 17 = 25202 days, times 86400 seconds.
    EXPECT_EQ(ClockTime::CurrentSeconds(), 2177452800u);
    EXPECT_EQ(ClockTime().Seconds(), 2177452800u);
    EXPECT_EQ(ClockTime::Now().DateIn(TimeZone::Universal()), CalendarDate(1, 1, 1970));
    clock.SetWallTime(86400);
    EXPECT_EQ(CalendarDate::TodayDayNumber(), CalendarDate(2, 1, 1970).Julian())
        << "today in the local zone";
}

TEST(ClockTime, UniversalFields)
{
    const ClockTime t(Utc(5, 2, 2037, 13, 14, 15));
    EXPECT_EQ(t.HourGMT(), 13u);
    EXPECT_EQ(t.MinuteGMT(), 14u);
    EXPECT_EQ(t.Second(), 15u);
    EXPECT_EQ(Utc(1, 1, 1901, 0), 0u) << "the first second is the invalid value 0";
    EXPECT_EQ(Utc(1, 1, 1901, 0, 0, 1), 1u);
    EXPECT_EQ(Utc(1, 1, 1970, 0), ClockTime::kUnixEpoch);
    // The span ends during 6 February 2037, so the next midnight no longer fits and gives 0.
    EXPECT_EQ(Utc(7, 2, 2037, 0), 0u) << "past the span";
    EXPECT_EQ(ClockTime(5u).CompareTo(ClockTime(5u)), 0);
    EXPECT_EQ(ClockTime(6u).CompareTo(ClockTime(5u)), 1);
    // Subtracting two times gives a plain number of seconds; subtracting a number gives a time.
    EXPECT_EQ(ClockTime(10u) - ClockTime(4u), 6u);
    EXPECT_EQ((ClockTime(10u) + 5).Seconds(), 15u);
    EXPECT_EQ((ClockTime(10u) - 5).Seconds(), 5u);
}

TEST(ClockTime, ReadingsInAZoneWithDaylightSaving)
{
    const TimeZone& ny = NewYork();
    // New York adds 5 hours in winter and 4 in summer: noon is 17:00 or 16:00 universal. On 8
    // March 2020 the clock goes from 02:00 to 03:00 at 07:00 universal, so 02:30 never occurs. On
    // 1 November it goes back from 02:00 to 01:00 at 06:00 universal.
    struct Case {
        const char* what;
        std::uint32_t d, m, y, hh, mm;
        std::uint32_t utc; // 0: the reading does not exist
        bool daylight;
    } cases[] = {
        {"winter", 15, 1, 2020, 12, 0, Utc(15, 1, 2020, 17), false},
        {"summer", 15, 7, 2020, 12, 0, Utc(15, 7, 2020, 16), true},
        {"just before the spring change", 8, 3, 2020, 1, 59, Utc(8, 3, 2020, 6, 59), false},
        {"in the spring gap", 8, 3, 2020, 2, 30, 0, false},
        {"just after the spring change", 8, 3, 2020, 3, 0, Utc(8, 3, 2020, 7), true},
        {"the autumn hour that comes twice, read as daylight", 1, 11, 2020, 1, 30, Utc(1, 11, 2020, 5, 30), true},
        {"after the autumn change", 1, 11, 2020, 2, 0, Utc(1, 11, 2020, 7), false},
    };
    for (const auto& c : cases) {
        const ClockTime t(CalendarDate(c.d, c.m, c.y), c.hh, c.mm, 0, ny);
        EXPECT_EQ(t.Seconds(), c.utc) << c.what;
        // A reading that does not exist has no fields to read back.
        if (!c.utc)
            continue;
        EXPECT_EQ(t.IsDaylight(ny), c.daylight) << c.what;
        EXPECT_EQ(t.Hour(ny), c.hh) << c.what;
        EXPECT_EQ(t.Minute(ny), c.mm) << c.what;
        EXPECT_EQ(t.DateIn(ny), CalendarDate(c.d, c.m, c.y)) << c.what;
    }
    // The second pass through the autumn hour reads as standard time.
    EXPECT_EQ(ClockTime(Utc(1, 11, 2020, 6, 30)).Hour(ny), 1u);
    // 06:30 less 5 hours is 01:30 again, an hour after the daylight reading in the table, so only
    // the moment itself tells the two apart.
    EXPECT_FALSE(ClockTime(Utc(1, 11, 2020, 6, 30)).IsDaylight(ny));

    // Each change is read in the time it ends: 02:00 standard plus 5 hours, then 02:00 daylight
    // plus 4.
    EXPECT_EQ(ClockTime::BeginDaylight(2020, ny).Seconds(), Utc(8, 3, 2020, 7));
    EXPECT_EQ(ClockTime::EndDaylight(2020, ny).Seconds(), Utc(1, 11, 2020, 6));
    EXPECT_FALSE(ClockTime::BeginDaylight(2020, TimeZone::Universal()).IsValid());
    EXPECT_EQ(S(ClockTime(Utc(15, 7, 2020, 16, 5, 9)).AsString("%H:%M:%S %Z", ny, Locale::Default())),
              "12:05:09 EDT");
    EXPECT_EQ(S(ClockTime(Utc(15, 1, 2020, 17)).AsString('\0', ny, Locale::Default())), "01/15/20 12:00:00");
}

// Sydney's daylight time starts in October and ends in April, so begin is later than end within a
// year. The rest checks both ends of the 32-bit span, where a local reading can fall on a day
// outside it.
TEST(ClockTime, SouthernZoneAndZonesEastOfGreenwichNearTheStart)
{
    auto sydney = RuleTimeZone::Parse("AEST-10AEDT,M10.1.0,M4.1.0/3");
    ASSERT_NE(sydney, nullptr);
    const ClockTime january(CalendarDate(15, 1, 2020), 12, 0, 0, *sydney);
    // Daylight time is 11 hours ahead of universal time, so noon is 01:00; in July it is 10 hours
    // and noon is 02:00.
    EXPECT_EQ(january.Seconds(), Utc(15, 1, 2020, 1));
    EXPECT_TRUE(january.IsDaylight(*sydney));
    const ClockTime july(CalendarDate(15, 7, 2020), 12, 0, 0, *sydney);
    EXPECT_EQ(july.Seconds(), Utc(15, 7, 2020, 2));
    EXPECT_FALSE(july.IsDaylight(*sydney));

    auto cet = RuleTimeZone::Parse("CET-1");
    auto est = RuleTimeZone::Parse("EST5");
    // 00:30 in a zone one hour ahead is 23:30 universal on 31 December 1900.
    EXPECT_EQ(ClockTime(CalendarDate(1, 1, 1901), 0, 30, 0, *cet).Seconds(), 0u) << "before the span";
    EXPECT_EQ(ClockTime(1u).Hour(*cet), 1u);
    EXPECT_EQ(ClockTime(1u).DateIn(*est), CalendarDate(31, 12, 1900)) << "read before 1901 in the west";
    // One second into 1901, less 5 hours, is 19:00:01 the evening before; the line after the next
    // turns that reading back into the same second.
    EXPECT_EQ(ClockTime(1u).Hour(*est), 19u);
    EXPECT_EQ(ClockTime(CalendarDate(31, 12, 1900), 19, 0, 1, *est).Seconds(), 1u);
    // The last second, 6 February 2037 06:28:15 UT, read where the day is 20 hours ahead.
    auto farEast = RuleTimeZone::Parse("<+20>-20");
    EXPECT_EQ(ClockTime(0xFFFFFFFFu).DateIn(*cet), CalendarDate(6, 2, 2037));
    EXPECT_EQ(ClockTime(0xFFFFFFFFu).DateIn(*farEast), CalendarDate(7, 2, 2037)) << "no wrap east of Greenwich";
    // 06:28:15 plus 20 hours is 26:28:15, so 02:28:15 on the next day. A sum kept in 32 bits would
    // start again at 1901.
    EXPECT_EQ(ClockTime(0xFFFFFFFFu).Hour(*farEast), 2u);
}

TEST(TimeZone, RuleTexts)
{
    // Offsets are positive west of Greenwich: "IST-5:30" is -(18000 + 1800). "J60/-1,300/26" shows
    // that a change time may be negative or exceed a day. The invalid rules lack an offset, have a
    // name under three letters, a month 13, only one date, the day J0 (Jn starts at 1) or text
    // after the end.
    struct Case {
        const char* rule;
        bool valid;
        std::int64_t standard, daylight;
        bool dst;
    } cases[] = {
        {"EST5EDT,M3.2.0,M11.1.0", true, 18000, 14400, true},
        {"EST5EDT", true, 18000, 14400, true},
        {"CET-1CEST,M3.5.0,M10.5.0/3", true, -3600, -7200, true},
        {"IST-5:30", true, -19800, 0, false},
        {"<+03>-3", true, -10800, 0, false},
        {"NZST-12NZDT-13,M9.5.0,M4.1.0/3", true, -43200, -46800, true},
        {"XXX3YYY,J60/-1,300/26", true, 10800, 7200, true},
        {"", false, 0, 0, false},
        {"EST", false, 0, 0, false},
        {"E5", false, 0, 0, false},
        {"EST5EDT,M13.1.0,M11.1.0", false, 0, 0, false},
        {"EST5EDT,M3.2.0", false, 0, 0, false},
        {"EST5EDT,J0,J365", false, 0, 0, false},
        {"EST5EDT,M3.2.0,M11.1.0junk", false, 0, 0, false},
    };
    for (const auto& c : cases) {
        auto z = RuleTimeZone::Parse(c.rule);
        EXPECT_EQ(z != nullptr, c.valid) << c.rule;
        if (!z || !c.valid)
            continue;
        EXPECT_EQ(z->StandardOffset(), c.standard) << c.rule;
        EXPECT_EQ(z->ObservesDaylight(), c.dst) << c.rule;
        // The daylight column holds 0 for zones without daylight time and is not compared for
        // them.
        if (c.dst) {
            EXPECT_EQ(z->DaylightOffset(), c.daylight) << c.rule;
        }
    }
    auto eu = RuleTimeZone::Parse("CET-1CEST,M3.5.0,M10.5.0/3");
    // The last Sundays are 28 March and 31 October 2021. 02:00 standard less 1 hour and 03:00
    // daylight less 2 hours both give 01:00 universal.
    EXPECT_EQ(ClockTime::BeginDaylight(2021, *eu).Seconds(), Utc(28, 3, 2021, 1));
    EXPECT_EQ(ClockTime::EndDaylight(2021, *eu).Seconds(), Utc(31, 10, 2021, 1));
}

// The local zone is built once, on first use, from TZ as it is then. The check
// runs in a process of its own, so no earlier test of this program has built
// the zone already.
TEST(TimeZone, LocalFollowsTZ)
{
    // This style starts the test program afresh for the child, where the default style may only
    // fork and so inherit a zone that is already built.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child reports through its exit code; the text it prints helps to explain a failure.
    // "America/New_York" is not a valid rule, so this also reads the system's zone database, which
    // must be installed.
    EXPECT_EXIT(
        {
            setenv("TZ", "America/New_York", 1);
            const TimeZone& local = TimeZone::Local();
            const std::uint32_t noon = ClockTime(CalendarDate(15, 7, 2020), 12, 0, 0).Seconds();
            const bool ok = local.StandardOffset() == 18000 && local.ObservesDaylight()
                && noon == Utc(15, 7, 2020, 16);
            std::fprintf(stderr, "standard offset %lld, daylight %d, local noon %u (universal 16:00 is %u)\n",
                         static_cast<long long>(local.StandardOffset()), int(local.ObservesDaylight()), noon,
                         Utc(15, 7, 2020, 16));
            std::exit(ok ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
    EXPECT_EQ(TimeZone::Universal().StandardOffset(), 0);
}

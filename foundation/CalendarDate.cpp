/*
 * Turns a month, day and year into one running day number and back, and answers questions about a
 * date from that number. Jday and Mdy are an inverse pair: constructors that take a calendar day
 * go through Jday and keep just its result, and the queries unpack that again with Mdy at the time
 * of the call. Text passes through a std::tm, which the Locale fills when parsing and reads when
 * formatting. Failure travels as day number 0 instead of an error code, so callers test IsValid.
 * Saving and restoring move the bare number without checking it.
 */
#include "foundation/CalendarDate.h"

#include "foundation/FNFile.h"
#include "foundation/Locale.h"
#include "foundation/PortableStream.h"
#include "foundation/TimeZone.h"
#include "platform/win32/Clock.h"

#include <istream>
#include <ostream>

namespace {

constexpr std::uint32_t kDaysInMonth[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
// Days that lie before each month in an ordinary year; code using the table adds the leap day
// itself from March on.
constexpr std::uint32_t kFirstDayOfMonth[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

// The day number of 31 December of the year before.
std::uint32_t LastDayOfYearBefore(std::uint32_t year) { return CalendarDate::Jday(12, 31, year - 1); }

} // namespace

// ------------------------------------------------------------ class operations

bool CalendarDate::IsLeapYear(std::uint32_t year)
{
    // A century year is leap only when 400 divides it: 1900 is ordinary, 2000 is leap.
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

std::uint32_t CalendarDate::DaysInMonthYear(std::uint32_t month, std::uint32_t year)
{
    // The length 0 for an unknown month makes DayWithinMonth refuse every day in it, which in turn
    // keeps bad months out of Jday's arithmetic.
    if (month < 1 || month > 12)
        return 0;
    return kDaysInMonth[month - 1] + (month == 2 && IsLeapYear(year) ? 1 : 0);
}

std::uint32_t CalendarDate::DaysInYear(std::uint32_t year) { return IsLeapYear(year) ? 366 : 365; }

bool CalendarDate::DayWithinMonth(std::uint32_t month, std::uint32_t day, std::uint32_t year)
{
    return day > 0 && day <= DaysInMonthYear(month, year);
}

std::uint32_t CalendarDate::Jday(std::uint32_t month, std::uint32_t day, std::uint32_t year)
{
    // Must come before the day check, so that 29 February is judged by the real year: year 0
    // passes the leap rule, but it means 1900, which does not.
    if (year < 100)
        year += 1900;
    if (!DayWithinMonth(month, day, year))
        return 0;
    const std::uint32_t givenYear = year;
    // Counts years from March, so the leap day falls at the end of a year and needs no special
    // case: January 1901 becomes month 10 of 1900.
    if (month < 3) {
        month += 9;
        year -= 1;
    } else {
        month -= 3;
    }
    const std::uint32_t century = year / 100;
    const std::uint32_t rest = year - 100 * century;
    // The terms are the days of whole centuries, of the remaining years, and of the months since
    // March (0, 31, 61, 92 and so on). For 1 January 1901, century is 19, rest 0 and month 10:
    // 693960 + 0 + 306 + 1 + 1721119 = 2415386.
    const std::uint32_t j = (146097u * century) / 4 + (1461u * rest) / 4 + (153u * month + 2) / 5 + day + 1721119u;
    std::uint32_t m, d, y;
    // Converting back catches 32-bit overflow: from century 29399 on, 146097 * century wraps, the
    // year no longer matches, and the result is 0.
    Mdy(j, m, d, y);
    return y == givenYear ? j : 0;
}

void CalendarDate::Mdy(std::uint32_t dayNumber, std::uint32_t& month, std::uint32_t& day, std::uint32_t& year)
{
    // This test also keeps the unsigned subtraction below from wrapping.
    if (dayNumber <= 1721119u) { // before the calendar's start: no day
        month = day = year = 0;
        return;
    }
    // 64-bit steps: 4j - 1 overflows 32 bits for the larger day numbers.
    std::uint64_t j = dayNumber - 1721119u;
    // 400 years have 146097 days, so working in quarter days yields the century. For 2415386, j is
    // 694267 and 4j - 1 is 2777067, giving century 19 and remainder 1224, which is day 306 counted
    // from 0.
    std::uint64_t y = (4 * j - 1) / 146097;
    j = 4 * j - 1 - 146097 * y;
    std::uint64_t d = j / 4;
    // Four years have 1461 days; this splits off the year within the century, and d becomes the
    // day of the March-based year, from 1. In the example j is 0 and d ends as 307.
    j = (4 * d + 3) / 1461;
    d = 4 * d + 3 - 1461 * j;
    d = (d + 4) / 4;
    // Inverse of the (153 * month + 2) / 5 step in Jday: 5 * 307 - 3 = 1532 gives month 10,
    // remainder 2, hence day 1.
    std::uint64_t m = (5 * d - 3) / 153;
    d = 5 * d - 3 - 153 * m;
    d = (d + 5) / 5;
    y = 100 * y + j;
    // Back to years that begin in January: month 10 of 1900 becomes January 1901.
    if (m < 10) {
        m += 3;
    } else {
        m -= 9;
        y += 1;
    }
    month = static_cast<std::uint32_t>(m);
    day = static_cast<std::uint32_t>(d);
    year = static_cast<std::uint32_t>(y);
}

FNCString CalendarDate::WeekDayName(std::uint32_t weekday, const Locale& locale)
{
    if (weekday < 1 || weekday > 7)
        return FNCString();
    std::tm r{};
    // std::tm counts Sunday as 0, so 7 has to become 0 while 1 to 6 stay.
    r.tm_wday = static_cast<int>(weekday % 7);
    return locale.Format('A', r, TimeZone::Local());
}

FNCString CalendarDate::MonthName(std::uint32_t month, const Locale& locale)
{
    if (month < 1 || month > 12)
        return FNCString();
    std::tm r{};
    r.tm_mon = static_cast<int>(month - 1);
    r.tm_mday = 1;
    return locale.Format('B', r, TimeZone::Local());
}

std::uint32_t CalendarDate::TodayDayNumber()
{
    const std::time_t now = hd::win32::ClockWallTime();
    std::tm local{};
    // If the local time can't be had, today is the invalid date.
    if (!localtime_r(&now, &local))
        return 0;
    return Jday(static_cast<std::uint32_t>(local.tm_mon + 1), static_cast<std::uint32_t>(local.tm_mday),
                static_cast<std::uint32_t>(local.tm_year + 1900));
}

// ------------------------------------------------------------ construction

CalendarDate::CalendarDate() : julnum_(TodayDayNumber()) {}

CalendarDate::CalendarDate(std::uint32_t day, std::uint32_t year)
{
    if (year == 0) {
        julnum_ = kFirstClockDay + day;
    } else {
        // Counting from 31 December makes day 1 fall on 1 January. The day is not held to the
        // year's length: day 366 of 2023 is 1 January 2024.
        const std::uint32_t base = LastDayOfYearBefore(year);
        julnum_ = base ? base + day : 0;
    }
}

CalendarDate::CalendarDate(std::uint32_t day, std::uint32_t month, std::uint32_t year)
    : julnum_(Jday(month, day, year))
{
}

CalendarDate::CalendarDate(std::uint32_t day, const char* monthName, std::uint32_t year, const Locale& locale)
    : julnum_(Jday(locale.MonthNumber(monthName), day, year))
{
}

namespace {
std::uint32_t DayNumberOfRecord(const std::tm& r)
{
    // Has to precede the casts, which would turn negative fields into huge unsigned values; the
    // upper bound keeps tm_year + 1900 within int.
    if (r.tm_mon < 0 || r.tm_mon > 11 || r.tm_mday <= 0 || r.tm_year < -1900 || r.tm_year > 1000000)
        return 0;
    return CalendarDate::Jday(static_cast<std::uint32_t>(r.tm_mon + 1), static_cast<std::uint32_t>(r.tm_mday),
                              static_cast<std::uint32_t>(r.tm_year + 1900));
}
} // namespace

CalendarDate::CalendarDate(const std::tm& record) : julnum_(DayNumberOfRecord(record)) {}

CalendarDate::CalendarDate(const char* text, const Locale& locale) : julnum_(0)
{
    std::tm r = ClearedCalendarRecord();
    if (locale.ParseDate(text, r))
        julnum_ = DayNumberOfRecord(r);
}

// ------------------------------------------------------------ queries

std::uint32_t CalendarDate::DayOfMonth() const
{
    std::uint32_t m, d, y;
    Mdy(julnum_, m, d, y);
    return d;
}

std::uint32_t CalendarDate::Month() const
{
    std::uint32_t m, d, y;
    Mdy(julnum_, m, d, y);
    return m;
}

std::uint32_t CalendarDate::Year() const
{
    std::uint32_t m, d, y;
    Mdy(julnum_, m, d, y);
    return y;
}

std::uint32_t CalendarDate::DayOfYear() const
{
    if (!IsValid())
        return 0;
    return julnum_ - LastDayOfYearBefore(Year());
}

// Works because day number 0 modulo 7 is a Monday: 2415386 % 7 is 1, so 1 January 1901 gives 2, a
// Tuesday.
std::uint32_t CalendarDate::WeekDay() const { return julnum_ % 7 + 1; }

std::uint32_t CalendarDate::FirstDayOfMonth(std::uint32_t month) const
{
    if (month < 1 || month > 12)
        return 0;
    // The table counts the days before the month, hence the + 1: March begins on day 60, or on day
    // 61 in a leap year.
    return kFirstDayOfMonth[month - 1] + 1 + (month >= 3 && Leap() ? 1 : 0);
}

bool CalendarDate::Leap() const { return IsLeapYear(Year()); }

bool CalendarDate::IsWithinClockRange() const { return julnum_ >= kFirstClockDay && julnum_ <= kLastClockDay; }

int CalendarDate::CompareTo(const CalendarDate& other) const
{
    return julnum_ == other.julnum_ ? 0 : (julnum_ > other.julnum_ ? 1 : -1);
}

CalendarDate CalendarDate::Max(const CalendarDate& other) const { return other.julnum_ > julnum_ ? other : *this; }

CalendarDate CalendarDate::Min(const CalendarDate& other) const { return other.julnum_ < julnum_ ? other : *this; }

CalendarDate CalendarDate::Next(std::uint32_t weekday) const
{
    // The + 6 and + 1 map "same weekday" to 7 days instead of 0: from a Tuesday (2), asking for 2
    // adds 7 and asking for 3 adds 1. A weekday of at least 1 keeps the unsigned difference from
    // wrapping.
    return CalendarDate(julnum_ + ((weekday + 6 - WeekDay()) % 7 + 1));
}

CalendarDate CalendarDate::Previous(std::uint32_t weekday) const
{
    // Mirror of Next; here a weekday of at most 7 prevents the wrap.
    return CalendarDate(julnum_ - ((WeekDay() + 6 - weekday) % 7 + 1));
}

CalendarDate CalendarDate::Next(const char* weekdayName, const Locale& locale) const
{
    const std::uint32_t w = locale.WeekdayNumber(weekdayName);
    // A weekday number of 0 from the locale gives the invalid date.
    return w ? Next(w) : CalendarDate(0u);
}

CalendarDate CalendarDate::Previous(const char* weekdayName, const Locale& locale) const
{
    const std::uint32_t w = locale.WeekdayNumber(weekdayName);
    return w ? Previous(w) : CalendarDate(0u);
}

CalendarDate& CalendarDate::operator--()
{
    --julnum_;
    return *this;
}

CalendarDate CalendarDate::operator--(int)
{
    CalendarDate before = *this;
    --julnum_;
    return before;
}

std::tm CalendarDate::CalendarRecord() const
{
    if (!IsValid())
        return ClearedCalendarRecord();
    std::uint32_t m, d, y;
    Mdy(julnum_, m, d, y);
    // Mdy gives month 0 for day numbers up to 1721119, which IsValid still accepts; without this
    // test, kFirstDayOfMonth[m - 1] would be read out of bounds.
    if (m < 1 || m > 12 || y > 1000000)
        return ClearedCalendarRecord();
    std::tm r{};
    r.tm_year = static_cast<int>(y) - 1900;
    r.tm_mon = static_cast<int>(m) - 1;
    r.tm_mday = static_cast<int>(d);
    r.tm_wday = static_cast<int>(WeekDay() % 7);
    // tm_yday counts from 0: 1 March 2024 is 59 + 1 - 1 + 1 = 60.
    r.tm_yday = static_cast<int>(kFirstDayOfMonth[m - 1] + d - 1 + (m >= 3 && IsLeapYear(y) ? 1 : 0));
    r.tm_isdst = -1;
    return r;
}

// ------------------------------------------------------------ text and storage

FNCString FormatCalendarRecord(const char* pattern, const std::tm& record, const TimeZone& zone,
                               const Locale& locale)
{
    FNCString text;
    if (!pattern)
        return text;
    for (const char* p = pattern; *p; ++p) {
        if (*p != '%') {
            text.AppendChars(*p, 1);
            continue;
        }
        if (p[1] == '\0')
            break;
        // Steps onto the format character; the loop's own ++p then passes it. The test above has
        // made sure it isn't the terminator.
        ++p;
        if (*p == '%')
            text.AppendChars('%', 1);
        else
            text.Append(locale.Format(*p, record, zone));
    }
    return text;
}

FNCString CalendarDate::AsString(const char* pattern, const Locale& locale) const
{
    return FormatCalendarRecord(pattern, CalendarRecord(), TimeZone::Local(), locale);
}

FNCString CalendarDate::AsString(const char* pattern) const { return AsString(pattern, Locale::Default()); }

FNCString CalendarDate::AsString(char formatChar, const Locale& locale) const
{
    return locale.Format(formatChar, CalendarRecord(), TimeZone::Local());
}

void CalendarDate::SaveOn(PortableTextOutStream& stream) const { stream.Put(julnum_); }

void CalendarDate::RestoreFrom(PortableTextInStream& stream)
{
    // Read into a temporary, so that a failed Get leaves the date unchanged.
    std::uint32_t v = 0;
    if (stream.Get(v))
        julnum_ = v;
}

bool CalendarDate::SaveOn(FNFile& file) const { return file.WriteWord(julnum_); }

bool CalendarDate::RestoreFrom(FNFile& file) { return file.ReadWord(julnum_); }

std::ostream& operator<<(std::ostream& os, const CalendarDate& date)
{
    const FNCString text = date.AsString('x', Locale::OfStream(os));
    return os.write(text.Data(), text.Length());
}

std::istream& operator>>(std::istream& is, CalendarDate& date)
{
    FNCString line;
    line.ReadLine(is, true);
    // The date is replaced even when the text doesn't parse. This operator sets no failure state
    // for that, so callers need to check IsValid as well as the stream.
    date = CalendarDate(line.Data(), Locale::OfStream(is));
    return is;
}

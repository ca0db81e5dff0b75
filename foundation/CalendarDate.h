#pragma once
// CalendarDate: a calendar day held as its Julian day number (1 January 1901 is
// 2415386). 0 is "no valid date": every constructor handed an impossible date
// stores 0. Place and language (names, text layouts) come from a Locale.
#include "foundation/FNCString.h"

#include <cstdint>
#include <ctime>
#include <iosfwd>

class Locale;
class FNFile;
class PortableTextInStream;
class PortableTextOutStream;

class CalendarDate {
public:
    // The day numbers of 1 January 1901 and of the last whole day a ClockTime holds.
    static constexpr std::uint32_t kFirstClockDay = 2415386;
    static constexpr std::uint32_t kLastClockDay = 2465095;

    // Today in local time.
    CalendarDate();
    // A day number, stored unchanged.
    explicit CalendarDate(std::uint32_t dayNumber) : julnum_(dayNumber) {}
    // Day `day` of `year`: day 1 is 1 January; for year 0, day 0 is 1 January 1901.
    CalendarDate(std::uint32_t day, std::uint32_t year);
    CalendarDate(std::uint32_t day, std::uint32_t month, std::uint32_t year);
    CalendarDate(std::uint32_t day, const char* monthName, std::uint32_t year, const Locale& locale);
    // Month tm_mon + 1, day tm_mday, year tm_year + 1900.
    explicit CalendarDate(const std::tm& record);
    // Parsed by the locale's date parser; 0 when it refuses the text.
    CalendarDate(const char* text, const Locale& locale);

    static std::uint32_t TodayDayNumber();

    std::uint32_t Julian() const { return julnum_; }
    bool IsValid() const { return julnum_ > 0; }
    unsigned Hash() const { return julnum_; }

    std::uint32_t DayOfMonth() const;
    std::uint32_t Month() const;
    std::uint32_t Year() const;
    // 1-366.
    std::uint32_t DayOfYear() const;
    // 1 Monday .. 7 Sunday.
    std::uint32_t WeekDay() const;
    // The day of this date's year on which `month` (1-12) begins; 0 for another month.
    std::uint32_t FirstDayOfMonth(std::uint32_t month) const;
    bool Leap() const;
    // Within the days a ClockTime can hold (1 January 1901 to 5 February 2037).
    bool IsWithinClockRange() const;

    // 0 equal, 1 this is later, -1 this is earlier.
    int CompareTo(const CalendarDate& other) const;
    // The other date only when it is strictly later (earlier); else this one.
    CalendarDate Max(const CalendarDate& other) const;
    CalendarDate Min(const CalendarDate& other) const;

    // The next (previous) date that is weekday `weekday` (1-7): 1 to 7 days on.
    CalendarDate Next(std::uint32_t weekday) const;
    CalendarDate Previous(std::uint32_t weekday) const;
    CalendarDate Next(const char* weekdayName, const Locale& locale) const;
    CalendarDate Previous(const char* weekdayName, const Locale& locale) const;
    CalendarDate& operator--();
    CalendarDate operator--(int);

    // The calendar record of the date (time fields 0, tm_isdst -1); a cleared
    // record for an invalid date.
    std::tm CalendarRecord() const;

    // Text by a strftime-like pattern ("%%" is "%"), or of one format character.
    FNCString AsString(const char* pattern, const Locale& locale) const;
    FNCString AsString(const char* pattern) const;
    FNCString AsString(char formatChar, const Locale& locale) const;

    // The one word as a number on a portable text stream, or as four bytes
    // (FNFile::WriteWord) in a file. A failed read leaves the value as it was
    // and shows in the stream's failed state or the file's error and end flags.
    void SaveOn(PortableTextOutStream& stream) const;
    void RestoreFrom(PortableTextInStream& stream);
    bool SaveOn(FNFile& file) const;
    bool RestoreFrom(FNFile& file);

    static bool IsLeapYear(std::uint32_t year);
    static std::uint32_t DaysInMonthYear(std::uint32_t month, std::uint32_t year);
    static std::uint32_t DaysInYear(std::uint32_t year);
    static bool DayWithinMonth(std::uint32_t month, std::uint32_t day, std::uint32_t year);
    static FNCString WeekDayName(std::uint32_t weekday, const Locale& locale);
    static FNCString MonthName(std::uint32_t month, const Locale& locale);
    // The day number of a day (0 when it is none); years below 100 are 19xx.
    static std::uint32_t Jday(std::uint32_t month, std::uint32_t day, std::uint32_t year);
    static void Mdy(std::uint32_t dayNumber, std::uint32_t& month, std::uint32_t& day, std::uint32_t& year);

    friend bool operator==(const CalendarDate& a, const CalendarDate& b) { return a.julnum_ == b.julnum_; }
    friend bool operator!=(const CalendarDate& a, const CalendarDate& b) { return a.julnum_ != b.julnum_; }
    friend bool operator<(const CalendarDate& a, const CalendarDate& b) { return a.julnum_ < b.julnum_; }
    friend bool operator<=(const CalendarDate& a, const CalendarDate& b) { return a.julnum_ <= b.julnum_; }
    friend bool operator>(const CalendarDate& a, const CalendarDate& b) { return a.julnum_ > b.julnum_; }
    friend bool operator>=(const CalendarDate& a, const CalendarDate& b) { return a.julnum_ >= b.julnum_; }

private:
    std::uint32_t julnum_;
};

// Writes the locale's date ("%x") in the stream's locale.
std::ostream& operator<<(std::ostream& os, const CalendarDate& date);
// Reads one line (leading white space skipped) and parses it in the stream's
// locale; the date becomes 0 when the text is no date.
std::istream& operator>>(std::istream& is, CalendarDate& date);

// The text of a pattern for a calendar record: "%%" gives "%", "%" and another
// character the locale's text for it, other characters are copied; a "%" that
// ends the pattern ends the text.
class TimeZone;
FNCString FormatCalendarRecord(const char* pattern, const std::tm& record, const TimeZone& zone,
                               const Locale& locale);

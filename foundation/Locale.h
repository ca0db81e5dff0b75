#pragma once
// Locale formatting of dates and times: the texts of calendar records, the
// parsing of date and time texts, and month and weekday names, over the C
// library's strftime and strptime in the locale's language.
#include "foundation/FNCString.h"

#include <ctime>
#include <iosfwd>
#include <string>
#include <locale.h>

class TimeZone;

class Locale {
public:
    // The named locale of the system ("C" is the classic one; an unknown name
    // falls back to it).
    explicit Locale(const char* name = "C");
    virtual ~Locale();
    Locale(const Locale&) = delete;
    Locale& operator=(const Locale&) = delete;

    // The process-wide default locale (the classic one), built on first use.
    static const Locale& Default();
    // The locale that a stream carries.
    static const Locale& OfStream(const std::ios_base& stream);

    const char* Name() const { return name_.c_str(); }

    // The text for one strftime format character of a record in a zone (%Z and %z
    // give the zone's name and offset); empty for a cleared record.
    virtual FNCString Format(char formatChar, const std::tm& record, const TimeZone& zone) const;
    // Parses a date text into tm_year, tm_mon and tm_mday; false when it is none.
    virtual bool ParseDate(const char* text, std::tm& record) const;
    // Parses a time text into tm_hour, tm_min and tm_sec; false when it is none.
    virtual bool ParseTime(const char* text, std::tm& record) const;
    // 1-12 for a full or abbreviated month name (any case), 0 for none.
    virtual unsigned MonthNumber(const char* name) const;
    // 1 (Monday) to 7 (Sunday) for a full or abbreviated weekday name, 0 for none.
    virtual unsigned WeekdayNumber(const char* name) const;

private:
    bool Parse(const char* text, const char* const* formats, std::tm& out) const;

    std::string name_;
    locale_t locale_ = nullptr;
};

// A calendar record whose nine fields are all unset (the smallest int).
std::tm ClearedCalendarRecord();
bool IsClearedCalendarRecord(const std::tm& record);

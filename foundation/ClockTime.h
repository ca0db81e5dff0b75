#pragma once
// ClockTime: a moment held as seconds since 1 January 1901 00:00 universal time,
// one unsigned 32-bit word (the span ends with 5 February 2037). 0 is "no valid
// time". Local readings are made in a TimeZone; texts come from a Locale.
#include "foundation/CalendarDate.h"
#include "foundation/FNCString.h"

#include <cstdint>
#include <ctime>
#include <iosfwd>

class Locale;
class TimeZone;
class FNFile;
class PortableTextInStream;
class PortableTextOutStream;

class ClockTime {
public:
    // Seconds from 1 January 1901 to 1 January 1970.
    static constexpr std::uint32_t kUnixEpoch = 2177452800u;

    // Now.
    ClockTime();
    explicit ClockTime(std::uint32_t seconds) : sec_(seconds) {}
    // That clock reading today, in the zone (default: the local zone).
    ClockTime(std::uint32_t hour, std::uint32_t minute, std::uint32_t second);
    ClockTime(std::uint32_t hour, std::uint32_t minute, std::uint32_t second, const TimeZone& zone);
    // That clock reading of the date in the zone; 0 for an invalid date, a reading
    // that does not exist (the hour skipped when daylight time begins) or a
    // moment outside the span.
    ClockTime(const CalendarDate& date, std::uint32_t hour, std::uint32_t minute, std::uint32_t second);
    ClockTime(const CalendarDate& date, std::uint32_t hour, std::uint32_t minute, std::uint32_t second,
              const TimeZone& zone);
    ClockTime(const std::tm& record, const TimeZone& zone);
    // The date at the clock reading that the locale parses from the text.
    ClockTime(const CalendarDate& date, const char* text, const TimeZone& zone, const Locale& locale);

    static ClockTime Now() { return ClockTime(); }
    // time(NULL) + 2177452800, on the process clock.
    static std::uint32_t CurrentSeconds();

    std::uint32_t Seconds() const { return sec_; }
    bool IsValid() const { return sec_ != 0; }
    unsigned Hash() const { return sec_; }
    int CompareTo(const ClockTime& other) const;
    ClockTime Max(const ClockTime& other) const;
    ClockTime Min(const ClockTime& other) const;

    std::uint32_t HourGMT() const { return sec_ % 86400 / 3600; }
    std::uint32_t MinuteGMT() const { return sec_ % 86400 % 3600 / 60; }
    std::uint32_t Second() const { return sec_ % 86400 % 3600 % 60; }
    std::uint32_t Hour(const TimeZone& zone) const;
    std::uint32_t Hour() const;
    std::uint32_t Minute(const TimeZone& zone) const;
    std::uint32_t Minute() const;
    bool IsDaylight(const TimeZone& zone) const;
    CalendarDate DateIn(const TimeZone& zone) const;
    CalendarDate DateIn() const;
    // The local reading of the moment in the zone (a cleared record when invalid).
    std::tm CalendarRecord(const TimeZone& zone) const;

    // The moments daylight time begins and ends in a year; 0 in a zone without it.
    static ClockTime BeginDaylight(std::uint32_t year, const TimeZone& zone);
    static ClockTime EndDaylight(std::uint32_t year, const TimeZone& zone);

    FNCString AsString(const char* pattern, const TimeZone& zone, const Locale& locale) const;
    FNCString AsString(const char* pattern) const;
    // One format character; 0 gives the locale's date and time joined by a blank.
    FNCString AsString(char formatChar, const TimeZone& zone, const Locale& locale) const;

    // The one word as a number on a portable text stream, or as four bytes
    // (FNFile::WriteWord) in a file. A failed read leaves the value as it was
    // and shows in the stream's failed state or the file's error and end flags.
    void SaveOn(PortableTextOutStream& stream) const;
    void RestoreFrom(PortableTextInStream& stream);
    bool SaveOn(FNFile& file) const;
    bool RestoreFrom(FNFile& file);

    ClockTime& operator+=(std::int64_t seconds);
    friend ClockTime operator+(const ClockTime& t, std::int64_t s) { return ClockTime(t) += s; }
    friend ClockTime operator-(const ClockTime& t, std::int64_t s) { return ClockTime(t) += -s; }
    // The difference in seconds.
    friend std::uint32_t operator-(const ClockTime& a, const ClockTime& b) { return a.sec_ - b.sec_; }

    friend bool operator==(const ClockTime& a, const ClockTime& b) { return a.sec_ == b.sec_; }
    friend bool operator!=(const ClockTime& a, const ClockTime& b) { return a.sec_ != b.sec_; }
    friend bool operator<(const ClockTime& a, const ClockTime& b) { return a.sec_ < b.sec_; }
    friend bool operator<=(const ClockTime& a, const ClockTime& b) { return a.sec_ <= b.sec_; }
    friend bool operator>(const ClockTime& a, const ClockTime& b) { return a.sec_ > b.sec_; }
    friend bool operator>=(const ClockTime& a, const ClockTime& b) { return a.sec_ >= b.sec_; }

private:
    std::uint32_t sec_;
};

// Writes the locale's date and time in the local zone and the stream's locale.
std::ostream& operator<<(std::ostream& os, const ClockTime& time);

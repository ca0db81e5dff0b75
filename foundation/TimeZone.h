#pragma once
// Time zones: the offset of local clock readings from universal time and the
// rules of daylight saving time.
//
// Offsets are seconds added to a local clock reading to obtain universal time
// (positive west of Greenwich: New York's standard offset is 18000).
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>

class TimeZone {
public:
    virtual ~TimeZone() = default;

    virtual std::int64_t StandardOffset() const = 0;
    virtual std::int64_t DaylightOffset() const = 0;
    virtual bool ObservesDaylight() const = 0;
    // Is daylight time in force for this local clock reading? Only tm_year,
    // tm_mon, tm_mday, tm_hour, tm_min and tm_sec are read.
    virtual bool IsDaylight(const std::tm& local) const = 0;
    // Fills month, day and time of the moment daylight time begins in the
    // record's tm_year, as a local reading in standard time.
    virtual void DaylightBegins(std::tm& record) const = 0;
    // The same for its end, as a local reading in daylight time.
    virtual void DaylightEnds(std::tm& record) const = 0;
    // The zone's abbreviation ("EST", "EDT").
    virtual std::string Name(bool daylight) const = 0;

    // The process-wide local zone: from TZ (a POSIX rule such as
    // "EST5EDT,M3.2.0,M11.1.0", or a zone of the system's zone database), else
    // the system's zone; universal time when neither can be read. Built on first use.
    static const TimeZone& Local();
    // Universal time: offset 0, no daylight saving.
    static const TimeZone& Universal();
};

// A zone given by a POSIX TZ rule: std offset [dst [offset] [,start[/time],end[/time]]],
// the dates as Jn, n or Mm.w.d. A daylight zone without dates follows
// M3.2.0,M11.1.0.
class RuleTimeZone : public TimeZone {
public:
    // Null when the text is not a valid rule.
    static std::unique_ptr<RuleTimeZone> Parse(const std::string& rule);

    std::int64_t StandardOffset() const override { return stdOffset_; }
    std::int64_t DaylightOffset() const override { return dstOffset_; }
    bool ObservesDaylight() const override { return hasDst_; }
    bool IsDaylight(const std::tm& local) const override;
    void DaylightBegins(std::tm& record) const override;
    void DaylightEnds(std::tm& record) const override;
    std::string Name(bool daylight) const override { return daylight && hasDst_ ? dstName_ : stdName_; }

    // One change date of the rule.
    struct Change {
        enum Kind { Julian1, Julian0, MonthWeekDay } kind = MonthWeekDay;
        int day = 0;    // Jn: 1-365; n: 0-365; M: day of week 0-6 (Sunday 0)
        int month = 0;  // M: 1-12
        int week = 0;   // M: 1-5 (5 = the last)
        std::int64_t time = 7200; // seconds after local midnight, may be negative or past a day
    };

private:
    RuleTimeZone() = default;
    // Seconds from the start of the year (local) to the change.
    static std::int64_t ChangeInYear(const Change& c, int year);
    static void FillRecord(const Change& c, std::tm& record);

    std::string stdName_, dstName_;
    std::int64_t stdOffset_ = 0, dstOffset_ = 0;
    bool hasDst_ = false;
    Change start_, end_;
};

/*
 * Builds time zones from POSIX rule texts and works out when daylight time begins and ends in a
 * given year. A rule comes straight from TZ or from the last line of a zone file, and both go
 * through RuleTimeZone::Parse, which drives RuleParser from left to right. IsDaylight and the
 * record fillers rest on ChangeInYear, which gives a change as seconds from local 1 January. The
 * local zone is chosen on first use and kept until the process ends, with universal time as the
 * fallback.
 */
#include "foundation/TimeZone.h"

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace {

constexpr int kDaysBefore[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
constexpr int kDaysIn[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

bool Leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The leap day counts from March on: March 2000 gives 59 + 1 = 60. month0 indexes the table
// unchecked, so callers keep it within 0 to 11.
int DaysBefore(int month0, int year) { return kDaysBefore[month0] + (month0 >= 2 && Leap(year) ? 1 : 0); }

int DaysIn(int month0, int year) { return kDaysIn[month0] + (month0 == 1 && Leap(year) ? 1 : 0); }

// Day of the week (0 = Sunday) of a day of the Gregorian calendar.
int WeekdayOf(int year, int month0, int day)
{
    static const int t[12] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
    // January and February count with the year before, so a leap day shifts only the dates after
    // it. 1 March 2020: 2020 + 505 - 20 + 5 + 2 + 1 = 2513, which 7 divides, so Sunday.
    int y = year - (month0 < 2 ? 1 : 0);
    int r = (y + y / 4 - y / 100 + y / 400 + t[month0] + day) % 7;
    return r < 0 ? r + 7 : r;
}

// Rounds towards minus infinity, where C++ division rounds towards zero: -3600 / 86400 becomes -1,
// which leaves a rest of 82800 instead of a negative time of day.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b)
{
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

// ------------------------------------------------------------ the rule parser

class RuleParser {
public:
    // Keeps a reference, so the text must outlive the parser.
    explicit RuleParser(const std::string& text) : s_(text) {}

    bool AtEnd() const { return i_ == s_.size(); }
    bool Peek(char c) const { return i_ < s_.size() && s_[i_] == c; }
    // Moves on only when the character matches, so optional parts can be tried one after another.
    // The larger steps don't go back after a failure; the caller must then give up the whole text.
    bool Eat(char c)
    {
        if (!Peek(c))
            return false;
        ++i_;
        return true;
    }

    // A zone name: three or more letters, or <...> of letters, digits, + and -.
    bool Name(std::string& out)
    {
        out.clear();
        if (Eat('<')) {
            while (i_ < s_.size() && s_[i_] != '>') {
                const char c = s_[i_];
                if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-')
                    return false;
                out += c;
                ++i_;
            }
            return Eat('>') && out.size() >= 3;
        }
        while (i_ < s_.size() && std::isalpha(static_cast<unsigned char>(s_[i_])))
            out += s_[i_++];
        return out.size() >= 3;
    }

    // [+-]hh[:mm[:ss]] with hh up to maxHours.
    bool Time(std::int64_t& out, int maxHours)
    {
        // The sign covers the minutes and seconds too: "-5:30" is -(18000 + 1800) = -19800.
        int sign = 1;
        if (Eat('-'))
            sign = -1;
        else
            Eat('+');
        std::int64_t h, m = 0, sec = 0;
        if (!Number(h, 0, maxHours))
            return false;
        if (Eat(':')) {
            if (!Number(m, 0, 59))
                return false;
            if (Eat(':') && !Number(sec, 0, 59))
                return false;
        }
        out = sign * (h * 3600 + m * 60 + sec);
        return true;
    }

    // Takes at most six digits, so the value cannot overflow; a seventh stays unread and has to
    // fit whatever the caller expects next. No digit at all is a failure.
    bool Number(std::int64_t& out, std::int64_t lo, std::int64_t hi)
    {
        const size_t start = i_;
        out = 0;
        while (i_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[i_])) && i_ - start < 6)
            out = out * 10 + (s_[i_++] - '0');
        return i_ > start && out >= lo && out <= hi;
    }

    // Reads Jn, Mm.w.d or a bare n. Jn starts at 1 and n at 0, so J0 and J366 fail while 0 is
    // accepted.
    bool Change(RuleTimeZone::Change& c)
    {
        std::int64_t a, b, d;
        if (Eat('J')) {
            if (!Number(a, 1, 365))
                return false;
            c.kind = RuleTimeZone::Change::Julian1;
            c.day = static_cast<int>(a);
        } else if (Eat('M')) {
            if (!Number(a, 1, 12) || !Eat('.') || !Number(b, 1, 5) || !Eat('.') || !Number(d, 0, 6))
                return false;
            c.kind = RuleTimeZone::Change::MonthWeekDay;
            c.month = static_cast<int>(a);
            c.week = static_cast<int>(b);
            c.day = static_cast<int>(d);
        } else {
            if (!Number(a, 0, 365))
                return false;
            c.kind = RuleTimeZone::Change::Julian0;
            c.day = static_cast<int>(a);
        }
        // A change without "/time" happens at 02:00. An explicit time may reach 167 hours either
        // way, so the moment can lie on another day than the date names.
        c.time = 7200;
        if (Eat('/') && !Time(c.time, 167))
            return false;
        return true;
    }

private:
    const std::string& s_;
    size_t i_ = 0;
};

// ------------------------------------------------------------ zone files

// The POSIX rule at the end of a TZif file (version 2 and later), or "".
std::string FooterOfZoneFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return {};
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (data.size() < 5 || data.compare(0, 4, "TZif") != 0)
        return {};
    if (data.back() != '\n')
        return {};
    // Starts before the closing newline to find the one that opens the footer. The size check
    // above keeps the subtraction from going below zero.
    const size_t open = data.rfind('\n', data.size() - 2);
    if (open == std::string::npos)
        return {};
    // Leaves out both newlines: with 100 bytes and the opening one at 80, it takes the 18 bytes 81
    // to 98.
    std::string footer = data.substr(open + 1, data.size() - open - 2);
    if (footer.size() > 256)
        return {};
    return footer;
}

// With no daylight time, the two fillers leave the caller's record as it was.
class UniversalZone : public TimeZone {
public:
    std::int64_t StandardOffset() const override { return 0; }
    std::int64_t DaylightOffset() const override { return 0; }
    bool ObservesDaylight() const override { return false; }
    bool IsDaylight(const std::tm&) const override { return false; }
    void DaylightBegins(std::tm&) const override {}
    void DaylightEnds(std::tm&) const override {}
    std::string Name(bool) const override { return "UTC"; }
};

// Tries the text as a rule before looking for a file, so "EST5EDT" needs no zone database. From a
// file only the footer rule is used; it then applies to past years as well, whatever changes the
// file lists for them.
std::unique_ptr<TimeZone> ZoneFromRuleOrFile(std::string tz)
{
    if (!tz.empty() && tz[0] == ':')
        tz.erase(0, 1);
    if (auto z = RuleTimeZone::Parse(tz))
        return z;
    // An empty name would stand for the zone directory itself, and ".." could lead out of it.
    if (tz.empty() || tz.find("..") != std::string::npos)
        return nullptr;
    const std::string path = tz[0] == '/' ? tz : "/usr/share/zoneinfo/" + tz;
    const std::string footer = FooterOfZoneFile(path);
    if (footer.empty())
        return nullptr;
    return RuleTimeZone::Parse(footer);
}

} // namespace

// ------------------------------------------------------------ RuleTimeZone

std::unique_ptr<RuleTimeZone> RuleTimeZone::Parse(const std::string& rule)
{
    // The constructor is private, which rules out std::make_unique.
    std::unique_ptr<RuleTimeZone> z(new RuleTimeZone);
    RuleParser p(rule);
    std::int64_t offset = 0;
    if (!p.Name(z->stdName_) || !p.Time(offset, 24))
        return nullptr;
    z->stdOffset_ = offset;
    if (p.AtEnd())
        return z;
    if (!p.Name(z->dstName_))
        return nullptr;
    z->hasDst_ = true;
    // Without an offset of its own, daylight time is one hour ahead of standard time: 18000
    // becomes 14400.
    z->dstOffset_ = z->stdOffset_ - 3600;
    if (!p.AtEnd() && !p.Peek(',')) {
        if (!p.Time(offset, 24))
            return nullptr;
        z->dstOffset_ = offset;
    }
    if (p.AtEnd()) {
        // The rule of the United States since 2007.
        z->start_ = Change{Change::MonthWeekDay, 0, 3, 2, 7200};
        // The fields after the kind are day, month, week and time: Sunday, November, first week,
        // 02:00.
        z->end_ = Change{Change::MonthWeekDay, 0, 11, 1, 7200};
        return z;
    }
    // Both dates are required once there is a comma, and text left over makes the rule invalid.
    if (!p.Eat(',') || !p.Change(z->start_) || !p.Eat(',') || !p.Change(z->end_) || !p.AtEnd())
        return nullptr;
    return z;
}

// The result can be negative or lie past the year's end, since the change time may do so.
std::int64_t RuleTimeZone::ChangeInYear(const Change& c, int year)
{
    int yday = 0;
    switch (c.kind) {
    case Change::Julian1:
        // Jn never counts 29 February, so J60 is 1 March each year: day index 59, or 60 in a leap
        // year.
        yday = c.day - 1 + (Leap(year) && c.day >= 60 ? 1 : 0);
        break;
    case Change::Julian0:
        // The bare form counts 29 February: 59 is that day in a leap year and 1 March otherwise.
        yday = c.day;
        break;
    case Change::MonthWeekDay: {
        const int m0 = c.month - 1;
        const int first = WeekdayOf(year, m0, 1);
        // Finds the first such weekday, then adds whole weeks. M3.2.0 in 2020: 1 March is a
        // Sunday, so 1 + 0 + 7 = 8.
        int mday = 1 + (c.day - first + 7) % 7 + (c.week - 1) * 7;
        // Week 5 means the last one. M3.5.0 in 2021 first gives 1 + 6 + 28 = 35, then 28.
        while (mday > DaysIn(m0, year))
            mday -= 7;
        yday = DaysBefore(m0, year) + mday - 1;
        break;
    }
    }
    return static_cast<std::int64_t>(yday) * 86400 + c.time;
}

// Compares the reading with the start in standard time and the end in daylight time, as the rule
// states them. An hour that occurs twice in autumn therefore counts as daylight, and so does a
// reading in the spring gap.
bool RuleTimeZone::IsDaylight(const std::tm& local) const
{
    // The month must be in range before it indexes the day tables.
    if (!hasDst_ || local.tm_mon < 0 || local.tm_mon > 11 || local.tm_year < -1900 || local.tm_year > 100000)
        return false;
    const int year = local.tm_year + 1900;
    const std::int64_t r = static_cast<std::int64_t>(DaysBefore(local.tm_mon, year) + local.tm_mday - 1) * 86400
        + static_cast<std::int64_t>(local.tm_hour) * 3600 + static_cast<std::int64_t>(local.tm_min) * 60
        + local.tm_sec;
    const std::int64_t begin = ChangeInYear(start_, year);
    const std::int64_t end = ChangeInYear(end_, year);
    if (begin < end)
        return r >= begin && r < end;
    return r >= begin || r < end; // the southern hemisphere: daylight time spans the new year
}

// Reads tm_year and leaves it, the weekday and the day of the year unchanged.
void RuleTimeZone::FillRecord(const Change& c, std::tm& record)
{
    const int year = record.tm_year + 1900;
    const std::int64_t at = ChangeInYear(c, year);
    std::int64_t yday = FloorDiv(at, 86400);
    const std::int64_t rest = at - yday * 86400;
    // A change time that runs past the year's ends stays in the year by its hour.
    int extraHours = 0;
    const int daysInYear = Leap(year) ? 366 : 365;
    // The year must not change, so the hour takes up the difference: "0/-1" gives 1 January at
    // hour 23 - 24 = -1, and "J365/25" gives 31 December at hour 25.
    while (yday < 0) {
        ++yday;
        extraHours -= 24;
    }
    while (yday >= daysInYear) {
        --yday;
        extraHours += 24;
    }
    // Searches back from December for the month that holds the day; January needs no test, as it
    // starts at 0.
    int m0 = 11;
    while (m0 > 0 && DaysBefore(m0, year) > yday)
        --m0;
    record.tm_mon = m0;
    record.tm_mday = static_cast<int>(yday - DaysBefore(m0, year) + 1);
    record.tm_hour = static_cast<int>(rest / 3600) + extraHours;
    record.tm_min = static_cast<int>(rest % 3600 / 60);
    record.tm_sec = static_cast<int>(rest % 60);
}

void RuleTimeZone::DaylightBegins(std::tm& record) const
{
    if (hasDst_)
        FillRecord(start_, record);
}

void RuleTimeZone::DaylightEnds(std::tm& record) const
{
    if (hasDst_)
        FillRecord(end_, record);
}

// ------------------------------------------------------------ the two process-wide zones

const TimeZone& TimeZone::Universal()
{
    // Never deleted, so the reference stays valid even while other static objects are destroyed.
    static const UniversalZone* zone = new UniversalZone;
    return *zone;
}

const TimeZone& TimeZone::Local()
{
    // Runs once, so later changes to TZ have no effect. An empty TZ counts as unset, but one that
    // cannot be read gives universal time, not the system's zone.
    static const TimeZone* zone = []() -> const TimeZone* {
        std::unique_ptr<TimeZone> z;
        if (const char* tz = std::getenv("TZ"); tz && *tz)
            z = ZoneFromRuleOrFile(tz);
        else
            z = ZoneFromRuleOrFile("/etc/localtime");
        if (!z)
            return &TimeZone::Universal();
        return z.release();
    }();
    return *zone;
}

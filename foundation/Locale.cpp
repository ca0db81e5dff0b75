/*
 * Formats and parses dates and times and looks up month and weekday names by running the C
 * library's functions under one chosen locale. A Locale opens its system locale once and frees it
 * on destruction; the members that need it switch the calling thread to it around the C calls and
 * then switch back. Date and time parsing share one routine that tries a list of formats in order,
 * and the caller's record changes only after a whole text has matched.
 */
#include "foundation/Locale.h"

#include "foundation/TimeZone.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <strings.h>

namespace {

// Makes `loc` the calling thread's locale for the life of the object.
class ThreadLocaleScope {
public:
    // uselocale affects just the calling thread. A null `loc` switches nothing, and the null
    // `previous_` then tells the destructor to restore nothing.
    explicit ThreadLocaleScope(locale_t loc) : previous_(loc ? uselocale(loc) : nullptr) {}
    ~ThreadLocaleScope()
    {
        if (previous_)
            uselocale(previous_);
    }
    ThreadLocaleScope(const ThreadLocaleScope&) = delete;
    ThreadLocaleScope& operator=(const ThreadLocaleScope&) = delete;

private:
    locale_t previous_;
};

bool OnlyWhiteSpaceLeft(const char* p)
{
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n')
        ++p;
    return *p == '\0';
}

} // namespace

std::tm ClearedCalendarRecord()
{
    std::tm r{};
    r.tm_sec = r.tm_min = r.tm_hour = r.tm_mday = r.tm_mon = r.tm_year = r.tm_wday = r.tm_yday = r.tm_isdst = INT_MIN;
    return r;
}

// One unset field of the two is enough, so a cleared record that only ParseTime has filled still
// counts as cleared.
bool IsClearedCalendarRecord(const std::tm& r) { return r.tm_year == INT_MIN || r.tm_mon == INT_MIN; }

Locale::Locale(const char* name) : name_(name && *name ? name : "C")
{
    locale_ = newlocale(LC_ALL_MASK, name_.c_str(), static_cast<locale_t>(nullptr));
    if (!locale_) {
        // newlocale returned null for the name; name_ changes too, so that Name() reports the
        // locale in use.
        name_ = "C";
        locale_ = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    }
}

Locale::~Locale()
{
    if (locale_)
        freelocale(locale_);
}

const Locale& Locale::Default()
{
    static const Locale* def = new Locale("C"); // never destroyed: used from static destructors
    return *def;
}

const Locale& Locale::OfStream(const std::ios_base&) { return Default(); }

FNCString Locale::Format(char formatChar, const std::tm& record, const TimeZone& zone) const
{
    if (IsClearedCalendarRecord(record) || formatChar == '\0')
        return FNCString();
    std::tm r = record;
    const bool daylight = r.tm_isdst > 0;
    const std::string zoneName = zone.Name(daylight);
    const std::int64_t offset = daylight ? zone.DaylightOffset() : zone.StandardOffset();
    // tm_gmtoff counts seconds east of UTC and the zone's offset runs the other way: -3600 becomes
    // 3600, which %z prints as +0100.
    r.tm_gmtoff = static_cast<long>(-offset);
    // tm_zone only borrows the text, so zoneName must live until strftime has run.
    r.tm_zone = zoneName.c_str();
    const char pattern[3] = {'%', formatChar, '\0'};
    char buffer[512];
    size_t n;
    {
        ThreadLocaleScope scope(locale_);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        n = std::strftime(buffer, sizeof buffer, pattern, &r);
#pragma GCC diagnostic pop
    }
    return FNCString(buffer, n);
}

bool Locale::Parse(const char* text, const char* const* formats, std::tm& out) const
{
    if (!text)
        return false;
    ThreadLocaleScope scope(locale_);
    for (const char* const* f = formats; *f; ++f) {
        // Each format starts from a fresh record, since a failed strptime may leave some fields
        // filled.
        std::tm r{};
        r.tm_mday = 1;
        const char* end = strptime(text, *f, &r);
        // The rest of the text must be blank, or a format could accept a mere prefix: "%Y-%m-%d"
        // reads "05-03-2024" as year 5, month 3, day 20 and leaves "24", so it is refused and
        // "%d-%m-%Y" gets its turn.
        if (end && OnlyWhiteSpaceLeft(end)) {
            out = r;
            return true;
        }
    }
    return false;
}

bool Locale::ParseDate(const char* text, std::tm& record) const
{
    static const char* const kFormats[] = {"%x", "%Y-%m-%d", "%d %b %Y", "%b %d %Y", "%b %d, %Y", "%d-%m-%Y", nullptr};
    std::tm r{};
    if (!Parse(text, kFormats, r))
        return false;
    // Only the date fields are copied, so a time already in the record survives.
    record.tm_year = r.tm_year;
    record.tm_mon = r.tm_mon;
    record.tm_mday = r.tm_mday;
    return true;
}

bool Locale::ParseTime(const char* text, std::tm& record) const
{
    // For "2:30 PM", "%H:%M" stops before "PM" and is refused; "%I:%M %p" then gives hour 14.
    static const char* const kFormats[] = {"%X", "%H:%M:%S", "%H:%M", "%I:%M:%S %p", "%I:%M %p", "%I %p", nullptr};
    std::tm r{};
    if (!Parse(text, kFormats, r))
        return false;
    record.tm_hour = r.tm_hour;
    record.tm_min = r.tm_min;
    record.tm_sec = r.tm_sec;
    return true;
}

unsigned Locale::MonthNumber(const char* name) const
{
    if (!name || !*name)
        return 0;
    ThreadLocaleScope scope(locale_);
    for (int m = 0; m < 12; ++m) {
        std::tm r{};
        r.tm_mon = m;
        r.tm_mday = 1;
        char full[128], abbr[64];
        std::strftime(full, sizeof full, "%B", &r);
        std::strftime(abbr, sizeof abbr, "%b", &r);
        if (strcasecmp(name, full) == 0 || strcasecmp(name, abbr) == 0)
            return static_cast<unsigned>(m + 1);
    }
    return 0;
}

unsigned Locale::WeekdayNumber(const char* name) const
{
    if (!name || !*name)
        return 0;
    ThreadLocaleScope scope(locale_);
    for (int d = 0; d < 7; ++d) {
        std::tm r{};
        r.tm_wday = d;
        char full[128], abbr[64];
        std::strftime(full, sizeof full, "%A", &r);
        std::strftime(abbr, sizeof abbr, "%a", &r);
        // tm_wday counts from Sunday as 0, which becomes 7 here; Monday to Saturday keep 1 to 6.
        if (strcasecmp(name, full) == 0 || strcasecmp(name, abbr) == 0)
            return d == 0 ? 7u : static_cast<unsigned>(d);
    }
    return 0;
}

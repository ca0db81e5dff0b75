/*
 * Converts between a 32-bit count of seconds and the clock reading of a time zone. Split goes from
 * seconds to a reading and Build from a reading to seconds; both subtract or add the zone's offset
 * and ask the zone whether daylight time applies, and Build uses Split to confirm its daylight
 * answers. Constructors end in Build, unless they take the current time or a ready count, and the
 * queries and text methods begin with CalendarRecord, which calls Split. The count 0 means "no
 * time" and comes out as a cleared record, which callers have to test for before using its fields.
 */
#include "foundation/ClockTime.h"

#include "foundation/FNFile.h"
#include "foundation/Locale.h"
#include "foundation/PortableStream.h"
#include "foundation/TimeZone.h"
#include "platform/win32/Clock.h"

#include <ostream>

namespace {

constexpr std::int64_t kDay = 86400;
constexpr std::int64_t kSpan = std::int64_t(1) << 32;

// Rounds down where plain division rounds toward zero. Without it, one second before the start
// would land on day 0 with a negative rest; here -1 / 86400 gives day -1, leaving 86399, which is
// 23:59:59.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b)
{
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

// The reading of `local` (seconds since 1 January 1901 00:00 of a clock, which
// may lie before it) as a calendar record, daylight flag 0.
std::tm Reading(std::int64_t local)
{
    // The local reading may fall before the start: 3600 seconds with an offset of 18000 is -14400,
    // so day -1 and rest 72000, or 20:00 on 31 December 1900.
    const std::int64_t day = FloorDiv(local, kDay);
    const std::int64_t rest = local - day * kDay;
    const std::int64_t julian = CalendarDate::kFirstClockDay + day;
    if (julian <= 0 || julian > 0xFFFFFFFF)
        return ClearedCalendarRecord();
    std::tm r = CalendarDate(static_cast<std::uint32_t>(julian)).CalendarRecord();
    if (IsClearedCalendarRecord(r))
        return r;
    r.tm_hour = static_cast<int>(rest / 3600);
    r.tm_min = static_cast<int>(rest % 3600 / 60);
    r.tm_sec = static_cast<int>(rest % 60);
    // CalendarDate leaves the flag at -1; Split changes it to 1 once daylight time is established.
    r.tm_isdst = 0;
    return r;
}

// The zone split: the local reading of a moment in a zone.
std::tm Split(std::uint32_t seconds, const TimeZone& zone, bool* daylight)
{
    if (daylight)
        *daylight = false;
    if (seconds == 0)
        return ClearedCalendarRecord();
    // Offsets are subtracted to get local time, so a zone behind universal time has a positive
    // one.
    std::tm standard = Reading(static_cast<std::int64_t>(seconds) - zone.StandardOffset());
    if (!zone.ObservesDaylight() || !zone.IsDaylight(standard))
        return standard;
    std::tm summer = Reading(static_cast<std::int64_t>(seconds) - zone.DaylightOffset());
    // Both readings must count as daylight. Suppose summer time is one hour ahead and ends at
    // 02:00 on the summer clock: a moment reading 01:30 in standard time would read 02:30 in
    // summer time, which is past the end, so standard time holds.
    if (!zone.IsDaylight(summer))
        return standard;
    summer.tm_isdst = 1;
    if (daylight)
        *daylight = true;
    return summer;
}

// Whether a moment is in daylight time in a zone.
bool DaylightAt(std::int64_t seconds, const TimeZone& zone)
{
    // Tested before the cast, since cutting the value to 32 bits would turn a moment outside the
    // span into a different one inside it.
    if (seconds <= 0 || seconds >= kSpan)
        return false;
    bool daylight = false;
    Split(static_cast<std::uint32_t>(seconds), zone, &daylight);
    return daylight;
}

// The lower bound excludes 0 itself, because that count already means "no time".
std::uint32_t InSpan(std::int64_t s) { return s > 0 && s < kSpan ? static_cast<std::uint32_t>(s) : 0; }

// The build rule: a clock reading of a date in a zone, to seconds. Daylight time
// is applied only where it is in force; a reading in the hour skipped when it
// begins does not exist (0), and neither does a moment outside the span.
std::uint32_t Build(const CalendarDate& date, std::int64_t hour, std::int64_t minute, std::int64_t second,
                    const TimeZone& zone)
{
    // The day before the start is let through because a positive offset can carry it into the
    // span: 31 December 1900 20:00 with offset 18000 is -86400 + 72000 + 18000 = 3600. InSpan
    // rejects the rest.
    if (!date.IsValid() || date.Julian() < CalendarDate::kFirstClockDay - 1)
        return 0;
    std::int64_t s = hour * 3600 + minute * 60 + second;
    const std::int64_t days = static_cast<std::int64_t>(date.Julian()) - CalendarDate::kFirstClockDay;
    if (zone.ObservesDaylight()) {
        std::tm r = date.CalendarRecord();
        r.tm_hour = static_cast<int>(hour);
        r.tm_min = static_cast<int>(minute);
        r.tm_sec = static_cast<int>(second);
        if (zone.IsDaylight(r)) {
            s += zone.DaylightOffset() + days * kDay;
            // Splitting the result again exposes the skipped hour. If clocks jump from 02:00 to
            // 03:00, then 02:30 taken as daylight time is the moment 01:30 in standard time, where
            // daylight is not yet in force, so the answer is 0. A reading that occurs twice when
            // daylight ends becomes the earlier, daylight moment if the zone counts it as
            // daylight.
            return DaylightAt(s, zone) ? InSpan(s) : 0;
        }
    }
    s += zone.StandardOffset() + days * kDay;
    return InSpan(s);
}

} // namespace

std::uint32_t ClockTime::CurrentSeconds()
{
    // Shifts the wall clock's count by kUnixEpoch in 64 bits, then keeps the low 32.
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(hd::win32::ClockWallTime()) + kUnixEpoch);
}

ClockTime::ClockTime() : sec_(CurrentSeconds()) {}

ClockTime::ClockTime(std::uint32_t hour, std::uint32_t minute, std::uint32_t second)
    : ClockTime(hour, minute, second, TimeZone::Local())
{
}

ClockTime::ClockTime(std::uint32_t hour, std::uint32_t minute, std::uint32_t second, const TimeZone& zone)
    : sec_(Build(CalendarDate(), hour, minute, second, zone))
{
}

ClockTime::ClockTime(const CalendarDate& date, std::uint32_t hour, std::uint32_t minute, std::uint32_t second)
    : ClockTime(date, hour, minute, second, TimeZone::Local())
{
}

ClockTime::ClockTime(const CalendarDate& date, std::uint32_t hour, std::uint32_t minute, std::uint32_t second,
                     const TimeZone& zone)
    : sec_(Build(date, hour, minute, second, zone))
{
}

ClockTime::ClockTime(const std::tm& record, const TimeZone& zone)
    : sec_(IsClearedCalendarRecord(record) ? 0
                                           : Build(CalendarDate(record), record.tm_hour, record.tm_min,
                                                   record.tm_sec, zone))
{
}

ClockTime::ClockTime(const CalendarDate& date, const char* text, const TimeZone& zone, const Locale& locale)
    : sec_(0)
{
    std::tm r = ClearedCalendarRecord();
    // Only the hour, minute and second are taken from the parsed record; the day comes from the
    // date argument.
    if (date.IsValid() && locale.ParseTime(text, r))
        sec_ = Build(date, r.tm_hour, r.tm_min, r.tm_sec, zone);
}

int ClockTime::CompareTo(const ClockTime& other) const
{
    return sec_ == other.sec_ ? 0 : (sec_ > other.sec_ ? 1 : -1);
}

ClockTime ClockTime::Max(const ClockTime& other) const { return other.sec_ > sec_ ? other : *this; }

ClockTime ClockTime::Min(const ClockTime& other) const { return other.sec_ < sec_ ? other : *this; }

std::tm ClockTime::CalendarRecord(const TimeZone& zone) const { return Split(sec_, zone, nullptr); }

std::uint32_t ClockTime::Hour(const TimeZone& zone) const
{
    const std::tm r = CalendarRecord(zone);
    // An invalid time gives 0, the same as midnight, so callers that care need IsValid; Minute
    // does likewise.
    return IsClearedCalendarRecord(r) ? 0 : static_cast<std::uint32_t>(r.tm_hour);
}

std::uint32_t ClockTime::Hour() const { return Hour(TimeZone::Local()); }

std::uint32_t ClockTime::Minute(const TimeZone& zone) const
{
    const std::tm r = CalendarRecord(zone);
    return IsClearedCalendarRecord(r) ? 0 : static_cast<std::uint32_t>(r.tm_min);
}

std::uint32_t ClockTime::Minute() const { return Minute(TimeZone::Local()); }

bool ClockTime::IsDaylight(const TimeZone& zone) const
{
    // Asking ObservesDaylight first saves the split for zones without daylight time.
    return zone.ObservesDaylight() && DaylightAt(sec_, zone);
}

CalendarDate ClockTime::DateIn(const TimeZone& zone) const
{
    const std::tm r = CalendarRecord(zone);
    return IsClearedCalendarRecord(r) ? CalendarDate(0u) : CalendarDate(r);
}

CalendarDate ClockTime::DateIn() const { return DateIn(TimeZone::Local()); }

namespace {
// Finds the moment of a year's change to or from daylight time. The zone supplies the local
// reading, which is first counted as if it were universal and then moved by the offset. Building
// it in the zone itself could give 0, because the reading at the start may lie in the skipped
// hour.
ClockTime Change(std::uint32_t year, const TimeZone& zone, bool begin)
{
    if (!zone.ObservesDaylight() || year < 1900 || year > 2200)
        return ClockTime(0u);
    std::tm r = ClearedCalendarRecord();
    r.tm_year = static_cast<int>(year) - 1900;
    if (begin)
        zone.DaylightBegins(r);
    else
        zone.DaylightEnds(r);
    const ClockTime universal(r, TimeZone::Universal());
    if (!universal.IsValid())
        return universal;
    // The offset is the one in force just before the change: standard at the beginning, daylight
    // at the end. With offsets 18000 and 14400, a reading of 02:00 means 07:00 universal at the
    // beginning and 06:00 at the end.
    return ClockTime(InSpan(static_cast<std::int64_t>(universal.Seconds())
                            + (begin ? zone.StandardOffset() : zone.DaylightOffset())));
}
} // namespace

ClockTime ClockTime::BeginDaylight(std::uint32_t year, const TimeZone& zone) { return Change(year, zone, true); }

ClockTime ClockTime::EndDaylight(std::uint32_t year, const TimeZone& zone) { return Change(year, zone, false); }

FNCString ClockTime::AsString(const char* pattern, const TimeZone& zone, const Locale& locale) const
{
    return FormatCalendarRecord(pattern, CalendarRecord(zone), zone, locale);
}

FNCString ClockTime::AsString(const char* pattern) const
{
    return AsString(pattern, TimeZone::Local(), Locale::Default());
}

FNCString ClockTime::AsString(char formatChar, const TimeZone& zone, const Locale& locale) const
{
    const std::tm r = CalendarRecord(zone);
    // The null character selects the locale's date and time joined by a space, which is what
    // operator<< prints.
    if (formatChar != '\0')
        return locale.Format(formatChar, r, zone);
    FNCString text = locale.Format('x', r, zone);
    text.AppendChars(' ', 1);
    text.Append(locale.Format('X', r, zone));
    return text;
}

void ClockTime::SaveOn(PortableTextOutStream& stream) const { stream.Put(sec_); }

void ClockTime::RestoreFrom(PortableTextInStream& stream)
{
    // As in CalendarDate, the temporary protects the old value when the read fails.
    std::uint32_t v = 0;
    if (stream.Get(v))
        sec_ = v;
}

bool ClockTime::SaveOn(FNFile& file) const { return file.WriteWord(sec_); }

bool ClockTime::RestoreFrom(FNFile& file) { return file.ReadWord(sec_); }

ClockTime& ClockTime::operator+=(std::int64_t seconds)
{
    // Unsigned arithmetic makes negative steps work: adding -30 to 100 wraps in 64 bits to 70. The
    // result is reduced to 32 bits and, unlike with InSpan, a sum outside the span does not become
    // 0.
    sec_ = static_cast<std::uint32_t>(static_cast<std::uint64_t>(sec_) + static_cast<std::uint64_t>(seconds));
    return *this;
}

std::ostream& operator<<(std::ostream& os, const ClockTime& time)
{
    const FNCString text = time.AsString('\0', TimeZone::Local(), Locale::OfStream(os));
    return os.write(text.Data(), text.Length());
}

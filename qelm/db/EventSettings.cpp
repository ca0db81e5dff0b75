#include "qelm/db/EventSettings.h"

#include <charconv>
#include <cstdio>

namespace qelm::evw {

std::string FormatPagerSchedule(int startSeconds, int endSeconds)
{
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d", startSeconds, endSeconds);
    return text;
}

namespace {

// A signed decimal number at `p` (blanks before it skipped, as "%d" reads).
const char* ReadNumber(const char* p, const char* end, int& out)
{
    while (p < end && (*p == ' ' || *p == '\t'))
        ++p;
    if (p < end && *p == '+')
        ++p;
    const auto [next, ec] = std::from_chars(p, end, out);
    return ec == std::errc() ? next : nullptr;
}

} // namespace

std::optional<std::pair<int, int>> ParsePagerSchedule(const std::string& text)
{
    const char* p = text.data();
    const char* end = p + text.size();
    int start = 0, stop = 0;
    p = ReadNumber(p, end, start);
    if (!p || p == end || *p != ':')
        return std::nullopt;
    p = ReadNumber(p + 1, end, stop);
    if (!p)
        return std::nullopt;
    return std::make_pair(start, stop);
}

} // namespace qelm::evw

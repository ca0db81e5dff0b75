/*
 * Doubles a buffer's size within a limit, and throws once the limit is reached.
 */
#include "foundation/FNBufferGrowth.h"

#include "foundation/FNxmsg.h"

#include <algorithm>

FNSize FNNextBufferSize(FNSize current, FNSize limit, const char* text, std::size_t textLength)
{
    if (current >= limit) {
        // Show at most the first 32 characters of what the buffer holds.
        const int shown = text ? int(std::min<std::size_t>(textLength, 32)) : 0;
        LibraryThrow(FNxmsg(FormatLibraryMessage(FNCoreMsg::Ovflow(), shown, text ? text : "",
                                                 unsigned(limit))));
    }
    // The 64-bit arithmetic keeps the doubling from wrapping: 5 gives 16, 100 gives 200, and a
    // limit of 150 cuts that to 150.
    const std::uint64_t next = std::max<std::uint64_t>(16, std::uint64_t(current) * 2);
    return FNSize(std::min<std::uint64_t>(next, limit));
}

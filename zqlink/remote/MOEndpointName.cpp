/*
 * Joins host and port into one text when built, then finds the first colon again on each query, so
 * no separate host or port is stored that could disagree with it.
 */
#include "zqlink/remote/MOEndpointName.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

MOEndpointName::MOEndpointName(const FNCString& host, int port) : text_(host)
{
    // The longest int, "-2147483648", takes 12 bytes with its terminator.
    char number[16];
    std::snprintf(number, sizeof number, "%d", port);
    text_.Append(":");
    text_.Append(number);
}

FNCString MOEndpointName::GetHost() const
{
    const FNSize colon = text_.FirstIndexOfInLength(':');
    if (colon == FN_NPOS || colon >= text_.Length())
        return text_;
    return FNCString(text_.Data(), colon);
}

std::uint32_t MOEndpointName::GetPort() const
{
    const FNSize colon = text_.FirstIndexOfInLength(':');
    if (colon == FN_NPOS || colon >= text_.Length())
        return 0;
    const char* digits = text_.Data() + colon + 1;
    char* end = nullptr;
    errno = 0;
    const long port = std::strtol(digits, &end, 10);
    // "alpha:" fails on end == digits, a number beyond long on ERANGE.
    if (end == digits || errno == ERANGE || port < 1 || port > 65535)
        return 0;
    return static_cast<std::uint32_t>(port);
}

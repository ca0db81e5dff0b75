/*
 * Turns host text into a canonical name and an IPv4 address, and picks a label out of a path text.
 * Failures come back as message text in the result, built from the Winsock error code, and not as
 * exceptions. The lookups use the classic resolver calls, whose answers live in storage that later
 * calls reuse, so what is needed is copied out before the next call.
 */
#include "zqview/HostNames.h"

#include "platform/net/Winsock.h"

#include <cstdio>
#include <cstring>

namespace zqview {

namespace {

std::string Trim(const std::string& text)
{
    // Only spaces and tabs count as blanks; text made of nothing else gives an empty string.
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

bool IsDottedAddress(const std::string& host)
{
    in_addr a{};
    // Takes only the full four-part decimal form, so "10.1" is treated as a name.
    return inet_pton(AF_INET, host.c_str(), &a) == 1;
}

// The system a lookup could not find, after the error: the message tells
// which name or address was asked for.
std::string Naming(const std::string& host) { return "\n\nSystem: \"" + host + "\""; }

} // namespace

std::string WinsockErrorText(int code)
{
    switch (code) {
    case 10004: return "A blocking call was cancelled.";
    case 10014:
        return "The address parameter is not a valid part of the user address space, or the length parameter is too "
               "small.";
    case 10036:
        return "A blocking Winsock call is in progress, or the service provider is still processing a callback "
               "function.";
    case 10047: return "A request for an unsupported type has been made.";
    case 10050: return "The network appears to be down.";
    case 10093: return "Winsock is not initialized.";
    case 11001: return "Host system not found.";
    case 11002: return "Non-authoritative host system not found, or server failed.";
    case 11003: return "A non-recoverable error occurred.";
    case 11004: return "Valid name, no data record of requested type.";
    default: break;
    }
    char text[64];
    // The code is printed as unsigned hex: 10061 gives 0x274D.
    std::snprintf(text, sizeof text, "Unknown error 0x%X was detected.", static_cast<unsigned>(code));
    return text;
}

std::string DisplayNameFromPath(const std::string& path, const std::string& canonical)
{
    const auto forAt = path.find("for ");
    if (forAt == std::string::npos)
        return canonical;
    // Searching from forAt + 4 skips "for " itself. In "ZQ410 Storage for zq410-1, zqtest, Lab"
    // forAt is 14 and the commas stand at 25 and 33, so the 7 characters from 26 on are taken and
    // trimmed to "zqtest". Without a second comma the element runs to the end of the text.
    const auto comma = path.find(',', forAt + 4);
    if (comma == std::string::npos)
        return canonical;
    const auto next = path.find(',', comma + 1);
    const std::string element = Trim(path.substr(comma + 1, next == std::string::npos ? std::string::npos : next - comma - 1));
    return element.empty() ? canonical : element;
}

ResolvedHost ResolveHost(const std::string& host)
{
    ResolvedHost r;
    hostent* entry = nullptr;
    if (!IsDottedAddress(host)) {
        entry = gethostbyname(host.c_str());
        if (!entry) {
            r.error = "Unable to connect, call to gethostbyname failed: " + WinsockErrorText(WSAGetLastError()) +
                      Naming(host);
            return r;
        }
    } else {
        in_addr address{};
        inet_pton(AF_INET, host.c_str(), &address);
        entry = gethostbyaddr(&address, sizeof address, AF_INET);
        // Read straight after the lookup, before another call can change the thread's last error.
        const int code = entry ? 0 : WSAGetLastError();
        // Just these two codes mean that the address has no name; any other failure is reported as
        // an error below.
        if (!entry && (code == WSAHOST_NOT_FOUND || code == WSANO_DATA)) {
            // An address that has no name (the console may know a host by
            // its address alone) is reached by the address itself.
            char text[INET_ADDRSTRLEN] = {};
            inet_ntop(AF_INET, &address, text, sizeof text);
            r.canonical = r.dotted = text;
            r.ok = true;
            return r;
        }
        if (!entry) {
            r.error = "Unable to connect, call to gethostbyaddr failed: " + WinsockErrorText(code) + Naming(host);
            return r;
        }
        // Copied because h_name points into the resolver's own storage, which the next
        // gethostbyname may overwrite.
        const std::string name = entry->h_name ? entry->h_name : "";
        // The forward lookup replaces the entry, so both the canonical name and the address
        // returned come from this answer. The address can therefore differ from the one asked for.
        entry = gethostbyname(name.c_str());
        if (!entry) {
            r.error = "Unable to connect, failed to resolve address for system " + name +
                      " (name acquired by gethostbyaddr) via gethostbyname: " + WinsockErrorText(WSAGetLastError());
            return r;
        }
    }
    r.canonical = entry->h_name ? entry->h_name : "";
    const char* dotted = nullptr;
    // Only the first address is used. With an empty list or another address family, dotted stays
    // null and the call ends in the error below.
    if (entry->h_addrtype == AF_INET && entry->h_addr_list && entry->h_addr_list[0]) {
        in_addr first{};
        std::memcpy(&first, entry->h_addr_list[0], sizeof first);
        dotted = inet_ntoa(first);
    }
    if (!dotted) {
        r.error = "Unable to connect, a call to inet_ntoa returned NULL, failed to retrieve remote system IP address.";
        return r;
    }
    // Copies the text out of the static buffer inet_ntoa returns.
    r.dotted = dotted;
    r.ok = true;
    return r;
}

} // namespace zqview

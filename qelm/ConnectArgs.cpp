/*
 * Cuts a command line into connection requests and asks the resolver whether a host is known.
 * ParseConnectRequests takes words off the front of one string, so each step sees only what the
 * steps before it left. The host check is passed in as a function.
 */
#include "qelm/ConnectArgs.h"

#include "platform/net/Winsock.h"

#include <strings.h>

namespace qelm {

namespace {

void TrimLeadingBlanks(std::string& s)
{
    const auto first = s.find_first_not_of(' ');
    s.erase(0, first == std::string::npos ? s.size() : first);
}

// Takes the word before the first blank (the whole rest when there is none).
std::string TakeWord(std::string& rest)
{
    const auto blank = rest.find(' ');
    std::string word = rest.substr(0, blank);
    rest = blank == std::string::npos ? std::string() : rest.substr(blank + 1);
    TrimLeadingBlanks(rest);
    return word;
}

} // namespace

bool HostResolves(const std::string& host)
{
    WSADATA data;
    if (WSAStartup(0x0101, &data) != 0)
        return false;
    bool found = gethostbyname(host.c_str()) != nullptr;
    if (!found) {
        // A name look-up that fails gets a second try as a dotted address, which counts only when
        // the resolver has a reverse entry for it.
        const unsigned long address = inet_addr(host.c_str());
        found = address != INADDR_NONE && gethostbyaddr(reinterpret_cast<const char*>(&address), 4, AF_INET) != nullptr;
    }
    WSACleanup();
    return found;
}

std::vector<ConnectRequest> ParseConnectRequests(const std::string& commandLine,
                                                 const std::function<bool(const std::string&)>& resolves)
{
    std::vector<ConnectRequest> requests;
    std::string rest = commandLine;
    TrimLeadingBlanks(rest);
    for (;;) {
        if (rest.empty() || rest.find(' ') == std::string::npos)
            break;
        const std::string flag = TakeWord(rest);
        if (rest.empty() || ::strcasecmp(flag.c_str(), "-d") != 0)
            break;
        ConnectRequest request;
        request.host = TakeWord(rest);
        if (!resolves(request.host))
            break;
        // A word beginning with '-' is left for the next round: "-d a -d b s1" gives a with no
        // subsystem, then b with "s1".
        if (!rest.empty() && rest[0] != '-')
            request.subsystem = TakeWord(rest);
        requests.push_back(std::move(request));
    }
    return requests;
}

} // namespace qelm

#pragma once
// How the applet host names the system it shows: the host text resolved to
// its canonical name and dotted address, and the display name taken from the
// console's path text.
#include <string>

namespace zqview {

// The Windows Sockets error text of a code ("Unknown error 0x2AFD was
// detected." for a code without a text of its own).
std::string WinsockErrorText(int code);

// The display name of a path text such as "ZQ410 Storage for zq410-1, zqtest,
// Lab": the element after the first "," that follows "for ", blanks trimmed
// (the host's label); the canonical name when the text has no "for " or no
// such element.
std::string DisplayNameFromPath(const std::string& path, const std::string& canonical);

struct ResolvedHost {
    bool ok = false;
    std::string canonical; // the host's canonical name
    std::string dotted;    // its first IPv4 address
    std::string error;     // the message to show when !ok
};

// A name is looked up by name; a dotted address by address (the name found
// is then looked up by name in turn). An address that has no name stands for
// itself: its name and its dotted text are the address.
ResolvedHost ResolveHost(const std::string& host);

} // namespace zqview

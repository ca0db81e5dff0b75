/*
 * Fills the event service's registry key with defaults and converts pager schedules between
 * seconds and text. WriteDefaultEventSettings is the entry that keeps what exists: it tests each
 * preference value by itself, but the page codes and the trap profiles by their parent key alone,
 * so one deleted subkey is not put back. The other writers overwrite without asking. Trap profiles
 * take their page codes from the built-in table through DefaultPageCodeAt, not from the registry,
 * so a changed code there does not reach them.
 */
#include "qelm/db/EventSettings.h"

#include "platform/registry/Registry.h"

#include <charconv>
#include <cstdio>

namespace qelm::evw {

namespace {

// The result of the write is not passed on, so a caller's true means that its key was made, not
// that each value was stored.
void WriteDword(HKEY key, const char* name, DWORD value)
{
    RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

// Any failure to open counts as absent, not just a missing key.
bool KeyExists(const char* path)
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

} // namespace

// Replaces values that are already there; the key stays open and remains the caller's to close.
void WriteDefaultPreferences(HKEY evwKey)
{
    WriteDword(evwKey, kMonitorRate, kDefaultMonitorRate);
    WriteDword(evwKey, kPagerBaudRate, kDefaultPagerBaudRate);
    const std::string port = kDefaultPagerComPort;
    // The size of a REG_SZ counts the terminating null: "COM2" is stored as 5 bytes.
    RegSetValueExA(evwKey, kPagerComPort, 0, REG_SZ, reinterpret_cast<const BYTE*>(port.c_str()),
                   static_cast<DWORD>(port.size() + 1));
}

bool WriteDefaultPageCodes()
{
    HKEY codes = nullptr;
    // Opens the key if it exists and creates missing parents, so this can bring "EVW" into being
    // before that key has values of its own.
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, kPageCodesKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                        nullptr, &codes, nullptr) != ERROR_SUCCESS)
        return false;
    for (const DefaultPageCode& entry : kDefaultPageCodes) {
        HKEY key = nullptr;
        // A kind whose key cannot be made is skipped; the rest of the table is still written.
        if (RegCreateKeyExA(codes, entry.name, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key,
                            nullptr) != ERROR_SUCCESS)
            continue;
        WriteDword(key, kPosition, entry.position);
        WriteDword(key, kPageCode, entry.code);
        RegCloseKey(key);
    }
    RegCloseKey(codes);
    return true;
}

void WriteDefaultEventSettings()
{
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key,
                        nullptr) == ERROR_SUCCESS) {
        // Only what is missing: a value shown at its default is that value.
        const auto missing = [key](const char* name) {
            // Without a buffer the query asks just whether the name exists. Other errors do not
            // count as missing, so a value that cannot be read is not overwritten.
            return RegQueryValueExA(key, name, nullptr, nullptr, nullptr, nullptr) == ERROR_FILE_NOT_FOUND;
        };
        if (missing(kMonitorRate))
            WriteDword(key, kMonitorRate, kDefaultMonitorRate);
        if (missing(kPagerBaudRate))
            WriteDword(key, kPagerBaudRate, kDefaultPagerBaudRate);
        if (missing(kPagerComPort)) {
            const std::string port = kDefaultPagerComPort;
            RegSetValueExA(key, kPagerComPort, 0, REG_SZ, reinterpret_cast<const BYTE*>(port.c_str()),
                           static_cast<DWORD>(port.size() + 1));
        }
        RegCloseKey(key);
    }
    // Outside the block above on purpose of independence: both writers create their full path
    // themselves and do not need the key opened there.
    if (!KeyExists(kPageCodesKey))
        WriteDefaultPageCodes();
    if (!KeyExists(kTrapProfilesKey))
        WriteDefaultTrapProfiles();
}

bool WriteDefaultTrapProfiles()
{
    // Making the group also makes "TrapProfiles", the key whose existence stops
    // WriteDefaultEventSettings from coming here again.
    const std::string group = std::string(kTrapProfilesKey) + "\\" + kAgentTrapGroup;
    HKEY groupKey = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, group.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                        nullptr, &groupKey, nullptr) != ERROR_SUCCESS)
        return false;
    const auto text = [](HKEY key, const char* name, const std::string& value) {
        RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>(value.size() + 1));
    };
    for (const DefaultTrapProfile& entry : kAgentTrapProfiles) {
        HKEY key = nullptr;
        if (RegCreateKeyExA(groupKey, entry.name, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key,
                            nullptr) != ERROR_SUCCESS)
            continue;
        text(key, "OID", kAgentTrapEnterprise);
        WriteDword(key, "TrapSpecific", entry.specific);
        text(key, "SubSysType", kAgentTrapSubsystemType);
        text(key, "Format", kAgentTrapFormat);
        text(key, "DefaultMessage", entry.name);
        // One argument for the one "%s" of the format, taken from zero-based binding 2.
        WriteDword(key, "ArgumentCount", 1);
        WriteDword(key, "Argument1", kAgentTrapTextBinding);
        WriteDword(key, "NameArgument", kAgentTrapNameBinding);
        // A physical device has position 1 and so code 1000, a virtual device 10 and 1010, a
        // subsystem 6 and 1006.
        WriteDword(key, "NumericCode", DefaultPageCodeAt(static_cast<int>(entry.statusPosition)));
        WriteDword(key, "SeverityType", entry.severityType);
        WriteDword(key, "PageFlag", 0);
        WriteDword(key, "PageThreshold", kAgentTrapPageThreshold);
        RegCloseKey(key);
    }
    RegCloseKey(groupKey);
    return true;
}

// Searches by the stored position, which starts at 1, so it is not an index into the table.
DWORD DefaultPageCodeAt(int position)
{
    for (const DefaultPageCode& entry : kDefaultPageCodes)
        if (static_cast<int>(entry.position) == position)
            return entry.code;
    return 0;
}

std::string FormatPagerSchedule(int startSeconds, int endSeconds)
{
    // Two ints of at most 11 characters, the colon and the null need 24 bytes, so the text is
    // never cut.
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
    // std::from_chars accepts a minus sign but refuses a plus, so the plus is stepped over here.
    if (p < end && *p == '+')
        ++p;
    const auto [next, ec] = std::from_chars(p, end, out);
    // A number too large for an int fails like text without digits: "99999999999" gives null.
    return ec == std::errc() ? next : nullptr;
}

} // namespace

std::optional<std::pair<int, int>> ParsePagerSchedule(const std::string& text)
{
    const char* p = text.data();
    const char* end = p + text.size();
    int start = 0, stop = 0;
    p = ReadNumber(p, end, start);
    // The order matters: null and the end are ruled out before the character is read. "28800"
    // stops here because nothing follows the number.
    if (!p || p == end || *p != ':')
        return std::nullopt;
    // Starts behind the colon, where blanks are allowed again: " 60: 120" gives 60 and 120, while
    // "5:" has no digits left and fails.
    p = ReadNumber(p + 1, end, stop);
    if (!p)
        return std::nullopt;
    return std::make_pair(start, stop);
}

} // namespace qelm::evw

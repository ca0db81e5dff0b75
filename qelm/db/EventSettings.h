#pragma once
// What the console sets up for the event service and the service reads back:
// the "EVW" registry key with its values and defaults, the pager codes below
// it, the bits of a profile's [Flags] and the text of its [PagerSchedule].
#include "platform/registry/Registry.h"
#include "platform/win32/WinTypes.h"

#include <optional>
#include <string>
#include <utility>

namespace qelm::evw {

// HKEY_LOCAL_MACHINE, below the product key.
inline constexpr const char* kKey = "SOFTWARE\\Tavimor\\Helmdeck\\EVW";
inline constexpr const char* kPageCodesKey = "SOFTWARE\\Tavimor\\Helmdeck\\EVW\\PageCodes";

// Values of the key (names compare without regard to case: the service reads
// the port as "PagerCOMPort").
inline constexpr const char* kMonitorRate = "Monitor Rate"; // REG_DWORD, minutes
inline constexpr const char* kPagerBaudRate = "PagerBaudRate"; // REG_DWORD, bits per second
inline constexpr const char* kPagerComPort = "PagerComPort";   // REG_SZ
inline constexpr DWORD kDefaultMonitorRate = 30;
inline constexpr DWORD kDefaultPagerBaudRate = 9600;
inline constexpr const char* kDefaultPagerComPort = "COM2";

// Values of each "PageCodes" subkey (one per fault kind, named by its text).
inline constexpr const char* kPosition = "Position"; // REG_DWORD, digit 1..10 of the status string
inline constexpr const char* kPageCode = "PageCode"; // REG_DWORD, the code sent to the pager

struct DefaultPageCode {
    const char* name;
    DWORD position;
    DWORD code;
};
// The table the console writes when "PageCodes" is missing, in this order.
inline constexpr DefaultPageCode kDefaultPageCodes[] = {
    {"Disk Fault", 1, 1000},           {"Power Supply Fault", 2, 1002},
    {"Fan Fault", 3, 1003},            {"Battery Fault", 4, 1004},
    {"Temperature Fault", 5, 1005},    {"Controller Fault", 6, 1006},
    {"Communication Fault", 7, 1007},  {"Other Controller Fault", 8, 1008},
    {"External Fault", 9, 1009},       {"Lun Fault", 10, 1010},
};

// The trap profiles of the ZQ410 agent's SNMP traps, one for each specific
// trap number (category plus severity), below "TrapProfiles\ZQ410": the subsystem's name
// comes from the trap's first binding, the text from its third, and the
// warnings and errors page with the code of the kind of fault (the status
// digit the page codes give it).
inline constexpr const char* kTrapProfilesKey = "SOFTWARE\\Tavimor\\Helmdeck\\EVW\\TrapProfiles";
inline constexpr const char* kAgentTrapGroup = "ZQ410";
inline constexpr const char* kAgentTrapEnterprise = "1.3.6.1.4.1.32473.2.15.24.2.2";
inline constexpr const char* kAgentTrapSubsystemType = "ZQ410";
inline constexpr const char* kAgentTrapFormat = "%s";
inline constexpr DWORD kAgentTrapTextBinding = 2; // zero-based: the third binding
inline constexpr DWORD kAgentTrapNameBinding = 0;
// Severity map entries 1, 2 and 4 are fixed at Ok, Minor and Fatal: an
// informational trap leaves the status clear, a warning marks it, an error
// fails it; Minor and above page.
inline constexpr DWORD kAgentTrapPageThreshold = 3;

struct DefaultTrapProfile {
    const char* name;     // the key, the trap's own words for its kind
    DWORD specific;       // the trap's specific number
    DWORD severityType;   // the severity map entry
    DWORD statusPosition; // the status digit whose page code it pages with
};
inline constexpr DefaultTrapProfile kAgentTrapProfiles[] = {
    {"Physical Device Event - Informational", 512, 1, 1},
    {"Physical Device Event - Warning", 513, 2, 1},
    {"Physical Device Event - Error", 514, 4, 1},
    {"Virtual Device Event - Informational", 640, 1, 10},
    {"Virtual Device Event - Warning", 641, 2, 10},
    {"Virtual Device Event - Error", 642, 4, 10},
    {"Subsystem Event - Informational", 768, 1, 6},
    {"Subsystem Event - Warning", 769, 2, 6},
    {"Subsystem Event - Error", 770, 4, 6},
};
// Writes the agent's trap profiles below "TrapProfiles"; false when the key
// cannot be made.
bool WriteDefaultTrapProfiles();

// What the set-up dialogs write when they first open, written by the console
// with its database so that a new installation pages as the dialogs show it:
// each of the three values above that is missing, the default page codes
// when "PageCodes" is missing and the agent's trap profiles when
// "TrapProfiles" is missing. What exists is left as it is (a page code the
// administrator removed stays removed).
void WriteDefaultEventSettings();
// The three values of the "EVW" key at their defaults, into an open key.
void WriteDefaultPreferences(HKEY evwKey);
// Creates "PageCodes" with the default table; false when the key cannot be made.
bool WriteDefaultPageCodes();
// The default code of a status digit position, 0 when none pages there.
DWORD DefaultPageCodeAt(int position);

// [Profiles].[Flags]: the profile sheet's Pager page writes the low four
// bits, its Mail page the mail bit and its Script page the script bit; each
// keeps the others.
inline constexpr LONG kProfilePaging = 1;
inline constexpr LONG kProfileErrors = 2;
inline constexpr LONG kProfileWarnings = 4;
inline constexpr LONG kProfileInformation = 8;
inline constexpr LONG kProfilePagerBits = 0xF;
inline constexpr LONG kProfileMail = 16;
inline constexpr LONG kProfileScript = 256;

// [Profiles].[PagerSchedule]: start and end in seconds since midnight as
// "%02d:%02d" ("28800:61200"; "00:00" for always).
std::string FormatPagerSchedule(int startSeconds, int endSeconds);
// The two numbers of a schedule text, or nothing when it does not hold two
// decimal numbers joined by a colon.
std::optional<std::pair<int, int>> ParsePagerSchedule(const std::string& text);

} // namespace qelm::evw

#pragma once
// A host system as the console finds it: its address and names, what its
// agents and the discovery libraries of the applet types tell about it, and
// the storage subsystems they report. The constructor runs the discovery; the
// record is complete when it returns.
#include "qelm/AppletTypes.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qelm {

// Discovery states.
enum : int {
    kDiscoveryFound = 0,
    kDiscoveryInvalidHost = 1,
    kDiscoveryNoAnswer = 2,
    kDiscoveryNothingFound = 3,
    kDiscoveryFoundLoginRefused = 5,
};

inline constexpr const char* kNotAvailable = "Not Available";
inline constexpr const char* kOldAgentVersion = "KELDA Agent, Version 1.1 or earlier";
inline constexpr const char* kDefaultSubsystemType = "Orlan50";

class CSubsystemEntry {
public:
    std::string fourthField;
    std::string name;
    std::string type;
    std::string thirdField; // the product identification
    std::string agentVersion;
    int number = 0;
};

// An entry of "102||" ("name,type,third,fourth"); a missing type is "Orlan50".
std::unique_ptr<CSubsystemEntry> ParseSubsystemEntry(const std::string& entry, const std::string& agentVersion);

class CHostSystem {
public:
    CHostSystem(const std::string& host, const AppletTypeList& types);
    // The discovery off the window's thread: its agent connections end at
    // once when `stop` is set, and the error boxes wait in m_notices for
    // ShowNotices on the window's thread.
    CHostSystem(const std::string& host, const AppletTypeList& types, const std::atomic<bool>& stop);
    ~CHostSystem();
    CHostSystem(const CHostSystem&) = delete;
    CHostSystem& operator=(const CHostSystem&) = delete;

    // Looks the host text up (a dotted address by its address, else by name):
    // the official name and the dotted address; a valid dotted address without
    // a reverse entry keeps its address and is named by its text. 1, or 0 when
    // the lookup fails.
    int ResolveHost();
    // Shows the error boxes that the discovery kept back, in order.
    void ShowNotices();

    int m_state = kDiscoveryNoAnswer;
    std::uint32_t m_address = 0;
    std::string m_dotted;
    std::string m_hostText;
    std::string m_hostName;
    std::string m_serverInfo = kNotAvailable;
    std::string m_errorText;
    int m_count = 0;
    std::vector<std::unique_ptr<CSubsystemEntry>> m_entries;
    std::vector<std::string> m_notices;

private:
    void Discover(const AppletTypeList& types);
    // Lines of the error text.
    void AddLine(UINT id, const std::string& who, const std::string& detail = std::string());
    void ReportError(const std::string& text);

    const std::atomic<bool>* m_stop = nullptr;
};

// What the tree adds for one found subsystem.
class CSubsystemInfo {
public:
    CSubsystemInfo() = default;
    CSubsystemInfo(const CHostSystem& host, const CSubsystemEntry& entry);

    std::string thirdField;
    int number = 0;
    int kind = 2;
    std::uint32_t hostAddress = 0;
    std::string agentVersion;
    std::string hostName;
    std::string hostText;
    std::string serverInfo;
    std::string subsystemName;
    std::string type;
    std::string empty;
    std::string fourthField;
};

// "a.b.c.d" with four parts of 0-255 into the number with a in the highest
// byte; false for any other text (DottedAddress of NavTree.h is the way back).
bool ParseDottedAddress(const std::string& text, std::uint32_t& address);
// The blank-separated words of a text joined by single blanks.
std::string NormaliseBlanks(const std::string& text);

} // namespace qelm

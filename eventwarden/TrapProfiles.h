#pragma once
// The SNMP intake of the event service: trap profiles (one built in, the
// others from the registry) matched by enterprise and specific trap number,
// the severity map that turns a value carried in a trap into a severity, and
// the thread that turns each matching trap into an event.
#include "eventwarden/EventRecord.h"
#include "platform/snmp/Snmp.h"

#include <array>
#include <memory>
#include <string>
#include <utility>
#include <vector>

struct HKEY__;

// The registry root of the intake: "TrapProfiles" and "SeverityMap" below it.
inline constexpr const char* kTrapRegistryRoot = "SOFTWARE\\Tavimor\\Helmdeck\\EVW";

// The built-in array profile.
inline constexpr const char* kBuiltInSubsystemType = "Orlan22";
inline constexpr const char* kBuiltInMessage = "QELM SNMP Trap";
inline constexpr UINT kBuiltInEnterprise[] = {1, 3, 6, 1, 4, 1, 32473, 1, 2, 1};
inline constexpr LONG kBuiltInNumericCode = 1000;

// A trap whose values an event keeps: the enterprise, the agent address bytes,
// the trap numbers and a copy of the bindings, all freed with the event.
class SnmpTrapEventRecord : public EventRecord {
public:
    explicit SnmpTrapEventRecord(LONG kind) : EventRecord(kind) {}
    ~SnmpTrapEventRecord() override;

    // The binding at `index`, or null when the trap has no such binding.
    const SnmpVarBind* Binding(LONG index) const;

    AsnObjectIdentifier m_Enterprise{0, nullptr};
    AsnNetworkAddress m_AgentAddress{nullptr, 0, FALSE};
    AsnInteger m_GenericTrap = 0;
    AsnInteger m_SpecificTrap = 0;
    AsnTimeticks m_TimeStamp = 0;
    SnmpVarBindList m_Bindings{nullptr, 0};
    std::string m_SubsystemType; // the profile's type text, or the array's own
};

class SeverityMapEntry {
public:
    explicit SeverityMapEntry(LONG id) : m_Id(id) {}

    // The severity (1 to 5) of a value carried in a trap.
    LONG Lookup(LONG value) const;

    // Triggers by severity: [0] Unknown .. [4] Fatal; a trigger counts only
    // when it was set.
    LONG m_Id;
    std::array<LONG, 5> m_Triggers{-1, -1, -1, -1, -1};
    std::array<bool, 5> m_TriggerSet{};
    bool m_AnySet = false;
    bool m_PairMode = false;
    std::vector<std::pair<LONG, LONG>> m_Pairs; // {value, severity}
};

class TrapProfile {
public:
    TrapProfile();
    ~TrapProfile();
    TrapProfile(const TrapProfile&) = delete;
    TrapProfile& operator=(const TrapProfile&) = delete;

    // The text of an event of this profile: the default message, or the
    // format with one binding value put in per argument.
    std::string FormatMessage(const EventRecord& event) const;
    bool ShouldPage(const EventRecord& event) const;
    LONG GetNumericCode() const { return m_NumericCode; }

    std::string m_SubsystemType;
    AsnObjectIdentifier m_Enterprise{0, nullptr};
    LONG m_SpecificTrap = 0;
    std::string m_Format;
    std::string m_DefaultMessage = "None";
    std::string m_DefaultSubsysName = "None";
    LONG m_ArgumentCount = 0;
    std::array<LONG, 3> m_Arguments{0, 0, 0};
    LONG m_NumericCode = 0;
    LONG m_SeverityArgument = -1;
    LONG m_SeverityType = 0;
    LONG m_PageThreshold = 2147483647;
    LONG m_NameArgument = -1;
    LONG m_PageFlag = 2;
    LONG m_Disabled = 0;
    std::string m_NameFormat;

    LONG m_Kind = EventRecord::kProfileTrap;
    int m_Bucket = 0;
    TrapProfile* m_Next = nullptr;
    const SeverityMapEntry* m_SeverityEntry = nullptr; // not owned
};

// Every profile (the built-in one first), their 256 hash buckets and the
// severity map entries.
struct TrapProfileSet {
    std::vector<std::unique_ptr<TrapProfile>> profiles;
    TrapProfile* builtIn = nullptr;
    std::array<TrapProfile*, 256> buckets{};
    std::vector<std::unique_ptr<SeverityMapEntry>> severityMap;
    const SeverityMapEntry* defaultEntry = nullptr;
};

void LoadSeverityMap(std::vector<std::unique_ptr<SeverityMapEntry>>& list);
void LoadTrapProfiles(TrapProfileSet& set);
bool LoadTrapProfile(TrapProfile& profile, HKEY__* key);
TrapProfile* FindTrapProfile(const TrapProfileSet& set, const AsnObjectIdentifier& enterprise, LONG specific);
int TrapBucket(const AsnObjectIdentifier& enterprise, LONG specific);

// The event of one trap fetched from the listener, or null when the trap is
// dropped: not enterprise-specific, no profile, an agent address that is not
// IPv4. Takes over what the fetch handed out either way.
SnmpTrapEventRecord* BuildTrapEvent(const TrapProfileSet& set, AsnObjectIdentifier& enterprise,
                                    AsnNetworkAddress& address, AsnInteger generic, AsnInteger specific,
                                    AsnTimeticks timeStamp, SnmpVarBindList& bindings);

// Turns an event of the built-in profile into a status event, when its first
// binding names the array's part and carries "<name> <type> <detail>".
void ArrayTrapToStatus(SnmpTrapEventRecord& event);

// One pass of a stored format: the binding's value (by its type) goes into
// the first conversion of the format part of `text`, "%%" becomes "%", and
// later conversions stay for later passes. Text that came from a trap (the
// literal marks) is never read as a format. A binding of another type leaves
// the text as it is.
struct MarkedText {
    std::string text;
    std::vector<bool> literal; // per character: true when it came from a trap
};
void FormatPass(MarkedText& text, const AsnAny* value);
std::string FormatOnce(const std::string& format, const AsnAny* value);

namespace warden {
// The set the SNMP thread reads; built by StartSnmpTrapThread, emptied by
// EndSnmpTrapThread.
TrapProfileSet* TrapProfiles();
// Reads the profiles again for the traps from now on; the count read.
std::size_t ReloadTrapProfiles();
// The event of a trap that the journal kept (its message, number and
// program starts), built again with the set of now; null when the set
// drops it now or the message cannot be read.
std::unique_ptr<EventRecord> TrapEventFromJournal(const EventRecord& kept);
} // namespace warden

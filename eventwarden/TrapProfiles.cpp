/*
 * Turns SNMP traps into events by profiles kept in the registry. LoadTrapProfiles reads the
 * severity map first, because each profile points into it, and then files the profiles in 256
 * buckets by enterprise and specific number. BuildTrapEvent finds the profile, takes over the
 * trap's memory and works out name, severity and status; traps of the built-in profile go on
 * through ArrayTrapToStatus. Events keep a pointer to their profile, which later decides on the
 * page and its text, so the set must outlive the events.
 */
#include "eventwarden/TrapProfiles.h"

#include "platform/registry/Registry.h"
#include "qelm/db/EventSettings.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace {

constexpr DWORD kNameChars = 256;  // subkey and value names; longer ones match nothing

// A whole registry value: its name, type and data (read whole, however long).
struct RegValue {
    std::string name;
    DWORD type = REG_NONE;
    std::vector<BYTE> data;

    // Stops at the first NUL or at the end of the data, since a registry string need not be stored
    // with a closing NUL.
    std::string Text() const
    {
        std::size_t n = data.size();
        const char* p = reinterpret_cast<const char*>(data.data());
        const std::size_t end = n ? strnlen(p, n) : 0;
        return std::string(p, end);
    }
    // On a wrong type or size out stays as it was, which lets LoadTrapProfile keep a field's
    // default.
    bool Dword(LONG& out) const
    {
        if (type != REG_DWORD || data.size() != 4)
            return false;
        DWORD v = 0;
        std::memcpy(&v, data.data(), 4);
        out = static_cast<LONG>(v);
        return true;
    }
};

// The values of a key in their order; a value that vanishes or cannot be
// read is passed over.
std::vector<RegValue> ReadValues(HKEY key)
{
    std::vector<RegValue> values;
    for (DWORD index = 0;; ++index) {
        char name[kNameChars];
        DWORD nameChars = sizeof name;
        DWORD type = 0;
        std::vector<BYTE> data(256);
        DWORD size = static_cast<DWORD>(data.size());
        LONG rc = RegEnumValueA(key, index, name, &nameChars, nullptr, &type, data.data(), &size);
        if (rc == ERROR_NO_MORE_ITEMS)
            break;
        // Data longer than the first 256 bytes is read again with the size just reported.
        // nameChars went in as room and came out as length, so it has to be set back before the
        // second call.
        if (rc == ERROR_MORE_DATA && nameChars < sizeof name && size > data.size()) {
            data.resize(size);
            nameChars = sizeof name;
            rc = RegEnumValueA(key, index, name, &nameChars, nullptr, &type, data.data(), &size);
        }
        if (rc != ERROR_SUCCESS)
            continue;
        // Cut to what was really read; Dword tests for exactly four bytes.
        data.resize(size);
        values.push_back({std::string(name, nameChars), type, std::move(data)});
    }
    return values;
}

std::vector<std::string> SubkeyNames(HKEY key)
{
    std::vector<std::string> names;
    for (DWORD index = 0;; ++index) {
        char name[kNameChars];
        DWORD chars = sizeof name;
        const LONG rc = RegEnumKeyExA(key, index, name, &chars, nullptr, nullptr, nullptr, nullptr);
        if (rc == ERROR_NO_MORE_ITEMS)
            break;
        if (rc == ERROR_SUCCESS)
            names.emplace_back(name, chars);
    }
    return names;
}

// The whole text must be a number that fits 32 bits: "-12" is taken, while "12x", an empty text
// and "2147483648" are refused and leave value alone. errno is cleared first because strtoll sets
// it only on failure.
bool ParseDecimal(const std::string& text, LONG& value)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    if (errno || *end || v < INT32_MIN || v > INT32_MAX)
        return false;
    value = static_cast<LONG>(v);
    return true;
}

// Gives 1 for "Unknown" up to 5 for "Fatal", whatever the case of the letters, so that 0 is free
// to mean no such name.
LONG SeverityByName(const std::string& name)
{
    static const char* const kNames[] = {"Unknown", "Ok", "Minor", "Major", "Fatal"};
    for (int i = 0; i < 5; ++i)
        if (strcasecmp(name.c_str(), kNames[i]) == 0)
            return i + 1;
    return 0;
}

// The first entry with the id wins. The fixed entries 0 to 4 stand at the front of the list, so
// registry entries with these numbers do not replace them.
const SeverityMapEntry* EntryById(const TrapProfileSet& set, LONG id)
{
    for (const auto& entry : set.severityMap)
        if (entry->m_Id == id)
            return entry.get();
    return set.defaultEntry;
}

bool IsNumberType(BYTE type)
{
    return type == ASN_INTEGER || type == ASN_COUNTER32 || type == ASN_GAUGE32 || type == ASN_TIMETICKS;
}

bool IsStringType(BYTE type)
{
    return type == ASN_OCTETSTRING;
}

// Only for the types IsNumberType accepts. The 32 bits are signed for an INTEGER alone: all bits
// set give -1 there, but 4294967295 for a counter, gauge or time tick.
std::int64_t NumberOf(const AsnAny& value)
{
    if (value.asnType == ASN_INTEGER)
        return value.asnValue.number;
    return static_cast<std::int64_t>(value.asnValue.unsigned32);
}

// An octet string up to its first NUL, as the C string a format would see.
std::string StringOf(const AsnAny& value)
{
    const AsnOctetString& s = value.asnValue.string;
    if (!s.stream)
        return std::string();
    const char* p = reinterpret_cast<const char*>(s.stream);
    return std::string(p, strnlen(p, s.length));
}

bool IsFlag(char c)
{
    return c == '-' || c == '+' || c == ' ' || c == '#' || c == '0';
}

// Formats one value by a conversion whose flags, width and precision are
// in `spec` ("%-5"), `conversion` its letter. Empty optional: not a
// conversion this formatter takes.
bool ApplyConversion(const std::string& spec, char conversion, const AsnAny& value, std::string& out)
{
    const bool number = IsNumberType(value.asnType);
    const std::string text = number ? std::string() : StringOf(value);
    // A string under a number conversion counts by its leading digits: "12 rpm" gives 12, and text
    // without any gives 0.
    const std::int64_t n = number ? NumberOf(value) : std::strtoll(text.c_str(), nullptr, 10);
    std::string format = spec;
    int size = 0;
    // The first snprintf only measures and the second writes, so a wide field cannot overrun the
    // buffer. The argument's type must fit the letters added to the format before the call.
    auto run = [&](auto argument) {
        size = std::snprintf(nullptr, 0, format.c_str(), argument);
        if (size < 0)
            return false;
        std::vector<char> buffer(static_cast<std::size_t>(size) + 1);
        std::snprintf(buffer.data(), buffer.size(), format.c_str(), argument);
        out.assign(buffer.data(), static_cast<std::size_t>(size));
        return true;
    };
    switch (conversion) {
    case 'd':
    case 'i':
        format += "lld";
        return run(static_cast<long long>(n));
    case 'o':
    case 'u':
    case 'x':
    case 'X': {
        format += "ll";
        format += conversion;
        // INTEGERs and numbers read from strings are cut to 32 bits first, so -1 under "%x" prints
        // "ffffffff" and not sixteen digits.
        const unsigned long long u = value.asnType == ASN_INTEGER || !number
                                         ? static_cast<unsigned long long>(static_cast<std::uint32_t>(n))
                                         : static_cast<unsigned long long>(n);
        return run(u);
    }
    case 'c':
        format += 'c';
        return run(static_cast<int>(number ? static_cast<unsigned char>(n) : text.empty() ? ' ' : text[0]));
    case 's': {
        format += 's';
        const std::string s = number ? std::to_string(n) : text;
        return run(s.c_str());
    }
    case 'e':
    case 'E':
    case 'f':
    case 'F':
    case 'g':
    case 'G':
    case 'a':
    case 'A':
        format += conversion;
        return run(number ? static_cast<double>(n) : std::strtod(text.c_str(), nullptr));
    // Letters such as 'n' and 'p' end here, as they want a pointer that is not passed; FormatPass
    // then leaves the conversion in the text.
    default:
        return false;
    }
}

} // namespace

// ---------------------------------------------------------------- events

SnmpTrapEventRecord::~SnmpTrapEventRecord()
{
    // The event owns these three since BuildTrapEvent took them from the trap.
    SnmpUtilOidFree(&m_Enterprise);
    SnmpUtilOctetsFree(&m_AgentAddress);
    SnmpUtilVarBindListFree(&m_Bindings);
}

const SnmpVarBind* SnmpTrapEventRecord::Binding(LONG index) const
{
    // The index comes from a profile and the list from the trap, so the two need not fit. Callers
    // have to test for null; the pointer lasts as long as the event.
    if (index < 0 || !m_Bindings.list || static_cast<UINT>(index) >= m_Bindings.len)
        return nullptr;
    return &m_Bindings.list[index];
}

// ---------------------------------------------------------------- severity map

LONG SeverityMapEntry::Lookup(LONG value) const
{
    // An entry of pairs is read in order, and the first pair with the value decides.
    if (m_PairMode) {
        for (const auto& [pairValue, severity] : m_Pairs)
            if (pairValue == value)
                return severity;
        return EventRecord::kSeverityUnknown;
    }
    // The fixed entries ignore the value, and the id alone gives the severity: id 3 gives 4,
    // Major.
    if (m_Id >= 0 && m_Id <= 4)
        return m_Id + 1;
    if (!m_AnySet)
        return EventRecord::kSeverityUnknown;
    // The gravest comes first, so a value set as trigger for both Major and Fatal gives Fatal.
    for (int severity = 4; severity >= 1; --severity) // Fatal, Major, Minor, Ok
        if (m_TriggerSet[severity] && m_Triggers[severity] == value)
            return severity + 1;
    return EventRecord::kSeverityUnknown;
}

void LoadSeverityMap(std::vector<std::unique_ptr<SeverityMapEntry>>& list)
{
    // These five are there even without a registry key; LoadTrapProfiles relies on the list not
    // being empty.
    for (LONG id = 0; id <= 4; ++id)
        list.push_back(std::make_unique<SeverityMapEntry>(id));
    HKEY map = nullptr;
    const std::string path = std::string(kTrapRegistryRoot) + "\\SeverityMap";
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &map) != ERROR_SUCCESS)
        return;
    for (const std::string& name : SubkeyNames(map)) {
        LONG id = 0;
        if (name.size() > 64 || !ParseDecimal(name, id) || id == 0)
            continue;
        HKEY key = nullptr;
        if (RegOpenKeyExA(map, name.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
            continue;
        auto entry = std::make_unique<SeverityMapEntry>(id);
        int recognised = 0;
        static const char* const kTriggers[] = {"Unknown", "Ok", "Minor", "Major", "Fatal"};
        for (const RegValue& value : ReadValues(key)) {
            // The first string value turns the whole entry to pairs, and it stays so. In a pair
            // the value's name is the trap's number and its text the severity: "3" with "Major" is
            // stored as (3, 4).
            if (value.type == REG_SZ)
                entry->m_PairMode = true;
            if (entry->m_PairMode) {
                if (value.type != REG_SZ)
                    continue;
                LONG pairValue = 0;
                const LONG severity = SeverityByName(value.Text());
                if (!severity || !ParseDecimal(value.name, pairValue))
                    continue;
                entry->m_Pairs.emplace_back(pairValue, severity);
                ++recognised;
                continue;
            }
            // Without pairs it is the other way round: the name is the severity and the data the
            // trap's number. "Fatal" set to 7 fills m_Triggers[4], and Lookup(7) gives 5.
            for (int i = 0; i < 5; ++i) {
                LONG trigger = 0;
                if (value.name == kTriggers[i] && value.Dword(trigger)) {
                    entry->m_Triggers[i] = trigger;
                    entry->m_TriggerSet[i] = true;
                    entry->m_AnySet = true;
                    ++recognised;
                }
            }
        }
        RegCloseKey(key);
        // An entry with fewer than two usable values is dropped, and profiles that name its id get
        // what EntryById finds without it.
        if (recognised >= 2)
            list.push_back(std::move(entry));
    }
    RegCloseKey(map);
}

// ---------------------------------------------------------------- profiles

TrapProfile::TrapProfile()
{
    // A writable array, because SnmpMgrStrToOid takes a plain char pointer. The enterprise is
    // allocated from the start, so whoever sets another one frees this first.
    char defaultOid[] = "1.3.6.1";
    SnmpMgrStrToOid(defaultOid, &m_Enterprise);
}

TrapProfile::~TrapProfile()
{
    SnmpUtilOidFree(&m_Enterprise);
}

// Fills a profile from the values of its key; those missing or of the wrong type leave the
// defaults. False means the profile must not be used. The key stays open for the caller to close.
bool LoadTrapProfile(TrapProfile& profile, HKEY key)
{
    struct DwordField {
        const char* name;
        LONG* field;
    };
    const DwordField dwords[] = {
        {"TrapSpecific", &profile.m_SpecificTrap},     {"ArgumentCount", &profile.m_ArgumentCount},
        {"Argument1", &profile.m_Arguments[0]},         {"Argument2", &profile.m_Arguments[1]},
        {"Argument3", &profile.m_Arguments[2]},         {"NumericCode", &profile.m_NumericCode},
        {"SeverityArgument", &profile.m_SeverityArgument}, {"SeverityType", &profile.m_SeverityType},
        {"PageThreshold", &profile.m_PageThreshold},    {"NameArgument", &profile.m_NameArgument},
        {"PageFlag", &profile.m_PageFlag},              {"Disabled", &profile.m_Disabled},
    };
    struct TextField {
        const char* name;
        std::string* field;
    };
    const TextField texts[] = {
        {"SubSysType", &profile.m_SubsystemType},        {"Format", &profile.m_Format},
        {"DefaultMessage", &profile.m_DefaultMessage},   {"DefaultSubsysName", &profile.m_DefaultSubsysName},
        {"NameFormat", &profile.m_NameFormat},
    };
    for (const RegValue& value : ReadValues(key)) {
        if (value.name == "OID" && value.type == REG_SZ) {
            SnmpUtilOidFree(&profile.m_Enterprise);
            std::string text = value.Text();
            SnmpMgrStrToOid(text.data(), &profile.m_Enterprise);
            continue;
        }
        for (const DwordField& f : dwords)
            if (value.name == f.name)
                value.Dword(*f.field);
        for (const TextField& f : texts)
            if (value.name == f.name && value.type == REG_SZ)
                *f.field = value.Text();
    }
    // FormatMessage runs over m_Arguments by this count, and the array has three places.
    if (profile.m_ArgumentCount < 0)
        profile.m_ArgumentCount = 0;
    if (profile.m_ArgumentCount > 3)
        profile.m_ArgumentCount = 3;
    // A usable profile needs an enterprise to match, a text to send, a subsystem type and a page
    // code. The code must not be 0, as RunProfileActions queues no page for 0.
    const bool usable = profile.m_Enterprise.idLength != 0 &&
                        (!profile.m_Format.empty() || !profile.m_DefaultMessage.empty()) &&
                        profile.m_NumericCode != 0 && !profile.m_SubsystemType.empty() && profile.m_Disabled == 0;
    // BuildTrapEvent copies the kind into the event, and RunProfileActions chooses by it how the
    // page is made.
    if (usable)
        profile.m_Kind = EventRecord::kProfileTrap;
    return usable;
}

int TrapBucket(const AsnObjectIdentifier& enterprise, LONG specific)
{
    unsigned sum = 0;
    auto add = [&sum](std::uint32_t v) { sum += (v & 0xFF) + ((v >> 8) & 0xFF) + ((v >> 16) & 0xFF) + (v >> 24); };
    for (UINT i = 0; i < enterprise.idLength; ++i)
        add(enterprise.ids[i]);
    add(static_cast<std::uint32_t>(specific));
    return static_cast<int>(sum & 0xFF);
}

namespace {

// Builds in memory what LoadTrapProfile would otherwise read from the registry. It does not pass
// the checks there, so it has to set the kind itself.
std::unique_ptr<TrapProfile> AgentTrapProfile(const qelm::evw::DefaultTrapProfile& entry)
{
    auto profile = std::make_unique<TrapProfile>();
    SnmpUtilOidFree(&profile->m_Enterprise);
    std::string oid = qelm::evw::kAgentTrapEnterprise;
    SnmpMgrStrToOid(oid.data(), &profile->m_Enterprise);
    profile->m_SpecificTrap = static_cast<LONG>(entry.specific);
    profile->m_SubsystemType = qelm::evw::kAgentTrapSubsystemType;
    profile->m_Format = qelm::evw::kAgentTrapFormat;
    profile->m_DefaultMessage = entry.name;
    profile->m_ArgumentCount = 1;
    profile->m_Arguments[0] = static_cast<LONG>(qelm::evw::kAgentTrapTextBinding);
    profile->m_NameArgument = static_cast<LONG>(qelm::evw::kAgentTrapNameBinding);
    // The same defaults that LoadPagerCodes falls back on, so traps and status events page alike
    // for the same position.
    profile->m_NumericCode = static_cast<LONG>(qelm::evw::DefaultPageCodeAt(static_cast<int>(entry.statusPosition)));
    profile->m_SeverityType = static_cast<LONG>(entry.severityType);
    // With flag 0, ShouldPage goes by the severity and the threshold set next.
    profile->m_PageFlag = 0;
    profile->m_PageThreshold = static_cast<LONG>(qelm::evw::kAgentTrapPageThreshold);
    profile->m_Kind = EventRecord::kProfileTrap;
    return profile;
}

} // namespace

void LoadTrapProfiles(TrapProfileSet& set)
{
    LoadSeverityMap(set.severityMap);
    // The fixed entry with id 0, which gives severity 1 for each value. The pointer stays good
    // while the list grows, because the list holds pointers and the entries do not move.
    set.defaultEntry = set.severityMap.front().get();

    auto builtIn = std::make_unique<TrapProfile>();
    builtIn->m_SubsystemType = kBuiltInSubsystemType;
    SnmpUtilOidFree(&builtIn->m_Enterprise);
    const AsnObjectIdentifier fixed{static_cast<UINT>(std::size(kBuiltInEnterprise)),
                                    const_cast<UINT*>(kBuiltInEnterprise)};
    // A real copy: the destructor frees the enterprise, and the constant array behind fixed must
    // not be freed.
    SnmpUtilOidCpy(&builtIn->m_Enterprise, &fixed);
    builtIn->m_DefaultMessage = kBuiltInMessage;
    builtIn->m_NumericCode = kBuiltInNumericCode;
    // This kind sends the event on to ArrayTrapToStatus. The profile gets no bucket, as
    // FindTrapProfile asks for it by set.builtIn.
    builtIn->m_Kind = EventRecord::kArrayTrap;
    builtIn->m_SeverityEntry = EntryById(set, builtIn->m_SeverityType);
    set.builtIn = builtIn.get();
    set.profiles.push_back(std::move(builtIn));

    // Enterprise and specific number must be final here, since the bucket is worked out from them.
    // A profile goes to the head of its chain, so of two for the same trap the one loaded later is
    // found.
    const auto add = [&set](std::unique_ptr<TrapProfile> profile) {
        profile->m_Bucket = TrapBucket(profile->m_Enterprise, profile->m_SpecificTrap);
        profile->m_Next = set.buckets[static_cast<std::size_t>(profile->m_Bucket)];
        set.buckets[static_cast<std::size_t>(profile->m_Bucket)] = profile.get();
        profile->m_SeverityEntry = EntryById(set, profile->m_SeverityType);
        set.profiles.push_back(std::move(profile));
    };
    HKEY root = nullptr;
    const std::string path = std::string(kTrapRegistryRoot) + "\\TrapProfiles";
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &root) != ERROR_SUCCESS) {
        // Not set up yet: the agent's traps are taken as the console sets
        // them up on its first start.
        for (const qelm::evw::DefaultTrapProfile& entry : qelm::evw::kAgentTrapProfiles)
            add(AgentTrapProfile(entry));
        return;
    }
    // The profiles lie two levels deep, in groups. The group's name plays no part in finding a
    // profile.
    for (const std::string& groupName : SubkeyNames(root)) {
        HKEY group = nullptr;
        if (groupName.size() > 64 || RegOpenKeyExA(root, groupName.c_str(), 0, KEY_READ, &group) != ERROR_SUCCESS)
            continue;
        for (const std::string& name : SubkeyNames(group)) {
            HKEY key = nullptr;
            if (name.size() > 64 || RegOpenKeyExA(group, name.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
                continue;
            auto profile = std::make_unique<TrapProfile>();
            const bool usable = LoadTrapProfile(*profile, key);
            // Closed before the test, so that a profile that is passed over does not leave its key
            // open.
            RegCloseKey(key);
            if (!usable)
                continue;
            add(std::move(profile));
        }
        RegCloseKey(group);
    }
    RegCloseKey(root);
}

TrapProfile* FindTrapProfile(const TrapProfileSet& set, const AsnObjectIdentifier& enterprise, LONG specific)
{
    // The built-in profile goes by its enterprise alone and takes every specific number, ahead of
    // the configured profiles.
    if (set.builtIn && enterprise.idLength == std::size(kBuiltInEnterprise) &&
        SnmpUtilOidCmp(&enterprise, &set.builtIn->m_Enterprise) == 0)
        return set.builtIn;
    for (TrapProfile* p = set.buckets[static_cast<std::size_t>(TrapBucket(enterprise, specific))]; p; p = p->m_Next)
        if (p->m_SpecificTrap == specific && SnmpUtilOidCmp(&p->m_Enterprise, &enterprise) == 0)
            return p;
    return nullptr;
}

// ---------------------------------------------------------------- formats

void FormatPass(MarkedText& t, const AsnAny* value)
{
    if (!value || (!IsNumberType(value->asnType) && !IsStringType(value->asnType)))
        return;
    // One pass puts one value into the first conversion that takes it. The characters put in are
    // marked literal, so a later pass does not read a '%' in them as format: "%s: %d" with "50%d"
    // and then 7 becomes "50%d: %d" and at last "50%d: 7".
    MarkedText out;
    bool used = false;
    auto isFormat = [&t](std::size_t i) { return i < t.text.size() && !t.literal[i]; };
    auto put = [&out](char c, bool literal) {
        out.text += c;
        out.literal.push_back(literal);
    };
    std::size_t i = 0;
    while (i < t.text.size()) {
        const char c = t.text[i];
        if (!isFormat(i) || c != '%') {
            put(c, t.literal[i]);
            ++i;
            continue;
        }
        if (isFormat(i + 1) && t.text[i + 1] == '%') {
            // The '%' left over is still format, and the next pass reads it again: over two passes
            // "%%%%" becomes "%%" and then "%".
            put('%', false);
            i += 2;
            continue;
        }
        if (!used) {
            // %[flags][width][.precision][length]conversion, all of the format;
            // widths and precisions of more than four digits are not taken.
            std::size_t j = i + 1;
            std::string spec = "%";
            while (isFormat(j) && IsFlag(t.text[j]))
                spec += t.text[j++];
            std::size_t digits = 0;
            while (isFormat(j) && t.text[j] >= '0' && t.text[j] <= '9' && digits < 4) {
                spec += t.text[j++];
                ++digits;
            }
            // A fifth digit means that the conversion is not taken: "%9999d" is formatted,
            // "%10000d" stays as text. This bounds the memory one conversion can ask for.
            bool fits = !(isFormat(j) && t.text[j] >= '0' && t.text[j] <= '9');
            if (fits && isFormat(j) && t.text[j] == '.') {
                spec += t.text[j++];
                digits = 0;
                while (isFormat(j) && t.text[j] >= '0' && t.text[j] <= '9' && digits < 4) {
                    spec += t.text[j++];
                    ++digits;
                }
                fits = !(isFormat(j) && t.text[j] >= '0' && t.text[j] <= '9');
            }
            // Length letters are dropped, because ApplyConversion adds the one that fits its
            // argument: "%hd" and "%ld" come out the same.
            while (isFormat(j) && std::strchr("hlLqjzt", t.text[j]))
                ++j;
            std::string result;
            if (fits && isFormat(j) && ApplyConversion(spec, t.text[j], *value, result)) {
                for (char r : result)
                    put(r, true);
                used = true;
                i = j + 1;
                continue;
            }
        }
        // A '%' that was not used goes out unchanged and still as format. That is how the second
        // conversion waits for the second argument.
        put('%', false);
        ++i;
    }
    t = std::move(out);
}

// A single pass for a format with one value, here the subsystem name. With a null value or a type
// that is neither number nor string the format comes back as it is.
std::string FormatOnce(const std::string& format, const AsnAny* value)
{
    MarkedText t{format, std::vector<bool>(format.size(), false)};
    FormatPass(t, value);
    return t.text;
}

// Fills the format from the bindings named in m_Arguments, one pass for each in their order. The
// default message stands in when there is no format, no argument, or the event is no trap.
std::string TrapProfile::FormatMessage(const EventRecord& event) const
{
    const auto* trap = dynamic_cast<const SnmpTrapEventRecord*>(&event);
    if (m_ArgumentCount <= 0 || m_Format.empty() || !trap)
        return m_DefaultMessage;
    const int count = m_ArgumentCount > 3 ? 3 : static_cast<int>(m_ArgumentCount);
    // Each binding is checked before the first pass, so no half-filled text goes out and the
    // passes below may follow the pointers.
    for (int i = 0; i < count; ++i)
        if (!trap->Binding(m_Arguments[static_cast<std::size_t>(i)]))
            return m_DefaultMessage; // the trap lacks a binding the format needs
    MarkedText t{m_Format, std::vector<bool>(m_Format.size(), false)};
    for (int i = 0; i < count; ++i)
        FormatPass(t, &trap->Binding(m_Arguments[static_cast<std::size_t>(i)])->value);
    return t.text;
}

// Flag 1 pages whatever the severity, 0 from the threshold up, and other values not at all. With a
// threshold of 4, Major (4) and Fatal (5) page and Minor (3) does not.
bool TrapProfile::ShouldPage(const EventRecord& event) const
{
    if (m_PageFlag == 1)
        return true;
    if (m_PageFlag == 0)
        return event.m_Severity >= m_PageThreshold;
    return false;
}

// ---------------------------------------------------------------- trap to event

SnmpTrapEventRecord* BuildTrapEvent(const TrapProfileSet& set, AsnObjectIdentifier& enterprise,
                                    AsnNetworkAddress& address, AsnInteger generic, AsnInteger specific,
                                    AsnTimeticks timeStamp, SnmpVarBindList& bindings)
{
    TrapProfile* profile = nullptr;
    // Exactly four address bytes are required, because they are read one by one for the host
    // address below.
    if (generic == SNMP_GENERICTRAP_ENTERSPECIFIC && address.length == 4 && address.stream)
        profile = FindTrapProfile(set, enterprise, specific);
    // The trap's memory is taken in either case: freed here when the trap is dropped, or handed to
    // the event. The caller has nothing to free afterwards.
    if (!profile) {
        SnmpUtilOidFree(&enterprise);
        SnmpUtilOctetsFree(&address);
        SnmpUtilVarBindListFree(&bindings);
        return nullptr;
    }
    auto* event = new SnmpTrapEventRecord(profile->m_Kind);
    event->m_Enterprise = enterprise;
    event->m_AgentAddress = address;
    event->m_Bindings = bindings;
    // Emptied so that the same memory does not have two owners; the event's destructor frees it.
    enterprise = {0, nullptr};
    address = {nullptr, 0, FALSE};
    bindings = {nullptr, 0};
    event->m_GenericTrap = generic;
    event->m_SpecificTrap = specific;
    event->m_TimeStamp = timeStamp;
    event->m_TrapProfile = profile;
    event->m_SubsystemType = profile->m_SubsystemType;
    event->m_HostName = "--Lookup";
    event->m_Flags |= EventRecord::kLookupHost;

    // The default stays when the binding is missing, or when it is neither number nor string and
    // no name format is set.
    event->m_SubsystemName = profile->m_DefaultSubsysName;
    if (profile->m_NameArgument != -1) {
        if (const SnmpVarBind* name = event->Binding(profile->m_NameArgument)) {
            if (!profile->m_NameFormat.empty())
                event->m_SubsystemName = FormatOnce(profile->m_NameFormat, &name->value);
            else if (IsStringType(name->value.asnType))
                event->m_SubsystemName = StringOf(name->value);
            else if (IsNumberType(name->value.asnType))
                event->m_SubsystemName = std::to_string(NumberOf(name->value));
        }
    }
    // 0 goes to the lookup when the profile names no argument (-1), the trap lacks it or it is no
    // number. Fixed entries do not care, but a map with a pair or trigger for 0 will match it.
    LONG severityValue = 0;
    if (profile->m_SeverityArgument != -1)
        if (const SnmpVarBind* b = event->Binding(profile->m_SeverityArgument); b && IsNumberType(b->value.asnType))
            severityValue = static_cast<LONG>(NumberOf(b->value));
    const SeverityMapEntry* entry = profile->m_SeverityEntry ? profile->m_SeverityEntry : set.defaultEntry;
    event->m_Severity = entry ? entry->Lookup(severityValue) : EventRecord::kSeverityUnknown;
    // Only the first of the eleven digits shows the severity: Minor and Major both give '1', Fatal
    // gives '2', and an unknown one fills the string with '9'.
    switch (event->m_Severity) {
    case EventRecord::kSeverityOk: event->m_StatusString = "00000000000"; break;
    case EventRecord::kSeverityMinor:
    case EventRecord::kSeverityMajor: event->m_StatusString = "10000000000"; break;
    case EventRecord::kSeverityFatal: event->m_StatusString = "20000000000"; break;
    default: event->m_StatusString = "99999999999"; break;
    }
    const BYTE* a = event->m_AgentAddress.stream;
    event->m_HostAddress = (DWORD(a[0]) << 24) | (DWORD(a[1]) << 16) | (DWORD(a[2]) << 8) | DWORD(a[3]);
    // Comes last, as it replaces the name, type, status and kind set above.
    if (event->m_Kind == EventRecord::kArrayTrap)
        ArrayTrapToStatus(*event);
    return event;
}

// Reads the text and the object id of the first binding and turns the trap into a status event. If
// that binding does not fit, the event stays as BuildTrapEvent made it.
void ArrayTrapToStatus(SnmpTrapEventRecord& event)
{
    const SnmpVarBind* first = event.Binding(0);
    // The id's fourteenth number is read below, so a shorter one is refused.
    if (!first || first->name.idLength < 14 || !IsStringType(first->value.asnType))
        return;
    const std::string text = StringOf(first->value);
    if (text.size() > 127)
        return;
    std::string words[3];
    std::size_t at = 0;
    // Three words parted by white space, each cut to 63 characters: name, type and a detail for
    // the status. A word that is not there becomes empty.
    for (std::string& word : words) {
        while (at < text.size() && std::strchr(" \t\r\n\v\f", text[at]))
            ++at;
        const std::size_t start = at;
        while (at < text.size() && !std::strchr(" \t\r\n\v\f", text[at]))
            ++at;
        word = text.substr(start, std::min<std::size_t>(at - start, 63));
    }
    event.m_SubsystemName = words[0];
    event.m_SubsystemType = words[1];
    std::string status = "00000000000";
    int digit = -1;
    const char* part = nullptr;
    // The object reported on chooses the digit, in the positions kFailedPageTexts uses. Those
    // without a part text add no detail, and an unlisted one leaves digit at -1.
    switch (first->name.ids[13]) {
    case 4: digit = 1; part = " disks("; break;
    case 5: digit = 2; part = " pwr("; break;
    case 6: digit = 3; part = " fans("; break;
    case 7: digit = 4; part = " batt("; break;
    case 8: digit = 5; part = " temp("; break;
    case 27: digit = 1; part = " lun("; break;
    case 9: digit = 7; break;
    case 10: digit = 9; break;
    case 12: digit = 6; break;
    case 19: digit = 8; break;
    default: break;
    }
    const bool communication = first->name.ids[13] == 9;
    // A specific number other than 0 marks the part '2' and the first digit '1', or '2' for lost
    // communication. The text "array0 RAID 3" under 4 gives "12000000000 disks(3)"; with specific
    // number 0 it gives "01000000000 disks(3)".
    if (event.m_SpecificTrap != 0) {
        if (digit >= 0)
            status[static_cast<std::size_t>(digit)] = '2';
        status[0] = communication ? '2' : '1';
    } else if (digit >= 0) {
        status[static_cast<std::size_t>(digit)] = '1';
    }
    if (part)
        status += std::string(part) + words[2] + ")";
    event.m_StatusString = status;
    // From here on the event pages as a status event: RunProfileActions takes text and code from
    // the digits and not from the profile.
    event.m_Kind = EventRecord::kStatusEvent;
}
